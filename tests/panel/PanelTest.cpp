/*
 * Tests vxui::Panel, the logic behind the programming window, without a window. The tests play the
 * part of the station: they begin a run, report lines, percentages and finished ports, tick the
 * clock and end the run, and then look at what the panel told a recording view. Options and recent
 * files go through the Cfg_ functions to a settings file in a temporary folder, and log lines are
 * caught with a diagnostic sink. Port outcomes are counted on a shared JobCounter before they are
 * reported, because the panel shows that counter's text.
 */
#include "ui/panel/Panel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "TempDir.h"
#include "device/PortReport.h"
#include "diag/Diag.h"
#include "jobs/Families.h"
#include "settings/Settings.h"

namespace {

using vxui::Panel;
using vxui::RowState;
using vxui::RunEnd;

// A window that only remembers what it was told.
class FakeView : public vxui::PanelView {
 public:
  // The maps are keyed by row index from 0 and hold the last value told. Reading with [] adds an
  // empty entry, so tests that ask whether a row was told anything use count() instead.
  std::map<int, std::string> rowText;
  std::map<int, RowState> rowState;
  std::map<int, int> rowProgress;
  std::map<int, std::string> portCounter;
  std::string total;
  std::string statusLine;
  std::string statusDetails;
  // These start as an idle window looks, so a test can check that the panel left the controls
  // alone without the panel having set them first.
  bool stationEnabled = true;
  bool commandsEnabled = true;
  std::string caption = "Program Firmware";
  RunEnd look = RunEnd::None;
  // What Ask returns; a test sets it before the step that asks, to play an operator who agrees or
  // declines.
  bool answer = true;
  std::vector<std::string> questions;
  std::vector<std::string> files;
  std::vector<RunEnd> beeps;
  std::vector<std::string> settingsNotices;

  void ShowRowText(int port, const std::string& text) override { rowText[port] = text; }
  void ShowRowState(int port, RowState state) override { rowState[port] = state; }
  void ShowRowProgress(int port, int percent) override { rowProgress[port] = percent; }
  void ShowPortCounter(int port, const std::string& text) override { portCounter[port] = text; }
  void ShowTotalCounter(const std::string& text) override { total = text; }
  void ShowStatusLine(const std::string& text, const std::string& details) override {
    statusLine = text;
    statusDetails = details;
  }
  void EnableStation(bool on) override { stationEnabled = on; }
  void EnableCommands(bool on) override { commandsEnabled = on; }
  void ShowProgramCaption(const std::string& text) override { caption = text; }
  void ShowProgramLook(RunEnd end) override { look = end; }
  bool Ask(const char* question) override {
    questions.push_back(question);
    return answer;
  }
  void ShowFiles(const std::vector<std::string>& list) override { files = list; }
  void Beep(RunEnd end) override { beeps.push_back(end); }
  void FocusProgram() override {}
  void ShowSettingsNotice(const std::string& details) override { settingsNotices.push_back(details); }
  // What a row shows about its port's recent boards. It is kept whole, so text, mark and tooltip
  // are those of the same call.
  struct Health {
    std::string text;
    bool standsOut = false;
    std::string tip;
  };
  std::map<int, Health> health;
  void ShowPortHealth(int port, const std::string& text, bool standsOut, const std::string& tip) override {
    health[port] = {text, standsOut, tip};
  }
};

// Each test keeps its settings in a file of its own.
class PanelTest : public ::testing::Test {
 protected:
  // The settings path is set globally, not per panel, so TearDown takes it back before the next
  // test and before the folder goes.
  void SetUp() override { Cfg_SetPath(dir_.File("panel.ini").c_str()); }
  void TearDown() override { Cfg_SetPath(nullptr); }

  // Reads the saved value past the panel, so a test sees what was written and not what the panel
  // still holds in memory.
  std::string Saved(int index) {
    char buffer[CFG_STRING_SIZE];
    Cfg_ReadString(index, "FileName", "", buffer);
    return buffer;
  }

  // Starts a run of the checked rows (of three) on a firmware that was read.
  void Begin(const std::vector<bool>& checked) {
    // The flags become a list of the checked row indices, while the panel also gets the flags
    // themselves: {true, false} gives ports {0} and tells the panel that row 1 sits out.
    vxstation::RunRequest request;
    request.firmware = "fw.bin";
    for (std::size_t i = 0; i < checked.size(); ++i)
      if (checked[i]) request.ports.push_back(static_cast<int>(i));
    panel_.BeginRun(request, vxstation::RunFirmware{}, checked);
  }

