#include "ui/paint/AppIconRaster.h"

#include <optional>

#include "ui/paint/AppIconShape.h"

namespace vxui {

namespace {

// Samples per pixel along each side: 64 per pixel smooth the edges of a 16-pixel icon.
constexpr int kSamples = 8;

bool InRect(const IconRect& r, double x, double y) {
  return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

bool InRoundedRect(const IconRect& r, double radius, double x, double y) {
  if (!InRect(r, x, y)) return false;
  // Inside a corner's square, the point must lie within the corner's circle.
  const double cx = x < r.x + radius ? r.x + radius : x > r.x + r.width - radius ? r.x + r.width - radius : x;
  const double cy = y < r.y + radius ? r.y + radius : y > r.y + r.height - radius ? r.y + r.height - radius : y;
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
}

// Even-odd rule: a ray to the right crosses the outline an odd number of times.
template <std::size_t N>
bool InPolygon(const std::array<IconPoint, N>& points, double x, double y) {
  bool inside = false;
  for (std::size_t i = 0, j = N - 1; i < N; j = i++) {
    const IconPoint& a = points[i];
    const IconPoint& b = points[j];
    if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) inside = !inside;
  }
  return inside;
}

// The colour of the topmost shape at a point of the grid: the arrow over the body over the
// pins.
std::optional<Color> ColorAt(double x, double y) {
  if (InPolygon(kIconArrow, x, y)) return kIconArrowColor;
  if (InRoundedRect(kIconBody, kIconBodyRadius, x, y)) return kIconBodyColor;
  for (const IconRect& pin : IconPins())
    if (InRect(pin, x, y)) return kIconPinColor;
  return std::nullopt;
}

}  // namespace

std::vector<std::uint8_t> AppIconRgba(int size) {
  if (size < 1 || size > 1024) return {};
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4);
  const double step = kIconGrid / size / kSamples;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      int covered = 0;
      int sum[3] = {0, 0, 0};
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const std::optional<Color> c = ColorAt((x * kSamples + sx + 0.5) * step, (y * kSamples + sy + 0.5) * step);
          if (!c) continue;
          ++covered;
          sum[0] += RedOf(*c);
          sum[1] += GreenOf(*c);
          sum[2] += BlueOf(*c);
        }
      }
      std::uint8_t* p =
          &rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(size) + static_cast<std::size_t>(x)) * 4];
      for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(covered > 0 ? (sum[k] + covered / 2) / covered : 0);
      constexpr int kAll = kSamples * kSamples;
      p[3] = static_cast<std::uint8_t>((covered * 255 + kAll / 2) / kAll);
    }
  }
  return rgba;
}

}  // namespace vxui
