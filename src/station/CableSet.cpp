#include "station/CableSet.h"

#include "link/D2xxDriver.h"
#include "link/FtDriver.h"
#include "link/TtyDriver.h"
#include "sim/SimBench.h"
#include "station/CableSelection.h"

namespace vxstation {
namespace {

std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

// Only the platform's own library may be missing, and only when the options name no USB
// cable or bridge of their own: those stop the start as without the library.
bool UsbLibraryMayBeMissing(const CableOptions& o) {
  return o.usbLibraryOptional && d2xx::kPlatformUsbLibrary && o.serials.empty() && o.usbIds.empty();
}

}  // namespace

CableSet::CableSet() = default;

CableSet::~CableSet() {
  if (selected_) FtSetDriver(previous_);
}

CableSet::Result CableSet::Open(const CableOptions& o, const std::string& defaultBoard, std::string* error) {
  usbProblem_.clear();
  if (!CheckCableOptions(o, error)) return Result::BadOptions;
  previous_ = &FtGetDriver();
  if (!o.ttys.empty()) {
    // Each path is checked before any is used, so that a wrong path is named with what it
    // is instead of ending as "no cables found".
    for (const std::string& path : o.ttys) {
      std::string why;
      const TtyDriver::PathProblem problem = TtyDriver::CheckPath(path, &why);
      if (problem == TtyDriver::PathProblem::None) continue;
      *error = "--tty " + path + ": " + why;
      return problem == TtyDriver::PathProblem::NotSerial ? Result::BadOptions : Result::NotFound;
    }
    tty_ = std::make_unique<TtyDriver>(o.ttys, o.resetLines);
    FtSetDriver(tty_.get());
    selected_ = true;
    return Result::Ok;
  }
  if (o.Simulated()) {
    vxsim::Bench& bench = vxsim::Bench::Instance();
    bench.Clear();
    for (const SimCableRequest& r : o.simCables) {
      std::string description = r.description;
      if (r.kind == SimCableRequest::Kind::Default) description = defaultBoard;
      if (r.kind == SimCableRequest::Kind::Unplugged) description = "none";
      std::string message;
      const int index = bench.AddCableFromDescription(description, &message);
      if (index < 0) {
        bench.Clear();
        unplugAfterListing_.clear();
        *error = "--board " + description + ": " + message + " (see --help-boards)";
        return Result::BadOptions;
      }
      if (r.kind == SimCableRequest::Kind::Unplugged) unplugAfterListing_.push_back(index);
    }
    bench.SetWireTime(o.wireTime);
    FtSetDriver(&bench.Driver());
    selected_ = true;
    return Result::Ok;
  }
  // USB cables: through the driver in use, or through the D2XX library when it is asked for
  // or is the platform's. A library that cannot be loaded ends the run here, said once.
  FtDriver* usb = previous_;
  if (o.driver == kDriverLibFtdi && d2xx::kPlatformUsbLibrary) {
    *error = std::string("--driver ") + kDriverLibFtdi +
             ": not part of this build; here the USB cables go through the cable vendor's D2XX library (--driver " +
             kDriverD2xx + ")";
    return Result::BadOptions;
  }
  if (o.driver == kDriverD2xx || (o.driver.empty() && d2xx::kPlatformUsbLibrary)) {
    d2xx_ = D2xxDriver::Load(d2xx::kLibraryName, error);
    if (!d2xx_) {
      // A window that asked for no cable in particular still opens, for simulated boards
      // and serial ports another time, with no USB cable and the reason on show. The
      // driver in use stays the platform's own, which finds none.
      if (!UsbLibraryMayBeMissing(o)) return Result::NotFound;
      usbProblem_ = *error;
      error->clear();
      return Result::Ok;
    }
    usb = d2xx_.get();
  }
  for (const UsbId& id : o.usbIds) {
    std::string whyNot;
    if (!usb->AddUsbId(id.vendor, id.product, &whyNot)) {
      *error = "--usb-id: " + whyNot;
      return Result::BadOptions;
    }
  }
  if (o.serials.empty()) {  // every cable of the driver
    if (usb != previous_) {
      FtSetDriver(usb);
      selected_ = true;
    }
    return Result::Ok;
  }

  // The chosen USB cables, checked now: a serial number that matches no cable, or more
  // than one, stops the run before any port is touched.
  auto selection = std::make_unique<CableSelection>(*usb, o.serials);
  unsigned count = 0;
  if (selection->CreateDeviceInfoList(&count) != FT_OK) {
    *error = std::string("cannot list the cables (") + usb->BackendName() + ")";
    return Result::NotFound;
  }
  const std::vector<std::string> ambiguous = selection->Ambiguous();
  if (!ambiguous.empty()) {
    *error = "more than one cable has the serial number " + Joined(ambiguous) + "; --cable cannot tell them apart";
    return Result::NotFound;
  }
  const std::vector<std::string> missing = selection->Missing();
  if (!missing.empty()) {
    std::vector<std::string> seen;
    for (const std::string& serial : selection->SeenSerials())
      if (!serial.empty()) seen.push_back(serial);
    *error =
        std::string(missing.size() == 1 ? "no cable with the serial number " : "no cables with the serial numbers ") +
        Joined(missing) + " (" +
        (seen.empty() ? "no cable with a serial number is attached" : "attached: " + Joined(seen)) + ")";
    return Result::NotFound;
  }
  selection_ = std::move(selection);
  FtSetDriver(selection_.get());
  selected_ = true;
  return Result::Ok;
}

bool CableSet::RetryUsbLibrary() {
  if (usbProblem_.empty()) return false;
  std::string error;
  std::unique_ptr<D2xxDriver> loaded = D2xxDriver::Load(d2xx::kLibraryName, &error);
  if (!loaded) {
    usbProblem_ = error;
    return false;
  }
  d2xx_ = std::move(loaded);
  FtSetDriver(d2xx_.get());
  selected_ = true;
  usbProblem_.clear();
  return true;
}

void CableSet::AfterListing() {
  for (int index : unplugAfterListing_) vxsim::Bench::Instance().Unplug(index);
  unplugAfterListing_.clear();
}

}  // namespace vxstation
