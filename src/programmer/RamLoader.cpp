/*
 * Writes an image's text and zeroed bss into a chip's RAM through the bootloader and starts it,
 * and uses the same path to bring up the programmer extension that an EEPROM erase may need. Such
 * an erase loads the extension when the ROM has no erase command, sends the erase, then jumps back
 * to the bootloader and restores the link speed. The extension is parsed into a second
 * DeviceContext so the port's own image survives; retries and a failure cause are carried back.
 * Identification has to come first, since chip class, RAM size, byte order and bootloader version
 * steer the checks made here.
 */
#include <chrono>
#include <cstring>
#include <thread>

#include "bootloader/BootloaderCommands.h"
#include "device/FpStatus.h"
#include "diag/Diag.h"
#include "image/FirmwareImage.h"
#include "link/Uart.h"
#include "programmer/ExtensionImages.h"
#include "programmer/FlashProgrammer.h"

namespace {

// The speed at which the restarted ROM bootloader listens; the host has to drop to it before it
// can ask for a faster one.
constexpr uint32_t kBootloaderBaudRate = 38400;
constexpr int kBootloaderRestartMs = 400;  // the ROM bootloader's start after re-entry

constexpr const char* kConfirmTitle = "Confirm Operation";
constexpr const char* kMismatchQuestion =
    "The loaded image does not appear to be compatible with the connected device. Continue?";

// True means go on: there is no callback, or it returned 0. Callers turn false into FP_ABORTED.
bool Report(ProgressCallbackFn progress, void* user, const char* title, const char* step, uint32_t total,
            uint32_t done) {
  return !progress || progress(user, title, step, static_cast<int32_t>(total), static_cast<int32_t>(done)) == 0;
}

// Answers for the operator while an extension loads. FP_LoadAndRunRam refuses a null confirm, and
// with this one a device ID that differs from the extension's does not stop the load.
int AlwaysYes(void*, const char*, const char*) { return 0; }

// The record that loads an extension: a second DeviceContext with the port's link and
// everything identification learned about the chip, but owning nothing of the port's
// (no image buffer, no flash device list). The extension image is parsed into it, so the
// port's own image fields stay as they are.
void CopyForExtensionLoad(const DeviceContext& port, DeviceContext& copy) {
  copy.iPort = port.iPort;
  copy.iLastPercent = port.iLastPercent;
  // Both contexts talk over the same link, so the port must not be used for anything else while
  // the copy is loading.
  copy.hLink = port.hLink;
  copy.iBaudRate = port.iBaudRate;
  copy.iImageDeviceId = port.iImageDeviceId;
  copy.iImageFlags = port.iImageFlags;
  copy.iChipId = port.iChipId;
  copy.iDeviceId = port.iDeviceId;
  copy.pszChipName = port.pszChipName;
  copy.iRamSize = port.iRamSize;
  copy.iBootloaderVersion = port.iBootloaderVersion;
  std::memcpy(copy.abMacAddress, port.abMacAddress, sizeof copy.abMacAddress);
  copy.iByteOrder = port.iByteOrder;
  copy.bEepromAvailable = port.bEepromAvailable;
  // Carried over so that FP_LoadAndRunRam refuses an extension on a protected chip just as it
  // refuses an image.
  copy.iCodeProtection = port.iCodeProtection;
  copy.iSelectedFlash = port.iSelectedFlash;
  copy.pExtensionImage = port.pExtensionImage;
  copy.iExtensionImageLength = port.iExtensionImageLength;
  copy.iExtensionEntry = port.iExtensionEntry;
  copy.iFlashSize = port.iFlashSize;
  copy.bFlashAccess = port.bFlashAccess;
  // The same retries as the port's own requests, counted in the port's record.
  copy.iAttempts = port.iAttempts;
  copy.bBoardAnswered = port.bBoardAnswered;
}

// RAM starts at 0x04000000 on the big-endian chips and at 0x20000000 on the little-endian
// ones, as the image layouts place their sections.
uint32_t RamBase(const DeviceContext& chip) { return chip.iByteOrder == 1 ? 0x20000000u : 0x04000000u; }

// The sums are taken in 64 bits, so a 32-bit address plus length cannot wrap round and pass as a
// small number. A block may end exactly at the end of RAM: with base 0x04000000 and size 0x8000,
// address 0x04007F00 fits with length 0x100 but not with 0x101.
bool InsideRam(uint64_t address, uint64_t length, uint64_t base, uint64_t size) {
  return address >= base && address + length <= base + size;
}

}  // namespace

