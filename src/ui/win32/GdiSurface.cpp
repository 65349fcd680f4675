#include "ui/win32/GdiSurface.h"

#include <algorithm>

#include "platform/Utf8.h"

using namespace vxui;

namespace vxwin {

namespace {

COLORREF ToColorRef(Color c) { return RGB(RedOf(c), GreenOf(c), BlueOf(c)); }

RECT ToRect(const Rect& r) { return RECT{r.left, r.top, r.right, r.bottom}; }

// Keeps one GDI object selected into a DC for a scope.
class SelectedObject {
 public:
  SelectedObject(HDC dc, HGDIOBJ object) : dc_(dc), old_(object != nullptr ? ::SelectObject(dc, object) : nullptr) {}
  ~SelectedObject() {
    if (old_ != nullptr) ::SelectObject(dc_, old_);
  }
  SelectedObject(const SelectedObject&) = delete;
  SelectedObject& operator=(const SelectedObject&) = delete;

 private:
  HDC dc_;
  HGDIOBJ old_;
};

}  // namespace

HFONT CreateGdiFont(const LogicalFont& font, int dpi, int escapement) {
  LOGFONTW lf{};
  // A negative height asks for the character height (without internal leading): points.
  lf.lfHeight = -::MulDiv(font.pointSize10 > 0 ? font.pointSize10 : 90, dpi, 720);
  lf.lfWeight = font.weight;
  lf.lfItalic = font.italic ? TRUE : FALSE;
  lf.lfEscapement = escapement;
  lf.lfOrientation = escapement;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfOutPrecision = OUT_TT_PRECIS;  // a TrueType face turns; a raster face would not
  lf.lfQuality = CLEARTYPE_QUALITY;
  const std::wstring face = vxplatform::WideFromUtf8(font.faceName.empty() ? "Segoe UI" : font.faceName);
  std::copy_n(face.c_str(), std::min<std::size_t>(face.size(), LF_FACESIZE - 1), lf.lfFaceName);
  return ::CreateFontIndirectW(&lf);
}

CGdiSurface::CGdiSurface(HDC target, int dotsPerInch) : dpi(dotsPerInch > 0 ? dotsPerInch : 96) { Attach(target); }

CGdiSurface::~CGdiSurface() {
  for (auto& [key, font] : fonts) ::DeleteObject(font);
}

void CGdiSurface::Attach(HDC target) {
  dc = target;
  ownFont = static_cast<HFONT>(::GetCurrentObject(dc, OBJ_FONT));
}

HFONT CGdiSurface::FontFor(FontRef font, int escapement) {
  if (font == nullptr && escapement == 0) return ownFont;
  const auto key = std::make_pair(font, escapement);
  if (const auto found = fonts.find(key); found != fonts.end()) return found->second;
  HFONT made = nullptr;
  if (font != nullptr) {
    made = CreateGdiFont(*font, dpi, escapement);
  } else {
    // The DC's own font, turned.
    LOGFONTW lf{};
    ::GetObjectW(ownFont, sizeof lf, &lf);
    lf.lfEscapement = escapement;
    lf.lfOrientation = escapement;
    made = ::CreateFontIndirectW(&lf);
  }
  if (made == nullptr) return ownFont;
  fonts.emplace(key, made);
  return made;
}

void CGdiSurface::FillSolidRect(const Rect& r, Color color) {
  if (r.IsEmpty()) return;
  const RECT rc = ToRect(r);
  const COLORREF old = ::SetBkColor(dc, ToColorRef(color));
  ::ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &rc, nullptr, 0, nullptr);
  ::SetBkColor(dc, old);
}

Size CGdiSurface::GetTextExtent(FontRef font, const std::string& text) {
  const SelectedObject selected(dc, FontFor(font, 0));
  const std::wstring wide = vxplatform::WideFromUtf8(text);
  SIZE size{};
  if (!wide.empty()) ::GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
  // The height is the line's, also for an empty text.
  TEXTMETRICW metrics{};
  ::GetTextMetricsW(dc, &metrics);
  return {size.cx, metrics.tmHeight};
}

