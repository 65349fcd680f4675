// The programs' help in the platform's own words (folders, devices, the null device), and
// the ways each platform asks for it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/Options.h"
#include "platform/Paths.h"
#include "station/WindowOptions.h"

namespace {

bool OnWindows() { return vxplatform::kPathSeparator == '\\'; }

// The text with every run of spaces and line ends as one space: what it says, however wrapped.
std::string Flat(const std::string& text) {
  std::string flat;
  for (char c : text) {
    if (c == '\n') c = ' ';
    if (c != ' ' || flat.empty() || flat.back() != ' ') flat += c;
  }
  return flat;
}

// The help texts of the programs built for this platform.
std::vector<std::pair<const char*, std::string>> HelpTexts() {
  return {{"vxprog", vxcli::UsageText()},
          {OnWindows() ? "vxprog-win" : "vxprog-gui",
           vxstation::WindowUsage(OnWindows() ? vxstation::WindowKind::Win32 : vxstation::WindowKind::Qt)}};
}

// Each platform's help names its own places and none of the other's.
TEST(HelpTest, NamesThePlatformsOwnFoldersAndDevices) {
  const std::vector<std::string> linuxWords = {"$XDG_", "~/.", "/etc/", "/dev/", "0640", "libftdi1", "chmod"};
  const std::vector<std::string> windowsWords = {"%APPDATA%", "%LOCALAPPDATA%", "%ProgramData%", "COM7", " NUL"};
  const std::vector<std::string>& foreign = OnWindows() ? linuxWords : windowsWords;
  struct Expected {
    const char* program;
    std::string linuxText;
    std::string windowsText;
  };
  const Expected expected[] = {
      {"vxprog", "$XDG_CONFIG_HOME/vxprog/vxprog.ini (~/.config/vxprog/vxprog.ini)", "%APPDATA%\\vxprog\\vxprog.ini"},
      {"vxprog", "the station-wide /etc/vxprog/vxprog.ini", "the station-wide %ProgramData%\\vxprog\\vxprog.ini"},
      {"vxprog", "$XDG_STATE_HOME/vxprog/vxprog.log", "%LOCALAPPDATA%\\vxprog\\vxprog.log"},
      {"vxprog", "appended to, or /dev/null\n", "appended to, or NUL\n"},
      {"vxprog", "(default $XDG_DATA_HOME/vxprog/production.sqlite)",
       "(default %LOCALAPPDATA%\\vxprog\\production.sqlite)"},
      {"vxprog", "e.g. /dev/ttyUSB0 (repeatable)", "e.g. COM7 (repeatable)"},
      {"vxprog", "--driver libftdi1|d2xx the library", "--driver d2xx the library"},
      {"vxprog", "mode 0640", "Everyone, Users"},
      {"window", "$XDG_STATE_HOME/vxprog/vxprog-gui.log", "%LOCALAPPDATA%\\vxprog\\vxprog-win.log"},
      {"window", "e.g. /dev/ttyUSB0 (repeatable)", "e.g. COM7 (repeatable)"},
      {"window", "a regular file or /dev/null", "a regular file or NUL"},
  };
  for (const auto& [program, text] : HelpTexts()) {
    SCOPED_TRACE(program);
    for (const std::string& word : foreign) EXPECT_EQ(text.find(word), std::string::npos) << word << " in\n" << text;
    for (const Expected& e : expected) {
      if ((std::string(e.program) == "vxprog") != (std::string(program) == "vxprog")) continue;
      const std::string& want = OnWindows() ? e.windowsText : e.linuxText;
      EXPECT_NE(Flat(text).find(Flat(want)), std::string::npos) << want << " not in\n" << text;
    }
    // Built from words of different lengths, the text still fits a terminal.
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) EXPECT_LE(line.size(), 92u) << line;
  }
}

// -? and /? ask for the help wherever a command or an option may stand; as an option's
// value they are that value.
TEST(HelpTest, QuestionMarkAsksForHelp) {
  const std::vector<std::vector<std::string>> asks = {
      {"-?"}, {"/?"}, {"-h"}, {"program", "fw.bin", "-?"}, {"history", "/?"}, {"list", "--simulate", "2", "-?"}};
  for (const std::vector<std::string>& args : asks) {
    std::string error;
    const std::optional<vxcli::Options> o = vxcli::ParseOptions(args, &error);
    ASSERT_TRUE(o.has_value()) << args.back() << ": " << error;
    EXPECT_EQ(o->command, vxcli::Command::Help) << args.front();
  }
  std::string error;
  const std::optional<vxcli::Options> o = vxcli::ParseOptions({"program", "fw.bin", "--report", "-?"}, &error);
  ASSERT_TRUE(o.has_value()) << error;
  EXPECT_EQ(o->command, vxcli::Command::Program);
  EXPECT_EQ(o->reportFile, "-?");
  EXPECT_FALSE(vxcli::ParseOptions({"-x"}, &error).has_value());
  EXPECT_EQ(error, "unknown option -x");
  EXPECT_FALSE(vxcli::ParseOptions({"--frob"}, &error).has_value());
  EXPECT_EQ(error, "unknown option --frob");
}

}  // namespace
