#include "records/Recorder.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>

#include "platform/File.h"
#include "platform/LockedFile.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Utf8.h"
#include "records/DatabaseChoice.h"
#include "records/JournalStore.h"
#include "records/PgApi.h"
#include "records/PgStore.h"
#include "records/RecordLine.h"
#include "records/ResultHook.h"
#include "records/SqliteApi.h"
#include "records/SqliteStore.h"
#include "util/Format.h"
#include "util/InputFile.h"

namespace vxrecords {

namespace {
// How long an unreachable server is left alone before the next try.
constexpr std::chrono::milliseconds kRetryInterval{1000};
// Records forwarded per pass before the forwarder looks for new ones again.
constexpr int kForwardBatch = 200;
// The room reserved beside the local file for records it refuses: taken when the file
// opens, so that a disk that fills up later still has it (a record is about 1 KiB).
constexpr long long kAsideBytes = 256 * 1024;

// The kept-aside records: one record line per record; the text ends at the first NUL byte
// (the rest of the reserved room).
std::vector<JobRecord> AsideRecords(const std::string& text) {
  std::vector<JobRecord> records;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    JobRecord record;
    if (RecordOfLine(text.substr(start, end - start), &record)) records.push_back(record);
    start = end + 1;
  }
  return records;
}

// The files in which processes of this database keep records aside: "<file>-unsaved-<pid>".
std::vector<std::filesystem::path> AsideFiles(const std::string& databasePath) {
  const std::filesystem::path db = vxplatform::PathOf(databasePath);
  const std::string prefix = vxplatform::TextOf(db.filename()) + "-unsaved-";
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry :
       std::filesystem::directory_iterator(db.has_parent_path() ? db.parent_path() : std::filesystem::path("."), ec))
    if (vxplatform::TextOf(entry.path().filename()).rfind(prefix, 0) == 0) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

std::string ShortNoticeText(const RecordNotice& notice) {
  switch (notice.kind) {
    case NoticeKind::ServerUnreachable:
      return "Database server unreachable: records held locally";
    case NoticeKind::ServerReachable:
      return "Database server reachable again";
    case NoticeKind::NoServerClient:
      return "No PostgreSQL client (libpq.dll): records held locally";
    case NoticeKind::ResultCommandFailed:
      return vx::Format("Port %d: result command failed", notice.port);
    case NoticeKind::FoundInterrupted:
      return "Jobs of an earlier run recorded as interrupted";
    case NoticeKind::RecordLost:
      return vx::Format("Port %d: record NOT stored", notice.port);
    case NoticeKind::KeptInJournal:
      return "No SQLite: records kept in the journal";
    case NoticeKind::JournalImported:
      return "Journal imported into the record database";
    case NoticeKind::KeptAsideUnstored:
    case NoticeKind::StoreRetrying:
      break;
  }
  return NoticeLine(notice.text);
}

std::string NoticeLine(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') {
      out += text[i];
      continue;
    }
    while (i + 1 < text.size() && (text[i + 1] == '\n' || text[i + 1] == '\r' || text[i + 1] == ' ')) ++i;
    if (i + 1 < text.size()) out += "; ";
  }
  return out;
}

std::string StationRecordFolder() {
  const char* named = std::getenv(kStationRecordsVariable);
  const std::string folder = named ? named : vxplatform::StationDataFolder();
  std::error_code ec;
  return !folder.empty() && std::filesystem::is_directory(vxplatform::PathOf(folder), ec) ? folder : std::string();
}

std::string DefaultDatabasePath() {
  // Every operator of a station records into the station's folder where one was made: the
  // boards belong to the station, not to whoever was logged on.
  const std::string station = StationRecordFolder();
  if (!station.empty()) return vxplatform::TextOf(vxplatform::PathOf(station) / "production.sqlite");
  return SqliteStore::DefaultPath();
}

Recorder::Recorder() = default;

Recorder::~Recorder() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // The hooks first: a hook's result is one more record for the writer.
  if (hooker_.joinable()) hooker_.join();
  {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  }
  if (writer_.joinable()) writer_.join();
  if (forwarder_.joinable()) forwarder_.join();
  // Kept only while it holds records for the next start.
  if (aside_ && keptAside_.empty()) aside_->RemoveAndClose(asidePath_);
}