// An extension other than the embedded one, or a driver that runs simulated targets, needs nothing
// from the operator. A chip class without an entry gives "unknown" rather than nullptr, so that
// FP_LoadExtension still refuses to send the embedded image.
const char* FP_MissingExtensionClass(const DeviceContext* context) {
  if (!context || !FP_IsEmbeddedExtensionImage(context->pExtensionImage)) return nullptr;
  if (FtGetDriver().RunsSimulatedTargets()) return nullptr;
  const FP_ExtensionInfo* info = FP_ExtensionInfoForClass(FP_ChipClass(context->iChipId));
  return info ? info->pszClassName : "unknown";
}

// Tests the same version bit as FP_EraseEeprom, so the early question and the later erase agree on
// whether the extension is needed. The two must be changed together.
const char* FP_MissingEepromExtensionClass(const DeviceContext* context) {
  if (!context || !context->bEepromAvailable) return nullptr;
  if (context->iBootloaderVersion & FP_BOOTLOADER_ERASES_EEPROM) return nullptr;  // the ROM erases it
  return FP_MissingExtensionClass(context);
}

// The refusals come before the first write: code protection, a raw image, a device mismatch the
// operator declines, an image larger than RAM. Text is then written and compared, bss is cleared,
// and the program is started last, so an error or abort on the way leaves RAM partly written but
// starts nothing.
int FP_LoadAndRunRam(DeviceContext* context, ProgressCallbackFn progress, ConfirmCallbackFn confirm, void* user) {
  if (!context || !confirm) return FP_NULL_ARGUMENT;
  if (context->iTextLength > 0 && !context->pTextData) return FP_NULL_ARGUMENT;  // nothing parsed
  if (context->iCodeProtection == FP_PROTECTION_ON) return FP_SetStatus(context, FP_PROTECTED, "loading RAM");
  if (context->iImageFlags & FP_IMAGE_FLAG_RAW)
    return FP_SetStatus(context, FP_IMAGE_MISMATCH, "cannot execute invalid image");
  if (context->iImageDeviceId != context->iDeviceId && confirm(user, kConfirmTitle, kMismatchQuestion) != 0)
    return FP_SetStatus(context, FP_IMAGE_MISMATCH, "image built for 0x%08X, connected device is 0x%08x",
                        context->iImageDeviceId, context->iDeviceId);
  int status = FP_PatchMac(context);
  if (status != FP_OK) return status;
  const uint32_t textLength = context->iTextLength;
  const uint32_t bssLength = context->iBssLength;
  // Widening one operand keeps the sum from wrapping: 0xFFFFFF00 + 0x200 would be 0x100 in 32 bits
  // and pass. After this check the 32-bit total below is exact.
  if (uint64_t{textLength} + bssLength > context->iRamSize)
    return FP_SetStatus(context, FP_IMAGE_MISMATCH, "image is larger than RAM.");
  const uint32_t total = textLength + bssLength;
  // Reported before any write, so an abort here leaves RAM untouched.
  if (!Report(progress, user, "Loading program in RAM", "Loading", 0, 0)) return FP_SetStatus(context, FP_ABORTED, "");

  uint8_t readBack[FP_RAM_CHUNK];
  for (uint32_t offset = 0; offset < textLength;) {
    // The last chunk takes what is left: 600 bytes go out as 248, 248 and 104.
    const uint32_t chunk = textLength - offset < FP_RAM_CHUNK ? textLength - offset : FP_RAM_CHUNK;
    const uint32_t address = context->iTextAddress + offset;
    const uint8_t* text = context->pTextData + offset;
    status = eBL_MemWrite(context, address, chunk, 1, text);
    if (status != FP_OK) return FP_SetStatus(context, status, "writing chunk at address 0x%08X", address);
    // Each chunk is read back before the next one is sent, so a mismatch is reported with the
    // start address of its own chunk.
    status = eBL_MemRead(context, address, chunk, 1, readBack);
    if (status != FP_OK) return FP_SetStatus(context, status, "reading at address 0x%08X", address);
    if (std::memcmp(readBack, text, chunk) != 0)
      return FP_SetStatus(context, FP_VERIFY_MISMATCH, "at address 0x%08X", address);
    // The offset has not been advanced yet, so the figure leaves out the chunk just written; the
    // full text length is reported after the loop.
    if (!Report(progress, user, "Loading Image in RAM", "Loading", total, offset))
      return FP_SetStatus(context, FP_ABORTED, "");
    offset += chunk;
  }
  if (!Report(progress, user, "Loading program in RAM", "Clearing .bss", total, textLength))
    return FP_SetStatus(context, FP_ABORTED, "");

  static constexpr uint8_t kZeros[FP_BSS_CHUNK] = {};
  // Unlike the text, the zeros are not read back. A chunk must not exceed the size of kZeros: 300
  // bytes take 127, 127 and 46.
  for (uint32_t offset = 0; offset < bssLength;) {
    const uint32_t chunk = bssLength - offset < FP_BSS_CHUNK ? bssLength - offset : FP_BSS_CHUNK;
    const uint32_t address = context->iBssAddress + offset;
    status = eBL_MemWrite(context, address, chunk, 1, kZeros);
    if (status != FP_OK) return FP_SetStatus(context, status, "writing bss at address 0x%08X", address);
    if (!Report(progress, user, "Loading program in RAM", "Clearing .bss", total, textLength + offset))
      return FP_SetStatus(context, FP_ABORTED, "");
    offset += chunk;
  }
  if (!Report(progress, user, "Loading program in RAM", "Clearing .bss", total, total))
    return FP_SetStatus(context, FP_ABORTED, "");

  status = eBL_ExecuteAt(context, context->iEntryPoint);
  return FP_SetStatus(context, status, "executing program in RAM");
}

