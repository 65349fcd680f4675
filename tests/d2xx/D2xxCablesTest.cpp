// vxprog, the release program, on cables behind the D2XX library (--driver d2xx): the
// stand-in library from this folder puts the simulated bench behind the vendor's calls.
// Discovery by serial number, the CBUS reset lines, failing cables, and a station where
// the library is missing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "link/D2xxDriver.h"
#include "support/Ft232rChipChecksum.h"
#include "support/ShellRun.h"
#include "util/Format.h"

namespace {

namespace fs = std::filesystem;
using shellrun::Quote;
using shellrun::ReadFile;

class D2xxCablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vxd2xx-test-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "empty");
  }
  void TearDown() override { fs::remove_all(dir_); }

  struct Outcome {
    int status = -1;
    std::string output;
  };

  // vxprog with these arguments, the stand-in library configured by `environment`
  // (VXD2XX_... assignments) and found through LD_LIBRARY_PATH in `libraryDir`.
  Outcome Vxprog(const std::string& environment, const std::string& args,
                 const std::string& libraryDir = VX_STANDIN_DIR) {
    const std::string cmd = "cd " + Quote(dir_.string()) + " && env LD_LIBRARY_PATH=" + Quote(libraryDir) + " " +
                            environment + " " + Quote(VXPROG_PATH) + " " + args + " >out.txt 2>&1 </dev/null";
    const int raw = std::system(cmd.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(dir_ / "out.txt")};
  }

  static std::string Demo(const char* name) { return Quote(std::string(VX_DEMO_DIR) + "/" + name); }
  static std::string Boards(const std::string& board, int count) {
    std::string list;
    for (int i = 0; i < count; ++i) list += (i ? ";" : "") + board;
    return "VXD2XX_FAST=1 VXD2XX_EEPROM=prepared VXD2XX_BOARDS=" + Quote(list);
  }

  // The summary line of a port ("3     VXD00003 ...").
  static std::string SummaryLine(const std::string& output, int port) {
    std::istringstream lines(output);
    const std::string prefix = vx::Format("%-5d ", port);
    std::string line;
    std::string found;
    while (std::getline(lines, line))
      if (line.rfind(prefix, 0) == 0 && line.find("VXD") != std::string::npos) found = line;
    return found;
  }

  fs::path dir_;
};

// Eight boards of each family programmed through the library, every port named by its
// cable's serial number. The same boards behind cables whose CBUS pins do not reach them
// are never restarted into their bootloaders: the lines are what restarts them.
TEST_F(D2xxCablesTest, EightCablesOfEachFamilyAndTheirResetLines) {
  const struct {
    const char* family;
    const char* board;
    const char* image;
    const char* chip;
  } cases[] = {{"vx7395", "vx7395", "vx7395-demo.bin", "VX7395"}, {"older", "vx7342", "older-demo.bin", "VX7342"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family);
    const std::string program =
        std::string("program ") + Demo(c.image) + " --family " + c.family + " --driver d2xx --plain --report r.csv";
    Outcome r = Vxprog(Boards(c.board, 8), program);
    EXPECT_EQ(r.status, 0) << r.output;
    for (int port = 1; port <= 8; ++port) {
      const std::string line = SummaryLine(r.output, port);
      EXPECT_NE(line.find(vx::Format("VXD%05d", port)), std::string::npos) << line;
      EXPECT_NE(line.find(c.chip), std::string::npos) << line;
      EXPECT_NE(line.find("OK ("), std::string::npos) << line;
    }
    EXPECT_NE(ReadFile(dir_ / "r.csv").find(",VXD00008,"), std::string::npos);

    r = Vxprog(Boards(c.board, 2) + " VXD2XX_CBUS=off", program);
    EXPECT_EQ(r.status, 1) << r.output;
    for (int port = 1; port <= 2; ++port) EXPECT_NE(SummaryLine(r.output, port).find("FAILED"), std::string::npos);
  }
}

