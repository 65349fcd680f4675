// What identification reads from every older model: the chip ID reply, the chip ID
// register, the ROM words, the flash index sector and the MAC addresses.
#include <cctype>

#include "OlderTestHost.h"
#include "sim/OlderChipBoard.h"

namespace oldertest {
namespace {

using vxsim::OlderChip;

struct ModelCase {
  const char* description;
  uint32_t chipId;
  size_t idReplyBytes;
  bool indexSector;
  bool littleEndian;
  uint32_t flashBytes;  // what the size code in the index sector stands for
  uint32_t macOffset;   // in flash, for the chips without an index sector
};

const ModelCase kModels[] = {
    {"vx7322", 0x10004686, 4, false, false, 0, 0x30},
    {"vx7322:chipid=10804686", 0x10804686, 4, false, false, 0, 0x30},
    {"vx7322-k03", 0x10C04686, 4, false, false, 0, 0x10},
    {"vx7322-w03", 0x11004686, 4, false, false, 0, 0x10},
    {"vx7323", 0x00005686, 4, false, false, 0, 0x10},
    {"vx7323:chipid=00425686", 0x00425686, 4, false, false, 0, 0x10},
    {"vx7323-k03", 0x00845686, 4, false, false, 0, 0x10},
    {"vx7346", 0x00008686, 8, true, false, 65536, 0},
    {"vx7347", 0x00008686, 8, true, false, 163840, 0},
    {"vx7342", 0x00008686, 8, true, false, 262144, 0},
    {"vx7342:chipid=10408686", 0x10408686, 8, true, false, 262144, 0},
    {"vx7345:chipid=6000B686", 0x6000B686, 8, true, false, 524288, 0},
    {"vx7345", 0x0000B686, 8, true, false, 524288, 0},
    {"vx7357", 0x1000A686, 4, true, true, 163840, 0},
    {"vx7352", 0x1000A686, 4, true, true, 262144, 0},
    {"vx7355", 0x1000A686, 4, true, true, 524288, 0},
    {"vx7353-t", 0x0000A686, 4, true, true, 327680, 0},
    {"vx7353-qb", 0x0040A686, 4, true, true, 327680, 0},
    {"vx7353-qa", 0x0080A686, 4, true, true, 327680, 0},
};

constexpr uint64_t kMac = 0x0011223344556677;

class OlderIdentityTest : public OlderBenchTest, public ::testing::WithParamInterface<ModelCase> {};

// Three copies of one value in the entry's first three units, in the chip's byte order.
uint32_t EntryValue(Port& port, const ModelCase& m, unsigned sector, unsigned entry) {
  const std::vector<uint8_t> raw = port.MemRead(0x01001000 + sector * 0x100 + entry * 0x10, 16);
  EXPECT_EQ(raw.size(), 16u);
  if (raw.size() != 16) return 0;
  auto unit = [&](int i) { return m.littleEndian ? Little32(&raw[4 * i]) : Big32(&raw[4 * i]); };
  EXPECT_EQ(unit(0), unit(1));
  EXPECT_EQ(unit(0), unit(2));
  return unit(0);
}

TEST_P(OlderIdentityTest, AnswersWhatIdentificationReads) {
  const ModelCase& m = GetParam();
  std::string description = m.description;
  description += description.find(':') == std::string::npos ? ":" : ",";
  description += "mac=0011223344556677";
  OlderChip* chip = Attach(description);
  ASSERT_NE(chip, nullptr);

  const std::vector<uint8_t> id = port().Ok(kChipId, {});
  ASSERT_EQ(id.size(), m.idReplyBytes);
  EXPECT_EQ(Big32(id.data()), m.chipId);
  if (id.size() == 8) {
    EXPECT_EQ(Big32(id.data() + 4), 0x00010000u);  // the default ROM version
  }
  // The chip ID register holds the same value, big-endian on every class: the host reads
  // it before it knows the chip's byte order.
  const std::vector<uint8_t> reg = port().MemRead(0x100000FC, 4);
  ASSERT_EQ(reg.size(), 4u);
  EXPECT_EQ(Big32(reg.data()), m.chipId);
  // The ROM's version word, where a one-word chip ID reply sends the host.
  const std::vector<uint8_t> version = port().MemRead(m.littleEndian ? 0x44 : 0x62, 4);
  EXPECT_EQ(m.littleEndian ? Little32(version.data()) : Big32(version.data()), 0x00010000u);

  if (!m.indexSector) {
    // The oldest chips: device word at address 4, MAC in flash, no index sector, no EEPROM.
    const std::vector<uint8_t> word = port().MemRead(4, 4);
    EXPECT_EQ(Big32(word.data()), 0x03030000u | ((m.chipId >> 12) & 0x3FF));
    EXPECT_EQ(port().FlashRead(m.macOffset, 8), (std::vector<uint8_t>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}));
    EXPECT_EQ(port().Transact(kMemRead, ReadHeader(0x01001500, 16)).status, 0xF9);
    EXPECT_EQ(port().Transact(kEepromErase, {0}).status, 0xFF);
    EXPECT_TRUE(chip->Eeprom().empty());
    return;
  }

