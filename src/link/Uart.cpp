/*
 * Talks to a target board through the driver that FtGetDriver returns: opens the cable, steps the
 * target lines into and out of program mode, and moves bytes within time limits. UART_Open
 * supplies the handle that the transfer and line functions work on. The longer reads and the
 * resync are loops over UART_Read; in them 1 means a driver failure, while running out of time
 * gives 0 with a smaller byte count.
 */
#include "link/Uart.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "diag/Diag.h"

namespace {

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Purges the receive side only. The statuses are dropped, which is why UART_Flush can only return
// 0.
void ResetAndPurge(FtDriver& ft, FtHandle handle) {
  ft.ResetDevice(handle);
  ft.Purge(handle, FT_PURGE_RX);
  ft.ResetDevice(handle);
}

// Drives the target lines through a sequence of (value, wait) steps; the first failing
// change stops it and leaves the lines as the last successful change set them.
struct LineStep {
  uint8_t value;
  int waitMs;
};

template <size_t N>
int DriveLines(FtHandle handle, const LineStep (&steps)[N]) {
  FtDriver& ft = FtGetDriver();
  for (const LineStep& step : steps) {
    if (ft.SetBitMode(handle, step.value, FT_BITMODE_CBUS_BITBANG) != FT_OK) {
      DiagOut("%s FAILED!\n", "FT_SetBitMode reset");
      DiagOut("Exiting with error!\n");
      return 1;
    }
    if (step.waitMs > 0) SleepMs(step.waitMs);
  }
  return 0;
}

}  // namespace

// Only a probe: it opens the cable for itself and closes it again so that UART_Open can open it
// afresh. Every path returns 1, which UART_Open ignores.
int UART_PrepareComPort(int deviceIndex) {
  FtDriver& ft = FtGetDriver();
  FtHandle handle = nullptr;
  const FtStatus openStatus = ft.Open(deviceIndex, &handle);
  if (openStatus != FT_OK) {
    DiagOut("opening failed! with error %d\n", openStatus);
    return 1;
  }
  long comPort = -1;
  const FtStatus comStatus = ft.GetComPortNumber(handle, &comPort);
  if (comStatus != FT_OK) {
    DiagOut("get com port failed %d\n", comStatus);
    ft.Close(handle);
    return 1;
  }
  if (comPort == -1)
    DiagOut("no com port installed \n");
  else
    DiagOut("com port number is %ld\n", comPort);
  ft.Close(handle);
  // This platform has no COM port devices beside the cable: there is no serial-port view
  // to open and set to 38 400 baud (the cable's own settings are made through the driver),
  // so nothing failed here and nothing is said; the result stays "no port view prepared".
  return 1;
}

// Sets *handle once the lines are released and the timeouts set; a failure before that closes the
// cable and leaves *handle alone.
int UART_Open(int deviceIndex, unsigned baudRate, FtHandle* handle) {
  UART_PrepareComPort(deviceIndex);
  FtDriver& ft = FtGetDriver();
  DiagOut("opening device %d...", deviceIndex);
  FtHandle h = nullptr;
  if (ft.Open(deviceIndex, &h) != FT_OK) {
    DiagOut("%s FAILED!\n", "FT_Open");
    DiagOut("Exiting with error!\n");
    return 1;
  }
  DiagOut(" done\n");
  ResetAndPurge(ft, h);
  DiagOut("resetting mode of IC...");
  const char* failed = nullptr;
  if (ft.SetBitMode(h, UART_LINES_RELEASED, FT_BITMODE_CBUS_BITBANG) != FT_OK) {
    failed = "FT_SetBitMode reset";
  } else {
    DiagOut(" done\n");
    if (ft.SetTimeouts(h, UART_DEFAULT_READ_TIMEOUT_MS, UART_WRITE_TIMEOUT_MS) != FT_OK) failed = "FT_SetTimeouts";
  }
  if (failed) {
    DiagOut("%s FAILED!\n", failed);
    ft.Close(h);
    DiagOut("Exiting with error!\n");
    return 1;
  }
  *handle = h;
  uint8_t latency = 0;
  ft.GetLatencyTimer(h, &latency);
  ft.SetLatencyTimer(h, 1);
  ft.SetUSBParameters(h, UART_TRANSFER_SIZE, UART_TRANSFER_SIZE);
  return UART_SetBaudRate(h, baudRate);
}

int UART_EnterProgramMode(FtHandle handle) {
  static constexpr LineStep kSteps[] = {
      {UART_LINES_RESET_PROGRAM, 10}, {UART_LINES_RUN_PROGRAM, 20}, {UART_LINES_RELEASED, 200}};
  if (DriveLines(handle, kSteps) != 0) return 1;
  // Drops what arrived during the 10 + 20 + 200 = 230 ms of waits, so that the next read does not
  // begin with stale bytes.
  ResetAndPurge(FtGetDriver(), handle);
  return 0;
}

