/*
 * Erases, programs, reads and verifies the selected flash device through the bootloader's block
 * commands, working on the image, chip id and flash selection held in the DeviceContext.
 * Programming patches the MAC address into the image, erases the chip and then writes chunk by
 * chunk; verification applies the same patch and compares the image with what it reads back. The
 * erase tells the programming step through bEraseProven whether chunks of 0xFF may be left out.
 * Progress callbacks can cancel a job by returning nonzero, and outcomes are recorded in the
 * context unless the context itself is null.
 */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bootloader/BootloaderCommands.h"
#include "device/FpStatus.h"
#include "diag/Diag.h"
#include "programmer/FlashProgrammer.h"

namespace {

constexpr uint32_t kBlankCheckLength = 64;
constexpr int kProgressEvery = 10;  // the throttle reports when its counter passes this

constexpr const char* kConfirmTitle = "Confirm Operation";
constexpr const char* kRawQuestion = "The loaded file does not appear to be a valid image. Program raw?";
constexpr const char* kMismatchQuestion =
    "The loaded image does not appear to be compatible with the connected device. Continue?";

// The flash device that programming works on, or nullptr when none is selected.
const FlashDevice* SelectedFlash(const DeviceContext* context) {
  // An index beyond the table counts as no selection, so callers need only test for null. The
  // pointer returned is borrowed from the context.
  if (!context->pFlashDevices || context->iSelectedFlash >= context->iFlashCount) return nullptr;
  return &context->pFlashDevices[context->iSelectedFlash];
}

// Reports the second chunk and then every twelfth one.
class ProgressThrottle {
 public:
  ProgressThrottle(ProgressCallbackFn progress, void* user, const char* title, const char* step, uint32_t total)
      : progress_(progress), user_(user), title_(title), step_(step), total_(total) {}

  // After a chunk that succeeded; false when the callback asks to stop.
  bool ChunkDone(uint32_t done) {
    // The counter starts at 10, so chunk 1 raises it to 11 and chunk 2 reports and resets it to 0.
    // Chunks 3 to 13 bring it back to 11, and chunk 14 reports next.
    if (counter_ > kProgressEvery && progress_) {
      counter_ = 0;
      return progress_(user_, title_, step_, static_cast<int32_t>(total_), static_cast<int32_t>(done)) == 0;
    }
    ++counter_;
    return true;
  }

 private:
  ProgressCallbackFn progress_;
  void* user_;
  const char* title_;
  const char* step_;
  uint32_t total_;
  int counter_ = kProgressEvery;
};

bool Report(ProgressCallbackFn progress, void* user, const char* title, const char* step, uint32_t total,
            uint32_t done) {
  return !progress || progress(user, title, step, static_cast<int32_t>(total), static_cast<int32_t>(done)) == 0;
}

// The offset of the MAC address in the flash data, -1 for the classes that keep it in
// their index sector, -2 for a class this system does not know.
int MacOffset(uint32_t chipId) {
  const uint32_t chipClass = FP_ChipClass(chipId);
  const uint32_t revision = chipId & FP_CHIP_REVISION_MASK;
  switch (chipClass) {
    case FP_CLASS_VX7322:
      // Within this class the place depends on the revision bits: two revisions use 0x10, the
      // others 0x30.
      return revision == 0xC00000 || revision == 0x1000000 ? 0x10 : 0x30;
    case FP_CLASS_VX7323:
    case FP_CLASS_VX7323_2:
    case FP_CLASS_VX7323_K03:
      return 0x10;
    default:
      // The two negative values must stay distinct, because FP_PatchMac treats -1 as success with
      // nothing to patch and -2 as an unsupported chip.
      return FP_IsIndexSectorClass(chipClass) ? -1 : -2;
  }
}

}  // namespace

