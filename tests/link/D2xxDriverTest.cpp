#include "link/D2xxDriver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/DiagCapture.h"

namespace {

// A library in the shape of the vendor's: a device list with a prepared cable, a
// dual-port bridge (no CBUS bit-bang pins) and a cable another program holds open (listed
// without details), and a cable whose writes and reads can be made to misreport.
struct FakeLibrary {
  struct Entry {
    uint32_t flags;
    uint32_t type;
    const char* serial;
  };
  std::vector<Entry> list = {{0, 5, "A1"}, {0, 6, "D2A"}, {1, 3, ""}};
  std::string openedSerial;
  std::vector<std::string> calls;
  uint32_t writeShortBy = 0;
  uint32_t readExtra = 0;
  int handleToken = 0;
};
FakeLibrary* g_fake = nullptr;

d2xx::Api FakeApi() {
  d2xx::Api api;
  api.createDeviceInfoList = [](uint32_t* count) -> d2xx::Status {
    *count = static_cast<uint32_t>(g_fake->list.size());
    return 0;
  };
  api.getDeviceInfoDetail = [](uint32_t i, uint32_t* flags, uint32_t* type, uint32_t* id, uint32_t* location,
                               void* serial, void* description, d2xx::Handle* handle) -> d2xx::Status {
    const FakeLibrary::Entry& e = g_fake->list.at(i);
    *flags = e.flags;
    *type = e.type;
    *id = 0x04036001;
    *location = i;
    std::snprintf(static_cast<char*>(serial), 16, "%s", e.serial);
    // A description that fills its whole field without a NUL must not be read beyond it.
    std::memset(description, 'D', 64);
    *handle = nullptr;
    return 0;
  };
  api.open = [](int, d2xx::Handle*) -> d2xx::Status { return 3; };  // the held cable
  api.openEx = [](void* serial, uint32_t how, d2xx::Handle* handle) -> d2xx::Status {
    if (how != d2xx::kOpenBySerialNumber) return 6;
    g_fake->openedSerial = static_cast<const char*>(serial);
    *handle = &g_fake->handleToken;
    return 0;
  };
  api.close = [](d2xx::Handle) -> d2xx::Status { return 0; };
  api.setDataCharacteristics = [](d2xx::Handle, uint8_t bits, uint8_t stop, uint8_t parity) -> d2xx::Status {
    g_fake->calls.push_back("format " + std::to_string(bits) + std::to_string(stop) + std::to_string(parity));
    return 0;
  };
  api.setFlowControl = [](d2xx::Handle, uint16_t flow, uint8_t, uint8_t) -> d2xx::Status {
    g_fake->calls.push_back("flow " + std::to_string(flow));
    return 0;
  };
  api.write = [](d2xx::Handle, void*, uint32_t count, uint32_t* written) -> d2xx::Status {
    *written = count - g_fake->writeShortBy;
    return 0;
  };
  api.read = [](d2xx::Handle, void*, uint32_t count, uint32_t* received) -> d2xx::Status {
    *received = count + g_fake->readExtra;
    return 0;
  };
  return api;
}

class D2xxDriverTest : public ::testing::Test {
 protected:
  void SetUp() override { g_fake = &fake_; }
  void TearDown() override { g_fake = nullptr; }
  FakeLibrary fake_;
  D2xxDriver driver_{nullptr, FakeApi()};
};

// Only the bridges with CBUS pins are cables; one held by another program stays listed so
// that the operator learns why it cannot be used. A cable is opened by its serial number
// and set to 8N1 without flow control.
TEST_F(D2xxDriverTest, ListsCablesAndOpensThemBySerialNumber) {
  unsigned count = 0;
  ASSERT_EQ(driver_.CreateDeviceInfoList(&count), FT_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(driver_.CableSerial(0), "A1");
  EXPECT_EQ(driver_.DescribeCable(0), std::string(64, 'D') + " (serial A1)");
  EXPECT_EQ(driver_.CableProblem(0), "");
  EXPECT_NE(driver_.CableProblem(1).find("in use by another program"), std::string::npos);

  FtHandle handle = nullptr;
  ASSERT_EQ(driver_.Open(0, &handle), FT_OK);
  EXPECT_EQ(fake_.openedSerial, "A1");
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"format 800", "flow 0"}));
  long com = 0;
  EXPECT_EQ(driver_.GetComPortNumber(handle, &com), FT_OK);
  EXPECT_EQ(com, -1);  // a library without the COM port call
  EXPECT_EQ(driver_.Close(handle), FT_OK);
  EXPECT_EQ(driver_.Close(handle), FT_INVALID_HANDLE);

  FtHandle held = nullptr;
  EXPECT_EQ(driver_.Open(1, &held), FT_DEVICE_NOT_OPENED);
  EXPECT_EQ(driver_.Open(2, &held), FT_DEVICE_NOT_FOUND);
}

// A write reported shorter than asked lost bytes on the way to the board, and a read
// reported longer than asked overran the buffer: neither is taken as a success.
TEST_F(D2xxDriverTest, MisreportedCountsAreFailures) {
  FtHandle handle = nullptr;
  ASSERT_EQ(driver_.Open(0, &handle), FT_OK);
  uint8_t bytes[8] = {};
  unsigned n = 0;
  EXPECT_EQ(driver_.Write(handle, bytes, 8, &n), FT_OK);
  EXPECT_EQ(driver_.Read(handle, bytes, 8, &n), FT_OK);
  EXPECT_EQ(n, 8u);

  fake_.writeShortBy = 3;
  fake_.readExtra = 1;
  DiagCapture diag;
  EXPECT_EQ(driver_.Write(handle, bytes, 8, &n), FT_IO_ERROR);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(driver_.Read(handle, bytes, 4, &n), FT_IO_ERROR);
  EXPECT_NE(diag.Out().find("write of 8 bytes reported 5 written"), std::string::npos) << diag.Out();
  driver_.Close(handle);
}

}  // namespace
