#include "link/LibFtdiDriver.h"

#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <thread>
#include <vector>

#include "diag/Diag.h"
#include "link/Ft232rEeprom.h"
#include "link/FtdiApi.h"

namespace {

constexpr uint16_t kFtdiVendor = 0x0403;
// FT232R, FT-X (FT230X/FT231X/FT234X), FT232H: single-port bridges with CBUS bit-bang.
constexpr uint16_t kFtdiProducts[] = {0x6001, 0x6015, 0x6014};

struct ContextDeleter {
  FtdiApi* api;
  void operator()(ftdi_context* ctx) const {
    if (ctx) api->Free(ctx);
  }
};
using ContextPtr = std::unique_ptr<ftdi_context, ContextDeleter>;

ContextPtr NewContext(FtdiApi& api) { return ContextPtr(api.New(), ContextDeleter{&api}); }

// The attached bridges with the FTDI IDs or one of the extra IDs, in the order of their
// USB location. The entries hold references into ctx's USB session: they must go before
// ctx does.
std::vector<FtdiFoundDevice> FindCables(FtdiApi& api, ftdi_context* ctx, const std::vector<UsbId>& extraIds) {
  std::vector<FtdiFoundDevice> found;
  for (uint16_t product : kFtdiProducts) api.FindAll(ctx, kFtdiVendor, product, found);
  for (const UsbId& id : extraIds) api.FindAll(ctx, id.vendor, id.product, found);
  std::stable_sort(found.begin(), found.end(),
                   [](const FtdiFoundDevice& a, const FtdiFoundDevice& b) { return a.location < b.location; });
  return found;
}

std::string LocationText(const std::vector<uint8_t>& location) {
  std::string text;
  for (size_t i = 0; i < location.size(); ++i) {
    if (i == 1) text += '-';
    if (i > 1) text += '.';
    text += std::to_string(location[i]);
  }
  return text;
}

// Which of CBUS0 to CBUS3 of the bit-bang mode the EEPROM configures as I/O pins, as a
// mask in bits 0 to 3; false for chip types whose CBUS configuration is not known here.
bool CbusIoMask(ftdi_chip_type type, const int (&functions)[10], uint8_t* mask) {
  static constexpr int kPinsR[4] = {0, 1, 2, 3};
  static constexpr int kPins232H[4] = {5, 6, 8, 9};  // ACBUS5, 6, 8, 9
  const int* pins = nullptr;
  int ioMode = 0;
  switch (type) {
    case TYPE_R:
      pins = kPinsR;
      ioMode = CBUS_IOMODE;
      break;
    case TYPE_230X:
      pins = kPinsR;
      ioMode = CBUSX_IOMODE;
      break;
    case TYPE_232H:
      pins = kPins232H;
      ioMode = CBUSH_IOMODE;
      break;
    default:
      return false;
  }
  *mask = 0;
  for (int i = 0; i < 4; ++i)
    if (functions[pins[i]] == ioMode) *mask |= static_cast<uint8_t>(1u << i);
  return true;
}

FtStatus IoStatus(int result) { return result < 0 ? FT_IO_ERROR : FT_OK; }

}  // namespace

struct LibFtdiDriver::Cable {
  Cable(ContextPtr c, int index) : ctx(std::move(c)), deviceIndex(index) {}
  ContextPtr ctx;
  int deviceIndex;
  unsigned readTimeoutMs = 1000;
  bool cbusChecked = false;  // the EEPROM has been asked about the CBUS pins
  bool cbusKnown = false;    // ... and gave an answer
  uint8_t cbusIoMask = 0;
  unsigned char latencyMs = 16;  // the latency timer the user of the cable set (16: the chip's default)
  bool longWait = false;         // the timer is raised to kLongWaitLatencyMs for a long silence
};

