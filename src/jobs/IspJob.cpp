/*
 * Runs the programming job for the VX7395 over its ISP commands. RunIspJob enters program mode,
 * hands the chip work to ProgramChip and then does the cleanup and the end report itself.
 * ProgramChip goes from identification through image checks, erase, programming and the optional
 * steps to the reset, and returns at the first failure with that step's number. Chip data, image
 * and status text pass between the steps in the DeviceContext, which is why identification and
 * memory information come before all else.
 */
#include <string>

#include "device/FpStatus.h"
#include "device/PortReport.h"
#include "diag/Diag.h"
#include "image/FirmwareImage.h"
#include "isp/IspCommands.h"
#include "isp/IspFlash.h"
#include "jobs/JobSteps.h"
#include "jobs/PortJobs.h"
#include "link/Uart.h"

// Returns at the first failed request, except for the MAC. The memory information must succeed
// here because ProgramChip later relies on what is known of the flash, such as its size, before it
// erases anything.
int IspJob_IdentifyChip(DeviceContext* context) {
  const int port = context->iPort;
  FP_BeginPhase(context, "identify");
  if (VX7395_Identify(context) != FP_OK) {
    DiagErr("Error reading module information - check cabling and power\n");
    JobFailLine(context, "Error reading module information - check cabling and power");
    return ISP_JOB_IDENTIFY_FAILED;
  }
  if (const int status = VX7395_ReadMemoryInfo(context); status != FP_OK) {
    FP_SetFailureCause(context, "no valid reply to the memory information request (%s)", FP_StatusText(status));
    DiagErr("Error get memory information - check cabling and power\n");
    JobFailLine(context, "Error getting memory information - check cabling and power");
    return ISP_JOB_MEMORY_INFO_FAILED;
  }
  // A failed MAC read only puts a line on the port's row: identification goes on and still returns
  // ISP_JOB_OK, so a board is not refused for it.
  if (VX7395_ReadMac(context) != FP_OK) {
    DiagErr("Error reading MAC Address\n");
    JobFailLine(context, "Error reading MAC Address");
  }
  const uint8_t* mac = context->abMacAddress;
  context->pszJobChip = "VX7395";
  // Prints the array in index order, while the success line of RunIspJob runs from mac[7] down to
  // mac[0]. Bytes 01 02 .. 08 therefore show as 01:02:..:08 here and as 08:07:..:01 there.
  ReportPortMessage(port, PORT_STATUS_OK, "Chip: MAC : %02X:%02X:%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2],
                    mac[3], mac[4], mac[5], mac[6], mac[7]);
  return ISP_JOB_OK;
}

