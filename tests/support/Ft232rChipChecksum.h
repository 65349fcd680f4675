#pragma once
#include <cstdint>
#include <string>

namespace vxtest {

// The checksum as the FT232R computes it over the first 63 words of its 128-byte EEPROM
// (0xAAAA, each word XORed in, the sum rotated left by one bit), written here from the
// chip's description rather than taken from the program under test.
inline uint16_t Ft232rChipChecksum(const std::string& bytes) {
  uint16_t sum = 0xAAAA;
  for (size_t i = 0; i + 2 < 128; i += 2) {
    sum ^= static_cast<uint16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8);
    sum = static_cast<uint16_t>(sum << 1 | sum >> 15);
  }
  return sum;
}

// The checksum the EEPROM's last word holds.
inline uint16_t Ft232rStoredChecksum(const std::string& bytes) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[0x7E]) | static_cast<uint8_t>(bytes[0x7F]) << 8);
}

}  // namespace vxtest
