// The production record on a real SQLite file: a record's way through the store and back,
// later revisions winning, the schema's version going forward and never backward, jobs
// left unfinished by a killed program, the recorder's queue with its result command, and
// the history's filters and summary.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>
#include <thread>

#include "records/History.h"
#include "records/JobRecord.h"
#include "records/RecordStore.h"
#include "records/Recorder.h"
#include "records/ResultHook.h"
#include "records/SqliteStore.h"
#include "settings/TempDir.h"
#include "support/DecimalCommaLocale.h"
#include "support/ShellRun.h"
#include "support/TestEnv.h"

namespace {

using namespace vxrecords;

// Builds a finished record at revision 2, so a test can make an earlier state of the same job by
// lowering the revision to 1, setting the state to started and clearing hasResult. A result code
// of 0 gives a verified pass with 2 retries, and another code a failure with 3. Each call draws a
// new record id, so two samples are two rows unless a test copies the id across.
JobRecord Sample(int port, const std::string& mac, int resultCode, const std::string& startedAt) {
  JobRecord r;
  r.recordId = NewRecordId();
  r.revision = 2;
  r.state = STATE_COMPLETED;
  r.station = "line1-st2";
  r.operatorName = "Ana";
  r.pid = 4242;
  r.port = port;
  r.cable = "VXU0000" + std::to_string(port);
  r.family = "vx7395";
  r.chip = "VX7395";
  r.mac = mac;
  // The comma and the quotes in the name are there for the CSV test, which needs a field that
  // would break into two if it were not quoted.
  r.imageName = "/srv/fw/app, \"v2\".bin";
  r.imageSize = 524288;
  r.imageSha256 = std::string(64, 'a');
  r.optVerify = true;
  r.hasResult = true;
  r.resultCode = resultCode;
  r.resultText = resultCode == 0 ? "Flash Program OK!" : " Error in verification";
  r.verified = resultCode == 0;
  r.startedAt = startedAt;
  r.endedAt = startedAt;
  r.phases = {{"identify", 0.25}, {"program", 3.5}};
  r.retries = resultCode == 0 ? 2 : 3;
  return r;
}

// Reads the version straight through SQLite and not through SqliteStore, because opening a store
// may migrate the file and so change the number being checked. When no row comes back the result
// is -1.
int UserVersion(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &s, nullptr);
  int v = -1;
  if (sqlite3_step(s) == SQLITE_ROW) v = sqlite3_column_int(s, 0);
  // The statement has to be finalized first: sqlite3_close refuses with SQLITE_BUSY while a
  // prepared statement is still open.
  sqlite3_finalize(s);
  sqlite3_close(db);
  return v;
}

// Runs SQL behind the store's back to prepare files as another program would have left them.
// SQLite creates the file on first use, which is how the v1 and newer files below come to exist. A
// failed ASSERT returns from this helper alone; the calling test carries on.
void ExecSql(const std::string& path, const std::string& statement) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  char* message = nullptr;
  ASSERT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
  sqlite3_close(db);
}

// Puts revision 1, then revision 2, then revision 1 again under one record id, and expects one row
// equal to revision 2.
TEST(SqliteStoreTest, RecordComesBackWithEveryFieldAndLaterRevisionsWin) {
  TempDir dir;
  SqliteStore store;
  std::string error;
  ASSERT_TRUE(store.Open(dir.File("sub/records.sqlite"), &error)) << error;
  JobRecord started = Sample(5, "00:11:22:33:44:55:66:77", 0, "2026-03-01T10:00:00.000Z");
  started.revision = 1;
  started.state = STATE_STARTED;
  started.hasResult = false;
  ASSERT_TRUE(store.Put(started, &error)) << error;
  JobRecord done = Sample(5, "00:11:22:33:44:55:66:77", 7, "2026-03-01T10:00:00.000Z");
  // Sample gave this record an id of its own. Taking over the first one's id makes the second Put
  // a revision of the same row; without it the query would return two rows.
  done.recordId = started.recordId;
  done.mac.clear();  // not read: NULL
  done.chip.clear();
  // A size of -1 stands for an unknown image size and has to come back as -1, not as 0.
  done.imageSize = -1;
  done.imageSha256.clear();
  done.operation = "erase";
  ASSERT_TRUE(store.Put(done, &error)) << error;
  // An older revision arriving late (a repeated forward) changes nothing.
  ASSERT_TRUE(store.Put(started, &error)) << error;

  std::vector<JobRecord> rows;
  ASSERT_TRUE(store.Query({}, &rows, &error)) << error;
  ASSERT_EQ(rows.size(), 1u);
  const JobRecord& r = rows[0];
  // Comparing the JSON of both records checks the fields ToJson writes in one step, the operation
  // "erase" and the cleared texts among them.
  EXPECT_EQ(ToJson(r), ToJson(done));
  EXPECT_EQ(r.Result(), "failed");
  EXPECT_TRUE(r.mac.empty());
  EXPECT_EQ(r.imageSize, -1);
  EXPECT_EQ(ToJson(r).find("\"mac\":null") != std::string::npos, true);
}

