/*
 * Checks the bootloader commands of the VX7395 against a scripted chip, down to the bytes of the
 * frames. The fixture makes the chip's link the active driver and gives its handle to the context,
 * so a command call writes a frame, the fake records and answers it, and the command turns the
 * reply into a return code and data. Tests steer the replies through the chip's tables for status,
 * data and reply type. Driver and unlock key are shared by the whole program and are reset around
 * each test.
 */
#include <gtest/gtest.h>

#include <functional>

#include "FakeIspChip.h"
#include "device/FpStatus.h"
#include "isp/IspCommands.h"
#include "isp/IspUnlockKey.h"

namespace {

class IspCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FtSetDriver(&chip.link);
    ctx.hLink = chip.link.Handle();
    VX7395_ClearUnlockKey();
  }
  void TearDown() override {
    // The link is part of the fixture, so the driver must be taken out before the chip is
    // destroyed.
    FtSetDriver(nullptr);
    VX7395_ClearUnlockKey();
  }

  FakeIspChip chip;
  DeviceContext ctx;
};

TEST_F(IspCommandTest, RequestFramesAreByteExact) {
  const uint8_t data[3] = {1, 2, 3};
  uint8_t buffer[256];
  struct Case {
    const char* name;
    std::function<int(DeviceContext*)> call;
    uint8_t type;
    std::vector<uint8_t> header;
  };
  // Numbers go out with the lowest byte first: 1000000 = 0x000F4240 becomes 40 42 0F 00. Erase,
  // blank check, read and program send two zero bytes, then a 4-byte address and a 4-byte length,
  // so 0x9FC70 becomes 70 FC 09 00. Program adds its data behind these 10 bytes.
  const Case cases[] = {
      {"reset", [](DeviceContext* c) { return VX7395_Reset(c); }, 0x14, {}},
      {"baud", [](DeviceContext* c) { return VX7395_SetBaudrate(c, 1000000); }, 0x27, {0x01, 0x40, 0x42, 0x0F, 0x00}},
      {"device info", [](DeviceContext* c) { return VX7395_GetDeviceInfo(c); }, 0x32, {}},
      {"open", [](DeviceContext* c) { return VX7395_OpenMemory(c, 3, 1); }, 0x40, {0x03, 0x01}},
      {"erase",
       [](DeviceContext* c) { return VX7395_EraseMemory(c, 0x1234, 0x90000); },
       0x42,
       {0, 0, 0x34, 0x12, 0, 0, 0x00, 0x00, 0x09, 0x00}},
      {"blank check",
       [](DeviceContext* c) { return VX7395_BlankCheckMemory(c, 0x90000, 0x8000); },
       0x44,
       {0, 0, 0x00, 0x00, 0x09, 0x00, 0x00, 0x80, 0x00, 0x00}},
      {"read",
       [&](DeviceContext* c) { return VX7395_ReadMemory(c, 0x9FC70, 8, buffer); },
       0x46,
       {0x00, 0x00, 0x70, 0xFC, 0x09, 0x00, 0x08, 0x00, 0x00, 0x00}},
      {"program",
       [&](DeviceContext* c) { return VX7395_ProgramMemory(c, 0x200, 3, data); },
       0x48,
       {0, 0, 0x00, 0x02, 0, 0, 0x03, 0, 0, 0, 1, 2, 3}},
      {"close", [](DeviceContext* c) { return VX7395_CloseMemory(c); }, 0x4A, {0x00}},
      {"memory info", [&](DeviceContext* c) { return VX7395_GetMemoryInfo(c, 3, buffer, nullptr); }, 0x4C, {0x03}},
      {"unlock 0", [](DeviceContext* c) { return VX7395_UnlockISP(c, 0); }, 0x4E, {0x00}},
  };
  for (const Case& c : cases) {
    // Emptied for each command, so that the size check below proves that one call sends exactly
    // one frame.
    chip.link.writes.clear();
    EXPECT_EQ(c.call(&ctx), FP_OK) << c.name;
    ASSERT_EQ(chip.link.writes.size(), 1u) << c.name;
    EXPECT_EQ(chip.link.writes[0], IspFrameBytes(c.type, c.header)) << c.name;
  }
}

