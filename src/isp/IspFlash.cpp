#include "isp/IspFlash.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "device/FpStatus.h"
#include "diag/Diag.h"
#include "isp/IspCommands.h"
#include "isp/IspUnlockKey.h"
#include "link/Uart.h"

namespace {

constexpr int kSettleMs = 100;
// The chunk loops report progress when the counter exceeds this, i.e. after the 2nd chunk
// and then after every 12th, so the window is not flooded.
constexpr int kProgressEvery = 10;
// The progress weight of one blank check of a range: about the bytes of its request and
// reply, against the bytes of a chunk read back.
constexpr uint32_t kBlankCheckWork = 32;

uint32_t GetLittleEndian32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

int32_t AsCount(uint32_t n) { return static_cast<int32_t>(n); }

// Calls the callback when there is one; true asks the operation to stop.
bool Notify(ProgressCallbackFn callback, void* user, const char* title, const char* step, uint32_t total,
            uint32_t done) {
  return callback && callback(user, title, step, AsCount(total), AsCount(done)) != 0;
}

// The chunk loops' progress: notifies when the counter has passed kProgressEvery and
// starts it again, else counts the chunk; true asks the operation to stop.
bool NotifyEvery(int* counter, ProgressCallbackFn callback, void* user, const char* title, const char* step,
                 uint32_t total, uint32_t done) {
  if (*counter > kProgressEvery && callback) {
    *counter = 0;
    return Notify(callback, user, title, step, total, done);
  }
  ++*counter;
  return false;
}

// The bytes of the chunks that are not all 0xFF.
uint32_t BytesToSend(const uint8_t* image, uint32_t length) {
  uint32_t bytes = 0;
  for (uint32_t offset = 0; offset < length; offset += VX7395_CHUNK_SIZE) {
    const uint32_t chunk = std::min(length - offset, VX7395_CHUNK_SIZE);
    if (!FP_ChunkIsErased(image + offset, chunk)) bytes += chunk;
  }
  return bytes;
}

}  // namespace

int VX7395_Identify(DeviceContext* context) {
  if (!context) return FP_NULL_ARGUMENT;
  int status = VX7395_UnlockISP(context, 0);
  if (status != FP_OK) {
    FP_SetFailureCause(context, "no valid reply to the first ISP unlock request (%s): is the board in program mode?",
                       FP_StatusText(status));
    return status;
  }
  status = VX7395_GetDeviceInfo(context);
  if (status != FP_OK) {
    FP_SetFailureCause(context, "no valid reply to the device information request (%s)", FP_StatusText(status));
    return status;
  }
  bool refused = false;
  status = VX7395_UnlockISP(context, 1, &refused);
  if (refused) {
    if (VX7395_IsUnlockKeySet())
      FP_SetFailureCause(context, "ISP unlock refused: the key of the setting %s does not match this chip",
                         VX7395_UNLOCK_KEY_SETTING);
    else
      FP_SetFailureCause(context, "ISP unlock refused: no unlock key is set (setting %s), zeros were sent",
                         VX7395_UNLOCK_KEY_SETTING);
  } else if (status != FP_OK) {
    FP_SetFailureCause(context, "no valid reply to the second ISP unlock request (%s)", FP_StatusText(status));
  }
  return status;
}

int VX7395_ReadMemoryInfo(DeviceContext* context) {
  if (!context) return FP_NULL_ARGUMENT;
  context->bFlashAccess = VX7395_DEFAULT_FLASH_ACCESS;
  context->iFlashSize = VX7395_DEFAULT_FLASH_SIZE;
  uint8_t description[ISP_MEMORY_INFO_SIZE] = {};
  uint32_t length = 0;
  const int status = VX7395_GetMemoryInfo(context, ISP_MEMORY_FLASH, description, &length);
  if (status != FP_OK) return status;
  // A description too short to hold the size and the access byte would read as size 0
  // and access 0, which silently turns off the erase length and the verify.
  if (length < VX7395_MEMORY_DESCRIPTION_MIN) {
    FP_SetFailureCause(context, "the flash memory information has %u bytes, at least %u are needed", length,
                       VX7395_MEMORY_DESCRIPTION_MIN);
    return FP_READ_FAULT;
  }
  context->iFlashSize = GetLittleEndian32(description + 5);
  context->bFlashAccess = description[14];
  return VX7395_GetMemoryInfo(context, ISP_MEMORY_MAC, description, nullptr);
}

