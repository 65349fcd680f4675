#include "link/D2xxDriver.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>

#include "diag/Diag.h"
#include "link/Ft232rEeprom.h"
#include "platform/DynamicLibrary.h"

namespace {

// The library's status as this interface's: the published values are the same numbers.
FtStatus Ft(d2xx::Status status) {
  return status <= static_cast<d2xx::Status>(INT_MAX) ? static_cast<FtStatus>(status) : FT_OTHER_ERROR;
}

FtHandle ToFt(d2xx::Handle handle) { return static_cast<FtHandle>(handle); }
d2xx::Handle ToD2xx(FtHandle handle) { return static_cast<d2xx::Handle>(handle); }

// A fixed-size, NUL-terminated field of the library; one without its NUL is cut at the
// field's end rather than read beyond it.
std::string Field(const char* bytes, size_t size) { return std::string(bytes, strnlen(bytes, size)); }

bool HasCbusPins(uint32_t type) {
  return type == d2xx::kDevice232R || type == d2xx::kDevice232H || type == d2xx::kDeviceXSeries;
}

// FTDI's product IDs of the bridges above, which every library looks for on its own.
constexpr uint16_t kFtdiProducts[] = {0x6001, 0x6015, 0x6014};

FtChip ChipOf(uint32_t type) {
  switch (type) {
    case d2xx::kDevice232R:
      return FtChip::Ft232r;
    case d2xx::kDeviceXSeries:
      return FtChip::FtX;
    case d2xx::kDevice232H:
      return FtChip::Ft232h;
    default:
      return FtChip::Other;
  }
}

constexpr const char* kInstallHint = "install the cable vendor's D2XX driver package";

}  // namespace

std::unique_ptr<D2xxDriver> D2xxDriver::Load(const std::string& library, std::string* error) {
  std::string why;
  std::unique_ptr<vxplatform::DynamicLibrary> loaded = vxplatform::DynamicLibrary::Open(library, why);
  if (!loaded) {
    *error = library + " not found: " + kInstallHint + (why.empty() ? "" : " (" + why + ")");
    return nullptr;
  }
  d2xx::Api api;
  std::string missing;
  if (!d2xx::FindCalls(*loaded, &api, &missing)) {
    *error =
        library + " has no " + missing + ": it is not the cable vendor's D2XX library, or too old; " + kInstallHint;
    return nullptr;
  }
  return std::make_unique<D2xxDriver>(std::move(loaded), api);
}

D2xxDriver::D2xxDriver(std::unique_ptr<vxplatform::DynamicLibrary> library, const d2xx::Api& api)
    : library_(std::move(library)), api_(api) {}

D2xxDriver::~D2xxDriver() {
  for (const auto& [handle, cable] : open_) api_.close(ToD2xx(handle));
}

bool D2xxDriver::IdWanted(uint32_t id) {
  if (id >> 16 == d2xx::kFtdiVendor) return true;
  std::lock_guard lock(mutex_);
  for (const UsbId& extra : extraIds_)
    if ((static_cast<uint32_t>(extra.vendor) << 16 | extra.product) == id) return true;
  return false;
}

bool D2xxDriver::AddUsbId(uint16_t vendor, uint16_t product, std::string* whyNot) {
  std::lock_guard lock(mutex_);
  if (vendor == d2xx::kFtdiVendor &&
      std::find(std::begin(kFtdiProducts), std::end(kFtdiProducts), product) != std::end(kFtdiProducts))
    return true;
  for (const UsbId& extra : extraIds_)
    if (extra.vendor == vendor && extra.product == product) return true;
  if (api_.setVIDPID) {
    // The library looks for one pair of IDs besides FTDI's own.
    if (!extraIds_.empty()) {
      *whyNot = "the D2XX library on this platform looks for one USB ID besides FTDI's own; give one --usb-id";
      return false;
    }
    const d2xx::Status status = api_.setVIDPID(vendor, product);
    if (status != d2xx::kOk) {
      *whyNot = "the D2XX library refused the ID (FT_SetVIDPID status " + std::to_string(status) + ")";
      return false;
    }
  } else if (!d2xx::kPlatformUsbLibrary) {
    *whyNot =
        "this D2XX library cannot look for other USB IDs (it has no FT_SetVIDPID); use --driver libftdi1 for such "
        "cables";
    return false;
  }
  // Without FT_SetVIDPID (Windows) the device list already holds every device the vendor's
  // driver serves, each with its IDs: the list is filtered by them.
  extraIds_.push_back({vendor, product});
  return true;
}