  static vxstation::PortOutcome Outcome(int port, bool passed, const std::string& text, const std::string& mac = {}) {
    vxstation::PortOutcome outcome;
    outcome.port = port;
    // Outcomes count as started unless a test clears this; the panel treats a job that did not
    // start differently, by keeping its row's text.
    outcome.started = true;
    outcome.passed = passed;
    outcome.resultText = text;
    outcome.mac = mac;
    return outcome;
  }

  TempDir dir_;
  // Must be declared before the panel, which takes it in its constructor. Both are built before
  // SetUp names the settings file, so tests of saved files call LoadFiles themselves.
  FakeView view_;
  Panel panel_{view_};
  vxstation::JobCounter counter_;
};

// The arguments are com port, device index and row. The last number is the row counted from 1, so
// row 7 reads 8; the device index shows only when the com port is -1, and in the second case the 5
// is ignored.
TEST_F(PanelTest, RowLabelNamesTheComPortOrTheDeviceIndex) {
  EXPECT_EQ(Panel::RowLabel(3, 0, 0), "Com3      1");
  EXPECT_EQ(Panel::RowLabel(12, 5, 7), "Com12      8");
  EXPECT_EQ(Panel::RowLabel(-1, 2, 2), "Dev2      3");
}

TEST_F(PanelTest, AStatusLineColoursTheRowByItsKindAndKeepsItsTextWithin511Bytes) {
  struct Case {
    int kind;
    bool colours;
    RowState state;
  };
  const Case cases[] = {{PORT_STATUS_NEUTRAL, true, RowState::Neutral},
                        {PORT_STATUS_OK, true, RowState::Passed},
                        {PORT_STATUS_ERROR, true, RowState::Failed},
                        {PORT_STATUS_FAILED, true, RowState::Failed},
                        {7, false, RowState::Neutral}};
  for (const Case& c : cases) {
    // Forgets the previous kind's state, so that the count below tells whether this line set one.
    // Kind 7 is not a known kind: its text is shown and the state stays untouched.
    view_.rowState.clear();
    panel_.ShowLine(1, c.kind, "line");
    EXPECT_EQ(view_.rowText[1], "line") << c.kind;
    ASSERT_EQ(view_.rowState.count(1), c.colours ? 1u : 0u) << c.kind;
    if (c.colours) {
      EXPECT_EQ(view_.rowState[1], c.state) << c.kind;
    }
  }
  // 600 characters go in and the first 511 come out.
  panel_.ShowLine(2, PORT_STATUS_OK, std::string(600, 'x'));
  EXPECT_EQ(view_.rowText[2], std::string(511, 'x'));
  // A report for a port the window has no row for changes nothing.
  panel_.ShowLine(8, PORT_STATUS_OK, "none");
  panel_.ShowLine(-1, PORT_STATUS_OK, "none");
  // Looks with count(), since [] would create the very entries that must not exist.
  EXPECT_EQ(view_.rowText.count(8) + view_.rowText.count(-1), 0u);
}

TEST_F(PanelTest, ARunningRowShowsItsPercentageUntilItsJobEnds) {
  Begin({true, false});
  EXPECT_EQ(view_.rowText[0], "Starting...");
  EXPECT_EQ(view_.rowText[1], "Not in this run");
  panel_.ShowLine(0, PORT_STATUS_OK, "Program Flash...");
  // The percentage is appended to the last status line and not stored in it, so the panel can take
  // it off again and show the plain line.
  panel_.ShowPercent(0, 42);
  EXPECT_EQ(view_.rowText[0], "Program Flash...  42%");
  EXPECT_EQ(view_.rowProgress[0], 42);
  // At 100 the number disappears, while the port still takes percentages: the 60 that follows sets
  // up the end of the job.
  panel_.ShowPercent(0, 100);
  EXPECT_EQ(view_.rowText[0], "Program Flash...");
  panel_.ShowPercent(0, 60);
  // This value is a signal and no percentage. It takes the number off the row and marks the port
  // as no longer busy.
  panel_.ShowPercent(0, PROGRESS_JOB_ENDED);
  EXPECT_EQ(view_.rowText[0], "Program Flash...");
  EXPECT_FALSE(panel_.IsPortBusy(0));
  // A row that is not in the run shows no percentage either.
  panel_.ShowPercent(1, 30);
  EXPECT_EQ(view_.rowText[1], "Not in this run");
}

TEST_F(PanelTest, ARefusedStartEmptiesTheRowsAndSaysWhyWithoutTouchingTheControls) {
  panel_.ShowLine(0, PORT_STATUS_OK, "Flash Program OK!");
  panel_.ShowLine(1, PORT_STATUS_FAILED, "Failed");
  vxstation::RunProblem noPort;
  noPort.kind = vxstation::RunProblem::Kind::NoPort;
  // The last argument is the number of rows to empty, here 0 and 1. The failed row also loses its
  // colour, so old results cannot pass for results of the refused run.
  panel_.RefuseStart(noPort, vxstation::RunRequest{}, 2);
  EXPECT_EQ(view_.rowText[0], "");
  EXPECT_EQ(view_.rowText[1], "");
  EXPECT_EQ(view_.rowState[1], RowState::Neutral);
  EXPECT_EQ(view_.statusLine, "Run not started: no row is checked");
  EXPECT_FALSE(panel_.IsRunning());
  EXPECT_TRUE(view_.commandsEnabled);
  EXPECT_TRUE(view_.stationEnabled);

  vxstation::RunProblem tooLong;
  tooLong.kind = vxstation::RunProblem::Kind::PathTooLong;
  panel_.RefuseStart(tooLong, vxstation::RunRequest{}, 2);
  // The line is a fixed start plus the problem's own text, the same text the overload taking a
  // plain string is given.
  EXPECT_EQ(view_.statusLine, "Run not started: " + tooLong.Text());
  // The next run that starts takes the refusal away.
  Begin({true});
  EXPECT_EQ(view_.statusLine, "");
}

TEST_F(PanelTest, ARunLocksTheStationCountsSecondsAndGivesEverythingBackAtItsEnd) {
  panel_.Tick();  // no run: nothing counts
  EXPECT_EQ(view_.caption, "Program Firmware");
  Begin({true, true});
  EXPECT_TRUE(panel_.IsRunning());
  EXPECT_FALSE(view_.commandsEnabled);
  EXPECT_FALSE(view_.stationEnabled);
  // The panel has no clock of its own: one Tick adds one second to the caption, and outside a run
  // it adds nothing.
  panel_.Tick();
  EXPECT_EQ(view_.caption, "Programing (1s)");
  panel_.Tick();
  EXPECT_EQ(view_.caption, "Programing (2s)");

  // Counting comes first, because PortFinished shows the counter's text as it stands at that
  // moment.
  counter_.Count(0, true);
  panel_.PortFinished(Outcome(0, true, " Flash Program OK!", "00:11:22:33:44:55:66:77"), counter_);
  EXPECT_EQ(view_.rowText[0], " Flash Program OK!  MAC : 00:11:22:33:44:55:66:77");
  EXPECT_EQ(view_.portCounter[0], counter_.Text(0));
  EXPECT_EQ(view_.portCounter[1], "");
  // A refused start keeps the line that said why.
  panel_.ShowLine(1, PORT_STATUS_FAILED, "Fail to open uart port");
  vxstation::PortOutcome refused = Outcome(1, false, "not started");
  refused.started = false;
  counter_.Count(1, false);
  panel_.PortFinished(refused, counter_);
  EXPECT_EQ(view_.rowText[1], "Fail to open uart port");
  EXPECT_EQ(view_.total, "Total: " + counter_.Text());

  vxstation::RunTotals totals;
  // A message left in the totals reaches the status line once the run has ended.
  totals.imageChanged = "The image file changed";
  panel_.RunEnded(totals);
  EXPECT_FALSE(panel_.IsRunning());
  EXPECT_TRUE(view_.commandsEnabled);
  EXPECT_TRUE(view_.stationEnabled);
  EXPECT_EQ(view_.caption, "Program Firmware");
  EXPECT_EQ(view_.statusLine, "The image file changed");
  EXPECT_TRUE(view_.beeps.empty());  // not in continuous mode
  panel_.Tick();
  EXPECT_EQ(view_.caption, "Program Firmware");
}

// Both windows leave the same trace in the log: a refused start on the error stream, the
// run's start with its image and options, and its end.
// A board that passed only after requests went again says how many on its row; a failed
// one's row is its cause, and a plain pass keeps the plain text.
TEST_F(PanelTest, AFinishedRowSaysHowManyRetriesAPassNeeded) {
  Begin({true, true, true});
  struct Case {
    bool passed;
    int retries;
    const char* text;
    const char* row;
  };
  // Only a pass gets the addition, as with one retry in the second row. The failed row has retries
  // too, but its text already names them and stays as it is.
  const Case cases[] = {
      {true, 0, " Flash Program OK!", " Flash Program OK!"},
      {true, 1, " Flash Program OK!", " Flash Program OK! (1 retry)"},
      {false, 3, " Error with flashing: no reply to program memory, 3 time(s) sent",
       " Error with flashing: no reply to program memory, 3 time(s) sent"},
  };
  int port = 0;
  for (const Case& c : cases) {
    vxstation::PortOutcome outcome = Outcome(port, c.passed, c.text);
    outcome.retries = c.retries;
    counter_.Count(port, c.passed);
    panel_.PortFinished(outcome, counter_);
    EXPECT_EQ(view_.rowText[port], c.row);
    ++port;
  }
}

TEST_F(PanelTest, TheLogTellsEachRunsStartAndEndAndEachRefusal) {
  std::vector<std::pair<vx::DiagStream, std::string>> lines;
  // The sink holds a reference to the local list, so it has to be taken out before the test
  // returns. That is done ahead of the ASSERT, which could leave the function early.
  vx::DiagSetSink([&](vx::DiagStream stream, std::string_view text) { lines.emplace_back(stream, std::string(text)); });
  // A refusal goes to the error stream, unlike the two lines of the run that follows.
  panel_.RefuseStart("no row is checked", 1);
  vxstation::RunRequest request;
  request.firmware = "fw.bin";
  request.family = ChipFamily::Older;
  request.verify = true;
  request.requireVerified = true;
  request.ports = {0};
  vxstation::RunFirmware firmware;
  firmware.size = 100;
  firmware.sha256 = std::string(64, 'a');
  panel_.BeginRun(request, firmware, {true});
  vxstation::RunTotals totals;
  totals.ports = 1;
  totals.passed = 1;
  totals.seconds = 2.5;
  panel_.RunEnded(totals);
  vx::DiagSetSink({});
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], std::make_pair(vx::DiagStream::Err, std::string("Run not started: no row is checked\n")));
  EXPECT_EQ(lines[1].first, vx::DiagStream::Out);
  // The line combines both verify flags into "on (required)", and the erase option reads off
  // because the request leaves it at its default.
  EXPECT_EQ(lines[1].second, "Programming fw.bin (100 bytes, SHA-256 " + firmware.sha256 + "), family " +
                                 FamilyTitle(request.family) + ", verify on (required), EEPROM erase off\n");
  EXPECT_EQ(lines[2].second, "Run ended: 1 of 1 port(s) passed, 0 failed, in 2.5 s\n");
}

