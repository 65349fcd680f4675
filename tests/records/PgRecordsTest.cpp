// The line's record on a real PostgreSQL server (started for this test by CTest, see
// CMakeLists.txt): stations writing into it at the same time, the server going away in
// the middle of a run and coming back, a server whose schema is newer, a table held
// locked, and training runs that never reach it. Production runs program boards behind
// pseudo-terminals (--tty): the records of simulated boards are never forwarded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "records/PgStore.h"
#include "records/Recorder.h"
#include "records/SqliteStore.h"
#include "support/PtyBoard.h"
#include "support/ShellRun.h"

namespace {

namespace fs = std::filesystem;
using shellrun::Quote;
using shellrun::ReadFile;
using shellrun::SpawnInto;

std::string ServerFolder() {
  const char* state = std::getenv("VX_PG_STATE");
  if (!state) return {};
  std::string dir = ReadFile(state);
  while (!dir.empty() && dir.back() == '\n') dir.pop_back();
  return dir;
}

class PgRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = ServerFolder();
    ASSERT_FALSE(server_.empty()) << "no test server (VX_PG_STATE)";
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir_ = fs::temp_directory_path() / ("vxprog-pg-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // A database of its own per case.
    database_ = "t" + std::to_string(::getpid()) + "_" + std::to_string(++counter_);
    ASSERT_TRUE(Admin("CREATE DATABASE " + database_));
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Uri(const std::string& db) const { return "postgresql:///" + db + "?host=" + server_ + "&user=postgres"; }
  std::string Uri() const { return Uri(database_); }

  bool Admin(const std::string& statement) {
    PGconn* c = PQconnectdb(Uri("postgres").c_str());
    bool ok = PQstatus(c) == CONNECTION_OK;
    if (ok) {
      PGresult* r = PQexec(c, statement.c_str());
      ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
      if (!ok) ADD_FAILURE() << PQerrorMessage(c);
      PQclear(r);
    }
    PQfinish(c);
    return ok;
  }

  // The first value of a query on the case's database; "" when it cannot be asked.
  std::string Value(const std::string& statement) {
    PGconn* c = PQconnectdb(Uri().c_str());
    std::string value = "error: " + std::string(PQerrorMessage(c));
    if (PQstatus(c) == CONNECTION_OK) {
      PGresult* r = PQexec(c, statement.c_str());
      if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0)
        value = PQgetvalue(r, 0, 0);
      else
        value = "error: " + std::string(PQerrorMessage(c));
      PQclear(r);
    }
    PQfinish(c);
    return value;
  }

