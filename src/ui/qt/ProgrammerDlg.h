#pragma once
#include <QBasicTimer>
#include <QByteArray>
#include <QDialog>
#include <QIcon>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "station/Station.h"
#include "station/StationRun.h"
#include "ui/dialog/MainDialog.h"
#include "ui/panel/Panel.h"
#include "ui/qt/SleepInhibitor.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;
class CTextProgressCtrl;
class COwnerDrawButton;

constexpr int ID_TIMER_RUN = 3456;
constexpr long long MAX_FIRMWARE_SIZE = 524288;  // 0x80000 bytes

// The operator's window: one row per cable (check box and status bar), the job options,
// the target family, the firmware file with its recent-files list, "Refresh Com" and the
// "Program Firmware" button. It shows the station it is given (or one of its own): its
// ports, its run and its record. What it shows and decides is the panel's; the window is
// its Qt view. Everything here runs on the GUI thread; the run hands the workers' reports
// over on it.
class CProgrammerDlg : public QDialog, private vxstation::RunListener, private vxui::PanelView {
  Q_OBJECT

 public:
  // A window with a station of its own: the record the settings file names, opened by
  // OnInitDialog, and the cables of the driver in use.
  explicit CProgrammerDlg(QWidget* parent = nullptr);
  // A window over the front end's station, whose record is open already.
  explicit CProgrammerDlg(vxstation::Station& station, QWidget* parent = nullptr);
  ~CProgrammerDlg() override;

  // Builds the window's state: settings path, cables, options, family, recent files.
  // Called once by the constructor's owner before the window is first shown.
  bool OnInitDialog();

  // The operations of the window (each also reachable through its control).
  void OnProgramFirmware();
  void OnRefreshCom();
  void OnOpenFile();
  void OnPortCheck();
  void OnOptionChanged();
  void OnFileListSelChange(int index);
  void OnTimer();
  void ShowPortStatus(int port, int kind, const char* text);
  void ShowAboutBox();