// Covers both directions: a version 1 file is migrated with its data kept, and a version 99 file
// is refused with its version left as it was.
TEST(SqliteStoreTest, OlderSchemaIsBroughtForwardNewerIsRefusedUntouched) {
  TempDir dir;
  const std::string v1 = dir.File("v1.sqlite");
  // A file of the first layout, with one record in it.
  for (const std::string& statement : sql::Migrations()[0]) ExecSql(v1, statement);
  // Names neither an operation nor a retry count, so what the query later returns for those two
  // comes from the migration or the reader: "program" and 0.
  ExecSql(v1,
          "INSERT INTO jobs (record_id, revision, state, result, station, operator, program_version, pid, port, "
          "opt_verify, opt_erase_eeprom, verified, started_at, mac) VALUES ('r1', 2, 'completed', 'ok', 'st', '', "
          "'1.0.0.1', 1, 3, 1, 0, 1, '2026-01-01T00:00:00.000Z', 'AA:BB:CC:DD:EE:FF:00:11')");
  // The version is set by hand because the file was built without the store. Open must find 1 here
  // to know that the later migrations are still due.
  ExecSql(v1, "PRAGMA user_version = 1");
  SqliteStore store;
  std::string error;
  ASSERT_TRUE(store.Open(v1, &error)) << error;
  EXPECT_EQ(UserVersion(v1), sql::SCHEMA_VERSION);
  std::vector<JobRecord> rows;
  ASSERT_TRUE(store.Query({}, &rows, &error)) << error;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].mac, "AA:BB:CC:DD:EE:FF:00:11");
  EXPECT_EQ(rows[0].operation, "program") << "the first layout kept programming jobs only";
  EXPECT_EQ(rows[0].retries, 0) << "no request was repeated before retries were counted";
  JobRecord hooked = rows[0];
  // The stored row is at revision 2, so the update needs 3 to win over it.
  hooked.revision = 3;
  hooked.hookResult = "ok";
  ASSERT_TRUE(store.Put(hooked, &error)) << error;  // the new column is there

  const std::string newer = dir.File("newer.sqlite");
  // The table makes this a real database with foreign content, not an empty file that merely
  // carries a number.
  ExecSql(newer, "CREATE TABLE future (x INTEGER)");
  ExecSql(newer, "PRAGMA user_version = 99");
  SqliteStore refused;
  EXPECT_FALSE(refused.Open(newer, &error));
  EXPECT_NE(error.find("schema version 99"), std::string::npos) << error;
  EXPECT_NE(error.find("newer vxprog"), std::string::npos) << error;
  // Still 99 after the refusal: Open must not write its own version into a file it cannot
  // understand.
  EXPECT_EQ(UserVersion(newer), 99);
}

TEST(SqliteStoreTest, StartedJobsOfAnEndedProcessAreMarkedInterruptedOthersAreLeft) {
  TempDir dir;
  const std::string path = dir.File("r.sqlite");
  // A process that has ended, and one that still runs (a copy of this program).
  const pid_t ended = ::fork();
  // _exit skips the exit handlers and the stdio buffers copied from the parent, so the test's
  // output is not written twice. The wait that follows reaps the child; as a zombie it would still
  // hold its pid and could pass for a running process.
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  // This child sleeps in pause until it is killed at the end, so its pid stays that of a live
  // process during the checks. Both forks come before the store is opened, since an SQLite
  // connection must not be carried across a fork.
  const pid_t running = ::fork();
  if (running == 0) {
    ::pause();
    ::_exit(0);
  }
  std::string error;
  {
    SqliteStore store;
    ASSERT_TRUE(store.Open(path, &error)) << error;
    // Stores a job that has begun and not ended, owned by the given process and station. The
    // ASSERT inside leaves only the lambda. Each call below uses another port, so the port can
    // identify the row later.
    auto started = [&](int pid, const std::string& station, int port) {
      JobRecord r = Sample(port, "", 0, "2026-03-01T10:00:00.000Z");
      r.revision = 1;
      r.state = STATE_STARTED;
      r.hasResult = false;
      r.pid = pid;
      r.station = station;
      ASSERT_TRUE(store.Put(r, &error)) << error;
    };
    started(ended, "here", 1);
    started(ended, "here", 2);
    started(running, "here", 3);
    started(ended, "elsewhere", 4);  // another station's file share: not this station's to judge
    // Ports 1 and 2 qualify. Port 3 belongs to a live process and port 4 to another station. The
    // second call finds 0, because the two rows are no longer in the started state.
    EXPECT_EQ(store.MarkInterrupted("here", &error), 2) << error;
    EXPECT_EQ(store.MarkInterrupted("here", &error), 0) << error;
    std::vector<JobRecord> rows;
    ASSERT_TRUE(store.Query({}, &rows, &error));
    std::map<int, std::string> states;
    // Joins state and result so that one comparison covers both: an interrupted job also reports
    // "interrupted" as its result, while a started one has an empty result.
    for (const JobRecord& r : rows) states[r.port] = r.state + "/" + r.Result();
    EXPECT_EQ(states[1], "interrupted/interrupted");
    EXPECT_EQ(states[2], "interrupted/interrupted");
    EXPECT_EQ(states[3], "started/");
    EXPECT_EQ(states[4], "started/");
    // The filter for failed jobs also takes in interrupted ones, hence 2 rows although no job here
    // ended with an error code. The vector is cleared first so that the four earlier rows cannot
    // be counted again.
    HistoryFilter failed;
    failed.result = "failed";
    rows.clear();
    ASSERT_TRUE(store.Query(failed, &rows, &error));
    EXPECT_EQ(rows.size(), 2u);
  }
  ::kill(running, SIGKILL);
  ::waitpid(running, nullptr, 0);
}

