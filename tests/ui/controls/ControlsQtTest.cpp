// The widgets and the QPainter path, run headless on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <cstring>
#include <set>

#include "ui/paint/RecordingSurface.h"
#include "ui/qt/OwnerDrawButton.h"
#include "ui/qt/QtSurface.h"
#include "ui/qt/TextProgressCtrl.h"

using namespace vxui;

namespace {

constexpr Color kGreen = Rgb(0, 255, 0);
constexpr Color kRed = Rgb(255, 0, 0);
constexpr Color kOnBar = Rgb(255, 255, 255);
constexpr Color kOnBackground = Rgb(0, 0, 128);

// Alpha is dropped, so a grabbed pixel can be compared directly with the Color constants and with
// SystemColor.
Color ToColorRef(QRgb rgb) { return Rgb(qRed(rgb), qGreen(rgb), qBlue(rgb)); }

// Right and bottom edges are excluded, so of two rectangles that touch, one alone claims a pixel
// on the border.
bool Contains(const Rect& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// Without antialiasing a glyph pixel has exactly the text colour. Blended edge pixels would match
// neither the fill nor the text colour, and the exact comparisons below would fail. The size is
// set in pixels so that it does not depend on the screen resolution.
QFont CrispFont() {
  QFont font("DejaVu Sans");
  font.setPixelSize(12);
  font.setStyleStrategy(QFont::NoAntialias);
  return font;
}

TEST(TextProgressCtrl, GetTextCopiesWhatFitsInTheBuffer) {
  CTextProgressCtrl bar;
  EXPECT_EQ(bar.OnSetText("Waiting program..."), 1);
  EXPECT_EQ(bar.OnGetTextLength(), 18);

  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  // The size counts the terminator: 4 bytes hold three characters and the zero, and the result
  // counts the characters alone. Size 1 therefore leaves room for just the zero, and size 0 or a
  // null buffer gives 0.
  EXPECT_EQ(bar.OnGetText(4, buffer), 3);
  EXPECT_STREQ(buffer, "Wai");
  EXPECT_EQ(buffer[4], 'x');  // nothing written past the given size

  char big[64];
  EXPECT_EQ(bar.OnGetText(sizeof big, big), 18);
  EXPECT_STREQ(big, "Waiting program...");
  EXPECT_EQ(bar.OnGetText(1, buffer), 0);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(bar.OnGetText(0, buffer), 0);
  EXPECT_EQ(bar.OnGetText(4, nullptr), 0);

  // Setting the text keeps the text mode.
  bar.SetBarText("x", TPB_TEXT_PERCENT);
  // A null text counts as an empty one.
  bar.OnSetText(nullptr);
  EXPECT_EQ(bar.GetBarStyle() & TPB_TEXT_MASK, TPB_TEXT_PERCENT);
  EXPECT_EQ(bar.OnGetTextLength(), 0);
}

TEST(TextProgressCtrl, RangeAndPositionMessages) {
  CTextProgressCtrl bar;
  // The old range comes back packed, low limit in the low 16 bits and high limit in the upper 16.
  // A new bar has 0 to 100. OnSetRange takes its new limits in the same packing, so its result
  // here is the 10 to 500 just set.
  EXPECT_EQ(bar.OnSetRange32(10, 500), 0u | (100u << 16));
  EXPECT_EQ(bar.OnSetRange(0u | (100u << 16)), 10u | (500u << 16));
  PBRANGE range;
  // The flag picks the limit that is returned, true for the low one and false for the high one.
  // The structure receives both limits, and a null pointer skips it.
  EXPECT_EQ(bar.OnGetRange(true, &range), 0);
  EXPECT_EQ(range.iLow, 0);
  EXPECT_EQ(range.iHigh, 100);
  EXPECT_EQ(bar.OnGetRange(false, nullptr), 100);

  // The setters return the value they replace. 101 lies past the range and is stored as 100.
  EXPECT_EQ(bar.OnSetPos(101), 10);  // the range 10 to 500 had raised it to 10
  EXPECT_EQ(bar.OnGetPos(), 100);
  // The delta returns the old 100 and leaves 70. The step changes from its initial 10 to 5, so
  // OnStepIt returns 70 and moves on to 75.
  EXPECT_EQ(bar.OnDeltaPos(-30), 100);
  EXPECT_EQ(bar.OnSetStep(5), 10);
  EXPECT_EQ(bar.OnStepIt(), 70);
  EXPECT_EQ(bar.OnGetPos(), 75);

  // The step timer advances by the same step as OnStepIt, from 75 to 80.
  bar.OnTimer(kStepTimerId);
  EXPECT_EQ(bar.OnGetPos(), 80);
  // Three ticks of 40 make 120, which wraps round to 20. The position stays at 80 meanwhile.
  bar.SetScrollStep(40);
  bar.OnTimer(kScrollTimerId);
  bar.OnTimer(kScrollTimerId);
  bar.OnTimer(kScrollTimerId);
  EXPECT_EQ(bar.GetScrollOffset(), 20);
  bar.OnTimer(99);  // other timers change nothing
  EXPECT_EQ(bar.OnGetPos(), 80);

  // Both halves are unsigned 16-bit values.
  bar.OnSetRange(0xFFFFu | (0xFFFEu << 16));
  // The limits were passed in reverse, 65535 as low and 65534 as high, and come back in ascending
  // order. Read as signed 16-bit values they would be -1 and -2.
  EXPECT_EQ(bar.OnGetRange(true, nullptr), 65534);
  EXPECT_EQ(bar.OnGetRange(false, nullptr), 65535);
}

TEST(TextProgressCtrl, ColourAndFontMessages) {
  CTextProgressCtrl bar;
  // The second argument is the colour at the start of the bar. With 0 as the first argument it
  // serves for both ends; otherwise the first argument becomes the end colour, as the next call
  // shows.
  EXPECT_EQ(bar.OnSetBarColor(0, kRed), kDefaultColor);
  EXPECT_EQ(bar.GetGradientColors(), (std::vector<Color>{kRed, kRed}));
  bar.OnSetBarColor(kGreen, kRed);
  EXPECT_EQ(bar.GetGradientColors(), (std::vector<Color>{kRed, kGreen}));
  EXPECT_EQ(bar.OnSetBkColor(Rgb(1, 2, 3)), kDefaultColor);
  EXPECT_EQ(bar.GetBackgroundColor(), Rgb(1, 2, 3));

  EXPECT_EQ(bar.OnGetFont(), nullptr);
  const LogicalFont font{.faceName = "DejaVu Sans", .pointSize10 = 100};
  EXPECT_EQ(bar.OnSetFont(&font, true), 0);
  // The same address comes back, so the bar keeps the caller's pointer. The font must live as long
  // as the bar may use it.
  EXPECT_EQ(bar.OnGetFont(), &font);
  EXPECT_EQ(bar.OnEraseBkgnd(), 1);
}

TEST(TextProgressCtrl, StyleWordIsTheWidgets) {
  CTextProgressCtrl bar;
  // What the main window does when it lists the cables.
  bar.ModifyBarStyle(TPB_ALIGN_MASK, TPB_ALIGN_LEFT);
  // The whole style word is compared, so a new bar must have no bits set outside the alignment
  // mask.
  EXPECT_EQ(bar.GetBarStyle(), TPB_ALIGN_LEFT);
  bar.SetBarText("Ready", TPB_TEXT_ONLY);
  EXPECT_EQ(bar.GetBarStyle(), TPB_ALIGN_LEFT | TPB_TEXT_ONLY);
  // The segment's run-out toggles the widget's own style bit.
  bar.ModifyBarStyle(0, TPB_SEGMENT);
  // 150 runs past the default upper limit of 100, and that overrun flips the direction bit in
  // segment mode.
  bar.OnSetPos(150);
  EXPECT_TRUE(bar.GetBarStyle() & TPB_BACKWARD);
}

// Paints a bar into an image through the QPainter surface, recording on the way, and
// checks every pixel against the recording: each pixel has the colour of the last fill
// over it, except glyph pixels, which have the text colour of their side of the split.
TEST(QtSurface, OffscreenPaintMatchesTheRecording) {
  const int width = 240, height = 24;
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::black);
  CBarPainter bar;
  bar.SetBackgroundColor(Rgb(240, 240, 240));
  bar.SetTextColors(kOnBar, kOnBackground);
  bar.SetGradientColors({Rgb(0, 64, 0), Rgb(0, 255, 128)});
  bar.ModifyBarStyle(TPB_ALIGN_MASK, TPB_ALIGN_LEFT);
  // Wide capitals make the text long enough to lie on both sides of the split, so both text
  // colours get glyph pixels.
  bar.SetBarText("WWWW MMMM WWWW MMMM WWWW", TPB_TEXT_ONLY);
  bar.SetPos(45);

  QPainter painter(&image);
  painter.setFont(CrispFont());
  CQtSurface qt(painter);
  // The recorder passes its calls on to the QPainter surface, so the list and the image come from
  // one and the same PaintBar run.
  CRecordingSurface recording(CRecordingSurface::Options{}, &qt);
  bar.PaintBar(recording, Rect{0, 0, width, height});
  // Painting must have ended before the pixels are read.
  painter.end();

  const auto& ops = recording.Ops();
  ASSERT_EQ(ops.front().kind, DrawOp::Kind::OpenOffscreen);
  ASSERT_EQ(ops.back().kind, DrawOp::Kind::CloseOffscreen);
  const auto texts = recording.OpsOf(DrawOp::Kind::Text);
  // The text is drawn once for each side of the split, the second time for the filled part. That
  // part is 240 * 45 / 100 = 108 pixels wide.
  ASSERT_EQ(texts.size(), 2u);
  const Rect filled = texts[1].rect;
  ASSERT_EQ(filled, (Rect{0, 0, 108, height}));

  int glyphsOnBar = 0, glyphsOnBackground = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      Color expected = 0;
      for (const DrawOp& op : ops) {
        // Later fills cover earlier ones, so the search runs through the whole list and keeps the
        // last match.
        if (op.kind == DrawOp::Kind::Fill && Contains(op.rect, x, y)) expected = op.color;
      }
      const Color actual = ToColorRef(image.pixel(x, y));
      if (actual == expected) continue;
      const Color glyph = Contains(filled, x, y) ? kOnBar : kOnBackground;
      ASSERT_EQ(actual, glyph) << "pixel " << x << "," << y;
      ++(Contains(filled, x, y) ? glyphsOnBar : glyphsOnBackground);
    }
  }
  // A paint without any text would pass the loop above, since each pixel would equal its fill.
  // These counts make sure that glyphs appeared on both sides.
  EXPECT_GT(glyphsOnBar, 20);
  EXPECT_GT(glyphsOnBackground, 20);
}

