#pragma once
#include "device/DeviceContext.h"

// What the programming jobs and the service jobs share: their result numbers and their
// first steps, each reporting to the port's row as the programming job does.

constexpr int ISP_JOB_OK = 0;
constexpr int ISP_JOB_IDENTIFY_FAILED = 1;
constexpr int ISP_JOB_MEMORY_INFO_FAILED = 2;
constexpr int ISP_JOB_IMAGE_FAILED = 5;
constexpr int ISP_JOB_VERIFY_FAILED = 7;
constexpr int ISP_JOB_ERASE_FAILED = 8;
constexpr int ISP_JOB_PROGRAM_FAILED = 9;  // also the EEPROM erase and the final reset

constexpr int BL_JOB_OK = 0;
constexpr int BL_JOB_SPEED_REFUSED = 2;
constexpr int BL_JOB_LOCAL_SPEED_FAILED = 3;
constexpr int BL_JOB_DEVICE_INFO_FAILED = 4;
constexpr int BL_JOB_FILE_FAILED = 5;
constexpr int BL_JOB_PROGRAM_FAILED = 6;
constexpr int BL_JOB_VERIFY_FAILED = 7;
constexpr int BL_JOB_EEPROM_FAILED = 9;

// The service jobs' own results, the same for both families.
constexpr int SERVICE_JOB_READ_FAILED = 10;        // the flash could not be read (or may not be)
constexpr int SERVICE_JOB_FILE_WRITE_FAILED = 11;  // the flash was read, its file not written

// A job the operator stopped (DeviceContext::bStopRequested) returns PORT_JOB_STOPPED
// after its cleanup, with this red line as its only failure line.
constexpr const char* JOB_STOPPED_LINE = "Stopped by the operator";

// A failure line on the port's row, left out once the job was stopped: its steps then
// fail only because it sends no more frames, which is no fault of the board.
void JobFailLine(DeviceContext* context, const char* format, ...) __attribute__((format(VX_PRINTF, 2, 3)));
// At a job's end, after the chip was restarted and before its end report: a stopped job
// reports JOB_STOPPED_LINE and returns PORT_JOB_STOPPED; any other returns result.
int JobEndStopped(DeviceContext* context, int result);

// A VX7395 in program mode: identification, memory information and MAC, then the chip
// line. 0, or the job's result.
int IspJob_IdentifyChip(DeviceContext* context);
// An older chip in its bootloader: device information, the programming speed on both
// ends, then the chip line. 0, or the job's result.
int BootloaderJob_IdentifyChip(DeviceContext* context);
