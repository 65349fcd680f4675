#include "ui/win32/StationWindow.h"

#include <commdlg.h>

#include <algorithm>
#include <optional>

#include "diag/Diag.h"
#include "platform/Utf8.h"
#include "settings/Settings.h"
#include "station/FirmwareFile.h"
#include "station/ProgrammerSettings.h"
#include "ui/FinishedRow.h"
#include "ui/InitialFolder.h"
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
constexpr int kRecentFiles = 10;
constexpr std::size_t kMaxStatusText = 511;
constexpr std::size_t kMaxPathText = 255;

std::optional<RowState> StateOf(int kind) {
  switch (kind) {
    case PORT_STATUS_NEUTRAL:
      return RowState::Neutral;
    case PORT_STATUS_OK:
      return RowState::Passed;
    case PORT_STATUS_ERROR:
    case PORT_STATUS_FAILED:
      return RowState::Failed;
    default:
      return std::nullopt;
  }
}
}  // namespace

CStationWindow::CStationWindow(CMainWindow& w, vxstation::Station& s) : window(w), station(s) {
  if (station.Recorder() == nullptr) {
    lastNotice = vxrecords::NoticeLine("Records cannot be kept: " + station.RecordError());
    DiagErr("Records cannot be kept: %s\n", station.RecordError().c_str());
  }
  // The run is the process's report sink: the reports come on the workers' threads and are
  // queued to the window's (OnPortLine, OnPortPercent).
  wakeTarget = window.Window();
  SetPortReportSink(&run);
  window.SetCommands(this);
}

CStationWindow::~CStationWindow() {
  StopForClose();
  window.SetCommands(nullptr);
  station.Detach();
}

void CStationWindow::Init() {
  if (!station.ListCables()) {
    ShowStatus(0, PORT_STATUS_FAILED, kNoCable);
  } else {
    FillPortRows();
  }
  window.SetChecked(IDC_ERASE_EEPROM, vxstation::ReadSwitchSetting(CFG_GLOBAL, "EEPROM"));
  window.SetChecked(IDC_FLASH_VERIFY, vxstation::ReadSwitchSetting(CFG_GLOBAL, "FlashVerify"));
  family = vxstation::ReadSwitchSetting(CFG_GLOBAL, "VX-7395") ? vxstation::ChipFamily::Vx7395
                                                               : vxstation::ChipFamily::Older;
  window.SetChecked(IDC_FAMILY_OLDER, family == vxstation::ChipFamily::Older);
  window.SetChecked(IDC_FAMILY_NEW, family == vxstation::ChipFamily::Vx7395);
  for (int n = 0; n < kRecentFiles; ++n) {
    char buffer[CFG_STRING_SIZE];
    Cfg_ReadString(n, "FileName", "", buffer);
    if (std::char_traits<char>::length(buffer) <= 4) break;
    window.InsertFile(n, buffer);
  }
  if (window.FileCount() > 0) window.SelectFile(0);
  // Off unless the file says otherwise (any value but 0 is on).
  continuous = Cfg_ReadInt(CFG_GLOBAL, "Continuous", 0) != 0;
  ShowCounters();
  ShowStatusLine();
  ::SetTimer(window.Window(), kNoticeTimer, 500, nullptr);
  window.FocusProgram();
}

void CStationWindow::FillPortRows() {
  for (int i = 0; i < ctrl.iDeviceCount && i < MAX_PORTS; ++i) {
    const PortSlot& slot = ctrl.slots[static_cast<std::size_t>(i)];
    // A cable without a COM number shows its device index instead.
    const std::string label = slot.iComPort >= 0 ? vx::Format("Com%d      %d", slot.iComPort, i + 1)
                                                 : vx::Format("Dev%d      %d", slot.iDeviceIndex, i + 1);
    window.ShowPortRow(i, label, true);
    window.SetChecked(IDC_PORT1 + i, vxstation::ReadSwitchSetting(i, "ComPort"));
    window.Bar(i)->ModifyBarStyle(TPB_ALIGN_MASK, TPB_ALIGN_LEFT);
  }
  for (int i = std::max(ctrl.iDeviceCount, 1); i < MAX_PORTS; ++i) window.HidePortRow(i);
}

void CStationWindow::ShowStatus(int port, int kind, const std::string& text) {
  if (port < 0 || port >= MAX_PORTS) return;
  rowStatus[port] = text.size() > kMaxStatusText ? text.substr(0, kMaxStatusText) : text;
  if (const std::optional<RowState> state = StateOf(kind)) {
    const RowColors colors = RowColorsOf(*state);
    CTextBar* bar = window.Bar(port);
    bar->SetBarColor(colors.bar);
    bar->SetTextColors(bar->GetTextOnBarColor(), colors.textOnBackground);
  }
  RenderRow(port);
}

