/*
 * Runs the main window: native child controls are built from dialog templates, sized in dialog
 * units for the monitor's DPI, and their clicks and choices are handed to the object behind
 * commands. Create must come before Run and the methods that touch controls; it creates the
 * children first and then calls ApplyDpi, which makes the fonts and icons and ends in
 * LayoutControls. The placed list links a child window to its template, so a new DPI or label can
 * be laid out again from the original units. Messages reach the object through the pointer
 * WindowProc stores in the window, and exitCode travels from a failed screenshot to the result of
 * Run.
 */
#include "ui/win32/MainWindow.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>

#include "platform/ErrorText.h"
#include "platform/Utf8.h"
#include "ui/dialog/AboutDialog.h"
#include "ui/win32/AboutBox.h"
#include "ui/win32/AppIconGdi.h"
#include "ui/win32/GdiSurface.h"
#include "ui/win32/Screenshot.h"
#include "ui/win32/TextBar.h"
#include "util/Version.h"

using namespace vxui;
using vxplatform::WideFromUtf8;

namespace vxwin {

namespace {

constexpr wchar_t kWindowClass[] = L"VxProgrammerWindow";
// What the window adds to the template gets IDs of its own, so that tools find it too.
constexpr int kTotalCounterId = 1100;
constexpr int kSettingsNoticeId = 1101;
constexpr int kRecordNoticeId = 1102;
constexpr int kAboutButtonId = 1103;
// AddControl gives this ID to a control whose template has ID 0. The template kept in placed still
// says 0, and LayoutControls tests that 0 to recognise a plain label.
constexpr int kStaticId = -1;
// Posted once the window is shown: by then its first paint is queued before it.
constexpr UINT kShownMessage = WM_APP + 1;
// PostWake posts it and Handle answers by calling OnWake.
constexpr UINT kWakeMessage = WM_APP + 2;
constexpr UINT kScreenshotMessage = WM_APP + 3;
constexpr UINT_PTR kAboutSystemCommand = 0x0010;  // below 0xF000, a multiple of 16
// The context menu's entries.
constexpr UINT kContinuousEntryId = 1;
constexpr UINT kResetCountersEntryId = 2;
constexpr UINT kAboutEntryId = 3;
constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr int kRecentFiles = 10;

COLORREF ToColorRef(Color c) { return RGB(RedOf(c), GreenOf(c), BlueOf(c)); }

// The desktop's colour scheme replaces the built-in one, so that the painters' frames and
// faces match the native controls around them.
void TakeDesktopColors() {
  // The same index goes to GetSysColor and to SetSystemColor, so these constants must have the
  // values of the Win32 COLOR_ indexes.
  for (int index : {kColorActiveCaption, kColorCaptionText, kColorButtonFace, kColorButtonShadow, kColorGrayText,
                    kColorButtonText, kColorButtonHighlight}) {
    const COLORREF c = ::GetSysColor(index);
    SetSystemColor(index, Rgb(GetRValue(c), GetGValue(c), GetBValue(c)));
  }
}

// The buffer has one character more than the reported length, for the terminator.
// GetWindowTextLengthW may report more than the text has, so the string is cut to the count really
// copied; a failed call copies 0 and gives an empty string.
std::string WindowText(HWND hwnd) {
  const int length = ::GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextW(hwnd, text.data(), length + 1)));
  return vxplatform::Utf8FromWide(text);
}

}  // namespace

CMainWindow::CMainWindow(HINSTANCE inst) : instance(inst) {
  programPainter.SetDisabledColors(kRunningCaption, SystemColor(kColorButtonFace));
}

// The window goes first, because its controls and title bar still use the font and the icons freed
// below. After an ordinary close hwnd is already null, since WM_NCDESTROY clears it, and
// DestroyWindow is skipped.
CMainWindow::~CMainWindow() {
  if (hwnd != nullptr) ::DestroyWindow(hwnd);
  if (programFont != nullptr) ::DeleteObject(programFont);
  if (faceBrush != nullptr) ::DeleteObject(faceBrush);
  if (bigIcon != nullptr) ::DestroyIcon(bigIcon);
  if (smallIcon != nullptr) ::DestroyIcon(smallIcon);
}