bool Recorder::StoreKeptAside(std::string* error) {
  // Each process keeps its records aside in a file of its own, locked while it runs: a file
  // that no process holds was left by one that ended.
  std::vector<std::filesystem::path> taken;
  std::error_code ec;
  bool unreadableAside = false;
  for (const std::filesystem::path& path : AsideFiles(databasePath_)) {
    std::string openWhy;
    const auto file = vxplatform::LockedFile::Open(vxplatform::TextOf(path), false, openWhy);
    if (!file) {
      // Its records are unknown: the unfinished jobs are not judged this time.
      unreadableAside = true;
      *error = vx::Format("cannot open %s: %s", vxplatform::TextOf(path).c_str(), openWhy.c_str());
      continue;
    }
    if (file->TryLock()) {
      for (const JobRecord& record : AsideRecords(file->ReadText())) {
        std::string why;
        if (store_->Put(record, &why)) continue;
        // Still refused: kept for the writer, and the unfinished jobs are not judged this time.
        lost_[record.recordId] = record;
        keptAside_[record.recordId] = record;
        toWrite_.push_back(record);
        *error = why;
      }
      taken.push_back(path);
    }
  }
  asidePath_ = databasePath_ + "-unsaved-" + std::to_string(vxplatform::CurrentProcessId());
  std::string why;
  aside_ = vxplatform::LockedFile::Open(asidePath_, true, why);
  if (aside_) vxplatform::ShareWithFolderGroup(asidePath_);
  if (!aside_) {
    asideError_ = vx::Format("cannot open %s: %s", asidePath_.c_str(), why.c_str());
  } else {
    aside_->TryLock();
    if (!aside_->Reserve(kAsideBytes, why))
      asideError_ = vx::Format("cannot reserve room in %s: %s", asidePath_.c_str(), why.c_str());
  }
  // What is still refused moves into this process's file; the files read go once nothing
  // of theirs would be lost.
  if (!keptAside_.empty()) KeepAside();
  if (lost_.empty() || asideError_.empty())
    for (const auto& path : taken)
      if (path != vxplatform::PathOf(asidePath_)) std::filesystem::remove(path, ec);
  return lost_.empty() && !unreadableAside;
}

void Recorder::KeepAside() {
  if (!aside_) return;
  std::string text;
  for (const auto& [id, record] : keptAside_) text += RecordLine(record) + "\n";
  text += '\0';
  std::string why;
  if (!aside_->Rewrite(text, why))
    asideError_ = vx::Format("cannot write %s: %s", asidePath_.c_str(), why.c_str());
  else
    asideError_.clear();
}

void Recorder::QueueWrite(const JobRecord& record) {
  toWrite_.push_back(record);
  // While the local file refuses records each change goes aside at once as well: a program
  // killed before the file takes it leaves it for the next start.
  if (failing_) KeepAsideNow(record);
}

void Recorder::KeepAsideNow(const JobRecord& record) {
  JobRecord& kept = keptAside_[record.recordId];
  if (kept.revision > record.revision) return;
  kept = record;
  KeepAside();
}

void Recorder::GiveUpQueued(const std::string& error) {
  // The latest revision of each record, in the order the records were queued.
  std::vector<std::string> order;
  std::map<std::string, JobRecord> latest;
  for (const JobRecord& record : toWrite_) {
    auto [at, added] = latest.try_emplace(record.recordId, record);
    if (added)
      order.push_back(record.recordId);
    else if (at->second.revision < record.revision)
      at->second = record;
  }
  toWrite_.clear();
  for (const auto& [id, record] : latest) {
    lost_[id] = record;
    JobRecord& kept = keptAside_[id];
    if (kept.revision <= record.revision) kept = record;
  }
  KeepAside();
  const std::string kept = asideError_.empty() ? vx::Format("kept in %s for the next start", asidePath_.c_str())
                                               : vx::Format("not kept either (%s)", asideError_.c_str());
  for (const std::string& id : order) {
    const JobRecord& record = latest[id];
    // A job's start alone is not told: its end follows, and is told when it is lost too.
    if (record.state == STATE_STARTED) continue;
    notices_.push_back(
        RecordNotice{NoticeKind::RecordLost, record.port,
                     vx::Format("The record of port %d (cable %s, MAC %s, %s) was not stored: %s; %s (record %s).",
                                record.port, record.cable.empty() ? "-" : record.cable.c_str(),
                                record.mac.empty() ? "unknown" : record.mac.c_str(),
                                record.Result().empty() ? "running" : record.Result().c_str(), error.c_str(),
                                kept.c_str(), record.recordId.c_str())});
  }
}