void CStationWindow::RenderRow(int port) {
  CTextBar* bar = window.Bar(port);
  std::string text = rowStatus[port];
  // A running row shows how far its job is; a finished one does not.
  if (portBusy[port] && bar->GetPos() > 0 && bar->GetPos() < 100)
    text += vx::Format("%s%d%%", text.empty() ? "" : "  ", bar->GetPos());
  // A text longer than the room left of the row's counters ends in an ellipsis instead of
  // running under them; the row's tooltip holds it whole.
  const int margin = window.Units().X(kRowCounterInset) * 2;
  int room = bar->ClientRect().Width() - 2 * margin;
  if (!bar->CounterText().empty()) room -= bar->TextWidth(bar->CounterText()) + margin;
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
  window.SetRowTip(port, text == whole ? std::string() : whole);
  bar->SetBarText(text, TPB_TEXT_ONLY);
  bar->Invalidate();
}

void CStationWindow::ClearRow(int port, const std::string& text) {
  window.Bar(port)->SetPos(0);
  ShowStatus(port, PORT_STATUS_NEUTRAL, text);
}

void CStationWindow::ShowCounters() {
  const vxstation::JobCounter& counter = run.Counter();
  window.ShowTotal("Total: " + counter.Text());
  for (int i = 0; i < MAX_PORTS; ++i) {
    window.ShowPortCounter(i, counter.Passed(i) + counter.Failed(i) > 0 ? counter.Text(i) : std::string());
    RenderRow(i);  // the room for its text changed
  }
}

void CStationWindow::ShowStatusLine() {
  window.ShowStatusLine(!refusal.empty() ? refusal : !imageWarning.empty() ? imageWarning : lastNotice);
}

void CStationWindow::EnableStationControls(bool on) {
  for (int i = 0; i < std::min<int>(ctrl.iDeviceCount, MAX_PORTS); ++i) window.EnableControl(IDC_PORT1 + i, on);
  for (int id : {IDC_FILE_LIST, IDC_OPEN_FILE, IDC_ERASE_EEPROM, IDC_FLASH_VERIFY, IDC_FAMILY_OLDER, IDC_FAMILY_NEW})
    window.EnableControl(id, on);
}

void CStationWindow::NoteSettingsWrite(bool ok) {
  if (ok || settingsNoticeShown) return;
  settingsNoticeShown = true;
  DiagErr("The settings file %s could not be written (%s)\n", Cfg_GetPath().c_str(), Cfg_LastWriteError().c_str());
  window.ShowSettingsNotice();
}

void CStationWindow::OnProgram() {
  if (running || closing) return;
  vxstation::RunRequest request;
  request.family = family;
  request.firmware = window.FileFieldText();
  request.verify = window.IsChecked(IDC_FLASH_VERIFY);
  request.eraseEeprom = window.IsChecked(IDC_ERASE_EEPROM);
  const int cables = std::min<int>(ctrl.iDeviceCount, MAX_PORTS);
  for (int i = 0; i < cables; ++i)
    if (window.IsChecked(IDC_PORT1 + i)) request.ports.push_back(i);
  // The same check as the command line's, before any port is touched.
  if (const std::optional<vxstation::RunProblem> problem = run.Check(station.WithImageChoices(request))) {
    if (problem->kind == vxstation::RunProblem::Kind::Firmware)
      DiagErr("%s %s (%s)\n", vxstation::FirmwareCheckText(problem->firmware), request.firmware.c_str(),
              problem->detail.c_str());
    RefuseRun(problem->kind == vxstation::RunProblem::Kind::NoPort ? "no row is checked" : problem->Text());
    return;
  }
  refusal.clear();
  imageWarning.clear();
  ShowStatusLine();
  ShowRunEnd(RunEnd::None);
  // Nothing of an earlier run stays on screen.
  for (int i = 0; i < cables; ++i) ClearRow(i, window.IsChecked(IDC_PORT1 + i) ? kStarting : kNotInRun);
  seconds = 0;
  running = true;
  ::SetTimer(window.Window(), kSecondsTimer, 1000, nullptr);
  // A disabled control passes its focus on to the next one, where the operator's next
  // Space would act unseen: the window itself keeps the focus during the run.
  window.FocusWindow();
  window.EnableControl(IDC_PROGRAM, false);
  window.EnableControl(IDC_REFRESH_COM, false);
  EnableStationControls(false);
  for (int port : request.ports) portBusy[port] = true;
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
  if (!running && closeAfterRun) window.TakeScreenshotAndClose();
}

void CStationWindow::RefuseRun(const std::string& why) {
  // The end signal of the last run would read as this press's result.
  ShowRunEnd(RunEnd::None);
  for (int i = 0; i < std::min<int>(ctrl.iDeviceCount, MAX_PORTS); ++i) ClearRow(i, "");
  refusal = kNotStarted + why;
  DiagErr("%s\n", refusal.c_str());
  ShowStatusLine();
}

