#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "records/JobRecord.h"
#include "records/RecordStore.h"

namespace vxplatform {
class LockedFile;
}

namespace vxrecords {

class SqliteStore;
class PgStore;
class JournalStore;

// Where a station's records go and what runs per finished board.
struct RecorderConfig {
  // Empty: the default SQLite file; a path: that SQLite file; "postgresql://..." or
  // "postgres://...": a line's server, with the default SQLite file holding each record
  // first and forwarding it.
  std::string database;
  // Where the PostgreSQL client library is (a file, or its folder; empty: the platform's
  // own places), for a line's server on Windows.
  std::string clientLibrary;
  std::string station;  // empty: the host name
  std::string operatorName;
  std::string onResult;  // the result command; empty for none
  std::chrono::milliseconds hookTimeout{30000};
  // A training run on simulated boards: its records are marked simulated and never
  // forwarded to a line's server (the front end leaves the settings' result command out).
  bool simulated = false;
};

// How long the local file may keep refusing records (a full disk, a damaged file, another
// process holding its lock) before every record queued is given up together: each is
// named in a notice and stays kept aside for the next start. One deadline for all of them,
// each try's wait for a lock capped by what is left of it, so that a run's end waits
// about this long, whatever the number of ports.
constexpr std::chrono::milliseconds kStoreGiveUp{5000};
// The first try of a record waits this long for a lock held by another process before the
// record is kept aside (and then retried until kStoreGiveUp): a program killed while it
// waits leaves its finished boards kept aside, not "interrupted".
constexpr std::chrono::milliseconds kStoreFirstWait{250};

// A notice as one line for a screen or a status bar: line breaks of a server's message
// become "; ".
std::string NoticeLine(const std::string& text);

// What a notice is about, so that a front end can show it short without reading its words.
enum class NoticeKind {
  KeptAsideUnstored,    // records an earlier run kept aside could not be stored yet
  FoundInterrupted,     // jobs of an earlier run did not end; recorded as interrupted
  StoreRetrying,        // the local file refused a record; retrying
  RecordLost,           // a board's record was given up (port set)
  ResultCommandFailed,  // a board's result command failed (port set)
  ServerUnreachable,    // the line's server is away; records are held locally
  ServerReachable,      // the line's server answers again
  NoServerClient,       // no PostgreSQL client library to reach the server; records are held locally
  KeptInJournal,        // no SQLite could be loaded: records go to the journal file
  JournalImported,      // a journal of an earlier start was imported into the database
};

// One message for the operator: its kind, the port it concerns (1-based; 0 for none) and
// the whole text (with the server, the file and the reason).
struct RecordNotice {
  NoticeKind kind = NoticeKind::StoreRetrying;
  int port = 0;
  std::string text;
};

// The notice in a few words, for a one-line status bar (its whole text belongs in a
// tooltip or the log).
std::string ShortNoticeText(const RecordNotice& notice);

// A station's recorder. The front end's thread hands over a job's record at its start and
// at its end; both calls only queue it (a worker or a window never waits for a disk or a
// network). A writer thread stores each record in the local SQLite file, one short
// transaction per change; with a line's server a forwarding thread sends every stored
// change there and notes it as sent, so that records made while the server is away are
// forwarded when it returns, each once. A result command runs on a thread of its own.
class Recorder {
 public:
  Recorder();
  // Stores what is queued and runs the queued result commands before it returns.
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Opens (creates, brings forward) the local file, stores the records an earlier process
  // could not store and kept aside, and marks the jobs that an earlier process of this
  // station left unfinished as interrupted. A local file of a newer
  // schema, an unusable path, or a result command that is malformed or whose program is
  // missing is an error. An unreachable
  // server is not: records are then held locally (a notice says so).
  bool Open(const RecorderConfig& config, std::string* error);

  // For Query alone (a history): nothing is created, stored, marked, imported, forwarded or
  // run, and no file is written. The local file is opened read-only at each query; its
  // journal not imported yet and the records kept aside by a run that could not store
  // them are read with it, and a started job whose process has ended reads as
  // interrupted, as the next start records them.
  bool OpenForReading(const RecorderConfig& config, std::string* error);

  // A job starts: fills in the id, the station, operator, program version, process and
  // the start time when empty, and queues the record as started.
  void Begin(JobRecord* record);
  // The job ended (record from Begin with the result fields filled in): queues it as
  // completed, then runs the result command with it.
  void End(JobRecord record);
  // The job goes on and more is known of its board (its chip, its MAC, the step it
  // reached): counts the record's revision up and queues it, still as started, so that a
  // program killed later leaves a record that names the board.
  void Progress(JobRecord* record);

  // A note for the result text of a record already handed over with End (this process's
  // latest few): the record is stored again with the note in parentheses, as a new
  // revision, and a result command that has not run yet for it gets the note too. False
  // when the record is not known (any more).
  bool AddResultNote(const std::string& recordId, const std::string& note);

  // Messages for the operator that arrived since the last call (server unreachable and
  // back, a record that could not be stored, a result command that failed, jobs found
  // interrupted at start); each is meant to be shown once.
  std::vector<std::string> TakeNotices();
  // The same, with each message's kind and port.
  std::vector<RecordNotice> TakeRecordNotices();

  // Waits until every queued record is stored locally (or, after kStoreGiveUp of refusals,
  // given up as lost), every queued result command has run and, while the server is
  // reachable, everything is forwarded. False when the time ran out first.
  bool Flush(std::chrono::milliseconds timeout);

