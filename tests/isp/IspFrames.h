#pragma once
// ISP frames as the tests script them on a ScriptedLink.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/ScriptedLink.h"
#include "util/Crc32.h"

// A frame as it goes over the wire: flags 0, big-endian length, type, payload, CRC-32.
inline std::vector<uint8_t> IspFrameBytes(uint8_t type, const std::vector<uint8_t>& payload) {
  const size_t n = payload.size() + 8;
  std::vector<uint8_t> f = {0, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n & 0xFF), type};
  f.insert(f.end(), payload.begin(), payload.end());
  const uint32_t crc = vx::Crc32(f.data(), f.size());
  for (int shift = 24; shift >= 0; shift -= 8) f.push_back(static_cast<uint8_t>(crc >> shift));
  return f;
}

// A reply frame: status byte first, then the data.
inline std::vector<uint8_t> IspReply(uint8_t type, uint8_t status, const std::vector<uint8_t>& data = {}) {
  std::vector<uint8_t> payload = {status};
  payload.insert(payload.end(), data.begin(), data.end());
  return IspFrameBytes(type, payload);
}
