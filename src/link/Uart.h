#pragma once
#include <cstdint>

#include "link/FtDriver.h"

// One cable as a byte channel to one target, with the two target lines (CBUS2 reset,
// CBUS3 program mode) driven in CBUS bit-bang mode. Each operation returns 0 on success
// and a small positive number on failure, and prints its diagnostics (DiagOut).

// Values written in CBUS bit-bang mode: high nibble selects CBUS2 and CBUS3 as outputs,
// low nibble gives their levels.
constexpr uint8_t UART_LINES_RESET_PROGRAM = 0xC0;  // held in reset, program mode selected
constexpr uint8_t UART_LINES_RUN_PROGRAM = 0xC4;    // leaves reset into its bootloader
constexpr uint8_t UART_LINES_RESET_NORMAL = 0xC8;   // held in reset, program mode released
constexpr uint8_t UART_LINES_RELEASED = 0xCC;       // both lines released: the target runs

constexpr unsigned UART_DEFAULT_READ_TIMEOUT_MS = 1000;
constexpr unsigned UART_WRITE_TIMEOUT_MS = 10000;
constexpr unsigned UART_TRANSFER_SIZE = 16384;

int UART_Open(int deviceIndex, unsigned baudRate, FtHandle* handle);
int UART_PrepareComPort(int deviceIndex);
int UART_EnterProgramMode(FtHandle handle);
int UART_LeaveProgramMode(FtHandle handle);
int UART_SetBaudRate(FtHandle handle, unsigned baudRate);
int UART_Flush(FtHandle handle);
int UART_Read(FtHandle handle, unsigned timeoutMs, unsigned count, void* buffer, unsigned* received);
int UART_Write(FtHandle handle, const void* buffer, unsigned count);

// A wait for the start of a reply watches for its job's stop in slices of at most this
// long, so that a stop ends even a 10 s erase wait within a fraction of a second.
constexpr unsigned UART_STOP_SLICE_MS = 100;
constexpr int UART_READ_STOPPED = 2;

// Asked between the slices of a wait: true when the wait must end at once.
using UartStopCheck = bool (*)(void* user);

// Reads the first `count` bytes of a reply as UART_Read does, waiting timeoutMs in all,
// but in reads of at most UART_STOP_SLICE_MS; after each read that left bytes missing it
// asks `stopped` (when given) and returns UART_READ_STOPPED at once when it says so. A
// reply that is there within the first slice costs the same driver calls as UART_Read.
// The wait ends when the slices handed to the driver add up to timeoutMs (a short read
// means the driver waited its whole timeout) or when timeoutMs has passed on the clock.
// Returns 0 (with the bytes read in *received, possibly fewer than count), 1 on a driver
// error, or UART_READ_STOPPED (with the bytes read so far in *received).
int UART_ReadWatched(FtHandle handle, unsigned timeoutMs, unsigned count, void* buffer, unsigned* received,
                     UartStopCheck stopped, void* user);

// The longest a reply body may take after its header: a body follows its header back to
// back on the wire (1 024 bytes take 267 ms at 38 400 baud), so a body that has not come
// within this time is not coming whole, and a board that trickles bytes cannot hold a
// port for longer.
constexpr unsigned UART_BODY_TIMEOUT_MS = 1000;

// Reads the `total` bytes that follow a reply frame's header into `buffer`, the way both
// protocols wait for a body that may come in pieces: each read asks for everything still
// missing; a read that brought something never ends the wait, but after a read that
// brought nothing no further read starts once `maxReads` reads have been made. The whole
// body must arrive within min(timeoutMs, UART_BODY_TIMEOUT_MS) of the first read: each
// read waits at most for the time left. Returns 1 on a driver error, else 0 with the
// number of bytes read in *got.
int UART_ReadBody(FtHandle handle, unsigned timeoutMs, uint8_t* buffer, uint32_t total, unsigned maxReads,
                  uint32_t* got);
int UART_Close(FtHandle handle);

// The longest a resynchronisation waits for a line that keeps talking.
constexpr unsigned UART_RESYNC_MAX_MS = 1000;

// How long the line must stay quiet before a request is sent again after a bad reply, at
// a speed: far longer than any gap inside a reply (the bridge hands on what it has within
// its 1 ms latency; 40 character times are 10 ms at 38 400 baud, 0.4 ms at 1 000 000), far
// shorter than a reply's timeout. At least 5 ms.
unsigned UART_ResyncQuietMs(unsigned baudRate);

// Brings the line back to the start of a frame before a request is sent again: reads and
// drops whatever still arrives (the rest of a damaged reply, a late one) until the line
// has been quiet for quietMs or maxMs have passed, then purges the receive buffer, so that
// no byte of an earlier reply is taken for the start of the next one. Returns 0, or 1 on a
// driver error; *dropped (optional) receives the number of bytes dropped before the purge.
int UART_Resync(FtHandle handle, unsigned quietMs, unsigned maxMs, unsigned* dropped);