TEST(TextProgressCtrl, WidgetPaintsTheMainWindowsBar) {
  CTextProgressCtrl bar;
  bar.setFont(CrispFont());
  bar.resize(200, 20);
  bar.ModifyBarStyle(TPB_ALIGN_MASK, TPB_ALIGN_LEFT);
  bar.SetBarText("Programming", TPB_TEXT_ONLY);
  bar.SetGradientColors({kGreen, kGreen});
  bar.OnSetPos(45);
  // Inside the one-pixel frame the bar is 198 pixels wide: 89 of them filled.
  ASSERT_EQ(bar.ClientRect(), (Rect{1, 1, 199, 19}));
  const QImage image = bar.grab().toImage();
  ASSERT_EQ(image.width(), 200);
  EXPECT_EQ(ToColorRef(image.pixel(0, 0)), SystemColor(kColorButtonShadow));
  // 198 * 45 / 100 is 89.1, cut to 89. The fill starts at x = 1 behind the frame, so 89 is its
  // last column and 90 the first of the background.
  EXPECT_EQ(ToColorRef(image.pixel(89, 1)), kGreen);
  EXPECT_EQ(ToColorRef(image.pixel(90, 1)), SystemColor(kColorButtonFace));
  EXPECT_EQ(ToColorRef(image.pixel(198, 18)), SystemColor(kColorButtonFace));
  EXPECT_EQ(ToColorRef(image.pixel(199, 19)), SystemColor(kColorButtonShadow));
  // Text on the filled part, in the caption-text colour.
  std::set<Color> onBar;
  for (int y = 1; y < 19; ++y) {
    for (int x = 1; x < 90; ++x) onBar.insert(ToColorRef(image.pixel(x, y)));
  }
  EXPECT_TRUE(onBar.count(SystemColor(kColorCaptionText)));

  // Without the frame the bar starts at the corner itself.
  bar.SetFrame(false);
  EXPECT_EQ(ToColorRef(bar.grab().toImage().pixel(0, 0)), kGreen);
}

