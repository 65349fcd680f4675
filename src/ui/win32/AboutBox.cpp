/*
 * Builds a modal box from plain window calls, with sizes taken from the About template in dialog
 * units. ShowAboutBox creates the hidden box and its controls, disables the owner, shows the box
 * and runs a message loop of its own. AboutProc closes the box by destroying it, which the loop
 * notices through IsWindow. The owner is then enabled and activated again.
 */
#include "ui/win32/AboutBox.h"

#include <commctrl.h>

#include <string>

#include "platform/Utf8.h"
#include "ui/dialog/AboutDialog.h"
#include "ui/win32/DialogFont.h"
#include "util/Version.h"

using namespace vxui;
using vxplatform::WideFromUtf8;

namespace vxwin {

namespace {

constexpr wchar_t kClassName[] = L"VxAboutBox";
constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU;
constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;

LRESULT CALLBACK AboutProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      // The button sends IDOK; IsDialogMessageW sends IDCANCEL for Escape and the default button's
      // id for Return.
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) ::DestroyWindow(hwnd);
      return 0;
    // IsDialogMessageW asks for the default button with this message. The box is not a real
    // dialog, so it must answer itself for Return to mean OK.
    case DM_GETDEFID:
      return MAKELRESULT(IDOK, DC_HASDEFID);
    // Gives the static controls the box's own face colour behind their text. A system colour brush
    // belongs to the system and is not deleted.
    case WM_CTLCOLORSTATIC:
      ::SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
      return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
    case WM_CLOSE:
      ::DestroyWindow(hwnd);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

void ShowAboutBox(HWND owner, const CDialogFont& font, HICON icon) {
  const HINSTANCE instance = reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(owner, GWLP_HINSTANCE));
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = AboutProc;
  wc.hInstance = instance;
  wc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = ::GetSysColorBrush(COLOR_BTNFACE);
  wc.lpszClassName = kClassName;
  // The class stays registered after the first showing, so on later calls "already exists" counts
  // as success.
  if (::RegisterClassExW(&wc) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return;

  const CDialogUnits& du = font.Units();
  // The template gives the client area; the next call widens it by the caption and borders at the
  // font's DPI.
  RECT frame{0, 0, du.X(kAboutDialogWidth), du.Y(kAboutDialogHeight)};
  ::AdjustWindowRectExForDpi(&frame, kStyle, FALSE, kExStyle, static_cast<UINT>(font.Dpi()));
  // Centred over the owner.
  RECT ownerRect{};
  ::GetWindowRect(owner, &ownerRect);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  // An owner from 100 to 900 and a box 300 wide give (1000 - 300) / 2 = 350, so both have their
  // middle at 500.
  const int x = (ownerRect.left + ownerRect.right - width) / 2;
  const int y = (ownerRect.top + ownerRect.bottom - height) / 2;
  // kStyle has no WS_VISIBLE, so the box stays hidden until its controls are in place.
  HWND box = ::CreateWindowExW(kExStyle, kClassName, WideFromUtf8(kAboutTitle).c_str(), kStyle, x, y, width, height,
                               owner, nullptr, instance, nullptr);
  if (box == nullptr) return;

  // Creates one child control in client pixels and gives it the dialog font, since a new control
  // starts with the system font. The control uses the font without owning it.
  auto add = [&](const wchar_t* windowClass, DWORD style, const Rect& r, const std::string& text, int id) {
    HWND child = ::CreateWindowExW(0, windowClass, WideFromUtf8(text).c_str(), WS_CHILD | WS_VISIBLE | style, r.left,
                                   r.top, r.Width(), r.Height(), box, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                   instance, nullptr);
    ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font.Font()), 0);
    return child;
  };
  // The icon at its own size, as a dialog's icon control shows it, scaled with the DPI.
  const Rect iconRect = du.ToPixels(kAboutIcon.rect);
  // At 144 DPI this is one and a half times kAboutIconPixels.
  const int iconPixels = ::MulDiv(kAboutIconPixels, font.Dpi(), 96);
  HWND iconControl =
      add(WC_STATICW, SS_ICON | SS_REALSIZECONTROL,
          Rect{iconRect.left, iconRect.top, iconRect.left + iconPixels, iconRect.top + iconPixels}, "", -1);
  // The control does not take over the icon; destroying it stays with the caller.
  if (icon != nullptr) ::SendMessageW(iconControl, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
  Rect version = du.ToPixels(kAboutVersion.rect);
  version.right += du.X(kAboutVersionSlack);  // a longer version stays whole
  add(WC_STATICW, SS_LEFT | SS_NOPREFIX, version, std::string(kAboutVersion.caption) + vx::ProductVersion(), -1);
  HWND ok = add(WC_BUTTONW, WS_TABSTOP | BS_DEFPUSHBUTTON, du.ToPixels(kAboutOk.rect), kAboutOk.caption, IDOK);

  // Modal: the owner is disabled until the box is gone.
  ::EnableWindow(owner, FALSE);
  ::ShowWindow(box, SW_SHOW);
  ::SetFocus(ok);
  MSG msg;
  // IsWindow is tested first, so the loop does not wait for one more message after the box is
  // gone. GetMessageW gives 0 for WM_QUIT and -1 for an error, and both end the loop.
  while (::IsWindow(box) && ::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // Handles Tab, Return and Escape. A message it has processed must not be dispatched a second
    // time.
    if (::IsDialogMessageW(box, &msg)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  ::EnableWindow(owner, TRUE);
  ::SetActiveWindow(owner);
  // A WM_QUIT that ended the loop belongs to the program's own loop.
  if (msg.message == WM_QUIT) ::PostQuitMessage(static_cast<int>(msg.wParam));
}

}  // namespace vxwin
