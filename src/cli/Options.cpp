/*
 * Turns the words after the program name into one Options value or one error message, and holds
 * the help texts. ParseOptions joins its own option table with the cable options, lets getopt_long
 * walk the words from left to right, gives plain words to TakeWord and stops at the first error.
 * Rules that tie options to a command are tested after the walk, because options may come before
 * the command word. Requests for help or the version return at once and skip those rules.
 * getopt_long keeps its state in global variables, so two parses must not run at the same time.
 */
#include "cli/Options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <utility>

#include "device/PortReport.h"
#include "platform/HelpWords.h"
#include "records/DatabaseChoice.h"
#include "station/FilesHelp.h"
#include "station/FirmwareFile.h"
#include "station/ProgrammerSettings.h"
#include "util/Format.h"

namespace vxcli {
using vxstation::FilesHelp;
namespace {

// Fills *ports with 0-based indexes in the order typed and drops repeats: "3,1,3" gives {2, 0}.
// For "all" the list stays empty, which stands for all cables found. After a bad item *ports may
// still hold the items before it, so a caller must not use the list when this returns false.
bool ParsePorts(const std::string& text, std::vector<int>* ports, std::string* error) {
  // Cleared first, so a later --ports replaces an earlier one instead of adding to it, and --ports
  // all undoes an earlier list.
  ports->clear();
  if (text == "all") return true;
  size_t start = 0;
  // The test is <= so that a trailing comma still yields a last, empty item: in "1," start becomes
  // 2, the length of the text, and the empty item goes to ParseDecimal instead of being passed
  // over.
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    int port = 0;
    if (!vx::ParseDecimal(item, 1, MAX_STATION_PORTS, &port)) {
      *error = "--ports: \"" + item + "\" is not a port number from 1 to " + std::to_string(MAX_STATION_PORTS) +
               " (example: --ports 1,3,5 or --ports all)";
      return false;
    }
    bool seen = false;
    // The list holds indexes while the typed number counts from 1, hence the minus one. Dropping
    // repeats also limits the list to MAX_STATION_PORTS entries.
    for (int p : *ports) seen = seen || p == port - 1;
    if (!seen) ports->push_back(port - 1);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

// Both ShortUsageText and UsageText begin with these lines, so a change to a command's form is
// made once, here.
const char kUsageLines[] =
    "Usage:\n"
    "  vxprog list [CABLES]\n"
    "  vxprog program FIRMWARE [OPTIONS] [CABLES]\n"
    "  vxprog info [OPTIONS] [CABLES]              chip, flash size and MAC; writes nothing\n"
    "  vxprog verify FIRMWARE [OPTIONS] [CABLES]   read the flash back, compare with FIRMWARE\n"
    "  vxprog read OUT [OPTIONS] [CABLES]          save the flash to OUT (where the chip\n"
    "                                              allows it; OUT-portN for several ports)\n"
    "  vxprog erase [OPTIONS] [CABLES]             erase the flash and check it blank\n"
    "  vxprog setup-cables [--dry-run] [--yes] [CABLES]\n"
    "                                              make CBUS2/CBUS3 of new FT232R cables I/O\n"
    "  vxprog history [--mac MAC] [--since DATE] [--until DATE] [--result ok|failed]\n"
    "                 [--station NAME] [--ports LIST] [--cable NAME] [--image FILE]\n"
    "                 [--format table|csv|json|report|html] [--summary] [--simulated]\n"
    "                 [--database DB]\n"
    "  vxprog --help | --help-boards | --version    (--help also as -h, -? or /?)\n";

}  // namespace

std::string ShortUsageText() {
  return std::string(kUsageLines) + "Try 'vxprog --help' for the commands and options.\n";
}

// The compiler joins neighbouring literals, while each piece known only at run time needs a + on
// both sides; the leading std::string makes these additions string concatenation. Limits and
// defaults in the wording, such as 256 ports or 1-10 attempts, are plain text that does not follow
// the constants the parser checks, so they have to be kept in step by hand.
std::string UsageText() {
  const vxplatform::HelpWords& words = vxplatform::PlatformHelpWords();
  return std::string(kUsageLines) +
         "\n"
         "Programs one firmware image into every chosen board at once, one USB-serial cable each\n"
         "(up to 256 ports; the window shows eight).\n"
         "\n"
         "Options of 'program':\n"
         "  --family vx7395|older    chip generation (default vx7395)\n"
         "  --ports LIST|all         ports to program, numbered from 1 as 'vxprog list' shows them,\n"
         "                           e.g. --ports 1,3,5 (default all); a port without a cable\n"
         "                           stops the run before any board\n"
         "  --verify, --no-verify    read the flash back after programming (default on)\n"
         "  --erase-eeprom, --no-erase-eeprom\n"
         "                           erase the EEPROM after programming (default off)\n"
         "  --exact-sequence         send every chunk of the image, also the chunks of 0xFF bytes\n"
         "                           that the erased flash already holds (the original request\n"
         "                           sequence); --skip-erased leaves them out (default, unless the\n"
         "                           settings file sets ExactSequence=1 in [Config])\n"
         "  --expect-sha256 HEX      program (or verify) only the image of this SHA-256; any other\n"
         "                           file is refused before a board is touched ([Config]\n"
         "                           ExpectSha256)\n"
         "  --require-verified       a board whose flash cannot be read back fails instead of\n"
         "                           passing \"not verified\" ([Config] RequireVerified=1)\n"
         "  --attempts N             send a request up to N times (1-10) when its reply comes\n"
         "                           damaged, cut short or not at all, where sending it again is\n"
         "                           safe (a flash write only after reading the flash back);\n"
         "                           1 fails the board at the first bad reply (default 3, or\n"
         "                           [Config] Attempts)\n"
         "  --report FILE.csv        append one row per started port (created with a header row);\n"
         "                           --report - writes the rows to standard output\n"
         "  --settings FILE          settings file (default: see Files below);\n"
         "                           its key IspUnlockKey in [Config] gives the VX7395 unlock key\n"
         "  --unlock-key-file FILE   read the VX7395 unlock key (32 hex digits) from FILE\n"
         "  --extension CLASS=FILE   a real programmer extension for an older chip class\n"
         "                           (VX734x, VX7345 or VX735x) in place of the built-in one\n"
         "  --log FILE               diagnostics log: a regular file, appended to, or " +
         words.nullDevice +
         "\n"
         "                           (default: see Files below)\n"
         "  --plain                  plain progress lines even on a terminal\n"
         "  --json                   one JSON object per finished port, then a summary object, on\n"
         "                           standard output (the other lines go to standard error);\n"
         "                           with list, one object per cable\n"
         "  --color[=WHEN]           colour the port lines: auto (a terminal, unless NO_COLOR is\n"
         "                           set; the default), always or never\n"
         "  -q, --quiet              only the results: no progress, no notes\n"
         "  -v, --verbose            the diagnostics also on standard error\n"
         "Options may also be given as --option=value, and abbreviated while unambiguous.\n"
         "\n"
         "Production record (every job is recorded, with or without --report):\n"
         "  --database FILE|URI      the record: an SQLite file (default\n"
         "                           " +
         vxstation::HelpPath(words.dataFolder, "production.sqlite") +
         ") or a line's\n"
         "                           server, postgresql://USER@HOST/DB (records are kept in the\n"
         "                           local file too and forwarded; on Windows through the\n"
         "                           PostgreSQL client's libpq.dll, found on the PATH, beside\n"
         "                           the program or at [Config] LibPq); [Config] Database. Other\n"
         "                           URIs (sqlite:///...) are refused: name an SQLite file by its\n"
         "                           path\n"
         "  --station NAME           this station's name (default the host name); [Config] Station\n"
         "                           (with history: only that station's records)\n"
         "  --operator NAME          who programs; [Config] Operator\n"
         "  --on-result CMD          run CMD once per programmed board with its record as one JSON\n"
         "                           object on standard input (no shell, its own process group;\n"
         "                           a missing program stops the run before any board);\n"
         "                           [Config] OnResult\n"
         "\n"
         "setup-cables: reads each FT232R cable's EEPROM and says what CBUS2 and CBUS3 are; a\n"
         "  cable that needs them as I/O pins gets only that EEPROM word and the checksum\n"
         "  rewritten (IDs, strings, serial number and power settings stay), after a question\n"
         "  on a terminal; the old contents are kept beside the log, the new ones read back.\n"
         "  Re-plug each prepared cable. A cable that is no FT232R or whose EEPROM checksum is\n"
         "  wrong is left untouched; so is one already prepared.\n"
         "  --dry-run                say what would change; write nothing\n"
         "  --yes                    write without a question (needed without a terminal)\n"
         "\n"
         "history: --mac 16 hex digits, --since/--until YYYY-MM-DD[THH:MM[:SS]] (UTC, inclusive),\n"
         "  --result ok|failed, --station NAME, --ports LIST (e.g. 1,3,5), --cable NAME (the\n"
         "  cable's name as recorded, repeatable), --image FILE (its file name or recorded path);\n"
         "  --format table|csv|json, report (the rows of a --report file) or html (the line\n"
         "  report: one self-contained page of yield per hour, port, cable, station and image,\n"
         "  failure causes and retries, as charts with their numbers; save it with > FILE.html);\n"
         "  --summary: programming jobs and failures per day, station and port;\n"
         "  --simulated: also the training runs on simulated boards (left out otherwise).\n"
         "  A record this user may not write is read as it is.\n"
         "\n"
         "Cables (default: the FTDI cables attached over USB):\n" +
         vxstation::CableOptionsHelp() +
         "\n"
         "Exit status: 0 every started port succeeded; 1 a port failed or none could start;\n"
         "2 usage error.\n" +
         FilesHelp("vxprog");
}

namespace {

// The command line's own long options; the cable options follow from kCableOption on.
enum OptionCode : int {
  kPositional = 1,  // getopt_long's code for a word that is not an option (in-order mode)
  // The codes start above the range of a char, so none can equal a short option's letter or the
  // ':' and '?' that getopt_long returns for errors. The unknown-option message in ParseOptions
  // also relies on this: it takes a code below 256 for a letter.
  kHelpBoards = 256,
  kVersion,
  kFamily,
  kPorts,
  kVerify,
  kNoVerify,
  kEraseEeprom,
  kNoEraseEeprom,
  kExactSequence,
  kSkipErased,
  kSettings,
  kUnlockKeyFile,
  kExtension,
  kReport,
  kLog,
  kPlain,
  kColor,
  kJson,
  kDatabase,
  kStation,
  kOperator,
  kOnResult,
  kMac,
  kSince,
  kUntil,
  kResult,
  kFormat,
  kSummary,
  kExpectSha256,
  kRequireVerified,
  kAttempts,
  kSimulated,
  kDryRun,
  kYes,
  kImage,
  // The cable option at index k gets the code kCableOption + k, so the third one is 514. The
  // program's own codes end at kImage, 290; they must stay below 512, or an own option and a cable
  // option would share a code.
  kCableOption = 512,
};

// The null third field makes getopt_long return the code in the fourth. help, quiet and verbose
// carry their short letters there, so one case in ParseOptions serves both spellings.
const option kOwnOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"help-boards", no_argument, nullptr, kHelpBoards},
    {"version", no_argument, nullptr, kVersion},
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"family", required_argument, nullptr, kFamily},
    {"ports", required_argument, nullptr, kPorts},
    {"verify", no_argument, nullptr, kVerify},
    {"no-verify", no_argument, nullptr, kNoVerify},
    {"erase-eeprom", no_argument, nullptr, kEraseEeprom},
    {"no-erase-eeprom", no_argument, nullptr, kNoEraseEeprom},
    {"exact-sequence", no_argument, nullptr, kExactSequence},
    {"skip-erased", no_argument, nullptr, kSkipErased},
    {"settings", required_argument, nullptr, kSettings},
    {"unlock-key-file", required_argument, nullptr, kUnlockKeyFile},
    {"extension", required_argument, nullptr, kExtension},
    {"report", required_argument, nullptr, kReport},
    {"log", required_argument, nullptr, kLog},
    {"plain", no_argument, nullptr, kPlain},
    {"color", optional_argument, nullptr, kColor},
    {"json", no_argument, nullptr, kJson},
    {"database", required_argument, nullptr, kDatabase},
    {"station", required_argument, nullptr, kStation},
    {"operator", required_argument, nullptr, kOperator},
    {"on-result", required_argument, nullptr, kOnResult},
    {"mac", required_argument, nullptr, kMac},
    {"since", required_argument, nullptr, kSince},
    {"until", required_argument, nullptr, kUntil},
    {"result", required_argument, nullptr, kResult},
    {"format", required_argument, nullptr, kFormat},
    {"summary", no_argument, nullptr, kSummary},
    {"expect-sha256", required_argument, nullptr, kExpectSha256},
    {"require-verified", no_argument, nullptr, kRequireVerified},
    {"attempts", required_argument, nullptr, kAttempts},
    {"simulated", no_argument, nullptr, kSimulated},
    {"dry-run", no_argument, nullptr, kDryRun},
    {"yes", no_argument, nullptr, kYes},
    {"image", required_argument, nullptr, kImage},
};

