/*
 * Tests the UART_ link operations against a fake FTDI driver, so no cable is needed. The fixture
 * installs the fake for the length of one test; the operations call into it, and the tests then
 * compare the recorded call names, arguments and times, the printed text and the state left on the
 * fake cable. Tests of an open link start from OpenCable, which empties the record, so index 0 is
 * the first call of the operation under test. Failures are set up by call name and occurrence
 * before the operation runs.
 */
#include "link/Uart.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/DiagCapture.h"
#include "support/FakeFtDriver.h"

namespace {

using Names = std::vector<std::string>;
using std::chrono::milliseconds;

// Every test runs the link operations on a fresh fake cable and collects what they print.
class UartTest : public ::testing::Test {
 protected:
  // The operations take no driver argument and use the one set here, so this must come before the
  // first UART_ call. TearDown takes the pointer back because the fake is a member and dies with
  // the fixture.
  void SetUp() override { FtSetDriver(&fake); }
  void TearDown() override { FtSetDriver(nullptr); }

  // Opens cable 0 and forgets the calls and output of opening.
  FtHandle OpenCable(unsigned baudRate = 115200) {
    FtHandle handle = nullptr;
    EXPECT_EQ(UART_Open(0, baudRate, &handle), 0);
    // Opening itself calls SetBitMode and SetTimeouts; without this, tests that count or index
    // those calls would see the opening's as well.
    fake.ClearCalls();
    diag.Clear();
    return handle;
  }

  // The line values the driver accepted, in call order. A failed call is left out because it
  // changed no line, but its mode argument is still checked.
  std::vector<int64_t> BitModeValues() const {
    std::vector<int64_t> values;
    for (const auto& call : fake.CallsNamed("SetBitMode")) {
      EXPECT_EQ(call.args[1], FT_BITMODE_CBUS_BITBANG);
      if (call.status == FT_OK) values.push_back(call.args[0]);
    }
    return values;
  }

  // The cast drops fractions, so 9.9 ms counts as 9 and a check for at least 10 passes only when
  // 10 full milliseconds went by.
  static milliseconds Between(const FakeFtDriver::Call& a, const FakeFtDriver::Call& b) {
    return std::chrono::duration_cast<milliseconds>(b.at - a.at);
  }

