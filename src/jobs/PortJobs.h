#pragma once
#include "device/DeviceContext.h"
#include "jobs/JobSpec.h"

// The two port jobs, run on the port's worker thread with the worker's record (its link
// open at the family's opening speed) and the job's inputs. Each reports every step to
// the port's row, ends with progress 101 whatever happens, and returns its result number
// (0 success). A job programs (or verifies against) the run's image in the record's
// pRunImage when the worker handed one over, else the file at imagePath.

// The VX7395 job over the ISP protocol.
int RunIspJob(DeviceContext* context, const char* imagePath, bool verify, bool eraseEeprom);

// The older-family job (VX734x, VX735x) over the ROM bootloader.
int RunBootloaderJob(DeviceContext* context, const char* imagePath, bool verify, bool eraseEeprom);

// The service jobs of the command line, on the same record, cable and row as the
// programming jobs and with the same lines for the steps they share: Info identifies the
// chip and writes nothing; Verify reads the flash back and compares it with the image
// file at path; Read writes the whole flash into the file at path (where the chip allows
// reading it); Erase erases the flash and proves it blank. Each ends with progress 101
// and, on success, a green line.
int RunIspServiceJob(JobOperation job, DeviceContext* context, const char* path);
int RunBootloaderServiceJob(JobOperation job, DeviceContext* context, const char* path);
