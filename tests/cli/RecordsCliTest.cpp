// The production record as vxprog keeps it, end to end on simulated boards (training runs,
// read back with --simulated): every job in the record (with or without a CSV report),
// found again by MAC; a program killed mid-run; a record file of a newer program; the
// result command per board; a record file that refuses writes; a decimal-comma locale.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <map>
#include <regex>
#include <set>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cli/Options.h"
#include "records/SqliteStore.h"
#include "support/BadPortRecords.h"
#include "support/DecimalCommaLocale.h"
#include "support/ShellRun.h"
#include "util/Format.h"
#include "util/Sha256.h"
#include "util/Version.h"

namespace {

namespace fs = std::filesystem;
using shellrun::Quote;
using shellrun::ReadFile;
using shellrun::SpawnInto;

class RecordsCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vxprog-records-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The programs started here keep their records in the test's folder.
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Db() const { return (dir_ / "data/vxprog/production.sqlite").string(); }

  // Runs vxprog in the test's folder; standard output and error together.
  int Vxprog(const std::vector<std::string>& args, std::string* output) {
    std::string cmd = "cd " + Quote(dir_.string()) + " && " + Quote(VXPROG_PATH);
    for (const std::string& a : args) cmd += " " + Quote(a);
    cmd += " >" + Quote((dir_ / "out.txt").string()) + " 2>&1 </dev/null";
    const int raw = std::system(cmd.c_str());
    *output = ReadFile(dir_ / "out.txt");
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }

  pid_t Spawn(std::vector<std::string> args) {
    const std::string out = (dir_ / "run.txt").string();
    return SpawnInto(VXPROG_PATH, std::move(args), dir_, out);
  }

  std::vector<vxrecords::JobRecord> Records() {
    vxrecords::SqliteStore store;
    std::string error;
    std::vector<vxrecords::JobRecord> rows;
    vxrecords::HistoryFilter all;
    all.simulated = true;
    if (store.Open(Db(), &error)) store.Query(all, &rows, &error);
    return rows;
  }

  static std::string Demo(const char* name) { return std::string(VX_DEMO_DIR) + "/" + name; }

  fs::path dir_;
};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The report is one export of the record: the rows --report writes during the run, the
// failed board's included, are the rows 'history --format report' gives afterwards, with
// the same start time and seconds.
TEST_F(RecordsCliTest, ReportRowsAreTheHistorysRows) {
  std::string out;
  EXPECT_EQ(Vxprog({"program", Demo("vx7395-demo.bin"), "--board", "vx7395", "--board", "vx7395:fault=no-answer",
                    "--fast", "--plain", "--report", "r.csv"},
                   &out),
            1)
      << out;
  const std::string report = ReadFile(dir_ / "r.csv");
  ASSERT_EQ(Vxprog({"history", "--simulated", "--format", "report"}, &out), 0) << out;
  auto rows = [](const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = text.find('\n'); at != std::string::npos && at + 1 < text.size(); at = text.find('\n', at + 1))
      lines.push_back(text.substr(at + 1, text.find('\n', at + 1) - at - 1));
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  ASSERT_EQ(rows(report).size(), 2u) << report;
  EXPECT_EQ(rows(report), rows(out)) << report << "\n" << out;
}

TEST_F(RecordsCliTest, EveryJobIsRecordedAndTheBoardIsFoundByItsMac) {
  std::string out;
  const int status = Vxprog({"program", Demo("vx7395-demo.bin"), "--board", "vx7395:mac=0011223344556677", "--board",
                             "none", "--board", "vx7395", "--fast", "--plain", "--operator", "Ana Li", "--station",
                             "line1-st2", "--on-result", "sh -c 'cat >> hook.jsonl; echo >> hook.jsonl'"},
                            &out);
  EXPECT_EQ(status, 1) << out;  // the cable without a board fails
  EXPECT_NE(out.find("Records: 3 job(s) recorded in " + Db()), std::string::npos) << out;

  ASSERT_EQ(Vxprog({"history", "--simulated", "--mac", "0011223344556677", "--format", "json"}, &out), 0) << out;
  EXPECT_EQ(Count(out, "\"record_id\""), 1u) << out;
  const std::string sha = vx::Sha256::HexOfFile(Demo("vx7395-demo.bin"));
  const std::string size = std::to_string(fs::file_size(Demo("vx7395-demo.bin")));
  for (const std::string& field :
       {std::string("\"mac\":\"00:11:22:33:44:55:66:77\""), std::string("\"operator\":\"Ana Li\""),
        std::string("\"station\":\"line1-st2\""), std::string("\"result\":\"ok\""), std::string("\"verified\":true"),
        "\"image_sha256\":\"" + sha + "\"", "\"image_size\":" + size, std::string("\"chip\":\"VX7395\""),
        std::string("\"program\":"), std::string("\"verify\":true"), std::string("\"hook_result\":\"ok\""),
        std::string("\"port\":1")})
    EXPECT_NE(out.find(field), std::string::npos) << field << "\n" << out;

  // The board that never answered: failed, no MAC, no image.
  ASSERT_EQ(Vxprog({"history", "--simulated", "--result", "failed", "--format", "csv"}, &out), 0) << out;
  EXPECT_EQ(Count(out, "\n"), 2u) << out;
  EXPECT_NE(out.find(",line1-st2,Ana Li," + vx::ProgramVersion() + ",2,"), std::string::npos) << out;
  ASSERT_EQ(Vxprog({"history", "--simulated", "--summary", "--format", "csv"}, &out), 0) << out;
  EXPECT_NE(out.find(",line1-st2,2,1,0,1,0\n"), std::string::npos) << out;

  // The CSV report's rows, from the record.
  ASSERT_EQ(Vxprog({"history", "--simulated", "--format", "report", "--result", "ok"}, &out), 0) << out;
  EXPECT_EQ(
      out.rfind("date_time,port,cable,family,chip,mac,image,image_sha256,result_code,result_text,seconds,verified,"
                "retries\n",
                0),
      0u)
      << out;
  EXPECT_NE(out.find(",1,Com3,vx7395,VX7395,00:11:22:33:44:55:66:77," + Demo("vx7395-demo.bin") + "," + sha +
                     ",0,VX7395 MAC : 00:11:22:33:44:55:66:77 Flash Program OK!,"),
            std::string::npos)
      << out;
  EXPECT_EQ(Count(out, ",yes,0\n"), 2u) << out;

  // The result command got each finished board's record, one JSON object each.
  const std::string hook = ReadFile(dir_ / "hook.jsonl");
  EXPECT_EQ(Count(hook, "{\"record_id\""), 3u) << hook;
  EXPECT_EQ(Count(hook, "\"mac\":null"), 1u) << hook;
  EXPECT_EQ(Count(hook, "\"simulated\":true"), 3u) << "a hook tried on a training run is told so\n" << hook;

  EXPECT_EQ(Vxprog({"history", "--mac", "00:11:22"}, &out), 2);
  EXPECT_NE(out.find("is not a MAC address"), std::string::npos) << out;
}

