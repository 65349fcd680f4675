/*
 * Keeps the record of one port's job inside its DeviceContext, from the reset at the start to the
 * texts that explain the result. FP_BeginJob has to run first, because the stop mark, the failure
 * cause, the phases and the skipped ranges all build on what it cleared. The stop checks and
 * FP_SetFailureCause latch: the first stop noticed and the first cause recorded stay until the
 * next job begins. The exact-sequence choice is the one piece of state held outside the context.
 */
#include "device/DeviceContext.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>

#include "device/FpStatus.h"
#include "diag/Diag.h"
#include "util/Format.h"

namespace {
// Atomic because it is shared by the whole process; FP_BeginJob copies it into the record, so a
// later change leaves the running job's copy alone.
std::atomic<bool> exactSequence{false};
}  // namespace

// A fresh record carries the message of a step that worked.
DeviceContext::DeviceContext() { FP_SetStatus(this, FP_OK, ""); }

void FP_BeginJob(DeviceContext* context) {
  if (!context) return;
  context->iImageDeviceId = 0;
  context->iTextAddress = context->iTextLength = 0;
  context->iBssAddress = context->iBssLength = 0;
  context->iEntryPoint = 0;
  context->iImageFlags = 0;
  std::memset(context->abMacAddress, 0, sizeof context->abMacAddress);
  std::memset(context->abImageSha256, 0, sizeof context->abImageSha256);
  context->bImageLoaded = false;
  context->iImageSize = 0;
  context->bMacRead = false;
  context->bVerified = false;
  context->iJobSkipped = 0;
  // An empty first byte is what lets FP_SetFailureCause record a cause again.
  context->szFailureCause[0] = '\0';
  context->bExactSequence = FP_ExactSequence();
  context->bEraseProven = false;
  context->vSkippedRanges.clear();
  context->pszJobChip = nullptr;
  context->vPhases.clear();
  context->pszPhase = nullptr;
  // bStopRequested is deliberately not touched here: a stop asked for before this point still ends
  // the job at its first check.
  context->bJobStopped = false;
  context->iRetries = 0;
  context->iReplyFault = 0;
  context->bBoardAnswered = false;
  FP_SetStatus(context, FP_OK, "");
}

namespace {

// Marks the job stopped once, with where the stop found it as the failure cause. The step
// tells a supervisor what the board may hold: stopped during "program", its flash holds
// part of the image; stopped while the chip worked on a request, that request may still
// complete or be cut short by the restart.
bool NoteJobStop(DeviceContext* context, const char* where) {
  if (!context) return false;
  // Once marked, the answer stays true even if bStopRequested is cleared, and the cause is not
  // composed again.
  if (context->bJobStopped) return true;
  if (!context->bStopRequested.load()) return false;
  context->bJobStopped = true;
  // During "program" the frame check gives "stopped between two frames of the program step";
  // before any phase the step reads "start". A cause recorded earlier is kept.
  FP_SetFailureCause(context, "stopped %s the %s step", where, context->pszPhase ? context->pszPhase : "start");
  return true;
}

}  // namespace

bool FP_JobStopRequested(DeviceContext* context) { return NoteJobStop(context, "between two frames of"); }

bool FP_JobStopInWait(void* context) {
  return NoteJobStop(static_cast<DeviceContext*>(context), "while waiting for the chip's reply in");
}

void FP_SetExactSequence(bool exact) { exactSequence = exact; }
bool FP_ExactSequence() { return exactSequence; }

bool FP_ChunkIsErased(const uint8_t* data, uint32_t length) {
  // Null gives false, but a length of 0 with a valid pointer gives true, as no byte contradicts
  // it.
  return data && std::all_of(data, data + length, [](uint8_t b) { return b == 0xFF; });
}

void FP_NoteSkippedChunk(DeviceContext* context, uint32_t address, uint32_t length) {
  if (!context || length == 0) return;
  std::vector<FlashRange>& ranges = context->vSkippedRanges;
  // Only the last range is compared, so chunks must come in address order to merge. After {0x1000,
  // 0x100}, a chunk at 0x1100 extends it to length 0x200, while one at 0x1200 opens a new range.
  if (!ranges.empty() && ranges.back().iAddress + ranges.back().iLength == address)
    ranges.back().iLength += length;
  else
    ranges.push_back({address, length});
}

void FP_BeginPhase(DeviceContext* context, const char* name) {
  if (!context) return;
  // One clock reading ends the old step and starts the new one, so no time is lost or counted
  // twice between them.
  const auto now = std::chrono::steady_clock::now();
  if (context->pszPhase)
    context->vPhases.push_back({context->pszPhase, std::chrono::duration<double>(now - context->tPhaseStart).count()});
  // Only the pointer is kept, here and later in vPhases, so the name must outlive the record, as a
  // string literal does.
  context->pszPhase = name;
  context->tPhaseStart = now;
}

uint32_t FP_SkippedBytes(const DeviceContext& context) {
  uint32_t bytes = 0;
  for (const FlashRange& range : context.vSkippedRanges) bytes += range.iLength;
  return bytes;
}

void FP_SetFailureCause(DeviceContext* context, const char* format, ...) {
  // A later, more general cause cannot replace the first one.
  if (!context || context->szFailureCause[0]) return;
  va_list args;
  va_start(args, format);
  const std::string text = vx::FormatV(format, args);
  va_end(args);
  std::snprintf(context->szFailureCause, sizeof context->szFailureCause, "%s", text.c_str());
  DiagErr("failure cause: %s\n", context->szFailureCause);
}

std::string FP_SkippedText(const DeviceContext& context) {
  static constexpr struct {
    uint32_t bit;
    const char* text;
  } kNotes[] = {
      {FP_JOB_VERIFY_SKIPPED, "not verified: the chip does not allow reading its flash back"},
      {FP_JOB_EEPROM_SKIPPED, "EEPROM not erased: the chip reports no EEPROM area"},
      {FP_JOB_SIZE_ASSUMED, "flash size assumed: the chip's protection hides it"},
  };
  std::string text;
  for (const auto& note : kNotes) {
    // Notes follow the table's order: bits 0x1 and 0x4 give the verify note, "; " and the flash
    // size note.
    if (!(context.iJobSkipped & note.bit)) continue;
    if (!text.empty()) text += "; ";
    text += note.text;
  }
  return text;
}

bool FP_MacIsBlank(const uint8_t (&mac)[8]) {
  bool allZero = true;
  bool allOnes = true;
  for (uint8_t b : mac) {
    // One differing byte clears a flag for good, so a mix of 0x00 and 0xFF bytes is not blank.
    allZero = allZero && b == 0x00;
    allOnes = allOnes && b == 0xFF;
  }
  return allZero || allOnes;
}
