// The Windows programs' icon file: read back by an independent reader (Qt's), and the
// same pixels as the icon of the Qt window.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ui/paint/AppIconRaster.h"
#include "ui/paint/IcoFile.h"
#include "ui/qt/AppIcon.h"

using vxui::AppIconRgba;
using vxui::EncodeIco;
using vxui::IcoPicture;

namespace {

QImage Decode(const std::vector<std::uint8_t>& ico, int index) {
  QByteArray bytes(reinterpret_cast<const char*>(ico.data()), static_cast<qsizetype>(ico.size()));
  QBuffer buffer(&bytes);
  QImageReader reader(&buffer, "ico");
  EXPECT_TRUE(reader.jumpToImage(index)) << reader.errorString().toStdString();
  return reader.read().convertToFormat(QImage::Format_ARGB32);
}

TEST(AppIconFile, ReadsBackWithTheSamePixelsAtEverySize) {
  // 256 is the largest side a file holds (written as 0); 1 the smallest.
  const std::vector<int> sizes = {16, 24, 33, 256, 1};
  std::vector<IcoPicture> pictures;
  for (int size : sizes) pictures.push_back({size, AppIconRgba(size)});
  const std::vector<std::uint8_t> ico = EncodeIco(pictures);
  ASSERT_FALSE(ico.empty());
  for (std::size_t n = 0; n < sizes.size(); ++n) {
    const QImage image = Decode(ico, static_cast<int>(n));
    const int size = sizes[n];
    ASSERT_EQ(image.width(), size);
    ASSERT_EQ(image.height(), size);
    const std::vector<std::uint8_t>& rgba = pictures[n].rgba;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const QRgb pixel = image.pixel(x, y);
        const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * size + x) * 4];
        ASSERT_EQ(qAlpha(pixel), p[3]) << size << ": " << x << "," << y;
        // Qt reads through premultiplied alpha: colours are exact where nothing shows through.
        if (p[3] != 255) continue;
        ASSERT_EQ(qRed(pixel), p[0]) << size << ": " << x << "," << y;
        ASSERT_EQ(qGreen(pixel), p[1]) << size << ": " << x << "," << y;
        ASSERT_EQ(qBlue(pixel), p[2]) << size << ": " << x << "," << y;
      }
    }
  }
}

// The Qt window's icon is the same picture: every pixel's alpha, and its colour up to the
// rounding of premultiplying it (a channel swap or a flipped row shows at once).
TEST(AppIconFile, TheQtWindowsIconHasTheSamePixels) {
  for (int size : {16, 48, 256}) {
    const std::vector<std::uint8_t> rgba = AppIconRgba(size);
    const QImage qt = VxAppIconImage(size);
    ASSERT_EQ(qt.format(), QImage::Format_ARGB32_Premultiplied);
    ASSERT_EQ(qt.size(), QSize(size, size));
    int differing = 0;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const QRgb q = qt.pixel(x, y);  // premultiplied, as the image holds it
        const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * size + x) * 4];
        const int channels[3] = {qRed(q), qGreen(q), qBlue(q)};
        bool same = qAlpha(q) == p[3];
        for (int c = 0; c < 3; ++c) same = same && std::abs(channels[c] - p[c] * p[3] / 255) <= 1;
        if (!same) ++differing;
      }
    }
    EXPECT_EQ(differing, 0) << "at " << size << " px";
  }
  EXPECT_TRUE(VxAppIconImage(0).isNull());
}

TEST(AppIconFile, RefusesPicturesThatDoNotFit) {
  const std::vector<IcoPicture> bad[] = {
      {},                                                                  // no picture
      {{0, {}}},                                                           // no pixels
      {{257, std::vector<std::uint8_t>(257 * 257 * 4)}},                   // larger than a file holds
      {{16, AppIconRgba(16)}, {4, std::vector<std::uint8_t>(4 * 4 * 3)}},  // three bytes a pixel
  };
  for (const auto& pictures : bad) EXPECT_TRUE(EncodeIco(pictures).empty());
  EXPECT_TRUE(AppIconRgba(0).empty());
}

}  // namespace
