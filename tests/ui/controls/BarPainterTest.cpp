#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/paint/BarPainter.h"
#include "ui/paint/RecordingSurface.h"

using namespace vxui;

namespace {

constexpr Color kGreen = Rgb(0, 255, 0);
constexpr Color kOnBar = Rgb(255, 255, 255);
constexpr Color kOnBackground = Rgb(0, 0, 128);
constexpr Color kFace = Rgb(240, 240, 240);

// Counts the position hooks and can refuse changes.
class HookedPainter : public CBarPainter {
 public:
  bool OnPosChanging(std::int32_t oldPos, std::int32_t newPos) override {
    changing.push_back({oldPos, newPos});
    return accept;
  }
  void OnPosChanged(std::int32_t newPos) override { changed.push_back(newPos); }

  bool accept = true;
  std::vector<std::pair<std::int32_t, std::int32_t>> changing;
  std::vector<std::int32_t> changed;
};

// A painter with the main window's look: solid bar colour, two text colours.
class BarFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    bar.SetBackgroundColor(kFace);
    bar.SetTextColors(kOnBar, kOnBackground);
    bar.SetGradientColors({kGreen, kGreen});
  }
  // Paints into a 200 x 20 bar (8 x 16 pixels per character) and returns the operations.
  std::vector<DrawOp> Paint(Rect rect = Rect{0, 0, 200, 20}) {
    surface.Clear();
    bar.PaintBar(surface, rect);
    return surface.Ops();
  }
  std::vector<DrawOp> Texts() const { return surface.OpsOf(DrawOp::Kind::Text); }
  std::vector<DrawOp> Fills() const { return surface.OpsOf(DrawOp::Kind::Fill); }

  CBarPainter bar;
  CRecordingSurface surface;
};

TEST(BarPainterPosition, RangeIsSortedAndPositionClamped) {
  HookedPainter bar;
  bar.SetRange(100, 0);
  EXPECT_EQ(bar.GetLower(), 0);
  EXPECT_EQ(bar.GetUpper(), 100);

  EXPECT_EQ(bar.SetPos(40), 0);
  EXPECT_EQ(bar.SetPos(101), 40);  // previous position
  EXPECT_EQ(bar.GetPos(), 100);
  EXPECT_EQ(bar.SetPos(-5), 100);
  EXPECT_EQ(bar.GetPos(), 0);
  EXPECT_EQ(bar.changed, (std::vector<std::int32_t>{40, 100, 0}));

  // The same position again calls neither hook.
  bar.changing.clear();
  bar.changed.clear();
  bar.SetPos(0);
  bar.SetPos(-20);
  EXPECT_TRUE(bar.changing.empty());
  EXPECT_TRUE(bar.changed.empty());

  // A narrower range applies the position rule again.
  bar.SetPos(80);
  bar.SetRange(10, 50);
  EXPECT_EQ(bar.GetPos(), 50);
  EXPECT_EQ(bar.changing.back(), (std::pair<std::int32_t, std::int32_t>{80, 50}));
}

TEST(BarPainterPosition, RefusedChangeKeepsThePosition) {
  HookedPainter bar;
  bar.SetPos(30);
  bar.accept = false;
  EXPECT_EQ(bar.SetPos(60), 30);
  EXPECT_EQ(bar.GetPos(), 30);
  EXPECT_EQ(bar.changed, (std::vector<std::int32_t>{30}));
}

TEST(BarPainterPosition, StepAndOffset) {
  CBarPainter bar;
  EXPECT_EQ(bar.SetStep(25), 10);
  EXPECT_EQ(bar.StepIt(), 0);
  EXPECT_EQ(bar.StepIt(), 25);
  EXPECT_EQ(bar.GetPos(), 50);
  EXPECT_EQ(bar.OffsetPos(-70), 50);
  EXPECT_EQ(bar.GetPos(), 0);
  // No overflow at the ends of the integer range.
  bar.SetRange(INT32_MIN, INT32_MAX);
  bar.SetPos(INT32_MAX - 1);
  bar.OffsetPos(INT32_MAX);
  EXPECT_EQ(bar.GetPos(), INT32_MAX);
}

