/*
 * Runs erase, program, verify and MAC patching against a simulated chip and checks status codes,
 * messages, progress calls and the requests sent. The code under test talks through ScriptedLink,
 * whose responder is FakeOlderChip; the fake changes its flash array, logs the request and queues
 * a reply. Tests provoke failures by setting the fake's statusFor and silent, or by wrapping the
 * responder. Many tests clear chip.requests between steps, because the log otherwise keeps growing
 * through the whole test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/FpStatus.h"
#include "programmer/FakeOlderChip.h"
#include "programmer/FlashProgrammer.h"

namespace {

// Records the progress calls; asks to stop at call number stopAt (1-based; 0 never).
struct ProgressLog {
  // Holds copies of the strings, so the log does not depend on how long the caller's pointers stay
  // valid.
  struct Call {
    std::string title, step;
    int32_t total, done;
  };
  std::vector<Call> calls;
  size_t stopAt = 0;
  static int Callback(void* user, const char* title, const char* step, int32_t total, int32_t done) {
    auto* log = static_cast<ProgressLog*>(user);
    log->calls.push_back({title, step, total, done});
    // The call is stored before it is counted, so the one that asks to stop is in the log too. A
    // nonzero result means stop.
    return log->calls.size() == log->stopAt ? 1 : 0;
  }
};

class FlashOperationsTest : public ::testing::Test {
 protected:
  // The chip starts out matching what Image() builds by default, unprotected, and with a device as
  // large as the fake's flash array. Tests then change the one setting they are about.
  void SetUp() override {
    ctx.hLink = link.Handle();
    ctx.iChipId = 0x8686;
    ctx.iDeviceId = 0x07030008;
    ctx.iCodeProtection = FP_PROTECTION_OFF;
    ASSERT_EQ(FP_OK, FP_AddFlashDevice(&ctx, "Internal Flash", 0x40000, 0xCC, 0xEE, 0));
  }
  // An image of n bytes in the record's own buffer, built for device deviceId.
  void Image(uint32_t n, uint32_t deviceId = 0x07030008) {
    ctx.pImageBuffer = std::make_unique<uint8_t[]>(n + FP_IMAGE_SPARE_BYTES);
    // The pattern repeats only after 256 bytes, so neighbouring 128-byte chunks differ: byte 0 is
    // 3, while byte 128 is 899 mod 256, or 131. A chunk written one place off would show up in the
    // comparison.
    for (uint32_t i = 0; i < n; ++i) ctx.pImageBuffer[i] = static_cast<uint8_t>(i * 7 + 3);
    ctx.iImageFileLength = n;
    ctx.pImageData = ctx.pImageBuffer.get();
    ctx.iImageDataLength = n;
    ctx.iImageDeviceId = deviceId;
    ctx.iImageFlags = 0;
  }
  std::vector<uint8_t> ImageBytes() const {
    return std::vector<uint8_t>(ctx.pImageData, ctx.pImageData + ctx.iImageDataLength);
  }
  // Picks the flash writes out of the log. In each, byte 0 is the type, bytes 1 to 4 are the
  // address with the low byte first, and the data follow.
  std::vector<std::vector<uint8_t>> Writes() const {
    std::vector<std::vector<uint8_t>> w;
    for (const auto& r : chip.requests)
      if (r[0] == 0x09) w.push_back(r);
    return w;
  }

  // The order matters: the driver and the chip are built on the link, so it has to be constructed
  // before them and destroyed after them.
  ScriptedLink link;
  ScopedDriver scoped{&link};
  FakeOlderChip chip{link};
  DeviceContext ctx;
  ProgressLog log;
};

TEST_F(FlashOperationsTest, ProgramsInChunksOf128FromAddressZero) {
  Image(300);
  ASSERT_EQ(FP_OK, FP_ProgramFlash(&ctx, ProgressLog::Callback, nullptr, &log));
  EXPECT_STREQ("Success flash written succesfully", ctx.szStatusText);
  const auto writes = Writes();
  ASSERT_EQ(3u, writes.size());
  const uint32_t addresses[] = {0, 0x80, 0x100};
  const size_t sizes[] = {128, 128, 44};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(addresses[i], writes[i][1] | writes[i][2] << 8 | writes[i][3] << 16 | writes[i][4] << 24);
    EXPECT_EQ(1 + 4 + sizes[i], writes[i].size());
  }
  EXPECT_EQ(ImageBytes(), std::vector<uint8_t>(chip.flash.begin(), chip.flash.begin() + 300));
  // Erase (blank check included), then programming: opening call, the second chunk, the end.
  EXPECT_EQ((std::vector<uint8_t>{0x07, 0x0B, 0x09, 0x09, 0x09}), chip.TypesSeen());
  // Two calls come from the erase and three from programming. The first chunk gets no report of
  // its own.
  ASSERT_EQ(5u, log.calls.size());
  EXPECT_EQ("Erasing Internal Flash", log.calls[0].title);
  EXPECT_EQ("Erasing", log.calls[0].step);
  EXPECT_EQ(1, log.calls[1].done);
  EXPECT_EQ("Programming Internal Flash", log.calls[2].title);
  EXPECT_EQ("Program Flash", log.calls[2].step);
  EXPECT_EQ(0, log.calls[2].total);
  EXPECT_EQ(300, log.calls[3].total);
  EXPECT_EQ(128, log.calls[3].done);  // the start of the second chunk
  EXPECT_EQ(300, log.calls[4].done);
}

TEST_F(FlashOperationsTest, ProgressThrottleReportsChunk2ThenEveryTwelfth) {
  // 40 chunks numbered from 0: numbers 1, 13, 25 and 37 are reported, and then the end at 5120
  // bytes. Filtering on the total drops the opening call, whose total is 0.
  Image(40 * 128);
  ASSERT_EQ(FP_OK, FP_ProgramFlash(&ctx, ProgressLog::Callback, nullptr, &log));
  std::vector<int32_t> done;
  for (const auto& c : log.calls)
    if (c.step == "Program Flash" && c.total == 40 * 128) done.push_back(c.done);
  EXPECT_EQ((std::vector<int32_t>{1 * 128, 13 * 128, 25 * 128, 37 * 128, 40 * 128}), done);
}

TEST_F(FlashOperationsTest, ImageOfExactlyTheFlashSizeAndOneByteMore) {
  // Only the registered size shrinks, so the limit comes from the device record and not from the
  // fake's array.
  ctx.pFlashDevices[0].iSize = 1024;
  Image(1024);
  EXPECT_EQ(FP_OK, FP_ProgramFlash(&ctx, nullptr, nullptr, nullptr));
  chip.requests.clear();
  Image(1025);
  EXPECT_EQ(FP_IMAGE_MISMATCH, FP_ProgramFlash(&ctx, nullptr, nullptr, nullptr));
  EXPECT_STREQ("Image is not compatible with chip, image is larger than selected flash device.", ctx.szStatusText);
  // The size is checked before the erase, so a refused image leaves the flash contents alone.
  EXPECT_TRUE(chip.requests.empty());
  EXPECT_EQ(FP_IMAGE_MISMATCH, FP_VerifyFlash(&ctx, nullptr, nullptr));
}

TEST_F(FlashOperationsTest, ImageForAnotherDeviceNeedsAYes) {
  Image(256, 0x07030008);
  ctx.iDeviceId = 0x0F030009;
  // With no confirm callback to ask, a mismatch counts as a no.
  EXPECT_EQ(FP_IMAGE_MISMATCH, FP_ProgramFlash(&ctx, nullptr, nullptr, nullptr));
  EXPECT_STREQ("Image is not compatible with chip, image built for 0x07030008, connected device is 0x0f030009",
               ctx.szStatusText);
  EXPECT_TRUE(chip.requests.empty());

  std::string asked;
  struct Answer {
    std::string* asked;
    // 0 means yes and any refusal here is 1.
    int answer;
  } no{&asked, 1}, yes{&asked, 0};
  // The lambda captures nothing so that it can be passed as a plain function pointer; its state
  // travels through the user argument.
  auto confirm = [](void* user, const char* title, const char* question) {
    auto* a = static_cast<Answer*>(user);
    *a->asked = std::string(title) + "|" + question;
    return a->answer;
  };
  EXPECT_EQ(FP_IMAGE_MISMATCH, FP_ProgramFlash(&ctx, nullptr, confirm, &no));
  EXPECT_EQ("Confirm Operation|The loaded image does not appear to be compatible with the connected device. Continue?",
            asked);
  EXPECT_EQ(FP_OK, FP_ProgramFlash(&ctx, nullptr, confirm, &yes));

  // The device IDs still differ, but the raw flag changes both the question and the status text.
  ctx.iImageFlags = FP_IMAGE_FLAG_RAW;
  EXPECT_EQ(FP_IMAGE_MISMATCH, FP_ProgramFlash(&ctx, nullptr, confirm, &no));
  EXPECT_EQ("Confirm Operation|The loaded file does not appear to be a valid image. Program raw?", asked);
  EXPECT_STREQ("Image is not compatible with chip, not a valid image", ctx.szStatusText);
  // A raw file whose leftover built-for ID matches passes without a question.
  ctx.iImageDeviceId = ctx.iDeviceId;
  EXPECT_EQ(FP_OK, FP_ProgramFlash(&ctx, nullptr, nullptr, nullptr));
}

TEST_F(FlashOperationsTest, EraseBlankCheckAndProtection) {
  // Flash full of zeros makes the blank check pass only if the erase request really reached the
  // chip.
  chip.flash.assign(0x40000, 0x00);
  ASSERT_EQ(FP_OK, FP_EraseFlash(&ctx, nullptr, nullptr));
  EXPECT_STREQ("Success flash erased succesfully", ctx.szStatusText);
  // The last request is the blank check: a read of 64 bytes from address 0.
  EXPECT_EQ((std::vector<uint8_t>{0x0B, 0, 0, 0, 0, 64, 0}), chip.requests.back());

  // A byte that stays 0xFE: the erase did not work.
  link.responder = [this, inner = link.responder](const std::vector<uint8_t>& frame) {
    // The real erase has to run first, since it sets the whole array to 0xFF and would wipe out
    // the bad byte. Byte 17 lies within the 64 that the blank check reads.
    inner(frame);
    if (frame[1] == 0x07) chip.flash[17] = 0xFE;
  };
  EXPECT_EQ(FP_FAILED, FP_EraseFlash(&ctx, nullptr, nullptr));
  EXPECT_STREQ(" flash erase unsuccessful", ctx.szStatusText);

  // A protected chip, or one with another setting, gets no blank check.
  for (int32_t protection : {FP_PROTECTION_ON, FP_PROTECTION_OTHER}) {
    ctx.iCodeProtection = protection;
    chip.requests.clear();
    // The wrapper above still spoils byte 17, so success here also shows that nothing was read
    // back.
    EXPECT_EQ(FP_OK, FP_EraseFlash(&ctx, nullptr, nullptr));
    EXPECT_EQ((std::vector<uint8_t>{0x07}), chip.TypesSeen());
  }
  ctx.iCodeProtection = FP_PROTECTION_OFF;
  chip.statusFor[0x0B] = 0xF9;
  EXPECT_EQ(FP_READ_FAULT, FP_EraseFlash(&ctx, nullptr, nullptr));
  EXPECT_STREQ("Read error reading Flash at address 0x00000000", ctx.szStatusText);
  // The erase now gets no answer at all, so the failure is reported before the blank check and its
  // 0xF9 status come into play.
  chip.silent.insert(0x07);
  EXPECT_EQ(FP_LINK_FAILURE, FP_EraseFlash(&ctx, nullptr, nullptr));
  EXPECT_STREQ("Communication failure erasing flash", ctx.szStatusText);
  Image(16);
  // Programming erases first and passes on that step's status and text unchanged.
  EXPECT_EQ(FP_LINK_FAILURE, FP_ProgramFlash(&ctx, nullptr, nullptr, nullptr));
  EXPECT_STREQ("Communication failure erasing flash", ctx.szStatusText);
}

TEST_F(FlashOperationsTest, AbortOnTheFirstCallSendsNothing) {
  log.stopAt = 1;
  EXPECT_EQ(FP_ABORTED, FP_EraseFlash(&ctx, ProgressLog::Callback, &log));
  EXPECT_STREQ("Aborted ", ctx.szStatusText);
  EXPECT_TRUE(chip.requests.empty());
  Image(1000);
  // Clears the recorded calls as well, as stopAt is compared with their number.
  log = {};
  log.stopAt = 4;  // the second chunk's report
  EXPECT_EQ(FP_ABORTED, FP_ProgramFlash(&ctx, ProgressLog::Callback, nullptr, &log));
  // The report for the second chunk comes after its write, so aborting there leaves 256 bytes
  // programmed in an erased flash.
  EXPECT_EQ(2u, Writes().size());
}

TEST_F(FlashOperationsTest, WriteFailureNamesTheChunk) {
  Image(600);
  int writes = 0;
  link.responder = [this, &writes, inner = link.responder](const std::vector<uint8_t>& frame) {
    // The status is set before the fake handles the frame, so the third write itself fails. Its
    // chunk starts at 2 * 128, the 0x100 in the message.
    if (frame[1] == 0x09 && ++writes == 3) chip.statusFor[0x09] = 0xFE;
    inner(frame);
  };
  EXPECT_EQ(FP_WRITE_FAULT, FP_ProgramFlash(&ctx, nullptr, nullptr, nullptr));
  EXPECT_STREQ("Write error writing flash at address 0x00000100", ctx.szStatusText);
}

TEST_F(FlashOperationsTest, VerifyReadsBackAndNamesTheFirstDifferingByte) {
  Image(1000);
  ASSERT_EQ(FP_OK, FP_ProgramFlash(&ctx, nullptr, nullptr, nullptr));
  chip.requests.clear();
  ASSERT_EQ(FP_OK, FP_VerifyFlash(&ctx, ProgressLog::Callback, &log));
  EXPECT_STREQ("Success flash verified succesfully", ctx.szStatusText);
  // 1000 bytes take seven reads of 128 and a last one of 104.
  EXPECT_EQ(8u, chip.requests.size());
  EXPECT_EQ("Verifying Internal Flash", log.calls.front().title);
  EXPECT_EQ("Verifying", log.calls.front().step);
  EXPECT_EQ(1000, log.calls.back().done);

  // Two neighbouring bytes are changed to show that the lower one is named: 300 is 0x12C, byte 44
  // of the third chunk.
  chip.flash[300] ^= 0x01;
  chip.flash[301] ^= 0x01;
  EXPECT_EQ(FP_VERIFY_MISMATCH, FP_VerifyFlash(&ctx, nullptr, nullptr));
  EXPECT_STREQ("Verification failed at address 0x0000012C", ctx.szStatusText);

  chip.statusFor[0x0B] = 0xF9;
  // The mismatch at 300 is still there, but the very first read fails, so the read error wins.
  EXPECT_EQ(FP_READ_FAULT, FP_VerifyFlash(&ctx, nullptr, nullptr));
  EXPECT_STREQ("Read error reading Flash at address 0x00000000", ctx.szStatusText);

  chip.requests.clear();
  ctx.iCodeProtection = FP_PROTECTION_ON;
  EXPECT_EQ(FP_PROTECTED, FP_VerifyFlash(&ctx, nullptr, nullptr));
  EXPECT_STREQ("Code protection prevents verifying device", ctx.szStatusText);
  EXPECT_TRUE(chip.requests.empty());
}

TEST_F(FlashOperationsTest, MacPatchOfTheOldestChips) {
  const uint8_t mac[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::memcpy(ctx.abMacAddress, mac, 8);
  // An offset of -1 stands for a chip where the call succeeds and leaves the image as it was. The
  // first two IDs share the low half 0x4686 yet differ in offset, so the upper bits count there.
  const struct {
    uint32_t chipId;
    int offset;
  } cases[] = {{0x10004686, 0x30}, {0x10C04686, 0x10}, {0x11004686, 0x10}, {0x5686, 0x10},
               {0x45686, 0x10},    {0x8686, -1},       {0x1000A686, -1},   {0xB686, -1}};
  for (const auto& c : cases) {
    // A fresh image for each case keeps the address written by the previous one out of the
    // comparison.
    Image(0x100);
    const std::vector<uint8_t> before = ImageBytes();
    ctx.iChipId = c.chipId;
    ASSERT_EQ(FP_OK, FP_PatchMac(&ctx)) << std::hex << c.chipId;
    std::vector<uint8_t> expected = before;
    if (c.offset >= 0) std::memcpy(expected.data() + c.offset, mac, 8);
    EXPECT_EQ(expected, ImageBytes()) << std::hex << c.chipId;
  }
  // Unlike the -1 cases, this chip ID is refused with an error.
  ctx.iChipId = 0x7686;
  EXPECT_EQ(FP_CHIP_UNSUPPORTED, FP_PatchMac(&ctx));
  // Flash data outside the record's own buffer are never written.
  static const uint8_t constant[0x40] = {};
  // This ID was patched at 0x10 above, so the refusal below is due to the buffer and not the chip.
  ctx.iChipId = 0x5686;
  ctx.pImageData = constant;
  EXPECT_EQ(FP_BAD_ARGUMENT, FP_PatchMac(&ctx));
}

}  // namespace