TEST(TextProgressCtrl, NoBackgroundShowsTheParent) {
  QWidget parent;
  parent.resize(200, 20);
  QPalette palette = parent.palette();
  palette.setColor(QPalette::Window, QColor(255, 0, 255));
  parent.setPalette(palette);
  // The parent must paint its own magenta, because the bar leaves its unfilled part untouched
  // under kNoColor.
  parent.setAutoFillBackground(true);
  CTextProgressCtrl bar(&parent);
  bar.SetFrame(false);
  bar.resize(200, 20);
  bar.OnSetBkColor(kNoColor);
  bar.SetGradientColors({kRed, kRed});
  bar.OnSetPos(50);
  // Grabbing the parent draws the child over it, so the image shows both. At 50 percent of 200
  // pixels, x = 10 is filled and x = 150 is not.
  const QImage image = parent.grab().toImage();
  EXPECT_EQ(ToColorRef(image.pixel(10, 10)), kRed);
  EXPECT_EQ(ToColorRef(image.pixel(150, 10)), Rgb(255, 0, 255));
}

TEST(OwnerDrawButton, DrawsFrameFaceAndCaption) {
  COwnerDrawButton button;
  button.SetButtonTextColor(Rgb(0, 0, 255));
  // The caption is centred in the face: 2 + (96 - 16) / 2 = 42 and 2 + (26 - 16) / 2 = 7. A
  // pressed button moves it one pixel right and down, to 43 and 8.
  struct Case {
    unsigned state;
    bool pushed;
    Color face;
    int x, y;
    bool embossed;
  };
  // 100 x 30 button, caption "Go" of 16 x 16: face 96 x 26 from (2, 2).
  const Case cases[] = {
      {0, false, Rgb(243, 243, 243), 42, 7, false},
      {kDrawSelected, true, Rgb(243, 243, 243), 43, 8, false},
      {kDrawDisabled, false, SystemColor(kColorButtonFace), 42, 7, true},
  };
  for (const Case& c : cases) {
    CRecordingSurface rec;
    button.DrawItem(rec, Rect{0, 0, 100, 30}, c.state, "Go");
    const auto& ops = rec.Ops();
    ASSERT_EQ(ops.size(), 3u) << "state " << c.state;
    EXPECT_EQ(ops[0].kind, DrawOp::Kind::ButtonFrame);
    EXPECT_EQ(ops[0].rect, (Rect{0, 0, 100, 30}));
    EXPECT_EQ(ops[0].flag, c.pushed);
    EXPECT_EQ(ops[1].kind, DrawOp::Kind::Fill);
    EXPECT_EQ(ops[1].rect, (Rect{2, 2, 98, 28}));
    EXPECT_EQ(ops[1].color, c.face);
    const TextRun& text = ops[2].text;
    EXPECT_EQ(text.anchor, TextRun::Anchor::TopLeft);
    EXPECT_EQ(text.x, c.x) << "state " << c.state;
    EXPECT_EQ(text.y, c.y) << "state " << c.state;
    EXPECT_EQ(text.embossed, c.embossed);
    // An embossed caption takes its colours from the system, so the text colour is checked for the
    // plain ones alone.
    if (!c.embossed) {
      EXPECT_EQ(text.color, Rgb(0, 0, 255));
    }
  }

  // An empty caption: frame and face only.
  CRecordingSurface rec;
  button.DrawItem(rec, Rect{0, 0, 100, 30}, 0, "");
  EXPECT_EQ(rec.Ops().size(), 2u);
}