TEST(BarPainterSegment, RunsPastTheEndAndComesBack) {
  HookedPainter bar;
  bar.ModifyBarStyle(0, TPB_SEGMENT);
  ASSERT_EQ(bar.GetSegmentLength(), 40);

  EXPECT_EQ(bar.SetPos(130), 0);
  EXPECT_EQ(bar.GetPos(), 100);
  EXPECT_EQ(bar.GetSegmentTail(), 90);

  // Negative delta moves forward too; the base is the head that ran past the end.
  EXPECT_EQ(bar.OffsetPos(-5), 100);
  EXPECT_EQ(bar.GetSegmentTail(), 95);
  EXPECT_EQ(bar.GetPos(), 100);

  bar.SetPos(150);
  EXPECT_EQ(bar.GetSegmentTail(), 0);
  EXPECT_EQ(bar.GetPos(), 10);
  EXPECT_TRUE(bar.GetBarStyle() & TPB_BACKWARD);

  // Running out again toggles the direction back.
  bar.SetPos(200);
  EXPECT_FALSE(bar.GetBarStyle() & TPB_BACKWARD);
  EXPECT_EQ(bar.GetPos(), 60);

  // Without the segment style the operation does nothing.
  bar.ModifyBarStyle(TPB_SEGMENT, 0);
  EXPECT_FALSE(bar.MoveSegment(5, true));
}

TEST_F(BarFixture, SegmentPaintsBetweenTailAndHead) {
  bar.ModifyBarStyle(0, TPB_SEGMENT);
  bar.SetPos(70);  // tail 30
  Paint();
  const auto fills = Fills();
  ASSERT_EQ(fills.size(), 2u);
  EXPECT_EQ(fills[1].rect, (Rect{60, 0, 140, 20}));
  EXPECT_EQ(fills[1].color, kGreen);
}

TEST(BarPainterText, SetBarTextClearsOnEmptyTextOrModeZero) {
  CBarPainter bar;
  bar.SetBarText("Waiting program...", TPB_TEXT_ONLY);
  EXPECT_EQ(bar.GetBarStyle() & TPB_TEXT_MASK, TPB_TEXT_ONLY);
  EXPECT_EQ(bar.GetBarText(), "Waiting program...");

  bar.SetBarText("kept?", 0);
  EXPECT_EQ(bar.GetBarStyle() & TPB_TEXT_MASK, TPB_TEXT_NONE);
  EXPECT_EQ(bar.GetBarText(), "");

  bar.SetBarText("x", TPB_TEXT_PERCENT);
  bar.SetBarText("", TPB_TEXT_ONLY);
  EXPECT_EQ(bar.GetBarStyle() & TPB_TEXT_MASK, TPB_TEXT_NONE);
  EXPECT_EQ(bar.GetBarText(), "");
  EXPECT_EQ(bar.GetBarStyle() & TPB_ALIGN_MASK, TPB_ALIGN_MASK);  // other bits untouched
}

