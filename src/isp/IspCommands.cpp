/*
 * Builds the chip's program-mode requests, sends them and turns each outcome into an FP_Status.
 * The public functions fill a small header and hand it to Command, directly or through
 * RangeCommand, and Command consults kRequestRules to decide whether a bad reply leads to another
 * send. Programming is the exception: Command sends it once, and VX7395_ProgramMemory runs its own
 * loop, which looks at the flash before sending again. The loops share the context's iReplyFault,
 * which each transaction overwrites. Range requests need a memory opened beforehand.
 */
#include "isp/IspCommands.h"

#include <cstring>
#include <iterator>

#include "device/FpStatus.h"
#include "device/Retry.h"
#include "diag/Diag.h"
#include "isp/IspFrame.h"
#include "isp/IspUnlockKey.h"

namespace {

// Whether each request may be sent again after its reply came damaged, cut short or not
// at all (at most DeviceContext::iAttempts sends, the line resynchronised before each).
constexpr FP_RequestRule kRequestRules[] = {
    {ISP_UNLOCK, "unlock", FP_RetryRule::Repeat, "unlocking an unlocked chip again leaves it unlocked"},
    {ISP_GET_DEVICE_INFO, "get device information", FP_RetryRule::Repeat, "it only reads"},
    {ISP_GET_MEMORY_INFO, "get memory information", FP_RetryRule::Repeat, "it only reads"},
    {ISP_OPEN_MEMORY, "open memory", FP_RetryRule::Repeat, "opening the same memory again leaves it open as asked"},
    {ISP_CLOSE_MEMORY, "close memory", FP_RetryRule::Repeat,
     "closing again leaves it closed; a refusal of the repeat says the first one closed it"},
    {ISP_READ_MEMORY, "read memory", FP_RetryRule::Repeat, "it only reads"},
    {ISP_BLANK_CHECK_MEMORY, "blank check", FP_RetryRule::Repeat, "it only reads"},
    {ISP_ERASE_MEMORY, "erase memory", FP_RetryRule::Repeat, "erasing the range again leaves it erased"},
    {ISP_PROGRAM_MEMORY, "program memory", FP_RetryRule::CheckFlash,
     "the range is blank-checked (and read back) before the bytes go again"},
    {ISP_SET_BAUDRATE, "set baud rate", FP_RetryRule::Never, "the chip may already listen at the new speed"},
    {ISP_RESET, "reset", FP_RetryRule::Never, "the chip may already have restarted into its own program"},
};

// Shifts fix the byte order whatever the host's own is: 0x0009FC70 becomes 70 FC 09 00.
void PutLittleEndian32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// One command: the transaction and the mapping of its result. *rawResult (optional)
// receives the transaction result and *replyTypeOut the reply's type (0 when none came).
int Command(DeviceContext* context, uint8_t type, const uint8_t* header, uint8_t headerLength,
            const uint8_t* data = nullptr, uint32_t dataLength = 0, uint8_t* replyData = nullptr,
            uint32_t replyCapacity = 0, uint32_t* replyDataLength = nullptr, int* rawResult = nullptr,
            uint8_t* replyTypeOut = nullptr, int* sendsOut = nullptr) {
  if (!context) return FP_NULL_ARGUMENT;
  const FP_RequestRule* rule = FP_FindRequestRule(kRequestRules, std::size(kRequestRules), type);
  // A type without a row in the table is sent once only, so a new request is not repeated until
  // someone has given it a rule.
  const FP_RetryRule how = rule ? rule->rule : FP_RetryRule::Never;
  uint8_t replyType = 0;
  int result = 0;
  int sends = 0;
  for (;;) {
    // Cleared before each send because the transaction writes it only for a whole reply; otherwise
    // the type from an earlier send could be paired with the result of a later one.
    replyType = 0;
    result = VX7395_Transaction(context, ISP_COMMAND_TIMEOUT_MS, type, header, headerLength, data, dataLength,
                                &replyType, replyDataLength, replyData, replyCapacity);
    ++sends;
    // A flash write decides on its own whether it may go again (VX7395_ProgramMemory).
    if (how != FP_RetryRule::Repeat || !FP_RetryAllowed(context, how, sends)) break;
    // Repeat can only come from a row that was found, so rule is not null here. If the line cannot
    // be made ready, the last result stands.
    if (!FP_PrepareRetry(context, rule->name, sends)) break;
  }
  // For a flash write this single send is not the end of the attempts, so VX7395_ProgramMemory
  // makes this call itself.
  if (how != FP_RetryRule::CheckFlash) FP_NoteRetriesSpent(context, rule, sends);
  if (sendsOut) *sendsOut = sends;
  if (rawResult) *rawResult = result;
  if (replyTypeOut) *replyTypeOut = replyType;
  // Status 0 counts as success only with the matching reply type: a zero status in a reply to some
  // other request becomes FP_LINK_FAILURE.
  return VX7395_MapResult(result, replyType, IspReplyType(type));
}

// The 10-byte header of the range commands: 0, 0, address, length.
int RangeCommand(DeviceContext* context, uint8_t type, uint32_t address, uint32_t length, const uint8_t* data = nullptr,
                 uint32_t dataLength = 0, uint8_t* replyData = nullptr, uint32_t replyCapacity = 0,
                 uint32_t* replyDataLength = nullptr, int* rawResult = nullptr, uint8_t* replyTypeOut = nullptr) {
  // Reading 8 bytes at 0x9FC70 gives 00 00 70 FC 09 00 08 00 00 00.
  uint8_t header[10] = {0, 0};
  PutLittleEndian32(header + 2, address);
  PutLittleEndian32(header + 6, length);
  return Command(context, type, header, sizeof header, data, dataLength, replyData, replyCapacity, replyDataLength,
                 rawResult, replyTypeOut);
}

// The volatile pointer keeps the stores: the buffer is not read afterwards, so plain writes could
// be dropped as dead.
void Wipe(uint8_t* p, size_t n) {
  volatile uint8_t* v = p;
  while (n--) *v++ = 0;
}

}  // namespace

