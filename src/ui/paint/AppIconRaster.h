// The program's icon as pixels, drawn from its shapes without any graphics library: the
// one drawing of it that every copy takes (the Qt window's, the Windows window's, the
// icon file of the Windows programs, written by a build tool, and the icon theme's).
#pragma once

#include <cstdint>
#include <vector>

namespace vxui {

// The icon at size x size pixels: rows from the top down, each pixel red, green, blue and
// alpha (not premultiplied). Edges are smoothed by the share of each pixel the shapes
// cover. Gives no bytes for a size below 1 or above 1024.
std::vector<std::uint8_t> AppIconRgba(int size);

}  // namespace vxui
