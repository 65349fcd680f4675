#pragma once
#include <cstdint>

#include "platform/PrintfFormat.h"

// How a running job tells the operator what happens: a status text with a colour kind
// for the port's row, and a percentage for its bar. Both go to the registered report
// sink (the front end's main window) synchronously and in order; with no sink they are
// dropped.

constexpr int PORT_STATUS_NEUTRAL = 0;
constexpr int PORT_STATUS_OK = 1;      // green
constexpr int PORT_STATUS_ERROR = 2;   // red
constexpr int PORT_STATUS_FAILED = 3;  // red
constexpr int PROGRESS_JOB_ENDED = 101;
// The window's rows and the ports a controller keeps by default; a station on hubs (the
// command line) may run more, up to MAX_STATION_PORTS.
constexpr int MAX_PORTS = 8;
constexpr int MAX_STATION_PORTS = 256;

constexpr uint32_t WM_PORT_MESSAGE = 0x463;
constexpr uint32_t WM_PORT_PROGRESS = 0x464;

// The two messages' parameters: a port message carries the port in bits 16 to 31 of
// wParam and the kind in its low bits; the receiver takes the kind from the low 8 bits.
constexpr uint32_t PortMessageWParam(int port, int kind) {
  return (static_cast<uint32_t>(port) << 16) | (static_cast<uint32_t>(kind) & 0xFFFF);
}
constexpr int PortOfMessage(uint32_t wParam) { return static_cast<int>(wParam >> 16); }
constexpr int KindOfMessage(uint32_t wParam) { return static_cast<int>(wParam & 0xFF); }

// The front end's receiving side. Calls arrive on worker threads and on the front end's
// own thread; an implementation must handle each call before returning (the text lives
// only for the call) and keep their order.
class PortReportSink {
 public:
  virtual ~PortReportSink() = default;
  virtual void OnPortMessage(uint32_t wParam, const char* text) = 0;
  virtual void OnPortProgress(uint32_t wParam, intptr_t lParam) = 0;
};

// Registers the sink that plays the main window; nullptr removes it. The caller keeps it
// alive while registered, and removes it only when no job can report any more.
void SetPortReportSink(PortReportSink* sink);
PortReportSink* GetPortReportSink();

void ReportPortMessage(int port, int kind, const char* format, ...) __attribute__((format(VX_PRINTF, 3, 4)));
void ReportPortProgress(int port, int value);

struct DeviceContext;
// The one progress function of every long flash operation; userData is the port's
// DeviceContext. Always returns 0.
using ProgressCallbackFn = int (*)(void* userData, const char* title, const char* stepText, int32_t total,
                                   int32_t done);
int ProgressCallback(void* userData, const char* title, const char* stepText, int32_t total, int32_t done);