// On failure it returns false with the reason in error. The window stays hidden until its controls
// exist and are laid out, so that the user does not see them being built.
bool CMainWindow::Create(int showCommand) {
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&controls);
  TakeDesktopColors();
  // The constructor set this too, but with the built-in face colour; SystemColor returns the
  // desktop's one only after TakeDesktopColors.
  programPainter.SetDisabledColors(kRunningCaption, SystemColor(kColorButtonFace));
  programPainter.SetTextColor(kNormalCaption);
  programPainter.SetFaceColor(kNormalFace);
  faceBrush = ::CreateSolidBrush(ToColorRef(SystemColor(kColorButtonFace)));

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &CMainWindow::WindowProc;
  wc.hInstance = instance;
  wc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = faceBrush;
  wc.lpszClassName = kWindowClass;
  // A class that is registered already counts as success.
  if ((::RegisterClassExW(&wc) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) ||
      !CTextBar::RegisterWindowClass(instance)) {
    error = "cannot register the window classes: " + vxplatform::LastErrorText();
    return false;
  }

  // The size of 100 by 100 is a placeholder that ApplyDpi replaces once the window's DPI can be
  // asked for. The last argument, this, comes back in WM_NCCREATE, where WindowProc ties the
  // window to the object.
  const std::wstring title = WideFromUtf8(std::string(kTitlePrefix) + vx::ProductVersion());
  // WS_EX_CONTROLPARENT: the dialog keyboard walks the child controls.
  hwnd = ::CreateWindowExW(WS_EX_CONTROLPARENT, kWindowClass, title.c_str(), kWindowStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                           100, 100, nullptr, nullptr, instance, this);
  if (hwnd == nullptr) {
    error = "cannot create the window: " + vxplatform::LastErrorText();
    return false;
  }
  // With FALSE the call returns this window's own copy of the system menu, so the entry does not
  // appear in other windows.
  if (HMENU menu = ::GetSystemMenu(hwnd, FALSE)) {
    // The About entry, where a dialog's system menu has it.
    ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    ::AppendMenuW(menu, MF_STRING, kAboutSystemCommand, WideFromUtf8(kAboutEntry).c_str());
  }
  CreateControls();
  // The tooltip window is owned by the main window and is destroyed with it. If it cannot be made
  // the program works without tips: SetTip and ApplyDpi both test for null.
  tips =
      ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd, nullptr, instance, nullptr);
  // This needs the finished controls: it sends the font to what is in placed and dereferences each
  // bar.
  ApplyDpi(static_cast<int>(::GetDpiForWindow(hwnd)));
  // The first row is always there; the others appear with their cables.
  ShowPortRow(0, kComNA, false);

  ::ShowWindow(hwnd, showCommand);
  ::UpdateWindow(hwnd);
  ::SetFocus(Control(IDC_PROGRAM));
  ::PostMessageW(hwnd, kShownMessage, 0, 0);
  return true;
}

