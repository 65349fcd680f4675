/*
 * Supplies the POSIX wording for help texts as one table, built on the first call and shared by
 * reference afterwards.
 */
#include "platform/HelpWords.h"

namespace vxplatform {

const HelpWords& PlatformHelpWords() {
  // Filled by position: a string added or moved here must match the order in HelpWords.
  static const HelpWords words = {
      "$XDG_CONFIG_HOME/vxprog",
      "~/.config/vxprog",
      "$XDG_STATE_HOME/vxprog",
      "~/.local/state/vxprog",
      "$XDG_DATA_HOME/vxprog",
      "~/.local/share/vxprog",
      "/etc/vxprog/vxprog.ini",
      "$VXPROG_STATION_SETTINGS",
      "/var/lib/vxprog",
      "must not be readable by others (a station-wide key: root-owned, one group may read it, mode 0640)",
      "/dev/null",
      "/dev/ttyUSB0",
      "libftdi1|d2xx",
      "the library that drives the USB cables: libftdi1 (the default)\n"
      "or the cable vendor's D2XX library",
  };
  return words;
}

}  // namespace vxplatform