// A cable pulled out mid-job, a board that refuses the programming speed: those ports
// end red with their reasons, the others are programmed. A cable that another program
// holds open is no port, and the listing says that it is there.
TEST_F(D2xxCablesTest, FailingCablesEndOnlyTheirOwnPorts) {
  const std::string boards =
      "VXD2XX_FAST=1 VXD2XX_EEPROM=prepared "
      "VXD2XX_BOARDS='vx7395;vx7395:fault=unplug-after-40;vx7395:fault=refuse-baud;vx7395;busy'";
  Outcome r = Vxprog(boards, "program " + Demo("vx7395-demo.bin") + " --driver d2xx --plain");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(SummaryLine(r.output, 1).find("OK ("), std::string::npos) << r.output;
  EXPECT_NE(SummaryLine(r.output, 2).find("FAILED"), std::string::npos) << r.output;
  EXPECT_NE(SummaryLine(r.output, 3).find("FAILED 9:  Error with flashing"), std::string::npos) << r.output;
  EXPECT_NE(SummaryLine(r.output, 4).find("OK ("), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("2 of 4 port(s) programmed"), std::string::npos) << r.output;

  r = Vxprog(boards, "list --driver d2xx");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("FT232R USB UART (serial VXD00004)"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("5 cables attached; 4 usable"), std::string::npos) << r.output;
}

// Cables chosen by serial number are the ports in the order given; the others are left
// alone, and a number that no cable has stops the run before any board is touched.
TEST_F(D2xxCablesTest, CablesChosenBySerialNumber) {
  Outcome r = Vxprog(Boards("vx7395", 4),
                     "program " + Demo("vx7395-demo.bin") + " --driver d2xx --cable VXD00003 --cable VXD00001 --plain");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(SummaryLine(r.output, 1).find("VXD00003"), std::string::npos) << r.output;
  EXPECT_NE(SummaryLine(r.output, 2).find("VXD00001"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("2 of 2 port(s) programmed"), std::string::npos) << r.output;

  r = Vxprog(Boards("vx7395", 2), "program " + Demo("vx7395-demo.bin") + " --driver d2xx --cable VXD00009 --plain");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("no cable with the serial number VXD00009 (attached: VXD00001, VXD00002)"), std::string::npos)
      << r.output;
}

// Without the library the run ends as one without cables, saying once what to install;
// a library that lacks a call is named with the call. Options that cannot go together
// are usage errors.
TEST_F(D2xxCablesTest, MissingLibraryAndWrongOptions) {
  const Outcome r =
      Vxprog("", "program " + Demo("vx7395-demo.bin") + " --driver d2xx --plain", (dir_ / "empty").string());
  EXPECT_EQ(r.status, 1) << r.output;
  const std::string message = "libftd2xx.so not found: install the cable vendor's D2XX driver package";
  const size_t at = r.output.find(message);
  EXPECT_NE(at, std::string::npos) << r.output;
  EXPECT_EQ(r.output.find(message, at + 1), std::string::npos) << r.output;

  std::string error;
  EXPECT_EQ(D2xxDriver::Load("libc.so.6", &error), nullptr);
  EXPECT_NE(error.find("libc.so.6 has no FT_CreateDeviceInfoList"), std::string::npos) << error;

  for (const char* args : {"list --driver ftd2xx", "list --driver d2xx --simulate 2"}) {
    SCOPED_TRACE(args);
    const Outcome bad = Vxprog("", args);
    EXPECT_EQ(bad.status, 2) << bad.output;
    EXPECT_NE(bad.output.find("--driver"), std::string::npos) << bad.output;
  }
}