// Creates a child at zero size and records it in placed; LayoutControls gives it its position
// later. With fitCaption the control may grow to the right of its template width when the caption
// needs it.
HWND CMainWindow::AddControl(const wchar_t* windowClass, DWORD style, DWORD exStyle, const ControlTemplate& control,
                             bool fitCaption) {
  const int id = control.id != 0 ? control.id : kStaticId;
  // WS_CLIPSIBLINGS: a control widened to its caption never paints over its neighbour.
  HWND child =
      ::CreateWindowExW(exStyle, windowClass, WideFromUtf8(control.caption).c_str(), WS_CHILD | WS_CLIPSIBLINGS | style,
                        0, 0, 0, 0, hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  placed.push_back(Placed{child, control, fitCaption});
  return child;
}

void CMainWindow::CreateControls() {
  // Creation order is the tab order: as the window reads, from the family at the top
  // down the port rows to the file, the options and the button (the MAC controls are
  // disabled and never take the focus).
  AddControl(WC_STATICW, WS_VISIBLE, 0, kFamilyLabel, true);
  // WS_GROUP opens the radio group. The second button lacks the style and so joins the same group,
  // where checking one button by a click clears the other.
  AddControl(WC_BUTTONW, WS_VISIBLE | WS_GROUP | WS_TABSTOP | BS_AUTORADIOBUTTON, 0, kFamilyOlderRadio, true);
  const HWND newer = AddControl(WC_BUTTONW, WS_VISIBLE | BS_AUTORADIOBUTTON, 0, kFamilyNewRadio, true);
  ::SendMessageW(newer, BM_SETCHECK, BST_CHECKED, 0);
  ControlTemplate total = kTotalCounter;
  total.id = kTotalCounterId;
  totalCounter = AddControl(WC_STATICW, WS_VISIBLE | SS_RIGHT, 0, total, false);
  ControlTemplate about = kAboutButton;
  about.id = kAboutButtonId;
  AddControl(WC_BUTTONW, WS_VISIBLE | BS_PUSHBUTTON | BS_FLAT, 0, about, false);

  for (int i = 0; i < kPortRows; ++i) {
    // The first row ends the family's group, so that arrows stay within the radio buttons.
    AddControl(WC_BUTTONW, WS_TABSTOP | BS_AUTOCHECKBOX | (i == 0 ? WS_GROUP : 0), 0, PortCheckTemplate(i), true);
    // The bar's entry is reserved with a null window and filled in by its ID in the next loop, so
    // all the check boxes are created before the first bar.
    placed.push_back(Placed{nullptr, PortBarTemplate(i), false});
  }
  for (int i = 0; i < kPortRows; ++i) {
    // The rectangle is a placeholder. The bar starts hidden and disabled until ShowPortRow is
    // called for its row.
    bars[i] = CTextBar::Create(hwnd, IDC_BAR1 + i, RECT{0, 0, 1, 1});
    for (Placed& p : placed)
      if (p.hwnd == nullptr && p.control.id == IDC_BAR1 + i) p.hwnd = bars[i]->Window();
    ::ShowWindow(bars[i]->Window(), SW_HIDE);
    ::EnableWindow(bars[i]->Window(), FALSE);
  }

  AddControl(WC_STATICW, WS_VISIBLE, 0, kFileLabel, true);
  // Made without WS_VISIBLE, because ShowStatusLine shows the line when it has text and hides it
  // when it has none.
  ControlTemplate record = kRecordNotice;
  record.id = kRecordNoticeId;
  // SS_NOTIFY: the line sees the mouse, so that its tooltip shows.
  statusLine = AddControl(WC_STATICW, SS_LEFT | SS_ENDELLIPSIS | SS_NOPREFIX | SS_NOTIFY, 0, record, false);
  AddControl(WC_BUTTONW, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, kRefreshComButton, false);
  AddControl(WC_COMBOBOXW, WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL, 0, kFileList, false);
  AddControl(WC_BUTTONW, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, kOpenFileButton, false);
  AddControl(WC_BUTTONW, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0, kEraseEepromCheck, true);
  AddControl(WC_BUTTONW, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0, kFlashVerifyCheck, true);
  AddControl(WC_BUTTONW, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX | WS_DISABLED, 0, kMacCheck, true);
  for (int k = 0; k < kMacFieldCount; ++k) {
    const DWORD align = k == kCentredMacField ? ES_CENTER : ES_LEFT;
    AddControl(WC_EDITW, WS_VISIBLE | WS_DISABLED | ES_AUTOHSCROLL | align, WS_EX_CLIENTEDGE, MacFieldTemplate(k),
               false);
  }
  // Hidden as well, until ShowSettingsNotice is called.
  ControlTemplate notice = kSettingsNotice;
  notice.id = kSettingsNoticeId;
  settingsNotice = AddControl(WC_STATICW, SS_LEFT, 0, notice, false);
  // BS_OWNERDRAW makes the button ask for its picture with WM_DRAWITEM, which leads to
  // DrawProgramButton.
  AddControl(WC_BUTTONW, WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW, 0, kProgramButton, false);
}

// Converts the dialog's size with the current font's units, so ApplyDpi must have set dialogFont
// before.
SIZE CMainWindow::ClientSize() const {
  const CDialogUnits& du = dialogFont->Units();
  return SIZE{du.X(kMainDialogWidth), du.Y(kMainDialogHeight)};
}

// The largest client area that fits the work area (the screen without the taskbar) of the window's
// monitor, or 0 by 0 when the monitor cannot be queried. It reads the member dpi, which therefore
// has to be current.
SIZE CMainWindow::AvailableClientSize() const {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!::GetMonitorInfoW(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor)) return SIZE{0, 0};
  // Adjusting an empty rectangle leaves just the frame. A result of -8, -31, 8, 8 means 16 by 39
  // pixels of frame, so a work area of 1920 by 1040 leaves 1904 by 1001.
  RECT frame{0, 0, 0, 0};
  ::AdjustWindowRectExForDpi(&frame, kWindowStyle, FALSE, WS_EX_CONTROLPARENT, static_cast<UINT>(dpi));
  return SIZE{(monitor.rcWork.right - monitor.rcWork.left) - (frame.right - frame.left),
              (monitor.rcWork.bottom - monitor.rcWork.top) - (frame.bottom - frame.top)};
}

