#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "device/DeviceContext.h"
#include "device/FpStatus.h"
#include "device/PortReport.h"
#include "device/Retry.h"
#include "isp/IspCommands.h"
#include "isp/IspUnlockKey.h"
#include "jobs/PortJobs.h"
#include "link/Uart.h"
#include "sim/SimBench.h"
#include "sim/SimBoard.h"
#include "sim/Vx7395Board.h"
#include "support/DiagCapture.h"
#include "support/SimJobFixture.h"
#include "util/Format.h"

namespace {

struct Event {
  bool progress;
  int port;
  int kind;  // messages
  std::string text;
  int value;  // progress
  bool operator==(const Event&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Event& e) {
  if (e.progress) return os << "progress(" << e.port << "," << e.value << ")";
  return os << "message(" << e.port << "," << e.kind << ",\"" << e.text << "\")";
}
Event Msg(int kind, const std::string& text, int port = 0) { return {false, port, kind, text, 0}; }
Event Progress(int value, int port = 0) { return {true, port, 0, "", value}; }

class RecordingSink : public PortReportSink {
 public:
  void OnPortMessage(uint32_t wParam, const char* text) override {
    std::lock_guard lock(mutex_);
    events_.push_back({false, PortOfMessage(wParam), KindOfMessage(wParam), text, 0});
  }
  void OnPortProgress(uint32_t wParam, intptr_t lParam) override {
    std::lock_guard lock(mutex_);
    events_.push_back({true, static_cast<int>(wParam), 0, "", static_cast<int>(lParam)});
  }
  std::vector<Event> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
};

std::vector<uint8_t> Pattern(size_t size, unsigned seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

class IspJobTest : public SimJobFixture<RecordingSink> {
 protected:
  void SetUp() override {
    SimJobFixture::SetUp();
    VX7395_ClearUnlockKey();
  }
  void TearDown() override {
    SimJobFixture::TearDown();
    VX7395_ClearUnlockKey();
    FP_SetExactSequence(false);
  }

  // Adds a board and opens its cable for ctx as the worker would.
  int Connect(const std::string& description, int port = 0) {
    std::string error;
    const int device = vxsim::Bench::Instance().AddCableFromDescription(description, &error);
    EXPECT_GE(device, 0) << error;
    if (ctx.hLink) UART_Close(ctx.hLink);
    ctx.hLink = nullptr;
    EXPECT_EQ(UART_Open(device, 115200, &ctx.hLink), 0);
    ctx.iPort = port;
    return device;
  }
  std::string WriteImage(const std::string& name, const std::vector<uint8_t>& bytes) {
    const auto path = dir / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }
  vxsim::SimBoard& Board(int device) { return *vxsim::Bench::Instance().Board(device); }
  // Data left in the EEPROM area by an earlier program.
  void PreloadEeprom(int device) {
    auto* board = dynamic_cast<vxsim::Vx7395Board*>(&Board(device));
    ASSERT_NE(board, nullptr);
    board->Preload(0x90000, std::vector<uint8_t>(0x100, 0x42));
  }
  std::vector<std::vector<uint8_t>> Requests(int device, uint8_t type) {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& frame : Board(device).RequestsSeen())
      if (frame.size() >= 4 && frame[3] == type) out.push_back(frame);
    return out;
  }
  static uint32_t Le32(const std::vector<uint8_t>& frame, size_t at) {
    return uint32_t{frame[at]} | uint32_t{frame[at + 1]} << 8 | uint32_t{frame[at + 2]} << 16 |
           uint32_t{frame[at + 3]} << 24;
  }
  // Flash contents after a job must equal what the job was given to program.
  void ExpectFlashHolds(int device, const std::vector<uint8_t>& expected) {
    const std::vector<uint8_t> flash = Board(device).Flash();
    ASSERT_GE(flash.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), flash.begin())) << "flash differs from the image";
    EXPECT_TRUE(std::all_of(flash.begin() + static_cast<long>(expected.size()), flash.end(), [](uint8_t b) {
      return b == 0xFF;
    })) << "bytes programmed beyond the image";
  }

  DiagCapture diag;
};

const char* kChipLine = "Chip: MAC : 08:07:06:05:04:03:02:01";
const char* kOkLine = "VX7395 MAC : 01:02:03:04:05:06:07:08 Flash Program OK!";

