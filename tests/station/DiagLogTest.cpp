#include "station/DiagLog.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>

#include "TempDir.h"
#include "diag/Diag.h"
#include "platform/Paths.h"
#include "support/TempFolder.h"
#include "support/TestEnv.h"

namespace {

// Every line carries its time, level and port, whatever pieces the core wrote it in.
TEST(DiagLog, EachLineHasTimeLevelAndPort) {
  TempDir dir;
  const std::string path = dir.File("d.log");
  {
    vxstation::DiagLog log;
    std::string error;
    ASSERT_TRUE(log.Open(path, "unused.log", &error)) << error;
    EXPECT_EQ(log.Path(), path);
    log.Note("=== program fw.bin\n");
    DiagOut("opening device %d...", 2);
    DiagOut(" done\n");
    DiagErr("Error entering ISP mode\n");
    std::thread port([] {
      vx::DiagThreadTag tag("port 3 (VXU00003)");
      DiagOut("resetting mode of IC...");
      DiagOut(" done\n");
    });
    port.join();
    DiagOut("unfinished at the end");
  }
  const std::string time = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )";
#ifdef _WIN32
  const std::string eol = "\r\n";  // Notepad's line end
#else
  const std::string eol = "\n";
#endif
  const std::regex expected("^" + time + "info  station: === program fw.bin" + eol + time +
                            "info  station: opening device 2... done" + eol + time +
                            "error station: Error entering ISP mode" + eol + time +
                            "info  port 3 \\(VXU00003\\): resetting mode of IC... done" + eol + time +
                            "info  station: unfinished at the end" + eol + "$");
  const std::string text = ReadAll(path);
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

// Past its size the log moves to FILE.1 (FILE.1 to FILE.2, ...); the oldest beyond the
// kept number goes, and nothing is lost from the files kept.
TEST(DiagLog, RotatesBySizeAndKeepsTheNewestFiles) {
  TempDir dir;
  const std::string path = dir.File("r.log");
  {
    vxstation::DiagLog log(200, 2);
    std::string error;
    ASSERT_TRUE(log.Open(path, "unused.log", &error)) << error;
    for (int i = 0; i < 40; ++i) DiagOut("line %02d of the rotation test\n", i);
  }
  const std::string current = ReadAll(path);
  const std::string first = ReadAll(path + ".1");
  const std::string second = ReadAll(path + ".2");
  EXPECT_FALSE(first.empty());
  EXPECT_FALSE(second.empty());
  EXPECT_FALSE(std::filesystem::exists(path + ".3"));
  for (const std::string* f : {&current, &first, &second}) EXPECT_LE(f->size(), 200u + 80u) << *f;
  // The newest line is in the current file, the ones before it in .1, then .2.
  EXPECT_NE((current.empty() ? first : current).find("line 39"), std::string::npos);
  const size_t inSecond = second.rfind("line ");
  const size_t inFirst = first.find("line ");
  ASSERT_NE(inSecond, std::string::npos);
  ASSERT_NE(inFirst, std::string::npos);
  EXPECT_EQ(std::atoi(second.c_str() + inSecond + 5) + 1, std::atoi(first.c_str() + inFirst + 5));
}

// Without --log the log goes to $XDG_STATE_HOME/vxprog (Windows: the account's known folder
// %LOCALAPPDATA%\vxprog, which no variable moves; the Wine test has a prefix of its own),
// a folder made for it.
TEST(DiagLog, DefaultIsInTheStateFolder) {
  TempDir dir;
#ifdef _WIN32
  const std::string folder = vxplatform::UserLogFolder();
  ASSERT_FALSE(folder.empty());
#else
  const char* variable = "XDG_STATE_HOME";
  const std::string saved = std::getenv(variable) ? std::getenv(variable) : "";
  const std::string state = dir.File("state");
  vxtest::SetEnv(variable, state.c_str());
  const std::string folder = state + "/vxprog";
#endif
  {
    vxstation::DiagLog log;
    std::string error;
    ASSERT_TRUE(log.Open("", "vxprog.log", &error)) << error;
    // Shown with one kind of separator: C:\...\vxprog\vxprog.log on Windows.
    EXPECT_EQ(log.Path(), vxtest::NativePath(folder + "/vxprog.log"));
    DiagOut("hello\n");
  }
  EXPECT_NE(ReadAll(folder + "/vxprog.log").find("station: hello"), std::string::npos);
#ifndef _WIN32
  if (saved.empty()) {
    vxtest::UnsetEnv(variable);
  } else {
    vxtest::SetEnv(variable, saved);
  }
#endif
}

#ifdef _WIN32
// A log that another program holds open without sharing it (an editor, a spreadsheet) is
// said to be in use, not refused for want of rights; the null device NUL is taken.
TEST(DiagLog, ALogHeldOpenIsInUse) {
  TempDir dir;
  const std::string path = dir.File("held.log");
  HANDLE held = ::CreateFileW(std::filesystem::path(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  {
    vxstation::DiagLog log;
    std::string error;
    EXPECT_FALSE(log.Open(path, "unused.log", &error));
    EXPECT_NE(error.find("in use by another program"), std::string::npos) << error;
    EXPECT_EQ(error.find("ermission"), std::string::npos) << error;
  }
  ::CloseHandle(held);
  vxstation::DiagLog log;
  std::string error;
  EXPECT_TRUE(log.Open("NUL", "unused.log", &error)) << error;
}
#endif

#ifndef _WIN32  // fifos, device files and file size limits are POSIX's
// A log is opened like every file someone names: a FIFO (which would block the program
// before its first line), a device or a folder is refused at once; /dev/null is taken.
TEST(DiagLog, OnlyARegularFileOrDevNullIsOpened) {
  TempDir dir;
  const std::string fifo = dir.File("log.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    const char* reason;
  } refused[] = {{fifo, "FIFO"}, {"/dev/full", "device"}, {"/dev/zero", "device"}, {dir.File(""), "directory"}};
  for (const auto& r : refused) {
    vxstation::DiagLog log;
    std::string error;
    EXPECT_FALSE(log.Open(r.path, "unused.log", &error, "=== first\n")) << r.path;
    EXPECT_NE(error.find(r.reason), std::string::npos) << error;
    EXPECT_NE(error.find(r.path), std::string::npos) << error;
  }
  vxstation::DiagLog discarded;
  std::string error;
  EXPECT_TRUE(discarded.Open("/dev/null", "unused.log", &error, "=== first\n")) << error;
}

// In a child process under a file size limit that stands in for a full disk: a log that
// cannot take its first line is refused at the start; one that fills up during the run
// says so once on standard error and keeps the reason. Exits 0 when both held.
[[noreturn]] void FillLogsUnderASizeLimit(const std::string& full, const std::string& filling) {
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{4096, 4096};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  std::string error;
  vxstation::DiagLog atStart;
  const bool refused = !atStart.Open(full, "unused.log", &error, "=== vxprog program fw.bin --simulate 8\n") &&
                       error.find("cannot write the log file " + full) != std::string::npos;
  vxstation::DiagLog duringRun;
  const bool opened = duringRun.Open(filling, "vxprog.log", &error, "=== first\n");
  const bool cleanBefore = duringRun.WriteFailure().empty();
  for (int i = 0; i < 100; ++i) DiagOut("line %03d of a run that fills the disk ............\n", i);
  const bool told = !duringRun.WriteFailure().empty();
  std::exit(refused && opened && cleanBefore && told ? 0 : 1);
}

// A log that cannot take a line is said, not silently lost.
TEST(DiagLog, AFailedWriteIsRefusedAtTheStartAndToldDuringTheRun) {
  TempDir dir;
  const std::string full = dir.File("full.log");
  const std::string filling = dir.File("filling.log");
  WriteAll(full, std::string(4090, 'x'));
  EXPECT_EXIT(FillLogsUnderASizeLimit(full, filling), ::testing::ExitedWithCode(0),
              "vxprog: the diagnostics log .*filling.log cannot be written \\(File too large\\); diagnostics are "
              "being lost");
}
#endif

}  // namespace