void CGdiSurface::DrawTextRun(const TextRun& run) {
  const std::wstring wide = vxplatform::WideFromUtf8(run.text);
  if (wide.empty()) return;
  const int saved = ::SaveDC(dc);
  if (run.clipped) ::IntersectClipRect(dc, run.clip.left, run.clip.top, run.clip.right, run.clip.bottom);
  ::SelectObject(dc, FontFor(run.font, run.angle * 10));
  ::SetBkMode(dc, TRANSPARENT);
  const int length = static_cast<int>(wide.size());
  if (run.embossed) {
    // The disabled look: a light copy one pixel down and right under a grey one; '&' marks
    // the mnemonic as in any control's caption.
    SIZE size{};
    ::GetTextExtentPoint32W(dc, wide.c_str(), length, &size);
    const bool centred = run.anchor == TextRun::Anchor::BottomCenter;
    const int left = centred ? run.x - size.cx / 2 : run.x;
    const int top = centred ? run.y - size.cy : run.y;
    RECT box{left, top, left + size.cx, top + size.cy};
    const UINT format = DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOCLIP;
    RECT shifted{box.left + 1, box.top + 1, box.right + 1, box.bottom + 1};
    ::SetTextColor(dc, ToColorRef(SystemColor(kColorButtonHighlight)));
    ::DrawTextW(dc, wide.c_str(), length, &shifted, format);
    ::SetTextColor(dc, ToColorRef(SystemColor(kColorButtonShadow)));
    ::DrawTextW(dc, wide.c_str(), length, &box, format);
  } else {
    // GDI places turned text by its reference point along the turned line, so the anchor
    // is the text's alignment.
    ::SetTextAlign(dc, run.anchor == TextRun::Anchor::BottomCenter ? (TA_BOTTOM | TA_CENTER | TA_NOUPDATECP)
                                                                   : (TA_TOP | TA_LEFT | TA_NOUPDATECP));
    ::SetTextColor(dc, ToColorRef(run.color));
    ::ExtTextOutW(dc, run.x, run.y, 0, nullptr, wide.c_str(), static_cast<UINT>(length), nullptr);
  }
  ::RestoreDC(dc, saved);
}

int CGdiSurface::GetColorDepth() { return ::GetDeviceCaps(dc, BITSPIXEL) * ::GetDeviceCaps(dc, PLANES); }

bool CGdiSurface::HasPalette() { return (::GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE) != 0; }

void CGdiSurface::DrawPushButtonFrame(const Rect& r, bool pushed) {
  if (r.IsEmpty()) return;
  // Two one-pixel edges per side from the window's colour table, as every host draws them:
  // raised, light at the top left and dark at the bottom right; pressed, the reverse.
  const Color light = SystemColor(kColorButtonHighlight);
  const Color face = SystemColor(kColorButtonFace);
  const Color shadow = SystemColor(kColorButtonShadow);
  const Color dark = Rgb(0, 0, 0);
  auto edges = [this](const Rect& e, Color topLeft, Color bottomRight) {
    if (e.IsEmpty()) return;
    FillSolidRect(Rect{e.left, e.top, e.right, e.top + 1}, topLeft);
    FillSolidRect(Rect{e.left, e.top, e.left + 1, e.bottom}, topLeft);
    FillSolidRect(Rect{e.left, e.bottom - 1, e.right, e.bottom}, bottomRight);
    FillSolidRect(Rect{e.right - 1, e.top, e.right, e.bottom}, bottomRight);
  };
  const Rect inner{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
  FillSolidRect(Rect{inner.left + 1, inner.top + 1, inner.right - 1, inner.bottom - 1}, face);
  if (pushed) {
    edges(r, dark, light);
    edges(inner, shadow, face);
  } else {
    edges(r, light, dark);
    edges(inner, face, shadow);
  }
}

std::unique_ptr<CDrawSurface> CGdiSurface::OpenOffscreen(const Rect& r, bool copyContent) {
  return std::make_unique<CGdiOffscreen>(dc, r, copyContent, dpi);
}

CGdiOffscreen::CGdiOffscreen(HDC targetDc, const Rect& r, bool copyContent, int dotsPerInch)
    : CGdiSurface(targetDc, dotsPerInch), target(targetDc), rect(r) {
  memory = ::CreateCompatibleDC(target);
  bitmap = ::CreateCompatibleBitmap(target, std::max(1, r.Width()), std::max(1, r.Height()));
  if (memory == nullptr || bitmap == nullptr) {
    // No memory for a bitmap: draw straight onto the target (it may flicker, it stays right).
    if (bitmap != nullptr) ::DeleteObject(bitmap);
    if (memory != nullptr) ::DeleteDC(memory);
    memory = nullptr;
    bitmap = nullptr;
    return;
  }
  oldBitmap = ::SelectObject(memory, bitmap);
  oldFont = ::SelectObject(memory, ::GetCurrentObject(target, OBJ_FONT));
  // The bitmap's pixel (0, 0) is the target's (left, top): the painters keep the target's
  // coordinates.
  ::SetWindowOrgEx(memory, r.left, r.top, nullptr);
  if (copyContent) ::BitBlt(memory, r.left, r.top, r.Width(), r.Height(), target, r.left, r.top, SRCCOPY);
  Attach(memory);
}

CGdiOffscreen::~CGdiOffscreen() { Close(); }

void CGdiOffscreen::Close() {
  if (memory == nullptr) return;
  if (!rect.IsEmpty())
    ::BitBlt(target, rect.left, rect.top, rect.Width(), rect.Height(), memory, rect.left, rect.top, SRCCOPY);
  ::SelectObject(memory, oldFont);
  ::SelectObject(memory, oldBitmap);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  memory = nullptr;
  bitmap = nullptr;
  Attach(target);
}

}  // namespace vxwin