TEST_F(IspJobTest, ProgramsVerifiesAndErasesEepromReportingEveryStep) {
  const int device = Connect("vx7395:mac=0102030405060708");
  const auto image = Pattern(1300, 1);
  PreloadEeprom(device);
  EXPECT_EQ(RunIspJob(&ctx, WriteImage("a.bin", image).c_str(), true, true), 0);
  const std::string mac = "01:02:03:04:05:06:07:08   ";
  EXPECT_EQ(sink.Events(), (std::vector<Event>{Msg(1, kChipLine), Msg(1, mac + "Program Flash..."), Progress(1),
                                               Progress(39), Progress(100), Msg(1, mac + "Verifying..."), Progress(1),
                                               Progress(39), Progress(100), Msg(1, mac + "Erasing EEPROM..."),
                                               Progress(1), Progress(100), Progress(101), Msg(1, kOkLine)}));
  EXPECT_EQ(diag.Err(), "");
  ExpectFlashHolds(device, image);
  EXPECT_EQ(Board(device).Eeprom(), std::vector<uint8_t>(0x8000, 0xFF));
  EXPECT_EQ(Board(device).State(), vxsim::ChipState::Application);
  EXPECT_EQ(ctx.iBaudRate, 1000000u);
  EXPECT_EQ(ctx.pImageBuffer, nullptr);

  // Without the options: no verification, no EEPROM line; the board can be programmed again.
  sink.Clear();
  const auto second = Pattern(1300, 2);
  UART_SetBaudRate(ctx.hLink, 115200);
  EXPECT_EQ(RunIspJob(&ctx, WriteImage("b.bin", second).c_str(), false, false), 0);
  EXPECT_EQ(sink.Events(), (std::vector<Event>{Msg(1, kChipLine), Msg(1, mac + "Program Flash..."), Progress(1),
                                               Progress(39), Progress(100), Progress(101), Msg(1, kOkLine)}));
  ExpectFlashHolds(device, second);
}

// A line that glitches as the chip changes to the programming speed leaves a stray byte
// some milliseconds later; the receive buffer is flushed only once the line has settled,
// so the first programming reply is read whole.
TEST_F(IspJobTest, AGlitchAtTheSpeedChangeIsFlushedAfterTheLineSettles) {
  const int device = Connect("vx7395:fault=speed-glitch");
  const auto image = Pattern(1300, 3);
  EXPECT_EQ(RunIspJob(&ctx, WriteImage("a.bin", image).c_str(), true, false), 0) << diag.Err();
  ExpectFlashHolds(device, image);
}

TEST_F(IspJobTest, ImagesOfEveryShapeAreProgrammedByteForByte) {
  // A big-endian header: flash receives the file from offset 4 on, and as many bytes as
  // the file has, so the last four are the zero bytes that follow the file in memory.
  std::vector<uint8_t> headed = Pattern(4096, 3);
  const uint8_t header[] = {0x07, 0x03, 0x00, 0x08, 0x12, 0x34, 0x56, 0x78,
                            0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  std::copy(std::begin(header), std::end(header), headed.begin());
  const uint8_t text[] = {0x00, 0x01, 0x00, 0x10};  // text section of 64 bytes
  std::copy(std::begin(text), std::end(text), headed.begin() + 0x2C);
  std::vector<uint8_t> headedFlash(headed.begin() + 4, headed.end());
  headedFlash.insert(headedFlash.end(), 4, 0x00);

  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    std::vector<uint8_t> flash;
  };
  const auto big = Pattern(524288, 4);
  const Case cases[] = {
      {"1300 bytes", Pattern(1300, 5), Pattern(1300, 5)},
      {"largest", big, big},
      {"with header", headed, headedFlash},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink.Clear();
    const int device = Connect("vx7395");
    EXPECT_EQ(RunIspJob(&ctx, WriteImage(std::string(c.name) + ".bin", c.file).c_str(), true, false), 0);
    ExpectFlashHolds(device, c.flash);
    const auto events = sink.Events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2], Progress(101));
    EXPECT_EQ(events.back().kind, 1);
    // The blank check after the erase covers exactly the file's length.
    const auto blank = Requests(device, 0x44);
    ASSERT_FALSE(blank.empty());
    EXPECT_EQ(Le32(blank[0], 10), c.file.size());
  }
}

