#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "IspFrames.h"

// A scripted VX7395 on a ScriptedLink for the command and flash-operation tests: it
// records every request (type and payload), answers each with the request type plus one
// and the status set for that type (0 by default), serves reads of memory 0 from
// `flash` (zeros beyond it), and stores program data there. `replyData` overrides the data of one type.
struct FakeIspChip {
  struct Request {
    uint8_t type;
    std::vector<uint8_t> payload;
  };

  ScriptedLink link;
  std::vector<Request> requests;
  std::map<uint8_t, uint8_t> status;
  std::map<uint8_t, std::vector<uint8_t>> replyData;
  std::map<uint8_t, uint8_t> replyTypeOverride;
  std::vector<uint8_t> flash = std::vector<uint8_t>(0x98000, 0xFF);
  int silentAfter = -1;  // stop answering after this many requests

  FakeIspChip() {
    link.responder = [this](const std::vector<uint8_t>& frame) { Answer(frame); };
  }

  static uint32_t Le32(const std::vector<uint8_t>& p, size_t at) {
    return uint32_t{p[at]} | uint32_t{p[at + 1]} << 8 | uint32_t{p[at + 2]} << 16 | uint32_t{p[at + 3]} << 24;
  }

  std::vector<Request> OfType(uint8_t type) const {
    std::vector<Request> out;
    for (const Request& r : requests)
      if (r.type == type) out.push_back(r);
    return out;
  }
  std::vector<uint8_t> Types() const {
    std::vector<uint8_t> out;
    for (const Request& r : requests) out.push_back(r.type);
    return out;
  }

  void Answer(const std::vector<uint8_t>& frame) {
    const uint8_t type = frame[3];
    Request request{type, std::vector<uint8_t>(frame.begin() + 4, frame.end() - 4)};
    requests.push_back(request);
    if (silentAfter >= 0 && static_cast<int>(requests.size()) > silentAfter) return;
    const uint8_t st = status.count(type) ? status[type] : 0;
    std::vector<uint8_t> data;
    if (replyData.count(type)) {
      data = replyData[type];
    } else if (type == 0x46 && st == 0) {
      const uint32_t address = Le32(request.payload, 2), length = Le32(request.payload, 6);
      for (uint32_t i = 0; i < length; ++i) data.push_back(address + i < flash.size() ? flash[address + i] : 0);
    }
    if (type == 0x48 && st == 0) {
      const uint32_t address = Le32(request.payload, 2);
      std::copy(request.payload.begin() + 10, request.payload.end(), flash.begin() + address);
    }
    const uint8_t replyType = replyTypeOverride.count(type) ? replyTypeOverride[type] : type + 1;
    link.Queue(IspReply(replyType, st, data));
  }
};
