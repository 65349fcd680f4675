#pragma once
#include <cstdint>

#include "device/DeviceContext.h"
#include "device/PortReport.h"

// The steps of programming a VX7395, built from the ISP commands. Each returns an
// FP_Status. The image comes from pImageData and iImageFileLength; the results go to
// iFlashSize, bFlashAccess, abMacAddress and iBaudRate. A non-zero progress callback
// result stops an operation with FP_ABORTED.

constexpr uint32_t VX7395_DEFAULT_FLASH_SIZE = 0x90000;
constexpr uint8_t VX7395_DEFAULT_FLASH_ACCESS = 0x0F;
constexpr uint32_t VX7395_MEMORY_DESCRIPTION_MIN = 15;  // size at bytes 5 to 8, access byte at 14
constexpr uint32_t VX7395_MAC_ADDRESS = 0x9FC70;
constexpr uint32_t VX7395_EEPROM_ADDRESS = 0x90000;
constexpr uint32_t VX7395_EEPROM_LENGTH = 0x8000;
constexpr uint32_t VX7395_PROGRAM_BAUD = 1000000;
constexpr uint32_t VX7395_CHUNK_SIZE = 512;

// Bits of bFlashAccess.
constexpr uint8_t VX7395_ACCESS_VERIFY = 0x01;      // the flash can be read back
constexpr uint8_t VX7395_ACCESS_EEPROM = 0x04;      // an EEPROM area at 0x90000; erase 0x90000
constexpr uint8_t VX7395_ACCESS_ERASE_SIZE = 0x08;  // (without 0x04) erase iFlashSize bytes

int VX7395_Identify(DeviceContext* context);
int VX7395_ReadMemoryInfo(DeviceContext* context);
int VX7395_ReadMac(DeviceContext* context);
int VX7395_EraseFlash(DeviceContext* context);
int VX7395_ProgramFlash(DeviceContext* context, ProgressCallbackFn callback, void* user);
int VX7395_VerifyFlash(DeviceContext* context, ProgressCallbackFn callback, void* user);
int VX7395_EraseEeprom(DeviceContext* context, ProgressCallbackFn callback, void* user);

// For the service commands: erases the flash as VX7395_EraseFlash does and blank-checks
// all of what was erased (not only an image's range).
int VX7395_EraseWholeFlash(DeviceContext* context);
// Switches the chip and the cable to the programming speed and lets the line settle.
int VX7395_UseProgramSpeed(DeviceContext* context);
// Reads the first length bytes of the flash into buffer (the chip must allow reading
// its flash back: VX7395_ACCESS_VERIFY).
int VX7395_ReadFlash(DeviceContext* context, uint8_t* buffer, uint32_t length, ProgressCallbackFn callback, void* user);
