/*
 * Condenses job records into the tables of a line report: yield by hour, port, cable, station and
 * image, retries by port, and failures grouped by cause. MakeLineReport goes through the records
 * twice, first to learn which image each path stood for and then to count, and afterwards turns
 * its maps into labelled rows. FailureCause supplies the key that brings failures together when
 * their texts differ only in numbers. DescribeFilter puts the filter behind a selection of records
 * into words, with Minutes shortening its times.
 */
#include "records/LineReport.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <tuple>
#include <utility>

namespace vxrecords {

namespace {

// Keeps jobs equal to passed plus failed in the rows it counts.
void Count(YieldRow* row, bool passed) {
  ++row->jobs;
  if (passed)
    ++row->passed;
  else
    ++row->failed;
}

std::string FileName(const std::string& path) {
  // Both separators count on any platform, since records may name paths of another system. A path
  // that ends in a separator gives an empty name.
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "2026-03-02T08:15:00.123Z" -> "2026-03-02 08:00"
std::string HourOf(const std::string& startedAt) {
  // The hour ends at the thirteenth character; a shorter text cannot be cut and becomes its own
  // group.
  if (startedAt.size() < 13) return startedAt.empty() ? "(no start time)" : startedAt;
  return startedAt.substr(0, 10) + " " + startedAt.substr(11, 2) + ":00";
}

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

}  // namespace

std::string Minutes(const std::string& iso) {
  // Text that is not a full date and time, such as a bare date, passes through unchanged.
  if (iso.size() < 16 || iso[10] != 'T') return iso;
  return iso.substr(0, 10) + " " + iso.substr(11, 5);
}

// Replaces free-standing numbers with "#" and trims the ends: "verify failed at 0x1A40: 3 of 512
// bytes" becomes "verify failed at #: # of # bytes", so the same fault at another address falls
// into the same group. Blank text gives an empty string, which MakeLineReport tests for.
std::string FailureCause(const std::string& resultText) {
  std::string out;
  const size_t n = resultText.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = static_cast<unsigned char>(resultText[i]);
    // A digit right after a letter or another digit belongs to a name or to a number already kept.
    const bool wordBefore = i > 0 && (std::isalnum(static_cast<unsigned char>(resultText[i - 1])) != 0);
    if (std::isdigit(c) && !wordBefore) {
      // A number: decimal, or hexadecimal after 0x; a name that holds digits (VX7395) is kept.
      size_t end = i;
      if (c == '0' && i + 2 < n && (resultText[i + 1] == 'x' || resultText[i + 1] == 'X') &&
          std::isxdigit(static_cast<unsigned char>(resultText[i + 2]))) {
        end = i + 2;
        while (end < n && std::isxdigit(static_cast<unsigned char>(resultText[end]))) ++end;
      } else {
        // A point or colon is taken in only when a digit follows, so "12.5" or "08:15" becomes one
        // "#", while the full stop after a closing number stays.
        while (end < n && (std::isdigit(static_cast<unsigned char>(resultText[end])) ||
                           ((resultText[end] == '.' || resultText[end] == ':') && end + 1 < n &&
                            std::isdigit(static_cast<unsigned char>(resultText[end + 1])))))
          ++end;
      }
      // A number that runs into a letter is kept as written: "3 ms" becomes "# ms", but "3ms"
      // stays. Its later digits are then kept too, because each follows a letter or digit.
      if (end >= n || !std::isalpha(static_cast<unsigned char>(resultText[end]))) {
        out += '#';
        i = end;
        continue;
      }
    }
    out += static_cast<char>(c);
    ++i;
  }
  const size_t begin = out.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  return out.substr(begin, out.find_last_not_of(" \t\r\n") - begin + 1);
}

LineReport MakeLineReport(const std::vector<JobRecord>& records) {
  LineReport report;
  // Ordered maps, so the rows come out sorted without further work: hours in time order, and ports
  // by station and then by number, with port 2 before port 10.
  std::map<std::string, YieldRow> hours;
  std::map<std::pair<std::string, int>, YieldRow> ports;
  std::map<std::pair<std::string, int>, RetryRow> retries;
  std::map<std::string, YieldRow> cables;
  std::map<std::string, YieldRow> stations;
  std::map<std::pair<std::string, std::string>, YieldRow> images;  // (path, SHA-256)
  struct Cause {
    int count = 0;
    std::string example;
    std::string exampleAt;
  };
  std::map<std::string, Cause> causes;
  // A job that failed before it loaded its image has no SHA-256: it counts with the image
  // of its path when only one image of that path was loaded.
  std::map<std::string, std::string> shaOfPath;
  // This needs a pass of its own, because a job without a SHA-256 may come before the one that
  // supplies it. A second, different SHA-256 for a path empties the entry, and it stays empty: a
  // later value differs from the empty text and clears it again.
  for (const JobRecord& r : records) {
    if (r.imageSha256.empty()) continue;
    const auto [at, added] = shaOfPath.emplace(r.imageName, r.imageSha256);
    if (!added && at->second != r.imageSha256) at->second.clear();
  }

  for (const JobRecord& r : records) {
    // Service jobs are counted apart, so that a read or an erase does not change the yield.
    if (r.operation != OPERATION_PROGRAM) {
      ++report.serviceJobs;
      continue;
    }
    const std::string result = r.Result();
    if (result.empty()) {
      ++report.running;
      continue;
    }
    // Stopped and interrupted jobs count as failed here.
    const bool passed = result == "ok";
    Count(&report.total, passed);
    if (report.first.empty() || r.startedAt < report.first) report.first = r.startedAt;
    if (r.startedAt > report.last) report.last = r.startedAt;
    Count(&hours[HourOf(r.startedAt)], passed);
    Count(&ports[{r.station, r.port}], passed);
    RetryRow& retry = retries[{r.station, r.port}];
    ++retry.jobs;
    // A negative count in a record must not lower the port's sum.
    retry.retries += std::max(0, r.retries);
    if (r.retries > 0) ++retry.boardsRetried;
    Count(&cables[r.cable], passed);
    Count(&stations[r.station], passed);
    const auto sha = shaOfPath.find(r.imageName);
    // With two images known for the path, the entry found is empty, and the job is counted under
    // the path without a SHA-256.
    const std::string& imageSha = r.imageSha256.empty() && sha != shaOfPath.end() ? sha->second : r.imageSha256;
    Count(&images[{r.imageName, imageSha}], passed);
    if (!passed) {
      std::string text = r.resultText;
      // A failure without text still needs a key: code 7 gives "failed with code 7", grouped as
      // "failed with code #", while stopped and interrupted jobs use those words.
      if (FailureCause(text).empty())
        text = result == "failed" ? "failed with code " + std::to_string(r.resultCode) : result;
      Cause& cause = causes[FailureCause(text)];
      ++cause.count;
      // The example is the text of the latest failure by start time; of two with equal times, the
      // one later in the list wins.
      if (cause.example.empty() || r.startedAt >= cause.exampleAt) {
        cause.example = text;
        cause.exampleAt = r.startedAt;
      }
    }
  }

  for (auto& [hour, row] : hours) {
    row.label = hour;
    report.byHour.push_back(row);
  }
  const bool severalStations = stations.size() > 1;
  for (auto& [key, row] : ports) {
    // The station is named only when the report covers more than one.
    row.label = (severalStations ? key.first + " " : "") + "port " + std::to_string(key.second);
    report.byPort.push_back(row);
    // The entry exists already, since the counting loop fills both maps under the same key.
    RetryRow retry = retries[key];
    retry.label = row.label;
    report.retriesByPort.push_back(retry);
  }
  for (auto& [cable, row] : cables) {
    row.label = cable.empty() ? "(no cable name)" : cable;
    report.byCable.push_back(row);
  }
  for (auto& [station, row] : stations) {
    row.label = station.empty() ? "(no station name)" : station;
    report.byStation.push_back(row);
  }
  // Counts pairs of path and SHA-256, not jobs, so the same file name in two folders also gets the
  // longer label.
  std::map<std::string, int> sameName;
  for (const auto& [key, row] : images) ++sameName[FileName(key.first)];
  for (auto& [key, row] : images) {
    const std::string name = FileName(key.first);
    row.label = name.empty() ? "(no image)" : name;
    // Two images of one file name (two builds of it) are told apart by their SHA-256.
    if (sameName[name] > 1)
      row.label += " " + (key.second.empty() ? std::string("(not loaded)") : key.second.substr(0, 8));
    row.detail = key.first + (key.second.empty() ? "" : "\nSHA-256 " + key.second);
    report.byImage.push_back(row);
  }
  // The map is ordered by full path, but the label shows the file name. A stable sort leaves equal
  // labels in path order.
  std::stable_sort(report.byImage.begin(), report.byImage.end(),
                   [](const YieldRow& a, const YieldRow& b) { return a.label < b.label; });
  for (auto& [text, cause] : causes) report.causes.push_back({text, cause.example, cause.count});
  // Most frequent first; causes with equal counts keep the map's alphabetical order.
  std::stable_sort(report.causes.begin(), report.causes.end(),
                   [](const CauseRow& a, const CauseRow& b) { return a.count > b.count; });
  return report;
}

std::string DescribeFilter(const HistoryFilter& f) {
  std::vector<std::string> parts;
  if (!f.since.empty()) parts.push_back("since " + Minutes(f.since) + " UTC");
  if (!f.until.empty()) parts.push_back("until " + Minutes(f.until) + " UTC");
  if (!f.station.empty()) parts.push_back("station " + f.station);
  if (!f.ports.empty()) {
    std::vector<std::string> ports;
    for (int port : f.ports) ports.push_back(std::to_string(port));
    parts.push_back((f.ports.size() > 1 ? "ports " : "port ") + Join(ports));
  }
  if (!f.cables.empty()) parts.push_back((f.cables.size() > 1 ? "cables " : "cable ") + Join(f.cables));
  if (!f.image.empty()) parts.push_back("image " + f.image);
  if (!f.mac.empty()) parts.push_back("MAC " + f.mac);
  // Any other result value adds no words.
  if (f.result == "ok") parts.push_back("passed jobs only");
  if (f.result == "failed") parts.push_back("failed jobs only");
  if (f.simulated) parts.push_back("training runs on simulated boards included");
  return parts.empty() ? "all records" : Join(parts);
}

}  // namespace vxrecords
