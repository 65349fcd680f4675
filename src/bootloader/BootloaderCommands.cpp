/*
 * Builds the requests that go to a chip's bootloader and judges the replies. The eBL_ functions
 * that send anything check their arguments, pack a small header and go through SimpleCommand,
 * ReadCommand, WriteCommand or straight to Exchange, which runs the transaction and repeats it
 * when the request's row in kRequestRules allows. eBL_MapResult then turns the transaction's
 * result and the reply type into a status. Flash writes are the exception to plain repetition:
 * eBL_FlashBlockWrite reads the block back before it decides. The DeviceContext carries the shared
 * state: attempts, retry count, last reply fault and byte order.
 */
#include "bootloader/BootloaderCommands.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "bootloader/BootloaderFrame.h"
#include "device/FpStatus.h"
#include "diag/Diag.h"

namespace {

// Whether each request may be sent again after its reply came damaged, cut short or not
// at all (at most DeviceContext::iAttempts sends, the line resynchronised before each).
// The RAM-loaded extension answers the same requests the same way.
constexpr FP_RequestRule kRequestRules[] = {
    {BL_CHIP_ID_REQUEST, "read chip ID", FP_RetryRule::Repeat, "it only reads"},
    {BL_MEM_READ_REQUEST, "read memory", FP_RetryRule::Repeat, "it only reads"},
    {BL_FLASH_READ_REQUEST, "read flash", FP_RetryRule::Repeat, "it only reads"},
    {BL_FLASH_PRESELECT_REQUEST, "flash pre-select", FP_RetryRule::Repeat,
     "selecting the same device again leaves it selected"},
    {BL_FLASH_TYPE_REQUEST, "select flash type", FP_RetryRule::Repeat,
     "selecting the same flash type again leaves it selected"},
    {BL_FLASH_STATUS_WRITE_REQUEST, "write flash status", FP_RetryRule::Repeat,
     "the same value written again leaves the same register"},
    {BL_MEM_WRITE_REQUEST, "write memory", FP_RetryRule::Repeat,
     "the same bytes written again leave the same RAM (and every text chunk is read back)"},
    {BL_FLASH_ERASE_REQUEST, "erase flash", FP_RetryRule::Repeat, "erasing the flash again leaves it erased"},
    {BL_EEPROM_ERASE_REQUEST, "erase EEPROM", FP_RetryRule::Repeat, "erasing the EEPROM again leaves it erased"},
    {BL_FLASH_WRITE_REQUEST, "write flash", FP_RetryRule::CheckFlash,
     "the block is read back before its bytes go again"},
    {BL_SET_BAUD_REQUEST, "set baud rate", FP_RetryRule::Never, "the chip may already listen at the new speed"},
    {BL_EXECUTE_REQUEST, "execute", FP_RetryRule::Never,
     "the chip may already run the other program (at another speed)"},
};

// eBL_Transaction, sent again as the request's row allows.
int Exchange(DeviceContext* context, unsigned timeoutMs, uint8_t request, const uint8_t* header, uint32_t headerLength,
             const uint8_t* data, uint32_t dataLength, uint8_t* replyType, uint32_t* replyDataLength,
             uint8_t* replyData, uint32_t replyDataCapacity) {
  // A request without a row in the table counts as Never, so a new command goes out once until
  // someone states why repeating it is harmless.
  const FP_RequestRule* rule = FP_FindRequestRule(kRequestRules, std::size(kRequestRules), request);
  const FP_RetryRule how = rule ? rule->rule : FP_RetryRule::Never;
  int result = 0;
  int sends = 0;
  for (;;) {
    // Cleared before each send, so that a type or length left by an earlier attempt can't pass for
    // part of the last reply. Callers judge the exchange by these two values.
    if (replyDataLength) *replyDataLength = 0;
    if (replyType) *replyType = 0;
    result = eBL_Transaction(context, timeoutMs, request, header, headerLength, data, dataLength, replyType,
                             replyDataLength, replyData, replyDataCapacity);
    ++sends;
    // A flash write decides on its own whether it may go again (eBL_FlashBlockWrite).
    if (how != FP_RetryRule::Repeat || !FP_RetryAllowed(context, how, sends)) break;
    // rule can't be null here: only a row that was found gives Repeat, and the other cases have
    // left the loop above.
    if (!FP_PrepareRetry(context, rule->name, sends)) break;
  }
  // For a flash write the count of sends is kept by eBL_FlashBlockWrite, which reports the spent
  // retries itself once its own loop ends.
  if (how != FP_RetryRule::CheckFlash) FP_NoteRetriesSpent(context, rule, sends);
  return result;
}

// The one known flash device and the flash type that selects it.
struct FlashTypeRow {
  uint8_t manufacturerId;
  uint8_t deviceId;
  uint8_t flashType;
};
constexpr FlashTypeRow kFlashTypes[] = {{0xCC, 0xEE, 8}};

// Addresses travel low byte first: 0x01001500 goes out as 00 15 00 01. Shifting the value gives
// the same bytes on any host.
void PutLittleEndian32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Chip IDs arrive high byte first, unlike the addresses in request headers. The casts come before
// the shifts because a byte promoted to int and shifted by 24 could reach the sign bit.
uint32_t BigEndian32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) << 24 | static_cast<uint32_t>(in[1]) << 16 | static_cast<uint32_t>(in[2]) << 8 |
         in[3];
}

