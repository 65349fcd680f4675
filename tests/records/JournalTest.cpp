// The journal that keeps the record where no SQLite can be loaded: every field back as it
// was written, the history's filters as the database applies them, a last line cut short
// by a crash, and the import into the database at the next start that has SQLite.
#include <gtest/gtest.h>
#include <stdlib.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "device/DeviceContext.h"
#include "records/JournalStore.h"
#include "records/RecordLine.h"
#include "records/Recorder.h"
#include "records/SqliteApi.h"
#include "records/SqliteStore.h"
#include "settings/TempDir.h"
#include "support/TempFolder.h"
#include "support/TestEnv.h"

namespace {

// The store's SQLite half needs an SQLite that loads: on Windows the system's DLL, which
// Wine and older Windows lack.
bool SqliteLoads(std::string* why) { return vxrecords::LoadSqlite(why) != nullptr; }

using namespace vxrecords;

JobRecord Job(int port, const std::string& mac, int resultCode, const std::string& startedAt, bool simulated = false) {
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
  r.imageName = "/srv/fw/app.bin";
  r.imageSize = 524288;
  r.imageSha256 = std::string(64, 'a');
  r.optVerify = true;
  r.hasResult = true;
  r.resultCode = resultCode;
  r.resultText = resultCode == 0 ? "Flash Program OK!" : "Error in verification";
  r.verified = resultCode == 0;
  r.startedAt = startedAt;
  r.endedAt = startedAt;
  r.phases = {{"identify", 0.25}, {"program", 3.5}};
  r.simulated = simulated;
  r.retries = 1;
  return r;
}

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file of a folder (its sub-folders' too) with its bytes.
std::map<std::string, std::string> Files(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    files[entry.path().string()] = entry.is_regular_file() ? Bytes(entry.path().string()) : "(folder)";
  return files;
}

// A process number no process has (beyond any system's largest).
constexpr int kEndedProcess = 999999999;

std::string Ids(const std::vector<JobRecord>& records) {
  std::string ids;
  for (const JobRecord& r : records) ids += r.recordId + " ";
  return ids;
}

// Makes LoadSqlite report no SQLite while it lives, as on a Windows without winsqlite3.dll.
struct NoSqlite {
  NoSqlite() { vxtest::SetEnv("VXPROG_TEST_NO_SQLITE", "1"); }
  ~NoSqlite() { vxtest::UnsetEnv("VXPROG_TEST_NO_SQLITE"); }
};

TEST(JournalStoreTest, EveryFieldComesBackAndOnlyALaterRevisionReplacesARecord) {
  TempDir dir;
  JournalStore journal(dir.File("sub/production.journal"));
  std::string error;
  ASSERT_TRUE(journal.Open(&error)) << error;
  JobRecord started = Job(5, "00:11:22:33:44:55:66:77", 0, "2026-03-01T10:00:00.000Z");
  started.revision = 1;
  started.state = STATE_STARTED;
  started.hasResult = false;
  JobRecord done = started;
  done.revision = 2;
  done.state = STATE_COMPLETED;
  done.hasResult = true;
  done.resultCode = 7;
  // Texts that would break a line format that does not escape them.
  done.resultText = "tab\there\nnew line\r\\N back\\slash \"quoted\" 'single' \xC3\xBC\xE2\x82\xAC end\\";
  done.operatorName = std::string("nul\0inside", 10);
  done.hookResult = "failed: label printer said \"no\"\tsee log";
  done.mac.clear();  // not read: missing, not empty
  done.imageSize = -1;
  done.operation = "erase";
  ASSERT_TRUE(journal.Put(started, &error)) << error;
  ASSERT_TRUE(journal.Put(done, &error)) << error;
  ASSERT_TRUE(journal.Put(started, &error)) << error;  // an earlier revision arriving late changes nothing

  std::vector<JobRecord> rows;
  ASSERT_TRUE(journal.Query({}, &rows, &error)) << error;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(ToJson(rows[0]), ToJson(done));
  EXPECT_EQ(rows[0].operatorName, done.operatorName);
  EXPECT_EQ(rows[0].Result(), "failed");
  EXPECT_TRUE(journal.TakeSkipped().empty());
}

// The same records in the journal and in the database answer every filter alike.
TEST(JournalStoreTest, HistoryFiltersAnswerAsTheDatabaseDoes) {
  std::string why;
  if (!SqliteLoads(&why)) GTEST_SKIP() << "no SQLite to compare with: " << why;
  TempDir dir;
  JournalStore journal(dir.File("production.journal"));
  SqliteStore db;
  std::string error;
  ASSERT_TRUE(journal.Open(&error)) << error;
  ASSERT_TRUE(db.Open(dir.File("production.sqlite"), &error)) << error;
  const std::string macA = "00:11:22:33:44:55:66:77";
  const std::string macB = "00:11:22:33:44:55:66:88";
  JobRecord interrupted = Job(3, macB, 0, "2026-03-02T08:00:00.000Z");
  interrupted.state = STATE_INTERRUPTED;
  interrupted.hasResult = false;
  JobRecord running = Job(4, macA, 0, "2026-03-02T09:00:00.000Z");
  running.revision = 1;
  running.state = STATE_STARTED;
  running.hasResult = false;
  JobRecord elsewhere = Job(1, macA, 0, "2026-03-01T12:00:00.000Z");
  elsewhere.station = "line2-st1";
  elsewhere.imageName = "C:\\fw\\other.bin";
  const std::vector<JobRecord> records = {Job(2, macA, 0, "2026-03-01T10:00:00.000Z"),
                                          Job(1, macA, 5, "2026-03-01T10:00:00.000Z"),
                                          Job(1, macB, 0, "2026-03-01T23:59:59.999Z"),
                                          Job(2, macB, 0, "2026-03-02T00:00:00.000Z", true),
                                          interrupted,
                                          running,
                                          elsewhere,
                                          Job(1, macB, PORT_JOB_STOPPED, "2026-03-03T07:00:00.000Z")};
  for (const JobRecord& r : records) {
    ASSERT_TRUE(journal.Put(r, &error)) << error;
    ASSERT_TRUE(db.Put(r, &error)) << error;
  }
  auto filter = [](std::string mac, std::string since, std::string until, std::string result, std::string station,
                   bool simulated) {
    HistoryFilter f;
    f.mac = mac;
    f.since = since;
    f.until = until;
    f.result = result;
    f.station = station;
    f.simulated = simulated;
    return f;
  };
  auto with = [&](auto change) {
    HistoryFilter f = filter("", "", "", "", "", true);
    change(&f);
    return f;
  };
  const std::vector<HistoryFilter> filters = {
      with([](HistoryFilter* f) {
        f->ports = {2, 3};
      }),
      with([](HistoryFilter* f) {
        f->cables = {"VXU00001", "VXU00004"};
      }),
      with([](HistoryFilter* f) { f->image = "app.bin"; }),
      with([](HistoryFilter* f) { f->image = "other.bin"; }),  // a Windows path's file name
      with([](HistoryFilter* f) { f->image = "/srv/fw/app.bin"; }),
      filter("", "", "", "", "", false),
      filter("", "", "", "", "", true),
      filter(macA, "", "", "", "", false),
      filter("", "2026-03-01T23:59:59.999Z", "", "", "", true),
      filter("", "", "2026-03-01T23:59:59.999Z", "", "", false),
      filter("", "2026-03-02T00:00:00.000Z", "2026-03-02T23:59:59.999Z", "", "", true),
      filter("", "", "", "ok", "", true),
      filter("", "", "", "failed", "", false),
      filter(macA, "", "", "", "line2-st1", false),
  };
  for (size_t i = 0; i < filters.size(); ++i) {
    std::vector<JobRecord> fromJournal;
    std::vector<JobRecord> fromDb;
    ASSERT_TRUE(journal.Query(filters[i], &fromJournal, &error)) << error;
    ASSERT_TRUE(db.Query(filters[i], &fromDb, &error)) << error;
    EXPECT_FALSE(fromDb.empty()) << "filter " << i;
    EXPECT_EQ(Ids(fromJournal), Ids(fromDb)) << "filter " << i;
    for (const JobRecord& r : fromDb) EXPECT_TRUE(MatchesFilter(filters[i], r)) << "filter " << i;
  }
  // The image by its file name or path, never by a part of either.
  for (const char* part : {"app", "fw/app.bin", "pp.bin"}) {
    std::vector<JobRecord> fromDb;
    ASSERT_TRUE(db.Query(with([&](HistoryFilter* f) { f->image = part; }), &fromDb, &error)) << error;
    EXPECT_TRUE(fromDb.empty()) << part;
  }
}

// A crash or a power cut in the middle of a write leaves a line without its end: the
// records before it are read, the piece is skipped with a notice, and the next line
// written starts on a line of its own.
TEST(JournalStoreTest, ALastLineCutShortIsSkippedWithANotice) {
  TempDir dir;
  const std::string path = dir.File("production.journal");
  std::string error;
  const JobRecord first = Job(1, "", 0, "2026-03-01T10:00:00.000Z");
  {
    JournalStore journal(path);
    ASSERT_TRUE(journal.Open(&error)) << error;
    ASSERT_TRUE(journal.Put(first, &error)) << error;
  }
  {
    std::ofstream torn(path, std::ios::app | std::ios::binary);
    torn << "J1\t" << NewRecordId() << "\t2\tcomple";
  }
  std::vector<JobRecord> rows;
  std::string skipped;
  ASSERT_TRUE(JournalStore::Read(path, &rows, &skipped, &error)) << error;
  EXPECT_EQ(Ids(rows), first.recordId + " ");
  EXPECT_NE(skipped.find("cut short"), std::string::npos) << skipped;

  // Opening writes nothing; the next record written starts on a line of its own.
  const std::string before = Bytes(path);
  const JobRecord second = Job(2, "", 0, "2026-03-01T10:00:01.000Z");
  JournalStore journal(path);
  ASSERT_TRUE(journal.Open(&error)) << error;
  EXPECT_EQ(Bytes(path), before);
  ASSERT_TRUE(journal.Put(second, &error)) << error;
  skipped.clear();
  ASSERT_TRUE(JournalStore::Read(path, &rows, &skipped, &error)) << error;
  EXPECT_EQ(Ids(rows), first.recordId + " " + second.recordId + " ");
  EXPECT_NE(skipped.find("1 line(s) cut short"), std::string::npos) << skipped;
  EXPECT_EQ(skipped.find("damaged"), std::string::npos) << skipped;
}

// What an editor or a write that failed leaves in a journal: every whole record is read,
// and the notice says what was skipped and why.
TEST(JournalStoreTest, LinesCutShortOrSavedByAnEditorAreReadAsFarAsTheyGo) {
  const JobRecord a = Job(1, "", 0, "2026-03-01T10:00:00.000Z");
  const JobRecord b = Job(2, "", 0, "2026-03-01T10:00:01.000Z");
  const std::string lineA = "J1\t" + RecordLine(a);
  const std::string lineB = "J1\t" + RecordLine(b);
  const std::string piece = lineB.substr(0, lineB.size() / 2);  // a write of b that did not end
  struct Case {
    const char* what;
    std::string text;
    std::string ids;
    const char* note;  // in the notice; nullptr: no notice
  };
  const std::vector<Case> cases = {
      {"byte-order mark and CR LF", "\xEF\xBB\xBF" + lineA + "\r\n" + lineB + "\r\n",
       a.recordId + " " + b.recordId + " ", nullptr},
      {"last line torn", lineA + "\n" + piece, a.recordId + " ", "its last line was cut short"},
      {"a torn line closed later", lineA + "\n" + piece + "\n" + lineB + "\n", a.recordId + " " + b.recordId + " ",
       "1 line(s) cut short"},
      {"a whole line after a piece", piece + lineA + "\n" + lineB + "\n", a.recordId + " " + b.recordId + " ",
       "1 line(s) cut short"},
      {"another format", "J2\tnext\tformat\n" + lineA + "\n", a.recordId + " ", "1 line(s) of another format"},
  };
  TempDir dir;
  const std::string path = dir.File("line.journal");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    { std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text; }
    std::vector<JobRecord> rows;
    std::string skipped;
    std::string error;
    ASSERT_TRUE(JournalStore::Read(path, &rows, &skipped, &error)) << error;
    EXPECT_EQ(Ids(rows), c.ids);
    if (c.note == nullptr) {
      EXPECT_TRUE(skipped.empty()) << skipped;
    } else {
      EXPECT_NE(skipped.find(c.note), std::string::npos) << skipped;
    }
    if (!rows.empty()) {
      EXPECT_EQ(ToJson(rows[0]), ToJson(a));
    }
  }
}

// Each database keeps a journal of its own name in its folder; the default one keeps the
// name a station's journal has always had.
TEST(JournalStoreTest, AJournalIsNamedAfterItsDatabase) {
  TempDir dir;
  const std::vector<std::pair<std::string, std::string>> names = {
      {"production.sqlite", "production.journal"}, {"lineA.sqlite", "lineA.journal"},
      {"v1.2/line.db", "v1.2/line.journal"},       {"records", "records.journal"},
      {"odd.journal", "odd.journal.journal"},
  };
  for (const auto& [database, journal] : names)
    EXPECT_EQ(JournalStore::PathBeside(dir.File(database)), vxtest::NativePath(dir.File(journal))) << database;
}

#ifndef _WIN32
// Something other than a file in the journal's place (a FIFO nobody reads) is refused
// with its kind at once; opening it for writing would wait for a reader for ever.
TEST(JournalStoreTest, AFifoInTheJournalsPlaceIsRefusedWithoutWaiting) {
  TempDir dir;
  const std::string path = dir.File("production.journal");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  JournalStore journal(path);
  std::string error;
  EXPECT_FALSE(journal.Open(&error));
  EXPECT_NE(error.find("production.journal: cannot open: is a FIFO"), std::string::npos) << error;
}
#endif

// Without SQLite the recorder keeps its records in the journal beside the database's path
// and says so once; the next start with SQLite imports them, once.
TEST(JournalRecorderTest, RecordsKeptWithoutSqliteAreImportedOnceByTheNextStartWithIt) {
  TempDir dir;
  RecorderConfig config;
  // A colon in the folder's name: the journal's new name changes only its own.
  config.database = dir.File("data:1/production.sqlite");
  config.station = "st1";
  std::string error;
  std::vector<std::string> ids;
  {
    NoSqlite none;
    Recorder recorder;
    ASSERT_TRUE(recorder.Open(config, &error)) << error;
    EXPECT_TRUE(recorder.InJournal());
    EXPECT_EQ(recorder.LocalPath(), vxtest::NativePath(dir.File("data:1/production.journal")));
    for (int port = 1; port <= 3; ++port) {
      JobRecord r = Job(port, "", port == 2 ? 9 : 0, "");
      r.recordId.clear();
      recorder.Begin(&r);
      ids.push_back(r.recordId);
      recorder.End(r);
    }
    ASSERT_TRUE(recorder.Flush(std::chrono::seconds(10)));
    EXPECT_EQ(recorder.JobsRecorded(), 3);
    const std::vector<std::string> notices = recorder.TakeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].rfind("SQLite not available (disabled by VXPROG_TEST_NO_SQLITE): records kept in the "
                               "journal " +
                                   vxtest::NativePath(dir.File("data:1/production.journal")),
                               0),
              0u)
        << notices[0];
    std::vector<JobRecord> rows;
    std::string note;
    ASSERT_TRUE(recorder.Query({}, &rows, &note, &error)) << error;
    EXPECT_EQ(rows.size(), 3u);
    EXPECT_FALSE(std::filesystem::exists(dir.File("data:1/production.sqlite")));
  }
  std::string why;
  if (!SqliteLoads(&why)) GTEST_SKIP() << "no SQLite to import the journal into: " << why;
  for (int start = 0; start < 2; ++start) {
    Recorder recorder;
    ASSERT_TRUE(recorder.Open(config, &error)) << error;
    EXPECT_FALSE(recorder.InJournal());
    const std::vector<std::string> notices = recorder.TakeNotices();
    if (start == 0) {
      ASSERT_EQ(notices.size(), 1u);
      EXPECT_NE(notices[0].find("3 record(s) of the journal"), std::string::npos) << notices[0];
    } else {
      EXPECT_TRUE(notices.empty());
    }
    std::vector<JobRecord> rows;
    std::string note;
    ASSERT_TRUE(recorder.Query({}, &rows, &note, &error)) << error;
    ASSERT_EQ(rows.size(), 3u);
    for (const JobRecord& r : rows) {
      EXPECT_EQ(r.state, STATE_COMPLETED);
      EXPECT_NE(std::find(ids.begin(), ids.end(), r.recordId), ids.end());
    }
    EXPECT_EQ(rows[1].Result(), "failed");
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("data:1/production.journal")));
  int renamed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.File("data:1")))
    renamed += entry.path().filename().string().rfind("production.journal.imported-", 0) == 0;
  EXPECT_EQ(renamed, 1);
}

