#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/File.h"

namespace vx {

// Reading a file that someone named (a firmware image, a settings file, a key file)
// without trusting what the name stands for: the file is opened without blocking (a FIFO
// with no writer, or a device, must never hang the reader), checked to be a regular file
// and to be at most maxBytes long, and only then read.

enum class InputFileProblem {
  None,
  Missing,     // no such file (or an empty path)
  NotRegular,  // a directory, a FIFO, a device, a socket
  TooBig,      // longer than the caller's limit
  Unreadable,  // exists but cannot be opened or read (permissions, I/O error)
};

// What a path that is not a regular file is ("is a directory", "is a FIFO, not a regular
// file", ...), for a message after the path.
const char* NotRegularReason(vxplatform::FileType type);

// Opens the file and checks it. Returns an open binary stream and the file's size, or null
// with the problem and a one-line reason (without the path).
std::FILE* OpenInputFile(const std::string& path, uint64_t maxBytes, uint64_t* size, InputFileProblem* problem,
                         std::string* reason);

// Checks the file as OpenInputFile does and closes it again.
InputFileProblem CheckInputFile(const std::string& path, uint64_t maxBytes, uint64_t* size, std::string* reason);

// Reads the whole file after the checks; a file that grows beyond maxBytes while it is
// read counts as too big. Returns false with the problem and reason.
bool ReadInputFile(const std::string& path, uint64_t maxBytes, std::string* contents, InputFileProblem* problem,
                   std::string* reason);

}  // namespace vx