// Other sizes, 1 included, aren't an error: the memory commands then pass the bytes through
// unconverted and don't look at the byte order.
bool IsUnitSize(uint32_t unitSize) { return unitSize == 2 || unitSize == 4; }

// Converts whole units between the wire's bytes and host values in place. Wire order is
// big-endian for byte order 0 and little-endian for 1; toHost says which way.
void ConvertUnits(uint8_t* bytes, uint32_t count, uint32_t unitSize, int32_t byteOrder, bool toHost) {
  // A tail shorter than a unit stays as it is: with count 7 and unitSize 4, bytes 0 to 3 are
  // converted and bytes 4 to 6 are left alone.
  for (uint32_t offset = 0; offset + unitSize <= count; offset += unitSize) {
    uint8_t* unit = bytes + offset;
    uint32_t value = 0;
    if (toHost) {
      for (uint32_t i = 0; i < unitSize; ++i) {
        // For a four-byte unit, byte order 0 gives shifts 24, 16, 8, 0, so 12 34 56 78 becomes
        // 0x12345678; byte order 1 gives 0, 8, 16, 24 and 0x78563412.
        const uint32_t shift = byteOrder == 0 ? 8 * (unitSize - 1 - i) : 8 * i;
        value |= static_cast<uint32_t>(unit[i]) << shift;
      }
      if (unitSize == 2) {
        // Narrowed first so that the copy takes the two bytes that hold the value, whichever end
        // the host stores first. memcpy also spares the buffer any alignment requirement.
        const uint16_t v16 = static_cast<uint16_t>(value);
        std::memcpy(unit, &v16, 2);
      } else {
        std::memcpy(unit, &value, 4);
      }
    } else {
      if (unitSize == 2) {
        uint16_t v16 = 0;
        std::memcpy(&v16, unit, 2);
        value = v16;
      } else {
        std::memcpy(&value, unit, 4);
      }
      // The same shifts in reverse: 0x1234 as a two-byte unit leaves as 12 34 for byte order 0 and
      // as 34 12 for byte order 1.
      for (uint32_t i = 0; i < unitSize; ++i) {
        const uint32_t shift = byteOrder == 0 ? 8 * (unitSize - 1 - i) : 8 * i;
        unit[i] = static_cast<uint8_t>(value >> shift);
      }
    }
  }
}

// A request with a header only and a reply with no data.
int SimpleCommand(DeviceContext* context, uint8_t request, uint8_t reply, const uint8_t* header, uint32_t headerLength,
                  unsigned timeoutMs) {
  uint8_t replyType = 0;
  const int result =
      Exchange(context, timeoutMs, request, header, headerLength, nullptr, 0, &replyType, nullptr, nullptr, 0);
  return eBL_MapResult(result, replyType, reply);
}

