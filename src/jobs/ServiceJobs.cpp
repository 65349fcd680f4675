#include <cstdio>
#include <string>
#include <vector>

#include "device/FpStatus.h"
#include "device/PortReport.h"
#include "diag/Diag.h"
#include "image/FirmwareImage.h"
#include "isp/IspCommands.h"
#include "isp/IspFlash.h"
#include "jobs/JobSteps.h"
#include "jobs/PortJobs.h"
#include "link/Uart.h"
#include "platform/ErrorText.h"
#include "platform/File.h"
#include "programmer/FlashProgrammer.h"
#include "util/Format.h"

namespace {

// Writes the bytes to a new file beside path and renames it over path once they are all
// on disk, so that a failed read or a full disk never leaves a partial dump under the
// name asked for.
bool WriteWholeFile(const char* path, const std::vector<uint8_t>& bytes, std::string* error) {
  const std::string part = std::string(path) + ".part";
  int failure = 0;
  if (!vxplatform::WriteFileSynced(part, bytes.data(), bytes.size(), 0644, 0, &failure) ||
      !vxplatform::RenameOver(part, path, &failure)) {
    *error = vxplatform::ErrnoText(failure);
    vxplatform::RemoveFile(part);
    return false;
  }
  return true;
}

// The read-back's end: the dump written to its file, or the failure lines.
int SaveDump(DeviceContext* context, const char* path, const std::vector<uint8_t>& bytes) {
  std::string error;
  if (WriteWholeFile(path, bytes, &error)) return 0;
  FP_SetFailureCause(context, "%s: %s", path, error.c_str());
  DiagErr("Error writing %s: %s\n", path, error.c_str());
  JobFailLine(context, " Error writing file %s", path);
  return SERVICE_JOB_FILE_WRITE_FAILED;
}

int ReadFailed(DeviceContext* context) {
  FP_SetFailureCause(context, "%s", context->szStatusText);
  JobFailLine(context, " Error reading flash");
  return SERVICE_JOB_READ_FAILED;
}

// The part of a VX7395 service job between identification and the final reset. *done
// receives the end of the success line.
int IspService(JobOperation job, DeviceContext* context, const char* path, std::string* done) {
  if (const int result = IspJob_IdentifyChip(context); result != ISP_JOB_OK) return result;
  const bool readable = (context->bFlashAccess & VX7395_ACCESS_VERIFY) != 0;
  switch (job) {
    case JobOperation::Info:
      *done = vx::Format("Info OK! (flash %u bytes%s)", context->iFlashSize,
                         readable ? "" : ", the chip does not allow reading it back");
      return ISP_JOB_OK;
    case JobOperation::Verify:
      if (FP_LoadJobImage(context, path) != FP_OK) {
        FP_SetFailureCause(context, "%s", context->szStatusText);
        JobFailLine(context, " Error with firmware file %s", path);
        return ISP_JOB_IMAGE_FAILED;
      }
      if (!readable) {
        // Nothing could be compared: never an OK.
        FP_SetFailureCause(context, "the chip does not allow reading its flash back");
        JobFailLine(context, " Error in verification");
        return ISP_JOB_VERIFY_FAILED;
      }
      if (VX7395_UseProgramSpeed(context) != FP_OK || VX7395_VerifyFlash(context, ProgressCallback, context) != FP_OK ||
          !context->bVerified) {
        FP_SetFailureCause(context, "%s", context->szStatusText);
        JobFailLine(context, " Error in verification");
        return ISP_JOB_VERIFY_FAILED;
      }
      *done = "Flash Verify OK!";
      return ISP_JOB_OK;
    case JobOperation::Read: {
      if (!readable) {
        FP_SetStatus(context, FP_PROTECTED, "the chip does not allow reading its flash back");
        return ReadFailed(context);
      }
      std::vector<uint8_t> bytes(context->iFlashSize);
      if (VX7395_UseProgramSpeed(context) != FP_OK ||
          VX7395_ReadFlash(context, bytes.data(), context->iFlashSize, ProgressCallback, context) != FP_OK)
        return ReadFailed(context);
      if (const int result = SaveDump(context, path, bytes); result != 0) return result;
      *done = vx::Format("Flash Read OK! (%u bytes)", context->iFlashSize);
      return ISP_JOB_OK;
    }
    case JobOperation::Erase:
      if (const int status = VX7395_EraseWholeFlash(context); status != FP_OK) {
        FP_SetFailureCause(context, "the flash erase or its blank check failed (%s)", FP_StatusText(status));
        JobFailLine(context, "Error erasing Flash. Is it a VX7395?");
        return ISP_JOB_ERASE_FAILED;
      }
      *done = "Flash Erase OK!";
      return ISP_JOB_OK;
    case JobOperation::Program:
      break;
  }
  // Programming is not a service job: never an OK for a job that did nothing.
  JobFailLine(context, "Not a service job");
  return ISP_JOB_IDENTIFY_FAILED;
}

// The same for the older family, after identification and the speed change.
int BootloaderService(JobOperation job, DeviceContext* context, const char* path, std::string* done) {
  const uint32_t flashSize = FP_SelectedFlashSize(context);
  switch (job) {
    case JobOperation::Info:
      *done = vx::Format(" Info OK! (flash %u bytes%s)", flashSize,
                         context->iCodeProtection == FP_PROTECTION_ON ? ", code protection on" : "");
      return BL_JOB_OK;
    case JobOperation::Verify:
      if (FP_LoadJobImage(context, path) != 0) {
        FP_SetFailureCause(context, "%s", context->szStatusText);
        JobFailLine(context, " Error with firmware file %s", path);
        return BL_JOB_FILE_FAILED;
      }
      if (FP_VerifyFlash(context, ProgressCallback, context) != 0 || !context->bVerified) {
        FP_SetFailureCause(context, "%s", context->szStatusText);
        JobFailLine(context, " Error in verification");
        return BL_JOB_VERIFY_FAILED;
      }
      *done = " Flash Verify OK!";
      return BL_JOB_OK;
    case JobOperation::Read: {
      std::vector<uint8_t> bytes(flashSize);
      if (flashSize == 0 || FP_ReadFlash(context, bytes.data(), flashSize, ProgressCallback, context) != 0)
        return ReadFailed(context);
      if (const int result = SaveDump(context, path, bytes); result != 0) return result;
      *done = vx::Format(" Flash Read OK! (%u bytes)", flashSize);
      return BL_JOB_OK;
    }
    case JobOperation::Erase:
      if (FP_EraseFlash(context, ProgressCallback, context) != 0) {
        FP_SetFailureCause(context, "%s", context->szStatusText);
        JobFailLine(context, " Error erasing flash");
        return BL_JOB_PROGRAM_FAILED;
      }
      // A protected chip erases when told to but hides its flash from the check.
      *done = context->bEraseProven ? " Flash Erase OK!"
                                    : " Flash Erase OK! (not checked: the chip's code protection hides its flash)";
      return BL_JOB_OK;
    case JobOperation::Program:
      break;
  }
  JobFailLine(context, "Not a service job");
  return BL_JOB_PROGRAM_FAILED;
}

// What every service job begins with: a clean record and the chip in program mode.
void BeginServiceJob(DeviceContext* context) {
  FP_BeginJob(context);
  if (UART_EnterProgramMode(context->hLink) != 0) {
    DiagErr("Error entering ISP mode\n");
    JobFailLine(context, "Error entering ISP mode");
  }
}

// And ends with: the image dropped, the chip restarted into its own program, the end of
// the job reported before the success line; a stopped job says so and ends as stopped.
void EndServiceJob(DeviceContext* context, int* result) {
  FP_ReleaseImage(context);
  UART_LeaveProgramMode(context->hLink);
  *result = JobEndStopped(context, *result);
  ReportPortProgress(context->iPort, PROGRESS_JOB_ENDED);
}

}  // namespace

