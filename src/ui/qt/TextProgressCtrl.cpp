/*
 * Joins the bar painter to a Qt widget. The message methods change the painter's state, and most
 * of them then mark the widget for repaint; paintEvent later draws that state through a
 * CQtSurface, inside the optional frame. Timer ticks arrive in timerEvent, which translates Qt's
 * timer ids into the bar's own numbers for OnTimer.
 */
#include "ui/qt/TextProgressCtrl.h"

#include <QPainter>
#include <QTimerEvent>
#include <algorithm>
#include <cstring>

#include "ui/qt/QtSurface.h"

using namespace vxui;

CTextProgressCtrl::CTextProgressCtrl(QWidget* parent) : QWidget(parent) {}

CTextProgressCtrl::~CTextProgressCtrl() = default;

void CTextProgressCtrl::ModifyBarStyle(std::uint32_t remove, std::uint32_t add) {
  // Removal comes first, so a bit in both masks ends up set: style 3 with remove 1 and add 1 stays
  // 3.
  windowStyle = (windowStyle & ~remove) | add;
  Invalidate();
}

void CTextProgressCtrl::SetFrame(bool on) {
  framed = on;
  Invalidate();
}

Rect CTextProgressCtrl::ClientRect() const {
  // A framed widget of 200 x 20 gives left 1, top 1, right 199, bottom 19.
  const int inset = framed ? 1 : 0;
  return Rect{inset, inset, width() - inset, height() - inset};
}

void CTextProgressCtrl::paintEvent(QPaintEvent*) {
  // The whole bar is painted whatever the update region.
  QPainter painter(this);
  if (framed && width() > 0 && height() > 0) {
    painter.setPen(CQtSurface::ToQColor(SystemColor(kColorButtonShadow)));
    // A one-pixel pen draws one pixel beyond the given size, so a width of 200 needs 199 to keep
    // the right edge on the widget.
    painter.drawRect(0, 0, width() - 1, height() - 1);
  }
  CQtSurface surface(painter);
  PaintBar(surface, ClientRect());
}

std::uint32_t CTextProgressCtrl::OnSetRange(std::uint32_t packed) {
  // 0x00640000 sets the range 0 to 100. A negative bound cannot be passed in this form.
  return OnSetRange32(static_cast<std::int32_t>(packed & 0xFFFF), static_cast<std::int32_t>(packed >> 16));
}

std::int32_t CTextProgressCtrl::OnSetPos(std::int32_t p) {
  const std::int32_t previous = SetPos(p);
  Invalidate();
  return previous;
}

std::int32_t CTextProgressCtrl::OnDeltaPos(std::int32_t d) {
  const std::int32_t previous = OffsetPos(d);
  Invalidate();
  return previous;
}

std::int32_t CTextProgressCtrl::OnSetStep(std::int32_t s) {
  const std::int32_t previous = SetStep(s);
  Invalidate();
  return previous;
}

std::int32_t CTextProgressCtrl::OnStepIt() {
  const std::int32_t previous = StepIt();
  Invalidate();
  return previous;
}

std::uint32_t CTextProgressCtrl::OnSetRange32(std::int32_t low, std::int32_t high) {
  // Taken before SetRange overwrites the bounds. Just the low 16 bits of each survive: 70000 comes
  // back as 4464 and -1 as 65535.
  const std::uint32_t previous =
      (static_cast<std::uint32_t>(GetLower()) & 0xFFFF) | ((static_cast<std::uint32_t>(GetUpper()) & 0xFFFF) << 16);
  SetRange(low, high);
  Invalidate();
  return previous;
}

std::int32_t CTextProgressCtrl::OnGetRange(bool wantLow, PBRANGE* range) const {
  if (range != nullptr) {
    range->iLow = GetLower();
    range->iHigh = GetUpper();
  }
  return wantLow ? GetLower() : GetUpper();
}

Color CTextProgressCtrl::OnSetBarColor(Color second, Color first) {
  SetGradientColors({first, second != 0 ? second : first});
  // The result is this fixed value, not the colours that were set before.
  return kDefaultColor;
}

Color CTextProgressCtrl::OnSetBkColor(Color color) {
  SetBackgroundColor(color);
  return kDefaultColor;
}

int CTextProgressCtrl::OnSetText(const char* newText) {
  SetText(newText != nullptr ? std::string(newText) : std::string());
  Invalidate();
  return 1;
}

int CTextProgressCtrl::OnGetText(int bufferSize, char* buffer) const {
  if (bufferSize <= 0 || buffer == nullptr) return 0;
  const std::string& barText = GetBarText();
  // The check above makes bufferSize at least 1, so the subtraction cannot go below zero before
  // the cast. A buffer of 5 takes 4 characters and the zero.
  const std::size_t count = std::min(barText.size(), static_cast<std::size_t>(bufferSize - 1));
  std::memcpy(buffer, barText.data(), count);
  buffer[count] = '\0';
  return static_cast<int>(count);
}

int CTextProgressCtrl::OnSetFont(FontRef font, bool redraw) {
  SetBarFont(font);
  // repaint draws before it returns, where Invalidate waits for the event loop. Without redraw the
  // new font shows at the next paint.
  if (redraw) repaint();
  return 0;
}

void CTextProgressCtrl::OnTimer(int id) {
  if (id == kStepTimerId) {
    StepIt();
    Invalidate();
  } else if (id == kScrollTimerId) {
    AdvanceScroll(scrollStep);
    Invalidate();
  }
}

void CTextProgressCtrl::SetTimer(int id, int intervalMs) {
  // Starting a timer that already runs restarts it with the new interval.
  if (id == kStepTimerId) stepTimer.start(intervalMs, this);
  if (id == kScrollTimerId) scrollTimer.start(intervalMs, this);
}

void CTextProgressCtrl::KillTimer(int id) {
  if (id == kStepTimerId) stepTimer.stop();
  if (id == kScrollTimerId) scrollTimer.stop();
}

void CTextProgressCtrl::timerEvent(QTimerEvent* event) {
  // A stopped QBasicTimer has the id 0, which no timer event carries, so a stopped timer matches
  // nothing here.
  if (event->timerId() == stepTimer.timerId()) {
    OnTimer(kStepTimerId);
  } else if (event->timerId() == scrollTimer.timerId()) {
    OnTimer(kScrollTimerId);
  }
  QWidget::timerEvent(event);
}