TEST(HistoryTest, FiltersFindTheBoardsAndTheSummaryCountsPerDayAndPort) {
  TempDir dir;
  SqliteStore store;
  std::string error;
  ASSERT_TRUE(store.Open(dir.File("h.sqlite"), &error)) << error;
  const std::string macA = "00:11:22:33:44:55:66:77";
  const std::string macB = "02:00:00:00:73:95:00:05";
  // The first two records lie half a second apart on either side of midnight, to test the day
  // bounds. The last one comes from another station, with no MAC and the same port 5.
  ASSERT_TRUE(store.Put(Sample(5, macB, 7, "2026-03-01T23:59:59.500Z"), &error));
  ASSERT_TRUE(store.Put(Sample(5, macB, 0, "2026-03-02T00:00:00.000Z"), &error));
  ASSERT_TRUE(store.Put(Sample(1, macA, 0, "2026-03-02T08:00:00.000Z"), &error));
  JobRecord other = Sample(5, "", 9, "2026-03-02T09:00:00.000Z");
  other.station = "line1-st3";
  ASSERT_TRUE(store.Put(other, &error));

  struct Case {
    const char* name;
    HistoryFilter filter;
    size_t expected;
  };
  HistoryFilter byMac;
  // Typed with one dash in an odd place, the 16 digits still become 02:00:00:00:73:95:00:05, which
  // is macB.
  ASSERT_TRUE(NormaliseMac("020000007395-0005", &byMac.mac));
  HistoryFilter day1;
  // The flag chooses which end of the day a bare date means. As an upper bound it reaches
  // 23:59:59.999, so the record at 23:59:59.500 is in and the one at 00:00:00.000 the next day is
  // out.
  ASSERT_TRUE(ParseDateBound("2026-03-01", false, &day1.since, &error));
  ASSERT_TRUE(ParseDateBound("2026-03-01", true, &day1.until, &error));
  HistoryFilter fromMorning;
  // One record starts at exactly 08:00:00.000, so the expected count of 2 shows that the lower
  // bound is inclusive.
  ASSERT_TRUE(ParseDateBound("2026-03-02 08:00", false, &fromMorning.since, &error));
  HistoryFilter failed;
  failed.result = "failed";
  HistoryFilter ok;
  ok.result = "ok";
  HistoryFilter station;
  station.station = "line1-st3";
  const Case cases[] = {{"all", {}, 4},        {"mac", byMac, 2}, {"one day", day1, 1},   {"since", fromMorning, 2},
                        {"failed", failed, 2}, {"ok", ok, 2},     {"station", station, 1}};
  for (const Case& c : cases) {
    std::vector<JobRecord> rows;
    ASSERT_TRUE(store.Query(c.filter, &rows, &error)) << c.name << ": " << error;
    EXPECT_EQ(rows.size(), c.expected) << c.name;
  }

  std::vector<JobRecord> all;
  ASSERT_TRUE(store.Query({}, &all, &error));
  // Four records give four rows, since no two share day, station and port. The last two rows have
  // the same day and port and are kept apart by the station alone.
  const std::vector<SummaryRow> summary = Summarise(all);
  ASSERT_EQ(summary.size(), 4u);
  EXPECT_EQ(summary[0].day, "2026-03-01");
  EXPECT_EQ(summary[0].failed, 1);
  EXPECT_EQ(summary[1].day, "2026-03-02");
  EXPECT_EQ(summary[1].port, 1);
  EXPECT_EQ(summary[2].port, 5);
  EXPECT_EQ(summary[2].passed, 1);
  EXPECT_EQ(summary[3].station, "line1-st3");
  EXPECT_EQ(summary[3].failed, 1);
  const std::string csv = FormatHistory(all, HistoryFormat::Csv);
  // The file name with a comma and quotes stays one field.
  EXPECT_NE(csv.find("\"/srv/fw/app, \"\"v2\"\".bin\""), std::string::npos) << csv;
}

