#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/FpStatus.h"
#include "programmer/ExtensionImages.h"
#include "programmer/FakeOlderChip.h"
#include "programmer/FlashProgrammer.h"

namespace {

constexpr uint32_t kSizesEntry = FP_IndexSectorAddress(5, 0);
constexpr uint32_t kConfigEntry = FP_IndexSectorAddress(5, 1);

std::vector<uint8_t> Word(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

class IdentificationTest : public ::testing::Test {
 protected:
  void SetUp() override { ctx.hLink = link.Handle(); }

  // An index-sector chip with every entry identification reads.
  void IndexChip(uint32_t chipId, uint32_t sizes, bool eightByteId = true, uint32_t config = 0x30) {
    chip.littleEndian = (chipId & 0x3FF000) == 0xA000 && !eightByteId;
    chip.chipIdReply = Word(chipId);
    if (eightByteId) {
      const std::vector<uint8_t> version = Word(0x01000000);
      chip.chipIdReply.insert(chip.chipIdReply.end(), version.begin(), version.end());
    }
    chip.PutWord(0x44, 0x02000044);
    chip.PutWord(0x62, 0x00000062);
    chip.PutEntry(FP_IndexSectorAddress(4, 0), 1, 1, 1);
    chip.PutEntry(kSizesEntry, sizes, sizes, sizes);
    chip.PutEntry(kConfigEntry, config, config, config);
    chip.PutWord(FP_IndexSectorAddress(5, 7), 0x00112233);
    chip.PutWord(FP_IndexSectorAddress(5, 7) + 4, 0x44556677);
  }

  ScriptedLink link;
  ScopedDriver scoped{&link};
  FakeOlderChip chip{link};
  DeviceContext ctx;
};

TEST_F(IdentificationTest, Vx734xFromItsIndexSector) {
  IndexChip(0x8686, 0x37, false);
  chip.PutEntry(kSizesEntry, 0x77, 0x37, 0x37);  // copies disagree: majority 0x37
  ASSERT_EQ(FP_OK, FP_ReadDeviceInfo(&ctx));
  EXPECT_EQ(0x8686u, ctx.iChipId);
  EXPECT_EQ(0x62u, ctx.iBootloaderVersion);  // read from 0x62, as the chip ID had one word
  EXPECT_EQ(0, ctx.iByteOrder);
  EXPECT_EQ(0x07030008u, ctx.iDeviceId);
  EXPECT_EQ(32768u, ctx.iRamSize);
  ASSERT_EQ(1u, ctx.iFlashCount);
  EXPECT_STREQ("Internal Flash", ctx.pFlashDevices[0].pszName);
  EXPECT_EQ(262144u, ctx.pFlashDevices[0].iSize);
  EXPECT_EQ(0xCC, ctx.pFlashDevices[0].bManufacturerId);
  EXPECT_EQ(0xEE, ctx.pFlashDevices[0].bDeviceId);
  EXPECT_STREQ("VX7342", ctx.pszChipName);
  EXPECT_EQ((std::vector<uint8_t>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}),
            std::vector<uint8_t>(ctx.abMacAddress, ctx.abMacAddress + 8));
  EXPECT_EQ(FP_PROTECTION_OFF, ctx.iCodeProtection);
  EXPECT_EQ(1, ctx.bEepromAvailable);
  EXPECT_EQ(0x66u, ctx.iExtensionEntry);
  EXPECT_EQ(3582u, ctx.iExtensionImageLength);
  EXPECT_NE(nullptr, ctx.pExtensionImage);
  EXPECT_EQ(0u, ctx.iSelectedFlash);
  EXPECT_STREQ("Success ", ctx.szStatusText);
  // The internal flash is selected with flash type 8 and no status register write.
  EXPECT_EQ((std::vector<uint8_t>{0x2C, 0x08, 0, 0, 0, 0}), chip.requests.back());
}

TEST_F(IdentificationTest, MajorityOfTheThreeCopies) {
  IndexChip(0x8686, 0);
  chip.PutEntry(kSizesEntry, 0x73, 0x73, 0x00);
  ASSERT_EQ(FP_OK, FP_IdentifyChip(&ctx));
  EXPECT_EQ(0x03030008u, ctx.iDeviceId);
  EXPECT_EQ(4u * 32768, ctx.pFlashDevices[0].iSize);
  EXPECT_EQ(0x01000000u, ctx.iBootloaderVersion);  // second chip ID word: no memory read
}

TEST_F(IdentificationTest, Vx735xWithOneChipIdWordIsLittleEndian) {
  IndexChip(0x1000A686, 0x3F, false);
  chip.PutEntry(FP_IndexSectorAddress(5, 7), 0xFFFFFFFF, 0xFFFFFFFF, 0);
  chip.PutWord(FP_IndexSectorAddress(5, 8), 0x11223344);
  chip.PutWord(FP_IndexSectorAddress(5, 8) + 4, 0x55667788);
  // Written little-endian, so the bytes in memory are 44 33 22 11 88 77 66 55; stored as
  // the chip's units, most significant byte first.
  ASSERT_EQ(FP_OK, FP_ReadDeviceInfo(&ctx));
  EXPECT_EQ(1, ctx.iByteOrder);
  EXPECT_EQ(0x02000044u, ctx.iBootloaderVersion);
  EXPECT_EQ(0x0F03000Au, ctx.iDeviceId);
  EXPECT_STREQ("VX7355", ctx.pszChipName);
  EXPECT_EQ((std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}),
            std::vector<uint8_t>(ctx.abMacAddress, ctx.abMacAddress + 8));
  EXPECT_EQ(0xFFFFFFFFu, ctx.iExtensionEntry);
}