  FakeFtDriver fake;
  DiagCapture diag;
};

// What a port probe does when its open succeeds. UART_Open makes the same three calls before its
// own, so the link's handle comes from the second "Open".
const Names kPrepareCalls = {"Open", "GetComPortNumber", "Close"};

TEST_F(UartTest, OpenMakesTheCallsInOrderAndLeavesTheLinesReleasedAtTheSpeedAskedFor) {
  FtHandle handle = nullptr;
  ASSERT_EQ(UART_Open(0, 38400, &handle), 0);
  ASSERT_NE(handle, nullptr);

  Names expected = kPrepareCalls;
  for (const char* name : {"Open", "ResetDevice", "Purge", "ResetDevice", "SetBitMode", "SetTimeouts",
                           "GetLatencyTimer", "SetLatencyTimer", "SetUSBParameters", "SetBaudRate"})
    expected.push_back(name);
  EXPECT_EQ(fake.CallNames(), expected);

  // Indices 0 to 2 belong to the probe and 3 is the link's own Open; after that 7 is SetBitMode, 8
  // SetTimeouts and 12 SetBaudRate. Adding a call to the sequence shifts all the later indices.
  const auto calls = fake.Calls();
  EXPECT_EQ(calls[3].args, (std::vector<int64_t>{0}));            // opened by index
  EXPECT_EQ(calls[5].args, (std::vector<int64_t>{FT_PURGE_RX}));  // receive buffer only
  EXPECT_EQ(calls[7].args, (std::vector<int64_t>{0xCC, 0x20}));
  EXPECT_EQ(calls[8].args, (std::vector<int64_t>{1000, 10000}));
  EXPECT_EQ(calls[10].args, (std::vector<int64_t>{1}));
  EXPECT_EQ(calls[11].args, (std::vector<int64_t>{16384, 16384}));
  EXPECT_EQ(calls[12].args, (std::vector<int64_t>{38400}));
  for (size_t i = 4; i < calls.size(); ++i) EXPECT_EQ(calls[i].handle, handle) << calls[i].name;

  // The first line is the probe's. Finding no com port does not stop the opening, which goes on
  // and returns 0.
  EXPECT_EQ(diag.Out(),
            "no com port installed \n"
            "opening device 0... done\nresetting mode of IC... done\n");
  EXPECT_EQ(fake.OpenHandleCount(), 1);
  EXPECT_EQ(fake.Cable().bitModeValue, 0xCC);
}

// A failure before the handle is stored closes what was opened and stores nothing; a
// failed speed change leaves the link open and stored.
struct OpenFailure {
  const char* failingCall;
  int nth;  // counted from the start of UART_Open
  const char* output;
  bool stored;
  int openAfterwards;
};

class UartOpenFailureTest : public UartTest, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(UartOpenFailureTest, ReportsAndCleansUp) {
  const OpenFailure& c = GetParam();
  fake.FailCall(c.failingCall, c.nth);
  // A non-null address that is no cable handle: if it is still there afterwards, UART_Open wrote
  // nothing, not even a null.
  FtHandle sentinel = reinterpret_cast<FtHandle>(&fake);
  FtHandle handle = sentinel;
  EXPECT_EQ(UART_Open(0, 1000000, &handle), 1);
  EXPECT_EQ(diag.Out(), std::string("no com port installed \n") + c.output);
  EXPECT_EQ(fake.OpenHandleCount(), c.openAfterwards);
  if (c.stored) {
    EXPECT_NE(handle, sentinel);
  } else {
    EXPECT_EQ(handle, sentinel);
  }
}

// "Open" fails at its second call because the first is the probe's. In the SetBaudRate row the
// result is 1 although the handle is stored and one cable stays open, so a caller that gets 1 may
// still have a link to close.
INSTANTIATE_TEST_SUITE_P(
    Steps, UartOpenFailureTest,
    ::testing::Values(OpenFailure{"Open", 2, "opening device 0...FT_Open FAILED!\nExiting with error!\n", false, 0},
                      OpenFailure{"SetBitMode", 1,
                                  "opening device 0... done\nresetting mode of IC...FT_SetBitMode reset FAILED!\n"
                                  "Exiting with error!\n",
                                  false, 0},
                      OpenFailure{"SetTimeouts", 1,
                                  "opening device 0... done\nresetting mode of IC... done\nFT_SetTimeouts FAILED!\n"
                                  "Exiting with error!\n",
                                  false, 0},
                      OpenFailure{"SetBaudRate", 1, "opening device 0... done\nresetting mode of IC... done\n", true,
                                  1}));

TEST_F(UartTest, OpenFailureClosesOnlyWhatItOpened) {
  fake.FailCall("Open", 2);
  FtHandle handle = nullptr;
  EXPECT_EQ(UART_Open(0, 115200, &handle), 1);
  // The only Close here is the probe's: the second Open gave no handle, so there is nothing to
  // close after it.
  EXPECT_EQ(fake.CallNames(), (Names{"Open", "GetComPortNumber", "Close", "Open"}));

  fake.ClearCalls();
  fake.ClearFailures();
  fake.FailCall("SetTimeouts");
  EXPECT_EQ(UART_Open(0, 115200, &handle), 1);
  const Names names = fake.CallNames();
  // Stops the test before size() - 2 could wrap around on a shorter list.
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[names.size() - 2], "SetTimeouts");
  EXPECT_EQ(names.back(), "Close");
}

