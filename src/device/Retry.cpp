/*
 * Decides whether a request with a bad reply is sent again, prepares the line for it and records
 * why a request gave up. The functions share iReplyFault, which must still describe the failed
 * reply when they run. FP_RetryAllowed comes first, then FP_PrepareRetry before the new send, or
 * FP_NoteRetriesSpent when there is none.
 */
#include "device/Retry.h"

#include "diag/Diag.h"
#include "link/Uart.h"

const char* FP_ReplyFaultText(int fault) {
  switch (fault) {
    case FP_REPLY_MISSING:
      return "no reply";
    case FP_REPLY_CUT_SHORT:
      return "reply cut short";
    case FP_REPLY_BAD_LENGTH:
      return "reply with an impossible length";
    case FP_REPLY_BAD_CHECK:
      return "damaged reply (bad CRC or checksum)";
    case FP_REPLY_STALE:
      return "reply of another request";
    default:
      return "";
  }
}

const FP_RequestRule* FP_FindRequestRule(const FP_RequestRule* table, size_t rows, uint8_t request) {
  for (size_t i = 0; i < rows; ++i)
    if (table[i].request == request) return &table[i];
  return nullptr;
}

bool FP_RetryAllowed(const DeviceContext* context, FP_RetryRule rule, int sends) {
  if (!context || context->iReplyFault == FP_REPLY_OK) return false;
  // `sends` counts the sends already made: with iAttempts 3, one more is allowed after 1 or 2 and
  // refused after 3. CheckFlash passes here just like Repeat, so reading the flash first is left
  // to the caller.
  if (rule == FP_RetryRule::Never || sends >= context->iAttempts) return false;
  if (context->bStopRequested.load() || context->bJobStopped) return false;
  // Before its first good reply a board is asked again only after a whole frame with a bad
  // CRC or checksum: silence or garbage then means no board, or one not in its loader.
  return context->bBoardAnswered || context->iReplyFault == FP_REPLY_BAD_CHECK;
}

bool FP_ResyncLine(DeviceContext* context) {
  unsigned dropped = 0;
  // Stale bytes left on the line could otherwise be taken for the start of the next reply.
  if (UART_Resync(context->hLink, UART_ResyncQuietMs(context->iBaudRate), UART_RESYNC_MAX_MS, &dropped) != 0)
    return false;
  if (dropped) DiagOut("retry: %u stale byte(s) dropped before the next send\n", dropped);
  return true;
}

bool FP_PrepareRetry(DeviceContext* context, const char* request, int sends) {
  // `sends` is still the old count, so after one send of three this logs attempt 2 of 3.
  DiagOut("retry: %s sent again (attempt %d of %d) after %s\n", request, sends + 1, context->iAttempts,
          FP_ReplyFaultText(context->iReplyFault));
  // Counted before the resynchronisation, so a retry whose link fails there is included.
  ++context->iRetries;
  return FP_ResyncLine(context);
}

void FP_NoteRetriesSpent(DeviceContext* context, const FP_RequestRule* rule, int sends) {
  if (!context || context->iAttempts <= 1 || context->iReplyFault == FP_REPLY_OK) return;
  if (context->bJobStopped || context->bStopRequested.load()) return;  // the stop names itself
  const char* fault = FP_ReplyFaultText(context->iReplyFault);
  // The branches follow the order of refusal: no table row, a rule that forbids repeating, a board
  // that never answered well, and last the attempts used up. FP_SetFailureCause keeps any cause
  // already recorded.
  if (!rule)
    FP_SetFailureCause(context, "%s", fault);
  else if (rule->rule == FP_RetryRule::Never)
    FP_SetFailureCause(context, "%s to %s, not sent again: %s", fault, rule->name, rule->reason);
  else if (!context->bBoardAnswered && context->iReplyFault != FP_REPLY_BAD_CHECK)
    FP_SetFailureCause(context, "%s to %s, not sent again: the board has given no good reply yet", fault, rule->name);
  else
    FP_SetFailureCause(context, "%s to %s, %d time(s) sent", fault, rule->name, sends);
}