// Changes the image in memory, not the flash. Repeating the call writes the same bytes to the same
// place, so programming and verification can each make it without depending on the other.
int FP_PatchMac(DeviceContext* context) {
  if (!context) return FP_NULL_ARGUMENT;
  const int offset = MacOffset(context->iChipId);
  if (offset == -2) return FP_SetStatus(context, FP_CHIP_UNSUPPORTED, "");
  if (offset < 0) return FP_SetStatus(context, FP_OK, "");
  // The patch goes into the record's own image buffer (the file's bytes and the zeros
  // after them); flash data that do not lie in it, such as an embedded image, are never
  // written.
  uint8_t* buffer = context->pImageBuffer.get();
  // The file length is widened before the addition, so the sum is formed in size_t. Counting the
  // spare bytes lets the patch land in the zeros behind a short file.
  const size_t bufferSize = size_t{context->iImageFileLength} + FP_IMAGE_SPARE_BYTES;
  const size_t patchEnd = static_cast<size_t>(offset) + sizeof context->abMacAddress;
  // Integers are compared because ordering pointers into unrelated arrays has no specified result,
  // and pImageData may point outside this buffer.
  const auto bufferAt = reinterpret_cast<uintptr_t>(buffer);
  const auto dataAt = reinterpret_cast<uintptr_t>(context->pImageData);
  // The lower bound is tested before the subtraction, which would otherwise wrap to a huge value.
  // The patch must end within the buffer: dataAt - bufferAt is where the flash data start, and
  // patchEnd is the end of the address relative to that.
  if (!buffer || !context->pImageData || dataAt < bufferAt || dataAt - bufferAt + patchEnd > bufferSize)
    return FP_SetStatus(context, FP_BAD_ARGUMENT, "patching MAC address");
  const size_t start = dataAt - bufferAt + static_cast<size_t>(offset);
  std::memcpy(buffer + start, context->abMacAddress, sizeof context->abMacAddress);
  return FP_SetStatus(context, FP_OK, "");
}

int FP_EraseFlash(DeviceContext* context, ProgressCallbackFn progress, void* user) {
  if (!context) return FP_NULL_ARGUMENT;
  const FlashDevice* flash = SelectedFlash(context);
  if (!flash) return FP_SetStatus(context, FP_FLASH_NOT_SELECTED, "");
  char title[256];
  std::snprintf(title, sizeof title, "Erasing %s", flash->pszName);
  if (!Report(progress, user, title, "Erasing", 0, 0)) return FP_SetStatus(context, FP_ABORTED, "");
  // Cleared before the command goes out, so a failure on the way cannot leave a proof from an
  // earlier erase behind.
  context->bEraseProven = false;
  int status = eBL_FlashEraseChip(context);
  if (status != FP_OK) return FP_SetStatus(context, status, "erasing flash");
  // Success is returned here without a proof, so FP_ProgramFlash will then send every chunk. A
  // protection state that was not read does not take this exit and goes on to the blank check.
  if (context->iCodeProtection != FP_PROTECTION_NOT_READ && context->iCodeProtection != FP_PROTECTION_OFF)
    return FP_SetStatus(context, FP_OK, "flash erased succesfully");
  uint8_t blank[kBlankCheckLength];
  // Samples bytes 0 to 63 of the device; no other address is read here.
  status = eBL_FlashBlockRead(context, 0, kBlankCheckLength, blank);
  if (status != FP_OK) return FP_SetStatus(context, status, "reading Flash at address 0x%08X", 0u);
  for (uint8_t byte : blank)
    if (byte != 0xFF) return FP_SetStatus(context, FP_FAILED, "flash erase unsuccessful");
  // The chip erase was carried out and its check passed. A protected chip, whose flash
  // is not checked, never gets here.
  context->bEraseProven = true;
  // Cancelling at this point does not undo anything: the chip is already erased, and bEraseProven
  // stays true.
  if (!Report(progress, user, title, "Erasing", 1, 1)) return FP_SetStatus(context, FP_ABORTED, "");
  return FP_SetStatus(context, FP_OK, "flash erased succesfully");
}