FtStatus D2xxDriver::Refresh() {
  uint32_t count = 0;
  const d2xx::Status status = api_.createDeviceInfoList(&count);
  std::vector<Listed> listed;
  if (status == d2xx::kOk) {
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t flags = 0;
      uint32_t type = 0;
      uint32_t id = 0;
      uint32_t location = 0;
      char serial[d2xx::kSerialBytes] = {};
      char description[d2xx::kDescriptionBytes] = {};
      d2xx::Handle handle = nullptr;
      if (api_.getDeviceInfoDetail(i, &flags, &type, &id, &location, serial, description, &handle) != d2xx::kOk)
        continue;
      Listed cable;
      cable.libraryIndex = i;
      cable.serial = Field(serial, sizeof serial);
      cable.description = Field(description, sizeof description);
      cable.type = type;
      cable.id = id;
      // A cable open here is listed as opened, with the handle this driver holds; it keeps
      // what it was listed with when it was opened.
      if ((flags & d2xx::kFlagOpened) && handle) {
        std::lock_guard lock(mutex_);
        const auto mine = open_.find(ToFt(handle));
        if (mine != open_.end()) {
          listed.push_back(mine->second.listed);
          listed.back().libraryIndex = i;
          continue;
        }
      }
      // A cable open in another program is listed without its details; it stays in the
      // list so that the operator learns why it cannot be used.
      cable.openElsewhere = (flags & d2xx::kFlagOpened) != 0;
      if (!cable.openElsewhere && (!HasCbusPins(type) || !IdWanted(id))) continue;
      listed.push_back(std::move(cable));
    }
  }
  std::lock_guard lock(mutex_);
  listedOnce_ = true;
  listed_ = std::move(listed);
  return Ft(status);
}

bool D2xxDriver::ListedAt(int deviceIndex, Listed* cable) {
  bool listedOnce = false;
  {
    std::lock_guard lock(mutex_);
    listedOnce = listedOnce_;
  }
  if (!listedOnce) Refresh();
  std::lock_guard lock(mutex_);
  if (deviceIndex < 0 || static_cast<size_t>(deviceIndex) >= listed_.size()) return false;
  *cable = listed_[static_cast<size_t>(deviceIndex)];
  return true;
}

d2xx::Handle D2xxDriver::Known(FtHandle handle) {
  std::lock_guard lock(mutex_);
  return open_.count(handle) ? ToD2xx(handle) : nullptr;
}

FtStatus D2xxDriver::Open(int deviceIndex, FtHandle* handle) {
  if (!handle) return FT_INVALID_PARAMETER;
  Listed cable;
  if (!ListedAt(deviceIndex, &cable)) return FT_DEVICE_NOT_FOUND;
  d2xx::Handle h = nullptr;
  // By serial number where the cable has one, so that the index names the cable listed
  // whatever was plugged in or pulled out since.
  std::string serial = cable.serial;
  const d2xx::Status opened = serial.empty() ? api_.open(static_cast<int>(cable.libraryIndex), &h)
                                             : api_.openEx(serial.data(), d2xx::kOpenBySerialNumber, &h);
  if (opened != d2xx::kOk || !h) {
    DiagOut("D2XX: cannot open device %d: status %u\n", deviceIndex, static_cast<unsigned>(opened));
    return opened == d2xx::kOk ? FT_DEVICE_NOT_OPENED : Ft(opened);
  }
  // 8N1 without flow control, whatever an earlier user left in the bridge: a board that
  // does not drive CTS must not stall the requests.
  if (api_.setDataCharacteristics(h, d2xx::kBits8, d2xx::kStopBits1, d2xx::kParityNone) != d2xx::kOk ||
      api_.setFlowControl(h, d2xx::kFlowNone, 0, 0) != d2xx::kOk) {
    api_.close(h);
    return FT_IO_ERROR;
  }
  std::lock_guard lock(mutex_);
  OpenCable entry;
  entry.listed = cable;
  entry.deviceIndex = deviceIndex;
  open_.emplace(ToFt(h), entry);
  problems_.erase(deviceIndex);
  *handle = ToFt(h);
  return FT_OK;
}

FtStatus D2xxDriver::Close(FtHandle handle) {
  {
    std::lock_guard lock(mutex_);
    if (!open_.erase(handle)) return FT_INVALID_HANDLE;
  }
  return Ft(api_.close(ToD2xx(handle)));
}

