#pragma once
#include <cstdint>

#include "device/DeviceContext.h"

// The message layer of the older chips' serial bootloader (and of the extension programs
// that run in their RAM): one frame out, one frame back.
//
// Frame: length L (the bytes that follow), type, payload, checksum (XOR of the length,
// type and payload bytes). A request payload is a command header and its data, together
// at most 253 bytes; a reply payload is the target's status byte and the reply data.

constexpr uint32_t BL_MAX_PAYLOAD = 253;     // header + data of one request
constexpr uint32_t BL_MAX_REPLY_DATA = 252;  // reply data after the status byte
constexpr unsigned BL_MAX_BODY_READS = 10;   // reads of a reply body that may come back empty

// Results that the host produces itself in place of a reply's status byte.
constexpr int BL_SEND_FAILED = 0xF0;   // request too long, or the link write failed
constexpr int BL_NO_REPLY = 0xF6;      // nothing, too short, a read error, or fewer bytes than announced
constexpr int BL_BAD_CHECKSUM = 0xFC;  // a whole reply whose XOR is not zero

// Reply status bytes with a status of their own.
constexpr int BL_STATUS_NOT_SUPPORTED = 0xFF;
constexpr int BL_STATUS_WRITE_FAULT = 0xFE;
constexpr int BL_STATUS_READ_FAULT = 0xF9;

// Writes one request frame with a single link write. Returns 0, 6 (FP_BAD_ARGUMENT) when
// header and data exceed 253 bytes (nothing written), or the link write's failure.
int eBL_SendFrame(DeviceContext* context, uint8_t type, const uint8_t* header, uint32_t headerLength,
                  const uint8_t* data, uint32_t dataLength);

// Reads one reply frame. Returns the reply's status byte, BL_NO_REPLY or BL_BAD_CHECKSUM.
// On a whole reply the type goes to *replyType, the data length (L - 3) to
// *replyDataLength, and at most replyDataCapacity data bytes to replyData; the last two
// are optional.
int eBL_ReceiveFrame(DeviceContext* context, unsigned timeoutMs, uint8_t* replyType, uint32_t* replyDataLength,
                     uint8_t* replyData, uint32_t replyDataCapacity);

// One request and its reply; the only entry point of the commands. Returns the reply's
// status byte or one of the host results above (BL_SEND_FAILED, sending nothing, once the
// job was stopped: FP_JobStopRequested). replyData receives at most
// replyDataCapacity bytes.
int eBL_Transaction(DeviceContext* context, unsigned timeoutMs, uint8_t requestType, const uint8_t* header,
                    uint32_t headerLength, const uint8_t* data, uint32_t dataLength, uint8_t* replyType,
                    uint32_t* replyDataLength, uint8_t* replyData, uint32_t replyDataCapacity);

// The status code (FP_Status) of a transaction result, given the reply type received and
// the one the command expects.
int eBL_MapResult(int result, uint8_t replyType, uint8_t expectedReplyType);
