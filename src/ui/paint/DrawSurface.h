// The drawing surface the display controls paint on: a handful of operations, so that the
// painting logic runs the same over a QPainter and over a recording used by the tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ui/paint/Color.h"

namespace vxui {

// A rectangle as left, top, right, bottom; right and bottom are exclusive.
struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;

  std::int32_t Width() const { return right - left; }
  std::int32_t Height() const { return bottom - top; }
  bool IsEmpty() const { return right <= left || bottom <= top; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Size {
  std::int32_t cx = 0;
  std::int32_t cy = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// A font description. Whoever hands a font to a control keeps it alive; the control only
// refers to it (FontRef). A null FontRef means the surface's own current font.
struct LogicalFont {
  std::string faceName;
  int pointSize10 = 90;  // size in tenths of a point
  int weight = 400;      // 400 normal, 700 bold
  bool italic = false;
  int escapement = 0;  // angle of the text line in tenths of a degree, counter-clockwise
};
using FontRef = const LogicalFont*;

// One piece of text to draw.
struct TextRun {
  enum class Anchor {
    BottomCenter,  // (x, y) is the bottom centre of the text's box, before rotation
    TopLeft,       // (x, y) is the top-left corner of the text's box
  };
  std::string text;
  std::int32_t x = 0;
  std::int32_t y = 0;
  Anchor anchor = Anchor::TopLeft;
  Color color = 0;
  FontRef font = nullptr;
  int angle = 0;  // degrees, counter-clockwise, around (x, y)
  bool clipped = false;
  Rect clip;              // only when clipped
  bool embossed = false;  // the disabled style: raised grey text; '&' marks a mnemonic
};

class CDrawSurface {
 public:
  virtual ~CDrawSurface() = default;

  // Fills r with one solid colour.
  virtual void FillSolidRect(const Rect& r, Color color) = 0;
  // Extent of text in font (null: the surface's current font).
  virtual Size GetTextExtent(FontRef font, const std::string& text) = 0;
  // Draws text with a transparent background.
  virtual void DrawTextRun(const TextRun& run) = 0;
  // Escapement of font in tenths of a degree (0 for the surface's own font).
  virtual int GetFontEscapement(FontRef font) { return font != nullptr ? font->escapement : 0; }
  // Bits per pixel times planes.
  virtual int GetColorDepth() = 0;
  // Whether the surface draws through a colour palette.
  virtual bool HasPalette() = 0;
  // Draws a push-button frame (raised, or pressed) over r.
  virtual void DrawPushButtonFrame(const Rect& r, bool pushed) = 0;
  // Opens an off-screen surface over r of this surface, in this surface's coordinates. Its
  // content goes to this surface in one transfer when it is destroyed. With copyContent
  // the off-screen surface starts with what this surface shows in r.
  virtual std::unique_ptr<CDrawSurface> OpenOffscreen(const Rect& r, bool copyContent) = 0;
};

// Width and height of the raised edge of a button frame (one per side).
constexpr int kEdgeWidth = 2;
constexpr int kEdgeHeight = 2;

}  // namespace vxui
