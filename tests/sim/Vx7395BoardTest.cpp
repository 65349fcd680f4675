/*
 * Drives a simulated VX7395 board over the bench's driver with hand-built ISP frames and checks
 * both the replies and the state the board object reports. The fixture puts a new board in its
 * loader for each test, and the option tests add a board with their own description instead.
 * Memory requests follow one order: unlock, open a memory with 0x40, then erase (0x42), blank
 * check (0x44), read (0x46) or program (0x48), and close with 0x4A. A refused request still gets a
 * valid frame, so tests look at its status byte, while a damaged frame gets no reply.
 */
#include <gtest/gtest.h>

#include "SimTestHost.h"
#include "sim/Vx7395Board.h"

using namespace simtest;
using vxsim::Bench;

namespace {

class Vx7395Test : public BenchTest {
 protected:
  // The base SetUp must run first: it selects the driver and empties the bench, which would remove
  // a cable added earlier.
  void SetUp() override {
    BenchTest::SetUp();
    index_ = Add("vx7395:mac=0011223344556677");
    port_ = std::make_unique<Port>(index_);
    port_->EnterLoader();
  }
  // Closes the port while its cable is still on the bench, because the base TearDown clears the
  // bench.
  void TearDown() override {
    port_.reset();
    BenchTest::TearDown();
  }
  // The unchecked downcast holds because index_ comes from a "vx7395" description in SetUp.
  vxsim::Vx7395Board* Board() { return static_cast<vxsim::Vx7395Board*>(Bench::Instance().Board(index_)); }

  // Stays -1 until SetUp has added the cable.
  int index_ = -1;
  std::unique_ptr<Port> port_;
};

// With no payload the frame is 4 header bytes plus 4 CRC bytes, so the length field reads 00 08.
// The reply adds one status byte, giving 9, and its type is the request type plus one.
TEST_F(Vx7395Test, ResetRequestIsTheEightByteFrameAndIsAnswered) {
  const std::vector<uint8_t> frame = IspFrame(0x14, {});
  ASSERT_EQ(frame.size(), 8u);
  EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 4), (std::vector<uint8_t>{0x00, 0x00, 0x08, 0x14}));
  ASSERT_EQ(port_->Send(frame), FT_OK);
  const Reply r = ParseReply(port_->ReceiveRaw(300));
  ASSERT_TRUE(r.valid);
  EXPECT_EQ(r.raw.size(), 9u);  // status only
  EXPECT_EQ(r.type, 0x15);
  EXPECT_EQ(r.status, 0);
  // After the reset the lines are released with program mode high: its own program runs.
  EXPECT_EQ(Board()->State(), vxsim::ChipState::Application);
  // Nothing may follow the reply, and an unlock request now goes unanswered because the loader is
  // no longer running.
  EXPECT_TRUE(port_->ReceiveRaw(30).empty());
  EXPECT_FALSE(port_->Transact(0x4E, {0x00}, 50).valid);
}

// Framing adds 8 bytes: the mode byte alone gives 1 + 8 = 9, and mode 1 with its 16 key bytes
// gives 17 + 8 = 25.
TEST_F(Vx7395Test, UnlockFramesHaveTheDocumentedSizes) {
  EXPECT_EQ(IspFrame(0x4E, {0x00}).size(), 9u);
  std::vector<uint8_t> mode1(17, 0);
  mode1[0] = 0x01;
  EXPECT_EQ(IspFrame(0x4E, mode1).size(), 25u);
  port_->Unlock();
  EXPECT_TRUE(Board()->Unlocked());
}

TEST_F(Vx7395Test, ReadsTheMacLeastSignificantByteFirst) {
  port_->Unlock();
  // OpenMemory(3, 1) sends 03 01; ReadMemory(0x9FC70, 8) sends the header below.
  Reply r = port_->Transact(0x40, {0x03, 0x01});
  ASSERT_TRUE(r.valid);
  EXPECT_EQ(r.type, 0x41);
  EXPECT_EQ(r.status, 0);
  // After two zero bytes come address and length, least significant byte first: 70 FC 09 00 is
  // 0x0009FC70 and 08 00 00 00 is 8.
  r = port_->Transact(0x46, {0x00, 0x00, 0x70, 0xFC, 0x09, 0x00, 0x08, 0x00, 0x00, 0x00});
  ASSERT_TRUE(r.valid);
  EXPECT_EQ(r.type, 0x47);
  EXPECT_EQ(r.status, 0);
  // The reverse of the mac= text in SetUp, whose last byte, 77, comes first.
  EXPECT_EQ(r.data, (std::vector<uint8_t>{0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00}));
  r = port_->Transact(0x4A, {0x00});
  EXPECT_EQ(r.type, 0x4B);
  EXPECT_EQ(r.status, 0);
  // -1 stands for no open memory, so the close request took effect on the board.
  EXPECT_EQ(Board()->OpenMemoryId(), -1);
}

