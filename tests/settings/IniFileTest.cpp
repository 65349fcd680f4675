#include "settings/IniFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "TempDir.h"

namespace {

class IniFileTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string path = dir.File("settings.ini");
  vx::IniFile ini{path};
};

TEST_F(IniFileTest, MissingFileSectionOrKeyGivesTheDefault) {
  EXPECT_EQ(ini.ReadInt("Config", "EEPROM", 7), 7);
  EXPECT_EQ(ini.ReadString("Config", "Name", "dflt"), "dflt");
  WriteAll(path, "[Other]\nEEPROM=0\n[Config]\nVerify=0\n");
  EXPECT_EQ(ini.ReadInt("Config", "EEPROM", 7), 7);  // key only in another section
  EXPECT_EQ(ini.ReadInt("Missing", "Verify", 5), 5);
  EXPECT_EQ(ini.ReadInt("Config", "Verify", 5), 0);
}

TEST_F(IniFileTest, NamesAreCaseInsensitiveAndBlanksAroundThemIgnored) {
  WriteAll(path, "; comment\r\n [ config_3 ] \r\n  filename  =  C:\\fw\\a b.bin  \r\nNumber= -12 \r\n");
  EXPECT_EQ(ini.ReadString("Config_3", "FileName", ""), "C:\\fw\\a b.bin");
  EXPECT_EQ(ini.ReadInt("CONFIG_3", "number", 0), -12);
}

TEST_F(IniFileTest, IntegerValuesTable) {
  struct Case {
    const char* text;
    int expected;
  } cases[] = {{"1", 1},      {"0", 0},    {"+4", 4}, {"-3", -3},
               {"12abc", 12}, {"abc", 99}, {"", 99},  {"99999999999", INT32_MAX}};
  for (const auto& c : cases) {
    WriteAll(path, std::string("[S]\nK=") + c.text + "\n");
    EXPECT_EQ(ini.ReadInt("S", "K", 99), c.expected) << "value '" << c.text << "'";
  }
}

TEST_F(IniFileTest, QuotesAroundTheWholeValueAreRemoved) {
  WriteAll(path, "[S]\nA=\"two words\"\nB='x'\nC=\"half\n");
  EXPECT_EQ(ini.ReadString("S", "A", ""), "two words");
  EXPECT_EQ(ini.ReadString("S", "B", ""), "x");
  EXPECT_EQ(ini.ReadString("S", "C", ""), "\"half");
}

// A new file takes the platform's own line end (Notepad on Windows wants CR LF); a file
// that has lines keeps the line end it has, whichever platform writes to it.
TEST_F(IniFileTest, WriteCreatesFileSectionAndKey) {
#ifdef _WIN32
  const std::string eol = "\r\n";
#else
  const std::string eol = "\n";
#endif
  ASSERT_TRUE(ini.WriteInt("Config", "EEPROM", 0));
  EXPECT_EQ(ReadAll(path), "[Config]" + eol + "EEPROM=0" + eol);
  ASSERT_TRUE(ini.WriteString("Config_0", "FileName", "/fw/app.bin"));
  ASSERT_TRUE(ini.WriteInt("Config", "FlashVerify", 1));
  EXPECT_EQ(ReadAll(path), "[Config]" + eol + "EEPROM=0" + eol + "FlashVerify=1" + eol + "[Config_0]" + eol +
                               "FileName=/fw/app.bin" + eol);
  EXPECT_EQ(ini.ReadString("config_0", "FILENAME", ""), "/fw/app.bin");

  WriteAll(path, "[Config]\nEEPROM=1\n");
  ASSERT_TRUE(ini.WriteInt("Config", "FlashVerify", 0));
  EXPECT_EQ(ReadAll(path), "[Config]\nEEPROM=1\nFlashVerify=0\n");
}

TEST_F(IniFileTest, WriteKeepsEveryOtherLineAndTheLineEndings) {
  const std::string before =
      "; settings of the bench\r\n"
      "[Config]\r\n"
      "EEPROM=1\r\n"
      "\r\n"
      "# kept\r\n"
      "[Unknown]\r\n"
      "odd line without equals\r\n"
      "Key=Value";  // last line without a terminator
  WriteAll(path, before);
  ASSERT_TRUE(ini.WriteInt("config", "eeprom", 0));
  std::string expected = before;
  expected.replace(expected.find("EEPROM=1"), 8, "eeprom=0");
  EXPECT_EQ(ReadAll(path), expected);

  // A new key goes after the section's last entry, a new section at the end.
  ASSERT_TRUE(ini.WriteInt("Config", "VX-7395", 0));
  ASSERT_TRUE(ini.WriteString("Config_1", "ComPort", "1"));
  EXPECT_EQ(ReadAll(path),
            "; settings of the bench\r\n[Config]\r\neeprom=0\r\nVX-7395=0\r\n\r\n# kept\r\n[Unknown]\r\n"
            "odd line without equals\r\nKey=Value\r\n[Config_1]\r\nComPort=1\r\n");
}

TEST_F(IniFileTest, RefusesTextsThatWouldAddLinesAndUnwritablePaths) {
  EXPECT_FALSE(ini.WriteString("S", "K", "two\nlines"));
  EXPECT_FALSE(ini.WriteString("S]", "K", "v"));
  EXPECT_FALSE(ini.WriteString("S", "K=", "v"));
  EXPECT_FALSE(ini.WriteString("S", " ", "v"));
  EXPECT_EQ(ReadAll(path), "");
  vx::IniFile nowhere(dir.File("no/such/dir/x.ini"));
  EXPECT_FALSE(nowhere.WriteInt("S", "K", 1));
}