TEST_F(IdentificationTest, SecondMacOnABigEndianChipKeepsItsBytes) {
  IndexChip(0xB686, 0x3F);
  chip.PutEntry(FP_IndexSectorAddress(5, 7), 0xFFFFFFFF, 0xFFFFFFFF, 0);
  chip.PutWord(FP_IndexSectorAddress(5, 8), 0x11223344);
  chip.PutWord(FP_IndexSectorAddress(5, 8) + 4, 0x55667788);
  ASSERT_EQ(FP_OK, FP_ReadDeviceInfo(&ctx));
  EXPECT_EQ(0, ctx.iByteOrder);
  EXPECT_EQ((std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}),
            std::vector<uint8_t>(ctx.abMacAddress, ctx.abMacAddress + 8));
}

TEST_F(IdentificationTest, FallsBackToTheChipIdRegister) {
  IndexChip(0x8686, 0x37);
  chip.chipIdReply.clear();  // request 0x32 refused
  chip.PutWord(0x100000FC, 0x10408686);
  ASSERT_EQ(FP_OK, FP_IdentifyChip(&ctx));
  EXPECT_EQ(0x10408686u, ctx.iChipId);
  EXPECT_EQ(0x62u, ctx.iBootloaderVersion);

  FakeOlderChip& silentChip = chip;
  silentChip.memory.clear();
  EXPECT_EQ(FP_FAILED, FP_IdentifyChip(&ctx));
  EXPECT_EQ(FP_FAILED, FP_ReadDeviceInfo(&ctx));
  EXPECT_STREQ(" reading chip ID", ctx.szStatusText);
}

TEST_F(IdentificationTest, UnreadableSizesMeanAProtectedChipWithTheLargestFlash) {
  for (uint32_t chipId : {0x8686u, 0xB686u, 0x1000A686u}) {
    chip.memory.clear();
    IndexChip(chipId, 0);
    for (uint32_t i = 0; i < 16; ++i) chip.memory.erase(kSizesEntry + i);
    ctx.iCodeProtection = 0;
    ASSERT_EQ(FP_OK, FP_IdentifyChip(&ctx)) << std::hex << chipId;
    EXPECT_EQ(FP_PROTECTION_ON, ctx.iCodeProtection);
    EXPECT_EQ(32768u, ctx.iRamSize);
    EXPECT_EQ(chipId == 0x8686 ? 8u * 32768 : 16u * 32768, ctx.pFlashDevices[0].iSize);
  }
}

