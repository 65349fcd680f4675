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
  // What the window's controls ask of whoever runs the station; all on the window's thread.
  class Commands {
   public:
    virtual ~Commands() = default;
    virtual void OnProgram() = 0;
    virtual void OnRefreshCom() = 0;
    virtual void OnOpenFile() = 0;
    virtual void OnOptionChanged() = 0;
    virtual void OnPortCheck() = 0;
    virtual void OnFileChosen(int index) = 0;
    // The window is to close (close box, Alt+F4, Escape): true to let it go now; false
    // keeps it (the owner closes it later with Close).
    virtual bool OnCloseRequest() = 0;
    virtual void OnTimer(UINT_PTR id) = 0;
    // PostWake from any thread arrives here.
    virtual void OnWake() = 0;
    // The context menu's entries.
    virtual bool IsContinuous() const = 0;
    virtual void OnContinuousToggled() = 0;
    virtual void OnResetCounters() = 0;
    // Windows ends the session (logout, shutdown): the process goes after this returns.
    virtual void OnEndSession() = 0;
  };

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
  // With deferred, the screenshot waits for TakeScreenshotAndClose (the end of a run),
  // which takes it from the message loop.
  void SetScreenshotDeferred(bool deferred) { screenshotDeferred = deferred; }
  bool HasScreenshot() const { return !screenshotPath.empty(); }
  void TakeScreenshotAndClose();
  void SetCommands(Commands* handler) { commands = handler; }
  // Ends the window without asking.
  void Close();
  // Wakes the window's thread: OnWake runs there soon. Any thread, with the window's handle
  // as the caller kept it (the window may be gone meanwhile; then nothing happens).
  static void PostWake(HWND target);

  // The controls by template ID.
  bool IsChecked(int id) const;
  void SetChecked(int id, bool on);
  void EnableControl(int id, bool on);
  std::string ControlText(int id) const;
  void SetControlText(int id, const std::string& text);
  // The "Program Firmware" button's face and caption colours.
  void SetProgramLook(vxui::Color face, vxui::Color caption);
  // The focus on the button, or on the window itself (no control acts on a key).
  void FocusProgram() const;
  void FocusWindow() const;
  // The recent-files list of the file field.
  int FileCount() const;
  std::string FileText(int index) const;
  void InsertFile(int index, const std::string& path);
  void RemoveFile(int index);
  void SelectFile(int index);
  // The text in the file field (typed or chosen).
  std::string FileFieldText() const { return ControlText(vxui::IDC_FILE_LIST); }
  void SetFileFieldText(const std::string& path) { SetControlText(vxui::IDC_FILE_LIST, path); }
  // Shows the settings notice (a settings file that could not be written).
  void ShowSettingsNotice();
  // A yes/no question in a message box; true for yes.
  bool Ask(const std::string& question) const;
  const std::string& Error() const { return error; }

  HWND Window() const { return hwnd; }
  HWND Control(int id) const { return ::GetDlgItem(hwnd, id); }
  CTextBar* Bar(int port) const { return bars[static_cast<std::size_t>(port)]; }

  // A port row: the check box's caption, and the bar's text in the colours of its state.
  void ShowPortRow(int port, const std::string& label, bool enabled);
  void ShowPortStatus(int port, vxui::RowState state, const std::string& text);
  void HidePortRow(int port);
  // A row's tooltip (its whole text where the bar shows it cut); empty: none.
  void SetRowTip(int port, const std::string& text);
  // The dialog units of the window's font now.
  const vxui::CDialogUnits& Units() const { return dialogFont->Units(); }
  // The station's counters (top right) and one row's (at its bar's right end).
  void ShowTotal(const std::string& text);
  void ShowPortCounter(int port, const std::string& text);
  // The record's notices and a start's refusal, on one line between the file label and
  // "Refresh Com", with details (everything recent behind it) as its tooltip; empty hides it.
  void ShowStatusLine(const std::string& text, const std::string& details);

 private:
  // A control's tooltip; empty: none.
  void SetTip(HWND control, const std::string& text);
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
  void ShowContextMenu(POINT at);
  void TakeScreenshot();

  HINSTANCE instance;
  HWND hwnd = nullptr;
  int dpi = 96;
  std::unique_ptr<CDialogFont> dialogFont;
  HFONT programFont = nullptr;
  HICON bigIcon = nullptr;  // the window's icons, drawn for its DPI
  HICON smallIcon = nullptr;
  HBRUSH faceBrush = nullptr;
  std::vector<Placed> placed;
  CTextBar* bars[vxui::kPortRows] = {};
  HWND statusLine = nullptr;
  HWND totalCounter = nullptr;
  HWND settingsNotice = nullptr;
  HWND lastFocus = nullptr;
  HWND tips = nullptr;
  vxui::CButtonPainter programPainter;
  std::string screenshotPath;
  bool screenshotDeferred = false;
  Commands* commands = nullptr;
  int exitCode = 0;
  std::string error;
};

}  // namespace vxwin