int Recorder::JobsRecorded() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(recordedJobs_.size());
}

std::vector<JobRecord> Recorder::LostRecords() const {
  std::lock_guard lock(mutex_);
  std::vector<JobRecord> out;
  for (const auto& [id, record] : lost_) out.push_back(record);
  std::sort(out.begin(), out.end(), [](const JobRecord& a, const JobRecord& b) { return a.port < b.port; });
  return out;
}

bool Recorder::Open(const RecorderConfig& config, std::string* error) {
  station_ = config.station.empty() ? HostName() : config.station;
  operator_ = config.operatorName;
  simulated_ = config.simulated;
  hookTimeout_ = config.hookTimeout;
  if (!config.onResult.empty() &&
      (!SplitCommand(config.onResult, &hookArgv_, error) || !FindHookProgram(hookArgv_[0], error)))
    return false;
  if (!ChoosePaths(config, error)) return false;
  std::string noSqlite;
  if (LoadSqlite(&noSqlite) == nullptr) {
    if (!OpenJournal(noSqlite, error)) return false;
  } else {
    writerStore_ = std::make_unique<SqliteStore>();
    if (!writerStore_->Open(localPath_, error)) return false;
    store_ = writerStore_.get();
    ImportJournal();
  }
  std::string asideWhy;
  if (!StoreKeptAside(&asideWhy)) {
    // Records of an earlier run that passed would be taken for interrupted ones.
    Notice(NoticeKind::KeptAsideUnstored, 0,
           lost_.empty()
               ? vx::Format("Records kept aside by an earlier run cannot be read (%s); unfinished jobs are left as "
                            "they are for now.",
                            asideWhy.c_str())
               : vx::Format("%zu record(s) kept aside by an earlier run could not be stored yet (%s); they are "
                            "retried, and unfinished jobs are left as they are for now.",
                            lost_.size(), asideWhy.c_str()));
  } else {
    interruptedAtOpen_ =
        journal_ ? journal_->MarkInterrupted(station_, error) : writerStore_->MarkInterrupted(station_, error);
    if (interruptedAtOpen_ < 0) return false;
    const std::string skipped = journal_ ? journal_->TakeSkipped() : std::string();
    if (!skipped.empty()) Notice(NoticeKind::KeptInJournal, 0, skipped + ".");
  }
  if (interruptedAtOpen_ > 0)
    Notice(NoticeKind::FoundInterrupted, 0,
           vx::Format("%d job(s) of an earlier run on this station did not end (the program was stopped); "
                      "they are recorded as interrupted.",
                      interruptedAtOpen_));
  if (HasServer()) {
    forwardStore_ = std::make_unique<SqliteStore>();
    if (!forwardStore_->Open(localPath_, error)) return false;
    server_ = std::make_unique<PgStore>(serverUri_);
    forwarder_ = std::thread([this] { ForwardLoop(); });
  }
  writer_ = std::thread([this] { WriterLoop(); });
  hooker_ = std::thread([this] { HookLoop(); });
  return true;
}

bool Recorder::OpenJournal(const std::string& why, std::string* error) {
  if (HasServer()) {
    *error = vx::Format(
        "SQLite is not available (%s), and a line's server needs this station's SQLite file to hold its records "
        "until they are forwarded",
        why.c_str());
    return false;
  }
  localPath_ = JournalStore::PathBeside(databasePath_);
  journal_ = std::make_unique<JournalStore>(localPath_);
  if (!journal_->Open(error)) return false;
  store_ = journal_.get();
  Notice(NoticeKind::KeptInJournal, 0,
         vx::Format("SQLite not available (%s): records kept in the journal %s", why.c_str(), localPath_.c_str()));
  return true;
}

void Recorder::ImportJournal() {
  const std::string path = JournalStore::PathBeside(databasePath_);
  int imported = 0;
  std::string skipped;
  std::string error;
  const bool ok = JournalStore::Import(path, writerStore_.get(), &imported, &skipped, &error);
  if (!skipped.empty()) Notice(NoticeKind::JournalImported, 0, skipped + ".");
  if (!ok)
    Notice(NoticeKind::JournalImported, 0,
           vx::Format("%s; the journal is kept and imported again at the next start.", error.c_str()));
  else if (imported > 0)
    Notice(NoticeKind::JournalImported, 0,
           vx::Format("%d record(s) of the journal %s were imported into %s.", imported, path.c_str(),
                      localPath_.c_str()));
}