TEST_F(BarFixture, FormattedText) {
  struct Case {
    std::uint32_t mode;
    std::string text;
    std::int32_t pos, lower, upper;
    std::string expected;
  };
  const Case cases[] = {
      {TPB_TEXT_PERCENT, "", 45, 0, 100, "45%"},
      {TPB_TEXT_PERCENT, "", 1, 0, 3, "33%"},
      {TPB_TEXT_PERCENT, "Done: %d%%", 45, 0, 100, "Done: 45%"},
      {TPB_TEXT_PERCENT, "[%3d]", 7, 0, 100, "[  7]"},
      {TPB_TEXT_PERCENT, "", 5, 5, 5, "0%"},  // an empty range shows 0 %
      {TPB_TEXT_POSITION, "", 7, 0, 100, "7"},
      {TPB_TEXT_POSITION, "Block %d of 40", 12, 0, 40, "Block 12 of 40"},
      // The template is the caller's text, never a printf format: only one integer
      // conversion is filled and every other conversion stays as written.
      {TPB_TEXT_POSITION, "%s %n %d %d", 3, 0, 10, "%s %n 3 %d"},
      {TPB_TEXT_ONLY, "100% done, 50%d", 45, 0, 100, "100% done, 50%d"},
  };
  for (const Case& c : cases) {
    bar.SetRange(c.lower, c.upper);
    bar.SetPos(c.pos);
    bar.ModifyBarStyle(TPB_TEXT_MASK, c.mode);
    bar.SetText(c.text);
    Paint();
    const auto texts = Texts();
    ASSERT_FALSE(texts.empty()) << c.expected;
    EXPECT_EQ(texts[0].text.text, c.expected);
  }
  // No text mode: nothing is drawn over the bar.
  bar.ModifyBarStyle(TPB_TEXT_MASK, TPB_TEXT_NONE);
  Paint();
  EXPECT_TRUE(Texts().empty());
}

TEST_F(BarFixture, TextSplitsExactlyAtTheBarsEnd) {
  bar.ModifyBarStyle(TPB_ALIGN_MASK, TPB_ALIGN_LEFT);
  bar.SetBarText("Waiting program...", TPB_TEXT_ONLY);  // 18 characters: 144 x 16
  bar.SetPos(45);
  const auto ops = Paint();

  ASSERT_EQ(ops.size(), 6u);
  EXPECT_EQ(ops[0].kind, DrawOp::Kind::OpenOffscreen);
  EXPECT_EQ(ops[0].rect, (Rect{0, 0, 200, 20}));
  EXPECT_FALSE(ops[0].flag);
  EXPECT_EQ(ops[1].kind, DrawOp::Kind::Fill);
  EXPECT_EQ(ops[1].rect, (Rect{0, 0, 200, 20}));
  EXPECT_EQ(ops[1].color, kFace);
  EXPECT_EQ(ops[2].kind, DrawOp::Kind::Fill);
  EXPECT_EQ(ops[2].rect, (Rect{0, 0, 90, 20}));
  EXPECT_EQ(ops[2].color, kGreen);
  EXPECT_EQ(ops[5].kind, DrawOp::Kind::CloseOffscreen);
  for (std::size_t i = 1; i < 5; ++i) EXPECT_EQ(ops[i].depth, 1) << "drawn off-screen";

  // Same text at the same point twice: over the whole bar in one colour, then over the
  // filled part in the other.
  const TextRun& back = ops[3].text;
  const TextRun& over = ops[4].text;
  EXPECT_EQ(back.color, kOnBackground);
  EXPECT_EQ(back.clip, (Rect{0, 0, 200, 20}));
  EXPECT_EQ(over.color, kOnBar);
  EXPECT_EQ(over.clip, (Rect{0, 0, 90, 20}));
  for (const TextRun* run : {&back, &over}) {
    EXPECT_EQ(run->text, "Waiting program...");
    EXPECT_EQ(run->anchor, TextRun::Anchor::BottomCenter);
    EXPECT_EQ(run->x, 72);  // left edge at 0
    EXPECT_EQ(run->y, 18);  // centred vertically
  }
}

TEST_F(BarFixture, TextColourAtTheEndsOfTheRange) {
  bar.SetBarText("Ready", TPB_TEXT_ONLY);
  Paint();  // pos == lower: nothing filled, one colour
  auto texts = Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].color, kOnBackground);

  bar.SetPos(100);
  Paint();
  texts = Texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1].color, kOnBar);
  EXPECT_EQ(texts[1].rect, (Rect{0, 0, 200, 20}));  // covers the whole text

  // Equal text colours: one pass is enough.
  bar.SetTextColors(kOnBar, kOnBar);
  Paint();
  EXPECT_EQ(Texts().size(), 1u);
}

