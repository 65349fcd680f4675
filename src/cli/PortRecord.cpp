#include "cli/PortRecord.h"

namespace vxcli {

std::string ProofNotes(const DeviceContext& ctx, bool ok, const std::string& line) {
  std::string text;
  // The job's success line already names what the chip did not allow; a failure line does not.
  const std::string skipped = FP_SkippedText(ctx);
  if (!skipped.empty() && line.find(skipped) == std::string::npos) text = skipped;
  // Verify switched off by the operator: the line says OK, the record must not claim more.
  if (ok && !ctx.bVerified && !(ctx.iJobSkipped & FP_JOB_VERIFY_SKIPPED))
    text += (text.empty() ? "" : "; ") + std::string("not verified");
  return text;
}

std::string ResultText(const DeviceContext& ctx, bool ok, const std::string& line) {
  std::string text = line;
  if (!ok && ctx.szFailureCause[0]) text += std::string(": ") + ctx.szFailureCause;
  const std::string notes = ProofNotes(ctx, ok, line);
  if (!notes.empty()) text += " (" + notes + ")";
  return text;
}

}  // namespace vxcli