// An empty file is a failed build's output: the board is neither erased nor reported OK.
TEST_F(IspJobTest, EmptyImageIsRefusedBeforeTheErase) {
  const int device = Connect("vx7395:mac=0102030405060708");
  const std::string path = WriteImage("empty.bin", {});
  EXPECT_EQ(RunIspJob(&ctx, path.c_str(), true, false), 5);
  EXPECT_EQ(sink.Events(),
            (std::vector<Event>{Msg(1, kChipLine), Msg(3, " Error with firmware file " + path), Progress(101)}));
  EXPECT_TRUE(Requests(device, 0x42).empty());
  EXPECT_NE(std::string(ctx.szFailureCause).find("is empty"), std::string::npos) << ctx.szFailureCause;
}

// A board that cannot hold the image, or cannot prove it where proof is required, is
// refused once identified: no erase reaches it, and the line says why.
TEST_F(IspJobTest, ChipThatCannotHoldOrProveTheImageIsRefusedBeforeTheErase) {
  struct Case {
    const char* board;
    bool requireVerified;
    std::string line;  // after the path for the image's line
    const char* cause;
    int result;
  };
  const std::string path = WriteImage("c.bin", Pattern(2048, 9));
  const Case cases[] = {
      {"vx7395:mac=0102030405060708,flash=0x400", false,
       " Error with firmware file " + path + ": larger than the chip's flash",
       "the image has 2048 bytes, the chip reports a flash of 1024 bytes", 5},
      {"vx7395:mac=0102030405060708,access=0x08", true,
       " Error in verification: the chip does not allow reading its flash back",
       "a verified board is required (--require-verified, RequireVerified=1)", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.board);
    sink.Clear();
    const int device = Connect(c.board);
    ctx.bRequireVerified = c.requireVerified;
    EXPECT_EQ(RunIspJob(&ctx, path.c_str(), true, false), c.result);
    EXPECT_EQ(sink.Events(), (std::vector<Event>{Msg(1, kChipLine), Msg(3, c.line), Progress(101)}));
    EXPECT_STREQ(ctx.szFailureCause, c.cause);
    EXPECT_TRUE(Requests(device, 0x42).empty());  // nothing erased
  }
  // Without the requirement the unreadable board passes as before, saying what it left out.
  sink.Clear();
  Connect("vx7395:mac=0102030405060708,access=0x08");
  ctx.bRequireVerified = false;
  EXPECT_EQ(RunIspJob(&ctx, path.c_str(), true, false), 0);
  EXPECT_NE(sink.Events().back().text.find("not verified"), std::string::npos);
}

// A refused speed change names its cause: the status left by the last good step
// ("Success") is never taken for it.
TEST_F(IspJobTest, RefusedProgrammingSpeedNamesItsCause) {
  Connect("vx7395:fault=refuse-baud");
  EXPECT_EQ(RunIspJob(&ctx, WriteImage("s.bin", Pattern(700, 4)).c_str(), true, false), 9);
  EXPECT_NE(std::string(ctx.szFailureCause).find("refused the programming speed of 1000000 baud"), std::string::npos)
      << ctx.szFailureCause;
  EXPECT_EQ(std::string(ctx.szFailureCause).rfind("Success", 0), std::string::npos) << ctx.szFailureCause;
}

struct FailureCase {
  const char* name;
  const char* board;
  bool unplug;
  bool missingImage;
  std::vector<std::string> failures;  // status lines of kind 3, in order
  const char* err;                    // standard error
  bool chipLine;
  int result;
};

class IspJobFailureTest : public IspJobTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(IspJobFailureTest, ShowsItsLineAndResultThenEnds) {
  const FailureCase& c = GetParam();
  const int device = Connect(c.board, 3);
  if (c.unplug) vxsim::Bench::Instance().Unplug(device);
  const std::string path = c.missingImage ? (dir / "missing.bin").string() : WriteImage("f.bin", Pattern(1300, 6));
  EXPECT_EQ(RunIspJob(&ctx, path.c_str(), true, true), c.result);

