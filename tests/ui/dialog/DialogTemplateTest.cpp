// The dialog-unit arithmetic and the main dialog's template, without a GUI toolkit.
#include <gtest/gtest.h>

#include <set>

#include "ui/dialog/AboutDialog.h"
#include "ui/dialog/DialogUnits.h"
#include "ui/dialog/MainDialog.h"

using namespace vxui;

namespace {

TEST(DialogUnits, ConvertsWithRoundingHalvesAwayFromZero) {
  struct Case {
    int baseX, baseY, dlu, x, y;
  } cases[] = {
      {6, 13, 4, 6, 7},     // 4*6/4 = 6; 4*13/8 = 6.5 -> 7
      {7, 15, 2, 4, 4},     // 3.5 -> 4; 3.75 -> 4
      {7, 15, -2, -4, -4},  // -3.5 -> -4 (away from zero, not towards it)
      {6, 13, 0, 0, 0},    {6, 13, 376, 564, 611},
  };
  for (const Case& c : cases) {
    const CDialogUnits du(c.baseX, c.baseY);
    EXPECT_EQ(du.X(c.dlu), c.x) << c.baseX << " " << c.dlu;
    EXPECT_EQ(du.Y(c.dlu), c.y) << c.baseY << " " << c.dlu;
  }
}

TEST(DialogUnits, BaseIsTheRoundedAverageLetterAndNeverZero) {
  EXPECT_EQ(CDialogUnits::FromFontMetrics(312, 13).BaseX(), 6);  // 6.0
  EXPECT_EQ(CDialogUnits::FromFontMetrics(337, 13).BaseX(), 6);  // 6.48
  EXPECT_EQ(CDialogUnits::FromFontMetrics(338, 13).BaseX(), 7);  // 6.5
  EXPECT_EQ(CDialogUnits::FromFontMetrics(338, 13).BaseY(), 13);
  const CDialogUnits none = CDialogUnits::FromFontMetrics(0, 0);
  EXPECT_EQ(none.BaseX(), 1);
  EXPECT_EQ(none.BaseY(), 1);
}

TEST(DialogUnits, NeighbouringRectanglesStayNeighbours) {
  // Corners are converted, not sizes: controls that touch in the template touch on screen
  // whatever the rounding.
  const CDialogUnits du(7, 15);
  const Rect left = du.ToPixels({7, 3, 3, 5});
  const Rect right = du.ToPixels({10, 3, 3, 5});
  EXPECT_EQ(left.right, right.left);
  EXPECT_EQ(left, (Rect{12, 6, 18, 15}));
}

TEST(MainDialog, EveryControlLiesInsideTheDialogUnderItsOwnId) {
  std::vector<ControlTemplate> controls = {kProgramButton,    kEraseEepromCheck, kFlashVerifyCheck, kMacCheck,
                                           kOpenFileButton,   kRefreshComButton, kFileList,         kFileLabel,
                                           kFamilyOlderRadio, kFamilyNewRadio,   kFamilyLabel,      kTotalCounter,
                                           kSettingsNotice,   kRecordNotice,     kAboutButton};
  for (int row = 0; row < kPortRows; ++row) {
    controls.push_back(PortCheckTemplate(row));
    controls.push_back(PortBarTemplate(row));
  }
  for (int k = 0; k < kMacFieldCount; ++k) controls.push_back(MacFieldTemplate(k));

  std::set<int> ids;
  for (const ControlTemplate& c : controls) {
    const DlgRect& r = c.rect;
    EXPECT_TRUE(r.x >= 0 && r.y >= 0 && r.width > 0 && r.height > 0 && r.x + r.width <= kMainDialogWidth &&
                r.y + r.height <= kMainDialogHeight)
        << c.id << " " << c.caption;
    if (c.id != 0) {
      EXPECT_TRUE(ids.insert(c.id).second) << "two controls under " << c.id;
    }
  }
  // Each row's check box and bar share the row; rows go down the dialog.
  for (int row = 1; row < kPortRows; ++row) {
    EXPECT_GT(PortBarTemplate(row).rect.y, PortBarTemplate(row - 1).rect.y + PortBarTemplate(row - 1).rect.height - 1);
    EXPECT_EQ(PortBarTemplate(row).id, IDC_BAR1 + row);
    EXPECT_EQ(PortCheckTemplate(row).id, IDC_PORT1 + row);
  }
}

TEST(AboutDialog, EveryControlLiesInsideTheDialog) {
  for (const ControlTemplate& c : {kAboutIcon, kAboutVersion, kAboutOk}) {
    const DlgRect& r = c.rect;
    EXPECT_TRUE(r.x >= 0 && r.y >= 0 && r.x + r.width <= kAboutDialogWidth && r.y + r.height <= kAboutDialogHeight)
        << c.caption;
  }
  // The version's text keeps clear of the OK button even with its extra room.
  EXPECT_LE(kAboutVersion.rect.x + kAboutVersion.rect.width + kAboutVersionSlack, kAboutOk.rect.x);
}

TEST(MainDialog, RowColoursFollowTheRowState) {
  struct Case {
    RowState state;
    Color bar, text;
  } cases[] = {
      {RowState::Neutral, SystemColor(kColorButtonFace), SystemColor(kColorButtonText)},
      {RowState::Passed, Rgb(0, 255, 0), SystemColor(kColorButtonText)},
      // A failure reads red also where the bar is not filled.
      {RowState::Failed, Rgb(255, 0, 0), Rgb(255, 0, 0)},
  };
  for (const Case& c : cases) {
    const RowColors colors = RowColorsOf(c.state);
    EXPECT_EQ(colors.bar, c.bar);
    EXPECT_EQ(colors.textOnBackground, c.text);
  }
}

}  // namespace