// Runs once from Create and again at each WM_DPICHANGED. The member dpi is set first, since
// AvailableClientSize uses it; a value of 0 or less, which GetDpiForWindow gives on failure,
// becomes 96.
void CMainWindow::ApplyDpi(int newDpi) {
  dpi = newDpi > 0 ? newDpi : 96;
  // The new fonts first: the old ones go only once no control holds them any more.
  auto newFont = std::make_unique<CDialogFont>(dpi, AvailableClientSize(), kMainDialogWidth, kMainDialogHeight);
  HFONT oldProgramFont = programFont;
  programFont = CreateGdiFont(LogicalFont{kProgramFontFace, kProgramFontSize10, FW_NORMAL, false, 0}, dpi);
  // Keeps the previous dialog font alive until the function returns, which is after the controls
  // have been given the new one.
  const std::unique_ptr<CDialogFont> oldFont = std::move(dialogFont);
  dialogFont = std::move(newFont);
  // The 0 in lParam asks for no immediate redraw; LayoutControls invalidates the window at the
  // end.
  for (const Placed& p : placed) ::SendMessageW(p.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(dialogFont->Font()), 0);
  for (CTextBar* bar : bars) {
    bar->SetFont(dialogFont->Font(), dpi);
    bar->SetCounterInset(dialogFont->Units().X(kRowCounterInset));
  }
  // Tooltips of several lines (a row's text and its port's health, the status line's
  // recent messages) break at their line ends, and long lines wrap.
  if (tips != nullptr) ::SendMessageW(tips, TTM_SETMAXTIPWIDTH, 0, ::MulDiv(480, dpi, 96));
  if (oldProgramFont != nullptr) ::DeleteObject(oldProgramFont);
  // The title bar's and the task switcher's icons at this DPI.
  const HICON oldBig = bigIcon;
  const HICON oldSmall = smallIcon;
  bigIcon = CreateAppIcon(::GetSystemMetricsForDpi(SM_CXICON, static_cast<UINT>(dpi)));
  smallIcon = CreateAppIcon(::GetSystemMetricsForDpi(SM_CXSMICON, static_cast<UINT>(dpi)));
  ::SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon));
  ::SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon));
  // WM_SETICON does not take ownership, so the replaced icons are destroyed here, after the window
  // has switched to the new ones.
  if (oldBig != nullptr) ::DestroyIcon(oldBig);
  if (oldSmall != nullptr) ::DestroyIcon(oldSmall);
  LayoutControls();
}

// Works in two passes: the first measures captions and finds how far the port labels reach, the
// second moves the windows. The bars cannot be placed earlier, because one wide label shifts all
// of them.
void CMainWindow::LayoutControls() {
  const CDialogUnits& du = dialogFont->Units();
  HDC dc = ::GetDC(hwnd);
  // The text is measured with the font selected in the DC, so this must be the font the controls
  // use.
  HGDIOBJ oldFont = ::SelectObject(dc, dialogFont->Font());
  // A check box's or radio button's box and the gap to its caption.
  const int box = ::GetSystemMetricsForDpi(SM_CXMENUCHECK, static_cast<UINT>(dpi)) + du.X(3);
  std::vector<Rect> rects;
  int labelsRight = 0;  // the right end of the widest visible row label
  for (const Placed& p : placed) {
    Rect r = du.ToPixels(p.control.rect);
    // The window height of a drop-down combo box includes its open list. A template height of 14
    // pixels gives 14 * 11 = 154: one part for the field and ten for the entries.
    if (p.control.id == IDC_FILE_LIST) r.bottom = r.top + du.Y(p.control.rect.height) * (kRecentFiles + 1);
    if (p.fitCaption) {
      // A caption wider than its template width (a larger check mark, a wider font) gets
      // the room it needs, so that no text is cut.
      const std::wstring caption = WideFromUtf8(WindowText(p.hwnd));
      SIZE extent{};
      ::GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &extent);
      // SS_LEFT and BS_PUSHBUTTON are both 0, so the type bits alone do not tell a label from a
      // button; the template ID of 0 settles it. A label needs no room for a check mark.
      const LONG type = ::GetWindowLongW(p.hwnd, GWL_STYLE) & BS_TYPEMASK;
      const bool isStatic = p.control.id == 0 && (type == SS_LEFT);
      const int needed = extent.cx + (isStatic ? 0 : box);
      // Controls grow but do not shrink. From 40 to 100 with a text of 55 and a box of 18, the
      // needed width is 73 and the right edge moves to 113.
      r.right = std::max(r.right, r.left + needed);
      if (p.control.id >= IDC_PORT1 && p.control.id < IDC_PORT1 + kPortRows && ::IsWindowVisible(p.hwnd))
        labelsRight = std::max(labelsRight, r.left + needed);
    }
    rects.push_back(r);
  }
  ::SelectObject(dc, oldFont);
  ::ReleaseDC(hwnd, dc);
  // rects was filled in the order of placed, so the same index belongs to the same control.
  for (std::size_t k = 0; k < placed.size(); ++k) {
    Rect r = rects[k];
    const int id = placed[k].control.id;
    // A row label wider than the template leaves it ("Com10      8" in a wide font) moves
    // the left edge of every bar right by the same amount, keeping their right edges, so
    // that no row number lies under its bar and the bars stay aligned.
    if (id >= IDC_BAR1 && id < IDC_BAR1 + kPortRows) r.left = std::max(r.left, labelsRight + du.X(1));
    ::SetWindowPos(placed[k].hwnd, nullptr, r.left, r.top, r.Width(), r.Height(), SWP_NOZORDER | SWP_NOACTIVATE);
  }

  // SetWindowPos takes the outer size, so the frame is added around the client area. The position
  // is left alone.
  RECT window{0, 0, ClientSize().cx, ClientSize().cy};
  ::AdjustWindowRectExForDpi(&window, kWindowStyle, FALSE, WS_EX_CONTROLPARENT, static_cast<UINT>(dpi));
  ::SetWindowPos(hwnd, nullptr, 0, 0, window.right - window.left, window.bottom - window.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ::InvalidateRect(hwnd, nullptr, TRUE);
}