  // vxprog in the case's folder with its own data folder (one station each).
  pid_t Spawn(const std::string& station, std::vector<std::string> args) {
    const fs::path home = dir_ / station;
    fs::create_directories(home);
    const std::string out = (home / "out.txt").string();
    std::vector<std::string> env = {"XDG_DATA_HOME=" + (home / "data").string(), "HOME=" + home.string(),
                                    "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    return SpawnInto(VXPROG_PATH, std::move(args), home, out, envp.data());
  }
  int Run(const std::string& station, const std::vector<std::string>& args, std::string* output) {
    const pid_t pid = Spawn(station, args);
    int raw = 0;
    if (pid <= 0 || ::waitpid(pid, &raw, 0) != pid) return -1;
    *output = ReadFile(dir_ / station / "out.txt");
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  static int Server(const char* command) {
    const std::string cmd = Quote(VX_PG_SERVER) + " " + command + " " + Quote(std::getenv("VX_PG_STATE"));
    return std::system(cmd.c_str());
  }
  static std::string Demo(const char* name) { return std::string(VX_DEMO_DIR) + "/" + name; }

  std::string server_;
  std::string database_;
  fs::path dir_;
  static inline int counter_ = 0;
};

// --tty PATH --no-reset-lines for each board.
std::vector<std::string> TtyArgs(const std::vector<std::unique_ptr<PtyBoard>>& boards) {
  std::vector<std::string> args;
  for (const auto& b : boards) args.insert(args.end(), {"--tty", b->Path()});
  args.push_back("--no-reset-lines");
  return args;
}

std::vector<std::unique_ptr<PtyBoard>> Boards(int n, uint64_t firstMac) {
  std::vector<std::unique_ptr<PtyBoard>> boards;
  for (int i = 0; i < n; ++i) boards.push_back(std::make_unique<PtyBoard>(firstMac + static_cast<uint64_t>(i)));
  return boards;
}

std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(PgRecordsTest, StationsWriteIntoOneServerAtTheSameTime) {
  std::vector<pid_t> pids;
  std::vector<std::vector<std::unique_ptr<PtyBoard>>> benches;
  for (int s = 1; s <= 3; ++s) {
    benches.push_back(Boards(4, 0x0011223344550000ull + 0x100u * static_cast<unsigned>(s)));
    pids.push_back(Spawn("st" + std::to_string(s), Joined({"program", Demo("vx7395-demo.bin"), "--plain", "--database",
                                                           Uri(), "--station", "st" + std::to_string(s)},
                                                          TtyArgs(benches.back()))));
  }
  for (size_t i = 0; i < pids.size(); ++i) {
    int raw = 0;
    ASSERT_EQ(::waitpid(pids[i], &raw, 0), pids[i]);
    const std::string out = ReadFile(dir_ / ("st" + std::to_string(i + 1)) / "out.txt");
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << out;
    EXPECT_NE(out.find("Records: 4 job(s) recorded in postgresql://postgres@"), std::string::npos) << out;
  }
  EXPECT_EQ(Value("SELECT count(*) FROM jobs"), "12");
  EXPECT_EQ(Value("SELECT count(DISTINCT record_id) FROM jobs WHERE result = 'ok' AND ended_at IS NOT NULL"), "12");
  EXPECT_EQ(Value("SELECT count(DISTINCT station) FROM jobs"), "3");

  // Any station reads the whole line's record.
  std::string out;
  ASSERT_EQ(Run("st1", {"history", "--database", Uri(), "--station", "st2", "--format", "csv"}, &out), 0) << out;
  EXPECT_EQ(Count(out, ",st2,"), 4u) << out;

  // A view of recent work reads the latest records alone, still oldest first.
  vxrecords::PgStore server(Uri());
  std::string error;
  ASSERT_TRUE(server.Connect(&error)) << error;
  std::vector<vxrecords::JobRecord> all;
  ASSERT_TRUE(server.Query({}, &all, &error)) << error;
  ASSERT_EQ(all.size(), 12u);
  vxrecords::HistoryFilter latest;
  latest.latest = 5;
  std::vector<vxrecords::JobRecord> rows;
  ASSERT_TRUE(server.Query(latest, &rows, &error)) << error;
  ASSERT_EQ(rows.size(), 5u);
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].recordId, all[all.size() - 5 + i].recordId) << i;

  // The line report too: the three stations' twelve boards, port 2 filtered to its three.
  ASSERT_EQ(Run("st1", {"history", "--database", Uri(), "--format", "html"}, &out), 0) << out;
  EXPECT_NE(out.find("<b>12</b><span>boards programmed"), std::string::npos) << out;
  EXPECT_NE(out.find("<b>3</b><span>station(s), 12 port(s)"), std::string::npos) << out;
  EXPECT_NE(out.find("the line&#39;s server postgresql://postgres@"), std::string::npos) << out;
  ASSERT_EQ(Run("st1", {"history", "--database", Uri(), "--ports", "2", "--format", "html"}, &out), 0) << out;
  EXPECT_NE(out.find("<b>3</b><span>boards programmed"), std::string::npos) << out;
}