  // Waits until every record queued so far is stored locally, not for the result commands
  // or the forwarding. False when the time ran out first.
  bool Stored(std::chrono::milliseconds timeout);
  // Forgets the result commands that have not started (a program that quits at once).
  void DropPendingHooks();
  // Jobs whose completed record is stored in the local file.
  int JobsRecorded() const;
  // The records given up as lost (their latest revision), by port.
  std::vector<JobRecord> LostRecords() const;

  // The records of a history query: from the line's server when there is one and it
  // answers (with the records held locally not forwarded yet), else from the local file
  // (*note then says so). *note: lines for the operator, each on a line of its own.
  bool Query(const HistoryFilter& filter, std::vector<JobRecord>* out, std::string* note, std::string* error);

  // This station's own records for a view of its recent work (filter.station is set to
  // it): from the local file or journal alone, never the line's server, so that a window
  // may ask after each board; with the records handed over and not stored yet (queued, or
  // kept aside while the file refuses them) at their latest revision. Oldest first.
  bool QueryOwn(HistoryFilter filter, std::vector<JobRecord>* out, std::string* error);

  // Where this station's records are: the SQLite file, or the journal when no SQLite
  // could be loaded.
  const std::string& LocalPath() const { return localPath_; }
  bool InJournal() const { return journal_ != nullptr || journalOnly_; }
  bool HasServer() const { return !serverUri_.empty(); }
  std::string ServerName() const;
  // Records stored locally and not yet forwarded, as last counted; -1 before the first count.
  int HeldLocally() const;
  const std::string& Station() const { return station_; }
  int InterruptedAtOpen() const { return interruptedAtOpen_; }
  bool Simulated() const { return simulated_; }

 private:
  // Query of a recorder opened for reading.
  bool QueryAsItIs(const HistoryFilter& filter, std::vector<JobRecord>* out, std::string* note, std::string* error);
  void WriterLoop();
  void HookLoop();
  void ForwardLoop();
  void Notice(NoticeKind kind, int port, std::string text);  // mutex_ not held
  bool ChoosePaths(const RecorderConfig& config, std::string* error);
  // The queued records, each id once at its latest revision, given up together.
  void GiveUpQueued(const std::string& error);  // mutex_ held
  void KeepAside();                             // mutex_ held: rewrites the kept-aside file
  // mutex_ held: queues a change for the writer (and keeps it aside while the file refuses).
  void QueueWrite(const JobRecord& record);
  void KeepAsideNow(const JobRecord& record);  // mutex_ held: into the file, at once
  bool StoreKeptAside(std::string* error);
  // Without SQLite: the journal beside the database's path takes the records.
  bool OpenJournal(const std::string& why, std::string* error);
  // With SQLite: a journal left by a start without it is imported.
  void ImportJournal();

  std::string localPath_;
  std::string
      databasePath_;  // the SQLite file's path, also in the journal's case (kept-aside records are named after it)
  bool journalOnly_ = false;  // reading a journal without SQLite (OpenForReading)
  std::string serverUri_;
  std::string station_;
  std::string operator_;
  std::vector<std::string> hookArgv_;
  std::chrono::milliseconds hookTimeout_{30000};
  int interruptedAtOpen_ = 0;
  bool readOnly_ = false;
  bool simulated_ = false;
  std::string asidePath_;  // this process's records given up, for the next start to store (locked while it runs)
  std::unique_ptr<vxplatform::LockedFile> aside_;

  std::unique_ptr<SqliteStore> writerStore_;
  std::unique_ptr<JournalStore> journal_;
  RecordStore* store_ = nullptr;  // the writer's store: writerStore_ or journal_
  std::unique_ptr<SqliteStore> forwardStore_;
  std::unique_ptr<PgStore> server_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<JobRecord> toWrite_;
  std::deque<JobRecord> toHook_;
  bool writing_ = false;
  bool hooking_ = false;
  unsigned long long stored_ = 0;       // records stored locally so far
  unsigned long long forwardSeen_ = 0;  // stored_ when the forwarder last finished a pass
  bool forwardIdle_ = false;            // the last pass sent everything unsent
  bool forwardPassed_ = false;          // the forwarder has made its first pass
  bool serverUp_ = false;
  bool outageTold_ = false;
  int heldLocally_ = -1;
  bool stopping_ = false;
  std::vector<RecordNotice> notices_;
  std::set<std::string> recordedJobs_;     // record ids whose completed revision is stored
  std::map<std::string, JobRecord> lost_;  // record id: its latest revision that was given up
  // The latest revision queued of the last records handed over with End, for
  // AddResultNote (the oldest dropped beyond kEndedKept).
  static constexpr size_t kEndedKept = 256;
  std::map<std::string, JobRecord> ended_;
  std::deque<std::string> endedOrder_;
  // Record id: its latest revision in this process's kept-aside file (every record given
  // up, and every record refused once and still being retried).
  std::map<std::string, JobRecord> keptAside_;
  bool failing_ = false;  // the local file refuses records; since failingSince_
  std::chrono::steady_clock::time_point failingSince_;
  std::string asideError_;  // why the lost records could not be kept aside
  std::thread writer_;
  std::thread hooker_;
  std::thread forwarder_;
};

// The station's record folder when it exists (/var/lib/vxprog on Linux, made by the
// package; %ProgramData%\vxprog on Windows, made by the installer; or the folder named by
// the environment variable kStationRecordsVariable: set and empty, none); else empty.
constexpr const char* kStationRecordsVariable = "VXPROG_STATION_RECORDS";
std::string StationRecordFolder();

// The record file's default path: production.sqlite in the station's record folder where
// one exists, else in the user's data folder ($XDG_DATA_HOME/vxprog, ~/.local/share/vxprog;
// %LOCALAPPDATA%\vxprog on Windows).
std::string DefaultDatabasePath();

}  // namespace vxrecords