int VX7395_ReadMac(DeviceContext* context) {
  if (!context) return FP_NULL_ARGUMENT;
  int status = VX7395_OpenMemory(context, ISP_MEMORY_MAC, ISP_ACCESS_READ);
  if (status != FP_OK) return status;
  // The address is taken only when the reply carried all eight bytes, so that a short
  // reply cannot leave a mix of this board's and the previous board's bytes.
  uint8_t mac[sizeof context->abMacAddress] = {};
  uint32_t received = 0;
  status = VX7395_ReadMemory(context, VX7395_MAC_ADDRESS, sizeof mac, mac, &received);
  if (status != FP_OK) return status;
  if (received < sizeof mac) return FP_READ_FAULT;
  std::memcpy(context->abMacAddress, mac, sizeof mac);
  context->bMacRead = !FP_MacIsBlank(context->abMacAddress);
  return VX7395_CloseMemory(context);
}

namespace {

// What an erase of the flash covers: the whole flash area below the EEPROM, or the size
// the chip reports where its access byte says so.
uint32_t EraseLength(const DeviceContext* context) {
  if (!(context->bFlashAccess & VX7395_ACCESS_EEPROM) && (context->bFlashAccess & VX7395_ACCESS_ERASE_SIZE))
    return context->iFlashSize;
  return VX7395_DEFAULT_FLASH_SIZE;
}

// Erases the flash, then blank-checks its first checkLength bytes.
int EraseAndCheck(DeviceContext* context, uint32_t checkLength) {
  context->bEraseProven = false;
  int status = VX7395_OpenMemory(context, ISP_MEMORY_FLASH, context->bFlashAccess);
  if (status != FP_OK) return status;
  status = VX7395_EraseMemory(context, 0, EraseLength(context));
  if (status != FP_OK) return status;
  status = VX7395_BlankCheckMemory(context, 0, checkLength);
  if (status != FP_OK) return status;
  // The checked range is now known to hold 0xFF.
  context->bEraseProven = true;
  return VX7395_CloseMemory(context);
}

}  // namespace

int VX7395_EraseFlash(DeviceContext* context) {
  if (!context) return FP_NULL_ARGUMENT;
  return EraseAndCheck(context, context->iImageFileLength);
}

int VX7395_EraseWholeFlash(DeviceContext* context) {
  if (!context) return FP_NULL_ARGUMENT;
  return EraseAndCheck(context, EraseLength(context));
}

int VX7395_UseProgramSpeed(DeviceContext* context) {
  if (!context) return FP_NULL_ARGUMENT;
  // Each failure leaves its cause in the status message: the job's line has no other.
  const int status = VX7395_SetBaudrate(context, VX7395_PROGRAM_BAUD);
  if (status != FP_OK)
    return FP_SetStatus(context, status, "the chip refused the programming speed of %u baud", VX7395_PROGRAM_BAUD);
  if (UART_SetBaudRate(context->hLink, VX7395_PROGRAM_BAUD) != 0)
    return FP_SetStatus(context, FP_FAILED, "the cable refused the programming speed of %u baud", VX7395_PROGRAM_BAUD);
  context->iBaudRate = VX7395_PROGRAM_BAUD;
  // The flush comes after the line has settled at the new speed, so that it also drops
  // whatever the switch itself left in the receive buffer (the tail of the reply at the
  // old speed, a glitch read as a byte at the new one).
  std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
  UART_Flush(context->hLink);
  return FP_OK;
}

