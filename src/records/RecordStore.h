#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "records/JobRecord.h"

namespace vxrecords {

// Which records a history query returns; empty fields do not filter.
struct HistoryFilter {
  std::string mac;     // normalised: "00:11:22:33:44:55:66:77"
  std::string since;   // ISO 8601 UTC, compared with the start time (inclusive)
  std::string until;   // ISO 8601 UTC, compared with the start time (inclusive)
  std::string result;  // "ok" or "failed" (failed includes interrupted)
  std::string station;
  std::vector<int> ports;           // 1, 2, ... as the record numbers them; empty: every port
  std::vector<std::string> cables;  // the cables' names as recorded; empty: every cable
  // An image by its file name ("app-2.4.1.bin") or by its whole path as recorded.
  std::string image;
  bool simulated = false;  // true: the records of training runs on simulated boards too
  // Above 0: only the latest this many matching records (by start time), still returned
  // oldest first; a view of recent work reads a record of any size in bounded time.
  int latest = 0;
};

// One backend of the production record. Every write is one short transaction that inserts
// the record or updates it to a later revision; an earlier or equal revision changes
// nothing, so writing a record twice (a forward repeated after a lost answer) is harmless.
class RecordStore {
 public:
  virtual ~RecordStore() = default;
  virtual bool Put(const JobRecord& record, std::string* error) = 0;
  // The matching records, oldest first.
  virtual bool Query(const HistoryFilter& filter, std::vector<JobRecord>* out, std::string* error) = 0;
  // Where the records are, for messages (never with a password).
  virtual std::string Describe() const = 0;
  // How long the next writes may wait for a lock that another process holds (a store
  // without such locks ignores it).
  virtual void LimitWait(std::chrono::milliseconds) {}
};

// Whether a record passes the filter, as the SQL backends' query decides it.
bool MatchesFilter(const HistoryFilter& filter, const JobRecord& record);
// Orders records as a history query does: by start time, then port, then record id.
void SortAsHistory(std::vector<JobRecord>* records);
// Keeps the filter's latest records of records sorted as a history (all when it asks for no limit).
void KeepLatest(const HistoryFilter& filter, std::vector<JobRecord>* records);

// Whether the recording process with this id still runs on this machine (a job it started
// is then not interrupted).
bool RecordingProcessRuns(int pid);

// What the two SQL backends share: one table and one migration path, written in the SQL
// both understand.
namespace sql {

// The schema version this program writes; a database of a later version is refused.
constexpr int SCHEMA_VERSION = 5;
// The statements that bring a database of version v - 1 to version v (index v - 1).
const std::vector<std::vector<std::string>>& Migrations();

// The record's columns in the order of Params and RecordOfRow.
const char* Columns();
int ColumnCount();
using Row = std::vector<std::optional<std::string>>;
Row Params(const JobRecord& record);
JobRecord RecordOfRow(Row row);

// "INSERT ... ON CONFLICT (record_id) DO UPDATE ... WHERE the new revision is later",
// with placeholders made by placeholder(1), placeholder(2), ...
std::string UpsertStatement(std::string (*placeholder)(int));
// "SELECT columns FROM jobs WHERE ... ORDER BY started_at, port" and its parameters.
std::string QueryStatement(const HistoryFilter& filter, std::string (*placeholder)(int),
                           std::vector<std::string>* params);

}  // namespace sql

}  // namespace vxrecords
