// Feeds arbitrary link bytes to the VX7395 reply receiver and to the operations that
// parse replies: nothing may crash, hang or touch memory outside its buffers.
//
// Input: byte 0 chooses what runs, byte 1 the caller's buffer capacity, byte 2 caps the
// bytes a single read delivers (0: no cap); the rest is what the cable delivers. With
// bit 2 of byte 0 set, the rest is cut into frames by their own length fields and each
// gets a correct CRC, so that well-formed replies of every shape reach the parsers.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "device/DeviceContext.h"
#include "isp/IspCommands.h"
#include "isp/IspFlash.h"
#include "isp/IspFrame.h"
#include "support/ScriptedLink.h"
#include "util/Crc32.h"

namespace {

// Cuts the bytes into frames by their length fields and gives each a correct CRC; a
// frame that the input cannot fill stays short.
std::vector<uint8_t> WithCrcs(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  size_t pos = 0;
  while (size - pos >= 4) {
    const size_t frameStart = out.size();
    const size_t n = size_t{data[pos + 1]} << 8 | data[pos + 2];
    const size_t body = n > 8 ? n - 8 : 0;
    const size_t take = body < size - pos - 4 ? body : size - pos - 4;
    out.insert(out.end(), data + pos, data + pos + 4 + take);
    pos += 4 + take;
    const uint32_t crc = vx::Crc32(out.data() + frameStart, out.size() - frameStart);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(crc >> shift));
  }
  out.insert(out.end(), data + pos, data + size);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t mode = data[0];
  const uint32_t capacity = uint32_t{data[1]} * 5;  // 0 .. 1 275, below and above the 1 024-byte buffer
  std::vector<uint8_t> stream(data + 3, data + size);
  if (mode & 4) stream = WithCrcs(data + 3, size - 3);
  // A cable whose reads deliver the stream; an exhausted stream reads as a timeout.
  ScriptedLink cable;
  cable.Queue(stream);
  cable.readCap = data[2];
  ScopedDriver scoped(&cable);
  DeviceContext ctx;
  ctx.hLink = cable.Handle();

  switch (mode % 4) {
    case 0: {
      // Frame after frame until the input runs out; the caller's buffer is exactly
      // `capacity` bytes on the heap, so any write past it is caught.
      std::unique_ptr<uint8_t[]> reply(capacity ? new uint8_t[capacity] : nullptr);
      while (!cable.rx.empty()) {
        uint8_t type = 0;
        uint32_t length = 0;
        VX7395_ReceiveFrame(&ctx, 1000, &type, &length, reply.get(), capacity);
      }
      break;
    }
    case 1:
      VX7395_Identify(&ctx);
      VX7395_ReadMemoryInfo(&ctx);
      VX7395_ReadMac(&ctx);
      break;
    case 2: {
      // Read-back of a small image against whatever the replies carry.
      const uint32_t length = capacity < 1100 ? capacity : 1100;
      std::vector<uint8_t> image(length + 512, 0xA5);
      ctx.pImageData = image.data();
      ctx.iImageFileLength = length;
      ctx.bFlashAccess = 0x0F;
      VX7395_VerifyFlash(&ctx, nullptr, nullptr);
      break;
    }
    default: {
      std::vector<uint8_t> buffer(capacity);
      uint32_t received = 0;
      VX7395_ReadMemory(&ctx, 0, capacity, buffer.data(), &received);
      VX7395_GetDeviceInfo(&ctx);
      break;
    }
  }
  return 0;
}
