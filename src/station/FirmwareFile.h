#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "device/DeviceContext.h"
#include "platform/File.h"

// The check that both front ends make on the firmware file before any port is touched:
// it exists, is a regular file (never a FIFO or a device, which would hang or never end
// when the jobs read it), is not empty, and is at most FP_MAX_IMAGE_SIZE bytes.
namespace vxstation {

enum class FirmwareCheck { Ok, NotExist, NotRegular, Empty, TooBig, Unreadable, Changed, NotExpected };

// size receives the file's size when it is known (Ok, Empty, TooBig); reason a one-line
// detail for a command line (the system's text, the kind of file).
FirmwareCheck CheckFirmwareFile(const std::string& path, uint64_t* size, std::string* reason);

// The window's text for a refused file, shown on row 1 ("Firmware not exist!",
// "Firmware too big!", ...); empty for Ok.
const char* FirmwareCheckText(FirmwareCheck check);

// The image of one run: read and hashed once, before any port starts; every port's job
// programs these bytes (RunInputs::image), whatever happens to the file meanwhile.
struct RunFirmware {
  FP_SharedRunImage image;
  uint32_t size = 0;
  std::string sha256;               // 64 lowercase hex digits
  std::string path;                 // as it was read
  vxplatform::FileVersion version;  // the file's version that gave these bytes
};

// How long a file must have been left alone before its bytes are taken as whole, and how
// long the read may take in all before a file that keeps changing is refused.
struct FirmwareReadTiming {
  std::chrono::milliseconds settle{1000};
  std::chrono::milliseconds retryPause{100};
  std::chrono::milliseconds giveUpAfter{4000};
};

// CheckFirmwareFile, then the read. expectedSha256 (64 lowercase hex digits, or empty for
// any image) pins the image: another file is refused (NotExpected, the reason naming both
// hashes).
//
// Only a file that held still is taken. The open file's version (identity, size, times)
// is taken before and after its bytes are read and compared with the version its path
// names then: a file written, truncated, touched or replaced meanwhile is read again after
// a short pause. A writer can also pause between two writes with the reader in the gap;
// so a file changed less than timing.settle ago is read once more when it has been left
// alone that long, and taken only when that read finds the same version and the same
// bytes. A file that never holds still within timing.giveUpAfter is refused (Changed),
// never cut or mixed.
FirmwareCheck ReadRunFirmware(const std::string& path, const std::string& expectedSha256, RunFirmware* firmware,
                              std::string* reason, const FirmwareReadTiming& timing = {});

// Whether the file at firmware.path is still the file that was read: the same version, or
// other times with the same bytes (a file touched or written back unchanged). False with
// *how ("rewritten", "removed", ...) when the file on disk is no longer the image read.
// Same bytes under new times become the version compared next, so that a touched file is
// read and hashed again only when it changes again.
bool FirmwareFileUnchanged(RunFirmware& firmware, std::string* how);

// The note of a record whose image file changed after it was read: the job used the bytes
// read, named by their SHA-256.
std::string FirmwareChangedNote(const RunFirmware& firmware);

// The keys in [Config] that pin the image and require a read-back proof of every board.
constexpr const char* EXPECT_SHA256_SETTING = "ExpectSha256";
constexpr const char* REQUIRE_VERIFIED_SETTING = "RequireVerified";

// A SHA-256 as typed (64 hex digits, either case) in the lowercase form ReadRunFirmware
// compares; nullopt for anything else.
std::optional<std::string> ParseSha256Hex(const std::string& text);

// The image pin in force: the front end's option when it gave one, else the settings
// file's ExpectSha256 (empty: none). False with a message naming the option or the
// setting when the value is not a SHA-256.
bool ChooseExpectedSha256(const std::optional<std::string>& option, std::string* sha256, std::string* error);

// Whether a board whose flash cannot be read back fails: the front end's option when it
// gave one, else the settings file's RequireVerified (any value but 0 requires it).
bool ChooseRequireVerified(std::optional<bool> option);

}  // namespace vxstation
