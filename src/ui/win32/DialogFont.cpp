#include "ui/win32/DialogFont.h"

#include <algorithm>

namespace vxwin {

namespace {
constexpr int kMinPointSize10 = 60;
constexpr int kDefaultPointSize10 = 80;
}  // namespace

LOGFONTW MessageFontAt(int dpi) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (::SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0, static_cast<UINT>(dpi)))
    return metrics.lfMessageFont;
  // Before the per-DPI call existed: the system DPI's font, scaled.
  metrics.cbSize = sizeof metrics;
  if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0)) {
    HDC screen = ::GetDC(nullptr);
    const int systemDpi = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
    metrics.lfMessageFont.lfHeight = ::MulDiv(metrics.lfMessageFont.lfHeight, dpi, systemDpi);
    return metrics.lfMessageFont;
  }
  LOGFONTW lf{};
  lf.lfHeight = -::MulDiv(kDefaultPointSize10, dpi, 720);
  lf.lfWeight = FW_NORMAL;
  lf.lfCharSet = DEFAULT_CHARSET;
  wcscpy(lf.lfFaceName, L"MS Shell Dlg 2");
  return lf;
}

vxui::CDialogUnits MeasureDialogUnits(HFONT font) {
  HDC screen = ::GetDC(nullptr);
  HGDIOBJ old = ::SelectObject(screen, font);
  static const wchar_t kLetters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  SIZE size{};
  ::GetTextExtentPoint32W(screen, kLetters, 52, &size);
  TEXTMETRICW metrics{};
  ::GetTextMetricsW(screen, &metrics);
  ::SelectObject(screen, old);
  ::ReleaseDC(nullptr, screen);
  return vxui::CDialogUnits::FromFontMetrics(size.cx, metrics.tmHeight);
}

CDialogFont::CDialogFont(int dotsPerInch, SIZE available, int widthDlu, int heightDlu)
    : dpi(dotsPerInch > 0 ? dotsPerInch : 96) {
  LOGFONTW lf = MessageFontAt(dpi);
  // 8 points, or the desktop's own size when that is larger (an operator who chose a
  // larger font reads this window in it too).
  const int desktopSize10 = lf.lfHeight < 0 ? ::MulDiv(-lf.lfHeight, 720, dpi) : kDefaultPointSize10;
  pointSize10 = std::max(kDefaultPointSize10, desktopSize10);
  // The window must stay whole on its screen: a font that makes it larger than the free
  // area is made smaller, half a point at a time, down to 6 points.
  for (;;) {
    lf.lfHeight = -::MulDiv(pointSize10, dpi, 720);
    lf.lfWidth = 0;
    HFONT candidate = ::CreateFontIndirectW(&lf);
    const vxui::CDialogUnits candidateUnits = MeasureDialogUnits(candidate);
    const bool fits = available.cx <= 0 || available.cy <= 0 ||
                      (candidateUnits.X(widthDlu) <= available.cx && candidateUnits.Y(heightDlu) <= available.cy);
    if (fits || pointSize10 - 5 < kMinPointSize10) {
      font = candidate;
      units = candidateUnits;
      return;
    }
    ::DeleteObject(candidate);
    pointSize10 -= 5;
  }
}

CDialogFont::~CDialogFont() {
  if (font != nullptr) ::DeleteObject(font);
}

}  // namespace vxwin
