#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IspFrames.h"
#include "device/FpStatus.h"
#include "isp/IspFrame.h"
#include "link/Uart.h"

namespace {

class IspFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FtSetDriver(&link);
    ctx.hLink = link.Handle();
  }
  void TearDown() override { FtSetDriver(nullptr); }

  int Receive(uint8_t* type, uint32_t* length = nullptr, uint8_t* data = nullptr, uint32_t capacity = 0) {
    return VX7395_ReceiveFrame(&ctx, 1000, type, length, data, capacity);
  }

  ScriptedLink link;
  DeviceContext ctx;
};

TEST_F(IspFrameTest, ResetRequestIsHeaderAndBigEndianCrc) {
  ASSERT_EQ(VX7395_SendFrame(&ctx, 0x14, nullptr, 0, nullptr, 0), 0);
  ASSERT_EQ(link.writes.size(), 1u);
  EXPECT_EQ(link.writes[0], (std::vector<uint8_t>{0x00, 0x00, 0x08, 0x14, 0xF3, 0x47, 0x81, 0x69}));
}

TEST_F(IspFrameTest, LargestProgramRequestAndTheOneByteTooMany) {
  std::vector<uint8_t> header(10, 0xAB), data(513);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  uint8_t type = 0;
  link.Queue(IspReply(0x49, 0));
  EXPECT_EQ(VX7395_Transaction(&ctx, 1000, 0x48, header.data(), 10, data.data(), 512, &type, nullptr, nullptr, 0), 0);
  ASSERT_EQ(link.writes.size(), 1u);
  const auto& f = link.writes[0];
  ASSERT_EQ(f.size(), 530u);
  EXPECT_EQ(f[1], 0x02);
  EXPECT_EQ(f[2], 0x12);
  EXPECT_EQ(f, IspFrameBytes(0x48, [&] {
              std::vector<uint8_t> p = header;
              p.insert(p.end(), data.begin(), data.begin() + 512);
              return p;
            }()));

  EXPECT_EQ(VX7395_Transaction(&ctx, 1000, 0x48, header.data(), 10, data.data(), 513, &type, nullptr, nullptr, 0),
            ISP_SEND_FAILED);
  EXPECT_EQ(link.writes.size(), 1u);
}

TEST_F(IspFrameTest, SendRefusesPayloadOf1024AndReportsWriteFailure) {
  std::vector<uint8_t> bytes(1024);
  EXPECT_EQ(VX7395_SendFrame(&ctx, 0x48, bytes.data(), 255, bytes.data(), 769), FP_BAD_ARGUMENT);
  EXPECT_EQ(VX7395_SendFrame(&ctx, 0x48, bytes.data(), 255, bytes.data(), 70000), FP_BAD_ARGUMENT);
  EXPECT_TRUE(link.writes.empty());
  ASSERT_EQ(VX7395_SendFrame(&ctx, 0x48, bytes.data(), 255, bytes.data(), 768), 0);
  EXPECT_EQ(link.writes.back().size(), 1031u);

  link.failWrite = true;
  EXPECT_EQ(VX7395_SendFrame(&ctx, 0x14, nullptr, 0, nullptr, 0), 1);
  uint8_t type = 0;
  EXPECT_EQ(VX7395_Transaction(&ctx, 1000, 0x14, nullptr, 0, nullptr, 0, &type, nullptr, nullptr, 0), ISP_SEND_FAILED);
}

