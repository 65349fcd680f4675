// The drawing surface over a GDI device context, and the off-screen surface that composes
// a repaint in a memory bitmap and puts it on the target with one BitBlt (no flicker).
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "ui/paint/DrawSurface.h"

namespace vxwin {

// A GDI font for a font description at dpi dots per inch, turned by escapement tenths of a
// degree. The caller deletes it (DeleteObject).
HFONT CreateGdiFont(const vxui::LogicalFont& font, int dpi, int escapement = 0);

class CGdiSurface : public vxui::CDrawSurface {
 public:
  // The font selected into dc at this moment is the surface's own font (a null FontRef);
  // fonts of a FontRef are made for dpi (the window's, which the DC does not know).
  CGdiSurface(HDC dc, int dpi);
  ~CGdiSurface() override;
  CGdiSurface(const CGdiSurface&) = delete;
  CGdiSurface& operator=(const CGdiSurface&) = delete;

  HDC Dc() const { return dc; }
  int Dpi() const { return dpi; }

  void FillSolidRect(const vxui::Rect& r, vxui::Color color) override;
  vxui::Size GetTextExtent(vxui::FontRef font, const std::string& text) override;
  void DrawTextRun(const vxui::TextRun& run) override;
  int GetColorDepth() override;
  bool HasPalette() override;
  void DrawPushButtonFrame(const vxui::Rect& r, bool pushed) override;
  std::unique_ptr<vxui::CDrawSurface> OpenOffscreen(const vxui::Rect& r, bool copyContent) override;

 protected:
  void Attach(HDC target);

 private:
  // The GDI font of a FontRef at angle tenths of a degree; the DC's own font for null.
  HFONT FontFor(vxui::FontRef font, int escapement);

  HDC dc = nullptr;
  int dpi = 96;
  HFONT ownFont = nullptr;
  std::map<std::pair<vxui::FontRef, int>, HFONT> fonts;  // made here, deleted with the surface
};

// Off-screen surface over a rectangle of a target DC, drawn in the target's coordinates.
// Close (or destruction) copies the bitmap to the target at the rectangle.
class CGdiOffscreen : public CGdiSurface {
 public:
  // With copyContent the bitmap starts with what the target shows in the rectangle.
  CGdiOffscreen(HDC target, const vxui::Rect& rect, bool copyContent, int dpi);
  ~CGdiOffscreen() override;
  CGdiOffscreen(const CGdiOffscreen&) = delete;
  CGdiOffscreen& operator=(const CGdiOffscreen&) = delete;

  void Close();

 private:
  HDC target;
  vxui::Rect rect;
  HDC memory = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ oldBitmap = nullptr;
  HGDIOBJ oldFont = nullptr;
};

}  // namespace vxwin