// Texts from outside (a cable's name, a station typed by someone, a result text) never
// reach a spreadsheet as formulas; the numbers the record holds stay numbers.
TEST(HistoryTest, CsvMakesFormulasInertAndKeepsNumbers) {
  JobRecord r;
  // Holds a leading equals sign, quotes and a comma, so two treatments have to combine: the
  // apostrophe that disarms the formula goes first inside the field, then the field is quoted and
  // its inner quotes are doubled.
  r.station = "=HYPERLINK(\"http://x\",\"ok\")";
  r.cable = "@SUM(1+1)";
  // Begins with a minus sign, as does the result code -1 set below. The text must get an
  // apostrophe and the number must not, which the check for ",-1,'-2+3" sees side by side.
  r.resultText = "-2+3+cmd|' /C calc'!A0";
  r.port = 3;
  r.hasResult = true;
  r.resultCode = -1;
  const std::string csv = FormatHistory({r}, HistoryFormat::Csv);
  EXPECT_NE(csv.find(",\"'=HYPERLINK(\"\"http://x\"\",\"\"ok\"\")\","), std::string::npos) << csv;
  EXPECT_NE(csv.find(",'@SUM(1+1),"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",-1,'-2+3+cmd|' /C calc'!A0,"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",3,"), std::string::npos) << csv;
  // The summary repeats the station's name, so it needs the same protection as the full history.
  const std::string summary = FormatSummary(Summarise({r}), HistoryFormat::Csv);
  EXPECT_NE(summary.find("'=HYPERLINK"), std::string::npos) << summary;
}

TEST(HistoryTest, TypedMacsAndDatesAreCheckedNotGuessed) {
  std::string mac;
  // Plain digits, dashes and lower case are accepted and brought to one form, upper case with
  // colons. That matters because filters compare against the stored text.
  EXPECT_TRUE(NormaliseMac("0011223344556677", &mac));
  EXPECT_EQ(mac, "00:11:22:33:44:55:66:77");
  EXPECT_TRUE(NormaliseMac("aa-bb-cc-dd-ee-ff-00-11", &mac));
  EXPECT_EQ(mac, "AA:BB:CC:DD:EE:FF:00:11");
  // In turn: nothing, seven bytes, nine bytes, a digit that is not hexadecimal, and text that
  // would alter an SQL statement if pasted into it.
  for (const char* bad : {"", "00:11:22:33:44:55:66", "00:11:22:33:44:55:66:77:88", "0011223344556g77", "' OR 1=1"})
    EXPECT_FALSE(NormaliseMac(bad, &mac)) << bad;

  std::string iso, error;
  EXPECT_TRUE(ParseDateBound("2026-03-02", true, &iso, &error));
  // A bare date as an upper bound gives the day's last millisecond. A time given to the second, as
  // in the next check, is filled up with .000.
  EXPECT_EQ(iso, "2026-03-02T23:59:59.999Z");
  EXPECT_TRUE(ParseDateBound("2026-03-02T08:15:30Z", false, &iso, &error));
  EXPECT_EQ(iso, "2026-03-02T08:15:30.000Z");
  // Besides plain words, these are a 13th month, a 25th hour, a month and day without leading
  // zeros, and a wrong separator between date and time.
  for (const char* bad : {"yesterday", "2026-13-01", "2026-03-02T25:00", "2026-3-2", "2026-03-02x08:00"})
    EXPECT_FALSE(ParseDateBound(bad, false, &iso, &error)) << bad;
}

TEST(JobRecordTest, JsonIsValidForAnyTextAndIdsAreUuids) {
  JobRecord r = Sample(2, "", 0, "2026-03-01T10:00:00.000Z");
  // The spaces after \x01 and \xff matter: a hex escape in C++ takes as many hex digits as follow,
  // so "\x01bad" would be read as one escape.
  r.resultText = std::string("tab\there \"quoted\" back\\slash \x01 bad\xff utf8 \xc3\xa9");
  const std::string json = ToJson(r);
  EXPECT_NE(json.find(R"(tab\there \"quoted\" back\\slash \u0001 bad)"
                      "\xEF\xBF\xBD"
                      " utf8 \xc3\xa9"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"mac\":null"), std::string::npos);
  // Bytes that no UTF-8 sequence begins with never pass as one.
  const std::string bad = "\xEF\xBF\xBD";
  // Each offending byte is replaced on its own: three bytes give three replacement characters, and
  // the five-byte form that begins with F8 gives five.
  EXPECT_EQ(JsonString("\xff\xa6\xa6"), "\"" + bad + bad + bad + "\"");
  EXPECT_EQ(JsonString("\xf8\x88\x80\x80\x80"), "\"" + bad + bad + bad + bad + bad + "\"");
  const std::string a = NewRecordId();
  // A UUID has 32 hex digits and 4 hyphens, 36 characters in all. Index 14 follows 8 digits, a
  // hyphen, 4 digits and a hyphen, and holds the version, 4 for a random id.
  EXPECT_EQ(a.size(), 36u);
  EXPECT_EQ(a[14], '4');
  EXPECT_NE(a, NewRecordId());
}

