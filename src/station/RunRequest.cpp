/*
 * Words a run's operation and its problems for people, and derives one output path per port.
 */
#include "station/RunRequest.h"

#include "platform/Paths.h"
#include "util/Format.h"

namespace vxstation {

const char* OperationName(RunOperation operation) {
  switch (operation) {
    case RunOperation::Verify:
      return "verify";
    case RunOperation::Read:
      return "read";
    case RunOperation::Erase:
      return "erase";
    case RunOperation::Info:
      return "info";
    // Leaves the switch for the final return, which also names a value outside the enum.
    case RunOperation::Program:
      break;
  }
  return "program";
}

std::string RunProblem::Text() const {
  switch (kind) {
    case Kind::Firmware: {
      std::string text = FirmwareCheckText(firmware);
      // Only an image that misses its pin shows the detail; the other checks keep their fixed text
      // alone.
      if (firmware == FirmwareCheck::NotExpected) text += " " + detail;
      return text;
    }
    case Kind::PathTooLong:
      return vx::Format("the firmware path is longer than %zu bytes; move or rename the file", kMaxJobPath);
    case Kind::Output:
      return detail;
    case Kind::Record:
      return "Records cannot be kept: " + detail;
    case Kind::NoCable:
      return detail.empty() ? "no cable found" : "no cable for port " + detail;
    case Kind::NoPort:
      break;
  }
  return "no port is chosen";
}

std::string OutputFileOf(const std::string& out, int port, size_t ports) {
  if (ports <= 1) return out;
  const size_t slash = out.find_last_of(vxplatform::kPathSeparators);
  const size_t dot = out.rfind('.');
  // The last dot starts an extension only past the file name's first character: with two ports,
  // port 0 turns "out/a.bin" into "out/a-port1.bin", but "out/.bin" into "out/.bin-port1".
  const size_t at = dot != std::string::npos && dot > (slash == std::string::npos ? 0 : slash + 1) ? dot : out.size();
  return out.substr(0, at) + vx::Format("-port%d", port + 1) + out.substr(at);
}

}  // namespace vxstation
