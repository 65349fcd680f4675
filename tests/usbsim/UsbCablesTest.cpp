// vxprog, the release program, on virtual FT232R cables below the real libusb-1.0 and
// libftdi1: discovery, serial numbers, the CBUS reset lines, the baud divisor, bulk
// packets with their status bytes, and cables that fail.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/Ft232rChipChecksum.h"
#include "support/ShellRun.h"
#include "util/Format.h"

namespace {

namespace fs = std::filesystem;
using shellrun::Quote;
using shellrun::ReadFile;

class UsbCablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vxusb-test-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  struct Outcome {
    int status = -1;
    std::string output;
  };

  // vxusb-cables with its options, then the command line after "--".
  Outcome Run(const std::vector<std::string>& cables, const std::string& command) {
    std::string cmd = "cd " + Quote(dir_.string()) + " && " + Quote(VXUSB_CABLES_PATH);
    for (const std::string& a : cables) cmd += " " + Quote(a);
    cmd += " -- sh -c " + Quote(command) + " >out.txt 2>&1 </dev/null";
    const int raw = std::system(cmd.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(dir_ / "out.txt")};
  }

  static std::string Vxprog() { return Quote(VXPROG_PATH); }
  static std::string Demo(const char* name) { return Quote(std::string(VX_DEMO_DIR) + "/" + name); }

  // The summary line of a port ("3     VXU00003 ...").
  static std::string SummaryLine(const std::string& output, int port) {
    std::istringstream lines(output);
    const std::string prefix = vx::Format("%-5d ", port);
    std::string line;
    std::string found;
    while (std::getline(lines, line))
      if (line.rfind(prefix, 0) == 0 && line.find("VXU") != std::string::npos) found = line;
    return found;
  }

  fs::path dir_;
};

// Eight boards of each family programmed through the real libraries: the program has
// libusb-1.0 and libftdi1 loaded, and every port names its cable by serial number.
TEST_F(UsbCablesTest, EightCablesOfEachFamily) {
  const struct {
    const char* family;
    const char* image;
    const char* chip;
  } cases[] = {{"vx7395", "vx7395-demo.bin", "VX7395"}, {"older", "older-demo.bin", "VX7342"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family);
    const Outcome r = Run({"8", "--fast", "--family", c.family},
                          Vxprog() + " program " + Demo(c.image) + " --family " + c.family +
                              " --plain --report r.csv & pid=$!; sleep 0.3; "
                              "grep -o -E 'libusb-1\\.0\\.so[.0-9]*|libftdi1\\.so[.0-9]*' /proc/$pid/maps | sort -u "
                              "> maps.txt; wait $pid");
    EXPECT_EQ(r.status, 0) << r.output;
    for (int port = 1; port <= 8; ++port) {
      const std::string line = SummaryLine(r.output, port);
      EXPECT_NE(line.find(vx::Format("VXU%05d", port)), std::string::npos) << line;
      EXPECT_NE(line.find(c.chip), std::string::npos) << line;
      EXPECT_NE(line.find("OK ("), std::string::npos) << line;
    }
    const std::string maps = ReadFile(dir_ / "maps.txt");
    EXPECT_NE(maps.find("libusb-1.0.so"), std::string::npos) << maps;
    EXPECT_NE(maps.find("libftdi1.so"), std::string::npos) << maps;
    EXPECT_NE(ReadFile(dir_ / "r.csv").find(",VXU00008,"), std::string::npos);
  }
}

TEST_F(UsbCablesTest, ListingNamesEveryCableBySerialNumber) {
  const Outcome r = Run({"8", "--fast"}, Vxprog() + " list");
  EXPECT_EQ(r.status, 0) << r.output;
  for (int cable = 1; cable <= 8; ++cable)
    EXPECT_NE(r.output.find(vx::Format("serial VXU%05d", cable)), std::string::npos) << r.output;
}

// A cable pulled out mid-job, a board that refuses the programming speed: those ports
// end red, the others are programmed, and nothing hangs.
TEST_F(UsbCablesTest, FailingCablesEndOnlyTheirOwnPorts) {
  const Outcome r = Run({"--fast", "--board", "vx7395", "--board", "vx7395:fault=unplug-after-40", "--board",
                         "vx7395:fault=refuse-baud", "--board", "vx7395"},
                        Vxprog() + " program " + Demo("vx7395-demo.bin") + " --plain");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(SummaryLine(r.output, 1).find("OK ("), std::string::npos) << r.output;
  EXPECT_NE(SummaryLine(r.output, 2).find("FAILED"), std::string::npos) << r.output;
  EXPECT_NE(SummaryLine(r.output, 3).find("FAILED 9:  Error with flashing"), std::string::npos) << r.output;
  EXPECT_NE(SummaryLine(r.output, 4).find("OK ("), std::string::npos) << r.output;
}

