#include "settings/Settings.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "TempDir.h"
#include "platform/Paths.h"
#include "support/TestEnv.h"

namespace {

using vxtest::NativePath;

// The path is process-wide; each test sets it to its own file.
TEST(SettingsPath, DefaultIsTheStationFileBesideTheExecutableElseThePerUserFile) {
  TempDir exeDir;
  TempDir config;
  const auto folder = [](const TempDir& d) {
    std::string path = d.File("");
    path.pop_back();  // the trailing slash
    return path;
  };
  const std::string beside = exeDir.File("VX734xProgramer.ini");
#ifdef _WIN32
  // The account's known folder, which no variable moves (the Wine test has a prefix of its
  // own).
  const std::string perUser = vxplatform::UserSettingsFolder() + "\\vxprog.ini";
  std::filesystem::remove(std::filesystem::path(perUser));
#else
  const std::string perUser = config.File("vxprog/vxprog.ini");
  vxtest::SetEnv("XDG_CONFIG_HOME", folder(config).c_str());
#endif

  // No station file: the per-user file, whose folder the first write makes. Its path has
  // one kind of separator, as messages show it.
  EXPECT_EQ(Cfg_ChoosePath(folder(exeDir)), NativePath(perUser));
  Cfg_SetPath(nullptr);
  Cfg_InitPath();
  EXPECT_EQ(NativePath(Cfg_GetPath()), NativePath(perUser));  // the test executable has no station file either
  EXPECT_TRUE(Cfg_WriteInt(CFG_GLOBAL, "EEPROM", 0)) << Cfg_LastWriteError();
  EXPECT_EQ(WithoutCr(ReadAll(perUser)), "[Config]\nEEPROM=0\n");
#ifndef _WIN32  // Windows folders take their access from the folder above
  EXPECT_EQ(std::filesystem::status(config.File("vxprog")).permissions(), std::filesystem::perms::owner_all);
#endif

  // A station file beside the executable is kept.
  WriteAll(beside, "[Config]\n");
  EXPECT_EQ(Cfg_ChoosePath(folder(exeDir)), NativePath(beside));
#ifdef _WIN32
  std::filesystem::remove(std::filesystem::path(perUser));
  Cfg_SetPath(nullptr);
#else

  // Without XDG_CONFIG_HOME (or with a relative one): ~/.config. Nothing is created by
  // choosing, so a made-up home folder will do.
  ::unlink(beside.c_str());
  const char* realHome = std::getenv("HOME");
  const std::string savedHome = realHome ? realHome : "";
  vxtest::SetEnv("HOME", "/home/vxprog-test");
  vxtest::UnsetEnv("XDG_CONFIG_HOME");
  EXPECT_EQ(Cfg_ChoosePath(folder(exeDir)), "/home/vxprog-test/.config/vxprog/vxprog.ini");
  vxtest::SetEnv("XDG_CONFIG_HOME", "relative/dir");
  EXPECT_EQ(Cfg_ChoosePath(folder(exeDir)), "/home/vxprog-test/.config/vxprog/vxprog.ini");
  vxtest::SetEnv("HOME", savedHome.c_str());
  vxtest::UnsetEnv("XDG_CONFIG_HOME");
  Cfg_SetPath(nullptr);
#endif
}

// A settings file that cannot be written is reported, with the reason, never swallowed.
TEST(SettingsPath, FailedWriteKeepsItsReason) {
  TempDir dir;
  Cfg_SetPath(dir.File("no/such/folder/s.ini").c_str());
  EXPECT_FALSE(Cfg_WriteInt(CFG_GLOBAL, "EEPROM", 1));
  EXPECT_FALSE(Cfg_LastWriteError().empty());
  Cfg_SetPath(nullptr);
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
  EXPECT_EQ(WithoutCr(ReadAll(path)),
            "[Config]\nEEPROM=0\n[Config_5]\nComPort=0\n[Config_7]\nFileName=/fw/100%s.bin\n");
  EXPECT_EQ(Cfg_ReadInt(CFG_GLOBAL, "EEPROM", 1), 0);
  EXPECT_EQ(Cfg_ReadInt(5, "ComPort", 1), 0);
  EXPECT_EQ(Cfg_ReadInt(4, "ComPort", 1), 1);
  EXPECT_EQ(Cfg_ReadInt(CFG_GLOBAL, "ComPort", 1), 1);
}

// One station-wide file serves every account: a key the operator's file lacks comes from
// it, a key the operator's file holds (empty too) wins, and writes never reach it.
TEST_F(SettingsTest, TheStationFileLiesUnderTheOperatorsKeyByKey) {
  const std::string station = dir.File("station.ini");
  const std::string stationText =
      "[Config]\nDatabase=postgresql://vxprog@records/production\nStation=line1-st3\nOnResult=print-label\n"
      "EEPROM=0\n[Config_2]\nComPort=0\n";
  WriteAll(station, stationText);
  WriteAll(path, "[Config]\nStation=bench-7\nOnResult=\n");
  vxtest::SetEnv(CFG_STATION_FILE_VARIABLE, station.c_str());
  char buffer[CFG_STRING_SIZE];
  const std::pair<const char*, const char*> strings[] = {
      {"Database", "postgresql://vxprog@records/production"}, {"Station", "bench-7"}, {"OnResult", ""}};
  for (const auto& [key, value] : strings) {
    Cfg_ReadString(CFG_GLOBAL, key, "-", buffer);
    EXPECT_STREQ(buffer, value) << key;
  }
  EXPECT_EQ(Cfg_SourceOf(CFG_GLOBAL, "Database"), station);
  EXPECT_EQ(Cfg_SourceOf(CFG_GLOBAL, "Station"), path);
  EXPECT_EQ(Cfg_SourceOf(CFG_GLOBAL, "Operator"), "");
  EXPECT_EQ(Cfg_ReadInt(CFG_GLOBAL, "EEPROM", 1), 0);
  EXPECT_EQ(Cfg_ReadInt(2, "ComPort", 1), 0);

  // The window's writes go to the operator's file and override from then on.
  ASSERT_TRUE(Cfg_WriteInt(CFG_GLOBAL, "EEPROM", 1)) << Cfg_LastWriteError();
  EXPECT_EQ(Cfg_ReadInt(CFG_GLOBAL, "EEPROM", 0), 1);
  EXPECT_EQ(ReadAll(station), stationText);
  // Named as the settings file itself, the station file is still never written.
  Cfg_SetPath(station.c_str());
  EXPECT_FALSE(Cfg_WriteInt(CFG_GLOBAL, "EEPROM", 1));
  EXPECT_NE(Cfg_LastWriteError().find("station-wide"), std::string::npos) << Cfg_LastWriteError();
  EXPECT_EQ(ReadAll(station), stationText);

  // Set and empty: no station file.
  Cfg_SetPath(path.c_str());
  vxtest::SetEnv(CFG_STATION_FILE_VARIABLE, "");
  Cfg_ReadString(CFG_GLOBAL, "Database", "-", buffer);
  EXPECT_STREQ(buffer, "-");
  vxtest::UnsetEnv(CFG_STATION_FILE_VARIABLE);
  EXPECT_EQ(Cfg_StationPath(), vxplatform::StationSettingsFile());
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