bool Recorder::ChoosePaths(const RecorderConfig& config, std::string* error) {
  SetPqLocation(config.clientLibrary);
  if (!CheckDatabaseChoice(config.database, error)) {
    *error = "record database " + *error;
    return false;
  }
  if (PgStore::IsServerUri(config.database)) {
    serverUri_ = config.database;
    localPath_ = DefaultDatabasePath();
  } else {
    localPath_ = config.database.empty() ? DefaultDatabasePath() : config.database;
  }
  if (localPath_.empty()) {
    *error =
        "no folder for the record database (the environment names no data folder: XDG_DATA_HOME or HOME, "
        "%LOCALAPPDATA% on Windows); name a file with --database";
    return false;
  }
  // A folder would make the journal and the kept-aside files take names outside it.
  std::error_code ec;
  const char last = localPath_.back();
  if (last == '/' || last == '\\' || std::filesystem::is_directory(vxplatform::PathOf(localPath_), ec)) {
    *error = vx::Format("record database %s: is a folder; name a file in it (e.g. %s)", localPath_.c_str(),
                        vxplatform::TextOf(vxplatform::PathOf(localPath_) / "production.sqlite").c_str());
    return false;
  }
  databasePath_ = localPath_;
  return true;
}

bool Recorder::OpenForReading(const RecorderConfig& config, std::string* error) {
  station_ = config.station.empty() ? HostName() : config.station;
  readOnly_ = true;
  if (!ChoosePaths(config, error)) return false;
  if (HasServer()) return true;  // the server answers the queries; the file only when it is away
  std::string noSqlite;
  if (LoadSqlite(&noSqlite) == nullptr) {
    journalOnly_ = true;
    localPath_ = JournalStore::PathBeside(databasePath_);
    return true;
  }
  // A file that is not there yet holds no records (its journal may, until it is imported).
  std::error_code ec;
  if (!std::filesystem::exists(vxplatform::PathOf(localPath_), ec)) return true;
  SqliteStore probe;
  return probe.OpenReadOnly(localPath_, error);
}

std::string Recorder::ServerName() const { return HasServer() ? PgStore::Redact(serverUri_) : std::string(); }

int Recorder::HeldLocally() const {
  std::lock_guard lock(mutex_);
  return heldLocally_;
}

void Recorder::Notice(NoticeKind kind, int port, std::string text) {
  std::lock_guard lock(mutex_);
  notices_.push_back(RecordNotice{kind, port, std::move(text)});
}

std::vector<RecordNotice> Recorder::TakeRecordNotices() {
  std::lock_guard lock(mutex_);
  std::vector<RecordNotice> out;
  out.swap(notices_);
  return out;
}

std::vector<std::string> Recorder::TakeNotices() {
  std::vector<std::string> texts;
  for (RecordNotice& notice : TakeRecordNotices()) texts.push_back(std::move(notice.text));
  return texts;
}

void Recorder::Begin(JobRecord* record) {
  if (record->recordId.empty()) record->recordId = NewRecordId();
  if (record->station.empty()) record->station = station_;
  if (record->operatorName.empty()) record->operatorName = operator_;
  if (record->startedAt.empty()) record->startedAt = UtcNow();
  record->pid = vxplatform::CurrentProcessId();
  record->simulated = simulated_;

  record->state = STATE_STARTED;
  record->revision = 1;
  {
    std::lock_guard lock(mutex_);
    QueueWrite(*record);
  }
  changed_.notify_all();
}

void Recorder::Progress(JobRecord* record) {
  record->state = STATE_STARTED;
  record->revision = std::max(record->revision, 1) + 1;
  {
    std::lock_guard lock(mutex_);
    QueueWrite(*record);
  }
  changed_.notify_all();
}

void Recorder::End(JobRecord record) {
  if (record.endedAt.empty()) record.endedAt = UtcNow();
  record.state = STATE_COMPLETED;
  record.hasResult = true;
  record.revision = std::max(record.revision, 1) + 1;
  {
    std::lock_guard lock(mutex_);
    QueueWrite(record);
    if (ended_.insert_or_assign(record.recordId, record).second) {
      endedOrder_.push_back(record.recordId);
      if (endedOrder_.size() > kEndedKept) {
        ended_.erase(endedOrder_.front());
        endedOrder_.pop_front();
      }
    }
    // A label or an upload is per programmed board, not per service job.
    if (!hookArgv_.empty() && record.operation == OPERATION_PROGRAM) toHook_.push_back(std::move(record));
  }
  changed_.notify_all();
}

