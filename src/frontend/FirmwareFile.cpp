/*
 * Decides whether a firmware file may be used and gives the text for a refusal. CheckFirmwareFile
 * lets CheckInputFile examine the path, maps its problem to a FirmwareCheck, and judges the size
 * itself; FirmwareCheckText turns that result into a fixed message.
 */
#include "frontend/FirmwareFile.h"

#include "device/DeviceContext.h"
#include "util/InputFile.h"

namespace vxfront {

FirmwareCheck CheckFirmwareFile(const std::string& path, uint64_t* size, std::string* reason) {
  uint64_t bytes = 0;
  std::string why;
  // No limit here: a too big file is told apart below, with its size.
  const vx::InputFileProblem problem = vx::CheckInputFile(path, UINT64_MAX, &bytes, &why);
  // Copied before the switch so that every early return carries the detail; the size checks below
  // replace it with their own.
  if (reason) *reason = why;
  switch (problem) {
    case vx::InputFileProblem::None:
      break;
    case vx::InputFileProblem::Missing:
      return FirmwareCheck::NotExist;
    case vx::InputFileProblem::NotRegular:
      return FirmwareCheck::NotRegular;
    case vx::InputFileProblem::TooBig:
      return FirmwareCheck::TooBig;
    case vx::InputFileProblem::Unreadable:
      return FirmwareCheck::Unreadable;
  }
  // Stored before the size checks, so a caller can show the size of an empty or too big file as
  // well.
  if (size) *size = bytes;
  if (bytes == 0) {
    if (reason) *reason = "0 bytes";
    return FirmwareCheck::Empty;
  }
  // A file of exactly FP_MAX_IMAGE_SIZE bytes passes.
  if (bytes > FP_MAX_IMAGE_SIZE) {
    if (reason) *reason = std::to_string(bytes) + " bytes, at most " + std::to_string(FP_MAX_IMAGE_SIZE);
    return FirmwareCheck::TooBig;
  }
  return FirmwareCheck::Ok;
}

const char* FirmwareCheckText(FirmwareCheck check) {
  switch (check) {
    case FirmwareCheck::Ok:
      return "";
    case FirmwareCheck::NotExist:
      return "Firmware not exist!";
    case FirmwareCheck::NotRegular:
      return "Firmware is not a regular file!";
    case FirmwareCheck::Empty:
      return "Firmware file is empty!";
    case FirmwareCheck::TooBig:
      return "Firmware too big!";
    case FirmwareCheck::Unreadable:
      return "Firmware cannot be read!";
  }
  return "";
}

}  // namespace vxfront
