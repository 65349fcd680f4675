#include "isp/IspCommands.h"

#include <cstring>

#include "device/FpStatus.h"
#include "isp/IspFrame.h"
#include "isp/IspUnlockKey.h"

namespace {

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
            uint8_t* replyTypeOut = nullptr) {
  if (!context) return FP_NULL_ARGUMENT;
  uint8_t replyType = 0;
  const int result = VX7395_Transaction(context, ISP_COMMAND_TIMEOUT_MS, type, header, headerLength, data, dataLength,
                                        &replyType, replyDataLength, replyData, replyCapacity);
  if (rawResult) *rawResult = result;
  if (replyTypeOut) *replyTypeOut = replyType;
  return VX7395_MapResult(result, replyType, IspReplyType(type));
}

// The 10-byte header of the range commands: 0, 0, address, length.
int RangeCommand(DeviceContext* context, uint8_t type, uint32_t address, uint32_t length, const uint8_t* data = nullptr,
                 uint32_t dataLength = 0, uint8_t* replyData = nullptr, uint32_t replyCapacity = 0,
                 uint32_t* replyDataLength = nullptr, int* rawResult = nullptr, uint8_t* replyTypeOut = nullptr) {
  uint8_t header[10] = {0, 0};
  PutLittleEndian32(header + 2, address);
  PutLittleEndian32(header + 6, length);
  return Command(context, type, header, sizeof header, data, dataLength, replyData, replyCapacity, replyDataLength,
                 rawResult, replyTypeOut);
}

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
    VX7395_GetUnlockKey(header + 1);
    status = Command(context, ISP_UNLOCK, header, sizeof header, nullptr, 0, nullptr, 0, nullptr, &result, &replyType);
    Wipe(header, sizeof header);
  }
  // A reply of the unlock's own type with a non-zero status is the target saying no.
  if (refused && status != FP_OK && result != 0 && replyType == IspReplyType(ISP_UNLOCK)) *refused = true;
  return status;
}

int VX7395_SetBaudrate(DeviceContext* context, uint32_t baudRate) {
  uint8_t header[5] = {0x01};
  PutLittleEndian32(header + 1, baudRate);
  return Command(context, ISP_SET_BAUDRATE, header, sizeof header);
}

int VX7395_GetDeviceInfo(DeviceContext* context) {
  uint8_t info[ISP_DEVICE_INFO_SIZE];
  return Command(context, ISP_GET_DEVICE_INFO, nullptr, 0, nullptr, 0, info, sizeof info);
}

int VX7395_GetMemoryInfo(DeviceContext* context, uint8_t memoryId, uint8_t* description, uint32_t* descriptionLength) {
  const uint8_t header[1] = {memoryId};
  return Command(context, ISP_GET_MEMORY_INFO, header, sizeof header, nullptr, 0, description,
                 description ? ISP_MEMORY_INFO_SIZE : 0, descriptionLength);
}

int VX7395_OpenMemory(DeviceContext* context, uint8_t memoryId, uint8_t accessMode) {
  const uint8_t header[2] = {memoryId, accessMode};
  return Command(context, ISP_OPEN_MEMORY, header, sizeof header);
}

int VX7395_CloseMemory(DeviceContext* context) {
  const uint8_t header[1] = {0};
  return Command(context, ISP_CLOSE_MEMORY, header, sizeof header);
}

int VX7395_Reset(DeviceContext* context) { return Command(context, ISP_RESET, nullptr, 0); }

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

int VX7395_BlankCheckMemory(DeviceContext* context, uint32_t address, uint32_t length, bool* refused) {
  if (refused) *refused = false;
  int result = 0;
  uint8_t replyType = 0;
  const int status = RangeCommand(context, ISP_BLANK_CHECK_MEMORY, address, length, nullptr, 0, nullptr, 0, nullptr,
                                  &result, &replyType);
  if (refused && status != FP_OK && result != 0 && replyType == IspReplyType(ISP_BLANK_CHECK_MEMORY)) *refused = true;
  return status;
}

int VX7395_ProgramMemory(DeviceContext* context, uint32_t address, uint32_t length, const uint8_t* data) {
  return RangeCommand(context, ISP_PROGRAM_MEMORY, address, length, data, length);
}
