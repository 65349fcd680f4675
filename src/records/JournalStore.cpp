#include "records/JournalStore.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>

#include "platform/ErrorText.h"
#include "platform/File.h"
#include "platform/SharedAppendFile.h"
#include "platform/Utf8.h"
#include "records/RecordLine.h"
#include "util/Format.h"
#include "util/InputFile.h"

namespace vxrecords {

namespace {

constexpr const char* kLinePrefix = "J1\t";
// A station's journal holds days of jobs; a file larger than this is not a journal.
constexpr uint64_t kMaxJournalBytes = 1ull << 30;

using vxplatform::PathOf;
using vxplatform::TextOf;

// Each line is one write at the file's end, so that the lines of two processes never
// interleave, and is on the disk before the call returns.
bool AppendLine(vxplatform::SharedAppendFile& file, const std::string& text, std::string* why) {
  int error = 0;
  const long long written = file.Append(text.data(), text.size(), &error);
  if (written >= 0 && static_cast<size_t>(written) != text.size()) error = ENOSPC;
  if (written < 0 || error != 0 || !file.Sync(&error)) {
    *why = vxplatform::ErrnoText(error != 0 ? error : EIO);
    return false;
  }
  return true;
}

}  // namespace

JournalStore::JournalStore(std::string path) : path_(std::move(path)) {}

JournalStore::~JournalStore() = default;

std::string JournalStore::PathBeside(const std::string& databasePath) {
  std::filesystem::path path = PathOf(databasePath);
  // Named after the database, so that two databases of one folder keep two journals.
  std::filesystem::path journal = path;
  journal.replace_extension(".journal");
  if (journal == path) journal += ".journal";  // a database named "x.journal" itself
  // One separator throughout, the platform's, as in the messages that show the path.
  return TextOf(journal.make_preferred());
}

bool JournalStore::Open(std::string* error) {
  std::error_code ec;
  const std::filesystem::path folder = PathOf(path_).parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  if (ec) {
    *error = vx::Format("record journal %s: cannot create its folder: %s", path_.c_str(), ec.message().c_str());
    return false;
  }
  // A line an earlier process left cut short is closed by the next line written.
  std::string text;
  vx::InputFileProblem problem = vx::InputFileProblem::None;
  std::string reason;
  brokenWrite_ =
      vx::ReadInputFile(path_, kMaxJournalBytes, &text, &problem, &reason) && !text.empty() && text.back() != '\n';
  vxplatform::FileInfo info;
  int openError = 0;
  file_ = vxplatform::SharedAppendFile::Open(path_, &info, &openError);
  if (!file_) {
    const std::string why = openError != 0 ? vxplatform::ErrnoText(openError) : vx::NotRegularReason(info.type);
    *error = vx::Format("record journal %s: cannot open: %s", path_.c_str(), why.c_str());
    return false;
  }
  vxplatform::ShareWithFolderGroup(path_);
  return true;
}

bool JournalStore::Put(const JobRecord& record, std::string* error) {
  std::string why;
  if (!file_) {
    *error = vx::Format("record journal %s: not open", path_.c_str());
    return false;
  }
  // A write that failed (a full disk) may have left part of its line: the next line
  // starts on a line of its own, so that the piece does not take the record with it.
  const std::string line = (brokenWrite_ ? "\n" : "") + std::string(kLinePrefix) + RecordLine(record) + "\n";
  if (!AppendLine(*file_, line, &why)) {
    brokenWrite_ = true;
    *error = vx::Format("record journal %s: cannot write a record: %s", path_.c_str(), why.c_str());
    return false;
  }
  brokenWrite_ = false;
  return true;
}

bool JournalStore::Read(const std::string& path, std::vector<JobRecord>* latest, std::string* skipped,
                        std::string* error) {
  latest->clear();
  std::string text;
  vx::InputFileProblem problem = vx::InputFileProblem::None;
  std::string reason;
  if (!vx::ReadInputFile(path, kMaxJournalBytes, &text, &problem, &reason)) {
    if (problem == vx::InputFileProblem::Missing) return true;
    *error = vx::Format("record journal %s: %s", path.c_str(), reason.c_str());
    return false;
  }
  // A journal saved by an editor may start with a UTF-8 byte-order mark and end its lines
  // with CR LF; neither is part of a record (a record's own CR is written as "\r").
  size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  std::map<std::string, size_t> at;  // record id: its place in *latest
  int foreign = 0;
  int pieces = 0;  // parts of lines whose write was cut short, with a whole line after them
  bool torn = false;
  const std::string prefix = kLinePrefix;
  auto parse = [&](const std::string& line, JobRecord* record) {
    return line.compare(0, prefix.size(), prefix) == 0 && RecordOfLine(line.substr(prefix.size()), record) &&
           !record->recordId.empty();
  };
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      torn = true;
      break;
    }
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    JobRecord record;
    if (!parse(line, &record)) {
      // A whole line written after the piece of one that was cut short (by a writer that
      // did not know of the piece) starts at a later "J1<tab>": the first from which the
      // rest reads as a record (a record's own tabs separate its columns, so a piece of
      // one before it leaves too many columns for an earlier start to read).
      size_t inner = line.find(prefix, 1);
      while (inner != std::string::npos && !parse(line.substr(inner), &record)) inner = line.find(prefix, inner + 1);
      const bool startsAsRecord = line.compare(0, prefix.size(), prefix) == 0;
      if (inner != std::string::npos) {
        ++pieces;
      } else if (startsAsRecord && static_cast<int>(std::count(line.begin(), line.end(), '\t')) < sql::ColumnCount()) {
        ++pieces;  // fewer columns than a record: a line whose write was cut short
        continue;
      } else {
        ++foreign;
        continue;
      }
    }
    const auto found = at.find(record.recordId);
    if (found == at.end()) {
      at[record.recordId] = latest->size();
      latest->push_back(std::move(record));
    } else if ((*latest)[found->second].revision < record.revision) {
      (*latest)[found->second] = std::move(record);
    }
  }
  std::string notes;
  if (torn) notes = "its last line was cut short (a write that did not end) and is ignored";
  if (pieces > 0)
    notes +=
        vx::Format("%s%d line(s) cut short (a write that did not end) are ignored", notes.empty() ? "" : "; ", pieces);
  if (foreign > 0)
    notes += vx::Format("%s%d line(s) of another format or damaged are ignored", notes.empty() ? "" : "; ", foreign);
  if (!notes.empty()) *skipped = vx::Format("record journal %s: %s", path.c_str(), notes.c_str());
  return true;
}

