// vxprog end to end: the real executable on simulated boards (and on a pseudo-terminal),
// through the controller, the workers and the real jobs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>

#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "sim/Vx7395Board.h"
#include "support/PtyBoard.h"
#include "support/ShellRun.h"
#include "util/Format.h"
#include "util/Sha256.h"

namespace {

namespace fs = std::filesystem;
using shellrun::Quote;
using shellrun::ReadFile;
using shellrun::SpawnInto;

struct Outcome {
  int status = -1;
  std::string output;  // standard output and standard error together
};

class VxprogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vxprog-test-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The per-user settings file and the default log go into the test's folder.
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
    // The production record of the runs in the test's directory too.
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs vxprog in the test's directory, with its log there and simulated cables fast.
  Outcome Vxprog(const std::vector<std::string>& args) {
    // Bounded: a run that hangs on an input (a FIFO) fails its test instead of the suite.
    std::string cmd = "cd " + Quote(dir_.string()) + " && timeout 120 " + Quote(VXPROG_PATH);
    for (const std::string& a : args) cmd += " " + Quote(a);
    cmd += " >" + Quote((dir_ / "out.txt").string()) + " 2>&1 </dev/null";
    Outcome r;
    const int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.output = ReadFile(dir_ / "out.txt");
    return r;
  }

  // The diagnostics log of a run without --log.
  fs::path LogFile() const { return dir_ / "state" / "vxprog" / "vxprog.log"; }

  static std::string Demo(const char* name) { return std::string(VX_DEMO_DIR) + "/" + name; }

  // Starts vxprog in the test's directory with standard output and error into out.txt.
  pid_t Spawn(std::vector<std::string> args) {
    const std::string out = (dir_ / "out.txt").string();
    return SpawnInto(VXPROG_PATH, std::move(args), dir_, out);
  }

