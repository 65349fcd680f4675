/*
 * Checks how a colour ramp is cut into bands of one colour and how the bands become fill
 * rectangles on a surface. The cases either compute a band list directly or call Draw on a
 * recording surface and read back its fills, then compare them with values worked out by hand. A
 * band holds a colour and a width but no position, so the helpers add up widths or spread the
 * bands into single pixels from offset 0. Each case builds its own fill, and no state passes
 * between them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "ui/paint/GradientFill.h"
#include "ui/paint/RecordingSurface.h"

using namespace vxui;

namespace {

constexpr Color kBlack = Rgb(0, 0, 0);
constexpr Color kBlue = Rgb(0, 0, 255);

std::int32_t TotalWidth(const ColorBandList& bands) {
  return std::accumulate(bands.begin(), bands.end(), 0, [](int sum, const ColorBand& b) { return sum + b.width; });
}

// Colour of each pixel along the axis for a band list laid from offset 0.
std::vector<Color> Pixels(const ColorBandList& bands) {
  std::vector<Color> pixels;
  // A band of width 0 adds no pixels, so an empty band does not shift those after it.
  for (const ColorBand& b : bands) pixels.insert(pixels.end(), static_cast<std::size_t>(b.width), b.color);
  return pixels;
}

CGradientFill Ramp(Color a, Color b) {
  CGradientFill fill;
  fill.SetGradientColors({a, b});
  return fill;
}

TEST(GradientFill, BlueRampOverHundredPixelsHasOneBandPerPixel) {
  CGradientFill fill = Ramp(kBlack, kBlue);
  CRecordingSurface surface;
  // The last three arguments are the start and end of the interval and the shift. An end of -1
  // stands for the full length.
  fill.Draw(surface, Rect{0, 0, 100, 10}, 0, -1, 0);

  const auto fills = surface.OpsOf(DrawOp::Kind::Fill);
  ASSERT_EQ(fills.size(), 100u);
  // The step is rounded to float before it is multiplied in double, and the product is cut, not
  // rounded. This order decides the value wherever a product lies close to a whole number.
  const float stepB = 255.0f / 100.0f;
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(fills[i].rect, (Rect{i, 0, i + 1, 10})) << "band " << i;
    const int blue = static_cast<int>(static_cast<double>(i) * static_cast<double>(stepB));
    EXPECT_EQ(fills[i].color, Rgb(0, 0, blue)) << "band " << i;
  }
  // 20 x (255 / 100 in single precision) is just below 51.
  EXPECT_EQ(fills[20].color, Rgb(0, 0, 50));
  // 99 * 2.55 is 252.45, cut to 252. A band has the colour of its start, so full blue does not
  // appear.
  EXPECT_EQ(fills[99].color, Rgb(0, 0, 252));
}

TEST(GradientFill, ThreePixelRedRamp) {
  CGradientFill fill = Ramp(kBlack, Rgb(255, 0, 0));
  ColorBandList bands;
  // The step is 255 / 3 = 85, which gives 0, 85 and 170.
  fill.ComputeMultiColorBands(bands, 3, 0, 3, kUnlimitedSteps);
  EXPECT_EQ(bands, (ColorBandList{{Rgb(0, 0, 0), 1}, {Rgb(85, 0, 0), 1}, {Rgb(170, 0, 0), 1}}));
}

TEST(GradientFill, DescendingChannelStaysOnTheFirstColoursSide) {
  CGradientFill fill = Ramp(Rgb(255, 0, 0), kBlack);
  ColorBandList bands;
  // The step is now -85: the ramp starts at the full 255 and ends at 85, one step short of black.
  fill.ComputeMultiColorBands(bands, 3, 0, 3, kUnlimitedSteps);
  EXPECT_EQ(bands, (ColorBandList{{Rgb(255, 0, 0), 1}, {Rgb(170, 0, 0), 1}, {Rgb(85, 0, 0), 1}}));
}

TEST(GradientFill, EqualColoursGiveOneBandOverTheInterval) {
  const Color green = Rgb(0, 255, 0);
  CGradientFill fill = Ramp(green, green);
  for (int length : {1, 7, 100, 640}) {
    ColorBandList bands;
    fill.ComputeShiftedBands(bands, 0, length, 0, length, kUnlimitedSteps);
    EXPECT_EQ(bands, (ColorBandList{{green, length}})) << "length " << length;
  }
  // Scrolled, the single band still covers the interval.
  ColorBandList shifted;
  // A shift of 13 puts the seam of the rotation inside the interval 10 to 60. With equal colours
  // it must not split the band.
  fill.ComputeShiftedBands(shifted, 13, 100, 10, 60, kUnlimitedSteps);
  EXPECT_EQ(shifted, (ColorBandList{{green, 50}}));
}

TEST(GradientFill, ClipFromTwentyToFifty) {
  CGradientFill fill = Ramp(kBlack, kBlue);
  ColorBandList bands;
  fill.ComputeMultiColorBands(bands, 100, 20, 50, kUnlimitedSteps);
  ASSERT_FALSE(bands.empty());
  // The part before the clip leaves an empty band at the front. Draw shows no fill for it, as the
  // 30 one-pixel fills below confirm.
  EXPECT_EQ(bands.front().width, 0);
  EXPECT_EQ(TotalWidth(bands), 30);

  CRecordingSurface surface;
  fill.Draw(surface, Rect{0, 0, 100, 10}, 20, 50, 0);
  const auto fills = surface.OpsOf(DrawOp::Kind::Fill);
  ASSERT_EQ(fills.size(), 30u);
  // Contiguous from offset 20 to 50, each pixel in the colour of the unclipped ramp.
  for (std::size_t k = 0; k < fills.size(); ++k) {
    const int x = 20 + static_cast<int>(k);
    EXPECT_EQ(fills[k].rect, (Rect{x, 0, x + 1, 10}));
    // The colour follows from x in the whole ramp, not from k, so clipping does not restart the
    // ramp at black.
    EXPECT_EQ(fills[k].color, Rgb(0, 0, static_cast<int>(x * static_cast<double>(255.0f / 100.0f))));
  }
}

TEST(GradientFill, ShiftRotatesTheLastPixelsToTheFront) {
  CGradientFill fill = Ramp(kBlack, kBlue);
  ColorBandList plain;
  fill.ComputeMultiColorBands(plain, 100, 0, 100, kUnlimitedSteps);
  const std::vector<Color> unshifted = Pixels(plain);

  ColorBandList by30;
  fill.ComputeShiftedBands(by30, 30, 100, 0, 100, kUnlimitedSteps);
  const std::vector<Color> pixels = Pixels(by30);
  ASSERT_EQ(pixels.size(), 100u);
  // With a shift of 30, pixel 0 shows the old pixel 70 and pixel 30 the old pixel 0.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(pixels[i], unshifted[(i + 70) % 100]) << "pixel " << i;

  // Each of these equals 30 modulo 100: -70 + 100, 130 - 100 and -970 + 1000. Negative shifts are
  // the delicate ones, because the C++ remainder of -70 by 100 is -70 and not 30.
  for (int shift : {-70, 130, 30 - 1000}) {
    ColorBandList other;
    fill.ComputeShiftedBands(other, shift, 100, 0, 100, kUnlimitedSteps);
    EXPECT_EQ(other, by30) << "shift " << shift;
  }
}

TEST(GradientFill, ShiftSplitsTheBandItFallsIn) {
  // Four bands of 25 pixels with red 0, 1, 2, 3.
  CGradientFill fill = Ramp(kBlack, Rgb(4, 0, 0));
  ColorBandList bands;
  // The last 30 pixels start at 70, inside the band with red 2 that covers 50 to 75. Its final 5
  // pixels move to the front and the other 20 stay at the end.
  fill.ComputeShiftedBands(bands, 30, 100, 0, 100, kUnlimitedSteps);
  EXPECT_EQ(bands,
            (ColorBandList{
                {Rgb(2, 0, 0), 5}, {Rgb(3, 0, 0), 25}, {Rgb(0, 0, 0), 25}, {Rgb(1, 0, 0), 25}, {Rgb(2, 0, 0), 20}}));
  // Clipped to [10, 40): the tail of the first moved band and part of the next.
  ColorBandList clipped;
  // After the shift red 3 covers 5 to 30 and red 0 covers 30 to 55, so the clip keeps 20 and 10
  // pixels. No empty band is left at the front here.
  fill.ComputeShiftedBands(clipped, 30, 100, 10, 40, kUnlimitedSteps);
  EXPECT_EQ(clipped, (ColorBandList{{Rgb(3, 0, 0), 20}, {Rgb(0, 0, 0), 10}}));
}

TEST(GradientFill, SurfaceColourLimits) {
  // Fewer than 8 bits and no palette: one fill of the first colour over the interval.
  CGradientFill fill = Ramp(kBlack, kBlue);
  CRecordingSurface lowColour(CRecordingSurface::Options{.colorDepth = 4});
  // Offsets count from the left edge of the rectangle: 10 + 20 = 30 and 10 + 50 = 60. The shift of
  // 7 has no effect on a single colour.
  fill.Draw(lowColour, Rect{10, 0, 110, 10}, 20, 50, 7);
  const auto low = lowColour.OpsOf(DrawOp::Kind::Fill);
  ASSERT_EQ(low.size(), 1u);
  EXPECT_EQ(low[0].rect, (Rect{30, 0, 60, 10}));
  EXPECT_EQ(low[0].color, kBlack);

  // A palette surface allows at most 236 bands.
  CGradientFill wide = Ramp(kBlack, Rgb(255, 255, 255));
  CRecordingSurface palette(CRecordingSurface::Options{.colorDepth = 8, .palette = true});
  wide.Draw(palette, Rect{0, 0, 400, 10}, 0, -1, 0);
  const auto bands = palette.OpsOf(DrawOp::Kind::Fill);
  EXPECT_EQ(bands.size(), 236u);
  // 400 pixels do not divide evenly by 236, so the bands differ in width, yet the last one must
  // end exactly at the edge.
  EXPECT_EQ(bands.back().rect.right, 400);

  CRecordingSurface trueColour;
  wide.Draw(trueColour, Rect{0, 0, 400, 10}, 0, -1, 0);
  // Without the palette limit the largest channel difference, 255, caps the number of bands,
  // although 400 pixels are available.
  EXPECT_EQ(trueColour.OpsOf(DrawOp::Kind::Fill).size(), 255u);
}

TEST(GradientFill, ThreeColoursShareTheLengthEqually) {
  CGradientFill fill;
  ASSERT_TRUE(fill.SetGradientColors({Rgb(255, 0, 0), Rgb(0, 255, 0), Rgb(0, 0, 255)}));
  // Three colours form two neighbouring pairs, and each pair gets half of the length.
  EXPECT_EQ(fill.GetPartSizes(), (std::vector<double>{50.0, 50.0}));
  ColorBandList bands;
  fill.ComputeMultiColorBands(bands, 100, 0, 100, kUnlimitedSteps);
  const auto pixels = Pixels(bands);
  ASSERT_EQ(pixels.size(), 100u);
  EXPECT_EQ(pixels[0], Rgb(255, 0, 0));
  EXPECT_EQ(pixels[50], Rgb(0, 255, 0));  // the second pair starts at its first colour
  EXPECT_NE(pixels[99], Rgb(0, 0, 255));  // the last colour itself is never reached

  // Fewer than two colours are refused and change nothing.
  EXPECT_FALSE(fill.SetGradientColors({Rgb(1, 2, 3)}));
  EXPECT_EQ(fill.GetGradientColors().size(), 3u);
}

TEST(GradientFill, BandRectPerDirection) {
  const Rect r{10, 20, 110, 70};
  struct Case {
    std::int32_t direction;
    Rect expected;
  };
  // The interval 5 to 30 is measured from the edge where the ramp starts. From the right that
  // gives 110 - 30 = 80 to 110 - 5 = 105, from the bottom 70 - 30 = 40 to 70 - 5 = 65.
  const Case cases[] = {
      {CGradientFill::kFromLeft, {15, 20, 40, 70}},
      {CGradientFill::kFromRight, {80, 20, 105, 70}},
      {CGradientFill::kFromTop, {10, 25, 110, 50}},
      {CGradientFill::kFromBottom, {10, 40, 110, 65}},
  };
  CGradientFill fill;
  for (const Case& c : cases) {
    fill.SetDirection(c.direction);
    EXPECT_EQ(fill.BandRect(r, 5, 30), c.expected) << "direction " << c.direction;
  }
  fill.SetDirection(CGradientFill::kFromBottom);
  EXPECT_EQ(fill.BandRect(r, 0, -1), r);
}

TEST(GradientFill, VerticalDrawRunsFromTheBottom) {
  CGradientFill fill = Ramp(kBlack, Rgb(0, 0, 3));
  fill.SetDirection(CGradientFill::kFromBottom);
  CRecordingSurface surface;
  fill.Draw(surface, Rect{0, 0, 10, 30}, 0, -1, 0);
  const auto fills = surface.OpsOf(DrawOp::Kind::Fill);
  // A blue difference of 3 allows three bands, each 10 pixels high over the 30. The first one lies
  // at the bottom, from y = 20 to 30.
  ASSERT_EQ(fills.size(), 3u);
  EXPECT_EQ(fills[0].rect, (Rect{0, 20, 10, 30}));
  EXPECT_EQ(fills[0].color, kBlack);
  EXPECT_EQ(fills[2].rect, (Rect{0, 0, 10, 10}));
  EXPECT_EQ(fills[2].color, Rgb(0, 0, 2));
}

}  // namespace
