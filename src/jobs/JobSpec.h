#pragma once
#include <string>

#include "image/FirmwareImage.h"

// The two chip families a station programs, as one value everywhere: the request, the
// job, the record, the display.
enum class ChipFamily { Older, Vx7395 };

// What a port's job does.
enum class JobOperation {
  Program,  // erase, program and (optionally) verify the image, then restart the chip
  Info,     // identify the chip; write nothing
  Verify,   // read the flash back and compare it with the image
  Read,     // write the whole flash into outputFile
  Erase,    // erase the flash and prove it blank
};

// One port's job as a value: the run builds it once, the port's worker carries it to its
// thread unchanged, and the job takes everything it needs from it. The image is the run's
// bytes, read once before any port started: a job never opens the image file itself.
struct JobSpec {
  ChipFamily family = ChipFamily::Vx7395;
  JobOperation operation = JobOperation::Program;
  // The run's image (Program, Verify); null when the file could not be read, which the
  // job reports as a firmware-file error.
  FP_SharedRunImage image;
  // The image file's path as the job's lines name it.
  std::string imagePath;
  // Read: the file the flash goes into.
  std::string outputFile;
  bool verify = true;
  bool eraseEeprom = false;
  // A board whose flash cannot be read back fails instead of passing unverified.
  bool requireVerified = false;
  // How many times one request is sent at most when its reply comes damaged, cut short or
  // not at all, where the protocol makes a second send safe (1: never again).
  int attempts = 1;
};
