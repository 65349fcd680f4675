// The line report's time on a large record (run by hand, prints its figures).
//
//   report_bench [RECORDS] [--keep FILE]
//     Makes an SQLite record of RECORDS (default 100 000) finished programming jobs of a
//     line of two stations with eight ports each, over three days, with a few failures and
//     one port going bad, then times the line report as `vxprog history --format html`
//     makes it: reading every record through the recorder, the numbers, the page. Target:
//     100 000 records in under 2 s. --keep FILE writes the record to FILE and leaves it
//     there (a sample for the report's picture: vxprog history --database FILE --format html).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "records/LineReport.h"
#include "records/LineReportHtml.h"
#include "records/Recorder.h"
#include "records/SqliteStore.h"
#include "util/Format.h"

#include <sqlite3.h>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string Iso(long long ms) {
  const auto t = std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(ms));
  const auto day = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{t - day};
  return vx::Format("%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                    static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                    static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                    static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
}

// A line's jobs: two stations of eight ports, a board per port about every 40 s, three
// images, about 1.5 % failures of a few causes, and port 5 of the second station (its pogo
// pins worn) failing and retrying more than the others.
std::vector<vxrecords::JobRecord> LineJobs(int count) {
  std::mt19937 random(7395);
  std::uniform_int_distribution<int> percent(0, 999);
  const char* const images[] = {"/srv/firmware/sensor-2.4.0.bin", "/srv/firmware/sensor-2.4.1.bin",
                                "/srv/firmware/gateway-1.9.3.bin"};
  const long long start = 1772438400000LL;  // 2026-03-02T08:00:00Z
  std::vector<vxrecords::JobRecord> jobs;
  jobs.reserve(static_cast<size_t>(count));
  for (int n = 0; n < count; ++n) {
    vxrecords::JobRecord r;
    r.recordId = vxrecords::NewRecordId();
    r.revision = 2;
    r.state = vxrecords::STATE_COMPLETED;
    const int slot = n % 16;
    r.station = slot < 8 ? "line1-st1" : "line1-st2";
    r.operatorName = "Ana Li";
    r.pid = 4242;
    r.port = slot % 8 + 1;
    r.cable = vx::Format("FT%c%05d", slot < 8 ? 'A' : 'B', 4100 + slot % 8);
    r.family = "vx7395";
    r.chip = "VX7395";
    r.mac = vx::Format("02:00:00:00:%02X:%02X:%02X:%02X", (n >> 24) & 255, (n >> 16) & 255, (n >> 8) & 255, n & 255);
    const int image = n < count / 3 ? 0 : n < count * 5 / 6 ? 1 : 2;
    r.imageName = images[image];
    r.imageSize = 131072;
    r.imageSha256 = std::string(64, static_cast<char>('a' + image));
    r.optVerify = true;
    r.hasResult = true;
    const bool badPort = slot == 12;
    const int failPer1000 = badPort ? 80 : 12;
    const int roll = percent(random);
    // A clean line repeats a request now and then; worn pins on most boards.
    const int noise = percent(random);
    r.retries = badPort ? (noise < 600 ? 1 + noise % 4 : 0) : (noise < 15 ? 1 : 0);
    if (roll < failPer1000) {
      const int cause = badPort ? (roll % 3 == 2 ? 1 : 0) : roll % 4;
      r.resultCode = cause == 3 ? 12 : cause == 2 ? 7 : cause == 1 ? 1 : 9;
      const unsigned address = 0x1000u * static_cast<unsigned>(percent(random) % 120);
      r.resultText =
          cause == 0 ? vx::Format("Error with flashing: Communication failure writing flash at address 0x%08X", address)
          : cause == 1
              ? "Error reading module information - check cabling and power: no valid reply to the first ISP unlock "
                "request (Communication failure): is the board in program mode?"
          : cause == 2
              ? vx::Format("Error in verification: the flash differs from the image at address 0x%08X", address)
              : "Stopped by the operator: stopped between two frames of the program step";
    } else {
      r.resultCode = 0;
      r.resultText = "VX7395 MAC : " + r.mac + " Flash Program OK!";
      r.verified = true;
    }
    r.startedAt = Iso(start + (n / 16) * 40000LL + slot * 150LL);
    r.endedAt = Iso(start + (n / 16) * 40000LL + slot * 150LL + 36000);
    r.phases = {{"identify", 0.05}, {"erase", 0.2}, {"program", 18.1}, {"verify", 17.2}, {"reset", 0.001}};
    jobs.push_back(std::move(r));
  }
  return jobs;
}

