// Boards that misbehave as real ones do on a production line, seen byte by byte from the
// host's side of the cable: an application running instead of the loader, replies with
// an impossible length or cut short, short memory and device information.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "SimTestHost.h"
#include "older/OlderTestHost.h"
#include "sim/Vx7395Board.h"

using namespace simtest;
using vxsim::Bench;

namespace {

// An older chip's request, as the older chips' tests build it.
std::vector<uint8_t> BootFrame(uint8_t type) { return oldertest::Frame(type, {}); }

// Up to `count` bytes, whatever arrives within the timeout.
std::vector<uint8_t> ReadFor(Port& port, size_t count, unsigned timeoutMs) {
  std::vector<uint8_t> buf(count);
  unsigned got = 0;
  Ft().SetTimeouts(port.handle(), timeoutMs, 10000);
  EXPECT_EQ(Ft().Read(port.handle(), buf.data(), static_cast<unsigned>(count), &got), FT_OK);
  buf.resize(got);
  return buf;
}

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A model and a request its loader answers, at the speed the loader opens with.
struct Model {
  const char* name;
  unsigned loaderBaud;
  std::vector<uint8_t> request;  // device information / chip ID
  size_t replyHeader;            // bytes before the reply's first payload byte
};

const Model kModels[] = {
    {"vx7395", 115200, IspFrame(0x32, {}), 4},
    {"vx7342", 38400, BootFrame(0x32), 1},
    {"vx7355", 38400, BootFrame(0x32), 1},
};

class Misbehaviour : public BenchTest, public ::testing::WithParamInterface<Model> {
 protected:
  Port& Start(const std::string& options, unsigned baud) {
    index_ = Add(std::string(GetParam().name) + ":" + options);
    port_ = std::make_unique<Port>(index_, baud);
    port_->EnterLoader();
    return *port_;
  }
  void TearDown() override {
    port_.reset();
    BenchTest::TearDown();
  }
  vxsim::SimBoard* Board() { return Bench::Instance().Board(index_); }

  int index_ = -1;
  std::unique_ptr<Port> port_;
};

TEST_P(Misbehaviour, AppRunningPrintsItsBootTextAndNeverAnswers) {
  Port& port = Start("fault=app-running", vxsim::kApplicationBaud);
  EXPECT_EQ(Board()->State(), vxsim::ChipState::Application);
  const std::string boot = Text(ReadFor(port, 400, 150));
  EXPECT_EQ(boot.rfind("\r\nBoot v1.2", 0), 0u) << boot;
  EXPECT_NE(boot.find("app start\r\n"), std::string::npos) << boot;
  // Requests at the application's speed and at the loader's go unheard.
  for (unsigned baud : {vxsim::kApplicationBaud, GetParam().loaderBaud}) {
    port.SetBaud(baud);
    ASSERT_EQ(port.Send(GetParam().request), FT_OK);
    EXPECT_TRUE(ReadFor(port, 64, 50).empty()) << baud;
  }
  EXPECT_EQ(Board()->FramesSeen(), 0);
  // Every reset, with or without program mode, boots the application again.
  port.SetBaud(vxsim::kApplicationBaud);
  port.EnterLoader();
  EXPECT_EQ(Text(ReadFor(port, 400, 150)), boot);
}

TEST_P(Misbehaviour, TruncateAfterNCutsOneReplyShort) {
  Port& port = Start("fault=truncate-after-1", GetParam().loaderBaud);
  const size_t header = GetParam().replyHeader;
  ASSERT_EQ(port.Send(GetParam().request), FT_OK);
  const std::vector<uint8_t> whole = ReadFor(port, 64, 100);
  ASSERT_GT(whole.size(), header + 1);
  // The second reply: its header and half its body, then silence.
  ASSERT_EQ(port.Send(GetParam().request), FT_OK);
  const std::vector<uint8_t> cut = ReadFor(port, 64, 100);
  EXPECT_EQ(cut.size(), header + (whole.size() - header) / 2);
  EXPECT_EQ(cut, std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(cut.size())));
  EXPECT_TRUE(ReadFor(port, 1, 50).empty());
  // Later replies are whole again.
  ASSERT_EQ(port.Send(GetParam().request), FT_OK);
  EXPECT_EQ(ReadFor(port, 64, 100), whole);
}

