// The windows' one option table: every option a window's --help lists is one its parser
// takes, the platform's record choices are said as they work, and both windows refuse the
// same mistakes with the same words.
#include "station/WindowOptions.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using vxstation::ParseWindowOptions;
using vxstation::WindowKind;
using vxstation::WindowOptions;
using vxstation::WindowUsage;

constexpr WindowKind kKinds[] = {WindowKind::Qt, WindowKind::Win32};

const char* Name(WindowKind kind) { return kind == WindowKind::Qt ? "Qt" : "Win32"; }

// A value an option of the help takes without complaint.
std::string ValueFor(const std::string& option) {
  if (option == "--family") return "vx7395";
  if (option == "--simulate") return "2";
  if (option == "--expect-sha256") return std::string(64, 'a');
  if (option == "--usb-id") return "0403:6001";
  if (option == "--driver") return "libftdi1";
  if (option == "--board") return "vx7395";
  return "x";
}

TEST(WindowOptionsTest, EveryListedOptionIsTakenByItsWindow) {
  for (WindowKind kind : kKinds) {
    SCOPED_TRACE(Name(kind));
    std::istringstream lines(WindowUsage(kind));
    std::string line;
    int listed = 0;
    while (std::getline(lines, line)) {
      if (line.rfind("  --", 0) != 0) continue;
      std::istringstream words(line);
      std::string option, value;
      words >> option >> value;
      // A value's name follows the option after one space; the help after several.
      const bool takesValue = line.compare(2 + option.size(), 2, "  ") != 0 && value.rfind("--", 0) != 0;
      if (option.back() == ',') option.pop_back();  // "--fast, --no-wire-time"
      std::vector<std::string> args = {option};
      if (takesValue) args.push_back(ValueFor(option));
      if (option != "--family" && option != "--simulate") args.insert(args.end(), {"--simulate", "1"});
      if (option == "--family") args.insert(args.end(), {"--simulate", "1"});
      // Options that cannot sit beside simulated boards are taken alone.
      if (option == "--cable" || option == "--tty" || option == "--usb-id" || option == "--driver")
        args.resize(takesValue ? 2 : 1);
      if (option == "--no-reset-lines") args = {"--tty", "x", option};
      WindowOptions o;
      std::string error;
      EXPECT_TRUE(ParseWindowOptions(kind, args, &o, &error)) << line << ": " << error;
      ++listed;
    }
    EXPECT_GT(listed, 20);
  }
}

// The record's choices as each platform has them: a line's server on both (on Windows
// through the client's DLL), a result command on both.
TEST(WindowOptionsTest, UsageSaysWhatThePlatformTakes) {
  const std::string qt = WindowUsage(WindowKind::Qt);
  const std::string win = WindowUsage(WindowKind::Win32);
  EXPECT_EQ(qt.rfind("Usage: vxprog-gui [options]\n", 0), 0u);
  EXPECT_EQ(win.rfind("Usage: vxprog-win [options]\n", 0), 0u);
  EXPECT_NE(qt.find("  --database FILE|URI     the production record"), std::string::npos);
  EXPECT_NE(win.find("  --database FILE|URI     the production record"), std::string::npos);
  EXPECT_NE(win.find("libpq.dll"), std::string::npos);
  EXPECT_EQ(qt.find("libpq.dll"), std::string::npos);
  for (const std::string* text : {&qt, &win})
    EXPECT_NE(text->find("  --on-result CMD         run CMD"), std::string::npos);

  WindowOptions o;
  std::string error;
  ASSERT_TRUE(ParseWindowOptions(WindowKind::Win32, {"--on-result", "notify.cmd", "--database=r.sqlite"}, &o, &error))
      << error;
  EXPECT_EQ(o.record.onResult, "notify.cmd");
  EXPECT_EQ(o.record.database, "r.sqlite");
  EXPECT_FALSE(o.requireVerified.has_value()) << "without --require-verified the settings file decides";
}

TEST(WindowOptionsTest, BothWindowsRefuseTheSameMistakes) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"--frob"}, "unknown option --frob (see --help)"},
      {{"-x"}, "unknown option -x (see --help)"},
      {{"stray"}, "unexpected argument 'stray' (see --help)"},
      {{"--firmware"}, "--firmware needs a value (see --help)"},
      {{"--firmware="}, "--firmware needs a value (see --help)"},
      {{"--fast=1"}, "--fast takes no value (see --help)"},
      {{"--family", "older"}, "--family needs --simulate"},
      {{"--simulate", "1", "--family", "new"}, "--family needs vx7395 or older"},
      {{"--expect-sha256", "12ab"}, "\"12ab\" is not a SHA-256"},
      {{"--database", "sqlite:///x.db"}, "--database sqlite:///x.db: a URI of a kind that is not supported"},
  };
  for (WindowKind kind : kKinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(Name(kind)) + ": " + c.args.front());
      WindowOptions o;
      std::string error;
      EXPECT_FALSE(ParseWindowOptions(kind, c.args, &o, &error));
      EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
  }
  // The pictures each window takes are its own.
  WindowOptions o;
  std::string error;
  EXPECT_FALSE(ParseWindowOptions(WindowKind::Win32, {"--keep-open"}, &o, &error));
  EXPECT_FALSE(ParseWindowOptions(WindowKind::Qt, {"--screenshot-after-run", "a.png"}, &o, &error));
  EXPECT_FALSE(
      ParseWindowOptions(WindowKind::Win32, {"--screenshot", "a.png", "--screenshot-after-run", "b.png"}, &o, &error));
  EXPECT_EQ(error, "--screenshot and --screenshot-after-run exclude each other");
}

// -h, -? and /? show the help, as --help does; after "--" or as an option's value they are
// no request.
TEST(WindowOptionsTest, QuestionMarkAsksForHelp) {
  for (WindowKind kind : kKinds) {
    SCOPED_TRACE(Name(kind));
    for (const char* ask : {"-h", "-?", "/?"}) {
      WindowOptions o;
      std::string error;
      EXPECT_TRUE(ParseWindowOptions(kind, {"--simulate", "1", ask}, &o, &error)) << ask << ": " << error;
      EXPECT_TRUE(o.help) << ask;
    }
    WindowOptions o;
    std::string error;
    ASSERT_TRUE(ParseWindowOptions(kind, {"--firmware", "/?"}, &o, &error)) << error;
    EXPECT_FALSE(o.help);
    EXPECT_EQ(o.firmware, "/?");
    EXPECT_FALSE(ParseWindowOptions(kind, {"--", "-?"}, &o, &error));
    EXPECT_EQ(error, "unexpected argument '-?' (see --help)");
  }
}

}  // namespace