int RunIspServiceJob(JobOperation job, DeviceContext* context, const char* path) {
  if (!context) return ISP_JOB_IDENTIFY_FAILED;
  BeginServiceJob(context);
  std::string done;
  int result = IspService(job, context, path ? path : "", &done);
  // The chip is restarted into its own program as after programming, also when it only
  // answered questions.
  if (result == ISP_JOB_OK) {
    if (const int status = VX7395_Reset(context); status != FP_OK) {
      FP_SetFailureCause(context, "no valid reply to the reset request (%s)", FP_StatusText(status));
      JobFailLine(context, " Error reset chip");
      result = ISP_JOB_PROGRAM_FAILED;
    }
  }
  EndServiceJob(context, &result);
  if (result == ISP_JOB_OK) {
    const uint8_t* mac = context->abMacAddress;
    ReportPortMessage(context->iPort, PORT_STATUS_OK, "VX7395 MAC : %02X:%02X:%02X:%02X:%02X:%02X:%02X:%02X %s", mac[7],
                      mac[6], mac[5], mac[4], mac[3], mac[2], mac[1], mac[0], done.c_str());
  }
  return result;
}

int RunBootloaderServiceJob(JobOperation job, DeviceContext* context, const char* path) {
  if (!context) return BL_JOB_DEVICE_INFO_FAILED;
  BeginServiceJob(context);
  std::string done;
  int result = BootloaderJob_IdentifyChip(context);
  if (result == BL_JOB_OK) result = BootloaderService(job, context, path ? path : "", &done);
  EndServiceJob(context, &result);
  if (result == BL_JOB_OK) ReportPortMessage(context->iPort, PORT_STATUS_OK, "%s", done.c_str());
  return result;
}
