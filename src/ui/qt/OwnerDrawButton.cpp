/*
 * Setters store colours in the painter or the font in the widget and schedule a repaint;
 * paintEvent then translates the button's current Qt state into the painter's flags and has it
 * draw the whole widget.
 */
#include "ui/qt/OwnerDrawButton.h"

#include <QPainter>

#include "ui/qt/QtSurface.h"

COwnerDrawButton::COwnerDrawButton(QWidget* parent) : COwnerDrawButton(QString(), parent) {}

COwnerDrawButton::COwnerDrawButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

COwnerDrawButton::~COwnerDrawButton() = default;

void COwnerDrawButton::SetButtonTextColor(vxui::Color color) {
  painter.SetTextColor(color);
  update();
}

void COwnerDrawButton::SetPointFont(int size10, const std::string& faceName) {
  auto font = std::make_unique<QFont>(QString::fromStdString(faceName));
  // Tenths of a point, so 120 gives 12.0; zero or less leaves QFont's default size.
  if (size10 > 0) font->setPointSizeF(size10 / 10.0);
  // A pointer obtained earlier from GetButtonFont is invalid from here on.
  buttonFont = std::move(font);  // the previous font goes here
  setFont(*buttonFont);
  update();
}

void COwnerDrawButton::SetFaceColor(vxui::Color color) {
  painter.SetFaceColor(color);
  update();
}

void COwnerDrawButton::SetDisabledColors(vxui::Color text, vxui::Color face) {
  painter.SetDisabledColors(text, face);
  update();
}

void COwnerDrawButton::paintEvent(QPaintEvent*) {
  QPainter qpainter(this);
  CQtSurface surface(qpainter);
  // The flags combine: a focused button held down carries both kDrawSelected and kDrawFocus.
  unsigned state = 0;
  if (isDown()) state |= vxui::kDrawSelected;
  if (!isEnabled()) state |= vxui::kDrawDisabled;
  if (hasFocus()) state |= vxui::kDrawFocus;
  painter.Paint(surface, vxui::Rect{0, 0, width(), height()}, state, text().toStdString());
}
