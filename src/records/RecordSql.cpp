#include <algorithm>
#include <cstdlib>
#include <tuple>

#include "records/RecordStore.h"
#include "util/Format.h"

namespace vxrecords::sql {

namespace {

constexpr const char* kColumns[] = {
    "record_id",  "revision",     "state",      "result",           "station",     "operator",    "program_version",
    "pid",        "port",         "cable",      "family",           "chip",        "mac",         "image_name",
    "image_size", "image_sha256", "opt_verify", "opt_erase_eeprom", "result_code", "result_text", "verified",
    "started_at", "ended_at",     "phases",     "hook_result",      "operation",   "phases_ms",   "simulated",
    "retries"};
constexpr int kCount = static_cast<int>(sizeof kColumns / sizeof kColumns[0]);

std::optional<std::string> TextOrNull(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}
std::string Int(long long v) { return vx::Format("%lld", v); }

}  // namespace

const std::vector<std::vector<std::string>>& Migrations() {
  static const std::vector<std::vector<std::string>> steps = {
      // 1: the first layout.
      {"CREATE TABLE jobs (record_id TEXT PRIMARY KEY NOT NULL, revision INTEGER NOT NULL, state TEXT NOT NULL, "
       "result TEXT, station TEXT NOT NULL, operator TEXT NOT NULL, program_version TEXT NOT NULL, pid INTEGER, "
       "port INTEGER NOT NULL, cable TEXT, family TEXT, chip TEXT, mac TEXT, image_name TEXT, image_size BIGINT, "
       "image_sha256 TEXT, opt_verify INTEGER NOT NULL, opt_erase_eeprom INTEGER NOT NULL, result_code INTEGER, "
       "result_text TEXT, verified INTEGER NOT NULL, started_at TEXT NOT NULL, ended_at TEXT, "
       "sent_revision INTEGER NOT NULL DEFAULT 0)",
       "CREATE INDEX jobs_mac ON jobs (mac)", "CREATE INDEX jobs_started ON jobs (started_at)"},
      // 2: each step's time, the result hook's outcome, and an index of the records still to
      // forward to a line's server (sent_revision is used in the local file only).
      {"ALTER TABLE jobs ADD COLUMN phases TEXT", "ALTER TABLE jobs ADD COLUMN hook_result TEXT",
       "CREATE INDEX jobs_unsent ON jobs (record_id) WHERE sent_revision < revision"},
      // 3: what the job did (service jobs are recorded too); the earlier records all programmed.
      {"ALTER TABLE jobs ADD COLUMN operation TEXT NOT NULL DEFAULT 'program'"},
      // 4: the phases in whole milliseconds (a text no locale can change; "phases" stays
      // for the programs that read only it), and training runs on simulated boards.
      {"ALTER TABLE jobs ADD COLUMN phases_ms TEXT",
       "ALTER TABLE jobs ADD COLUMN simulated INTEGER NOT NULL DEFAULT 0"},
      // 5: how many requests each job sent again after a bad reply (none before).
      {"ALTER TABLE jobs ADD COLUMN retries INTEGER NOT NULL DEFAULT 0"},
  };
  return steps;
}

const char* Columns() {
  static const std::string list = [] {
    std::string s;
    for (int i = 0; i < kCount; ++i) s += std::string(i ? ", " : "") + kColumns[i];
    return s;
  }();
  return list.c_str();
}

int ColumnCount() { return kCount; }

Row Params(const JobRecord& r) {
  return {r.recordId,
          Int(r.revision),
          r.state,
          TextOrNull(r.Result()),
          r.station,
          r.operatorName,
          r.programVersion,
          Int(r.pid),
          Int(r.port),
          r.cable,
          r.family,
          TextOrNull(r.chip),
          TextOrNull(r.mac),
          r.imageName,
          r.imageSize >= 0 ? std::optional<std::string>(Int(r.imageSize)) : std::nullopt,
          TextOrNull(r.imageSha256),
          Int(r.optVerify ? 1 : 0),
          Int(r.optEraseEeprom ? 1 : 0),
          r.hasResult ? std::optional<std::string>(Int(r.resultCode)) : std::nullopt,
          r.resultText,
          Int(r.verified ? 1 : 0),
          r.startedAt,
          TextOrNull(r.endedAt),
          PhasesJson(r.phases),
          TextOrNull(r.hookResult),
          r.operation,
          PhasesMsJson(r.phases),
          Int(r.simulated ? 1 : 0),
          Int(r.retries)};
}

JobRecord RecordOfRow(Row row) {
  // Each text is taken from the row once (a history of many records reads fast). A row of
  // an older layout (a journal line written before the last columns) lacks them.
  auto s = [&](int i) {
    if (static_cast<size_t>(i) >= row.size()) return std::string();
    std::optional<std::string>& value = row[static_cast<size_t>(i)];
    return value ? std::move(*value) : std::string();
  };
  auto n = [&](int i) {
    if (static_cast<size_t>(i) >= row.size()) return 0LL;
    const std::optional<std::string>& value = row[static_cast<size_t>(i)];
    return value ? std::atoll(value->c_str()) : 0LL;
  };
  JobRecord r;
  r.recordId = s(0);
  r.revision = static_cast<int>(n(1));
  r.state = s(2);
  r.station = s(4);
  r.operatorName = s(5);
  r.programVersion = s(6);
  r.pid = static_cast<int>(n(7));
  r.port = static_cast<int>(n(8));
  r.cable = s(9);
  r.family = s(10);
  r.chip = s(11);
  r.mac = s(12);
  r.imageName = s(13);
  r.imageSize = row.at(14) ? n(14) : -1;
  r.imageSha256 = s(15);
  r.optVerify = n(16) != 0;
  r.optEraseEeprom = n(17) != 0;
  r.hasResult = row.at(18).has_value();
  r.resultCode = static_cast<int>(n(18));
  r.resultText = s(19);
  r.verified = n(20) != 0;
  r.startedAt = s(21);
  r.endedAt = s(22);
  // Rows of older programs have only the seconds, perhaps written with a decimal comma.
  r.phases = row.at(26) ? ParsePhasesMsJson(s(26)) : ParsePhasesJson(s(23));
  r.hookResult = s(24);
  r.operation = row.at(25) ? s(25) : OPERATION_PROGRAM;
  r.simulated = n(27) != 0;
  r.retries = static_cast<int>(n(28));
  return r;
}

std::string UpsertStatement(std::string (*placeholder)(int)) {
  std::string values;
  std::string updates;
  for (int i = 0; i < kCount; ++i) {
    values += std::string(i ? ", " : "") + placeholder(i + 1);
    if (i > 0) updates += std::string(i > 1 ? ", " : "") + kColumns[i] + " = excluded." + kColumns[i];
  }
  return std::string("INSERT INTO jobs (") + Columns() + ") VALUES (" + values +
         ") ON CONFLICT (record_id) DO UPDATE SET " + updates + " WHERE jobs.revision < excluded.revision";
}

std::string QueryStatement(const HistoryFilter& f, std::string (*placeholder)(int), std::vector<std::string>* params) {
  std::string where;
  auto add = [&](const char* condition, const std::string& value) {
    params->push_back(value);
    std::string c = condition;
    c.replace(c.find('?'), 1, placeholder(static_cast<int>(params->size())));
    where += (where.empty() ? " WHERE " : " AND ") + c;
  };
  if (!f.mac.empty()) add("mac = ?", f.mac);
  if (!f.since.empty()) add("started_at >= ?", f.since);
  if (!f.until.empty()) add("started_at <= ?", f.until);
  if (!f.station.empty()) add("station = ?", f.station);
  if (!f.ports.empty()) {
    std::string in;
    for (int port : f.ports) in += (in.empty() ? "" : ", ") + std::to_string(port);
    where += (where.empty() ? " WHERE " : " AND ") + ("port IN (" + in + ")");
  }
  if (!f.cables.empty()) {
    std::string in;
    for (const std::string& cable : f.cables) {
      params->push_back(cable);
      in += (in.empty() ? "" : ", ") + placeholder(static_cast<int>(params->size()));
    }
    where += (where.empty() ? " WHERE " : " AND ") + ("cable IN (" + in + ")");
  }
  // The image by its file name cannot be written in the SQL that both servers read alike
  // (a LIKE differs in case); the stores keep the rows that MatchesFilter accepts.
  if (!f.simulated) where += std::string(where.empty() ? " WHERE " : " AND ") + "simulated = 0";
  if (f.result == "ok") where += std::string(where.empty() ? " WHERE " : " AND ") + "result = 'ok'";
  if (f.result == "failed")
    where += std::string(where.empty() ? " WHERE " : " AND ") + "result IN ('failed', 'interrupted', 'stopped')";
  const std::string select = std::string("SELECT ") + Columns() + " FROM jobs" + where;
  if (f.latest <= 0) return select + " ORDER BY started_at, port, record_id";
  // The latest ones walk the start-time index backwards and stop at the limit.
  return "SELECT * FROM (" + select + " ORDER BY started_at DESC, port DESC, record_id DESC" +
         vx::Format(" LIMIT %d", f.latest) + ") AS latest ORDER BY started_at, port, record_id";
}

}  // namespace vxrecords::sql

