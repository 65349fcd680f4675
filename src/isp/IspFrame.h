#pragma once
#include <cstdint>

#include "device/DeviceContext.h"

// The message layer of the VX7395 ISP protocol. A frame, the same in both directions:
//   flags (1, 0 in requests) | length N (2, big-endian, whole frame) | type (1) |
//   payload (N - 8) | CRC-32 of bytes 0..N-5 (4, most significant byte first).
// A reply's payload starts with the target's status byte (0 = success).

// Results that the host produces itself; every other transaction result is the reply's
// status byte.
constexpr int ISP_SEND_FAILED = 0xF0;  // refused as too long, or the link write failed
constexpr int ISP_NO_REPLY = 0xF6;     // nothing, too little, or a malformed length arrived
constexpr int ISP_BAD_CRC = 0xFC;      // a whole reply whose CRC does not match

constexpr uint32_t ISP_FRAME_OVERHEAD = 8;         // flags, length, type, CRC
constexpr uint32_t ISP_MAX_PAYLOAD = 1023;         // request header + data stay below 1 024
constexpr uint32_t ISP_MAX_DATA = 512;             // data bytes of one request
constexpr uint32_t ISP_REPLY_BUFFER_SIZE = 1024;   // the largest reply frame taken whole
constexpr unsigned ISP_COMMAND_TIMEOUT_MS = 1000;  // every command's reply timeout

// Builds a request frame and writes it with one link write: 0 written, 6 (FP_BAD_ARGUMENT)
// when header and data together are 1 024 bytes or more (nothing written), 1 when the
// write failed.
int VX7395_SendFrame(DeviceContext* context, uint8_t type, const uint8_t* header, uint8_t headerLength,
                     const uint8_t* data, uint32_t dataLength);

// Reads one reply frame. Returns its status byte, or ISP_NO_REPLY / ISP_BAD_CRC. On a
// status-byte result *replyType holds the reply's type, *replyDataLength (optional) the
// full number of data bytes after the status byte, and replyData (optional) receives at
// most replyDataCapacity of them.
//
// A reply whose length field announces more than ISP_REPLY_BUFFER_SIZE bytes cannot come
// from the chip (a board running its own program prints text, whose bytes read as such a
// length): it is refused at once, without waiting for the announced bytes, the bytes
// already received are discarded, and the result is ISP_NO_REPLY like every other
// malformed length. A body must arrive within one body timeout of its header.
int VX7395_ReceiveFrame(DeviceContext* context, unsigned timeoutMs, uint8_t* replyType, uint32_t* replyDataLength,
                        uint8_t* replyData, uint32_t replyDataCapacity);

// One request and its reply: ISP_SEND_FAILED when more than 512 data bytes are given or
// the frame could not be sent or the job was stopped before it (FP_JobStopRequested),
// else the result of VX7395_ReceiveFrame. No retries.
int VX7395_Transaction(DeviceContext* context, unsigned timeoutMs, uint8_t requestType, const uint8_t* header,
                       uint8_t headerLength, const uint8_t* data, uint32_t dataLength, uint8_t* replyType,
                       uint32_t* replyDataLength, uint8_t* replyData, uint32_t replyDataCapacity);

// Turns a transaction result into an FP_Status: 0 only for status 0 with the expected
// reply type; 0xFF -> 15, 0xFE -> 3, 0xF9 -> 4; everything else -> 14.
int VX7395_MapResult(int result, uint8_t replyType, uint8_t expectedReplyType);
