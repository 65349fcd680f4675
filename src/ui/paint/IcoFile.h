// An icon file (.ico) of square pictures with an alpha channel, the form that Windows
// resource compilers embed and Explorer shows.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vxui {

struct IcoPicture {
  int size = 0;                    // width and height in pixels, 1 to 256
  std::vector<std::uint8_t> rgba;  // rows from the top down, red, green, blue, alpha
};

// The file's bytes: one 32-bit bitmap per picture, in the order given, each with the 1-bit
// mask that older readers use (set where a pixel is fully transparent). Gives no bytes when
// there is no picture, a size is out of range or a picture's bytes do not fit its size.
std::vector<std::uint8_t> EncodeIco(std::span<const IcoPicture> pictures);

}  // namespace vxui
