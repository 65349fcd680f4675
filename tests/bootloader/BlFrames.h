#pragma once
// Bootloader frames as the tests script them on a ScriptedLink.
#include <cstdint>
#include <vector>

#include "support/ScriptedLink.h"

// A bootloader frame as it goes over the wire: length, type, payload, XOR checksum.
inline std::vector<uint8_t> BlFrame(uint8_t type, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> f = {static_cast<uint8_t>(payload.size() + 2), type};
  f.insert(f.end(), payload.begin(), payload.end());
  uint8_t x = 0;
  for (uint8_t b : f) x ^= b;
  f.push_back(x);
  return f;
}

// A reply frame: the status byte, then the data.
inline std::vector<uint8_t> BlReply(uint8_t type, uint8_t status, const std::vector<uint8_t>& data = {}) {
  std::vector<uint8_t> payload = {status};
  payload.insert(payload.end(), data.begin(), data.end());
  return BlFrame(type, payload);
}
