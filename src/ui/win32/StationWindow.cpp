#include "ui/win32/StationWindow.h"

#include <commdlg.h>

#include <algorithm>
#include <optional>

#include "diag/Diag.h"
#include "platform/Utf8.h"
#include "settings/Settings.h"
#include "station/FirmwareFile.h"
#include "station/ProgrammerSettings.h"
#include "ui/panel/FinishedRow.h"
#include "ui/panel/InitialFolder.h"
#include "ui/win32/TextBar.h"
#include "util/Format.h"

using namespace vxui;

namespace vxwin {

namespace {
constexpr UINT_PTR kSecondsTimer = 1;
constexpr UINT_PTR kPollTimer = 2;
constexpr UINT_PTR kNoticeTimer = 3;
constexpr UINT_PTR kBellTimer = 4;
constexpr UINT_PTR kCloseTimer = 5;
constexpr UINT_PTR kHealthTimer = 6;
}  // namespace

CStationWindow::CStationWindow(CMainWindow& w, vxstation::Station& s) : window(w), station(s) {
  if (!station.HasRecord()) panel.RecordsUnavailable(station.RecordError());
  // The run hands the jobs' reports over on this thread when it is polled; a job's thread
  // only wakes the window.
  wakeTarget = window.Window();
  window.SetCommands(this);
}

CStationWindow::~CStationWindow() {
  StopForClose();
  window.SetCommands(nullptr);
  station.Detach();
}

void CStationWindow::Init() {
  if (!station.ListCables()) {
    panel.NoCable();
  } else {
    FillPortRows();
  }
  panel.UsbCablesUnavailable(station.UsbProblem());
  ShowPortHealth();
  window.SetChecked(IDC_ERASE_EEPROM, vxstation::ReadSwitchSetting(CFG_GLOBAL, "EEPROM"));
  window.SetChecked(IDC_FLASH_VERIFY, vxstation::ReadSwitchSetting(CFG_GLOBAL, "FlashVerify"));
  family = vxstation::ReadSwitchSetting(CFG_GLOBAL, "VX-7395") ? ChipFamily::Vx7395 : ChipFamily::Older;
  window.SetChecked(IDC_FAMILY_OLDER, family == ChipFamily::Older);
  window.SetChecked(IDC_FAMILY_NEW, family == ChipFamily::Vx7395);
  panel.LoadFiles();
  panel.LoadContinuous();
  panel.ShowCounters(run.Counter());
  ::SetTimer(window.Window(), kNoticeTimer, 500, nullptr);
  window.FocusProgram();
}

void CStationWindow::FillPortRows() {
  for (const vxstation::CablePort& cable : station.CablePorts()) {
    const int i = cable.port;
    if (i >= MAX_PORTS) break;
    // A cable without a COM number shows its device index instead.
    window.ShowPortRow(i, vxui::Panel::RowLabel(cable.comPort, cable.deviceIndex, i), true);
    window.SetChecked(IDC_PORT1 + i, vxstation::ReadSwitchSetting(i, "ComPort"));
    window.Bar(i)->ModifyBarStyle(TPB_ALIGN_MASK, TPB_ALIGN_LEFT);
  }
  for (int i = std::max(station.PortCount(), 1); i < MAX_PORTS; ++i) window.HidePortRow(i);
}

void CStationWindow::ShowRowState(int port, RowState state) {
  const RowColors colors = RowColorsOf(state);
  CTextBar* bar = window.Bar(port);
  bar->SetBarColor(colors.bar);
  bar->SetTextColors(bar->GetTextOnBarColor(), colors.textOnBackground);
}

void CStationWindow::ShowRowProgress(int port, int percent) { window.Bar(port)->SetPos(percent); }

void CStationWindow::ShowRowText(int port, const std::string& shown) {
  CTextBar* bar = window.Bar(port);
  std::string text = shown;
  // A text longer than the room left of the row's counters ends in an ellipsis instead of
  // running under them; the row's tooltip holds it whole.
  const int margin = window.Units().X(kRowCounterInset) * 2;
  int room = bar->ClientRect().Width() - 2 * margin;
  if (const int rightEnd = bar->RightEndWidth(); rightEnd > 0) room -= rightEnd + margin;
  const std::string whole = text;
  if (bar->TextWidth(text) > room) {
    const std::string ellipsis = "\xE2\x80\xA6";
    // Cut at a character's start, never inside a UTF-8 sequence.
    while (!text.empty() && bar->TextWidth(text + ellipsis) > room) {
      // One character: its continuation bytes, then its first byte.
      while (!text.empty()) {
        const unsigned char last = static_cast<unsigned char>(text.back());
        text.pop_back();
        if ((last & 0xC0) != 0x80) break;
      }
    }
    text += ellipsis;
  }
  if (port < MAX_PORTS) {
    rowWholeText[port] = text == whole ? std::string() : whole;
    ShowRowTip(port);
  }
  bar->SetBarText(text, TPB_TEXT_ONLY);
  bar->Invalidate();
}

void CStationWindow::ShowRowTip(int port) {
  const std::string& whole = rowWholeText[port];
  const std::string& health = healthTip[port];
  window.SetRowTip(port, whole + (!whole.empty() && !health.empty() ? "\n" : "") + health);
}

void CStationWindow::ShowPortHealth(int port, const std::string& text, bool standsOut, const std::string& tip) {
  if (port < 0 || port >= MAX_PORTS) return;
  window.Bar(port)->SetHealthText(text, standsOut);
  healthTip[port] = tip;
  ShowRowTip(port);
}

void CStationWindow::ShowPortHealth() {
  healthDue = false;
  panel.ShowPortHealth(station.AssessPorts());
}

void CStationWindow::ShowPortCounter(int port, const std::string& text) { window.ShowPortCounter(port, text); }

void CStationWindow::ShowTotalCounter(const std::string& text) { window.ShowTotal(text); }

void CStationWindow::ShowStatusLine(const std::string& text, const std::string& details) {
  window.ShowStatusLine(text, details);
}

void CStationWindow::EnableStation(bool on) {
  for (int i = 0; i < std::min<int>(station.PortCount(), MAX_PORTS); ++i) window.EnableControl(IDC_PORT1 + i, on);
  for (int id : {IDC_FILE_LIST, IDC_OPEN_FILE, IDC_ERASE_EEPROM, IDC_FLASH_VERIFY, IDC_FAMILY_OLDER, IDC_FAMILY_NEW})
    window.EnableControl(id, on);
}

void CStationWindow::EnableCommands(bool on) {
  window.EnableControl(IDC_PROGRAM, on);
  window.EnableControl(IDC_REFRESH_COM, on);
}

void CStationWindow::ShowProgramCaption(const std::string& caption) { window.SetControlText(IDC_PROGRAM, caption); }

bool CStationWindow::Ask(const char* question) { return window.Ask(question); }

void CStationWindow::ShowFiles(const std::vector<std::string>& files) {
  while (window.FileCount() > 0) window.RemoveFile(window.FileCount() - 1);
  for (std::size_t n = 0; n < files.size(); ++n) window.InsertFile(static_cast<int>(n), files[n]);
  if (!files.empty()) window.SelectFile(0);
}

void CStationWindow::FocusProgram() { window.FocusProgram(); }

void CStationWindow::ShowSettingsNotice(const std::string&) { window.ShowSettingsNotice(); }

void CStationWindow::OnProgram() {
  if (panel.IsRunning() || closing) return;
  vxstation::RunRequest request;
  request.family = family;
  request.firmware = window.FileFieldText();
  request.verify = window.IsChecked(IDC_FLASH_VERIFY);
  request.eraseEeprom = window.IsChecked(IDC_ERASE_EEPROM);
  const int cables = std::min<int>(station.PortCount(), MAX_PORTS);
  for (int i = 0; i < cables; ++i)
    if (window.IsChecked(IDC_PORT1 + i)) request.ports.push_back(i);
  // The same check as the command line's, before any port is touched.
  request = station.WithImageChoices(request);
  if (const std::optional<vxstation::RunProblem> problem = run.Check(request)) {
    panel.RefuseStart(*problem, request, cables);
    return;
  }
  std::vector<bool> checked;
  for (int i = 0; i < cables; ++i) checked.push_back(window.IsChecked(IDC_PORT1 + i));
  // A disabled control passes its focus on to the next one, where the operator's next
  // Space would act unseen: the window itself keeps the focus during the run.
  window.FocusWindow();
  panel.BeginRun(run.Request(), run.Firmware(), checked);
  ::SetTimer(window.Window(), kSecondsTimer, 1000, nullptr);
  if (pictureAfterOperatorRun && !autoStarting) closeAfterRun = true;
  run.Start();
  if (run.Running()) ::SetTimer(window.Window(), kPollTimer, 20, nullptr);
}

void CStationWindow::AutoProgram() {
  if (!pictureAfterOperatorRun) closeAfterRun = window.HasScreenshot();
  autoStarting = true;
  OnProgram();
  autoStarting = false;
  // A run that did not start ends at once too.
  if (!panel.IsRunning() && closeAfterRun) window.TakeScreenshotAndClose();
}

void CStationWindow::OnRefreshCom() {
  if (panel.IsRunning()) return;
  const bool found = station.ListCables();
  panel.ClearRefusal();
  if (found) {
    FillPortRows();
  } else {
    window.ShowPortRow(0, kComNA, false);
    for (int i = 1; i < MAX_PORTS; ++i) window.HidePortRow(i);
  }
  panel.CablesListed(found, station.PortCount());
  panel.UsbCablesUnavailable(station.UsbProblem());
  if (found) ShowPortHealth();
}

void CStationWindow::OnOpenFile() {
  wchar_t path[MAX_PATH * 4] = L"";
  // Pairs of a name and a pattern; the literal's own terminator ends the list.
  static const wchar_t kFilter[] = L"VX734x Flash File(*.bin)\0*.bin\0All Files (*.*)\0*.*\0";
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = window.Window();
  ofn.lpstrFilter = kFilter;
  ofn.lpstrFile = path;
  ofn.nMaxFile = static_cast<DWORD>(std::size(path));
  // The dialog starts in the folder of the file in the field; wchar_t is UTF-16 here.
  const std::wstring field = vxplatform::WideFromUtf8(window.FileFieldText());
  const std::u16string folder = InitialFolderFor(std::u16string(field.begin(), field.end()));
  const std::wstring initialDir(folder.begin(), folder.end());
  if (!initialDir.empty()) ofn.lpstrInitialDir = initialDir.c_str();
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER;
  const bool chosen = ::GetOpenFileNameW(&ofn) != 0;
  // Back from the file dialog, also when cancelled: the focus on the button, so that the
  // next Space starts a run.
  window.FocusProgram();
  if (!chosen) return;
  panel.AddFile(vxplatform::Utf8FromWide(path));
}

void CStationWindow::OnFileChosen(int index) { panel.PickFile(index); }

void CStationWindow::OnOptionChanged() {
  family = window.IsChecked(IDC_FAMILY_NEW) ? ChipFamily::Vx7395 : ChipFamily::Older;
  panel.SaveOptions(window.IsChecked(IDC_ERASE_EEPROM), window.IsChecked(IDC_FLASH_VERIFY),
                    family == ChipFamily::Vx7395);
}

void CStationWindow::OnPortCheck() {
  for (int i = 0; i < station.PortCount() && i < MAX_PORTS; ++i) {
    const bool checked = window.IsChecked(IDC_PORT1 + i);
    panel.SavePortCheck(i, checked);
    if (!checked) station.ClosePort(i);
  }
}

bool CStationWindow::OnCloseRequest() {
  if (!panel.IsRunning()) {
    StopForClose();
    return true;
  }
  if (closing) return false;
  // Closing stops boards in the middle of their programming: only when the operator says so.
  if (!panel.CloseDuringRun(true)) return false;
  closing = true;
  // Every job ends at its next frame boundary; the run's end closes the window. A job that
  // does not answer is left behind after a while (its board recorded by what is known).
  run.RequestStop();
  ::SetTimer(window.Window(), kCloseTimer, 2000, nullptr);
  return false;
}

void CStationWindow::StopForClose() {
  if (stopped) return;
  stopped = true;
  wakeTarget = nullptr;
  for (UINT_PTR id : {kSecondsTimer, kPollTimer, kNoticeTimer, kBellTimer, kCloseTimer, kHealthTimer})
    if (window.Window() != nullptr) ::KillTimer(window.Window(), id);
  run.Stop();
  run.Close();
}

void CStationWindow::OnTimer(UINT_PTR id) {
  if (id == kCloseTimer) {
    // The stopped jobs did not all end in time: the window goes now.
    StopForClose();
    window.Close();
  } else if (id == kBellTimer) {
    ::MessageBeep(MB_OK);
    if (--bellsDue <= 0) ::KillTimer(window.Window(), kBellTimer);
  } else if (id == kHealthTimer) {
    ::KillTimer(window.Window(), kHealthTimer);
    if (healthDue) ShowPortHealth();
  } else if (id == kSecondsTimer) {
    panel.Tick();
  } else if (id == kPollTimer || id == kNoticeTimer) {
    run.Poll();
  }
}

void CStationWindow::OnWake() {
  if (!stopped) run.Poll();
}

void CStationWindow::Wake() const {
  // A message to a window that is gone is dropped; so is a wake after the stop.
  if (const HWND target = wakeTarget.load()) window.PostWake(target);
}

void CStationWindow::OnPortLine(const vxstation::PortLine& line) {
  if (!stopped) panel.ShowLine(line.port, line.kind, line.text);
}

void CStationWindow::OnPortProgress(const vxstation::PortProgress& progress) {
  if (!stopped) panel.ShowPercent(progress.port, progress.percent);
}

void CStationWindow::OnPortFinished(const vxstation::PortOutcome& outcome) {
  if (stopped) return;
  panel.PortFinished(outcome, run.Counter());
  // Ports that end together read the record once, from the message loop.
  healthDue = true;
  ::SetTimer(window.Window(), kHealthTimer, 1, nullptr);
}

void CStationWindow::OnRunEnded(const vxstation::RunTotals& totals) {
  if (stopped) return;
  ::KillTimer(window.Window(), kPollTimer);
  ::KillTimer(window.Window(), kSecondsTimer);
  // The run's end (and its screenshot) shows every port's health as its boards left it.
  if (healthDue) ShowPortHealth();
  panel.RunEnded(totals);
  // Not from inside the run's own call: the window closes from its message loop.
  if (closing) {
    ::PostMessageW(window.Window(), WM_CLOSE, 0, 0);
  } else if (closeAfterRun) {
    window.TakeScreenshotAndClose();
  }
}

void CStationWindow::OnRecordNotice(const vxrecords::RecordNotice& notice) {
  if (stopped) {
    DiagErr("%s\n", notice.text.c_str());
    return;
  }
  panel.RecordNotice(notice);
}

void CStationWindow::ShowProgramLook(vxui::RunEnd end) {
  window.SetProgramLook(end == vxui::RunEnd::Passed   ? kPassedFace
                        : end == vxui::RunEnd::Failed ? kFailedFace
                                                      : kNormalFace,
                        end == vxui::RunEnd::Failed ? kFailedCaption : kNormalCaption);
}

void CStationWindow::Beep(vxui::RunEnd end) {
  // A beep for a passed run, three for a failed one: told apart without looking.
  ::MessageBeep(MB_OK);
  if (end == vxui::RunEnd::Failed) {
    bellsDue = 2;
    ::SetTimer(window.Window(), kBellTimer, 250, nullptr);
  }
}

void CStationWindow::OnContinuousToggled() { panel.SetContinuous(!panel.IsContinuous()); }

void CStationWindow::OnResetCounters() { panel.AskResetCounters(run.Counter()); }

void CStationWindow::OnEndSession() {
  // The session ends with the process: the running jobs stop at their next frame and are
  // recorded stopped, as after a confirmed close.
  if (panel.IsRunning()) run.RequestStop();
  StopForClose();
}

}  // namespace vxwin
