// The main dialog's template: its size, the ID, rectangle and caption of each control, its
// texts, and the colours of its port rows and of the "Program Firmware" button. A window
// host (Qt, Win32) builds the window from these; the names stay clear of those that the
// Win32 headers define.
#pragma once

#include "ui/dialog/DialogUnits.h"
#include "ui/paint/Color.h"

namespace vxui {

// Control IDs; a host keeps them where tests and tools can find each control (the Qt
// window as object names, "ctl1030").
enum : int {
  IDC_PORT1 = 1001,  // ... IDC_PORT8 = 1008
  IDC_BAR1 = 1009,   // ... IDC_BAR8 = 1016
  IDC_ERASE_EEPROM = 1017,
  IDC_FLASH_VERIFY = 1018,
  IDC_OPEN_FILE = 1024,
  IDC_MAC = 1026,
  IDC_PROGRAM = 1030,
  IDC_REFRESH_COM = 1031,
  IDC_FILE_LIST = 1033,
  IDC_FAMILY_OLDER = 1034,
  IDC_FAMILY_NEW = 1035,
};

// One control of the template; id 0 for a control nobody looks up (a static text).
struct ControlTemplate {
  int id = 0;
  DlgRect rect;
  const char* caption = "";
};

// The dialog's client area in dialog units.
constexpr int kMainDialogWidth = 376;
constexpr int kMainDialogHeight = 283;

// One row per cable: a check box with the cable's name, and a bar with its status.
constexpr int kPortRows = 8;
ControlTemplate PortCheckTemplate(int row);
ControlTemplate PortBarTemplate(int row);
// The right end of the row's counters, inside its bar.
constexpr int kRowCounterInset = 2;

constexpr const char* kProgramCaption = "Program Firmware";
constexpr const char* kComNA = "Com N/A";

constexpr ControlTemplate kProgramButton{IDC_PROGRAM, {200, 234, 169, 42}, kProgramCaption};
constexpr ControlTemplate kEraseEepromCheck{IDC_ERASE_EEPROM, {7, 240, 65, 10}, "Erase EEPROM"};
constexpr ControlTemplate kFlashVerifyCheck{IDC_FLASH_VERIFY, {75, 240, 62, 10}, "FLASH Verify"};
constexpr ControlTemplate kMacCheck{IDC_MAC, {139, 240, 26, 10}, "MAC"};
constexpr ControlTemplate kOpenFileButton{IDC_OPEN_FILE, {302, 216, 67, 14}, "Open File"};
constexpr ControlTemplate kRefreshComButton{IDC_REFRESH_COM, {302, 202, 67, 14}, "Refresh Com"};
// The height includes the dropped list; the field itself is as high as its font needs.
constexpr ControlTemplate kFileList{IDC_FILE_LIST, {7, 218, 294, 13}, ""};
constexpr ControlTemplate kFileLabel{0, {7, 205, 103, 10}, "Specify firmware to program"};
constexpr ControlTemplate kFamilyOlderRadio{IDC_FAMILY_OLDER, {78, 7, 110, 10}, "VX-7342/VX-7345/VX-7355"};
constexpr ControlTemplate kFamilyNewRadio{IDC_FAMILY_NEW, {205, 7, 43, 10}, "VX-7395"};
constexpr ControlTemplate kFamilyLabel{0, {7, 7, 57, 8}, "Specify VX family"};
// The MAC fields, left to right: disabled, and nothing in the program uses them. The
// second is centred.
constexpr int kMacFieldCount = 8;
ControlTemplate MacFieldTemplate(int index);
constexpr int kCentredMacField = 1;

// What the window adds to the template, in its free space: the station's counters (top
// right), the settings notice (beside the MAC fields), the record's notices (between the
// file label and "Refresh Com"), and the About button (top-right corner).
constexpr ControlTemplate kTotalCounter{0, {250, 6, 102, 10}, ""};
constexpr ControlTemplate kSettingsNotice{0, {139, 252, 58, 24}, "Settings not saved!"};
constexpr ControlTemplate kRecordNotice{0, {112, 203, 188, 10}, ""};
constexpr ControlTemplate kAboutButton{0, {355, 4, 14, 12}, "?"};

// Texts of the window.
constexpr const char* kTitlePrefix = "VX73xxProgramer V";
constexpr const char* kNoCable = "Not found any FT323 device! Please check USB cable...";
constexpr const char* kStarting = "Starting...";
constexpr const char* kNotInRun = "Not in this run";
constexpr const char* kWaiting = "Waiting program...";
constexpr const char* kNotStarted = "Run not started: ";
constexpr const char* kCloseQuestion = "Boards are being programmed: stop and close?";
constexpr const char* kResetQuestion = "Reset the counters of passed and failed boards to 0?";
constexpr const char* kNextRunHint = "Swap the boards, then press Space or Return for the next run";
constexpr const char* kTotalCounterTip = "Boards since start; reset from the window's context menu";
constexpr const char* kAboutEntry = "&About VX734xProgramer...";
constexpr const char* kAboutTip = "About VX734xProgramer";
constexpr const char* kResetCountersEntry = "Reset counters";
constexpr const char* kContinuousEntry = "Continuous mode";

// The look of a port row's bar for the state of its last status.
enum class RowState { Neutral, Passed, Failed };
struct RowColors {
  Color bar;               // the bar's colour
  Color textOnBackground;  // the text's colour where the bar is not filled
};
// A failure reads red also where the bar is not filled.
RowColors RowColorsOf(RowState state);

// The "Program Firmware" button: its caption's font, and its faces and captions between
// runs and at the end of a run in continuous mode.
constexpr int kProgramFontSize10 = 120;  // tenths of a point
constexpr const char* kProgramFontFace = "Verdana";
constexpr Color kNormalFace = Rgb(243, 243, 243);
constexpr Color kNormalCaption = Rgb(0, 0, 255);
constexpr Color kPassedFace = Rgb(0, 255, 0);
constexpr Color kFailedFace = Rgb(255, 0, 0);
constexpr Color kFailedCaption = Rgb(255, 255, 255);  // blue on red is hard to read
// A port whose recent boards stand out: a badge that reads on a green, red or grey bar.
constexpr Color kHealthBadge = Rgb(255, 192, 0);
constexpr Color kHealthBadgeText = Rgb(0, 0, 0);
constexpr Color kHealthBadgeFrame = Rgb(128, 96, 0);
// During a run the seconds stay readable: dark blue on the face, not embossed grey.
constexpr Color kRunningCaption = Rgb(0, 0, 139);

}  // namespace vxui
