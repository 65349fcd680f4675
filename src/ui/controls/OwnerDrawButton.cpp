/*
 * Paints a push button by itself: a paint event turns the widget's pressed, enabled and focus
 * state into ODS_ bits and passes them with the caption to DrawItem, which draws from these
 * arguments and the stored colours. The setters store their values and request a repaint. The
 * disabled colours are copied from the system table at construction, so a later SetSysColor does
 * not reach an existing button.
 */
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
  // 85 gives 8.5 points; zero or less leaves the size QFont chose.
  if (size10 > 0) font->setPointSizeF(size10 / 10.0);
  buttonFont = std::move(font);  // the previous font goes here
  setFont(*buttonFont);
  update();
}

void COwnerDrawButton::SetDisabledColors(COLORREF text, COLORREF face) {
  plainDisabledText = true;
  disabledTextColor = text;
  disabledFaceColor = face;
  update();
}

void COwnerDrawButton::DrawItem(CDrawSurface& surface, Rect r, unsigned state, const std::string& text) const {
  const bool pressed = (state & ODS_SELECTED) != 0;
  const bool disabled = (state & ODS_DISABLED) != 0;
  surface.DrawPushButtonFrame(r, pressed);
  // From here on r is the face without its frame; the focus lines and the caption are placed
  // relative to it.
  r.left += kEdgeWidth;
  r.right -= kEdgeWidth;
  r.top += kEdgeHeight;
  r.bottom -= kEdgeHeight;
  surface.FillSolidRect(r, disabled ? disabledFaceColor : faceColor);
  const COLORREF captionColor = disabled ? disabledTextColor : textColor;
  // A smaller face gets no focus mark: at 7 pixels wide, the inset of 2 per side leaves 3.
  if ((state & ODS_FOCUS) != 0 && r.Width() > 6 && r.Height() > 6) {
    // One-pixel lines two pixels inside the face.
    const Rect f{r.left + 2, r.top + 2, r.right - 2, r.bottom - 2};
    surface.FillSolidRect(Rect{f.left, f.top, f.right, f.top + 1}, captionColor);
    surface.FillSolidRect(Rect{f.left, f.bottom - 1, f.right, f.bottom}, captionColor);
    surface.FillSolidRect(Rect{f.left, f.top, f.left + 1, f.bottom}, captionColor);
    surface.FillSolidRect(Rect{f.right - 1, f.top, f.right, f.bottom}, captionColor);
  }
  if (text.empty()) return;

  const Size extent = surface.GetTextExtent(nullptr, text);
  TextRun run;
  run.text = text;
  // A face from 10 to 70 with a caption 30 wide starts the text at 40 - 15 = 25; a caption wider
  // than the face overhangs on both sides.
  run.x = (r.left + r.right) / 2 - extent.cx / 2;
  run.y = (r.top + r.bottom) / 2 - extent.cy / 2;
  if (pressed) {
    // The caption moves with the pressed face.
    ++run.x;
    ++run.y;
  }
  run.anchor = TextRun::Anchor::TopLeft;
  run.embossed = disabled && !plainDisabledText;
  run.color = captionColor;
  surface.DrawText(run);
}

void COwnerDrawButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  CQtSurface surface(painter);
  unsigned state = 0;
  if (isDown()) state |= ODS_SELECTED;
  if (!isEnabled()) state |= ODS_DISABLED;
  if (hasFocus()) state |= ODS_FOCUS;
  DrawItem(surface, Rect{0, 0, width(), height()}, state, text().toStdString());
}