INSTANTIATE_TEST_SUITE_P(Models, Misbehaviour, ::testing::ValuesIn(kModels),
                         [](const ::testing::TestParamInfo<Model>& p) { return std::string(p.param.name); });

class MisbehaviourTest : public BenchTest {
 protected:
  void TearDown() override {
    port_.reset();
    BenchTest::TearDown();
  }
  Port& Start(const std::string& description, unsigned baud) {
    index_ = Add(description);
    port_ = std::make_unique<Port>(index_, baud);
    port_->EnterLoader();
    return *port_;
  }
  int index_ = -1;
  std::unique_ptr<Port> port_;
};

TEST_F(MisbehaviourTest, AppRunningAtAnotherSpeedIsGarbageThenAHeartbeat) {
  Port& port = Start("vx7395:fault=app-running", 38400);
  const std::vector<uint8_t> junk = ReadFor(port, 400, 150);
  EXPECT_FALSE(junk.empty());
  EXPECT_EQ(std::count(junk.begin(), junk.end(), 0), static_cast<long>(junk.size()));
  // At the application's speed the next line a second later is readable.
  port.SetBaud(vxsim::kApplicationBaud);
  EXPECT_EQ(Text(ReadFor(port, 9, 1500)), "alive 1\r\n");
}

TEST_F(MisbehaviourTest, Vx7395BadLengthAnnouncesFFFFThenStreamsUntilReset) {
  Port& port = Start("vx7395:fault=bad-length-after-1", 115200);
  EXPECT_TRUE(port.Transact(0x4E, {0x00}).valid);
  ASSERT_EQ(port.Send(IspFrame(0x32, {})), FT_OK);
  EXPECT_EQ(ReadFor(port, 4, 100), (std::vector<uint8_t>{0x00, 0xFF, 0xFF, 0x33}));
  // Far more than any reply frame holds keeps coming, at the line's pace.
  EXPECT_EQ(ReadFor(port, 3000, 2000).size(), 3000u);
  // Meanwhile the chip hears nothing.
  ASSERT_EQ(port.Send(IspFrame(0x4E, {0x00})), FT_OK);
  EXPECT_EQ(ReadFor(port, 1000, 1000).size(), 1000u);
  EXPECT_EQ(Bench::Instance().Board(index_)->FramesSeen(), 2);
  // A reset ends it; the loader answers again.
  port.EnterLoader();
  ASSERT_EQ(Ft().Purge(port.handle(), FT_PURGE_RX | FT_PURGE_TX), FT_OK);
  EXPECT_TRUE(ReadFor(port, 1, 30).empty());
  EXPECT_TRUE(port.Transact(0x4E, {0x00}).valid);
}

TEST_F(MisbehaviourTest, OlderChipBadLengthSendsALengthByteBelowThree) {
  Port& port = Start("vx7342:fault=bad-length", 38400);
  ASSERT_EQ(port.Send(BootFrame(0x32)), FT_OK);
  const std::vector<uint8_t> spoilt = ReadFor(port, 64, 100);
  ASSERT_GE(spoilt.size(), 4u);
  EXPECT_EQ(spoilt[0], 0x02);
  EXPECT_EQ(spoilt[1], 0x33);  // the rest of the frame follows as it was
  // Only that reply: the next one is whole, and its length byte counts the rest.
  ASSERT_EQ(port.Send(BootFrame(0x32)), FT_OK);
  const std::vector<uint8_t> whole = ReadFor(port, 64, 100);
  ASSERT_FALSE(whole.empty());
  EXPECT_EQ(whole.size(), size_t{whole[0]} + 1);
  EXPECT_EQ(std::vector<uint8_t>(spoilt.begin() + 1, spoilt.end()),
            std::vector<uint8_t>(whole.begin() + 1, whole.end()));
}