TEST(ResultHookTest, CommandsAreSplitWithoutAShell) {
  struct Case {
    const char* command;
    std::vector<std::string> argv;
  };
  // Quotes group words and may begin inside one, so a'b c'd is the single argument "ab cd". Within
  // double quotes a backslash keeps the next quote. Shell signs such as $( and ; have no meaning
  // and stay in the arguments as typed.
  const Case cases[] = {
      {"print-label", {"print-label"}},
      {"  upload  --to 'mes one' \"a \\\"b\\\"\"  ", {"upload", "--to", "mes one", "a \"b\""}},
      {"x $(rm -rf /) ;ls", {"x", "$(rm", "-rf", "/)", ";ls"}},
      {"a'b c'd", {"ab cd"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv;
    std::string error;
    ASSERT_TRUE(SplitCommand(c.command, &argv, &error)) << c.command;
    EXPECT_EQ(argv, c.argv) << c.command;
  }
  std::vector<std::string> argv;
  std::string error;
  // An unclosed quote and a command of blanks alone are errors: the first has no clear end, the
  // second no program to run.
  EXPECT_FALSE(SplitCommand("a 'b", &argv, &error));
  EXPECT_FALSE(SplitCommand("   ", &argv, &error));
}

TEST(ResultHookTest, OutcomeOfAHookThatPassesFailsHangsOrIsMissing) {
  TempDir dir;
  const std::string got = dir.File("stdin.json");
  // For sh -c the argument after the script becomes $0, so the path reaches the script without
  // being pasted into its text. The file can be read right away because RunHook returns after the
  // command has ended.
  EXPECT_EQ(RunHook({"sh", "-c", "cat > \"$0\"", got}, "{\"port\":1}\n", std::chrono::seconds(10)), "ok");
  std::ifstream in(got);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "{\"port\":1}");

  // What the command writes to its error output ends up in parentheses behind the exit status, so
  // the operator sees the reason.
  const std::string failed = RunHook({"sh", "-c", "echo printer offline >&2; exit 3"}, "{}", std::chrono::seconds(10));
  EXPECT_EQ(failed, "failed: sh exited with status 3 (printer offline)");
  // A hook that never reads its input nor ends is stopped at its time.
  const auto t0 = std::chrono::steady_clock::now();
  // One megabyte is more than a pipe normally holds, and sleep reads none of it. Writing the input
  // must therefore obey the time limit too, or RunHook would block before it began to wait.
  const std::string hung = RunHook({"sleep", "30"}, std::string(1 << 20, 'x'), std::chrono::milliseconds(300));
  // The 20 seconds leave room for a slow machine yet stay below the 30 of the sleep, so passing
  // means the command was stopped and did not end by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  EXPECT_EQ(hung.rfind("failed: sleep did not end", 0), 0u) << hung;
  EXPECT_EQ(RunHook({dir.File("no-such-program")}, "{}", std::chrono::seconds(5)).rfind("failed: cannot run", 0), 0u);
}

TEST(ResultHookTest, AHookThatOverrunsItsTimeIsStoppedWithWhatItStarted) {
  TempDir dir;
  const std::string pidFile = dir.File("background.pid");
  // The shell starts one sleep in the background, writes its pid to the file and then sleeps
  // itself. Stopping only the shell would leave the background sleep running, which is what the
  // test looks for.
  const std::string hung =
      RunHook({"sh", "-c", "sleep 100 & echo $! > \"$0\"; sleep 100", pidFile}, "{}", std::chrono::milliseconds(500));
  EXPECT_EQ(hung.rfind("failed: sh did not end", 0), 0u) << hung;
  std::ifstream in(pidFile);
  pid_t background = 0;
  ASSERT_TRUE(in >> background);
  // The kill is sent before RunHook returns; the process only has to be taken off the table.
  bool gone = false;
  // Checks up to 500 times at 10 ms intervals, about 5 seconds, and stops at the first check that
  // finds the process gone.
  for (int i = 0; i < 500 && !(gone = shellrun::ProcessGone(background)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Ends a survivor so that a failing test does not leave it sleeping for the rest of its 100
  // seconds.
  if (!gone) ::kill(background, SIGKILL);
  EXPECT_TRUE(gone) << "the hook's background process survived it";
}

TEST(ResultHookTest, AMissingProgramIsFoundBeforeAnyJob) {
  TempDir dir;
  std::string error;
  // A bare name is looked up in PATH, whereas a name with a slash is checked as the path it is.
  // The two kinds of failure have different messages below.
  EXPECT_TRUE(FindHookProgram("sh", &error)) << error;
  EXPECT_TRUE(FindHookProgram("/bin/sh", &error)) << error;
  EXPECT_FALSE(FindHookProgram("no-such-label-printer", &error));
  EXPECT_NE(error.find("no-such-label-printer is not found in PATH"), std::string::npos) << error;
  // A file made by ofstream has no execute permission, so it exists and still cannot serve as a
  // command.
  std::ofstream(dir.File("not-executable")) << "#!/bin/sh\n";
  for (const std::string& path : {dir.File("not-executable"), dir.File("missing"), dir.File("")}) {
    EXPECT_FALSE(FindHookProgram(path, &error)) << path;
    EXPECT_NE(error.find("is not an executable file"), std::string::npos) << error;
  }

  Recorder recorder;
  RecorderConfig config;
  config.database = dir.File("rec.sqlite");
  config.onResult = "no-such-label-printer --copies 2";
  // Open checks the command as well as the database, so a mistyped program is reported before a
  // board is programmed.
  EXPECT_FALSE(recorder.Open(config, &error));
  EXPECT_NE(error.find("no-such-label-printer"), std::string::npos) << error;
}

TEST(RecorderTest, JobsAreStoredAsStartedThenCompletedAndTheHookGetsTheRecord) {
  TempDir dir;
  const std::string db = dir.File("rec.sqlite");
  const std::string out = dir.File("hook-%s.json");
  std::string error;
  {
    Recorder recorder;
    RecorderConfig config;
    config.database = db;
    config.station = "st9";
    config.operatorName = "Bo";
    // Port 2's hook fails; the board's result stays as it was.
    config.onResult = "sh -c 'cat > " + dir.File("hook.json") + "; read x < /dev/null; grep -q \"\\\"port\\\":2\" " +
                      dir.File("hook.json") + " && exit 4; exit 0'";
    // The command set above saves its input to hook.json and exits with 4 if that holds port 2,
    // otherwise with 0. Both jobs share the one file, so the expected outcomes rely on the
    // commands running one after the other.
    ASSERT_TRUE(recorder.Open(config, &error)) << error;
    JobRecord jobs[2];
    for (int i = 0; i < 2; ++i) {
      jobs[i].port = i + 1;
      jobs[i].family = "older";
      // Begin takes a pointer because it completes the caller's record, here with the station and
      // the process id that are checked next. The same object goes to End later, so that both
      // calls concern one row.
      recorder.Begin(&jobs[i]);
    }
    EXPECT_EQ(jobs[0].station, "st9");
    EXPECT_EQ(jobs[0].pid, ::getpid());
    // Waits until the queued work is done; the query below then finds both jobs in the started
    // state.
    ASSERT_TRUE(recorder.Flush(std::chrono::seconds(10)));
    std::vector<JobRecord> rows;
    std::string note;
    ASSERT_TRUE(recorder.Query({}, &rows, &note, &error)) << error;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].state, STATE_STARTED);
    for (JobRecord& job : jobs) {
      job.resultCode = 0;
      job.verified = true;
      // The test sets only the result code and the verified flag. The completed state, the result
      // and the end time seen in the rows below come from End.
      recorder.End(job);
    }
    ASSERT_TRUE(recorder.Flush(std::chrono::seconds(20)));
    rows.clear();
    ASSERT_TRUE(recorder.Query({}, &rows, &note, &error)) << error;
    ASSERT_EQ(rows.size(), 2u);
    for (const JobRecord& r : rows) {
      EXPECT_EQ(r.state, STATE_COMPLETED);
      EXPECT_EQ(r.Result(), "ok") << "a hook's failure never changes the board's result";
      EXPECT_EQ(r.operatorName, "Bo");
      EXPECT_FALSE(r.endedAt.empty());
      EXPECT_EQ(r.hookResult, r.port == 2 ? "failed: sh exited with status 4" : "ok") << r.port;
    }
    // Only the failing command is announced. The text is the port followed by the same outcome
    // that was stored in hookResult.
    const std::vector<std::string> notices = recorder.TakeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], "Port 2: the result command failed: sh exited with status 4");
  }
}