  const auto events = sink.Events();
  std::vector<std::string> failures;
  bool chipLine = false;
  for (const Event& e : events) {
    EXPECT_EQ(e.port, 3);
    if (!e.progress && e.kind == 3) failures.push_back(e.text);
    if (!e.progress && e.text.rfind("Chip: MAC : ", 0) == 0) chipLine = true;
    EXPECT_EQ(e.text.find("Flash Program OK!"), std::string::npos);
  }
  std::vector<std::string> expected = c.failures;
  if (c.missingImage) expected = {" Error with firmware file " + path};
  EXPECT_EQ(failures, expected);
  EXPECT_EQ(chipLine, c.chipLine);
  // Standard error carries the job's own lines and, before anything overwrites it, the
  // cause of the failure.
  std::string err = diag.Err();
  const std::string causeLine = std::string("failure cause: ") + ctx.szFailureCause + "\n";
  if (c.result != 0) {
    EXPECT_NE(ctx.szFailureCause[0], '\0');
    const size_t at = err.find(causeLine);
    ASSERT_NE(at, std::string::npos) << err;
    err.erase(at, causeLine.size());
  }
  EXPECT_EQ(err, c.err);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), Progress(101, 3));
  EXPECT_EQ(ctx.pImageBuffer, nullptr);
  if (!c.unplug) {
    EXPECT_EQ(Board(device).State(), vxsim::ChipState::Application);
  }
}

const char* kIdentify = "Error reading module information - check cabling and power";
const char* kErase = "Error erasing Flash. Is it a VX7395?";

// The request sequence of a 1 300-byte job with both options: 1-3 identification, 4-5
// memory information, 6-8 MAC, 9-12 erase, 13-18 programming, 19-23 verification, 24-27
// EEPROM, 28 reset.
INSTANTIATE_TEST_SUITE_P(
    Faults, IspJobFailureTest,
    ::testing::Values(
        FailureCase{"unplugged",
                    "vx7395",
                    true,
                    false,
                    {"Error entering ISP mode", kIdentify},
                    "Error entering ISP mode\nError reading module information - check cabling and power\n",
                    false,
                    1},
        FailureCase{"no_answer",
                    "vx7395:fault=no-answer",
                    false,
                    false,
                    {kIdentify},
                    "Error reading module information - check cabling and power\n",
                    false,
                    1},
        FailureCase{"memory_info",
                    "vx7395:fault=silent-after-3",
                    false,
                    false,
                    {"Error getting memory information - check cabling and power"},
                    "Error get memory information - check cabling and power\n",
                    false,
                    2},
        FailureCase{"mac",
                    "vx7395:fault=silent-after-5",
                    false,
                    false,
                    {"Error reading MAC Address", kErase},
                    "Error reading MAC Address\nError erasing flash\n",
                    true,
                    8},
        FailureCase{"image", "vx7395", false, true, {}, "", true, 5},
        FailureCase{"slow_erase", "vx7395:fault=slow-erase", false, false, {kErase}, "Error erasing flash\n", true, 8},
        FailureCase{"refused_speed", "vx7395:fault=refuse-baud", false, false, {" Error with flashing"}, "", true, 9},
        FailureCase{
            "program_chunk", "vx7395:fault=damage-every-16", false, false, {" Error with flashing"}, "", true, 9},
        FailureCase{"verify", "vx7395:fault=damage-every-20", false, false, {" Error in verification"}, "", true, 7},
        FailureCase{"eeprom", "vx7395:fault=silent-after-24", false, false, {" Error erasing EEPROM"}, "", true, 9},
        FailureCase{"reset", "vx7395:fault=damage-every-28", false, false, {" Error reset chip"}, "", true, 9}),
    [](const ::testing::TestParamInfo<FailureCase>& param) { return std::string(param.param.name); });

TEST_F(IspJobTest, UnlockKeySettingMustMatchTheChip) {
  const char* key = "00112233445566778899AABBCCDDEEFF";
  Connect("vx7395:key=00112233445566778899AABBCCDDEEFF");
  const std::string image = WriteImage("k.bin", Pattern(600, 7));

  EXPECT_EQ(RunIspJob(&ctx, image.c_str(), false, false), 1);
  EXPECT_NE(diag.Err().find("IspUnlockKey"), std::string::npos) << diag.Err();
  EXPECT_NE(diag.Err().find(kIdentify), std::string::npos);

  ASSERT_TRUE(VX7395_SetUnlockKeyFromText(key, nullptr));
  diag.Clear();
  sink.Clear();
  EXPECT_EQ(RunIspJob(&ctx, image.c_str(), false, false), 0);
  EXPECT_EQ(diag.Err(), "");

  // The key never shows in any output.
  for (const std::string& text : {diag.Out(), diag.Err()}) {
    EXPECT_EQ(text.find("8899AABB"), std::string::npos);
    EXPECT_EQ(text.find("8899aabb"), std::string::npos);
  }
  for (const Event& e : sink.Events()) EXPECT_EQ(e.text.find("8899"), std::string::npos);
}

