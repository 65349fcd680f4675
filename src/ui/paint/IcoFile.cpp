#include "ui/paint/IcoFile.h"

#include <cstddef>

namespace vxui {

namespace {

void Put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

std::size_t MaskStride(int size) { return static_cast<std::size_t>((size + 31) / 32 * 4); }

std::size_t BitmapBytes(int size) {
  const auto side = static_cast<std::size_t>(size);
  return 40 + side * side * 4 + MaskStride(size) * side;
}

// The picture as a device-independent bitmap: its header (twice the height, the colour
// rows and the mask rows), the colour rows as blue, green, red, alpha from the bottom row
// up, then the mask rows, likewise.
void PutBitmap(std::vector<std::uint8_t>& out, const IcoPicture& picture) {
  const int size = picture.size;
  const auto side = static_cast<std::size_t>(size);
  Put32(out, 40);
  Put32(out, static_cast<std::uint32_t>(size));
  Put32(out, static_cast<std::uint32_t>(2 * size));
  Put16(out, 1);   // planes
  Put16(out, 32);  // bits per pixel
  Put32(out, 0);   // no compression
  Put32(out, static_cast<std::uint32_t>(BitmapBytes(size) - 40));
  for (int k = 0; k < 4; ++k) Put32(out, 0);  // resolution, palette
  for (std::size_t row = side; row-- > 0;) {
    for (std::size_t x = 0; x < side; ++x) {
      const std::uint8_t* p = &picture.rgba[(row * side + x) * 4];
      out.insert(out.end(), {p[2], p[1], p[0], p[3]});
    }
  }
  for (std::size_t row = side; row-- > 0;) {
    std::vector<std::uint8_t> mask(MaskStride(size), 0);
    for (std::size_t x = 0; x < side; ++x)
      if (picture.rgba[(row * side + x) * 4 + 3] == 0) mask[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    out.insert(out.end(), mask.begin(), mask.end());
  }
}

}  // namespace

std::vector<std::uint8_t> EncodeIco(std::span<const IcoPicture> pictures) {
  if (pictures.empty() || pictures.size() > 0xFFFF) return {};
  for (const IcoPicture& p : pictures) {
    if (p.size < 1 || p.size > 256) return {};
    if (p.rgba.size() != static_cast<std::size_t>(p.size) * static_cast<std::size_t>(p.size) * 4) return {};
  }
  std::vector<std::uint8_t> out;
  Put16(out, 0);  // reserved
  Put16(out, 1);  // an icon, not a cursor
  Put16(out, static_cast<std::uint32_t>(pictures.size()));
  std::size_t offset = 6 + 16 * pictures.size();
  for (const IcoPicture& p : pictures) {
    // A side of 256 is written as 0.
    out.push_back(static_cast<std::uint8_t>(p.size & 0xFF));
    out.push_back(static_cast<std::uint8_t>(p.size & 0xFF));
    out.push_back(0);  // no palette
    out.push_back(0);  // reserved
    Put16(out, 1);     // planes
    Put16(out, 32);    // bits per pixel
    Put32(out, static_cast<std::uint32_t>(BitmapBytes(p.size)));
    Put32(out, static_cast<std::uint32_t>(offset));
    offset += BitmapBytes(p.size);
  }
  for (const IcoPicture& p : pictures) PutBitmap(out, p);
  return out;
}

}  // namespace vxui
