/*
 * Builds the templates of the port rows and MAC fields from position tables in dialog units, and
 * picks a row's colours from its state. An index outside its table is moved to the nearest valid
 * one, so a lookup cannot read past a table's end.
 */
#include "ui/dialog/MainDialog.h"

namespace vxui {

namespace {
// The rows are not evenly spaced: each check box sits beside its bar as drawn.
constexpr int kPortCheckY[kPortRows] = {26, 48, 71, 95, 117, 141, 164, 186};
constexpr int kPortBarY[kPortRows] = {23, 47, 69, 93, 116, 138, 162, 184};
constexpr int kMacFieldIds[kMacFieldCount] = {1025, 1027, 1019, 1020, 1021, 1022, 1028, 1029};
constexpr int kMacFieldX[kMacFieldCount] = {7, 23, 39, 55, 71, 87, 103, 119};

// With eight rows, -1 gives row 0 and 8 gives row 7.
int RowOf(int row) { return row < 0 ? 0 : row >= kPortRows ? kPortRows - 1 : row; }
}  // namespace

ControlTemplate PortCheckTemplate(int row) {
  row = RowOf(row);
  return {IDC_PORT1 + row, {7, kPortCheckY[row], 52, 10}, kComNA};
}

ControlTemplate PortBarTemplate(int row) {
  row = RowOf(row);
  return {IDC_BAR1 + row, {61, kPortBarY[row], 308, 16}, ""};
}

ControlTemplate MacFieldTemplate(int index) {
  index = index < 0 ? 0 : index >= kMacFieldCount ? kMacFieldCount - 1 : index;
  return {kMacFieldIds[index], {kMacFieldX[index], 255, 13, 13}, ""};
}

RowColors RowColorsOf(RowState state) {
  switch (state) {
    case RowState::Passed:
      return {Rgb(0, 255, 0), SystemColor(kColorButtonText)};
    case RowState::Failed:
      return {Rgb(255, 0, 0), Rgb(255, 0, 0)};
    case RowState::Neutral:
      // Leaves the switch for the return below, which also covers a value outside the enum.
      break;
  }
  return {SystemColor(kColorButtonFace), SystemColor(kColorButtonText)};
}

}  // namespace vxui
