#include "ui/qt/ProgrammerDlg.h"

#include <QCoreApplication>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>
#include <QToolButton>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "diag/Diag.h"
#include "settings/Settings.h"
#include "station/FirmwareFile.h"
#include "station/ProgrammerSettings.h"
#include "ui/panel/FinishedRow.h"
#include "ui/panel/InitialFolder.h"
#include "ui/qt/AboutDlg.h"
#include "ui/qt/AppIcon.h"
#include "ui/qt/OwnerDrawButton.h"
#include "ui/qt/QtDialogUnits.h"
#include "ui/qt/QtSurface.h"
#include "ui/qt/TextProgressCtrl.h"
#include "util/Format.h"
#include "util/Version.h"

using namespace vxui;

namespace {

static_assert(kPortRows == MAX_PORTS, "one template row per port");

constexpr int kRecentFiles = vxui::Panel::kRecentFilesShown;
constexpr int kRowTextMargin = 4;  // pixels between a row's text and its bar's edge or its counters

QString ControlName(int id) { return QStringLiteral("ctl%1").arg(id); }

// An entry's bytes when its name does not survive decoding (not UTF-8): kept beside the
// shown text, so that the run and the saved list use the file's real name.
constexpr int kEntryBytesRole = Qt::UserRole + 1;

QString DefaultChooseFile(QWidget* parent, const QString& initialFolder) {
  QFileDialog dialog(parent, QStringLiteral("Open"));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setNameFilters({QStringLiteral("VX734x Flash File(*.bin)"), QStringLiteral("All Files (*.*)")});
  if (!initialFolder.isEmpty()) {
    // A text that names a file rather than a folder opens its folder with the file chosen.
    const QFileInfo info(initialFolder);
    if (info.isFile()) {
      dialog.setDirectory(info.absolutePath());
      dialog.selectFile(info.fileName());
    } else {
      dialog.setDirectory(initialFolder);
    }
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
}

}  // namespace

CProgrammerDlg::CProgrammerDlg(QWidget* parent)
    : QDialog(parent),
      m_ownStation(std::make_unique<vxstation::Station>()),
      m_station(*m_ownStation),
      m_hIcon(VxAppIcon()) {
  Construct();
}

CProgrammerDlg::CProgrammerDlg(vxstation::Station& station, QWidget* parent)
    : QDialog(parent), m_station(station), m_hIcon(VxAppIcon()) {
  Construct();
}

void CProgrammerDlg::Construct() {
  setWindowTitle(QString::fromLatin1(kTitlePrefix) + QString::fromStdString(vx::ProductVersion()));
  // A caption with a close box, no minimise or maximise box, and a fixed size.
  ApplyDialogStyle(this, kMainDialogWidth, kMainDialogHeight);
  CreateControls();
  m_chooseFile = [this](const QString& folder) { return DefaultChooseFile(this, folder); };
  m_confirmClose = [this] {
    return QMessageBox::question(this, windowTitle(), QString::fromLatin1(kCloseQuestion),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
  };
  m_confirmReset = [this] {
    return QMessageBox::question(this, windowTitle(), QString::fromLatin1(kResetQuestion),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
  };
  m_beep = &CProgrammerDlg::Bell;
  m_sleep = std::make_unique<CLogindSleepInhibitor>();
  m_run.SetSleepHold(m_sleep.get());
}

CProgrammerDlg::~CProgrammerDlg() {
  StopWorkersForClose();
  m_station.Detach();
}

void CProgrammerDlg::CreateControls() {
  const CQtDialogUnits du(font());
  setFixedSize(du.X(kMainDialogWidth), du.Y(kMainDialogHeight));

  auto place = [&](QWidget* w, const ControlTemplate& control) {
    if (control.id) w->setObjectName(ControlName(control.id));
    w->setGeometry(du.Rect(control.rect));
  };
  auto caption = [](const ControlTemplate& control) { return QString::fromLatin1(control.caption); };

  m_btnProgram = new COwnerDrawButton(caption(kProgramButton), this);
  place(m_btnProgram, kProgramButton);
  m_btnProgram->setAutoDefault(false);
  m_btnProgram->setDefault(true);  // Return presses it while it is enabled
  m_btnProgram->SetDisabledColors(kRunningCaption, SystemColor(kColorButtonFace));
  connect(m_btnProgram, &QPushButton::clicked, this, [this] { OnProgramFirmware(); });

  for (int i = 0; i < MAX_PORTS; ++i) {
    auto* check = new QCheckBox(caption(PortCheckTemplate(i)), this);
    place(check, PortCheckTemplate(i));
    check->setEnabled(false);
    connect(check, &QCheckBox::clicked, this, [this] { OnPortCheck(); });
    auto* bar = new CTextProgressCtrl(this);
    place(bar, PortBarTemplate(i));
    bar->setEnabled(false);
    if (i > 0) {
      check->hide();
      bar->hide();
    }
    m_pPortCheck[i] = check;
    m_pPortBar[i] = bar;
    m_barLeft = bar->x();
    // The port's counters at the right end of its bar, once it has any.
    auto* counter = new QLabel(bar);
    counter->setObjectName(QStringLiteral("counter%1").arg(i + 1));
    counter->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    counter->setAttribute(Qt::WA_TransparentForMouseEvents);
    counter->hide();
    m_portCounter[i] = counter;
    // The port's recent yield right of them; the bar keeps the tooltip.
    auto* health = new QLabel(bar);
    health->setObjectName(QStringLiteral("health%1").arg(i + 1));
    health->setAlignment(Qt::AlignCenter);
    health->setAttribute(Qt::WA_TransparentForMouseEvents);
    health->hide();
    m_portHealth[i] = health;
    m_rowEndInset = du.X(kRowCounterInset);
    LayoutRowEnd(i);
  }

  m_chkEraseEeprom = new QCheckBox(caption(kEraseEepromCheck), this);
  place(m_chkEraseEeprom, kEraseEepromCheck);
  m_chkVerify = new QCheckBox(caption(kFlashVerifyCheck), this);
  place(m_chkVerify, kFlashVerifyCheck);

  m_btnOpenFile = new QPushButton(caption(kOpenFileButton), this);
  place(m_btnOpenFile, kOpenFileButton);
  m_btnOpenFile->setAutoDefault(false);
  connect(m_btnOpenFile, &QPushButton::clicked, this, [this] { OnOpenFile(); });

  auto* fileLabel = new QLabel(caption(kFileLabel), this);
  place(fileLabel, kFileLabel);

  // The MAC fields: disabled in the template, and nothing in the program uses them.
  auto addMacField = [&](int k) {
    auto* edit = new QLineEdit(this);
    place(edit, MacFieldTemplate(k));
    edit->setEnabled(false);
    if (k == kCentredMacField) edit->setAlignment(Qt::AlignCenter);
    return edit;
  };
  QWidget* macFields[kMacFieldCount];
  macFields[0] = addMacField(0);
  m_chkMac = new QCheckBox(caption(kMacCheck), this);
  place(m_chkMac, kMacCheck);
  m_chkMac->setEnabled(false);
  for (int k = 1; k < kMacFieldCount; ++k) macFields[k] = addMacField(k);

  m_cbFiles = new QComboBox(this);
  m_cbFiles->setEditable(true);
  m_cbFiles->setInsertPolicy(QComboBox::NoInsert);  // typed text is not an entry
  // No completion: it would extend a typed path with an entry's rest, and on Return or
  // focus loss replace it with an entry that differs only in case, another file here.
  m_cbFiles->setCompleter(nullptr);
  m_cbFiles->setMaxVisibleItems(kRecentFiles);
  place(m_cbFiles, kFileList);
  // The template's height includes the dropped list; the field itself is as high as its font needs.
  m_cbFiles->setFixedHeight(qMax(du.Y(kFileList.rect.height), m_cbFiles->minimumSizeHint().height()));
  connect(m_cbFiles, &QComboBox::activated, this, [this](int index) { OnFileListSelChange(index); });

  m_btnRefresh = new QPushButton(caption(kRefreshComButton), this);
  place(m_btnRefresh, kRefreshComButton);
  m_btnRefresh->setAutoDefault(false);
  connect(m_btnRefresh, &QPushButton::clicked, this, [this] { OnRefreshCom(); });

  m_radioOlder = new QRadioButton(caption(kFamilyOlderRadio), this);
  place(m_radioOlder, kFamilyOlderRadio);
  m_radioNew = new QRadioButton(caption(kFamilyNewRadio), this);
  place(m_radioNew, kFamilyNewRadio);
  for (QAbstractButton* option :
       {static_cast<QAbstractButton*>(m_chkEraseEeprom), static_cast<QAbstractButton*>(m_chkVerify),
        static_cast<QAbstractButton*>(m_chkMac), static_cast<QAbstractButton*>(m_radioOlder),
        static_cast<QAbstractButton*>(m_radioNew)})
    connect(option, &QAbstractButton::clicked, this, [this] { OnOptionChanged(); });

  auto* familyLabel = new QLabel(caption(kFamilyLabel), this);
  place(familyLabel, kFamilyLabel);

  // The station's counters, in the free top-right corner.
  m_totalCounter = new QLabel(this);
  m_totalCounter->setObjectName(QStringLiteral("totalCounter"));
  m_totalCounter->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  m_totalCounter->setToolTip(QString::fromLatin1(kTotalCounterTip));
  place(m_totalCounter, kTotalCounter);
  m_panel.ShowCounters(m_run.Counter());

  // A settings file that cannot be written is told once, here, in the free space beside
  // the MAC fields; the tooltip says which file and why.
  m_settingsNotice = new QLabel(caption(kSettingsNotice), this);
  m_settingsNotice->setObjectName(QStringLiteral("settingsNotice"));
  m_settingsNotice->setWordWrap(true);
  m_settingsNotice->setStyleSheet(QStringLiteral("color: #c00000"));
  place(m_settingsNotice, kSettingsNotice);
  m_settingsNotice->hide();

  // The production record's messages, in the free space between the file label and
  // "Refresh Com": the latest one, all recent ones in the tooltip.
  m_recordNotice = new QLabel(this);
  m_recordNotice->setObjectName(QStringLiteral("recordNotice"));
  m_recordNotice->setStyleSheet(QStringLiteral("color: #c00000"));
  place(m_recordNotice, kRecordNotice);
  m_recordNotice->hide();

  // The About entry: this platform gives a dialog no system menu of its own, so the entry
  // sits in the window's context menu, behind a small "?" button in the free top-right
  // corner, and on F1.
  auto* about = new QAction(QString::fromLatin1(kAboutEntry), this);
  about->setShortcut(QKeySequence(Qt::Key_F1));
  connect(about, &QAction::triggered, this, [this] { ShowAboutBox(); });
  auto* separator = new QAction(this);
  separator->setSeparator(true);
  auto* resetCounters = new QAction(QString::fromLatin1(kResetCountersEntry), this);
  resetCounters->setObjectName(QStringLiteral("resetCounters"));
  connect(resetCounters, &QAction::triggered, this, [this] { OnResetCounters(); });
  m_actContinuous = new QAction(QString::fromLatin1(kContinuousEntry), this);
  m_actContinuous->setObjectName(QStringLiteral("continuousMode"));
  m_actContinuous->setCheckable(true);
  connect(m_actContinuous, &QAction::triggered, this, [this](bool on) { SetContinuous(on); });
  addAction(m_actContinuous);
  addAction(resetCounters);
  addAction(separator);
  addAction(about);
  setContextMenuPolicy(Qt::ActionsContextMenu);
  m_btnAbout = new QToolButton(this);
  m_btnAbout->setObjectName(QStringLiteral("aboutButton"));
  m_btnAbout->setText(caption(kAboutButton));
  m_btnAbout->setToolTip(QString::fromLatin1(kAboutTip));
  m_btnAbout->setAutoRaise(true);
  m_btnAbout->setFocusPolicy(Qt::NoFocus);
  m_btnAbout->setGeometry(du.Rect(kAboutButton.rect));
  connect(m_btnAbout, &QToolButton::clicked, this, [this] { ShowAboutBox(); });

  // A caption that the platform's style draws wider than its template width (a larger
  // check mark, a wider font) gets the room it needs, so that no text is cut.
  for (QWidget* w : findChildren<QWidget*>()) {
    const bool templateText = qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w) ||
                              (qobject_cast<QLabel*>(w) && w->objectName().isEmpty());
    if (w->parentWidget() != this || !templateText) continue;
    if (w->sizeHint().width() > w->width()) w->resize(w->sizeHint().width(), w->height());
  }

  // Tab order: as the window reads, from the family at the top down the port rows to the
  // file, the options and the button (the MAC controls are disabled and never take focus).
  QList<QWidget*> order{m_radioOlder, m_radioNew};
  for (int i = 0; i < MAX_PORTS; ++i) order << m_pPortCheck[i];
  order << m_btnRefresh << m_cbFiles << m_btnOpenFile << m_chkEraseEeprom << m_chkVerify << m_chkMac;
  for (QWidget* field : macFields) order << field;
  order << m_btnProgram;
  for (int k = 1; k < order.size(); ++k) setTabOrder(order[k - 1], order[k]);
}

bool CProgrammerDlg::OnInitDialog() {
  ShowOptions();

  // The window icons (large and small are the same drawing at its several sizes).
  setWindowIcon(m_hIcon);

  // The caption of "Program Firmware": blue, 12-point Verdana.
  m_btnProgram->SetButtonTextColor(kNormalCaption);
  m_btnProgram->SetPointFont(120, "Arial");
  m_btnProgram->SetPointFont(kProgramFontSize10, kProgramFontFace);

  Cfg_InitPath();
  OpenRecorder();

  if (!m_station.ListCables())
    m_panel.NoCable();
  else
    FillPortRows();
  m_panel.UsbCablesUnavailable(m_station.UsbProblem());
  ShowPortHealth();

  m_bEraseEEPROM = vxstation::ReadSwitchSetting(CFG_GLOBAL, "EEPROM") ? 1 : 0;
  m_bVerify = vxstation::ReadSwitchSetting(CFG_GLOBAL, "FlashVerify") ? 1 : 0;
  m_family = vxstation::ReadSwitchSetting(CFG_GLOBAL, "VX-7395") ? ChipFamily::Vx7395 : ChipFamily::Older;
  m_radioOlder->setChecked(m_family == ChipFamily::Older);
  m_radioNew->setChecked(m_family == ChipFamily::Vx7395);
  m_panel.LoadContinuous();
  m_actContinuous->setChecked(m_panel.IsContinuous());
  m_panel.LoadFiles();

  m_btnProgram->setFocus();
  ShowOptions();
  return true;
}

void CProgrammerDlg::ShowPortStatus(int port, int kind, const char* text) {
  m_panel.ShowLine(port, kind, text ? text : "");
}

void CProgrammerDlg::ShowRowText(int port, const std::string& text) {
  CTextProgressCtrl* bar = m_pPortBar[port];
  // A text longer than the room left of the row's counters ends in an ellipsis instead of
  // running under them; the row's tooltip holds it whole.
  const QFontMetrics metrics = bar->fontMetrics();
  int room = bar->width() - 2 * kRowTextMargin;
  if (const QLabel* counter = m_portCounter[port]; !counter->isHidden())
    room = counter->geometry().right() - metrics.horizontalAdvance(counter->text()) - 3 * kRowTextMargin;
  else if (const QLabel* health = m_portHealth[port]; !health->isHidden())
    room = health->x() - 3 * kRowTextMargin;
  const QString whole = QString::fromStdString(text);
  if (metrics.horizontalAdvance(whole) > room) {
    bar->SetBarText(metrics.elidedText(whole, Qt::ElideRight, room).toStdString(), TPB_TEXT_ONLY);
    m_rowWholeText[port] = text;
  } else {
    bar->SetBarText(text, TPB_TEXT_ONLY);
    m_rowWholeText[port].clear();
  }
  ShowRowTip(port);
  bar->Invalidate();
}

void CProgrammerDlg::ShowRowTip(int port) {
  const std::string& whole = m_rowWholeText[port];
  const std::string& health = m_healthTip[port];
  const std::string tip = whole + (!whole.empty() && !health.empty() ? "\n" : "") + health;
  m_pPortBar[port]->setToolTip(QString::fromStdString(tip));
}

void CProgrammerDlg::ShowPortHealth(int port, const std::string& text, bool standsOut, const std::string& tip) {
  QLabel* health = m_portHealth[port];
  health->setText(QString::fromStdString(text));
  // A port that stands out is a badge the eye finds on any bar colour, with a sign in its
  // text for whoever cannot tell the colours apart.
  health->setStyleSheet(standsOut ? QStringLiteral("QLabel { background: %1; color: %2; border: 1px solid %3; }")
                                        .arg(CQtSurface::ToQColor(kHealthBadge).name(),
                                             CQtSurface::ToQColor(kHealthBadgeText).name(),
                                             CQtSurface::ToQColor(kHealthBadgeFrame).name())
                                  : QString());
  health->setVisible(!text.empty());
  m_healthTip[port] = tip;
  LayoutRowEnd(port);
  ShowRowTip(port);
}

void CProgrammerDlg::LayoutRowEnd(int port) {
  const CTextProgressCtrl* bar = m_pPortBar[port];
  QLabel* health = m_portHealth[port];
  int right = bar->width() - m_rowEndInset;
  if (!health->text().isEmpty()) {
    const int width = QFontMetrics(health->font()).horizontalAdvance(health->text()) + 2 * kRowTextMargin;
    health->setGeometry(right - width, 2, width, bar->height() - 4);
    right -= width + 2 * kRowTextMargin;
  }
  m_portCounter[port]->setGeometry(QRect(QPoint(bar->width() / 2, 0), QPoint(right - 1, bar->height() - 1)));
}

void CProgrammerDlg::ShowPortHealth() { m_panel.ShowPortHealth(m_station.AssessPorts()); }

void CProgrammerDlg::ShowRowState(int port, RowState state) {
  CTextProgressCtrl* bar = m_pPortBar[port];
  const RowColors colors = RowColorsOf(state);
  bar->SetBarColor(colors.bar);
  bar->SetTextColors(bar->GetTextOnBarColor(), colors.textOnBackground);
}

void CProgrammerDlg::ShowRowProgress(int port, int percent) { m_pPortBar[port]->SetPos(percent); }

void CProgrammerDlg::FillPortRows() {
  for (const vxstation::CablePort& cable : m_station.CablePorts()) {
    const int i = cable.port;
    if (i >= MAX_PORTS) break;
    // A cable without a COM number (a libftdi cable) shows its device index instead.
    const std::string label = vxui::Panel::RowLabel(cable.comPort, cable.deviceIndex, i);
    // A row whose cable changed shows nothing of the other cable's last job.
    if (!m_rowCable[i].empty() && m_rowCable[i] != cable.description) m_panel.ClearRow(i, "");
    m_rowCable[i] = cable.description;
    QCheckBox* check = m_pPortCheck[i];
    check->setEnabled(true);
    check->show();
    check->setText(QString::fromStdString(label));
    check->setToolTip(QString::fromStdString(cable.details));
    check->setChecked(vxstation::ReadSwitchSetting(i, "ComPort"));
    CTextProgressCtrl* bar = m_pPortBar[i];
    bar->ModifyBarStyle(0x00F0, TPB_ALIGN_LEFT);
    bar->setEnabled(true);
    bar->show();
  }
  FitPortLabels();
}

// A row label wider than the template leaves it ("Com10      8" in a wide font) moves the
// left edge of every bar right by the same amount, keeping their right edges, so that no
// row number lies under its bar and the bars stay aligned.
void CProgrammerDlg::FitPortLabels() {
  int labelsRight = 0;
  for (QCheckBox* check : m_pPortCheck)
    if (!check->isHidden()) labelsRight = std::max(labelsRight, check->x() + check->sizeHint().width());
  const int left = std::max(m_barLeft, labelsRight + 2);
  for (int i = 0; i < MAX_PORTS; ++i) {
    CTextProgressCtrl* bar = m_pPortBar[i];
    if (bar->x() == left) continue;
    QRect g = bar->geometry();
    g.setLeft(left);
    bar->setGeometry(g);
    LayoutRowEnd(i);
    m_pPortCheck[i]->resize(left - m_pPortCheck[i]->x(), m_pPortCheck[i]->height());
  }
}

void CProgrammerDlg::OnRefreshCom() {
  if (m_panel.IsRunning()) return;
  const bool found = m_station.ListCables();
  m_panel.ClearRefusal();
  if (found) {
    FillPortRows();
  } else {
    m_pPortCheck[0]->setEnabled(false);
    m_pPortCheck[0]->setText(QString::fromLatin1(kComNA));
    m_pPortCheck[0]->setToolTip({});
    m_pPortCheck[0]->setChecked(false);
  }
  m_panel.CablesListed(found, m_station.PortCount());
  m_panel.UsbCablesUnavailable(m_station.UsbProblem());
  if (found) ShowPortHealth();
  const int n = found ? m_station.PortCount() : 1;
  for (int i = n; i < MAX_PORTS; ++i) {
    m_pPortCheck[i]->setEnabled(false);
    m_pPortCheck[i]->hide();
    m_pPortCheck[i]->setText(QString::fromLatin1(kComNA));
    m_pPortCheck[i]->setToolTip({});
    m_pPortCheck[i]->setChecked(false);
    m_pPortBar[i]->hide();
    if (!m_rowCable[i].empty()) m_panel.ClearRow(i, "");
    m_rowCable[i].clear();
  }
}

void CProgrammerDlg::OnPortCheck() {
  for (int i = 0; i < m_station.PortCount() && i < MAX_PORTS; ++i) {
    const bool checked = m_pPortCheck[i]->isChecked();
    m_panel.SavePortCheck(i, checked);
    // A busy port's cable stays with its job; the worker closes it when the job returns.
    if (!checked) m_station.ClosePort(i);
  }
}

void CProgrammerDlg::ReadOptions() {
  m_bEraseEEPROM = m_chkEraseEeprom->isChecked() ? 1 : 0;
  m_bVerify = m_chkVerify->isChecked() ? 1 : 0;
}

void CProgrammerDlg::ShowOptions() {
  m_chkEraseEeprom->setChecked(m_bEraseEEPROM != 0);
  m_chkVerify->setChecked(m_bVerify != 0);
}

void CProgrammerDlg::OnOptionChanged() {
  ReadOptions();
  m_family = m_radioNew->isChecked() ? ChipFamily::Vx7395 : ChipFamily::Older;
  m_panel.SaveOptions(m_bEraseEEPROM != 0, m_bVerify != 0, m_family == ChipFamily::Vx7395);
}

QString CProgrammerDlg::InitialFolderFor(const QString& t) {
  return QString::fromStdU16String(::InitialFolderFor(t.toStdU16String()));
}

void CProgrammerDlg::OnOpenFile() {
  const QString chosen = m_chooseFile ? m_chooseFile(InitialFolderFor(m_cbFiles->currentText())) : QString();
  // Back from the file dialog, also when it was cancelled and without a window manager
  // to give the window back its focus: the focus is on the button, so that the next
  // Space starts a run instead of selecting the family or a row that had the focus.
  activateWindow();
  m_btnProgram->setFocus();
  if (chosen.isEmpty()) return;
  m_panel.AddFile(QFile::encodeName(chosen).toStdString());
}

void CProgrammerDlg::OnFileListSelChange(int index) { m_panel.PickFile(index); }

void CProgrammerDlg::ShowFiles(const std::vector<std::string>& files) {
  m_cbFiles->clear();
  for (const std::string& path : files) {
    const QByteArray bytes = QByteArray::fromStdString(path);
    const QString text = QFile::decodeName(bytes);
    m_cbFiles->addItem(text);
    if (QFile::encodeName(text) != bytes) m_cbFiles->setItemData(m_cbFiles->count() - 1, bytes, kEntryBytesRole);
  }
  if (m_cbFiles->count() > 0) m_cbFiles->setCurrentIndex(0);
}

QByteArray CProgrammerDlg::EntryBytes(int index) const {
  const QVariant bytes = m_cbFiles->itemData(index, kEntryBytesRole);
  return bytes.isValid() ? bytes.toByteArray() : QFile::encodeName(m_cbFiles->itemText(index));
}

std::string CProgrammerDlg::FirmwarePath() const {
  const int index = m_cbFiles->currentIndex();
  const QString text = m_cbFiles->currentText();
  // Whole: a path too long for a job is refused by the run's check, never cut to another.
  if (index >= 0 && m_cbFiles->itemText(index) == text) return EntryBytes(index).toStdString();
  return QFile::encodeName(text).toStdString();
}

void CProgrammerDlg::ShowSettingsNotice(const std::string& details) {
  m_settingsNotice->setToolTip(QString::fromStdString(details));
  m_settingsNotice->show();
}

void CProgrammerDlg::SetFirmwareText(const QString& path) { m_cbFiles->setEditText(path); }

void CProgrammerDlg::OnProgramFirmware() {
  if (m_bClosed || m_bShutdown) return;
  ReadOptions();
  vxstation::RunRequest request;
  request.family = m_family;
  request.firmware = FirmwarePath();
  request.verify = m_bVerify != 0;
  request.eraseEeprom = m_bEraseEEPROM != 0;
  const int cables = std::min<int>(m_station.PortCount(), MAX_PORTS);
  for (int i = 0; i < cables; ++i)
    if (m_pPortCheck[i]->isChecked()) request.ports.push_back(i);
  // The same check as the command line's, before any port is touched: the image (read and
  // hashed once; every port programs these bytes), its path, the record, the rows.
  request = m_station.WithImageChoices(request);
  if (const std::optional<vxstation::RunProblem> problem = m_run.Check(request)) {
    m_panel.RefuseStart(*problem, request, cables);
    return;
  }
  std::vector<bool> checked;
  for (int i = 0; i < cables; ++i) checked.push_back(m_pPortCheck[i]->isChecked());
  // A disabled control passes its focus on to the next one, where the operator's next
  // Space would act unseen: the window itself keeps the focus during the run, and the
  // button takes it back at the end.
  if (QWidget* focus = focusWidget(); focus && focus != this) setFocus(Qt::OtherFocusReason);
  m_panel.BeginRun(m_run.Request(), m_run.Firmware(), checked);
  if (m_timerId == 0) m_timerId = startTimer(1000);
  // A run whose every start was refused has ended within Start.
  m_run.Start();
  if (m_run.Running()) m_pollTimer.start(20, this);
}

void CProgrammerDlg::ShowStatusLine(const std::string& line, const std::string& details) {
  const QString text = QString::fromStdString(line);
  m_recordNotice->setText(m_recordNotice->fontMetrics().elidedText(text, Qt::ElideRight, m_recordNotice->width()));
  m_recordNotice->setToolTip(QString::fromStdString(details));
  m_recordNotice->setVisible(!text.isEmpty());
}

void CProgrammerDlg::EnableCommands(bool on) {
  m_btnProgram->setEnabled(on);
  m_btnRefresh->setEnabled(on);
}

void CProgrammerDlg::EnableStation(bool on) {
  for (int i = 0; i < std::min<int>(m_station.PortCount(), MAX_PORTS); ++i) m_pPortCheck[i]->setEnabled(on);
  for (QWidget* w : std::initializer_list<QWidget*>{m_cbFiles, m_btnOpenFile, m_chkEraseEeprom, m_chkVerify,
                                                    m_radioOlder, m_radioNew})
    w->setEnabled(on);
}

void CProgrammerDlg::RequestShutdown(const char* why) {
  if (m_bClosed || m_bShutdown) return;
  m_bShutdown = true;
  DiagErr("%s: stopping the running jobs, then closing\n", why);
  m_panel.BeginClosing(vx::Format("Closing (%s): stopping the running jobs", why));
  CloseIfShutdownDue();
}

void CProgrammerDlg::CloseIfShutdownDue() {
  if (!m_bShutdown || m_bClosed) return;
  // Not from inside a report's handling: the window's end waits for the workers. A run
  // still going is stopped as a confirmed close stops it (nobody is asked: the session is
  // ending, and a job left running would be cut off mid-frame by the session's end).
  QTimer::singleShot(0, this, [this] { done(QDialog::Rejected); });
}

void CProgrammerDlg::timerEvent(QTimerEvent* event) {
  if (event->timerId() == m_timerId) {
    OnTimer();
    return;
  }
  if (event->timerId() == m_pollTimer.timerId()) {
    m_run.Poll();
    return;
  }
  if (event->timerId() == m_recordTimer.timerId()) {
    ShowRecordNotices();
    return;
  }
  QDialog::timerEvent(event);
}

void CProgrammerDlg::OnTimer() { m_panel.Tick(); }

void CProgrammerDlg::ShowProgramCaption(const std::string& caption) {
  m_btnProgram->setText(QString::fromStdString(caption));
}

void CProgrammerDlg::OnPortLine(const vxstation::PortLine& line) {
  ShowPortStatus(line.port, line.kind, line.text.c_str());
}

void CProgrammerDlg::OnPortProgress(const vxstation::PortProgress& progress) {
  m_panel.ShowPercent(progress.port, progress.percent);
}

void CProgrammerDlg::WakeOwner() {
  // Queued to this window's thread; dropped with the window if it is gone by then.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (!m_bClosed) m_run.Poll();
      },
      Qt::QueuedConnection);
}