namespace vxrecords {

namespace {

// The image a filter names: the whole path as recorded, or the file name after its folder.
bool IsImage(const std::string& wanted, const std::string& imageName) {
  if (wanted == imageName) return true;
  const size_t slash = imageName.find_last_of("/\\");
  return slash != std::string::npos && imageName.compare(slash + 1, std::string::npos, wanted) == 0;
}

}  // namespace

bool MatchesFilter(const HistoryFilter& f, const JobRecord& r) {
  if (!f.mac.empty() && r.mac != f.mac) return false;
  if (!f.since.empty() && r.startedAt < f.since) return false;
  if (!f.until.empty() && r.startedAt > f.until) return false;
  if (!f.station.empty() && r.station != f.station) return false;
  if (!f.ports.empty() && std::find(f.ports.begin(), f.ports.end(), r.port) == f.ports.end()) return false;
  if (!f.cables.empty() && std::find(f.cables.begin(), f.cables.end(), r.cable) == f.cables.end()) return false;
  if (!f.image.empty() && !IsImage(f.image, r.imageName)) return false;
  if (!f.simulated && r.simulated) return false;
  const std::string result = r.Result();
  if (f.result == "ok" && result != "ok") return false;
  if (f.result == "failed" && result != "failed" && result != "interrupted" && result != "stopped") return false;
  return true;
}

void KeepLatest(const HistoryFilter& filter, std::vector<JobRecord>* records) {
  if (filter.latest <= 0 || records->size() <= static_cast<size_t>(filter.latest)) return;
  records->erase(records->begin(), records->end() - filter.latest);
}

void SortAsHistory(std::vector<JobRecord>* records) {
  const auto before = [](const JobRecord& a, const JobRecord& b) {
    return std::tie(a.startedAt, a.port, a.recordId) < std::tie(b.startedAt, b.port, b.recordId);
  };
  // A database's rows come in this order already.
  if (std::is_sorted(records->begin(), records->end(), before)) return;
  std::stable_sort(records->begin(), records->end(), before);
}

}  // namespace vxrecords
