/*
 * Turns a list of colours into solid bands and paints them along one axis. Draw asks
 * ComputeShiftedBands for the bands of the visible range; that one rotates the result of
 * ComputeMultiColorBands, which splits the length among neighbouring colours and leaves each pair
 * to ComputeTwoColorBands. Bands carry only a width, so their position follows from the sum of the
 * widths before them, counted from start.
 */
#include "ui/paint/GradientFill.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vxui {

bool CGradientFill::SetGradientColors(std::span<const Color> list) {
  if (list.size() < 2) return false;
  colors.assign(list.begin(), list.end());
  const double share = 100.0 / static_cast<double>(list.size() - 1);
  // Three colours give two shares of 50 percent each.
  partSizes.assign(list.size() - 1, share);
  return true;
}

Rect CGradientFill::BandRect(const Rect& r, std::int32_t start, std::int32_t end) const {
  const bool vertical = direction == kFromTop || direction == kFromBottom;
  if (end == -1) end = vertical ? r.Height() : r.Width();
  switch (direction) {
    case kFromRight:
      // Offsets count leftwards from the right edge: in a rectangle from 0 to 100, offsets 10 to
      // 30 give left 70 and right 90.
      return {r.right - end, r.top, r.right - start, r.bottom};
    case kFromTop:
      return {r.left, r.top + start, r.right, r.top + end};
    case kFromBottom:
      return {r.left, r.bottom - end, r.right, r.bottom - start};
    // SetDirection takes any number; an unknown one acts as kFromLeft here, and Draw then also
    // measures the width.
    default:
      return {r.left + start, r.top, r.left + end, r.bottom};
  }
}

void CGradientFill::Draw(CDrawSurface& surface, const Rect& rect, std::int32_t start, std::int32_t end,
                         std::int32_t shift) {
  if (colors.empty()) return;
  const bool palette = surface.HasPalette();
  // Too few colours on the surface for a gradient: one solid fill.
  if (!palette && surface.GetColorDepth() < 8) {
    surface.FillSolidRect(BandRect(rect, start, end), colors.front());
    return;
  }
  const std::int32_t length = (direction == kFromTop || direction == kFromBottom) ? rect.Height() : rect.Width();
  // The clipping after a rotation compares end as it stands, so -1 must be resolved before the
  // bands are computed.
  if (end == -1) end = length;
  ColorBandList bands;
  ComputeShiftedBands(bands, shift, length, start, end, palette ? kPaletteSteps : kUnlimitedSteps);
  std::int32_t p = start;
  for (const ColorBand& band : bands) {
    // Zero-width bands can occur where a band ends exactly at start; they paint nothing.
    if (band.width > 0) surface.FillSolidRect(BandRect(rect, p, p + band.width), band.color);
    p += band.width;
  }
}

void CGradientFill::ComputeShiftedBands(ColorBandList& out, std::int32_t shift, std::int32_t length, std::int32_t start,
                                        std::int32_t end, std::uint32_t maxSteps) {
  // Keeps the remainder below from dividing by zero.
  if (length <= 0) {
    ComputeMultiColorBands(out, length, start, end, maxSteps);
    return;
  }
  // Bring the shift into [0, length); the same as adding length while negative.
  shift %= length;
  // With length 100, a shift of -30 becomes 70.
  if (shift < 0) shift += length;
  if (shift == 0 || colors.size() < 2) {
    ComputeMultiColorBands(out, length, start, end, maxSteps);
    return;
  }

  // The whole length is computed, not just start to end, because the rotation can bring in bands
  // from outside that range.
  ColorBandList whole;
  ComputeMultiColorBands(whole, length, 0, length, maxSteps);
  // Rotating a single band changes nothing, so one colour covers the range.
  if (whole.size() < 2) {
    out.push_back({colors.front(), end - start});
    return;
  }

  // Rotate: the last shift pixels move to the front, in their order. The band in which the
  // shift falls is split.
  std::int32_t moved = 0;
  std::size_t keep = whole.size();  // bands [0, keep) stay in front of the moved ones
  ColorBand splitTail{0, 0};
  bool split = false;
  // Walks back from the far end until shift pixels are collected. Widths 40, 40, 20 with shift 30:
  // the 20 moves whole, then the middle band gives up 10 and keeps 30. The rotated widths are 10,
  // 20, 40, 30, still 100 in all.
  while (keep > 0 && moved < shift) {
    ColorBand& band = whole[keep - 1];
    if (moved + band.width <= shift) {
      moved += band.width;
      --keep;
    } else {
      splitTail = {band.color, shift - moved};
      band.width -= splitTail.width;
      moved = shift;
      split = true;
    }
  }
  ColorBandList rotated;
  rotated.reserve(whole.size() + 1);
  if (split) rotated.push_back(splitTail);
  rotated.insert(rotated.end(), whole.begin() + static_cast<std::ptrdiff_t>(keep), whole.end());
  rotated.insert(rotated.end(), whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep));

  // Clip to [start, end).
  std::int32_t offset = 0;
  for (const ColorBand& band : rotated) {
    const std::int32_t bandStart = offset;
    const std::int32_t bandEnd = offset + band.width;
    offset = bandEnd;
    if (bandEnd <= start) continue;
    // Trims the bands that cross either limit. For widths 10, 20, 40, 30 and the range 15 to 60,
    // the first is skipped, the second gives 15 and the third 30, together 45.
    out.push_back({band.color, std::min(bandEnd, end) - std::max(bandStart, start)});
    if (bandEnd >= end) break;
  }
}