// The keyboard focus is marked by a rectangle in the caption's colour inside the face; a
// button given plain disabled colours draws its disabled caption in them, readable, instead
// of embossed grey on grey.
TEST(OwnerDrawButton, MarksTheFocusAndDrawsAReadableDisabledCaption) {
  COwnerDrawButton button;
  button.SetButtonTextColor(Rgb(0, 0, 255));
  CRecordingSurface focused;
  button.DrawItem(focused, Rect{0, 0, 100, 30}, kDrawFocus, "Go");
  std::vector<Rect> lines;
  for (const DrawOp& op : focused.Ops())
    if (op.kind == DrawOp::Kind::Fill && op.color == Rgb(0, 0, 255)) lines.push_back(op.rect);
  // Top, bottom, left and right edge, each one pixel thick, two pixels inside the face (2, 2, 98,
  // 28). The comparison also fixes the order in which they are drawn.
  const std::vector<Rect> expected = {{4, 4, 96, 5}, {4, 25, 96, 26}, {4, 4, 5, 26}, {95, 4, 96, 26}};
  EXPECT_EQ(lines, expected);

  // The caption colour comes first, the face colour second.
  button.SetDisabledColors(Rgb(0, 0, 128), Rgb(255, 255, 200));
  CRecordingSurface disabled;
  button.DrawItem(disabled, Rect{0, 0, 100, 30}, kDrawDisabled, "Programing (12s)");
  ASSERT_EQ(disabled.Ops().size(), 3u);
  EXPECT_EQ(disabled.Ops()[1].color, Rgb(255, 255, 200));
  EXPECT_FALSE(disabled.Ops()[2].text.embossed);
  EXPECT_EQ(disabled.Ops()[2].text.color, Rgb(0, 0, 128));
}

