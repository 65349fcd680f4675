/*
 * Builds the help text that tells where a program's settings, log, records and unlock key are
 * found. FilesHelp joins the platform's own folder names and rules into one paragraph per entry,
 * and Entry sets each as a label followed by text wrapped into an indented column.
 */
#include "station/FilesHelp.h"

#include "platform/HelpWords.h"
#include "platform/Paths.h"

namespace vxstation {
namespace {

// Labels must stay within 13 characters: the padding is 15 - 2 - length in unsigned arithmetic and
// would wrap to a huge count. For "log" it is 10 spaces.
constexpr size_t kLabelColumn = 15;
constexpr size_t kWidth = 88;

// One entry of the list: its label, then its text wrapped at spaces below the text column.
std::string Entry(const std::string& label, const std::string& text) {
  std::string out = "  " + label + std::string(kLabelColumn - 2 - label.size(), ' ');
  size_t column = kLabelColumn;
  size_t start = 0;
  bool first = true;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    // The 1 is the space before the word. At column 80 a word of 7 characters still fits (88), one
    // of 8 starts a new line. A word longer than the column is not cut and runs past the edge.
    if (!first && column + 1 + word.size() > kWidth) {
      out += "\n" + std::string(kLabelColumn, ' ');
      column = kLabelColumn;
    } else if (!first) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    first = false;
    // After the last word this is one past the end of the text, which ends the loop.
    start = end + 1;
  }
  return out + "\n";
}

// A user's file by the folder's variables, and by the fallback folder where the platform has one.
std::string UserFile(const char* folder, const char* fallback, const std::string& name) {
  std::string text = HelpPath(folder, name);
  if (fallback) text += " (" + HelpPath(fallback, name) + ")";
  return text;
}

}  // namespace

std::string HelpPath(const char* folder, const std::string& name) { return vxplatform::JoinPath(folder, name); }

// The size and number of kept logs are written out as text here and must be changed together with
// DiagLog's DEFAULT_MAX_BYTES and DEFAULT_KEPT_FILES. The program name only shapes the log's file
// name.
std::string FilesHelp(const std::string& program) {
  const vxplatform::HelpWords& w = vxplatform::PlatformHelpWords();
  return "\nFiles:\n" +
         Entry("settings",
               "--settings FILE; else VX734xProgramer.ini beside the program when it exists and can "
               "be written; else " +
                   UserFile(w.settingsFolder, w.settingsFolderElse, "vxprog.ini") +
                   ". The programs share it. Keys it lacks come from the station-wide " + w.stationSettingsFile +
                   " (another with " + w.stationSettingsVariable + "), which they never write") +
         Entry("log", "--log FILE (" + std::string(w.nullDevice) + ": none); else " +
                          UserFile(w.logFolder, w.logFolderElse, program + ".log") +
                          ", rotated at 5 MiB, three kept; else in the temporary folder") +
         Entry("records", "--database FILE|URI, or [Config] Database; else " +
                              HelpPath(w.stationDataFolder, "production.sqlite") +
                              " when that folder exists (the station's one record for every account); else " +
                              UserFile(w.dataFolder, w.dataFolderElse, "production.sqlite") +
                              "; with a line's server (postgresql://...) that file holds each record until it is "
                              "forwarded") +
         Entry("unlock key",
               "--unlock-key-file FILE, or the settings file holding IspUnlockKey, " + std::string(w.privateFileRule));
}

}  // namespace vxstation