void CGradientFill::ComputeMultiColorBands(ColorBandList& out, std::int32_t length, std::int32_t start,
                                           std::int32_t end, std::uint32_t maxSteps) {
  if (end == -1) end = length;
  if (colors.empty()) return;
  if (colors.size() == 1) {
    out.push_back({colors.front(), end - start});
    return;
  }
  const std::size_t pairs = colors.size() - 1;
  // Each pair gets an equal part of the limit whatever its share of the length: 236 steps over two
  // pairs are 118 each. A result of 0 still yields one band per pair.
  const std::uint32_t stepsPerPair = maxSteps / static_cast<std::uint32_t>(pairs);
  double sum = 0.0;
  std::int32_t previous = 0;
  for (std::size_t i = 0; i < pairs; ++i) {
    sum += i < partSizes.size() ? partSizes[i] : 0.0;
    const auto mark = static_cast<std::int32_t>(std::trunc(static_cast<double>(length) * sum * 0.01));
    // The last pair ends at length itself, since rounding in the summed shares could otherwise
    // leave the final pixel uncovered.
    const std::int32_t pairEnd = (i + 1 == pairs) ? length : mark;
    if (pairEnd < start) {
      previous = mark;
      continue;
    }
    const std::int32_t from = std::max(previous, start);
    const std::int32_t to = std::min(pairEnd, end);
    // Offsets become relative to the start of the pair, but the pair's full length is passed on.
    // The colour at a pixel therefore does not depend on the range asked for, and a partial
    // repaint matches a full one.
    ComputeTwoColorBands(out, colors[i], colors[i + 1], pairEnd - previous, from - previous, to - previous,
                         stepsPerPair);
    if (to == end) return;
    previous = mark;
  }
}

void CGradientFill::ComputeTwoColorBands(ColorBandList& out, Color colorA, Color colorB, std::int32_t length,
                                         std::int32_t from, std::int32_t to, std::uint32_t maxSteps) {
  if (to == -1) to = length;
  const int dR = RedOf(colorB) - RedOf(colorA);
  const int dG = GreenOf(colorB) - GreenOf(colorA);
  const int dB = BlueOf(colorB) - BlueOf(colorA);

  // The largest channel difference sets the number of bands, as more would only repeat colours.
  // Black to blue 100 over 300 pixels gives 100 bands of 3 pixels; over 50 pixels the length
  // limits it to 50 bands.
  auto steps = static_cast<std::uint32_t>(std::max({std::abs(dR), std::abs(dG), std::abs(dB)}));
  if (steps >= maxSteps) steps = maxSteps;
  if (static_cast<std::uint32_t>(length) < steps) steps = static_cast<std::uint32_t>(length);
  // Equal colours or a zero length would otherwise divide by zero below.
  if (steps == 0) steps = 1;

  // Step sizes in single precision; the products below are taken in double, so that
  // 20 x (255 / 100) stays just below 51.
  const float stepR = static_cast<float>(dR) / static_cast<float>(steps);
  const float stepG = static_cast<float>(dG) / static_cast<float>(steps);
  const float stepB = static_cast<float>(dB) / static_cast<float>(steps);
  const float bandLength = static_cast<float>(length) / static_cast<float>(steps);

  auto at = [](std::uint32_t i, float step) {
    return static_cast<std::int32_t>(std::trunc(static_cast<double>(i) * static_cast<double>(step)));
  };
  for (std::uint32_t i = 0; i < steps; ++i) {
    std::int32_t x0 = at(i, bandLength);
    // The last band takes up whatever truncation left over, so the bands end exactly at length.
    std::int32_t x1 = (i + 1 == steps) ? length : at(i + 1, bandLength);
    if (x1 < from) continue;
    x0 = std::max(x0, from);
    x1 = std::min(x1, to);
    // The index stays below steps, so colorB itself is not reached when the colours differ: from 0
    // to 100 in 100 steps the last band has 99. In a longer list the next pair starts with that
    // colour.
    const Color color =
        Rgb(RedOf(colorA) + at(i, stepR), GreenOf(colorA) + at(i, stepG), BlueOf(colorA) + at(i, stepB));
    out.push_back({color, x1 - x0});
    if (x1 >= to) return;
  }
}

}  // namespace vxui