TEST_F(BarFixture, TextOnBarIsDrawnOnlyWhenItFits) {
  bar.ModifyBarStyle(0, TPB_TEXT_ON_BAR);
  bar.SetBarText("12345", TPB_TEXT_ONLY);  // 40 pixels wide
  bar.SetPos(19);                          // 38 pixels filled
  Paint();
  EXPECT_TRUE(Texts().empty());

  bar.SetPos(25);  // 50 pixels filled
  Paint();
  const auto texts = Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].color, kOnBar);
  EXPECT_EQ(texts[0].rect, (Rect{0, 0, 50, 20}));
  EXPECT_EQ(texts[0].text.x, 25);  // centred on the filled part
}

TEST_F(BarFixture, AlignmentPlacesTheReferencePoint) {
  struct Case {
    std::uint32_t align;
    std::int32_t x, y;
  };
  // Text "0123456789": 80 x 16 in a 200 x 20 bar; the point is the text's bottom centre.
  const Case cases[] = {
      {TPB_ALIGN_MASK, 100, 18},    // all four: centred
      {0, 100, 18},                 // none: centred
      {TPB_ALIGN_LEFT, 40, 18},     // left edge at 0
      {TPB_ALIGN_RIGHT, 160, 18},   // right edge at 200
      {TPB_ALIGN_TOP, 100, 16},     // top at 0
      {TPB_ALIGN_BOTTOM, 100, 20},  // bottom at 20
      {TPB_ALIGN_RIGHT | TPB_ALIGN_BOTTOM, 160, 20},
  };
  bar.SetBarText("0123456789", TPB_TEXT_ONLY);
  for (const Case& c : cases) {
    bar.ModifyBarStyle(TPB_ALIGN_MASK, c.align);
    Paint();
    const auto texts = Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text.x, c.x) << "align " << c.align;
    EXPECT_EQ(texts[0].text.y, c.y) << "align " << c.align;
  }

  // A font turned by 90 degrees: the text runs upwards and its bottom faces right.
  const LogicalFont turned{.faceName = "", .escapement = 900};
  bar.SetBarFont(&turned);
  bar.ModifyBarStyle(TPB_ALIGN_MASK, 0);
  Paint(Rect{0, 0, 40, 200});
  const auto texts = Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].text.angle, 90);
  EXPECT_EQ(texts[0].text.x, 28);  // (40 + 16) / 2
  EXPECT_EQ(texts[0].text.y, 100);
}

TEST_F(BarFixture, BackwardAndVerticalBars) {
  struct Case {
    std::uint32_t style;
    Rect expected;
  };
  const Case cases[] = {
      {0, {0, 0, 50, 40}},
      {TPB_BACKWARD, {150, 0, 200, 40}},
      {kBarVertical, {0, 30, 200, 40}},
      {kBarVertical | TPB_BACKWARD, {0, 0, 200, 10}},
  };
  bar.SetPos(25);
  for (const Case& c : cases) {
    bar.ModifyBarStyle(kBarVertical | TPB_BACKWARD, c.style);
    Paint(Rect{0, 0, 200, 40});
    const auto fills = Fills();
    ASSERT_EQ(fills.size(), 2u);
    EXPECT_EQ(fills[1].rect, c.expected) << "style " << c.style;
  }
}

TEST_F(BarFixture, GradientSpansTheBarOrFitsTheFilledPart) {
  bar.SetGradientColors({Rgb(0, 0, 0), Rgb(0, 0, 255)});
  bar.SetPos(50);
  Paint(Rect{0, 0, 100, 10});
  auto fills = Fills();
  ASSERT_EQ(fills.size(), 51u);  // background and 50 bands
  EXPECT_EQ(fills.back().rect, (Rect{49, 0, 50, 10}));
  EXPECT_EQ(fills.back().color, Rgb(0, 0, 124));  // halfway up a ramp over 100 pixels

  bar.ModifyBarStyle(0, TPB_FIT_GRADIENT);
  Paint(Rect{0, 0, 100, 10});
  fills = Fills();
  ASSERT_EQ(fills.size(), 51u);
  EXPECT_EQ(fills.back().color, Rgb(0, 0, 249));  // the end of a ramp over 50 pixels
}

