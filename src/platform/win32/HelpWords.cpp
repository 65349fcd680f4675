/*
 * Supplies the Windows wording for paths, device names and the USB library, as one constant table
 * that callers read by reference.
 */
#include "platform/HelpWords.h"

namespace vxplatform {

const HelpWords& PlatformHelpWords() {
  // Filled by position, so each entry must keep its place; built on the first call and shared
  // afterwards.
  static const HelpWords words = {
      "%APPDATA%\\vxprog",
      nullptr,
      "%LOCALAPPDATA%\\vxprog",
      nullptr,
      "%LOCALAPPDATA%\\vxprog",
      nullptr,
      "%ProgramData%\\vxprog\\vxprog.ini",
      "%VXPROG_STATION_SETTINGS%",
      "%ProgramData%\\vxprog",
      "must not be readable by every user (an access list that lets Everyone, Users, Authenticated Users or "
      "Interactive read it is refused)",
      "NUL",
      "COM7",
      "d2xx",
      "the library that drives the USB cables: the cable vendor's\n"
      "D2XX library (ftd2xx.dll, installed with its driver)",
  };
  return words;
}

}  // namespace vxplatform