// *refused (when given) is set when the target answered with a whole reply of the expected
// type and a status other than success: the chip itself would not give these bytes, as
// opposed to a reply that never came, came cut short or came damaged.
int ReadCommand(DeviceContext* context, uint8_t request, uint8_t reply, uint32_t address, uint32_t count,
                uint8_t* buffer, bool* refused = nullptr) {
  // The limit matters twice: the count has to fit the single header byte below, and it is also the
  // capacity given for the caller's buffer.
  if (count > BL_MAX_READ_COUNT || !buffer) return FP_BAD_ARGUMENT;
  uint8_t header[6];
  PutLittleEndian32(header, address);
  header[4] = static_cast<uint8_t>(count);
  header[5] = 0;
  uint8_t replyType = 0;
  uint32_t replyLength = 0;
  const int result = Exchange(context, BL_TIMEOUT_MS, request, header, sizeof header, nullptr, 0, &replyType,
                              &replyLength, buffer, count);
  // The reply type is set only from a frame that arrived whole with a good checksum.
  if (refused) *refused = replyType == reply && result != 0;
  // Length is judged before status, so a refusal that carries no data also ends as FP_READ_FAULT
  // when bytes were asked for. A caller that must tell a refusal from a lost reply needs the
  // refused flag, which is already set by now.
  if (replyLength != count) return FP_READ_FAULT;
  return eBL_MapResult(result, replyType, reply);
}

int WriteCommand(DeviceContext* context, uint8_t request, uint8_t reply, uint32_t address, uint32_t count,
                 const uint8_t* data, unsigned timeoutMs) {
  // There is no count in this header; the data simply follows the address as the rest of the
  // request.
  uint8_t header[4];
  PutLittleEndian32(header, address);
  uint8_t replyType = 0;
  const int result =
      Exchange(context, timeoutMs, request, header, sizeof header, data, count, &replyType, nullptr, nullptr, 0);
  return eBL_MapResult(result, replyType, reply);
}

}  // namespace

// The chip is sent a divisor of 1,000,000 in one byte, with the fraction dropped: 38400 gives 26.
// Rates above 1,000,000 give 0 and rates below 3907 give 256 or more, so both are refused before
// anything is sent. The request is never repeated.
int eBL_SetBaudrate(DeviceContext* context, uint32_t baudRate) {
  if (baudRate == 0) return FP_BAD_ARGUMENT;
  const uint32_t divisor = 1000000 / baudRate;
  if (divisor < 1 || divisor > 255) return FP_BAD_ARGUMENT;
  const uint8_t header[1] = {static_cast<uint8_t>(divisor)};
  return SimpleCommand(context, BL_SET_BAUD_REQUEST, BL_SET_BAUD_REPLY, header, 1, BL_TIMEOUT_MS);
}

int eBL_ChipIdRead(DeviceContext* context, uint32_t* chipId, uint32_t* chipId2) {
  if (!chipId || !chipId2) return FP_NULL_ARGUMENT;
  uint8_t data[BL_MAX_REPLY_DATA] = {};
  uint8_t replyType = 0;
  uint32_t length = 0;
  const int result = Exchange(context, BL_TIMEOUT_MS, BL_CHIP_ID_REQUEST, nullptr, 0, nullptr, 0, &replyType, &length,
                              data, sizeof data);
  // Both reply forms are accepted: one ID in 4 bytes, or two in 8. An exchange that brought no
  // data has length 0 and ends here as FP_LINK_FAILURE, before its result is mapped. The caller's
  // IDs are written only on success.
  if (length != 4 && length != 8) return FP_LINK_FAILURE;
  const int status = eBL_MapResult(result, replyType, BL_CHIP_ID_REPLY);
  if (status != FP_OK) return status;
  *chipId = BigEndian32(data);
  *chipId2 = length == 8 ? BigEndian32(data + 4) : 0;
  return FP_OK;
}

// Sends nothing and leaves the outputs untouched; a caller has to get the IDs for
// eBL_FlashTypeSelect elsewhere.
int eBL_FlashIdRead(DeviceContext*, uint8_t*, uint8_t*) { return FP_FLASH_NOT_SELECTED; }

