// The settings file is replaced only after its new text is on disk. This program stands in
// for the C library's fsync (the settings code is linked into it), notes what each call
// synced and what the settings file held at that moment, and can make the call fail.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "TempDir.h"
#include "settings/IniFile.h"

namespace {

struct SyncCall {
  std::string synced;        // the path behind the descriptor
  std::string settingsText;  // the settings file's text at that moment
};

std::string g_watched;  // the settings file; empty: fsync is passed on untouched
std::vector<SyncCall> g_calls;
int g_failWith = 0;  // an errno for the next fsync of a regular file

std::string PathOf(int fd) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

}  // namespace

extern "C" int fsync(int fd) {
  using Real = int (*)(int);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "fsync"));
  if (!g_watched.empty()) {
    const std::string path = PathOf(fd);
    g_calls.push_back({path, ReadAll(g_watched)});
    if (g_failWith != 0 && std::filesystem::is_regular_file(path)) {
      errno = g_failWith;
      g_failWith = 0;
      return -1;
    }
  }
  return real(fd);
}

namespace {

class IniFileSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteAll(path, "[Config]\nEEPROM=1\n");
    g_watched = path;
    g_calls.clear();
  }
  void TearDown() override {
    g_watched.clear();
    g_failWith = 0;
  }
  TempDir dir;
  std::string path = dir.File("settings.ini");
  vx::IniFile ini{path};
};

TEST_F(IniFileSyncTest, NewTextIsSyncedBeforeTheRenameAndTheFolderAfterIt) {
  ASSERT_TRUE(ini.WriteInt("Config", "EEPROM", 0));
  ASSERT_EQ(g_calls.size(), 2u);
  // First the new file, while the old settings are still in place...
  EXPECT_NE(g_calls[0].synced.find("settings.ini.tmp"), std::string::npos) << g_calls[0].synced;
  EXPECT_EQ(g_calls[0].settingsText, "[Config]\nEEPROM=1\n");
  // ...then the folder, once the new file has replaced them.
  EXPECT_EQ(std::filesystem::path(g_calls[1].synced), std::filesystem::canonical(path).parent_path());
  EXPECT_EQ(g_calls[1].settingsText, "[Config]\nEEPROM=0\n");
}

TEST_F(IniFileSyncTest, AFailedSyncKeepsTheOldFileAndLeavesNoTemporaryFile) {
  g_failWith = EIO;
  std::string error;
  EXPECT_FALSE(ini.WriteInt("Config", "EEPROM", 0, &error));
  EXPECT_EQ(error, "Input/output error");
  EXPECT_EQ(ReadAll(path), "[Config]\nEEPROM=1\n");
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

}  // namespace