TEST_F(Vx7395Test, SetBaudrateAnswersAtTheOldSpeedThenSwitches) {
  port_->Unlock();
  // A mode byte, then the speed in little-endian order: 40 42 0F 00 is 0x000F4240, or 1 000 000.
  const Reply r = port_->Transact(0x27, {0x01, 0x40, 0x42, 0x0F, 0x00});
  ASSERT_TRUE(r.valid);
  EXPECT_EQ(r.type, 0x28);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Board()->ChipBaud(), 1000000u);
  // Still at 115 200 the host gets no valid frame; at 1 000 000 it does.
  EXPECT_FALSE(port_->Transact(0x32, {}, 50).valid);
  port_->SetBaud(1000000);
  EXPECT_EQ(port_->Transact(0x32, {}).status, 0);
}

TEST_F(Vx7395Test, MemoryInformationGivesSizeAndAccessWhereTheHostReadsThem) {
  port_->Unlock();
  Reply r = port_->Transact(0x4C, {0x00});
  ASSERT_TRUE(r.valid);
  EXPECT_EQ(r.type, 0x4D);
  ASSERT_GE(r.data.size(), 15u);
  // ParseReply has already removed the status byte, so data[5] is byte 10 of the raw frame. The
  // size is little-endian, here 0x90000 or 576 KiB.
  EXPECT_EQ(r.data[5] | r.data[6] << 8 | r.data[7] << 16 | r.data[8] << 24, 0x90000);
  EXPECT_EQ(r.data[14], 0x0F);
  r = port_->Transact(0x4C, {0x03});
  EXPECT_EQ(r.status, 0);
}

// Uses plain TEST because the fixture would add a default board, so the driver selection and bench
// clearing are done here.
TEST(Vx7395Options, FlashSizeAndAccessAreConfigurable) {
  FtSetDriver(&Bench::Instance().Driver());
  Bench::Instance().Clear();
  std::string error;
  const int index = Bench::Instance().AddCableFromDescription("vx7395:flash=0x40000,access=0x08", &error);
  ASSERT_GE(index, 0) << error;
  Port port(index);
  port.EnterLoader();
  port.Unlock();
  const Reply r = port.Transact(0x4C, {0x00});
  ASSERT_GE(r.data.size(), 15u);
  EXPECT_EQ(r.data[5] | r.data[6] << 8 | r.data[7] << 16 | r.data[8] << 24, 0x40000);
  EXPECT_EQ(r.data[14], 0x08);
  // Opened with its access byte, the flash can be erased but not read back.
  EXPECT_EQ(port.Transact(0x40, {0x00, 0x08}).status, 0);
  // The range ends exactly at the configured size. One byte more, two lines below, is out of
  // range, which shows that the limit follows the flash= option.
  EXPECT_EQ(port.Transact(0x42, Range(0, 0x40000)).status, 0);
  EXPECT_EQ(port.Transact(0x46, Range(0, 16)).status, vxsim::kVxReadError);
  EXPECT_EQ(port.Transact(0x42, Range(0, 0x40001)).status, vxsim::kVxOutOfRange);
  Bench::Instance().Clear();
}

