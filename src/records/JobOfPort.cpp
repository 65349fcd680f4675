/*
 * Translates a port's context into the job record, reading the context without changing it.
 * RecordOfStart notes what was asked for, and CompleteFromPort or CompleteNotStarted later adds
 * the outcome to that record. BoardOfPort gives an interim view of a job in progress.
 */
#include "records/JobOfPort.h"

#include <chrono>

#include "util/Format.h"

namespace vxrecords {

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

// The cause follows a failure line after a colon, and notes come last in brackets: "OK" with
// verify switched off and nothing skipped becomes "OK (not verified)".
std::string ResultText(const DeviceContext& ctx, bool ok, const std::string& line) {
  std::string text = line;
  if (!ok && ctx.szFailureCause[0]) text += std::string(": ") + ctx.szFailureCause;
  const std::string notes = ProofNotes(ctx, ok, line);
  if (!notes.empty()) text += " (" + notes + ")";
  return text;
}

std::string RetriesText(int retries) {
  if (retries <= 0) return {};
  return retries == 1 ? std::string("1 retry") : vx::Format("%d retries", retries);
}

// The text starts with the most significant byte, so the bytes are turned round for families that
// store the last byte first.
std::string MacText(const DeviceContext& ctx, ChipFamily family) {
  const bool reversed = FamilyOf(family).macLastByteFirst;
  const uint8_t* m = ctx.abMacAddress;
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = reversed ? m[7 - i] : m[i];
  return vx::Format("%02X:%02X:%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
}

BoardSoFar BoardOfPort(const DeviceContext& ctx, ChipFamily family) {
  BoardSoFar board;
  if (ctx.pszJobChip) board.chip = ctx.pszJobChip;
  if (ctx.bMacRead && !FP_MacIsBlank(ctx.abMacAddress)) board.mac = MacText(ctx, family);
  for (const JobPhase& phase : ctx.vPhases)
    if (phase.pszName) board.phases.emplace_back(phase.pszName, phase.dSeconds);
  // The current step has no final duration yet, so it is listed last with the seconds elapsed so
  // far. steady_clock keeps that figure right when the system time is changed.
  if (ctx.pszPhase) {
    board.step = ctx.pszPhase;
    board.phases.emplace_back(
        board.step, std::chrono::duration<double>(std::chrono::steady_clock::now() - ctx.tPhaseStart).count());
  }
  return board;
}

JobRecord RecordOfStart(int port, const std::string& cable, ChipFamily family, const std::string& imagePath,
                        bool verify, bool eraseEeprom) {
  JobRecord r;
  // Ports count from 0 in the program and from 1 in the record.
  r.port = port + 1;
  r.cable = cable;
  r.family = FamilyKey(family);
  r.imageName = imagePath;
  r.optVerify = verify;
  r.optEraseEeprom = eraseEeprom;
  return r;
}

void CompleteFromPort(JobRecord* r, const DeviceContext& ctx, int jobResult, const std::string& line) {
  const bool ok = jobResult == 0;
  r->resultCode = jobResult;
  r->resultText = ResultText(ctx, ok, line);
  r->verified = ctx.bVerified;
  r->retries = ctx.iRetries;
  if (ctx.pszJobChip) r->chip = ctx.pszJobChip;
  // A MAC that was not read, or an unprogrammed address area, is no board's address.
  if (ctx.bMacRead && !FP_MacIsBlank(ctx.abMacAddress)) {
    // The record holds the family as a key, so it is looked up again for the byte order; an
    // unknown key is treated as Older.
    const FamilyInfo* family = FamilyOfKey(r->family);
    r->mac = MacText(ctx, family ? family->family : ChipFamily::Older);
  }
  if (ctx.bImageLoaded) {
    r->imageSize = ctx.iImageSize;
    static const char* const kHex = "0123456789abcdef";
    r->imageSha256.clear();
    for (uint8_t b : ctx.abImageSha256) {
      r->imageSha256 += kHex[b >> 4];
      r->imageSha256 += kHex[b & 15];
    }
  }
  r->phases.clear();
  for (const JobPhase& phase : ctx.vPhases)
    if (phase.pszName) r->phases.emplace_back(phase.pszName, phase.dSeconds);
}

// Touches only the outcome, so the record still shows what was requested.
void CompleteNotStarted(JobRecord* r, int startResult, const std::string& text) {
  r->resultCode = startResult;
  r->resultText = text.empty() ? "not started" : text;
  r->verified = false;
}

}  // namespace vxrecords
