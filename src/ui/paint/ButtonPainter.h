// The look of a push button that draws itself: a raised or pressed frame around a flat face
// of its own colour, with the caption centred in its own colour. The painter has no window:
// a toolkit's button hands it a surface, its rectangle, its state and its caption.
#pragma once

#include <string>

#include "ui/paint/Color.h"
#include "ui/paint/DrawSurface.h"

namespace vxui {

// State bits of a draw request.
constexpr unsigned kDrawSelected = 0x0001;  // pressed
constexpr unsigned kDrawDisabled = 0x0004;
constexpr unsigned kDrawFocus = 0x0010;  // has the keyboard focus

class CButtonPainter {
 public:
  CButtonPainter();

  void SetTextColor(Color color) { textColor = color; }
  void SetFaceColor(Color color) { faceColor = color; }
  // Colours of the disabled button: its caption is then drawn plain in text over face,
  // readable, instead of embossed in grey.
  void SetDisabledColors(Color text, Color face);

  Color GetTextColor() const { return textColor; }
  Color GetFaceColor() const { return faceColor; }
  Color GetDisabledTextColor() const { return disabledTextColor; }
  Color GetDisabledFaceColor() const { return disabledFaceColor; }

  // Draws the button into r of surface, whose own font is the button's font. state holds
  // kDrawSelected, kDrawDisabled and kDrawFocus (a rectangle in the caption's colour inside
  // the face marks the focus).
  void Paint(CDrawSurface& surface, Rect r, unsigned state, const std::string& text) const;

 private:
  // Disabled: the face keeps the desktop's button face and the caption is embossed (the
  // embossed style has its own colours), unless SetDisabledColors chose plain colours.
  bool plainDisabledText = false;
  Color disabledTextColor;
  Color disabledFaceColor;
  Color textColor = Rgb(0, 0, 0);
  Color faceColor = Rgb(243, 243, 243);
};

}  // namespace vxui