int VX7395_ReadFlash(DeviceContext* context, uint8_t* buffer, uint32_t length, ProgressCallbackFn callback,
                     void* user) {
  if (!context || (length && !buffer)) return FP_NULL_ARGUMENT;
  int status = VX7395_OpenMemory(context, ISP_MEMORY_FLASH, ISP_ACCESS_READ);
  if (status != FP_OK) return status;
  const char* title = "";
  const char* step = "Reading";
  if (Notify(callback, user, title, step, 0, 0)) return FP_SetStatus(context, FP_ABORTED, "");
  int counter = kProgressEvery;
  for (uint32_t offset = 0; offset < length;) {
    const uint32_t chunk = std::min(length - offset, VX7395_CHUNK_SIZE);
    uint32_t received = 0;
    status = VX7395_ReadMemory(context, offset, chunk, buffer + offset, &received);
    if (status != FP_OK) return FP_SetStatus(context, status, "reading Flash at address 0x%08X", offset);
    if (received < chunk) return FP_SetStatus(context, FP_READ_FAULT, "reading Flash at address 0x%08X", offset);
    if (NotifyEvery(&counter, callback, user, title, step, length, offset))
      return FP_SetStatus(context, FP_ABORTED, "");
    offset += chunk;
  }
  if (Notify(callback, user, title, step, length, length)) return FP_SetStatus(context, FP_ABORTED, "");
  status = VX7395_CloseMemory(context);
  if (status != FP_OK) return status;
  return FP_SetStatus(context, FP_OK, "flash read succesfully");
}

int VX7395_ProgramFlash(DeviceContext* context, ProgressCallbackFn callback, void* user) {
  if (!context) return FP_NULL_ARGUMENT;
  const uint32_t length = context->iImageFileLength;
  if (length && !context->pImageData) return FP_NULL_ARGUMENT;
  int status = VX7395_OpenMemory(context, ISP_MEMORY_FLASH, context->bFlashAccess);
  if (status != FP_OK) return FP_SetStatus(context, status, "opening the flash for writing");
  const char* title = "";
  const char* step = "Program Flash";
  if (Notify(callback, user, title, step, 0, 0)) return FP_SetStatus(context, FP_ABORTED, "");

  status = VX7395_UseProgramSpeed(context);
  if (status != FP_OK) return status;

  // After an erase whose blank check covered the image, a chunk of 0xFF bytes would change
  // nothing: it is left out and noted, so that verification proves its range blank. The
  // progress counts the bytes really sent.
  const bool skipErased = context->bEraseProven && !context->bExactSequence;
  context->bEraseProven = false;
  context->vSkippedRanges.clear();
  const uint32_t toSend = skipErased ? BytesToSend(context->pImageData, length) : length;
  uint32_t sent = 0;
  int counter = kProgressEvery;
  for (uint32_t offset = 0; offset < length;) {
    const uint32_t chunk = std::min(length - offset, VX7395_CHUNK_SIZE);
    const uint8_t* data = context->pImageData + offset;
    if (skipErased && FP_ChunkIsErased(data, chunk)) {
      FP_NoteSkippedChunk(context, offset, chunk);
      offset += chunk;
      continue;
    }
    status = VX7395_ProgramMemory(context, offset, chunk, data);
    if (status != FP_OK) return FP_SetStatus(context, status, "writing flash at address 0x%08X", offset);
    if (NotifyEvery(&counter, callback, user, title, step, toSend, sent)) return FP_SetStatus(context, FP_ABORTED, "");
    sent += chunk;
    offset += chunk;
  }
  if (!context->vSkippedRanges.empty())
    DiagOut("Program Flash: %u of %u bytes sent; %u bytes of 0xFF chunks in %zu range(s) left erased\n", sent, length,
            FP_SkippedBytes(*context), context->vSkippedRanges.size());
  if (Notify(callback, user, title, step, length, length)) return FP_SetStatus(context, FP_ABORTED, "");
  status = VX7395_CloseMemory(context);
  if (status != FP_OK) return FP_SetStatus(context, status, "closing the flash after writing");
  return FP_SetStatus(context, FP_OK, "flash written succesfully");
}

