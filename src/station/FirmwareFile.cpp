/*
 * Reads a firmware image for a run so that the bytes used are one settled state of the file, and
 * later tells whether the file still holds them. ReadRunFirmware checks the path, reads until the
 * file's version holds still, and compares the SHA-256 with an expected one; its result carries
 * the image, hash and version. FirmwareFileUnchanged compares the file with that result
 * afterwards. The remaining functions choose the expected hash and the verification rule, where a
 * given option wins over the settings file.
 */
#include "station/FirmwareFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <thread>

#include "device/DeviceContext.h"
#include "device/FpStatus.h"
#include "image/FirmwareImage.h"
#include "platform/ErrorText.h"
#include "settings/Settings.h"
#include "util/Format.h"
#include "util/InputFile.h"

namespace vxstation {

// The size is set once the file could be examined, so also for an empty or too big one, and is
// left alone on the failures before that. An image of exactly FP_MAX_IMAGE_SIZE bytes is accepted.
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
  // Reached only by a value outside the enumeration; the switch has no default, so that a compiler
  // can warn of a new value without a text.
  return "";
}

namespace {

// Lower case, high half first: byte 0x3F becomes "3f". ParseSha256Hex also gives lower case, as
// the two are compared as plain strings.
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

namespace {

// The system clock, since the result is compared with file times; the time limits of the read loop
// use the steady clock instead.
int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// When the file's contents or the file itself last changed.
int64_t LastChangeNs(const vxplatform::FileVersion& v) { return std::max(v.modifiedNs, v.changedNs); }

// What differs between the version a read began with and one seen later, for a reason.
std::string ChangeOf(const vxplatform::FileVersion& before, const vxplatform::FileVersion& after) {
  if (before.device != after.device || before.file != after.file) return "replaced by another file";
  if (before.size != after.size)
    return "written to (" + std::to_string(before.size) + " bytes, then " + std::to_string(after.size) + ")";
  return "written to";
}

}  // namespace

// Reads again until a read is accepted or the time is up. A read counts when the version was the
// same at opening, after reading and at the path afterwards, and when the file has also been left
// alone for the settle time or a second read confirms the first. The firmware is filled only on Ok
// and may be null.
FirmwareCheck ReadRunFirmware(const std::string& path, const std::string& expectedSha256, RunFirmware* firmware,
                              std::string* reason, const FirmwareReadTiming& timing) {
  uint64_t checked = 0;
  if (const FirmwareCheck check = CheckFirmwareFile(path, &checked, reason); check != FirmwareCheck::Ok) return check;
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const int64_t settleNs = std::chrono::duration_cast<std::chrono::nanoseconds>(timing.settle).count();
  // A read that held still but came too soon after the file's last change: taken when the
  // next read, a settle time later, finds the same version and the same bytes.
  FP_SharedRunImage candidate;
  vxplatform::FileVersion candidateVersion;
  FP_SharedRunImage image;
  vxplatform::FileVersion version;
  std::string why;
  int reads = 0;
  for (;;) {
    DeviceContext scratch;  // only for the status message of the read
    FP_ImageFileVersions around;
    ++reads;
    // Drops only this reference; a candidate from an earlier round keeps its image.
    image.reset();
    const int status = FP_ReadRunImage(&scratch, path.c_str(), &image, &around);
    // Looked up by path, not through the file that was read: this notices another file moved into
    // its place meanwhile.
    vxplatform::FileVersion now;
    int error = 0;
    const bool pathKnown = vxplatform::VersionOfPath(path, &now, &error);
    std::chrono::milliseconds pause = timing.retryPause;
    if (status != FP_OK) {
      // A file emptied or cut by a rewrite in progress is read again; any other failure is
      // the file's own.
      const bool fresh = pathKnown && NowNs() - LastChangeNs(now) < settleNs;
      // Final when the file has not changed lately, or when another try would start too late. The
      // check is repeated so that a file since removed or emptied is reported as that, and the
      // read's own message is used only when the check finds nothing.
      if (!fresh || Clock::now() + pause - start > timing.giveUpAfter) {
        if (const FirmwareCheck again = CheckFirmwareFile(path, nullptr, reason); again != FirmwareCheck::Ok)
          return again;
        if (reason) *reason = scratch.szStatusText;
        return FirmwareCheck::Unreadable;
      }
      // A failed read comes between, so an earlier candidate can no longer be confirmed by the
      // next one.
      candidate.reset();
      why = scratch.szStatusText;
    } else if (!around.known || !pathKnown) {
      // No version to compare (a file system that gives none): the sizes decide, as they can.
      if (image->iSize != checked) {
        if (reason)
          *reason = std::to_string(checked) + " bytes when checked, " + std::to_string(image->iSize) + " when read";
        return FirmwareCheck::Changed;
      }
      version = now;
      break;
    } else if (!(around.opened == around.read) || !(around.read == now) || image->iSize != around.read.size) {
      // The file moved during this read, so neither these bytes nor the earlier candidate count.
      // The reason names the first pair of versions that differ.
      candidate.reset();
      why = !(around.opened == around.read) ? ChangeOf(around.opened, around.read) + " while it was read"
            : !(around.read == now)         ? ChangeOf(around.read, now) + " just after it was read"
                                            : "fewer bytes read than its size";
    } else {
      // Negative when the file's time lies ahead of this machine's clock; such a file can only
      // pass by confirmation, or once the clock has caught up and the settle time has passed.
      const int64_t age = NowNs() - LastChangeNs(now);
      const bool confirmed = candidate && candidateVersion == now &&
                             std::memcmp(candidate->abSha256, image->abSha256, sizeof image->abSha256) == 0;
      if (confirmed || age >= settleNs) {
        version = now;
        break;
      }
      // Just written: the writer may only be pausing. A time in the future (another
      // machine's clock) waits one settle time.
      candidate = image;
      candidateVersion = now;
      // Reported only if the time runs out before the next read.
      why = "changed again after a pause";
      // Waits for what is left of the settle time: with 2000 ms to settle and a change 500 ms ago,
      // 1500 ms plus 1 ms, which makes up for the fraction the conversion cuts off. The retry
      // pause is the minimum.
      const int64_t left = age < 0 ? settleNs : settleNs - age;
      pause = std::max(timing.retryPause,
                       std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(left)) +
                           std::chrono::milliseconds(1));
    }
    // The coming pause is counted in, so that no time is slept away for a read that would start
    // too late: with a limit of 10 s, 9.2 s gone and a pause of 1 s, it ends now.
    if (Clock::now() + pause - start > timing.giveUpAfter) {
      if (reason)
        *reason = vx::Format("kept changing while it was read (%d reads in %.1f s; last: %s)", reads,
                             std::chrono::duration<double>(Clock::now() - start).count(), why.c_str());
      return FirmwareCheck::Changed;
    }
    std::this_thread::sleep_for(pause);
  }
  // Checked again because the file may have grown since the first check, and a later version is
  // the one accepted.
  if (version.size > FP_MAX_IMAGE_SIZE) {
    if (reason) *reason = std::to_string(version.size) + " bytes, at most " + std::to_string(FP_MAX_IMAGE_SIZE);
    return FirmwareCheck::TooBig;
  }
  const std::string sha256 = Hex(image->abSha256, sizeof image->abSha256);
  // An empty expectation accepts any image; a given one must be in lower case.
  if (!expectedSha256.empty() && sha256 != expectedSha256) {
    if (reason) *reason = "SHA-256 " + sha256 + ", expected " + expectedSha256;
    return FirmwareCheck::NotExpected;
  }
  if (firmware) {
    // Taken before the image is moved away on the next line.
    firmware->size = image->iSize;
    firmware->image = std::move(image);
    firmware->sha256 = sha256;
    firmware->path = path;
    firmware->version = version;
  }
  return FirmwareCheck::Ok;
}

