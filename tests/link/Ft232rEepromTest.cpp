#include "link/Ft232rEeprom.h"

#include <gtest/gtest.h>

namespace {

// An FT232R EEPROM as a new cable holds it (FTDI's IDs, bus powered at 90 mA, the three
// strings, CBUS0..4 TXLED# RXLED# TXDEN PWREN# SLEEP#), as bytes in the chip's order.
ft232r::Eeprom Factory() {
  const uint8_t head[] = {0x00, 0x40, 0x03, 0x04, 0x01, 0x60, 0x00, 0x06, 0xA0, 0x2D, 0x08, 0x00,
                          0x00, 0x02, 0x98, 0x0A, 0xA2, 0x20, 0xC2, 0x12, 0x23, 0x10, 0x05, 0x00};
  ft232r::Eeprom e{};
  for (size_t i = 0; i < sizeof head / 2; ++i) e[i] = static_cast<uint16_t>(head[2 * i] | head[2 * i + 1] << 8);
  e[0x20] = 0x0312;  // the start of a string descriptor, to have contents beyond the header
  e[ft232r::kChecksumWord] = ft232r::Checksum(e);
  return e;
}

TEST(Ft232rEeprom, ChecksumIsTheChipsRotatingXor) {
  // All words zero: 0xAAAA rotated left 63 times, which is 0x5555 after an odd count.
  ft232r::Eeprom zero{};
  EXPECT_EQ(ft232r::Checksum(zero), 0x5555);
  // The last word is the checksum itself and takes no part in it.
  zero[ft232r::kChecksumWord] = 0x1234;
  EXPECT_EQ(ft232r::Checksum(zero), 0x5555);
  // One word changed changes the sum.
  ft232r::Eeprom one{};
  one[0] = 0x0001;
  EXPECT_NE(ft232r::Checksum(one), 0x5555);
}

TEST(Ft232rEeprom, ExamineTellsTheStates) {
  ft232r::Eeprom blank;
  blank.fill(0xFFFF);
  ft232r::Eeprom damaged = Factory();
  damaged[ft232r::kChecksumWord] ^= 1;
  const struct {
    const char* name;
    ft232r::Eeprom eeprom;
    ft232r::State state;
  } cases[] = {
      {"factory", Factory(), ft232r::State::NeedsPreparing},
      {"prepared", ft232r::Prepared(Factory()), ft232r::State::Prepared},
      {"blank", blank, ft232r::State::Blank},
      {"damaged", damaged, ft232r::State::BadChecksum},
  };
  for (const auto& c : cases) EXPECT_EQ(ft232r::Examine(c.eeprom), c.state) << c.name;
}

TEST(Ft232rEeprom, CbusFunctionsAreReadPerPin) {
  const ft232r::Eeprom e = Factory();
  const char* names[] = {"TXLED#", "RXLED#", "TXDEN", "PWREN#", "SLEEP#"};
  for (int pin = 0; pin < 5; ++pin)
    EXPECT_EQ(ft232r::CbusFunctionName(ft232r::CbusFunctionOf(e, pin)), names[pin]) << pin;
  EXPECT_EQ(ft232r::CbusIoMask(e), 0);
  EXPECT_EQ(ft232r::CbusFunctionName(0x0E), "unknown (0xE)");
}

// Preparing changes the CBUS word's CBUS2 and CBUS3 nibbles and the checksum, nothing else:
// CBUS0 and CBUS1 keep their functions, every other word its contents.
TEST(Ft232rEeprom, PreparingChangesOnlyTheCbusWordAndTheChecksum) {
  ft232r::Eeprom before = Factory();
  before[ft232r::kCbusWord] = 0x10C9;  // CBUS0 CLK6, CBUS1 BITBANG_RD#: kept
  before[ft232r::kChecksumWord] = ft232r::Checksum(before);
  const ft232r::Eeprom after = ft232r::Prepared(before);
  EXPECT_EQ(after[ft232r::kCbusWord], 0xAAC9);
  EXPECT_EQ(after[ft232r::kChecksumWord], ft232r::Checksum(after));
  EXPECT_EQ(ft232r::ChangedWords(before, after), (std::vector<unsigned>{ft232r::kCbusWord, ft232r::kChecksumWord}));
  EXPECT_EQ(ft232r::CbusIoMask(after), 0x0C);
  EXPECT_EQ(ft232r::Prepared(after), after);  // preparing twice changes nothing more
  const std::vector<uint8_t> bytes = ft232r::Bytes(after);
  ASSERT_EQ(bytes.size(), 128u);
  EXPECT_EQ(bytes[0x14], 0xC9);
  EXPECT_EQ(bytes[0x15], 0xAA);
}

TEST(Ft232rEeprom, ProblemTextNamesThePinsAndTheWayToPrepare) {
  EXPECT_EQ(ft232r::NotIoProblem(0x0C, "VXU00001", true),
            "CBUS2 and CBUS3 of this cable are not I/O in its EEPROM: prepare it with 'vxprog setup-cables --cable "
            "VXU00001', then unplug it and plug it in again");
  EXPECT_EQ(ft232r::NotIoProblem(0x04, "", true),
            "CBUS2 of this cable is not I/O in its EEPROM: prepare it with 'vxprog setup-cables', then unplug it and "
            "plug it in again");
  EXPECT_NE(ft232r::NotIoProblem(0x08, "X", false).find("the cable vendor's EEPROM tool"), std::string::npos);
}

}  // namespace
