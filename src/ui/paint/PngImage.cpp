/*
 * Builds a PNG in memory: the rows are copied with a filter byte in front of each, wrapped in an
 * uncompressed zlib stream, and written as header, data and end chunks. Two checksums are
 * involved, Adler-32 over the unwrapped rows and CRC-32 over each chunk.
 */
#include "ui/paint/PngImage.h"

#include <algorithm>
#include <cstddef>

#include "util/Crc32.h"

namespace vxui {

namespace {

// The length field of a stored block has 16 bits.
constexpr std::size_t kMaxStoredBlock = 65535;

void PutBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 24));
  out.push_back(static_cast<std::uint8_t>(value >> 16));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

// Reducing at every byte keeps both sums below 65521, so they fit the two 16-bit halves. The
// single byte 0x61 gives 98 in both, 0x00620062.
std::uint32_t Adler32(std::span<const std::uint8_t> data) {
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  for (const std::uint8_t byte : data) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// A chunk: length, type, data, and the CRC-32 over type and data.
void PutChunk(std::vector<std::uint8_t>& out, const char type[4], std::span<const std::uint8_t> data) {
  PutBigEndian32(out, static_cast<std::uint32_t>(data.size()));
  // The buffer already holds earlier chunks and this one's length, which the CRC must not cover.
  const std::size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  PutBigEndian32(out, vx::Crc32(out.data() + typeAt, out.size() - typeAt));
}

// A zlib stream of stored deflate blocks.
std::vector<std::uint8_t> StoredZlib(std::span<const std::uint8_t> raw) {
  std::vector<std::uint8_t> z;
  // Five bytes of header per full block; the 16 covers a last partial block, the two leading bytes
  // and the checksum.
  z.reserve(raw.size() + raw.size() / kMaxStoredBlock * 5 + 16);
  z.push_back(0x78);  // deflate, 32 KiB window
  z.push_back(0x01);  // no dictionary, fastest; 0x7801 is a multiple of 31
  std::size_t at = 0;
  // Runs at least once, so empty input still gets the final block that ends the stream. 70000
  // bytes become blocks of 65535 and 4465.
  do {
    const std::size_t length = std::min(kMaxStoredBlock, raw.size() - at);
    const bool last = at + length == raw.size();
    // Bit 0 marks the final block; the zero type bits above it mean stored.
    z.push_back(last ? 1 : 0);
    z.push_back(static_cast<std::uint8_t>(length));
    z.push_back(static_cast<std::uint8_t>(length >> 8));
    // The length is repeated as its complement, low byte first: 65535 gives FF FF 00 00.
    z.push_back(static_cast<std::uint8_t>(~length));
    z.push_back(static_cast<std::uint8_t>(~length >> 8));
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
             raw.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
  } while (at < raw.size());
  PutBigEndian32(z, Adler32(raw));
  return z;
}

}  // namespace

std::vector<std::uint8_t> EncodePngRgb(int width, int height, std::span<const std::uint8_t> rgb) {
  if (width <= 0 || height <= 0) return {};
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  // This exact match keeps every row's subspan below within the pixels.
  if (rgb.size() != stride * static_cast<std::size_t>(height)) return {};

  // Each row starts with its filter type, 0 (none).
  std::vector<std::uint8_t> raw;
  raw.reserve((stride + 1) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    const auto row = rgb.subspan(static_cast<std::size_t>(y) * stride, stride);
    raw.insert(raw.end(), row.begin(), row.end());
  }

  std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  PutBigEndian32(header, static_cast<std::uint32_t>(width));
  PutBigEndian32(header, static_cast<std::uint32_t>(height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, adaptive filters, no interlace
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", StoredZlib(raw));
  PutChunk(png, "IEND", {});
  return png;
}

}  // namespace vxui