int VX7395_UnlockISP(DeviceContext* context, int mode, bool* refused) {
  if (refused) *refused = false;
  int result = 0;
  uint8_t replyType = 0;
  int status;
  if (mode == 0) {
    const uint8_t header[1] = {0x00};
    status = Command(context, ISP_UNLOCK, header, sizeof header, nullptr, 0, nullptr, 0, nullptr, &result, &replyType);
  } else {
    uint8_t header[1 + VX7395_UNLOCK_KEY_SIZE] = {0x01};
    // The key goes straight in behind the mode byte, so no second local copy needs wiping.
    VX7395_GetUnlockKey(header + 1);
    status = Command(context, ISP_UNLOCK, header, sizeof header, nullptr, 0, nullptr, 0, nullptr, &result, &replyType);
    // Only after Command has returned, since every repeat sends from this same header.
    Wipe(header, sizeof header);
  }
  // A reply of the unlock's own type with a non-zero status is the target saying no.
  if (refused && status != FP_OK && result != 0 && replyType == IspReplyType(ISP_UNLOCK)) *refused = true;
  return status;
}

// Changes the chip's side only; the caller must switch the cable afterwards, as
// VX7395_UseProgramSpeed does. For 1000000 baud the header is 01 40 42 0F 00.
int VX7395_SetBaudrate(DeviceContext* context, uint32_t baudRate) {
  uint8_t header[5] = {0x01};
  PutLittleEndian32(header + 1, baudRate);
  return Command(context, ISP_SET_BAUDRATE, header, sizeof header);
}

// The information itself is dropped on return: callers learn only whether a valid reply came.
int VX7395_GetDeviceInfo(DeviceContext* context) {
  uint8_t info[ISP_DEVICE_INFO_SIZE];
  return Command(context, ISP_GET_DEVICE_INFO, nullptr, 0, nullptr, 0, info, sizeof info);
}

// *descriptionLength is left untouched when no whole reply arrives, so the caller should set it
// first. It can exceed the number of bytes copied.
int VX7395_GetMemoryInfo(DeviceContext* context, uint8_t memoryId, uint8_t* description, uint32_t* descriptionLength) {
  const uint8_t header[1] = {memoryId};
  return Command(context, ISP_GET_MEMORY_INFO, header, sizeof header, nullptr, 0, description,
                 description ? ISP_MEMORY_INFO_SIZE : 0, descriptionLength);
}

int VX7395_OpenMemory(DeviceContext* context, uint8_t memoryId, uint8_t accessMode) {
  const uint8_t header[2] = {memoryId, accessMode};
  return Command(context, ISP_OPEN_MEMORY, header, sizeof header);
}

// A refusal counts as closed only after a repeat; on the first send it is returned as an error.
// The reply type must match too: it stays 0 when no whole reply came, which keeps a link failure
// from passing as a refusal.
int VX7395_CloseMemory(DeviceContext* context) {
  const uint8_t header[1] = {0};
  int result = 0;
  uint8_t replyType = 0;
  int sends = 0;
  const int status = Command(context, ISP_CLOSE_MEMORY, header, sizeof header, nullptr, 0, nullptr, 0, nullptr, &result,
                             &replyType, &sends);
  // A close sent again after a bad reply that the chip refuses: the first one had closed
  // the memory, and only its reply was lost.
  if (status != FP_OK && sends > 1 && result != 0 && replyType == IspReplyType(ISP_CLOSE_MEMORY)) {
    DiagOut("retry: close memory refused when sent again: the first close had closed the memory\n");
    return FP_OK;
  }
  return status;
}

int VX7395_Reset(DeviceContext* context) { return Command(context, ISP_RESET, nullptr, 0); }

