// A push button that draws itself: a raised or pressed frame around a flat face of its own
// colour, with the caption centred in its own colour and font.
#pragma once

#include <QFont>
#include <QPushButton>
#include <memory>
#include <string>

#include "ui/controls/ColorRef.h"
#include "ui/controls/DrawSurface.h"

// State bits of a draw request.
constexpr unsigned ODS_SELECTED = 0x0001;  // pressed
constexpr unsigned ODS_DISABLED = 0x0004;
constexpr unsigned ODS_FOCUS = 0x0010;  // has the keyboard focus

class COwnerDrawButton : public QPushButton {
  Q_OBJECT

 public:
  explicit COwnerDrawButton(QWidget* parent = nullptr);
  explicit COwnerDrawButton(const QString& text, QWidget* parent = nullptr);
  ~COwnerDrawButton() override;

  // Caption colour while enabled; repaints the button.
  void SetButtonTextColor(COLORREF color);
  // Replaces the button's font by one of faceName at size10 tenths of a point and repaints.
  void SetPointFont(int size10, const std::string& faceName);
  // Colours of the disabled button: its caption is then drawn plain in text over face,
  // readable, instead of embossed in grey. Repaints the button.
  void SetDisabledColors(COLORREF text, COLORREF face);

  COLORREF GetTextColor() const { return textColor; }
  COLORREF GetFaceColor() const { return faceColor; }
  COLORREF GetDisabledTextColor() const { return disabledTextColor; }
  COLORREF GetDisabledFaceColor() const { return disabledFaceColor; }
  // The font made by SetPointFont, or null.
  const QFont* GetButtonFont() const { return buttonFont.get(); }

  // Draws the button into r of surface, whose own font is the button's font. state holds
  // ODS_SELECTED, ODS_DISABLED and ODS_FOCUS (a rectangle in the caption's colour inside
  // the face marks the focus).
  void DrawItem(CDrawSurface& surface, Rect r, unsigned state, const std::string& text) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Disabled: the face keeps the desktop's button face and the caption is embossed (the
  // embossed style has its own colours), unless SetDisabledColors chose plain colours.
  bool plainDisabledText = false;
  COLORREF disabledTextColor;
  COLORREF disabledFaceColor;
  COLORREF textColor = RGB(0, 0, 0);
  COLORREF faceColor = RGB(243, 243, 243);
  std::unique_ptr<QFont> buttonFont;
};