TEST_F(PgRecordsTest, RecordsMadeWhileTheServerIsAwayAreForwardedOnceWhenItReturns) {
  // A job of several seconds: a 200 000-byte image at the boards' line speed.
  const std::string image = (dir_ / "big.bin").string();
  {
    std::ofstream f(image, std::ios::binary);
    for (int i = 0; i < 200000; ++i) f.put(static_cast<char>((i * 7919) >> 3));
  }
  const auto boards = Boards(2, 0x0011223344550001ull);
  const pid_t pid =
      Spawn("st1", Joined({"program", image, "--plain", "--database", Uri(), "--station", "st1"}, TtyArgs(boards)));
  ASSERT_GT(pid, 0);
  // The jobs' start has reached the server.
  bool started = false;
  for (int i = 0; i < 1000 && !started; ++i) {
    started = Value("SELECT count(*) FROM jobs WHERE state = 'started'") == "2";
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(started) << ReadFile(dir_ / "st1/out.txt");
  ASSERT_EQ(Server("stop"), 0);
  int raw = 0;
  ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
  std::string out = ReadFile(dir_ / "st1/out.txt");
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << "programming goes on\n" << out;
  EXPECT_EQ(Count(out, "is unreachable"), 1u) << out;
  EXPECT_NE(out.find("records are held locally in"), std::string::npos) << out;
  // The server's message of several lines is one line of the notice; the log has it whole.
  const size_t notice = out.find("is unreachable");
  ASSERT_NE(notice, std::string::npos);
  const size_t lineEnd = out.find('\n', notice);
  EXPECT_NE(out.substr(notice, lineEnd - notice).find("Programming goes on."), std::string::npos) << out;
  EXPECT_NE(ReadFile(dir_ / "st1/.local/state/vxprog/vxprog.log").find("is unreachable"), std::string::npos);
  EXPECT_NE(out.find("2 record(s) held in"), std::string::npos) << out;

  ASSERT_EQ(Server("resume"), 0);
  EXPECT_EQ(Value("SELECT count(*) FROM jobs WHERE state = 'started'"), "2");
  // The history shows the records held locally as they are there, and forwards nothing.
  ASSERT_EQ(Run("st1", {"history", "--database", Uri(), "--format", "json"}, &out), 0) << out;
  EXPECT_EQ(Count(out, "\"state\":\"completed\""), 2u) << out;
  EXPECT_EQ(Value("SELECT count(*) FROM jobs WHERE state = 'started'"), "2");
  // The next start of vxprog on that station forwards what it holds, each record once.
  for (int run = 0; run < 2; ++run)
    ASSERT_EQ(Run("st1",
                  {"program", Demo("vx7395-demo.bin"), "--simulate", "1", "--fast", "--plain", "--database", Uri(),
                   "--station", "st1"},
                  &out),
              0)
        << out;
  EXPECT_EQ(Value("SELECT count(*) FROM jobs"), "2");
  EXPECT_EQ(Value("SELECT count(*) FROM jobs WHERE state = 'completed' AND result = 'ok'"), "2");
  vxrecords::SqliteStore local;
  std::string error;
  ASSERT_TRUE(local.Open((dir_ / "st1/data/vxprog/production.sqlite").string(), &error)) << error;
  EXPECT_EQ(local.UnsentCount(), 0);
}

TEST_F(PgRecordsTest, AServerOfANewerSchemaKeepsRecordsLocalAndSaysWhy) {
  // A schema that a later program brought forward.
  {
    vxrecords::PgStore store(Uri());
    std::string error, value;
    ASSERT_TRUE(store.Connect(&error)) << error;
    ASSERT_TRUE(store.Scalar("UPDATE vxprog_schema SET version = 9 RETURNING version", &value, &error)) << error;
  }
  std::string out;
  const auto boards = Boards(1, 0x0011223344550001ull);
  ASSERT_EQ(
      Run("st1", Joined({"program", Demo("vx7395-demo.bin"), "--plain", "--database", Uri()}, TtyArgs(boards)), &out),
      0)
      << out;
  EXPECT_NE(out.find("record schema version 9, written by a newer vxprog"), std::string::npos) << out;
  EXPECT_NE(out.find("1 record(s) held in"), std::string::npos) << out;
  EXPECT_EQ(Value("SELECT count(*) FROM jobs"), "0");
}

TEST_F(PgRecordsTest, TrainingRunsOnSimulatedBoardsNeverReachTheServer) {
  std::string out;
  ASSERT_EQ(Run("st1",
                {"program", Demo("vx7395-demo.bin"), "--simulate", "2", "--fast", "--plain", "--database", Uri(),
                 "--station", "st1"},
                &out),
            0)
      << out;
  EXPECT_EQ(Value("SELECT count(*) FROM jobs"), "0") << out;
  vxrecords::SqliteStore local;
  std::string error;
  ASSERT_TRUE(local.Open((dir_ / "st1/data/vxprog/production.sqlite").string(), &error)) << error;
  std::vector<vxrecords::JobRecord> rows;
  vxrecords::HistoryFilter all;
  all.simulated = true;
  ASSERT_TRUE(local.Query(all, &rows, &error)) << error;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].simulated && rows[1].simulated);
  EXPECT_EQ(local.UnsentCount(), 0) << "nothing waits to be forwarded";
}

