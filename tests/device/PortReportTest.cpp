/*
 * Checks how messages and progress values of a programming job reach a registered sink. The
 * fixture registers a recording sink with the report functions, and the tests compare the order,
 * parameters and texts it recorded. ProgressCallback is driven the way a step runs: a call with
 * total 0 opens the step, and later calls with a positive total report percentages measured
 * against context.iLastPercent.
 */
#include "device/PortReport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/DeviceContext.h"
#include "support/DiagCapture.h"

namespace {

// Plays the main window: keeps every report in the order it came.
class RecordingSink : public PortReportSink {
 public:
  struct Report {
    bool isMessage;
    uint32_t wParam;
    intptr_t lParam;
    std::string text;
    bool operator==(const Report&) const = default;
  };

  void OnPortMessage(uint32_t wParam, const char* text) override { reports.push_back({true, wParam, 0, text}); }
  void OnPortProgress(uint32_t wParam, intptr_t lParam) override { reports.push_back({false, wParam, lParam, {}}); }

  std::vector<Report> reports;
};

RecordingSink::Report Message(int port, int kind, std::string text) {
  return {true, PortMessageWParam(port, kind), 0, std::move(text)};
}
RecordingSink::Report Progress(int port, int value) { return {false, static_cast<uint32_t>(port), value, {}}; }

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// RecordingSink; otherwise a failed comparison would not print the reports in this form.
void PrintTo(const RecordingSink::Report& r, std::ostream* os) {
  *os << (r.isMessage ? "message " : "progress ") << std::hex << r.wParam << std::dec << " " << r.lParam << " \""
      << r.text << "\"";
}

class PortReportTest : public ::testing::Test {
 protected:
  PortReportTest() {
    context.iPort = 2;
    // The bytes 1 to 8 all differ, so the expected text 08:07:06:05:04:03:02:01 proves that the
    // address is printed from index 7 down to index 0.
    for (uint8_t i = 0; i < 8; ++i) context.abMacAddress[i] = static_cast<uint8_t>(i + 1);
    SetPortReportSink(&sink);
  }
  // The sink is a member and is destroyed right after this body, so it must be unregistered here
  // or a later report would go to a dead object.
  ~PortReportTest() override { SetPortReportSink(nullptr); }

  int Call(const char* step, int32_t total, int32_t done) {
    return ProgressCallback(&context, "ignored title", step, total, done);
  }

  DeviceContext context;
  RecordingSink sink;
  DiagCapture diag;
};

TEST_F(PortReportTest, MessageAndProgressParameters) {
  ReportPortMessage(2, PORT_STATUS_FAILED, "%s %d", "failed", 5);
  ReportPortProgress(7, PROGRESS_JOB_ENDED);
  ASSERT_EQ(sink.reports.size(), 2u);
  // The port sits in the high 16 bits and the kind in the low 16 bits: port 2 with kind 3 gives
  // 0x00020003.
  EXPECT_EQ(sink.reports[0].wParam, 0x00020003u);
  EXPECT_EQ(sink.reports[0].text, "failed 5");
  EXPECT_EQ(PortOfMessage(sink.reports[0].wParam), 2);
  EXPECT_EQ(KindOfMessage(sink.reports[0].wParam), 3);
  EXPECT_EQ(sink.reports[1], Progress(7, 101));
}

TEST_F(PortReportTest, TextsWithPerCentSignsArriveUnchanged) {
  // The path holds per cent signs but is passed as an argument, so it must be formatted once. A
  // second pass over the finished text would take its %s and %d for conversions without arguments.
  ReportPortMessage(0, PORT_STATUS_FAILED, " Error with firmware file %s", "/images/100%s_%d%%.bin");
  ASSERT_EQ(sink.reports.size(), 1u);
  EXPECT_EQ(sink.reports[0].text, " Error with firmware file /images/100%s_%d%%.bin");

  // A step text is never a format either.
  EXPECT_EQ(Call("Erase %s%n", 0, 0), 0);
  EXPECT_EQ(sink.reports[1].text, "08:07:06:05:04:03:02:01   Erase %s%n...");
}

TEST_F(PortReportTest, ReportsWithoutASinkAreDropped) {
  SetPortReportSink(nullptr);
  ReportPortMessage(1, PORT_STATUS_OK, "%s", "nobody listens");
  ReportPortProgress(1, 50);
  // The progress function goes on as usual and still prints its line.
  EXPECT_EQ(Call("Verify", 0, 0), 0);
  EXPECT_EQ(Call("Verify", 1, 1), 0);
  EXPECT_EQ(context.iLastPercent, 100);
  EXPECT_EQ(diag.Out(), "\x1b[AVerify = 100%\n");
  EXPECT_TRUE(sink.reports.empty());
}

TEST_F(PortReportTest, ProgressCallbackOpensWithTheMacLineThenSendsEachNewPercentage) {
  // A stale 42 shows that the opening call sets the stored percentage back to 0.
  context.iLastPercent = 42;
  EXPECT_EQ(Call("Program Flash", 0, 0), 0);
  EXPECT_EQ(sink.reports,
            (std::vector<RecordingSink::Report>{
                Message(2, PORT_STATUS_OK, "08:07:06:05:04:03:02:01   Program Flash..."), Progress(2, 1)}));
  EXPECT_EQ(context.iLastPercent, 0);
  EXPECT_EQ(diag.Out(), "");

  struct Step {
    int32_t done;
    std::vector<RecordingSink::Report> sent;
    const char* printed;
  };
  // Percentages are rounded down: 99 of 10000 gives 0, which equals the stored 0, so nothing is
  // sent, while 100 gives 1 and 9999 gives 99. The rows must keep their order, because each one
  // starts from the percentage the rows before it left.
  const Step steps[] = {
      {0, {}, ""},
      {50, {}, ""},
      {99, {}, ""},
      {100, {Progress(2, 1)}, "\x1b[AProgram Flash = 1%\n"},
      {9999, {Progress(2, 99)}, "\x1b[AProgram Flash = 99%\n"},
      {10000, {Progress(2, 100)}, "\x1b[AProgram Flash = 100%\n"},
      {10000, {}, ""},  // the same percentage again sends nothing
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.done);
    sink.reports.clear();
    diag.Clear();
    EXPECT_EQ(Call("Program Flash", 10000, step.done), 0);
    EXPECT_EQ(sink.reports, step.sent);
    EXPECT_EQ(diag.Out(), step.printed);
  }
}

TEST_F(PortReportTest, ProgressCallbackEdgeCounts) {
  EXPECT_EQ(Call("Erase", -5, 3), 0);  // a negative total opens like 0
  ASSERT_EQ(sink.reports.size(), 2u);
  EXPECT_TRUE(sink.reports[0].isMessage);
  sink.reports.clear();
  EXPECT_EQ(Call("Erase", 1, 1), 0);
  EXPECT_EQ(sink.reports, (std::vector<RecordingSink::Report>{Progress(2, 100)}));
  // The largest image, counted in bytes, does not overflow the percentage.
  sink.reports.clear();
  // 524287 * 100 / 524288 rounds down to 99. The call before left 100, so this also shows that a
  // lower percentage is sent: a change counts, not just growth.
  EXPECT_EQ(Call("Erase", 524288, 524287), 0);
  EXPECT_EQ(sink.reports, (std::vector<RecordingSink::Report>{Progress(2, 99)}));
}

}  // namespace
