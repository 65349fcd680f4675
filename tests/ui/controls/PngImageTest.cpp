// The PNG encoder's files, read back by an independent decoder (Qt's).
#include <gtest/gtest.h>

#include <QImage>
#include <cstdint>
#include <vector>

#include "ui/paint/PngImage.h"

using vxui::EncodePngRgb;

namespace {

// A pattern in which every pixel differs from its neighbours in each channel.
std::vector<std::uint8_t> Pattern(int width, int height) {
  std::vector<std::uint8_t> rgb;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      rgb.insert(rgb.end(), {std::uint8_t(x * 7 + y), std::uint8_t(y * 13), std::uint8_t(x ^ y)});
  return rgb;
}

struct PngSize {
  int width;
  int height;
};

class PngImage : public ::testing::TestWithParam<PngSize> {};

TEST_P(PngImage, DecodesToTheSamePixels) {
  const auto [width, height] = GetParam();
  const std::vector<std::uint8_t> rgb = Pattern(width, height);
  const std::vector<std::uint8_t> png = EncodePngRgb(width, height, rgb);
  QImage image;
  ASSERT_TRUE(image.loadFromData(png.data(), static_cast<int>(png.size()), "PNG"));
  ASSERT_EQ(image.width(), width);
  ASSERT_EQ(image.height(), height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const QRgb pixel = image.pixel(x, y);
      const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
      ASSERT_EQ(qRed(pixel), rgb[at]) << x << "," << y;
      ASSERT_EQ(qGreen(pixel), rgb[at + 1]) << x << "," << y;
      ASSERT_EQ(qBlue(pixel), rgb[at + 2]) << x << "," << y;
    }
  }
}

// One pixel; a few rows; and a picture whose data spans several stored blocks of 64 KiB,
// one of them ending inside a row.
INSTANTIATE_TEST_SUITE_P(Sizes, PngImage, ::testing::Values(PngSize{1, 1}, PngSize{3, 2}, PngSize{300, 250}));

TEST(PngImageRefuses, ASizeThatDoesNotFitThePixels) {
  const std::vector<std::uint8_t> rgb = Pattern(4, 4);
  EXPECT_TRUE(EncodePngRgb(4, 5, rgb).empty());
  EXPECT_TRUE(EncodePngRgb(0, 4, {}).empty());
  EXPECT_TRUE(EncodePngRgb(-4, -4, rgb).empty());
}

}  // namespace
