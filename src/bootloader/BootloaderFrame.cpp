#include "bootloader/BootloaderFrame.h"

#include <cstring>

#include "device/FpStatus.h"
#include "device/Retry.h"
#include "link/Uart.h"

namespace {

uint8_t XorOf(const uint8_t* bytes, uint32_t count) {
  uint8_t sum = 0;
  for (uint32_t i = 0; i < count; ++i) sum ^= bytes[i];
  return sum;
}

}  // namespace

int eBL_SendFrame(DeviceContext* context, uint8_t type, const uint8_t* header, uint32_t headerLength,
                  const uint8_t* data, uint32_t dataLength) {
  if (headerLength > BL_MAX_PAYLOAD || dataLength > BL_MAX_PAYLOAD || headerLength + dataLength > BL_MAX_PAYLOAD)
    return FP_BAD_ARGUMENT;
  uint8_t frame[260];
  const uint32_t length = headerLength + dataLength + 2;  // type, payload, checksum
  frame[0] = static_cast<uint8_t>(length);
  frame[1] = type;
  if (headerLength) std::memcpy(frame + 2, header, headerLength);
  if (dataLength) std::memcpy(frame + 2 + headerLength, data, dataLength);
  frame[length] = XorOf(frame, length);
  return UART_Write(context->hLink, frame, length + 1);
}

int eBL_ReceiveFrame(DeviceContext* context, unsigned timeoutMs, uint8_t* replyType, uint32_t* replyDataLength,
                     uint8_t* replyData, uint32_t replyDataCapacity) {
  uint8_t frame[256];
  unsigned received = 0;
  context->iReplyFault = FP_REPLY_MISSING;
  // The chip may work long before it answers (a flash erase): the wait for the length
  // byte ends early when the job is stopped meanwhile.
  if (UART_ReadWatched(context->hLink, timeoutMs, 1, frame, &received, FP_JobStopInWait, context) != 0 || received < 1)
    return BL_NO_REPLY;
  const uint32_t length = frame[0];
  context->iReplyFault = FP_REPLY_BAD_LENGTH;
  if (length < 3) return BL_NO_REPLY;

  // The body may come in pieces; an empty read counts against the limit, a read that
  // brought something does not stop the wait.
  uint32_t have = 0;
  context->iReplyFault = FP_REPLY_CUT_SHORT;
  if (UART_ReadBody(context->hLink, timeoutMs, frame + 1, length, BL_MAX_BODY_READS, &have) != 0) return BL_NO_REPLY;
  if (have < length) return BL_NO_REPLY;
  context->iReplyFault = FP_REPLY_BAD_CHECK;
  if (XorOf(frame, length + 1) != 0) return BL_BAD_CHECKSUM;
  context->iReplyFault = FP_REPLY_OK;
  context->bBoardAnswered = true;

  const uint32_t dataLength = length - 3;
  if (replyType) *replyType = frame[1];
  if (replyDataLength) *replyDataLength = dataLength;
  if (replyData) std::memcpy(replyData, frame + 3, dataLength < replyDataCapacity ? dataLength : replyDataCapacity);
  return frame[2];
}

int eBL_Transaction(DeviceContext* context, unsigned timeoutMs, uint8_t requestType, const uint8_t* header,
                    uint32_t headerLength, const uint8_t* data, uint32_t dataLength, uint8_t* replyType,
                    uint32_t* replyDataLength, uint8_t* replyData, uint32_t replyDataCapacity) {
  if (context) context->iReplyFault = FP_REPLY_OK;
  if (dataLength > BL_MAX_PAYLOAD) return BL_SEND_FAILED;
  if (FP_JobStopRequested(context)) return BL_SEND_FAILED;  // stopped: not one byte of it is sent
  if (eBL_SendFrame(context, requestType, header, headerLength, data, dataLength) != 0) return BL_SEND_FAILED;
  uint8_t type = 0;
  const int result = eBL_ReceiveFrame(context, timeoutMs, &type, replyDataLength, replyData, replyDataCapacity);
  if (context->iReplyFault == FP_REPLY_OK) {
    if (replyType) *replyType = type;
    // A whole reply of another type answers an earlier request (it came after that
    // request had given up on it): the line is out of step.
    if (type != static_cast<uint8_t>(requestType + 1)) context->iReplyFault = FP_REPLY_STALE;
  }
  // A reply that did not come whole while the operator stopped the job (a body cut short
  // during the stop): the job ends as stopped, not as failed, whatever the wait was.
  if (result == BL_NO_REPLY || result == BL_BAD_CHECKSUM) FP_JobStopInWait(context);
  return result;
}

int eBL_MapResult(int result, uint8_t replyType, uint8_t expectedReplyType) {
  switch (result) {
    case 0:
      return replyType == expectedReplyType ? FP_OK : FP_LINK_FAILURE;
    case BL_STATUS_NOT_SUPPORTED:
      return FP_BOOTLOADER_UNSUPPORTED;
    case BL_STATUS_WRITE_FAULT:
      return FP_WRITE_FAULT;
    case BL_STATUS_READ_FAULT:
      return FP_READ_FAULT;
    default:
      return FP_LINK_FAILURE;
  }
}