namespace {
// A bridge with nothing to send answers each bulk read with a packet of its two status
// bytes when its latency timer runs out: with the 1 ms a job sets, a thousand packets a
// second while a chip erases. After kQuietBeforeLongWait without data the timer goes up
// to kLongWaitLatencyMs, which leaves the bridge's own packets full-speed (it sends a
// packet whenever 62 bytes are in, whatever its timer) and only delays the tail of the
// first reply by at most that long; the job's timer is back as soon as data come.
constexpr auto kQuietBeforeLongWait = std::chrono::milliseconds(20);
constexpr unsigned char kLongWaitLatencyMs = 16;
// A status packet never comes sooner than the latency timer on a real bridge; one that
// does (a bridge that answers an empty read at once) is paced to one per millisecond. The
// pause stays this short because no read is pending meanwhile, and the bridge's 256-byte
// receive buffer must not overflow at the highest speed a job uses.
constexpr auto kMinStatusPacketInterval = std::chrono::microseconds(1000);
}  // namespace

LibFtdiDriver::LibFtdiDriver() : LibFtdiDriver(LibFtdiApi()) {}
LibFtdiDriver::LibFtdiDriver(FtdiApi& api) : api_(api) {}
LibFtdiDriver::~LibFtdiDriver() {
  for (auto& [handle, cable] : cables_) api_.UsbClose(cable->ctx.get());
}

LibFtdiDriver::Cable* LibFtdiDriver::Find(FtHandle handle) {
  std::lock_guard lock(mutex_);
  const auto it = cables_.find(handle);
  return it == cables_.end() ? nullptr : it->second.get();
}

FtStatus LibFtdiDriver::Open(int deviceIndex, FtHandle* handle) {
  if (!handle) return FT_INVALID_PARAMETER;
  ContextPtr ctx = NewContext(api_);
  if (!ctx) return FT_OTHER_ERROR;
  {
    const std::vector<FtdiFoundDevice> found = FindCables(api_, ctx.get(), ExtraIds());
    if (deviceIndex < 0 || static_cast<size_t>(deviceIndex) >= found.size()) return FT_DEVICE_NOT_FOUND;
    if (api_.UsbOpenDev(ctx.get(), found[static_cast<size_t>(deviceIndex)].device.get()) < 0) {
      DiagOut("libftdi1: cannot open device %d: %s\n", deviceIndex, api_.ErrorString(ctx.get()));
      return FT_DEVICE_NOT_OPENED;
    }
  }
  // 8N1 without flow control, whatever an earlier user left in the bridge: a board that
  // does not drive CTS must not stall the requests.
  if (api_.SetLineProperty(ctx.get(), BITS_8, STOP_BIT_1, NONE) < 0 ||
      api_.SetFlowControl(ctx.get(), SIO_DISABLE_FLOW_CTRL) < 0) {
    api_.UsbClose(ctx.get());
    return FT_IO_ERROR;
  }
  auto cable = std::make_unique<Cable>(std::move(ctx), deviceIndex);
  const FtHandle h = reinterpret_cast<FtHandle>(cable.get());
  {
    std::lock_guard lock(mutex_);
    cables_.emplace(h, std::move(cable));
  }
  *handle = h;
  return FT_OK;
}

FtStatus LibFtdiDriver::Close(FtHandle handle) {
  std::unique_ptr<Cable> cable;
  {
    std::lock_guard lock(mutex_);
    const auto it = cables_.find(handle);
    if (it == cables_.end()) return FT_INVALID_HANDLE;
    cable = std::move(it->second);
    cables_.erase(it);
  }
  api_.UsbClose(cable->ctx.get());
  return FT_OK;
}

FtStatus LibFtdiDriver::ResetDevice(FtHandle handle) {
  Cable* cable = Find(handle);
  if (!cable) return FT_INVALID_HANDLE;
  return IoStatus(api_.UsbReset(cable->ctx.get()));
}

FtStatus LibFtdiDriver::Purge(FtHandle handle, unsigned mask) {
  Cable* cable = Find(handle);
  if (!cable) return FT_INVALID_HANDLE;
  int result = 0;
  if (mask & FT_PURGE_RX) result = std::min(result, api_.TciFlush(cable->ctx.get()));
  if (mask & FT_PURGE_TX) result = std::min(result, api_.TcoFlush(cable->ctx.get()));
  return IoStatus(result);
}

