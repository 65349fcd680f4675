#include "link/LibFtdiDriver.h"

#include <gtest/gtest.h>
#include <libusb.h>

#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "link/FtdiApi.h"
#include "link/Uart.h"
#include "support/DiagCapture.h"

namespace {

// Stands in for libftdi1 1.5 with its observable behaviour: ftdi_set_bitmode marks the
// context as bit-banging for every mode but reset, and ftdi_set_baudrate then
// multiplies the rate by four and refuses what the bridge cannot do (above 3 Mbaud).
// ftdi_read_data with nothing scripted (or before dataFrom) waits one period of the
// latency timer in force and returns 0, as a bridge's status-only packet; with
// instantEmpty it returns 0 at once, as an emulated bridge may.
class FakeFtdiApi : public FtdiApi {
 public:
  struct Device {
    uint16_t product;
    std::vector<uint8_t> location;
    ftdi_chip_type type = TYPE_R;
    uint16_t vendor = 0x0403;
  };

  std::vector<Device> devices;
  int liveContexts = 0;
  int liveDeviceRefs = 0;
  std::vector<std::string> calls;
  std::vector<int> openedDevices;  // indexes into devices
  int effectiveBaud = 0;
  std::vector<int> bitmodes;                         // bitmask << 8 | mode of each ftdi_set_bitmode
  std::deque<std::vector<uint8_t>> reads;            // what successive ftdi_read_data calls deliver
  std::deque<int> readErrors;                        // results returned before the scripted reads
  std::vector<int> readTimeouts;                     // usb_read_timeout at each ftdi_read_data
  std::chrono::steady_clock::time_point dataFrom{};  // the scripted reads arrive from then on
  bool instantEmpty = false;
  std::vector<int> latencies;  // each ftdi_set_latency_timer's value
  int cbusResult = 0;
  int cbusFunctions[10] = {};
  int eepromReads = 0;
  unsigned readChunk = 0, writeChunk = 0;

