// The simulated chip's own reading of program images.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/OlderImage.h"

namespace {

using vxsim::OlderProgramImage;
using vxsim::ParseOlderProgramImage;

// The magic goes in at offset 4, behind the four bytes of the device id, and everything not set
// stays zero. size must be at least 4 plus the magic's length, since the copy does not grow the
// image.
std::vector<uint8_t> Header(const std::vector<uint8_t>& magic, size_t size) {
  std::vector<uint8_t> image(size, 0);
  std::copy(magic.begin(), magic.end(), image.begin() + 4);
  return image;
}

// Overwrites in place, so offset plus the byte count must stay within the image.
void Put(std::vector<uint8_t>& image, size_t offset, std::vector<uint8_t> bytes) {
  std::copy(bytes.begin(), bytes.end(), image.begin() + offset);
}

TEST(OlderImageTest, BigEndianHeaderOfTheVX734xExtension) {
  std::vector<uint8_t> image = Header({0x12, 0x34, 0x56, 0x78, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}, 3582);
  Put(image, 0, {0x07, 0x03, 0x00, 0x08});
  // Two big-endian halves, both counted in 4-byte words: 0x0100 * 4 = 0x400 above the RAM base
  // 0x04000000, and 0x0371 = 881 words, 3524 bytes.
  Put(image, 0x2C, {0x01, 0x00, 0x03, 0x71});
  Put(image, 0x30, {0x04, 0x71, 0x00, 0x1D});
  // Unlike the two fields before it, the entry is a full byte address.
  Put(image, 0x38, {0x04, 0x00, 0x05, 0x24});
  // The text starts right behind the 60-byte header, so this is text[0]; the file's last byte
  // becomes text[3582 - 60 - 1] = text[3521].
  image[60] = 0xAB;
  image.back() = 0xCD;
  OlderProgramImage parsed;
  std::string error;
  ASSERT_TRUE(ParseOlderProgramImage(image.data(), image.size(), &parsed, &error)) << error;
  EXPECT_EQ(parsed.builtForDeviceId, 0x07030008u);
  EXPECT_EQ(parsed.textAddress, 0x04000400u);
  EXPECT_EQ(parsed.textLength, 3524u);
  EXPECT_EQ(parsed.bssAddress, 0x040011C4u);
  EXPECT_EQ(parsed.bssLength, 116u);
  EXPECT_EQ(parsed.entry, 0x04000524u);
  // The text runs 2 bytes past the file's end; those read as zeros.
  ASSERT_EQ(parsed.text.size(), 3524u);
  EXPECT_EQ(parsed.text[0], 0xAB);
  EXPECT_EQ(parsed.text[3521], 0xCD);
  EXPECT_EQ(parsed.text[3522], 0);
  EXPECT_EQ(parsed.text[3523], 0);
}

TEST(OlderImageTest, LittleEndianAndWholeFileLayouts) {
  // The two magics share their first word and differ in the other two; both must give the same
  // fields.
  for (const auto& magic :
       {std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55},
        std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12, 0x55, 0x44, 0x33, 0x22, 0x99, 0x88, 0x77, 0x66}}) {
    // 60 + 5832 = 5892, so the file has one byte more than header and text need, which must not be
    // refused.
    std::vector<uint8_t> image = Header(magic, 5893);
    Put(image, 0, {0x0A, 0x00, 0x03, 0x09});
    // Text: 1 458 words at word 0xC0; bss: 7 words at word 0x672.
    Put(image, 0x2C, {0xC0, 0x00, 0xB2, 0x05});
    // Each half has its low byte first, the address half still leading: 0x0672 * 4 = 0x19C8 above
    // 0x20000000.
    Put(image, 0x30, {0x72, 0x06, 0x07, 0x00});
    Put(image, 0x38, {0x00, 0x03, 0x00, 0x20});
    OlderProgramImage parsed;
    std::string error;
    ASSERT_TRUE(ParseOlderProgramImage(image.data(), image.size(), &parsed, &error)) << error;
    EXPECT_EQ(parsed.builtForDeviceId, 0x0903000Au);
    EXPECT_EQ(parsed.textAddress, 0x20000300u);
    EXPECT_EQ(parsed.textLength, 5832u);
    EXPECT_EQ(parsed.bssAddress, 0x200019C8u);
    EXPECT_EQ(parsed.bssLength, 28u);
    EXPECT_EQ(parsed.entry, 0x20000300u);
  }
}

TEST(OlderImageTest, RefusesRawShortAndOversizedImages) {
  OlderProgramImage parsed;
  std::string error;
  // Longer than a header, so it is the missing magic that gets it refused.
  std::vector<uint8_t> raw(100, 0x11);
  EXPECT_FALSE(ParseOlderProgramImage(raw.data(), raw.size(), &parsed, &error));
  // The right magic words but no room for the rest of the header.
  std::vector<uint8_t> shortImage =
      Header({0x12, 0x34, 0x56, 0x78, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}, 40);
  EXPECT_FALSE(ParseOlderProgramImage(shortImage.data(), shortImage.size(), &parsed, &error));
  // A text section of 4 160 bytes in a 3 582-byte file.
  std::vector<uint8_t> image = Header({0x12, 0x34, 0x56, 0x78, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}, 3582);
  Put(image, 0x2C, {0x01, 0x00, 0x04, 0x10});
  // Cleared so that the check for a message below can't pass on text left by an earlier refusal.
  error.clear();
  EXPECT_FALSE(ParseOlderProgramImage(image.data(), image.size(), &parsed, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(ParseOlderProgramImage(nullptr, 0, &parsed, &error));
}

}  // namespace
