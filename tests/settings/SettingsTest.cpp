#include "settings/Settings.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstring>
#include <string>

#include "TempDir.h"

namespace {

// The path is process-wide; each test sets it to its own file.
TEST(SettingsPath, DefaultLiesBesideTheExecutable) {
  Cfg_SetPath(nullptr);
  Cfg_InitPath();
  char exe[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  std::string dir(exe);
  dir.resize(dir.rfind('/'));
  EXPECT_EQ(Cfg_GetPath(), dir + "/VX734xProgramer.ini");
}

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Cfg_SetPath(path.c_str());
    Cfg_InitPath();  // keeps the path given by the option
  }
  TempDir dir;
  std::string path = dir.File("VX734xProgramer.ini");
};

TEST_F(SettingsTest, InitPathKeepsAnExplicitPath) { EXPECT_EQ(Cfg_GetPath(), path); }

TEST_F(SettingsTest, IndexSelectsTheSection) {
  EXPECT_EQ(Cfg_SectionName(CFG_GLOBAL), "Config");
  EXPECT_EQ(Cfg_SectionName(0), "Config_0");
  EXPECT_EQ(Cfg_SectionName(11), "Config_11");

  Cfg_WriteInt(CFG_GLOBAL, "EEPROM", 0);
  Cfg_WriteInt(5, "ComPort", 0);
  Cfg_WriteString(7, "FileName", "/fw/100%s.bin");
  EXPECT_EQ(ReadAll(path), "[Config]\nEEPROM=0\n[Config_5]\nComPort=0\n[Config_7]\nFileName=/fw/100%s.bin\n");
  EXPECT_EQ(Cfg_ReadInt(CFG_GLOBAL, "EEPROM", 1), 0);
  EXPECT_EQ(Cfg_ReadInt(5, "ComPort", 1), 0);
  EXPECT_EQ(Cfg_ReadInt(4, "ComPort", 1), 1);
  EXPECT_EQ(Cfg_ReadInt(CFG_GLOBAL, "ComPort", 1), 1);
}

TEST_F(SettingsTest, ReadStringFillsA256ByteBuffer) {
  char buffer[CFG_STRING_SIZE + 8];
  std::memset(buffer, 'x', sizeof buffer);
  Cfg_ReadString(0, "FileName", "", buffer);
  EXPECT_STREQ(buffer, "");
  Cfg_ReadString(0, "FileName", "none", buffer);
  EXPECT_STREQ(buffer, "none");

  const std::string longText(300, 'a');
  Cfg_WriteString(0, "FileName", longText.c_str());
  std::memset(buffer, 'x', sizeof buffer);
  Cfg_ReadString(0, "FileName", "", buffer);
  EXPECT_EQ(std::string(buffer), longText.substr(0, 255));
  EXPECT_EQ(buffer[256], 'x');  // nothing written past the 256 bytes
}

}  // namespace