  ftdi_context* New() override {
    contexts_.push_back(std::make_unique<ftdi_context>());
    ++liveContexts;
    return contexts_.back().get();
  }
  void Free(ftdi_context*) override { --liveContexts; }
  int FindAll(ftdi_context*, uint16_t vendor, uint16_t product, std::vector<FtdiFoundDevice>& out) override {
    int found = 0;
    for (size_t i = 0; i < devices.size(); ++i) {
      if (devices[i].product != product || devices[i].vendor != vendor) continue;
      ++liveDeviceRefs;
      auto* tag = reinterpret_cast<libusb_device*>(&tags_[i]);
      out.push_back({std::shared_ptr<libusb_device>(tag, [this](libusb_device*) { --liveDeviceRefs; }), product,
                     devices[i].location});
      ++found;
    }
    return found;
  }
  int GetStrings(ftdi_context*, libusb_device* device, std::string& description, std::string& serial) override {
    description = "FT232R USB UART";
    serial = "A" + std::to_string(IndexOf(device));
    return 0;
  }
  int UsbOpenDev(ftdi_context* ctx, libusb_device* device) override {
    calls.push_back("usb_open_dev");
    const int index = IndexOf(device);
    openedDevices.push_back(index);
    ctx->type = devices[static_cast<size_t>(index)].type;
    return 0;
  }
  int UsbClose(ftdi_context*) override { return Record("usb_close"); }
  int UsbReset(ftdi_context*) override { return Record("usb_reset"); }
  int TciFlush(ftdi_context*) override { return Record("tciflush"); }
  int TcoFlush(ftdi_context*) override { return Record("tcoflush"); }
  int SetLineProperty(ftdi_context*, ftdi_bits_type bits, ftdi_stopbits_type stop, ftdi_parity_type parity) override {
    EXPECT_EQ(bits, BITS_8);
    EXPECT_EQ(stop, STOP_BIT_1);
    EXPECT_EQ(parity, NONE);
    return Record("set_line_property");
  }
  int SetFlowControl(ftdi_context*, int flowControl) override {
    EXPECT_EQ(flowControl, SIO_DISABLE_FLOW_CTRL);
    return Record("setflowctrl");
  }
  int SetBitmode(ftdi_context* ctx, unsigned char bitmask, unsigned char mode) override {
    ctx->bitbang_enabled = mode == BITMODE_RESET ? 0 : 1;
    bitmodes.push_back(bitmask << 8 | mode);
    return Record("set_bitmode");
  }
  int SetBaudrate(ftdi_context* ctx, int baudRate) override {
    calls.push_back("set_baudrate");
    if (ctx->bitbang_enabled) baudRate *= 4;
    if (baudRate <= 0 || baudRate > 3000000) return -1;
    ctx->baudrate = effectiveBaud = baudRate;
    return 0;
  }
  int SetLatencyTimer(ftdi_context*, unsigned char latency) override {
    latency_ = latency;
    latencies.push_back(latency);
    return Record("set_latency_timer");
  }
  int GetLatencyTimer(ftdi_context*, unsigned char* latency) override {
    *latency = latency_;
    return Record("get_latency_timer");
  }
  int ReadDataSetChunksize(ftdi_context*, unsigned size) override {
    readChunk = size;
    return 0;
  }
  int WriteDataSetChunksize(ftdi_context*, unsigned size) override {
    writeChunk = size;
    return 0;
  }
  int ReadData(ftdi_context* ctx, unsigned char* buffer, int size) override {
    readTimeouts.push_back(ctx->usb_read_timeout);
    if (!readErrors.empty()) {
      const int result = readErrors.front();
      readErrors.pop_front();
      return result;
    }
    if (reads.empty() || std::chrono::steady_clock::now() < dataFrom) {
      if (!instantEmpty) std::this_thread::sleep_for(std::chrono::milliseconds(latency_));
      return 0;
    }
    std::vector<uint8_t>& chunk = reads.front();
    const size_t n = std::min(chunk.size(), static_cast<size_t>(size));
    std::copy_n(chunk.begin(), n, buffer);
    chunk.erase(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    if (chunk.empty()) reads.pop_front();
    return static_cast<int>(n);
  }
  int WriteData(ftdi_context*, const unsigned char* buffer, int size) override {
    written.insert(written.end(), buffer, buffer + size);
    return size;
  }
  int ReadCbusFunctions(ftdi_context*, int (&functions)[10]) override {
    ++eepromReads;
    std::copy_n(cbusFunctions, 10, functions);
    return cbusResult;
  }
  ftdi_version_info LibraryVersion() override { return {1, 5, 0, "1.5", "unknown"}; }
  const char* ErrorString(ftdi_context*) override { return "usb_open() failed"; }

  std::vector<uint8_t> written;
  ftdi_context* LastContext() { return contexts_.back().get(); }

 private:
  int Record(const char* name) {
    calls.push_back(name);
    return 0;
  }
  int IndexOf(libusb_device* device) const {
    return static_cast<int>(reinterpret_cast<const char*>(device) - reinterpret_cast<const char*>(tags_));
  }
  std::vector<std::unique_ptr<ftdi_context>> contexts_;
  char tags_[16] = {};
  unsigned char latency_ = 16;
};

class LibFtdiDriverTest : public ::testing::Test {
 protected:
  LibFtdiDriverTest() : driver(api) {
    api.devices = {{0x6001, {1, 2}, TYPE_R}};
    for (int& f : api.cbusFunctions) f = CBUS_IOMODE;
  }

  FtHandle OpenCable() {
    FtHandle handle = nullptr;
    EXPECT_EQ(driver.Open(0, &handle), FT_OK);
    return handle;
  }

