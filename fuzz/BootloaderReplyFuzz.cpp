// Feeds arbitrary link bytes to the older chips' bootloader reply receiver and to the
// operations that parse replies: nothing may crash, hang or touch memory outside its
// buffers.
//
// Input: byte 0 chooses what runs, byte 1 the caller's buffer capacity, byte 2 caps the
// bytes a single read delivers (0: no cap); the rest is what the cable delivers. With
// bit 2 of byte 0 set, the rest is cut into frames by their length bytes and each gets a
// correct checksum, so that well-formed replies of every shape reach the parsers.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "bootloader/BootloaderCommands.h"
#include "bootloader/BootloaderFrame.h"
#include "device/DeviceContext.h"
#include "programmer/FlashProgrammer.h"
#include "support/ScriptedLink.h"

namespace {

// Cuts the bytes into frames by their length bytes and gives each a correct checksum; a
// frame that the input cannot fill stays short.
std::vector<uint8_t> WithChecksums(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  size_t pos = 0;
  while (pos < size) {
    const size_t length = data[pos];
    const size_t body = length > 0 ? length - 1 : 0;  // type, payload; the checksum is added
    const size_t take = body < size - pos - 1 ? body : size - pos - 1;
    uint8_t sum = 0;
    for (size_t i = 0; i < 1 + take; ++i) {
      out.push_back(data[pos + i]);
      sum ^= data[pos + i];
    }
    pos += 1 + take;
    if (take < body) break;
    if (length > 0) out.push_back(sum);
  }
  out.insert(out.end(), data + pos, data + size);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t mode = data[0];
  const uint32_t capacity = data[1];  // 0 .. 255, below and above the 252 bytes a reply can carry
  std::vector<uint8_t> stream(data + 3, data + size);
  if (mode & 4) stream = WithChecksums(data + 3, size - 3);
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
        eBL_ReceiveFrame(&ctx, 1000, &type, &length, reply.get(), capacity);
      }
      break;
    }
    case 1:
      // Identification from whatever the chip answers.
      FP_ReadDeviceInfo(&ctx);
      break;
    case 2: {
      // Read-back of a small image against whatever the replies carry.
      const uint32_t length = capacity * 4;
      std::vector<uint8_t> image(length + 512, 0xA5);
      ctx.pImageData = image.data();
      ctx.iImageDataLength = length;
      ctx.iChipId = 0x8686;
      FP_AddFlashDevice(&ctx, "Internal Flash", 0x40000, 0xCC, 0xEE, 0);
      FP_VerifyFlash(&ctx, nullptr, nullptr);
      FP_EraseFlash(&ctx, nullptr, nullptr);
      break;
    }
    default: {
      // Reads of exactly `capacity` bytes into a heap buffer of that size, in both byte
      // orders and unit sizes.
      const uint32_t count = capacity > BL_MAX_READ_COUNT ? BL_MAX_READ_COUNT : capacity;
      std::unique_ptr<uint8_t[]> buffer(new uint8_t[count + 1]);
      uint32_t id = 0, id2 = 0;
      while (!cable.rx.empty()) {
        ctx.iByteOrder = (mode >> 3) & 1;
        eBL_MemRead(&ctx, 0x01001500, count, 1u << ((mode >> 4) % 3), buffer.get());
        eBL_FlashBlockRead(&ctx, 0, count, buffer.get());
        eBL_ChipIdRead(&ctx, &id, &id2);
      }
      break;
    }
  }
  return 0;
}
