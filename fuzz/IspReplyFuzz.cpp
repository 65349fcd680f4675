// Feeds arbitrary link bytes to the VX7395 reply receiver and to the operations that
// parse replies: nothing may crash, hang or touch memory outside its buffers.
//
// Input: byte 0 chooses what runs, byte 1 the caller's buffer capacity, byte 2 caps the
// bytes a single read delivers (0: no cap); the rest is what the cable delivers. With
// bit 2 of byte 0 set, the rest is cut into frames by their own length fields and each
// gets a correct CRC, so that well-formed replies of every shape reach the parsers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device/DeviceContext.h"
#include "isp/IspCommands.h"
#include "isp/IspFlash.h"
#include "isp/IspFrame.h"
#include "link/FtDriver.h"
#include "util/Crc32.h"

namespace {

// A cable whose reads deliver the fuzz input; an exhausted input reads as a timeout.
class FuzzCable : public FtDriver {
 public:
  FuzzCable(const uint8_t* data, size_t size, size_t readCap) : data_(data), size_(size), readCap_(readCap) {}

  bool Exhausted() const { return pos_ >= size_; }
  FtHandle Handle() { return reinterpret_cast<FtHandle>(this); }

  FtStatus Open(int, FtHandle* handle) override {
    *handle = Handle();
    return FT_OK;
  }
  FtStatus Close(FtHandle) override { return FT_OK; }
  FtStatus ResetDevice(FtHandle) override { return FT_OK; }
  FtStatus Purge(FtHandle, unsigned) override { return FT_OK; }
  FtStatus SetBitMode(FtHandle, uint8_t, uint8_t) override { return FT_OK; }
  FtStatus SetTimeouts(FtHandle, unsigned, unsigned) override { return FT_OK; }
  FtStatus GetLatencyTimer(FtHandle, uint8_t* t) override {
    *t = 1;
    return FT_OK;
  }
  FtStatus SetLatencyTimer(FtHandle, uint8_t) override { return FT_OK; }
  FtStatus SetUSBParameters(FtHandle, unsigned, unsigned) override { return FT_OK; }
  FtStatus SetBaudRate(FtHandle, unsigned) override { return FT_OK; }
  FtStatus Read(FtHandle, void* buffer, unsigned count, unsigned* received) override {
    size_t n = count;
    if (readCap_) n = n < readCap_ ? n : readCap_;
    const size_t left = size_ - pos_;
    if (n > left) n = left;
    if (n) std::memcpy(buffer, data_ + pos_, n);
    pos_ += n;
    *received = static_cast<unsigned>(n);
    return FT_OK;
  }
  FtStatus Write(FtHandle, const void*, unsigned count, unsigned* written) override {
    *written = count;
    return FT_OK;
  }
  FtStatus GetComPortNumber(FtHandle, long* n) override {
    *n = -1;
    return FT_OK;
  }
  FtStatus GetLibraryVersion(unsigned* v) override {
    *v = 0;
    return FT_OK;
  }
  FtStatus CreateDeviceInfoList(unsigned* n) override {
    *n = 1;
    return FT_OK;
  }
  std::string DescribeCable(int) override { return "fuzz"; }
  const char* BackendName() const override { return "fuzz"; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t readCap_;
  size_t pos_ = 0;
};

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
  FuzzCable cable(stream.data(), stream.size(), data[2]);
  FtSetDriver(&cable);
  DeviceContext ctx;
  ctx.hLink = cable.Handle();

  switch (mode % 4) {
    case 0: {
      // Frame after frame until the input runs out; the caller's buffer is exactly
      // `capacity` bytes on the heap, so any write past it is caught.
      std::unique_ptr<uint8_t[]> reply(capacity ? new uint8_t[capacity] : nullptr);
      while (!cable.Exhausted()) {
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
  FtSetDriver(nullptr);
  return 0;
}
