// A port row's bar as a child window: a CBarPainter painted through a GDI surface in one
// off-screen pass, with a one-pixel frame and the row's counters at its right end.
#pragma once

#include <windows.h>

#include <string>

#include "ui/paint/BarPainter.h"

namespace vxwin {

class CTextBar : public vxui::CBarPainter {
 public:
  // Registers the window class once per process.
  static bool RegisterWindowClass(HINSTANCE instance);
  // A bar as a child of parent; the window owns the object and deletes it when it goes.
  static CTextBar* Create(HWND parent, int id, const RECT& r);
  static CTextBar* FromWindow(HWND hwnd);

  HWND Window() const { return hwnd; }
  // The text's font (the dialog's; not owned) and the DPI the painters' fonts are made for.
  void SetFont(HFONT font, int dpi);
  // Text at the right end of the bar, counterInset pixels from its edge; empty: none.
  void SetCounterText(const std::string& counter);
  const std::string& CounterText() const { return counterText; }
  void SetCounterInset(int pixels) { counterInset = pixels; }
  // The port's recent yield at the right end of the bar, the counters left of it; one that
  // stands out on a badge. Empty: none.
  void SetHealthText(const std::string& health, bool standsOut);
  // The width the yield and the counters take at the bar's right end, with their gaps.
  int RightEndWidth() const;
  void SetBarColor(vxui::Color color) { SetGradientColors({color, color}); }
  // The whole bar is repainted later.
  void Invalidate() const { ::InvalidateRect(hwnd, nullptr, FALSE); }
  // The area the bar paints: the window without its frame.
  vxui::Rect ClientRect() const;
  // The width of text in the bar's font.
  int TextWidth(const std::string& s) const;

 private:
  explicit CTextBar(HWND window) : hwnd(window) {}
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  void Paint();

  HWND hwnd;
  HFONT font = nullptr;
  int dpi = 96;
  std::string counterText;
  int counterInset = 0;
  std::string healthText;
  bool healthStandsOut = false;
};

}  // namespace vxwin
