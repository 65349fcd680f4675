// Cables chosen by USB serial number: the chosen cables become the ports in the order
// given, wherever they sit in the driver's list, and a serial number that matches no
// cable, or more than one, stops the run before any driver is selected.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "link/D2xxDriver.h"
#include "link/FtDriver.h"
#include "ports/PortController.h"
#include "station/CableSet.h"
#include "support/FakeFtDriver.h"

namespace {

using vxstation::CableOptions;
using vxstation::CableSet;

// The scripted driver with a USB serial number per cable.
class SerialFake : public FakeFtDriver {
 public:
  void SetSerials(std::vector<std::string> serials) {
    serials_ = std::move(serials);
    SetDeviceCount(static_cast<unsigned>(serials_.size()));
  }
  std::string CableSerial(int deviceIndex) override {
    return deviceIndex >= 0 && static_cast<size_t>(deviceIndex) < serials_.size()
               ? serials_[static_cast<size_t>(deviceIndex)]
               : std::string();
  }

 private:
  std::vector<std::string> serials_;
};

class CableSetTest : public ::testing::Test {
 protected:
  void SetUp() override { FtSetDriver(&fake_); }
  void TearDown() override { FtSetDriver(nullptr); }

  // The fake's cable index that each port's Open reached.
  std::vector<int> OpenedCables(PortController& ctrl) {
    fake_.ClearCalls();
    std::vector<int> opened;
    for (int p = 0; p < ctrl.iDeviceCount; ++p) {
      FtHandle handle = nullptr;
      EXPECT_EQ(FtGetDriver().Open(ctrl.slots[p].iDeviceIndex, &handle), FT_OK);
      FtGetDriver().Close(handle);
    }
    for (const FakeFtDriver::Call& call : fake_.CallsNamed("Open")) opened.push_back(call.deviceIndex);
    return opened;
  }

