// The About box's template: its size and the rectangles and texts of its controls.
#pragma once

#include "ui/dialog/MainDialog.h"

namespace vxui {

constexpr int kAboutDialogWidth = 235;
constexpr int kAboutDialogHeight = 55;
constexpr const char* kAboutTitle = "About VX73xxProgramer";
// The program's icon; shown at its own size (32 pixels) from the rectangle's top-left corner.
constexpr ControlTemplate kAboutIcon{0, {11, 17, 20, 20}, ""};
constexpr int kAboutIconPixels = 32;
// The caption is followed by the program's version; the text may run kAboutVersionSlack
// dialog units past its rectangle, so that a longer version stays whole.
constexpr ControlTemplate kAboutVersion{0, {39, 13, 119, 8}, "VX73xxProgramer Version "};
constexpr int kAboutVersionSlack = 20;
constexpr ControlTemplate kAboutOk{0, {178, 7, 50, 14}, "OK"};

}  // namespace vxui
