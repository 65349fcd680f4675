#include "cli/PortRecord.h"

#include <vector>

namespace vxcli {

// What a job did not do or did not prove, in the words of the summary, the report and the
// port's final line; empty when there is nothing to add.
std::string ProofNotes(const DeviceContext& ctx, bool ok) {
  std::vector<std::string> notes;
  if (ctx.iJobSkipped & FP_JOB_VERIFY_SKIPPED) notes.push_back("verify skipped: the chip does not allow flash reads");
  if (ok && !ctx.bVerified && !(ctx.iJobSkipped & FP_JOB_VERIFY_SKIPPED)) notes.push_back("not verified");
  if (ctx.iJobSkipped & FP_JOB_EEPROM_SKIPPED) notes.push_back("EEPROM erase skipped: the chip does not allow it");
  if (ctx.iJobSkipped & FP_JOB_SIZE_ASSUMED) notes.push_back("flash size assumed, not read from the chip");
  std::string text;
  for (const std::string& n : notes) text += (text.empty() ? "" : "; ") + n;
  return text;
}

std::string ResultText(const DeviceContext& ctx, bool ok, const std::string& line) {
  std::string text = line;
  if (!ok && ctx.szFailureCause[0]) text += std::string(": ") + ctx.szFailureCause;
  const std::string notes = ProofNotes(ctx, ok);
  if (!notes.empty()) text += " (" + notes + ")";
  return text;
}

}  // namespace vxcli
