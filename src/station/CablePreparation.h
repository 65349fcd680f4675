#pragma once
#include <functional>
#include <string>

#include "link/FtDriver.h"

// Preparing a USB cable's EEPROM for the programmer (vxprog setup-cables): an FT232R
// whose CBUS2 and CBUS3 are not yet I/O pins gets exactly those two functions changed,
// in the one EEPROM word that holds them, and its checksum made right; every other word
// stays as it was. The old contents are kept in a file first, the new ones are read back
// and compared, and the cable is restarted where the platform can (else the operator is
// told to re-plug it, since the bridge loads its CBUS functions when it powers up).
namespace vxstation {

struct PreparationChoices {
  bool dryRun = false;  // say what would change, write nothing
  bool yes = false;     // write without asking
  // Asks the operator a yes/no question; null when nobody can be asked (no terminal),
  // and then nothing is written without `yes`.
  std::function<bool(const std::string& question)> ask;
  std::string backupFolder;  // where the old contents are kept
};

enum class PreparationResult {
  AlreadyPrepared,  // left untouched
  Prepared,         // written, read back and found right
  WouldPrepare,     // a dry run: it needs preparing, nothing written
  NotConfirmed,     // it needs preparing; the operator said no, or could not be asked
  Refused,          // not an FT232R, or its EEPROM is blank or fails its checksum: untouched
  Failed,           // it could not be opened, read, kept or written
};

// True for the results that leave a cable ready (or, in a dry run, able to be made so).
constexpr bool PreparationSucceeded(PreparationResult r) {
  return r == PreparationResult::AlreadyPrepared || r == PreparationResult::Prepared ||
         r == PreparationResult::WouldPrepare;
}

// One cable: the driver's device index and the cable's serial number (empty: none).
// say gets each line for the operator as it happens, without its line end.
PreparationResult PrepareCable(FtDriver& driver, int deviceIndex, const std::string& serial,
                               const PreparationChoices& choices, const std::function<void(const std::string&)>& say);

// The folder the old EEPROM contents go to: the log's, else the default log folder, else
// the temporary folder.
std::string EepromBackupFolder(const std::string& logPath);

}  // namespace vxstation