namespace {

// The steps between identification and the final reset; returns the job's result.
int ProgramChip(DeviceContext* context, const char* imagePath, bool verify, bool eraseEeprom) {
  // Nothing has been written to the flash up to this point, nor is it by the two image checks
  // below; the erase is the first step that changes the board.
  if (const int result = IspJob_IdentifyChip(context); result != ISP_JOB_OK) return result;
  // A line that requires proof must not get a board it cannot prove: refused before the
  // erase, so that the board keeps what it had.
  if (verify && context->bRequireVerified && !(context->bFlashAccess & VX7395_ACCESS_VERIFY)) {
    FP_SetFailureCause(context, "a verified board is required (--require-verified, RequireVerified=1)");
    JobFailLine(context, " Error in verification: the chip does not allow reading its flash back");
    return ISP_JOB_VERIFY_FAILED;
  }
  if (FP_LoadJobImage(context, imagePath) != FP_OK) {
    FP_SetFailureCause(context, "%s", context->szStatusText);
    JobFailLine(context, " Error with firmware file %s", imagePath ? imagePath : "");
    return ISP_JOB_IMAGE_FAILED;
  }
  // An image the chip cannot hold is said as such, before the erase (the erase of a too
  // small flash would fail and blame the chip).
  if (context->iImageFileLength > context->iFlashSize) {
    // Only a larger image is refused; one of exactly the flash size passes. With a flash of 1000
    // bytes, 1000 go on and 1001 stop here.
    FP_SetFailureCause(context, "the image has %u bytes, the chip reports a flash of %u bytes",
                       context->iImageFileLength, context->iFlashSize);
    JobFailLine(context, " Error with firmware file %s: larger than the chip's flash", imagePath ? imagePath : "");
    return ISP_JOB_IMAGE_FAILED;
  }
  FP_BeginPhase(context, "erase");
  // The status covers the blank check as well, so programming starts only on a flash that was
  // erased and found blank.
  if (const int status = VX7395_EraseFlash(context); status != FP_OK) {
    FP_SetFailureCause(context, "the flash erase or its blank check failed (%s)", FP_StatusText(status));
    DiagErr("Error erasing flash\n");
    JobFailLine(context, "Error erasing Flash. Is it a VX7395?");
    return ISP_JOB_ERASE_FAILED;
  }
  FP_BeginPhase(context, "program");
  if (VX7395_ProgramFlash(context, ProgressCallback, context) != FP_OK) {
    FP_SetFailureCause(context, "%s", context->szStatusText);
    JobFailLine(context, " Error with flashing");
    return ISP_JOB_PROGRAM_FAILED;
  }
  // The phase is begun before the call, so that a failure inside it is booked under "verify";
  // without verify neither line does anything.
  if (verify) FP_BeginPhase(context, "verify");
  if (verify && VX7395_VerifyFlash(context, ProgressCallback, context) != FP_OK) {
    FP_SetFailureCause(context, "%s", context->szStatusText);
    JobFailLine(context, " Error in verification");
    return ISP_JOB_VERIFY_FAILED;
  }
  if (eraseEeprom) FP_BeginPhase(context, "eeprom");
  // Comes after verification, so a board whose flash does not match the image keeps its EEPROM.
  if (eraseEeprom && VX7395_EraseEeprom(context, ProgressCallback, context) != FP_OK) {
    FP_SetFailureCause(context, "%s", context->szStatusText);
    JobFailLine(context, " Error erasing EEPROM");
    return ISP_JOB_PROGRAM_FAILED;
  }
  FP_BeginPhase(context, "reset");
  // Sent only when all earlier steps succeeded; after a failure the restart is left to
  // UART_LeaveProgramMode in RunIspJob. A reset without a valid reply fails the job even though
  // the flash is already programmed.
  if (const int status = VX7395_Reset(context); status != FP_OK) {
    FP_SetFailureCause(context, "no valid reply to the reset request (%s)", FP_StatusText(status));
    JobFailLine(context, " Error reset chip");
    return ISP_JOB_PROGRAM_FAILED;
  }
  return ISP_JOB_OK;
}

}  // namespace

int RunIspJob(DeviceContext* context, const char* imagePath, bool verify, bool eraseEeprom) {
  // Without a record there is no port to report to, so this path returns before the first report
  // and skips the cleanup.
  if (!context) return ISP_JOB_IDENTIFY_FAILED;
  FP_BeginJob(context);
  const int port = context->iPort;
  // The job carries on after this line; if the chip really is not in program mode, its
  // identification fails and gives the result.
  if (UART_EnterProgramMode(context->hLink) != 0) {
    DiagErr("Error entering ISP mode\n");
    JobFailLine(context, "Error entering ISP mode");
  }
  // ProgramChip has many early returns; keeping them inside one call lets the cleanup below run
  // once for all of them.
  int result = ProgramChip(context, imagePath, verify, eraseEeprom);
  FP_BeginPhase(context, nullptr);

  // Whatever happened: drop the image, restart the chip into its own program, and tell
  // the window the job is over before the success line.
  FP_ReleaseImage(context);
  UART_LeaveProgramMode(context->hLink);
  // Must come before the success test: a job that finished its steps but was stopped gets
  // PORT_JOB_STOPPED and no success line.
  result = JobEndStopped(context, result);
  ReportPortProgress(port, PROGRESS_JOB_ENDED);
  if (result == ISP_JOB_OK) {
    // The chip delivers the address last byte first, so the line below counts down from mac[7] to
    // show the most significant byte first.
    const uint8_t* mac = context->abMacAddress;
    const std::string skipped = FP_SkippedText(*context);
    ReportPortMessage(port, PORT_STATUS_OK,
                      "VX7395 MAC : %02X:%02X:%02X:%02X:%02X:%02X:%02X:%02X Flash Program OK!%s%s%s", mac[7], mac[6],
                      mac[5], mac[4], mac[3], mac[2], mac[1], mac[0], skipped.empty() ? "" : " (", skipped.c_str(),
                      skipped.empty() ? "" : ")");
  }
  return result;
}
