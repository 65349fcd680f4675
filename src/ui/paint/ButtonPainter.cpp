/*
 * Draws a self-painted push button in layers, each over the last: frame, face, focus lines,
 * caption. The setters only store colours, and Paint picks the enabled or disabled set from the
 * state bits on each call. Paint keeps nothing between calls, so the caller repaints after a
 * change.
 */
#include "ui/paint/ButtonPainter.h"

namespace vxui {

// The table is read once here, so a later SetSystemColor does not reach an existing painter.
CButtonPainter::CButtonPainter()
    : disabledTextColor(SystemColor(kColorGrayText)), disabledFaceColor(SystemColor(kColorButtonFace)) {}

void CButtonPainter::SetDisabledColors(Color text, Color face) {
  plainDisabledText = true;
  disabledTextColor = text;
  disabledFaceColor = face;
}

void CButtonPainter::Paint(CDrawSurface& surface, Rect r, unsigned state, const std::string& text) const {
  const bool pressed = (state & kDrawSelected) != 0;
  const bool disabled = (state & kDrawDisabled) != 0;
  surface.DrawPushButtonFrame(r, pressed);
  r.left += kEdgeWidth;
  r.right -= kEdgeWidth;
  r.top += kEdgeHeight;
  r.bottom -= kEdgeHeight;
  surface.FillSolidRect(r, disabled ? disabledFaceColor : faceColor);
  const Color captionColor = disabled ? disabledTextColor : textColor;
  // A face of 7 by 7 still leaves a 3 by 3 focus rectangle.
  if ((state & kDrawFocus) != 0 && r.Width() > 6 && r.Height() > 6) {
    // One-pixel lines two pixels inside the face.
    const Rect f{r.left + 2, r.top + 2, r.right - 2, r.bottom - 2};
    surface.FillSolidRect(Rect{f.left, f.top, f.right, f.top + 1}, captionColor);
    surface.FillSolidRect(Rect{f.left, f.bottom - 1, f.right, f.bottom}, captionColor);
    surface.FillSolidRect(Rect{f.left, f.top, f.left + 1, f.bottom}, captionColor);
    surface.FillSolidRect(Rect{f.right - 1, f.top, f.right, f.bottom}, captionColor);
  }
  if (text.empty()) return;

  // The null font matches the run's default font, so the text is measured and drawn in the same
  // one.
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
  // Plain text needs SetDisabledColors to have been called.
  run.embossed = disabled && !plainDisabledText;
  run.color = captionColor;
  surface.DrawTextRun(run);
}

}  // namespace vxui
