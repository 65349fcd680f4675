// A drawing surface that records every operation, for tests and diagnostics. On its own it
// measures text with fixed metrics (every character charWidth wide, lineHeight high); over
// an inner surface it passes every operation on and records it as well, so that a
// recording of a real paint carries the real text metrics.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/paint/DrawSurface.h"

namespace vxui {

struct DrawOp {
  enum class Kind { Fill, Text, ButtonFrame, OpenOffscreen, CloseOffscreen };
  Kind kind = Kind::Fill;
  Rect rect;  // Fill, ButtonFrame, OpenOffscreen, CloseOffscreen
  Color color = 0;
  bool flag = false;  // ButtonFrame: pushed; OpenOffscreen: content copied
  TextRun text;       // Text
  int depth = 0;      // off-screen nesting level the operation was drawn at
};

class CRecordingSurface : public CDrawSurface {
 public:
  struct Options {
    int charWidth = 8;
    int lineHeight = 16;
    int colorDepth = 32;
    bool palette = false;
  };

  CRecordingSurface() : CRecordingSurface(Options{}) {}
  explicit CRecordingSurface(Options options, CDrawSurface* inner = nullptr);

  const std::vector<DrawOp>& Ops() const { return *log; }
  void Clear() { log->clear(); }
  // The operations of one kind, in order.
  std::vector<DrawOp> OpsOf(DrawOp::Kind kind) const;

  void FillSolidRect(const Rect& r, Color color) override;
  Size GetTextExtent(FontRef font, const std::string& text) override;
  void DrawTextRun(const TextRun& run) override;
  int GetFontEscapement(FontRef font) override;
  int GetColorDepth() override;
  bool HasPalette() override;
  void DrawPushButtonFrame(const Rect& r, bool pushed) override;
  std::unique_ptr<CDrawSurface> OpenOffscreen(const Rect& r, bool copyContent) override;

 private:
  class Offscreen;
  CRecordingSurface(Options options, CDrawSurface* inner, std::shared_ptr<std::vector<DrawOp>> sharedLog, int level);
  void Record(DrawOp op);

  Options opts;
  CDrawSurface* inner;
  std::shared_ptr<std::vector<DrawOp>> log;
  int depth = 0;
};

}  // namespace vxui