int FP_ProgramFlash(DeviceContext* context, ProgressCallbackFn progress, ConfirmCallbackFn confirm, void* user) {
  if (!context) return FP_NULL_ARGUMENT;
  // A question is asked only when the ids differ, and the raw flag selects which one. Without a
  // confirm callback the answer counts as no; a return of 0 means go on.
  if (context->iImageDeviceId != context->iDeviceId) {
    if (context->iImageFlags & FP_IMAGE_FLAG_RAW) {
      if (!confirm || confirm(user, kConfirmTitle, kRawQuestion) != 0)
        return FP_SetStatus(context, FP_IMAGE_MISMATCH, "not a valid image");
    } else if (!confirm || confirm(user, kConfirmTitle, kMismatchQuestion) != 0) {
      return FP_SetStatus(context, FP_IMAGE_MISMATCH, "image built for 0x%08X, connected device is 0x%08x",
                          context->iImageDeviceId, context->iDeviceId);
    }
  }
  int status = FP_PatchMac(context);
  if (status != FP_OK) return status;
  const FlashDevice* flash = SelectedFlash(context);
  if (!flash) return FP_SetStatus(context, FP_FLASH_NOT_SELECTED, "");
  // Stands before the erase, as do the id, MAC and selection checks, so a job refused by one of
  // them leaves the flash contents as they were.
  if (context->iImageDataLength > flash->iSize)
    return FP_SetStatus(context, FP_IMAGE_MISMATCH, "image is larger than selected flash device.");
  char title[256];
  std::snprintf(title, sizeof title, "Programming %s", flash->pszName);
  status = FP_EraseFlash(context, progress, user);
  if (status != FP_OK) return FP_SetStatus(context, status, "erasing flash");
  if (!Report(progress, user, title, "Program Flash", 0, 0)) return FP_SetStatus(context, FP_ABORTED, "");

  // After a proven erase a chunk of 0xFF bytes would change nothing, so it is not sent;
  // the read-back of the verification covers it as before. The progress counts the bytes
  // really sent.
  const uint32_t length = context->iImageDataLength;
  const bool skipErased = context->bEraseProven && !context->bExactSequence;
  // The proof is good for one run only, as the writes below end the blank state. It has to be read
  // into skipErased before it is cleared.
  context->bEraseProven = false;
  context->vSkippedRanges.clear();
  uint32_t toSend = length;
  // Works out the progress total in advance with the same test and chunk bounds as the write loop,
  // so that sent ends at toSend. For three full chunks with the middle one all 0xFF, the total is
  // two chunks.
  if (skipErased)
    for (uint32_t offset = 0; offset < length; offset += FP_FLASH_CHUNK)
      if (FP_ChunkIsErased(context->pImageData + offset, std::min(length - offset, FP_FLASH_CHUNK)))
        toSend -= std::min(length - offset, FP_FLASH_CHUNK);
  ProgressThrottle throttle(progress, user, title, "Program Flash", toSend);
  uint32_t sent = 0;
  for (uint32_t offset = 0; offset < length;) {
    const uint32_t chunk = std::min(length - offset, FP_FLASH_CHUNK);
    const uint8_t* data = context->pImageData + offset;
    // A skipped chunk moves offset but neither sent nor the throttle, so reports are paced by
    // chunks actually written.
    if (skipErased && FP_ChunkIsErased(data, chunk)) {
      FP_NoteSkippedChunk(context, offset, chunk);
      offset += chunk;
      continue;
    }
    status = eBL_FlashBlockWrite(context, offset, chunk, data);
    if (status != FP_OK) return FP_SetStatus(context, status, "writing flash at address 0x%08X", offset);
    if (!throttle.ChunkDone(sent)) return FP_SetStatus(context, FP_ABORTED, "");
    sent += chunk;
    offset += chunk;
  }
  if (!context->vSkippedRanges.empty())
    DiagOut("%s: %u of %u bytes sent; %u bytes of 0xFF chunks in %zu range(s) left erased\n", title, sent, length,
            FP_SkippedBytes(*context), context->vSkippedRanges.size());
  // A cancel here returns FP_ABORTED although the whole image has been written.
  if (!Report(progress, user, title, "Program Flash", length, length)) return FP_SetStatus(context, FP_ABORTED, "");
  return FP_SetStatus(context, FP_OK, "flash written succesfully");
}

uint32_t FP_SelectedFlashSize(const DeviceContext* context) {
  // Gives 0 both for a null context and when no device is selected.
  const FlashDevice* flash = context ? SelectedFlash(context) : nullptr;
  return flash ? flash->iSize : 0;
}