// What the job leaves in the bridge: the programming speed, a 1 ms latency timer and no
// flow control, and the kernel's serial driver bound again (the cable's /dev/ttyUSB* comes
// back). A damaged EEPROM is taken as unknown without libftdi1's decoder printing its
// checksum complaint into the display.
TEST_F(UsbCablesTest, JobSettingsReachTheBridgeAndADamagedEepromStaysQuiet) {
  const Outcome r = Run({"1", "--fast", "--stats", "--damaged-eeprom"},
                        Vxprog() + " program " + Demo("vx7395-demo.bin") + " --plain");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("VXU00001: 1000000 Bd, latency 1 ms, flow control off"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(" requests, ftdi_sio bound"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("Checksum"), std::string::npos) << r.output;
}

// A cable whose EEPROM leaves CBUS2 and CBUS3 at their factory functions cannot reset the
// board: the port's line says so and how to prepare the cable.
TEST_F(UsbCablesTest, UnpreparedCableIsRefusedWithHowToPrepareIt) {
  const Outcome r = Run({"1", "--fast", "--unprepared"}, Vxprog() + " program " + Demo("vx7395-demo.bin") + " --plain");
  EXPECT_EQ(r.status, 1) << r.output;
  const std::string line = SummaryLine(r.output, 1);
  EXPECT_NE(line.find("Fail to open uart port: CBUS2 and CBUS3 of this cable are not I/O"), std::string::npos)
      << r.output;
  EXPECT_NE(line.find("prepare it with 'vxprog setup-cables --cable VXU00001'"), std::string::npos) << line;
}

// The EEPROM as libftdi1 reads and decodes it (ftdi_eeprom --read-eeprom --verbose): the
// 128 bytes dumped to NAME.bin, the decoder's words in NAME.txt.
std::string ReadEepromCommand(const std::string& name, const std::string& product = "0x6001") {
  return "printf 'vendor_id=0x0403\\nproduct_id=" + product + "\\nfilename=" + name + ".bin\\n' > " + name +
         ".conf && ftdi_eeprom --device s:0x0403:" + product + ":VXU00001 --read-eeprom --verbose " + name +
         ".conf > " + name + ".txt 2>&1";
}

// A factory cable: refused, then prepared by setup-cables, which changes the CBUS word and
// the checksum and nothing else and keeps the old contents beside the log; after a
// re-plug the board is programmed.
TEST_F(UsbCablesTest, SetupCablesPreparesAFactoryCable) {
  const Outcome r =
      Run({"1", "--fast", "--unprepared"},
          ReadEepromCommand("before") + "; " + Vxprog() + " program " + Demo("vx7395-demo.bin") +
              " --plain > refused.txt 2>&1; mkdir logs; " + Vxprog() +
              " setup-cables --yes --log logs/vx.log > setup.txt 2>&1; echo setup=$? >> setup.txt; kill -USR1 $PPID; "
              "sleep 0.5; " +
              ReadEepromCommand("after") + "; " + Vxprog() + " program " + Demo("vx7395-demo.bin") + " --plain");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(ReadFile(dir_ / "refused.txt").find("are not I/O in its EEPROM"), std::string::npos);
  const std::string setup = ReadFile(dir_ / "setup.txt");
  EXPECT_NE(setup.find("CBUS2 is TXDEN, CBUS3 is PWREN#"), std::string::npos) << setup;
  EXPECT_NE(setup.find("unplug the cable and plug it in again"), std::string::npos) << setup;
  EXPECT_NE(setup.find("setup=0"), std::string::npos) << setup;
  EXPECT_NE(SummaryLine(r.output, 1).find("OK ("), std::string::npos) << r.output;

  const std::string before = ReadFile(dir_ / "before.bin");
  const std::string after = ReadFile(dir_ / "after.bin");
  ASSERT_EQ(before.size(), 128u) << ReadFile(dir_ / "before.txt");
  ASSERT_EQ(after.size(), 128u) << ReadFile(dir_ / "after.txt");
  for (size_t i = 0; i < 128; ++i)
    if (i != 0x14 && i != 0x15 && i != 0x7E && i != 0x7F) {
      EXPECT_EQ(before[i], after[i]) << "byte " << i;
    }
  EXPECT_EQ(static_cast<uint8_t>(after[0x14]), static_cast<uint8_t>(before[0x14]));  // CBUS0 and CBUS1 kept
  EXPECT_EQ(static_cast<uint8_t>(after[0x15]), 0xAA);                                // CBUS2 and CBUS3 I/O
  EXPECT_EQ(vxtest::Ft232rChipChecksum(after), vxtest::Ft232rStoredChecksum(after));
  // libftdi1's decoder takes the new contents: no checksum complaint, the pins as I/O.
  const std::string decoded = ReadFile(dir_ / "after.txt");
  EXPECT_EQ(decoded.find("Checksum Error"), std::string::npos) << decoded;
  EXPECT_EQ(decoded.find("unexpected"), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("C2 Function: IOMODE"), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("C3 Function: IOMODE"), std::string::npos) << decoded;
  // The old contents beside the log, byte for byte.
  std::string kept;
  for (const auto& entry : fs::directory_iterator(dir_ / "logs"))
    if (entry.path().filename().string().rfind("eeprom-VXU00001-", 0) == 0) kept = ReadFile(entry.path());
  EXPECT_EQ(kept, before);
}

// Cables whose EEPROM must not be touched: a wrong checksum, a bridge that is no FT232R.
// Each is refused, exit status 1, and its EEPROM stays as it was.
TEST_F(UsbCablesTest, SetupCablesRefusesDamagedAndOtherCablesWritingNothing) {
  const struct {
    const char* option;
    const char* said;
  } cases[] = {{"--damaged-eeprom", "its EEPROM checksum is wrong"}, {"--ft-x", "not an FT232R"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    const std::string product = std::string(c.option) == "--ft-x" ? "0x6015" : "0x6001";
    const Outcome r =
        Run({"1", "--fast", "--unprepared", c.option}, ReadEepromCommand("before", product) + "; " + Vxprog() +
                                                           " setup-cables --yes --log vx.log; echo setup=$?; " +
                                                           ReadEepromCommand("after", product));
    EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("setup=1"), std::string::npos) << r.output;
    const std::string before = ReadFile(dir_ / "before.bin");
    EXPECT_GE(before.size(), 128u);
    EXPECT_EQ(ReadFile(dir_ / "after.bin"), before);
    EXPECT_EQ(r.output.find("old contents kept"), std::string::npos) << r.output;
  }
}

// The shipped ftdi_eeprom configuration prepares a factory cable: Debian's ftdi_eeprom
// writes its EEPROM through libftdi1, and the programmer then accepts the cable and
// programs the board behind it.
TEST_F(UsbCablesTest, ShippedEepromConfigurationPreparesACable) {
  std::ifstream in(std::string(VX_SOURCE_DIR) + "/docs/ftdi-eeprom/cbus-io.conf");
  std::stringstream conf;
  conf << in.rdbuf();
  std::string text = conf.str();
  const size_t at = text.find("A0000000");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 8, "VXU00001");
  std::ofstream(dir_ / "cable.conf") << text;
  const Outcome r = Run({"1", "--fast", "--unprepared"},
                        "ftdi_eeprom --device s:0x0403:0x6001:VXU00001 --flash-eeprom cable.conf && kill -USR1 $PPID "
                        "&& sleep 0.5 && " +
                            Vxprog() + " program " + Demo("vx7395-demo.bin") + " --plain");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("FTDI write eeprom: 0"), std::string::npos) << r.output;
  EXPECT_NE(SummaryLine(r.output, 1).find("OK ("), std::string::npos) << r.output;
}