TEST_F(IspJobTest, AccessByteDecidesEraseLengthVerificationAndEeprom) {
  // 0x08: the erase covers the reported flash size; no read-back, no EEPROM erase, even
  // with both options set.
  int device = Connect("vx7395:mac=0102030405060708,access=0x08,flash=0x40000");
  const auto image = Pattern(1300, 8);
  PreloadEeprom(device);
  EXPECT_EQ(RunIspJob(&ctx, WriteImage("x.bin", image).c_str(), true, true), 0);
  ExpectFlashHolds(device, image);
  auto erases = Requests(device, 0x42);
  ASSERT_EQ(erases.size(), 1u);
  EXPECT_EQ(Le32(erases[0], 10), 0x40000u);
  EXPECT_TRUE(Requests(device, 0x46).size() == 1u);  // the MAC read only
  for (const Event& e : sink.Events()) {
    EXPECT_EQ(e.text.find("Verifying"), std::string::npos);
    EXPECT_EQ(e.text.find("Erasing EEPROM"), std::string::npos);
  }
  EXPECT_EQ(ctx.bFlashAccess, 0x08);
  EXPECT_EQ(ctx.iFlashSize, 0x40000u);
  EXPECT_EQ(Board(device).Eeprom()[0], 0x42);

  // 0x0F: the erase covers 0x90000 bytes, the image is read back, the EEPROM area erased.
  sink.Clear();
  device = Connect("vx7395:access=0x0F");
  PreloadEeprom(device);
  EXPECT_EQ(RunIspJob(&ctx, WriteImage("y.bin", image).c_str(), true, true), 0);
  erases = Requests(device, 0x42);
  ASSERT_EQ(erases.size(), 2u);
  EXPECT_EQ(Le32(erases[0], 10), 0x90000u);
  EXPECT_EQ(Le32(erases[1], 6), 0x90000u);
  EXPECT_EQ(Le32(erases[1], 10), 0x8000u);
  EXPECT_EQ(Requests(device, 0x46).size(), 1u + 3u);
  EXPECT_EQ(Board(device).Eeprom(), std::vector<uint8_t>(0x8000, 0xFF));
}

TEST_F(IspJobTest, UnreadMacShowsNoEarlierBoardsBytes) {
  Connect("vx7395:mac=0102030405060708");
  EXPECT_EQ(RunIspJob(&ctx, WriteImage("m.bin", Pattern(700, 9)).c_str(), false, false), 0);
  sink.Clear();
  Connect("vx7395:mac=1111111111111111,fault=silent-after-5");
  RunIspJob(&ctx, WriteImage("m.bin", Pattern(700, 9)).c_str(), false, false);
  const auto events = sink.Events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0], Msg(3, "Error reading MAC Address"));
  EXPECT_EQ(events[1], Msg(1, "Chip: MAC : 00:00:00:00:00:00:00:00"));
  EXPECT_FALSE(ctx.bMacRead);
}

// Firmware images padded with 0xFF in the shapes that matter for leaving chunks out.
struct PaddedImage {
  const char* name;
  std::vector<uint8_t> bytes;
  size_t erasedChunks;  // whole 512-byte chunks of 0xFF
};

std::vector<PaddedImage> PaddedImages() {
  const size_t size = 40 * 512 + 100;
  std::vector<PaddedImage> images;
  images.push_back({"no padding", Pattern(size, 20), 0});
  images.push_back({"all padding", std::vector<uint8_t>(size, 0xFF), 41});
  std::vector<uint8_t> alternating = Pattern(size, 21);
  for (size_t chunk = 1; chunk < 41; chunk += 2)
    std::fill_n(alternating.begin() + static_cast<long>(chunk * 512), std::min<size_t>(512, size - chunk * 512), 0xFF);
  images.push_back({"alternating chunks", alternating, 20});
  // A run from the middle of chunk 5 to the middle of chunk 20: chunks 6 to 19 are whole.
  std::vector<uint8_t> midRun = Pattern(size, 22);
  std::fill(midRun.begin() + 5 * 512 + 200, midRun.begin() + 20 * 512 + 300, 0xFF);
  images.push_back({"run from mid-chunk to mid-chunk", midRun, 14});
  return images;
}