bool Recorder::AddResultNote(const std::string& recordId, const std::string& note) {
  {
    std::lock_guard lock(mutex_);
    const auto latest = ended_.find(recordId);
    if (latest == ended_.end()) return false;
    const std::string text = " (" + note + ")";
    JobRecord& record = latest->second;
    if (record.resultText.find(text) != std::string::npos) return true;
    record.resultText += text;
    ++record.revision;
    QueueWrite(record);
    // A result command not run yet tells the note too.
    for (JobRecord& waiting : toHook_)
      if (waiting.recordId == recordId && waiting.resultText.find(text) == std::string::npos)
        waiting.resultText += text;
  }
  changed_.notify_all();
  return true;
}

void Recorder::WriterLoop() {
  std::unique_lock lock(mutex_);
  while (true) {
    // At the end, once the hooks have run (their results are records too).
    changed_.wait(lock, [&] { return !toWrite_.empty() || (stopping_ && !hooking_ && toHook_.empty()); });
    if (toWrite_.empty()) break;
    const JobRecord record = toWrite_.front();
    writing_ = true;
    const auto tryStart = std::chrono::steady_clock::now();
    // A healthy file takes a record at once; a refusing one gets what is left of the one
    // deadline (a little at least, so that a record made after it still has a try).
    auto wait = kStoreFirstWait;
    if (failing_)
      wait = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(failingSince_ + kStoreGiveUp - tryStart),
                      std::chrono::milliseconds(50));
    lock.unlock();
    store_->LimitWait(wait);
    std::string error;
    const bool ok = store_->Put(record, &error);
    lock.lock();
    writing_ = false;
    if (ok) {
      toWrite_.pop_front();
      ++stored_;
      if (record.state == STATE_COMPLETED) recordedJobs_.insert(record.recordId);
      bool rewrite = false;
      if (auto at = keptAside_.find(record.recordId);
          at != keptAside_.end() && at->second.revision <= record.revision) {
        keptAside_.erase(at);
        rewrite = true;
      }
      if (auto at = lost_.find(record.recordId); at != lost_.end() && at->second.revision <= record.revision)
        lost_.erase(at);
      if (rewrite) KeepAside();
      failing_ = false;
      changed_.notify_all();
      continue;
    }
    // Kept at the head and tried again: a full disk or a locked file may pass. Meanwhile
    // every queued record is kept aside (and each one queued later, as it comes), so that
    // a program killed while it waits loses no finished board.
    if (!failing_) {
      failing_ = true;
      failingSince_ = tryStart;
      for (const JobRecord& queued : toWrite_) {
        JobRecord& kept = keptAside_[queued.recordId];
        if (kept.revision <= queued.revision) kept = queued;
      }
      KeepAside();
      notices_.push_back(RecordNotice{
          NoticeKind::StoreRetrying, 0,
          vx::Format("%zu production record(s) could not be stored (%s); retrying for %.0f s, %s.", toWrite_.size(),
                     error.c_str(), std::chrono::duration<double>(kStoreGiveUp).count(),
                     asideError_.empty() ? vx::Format("kept meanwhile in %s", asidePath_.c_str()).c_str()
                                         : vx::Format("not kept aside (%s)", asideError_.c_str()).c_str())});
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - failingSince_ >= kStoreGiveUp) {
      GiveUpQueued(error);
      changed_.notify_all();
      continue;
    }
    changed_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(250),
                                                                          failingSince_ + kStoreGiveUp - now));
  }
}

void Recorder::HookLoop() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return !toHook_.empty() || stopping_; });
    if (toHook_.empty()) break;
    JobRecord record = toHook_.front();
    toHook_.pop_front();
    hooking_ = true;
    lock.unlock();
    const std::string result = RunHook(hookArgv_, ToJson(record) + "\n", hookTimeout_);
    record.hookResult = result;
    ++record.revision;
    lock.lock();
    hooking_ = false;
    // A note added while the command ran is kept, and this revision follows the note's.
    if (auto latest = ended_.find(record.recordId); latest != ended_.end()) {
      record.resultText = latest->second.resultText;
      record.revision = std::max(record.revision, latest->second.revision + 1);
      latest->second = record;
    }
    if (result != "ok")
      notices_.push_back(RecordNotice{NoticeKind::ResultCommandFailed, record.port,
                                      vx::Format("Port %d: the result command %s", record.port, result.c_str())});
    QueueWrite(record);
    changed_.notify_all();
  }
}

