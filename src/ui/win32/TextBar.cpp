/*
 * Implements a child window that draws a framed bar with an optional health text and an optional
 * counter at its right end. The window carries its CTextBar in its user data: WM_NCCREATE makes
 * the object, later messages look it up there, and WM_NCDESTROY deletes it. The setters here store
 * a value and invalidate; the drawing follows in Paint. The window class has to be registered
 * before Create can succeed.
 */
#include "ui/win32/TextBar.h"

#include "platform/Utf8.h"
#include "ui/dialog/MainDialog.h"
#include "ui/win32/GdiSurface.h"

using namespace vxui;

namespace vxwin {

namespace {
constexpr wchar_t kClassName[] = L"VxTextBar";
}

bool CTextBar::RegisterWindowClass(HINSTANCE instance) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &CTextBar::WindowProc;
  wc.hInstance = instance;
  wc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.lpszClassName = kClassName;
  // No background brush: the bar paints every pixel itself, so nothing is erased first.
  return ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// WM_NCCREATE runs inside CreateWindowExW, so the object is there when the call returns. It
// belongs to the window and dies with it; callers must not delete it.
CTextBar* CTextBar::Create(HWND parent, int id, const RECT& r) {
  HWND hwnd = ::CreateWindowExW(0, kClassName, L"", WS_CHILD | WS_VISIBLE, r.left, r.top, r.right - r.left,
                                r.bottom - r.top, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(parent, GWLP_HINSTANCE)), nullptr);
  return hwnd != nullptr ? FromWindow(hwnd) : nullptr;
}

// Null until WM_NCCREATE has stored the object, and again after WM_NCDESTROY.
CTextBar* CTextBar::FromWindow(HWND hwnd) {
  return reinterpret_cast<CTextBar*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

void CTextBar::SetFont(HFONT f, int dotsPerInch) {
  font = f;
  dpi = dotsPerInch;
  Invalidate();
}

void CTextBar::SetCounterText(const std::string& counter) {
  counterText = counter;
  Invalidate();
}

void CTextBar::SetHealthText(const std::string& health, bool standsOut) {
  healthText = health;
  healthStandsOut = standsOut;
  Invalidate();
}

// Must agree with the layout in Paint. With a counterInset of 4, a health text 30 wide and a
// counter 50 wide, it gives 30 + 16 + 50 = 96. The inset at the bar's right edge is not included.
int CTextBar::RightEndWidth() const {
  int width = 0;
  // The badge's text with its padding, and the gap to the counters.
  if (!healthText.empty()) width += TextWidth(healthText) + 4 * counterInset;
  if (!counterText.empty()) width += TextWidth(counterText);
  return width;
}

Rect CTextBar::ClientRect() const {
  RECT rc{};
  ::GetClientRect(hwnd, &rc);
  // Leaves out the one-pixel frame: a 200 by 20 window gives 1, 1, 199, 19.
  return Rect{rc.left + 1, rc.top + 1, rc.right - 1, rc.bottom - 1};
}

int CTextBar::TextWidth(const std::string& s) const {
  HDC dc = ::GetDC(hwnd);
  HGDIOBJ old = font != nullptr ? ::SelectObject(dc, font) : nullptr;
  const Size extent = CGdiSurface(dc, dpi).GetTextExtent(nullptr, s);
  // The DC gets its old font back before it is released; with no font set, nothing was selected
  // and the DC's own font measured the text.
  if (old != nullptr) ::SelectObject(dc, old);
  ::ReleaseDC(hwnd, dc);
  return extent.cx;
}

void CTextBar::Paint() {
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(hwnd, &ps);
  HGDIOBJ oldFont = font != nullptr ? ::SelectObject(dc, font) : nullptr;
  RECT rc{};
  ::GetClientRect(hwnd, &rc);
  const Rect whole{rc.left, rc.top, rc.right, rc.bottom};
  {
    // The frame, the bar and the counters composed off-screen and shown in one transfer.
    CGdiOffscreen buffer(dc, whole, false, dpi);
    const Color frame = SystemColor(kColorButtonShadow);
    buffer.FillSolidRect(Rect{whole.left, whole.top, whole.right, whole.top + 1}, frame);
    buffer.FillSolidRect(Rect{whole.left, whole.bottom - 1, whole.right, whole.bottom}, frame);
    buffer.FillSolidRect(Rect{whole.left, whole.top, whole.left + 1, whole.bottom}, frame);
    buffer.FillSolidRect(Rect{whole.right - 1, whole.top, whole.right, whole.bottom}, frame);
    const Rect inner = ClientRect();
    PaintBar(buffer, inner);
    // The right end is laid out from right to left, and right is the edge still free. With
    // inner.right 199, counterInset 4 and a health text 30 wide, it starts at 195, the badge spans
    // 157 to 195, and the counter then ends at 149.
    int right = inner.right - counterInset;
    if (!healthText.empty()) {
      // Its text with room on both sides; a port that stands out on a badge that reads
      // on any bar colour.
      const Size extent = buffer.GetTextExtent(nullptr, healthText);
      const Rect badge{right - extent.cx - 2 * counterInset, inner.top + 1, right, inner.bottom - 1};
      // Without standsOut the text is drawn straight on the bar, in the same place.
      if (healthStandsOut) {
        buffer.FillSolidRect(badge, kHealthBadgeFrame);
        buffer.FillSolidRect(Rect{badge.left + 1, badge.top + 1, badge.right - 1, badge.bottom - 1}, kHealthBadge);
      }
      TextRun run;
      run.text = healthText;
      run.x = badge.left + counterInset;
      run.y = (inner.top + inner.bottom - extent.cy) / 2;
      run.color = healthStandsOut ? kHealthBadgeText : SystemColor(kColorButtonText);
      buffer.DrawTextRun(run);
      right = badge.left - 2 * counterInset;
    }
    if (!counterText.empty()) {
      const Size extent = buffer.GetTextExtent(nullptr, counterText);
      TextRun run;
      run.text = counterText;
      run.x = right - extent.cx;
      run.y = (inner.top + inner.bottom - extent.cy) / 2;
      run.color = SystemColor(kColorButtonText);
      buffer.DrawTextRun(run);
    }
  }
  // The buffer's scope has ended, so it is gone before the DC loses the font and the painting
  // ends.
  if (oldFont != nullptr) ::SelectObject(dc, oldFont);
  ::EndPaint(hwnd, &ps);
}

LRESULT CALLBACK CTextBar::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE:
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new CTextBar(hwnd)));
      // Goes on to DefWindowProcW, whose result lets the creation continue; returning 0 here would
      // cancel it.
      break;
    case WM_NCDESTROY:
      // WM_NCDESTROY is the window's last message; clearing the pointer keeps a later lookup from
      // finding the deleted object.
      delete FromWindow(hwnd);
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      break;
    case WM_ERASEBKGND:
      return 1;  // nothing is erased: the paint covers every pixel
    case WM_PAINT:
      if (CTextBar* bar = FromWindow(hwnd)) {
        bar->Paint();
        return 0;
      }
      break;
    case WM_SETFONT:
      // A new font by message keeps the current dpi and repaints whatever lParam asks.
      if (CTextBar* bar = FromWindow(hwnd)) bar->SetFont(reinterpret_cast<HFONT>(wParam), bar->dpi);
      return 0;
    case WM_GETFONT:
      if (CTextBar* bar = FromWindow(hwnd)) return reinterpret_cast<LRESULT>(bar->font);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace vxwin
