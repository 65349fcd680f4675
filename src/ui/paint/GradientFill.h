// A colour gradient along one axis of a rectangle, painted as a row of solid bands. The
// band computations are plain arithmetic; only Draw touches a surface.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "ui/paint/Color.h"
#include "ui/paint/DrawSurface.h"

namespace vxui {

struct ColorBand {
  Color color = 0;
  std::int32_t width = 0;
  friend bool operator==(const ColorBand&, const ColorBand&) = default;
};
using ColorBandList = std::vector<ColorBand>;

// No limit on the number of bands.
constexpr std::uint32_t kUnlimitedSteps = 0xFFFFFFFFu;
// Band limit on a palette surface.
constexpr std::uint32_t kPaletteSteps = 236;

class CGradientFill {
 public:
  // Origin edge and axis.
  enum Direction : std::int32_t { kFromLeft = 0, kFromRight = 1, kFromTop = 2, kFromBottom = 3 };

  CGradientFill() = default;
  virtual ~CGradientFill() = default;

  // Sets the colours, first at the origin edge, with equal shares for each pair of
  // neighbours. Needs at least two colours; fewer leave everything unchanged and give false.
  // Nothing is redrawn.
  bool SetGradientColors(std::span<const Color> colors);
  bool SetGradientColors(std::initializer_list<Color> list) {
    return SetGradientColors(std::span<const Color>(list.begin(), list.size()));
  }

  const std::vector<Color>& GetGradientColors() const { return colors; }
  const std::vector<double>& GetPartSizes() const { return partSizes; }
  std::int32_t GetDirection() const { return direction; }
  void SetDirection(std::int32_t d) { direction = d; }

  // The part of rect between offsets start and end along the axis, from the origin edge;
  // end -1 is the full length.
  Rect BandRect(const Rect& rect, std::int32_t start, std::int32_t end) const;

  // Paints the bands between offsets start and end (-1: far edge) of the gradient laid out
  // over the whole of rect and scrolled by shift pixels.
  virtual void Draw(CDrawSurface& surface, const Rect& rect, std::int32_t start, std::int32_t end, std::int32_t shift);
  // The band computations; each appends to out.
  virtual void ComputeShiftedBands(ColorBandList& out, std::int32_t shift, std::int32_t length, std::int32_t start,
                                   std::int32_t end, std::uint32_t maxSteps);
  virtual void ComputeMultiColorBands(ColorBandList& out, std::int32_t length, std::int32_t start, std::int32_t end,
                                      std::uint32_t maxSteps);
  virtual void ComputeTwoColorBands(ColorBandList& out, Color colorA, Color colorB, std::int32_t length,
                                    std::int32_t from, std::int32_t to, std::uint32_t maxSteps);

 private:
  std::vector<Color> colors;
  std::vector<double> partSizes;
  std::int32_t direction = kFromLeft;
};

}  // namespace vxui
