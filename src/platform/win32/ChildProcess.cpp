/*
 * Runs a program with given input, collects its output and enforces a timeout. RunChild starts the
 * child suspended with its standard streams on pipes, puts it in a job object and only then lets
 * it run. A feeder thread writes the input while the calling thread drains the output in short
 * turns. The job is listed in g_running during the run, so that StopRunningChildren can end the
 * child's tree from another thread.
 */
#include "platform/ChildProcess.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>

#include "platform/ErrorText.h"
#include "platform/RunningChildren.h"
#include "platform/Utf8.h"

namespace vxplatform {

namespace {

// The job objects of the children running now, so that a console control handler can end
// them (TerminateJobObject may be called from any thread).
RunningChildren<HANDLE> g_running;

// One argument as the C runtime's command-line parser reads it back.
std::wstring Quoted(const std::wstring& arg) {
  // An empty argument needs its quotes, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out += arg[i];
  }
  return out + L"\"";
}

// The empty suffix comes first, so a name that already has its extension is tried as it stands. A
// PATHEXT of .COM;.EXE;.BAT gives "", .COM and .EXE.
std::vector<std::string> Extensions() {
  const char* pathext = std::getenv("PATHEXT");
  std::vector<std::string> out = {""};
  const std::string text = pathext && *pathext ? pathext : ".COM;.EXE";
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    // Only programs CreateProcess starts itself; a script needs its interpreter named.
    const std::string ext = text.substr(start, end - start);
    if (_stricmp(ext.c_str(), ".exe") == 0 || _stricmp(ext.c_str(), ".com") == 0) out.push_back(ext);
    start = end + 1;
  }
  return out;
}

// Lives on RunChild's stack, so RunChild must wait for the feeder thread before it returns.
struct Feed {
  HANDLE pipe;
  const std::string* input;
};

// Closing the pipe at the end is what shows the child the end of its input, so it happens after a
// failed write too.
DWORD WINAPI FeedInput(void* context) {
  const Feed& feed = *static_cast<Feed*>(context);
  size_t done = 0;
  while (done < feed.input->size()) {
    DWORD wrote = 0;
    // Capped so that the size fits a DWORD: 200000 bytes go as three chunks of 65536 and one of
    // 3392 when each is written whole.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(feed.input->size() - done, 65536));
    if (!::WriteFile(feed.pipe, feed.input->data() + done, chunk, &wrote, nullptr) || wrote == 0) break;
    done += wrote;
  }
  ::CloseHandle(feed.pipe);
  return 0;
}

}  // namespace

// The colon makes a drive-relative name such as C:tool count as a path.
bool IsProgramPath(const std::string& program) { return program.find_first_of("/\\:") != std::string::npos; }

