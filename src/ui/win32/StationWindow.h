// The Win32 window's part in a station's runs: it turns the window's commands into runs of
// the station and shows what the run tells it (rows, counters, the run's end, the record's
// notices). The station's start-up (settings, cables, key, record) is done before.
#pragma once

#include <windows.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "ports/PortController.h"
#include "records/Recorder.h"
#include "station/ChipFamily.h"
#include "station/Station.h"
#include "station/StationRun.h"
#include "ui/win32/ExecutionStateHold.h"
#include "ui/win32/MainWindow.h"

namespace vxwin {

class CStationWindow : public CMainWindow::Commands, private vxstation::RunListener {
 public:
  // station: opened, with its record open or the reason it is not (then no run starts).
  CStationWindow(CMainWindow& window, vxstation::Station& station);
  ~CStationWindow() override;
  CStationWindow(const CStationWindow&) = delete;
  CStationWindow& operator=(const CStationWindow&) = delete;

  // Lists the cables and fills the rows, the options and the recent files from the settings.
  void Init();
  // Starts a run at once, and with a screenshot ends the window after it (--auto-program).
  void AutoProgram();
  // The window's screenshot is taken when the next run ends (started by the operator),
  // and the window closes.
  // The picture is taken, and the window closed, after the first run that the operator
  // starts (a run of AutoProgram is not one).
  void ScreenshotAfterRun() { pictureAfterOperatorRun = true; }

  bool IsRunning() const { return running; }
  const vxstation::JobCounter& Counter() const { return run.Counter(); }

  // The window's commands.
  void OnProgram() override;
  void OnRefreshCom() override;
  void OnOpenFile() override;
  void OnOptionChanged() override;
  void OnPortCheck() override;
  void OnFileChosen(int index) override;
  bool OnCloseRequest() override;
  void OnTimer(UINT_PTR id) override;
  void OnWake() override;
  bool IsContinuous() const override { return continuous; }
  void OnContinuousToggled() override;
  void OnResetCounters() override;
  void OnEndSession() override;

 private:
  // A report of a job, brought from its worker's thread to the window's.
  struct Report {
    int port = 0;
    bool isLine = false;
    int kind = 0;  // a line's PORT_STATUS_*, or the percentage
    std::string text;
  };

  void OnPortLine(int port, int kind, const char* text) override;
  void OnPortPercent(int port, int value) override;
  void OnPortFinished(const vxstation::PortOutcome& outcome) override;
  void OnRunEnded(const vxstation::RunTotals& totals) override;
  void OnRecordNotice(const vxrecords::RecordNotice& notice) override;
  void WakeOwner() override { Wake(); }
  // Wakes the window's thread (any thread).
  void Wake() const;

  void Queue(Report report);
  // Shows the reports that arrived, in their order.
  void DrainReports();
  void FillPortRows();
  void ShowStatus(int port, int kind, const std::string& text);
  void RenderRow(int port);
  void ClearRow(int port, const std::string& text);
  void ShowCounters();
  void RefuseRun(const std::string& why);
  void ShowStatusLine();
  void EnableStationControls(bool on);
  void SaveFileList();
  void NoteSettingsWrite(bool ok);
  void StopForClose();
  // The button's look at the end of a run in continuous mode (none: normal).
  enum class RunEnd { None, Passed, Failed };
  void ShowRunEnd(RunEnd end);

  CMainWindow& window;
  vxstation::Station& station;
  PortController& ctrl = station.Ports();
  CExecutionStateHold sleepHold;
  bool running = false;
  bool closing = false;        // a confirmed close waits for the stopped jobs
  bool closeAfterRun = false;  // --auto-program with a screenshot, or the operator's run
  bool pictureAfterOperatorRun = false;
  bool autoStarting = false;
  bool settingsNoticeShown = false;
  bool continuous = false;
  // The window's part has ended (closed, or the session ends): the run's last calls show
  // nothing, since the window's controls may be gone.
  bool stopped = false;
  std::atomic<HWND> wakeTarget{nullptr};
  int bellsDue = 0;  // the rest of a failed run's three beeps
  int seconds = 0;
  vxstation::ChipFamily family = vxstation::ChipFamily::Vx7395;
  std::string rowStatus[MAX_PORTS];
  int rowPercent[MAX_PORTS] = {};
  bool portBusy[MAX_PORTS] = {};
  std::string refusal;
  std::string imageWarning;  // the last run's image file changed after it was read
  std::string lastNotice;
  std::mutex reportsMutex;
  std::deque<Report> reports;
  // The station's run, told to this window and holding its sleep hold; let go before the
  // window's part goes.
  vxstation::StationRun& run = station.Attach(*this, &sleepHold);
};

}  // namespace vxwin
