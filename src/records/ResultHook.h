#pragma once
#include <chrono>
#include <string>
#include <vector>

// The program an operator names to run once per finished board (a label printer, an upload
// to the factory's system). It is started directly, never through a shell: the command's
// words are fixed when it is configured, and a record's fields only ever reach the program
// on its standard input.
namespace vxrecords {

// Splits a command into its words: blanks separate words, single quotes keep everything
// up to the next single quote, double quotes keep everything up to the next double quote
// except that \" and \\ stand for " and \. False with a message for an unclosed quote or
// an empty command.
bool SplitCommand(const std::string& command, std::vector<std::string>* argv, std::string* error);

// Whether a command's program can be run: a path (with a slash) must be an executable
// file, a bare name must be one in a folder of PATH. False with a message naming it, so
// that a missing label printer is found before the first board, not after each.
bool FindHookProgram(const std::string& program, std::string* error);

// Runs argv (looked up in PATH when argv[0] has no slash) with input on its standard input
// and its standard output and error collected, in a process group of its own. Waits up to
// timeout, then kills the whole group (also what the command started in the background).
// Returns "ok" when it exits with status 0, else "failed: ..." with the reason and the
// last line it wrote.
std::string RunHook(const std::vector<std::string>& argv, const std::string& input, std::chrono::milliseconds timeout);

// Kills the process groups of the result commands running now. Safe in a signal handler:
// a program that quits at once leaves no hook behind.
void StopRunningHooks();

}  // namespace vxrecords
