#include "cli/Options.h"

#include <cerrno>
#include <cstdlib>

#include "device/PortReport.h"
#include "frontend/FilesHelp.h"
#include "util/Format.h"

namespace vxcli {
using vxfront::FilesHelp;
namespace {

bool ParsePorts(const std::string& text, std::vector<int>* ports, std::string* error) {
  ports->clear();
  if (text == "all") return true;
  size_t start = 0;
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
    for (int p : *ports) seen = seen || p == port - 1;
    if (!seen) ports->push_back(port - 1);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

}  // namespace

std::string UsageText() {
  return "Usage:\n"
         "  vxprog list [CABLES]\n"
         "  vxprog program FIRMWARE [OPTIONS] [CABLES]\n"
         "  vxprog info [OPTIONS] [CABLES]              chip, flash size and MAC; writes nothing\n"
         "  vxprog verify FIRMWARE [OPTIONS] [CABLES]   read the flash back, compare with FIRMWARE\n"
         "  vxprog read OUT [OPTIONS] [CABLES]          save the flash to OUT (where the chip\n"
         "                                              allows it; OUT-portN for several ports)\n"
         "  vxprog erase [OPTIONS] [CABLES]             erase the flash and check it blank\n"
         "  vxprog history [--mac MAC] [--since DATE] [--until DATE] [--result ok|failed]\n"
         "                 [--station NAME] [--format table|csv|json|report] [--summary]\n"
         "                 [--database DB]\n"
         "  vxprog --help | --help-boards | --version\n"
         "\n"
         "Programs one firmware image into every chosen board at once, one USB-serial cable each\n"
         "(up to 256 ports; the window shows eight).\n"
         "\n"
         "Options of 'program':\n"
         "  --family vx7395|older    chip generation (default vx7395)\n"
         "  --ports LIST|all         ports to program, numbered from 1 as 'vxprog list' shows them,\n"
         "                           e.g. --ports 1,3,5 (default all)\n"
         "  --verify, --no-verify    read the flash back after programming (default on)\n"
         "  --erase-eeprom, --no-erase-eeprom\n"
         "                           erase the EEPROM after programming (default off)\n"
         "  --exact-sequence         send every chunk of the image, also the chunks of 0xFF bytes\n"
         "                           that the erased flash already holds (the original request\n"
         "                           sequence); --skip-erased leaves them out (default, unless the\n"
         "                           settings file sets ExactSequence=1 in [Config])\n"
         "  --report FILE.csv        append one row per started port (created with a header row)\n"
         "  --settings FILE          settings file (default: see Files below);\n"
         "                           its key IspUnlockKey in [Config] gives the VX7395 unlock key\n"
         "  --unlock-key-file FILE   read the VX7395 unlock key (32 hex digits) from FILE\n"
         "  --extension CLASS=FILE   a real programmer extension for an older chip class\n"
         "                           (VX734x, VX7345 or VX735x) in place of the built-in one\n"
         "  --log FILE               diagnostics log (default: see Files below)\n"
         "  --plain                  plain progress lines even on a terminal\n"
         "\n"
         "Production record (every job is recorded, with or without --report):\n"
         "  --database FILE|URI      the record: an SQLite file (default\n"
         "                           $XDG_DATA_HOME/vxprog/production.sqlite) or a line's server,\n"
         "                           postgresql://USER@HOST/DB (records are kept in the local file\n"
         "                           too and forwarded); [Config] Database\n"
         "  --station NAME           this station's name (default the host name); [Config] Station\n"
         "                           (with history: only that station's records)\n"
         "  --operator NAME          who programs; [Config] Operator\n"
         "  --on-result CMD          run CMD once per finished board with its record as one JSON\n"
         "                           object on standard input (no shell); [Config] OnResult\n"
         "\n"
         "history: --mac 16 hex digits, --since/--until YYYY-MM-DD[THH:MM[:SS]] (UTC, inclusive),\n"
         "  --result ok|failed, --station NAME, --format table|csv|json, or report (the rows of\n"
         "  a --report file); --summary: jobs and failures per day, station and port.\n"
         "\n"
         "Cables (default: the FTDI cables attached over USB):\n" +
         vxstation::CableOptionsHelp() +
         "\n"
         "Exit status: 0 every started port succeeded; 1 a port failed or none could start;\n"
         "2 usage error.\n" +
         FilesHelp("vxprog");
}

std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string* error) {
  Options o;
  bool haveCommand = false;
  bool needFirmware = false;
  bool needOutput = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) {
        *error = a + " needs a value";
        return false;
      }
      *out = args[++i];
      return true;
    };
    std::string v;
    const vxstation::OptionTaken cable = vxstation::TakeCableOption(args, &i, &o.cables, error);
    if (cable == vxstation::OptionTaken::Error) return std::nullopt;
    if (cable == vxstation::OptionTaken::Yes) {
      continue;
    } else if (a == "--help" || a == "-h" || a == "help") {
      o.command = Command::Help;
      return o;
    } else if (a == "--help-boards") {
      o.command = Command::HelpBoards;
      return o;
    } else if (a == "--version") {
      o.command = Command::Version;
      return o;
    } else if (a == "--family") {
      if (!value(&v)) return std::nullopt;
      if (v == "vx7395") {
        o.familyVx7395 = true;
      } else if (v == "older") {
        o.familyVx7395 = false;
      } else {
        *error = "--family: \"" + v + "\" is not a family (vx7395 or older)";
        return std::nullopt;
      }
    } else if (a == "--ports") {
      if (!value(&v) || !ParsePorts(v, &o.ports, error)) return std::nullopt;
    } else if (a == "--verify" || a == "--no-verify") {
      o.verify = a == "--verify";
    } else if (a == "--erase-eeprom" || a == "--no-erase-eeprom") {
      o.eraseEeprom = a == "--erase-eeprom";
    } else if (a == "--exact-sequence" || a == "--skip-erased") {
      o.exactSequence = a == "--exact-sequence";
    } else if (a == "--settings") {
      if (!value(&o.settingsFile)) return std::nullopt;
    } else if (a == "--unlock-key-file") {
      if (!value(&o.unlockKeyFile)) return std::nullopt;
    } else if (a == "--extension") {
      if (!value(&v)) return std::nullopt;
      o.extensions.push_back(v);
    } else if (a == "--report") {
      if (!value(&o.reportFile)) return std::nullopt;
    } else if (a == "--log") {
      if (!value(&o.logFile)) return std::nullopt;
    } else if (a == "--plain") {
      o.plain = true;
    } else if (a == "--database" || a == "--operator" || a == "--on-result") {
      if (!value(&v)) return std::nullopt;
      (a == "--database" ? o.record.database : a == "--operator" ? o.record.operatorName : o.record.onResult) = v;
    } else if (a == "--station") {
      if (!value(&v)) return std::nullopt;
      if (v.empty()) {
        *error = "--station needs a name";
        return std::nullopt;
      }
      o.record.station = v;
      o.history.station = v;
    } else if (a == "--mac") {
      if (!value(&v)) return std::nullopt;
      if (!vxrecords::NormaliseMac(v, &o.history.mac)) {
        *error = "--mac: \"" + v + "\" is not a MAC address (16 hex digits, e.g. 00:11:22:33:44:55:66:77)";
        return std::nullopt;
      }
    } else if (a == "--since" || a == "--until") {
      if (!value(&v)) return std::nullopt;
      std::string why;
      if (!vxrecords::ParseDateBound(v, a == "--until", a == "--since" ? &o.history.since : &o.history.until, &why)) {
        *error = a + ": " + why;
        return std::nullopt;
      }
    } else if (a == "--result") {
      if (!value(&v)) return std::nullopt;
      if (v != "ok" && v != "failed") {
        *error = "--result: \"" + v + "\" is not a result (ok or failed)";
        return std::nullopt;
      }
      o.history.result = v;
    } else if (a == "--format") {
      if (!value(&v)) return std::nullopt;
      if (v == "table")
        o.historyFormat = vxrecords::HistoryFormat::Table;
      else if (v == "csv")
        o.historyFormat = vxrecords::HistoryFormat::Csv;
      else if (v == "json")
        o.historyFormat = vxrecords::HistoryFormat::Json;
      else if (v == "report")
        o.historyAsReport = true;
      else {
        *error = "--format: \"" + v + "\" is not a format (table, csv, json or report)";
        return std::nullopt;
      }
    } else if (a == "--summary") {
      o.summary = true;
    } else if (a.size() > 1 && a[0] == '-') {
      *error = "unknown option " + a;
      return std::nullopt;
    } else if (!haveCommand) {
      if (a == "list") {
        o.command = Command::List;
      } else if (a == "program" || a == "verify") {
        o.command = a == "program" ? Command::Program : Command::Verify;
        needFirmware = true;
      } else if (a == "read") {
        o.command = Command::Read;
        needOutput = true;
      } else if (a == "info" || a == "erase") {
        o.command = a == "info" ? Command::Info : Command::Erase;
      } else if (a == "history") {
        o.command = Command::History;
      } else {
        *error = "unknown command \"" + a + "\" (list, program, info, verify, read, erase or history)";
        return std::nullopt;
      }
      haveCommand = true;
    } else if (needFirmware && o.firmware.empty()) {
      o.firmware = a;
    } else if (needOutput && o.outputFile.empty()) {
      o.outputFile = a;
    } else {
      *error = "unexpected argument \"" + a + "\"";
      return std::nullopt;
    }
  }
  if (!haveCommand) {
    *error = "no command given";
    return std::nullopt;
  }
  if (needFirmware && o.firmware.empty()) {
    *error = std::string(o.command == Command::Verify ? "verify" : "program") + ": no firmware file given";
    return std::nullopt;
  }
  if (needOutput && o.outputFile.empty()) {
    *error = "read: no output file given";
    return std::nullopt;
  }
  if (o.command == Command::History) {
    if (!o.history.since.empty() && !o.history.until.empty() && o.history.since > o.history.until) {
      *error = "--since is later than --until";
      return std::nullopt;
    }
    return o;
  }
  if (!vxstation::CheckCableOptions(o.cables, error)) return std::nullopt;
  return o;
}

}  // namespace vxcli
