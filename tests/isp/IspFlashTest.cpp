/*
 * Runs the ISP flash commands against a fake chip and checks three things after each call: the
 * frames the chip received, the fields left in the device context, and the progress calls. A test
 * scripts the chip through its status bytes, reply data or responder, then calls a command on the
 * shared context. Request and progress logs grow from call to call, so a test clears them before
 * it compares a second run. Programming leaves its skipped ranges in the context and verification
 * picks them up there, so those tests must program first.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "FakeIspChip.h"
#include "device/FpStatus.h"
#include "isp/IspCommands.h"
#include "isp/IspFlash.h"

namespace {

struct Call {
  std::string title, step;
  int32_t total, done;
  bool operator==(const Call&) const = default;
};
// Has to stay in the namespace of Call: googletest finds it by argument-dependent lookup, and
// without it a mismatch would print raw bytes.
std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << "(" << c.title << "|" << c.step << "|" << c.total << "," << c.done << ")";
}

// Passed to the commands as a plain function pointer plus a user pointer, which is why Callback is
// static and casts its way back to the object.
struct Recorder {
  std::vector<Call> calls;
  int stopAt = -1;  // index of the call that asks to stop
  static int Callback(void* user, const char* title, const char* step, int32_t total, int32_t done) {
    auto* self = static_cast<Recorder*>(user);
    self->calls.push_back({title, step, total, done});
    // The call is stored before the test, so the call that asks to stop is in the log too. Indexes
    // start at 0, so the default of -1 matches none.
    return static_cast<int>(self->calls.size()) - 1 == self->stopAt ? 1 : 0;
  }
};

class IspFlashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FtSetDriver(&chip.link);
    ctx.hLink = chip.link.Handle();
  }
  // Unhooks the driver while the chip still exists; the fixture's members are destroyed only after
  // TearDown.
  void TearDown() override { FtSetDriver(nullptr); }

  // The buffer is 512 bytes longer than the reported file length, so 1300 gives a buffer of 1812.
  // The resize may move the storage, so the context's pointer is set again on each call. Byte i is
  // i * 7 + 3 cut to eight bits: 3, 10, 17 and so on.
  void SetImage(size_t size) {
    image.resize(size + 512, 0);
    for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
    ctx.pImageData = image.data();
    ctx.iImageFileLength = static_cast<uint32_t>(size);
  }
  // (address, length) of every range request of this type.
  std::vector<std::pair<uint32_t, uint32_t>> Ranges(uint8_t type) const {
    // Skips the first two payload bytes, then takes the address at offset 2 and the length at
    // offset 6. Use it only for request types laid out this way, here 0x42, 0x44, 0x46 and 0x48.
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& r : chip.OfType(type))
      out.emplace_back(FakeIspChip::Le32(r.payload, 2), FakeIspChip::Le32(r.payload, 6));
    return out;
  }

  FakeIspChip chip;
  DeviceContext ctx;
  std::vector<uint8_t> image;
  Recorder rec;
};

using RangeList = std::vector<std::pair<uint32_t, uint32_t>>;

TEST_F(IspFlashTest, IdentifyUnlocksAroundTheDeviceInformation) {
  EXPECT_EQ(VX7395_Identify(&ctx), FP_OK);
  EXPECT_EQ(chip.Types(), (std::vector<uint8_t>{0x4E, 0x32, 0x4E}));
  chip.requests.clear();
  // With the middle request refused, the second 0x4E must not follow.
  chip.status[0x32] = 0xFF;
  EXPECT_EQ(VX7395_Identify(&ctx), FP_BOOTLOADER_UNSUPPORTED);
  EXPECT_EQ(chip.Types(), (std::vector<uint8_t>{0x4E, 0x32}));
}

TEST_F(IspFlashTest, MemoryInformationFillsSizeAndAccessOrKeepsDefaults) {
  std::vector<uint8_t> description(20, 0);
  description[4] = 0xEE;  // the byte before the size is not part of it
  // Bytes 5 to 8 hold the size, lowest byte first: the 0x08 in byte 7 stands for 0x08 << 16 =
  // 0x80000. A read starting one byte early would give 0x080000EE.
  description[5] = 0x00;
  description[6] = 0x00;
  description[7] = 0x08;
  description[8] = 0x00;
  description[14] = 0x08;
  chip.replyData[0x4C] = description;
  EXPECT_EQ(VX7395_ReadMemoryInfo(&ctx), FP_OK);
  EXPECT_EQ(ctx.iFlashSize, 0x80000u);
  EXPECT_EQ(ctx.bFlashAccess, 0x08);
  ASSERT_EQ(chip.OfType(0x4C).size(), 2u);
  EXPECT_EQ(chip.OfType(0x4C)[0].payload, std::vector<uint8_t>{0});
  EXPECT_EQ(chip.OfType(0x4C)[1].payload, std::vector<uint8_t>{3});

  // A refusal must replace the 0x80000 and 0x08 left by the first call, or one board's values
  // would carry over to the next.
  chip.status[0x4C] = 0xFF;
  EXPECT_EQ(VX7395_ReadMemoryInfo(&ctx), FP_BOOTLOADER_UNSUPPORTED);
  EXPECT_EQ(ctx.iFlashSize, 0x90000u);
  EXPECT_EQ(ctx.bFlashAccess, 0x0F);
}

TEST_F(IspFlashTest, MacIsStoredInArrivalOrderOnlyWhenWhole) {
  chip.replyData[0x46] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(VX7395_ReadMac(&ctx), FP_OK);
  EXPECT_EQ(std::vector<uint8_t>(ctx.abMacAddress, ctx.abMacAddress + 8),
            (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(chip.Types(), (std::vector<uint8_t>{0x40, 0x46, 0x4A}));
  EXPECT_EQ(chip.OfType(0x40)[0].payload, (std::vector<uint8_t>{3, 1}));
  EXPECT_EQ(Ranges(0x46), (RangeList{{0x9FC70, 8}}));

  // Three bytes instead of eight: the call fails and the address stored before stays whole, with
  // no 9 copied into it.
  chip.replyData[0x46] = {9, 9, 9};
  EXPECT_NE(VX7395_ReadMac(&ctx), FP_OK);
  EXPECT_EQ(std::vector<uint8_t>(ctx.abMacAddress, ctx.abMacAddress + 8),
            (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(IspFlashTest, EraseLengthFollowsTheAccessByteAndBlankCheckCoversTheImage) {
  struct Case {
    uint8_t access;
    uint32_t eraseLength;
  };
  // Only the exact value 0x08 takes the length from the reported flash size. 0x0C and 0x0F contain
  // that bit as well and still erase 0x90000, so the whole byte is compared, not one bit.
  const Case cases[] = {{0x0F, 0x90000}, {0x08, 0x40000}, {0x0C, 0x90000}, {0x00, 0x90000}, {0x01, 0x90000}};
  SetImage(1300);
  // Differs from 0x90000 on purpose, so the two sources of the erase length can be told apart.
  ctx.iFlashSize = 0x40000;
  for (const Case& c : cases) {
    chip.requests.clear();
    ctx.bFlashAccess = c.access;
    EXPECT_EQ(VX7395_EraseFlash(&ctx), FP_OK);
    EXPECT_EQ(chip.Types(), (std::vector<uint8_t>{0x40, 0x42, 0x44, 0x4A}));
    EXPECT_EQ(chip.OfType(0x40)[0].payload, (std::vector<uint8_t>{0, c.access}));
    EXPECT_EQ(Ranges(0x42), (RangeList{{0, c.eraseLength}})) << int{c.access};
    EXPECT_EQ(Ranges(0x44), (RangeList{{0, 1300}}));
  }
}

TEST_F(IspFlashTest, ProgramsIn512ByteChunksAtTheProgrammingSpeed) {
  SetImage(1300);
  ASSERT_EQ(VX7395_ProgramFlash(&ctx, Recorder::Callback, &rec), FP_OK);
  // 1300 = 512 + 512 + 276: the last request carries just the remainder and is not padded.
  EXPECT_EQ(Ranges(0x48), (RangeList{{0, 512}, {512, 512}, {1024, 276}}));
  EXPECT_EQ(std::vector<uint8_t>(chip.flash.begin(), chip.flash.begin() + 1300),
            std::vector<uint8_t>(image.begin(), image.begin() + 1300));
  EXPECT_EQ(rec.calls,
            (std::vector<Call>{
                {"", "Program Flash", 0, 0}, {"", "Program Flash", 1300, 512}, {"", "Program Flash", 1300, 1300}}));
  EXPECT_EQ(chip.Types(), (std::vector<uint8_t>{0x40, 0x27, 0x48, 0x48, 0x48, 0x4A}));
  EXPECT_EQ(chip.link.baud, 1000000u);
  EXPECT_EQ(ctx.iBaudRate, 1000000u);
  EXPECT_STREQ(ctx.szStatusText, "Success flash written succesfully");
}

TEST_F(IspFlashTest, ProgressAfterTheSecondChunkThenEveryTwelfth) {
  SetImage(30 * 512);
  ASSERT_EQ(VX7395_ProgramFlash(&ctx, Recorder::Callback, &rec), FP_OK);
  std::vector<int32_t> done;
  for (const Call& c : rec.calls) done.push_back(c.done);
  // Reports come at chunk indexes 1, 13 and 25, each with the bytes ahead of that chunk, then once
  // more with the full length of 15360.
  EXPECT_EQ(done, (std::vector<int32_t>{0, 1 * 512, 13 * 512, 25 * 512, 30 * 512}));

  rec.calls.clear();
  SetImage(0);
  chip.requests.clear();
  ASSERT_EQ(VX7395_ProgramFlash(&ctx, Recorder::Callback, &rec), FP_OK);
  // An empty image still gets its opening and closing report, both with zeros, though no chunk is
  // sent.
  EXPECT_EQ(rec.calls, (std::vector<Call>{{"", "Program Flash", 0, 0}, {"", "Program Flash", 0, 0}}));
  EXPECT_TRUE(chip.OfType(0x48).empty());
}

TEST_F(IspFlashTest, ProgrammingFailures) {
  SetImage(1300);
  // The target refuses the speed: its code, memory 0 left open, host still at its speed.
  chip.status[0x27] = 0xF8;
  EXPECT_EQ(VX7395_ProgramFlash(&ctx, nullptr, nullptr), FP_LINK_FAILURE);
  EXPECT_EQ(chip.Types(), (std::vector<uint8_t>{0x40, 0x27}));
  EXPECT_EQ(chip.link.baud, 115200u);
  EXPECT_EQ(ctx.iBaudRate, 0u);

  // The host cannot follow.
  chip.status.erase(0x27);
  chip.link.failBaud = true;
  // The chip accepted the speed here and the host did not, which gives a different code from the
  // chip's refusal above.
  EXPECT_EQ(VX7395_ProgramFlash(&ctx, nullptr, nullptr), FP_FAILED);
  chip.link.failBaud = false;

  // A chunk refused: the status message names its address.
  chip.requests.clear();
  chip.link.responder = [&](const std::vector<uint8_t>& frame) {
    // Runs before Answer logs the frame, so a count of 1 means the second chunk is arriving. That
    // chunk starts at 512, the 0x200 in the message. The count relies on the requests having been
    // cleared first.
    chip.status[0x48] = chip.OfType(0x48).size() == 1 ? 0xFE : 0;
    chip.Answer(frame);
  };
  EXPECT_EQ(VX7395_ProgramFlash(&ctx, nullptr, nullptr), FP_WRITE_FAULT);
  EXPECT_STREQ(ctx.szStatusText, "Write error writing flash at address 0x00000200");

  // A callback that asks to stop.
  chip.link.responder = [&](const std::vector<uint8_t>& frame) { chip.Answer(frame); };
  chip.status.clear();
  // The opening report at index 0 passes; the first report from within the chunk loop asks to
  // stop.
  rec.stopAt = 1;
  EXPECT_EQ(VX7395_ProgramFlash(&ctx, Recorder::Callback, &rec), FP_ABORTED);
  EXPECT_STREQ(ctx.szStatusText, "Aborted ");
}

TEST_F(IspFlashTest, VerifyReadsBackChunksAndNamesTheFirstDifferingByte) {
  SetImage(1300);
  std::copy(image.begin(), image.begin() + 1300, chip.flash.begin());
  EXPECT_EQ(VX7395_VerifyFlash(&ctx, Recorder::Callback, &rec), FP_OK);
  EXPECT_EQ(chip.OfType(0x40)[0].payload, (std::vector<uint8_t>{0, 1}));
  EXPECT_EQ(Ranges(0x46), (RangeList{{0, 512}, {512, 512}, {1024, 276}}));
  EXPECT_EQ(
      rec.calls,
      (std::vector<Call>{{"", "Verifying", 0, 0}, {"", "Verifying", 1300, 512}, {"", "Verifying Flash", 1300, 1300}}));

  // Both bytes lie in the second chunk, and the message must name the lower one: 600 is 0x258.
  // Repeating the XOR later restores them.
  chip.flash[600] ^= 0x10;
  chip.flash[700] ^= 0x10;
  EXPECT_EQ(VX7395_VerifyFlash(&ctx, nullptr, nullptr), FP_VERIFY_MISMATCH);
  EXPECT_STREQ(ctx.szStatusText, "Verification failed at address 0x00000258");

  // A reply that carries less than the chunk cannot confirm it.
  chip.flash[600] ^= 0x10;
  chip.flash[700] ^= 0x10;
  // The 100 bytes match the image, so only the short length can cause the failure, and it counts
  // as a read fault, not a mismatch.
  chip.replyData[0x46] = std::vector<uint8_t>(image.begin(), image.begin() + 100);
  EXPECT_EQ(VX7395_VerifyFlash(&ctx, nullptr, nullptr), FP_READ_FAULT);
  EXPECT_STREQ(ctx.szStatusText, "Read error reading Flash at address 0x00000000");
}

TEST_F(IspFlashTest, AccessByteSkipsVerifyAndEeprom) {
  SetImage(1300);
  ctx.bFlashAccess = 0x08;
  EXPECT_EQ(VX7395_VerifyFlash(&ctx, Recorder::Callback, &rec), FP_OK);
  EXPECT_EQ(VX7395_EraseEeprom(&ctx, Recorder::Callback, &rec), FP_OK);
  // With access 0x08 both commands return FP_OK without a frame or a progress call, so that result
  // alone does not show that anything was verified or erased.
  EXPECT_TRUE(chip.requests.empty());
  EXPECT_TRUE(rec.calls.empty());

  ctx.bFlashAccess = 0x0F;
  EXPECT_EQ(VX7395_EraseEeprom(&ctx, Recorder::Callback, &rec), FP_OK);
  EXPECT_EQ(chip.Types(), (std::vector<uint8_t>{0x40, 0x42, 0x44, 0x4A}));
  EXPECT_EQ(chip.OfType(0x40)[0].payload, (std::vector<uint8_t>{0, 0x0F}));
  // The EEPROM area starts where the 0x90000 bytes of the full flash erase end, and is reached
  // through the same memory 0.
  EXPECT_EQ(Ranges(0x42), (RangeList{{0x90000, 0x8000}}));
  EXPECT_EQ(Ranges(0x44), (RangeList{{0x90000, 0x8000}}));
  EXPECT_EQ(rec.calls, (std::vector<Call>{{"Erasing EEPROM", "Erasing EEPROM", 0, 0},
                                          {"Erasing EEPROM", "Erasing EEPROM", 1, 1}}));

  chip.requests.clear();
  chip.status[0x42] = 0xFE;
  EXPECT_EQ(VX7395_EraseEeprom(&ctx, nullptr, nullptr), FP_WRITE_FAULT);
  // After a refused erase neither the blank check nor the closing 0x4A is sent.
  EXPECT_EQ(chip.Types(), (std::vector<uint8_t>{0x40, 0x42}));
}

// An image of 0xFF chunks between data: after a proven erase only the data chunks are
// sent, and the verification proves each range left out by one blank check.
class ErasedChunksTest : public IspFlashTest {
 protected:
  void SetUp() override {
    // The base goes first because it installs the driver, and SetImage must precede the fills
    // because it rewrites the bytes.
    IspFlashTest::SetUp();
    // Chunks: data, 0xFF, 0xFF, data, a short last chunk of 0xFF.
    SetImage(4 * 512 + 100);
    std::fill(image.begin() + 512, image.begin() + 1536, 0xFF);
    std::fill(image.begin() + 2048, image.begin() + 2148, 0xFF);
  }
};

TEST_F(ErasedChunksTest, LeftOutOnlyAfterAProvenEraseAndNotInTheExactSequence) {
  struct Case {
    bool eraseProven, exact;
    RangeList programmed;
    std::vector<FlashRange> skipped;
  };
  const RangeList all = {{0, 512}, {512, 512}, {1024, 512}, {1536, 512}, {2048, 100}};
  // Neighbouring erased chunks merge into one skipped range: those at 512 and 1024 become {512,
  // 1024}, address and length. The short tail is skipped with its true length of 100.
  const Case cases[] = {
      {true, false, {{0, 512}, {1536, 512}}, {{512, 1024}, {2048, 100}}},
      {true, true, all, {}},
      {false, false, all, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "proven " << c.eraseProven << " exact " << c.exact);
    chip.requests.clear();
    // The fake flash must really be blank, or skipped chunks would still hold the previous case's
    // bytes and the final comparison would mean nothing.
    std::fill(chip.flash.begin(), chip.flash.end(), 0xFF);
    ctx.bEraseProven = c.eraseProven;
    ctx.bExactSequence = c.exact;
    ASSERT_EQ(VX7395_ProgramFlash(&ctx, nullptr, nullptr), FP_OK);
    EXPECT_EQ(Ranges(0x48), c.programmed);
    EXPECT_EQ(ctx.vSkippedRanges, c.skipped);
    EXPECT_FALSE(ctx.bEraseProven) << "programming uses the proof up";
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 2148, chip.flash.begin()));
  }
}

TEST_F(ErasedChunksTest, EraseIsProvenOnlyByItsBlankCheck) {
  EXPECT_EQ(VX7395_EraseFlash(&ctx), FP_OK);
  EXPECT_TRUE(ctx.bEraseProven);
  chip.status[0x44] = 0xF4;
  // The proof from the successful erase above must be withdrawn when a later blank check fails.
  EXPECT_NE(VX7395_EraseFlash(&ctx), FP_OK);
  EXPECT_FALSE(ctx.bEraseProven);
}

TEST_F(ErasedChunksTest, ProgressFollowsTheBytesSentAndVerificationBlankChecksTheGaps) {
  ctx.bEraseProven = true;
  ASSERT_EQ(VX7395_ProgramFlash(&ctx, Recorder::Callback, &rec), FP_OK);
  // Two chunks of 512 are sent: the second is reported halfway through the work.
  EXPECT_EQ(rec.calls,
            (std::vector<Call>{
                {"", "Program Flash", 0, 0}, {"", "Program Flash", 1024, 512}, {"", "Program Flash", 2148, 2148}}));
  chip.requests.clear();
  rec.calls.clear();
  ASSERT_EQ(VX7395_VerifyFlash(&ctx, Recorder::Callback, &rec), FP_OK);
  EXPECT_TRUE(ctx.bVerified);
  // Reads and blank checks alternate because verification walks the image in address order.
  EXPECT_EQ(chip.Types(), (std::vector<uint8_t>{0x40, 0x46, 0x44, 0x46, 0x44, 0x4A}));
  EXPECT_EQ(Ranges(0x46), (RangeList{{0, 512}, {1536, 512}}));
  EXPECT_EQ(Ranges(0x44), (RangeList{{512, 1024}, {2048, 100}}));
  // Work: two chunks read back and two blank checks of 32 each.
  EXPECT_EQ(
      rec.calls,
      (std::vector<Call>{{"", "Verifying", 0, 0}, {"", "Verifying", 1088, 512}, {"", "Verifying Flash", 2148, 2148}}));
}

TEST_F(ErasedChunksTest, RangeThatFailsItsBlankCheckFailsTheVerification) {
  ctx.bEraseProven = true;
  ASSERT_EQ(VX7395_ProgramFlash(&ctx, nullptr, nullptr), FP_OK);
  chip.status[0x44] = 0xF4;  // the chip finds a programmed byte in the range
  // The flash contents still match the image, so the failure comes from the blank check alone. It
  // names the start of the range, and the cause gives its last byte: 512 + 1024 - 1 = 0x5FF.
  EXPECT_EQ(VX7395_VerifyFlash(&ctx, nullptr, nullptr), FP_VERIFY_MISMATCH);
  EXPECT_STREQ(ctx.szStatusText, "Verification failed at address 0x00000200");
  EXPECT_NE(std::string(ctx.szFailureCause).find("0x00000200 to 0x000005FF"), std::string::npos) << ctx.szFailureCause;
  EXPECT_FALSE(ctx.bVerified);

  // No reply to the blank check proves nothing either.
  chip.status.clear();
  chip.requests.clear();
  chip.silentAfter = 2;  // open and read are answered, the blank check is not
  // Silence is reported as a link failure, not a mismatch. The skipped ranges from programming are
  // still in the context for this second verification.
  EXPECT_EQ(VX7395_VerifyFlash(&ctx, nullptr, nullptr), FP_LINK_FAILURE);
  EXPECT_STREQ(ctx.szStatusText, "Communication failure blank-checking Flash at address 0x00000200");
  EXPECT_FALSE(ctx.bVerified);
}

}  // namespace