// A factory cable behind the library is refused with the command that prepares it; the
// command changes its CBUS word and checksum only, through the library's word calls; the
// cable, powered again (the next program), is programmed.
TEST_F(D2xxCablesTest, SetupCablesPreparesAFactoryCable) {
  const std::string cables = "VXD2XX_FAST=1 VXD2XX_EEPROM_DIR=" + Quote((dir_ / "eeprom").string());
  fs::create_directories(dir_ / "eeprom");
  fs::create_directories(dir_ / "logs");
  const std::string program = "program " + Demo("vx7395-demo.bin") + " --driver d2xx --plain";
  Outcome r = Vxprog(cables, program);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(SummaryLine(r.output, 1).find("prepare it with 'vxprog setup-cables --cable VXD00001'"), std::string::npos)
      << r.output;
  const std::string before = ReadFile(dir_ / "eeprom" / "VXD00001.bin");
  ASSERT_EQ(before.size(), 128u);

  r = Vxprog(cables, "setup-cables --driver d2xx --log logs/vx.log");  // no terminal, no --yes
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("run again with --yes"), std::string::npos) << r.output;
  EXPECT_EQ(ReadFile(dir_ / "eeprom" / "VXD00001.bin"), before);

  r = Vxprog(cables, "setup-cables --driver d2xx --yes --log logs/vx.log");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("CBUS2 is TXDEN, CBUS3 is PWREN#"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("unplug the cable and plug it in again"), std::string::npos) << r.output;
  const std::string after = ReadFile(dir_ / "eeprom" / "VXD00001.bin");
  ASSERT_EQ(after.size(), 128u);
  for (size_t i = 0; i < 128; ++i)
    if (i != 0x14 && i != 0x15 && i != 0x7E && i != 0x7F) {
      EXPECT_EQ(before[i], after[i]) << "byte " << i;
    }
  EXPECT_EQ(static_cast<uint8_t>(after[0x15]), 0xAA);
  EXPECT_EQ(vxtest::Ft232rChipChecksum(after), vxtest::Ft232rStoredChecksum(after));

  r = Vxprog(cables, "setup-cables --driver d2xx --dry-run --log logs/vx.log");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("already prepared"), std::string::npos) << r.output;

  r = Vxprog(cables, program);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(SummaryLine(r.output, 1).find("OK ("), std::string::npos) << r.output;
}

// A damaged EEPROM and a bridge that is no FT232R are refused and left as they were; a
// dry run of a factory cable writes nothing either.
TEST_F(D2xxCablesTest, SetupCablesRefusesWhatItMustNotWrite) {
  const struct {
    const char* eeprom;
    const char* args;
    int status;
    const char* said;
  } cases[] = {
      {"damaged", "--yes", 1, "its EEPROM checksum is wrong"},
      {"ft-x", "--yes", 1, "not an FT232R"},
      {"factory", "--dry-run", 0, "dry run: nothing written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.eeprom);
    fs::remove_all(dir_ / "eeprom");
    fs::create_directories(dir_ / "eeprom");
    const std::string cables = "VXD2XX_FAST=1 VXD2XX_EEPROM=" + std::string(c.eeprom) +
                               " VXD2XX_EEPROM_DIR=" + Quote((dir_ / "eeprom").string());
    Outcome r = Vxprog(cables, "list --driver d2xx");
    const std::string before = ReadFile(dir_ / "eeprom" / "VXD00001.bin");
    ASSERT_EQ(before.size(), 128u) << r.output;
    r = Vxprog(cables, std::string("setup-cables --driver d2xx --log vx.log ") + c.args);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
    EXPECT_EQ(ReadFile(dir_ / "eeprom" / "VXD00001.bin"), before);
  }
}

// --usb-id goes to the library's FT_SetVIDPID, which takes one ID besides FTDI's own.
TEST_F(D2xxCablesTest, UsbIdsThroughTheLibrary) {
  Outcome r = Vxprog(Boards("vx7395", 1), "list --driver d2xx --usb-id 1234:abcd");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("serial VXD00001"), std::string::npos) << r.output;
  r = Vxprog(Boards("vx7395", 1), "list --driver d2xx --usb-id 1234:abcd --usb-id 1234:abce");
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find("give one --usb-id"), std::string::npos) << r.output;
}

}  // namespace
