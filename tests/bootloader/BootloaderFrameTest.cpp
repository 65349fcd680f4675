/*
 * Checks the frame layer beneath the bootloader requests: building and sending a frame, receiving
 * a reply, the transaction that joins the two, and the mapping of its result to a status code. A
 * receive or transaction returns either the chip's status byte or a BL_ code for a failure on the
 * link, and eBL_MapResult turns both into FP_ codes. Most cases queue the reply bytes beforehand,
 * while the transaction cases queue them from the responder when the request is written. Read
 * counts and recorded timeouts stand in for elapsed time, so the long waits cost none.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bootloader/BlFrames.h"
#include "bootloader/BootloaderFrame.h"
#include "device/FpStatus.h"
#include "link/Uart.h"

namespace {

class BootloaderFrameTest : public ::testing::Test {
 protected:
  void SetUp() override { ctx.hLink = link.Handle(); }
  ScriptedLink link;
  ScopedDriver scoped{&link};
  DeviceContext ctx;
};

TEST_F(BootloaderFrameTest, RequestWithoutPayloadIsLengthTypeAndChecksum) {
  EXPECT_EQ(0, eBL_SendFrame(&ctx, 0x07, nullptr, 0, nullptr, 0));
  ASSERT_EQ(1u, link.writes.size());
  // The length byte counts the type and the checksum but not itself, hence 2 for an empty payload.
  EXPECT_EQ((std::vector<uint8_t>{0x02, 0x07, 0x05}), link.writes[0]);
}

TEST_F(BootloaderFrameTest, HeaderThenDataInOneWriteWithXorOfAllBytes) {
  const uint8_t header[] = {0x00, 0x01, 0x00, 0x00};
  const uint8_t data[] = {0xAA, 0x55};
  EXPECT_EQ(0, eBL_SendFrame(&ctx, 0x09, header, 4, data, 2));
  ASSERT_EQ(1u, link.writes.size());
  const std::vector<uint8_t>& f = link.writes[0];
  EXPECT_EQ(BlFrame(0x09, {0x00, 0x01, 0x00, 0x00, 0xAA, 0x55}), f);
  uint8_t x = 0;
  for (uint8_t b : f) x ^= b;
  // The checksum is the XOR of the bytes before it, so a whole frame always XORs to zero.
  EXPECT_EQ(0, x);
}

TEST_F(BootloaderFrameTest, PayloadLimitIs253Bytes) {
  std::vector<uint8_t> data(253, 0x11);
  EXPECT_EQ(0, eBL_SendFrame(&ctx, 0x1D, nullptr, 0, data.data(), 253));
  ASSERT_EQ(1u, link.writes.size());
  // 253 payload bytes give the length 255, and the length byte itself makes the frame 256 bytes
  // long.
  EXPECT_EQ(256u, link.writes[0].size());
  EXPECT_EQ(255, link.writes[0][0]);

  data.push_back(0x11);
  // The limit applies to header and data together: 4 + 250 = 254 is one too many, though each part
  // would fit alone.
  EXPECT_EQ(FP_BAD_ARGUMENT, eBL_SendFrame(&ctx, 0x1D, data.data(), 4, data.data(), 250));
  uint8_t type = 0;
  // A transaction reports the same refusal as BL_SEND_FAILED, which maps to FP_LINK_FAILURE. An
  // oversized payload therefore looks like a link fault to callers that map the result.
  EXPECT_EQ(BL_SEND_FAILED,
            eBL_Transaction(&ctx, 1000, 0x1D, data.data(), 4, data.data(), 250, &type, nullptr, nullptr, 0));
  EXPECT_EQ(BL_SEND_FAILED,
            eBL_Transaction(&ctx, 1000, 0x1D, nullptr, 0, data.data(), 254, &type, nullptr, nullptr, 0));
  EXPECT_EQ(1u, link.writes.size());
  EXPECT_EQ(FP_LINK_FAILURE, eBL_MapResult(BL_SEND_FAILED, 0, 0x1E));
}

TEST_F(BootloaderFrameTest, FailedWriteIsSendFailed) {
  link.failWrite = true;
  uint8_t type = 0;
  EXPECT_EQ(BL_SEND_FAILED, eBL_Transaction(&ctx, 1000, 0x07, nullptr, 0, nullptr, 0, &type, nullptr, nullptr, 0));
  // After a failed write no reply can be expected, so the transaction must not start to wait for
  // one.
  EXPECT_EQ(0, link.reads);
}

TEST_F(BootloaderFrameTest, ReplyCarriesTypeStatusAndData) {
  link.Queue(BlReply(0x20, 0x00, {1, 2, 3, 4}));
  uint8_t type = 0;
  uint32_t length = 99;
  uint8_t data[8] = {};
  EXPECT_EQ(0, eBL_ReceiveFrame(&ctx, 1000, &type, &length, data, sizeof data));
  EXPECT_EQ(0x20, type);
  // The reported length covers the data only: the wire length here is 7, less type, status and
  // checksum.
  EXPECT_EQ(4u, length);
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4}), std::vector<uint8_t>(data, data + 4));
  EXPECT_EQ(UART_STOP_SLICE_MS, link.readTimeouts.at(0));  // a reply that is there takes one slice of the wait
}

TEST_F(BootloaderFrameTest, ReplyDataIsCutAtTheCallersCapacity) {
  link.Queue(BlReply(0x0C, 0x00, {1, 2, 3, 4, 5, 6}));
  uint8_t data[6] = {0, 0, 0, 0, 0xEE, 0xEE};
  uint32_t length = 0;
  uint8_t type = 0;
  EXPECT_EQ(0, eBL_ReceiveFrame(&ctx, 1000, &type, &length, data, 4));
  // The length tells how much the chip sent, not how much was copied. A caller must compare it
  // with its own capacity before using the data.
  EXPECT_EQ(6u, length);
  EXPECT_EQ(0xEE, data[4]);
}

TEST_F(BootloaderFrameTest, StatusOnlyReplyAndTooShortLengths) {
  // The shortest valid reply: type, status and checksum make the length 3, and 03 ^ 08 ^ 00 = 0B.
  link.Queue({0x03, 0x08, 0x00, 0x0B});
  uint8_t type = 0;
  uint32_t length = 99;
  EXPECT_EQ(0, eBL_ReceiveFrame(&ctx, 1000, &type, &length, nullptr, 0));
  EXPECT_EQ(0x08, type);
  EXPECT_EQ(0u, length);
  for (uint8_t shortLength : {0, 1, 2}) {
    // A refused frame may leave bytes behind, which would be read as the start of the next one.
    link.rx.clear();
    link.Queue({shortLength, 0x08, 0x00, 0x0B});
    EXPECT_EQ(BL_NO_REPLY, eBL_ReceiveFrame(&ctx, 1000, &type, nullptr, nullptr, 0)) << int(shortLength);
  }
}

// The wait for the length byte reads in slices that add up to the whole timeout.
TEST_F(BootloaderFrameTest, NoLengthByteIsNoReplyAfterTheWholeTimeout) {
  uint8_t type = 0;
  EXPECT_EQ(BL_NO_REPLY, eBL_ReceiveFrame(&ctx, 1000, &type, nullptr, nullptr, 0));
  // The read count only comes out even because the slice divides 1000 without a remainder. A new
  // slice length has to keep that.
  EXPECT_EQ(1000u / UART_STOP_SLICE_MS, static_cast<unsigned>(link.reads));
  EXPECT_EQ(1000u, link.WaitedFrom(0));
  for (unsigned t : link.readTimeouts) EXPECT_LE(t, UART_STOP_SLICE_MS);
}

TEST_F(BootloaderFrameTest, BodyThatStopsShortGivesUpAfterTenEmptyReads) {
  std::vector<uint8_t> reply = BlReply(0x20, 0x00, {1, 2, 3, 4});
  // The length byte promises seven more bytes, of which only three arrive.
  reply.resize(4);  // length byte and three body bytes
  link.Queue(reply);
  uint8_t type = 0;
  EXPECT_EQ(BL_NO_REPLY, eBL_ReceiveFrame(&ctx, 1000, &type, nullptr, nullptr, 0));
  EXPECT_EQ(1 + 10, link.reads);
}

// An erase waits up to 10 s for its reply's length byte, but a body that stops short is
// given up within one body timeout of that byte, not after ten erase timeouts.
TEST_F(BootloaderFrameTest, BodyWaitIsBoundedByTheBodyTimeout) {
  std::vector<uint8_t> reply = BlReply(0x20, 0x00, {1, 2, 3, 4});
  reply.resize(3);
  link.Queue(reply);
  uint8_t type = 0;
  EXPECT_EQ(BL_NO_REPLY, eBL_ReceiveFrame(&ctx, 10000, &type, nullptr, nullptr, 0));
  ASSERT_GE(link.readTimeouts.size(), 2u);
  EXPECT_EQ(UART_STOP_SLICE_MS, link.readTimeouts[0]);  // the length byte came in the wait's first slice
  // Starts at 1 because entry 0 belongs to the length byte. No later read may use the 10000 ms
  // given for the erase.
  for (size_t i = 1; i < link.readTimeouts.size(); ++i) EXPECT_LE(link.readTimeouts[i], UART_BODY_TIMEOUT_MS) << i;
}

TEST_F(BootloaderFrameTest, BodyInOneBytePiecesArrivesWhole) {
  const std::vector<uint8_t> reply = BlReply(0x20, 0x00, std::vector<uint8_t>(20, 0x5A));
  link.Queue(reply);
  // Every read yields a single byte, so the 24-byte reply needs 24 reads, 23 of them for the body.
  // That is more than the ten spent on a body that stalls, so progress must keep the receive
  // going.
  link.readLimits.assign(reply.size(), 1);
  uint8_t type = 0;
  uint32_t length = 0;
  EXPECT_EQ(0, eBL_ReceiveFrame(&ctx, 1000, &type, &length, nullptr, 0));
  EXPECT_EQ(20u, length);
  EXPECT_EQ(static_cast<int>(reply.size()), link.reads);
}

TEST_F(BootloaderFrameTest, ReadErrorsAreNoReply) {
  uint8_t type = 0;
  link.Queue(BlReply(0x08, 0));
  link.readLimits = {-1};
  EXPECT_EQ(BL_NO_REPLY, eBL_ReceiveFrame(&ctx, 1000, &type, nullptr, nullptr, 0));
  // The failed read took nothing from the queue, so the first reply is still there and has to go
  // before the second is queued.
  link.rx.clear();
  link.Queue(BlReply(0x08, 0));
  // The length byte arrives and the error hits the first read of the body.
  link.readLimits = {1, -1};
  EXPECT_EQ(BL_NO_REPLY, eBL_ReceiveFrame(&ctx, 1000, &type, nullptr, nullptr, 0));
}

TEST_F(BootloaderFrameTest, DamagedChecksumIsBadChecksum) {
  std::vector<uint8_t> reply = BlReply(0x20, 0x00, {1, 2, 3, 4});
  // One flipped bit in the checksum is enough; type, status and data are all still correct.
  reply.back() ^= 0x01;
  link.Queue(reply);
  uint8_t type = 0;
  EXPECT_EQ(BL_BAD_CHECKSUM, eBL_ReceiveFrame(&ctx, 1000, &type, nullptr, nullptr, 0));
  EXPECT_EQ(FP_LINK_FAILURE, eBL_MapResult(BL_BAD_CHECKSUM, 0, 0x20));
}

TEST_F(BootloaderFrameTest, TransactionSendsOnceAndReturnsTheReplyStatus) {
  link.responder = [&](const std::vector<uint8_t>&) { link.Queue(BlReply(0x08, 0xFE)); };
  uint8_t type = 0;
  // The chip's status comes back unmapped, and an error status does not cause a second send: the
  // write count stays at 1.
  EXPECT_EQ(0xFE, eBL_Transaction(&ctx, 10000, 0x07, nullptr, 0, nullptr, 0, &type, nullptr, nullptr, 0));
  EXPECT_EQ(0x08, type);
  EXPECT_EQ(1u, link.writes.size());
  // Unanswered, the same transaction waits its whole timeout for the length byte.
  link.responder = nullptr;
  const size_t readsBefore = link.readTimeouts.size();
  EXPECT_EQ(BL_NO_REPLY, eBL_Transaction(&ctx, 10000, 0x07, nullptr, 0, nullptr, 0, &type, nullptr, nullptr, 0));
  EXPECT_EQ(2u, link.writes.size());
  EXPECT_EQ(10000u, link.WaitedFrom(readsBefore));
}

// The operator's stop while a request's reply is awaited (the chip is at work on it): a
// wait with nothing yet ends after the slice in which the stop is seen, a reply cut short
// by then ends the job as stopped too, a whole reply is still taken; no frame follows.
TEST_F(BootloaderFrameTest, StopDuringTheReplyWait) {
  const std::vector<uint8_t> whole = BlReply(0x08, 0x00, {1, 2, 3, 4});
  const struct {
    const char* name;
    size_t replyBytes;  // of `whole`, queued as the stop comes
    int result;
    bool stopped;
    int reads;
  } cases[] = {
      {"nothing yet", 0, BL_NO_REPLY, true, 1},
      {"body cut short", 4, BL_NO_REPLY, true, 1 + 10},
      {"whole reply", whole.size(), 0, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh context, because the stop request and the stopped flag would
    // otherwise carry over from the case before.
    DeviceContext context;
    context.hLink = link.Handle();
    link.rx.clear();
    link.reads = 0;
    link.writes.clear();
    // Runs during the write, so the stop falls after the request has gone out and before the first
    // read. It refers to this round's context and must be replaced before the next round sends.
    link.responder = [&](const std::vector<uint8_t>&) {
      link.Queue(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(c.replyBytes)));
      context.bStopRequested = true;
    };
    uint8_t type = 0;
    EXPECT_EQ(c.result, eBL_Transaction(&context, 10000, 0x07, nullptr, 0, nullptr, 0, &type, nullptr, nullptr, 0));
    EXPECT_EQ(c.reads, link.reads);
    EXPECT_EQ(c.stopped, context.bJobStopped);
    if (c.stopped) {
      EXPECT_NE(std::string(context.szFailureCause).find("while waiting for the chip's reply"), std::string::npos);
    }
    // The stop request is still set, so even after a whole reply the next transaction is refused
    // before it writes.
    EXPECT_EQ(BL_SEND_FAILED,
              eBL_Transaction(&context, 10000, 0x07, nullptr, 0, nullptr, 0, &type, nullptr, nullptr, 0));
    EXPECT_EQ(1u, link.writes.size());
  }
}

TEST(BootloaderMapResult, Table) {
  struct Case {
    // Either a status byte from the chip or a BL_ code. Success needs status 0 and the expected
    // type, so 0 with type 0x21 fails, and unlisted status bytes such as 0x01 and 0xFD count as
    // link failures.
    int result;
    uint8_t type;
    int status;
  } cases[] = {
      {0, 0x20, FP_OK},
      {0, 0x21, FP_LINK_FAILURE},
      {0xFF, 0x20, FP_BOOTLOADER_UNSUPPORTED},
      {0xFE, 0x20, FP_WRITE_FAULT},
      {0xF9, 0x20, FP_READ_FAULT},
      {0x01, 0x20, FP_LINK_FAILURE},
      {0xFD, 0x20, FP_LINK_FAILURE},
      {BL_SEND_FAILED, 0x20, FP_LINK_FAILURE},
      {BL_NO_REPLY, 0x20, FP_LINK_FAILURE},
      {BL_BAD_CHECKSUM, 0x20, FP_LINK_FAILURE},
  };
  for (const Case& c : cases) EXPECT_EQ(c.status, eBL_MapResult(c.result, c.type, 0x20)) << c.result;
}

}  // namespace