TEST(RecorderTest, UnusableDatabaseOrCommandStopsTheStart) {
  TempDir dir;
  std::string error;
  Recorder bad;
  RecorderConfig config;
  // The path leads through a-file, which the next line creates as a regular file, so no folder can
  // exist there and the database cannot be opened.
  config.database = dir.File("a-file/under-a-file.sqlite");
  std::ofstream(dir.File("a-file")) << "x";
  EXPECT_FALSE(bad.Open(config, &error));
  EXPECT_NE(error.find("a-file"), std::string::npos) << error;
  Recorder badHook;
  // The database is usable this time, leaving the unclosed quote as the one reason for Open to
  // fail.
  config.database = dir.File("ok.sqlite");
  config.onResult = "label 'unclosed";
  EXPECT_FALSE(badHook.Open(config, &error));
  EXPECT_NE(error.find("unclosed"), std::string::npos) << error;
}

}  // namespace

namespace {

TEST(RecorderTest, AnUnreachableServerLeavesEveryRecordHeldLocallyAndIsToldOnce) {
  TempDir dir;
  // Moves the local record file into the test's folder, away from the data of the user who runs
  // the tests.
  vxtest::SetEnv("XDG_DATA_HOME", dir.File("data").c_str());
  vxrecords::Recorder recorder;
  vxrecords::RecorderConfig config;
  // libpq takes a host that begins with a slash as the folder of a Unix socket. No server listens
  // there, so connecting fails without using the network.
  config.database = "postgresql://line@/production?host=" + dir.File("no-server");
  std::string error;
  // A server that cannot be reached does not stop the start, unlike the unusable database file in
  // the test before: the records have a local file to go to.
  ASSERT_TRUE(recorder.Open(config, &error)) << error;
  EXPECT_EQ(recorder.LocalPath(), dir.File("data/vxprog/production.sqlite"));
  // Three rounds of four jobs make the 12 records expected below. Several rounds are needed to
  // show that the notice is not repeated with each new batch.
  for (int round = 0; round < 3; ++round) {
    vxrecords::JobRecord jobs[4];
    for (int p = 0; p < 4; ++p) {
      jobs[p].port = p + 1;
      recorder.Begin(&jobs[p]);
    }
    for (vxrecords::JobRecord& job : jobs) recorder.End(job);
    // Flush succeeds although nothing reached the server: having the records in the local file is
    // enough.
    ASSERT_TRUE(recorder.Flush(std::chrono::seconds(20)));
  }
  EXPECT_EQ(recorder.HeldLocally(), 12);
  const std::vector<std::string> notices = recorder.TakeNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("is unreachable"), std::string::npos) << notices[0];
  std::vector<vxrecords::JobRecord> rows;
  std::string note;
  ASSERT_TRUE(recorder.Query({}, &rows, &note, &error)) << error;
  EXPECT_EQ(rows.size(), 12u);
  EXPECT_NE(note.find("unreachable"), std::string::npos);
  // The environment belongs to the whole process, so later tests would otherwise inherit the
  // folder.
  vxtest::UnsetEnv("XDG_DATA_HOME");
}

}  // namespace

