/*
 * Carries out the vxui drawing calls (fills, text runs, button frames) with a QPainter. Attach
 * sets the painter and captures its font, which then serves as the base for every font the surface
 * resolves. An offscreen surface is the same surface attached to a painter on a pixmap of its own,
 * and closing it draws that pixmap onto the target painter. The target painter must therefore
 * outlive the offscreen surface and still be active when it closes.
 */
#include "ui/qt/QtSurface.h"

#include <QtWidgets/qdrawutil.h>
#include <QFontMetrics>
#include <QPaintDevice>
#include <QPalette>
#include <QString>

using namespace vxui;

namespace {

QRect ToQRect(const Rect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

}  // namespace

CQtSurface::CQtSurface(QPainter& p) { Attach(&p); }

// The font is read once, here, so a later setFont on the painter does not change the base font;
// set it before attaching.
void CQtSurface::Attach(QPainter* p) {
  painter = p;
  ownFont = p->font();
}

// An empty face name or a size of 0 keeps the base font's value, while bold and italic are always
// overwritten. The size is in tenths of a point: 85 gives 8.5 points.
QFont CQtSurface::ToQFont(const LogicalFont& font, const QFont& base) {
  QFont f = base;
  if (!font.faceName.empty()) f.setFamily(QString::fromStdString(font.faceName));
  if (font.pointSize10 > 0) f.setPointSizeF(font.pointSize10 / 10.0);
  f.setBold(font.weight >= 600);
  f.setItalic(font.italic);
  return f;
}

QFont CQtSurface::FontFor(FontRef font) const { return font != nullptr ? ToQFont(*font, ownFont) : ownFont; }

void CQtSurface::FillSolidRect(const Rect& r, Color color) {
  if (r.IsEmpty()) return;
  painter->fillRect(ToQRect(r), ToQColor(color));
}

Size CQtSurface::GetTextExtent(FontRef font, const std::string& text) {
  const QFontMetrics metrics(FontFor(font), painter->device());
  return {metrics.horizontalAdvance(QString::fromStdString(text)), metrics.height()};
}

void CQtSurface::DrawTextRun(const TextRun& run) {
  const QFont font = FontFor(run.font);
  const QFontMetrics metrics(font, painter->device());
  const QString text = QString::fromStdString(run.text);
  const int cx = metrics.horizontalAdvance(text);
  const int cy = metrics.height();

  painter->save();
  // Set before the translate and rotate below, so the clip stays in the caller's unrotated
  // coordinates.
  if (run.clipped) painter->setClipRect(ToQRect(run.clip), Qt::IntersectClip);
  painter->setFont(font);
  painter->translate(run.x, run.y);
  // QPainter turns clockwise for positive degrees, so the negation makes a positive run.angle turn
  // counter-clockwise.
  if (run.angle != 0) painter->rotate(-run.angle);
  // The text's box in its own frame.
  const QRect box = run.anchor == TextRun::Anchor::BottomCenter ? QRect(-(cx / 2), -cy, cx, cy) : QRect(0, 0, cx, cy);
  if (run.embossed) {
    // The disabled look: a light copy one pixel down and right under a grey one.
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic | Qt::TextDontClip;
    painter->setPen(ToQColor(SystemColor(kColorButtonHighlight)));
    painter->drawText(box.translated(1, 1), flags, text);
    painter->setPen(ToQColor(SystemColor(kColorButtonShadow)));
    painter->drawText(box, flags, text);
  } else {
    painter->setPen(ToQColor(run.color));
    // This drawText overload takes the baseline, hence the ascent added to the box's top.
    painter->drawText(QPoint(box.left(), box.top() + metrics.ascent()), text);
  }
  painter->restore();
}

int CQtSurface::GetColorDepth() { return painter->device() != nullptr ? painter->device()->depth() : 32; }

void CQtSurface::DrawPushButtonFrame(const Rect& r, bool pushed) {
  if (r.IsEmpty()) return;
  QPalette palette;
  palette.setColor(QPalette::Button, ToQColor(SystemColor(kColorButtonFace)));
  palette.setColor(QPalette::Light, ToQColor(SystemColor(kColorButtonHighlight)));
  palette.setColor(QPalette::Midlight, ToQColor(SystemColor(kColorButtonFace)));
  palette.setColor(QPalette::Mid, ToQColor(SystemColor(kColorButtonShadow)));
  palette.setColor(QPalette::Dark, ToQColor(SystemColor(kColorButtonShadow)));
  palette.setColor(QPalette::Shadow, QColor(0, 0, 0));
  const QBrush face(ToQColor(SystemColor(kColorButtonFace)));
  qDrawWinButton(painter, ToQRect(r), palette, pushed, &face);
}

std::unique_ptr<CDrawSurface> CQtSurface::OpenOffscreen(const Rect& r, bool copyContent) {
  return std::make_unique<COffscreenDC>(*painter, r, copyContent);
}

COffscreenDC::COffscreenDC(QPainter& targetPainter, const Rect& r, bool /*copyContent*/)
    : target(&targetPainter), rect(r) {
  const qreal ratio = target->device() != nullptr ? target->device()->devicePixelRatioF() : 1.0;
  // Sized in device pixels: 100 x 20 at ratio 1.5 gives 150 x 30. The minimum of 1 keeps an empty
  // rectangle from making a null pixmap, which cannot be painted on.
  image = QPixmap(QSize(std::max(1, r.Width()), std::max(1, r.Height())) * ratio);
  image.setDevicePixelRatio(ratio);
  // The image starts transparent and is composed over the target, so whatever the target
  // shows in the rectangle stays visible where nothing is painted: that is the content
  // copy that copyContent asks for, whatever kind of device the target is.
  image.fill(Qt::transparent);
  imagePainter.begin(&image);
  imagePainter.setFont(target->font());
  imagePainter.setRenderHints(target->renderHints());
  // Lets callers keep using the target's coordinates: the point (r.left, r.top) lands on the
  // pixmap's origin.
  imagePainter.translate(-r.left, -r.top);
  Attach(&imagePainter);
  open = true;
}

COffscreenDC::~COffscreenDC() { Close(); }

void COffscreenDC::Close() {
  // An explicit Close followed by the destructor's draws the image only once.
  if (!open) return;
  open = false;
  imagePainter.end();
  if (!rect.IsEmpty()) target->drawPixmap(QPoint(rect.left, rect.top), image);
}