// The long options whose names begin with what was typed ("--f" or "--f=x"): more than
// one makes an abbreviation ambiguous.
std::vector<std::string> OptionsStartingWith(const std::vector<option>& longs, const std::string& given) {
  std::vector<std::string> names;
  // A short option or a plain word has no long name to match, so it gives an empty list.
  if (given.rfind("--", 0) != 0) return names;
  // The length leaves out the two dashes: for "--f=x" the '=' is at 3, so one character is taken.
  // Without an '=' the count is npos - 2, still far beyond the end, and substr takes the rest.
  // With "--f" the own options family and format match.
  const std::string typed = given.substr(2, given.find('=') - 2);
  // The table's closing entry has a null name, which must be skipped before a std::string is made
  // from it.
  for (const option& o : longs)
    if (o.name && std::string(o.name).rfind(typed, 0) == 0) names.push_back(o.name);
  return names;
}

// The command word and the file after it.
bool TakeWord(const std::string& a, Options* o, bool* haveCommand, std::string* error) {
  // The first plain word has to be the command, since only the command tells which field a later
  // word fills. Options may stand before it, but a file name may not.
  if (!*haveCommand) {
    static const std::pair<const char*, Command> kCommands[] = {
        {"list", Command::List},     {"program", Command::Program}, {"info", Command::Info},
        {"verify", Command::Verify}, {"read", Command::Read},       {"erase", Command::Erase},
        {"help", Command::Help},     {"history", Command::History}, {"setup-cables", Command::SetupCables},
    };
    for (const auto& [word, command] : kCommands) {
      if (a != word) continue;
      o->command = command;
      *haveCommand = true;
      return true;
    }
    *error = "unknown command \"" + a + "\" (list, program, info, verify, read, erase, setup-cables or history)";
    return false;
  }
  // Points at the one field that the command's file goes to, or at nothing for a command that
  // takes no file.
  std::string* file = o->command == Command::Program || o->command == Command::Verify ? &o->firmware
                      : o->command == Command::Read                                   ? &o->outputFile
                                                                                      : nullptr;
  // A filled field means that the file was already given, so in "verify a.bin b.bin" the second
  // name is refused instead of replacing the first.
  if (!file || !file->empty()) {
    *error = "unexpected argument \"" + a + "\"";
    return false;
  }
  *file = a;
  return true;
}

}  // namespace

