/*
 * Changes an FT232R's EEPROM so that CBUS2 and CBUS3 act as I/O pins, and chooses the folder for
 * the copy of its old contents. PrepareCable opens the cable, lets Prepare do the work and closes
 * it again. Prepare goes through chip check, full read, content checks, consent, copy on disk,
 * write, read-back and restart in that order, and a return before the write leaves the EEPROM as
 * it was. The operator learns the details through say, while the caller gets only the summarising
 * result.
 */
#include "station/CablePreparation.h"

#include <ctime>
#include <filesystem>
#include <system_error>

#include "link/Ft232rEeprom.h"
#include "platform/ErrorText.h"
#include "platform/File.h"
#include "platform/Time.h"
#include "station/DiagLog.h"
#include "util/Format.h"

namespace vxstation {
namespace {

namespace fs = std::filesystem;
using Say = std::function<void(const std::string&)>;

// The names carry their article because Prepare puts them straight after "the cable is".
const char* ChipName(FtChip chip) {
  switch (chip) {
    case FtChip::Ft232r:
      return "an FT232R";
    case FtChip::FtX:
      return "an FT-X bridge";
    case FtChip::Ft232h:
      return "an FT232H";
    default:
      return "a bridge of another kind";
  }
}

// A serial number as part of a file name: it comes from the cable, so anything but
// letters, digits, '-' and '_' becomes '_'.
std::string FileNamePart(const std::string& text) {
  // Works byte by byte: "A/1 b" becomes "A_1_b", and a UTF-8 letter of two bytes becomes two
  // underscores. Different serials can therefore end up with the same name; the stamp and number
  // added by KeepOldContents keep their files apart.
  std::string safe;
  for (char c : text) {
    const bool plain =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    safe += plain ? c : '_';
  }
  // Bounds the length of the file name; a shorter text is returned whole.
  return safe.substr(0, 32);
}

// Writes the old contents to a new file in folder; its path, or empty with *why.
std::string KeepOldContents(const std::string& folder, const std::string& name, const ft232r::Eeprom& eeprom,
                            std::string* why) {
  const std::tm tm = vxplatform::LocalTime(std::time(nullptr));
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  const std::vector<uint8_t> bytes = ft232r::Bytes(eeprom);
  const fs::path base = fs::path(folder) / ("eeprom-" + name + "-" + stamp);
  // The stamp is only as fine as a second, so copies of the same name within one second need a
  // number: the first has none, the next ones end in "-2" to "-99".
  for (int n = 1; n < 100; ++n) {
    const std::string path = base.string() + (n == 1 ? "" : "-" + std::to_string(n)) + ".bin";
    vxplatform::FileInfo info;
    int error = 0;
    if (vxplatform::StatFile(path, &info, &error)) continue;  // never over an earlier copy
    if (vxplatform::WriteFileSynced(path, bytes.data(), bytes.size(), 0644, 0, &error)) return path;
    *why = path + ": " + vxplatform::ErrnoText(error);
    // A failed write ends the search at once instead of trying the next number, and the caller
    // gets the path and the system's reason.
    return {};
  }
  *why = base.string() + ": too many copies made this second";
  return {};
}

// Stops at the first word that cannot be read, leaving its status in *status and the rest of
// *eeprom unfilled, so the contents count only when this returns true.
bool ReadAll(FtDriver& driver, FtHandle handle, ft232r::Eeprom* eeprom, FtStatus* status) {
  for (unsigned word = 0; word < ft232r::kWords; ++word) {
    *status = driver.ReadEepromWord(handle, word, &(*eeprom)[word]);
    if (*status != FT_OK) return false;
  }
  return true;
}

// Words 10 and 11 come out as "0x0A, 0x0B".
std::string Words(const std::vector<unsigned>& words) {
  std::string text;
  for (unsigned w : words) text += (text.empty() ? "" : ", ") + vx::Format("0x%02X", w);
  return text;
}

PreparationResult Prepare(FtDriver& driver, FtHandle handle, int deviceIndex, const std::string& serial,
                          const PreparationChoices& choices, const Say& say) {
  FtChip chip = FtChip::Unknown;
  if (driver.GetChip(handle, &chip) != FT_OK) {
    say(std::string("  refused: the ") + driver.BackendName() + " cables have no EEPROM that setup-cables can prepare");
    return PreparationResult::Refused;
  }
  // The word numbers and pin functions used below belong to the FT232R's EEPROM layout; in another
  // chip the same words would hold something else.
  if (chip != FtChip::Ft232r) {
    say(std::string("  refused: the cable is ") + ChipName(chip) +
        ", not an FT232R; its EEPROM is left untouched (set its CBUS pins with the cable vendor's tool)");
    return PreparationResult::Refused;
  }
  ft232r::Eeprom before{};
  FtStatus status = FT_OK;
  if (!ReadAll(driver, handle, &before, &status)) {
    say(vx::Format("  failed: cannot read its EEPROM (status %d); nothing written", status));
    return PreparationResult::Failed;
  }
  // Both refusals must come before the new contents are worked out: a fresh checksum over damaged
  // words would make them look valid to the chip.
  switch (ft232r::Examine(before)) {
    case ft232r::State::Blank:
      say("  refused: its EEPROM is blank (the chip runs on its defaults); nothing written");
      return PreparationResult::Refused;
    case ft232r::State::BadChecksum:
      say(vx::Format(
          "  refused: its EEPROM checksum is wrong (0x%04X stored, 0x%04X expected): the contents may be damaged, "
          "so it is left untouched",
          before[ft232r::kChecksumWord], ft232r::Checksum(before)));
      return PreparationResult::Refused;
    default:
      break;
  }
  const uint8_t cbus2 = ft232r::CbusFunctionOf(before, ft232r::kResetPin);
  const uint8_t cbus3 = ft232r::CbusFunctionOf(before, ft232r::kProgramModePin);
  say("  CBUS2 is " + ft232r::CbusFunctionName(cbus2) + ", CBUS3 is " + ft232r::CbusFunctionName(cbus3));
  // Tested after the two functions are reported, so the operator sees the current state even when
  // there is nothing to do.
  if (ft232r::Examine(before) == ft232r::State::Prepared) {
    say("  already prepared: left untouched");
    return PreparationResult::AlreadyPrepared;
  }
  // The change is made in a separate copy, since before is still needed for the messages, the file
  // on disk and the undo of a half-done write.
  const ft232r::Eeprom after = ft232r::Prepared(before);
  say(vx::Format("  needs CBUS2 and CBUS3 as I/O: CBUS word 0x%04X -> 0x%04X, checksum 0x%04X -> 0x%04X",
                 before[ft232r::kCbusWord], after[ft232r::kCbusWord], before[ft232r::kChecksumWord],
                 after[ft232r::kChecksumWord]));
  // Leaves ahead of the question and the backup, so a dry run asks nothing and creates no file.
  if (choices.dryRun) {
    say("  dry run: nothing written");
    return PreparationResult::WouldPrepare;
  }
  if (!choices.yes) {
    // An empty std::function throws when called, so it is tested before the question is put.
    if (!choices.ask) {
      say("  not written: there is no terminal to ask on; run again with --yes to prepare it without a question");
      return PreparationResult::NotConfirmed;
    }
    if (!choices.ask("  Write the two changed words into this cable's EEPROM? [y/N] ")) {
      say("  not written");
      return PreparationResult::NotConfirmed;
    }
  }
  std::string why;
  // A cable without a serial number is named by its place counted from 1, so device index 0 gives
  // "cable1".
  const std::string name = serial.empty() ? "cable" + std::to_string(deviceIndex + 1) : FileNamePart(serial);
  const std::string kept = KeepOldContents(choices.backupFolder, name, before, &why);
  // Without a copy on disk there is no write, as the failure messages further down send the
  // operator to that file.
  if (kept.empty()) {
    say("  failed: cannot keep the old contents (" + why + "); nothing written");
    return PreparationResult::Failed;
  }
  say("  old contents kept in " + kept);
  // The CBUS word first: until the checksum follows, the chip would take the EEPROM as
  // damaged at power-up, so a failed checksum write puts the old word back.
  status = driver.WriteEepromWord(handle, ft232r::kCbusWord, after[ft232r::kCbusWord]);
  if (status == FT_OK) {
    status = driver.WriteEepromWord(handle, ft232r::kChecksumWord, after[ft232r::kChecksumWord]);
    // status keeps the error of the checksum write, so the message below reports the original
    // cause and not the outcome of putting the word back.
    if (status != FT_OK) driver.WriteEepromWord(handle, ft232r::kCbusWord, before[ft232r::kCbusWord]);
  }
  if (status != FT_OK) {
    say(vx::Format("  failed: the EEPROM write was refused (status %d); the old contents are in %s", status,
                   kept.c_str()));
    return PreparationResult::Failed;
  }
  // FT_OK from the writes is not taken as proof. The whole EEPROM is read again and compared with
  // the intended contents, so a change in an untouched word is noticed too.
  ft232r::Eeprom readBack{};
  if (!ReadAll(driver, handle, &readBack, &status)) {
    say(vx::Format("  failed: cannot read the EEPROM back (status %d); the old contents are in %s", status,
                   kept.c_str()));
    return PreparationResult::Failed;
  }
  const std::vector<unsigned> differ = ft232r::ChangedWords(after, readBack);
  if (!differ.empty()) {
    say("  failed: read back, word(s) " + Words(differ) + " differ from what was written; the old contents are in " +
        kept);
    return PreparationResult::Failed;
  }
  say("  written and read back: CBUS2 and CBUS3 are I/O");
  // The contents are already verified here, so a restart that does not work changes only the
  // advice, not the result.
  if (driver.CyclePort(handle) == FT_OK) {
    say("  the cable was restarted and has loaded its new EEPROM");
  } else {
    say("  unplug the cable and plug it in again: it loads the new functions when it powers up");
  }
  return PreparationResult::Prepared;
}

}  // namespace

PreparationResult PrepareCable(FtDriver& driver, int deviceIndex, const std::string& serial,
                               const PreparationChoices& choices, const Say& say) {
  FtHandle handle = nullptr;
  const FtStatus opened = driver.Open(deviceIndex, &handle);
  // Nothing was opened, so this path returns without Close. The driver's own explanation, when it
  // has one, follows the status after a colon.
  if (opened != FT_OK) {
    const std::string problem = driver.CableProblem(deviceIndex);
    say(vx::Format("  failed: cannot open the cable (status %d)%s%s", opened, problem.empty() ? "" : ": ",
                   problem.c_str()));
    return PreparationResult::Failed;
  }
  const PreparationResult result = Prepare(driver, handle, deviceIndex, serial, choices, say);
  // The one place that closes the handle, which lets Prepare return from any step without cleaning
  // up.
  driver.Close(handle);
  return result;
}

std::string EepromBackupFolder(const std::string& logPath) {
  std::error_code ec;
  // Beside a log that is a file (not the null device the diagnostics were sent to).
  vxplatform::FileInfo info;
  int error = 0;
  const bool logIsFile = vxplatform::StatFile(logPath, &info, &error) && info.type == vxplatform::FileType::Regular;
  // A bare file name such as "vx.log" has no parent path, so the folder stays empty and the
  // default log folder is tried next.
  const std::string logFolder = logIsFile ? fs::path(logPath).parent_path().string() : std::string();
  if (!logFolder.empty() && fs::is_directory(logFolder, ec) && vxplatform::CanWriteFolder(logFolder)) return logFolder;
  const std::string defaultFolder = DiagLog::DefaultDirectory();
  if (!defaultFolder.empty() && fs::is_directory(defaultFolder, ec) && vxplatform::CanWriteFolder(defaultFolder))
    return defaultFolder;
  // With ec passed, a failure gives an empty path instead of an exception.
  return fs::temp_directory_path(ec).string();
}

}  // namespace vxstation
