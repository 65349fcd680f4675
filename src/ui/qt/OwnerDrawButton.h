// A push button that draws itself with vxui::CButtonPainter: a raised or pressed frame
// around a flat face of its own colour, with the caption centred in its own colour and font.
#pragma once

#include <QFont>
#include <QPushButton>
#include <memory>
#include <string>

#include "ui/paint/ButtonPainter.h"

class COwnerDrawButton : public QPushButton {
  Q_OBJECT

 public:
  explicit COwnerDrawButton(QWidget* parent = nullptr);
  explicit COwnerDrawButton(const QString& text, QWidget* parent = nullptr);
  ~COwnerDrawButton() override;

  // Caption colour while enabled; repaints the button.
  void SetButtonTextColor(vxui::Color color);
  // Replaces the button's font by one of faceName at size10 tenths of a point and repaints.
  void SetPointFont(int size10, const std::string& faceName);
  // Colours of the disabled button: its caption is then drawn plain in text over face,
  // readable, instead of embossed in grey. Repaints the button.
  void SetDisabledColors(vxui::Color text, vxui::Color face);
  // Face colour while enabled; repaints the button.
  void SetFaceColor(vxui::Color color);

  vxui::Color GetTextColor() const { return painter.GetTextColor(); }
  vxui::Color GetFaceColor() const { return painter.GetFaceColor(); }
  vxui::Color GetDisabledTextColor() const { return painter.GetDisabledTextColor(); }
  vxui::Color GetDisabledFaceColor() const { return painter.GetDisabledFaceColor(); }
  // The font made by SetPointFont, or null.
  const QFont* GetButtonFont() const { return buttonFont.get(); }

  // Draws the button into r of surface, whose own font is the button's font (see
  // vxui::CButtonPainter::Paint).
  void DrawItem(vxui::CDrawSurface& surface, vxui::Rect r, unsigned state, const std::string& text) const {
    painter.Paint(surface, r, state, text);
  }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  vxui::CButtonPainter painter;
  std::unique_ptr<QFont> buttonFont;
};