TEST_F(Vx7395Test, EraseProgramBlankCheckAndReadFollowFlashRules) {
  port_->Unlock();
  ASSERT_EQ(port_->Transact(0x40, {0x00, 0x0F}).status, 0);
  ASSERT_EQ(port_->Transact(0x42, Range(0, 0x90000)).type, 0x43);
  EXPECT_EQ(port_->Transact(0x44, Range(0, 0x90000)).status, 0);

  std::vector<uint8_t> first(512), second(512);
  // The two patterns overlap only partly, so the AND differs from both at many offsets. At i = 9,
  // first is 0x3F and second is 0xF9, which must read back as 0x39.
  for (size_t i = 0; i < 512; ++i) {
    first[i] = static_cast<uint8_t>(i * 7);
    second[i] = static_cast<uint8_t>(0xF0 | (i & 0x0F));
  }
  std::vector<uint8_t> p = Range(0x1000, 512);
  p.insert(p.end(), first.begin(), first.end());
  Reply r = port_->Transact(0x48, p);
  EXPECT_EQ(r.type, 0x49);
  EXPECT_EQ(r.status, 0);
  // Programming again only clears bits.
  p = Range(0x1000, 512);
  p.insert(p.end(), second.begin(), second.end());
  EXPECT_EQ(port_->Transact(0x48, p).status, 0);

  r = port_->Transact(0x46, Range(0x1000, 512));
  ASSERT_EQ(r.data.size(), 512u);
  for (size_t i = 0; i < 512; ++i) ASSERT_EQ(r.data[i], first[i] & second[i]) << i;
  // One byte is enough here, since first[0] is 0 and the cell can no longer be 0xFF. The next
  // check starts at 0x1200, directly after the 512 programmed bytes.
  EXPECT_EQ(port_->Transact(0x44, Range(0x1000, 1)).status, vxsim::kVxNotBlank);
  EXPECT_EQ(port_->Transact(0x44, Range(0x1200, 0x100)).status, 0);
  const std::vector<uint8_t> flash = Board()->Flash();
  ASSERT_EQ(flash.size(), 0x90000u);
  EXPECT_EQ(flash[0x1000], first[0] & second[0]);
  // The byte just below the programmed range must still be erased.
  EXPECT_EQ(flash[0xFFF], 0xFF);

  // A blank check of the erased range succeeds again after an erase.
  EXPECT_EQ(port_->Transact(0x42, Range(0x1000, 512)).status, 0);
  EXPECT_EQ(port_->Transact(0x44, Range(0x1000, 512)).status, 0);
  EXPECT_EQ(port_->Transact(0x4A, {0x00}).status, 0);
}

// A weak byte erases like any other, but loses bit 0 when programming changes another
// byte of its 4 KiB sector; programming elsewhere, or bytes that do not change, leave it.
TEST(Vx7395Options, WeakByteIsDisturbedByProgrammingInItsSector) {
  FtSetDriver(&Bench::Instance().Driver());
  Bench::Instance().Clear();
  std::string error;
  const int index = Bench::Instance().AddCableFromDescription("vx7395:disturb=0x1100", &error);
  ASSERT_GE(index, 0) << error;
  Port port(index);
  port.EnterLoader();
  port.Unlock();
  // Programs 16 bytes of one value at the address and returns the reply's status.
  auto program = [&](uint32_t address, uint8_t value) {
    std::vector<uint8_t> p = Range(address, 16);
    p.insert(p.end(), 16, value);
    return port.Transact(0x48, p).status;
  };
  ASSERT_EQ(port.Transact(0x40, {0x00, 0x0F}).status, 0);
  ASSERT_EQ(port.Transact(0x42, Range(0, 0x90000)).status, 0);
  EXPECT_EQ(port.Transact(0x44, Range(0, 0x90000)).status, 0);
  EXPECT_EQ(program(0x2000, 0x00), 0);  // the next sector
  EXPECT_EQ(program(0x1200, 0xFF), 0);  // its sector, but no cell changes
  EXPECT_EQ(port.Transact(0x44, Range(0x1100, 0x100)).status, 0);
  // Covers the last 16 bytes of sector 0x1000 to 0x1FFF, far from 0x1100 but in the same sector.
  EXPECT_EQ(program(0x1FF0, 0x5A), 0);
  // The checked range, 0x1100 to 0x11FF, holds none of the programmed addresses, so only the
  // disturbed byte can make it fail: 0xFF without bit 0 is 0xFE.
  EXPECT_EQ(port.Transact(0x44, Range(0x1100, 0x100)).status, vxsim::kVxNotBlank);
  EXPECT_EQ(Bench::Instance().Board(index)->Flash()[0x1100], 0xFE);
  // An erase brings it back.
  ASSERT_EQ(port.Transact(0x42, Range(0x1000, 0x1000)).status, 0);
  EXPECT_EQ(port.Transact(0x44, Range(0x1000, 0x1000)).status, 0);
  Bench::Instance().Clear();
}

