#pragma once
#include "device/DeviceContext.h"

// The two port jobs, run on the port's worker thread with the worker's record (its link
// open at the family's opening speed) and the job's inputs. Each reports every step to
// the port's row, ends with progress 101 whatever happens, and returns its result number
// (0 success).

// The VX7395 job over the ISP protocol.
int RunIspJob(DeviceContext* context, const char* imagePath, bool verify, bool eraseEeprom);

// The older-family job (VX734x, VX735x) over the ROM bootloader.
int RunBootloaderJob(DeviceContext* context, const char* imagePath, bool verify, bool eraseEeprom);
