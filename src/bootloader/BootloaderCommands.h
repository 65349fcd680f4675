#pragma once
#include <cstdint>

#include "device/DeviceContext.h"
#include "device/Retry.h"

// The bootloader requests of the older chips, one operation each. Every operation runs
// one transaction with its own timeout, checks the reply and returns an FP_Status; none
// of them touches the context's status message.

// Request and reply types.
constexpr uint8_t BL_FLASH_PRESELECT_REQUEST = 0x05, BL_FLASH_PRESELECT_REPLY = 0x06;
constexpr uint8_t BL_FLASH_ERASE_REQUEST = 0x07, BL_FLASH_ERASE_REPLY = 0x08;
constexpr uint8_t BL_FLASH_WRITE_REQUEST = 0x09, BL_FLASH_WRITE_REPLY = 0x0A;
constexpr uint8_t BL_FLASH_READ_REQUEST = 0x0B, BL_FLASH_READ_REPLY = 0x0C;
constexpr uint8_t BL_FLASH_STATUS_WRITE_REQUEST = 0x0F, BL_FLASH_STATUS_WRITE_REPLY = 0x10;
constexpr uint8_t BL_MEM_WRITE_REQUEST = 0x1D, BL_MEM_WRITE_REPLY = 0x1E;
constexpr uint8_t BL_MEM_READ_REQUEST = 0x1F, BL_MEM_READ_REPLY = 0x20;
constexpr uint8_t BL_EXECUTE_REQUEST = 0x21, BL_EXECUTE_REPLY = 0x22;
constexpr uint8_t BL_SET_BAUD_REQUEST = 0x27, BL_SET_BAUD_REPLY = 0x28;
constexpr uint8_t BL_FLASH_TYPE_REQUEST = 0x2C, BL_FLASH_TYPE_REPLY = 0x2D;
constexpr uint8_t BL_CHIP_ID_REQUEST = 0x32, BL_CHIP_ID_REPLY = 0x33;
constexpr uint8_t BL_EEPROM_ERASE_REQUEST = 0x36, BL_EEPROM_ERASE_REPLY = 0x37;

// Reply timeouts.
constexpr unsigned BL_TIMEOUT_MS = 1000;
constexpr unsigned BL_MEM_WRITE_TIMEOUT_MS = 250;
constexpr unsigned BL_FLASH_ERASE_TIMEOUT_MS = 10000;

constexpr uint32_t BL_MAX_READ_COUNT = 252;  // one read request returns at most this many bytes

// Asks the target to change its UART speed (divisor 1 000 000 / baudRate, one byte). The
// host side keeps its speed; the caller changes it. A rate whose divisor is not 1 to 255
// is refused with 6 and nothing is sent.
int eBL_SetBaudrate(DeviceContext* context, uint32_t baudRate);
// Chip ID words (big-endian on the wire); chipId2 is 0 when the reply carries one word.
int eBL_ChipIdRead(DeviceContext* context, uint32_t* chipId, uint32_t* chipId2);
// External flash identification is not offered by the bootloader: always 16, nothing sent.
int eBL_FlashIdRead(DeviceContext* context, uint8_t* manufacturerId, uint8_t* deviceId);
int eBL_FlashTypeSelect(DeviceContext* context, uint8_t manufacturerId, uint8_t deviceId, uint8_t preSelectByte);
int eBL_FlashStatusWrite(DeviceContext* context, uint8_t value);
int eBL_ExecuteAt(DeviceContext* context, uint32_t address);
// Memory of the target's address space. unitSize 2 or 4 converts each 16- or 32-bit unit
// between host order and the target's order (iByteOrder); any other size moves bytes.
int eBL_MemRead(DeviceContext* context, uint32_t address, uint32_t count, uint32_t unitSize, uint8_t* buffer);
// eBL_MemRead that also tells who ended a failed read: *refused is true when the target
// answered (a whole reply with a status other than success: it will not give these bytes),
// false when the exchange itself failed (no reply, a cut or damaged one, a stop) and the
// chip's answer is unknown.
int eBL_MemReadOrRefusal(DeviceContext* context, uint32_t address, uint32_t count, uint32_t unitSize, uint8_t* buffer,
                         bool* refused);
// The caller's data are left unchanged: units are converted in the request frame.
int eBL_MemWrite(DeviceContext* context, uint32_t address, uint32_t count, uint32_t unitSize, const uint8_t* data);
int eBL_FlashEraseChip(DeviceContext* context);
int eBL_FlashBlockRead(DeviceContext* context, uint32_t address, uint32_t count, uint8_t* buffer);
int eBL_FlashBlockWrite(DeviceContext* context, uint32_t address, uint32_t count, const uint8_t* data);
int eBL_EepromErase(DeviceContext* context, bool eraseAll);

// The request table of the retries: one row per request this family sends (FP_RetryRule).
const FP_RequestRule* eBL_RequestRules(size_t* rows);