TEST_F(PanelTest, ContinuousModeSignalsEachRunsEndUntilTheNextStarts) {
  struct Case {
    int failed;
    RunEnd end;
  };
  panel_.SetContinuous(true);
  // The choice is written to the settings as soon as it is made, without waiting for a run or for
  // the window to close.
  EXPECT_EQ(Cfg_ReadInt(CFG_GLOBAL, "Continuous", 0), 1);
  // One failed port is enough to make the whole run's signal Failed; with none it is Passed.
  // Beginning the second round also has to clear the look left by the first.
  for (const Case& c : {Case{0, RunEnd::Passed}, Case{1, RunEnd::Failed}}) {
    view_.beeps.clear();
    Begin({true});
    EXPECT_EQ(view_.look, RunEnd::None);
    vxstation::RunTotals totals;
    totals.failed = c.failed;
    panel_.RunEnded(totals);
    EXPECT_EQ(view_.look, c.end);
    EXPECT_EQ(panel_.RunEndSignal(), c.end);
    EXPECT_EQ(view_.beeps, std::vector<RunEnd>{c.end});
  }
  // A refused press does not leave the last run's signal standing as its own result.
  panel_.RefuseStart("no row is checked", 1);
  EXPECT_EQ(view_.look, RunEnd::None);

  // Leaving continuous mode takes the signal away; closing signals nothing.
  Begin({true});
  panel_.RunEnded(vxstation::RunTotals{});
  panel_.SetContinuous(false);
  EXPECT_EQ(view_.look, RunEnd::None);
  panel_.SetContinuous(true);
  // The run that ended above beeped in continuous mode. Without this the empty check at the end
  // would see that beep.
  view_.beeps.clear();
  Begin({true});
  // A close the operator declines changes nothing; one confirmed waits for the jobs.
  view_.answer = false;
  // The argument says whether to ask. A declined question returns false and leaves the run going;
  // without a question the panel goes straight to closing, and the count of questions stays at
  // one.
  EXPECT_FALSE(panel_.CloseDuringRun(true));
  EXPECT_FALSE(panel_.IsClosing());
  EXPECT_EQ(view_.questions, std::vector<std::string>{vxui::kCloseQuestion});
  EXPECT_TRUE(panel_.CloseDuringRun(false));  // the program ends: nobody is asked
  EXPECT_EQ(view_.questions.size(), 1u);
  EXPECT_EQ(view_.caption, "Stopping...");
  panel_.BeginClosing("Closing (terminated): stopping the running jobs");
  // A run that ends while the panel is closing differs from a usual end: no beep, although
  // continuous mode is on, the commands stay locked and the closing message keeps the line.
  panel_.RunEnded(vxstation::RunTotals{});
  EXPECT_TRUE(view_.beeps.empty());
  EXPECT_FALSE(view_.commandsEnabled);
  EXPECT_EQ(view_.statusLine, "Closing (terminated): stopping the running jobs");
}