// An equal version answers without reading the file. Otherwise the contents are read again, and if
// they are the same the new version is stored, which is why firmware is not const: the next call
// is quick again.
bool FirmwareFileUnchanged(RunFirmware& firmware, std::string* how) {
  vxplatform::FileVersion now;
  int error = 0;
  if (!vxplatform::VersionOfPath(firmware.path, &now, &error)) {
    if (how)
      *how = error == ENOENT || error == ENOTDIR ? std::string("removed")
                                                 : "no longer readable (" + vxplatform::ErrnoText(error) + ")";
    return false;
  }
  if (now == firmware.version) return true;
  // Touched, or written back as it was: the bytes decide.
  DeviceContext scratch;
  FP_SharedRunImage image;
  // A different size settles it without a read. The size is compared once more afterwards, since
  // the file may change between the lookup and the read.
  if (now.size == firmware.size && FP_ReadRunImage(&scratch, firmware.path.c_str(), &image) == FP_OK &&
      image->iSize == firmware.size && Hex(image->abSha256, sizeof image->abSha256) == firmware.sha256) {
    firmware.version = now;
    return true;
  }
  if (how) {
    *how = now.device != firmware.version.device || now.file != firmware.version.file ? "replaced" : "rewritten";
    if (now.size != firmware.size) *how += vx::Format(" (%llu bytes now)", static_cast<unsigned long long>(now.size));
  }
  return false;
}

std::string FirmwareChangedNote(const RunFirmware& firmware) {
  return "the image file changed after it was read: this job used SHA-256 " + firmware.sha256;
}

// Takes exactly 64 digits, two for each of the 32 bytes, in either case, and returns them in lower
// case. Nothing is trimmed, so a leading or trailing space is refused.
std::optional<std::string> ParseSha256Hex(const std::string& text) {
  if (text.size() != 64) return std::nullopt;
  std::string lower;
  for (char c : text) {
    // Through unsigned char, because the ctype functions are undefined for negative values other
    // than EOF.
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
  // Cleared first, so that the caller holds no old hash after a failure or when none is set.
  sha256->clear();
  // An empty setting means that no image is expected, but an option given as empty text goes on
  // and is refused, so that a script's unset variable does not silently drop the check.
  if (text.empty() && !option) return true;
  const std::optional<std::string> parsed = ParseSha256Hex(text);
  if (!parsed) {
    *error = where + ": \"" + text + "\" is not a SHA-256 (64 hex digits)";
    return false;
  }
  *sha256 = *parsed;
  return true;
}

// An option given as false also wins: with the setting at 1 the result is false. Without an option
// any number but 0 turns it on, and a missing setting leaves it off.
bool ChooseRequireVerified(std::optional<bool> option) {
  return option ? *option : Cfg_ReadInt(CFG_GLOBAL, REQUIRE_VERIFIED_SETTING, 0) != 0;
}

}  // namespace vxstation