TEST_F(Vx7395Test, EepromAreaFollowsTheFlashInMemoryZero) {
  port_->Unlock();
  // Fills the area with a value other than 0xFF, so that the first blank check must fail and the
  // later one proves the erase.
  Board()->Preload(0x90000, std::vector<uint8_t>(0x8000, 0x12));
  ASSERT_EQ(port_->Transact(0x40, {0x00, 0x0F}).status, 0);
  EXPECT_EQ(port_->Transact(0x44, Range(0x90000, 0x8000)).status, vxsim::kVxNotBlank);
  EXPECT_EQ(port_->Transact(0x42, Range(0x90000, 0x8000)).status, 0);
  EXPECT_EQ(port_->Transact(0x44, Range(0x90000, 0x8000)).status, 0);
  // The last four bytes of the area: 0x97FFC + 4 = 0x98000, so the final 4 lands at EEPROM offset
  // 0x7FFF.
  std::vector<uint8_t> p = Range(0x97FFC, 4);
  p.insert(p.end(), {1, 2, 3, 4});
  EXPECT_EQ(port_->Transact(0x48, p).status, 0);
  const std::vector<uint8_t> eeprom = Board()->Eeprom();
  ASSERT_EQ(eeprom.size(), 0x8000u);
  EXPECT_EQ(eeprom[0], 0xFF);
  EXPECT_EQ(eeprom[0x7FFF], 4);
  EXPECT_EQ(port_->Transact(0x42, Range(0x97FFF, 2)).status, vxsim::kVxOutOfRange);
  // Both bytes exist, one in flash and one in EEPROM, but a single range may not cross the
  // boundary.
  EXPECT_EQ(port_->Transact(0x42, Range(0x8FFFF, 2)).status, vxsim::kVxOutOfRange);
}

// Requests out of order or out of range get an error status, and change nothing.
struct Refusal {
  // Printed with a failing check to tell which case it was.
  const char* what;
  int stage;  // 0 nothing, 1 after unlock mode 0, 2 unlocked, 3 flash open (0x0F), 4 MAC page open (1)
  uint8_t type;
  std::vector<uint8_t> payload;
  // The exact status the reply must carry.
  uint8_t status;
};

// Each case runs with its own fixture and so its own locked board; no stage carries over from
// another case.
class Vx7395Refusals : public Vx7395Test, public ::testing::WithParamInterface<Refusal> {};

// Stages 1 and 2 build on each other, while 3 and 4 each open a different memory on top of stage
// 2. Flash is compared before and after, so a refusal that still altered a cell would fail.
TEST_P(Vx7395Refusals, AnswersWithAnErrorStatus) {
  const Refusal& c = GetParam();
  if (c.stage >= 1) {
    ASSERT_EQ(port_->Transact(0x4E, {0x00}).status, 0);
  }
  if (c.stage >= 2) {
    std::vector<uint8_t> key(17, 0);
    key[0] = 0x01;
    ASSERT_EQ(port_->Transact(0x4E, key).status, 0);
  }
  if (c.stage == 3) {
    ASSERT_EQ(port_->Transact(0x40, {0x00, 0x0F}).status, 0);
  }
  if (c.stage == 4) {
    ASSERT_EQ(port_->Transact(0x40, {0x03, 0x01}).status, 0);
  }
  const std::vector<uint8_t> before = Board()->Flash();
  const Reply r = port_->Transact(c.type, c.payload);
  ASSERT_TRUE(r.valid) << c.what;
  EXPECT_EQ(r.type, c.type + 1) << c.what;
  EXPECT_EQ(r.status, c.status) << c.what;
  EXPECT_TRUE(Board()->Flash() == before) << c.what;
}

// Appends n zero bytes to a copy of the header. The length in the header is left alone, so
// Range(0, 8) with n = 4 announces more data than it carries.
std::vector<uint8_t> WithData(std::vector<uint8_t> header, size_t n) {
  header.resize(header.size() + n, 0x00);
  return header;
}

