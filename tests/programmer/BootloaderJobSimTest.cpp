#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "bootloader/BootloaderCommands.h"
#include "device/FpStatus.h"
#include "device/PortReport.h"
#include "device/Retry.h"
#include "jobs/PortJobs.h"
#include "link/Uart.h"
#include "programmer/ExtensionImages.h"
#include "programmer/FlashProgrammer.h"
#include "sim/OlderChip.h"
#include "sim/SimBench.h"
#include "support/SimJobFixture.h"
#include "util/Format.h"

namespace {

// The window's side of the reports: every message and progress value in order.
class RecordingSink : public PortReportSink {
 public:
  struct Message {
    int port, kind;
    std::string text;
  };
  void OnPortMessage(uint32_t wParam, const char* text) override {
    std::lock_guard<std::mutex> lock(mutex);
    messages.push_back({PortOfMessage(wParam), KindOfMessage(wParam), text});
  }
  void OnPortProgress(uint32_t wParam, intptr_t lParam) override {
    std::lock_guard<std::mutex> lock(mutex);
    progress.push_back(static_cast<int>(lParam));
    (void)wParam;
  }
  std::vector<std::string> Failures() const {
    std::vector<std::string> lines;
    for (const auto& m : messages)
      if (m.kind == PORT_STATUS_FAILED) lines.push_back(m.text);
    return lines;
  }
  bool Has(const std::string& text) const {
    for (const auto& m : messages)
      if (m.text == text) return true;
    return false;
  }
  // The success line, with what the job had to leave out after it when anything was.
  bool HasSuccess() const {
    for (const auto& m : messages)
      if (m.text.rfind(" Flash Program OK!", 0) == 0) return true;
    return false;
  }
  std::mutex mutex;
  std::vector<Message> messages;
  std::vector<int> progress;
};

// A big-endian-layout image built for deviceId with `size` bytes in all.
std::vector<uint8_t> MakeImage(uint32_t deviceId, size_t size) {
  std::vector<uint8_t> f(size, 0);
  const uint32_t words[] = {deviceId, 0x12345678, 0x11223344, 0x55667788};
  for (int w = 0; w < 4; ++w)
    for (int i = 0; i < 4; ++i) f[w * 4 + i] = static_cast<uint8_t>(words[w] >> (8 * (3 - i)));
  for (size_t i = 64; i < size; ++i) f[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
  return f;
}

class BootloaderJobSimTest : public SimJobFixture<RecordingSink> {
 protected:
  // Puts a board on a cable and opens the cable as the worker does for this family.
  vxsim::OlderChip* Board(const std::string& description) {
    std::string error;
    const int index = vxsim::Bench::Instance().AddCableFromDescription(description, &error);
    EXPECT_GE(index, 0) << error;
    if (index < 0) return nullptr;
    ctx.iPort = 3;
    EXPECT_EQ(0, UART_Open(index, 38400, &ctx.hLink));
    board = dynamic_cast<vxsim::OlderChip*>(vxsim::Bench::Instance().Board(index));
    EXPECT_NE(nullptr, board);
    return board;
  }
  // A fresh board on a fresh cable.
  vxsim::OlderChip* FreshBoard(const std::string& description) {
    if (ctx.hLink) UART_Close(ctx.hLink);
    ctx.hLink = nullptr;
    sink.messages.clear();
    sink.progress.clear();
    return Board(description);
  }
  std::string WriteImage(const std::vector<uint8_t>& bytes, const std::string& name = "fw.bin") {
    const std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }
  // The job's run with the flags; checks what every run ends with.
  // The status message of the layers is released with the image at the end of every job,
  // so only the window's lines tell what failed.
  int Run(const std::string& path, bool verify, bool eraseEeprom, bool cablePresent = true) {
    EXPECT_EQ(0, UART_SetBaudRate(ctx.hLink, 38400));  // as the worker does before each job
    const int result = RunBootloaderJob(&ctx, path.c_str(), verify, eraseEeprom);
    EXPECT_FALSE(sink.progress.empty());
    if (!sink.progress.empty()) {
      EXPECT_EQ(PROGRESS_JOB_ENDED, sink.progress.back());
    }
    for (const auto& m : sink.messages) EXPECT_EQ(3, m.port);
    EXPECT_EQ(nullptr, ctx.pImageBuffer);
    EXPECT_EQ(0u, ctx.iFlashCount);
    if (cablePresent) {
      EXPECT_EQ(vxsim::ChipState::Application, board->State());  // restarted into its program
    }
    EXPECT_EQ(result == 0, sink.HasSuccess());
    return result;
  }
  std::vector<uint8_t> FlashStart(size_t n) const {
    const std::vector<uint8_t> flash = board->Flash();
    return std::vector<uint8_t>(flash.begin(), flash.begin() + static_cast<long>(n));
  }

  vxsim::OlderChip* board = nullptr;
};

struct BoardCase {
  const char* description;
  uint32_t chipId;
  uint32_t deviceId;
  uint32_t flashSize;
  const char* identifiedName;  // pszChipName
  const char* jobName;         // the chip line's name
  uint32_t extensionEntry;
};

const BoardCase kBoards[] = {
    {"vx7342", 0x8686, 0x07030008, 0x40000, "VX7342", "VX7342", 0x66},
    {"vx7346", 0x8686, 0x01030008, 0x10000, "VX7346", "VX7342", 0x66},
    {"vx7347", 0x8686, 0x04030008, 0x28000, "VX7347", "VX7342", 0x66},
    {"vx7345", 0xB686, 0x0F03000B, 0x80000, "VX7345", "VX7345", 0x66},
    {"vx7352", 0x1000A686, 0x0703000A, 0x40000, "VX7352", "VX7355", 0xFFFFFFFF},
    {"vx7355", 0x1000A686, 0x0F03000A, 0x80000, "VX7355", "VX7355", 0xFFFFFFFF},
    {"vx7357", 0x1000A686, 0x0403000A, 0x28000, "VX7357", "VX7355", 0xFFFFFFFF},
    {"vx7353-t", 0x0000A686, 0x0903000A, 0x50000, "VX7353_T", "VX7353", 0xFFFFFFFF},
    {"vx7353-qb", 0x0040A686, 0x0903000A, 0x50000, "VX7353_QB", "Unknown", 0xFFFFFFFF},
    {"vx7353-qa", 0x0080A686, 0x0903000A, 0x50000, "VX7353_QA", "Unknown", 0xFFFFFFFF},
};

class EveryBoard : public BootloaderJobSimTest, public ::testing::WithParamInterface<BoardCase> {};

// Identification, programming, verification and the EEPROM erase through the extension,
// on every programmable model.
TEST_P(EveryBoard, ProgramsVerifiesAndErasesTheEeprom) {
  const BoardCase& c = GetParam();
  ASSERT_NE(nullptr, Board(std::string(c.description) + ":mac=0102030405060708,eeprom-rom=no"));
  const std::vector<uint8_t> image = MakeImage(c.deviceId, 5000);
  ASSERT_EQ(0, Run(WriteImage(image), true, true));

  EXPECT_EQ(c.chipId, ctx.iChipId);
  EXPECT_EQ(c.deviceId, ctx.iDeviceId);
  EXPECT_STREQ(c.identifiedName, ctx.pszChipName);
  EXPECT_EQ(c.extensionEntry, ctx.iExtensionEntry);
  EXPECT_EQ(32768u, ctx.iRamSize);
  EXPECT_EQ(1000000u, ctx.iBaudRate);
  EXPECT_EQ(c.flashSize, board->FlashSize());
  ASSERT_FALSE(sink.messages.empty());
  EXPECT_EQ(PORT_STATUS_OK, sink.messages[0].kind);
  EXPECT_EQ(std::string("Chip:") + c.jobName + " MAC : 01:02:03:04:05:06:07:08", sink.messages[0].text);
  EXPECT_TRUE(sink.Has("08:07:06:05:04:03:02:01   Program Flash..."));
  EXPECT_TRUE(sink.Has("08:07:06:05:04:03:02:01   Verifying..."));
  EXPECT_TRUE(sink.Has("08:07:06:05:04:03:02:01   Erasing EEPROM..."));
  EXPECT_EQ(" Flash Program OK!", sink.messages.back().text);
  EXPECT_TRUE(sink.Failures().empty());

  EXPECT_EQ(std::vector<uint8_t>(image.begin() + 4, image.end()), FlashStart(image.size() - 4));
  EXPECT_EQ(1, board->ExtensionStarts());
  EXPECT_EQ(1, board->EepromErases());
  EXPECT_EQ(0, board->LastEraseAllFlag());
  for (uint8_t b : board->Eeprom()) ASSERT_EQ(0xFF, b);
}

INSTANTIATE_TEST_SUITE_P(Models, EveryBoard, ::testing::ValuesIn(kBoards),
                         [](const ::testing::TestParamInfo<BoardCase>& param) {
                           std::string name = param.param.description;
                           for (char& ch : name)
                             if (ch == '-') ch = '_';
                           return name;
                         });

// A ROM without the chip ID request: the host falls back on the chip ID register and
// learns the byte order from the version word, on chips of either byte order.
TEST_F(BootloaderJobSimTest, ChipIdRegisterServesWhenTheRequestIsMissing) {
  const struct {
    const char* description;
    uint32_t chipId;
    uint32_t deviceId;
  } cases[] = {{"vx7342:idreply=none,blversion=0", 0x8686, 0x07030008},
               {"vx7355:idreply=none,blversion=0", 0x1000A686, 0x0F03000A}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    ASSERT_NE(nullptr, FreshBoard(c.description));
    ASSERT_EQ(0, Run(WriteImage(MakeImage(c.deviceId, 1000)), true, false));
    EXPECT_EQ(c.chipId, ctx.iChipId);
    EXPECT_EQ(c.deviceId, ctx.iDeviceId);
  }
}

TEST_F(BootloaderJobSimTest, OldestChipsStopAtTheFlashIdentification) {
  for (const char* model : {"vx7322", "vx7322-k03", "vx7322-w03", "vx7323", "vx7323-k03"}) {
    SCOPED_TRACE(model);
    ASSERT_NE(nullptr, FreshBoard(model));
    EXPECT_EQ(4, Run(WriteImage(MakeImage(0, 1000)), true, true));
    EXPECT_EQ((std::vector<std::string>{"Error reading module information - check cabling and power"}),
              sink.Failures());
    EXPECT_EQ(1u, sink.messages.size());
  }
}

TEST_F(BootloaderJobSimTest, EepromErasedByTheRomWithoutTheExtension) {
  ASSERT_NE(nullptr, Board("vx7342:eeprom-rom=yes"));
  ASSERT_EQ(0, Run(WriteImage(MakeImage(0x07030008, 2000)), false, true));
  EXPECT_EQ(0, board->ExtensionStarts());
  EXPECT_EQ(1, board->EepromErases());
  const std::vector<int> types = board->RequestTypesSeen();
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(0x36, types.back());
  for (int t : types) EXPECT_NE(0x1D, t);
}

// The wire sequence of an erase through the extension, after programming.
TEST_F(BootloaderJobSimTest, ExtensionSequenceOnTheWire) {
  ASSERT_NE(nullptr, Board("vx7342:eeprom-rom=no"));
  const std::string path = WriteImage(MakeImage(0x07030008, 1000));
  board->ClearRequestsSeen();
  ASSERT_EQ(0, Run(path, false, true));
  const std::vector<int> types = board->RequestTypesSeen();
  std::vector<int> tail;
  for (int i = 0; i < 15; ++i) tail.insert(tail.end(), {0x1D, 0x1F});
  tail.insert(tail.end(), {0x1D, 0x21, 0x36, 0x21, 0x27});
  ASSERT_GE(types.size(), tail.size());
  EXPECT_EQ(tail, std::vector<int>(types.end() - static_cast<long>(tail.size()), types.end()));
  const auto requests = board->RequestsSeen();
  EXPECT_EQ((std::vector<uint8_t>{0x06, 0x21, 0x66, 0x00, 0x00, 0x00, 0x41}), requests[requests.size() - 2]);
  EXPECT_EQ((std::vector<uint8_t>{0x03, 0x27, 0x01, 0x25}), requests.back());
  EXPECT_EQ(1000000u, board->ChipBaud());
}

// The service jobs on a board that a programming job wrote: info writes nothing, verify
// passes only for the image on the chip, read saves the whole flash, erase leaves it
// blank; on a protected chip read and verify end red and write nothing.
TEST_F(BootloaderJobSimTest, ServiceJobsReadVerifyAndEraseWhatProgrammingWrote) {
  ASSERT_NE(nullptr, Board("vx7342:mac=0102030405060708"));
  const std::vector<uint8_t> image = MakeImage(0x07030008, 5000);
  const std::string path = WriteImage(image);
  ASSERT_EQ(0, Run(path, false, false));
  auto run = [&](JobOperation job, const std::string& file) {
    sink.messages.clear();
    sink.progress.clear();
    EXPECT_EQ(0, UART_SetBaudRate(ctx.hLink, 38400));  // as the worker does before each job
    const int result = RunBootloaderServiceJob(job, &ctx, file.c_str());
    EXPECT_FALSE(sink.progress.empty());
    if (!sink.progress.empty()) {
      EXPECT_EQ(PROGRESS_JOB_ENDED, sink.progress.back());
    }
    EXPECT_EQ(vxsim::ChipState::Application, board->State());
    // Success: a green last line and no red one.
    EXPECT_EQ(result == 0,
              !sink.messages.empty() && sink.messages.back().kind == PORT_STATUS_OK && sink.Failures().empty());
    return result;
  };
  const std::vector<uint8_t> programmed = board->Flash();

  EXPECT_EQ(0, run(JobOperation::Info, ""));
  EXPECT_EQ(" Info OK! (flash 262144 bytes)", sink.messages.back().text);
  EXPECT_EQ(0, run(JobOperation::Verify, path));
  EXPECT_EQ(" Flash Verify OK!", sink.messages.back().text);
  EXPECT_EQ(programmed, board->Flash());

  std::vector<uint8_t> other = image;
  other[4000] ^= 0x01;
  EXPECT_EQ(7, run(JobOperation::Verify, WriteImage(other, "other.bin")));
  EXPECT_EQ((std::vector<std::string>{" Error in verification"}), sink.Failures());

  const std::string dump = (dir / "dump.bin").string();
  EXPECT_EQ(0, run(JobOperation::Read, dump));
  std::ifstream in(dump, std::ios::binary);
  EXPECT_EQ(programmed, std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));

  EXPECT_EQ(0, run(JobOperation::Erase, ""));
  EXPECT_EQ(" Flash Erase OK!", sink.messages.back().text);
  for (uint8_t b : board->Flash()) ASSERT_EQ(0xFF, b);
  EXPECT_EQ(7, run(JobOperation::Verify, path));
}

TEST_F(BootloaderJobSimTest, ServiceJobsOnAProtectedChipReadNothing) {
  ASSERT_NE(nullptr, Board("vx7355:protect=on"));
  const std::string dump = (dir / "dump.bin").string();
  EXPECT_EQ(0, UART_SetBaudRate(ctx.hLink, 38400));
  EXPECT_EQ(10, RunBootloaderServiceJob(JobOperation::Read, &ctx, dump.c_str()));
  EXPECT_FALSE(std::filesystem::exists(dump));
  EXPECT_EQ((std::vector<std::string>{" Error reading flash"}), sink.Failures());
  EXPECT_EQ(0, UART_SetBaudRate(ctx.hLink, 38400));
  EXPECT_EQ(7, RunBootloaderServiceJob(JobOperation::Verify, &ctx, WriteImage(MakeImage(0x0F03000A, 3000)).c_str()));
}

TEST_F(BootloaderJobSimTest, CodeProtection) {
  // Protected: the erase skips its blank check and programming works, verification and
  // the extension do not.
  ASSERT_NE(nullptr, Board("vx7355:protect=on,eeprom-rom=no"));
  const std::vector<uint8_t> image = MakeImage(0x0F03000A, 3000);
  const std::string path = WriteImage(image);
  EXPECT_EQ(0, Run(path, false, false));
  EXPECT_EQ(FP_PROTECTION_ON, ctx.iCodeProtection);
  EXPECT_EQ(std::vector<uint8_t>(image.begin() + 4, image.end()), FlashStart(image.size() - 4));
  sink.messages.clear();
  EXPECT_EQ(7, Run(path, true, false));
  EXPECT_EQ((std::vector<std::string>{" Error in verification"}), sink.Failures());
  sink.messages.clear();
  EXPECT_EQ(9, Run(path, false, true));
  EXPECT_EQ((std::vector<std::string>{" Error erasing EEPROM"}), sink.Failures());
}

TEST_F(BootloaderJobSimTest, HiddenIndexSectorMeansProtectedWithTheLargestFlash) {
  ASSERT_NE(nullptr, Board("vx7347:protect=full"));
  // The device ID then carries flash code 7 and RAM code 3.
  EXPECT_EQ(0, Run(WriteImage(MakeImage(0x07030008, 3000)), false, false));
  EXPECT_EQ(FP_PROTECTION_ON, ctx.iCodeProtection);
  EXPECT_EQ(0x07030008u, ctx.iDeviceId);
  // The size is a guess and the success line says so.
  EXPECT_TRUE(sink.Has(" Flash Program OK! (flash size assumed: the chip's protection hides it)"));
  EXPECT_EQ(FP_JOB_SIZE_ASSUMED, ctx.iJobSkipped);
  EXPECT_FALSE(ctx.bVerified);
}

TEST_F(BootloaderJobSimTest, ImageFailures) {
  ASSERT_NE(nullptr, Board("vx7346"));
  const std::vector<uint8_t> before = FlashStart(0x10000);

  EXPECT_EQ(6, Run(WriteImage(MakeImage(0x07030008, 2000)), true, true));  // built for a VX7342
  EXPECT_EQ((std::vector<std::string>{" Error with flashing"}), sink.Failures());

  // No confirmation for a raw file either (the port's last image was built for another chip).
  sink.messages.clear();
  const std::string raw = WriteImage(std::vector<uint8_t>(3000, 0x42), "raw.bin");
  EXPECT_EQ(6, Run(raw, false, false));
  EXPECT_EQ((std::vector<std::string>{" Error with flashing"}), sink.Failures());
  EXPECT_EQ(before, FlashStart(0x10000));

  sink.messages.clear();
  EXPECT_EQ(6, Run(WriteImage(MakeImage(0x01030008, 0x10000 + 5)), true, true));  // one byte too many
  EXPECT_EQ((std::vector<std::string>{" Error with flashing"}), sink.Failures());

  sink.messages.clear();
  const std::string missing = (dir / "100%-missing.bin").string();
  EXPECT_EQ(5, Run(missing, true, true));
  EXPECT_EQ((std::vector<std::string>{" Error with firmware file " + missing}), sink.Failures());

  // An image of exactly the flash size goes in.
  sink.messages.clear();
  const std::vector<uint8_t> full = MakeImage(0x01030008, 0x10000 + 4);
  EXPECT_EQ(0, Run(WriteImage(full), true, false));
  EXPECT_EQ(std::vector<uint8_t>(full.begin() + 4, full.end()), FlashStart(0x10000));

  // A raw file after a matching image has no built-for ID of its own: nothing of the
  // earlier image lets it pass, and the flash keeps the earlier image.
  sink.messages.clear();
  EXPECT_EQ(6, Run(raw, true, false));
  EXPECT_EQ(std::vector<uint8_t>(full.begin() + 4, full.end()), FlashStart(0x10000));
}

TEST_F(BootloaderJobSimTest, FlashThatDoesNotEraseFailsTheProgramming) {
  // A byte that erases to 0xFE in the first 64: the blank check fails.
  ASSERT_NE(nullptr, Board("vx7342:stuck=10"));
  EXPECT_EQ(6, Run(WriteImage(MakeImage(0x07030008, 2000)), true, false));
  EXPECT_EQ((std::vector<std::string>{" Error with flashing"}), sink.Failures());
}

TEST_F(BootloaderJobSimTest, StuckByteFurtherOnFailsTheVerification) {
  ASSERT_NE(nullptr, Board("vx7342:stuck=401"));
  std::vector<uint8_t> image = MakeImage(0x07030008, 2000);
  image[0x401 + 4] = 0x01;  // bit 0 set where the flash cannot hold it
  EXPECT_EQ(7, Run(WriteImage(image), true, false));
  EXPECT_EQ((std::vector<std::string>{" Error in verification"}), sink.Failures());
}

TEST_F(BootloaderJobSimTest, SilentChipReportsEveryEarlyFailure) {
  ASSERT_NE(nullptr, Board("vx7342:fault=no-answer"));
  EXPECT_EQ(2, Run(WriteImage(MakeImage(0x07030008, 100)), true, true));
  EXPECT_EQ((std::vector<std::string>{"Error reading module information - check cabling and power",
                                      "Error setting (bootloader) baudrate to iProgramSpeed"}),
            sink.Failures());
  EXPECT_EQ(1u, sink.progress.size());
}

TEST_F(BootloaderJobSimTest, RefusedSpeed) {
  ASSERT_NE(nullptr, Board("vx7342:fault=refuse-baud"));
  EXPECT_EQ(2, Run(WriteImage(MakeImage(0x07030008, 100)), true, true));
  EXPECT_EQ((std::vector<std::string>{"Error setting (bootloader) baudrate to iProgramSpeed"}), sink.Failures());
}

TEST_F(BootloaderJobSimTest, CableUnpluggedDuringProgramming) {
  ASSERT_NE(nullptr, Board("vx7342:fault=unplug-after-30"));
  EXPECT_EQ(6, Run(WriteImage(MakeImage(0x07030008, 20000)), true, true, false));
  EXPECT_EQ((std::vector<std::string>{" Error with flashing"}), sink.Failures());
}

// A chip that runs only the operator's own extension: the embedded one does not start
// on it, the operator's file named as the override does.
TEST_F(BootloaderJobSimTest, OperatorsExtensionFileReplacesTheEmbeddedOne) {
  uint32_t length = 0;
  const uint8_t* embedded = FP_EmbeddedExtensionImage(0x8000, &length);
  std::vector<uint8_t> own(embedded, embedded + length);
  for (size_t i = 200; i < 400; ++i) own[i] = static_cast<uint8_t>(i);
  const std::string extension = WriteImage(own, "ext734x.bin");
  ASSERT_NE(nullptr, Board("vx7342:eeprom-rom=no,extension=" + extension));
  const std::string path = WriteImage(MakeImage(0x07030008, 1000));

  EXPECT_EQ(9, Run(path, false, true));
  EXPECT_EQ((std::vector<std::string>{" Error erasing EEPROM"}), sink.Failures());
  EXPECT_EQ(0, board->ExtensionStarts());

  std::string error;
  ASSERT_EQ(FP_OK, FP_SetExtensionOverride("VX734x", extension.c_str(), &error)) << error;
  sink.messages.clear();
  EXPECT_EQ(0, Run(path, false, true));
  FP_ClearExtensionOverrides();
  EXPECT_EQ(1, board->ExtensionStarts());
  EXPECT_EQ(1, board->EepromErases());
}

TEST_F(BootloaderJobSimTest, JobRunsAgainOnTheSameLink) {
  ASSERT_NE(nullptr, Board("vx7357:eeprom-rom=no"));
  const std::string path = WriteImage(MakeImage(0x0403000A, 4000));
  ASSERT_EQ(0, Run(path, true, true));
  sink.messages.clear();
  EXPECT_EQ(0, Run(path, true, true));
  EXPECT_EQ(2, board->ExtensionStarts());
}

// Line noise on the reply to each request of the job in turn, with three attempts: where
// the request table allows a second send the board ends OK with its flash byte-exact and
// one retry counted; where it does not, it ends red naming the request.
TEST_F(BootloaderJobSimTest, ABadReplyToEachRequestIsRetriedWhereTheTableAllowsIt) {
  size_t rows = 0;
  const FP_RequestRule* rules = eBL_RequestRules(&rows);
  const std::vector<uint8_t> image = MakeImage(0x07030008, 3000);
  const std::string path = WriteImage(image);
  struct Case {
    const FP_RequestRule* rule;
    const char* kind;
  };
  auto row = [&](uint8_t type) {
    for (size_t i = 0; i < rows; ++i)
      if (rules[i].request == type) return &rules[i];
    ADD_FAILURE() << "no row for " << int{type};
    return &rules[0];
  };
  std::vector<Case> cases;
  for (size_t i = 0; i < rows; ++i)
    if (rules[i].request != BL_FLASH_PRESELECT_REQUEST && rules[i].request != BL_FLASH_STATUS_WRITE_REQUEST)
      cases.push_back({&rules[i], "crc"});  // the two others are not sent for the internal flash: below
  for (const char* kind : {"cut", "missing", "lost"}) cases.push_back({row(BL_FLASH_WRITE_REQUEST), kind});
  cases.push_back({row(BL_CHIP_ID_REQUEST), "missing"});

  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rule->name) + ", " + c.kind);
    ASSERT_NE(nullptr, FreshBoard(vx::Format("vx7342:mac=0102030405060708,eeprom-rom=no,fault=damage-type-%d,"
                                             "fault=damage-as-%s",
                                             c.rule->request, c.kind)));
    ctx.iAttempts = 3;
    const int result = Run(path, true, true);
    const bool silentFirst = c.rule->request == BL_CHIP_ID_REQUEST && std::string(c.kind) == "missing";
    if (c.rule->rule == FP_RetryRule::Never) {
      EXPECT_NE(0, result);
      EXPECT_EQ(0, ctx.iRetries);
      EXPECT_NE(std::string(ctx.szFailureCause).find(c.rule->name), std::string::npos) << ctx.szFailureCause;
      EXPECT_NE(std::string(ctx.szFailureCause).find("not sent again"), std::string::npos) << ctx.szFailureCause;
      continue;
    }
    EXPECT_EQ(0, result) << ctx.szFailureCause;
    // A ROM that stays silent on the chip ID request is read through its register instead.
    EXPECT_EQ(silentFirst ? 0 : 1, ctx.iRetries);
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 4, image.end()), FlashStart(image.size() - 4));
    // An erase whose reply was damaged is sent again: the EEPROM is erased twice.
    EXPECT_EQ(c.rule->request == BL_EEPROM_ERASE_REQUEST ? 2 : 1, board->EepromErases());
    EXPECT_EQ(" Flash Program OK!", sink.messages.back().text);
  }
}

