#include "station/FilesHelp.h"

namespace vxstation {

std::string FilesHelp(const std::string& program) {
  return "\n"
         "Files:\n"
         "  settings     --settings FILE; else VX734xProgramer.ini beside the program when it\n"
         "               exists and can be written; else $XDG_CONFIG_HOME/vxprog/vxprog.ini\n"
         "               (~/.config/vxprog/vxprog.ini). Both programs share it. Keys it lacks\n"
         "               come from the station-wide /etc/vxprog/vxprog.ini (another with\n"
         "               $VXPROG_STATION_SETTINGS), which vxprog never writes\n"
         "  log          --log FILE; else $XDG_STATE_HOME/vxprog/" +
         program +
         ".log\n"
         "               (~/.local/state/vxprog/" +
         program +
         ".log), rotated at 5 MiB, three kept;\n"
         "               else in the temporary folder\n"
         "  records      --database FILE|URI, or [Config] Database; else\n"
         "               $XDG_DATA_HOME/vxprog/production.sqlite\n"
         "               (~/.local/share/vxprog/production.sqlite); with a line's server\n"
         "               (postgresql://...) that file holds each record until it is forwarded\n"
         "  unlock key   --unlock-key-file FILE, or the settings file holding IspUnlockKey, must\n"
         "               not be readable by others (a station-wide key: root-owned, one group\n"
         "               may read it, mode 0640)\n";
}

}  // namespace vxstation