TEST_F(PgRecordsTest, ALockedTableHoldsTheStationSecondsNotMinutes) {
  {
    vxrecords::PgStore store(Uri());
    std::string error;
    ASSERT_TRUE(store.Connect(&error)) << error;
  }
  // A report or a maintenance job holds the table.
  PGconn* holder = PQconnectdb(Uri().c_str());
  ASSERT_EQ(PQstatus(holder), CONNECTION_OK);
  PQclear(PQexec(holder, "BEGIN"));
  PGresult* locked = PQexec(holder, "LOCK TABLE jobs IN ACCESS EXCLUSIVE MODE");
  ASSERT_EQ(PQresultStatus(locked), PGRES_COMMAND_OK) << PQerrorMessage(holder);
  PQclear(locked);

  const auto boards = Boards(1, 0x0011223344550001ull);
  const pid_t pid =
      Spawn("st1", Joined({"program", Demo("vx7395-demo.bin"), "--plain", "--database", Uri(), "--station", "st1"},
                          TtyArgs(boards)));
  ASSERT_GT(pid, 0);
  // Not a measurement: a station held by the lock never ends while the lock is held, so the
  // lock is given up after a long while to end the test either way.
  int raw = 0;
  pid_t ended = 0;
  for (int i = 0; i < 1800 && ended == 0; ++i) {
    ended = ::waitpid(pid, &raw, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const bool endedWhileLocked = ended == pid;
  PQclear(PQexec(holder, "COMMIT"));
  PQfinish(holder);
  if (!endedWhileLocked) {
    ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
  }
  std::string out = ReadFile(dir_ / "st1/out.txt");
  EXPECT_TRUE(endedWhileLocked) << "the station waited for the lock\n" << out;
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << out;
  EXPECT_NE(out.find("1 record(s) held in"), std::string::npos) << out;
  // Forwarded by the next start once the table is free.
  ASSERT_EQ(Run("st1",
                {"program", Demo("vx7395-demo.bin"), "--simulate", "1", "--fast", "--plain", "--database", Uri(),
                 "--station", "st1"},
                &out),
            0)
      << out;
  EXPECT_EQ(Value("SELECT count(*) FROM jobs WHERE state = 'completed'"), "1");
}

TEST_F(PgRecordsTest, AServerRestartedDuringARunReceivesItsRecordsAtTheEnd) {
  ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
  {
    vxrecords::Recorder recorder;
    vxrecords::RecorderConfig config;
    config.database = Uri();
    config.station = "st1";
    std::string error;
    ASSERT_TRUE(recorder.Open(config, &error)) << error;
    vxrecords::JobRecord job;
    job.port = 1;
    recorder.Begin(&job);
    ASSERT_TRUE(recorder.Flush(std::chrono::seconds(60)));
    ASSERT_EQ(Value("SELECT state FROM jobs"), "started");
    ASSERT_EQ(Server("stop"), 0);
    ASSERT_EQ(Server("resume"), 0);
    job.resultCode = 0;
    recorder.End(job);
    // The recorder ends at once: its last pass finds the connection gone and makes a new one.
  }
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(Value("SELECT state FROM jobs"), "completed");
}

}  // namespace
