#pragma once
#include <cstddef>
#include <cstdint>

#include "device/DeviceContext.h"

// Bounded retries of requests whose reply came damaged, cut short or not at all. Each
// protocol family keeps one table that says for every request it sends whether asking
// again is safe (FP_RetryRule); this module holds what both families share: the reply
// faults, the decision, the resynchronisation of the line and the count in the record.

// What was wrong with a reply (DeviceContext::iReplyFault); the frame layers set it.
constexpr int FP_REPLY_OK = 0;
constexpr int FP_REPLY_MISSING = 1;     // nothing arrived within the timeout
constexpr int FP_REPLY_CUT_SHORT = 2;   // fewer bytes than the length field announced
constexpr int FP_REPLY_BAD_LENGTH = 3;  // a length field that no reply has
constexpr int FP_REPLY_BAD_CHECK = 4;   // arrived whole, but its CRC or checksum is wrong
constexpr int FP_REPLY_STALE = 5;       // a whole reply of another request's type

// "no reply", "reply cut short", ...; "" for FP_REPLY_OK.
const char* FP_ReplyFaultText(int fault);

enum class FP_RetryRule {
  // Sent again as it is: it only reads, or it sets a state (or erases) so that a second
  // send leaves the chip exactly as one send does.
  Repeat,
  // A flash write: sent again only after reading what the flash holds there. Erased: the
  // first send wrote nothing and the write goes again; the bytes of the request: the first
  // send wrote them and the request is done; anything else (or a flash that cannot be
  // read) ends the job.
  CheckFlash,
  // Not sent again: after a bad reply the chip may already have acted on it (changed its
  // speed, jumped to another program, restarted), so a second send could reach a chip in
  // another state. The job ends as it would without retries.
  Never,
};

struct FP_RequestRule {
  uint8_t request;   // the request's message type
  const char* name;  // for the log and the failure cause ("program memory")
  FP_RetryRule rule;
  const char* reason;  // why the rule fits the request
};

// The row of `request` in a family's table; null when the table has none (never retried).
const FP_RequestRule* FP_FindRequestRule(const FP_RequestRule* table, size_t rows, uint8_t request);

// Whether the last reply's fault (iReplyFault) allows one more send of a request under
// `rule` that has been sent `sends` times: a fault at all, sends below iAttempts, a rule
// other than Never, no stop asked for, and a board that has given a good reply in this job
// (before that only a whole reply with a bad CRC or checksum is asked for again).
bool FP_RetryAllowed(const DeviceContext* context, FP_RetryRule rule, int sends);

// Before the next send: logs the retry with the request, the reason and the attempt,
// counts it in iRetries and resynchronises the line (UART_Resync). False when the link
// failed meanwhile (the job then ends with the request's failure).
bool FP_PrepareRetry(DeviceContext* context, const char* request, int sends);

// Resynchronises the port's line before a request goes again (UART_Resync with the quiet
// time of the speed in force); false on a driver error.
bool FP_ResyncLine(DeviceContext* context);

// After a request failed for a bad reply and is not sent again: records the request and
// the reason as the job's failure cause when retries are on (iAttempts above 1), so that
// the board's red line says which request gave up and why.
void FP_NoteRetriesSpent(DeviceContext* context, const FP_RequestRule* rule, int sends);
