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

// Runs argv (looked up in PATH when argv[0] has no slash) with input on its standard input
// and its standard output and error collected. Waits up to timeout, then kills it.
// Returns "ok" when it exits with status 0, else "failed: ..." with the reason and the
// last line it wrote.
std::string RunHook(const std::vector<std::string>& argv, const std::string& input, std::chrono::milliseconds timeout);

}  // namespace vxrecords