#ifndef _WIN32  // fifos and device files are POSIX's
// Paths that are not a small regular file are never read or replaced: a FIFO would block
// every read, a device would never end, a huge file would eat memory.
TEST_F(IniFileTest, FifoDeviceDirectoryOrHugeFileGiveDefaultsAndRefuseWrites) {
  const std::string fifo = dir.File("fifo.ini");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = dir.File("huge.ini");
  WriteAll(huge, "[S]\nK=7\n" + std::string(vx::IniFile::MAX_FILE_BYTES, ';'));
  for (const std::string& p : {fifo, std::string("/dev/zero"), dir.File(""), huge}) {
    vx::IniFile bad(p);
    EXPECT_EQ(bad.ReadInt("S", "K", 42), 42) << p;
    EXPECT_EQ(bad.ReadString("S", "K", "d"), "d") << p;
    if (p != "/dev/zero") {
      EXPECT_FALSE(bad.WriteInt("S", "K", 1)) << p;
    }
  }
  struct stat st {};
  ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}
#endif

TEST_F(IniFileTest, NothingIsCached) {
  vx::IniFile other(path);
  ASSERT_TRUE(ini.WriteInt("S", "K", 1));
  EXPECT_EQ(other.ReadInt("S", "K", 0), 1);
  WriteAll(path, "[S]\nK=2\n");
  EXPECT_EQ(ini.ReadInt("S", "K", 0), 2);
}

}  // namespace

namespace {

// Settings files as other systems and IT departments leave them.
TEST_F(IniFileTest, AByteOrderMarkDoesNotHideTheFirstSectionAndIsKept) {
  WriteAll(path, "\xEF\xBB\xBF[Config]\r\nVX-7395=0\r\n");
  EXPECT_EQ(ini.ReadInt("Config", "VX-7395", 1), 0);
  ASSERT_TRUE(ini.WriteInt("Config", "EEPROM", 0));
  EXPECT_EQ(ReadAll(path), "\xEF\xBB\xBF[Config]\r\nVX-7395=0\r\nEEPROM=0\r\n");
}

TEST_F(IniFileTest, ALinkedFileIsWrittenThroughItsLink) {
  std::filesystem::create_directory(dir.File("real"));
  const std::string real = dir.File("real/shared.ini");
  WriteAll(real, "[Config]\nEEPROM=1\n");
  ::chmod(real.c_str(), 0640);
  std::error_code linkError;
  std::filesystem::create_symlink("real/shared.ini", path, linkError);  // relative to the link's folder
#ifdef _WIN32
  // Windows lets only some users make links, and Wine makes none.
  if (linkError) GTEST_SKIP() << "no symbolic link can be made here: " << linkError.message();
#endif
  ASSERT_FALSE(linkError) << linkError.message();
  ASSERT_TRUE(ini.WriteInt("Config", "EEPROM", 0));
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  EXPECT_EQ(ReadAll(real), "[Config]\nEEPROM=0\n");
  struct stat info {};
  ASSERT_EQ(::stat(real.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);  // the replaced file keeps its permissions
}

TEST_F(IniFileTest, AReadOnlyFileOrAMissingFolderIsNotWrittenAndSaysWhy) {
  WriteAll(path, "[Config]\nEEPROM=1\n");
  ::chmod(path.c_str(), 0444);
  std::string error;
  EXPECT_FALSE(ini.WriteInt("Config", "EEPROM", 0, &error));
  EXPECT_EQ(error, "the file is read-only");
  EXPECT_EQ(ReadAll(path), "[Config]\nEEPROM=1\n");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0444u);

  vx::IniFile nowhere(dir.File("no-such-folder/settings.ini"));
  EXPECT_FALSE(nowhere.WriteInt("Config", "EEPROM", 0, &error));
  EXPECT_EQ(error, "No such file or directory");
}

}  // namespace

// A file in which nothing can ever be read as a setting (an image, a file of another
// format, entries without a section) is told apart from a settings file, however sparse.
TEST_F(IniFileTest, ContentProblemNamesFilesInWhichNothingParses) {
  using namespace std::string_literals;
  const struct {
    std::string contents;
    bool problem;
  } cases[] = {
      {"", false},
      {"; only a comment\n\n# another\n", false},
      {"[Config]\n", false},
      {"\xEF\xBB\xBF[Config]\r\nEEPROM=0\r\n", false},
      {"junk line\n[Config_2]\nFileName=a.bin\n", false},
      {"EEPROM=0\nDatabase=x.sqlite\n", true},  // entries outside any section are never read
      {"{\"Config\": {\"EEPROM\": 0}}\n", true},
      {"\x7f"
       "ELF\x02\x01\x01\0\0\0\n[Config]\n"s,
       true},
      {"[\0C\0o\0n\0f\0i\0g\0]\0\n\0"s, true},  // UTF-16 text
  };
  for (const auto& c : cases) {
    WriteAll(path, c.contents);
    EXPECT_EQ(!ini.ContentProblem().empty(), c.problem) << c.contents;
  }
  std::remove(path.c_str());
  EXPECT_EQ(ini.ContentProblem(), "");  // a missing file is a new one
}
