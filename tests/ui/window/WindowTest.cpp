// The operator's window on the offscreen platform, with simulated boards (and a scripted
// driver where the COM numbers matter): start-up, the settings it writes and reads, the
// recent-file list, whole runs, the end of a run, the run caption, closing mid-run, continuous
// mode and the hold on the machine's sleep during a run.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QToolButton>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include <csignal>
#include <cstring>

#include <poll.h>
#include <sqlite3.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "diag/Diag.h"
#include "link/FtDriver.h"
#include "ports/PortWorker.h"
#include "records/SqliteStore.h"
#include "settings/IniFile.h"
#include "settings/Settings.h"
#include "sim/SimBench.h"
#include "sim/SimBoard.h"
#include "support/BadPortRecords.h"
#include "support/FakeFtDriver.h"
#include "ui/panel/FinishedRow.h"
#include "ui/qt/AboutDlg.h"
#include "ui/qt/OwnerDrawButton.h"
#include "ui/qt/ProgrammerApp.h"
#include "ui/qt/ProgrammerDlg.h"
#include "ui/qt/QtDialogUnits.h"
#include "ui/qt/ShutdownSignals.h"
#include "ui/qt/SleepInhibitor.h"
#include "ui/qt/TextProgressCtrl.h"
#include "ui/qt/WindowWatch.h"
#include "util/Format.h"
#include "util/Sha256.h"

using vxui::Color, vxui::IDC_BAR1, vxui::IDC_ERASE_EEPROM, vxui::IDC_FAMILY_NEW, vxui::IDC_FAMILY_OLDER,
    vxui::IDC_FILE_LIST, vxui::IDC_FLASH_VERIFY, vxui::IDC_MAC, vxui::IDC_OPEN_FILE, vxui::IDC_PORT1, vxui::IDC_PROGRAM,
    vxui::IDC_REFRESH_COM, vxui::Rgb, vxui::SystemColor, vxui::TPB_ALIGN_LEFT, vxui::TPB_ALIGN_MASK,
    vxui::kColorButtonFace, vxui::kColorButtonText;

namespace {

// A job's report as the window gets it: through the process's report sink (the station's
// run), then the window's own event loop, which hands it over.
void SendLine(uint32_t wParam, const char* text) {
  if (PortReportSink* sink = GetPortReportSink()) sink->OnPortMessage(wParam, text);
  QCoreApplication::processEvents();
}
void SendProgress(int port, int value) {
  if (PortReportSink* sink = GetPortReportSink()) sink->OnPortProgress(static_cast<uint32_t>(port), value);
  QCoreApplication::processEvents();
}

constexpr Color kGreen = Rgb(0, 255, 0);
constexpr Color kRed = Rgb(255, 0, 0);
const char* const kNoCable = "Not found any FT323 device! Please check USB cable...";

// A scripted driver whose cables answer the COM numbers of a table.
class ComTableDriver : public FakeFtDriver {
 public:
  explicit ComTableDriver(std::vector<long> coms) : coms_(std::move(coms)) {
    SetDeviceCount(static_cast<unsigned>(coms_.size()));
  }
  FtStatus Open(int deviceIndex, FtHandle* handle) override {
    const FtStatus status = FakeFtDriver::Open(deviceIndex, handle);
    std::lock_guard lock(mutex_);
    if (status == FT_OK) index_[*handle] = deviceIndex;
    return status;
  }
  FtStatus GetComPortNumber(FtHandle handle, long* comPortNumber) override {
    std::lock_guard lock(mutex_);
    *comPortNumber = coms_.at(static_cast<size_t>(index_.at(handle)));
    return FT_OK;
  }

 private:
  std::vector<long> coms_;
  std::mutex mutex_;
  std::map<FtHandle, int> index_;
};

// Jobs that wait until the test lets their port finish, then end with the result the test
// chose for the port (0, the default, passes with "port N done").
struct GateJobs {
  std::atomic<bool> release[MAX_PORTS] = {};
  std::atomic<int> result[MAX_PORTS] = {};
  std::atomic<int> started{0};
  std::atomic<int> withRunImage{0};  // jobs handed the image that the run read once
  PortWorker::JobFunction Job() {
    return [this](DeviceContext* context, const JobSpec& job) {
      ++started;
      if (job.image) ++withRunImage;
      context->bVerified = job.verify;  // as a real job that read the flash back
      while (!release[context->iPort].load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const int r = result[context->iPort].load();
      if (r == 0)
        ReportPortMessage(context->iPort, PORT_STATUS_OK, "port %d done", context->iPort);
      else
        ReportPortMessage(context->iPort, PORT_STATUS_FAILED, "port %d: %d", context->iPort, r);
      ReportPortProgress(context->iPort, PROGRESS_JOB_ENDED);
      return r;
    };
  }
  void Install(CProgrammerDlg& dlg) {
    for (PortSlot& slot : dlg.Station().Ports().slots) slot.worker.SetJobFunction(Job());
  }
  void ReleaseAll(bool on) {
    for (auto& r : release) r = on;
  }
};

// Counts what the window asks of the hold on the machine's sleep.
struct SleepCalls {
  int takes = 0;
  int releases = 0;
  bool held = false;
};
class CountingInhibitor : public CSleepInhibitor {
 public:
  explicit CountingInhibitor(SleepCalls* calls) : calls_(calls) {}
  void Take() override {
    ++calls_->takes;
    calls_->held = true;
  }
  void Release() override {
    if (calls_->held) ++calls_->releases;
    calls_->held = false;
  }
  bool IsHeld() const override { return calls_->held; }

 private:
  SleepCalls* calls_;
};

// logind's Inhibit on a private bus: answers with one end of a pipe and keeps the other,
// which sees the end of file once every copy of the lock is closed.
class FakeLogind : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

 public:
  ~FakeLogind() override {
    if (heldEnd >= 0) ::close(heldEnd);
  }
  QStringList arguments;
  int heldEnd = -1;

 public Q_SLOTS:
  QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode) {
    arguments = {what, who, why, mode};
    int ends[2];
    if (::pipe(ends) != 0) return {};
    heldEnd = ends[0];
    QDBusUnixFileDescriptor lock(ends[1]);  // a copy goes out with the answer
    ::close(ends[1]);
    return lock;
  }
};

template <typename T>
T* Control(QWidget& dlg, int id) {
  T* w = dlg.findChild<T*>(QStringLiteral("ctl%1").arg(id));
  if (!w) qFatal("control %d missing", id);
  return w;
}

