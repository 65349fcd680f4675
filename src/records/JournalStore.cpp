#include "records/JournalStore.h"

#include <cerrno>
#include <filesystem>
#include <map>

#include "platform/ErrorText.h"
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
  return TextOf(PathOf(databasePath).parent_path() / "production.journal");
}

bool JournalStore::Open(std::string* error) {
  std::error_code ec;
  const std::filesystem::path folder = PathOf(path_).parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  if (ec) {
    *error = vx::Format("record journal %s: cannot create its folder: %s", path_.c_str(), ec.message().c_str());
    return false;
  }
  // A line an earlier process left cut short is closed, so that the next line starts clean.
  std::string text;
  vx::InputFileProblem problem = vx::InputFileProblem::None;
  std::string reason;
  const bool ends_open =
      vx::ReadInputFile(path_, kMaxJournalBytes, &text, &problem, &reason) && !text.empty() && text.back() != '\n';
  std::string why;
  vxplatform::FileInfo info;
  int openError = 0;
  file_ = vxplatform::SharedAppendFile::Open(path_, &info, &openError);
  if (!file_) why = openError != 0 ? vxplatform::ErrnoText(openError) : vx::NotRegularReason(info.type);
  if (!file_ || (ends_open && !AppendLine(*file_, "\n", &why))) {
    *error = vx::Format("record journal %s: cannot open: %s", path_.c_str(), why.c_str());
    file_.reset();
    return false;
  }
  return true;
}

bool JournalStore::Put(const JobRecord& record, std::string* error) {
  std::string why;
  if (!file_) {
    *error = vx::Format("record journal %s: not open", path_.c_str());
    return false;
  }
  if (!AppendLine(*file_, kLinePrefix + RecordLine(record) + "\n", &why)) {
    *error = vx::Format("record journal %s: cannot write a record: %s", path_.c_str(), why.c_str());
    return false;
  }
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
  std::map<std::string, size_t> at;  // record id: its place in *latest
  int foreign = 0;
  bool torn = false;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      torn = true;
      break;
    }
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    JobRecord record;
    const std::string prefix = kLinePrefix;
    if (line.compare(0, prefix.size(), prefix) != 0 || !RecordOfLine(line.substr(prefix.size()), &record) ||
        record.recordId.empty()) {
      ++foreign;
      continue;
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
