#pragma once
#include <string>
#include <vector>

#include "records/RecordStore.h"

struct sqlite3;

namespace vxrecords {

struct SqliteApi;

// The embedded record: one SQLite file in WAL mode, each write one short transaction.
// Opening creates the file (and its folder), brings an older schema forward and refuses a
// newer one. The same file is the outbox of a line's server: a record whose revision has
// not been forwarded yet is "unsent".
class SqliteStore : public RecordStore {
 public:
  SqliteStore() = default;
  ~SqliteStore() override;
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  bool Open(const std::string& path, std::string* error);

  // Opens an existing file for reading only (a supervisor reading a station's record that
  // only the station's account may write): nothing is created, migrated or marked. A file
  // of another schema version is refused with a message that says why.
  bool OpenReadOnly(const std::string& path, std::string* error);

  // Marks the started jobs of this station whose recording process no longer runs as
  // interrupted (a program killed mid-run). Returns how many, or -1 with *error.
  int MarkInterrupted(const std::string& station, std::string* error);

  bool Put(const JobRecord& record, std::string* error) override;
  bool Query(const HistoryFilter& filter, std::vector<JobRecord>* out, std::string* error) override;
  std::string Describe() const override { return path_; }
  void LimitWait(std::chrono::milliseconds wait) override;

  // Records whose latest revision has not been forwarded, at most limit of them, with the
  // revision of each; MarkSent notes that a revision has been forwarded. Records of
  // simulated boards are never forwarded.
  bool Unsent(int limit, std::vector<JobRecord>* out, std::string* error);
  bool MarkSent(const std::string& recordId, int revision, std::string* error);
  // The stored revision of a record; false when the file does not hold it.
  bool RevisionOf(const std::string& recordId, int* revision);
  // How many records are unsent; -1 on an error.
  int UnsentCount();

  // The folder of the default file: $XDG_DATA_HOME/vxprog, else ~/.local/share/vxprog.
  static std::string DefaultPath();

 private:
  // Takes the process's SQLite; false with a message when none can be loaded.
  bool Load(std::string* error);
  bool Exec(const std::string& statement, std::string* error);
  std::string Error(const char* what) const;

  const SqliteApi* api_ = nullptr;
  sqlite3* db_ = nullptr;
  std::string path_;
};

}  // namespace vxrecords