TEST_F(IspCommandTest, UnlockFramesCarryTheKeySettingOrZeros) {
  EXPECT_EQ(VX7395_UnlockISP(&ctx, 0), FP_OK);
  // A frame has 8 bytes besides its payload. Mode 0 sends just the mode byte, 8 + 1 = 9, and mode
  // 1 adds a 16-byte key field, 8 + 17 = 25.
  EXPECT_EQ(chip.link.writes.back().size(), 9u);

  std::vector<uint8_t> expected(17, 0);
  expected[0] = 0x01;
  EXPECT_EQ(VX7395_UnlockISP(&ctx, 1), FP_OK);
  EXPECT_EQ(chip.link.writes.back().size(), 25u);
  EXPECT_EQ(chip.link.writes.back(), IspFrameBytes(0x4E, expected));

  uint8_t key[16];
  for (int i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(0xA0 + i);
  VX7395_SetUnlockKey(key);
  std::copy(key, key + 16, expected.begin() + 1);
  // The expected first byte is still 1: mode 7 is sent as mode 1, together with the key.
  EXPECT_EQ(VX7395_UnlockISP(&ctx, 7), FP_OK);
  EXPECT_EQ(chip.link.writes.back(), IspFrameBytes(0x4E, expected));

  VX7395_ClearUnlockKey();
  std::fill(expected.begin() + 1, expected.end(), 0);
  EXPECT_EQ(VX7395_UnlockISP(&ctx, 1), FP_OK);
  EXPECT_EQ(chip.link.writes.back(), IspFrameBytes(0x4E, expected));
}

TEST_F(IspCommandTest, RefusalsWrongTypesAndOversizeData) {
  chip.status[0x46] = 0xF9;
  chip.status[0x42] = 0xFE;
  chip.status[0x40] = 0xFF;
  chip.status[0x4A] = 0xFB;
  uint8_t buffer[8];
  EXPECT_EQ(VX7395_ReadMemory(&ctx, 0, 8, buffer), FP_READ_FAULT);
  EXPECT_EQ(VX7395_EraseMemory(&ctx, 0, 8), FP_WRITE_FAULT);
  EXPECT_EQ(VX7395_OpenMemory(&ctx, 9, 1), FP_BOOTLOADER_UNSUPPORTED);
  EXPECT_EQ(VX7395_CloseMemory(&ctx), FP_LINK_FAILURE);

  // A blank check (0x44) must be answered with 0x45. The status in this reply is 0, so it is the
  // wrong type alone that makes the call fail.
  chip.replyTypeOverride[0x44] = 0x43;
  EXPECT_EQ(VX7395_BlankCheckMemory(&ctx, 0, 8), FP_LINK_FAILURE);

  const size_t before = chip.link.writes.size();
  std::vector<uint8_t> data(513);
  EXPECT_EQ(VX7395_ProgramMemory(&ctx, 0, 513, data.data()), FP_LINK_FAILURE);
  // A block of 513 bytes is turned down before anything is sent, so the number of writes stays the
  // same.
  EXPECT_EQ(chip.link.writes.size(), before);

  // The fake counts a request before it compares, so with 0 even the first one gets no answer, and
  // the command has to report the silence as a link failure.
  chip.silentAfter = 0;
  EXPECT_EQ(VX7395_Reset(&ctx), FP_LINK_FAILURE);
}

TEST_F(IspCommandTest, ReadRepliesFillOnlyWhatTheyCarry) {
  uint8_t buffer[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  uint32_t received = 99;
  // An empty entry still overrides the data. Without it the fake would serve 8 bytes from its
  // flash.
  chip.replyData[0x46] = {};
  EXPECT_EQ(VX7395_ReadMemory(&ctx, 0, 8, buffer, &received), FP_OK);
  EXPECT_EQ(received, 0u);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 8), std::vector<uint8_t>(8, 9));

  chip.replyData[0x46] = std::vector<uint8_t>(12, 1);
  EXPECT_EQ(VX7395_ReadMemory(&ctx, 0, 4, buffer, &received), FP_OK);
  // The count tells what the reply carried, 12, although just the 4 requested bytes were copied. A
  // caller must not take it for the number of valid bytes in its buffer.
  EXPECT_EQ(received, 12u);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 8), (std::vector<uint8_t>{1, 1, 1, 1, 9, 9, 9, 9}));

  std::vector<uint8_t> description(300, 0x33);
  chip.replyData[0x4C] = description;
  std::vector<uint8_t> out(300, 0);
  uint32_t length = 0;
  EXPECT_EQ(VX7395_GetMemoryInfo(&ctx, 0, out.data(), &length), FP_OK);
  EXPECT_EQ(length, 300u);
  EXPECT_EQ(out[255], 0x33);
  // At most 256 bytes are copied, while the length reports the full 300, so the byte at index 256
  // keeps its 0.
  EXPECT_EQ(out[256], 0);
}

}  // namespace
