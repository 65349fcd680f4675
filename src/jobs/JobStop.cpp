/*
 * Silences a stopped job's failure lines and reports the stop at the job's end instead.
 */
#include <cstdarg>
#include <string>

#include "device/PortReport.h"
#include "jobs/JobSteps.h"
#include "util/Format.h"

void JobFailLine(DeviceContext* context, const char* format, ...) {
  if (context->bJobStopped) return;
  va_list args;
  va_start(args, format);
  const std::string text = vx::FormatV(format, args);
  va_end(args);
  // Passed through "%s" because the finished text may hold percent signs, for example from a path.
  ReportPortMessage(context->iPort, PORT_STATUS_FAILED, "%s", text.c_str());
}

int JobEndStopped(DeviceContext* context, int result) {
  if (!context->bJobStopped) return result;
  // A stop replaces even a success result.
  ReportPortMessage(context->iPort, PORT_STATUS_FAILED, "%s", JOB_STOPPED_LINE);
  return PORT_JOB_STOPPED;
}