TEST(OwnerDrawButton, SecondPointFontReplacesTheFirst) {
  COwnerDrawButton button("Program Firmware");
  EXPECT_EQ(button.GetButtonFont(), nullptr);
  // The size is in tenths of a point, so 120 means 12.0 points.
  button.SetPointFont(120, "Arial");
  button.SetPointFont(120, "Verdana");
  ASSERT_NE(button.GetButtonFont(), nullptr);
  EXPECT_EQ(button.GetButtonFont()->family(), "Verdana");
  EXPECT_DOUBLE_EQ(button.GetButtonFont()->pointSizeF(), 12.0);
  EXPECT_EQ(button.font().family(), "Verdana");
}

TEST(OwnerDrawButton, WidgetPaintsPressedAndDisabled) {
  COwnerDrawButton button("Program Firmware");
  button.SetButtonTextColor(Rgb(0, 0, 255));
  button.resize(160, 40);
  QImage up = button.grab().toImage();
  EXPECT_EQ(ToColorRef(up.pixel(3, 3)), Rgb(243, 243, 243));
  EXPECT_EQ(ToColorRef(up.pixel(0, 0)), SystemColor(kColorButtonHighlight));  // raised frame

  // The pressed look is set without a click and taken back afterwards, so the disabled image below
  // shows one state alone.
  button.setDown(true);
  QImage down = button.grab().toImage();
  EXPECT_NE(ToColorRef(down.pixel(0, 0)), SystemColor(kColorButtonHighlight));  // pressed frame
  button.setDown(false);

  button.setEnabled(false);
  QImage off = button.grab().toImage();
  EXPECT_EQ(ToColorRef(off.pixel(3, 3)), SystemColor(kColorButtonFace));
  // The embossed caption uses the highlight and shadow colours, not the text colour.
  std::set<Color> colours;
  // The scan leaves out the two-pixel frame, whose own colours could otherwise satisfy the check
  // for the shadow colour.
  for (int y = 2; y < off.height() - 2; ++y) {
    for (int x = 2; x < off.width() - 2; ++x) colours.insert(ToColorRef(off.pixel(x, y)));
  }
  EXPECT_TRUE(colours.count(SystemColor(kColorButtonShadow)));
  EXPECT_FALSE(colours.count(button.GetTextColor()));
}

}  // namespace

int main(int argc, char** argv) {
  // Headless: the widgets render off-screen whatever display the environment names.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt chooses its platform plugin here, so the variable must be set before this line, and the
  // application must exist before a test creates a widget.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