TEST_F(BarFixture, ScrollShiftsTheGradient) {
  bar.SetGradientColors({Rgb(0, 0, 0), Rgb(0, 0, 255)});
  bar.SetPos(100);
  bar.AdvanceScroll(30);
  EXPECT_EQ(bar.GetScrollOffset(), 30);
  Paint(Rect{0, 0, 100, 10});
  const auto fills = Fills();
  ASSERT_EQ(fills.size(), 101u);
  // The first pixel shows the unscrolled ramp's pixel 70.
  EXPECT_EQ(fills[1].color, Rgb(0, 0, 178));
  EXPECT_EQ(fills[31].color, Rgb(0, 0, 0));

  // The offset wraps with the range, the remainder keeping the dividend's sign.
  bar.AdvanceScroll(75);
  EXPECT_EQ(bar.GetScrollOffset(), 5);
  bar.AdvanceScroll(-130);
  EXPECT_EQ(bar.GetScrollOffset(), -25);
}

TEST_F(BarFixture, PositionOutsideTheRangePaintsTheBackgroundAlone) {
  HookedPainter hooked;
  hooked.SetBarText("text", TPB_TEXT_ONLY);
  hooked.accept = false;
  hooked.SetRange(50, 100);  // the refused clamp leaves pos at 0
  ASSERT_EQ(hooked.GetPos(), 0);
  CRecordingSurface rec;
  hooked.PaintBar(rec, Rect{0, 0, 200, 20});
  const auto fills = rec.OpsOf(DrawOp::Kind::Fill);
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(fills[0].rect, (Rect{0, 0, 200, 20}));
  EXPECT_TRUE(rec.OpsOf(DrawOp::Kind::Text).empty());
}

TEST_F(BarFixture, EmptyRangePaintsNoFill) {
  bar.SetRange(5, 5);
  bar.SetBarText("same", TPB_TEXT_ONLY);
  bar.AdvanceScroll(3);
  EXPECT_EQ(bar.GetScrollOffset(), 0);
  Paint();
  EXPECT_EQ(Fills().size(), 1u);
  ASSERT_EQ(Texts().size(), 1u);
  EXPECT_EQ(Texts()[0].color, kOnBackground);
}

TEST_F(BarFixture, NoBackgroundKeepsTheTargetsContent) {
  bar.SetBackgroundColor(kNoColor);
  bar.SetPos(50);
  const auto ops = Paint();
  ASSERT_FALSE(ops.empty());
  EXPECT_EQ(ops[0].kind, DrawOp::Kind::OpenOffscreen);
  EXPECT_TRUE(ops[0].flag);  // content copied
  const auto fills = Fills();
  ASSERT_EQ(fills.size(), 1u);  // the bar only
  EXPECT_EQ(fills[0].rect, (Rect{0, 0, 100, 20}));
}

TEST(BarPainterDefaults, DesktopColours) {
  CBarPainter bar;
  EXPECT_EQ(bar.GetBackgroundColor(), SystemColor(kColorButtonFace));
  EXPECT_EQ(bar.GetTextOnBarColor(), SystemColor(kColorCaptionText));
  EXPECT_EQ(bar.GetTextOnBackgroundColor(), SystemColor(kColorButtonText));
  const Color caption = SystemColor(kColorActiveCaption);
  EXPECT_EQ(bar.GetGradientColors(), (std::vector<Color>{caption, caption}));
  EXPECT_EQ(bar.GetBarStyle(), TPB_ALIGN_MASK);
  EXPECT_EQ(bar.GetStep(), 10);
}

}  // namespace