TEST_F(PanelTest, CountersAreResetOnlyWhenTheOperatorSaysSo) {
  // With an empty counter there is no question, so the two asked later are the declined and the
  // accepted one.
  panel_.AskResetCounters(counter_);
  EXPECT_TRUE(view_.questions.empty());  // nothing counted: nothing to ask
  counter_.Count(0, true);
  counter_.Count(2, false);
  view_.answer = false;
  panel_.AskResetCounters(counter_);
  // One pass and one failure are still counted after the operator declined.
  EXPECT_EQ(counter_.TotalPassed() + counter_.TotalFailed(), 2);
  view_.answer = true;
  panel_.AskResetCounters(counter_);
  EXPECT_EQ(view_.questions.size(), 2u);
  EXPECT_EQ(counter_.TotalPassed() + counter_.TotalFailed(), 0);
  EXPECT_EQ(view_.portCounter[2], "");
  EXPECT_EQ(view_.total, "Total: " + counter_.Text());
}

TEST_F(PanelTest, TheStatusLineShowsTheRefusalOverTheImageWarningOverTheRecord) {
  vxrecords::RecordNotice notice;
  notice.kind = vxrecords::NoticeKind::ServerUnreachable;
  // The line break in this text turns into "; " in the details, where a line break separates one
  // message from the next.
  notice.text = "The server is away\nrecords are held locally";
  panel_.RecordNotice(notice);
  EXPECT_EQ(view_.statusLine, vxrecords::ShortNoticeText(notice));
  EXPECT_EQ(view_.statusDetails, "The server is away; records are held locally");
  vxstation::RunTotals totals;
  totals.imageChanged = "image changed";
  Begin({true});
  panel_.RunEnded(totals);
  EXPECT_EQ(view_.statusLine, "image changed");
  panel_.RefuseStart("no row is checked", 1);
  EXPECT_EQ(view_.statusLine, "Run not started: no row is checked");
  // The details hold all the standing messages in order of rank, and the status line shows the
  // first. Clearing the refusal therefore brings the image warning back without it being reported
  // again.
  EXPECT_EQ(view_.statusDetails,
            "Run not started: no row is checked\nimage changed\nThe server is away; records are held locally");
  panel_.ClearRefusal();
  EXPECT_EQ(view_.statusLine, "image changed");
  // Only the latest messages stay behind the line.
  for (int n = 0; n < 15; ++n) panel_.RecordNotice(notice);
  // The image warning stands on the first line and the kept notices follow, so there are as many
  // line breaks as notices kept, although 16 were reported.
  EXPECT_EQ(std::count(view_.statusDetails.begin(), view_.statusDetails.end(), '\n'), Panel::kNoticesKept);
}