void Recorder::ForwardLoop() {
  auto nextTry = std::chrono::steady_clock::now();
  auto localDone = [&] { return stopping_ && toWrite_.empty() && !writing_ && !hooking_ && toHook_.empty(); };
  std::unique_lock lock(mutex_);
  while (true) {
    const unsigned long long seen = stored_;
    const bool stop = localDone();
    lock.unlock();
    std::string error;
    bool sentAll = false;
    bool connectionLost = false;
    bool noClient = false;
    // The last pass tries the server once more whenever it was last tried.
    if (!server_->Connected() && (stop || std::chrono::steady_clock::now() >= nextTry)) {
      bool newer = false;
      if (!server_->Connect(&error, &newer)) {
        nextTry = std::chrono::steady_clock::now() + (newer ? kRetryInterval * 30 : kRetryInterval);
        connectionLost = true;
        std::string ignored;
        noClient = !PgStore::ClientAvailable(&ignored);
      }
    }
    int unsent = -1;
    // A write that fails because the connection broke is tried once more on a new one: a
    // server restarted since the connection was made answers a new one. (A write the
    // server refused, a lock that timed out, is not repeated now.)
    for (int attempt = 0; attempt < 2 && server_->Connected(); ++attempt) {
      std::vector<JobRecord> batch;
      if (!forwardStore_->Unsent(kForwardBatch, &batch, &error)) break;
      bool failed = false;
      bool broken = false;
      for (const JobRecord& r : batch) {
        if (!server_->Put(r, &error)) {
          failed = true;
          broken = !server_->Connected();
          server_->Disconnect();
          break;
        }
        std::string ignored;
        forwardStore_->MarkSent(r.recordId, r.revision, &ignored);
      }
      if (!failed) {
        if (static_cast<int>(batch.size()) < kForwardBatch) sentAll = true;
        break;
      }
      std::string again;
      if (attempt == 0 && broken && server_->Connect(&again)) continue;
      connectionLost = true;
      nextTry = std::chrono::steady_clock::now() + kRetryInterval;
    }
    if (!sentAll) unsent = forwardStore_->UnsentCount();
    lock.lock();
    heldLocally_ = sentAll ? 0 : unsent;
    if (connectionLost) {
      if (!outageTold_)
        notices_.push_back(RecordNotice{
            noClient ? NoticeKind::NoServerClient : NoticeKind::ServerUnreachable, 0,
            noClient ? vx::Format("The database server %s cannot be used from this station: %s. Records are held "
                                  "locally in %s and forwarded once it can. Programming goes on.",
                                  ServerName().c_str(), error.c_str(), localPath_.c_str())
                     : vx::Format("The database server %s is unreachable (%s); records are held locally in "
                                  "%s and forwarded when it returns. Programming goes on.",
                                  ServerName().c_str(), error.c_str(), localPath_.c_str())});
      outageTold_ = true;
      serverUp_ = false;
    } else if (server_->Connected()) {
      if (outageTold_)
        notices_.push_back(
            RecordNotice{NoticeKind::ServerReachable, 0,
                         vx::Format("The database server %s is reachable again; the records held locally are "
                                    "forwarded.",
                                    ServerName().c_str())});
      outageTold_ = false;
      serverUp_ = true;
    }
    forwardSeen_ = seen;
    forwardPassed_ = true;
    forwardIdle_ = sentAll || !server_->Connected();
    changed_.notify_all();
    if (stop) break;
    if (sentAll || !server_->Connected())
      changed_.wait_for(lock, kRetryInterval, [&] { return stored_ != seen || localDone(); });
  }
}

bool Recorder::Flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    const bool local = toWrite_.empty() && !writing_ && toHook_.empty() && !hooking_;
    if (!local) return false;
    if (!HasServer()) return true;
    // The forwarder has looked at everything stored so far, and sent it or found the server away.
    return forwardPassed_ && forwardSeen_ == stored_ && (forwardIdle_ || !serverUp_);
  });
}

bool Recorder::Stored(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return toWrite_.empty() && !writing_; });
}

