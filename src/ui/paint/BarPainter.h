// State and painting of a progress bar that shows a line of text over it. The painter has
// no window of its own: CTextProgressCtrl puts it on a widget, and the tests drive it over
// a recording surface.
#pragma once

#include <cstdint>
#include <string>

#include "ui/paint/Color.h"
#include "ui/paint/DrawSurface.h"
#include "ui/paint/GradientFill.h"

namespace vxui {

// Style bits of the bar (the low 16 bits of the control's style word).
constexpr std::uint32_t kBarVertical = 0x0004;
constexpr std::uint32_t TPB_ALIGN_LEFT = 0x0010;
constexpr std::uint32_t TPB_ALIGN_RIGHT = 0x0020;
constexpr std::uint32_t TPB_ALIGN_TOP = 0x0040;
constexpr std::uint32_t TPB_ALIGN_BOTTOM = 0x0080;
constexpr std::uint32_t TPB_ALIGN_MASK = 0x00F0;
constexpr std::uint32_t TPB_TEXT_NONE = 0x0000;
constexpr std::uint32_t TPB_TEXT_PERCENT = 0x0100;
constexpr std::uint32_t TPB_TEXT_POSITION = 0x0200;
constexpr std::uint32_t TPB_TEXT_ONLY = 0x0300;
constexpr std::uint32_t TPB_TEXT_MASK = 0x0300;
constexpr std::uint32_t TPB_TEXT_ON_BAR = 0x1000;
constexpr std::uint32_t TPB_FIT_GRADIENT = 0x2000;
constexpr std::uint32_t TPB_BACKWARD = 0x4000;
constexpr std::uint32_t TPB_SEGMENT = 0x8000;

// What the geometry and text operations work on.
struct BarDrawInfo {
  CDrawSurface* surface = nullptr;
  std::uint32_t style = 0;
  Rect rect;
  std::int32_t pos = 0;
  std::int32_t lower = 0;
  std::int32_t upper = 0;
};

// Offsets in pixels along the bar's axis from its origin edge: left (right under
// TPB_BACKWARD); for a vertical bar bottom (top under TPB_BACKWARD).
struct BarSpan {
  std::int32_t start = 0;
  std::int32_t end = 0;
  friend bool operator==(const BarSpan&, const BarSpan&) = default;
};

// Where and how DrawBarText places its text: the reference point (bottom centre of the
// text), its colour, font and angle.
struct BarTextPlacement {
  std::int32_t x = 0;
  std::int32_t y = 0;
  Color color = 0;
  FontRef font = nullptr;
  int angle = 0;
};

class CBarPainter : public CGradientFill {
 public:
  CBarPainter();
  ~CBarPainter() override = default;

  // Range; the bounds are sorted and the position clamped into the new range.
  void SetRange(std::int32_t a, std::int32_t b);
  void GetRange(std::int32_t& lowerOut, std::int32_t& upperOut) const {
    lowerOut = lower;
    upperOut = upper;
  }
  std::int32_t GetLower() const { return lower; }
  std::int32_t GetUpper() const { return upper; }
  // Each returns the previous position.
  std::int32_t SetPos(std::int32_t p);
  std::int32_t OffsetPos(std::int32_t d);
  std::int32_t StepIt();
  std::int32_t GetPos() const { return pos; }
  // Returns the previous step.
  std::int32_t SetStep(std::int32_t s);
  std::int32_t GetStep() const { return step; }

  // Text and text mode (TPB_TEXT_*). An empty text or mode 0 clears both.
  void SetBarText(const std::string& text, std::uint32_t mode);
  const std::string& GetBarText() const { return text; }
  // Replaces the text and keeps the mode.
  void SetText(const std::string& t) { text = t; }

  Color GetBackgroundColor() const { return backgroundColor; }
  void SetBackgroundColor(Color c) { backgroundColor = c; }  // kNoColor: leave the screen
  Color GetTextOnBarColor() const { return textOnBarColor; }
  Color GetTextOnBackgroundColor() const { return textOnBackgroundColor; }
  void SetTextColors(Color onBar, Color onBackground) {
    textOnBarColor = onBar;
    textOnBackgroundColor = onBackground;
  }

  FontRef GetBarFont() const { return font; }
  void SetBarFont(FontRef f) { font = f; }  // not owned

  std::int32_t GetSegmentTail() const { return segmentTail; }
  std::int32_t GetSegmentLength() const { return segmentLength; }
  void SetSegmentLength(std::int32_t len) { segmentLength = len; }
  std::int32_t GetScrollOffset() const { return scrollOffset; }
  void SetScrollOffset(std::int32_t offset) { scrollOffset = offset; }
  // Advances the scroll offset by delta, modulo the range length (the sign of the
  // remainder follows the dividend). An empty range keeps the offset at 0.
  void AdvanceScroll(std::int32_t delta);

  // Paints the whole bar into rect of surface through one off-screen surface.
  void PaintBar(CDrawSurface& surface, const Rect& rect);

  // Maps a span to a rectangle inside info.rect.
  static Rect BarRect(const BarDrawInfo& info, const BarSpan& span);

  virtual std::uint32_t GetBarStyle() const { return style; }
  virtual void ModifyBarStyle(std::uint32_t remove, std::uint32_t add) { style = (style & ~remove) | add; }
  virtual void DrawBarText(const BarDrawInfo& info, const BarSpan& full, const BarSpan& filled);
  virtual void DrawClippedText(const BarDrawInfo& info, const BarSpan& span, const std::string& s,
                               const BarTextPlacement& at);
  // Moves the running segment (TPB_SEGMENT) to value, or by value when relative. Without
  // TPB_SEGMENT it does nothing and gives false.
  virtual bool MoveSegment(std::int32_t value, bool relative);
  virtual std::string FormatBarText(const BarDrawInfo& info, const std::string& t, float value);
  virtual float GetBarValue(const BarDrawInfo& info);
  // Hooks of the position rule: OnPosChanging may refuse a change by giving false.
  virtual bool OnPosChanging(std::int32_t oldPos, std::int32_t newPos);
  virtual void OnPosChanged(std::int32_t newPos);

 protected:
  // The position rule: clamp into the range; on a change ask OnPosChanging, then set.
  void ApplyPos(std::int64_t p);
  BarDrawInfo MakeInfo(CDrawSurface* surface, const Rect& rect) const;

 private:
  Color backgroundColor;
  Color textOnBarColor;
  Color textOnBackgroundColor;
  std::int32_t segmentTail = 0;
  std::int32_t segmentLength = 40;
  std::int32_t step = 10;
  std::int32_t lower = 0;
  std::int32_t upper = 100;
  std::string text;
  FontRef font = nullptr;
  std::uint32_t style = TPB_ALIGN_MASK;
  std::int32_t pos = 0;
  std::int32_t scrollOffset = 0;
};

}  // namespace vxui
