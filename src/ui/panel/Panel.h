// The operator's window without its toolkit: every decision the Qt window and the Windows
// window share (a row's text and colour, the refused start, what is enabled during a run,
// a finished row, the run's end, the counters, continuous mode, the seconds on the button,
// the recent files, the status line). A window is a PanelView: it owns the controls,
// paints them and forwards the operator's commands and the run's reports here.
#pragma once

#include <string>
#include <vector>

#include "records/PortHealth.h"
#include "records/Recorder.h"
#include "station/JobCounter.h"
#include "station/RunListener.h"
#include "station/RunRequest.h"
#include "ui/dialog/MainDialog.h"

namespace vxui {

// How the last run ended, as continuous mode signals it until the next run starts.
enum class RunEnd { None, Passed, Failed };

// What a window does for the panel: toolkit calls only, no decisions.
class PanelView {
 public:
  virtual ~PanelView() = default;
  // A row's text; the view cuts what does not fit left of the row's counters with an
  // ellipsis and then offers the whole text as the row's tooltip (no tooltip otherwise).
  virtual void ShowRowText(int port, const std::string& text) = 0;
  virtual void ShowRowState(int port, RowState state) = 0;
  virtual void ShowRowProgress(int port, int percent) = 0;
  // A row's counters at its right end; empty hides them.
  virtual void ShowPortCounter(int port, const std::string& text) = 0;
  virtual void ShowTotalCounter(const std::string& text) = 0;
  // The status line (empty hides it) and everything recent behind it, one per line.
  virtual void ShowStatusLine(const std::string& text, const std::string& details) = 0;
  // The rows' check boxes, the file, the options and the family.
  virtual void EnableStation(bool on) = 0;
  // "Program Firmware" and "Refresh Com".
  virtual void EnableCommands(bool on) = 0;
  virtual void ShowProgramCaption(const std::string& caption) = 0;
  // The button's face and caption colours and its hint for the run's end.
  virtual void ShowProgramLook(RunEnd end) = 0;
  // A yes/no question; true for yes.
  virtual bool Ask(const char* question) = 0;
  // The recent files, most recent first; the view selects entry 0 when there is one.
  virtual void ShowFiles(const std::vector<std::string>& files) = 0;
  // The run's end heard without looking: once for a passed run, three times for a failed one.
  virtual void Beep(RunEnd end) = 0;
  virtual void FocusProgram() = 0;
  // The settings file could not be written (said once); details says which file and why.
  virtual void ShowSettingsNotice(const std::string& details) = 0;
  // A row's recent yield at its bar's right end, right of its counters ("19/20"; empty
  // hides it), marked so that it catches the eye when the port stands out; tip goes on
  // the row's tooltip, below its whole text where the bar cuts it.
  virtual void ShowPortHealth(int port, const std::string& text, bool standsOut, const std::string& tip) = 0;
};

class Panel {
 public:
  static constexpr int kRecentFilesShown = 10;
  static constexpr std::size_t kMaxStatusText = 511;
  static constexpr std::size_t kMaxSavedPath = 255;  // the size of a settings value
  static constexpr int kNoticesKept = 10;

  explicit Panel(PanelView& view) : view_(view) {}
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

  // A row's check-box label: the cable's COM number, or its device index without one.
  static std::string RowLabel(int comPort, int deviceIndex, int row);
  // The bar's look for a status kind; nothing for a kind that keeps the colours.
  static bool StateOfKind(int kind, RowState* state);

  // --- rows
  // A status line of a port (kind PORT_STATUS_*): the text, cut to 511 bytes, and the colour.
  void ShowLine(int port, int kind, const std::string& text);
  // A port's progress; PROGRESS_JOB_ENDED ends its percentage.
  void ShowPercent(int port, int value);
  // Empties a row's text, colour and bar, then shows text.
  void ClearRow(int port, const std::string& text);
  // Shows a row again (the room for its text changed).
  void RenderRow(int port);
  const std::string& RowStatus(int port) const { return rows_[Index(port)].status; }
  bool IsPortBusy(int port) const { return port >= 0 && port < kPortRows && rows_[port].busy; }
  // The cables were listed again (or for the first time, listed says whether any was
  // found): every row waits for a run, or row 0 says that no cable was found.
  void CablesListed(bool found, int rows);
  void NoCable();

