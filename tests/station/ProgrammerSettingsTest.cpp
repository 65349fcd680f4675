/*
 * Checks how the key, exact-sequence flag, extension images and firmware file that a run starts
 * with are accepted or refused. Most tests write a settings file, call one of the vxstation
 * functions on it and then look at two things: the state left behind in the programmer, and the
 * error text, which has to name the culprit without showing a key. That state is shared by the
 * whole process, so it is put back around or at the end of a test. The firmware check stands
 * apart: it needs no settings and runs from a table of paths.
 */
#include "station/ProgrammerSettings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "TempDir.h"
#include "device/DeviceContext.h"
#include "isp/IspUnlockKey.h"
#include "programmer/ExtensionImages.h"
#include "settings/Settings.h"
#include "station/FirmwareFile.h"
#include "support/TestEnv.h"

namespace {

// Clears the key and the extension overrides both before and after each test, so neither an
// earlier test nor a failed one leaves its state to the next. The exact-sequence flag is not among
// them; the test that sets it puts it back itself.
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
    // The length is passed explicitly because the image is binary: a zero byte in it would end a
    // string built from the pointer alone.
    WriteAll(path, std::string(reinterpret_cast<const char*>(data), length));
    return path;
  }
  TempDir dir;
  // Must stay declared after dir, since members are initialized in order of declaration and this
  // path is built from dir.
  std::string settings = dir.File("VX734xProgramer.ini");
  std::string error;
};

TEST_F(ProgrammerSettingsTest, UnlockKeyFromSettingsAndKeyFile) {
#ifdef _WIN32
  GTEST_SKIP() << "on Windows who may read a file is its access list, which chmod does not set; "
                  "tests/windows/run-wine-tests.sh checks a shared and a private key file with vxprog.exe";
#endif
  // No settings file has been written yet and no key file is named: having no key at all counts as
  // success and leaves the key unset.
  ASSERT_TRUE(vxstation::ApplyUnlockKey("", &error)) << error;
  EXPECT_FALSE(VX7395_IsUnlockKeySet());

  WriteAll(settings, "[Config]\nIspUnlockKey=00112233445566778899AABBCCDDEEFF\n");
  ASSERT_TRUE(vxstation::ApplyUnlockKey("", &error)) << error;
  EXPECT_TRUE(VX7395_IsUnlockKeySet());

  // A key file readable by its owner or a group is used; one that every user can read is
  // refused, with the command that fixes it, and the key stays as it was.
  WriteAll(settings, "[Config]\n");
  // The settings file no longer holds a key, so a key found set below can come from this file
  // alone.
  const std::string keyFile = dir.File("key.txt");
  WriteAll(keyFile, "ffeeddccbbaa99887766554433221100\n");
  for (mode_t mode : {0600, 0640, 0440}) {
    ASSERT_EQ(::chmod(keyFile.c_str(), mode), 0);
    // Without this, a key loaded in an earlier round would hide a mode whose file was not read.
    VX7395_ClearUnlockKey();
    ASSERT_TRUE(vxstation::ApplyUnlockKey(keyFile, &error)) << std::oct << mode << " " << error;
    uint8_t key[16] = {};
    VX7395_GetUnlockKey(key);
    // The first pair of digits, ff, lands in key[0] and the last, 00, in key[15]; lower-case
    // digits are taken too.
    EXPECT_EQ(key[0], 0xFF);
    EXPECT_EQ(key[15], 0x00);
  }
  // The test's folder is private: there even a 0644 file is its owner's alone.
  ASSERT_EQ(::chmod(keyFile.c_str(), 0644), 0);
  ASSERT_TRUE(vxstation::ApplyUnlockKey(keyFile, &error)) << error;
  // Opens the folder to other users, so from here on the file's own mode decides. The same 0644
  // that passed a line earlier is now refused.
  ASSERT_EQ(::chmod(dir.File("").c_str(), 0755), 0);
  // Each mode has the read bit for others (the 4 in the last digit). 0604 gives the group nothing
  // and is still refused, so group access plays no part.
  for (mode_t mode : {0644, 0604, 0444}) {
    ASSERT_EQ(::chmod(keyFile.c_str(), mode), 0);
    VX7395_ClearUnlockKey();
    EXPECT_FALSE(vxstation::ApplyUnlockKey(keyFile, &error)) << std::oct << mode;
    EXPECT_NE(error.find("chmod o-r " + keyFile), std::string::npos) << error;
    EXPECT_EQ(error.find("ffeedd"), std::string::npos) << error;
    EXPECT_FALSE(VX7395_IsUnlockKeySet());
  }
}

