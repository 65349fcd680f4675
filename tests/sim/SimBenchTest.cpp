/*
 * Plays the host's part against simulated cables and boards: tests put cables on the shared Bench,
 * open them through the Ft() driver interface and exchange loader frames, then look at the board
 * directly to see what the chip really did. The order is the same nearly everywhere: add a cable,
 * open a Port, reset the chip into its loader, unlock it where a command needs that, then send
 * requests. The Bench is process-wide, so indices, handles and fault counters belong to the cables
 * added in the running test. Later sections cover the text form of board descriptions, injected
 * faults, and eight ports programmed from parallel threads.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "SimTestHost.h"
#include "sim/Vx7395Board.h"

using namespace simtest;
using vxsim::Bench;

namespace {

class SimBenchTest : public BenchTest {};

TEST_F(SimBenchTest, CablesLookLikeRealOnes) {
  // Indices are handed out in order from 0, and a cable without a board takes its place like the
  // others. The rest of the test counts on index 4 being the empty one.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Add(i == 4 ? "none" : "vx7395"), i);
  unsigned count = 0;
  ASSERT_EQ(Ft().CreateDeviceInfoList(&count), FT_OK);
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(Bench::Instance().CableCount(), 10);
  unsigned version = 0;
  EXPECT_EQ(Ft().GetLibraryVersion(&version), FT_OK);
  EXPECT_STREQ(Ft().BackendName(), "sim");
  EXPECT_NE(Ft().DescribeCable(4).find("no board"), std::string::npos);
  EXPECT_NE(Ft().DescribeCable(0).find("VX7395"), std::string::npos);
  EXPECT_EQ(Ft().DescribeCable(10), "");

  // A set drops duplicates, so two boards with the same description would leave fewer than nine
  // entries for the nine boards.
  std::set<std::string> macs;
  for (int i = 0; i < 10; ++i) {
    Port port(i);
    long com = 0;
    ASSERT_EQ(Ft().GetComPortNumber(port.handle(), &com), FT_OK);
    EXPECT_EQ(com, 3 + i);
    EXPECT_EQ(Bench::Instance().ComPortNumber(i), 3 + i);
    if (i != 4) macs.insert(Bench::Instance().Board(i)->Describe());
  }
  EXPECT_EQ(macs.size(), 9u);  // every default board has its own MAC address
  FtHandle h = nullptr;
  // Index 10 is one past the last cable, 0 to 9.
  EXPECT_NE(Ft().Open(10, &h), FT_OK);
}

TEST_F(SimBenchTest, ACableOpensOnceAtATime) {
  const int index = Add("vx7395");
  FtHandle a = nullptr, b = nullptr;
  ASSERT_EQ(Ft().Open(index, &a), FT_OK);
  EXPECT_NE(Ft().Open(index, &b), FT_OK);
  EXPECT_EQ(Ft().Close(a), FT_OK);
  EXPECT_NE(Ft().SetBaudRate(a, 115200), FT_OK);  // a closed handle is no longer valid
  ASSERT_EQ(Ft().Open(index, &b), FT_OK);
  EXPECT_EQ(Ft().Close(b), FT_OK);
}

// The chip enters its loader only when program mode is low as reset is released.
struct LineCase {
  const char* what;
  // Bit-bang bytes written one after another. The high nibble makes pins outputs and the low
  // nibble gives their levels: 0xC0 drives bits 2 and 3 low. Bit 2 is the reset line and bit 3 the
  // program line, both active low.
  std::vector<uint8_t> values;
  vxsim::ChipState state;
};

class LineRule : public SimBenchTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineRule, DecidesWhetherTheLoaderAnswers) {
  const LineCase& c = GetParam();
  const int index = Add("vx7395");
  Port port(index);
  for (uint8_t v : c.values) ASSERT_EQ(Ft().SetBitMode(port.handle(), v, FT_BITMODE_CBUS_BITBANG), FT_OK);
  EXPECT_EQ(Bench::Instance().Board(index)->State(), c.state) << c.what;
  // A loader gets 300 ms to answer. Where silence is expected, 30 ms is enough and keeps the test
  // short.
  const Reply r = port.Transact(0x4E, {0x00}, c.state == vxsim::ChipState::Loader ? 300 : 30);
  EXPECT_EQ(r.valid, c.state == vxsim::ChipState::Loader) << c.what;
}

// In 0xC0, 0xC4, 0xCC the reset line rises while the program line is still low, so the loader
// starts. In 0xC0, 0xC8, 0xCC the program line rises first and the application starts. 0xC4 alone
// never pulls reset low, so nothing restarts. With 0x00 the pins become inputs and both float
// high, which releases reset without program mode.
INSTANTIATE_TEST_SUITE_P(
    Cbus, LineRule,
    ::testing::Values(LineCase{"program sequence", {0xC0, 0xC4, 0xCC}, vxsim::ChipState::Loader},
                      LineCase{"program line released first", {0xC0, 0xC8, 0xCC}, vxsim::ChipState::Application},
                      LineCase{"normal restart", {0xC8, 0xCC}, vxsim::ChipState::Application},
                      LineCase{"program line low without a reset", {0xC4}, vxsim::ChipState::Application},
                      LineCase{"held in reset", {0xC0}, vxsim::ChipState::InReset},
                      LineCase{"pins as inputs release reset", {0xC0, 0x00}, vxsim::ChipState::Application},
                      LineCase{
                          "program then normal restart", {0xC0, 0xCC, 0xC8, 0xCC}, vxsim::ChipState::Application}));

// Leaving bit-bang mode while reset is held lets both lines rise together, so the chip leaves
// reset into its application and not into the loader.
TEST_F(SimBenchTest, BitModeResetMakesThePinsFloatHigh) {
  const int index = Add("vx7395");
  Port port(index);
  ASSERT_EQ(Ft().SetBitMode(port.handle(), 0xC0, FT_BITMODE_CBUS_BITBANG), FT_OK);
  ASSERT_EQ(Ft().SetBitMode(port.handle(), 0x00, FT_BITMODE_RESET), FT_OK);
  EXPECT_EQ(Bench::Instance().Board(index)->State(), vxsim::ChipState::Application);
}

TEST_F(SimBenchTest, ARestartRelocksTheChipAndRestoresItsOpeningSpeed) {
  const int index = Add("vx7395");
  Port port(index);
  port.EnterLoader();
  port.Unlock();
  // The four bytes after 0x01 are the speed, low byte first: 0x000F4240 is 1 000 000 baud. The
  // host stays at its old speed, so it can talk to the chip again only after the restart has put
  // the speed back.
  ASSERT_EQ(port.Transact(0x27, {0x01, 0x40, 0x42, 0x0F, 0x00}).status, 0);
  port.EnterLoader();
  EXPECT_EQ(Bench::Instance().Board(index)->ChipBaud(), 115200u);
  EXPECT_EQ(port.Transact(0x40, {0x00, 0x0F}).status, vxsim::kVxLocked);
}

TEST_F(SimBenchTest, HostAtAnotherSpeedGetsNoValidFrame) {
  const int index = Add("vx7395");
  for (unsigned hostBaud : {38400u, 1000000u}) {
    Port port(index, hostBaud);
    port.EnterLoader();
    ASSERT_EQ(port.Send(IspFrame(0x4E, {0x00})), FT_OK);
    const std::vector<uint8_t> raw = port.ReceiveRaw(50);
    EXPECT_FALSE(ParseReply(raw).valid) << hostBaud;
    // The chip heard only junk and stays locked.
    port.SetBaud(115200);
    // A mode byte and 16 key bytes. Mode 1 needs an accepted mode 0 before it, so the locked
    // status at the right speed shows that the request sent at the wrong speed was not acted on.
    std::vector<uint8_t> key(17, 0);
    key[0] = 0x01;
    EXPECT_EQ(port.Transact(0x4E, key).status, vxsim::kVxLocked) << hostBaud;
  }
}

TEST_F(SimBenchTest, ReadHonoursItsTimeoutAndPurgeDropsPendingInput) {
  const int index = Add("vx7395");
  Port port(index);
  port.EnterLoader();
  ASSERT_EQ(port.Send(IspFrame(0x4E, {0x00})), FT_OK);
  // Ask for more than the 9-byte reply: the read returns the 9 after its timeout.
  std::vector<uint8_t> buf(20);
  unsigned got = 0;
  ASSERT_EQ(Ft().SetTimeouts(port.handle(), 20, 1000), FT_OK);
  ASSERT_EQ(Ft().Read(port.handle(), buf.data(), 20, &got), FT_OK);
  EXPECT_EQ(got, 9u);

  // The reply must already be waiting when Purge runs, since one arriving later would be picked up
  // by the next read. That read asks for 4 bytes, fewer than the whole reply, so a count of 0
  // means nothing was left.
  ASSERT_EQ(port.Send(IspFrame(0x32, {})), FT_OK);
  ASSERT_EQ(Ft().Purge(port.handle(), FT_PURGE_RX), FT_OK);
  ASSERT_EQ(Ft().Read(port.handle(), buf.data(), 4, &got), FT_OK);
  EXPECT_EQ(got, 0u);
}

TEST_F(SimBenchTest, UnpluggedCableFailsUntilPluggedAndReopened) {
  const int index = Add("vx7395");
  FtHandle h = nullptr;
  ASSERT_EQ(Ft().Open(index, &h), FT_OK);
  Bench::Instance().Unplug(index);
  EXPECT_FALSE(Bench::Instance().Plugged(index));
  uint8_t byte = 0;
  unsigned n = 0;
  EXPECT_NE(Ft().Write(h, &byte, 1, &n), FT_OK);
  EXPECT_NE(Ft().Read(h, &byte, 1, &n), FT_OK);
  EXPECT_NE(Ft().SetBitMode(h, 0xC0, FT_BITMODE_CBUS_BITBANG), FT_OK);
  FtHandle other = nullptr;
  EXPECT_NE(Ft().Open(index, &other), FT_OK);
  EXPECT_NE(Ft().DescribeCable(index).find("unplugged"), std::string::npos);

  Bench::Instance().Plug(index);
  // Plugging the cable back in does not revive a handle opened before the unplugging. It can still
  // be closed, and the cable needs a new Open.
  EXPECT_NE(Ft().Write(h, &byte, 1, &n), FT_OK);  // the old handle stays dead
  EXPECT_EQ(Ft().Close(h), FT_OK);
  Port port(index);
  port.EnterLoader();
  EXPECT_EQ(port.Transact(0x4E, {0x00}).status, 0);
}

TEST_F(SimBenchTest, UnplugWakesABlockedRead) {
  const int index = Add("vx7395");
  Port port(index);
  // With a one-minute timeout, a read that returns soon can only have been woken by the
  // unplugging. The 20 ms pause in the thread gives the read time to start blocking first.
  ASSERT_EQ(Ft().SetTimeouts(port.handle(), 60000, 1000), FT_OK);
  std::thread unplugger([index] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Bench::Instance().Unplug(index);
  });
  uint8_t buf[4];
  unsigned got = 0;
  EXPECT_EQ(Ft().Read(port.handle(), buf, 4, &got), FT_IO_ERROR);
  unplugger.join();
}

// Clearing the bench takes the cables away under an open handle: calls on it must fail cleanly,
// and Close must still succeed.
TEST_F(SimBenchTest, ClearMakesOpenHandlesFail) {
  const int index = Add("vx7395");
  FtHandle h = nullptr;
  ASSERT_EQ(Ft().Open(index, &h), FT_OK);
  Bench::Instance().Clear();
  EXPECT_EQ(Bench::Instance().CableCount(), 0);
  EXPECT_NE(Ft().SetBaudRate(h, 115200), FT_OK);
  EXPECT_EQ(Ft().Close(h), FT_OK);
}

TEST_F(SimBenchTest, WireTimeKeepsRepliesWhole) {
  Bench::Instance().SetWireTime(true, 1);
  const int index = Add("vx7395");
  Port port(index);
  port.EnterLoader();
  port.Unlock();
  ASSERT_EQ(port.Transact(0x40, {0x03, 0x01}).status, 0);
  // The reply is 512 data bytes in a 521-byte frame. At 115200 baud and ten bits a byte that is
  // about 45 ms, so the reply arrives over time and must still be put together whole.
  const Reply r = port.Transact(0x46, Range(0x9FC00, 512), 1000);
  ASSERT_TRUE(r.valid);
  EXPECT_EQ(r.data.size(), 512u);
  uint8_t latency = 0;
  EXPECT_EQ(Ft().GetLatencyTimer(port.handle(), &latency), FT_OK);
}

// ---- board descriptions ----

TEST_F(SimBenchTest, DescriptionsAreParsedOrRefusedWithAReason) {
  struct Case {
    const char* text;
    bool ok;
  };
  // The pairs mark the limits: flash goes up to 0x90000 (589824) and not to 0 or 0x90001, meminfo
  // up to 21, devinfo up to 1015, access below 256. A disturb address must lie inside the flash,
  // so 0x40000 is refused when the flash has 0x40000 bytes. Case and surrounding blanks do not
  // matter, and fault may be repeated while mac may not.
  const Case cases[] = {
      {"none", true},
      {"vx7395", true},
      {" VX7395 : mac=0011223344556677 , access=0x0F ", true},
      {"vx7395:key=00112233445566778899AABBCCDDEEFF,flash=589824", true},
      {"vx7395:fault=no-answer,fault=damage-every-3", true},
      {"vx7395:fault=silent-after-0", true},
      {"vx7395:fault=app-running,fault=bad-length,fault=truncate-after-0", true},
      {"vx7342:fault=bad-length-after-12", true},
      {"vx7395:fault=damage-frame-3,fault=damage-as-cut", true},
      {"vx7342:fault=damage-type-0x09,fault=damage-times-2,fault=damage-as-lost", true},
      {"vx7395:fault=damage-type-72,fault=damage-as-missing", true},
      {"vx7395:fault=damage-type-0x100", false},
      {"vx7395:fault=damage-frame-0", false},
      {"vx7395:fault=damage-as-noise", false},
      {"vx7395:meminfo=0,devinfo=1015", true},
      {"vx7395:meminfo=21,devinfo=nostatus", true},
      {"vx7395:disturb=0x1100", true},
      {"vx7395:flash=0x40000,disturb=0x40000", false},
      {"vx7395:disturb=0x90000", false},
      {"vx7395:disturb=x", false},
      {"", false},
      {"none:mac=0011223344556677", false},
      {"vx7395:mac=00112233", false},
      {"vx7395:mac=00112233445566zz", false},
      {"vx7395:key=0011", false},
      {"vx7395:flash=0x90001", false},
      {"vx7395:flash=0", false},
      {"vx7395:access=256", false},
      {"vx7395:colour=red", false},
      {"vx7395:mac", false},
      {"vx7395:mac=0011223344556677,mac=0011223344556677", false},
      {"vx7395:fault=explode", false},
      {"vx7395:fault=damage-every-0", false},
      {"vx7395:fault=silent-after-", false},
      {"vx7395:fault=silent-after-x", false},
      {"vx7395:fault=truncate-after-", false},
      {"vx7395:fault=bad-length-after-x", false},
      {"vx7395:fault=app-running-now", false},
      {"vx7395:meminfo=22", false},
      {"vx7395:meminfo=-1", false},
      {"vx7395:devinfo=1016", false},
      {"vx7395:devinfo=none", false},
      {"vx7342:meminfo=5", false},  // a VX7395 option only
      {"vx9999", false},
  };
  for (const Case& c : cases) {
    // Declared inside the loop, so a message left by an earlier case cannot pass for this one's
    // reason.
    std::string error;
    const int index = Bench::Instance().AddCableFromDescription(c.text, &error);
    EXPECT_EQ(index >= 0, c.ok) << "'" << c.text << "': " << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << c.text;
    }
  }
  for (const char* option : {"fault=silent-after-N", "fault=app-running", "fault=bad-length[-after-N]",
                             "fault=truncate-after-N", "meminfo=<n>", "devinfo=<n>|nostatus", "disturb=<address>"})
    EXPECT_NE(vxsim::BoardDescriptionHelp().find(option), std::string::npos) << option;
}

TEST_F(SimBenchTest, DescriptionOptionsReachTheBoard) {
  const int index = Add("vx7395:mac=0011223344556677,fault=slow-erase,fault=refuse-baud,fault=unplug-after-7");
  EXPECT_NE(Ft().DescribeCable(index).find("00:11:22:33:44:55:66:77"), std::string::npos);
  const vxsim::BoardFaults f = Bench::Instance().Board(index)->Faults();
  EXPECT_TRUE(f.lateSlowReplies);
  EXPECT_TRUE(f.refuseBaud);
  EXPECT_EQ(f.unplugAfter, 7);
  EXPECT_FALSE(f.noAnswer);
  // -1 stands for a fault that is not set, because 0 is a valid count: silent-after-0 is an
  // accepted option.
  EXPECT_EQ(f.silentAfter, -1);
}

// ---- faults ----

class FaultTest : public SimBenchTest {
 protected:
  // A board with the fault, reset into its loader.
  Port& Start(const std::string& fault) {
    // The text goes straight after "fault=", so a caller can add more options to it, as in
    // "damage-frame-1,fault=damage-as-cut".
    index_ = Add("vx7395:fault=" + fault);
    port_ = std::make_unique<Port>(index_);
    port_->EnterLoader();
    return *port_;
  }
  void TearDown() override {
    // The port goes first, so its handle is given up before the base class tears down.
    port_.reset();
    SimBenchTest::TearDown();
  }
  int index_ = -1;
  std::unique_ptr<Port> port_;
};

TEST_F(FaultTest, NoAnswerHearsButNeverReplies) {
  Port& port = Start("no-answer");
  EXPECT_TRUE(port.Transact(0x4E, {0x00}, 30).raw.empty());
  // The count tells a chip that heard the frame and kept quiet from one that never received it.
  EXPECT_EQ(Bench::Instance().Board(index_)->FramesSeen(), 1);
}

TEST_F(FaultTest, SilentAfterNAnswersNFrames) {
  Port& port = Start("silent-after-2");
  EXPECT_TRUE(port.Transact(0x4E, {0x00}).valid);
  EXPECT_TRUE(port.Transact(0x32, {}).valid);
  EXPECT_TRUE(port.Transact(0x32, {}, 30).raw.empty());
  EXPECT_TRUE(port.Transact(0x32, {}, 30).raw.empty());
}

TEST_F(FaultTest, DamageEveryNSpoilsTheCrcOfEveryNthReply) {
  Port& port = Start("damage-every-2");
  for (int i = 1; i <= 4; ++i) {
    const Reply r = port.Transact(0x32, {});
    ASSERT_EQ(r.raw.size(), 15u) << i;  // whole, only the CRC differs
    // Replies count from 1, so with N = 2 the second and fourth are spoilt. The 15 bytes are 9 of
    // framing and status around 6 of device information.
    EXPECT_EQ(r.valid, i % 2 != 0) << i;
  }
}

// Line noise on a chosen reply, each way a line spoils one: a flipped bit (whole, bad CRC),
// cut short, lost after the chip acted (an unlock that took effect), or the request lost
// (the chip did nothing: the second unlock is refused).
TEST_F(FaultTest, ChosenRepliesAreSpoiltAsANoisyLineSpoilsThem) {
  struct Case {
    const char* faults;
    size_t bytes;   // of the spoilt reply
    bool unlocked;  // the spoilt unlock took effect
  };
  // 0x4E and 78 are the same request type in hexadecimal and decimal. Missing and lost look alike
  // to the host, 0 bytes each; they differ in whether the chip carried out the request, which the
  // second unlock brings to light.
  const Case cases[] = {{"damage-type-0x4E,fault=damage-as-crc", 9, true},
                        {"damage-frame-1,fault=damage-as-cut", 6, true},
                        {"damage-type-78,fault=damage-as-missing", 0, true},
                        {"damage-frame-1,fault=damage-as-lost", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    // Each case puts a new board on a new cable, so its frames count from 1 again. The previous
    // port is closed before the next one is opened.
    port_.reset();
    Port& port = Start(c.faults);
    const Reply spoilt = port.Transact(0x4E, {0x00}, 100);
    EXPECT_EQ(spoilt.raw.size(), c.bytes);
    EXPECT_FALSE(spoilt.valid);
    // The next reply is whole: mode 1 of the unlock needs mode 0 to have taken effect.
    std::vector<uint8_t> key(17, 0x00);
    key[0] = 0x01;
    // This request has type 0x4E too, yet its reply must be whole: without a damage-times option
    // the damage strikes once.
    const Reply next = port.Transact(0x4E, key);
    ASSERT_TRUE(next.valid);
    EXPECT_EQ(next.status == 0, c.unlocked);
  }
}

TEST_F(FaultTest, SlowEraseAnswersAfterTheHostsTimeout) {
  Port& port = Start("slow-erase");
  port.Unlock();
  ASSERT_EQ(port.Transact(0x40, {0x00, 0x0F}).status, 0);
  ASSERT_EQ(port.Send(IspFrame(0x42, Range(0, 0x1000))), FT_OK);
  // Nothing within the 1 000 ms that the host allows; the reply comes later.
  EXPECT_TRUE(port.ReceiveRaw(1000).empty());
  const Reply late = ParseReply(port.ReceiveRaw(3000));
  ASSERT_TRUE(late.valid);
  // A reply carries its request's type plus one, so 0x43 shows that this is the late answer to the
  // erase 0x42.
  EXPECT_EQ(late.type, 0x43);
  // Other commands are not delayed.
  EXPECT_EQ(port.Transact(0x44, Range(0, 0x1000), 300).status, 0);
}

TEST_F(FaultTest, RefuseBaudKeepsTheOpeningSpeed) {
  Port& port = Start("refuse-baud");
  port.Unlock();
  const Reply r = port.Transact(0x27, {0x01, 0x40, 0x42, 0x0F, 0x00});
  ASSERT_TRUE(r.valid);
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(Bench::Instance().Board(index_)->ChipBaud(), 115200u);
  // Neither side has changed speed, so the link still works after the refusal. A host that
  // switched without checking the status would lose the chip here.
  EXPECT_EQ(port.Transact(0x32, {}).status, 0);
}

TEST_F(FaultTest, UnplugAfterNPullsTheCableAtTheNextFrame) {
  Port& port = Start("unplug-after-2");
  EXPECT_TRUE(port.Transact(0x4E, {0x00}).valid);
  EXPECT_TRUE(port.Transact(0x32, {}).valid);
  // Two frames are answered and the third pulls the cable during the write, so Send itself reports
  // the error instead of a later read timing out.
  EXPECT_NE(port.Send(IspFrame(0x32, {})), FT_OK);
  EXPECT_FALSE(Bench::Instance().Plugged(index_));
  FtHandle h = nullptr;
  EXPECT_NE(Ft().Open(index_, &h), FT_OK);
}

// ---- eight ports at once ----

class EightPorts : public SimBenchTest, public ::testing::WithParamInterface<bool> {};

TEST_P(EightPorts, ProgramConcurrently) {
  Bench::Instance().SetWireTime(GetParam(), 1);
  constexpr int kPorts = 8;
  // The bench starts empty, so these boards take indices 0 to 7 and each thread can use its own
  // number as cable index.
  for (int i = 0; i < kPorts; ++i) Add("vx7395");
  Add("none");
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized while they run. Each thread touches its own
  // element, so the counts need no lock.
  std::vector<int> failures(kPorts, 0);
  for (int i = 0; i < kPorts; ++i) {
    threads.emplace_back([i, &failures] {
      Port port(i);
      port.EnterLoader();
      port.Unlock();
      auto check = [&](const Reply& r) {
        if (!r.valid || r.status != 0) ++failures[i];
        return r;
      };
      check(port.Transact(0x27, {0x01, 0x40, 0x42, 0x0F, 0x00}));
      // The host changes speed after the chip's answer has come in at the old one. Switching
      // earlier would garble that exchange.
      port.SetBaud(1000000);
      check(port.Transact(0x40, {0x00, 0x0F}));
      check(port.Transact(0x42, Range(0, 0x4000)));
      for (uint32_t offset = 0; offset < 0x4000; offset += 512) {
        std::vector<uint8_t> p = Range(offset, 512);
        // Each byte is port + block + position, modulo 256. The port number in the sum makes data
        // that strayed to another board show up as a mismatch.
        for (int k = 0; k < 512; ++k) p.push_back(static_cast<uint8_t>(i + offset / 512 + k));
        check(port.Transact(0x48, p));
      }
      const Reply back = check(port.Transact(0x46, Range(0x200, 512)));
      // Offset 0x200 is the start of block 1, so byte 3 must be i + 1 + 3.
      if (back.data.size() != 512 || back.data[3] != static_cast<uint8_t>(i + 1 + 3)) ++failures[i];
      check(port.Transact(0x4A, {0x00}));
      Bench::Instance().Board(i)->FramesSeen();  // inspection while others run
    });
  }
  // All threads must have finished before the counts and the flash are read below.
  for (auto& t : threads) t.join();
  for (int i = 0; i < kPorts; ++i) {
    EXPECT_EQ(failures[i], 0) << "port " << i;
    // 0x3FFF is the last byte written: block 31 of the 32, position 511. For port 0 that gives
    // 542, stored as 30.
    EXPECT_EQ(Bench::Instance().Board(i)->Flash()[0x3FFF], static_cast<uint8_t>(i + 31 + 511));
    EXPECT_EQ(Bench::Instance().Board(i)->ChipBaud(), 1000000u);
  }
}

// Runs the same work with and without simulated line time, as the two give the threads different
// timing.
INSTANTIATE_TEST_SUITE_P(WireTime, EightPorts, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Timed" : "Untimed"; });

}  // namespace
