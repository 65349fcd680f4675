#pragma once
#include <cstdint>

#include "device/DeviceContext.h"
#include "device/Retry.h"

// The requests of the VX7395 ROM in program mode. Each is one transaction with a timeout
// of 1 000 ms and returns an FP_Status (0, 3, 4, 14 or 15). Multi-byte header values are
// little-endian. The range commands apply to the memory opened last.

constexpr uint8_t ISP_RESET = 0x14;
constexpr uint8_t ISP_SET_BAUDRATE = 0x27;
constexpr uint8_t ISP_GET_DEVICE_INFO = 0x32;
constexpr uint8_t ISP_OPEN_MEMORY = 0x40;
constexpr uint8_t ISP_ERASE_MEMORY = 0x42;
constexpr uint8_t ISP_BLANK_CHECK_MEMORY = 0x44;
constexpr uint8_t ISP_READ_MEMORY = 0x46;
constexpr uint8_t ISP_PROGRAM_MEMORY = 0x48;
constexpr uint8_t ISP_CLOSE_MEMORY = 0x4A;
constexpr uint8_t ISP_GET_MEMORY_INFO = 0x4C;
constexpr uint8_t ISP_UNLOCK = 0x4E;
// Every reply type is the request type plus one.
constexpr uint8_t IspReplyType(uint8_t requestType) { return static_cast<uint8_t>(requestType + 1); }

constexpr uint8_t ISP_MEMORY_FLASH = 0;
constexpr uint8_t ISP_MEMORY_MAC = 3;
constexpr uint8_t ISP_ACCESS_READ = 1;
constexpr uint32_t ISP_MEMORY_INFO_SIZE = 256;
constexpr uint32_t ISP_DEVICE_INFO_SIZE = 256;

// Mode 0 sends the one-byte request; any other mode sends 0x01 and the unlock key (the
// IspUnlockKey setting, zeros when unset). *refused (optional) tells whether the target
// answered the unlock with a non-zero status, as opposed to a link failure.
int VX7395_UnlockISP(DeviceContext* context, int mode, bool* refused = nullptr);
int VX7395_SetBaudrate(DeviceContext* context, uint32_t baudRate);
int VX7395_GetDeviceInfo(DeviceContext* context);
// description receives up to 256 bytes; *descriptionLength (optional) the full length.
int VX7395_GetMemoryInfo(DeviceContext* context, uint8_t memoryId, uint8_t* description, uint32_t* descriptionLength);
int VX7395_OpenMemory(DeviceContext* context, uint8_t memoryId, uint8_t accessMode);
int VX7395_CloseMemory(DeviceContext* context);
int VX7395_Reset(DeviceContext* context);
// Reads into buffer at most length bytes; *received (optional) is the number of data
// bytes the reply carried (it may carry fewer than asked; buffer is cut at length).
int VX7395_ReadMemory(DeviceContext* context, uint32_t address, uint32_t length, uint8_t* buffer,
                      uint32_t* received = nullptr);
int VX7395_EraseMemory(DeviceContext* context, uint32_t address, uint32_t length);
// Succeeds only when the range is erased. *refused (optional) tells whether the target
// answered with a non-zero status (the range is not blank, or the check is not allowed),
// as opposed to a link failure.
int VX7395_BlankCheckMemory(DeviceContext* context, uint32_t address, uint32_t length, bool* refused = nullptr);
// At most 512 bytes; more is refused without sending (14).
int VX7395_ProgramMemory(DeviceContext* context, uint32_t address, uint32_t length, const uint8_t* data);

// The request table of the retries: one row per request this family sends (FP_RetryRule).
const FP_RequestRule* VX7395_RequestRules(size_t* rows);
