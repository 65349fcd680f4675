#pragma once
// The terminal a program's lines go to: whether it draws escape sequences (the live
// display, colours), how wide it is, and what a reader that went away does.
#include <cstdio>

namespace vxplatform {

// True when the stream is a terminal that draws escape sequences. On Windows that is a
// console whose virtual-terminal processing is (now) switched on, with UTF-8 output; a
// redirected stream or an older console gives false, and the caller writes plain lines.
bool IsEscapeTerminal(std::FILE* stream);

// True when the stream is a terminal (a console on Windows) that a person can answer a
// question on; false for a file, a pipe or the null device.
bool IsInteractive(std::FILE* stream);

// The terminal's width in columns, 0 when unknown.
int TerminalColumns(std::FILE* stream);

// A reader of standard output that has gone (| head) must not end the program; the lines
// are simply lost. (Windows reports a failed write instead of ending the program.)
void IgnoreBrokenPipes();

}  // namespace vxplatform