const char* CommandName(Command command) {
  switch (command) {
    case Command::List:
      return "list";
    case Command::Program:
      return "program";
    case Command::Info:
      return "info";
    case Command::Verify:
      return "verify";
    case Command::Read:
      return "read";
    case Command::Erase:
      return "erase";
    case Command::History:
      return "history";
    case Command::SetupCables:
      return "setup-cables";
    // Help, HelpBoards and Version share this word.
    default:
      return "help";
  }
}

// Works in three steps: build the option table and an argv, handle one option or word per turn of
// the loop, then check what only the complete line can show. An error abandons the partly filled
// Options, so the branches may write into it before they know that their value is good.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string* error) {
  Options o;
  std::vector<option> longs(std::begin(kOwnOptions), std::end(kOwnOptions));
  const std::vector<vxstation::CableOptionSpec>& cables = vxstation::CableOptionSpecs();
  for (size_t k = 0; k < cables.size(); ++k)
    longs.push_back({cables[k].name, cables[k].valueName ? required_argument : no_argument, nullptr,
                     kCableOption + static_cast<int>(k)});
  // getopt_long finds the end of the table by this all-zero entry, so nothing may be appended
  // after it.
  longs.push_back({nullptr, 0, nullptr, 0});

  // getopt_long starts reading at index 1; this first word only fills the place of the program
  // name.
  std::vector<std::string> words = {"vxprog"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of words, so words must not grow or change from here on.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  // getopt_long: "--opt value" and "--opt=value", unique abbreviations, -h -q -v. The
  // leading '-' keeps the words in their order (also under POSIXLY_CORRECT); ':' lets a
  // missing value be told apart from an unknown option.
  optind = 0;
  // Keeps getopt_long from printing messages of its own, as errors go to the caller through
  // *error. The zero in optind makes it start afresh, also when an earlier parse has run.
  opterr = 0;
  bool haveCommand = false;
  const int argc = static_cast<int>(words.size());
  for (;;) {
    const int c = getopt_long(argc, argv.data(), "-:hqv", longs.data(), nullptr);
    if (c == -1) break;
    // optarg is null for an option without a value, and a std::string must not be built from null.
    // An empty value can therefore mean that none was given, as with a bare --color, or that it
    // was typed empty, as in --station=.
    const std::string value = optarg ? optarg : "";
    // optind is the index of the next word to read, so the one before it is the long option just
    // read, as typed. That holds for the two error cases below, which alone use it; after "--ports
    // 1" it would be the value. The index fits words because the in-order mode does not rearrange
    // argv.
    const std::string given = optind > 0 && optind <= argc ? words[static_cast<size_t>(optind - 1)] : "";
    switch (c) {
      case kPositional:
        // Windows' own way to ask for help, taken on every platform alike.
        if (value == "/?") {
          // Tested before TakeWord, so "vxprog program /?" shows the help instead of taking "/?"
          // as the firmware file.
          o.command = Command::Help;
          return o;
        }
        if (!TakeWord(value, &o, &haveCommand, error)) return std::nullopt;
        // Help is also the initial value of o.command, but after TakeWord has succeeded it can
        // only come from the typed word help.
        if (o.command == Command::Help) return o;
        break;
      case 'h':
        o.command = Command::Help;
        return o;
      case kHelpBoards:
        o.command = Command::HelpBoards;
        return o;
      case kVersion:
        o.command = Command::Version;
        return o;
      case 'q':
        o.quiet = true;
        break;
      case 'v':
        o.verbose = true;
        break;
      case kFamily:
        if (value != "vx7395" && value != "older") {
          *error = "--family: \"" + value + "\" is not a family (vx7395 or older)";
          return std::nullopt;
        }
        o.family = value == "vx7395" ? ChipFamily::Vx7395 : ChipFamily::Older;
        break;
      case kPorts:
        if (!ParsePorts(value, &o.ports, error)) return std::nullopt;
        break;
      case kVerify:
      case kNoVerify:
        // The two spellings share a case and write the same field, so the last one on the line
        // decides.
        o.verify = c == kVerify;
        break;
      case kEraseEeprom:
      case kNoEraseEeprom:
        o.eraseEeprom = c == kEraseEeprom;
        break;
      case kExactSequence:
      case kSkipErased:
        // Either spelling fills the optional: --skip-erased stores false, which overrides the
        // settings file, while an unset value leaves the choice to it.
        o.exactSequence = c == kExactSequence;
        break;
      case kExpectSha256:
        o.expectSha256 = vxstation::ParseSha256Hex(value);
        // A bad value comes back as an empty optional, which is also how "not given" looks.
        // Without this return the check the user asked for would be dropped silently.
        if (!o.expectSha256) {
          *error = "--expect-sha256: \"" + value + "\" is not a SHA-256 (64 hex digits)";
          return std::nullopt;
        }
        break;
      case kRequireVerified:
        o.requireVerified = true;
        break;
      case kAttempts: {
        // A local variable takes the number, so that o.attempts is set only from a value that
        // passed.
        int attempts = 0;
        if (!vxstation::ParseAttempts(value, &attempts)) {
          *error = vx::Format("--attempts: \"%s\" is not a count from 1 to %d", value.c_str(), vxstation::MAX_ATTEMPTS);
          return std::nullopt;
        }
        o.attempts = attempts;
        break;
      }
      case kSettings:
        o.settingsFile = value;
        break;
      case kUnlockKeyFile:
        o.unlockKeyFile = value;
        break;
      case kExtension:
        // Each use adds an entry, unlike the file options around it, where the last one replaces
        // the others.
        o.extensions.push_back(value);
        break;
      case kReport:
        o.reportFile = value;
        break;
      case kLog:
        o.logFile = value;
        break;
      case kPlain:
        o.plain = true;
        break;
      case kColor:
        // getopt_long takes an optional value only when it is joined by '='. In "--color never"
        // the value is empty, which selects Always, and "never" arrives as a plain word for
        // TakeWord.
        if (value.empty() || value == "always" || value == "auto" || value == "never") {
          o.color = value == "never" ? ColorMode::Never : value == "auto" ? ColorMode::Auto : ColorMode::Always;
        } else {
          *error = "--color: \"" + value + "\" is not auto, always or never";
          return std::nullopt;
        }
        break;
      case kJson:
        o.json = true;
        break;
      case kDatabase:
        // On failure *error already holds the reason, and the next line puts the option's name in
        // front of it.
        if (!vxrecords::CheckDatabaseChoice(value, error)) {
          *error = "--database " + *error;
          return std::nullopt;
        }
        o.record.database = value;
        break;
      case kOperator:
        o.record.operatorName = value;
        break;
      case kOnResult:
        o.record.onResult = value;
        break;
      case kStation:
        if (value.empty()) {
          *error = "--station needs a name";
          return std::nullopt;
        }
        // One option serves two uses: the name to record for jobs, and the filter for history.
        o.record.station = value;
        o.history.station = value;
        break;
      case kMac:
        if (!vxrecords::NormaliseMac(value, &o.history.mac)) {
          *error = "--mac: \"" + value + "\" is not a MAC address (16 hex digits, e.g. 00:11:22:33:44:55:66:77)";
          return std::nullopt;
        }
        break;
      case kSince:
      case kUntil: {
        std::string why;
        // The option's code selects both the kind of bound and the field that receives it.
        if (!vxrecords::ParseDateBound(value, c == kUntil, c == kSince ? &o.history.since : &o.history.until, &why)) {
          *error = std::string(c == kSince ? "--since" : "--until") + ": " + why;
          return std::nullopt;
        }
        break;
      }
      case kResult:
        if (value != "ok" && value != "failed") {
          *error = "--result: \"" + value + "\" is not a result (ok or failed)";
          return std::nullopt;
        }
        o.history.result = value;
        break;
      case kFormat:
        if (value == "table") {
          o.historyFormat = vxrecords::HistoryFormat::Table;
        } else if (value == "csv") {
          o.historyFormat = vxrecords::HistoryFormat::Csv;
        } else if (value == "json") {
          o.historyFormat = vxrecords::HistoryFormat::Json;
        } else if (value == "report") {
          // report and html are flags beside historyFormat and leave it unchanged, so code that
          // picks the output form has to look at the flags as well.
          o.historyAsReport = true;
        } else if (value == "html") {
          o.historyAsHtml = true;
        } else {
          *error = "--format: \"" + value + "\" is not a format (table, csv, json, report or html)";
          return std::nullopt;
        }
        break;
      case kSummary:
        o.summary = true;
        break;
      case kSimulated:
        o.history.simulated = true;
        break;
      case kDryRun:
        o.dryRun = true;
        break;
      case kYes:
        o.yes = true;
        break;
      case kImage:
        if (value.empty()) {
          *error = "--image needs a file name";
          return std::nullopt;
        }
        o.history.image = value;
        break;
      // Only long options take values here, so the word just read names the option, in the form
      // the user typed, abbreviated or not.
      case ':':
        *error = given.substr(0, given.find('=')) + " needs a value";
        return std::nullopt;
      case '?': {
        if (optopt == '?') {  // -?, itself, not an unknown option
          o.command = Command::Help;
          return o;
        }
        // getopt_long returns '?' for an ambiguous abbreviation as well as for an unknown option.
        // Matching the names again tells them apart: more than one match means ambiguous.
        const std::vector<std::string> candidates = OptionsStartingWith(longs, given);
        if (candidates.size() > 1) {
          *error = "option " + given.substr(0, given.find('=')) + " is ambiguous; it could be";
          // Sets the separators by position: version, verbose and verify read " --version,
          // --verbose or --verify", and two names are joined by " or --" alone.
          for (size_t k = 0; k < candidates.size(); ++k)
            *error += (k == 0 ? " --" : k + 1 == candidates.size() ? " or --" : ", --") + candidates[k];
          return std::nullopt;
        }
        *error = "unknown option " + (optopt && optopt < 256 ? std::string("-") + static_cast<char>(optopt) : given);
        // A known option that takes no value also ends up here when it is given one: "--json=1"
        // matches a single name, so it is reported as unknown with this hint added.
        if (given.rfind("--", 0) == 0 && given.find('=') != std::string::npos)
          *error += " (or one that takes no value)";
        return std::nullopt;
      }
      default:
        // Subtracting kCableOption gives back the index in the cable table. The name is taken from
        // there and not from the typed word, so an abbreviated option reaches ApplyCableOption
        // under its full name.
        if (c >= kCableOption && c < kCableOption + static_cast<int>(cables.size())) {
          const std::string name = cables[static_cast<size_t>(c - kCableOption)].name;
          if (vxstation::ApplyCableOption(name, value, &o.cables, error) == vxstation::OptionTaken::Error)
            return std::nullopt;
        }
        break;
    }
  }
  // Needs its own flag, because o.command starts as Help: without the test, a line with nothing
  // but options would pass as a request for help.
  if (!haveCommand) {
    *error = "no command given";
    return std::nullopt;
  }
  if ((o.command == Command::Program || o.command == Command::Verify) && o.firmware.empty()) {
    *error = std::string(o.command == Command::Verify ? "verify" : "program") + ": no firmware file given";
    return std::nullopt;
  }
  if (o.command == Command::Read && o.outputFile.empty()) {
    *error = "read: no output file given";
    return std::nullopt;
  }
  // Tested here and not in the loop, where the command may not be known yet: "--yes setup-cables"
  // is as valid as the other order.
  if ((o.dryRun || o.yes) && o.command != Command::SetupCables) {
    *error = std::string(o.dryRun ? "--dry-run" : "--yes") + " is an option of setup-cables only";
    return std::nullopt;
  }
  if (o.quiet && o.verbose) {
    *error = "--quiet and --verbose contradict each other";
    return std::nullopt;
  }
  if (o.command == Command::History) {
    // Compared only when both bounds were given. Equal bounds pass.
    if (!o.history.since.empty() && !o.history.until.empty() && o.history.since > o.history.until) {
      *error = "--since is later than --until";
      return std::nullopt;
    }
    // The port and cable options choose records here, as --station does.
    for (int port : o.ports) o.history.ports.push_back(port + 1);
    // History returns before CheckCableOptions, whose rules apply to the other commands; here the
    // cable names only select records.
    o.history.cables = o.cables.serials;
    return o;
  }
  if (!vxstation::CheckCableOptions(o.cables, error)) return std::nullopt;
  return o;
}

}  // namespace vxcli
