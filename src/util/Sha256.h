#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vx {

// SHA-256 (FIPS 180-4), for fingerprints of firmware files in production reports.
class Sha256 {
 public:
  Sha256();
  void Update(const void* data, size_t length);
  std::array<uint8_t, 32> Final();

  // The digest of a buffer, as 64 lower-case hexadecimal digits.
  static std::string HexOf(const void* data, size_t length);
  // The digest of a whole file, as 64 lower-case hexadecimal digits; empty when the file
  // cannot be read.
  static std::string HexOfFile(const std::string& path);

 private:
  void Block(const uint8_t* block);

  uint32_t state_[8];
  uint8_t buffer_[64];
  size_t buffered_ = 0;
  uint64_t totalBytes_ = 0;
};

}  // namespace vx
