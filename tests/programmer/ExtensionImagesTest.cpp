/*
 * Checks the extension images built into the programmer and the files that can replace them. The
 * plain tests compare parsed header fields and raw bytes of the embedded images with fixed values.
 * The fixture tests write files to a temporary directory, register them as overrides and ask
 * FP_GetExtensionDetails which image a given chip ID gets. Overrides are set without a
 * DeviceContext, so they outlast the call that set them and must be cleared after each test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device/FpStatus.h"
#include "image/FirmwareImage.h"
#include "programmer/ExtensionImages.h"
#include "programmer/FlashProgrammer.h"

namespace {

struct Expected {
  uint32_t chipClass;
  uint32_t size;
  uint32_t deviceId;
  uint32_t textAddress, textLength, bssAddress, bssLength, entry, reentry;
};
// In each row bss starts where text ends: 0x04000400 + 3524 gives 0x040011C4.
constexpr Expected kExpected[] = {
    {0x8000, 3582, 0x07030008, 0x04000400, 3524, 0x040011C4, 116, 0x04000524, 0x66},
    {0xB000, 2872, 0x0F030009, 0x04000400, 2812, 0x04000EFC, 16, 0x04000BE9, 0x66},
    {0xA000, 5893, 0x0903000A, 0x20000300, 5832, 0x200019C8, 28, 0x20000300, 0xFFFFFFFF},
};

TEST(ExtensionImages, EmbeddedImagesHaveTheTablesLayout) {
  for (const Expected& e : kExpected) {
    uint32_t length = 0;
    const uint8_t* image = FP_EmbeddedExtensionImage(e.chipClass, &length);
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(e.size, length);
    EXPECT_EQ(e.reentry, FP_ExtensionInfoForClass(e.chipClass)->iReentryAddress);

    DeviceContext ctx;
    ASSERT_EQ(FP_OK, FP_ParseImage(&ctx, image, length)) << std::hex << e.chipClass;
    EXPECT_EQ(0u, ctx.iImageFlags & FP_IMAGE_FLAG_RAW);
    EXPECT_EQ(e.deviceId, ctx.iImageDeviceId);
    EXPECT_EQ(e.textAddress, ctx.iTextAddress);
    EXPECT_EQ(e.textLength, ctx.iTextLength);
    EXPECT_EQ(e.bssAddress, ctx.iBssAddress);
    EXPECT_EQ(e.bssLength, ctx.iBssLength);
    EXPECT_EQ(e.entry, ctx.iEntryPoint);
    // The text follows a 60-byte header and is used in place, not copied. In the first row 60 +
    // 3524 is 3584, two bytes more than the image's 3582, so the loop below reads two bytes past
    // the reported length.
    EXPECT_EQ(image + 60, ctx.pTextData);
    // Whatever of the text lies past the end of the image reads as zeros.
    for (uint32_t i = length; i < 60 + e.textLength; ++i) EXPECT_EQ(0, image[i]);
  }
  // The odd starting value shows that an unknown class leaves the length untouched as well as
  // returning null.
  uint32_t length = 7;
  EXPECT_EQ(nullptr, FP_EmbeddedExtensionImage(0x4000, &length));
  EXPECT_EQ(7u, length);
}

TEST(ExtensionImages, BigEndianHeaderBytes) {
  const uint8_t* image = FP_EmbeddedExtensionImage(0x8000, nullptr);
  const std::vector<uint8_t> head(image, image + 16);
  EXPECT_EQ((std::vector<uint8_t>{0x07, 0x03, 0x00, 0x08, 0x12, 0x34, 0x56, 0x78, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66,
                                  0x77, 0x88}),
            head);
  EXPECT_EQ((std::vector<uint8_t>{0x01, 0x00, 0x03, 0x71, 0x04, 0x71, 0x00, 0x1D}),
            std::vector<uint8_t>(image + 0x2C, image + 0x34));
  // The entry point as stored, high byte first: 0x04000524, the value in the first row of
  // kExpected.
  EXPECT_EQ((std::vector<uint8_t>{0x04, 0x00, 0x05, 0x24}), std::vector<uint8_t>(image + 0x38, image + 0x3C));
  // Class 0xA000 stores its words low byte first, so device ID 0x0903000A begins with 0x0A.
  const uint8_t* little = FP_EmbeddedExtensionImage(0xA000, nullptr);
  EXPECT_EQ((std::vector<uint8_t>{0x0A, 0x00, 0x03, 0x09, 0x78, 0x56, 0x34, 0x12}),
            std::vector<uint8_t>(little, little + 8));
}

class ExtensionOverrideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name in the path keeps the fixture's tests out of each other's directories.
    dir = std::filesystem::temp_directory_path() /
          ("vx-ext-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    FP_ClearExtensionOverrides();
    std::filesystem::remove_all(dir);
  }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = (dir / name).string();
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // the path is handed to the code under test.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }
  std::filesystem::path dir;
};

TEST_F(ExtensionOverrideTest, AnOperatorsFileReplacesTheEmbeddedImage) {
  uint32_t length = 0;
  const uint8_t* embedded = FP_EmbeddedExtensionImage(0xB000, &length);
  std::vector<uint8_t> file(embedded, embedded + length);
  file.push_back(0x5A);  // one byte longer than the embedded one
  const std::string path = Write("ext7345.bin", file);

  std::string error;
  // Lower case here and upper case in the spec further down: the name matches either way.
  ASSERT_EQ(FP_OK, FP_SetExtensionOverride("vx7345", path.c_str(), &error)) << error;
  DeviceContext ctx;
  ctx.iChipId = 0x0000B686;
  ASSERT_EQ(FP_OK, FP_GetExtensionDetails(&ctx));
  EXPECT_EQ(length + 1, ctx.iExtensionImageLength);
  EXPECT_EQ(file, std::vector<uint8_t>(ctx.pExtensionImage, ctx.pExtensionImage + length + 1));
  // This is the class's re-entry value from the extension table, not the entry point 0x04000BE9 in
  // the image header.
  EXPECT_EQ(0x66u, ctx.iExtensionEntry);

  // The other classes keep theirs; an empty path goes back to the embedded image.
  ctx.iChipId = 0x8686;
  ASSERT_EQ(FP_OK, FP_GetExtensionDetails(&ctx));
  EXPECT_EQ(FP_EmbeddedExtensionImage(0x8000, nullptr), ctx.pExtensionImage);
  // A spec is a name or a hexadecimal class, then an equals sign and a path.
  ASSERT_EQ(FP_OK, FP_SetExtensionOverrideFromSpec("0xB000=", &error));
  ctx.iChipId = 0xB686;
  ASSERT_EQ(FP_OK, FP_GetExtensionDetails(&ctx));
  EXPECT_EQ(embedded, ctx.pExtensionImage);
  ASSERT_EQ(FP_OK, FP_SetExtensionOverrideFromSpec(("VX7345=" + path).c_str(), &error)) << error;
  ASSERT_EQ(FP_OK, FP_GetExtensionDetails(&ctx));
  EXPECT_EQ(length + 1, ctx.iExtensionImageLength);
}

TEST_F(ExtensionOverrideTest, BadFilesAndNamesAreRefusedWithAReason) {
  std::string error;
  EXPECT_EQ(FP_BAD_ARGUMENT, FP_SetExtensionOverride("VX7322", "x.bin", &error));
  EXPECT_NE(std::string::npos, error.find("VX7322")) << error;
  // The name is accepted below, so it is the missing equals sign that gets this refused.
  EXPECT_EQ(FP_BAD_ARGUMENT, FP_SetExtensionOverrideFromSpec("VX734x", &error));

  const std::string missing = (dir / "missing.bin").string();
  EXPECT_EQ(FP_OPEN_FAILED, FP_SetExtensionOverride("VX734x", missing.c_str(), &error));
  EXPECT_NE(std::string::npos, error.find("Failed to open file")) << error;
  EXPECT_NE(std::string::npos, error.find(missing)) << error;

  // 100 bytes are more than the 60 of a header, so the content is refused here and not the length.
  const std::string raw = Write("raw.bin", std::vector<uint8_t>(100, 0xAA));
  EXPECT_EQ(FP_BAD_IMAGE, FP_SetExtensionOverride("VX734x", raw.c_str(), &error));
  EXPECT_NE(std::string::npos, error.find("no image header")) << error;

  uint32_t length = 0;
  const uint8_t* embedded = FP_EmbeddedExtensionImage(0x8000, &length);
  // The header survives the cut, but it still announces 3524 bytes of text where only 940 follow.
  const std::string cut = Write("cut.bin", std::vector<uint8_t>(embedded, embedded + 1000));
  EXPECT_EQ(FP_BAD_IMAGE, FP_SetExtensionOverride("VX734x", cut.c_str(), &error));
  EXPECT_NE(std::string::npos, error.find("text section is larger than file")) << error;

  // None of the refused calls may leave an override behind, so the class still gets its embedded
  // image.
  DeviceContext ctx;
  ctx.iChipId = 0x8686;
  ASSERT_EQ(FP_OK, FP_GetExtensionDetails(&ctx));
  EXPECT_EQ(embedded, ctx.pExtensionImage);
}

}  // namespace