// Cables chosen by serial number are the ports in the order given, whatever their place
// on the bus; the others are left alone.
TEST_F(UsbCablesTest, CablesChosenBySerialNumberAreThePortsInTheOrderGiven) {
  Outcome r = Run({"4", "--fast"}, Vxprog() + " program " + Demo("vx7395-demo.bin") +
                                       " --cable VXU00003 --cable VXU00001 --plain --report r.csv");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(SummaryLine(r.output, 1).find("VXU00003"), std::string::npos) << r.output;
  EXPECT_NE(SummaryLine(r.output, 1).find("OK ("), std::string::npos) << r.output;
  EXPECT_NE(SummaryLine(r.output, 2).find("VXU00001"), std::string::npos) << r.output;
  EXPECT_NE(SummaryLine(r.output, 2).find("OK ("), std::string::npos) << r.output;
  EXPECT_EQ(SummaryLine(r.output, 3), "") << r.output;
  EXPECT_NE(r.output.find("2 of 2 port(s) programmed"), std::string::npos) << r.output;
  const std::string report = ReadFile(dir_ / "r.csv");
  EXPECT_EQ(report.find("VXU00002"), std::string::npos) << report;
  EXPECT_EQ(report.find("VXU00004"), std::string::npos) << report;

  r = Run({"4", "--fast"}, Vxprog() + " list --cable VXU00004 --cable VXU00002");
  EXPECT_EQ(r.status, 0) << r.output;
  const size_t first = r.output.find("serial VXU00004");
  const size_t second = r.output.find("serial VXU00002");
  EXPECT_NE(first, std::string::npos) << r.output;
  EXPECT_NE(second, std::string::npos) << r.output;
  EXPECT_LT(first, second) << r.output;
  EXPECT_EQ(r.output.find("serial VXU00001"), std::string::npos) << r.output;
}

// A serial number that no cable has stops the run before any board is touched, names the
// number and lists the cables that are there.
TEST_F(UsbCablesTest, UnknownSerialNumberIsRefusedNamingItAndTheCablesFound) {
  const Outcome r = Run({"2", "--fast"}, Vxprog() + " program " + Demo("vx7395-demo.bin") +
                                             " --cable VXU00001 --cable VXU00009 --plain --report r.csv");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("no cable with the serial number VXU00009 (attached: VXU00001, VXU00002)"), std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("Programming"), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(dir_ / "r.csv"));
}

}  // namespace