// Two databases in one folder keep two journals: the history of one never lists the
// other's records.
TEST(JournalRecorderTest, TwoDatabasesOfOneFolderKeepJournalsOfTheirOwn) {
  NoSqlite none;
  TempDir dir;
  std::map<std::string, std::string> ids;
  for (const std::string line : {"lineA", "lineB"}) {
    RecorderConfig config;
    config.database = dir.File(line + ".sqlite");
    config.station = "st1";
    Recorder recorder;
    std::string error;
    ASSERT_TRUE(recorder.Open(config, &error)) << error;
    EXPECT_EQ(recorder.LocalPath(), vxtest::NativePath(dir.File(line + ".journal")));
    JobRecord r = Job(1, "", 0, "");
    r.recordId.clear();
    recorder.Begin(&r);
    recorder.End(r);
    ASSERT_TRUE(recorder.Flush(std::chrono::seconds(10)));
    ids[line] = r.recordId;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("production.journal")));
  for (const std::string line : {"lineA", "lineB"}) {
    RecorderConfig config;
    config.database = dir.File(line + ".sqlite");
    Recorder reader;
    std::string error;
    ASSERT_TRUE(reader.OpenForReading(config, &error)) << error;
    std::vector<JobRecord> rows;
    std::string note;
    ASSERT_TRUE(reader.Query({}, &rows, &note, &error)) << error;
    EXPECT_EQ(Ids(rows), ids[line] + " ") << line;
  }
}

