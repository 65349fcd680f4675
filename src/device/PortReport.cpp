/*
 * Carries status texts and percentages from running jobs to the one registered sink.
 * ProgressCallback turns a flash operation's counts into these reports and uses the context's
 * iLastPercent to drop repeats.
 */
#include "device/PortReport.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "device/DeviceContext.h"
#include "diag/Diag.h"
#include "util/Format.h"

namespace {
std::atomic<PortReportSink*> g_sink{nullptr};
}

void SetPortReportSink(PortReportSink* sink) { g_sink.store(sink); }
PortReportSink* GetPortReportSink() { return g_sink.load(); }

void ReportPortMessage(int port, int kind, const char* format, ...) {
  // Loaded once, so the null check and the call below use the same pointer.
  PortReportSink* sink = g_sink.load();
  if (!sink) return;
  va_list args;
  va_start(args, format);
  const std::string text = vx::FormatV(format, args);
  va_end(args);
  // Port 3 with kind 2 travels as 0x30002; progress reports carry the bare port number instead.
  sink->OnPortMessage(PortMessageWParam(port, kind), text.c_str());
}

void ReportPortProgress(int port, int value) {
  if (PortReportSink* sink = g_sink.load()) sink->OnPortProgress(static_cast<uint32_t>(port), value);
}

int ProgressCallback(void* userData, const char* /*title*/, const char* stepText, int32_t total, int32_t done) {
  auto* context = static_cast<DeviceContext*>(userData);
  if (!context) return 0;
  const uint8_t* mac = context->abMacAddress;
  int32_t percent = 0;
  // A total below 1 announces a new step: its text goes out behind the MAC address, printed from
  // byte 7 down to byte 0. The bar is set to 1 while iLastPercent becomes 0, so a following 0
  // percent does not move it back.
  if (total < 1) {
    char line[256];
    std::snprintf(line, sizeof line, "%02X:%02X:%02X:%02X:%02X:%02X:%02X:%02X   %s...", mac[7], mac[6], mac[5], mac[4],
                  mac[3], mac[2], mac[1], mac[0], stepText ? stepText : "");
    context->iLastPercent = 0;
    ReportPortMessage(context->iPort, PORT_STATUS_OK, "%s", line);
    ReportPortProgress(context->iPort, 1);
  } else {
    // done x 100 in 64 bits: the same result as 32-bit arithmetic for every real size,
    // without its overflow above 21 million.
    percent = static_cast<int32_t>(static_cast<int64_t>(done) * 100 / total);
  }
  // Reports only a changed whole percent: 50 of 200 gives 25, and 51 of 200 gives 25 again and
  // stays silent.
  if (percent != context->iLastPercent) {
    context->iLastPercent = percent;
    ReportPortProgress(context->iPort, percent);
    // Character 27 with "[A" is the terminal sequence for cursor up, so the new percentage is
    // written over the previous line.
    DiagOut("%c[A%s = %d%%\n", 27, stepText ? stepText : "", percent);
  }
  return 0;
}
