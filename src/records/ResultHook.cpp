#include "records/ResultHook.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "util/Format.h"

extern char** environ;

namespace vxrecords {

bool SplitCommand(const std::string& command, std::vector<std::string>* argv, std::string* error) {
  argv->clear();
  std::string word;
  bool inWord = false;
  for (size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (c == ' ' || c == '\t') {
      if (inWord) argv->push_back(word);
      word.clear();
      inWord = false;
    } else if (c == '\'' || c == '"') {
      const size_t end = c == '\'' ? command.find('\'', i + 1) : std::string::npos;
      inWord = true;
      if (c == '\'') {
        if (end == std::string::npos) {
          *error = "unclosed ' in the result command";
          return false;
        }
        word += command.substr(i + 1, end - i - 1);
        i = end;
        continue;
      }
      size_t k = i + 1;
      for (; k < command.size() && command[k] != '"'; ++k) {
        if (command[k] == '\\' && k + 1 < command.size() && (command[k + 1] == '"' || command[k + 1] == '\\')) ++k;
        word += command[k];
      }
      if (k >= command.size()) {
        *error = "unclosed \" in the result command";
        return false;
      }
      i = k;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) argv->push_back(word);
  if (argv->empty()) {
    *error = "the result command is empty";
    return false;
  }
  return true;
}

namespace {

// The process groups of the result commands running now, so that a program that quits at
// once can still stop them (read in a signal handler: plain atomics, no locks).
constexpr int kHookSlots = 16;
std::atomic<pid_t> g_runningHooks[kHookSlots];

int NoteRunning(pid_t group) {
  for (int i = 0; i < kHookSlots; ++i) {
    pid_t none = 0;
    if (g_runningHooks[i].compare_exchange_strong(none, group)) return i;
  }
  return -1;
}

void NoteEnded(int slot) {
  if (slot >= 0) g_runningHooks[slot].store(0);
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string LastLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  const size_t nl = text.find_last_of('\n');
  if (nl != std::string::npos) text.erase(0, nl + 1);
  if (text.size() > 200) text = text.substr(0, 200) + "...";
  return text;
}

}  // namespace

bool FindHookProgram(const std::string& program, std::string* error) {
  if (program.find('/') != std::string::npos) {
    if (IsExecutableFile(program)) return true;
    *error = vx::Format("the result command's program %s is not an executable file", program.c_str());
    return false;
  }
  const char* path = std::getenv("PATH");
  const std::string folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (size_t start = 0; start <= folders.size();) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = end > start ? folders.substr(start, end - start) : ".";
    if (IsExecutableFile(folder + "/" + program)) return true;
    start = end + 1;
  }
  *error = vx::Format("the result command's program %s is not found in PATH (%s); name it with its full path",
                      program.c_str(), folders.c_str());
  return false;
}

void StopRunningHooks() {
  for (std::atomic<pid_t>& group : g_runningHooks) {
    const pid_t g = group.load();
    if (g > 0) ::kill(-g, SIGKILL);
  }
}

std::string RunHook(const std::vector<std::string>& argv, const std::string& input, std::chrono::milliseconds timeout) {
  if (argv.empty()) return "failed: no command";
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return vx::Format("failed: %s", std::strerror(errno));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return vx::Format("failed: %s", std::strerror(errno));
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
    return vx::Format("failed: cannot run %s: %s", argv[0].c_str(), std::strerror(spawned));
  }
  const int slot = NoteRunning(pid);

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
  NoteEnded(slot);
  // A SIGPIPE raised by a write to a hook that had gone is taken here, not by the process.
  timespec zero{};
  while (sigtimedwait(&pipeSet, nullptr, &zero) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);

  const std::string last = LastLine(output);
  const std::string tail = last.empty() ? "" : " (" + last + ")";
  if (timedOut)
    return vx::Format("failed: %s did not end within %lld s and was stopped%s", argv[0].c_str(),
                      static_cast<long long>(timeout.count() / 1000), tail.c_str());
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "ok";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && output.empty())
    return vx::Format("failed: %s could not be run", argv[0].c_str());
  if (WIFEXITED(status))
    return vx::Format("failed: %s exited with status %d%s", argv[0].c_str(), WEXITSTATUS(status), tail.c_str());
  return vx::Format("failed: %s ended by signal %d%s", argv[0].c_str(), WTERMSIG(status), tail.c_str());
}

}  // namespace vxrecords