// A folder given as the database is refused, for recording and for reading, and nothing
// is made in it or beside it.
TEST(JournalRecorderTest, AFolderAsTheDatabaseIsRefused) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("records"));
  const auto before = Files(dir.File(""));
  for (const bool sqlite : {true, false}) {
    std::unique_ptr<NoSqlite> none;
    if (!sqlite) none = std::make_unique<NoSqlite>();
    for (const std::string& database : {dir.File("records"), dir.File("records") + "/", dir.File("new") + "/"}) {
      SCOPED_TRACE(database);
      RecorderConfig config;
      config.database = database;
      std::string error;
      Recorder recorder;
      EXPECT_FALSE(recorder.Open(config, &error));
      EXPECT_NE(error.find("is a folder; name a file in it"), std::string::npos) << error;
      error.clear();
      Recorder reader;
      EXPECT_FALSE(reader.OpenForReading(config, &error));
      EXPECT_NE(error.find("is a folder"), std::string::npos) << error;
    }
  }
  EXPECT_EQ(Files(dir.File("")), before);
}

// History writes nothing: not the journal (a last line cut short stays as it is, and is
// called cut short), not a kept-aside file. A board whose record a run could not store is
// read from where it was kept, passed, with a note; only a job that never ended reads as
// interrupted. A journal an editor saved with a byte-order mark loses no line.
TEST(JournalRecorderTest, HistoryReadsTheJournalAsItIsAndWritesNothing) {
  TempDir dir;
  const std::string database = dir.File("line.sqlite");
  const std::string journal = dir.File("line.journal");
  auto started = [](JobRecord r) {
    r.revision = 1;
    r.state = STATE_STARTED;
    r.hasResult = false;
    r.resultText.clear();
    r.pid = kEndedProcess;
    r.station = "st1";
    return r;
  };
  JobRecord passed = Job(1, "00:11:22:33:44:55:66:01", 0, "2026-03-01T10:00:00.000Z");
  passed.station = "st1";
  const JobRecord killed = started(Job(2, "00:11:22:33:44:55:66:02", 0, "2026-03-01T10:00:01.000Z"));
  JobRecord unstored = Job(3, "00:11:22:33:44:55:66:03", 0, "2026-03-01T10:00:02.000Z");
  unstored.station = "st1";
  const JobRecord otherStation = [&] {
    JobRecord r = started(Job(4, "", 0, "2026-03-01T10:00:03.000Z"));
    r.station = "st9";
    return r;
  }();
  {
    std::ofstream out(journal, std::ios::binary);
    out << "\xEF\xBB\xBF";
    for (const JobRecord& r : {passed, killed, started(unstored), otherStation}) out << "J1\t" << RecordLine(r) << "\n";
    out << "J1\t" << NewRecordId() << "\t2\tcomple";
  }
  // The run whose end could not be stored kept the completed record aside.
  {
    std::ofstream(database + "-unsaved-" + std::to_string(kEndedProcess), std::ios::binary)
        << RecordLine(unstored) << "\n"
        << std::string(64, '\0');
  }
  const auto before = Files(dir.File(""));
  for (const bool sqlite : {true, false}) {
    std::unique_ptr<NoSqlite> none;
    if (!sqlite) {
      none = std::make_unique<NoSqlite>();
    } else {
      std::string why;
      if (!SqliteLoads(&why)) continue;
    }
    SCOPED_TRACE(sqlite ? "with SQLite (the journal not imported yet)" : "without SQLite");
    RecorderConfig config;
    config.database = database;
    config.station = "st1";
    Recorder reader;
    std::string error;
    ASSERT_TRUE(reader.OpenForReading(config, &error)) << error;
    std::vector<JobRecord> rows;
    std::string note;
    ASSERT_TRUE(reader.Query({}, &rows, &note, &error)) << error;
    ASSERT_EQ(Ids(rows),
              passed.recordId + " " + killed.recordId + " " + unstored.recordId + " " + otherStation.recordId + " ");
    EXPECT_EQ(rows[0].Result(), "ok");
    EXPECT_EQ(rows[1].Result(), "interrupted");
    EXPECT_EQ(rows[2].Result(), "ok");
    EXPECT_NE(rows[2].resultText.find("its record could not be stored at the time"), std::string::npos)
        << rows[2].resultText;
    EXPECT_EQ(rows[3].state, STATE_STARTED) << "another station's job is that station's to judge";
    EXPECT_NE(note.find("its last line was cut short"), std::string::npos) << note;
    EXPECT_EQ(note.find("damaged"), std::string::npos) << note;
    EXPECT_NE(note.find("1 job(s) of an earlier run on this station did not end"), std::string::npos) << note;
    // The filters see what the history shows.
    HistoryFilter failed;
    failed.result = "failed";
    rows.clear();
    ASSERT_TRUE(reader.Query(failed, &rows, &note, &error)) << error;
    EXPECT_EQ(Ids(rows), killed.recordId + " ");
    EXPECT_EQ(Files(dir.File("")), before);
  }
}