int UART_LeaveProgramMode(FtHandle handle) {
  // No purge follows, so bytes the target sends after its restart stay for the next read.
  static constexpr LineStep kSteps[] = {{UART_LINES_RESET_NORMAL, 10}, {UART_LINES_RELEASED, 0}};
  return DriveLines(handle, kSteps);
}

int UART_SetBaudRate(FtHandle handle, unsigned baudRate) {
  return FtGetDriver().SetBaudRate(handle, baudRate) != FT_OK ? 1 : 0;
}

int UART_Flush(FtHandle handle) {
  ResetAndPurge(FtGetDriver(), handle);
  return 0;
}

int UART_Read(FtHandle handle, unsigned timeoutMs, unsigned count, void* buffer, unsigned* received) {
  FtDriver& ft = FtGetDriver();
  // The driver takes both timeouts together, so the write timeout is restated with each read.
  ft.SetTimeouts(handle, timeoutMs, UART_WRITE_TIMEOUT_MS);
  unsigned got = 0;
  if (ft.Read(handle, buffer, count, &got) != FT_OK) return 1;
  *received = got;
  return 0;
}

// Splits one long wait into slices so that stopped can end it early. Bytes already read are
// counted in *received on a stop or a timeout, but a driver failure leaves *received unset. A
// timeout of 0 still makes one read.
int UART_ReadWatched(FtHandle handle, unsigned timeoutMs, unsigned count, void* buffer, unsigned* received,
                     UartStopCheck stopped, void* user) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  auto* out = static_cast<uint8_t*>(buffer);
  unsigned have = 0;
  unsigned waited = 0;  // the read timeouts handed to the driver so far
  do {
    const unsigned slice = std::min(UART_STOP_SLICE_MS, timeoutMs - waited);
    unsigned got = 0;
    if (UART_Read(handle, slice, count - have, out + have, &got) != 0) return 1;
    have += std::min(got, count - have);  // never trust a count beyond what was asked
    waited += slice;
    // A complete read wins over a stop request, since stopped is asked only after this.
    if (have == count) break;
    if (stopped && stopped(user)) {
      *received = have;
      return UART_READ_STOPPED;
    }
  } while (waited < timeoutMs && Clock::now() < deadline);
  *received = have;
  return 0;
}

// A short body still returns 0, so the caller must compare *got with total. maxReads does not
// limit reads that bring data: with maxReads 3, a first or second empty read goes on and an empty
// third ends the loop.
int UART_ReadBody(FtHandle handle, unsigned timeoutMs, uint8_t* buffer, uint32_t total, unsigned maxReads,
                  uint32_t* got) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::min(timeoutMs, UART_BODY_TIMEOUT_MS));
  uint32_t have = 0;
  unsigned reads = 0;
  while (have < total) {
    // Rounded up, so that a remaining 0.4 ms becomes a 1 ms read instead of ending the loop as 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    const uint32_t ask = total - have;
    unsigned received = 0;
    if (UART_Read(handle, static_cast<unsigned>(left), ask, buffer + have, &received) != 0) return 1;
    ++reads;
    received = std::min<unsigned>(received, ask);  // never trust a count beyond what was asked
    have += received;
    if (received == 0 && reads >= maxReads) break;
  }
  *got = have;
  return 0;
}

int UART_Write(FtHandle handle, const void* buffer, unsigned count) {
  unsigned written = 0;
  return FtGetDriver().Write(handle, buffer, count, &written) != FT_OK ? 1 : 0;
}

// At 9600 baud 400000 / 9600 gives 41, so the result is 43 ms; 115200 gives 3 and so 5; a rate of
// 0 skips the division and gets the minimum of 5.
unsigned UART_ResyncQuietMs(unsigned baudRate) {
  const unsigned characters = baudRate ? 40u * 10u * 1000u / baudRate : 0u;  // 40 characters in ms
  return std::max(5u, 2u + characters);
}

// Discards input until a read of quietMs brings nothing or maxMs is over. The deadline is looked
// at only after a read, so at least one is made.
int UART_Resync(FtHandle handle, unsigned quietMs, unsigned maxMs, unsigned* dropped) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(maxMs);
  unsigned total = 0;
  uint8_t sink[256];
  for (;;) {
    unsigned got = 0;
    if (UART_Read(handle, quietMs, sizeof sink, sink, &got) != 0) return 1;
    total += std::min<unsigned>(got, sizeof sink);
    if (got == 0 || Clock::now() >= deadline) break;
  }
  // Clears what came in after the last read; those bytes are not in the dropped count.
  UART_Flush(handle);
  if (dropped) *dropped = total;
  return 0;
}

int UART_Close(FtHandle handle) {
  FtGetDriver().Close(handle);
  return 0;
}
