#pragma once
#include <string>
#include <utility>
#include <vector>

#include "device/DeviceContext.h"
#include "jobs/Families.h"
#include "records/JobRecord.h"

// A port's job as both front ends record it: the same fields from the same port record,
// so that the window and the command line never tell a job's story differently.
namespace vxrecords {

// What an ended job did not do or did not prove and its port's line does not already say:
// a verify or EEPROM erase that the chip did not allow, a flash size that was assumed, and
// for a successful job a flash that was not read back. Empty when there is nothing to add.
std::string ProofNotes(const DeviceContext& ctx, bool ok, const std::string& line);

// A port's result text for the summary and the record: the port's line (its success line,
// or its last failure line), the real cause of a failure when the record has one, and the
// notes of ProofNotes in parentheses.
std::string ResultText(const DeviceContext& ctx, bool ok, const std::string& line);

// How many requests a job sent again after bad replies, as a passed board's line and row
// add it: "1 retry", "3 retries"; empty for none (the plain OK texts stay as they are).
std::string RetriesText(int retries);

// The board's MAC address as the record shows it, most significant byte first
// ("00:11:22:33:44:55:66:77"), in the byte order of the chip's family.
std::string MacText(const DeviceContext& ctx, ChipFamily family);

// What a running job has learned of its board so far (read on the reporting side while the
// job waits for its report): the chip, the MAC (empty while not read, or blank), and the
// steps ended with their seconds followed by the step under way with its seconds so far.
struct BoardSoFar {
  std::string chip;
  std::string mac;
  std::vector<std::pair<std::string, double>> phases;
  std::string step;  // the step under way; empty between steps
  // Whether the record would learn something new: another chip, MAC or step.
  bool NewerThan(const BoardSoFar& other) const { return chip != other.chip || mac != other.mac || step != other.step; }
};
BoardSoFar BoardOfPort(const DeviceContext& ctx, ChipFamily family);

// The fields known when a port's job starts (port 0-based).
JobRecord RecordOfStart(int port, const std::string& cable, ChipFamily family, const std::string& imagePath,
                        bool verify, bool eraseEeprom);

// The result fields, from the port's record once its job has returned. line: the port's
// last line as CompleteFromPort's caller shows it (the success line, or the last failure).
void CompleteFromPort(JobRecord* record, const DeviceContext& ctx, int jobResult, const std::string& line);

// A start that was refused (no cable, a busy port): nothing of the port's record is its.
void CompleteNotStarted(JobRecord* record, int startResult, const std::string& text);

}  // namespace vxrecords
