// A picture as a PNG file's bytes: 8-bit RGB, no interlace, the pixel data in stored
// (uncompressed) deflate blocks. Large but exact, and simple enough to need no zlib: the
// windows write their screenshots with it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vxui {

// Encodes width x height pixels given as rows of red, green, blue bytes from the top row
// down (3 * width * height bytes). Gives no bytes when the size does not fit the pixels or
// either side is 0.
std::vector<std::uint8_t> EncodePngRgb(int width, int height, std::span<const std::uint8_t> rgb);

}  // namespace vxui