// A reply whose length byte is spoilt leaves the rest of its frame on the line: the retry
// drains it first, so that it is never read as the next reply. With one attempt the job
// fails as it always did.
TEST_F(BootloaderJobSimTest, TheRestOfABadReplyIsDrainedBeforeTheRequestGoesAgain) {
  const std::vector<uint8_t> image = MakeImage(0x07030008, 2000);
  const std::string path = WriteImage(image);
  for (int attempts : {1, 2}) {
    SCOPED_TRACE(attempts);
    ASSERT_NE(nullptr, FreshBoard("vx7342:fault=bad-length-after-4"));
    ctx.iAttempts = attempts;
    const int result = Run(path, true, false);
    if (attempts == 1) {
      EXPECT_NE(0, result);
      continue;
    }
    EXPECT_EQ(0, result) << ctx.szFailureCause;
    EXPECT_EQ(1, ctx.iRetries);
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 4, image.end()), FlashStart(image.size() - 4));
  }
}

// The two requests that only an external flash gets, against the simulated ROM.
TEST_F(BootloaderJobSimTest, PreSelectAndStatusWriteAreSentAgainAfterABadReply) {
  for (uint8_t request : {BL_FLASH_PRESELECT_REQUEST, BL_FLASH_STATUS_WRITE_REQUEST}) {
    SCOPED_TRACE(int{request});
    ASSERT_NE(nullptr, FreshBoard(vx::Format("vx7342:fault=damage-type-%d", request)));
    ASSERT_EQ(0, UART_EnterProgramMode(ctx.hLink));
    FP_BeginJob(&ctx);
    ctx.bBoardAnswered = true;  // as after the chip ID
    ctx.iAttempts = 2;
    const int status = request == BL_FLASH_PRESELECT_REQUEST ? eBL_FlashTypeSelect(&ctx, 0xCC, 0xEE, 0x01)
                                                             : eBL_FlashStatusWrite(&ctx, 0);
    EXPECT_EQ(FP_OK, status);
    EXPECT_EQ(1, ctx.iRetries);
    int sent = 0;
    for (int type : board->RequestTypesSeen()) sent += type == request;
    EXPECT_EQ(2, sent);
  }
}