void CProgrammerDlg::OnPortFinished(const vxstation::PortOutcome& outcome) {
  m_panel.PortFinished(outcome, m_run.Counter());
  // Ports that end together read the record once, when the window is next idle.
  if (!m_healthDue) {
    m_healthDue = true;
    QTimer::singleShot(0, this, [this] {
      if (!m_healthDue) return;  // shown at the run's end already
      m_healthDue = false;
      if (!m_bClosed) ShowPortHealth();
    });
  }
}

void CProgrammerDlg::OnRunEnded(const vxstation::RunTotals& totals) {
  m_pollTimer.stop();
  StopTimer();
  // The run's end shows every port's health as its boards left it.
  if (m_healthDue) {
    m_healthDue = false;
    ShowPortHealth();
  }
  m_panel.RunEnded(totals);
  CloseIfShutdownDue();
}

void CProgrammerDlg::OnRecordNotice(const vxrecords::RecordNotice& notice) { m_panel.RecordNotice(notice); }

void CProgrammerDlg::ShowPortCounter(int port, const std::string& text) {
  m_portCounter[port]->setText(QString::fromStdString(text));
  m_portCounter[port]->setVisible(!text.empty());
}

void CProgrammerDlg::ShowTotalCounter(const std::string& text) {
  m_totalCounter->setText(QString::fromStdString(text));
}

