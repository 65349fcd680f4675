#pragma once
#include <memory>
#include <string>
#include <vector>

#include "records/RecordStore.h"

namespace vxplatform {
class SharedAppendFile;
}

namespace vxrecords {

// The record kept where no SQLite can be loaded: an append-only text file beside where
// the database would be, one line per change (a record's new revision), each line on the
// disk before Put returns. A query replays the file: the latest revision of each record
// wins, as in the database. The next start that has SQLite imports the file and renames it.
//
// The file's lines: "J1", a tab, then the record as RecordLine writes it, then a line feed.
// "J1" is the line format's version; a line of another version, or one without its final
// line feed (a write cut short by a crash or a power cut), is skipped with a notice. A
// leading UTF-8 byte-order mark and CR LF line ends (an editor's) are read as well.
class JournalStore : public RecordStore {
 public:
  explicit JournalStore(std::string path);
  ~JournalStore() override;
  JournalStore(const JournalStore&) = delete;
  JournalStore& operator=(const JournalStore&) = delete;

  // The journal of a database path: the same folder and name, ".journal" for its extension
  // ("lineA.sqlite": "lineA.journal"; the default "production.sqlite": "production.journal").
  static std::string PathBeside(const std::string& databasePath);

  // Opens the file for appending, creating it and its folder.
  bool Open(std::string* error);

  bool Put(const JobRecord& record, std::string* error) override;
  bool Query(const HistoryFilter& filter, std::vector<JobRecord>* out, std::string* error) override;
  std::string Describe() const override { return path_; }

  // Marks the started jobs of this station whose recording process no longer runs as
  // interrupted. Returns how many, or -1 with *error.
  int MarkInterrupted(const std::string& station, std::string* error);

  // What the last read had to skip (a line cut short, a line of a newer format), once;
  // empty when nothing.
  std::string TakeSkipped();

  // The latest revision of each record in the journal at path, in the order they first
  // appear. A missing file is an empty journal. *skipped describes skipped lines.
  static bool Read(const std::string& path, std::vector<JobRecord>* latest, std::string* skipped, std::string* error);

  // Stores every record of the journal at path into store (the revision rule makes a
  // repeated import harmless) and then renames the journal to "<path>.imported-<UTC time>".
  // *imported: how many records; 0 and true when there is no journal.
  static bool Import(const std::string& path, RecordStore* store, int* imported, std::string* skipped,
                     std::string* error);

 private:
  std::string path_;
  std::unique_ptr<vxplatform::SharedAppendFile> file_;
  std::string skipped_;
  bool brokenWrite_ = false;  // the last append failed and may have left part of a line
};

}  // namespace vxrecords
