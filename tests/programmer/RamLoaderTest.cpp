#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/FpStatus.h"
#include "programmer/ExtensionImages.h"
#include "programmer/FakeOlderChip.h"
#include "programmer/FlashProgrammer.h"

namespace {

uint32_t Le32(const std::vector<uint8_t>& r, size_t at) {
  return r[at] | r[at + 1] << 8 | r[at + 2] << 16 | static_cast<uint32_t>(r[at + 3]) << 24;
}

int Yes(void*, const char*, const char*) { return 0; }
int No(void*, const char*, const char*) { return 1; }

class RamLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx.hLink = link.Handle();
    link.simulatedTargets = true;  // the embedded extensions run only on simulated chips
    ctx.iChipId = 0x8686;
    ctx.iDeviceId = 0x07030008;
    ctx.iRamSize = 32768;
    ctx.iCodeProtection = FP_PROTECTION_OFF;
    ctx.bEepromAvailable = 1;
  }
  // A program of textLength bytes at 0x04000400 with bssLength bytes of bss.
  void Program(uint32_t textLength, uint32_t bssLength) {
    text.resize(textLength);
    for (uint32_t i = 0; i < textLength; ++i) text[i] = static_cast<uint8_t>(i * 13 + 1);
    ctx.pTextData = text.data();
    ctx.iTextAddress = 0x04000400;
    ctx.iTextLength = textLength;
    ctx.iBssAddress = 0x04004000;
    ctx.iBssLength = bssLength;
    ctx.iEntryPoint = 0x04000524;
    ctx.iImageDeviceId = ctx.iDeviceId;
    ctx.iImageFlags = 0;
  }

  ScriptedLink link;
  ScopedDriver scoped{&link};
  FakeOlderChip chip{link};
  DeviceContext ctx;
  std::vector<uint8_t> text;
};

TEST_F(RamLoaderTest, TextIsWrittenAndReadBackThenBssClearedThenStarted) {
  Program(600, 200);
  for (uint32_t i = 0; i < 200; ++i) chip.memory[0x04004000 + i] = 0xEE;
  ASSERT_EQ(FP_OK, FP_LoadAndRunRam(&ctx, nullptr, Yes, nullptr));
  EXPECT_STREQ("Success executing program in RAM", ctx.szStatusText);
  EXPECT_EQ((std::vector<uint8_t>{0x1D, 0x1F, 0x1D, 0x1F, 0x1D, 0x1F, 0x1D, 0x1D, 0x21}), chip.TypesSeen());
  const auto& r = chip.requests;
  EXPECT_EQ(0x04000400u, Le32(r[0], 1));
  EXPECT_EQ(1 + 4 + 248u, r[0].size());
  EXPECT_EQ(0x040004F8u, Le32(r[2], 1));
  EXPECT_EQ(1 + 4 + 104u, r[4].size());
  EXPECT_EQ(1 + 4 + 127u, r[6].size());
  EXPECT_EQ(0x0400407Fu, Le32(r[7], 1));
  EXPECT_EQ(1 + 4 + 73u, r[7].size());
  EXPECT_EQ(0x04000524u, Le32(r[8], 1));
  for (uint32_t i = 0; i < 600; ++i) ASSERT_EQ(text[i], chip.memory[0x04000400 + i]);
  for (uint32_t i = 0; i < 200; ++i) ASSERT_EQ(0, chip.memory[0x04004000 + i]);
}

TEST_F(RamLoaderTest, RefusalsBeforeAnythingIsSent) {
  Program(32768 - 99, 100);
  EXPECT_EQ(FP_IMAGE_MISMATCH, FP_LoadAndRunRam(&ctx, nullptr, Yes, nullptr));
  EXPECT_STREQ("Image is not compatible with chip, image is larger than RAM.", ctx.szStatusText);
  Program(100, 0);
  EXPECT_EQ(FP_NULL_ARGUMENT, FP_LoadAndRunRam(&ctx, nullptr, nullptr, nullptr));
  ctx.iImageDeviceId = 0x0F030009;
  EXPECT_EQ(FP_IMAGE_MISMATCH, FP_LoadAndRunRam(&ctx, nullptr, No, nullptr));
  EXPECT_STREQ("Image is not compatible with chip, image built for 0x0F030009, connected device is 0x07030008",
               ctx.szStatusText);
  ctx.iImageFlags = FP_IMAGE_FLAG_RAW;
  EXPECT_EQ(FP_IMAGE_MISMATCH, FP_LoadAndRunRam(&ctx, nullptr, Yes, nullptr));
  EXPECT_STREQ("Image is not compatible with chip, cannot execute invalid image", ctx.szStatusText);
  ctx.iCodeProtection = FP_PROTECTION_ON;
  EXPECT_EQ(FP_PROTECTED, FP_LoadAndRunRam(&ctx, nullptr, Yes, nullptr));
  EXPECT_STREQ("Code protection prevents loading RAM", ctx.szStatusText);
  EXPECT_TRUE(chip.requests.empty());
}