// Records kept aside that cannot be read (here a folder in the kept-aside file's place):
// what that run could not store is unknown, so neither the history nor the next start
// calls its unfinished jobs interrupted; both say why.
TEST(JournalRecorderTest, KeptAsideRecordsThatCannotBeReadLeaveTheirJobsUnjudged) {
  NoSqlite none;
  TempDir dir;
  RecorderConfig config;
  config.database = dir.File("line.sqlite");
  config.station = "st1";
  JobRecord job = Job(1, "", 0, "2026-03-01T10:00:00.000Z");
  job.revision = 1;
  job.state = STATE_STARTED;
  job.hasResult = false;
  job.pid = kEndedProcess;
  job.station = "st1";
  { std::ofstream(dir.File("line.journal"), std::ios::binary) << "J1\t" << RecordLine(job) << "\n"; }
  std::filesystem::create_directories(config.database + "-unsaved-" + std::to_string(kEndedProcess));
  std::string error;
  {
    Recorder reader;
    ASSERT_TRUE(reader.OpenForReading(config, &error)) << error;
    std::vector<JobRecord> rows;
    std::string note;
    ASSERT_TRUE(reader.Query({}, &rows, &note, &error)) << error;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].state, STATE_STARTED);
    EXPECT_NE(note.find("the unfinished jobs of process " + std::to_string(kEndedProcess) + " are shown as they are"),
              std::string::npos)
        << note;
  }
  Recorder recorder;
  ASSERT_TRUE(recorder.Open(config, &error)) << error;
  EXPECT_EQ(recorder.InterruptedAtOpen(), 0);
  bool told = false;
  for (const std::string& notice : recorder.TakeNotices())
    told = told || notice.find("kept aside by an earlier run cannot be read") != std::string::npos;
  EXPECT_TRUE(told);
  std::vector<JobRecord> rows;
  std::string note;
  ASSERT_TRUE(recorder.Query({}, &rows, &note, &error)) << error;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].state, STATE_STARTED);
}