// A block write whose reply was lost: a block the chip wrote is not written again, one it
// never got is; a block that holds other bytes ends the board.
TEST_F(BootloaderJobSimTest, ALostWriteReplyIsDecidedByReadingTheBlockBack) {
  const std::vector<uint8_t> image = MakeImage(0x07030008, 260);  // flash data: 128 + 128 bytes
  const std::string path = WriteImage(image);
  for (const auto& [kind, writes] : {std::pair<const char*, int>{"missing", 2}, {"lost", 3}}) {
    SCOPED_TRACE(kind);
    ASSERT_NE(nullptr, FreshBoard(std::string("vx7342:fault=damage-type-9,fault=damage-as-") + kind));
    ctx.iAttempts = 2;
    ASSERT_EQ(0, Run(path, false, false)) << ctx.szFailureCause;
    int sent = 0;
    for (int type : board->RequestTypesSeen()) sent += type == BL_FLASH_WRITE_REQUEST;
    EXPECT_EQ(writes, sent);
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 4, image.end()), FlashStart(image.size() - 4));
  }
}

// Every reply damaged: the first request goes out as often as allowed, then the job goes
// on as it does without retries (the register fallback, the speed change) and ends red.
TEST_F(BootloaderJobSimTest, EveryReplyDamagedEndsRedAfterTheAttempts) {
  for (int attempts : {1, 3}) {
    SCOPED_TRACE(attempts);
    ASSERT_NE(nullptr, FreshBoard("vx7342:fault=damage-every-1"));
    ctx.iAttempts = attempts;
    EXPECT_EQ(2, Run(WriteImage(MakeImage(0x07030008, 600)), true, false));
    int chipIds = 0;
    for (int type : board->RequestTypesSeen()) chipIds += type == BL_CHIP_ID_REQUEST;
    EXPECT_EQ(attempts, chipIds);
    // Chip ID, the register read, then the speed change (never sent twice).
    EXPECT_EQ(static_cast<size_t>(2 * attempts + 1), board->RequestTypesSeen().size());
  }
}