// Looks up the flash type by its two IDs, so 0xCC and 0xEE select type 8. If either ID is 0, the
// lookup and the pre-select are skipped and type 0 is sent; an unknown pair fails without any
// request.
int eBL_FlashTypeSelect(DeviceContext* context, uint8_t manufacturerId, uint8_t deviceId, uint8_t preSelectByte) {
  uint8_t flashType = 0;
  if (manufacturerId != 0 && deviceId != 0) {
    const FlashTypeRow* found = nullptr;
    for (const FlashTypeRow& row : kFlashTypes)
      if (row.manufacturerId == manufacturerId && row.deviceId == deviceId) found = &row;
    if (!found) return FP_FLASH_NOT_SELECTED;
    flashType = found->flashType;
    // The pre-select goes out before the type, and its failure ends the call, so the type is not
    // sent after a failed pre-select.
    if (preSelectByte != 0) {
      const uint8_t preSelect[1] = {preSelectByte};
      const int status =
          SimpleCommand(context, BL_FLASH_PRESELECT_REQUEST, BL_FLASH_PRESELECT_REPLY, preSelect, 1, BL_TIMEOUT_MS);
      if (status != FP_OK) return status;
    }
  }
  const uint8_t header[5] = {flashType, 0, 0, 0, 0};
  return SimpleCommand(context, BL_FLASH_TYPE_REQUEST, BL_FLASH_TYPE_REPLY, header, sizeof header, BL_TIMEOUT_MS);
}

int eBL_FlashStatusWrite(DeviceContext* context, uint8_t value) {
  const uint8_t header[1] = {value};
  return SimpleCommand(context, BL_FLASH_STATUS_WRITE_REQUEST, BL_FLASH_STATUS_WRITE_REPLY, header, 1, BL_TIMEOUT_MS);
}

// Sent once only, so a failure status doesn't prove that the chip stayed in its old program: the
// reply may have been lost after the jump.
int eBL_ExecuteAt(DeviceContext* context, uint32_t address) {
  uint8_t header[4];
  PutLittleEndian32(header, address);
  return SimpleCommand(context, BL_EXECUTE_REQUEST, BL_EXECUTE_REPLY, header, sizeof header, BL_TIMEOUT_MS);
}

int eBL_MemRead(DeviceContext* context, uint32_t address, uint32_t count, uint32_t unitSize, uint8_t* buffer) {
  return eBL_MemReadOrRefusal(context, address, count, unitSize, buffer, nullptr);
}

int eBL_MemReadOrRefusal(DeviceContext* context, uint32_t address, uint32_t count, uint32_t unitSize, uint8_t* buffer,
                         bool* refused) {
  // Cleared here as well because the argument check below can return before ReadCommand sets it.
  if (refused) *refused = false;
  if (count > BL_MAX_READ_COUNT || !buffer) return FP_BAD_ARGUMENT;
  const int status = ReadCommand(context, BL_MEM_READ_REQUEST, BL_MEM_READ_REPLY, address, count, buffer, refused);
  // After a read fault the buffer doesn't hold the requested count of bytes, so there are no whole
  // units to convert.
  if (status == FP_READ_FAULT) return status;
  if (IsUnitSize(unitSize)) {
    if (context->iByteOrder != 0 && context->iByteOrder != 1) return FP_BAD_ARGUMENT;
    ConvertUnits(buffer, count, unitSize, context->iByteOrder, true);
  }
  return status;
}

int eBL_MemWrite(DeviceContext* context, uint32_t address, uint32_t count, uint32_t unitSize, const uint8_t* data) {
  if (count > BL_MAX_READ_COUNT || !data) return FP_BAD_ARGUMENT;
  // Conversion works in place and the caller's data is const, so it runs on this copy. The count
  // check above keeps the memcpy within the array.
  uint8_t converted[BL_MAX_READ_COUNT];
  if (IsUnitSize(unitSize)) {
    if (context->iByteOrder != 0 && context->iByteOrder != 1) return FP_BAD_ARGUMENT;
    std::memcpy(converted, data, count);
    ConvertUnits(converted, count, unitSize, context->iByteOrder, false);
    data = converted;
  }
  return WriteCommand(context, BL_MEM_WRITE_REQUEST, BL_MEM_WRITE_REPLY, address, count, data, BL_MEM_WRITE_TIMEOUT_MS);
}

// The timeout applies to each send, so a chip that stays silent can hold the caller for several
// times that long.
int eBL_FlashEraseChip(DeviceContext* context) {
  return SimpleCommand(context, BL_FLASH_ERASE_REQUEST, BL_FLASH_ERASE_REPLY, nullptr, 0, BL_FLASH_ERASE_TIMEOUT_MS);
}