void CStationWindow::OnRefreshCom() {
  if (running) return;
  ctrl.StopAll();
  const int found = ctrl.EnumerateDevices();
  refusal.clear();
  ShowStatusLine();
  if (found == 1) {
    FillPortRows();
    for (int i = 0; i < ctrl.iDeviceCount && i < MAX_PORTS; ++i) ClearRow(i, "");
    for (int i = 0; i < ctrl.iDeviceCount && i < MAX_PORTS; ++i) ShowStatus(i, PORT_STATUS_OK, kWaiting);
  } else {
    window.ShowPortRow(0, kComNA, false);
    ClearRow(0, "");
    ShowStatus(0, PORT_STATUS_FAILED, kNoCable);
    for (int i = 1; i < MAX_PORTS; ++i) window.HidePortRow(i);
  }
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
  window.InsertFile(0, vxplatform::Utf8FromWide(path));
  window.SelectFile(0);
  SaveFileList();
}

void CStationWindow::OnFileChosen(int index) {
  if (index < 0 || index >= window.FileCount()) return;
  // The chosen file moves to the top of the recent files.
  const std::string text = window.FileText(index);
  window.RemoveFile(index);
  window.InsertFile(0, text);
  window.SelectFile(0);
  SaveFileList();
}

void CStationWindow::SaveFileList() {
  while (window.FileCount() > kRecentFiles) window.RemoveFile(window.FileCount() - 1);
  // A path longer than a settings value holds is not kept (never cut to another file's
  // name); the entries after it move up.
  int saved = 0;
  for (int n = 0; n < window.FileCount(); ++n) {
    const std::string path = window.FileText(n);
    if (path.size() > kMaxPathText) continue;
    NoteSettingsWrite(Cfg_WriteString(saved++, "FileName", path.c_str()));
  }
  window.FocusProgram();
}

void CStationWindow::OnOptionChanged() {
  family = window.IsChecked(IDC_FAMILY_NEW) ? vxstation::ChipFamily::Vx7395 : vxstation::ChipFamily::Older;
  NoteSettingsWrite(Cfg_WriteInt(CFG_GLOBAL, "EEPROM", window.IsChecked(IDC_ERASE_EEPROM) ? 1 : 0));
  NoteSettingsWrite(Cfg_WriteInt(CFG_GLOBAL, "FlashVerify", window.IsChecked(IDC_FLASH_VERIFY) ? 1 : 0));
  NoteSettingsWrite(Cfg_WriteInt(CFG_GLOBAL, "VX-7395", family == vxstation::ChipFamily::Vx7395 ? 1 : 0));
  window.FocusProgram();
}

void CStationWindow::OnPortCheck() {
  for (int i = 0; i < ctrl.iDeviceCount && i < MAX_PORTS; ++i) {
    const bool checked = window.IsChecked(IDC_PORT1 + i);
    NoteSettingsWrite(Cfg_WriteInt(i, "ComPort", checked ? 1 : 0));
    if (!checked) ctrl.ClosePort(i);
  }
}

bool CStationWindow::OnCloseRequest() {
  if (!running) {
    StopForClose();
    return true;
  }
  if (closing) return false;
  // Closing stops boards in the middle of their programming: only when the operator says so.
  if (!window.Ask(kCloseQuestion)) return false;
  closing = true;
  window.SetControlText(IDC_PROGRAM, "Stopping...");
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
  for (UINT_PTR id : {kSecondsTimer, kPollTimer, kNoticeTimer, kBellTimer, kCloseTimer})
    if (window.Window() != nullptr) ::KillTimer(window.Window(), id);
  run.Stop();
  run.Close();
  SetPortReportSink(nullptr);
}

void CStationWindow::OnTimer(UINT_PTR id) {
  if (id == kCloseTimer) {
    // The stopped jobs did not all end in time: the window goes now.
    StopForClose();
    window.Close();
  } else if (id == kBellTimer) {
    ::MessageBeep(MB_OK);
    if (--bellsDue <= 0) ::KillTimer(window.Window(), kBellTimer);
  } else if (id == kSecondsTimer && running) {
    ++seconds;
    window.SetControlText(IDC_PROGRAM, vx::Format("Programing (%ds)", seconds));
  } else if (id == kPollTimer || id == kNoticeTimer) {
    DrainReports();
    run.Poll();
  }
}

void CStationWindow::OnWake() {
  // A job's last reports are shown before its port is finished.
  DrainReports();
  run.Poll();
}

