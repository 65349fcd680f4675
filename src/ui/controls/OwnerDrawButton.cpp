#include "ui/controls/OwnerDrawButton.h"

#include <QPainter>

#include "ui/controls/QtSurface.h"

COwnerDrawButton::COwnerDrawButton(QWidget* parent) : COwnerDrawButton(QString(), parent) {}

COwnerDrawButton::COwnerDrawButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent),
      disabledTextColor(GetSysColor(COLOR_GRAYTEXT)),
      disabledFaceColor(GetSysColor(COLOR_BTNFACE)) {}

COwnerDrawButton::~COwnerDrawButton() = default;

void COwnerDrawButton::SetButtonTextColor(COLORREF color) {
  textColor = color;
  update();
}

void COwnerDrawButton::SetPointFont(int size10, const std::string& faceName) {
  auto font = std::make_unique<QFont>(QString::fromStdString(faceName));
  if (size10 > 0) font->setPointSizeF(size10 / 10.0);
  buttonFont = std::move(font);  // the previous font goes here
  setFont(*buttonFont);
  update();
}

void COwnerDrawButton::DrawItem(CDrawSurface& surface, Rect r, unsigned state, const std::string& text) const {
  const bool pressed = (state & ODS_SELECTED) != 0;
  const bool disabled = (state & ODS_DISABLED) != 0;
  surface.DrawPushButtonFrame(r, pressed);
  r.left += kEdgeWidth;
  r.right -= kEdgeWidth;
  r.top += kEdgeHeight;
  r.bottom -= kEdgeHeight;
  surface.FillSolidRect(r, disabled ? disabledFaceColor : faceColor);
  if (text.empty()) return;

  const Size extent = surface.GetTextExtent(nullptr, text);
  TextRun run;
  run.text = text;
  run.x = (r.left + r.right) / 2 - extent.cx / 2;
  run.y = (r.top + r.bottom) / 2 - extent.cy / 2;
  if (pressed) {
    // The caption moves with the pressed face.
    ++run.x;
    ++run.y;
  }
  run.anchor = TextRun::Anchor::TopLeft;
  run.embossed = disabled;
  run.color = textColor;
  surface.DrawText(run);
}

void COwnerDrawButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  CQtSurface surface(painter);
  unsigned state = 0;
  if (isDown()) state |= ODS_SELECTED;
  if (!isEnabled()) state |= ODS_DISABLED;
  DrawItem(surface, Rect{0, 0, width(), height()}, state, text().toStdString());
}