  // The initial folder "Open File" starts in for the file list's current text; empty for
  // the default folder.
  static QString InitialFolderFor(const QString& text);
  // Puts a path into the file list's text field without adding it to the list (the
  // --firmware option).
  void SetFirmwareText(const QString& path);
  // Replaces the open-file dialog (tests): returns the chosen path, or empty for cancel.
  using FileChooser = std::function<QString(const QString& initialFolder)>;
  void SetFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }
  // Replaces the question asked before closing during a run (tests): true to stop the
  // jobs and close.
  using CloseConfirmer = std::function<bool()>;
  void SetCloseConfirmer(CloseConfirmer confirmer) { m_confirmClose = std::move(confirmer); }
  // Replaces the question asked before the counters are reset (tests): true to reset.
  void SetResetConfirmer(CloseConfirmer confirmer) { m_confirmReset = std::move(confirmer); }
  // Replaces the sound that ends a run in continuous mode (tests); it is told how the run
  // ended, so that a passed and a failed run sound different.
  using RunEnd = vxui::RunEnd;
  using Beeper = std::function<void(RunEnd)>;
  void SetBeeper(Beeper beeper) { m_beep = std::move(beeper); }
  // The platform's bell: once for a passed run, three times for a failed one.
  static void Bell(RunEnd end);
  // Replaces the hold on the machine's sleep that a run takes (tests); not null.
  void SetSleepInhibitor(std::unique_ptr<CSleepInhibitor> inhibitor);
  CSleepInhibitor& SleepInhibitor() const { return *m_sleep; }
  // The boards passed and failed since start (or the operator's last reset).
  const vxstation::JobCounter& Counter() const { return m_run.Counter(); }
  void ResetCounters();
  // The context menu's "Reset counters": asks first, then resets.
  void OnResetCounters();

  // Continuous mode: the end of each run is signalled (a beep, the button turns green when
  // every board of the run passed, red when any failed) until the next run starts, which
  // the operator starts with Space or Return once the boards are swapped. Kept in the
  // settings file's [Config] Continuous.
  void SetContinuous(bool on);
  bool IsContinuous() const { return m_panel.IsContinuous(); }
  RunEnd RunEndSignal() const { return m_panel.RunEndSignal(); }

  // State, for tests and tools.
  bool IsRunning() const { return m_panel.IsRunning(); }
  int Seconds() const { return m_panel.Seconds(); }
  bool IsPortBusy(int port) const { return m_panel.IsPortBusy(port); }
  int Family() const { return m_family == ChipFamily::Vx7395 ? 1 : 0; }
  // The station the window shows (tests hand their own jobs to its ports).
  vxstation::Station& Station() { return m_station; }
  QCheckBox* PortCheck(int port) const { return m_pPortCheck[port]; }
  CTextProgressCtrl* PortBar(int port) const { return m_pPortBar[port]; }
  COwnerDrawButton* ProgramButton() const { return m_btnProgram; }
  QPushButton* RefreshButton() const { return m_btnRefresh; }
  QComboBox* FileList() const { return m_cbFiles; }
  bool IsTimerRunning() const { return m_timerId != 0; }
  QLabel* PortCounterLabel(int port) const { return m_portCounter[port]; }
  // The port's recent yield at the right end of its bar (hidden while it has none).
  QLabel* PortHealthLabel(int port) const { return m_portHealth[port]; }
  QLabel* TotalCounterLabel() const { return m_totalCounter; }
  QLabel* SettingsNotice() const { return m_settingsNotice; }
  // The window's status line: a start that was refused and why, else the production
  // record's messages (server unreachable, a failed result command).
  QLabel* RecordNotice() const { return m_recordNotice; }
  QLabel* StatusLine() const { return m_recordNotice; }
  // The program is asked to end (a signal, its window destroyed): no new run starts, the
  // running jobs are stopped at their next frame boundary and recorded as a confirmed close
  // does, then the window closes without asking.
  void RequestShutdown(const char* why);
  bool IsShuttingDown() const { return m_bShutdown; }
  // The image pin (a SHA-256 in lowercase hex, empty for any image) and whether a board
  // whose flash cannot be read back fails, from the options and the settings file.
  void SetImageChoices(std::string expectedSha256, bool requireVerified) {
    m_station.SetImageChoices(std::move(expectedSha256), requireVerified);
  }
  // Shows the record's messages that arrived (also called by a timer).
  void ShowRecordNotices() { m_run.Poll(); }
  // The firmware path a run uses: the bytes of the chosen entry (a stored name that is not
  // UTF-8 keeps its bytes), or the typed text in the local encoding.
  std::string FirmwarePath() const;

 protected:
  void done(int result) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  void CreateControls();
  void FillPortRows();
  void FitPortLabels();
  // Places a row's yield at its bar's right end and its counters left of it.
  void LayoutRowEnd(int port);
  // The row's tooltip: its whole text where the bar cuts it, then its port's health.
  void ShowRowTip(int port);
  // Every listed port's recent yield, from the record.
  void ShowPortHealth();
  void ReadOptions();
  void ShowOptions();
  void StopTimer();

  void CloseIfShutdownDue();
  // Stops the workers before the window goes: the running jobs stop at their next frame
  // boundary, their last reports reach their rows and the jobs that returned are recorded.
  void StopWorkersForClose();
  QByteArray EntryBytes(int index) const;
  // Takes the station's record (a station of the window's own opens it from the settings
  // now), and shows why when there is none.
  void OpenRecorder();

  // The panel's view: the Qt calls behind what the panel shows.
  void ShowRowText(int port, const std::string& text) override;
  void ShowRowState(int port, vxui::RowState state) override;
  void ShowRowProgress(int port, int percent) override;
  void ShowPortCounter(int port, const std::string& text) override;
  void ShowTotalCounter(const std::string& text) override;
  void ShowStatusLine(const std::string& text, const std::string& details) override;
  // During a run nothing that the run took (rows, family, options, file) can be changed.
  void EnableStation(bool on) override;
  void EnableCommands(bool on) override;
  void ShowProgramCaption(const std::string& caption) override;
  void ShowProgramLook(RunEnd end) override;
  bool Ask(const char* question) override;
  void ShowFiles(const std::vector<std::string>& files) override;
  void Beep(RunEnd end) override;
  void FocusProgram() override;
  void ShowSettingsNotice(const std::string& details) override;
  void ShowPortHealth(int port, const std::string& text, bool standsOut, const std::string& tip) override;
  void Construct();  // the constructors' common part

  // The run's listener: the window shows the lines, the finished rows, the counters and
  // the run's one end.
  void OnPortLine(const vxstation::PortLine& line) override;
  void OnPortProgress(const vxstation::PortProgress& progress) override;
  void OnPortFinished(const vxstation::PortOutcome& outcome) override;
  void OnRunEnded(const vxstation::RunTotals& totals) override;
  void OnRecordNotice(const vxrecords::RecordNotice& notice) override;
  // From a job's thread: the run is polled on the GUI thread as soon as it can.
  void WakeOwner() override;

  int m_barLeft = 0;  // the template's left edge of the port bars
  ChipFamily m_family = ChipFamily::Vx7395;
  std::unique_ptr<vxstation::Station> m_ownStation;  // when none was given
  vxstation::Station& m_station;
  QCheckBox* m_pPortCheck[MAX_PORTS] = {};
  CTextProgressCtrl* m_pPortBar[MAX_PORTS] = {};
  QPushButton* m_btnRefresh = nullptr;
  QComboBox* m_cbFiles = nullptr;
  COwnerDrawButton* m_btnProgram = nullptr;
  QCheckBox* m_chkEraseEeprom = nullptr;
  QCheckBox* m_chkVerify = nullptr;
  QCheckBox* m_chkMac = nullptr;
  QRadioButton* m_radioOlder = nullptr;
  QRadioButton* m_radioNew = nullptr;
  QPushButton* m_btnOpenFile = nullptr;
  QToolButton* m_btnAbout = nullptr;
  int m_bEraseEEPROM = 0;
  int m_bVerify = 0;
  QIcon m_hIcon;
  int m_timerId = 0;
  bool m_bClosed = false;  // the workers have been stopped for closing
  FileChooser m_chooseFile;
  CloseConfirmer m_confirmClose;
  CloseConfirmer m_confirmReset;
  bool m_bShutdown = false;           // the program is to end: the running jobs are stopped and recorded
  std::string m_rowCable[MAX_PORTS];  // the cable each row showed, to clear a row whose cable changed
  QBasicTimer m_pollTimer;            // the run's poll while it runs
  QLabel* m_portCounter[MAX_PORTS] = {};
  QLabel* m_portHealth[MAX_PORTS] = {};
  int m_rowEndInset = 0;                  // pixels between a bar's right edge and its yield or counters
  std::string m_rowWholeText[MAX_PORTS];  // a row's whole text where its bar shows it cut, else empty
  std::string m_healthTip[MAX_PORTS];
  bool m_healthDue = false;  // a port's job ended: the ports' health is read again soon
  QLabel* m_totalCounter = nullptr;
  QLabel* m_settingsNotice = nullptr;
  QAction* m_actContinuous = nullptr;
  Beeper m_beep;
  std::unique_ptr<CSleepInhibitor> m_sleep;
  QLabel* m_recordNotice = nullptr;
  QBasicTimer m_recordTimer;
  vxui::Panel m_panel{*this};
  // The station's run, told to this window; let go before the window goes.
  vxstation::StationRun& m_run = m_station.Attach(*this);
};
