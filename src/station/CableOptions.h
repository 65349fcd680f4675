#pragma once
#include <string>
#include <vector>

#include "link/FtDriver.h"

// The cable options that the command line and the window share: the same names, values
// and checks in both, parsed here once.
namespace vxstation {

// One simulated cable as the options asked for it, in option order.
struct SimCableRequest {
  enum class Kind { Default, Description, Unplugged } kind = Kind::Default;
  std::string description;  // Kind::Description
};

struct CableOptions {
  std::vector<SimCableRequest> simCables;  // --simulate N and --board, in order
  bool wireTime = true;                    // simulated cables at real speed (--fast: off)
  std::vector<std::string> ttys;           // --tty PATH, in order
  bool resetLines = true;                  // --no-reset-lines: off
  std::vector<std::string> serials;        // --cable SERIAL: these USB cables, in this order
  std::vector<UsbId> usbIds;               // --usb-id VID:PID: bridges with IDs of their own
  std::string driver;                      // --driver NAME: the USB cables' library (empty: the platform's)
  // A window asking for every USB cable opens without them when the platform's USB library
  // cannot be loaded (CableSet::UsbProblem says why); the command line stops instead.
  bool usbLibraryOptional = false;

  bool Simulated() const { return !simCables.empty(); }
};

// The names --driver takes.
constexpr const char* kDriverLibFtdi = "libftdi1";
constexpr const char* kDriverD2xx = "d2xx";

enum class OptionTaken { No, Yes, Error };

// One cable option as a packaged option parser declares it: its long name without the
// dashes and, for an option that takes a value, the value's name (null: no value).
struct CableOptionSpec {
  const char* name;
  const char* valueName;
};
const std::vector<CableOptionSpec>& CableOptionSpecs();
// The cable option of this long name, or null when it is none.
const CableOptionSpec* FindCableOption(const std::string& name);

// Applies one cable option that a parser has taken, by its long name and value. No when
// the name is not a cable option; Error with a message in *error for a bad value.
OptionTaken ApplyCableOption(const std::string& name, const std::string& value, CableOptions* options,
                             std::string* error);

// The checks across options (serial devices mixed with simulated boards, ...). False with
// a message in *error.
bool CheckCableOptions(const CableOptions& options, std::string* error);

// The options' help lines, indented for a usage text.
std::string CableOptionsHelp();

}  // namespace vxstation
