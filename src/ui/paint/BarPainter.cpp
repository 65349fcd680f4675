/*
 * Keeps a progress bar's range, position, text and style, and paints them in one pass. New
 * positions go through ApplyPos, which clamps them and consults the hooks; in segment mode
 * MoveSegment first works out the head and tail. PaintBar turns these values into pixel spans
 * counted from the bar's origin edge, and BarRect maps a span to a rectangle for each of the four
 * directions. The text comes last, over the bar, clipped to such spans. The setters here paint
 * nothing themselves.
 */
#include "ui/paint/BarPainter.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace vxui {

namespace {

std::int32_t ClampTo32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// Formats one integer conversion: flags from "-+ 0#", a width and a precision, as printf's
// %d would.
std::string FormatInt(int value, const std::string& flags, int width, int precision) {
  // Widened before the sign is dropped, because the negated smallest int does not fit in an int.
  const std::int64_t v = value;
  std::string digits = std::to_string(v < 0 ? -v : v);
  // Precision is a minimum number of digits: 5 with precision 3 gives "005", and 0 with precision
  // 0 gives no digits.
  if (precision >= 0) {
    if (precision == 0 && v == 0) digits.clear();
    if (digits.size() < static_cast<std::size_t>(precision)) {
      digits.insert(0, static_cast<std::size_t>(precision) - digits.size(), '0');
    }
  }
  auto flag = [&](char f) { return flags.find(f) != std::string::npos; };
  const std::string sign = v < 0 ? "-" : flag('+') ? "+" : flag(' ') ? " " : "";
  const std::size_t len = sign.size() + digits.size();
  const std::size_t pad =
      width > 0 && static_cast<std::size_t>(width) > len ? static_cast<std::size_t>(width) - len : 0;
  // Left alignment wins over zero padding, and a given precision turns zero padding off: for 5,
  // "%-4d" gives "5   ", "%04d" gives "0005" and "%04.2d" gives "  05".
  if (flag('-')) return sign + digits + std::string(pad, ' ');
  if (flag('0') && precision < 0) return sign + std::string(pad, '0') + digits;
  return std::string(pad, ' ') + sign + digits;
}

// Formats a template that carries one integer conversion (for example "%d%%" or
// "Done: %3d %%"). The template comes from the caller and is never handed to printf:
// "%%" gives a percent sign, the first integer conversion (with its flags, width and
// precision) receives value, and anything else is copied as it stands.
std::string FormatIntTemplate(const std::string& tpl, int value) {
  auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  std::string out;
  bool used = false;
  std::size_t i = 0;
  while (i < tpl.size()) {
    const char c = tpl[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 < tpl.size() && tpl[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    // Parse "%[flags][width][.precision](d|i)"; width and precision up to three digits.
    std::size_t j = i + 1;
    std::string flags;
    while (j < tpl.size() && std::string_view("-+ 0#").find(tpl[j]) != std::string_view::npos) flags += tpl[j++];
    int width = 0;
    // Three digits keep the width at 999 or less, so it cannot overflow. In "%1234d" the 4 then
    // stands where the d should be, and the whole conversion is copied as text.
    for (int n = 0; j < tpl.size() && isDigit(tpl[j]) && n < 3; ++j, ++n) width = width * 10 + (tpl[j] - '0');
    int precision = -1;
    if (j < tpl.size() && tpl[j] == '.') {
      ++j;
      precision = 0;
      for (int n = 0; j < tpl.size() && isDigit(tpl[j]) && n < 3; ++j, ++n) {
        precision = precision * 10 + (tpl[j] - '0');
      }
    }
    if (!used && j < tpl.size() && (tpl[j] == 'd' || tpl[j] == 'i')) {
      out += FormatInt(value, flags, width, precision);
      used = true;
      i = j + 1;
      continue;
    }
    // Copies just the percent sign; the loop then takes the characters after it as ordinary text,
    // so "%5x" comes out unchanged, as does a second "%d".
    out += c;
    ++i;
  }
  return out;
}

}  // namespace

CBarPainter::CBarPainter()
    : backgroundColor(SystemColor(kColorButtonFace)),
      textOnBarColor(SystemColor(kColorCaptionText)),
      textOnBackgroundColor(SystemColor(kColorButtonText)) {
  const Color caption = SystemColor(kColorActiveCaption);
  SetGradientColors({caption, caption});
}

void CBarPainter::SetRange(std::int32_t a, std::int32_t b) {
  lower = std::min(a, b);
  upper = std::max(a, b);
  // The old position may lie outside the new range: 80 becomes 50 when the range shrinks to 0..50,
  // and the hooks run as for any other change.
  ApplyPos(pos);
}

// Takes 64 bits so that callers can pass a sum that has not been clamped yet. A position that ends
// up unchanged calls neither hook; otherwise pos is set before OnPosChanged, so that hook already
// sees the new value in GetPos.
void CBarPainter::ApplyPos(std::int64_t p) {
  p = std::min<std::int64_t>(p, upper);
  p = std::max<std::int64_t>(p, lower);
  const auto result = static_cast<std::int32_t>(p);
  if (result == pos) return;
  if (OnPosChanging(pos, result)) {
    pos = result;
    OnPosChanged(result);
  }
}

std::int32_t CBarPainter::SetPos(std::int32_t p) {
  const std::int32_t previous = pos;
  if (GetBarStyle() & TPB_SEGMENT) {
    MoveSegment(p, false);
  } else {
    ApplyPos(p);
  }
  return previous;
}

std::int32_t CBarPainter::OffsetPos(std::int32_t d) {
  const std::int32_t previous = pos;
  if (GetBarStyle() & TPB_SEGMENT) {
    MoveSegment(d, true);
  } else {
    ApplyPos(static_cast<std::int64_t>(pos) + d);
  }
  return previous;
}

std::int32_t CBarPainter::StepIt() { return OffsetPos(step); }

std::int32_t CBarPainter::SetStep(std::int32_t s) {
  const std::int32_t previous = step;
  step = s;
  return previous;
}

void CBarPainter::SetBarText(const std::string& t, std::uint32_t mode) {
  // Keeps a caller's mode from changing the alignment, direction or segment bits.
  mode &= TPB_TEXT_MASK;
  if (!t.empty() && mode != 0) {
    ModifyBarStyle(TPB_TEXT_MASK, mode);
    text = t;
  } else {
    ModifyBarStyle(TPB_TEXT_MASK, 0);
    text.clear();
  }
}

void CBarPainter::AdvanceScroll(std::int32_t delta) {
  const std::int64_t range = static_cast<std::int64_t>(upper) - lower;
  if (range == 0) {
    scrollOffset = 0;
    return;
  }
  // With range 100, offset 95 and delta 10 give 5, while offset 0 and delta -5 give -5.
  scrollOffset = static_cast<std::int32_t>((static_cast<std::int64_t>(scrollOffset) + delta) % range);
}

bool CBarPainter::OnPosChanging(std::int32_t, std::int32_t) { return true; }

void CBarPainter::OnPosChanged(std::int32_t) {}

// The head may run segmentLength past upper, so that the segment slides out of view before it
// returns. With range 0..100 and length 40, a head of 110 gives tail 70 while pos stays at 100.
// The next relative step of 10 recovers 110 as tail plus length and moves on to 120.
bool CBarPainter::MoveSegment(std::int32_t value, bool relative) {
  const std::uint32_t barStyle = GetBarStyle();
  if (!(barStyle & TPB_SEGMENT)) return false;
  std::int64_t head = value;
  if (relative) {
    std::int64_t base = pos;
    // The head has run past the end while the position stayed clamped at upper.
    if (pos == upper && static_cast<std::int64_t>(pos) - segmentTail < segmentLength) {
      base = static_cast<std::int64_t>(segmentTail) + segmentLength;
    }
    // The size of the step counts, not its sign: -10 advances the head as 10 does. The direction
    // lies in TPB_BACKWARD.
    head = std::llabs(static_cast<std::int64_t>(value)) + base;
  }
  const std::int64_t runOut = static_cast<std::int64_t>(upper) + segmentLength;
  // At a head of 140 in that example, tail and pos are both 100 and the segment is gone. A head of
  // 150 wraps to 10, with the tail held at 0.
  if (head > runOut) {
    head -= runOut - lower;
    if (head > runOut) head = runOut;
    // The segment comes back from the other edge.
    if (barStyle & TPB_BACKWARD) {
      ModifyBarStyle(TPB_BACKWARD, 0);
    } else {
      ModifyBarStyle(0, TPB_BACKWARD);
    }
  }
  segmentTail = ClampTo32(std::max<std::int64_t>(head - segmentLength, lower));
  ApplyPos(head);
  return true;
}

float CBarPainter::GetBarValue(const BarDrawInfo& info) {
  switch (info.style & TPB_TEXT_MASK) {
    case TPB_TEXT_PERCENT: {
      // Taken in double, since the difference of two 32-bit bounds can overflow. Position 30 in
      // the range 20..40 gives 50.
      const double range = static_cast<double>(info.upper) - info.lower;
      if (range == 0.0) return 0.0f;  // an empty range shows 0 %
      return static_cast<float>((static_cast<double>(info.pos) - info.lower) * 100.0 / range);
    }
    case TPB_TEXT_POSITION:
      return static_cast<float>(info.pos);
    default:
      return 0.0f;
  }
}

std::string CBarPainter::FormatBarText(const BarDrawInfo& info, const std::string& t, float value) {
  const std::uint32_t mode = info.style & TPB_TEXT_MASK;
  const bool number = mode == TPB_TEXT_PERCENT || mode == TPB_TEXT_POSITION;
  // Cuts towards zero, so 99.9 shows as 99 and 100 % waits for the end. The clamp is needed
  // because the largest 32-bit position rounds up as a float to 2147483648, which does not fit in
  // an int.
  const int truncated =
      static_cast<int>(std::clamp(std::trunc(static_cast<double>(value)), -2147483648.0, 2147483647.0));
  if (t.empty()) {
    if (!number) return {};
    return FormatIntTemplate(mode == TPB_TEXT_PERCENT ? "%d%%" : "%d", truncated);
  }
  if (mode == TPB_TEXT_ONLY) return t;
  if (number) return FormatIntTemplate(t, truncated);
  return {};
}

// In a bar 200 wide at left 0, the span 0..50 covers 0..50 forwards and 150..200 backwards.
// Vertical bars grow up from the bottom, or down from the top when backward.
Rect CBarPainter::BarRect(const BarDrawInfo& info, const BarSpan& span) {
  const Rect& r = info.rect;
  const bool backward = (info.style & TPB_BACKWARD) != 0;
  const std::int32_t len = span.end - span.start;
  if (info.style & kBarVertical) {
    const std::int32_t top = backward ? r.top + span.start : r.bottom - span.end;
    return {r.left, top, r.right, top + len};
  }
  const std::int32_t left = backward ? r.right - span.end : r.left + span.start;
  return {left, r.top, left + len, r.bottom};
}

BarDrawInfo CBarPainter::MakeInfo(CDrawSurface* surface, const Rect& rect) const {
  return {surface, GetBarStyle(), rect, pos, lower, upper};
}

void CBarPainter::PaintBar(CDrawSurface& target, const Rect& rect) {
  std::unique_ptr<CDrawSurface> offscreen = target.OpenOffscreen(rect, backgroundColor == kNoColor);
  CDrawSurface& dc = *offscreen;
  if (backgroundColor != kNoColor) dc.FillSolidRect(rect, backgroundColor);

  const BarDrawInfo info = MakeInfo(&dc, rect);
  // The position can still be outside the range if OnPosChanging refused the clamp after SetRange;
  // then just the background is painted, without bar or text.
  if (info.pos >= info.lower && info.pos <= info.upper) {
    const bool vertical = (info.style & kBarVertical) != 0;
    const std::int32_t length = vertical ? rect.Height() : rect.Width();
    const std::int64_t range = static_cast<std::int64_t>(info.upper) - info.lower;
    // An empty range has nothing to fill.
    auto toPixels = [&](std::int32_t value) -> std::int32_t {
      if (range == 0) return 0;
      return static_cast<std::int32_t>(
          std::trunc((static_cast<double>(value) - info.lower) * length / static_cast<double>(range)));
    };
    // A plain bar is filled from its origin edge, a segment from its tail.
    BarSpan filled{(info.style & TPB_SEGMENT) ? toPixels(segmentTail) : 0, toPixels(info.pos)};
    const BarSpan full{0, length};
    // Fitted, the gradient is squeezed into the filled part; otherwise it spans the whole bar and
    // the filled part uncovers a section of it.
    const BarSpan gradient = (info.style & TPB_FIT_GRADIENT) ? filled : full;
    const bool backward = (info.style & TPB_BACKWARD) != 0;
    if (vertical) {
      SetDirection(backward ? kFromTop : kFromBottom);
    } else {
      SetDirection(backward ? kFromRight : kFromLeft);
    }
    // The product is taken in 64 bits; the quotient is within the span's length.
    const std::int32_t shift =
        range == 0 ? 0
                   : static_cast<std::int32_t>(static_cast<std::int64_t>(gradient.end - gradient.start) * scrollOffset /
                                               range);
    // Draw takes the filled part relative to the gradient's start: a fill of 50..80 is passed as
    // 0..30 when fitted and as 50..80 otherwise. A scroll offset of 25 in a range of 100 shifts a
    // gradient of 200 pixels by 50.
    Draw(dc, BarRect(info, gradient), filled.start - gradient.start, filled.end - gradient.start, shift);
    DrawBarText(info, full, filled);
  }
  offscreen.reset();  // one transfer to the target
}

void CBarPainter::DrawBarText(const BarDrawInfo& info, const BarSpan& full, const BarSpan& filled) {
  if ((info.style & TPB_TEXT_MASK) == TPB_TEXT_NONE) return;
  const std::string s = FormatBarText(info, text, GetBarValue(info));
  if (s.empty()) return;
  CDrawSurface& dc = *info.surface;

  const int angle = font != nullptr ? dc.GetFontEscapement(font) / 10 : 0;
  const Size extent = dc.GetTextExtent(font, s);
  std::int32_t w = 0, h = 0, refX = 0, refY = 0;
  // The reference offsets are halved below, so a full text height here moves the point from the
  // text's centre to its bottom edge. At 90 degrees that edge faces right, at 270 left. At other
  // angles the offsets and sizes stay 0.
  switch (angle) {
    case 0:
      w = extent.cx, h = extent.cy, refX = 0, refY = extent.cy;
      break;
    case 90:
      w = extent.cy, h = extent.cx, refX = extent.cy, refY = 0;
      break;
    case 180:
      w = extent.cx, h = extent.cy, refX = 0, refY = -extent.cy;
      break;
    case 270:
      w = extent.cy, h = extent.cx, refX = -extent.cy, refY = 0;
      break;
    default:
      break;
  }

  const bool onBar = (info.style & TPB_TEXT_ON_BAR) != 0;
  Rect place = info.rect;
  if (onBar) {
    place = BarRect(info, filled);
    const std::int32_t along = (info.style & kBarVertical) ? h : w;
    if (along > filled.end - filled.start) return;  // does not fit on the bar
  }

  std::int32_t dx = refX;
  std::int32_t dy = refY;
  // Opposite alignment bits cancel out, so the default with all four set centres the text. For a
  // text 60 wide in a place 200 wide, unrotated, left alignment gives x = 30, right gives 170 and
  // both give 100.
  if (info.style & TPB_ALIGN_LEFT) dx += place.left - place.right + w;
  if (info.style & TPB_ALIGN_RIGHT) dx += place.right - place.left - w;
  if (info.style & TPB_ALIGN_TOP) dy += place.top - place.bottom + h;
  if (info.style & TPB_ALIGN_BOTTOM) dy += place.bottom - place.top - h;

  BarTextPlacement at;
  at.x = place.left + (place.Width() + dx) / 2;
  at.y = place.top + (place.Height() + dy) / 2;
  at.font = font;
  at.angle = angle;
  if (onBar) {
    at.color = textOnBarColor;
    DrawClippedText(info, filled, s, at);
    return;
  }
  at.color = textOnBackgroundColor;
  // The text is drawn over the whole bar first, then again at the same point in the other colour,
  // clipped to the filled part. A letter that straddles the bar's end so changes colour at that
  // edge.
  DrawClippedText(info, full, s, at);
  if (textOnBarColor != textOnBackgroundColor) {
    at.color = textOnBarColor;
    DrawClippedText(info, filled, s, at);
  }
}

void CBarPainter::DrawClippedText(const BarDrawInfo& info, const BarSpan& span, const std::string& s,
                                  const BarTextPlacement& at) {
  const Rect clip = BarRect(info, span);
  // An empty clip, such as the filled span at the lower bound, has no text to show.
  if (clip.IsEmpty()) return;
  TextRun run;
  run.text = s;
  run.x = at.x;
  run.y = at.y;
  run.anchor = TextRun::Anchor::BottomCenter;
  run.color = at.color;
  run.font = at.font;
  run.angle = at.angle;
  run.clipped = true;
  run.clip = clip;
  info.surface->DrawTextRun(run);
}

}  // namespace vxui