void CStationWindow::Queue(Report report) {
  bool first = false;
  {
    const std::lock_guard<std::mutex> lock(reportsMutex);
    first = reports.empty();
    reports.push_back(std::move(report));
  }
  if (first) Wake();
}

void CStationWindow::Wake() const {
  // A message to a window that is gone is dropped; so is a wake after the stop.
  if (const HWND target = wakeTarget.load()) window.PostWake(target);
}

void CStationWindow::DrainReports() {
  if (stopped) return;
  std::deque<Report> taken;
  {
    const std::lock_guard<std::mutex> lock(reportsMutex);
    taken.swap(reports);
  }
  for (const Report& r : taken) {
    if (r.port < 0 || r.port >= MAX_PORTS) continue;
    if (r.isLine) {
      ShowStatus(r.port, r.kind, r.text);
    } else {
      window.Bar(r.port)->SetPos(r.kind);
      // An ended job shows no percentage.
      if (r.kind == PROGRESS_JOB_ENDED) portBusy[r.port] = false;
      RenderRow(r.port);
    }
  }
}

void CStationWindow::OnPortLine(int port, int kind, const char* text) {
  Queue(Report{port, true, kind, text != nullptr ? text : ""});
}

void CStationWindow::OnPortPercent(int port, int value) { Queue(Report{port, false, value, {}}); }

void CStationWindow::OnPortFinished(const vxstation::PortOutcome& outcome) {
  const int port = outcome.port;
  if (stopped || port < 0 || port >= MAX_PORTS) return;
  DrainReports();
  portBusy[port] = false;
  // A refused start's row keeps the line that said why.
  if (outcome.started) {
    rowStatus[port] = FinishedRowText(outcome.resultText, outcome.mac);
    RenderRow(port);
  }
  ShowCounters();
}

void CStationWindow::OnRunEnded(const vxstation::RunTotals& totals) {
  // The one end of a run: every board of it is counted and recorded.
  if (stopped) return;
  DiagOut("Run ended: %d of %d port(s) passed, %d failed, in %.1f s\n", totals.passed, totals.ports, totals.failed,
          totals.seconds);
  ::KillTimer(window.Window(), kPollTimer);
  ::KillTimer(window.Window(), kSecondsTimer);
  running = false;
  for (bool& busy : portBusy) busy = false;
  EnableStationControls(true);
  window.EnableControl(IDC_PROGRAM, true);
  window.EnableControl(IDC_REFRESH_COM, true);
  window.SetControlText(IDC_PROGRAM, kProgramCaption);
  window.FocusProgram();
  if (!totals.imageChanged.empty()) {
    DiagErr("%s\n", totals.imageChanged.c_str());
    imageWarning = totals.imageChanged;
    ShowStatusLine();
  }
  if (continuous && !closing) {
    // A beep for a passed run, three for a failed one: told apart without looking.
    const RunEnd end = totals.failed > 0 ? RunEnd::Failed : RunEnd::Passed;
    ShowRunEnd(end);
    ::MessageBeep(MB_OK);
    if (end == RunEnd::Failed) {
      bellsDue = 2;
      ::SetTimer(window.Window(), kBellTimer, 250, nullptr);
    }
  }
  // Not from inside the run's own call: the window closes from its message loop.
  if (closing) {
    ::PostMessageW(window.Window(), WM_CLOSE, 0, 0);
  } else if (closeAfterRun) {
    window.TakeScreenshotAndClose();
  }
}

void CStationWindow::OnRecordNotice(const vxrecords::RecordNotice& notice) {
  DiagErr("%s\n", notice.text.c_str());
  if (stopped) return;
  lastNotice = vxrecords::ShortNoticeText(notice);
  ShowStatusLine();
}

void CStationWindow::ShowRunEnd(RunEnd end) {
  window.SetProgramLook(end == RunEnd::Passed   ? kPassedFace
                        : end == RunEnd::Failed ? kFailedFace
                                                : kNormalFace,
                        end == RunEnd::Failed ? kFailedCaption : kNormalCaption);
}

void CStationWindow::OnContinuousToggled() {
  continuous = !continuous;
  NoteSettingsWrite(Cfg_WriteInt(CFG_GLOBAL, "Continuous", continuous ? 1 : 0));
  if (!continuous) ShowRunEnd(RunEnd::None);
  window.FocusProgram();
}

void CStationWindow::OnResetCounters() {
  const vxstation::JobCounter& counter = run.Counter();
  if (counter.TotalPassed() + counter.TotalFailed() == 0) return;
  if (!window.Ask(kResetQuestion)) return;
  run.Counter().Reset();
  ShowCounters();
}

void CStationWindow::OnEndSession() {
  // The session ends with the process: the running jobs stop at their next frame and are
  // recorded stopped, as after a confirmed close.
  if (running) run.RequestStop();
  StopForClose();
}

}  // namespace vxwin