// A VX7342 image (flash data from file offset 4) padded with 0xFF in the shapes that
// matter for leaving chunks out: none, all, every other 128-byte chunk, and a run that
// starts and ends inside a chunk.
struct PaddedImage {
  const char* name;
  std::vector<uint8_t> file;
  size_t erasedChunks;  // whole 128-byte chunks of 0xFF in the flash data
};

std::vector<PaddedImage> PaddedImages() {
  const size_t data = 60 * 128 + 50;
  auto image = [&](auto pad) {
    std::vector<uint8_t> f = MakeImage(0x07030008, data + 4);
    for (size_t i = 64; i < data; ++i)
      if (pad(i)) f[i + 4] = 0xFF;
    return f;
  };
  return {
      {"no padding", image([](size_t) { return false; }), 0},
      // The header's first 64 bytes stay: an image needs its built-for ID.
      {"all padding", image([](size_t) { return true; }), 60},
      {"alternating chunks", image([](size_t i) { return (i / 128) % 2 == 1; }), 30},
      {"run from mid-chunk to mid-chunk", image([](size_t i) { return i >= 5 * 128 + 30 && i < 20 * 128 + 70; }), 14},
  };
}

class OlderPaddingTest : public BootloaderJobSimTest {
 protected:
  void TearDown() override {
    BootloaderJobSimTest::TearDown();
    FP_SetExactSequence(false);
  }
  size_t Writes() const {
    size_t n = 0;
    for (int type : board->RequestTypesSeen()) n += type == 0x09 ? 1 : 0;
    return n;
  }
};