// Only the chip's own refusal means protection: a reply to the sizes entry that is lost,
// cut short or damaged on the line fails identification, so that an image for another
// variant is never let through as if the chip were protected.
TEST_F(IdentificationTest, ALostSizesReplyIsACommunicationFailureNotProtection) {
  enum class Damage { Silent, Cut, BadChecksum, WrongLength };
  for (const Damage damage : {Damage::Silent, Damage::Cut, Damage::BadChecksum, Damage::WrongLength}) {
    for (uint32_t chipId : {0x8686u, 0x1000A686u}) {
      SCOPED_TRACE(testing::Message() << std::hex << chipId << " damage " << static_cast<int>(damage));
      chip.memory.clear();
      IndexChip(chipId, 0x13);
      const auto answer = link.responder;
      link.responder = [&](const std::vector<uint8_t>& frame) {
        const size_t before = link.rx.size();
        answer(frame);
        const bool sizesRead = frame[1] == 0x1F && (frame[2] | frame[3] << 8 | frame[4] << 16 |
                                                    static_cast<uint32_t>(frame[5]) << 24) == kSizesEntry;
        if (!sizesRead) return;
        switch (damage) {
          case Damage::Silent:
            link.rx.resize(before);
            break;
          case Damage::Cut:
            link.rx.resize(link.rx.size() - 6);
            break;
          case Damage::BadChecksum:
            link.rx.back() ^= 0x5A;
            break;
          case Damage::WrongLength: {  // a whole frame of the right type whose data is short
            const std::vector<uint8_t> data(12, 0x13);
            link.rx.resize(before);
            link.Queue(BlReply(0x20, 0, data));
            break;
          }
        }
      };
      ctx.iCodeProtection = FP_PROTECTION_OFF;
      ctx.iJobSkipped = 0;
      EXPECT_EQ(FP_LINK_FAILURE, FP_IdentifyChip(&ctx));
      EXPECT_EQ(FP_PROTECTION_OFF, ctx.iCodeProtection);
      EXPECT_EQ(0u, ctx.iJobSkipped & FP_JOB_SIZE_ASSUMED);
      link.responder = answer;
      link.rx.clear();
    }
  }
}

TEST_F(IdentificationTest, CodeProtectionFromTheConfigurationEntry) {
  const struct {
    uint32_t bits;
    int32_t protection;
  } cases[] = {
      {0x10, FP_PROTECTION_ON}, {0x30, FP_PROTECTION_OFF}, {0x00, FP_PROTECTION_OTHER}, {0x20, FP_PROTECTION_OTHER}};
  for (const auto& c : cases) {
    IndexChip(0x8686, 0x37, true, c.bits | 0xC0);
    ASSERT_EQ(FP_OK, FP_ReadDeviceInfo(&ctx));
    EXPECT_EQ(c.protection, ctx.iCodeProtection) << c.bits;
  }
  // A configuration that cannot be read is reported and otherwise ignored.
  for (uint32_t i = 0; i < 16; ++i) chip.memory.erase(kConfigEntry + i);
  ctx.iCodeProtection = FP_PROTECTION_OTHER;
  EXPECT_EQ(FP_FAILED, FP_ReadConfiguration(&ctx));
  EXPECT_STREQ(" reading configuration from flash index sector", ctx.szStatusText);
  EXPECT_EQ(FP_OK, FP_ReadDeviceInfo(&ctx));
  EXPECT_EQ(FP_PROTECTION_OTHER, ctx.iCodeProtection);
}

TEST_F(IdentificationTest, OldestChipsStopAtTheFlashId) {
  const struct {
    uint32_t chipId;
    const char* name;
    uint32_t macAddress;
  } cases[] = {{0x10004686, "VX7322-003", 0x30},
               {0x10C04686, "VX7322-K03", 0x10},
               {0x11004686, "VX7322-W03", 0x10},
               {0x00025686, "VX7323", 0x10},
               {0x00045686, "VX7323-K03", 0x10}};
  for (const auto& c : cases) {
    chip.chipIdReply = Word(c.chipId);
    chip.PutWord(4, 0x00012345);
    ASSERT_EQ(FP_OK, FP_IdentifyChip(&ctx));
    EXPECT_STREQ(c.name, ctx.pszChipName);
    EXPECT_EQ(0x00012345u, ctx.iDeviceId);
    EXPECT_EQ(0u, ctx.iFlashCount);
    EXPECT_EQ(FP_FLASH_NOT_SELECTED, FP_ReadDeviceInfo(&ctx));
    EXPECT_STREQ("Could not select flash device reading flash ID", ctx.szStatusText);
    chip.requests.clear();
    chip.flash[c.macAddress] = 0xAB;
    EXPECT_EQ(FP_OK, FP_ReadMac(&ctx));
    EXPECT_EQ((std::vector<uint8_t>{0x0B, static_cast<uint8_t>(c.macAddress), 0, 0, 0, 8, 0}), chip.requests.at(0));
    EXPECT_EQ(0xAB, ctx.abMacAddress[0]);
  }
  chip.chipIdReply = Word(0x00C04686 | 0x20000000);
  ASSERT_EQ(FP_OK, FP_IdentifyChip(&ctx));
  EXPECT_STREQ("VX7322-K03", ctx.pszChipName);
  chip.chipIdReply = Word(0x01404686);
  ASSERT_EQ(FP_OK, FP_IdentifyChip(&ctx));
  EXPECT_EQ(nullptr, ctx.pszChipName);
}