// A key in a settings file is as secret as one in a key file: a file every user can read
// is refused with the command that fixes it, the operator's own file or the station's.
TEST_F(ProgrammerSettingsTest, UnlockKeyInASettingsFileEveryoneCanReadIsRefused) {
#ifdef _WIN32
  GTEST_SKIP() << "on Windows who may read a file is its access list, which chmod does not set; "
                  "tests/windows/run-wine-tests.sh checks a shared and a private key file with vxprog.exe";
#endif
  // In a private folder the 0644 rows below would pass as their owner's alone, so the folder is
  // opened first.
  ASSERT_EQ(::chmod(dir.File("").c_str(), 0755), 0);
  const std::string station = dir.File("station.ini");
  vxtest::SetEnv(CFG_STATION_FILE_VARIABLE, station.c_str());
  const std::string key = "[Config]\nIspUnlockKey=00112233445566778899AABBCCDDEEFF\n";
  struct Case {
    const char* name;
    std::string ownText;
    mode_t ownMode;
    std::string stationText;
    mode_t stationMode;
    std::string refusedFile;  // empty: the key is taken
  };
  // The file that supplies the key is the one whose mode counts. In the last row the own file's
  // key wins, so the station file's 0644 does no harm; in the first, a 0644 station file without a
  // key is no reason to refuse.
  const Case cases[] = {
      {"own file private", key, 0600, "", 0644, ""},
      {"own file readable by all", key, 0644, "", 0644, settings},
      {"station file for one group", "", 0600, key, 0640, ""},
      {"station file readable by all", "", 0600, key, 0644, station},
      {"own key over a readable station file", key, 0600, key, 0644, ""},
  };
  for (const Case& c : cases) {
    WriteAll(settings, c.ownText);
    WriteAll(station, c.stationText);
    ASSERT_EQ(::chmod(settings.c_str(), c.ownMode), 0);
    ASSERT_EQ(::chmod(station.c_str(), c.stationMode), 0);
    VX7395_ClearUnlockKey();
    EXPECT_EQ(vxstation::ApplyUnlockKey("", &error), c.refusedFile.empty()) << c.name << ": " << error;
    EXPECT_EQ(VX7395_IsUnlockKeySet(), c.refusedFile.empty()) << c.name;
    if (!c.refusedFile.empty()) {
      EXPECT_NE(error.find("chmod o-r " + c.refusedFile), std::string::npos) << c.name << ": " << error;
      EXPECT_EQ(error.find("00112233"), std::string::npos) << error;
    }
  }
  // The environment outlives the test and TearDown does not touch this variable, so a later test
  // would still be pointed at this station file.
  vxtest::UnsetEnv(CFG_STATION_FILE_VARIABLE);
}

// An empty optional leaves the choice to the settings file; a given value wins over it in both
// directions, false over ExactSequence=1 and true over ExactSequence=0. The return value is the
// choice in force.
TEST_F(ProgrammerSettingsTest, ExactSequenceFromSettingsUnlessTheFrontEndChose) {
  EXPECT_FALSE(vxstation::ApplyExactSequence(std::nullopt));
  EXPECT_FALSE(FP_ExactSequence());
  WriteAll(settings, "[Config]\nExactSequence=1\n");
  EXPECT_TRUE(vxstation::ApplyExactSequence(std::nullopt));
  EXPECT_TRUE(FP_ExactSequence());
  EXPECT_FALSE(vxstation::ApplyExactSequence(false));
  EXPECT_FALSE(FP_ExactSequence());
  WriteAll(settings, "[Config]\nExactSequence=0\n");
  EXPECT_TRUE(vxstation::ApplyExactSequence(true));
  EXPECT_TRUE(FP_ExactSequence());
  // The flag is process-wide and not reset by the fixture.
  FP_SetExactSequence(false);
}

// The value has 16 hex digits and then letters that are not all hex, so it cannot give a 16-byte
// key. The error names the entry and its file instead of quoting the value.
TEST_F(ProgrammerSettingsTest, MalformedKeyIsAnErrorThatNeverShowsTheValue) {
  WriteAll(settings, "[Config]\nIspUnlockKey=0011223344556677SECRET\n");
  EXPECT_FALSE(vxstation::ApplyUnlockKey("", &error));
  EXPECT_NE(error.find("IspUnlockKey"), std::string::npos);
  EXPECT_NE(error.find(settings), std::string::npos);
  EXPECT_EQ(error.find("SECRET"), std::string::npos);
  EXPECT_FALSE(VX7395_IsUnlockKeySet());
}