FtStatus D2xxDriver::ResetDevice(FtHandle handle) {
  d2xx::Handle h = Known(handle);
  return h ? Ft(api_.resetDevice(h)) : FT_INVALID_HANDLE;
}

FtStatus D2xxDriver::Purge(FtHandle handle, unsigned mask) {
  d2xx::Handle h = Known(handle);
  return h ? Ft(api_.purge(h, mask)) : FT_INVALID_HANDLE;
}

std::string D2xxDriver::CbusProblem(FtHandle handle, uint8_t value) {
  OpenCable* cable = nullptr;
  {
    std::lock_guard lock(mutex_);
    const auto it = open_.find(handle);
    if (it == open_.end()) return {};
    cable = &it->second;  // stays while the handle is open; one thread uses a cable at a time
  }
  // A CBUS pin moves only when the EEPROM makes it an I/O pin; otherwise the bridge
  // accepts the value and the target line never changes. The FT232R's layout is known
  // here; an EEPROM that is blank or fails its checksum tells nothing.
  if (!cable->cbusChecked) {
    cable->cbusChecked = true;
    if (cable->listed.type == d2xx::kDevice232R) {
      ft232r::Eeprom eeprom{};
      bool read = true;
      for (unsigned word = 0; read && word < ft232r::kWords; ++word)
        read = api_.readEE(ToD2xx(handle), word, &eeprom[word]) == d2xx::kOk;
      const ft232r::State state = read ? ft232r::Examine(eeprom) : ft232r::State::Blank;
      if (state == ft232r::State::Prepared || state == ft232r::State::NeedsPreparing) {
        cable->cbusKnown = true;
        cable->cbusIoMask = ft232r::CbusIoMask(eeprom);
      }
    }
  }
  const unsigned notIo = (value >> 4) & ~cable->cbusIoMask & 0x0Fu;
  if (!cable->cbusKnown || !notIo) return {};
  const std::string problem = ft232r::NotIoProblem(notIo, cable->listed.serial, true);
  std::lock_guard lock(mutex_);
  problems_[cable->deviceIndex] = problem;
  return problem;
}

FtStatus D2xxDriver::SetBitMode(FtHandle handle, uint8_t value, uint8_t mode) {
  d2xx::Handle h = Known(handle);
  if (!h) return FT_INVALID_HANDLE;
  if (mode == FT_BITMODE_CBUS_BITBANG) {
    const std::string problem = CbusProblem(handle, value);
    if (!problem.empty()) {
      DiagOut("%s\n", problem.c_str());
      return FT_OTHER_ERROR;
    }
  }
  return Ft(api_.setBitMode(h, value, mode));
}

FtStatus D2xxDriver::SetTimeouts(FtHandle handle, unsigned readTimeoutMs, unsigned writeTimeoutMs) {
  d2xx::Handle h = Known(handle);
  return h ? Ft(api_.setTimeouts(h, readTimeoutMs, writeTimeoutMs)) : FT_INVALID_HANDLE;
}

FtStatus D2xxDriver::GetLatencyTimer(FtHandle handle, uint8_t* timerMs) {
  if (!timerMs) return FT_INVALID_PARAMETER;
  d2xx::Handle h = Known(handle);
  return h ? Ft(api_.getLatencyTimer(h, timerMs)) : FT_INVALID_HANDLE;
}

FtStatus D2xxDriver::SetLatencyTimer(FtHandle handle, uint8_t timerMs) {
  d2xx::Handle h = Known(handle);
  return h ? Ft(api_.setLatencyTimer(h, timerMs)) : FT_INVALID_HANDLE;
}

FtStatus D2xxDriver::SetUSBParameters(FtHandle handle, unsigned inTransferSize, unsigned outTransferSize) {
  d2xx::Handle h = Known(handle);
  return h ? Ft(api_.setUSBParameters(h, inTransferSize, outTransferSize)) : FT_INVALID_HANDLE;
}

FtStatus D2xxDriver::SetBaudRate(FtHandle handle, unsigned baudRate) {
  d2xx::Handle h = Known(handle);
  return h ? Ft(api_.setBaudRate(h, baudRate)) : FT_INVALID_HANDLE;
}

FtStatus D2xxDriver::Read(FtHandle handle, void* buffer, unsigned count, unsigned* received) {
  if (!received || (count > 0 && !buffer)) return FT_INVALID_PARAMETER;
  d2xx::Handle h = Known(handle);
  if (!h) return FT_INVALID_HANDLE;
  uint32_t got = 0;
  const d2xx::Status status = api_.read(h, buffer, count, &got);
  if (status != d2xx::kOk) return Ft(status);
  // More than asked would mean the library wrote past the buffer; nothing read is trusted.
  if (got > count) return FT_IO_ERROR;
  *received = got;
  return FT_OK;
}