TEST_F(PanelTest, AMissingUsbLibraryIsSaidBelowARefusalAndAboveTheRecordUntilItIsFound) {
  std::vector<std::string> logged;
  vx::DiagSetSink([&](vx::DiagStream, std::string_view text) { logged.emplace_back(text); });
  vxrecords::RecordNotice notice;
  notice.kind = vxrecords::NoticeKind::ServerUnreachable;
  notice.text = "The server is away";
  panel_.RecordNotice(notice);
  const std::string why = "ftd2xx.dll not found: install the cable vendor's D2XX driver package (Module not found.)";
  // A reason that is not empty raises the message, and an empty one takes it away.
  panel_.UsbCablesUnavailable(why);
  // The line is short enough for the window; what is missing and why is behind it.
  EXPECT_EQ(view_.statusLine, "No USB cable can be used: install the D2XX driver");
  EXPECT_EQ(view_.statusDetails, "No USB cable can be used: " + why + "\nThe server is away");
  panel_.RefuseStart("no row is checked", 1);
  EXPECT_EQ(view_.statusLine, "Run not started: no row is checked");
  EXPECT_EQ(view_.statusDetails,
            "Run not started: no row is checked\nNo USB cable can be used: " + why + "\nThe server is away");
  // "Refresh Com" with the library still missing: the same line, not logged again.
  panel_.ClearRefusal();
  // The same reason as before changes nothing in the log, so pressing refresh repeatedly does not
  // fill it with copies.
  panel_.UsbCablesUnavailable(why);
  EXPECT_EQ(view_.statusLine, "No USB cable can be used: install the D2XX driver");
  // Found at last: the record's message is back on the line.
  panel_.UsbCablesUnavailable("");
  EXPECT_EQ(view_.statusLine, vxrecords::ShortNoticeText(notice));
  EXPECT_EQ(view_.statusDetails, "The server is away");
  vx::DiagSetSink({});
  // Counts this one text and not the size of the list, because the refusal above is logged as
  // well.
  EXPECT_EQ(std::count(logged.begin(), logged.end(), "No USB cable can be used: " + why + "\n"), 1);
}

