/*
 * Turns the configured result command into an argument list, checks that its program can be found,
 * and runs it with a given input under a time limit. SplitCommand and FindHookProgram report a bad
 * setting through *error, which they write only on failure. RunHook reports instead by its
 * returned text: "ok", or a line starting with "failed:" that can quote the last line the program
 * printed.
 */
#include "records/ResultHook.h"

#include "platform/ChildProcess.h"
#include "util/Format.h"

namespace vxrecords {

// Blanks separate words, and quoted parts join what touches them: a"b c"d is the one word ab cd.
// Outside double quotes a backslash is an ordinary character, so C:\tools\x stays as written. On
// an unclosed quote argv keeps the words split so far, so use it only after true.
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
      // Set even when nothing stands between the quotes, so that '' or "" yields an empty argument
      // instead of vanishing.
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

// Trailing breaks and blanks go first, otherwise output ending in a newline would give an empty
// last line.
std::string LastLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  const size_t nl = text.find_last_of('\n');
  if (nl != std::string::npos) text.erase(0, nl + 1);
  if (text.size() > 200) text = text.substr(0, 200) + "...";
  return text;
}

}  // namespace

bool FindHookProgram(const std::string& program, std::string* error) {
  if (vxplatform::IsProgramPath(program)) {
    if (vxplatform::IsExecutableFile(program)) return true;
    *error = vx::Format("the result command's program %s is not an executable file", program.c_str());
    return false;
  }
  std::string folders;
  if (!vxplatform::FindInPath(program, &folders).empty()) return true;
  *error = vx::Format("the result command's program %s is not found in PATH (%s); name it with its full path",
                      program.c_str(), folders.c_str());
  return false;
}

void StopRunningHooks() { vxplatform::StopRunningChildren(); }

std::string RunHook(const std::vector<std::string>& argv, const std::string& input, std::chrono::milliseconds timeout) {
  if (argv.empty()) return "failed: no command";
  const vxplatform::ChildResult r = vxplatform::RunChild(argv, input, timeout);
  if (!r.started) return vx::Format("failed: cannot run %s: %s", argv[0].c_str(), r.startError.c_str());
  const std::string last = LastLine(r.output);
  const std::string tail = last.empty() ? "" : " (" + last + ")";
  if (r.timedOut)
    return vx::Format("failed: %s did not end within %lld s and was stopped%s", argv[0].c_str(),
                      static_cast<long long>(timeout.count() / 1000), tail.c_str());
  if (r.exited && r.exitCode == 0) return "ok";
  // Status 127 is the shell convention for a command not found; with output present, the general
  // message below quotes it.
  if (r.exited && r.exitCode == 127 && r.output.empty())
    return vx::Format("failed: %s could not be run", argv[0].c_str());
  if (r.exited) return vx::Format("failed: %s exited with status %d%s", argv[0].c_str(), r.exitCode, tail.c_str());
  return vx::Format("failed: %s ended by signal %d%s", argv[0].c_str(), r.signal, tail.c_str());
}

}  // namespace vxrecords