// Returns the bytes in wire order with no unit conversion, which lets eBL_FlashBlockWrite compare
// them directly with what it sent.
int eBL_FlashBlockRead(DeviceContext* context, uint32_t address, uint32_t count, uint8_t* buffer) {
  return ReadCommand(context, BL_FLASH_READ_REQUEST, BL_FLASH_READ_REPLY, address, count, buffer);
}

// Writes a block and, when the reply is lost, lets the flash contents decide: the same bytes mean
// success, a fully erased block is written again, and anything else ends the call with the write's
// failure status.
int eBL_FlashBlockWrite(DeviceContext* context, uint32_t address, uint32_t count, const uint8_t* data) {
  if (count > BL_MAX_READ_COUNT || !data) return FP_BAD_ARGUMENT;
  int status = WriteCommand(context, BL_FLASH_WRITE_REQUEST, BL_FLASH_WRITE_REPLY, address, count, data, BL_TIMEOUT_MS);
  const FP_RequestRule* rule = FP_FindRequestRule(kRequestRules, std::size(kRequestRules), BL_FLASH_WRITE_REQUEST);
  // Counts the write above: Exchange sends a CheckFlash request once and leaves further sends to
  // this loop.
  int sends = 1;
  while (status != FP_OK && FP_RetryAllowed(context, rule->rule, sends)) {
    // The reply was lost: read the block back and decide from what the flash holds.
    const int fault = context->iReplyFault;
    DiagOut("retry: write flash at 0x%08X after %s: reading the block back\n", address, FP_ReplyFaultText(fault));
    // Counted here because this path doesn't go through FP_PrepareRetry. It counts even when the
    // read-back shows that no second write is needed.
    ++context->iRetries;
    if (!FP_ResyncLine(context)) break;
    uint8_t back[BL_MAX_READ_COUNT];
    // This read follows its own Repeat rule, so it may be sent several times before it gives up.
    // The status returned is still that of the write.
    if (eBL_FlashBlockRead(context, address, count, back) != FP_OK) {
      FP_SetFailureCause(context,
                         "%s to write flash at 0x%08X, and the block could not be read back: not written again",
                         FP_ReplyFaultText(fault), address);
      return status;
    }
    if (std::memcmp(back, data, count) == 0) {
      DiagOut("retry: the flash at 0x%08X holds the bytes: the first request wrote them\n", address);
      // The write is now known to have worked, so the fault of its lost reply must not remain in
      // the context beside a success status.
      context->iReplyFault = FP_REPLY_OK;
      return FP_OK;
    }
    // One byte other than 0xFF is enough to stop: if 12 34 was sent and 12 FF came back, the block
    // is partly written and doesn't go out again.
    if (!std::all_of(back, back + count, [](uint8_t b) { return b == 0xFF; })) {
      FP_SetFailureCause(context, "%s to write flash at 0x%08X, and the block holds other bytes: not written again",
                         FP_ReplyFaultText(fault), address);
      return status;
    }
    DiagOut("retry: the flash at 0x%08X is still erased: write flash sent again (attempt %d of %d)\n", address,
            sends + 1, context->iAttempts);
    status = WriteCommand(context, BL_FLASH_WRITE_REQUEST, BL_FLASH_WRITE_REPLY, address, count, data, BL_TIMEOUT_MS);
    ++sends;
  }
  // Reached when attempts run out, a retry isn't allowed or the line can't be resynchronised. The
  // early returns above have set a more exact cause and skip this.
  if (status != FP_OK) FP_NoteRetriesSpent(context, rule, sends);
  return status;
}

const FP_RequestRule* eBL_RequestRules(size_t* rows) {
  *rows = std::size(kRequestRules);
  // The table is static, so the pointer stays valid for the whole run and the caller must not free
  // it. rows must not be null.
  return kRequestRules;
}

int eBL_EepromErase(DeviceContext* context, bool eraseAll) {
  const uint8_t header[1] = {static_cast<uint8_t>(eraseAll ? 1 : 0)};
  return SimpleCommand(context, BL_EEPROM_ERASE_REQUEST, BL_EEPROM_ERASE_REPLY, header, 1, BL_TIMEOUT_MS);
}
