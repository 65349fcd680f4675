#include "util/Crc32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Known answers of the standard CRC-32 (the one of Ethernet, zlib and PNG). The host's
// frames and the simulated chips share this code, so a wrong table would still let them
// agree with each other; only values computed elsewhere catch it.
TEST(Crc32Test, MatchesPublishedValues) {
  const struct {
    std::string text;
    uint32_t crc;
  } kCases[] = {
      {"", 0x00000000u},
      {"a", 0xE8B7BE43u},
      {"abc", 0x352441C2u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  for (const auto& c : kCases) EXPECT_EQ(vx::Crc32(c.text.data(), c.text.size()), c.crc) << '"' << c.text << '"';
}

TEST(Crc32Test, CoversEveryByteValueAndContinuesPieceByPiece) {
  // All 256 byte values reach every table entry; the value is that of zlib's crc32().
  uint8_t bytes[256];
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(vx::Crc32(bytes, sizeof bytes), 0x29058C73u);
  for (size_t split : {size_t{0}, size_t{1}, size_t{100}, size_t{256}})
    EXPECT_EQ(vx::Crc32Update(vx::Crc32(bytes, split), bytes + split, sizeof bytes - split), 0x29058C73u) << split;
}

}  // namespace
