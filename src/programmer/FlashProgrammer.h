#pragma once
#include <cstdint>

#include "device/DeviceContext.h"
#include "device/PortReport.h"

// The older-family flash programmer over the ROM bootloader: chip identification, flash
// erase, program and verify, RAM loading and the EEPROM erase. Every operation returns an
// FP_Status and leaves the context's status message (FP_SetStatus), except where noted.

// Answers a question of an operation: 0 for yes (go on), anything else for no.
using ConfirmCallbackFn = int (*)(void* userData, const char* title, const char* question);

// Chip classes: bits 12 to 21 of the chip ID.
constexpr uint32_t FP_CHIP_CLASS_MASK = 0x3FF000;
constexpr uint32_t FP_CHIP_REVISION_MASK = 0xFC00000;
constexpr uint32_t FP_CLASS_VX7322 = 0x4000;
constexpr uint32_t FP_CLASS_VX7323 = 0x5000;
constexpr uint32_t FP_CLASS_VX7323_2 = 0x25000;
constexpr uint32_t FP_CLASS_VX7323_K03 = 0x45000;
constexpr uint32_t FP_CLASS_VX734X = 0x8000;
constexpr uint32_t FP_CLASS_VX735X = 0xA000;
constexpr uint32_t FP_CLASS_VX7345 = 0xB000;

constexpr uint32_t FP_ChipClass(uint32_t chipId) { return chipId & FP_CHIP_CLASS_MASK; }
// The classes that describe their memory in the flash index sector.
constexpr bool FP_IsIndexSectorClass(uint32_t chipClass) {
  return chipClass == FP_CLASS_VX734X || chipClass == FP_CLASS_VX735X || chipClass == FP_CLASS_VX7345;
}

// The internal flash, the one device that identification lists.
constexpr const char* FP_INTERNAL_FLASH_NAME = "Internal Flash";
constexpr uint8_t FP_INTERNAL_FLASH_MANUFACTURER = 0xCC;
constexpr uint8_t FP_INTERNAL_FLASH_DEVICE = 0xEE;

// Code protection states (iCodeProtection).
constexpr int32_t FP_PROTECTION_NOT_READ = 0;
constexpr int32_t FP_PROTECTION_OFF = 1;
constexpr int32_t FP_PROTECTION_ON = 2;
constexpr int32_t FP_PROTECTION_OTHER = 3;

constexpr uint32_t FP_BOOTLOADER_ERASES_EEPROM = 0x02000000;  // bit 25 of iBootloaderVersion
constexpr uint32_t FP_FLASH_CHUNK = 128;
constexpr uint32_t FP_RAM_CHUNK = 248;
constexpr uint32_t FP_BSS_CHUNK = 127;

// --- Chip identification ---------------------------------------------------------------

// The whole identification; on success the internal flash is selected.
int FP_ReadDeviceInfo(DeviceContext* context);
// Chip ID, device ID, RAM size, flash device list and chip name. Bare code, no message.
int FP_IdentifyChip(DeviceContext* context);
int FP_ReadFlashId(DeviceContext* context);
// The MAC address, most significant byte first. Bare code, no message.
int FP_ReadMac(DeviceContext* context);
int FP_ReadConfiguration(DeviceContext* context);
int FP_GetEepromAvailability(DeviceContext* context);
int FP_GetExtensionDetails(DeviceContext* context);
int FP_AddFlashDevice(DeviceContext* context, const char* name, uint32_t size, uint8_t manufacturerId, uint8_t deviceId,
                      uint8_t preSelect);
int FP_SelectFlash(DeviceContext* context, uint32_t index);
// Address of one 16-byte entry of the flash index sector.
constexpr uint32_t FP_IndexSectorAddress(uint32_t sector, uint32_t entry) {
  return 0x01001000 + sector * 0x100 + entry * 0x10;
}
// A bit is set when it is set in at least two of the three copies.
constexpr uint32_t FP_Majority(uint32_t a, uint32_t b, uint32_t c) { return (a & b) | (a & c) | (b & c); }

// --- Flash erase, program and verify ----------------------------------------------------

int FP_EraseFlash(DeviceContext* context, ProgressCallbackFn progress, void* user);
// With no confirm callback every question counts as answered no.
int FP_ProgramFlash(DeviceContext* context, ProgressCallbackFn progress, ConfirmCallbackFn confirm, void* user);
int FP_VerifyFlash(DeviceContext* context, ProgressCallbackFn progress, void* user);
// Writes the MAC address into the flash data of the classes that keep it there.
int FP_PatchMac(DeviceContext* context);
// The size of the selected flash device; 0 when none is selected.
uint32_t FP_SelectedFlashSize(const DeviceContext* context);
// Reads the first length bytes of the selected flash into buffer in 128-byte blocks
// (refused while the chip's code protection is on).
int FP_ReadFlash(DeviceContext* context, uint8_t* buffer, uint32_t length, ProgressCallbackFn progress, void* user);

// --- RAM loading and EEPROM erase --------------------------------------------------------

// Loads the parsed image's text and bss into RAM and starts it; confirm is mandatory.
int FP_LoadAndRunRam(DeviceContext* context, ProgressCallbackFn progress, ConfirmCallbackFn confirm, void* user);
// Loads and starts the chip's programmer extension; purpose names what needs it. The
// embedded stand-ins are sent only to simulated boards, and an operator's extension only
// when its text, bss and entry point lie inside the RAM the chip reported.
int FP_LoadExtension(DeviceContext* context, const char* purpose);
// The class name ("VX734x", ...) of the extension this chip would need from the operator:
// the extension in force is an embedded stand-in and the cable leads to a real chip.
// nullptr when the chip can be served.
const char* FP_MissingExtensionClass(const DeviceContext* context);
// The same for an EEPROM erase of the identified chip: the class name when the erase would
// need the extension (the ROM cannot erase the EEPROM) and only the embedded stand-in is
// there for a real chip; nullptr when the erase can run. A job asks before it touches the
// flash, so that a board is not programmed only to fail at its last step.
const char* FP_MissingEepromExtensionClass(const DeviceContext* context);
// Sends the chip back into its ROM bootloader and restores the programming speed.
int FP_ReturnToBootloader(DeviceContext* context);
// mode 1: normal erase, mode 2: erase all.
int FP_EraseEeprom(DeviceContext* context, int mode, ProgressCallbackFn progress, void* user);
