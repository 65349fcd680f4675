/*
 * Runs the programming job for chips that are driven through a bootloader. RunBootloaderJob puts
 * the board into program mode, identifies it, then loads the image, programs, and optionally
 * verifies and erases the EEPROM, stopping at the first of these steps that fails. The path then
 * comes back together for one common cleanup, which restarts the chip and reports the end.
 * Everything the steps share, from link and chip ID to status text and image, travels in the
 * DeviceContext, so identification has to come first.
 */
#include <string>

#include "bootloader/BootloaderCommands.h"
#include "device/FpStatus.h"
#include "device/PortReport.h"
#include "diag/Diag.h"
#include "image/FirmwareImage.h"
#include "jobs/JobSteps.h"
#include "jobs/PortJobs.h"
#include "link/Uart.h"
#include "programmer/FlashProgrammer.h"

namespace {

// Used for both ends of the line; the bootloader and the local port must be given the same value,
// or they can no longer talk to each other.
constexpr uint32_t kProgramSpeed = 1000000;

// The names this job shows, by exact chip ID.
const char* JobChipName(uint32_t chipId) {
  // Matches the full 32-bit ID without masking, so 0x00005686 and 0x00425686 need a row each
  // although both show VX7323. An unlisted ID shows "Unknown" and does not fail the job. The names
  // are literals, so the pointer can be kept in the record.
  switch (chipId) {
    case 0x00005686:
      return "VX7323";
    case 0x00008686:
      return "VX7342";
    case 0x0000A686:
      return "VX7353";
    case 0x0000B686:
      return "VX7345";
    case 0x00425686:
      return "VX7323";
    case 0x00845686:
      return "VX7323K03";
    case 0x10004686:
      return "VX7322";
    case 0x10008686:
      return "VX7342";
    case 0x1000A686:
      return "VX7355";
    case 0x10404686:
      return "VX7322";
    case 0x10408686:
      return "VX7342";
    case 0x10804686:
      return "VX7322";
    case 0x10C04686:
      return "VX7322K03";
    case 0x11004686:
      return "VX7322W03";
    case 0x6000B686:
      return "VX7345";
    default:
      return "Unknown";
  }
}

// A failure line on the port's row; the text is shown as it stands.
void Fail(DeviceContext* context, const char* windowText) { JobFailLine(context, "%s", windowText); }

}  // namespace

// Runs its three steps in a row without returning early, so result ends as the number of the last
// step that failed: a failed device information read (4) followed by a refused speed (2) returns
// 2. The chip line and pszJobChip are set only when all three succeeded.
int BootloaderJob_IdentifyChip(DeviceContext* context) {
  const int port = context->iPort;
  int result = BL_JOB_OK;
  FP_BeginPhase(context, "identify");
  if (FP_ReadDeviceInfo(context) != 0) {
    const char* status = context->szStatusText;
    while (*status == ' ') ++status;  // a code without text leaves only the step
    FP_SetFailureCause(context, "the chip did not identify itself (%s): is the board in program mode?", status);
    DiagErr("Error reading module information - check cabling and power\n");
    Fail(context, "Error reading module information - check cabling and power");
    result = BL_JOB_DEVICE_INFO_FAILED;
  }
  // The chip is asked first, while both ends still share the old speed. Were the local port
  // switched before this, the request would go out at a speed the bootloader is not yet listening
  // at.
  if (const int status = eBL_SetBaudrate(context, kProgramSpeed); status != 0) {
    FP_SetFailureCause(context, "the bootloader refused the programming speed of %u baud (%s)", kProgramSpeed,
                       FP_StatusText(status));
    DiagErr("Error setting (bootloader) baudrate to iProgramSpeed (%d)\n", static_cast<int>(kProgramSpeed));
    Fail(context, "Error setting (bootloader) baudrate to iProgramSpeed");
    result = BL_JOB_SPEED_REFUSED;
  }
  // Follows the bootloader's change, so that the next command already goes out at the new speed.
  if (UART_SetBaudRate(context->hLink, kProgramSpeed) != 0) {
    FP_SetFailureCause(context, "the cable refused the programming speed of %u baud", kProgramSpeed);
    DiagErr("Error setting (local port) baudrate to iProgramSpeed (%d)\n", static_cast<int>(kProgramSpeed));
    result = BL_JOB_LOCAL_SPEED_FAILED;
  }
  context->iBaudRate = kProgramSpeed;
  if (result == BL_JOB_OK) {
    const uint8_t* mac = context->abMacAddress;
    context->pszJobChip = JobChipName(context->iChipId);
    ReportPortMessage(port, PORT_STATUS_OK, "Chip:%s MAC : %02X:%02X:%02X:%02X:%02X:%02X:%02X:%02X",
                      JobChipName(context->iChipId), mac[0], mac[1], mac[2], mac[3], mac[4], mac[5], mac[6], mac[7]);
  }
  return result;
}