void CProgrammerDlg::ResetCounters() { m_panel.ResetCounters(m_run.Counter()); }

void CProgrammerDlg::OnResetCounters() { m_panel.AskResetCounters(m_run.Counter()); }

bool CProgrammerDlg::Ask(const char* question) {
  const CloseConfirmer& confirm = std::strcmp(question, kResetQuestion) == 0 ? m_confirmReset : m_confirmClose;
  return !confirm || confirm();
}

void CProgrammerDlg::Beep(RunEnd end) {
  if (m_beep) m_beep(end);
}

void CProgrammerDlg::FocusProgram() { m_btnProgram->setFocus(); }

void CProgrammerDlg::Bell(RunEnd end) {
  QApplication::beep();
  if (end != RunEnd::Failed) return;
  // A failed run rings three times, a passed one once: told apart without looking.
  QTimer::singleShot(250, qApp, [] { QApplication::beep(); });
  QTimer::singleShot(500, qApp, [] { QApplication::beep(); });
}

void CProgrammerDlg::ShowProgramLook(RunEnd state) {
  m_btnProgram->SetFaceColor(state == RunEnd::Passed   ? kPassedFace
                             : state == RunEnd::Failed ? kFailedFace
                                                       : kNormalFace);
  m_btnProgram->SetButtonTextColor(state == RunEnd::Failed ? kFailedCaption : kNormalCaption);
  m_btnProgram->setToolTip(state == RunEnd::None ? QString() : QString::fromLatin1(kNextRunHint));
}