FtStatus D2xxDriver::Write(FtHandle handle, const void* buffer, unsigned count, unsigned* written) {
  if (count > 0 && !buffer) return FT_INVALID_PARAMETER;
  d2xx::Handle h = Known(handle);
  if (!h) return FT_INVALID_HANDLE;
  uint32_t sent = 0;
  // The library's write takes a non-const buffer but does not change it.
  const d2xx::Status status = api_.write(h, const_cast<void*>(buffer), count, &sent);
  if (written) *written = sent;
  if (status != d2xx::kOk) return Ft(status);
  if (sent != count) {
    DiagOut("D2XX: write of %u bytes reported %u written\n", count, static_cast<unsigned>(sent));
    return FT_IO_ERROR;
  }
  return FT_OK;
}

FtStatus D2xxDriver::GetComPortNumber(FtHandle handle, long* comPortNumber) {
  if (!comPortNumber) return FT_INVALID_PARAMETER;
  d2xx::Handle h = Known(handle);
  if (!h) return FT_INVALID_HANDLE;
  *comPortNumber = -1;
  if (!api_.getComPortNumber) return FT_OK;
  int32_t number = -1;
  const d2xx::Status status = api_.getComPortNumber(h, &number);
  if (status != d2xx::kOk) return Ft(status);
  *comPortNumber = number > 0 ? number : -1;
  return FT_OK;
}

FtStatus D2xxDriver::GetLibraryVersion(unsigned* version) {
  if (!version) return FT_INVALID_PARAMETER;
  uint32_t v = 0;
  const d2xx::Status status = api_.getLibraryVersion(&v);
  if (status == d2xx::kOk) *version = v;
  return Ft(status);
}

FtStatus D2xxDriver::CreateDeviceInfoList(unsigned* deviceCount) {
  if (!deviceCount) return FT_INVALID_PARAMETER;
  const FtStatus status = Refresh();
  std::lock_guard lock(mutex_);
  *deviceCount = status == FT_OK ? static_cast<unsigned>(listed_.size()) : 0;
  return status;
}

std::string D2xxDriver::DescribeCable(int deviceIndex) {
  Listed cable;
  if (!ListedAt(deviceIndex, &cable)) return {};
  std::string text = cable.description.empty() ? std::string("D2XX cable") : cable.description;
  if (!cable.serial.empty()) text += " (serial " + cable.serial + ")";
  if (cable.openElsewhere) text += ", in use by another program";
  return text;
}

std::string D2xxDriver::CableSerial(int deviceIndex) {
  Listed cable;
  return ListedAt(deviceIndex, &cable) ? cable.serial : std::string();
}

std::string D2xxDriver::CableProblem(int deviceIndex) {
  {
    std::lock_guard lock(mutex_);
    const auto known = problems_.find(deviceIndex);
    if (known != problems_.end()) return known->second;
  }
  Listed cable;
  if (!ListedAt(deviceIndex, &cable) || !cable.openElsewhere) return {};
  return "the cable is in use by another program: close that program, or unplug the cable and plug it in again";
}

FtStatus D2xxDriver::GetChip(FtHandle handle, FtChip* chip) {
  if (!chip) return FT_INVALID_PARAMETER;
  std::lock_guard lock(mutex_);
  const auto it = open_.find(handle);
  if (it == open_.end()) return FT_INVALID_HANDLE;
  *chip = ChipOf(it->second.listed.type);
  return FT_OK;
}

FtStatus D2xxDriver::ReadEepromWord(FtHandle handle, unsigned word, uint16_t* value) {
  if (!value) return FT_INVALID_PARAMETER;
  d2xx::Handle h = Known(handle);
  return h ? Ft(api_.readEE(h, word, value)) : FT_INVALID_HANDLE;
}

FtStatus D2xxDriver::WriteEepromWord(FtHandle handle, unsigned word, uint16_t value) {
  d2xx::Handle h = Known(handle);
  return h ? Ft(api_.writeEE(h, word, value)) : FT_INVALID_HANDLE;
}

FtStatus D2xxDriver::CyclePort(FtHandle handle) {
  d2xx::Handle h = Known(handle);
  if (!h) return FT_INVALID_HANDLE;
  return api_.cyclePort ? Ft(api_.cyclePort(h)) : FT_NOT_SUPPORTED;
}