  // --- a run
  // A start that was refused: every row is emptied, the status line says why; no board failed.
  void RefuseStart(const vxstation::RunProblem& problem, const vxstation::RunRequest& request, int rows);
  void RefuseStart(const std::string& why, int rows);
  // A run starts: the last run's signal and notices go, each of the rows says whether it
  // is in the run, the run's start is logged, the station's controls are locked.
  void BeginRun(const vxstation::RunRequest& request, const vxstation::RunFirmware& firmware,
                const std::vector<bool>& rowChecked);
  // A second of the run passed.
  void Tick();
  void PortFinished(const vxstation::PortOutcome& outcome, const vxstation::JobCounter& counter);
  // The run's one end: the controls come back (unless the window is closing), a changed
  // image is said, continuous mode signals the result.
  void RunEnded(const vxstation::RunTotals& totals);
  bool IsRunning() const { return running_; }
  int Seconds() const { return seconds_; }
  // The window is closing or the program ending: no new run starts, the commands stay
  // off and the run's end signals nothing. why, when given, shows on the status line.
  void BeginClosing(const std::string& why = {});
  // The operator closes the window during a run: asked first (unless ask is false: the
  // program is ending); on yes the window closes once the stopped jobs have returned, and
  // the button says so meanwhile. False: the window stays and the run goes on.
  bool CloseDuringRun(bool ask);
  bool IsClosing() const { return closing_; }

  // --- counters and continuous mode
  void ShowCounters(const vxstation::JobCounter& counter);
  // Asks first; nothing to ask about when nothing was counted.
  void AskResetCounters(vxstation::JobCounter& counter);
  void ResetCounters(vxstation::JobCounter& counter);
  // From the settings at start, or the operator's toggle (saved).
  void LoadContinuous();
  void SetContinuous(bool on);
  bool IsContinuous() const { return continuous_; }
  RunEnd RunEndSignal() const { return runEnd_; }

  // --- the status line
  // A message of the production record: its few words on the line, its text behind it.
  void RecordNotice(const vxrecords::RecordNotice& notice);
  void RecordsUnavailable(const std::string& why);
  // Why no USB cable can be used (the station's UsbProblem after a listing; only the D2XX
  // library can be missing): a short line with what to install, below a refused start and
  // a changed image, above the record's messages, and why behind it, until it is empty.
  void UsbCablesUnavailable(const std::string& why);
  // "Refresh Com" forgets why the last press started nothing.
  void ClearRefusal();
  const std::string& StatusLine() const { return shownLine_; }

  // --- port health
  // Each port's recent yield from the record ("19/20"; "! 14/20" for a port that stands
  // out from the others), with its numbers and likely cause on the row's tooltip. A port
  // that comes to stand out is logged once, until it no longer does.
  void ShowPortHealth(const std::vector<vxrecords::PortHealth>& health);
  static std::string HealthText(const vxrecords::PortHealth& health);
  static std::string HealthTip(const vxrecords::PortHealth& health);

  // --- recent files and settings
  // At most ten from the settings, stopping at the first of four bytes or fewer.
  void LoadFiles();
  // A chosen file goes on top, also when it is in the list already.
  void AddFile(const std::string& path);
  // A picked entry moves to the top.
  void PickFile(int index);
  const std::vector<std::string>& Files() const { return files_; }
  // The options and the rows' checks as the operator left them.
  void SaveOptions(bool eraseEeprom, bool verify, bool vx7395);
  void SavePortCheck(int port, bool checked);
  // A settings write that failed is told once.
  void NoteSettingsWrite(bool ok);

 private:
  struct Row {
    std::string status;  // the last status text, without the percentage
    int percent = 0;
    bool busy = false;       // its job runs
    bool standsOut = false;  // its recent boards stand out from the other ports'
  };
  static int Index(int port) { return port < 0 ? 0 : port >= kPortRows ? kPortRows - 1 : port; }
  void ShowRunEnd(RunEnd end);
  void ShowStatusLine();
  void SaveFiles();

  PanelView& view_;
  Row rows_[kPortRows];
  bool running_ = false;
  bool closing_ = false;
  int seconds_ = 0;
  bool continuous_ = false;
  RunEnd runEnd_ = RunEnd::None;
  bool settingsNoticeShown_ = false;
  // The status line's own text over the record's messages: why the last press started no
  // run, or that the program is ending; below it a changed image of the last run.
  std::string refusal_;
  std::string imageWarning_;
  std::string usbProblem_;            // why no USB cable can be used, whole
  std::string lastNotice_;            // the latest record message in a few words
  std::vector<std::string> notices_;  // the latest ones whole
  std::string shownLine_;
  std::vector<std::string> files_;
};

}  // namespace vxui