namespace {

// The window runs under the desktop's locale. What a machine reads (the result command's
// JSON, the database) keeps a decimal point there, and reads back the same numbers; the
// rows that an earlier program wrote with a decimal comma are read whole.
TEST(RecorderTest, NumbersStayExactUnderADecimalCommaLocale) {
  std::string why;
  const std::string name = DecimalCommaLocale(&why);
  // A machine without such a locale cannot run this test; it is skipped with the reason and not
  // passed silently.
  if (name.empty()) GTEST_SKIP() << why;
  TempDir dir;
  const std::string db = dir.File("rec.sqlite");
  std::vector<JobRecord> rows;
  std::string error;
  {
    // Setting a named global locale also sets the C locale, which printf and strtod follow. The
    // next line confirms it, since the test would prove nothing with a decimal point still in
    // force.
    const std::locale before = std::locale::global(std::locale(name));
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    Recorder recorder;
    RecorderConfig config;
    config.database = db;
    config.onResult = "sh -c 'cat > " + dir.File("hook.json") + "'";
    ASSERT_TRUE(recorder.Open(config, &error)) << error;
    JobRecord job;
    job.port = 1;
    recorder.Begin(&job);
    job.phases = {{"identify", 0.412}, {"program", 0.105}, {"verify", 12.5}};
    recorder.End(job);
    ASSERT_TRUE(recorder.Flush(std::chrono::seconds(30)));
    std::string note;
    ASSERT_TRUE(recorder.Query({}, &rows, &note, &error)) << error;
    std::locale::global(before);
  }
  ASSERT_EQ(rows.size(), 1u);
  // The values are compared as doubles without tolerance, so storing and reading back must return
  // the very same numbers.
  const std::vector<std::pair<std::string, double>> exact = {{"identify", 0.412}, {"program", 0.105}, {"verify", 12.5}};
  EXPECT_EQ(rows[0].phases, exact);
  std::ifstream in(dir.File("hook.json"));
  // The extra parentheses keep this from being parsed as the declaration of a function.
  const std::string hook((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(hook.find("\"phases\":{\"identify\":0.412,\"program\":0.105,\"verify\":12.500}"), std::string::npos)
      << hook;

  // A row of an earlier program: seconds only, written with a decimal comma.
  ExecSql(db, "UPDATE jobs SET phases_ms = NULL, phases = '{\"identify\":0,412,\"program\":3,500}'");
  // With phases_ms cleared just above, only the text is left to read. A comma between digits is a
  // decimal one there and a comma before a quote separates entries, so 0,412 is read as 0.412 and
  // 3,500 as 3.5.
  SqliteStore store;
  ASSERT_TRUE(store.Open(db, &error)) << error;
  rows.clear();
  ASSERT_TRUE(store.Query({}, &rows, &error)) << error;
  ASSERT_EQ(rows.size(), 1u);
  const std::vector<std::pair<std::string, double>> old = {{"identify", 0.412}, {"program", 3.5}};
  EXPECT_EQ(rows[0].phases, old);
}

// A training run's records are marked, left out of a history unless asked for, and never
// waiting to be forwarded.
TEST(RecorderTest, SimulatedRunsAreMarkedAndLeftOutOfTheHistory) {
  TempDir dir;
  std::string error;
  // Two recorders write to one file in turn, first a production job on port 1, then a simulated
  // one on port 2. The order lets both[1] be the simulated record below.
  for (const bool simulated : {false, true}) {
    Recorder recorder;
    RecorderConfig config;
    config.database = dir.File("rec.sqlite");
    config.simulated = simulated;
    ASSERT_TRUE(recorder.Open(config, &error)) << error;
    JobRecord job;
    job.port = simulated ? 2 : 1;
    recorder.Begin(&job);
    recorder.End(job);
    ASSERT_TRUE(recorder.Flush(std::chrono::seconds(30)));
  }
  SqliteStore store;
  ASSERT_TRUE(store.Open(dir.File("rec.sqlite"), &error)) << error;
  std::vector<JobRecord> production;
  ASSERT_TRUE(store.Query({}, &production, &error)) << error;
  ASSERT_EQ(production.size(), 1u);
  EXPECT_EQ(production[0].port, 1);
  EXPECT_FALSE(production[0].simulated);
  HistoryFilter all;
  // Setting this adds the simulated records to the production ones; it does not select them alone,
  // hence 2 rows.
  all.simulated = true;
  std::vector<JobRecord> both;
  ASSERT_TRUE(store.Query(all, &both, &error)) << error;
  ASSERT_EQ(both.size(), 2u);
  EXPECT_TRUE(both[1].simulated);
  EXPECT_NE(ToJson(both[1]).find("\"simulated\":true"), std::string::npos);
  EXPECT_NE(FormatHistory(both, HistoryFormat::Table).find("[simulated]"), std::string::npos);
  EXPECT_EQ(store.UnsentCount(), 1) << "only the production record waits for a server";
}

// A view of the station's recent work reads only the latest records, from the local file,
// with a board whose record the file has not taken yet.
TEST(RecorderTest, OwnLatestRecordsComeWithTheOnesNotStoredYet) {
  TempDir dir;
  std::string error;
  const std::string path = dir.File("own.sqlite");
  {
    SqliteStore store;
    ASSERT_TRUE(store.Open(path, &error)) << error;
    // One record a minute from 08:00 to 08:29. Minutes 9, 19 and 29 belong to the other station,
    // so the newest row in the file is not this station's own.
    for (int i = 0; i < 30; ++i) {
      char at[32];
      std::snprintf(at, sizeof at, "2026-03-01T08:%02d:00.000Z", i);
      JobRecord r = Sample(1 + i % 4, "", i % 7 == 0 ? 5 : 0, at);
      r.station = i % 10 == 9 ? "other" : "line1-st2";
      ASSERT_TRUE(store.Put(r, &error)) << error;
    }
  }
  Recorder recorder;
  RecorderConfig config;
  config.database = path;
  config.station = "line1-st2";
  ASSERT_TRUE(recorder.Open(config, &error)) << error;
  HistoryFilter latest;
  latest.latest = 5;
  std::vector<JobRecord> own;
  ASSERT_TRUE(recorder.QueryOwn(latest, &own, &error)) << error;
  ASSERT_EQ(own.size(), 5u);
  // The newest five of this station (minutes 29 and 19 are another station's), oldest first.
  const char* expected[] = {"08:24", "08:25", "08:26", "08:27", "08:28"};
  for (size_t i = 0; i < own.size(); ++i) {
    // Characters 11 to 15 of the ISO time are the hour and minute.
    EXPECT_EQ(own[i].startedAt.substr(11, 5), expected[i]) << i;
    EXPECT_EQ(own[i].station, "line1-st2");
  }

  // Another process holds the file's write lock: the next board's record waits in the
  // recorder, and is read from there.
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
  // IMMEDIATE takes the write lock at once and not at the first write. Other connections can still
  // read, so the query below works while the recorder's write has to wait.
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  JobRecord job;
  job.port = 3;
  job.startedAt = "2026-03-01T09:00:00.000Z";
  recorder.Begin(&job);
  job.resultCode = 5;
  recorder.End(job);
  own.clear();
  // Asked without a Flush before, which could not finish while the lock is held. The waiting
  // record is the newest and takes one of the five places, so 08:24 drops out and the list now
  // begins at 08:25.
  ASSERT_TRUE(recorder.QueryOwn(latest, &own, &error)) << error;
  ASSERT_EQ(own.size(), 5u);
  EXPECT_EQ(own.back().recordId, job.recordId);
  EXPECT_EQ(own.back().Result(), "failed");
  EXPECT_EQ(own.front().startedAt.substr(11, 5), "08:25");
  // The lock must be given up before the Flush, which needs the file to be writable.
  sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  ASSERT_TRUE(recorder.Flush(std::chrono::seconds(30)));
  std::vector<JobRecord> stored;
  SqliteStore store;
  ASSERT_TRUE(store.OpenReadOnly(path, &error)) << error;
  // The filter names no station, so this direct query may also return the other station's 08:29.
  // That is why only the count and the last record are checked.
  ASSERT_TRUE(store.Query(latest, &stored, &error)) << error;
  ASSERT_EQ(stored.size(), 5u);
  EXPECT_EQ(stored.back().recordId, job.recordId);
}

}  // namespace