TEST_F(RamLoaderTest, ChunkThatReadsBackDifferentlyStopsBeforeTheStart) {
  Program(600, 16);
  link.responder = [this, inner = link.responder](const std::vector<uint8_t>& frame) {
    inner(frame);
    if (frame[1] == 0x1D && chip.requests.size() == 3) chip.memory[0x04000400 + 300] ^= 0xFF;
  };
  EXPECT_EQ(FP_VERIFY_MISMATCH, FP_LoadAndRunRam(&ctx, nullptr, Yes, nullptr));
  EXPECT_STREQ("Verification failed at address 0x040004F8", ctx.szStatusText);
  for (const auto& r : chip.requests) EXPECT_NE(0x21, r[0]);
}

TEST_F(RamLoaderTest, WriteAndReadFailuresNameTheAddress) {
  Program(100, 300);
  chip.statusFor[0x1F] = 0xF9;
  EXPECT_EQ(FP_READ_FAULT, FP_LoadAndRunRam(&ctx, nullptr, Yes, nullptr));
  EXPECT_STREQ("Read error reading at address 0x04000400", ctx.szStatusText);
  chip.statusFor[0x1D] = 0xFE;
  EXPECT_EQ(FP_WRITE_FAULT, FP_LoadAndRunRam(&ctx, nullptr, Yes, nullptr));
  EXPECT_STREQ("Write error writing chunk at address 0x04000400", ctx.szStatusText);
  chip.statusFor.clear();
  Program(0, 300);
  int writes = 0;
  link.responder = [this, &writes, inner = link.responder](const std::vector<uint8_t>& frame) {
    if (frame[1] == 0x1D && ++writes == 2) chip.statusFor[0x1D] = 0xFE;
    inner(frame);
  };
  EXPECT_EQ(FP_WRITE_FAULT, FP_LoadAndRunRam(&ctx, nullptr, Yes, nullptr));
  EXPECT_STREQ("Write error writing bss at address 0x0400407F", ctx.szStatusText);
}

TEST_F(RamLoaderTest, EepromEraseByTheRomTouchesNothingElse) {
  ctx.iBootloaderVersion = 0x02000000;
  ctx.iBaudRate = 1000000;
  ASSERT_EQ(FP_OK, FP_EraseEeprom(&ctx, 1, nullptr, nullptr));
  EXPECT_EQ((std::vector<std::vector<uint8_t>>{{0x36, 0x00}}), chip.requests);
  EXPECT_TRUE(link.baudChanges.empty());
  ASSERT_EQ(FP_OK, FP_EraseEeprom(&ctx, 2, nullptr, nullptr));
  EXPECT_EQ((std::vector<uint8_t>{0x36, 0x01}), chip.requests.back());
  chip.statusFor[0x36] = 0xFF;
  EXPECT_EQ(FP_BOOTLOADER_UNSUPPORTED, FP_EraseEeprom(&ctx, 1, nullptr, nullptr));
  EXPECT_STREQ("Bootloader doesn't support erasing EEPROM", ctx.szStatusText);
}

TEST_F(RamLoaderTest, EepromEraseRefusals) {
  EXPECT_EQ(FP_BAD_ARGUMENT, FP_EraseEeprom(&ctx, 3, nullptr, nullptr));
  EXPECT_EQ(FP_BAD_ARGUMENT, FP_EraseEeprom(&ctx, 0, nullptr, nullptr));
  ctx.bEepromAvailable = 0;
  EXPECT_EQ(FP_CHIP_UNSUPPORTED, FP_EraseEeprom(&ctx, 1, nullptr, nullptr));
  ctx.bEepromAvailable = 1;
  ctx.pExtensionImage = nullptr;
  ctx.iExtensionImageLength = 0;
  EXPECT_EQ(FP_BOOTLOADER_UNSUPPORTED, FP_EraseEeprom(&ctx, 1, nullptr, nullptr));
  EXPECT_STREQ("Bootloader doesn't support EEPROM access", ctx.szStatusText);
  EXPECT_TRUE(chip.requests.empty());
}

// The whole exchange of an erase through the extension of a VX734x chip.
TEST_F(RamLoaderTest, EepromEraseThroughTheExtensionOfAVx734xChip) {
  ctx.iDeviceId = 0x07030008;
  ctx.iBaudRate = 1000000;
  ASSERT_EQ(FP_OK, FP_GetExtensionDetails(&ctx));
  // The port's own image stays as it was.
  ctx.iTextLength = 11;
  ctx.iEntryPoint = 0x1234;
  ASSERT_EQ(FP_OK, FP_EraseEeprom(&ctx, 1, nullptr, nullptr));
  EXPECT_EQ(11u, ctx.iTextLength);
  EXPECT_EQ(0x1234u, ctx.iEntryPoint);

  std::vector<uint8_t> expected;
  for (int i = 0; i < 15; ++i) expected.insert(expected.end(), {0x1D, 0x1F});  // 3 524 bytes of text
  expected.insert(expected.end(), {0x1D, 0x21, 0x36, 0x21, 0x27});             // bss, start, erase, back
  EXPECT_EQ(expected, chip.TypesSeen());
  const auto& r = chip.requests;
  EXPECT_EQ(0x04000400u, Le32(r[0], 1));
  EXPECT_EQ(1 + 4 + (3524 - 14 * 248u), r[28].size());
  EXPECT_EQ(0x040011C4u, Le32(r[30], 1));
  EXPECT_EQ(1 + 4 + 116u, r[30].size());
  EXPECT_EQ(0x04000524u, Le32(r[31], 1));
  EXPECT_EQ((std::vector<uint8_t>{0x36, 0x00}), r[32]);
  EXPECT_EQ((std::vector<uint8_t>{0x21, 0x66, 0, 0, 0}), r[33]);
  EXPECT_EQ((std::vector<uint8_t>{0x27, 0x01}), r[34]);
  EXPECT_EQ((std::vector<unsigned>{38400, 1000000}), link.baudChanges);
  EXPECT_EQ(1000000u, ctx.iBaudRate);
}