bool JournalStore::Query(const HistoryFilter& filter, std::vector<JobRecord>* out, std::string* error) {
  std::vector<JobRecord> all;
  if (!Read(path_, &all, &skipped_, error)) return false;
  for (JobRecord& record : all)
    if (MatchesFilter(filter, record)) out->push_back(std::move(record));
  SortAsHistory(out);
  KeepLatest(filter, out);
  return true;
}

int JournalStore::MarkInterrupted(const std::string& station, std::string* error) {
  std::vector<JobRecord> all;
  if (!Read(path_, &all, &skipped_, error)) return -1;
  int marked = 0;
  for (JobRecord& record : all) {
    if (record.state != STATE_STARTED || record.station != station || RecordingProcessRuns(record.pid)) continue;
    record.state = STATE_INTERRUPTED;
    record.resultText = "interrupted: the program ended before the job did";
    ++record.revision;
    if (!Put(record, error)) return -1;
    ++marked;
  }
  return marked;
}

std::string JournalStore::TakeSkipped() {
  std::string text;
  text.swap(skipped_);
  return text;
}

bool JournalStore::Import(const std::string& path, RecordStore* store, int* imported, std::string* skipped,
                          std::string* error) {
  *imported = 0;
  std::vector<JobRecord> records;
  if (!Read(path, &records, skipped, error)) return false;
  std::error_code ec;
  if (records.empty() && !std::filesystem::exists(PathOf(path), ec)) return true;
  for (const JobRecord& record : records) {
    if (!store->Put(record, error)) return false;
    ++*imported;
  }
  // Renamed only once every record is stored; a start that stops before this imports the
  // same records again, which changes nothing.
  // The time without its colons, which Windows does not allow in a file name.
  std::string renamed = path + ".imported-";
  for (char c : UtcNow()) renamed += c == ':' ? '-' : c;
  std::filesystem::rename(PathOf(path), PathOf(renamed), ec);
  if (ec) {
    *error = vx::Format("record journal %s: imported, but cannot be renamed: %s", path.c_str(), ec.message().c_str());
    return false;
  }
  return true;
}

}  // namespace vxrecords