  SerialFake fake_;
};

#ifndef _WIN32  // Windows stations take their USB cables from the D2XX library whatever driver is in use: tests/d2xx
TEST_F(CableSetTest, ChosenCablesAreThePortsInTheOrderGivenWhateverTheirPlace) {
  fake_.SetSerials({"A1", "A2", "A3", "A4"});
  CableOptions options;
  options.serials = {"A3", "A1"};
  std::string error;
  {
    CableSet cables;
    ASSERT_EQ(cables.Open(options, "vx7395", &error), CableSet::Result::Ok) << error;
    PortController ctrl;
    ASSERT_EQ(ctrl.EnumerateDevices(), 1);
    ASSERT_EQ(ctrl.iDeviceCount, 2);
    EXPECT_EQ(ctrl.CableName(0), "A3");
    EXPECT_EQ(ctrl.CableName(1), "A1");
    EXPECT_EQ(OpenedCables(ctrl), (std::vector<int>{2, 0}));

    // Plugged again in another order, with a cable more: each port keeps its cable.
    fake_.SetSerials({"A1", "A5", "A4", "A2", "A3"});
    ctrl.StopAll();
    ASSERT_EQ(ctrl.EnumerateDevices(), 1);
    ASSERT_EQ(ctrl.iDeviceCount, 2);
    EXPECT_EQ(OpenedCables(ctrl), (std::vector<int>{4, 0}));

    // A chosen cable pulled out keeps its port, which fails to open with the reason, and
    // is never replaced by another one: the next cable does not move up into it.
    fake_.SetSerials({"A1", "A2"});
    ctrl.StopAll();
    ASSERT_EQ(ctrl.EnumerateDevices(), 1);
    ASSERT_EQ(ctrl.iDeviceCount, 2);
    EXPECT_EQ(ctrl.CableName(0), "A3");
    EXPECT_EQ(ctrl.CableName(1), "A1");
    FtHandle handle = nullptr;
    EXPECT_NE(FtGetDriver().Open(ctrl.slots[0].iDeviceIndex, &handle), FT_OK);
    EXPECT_EQ(FtGetDriver().CableProblem(ctrl.slots[0].iDeviceIndex), "cable A3 is not attached");
    ASSERT_EQ(FtGetDriver().Open(ctrl.slots[1].iDeviceIndex, &handle), FT_OK);
    FtGetDriver().Close(handle);

    // Two cables with one serial number: the port says so.
    fake_.SetSerials({"A1", "A3", "A3"});
    ctrl.StopAll();
    ASSERT_EQ(ctrl.EnumerateDevices(), 1);
    EXPECT_EQ(FtGetDriver().CableProblem(ctrl.slots[0].iDeviceIndex),
              "more than one attached cable has serial number A3");
  }
  // The set gives the driver back that was in use before.
  EXPECT_EQ(&FtGetDriver(), &fake_);
}
#endif

#ifndef _WIN32  // Windows stations take their USB cables from the D2XX library whatever driver is in use: tests/d2xx
TEST_F(CableSetTest, WithoutChosenCablesEveryCableOfTheDriverIsUsed) {
  fake_.SetSerials({"A1", "A2", "A3"});
  CableSet cables;
  std::string error;
  ASSERT_EQ(cables.Open(CableOptions{}, "vx7395", &error), CableSet::Result::Ok) << error;
  EXPECT_EQ(&FtGetDriver(), &fake_);
  PortController ctrl;
  ASSERT_EQ(ctrl.EnumerateDevices(), 1);
  EXPECT_EQ(ctrl.iDeviceCount, 3);
}
#endif

#ifndef _WIN32  // Windows stations take their USB cables from the D2XX library whatever driver is in use: tests/d2xx
TEST_F(CableSetTest, ChoicesThatCannotBeMetAreRefusedBeforeAnyDriverIsSelected) {
  const struct {
    const char* name;
    std::vector<std::string> attached;
    std::vector<std::string> chosen;
    bool simulated;
    CableSet::Result result;
    std::vector<std::string> inMessage;
  } cases[] = {
      {"unknown serial",
       {"A1", "A2"},
       {"A2", "B7"},
       false,
       CableSet::Result::NotFound,
       {"no cable with the serial number B7", "attached: A1, A2"}},
      {"two unknown",
       {"A1"},
       {"B7", "B8"},
       false,
       CableSet::Result::NotFound,
       {"no cables with the serial numbers B7, B8", "attached: A1"}},
      {"no cable has a serial",
       {"", ""},
       {"A1"},
       false,
       CableSet::Result::NotFound,
       {"A1", "no cable with a serial number is attached"}},
      {"serial on two cables",
       {"A1", "A2", "A1"},
       {"A1"},
       false,
       CableSet::Result::NotFound,
       {"more than one cable has the serial number A1"}},
      {"serials with simulated boards", {"A1"}, {"A1"}, true, CableSet::Result::BadOptions, {"--cable"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.SetSerials(c.attached);
    CableOptions options;
    options.serials = c.chosen;
    if (c.simulated) options.simCables.resize(1);
    CableSet cables;
    std::string error;
    EXPECT_EQ(cables.Open(options, "vx7395", &error), c.result);
    for (const std::string& text : c.inMessage) EXPECT_NE(error.find(text), std::string::npos) << error;
    EXPECT_EQ(&FtGetDriver(), &fake_);
  }
}
#endif

// Without the D2XX library, a window that asked for no USB cable in particular opens without
// USB cables where that library is the platform's, and says why; named cables or bridges,
// the command line, and the Linux window's explicit choice of the library stop as before.
TEST_F(CableSetTest, AMissingUsbLibraryLeavesAWindowWithoutUsbCablesAndStopsEveryoneElse) {
  std::string probe;
  if (D2xxDriver::Load(d2xx::kLibraryName, &probe)) GTEST_SKIP() << d2xx::kLibraryName << " is installed here";
  const struct {
    const char* name;
    bool optional;
    std::vector<std::string> serials;
    std::vector<UsbId> usbIds;
    bool opens;
  } cases[] = {
      {"window", true, {}, {}, d2xx::kPlatformUsbLibrary},
      {"window with --cable", true, {"A1"}, {}, false},
      {"window with --usb-id", true, {}, {{0x1234, 0xabcd}}, false},
      {"command line", false, {}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CableOptions options;
    options.driver = vxstation::kDriverD2xx;
    options.usbLibraryOptional = c.optional;
    options.serials = c.serials;
    options.usbIds = c.usbIds;
    CableSet cables;
    std::string error;
    const CableSet::Result result = cables.Open(options, "vx7395", &error);
    // Either way the driver in use stays the one before: it finds no USB cable on Windows.
    EXPECT_EQ(&FtGetDriver(), &fake_);
    if (c.opens) {
      EXPECT_EQ(result, CableSet::Result::Ok);
      EXPECT_EQ(error, "");
      EXPECT_NE(cables.UsbProblem().find(std::string(d2xx::kLibraryName) +
                                         " not found: install the cable vendor's D2XX driver package"),
                std::string::npos)
          << cables.UsbProblem();
      // Still missing at the next listing: nothing changes.
      EXPECT_FALSE(cables.RetryUsbLibrary());
      EXPECT_FALSE(cables.UsbProblem().empty());
      EXPECT_EQ(&FtGetDriver(), &fake_);
    } else {
      EXPECT_EQ(result, CableSet::Result::NotFound);
      EXPECT_NE(error.find(std::string(d2xx::kLibraryName) + " not found"), std::string::npos) << error;
      EXPECT_EQ(cables.UsbProblem(), "");
      EXPECT_FALSE(cables.RetryUsbLibrary());
    }
  }
}

TEST_F(CableSetTest, CableOptionsAreTakenAndCheckedOnceForBothFrontEnds) {
  // As both front ends' parsers hand them over: a long name and its value.
  const std::vector<std::pair<std::string, std::string>> given = {
      {"cable", "A3"}, {"no-wire-time", ""}, {"cable", "A1"}, {"usb-id", "1234:abcd"}, {"driver", "d2xx"}};
  CableOptions options;
  std::string error;
  for (const auto& [name, value] : given)
    EXPECT_EQ(vxstation::ApplyCableOption(name, value, &options, &error), vxstation::OptionTaken::Yes) << name;
  EXPECT_EQ(vxstation::ApplyCableOption("ports", "1", &options, &error), vxstation::OptionTaken::No);
  EXPECT_EQ(options.serials, (std::vector<std::string>{"A3", "A1"}));
  EXPECT_FALSE(options.wireTime);
  ASSERT_EQ(options.usbIds.size(), 1u);
  EXPECT_EQ(options.usbIds[0].vendor, 0x1234);
  EXPECT_EQ(options.usbIds[0].product, 0xABCD);
  EXPECT_EQ(options.driver, "d2xx");
  // Every cable option is one a parser can declare.
  for (const auto& [name, value] : given) EXPECT_NE(vxstation::FindCableOption(name), nullptr) << name;

  const std::vector<std::vector<std::pair<std::string, std::string>>> bad = {
      {{"cable", ""}},       {{"cable", "A1"}, {"cable", "A1"}}, {{"simulate", "0"}},   {{"tty", ""}},
      {{"usb-id", "12:34"}}, {{"usb-id", "0403-6001"}},          {{"driver", "ftd2xx"}}};
  for (const auto& b : bad) {
    SCOPED_TRACE(b.back().first + " " + b.back().second);
    CableOptions o;
    error.clear();
    vxstation::OptionTaken taken = vxstation::OptionTaken::Yes;
    for (size_t k = 0; k < b.size() && taken == vxstation::OptionTaken::Yes; ++k)
      taken = vxstation::ApplyCableOption(b[k].first, b[k].second, &o, &error);
    EXPECT_EQ(taken, vxstation::OptionTaken::Error);
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
