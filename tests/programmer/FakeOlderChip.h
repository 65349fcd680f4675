#pragma once
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "bootloader/BlFrames.h"

// A minimal bootloader on the scripted link for the programmer's unit tests: memory as a
// sparse byte map (reading a byte that is not there fails with status 0xF9), a flash
// array, and a log of the requests. `statusFor` makes a request type answer with another
// status, `silent` makes it answer nothing.
class FakeOlderChip {
 public:
  explicit FakeOlderChip(ScriptedLink& link) : link_(link) {
    link.responder = [this](const std::vector<uint8_t>& frame) { Handle(frame); };
  }

  std::vector<uint8_t> chipIdReply;  // data of the reply to 0x32; empty: status 0xFF
  std::map<uint32_t, uint8_t> memory;
  std::vector<uint8_t> flash = std::vector<uint8_t>(0x40000, 0x00);
  std::map<uint8_t, uint8_t> statusFor;
  std::set<uint8_t> silent;
  std::vector<std::vector<uint8_t>> requests;  // type, then payload
  bool littleEndian = false;

  void PutWord(uint32_t address, uint32_t value) {
    for (int i = 0; i < 4; ++i)
      memory[address + i] = static_cast<uint8_t>(littleEndian ? value >> (8 * i) : value >> (8 * (3 - i)));
  }
  // An index entry with three copies (and a fourth unused unit).
  void PutEntry(uint32_t address, uint32_t a, uint32_t b, uint32_t c) {
    PutWord(address, a);
    PutWord(address + 4, b);
    PutWord(address + 8, c);
    PutWord(address + 12, 0);
  }
  std::vector<uint8_t> TypesSeen() const {
    std::vector<uint8_t> types;
    for (const auto& r : requests) types.push_back(r[0]);
    return types;
  }

 private:
  static uint32_t Le32(const uint8_t* p) {
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
  }

  void Handle(const std::vector<uint8_t>& frame) {
    const uint8_t type = frame[1];
    const uint8_t* p = frame.data() + 2;
    const size_t n = frame.size() - 3;
    requests.emplace_back(frame.begin() + 1, frame.end() - 1);
    if (silent.count(type)) return;
    uint8_t status = 0;
    std::vector<uint8_t> data;
    switch (type) {
      case 0x32:
        if (chipIdReply.empty())
          status = 0xFF;
        else
          data = chipIdReply;
        break;
      case 0x1F:
        for (uint32_t i = 0; i < p[4]; ++i) {
          auto it = memory.find(Le32(p) + i);
          if (it == memory.end()) {
            status = 0xF9;
            data.clear();
            break;
          }
          data.push_back(it->second);
        }
        break;
      case 0x1D:
        for (size_t i = 4; i < n; ++i) memory[Le32(p) + static_cast<uint32_t>(i - 4)] = p[i];
        break;
      case 0x0B:
        for (uint32_t i = 0; i < p[4]; ++i) data.push_back(flash.at(Le32(p) + i));
        break;
      case 0x09:
        for (size_t i = 4; i < n; ++i) flash.at(Le32(p) + i - 4) = p[i];
        break;
      case 0x07:
        std::fill(flash.begin(), flash.end(), 0xFF);
        break;
      default:
        break;
    }
    if (auto it = statusFor.find(type); it != statusFor.end()) {
      status = it->second;
      data.clear();
    }
    link_.Queue(BlReply(static_cast<uint8_t>(type + 1), status, data));
  }

  ScriptedLink& link_;
};