// A reply shorter than asked still returns FP_OK, so callers must compare *received with length
// before using the buffer.
int VX7395_ReadMemory(DeviceContext* context, uint32_t address, uint32_t length, uint8_t* buffer, uint32_t* received) {
  uint32_t dataLength = 0;
  const int status =
      RangeCommand(context, ISP_READ_MEMORY, address, length, nullptr, 0, buffer, buffer ? length : 0, &dataLength);
  if (received) *received = dataLength;
  return status;
}

int VX7395_EraseMemory(DeviceContext* context, uint32_t address, uint32_t length) {
  return RangeCommand(context, ISP_ERASE_MEMORY, address, length);
}

// HeldAfterLostWrite relies on *refused: only an answer from the chip, not a lost reply, makes it
// go on to read the range.
int VX7395_BlankCheckMemory(DeviceContext* context, uint32_t address, uint32_t length, bool* refused) {
  if (refused) *refused = false;
  int result = 0;
  uint8_t replyType = 0;
  const int status = RangeCommand(context, ISP_BLANK_CHECK_MEMORY, address, length, nullptr, 0, nullptr, 0, nullptr,
                                  &result, &replyType);
  if (refused && status != FP_OK && result != 0 && replyType == IspReplyType(ISP_BLANK_CHECK_MEMORY)) *refused = true;
  return status;
}

namespace {

// Erased permits another send, TheseBytes counts as success, and Unknown ends the attempts with
// the write's own error.
enum class FlashHolds { Erased, TheseBytes, Unknown };

// What the open flash holds in [address, address + length) after a program request whose
// reply was lost: still erased, exactly the request's bytes, or anything else (other
// bytes, or a flash that could not be checked or read).
FlashHolds HeldAfterLostWrite(DeviceContext* context, uint32_t address, uint32_t length, const uint8_t* data) {
  bool notBlank = false;
  if (VX7395_BlankCheckMemory(context, address, length, &notBlank) == FP_OK) return FlashHolds::Erased;
  // Without a refusal the check has shown nothing about the flash. The length limit keeps the
  // reply within back.
  if (!notBlank || length > ISP_MAX_DATA) return FlashHolds::Unknown;
  uint8_t back[ISP_MAX_DATA];
  uint32_t received = 0;
  // After a short reply the tail of back is uninitialised, so it must not reach the comparison.
  if (VX7395_ReadMemory(context, address, length, back, &received) != FP_OK || received != length)
    return FlashHolds::Unknown;
  return std::memcmp(back, data, length) == 0 ? FlashHolds::TheseBytes : FlashHolds::Unknown;
}

}  // namespace

// Each round needs proof before it acts. If the reply to the first request is lost, the range is
// checked: still blank means a second send, holding the data means FP_OK, and anything else stops.
int VX7395_ProgramMemory(DeviceContext* context, uint32_t address, uint32_t length, const uint8_t* data) {
  int status = RangeCommand(context, ISP_PROGRAM_MEMORY, address, length, data, length);
  // Command has already turned a null context into an error status; the loop below would
  // dereference it.
  if (!context) return status;
  // The result is used without a null check, so the table must keep its row for
  // ISP_PROGRAM_MEMORY.
  const FP_RequestRule* rule = FP_FindRequestRule(kRequestRules, std::size(kRequestRules), ISP_PROGRAM_MEMORY);
  int sends = 1;
  while (status != FP_OK && FP_RetryAllowed(context, rule->rule, sends)) {
    // Saved now because the blank check and the read below are transactions of their own and
    // overwrite iReplyFault.
    const int fault = context->iReplyFault;
    DiagOut("retry: program memory at 0x%08X after %s: checking what the flash holds there\n", address,
            FP_ReplyFaultText(fault));
    // Counts the recovery round, even when it ends without a second write.
    ++context->iRetries;
    if (!FP_ResyncLine(context)) break;
    const FlashHolds held = HeldAfterLostWrite(context, address, length, data);
    if (held == FlashHolds::TheseBytes) {
      DiagOut("retry: the flash at 0x%08X holds the bytes: the first request wrote them\n", address);
      context->iReplyFault = FP_REPLY_OK;
      return FP_OK;
    }
    if (held != FlashHolds::Erased) {
      FP_SetFailureCause(context,
                         "%s to program memory at 0x%08X, and the flash there could not be shown to be erased "
                         "or to hold the bytes: not written again",
                         FP_ReplyFaultText(fault), address);
      // Returns the failure of the write, not that of the checks that followed it.
      return status;
    }
    DiagOut("retry: the flash at 0x%08X is still erased: program memory sent again (attempt %d of %d)\n", address,
            sends + 1, context->iAttempts);
    // The new status decides whether another round runs, again starting with a check of the flash.
    status = RangeCommand(context, ISP_PROGRAM_MEMORY, address, length, data, length);
    ++sends;
  }
  if (status != FP_OK) FP_NoteRetriesSpent(context, rule, sends);
  return status;
}

// rows must not be null. The table is static, so the pointer stays valid and is not the caller's
// to free.
const FP_RequestRule* VX7395_RequestRules(size_t* rows) {
  *rows = std::size(kRequestRules);
  return kRequestRules;
}