// The flash ends byte for byte the same whether the erased chunks are written or not,
// over a flash that held an earlier firmware; the operator's lines do not change.
TEST_F(OlderPaddingTest, FlashEndsIdenticalWithAndWithoutTheErasedChunks) {
  for (const PaddedImage& image : PaddedImages()) {
    SCOPED_TRACE(image.name);
    const std::string path = WriteImage(image.file);
    const size_t chunks = (image.file.size() - 4 + 127) / 128;
    std::vector<std::vector<uint8_t>> flashes;
    std::vector<std::vector<std::string>> lines;
    for (const bool exact : {false, true}) {
      FP_SetExactSequence(exact);
      ASSERT_NE(nullptr, FreshBoard("vx7342:mac=0102030405060708,flash=old"));
      ASSERT_EQ(0, Run(path, true, false));
      EXPECT_TRUE(ctx.bVerified);
      EXPECT_EQ(std::vector<uint8_t>(image.file.begin() + 4, image.file.end()), FlashStart(image.file.size() - 4));
      EXPECT_EQ(exact ? chunks : chunks - image.erasedChunks, Writes());
      flashes.push_back(board->Flash());
      std::vector<std::string> texts;
      for (const auto& m : sink.messages) texts.push_back(m.text);
      lines.push_back(texts);
    }
    EXPECT_TRUE(flashes[0] == flashes[1]);
    EXPECT_EQ(lines[0], lines[1]);
  }
}

