// The operator's window on Windows: the main dialog's template as native child controls at
// the window's DPI, the port bars and the "Program Firmware" button painted by the shared
// painters through a GDI surface, and the dialog keyboard (Tab, Space, Return).
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "ui/dialog/MainDialog.h"
#include "ui/paint/ButtonPainter.h"
#include "ui/win32/DialogFont.h"

namespace vxwin {

class CTextBar;

class CMainWindow {
 public:
  explicit CMainWindow(HINSTANCE instance);
  ~CMainWindow();
  CMainWindow(const CMainWindow&) = delete;
  CMainWindow& operator=(const CMainWindow&) = delete;

  // Creates the window and its controls and shows it; false with error() when it could not.
  bool Create(int showCommand);
  // Runs the message loop until the window is gone; gives the program's exit code.
  int Run();

  // Once the window is shown and painted, its client area is written to path as PNG and
  // the window closes (exit code 1 when the file could not be written).
  void SetScreenshotPath(std::string path) { screenshotPath = std::move(path); }
  const std::string& Error() const { return error; }

  HWND Window() const { return hwnd; }
  HWND Control(int id) const { return ::GetDlgItem(hwnd, id); }
  CTextBar* Bar(int port) const { return bars[static_cast<std::size_t>(port)]; }

  // A port row: the check box's caption, and the bar's text in the colours of its state.
  void ShowPortRow(int port, const std::string& label, bool enabled);
  void ShowPortStatus(int port, vxui::RowState state, const std::string& text);
  void HidePortRow(int port);
  // The station's counters (top right) and one row's (at its bar's right end).
  void ShowTotal(const std::string& text);
  void ShowPortCounter(int port, const std::string& text);
  // The record's notices and a start's refusal, on one line between the file label and
  // "Refresh Com"; empty hides it.
  void ShowStatusLine(const std::string& text);

 private:
  // One child control and the template it was made from, to lay it out again at a new DPI.
  struct Placed {
    HWND hwnd;
    vxui::ControlTemplate control;
    bool fitCaption;  // widened to its caption where the template is too narrow for it
  };

  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  HWND AddControl(const wchar_t* windowClass, DWORD style, DWORD exStyle, const vxui::ControlTemplate& control,
                  bool fitCaption);
  void CreateControls();
  // Fonts and positions for the current DPI.
  void ApplyDpi(int newDpi);
  void LayoutControls();
  SIZE ClientSize() const;
  SIZE AvailableClientSize() const;
  void DrawProgramButton(const DRAWITEMSTRUCT& item);
  void OnCommand(int id, int code);
  void ShowAboutBox();
  void TakeScreenshot();

  HINSTANCE instance;
  HWND hwnd = nullptr;
  int dpi = 96;
  std::unique_ptr<CDialogFont> dialogFont;
  HFONT programFont = nullptr;
  HBRUSH faceBrush = nullptr;
  std::vector<Placed> placed;
  CTextBar* bars[vxui::kPortRows] = {};
  HWND statusLine = nullptr;
  HWND totalCounter = nullptr;
  HWND settingsNotice = nullptr;
  HWND lastFocus = nullptr;
  vxui::CButtonPainter programPainter;
  std::string screenshotPath;
  int exitCode = 0;
  std::string error;
};

}  // namespace vxwin