// Every image ends byte for byte the same in the flash whether its erased chunks are sent
// or not, over a flash that held another firmware before; the lines the operator sees
// are the same, and the record says verified.
TEST_F(IspJobTest, FlashEndsIdenticalWithAndWithoutTheErasedChunks) {
  for (const PaddedImage& image : PaddedImages()) {
    SCOPED_TRACE(image.name);
    const std::string path = WriteImage("padded.bin", image.bytes);
    std::vector<std::vector<uint8_t>> flashes;
    std::vector<std::vector<Event>> lines;
    for (const bool exact : {false, true}) {
      sink.Clear();
      FP_SetExactSequence(exact);
      const int device = Connect("vx7395:mac=0102030405060708");
      auto* board = dynamic_cast<vxsim::Vx7395Board*>(&Board(device));
      ASSERT_NE(board, nullptr);
      board->Preload(0, Pattern(0x90000, 23));
      ASSERT_EQ(RunIspJob(&ctx, path.c_str(), true, false), 0);
      EXPECT_TRUE(ctx.bVerified);
      ExpectFlashHolds(device, image.bytes);
      flashes.push_back(Board(device).Flash());
      const size_t chunks = (image.bytes.size() + 511) / 512;
      EXPECT_EQ(Requests(device, 0x48).size(), exact ? chunks : chunks - image.erasedChunks);
      std::vector<Event> messages;
      for (const Event& e : sink.Events())
        if (!e.progress) messages.push_back(e);
      lines.push_back(messages);
    }
    EXPECT_TRUE(flashes[0] == flashes[1]);
    EXPECT_EQ(lines[0], lines[1]);
  }
}

// A weak byte in a range left erased loses a bit while its sector's other chunks are
// programmed: the blank check after programming catches it and the port ends red.
TEST_F(IspJobTest, RangeLeftErasedThatIsNoLongerBlankFailsTheVerification) {
  std::vector<uint8_t> image = Pattern(0x2000, 24);
  std::fill(image.begin() + 0x1000, image.begin() + 0x1200, 0xFF);  // the chunk of the weak byte
  const std::string path = WriteImage("weak.bin", image);
  for (const bool exact : {false, true}) {
    SCOPED_TRACE(exact ? "exact sequence" : "erased chunks left out");
    sink.Clear();
    diag.Clear();
    FP_SetExactSequence(exact);
    const int device = Connect("vx7395:mac=0102030405060708,disturb=0x1100");
    EXPECT_EQ(RunIspJob(&ctx, path.c_str(), true, false), 7);
    std::vector<std::string> failures;
    for (const Event& e : sink.Events()) {
      if (!e.progress && e.kind == 3) failures.push_back(e.text);
      EXPECT_EQ(e.text.find("Flash Program OK!"), std::string::npos);
    }
    EXPECT_EQ(failures, (std::vector<std::string>{" Error in verification"}));
    EXPECT_FALSE(ctx.bVerified);
    EXPECT_EQ(Requests(device, 0x44).size(), exact ? 1u : 2u);
  }
  // Without a verification nothing proves the flash, and the record does not claim it.
  FP_SetExactSequence(false);
  Connect("vx7395:mac=0102030405060708,disturb=0x1100");
  EXPECT_EQ(RunIspJob(&ctx, path.c_str(), false, false), 0);
  EXPECT_FALSE(ctx.bVerified);
}

}  // namespace

