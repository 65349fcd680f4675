#include "ui/ProgrammerApp.h"

#include <QApplication>
#include <QCheckBox>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>

#include "link/FtDriver.h"
#include "ports/PortWorker.h"
#include "records/DatabaseChoice.h"
#include "station/FilesHelp.h"
#include "station/FirmwareFile.h"
#include "station/ProgrammerSettings.h"
#include "station/StationSetup.h"
#include "ui/AppIcon.h"
#include "ui/ProgrammerDlg.h"
#include "ui/ShutdownSignals.h"
#include "ui/WindowWatch.h"
#include "ui/qt/OwnerDrawButton.h"
#include "util/Version.h"

namespace {

bool ParseCount(const QString& text, int low, int high, int* out) {
  bool ok = false;
  const int n = text.toInt(&ok, 10);
  if (!ok || n < low || n > high) return false;
  *out = n;
  return true;
}

QtMessageHandler g_qtMessages = nullptr;  // Qt's handler, for every other message

// Qt ends a program whose window system cannot be reached (no display, or one that does
// not answer) with abort(): a core dump, and a signal for whoever started it. The window
// says why in its own words and ends with status 1 instead.
void EndWithoutWindowSystem(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    if (g_qtMessages) g_qtMessages(type, context, message);
    return;
  }
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  std::fprintf(stderr,
               "vxprog-gui: the window cannot be shown: no display could be opened (DISPLAY=%s, "
               "WAYLAND_DISPLAY=%s).\n"
               "vxprog-gui: start it in a desktop session, or use the command line, vxprog, on a console.\n",
               display && *display ? display : "unset", wayland && *wayland ? wayland : "unset");
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace

std::string GuiUsage() {
  return "Usage: vxprog-gui [options]\n"
         "Opens the programmer's window. Without cable options it uses the FTDI cables\n"
         "attached through libftdi1.\n"
         "\n"
         "Cables:\n" +
         vxstation::CableOptionsHelp() +
         "  --family vx7395|older    the chip of the --simulate boards, also selected in the\n"
         "                           window (default: the family selected in the settings\n"
         "                           file, VX7395 when none is)\n"
         "\n"
         "Other:\n"
         "  --settings FILE         the settings file (default: see Files below)\n"
         "  --unlock-key-file FILE  the VX7395 unlock key: a file with 32 hexadecimal digits\n"
         "                          (otherwise the settings file's [Config] IspUnlockKey)\n"
         "  --extension CLASS=FILE  a real programmer extension for an older chip class\n"
         "                          (VX734x, VX7345 or VX735x) in place of the built-in one\n"
         "  --firmware FILE         put FILE into the firmware field at start\n"
         "  --expect-sha256 HEX     program only the image of this SHA-256; any other file is\n"
         "                          refused before a board is touched ([Config] ExpectSha256)\n"
         "  --require-verified      a board whose flash cannot be read back fails instead of\n"
         "                          passing \"not verified\" ([Config] RequireVerified=1)\n"
         "  --log FILE              the diagnostics log, a regular file or /dev/null (default:\n"
         "                          see Files below); nothing is written to standard output\n"
         "  --database FILE|URI     the production record: an SQLite file (default\n"
         "                          $XDG_DATA_HOME/vxprog/production.sqlite) or a line's server\n"
         "                          (postgresql://...); otherwise [Config] Database\n"
         "  --station NAME          this station's name in the record (default the host name)\n"
         "  --operator NAME         who programs, for the record\n"
         "  --on-result CMD         run CMD per finished board with its record as JSON on its input\n"
         "  --version               the program's version\n"
         "  --help                  this text\n" +
         vxstation::FilesHelp("vxprog-gui");
}

bool ParseGuiOptions(const QStringList& args, GuiOptions* o, std::string* error) {
  auto fail = [&](const QString& message) {
    *error = message.toStdString();
    return false;
  };
  // Qt's parser: "--option value" and "--option=value", -h, and its own wording for an
  // unknown option or a missing value. The cable options are vxprog's, from one table.
  QCommandLineParser parser;
  const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
  const QCommandLineOption version(QStringLiteral("version"));
  const QCommandLineOption autoProgram(QStringLiteral("auto-program"));
  const QCommandLineOption keepOpen(QStringLiteral("keep-open"));
  const QCommandLineOption shotAfter(QStringLiteral("screenshot-after-ms"), QString(), QStringLiteral("ms"));
  const QCommandLineOption family(QStringLiteral("family"), QString(), QStringLiteral("family"));
  const QCommandLineOption settings(QStringLiteral("settings"), QString(), QStringLiteral("file"));
  const QCommandLineOption keyFile(QStringLiteral("unlock-key-file"), QString(), QStringLiteral("file"));
  const QCommandLineOption extension(QStringLiteral("extension"), QString(), QStringLiteral("class=file"));
  const QCommandLineOption firmware(QStringLiteral("firmware"), QString(), QStringLiteral("file"));
  const QCommandLineOption screenshot(QStringLiteral("screenshot"), QString(), QStringLiteral("file"));
  const QCommandLineOption logFile(QStringLiteral("log"), QString(), QStringLiteral("file"));
  const QCommandLineOption database(QStringLiteral("database"), QString(), QStringLiteral("file|uri"));
  const QCommandLineOption station(QStringLiteral("station"), QString(), QStringLiteral("name"));
  const QCommandLineOption operatorName(QStringLiteral("operator"), QString(), QStringLiteral("name"));
  const QCommandLineOption onResult(QStringLiteral("on-result"), QString(), QStringLiteral("cmd"));
  const QCommandLineOption expectSha(QStringLiteral("expect-sha256"), QString(), QStringLiteral("hex"));
  const QCommandLineOption requireVerified(QStringLiteral("require-verified"));
  parser.addOptions({help, version, autoProgram, keepOpen, shotAfter, family, settings, keyFile, extension, firmware,
                     screenshot, logFile, database, station, operatorName, onResult, expectSha, requireVerified});
  for (const vxstation::CableOptionSpec& spec : vxstation::CableOptionSpecs())
    parser.addOption(spec.valueName ? QCommandLineOption(QString::fromLatin1(spec.name), QString(),
                                                         QString::fromLatin1(spec.valueName))
                                    : QCommandLineOption(QString::fromLatin1(spec.name)));
  if (!parser.parse(QStringList{QStringLiteral("vxprog-gui")} + args))
    return fail(parser.errorText() + QStringLiteral(" (see --help)"));
  if (!parser.positionalArguments().isEmpty())
    return fail(QStringLiteral("unexpected argument '%1' (see --help)").arg(parser.positionalArguments().first()));

  // The cable options in the order given (simulated cables are numbered in that order):
  // the parser keeps the names in order and each option's values in order.
  std::map<QString, qsizetype> used;
  for (const QString& name : parser.optionNames()) {
    const vxstation::CableOptionSpec* spec = vxstation::FindCableOption(name.toStdString());
    if (!spec) continue;
    const std::string value =
        spec->valueName ? QFile::encodeName(parser.values(name).value(used[name]++)).toStdString() : std::string();
    if (vxstation::ApplyCableOption(spec->name, value, &o->cables, error) == vxstation::OptionTaken::Error)
      return false;
  }
  o->help = parser.isSet(help);
  o->version = parser.isSet(version);
  o->autoProgram = parser.isSet(autoProgram);
  if (parser.isSet(keepOpen)) o->quitAfterScreenshot = false;
  if (parser.isSet(shotAfter) && !ParseCount(parser.value(shotAfter), 0, 600000, &o->screenshotAfterMs))
    return fail(QStringLiteral("--screenshot-after-ms needs a number of milliseconds"));
  if (parser.isSet(family)) {
    const QString v = parser.value(family);
    if (v != QLatin1String("vx7395") && v != QLatin1String("older"))
      return fail(QStringLiteral("--family needs vx7395 or older"));
    o->family = v.toStdString();
  }
  // The file options: a value each (the last one counts), --extension repeatable.
  const std::pair<const QCommandLineOption*, std::string*> files[] = {{&settings, &o->settingsFile},
                                                                      {&keyFile, &o->unlockKeyFile},
                                                                      {&firmware, &o->firmware},
                                                                      {&logFile, &o->logFile},
                                                                      {&screenshot, &o->screenshotFile}};
  for (const auto& [option, target] : files) {
    if (!parser.isSet(*option)) continue;
    const QString v = parser.value(*option);
    if (v.isEmpty()) return fail(QStringLiteral("--%1 needs a value").arg(option->names().first()));
    *target = QFile::encodeName(v).toStdString();
  }
  // The record's options: the last one given counts.
  if (parser.isSet(database)) {
    o->record.database = QFile::encodeName(parser.value(database)).toStdString();
    if (!vxrecords::CheckDatabaseChoice(*o->record.database, error))
      return fail(QStringLiteral("--database %1").arg(QString::fromStdString(*error)));
  }
  if (parser.isSet(station)) o->record.station = parser.value(station).toStdString();
  if (parser.isSet(operatorName)) o->record.operatorName = parser.value(operatorName).toStdString();
  if (parser.isSet(onResult)) o->record.onResult = parser.value(onResult).toStdString();
  if (parser.isSet(expectSha)) {
    o->expectSha256 = vxstation::ParseSha256Hex(parser.value(expectSha).toStdString());
    if (!o->expectSha256)
      return fail(
          QStringLiteral("--expect-sha256: \"%1\" is not a SHA-256 (64 hex digits)").arg(parser.value(expectSha)));
  }
  if (parser.isSet(requireVerified)) o->requireVerified = true;
  o->record.simulated = o->cables.Simulated();
  for (const QString& v : parser.values(extension)) {
    if (v.isEmpty()) return fail(QStringLiteral("--extension needs a value"));
    o->extensions.push_back(QFile::encodeName(v).toStdString());
  }
  if (!vxstation::CheckCableOptions(o->cables, error)) return false;
  const bool simulateGiven = std::any_of(
      o->cables.simCables.begin(), o->cables.simCables.end(),
      [](const vxstation::SimCableRequest& r) { return r.kind == vxstation::SimCableRequest::Kind::Default; });
  if (!o->family.empty() && !simulateGiven) return fail(QStringLiteral("--family needs --simulate"));
  return true;
}

std::string GuiVersion() {
  return "vxprog-gui " + vx::ProgramVersion() + " (VX73xxProgramer V" + vx::ProductVersion() + ")\n";
}

int CProgrammerApp::Run(int argc, char** argv) {
  // --help and --version answer before the window system is reached, so that they work
  // without a display.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h" || arg == "--version") {
      std::fputs(arg == "--version" ? GuiVersion().c_str() : GuiUsage().c_str(), stdout);
      return 0;
    }
  }
  // Without a display Qt would abort before the options are read: a usage error is told
  // first. Qt's own options (-platform, ...) are only known to QApplication, so a command
  // line with any of them is left to it.
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !(platform && *platform)) {
    QStringList args;
    bool qtOptions = false;
    for (int i = 1; i < argc; ++i) {
      args << QString::fromLocal8Bit(argv[i]);
      qtOptions = qtOptions || (argv[i][0] == '-' && argv[i][1] != '-' && argv[i][1] != 'h');
    }
    GuiOptions early;
    std::string problem;
    if (!qtOptions && !ParseGuiOptions(args, &early, &problem)) {
      std::fprintf(stderr, "vxprog-gui: %s\n", problem.c_str());
      return 2;
    }
  }
  g_qtMessages = qInstallMessageHandler(EndWithoutWindowSystem);
  QApplication app(argc, argv);  // takes Qt's own options (-platform, ...) out of the list
  qInstallMessageHandler(g_qtMessages);
  QApplication::setApplicationName(QStringLiteral("VX7395Programer"));
  QApplication::setApplicationVersion(QString::fromStdString(vx::ProgramVersion()));
  QApplication::setWindowIcon(VxAppIcon());

  GuiOptions options;
  std::string error;
  if (!ParseGuiOptions(QApplication::arguments().mid(1), &options, &error)) {
    std::fprintf(stderr, "vxprog-gui: %s\n", error.c_str());
    return 2;
  }
  if (options.help || options.version) {
    std::fputs(options.version ? GuiVersion().c_str() : GuiUsage().c_str(), stdout);
    return 0;
  }
  // The settings, the unlock key and the extension files (a bad one stops start-up; the
  // key itself is never shown), the log (the jobs' progress and link details go there,
  // never to standard output), the cables and the record.
  vxstation::SetupOptions setupOptions;
  setupOptions.settingsFile = options.settingsFile;
  // A settings file that the window will create is fine.
  setupOptions.settingsMustExist = false;
  setupOptions.unlockKeyFile = options.unlockKeyFile;
  setupOptions.extensions = options.extensions;
  if (!options.family.empty())
    setupOptions.family = options.family == "vx7395" ? vxstation::ChipFamily::Vx7395 : vxstation::ChipFamily::Older;
  setupOptions.rememberFamily = true;
  setupOptions.logFile = options.logFile;
  setupOptions.logName = "vxprog-gui.log";
  setupOptions.logFirstLine = "=== vxprog-gui " + vx::ProgramVersion() + "\n";
  setupOptions.cables = options.cables;
  setupOptions.record = options.record;
  vxstation::StationSetup setup;
  const std::optional<vxstation::SetupProblem> problem = setup.Open(setupOptions);
  for (const vxstation::SetupNotice& notice : setup.TakeNotices())
    std::fprintf(stderr, "vxprog-gui: %s%s\n", notice.warning ? "warning: " : "", notice.text.c_str());
  if (problem) {
    std::fprintf(stderr, "vxprog-gui: %s\n", problem->text.c_str());
    return problem->kind == vxstation::SetupProblem::Kind::Usage ? 2 : 1;
  }
  std::string expectedSha;
  if (!vxstation::ChooseExpectedSha256(options.expectSha256, &expectedSha, &error)) {
    std::fprintf(stderr, "vxprog-gui: %s\n", error.c_str());
    return 2;
  }
  setup.OpenRecorder();

  int result = 0;
  {
    CProgrammerDlg dialog;
    dialog.UseRecorder(setup.Recorder(), setup.RecordError());
    dialog.SetImageChoices(expectedSha, vxstation::ChooseRequireVerified(options.requireVerified));
    dialog.OnInitDialog();
    // Logout, shutdown, a closed terminal, Ctrl-C: the running jobs stop at their next
    // frame boundary and are recorded stopped, then the program ends, as after a
    // confirmed close. So it does when the window is destroyed unasked.
    CShutdownSignals signals([&dialog](int number) { dialog.RequestShutdown(strsignal(number)); });
    CWindowWatch watch(&dialog, [&dialog] { dialog.RequestShutdown("the window was destroyed"); });
    app.installNativeEventFilter(&watch);
    setup.Cables().AfterListing();
    if (!options.firmware.empty()) dialog.SetFirmwareText(QFile::decodeName(options.firmware.c_str()));
    if (options.autoProgram) QTimer::singleShot(300, &dialog, [&dialog] { dialog.OnProgramFirmware(); });
    if (!options.screenshotFile.empty()) {
      QTimer::singleShot(options.screenshotAfterMs, &dialog, [&dialog, &options] {
        const QPixmap shot = dialog.grab();
        if (!shot.save(QFile::decodeName(options.screenshotFile.c_str())))
          std::fprintf(stderr, "vxprog-gui: cannot write %s\n", options.screenshotFile.c_str());
        if (options.quitAfterScreenshot) {
          dialog.SetCloseConfirmer([] { return true; });  // nobody is there to answer
          dialog.close();
        }
      });
    }
    dialog.exec();
    app.removeNativeEventFilter(&watch);
  }
  // What the record holds queued is stored before the program may end without unwinding.
  setup.CloseRecorder();

  // A job that did not end when the window closed finishes on its own; let it, so that
  // nothing it reports to or uses is torn down under it at exit.
  if (PortWorker::DetachedThreads() > 0 && !PortWorker::WaitForDetachedThreads(PortWorker::DEFAULT_STOP_TIMEOUT)) {
    std::fflush(nullptr);
    std::_Exit(result);
  }
  return result;
}