void Recorder::DropPendingHooks() {
  std::lock_guard lock(mutex_);
  toHook_.clear();
  changed_.notify_all();
}

bool Recorder::Query(const HistoryFilter& filter, std::vector<JobRecord>* out, std::string* note, std::string* error) {
  if (readOnly_) return QueryAsItIs(filter, out, note, error);
  if (HasServer()) {
    PgStore server(serverUri_);
    std::string why;
    if (server.Connect(&why) && server.Query(filter, out, &why)) return true;
    out->clear();
    std::string ignored;
    *note = PgStore::ClientAvailable(&ignored)
                ? vx::Format("The database server is unreachable (%s); showing the records of this station's file %s.",
                             why.c_str(), localPath_.c_str())
                : vx::Format(
                      "The database server cannot be used from this station: %s. Showing the records of this "
                      "station's file %s.",
                      why.c_str(), localPath_.c_str());
  }
  if (InJournal()) {
    JournalStore journal(localPath_);
    if (!journal.Query(filter, out, error)) return false;
    const std::string skipped = journal.TakeSkipped();
    if (!skipped.empty() && !journal_) *note = skipped + ".";  // an open journal told it at the start
    return true;
  }
  SqliteStore local;
  if (!local.Open(localPath_, error)) return false;
  return local.Query(filter, out, error);
}