#ifndef _WIN32
// In a child process under a file size limit that stands in for a full disk: a record
// whose line the disk cut short is refused, and once there is room again the next record
// starts on a line of its own, so that the piece takes no record with it. Exits 0 when
// every record written is read back.
[[noreturn]] void WriteJournalUntilTheDiskIsFull(const std::string& path) {
  std::signal(SIGXFSZ, SIG_IGN);
  JournalStore journal(path);
  std::string error;
  bool ok = journal.Open(&error);
  const JobRecord first = Job(1, "", 0, "2026-03-01T10:00:00.000Z");
  const JobRecord refused = Job(2, "", 0, "2026-03-01T10:00:01.000Z");
  const JobRecord later = Job(3, "", 0, "2026-03-01T10:00:02.000Z");
  ok = ok && journal.Put(first, &error);
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  const rlimit full{static_cast<rlim_t>(Bytes(path).size() + 40), limit.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &full);
  ok = ok && !journal.Put(refused, &error);
  ok = ok && Bytes(path).back() != '\n';  // the disk took part of the line
  ::setrlimit(RLIMIT_FSIZE, &limit);
  ok = ok && journal.Put(later, &error);
  std::vector<JobRecord> rows;
  std::string skipped;
  ok = ok && JournalStore::Read(path, &rows, &skipped, &error);
  std::exit(ok && Ids(rows) == first.recordId + " " + later.recordId + " " ? 0 : 1);
}

TEST(JournalStoreTest, ARecordCutShortByAFullDiskTakesNoOtherWithIt) {
  TempDir dir;
  EXPECT_EXIT(WriteJournalUntilTheDiskIsFull(dir.File("line.journal")), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