// Every record of the SQLite file db, in port order; empty with *error set when the file
// cannot be read.
std::vector<vxrecords::JobRecord> StoredRecords(const std::string& db, std::string* error) {
  vxrecords::SqliteStore store;
  std::vector<vxrecords::JobRecord> rows;
  if (!store.Open(db, error) || !store.Query({}, &rows, error)) return {};
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.port < b.port; });
  return rows;
}

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> dir_;
  std::string ini_;
  vxsim::Bench& bench_ = vxsim::Bench::Instance();

  void AddBoards(int n, const char* description = "vx7395") {
    std::string error;
    for (int i = 0; i < n; ++i) QVERIFY2(bench_.AddCableFromDescription(description, &error) >= 0, error.c_str());
  }
  std::string Setting(const char* section, const char* key) {
    return vx::IniFile(ini_).ReadString(section, key, "<missing>");
  }
  void Set(const char* section, const char* key, const std::string& value) {
    QVERIFY(vx::IniFile(ini_).WriteString(section, key, value));
  }
  std::string MakeFile(const char* name, size_t size) {
    const std::string path = dir_->filePath(QString::fromLatin1(name)).toStdString();
    std::vector<char> bytes(size);
    std::mt19937 random(7);
    for (char& b : bytes) b = static_cast<char>(random());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  static std::string BarText(CProgrammerDlg& dlg, int row) { return dlg.PortBar(row)->GetBarText(); }
  static Color BarColor(CProgrammerDlg& dlg, int row) { return dlg.PortBar(row)->GetGradientColors().at(0); }

 private Q_SLOTS:
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    ini_ = dir_->filePath(QStringLiteral("VX734xProgramer.ini")).toStdString();
    Cfg_SetPath(ini_.c_str());
    // Each case's production record in its own folder.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir_->filePath(QStringLiteral("data"))));
    bench_.Clear();
    bench_.SetWireTime(false);
    FtSetDriver(&bench_.Driver());
  }
  void cleanup() {
    FtSetDriver(nullptr);
    bench_.Clear();
  }

  void startUpWithNoCable() {
    CProgrammerDlg dlg;
    QVERIFY(dlg.OnInitDialog());
    QCOMPARE(dlg.windowTitle(), QStringLiteral("VX73xxProgramer V1.02"));
    QVERIFY(!dlg.PortCheck(0)->isHidden());
    QVERIFY(!dlg.PortCheck(0)->isEnabled());
    QCOMPARE(dlg.PortCheck(0)->text(), QStringLiteral("Com N/A"));
    QCOMPARE(BarText(dlg, 0), std::string(kNoCable));
    QCOMPARE(BarColor(dlg, 0), kRed);
    for (int i = 1; i < MAX_PORTS; ++i) {
      QVERIFY(dlg.PortCheck(i)->isHidden());
      QVERIFY(dlg.PortBar(i)->isHidden());
    }
    // No settings file: both options on, the VX7395 selected, an empty file list.
    QVERIFY(Control<QCheckBox>(dlg, IDC_ERASE_EEPROM)->isChecked());
    QVERIFY(Control<QCheckBox>(dlg, IDC_FLASH_VERIFY)->isChecked());
    QVERIFY(Control<QRadioButton>(dlg, IDC_FAMILY_NEW)->isChecked());
    QVERIFY(!Control<QRadioButton>(dlg, IDC_FAMILY_OLDER)->isChecked());
    QCOMPARE(dlg.FileList()->count(), 0);
    QCOMPARE(dlg.FileList()->currentText(), QString());
    QVERIFY(dlg.ProgramButton()->isEnabled());
    // The MAC controls are there and stay disabled.
    QVERIFY(!Control<QCheckBox>(dlg, IDC_MAC)->isEnabled());
    for (int id : {1025, 1027, 1019, 1020, 1021, 1022, 1028, 1029}) QVERIFY(!Control<QWidget>(dlg, id)->isEnabled());

    // A run with no cable starts nothing.
    dlg.SetFirmwareText(QString::fromStdString(MakeFile("fw.bin", 1000)));
    dlg.OnProgramFirmware();
    QVERIFY(!dlg.IsRunning());
    QVERIFY(!dlg.IsTimerRunning());
    QCOMPARE(BarText(dlg, 0), std::string(kNoCable));
    QCOMPARE(dlg.StatusLine()->text(), QStringLiteral("Run not started: no cable found"));
  }

  // The window takes vxprog's cable options, with vxprog's names and checks.
  void commandLineTakesTheCableOptionsOfVxprog() {
    auto parse = [](const QStringList& args, GuiOptions* o, std::string* error) {
      return ParseGuiOptions(args, o, error);
    };
    GuiOptions o;
    std::string error;
    QVERIFY(parse({"--cable", "VXU00003", "--cable", "VXU00001"}, &o, &error));
    QCOMPARE(o.cables.serials, (std::vector<std::string>{"VXU00003", "VXU00001"}));

    o = GuiOptions{};
    QVERIFY(parse({"--simulate", "2", "--fast", "--board", "unplugged", "--family", "older"}, &o, &error));
    QCOMPARE(o.cables.simCables.size(), size_t{3});
    QVERIFY(o.cables.simCables[2].kind == vxstation::SimCableRequest::Kind::Unplugged);
    QVERIFY(!o.cables.wireTime);
    QCOMPARE(o.family, std::string("older"));
    QVERIFY(o.record.simulated);  // a training bench: its records are marked, no station hook

    o = GuiOptions{};
    QVERIFY(parse({"--tty", "/dev/ttyUSB0", "--no-reset-lines"}, &o, &error));
    QVERIFY(!o.record.simulated);
    QCOMPARE(o.cables.ttys, (std::vector<std::string>{"/dev/ttyUSB0"}));
    QVERIFY(!o.cables.resetLines);

    const QList<QStringList> bad = {{"--cable"},
                                    {"--cable", "A", "--cable", "A"},
                                    {"--cable", "A", "--simulate", "1"},
                                    {"--tty", "/dev/ttyUSB0", "--board", "vx7395"},
                                    {"--no-reset-lines"},
                                    {"--board", "vx7342", "--family", "older"},
                                    {"--simulate", "65"}};
    for (const QStringList& args : bad) {
      o = GuiOptions{};
      error.clear();
      QVERIFY2(!parse(args, &o, &error), qPrintable(args.join(' ')));
      QVERIFY(!error.empty());
    }
  }

  void controlsSitAtTheirTemplatePositions() {
    CProgrammerDlg dlg;
    const CQtDialogUnits du(dlg.font());
    QCOMPARE(dlg.size(), QSize(du.X(376), du.Y(283)));
    struct Case {
      int id, x, y, w, h;
    } cases[] = {
        {IDC_PROGRAM, 200, 234, 169, 42},    {IDC_PORT1, 7, 26, 52, 10},         {IDC_BAR1 + 7, 61, 184, 308, 16},
        {IDC_PORT1 + 3, 7, 95, 52, 10},      {IDC_ERASE_EEPROM, 7, 240, 65, 10}, {IDC_OPEN_FILE, 302, 216, 67, 14},
        {IDC_REFRESH_COM, 302, 202, 67, 14}, {IDC_FAMILY_NEW, 205, 7, 43, 10},   {1029, 119, 255, 13, 13}};
    for (const Case& c : cases) {
      // A caption wider than its template width gets the room it needs.
      const QRect r = Control<QWidget>(dlg, c.id)->geometry(), t = du.Rect(c.x, c.y, c.w, c.h);
      QCOMPARE(r.topLeft(), t.topLeft());
      QCOMPARE(r.height(), t.height());
      QVERIFY(r.width() >= t.width() &&
              r.width() <= std::max(t.width(), Control<QWidget>(dlg, c.id)->sizeHint().width()));
    }
    // Template order is the tab order.
    QStringList order;
    QWidget* w = Control<QWidget>(dlg, IDC_PROGRAM);
    do {
      if (w->objectName().startsWith(QStringLiteral("ctl")) && !order.contains(w->objectName()))
        order << w->objectName();
      w = w->nextInFocusChain();
    } while (w != Control<QWidget>(dlg, IDC_PROGRAM));
    // As the window reads: the family, the rows, the file, the options, the button.
    QStringList expected;
    for (int id : std::initializer_list<int>{IDC_PROGRAM,
                                             IDC_FAMILY_OLDER,
                                             IDC_FAMILY_NEW,
                                             1001,
                                             1002,
                                             1003,
                                             1004,
                                             1005,
                                             1006,
                                             1007,
                                             1008,
                                             IDC_REFRESH_COM,
                                             IDC_FILE_LIST,
                                             IDC_OPEN_FILE,
                                             IDC_ERASE_EEPROM,
                                             IDC_FLASH_VERIFY,
                                             IDC_MAC,
                                             1025,
                                             1027,
                                             1019,
                                             1020,
                                             1021,
                                             1022,
                                             1028,
                                             1029})
      expected << QStringLiteral("ctl%1").arg(id);
    order.removeIf([](const QString& name) { return name.mid(3).toInt() >= IDC_BAR1 && name.mid(3).toInt() <= 1016; });
    QCOMPARE(order, expected);
  }

  void rowsAreLabelledByComNumberAndTakeTheirStoredState() {
    ComTableDriver driver({12, 4, 9, -1});
    FtSetDriver(&driver);
    Set("Config_1", "ComPort", "0");
    {
      CProgrammerDlg dlg;
      dlg.OnInitDialog();
      const char* labels[] = {"Com12      1", "Com4      2", "Com9      3", "Dev3      4"};
      const bool checked[] = {true, false, true, true};
      for (int i = 0; i < 4; ++i) {
        QCOMPARE(dlg.PortCheck(i)->text(), QString::fromLatin1(labels[i]));
        QVERIFY(dlg.PortCheck(i)->isEnabled() && !dlg.PortCheck(i)->isHidden());
        QCOMPARE(dlg.PortCheck(i)->isChecked(), checked[i]);
        QVERIFY(dlg.PortBar(i)->isEnabled() && !dlg.PortBar(i)->isHidden());
        QCOMPARE(dlg.PortBar(i)->GetBarStyle() & TPB_ALIGN_MASK, TPB_ALIGN_LEFT);
      }
      for (int i = 4; i < MAX_PORTS; ++i) QVERIFY(dlg.PortCheck(i)->isHidden() && dlg.PortBar(i)->isHidden());
    }
    FtSetDriver(nullptr);
  }

  void settingsAreWrittenOnEachClickAndReadAtStartUp() {
    AddBoards(3);
    {
      CProgrammerDlg dlg;
      dlg.OnInitDialog();
      QVERIFY(!QFile::exists(QString::fromStdString(ini_)));  // nothing written at start-up
      dlg.PortCheck(1)->click();
      QCOMPARE(Setting("Config_0", "ComPort"), std::string("1"));
      QCOMPARE(Setting("Config_1", "ComPort"), std::string("0"));
      QCOMPARE(Setting("Config_2", "ComPort"), std::string("1"));
      QCOMPARE(Setting("Config_3", "ComPort"), std::string("<missing>"));
      QCOMPARE(Setting("Config", "ComPort"), std::string("<missing>"));
      QCOMPARE(Setting("Config", "EEPROM"), std::string("<missing>"));

      Control<QCheckBox>(dlg, IDC_ERASE_EEPROM)->click();
      QCOMPARE(Setting("Config", "EEPROM"), std::string("0"));
      QCOMPARE(Setting("Config", "FlashVerify"), std::string("1"));
      QCOMPARE(Setting("Config", "VX-7395"), std::string("1"));
      Set("Config", "EEPROM", "5");  // a click on the family rewrites the other two as well
      Control<QRadioButton>(dlg, IDC_FAMILY_OLDER)->click();
      QVERIFY(!Control<QRadioButton>(dlg, IDC_FAMILY_NEW)->isChecked());
      QCOMPARE(Setting("Config", "VX-7395"), std::string("0"));
      QCOMPARE(Setting("Config", "EEPROM"), std::string("0"));
      QCOMPARE(dlg.Family(), 0);
      QCOMPARE(Setting("Config_0", "EEPROM"), std::string("<missing>"));
    }
    CProgrammerDlg again;
    again.OnInitDialog();
    QVERIFY(again.PortCheck(0)->isChecked());
    QVERIFY(!again.PortCheck(1)->isChecked());
    QVERIFY(again.PortCheck(2)->isChecked());
    QVERIFY(!Control<QCheckBox>(again, IDC_ERASE_EEPROM)->isChecked());
    QVERIFY(Control<QCheckBox>(again, IDC_FLASH_VERIFY)->isChecked());
    QVERIFY(Control<QRadioButton>(again, IDC_FAMILY_OLDER)->isChecked());
    QCOMPARE(again.Family(), 0);
  }

  void initialFolderRule_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("folder");
    QTest::newRow("backslash") << "D:\\fw\\app.bin"
                               << "D:\\fw\\";
    QTest::newRow("drive root") << "D:\\app.bin"
                                << "D:\\app.bin";
    QTest::newRow("slash") << "/home/op/fw/app.bin"
                           << "/home/op/fw/";
    QTest::newRow("slash near start") << "/fw/app.bin"
                                      << "/fw/app.bin";
    QTest::newRow("five characters") << "a.bin"
                                     << "";
    QTest::newRow("six characters") << "ab.bin"
                                    << "ab.bin";
  }
  void initialFolderRule() {
    QFETCH(QString, text);
    QFETCH(QString, folder);
    QCOMPARE(CProgrammerDlg::InitialFolderFor(text), folder);
  }

  void recentFileListRules() {
    Set("Config_0", "FileName", "/work/fw/a.bin");
    Set("Config_1", "FileName", "/work/fw/b.bin");
    Set("Config_2", "FileName", "x.bn");  // four characters end the list
    Set("Config_3", "FileName", "/work/fw/not-shown.bin");
    CProgrammerDlg dlg;
    dlg.OnInitDialog();
    QComboBox* list = dlg.FileList();
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->currentText(), QStringLiteral("/work/fw/a.bin"));

    QString folderSeen = QStringLiteral("<none>");
    QString answer;
    dlg.SetFileChooser([&](const QString& folder) {
      folderSeen = folder;
      return answer;
    });
    Control<QPushButton>(dlg, IDC_OPEN_FILE)->click();  // cancelled
    QCOMPARE(folderSeen, QStringLiteral("/work/fw/"));
    QCOMPARE(list->count(), 2);

    answer = QStringLiteral("/work/fw/a.bin");  // the same file again: a second entry
    Control<QPushButton>(dlg, IDC_OPEN_FILE)->click();
    QCOMPARE(list->count(), 3);
    QCOMPARE(list->itemText(0), answer);
    QCOMPARE(list->itemText(1), answer);
    QCOMPARE(list->currentText(), answer);
    QCOMPARE(Setting("Config_0", "FileName"), std::string("/work/fw/a.bin"));
    QCOMPARE(Setting("Config_1", "FileName"), std::string("/work/fw/a.bin"));
    QCOMPARE(Setting("Config_2", "FileName"), std::string("/work/fw/b.bin"));
    QCOMPARE(Setting("Config_3", "FileName"), std::string("/work/fw/not-shown.bin"));  // never removed

    dlg.OnFileListSelChange(2);  // picking the third entry moves it to the top
    QCOMPARE(list->itemText(0), QStringLiteral("/work/fw/b.bin"));
    QCOMPARE(list->itemText(2), QStringLiteral("/work/fw/a.bin"));
    QCOMPARE(list->currentText(), QStringLiteral("/work/fw/b.bin"));
    QCOMPARE(Setting("Config_0", "FileName"), std::string("/work/fw/b.bin"));
    QCOMPARE(Setting("Config_2", "FileName"), std::string("/work/fw/a.bin"));

    dlg.SetFirmwareText(QStringLiteral("/typed/in.bin"));  // typed text is no entry
    QCOMPARE(list->count(), 3);
    QCOMPARE(list->currentText(), QStringLiteral("/typed/in.bin"));
  }

  // Text typed into the field is used as typed: Return or leaving the field never swaps it
  // for an entry that differs only in case (another file here) or completes it.
  void typedTextIsUsedAsTyped() {
    Set("Config_0", "FileName", "/work/fw/a.bin");
    Set("Config_1", "FileName", "/work/fw/b.bin");
    CProgrammerDlg dlg;
    dlg.OnInitDialog();
    dlg.show();
    QComboBox* list = dlg.FileList();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    list->setFocus();
    list->lineEdit()->selectAll();
    QTest::keyClicks(list->lineEdit(), QStringLiteral("/WORK/FW/B.BIN"));
    QTest::keyClick(list->lineEdit(), Qt::Key_Return);
    dlg.ProgramButton()->setFocus();
    QCOMPARE(list->currentText(), QStringLiteral("/WORK/FW/B.BIN"));
    QCOMPARE(list->itemText(0), QStringLiteral("/work/fw/a.bin"));
    QCOMPARE(list->itemText(1), QStringLiteral("/work/fw/b.bin"));
    QCOMPARE(Setting("Config_0", "FileName"), std::string("/work/fw/a.bin"));
  }

  void atMostTenRecentFilesAreShown() {
    for (int n = 0; n < 12; ++n) Set(Cfg_SectionName(n).c_str(), "FileName", "/fw/file" + std::to_string(n) + ".bin");
    CProgrammerDlg dlg;
    dlg.OnInitDialog();
    QCOMPARE(dlg.FileList()->count(), 10);
    QCOMPARE(dlg.FileList()->itemText(9), QStringLiteral("/fw/file9.bin"));
  }

  // A start that is refused empties every row (nothing of the last run stays on screen)
  // and says on the status line that the run did not start and why: no board failed.
  void firmwareFileChecks() {
    AddBoards(2);
    CProgrammerDlg dlg;
    dlg.OnInitDialog();
    GateJobs gate;
    gate.Install(dlg);
    for (auto& r : gate.release) r = true;
    auto refusedWith = [&dlg](const std::string& why) {
      QVERIFY(!dlg.IsRunning());
      QCOMPARE(dlg.StatusLine()->text().toStdString(), "Run not started: " + why);
      QVERIFY(!dlg.StatusLine()->isHidden());
      for (int row : {0, 1}) {
        QCOMPARE(BarText(dlg, row), std::string());
        QCOMPARE(dlg.PortBar(row)->GetPos(), 0);
        QCOMPARE(BarColor(dlg, row), SystemColor(kColorButtonFace));
      }
    };
    dlg.SetFirmwareText(QString::fromStdString(MakeFile("first.bin", 100)));
    dlg.OnProgramFirmware();
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsRunning(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(BarText(dlg, 1), std::string("port 1 done"), 10000);
    QVERIFY(dlg.StatusLine()->isHidden());
    gate.started = 0;

    dlg.SetFirmwareText(QString());
    dlg.OnProgramFirmware();
    refusedWith("Firmware not exist!");

    // An existing file named by a path too long for a job is refused as such, never cut
    // to a name that does not exist.
    std::string longPath = MakeFile("long.bin", 100);
    while (longPath.size() < 300) longPath.insert(longPath.rfind('/'), "/.");
    dlg.SetFirmwareText(QString::fromStdString(longPath));
    dlg.OnProgramFirmware();
    refusedWith(dlg.StatusLine()->text().toStdString().substr(std::string("Run not started: ").size()));
    QVERIFY(dlg.StatusLine()->toolTip().contains(QStringLiteral("longer than 255 bytes")));

    // A pinned image refuses any other file, naming both hashes.
    const std::string pinned = MakeFile("pinned.bin", 1000);
    const std::string other = MakeFile("other.bin", 999);
    dlg.SetImageChoices(vx::Sha256::HexOfFile(pinned), false);
    dlg.SetFirmwareText(QString::fromStdString(other));
    dlg.OnProgramFirmware();
    // The line is cut to the window's width; its tooltip holds both hashes.
    refusedWith(dlg.StatusLine()->text().toStdString().substr(std::string("Run not started: ").size()));
    QVERIFY(dlg.StatusLine()->text().startsWith("Run not started: "));
    QCOMPARE(dlg.StatusLine()->toolTip().toStdString(),
             "Run not started: Firmware is not the expected image! SHA-256 " + vx::Sha256::HexOfFile(other) +
                 ", expected " + vx::Sha256::HexOfFile(pinned));
    QCOMPARE(gate.started.load(), 0);
    dlg.SetImageChoices(std::string(), false);

    // An empty file would erase every board and program nothing; a FIFO or a device would
    // hang or never end when the jobs read it.
    const std::pair<std::string, std::string> refused[] = {
        {MakeFile("empty.bin", 0), "Firmware file is empty!"},
        {"/dev/zero", "Firmware is not a regular file!"},
        {MakeFile("big.bin", MAX_FIRMWARE_SIZE + 1), "Firmware too big!"},
    };
    for (const auto& [path, text] : refused) {
      dlg.SetFirmwareText(QString::fromStdString(path));
      dlg.OnProgramFirmware();
      refusedWith(text);
    }
    QCOMPARE(gate.started.load(), 0);

    // No row checked: nothing starts, and the window says so.
    dlg.PortCheck(0)->setChecked(false);
    dlg.PortCheck(1)->setChecked(false);
    dlg.SetFirmwareText(QString::fromStdString(MakeFile("max.bin", MAX_FIRMWARE_SIZE)));
    dlg.OnProgramFirmware();
    refusedWith("no row is checked");

    // Exactly the largest size passes and starts the checked rows.
    dlg.PortCheck(0)->setChecked(true);
    dlg.PortCheck(1)->setChecked(true);
    dlg.OnProgramFirmware();
    QVERIFY(dlg.StatusLine()->isHidden());
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsRunning(), 30000);
    QCOMPARE(gate.started.load(), 2);
    QCOMPARE(gate.withRunImage.load(), 4);  // both runs
    QTRY_COMPARE_WITH_TIMEOUT(BarText(dlg, 1), std::string("port 1 done"), 10000);
  }

  // Every job of the window is recorded as the command line records it, with the record
  // settings of the settings file; a result command that fails is shown and recorded and
  // leaves the boards' results as they are. A cable that cannot be opened is a job too.
  void everyJobIsRecordedAndAFailingResultCommandIsShown() {
    const std::string db = dir_->filePath(QStringLiteral("records.sqlite")).toStdString();
    Set("Config", "Database", db);
    Set("Config", "Station", "bench-3");
    Set("Config", "Operator", "Chen");
    Set("Config", "OnResult", "sh -c 'echo no label printer >&2; exit 5'");
    AddBoards(3);
    CProgrammerDlg dlg;
    QVERIFY(dlg.OnInitDialog());
    QVERIFY(dlg.Station().Recorder() != nullptr);
    bench_.Unplug(2);
    dlg.SetFirmwareText(QString::fromStdString(MakeFile("app.bin", 5000)));
    dlg.OnProgramFirmware();
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsRunning(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(dlg.Counter().TotalPassed() + dlg.Counter().TotalFailed(), 3, 10000);
    QVERIFY(dlg.Station().Recorder()->Flush(std::chrono::seconds(30)));

    std::string error;
    const std::vector<vxrecords::JobRecord> rows = StoredRecords(db, &error);
    QVERIFY2(error.empty(), error.c_str());
    QCOMPARE(rows.size(), size_t{3});
    for (int i = 0; i < 2; ++i) {
      const vxrecords::JobRecord& r = rows[static_cast<size_t>(i)];
      QCOMPARE(r.port, i + 1);
      QCOMPARE(r.Result(), std::string("ok"));
      QCOMPARE(r.station, std::string("bench-3"));
      QCOMPARE(r.operatorName, std::string("Chen"));
      QCOMPARE(r.chip, std::string("VX7395"));
      QVERIFY(!r.mac.empty());
      QVERIFY(r.verified);
      QCOMPARE(r.imageSize, int64_t{5000});
      QCOMPARE(r.resultText, BarText(dlg, i));
      QCOMPARE(r.hookResult, std::string("failed: sh exited with status 5 (no label printer)"));
    }
    QCOMPARE(rows[2].Result(), std::string("failed"));
    QCOMPARE(rows[2].resultText, std::string("Fail to open uart port"));
    QCOMPARE(dlg.Counter().TotalPassed(), 2);

    dlg.ShowRecordNotices();
    QVERIFY(!dlg.RecordNotice()->isHidden());
    QVERIFY(dlg.RecordNotice()->text().endsWith(QStringLiteral(": result command failed")));
    QVERIFY(dlg.RecordNotice()->toolTip().contains(QStringLiteral("Port 1: the result command failed")));
    QVERIFY(dlg.RecordNotice()->toolTip().contains(QStringLiteral("Port 2: the result command failed")));
  }

  // Each row shows its port's recent yield from the record at start and again when the
  // run's boards are done; a port that stands out is a badge with a sign, right of the
  // row's counters, its numbers and likely cause on the row's tooltip.
  void portHealthFromTheRecord() {
    const std::string db = dir_->filePath(QStringLiteral("health.sqlite")).toStdString();
    {
      vxrecords::SqliteStore store;
      std::string error;
      QVERIFY(store.Open(db, &error));
      // The same boards as training and as production runs: the window judges either kind.
      for (const bool simulated : {false, true})
        for (const vxrecords::JobRecord& r : vxtest::BoardsWithABadPortTwo("bench-4", simulated))
          QVERIFY2(store.Put(r, &error), error.c_str());
    }
    Set("Config", "Database", db);
    Set("Config", "Station", "bench-4");
    AddBoards(3);
    CProgrammerDlg dlg;
    QVERIFY(dlg.OnInitDialog());
    QCOMPARE(dlg.PortHealthLabel(0)->text(), QStringLiteral("19/19"));
    QCOMPARE(dlg.PortHealthLabel(1)->text(), QStringLiteral("! 11/19"));
    QVERIFY(!dlg.PortHealthLabel(1)->isHidden());
    QVERIFY(dlg.PortHealthLabel(1)->styleSheet().contains(QStringLiteral("background")));
    QVERIFY(dlg.PortHealthLabel(0)->styleSheet().isEmpty());
    QCOMPARE(dlg.PortBar(0)->toolTip(), QStringLiteral("Port 1: 19 of its last 19 boards passed."));
    QVERIFY(dlg.PortBar(1)->toolTip().contains(
        QStringLiteral("Stands out: 8 of its last 19 boards failed, against 0 of 38 on the other ports.\nSwap its "
                       "cable C2 with another port's")));

    dlg.SetFirmwareText(QString::fromStdString(MakeFile("app.bin", 5000)));
    dlg.OnProgramFirmware();
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsRunning(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(dlg.PortHealthLabel(0)->text(), QStringLiteral("20/20"), 10000);
    QCOMPARE(dlg.PortHealthLabel(1)->text(), QStringLiteral("! 12/20"));
    // The counters sit left of the yield, the row's text left of both.
    const QLabel* counter = dlg.PortCounterLabel(1);
    QVERIFY(!counter->isHidden());
    const int counterLeft = counter->geometry().right() - counter->fontMetrics().horizontalAdvance(counter->text());
    QVERIFY(counter->geometry().right() < dlg.PortHealthLabel(1)->x());
    QVERIFY(dlg.PortBar(1)->fontMetrics().horizontalAdvance(QString::fromStdString(BarText(dlg, 1))) < counterLeft);
  }

  // A record file of a newer program: the window says so and programs nothing.
  void newerRecordFileStopsProgramming() {
    const std::string db = dir_->filePath(QStringLiteral("newer.sqlite")).toStdString();
    {
      vxrecords::SqliteStore store;
      std::string error;
      QVERIFY(store.Open(db, &error));
    }
    sqlite3* raw = nullptr;
    QCOMPARE(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
    QCOMPARE(sqlite3_exec(raw, "PRAGMA user_version = 99", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
    Set("Config", "Database", db);
    AddBoards(1);
    GateJobs gate;
    CProgrammerDlg dlg;
    dlg.OnInitDialog();
    gate.Install(dlg);
    QVERIFY(dlg.Station().Recorder() == nullptr);
    QVERIFY(dlg.RecordNotice()->toolTip().contains(QStringLiteral("schema version 99")));
    dlg.SetFirmwareText(QString::fromStdString(MakeFile("app.bin", 100)));
    dlg.OnProgramFirmware();
    QVERIFY(!dlg.IsRunning());
    QCOMPARE(gate.started.load(), 0);
    QVERIFY(dlg.StatusLine()->toolTip().startsWith(QStringLiteral("Run not started: Records cannot be kept: ")));
    QCOMPARE(BarText(dlg, 0), std::string());
  }

  // Two rows, the second of which cannot open its cable, with the real VX7395 job.
  void wholeRunOnSimulatedBoards() {
    AddBoards(2);
    CProgrammerDlg dlg;
    dlg.OnInitDialog();
    bench_.Unplug(1);
    const std::string firmware = MakeFile("app.bin", 20000);
    dlg.SetFirmwareText(QString::fromStdString(firmware));
    std::string log;
    std::mutex logMutex;
    vx::DiagSetSink([&](vx::DiagStream, std::string_view text) {
      std::lock_guard lock(logMutex);
      log += text;
    });
    struct SinkReset {
      ~SinkReset() { vx::DiagSetSink({}); }  // also when a check returns early
    } sinkReset;
    dlg.OnProgramFirmware();
    {
      // The log names the run's image by the hash of the bytes every port gets.
      std::lock_guard lock(logMutex);
      const std::string first = log.substr(0, log.find('\n'));
      QCOMPARE(first.substr(0, first.find(" family")),
               "Programming " + firmware + " (20000 bytes, SHA-256 " + vx::Sha256::HexOfFile(firmware) + "),");
    }

    QCOMPARE(BarText(dlg, 1), std::string("Fail to open uart port"));
    QCOMPARE(BarColor(dlg, 1), kRed);
    QCOMPARE(dlg.PortBar(1)->GetPos(), 100);
    QVERIFY(!dlg.IsPortBusy(1));
    QVERIFY(dlg.IsPortBusy(0));
    QVERIFY(dlg.IsRunning());
    QVERIFY(dlg.IsTimerRunning());
    QVERIFY(!dlg.ProgramButton()->isEnabled());
    QVERIFY(!dlg.RefreshButton()->isEnabled());
    QCOMPARE(dlg.ProgramButton()->text(), QStringLiteral("Program Firmware"));

    QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsRunning(), 60000);
    // The job sends its success line right after its end (101), so it may arrive later.
    auto last = [&dlg] { return QString::fromStdString(BarText(dlg, 0)); };
    QTRY_VERIFY2_WITH_TIMEOUT(
        last().startsWith(QStringLiteral("VX7395 MAC : ")) && last().endsWith(QStringLiteral("Flash Program OK!")),
        qPrintable(last()), 10000);
    QCOMPARE(BarColor(dlg, 0), kGreen);
    QCOMPARE(dlg.PortBar(0)->GetPos(), 100);
    QVERIFY(dlg.ProgramButton()->isEnabled());
    QVERIFY(dlg.RefreshButton()->isEnabled());
    QVERIFY(!dlg.IsTimerRunning());
    QCOMPARE(dlg.ProgramButton()->text(), QStringLiteral("Program Firmware"));
    QCOMPARE(BarText(dlg, 1), std::string("Fail to open uart port"));

    std::ifstream in(firmware, std::ios::binary);
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<uint8_t> flash = bench_.Board(0)->Flash();
    QVERIFY(flash.size() >= image.size());
    QVERIFY(std::equal(image.begin(), image.end(), flash.begin()));
  }

  void endOfJobAndRunCaption() {
    AddBoards(2);
    CProgrammerDlg dlg;
    dlg.OnInitDialog();
    GateJobs gate;
    gate.Install(dlg);
    dlg.SetFirmwareText(QString::fromStdString(MakeFile("fw.bin", 100)));
    dlg.OnProgramFirmware();
    QVERIFY(dlg.IsRunning());

    // The real timer ticks once a second; the caption counts from 1.
    QTRY_VERIFY_WITH_TIMEOUT(dlg.Seconds() >= 1, 10000);
    QVERIFY(dlg.ProgramButton()->text().startsWith(QStringLiteral("Programing (")));
    while (dlg.Seconds() < 30) dlg.OnTimer();
    QCOMPARE(dlg.ProgramButton()->text(), QStringLiteral("Programing (30s)"));

    // Kind 7 changes the text and keeps the colour; port 8 and above are ignored.
    SendLine(PortMessageWParam(0, PORT_STATUS_OK), "green");
    SendLine(PortMessageWParam(0, 7), "kind 7 with 100% sign");
    QCOMPARE(BarText(dlg, 0), std::string("kind 7 with 100% sign"));
    QCOMPARE(BarColor(dlg, 0), kGreen);
    SendLine(PortMessageWParam(8, PORT_STATUS_FAILED), "ignored");
    SendProgress(8, PROGRESS_JOB_ENDED);
    QCOMPARE(BarText(dlg, 0), std::string("kind 7 with 100% sign"));
    // Bits 8 to 15 of the kind are ignored: 0x103 is kind 3.
    SendLine((1u << 16) | 0x103, "red");
    QCOMPARE(BarColor(dlg, 1), kRed);

    // The end of a port that was not busy leaves the others running.
    SendProgress(5, PROGRESS_JOB_ENDED);
    QVERIFY(dlg.IsRunning());

    gate.release[0] = true;
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsPortBusy(0), 30000);
    QVERIFY(dlg.IsRunning());
    QVERIFY(!dlg.ProgramButton()->isEnabled());
    gate.release[1] = true;
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsRunning(), 30000);
    QVERIFY(!dlg.IsTimerRunning());
    QCOMPARE(dlg.ProgramButton()->text(), QStringLiteral("Program Firmware"));
    QVERIFY(dlg.ProgramButton()->isEnabled() && dlg.RefreshButton()->isEnabled());
    QCOMPARE(dlg.PortBar(1)->GetPos(), 100);

    // 101 while idle: the end steps again, harmlessly.
    SendProgress(0, PROGRESS_JOB_ENDED);
    QVERIFY(!dlg.IsRunning() && dlg.ProgramButton()->isEnabled());

    // The next run counts from 1 again.
    gate.release[0] = gate.release[1] = false;
    dlg.OnProgramFirmware();
    QVERIFY(dlg.IsRunning());
    dlg.OnTimer();
    QCOMPARE(dlg.ProgramButton()->text(), QStringLiteral("Programing (1s)"));
    gate.release[0] = gate.release[1] = true;
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsRunning(), 30000);
  }

  void refreshCom() {
    AddBoards(3);
    CProgrammerDlg dlg;
    dlg.OnInitDialog();
    GateJobs gate;
    gate.Install(dlg);
    dlg.SetFirmwareText(QString::fromStdString(MakeFile("fw.bin", 100)));
    dlg.OnProgramFirmware();
    QVERIFY(dlg.IsRunning());
    bench_.Clear();
    AddBoards(1);
    dlg.OnRefreshCom();  // refused during a run
    QCOMPARE(dlg.Station().PortCount(), 3);
    QVERIFY(!dlg.PortCheck(2)->isHidden());
    for (auto& r : gate.release) r = true;
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsRunning(), 30000);

    dlg.RefreshButton()->click();  // one cable now
    QCOMPARE(BarText(dlg, 0), std::string("Waiting program..."));
    QCOMPARE(BarColor(dlg, 0), kGreen);
    QVERIFY(dlg.PortCheck(0)->isEnabled());
    for (int i = 1; i < MAX_PORTS; ++i) {
      QVERIFY(dlg.PortCheck(i)->isHidden() && dlg.PortBar(i)->isHidden());
      QVERIFY(!dlg.PortCheck(i)->isChecked() && !dlg.PortCheck(i)->isEnabled());
      QCOMPARE(dlg.PortCheck(i)->text(), QStringLiteral("Com N/A"));
    }

    bench_.Clear();  // unplugged
    dlg.RefreshButton()->click();
    QVERIFY(!dlg.PortCheck(0)->isHidden() && !dlg.PortBar(0)->isHidden());
    QVERIFY(!dlg.PortCheck(0)->isEnabled() && !dlg.PortCheck(0)->isChecked());
    QCOMPARE(dlg.PortCheck(0)->text(), QStringLiteral("Com N/A"));
    QCOMPARE(BarText(dlg, 0), std::string(kNoCable));
    QCOMPARE(BarColor(dlg, 0), kRed);

    AddBoards(8);
    dlg.RefreshButton()->click();
    for (int i = 0; i < MAX_PORTS; ++i) QVERIFY(!dlg.PortCheck(i)->isHidden() && dlg.PortCheck(i)->isEnabled());
  }

  // Closing while every worker keeps reporting: the window stops them without waiting
  // for itself, promptly, and no job is left running.
  void closingDuringARunStopsTheWorkers() {
    AddBoards(3);
    auto dlg = std::make_unique<CProgrammerDlg>();
    dlg->OnInitDialog();
    // Reports without pause until it is asked to stop (a minute at most).
    auto chatty = [](DeviceContext* context, const JobSpec&) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      for (int k = 0; !FP_JobStopRequested(context) && std::chrono::steady_clock::now() < deadline; ++k) {
        ReportPortMessage(context->iPort, PORT_STATUS_OK, "step %d", k);
        ReportPortProgress(context->iPort, k % 100);
        if (k % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ReportPortProgress(context->iPort, PROGRESS_JOB_ENDED);
      return 0;
    };
    for (PortSlot& slot : dlg->Station().Ports().slots) slot.worker.SetJobFunction(chatty);
    dlg->SetFirmwareText(QString::fromStdString(MakeFile("fw.bin", 100)));
    dlg->show();
    dlg->OnProgramFirmware();
    QTRY_VERIFY_WITH_TIMEOUT(dlg->PortBar(2)->GetPos() > 10, 30000);
    QVERIFY(dlg->IsRunning());

    // The operator is asked first; "no" leaves the run going.
    int asked = 0;
    bool answer = false;
    dlg->SetCloseConfirmer([&] {
      ++asked;
      return answer;
    });
    QVERIFY(!dlg->close());
    QCOMPARE(asked, 1);
    QVERIFY(dlg->isVisible() && dlg->IsRunning() && dlg->IsTimerRunning());
    QTest::keyClick(dlg.get(), Qt::Key_Escape);  // Escape asks the same
    QCOMPARE(asked, 2);
    QVERIFY(dlg->isVisible() && dlg->IsRunning());

    // "Yes": the jobs' last reports still reach their rows while the window waits.
    answer = true;
    QVERIFY(dlg->close());
    QCOMPARE(asked, 3);
    for (int i = 0; i < 3; ++i) QCOMPARE(dlg->PortBar(i)->GetPos(), 100);
    QVERIFY(!dlg->IsTimerRunning());
    for (const PortSlot& slot : dlg->Station().Ports().slots) QVERIFY(!slot.worker.IsBusy());
    QCOMPARE(PortWorker::DetachedThreads(), 0);
    dlg.reset();
  }

  // "Yes" to the close while real jobs program boards at the line's speed: each job stops
  // between two frames, its row says so, and its record is completed as stopped with the
  // chip and MAC it had read, so that a supervisor finds the half-programmed boards.
  void confirmedCloseStopsRealJobsAndRecordsThemStopped() {
    const std::string db = dir_->filePath(QStringLiteral("records.sqlite")).toStdString();
    Set("Config", "Database", db);
    bench_.SetWireTime(true);
    AddBoards(2);
    CProgrammerDlg dlg;
    QVERIFY(dlg.OnInitDialog());
    dlg.SetFirmwareText(QString::fromStdString(MakeFile("big.bin", 200000)));
    dlg.show();
    dlg.OnProgramFirmware();
    QTRY_VERIFY_WITH_TIMEOUT(dlg.PortBar(1)->GetPos() > 5, 30000);  // programming
    dlg.SetCloseConfirmer([] { return true; });
    QVERIFY(dlg.close());
    for (int i = 0; i < 2; ++i)
      QVERIFY2(BarText(dlg, i).rfind("Stopped by the operator", 0) == 0, BarText(dlg, i).c_str());
    QCOMPARE(PortWorker::DetachedThreads(), 0);
    QVERIFY(dlg.Station().Recorder()->Flush(std::chrono::seconds(30)));
    std::string error;
    const std::vector<vxrecords::JobRecord> rows = StoredRecords(db, &error);
    QVERIFY2(error.empty(), error.c_str());
    QCOMPARE(rows.size(), size_t{2});
    for (const vxrecords::JobRecord& r : rows) {
      QCOMPARE(r.Result(), std::string("stopped"));
      QCOMPARE(r.state, std::string(vxrecords::STATE_COMPLETED));
      QCOMPARE(r.chip, std::string("VX7395"));
      QVERIFY(!r.mac.empty());
      QCOMPARE(r.imageSha256.size(), size_t{64});
      QVERIFY(!r.verified);
    }
  }

  // A job sends its end (101) before its last line, as the real jobs do. A run started
  // the moment the previous one ended finds the port still busy with that line: the
  // window must deliver it while it waits, not sleep with the worker blocked on it.
  void runStartedRightAfterTheLastOneEnds() {
    AddBoards(1);
    CProgrammerDlg dlg;
    dlg.OnInitDialog();
    std::atomic<int> jobs{0};
    auto endsThenReports = [&jobs](DeviceContext* context, const JobSpec&) {
      ++jobs;
      context->bVerified = true;
      ReportPortProgress(context->iPort, PROGRESS_JOB_ENDED);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ReportPortMessage(context->iPort, PORT_STATUS_OK, "%s", "last line");
      return 0;
    };
    for (PortSlot& slot : dlg.Station().Ports().slots) slot.worker.SetJobFunction(endsThenReports);
    dlg.SetFirmwareText(QString::fromStdString(MakeFile("fw.bin", 100)));
    dlg.show();
    dlg.OnProgramFirmware();
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsRunning(), 10000);
    dlg.OnProgramFirmware();  // the first job is still delivering its last line
    QTRY_COMPARE_WITH_TIMEOUT(jobs.load(), 2, 10000);
    QVERIFY(BarText(dlg, 0) != "Port is still busy with its last job");
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsRunning(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(BarText(dlg, 0), std::string("last line"), 10000);
  }

  // Space meant for the button, pressed after it started a run, never unchecks a port row:
  // the disabled button's focus goes to the window, not to row 1, and comes back at the end.
  void spaceDuringARunNeverUnchecksARow() {
    AddBoards(2);
    CProgrammerDlg dlg;
    dlg.OnInitDialog();
    GateJobs gate;
    gate.Install(dlg);
    dlg.SetFirmwareText(QString::fromStdString(MakeFile("fw.bin", 100)));
    dlg.show();
    dlg.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    QCOMPARE(QApplication::focusWidget(), dlg.ProgramButton());
    QTest::keyClick(dlg.ProgramButton(), Qt::Key_Space);
    QVERIFY(dlg.IsRunning());
    QVERIFY(QApplication::focusWidget() != dlg.PortCheck(0));
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &dlg, Qt::Key_Space);
    QVERIFY(dlg.PortCheck(0)->isChecked() && dlg.PortCheck(1)->isChecked());
    for (auto& r : gate.release) r = true;
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsRunning(), 30000);
    QCOMPARE(QApplication::focusWidget(), dlg.ProgramButton());
    // Return presses the enabled button, wherever the focus is.
    dlg.FileList()->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(gate.started.load(), 4, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsRunning(), 30000);
  }

  // During a run no key changes the station: the rows, the file field, "Open File", the
  // options and the family are disabled, the focus is off them, and all come back at the
  // end with the focus on the button.
  void noKeyChangesTheStationDuringARun() {
    AddBoards(2);
    CProgrammerDlg dlg;
    dlg.OnInitDialog();
    GateJobs gate;
    gate.Install(dlg);
    const QString path = QString::fromStdString(MakeFile("fw.bin", 100));
    dlg.SetFirmwareText(path);
    dlg.show();
    dlg.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    const QList<QWidget*> station{dlg.PortCheck(0),
                                  dlg.PortCheck(1),
                                  dlg.FileList(),
                                  Control<QWidget>(dlg, IDC_OPEN_FILE),
                                  Control<QWidget>(dlg, IDC_ERASE_EEPROM),
                                  Control<QWidget>(dlg, IDC_FLASH_VERIFY),
                                  Control<QWidget>(dlg, IDC_FAMILY_OLDER),
                                  Control<QWidget>(dlg, IDC_FAMILY_NEW)};
    for (QWidget* start : {static_cast<QWidget*>(dlg.FileList()), static_cast<QWidget*>(dlg.PortCheck(1)),
                           Control<QWidget>(dlg, IDC_FAMILY_OLDER)}) {
      start->setFocus();
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);  // presses the button
      QVERIFY(dlg.IsRunning());
      for (QWidget* w : station) QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
      QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : &dlg;
      QVERIFY(!station.contains(focus));
      for (Qt::Key key : {Qt::Key_Space, Qt::Key_Left, Qt::Key_Down, Qt::Key_A}) QTest::keyClick(focus, key);
      QVERIFY(dlg.PortCheck(0)->isChecked() && dlg.PortCheck(1)->isChecked());
      QCOMPARE(dlg.FileList()->currentText(), path);
      QCOMPARE(dlg.Family(), 1);
      QVERIFY(Control<QRadioButton>(dlg, IDC_FAMILY_NEW)->isChecked());
      gate.ReleaseAll(true);
      QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsRunning(), 30000);
      gate.ReleaseAll(false);
      for (QWidget* w : station) QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
      QCOMPARE(QApplication::focusWidget(), dlg.ProgramButton());
    }

    // Back from the file dialog, also cancelled, the focus is on the button: Space starts a
    // run, not the family that had the focus before.
    dlg.SetFileChooser([](const QString&) { return QString(); });
    Control<QWidget>(dlg, IDC_FAMILY_OLDER)->setFocus();
    Control<QPushButton>(dlg, IDC_OPEN_FILE)->click();
    QCOMPARE(QApplication::focusWidget(), dlg.ProgramButton());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QCOMPARE(dlg.Family(), 1);
    QVERIFY(dlg.IsRunning());
    gate.ReleaseAll(true);
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsRunning(), 30000);
  }

  // A finished row reads as the record: a failure's cause after the job's line, the MAC
  // once read (most significant byte first, as on the label, for both families), "not
  // verified" for a success that was not read back, and no name of a program variable.
  void finishedRowsSayWhatTheRecordSays() {
    Set("Config", "VX-7395", "0");
    Set("Config", "FlashVerify", "0");
    Set("Config", "EEPROM", "0");
    AddBoards(1, "vx7346:mac=0011223344556677,flashcode=7");
    AddBoards(1, "vx7342:mac=8899AABBCCDDEEFF,fault=refuse-baud");
    CProgrammerDlg dlg;
    dlg.OnInitDialog();
    dlg.SetFirmwareText(QStringLiteral(VX_DEMO_DIR "/older-demo.bin"));
    dlg.OnProgramFirmware();
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsRunning(), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(dlg.Counter().TotalPassed() + dlg.Counter().TotalFailed(), 2, 10000);
    // The row shows it whole, or as much as fits left of its counters and its port's
    // yield, and then it whole on the tooltip above the port's health.
    const std::string passedWhole = " Flash Program OK! (not verified)  MAC : 00:11:22:33:44:55:66:77";
    const std::string passedShown = BarText(dlg, 0);
    const std::string ellipsis = "\xE2\x80\xA6";
    if (passedShown != passedWhole) {
      QVERIFY2(passedShown.size() > ellipsis.size() && passedShown.ends_with(ellipsis), passedShown.c_str());
      QVERIFY2(passedWhole.starts_with(passedShown.substr(0, passedShown.size() - ellipsis.size())),
               passedShown.c_str());
      QCOMPARE(dlg.PortBar(0)->toolTip().section(QLatin1Char('\n'), 0, 0).toStdString(), passedWhole);
    }
    QCOMPARE(BarColor(dlg, 0), kGreen);
    // The whole text in the tooltip; on the row as much of it as fits left of the counters.
    const std::string failed = dlg.PortBar(1)->toolTip().toStdString();
    QVERIFY2(failed.rfind("Error setting (bootloader) baudrate to the programming speed: ", 0) == 0, failed.c_str());
    QVERIFY2(failed.find("refused the programming speed of 1000000 baud") != std::string::npos, failed.c_str());
    QVERIFY2(failed.find("MAC : 88:99:AA:BB:CC:DD:EE:FF") != std::string::npos, failed.c_str());
    QVERIFY(failed.find("iProgramSpeed") == std::string::npos);
    QCOMPARE(BarColor(dlg, 1), kRed);
    const QString shown = QString::fromStdString(BarText(dlg, 1));
    QVERIFY2(shown.toStdString() == failed ||
                 (shown.endsWith(QChar(0x2026)) && failed.rfind(shown.chopped(1).toStdString(), 0) == 0),
             qPrintable(shown));
    QLabel* counter = dlg.PortCounterLabel(1);
    QVERIFY(!counter->isHidden());
    QVERIFY(dlg.PortBar(1)->fontMetrics().horizontalAdvance(shown) <
            counter->geometry().right() - counter->fontMetrics().horizontalAdvance(counter->text()));
  }

  // The finished row's text from the port's record: the VX7395's success line names the MAC
  // already; a failure gets its cause and the MAC in label order (the chip stores it last
  // byte first); a MAC not read, or a blank one, is no board's address.
  void finishedRowText_data() {
    QTest::addColumn<bool>("passed");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("macRead");
    QTest::addColumn<int>("macFill");  // -1: bytes 01 to 08 as stored
    QTest::addColumn<QString>("shown");
    const QString ok = QStringLiteral("VX7395 MAC : 08:07:06:05:04:03:02:01 Flash Program OK!");
    QTest::newRow("success names its MAC") << true << ok << true << -1 << ok;
    QTest::newRow("failure after the MAC was read")
        << false << QStringLiteral("Error erasing Flash") << true << -1
        << QStringLiteral("Error erasing Flash: the chip did not answer  MAC : 08:07:06:05:04:03:02:01");
    QTest::newRow("MAC not read") << false << QStringLiteral("Error unlocking") << false << -1
                                  << QStringLiteral("Error unlocking: the chip did not answer");
    QTest::newRow("blank MAC") << false << QStringLiteral("Error unlocking") << true << 0xFF
                               << QStringLiteral("Error unlocking: the chip did not answer");
  }
  void finishedRowText() {
    QFETCH(bool, passed);
    QFETCH(QString, line);
    QFETCH(bool, macRead);
    QFETCH(int, macFill);
    QFETCH(QString, shown);
    DeviceContext ctx;
    ctx.bVerified = true;
    ctx.bMacRead = macRead;
    for (int i = 0; i < 8; ++i) ctx.abMacAddress[i] = static_cast<uint8_t>(macFill < 0 ? i + 1 : macFill);
    if (!passed) std::snprintf(ctx.szFailureCause, sizeof ctx.szFailureCause, "%s", "the chip did not answer");
    QCOMPARE(QString::fromStdString(FinishedRowText(ctx, passed, line.toStdString(), ChipFamily::Vx7395)), shown);
  }

  // SIGTERM (logout, shutdown) while real jobs program boards at the line's speed: no new
  // run starts, each job stops between two frames as after a confirmed close, its record
  // is completed as stopped, and the window closes without asking.
  void shutdownSignalStopsTheRunThenCloses() {
    const std::string db = dir_->filePath(QStringLiteral("records.sqlite")).toStdString();
    Set("Config", "Database", db);
    bench_.SetWireTime(true);
    AddBoards(2);
    CProgrammerDlg dlg;
    QVERIFY(dlg.OnInitDialog());
    int asked = 0;
    dlg.SetCloseConfirmer([&asked] {
      ++asked;
      return false;
    });
    dlg.SetFirmwareText(QString::fromStdString(MakeFile("big.bin", 200000)));
    dlg.show();
    dlg.OnProgramFirmware();
    QTRY_VERIFY_WITH_TIMEOUT(dlg.PortBar(1)->GetPos() > 5, 30000);  // programming
    {
      CShutdownSignals signals([&dlg](int number) {
        dlg.RequestShutdown(strsignal(number));
        dlg.OnProgramFirmware();  // refused while ending
      });
      QCOMPARE(::raise(SIGTERM), 0);
      QTRY_VERIFY_WITH_TIMEOUT(dlg.IsShuttingDown(), 10000);
      QTRY_VERIFY_WITH_TIMEOUT(!dlg.isVisible(), 30000);
    }
    QCOMPARE(asked, 0);
    for (int i = 0; i < 2; ++i)
      QVERIFY2(BarText(dlg, i).rfind("Stopped by the operator", 0) == 0, BarText(dlg, i).c_str());
    QCOMPARE(PortWorker::DetachedThreads(), 0);
    for (const PortSlot& slot : dlg.Station().Ports().slots) QVERIFY(!slot.worker.IsBusy());
    QVERIFY(dlg.Station().Recorder()->Flush(std::chrono::seconds(30)));
    std::string error;
    const std::vector<vxrecords::JobRecord> rows = StoredRecords(db, &error);
    QVERIFY2(error.empty(), error.c_str());
    QCOMPARE(rows.size(), size_t{2});  // and no third job
    for (const vxrecords::JobRecord& r : rows) {
      QCOMPARE(r.Result(), std::string("stopped"));
      QCOMPARE(r.state, std::string(vxrecords::STATE_COMPLETED));
      QCOMPARE(r.chip, std::string("VX7395"));
    }
  }

  // The window destroyed by another client without a close request ends the program as a
  // shutdown does; other windows' ends and other events are not taken for it.
  void destroyedWindowEndsTheProgram() {
    AddBoards(1);
    CProgrammerDlg dlg;
    dlg.OnInitDialog();
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    int gone = 0;
    CWindowWatch watch(&dlg, [&] {
      ++gone;
      dlg.RequestShutdown("the window was destroyed");
    });
    xcb_destroy_notify_event_t event{};
    event.response_type = XCB_DESTROY_NOTIFY;
    event.window = static_cast<xcb_window_t>(dlg.internalWinId()) + 1;
    watch.nativeEventFilter("xcb_generic_event_t", &event, nullptr);
    event.window = static_cast<xcb_window_t>(dlg.internalWinId());
    event.response_type = XCB_UNMAP_NOTIFY;
    watch.nativeEventFilter("xcb_generic_event_t", &event, nullptr);
    QCOMPARE(gone, 0);
    event.response_type = XCB_DESTROY_NOTIFY | 0x80;  // also when sent by another client
    watch.nativeEventFilter("xcb_generic_event_t", &event, nullptr);
    QCOMPARE(gone, 1);
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.isVisible(), 10000);
  }

  // Nothing of an earlier run stays on screen: a run starts with empty rows, a row left
  // out says so, and a row whose cable changed on "Refresh Com" loses the old result.
  void noStaleResults() {
    AddBoards(3);
    CProgrammerDlg dlg;
    dlg.OnInitDialog();
    GateJobs gate;
    gate.Install(dlg);
    for (auto& r : gate.release) r = true;
    dlg.SetFirmwareText(QString::fromStdString(MakeFile("fw.bin", 100)));
    dlg.OnProgramFirmware();
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsRunning(), 30000);
    QCOMPARE(BarText(dlg, 1), std::string("port 1 done"));

    for (auto& r : gate.release) r = false;
    dlg.PortCheck(1)->click();
    dlg.OnProgramFirmware();
    QVERIFY(dlg.IsRunning());
    QCOMPARE(BarText(dlg, 0), std::string("Starting..."));
    QCOMPARE(BarText(dlg, 1), std::string("Not in this run"));
    for (int row : {0, 1}) {
      QCOMPARE(dlg.PortBar(row)->GetPos(), 0);
      QCOMPARE(BarColor(dlg, row), SystemColor(kColorButtonFace));
    }
    for (auto& r : gate.release) r = true;
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsRunning(), 30000);

    // "Refresh Com": the boards may have been swapped with the cables, so no row keeps a
    // result, whether its cable changed or not.
    bench_.Clear();
    AddBoards(2);
    AddBoards(1, "vx7342");
    dlg.RefreshButton()->click();
    for (int row = 0; row < 3; ++row) {
      QCOMPARE(BarText(dlg, row), std::string("Waiting program..."));
      QCOMPARE(dlg.PortBar(row)->GetPos(), 0);
      // Only the port's recent yield from the record, no text of the earlier run.
      QVERIFY2(dlg.PortBar(row)->toolTip().startsWith(QStringLiteral("Port %1: ").arg(row + 1)),
               qPrintable(dlg.PortBar(row)->toolTip()));
    }
  }

  // A running row shows its percentage, a finished one does not; a failure reads red also
  // where the bar is empty; the run's seconds are drawn plain, not embossed grey.
  void runningAndFailedRowsAreReadable() {
    AddBoards(1);
    CProgrammerDlg dlg;
    dlg.OnInitDialog();
    GateJobs gate;
    gate.Install(dlg);
    dlg.SetFirmwareText(QString::fromStdString(MakeFile("fw.bin", 100)));
    dlg.OnProgramFirmware();
    SendLine(PortMessageWParam(0, PORT_STATUS_OK), "Programming");
    SendProgress(0, 45);
    QCOMPARE(BarText(dlg, 0), std::string("Programming  45%"));
    dlg.OnTimer();
    QVERIFY(!dlg.ProgramButton()->isEnabled());
    const QImage button = dlg.ProgramButton()->grab().toImage();
    bool darkBlue = false;
    for (int y = 0; y < button.height() && !darkBlue; ++y)
      for (int x = 0; x < button.width() && !darkBlue; ++x) darkBlue = button.pixelColor(x, y) == QColor(0, 0, 139);
    QVERIFY(darkBlue);
    gate.release[0] = true;
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsRunning(), 30000);
    QCOMPARE(BarText(dlg, 0), std::string("port 0 done"));

    dlg.PortBar(0)->SetPos(0);
    dlg.ShowPortStatus(0, PORT_STATUS_FAILED, "Error erasing Flash");
    QCOMPARE(dlg.PortBar(0)->GetTextOnBackgroundColor(), kRed);
    dlg.PortBar(0)->resize(300, 20);
    const QImage bar = dlg.PortBar(0)->grab().toImage();
    int red = 0;
    for (int y = 0; y < bar.height(); ++y)
      for (int x = 0; x < bar.width() / 2; ++x) red += bar.pixelColor(x, y) == QColor(255, 0, 0) ? 1 : 0;
    QVERIFY2(red > 10, qPrintable(QString::number(red)));
    dlg.ShowPortStatus(0, PORT_STATUS_OK, "fine");
    QCOMPARE(dlg.PortBar(0)->GetTextOnBackgroundColor(), SystemColor(kColorButtonText));
  }

  // Passed and failed boards per port and in total, each job counted once, until reset.
  void countersCountEachBoardOnce() {
    AddBoards(2);
    CProgrammerDlg dlg;
    dlg.OnInitDialog();
    QCOMPARE(dlg.TotalCounterLabel()->text(), QStringLiteral("Total: passed 0, failed 0"));
    QVERIFY(dlg.PortCounterLabel(0)->isHidden());
    bench_.Unplug(1);
    const std::string firmware = MakeFile("app.bin", 4000);
    dlg.SetFirmwareText(QString::fromStdString(firmware));
    for (int run = 1; run <= 2; ++run) {
      dlg.OnProgramFirmware();
      QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsRunning(), 60000);
      QTRY_COMPARE_WITH_TIMEOUT(dlg.Counter().TotalPassed(), run, 10000);
      QCOMPARE(dlg.Counter().TotalFailed(), run);
    }
    QCOMPARE(dlg.TotalCounterLabel()->text(), QStringLiteral("Total: passed 2, failed 2"));
    QCOMPARE(dlg.PortCounterLabel(0)->text(), QStringLiteral("passed 2, failed 0"));
    QCOMPARE(dlg.PortCounterLabel(1)->text(), QStringLiteral("passed 0, failed 2"));
    QVERIFY(!dlg.PortCounterLabel(0)->isHidden());

    // A job that fails on its board counts as failed.
    std::atomic<bool> fail{true};
    auto job = [&fail](DeviceContext* context, const JobSpec&) {
      ReportPortProgress(context->iPort, PROGRESS_JOB_ENDED);
      return fail.load() ? 5 : 0;
    };
    for (PortSlot& slot : dlg.Station().Ports().slots) slot.worker.SetJobFunction(job);
    dlg.PortCheck(1)->setChecked(false);
    dlg.OnProgramFirmware();
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsRunning(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(dlg.Counter().Failed(0), 1, 10000);

    // The operator is asked before a shift's counts are gone; "no" keeps them.
    QAction* reset = dlg.findChild<QAction*>(QStringLiteral("resetCounters"));
    QVERIFY(reset && dlg.actions().contains(reset));
    int asked = 0;
    bool answer = false;
    dlg.SetResetConfirmer([&] {
      ++asked;
      return answer;
    });
    const QString before = dlg.TotalCounterLabel()->text();
    reset->trigger();
    QCOMPARE(asked, 1);
    QCOMPARE(dlg.TotalCounterLabel()->text(), before);
    answer = true;
    reset->trigger();
    QCOMPARE(asked, 2);
    QCOMPARE(dlg.TotalCounterLabel()->text(), QStringLiteral("Total: passed 0, failed 0"));
    QVERIFY(dlg.PortCounterLabel(0)->isHidden());
  }

  // Settings files as they are found: a byte-order mark, a value other than 0 or 1, a file
  // name that is not UTF-8, a file that cannot be written.
  void settingsFilesAsTheyAreFound() {
    const QByteArray name = QFile::encodeName(dir_->path()) + "/caf\xE9.bin";  // Latin-1, not UTF-8
    std::ofstream(name.toStdString(), std::ios::binary) << std::string(100, '\x11');
    std::ofstream(ini_, std::ios::binary)
        << "\xEF\xBB\xBF[Config]\r\nVX-7395=0\r\nEEPROM=2\r\n[Config_0]\r\nFileName=" << name.toStdString() << "\r\n";
    {
      CProgrammerDlg dlg;
      dlg.OnInitDialog();
      QVERIFY(Control<QRadioButton>(dlg, IDC_FAMILY_OLDER)->isChecked());
      QCOMPARE(dlg.Family(), 0);
      QVERIFY(Control<QCheckBox>(dlg, IDC_ERASE_EEPROM)->isChecked());
      QCOMPARE(dlg.FileList()->count(), 1);
      QCOMPARE(dlg.FirmwarePath(), name.toStdString());
      dlg.OnFileListSelChange(0);  // rewrites the list
      QCOMPARE(Setting("Config_0", "FileName"), name.toStdString());
      QVERIFY(dlg.SettingsNotice()->isHidden());
    }
    Set("Config", "VX-7395", "2");
    {
      CProgrammerDlg dlg;
      dlg.OnInitDialog();
      QVERIFY(Control<QRadioButton>(dlg, IDC_FAMILY_NEW)->isChecked());
      QCOMPARE(dlg.Family(), 1);
    }
    QFile::setPermissions(QString::fromStdString(ini_), QFileDevice::ReadOwner | QFileDevice::ReadGroup);
    CProgrammerDlg dlg;
    dlg.OnInitDialog();
    Control<QCheckBox>(dlg, IDC_FLASH_VERIFY)->click();
    QVERIFY(!dlg.SettingsNotice()->isHidden());
    QVERIFY(dlg.SettingsNotice()->toolTip().contains(QStringLiteral("read-only")));
    QCOMPARE(Setting("Config", "FlashVerify"), std::string("<missing>"));
  }

  // The window is laid out from its font: a larger desktop font makes it larger, a screen
  // too small for it makes the font smaller, and no control's text is cut at any size.
  void windowGrowsWithTheFontAndStaysWhole() {
    QFont system = QApplication::font();
    QCOMPARE(DialogFont(system, QSize(4000, 3000), 376, 283).pointSizeF(), std::max<qreal>(8.0, system.pointSizeF()));
    system.setPointSizeF(14);
    QCOMPARE(DialogFont(system, QSize(4000, 3000), 376, 283).pointSizeF(), 14.0);
    const QFont fitted = DialogFont(system, QSize(800, 600), 376, 283);
    const CQtDialogUnits du(fitted);
    QVERIFY(fitted.pointSizeF() < 14.0 && fitted.pointSizeF() >= 6.0);
    QVERIFY(du.X(376) <= 800 && du.Y(283) <= 600);

    AddBoards(8);  // COM3 to COM10: "Com10      8" is the widest row label
    const QFont saved = QApplication::font();
    for (qreal points : {8.0, 11.0}) {
      QFont font = saved;
      font.setPointSizeF(points);
      QApplication::setFont(font);
      CProgrammerDlg dlg;
      dlg.OnInitDialog();
      QVERIFY2(dlg.font().pointSizeF() >= std::min<qreal>(points, 8.0), qPrintable(QString::number(points)));
      const QSize screen = dlg.screen()->availableSize();
      QVERIFY(dlg.width() <= screen.width() && dlg.height() <= screen.height());
      // No row label lies under its bar, and the bars stay aligned.
      for (int row = 0; row < MAX_PORTS; ++row) {
        QVERIFY2(dlg.PortCheck(row)->geometry().right() < dlg.PortBar(row)->x(), qPrintable(QString::number(row)));
        QCOMPARE(dlg.PortBar(row)->x(), dlg.PortBar(0)->x());
      }
      for (QWidget* w : dlg.findChildren<QWidget*>()) {
        if (w->parentWidget() != &dlg || qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w)) continue;
        QVERIFY2(dlg.rect().contains(w->geometry()), qPrintable(w->objectName()));
        auto* label = qobject_cast<QLabel*>(w);
        if (label && label->wordWrap())
          QVERIFY2(label->heightForWidth(label->width()) <= label->height(), qPrintable(w->objectName()));
        else if (qobject_cast<QAbstractButton*>(w) || label)
          QVERIFY2(w->sizeHint().width() <= w->width() + 2, qPrintable(QStringLiteral("%1 at %2 pt: %3 > %4")
                                                                           .arg(w->objectName())
                                                                           .arg(points)
                                                                           .arg(w->sizeHint().width())
                                                                           .arg(w->width())));
      }
    }
    QApplication::setFont(saved);
  }

  // Continuous mode: the operator starts run after run with Space on the button; each run's
  // end beeps and colours the button by the run's result until the next run starts. Off,
  // a run ends as it always did.
  void continuousMode_data() {
    QTest::addColumn<bool>("continuous");
    QTest::newRow("on") << true;
    QTest::newRow("off") << false;
  }
  void continuousMode() {
    QFETCH(bool, continuous);
    AddBoards(2);
    auto dlg = std::make_unique<CProgrammerDlg>();
    dlg->OnInitDialog();
    QVERIFY(!dlg->IsContinuous());  // off by default
    QAction* option = dlg->findChild<QAction*>(QStringLiteral("continuousMode"));
    QVERIFY(option && option->isCheckable() && dlg->actions().contains(option));
    if (continuous) {
      option->trigger();
      QCOMPARE(Setting("Config", "Continuous"), std::string("1"));  // saved at once
    }
    QCOMPARE(dlg->IsContinuous(), continuous);
    int beeps = 0;
    std::vector<CProgrammerDlg::RunEnd> sounded;  // a passed and a failed run sound different
    dlg->SetBeeper([&](CProgrammerDlg::RunEnd end) {
      ++beeps;
      sounded.push_back(end);
    });
    GateJobs jobs;
    jobs.Install(*dlg);
    dlg->SetFirmwareText(QString::fromStdString(MakeFile("fw.bin", 100)));
    dlg->show();
    dlg->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(dlg.get()));
    COwnerDrawButton* button = dlg->ProgramButton();
    const Color normalFace = button->GetFaceColor();
    using RunEnd = CProgrammerDlg::RunEnd;
    struct Run {
      int failingPort;  // -1: every board passes
      RunEnd signal;
      Color face;
    } runs[] = {{-1, RunEnd::Passed, Rgb(0, 255, 0)}, {1, RunEnd::Failed, Rgb(255, 0, 0)}};
    int run = 0;
    for (const Run& r : runs) {
      ++run;
      for (int p = 0; p < MAX_PORTS; ++p) jobs.result[p] = p == r.failingPort ? 5 : 0;
      jobs.ReleaseAll(false);
      QCOMPARE(QApplication::focusWidget(), button);
      QTest::keyClick(button, Qt::Key_Space);
      QVERIFY(dlg->IsRunning());
      // The next run starts with the button back to normal.
      QCOMPARE(dlg->RunEndSignal(), RunEnd::None);
      QCOMPARE(button->GetFaceColor(), normalFace);
      jobs.ReleaseAll(true);
      QTRY_VERIFY_WITH_TIMEOUT(!dlg->IsRunning(), 30000);
      QTRY_COMPARE_WITH_TIMEOUT(dlg->Counter().TotalPassed() + dlg->Counter().TotalFailed(), 2 * run, 10000);
      if (continuous) {
        QTRY_COMPARE_WITH_TIMEOUT(dlg->RunEndSignal(), r.signal, 10000);
        QCOMPARE(button->GetFaceColor(), r.face);
        QCOMPARE(beeps, run);
        QVERIFY(sounded.back() == r.signal);
      } else {
        QTest::qWait(50);  // a late signal would show by now
        QCOMPARE(dlg->RunEndSignal(), RunEnd::None);
        QCOMPARE(button->GetFaceColor(), normalFace);
        QCOMPARE(beeps, 0);
      }
      QCOMPARE(button->text(), QStringLiteral("Program Firmware"));
    }
    QCOMPARE(jobs.started.load(), 4);
    if (!continuous) {
      QCOMPARE(Setting("Config", "Continuous"), std::string("<missing>"));
      return;
    }
    // Every refused start: the run is over at once, and failed.
    for (int i = 0; i < 2; ++i) {
      bench_.Unplug(i);
      dlg->Station().ClosePort(i);  // opened again, and refused, by the next start
    }
    QTest::keyClick(button, Qt::Key_Space);
    QCOMPARE(BarText(*dlg, 1), std::string("Fail to open uart port"));
    QVERIFY(!dlg->IsRunning());
    QCOMPARE(dlg->RunEndSignal(), RunEnd::Failed);
    QCOMPARE(beeps, 3);
    // Switched off: the button is normal again and the file says so; a new window reads it.
    option->trigger();
    QCOMPARE(dlg->RunEndSignal(), RunEnd::None);
    QCOMPARE(button->GetFaceColor(), normalFace);
    QCOMPARE(Setting("Config", "Continuous"), std::string("0"));
    dlg.reset();
    Set("Config", "Continuous", "1");
    CProgrammerDlg again;
    again.OnInitDialog();
    QVERIFY(again.IsContinuous() && again.findChild<QAction*>(QStringLiteral("continuousMode"))->isChecked());
  }

  // The machine's sleep is held off from a run's start to its end, and when the window
  // closes mid-run; an attempt that starts nothing takes no hold.
  void sleepIsHeldOffDuringARun() {
    AddBoards(2);
    auto dlg = std::make_unique<CProgrammerDlg>();
    dlg->OnInitDialog();
    SleepCalls calls;
    dlg->SetSleepInhibitor(std::make_unique<CountingInhibitor>(&calls));
    GateJobs jobs;
    jobs.Install(*dlg);
    dlg->OnProgramFirmware();  // no firmware file
    dlg->SetFirmwareText(QString::fromStdString(MakeFile("fw.bin", 100)));
    for (int i = 0; i < 2; ++i) dlg->PortCheck(i)->setChecked(false);
    dlg->OnProgramFirmware();  // no row checked
    QCOMPARE(calls.takes, 0);

    for (int i = 0; i < 2; ++i) dlg->PortCheck(i)->setChecked(true);
    dlg->OnProgramFirmware();
    QVERIFY(dlg->IsRunning());
    QCOMPARE(calls.takes, 1);
    QVERIFY(calls.held);
    jobs.release[0] = true;
    QTRY_VERIFY_WITH_TIMEOUT(!dlg->IsPortBusy(0), 30000);
    QVERIFY(calls.held);  // port 2 still runs
    jobs.release[1] = true;
    QTRY_VERIFY_WITH_TIMEOUT(!dlg->IsRunning(), 30000);
    // One end of a run: the button is back only with every board of the run counted.
    QVERIFY(dlg->ProgramButton()->isEnabled());
    QCOMPARE(dlg->Counter().TotalPassed() + dlg->Counter().TotalFailed(), 2);
    QVERIFY(!calls.held);
    QCOMPARE(calls.releases, 1);

    jobs.ReleaseAll(false);
    dlg->OnProgramFirmware();
    QVERIFY(calls.held);
    dlg->SetCloseConfirmer([] { return true; });
    std::thread releaser([&jobs] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      jobs.ReleaseAll(true);
    });
    dlg->show();
    QVERIFY(dlg->close());
    releaser.join();
    QVERIFY(!calls.held);
    QCOMPARE(calls.takes, 2);
    QCOMPARE(calls.releases, 2);
  }

  // Without a bus to ask, taking the hold does nothing but note it once in the log.
  void sleepInhibitorWithoutABus() {
    std::vector<std::string> lines;
    std::mutex mutex;
    vx::DiagSetSink([&](vx::DiagStream, std::string_view text) {
      std::lock_guard lock(mutex);
      lines.emplace_back(text);
    });
    {
      CLogindSleepInhibitor inhibitor(QStringLiteral("unix:path=/nonexistent/vxprog-test-bus"));
      inhibitor.Release();
      for (int k = 0; k < 2; ++k) {
        inhibitor.Take();
        QVERIFY(!inhibitor.IsHeld());
        inhibitor.Release();
      }
      inhibitor.Take();
    }
    vx::DiagSetSink({});
    std::string all;
    for (const std::string& line : lines) all += line;
    QCOMPARE(static_cast<int>(std::count(all.begin(), all.end(), '\n')), 1);
    QVERIFY2(all.find("sleep") != std::string::npos, all.c_str());
  }

  // Where logind answers, the hold is its lock: asked with the documented arguments, kept
  // until released, and really given back (the lock's descriptor closed) on release.
  void sleepInhibitorHoldsLogindsLock() {
    QProcess daemon;
    const QString address = QStringLiteral("unix:path=") + dir_->filePath(QStringLiteral("bus"));
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                  QStringLiteral("--address=") + address});
    QVERIFY2(daemon.waitForStarted(10000), "dbus-daemon is needed (scripts/setup installs it)");
    QVERIFY(daemon.waitForReadyRead(10000));

    auto logind = std::make_unique<FakeLogind>();
    QThread service;  // answers while the caller blocks in its call
    logind->moveToThread(&service);
    service.start();
    const QString name = QStringLiteral("fake-logind");
    QDBusConnection bus = QDBusConnection::connectToBus(address, name);
    struct Teardown {
      QProcess& daemon;
      QThread& service;
      const QString& name;
      ~Teardown() {
        QDBusConnection::connectToBus(QString(), name).unregisterObject(QStringLiteral("/org/freedesktop/login1"));
        QDBusConnection::disconnectFromBus(name);
        service.quit();
        service.wait();
        daemon.kill();
        daemon.waitForFinished();
      }
    } teardown{daemon, service, name};
    QVERIFY(bus.isConnected());
    QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.login1")));
    QVERIFY(
        bus.registerObject(QStringLiteral("/org/freedesktop/login1"), logind.get(), QDBusConnection::ExportAllSlots));
    FakeLogind* fake = logind.get();
    auto lockClosed = [fake] {
      pollfd p{fake->heldEnd, POLLIN, 0};
      return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLIN)) != 0;
    };

    {
      CLogindSleepInhibitor inhibitor(address);
      inhibitor.Take();
      QVERIFY(inhibitor.IsHeld());
      QCOMPARE(fake->arguments, (QStringList{QStringLiteral("sleep:idle"), QStringLiteral("vxprog"),
                                             QStringLiteral("Boards are being programmed"), QStringLiteral("block")}));
      QVERIFY(fake->heldEnd >= 0);
      QTest::qWait(100);  // every other copy of the descriptor has gone by now
      QVERIFY(!lockClosed());
      inhibitor.Take();  // held already: not asked again
      inhibitor.Release();
      QVERIFY(!inhibitor.IsHeld());
      QTRY_VERIFY_WITH_TIMEOUT(lockClosed(), 5000);
      ::close(fake->heldEnd);
      fake->heldEnd = -1;
      inhibitor.Take();  // again for the next run; the destructor gives it back
      QVERIFY(inhibitor.IsHeld());
    }
    QTRY_VERIFY_WITH_TIMEOUT(lockClosed(), 5000);
  }

  void aboutBox() {
    CProgrammerDlg dlg;
    const QList<QAction*> actions = dlg.actions();
    QVERIFY(actions.size() >= 2);
    QVERIFY(actions[actions.size() - 2]->isSeparator());
    QCOMPARE(actions.last()->text(), QStringLiteral("&About VX734xProgramer..."));
    QVERIFY(dlg.findChild<QToolButton*>(QStringLiteral("aboutButton")) != nullptr);

    CAboutDlg about(QIcon(), &dlg);
    QCOMPARE(about.windowTitle(), QStringLiteral("About VX73xxProgramer"));
    QCOMPARE(about.findChild<QLabel*>(QStringLiteral("version"))->text(),
             QStringLiteral("VX73xxProgramer Version 1.02"));
    about.show();
    about.findChild<QPushButton*>(QStringLiteral("ok"))->click();
    QVERIFY(!about.isVisible());
    QCOMPARE(about.result(), static_cast<int>(QDialog::Accepted));
    about.show();
    QTest::keyClick(&about, Qt::Key_Escape);
    QVERIFY(!about.isVisible());
  }
};

QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
