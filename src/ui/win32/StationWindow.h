// The Win32 window's part in a station's runs: it turns the window's commands into runs of
// the station and hands what the run tells it to the panel, whose view it is (the Win32
// calls behind rows, counters, the button, the status line). The station's start-up
// (settings, cables, key, record) is done before.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "jobs/Families.h"
#include "station/Station.h"
#include "station/StationRun.h"
#include "ui/panel/Panel.h"
#include "ui/win32/ExecutionStateHold.h"
#include "ui/win32/MainWindow.h"

namespace vxwin {

class CStationWindow : public CMainWindow::Commands, private vxstation::RunListener, private vxui::PanelView {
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

  bool IsRunning() const { return panel.IsRunning(); }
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
  bool IsContinuous() const override { return panel.IsContinuous(); }
  void OnContinuousToggled() override;
  void OnResetCounters() override;
  void OnEndSession() override;

 private:
  void OnPortLine(const vxstation::PortLine& line) override;
  void OnPortProgress(const vxstation::PortProgress& progress) override;
  void OnPortFinished(const vxstation::PortOutcome& outcome) override;
  void OnRunEnded(const vxstation::RunTotals& totals) override;
  void OnRecordNotice(const vxrecords::RecordNotice& notice) override;
  void WakeOwner() override { Wake(); }
  // Wakes the window's thread (any thread).
  void Wake() const;

  void FillPortRows();
  void StopForClose();

  // The panel's view.
  void ShowRowText(int port, const std::string& text) override;
  void ShowRowState(int port, vxui::RowState state) override;
  void ShowRowProgress(int port, int percent) override;
  void ShowPortCounter(int port, const std::string& text) override;
  void ShowTotalCounter(const std::string& text) override;
  void ShowStatusLine(const std::string& text, const std::string& details) override;
  void EnableStation(bool on) override;
  void EnableCommands(bool on) override;
  void ShowProgramCaption(const std::string& caption) override;
  void ShowProgramLook(vxui::RunEnd end) override;
  bool Ask(const char* question) override;
  void ShowFiles(const std::vector<std::string>& files) override;
  void Beep(vxui::RunEnd end) override;
  void FocusProgram() override;
  void ShowSettingsNotice(const std::string& details) override;
  void ShowPortHealth(int port, const std::string& text, bool standsOut, const std::string& tip) override;
  // Every listed port's recent yield, from the record.
  void ShowPortHealth();
  // The row's tooltip: its whole text where the bar cuts it, then its port's health.
  void ShowRowTip(int port);

  CMainWindow& window;
  vxstation::Station& station;
  CExecutionStateHold sleepHold;
  bool closing = false;        // a confirmed close waits for the stopped jobs
  bool closeAfterRun = false;  // --auto-program with a screenshot, or the operator's run
  bool pictureAfterOperatorRun = false;
  bool autoStarting = false;
  // The window's part has ended (closed, or the session ends): the run's last calls show
  // nothing, since the window's controls may be gone.
  bool stopped = false;
  std::atomic<HWND> wakeTarget{nullptr};
  int bellsDue = 0;                     // the rest of a failed run's three beeps
  std::string rowWholeText[MAX_PORTS];  // a row's whole text where its bar shows it cut, else empty
  std::string healthTip[MAX_PORTS];
  bool healthDue = false;  // a port's job ended: the ports' health is read again soon
  ChipFamily family = ChipFamily::Vx7395;
  vxui::Panel panel{*this};
  // The station's run, told to this window and holding its sleep hold; let go before the
  // window's part goes.
  vxstation::StationRun& run = station.Attach(*this, &sleepHold);
};

}  // namespace vxwin
