#pragma once
#include <memory>
#include <string>
#include <vector>

#include "station/CableOptions.h"

class D2xxDriver;
class FtDriver;
class TtyDriver;

namespace vxstation {

class CableSelection;

// The cables of a run, chosen once from the cable options for whichever front end runs:
// simulated boards on the simulated bench, serial devices, or the USB cables of the
// driver in use (libftdi1 by default; the cable vendor's D2XX library when --driver d2xx
// asks for it and on Windows), all of them or those with the chosen serial
// numbers. Open selects the driver for the process; the destructor selects the one that
// was in use before again.
class CableSet {
 public:
  enum class Result {
    Ok,
    BadOptions,  // the options contradict each other, name a board that does not exist or a
                 // --tty path that is no serial device
    NotFound,    // a chosen cable is not attached (or cannot be opened), or cannot be told
                 // apart from another
  };

  CableSet();
  ~CableSet();
  CableSet(const CableSet&) = delete;
  CableSet& operator=(const CableSet&) = delete;

  // defaultBoard: the board behind each --simulate cable ("vx7395", "vx7342", ...).
  // On anything but Ok, *error says what and no driver has been selected.
  Result Open(const CableOptions& options, const std::string& defaultBoard, std::string* error);

  // To be called once the front end has listed its cables: the cables asked for as
  // 'unplugged' are pulled out now.
  void AfterListing();

  // Why no USB cable can be used although Open succeeded (usbLibraryOptional, and the
  // platform's USB library could not be loaded); empty otherwise.
  const std::string& UsbProblem() const { return usbProblem_; }
  // After a UsbProblem, loads the library again (the operator may have installed it since):
  // true once its cables are the ones in use. Nothing to do otherwise.
  bool RetryUsbLibrary();

 private:
  FtDriver* previous_ = nullptr;
  bool selected_ = false;
  std::unique_ptr<TtyDriver> tty_;
  std::unique_ptr<D2xxDriver> d2xx_;  // before selection_, which may wrap it
  std::unique_ptr<CableSelection> selection_;
  std::vector<int> unplugAfterListing_;
  std::string usbProblem_;
};

}  // namespace vxstation