// The flash's memory information cut to n bytes: the prefix of the whole description.
TEST_F(MisbehaviourTest, MemInfoCarriesTheGivenNumberOfBytes) {
  Port& normal = Start("vx7395:flash=0x40000,access=0x0E", 115200);
  normal.Unlock();
  const Reply whole = normal.Transact(0x4C, {0x00});
  ASSERT_TRUE(whole.valid);
  ASSERT_EQ(whole.data.size(), vxsim::Vx7395Board::kFlashInfoLength);
  EXPECT_EQ(whole.data[5] | whole.data[6] << 8 | whole.data[7] << 16 | whole.data[8] << 24, 0x40000);
  EXPECT_EQ(whole.data[14], 0x0E);
  const Reply config = normal.Transact(0x4C, {0x03});
  port_.reset();

  for (size_t n : {size_t{0}, size_t{5}, size_t{8}, size_t{9}, size_t{14}, size_t{15}, size_t{21}}) {
    Port& port = Start("vx7395:flash=0x40000,access=0x0E,meminfo=" + std::to_string(n), 115200);
    port.Unlock();
    const Reply r = port.Transact(0x4C, {0x00});
    ASSERT_TRUE(r.valid) << n;
    EXPECT_EQ(r.status, 0) << n;
    EXPECT_EQ(r.data, std::vector<uint8_t>(whole.data.begin(), whole.data.begin() + static_cast<long>(n))) << n;
    EXPECT_EQ(port.Transact(0x4C, {0x03}).raw, config.raw) << n;  // other memories whole
    // The flash still opens with its real access byte.
    EXPECT_EQ(port.Transact(0x40, {0x00, 0x0E}).status, 0) << n;
  }
}

// Device information of every length a reply frame can carry, and the frame without a
// status byte.
TEST_F(MisbehaviourTest, DevInfoCarriesTheGivenNumberOfBytes) {
  const std::vector<uint8_t> usual = {0x00, 0x00, 0x73, 0x95, 0x00, 0x01};
  for (size_t n : {size_t{0}, size_t{1}, size_t{6}, size_t{7}, size_t{247}, size_t{256}, size_t{257}, size_t{1015}}) {
    Port& port = Start("vx7395:devinfo=" + std::to_string(n), 115200);
    const Reply r = port.Transact(0x32, {});
    ASSERT_TRUE(r.valid) << n;
    EXPECT_EQ(r.raw.size(), n + 9) << n;
    EXPECT_EQ(r.status, 0) << n;
    ASSERT_EQ(r.data.size(), n);
    const size_t known = std::min(n, usual.size());
    EXPECT_EQ(std::vector<uint8_t>(r.data.begin(), r.data.begin() + static_cast<long>(known)),
              std::vector<uint8_t>(usual.begin(), usual.begin() + static_cast<long>(known)))
        << n;
    EXPECT_EQ(port.Transact(0x4E, {0x00}).status, 0) << n;  // the chip carries on
    port_.reset();
  }

  Port& port = Start("vx7395:devinfo=nostatus", 115200);
  ASSERT_EQ(port.Send(IspFrame(0x32, {})), FT_OK);
  const std::vector<uint8_t> raw = ReadFor(port, 64, 100);
  ASSERT_EQ(raw.size(), 8u);
  EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.begin() + 4), (std::vector<uint8_t>{0x00, 0x00, 0x08, 0x33}));
  const uint32_t sent = uint32_t{raw[4]} << 24 | uint32_t{raw[5]} << 16 | uint32_t{raw[6]} << 8 | raw[7];
  EXPECT_EQ(sent, vx::Crc32(raw.data(), 4));
}

}  // namespace
