#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "device/PortReport.h"
#include "diag/Diag.h"
#include "jobs/PortJobs.h"
#include "programmer/FakeOlderChip.h"
#include "programmer/FlashProgrammer.h"

namespace {

class LineSink : public PortReportSink {
 public:
  void OnPortMessage(uint32_t wParam, const char* text) override {
    lines.push_back(std::to_string(KindOfMessage(wParam)) + ":" + text);
  }
  void OnPortProgress(uint32_t, intptr_t value) override { progress.push_back(static_cast<int>(value)); }
  std::vector<std::string> lines;
  std::vector<int> progress;
};

// The failures that a simulated cable cannot produce: target lines and the host's speed.
TEST(BootloaderJobScripted, LineAndHostSpeedFailuresGoOnAndEndWithResult3) {
  ScriptedLink link;
  ScopedDriver scoped{&link};
  FakeOlderChip chip{link};
  chip.chipIdReply = {0x00, 0x00, 0x86, 0x86, 0x00, 0x00, 0x00, 0x01};
  for (uint32_t entry : {FP_IndexSectorAddress(4, 0), FP_IndexSectorAddress(5, 0), FP_IndexSectorAddress(5, 1),
                         FP_IndexSectorAddress(5, 7)})
    chip.PutEntry(entry, 0x37, 0x37, 0x37);
  link.failBitMode = true;
  link.failBaud = true;

  LineSink sink;
  SetPortReportSink(&sink);
  std::vector<std::string> errors;
  std::mutex mutex;
  vx::DiagSetSink([&](vx::DiagStream stream, std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex);
    if (stream == vx::DiagStream::Err) errors.emplace_back(text);
  });

  DeviceContext ctx;
  ctx.hLink = link.Handle();
  ctx.iPort = 5;
  const int result = RunBootloaderJob(&ctx, "unused.bin", true, true);
  vx::DiagSetSink({});
  SetPortReportSink(nullptr);

  EXPECT_EQ(3, result);
  EXPECT_EQ((std::vector<std::string>{"3:Error entering ISP mode"}), sink.lines);
  EXPECT_EQ((std::vector<int>{PROGRESS_JOB_ENDED}), sink.progress);
  EXPECT_EQ((std::vector<std::string>{"Error entering ISP mode\n",
                                      "failure cause: the cable refused the programming speed of 1000000 baud\n",
                                      "Error setting (local port) baudrate to iProgramSpeed (1000000)\n"}),
            errors);
  EXPECT_EQ(1000000u, ctx.iBaudRate);
  // The chip was identified and asked for the programming speed; nothing was programmed.
  EXPECT_EQ((std::vector<uint8_t>{0x27, 0x01}), chip.requests.back());
}

// A real chip whose ROM cannot erase the EEPROM, with only the built-in stand-in for its
// extension: the job stops right after identification, before the flash is touched, and
// the cause says once what the operator must supply.
TEST(BootloaderJobScripted, EepromEraseWithoutAnExtensionFileIsRefusedBeforeTheFlash) {
  ScriptedLink link;
  ScopedDriver scoped{&link};
  FakeOlderChip chip{link};
  chip.chipIdReply = {0x00, 0x00, 0x86, 0x86, 0x00, 0x00, 0x00, 0x01};  // VX7342, no EEPROM erase in ROM
  for (uint32_t entry : {FP_IndexSectorAddress(4, 0), FP_IndexSectorAddress(5, 0), FP_IndexSectorAddress(5, 1),
                         FP_IndexSectorAddress(5, 7)})
    chip.PutEntry(entry, 0x37, 0x37, 0x37);

  LineSink sink;
  SetPortReportSink(&sink);
  DeviceContext ctx;
  ctx.hLink = link.Handle();
  ctx.iPort = 2;
  const int result = RunBootloaderJob(&ctx, "unused.bin", true, true);
  SetPortReportSink(nullptr);

  EXPECT_EQ(9, result);
  ASSERT_FALSE(sink.lines.empty());
  EXPECT_EQ("3: Error erasing EEPROM", sink.lines.back());
  const std::string cause = ctx.szFailureCause;
  EXPECT_EQ(cause.rfind("no programmer extension file for VX734x (ExtensionVX734x in [Config], or --extension", 0), 0u)
      << cause;
  // Identified and set to the programming speed; then nothing more was asked of the chip.
  EXPECT_EQ((std::vector<uint8_t>{0x27, 0x01}), chip.requests.back());
}

}  // namespace