  FakeFtdiApi api;
  LibFtdiDriver driver;
  DiagCapture diag;
};

TEST_F(LibFtdiDriverTest, CablesAreNumberedByUsbLocationAcrossProducts) {
  api.devices = {{0x6015, {1, 3}}, {0x6001, {1, 2, 4}}, {0x6001, {1, 2}}, {0x6010, {1, 1}}};
  unsigned count = 0;
  EXPECT_EQ(driver.CreateDeviceInfoList(&count), FT_OK);
  EXPECT_EQ(count, 3u);  // the dual-port 0x6010 is not one of ours
  EXPECT_EQ(driver.DescribeCable(0), "FT232R USB UART (serial A2) at USB 1-2");
  EXPECT_EQ(driver.DescribeCable(2), "FT232R USB UART (serial A0) at USB 1-3");
  EXPECT_EQ(driver.DescribeCable(3), "");

  FtHandle handle = nullptr;
  ASSERT_EQ(driver.Open(1, &handle), FT_OK);
  EXPECT_EQ(api.openedDevices, (std::vector<int>{1}));
  EXPECT_EQ(api.calls, (std::vector<std::string>{"usb_open_dev", "set_line_property", "setflowctrl"}));
  EXPECT_EQ(driver.Open(3, &handle), FT_DEVICE_NOT_FOUND);

  EXPECT_EQ(api.liveContexts, 1);  // only the open cable's
  EXPECT_EQ(api.liveDeviceRefs, 0);
  EXPECT_EQ(driver.Close(handle), FT_OK);
  EXPECT_EQ(api.liveContexts, 0);
  EXPECT_EQ(driver.Close(handle), FT_INVALID_HANDLE);
  EXPECT_EQ(driver.ResetDevice(handle), FT_INVALID_HANDLE);
}

// libftdi1 1.5 multiplies the rate by four once any bit-bang mode is on, and CBUS mode
// stays on all the time: without care 1 000 000 baud fails and 115 200 runs at 460 800.
TEST_F(LibFtdiDriverTest, BaudRateTakesEffectInCbusBitBangMode) {
  ftdi_context probe{};
  api.SetBitmode(&probe, 0xCC, BITMODE_CBUS);
  EXPECT_EQ(api.SetBaudrate(&probe, 1000000), -1) << "the stand-in no longer shows the trap";

  FtSetDriver(&driver);
  FtHandle handle = nullptr;
  ASSERT_EQ(UART_Open(0, 1000000, &handle), 0);
  EXPECT_EQ(api.effectiveBaud, 1000000);
  ASSERT_EQ(UART_EnterProgramMode(handle), 0);
  ASSERT_EQ(UART_SetBaudRate(handle, 115200), 0);
  EXPECT_EQ(api.effectiveBaud, 115200);
  EXPECT_EQ(api.bitmodes.back(), 0xCC << 8 | BITMODE_CBUS);
  // The library's own record of the mode is kept for everything else it does.
  EXPECT_EQ(api.LastContext()->bitbang_enabled, 1);
  FtSetDriver(nullptr);
  EXPECT_EQ(driver.SetBaudRate(handle, 0), FT_INVALID_BAUD_RATE);
  EXPECT_EQ(driver.SetBaudRate(handle, 4000000), FT_INVALID_BAUD_RATE);
  EXPECT_EQ(driver.Close(handle), FT_OK);
}

TEST_F(LibFtdiDriverTest, CbusModeIsRefusedWhenTheEepromDoesNotMakeThePinsIo) {
  struct Case {
    ftdi_chip_type type;
    std::vector<std::pair<int, int>> functions;  // EEPROM CBUS function index, value
    int eepromResult;
    FtStatus expected;
    const char* output;
  };
  const Case cases[] = {
      {TYPE_R, {{2, CBUS_TXDEN}, {3, CBUS_PWREN}}, 0, FT_OTHER_ERROR, "CBUS2 and CBUS3 of this cable are not I/O"},
      {TYPE_R, {{3, CBUS_SLEEP}}, 0, FT_OTHER_ERROR, "CBUS3 of this cable"},
      // Only CBUS2 and CBUS3 are outputs; CBUS0 and CBUS1 may keep their LED functions.
      {TYPE_R, {{0, CBUS_TXLED}, {1, CBUS_RXLED}, {2, CBUS_IOMODE}, {3, CBUS_IOMODE}}, 0, FT_OK, ""},
      {TYPE_R, {{2, CBUS_TXDEN}}, -1, FT_OK, ""},  // unreadable EEPROM: not known, go on
      {TYPE_230X, {{2, CBUSX_IOMODE}, {3, CBUSX_IOMODE}}, 0, FT_OK, ""},
      {TYPE_230X, {{2, CBUSX_TXLED}, {3, CBUSX_IOMODE}}, 0, FT_OTHER_ERROR, "CBUS2 of this cable"},
      {TYPE_232H, {{8, CBUSH_IOMODE}, {9, CBUSH_IOMODE}}, 0, FT_OK, ""},
      {TYPE_232H, {{8, CBUSH_IOMODE}, {9, CBUSH_TRISTATE}}, 0, FT_OTHER_ERROR, "CBUS3 of this cable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << ", expect " << c.expected);
    api.devices[0].type = c.type;
    for (int& f : api.cbusFunctions) f = 0;
    for (const auto& [index, value] : c.functions) api.cbusFunctions[index] = value;
    api.cbusResult = c.eepromResult;
    api.bitmodes.clear();
    api.eepromReads = 0;
    diag.Clear();

    const FtHandle handle = OpenCable();
    EXPECT_EQ(driver.SetBitMode(handle, 0xCC, FT_BITMODE_CBUS_BITBANG), c.expected);
    EXPECT_EQ(driver.SetBitMode(handle, 0xC0, FT_BITMODE_CBUS_BITBANG), c.expected);
    EXPECT_EQ(api.eepromReads, 1);  // once per open cable
    EXPECT_EQ(api.bitmodes.size(), c.expected == FT_OK ? 2u : 0u);
    if (*c.output) {
      EXPECT_NE(diag.Out().find(c.output), std::string::npos) << diag.Out();
      // An FT232R is prepared by the program itself; the other bridges by the vendor's tool.
      EXPECT_NE(diag.Out().find(c.type == TYPE_R ? "prepare it with 'vxprog setup-cables" : "vendor's EEPROM tool"),
                std::string::npos)
          << diag.Out();
      // The port's line names the problem too (the controller asks for it).
      EXPECT_NE(driver.CableProblem(0).find(c.output), std::string::npos) << driver.CableProblem(0);
    } else {
      EXPECT_EQ(diag.Out(), "");
    }
    // Leaving bit-bang mode needs no I/O pins.
    EXPECT_EQ(driver.SetBitMode(handle, 0x00, FT_BITMODE_RESET), FT_OK);
    EXPECT_EQ(driver.Close(handle), FT_OK);
  }
}

TEST_F(LibFtdiDriverTest, ReadReturnsAsSoonAsTheCountHasArrived) {
  const FtHandle handle = OpenCable();
  ASSERT_EQ(driver.SetTimeouts(handle, 60000, 10000), FT_OK);
  api.reads = {{1, 2}, {}, {3, 4, 5, 6}, {7}};
  uint8_t buffer[5] = {};
  unsigned received = 0;
  ASSERT_EQ(driver.Read(handle, buffer, 5, &received), FT_OK);
  EXPECT_EQ(received, 5u);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  // Three calls: 2 bytes, nothing, the remaining 3; the rest stays for the next read.
  ASSERT_EQ(api.readTimeouts.size(), 3u);
  for (int timeout : api.readTimeouts) {
    EXPECT_GE(timeout, 1);  // 0 would make libusb wait forever
    EXPECT_LE(timeout, 60000);
  }
  ASSERT_EQ(driver.Read(handle, buffer, 2, &received), FT_OK);
  EXPECT_EQ(received, 2u);
  EXPECT_EQ(buffer[0], 6);
  EXPECT_EQ(buffer[1], 7);
}

TEST_F(LibFtdiDriverTest, ReadGivesAShortCountWhenTheTimeoutPasses) {
  const FtHandle handle = OpenCable();
  ASSERT_EQ(driver.SetTimeouts(handle, 30, 10000), FT_OK);
  api.reads = {{0x55}};
  api.readErrors = {LIBUSB_ERROR_TIMEOUT};  // a bridge that stayed silent for a USB timeout
  uint8_t buffer[4] = {};
  unsigned received = 99;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(driver.Read(handle, buffer, 4, &received), FT_OK);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  EXPECT_EQ(received, 1u);
  EXPECT_EQ(buffer[0], 0x55);

  api.readErrors = {LIBUSB_ERROR_IO};
  received = 99;
  EXPECT_EQ(driver.Read(handle, buffer, 4, &received), FT_IO_ERROR);
  EXPECT_EQ(received, 99u);
}

// While a chip works on a long request the bridge has nothing to send for a long time:
// the driver then raises the latency timer (fewer status-only packets to wake for) and
// sets the job's timer again with the first data. A bridge that answers an empty read at
// once is paced instead of being asked thousands of times a second.
TEST_F(LibFtdiDriverTest, ALongSilenceIsWaitedForWithoutPollingTheBridge) {
  const FtHandle handle = OpenCable();
  ASSERT_EQ(driver.SetTimeouts(handle, 5000, 1000), FT_OK);
  ASSERT_EQ(driver.SetLatencyTimer(handle, 1), FT_OK);
  api.latencies.clear();
  api.reads = {{0xAA}, {0xBB}};
  api.dataFrom = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
  uint8_t buffer[2] = {};
  unsigned received = 0;
  ASSERT_EQ(driver.Read(handle, buffer, 1, &received), FT_OK);
  ASSERT_EQ(received, 1u);
  EXPECT_EQ(buffer[0], 0xAA);
  EXPECT_EQ(api.latencies, (std::vector<int>{16, 1}));
  // About 20 packets at 1 ms, then one each 16 ms; at 1 ms throughout it would be 400.
  EXPECT_LT(api.readTimeouts.size(), 100u);
  // The next read runs at the job's timer: nothing is set again.
  ASSERT_EQ(driver.Read(handle, buffer, 1, &received), FT_OK);
  EXPECT_EQ(api.latencies.size(), 2u);

  api.readTimeouts.clear();
  api.instantEmpty = true;
  ASSERT_EQ(driver.SetTimeouts(handle, 200, 1000), FT_OK);
  ASSERT_EQ(driver.Read(handle, buffer, 1, &received), FT_OK);
  EXPECT_EQ(received, 0u);
  EXPECT_LE(api.readTimeouts.size(), 201u);  // at most one per millisecond
}

// A cable whose EEPROM gives it IDs of its own is found once its IDs are added, in its
// place by USB location, and is described by them.
TEST_F(LibFtdiDriverTest, ACableWithItsOwnUsbIdsIsFoundOnceAdded) {
  api.devices = {{0x6001, {1, 3}}, {0xABCD, {1, 2}, TYPE_R, 0x1234}};
  unsigned count = 0;
  ASSERT_EQ(driver.CreateDeviceInfoList(&count), FT_OK);
  EXPECT_EQ(count, 1u);
  std::string whyNot;
  EXPECT_TRUE(driver.AddUsbId(0x1234, 0xABCD, &whyNot));
  EXPECT_TRUE(driver.AddUsbId(0x1234, 0xABCD, &whyNot));  // once is enough
  EXPECT_TRUE(driver.AddUsbId(0x0403, 0x6001, &whyNot));  // already looked for
  ASSERT_EQ(driver.CreateDeviceInfoList(&count), FT_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(driver.CableSerial(0), "A1");  // at USB 1-2, before the FT232R at 1-3
  EXPECT_EQ(driver.CableSerial(1), "A0");
}

TEST_F(LibFtdiDriverTest, TheOtherCallsMapOntoLibftdi) {
  const FtHandle handle = OpenCable();
  api.calls.clear();
  EXPECT_EQ(driver.ResetDevice(handle), FT_OK);
  EXPECT_EQ(driver.Purge(handle, FT_PURGE_RX), FT_OK);
  EXPECT_EQ(driver.Purge(handle, FT_PURGE_RX | FT_PURGE_TX), FT_OK);
  uint8_t latency = 0;
  EXPECT_EQ(driver.SetLatencyTimer(handle, 1), FT_OK);
  EXPECT_EQ(driver.GetLatencyTimer(handle, &latency), FT_OK);
  EXPECT_EQ(latency, 1);
  EXPECT_EQ(api.calls, (std::vector<std::string>{"usb_reset", "tciflush", "tciflush", "tcoflush", "set_latency_timer",
                                                 "get_latency_timer"}));
  EXPECT_EQ(driver.SetUSBParameters(handle, 16384, 4096), FT_OK);
  EXPECT_EQ(api.readChunk, 16384u);
  EXPECT_EQ(api.writeChunk, 4096u);

  const uint8_t frame[] = {0x0D, 0x0A, 0x1A};
  unsigned written = 0;
  EXPECT_EQ(driver.Write(handle, frame, sizeof frame, &written), FT_OK);
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(api.written, std::vector<uint8_t>(frame, frame + 3));

  long comPort = 0;
  EXPECT_EQ(driver.GetComPortNumber(handle, &comPort), FT_OK);
  EXPECT_EQ(comPort, -1);
  unsigned version = 0;
  EXPECT_EQ(driver.GetLibraryVersion(&version), FT_OK);
  EXPECT_EQ(version, 0x00010500u);
  EXPECT_EQ(driver.Close(handle), FT_OK);
}

}  // namespace