bool IsExecutableFile(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(WideFromUtf8(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  DWORD type = 0;
  return ::GetBinaryTypeW(WideFromUtf8(path).c_str(), &type) != 0;
}

// Tries each suffix in one folder before moving to the next, so the order of PATH decides. The
// PATH searched is handed back in *folders.
std::string FindInPath(const std::string& program, std::string* folders) {
  const wchar_t* path = _wgetenv(L"PATH");
  *folders = path && *path ? Utf8FromWide(path) : std::string();
  for (size_t start = 0; start <= folders->size();) {
    size_t end = folders->find(';', start);
    if (end == std::string::npos) end = folders->size();
    const std::string folder = folders->substr(start, end - start);
    start = end + 1;
    // An empty entry would turn into \program, the root of the current drive.
    if (folder.empty()) continue;
    for (const std::string& ext : Extensions()) {
      const std::string candidate = folder + "\\" + program + ext;
      if (IsExecutableFile(candidate)) return candidate;
    }
  }
  return {};
}

// RunChild then sees its child end with code 1, as if it had exited by itself.
void StopRunningChildren() {
  g_running.EndAll([](HANDLE job) { ::TerminateJobObject(job, 1); });
}

ChildResult RunChild(const std::vector<std::string>& argv, const std::string& input,
                     std::chrono::milliseconds timeout) {
  ChildResult result;
  if (argv.empty()) {
    result.startError = "no command";
    return result;
  }
  std::string folders;
  const std::string program = IsProgramPath(argv[0]) ? argv[0] : FindInPath(argv[0], &folders);
  if (program.empty()) {
    result.startError = "not found in PATH";
    return result;
  }
  // Both ends of each pipe start out inheritable, and ours are withdrawn below: a child holding a
  // copy of inWrite would never see its input end.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
  if (!::CreatePipe(&inRead, &inWrite, &inherit, 0)) {
    result.startError = LastErrorText();
    return result;
  }
  if (!::CreatePipe(&outRead, &outWrite, &inherit, 0)) {
    result.startError = LastErrorText();
    ::CloseHandle(inRead);
    ::CloseHandle(inWrite);
    return result;
  }
  // Only the child's ends are inherited.
  ::SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);

  // A job that ends the whole tree: at the timeout, and when this program's handle closes.
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job) ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);

  std::wstring commandLine;
  for (size_t i = 0; i < argv.size(); ++i) commandLine += (i ? L" " : L"") + Quoted(WideFromUtf8(argv[i]));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead;
  startup.hStdOutput = outWrite;
  // Errors and normal output share one pipe, so they arrive mixed in result.output.
  startup.hStdError = outWrite;
  PROCESS_INFORMATION process{};
  // Suspended, so that the child cannot start processes of its own before it is in the job.
  // CreateProcessW may write to the command line, hence the modifiable buffer.
  const BOOL created = ::CreateProcessW(WideFromUtf8(program).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                        CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW, nullptr,
                                        nullptr, &startup, &process);
  // The text is taken before the CloseHandle calls, which may change the last error. The child's
  // ends must be closed here, or the feeder's write would not fail once the child is gone.
  const std::string createError = created ? std::string() : LastErrorText();
  ::CloseHandle(inRead);
  ::CloseHandle(outWrite);
  if (!created) {
    ::CloseHandle(inWrite);
    ::CloseHandle(outRead);
    if (job) ::CloseHandle(job);
    result.startError = createError;
    return result;
  }
  if (job) ::AssignProcessToJobObject(job, process.hProcess);
  ::ResumeThread(process.hThread);
  ::CloseHandle(process.hThread);
  result.started = true;
  // Without a job the child is not listed, and a timeout ends only the process itself.
  const int slot = job ? g_running.Note(job) : -1;

  // The input is written on a thread of its own, so that a child that writes much before
  // reading cannot block both sides; it ends when all is written or the pipe breaks.
  Feed feed{inWrite, &input};
  HANDLE feeder = ::CreateThread(nullptr, 0, &FeedInput, &feed, 0, nullptr);
  // With no thread, the input is written on this one; FeedInput closes inWrite either way.
  if (feeder == nullptr) FeedInput(&feed);

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool ended = false;
  // Peeks first because ReadFile would block on an empty pipe and the timeout would go unnoticed.
  auto drain = [&] {
    DWORD available = 0;
    while (::PeekNamedPipe(outRead, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
      char buf[4096];
      DWORD got = 0;
      if (!::ReadFile(outRead, buf, std::min<DWORD>(available, sizeof buf), &got, nullptr) || got == 0) break;
      result.output.append(buf, got);
      // Keeps only the tail: 16500 collected bytes are cut to the last 8192.
      if (result.output.size() > 16384) result.output.erase(0, result.output.size() - 8192);
    }
  };
  while (true) {
    drain();
    // Tested after the drain, so that what the child wrote just before it ended is still
    // collected.
    if (ended) break;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      break;
    }
    // Short slices: output is taken while the child runs, so that a full pipe never stalls it.
    ended = ::WaitForSingleObject(process.hProcess, static_cast<DWORD>(std::min<long long>(left.count(), 20))) ==
            WAIT_OBJECT_0;
  }
  if (result.timedOut) {
    if (job)
      ::TerminateJobObject(job, 1);
    else
      ::TerminateProcess(process.hProcess, 1);
    ::WaitForSingleObject(process.hProcess, 5000);
  }
  // The feeder may still wait on a child that never read: closing our read end and ending
  // the tree lets its write fail.
  if (feeder != nullptr) {
    if (::WaitForSingleObject(feeder, 0) != WAIT_OBJECT_0) ::CancelSynchronousIo(feeder);
    ::WaitForSingleObject(feeder, INFINITE);
    ::CloseHandle(feeder);
  }
  ::CloseHandle(outRead);
  // Taken off the list before the job handle is closed, so that the list does not keep a closed
  // handle.
  g_running.Ended(slot);
  if (!result.timedOut) {
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    result.exited = true;
    // A crash code turns negative here: 0xC0000005 becomes -1073741819.
    result.exitCode = static_cast<int>(code);
  }
  ::CloseHandle(process.hProcess);
  // This is the last handle, so closing it also ends any process the child left running in the
  // job.
  if (job) ::CloseHandle(job);
  return result;
}

}  // namespace vxplatform