FtStatus LibFtdiDriver::SetBitMode(FtHandle handle, uint8_t value, uint8_t mode) {
  Cable* cable = Find(handle);
  if (!cable) return FT_INVALID_HANDLE;
  ftdi_context* ctx = cable->ctx.get();
  if (mode == FT_BITMODE_CBUS_BITBANG) {
    // A CBUS pin moves only when the EEPROM makes it an I/O pin; otherwise the bridge
    // accepts the value and the target line never changes.
    if (!cable->cbusChecked) {
      cable->cbusChecked = true;
      int functions[10] = {};
      if (api_.ReadCbusFunctions(ctx, functions) == 0)
        cable->cbusKnown = CbusIoMask(ctx->type, functions, &cable->cbusIoMask);
    }
    const unsigned notIo = (value >> 4) & ~cable->cbusIoMask & 0x0Fu;
    if (cable->cbusKnown && notIo) {
      const std::string problem = ft232r::NotIoProblem(notIo, CableSerial(cable->deviceIndex), ctx->type == TYPE_R);
      DiagOut("%s\n", problem.c_str());
      std::lock_guard lock(mutex_);
      problems_[cable->deviceIndex] = problem;
      return FT_OTHER_ERROR;
    }
  }
  return IoStatus(api_.SetBitmode(ctx, value, mode));
}

FtStatus LibFtdiDriver::SetTimeouts(FtHandle handle, unsigned readTimeoutMs, unsigned writeTimeoutMs) {
  Cable* cable = Find(handle);
  if (!cable) return FT_INVALID_HANDLE;
  cable->readTimeoutMs = readTimeoutMs;
  cable->ctx->usb_write_timeout = static_cast<int>(std::min<unsigned>(writeTimeoutMs, INT_MAX));
  return FT_OK;
}

FtStatus LibFtdiDriver::GetLatencyTimer(FtHandle handle, uint8_t* timerMs) {
  Cable* cable = Find(handle);
  if (!cable) return FT_INVALID_HANDLE;
  unsigned char latency = 0;
  if (api_.GetLatencyTimer(cable->ctx.get(), &latency) < 0) return FT_IO_ERROR;
  *timerMs = latency;
  return FT_OK;
}

FtStatus LibFtdiDriver::SetLatencyTimer(FtHandle handle, uint8_t timerMs) {
  Cable* cable = Find(handle);
  if (!cable) return FT_INVALID_HANDLE;
  const FtStatus status = IoStatus(api_.SetLatencyTimer(cable->ctx.get(), timerMs));
  if (status == FT_OK) {
    cable->latencyMs = timerMs;
    cable->longWait = false;
  }
  return status;
}

FtStatus LibFtdiDriver::SetUSBParameters(FtHandle handle, unsigned inTransferSize, unsigned outTransferSize) {
  Cable* cable = Find(handle);
  if (!cable) return FT_INVALID_HANDLE;
  const int in = api_.ReadDataSetChunksize(cable->ctx.get(), inTransferSize);
  const int out = api_.WriteDataSetChunksize(cable->ctx.get(), outTransferSize);
  return IoStatus(std::min(in, out));
}

FtStatus LibFtdiDriver::SetBaudRate(FtHandle handle, unsigned baudRate) {
  Cable* cable = Find(handle);
  if (!cable) return FT_INVALID_HANDLE;
  if (baudRate == 0 || baudRate > INT_MAX) return FT_INVALID_BAUD_RATE;
  ftdi_context* ctx = cable->ctx.get();
  // libftdi1 multiplies the rate by four while any bit-bang mode is on, CBUS mode
  // included, although the UART keeps running at the rate it is given; CBUS mode stays
  // on, so hide it for this one call.
  const unsigned char bitbang = ctx->bitbang_enabled;
  ctx->bitbang_enabled = 0;
  const int result = api_.SetBaudrate(ctx, static_cast<int>(baudRate));
  ctx->bitbang_enabled = bitbang;
  if (result == -1) return FT_INVALID_BAUD_RATE;
  return IoStatus(result);
}