// Writes the jobs in one transaction (the recorder writes each in its own; a benchmark of
// the report needs the file, not the recording's cost).
bool WriteRecord(const std::string& path, const std::vector<vxrecords::JobRecord>& jobs) {
  std::string error;
  {
    vxrecords::SqliteStore store;  // the schema, as a station makes it
    if (!store.Open(path, &error)) {
      std::fprintf(stderr, "report_bench: %s\n", error.c_str());
      return false;
    }
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  const std::string statement = vxrecords::sql::UpsertStatement([](int) { return std::string("?"); });
  sqlite3_prepare_v2(db, statement.c_str(), -1, &insert, nullptr);
  bool ok = insert != nullptr;
  for (size_t i = 0; ok && i < jobs.size(); ++i) {
    const vxrecords::sql::Row row = vxrecords::sql::Params(jobs[i]);
    for (size_t c = 0; c < row.size(); ++c) {
      if (row[c])
        sqlite3_bind_text(insert, static_cast<int>(c + 1), row[c]->c_str(), -1, SQLITE_TRANSIENT);
      else
        sqlite3_bind_null(insert, static_cast<int>(c + 1));
    }
    ok = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!ok) std::fprintf(stderr, "report_bench: cannot write %s: %s\n", path.c_str(), sqlite3_errmsg(db));
  sqlite3_close(db);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 100000;
  std::string keep;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--keep" && i + 1 < argc) {
      keep = argv[++i];
    } else if (!a.empty() && a[0] != '-') {
      count = std::atoi(a.c_str());
    } else {
      std::fprintf(stderr, "usage: report_bench [RECORDS] [--keep FILE]\n");
      return 2;
    }
  }
  if (count <= 0) {
    std::fprintf(stderr, "report_bench: RECORDS must be a positive number\n");
    return 2;
  }
  const fs::path dir = fs::temp_directory_path() / ("report-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string path = keep.empty() ? (dir / "production.sqlite").string() : keep;
  if (!keep.empty()) fs::remove(keep);

  const Clock::time_point made = Clock::now();
  if (!WriteRecord(path, LineJobs(count))) return 1;
  std::printf("record of %d boards written in %.2f s (%.1f MiB)\n", count, Seconds(Clock::now() - made),
              static_cast<double>(fs::file_size(path)) / (1 << 20));

  // As `vxprog history --format html` does it, best of three.
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    const Clock::time_point t0 = Clock::now();
    vxrecords::RecorderConfig config;
    config.database = path;
    config.station = "line1-st1";
    vxrecords::Recorder reader;
    std::string error;
    if (!reader.OpenForReading(config, &error)) {
      std::fprintf(stderr, "report_bench: %s\n", error.c_str());
      return 1;
    }
    std::vector<vxrecords::JobRecord> records;
    std::string note;
    if (!reader.Query({}, &records, &note, &error)) {
      std::fprintf(stderr, "report_bench: %s\n", error.c_str());
      return 1;
    }
    const Clock::time_point t1 = Clock::now();
    const vxrecords::LineReport report = vxrecords::MakeLineReport(records);
    const Clock::time_point t2 = Clock::now();
    vxrecords::LineReportPage page;
    page.scope = vxrecords::DescribeFilter({});
    page.source = path;
    page.generated = vxrecords::UtcNow();
    const std::string html = vxrecords::LineReportHtml(report, page);
    const Clock::time_point t3 = Clock::now();
    const double total = Seconds(t3 - t0);
    best = std::min(best, total);
    std::printf("report of %zu records: %.3f s (reading %.3f s, numbers %.3f s, page %.3f s; %zu KiB page)\n",
                records.size(), total, Seconds(t1 - t0), Seconds(t2 - t1), Seconds(t3 - t2), html.size() / 1024);
  }
  std::printf("best: %.3f s for %d records (target: under 2 s for 100 000)\n", best, count);
  if (keep.empty()) fs::remove_all(dir);
  return 0;
}
