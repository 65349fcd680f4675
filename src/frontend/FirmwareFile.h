#pragma once
#include <cstdint>
#include <string>

// The check that both front ends make on the firmware file before any port is touched:
// it exists, is a regular file (never a FIFO or a device, which would hang or never end
// when the jobs read it), is not empty, and is at most FP_MAX_IMAGE_SIZE bytes.
namespace vxfront {

enum class FirmwareCheck { Ok, NotExist, NotRegular, Empty, TooBig, Unreadable };

// size receives the file's size when it is known (Ok, Empty, TooBig); reason a one-line
// detail for a command line (the system's text, the kind of file).
FirmwareCheck CheckFirmwareFile(const std::string& path, uint64_t* size, std::string* reason);

// The window's text for a refused file, shown on row 1 ("Firmware not exist!",
// "Firmware too big!", ...); empty for Ok.
const char* FirmwareCheckText(FirmwareCheck check);

}  // namespace vxfront