TEST_F(IdentificationTest, ChipNamesByIdAndFlashSize) {
  const struct {
    uint32_t chipId;
    uint32_t flashCode;
    const char* name;
  } cases[] = {
      {0x8686, 1, "VX7346"},        {0x8686, 4, "VX7347"},       {0x8686, 7, "VX7342"},
      {0x8686, 3, "VX734x"},        {0x0000A686, 9, "VX7353_T"}, {0x0040A686, 9, "VX7353_QB"},
      {0x0080A686, 9, "VX7353_QA"}, {0x1000A686, 4, "VX7357"},   {0x1000A686, 7, "VX7352"},
      {0x1000A686, 15, "VX7355"},   {0x1000A686, 3, "VX735x"},   {0x2000A686, 7, "Unknown"},
      {0xB686, 15, "VX7345"},
  };
  for (const auto& c : cases) {
    chip.memory.clear();
    IndexChip(c.chipId, 0x30 | c.flashCode);
    ASSERT_EQ(FP_OK, FP_IdentifyChip(&ctx));
    EXPECT_STREQ(c.name, ctx.pszChipName) << std::hex << c.chipId << " " << c.flashCode;
    EXPECT_EQ((c.flashCode + 1) * 32768, ctx.pFlashDevices[0].iSize);
  }
  chip.chipIdReply = Word(0x7686);
  chip.PutWord(4, 1);
  ASSERT_EQ(FP_OK, FP_IdentifyChip(&ctx));
  EXPECT_STREQ("Unknown", ctx.pszChipName);
  EXPECT_EQ(FP_FAILED, FP_ReadMac(&ctx));
  EXPECT_EQ(FP_CHIP_UNSUPPORTED, FP_ReadConfiguration(&ctx));
}

TEST_F(IdentificationTest, FlashListAndSelection) {
  EXPECT_EQ(FP_OK, FP_AddFlashDevice(&ctx, "Internal Flash", 0x40000, 0xCC, 0xEE, 0));
  EXPECT_EQ(FP_OK, FP_AddFlashDevice(&ctx, "External", 0x1000, 0xCC, 0xEE, 0x11));
  EXPECT_EQ(FP_NULL_ARGUMENT, FP_AddFlashDevice(&ctx, nullptr, 1, 0, 0, 0));
  ASSERT_EQ(2u, ctx.iFlashCount);
  EXPECT_STREQ("Internal Flash", ctx.pFlashDevices[0].pszName);
  EXPECT_EQ(0x11, ctx.pFlashDevices[1].bPreSelect);

  EXPECT_EQ(FP_FLASH_NOT_SELECTED, FP_SelectFlash(&ctx, 2));
  EXPECT_TRUE(chip.requests.empty());
  EXPECT_EQ(FP_OK, FP_SelectFlash(&ctx, 1));
  EXPECT_EQ((std::vector<uint8_t>{0x05, 0x11}), chip.requests.at(0));
  EXPECT_EQ(1u, ctx.iSelectedFlash);

  chip.statusFor[0x2C] = 0xFF;
  EXPECT_EQ(FP_BOOTLOADER_UNSUPPORTED, FP_SelectFlash(&ctx, 0));
  EXPECT_STREQ("Bootloader doesn't support selecting flash type", ctx.szStatusText);
  EXPECT_EQ(1u, ctx.iSelectedFlash);
}

TEST_F(IdentificationTest, ExtensionDetailsFollowTheOverride) {
  ctx.iChipId = 0x4686;
  ctx.pExtensionImage = nullptr;
  EXPECT_EQ(FP_OK, FP_GetExtensionDetails(&ctx));
  EXPECT_EQ(nullptr, ctx.pExtensionImage);
  ctx.iChipId = 0xB686;
  EXPECT_EQ(FP_OK, FP_GetExtensionDetails(&ctx));
  EXPECT_EQ(2872u, ctx.iExtensionImageLength);
  EXPECT_EQ(0x66u, ctx.iExtensionEntry);
}

}  // namespace