// Loads in a fixed order: find an image, refuse the embedded one for a real chip, parse, check the
// addresses, then write and start. With no image to load, purpose itself becomes the status
// message.
int FP_LoadExtension(DeviceContext* context, const char* purpose) {
  if (!context) return FP_NULL_ARGUMENT;
  if (!context->pExtensionImage || context->iExtensionImageLength == 0)
    return FP_SetStatus(context, FP_BOOTLOADER_UNSUPPORTED, "%s", purpose ? purpose : "");

  if (const char* missing = FP_MissingExtensionClass(context)) {
    // The built-in image holds no code for a real chip: it must never be sent to one.
    FP_SetFailureCause(context,
                       "no programmer extension file for %s: set Extension%s in [Config] or --extension %s=FILE",
                       missing, missing, missing);
    return FP_SetStatus(context, FP_BOOTLOADER_UNSUPPORTED, "%s (no extension file for %s)", purpose ? purpose : "",
                        missing);
  }

  DeviceContext copy;
  CopyForExtensionLoad(*context, copy);
  int status = FP_ParseImage(&copy, context->pExtensionImage, context->iExtensionImageLength);
  if (status != FP_OK) return FP_SetStatus(context, status, "loading extension binary");
  // FP_LoadAndRunRam compares only lengths with the RAM size, so the addresses have to be checked
  // here, before the first write. The entry point is tested as a block of one byte, which rules
  // out an entry just past the last byte of RAM.
  const uint32_t base = RamBase(*context);
  if (!InsideRam(copy.iTextAddress, copy.iTextLength, base, context->iRamSize) ||
      !InsideRam(copy.iBssAddress, copy.iBssLength, base, context->iRamSize) ||
      !InsideRam(copy.iEntryPoint, 1, base, context->iRamSize)) {
    FP_SetFailureCause(context,
                       "the programmer extension does not fit this chip: text 0x%08X+%u, bss 0x%08X+%u, entry 0x%08X, "
                       "RAM 0x%08X+%u",
                       copy.iTextAddress, copy.iTextLength, copy.iBssAddress, copy.iBssLength, copy.iEntryPoint, base,
                       context->iRamSize);
    return FP_SetStatus(context, FP_IMAGE_MISMATCH, "extension binary does not fit the chip's RAM");
  }
  // Without a progress callback the load cannot be aborted halfway.
  status = FP_LoadAndRunRam(&copy, nullptr, AlwaysYes, nullptr);
  // Retries and cause are taken over before the status is checked, so a failed load reports them
  // too. iRetries is not among the fields copied at the start, hence the addition.
  context->iRetries += copy.iRetries;
  if (copy.szFailureCause[0]) FP_SetFailureCause(context, "%s", copy.szFailureCause);
  if (status != FP_OK) return FP_SetStatus(context, status, "loading extension binary into RAM");
  return FP_SetStatus(context, FP_OK, "");
}

