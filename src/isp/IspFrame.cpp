#include "isp/IspFrame.h"

#include <algorithm>
#include <cstring>

#include "device/FpStatus.h"
#include "device/Retry.h"
#include "link/Uart.h"
#include "util/Crc32.h"

namespace {

constexpr uint32_t kHeaderBytes = 4;  // flags, length, type
constexpr unsigned kMaxEmptyReads = 10;

// Zeroes a buffer in a way the optimiser keeps: request frames may carry the unlock key.
void Wipe(uint8_t* p, size_t n) {
  volatile uint8_t* v = p;
  while (n--) *v++ = 0;
}

void PutBigEndian32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

uint32_t GetBigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

}  // namespace

int VX7395_SendFrame(DeviceContext* context, uint8_t type, const uint8_t* header, uint8_t headerLength,
                     const uint8_t* data, uint32_t dataLength) {
  if (!context) return FP_NULL_ARGUMENT;
  const uint32_t payload = uint32_t{headerLength} + dataLength;
  if (dataLength > ISP_MAX_PAYLOAD || payload > ISP_MAX_PAYLOAD) return FP_BAD_ARGUMENT;
  if ((headerLength && !header) || (dataLength && !data)) return FP_NULL_ARGUMENT;

  uint8_t frame[ISP_MAX_PAYLOAD + ISP_FRAME_OVERHEAD];
  const uint32_t n = payload + ISP_FRAME_OVERHEAD;
  frame[0] = 0;
  frame[1] = static_cast<uint8_t>(n >> 8);
  frame[2] = static_cast<uint8_t>(n & 0xFF);
  frame[3] = type;
  if (headerLength) std::memcpy(frame + kHeaderBytes, header, headerLength);
  if (dataLength) std::memcpy(frame + kHeaderBytes + headerLength, data, dataLength);
  PutBigEndian32(frame + kHeaderBytes + payload, vx::Crc32(frame, kHeaderBytes + payload));
  const int result = UART_Write(context->hLink, frame, n);
  Wipe(frame, n);
  return result;
}

int VX7395_ReceiveFrame(DeviceContext* context, unsigned timeoutMs, uint8_t* replyType, uint32_t* replyDataLength,
                        uint8_t* replyData, uint32_t replyDataCapacity) {
  if (!context) return ISP_NO_REPLY;
  uint8_t frame[ISP_REPLY_BUFFER_SIZE];
  unsigned received = 0;
  context->iReplyFault = FP_REPLY_MISSING;
  // The chip may work long before it answers (a flash erase): the wait for the header
  // ends early when the job is stopped meanwhile.
  if (UART_ReadWatched(context->hLink, timeoutMs, kHeaderBytes, frame, &received, FP_JobStopInWait, context) != 0 ||
      received < kHeaderBytes) {
    if (received > 0) context->iReplyFault = FP_REPLY_CUT_SHORT;
    return ISP_NO_REPLY;
  }

  const uint32_t n = uint32_t{frame[1]} << 8 | frame[2];
  context->iReplyFault = FP_REPLY_BAD_LENGTH;
  if (n < ISP_FRAME_OVERHEAD) return ISP_NO_REPLY;

  if (n > ISP_REPLY_BUFFER_SIZE) {
    // Impossible for the chip: not a frame. What else came with it is garbage too.
    UART_Flush(context->hLink);
    return ISP_NO_REPLY;
  }
  uint32_t got = 0;
  context->iReplyFault = FP_REPLY_CUT_SHORT;
  if (UART_ReadBody(context->hLink, timeoutMs, frame + kHeaderBytes, n - kHeaderBytes, kMaxEmptyReads, &got) != 0)
    return ISP_NO_REPLY;
  if (got < n - kHeaderBytes) return ISP_NO_REPLY;

  context->iReplyFault = FP_REPLY_BAD_CHECK;
  if (vx::Crc32(frame, n - 4) != GetBigEndian32(frame + n - 4)) return ISP_BAD_CRC;
  context->iReplyFault = FP_REPLY_OK;
  context->bBoardAnswered = true;

  // A frame of length 8 has no status byte: offset 4 is then the CRC's first byte.
  const uint32_t dataLength = n > 9 ? n - 9 : 0;
  if (replyType) *replyType = frame[3];
  if (replyDataLength) *replyDataLength = dataLength;
  if (replyData && dataLength) std::memcpy(replyData, frame + 5, std::min(dataLength, replyDataCapacity));
  return frame[4];
}

int VX7395_Transaction(DeviceContext* context, unsigned timeoutMs, uint8_t requestType, const uint8_t* header,
                       uint8_t headerLength, const uint8_t* data, uint32_t dataLength, uint8_t* replyType,
                       uint32_t* replyDataLength, uint8_t* replyData, uint32_t replyDataCapacity) {
  if (context) context->iReplyFault = FP_REPLY_OK;
  if (dataLength > ISP_MAX_DATA) return ISP_SEND_FAILED;
  if (FP_JobStopRequested(context)) return ISP_SEND_FAILED;  // stopped: not one byte of it is sent
  if (VX7395_SendFrame(context, requestType, header, headerLength, data, dataLength) != 0) return ISP_SEND_FAILED;
  uint8_t type = 0;
  const int result = VX7395_ReceiveFrame(context, timeoutMs, &type, replyDataLength, replyData, replyDataCapacity);
  if (context->iReplyFault == FP_REPLY_OK) {
    if (replyType) *replyType = type;
    // A whole reply of another type answers an earlier request (it came after that
    // request had given up on it): the line is out of step.
    if (type != static_cast<uint8_t>(requestType + 1)) context->iReplyFault = FP_REPLY_STALE;
  }
  // A reply that did not come whole while the operator stopped the job (a body cut short
  // during the stop): the job ends as stopped, not as failed, whatever the wait was.
  if (result == ISP_NO_REPLY || result == ISP_BAD_CRC) FP_JobStopInWait(context);
  return result;
}

int VX7395_MapResult(int result, uint8_t replyType, uint8_t expectedReplyType) {
  switch (result) {
    case 0:
      return replyType == expectedReplyType ? FP_OK : FP_LINK_FAILURE;
    case 0xFF:
      return FP_BOOTLOADER_UNSUPPORTED;
    case 0xFE:
      return FP_WRITE_FAULT;
    case 0xF9:
      return FP_READ_FAULT;
    default:
      return FP_LINK_FAILURE;
  }
}