TEST_F(PanelTest, RecentFilesLoadAtMostTenAndStopAtAShortEntry) {
  // Twelve entries are saved and ten are loaded, so the last one shown is file9.
  for (int n = 0; n < 12; ++n) Cfg_WriteString(n, "FileName", ("/fw/file" + std::to_string(n) + ".bin").c_str());
  panel_.LoadFiles();
  ASSERT_EQ(view_.files.size(), 10u);
  EXPECT_EQ(view_.files[9], "/fw/file9.bin");
  // Loading ends at an entry this short, and the good ones saved after it are not shown either:
  // only entries 0 and 1 remain.
  Cfg_WriteString(2, "FileName", "x.bn");
  panel_.LoadFiles();
  EXPECT_EQ(view_.files, (std::vector<std::string>{"/fw/file0.bin", "/fw/file1.bin"}));
}

TEST_F(PanelTest, AChosenFileGoesOnTopAndEveryEntryIsSavedInItsPlace) {
  Cfg_WriteString(0, "FileName", "/fw/a.bin");
  Cfg_WriteString(1, "FileName", "/fw/b.bin");
  panel_.LoadFiles();
  // Adding does not look for duplicates; the path goes on top and the older entry moves down to
  // place 1.
  panel_.AddFile("/fw/a.bin");  // twice in the list, as chosen
  EXPECT_EQ(view_.files, (std::vector<std::string>{"/fw/a.bin", "/fw/a.bin", "/fw/b.bin"}));
  // Picking moves the entry to the top and rewrites the saved places to match. Index 3 is one past
  // the end of this list of three and changes nothing.
  panel_.PickFile(2);
  EXPECT_EQ(view_.files, (std::vector<std::string>{"/fw/b.bin", "/fw/a.bin", "/fw/a.bin"}));
  EXPECT_EQ(Saved(0), "/fw/b.bin");
  EXPECT_EQ(Saved(2), "/fw/a.bin");
  panel_.PickFile(3);  // no such entry
  EXPECT_EQ(view_.files.front(), "/fw/b.bin");

  // More than ten are all saved (the next start shows ten); a path longer than a
  // settings value is kept whole in the list and saved as much as a value holds.
  for (int n = 0; n < 10; ++n) panel_.AddFile("/fw/more" + std::to_string(n) + ".bin");
  const std::string longPath = "/fw/" + std::string(300, 'l') + ".bin";
  panel_.AddFile(longPath);
  // Three entries from before, ten added here and the long path make 14. The list itself has no
  // limit of ten, and the oldest path ends up at place 13.
  EXPECT_EQ(view_.files.size(), 14u);
  EXPECT_EQ(view_.files.front(), longPath);
  // Place 0 holds the path cut to kMaxSavedPath characters, so after a restart this entry no
  // longer names the whole file.
  EXPECT_EQ(Saved(0), longPath.substr(0, Panel::kMaxSavedPath));
  EXPECT_EQ(Saved(13), "/fw/a.bin");
  EXPECT_TRUE(view_.settingsNotices.empty());
}