  const uint32_t sizes = EntryValue(port(), m, 5, 0);
  const bool vx734x = (m.chipId & 0x3FF000) == 0x8000;
  const uint32_t flashCode = vx734x ? (sizes & 7) : (sizes & 0xF);
  EXPECT_EQ((flashCode + 1) * 32768, m.flashBytes);
  EXPECT_EQ(((sizes >> 4) & 3), 3u);  // 32 KiB of RAM
  EXPECT_EQ(chip->FlashSize(), m.flashBytes);
  EXPECT_EQ(chip->Flash().size(), m.flashBytes);
  EntryValue(port(), m, 4, 0);                            // the configuration word is readable
  EXPECT_EQ((EntryValue(port(), m, 5, 1) >> 4) & 3, 3u);  // protection off
  // The MAC as two units in the chip's byte order; the second MAC unprogrammed.
  const std::vector<uint8_t> mac = port().MemRead(0x01001570, 8);
  const std::vector<uint8_t> expected = m.littleEndian
                                            ? std::vector<uint8_t>{0x33, 0x22, 0x11, 0x00, 0x77, 0x66, 0x55, 0x44}
                                            : std::vector<uint8_t>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
  EXPECT_EQ(mac, expected);
  EXPECT_EQ(port().MemRead(0x01001580, 8), std::vector<uint8_t>(8, 0xFF));
  // RAM of 32 KiB at the class's base, nothing beyond.
  const uint32_t ramBase = m.littleEndian ? 0x20000000 : 0x04000000;
  port().Ok(kMemWrite, Concat(Le32(ramBase + 0x7FFC), {1, 2, 3, 4}));
  EXPECT_EQ(port().MemRead(ramBase + 0x7FFC, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(port().Transact(kMemWrite, Concat(Le32(ramBase + 0x8000), {1})).status, 0xFE);
  EXPECT_EQ(chip->EepromErases(), 0);
  EXPECT_EQ(chip->Eeprom().size(), vxsim::kOlderEepromSize);
}

INSTANTIATE_TEST_SUITE_P(EveryModel, OlderIdentityTest, ::testing::ValuesIn(kModels),
                         [](const ::testing::TestParamInfo<ModelCase>& param) {
                           std::string name;
                           for (char c : std::string(param.param.description))
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

TEST_F(OlderBenchTest, SecondMacAndChipByteOrder) {
  // The second MAC holds the bytes 11 22 .. 88 on a big-endian chip; a little-endian
  // chip keeps each unit the other way round, so that both read the same MAC.
  Attach("vx7342:mac=none,mac2=1122334455667788");
  EXPECT_EQ(port().MemRead(0x01001570, 8), std::vector<uint8_t>(8, 0xFF));
  EXPECT_EQ(port().MemRead(0x01001580, 8), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
  port_.reset();
  vxsim::Bench::Instance().Clear();
  Attach("vx7352:mac=none,mac2=1122334455667788");
  EXPECT_EQ(port().MemRead(0x01001580, 8), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}));
}

TEST_F(OlderBenchTest, ChipIdReplyOptions) {
  // Without the chip ID request the host falls back on the chip ID register.
  Attach("vx7342:idreply=none,blversion=0");
  const Reply r = port().Transact(kChipId, {});
  ASSERT_TRUE(r.valid);
  EXPECT_EQ(r.status, 0xFF);
  EXPECT_TRUE(r.data.empty());
  EXPECT_EQ(Big32(port().MemRead(0x100000FC, 4).data()), 0x00008686u);
  EXPECT_EQ(Big32(port().MemRead(0x62, 4).data()), 0u);
  port_.reset();
  vxsim::Bench::Instance().Clear();
  // A one-word reply; the version word with bit 25 set from eeprom-rom=yes.
  Attach("vx7345:idreply=4,eeprom-rom=yes");
  EXPECT_EQ(port().Ok(kChipId, {}), (std::vector<uint8_t>{0, 0, 0xB6, 0x86}));
  EXPECT_EQ(Big32(port().MemRead(0x62, 4).data()), 0x02010000u);
  port_.reset();
  vxsim::Bench::Instance().Clear();
  Attach("vx7355:idreply=8,eeprom-rom=yes");
  EXPECT_EQ(port().Ok(kChipId, {}), (std::vector<uint8_t>{0x10, 0, 0xA6, 0x86, 0x02, 0x01, 0, 0}));
  port_.reset();
  vxsim::Bench::Instance().Clear();
  // A little-endian chip presents its ID register in the same order as the others.
  Attach("vx7355:idreply=none,blversion=0");
  EXPECT_EQ(Big32(port().MemRead(0x100000FC, 4).data()), 0x1000A686u);
}

TEST_F(OlderBenchTest, IndexEntryCopiesCanDisagree) {
  OlderChip* chip = Attach("vx7342:flashcode=3");
  ASSERT_NE(chip, nullptr);
  chip->SetIndexUnit(5, 0, 2, 0x00);
  const std::vector<uint8_t> raw = port().MemRead(0x01001500, 12);
  EXPECT_EQ(Big32(&raw[0]), 0xFFFFFFFBu);  // bit 3 unprogrammed on the VX734x class
  EXPECT_EQ(Big32(&raw[4]), 0xFFFFFFFBu);
  EXPECT_EQ(Big32(&raw[8]), 0u);
}

TEST_F(OlderBenchTest, EveryBoardGetsItsOwnMac) {
  // Two boards without a MAC option still differ.
  std::string error;
  const int a = vxsim::Bench::Instance().AddCableFromDescription("vx7342", &error);
  const int b = vxsim::Bench::Instance().AddCableFromDescription("vx7342", &error);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  auto mac = [](int index) { return dynamic_cast<OlderChip*>(vxsim::Bench::Instance().Board(index))->Config().mac; };
  ASSERT_TRUE(mac(a) && mac(b));
  EXPECT_NE(*mac(a), *mac(b));
  // Made directly, without the bench's MAC, the boards differ as well.
  std::string why;
  auto first = vxsim::MakeOlderChipBoard("vx7355", {}, &why);
  auto second = vxsim::MakeOlderChipBoard("vx7355", {}, &why);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->Describe(), second->Describe());
}

TEST_F(OlderBenchTest, BadDescriptionsAreRefused) {
  const char* bad[] = {
      "vx7399",                     // no such chip
      "vx7342:mac=00112233445566",  // 14 digits
      "vx7342:mac=00112233445566zz",
      "vx7322:mac2=0011223344556677",  // the oldest chips have no second MAC
      "vx7322:protect=on",
      "vx7342:protect=maybe",
      "vx7342:eeprom-rom=1",
      "vx7342:idreply=6",
      "vx7342:chipid=0000A686",  // another class
      "vx7323:chipid=00004686",
      "vx7342:flashcode=8",  // three bits on the VX734x class
      "vx7355:flashcode=16",
      "vx7355:ramcode=4",
      "vx7342:stuck=40000",  // outside 256 KiB
      "vx7342:flash=full",
      "vx7342:colour=red",
      "vx7342:extension=/nonexistent/ext.bin",
  };
  for (const char* description : bad) {
    std::string error;
    EXPECT_LT(vxsim::Bench::Instance().AddCableFromDescription(description, &error), 0) << description;
    EXPECT_FALSE(error.empty()) << description;
  }
  EXPECT_EQ(vxsim::Bench::Instance().CableCount(), 0);
}

}  // namespace
}  // namespace oldertest
