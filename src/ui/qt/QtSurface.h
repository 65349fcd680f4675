// The drawing surface over a QPainter, and the off-screen surface that composes a repaint
// in a pixmap and puts it on the target in one transfer.
#pragma once

#include <QFont>
#include <QPainter>
#include <QPixmap>
#include <memory>
#include <string>

#include "ui/paint/DrawSurface.h"

class CQtSurface : public vxui::CDrawSurface {
 public:
  // The painter's font at this moment is the surface's own font (used for a null FontRef).
  explicit CQtSurface(QPainter& painter);

  QPainter& Painter() { return *painter; }

  void FillSolidRect(const vxui::Rect& r, vxui::Color color) override;
  vxui::Size GetTextExtent(vxui::FontRef font, const std::string& text) override;
  void DrawTextRun(const vxui::TextRun& run) override;
  int GetColorDepth() override;
  bool HasPalette() override { return false; }
  void DrawPushButtonFrame(const vxui::Rect& r, bool pushed) override;
  std::unique_ptr<vxui::CDrawSurface> OpenOffscreen(const vxui::Rect& r, bool copyContent) override;

  static QColor ToQColor(vxui::Color c) { return QColor(vxui::RedOf(c), vxui::GreenOf(c), vxui::BlueOf(c)); }
  // A Qt font for a font description, based on base (its style strategy and the like).
  static QFont ToQFont(const vxui::LogicalFont& font, const QFont& base);

 protected:
  CQtSurface() = default;
  void Attach(QPainter* p);

 private:
  QFont FontFor(vxui::FontRef font) const;

  QPainter* painter = nullptr;
  QFont ownFont;
};

// Off-screen surface over a rectangle of a target, drawn in the target's coordinates.
// Close (or destruction) copies the image to the target at the rectangle.
class COffscreenDC : public CQtSurface {
 public:
  // With copyContent the image starts transparent, so that what the target already shows
  // in the rectangle stays visible where nothing is painted.
  COffscreenDC(QPainter& target, const vxui::Rect& rect, bool copyContent);
  ~COffscreenDC() override;
  COffscreenDC(const COffscreenDC&) = delete;
  COffscreenDC& operator=(const COffscreenDC&) = delete;

  void Close();

 private:
  QPainter* target;
  vxui::Rect rect;
  QPixmap image;
  QPainter imagePainter;
  bool open = false;
};
