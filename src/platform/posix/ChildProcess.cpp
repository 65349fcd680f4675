#include "platform/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/ErrorText.h"
#include "platform/RunningChildren.h"

extern char** environ;

namespace vxplatform {

namespace {

// The process groups of the children running now, so that a program that quits at once
// can still stop them.
RunningChildren<pid_t> g_running;

}  // namespace

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool IsProgramPath(const std::string& program) { return program.find('/') != std::string::npos; }

std::string FindInPath(const std::string& program, std::string* folders) {
  const char* path = std::getenv("PATH");
  *folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (size_t start = 0; start <= folders->size();) {
    size_t end = folders->find(':', start);
    if (end == std::string::npos) end = folders->size();
    const std::string folder = end > start ? folders->substr(start, end - start) : ".";
    if (IsExecutableFile(folder + "/" + program)) return folder + "/" + program;
    start = end + 1;
  }
  return {};
}

void StopRunningChildren() {
  g_running.EndAll([](pid_t group) { ::kill(-group, SIGKILL); });
}

ChildResult RunChild(const std::vector<std::string>& argv, const std::string& input,
                     std::chrono::milliseconds timeout) {
  ChildResult result;
  if (argv.empty()) {
    result.startError = "no command";
    return result;
  }
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) {
    result.startError = ErrnoText(errno);
    return result;
  }
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    result.startError = ErrnoText(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  // The hook starts with the default signal handling, whatever this program ignores.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGHUP);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // A group of its own: a hook that overruns its time is stopped with every process it
  // started (a shell's background job would otherwise keep running), and a Ctrl-C at the
  // terminal is this program's to handle, not the hook's.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(in[0]);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(in[1]);
    ::close(out[0]);
    result.startError = ErrnoText(spawned);
    return result;
  }
  result.started = true;
  const int slot = g_running.Note(pid);

  // The input is written and the output read together, so that a hook that writes much
  // before reading cannot block both sides. A hook that closes its input early simply
  // does not get the rest (EPIPE; SIGPIPE is held off for this thread meanwhile).
  sigset_t pipeSet, oldSet;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);
  ::fcntl(in[1], F_SETFL, O_NONBLOCK);
  size_t written = 0;
  int inFd = in[1];
  if (input.empty()) {
    ::close(inFd);
    inFd = -1;
  }
  std::string output;
  int outFd = out[0];
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool timedOut = false;
  int status = 0;
  bool reaped = false;
  while (true) {
    if (!reaped) {
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) reaped = true;
    }
    if (reaped && outFd < 0) break;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = !reaped;
      break;
    }
    pollfd fds[2];
    int n = 0;
    if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
    if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
    // Short slices: the hook's end is noticed by waitpid, also when a child of it keeps
    // the output open.
    ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(std::min<long long>(left.count(), 20)));
    for (int k = 0; k < n; ++k) {
      if (fds[k].fd == outFd && (fds[k].revents & (POLLIN | POLLHUP | POLLERR))) {
        char buf[4096];
        const ssize_t got = ::read(outFd, buf, sizeof buf);
        if (got > 0) {
          output.append(buf, static_cast<size_t>(got));
          if (output.size() > 16384) output.erase(0, output.size() - 8192);
        } else if (got == 0 || errno != EINTR) {
          ::close(outFd);
          outFd = -1;
        }
      } else if (fds[k].fd == inFd && (fds[k].revents & (POLLOUT | POLLERR | POLLHUP))) {
        const ssize_t put = ::write(inFd, input.data() + written, input.size() - written);
        if (put > 0) written += static_cast<size_t>(put);
        if ((put < 0 && errno != EAGAIN && errno != EINTR) || written >= input.size()) {
          ::close(inFd);
          inFd = -1;
        }
      }
    }
    if (reaped && outFd >= 0) {
      // The hook has ended: take what is left in its output without waiting for children.
      ::fcntl(outFd, F_SETFL, O_NONBLOCK);
      char buf[4096];
      ssize_t got;
      while ((got = ::read(outFd, buf, sizeof buf)) > 0) output.append(buf, static_cast<size_t>(got));
      ::close(outFd);
      outFd = -1;
    }
  }
  if (inFd >= 0) ::close(inFd);
  if (outFd >= 0) ::close(outFd);
  if (timedOut) {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  g_running.Ended(slot);
  // A SIGPIPE raised by a write to a hook that had gone is taken here, not by the process.
  timespec zero{};
  while (sigtimedwait(&pipeSet, nullptr, &zero) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);

  result.output = std::move(output);
  result.timedOut = timedOut;
  if (!timedOut && WIFEXITED(status)) {
    result.exited = true;
    result.exitCode = WEXITSTATUS(status);
  } else if (!timedOut && WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace vxplatform