FtStatus LibFtdiDriver::Read(FtHandle handle, void* buffer, unsigned count, unsigned* received) {
  Cable* cable = Find(handle);
  if (!cable) return FT_INVALID_HANDLE;
  ftdi_context* ctx = cable->ctx.get();
  auto* out = static_cast<unsigned char*>(buffer);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(cable->readTimeoutMs);
  // Each ftdi_read_data returns what has arrived once the bridge sends its next USB
  // packet, which it does as soon as data come or its latency timer runs out; the USB
  // timeout bounds a bridge that sends nothing at all. So the loop wakes with the
  // bridge's own packets and returns as soon as the count is complete.
  unsigned got = 0;
  Clock::time_point quietSince = Clock::now();
  while (got < count) {
    const Clock::time_point asked = Clock::now();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - asked).count();
    ctx->usb_read_timeout = static_cast<int>(std::clamp<long long>(left, 1, INT_MAX));  // 0 would mean forever
    const int want = static_cast<int>(std::min<unsigned>(count - got, INT_MAX));
    const int result = api_.ReadData(ctx, out + got, want);
    if (result < 0 && result != LIBUSB_ERROR_TIMEOUT) return FT_IO_ERROR;
    const Clock::time_point now = Clock::now();
    if (result > 0) {
      got += static_cast<unsigned>(result);
      quietSince = now;
      if (cable->longWait && api_.SetLatencyTimer(ctx, cable->latencyMs) >= 0) cable->longWait = false;
    } else if (result == 0) {
      if (!cable->longWait && cable->latencyMs < kLongWaitLatencyMs && now - quietSince >= kQuietBeforeLongWait &&
          api_.SetLatencyTimer(ctx, kLongWaitLatencyMs) >= 0)
        cable->longWait = true;
      if (now - asked < kMinStatusPacketInterval)
        std::this_thread::sleep_until(std::min(asked + kMinStatusPacketInterval, deadline));
    }
    if (got >= count || Clock::now() >= deadline) break;
  }
  *received = got;
  return FT_OK;
}

FtStatus LibFtdiDriver::Write(FtHandle handle, const void* buffer, unsigned count, unsigned* written) {
  Cable* cable = Find(handle);
  if (!cable) return FT_INVALID_HANDLE;
  if (count > INT_MAX) return FT_INVALID_PARAMETER;
  const int result =
      api_.WriteData(cable->ctx.get(), static_cast<const unsigned char*>(buffer), static_cast<int>(count));
  if (result < 0) return FT_IO_ERROR;
  if (written) *written = static_cast<unsigned>(result);
  // libftdi1 writes everything or fails; a short count means bytes were lost.
  return static_cast<unsigned>(result) == count ? FT_OK : FT_IO_ERROR;
}

FtStatus LibFtdiDriver::GetComPortNumber(FtHandle handle, long* comPortNumber) {
  if (!Find(handle)) return FT_INVALID_HANDLE;
  *comPortNumber = -1;
  return FT_OK;
}

FtStatus LibFtdiDriver::GetLibraryVersion(unsigned* version) {
  const ftdi_version_info info = api_.LibraryVersion();
  *version = (static_cast<unsigned>(info.major & 0xFF) << 16) | (static_cast<unsigned>(info.minor & 0xFF) << 8) |
             static_cast<unsigned>(info.micro & 0xFF);
  return FT_OK;
}

FtStatus LibFtdiDriver::CreateDeviceInfoList(unsigned* deviceCount) {
  *deviceCount = 0;
  ContextPtr ctx = NewContext(api_);
  if (!ctx) return FT_OTHER_ERROR;
  *deviceCount = static_cast<unsigned>(FindCables(api_, ctx.get(), ExtraIds()).size());
  return FT_OK;
}

