#include "cli/CsvReport.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "platform/ErrorText.h"
#include "platform/File.h"
#include "platform/Paths.h"
#include "platform/SharedAppendFile.h"
#include "platform/TextFiles.h"
#include "platform/Utf8.h"
#include "util/Format.h"

namespace vxcli {

std::string CsvHeader() {
  return "date_time,port,cable,family,chip,mac,image,image_sha256,result_code,result_text,seconds,verified,retries\n";
}

std::string CsvLine(const ReportRow& r) {
  std::string line;
  for (const std::string& field : {r.dateTime, std::to_string(r.port), r.cable, r.family, r.chip, r.mac, r.image,
                                   r.imageSha256, std::to_string(r.resultCode), r.resultText}) {
    line += CsvField(field);
    line += ',';
  }
  line += vx::Format("%.1f", r.seconds);
  line += r.verified ? ",yes," : ",no,";
  line += std::to_string(r.retries) + "\n";
  return line;
}

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The first line of a text without its byte-order mark and line break (at most 4 KiB are
// looked at); empty for an empty text.
std::string FirstLineOf(const char* buf, long long n) {
  if (n <= 0) return {};
  std::string line(buf, static_cast<size_t>(n));
  if (line.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0) line.erase(0, kByteOrderMark.size());
  const size_t nl = line.find('\n');
  if (nl != std::string::npos) line.resize(nl);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The line end a report's rows are written with: the one its header line has, so that a
// report begun on one platform and continued on the other keeps one form; the platform's
// own for a new report.
std::string LineEndOf(const char* buf, long long n) {
  const std::string_view text(buf, n > 0 ? static_cast<size_t>(n) : 0);
  const size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return vxplatform::TextLineEnd();
  return nl > 0 && text[nl - 1] == '\r' ? "\r\n" : "\n";
}

// A line of CsvHeader() or CsvLine() with the given line end.
std::string WithLineEnd(std::string line, const std::string& lineEnd) {
  line.pop_back();
  return line + lineEnd;
}

std::string CurrentHeaderLine() {
  std::string h = CsvHeader();
  h.pop_back();
  return h;
}

// Whether rows may go to the file: it is missing or empty, or starts with the current
// header. Fails for a file that cannot be read or is not a regular file.
enum class HeaderState { Usable, Foreign, Error };

HeaderState HeaderOf(const std::string& path, std::string* error) {
  vxplatform::FileInfo info;
  int e = 0;
  std::FILE* file = vxplatform::OpenForReading(path, &info, &e);
  if (!file && e == ENOENT) return HeaderState::Usable;
  if (!file && e != 0) {
    *error = vx::Format("cannot read the report %s: %s", path.c_str(), vxplatform::ErrnoText(e).c_str());
    return HeaderState::Error;
  }
  if (!file) {
    *error = vx::Format("the report %s is not a regular file", path.c_str());
    return HeaderState::Error;
  }
  HeaderState state = HeaderState::Usable;
  if (info.size > 0) {
    char buf[4096];
    const size_t n = std::fread(buf, 1, sizeof buf, file);
    if (FirstLineOf(buf, static_cast<long long>(n)) != CurrentHeaderLine()) state = HeaderState::Foreign;
  }
  std::fclose(file);
  return state;
}

}  // namespace

bool ChooseReportFile(const std::string& path, std::string* target, std::string* note, std::string* error) {
  note->clear();
  switch (HeaderOf(path, error)) {
    case HeaderState::Usable:
      *target = path;
      return true;
    case HeaderState::Error:
      return false;
    case HeaderState::Foreign:
      break;
  }
  const std::filesystem::path p = vxplatform::PathOf(path);
  const std::string stem = vxplatform::TextOf(p.parent_path() / p.stem());
  const std::string ext = vxplatform::TextOf(p.extension());
  for (int n = 1; n < 100; ++n) {
    // Named after the current layout (3: with the retries column), so that a file that an
    // earlier program put beside the report for its own layout is never taken.
    const std::string candidate = stem + (n == 1 ? std::string(".v3") : vx::Format(".v3-%d", n)) + ext;
    std::string ignored;
    if (HeaderOf(candidate, &ignored) != HeaderState::Usable) continue;
    *target = candidate;
    *note = vx::Format(
        "the report %s has an older header (no retries column); it is left unchanged and this run's rows go to %s",
        path.c_str(), candidate.c_str());
    return true;
  }
  *error = vx::Format("the report %s has an older header and no file beside it can take the rows", path.c_str());
  return false;
}

bool CheckReportWritable(const std::string& path, std::string* error) {
  vxplatform::FileInfo info;
  int e = 0;
  if (vxplatform::StatFile(path, &info, &e)) {
    if (info.type != vxplatform::FileType::Regular) {
      *error = vx::Format("the report %s is not a regular file", path.c_str());
      return false;
    }
    if (!vxplatform::CanWriteFile(path)) {
      *error = vx::Format("cannot write the report %s: %s", path.c_str(), vxplatform::ErrnoText(errno).c_str());
      return false;
    }
    return true;
  }
  std::filesystem::path dir = vxplatform::PathOf(path).parent_path();
  if (dir.empty()) dir = ".";
  if (!vxplatform::CanWriteFolder(vxplatform::TextOf(dir))) {
    *error = vx::Format("cannot create the report %s: %s", path.c_str(), vxplatform::ErrnoText(errno).c_str());
    return false;
  }
  return true;
}

bool AppendReport(const std::string& path, const std::vector<ReportRow>& rows, std::string* error) {
  int e = 0;
  std::unique_ptr<vxplatform::SharedAppendFile> file = vxplatform::SharedAppendFile::Open(path, nullptr, &e);
  if (!file && e != 0) {
    *error = vx::Format("cannot open the report %s: %s", path.c_str(), vxplatform::ErrnoText(e).c_str());
    return false;
  }
  if (!file) {
    *error = vx::Format("the report %s is not a regular file", path.c_str());
    return false;
  }
  // Two programmers appending to one shared report must not interleave their rows.
  file->Lock(&e);
  std::string text;
  uint64_t size = 0;
  if (!file->Size(&size, &e)) {
    *error = vx::Format("cannot read the report %s: %s", path.c_str(), vxplatform::ErrnoText(e).c_str());
    return false;
  }
  std::string lineEnd = vxplatform::TextLineEnd();
  if (size == 0) {
    // A spreadsheet opened by a double-click on Windows reads UTF-8 only after a byte-order
    // mark (names and paths with umlauts).
    if (vxplatform::CsvStartsWithByteOrderMark()) text = kByteOrderMark;
    text += WithLineEnd(CsvHeader(), lineEnd);
  } else {
    char head[4096];
    int ignored = 0;
    const long long n = file->ReadAt(head, sizeof head, 0, &ignored);
    if (FirstLineOf(head, n) != CurrentHeaderLine()) {
      *error = vx::Format("the report %s has another header; the rows were not added to it", path.c_str());
      return false;
    }
    lineEnd = LineEndOf(head, n);
    char last = '\n';
    if (file->ReadAt(&last, 1, size - 1, &e) == 1 && last != '\n') text += lineEnd;
  }
  for (const ReportRow& row : rows) text += WithLineEnd(CsvLine(row), lineEnd);
  // One write of the whole text: a row is in the file whole or not at all. A short write
  // (a full disk, a file size limit) is cut back, so that no torn row is left behind.
  const long long n = file->Append(text.data(), text.size(), &e);
  bool ok = n == static_cast<long long>(text.size());
  if (!ok) {
    const std::string why = n < 0 ? vxplatform::ErrnoText(e) : "only a part was written (disk full?)";
    if (n > 0 && !file->Truncate(size, &e)) {
      *error = vx::Format("cannot write the report %s (%s), and a part of a row is left in it: %s", path.c_str(),
                          why.c_str(), vxplatform::ErrnoText(e).c_str());
    } else {
      *error = vx::Format("cannot write the report %s: %s; the rows were not added", path.c_str(), why.c_str());
    }
  } else if (!file->Sync(&e)) {
    *error = vx::Format("cannot write the report %s: %s", path.c_str(), vxplatform::ErrnoText(e).c_str());
    ok = false;
  }
  return ok;
}

}  // namespace vxcli