int FP_ReadFlash(DeviceContext* context, uint8_t* buffer, uint32_t length, ProgressCallbackFn progress, void* user) {
  // A null buffer is accepted when length is 0; the loop then never runs and the call still needs
  // a selected device.
  if (!context || (length && !buffer)) return FP_NULL_ARGUMENT;
  // Only protection known to be on is refused here. In other states the read is attempted and the
  // bootloader's status decides.
  if (context->iCodeProtection == FP_PROTECTION_ON) return FP_SetStatus(context, FP_PROTECTED, "reading device");
  const FlashDevice* flash = SelectedFlash(context);
  if (!flash) return FP_SetStatus(context, FP_FLASH_NOT_SELECTED, "");
  if (length > flash->iSize) return FP_SetStatus(context, FP_BAD_ARGUMENT, "more than the selected flash device");
  char title[256];
  std::snprintf(title, sizeof title, "Reading %s", flash->pszName);
  if (!Report(progress, user, title, "Reading", 0, 0)) return FP_SetStatus(context, FP_ABORTED, "");
  ProgressThrottle throttle(progress, user, title, "Reading", length);
  for (uint32_t offset = 0; offset < length;) {
    // The last chunk is cut to what remains, so the loop stops exactly at length and writes
    // nothing past the caller's buffer. After a failure the buffer keeps the chunks read so far.
    const uint32_t chunk = std::min(length - offset, FP_FLASH_CHUNK);
    const int status = eBL_FlashBlockRead(context, offset, chunk, buffer + offset);
    if (status != FP_OK) return FP_SetStatus(context, status, "reading Flash at address 0x%08X", offset);
    if (!throttle.ChunkDone(offset)) return FP_SetStatus(context, FP_ABORTED, "");
    offset += chunk;
  }
  if (!Report(progress, user, title, "Reading", length, length)) return FP_SetStatus(context, FP_ABORTED, "");
  return FP_SetStatus(context, FP_OK, "flash read succesfully");
}

int FP_VerifyFlash(DeviceContext* context, ProgressCallbackFn progress, void* user) {
  if (!context) return FP_NULL_ARGUMENT;
  if (context->iCodeProtection == FP_PROTECTION_ON) return FP_SetStatus(context, FP_PROTECTED, "verifying device");
  const FlashDevice* flash = SelectedFlash(context);
  if (!flash) return FP_SetStatus(context, FP_FLASH_NOT_SELECTED, "");
  char title[256];
  std::snprintf(title, sizeof title, "Verifying %s", flash->pszName);
  const uint32_t length = context->iImageDataLength;
  if (length > flash->iSize)
    return FP_SetStatus(context, FP_IMAGE_MISMATCH, "image is larger than selected flash device.");
  if (!Report(progress, user, title, "Verifying", 0, 0)) return FP_SetStatus(context, FP_ABORTED, "");
  // The flash was programmed with the MAC address in place, so comparing against an unpatched
  // image would report a difference at that offset.
  int status = FP_PatchMac(context);
  if (status != FP_OK) return status;

  ProgressThrottle throttle(progress, user, title, "Verifying", length);
  uint8_t readBack[FP_FLASH_CHUNK];
  for (uint32_t offset = 0; offset < length;) {
    const uint32_t chunk = length - offset < FP_FLASH_CHUNK ? length - offset : FP_FLASH_CHUNK;
    status = eBL_FlashBlockRead(context, offset, chunk, readBack);
    if (status != FP_OK) return FP_SetStatus(context, status, "reading Flash at address 0x%08X", offset);
    // The address of the first byte that differs, so that a weak cell can be found.
    const uint8_t* const expected = context->pImageData + offset;
    // Compares exactly chunk bytes, which stays within the image because chunk is cut to the
    // remaining length. A difference at index 5 of the chunk at offset 0x200 is reported as
    // 0x00000205.
    const uint8_t* const differs = std::mismatch(readBack, readBack + chunk, expected).first;
    if (differs != readBack + chunk)
      return FP_SetStatus(context, FP_VERIFY_MISMATCH, "at address 0x%08X",
                          offset + static_cast<uint32_t>(differs - readBack));
    if (!throttle.ChunkDone(offset)) return FP_SetStatus(context, FP_ABORTED, "");
    offset += chunk;
  }
  if (!Report(progress, user, title, "Verifying", length, length)) return FP_SetStatus(context, FP_ABORTED, "");
  // Reached only when every chunk matched and the last report did not cancel.
  context->bVerified = true;
  return FP_SetStatus(context, FP_OK, "flash verified succesfully");
}