// Shows a row with its label, or updates one already shown; a port out of range is ignored.
// SW_SHOWNA shows the windows without activating them.
void CMainWindow::ShowPortRow(int port, const std::string& label, bool enabled) {
  if (port < 0 || port >= kPortRows) return;
  HWND check = Control(IDC_PORT1 + port);
  ::SetWindowTextW(check, WideFromUtf8(label).c_str());
  ::EnableWindow(check, enabled ? TRUE : FALSE);
  ::ShowWindow(check, SW_SHOWNA);
  ::EnableWindow(bars[port]->Window(), enabled ? TRUE : FALSE);
  ::ShowWindow(bars[port]->Window(), SW_SHOWNA);
  // A new label may need more room and move the bars of the other rows, so everything is laid out
  // again. Before the first ApplyDpi there are no dialog units to do it with.
  if (dialogFont != nullptr) LayoutControls();
}

// The other rows are not laid out again here, so the bars keep their left edge until the next
// LayoutControls.
void CMainWindow::HidePortRow(int port) {
  if (port < 0 || port >= kPortRows) return;
  ::ShowWindow(Control(IDC_PORT1 + port), SW_HIDE);
  ::ShowWindow(bars[port]->Window(), SW_HIDE);
}

// The state decides the bar's colour and that of the text beside it; the colour of text on the bar
// is read back and kept.
void CMainWindow::ShowPortStatus(int port, RowState state, const std::string& text) {
  if (port < 0 || port >= kPortRows) return;
  CTextBar* bar = bars[port];
  const RowColors colors = RowColorsOf(state);
  bar->SetBarColor(colors.bar);
  bar->SetTextColors(bar->GetTextOnBarColor(), colors.textOnBackground);
  bar->SetBarText(text, TPB_TEXT_ONLY);
  bar->Invalidate();
}

void CMainWindow::SetRowTip(int port, const std::string& text) {
  if (port < 0 || port >= kPortRows) return;
  SetTip(bars[port]->Window(), text);
}