TEST_F(PanelTest, ASettingsFileThatCannotBeWrittenIsToldOnce) {
  // A regular file takes the name the settings path needs as a folder, so creating panel.ini below
  // it fails on any system.
  WriteAll(dir_.File("plain"), "a file, not a folder");
  Cfg_SetPath(dir_.File("plain/panel.ini").c_str());
  // Both saves fail, but the operator is told only about the first.
  panel_.SaveOptions(true, false, true);
  panel_.SavePortCheck(0, true);
  ASSERT_EQ(view_.settingsNotices.size(), 1u);
  EXPECT_NE(view_.settingsNotices[0].find("could not be written"), std::string::npos);
}

// Each row shows its port's recent yield; a port that stands out is marked by a sign as
// well as by the view's colour, its numbers and likely cause on the tooltip, and logged
// once when it comes to stand out.
TEST_F(PanelTest, PortHealthShowsTheYieldAndMarksAPortThatStandsOut) {
  // Ports in these records count from 1 and rows from 0, so port 1 lands in row 0 and port 9 has
  // no row.
  vxrecords::PortHealth clean;
  clean.port = 1;
  clean.boards = 20;
  clean.passed = 19;
  vxrecords::PortHealth bad;
  bad.port = 2;
  bad.boards = 20;
  bad.passed = 14;
  bad.otherBoards = 20;
  bad.otherFailed = 1;
  bad.failuresStandOut = true;
  bad.cause = vxrecords::HealthCause::Fixture;
  bad.causeText = "Boards failed on port 2 with 2 different cables (A, B): likely its fixture (pogo pins, seat).";
  // A port without any boards: its row gets an empty text and not "0/0".
  vxrecords::PortHealth none;
  none.port = 3;
  vxrecords::PortHealth beyond;
  beyond.port = 9;  // no such row
  std::vector<std::string> logged;
  vx::DiagSetSink([&](vx::DiagStream, std::string_view text) { logged.emplace_back(text); });
  // A marker put there past the panel. It is gone afterwards only if the panel showed the row's
  // text again.
  view_.rowText[1] = "before";
  panel_.ShowPortHealth({clean, bad, none, beyond});
  // The same state a second time: the rows are shown again, but port 2 already stood out, so
  // nothing new is logged.
  panel_.ShowPortHealth({clean, bad, none});
  vx::DiagSetSink({});

  ASSERT_EQ(view_.health.size(), 3u);
  EXPECT_EQ(view_.health[0].text, "19/20");
  EXPECT_FALSE(view_.health[0].standsOut);
  EXPECT_EQ(view_.health[0].tip, "Port 1: 19 of its last 20 boards passed.");
  EXPECT_EQ(view_.health[1].text, "! 14/20");
  EXPECT_TRUE(view_.health[1].standsOut);
  // The 6 failures are worked out as 20 boards less 14 passed, and set against the 1 of 20 on the
  // other ports.
  EXPECT_EQ(view_.health[1].tip,
            "Port 2: 14 of its last 20 boards passed.\nStands out: 6 of its last 20 boards failed, against 1 of 20 on "
            "the other ports.\n" +
                bad.causeText);
  EXPECT_EQ(view_.health[2].text, "");
  EXPECT_EQ(view_.rowText[1], "") << "the row is shown again for the room its health takes";
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "Port 2 stands out: 6 of its last 20 boards failed, against 1 of 20 on the other ports. " +
                           bad.causeText + "\n");
  // Well again, and later bad again: logged again.
  bad.failuresStandOut = false;
  panel_.ShowPortHealth({bad});
  EXPECT_EQ(view_.health[1].text, "14/20");
  bad.failuresStandOut = true;
  vx::DiagSetSink([&](vx::DiagStream, std::string_view text) { logged.emplace_back(text); });
  panel_.ShowPortHealth({bad});
  vx::DiagSetSink({});
  EXPECT_EQ(logged.size(), 2u);
}

}  // namespace
