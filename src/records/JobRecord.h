#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "util/Version.h"

// The production record of one job: what went onto which board, where, by whom and with
// what result. Built once per job by the front end's station code and handed to the
// record store; the same fields go to every backend and to the result hook.
namespace vxrecords {

// A job's state in the record.
constexpr const char* STATE_STARTED = "started";          // inserted as the job began
constexpr const char* STATE_COMPLETED = "completed";      // the job ended and its result is known
constexpr const char* STATE_INTERRUPTED = "interrupted";  // the program ended before the job did

constexpr const char* OPERATION_PROGRAM = "program";

struct JobRecord {
  std::string recordId;  // a random UUID, unique across stations
  int revision = 0;      // grows with each change of the record (started 1, completed 2, hook 3)
  std::string state;     // STATE_*
  std::string station;
  std::string operatorName;                           // may be empty
  std::string programVersion = vx::ProgramVersion();  // the build's project version
  int pid = 0;   // the recording process, to find its unfinished jobs after a crash
  int port = 0;  // 1, 2, ... as the ports are numbered
  // What the job did to its board: "program", or a service job's "verify", "read",
  // "erase" or "info" (records of older programs are all programming jobs).
  std::string operation = OPERATION_PROGRAM;
  std::string cable;
  std::string family;  // "vx7395" or "older"
  std::string chip;    // empty when the job did not identify the chip
  std::string mac;     // "00:11:...", most significant byte first; empty when not read or blank
  std::string imageName;
  int64_t imageSize = -1;   // bytes the job loaded; -1 when it loaded none
  std::string imageSha256;  // of the bytes the job loaded; empty when it loaded none
  bool optVerify = false;
  bool optEraseEeprom = false;
  bool hasResult = false;  // resultCode and verified are known (completed)
  int resultCode = 0;
  std::string resultText;
  bool verified = false;                               // the flash was read back and matched the image
  std::string startedAt;                               // UTC, ISO 8601 with milliseconds ("2026-01-31T08:15:00.123Z")
  std::string endedAt;                                 // empty until completed
  std::vector<std::pair<std::string, double>> phases;  // step name, seconds
  std::string hookResult;                              // empty: no hook ran (yet); "ok" or "failed: ..."
  bool simulated = false;                              // a training run on simulated boards, not production
  int retries = 0;  // requests the job sent again after a damaged, cut or missing reply

  // "ok", "failed", "stopped" (the operator stopped the job: the board may hold part of its
  // image; a failure in every count) or "interrupted"; empty while the job runs.
  std::string Result() const;
};

// A new random (version 4) UUID in its usual text form.
std::string NewRecordId();

// The current time, UTC, ISO 8601 with milliseconds.
std::string UtcNow();

// Seconds with three decimals and a decimal point whatever the locale ("0.105"): the form
// every text a machine reads carries.
std::string SecondsText(double seconds);

// The phases as a JSON object text ({"identify":0.412,...}) and back. The reading also
// takes the texts that a program writing under a decimal-comma locale left
// ({"identify":0,412,...}).
std::string PhasesJson(const std::vector<std::pair<std::string, double>>& phases);
std::vector<std::pair<std::string, double>> ParsePhasesJson(const std::string& text);

// The phases in whole milliseconds, the database's exact form ({"identify":412,...}), and back.
std::string PhasesMsJson(const std::vector<std::pair<std::string, double>>& phases);
std::vector<std::pair<std::string, double>> ParsePhasesMsJson(const std::string& text);

// The text with each byte that is not part of a well-formed UTF-8 sequence as U+FFFD.
std::string ValidUtf8(const std::string& text);

// A JSON string literal of text (quoted, escaped; bytes that are not UTF-8 become U+FFFD).
std::string JsonString(const std::string& text);

// The record as one JSON object (the result hook's input and history --format json).
std::string ToJson(const JobRecord& record);

// The host's name, the default station name.
std::string HostName();

}  // namespace vxrecords
