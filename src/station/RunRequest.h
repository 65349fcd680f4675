#pragma once
#include <string>
#include <vector>

#include "jobs/Families.h"
#include "station/FirmwareFile.h"

namespace vxstation {

// What a run does on each port: the jobs' own operations.
using RunOperation = JobOperation;

// The operation's name as the record and the command line give it: "program", "verify", ...
const char* OperationName(RunOperation operation);

// What a front end asks a run to do; checked once (StationRun::Check) before any port is
// touched.
struct RunRequest {
  RunOperation operation = RunOperation::Program;
  ChipFamily family = ChipFamily::Older;
  std::string firmware;          // program, verify: the image file
  std::string expectedSha256;    // the pinned image (64 lowercase hex digits), empty for any
  std::string outputFile;        // read: the file (one port) or the pattern (several ports)
  bool verify = true;            // program: read the flash back
  bool eraseEeprom = false;      // program: erase the EEPROM too
  bool requireVerified = false;  // program with verify: a board that cannot be read back fails
  int attempts = 1;              // sends of one request at most after bad replies (Station::ChooseAttempts)
  std::vector<int> ports;        // 0-based, each a port with a cable

  // Only programming and verifying use an image, and only they prove a flash.
  bool UsesImage() const { return operation == RunOperation::Program || operation == RunOperation::Verify; }
};

// Why a run did not start. No port was touched.
struct RunProblem {
  enum class Kind { Firmware, PathTooLong, Output, Record, NoCable, NoPort };
  Kind kind = Kind::Firmware;
  FirmwareCheck firmware = FirmwareCheck::Ok;  // Kind::Firmware
  std::string detail;                          // the system's reason, the record's error, the ports without a cable
  // One line for the operator.
  std::string Text() const;
};

// The longest path a job takes (image or output file), in bytes; a longer one is refused,
// never cut.
constexpr size_t kMaxJobPath = 255;

// The file a port's flash is read into: OUT itself for one port, else OUT with "-portN"
// before its extension (dump.bin: dump-port1.bin, dump-port2.bin, ...).
std::string OutputFileOf(const std::string& out, int port, size_t ports);

}  // namespace vxstation
