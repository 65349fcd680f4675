/*
 * Runs the bootloader request functions against a scripted cable and checks three things per call:
 * the frame written, the values decoded from the reply, and the status returned. Replies are
 * queued before the call, and each write releases the next one, so their order must follow the
 * order of the requests. A call made with no reply queued plays a silent chip. Where a call must
 * be refused up front, the write count is compared before and after.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bootloader/BlFrames.h"
#include "bootloader/BootloaderCommands.h"
#include "bootloader/BootloaderFrame.h"
#include "device/FpStatus.h"

namespace {

// Answers every request with the queued reply (one per request) and keeps the requests.
class BootloaderCommandsTest : public ::testing::Test {
 protected:
  // The reply is released by the write itself, so it is already waiting when the request function
  // starts to read. A call refused before it sends uses up no reply.
  void SetUp() override {
    ctx.hLink = link.Handle();
    link.responder = [this](const std::vector<uint8_t>&) {
      if (!replies.empty()) {
        link.Queue(replies.front());
        replies.erase(replies.begin());
      }
    };
  }
  // The type is that of the reply, which in these cases is the request's type plus one.
  // Reply(0x28) answers request 0x27 and queues 03 28 00 2B.
  void Reply(uint8_t type, uint8_t status = 0, const std::vector<uint8_t>& data = {}) {
    replies.push_back(BlReply(type, status, data));
  }
  ScriptedLink link;
  // Declared after the link so that it is destroyed first: the driver is deselected while the link
  // still exists.
  ScopedDriver scoped{&link};
  DeviceContext ctx;
  std::vector<std::vector<uint8_t>> replies;
};

TEST_F(BootloaderCommandsTest, SetBaudrateSendsTheDivisor) {
  const struct {
    uint32_t baud;
    // The expected values are 1000000 / baud with the fraction dropped: 115200 gives 8.68 and is
    // sent as 8, not 9.
    uint8_t divisor;
  } cases[] = {{1000000, 1}, {115200, 8}, {38400, 26}};
  for (const auto& c : cases) {
    Reply(0x28);
    EXPECT_EQ(FP_OK, eBL_SetBaudrate(&ctx, c.baud));
    EXPECT_EQ(BlFrame(0x27, {c.divisor}), link.writes.back());
  }
  // No divisor in 1..255: refused before anything is sent.
  const size_t sent = link.writes.size();
  // Zero cannot be divided by, 2000000 gives 0 after truncation, and 3000 gives 333, which does
  // not fit the single divisor byte.
  for (uint32_t baud : {0u, 2000000u, 3000u}) EXPECT_EQ(FP_BAD_ARGUMENT, eBL_SetBaudrate(&ctx, baud)) << baud;
  EXPECT_EQ(sent, link.writes.size());
}

TEST_F(BootloaderCommandsTest, ChipIdOneOrTwoBigEndianWords) {
  // The second word starts out non-zero so that the four-byte reply shows it being cleared, not
  // merely left alone.
  uint32_t id = 0, id2 = 0xDEAD;
  Reply(0x33, 0, {0x00, 0x00, 0x86, 0x86});
  EXPECT_EQ(FP_OK, eBL_ChipIdRead(&ctx, &id, &id2));
  EXPECT_EQ(BlFrame(0x32, {}), link.writes.back());
  EXPECT_EQ(0x8686u, id);
  EXPECT_EQ(0u, id2);

  Reply(0x33, 0, {0x10, 0x00, 0xA6, 0x86, 0x02, 0x00, 0x00, 0x01});
  EXPECT_EQ(FP_OK, eBL_ChipIdRead(&ctx, &id, &id2));
  EXPECT_EQ(0x1000A686u, id);
  EXPECT_EQ(0x02000001u, id2);
}

TEST_F(BootloaderCommandsTest, ChipIdOfAnotherLengthIsLinkFailureWhateverTheStatus) {
  uint32_t id = 0, id2 = 0;
  Reply(0x33, 0, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(FP_LINK_FAILURE, eBL_ChipIdRead(&ctx, &id, &id2));
  // Status 0xFF alone would map to FP_BOOTLOADER_UNSUPPORTED, as it does for the EEPROM erase.
  // Here the missing ID bytes decide the result instead.
  Reply(0x33, 0xFF, {});
  EXPECT_EQ(FP_LINK_FAILURE, eBL_ChipIdRead(&ctx, &id, &id2));
  const size_t sent = link.writes.size();
  EXPECT_EQ(FP_NULL_ARGUMENT, eBL_ChipIdRead(&ctx, nullptr, &id2));
  EXPECT_EQ(FP_NULL_ARGUMENT, eBL_ChipIdRead(&ctx, &id, nullptr));
  EXPECT_EQ(sent, link.writes.size());
}

TEST_F(BootloaderCommandsTest, FlashTypeSelect) {
  Reply(0x2D);
  EXPECT_EQ(FP_OK, eBL_FlashTypeSelect(&ctx, 0xCC, 0xEE, 0));
  ASSERT_EQ(1u, link.writes.size());
  EXPECT_EQ(BlFrame(0x2C, {0x08, 0, 0, 0, 0}), link.writes[0]);

  // The last argument is non-zero here too, yet only the selection frame goes out: the write count
  // rises from 1 to 2.
  Reply(0x2D);
  EXPECT_EQ(FP_OK, eBL_FlashTypeSelect(&ctx, 0, 0, 0x33));
  ASSERT_EQ(2u, link.writes.size());
  EXPECT_EQ(BlFrame(0x2C, {0x00, 0, 0, 0, 0}), link.writes[1]);

  // No reply is queued for this pair because nothing may be sent. A leftover reply would answer
  // the next request and upset the steps below.
  EXPECT_EQ(FP_FLASH_NOT_SELECTED, eBL_FlashTypeSelect(&ctx, 0xCC, 0x11, 0));
  EXPECT_EQ(2u, link.writes.size());

  // A pre-select byte goes first; its failure ends the selection.
  Reply(0x06);
  Reply(0x2D);
  EXPECT_EQ(FP_OK, eBL_FlashTypeSelect(&ctx, 0xCC, 0xEE, 0x42));
  ASSERT_EQ(4u, link.writes.size());
  EXPECT_EQ(BlFrame(0x05, {0x42}), link.writes[2]);
  // The count rises by one only: the pre-select frame goes out, and after its refusal the 0x2C
  // frame must not follow.
  Reply(0x06, 0xFF);
  EXPECT_EQ(FP_BOOTLOADER_UNSUPPORTED, eBL_FlashTypeSelect(&ctx, 0xCC, 0xEE, 0x42));
  EXPECT_EQ(5u, link.writes.size());
}

TEST_F(BootloaderCommandsTest, MemReadConvertsUnitsByTheTargetsByteOrder) {
  for (int order : {0, 1}) {
    ctx.iByteOrder = order;
    Reply(0x20, 0, {0x12, 0x34, 0x56, 0x78});
    uint8_t bytes[4];
    ASSERT_EQ(FP_OK, eBL_MemRead(&ctx, 0x100000FC, 4, 4, bytes));
    // Address and count travel low byte first whatever the target's byte order: 0x100000FC becomes
    // FC 00 00 10 and the count 4 becomes 04 00.
    EXPECT_EQ(BlFrame(0x1F, {0xFC, 0x00, 0x00, 0x10, 0x04, 0x00}), link.writes.back());
    uint32_t word = 0;
    std::memcpy(&word, bytes, 4);
    EXPECT_EQ(order == 0 ? 0x12345678u : 0x78563412u, word);
  }
  ctx.iByteOrder = 1;
  Reply(0x20, 0, {0x12, 0x34, 0x56, 0x78});
  uint8_t bytes[4];
  // With two-byte units each half is converted on its own, so 12 34 56 78 gives 0x3412 and 0x7856
  // and the halves keep their places.
  ASSERT_EQ(FP_OK, eBL_MemRead(&ctx, 0, 4, 2, bytes));
  uint16_t half[2];
  std::memcpy(half, bytes, 4);
  EXPECT_EQ(0x3412, half[0]);
  EXPECT_EQ(0x7856, half[1]);

  ctx.iByteOrder = 5;
  // The reply is there so that the refusal comes from the unknown byte order and not from a silent
  // chip.
  Reply(0x20, 0, {0x12, 0x34, 0x56, 0x78});
  EXPECT_EQ(FP_BAD_ARGUMENT, eBL_MemRead(&ctx, 0, 4, 4, bytes));
}

TEST_F(BootloaderCommandsTest, ReadsMustReturnExactlyTheCount) {
  std::vector<uint8_t> buffer(64);
  // The status is 0 and the frame is intact, but 60 bytes instead of 64 must still fail, or the
  // caller would take the end of its buffer for flash contents.
  Reply(0x0C, 0, std::vector<uint8_t>(60, 0xFF));
  EXPECT_EQ(FP_READ_FAULT, eBL_FlashBlockRead(&ctx, 0, 64, buffer.data()));
  EXPECT_EQ(BlFrame(0x0B, {0, 0, 0, 0, 64, 0}), link.writes.back());
  // A missing reply also reads as a read fault.
  EXPECT_EQ(FP_READ_FAULT, eBL_FlashBlockRead(&ctx, 0, 64, buffer.data()));
  Reply(0x0C, 0, std::vector<uint8_t>(64, 0xAB));
  EXPECT_EQ(FP_OK, eBL_FlashBlockRead(&ctx, 0x80, 64, buffer.data()));
  EXPECT_EQ(std::vector<uint8_t>(64, 0xAB), buffer);

  const size_t sent = link.writes.size();
  // A reply with 253 data bytes would need the length 253 + 3 (type, status, checksum) = 256, one
  // more than the length byte can hold.
  EXPECT_EQ(FP_BAD_ARGUMENT, eBL_FlashBlockRead(&ctx, 0, 253, buffer.data()));
  EXPECT_EQ(FP_BAD_ARGUMENT, eBL_MemRead(&ctx, 0, 4, 1, nullptr));
  EXPECT_EQ(sent, link.writes.size());
}

TEST_F(BootloaderCommandsTest, MemWriteUpTo249BytesFitsOneFrame) {
  std::vector<uint8_t> data(252, 0x11);
  Reply(0x1E);
  EXPECT_EQ(FP_OK, eBL_MemWrite(&ctx, 0x04000400, 249, 1, data.data()));
  ASSERT_EQ(1u, link.writes.size());
  // The four address bytes count as payload: 4 + 249 + 2 = 255, the largest length byte.
  EXPECT_EQ(255, link.writes[0][0]);
  size_t readsBefore = link.readTimeouts.size();
  EXPECT_EQ(FP_LINK_FAILURE, eBL_MemWrite(&ctx, 0x04000400, 249, 1, data.data()));  // unanswered
  EXPECT_EQ(250u, link.WaitedFrom(readsBefore));
  readsBefore = link.readTimeouts.size();
  // These counts pass the argument check but overflow the frame once the address is added, so the
  // send fails. The checks below show that nothing is written and no reply is awaited.
  for (uint32_t count : {250u, 252u}) EXPECT_EQ(FP_LINK_FAILURE, eBL_MemWrite(&ctx, 0, count, 1, data.data()));
  EXPECT_EQ(FP_BAD_ARGUMENT, eBL_MemWrite(&ctx, 0, 253, 1, data.data()));
  EXPECT_EQ(2u, link.writes.size());
  EXPECT_EQ(readsBefore, link.readTimeouts.size());
}

TEST_F(BootloaderCommandsTest, MemWriteSendsUnitsInTargetOrderAndKeepsTheCallersData) {
  const uint32_t words[2] = {0x11223344, 0xA1B2C3D4};
  uint8_t data[8];
  std::memcpy(data, words, 8);
  const std::vector<uint8_t> before(data, data + 8);
  ctx.iByteOrder = 0;
  Reply(0x1E);
  EXPECT_EQ(FP_OK, eBL_MemWrite(&ctx, 0x20000300, 8, 4, data));
  EXPECT_EQ(BlFrame(0x1D, {0x00, 0x03, 0x00, 0x20, 0x11, 0x22, 0x33, 0x44, 0xA1, 0xB2, 0xC3, 0xD4}),
            link.writes.back());
  ctx.iByteOrder = 1;
  Reply(0x1E);
  EXPECT_EQ(FP_OK, eBL_MemWrite(&ctx, 0x20000300, 8, 4, data));
  EXPECT_EQ(BlFrame(0x1D, {0x00, 0x03, 0x00, 0x20, 0x44, 0x33, 0x22, 0x11, 0xD4, 0xC3, 0xB2, 0xA1}),
            link.writes.back());
  // The units are reordered for the wire in both calls, so the conversion must not be done in the
  // caller's buffer.
  EXPECT_EQ(before, std::vector<uint8_t>(data, data + 8));
  ctx.iByteOrder = 2;
  const size_t sent = link.writes.size();
  EXPECT_EQ(FP_BAD_ARGUMENT, eBL_MemWrite(&ctx, 0, 8, 4, data));
  EXPECT_EQ(sent, link.writes.size());
}

TEST_F(BootloaderCommandsTest, OtherRequestsOnTheWire) {
  Reply(0x08);
  EXPECT_EQ(FP_OK, eBL_FlashEraseChip(&ctx));
  // Spelled out byte by byte, so that this check does not depend on BlFrame: 02 ^ 07 = 05.
  EXPECT_EQ((std::vector<uint8_t>{0x02, 0x07, 0x05}), link.writes.back());
  const size_t readsBefore = link.readTimeouts.size();
  EXPECT_EQ(FP_LINK_FAILURE, eBL_FlashEraseChip(&ctx));  // unanswered: the whole wait for the length byte
  EXPECT_EQ(10000u, link.WaitedFrom(readsBefore));

  const uint8_t block[3] = {0xDE, 0xAD, 0xBE};
  Reply(0x0A);
  EXPECT_EQ(FP_OK, eBL_FlashBlockWrite(&ctx, 0x100, 3, block));
  EXPECT_EQ(BlFrame(0x09, {0x00, 0x01, 0x00, 0x00, 0xDE, 0xAD, 0xBE}), link.writes.back());
  EXPECT_EQ(1000u, link.readTimeouts.back());

  Reply(0x10);
  EXPECT_EQ(FP_OK, eBL_FlashStatusWrite(&ctx, 0));
  EXPECT_EQ(BlFrame(0x0F, {0x00}), link.writes.back());

  Reply(0x22);
  EXPECT_EQ(FP_OK, eBL_ExecuteAt(&ctx, 0x04000524));
  EXPECT_EQ(BlFrame(0x21, {0x24, 0x05, 0x00, 0x04}), link.writes.back());

  Reply(0x37);
  EXPECT_EQ(FP_OK, eBL_EepromErase(&ctx, true));
  EXPECT_EQ(BlFrame(0x36, {0x01}), link.writes.back());

  const size_t sent = link.writes.size();
  uint8_t manufacturer = 0, device = 0;
  // No flash type has been selected on this context, so the ID request is refused without a frame.
  EXPECT_EQ(FP_FLASH_NOT_SELECTED, eBL_FlashIdRead(&ctx, &manufacturer, &device));
  EXPECT_EQ(sent, link.writes.size());
}

TEST_F(BootloaderCommandsTest, RepliesMapToStatusCodes) {
  Reply(0x37, 0xFF);
  EXPECT_EQ(FP_BOOTLOADER_UNSUPPORTED, eBL_EepromErase(&ctx, false));
  Reply(0x0A, 0xFE);
  const uint8_t b = 0;
  EXPECT_EQ(FP_WRITE_FAULT, eBL_FlashBlockWrite(&ctx, 0, 1, &b));
  // The status value alone picks the code: 0xF9 is a read fault even as the answer to an erase.
  Reply(0x08, 0xF9);
  EXPECT_EQ(FP_READ_FAULT, eBL_FlashEraseChip(&ctx));
  Reply(0x08, 0x01);
  EXPECT_EQ(FP_LINK_FAILURE, eBL_FlashEraseChip(&ctx));
  Reply(0x0A, 0x00);  // the reply of another request
  EXPECT_EQ(FP_LINK_FAILURE, eBL_FlashEraseChip(&ctx));
  EXPECT_EQ(FP_LINK_FAILURE, eBL_FlashEraseChip(&ctx));  // no reply at all
}

}  // namespace
