/*
 * Turns the cable options shared by the front ends into a CableOptions record. Each option goes
 * through ApplyCableOption, which looks the name up in one static table, validates the value and
 * stores it; a rejected value leaves the record unchanged. CheckCableOptions belongs after the
 * last option, because a conflict between two options shows only once both are stored. The help
 * text is written by hand, not built from the table, so a new option needs an entry in the table,
 * a branch in ApplyCableOption and a help line.
 */
#include "station/CableOptions.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/HelpWords.h"
#include "util/Format.h"

namespace vxstation {
namespace {

// Where the help of an option begins: its second and later lines start here.
constexpr const char* kHelpIndent = "                           ";

// "VID:PID", four hex digits each.
bool ParseUsbId(const std::string& text, UsbId* id) {
  // The exact length and the colon at index 4 keep the index loop and both substr calls in range;
  // "403:6001", without its leading zero, is refused here.
  if (text.size() != 9 || text[4] != ':') return false;
  // strtoul alone would accept blanks, a sign or "0x" and stop silently at a bad character, so
  // each digit is checked first.
  for (size_t i : {0, 1, 2, 3, 5, 6, 7, 8})
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  // Four hex digits reach 0xFFFF at most, so the casts lose nothing: "0403:6001" gives vendor
  // 0x0403 and product 0x6001.
  id->vendor = static_cast<uint16_t>(std::strtoul(text.substr(0, 4).c_str(), nullptr, 16));
  id->product = static_cast<uint16_t>(std::strtoul(text.substr(5, 4).c_str(), nullptr, 16));
  return true;
}

}  // namespace

const std::vector<CableOptionSpec>& CableOptionSpecs() {
  // Built on the first call and never changed after, so the pointers that FindCableOption hands
  // out into it stay valid.
  static const std::vector<CableOptionSpec> specs = {
      {"cable", "SERIAL"}, {"usb-id", "VID:PID"},       {"simulate", "N"},
      {"board", "BOARD"},  {"fast", nullptr},           {"no-wire-time", nullptr},
      {"tty", "PATH"},     {"no-reset-lines", nullptr}, {"driver", "NAME"},
  };
  return specs;
}

const CableOptionSpec* FindCableOption(const std::string& name) {
  // The match is exact and case-sensitive: neither "Cable" nor "--cable" finds an entry.
  for (const CableOptionSpec& spec : CableOptionSpecs())
    if (name == spec.name) return &spec;
  return nullptr;
}

OptionTaken ApplyCableOption(const std::string& name, const std::string& v, CableOptions* o, std::string* error) {
  const std::string a = "--" + name;
  const CableOptionSpec* spec = FindCableOption(name);
  if (!spec) return OptionTaken::No;
  // An empty value counts as a missing one, so the branches below that use v can rely on it having
  // text. For an option without a value, v is ignored.
  if (spec->valueName && v.empty()) {
    *error = a + " needs a value";
    return OptionTaken::Error;
  }
  if (name == "simulate") {
    int n = 0;
    if (!vx::ParseDecimal(v, 1, 64, &n)) {
      *error = "--simulate: \"" + v + "\" is not a number of boards from 1 to 64";
      return OptionTaken::Error;
    }
    // Appends, so repeated options add up in order: "--simulate 2" followed by "--board unplugged"
    // asks for three cables. The limit of 64 holds for one --simulate, not for the sum.
    o->simCables.insert(o->simCables.end(), static_cast<size_t>(n), SimCableRequest{});
  } else if (name == "board") {
    SimCableRequest r;
    // Only this exact word selects the pulled-out cable; other text is stored as a description
    // without being checked here.
    r.kind = v == "unplugged" ? SimCableRequest::Kind::Unplugged : SimCableRequest::Kind::Description;
    r.description = v;
    o->simCables.push_back(r);
  } else if (name == "fast" || name == "no-wire-time") {
    o->wireTime = false;
  } else if (name == "tty") {
    o->ttys.push_back(v);
  } else if (name == "no-reset-lines") {
    o->resetLines = false;
  } else if (name == "usb-id") {
    UsbId id;
    if (!ParseUsbId(v, &id)) {
      *error = "--usb-id: \"" + v + "\" is not a USB vendor and product ID (four hex digits each, e.g. 0403:6001)";
      return OptionTaken::Error;
    }
    o->usbIds.push_back(id);
  } else if (name == "driver") {
    if (v != kDriverLibFtdi && v != kDriverD2xx) {
      *error = "--driver: \"" + v + "\" is not a cable driver (" + kDriverLibFtdi + " or " + kDriverD2xx + ")";
      return OptionTaken::Error;
    }
    o->driver = v;
  } else if (name == "cable") {
    // The order of serials sets the port numbers, so a repeated serial would claim two ports for
    // one cable.
    if (std::find(o->serials.begin(), o->serials.end(), v) != o->serials.end()) {
      *error = "--cable " + v + " is given twice";
      return OptionTaken::Error;
    }
    o->serials.push_back(v);
  }
  // A name that is in the table but has no branch above also ends here, accepted without effect.
  return OptionTaken::Yes;
}

bool CheckCableOptions(const CableOptions& o, std::string* error) {
  // The checks stop at the first conflict, so their order decides which message the operator sees
  // when several apply.
  if (!o.ttys.empty() && o.Simulated()) {
    *error = "--tty cannot be combined with simulated cables (--simulate, --board)";
    return false;
  }
  if (!o.resetLines && o.ttys.empty()) {
    *error = "--no-reset-lines applies to --tty cables only";
    return false;
  }
  // A serial device is named by its path and a simulated cable by its place in the
  // options; only USB cables have serial numbers to choose by.
  if (!o.serials.empty() && (!o.ttys.empty() || o.Simulated())) {
    *error = "--cable chooses USB cables by serial number; it cannot be combined with --tty, --simulate or --board";
    return false;
  }
  if (!o.usbIds.empty() && (!o.ttys.empty() || o.Simulated())) {
    *error = "--usb-id adds USB cables; it cannot be combined with --tty, --simulate or --board";
    return false;
  }
  if (!o.driver.empty() && (!o.ttys.empty() || o.Simulated())) {
    *error = "--driver chooses the library of the USB cables; it cannot be combined with --tty, --simulate or --board";
    return false;
  }
  return true;
}

std::string CableOptionsHelp() {
  const vxplatform::HelpWords& words = vxplatform::PlatformHelpWords();
  std::string driver = std::string("--driver ") + words.usbDrivers;
  // Pads the option column to 25 characters, which with the two leading blanks puts the help text
  // at column 27, in line with the other options. A text of 30 characters becomes 31, so one blank
  // still separates it from its help.
  driver.resize(std::max<size_t>(driver.size() + 1, 25), ' ');
  std::string driverHelp;
  // The platform's text may span several lines; the indent after each line break keeps them under
  // the first one.
  for (const char* c = words.usbDriversHelp; *c; ++c)
    driverHelp += *c == '\n' ? std::string("\n") + kHelpIndent : std::string(1, *c);
  return std::string(
             "  --cable SERIAL           the USB cable with this serial number (repeatable); only\n"
             "                           these cables are used, as ports 1, 2, ... in the order given\n"
             "  --usb-id VID:PID         also use USB bridges with these IDs (hex, repeatable), for\n"
             "                           cables whose EEPROM gives them IDs of their own\n"
             "  ") +
         driver + driverHelp +
         "\n"
         "  --simulate N             N simulated boards of the chosen family, one cable each\n"
         "  --board BOARD            one simulated cable with BOARD behind it (repeatable; see\n"
         "                           vxprog --help-boards); 'unplugged' is a cable pulled out\n"
         "                           after listing\n"
         "  --fast, --no-wire-time   simulated cables without modelled wire time\n"
         "  --tty PATH               a serial device, e.g. " +
         words.serialDevice +
         " (repeatable); reset on RTS,\n"
         "                           program mode on DTR\n"
         "  --no-reset-lines         do not drive RTS/DTR (pseudo-terminals, boards reset by hand)\n";
}

}  // namespace vxstation