  // Waits (bounded) until the file holds the text.
  static bool WaitForText(const fs::path& file, const std::string& text) {
    for (int i = 0; i < 3000; ++i) {
      if (ReadFile(file).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // The report's rows (without the header), by port number.
  static std::map<int, std::string> ReportRows(const fs::path& csv) {
    std::map<int, std::string> rows;
    std::istringstream lines(ReadFile(csv));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
      const size_t comma = line.find(',');
      if (comma != std::string::npos) rows[std::atoi(line.c_str() + comma + 1)] = line;
    }
    return rows;
  }

  // The summary line of a port ("3     Com5 ...").
  static std::string SummaryLine(const std::string& output, int port) {
    const size_t table = output.find("\nPort  Cable");
    if (table == std::string::npos) return {};
    std::istringstream lines(output.substr(table + 1));
    std::string line;
    const std::string prefix = std::to_string(port) + " ";
    while (std::getline(lines, line))
      if (line.rfind(prefix, 0) == 0) return line;
    return {};
  }

  fs::path dir_;
};

// Ctrl-C, SIGTERM or a closed terminal (SIGHUP) during a run: the running jobs stop between
// two frames, restart their chips and are reported, summed up and recorded as stopped (a
// failure), with the chip and MAC they had read; the program then ends by itself.
TEST_F(VxprogTest, FirstInterruptStopsTheRunningJobsAndRecordsThemStopped) {
  int runs = 0;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    ++runs;
    fs::remove(dir_ / "r.csv");
    const pid_t pid = Spawn({"program", Demo("vx7395-demo.bin"), "--simulate", "2", "--plain", "--report", "r.csv"});
    ASSERT_GT(pid, 0);
    // Interrupt once the jobs run (the boards answer at the real line speed, so they take
    // a second or two).
    ASSERT_TRUE(WaitForText(dir_ / "out.txt", "port 2: "));
    ASSERT_EQ(::kill(pid, signal), 0);
    int raw = 0;
    ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
    const std::string output = ReadFile(dir_ / "out.txt");
    ASSERT_TRUE(WIFEXITED(raw)) << signal << output;
    EXPECT_EQ(WEXITSTATUS(raw), 1) << output;
    EXPECT_NE(output.find("Interrupted: stopping the running jobs"), std::string::npos) << output;
    for (int port = 1; port <= 2; ++port) {
      const std::string line = SummaryLine(output, port);
      EXPECT_NE(line.find("FAILED 12: Stopped by the operator"), std::string::npos) << line;
      EXPECT_NE(line.find("VX7395"), std::string::npos) << line;
    }
    EXPECT_NE(output.find("0 of 2 port(s) programmed"), std::string::npos) << output;
    EXPECT_EQ(ReportRows(dir_ / "r.csv").size(), 2u);
    // Completed as stopped, with what the job knew: never left started for the next start
    // to find interrupted.
    const Outcome history = Vxprog({"history", "--simulated", "--format", "json"});
    ASSERT_EQ(history.status, 0) << history.output;
    size_t stopped = 0;
    for (size_t at = 0; (at = history.output.find("\"result\":\"stopped\"", at)) != std::string::npos; ++at) ++stopped;
    EXPECT_EQ(stopped, 2u * runs) << history.output;
    EXPECT_EQ(history.output.find("\"state\":\"started\""), std::string::npos) << history.output;
    EXPECT_EQ(history.output.find("did not end"), std::string::npos) << history.output;
    EXPECT_EQ(history.output.find("\"mac\":null"), std::string::npos) << history.output;
  }
}

// The firmware file rewritten in place while the boards are programmed: the boards get
// the image that was read, and the summary, the JSON summary, every record and the exit
// status say that the file on disk is no longer it, naming the hash that was programmed.
TEST_F(VxprogTest, FirmwareRewrittenDuringTheRunIsNeverACleanOk) {
  const fs::path firmware = dir_ / "fw.bin";
  fs::copy_file(Demo("vx7395-demo.bin"), firmware);
  const std::string sha = vx::Sha256::HexOfFile(firmware.string());
  const pid_t pid = Spawn({"program", firmware.string(), "--simulate", "2", "--plain", "--json"});
  ASSERT_GT(pid, 0);
  // Rewritten once the jobs run (the boards answer at the real line speed).
  ASSERT_TRUE(WaitForText(dir_ / "out.txt", "port 2: "));
  std::string rewritten = ReadFile(firmware);
  rewritten[200] = static_cast<char>(rewritten[200] ^ 0x33);
  std::ofstream(firmware, std::ios::binary | std::ios::in | std::ios::out).write(rewritten.data(), rewritten.size());
  int raw = 0;
  ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
  const std::string output = ReadFile(dir_ / "out.txt");
  ASSERT_TRUE(WIFEXITED(raw)) << output;
  EXPECT_EQ(WEXITSTATUS(raw), 1) << output;
  EXPECT_NE(output.find("WARNING: Firmware file rewritten after it was read: this run used SHA-256 " + sha),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("\"image_sha256\":\"" + sha + "\",\"image_changed\":true}}"), std::string::npos) << output;
  const Outcome history = Vxprog({"history", "--simulated", "--format", "json"});
  ASSERT_EQ(history.status, 0) << history.output;
  size_t noted = 0;
  const std::string note = "the image file changed after it was read: this job used SHA-256 " + sha;
  for (size_t at = 0; (at = history.output.find(note, at)) != std::string::npos; ++at) ++noted;
  EXPECT_EQ(noted, 2u) << history.output;
}

// Standard output piped into a reader that goes away (| head): the jobs go on, the report
// is written and the exit status tells the result.
TEST_F(VxprogTest, BrokenStandardOutputIsNoEventForTheJobs) {
  const std::string cmd = "cd " + Quote(dir_.string()) + " && bash -c " +
                          Quote(Quote(VXPROG_PATH) + " program " + Quote(Demo("vx7395-demo.bin")) +
                                " --simulate 3 --fast --report r.csv 2>err.txt | head -c 1 >/dev/null;"
                                " echo ${PIPESTATUS[0]} >status.txt");
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(ReadFile(dir_ / "status.txt"), "0\n") << ReadFile(dir_ / "err.txt");
  EXPECT_EQ(ReportRows(dir_ / "r.csv").size(), 3u);
}

// Each port's row is in the report the moment its job has ended, not at the end of the
// run; and the image hash of a row is that of the bytes the port loaded, even when the
// file is replaced during the run.
TEST_F(VxprogTest, RowsAreWrittenAsPortsEndWithTheHashOfTheLoadedBytes) {
  const std::string firmware = (dir_ / "fw.bin").string();
  fs::copy_file(Demo("vx7395-demo.bin"), firmware);
  const std::string loadedSha = vx::Sha256::HexOfFile(firmware);
  const pid_t pid =
      Spawn({"program", firmware, "--board", "vx7395", "--board", "unplugged", "--plain", "--report", "r.csv"});
  ASSERT_GT(pid, 0);
  // The pulled cable's row arrives while port 1 still programs (the report first, then
  // the display: the row was there before port 1 ended).
  bool early = false;
  for (int i = 0; i < 3000 && !early; ++i) {
    early = ReportRows(dir_ / "r.csv").count(2) == 1;
    if (!early) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(early);
  EXPECT_EQ(ReadFile(dir_ / "out.txt").find("port 1: job ended"), std::string::npos);
  ASSERT_TRUE(WaitForText(dir_ / "out.txt", "Program Flash"));
  { std::ofstream(firmware + ".new", std::ios::binary) << std::string(1000, '\x11'); }
  fs::rename(firmware + ".new", firmware);
  int raw = 0;
  ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
  const auto rows = ReportRows(dir_ / "r.csv");
  ASSERT_EQ(rows.size(), 2u) << ReadFile(dir_ / "out.txt");
  EXPECT_NE(rows.at(1).find("," + loadedSha + ",0,"), std::string::npos) << rows.at(1);
  // A port that loaded nothing has no image hash.
  EXPECT_NE(rows.at(2).find(",,-2,Fail to open uart port,"), std::string::npos) << rows.at(2);
  EXPECT_EQ(rows.at(2).substr(rows.at(2).size() - 5), ",no,0");  // not verified, no retries
}

// The live display, the summary and the report name a port's chip and cable alike.
TEST_F(VxprogTest, SummaryAndReportNameChipAndCableAlike) {
  const Outcome r = Vxprog({"program", Demo("older-demo.bin"), "--family", "older", "--board", "vx7346", "--board",
                            "vx7345", "--fast", "--plain", "--report", "r.csv"});
  const auto rows = ReportRows(dir_ / "r.csv");
  ASSERT_EQ(rows.size(), 2u);
  for (int port = 1; port <= 2; ++port) {
    std::vector<std::string> fields;
    std::istringstream row(rows.at(port));
    for (std::string f; std::getline(row, f, ',');) fields.push_back(f);
    ASSERT_GE(fields.size(), 5u);
    const std::string& cable = fields[2];
    const std::string& chip = fields[4];
    ASSERT_FALSE(chip.empty());
    const std::string summary = SummaryLine(r.output, port);
    EXPECT_NE(summary.find(" " + cable + " "), std::string::npos) << summary << " / " << cable;
    EXPECT_NE(summary.find(" " + chip + " "), std::string::npos) << summary << " / " << chip;
    // The chip line the job printed names the same chip.
    EXPECT_NE(r.output.find(vx::Format("port %d: Chip:%s MAC", port, chip.c_str())), std::string::npos) << r.output;
  }
}

TEST_F(VxprogTest, EightSimulatedBoardsAreProgrammed) {
  const Outcome r = Vxprog({"program", Demo("vx7395-demo.bin"), "--simulate", "8", "--fast", "--report", "r.csv"});
  EXPECT_EQ(r.status, 0) << r.output;
  for (int port = 1; port <= 8; ++port) {
    const std::string line = SummaryLine(r.output, port);
    EXPECT_NE(line.find("VX7395"), std::string::npos) << line;
    EXPECT_NE(line.find("OK ("), std::string::npos) << line;
  }
  EXPECT_EQ(r.output.find("Diagnostics log: "), std::string::npos);  // only with -v
  EXPECT_TRUE(fs::exists(LogFile()));
  // The core's diagnostics went to the log, not between the port lines.
  EXPECT_EQ(r.output.find("opening device"), std::string::npos);
  EXPECT_NE(ReadFile(LogFile()).find("opening device 7"), std::string::npos);

  const std::string csv = ReadFile(dir_ / "r.csv");
  const std::string sha = vx::Sha256::HexOfFile(Demo("vx7395-demo.bin"));
  ASSERT_EQ(sha.size(), 64u);
  EXPECT_EQ(csv.rfind("date_time,port,cable,family,chip,mac,image,image_sha256,result_code,result_text,seconds,"
                      "verified,retries\n",
                      0),
            0u);
  std::istringstream lines(csv);
  std::string line;
  std::getline(lines, line);
  int rows = 0;
  while (std::getline(lines, line)) {
    ++rows;
    EXPECT_NE(line.find("," + sha + ",0,VX7395 MAC : "), std::string::npos) << line;
    EXPECT_NE(line.find(",vx7395,VX7395,"), std::string::npos) << line;
  }
  EXPECT_EQ(rows, 8);
}

TEST_F(VxprogTest, MixedBenchEndsEveryRowAndFails) {
  // Ten cables: good boards, a silent board, one pulled out after listing, an empty
  // cable; the command line takes them all, beyond the window's eight rows.
  const std::vector<std::string> boards = {"vx7395",    "vx7395:fault=no-answer",
                                           "unplugged", "vx7395",
                                           "none",      "vx7395:fault=silent-after-3",
                                           "vx7395",    "vx7395",
                                           "vx7395",    "vx7395"};
  std::vector<std::string> args = {"program", Demo("vx7395-demo.bin"), "--fast", "--report", "r.csv"};
  for (const std::string& b : boards) {
    args.push_back("--board");
    args.push_back(b);
  }
  const Outcome r = Vxprog(args);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_EQ(r.output.find("cables attached"), std::string::npos) << r.output;
  const std::pair<int, std::string> expected[] = {
      {1, "OK ("},
      {2, "FAILED 1: Error reading module information - check cabling and power"},
      {3, "FAILED -2: Fail to open uart port"},
      {4, "OK ("},
      {5, "FAILED 1: Error reading module information - check cabling and power"},
      {6, "FAILED "},
      {7, "OK ("},
      {8, "OK ("},
      {9, "OK ("},
      {10, "OK ("},
  };
  for (const auto& [port, text] : expected)
    EXPECT_NE(SummaryLine(r.output, port).find(text), std::string::npos) << SummaryLine(r.output, port);
  EXPECT_EQ(SummaryLine(r.output, 11), "");

  // A second run appends its rows behind the first run's, which stay as they were.
  const std::string first = ReadFile(dir_ / "r.csv");
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 11);
  EXPECT_EQ(Vxprog({"program", Demo("vx7395-demo.bin"), "--fast", "--simulate", "2", "--report", "r.csv"}).status, 0);
  const std::string both = ReadFile(dir_ / "r.csv");
  EXPECT_EQ(both.rfind(first, 0), 0u);
  EXPECT_EQ(std::count(both.begin(), both.end(), '\n'), 13);
}

// The demo image is built for a VX7342: a VX7346 or VX7352 whose sizes entry came back cut
// or damaged must not be taken for a protected chip of the largest flash and be given it
// (one attempt per request: the bad reply is the job's answer).
TEST_F(VxprogTest, ADamagedSizesReplyNeverLetsAnImageForAnotherVariantPass) {
  const char* boards[] = {"vx7346:fault=truncate-after-1", "vx7346:fault=damage-every-2",
                          "vx7352:fault=truncate-after-2", "vx7352:fault=damage-every-3"};
  std::vector<std::string> args = {"program", Demo("older-demo.bin"), "--family", "older", "--fast",
                                   "--plain", "--attempts",           "1"};
  for (const char* board : boards) {
    args.push_back("--board");
    args.push_back(board);
  }
  const Outcome r = Vxprog(args);
  EXPECT_EQ(r.status, 1) << r.output;
  for (int port = 1; port <= 4; ++port) {
    const std::string line = SummaryLine(r.output, port);
    EXPECT_NE(line.find("FAILED"), std::string::npos) << boards[port - 1] << ": " << line;
    EXPECT_EQ(line.find("assumed"), std::string::npos) << line;
  }
}

// Boards that answer with garbage (a running application's text, impossible lengths, cut
// replies, short descriptions) end their own ports red, and the good boards beside them
// are programmed and verified; no row says OK for a board that was not. One attempt per
// request, so that a cut reply is not asked for again.
TEST_F(VxprogTest, GarbageRepliesEndTheirPortsRedAndLeaveTheOthers) {
  struct Case {
    const char* family;
    const char* image;
    std::vector<std::pair<std::string, std::string>> boards;  // board, expected summary text
  };
  const Case cases[] = {
      {"vx7395",
       "vx7395-demo.bin",
       {{"vx7395", "OK ("},
        {"vx7395:fault=app-running", "FAILED 1: Error reading module information"},
        {"vx7395:fault=bad-length-after-3", "FAILED 2: Error getting memory information"},
        {"vx7395:fault=truncate-after-4", "FAILED 2: Error getting memory information"},
        {"vx7395:meminfo=14",
         "FAILED 2: Error getting memory information - check cabling and power: the flash memory "
         "information has 14 bytes"},
        {"vx7395:devinfo=nostatus", "FAILED 1: Error reading module information"},
        {"vx7395:fault=truncate-after-8", "FAILED 8: Error erasing Flash"},
        {"vx7395", "OK ("}}},
      {"older",
       "older-demo.bin",
       {{"vx7342", "OK ("},
        {"vx7342:fault=app-running", "FAILED 2: "},
        {"vx7342:fault=bad-length-after-4", "FAILED 4: Error reading module information"},
        {"vx7342", "OK ("}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family);
    fs::remove(dir_ / "r.csv");
    std::vector<std::string> args = {"program",  Demo(c.image), "--family",   c.family, "--fast",
                                     "--report", "r.csv",       "--attempts", "1"};
    for (const auto& board : c.boards) {
      args.push_back("--board");
      args.push_back(board.first);
    }
    const Outcome r = Vxprog(args);
    EXPECT_EQ(r.status, 1) << r.output;
    const auto rows = ReportRows(dir_ / "r.csv");
    ASSERT_EQ(rows.size(), c.boards.size()) << r.output;
    // The totals of the window's counters, counted the same way.
    const auto passed =
        std::count_if(c.boards.begin(), c.boards.end(), [](const auto& b) { return b.second == "OK ("; });
    const std::string totals = "Total: passed " + std::to_string(passed) + ", failed " +
                               std::to_string(static_cast<long>(c.boards.size()) - passed) + ".\n";
    EXPECT_NE(r.output.find(totals), std::string::npos) << r.output;
    for (size_t i = 0; i < c.boards.size(); ++i) {
      const int port = static_cast<int>(i) + 1;
      const std::string summary = SummaryLine(r.output, port);
      EXPECT_NE(summary.find(c.boards[i].second), std::string::npos) << c.boards[i].first << ": " << summary;
      const bool ok = c.boards[i].second == "OK (";
      const std::string& row = rows.at(port);
      // The verified column, then the retries (none with one attempt).
      EXPECT_EQ(row.substr(row.rfind(',') - (ok ? 4 : 3)), ok ? ",yes,0" : ",no,0") << row;
      EXPECT_EQ(row.find("Flash Program OK!") != std::string::npos, ok) << row;
    }
  }
}

TEST_F(VxprogTest, FileChecksAndUsageErrors) {
  {
    std::ofstream(dir_ / "big.bin", std::ios::binary) << std::string(524289, '\x5A');
    std::ofstream(dir_ / "max.bin", std::ios::binary) << std::string(524288, '\x5A');
  }
  Outcome r = Vxprog({"program", "missing.bin", "--simulate", "1", "--fast"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("Firmware not exist!"), std::string::npos) << r.output;
  // Refused before any port is touched: an empty file would erase every board and
  // program nothing; a FIFO or a device would hang the run or never end.
  std::ofstream(dir_ / "empty.bin").close();
  ASSERT_EQ(::mkfifo((dir_ / "fw.fifo").c_str(), 0600), 0);
  const std::pair<std::string, std::string> refused[] = {
      {"big.bin", "Firmware too big!"},
      {"empty.bin", "Firmware file is empty!"},
      {"fw.fifo", "Firmware is not a regular file!"},
      {"/dev/zero", "Firmware is not a regular file!"},
      {".", "Firmware is not a regular file!"},
  };
  for (const auto& [file, text] : refused) {
    r = Vxprog({"program", file, "--simulate", "1", "--fast", "--report", "r.csv"});
    EXPECT_EQ(r.status, 1) << file;
    EXPECT_NE(r.output.find(text), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Port  Cable"), std::string::npos) << r.output;  // no port was touched
    EXPECT_FALSE(fs::exists(dir_ / "r.csv"));
  }
  // The other inputs are read as safely: a FIFO never blocks, a device is never read.
  const std::vector<std::string> badInputs[] = {
      {"--settings", "fw.fifo"},        {"--settings", "/dev/zero"}, {"--settings", "."},
      {"--unlock-key-file", "fw.fifo"}, {"--extension", "VX734x="},  {"--extension", "VX734x=fw.fifo"},
  };
  for (const auto& input : badInputs) {
    std::vector<std::string> args = {"program", "max.bin", "--simulate", "1", "--fast"};
    args.insert(args.end(), input.begin(), input.end());
    r = Vxprog(args);
    EXPECT_EQ(r.status, 2) << input[1] << r.output;
    EXPECT_NE(r.output.find("vxprog: "), std::string::npos) << r.output;
  }
  r = Vxprog({"program", "max.bin", "--simulate", "1", "--fast", "--no-verify"});
  EXPECT_EQ(r.status, 0) << r.output;

  const std::vector<std::vector<std::string>> usage = {{},
                                                       {"program"},
                                                       {"program", "x.bin", "--ports", "0"},
                                                       {"list", "--board", "vx9999"},
                                                       {"program", "x.bin", "--bogus"}};
  for (const auto& args : usage) {
    r = Vxprog(args);
    EXPECT_EQ(r.status, 2) << r.output;
  }
  r = Vxprog({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("--simulate N"), std::string::npos);
}

// Inputs that cannot work are refused with a reason before any board is touched (no
// summary, no record), under the exit status of a usage error or a failure.
TEST_F(VxprogTest, UnusableInputsAreRefusedBeforeAnyBoard) {
  ASSERT_EQ(::mkfifo((dir_ / "log.fifo").c_str(), 0600), 0);
  fs::create_directories(dir_ / "folder");
  std::ofstream(dir_ / "plain.txt") << "not a serial device\n";
  std::ofstream(dir_ / "image.ini", std::ios::binary) << std::string(
      "\x7f"
      "ELF\x02\x01\x01\0\0\0\n",
      11);
  std::ofstream(dir_ / "keys.ini") << "Database=production.sqlite\nStation=st3\n";
  std::ofstream(dir_ / "uri.ini") << "[Config]\nDatabase=sqlite:///x.db\n";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string says;
  } refused[] = {
      {{"--log", "log.fifo"}, 1, "log.fifo: is a FIFO"},
      {{"--log", "/dev/full"}, 1, "/dev/full: is a device"},
      {{"--database", "postgresql://u@h:99999/db"}, 2, "port \"99999\" is not a number from 1 to 65535"},
      {{"--database", "postgresql://u:secret@h:5432/db?sslmode"}, 2, "cannot be parsed"},
      {{"--database", "sqlite:///x.db"}, 2, "not supported"},
      {{"--settings", "uri.ini"}, 1, "record database sqlite:///x.db: a URI of a kind that is not supported"},
      {{"--ports", "3"}, 1, "no cable for port 3 (cables found: ports 1 to 2"},
      {{"--settings", "image.ini"}, 2, "image.ini: it holds binary data"},
      {{"--settings", "keys.ini"}, 2, "keys.ini: nothing in it is a setting"},
      {{"--tty", "plain.txt", "--no-reset-lines"}, 2, "--tty plain.txt: is a regular file, not a serial device"},
      {{"--tty", "folder"}, 2, "--tty folder: is a folder"},
      {{"--tty", "/dev/null"}, 2, "--tty /dev/null: is a device but not a serial one"},
  };
  for (const auto& c : refused) {
    std::vector<std::string> args = {"program", Demo("vx7395-demo.bin"), "--fast"};
    if (c.args[0] != "--tty") args.insert(args.end(), {"--simulate", "2"});
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome r = Vxprog(args);
    EXPECT_EQ(r.status, c.status) << c.args[1] << ": " << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Port  Cable"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("secret"), std::string::npos) << r.output;
  }
  // The listing opens its log the same way, and an unsupported URI made no folder.
  Outcome r = Vxprog({"list", "--simulate", "1", "--log", "log.fifo"});
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_FALSE(fs::exists(dir_ / "sqlite:"));
  r = Vxprog({"history", "--format", "json"});  // no job was recorded
  EXPECT_EQ(r.output.find("\"port\""), std::string::npos) << r.output;

  // The station's own settings file in which nothing parses is named in a warning; the run
  // goes on with the defaults.
  fs::create_directories(dir_ / "config" / "vxprog");
  fs::copy_file(dir_ / "image.ini", dir_ / "config" / "vxprog" / "vxprog.ini");
  r = Vxprog({"program", Demo("vx7395-demo.bin"), "--simulate", "1", "--fast", "--no-verify"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("warning: settings file " + (dir_ / "config" / "vxprog" / "vxprog.ini").string() +
                          ": it holds binary data"),
            std::string::npos)
      << r.output;
}

// A line pins its image by SHA-256 (option or settings): any other file is refused before
// a board is touched, naming both hashes; the run's first line shows the image's hash.
TEST_F(VxprogTest, PinnedImageRefusesAnyOtherFileBeforeTheBoards) {
  const std::string firmware = Demo("vx7395-demo.bin");
  const std::string sha = vx::Sha256::HexOfFile(firmware);
  { std::ofstream(dir_ / "other.bin", std::ios::binary) << std::string(63, 'x'); }
  const std::string otherSha = vx::Sha256::HexOfFile((dir_ / "other.bin").string());
  { std::ofstream(dir_ / "pin.ini") << "[Config]\nExpectSha256=" << sha << "\n"; }
  { std::ofstream(dir_ / "badpin.ini") << "[Config]\nExpectSha256=12ab\n"; }
  std::string upper = sha;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case refused[] = {
      {{"program", "other.bin", "--expect-sha256", sha}, 1},
      {{"program", "other.bin", "--settings", "pin.ini"}, 1},
      {{"verify", "other.bin", "--expect-sha256", sha}, 1},
      {{"program", firmware, "--expect-sha256", "12ab"}, 2},
      {{"program", firmware, "--expect-sha256", std::string(64, 'g')}, 2},
      {{"program", firmware, "--settings", "badpin.ini"}, 2},
  };
  for (const Case& c : refused) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--simulate", "1", "--fast", "--plain", "--report", "r.csv"});
    const Outcome r = Vxprog(args);
    SCOPED_TRACE(r.output);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output.find("Port  Cable"), std::string::npos);  // no board was touched
    EXPECT_FALSE(fs::exists(dir_ / "r.csv"));
    if (c.status == 1) {
      EXPECT_NE(r.output.find("Firmware is not the expected image!\n  file: other.bin (SHA-256 " + otherSha +
                              ", expected " + sha + ")"),
                std::string::npos);
    }
  }
  // The pinned image itself runs (the hash in either case), the settings' pin too; the
  // first line names the hash of the bytes the boards get.
  for (const std::vector<std::string>& pin :
       {std::vector<std::string>{"--expect-sha256", upper}, std::vector<std::string>{"--settings", "pin.ini"}}) {
    std::vector<std::string> args = {"program", firmware, "--simulate", "2", "--fast", "--plain"};
    args.insert(args.end(), pin.begin(), pin.end());
    const Outcome r = Vxprog(args);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("bytes, SHA-256 " + sha + ") into 2 port(s)"), std::string::npos) << r.output;
  }
}

// A board that cannot be verified passes "not verified" by default; with the option or
// the setting it fails, and so does the run.
TEST_F(VxprogTest, RequiredVerificationFailsABoardThatCannotBeReadBack) {
  { std::ofstream(dir_ / "require.ini") << "[Config]\nRequireVerified=1\n"; }
  struct Case {
    std::vector<std::string> options;
    int status;
  };
  const Case cases[] = {
      {{}, 0},
      {{"--require-verified"}, 1},
      {{"--settings", "require.ini"}, 1},
      {{"--require-verified", "--no-verify"}, 2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {
        "program", Demo("vx7395-demo.bin"), "--board", "vx7395:access=0x08", "--board", "vx7395", "--fast", "--plain"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome r = Vxprog(args);
    SCOPED_TRACE(r.output);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 2) continue;
    const std::string unreadable = SummaryLine(r.output, 1);
    EXPECT_NE(unreadable.find(c.status == 0 ? "OK" : "FAILED 7"), std::string::npos) << unreadable;
    EXPECT_NE(unreadable.find(c.status == 0 ? "not verified" : "does not allow reading its flash back"),
              std::string::npos);
    EXPECT_NE(SummaryLine(r.output, 2).find("OK"), std::string::npos);
    EXPECT_NE(r.output.find(c.status == 0 ? "Total: passed 2, failed 0" : "Total: passed 1, failed 1"),
              std::string::npos);
  }
}

// What a newcomer meets first: a bare vxprog is a short usage error, not the whole help on
// standard output; the log's path only when asked for; no cables is an error that says
// what to check.
TEST_F(VxprogTest, FirstContactIsShortAndSaysWhatToDo) {
  auto run = [&](const std::vector<std::string>& args, std::string* out, std::string* err) {
    std::string cmd = "cd " + Quote(dir_.string()) + " && " + Quote(VXPROG_PATH);
    for (const std::string& a : args) cmd += " " + Quote(a);
    cmd += " >out.txt 2>err.txt </dev/null";
    const int raw = std::system(cmd.c_str());
    *out = ReadFile(dir_ / "out.txt");
    *err = ReadFile(dir_ / "err.txt");
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  };
  std::string out, err;
  EXPECT_EQ(run({}, &out, &err), 2);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err.rfind("Usage:\n", 0), 0u) << err;
  EXPECT_LT(std::count(err.begin(), err.end(), '\n'), 20) << err;
  EXPECT_NE(err.find("Try 'vxprog --help'"), std::string::npos) << err;

  EXPECT_EQ(run({"info", "--simulate", "1", "--fast"}, &out, &err), 0) << out << err;
  EXPECT_EQ((out + err).find("Diagnostics log:"), std::string::npos) << out << err;
  EXPECT_EQ(run({"info", "--simulate", "1", "--fast", "-v"}, &out, &err), 0) << out << err;
  EXPECT_NE(out.find("Diagnostics log: " + LogFile().string()), std::string::npos) << out;

  // The USB cables of this machine: none are expected where the tests run.
  if (run({"list"}, &out, &err) == 0) GTEST_SKIP() << "cables attached: " << out;
  EXPECT_NE(err.find("vxprog: no cables found (libftdi1)"), std::string::npos) << err;
  EXPECT_EQ(out, "");
  for (const char* cause : {"udev rule", "plugdev group", "unplug the cable"})
    EXPECT_NE(err.find(cause), std::string::npos) << cause << "\n" << err;
}

TEST_F(VxprogTest, ChosenPortsOnlyAndListing) {
  Outcome r = Vxprog({"program", Demo("vx7395-demo.bin"), "--simulate", "4", "--fast", "--ports", "4,2", "--plain"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(SummaryLine(r.output, 2).find("OK"), std::string::npos);
  EXPECT_NE(SummaryLine(r.output, 4).find("OK"), std::string::npos);
  EXPECT_EQ(SummaryLine(r.output, 1), "");
  EXPECT_NE(r.output.find("port 2: job ended"), std::string::npos);  // plain lines

  // A chosen port without a cable stops the run before the others are programmed.
  r = Vxprog({"program", Demo("vx7395-demo.bin"), "--simulate", "2", "--fast", "--ports", "1,6"});
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("no cable for port 6 (cables found: ports 1 to 2"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("Port  Cable"), std::string::npos) << r.output;

  r = Vxprog({"list", "--simulate", "2", "--board", "vx7342"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("VX7342"), std::string::npos) << r.output;
  r = Vxprog({"list", "--tty", (dir_ / "no-such-tty").string()});
  EXPECT_EQ(r.status, 1) << r.output;
}

TEST_F(VxprogTest, OlderFamilyDemoImage) {
  const Outcome r =
      Vxprog({"program", Demo("older-demo.bin"), "--family", "older", "--simulate", "3", "--fast", "--erase-eeprom"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(SummaryLine(r.output, 3).find("VX7342"), std::string::npos) << r.output;
}

// Erased chunks are left out by default; the settings file or the command line asks for
// every chunk, and the command line wins.
TEST_F(VxprogTest, ExactSequenceFromSettingsOrOption) {
  std::string image(8192, '\xFF');
  for (size_t i = 0; i < 4096; ++i) image[i] = static_cast<char>(i * 13 + 1);
  { std::ofstream(dir_ / "padded.bin", std::ios::binary) << image; }
  { std::ofstream(dir_ / "exact.ini") << "[Config]\nExactSequence=1\n"; }
  struct Case {
    std::vector<std::string> options;
    bool exact;
  };
  const Case cases[] = {
      {{}, false},
      {{"--exact-sequence"}, true},
      {{"--settings", "exact.ini"}, true},
      {{"--settings", "exact.ini", "--skip-erased"}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string log = "run" + std::to_string(++n) + ".log";
    std::vector<std::string> args = {"program", "padded.bin", "--simulate", "1", "--fast", "--log", log};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome r = Vxprog(args);
    SCOPED_TRACE(r.output);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output.find("every chunk sent (exact sequence)") != std::string::npos, c.exact);
    EXPECT_EQ(ReadFile(dir_ / log).find("bytes of 0xFF chunks in 1 range(s) left erased") != std::string::npos,
              !c.exact);
  }
}

// A noisy line, one reply in 37 damaged: the boards pass, their summary lines say how many
// requests went again (a clean board's line stays the plain one), the report, the record
// and the JSON lines count them and the log names each retry. One attempt is the old way:
// the noisy boards fail. A setting that is no count stops the run before any board.
TEST_F(VxprogTest, NoisyLineBoardsPassAndTheirRetriesAreCounted) {
  struct Case {
    const char* family;
    const char* image;
    const char* model;
  };
  for (const Case& c : {Case{"vx7395", "vx7395-demo.bin", "vx7395"}, Case{"older", "older-demo.bin", "vx7342"}}) {
    SCOPED_TRACE(c.family);
    fs::remove(dir_ / "r.csv");
    std::vector<std::string> args = {"program", Demo(c.image), "--family", c.family, "--fast",
                                     "--plain", "--report",    "r.csv",    "--json"};
    const std::string noisy = std::string(c.model) + ":fault=damage-every-37";
    for (const std::string& board : {noisy, std::string(c.model), noisy}) {
      args.push_back("--board");
      args.push_back(board);
    }
    Outcome r = Vxprog(args);
    ASSERT_EQ(r.status, 0) << r.output;
    const auto rows = ReportRows(dir_ / "r.csv");
    for (int port : {1, 2, 3}) {
      const std::string summary = SummaryLine(r.output, port);
      const std::string& row = rows.at(port);
      const int retries = std::atoi(row.substr(row.rfind(',') + 1).c_str());
      if (port == 2) {
        EXPECT_NE(summary.find(" OK ("), std::string::npos) << summary;
        EXPECT_EQ(retries, 0) << row;
        continue;
      }
      EXPECT_GT(retries, 0) << row;
      const std::string said = retries == 1 ? "OK, 1 retry (" : "OK, " + std::to_string(retries) + " retries (";
      EXPECT_NE(summary.find(said), std::string::npos) << summary;
      EXPECT_NE(r.output.find("\"port\":" + std::to_string(port) + ","), std::string::npos);
      EXPECT_NE(r.output.find("\"retries\":" + std::to_string(retries) + "}"), std::string::npos) << r.output;
    }
    EXPECT_NE(ReadFile(LogFile()).find("retry: "), std::string::npos);
    const Outcome history = Vxprog({"history", "--simulated", "--format", "json"});
    EXPECT_NE(history.output.find("\"retries\":0"), std::string::npos) << history.output;

    args.push_back("--attempts");
    args.push_back("1");
    r = Vxprog(args);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(SummaryLine(r.output, 1).find("FAILED"), std::string::npos) << r.output;
    EXPECT_NE(SummaryLine(r.output, 2).find(" OK ("), std::string::npos) << r.output;
  }

  { std::ofstream(dir_ / "bad.ini") << "[Config]\nAttempts=0\n"; }
  Outcome r = Vxprog({"program", Demo("vx7395-demo.bin"), "--simulate", "1", "--fast", "--settings", "bad.ini"});
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("Attempts=0 is not a count of attempts from 1 to 10"), std::string::npos) << r.output;
  r = Vxprog({"program", Demo("vx7395-demo.bin"), "--simulate", "1", "--fast", "--attempts", "11"});
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find("--attempts: \"11\" is not a count from 1 to 10"), std::string::npos) << r.output;
}

TEST_F(VxprogTest, UnlockKeyFromSettingsOrKeyFileIsNeverShown) {
  const std::string key = "00112233445566778899AABBCCDDEEFF";
  const std::string board = "vx7395:key=" + key;
  // Without the key the chip stays locked.
  Outcome r = Vxprog({"program", Demo("vx7395-demo.bin"), "--board", board, "--fast", "--settings", "none.ini"});
  EXPECT_EQ(r.status, 2) << r.output;  // a settings file that was named must exist
  { std::ofstream(dir_ / "empty.ini") << "[Config]\n"; }
  r = Vxprog({"program", Demo("vx7395-demo.bin"), "--board", board, "--fast", "--settings", "empty.ini"});
  EXPECT_EQ(r.status, 1) << r.output;

  // A settings file that holds the key is as secret as a key file.
  { std::ofstream(dir_ / "s.ini") << "[config]\nIspUnlockKey = " << key << "\n"; }
  fs::permissions(dir_ / "s.ini", fs::perms(0644));
  r = Vxprog({"program", Demo("vx7395-demo.bin"), "--board", board, "--fast", "--settings", "s.ini"});
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find("chmod o-r s.ini"), std::string::npos) << r.output;
  fs::permissions(dir_ / "s.ini", fs::perms(0600));
  r = Vxprog({"program", Demo("vx7395-demo.bin"), "--board", board, "--fast", "--settings", "s.ini"});
  EXPECT_EQ(r.status, 0) << r.output;
  { std::ofstream(dir_ / "k.txt") << key << "\n"; }
  fs::permissions(dir_ / "k.txt", fs::perms::owner_read | fs::perms::owner_write);
  r = Vxprog({"program", Demo("vx7395-demo.bin"), "--board", board, "--fast", "--settings", "empty.ini",
              "--unlock-key-file", "k.txt"});
  EXPECT_EQ(r.status, 0) << r.output;
  { std::ofstream(dir_ / "bad.ini") << "[Config]\nIspUnlockKey=12345\n"; }
  fs::permissions(dir_ / "bad.ini", fs::perms(0600));
  r = Vxprog({"program", Demo("vx7395-demo.bin"), "--board", board, "--fast", "--settings", "bad.ini"});
  EXPECT_EQ(r.status, 2) << r.output;

  EXPECT_EQ(ReadFile(LogFile()).find("AABBCCDD"), std::string::npos);
  EXPECT_EQ(r.output.find("12345"), std::string::npos);
}

TEST_F(VxprogTest, PseudoTerminalPeerIsProgrammed) {
  PtyBoard peer;
  ASSERT_FALSE(peer.Path().empty());
  const Outcome r = Vxprog({"program", Demo("vx7395-demo.bin"), "--tty", peer.Path(), "--no-reset-lines"});
  EXPECT_EQ(r.status, 0) << r.output << ReadFile(LogFile());
  EXPECT_NE(SummaryLine(r.output, 1).find("00:11:22:33:44:55:66:77"), std::string::npos) << r.output;
  const std::string image = ReadFile(Demo("vx7395-demo.bin"));
  const std::vector<uint8_t> flash = peer.Flash();
  ASSERT_GE(flash.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin(),
                         [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }));
  EXPECT_NE(ReadFile(LogFile()).find("lines not driven"), std::string::npos);
}

}  // namespace

// The service commands through the whole command line, on fresh simulated boards of both
// families (an erased flash holds only 0xFF bytes).
TEST_F(VxprogTest, ServiceCommandsOnBothFamilies) {
  const std::string blank = (dir_ / "blank.bin").string();
  std::ofstream(blank, std::ios::binary) << std::string(4096, '\xFF');
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {{"info", "--simulate", "2"}, 0, {"Info OK! (flash 589824 bytes)", "2 of 2 port(s) identified"}},
      {{"info", "--family", "older", "--simulate", "2"}, 0, {"Info OK! (flash 262144 bytes)"}},
      {{"verify", blank, "--simulate", "2"}, 0, {"Flash Verify OK!", "2 of 2 port(s) verified"}},
      {{"verify", Demo("vx7395-demo.bin"), "--simulate", "1"}, 1, {"FAILED 7:  Error in verification"}},
      {{"verify", blank, "--family", "older", "--board", "vx7342:flash=erased"}, 0, {" Flash Verify OK!"}},
      {{"verify", Demo("older-demo.bin"), "--family", "older", "--board", "vx7342:flash=erased"},
       1,
       {"FAILED 7:  Error in verification"}},
      {{"erase", "--family", "older", "--simulate", "1"}, 0, {" Flash Erase OK!", "1 of 1 port(s) erased"}},
      {{"read", (dir_ / "flash.bin").string(), "--simulate", "2"}, 0, {"Flash Read OK! (589824 bytes)"}},
      {{"read"}, 2, {"read: no output file given"}},
      {{"verify", (dir_ / "none.bin").string(), "--simulate", "1"}, 1, {"Firmware not exist!"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--fast");
    const Outcome r = Vxprog(args);
    EXPECT_EQ(r.status, c.status) << args[0] << "\n" << r.output;
    for (const std::string& text : c.shown)
      EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
  }
  // One file per port, each the port's whole flash.
  for (const char* name : {"flash-port1.bin", "flash-port2.bin"}) {
    EXPECT_EQ(std::filesystem::file_size(dir_ / name), 589824u) << name;
    const std::string bytes = ReadFile(dir_ / name);
    EXPECT_EQ(bytes.find_first_not_of('\xFF'), std::string::npos) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "flash.bin"));
}

// The conventions of a packaged command line: --opt=value, -q, --json and --report - on
// standard output with the human lines on standard error, NO_COLOR and --color.
TEST_F(VxprogTest, MachineReadableOutputAndConventions) {
  auto run = [&](const std::string& env, const std::vector<std::string>& args, std::string* err) {
    std::string cmd = "cd " + Quote(dir_.string()) + " && " + env + " " + Quote(VXPROG_PATH);
    for (const std::string& a : args) cmd += " " + Quote(a);
    cmd += " >out.txt 2>err.txt </dev/null";
    const int raw = std::system(cmd.c_str());
    *err = ReadFile(dir_ / "err.txt");
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << cmd << "\n" << *err;
    return ReadFile(dir_ / "out.txt");
  };
  std::string err;
  // One object per finished port, then the summary; nothing else on standard output.
  const std::string json = run("", {"program", Demo("vx7395-demo.bin"), "--simulate=2", "--fast", "--json"}, &err);
  std::istringstream in(json);
  std::vector<std::string> objects;
  for (std::string line; std::getline(in, line);) objects.push_back(line);
  ASSERT_EQ(objects.size(), 3u) << json;
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(objects[i].front(), '{');
    EXPECT_EQ(objects[i].back(), '}');
    EXPECT_NE(objects[i].find("\"result_code\":0,"), std::string::npos) << objects[i];
    EXPECT_NE(objects[i].find("\"verified\":true"), std::string::npos) << objects[i];
    EXPECT_NE(objects[i].find("\"chip\":\"VX7395\""), std::string::npos) << objects[i];
  }
  EXPECT_EQ(objects[2].rfind("{\"summary\":{\"command\":\"program\",\"ports\":2,\"passed\":2,\"failed\":0,", 0), 0u);
  EXPECT_NE(err.find("2 of 2 port(s) programmed"), std::string::npos) << err;

  // The report's CSV on standard output; -q leaves only the summary on standard error.
  const std::string csv =
      run("", {"program", Demo("vx7395-demo.bin"), "--simulate", "2", "--fast", "-q", "--report", "-"}, &err);
  EXPECT_EQ(csv.rfind("date_time,port,cable,", 0), 0u) << csv;
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 3);
  EXPECT_EQ(err.find("port 1:"), std::string::npos) << err;
  EXPECT_EQ(err.find("Diagnostics log"), std::string::npos) << err;
  EXPECT_NE(err.find("Total: passed 2, failed 0."), std::string::npos) << err;

  // Colour in plain lines only when asked for; NO_COLOR does not override --color=always.
  EXPECT_EQ(run("", {"info", "--simulate", "1", "--fast"}, &err).find("\x1b["), std::string::npos);
  EXPECT_NE(run("NO_COLOR=1", {"info", "--simulate", "1", "--fast", "--color=always"}, &err).find("\x1b[32m"),
            std::string::npos);
  EXPECT_EQ(run("", {"--version"}, &err).rfind("vxprog ", 0), 0u);
}