// A tool is identified by the main window and the control's handle. The old entry is removed
// before the new one is added, so a control does not get two tips, and an empty text just removes
// the tip. TTF_SUBCLASS lets the tooltip see the control's mouse messages by itself.
void CMainWindow::SetTip(HWND control, const std::string& text) {
  if (tips == nullptr || control == nullptr) return;
  std::wstring wide = WideFromUtf8(text);
  TOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = hwnd;
  tool.uId = reinterpret_cast<UINT_PTR>(control);
  ::SendMessageW(tips, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  if (wide.empty()) return;
  tool.lpszText = wide.data();
  ::SendMessageW(tips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

void CMainWindow::ShowTotal(const std::string& text) { ::SetWindowTextW(totalCounter, WideFromUtf8(text).c_str()); }

void CMainWindow::ShowPortCounter(int port, const std::string& text) {
  if (port >= 0 && port < kPortRows) bars[port]->SetCounterText(text);
}

// An empty text hides the line and drops its tip, even when details are given.
void CMainWindow::ShowStatusLine(const std::string& text, const std::string& details) {
  ::SetWindowTextW(statusLine, WideFromUtf8(text).c_str());
  SetTip(statusLine, text.empty() ? std::string() : details);
  ::ShowWindow(statusLine, text.empty() ? SW_HIDE : SW_SHOWNA);
}

void CMainWindow::DrawProgramButton(const DRAWITEMSTRUCT& item) {
  const Rect r{item.rcItem.left, item.rcItem.top, item.rcItem.right, item.rcItem.bottom};
  // The draw state bits are the painter's: selected, disabled, focus.
  unsigned state = 0;
  if ((item.itemState & ODS_SELECTED) != 0) state |= kDrawSelected;
  if ((item.itemState & ODS_DISABLED) != 0) state |= kDrawDisabled;
  if ((item.itemState & ODS_FOCUS) != 0) state |= kDrawFocus;
  // A CGdiSurface takes its own font from the DC at construction, so the font is selected before
  // the buffer is made.
  HGDIOBJ oldFont = ::SelectObject(item.hDC, programFont);
  {
    // The inner block ends the buffer's life, and with it copies the finished picture to the
    // button, before the old font is put back.
    CGdiOffscreen buffer(item.hDC, r, false, dpi);
    programPainter.Paint(buffer, r, state, WindowText(item.hwndItem));
  }
  ::SelectObject(item.hDC, oldFont);
}

// The About button and Escape come before the test of commands, so they work without a receiver
// too.
void CMainWindow::OnCommand(int id, int code) {
  if (id == kAboutButtonId && code == BN_CLICKED) {
    ShowAboutBox();
    return;
  }
  // Escape in the dialog keyboard: as the close box.
  if (id == IDCANCEL) {
    ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
    return;
  }
  if (commands == nullptr) return;
  if (id == IDC_FILE_LIST) {
    // CBN_SELENDOK reports an accepted choice, whereas CBN_SELCHANGE also comes while the arrow
    // keys move through the open list.
    if (code == CBN_SELENDOK) commands->OnFileChosen(static_cast<int>(::SendMessageW(Control(id), CB_GETCURSEL, 0, 0)));
    return;
  }
  if (code != BN_CLICKED) return;
  switch (id) {
    case IDC_PROGRAM:
      commands->OnProgram();
      break;
    case IDC_REFRESH_COM:
      commands->OnRefreshCom();
      break;
    case IDC_OPEN_FILE:
      commands->OnOpenFile();
      break;
    case IDC_ERASE_EEPROM:
    case IDC_FLASH_VERIFY:
    case IDC_MAC:
    case IDC_FAMILY_OLDER:
    case IDC_FAMILY_NEW:
      commands->OnOptionChanged();
      break;
    default:
      // The port check boxes have consecutive IDs, so a range test covers them. The call does not
      // say which row was clicked.
      if (id >= IDC_PORT1 && id < IDC_PORT1 + kPortRows) commands->OnPortCheck();
      break;
  }
}

// Destroys the window directly, without asking OnCloseRequest as WM_CLOSE does.
void CMainWindow::Close() {
  if (hwnd != nullptr) ::DestroyWindow(hwnd);
}

// Uses just the handle it is given and returns without waiting, so another thread can call it;
// OnWake then runs in the window's thread.
void CMainWindow::PostWake(HWND target) { ::PostMessageW(target, kWakeMessage, 0, 0); }

bool CMainWindow::IsChecked(int id) const { return ::SendMessageW(Control(id), BM_GETCHECK, 0, 0) == BST_CHECKED; }

// BM_SETCHECK sends no BN_CLICKED, so a change made here does not come back as OnOptionChanged or
// OnPortCheck.
void CMainWindow::SetChecked(int id, bool on) {
  ::SendMessageW(Control(id), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

void CMainWindow::EnableControl(int id, bool on) { ::EnableWindow(Control(id), on ? TRUE : FALSE); }

std::string CMainWindow::ControlText(int id) const { return WindowText(Control(id)); }

void CMainWindow::SetControlText(int id, const std::string& text) {
  ::SetWindowTextW(Control(id), WideFromUtf8(text).c_str());
}

// The painter keeps both colours for later repaints. Nothing is erased first, because the button
// is drawn through a buffer.
void CMainWindow::SetProgramLook(Color face, Color caption) {
  programPainter.SetFaceColor(face);
  programPainter.SetTextColor(caption);
  ::InvalidateRect(Control(IDC_PROGRAM), nullptr, FALSE);
}

void CMainWindow::FocusProgram() const { ::SetFocus(Control(IDC_PROGRAM)); }

void CMainWindow::FocusWindow() const { ::SetFocus(hwnd); }

int CMainWindow::FileCount() const {
  return static_cast<int>(::SendMessageW(Control(IDC_FILE_LIST), CB_GETCOUNT, 0, 0));
}

// An index outside the list gives an empty string. The length excludes the terminator that
// CB_GETLBTEXT writes, hence the extra character, which is cut off again afterwards.
std::string CMainWindow::FileText(int index) const {
  const HWND list = Control(IDC_FILE_LIST);
  const LRESULT length = ::SendMessageW(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
  if (length == CB_ERR) return {};
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  ::SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(length));
  return vxplatform::Utf8FromWide(text);
}

// The entry goes in at the index without sorting; -1 appends it at the end.
void CMainWindow::InsertFile(int index, const std::string& path) {
  ::SendMessageW(Control(IDC_FILE_LIST), CB_INSERTSTRING, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(WideFromUtf8(path).c_str()));
}

void CMainWindow::RemoveFile(int index) {
  ::SendMessageW(Control(IDC_FILE_LIST), CB_DELETESTRING, static_cast<WPARAM>(index), 0);
}

// An index of -1 clears the selection and the edit field. The message sends no notification, so
// OnFileChosen is not called.
void CMainWindow::SelectFile(int index) {
  ::SendMessageW(Control(IDC_FILE_LIST), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void CMainWindow::ShowSettingsNotice() { ::ShowWindow(settingsNotice, SW_SHOWNA); }

// No is the default button, so a hasty Return does not confirm. The box runs its own message loop,
// so timers and wake messages can still call into commands while the question is open.
bool CMainWindow::Ask(const std::string& question) const {
  return ::MessageBoxW(hwnd, WideFromUtf8(question).c_str(), WideFromUtf8(WindowText(hwnd)).c_str(),
                       MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

void CMainWindow::ShowAboutBox() {
  // The pixel size is meant for 96 DPI: 32 would become 48 at 144 DPI.
  const HICON icon = CreateAppIcon(::MulDiv(kAboutIconPixels, dpi, 96));
  // The qualifier is needed because the member of the same name hides the free function.
  vxwin::ShowAboutBox(hwnd, *dialogFont, icon);
  if (icon != nullptr) ::DestroyIcon(icon);
}

// Without commands the menu has just the About entry.
void CMainWindow::ShowContextMenu(POINT at) {
  HMENU menu = ::CreatePopupMenu();
  if (menu == nullptr) return;
  if (commands != nullptr) {
    ::AppendMenuW(menu, MF_STRING | (commands->IsContinuous() ? MF_CHECKED : MF_UNCHECKED), kContinuousEntryId,
                  WideFromUtf8(kContinuousEntry).c_str());
    ::AppendMenuW(menu, MF_STRING, kResetCountersEntryId, WideFromUtf8(kResetCountersEntry).c_str());
    ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  }
  ::AppendMenuW(menu, MF_STRING, kAboutEntryId, WideFromUtf8(kAboutEntry).c_str());
  // From the keyboard (Shift+F10, the menu key) the menu opens at the window's corner.
  if (at.x == -1 && at.y == -1) {
    at = POINT{0, 0};
    ::ClientToScreen(hwnd, &at);
  }
  // TPM_RETURNCMD returns the chosen ID, or 0 when the menu is dismissed, instead of sending
  // WM_COMMAND. That matters because kResetCountersEntryId equals IDCANCEL (2), which OnCommand
  // would take as a request to close.
  const UINT chosen =
      static_cast<UINT>(::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd, nullptr));
  ::DestroyMenu(menu);
  if (chosen == kAboutEntryId) {
    ShowAboutBox();
  } else if (commands != nullptr && chosen == kContinuousEntryId) {
    commands->OnContinuousToggled();
  } else if (commands != nullptr && chosen == kResetCountersEntryId) {
    commands->OnResetCounters();
  }
}

// Does nothing when no screenshot path is set. It serves the deferred case, where kShownMessage
// leaves the window open until this call.
void CMainWindow::TakeScreenshotAndClose() {
  // From the message loop, after what is queued now (the last rows' repaints).
  if (hwnd != nullptr && !screenshotPath.empty()) ::PostMessageW(hwnd, kScreenshotMessage, 0, 0);
}

void CMainWindow::TakeScreenshot() {
  // Everything is painted first: the window and each child, now.
  ::RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  ::GdiFlush();
  // exitCode must be set before DestroyWindow, because WM_DESTROY hands it to PostQuitMessage. The
  // window closes whether or not the file was written.
  std::string why;
  if (!WriteClientPng(hwnd, screenshotPath, why)) {
    error = "cannot write the screenshot " + screenshotPath + ": " + why;
    exitCode = 1;
  }
  ::DestroyWindow(hwnd);
}

LRESULT CALLBACK CMainWindow::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<CMainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    // Set here because messages reach Handle before CreateWindowExW has returned the handle.
    self->hwnd = hwnd;
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<CMainWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Some messages, such as WM_GETMINMAXINFO, arrive before WM_NCCREATE, when no object is attached
  // yet.
  if (self == nullptr) return ::DefWindowProcW(hwnd, message, wParam, lParam);
  return self->Handle(message, wParam, lParam);
}

LRESULT CMainWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam));
      return 0;
    case WM_SYSCOMMAND:
      // Windows uses the low four bits of this value itself, so they are masked off: 0x0012 still
      // counts as 0x0010.
      if ((wParam & 0xFFF0) == kAboutSystemCommand) {
        ShowAboutBox();
        return 0;
      }
      break;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (item->CtlID == static_cast<UINT>(IDC_PROGRAM)) {
        DrawProgramButton(*item);
        return TRUE;
      }
      break;
    }
    // Disabled edit fields send this message too, so the MAC fields get the face colour as well.
    // The control paints with the returned brush but does not own it.
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      const HWND control = reinterpret_cast<HWND>(lParam);
      ::SetBkColor(dc, ToColorRef(SystemColor(kColorButtonFace)));
      // The notices read red, as a warning.
      if (control == statusLine || control == settingsNotice) ::SetTextColor(dc, RGB(0xC0, 0, 0));
      return reinterpret_cast<LRESULT>(faceBrush);
    }
    case DM_GETDEFID:
      // Return presses "Program Firmware" while it is enabled.
      if (::IsWindowEnabled(Control(IDC_PROGRAM))) return MAKELRESULT(IDC_PROGRAM, DC_HASDEFID);
      // Zero tells the dialog keyboard that there is no default button.
      return 0;
    case WM_ACTIVATE:
      // The focus comes back to the control that had it when the window was left.
      if (LOWORD(wParam) == WA_INACTIVE) {
        lastFocus = ::GetFocus();
      } else if (lastFocus != nullptr && ::IsWindow(lastFocus)) {
        ::SetFocus(lastFocus);
        // Returning here skips DefWindowProcW, which would move the focus to the main window
        // itself.
        return 0;
      }
      break;
    case WM_DPICHANGED: {
      // A move to a monitor of another DPI: new fonts and dialog units, and the window's
      // new place as the system suggests it.
      ApplyDpi(HIWORD(wParam));
      // Just the position is taken; ApplyDpi has already set the size from the new dialog units.
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      ::SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case kShownMessage:
      if (!screenshotPath.empty() && !screenshotDeferred) TakeScreenshot();
      return 0;
    case kScreenshotMessage:
      TakeScreenshot();
      return 0;
    case kWakeMessage:
      if (commands != nullptr) commands->OnWake();
      return 0;
    case WM_TIMER:
      if (commands != nullptr) commands->OnTimer(wParam);
      return 0;
    case WM_CLOSE:
      // A false answer from OnCloseRequest keeps the window open.
      if (commands == nullptr || commands->OnCloseRequest()) ::DestroyWindow(hwnd);
      return 0;
    case WM_CONTEXTMENU:
      // These macros keep the sign, which LOWORD would lose: the keyboard's -1 would become 65535,
      // and points on a monitor left of the primary one would be wrong too.
      ShowContextMenu(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      return 0;
    // Agrees to the end of the session without acting on it, since another program may still
    // refuse. OnEndSession runs when wParam of WM_ENDSESSION confirms it, and must finish its work
    // before returning, as the process may be ended afterwards.
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      if (wParam != 0 && commands != nullptr) commands->OnEndSession();
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(exitCode);
      return 0;
    case WM_NCDESTROY:
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      hwnd = nullptr;
      break;
    default:
      break;
  }
  return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

int CMainWindow::Run() {
  MSG msg;
  // GetMessageW returns 0 for WM_QUIT and -1 on an error, and both end the loop. F1 and Return are
  // handled before IsDialogMessageW, which would otherwise use them up. hwnd is tested because
  // messages may still come after the window is gone.
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (hwnd != nullptr && msg.message == WM_KEYDOWN && msg.wParam == VK_F1) {
      ShowAboutBox();
      continue;
    }
    // Return presses "Program Firmware" wherever the focus is in the window (also on
    // another button or in the file field), unless it closes the open list of files.
    if (hwnd != nullptr && msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN &&
        (msg.hwnd == hwnd || ::IsChild(hwnd, msg.hwnd)) &&
        ::SendMessageW(Control(IDC_FILE_LIST), CB_GETDROPPEDSTATE, 0, 0) == 0) {
      if (::IsWindowEnabled(Control(IDC_PROGRAM)))
        ::SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDC_PROGRAM, BN_CLICKED),
                       reinterpret_cast<LPARAM>(Control(IDC_PROGRAM)));
      // The key is used up even while the button is disabled, so that Return does not press
      // another button that has the focus.
      continue;
    }
    // Handles Tab, the arrow keys and Escape, which arrives in OnCommand as IDCANCEL. A message it
    // takes is already dispatched and must not be dispatched again.
    if (hwnd != nullptr && ::IsDialogMessageW(hwnd, &msg)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return exitCode;
}

}  // namespace vxwin
