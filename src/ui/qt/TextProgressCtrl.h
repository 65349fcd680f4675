// A progress bar widget that shows a line of text over its bar. All of its state and
// painting live in CBarPainter; the widget supplies the style word, the repaint and the
// bar's window messages, each as an ordinary call with the message's arguments and result.
#pragma once

#include <QBasicTimer>
#include <QWidget>
#include <cstdint>
#include <string>

#include "ui/paint/BarPainter.h"

// The pair that OnGetRange fills in.
struct PBRANGE {
  std::int32_t iLow = 0;
  std::int32_t iHigh = 0;
};

// Timer numbers the bar reacts to.
constexpr int kStepTimerId = 11;
constexpr int kScrollTimerId = 12;

class CTextProgressCtrl : public QWidget, public vxui::CBarPainter {
  Q_OBJECT

 public:
  explicit CTextProgressCtrl(QWidget* parent = nullptr);
  ~CTextProgressCtrl() override;

  // The window's style word; the bar reads its low 16 bits.
  std::uint32_t GetBarStyle() const override { return windowStyle; }
  // Changes the style word and repaints the whole bar.
  void ModifyBarStyle(std::uint32_t remove, std::uint32_t add) override;

  // A one-pixel frame in the button-shadow colour around the bar, outside the area the bar
  // paints (on by default, so that an empty bar is still seen on the window's face).
  bool HasFrame() const { return framed; }
  void SetFrame(bool on);
  // The area the bar paints: the widget without its frame.
  vxui::Rect ClientRect() const;

  // Marks the whole bar for repaint.
  void Invalidate() { update(); }

  // Convenience for a window: one solid bar colour (two equal gradient colours).
  void SetBarColor(vxui::Color color) { SetGradientColors({color, color}); }

  // Amount added to the scroll offset per tick of the scroll timer (default 1).
  std::int32_t GetScrollStep() const { return scrollStep; }
  void SetScrollStep(std::int32_t s) { scrollStep = s; }
  // Starts or stops timer 11 (step) or 12 (scroll); other numbers are ignored.
  void SetTimer(int id, int intervalMs);
  void KillTimer(int id);

  // The bar's messages. "Invalidate" below means the whole bar is repainted later.
  int OnEraseBkgnd() { return 1; }  // nothing is erased
  // Lower bound in bits 0-15, upper in 16-31, both unsigned; as OnSetRange32.
  std::uint32_t OnSetRange(std::uint32_t packed);
  std::int32_t OnSetPos(std::int32_t p);    // SetPos, invalidate; previous position
  std::int32_t OnDeltaPos(std::int32_t d);  // OffsetPos, invalidate; previous position
  std::int32_t OnSetStep(std::int32_t s);   // SetStep, invalidate; previous step
  std::int32_t OnStepIt();                  // StepIt, invalidate; previous position
  // SetRange, invalidate; previous lower in bits 0-15 and previous upper in bits 16-31.
  std::uint32_t OnSetRange32(std::int32_t low, std::int32_t high);
  // Fills range (if given) with lower and upper; gives lower when wantLow, else upper.
  std::int32_t OnGetRange(bool wantLow, PBRANGE* range) const;
  std::int32_t OnGetPos() const { return GetPos(); }
  // Gradient colours first, second (first stands for second when second is 0); no repaint.
  vxui::Color OnSetBarColor(vxui::Color second, vxui::Color first);
  // Background colour; no repaint.
  vxui::Color OnSetBkColor(vxui::Color color);
  // Replaces the text (null: empty), keeps the text mode, invalidates; gives 1.
  int OnSetText(const char* newText);
  // Copies at most bufferSize - 1 characters and a terminating zero; gives the number copied.
  int OnGetText(int bufferSize, char* buffer) const;
  int OnGetTextLength() const { return static_cast<int>(GetBarText().size()); }
  vxui::FontRef OnGetFont() const { return GetBarFont(); }
  // The font is not owned; with redraw the bar is repainted at once. Gives 0.
  int OnSetFont(vxui::FontRef font, bool redraw);
  // 11: StepIt and invalidate; 12: advance the scroll and invalidate.
  void OnTimer(int id);

  QSize sizeHint() const override { return QSize(200, 20); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  std::uint32_t windowStyle = vxui::TPB_ALIGN_MASK;
  std::int32_t scrollStep = 1;
  bool framed = true;
  QBasicTimer stepTimer;
  QBasicTimer scrollTimer;
};
