/*
 * Logs drawing operations and passes them on to an inner surface when there is one. Off-screen
 * surfaces share the log of the surface that opened them, so nested drawing appears in one
 * sequence in call order. Each operation is logged before it is forwarded; queries are answered
 * but not logged.
 */
#include "ui/paint/RecordingSurface.h"

#include <utility>

namespace vxui {

// An off-screen surface of a recording: records into the same log, owns the inner
// off-screen surface (if any), and records its closing before the inner one transfers.
class CRecordingSurface::Offscreen : public CRecordingSurface {
 public:
  // The base is initialised before the members, so it takes the raw pointer while innerOffscreen
  // still holds the surface; only then does ownership move to ownedInner.
  Offscreen(Options options, std::unique_ptr<CDrawSurface> innerOffscreen, std::shared_ptr<std::vector<DrawOp>> l,
            int level, Rect r)
      : CRecordingSurface(options, innerOffscreen.get(), std::move(l), level),
        ownedInner(std::move(innerOffscreen)),
        rect(r) {}
  // The body runs before ownedInner is destroyed, which puts the closing ahead of the inner
  // transfer. It bypasses Record to log the opener's depth, so that opening and closing carry the
  // same level.
  ~Offscreen() override {
    DrawOp op;
    op.kind = DrawOp::Kind::CloseOffscreen;
    op.rect = rect;
    op.depth = depth - 1;
    log->push_back(op);
  }

 private:
  std::unique_ptr<CDrawSurface> ownedInner;
  Rect rect;
};

// The inner surface is not owned here and must outlive this one.
CRecordingSurface::CRecordingSurface(Options options, CDrawSurface* innerSurface)
    : CRecordingSurface(options, innerSurface, std::make_shared<std::vector<DrawOp>>(), 0) {}

CRecordingSurface::CRecordingSurface(Options options, CDrawSurface* innerSurface,
                                     std::shared_ptr<std::vector<DrawOp>> sharedLog, int level)
    : opts(options), inner(innerSurface), log(std::move(sharedLog)), depth(level) {}

void CRecordingSurface::Record(DrawOp op) {
  op.depth = depth;
  log->push_back(std::move(op));
}

// Returns copies, which stay valid after Clear.
std::vector<DrawOp> CRecordingSurface::OpsOf(DrawOp::Kind kind) const {
  std::vector<DrawOp> result;
  for (const DrawOp& op : *log) {
    if (op.kind == kind) result.push_back(op);
  }
  return result;
}

void CRecordingSurface::FillSolidRect(const Rect& r, Color color) {
  DrawOp op;
  op.kind = DrawOp::Kind::Fill;
  op.rect = r;
  op.color = color;
  Record(op);
  if (inner != nullptr) inner->FillSolidRect(r, color);
}

Size CRecordingSurface::GetTextExtent(FontRef font, const std::string& text) {
  if (inner != nullptr) return inner->GetTextExtent(font, text);
  // The size counts bytes, not characters, so a multi-byte UTF-8 character measures wider. With
  // the default options "abc" is 24 by 16.
  return {static_cast<std::int32_t>(text.size()) * opts.charWidth, opts.lineHeight};
}

void CRecordingSurface::DrawTextRun(const TextRun& run) {
  DrawOp op;
  op.kind = DrawOp::Kind::Text;
  // A run that is not clipped normally leaves this rectangle empty; the position is in op.text.
  op.rect = run.clip;
  op.color = run.color;
  op.text = run;
  Record(op);
  if (inner != nullptr) inner->DrawTextRun(run);
}

int CRecordingSurface::GetFontEscapement(FontRef font) {
  return inner != nullptr ? inner->GetFontEscapement(font) : CDrawSurface::GetFontEscapement(font);
}

int CRecordingSurface::GetColorDepth() { return inner != nullptr ? inner->GetColorDepth() : opts.colorDepth; }

bool CRecordingSurface::HasPalette() { return inner != nullptr ? inner->HasPalette() : opts.palette; }

void CRecordingSurface::DrawPushButtonFrame(const Rect& r, bool pushed) {
  DrawOp op;
  op.kind = DrawOp::Kind::ButtonFrame;
  op.rect = r;
  op.flag = pushed;
  Record(op);
  if (inner != nullptr) inner->DrawPushButtonFrame(r, pushed);
}

std::unique_ptr<CDrawSurface> CRecordingSurface::OpenOffscreen(const Rect& r, bool copyContent) {
  DrawOp op;
  op.kind = DrawOp::Kind::OpenOffscreen;
  op.rect = r;
  op.flag = copyContent;
  Record(op);
  std::unique_ptr<CDrawSurface> innerOffscreen;
  if (inner != nullptr) innerOffscreen = inner->OpenOffscreen(r, copyContent);
  // The new surface shares ownership of the log and stamps its operations one level deeper:
  // opening at 0, drawing at 1, closing at 0. Without an inner surface it has none either and
  // measures with the same fixed metrics.
  return std::make_unique<Offscreen>(opts, std::move(innerOffscreen), log, depth + 1, r);
}

}  // namespace vxui