// Jumps to iExtensionEntry and, except on VX735X, brings both ends of the link back to the earlier
// speed. With 1000000 in force, the host drops to 38400, waits 400 ms, asks the chip for 1000000
// and only then follows. iBaudRate is changed along with the host's side.
int FP_ReturnToBootloader(DeviceContext* context) {
  if (!context) return FP_NULL_ARGUMENT;
  int status = eBL_ExecuteAt(context, context->iExtensionEntry);
  if (status != FP_OK) return FP_SetStatus(context, status, "executing bootloader");
  if (FP_ChipClass(context->iChipId) != FP_CLASS_VX735X) {
    // The ROM bootloader of these classes starts again at its opening speed: meet it
    // there and ask it back up to the speed in force before.
    const uint32_t previous = context->iBaudRate;
    context->iBaudRate = kBootloaderBaudRate;
    status = UART_SetBaudRate(context->hLink, kBootloaderBaudRate);
    if (status != 0) return FP_SetStatus(context, status, "selecting baud rate");
    // A command sent before the ROM has restarted would find nobody listening.
    std::this_thread::sleep_for(std::chrono::milliseconds(kBootloaderRestartMs));
    // This request still travels at 38400. If the host switched first, the chip could not read it.
    status = eBL_SetBaudrate(context, previous);
    if (status != FP_OK) return FP_SetStatus(context, status, "selecting baud rate");
    context->iBaudRate = previous;
    status = UART_SetBaudRate(context->hLink, previous);
    if (status != 0) return FP_SetStatus(context, status, "selecting baud rate");
  }
  return FP_SetStatus(context, FP_OK, "");
}

int FP_EraseEeprom(DeviceContext* context, int mode, ProgressCallbackFn progress, void* user) {
  if (!context) return FP_NULL_ARGUMENT;
  if (!context->bEepromAvailable) return FP_SetStatus(context, FP_CHIP_UNSUPPORTED, "");
  // Modes 1 and 2 become 0 and 1; another value is refused before anything is sent to the chip.
  int eraseAll = 0;
  if (mode == 1)
    eraseAll = 0;
  else if (mode == 2)
    eraseAll = 1;
  else
    return FP_SetStatus(context, FP_BAD_ARGUMENT, "");
  DiagOut("iEraseAll = %d\n", eraseAll);

  // Without an erase command in its ROM the chip needs the programmer extension (see
  // FP_MissingEepromExtensionClass, which a job asks before it writes anything).
  const bool useExtension = (context->iBootloaderVersion & FP_BOOTLOADER_ERASES_EEPROM) == 0;
  if (useExtension) {
    const int status = FP_LoadExtension(context, "EEPROM access");
    if (status != FP_OK) return status;
  }
  if (!Report(progress, user, "Erasing EEPROM", "Erasing EEPROM", 0, 0)) return FP_SetStatus(context, FP_ABORTED, "");
  int status = eBL_EepromErase(context, eraseAll != 0);
  if (status != FP_OK) return FP_SetStatus(context, status, "erasing EEPROM");
  // The extension took over from the ROM as the running program, so the bootloader has to be
  // started again before the next job step talks to it.
  if (useExtension) {
    status = FP_ReturnToBootloader(context);
    if (status != FP_OK) return status;
  }
  if (!Report(progress, user, "Erasing EEPROM", "Erasing EEPROM", 1, 1)) return FP_SetStatus(context, FP_ABORTED, "");
  return FP_SetStatus(context, FP_OK, "");
}