// Expects a non-null context with an open link. imagePath may be null: this function uses it only
// to name the file in the failure line, and shows an empty name then.
int RunBootloaderJob(DeviceContext* context, const char* imagePath, bool verify, bool eraseEeprom) {
  FP_BeginJob(context);
  const int port = context->iPort;

  // A failure here is shown but does not end the job; whether the chip answers is decided by the
  // identification that follows.
  if (UART_EnterProgramMode(context->hLink) != 0) {
    DiagErr("Error entering ISP mode\n");
    Fail(context, "Error entering ISP mode");
  }
  int result = BootloaderJob_IdentifyChip(context);

  // Asked only when the EEPROM erase is wanted and identification succeeded; otherwise the pointer
  // stays null and the branch below is decided by result alone.
  const char* missingExtension = eraseEeprom && result == BL_JOB_OK ? FP_MissingEepromExtensionClass(context) : nullptr;
  if (missingExtension) {
    // Refused before the flash is erased: the board is left as it came.
    FP_SetFailureCause(context,
                       "no programmer extension file for %s (Extension%s in [Config], or --extension %s=FILE); "
                       "nothing was written",
                       missingExtension, missingExtension, missingExtension);
    Fail(context, " Error erasing EEPROM");
    result = BL_JOB_EEPROM_FAILED;
  } else if (result == BL_JOB_OK) {
    // From here each condition runs one step, and a nonzero return picks that step's result and
    // skips the rest. The comma expressions begin the phase just before its step, so a phase that
    // was not requested is never begun.
    FP_BeginPhase(context, "program");
    if (FP_LoadJobImage(context, imagePath) != 0) {
      FP_SetFailureCause(context, "%s", context->szStatusText);
      JobFailLine(context, " Error with firmware file %s", imagePath ? imagePath : "");
      result = BL_JOB_FILE_FAILED;
    } else if (FP_ProgramFlash(context, ProgressCallback, nullptr, context) != 0) {
      FP_SetFailureCause(context, "%s", context->szStatusText);
      Fail(context, " Error with flashing");
      result = BL_JOB_PROGRAM_FAILED;
    } else if (verify && (FP_BeginPhase(context, "verify"), FP_VerifyFlash(context, ProgressCallback, context) != 0)) {
      FP_SetFailureCause(context, "%s", context->szStatusText);
      Fail(context, " Error in verification");
      result = BL_JOB_VERIFY_FAILED;
    } else if (eraseEeprom &&
               (FP_BeginPhase(context, "eeprom"), FP_EraseEeprom(context, 1, ProgressCallback, context) != 0)) {
      FP_SetFailureCause(context, "%s", context->szStatusText);
      Fail(context, " Error erasing EEPROM");
      result = BL_JOB_EEPROM_FAILED;
    }
  }

  // Reached on every path, also after a failed identification, so the image is released and the
  // chip leaves program mode whatever the result.
  FP_BeginPhase(context, nullptr);
  FP_ReleaseImage(context);
  UART_LeaveProgramMode(context->hLink);
  // May replace result with PORT_JOB_STOPPED, so it has to come before the success test below.
  result = JobEndStopped(context, result);
  ReportPortProgress(port, PROGRESS_JOB_ENDED);
  if (result == BL_JOB_OK) {
    // Steps left out are named in brackets: a text of "x" gives " Flash Program OK! (x)", an empty
    // one adds nothing.
    const std::string skipped = FP_SkippedText(*context);
    ReportPortMessage(port, PORT_STATUS_OK, " Flash Program OK!%s%s%s", skipped.empty() ? "" : " (", skipped.c_str(),
                      skipped.empty() ? "" : ")");
  }
  return result;
}
