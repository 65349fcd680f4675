#include "records/Recorder.h"

#include <unistd.h>

#include "records/DatabaseChoice.h"
#include "records/PgStore.h"
#include "records/ResultHook.h"
#include "records/SqliteStore.h"
#include "util/Format.h"

namespace vxrecords {

namespace {
// How long an unreachable server is left alone before the next try.
constexpr std::chrono::milliseconds kRetryInterval{1000};
// Records forwarded per pass before the forwarder looks for new ones again.
constexpr int kForwardBatch = 200;
}  // namespace

std::string DefaultDatabasePath() { return SqliteStore::DefaultPath(); }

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
}

bool Recorder::Open(const RecorderConfig& config, std::string* error) {
  station_ = config.station.empty() ? HostName() : config.station;
  operator_ = config.operatorName;
  hookTimeout_ = config.hookTimeout;
  if (!config.onResult.empty() &&
      (!SplitCommand(config.onResult, &hookArgv_, error) || !FindHookProgram(hookArgv_[0], error)))
    return false;
  if (!ChoosePaths(config, error)) return false;
  writerStore_ = std::make_unique<SqliteStore>();
  if (!writerStore_->Open(localPath_, error)) return false;
  interruptedAtOpen_ = writerStore_->MarkInterrupted(station_, error);
  if (interruptedAtOpen_ < 0) return false;
  if (interruptedAtOpen_ > 0)
    Notice(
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

bool Recorder::ChoosePaths(const RecorderConfig& config, std::string* error) {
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
    *error = "no folder for the record database: neither XDG_DATA_HOME nor HOME is set; name a file with --database";
    return false;
  }
  return true;
}

bool Recorder::OpenForReading(const RecorderConfig& config, std::string* error) {
  station_ = config.station.empty() ? HostName() : config.station;
  readOnly_ = true;
  if (!ChoosePaths(config, error)) return false;
  if (HasServer()) return true;  // the server answers the queries; the file only when it is away
  SqliteStore probe;
  return probe.OpenReadOnly(localPath_, error);
}

std::string Recorder::ServerName() const { return HasServer() ? PgStore::Redact(serverUri_) : std::string(); }

int Recorder::HeldLocally() const {
  std::lock_guard lock(mutex_);
  return heldLocally_;
}

void Recorder::Notice(std::string text) {
  std::lock_guard lock(mutex_);
  notices_.push_back(std::move(text));
}

std::vector<std::string> Recorder::TakeNotices() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.swap(notices_);
  return out;
}

void Recorder::Begin(JobRecord* record) {
  if (record->recordId.empty()) record->recordId = NewRecordId();
  if (record->station.empty()) record->station = station_;
  if (record->operatorName.empty()) record->operatorName = operator_;
  if (record->startedAt.empty()) record->startedAt = UtcNow();
  record->pid = static_cast<int>(::getpid());
  record->state = STATE_STARTED;
  record->revision = 1;
  {
    std::lock_guard lock(mutex_);
    toWrite_.push_back(*record);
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
    toWrite_.push_back(record);
    // A label or an upload is per programmed board, not per service job.
    if (!hookArgv_.empty() && record.operation == OPERATION_PROGRAM) toHook_.push_back(std::move(record));
  }
  changed_.notify_all();
}

void Recorder::WriterLoop() {
  bool failing = false;
  int triesAtStop = 0;
  std::unique_lock lock(mutex_);
  while (true) {
    // At the end, once the hooks have run (their results are records too).
    changed_.wait(lock, [&] { return !toWrite_.empty() || (stopping_ && !hooking_ && toHook_.empty()); });
    if (toWrite_.empty()) break;
    const JobRecord record = toWrite_.front();
    writing_ = true;
    lock.unlock();
    std::string error;
    const bool ok = writerStore_->Put(record, &error);
    lock.lock();
    writing_ = false;
    if (ok) {
      toWrite_.pop_front();
      ++stored_;
      failing = false;
      changed_.notify_all();
      continue;
    }
    // Kept at the head and tried again: a full disk or a locked file may pass.
    if (!failing)
      notices_.push_back(vx::Format("A production record could not be stored (%s); retrying.", error.c_str()));
    failing = true;
    if (stopping_ && ++triesAtStop > 20) {
      // The program ends: the records that cannot be stored are named, never dropped silently.
      for (const JobRecord& lost : toWrite_)
        notices_.push_back(vx::Format("The record %s of port %d was not stored.", lost.recordId.c_str(), lost.port));
      toWrite_.clear();
      changed_.notify_all();
      continue;
    }
    changed_.wait_for(lock, std::chrono::milliseconds(250));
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
    if (result != "ok") notices_.push_back(vx::Format("Port %d: the result command %s", record.port, result.c_str()));
    toWrite_.push_back(std::move(record));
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
    if (!server_->Connected() && std::chrono::steady_clock::now() >= nextTry) {
      bool newer = false;
      if (!server_->Connect(&error, &newer)) {
        nextTry = std::chrono::steady_clock::now() + (newer ? kRetryInterval * 30 : kRetryInterval);
        connectionLost = true;
      }
    }
    int unsent = -1;
    if (server_->Connected()) {
      std::vector<JobRecord> batch;
      if (forwardStore_->Unsent(kForwardBatch, &batch, &error)) {
        for (const JobRecord& r : batch) {
          if (!server_->Put(r, &error)) {
            connectionLost = true;
            server_->Disconnect();
            nextTry = std::chrono::steady_clock::now() + kRetryInterval;
            break;
          }
          std::string ignored;
          forwardStore_->MarkSent(r.recordId, r.revision, &ignored);
        }
        if (!connectionLost && static_cast<int>(batch.size()) < kForwardBatch) sentAll = true;
      }
    }
    if (!sentAll) unsent = forwardStore_->UnsentCount();
    lock.lock();
    heldLocally_ = sentAll ? 0 : unsent;
    if (connectionLost) {
      if (!outageTold_)
        notices_.push_back(
            vx::Format("The database server %s is unreachable (%s); records are held locally in "
                       "%s and forwarded when it returns. Programming goes on.",
                       ServerName().c_str(), error.c_str(), localPath_.c_str()));
      outageTold_ = true;
      serverUp_ = false;
    } else if (server_->Connected()) {
      if (outageTold_)
        notices_.push_back(
            vx::Format("The database server %s is reachable again; the records held locally are "
                       "forwarded.",
                       ServerName().c_str()));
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
  if (HasServer()) {
    PgStore server(serverUri_);
    std::string why;
    if (server.Connect(&why) && server.Query(filter, out, &why)) return true;
    out->clear();
    *note = vx::Format("The database server is unreachable (%s); showing the records of this station's file %s.",
                       why.c_str(), localPath_.c_str());
  }
  SqliteStore local;
  if (!(readOnly_ ? local.OpenReadOnly(localPath_, error) : local.Open(localPath_, error))) return false;
  return local.Query(filter, out, error);
}

}  // namespace vxrecords
