// The bootloader's frame layer and request set as a simulated older chip serves them:
// byte-exact frames, malformed and damaged requests, speeds and the target lines.
#include "OlderTestHost.h"

namespace oldertest {
namespace {

using vxsim::ChipState;
using vxsim::OlderChip;

TEST_F(OlderBenchTest, ByteExactFramesOfTheRequestSet) {
  OlderChip* chip = Attach("vx7342");
  ASSERT_NE(chip, nullptr);
  // Whole flash erase: 02 07 05, answered 03 08 00 0B.
  ASSERT_EQ(port().Send({0x02, 0x07, 0x05}), FT_OK);
  EXPECT_EQ(port().Receive().raw, (std::vector<uint8_t>{0x03, 0x08, 0x00, 0x0B}));
  // Flash type select for the internal flash: header 08 00 00 00 00.
  EXPECT_EQ(Frame(kTypeSelect, {0x08, 0, 0, 0, 0}), (std::vector<uint8_t>{0x07, 0x2C, 0x08, 0, 0, 0, 0, 0x23}));
  ASSERT_EQ(port().Send({0x07, 0x2C, 0x08, 0, 0, 0, 0, 0x23}), FT_OK);
  EXPECT_EQ(port().Receive().raw, (std::vector<uint8_t>{0x03, 0x2D, 0x00, 0x2E}));
  EXPECT_EQ(chip->FlashType(), 8);
  // Flash type 0 (no device IDs) is accepted too; an unknown type is not offered.
  EXPECT_EQ(port().Transact(kTypeSelect, {0, 0, 0, 0, 0}).status, 0);
  EXPECT_EQ(port().Transact(kTypeSelect, {0x05, 0, 0, 0, 0}).status, 0xFF);
  // Pre-select and status write are taken and remembered.
  port().Ok(kPreSelect, {0x9F});
  port().Ok(kStatusWrite, {0x00});
  EXPECT_EQ(chip->PreSelectByte(), 0x9F);
  EXPECT_EQ(chip->FlashStatusRegister(), 0);
  // A read reply carries status, then exactly the bytes asked for: 4 + 3 bytes long.
  const Reply r = port().Transact(kMemRead, ReadHeader(0x62, 4));
  ASSERT_TRUE(r.valid);
  EXPECT_EQ(r.raw.size(), 8u);
  EXPECT_EQ(r.raw[0], 7);
  EXPECT_EQ(r.type, 0x20);
}

TEST_F(OlderBenchTest, MalformedUnknownAndDamagedRequests) {
  OlderChip* chip = Attach("vx7355");
  ASSERT_NE(chip, nullptr);
  struct Case {
    const char* what;
    uint8_t type;
    std::vector<uint8_t> payload;
    uint8_t status;
  };
  const Case cases[] = {
      {"unknown request", 0x40, {}, 0xFF},
      {"chip ID with a payload", kChipId, {0}, 0xFD},
      {"read without its zero byte", kMemRead, {0, 0, 0, 0x20, 4}, 0xFD},
      {"read of more than 252 bytes", kFlashRead, ReadHeader(0, 253), 0xFD},
      {"set-baud divisor 0", kSetBaud, {0}, 0xFD},
      {"execute with a short address", kExecute, {0, 3, 0}, 0xFD},
      {"execute where no code can be", kExecute, Le32(0x30000000), 0xFD},
      {"EEPROM erase not offered by this ROM", kEepromErase, {0}, 0xFF},
      {"write below the RAM", kMemWrite, Concat(Le32(0x1FFFFFFF), {1, 2}), 0xFE},
      {"write into the ROM", kMemWrite, Concat(Le32(0x44), {1}), 0xFE},
      {"write into the index sector", kMemWrite, Concat(Le32(0x01001500), {0}), 0xFE},
      {"flash write past the end", kFlashWrite, Concat(Le32(0x7FFFF), {0, 0}), 0xFE},
      {"flash read past the end", kFlashRead, ReadHeader(0x7FFF0, 32), 0xF9},
      {"memory read across the end of RAM", kMemRead, ReadHeader(0x20007FFC, 8), 0xF9},
      {"memory read of unmapped space", kMemRead, ReadHeader(0x08000000, 4), 0xF9},
  };
  for (const Case& c : cases) {
    const Reply r = port().Transact(c.type, c.payload);
    ASSERT_TRUE(r.valid) << c.what;
    EXPECT_EQ(r.type, static_cast<uint8_t>(c.type + 1)) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_TRUE(r.data.empty()) << c.what;
  }
  // A frame with a wrong checksum is dropped without an answer; the next one is served.
  std::vector<uint8_t> bad = Frame(kChipId, {});
  bad.back() ^= 0x01;
  ASSERT_EQ(port().Send(bad), FT_OK);
  EXPECT_TRUE(port().ReadRaw(1, 30).empty());
  EXPECT_EQ(chip->BadFrames(), 1);
  EXPECT_EQ(port().Ok(kChipId, {}).size(), 4u);
  // Bytes that cannot begin a frame (length 0 or 1) are skipped.
  ASSERT_EQ(port().Send(Concat({0x00, 0x01}, Frame(kChipId, {}))), FT_OK);
  EXPECT_TRUE(port().Receive().valid);
  // The largest request: 253 bytes of header and data, length byte 255.
  std::vector<uint8_t> payload = Le32(0x20000000);
  payload.resize(253, 0xA5);
  ASSERT_EQ(Frame(kMemWrite, payload)[0], 255);
  port().Ok(kMemWrite, payload);
  EXPECT_EQ(chip->Ram()[248], 0xA5);
}

TEST_F(OlderBenchTest, SpeedChangesAndMismatchedHosts) {
  OlderChip* chip = Attach("vx7347");
  ASSERT_NE(chip, nullptr);
  EXPECT_EQ(chip->ChipBaud(), 38400u);
  // The reply to set-baud still goes at the old speed; then the chip runs at 1 000 000.
  ASSERT_EQ(port().Send({0x03, 0x27, 0x01, 0x25}), FT_OK);
  EXPECT_EQ(port().Receive().raw, (std::vector<uint8_t>{0x03, 0x28, 0x00, 0x2B}));
  EXPECT_EQ(chip->ChipBaud(), 1000000u);
  // A host still at 38 400 gets no valid frame, and its request does not reach the chip.
  const int framesBefore = chip->FramesSeen();
  const Reply garbled = port().Transact(kChipId, {}, 30);
  EXPECT_FALSE(garbled.valid);
  EXPECT_EQ(chip->FramesSeen(), framesBefore);
  // Following the chip, the host is served again.
  port().SetBaud(1000000);
  EXPECT_EQ(port().Ok(kChipId, {}).size(), 8u);
  // Divisor 26 gives 38 400 within the UART's tolerance; 8 gives 125 000, not 115 200.
  port().ChangeSpeed(26, 38400);
  EXPECT_EQ(chip->ChipBaud(), 38400u);
  port().Ok(kChipId, {});
  port().Ok(kSetBaud, {8});
  EXPECT_EQ(chip->ChipBaud(), 125000u);
  port().SetBaud(115200);
  EXPECT_FALSE(port().Transact(kChipId, {}, 30).valid);
  // A restart into the ROM brings the opening speed back.
  port().EnterBootloader();
  port().SetBaud(38400);
  EXPECT_EQ(chip->ChipBaud(), 38400u);
  port().Ok(kChipId, {});
}

TEST_F(OlderBenchTest, RefusedSpeedChangeKeepsTheSpeed) {
  OlderChip* chip = Attach("vx7352:fault=refuse-baud");
  ASSERT_NE(chip, nullptr);
  const Reply r = port().Transact(kSetBaud, {1});
  ASSERT_TRUE(r.valid);
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(chip->ChipBaud(), 38400u);
  port().Ok(kChipId, {});
}

TEST_F(OlderBenchTest, TargetLinesDecideBetweenRomAndApplication) {
  OlderChip* chip = Attach("vx7345");
  ASSERT_NE(chip, nullptr);
  EXPECT_EQ(chip->State(), ChipState::Loader);
  port().RunApplication();
  EXPECT_EQ(chip->State(), ChipState::Application);
  EXPECT_FALSE(port().Transact(kChipId, {}, 30).valid);
  port().Lines({0xC0});
  EXPECT_EQ(chip->State(), ChipState::InReset);
  port().Lines({0xC4});
  EXPECT_EQ(chip->State(), ChipState::Loader);
  port().Ok(kChipId, {});
}

}  // namespace
}  // namespace oldertest

namespace oldertest {
namespace {

TEST_F(OlderBenchTest, EraseRepliesAreTheSlowOnes) {
  // With the late-reply fault, only the erase replies come after the host's timeout.
  Attach("vx7342:eeprom-rom=yes,fault=slow-erase");
  port().Ok(kChipId, {});
  ASSERT_EQ(port().Send(Frame(kErase, {})), FT_OK);
  EXPECT_TRUE(port().ReadRaw(1, 50).empty());
  port().EnterBootloader();  // drops the late reply
  port().Ok(kFlashRead, ReadHeader(0, 4));
  ASSERT_EQ(port().Send(Frame(kEepromErase, {0})), FT_OK);
  EXPECT_TRUE(port().ReadRaw(1, 50).empty());
}

}  // namespace
}  // namespace oldertest