std::string LibFtdiDriver::DescribeCable(int deviceIndex) {
  ContextPtr ctx = NewContext(api_);
  if (!ctx) return {};
  const std::vector<FtdiFoundDevice> found = FindCables(api_, ctx.get(), ExtraIds());
  if (deviceIndex < 0 || static_cast<size_t>(deviceIndex) >= found.size()) return {};
  const FtdiFoundDevice& device = found[static_cast<size_t>(deviceIndex)];
  std::string description;
  std::string serial;
  if (api_.GetStrings(ctx.get(), device.device.get(), description, serial) < 0 || description.empty()) {
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x:%04x", device.vendorId, device.productId);
    description = std::string("FTDI ") + ids;
  }
  std::string text = description;
  if (!serial.empty()) text += " (serial " + serial + ")";
  text += " at USB " + LocationText(device.location);
  return text;
}

std::string LibFtdiDriver::CableSerial(int deviceIndex) {
  ContextPtr ctx = NewContext(api_);
  if (!ctx) return {};
  const std::vector<FtdiFoundDevice> found = FindCables(api_, ctx.get(), ExtraIds());
  if (deviceIndex < 0 || static_cast<size_t>(deviceIndex) >= found.size()) return {};
  std::string description;
  std::string serial;
  if (api_.GetStrings(ctx.get(), found[static_cast<size_t>(deviceIndex)].device.get(), description, serial) < 0)
    return {};
  return serial;
}

bool LibFtdiDriver::AddUsbId(uint16_t vendor, uint16_t product, std::string* whyNot) {
  (void)whyNot;
  std::lock_guard lock(mutex_);
  const bool known = (vendor == kFtdiVendor && std::find(std::begin(kFtdiProducts), std::end(kFtdiProducts), product) !=
                                                   std::end(kFtdiProducts)) ||
                     std::any_of(extraIds_.begin(), extraIds_.end(),
                                 [&](const UsbId& id) { return id.vendor == vendor && id.product == product; });
  if (!known) extraIds_.push_back({vendor, product});
  return true;
}

std::vector<UsbId> LibFtdiDriver::ExtraIds() {
  std::lock_guard lock(mutex_);
  return extraIds_;
}

std::string LibFtdiDriver::CableProblem(int deviceIndex) {
  std::lock_guard lock(mutex_);
  const auto it = problems_.find(deviceIndex);
  return it == problems_.end() ? std::string() : it->second;
}

FtStatus LibFtdiDriver::GetChip(FtHandle handle, FtChip* chip) {
  Cable* cable = Find(handle);
  if (!cable) return FT_INVALID_HANDLE;
  switch (cable->ctx->type) {
    case TYPE_R:
      *chip = FtChip::Ft232r;
      break;
    case TYPE_230X:
      *chip = FtChip::FtX;
      break;
    case TYPE_232H:
      *chip = FtChip::Ft232h;
      break;
    default:
      *chip = FtChip::Other;
      break;
  }
  return FT_OK;
}

FtStatus LibFtdiDriver::ReadEepromWord(FtHandle handle, unsigned word, uint16_t* value) {
  Cable* cable = Find(handle);
  if (!cable) return FT_INVALID_HANDLE;
  if (!value || word > 0xFFFF) return FT_INVALID_PARAMETER;
  return api_.ReadEepromWord(cable->ctx.get(), static_cast<int>(word), value) == 0 ? FT_OK : FT_EEPROM_READ_FAILED;
}

FtStatus LibFtdiDriver::WriteEepromWord(FtHandle handle, unsigned word, uint16_t value) {
  Cable* cable = Find(handle);
  if (!cable) return FT_INVALID_HANDLE;
  if (word > 0xFFFF) return FT_INVALID_PARAMETER;
  return api_.WriteEepromWord(cable->ctx.get(), static_cast<int>(word), value) == 0 ? FT_OK : FT_EEPROM_WRITE_FAILED;
}