#ifndef _WIN32  // fifos are POSIX's
TEST_F(ProgrammerSettingsTest, ExtensionFilesFromSettingsAndOptions) {
  const std::string good = WriteExtensionFile();
  const std::string fifo = dir.File("ext.fifo");
  // Nothing ever opens the writing end, so a plain blocking open for reading would hang the test
  // here instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  WriteAll(settings, "[Config]\nExtensionVX734x=" + good + "\n");
  EXPECT_TRUE(vxstation::ApplyExtensionFiles({}, &error)) << error;
  // The copied VX734x image is accepted under the VX735x name as well.
  EXPECT_TRUE(vxstation::ApplyExtensionFiles({"VX735x=" + good}, &error)) << error;

  const struct {
    std::string settingsText;
    std::vector<std::string> options;
    // For a bad settings entry this is the entry's name, for a bad option its spelling on the
    // command line, and otherwise the reason for the refusal.
    std::string named;  // what the error must name
  } bad[] = {
      {"[Config]\nExtensionVX7345=/no/such/ext.bin\n", {}, "ExtensionVX7345"},
      {"", {"VX734x=/no/such/ext.bin"}, "--extension VX734x="},
      {"", {"VX9999=/tmp/x.bin"}, "--extension VX9999="},
      // An empty path would silently mean the built-in image.
      {"", {"VX734x="}, "no file given"},
      {"", {"VX734x=/dev/zero"}, "device"},
      {"", {"VX734x=" + fifo}, "FIFO"},
      {"[Config]\nExtensionVX735x=/dev/zero\n", {}, "ExtensionVX735x"},
  };
  for (const auto& c : bad) {
    WriteAll(settings, c.settingsText);
    FP_ClearExtensionOverrides();
    EXPECT_FALSE(vxstation::ApplyExtensionFiles(c.options, &error)) << c.named;
    EXPECT_NE(error.find(c.named), std::string::npos) << error;
  }
}
#endif

#ifndef _WIN32  // fifos are POSIX's
// Every input file is read without trusting its name: a FIFO or a device is refused at
// once (never waited on or read for ever), with a message that names the file.
TEST_F(ProgrammerSettingsTest, KeyAndSettingsFilesThatAreNotRegularFilesAreRefused) {
  const std::string fifo = dir.File("key.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  WriteAll(settings, "[Config]\n");
  for (const std::string& path : {fifo, std::string("/dev/zero"), dir.File("")}) {
    EXPECT_FALSE(vxstation::ApplyUnlockKey(path, &error)) << path;
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_FALSE(VX7395_IsUnlockKeySet());
    EXPECT_FALSE(vxstation::CheckSettingsFile(path, false, &error)) << path;
    EXPECT_NE(error.find("settings file " + path), std::string::npos) << error;
  }
  // The flag says whether the file must exist: a missing one passes with false and is "not found"
  // with true. The second call also shows that the first did not create it.
  EXPECT_TRUE(vxstation::CheckSettingsFile(dir.File("new.ini"), false, &error)) << error;
  EXPECT_FALSE(vxstation::CheckSettingsFile(dir.File("new.ini"), true, &error));
  EXPECT_NE(error.find("not found"), std::string::npos) << error;
  EXPECT_TRUE(vxstation::CheckSettingsFile(settings, true, &error)) << error;
}
#endif

#ifndef _WIN32  // fifos are POSIX's
// The one firmware file check of both front ends, with the window's texts.
TEST(FirmwareFile, CheckTable) {
  TempDir dir;
  const std::string fifo = dir.File("fw.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  WriteAll(dir.File("empty.bin"), "");
  WriteAll(dir.File("one.bin"), "\x5A");
  // 524288 bytes (512 KiB) is the largest size accepted; big.bin, one byte longer, is the first
  // that is too big.
  WriteAll(dir.File("max.bin"), std::string(524288, '\x5A'));
  WriteAll(dir.File("big.bin"), std::string(524289, '\x5A'));
  const struct {
    std::string path;
    vxstation::FirmwareCheck check;
    std::string text;
  } cases[] = {
      {dir.File("missing.bin"), vxstation::FirmwareCheck::NotExist, "Firmware not exist!"},
      {"", vxstation::FirmwareCheck::NotExist, "Firmware not exist!"},
      {dir.File("empty.bin"), vxstation::FirmwareCheck::Empty, "Firmware file is empty!"},
      {dir.File("big.bin"), vxstation::FirmwareCheck::TooBig, "Firmware too big!"},
      {fifo, vxstation::FirmwareCheck::NotRegular, "Firmware is not a regular file!"},
      {"/dev/zero", vxstation::FirmwareCheck::NotRegular, "Firmware is not a regular file!"},
      {dir.File(""), vxstation::FirmwareCheck::NotRegular, "Firmware is not a regular file!"},
      {dir.File("one.bin"), vxstation::FirmwareCheck::Ok, ""},
      {dir.File("max.bin"), vxstation::FirmwareCheck::Ok, ""},
  };
  for (const auto& c : cases) {
    // Starts from zero for each path, so a size left by the previous row cannot satisfy the
    // comparison below.
    uint64_t size = 0;
    std::string reason;
    EXPECT_EQ(vxstation::CheckFirmwareFile(c.path, &size, &reason), c.check) << c.path;
    EXPECT_EQ(vxstation::FirmwareCheckText(c.check), c.text);
    if (c.check == vxstation::FirmwareCheck::Ok) {
      // The size is compared for accepted files alone; a refused path promises nothing about it
      // here.
      EXPECT_EQ(size, ReadAll(c.path).size());
    }
  }
}
#endif

}  // namespace