TEST_F(IspFrameTest, ReplyWithStatusAndDataIsCutAtCapacity) {
  link.Queue(IspReply(0x47, 0, {1, 2, 3, 4, 5, 6}));
  uint8_t type = 0;
  uint32_t length = 0;
  uint8_t data[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(Receive(&type, &length, data, 4), 0);
  EXPECT_EQ(type, 0x47);
  EXPECT_EQ(length, 6u);
  EXPECT_EQ(std::vector<uint8_t>(data, data + 8), (std::vector<uint8_t>{1, 2, 3, 4, 0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST_F(IspFrameTest, ReplyOfLengthNineHasStatusOnly) {
  link.Queue(IspReply(0x15, 0x2A));
  uint8_t type = 0;
  uint32_t length = 99;
  EXPECT_EQ(Receive(&type, &length), 0x2A);
  EXPECT_EQ(type, 0x15);
  EXPECT_EQ(length, 0u);
}

TEST_F(IspFrameTest, ReplyOfLengthEightReturnsTheCrcsFirstByte) {
  const auto frame = IspFrameBytes(0x15, {});
  link.Queue(frame);
  uint8_t type = 0;
  uint32_t length = 99;
  EXPECT_EQ(Receive(&type, &length), frame[4]);
  EXPECT_EQ(length, 0u);
}

TEST_F(IspFrameTest, LengthFieldsBelowEightAreNoReply) {
  for (uint8_t n = 0; n < 8; ++n) {
    link.rx.clear();
    link.Queue({0, 0, n, 0x15, 0, 0, 0, 0, 0});
    uint8_t type = 0;
    EXPECT_EQ(Receive(&type), ISP_NO_REPLY) << int{n};
  }
}

TEST_F(IspFrameTest, MissingShortAndDamagedRepliesAreNoReplyOrBadCrc) {
  uint8_t type = 0;
  // Header missing: the wait reads in slices that add up to the whole timeout.
  link.Queue({0, 0});
  EXPECT_EQ(Receive(&type), ISP_NO_REPLY);
  EXPECT_EQ(static_cast<unsigned>(link.reads), 1000u / UART_STOP_SLICE_MS);
  EXPECT_EQ(link.WaitedFrom(link.readTimeouts.size() - link.reads), 1000u);

  // Body short: the header read, then ten reads of the body before giving up.
  link.rx.clear();
  link.reads = 0;
  auto frame = IspReply(0x47, 0, {1, 2, 3});
  frame.resize(frame.size() - 2);
  link.Queue(frame);
  EXPECT_EQ(Receive(&type), ISP_NO_REPLY);
  EXPECT_EQ(link.reads, 11);

  // A body that trickles in byte by byte is waited for as long as bytes keep coming.
  link.rx.clear();
  link.reads = 0;
  link.Queue(IspReply(0x47, 0, std::vector<uint8_t>(20, 7)));
  link.readLimits = {4};
  for (int i = 0; i < 25; ++i) link.readLimits.push_back(1);
  EXPECT_EQ(Receive(&type), 0);
  EXPECT_EQ(link.reads, 26);

  // Whole but damaged.
  link.rx.clear();
  link.readLimits.clear();
  frame = IspReply(0x47, 0, {1, 2, 3});
  frame.back() ^= 1;
  link.Queue(frame);
  EXPECT_EQ(Receive(&type), ISP_BAD_CRC);

  // A failing read at the header or in the body.
  link.rx.clear();
  link.Queue(IspReply(0x47, 0, {1, 2, 3}));
  link.readLimits = {-1};
  EXPECT_EQ(Receive(&type), ISP_NO_REPLY);
  link.rx.clear();
  link.Queue(IspReply(0x47, 0, {1, 2, 3}));
  link.readLimits = {4, -1};
  EXPECT_EQ(Receive(&type), ISP_NO_REPLY);
}

// The reply buffer takes frames of up to 1 024 bytes. A longer announced frame cannot come
// from the chip (a board that prints its own boot text makes such lengths): it is refused
// on its header alone, without waiting for the bytes it announced, and what came with it
// is discarded.
TEST_F(IspFrameTest, ImpossibleLengthIsRefusedOnItsHeader) {
  std::vector<uint8_t> data(1015, 0x5A);
  link.Queue(IspReply(0x47, 0, data));  // exactly 1 024 bytes
  uint8_t type = 0;
  uint32_t length = 0;
  std::vector<uint8_t> buffer(2048, 0);
  EXPECT_EQ(Receive(&type, &length, buffer.data(), 2048), 0);
  EXPECT_EQ(length, 1015u);

  const std::vector<std::vector<uint8_t>> headers = {
      {0, 0x04, 0x01, 0x47},   // one byte too long
      {0, 0xFF, 0xFF, 0x47},   // the largest length
      {'\r', '\n', 'B', 'o'},  // an application's boot text
      {'a', 'p', 'p', ' '},
  };
  for (const std::vector<uint8_t>& header : headers) {
    link.rx.clear();
    link.reads = 0;
    link.flushes = 0;
    link.Queue(header);
    type = 0;
    std::fill(buffer.begin(), buffer.end(), 0);
    EXPECT_EQ(Receive(&type, &length, buffer.data(), 2048), ISP_NO_REPLY) << int(header[1]);
    EXPECT_EQ(link.reads, 1) << "no body read for an impossible length";
    EXPECT_GT(link.flushes, 0);
    EXPECT_EQ(type, 0);
  }
}

// A body that trickles in or stops short is given up within one body timeout of its header,
// whatever the transaction's own timeout (10 s for a flash erase): each body read waits at
// most for the time left of that budget.
TEST_F(IspFrameTest, BodyWaitIsBoundedByTheBodyTimeout) {
  link.Queue({0, 0x00, 0x20, 0x47, 1, 2});
  link.readTimeouts.clear();
  uint8_t type = 0;
  EXPECT_EQ(VX7395_ReceiveFrame(&ctx, 10000, &type, nullptr, nullptr, 0), ISP_NO_REPLY);
  ASSERT_GE(link.readTimeouts.size(), 2u);
  EXPECT_EQ(link.readTimeouts[0], UART_STOP_SLICE_MS);  // the header came in the wait's first slice
  for (size_t i = 1; i < link.readTimeouts.size(); ++i) EXPECT_LE(link.readTimeouts[i], UART_BODY_TIMEOUT_MS) << i;
}

// The operator's stop while a request's reply is awaited (the chip is at work on it): a
// wait with nothing yet ends after the slice in which the stop is seen, a reply cut short
// by then ends the job as stopped too, a whole reply is still taken; no frame follows.
TEST_F(IspFrameTest, StopDuringTheReplyWait) {
  const std::vector<uint8_t> whole = IspReply(0x43, 0x00, {1, 2, 3, 4});
  const struct {
    const char* name;
    size_t replyBytes;  // of `whole`, queued as the stop comes
    int result;
    bool stopped;
    int reads;
  } cases[] = {
      {"nothing yet", 0, ISP_NO_REPLY, true, 1},
      {"body cut short", 8, ISP_NO_REPLY, true, 1 + 10},
      {"whole reply", whole.size(), 0, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceContext context;
    context.hLink = link.Handle();
    link.rx.clear();
    link.reads = 0;
    link.writes.clear();
    link.responder = [&](const std::vector<uint8_t>&) {
      link.Queue(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(c.replyBytes)));
      context.bStopRequested = true;
    };
    uint8_t type = 0;
    EXPECT_EQ(VX7395_Transaction(&context, 10000, 0x42, nullptr, 0, nullptr, 0, &type, nullptr, nullptr, 0), c.result);
    EXPECT_EQ(link.reads, c.reads);
    EXPECT_EQ(context.bJobStopped, c.stopped);
    if (c.stopped) {
      EXPECT_NE(std::string(context.szFailureCause).find("while waiting for the chip's reply"), std::string::npos);
    }
    EXPECT_EQ(VX7395_Transaction(&context, 10000, 0x42, nullptr, 0, nullptr, 0, &type, nullptr, nullptr, 0),
              ISP_SEND_FAILED);
    EXPECT_EQ(link.writes.size(), 1u);
  }
}

TEST(IspMapResult, StatusBytesAndHostResults) {
  struct Case {
    int result;
    uint8_t type;
    int status;
  };
  const Case cases[] = {
      {0, 0x47, FP_OK},
      {0, 0x43, FP_LINK_FAILURE},
      {0xFF, 0x47, FP_BOOTLOADER_UNSUPPORTED},
      {0xFE, 0x47, FP_WRITE_FAULT},
      {0xF9, 0x47, FP_READ_FAULT},
      {0xFD, 0x47, FP_LINK_FAILURE},
      {1, 0x47, FP_LINK_FAILURE},
      {ISP_SEND_FAILED, 0, FP_LINK_FAILURE},
      {ISP_NO_REPLY, 0, FP_LINK_FAILURE},
      {ISP_BAD_CRC, 0, FP_LINK_FAILURE},
  };
  for (const Case& c : cases) EXPECT_EQ(VX7395_MapResult(c.result, c.type, 0x47), c.status) << c.result;
}

}  // namespace