// Where no SQLite can be loaded (a Windows without it) a run keeps its records in the
// journal and says so once; history reads them there, and the next run with SQLite moves
// them into the database.
TEST_F(RecordsCliTest, WithoutSqliteARunIsRecordedInTheJournalAndLaterImported) {
  const std::string journal = (dir_ / "data/vxprog/production.journal").string();
  std::string out;
  ::setenv("VXPROG_TEST_NO_SQLITE", "1", 1);
  const int status = Vxprog({"program", Demo("vx7395-demo.bin"), "--board", "vx7395:mac=0011223344556677", "--board",
                             "none", "--board", "vx7395", "--fast", "--plain", "--station", "line1-st2"},
                            &out);
  EXPECT_EQ(status, 1) << out;
  EXPECT_EQ(Count(out, "SQLite not available ("), 1u) << out;
  EXPECT_NE(out.find("records kept in the journal " + journal), std::string::npos) << out;
  EXPECT_NE(out.find("Records: 3 job(s) recorded in " + journal), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(Db()));
  // A crash in the middle of a write left its last line cut short: the history says so and
  // leaves the journal as it is.
  { std::ofstream(journal, std::ios::app | std::ios::binary) << "J1\t0f1e2d3c-\t2\tcomple"; }
  const std::string bytes = ReadFile(journal);
  ASSERT_EQ(Vxprog({"history", "--simulated", "--result", "failed", "--format", "csv"}, &out), 0) << out;
  EXPECT_EQ(Count(out, ",line1-st2,"), 1u) << out;
  EXPECT_NE(out.find("its last line was cut short"), std::string::npos) << out;
  EXPECT_EQ(out.find("damaged"), std::string::npos) << out;
  EXPECT_EQ(ReadFile(journal), bytes);
  ASSERT_EQ(Vxprog({"history", "--simulated", "--mac", "0011223344556677", "--format", "json"}, &out), 0) << out;
  EXPECT_EQ(Count(out, "\"record_id\""), 1u) << out;
  ::unsetenv("VXPROG_TEST_NO_SQLITE");

  // With SQLite the history reads the journal beside the database, and imports nothing.
  ASSERT_EQ(Vxprog({"history", "--simulated", "--summary", "--format", "csv"}, &out), 0) << out;
  EXPECT_NE(out.find("3 record(s) are read from the journal " + journal), std::string::npos) << out;
  EXPECT_NE(out.find(",line1-st2,2,1,0,1,0\n"), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(journal));
  EXPECT_FALSE(fs::exists(Db()));
  // The next run imports it.
  ASSERT_EQ(Vxprog({"program", Demo("vx7395-demo.bin"), "--simulate", "1", "--fast", "--plain"}, &out), 0) << out;
  EXPECT_NE(out.find("3 record(s) of the journal " + journal + " were imported"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_EQ(Records().size(), 4u);
}

// Erasing, reading, verifying and identifying a board are its history too: each job is
// recorded with what it did, and a --json line names its record.
TEST_F(RecordsCliTest, ServiceJobsAreRecordedWithTheirOperationAndJsonNamesTheRecord) {
  const std::vector<std::vector<std::string>> commands = {{"program", Demo("vx7395-demo.bin")},
                                                          {"verify", Demo("vx7395-demo.bin")},
                                                          {"read", "flash.bin"},
                                                          {"erase"},
                                                          {"info"}};
  std::vector<std::string> ids;
  for (std::vector<std::string> args : commands) {
    for (const char* a : {"--simulate", "1", "--fast", "--json", "--on-result", "sh -c 'cat >> hook.jsonl'"})
      args.push_back(a);
    std::string out;
    // A fresh simulated board holds no image: verifying it fails, and is recorded so.
    ASSERT_EQ(Vxprog(args, &out), args[0] == "verify" ? 1 : 0) << args[0] << "\n" << out;
    const size_t at = out.find("\"record_id\":\"");
    ASSERT_NE(at, std::string::npos) << out;
    ids.push_back(out.substr(at + 13, 36));
  }
  const auto records = Records();
  ASSERT_EQ(records.size(), commands.size());
  for (size_t i = 0; i < commands.size(); ++i) {
    EXPECT_EQ(records[i].operation, commands[i][0]);
    EXPECT_EQ(records[i].recordId, ids[i]) << commands[i][0];
    EXPECT_EQ(records[i].Result(), i == 1 ? "failed" : "ok") << commands[i][0];
    EXPECT_EQ(records[i].programVersion, vx::ProgramVersion());
  }
  EXPECT_EQ(records[1].imageSha256, vx::Sha256::HexOfFile(Demo("vx7395-demo.bin")));
  EXPECT_TRUE(records[3].imageName.empty()) << "an erase wrote no image";
  // The label printer hears of the programmed board only.
  EXPECT_EQ(Count(ReadFile(dir_ / "hook.jsonl"), "\"record_id\""), 1u);
  std::string out;
  ASSERT_EQ(Vxprog({"history", "--simulated", "--format", "json"}, &out), 0) << out;
  EXPECT_NE(out.find("\"operation\":\"erase\""), std::string::npos) << out;
  // The summary is the yield of programmed boards.
  ASSERT_EQ(Vxprog({"history", "--simulated", "--summary", "--format", "csv"}, &out), 0) << out;
  EXPECT_NE(out.find(",1,1,1,0,0\n"), std::string::npos) << out;
}

TEST_F(RecordsCliTest, AProgramKilledMidRunLeavesItsJobsInterruptedNotMissing) {
  // The boards answer at the real line speed: the jobs take a few seconds.
  const pid_t pid = Spawn({"program", Demo("vx7395-demo.bin"), "--simulate", "2", "--plain"});
  ASSERT_GT(pid, 0);
  bool started = false;
  for (int i = 0; i < 1000 && !started; ++i) {
    const auto rows = Records();
    started = rows.size() == 2 && rows[0].state == "started" && rows[1].state == "started";
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(started) << ReadFile(dir_ / "run.txt");
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);

  // The history shows them interrupted, and leaves the file as it is.
  std::string out;
  ASSERT_EQ(Vxprog({"history", "--simulated", "--format", "json"}, &out), 0) << out;
  EXPECT_NE(out.find("2 job(s) of an earlier run on this station did not end"), std::string::npos) << out;
  EXPECT_EQ(Count(out, "\"state\":\"interrupted\""), 2u) << out;
  ASSERT_EQ(Vxprog({"history", "--simulated", "--summary", "--format", "csv"}, &out), 0) << out;
  EXPECT_NE(out.find(",1,1,0,1,1\n"), std::string::npos) << out;
  for (const auto& r : Records()) EXPECT_EQ(r.state, "started");
  // The next run records them, once.
  ASSERT_EQ(Vxprog({"program", Demo("vx7395-demo.bin"), "--simulate", "1", "--fast", "--plain"}, &out), 0) << out;
  EXPECT_NE(out.find("2 job(s) of an earlier run on this station did not end"), std::string::npos) << out;
  ASSERT_EQ(Vxprog({"history", "--simulated", "--result", "failed"}, &out), 0) << out;
  EXPECT_EQ(out.find("did not end"), std::string::npos) << out;
  EXPECT_NE(out.find("2 record(s)."), std::string::npos) << out;
}

// A line's server that cannot be reached: the boards are programmed, the records stay in
// the station's file, vxprog says so once, and the server's password is never shown or logged.
TEST_F(RecordsCliTest, UnreachableServerHoldsRecordsLocallyAndKeepsItsPasswordSecret) {
  const std::string uri = "postgresql://line:s3cret-pw@/production?host=" + (dir_ / "no-server").string();
  std::string out;
  EXPECT_EQ(Vxprog({"program", Demo("vx7395-demo.bin"), "--simulate", "2", "--fast", "--plain", "--database", uri,
                    "--log", "vxprog.log"},
                   &out),
            0)
      << out;
  EXPECT_EQ(Count(out, "is unreachable"), 1u) << out;
  EXPECT_NE(out.find("records are held locally in " + Db()), std::string::npos) << out;
  // Simulated boards: their records stay in the station's file.
  EXPECT_NE(
      out.find("Records: 2 job(s) recorded in " + Db() + " (simulated boards: never forwarded to postgresql://line@"),
      std::string::npos)
      << out;
  EXPECT_EQ(Records().size(), 2u);
  const std::string log = ReadFile(dir_ / "vxprog.log");
  EXPECT_NE(log.find("--database"), std::string::npos) << log;
  for (const std::string& text : {out, log}) EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
}

TEST_F(RecordsCliTest, ARecordFileOfANewerProgramStopsTheRunBeforeAnyBoard) {
  const std::string db = (dir_ / "line.sqlite").string();
  {
    std::string out;
    ASSERT_EQ(Vxprog({"program", Demo("vx7395-demo.bin"), "--simulate", "1", "--fast", "--database", db}, &out), 0)
        << out;
  }
  // Written by a later program: its schema version is higher.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw, "PRAGMA user_version = 7", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(raw);
  std::string out;
  EXPECT_EQ(Vxprog({"program", Demo("vx7395-demo.bin"), "--simulate", "1", "--fast", "--database", db}, &out), 1);
  EXPECT_NE(out.find("has schema version 7, written by a newer vxprog"), std::string::npos) << out;
  EXPECT_EQ(out.find("Programming"), std::string::npos) << out;
  EXPECT_EQ(Vxprog({"history", "--database", db}, &out), 1);
  EXPECT_NE(out.find("schema version 7"), std::string::npos) << out;
}

// A label printer that is not installed is found before the first board, not after each.
TEST_F(RecordsCliTest, AResultCommandWhoseProgramIsMissingStopsTheRunBeforeAnyBoard) {
  std::string out;
  EXPECT_EQ(Vxprog({"program", Demo("vx7395-demo.bin"), "--simulate", "2", "--fast", "--on-result",
                    "no-such-label-printer --copies 2"},
                   &out),
            1);
  EXPECT_NE(out.find("no-such-label-printer is not found in PATH"), std::string::npos) << out;
  EXPECT_EQ(out.find("Programming"), std::string::npos) << out;
  EXPECT_TRUE(Records().empty());
}

// A supervisor's account reads a station's record that only the station may write.
TEST_F(RecordsCliTest, HistoryReadsARecordItsUserMayNotWrite) {
  std::string out;
  ASSERT_EQ(Vxprog({"program", Demo("vx7395-demo.bin"), "--simulate", "2", "--fast"}, &out), 0) << out;
  // Made read-only for everyone; root may write anything, so the history then runs as nobody.
  const fs::path folder = fs::path(Db()).parent_path();
  for (const fs::path& p : {dir_, dir_ / "data", folder}) fs::permissions(p, fs::perms(0755));
  for (const auto& entry : fs::directory_iterator(folder)) fs::permissions(entry.path(), fs::perms(0444));
  fs::permissions(folder, fs::perms(0555));
  std::string cmd = "cd / && ";
  if (::geteuid() == 0) cmd += "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  cmd += Quote(VXPROG_PATH) + " history --simulated --format json --database " + Quote(Db()) + " >" +
         Quote((dir_ / "out.txt").string()) + " 2>&1";
  const int raw = std::system(cmd.c_str());
  out = ReadFile(dir_ / "out.txt");
  fs::permissions(folder, fs::perms(0755));
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << out;
  EXPECT_EQ(Count(out, "\"result\":\"ok\""), 2u) << out;
  EXPECT_EQ(out.find("vxprog:"), std::string::npos) << "nothing to warn of\n" << out;
}

// Waits until done() holds (at most about 20 s, never asserted as a time).
template <typename Done>
bool WaitFor(Done done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// A closed terminal (SIGHUP) then a Ctrl-C: the second interrupt quits at once, whatever
// the kind of the first.
TEST_F(RecordsCliTest, ASecondInterruptOfAnotherKindQuitsAtOnce) {
  const pid_t pid = Spawn({"program", Demo("vx7395-demo.bin"), "--simulate", "2", "--plain"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitFor([&] { return Records().size() == 2; })) << ReadFile(dir_ / "run.txt");
  ASSERT_EQ(::kill(pid, SIGHUP), 0);
  ASSERT_TRUE(WaitFor([&] { return ReadFile(dir_ / "run.txt").find("Interrupted") != std::string::npos; }));
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  const std::string out = ReadFile(dir_ / "run.txt");
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << out;
  EXPECT_EQ(out.find("port(s) programmed"), std::string::npos) << out;
}

// Every board done, only a slow label printer left: a Ctrl-C says so, a second one stops
// the printer's whole command and quits, and the board that passed stays passed.
TEST_F(RecordsCliTest, AnInterruptWhileOnlyTheRecordsAreLeftKeepsThePassedBoards) {
  const pid_t pid = Spawn({"program", Demo("vx7395-demo.bin"), "--simulate", "1", "--fast", "--plain", "--on-result",
                           "sh -c 'cat >/dev/null; echo $$ > hook.pid; exec sleep 100'"});
  ASSERT_GT(pid, 0);
  pid_t hook = 0;
  ASSERT_TRUE(WaitFor([&] { return (std::ifstream(dir_ / "hook.pid") >> hook) && hook > 0; }))
      << ReadFile(dir_ / "run.txt");
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  ASSERT_TRUE(WaitFor([&] { return ReadFile(dir_ / "run.txt").find("Interrupted") != std::string::npos; }));
  std::string out = ReadFile(dir_ / "run.txt");
  EXPECT_NE(out.find("every board is done"), std::string::npos) << out;
  EXPECT_EQ(out.find("finishing the running jobs"), std::string::npos) << out;
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  out = ReadFile(dir_ / "run.txt");
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << out;
  const bool hookGone = WaitFor([&] { return shellrun::ProcessGone(hook); });
  if (!hookGone) ::kill(hook, SIGKILL);
  EXPECT_TRUE(hookGone) << "the result command outlived vxprog";
  std::string history;
  ASSERT_EQ(Vxprog({"history", "--simulated", "--format", "json"}, &history), 0) << history;
  EXPECT_NE(history.find("\"result\":\"ok\""), std::string::npos) << history;
  EXPECT_EQ(history.find("interrupted"), std::string::npos) << history;
}

// A training run on simulated boards is no production: the station's result command of
// the settings does not run, and the history leaves its records out unless asked.
TEST_F(RecordsCliTest, ATrainingRunFiresNoStationHookAndStaysOutOfTheHistory) {
  { std::ofstream(dir_ / "station.ini") << "[Config]\nOnResult=sh -c 'cat >> label.jsonl'\n"; }
  std::string out;
  ASSERT_EQ(
      Vxprog({"program", Demo("vx7395-demo.bin"), "--simulate", "2", "--fast", "--plain", "--settings", "station.ini"},
             &out),
      0)
      << out;
  EXPECT_FALSE(fs::exists(dir_ / "label.jsonl")) << ReadFile(dir_ / "label.jsonl");
  ASSERT_EQ(Vxprog({"history", "--format", "json"}, &out), 0) << out;
  EXPECT_EQ(Count(out, "\"record_id\""), 0u) << out;
  ASSERT_EQ(Vxprog({"history", "--simulated", "--format", "csv"}, &out), 0) << out;
  EXPECT_EQ(Count(out, ",yes,0\n"), 2u) << "the simulated column" << out;
}

// A record file that refuses every change (a full disk, damaged pages): the run says which
// boards' records were lost, claims none of them, ends non-zero within seconds, and the
// next start stores them from where they were kept aside instead of calling the boards
// interrupted.
TEST_F(RecordsCliTest, LostRecordsAreNamedAndNotTakenForInterruptedJobs) {
  std::string out;
  Records();  // creates the file
  const std::string refuse =
      "CREATE TRIGGER refuse BEFORE UPDATE ON jobs BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(Db().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, refuse.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(
      Vxprog({"program", Demo("vx7395-demo.bin"), "--board", "vx7395:mac=0011223344556677", "--fast", "--plain"}, &out),
      1)
      << out;
  const size_t named = out.find("The record of port 1 (cable Com3, MAC 00:11:22:33:44:55:66:77, ok) was not stored");
  const size_t count = out.find("Records: 0 job(s) recorded in " + Db() + "; 1 record(s) NOT stored (port 1)");
  EXPECT_NE(named, std::string::npos) << out;
  EXPECT_NE(count, std::string::npos) << out;
  EXPECT_LT(named, count) << "the notice comes before the count\n" << out;

  // Still full: the history reads the board from where its record was kept, passed.
  ASSERT_EQ(Vxprog({"history", "--simulated", "--format", "json"}, &out), 0) << out;
  EXPECT_EQ(out.find("did not end"), std::string::npos) << out;
  EXPECT_EQ(Count(out, "\"state\":\"completed\""), 1u) << out;
  EXPECT_EQ(Count(out, "\"result\":\"ok\""), 1u) << out;
  EXPECT_NE(out.find("its record could not be stored at the time; kept in " + Db() + "-unsaved-"), std::string::npos)
      << out;

  ASSERT_EQ(sqlite3_exec(db, "DROP TRIGGER refuse", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  // The next run stores it and judges no board that passed interrupted.
  ASSERT_EQ(Vxprog({"program", Demo("vx7395-demo.bin"), "--simulate", "1", "--fast", "--plain"}, &out), 0) << out;
  EXPECT_EQ(out.find("did not end"), std::string::npos) << out;
  ASSERT_EQ(Vxprog({"history", "--simulated", "--format", "json"}, &out), 0) << out;
  EXPECT_EQ(out.find("interrupted"), std::string::npos) << out;
  EXPECT_EQ(Count(out, "\"state\":\"completed\""), 2u) << out;
  EXPECT_EQ(Count(out, "\"result\":\"ok\""), 2u) << out;
  for (const auto& entry : fs::directory_iterator(fs::path(Db()).parent_path()))
    EXPECT_EQ(entry.path().filename().string().find("-unsaved-"), std::string::npos) << entry.path();
}

// Another process holds the record file's write lock (a reader's open transaction, a tool
// left running). Used by the tests below from the moment every job's start is stored.
class FileLock {
 public:
  explicit FileLock(const std::string& path) {
    sqlite3_open(path.c_str(), &db_);
    sqlite3_busy_timeout(db_, 10000);
    held_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~FileLock() { Release(); }
  bool Held() const { return held_; }
  void Release() {
    if (db_) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
  bool held_ = false;
};

// The record file locked by another process through the end of the run: the end is held
// by one deadline for all the records (seconds, whatever the number of ports), every
// record not stored is named, and the next start stores them from where they were kept
// aside: the boards are ok, none interrupted.
TEST_F(RecordsCliTest, ALockedRecordFileHoldsTheEndSecondsAndNamesEveryRecord) {
  for (const int ports : {8, 24}) {
    SCOPED_TRACE(ports);
    fs::remove_all(dir_ / "data");
    // At the boards' line speed: the jobs run a few seconds after their starts are stored.
    const pid_t pid = Spawn({"program", Demo("vx7395-demo.bin"), "--simulate", std::to_string(ports), "--plain"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitFor([&] { return static_cast<int>(Records().size()) == ports; })) << ReadFile(dir_ / "run.txt");
    FileLock lock(Db());
    ASSERT_TRUE(lock.Held());
    // Held until the program ends, or far longer than the end may take (minutes before).
    const auto t0 = std::chrono::steady_clock::now();
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() - t0 < std::chrono::seconds(40))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    lock.Release();
    if (ended == 0) {
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    }
    const std::string out = ReadFile(dir_ / "run.txt");
    EXPECT_EQ(ended, pid) << "the end waited for the lock\n" << out;
    std::printf("%d ports: the program ended %.1f s after the record file was locked\n", ports, seconds);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
    EXPECT_NE(out.find(vx::Format("%d of %d port(s) programmed", ports, ports)), std::string::npos) << out;
    for (int port = 1; port <= ports; ++port)
      EXPECT_NE(out.find(vx::Format("The record of port %d (", port)), std::string::npos) << port << "\n" << out;
    EXPECT_NE(out.find(vx::Format("%d record(s) NOT stored", ports)), std::string::npos) << out;

    std::string history;
    ASSERT_EQ(Vxprog({"history", "--simulated", "--format", "json"}, &history), 0) << history;
    EXPECT_EQ(Count(history, "\"result\":\"ok\""), static_cast<size_t>(ports)) << history;
    EXPECT_EQ(history.find("interrupted"), std::string::npos) << history;
  }
}

// A kill while the end waits for the locked file: the finished boards were kept aside as
// soon as the file refused them, and the next start stores them before it looks for
// unfinished jobs: no board that passed is found interrupted.
TEST_F(RecordsCliTest, AKillWhileTheLockedFileIsRetriedLeavesNoPassedBoardInterrupted) {
  const pid_t pid = Spawn({"program", Demo("vx7395-demo.bin"), "--simulate", "8", "--plain"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitFor([&] { return Records().size() == 8; })) << ReadFile(dir_ / "run.txt");
  FileLock lock(Db());
  ASSERT_TRUE(lock.Held());
  ASSERT_TRUE(WaitFor([&] { return ReadFile(dir_ / "run.txt").find("port(s) programmed") != std::string::npos; }))
      << ReadFile(dir_ / "run.txt");
  // Killed once the refusal is told (or, should it never be, while the end still waits).
  WaitFor([&] { return ReadFile(dir_ / "run.txt").find("retrying") != std::string::npos; });
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
  const std::string run = ReadFile(dir_ / "run.txt");
  EXPECT_NE(run.find("8 of 8 port(s) programmed"), std::string::npos) << run;
  lock.Release();

  std::string out;
  ASSERT_EQ(Vxprog({"history", "--simulated", "--format", "json"}, &out), 0) << out;
  EXPECT_EQ(out.find("did not end"), std::string::npos) << out;
  EXPECT_EQ(Count(out, "\"result\":\"ok\""), 8u) << run << "\n" << out;
  EXPECT_EQ(out.find("interrupted"), std::string::npos) << out;
}

// A disk so full that the record file cannot be opened for writing (a file-size limit
// here: every write fails as on a full disk): history reads the records as they are, says
// why, and exits 0.
TEST_F(RecordsCliTest, HistoryReadsTheRecordsOfAFullDisk) {
  std::string out;
  ASSERT_EQ(Vxprog({"program", Demo("vx7395-demo.bin"), "--simulate", "2", "--fast"}, &out), 0) << out;
  // The history's output goes through a pipe, which the limit does not cut.
  const std::string cmd =
      "cd " + Quote(dir_.string()) + " && bash -o pipefail -c " +
      Quote("(trap '' XFSZ; ulimit -f 1; exec " + Quote(VXPROG_PATH) + " history --simulated --format json) 2>" +
            Quote((dir_ / "err.txt").string()) + " | cat >" + Quote((dir_ / "out.txt").string()));
  const int raw = std::system(cmd.c_str());
  out = ReadFile(dir_ / "out.txt");
  const std::string err = ReadFile(dir_ / "err.txt");
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << out << err;
  EXPECT_EQ(Count(out, "\"result\":\"ok\""), 2u) << out << err;
  EXPECT_TRUE(err.empty()) << err;
  // Once the disk has room again the file is written as before.
  ASSERT_EQ(Vxprog({"program", Demo("vx7395-demo.bin"), "--simulate", "1", "--fast"}, &out), 0) << out;
  EXPECT_EQ(Records().size(), 3u);
}

// A program killed in the middle of its jobs, after the boards were identified: their
// interrupted records name the chip, the MAC and the step reached, so that a
// half-programmed board is found by its MAC.
TEST_F(RecordsCliTest, AKillAfterIdentificationLeavesTheBoardsChipAndMacInTheRecord) {
  // An older chip whose flash erase takes 8 s: the jobs are identified, then busy erasing.
  const pid_t pid = Spawn({"program", Demo("older-demo.bin"), "--family", "older", "--board",
                           "vx7342:mac=0011223344556601,erase-ms=8000", "--board",
                           "vx7342:mac=0011223344556602,erase-ms=8000", "--plain"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitFor([&] { return Count(ReadFile(dir_ / "run.txt"), "Chip:VX7342 MAC") == 2; }))
      << ReadFile(dir_ / "run.txt");
  // Stored within a moment of the lines, and the step under way once the erase has begun
  // (waited for: the erase goes on for seconds; a slow build takes a while to get there).
  auto inProgram = [](const vxrecords::JobRecord& r) {
    return !r.mac.empty() && !r.phases.empty() && r.phases.back().first == "program";
  };
  for (int i = 0; i < 600; ++i) {
    const auto rows = Records();
    if (rows.size() == 2 && inProgram(rows[0]) && inProgram(rows[1])) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
  const std::string run = ReadFile(dir_ / "run.txt");
  EXPECT_EQ(run.find("port(s) programmed"), std::string::npos) << "killed mid-job\n" << run;

  for (const char* mac : {"00:11:22:33:44:55:66:01", "00:11:22:33:44:55:66:02"}) {
    std::string out;
    ASSERT_EQ(Vxprog({"history", "--simulated", "--mac", mac, "--format", "json"}, &out), 0) << out;
    EXPECT_EQ(Count(out, "\"record_id\""), 1u) << mac << "\n" << run << "\n" << out;
    EXPECT_NE(out.find("\"state\":\"interrupted\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"chip\":\"VX7342\""), std::string::npos) << out;
    // The step it was in: identified, then programming (the erase is its first part).
    EXPECT_NE(out.find("\"phases\":{\"identify\":"), std::string::npos) << out;
    EXPECT_NE(out.find("\"program\":"), std::string::npos) << out;
  }
}

// vxprog under a German locale: the record and the result command's JSON keep a decimal point.
TEST_F(RecordsCliTest, ARunUnderADecimalCommaLocaleRecordsExactNumbers) {
  std::string why;
  const std::string name = DecimalCommaLocale(&why);
  if (name.empty()) GTEST_SKIP() << why;
  ::setenv("LC_ALL", name.c_str(), 1);
  std::string out;
  const int status = Vxprog({"program", Demo("vx7395-demo.bin"), "--simulate", "1", "--fast", "--plain", "--on-result",
                             "sh -c 'cat > hook.json'"},
                            &out);
  ::unsetenv("LC_ALL");
  ASSERT_EQ(status, 0) << out;
  const std::string hook = ReadFile(dir_ / "hook.json");
  const size_t phases = hook.find("\"phases\":{");
  ASSERT_NE(phases, std::string::npos) << hook;
  const size_t open = phases + std::string("\"phases\":{").size();
  const std::string object = hook.substr(open, hook.find('}', open) - open);
  EXPECT_NE(object.find("."), std::string::npos) << hook;
  EXPECT_EQ(Count(object, ","), Count(object, ":") - 1) << "one comma between phases, none in a number\n" << hook;
  const auto rows = Records();
  ASSERT_EQ(rows.size(), 1u);
  double total = 0;
  for (const auto& [phase, seconds] : rows[0].phases) total += seconds;
  EXPECT_GT(total, 0.0) << hook;
}

}  // namespace

namespace {

// After a run, a port whose recent boards stand out from the other ports' is named below
// the summary with where its trouble likely sits; judged on the boards of the kind the run
// programs (a training run's simulated ones here).
TEST_F(RecordsCliTest, APortThatStandsOutIsNamedBelowTheSummary) {
  {
    vxrecords::SqliteStore store;
    std::string error;
    ASSERT_TRUE(store.Open(Db(), &error)) << error;
    for (const vxrecords::JobRecord& r : vxtest::BoardsWithABadPortTwo("st9", true))
      ASSERT_TRUE(store.Put(r, &error)) << error;
  }
  std::string out;
  ASSERT_EQ(
      Vxprog({"program", Demo("vx7395-demo.bin"), "--simulate", "3", "--fast", "--plain", "--station", "st9"}, &out), 0)
      << out;
  EXPECT_NE(out.find("\n3 of 3 port(s) programmed in "), std::string::npos) << out;
  EXPECT_EQ(Count(out, "stands out"), 1u) << out;
  const size_t at = out.find("\nPort 2 (");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_GT(at, out.find("\nTotal: "));
  const std::string line = out.substr(at + 1, out.find('\n', at + 1) - at - 1);
  EXPECT_NE(line.find(") stands out: 8 of its last 20 boards failed, against 0 of 40 on the other ports. Swap its "
                      "cable C2 with another port's: if the trouble follows the cable, it is the cable; if it stays "
                      "on port 2, the fixture (pogo pins, seat)."),
            std::string::npos)
      << line;
  // Another station's ports are not these: nothing stands out there.
  ASSERT_EQ(
      Vxprog({"program", Demo("vx7395-demo.bin"), "--simulate", "3", "--fast", "--plain", "--station", "st8"}, &out), 0)
      << out;
  EXPECT_EQ(Count(out, "stands out"), 0u) << out;
}

TEST(HistoryOptionsTest, FiltersAreCheckedAsTyped) {
  std::string error;
  const auto o = vxcli::ParseOptions(
      {"history", "--mac", "00-11-22-33-44-55-66-77", "--since", "2026-03-02", "--until", "2026-03-08T12:00",
       "--result", "failed", "--station", "st4", "--format", "json", "--summary"},
      &error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->command, vxcli::Command::History);
  EXPECT_EQ(o->history.mac, "00:11:22:33:44:55:66:77");
  EXPECT_EQ(o->history.since, "2026-03-02T00:00:00.000Z");
  EXPECT_EQ(o->history.until, "2026-03-08T12:00:59.999Z");
  EXPECT_EQ(o->history.result, "failed");
  EXPECT_EQ(o->history.station, "st4");
  EXPECT_TRUE(o->summary);
  EXPECT_TRUE(o->historyFormat == vxrecords::HistoryFormat::Json);

  const std::pair<std::vector<std::string>, const char*> refused[] = {
      {{"history", "--since", "2026-03-05", "--until", "2026-03-01"}, "--since is later than --until"},
      {{"history", "--until", "tomorrow"}, "is not a date"},
      {{"history", "--result", "maybe"}, "is not a result"},
      {{"history", "--format", "xml"}, "is not a format"},
      {{"history", "--station", ""}, "--station needs a name"},
      {{"history", "--mac"}, "--mac needs a value"},
  };
  for (const auto& [args, message] : refused) {
    EXPECT_FALSE(vxcli::ParseOptions(args, &error)) << message;
    EXPECT_NE(error.find(message), std::string::npos) << error;
  }
}

}  // namespace

namespace {

// Boards, passed and failed of each row of one of the line report's tables.
using Tally = std::map<std::string, std::array<int, 3>>;

std::string Unescaped(std::string text) {
  for (const auto& [ref, ch] : std::vector<std::pair<std::string, std::string>>{
           {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}})
    for (size_t at = text.find(ref); at != std::string::npos; at = text.find(ref, at + 1))
      text.replace(at, ref.size(), ch);
  return text;
}

Tally PageTable(const std::string& html, const std::string& id) {
  Tally tally;
  const size_t begin = html.find("<table id=\"" + id + "\">");
  if (begin == std::string::npos) return tally;
  const std::string table = html.substr(begin, html.find("</table>", begin) - begin);
  static const std::regex row(
      "<tr><td>([\\s\\S]*?)</td><td class=\"n\">(\\d+)</td><td class=\"n\">(\\d+)</td><td class=\"n\">(\\d+)</td>");
  for (std::sregex_iterator m(table.begin(), table.end(), row), end; m != end; ++m) {
    std::string label = (*m)[1].str();
    label = Unescaped(label.substr(0, label.find("<div")));  // an image's path and SHA-256 follow its name
    tally[label] = {std::stoi((*m)[2].str()), std::stoi((*m)[3].str()), std::stoi((*m)[4].str())};
  }
  return tally;
}

std::string JsonField(const std::string& object, const std::string& key) {
  const std::regex field("\"" + key + "\":(\"((?:[^\"\\\\]|\\\\.)*)\"|[^,}]*)");
  std::smatch m;
  if (!std::regex_search(object, m, field)) return "";
  return m[2].matched ? m[2].str() : m[1].str();
}

}  // namespace

// The line report counts what the history holds: for the same filter, the boards, passed
// and failed per port, cable, station and image of the page are those of the records
// that history --format json gives (service jobs and the job of an empty cable's port
// included in the record, counted as the report counts).
TEST_F(RecordsCliTest, TheLineReportsNumbersAreTheHistorysForTheSameFilter) {
  std::string out;
  EXPECT_EQ(Vxprog({"program", Demo("vx7395-demo.bin"), "--board", "vx7395", "--board", "vx7395:fault=no-answer",
                    "--board", "vx7395", "--fast", "--plain", "--station", "line<1>"},
                   &out),
            1)
      << out;
  EXPECT_EQ(Vxprog({"program", Demo("vx7395-demo.bin"), "--board", "vx7395:fault=damage-every-37", "--board", "none",
                    "--fast", "--plain", "--station", "st2"},
                   &out),
            1)
      << out;
  ASSERT_EQ(Vxprog({"info", "--board", "vx7395", "--fast", "--plain", "--station", "st2"}, &out), 0) << out;
  ASSERT_EQ(Vxprog({"history", "--simulated", "--format", "json"}, &out), 0) << out;
  const std::string cable = JsonField(out.substr(0, out.find('\n')), "cable");
  ASSERT_FALSE(cable.empty()) << out;

  const std::vector<std::vector<std::string>> filters = {
      {}, {"--ports", "1,2"}, {"--station", "st2"}, {"--cable", cable}, {"--image", "vx7395-demo.bin"}};
  for (const std::vector<std::string>& filter : filters) {
    std::vector<std::string> args = {"history", "--simulated", "--format", "json"};
    args.insert(args.end(), filter.begin(), filter.end());
    ASSERT_EQ(Vxprog(args, &out), 0) << out;
    const std::string json = out;
    args[3] = "html";
    ASSERT_EQ(Vxprog(args, &out), 0) << out;
    const std::string html = out;
    const std::string what = filter.empty() ? "no filter" : filter[0];

    // The programming jobs that ended, as the report counts them.
    std::vector<std::string> counted;
    std::set<std::string> stationNames;
    for (size_t at = 0; at < json.size();) {
      const size_t end = std::min(json.find('\n', at), json.size());
      const std::string object = json.substr(at, end - at);
      at = end + 1;
      const std::string result = JsonField(object, "result");
      if (JsonField(object, "operation") != "program" || result == "null" || result.empty()) continue;
      counted.push_back(object);
      stationNames.insert(JsonField(object, "station"));
    }
    Tally ports, cables, stations, images;
    std::map<std::string, std::array<int, 3>> retries;  // boards, boards with retries, retries
    const int boards = static_cast<int>(counted.size());
    for (const std::string& object : counted) {
      const int slot = JsonField(object, "result") == "ok" ? 1 : 2;
      const std::string station = JsonField(object, "station");
      const std::string image = JsonField(object, "image_name");
      const std::string port = (stationNames.size() > 1 ? station + " " : "") + "port " + JsonField(object, "port");
      for (auto [tally, key] :
           {std::pair{&ports, port}, std::pair{&cables, JsonField(object, "cable")}, std::pair{&stations, station},
            std::pair{&images, image.substr(image.rfind('/') + 1)}}) {
        ++(*tally)[key][0];
        ++(*tally)[key][slot];
      }
      const int repeated = std::stoi(JsonField(object, "retries"));
      ++retries[port][0];
      retries[port][1] += repeated > 0 ? 1 : 0;
      retries[port][2] += repeated;
    }
    EXPECT_GT(boards, 0) << what;
    EXPECT_EQ(PageTable(html, "by-port"), ports) << what;
    EXPECT_EQ(PageTable(html, "by-cable"), cables) << what;
    EXPECT_EQ(PageTable(html, "by-station"), stations) << what;
    EXPECT_EQ(PageTable(html, "by-image"), images) << what;
    EXPECT_EQ(PageTable(html, "retries"), retries) << what;
    EXPECT_NE(html.find(vx::Format("<b>%d</b><span>boards programmed", boards)), std::string::npos) << what;
  }
  // The empty cable's port and the board that gave no answer are the failures.
  ASSERT_EQ(Vxprog({"history", "--simulated", "--format", "html"}, &out), 0) << out;
  EXPECT_NE(out.find("<b>2</b><span>failed"), std::string::npos) << out;
  EXPECT_NE(out.find("line&lt;1&gt; port 2"), std::string::npos);
  EXPECT_NE(out.find("<td>st2 port 1</td><td class=\"n\">1</td><td class=\"n\">1</td>"), std::string::npos)
      << "the noisy line's board was retried";
  EXPECT_EQ(out.find("line<1>"), std::string::npos);

  // A page that cannot be written whole is a failure, not a report.
  const std::string cmd = "cd " + Quote(dir_.string()) + " && " + Quote(VXPROG_PATH) +
                          " history --simulated --format html >/dev/full 2>err.txt";
  const int raw = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << raw;
  EXPECT_NE(ReadFile(dir_ / "err.txt").find("could not be written"), std::string::npos) << ReadFile(dir_ / "err.txt");
}