int VX7395_VerifyFlash(DeviceContext* context, ProgressCallbackFn callback, void* user) {
  if (!context) return FP_NULL_ARGUMENT;
  if (!(context->bFlashAccess & VX7395_ACCESS_VERIFY)) {
    // The chip refuses reads of its flash: nothing was proven, and the record says so.
    context->iJobSkipped |= FP_JOB_VERIFY_SKIPPED;
    return FP_OK;
  }
  const uint32_t length = context->iImageFileLength;
  if (length && !context->pImageData) return FP_NULL_ARGUMENT;
  int status = VX7395_OpenMemory(context, ISP_MEMORY_FLASH, ISP_ACCESS_READ);
  if (status != FP_OK) return status;
  const char* title = "";
  const char* step = "Verifying";
  if (Notify(callback, user, title, step, 0, 0)) return FP_SetStatus(context, FP_ABORTED, "");

  // The chunks that were programmed are read back; each range that programming left
  // erased is proven by one blank check of the whole range, after the last write. The
  // progress counts the work: the bytes read back, and a request's worth per blank check.
  const std::vector<FlashRange>& skipped = context->vSkippedRanges;
  const uint32_t work = length - FP_SkippedBytes(*context) + kBlankCheckWork * static_cast<uint32_t>(skipped.size());
  uint32_t done = 0;
  size_t nextSkipped = 0;
  int counter = kProgressEvery;
  uint8_t readBack[VX7395_CHUNK_SIZE];
  for (uint32_t offset = 0; offset < length;) {
    if (nextSkipped < skipped.size() && skipped[nextSkipped].iAddress == offset) {
      const FlashRange range = skipped[nextSkipped++];
      bool refused = false;
      status = VX7395_BlankCheckMemory(context, range.iAddress, range.iLength, &refused);
      if (refused) {
        FP_SetFailureCause(context,
                           "the flash at 0x%08X to 0x%08X, left erased for the image's 0xFF bytes, failed its blank "
                           "check after programming",
                           range.iAddress, range.iAddress + range.iLength - 1);
        return FP_SetStatus(context, FP_VERIFY_MISMATCH, "at address 0x%08X", range.iAddress);
      }
      if (status != FP_OK) return FP_SetStatus(context, status, "blank-checking Flash at address 0x%08X", offset);
      if (NotifyEvery(&counter, callback, user, title, step, work, done)) return FP_SetStatus(context, FP_ABORTED, "");
      done += kBlankCheckWork;
      offset += range.iLength;
      continue;
    }
    const uint32_t chunk = std::min(length - offset, VX7395_CHUNK_SIZE);
    uint32_t received = 0;
    status = VX7395_ReadMemory(context, offset, chunk, readBack, &received);
    if (status != FP_OK) return FP_SetStatus(context, status, "reading Flash at address 0x%08X", offset);
    // A reply that carried fewer bytes than asked has not shown the chunk: it cannot pass.
    if (received < chunk) return FP_SetStatus(context, FP_READ_FAULT, "reading Flash at address 0x%08X", offset);
    // The address of the first byte that differs, so that a weak cell can be found.
    const uint8_t* const differs = std::mismatch(readBack, readBack + chunk, context->pImageData + offset).first;
    if (differs != readBack + chunk)
      return FP_SetStatus(context, FP_VERIFY_MISMATCH, "at address 0x%08X",
                          offset + static_cast<uint32_t>(differs - readBack));
    if (NotifyEvery(&counter, callback, user, title, step, work, done)) return FP_SetStatus(context, FP_ABORTED, "");
    done += chunk;
    offset += chunk;
  }
  if (Notify(callback, user, title, "Verifying Flash", length, length)) return FP_SetStatus(context, FP_ABORTED, "");
  status = VX7395_CloseMemory(context);
  if (status != FP_OK) return status;
  context->bVerified = true;
  return FP_SetStatus(context, FP_OK, "flash written succesfully");
}

int VX7395_EraseEeprom(DeviceContext* context, ProgressCallbackFn callback, void* user) {
  if (!context) return FP_NULL_ARGUMENT;
  if (!(context->bFlashAccess & VX7395_ACCESS_EEPROM)) {
    context->iJobSkipped |= FP_JOB_EEPROM_SKIPPED;
    return FP_OK;
  }
  const char* text = "Erasing EEPROM";
  if (Notify(callback, user, text, text, 0, 0)) return FP_SetStatus(context, FP_ABORTED, "");
  int status = VX7395_OpenMemory(context, ISP_MEMORY_FLASH, context->bFlashAccess);
  if (status == FP_OK) status = VX7395_EraseMemory(context, VX7395_EEPROM_ADDRESS, VX7395_EEPROM_LENGTH);
  if (status == FP_OK) status = VX7395_BlankCheckMemory(context, VX7395_EEPROM_ADDRESS, VX7395_EEPROM_LENGTH);
  if (status == FP_OK) status = VX7395_CloseMemory(context);
  if (status != FP_OK) return status;
  if (Notify(callback, user, text, text, 1, 1)) status = FP_ABORTED;
  return FP_SetStatus(context, status, "");
}
