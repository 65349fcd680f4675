#include "ui/qt/ProgrammerApp.h"

#include <QApplication>
#include <QCheckBox>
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
#include <memory>

#include "station/FirmwareFile.h"
#include "station/ProgrammerSettings.h"
#include "station/Station.h"
#include "ui/qt/AppIcon.h"
#include "ui/qt/OwnerDrawButton.h"
#include "ui/qt/ProgrammerDlg.h"
#include "ui/qt/ShutdownSignals.h"
#include "ui/qt/WindowWatch.h"
#include "util/Version.h"

namespace {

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

std::string GuiUsage() { return vxstation::WindowUsage(vxstation::WindowKind::Qt); }

bool ParseGuiOptions(const QStringList& args, GuiOptions* o, std::string* error) {
  // The arguments as the system gave them: file names in the local encoding.
  std::vector<std::string> bytes;
  for (const QString& arg : args) bytes.push_back(QFile::encodeName(arg).toStdString());
  return vxstation::ParseWindowOptions(vxstation::WindowKind::Qt, bytes, o, error);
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
  const vxstation::SetupOptions setupOptions = vxstation::WindowSetupOptions(options, "vxprog-gui");
  vxstation::Station station;
  const std::optional<vxstation::SetupProblem> problem = station.Open(setupOptions);
  for (const vxstation::SetupNotice& notice : station.TakeNotices())
    std::fprintf(stderr, "vxprog-gui: %s%s\n", notice.warning ? "warning: " : "", notice.text.c_str());
  if (problem) {
    std::fprintf(stderr, "vxprog-gui: %s\n", problem->text.c_str());
    return problem->kind == vxstation::SetupProblem::Kind::Usage ? 2 : 1;
  }
  if (const std::optional<vxstation::SetupProblem> pin =
          station.ChooseImage(options.expectSha256, options.requireVerified)) {
    std::fprintf(stderr, "vxprog-gui: %s\n", pin->text.c_str());
    return 2;
  }
  if (const std::optional<vxstation::SetupProblem> attempts = station.ChooseAttempts(std::nullopt)) {
    std::fprintf(stderr, "vxprog-gui: %s\n", attempts->text.c_str());
    return 1;
  }
  station.OpenRecord();

  int result = 0;
  {
    CProgrammerDlg dialog(station);
    dialog.OnInitDialog();
    // Logout, shutdown, a closed terminal, Ctrl-C: the running jobs stop at their next
    // frame boundary and are recorded stopped, then the program ends, as after a
    // confirmed close. So it does when the window is destroyed unasked.
    CShutdownSignals signals([&dialog](int number) { dialog.RequestShutdown(strsignal(number)); });
    CWindowWatch watch(&dialog, [&dialog] { dialog.RequestShutdown("the window was destroyed"); });
    app.installNativeEventFilter(&watch);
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
  // The ports stopped and what the record holds queued stored; a job that did not end when
  // the window closed finishes on its own first. One that outlives that ends with the
  // program, which then does not unwind what the job reports to or uses.
  if (!station.Close()) {
    std::fflush(nullptr);
    std::_Exit(result);
  }
  return result;
}
