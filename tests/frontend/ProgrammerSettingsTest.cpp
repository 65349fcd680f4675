/*
 * Checks how the unlock key and the extension images are taken from the settings file, a key file
 * or command-line options. The key, the extension overrides and the settings path live outside the
 * fixture and outlast a test, so they are reset before and after each one. The tests write a
 * settings file into a temporary folder, apply it, and then look at the result or at the error
 * text.
 */
#include "frontend/ProgrammerSettings.h"

#include <gtest/gtest.h>

#include "TempDir.h"
#include "isp/IspUnlockKey.h"
#include "programmer/ExtensionImages.h"
#include "settings/Settings.h"

namespace {

class ProgrammerSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Cfg_SetPath(settings.c_str());
    VX7395_ClearUnlockKey();
    FP_ClearExtensionOverrides();
  }
  void TearDown() override {
    Cfg_SetPath(nullptr);
    VX7395_ClearUnlockKey();
    FP_ClearExtensionOverrides();
  }
  // A copy of the embedded VX734x extension stands in for an operator's real file.
  std::string WriteExtensionFile() {
    uint32_t length = 0;
    const uint8_t* data = FP_EmbeddedExtensionImage(0x8000, &length);
    const std::string path = dir.File("ext734x.bin");
    WriteAll(path, std::string(reinterpret_cast<const char*>(data), length));
    return path;
  }
  TempDir dir;
  // Built from dir, so it must stay declared after it: members are initialised in the order of
  // declaration.
  std::string settings = dir.File("VX734xProgramer.ini");
  std::string error;
};

TEST_F(ProgrammerSettingsTest, UnlockKeyFromSettingsAndKeyFile) {
  // No settings file has been written yet. Having no key at all counts as success and leaves the
  // key unset.
  ASSERT_TRUE(vxfront::ApplyUnlockKey("", &error)) << error;
  EXPECT_FALSE(VX7395_IsUnlockKeySet());

  WriteAll(settings, "[Config]\nIspUnlockKey=00112233445566778899AABBCCDDEEFF\n");
  ASSERT_TRUE(vxfront::ApplyUnlockKey("", &error)) << error;
  EXPECT_TRUE(VX7395_IsUnlockKeySet());

  const std::string keyFile = dir.File("key.txt");
  WriteAll(keyFile, "ffeeddccbbaa99887766554433221100\n");
  // The settings file still holds the other key, so this shows that a key file wins. The first hex
  // pair becomes key[0] (ff) and the last becomes key[15] (00); the line end after the digits is
  // accepted.
  ASSERT_TRUE(vxfront::ApplyUnlockKey(keyFile, &error)) << error;
  uint8_t key[16] = {};
  VX7395_GetUnlockKey(key);
  EXPECT_EQ(key[0], 0xFF);
  EXPECT_EQ(key[15], 0x00);
}

TEST_F(ProgrammerSettingsTest, MalformedKeyIsAnErrorThatNeverShowsTheValue) {
  WriteAll(settings, "[Config]\nIspUnlockKey=0011223344556677SECRET\n");
  EXPECT_FALSE(vxfront::ApplyUnlockKey("", &error));
  EXPECT_NE(error.find("IspUnlockKey"), std::string::npos);
  // The error names the setting and the file it came from, which is enough to find the bad line
  // without repeating the key.
  EXPECT_NE(error.find(settings), std::string::npos);
  EXPECT_EQ(error.find("SECRET"), std::string::npos);
  EXPECT_FALSE(VX7395_IsUnlockKeySet());
}

TEST_F(ProgrammerSettingsTest, ExtensionFilesFromSettingsAndOptions) {
  const std::string good = WriteExtensionFile();
  WriteAll(settings, "[Config]\nExtensionVX734x=" + good + "\n");
  EXPECT_TRUE(vxfront::ApplyExtensionFiles({}, &error)) << error;
  EXPECT_TRUE(vxfront::ApplyExtensionFiles({"VX735x=" + good}, &error)) << error;

  const struct {
    const char* settingsText;
    std::vector<std::string> options;
    const char* named;  // what the error must name
  } bad[] = {
      {"[Config]\nExtensionVX7345=/no/such/ext.bin\n", {}, "ExtensionVX7345"},
      {"", {"VX734x=/no/such/ext.bin"}, "--extension VX734x="},
      {"", {"VX9999=/tmp/x.bin"}, "--extension VX9999="},
  };
  for (const auto& c : bad) {
    // Rewritten for each row, so that an entry left by an earlier row cannot cause the failure.
    // The texts in named differ too, so an old message still in error would not match.
    WriteAll(settings, c.settingsText);
    EXPECT_FALSE(vxfront::ApplyExtensionFiles(c.options, &error)) << c.named;
    EXPECT_NE(error.find(c.named), std::string::npos) << error;
  }
}

}  // namespace