// The result is 1 in all four rows, even when a port number is found, so only the text tells the
// outcomes apart. Once the open has succeeded the handle is closed, also after a failed
// GetComPortNumber.
TEST_F(UartTest, PrepareComPortPrintsWhatItFindsAndAlwaysFailsWithoutComPortDevices) {
  struct Case {
    long comPort;
    const char* failingCall;
    int result;
    const char* output;
    Names calls;
  };
  const Case cases[] = {
      {-1, nullptr, 1, "no com port installed \n", kPrepareCalls},
      {7, nullptr, 1, "com port number is 7\n", kPrepareCalls},
      {-1, "GetComPortNumber", 1, "get com port failed 4\n", kPrepareCalls},
      {-1, "Open", 1, "opening failed! with error 4\n", {"Open"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    fake.ClearCalls();
    fake.ClearFailures();
    diag.Clear();
    fake.SetComPortNumber(c.comPort);
    // The status is given explicitly because its number is printed: FT_IO_ERROR is the 4 in the
    // expected texts.
    if (c.failingCall) fake.FailCall(c.failingCall, 0, FT_IO_ERROR);
    EXPECT_EQ(UART_PrepareComPort(0), c.result);
    EXPECT_EQ(diag.Out(), c.output);
    EXPECT_EQ(fake.CallNames(), c.calls);
    EXPECT_EQ(fake.OpenHandleCount(), 0);
  }
}

TEST_F(UartTest, PrepareComPortOfAMissingCableReportsTheDriverStatus) {
  // The fake has no cable 3, so its Open answers FT_DEVICE_NOT_FOUND, which is printed as 2.
  EXPECT_EQ(UART_PrepareComPort(3), 1);
  EXPECT_EQ(diag.Out(), "opening failed! with error 2\n");
}

TEST_F(UartTest, EnterProgramModePulsesTheLinesWithTheirWaitsThenFlushes) {
  const FtHandle handle = OpenCable();
  ASSERT_EQ(UART_EnterProgramMode(handle), 0);

  EXPECT_EQ(fake.CallNames(), (Names{"SetBitMode", "SetBitMode", "SetBitMode", "ResetDevice", "Purge", "ResetDevice"}));
  EXPECT_EQ(BitModeValues(), (std::vector<int64_t>{0xC0, 0xC4, 0xCC}));
  const auto calls = fake.Calls();
  // Only lower bounds are checked, since a sleep may last longer on a busy machine. The last wait
  // lies between releasing the lines and the flush.
  EXPECT_GE(Between(calls[0], calls[1]), milliseconds(10));
  EXPECT_GE(Between(calls[1], calls[2]), milliseconds(20));
  EXPECT_GE(Between(calls[2], calls[3]), milliseconds(200));
  EXPECT_EQ(calls[4].args, (std::vector<int64_t>{FT_PURGE_RX}));
  EXPECT_EQ(diag.Out(), "");
}

TEST_F(UartTest, EnterProgramModeStopsAtTheFirstFailedLineChange) {
  const FtHandle handle = OpenCable();
  // The second change would have released reset. After its failure neither the third change nor
  // the flush is tried.
  fake.FailCall("SetBitMode", 2);
  EXPECT_EQ(UART_EnterProgramMode(handle), 1);
  EXPECT_EQ(fake.CallNames(), (Names{"SetBitMode", "SetBitMode"}));
  // The target stays held in reset with program mode selected: both lines low.
  EXPECT_EQ(fake.Cable().bitModeValue, 0xC0);
  EXPECT_EQ(diag.Out(), "FT_SetBitMode reset FAILED!\nExiting with error!\n");
}

TEST_F(UartTest, LeaveProgramModeReleasesProgramModeFirst) {
  const FtHandle handle = OpenCable();
  ASSERT_EQ(UART_LeaveProgramMode(handle), 0);
  EXPECT_EQ(BitModeValues(), (std::vector<int64_t>{0xC8, 0xCC}));
  const auto calls = fake.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_GE(Between(calls[0], calls[1]), milliseconds(10));

  // A failure at change n ends the operation there, so exactly n calls are recorded.
  for (int nth : {1, 2}) {
    fake.ClearCalls();
    fake.ClearFailures();
    diag.Clear();
    fake.FailCall("SetBitMode", nth);
    EXPECT_EQ(UART_LeaveProgramMode(handle), 1);
    EXPECT_EQ(fake.Calls().size(), static_cast<size_t>(nth));
    EXPECT_EQ(diag.Out(), "FT_SetBitMode reset FAILED!\nExiting with error!\n");
  }
}

TEST_F(UartTest, ReadSetsItsTimeoutAndReturnsAShortCountAsSuccess) {
  const FtHandle handle = OpenCable();
  fake.QueueRead({0xA1, 0xA2});
  uint8_t buffer[4] = {};
  unsigned received = 99;
  // Four bytes are asked for and two are queued, yet the result is 0: a caller has to compare the
  // count to notice a short reply.
  EXPECT_EQ(UART_Read(handle, 250, 4, buffer, &received), 0);
  EXPECT_EQ(received, 2u);
  EXPECT_EQ(buffer[0], 0xA1);
  EXPECT_EQ(buffer[1], 0xA2);
  const auto calls = fake.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "SetTimeouts");
  EXPECT_EQ(calls[0].args, (std::vector<int64_t>{250, 10000}));
  EXPECT_EQ(calls[1].args, (std::vector<int64_t>{4, 250}));

  // A failing timeout setting is ignored; a failing read is a driver error and leaves
  // the count alone.
  fake.FailCall("SetTimeouts");
  fake.QueueRead({0x01});
  EXPECT_EQ(UART_Read(handle, 10, 1, buffer, &received), 0);
  EXPECT_EQ(received, 1u);
  fake.FailCall("Read");
  received = 99;
  EXPECT_EQ(UART_Read(handle, 10, 1, buffer, &received), 1);
  EXPECT_EQ(received, 99u);
}

// The wait for a reply's start: reads of at most one slice that add up to the timeout, a
// stop check between them that ends the wait at once, and for a reply that is there no
// more driver calls than a plain read.
struct WatchCase {
  const char* name;
  unsigned timeoutMs;
  std::vector<uint8_t> atOnce;  // queued before the wait
  int moreAtCheck;              // the n-th stop check queues `more` (0: never)
  std::vector<uint8_t> more;
  int stopAtCheck;  // the n-th stop check says stop (0: never)
  int result;
  unsigned received;
  // One entry per driver read. With no reply they add up to the timeout, as 350 gives 100, 100,
  // 100 and 50.
  std::vector<int64_t> readTimeouts;
  int checks;
};

// Passed through the callback's void pointer. It owns neither the row nor the fake, and both
// outlive the read.
struct Watch {
  const WatchCase* c;
  FakeFtDriver* fake;
  int checks = 0;
};

// The count goes up before the comparisons, so checks are numbered from 1 and a 0 in the table
// matches none of them.
bool WatchStop(void* user) {
  auto* w = static_cast<Watch*>(user);
  ++w->checks;
  if (w->checks == w->c->moreAtCheck) w->fake->QueueRead(w->c->more);
  return w->checks == w->c->stopAtCheck;
}

TEST_F(UartTest, WatchedReadWaitsInSlicesAndEndsAtAStop) {
  // In "header in pieces" the first slice brings two bytes, the second none, and check 2 queues
  // the rest, which the third slice reads; the full count ends the wait without a third check. A
  // stop keeps the bytes already received, and it wins over the timeout even after the last slice.
  const WatchCase cases[] = {
      {"reply at once", 10000, {1, 2, 3, 4}, 0, {}, 0, 0, 4, {100}, 0},
      {"no reply", 350, {}, 0, {}, 0, 0, 0, {100, 100, 100, 50}, 4},
      {"header in pieces", 10000, {1, 2}, 2, {3, 4}, 0, 0, 4, {100, 100, 100}, 2},
      {"stop mid-wait", 10000, {1}, 0, {}, 3, UART_READ_STOPPED, 1, {100, 100, 100}, 3},
      {"stop in the last slice", 200, {}, 0, {}, 2, UART_READ_STOPPED, 0, {100, 100}, 2},
      {"short timeout", 40, {}, 0, {}, 0, 0, 0, {40}, 1},
  };
  for (const WatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    const FtHandle handle = OpenCable();
    fake.QueueRead(c.atOnce);
    Watch watch{&c, &fake};
    uint8_t buffer[4] = {};
    unsigned received = 99;
    EXPECT_EQ(UART_ReadWatched(handle, c.timeoutMs, 4, buffer, &received, WatchStop, &watch), c.result);
    EXPECT_EQ(received, c.received);
    std::vector<int64_t> timeouts;
    for (const auto& call : fake.CallsNamed("Read")) timeouts.push_back(call.args[1]);
    EXPECT_EQ(timeouts, c.readTimeouts);
    EXPECT_EQ(fake.CallNames().size(), 2 * c.readTimeouts.size());  // SetTimeouts and Read per slice only
    EXPECT_EQ(watch.checks, c.checks);
    fake.ClearFailures();
    UART_Close(handle);
  }
  // A driver error ends the wait as UART_Read's does.
  const FtHandle handle = OpenCable();
  // The first slice ends empty and the second fails, so two reads are made. The null callback
  // means a wait without stop checks.
  fake.FailCall("Read", 2);
  uint8_t buffer[1];
  unsigned received = 0;
  EXPECT_EQ(UART_ReadWatched(handle, 1000, 1, buffer, &received, nullptr, nullptr), 1);
  EXPECT_EQ(fake.CallsNamed("Read").size(), 2u);
}

TEST_F(UartTest, WriteSendsTheFrameInOneCall) {
  const FtHandle handle = OpenCable();
  // The frame has a zero byte in the middle, so a write that went by a terminator instead of the
  // length would come out short.
  const uint8_t frame[] = {0x07, 0x11, 0x00, 0x0D, 0x0A};
  EXPECT_EQ(UART_Write(handle, frame, sizeof frame), 0);
  ASSERT_EQ(fake.CallsNamed("Write").size(), 1u);
  EXPECT_EQ(fake.Written(), std::vector<uint8_t>(frame, frame + sizeof frame));
  fake.FailCall("Write");
  EXPECT_EQ(UART_Write(handle, frame, sizeof frame), 1);
}

TEST_F(UartTest, FlushSpeedAndClose) {
  const FtHandle handle = OpenCable();
  fake.QueueRead({1, 2, 3});
  EXPECT_EQ(UART_Flush(handle), 0);
  EXPECT_EQ(fake.QueuedReadBytes(), 0u);  // unread bytes are lost
  EXPECT_EQ(fake.CallNames(), (Names{"ResetDevice", "Purge", "ResetDevice"}));

  EXPECT_EQ(UART_SetBaudRate(handle, 1000000), 0);
  EXPECT_EQ(fake.Cable().baudRate, 1000000u);
  fake.FailCall("SetBaudRate");
  EXPECT_EQ(UART_SetBaudRate(handle, 38400), 1);

  // UART_Close returns 0 even when the driver refuses to close, unlike the speed change above,
  // which passes its failure on.
  fake.FailCall("Close");
  EXPECT_EQ(UART_Close(handle), 0);
}

}  // namespace