void CProgrammerDlg::SetContinuous(bool on) {
  m_actContinuous->setChecked(on);
  m_panel.SetContinuous(on);
}

void CProgrammerDlg::SetSleepInhibitor(std::unique_ptr<CSleepInhibitor> inhibitor) {
  m_run.SetSleepHold(inhibitor.get());
  m_sleep = std::move(inhibitor);
}

void CProgrammerDlg::StopTimer() {
  if (m_timerId != 0) killTimer(m_timerId);
  m_timerId = 0;
}

void CProgrammerDlg::ShowAboutBox() {
  CAboutDlg about(m_hIcon, this);
  about.exec();
}

void CProgrammerDlg::StopWorkersForClose() {
  if (m_bClosed) return;
  m_bClosed = true;
  StopTimer();
  // The run is not polled while the workers stop: its ports are finished by Close.
  m_pollTimer.stop();
  m_recordTimer.stop();
  // The jobs never wait for this thread (their reports are queued), so it may wait for
  // them; each stops within a second at its next frame boundary.
  m_run.Stop();
  // The jobs that returned while the window closed are recorded with their results.
  m_run.Close();
}

void CProgrammerDlg::OpenRecorder() {
  // A station of the window's own opens its record now; a front end's station did.
  if (m_ownStation) m_station.OpenRecord();
  if (!m_station.HasRecord()) {
    m_panel.RecordsUnavailable(m_station.RecordError());
    return;
  }
  DiagOut("Production records: %s\n", m_station.RecordPlace().c_str());
  m_recordTimer.start(500, this);
  ShowRecordNotices();
}

void CProgrammerDlg::done(int result) {
  // Closing stops boards in the middle of their programming: only when the operator says so.
  if (m_panel.IsRunning() && !m_bClosed && !m_panel.CloseDuringRun(!m_bShutdown)) return;
  StopWorkersForClose();
  QDialog::done(result);
}