// The embedded extensions hold no target code: behind a real cable they are never sent,
// and the cause names the file the operator must supply. An extension whose sections or
// entry point lie outside the chip's RAM is refused before anything is written, although
// its size alone would fit.
TEST_F(RamLoaderTest, ExtensionsThatCannotRunAreNeverSent) {
  struct Case {
    bool simulated;
    uint32_t ramSize;
    int status;
    const char* cause;
  };
  const Case cases[] = {
      {false, 32768, FP_BOOTLOADER_UNSUPPORTED, "set ExtensionVX734x in [Config] or --extension VX734x=FILE"},
      {true, 4096, FP_IMAGE_MISMATCH, "does not fit this chip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    FP_BeginJob(&ctx);
    chip.requests.clear();
    link.simulatedTargets = c.simulated;
    ctx.iRamSize = c.ramSize;
    ASSERT_EQ(FP_OK, FP_GetExtensionDetails(&ctx));
    EXPECT_EQ(c.status, FP_EraseEeprom(&ctx, 1, nullptr, nullptr));
    EXPECT_TRUE(chip.requests.empty());
    EXPECT_NE(std::string(ctx.szFailureCause).find(c.cause), std::string::npos) << ctx.szFailureCause;
  }
}

TEST_F(RamLoaderTest, Vx735xReturnsToTheRomWithoutASpeedChange) {
  ctx.iChipId = 0x1000A686;
  ctx.iByteOrder = 1;
  ctx.iDeviceId = 0x0903000A;
  ASSERT_EQ(FP_OK, FP_GetExtensionDetails(&ctx));
  ASSERT_EQ(FP_OK, FP_EraseEeprom(&ctx, 1, nullptr, nullptr));
  EXPECT_EQ((std::vector<uint8_t>{0x21, 0xFF, 0xFF, 0xFF, 0xFF}), chip.requests.back());
  EXPECT_TRUE(link.baudChanges.empty());
}

TEST_F(RamLoaderTest, ReturnToBootloaderFailures) {
  ctx.iExtensionEntry = 0x66;
  ctx.iBaudRate = 1000000;
  chip.statusFor[0x21] = 0x01;
  EXPECT_EQ(FP_LINK_FAILURE, FP_ReturnToBootloader(&ctx));
  EXPECT_STREQ("Communication failure executing bootloader", ctx.szStatusText);
  chip.statusFor.clear();
  chip.silent.insert(0x27);
  EXPECT_EQ(FP_LINK_FAILURE, FP_ReturnToBootloader(&ctx));
  EXPECT_STREQ("Communication failure selecting baud rate", ctx.szStatusText);
  link.failBaud = true;
  EXPECT_EQ(FP_FAILED, FP_ReturnToBootloader(&ctx));
  EXPECT_STREQ(" selecting baud rate", ctx.szStatusText);
}

TEST_F(RamLoaderTest, ExtensionFailuresAreReportedInThePortsRecord) {
  ctx.iRamSize = 2048;  // too small for the VX734x extension
  ASSERT_EQ(FP_OK, FP_GetExtensionDetails(&ctx));
  EXPECT_EQ(FP_IMAGE_MISMATCH, FP_LoadExtension(&ctx, "EEPROM access"));
  EXPECT_STREQ("Image is not compatible with chip, extension binary does not fit the chip's RAM", ctx.szStatusText);
  static const uint8_t broken[64] = {0x07, 0x03, 0x00, 0x08, 0x12, 0x34, 0x56, 0x78, 0x11, 0x22, 0x33, 0x44,
                                     0x55, 0x66, 0x77, 0x88, 0,    0,    0,    0,    0,    0,    0,    0,
                                     0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                                     0,    0,    0,    0,    0,    0,    0,    0,    0x01, 0x00, 0x03, 0x71};
  ctx.pExtensionImage = broken;
  ctx.iExtensionImageLength = sizeof broken;
  EXPECT_EQ(FP_BAD_IMAGE, FP_LoadExtension(&ctx, "EEPROM access"));
  EXPECT_STREQ("Invalid image file loading extension binary", ctx.szStatusText);
  EXPECT_TRUE(chip.requests.empty());
}

}  // namespace