// Only an erase whose blank check ran and passed lets chunks be left out: a chip whose
// protection setting skips the check gets every chunk.
TEST_F(OlderPaddingTest, NoChunkIsLeftOutWithoutABlankCheckAfterTheErase) {
  const PaddedImage image = PaddedImages()[2];
  ASSERT_NE(nullptr, FreshBoard("vx7342:protect=other"));
  ASSERT_EQ(0, Run(WriteImage(image.file), true, false));
  EXPECT_EQ(FP_PROTECTION_OTHER, ctx.iCodeProtection);
  EXPECT_EQ((image.file.size() - 4 + 127) / 128, Writes());
  EXPECT_EQ(std::vector<uint8_t>(image.file.begin() + 4, image.file.end()), FlashStart(image.file.size() - 4));
}

// A byte that does not erase, inside a chunk that is left out: the read-back finds it.
TEST_F(OlderPaddingTest, ByteThatDoesNotEraseInAChunkLeftOutFailsTheVerification) {
  const PaddedImage image = PaddedImages()[2];  // chunk 1 (0x80 to 0xFF) is padding
  ASSERT_NE(nullptr, FreshBoard("vx7342:stuck=90"));
  EXPECT_EQ(7, Run(WriteImage(image.file), true, false));
  EXPECT_EQ((std::vector<std::string>{" Error in verification"}), sink.Failures());
  EXPECT_FALSE(ctx.bVerified);
}

}  // namespace
