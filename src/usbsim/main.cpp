// vxusb-cables: runs a program with N virtual FTDI cables attached, each with a simulated
// board behind it, below the real libusb-1.0 and libftdi1 of the program.
#include <glib-unix.h>
#include <glib.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/SimBench.h"
#include "usbsim/VirtualUsbBus.h"
#include "util/Format.h"

// POSIX leaves the declaration of environ to the program; main hands it to the bus as the base of
// the command's environment.
extern char** environ;

namespace {

constexpr const char* kUsage =
    "usage: vxusb-cables N [--family vx7395|older] [--board BOARD]... [--fast] [--unprepared]\n"
    "                      [--damaged-eeprom] [--ft-x] [--stats] -- COMMAND [ARGS...]\n"
    "Runs COMMAND with N virtual FT232R cables on a virtual USB bus, each with a simulated\n"
    "board behind it (serial numbers VXU00001, VXU00002, ...).\n"
    "  --family F     the boards' family when no --board names one (default vx7395)\n"
    "  --board BOARD  the board of the next cable, as vxprog --help-boards describes it\n"
    "  --fast         no modelled wire time\n"
    "  --unprepared   cables whose EEPROM leaves CBUS2/CBUS3 at their factory functions\n"
    "  --damaged-eeprom  cables whose EEPROM checksum does not match\n"
    "  --ft-x         bridges that tell the host they are FT-X chips (0403:6015)\n"
    "A SIGUSR1 powers every bridge off and on, as re-plugging its cable does: a changed\n"
    "EEPROM's CBUS functions count from then on.\n"
    "  --stats        print the bus's request count and rate, and each cable's settings, when\n"
    "                 COMMAND ends\n";

// Shared by main and the child watch callback: main sets the loop and waits in it, the callback
// stores the exit status and quits it. The status stays 1 unless that callback replaces it.
struct Run {
  GMainLoop* loop = nullptr;
  int status = 1;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int count = -1;
  std::string family = "vx7395";
  std::vector<std::string> boards;
  bool wireTime = true;
  bool prepared = true;
  bool damagedEeprom = false;
  bool ftX = false;
  bool stats = false;
  size_t i = 0;
  // Parsing stops at the first "--" in option position and leaves i on it, so COMMAND's own
  // options are not read here.
  for (; i < args.size() && args[i] != "--"; ++i) {
    const std::string& a = args[i];
    // An option that is the last argument has no value, fails the bounds test and ends in the
    // unknown-argument branch.
    if (a == "--family" && i + 1 < args.size()) {
      family = args[++i];
    } else if (a == "--board" && i + 1 < args.size()) {
      boards.push_back(args[++i]);
    } else if (a == "--fast") {
      wireTime = false;
    } else if (a == "--unprepared") {
      prepared = false;
    } else if (a == "--damaged-eeprom") {
      damagedEeprom = true;
    } else if (a == "--ft-x") {
      ftX = true;
    } else if (a == "--stats") {
      stats = true;
    } else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (count < 0 && !a.empty() && a.find_first_not_of("0123456789") == std::string::npos) {
      // Only the first number lands here: in "2 3" the 3 finds count already set and is refused as
      // unknown.
      count = std::atoi(a.c_str());
    } else {
      std::fprintf(stderr, "vxusb-cables: unknown argument %s\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  // Without N the --board options set the number of cables: two of them give 2, none gives 0,
  // which the next check refuses.
  if (count < 0) count = static_cast<int>(boards.size());
  // The first test covers both a missing "--", where i equals args.size(), and a "--" with nothing
  // after it.
  if (i + 1 >= args.size() || count <= 0 || count > 127 || (family != "vx7395" && family != "older")) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::vector<std::string> command(args.begin() + static_cast<long>(i) + 1, args.end());

  vxsim::Bench& bench = vxsim::Bench::Instance();
  bench.SetWireTime(wireTime);
  vxusb::VirtualUsbBus bus;
  for (int c = 0; c < count; ++c) {
    // Boards go to cables in the order given, and the family fills the rest: with N = 3, one
    // --board and --family older, cables 2 and 3 get vx7342.
    const std::string board = static_cast<size_t>(c) < boards.size() ? boards[static_cast<size_t>(c)]
                                                                     : (family == "vx7395" ? "vx7395" : "vx7342");
    std::string error;
    // The index ties the two halves of a cable together: the bridge made below is given it to
    // reach its board in the bench. A negative one means the description was refused, with the
    // reason in error.
    const int index = bench.AddCableFromDescription(board, &error);
    if (index < 0) {
      std::fprintf(stderr, "vxusb-cables: --board %s: %s\n", board.c_str(), error.c_str());
      return 2;
    }
    vxusb::BridgeOptions options;
    // Serial numbers count from 1 while c counts from 0, so c = 0 gives VXU00001; they let the
    // program tell the cables apart.
    options.serial = vx::Format("VXU%05d", c + 1);
    options.cbusIo = prepared;
    options.damagedEeprom = damagedEeprom;
    if (ftX) {
      options.product = vxusb::kFtXProduct;
      options.release = 0x1000;
    }
    // The bus takes ownership of the bridge. A failure here ends with 1, unlike the 2 for bad
    // arguments.
    if (!bus.Add(std::make_unique<vxusb::FtdiBridge>(index, options), &error)) {
      std::fprintf(stderr, "vxusb-cables: %s\n", error.c_str());
      return 1;
    }
  }

  // envp and argvp hold bare pointers into the strings of env and cmd, so neither vector may
  // change or go away before the spawn call returns. Both arrays need the closing null pointer.
  std::vector<std::string> env = bus.Environment(environ);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> cmd = command;
  std::vector<char*> argvp;
  for (std::string& a : cmd) argvp.push_back(a.data());
  argvp.push_back(nullptr);

  GPid pid = 0;
  GError* gerror = nullptr;
  // Taken before the spawn, so the time that --stats prints includes the program's start.
  const auto t0 = std::chrono::steady_clock::now();
  // G_SPAWN_DO_NOT_REAP_CHILD leaves the exit status for the child watch below, which could not
  // collect it otherwise. Without G_SPAWN_CHILD_INHERITS_STDIN the command would read from
  // /dev/null.
  if (!g_spawn_async(
          nullptr, argvp.data(), envp.data(),
          static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_CHILD_INHERITS_STDIN),
          nullptr, nullptr, &pid, &gerror)) {
    std::fprintf(stderr, "vxusb-cables: cannot run %s: %s\n", cmd[0].c_str(), gerror ? gerror->message : "");
    if (gerror) g_error_free(gerror);
    // The status a shell gives for a command it cannot find.
    return 127;
  }
  Run run;
  run.loop = g_main_loop_new(nullptr, FALSE);
  g_child_watch_add(
      pid,
      [](GPid child, gint status, gpointer data) {
        auto* r = static_cast<Run*>(data);
        // Follows the shell's convention: exit code 3 stays 3, and a death by SIGTERM (15) becomes
        // 128 + 15 = 143.
        r->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        g_spawn_close_pid(child);
        g_main_loop_quit(r->loop);
      },
      &run);
  g_unix_signal_add(
      SIGUSR1,
      [](gpointer data) -> gboolean {
        // GLib runs this from the main loop and not inside the signal handler, so it cannot
        // interrupt another callback halfway.
        static_cast<vxusb::VirtualUsbBus*>(data)->PowerCycle();
        return G_SOURCE_CONTINUE;
      },
      &bus);
  // A pulled cable leaves the bus, as the kernel removes a device that went away.
  g_timeout_add(
      50,
      [](gpointer data) -> gboolean {
        static_cast<vxusb::VirtualUsbBus*>(data)->RemoveUnplugged();
        return G_SOURCE_CONTINUE;
      },
      &bus);
  // Blocks until the command has ended. The callbacks hold pointers to the locals run and bus,
  // which is sound because they are dispatched only while this loop runs.
  g_main_loop_run(run.loop);
  g_main_loop_unref(run.loop);
  // The statistics go to stderr, so they do not mix with what the command writes to stdout.
  if (stats) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::fprintf(stderr, "vxusb-cables: %lu requests in %.2f s (%.0f per second)\n", bus.Requests(), seconds,
                 seconds > 0 ? bus.Requests() / seconds : 0.0);
    for (const std::string& line : bus.BridgeSettings()) std::fprintf(stderr, "vxusb-cables: %s\n", line.c_str());
  }
  return run.status;
}