namespace {

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// The service jobs on a board that a programming job wrote: info writes nothing, verify
// passes only for the image that is on the chip, read saves the whole flash, erase leaves
// it blank (after which the image no longer verifies).
TEST_F(IspJobTest, ServiceJobsReadVerifyAndEraseWhatProgrammingWrote) {
  const int device = Connect("vx7395:mac=0102030405060708");
  const auto image = Pattern(3000, 4);
  const std::string path = WriteImage("a.bin", image);
  ASSERT_EQ(RunIspJob(&ctx, path.c_str(), false, false), 0);
  auto run = [&](JobOperation job, const std::string& file) {
    sink.Clear();
    UART_SetBaudRate(ctx.hLink, 115200);  // as the worker does before each job
    const int result = RunIspServiceJob(job, &ctx, file.c_str());
    const std::vector<Event> events = sink.Events();
    EXPECT_NE(std::find(events.begin(), events.end(), Progress(101)), events.end());
    return result;
  };
  const size_t requestsBefore = Requests(device, 0x42).size() + Requests(device, 0x44).size();

  EXPECT_EQ(run(JobOperation::Info, ""), 0);
  EXPECT_EQ(sink.Events().back(), Msg(1, "VX7395 MAC : 01:02:03:04:05:06:07:08 Info OK! (flash 589824 bytes)"));
  EXPECT_EQ(run(JobOperation::Verify, path), 0);
  EXPECT_TRUE(ctx.bVerified);
  EXPECT_EQ(sink.Events().back(), Msg(1, "VX7395 MAC : 01:02:03:04:05:06:07:08 Flash Verify OK!"));
  EXPECT_EQ(Requests(device, 0x42).size() + Requests(device, 0x44).size(), requestsBefore) << "an erase or a write";
  ExpectFlashHolds(device, image);

  auto other = image;
  other[2999] ^= 0x01;
  EXPECT_EQ(run(JobOperation::Verify, WriteImage("b.bin", other)), 7);
  EXPECT_FALSE(ctx.bVerified);
  EXPECT_EQ(sink.Events().back(), Progress(101));

  const std::string dump = (dir / "dump.bin").string();
  EXPECT_EQ(run(JobOperation::Read, dump), 0);
  EXPECT_EQ(ReadWholeFile(dump), Board(device).Flash());
  EXPECT_FALSE(std::filesystem::exists(dump + ".part"));

  EXPECT_EQ(run(JobOperation::Erase, ""), 0);
  ExpectFlashHolds(device, {});
  EXPECT_EQ(run(JobOperation::Verify, path), 7);
  EXPECT_EQ(diag.Err().find("Error writing"), std::string::npos);
}

// A chip that does not allow reading its flash back: verify and read end red, nothing is
// written, and info says what the chip does not allow.
TEST_F(IspJobTest, ServiceJobsNeverClaimWhatTheChipHides) {
  Connect("vx7395:mac=0102030405060708,access=0x08,flash=0x40000");
  const std::string path = WriteImage("a.bin", Pattern(1000, 5));
  EXPECT_EQ(RunIspServiceJob(JobOperation::Info, &ctx, ""), 0);
  EXPECT_EQ(sink.Events().back(),
            Msg(1,
                "VX7395 MAC : 01:02:03:04:05:06:07:08 Info OK! (flash 262144 bytes, the chip does not allow "
                "reading it back)"));
  EXPECT_EQ(RunIspServiceJob(JobOperation::Verify, &ctx, path.c_str()), 7);
  EXPECT_STREQ(ctx.szFailureCause, "the chip does not allow reading its flash back");
  const std::string dump = (dir / "dump.bin").string();
  EXPECT_EQ(RunIspServiceJob(JobOperation::Read, &ctx, dump.c_str()), 10);
  EXPECT_FALSE(std::filesystem::exists(dump));
  EXPECT_EQ(sink.Events().back(), Progress(101));
}

// Line noise on the reply to each request of the job in turn, with three attempts: where
// the request table allows a second send the board ends OK with its flash byte-exact and
// one retry counted; where it does not, the board ends red naming the request, as it did
// without retries.
TEST_F(IspJobTest, ABadReplyToEachRequestIsRetriedWhereTheTableAllowsIt) {
  size_t rows = 0;
  const FP_RequestRule* rules = VX7395_RequestRules(&rows);
  const auto image = Pattern(3000, 11);
  const std::string path = WriteImage("r.bin", image);
  struct Case {
    const FP_RequestRule* rule;
    const char* kind;
  };
  std::vector<Case> cases;
  for (size_t i = 0; i < rows; ++i) cases.push_back({&rules[i], "crc"});
  // The other ways a reply goes bad, where the outcome depends on them: the flash write
  // decides from what the flash holds, a close acted on must not fail when sent again, a
  // silent first request means no board, a lost speed change leaves the speed unknown.
  auto row = [&](uint8_t type) {
    for (size_t i = 0; i < rows; ++i)
      if (rules[i].request == type) return &rules[i];
    ADD_FAILURE() << "no row for " << int{type};
    return &rules[0];
  };
  for (const char* kind : {"cut", "missing", "lost"}) cases.push_back({row(0x48), kind});
  cases.push_back({row(0x4A), "missing"});
  cases.push_back({row(0x42), "missing"});
  cases.push_back({row(0x4E), "missing"});
  cases.push_back({row(0x27), "lost"});

  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rule->name) + ", " + c.kind);
    sink.Clear();
    diag.Clear();
    const int device = Connect(
        vx::Format("vx7395:mac=0102030405060708,fault=damage-type-%d,fault=damage-as-%s", c.rule->request, c.kind));
    PreloadEeprom(device);
    ctx.iAttempts = 3;
    const int result = RunIspJob(&ctx, path.c_str(), true, true);
    const bool silentFirst = c.rule->request == 0x4E && std::string(c.kind) == "missing";
    if (c.rule->rule == FP_RetryRule::Never || silentFirst) {
      EXPECT_NE(result, 0);
      EXPECT_EQ(ctx.iRetries, 0);
      EXPECT_NE(std::string(ctx.szFailureCause).find(c.rule->name), std::string::npos) << ctx.szFailureCause;
      EXPECT_NE(std::string(ctx.szFailureCause).find(silentFirst ? "no good reply yet" : "not sent again"),
                std::string::npos)
          << ctx.szFailureCause;
      continue;
    }
    EXPECT_EQ(result, 0) << ctx.szFailureCause << diag.Err();
    ExpectFlashHolds(device, image);
    EXPECT_EQ(Board(device).Eeprom(), std::vector<uint8_t>(0x8000, 0xFF));
    EXPECT_EQ(ctx.iRetries, 1);
    EXPECT_NE(diag.Out().find("retry: " + std::string(c.rule->name)), std::string::npos) << diag.Out();
    EXPECT_EQ(sink.Events().back(), Msg(1, kOkLine));
  }
}

