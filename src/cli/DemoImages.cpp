// Writes the demo firmware images into the directory given as the only argument:
//   vx7395-demo.bin  a raw VX7395 image of 48 KiB
//   older-demo.bin   an older-family image in the big-endian header layout, built for the
//                    device ID of the default simulated older board (a VX7342: flash size
//                    code 7, RAM size code 3, chip class 8 -> 0x07030008)
// The contents are deterministic, so every build writes the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kOlderDeviceId = 0x07030008;

void PutBe32(std::vector<uint8_t>& image, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) image[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// Firmware-like filler: a banner, then bytes from a fixed linear congruential sequence.
void Fill(std::vector<uint8_t>& image, size_t from, const char* banner) {
  const size_t n = std::strlen(banner);
  std::memcpy(image.data() + from, banner, n);
  uint32_t x = 0x2545F491;
  for (size_t i = from + n; i < image.size(); ++i) {
    x = x * 1664525u + 1013904223u;
    image[i] = static_cast<uint8_t>(x >> 24);
  }
}

bool Write(const std::string& path, const std::vector<uint8_t>& image) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];

  std::vector<uint8_t> vx7395(48 * 1024);
  Fill(vx7395, 0, "VX7395 demo firmware 1.0");

  std::vector<uint8_t> older(32 * 1024);
  PutBe32(older, 0, kOlderDeviceId);
  PutBe32(older, 4, 0x12345678);
  PutBe32(older, 8, 0x11223344);
  PutBe32(older, 12, 0x55667788);
  PutBe32(older, 0x2C, (0x400 / 4) << 16 | (64 / 4));  // text: 0x04000400, 64 bytes
  PutBe32(older, 0x30, (0x440 / 4) << 16 | (64 / 4));  // bss: 0x04000440, 64 bytes
  PutBe32(older, 0x38, 0x04000400);                    // entry
  Fill(older, 60, "VX734x demo firmware 1.0");

  if (!Write(dir + "/vx7395-demo.bin", vx7395) || !Write(dir + "/older-demo.bin", older)) {
    std::fprintf(stderr, "%s: cannot write the demo images into %s\n", argv[0], dir.c_str());
    return 1;
  }
  return 0;
}