bool Recorder::QueryOwn(HistoryFilter filter, std::vector<JobRecord>* out, std::string* error) {
  filter.station = station_;
  // What is still on its way to the file is taken first: a record stored meanwhile is then
  // read from the file, and none falls between the two.
  std::vector<JobRecord> pending;
  {
    std::lock_guard lock(mutex_);
    pending.assign(toWrite_.begin(), toWrite_.end());
    for (const auto& [id, record] : keptAside_) pending.push_back(record);
    for (const auto& [id, record] : lost_) pending.push_back(record);
  }
  std::vector<JobRecord> records;
  std::error_code ec;
  if (InJournal()) {
    JournalStore journal(localPath_);
    if (!journal.Query(filter, &records, error)) return false;
  } else if (std::filesystem::exists(vxplatform::PathOf(localPath_), ec)) {
    SqliteStore local;
    if (!local.OpenReadOnly(localPath_, error) || !local.Query(filter, &records, error)) return false;
  }
  std::map<std::string, size_t> at;
  for (size_t i = 0; i < records.size(); ++i) at[records[i].recordId] = i;
  for (JobRecord& record : pending) {
    if (!MatchesFilter(filter, record)) continue;
    const auto found = at.find(record.recordId);
    if (found == at.end()) {
      at[record.recordId] = records.size();
      records.push_back(std::move(record));
    } else if (records[found->second].revision < record.revision) {
      records[found->second] = std::move(record);
    }
  }
  SortAsHistory(&records);
  KeepLatest(filter, &records);
  out->insert(out->end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
  return true;
}

bool Recorder::QueryAsItIs(const HistoryFilter& filter, std::vector<JobRecord>* out, std::string* note,
                           std::string* error) {
  std::vector<std::string> notes;
  // A started job may read as interrupted below: the result is filtered at the end.
  HistoryFilter wide = filter;
  wide.result.clear();
  std::vector<JobRecord> records;
  bool fromServer = false;
  if (HasServer()) {
    PgStore server(serverUri_);
    std::string why;
    fromServer = server.Connect(&why) && server.Query(wide, &records, &why);
    if (!fromServer) {
      records.clear();
      notes.push_back(
          vx::Format("The database server is unreachable (%s); showing the records of this station's file %s.",
                     why.c_str(), localPath_.c_str()));
    }
  }
  // Later revisions than the record's own, each with what to add to its result text: the
  // records not forwarded yet, a journal not imported yet, records kept aside.
  std::vector<std::pair<JobRecord, std::string>> later;
  std::unique_ptr<SqliteStore> local;
  std::error_code ec;
  if (journalOnly_) {
    std::string skipped;
    if (!JournalStore::Read(localPath_, &records, &skipped, error)) return false;
    if (!skipped.empty()) notes.push_back(skipped + ".");  // every record: filtered at the end
  } else {
    std::string noSqlite;
    if (LoadSqlite(&noSqlite) != nullptr && std::filesystem::exists(vxplatform::PathOf(localPath_), ec)) {
      local = std::make_unique<SqliteStore>();
      if (!local->OpenReadOnly(localPath_, error)) return false;
      if (!fromServer && !local->Query(wide, &records, error)) return false;
      std::vector<JobRecord> unsent;
      if (fromServer && !local->Unsent(1 << 30, &unsent, error)) return false;
      for (JobRecord& r : unsent) later.emplace_back(std::move(r), std::string());
    }
    const std::string journalPath = JournalStore::PathBeside(databasePath_);
    std::vector<JobRecord> journaled;
    std::string skipped;
    if (!JournalStore::Read(journalPath, &journaled, &skipped, error)) return false;
    if (!skipped.empty()) notes.push_back(skipped + ".");
    if (!journaled.empty())
      notes.push_back(vx::Format("%zu record(s) are read from the journal %s (the next run imports them into %s).",
                                 journaled.size(), journalPath.c_str(), localPath_.c_str()));
    for (JobRecord& r : journaled) later.emplace_back(std::move(r), std::string());
  }
  // Records that a run could not store (a full disk, a file another process held): what
  // they say counts, and the next run stores them.
  int asideCount = 0;
  std::set<int> unreadable;  // processes whose kept-aside file cannot be read
  for (const std::filesystem::path& path : AsideFiles(databasePath_)) {
    std::string text;
    vx::InputFileProblem problem = vx::InputFileProblem::None;
    std::string why;
    if (!vx::ReadInputFile(vxplatform::TextOf(path), 64u << 20, &text, &problem, &why)) {
      // What its process could not store is unknown: its jobs are shown as they are.
      const std::string name = vxplatform::TextOf(path.filename());
      const int pid = std::atoi(name.substr(name.rfind('-') + 1).c_str());
      unreadable.insert(pid);
      notes.push_back(vx::Format("%s: %s; the unfinished jobs of process %d are shown as they are.",
                                 vxplatform::TextOf(path).c_str(), why.c_str(), pid));
      continue;
    }
    text.resize(std::min(text.size(), text.find('\0')));
    for (JobRecord& r : AsideRecords(text))
      later.emplace_back(std::move(r), vx::Format("its record could not be stored at the time; kept in %s",
                                                  vxplatform::TextOf(path).c_str()));
  }
  std::map<std::string, size_t> at;
  if (!later.empty())
    for (size_t i = 0; i < records.size(); ++i) at[records[i].recordId] = i;
  for (auto& [record, why] : later) {
    const auto found = at.find(record.recordId);
    if (found != at.end() && records[found->second].revision >= record.revision) continue;
    if (found == at.end() && local && !fromServer) {
      int stored = 0;
      if (local->RevisionOf(record.recordId, &stored) && stored >= record.revision) continue;  // the file has it
    }
    if (!why.empty()) {
      record.resultText += (record.resultText.empty() ? "" : " ") + ("(" + why + ")");
      ++asideCount;
    }
    if (found != at.end()) {
      records[found->second] = std::move(record);
    } else {
      at[record.recordId] = records.size();
      records.push_back(std::move(record));
    }
  }
  if (asideCount > 0)
    notes.push_back(
        vx::Format("%d record(s) that a run could not store are read from where they were kept aside (the "
                   "next run stores them).",
                   asideCount));
  // Jobs whose process ended before them read as the next start records them.
  int interrupted = 0;
  for (JobRecord& r : records) {
    if (r.state != STATE_STARTED || r.station != station_ || RecordingProcessRuns(r.pid) || unreadable.count(r.pid))
      continue;
    r.state = STATE_INTERRUPTED;
    r.resultText = "interrupted: the program ended before the job did";
    ++interrupted;
  }
  if (interrupted > 0)
    notes.push_back(
        vx::Format("%d job(s) of an earlier run on this station did not end (the program was stopped); "
                   "shown as interrupted.",
                   interrupted));
  if (!local && !journalOnly_ && !fromServer && records.empty() &&
      !std::filesystem::exists(vxplatform::PathOf(localPath_), ec))
    notes.push_back(vx::Format("no records in %s yet.", localPath_.c_str()));
  records.erase(
      std::remove_if(records.begin(), records.end(), [&](const JobRecord& r) { return !MatchesFilter(filter, r); }),
      records.end());
  if (out->empty())
    out->swap(records);
  else
    out->insert(out->end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
  SortAsHistory(out);
  KeepLatest(filter, out);
  for (const std::string& text : notes) *note += (note->empty() ? "" : "\n") + text;
  return true;
}

}  // namespace vxrecords