// A program request whose reply was lost: a write the chip made is never made again, one
// it never got is sent again, and a range that holds other bytes ends the board.
TEST_F(IspJobTest, ALostProgramReplyIsDecidedFromTheFlash) {
  const auto image = Pattern(1024, 12);
  const std::string path = WriteImage("p.bin", image);
  struct Case {
    const char* kind;
    size_t programs;  // program requests the chip saw
  };
  for (const Case& c : {Case{"missing", 2}, Case{"lost", 3}}) {
    SCOPED_TRACE(c.kind);
    const int device =
        Connect(std::string("vx7395:fault=damage-type-0x48,fault=damage-as-") + c.kind + ",fault=damage-times-1");
    ctx.iAttempts = 2;
    EXPECT_EQ(RunIspJob(&ctx, path.c_str(), false, false), 0) << ctx.szFailureCause;
    EXPECT_EQ(Requests(device, 0x48).size(), c.programs);
    EXPECT_EQ(Requests(device, 0x44).size(), 2u);  // the erase's check and the decision's
    ExpectFlashHolds(device, image);
  }
  // Other bytes in the range (here a weak cell that the write disturbed): not written again.
  const int device = Connect("vx7395:fault=damage-type-0x48,fault=damage-as-missing,disturb=0x10");
  ctx.iAttempts = 3;
  std::vector<uint8_t> zeros(512, 0x00);
  zeros[0x10] = 0xFF;
  EXPECT_NE(RunIspJob(&ctx, WriteImage("q.bin", zeros).c_str(), false, false), 0);
  EXPECT_EQ(Requests(device, 0x48).size(), 1u);
  EXPECT_NE(std::string(ctx.szFailureCause).find("not written again"), std::string::npos) << ctx.szFailureCause;
}

// Every reply damaged: the first request is sent as often as allowed and the board ends
// red at once; one attempt is the behaviour without retries.
TEST_F(IspJobTest, EveryReplyDamagedEndsRedAfterTheAttempts) {
  const std::string path = WriteImage("d.bin", Pattern(600, 13));
  for (int attempts : {1, 3}) {
    SCOPED_TRACE(attempts);
    diag.Clear();
    const int device = Connect("vx7395:fault=damage-every-1");
    ctx.iAttempts = attempts;
    EXPECT_EQ(RunIspJob(&ctx, path.c_str(), true, false), 1);
    EXPECT_EQ(Requests(device, 0x4E).size(), static_cast<size_t>(attempts));
    EXPECT_EQ(Board(device).RequestsSeen().size(), static_cast<size_t>(attempts));
    EXPECT_EQ(ctx.iRetries, attempts - 1);
    if (attempts == 1) {  // the cause of old, no word of attempts
      EXPECT_EQ(std::string(ctx.szFailureCause).find("sent"), std::string::npos) << ctx.szFailureCause;
    } else {
      EXPECT_NE(std::string(ctx.szFailureCause).find("unlock, 3 time(s) sent"), std::string::npos)
          << ctx.szFailureCause;
    }
  }
}