// Range limits are probed from several sides: 0x90000 + 0x8001 ends one byte past the EEPROM area,
// 0x98000 is the first address after it, and 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits, which a
// plain end comparison would accept.
INSTANTIATE_TEST_SUITE_P(
    OutOfOrder, Vx7395Refusals,
    ::testing::Values(
        Refusal{"open while locked", 0, 0x40, {0x00, 0x0F}, vxsim::kVxLocked},
        Refusal{"memory info while locked", 1, 0x4C, {0x00}, vxsim::kVxLocked},
        Refusal{"key before mode 0", 0, 0x4E, WithData({0x01}, 16), vxsim::kVxLocked},
        Refusal{"wrong key", 1, 0x4E, {0x01, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, vxsim::kVxLocked},
        Refusal{"erase while locked", 1, 0x42, Range(0, 16), vxsim::kVxLocked},
        Refusal{"erase with no memory open", 2, 0x42, Range(0, 16), vxsim::kVxNoMemoryOpen},
        Refusal{"program with no memory open", 2, 0x48, WithData(Range(0, 4), 4), vxsim::kVxNoMemoryOpen},
        Refusal{"close with no memory open", 2, 0x4A, {0x00}, vxsim::kVxNoMemoryOpen},
        Refusal{"erase past the EEPROM area", 3, 0x42, Range(0x90000, 0x8001), vxsim::kVxOutOfRange},
        Refusal{"program between flash and EEPROM", 3, 0x48, WithData(Range(0x98000, 4), 4), vxsim::kVxOutOfRange},
        Refusal{"read with a wrapping range", 3, 0x46, Range(0xFFFFFFF0, 0x20), vxsim::kVxOutOfRange},
        Refusal{"program length unlike its data", 3, 0x48, WithData(Range(0, 8), 4), vxsim::kVxBadParameter},
        Refusal{"program the MAC page", 4, 0x48, WithData(Range(0x9FC70, 8), 8), vxsim::kVxWriteError},
        Refusal{"read outside the MAC page", 4, 0x46, Range(0x9FBFF, 2), vxsim::kVxOutOfRange},
        Refusal{"open an unknown memory", 2, 0x40, {0x05, 0x01}, vxsim::kVxUnsupported},
        Refusal{"open beyond its access", 2, 0x40, {0x03, 0x0F}, vxsim::kVxBadParameter},
        Refusal{"set baud with a bad mode", 0, 0x27, {0x02, 0x40, 0x42, 0x0F, 0x00}, vxsim::kVxBadParameter},
        Refusal{"unknown request", 2, 0x60, {}, vxsim::kVxUnsupported}));

TEST_F(Vx7395Test, DamagedRequestsAndJunkAreIgnoredAndTheNextFrameIsServed) {
  std::vector<uint8_t> bad = IspFrame(0x4E, {0x00});
  // Flipping one bit of the last CRC byte leaves the length intact, so only the CRC check can
  // reject the frame.
  bad.back() ^= 1;
  ASSERT_EQ(port_->Send(bad), FT_OK);
  EXPECT_TRUE(port_->ReceiveRaw(30).empty());
  // The zeros resemble a frame start with length 0; the board must get past them to find the real
  // request that follows.
  ASSERT_EQ(port_->Send({0x55, 0x00, 0x00, 0x00, 0xFF}), FT_OK);
  EXPECT_EQ(port_->Transact(0x4E, {0x00}).status, 0);
}

TEST_F(Vx7395Test, RequestsSeenAreRecorded) {
  port_->Unlock();
  // Unlock sends three requests: mode 0, device information and mode 1. The recorded entries are
  // whole frames, with header and CRC.
  EXPECT_EQ(Board()->RequestTypesSeen(), (std::vector<int>{0x4E, 0x32, 0x4E}));
  EXPECT_EQ(Board()->RequestsSeen()[0], IspFrame(0x4E, {0x00}));
  EXPECT_EQ(Board()->FramesSeen(), 3);
}

TEST_F(Vx7395Test, UnlockKeyIsASettingOfTheBoard) {
  const std::vector<uint8_t> key = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                    0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  // A second cable beside the fixture's, so it needs a port of its own.
  const int index = Add("vx7395:key=00112233445566778899aabbccddeeff");
  Port port(index);
  port.EnterLoader();
  ASSERT_EQ(port.Transact(0x4E, {0x00}).status, 0);
  std::vector<uint8_t> zeros(17, 0);
  zeros[0] = 0x01;
  EXPECT_EQ(port.Transact(0x4E, zeros).status, vxsim::kVxLocked);
  // Starts again from mode 0, showing that a refused key does not keep the board from being
  // unlocked later.
  port.Unlock(key);
  EXPECT_TRUE(static_cast<vxsim::Vx7395Board*>(Bench::Instance().Board(index))->Unlocked());
  // The key never shows in a listing.
  EXPECT_EQ(Ft().DescribeCable(index).find("8899"), std::string::npos);
}

}  // namespace
