#include "station/FirmwareFile.h"

#include <cctype>

#include "device/DeviceContext.h"
#include "device/FpStatus.h"
#include "image/FirmwareImage.h"
#include "settings/Settings.h"
#include "util/InputFile.h"

namespace vxstation {

FirmwareCheck CheckFirmwareFile(const std::string& path, uint64_t* size, std::string* reason) {
  uint64_t bytes = 0;
  std::string why;
  // No limit here: a too big file is told apart below, with its size.
  const vx::InputFileProblem problem = vx::CheckInputFile(path, UINT64_MAX, &bytes, &why);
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
  if (size) *size = bytes;
  if (bytes == 0) {
    if (reason) *reason = "0 bytes";
    return FirmwareCheck::Empty;
  }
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
    case FirmwareCheck::Changed:
      return "Firmware changed while it was read!";
    case FirmwareCheck::NotExpected:
      return "Firmware is not the expected image!";
  }
  return "";
}

namespace {

std::string Hex(const uint8_t* bytes, size_t length) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < length; ++i) {
    hex += kHex[bytes[i] >> 4];
    hex += kHex[bytes[i] & 15];
  }
  return hex;
}

}  // namespace

FirmwareCheck ReadRunFirmware(const std::string& path, const std::string& expectedSha256, RunFirmware* firmware,
                              std::string* reason) {
  uint64_t checked = 0;
  if (const FirmwareCheck check = CheckFirmwareFile(path, &checked, reason); check != FirmwareCheck::Ok) return check;
  DeviceContext scratch;  // only for the status message of the read
  FP_SharedRunImage image;
  if (FP_ReadRunImage(&scratch, path.c_str(), &image) != FP_OK) {
    if (reason) *reason = scratch.szStatusText;
    return FirmwareCheck::Unreadable;
  }
  // Replaced or rewritten between the check and the read: nothing of it is programmed.
  if (image->iSize != checked) {
    if (reason)
      *reason = std::to_string(checked) + " bytes when checked, " + std::to_string(image->iSize) + " when read";
    return FirmwareCheck::Changed;
  }
  const std::string sha256 = Hex(image->abSha256, sizeof image->abSha256);
  if (!expectedSha256.empty() && sha256 != expectedSha256) {
    if (reason) *reason = "SHA-256 " + sha256 + ", expected " + expectedSha256;
    return FirmwareCheck::NotExpected;
  }
  if (firmware) {
    firmware->image = std::move(image);
    firmware->size = static_cast<uint32_t>(checked);
    firmware->sha256 = sha256;
  }
  return FirmwareCheck::Ok;
}

std::optional<std::string> ParseSha256Hex(const std::string& text) {
  if (text.size() != 64) return std::nullopt;
  std::string lower;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return lower;
}

bool ChooseExpectedSha256(const std::optional<std::string>& option, std::string* sha256, std::string* error) {
  std::string text;
  std::string where;
  if (option) {
    text = *option;
    where = "--expect-sha256";
  } else {
    char buffer[CFG_STRING_SIZE] = {};
    Cfg_ReadString(CFG_GLOBAL, EXPECT_SHA256_SETTING, "", buffer);
    text = buffer;
    where = "settings file " + Cfg_GetPath() + ", " + EXPECT_SHA256_SETTING;
  }
  sha256->clear();
  if (text.empty() && !option) return true;
  const std::optional<std::string> parsed = ParseSha256Hex(text);
  if (!parsed) {
    *error = where + ": \"" + text + "\" is not a SHA-256 (64 hex digits)";
    return false;
  }
  *sha256 = *parsed;
  return true;
}

bool ChooseRequireVerified(std::optional<bool> option) {
  return option ? *option : Cfg_ReadInt(CFG_GLOBAL, REQUIRE_VERIFIED_SETTING, 0) != 0;
}

}  // namespace vxstation
