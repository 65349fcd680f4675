// Flash, RAM and EEPROM of the simulated older chips: flash semantics, code protection,
// the EEPROM erase by the ROM and by a programmer extension loaded into RAM.
#include <cstdio>
#include <fstream>

#include "OlderTestHost.h"

namespace oldertest {
namespace {

using vxsim::OlderChip;

TEST_F(OlderBenchTest, FlashEraseWriteAndRead) {
  OlderChip* chip = Attach("vx7346:stuck=21");
  ASSERT_NE(chip, nullptr);
  // The board starts with an earlier firmware in its flash.
  EXPECT_NE(chip->Flash()[0], 0xFF);
  port().Ok(kErase, {});
  std::vector<uint8_t> blank(64, 0xFF);
  blank[0x21] = 0xFE;  // the stuck bit
  EXPECT_EQ(port().FlashRead(0, 64), blank);
  // Programming only clears bits: 0xF0 over 0x3C gives 0x30.
  port().Ok(kFlashWrite, Concat(Le32(0x100), {0x3C, 0x00, 0xFF}));
  port().Ok(kFlashWrite, Concat(Le32(0x100), {0xF0, 0xFF, 0x0F}));
  EXPECT_EQ(port().FlashRead(0x100, 3), (std::vector<uint8_t>{0x30, 0x00, 0x0F}));
  // The last byte of the 64 KiB flash, and a full 252-byte read.
  port().Ok(kFlashWrite, Concat(Le32(0xFFFF), {0x5A}));
  EXPECT_EQ(chip->Flash()[0xFFFF], 0x5A);
  EXPECT_EQ(port().FlashRead(0xFFFF - 251, 252).back(), 0x5A);
  // A 128-byte block as the host programs it.
  std::vector<uint8_t> block(128);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i);
  port().Ok(kFlashWrite, Concat(Le32(0x80), block));
  EXPECT_EQ(port().FlashRead(0x80, 128), block);
  // An erase brings every byte back to 0xFF.
  port().Ok(kErase, {});
  const std::vector<uint8_t> flash = chip->Flash();
  for (size_t i = 0; i < flash.size(); ++i)
    if (i != 0x21) {
      ASSERT_EQ(flash[i], 0xFF) << i;
    }
}

TEST_F(OlderBenchTest, CodeProtectionRefusesReadBackOnly) {
  struct Case {
    const char* description;
    unsigned configurationBits;  // bits 4 and 5 of entry (5, 1)
    bool readBack;
    bool indexReadable;
  };
  const Case cases[] = {
      {"vx7342:protect=on", 1, false, true},    {"vx7355:protect=on", 1, false, true},
      {"vx7345:protect=full", 1, false, false}, {"vx7357:protect=other", 0, true, true},
      {"vx7352:protect=off", 3, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    OlderChip* chip = Attach(c.description);
    ASSERT_NE(chip, nullptr);
    const uint32_t ram = chip->RamBase();
    // Writes go through whatever the protection.
    port().Ok(kErase, {});
    port().Ok(kFlashWrite, Concat(Le32(0), {0x12, 0x34}));
    port().Ok(kMemWrite, Concat(Le32(ram), {0x56, 0x78}));
    EXPECT_EQ(chip->Flash()[1], 0x34);
    EXPECT_EQ(chip->Ram()[1], 0x78);
    const Reply flash = port().Transact(kFlashRead, ReadHeader(0, 2));
    const Reply mem = port().Transact(kMemRead, ReadHeader(ram, 2));
    EXPECT_EQ(flash.status, c.readBack ? 0 : 0xF9);
    EXPECT_EQ(mem.status, c.readBack ? 0 : 0xF9);
    EXPECT_EQ(flash.data.size(), c.readBack ? 2u : 0u);
    EXPECT_EQ(mem.data.size(), c.readBack ? 2u : 0u);
    const Reply config = port().Transact(kMemRead, ReadHeader(0x01001510, 4));
    EXPECT_EQ(config.status, c.indexReadable ? 0 : 0xF9);
    if (c.indexReadable) {
      ASSERT_EQ(config.data.size(), 4u);
      // Bits 4 and 5 sit in the low byte of the unit: the first byte on a little-endian chip.
      const uint8_t low = chip->LittleEndian() ? config.data[0] : config.data[3];
      EXPECT_EQ((low >> 4) & 3, c.configurationBits);
    }
    // The ROM's words stay readable, so that the chip can be identified.
    EXPECT_EQ(port().Transact(kMemRead, ReadHeader(0x100000FC, 4)).status, 0);
    port_.reset();
    vxsim::Bench::Instance().Clear();
  }
}

TEST_F(OlderBenchTest, RomErasesTheEepromWhenItsVersionSaysSo) {
  OlderChip* chip = Attach("vx7342:eeprom-rom=yes");
  ASSERT_NE(chip, nullptr);
  port().ChangeSpeed(1, 1000000);
  ASSERT_NE(chip->Eeprom(), std::vector<uint8_t>(vxsim::kOlderEepromSize, 0xFF));
  EXPECT_EQ(port().Transact(kEepromErase, {2}).status, 0xFD);  // the flag is 0 or 1
  ASSERT_EQ(port().Send({0x03, 0x36, 0x01, 0x34}), FT_OK);
  EXPECT_EQ(port().Receive().raw, (std::vector<uint8_t>{0x03, 0x37, 0x00, 0x34}));
  EXPECT_EQ(chip->Eeprom(), std::vector<uint8_t>(vxsim::kOlderEepromSize, 0xFF));
  EXPECT_EQ(chip->LastEraseAllFlag(), 1);
  EXPECT_EQ(chip->ChipBaud(), 1000000u);  // no extension, no speed change
  EXPECT_EQ(chip->ExtensionStarts(), 0);
}

// The programmer extension of each index-sector class, as the host loads it.
struct ExtensionCase {
  const char* description;
  uint32_t textAddress;
  uint32_t textLength;
  uint32_t bssAddress;
  uint32_t bssLength;
  uint32_t entry;
  uint32_t romEntry;
  unsigned romBaudAfterReturn;  // 0: the speed in force stays
};

const ExtensionCase kExtensions[] = {
    {"vx7342", 0x04000400, 3524, 0x040011C4, 116, 0x04000524, 0x66, 38400},
    {"vx7345", 0x04000400, 2812, 0x04000EFC, 16, 0x04000BE9, 0x66, 38400},
    {"vx7355", 0x20000300, 5832, 0x200019C8, 28, 0x20000300, 0xFFFFFFFF, 0},
};

std::vector<uint8_t> ExtensionText(uint32_t length) {
  std::vector<uint8_t> text(length);
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>(i * 13 + 1);
  return text;
}

// RAM writes and read-backs of the text in 248-byte chunks, bss zeroed in 127-byte chunks.
void LoadProgram(Port& port, const ExtensionCase& e, const std::vector<uint8_t>& text, uint32_t upTo) {
  for (uint32_t offset = 0; offset < upTo; offset += 248) {
    const uint32_t n = std::min<uint32_t>(248, upTo - offset);
    const std::vector<uint8_t> chunk(text.begin() + offset, text.begin() + offset + n);
    port.Ok(kMemWrite, Concat(Le32(e.textAddress + offset), chunk));
    ASSERT_EQ(port.MemRead(e.textAddress + offset, static_cast<uint8_t>(n)), chunk);
  }
  for (uint32_t offset = 0; offset < e.bssLength; offset += 127) {
    const uint32_t n = std::min<uint32_t>(127, e.bssLength - offset);
    port.Ok(kMemWrite, Concat(Le32(e.bssAddress + offset), std::vector<uint8_t>(n, 0)));
  }
}

class OlderExtensionTest : public OlderBenchTest, public ::testing::WithParamInterface<ExtensionCase> {};

TEST_P(OlderExtensionTest, ExtensionErasesTheEepromAndHandsBackToTheRom) {
  const ExtensionCase& e = GetParam();
  OlderChip* chip = Attach(e.description);
  ASSERT_NE(chip, nullptr);
  port().ChangeSpeed(1, 1000000);
  // The ROM alone does not erase the EEPROM.
  EXPECT_EQ(port().Transact(kEepromErase, {0}).status, 0xFF);
  chip->ClearRequestsSeen();

  LoadProgram(port(), e, ExtensionText(e.textLength), e.textLength);
  port().Ok(kExecute, Le32(e.entry));
  EXPECT_EQ(chip->CurrentMode(), OlderChip::Mode::Extension);
  EXPECT_EQ(chip->ExtensionStarts(), 1);
  // The extension answers the ordinary requests as well.
  port().Ok(kChipId, {});
  port().Ok(kEepromErase, {0});
  EXPECT_EQ(chip->Eeprom(), std::vector<uint8_t>(vxsim::kOlderEepromSize, 0xFF));
  EXPECT_EQ(chip->LastEraseAllFlag(), 0);
  // Back into the ROM: the reply still comes at the programming speed.
  ASSERT_EQ(port().Send(Frame(kExecute, Le32(e.romEntry))), FT_OK);
  const Reply back = port().Receive();
  ASSERT_TRUE(back.valid);
  EXPECT_EQ(back.type, 0x22);
  EXPECT_EQ(back.status, 0);
  EXPECT_EQ(chip->CurrentMode(), OlderChip::Mode::Rom);
  if (e.romBaudAfterReturn) {
    EXPECT_EQ(chip->ChipBaud(), e.romBaudAfterReturn);
    port().SetBaud(38400);
    port().ChangeSpeed(1, 1000000);
  }
  EXPECT_EQ(chip->ChipBaud(), 1000000u);
  EXPECT_EQ(port().Transact(kEepromErase, {0}).status, 0xFF);  // the ROM again

  // The requests on the wire, in order.
  std::vector<int> expected;
  for (uint32_t offset = 0; offset < e.textLength; offset += 248) {
    expected.push_back(kMemWrite);
    expected.push_back(kMemRead);
  }
  for (uint32_t offset = 0; offset < e.bssLength; offset += 127) expected.push_back(kMemWrite);
  expected.insert(expected.end(), {kExecute, kChipId, kEepromErase, kExecute});
  if (e.romBaudAfterReturn) expected.push_back(kSetBaud);
  expected.push_back(kEepromErase);
  EXPECT_EQ(chip->RequestTypesSeen(), expected);
  if (e.romBaudAfterReturn) {
    // Set-baud with divisor 1 sent at 38 400: 03 27 01 25.
    const auto seen = chip->RequestsSeen();
    EXPECT_EQ(seen[seen.size() - 2], (std::vector<uint8_t>{0x03, 0x27, 0x01, 0x25}));
  }
}

TEST_P(OlderExtensionTest, IncompleteOrStaleTextDoesNotStart) {
  const ExtensionCase& e = GetParam();
  OlderChip* chip = Attach(e.description);
  ASSERT_NE(chip, nullptr);
  const std::vector<uint8_t> text = ExtensionText(e.textLength);
  // All but the text's last chunk: the chip jumps into a half-loaded program and is
  // lost for the host until the next restart.
  LoadProgram(port(), e, text, e.textLength - (e.textLength % 248 ? e.textLength % 248 : 248));
  port().Ok(kExecute, Le32(e.entry));
  EXPECT_EQ(chip->CurrentMode(), OlderChip::Mode::RamProgram);
  EXPECT_FALSE(port().Transact(kEepromErase, {0}, 30).valid);
  EXPECT_FALSE(port().Transact(kChipId, {}, 30).valid);
  // A restart forgets what RAM held: starting without loading again does not work.
  port().EnterBootloader();
  LoadProgram(port(), e, text, e.textLength);
  port().EnterBootloader();
  port().Ok(kExecute, Le32(e.entry));
  EXPECT_EQ(chip->CurrentMode(), OlderChip::Mode::RamProgram);
  // Complete, but started elsewhere in RAM.
  port().EnterBootloader();
  LoadProgram(port(), e, text, e.textLength);
  port().Ok(kExecute, Le32(e.textAddress + 4));
  EXPECT_EQ(chip->CurrentMode(), OlderChip::Mode::RamProgram);
  EXPECT_EQ(chip->ExtensionStarts(), 0);
  EXPECT_EQ(chip->EepromErases(), 0);
}

INSTANTIATE_TEST_SUITE_P(IndexSectorClasses, OlderExtensionTest, ::testing::ValuesIn(kExtensions),
                         [](const ::testing::TestParamInfo<ExtensionCase>& param) {
                           return std::string(param.param.description);
                         });

// A big-endian image file with the given text, bss and entry.
std::vector<uint8_t> BigEndianImage(uint32_t builtFor, uint32_t textAddress, const std::vector<uint8_t>& text,
                                    uint32_t bssAddress, uint32_t bssLength, uint32_t entry) {
  std::vector<uint8_t> image(60, 0);
  auto put = [&](size_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) image[offset + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  put(0, builtFor);
  put(4, 0x12345678);
  put(8, 0x11223344);
  put(12, 0x55667788);
  put(0x2C, (textAddress - 0x04000000) / 4 << 16 | static_cast<uint32_t>(text.size()) / 4);
  put(0x30, (bssAddress - 0x04000000) / 4 << 16 | bssLength / 4);
  put(0x38, entry);
  image.insert(image.end(), text.begin(), text.end());
  return image;
}

TEST_F(OlderBenchTest, GivenExtensionImageMustMatchWhatWasLoaded) {
  const std::vector<uint8_t> text = ExtensionText(1000);
  const std::vector<uint8_t> image = BigEndianImage(0x07030008, 0x04000800, text, 0x04000C00, 64, 0x04000810);
  const std::string path = ::testing::TempDir() + "older_extension.bin";
  {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }
  const ExtensionCase e = {"", 0x04000800, 1000, 0x04000C00, 64, 0x04000810, 0x66, 38400};
  // Other text at the same place: the chip runs something else.
  OlderChip* chip = Attach("vx7347:extension=" + path);
  ASSERT_NE(chip, nullptr);
  std::vector<uint8_t> other = text;
  other[500] ^= 0x01;
  LoadProgram(port(), e, other, 1000);
  port().Ok(kExecute, Le32(e.entry));
  EXPECT_EQ(chip->CurrentMode(), OlderChip::Mode::RamProgram);
  // The image's own text: the extension runs, and only it (the class's usual layout not).
  port().EnterBootloader();
  LoadProgram(port(), e, text, 1000);
  port().Ok(kExecute, Le32(e.entry));
  EXPECT_EQ(chip->CurrentMode(), OlderChip::Mode::Extension);
  port().Ok(kEepromErase, {1});
  port().EnterBootloader();
  LoadProgram(port(), kExtensions[0], ExtensionText(3524), 3524);
  port().Ok(kExecute, Le32(kExtensions[0].entry));
  EXPECT_EQ(chip->CurrentMode(), OlderChip::Mode::RamProgram);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace oldertest
