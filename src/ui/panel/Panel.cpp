/*
 * Turns run reports, settings and the operator's commands into calls on a PanelView, and keeps the
 * state behind them. A run passes through BeginRun, Tick, PortFinished and RunEnded, which lock
 * the controls, count seconds, fill in rows and unlock again. Row texts reach the view through
 * RenderRow. Status messages are kept in separate strings, from which ShowStatusLine picks one by
 * priority. The class takes no lock, so its calls have to come from one thread.
 */
#include "ui/panel/Panel.h"

#include <algorithm>

#include "device/PortReport.h"
#include "diag/Diag.h"
#include "jobs/Families.h"
#include "records/JobOfPort.h"
#include "settings/Settings.h"
#include "station/FirmwareFile.h"
#include "ui/panel/FinishedRow.h"
#include "util/Format.h"

namespace vxui {
namespace {

// The status line without the USB library, short enough for the line at any size.
constexpr const char* kNoUsbCables = "No USB cable can be used: install the D2XX driver";

}  // namespace

// Rows count from 0 in the code and from 1 on screen: COM 7 in row 0 reads "Com7      1", and
// device 2 without a COM number in row 1 reads "Dev2      2".
std::string Panel::RowLabel(int comPort, int deviceIndex, int row) {
  return comPort >= 0 ? vx::Format("Com%d      %d", comPort, row + 1)
                      : vx::Format("Dev%d      %d", deviceIndex, row + 1);
}

bool Panel::StateOfKind(int kind, RowState* state) {
  switch (kind) {
    case PORT_STATUS_NEUTRAL:
      *state = RowState::Neutral;
      return true;
    case PORT_STATUS_OK:
      *state = RowState::Passed;
      return true;
    case PORT_STATUS_ERROR:
    case PORT_STATUS_FAILED:
      *state = RowState::Failed;
      return true;
    default:
      // state stays unwritten, so ShowLine changes the row's text and leaves the bar's colour as
      // it was.
      return false;
  }
}

void Panel::ShowLine(int port, int kind, const std::string& text) {
  if (port < 0 || port >= kPortRows) return;
  rows_[port].status = text.size() > kMaxStatusText ? text.substr(0, kMaxStatusText) : text;
  RowState state = RowState::Neutral;
  if (StateOfKind(kind, &state)) view_.ShowRowState(port, state);
  RenderRow(port);
}

void Panel::ShowPercent(int port, int value) {
  if (port < 0 || port >= kPortRows) return;
  rows_[port].percent = value;
  // The view receives the value as it came, PROGRESS_JOB_ENDED included; only the text filters it,
  // in RenderRow.
  view_.ShowRowProgress(port, value);
  // An ended job shows no percentage; its row is finished once its job has returned.
  if (value == PROGRESS_JOB_ENDED) rows_[port].busy = false;
  RenderRow(port);
}

void Panel::ClearRow(int port, const std::string& text) {
  if (port < 0 || port >= kPortRows) return;
  // Zeroed before ShowLine renders the row, so that a busy row cannot show its old percentage
  // behind the new text. The busy flag itself is not touched.
  rows_[port].percent = 0;
  view_.ShowRowProgress(port, 0);
  ShowLine(port, PORT_STATUS_NEUTRAL, text);
}

void Panel::RenderRow(int port) {
  if (port < 0 || port >= kPortRows) return;
  const Row& row = rows_[port];
  // The percentage goes on a copy, so rendering a row again never adds it twice. A busy row with
  // status "Writing" at 42 reads "Writing  42%"; with an empty status it reads "42%".
  std::string text = row.status;
  // A running row shows how far its job is; a finished one does not.
  if (row.busy && row.percent > 0 && row.percent < 100)
    text += vx::Format("%s%d%%", text.empty() ? "" : "  ", row.percent);
  view_.ShowRowText(port, text);
}

void Panel::CablesListed(bool found, int rows) {
  if (!found) {
    // Only row 0 is touched here: its bar goes back to 0, then NoCable puts the message and the
    // failed state on it.
    ClearRow(0, "");
    NoCable();
    return;
  }
  // The boards may have been swapped with the cables: no row keeps a result.
  for (int i = 0; i < rows && i < kPortRows; ++i) ClearRow(i, "");
  // ClearRow leaves a neutral bar, so the waiting text needs its own call with PORT_STATUS_OK to
  // set the bar to Passed.
  for (int i = 0; i < rows && i < kPortRows; ++i) ShowLine(i, PORT_STATUS_OK, kWaiting);
}

void Panel::NoCable() { ShowLine(0, PORT_STATUS_FAILED, kNoCable); }

// For a firmware problem the path and detail go to the log here; the status line gets
// problem.Text(), or fixed words when no port was chosen.
void Panel::RefuseStart(const vxstation::RunProblem& problem, const vxstation::RunRequest& request, int rows) {
  if (problem.kind == vxstation::RunProblem::Kind::Firmware)
    DiagErr("%s %s (%s)\n", vxstation::FirmwareCheckText(problem.firmware), request.firmware.c_str(),
            problem.detail.c_str());
  RefuseStart(problem.kind == vxstation::RunProblem::Kind::NoPort ? "no row is checked" : problem.Text(), rows);
}

void Panel::RefuseStart(const std::string& why, int rows) {
  // The end signal of the last run would read as this press's result.
  ShowRunEnd(RunEnd::None);
  for (int i = 0; i < rows && i < kPortRows; ++i) ClearRow(i, "");
  // Leads the status line until ClearRefusal or the next BeginRun empties it, or BeginClosing
  // replaces it.
  refusal_ = kNotStarted + why;
  DiagErr("%s\n", refusal_.c_str());
  ShowStatusLine();
}

void Panel::BeginRun(const vxstation::RunRequest& request, const vxstation::RunFirmware& firmware,
                     const std::vector<bool>& rowChecked) {
  // Only the messages of the last press and the last run go. A USB problem and the record's
  // notices outlive a run, so one of them may take over the line now.
  refusal_.clear();
  imageWarning_.clear();
  ShowStatusLine();
  ShowRunEnd(RunEnd::None);
  // Nothing of an earlier run stays on screen: every row starts empty, and a row that is
  // not checked says that it is not part of this run.
  for (std::size_t i = 0; i < rowChecked.size() && i < static_cast<std::size_t>(kPortRows); ++i)
    ClearRow(static_cast<int>(i), rowChecked[i] ? kStarting : kNotInRun);
  DiagOut("Programming %s (%u bytes, SHA-256 %s), family %s, verify %s%s, EEPROM erase %s\n", request.firmware.c_str(),
          firmware.size, firmware.sha256.c_str(), FamilyTitle(request.family), request.verify ? "on" : "off",
          request.requireVerified ? " (required)" : "", request.eraseEeprom ? "on" : "off");
  // Counting starts from 0 and Tick adds before it shows, so the first tick reads "Programing
  // (1s)".
  seconds_ = 0;
  running_ = true;
  view_.EnableCommands(false);
  view_.EnableStation(false);
  for (int port : request.ports)
    if (port >= 0 && port < kPortRows) rows_[port].busy = true;
}

void Panel::Tick() {
  // A tick that arrives after RunEnded would overwrite the caption restored there, so it is
  // dropped.
  if (!running_) return;
  ++seconds_;
  view_.ShowProgramCaption(vx::Format("Programing (%ds)", seconds_));
}

void Panel::PortFinished(const vxstation::PortOutcome& outcome, const vxstation::JobCounter& counter) {
  const int port = outcome.port;
  if (port < 0 || port >= kPortRows) return;
  // Cleared before the row is rendered, so the result appears without a percentage.
  rows_[port].busy = false;
  // A refused start's row keeps the line that said why.
  if (outcome.started) {
    // Written straight into the row instead of through ShowLine: the result is not cut to
    // kMaxStatusText, and the bar keeps the colour it has.
    rows_[port].status = FinishedRowText(outcome.resultText, outcome.mac);
    // A board that passed only after requests were sent again says so on its row.
    if (outcome.passed && outcome.retries > 0)
      rows_[port].status += " (" + vxrecords::RetriesText(outcome.retries) + ")";
    RenderRow(port);
  }
  // Runs for a refused start too, and renders every row again.
  ShowCounters(counter);
}

void Panel::RunEnded(const vxstation::RunTotals& totals) {
  // The one end of a run: every board of it is counted and recorded.
  DiagOut("Run ended: %d of %d port(s) passed, %d failed, in %.1f s\n", totals.passed, totals.ports, totals.failed,
          totals.seconds);
  running_ = false;
  // Covers every row, also one whose port never came through PortFinished, so none stays busy
  // after the run.
  for (Row& row : rows_) row.busy = false;
  view_.EnableStation(true);
  // Nothing in this class sets closing_ back to false, so once closing has begun the commands stay
  // off here.
  view_.EnableCommands(!closing_);
  view_.ShowProgramCaption(kProgramCaption);
  view_.FocusProgram();
  if (!totals.imageChanged.empty()) {
    DiagErr("%s\n", totals.imageChanged.c_str());
    imageWarning_ = totals.imageChanged;
    ShowStatusLine();
  }
  if (continuous_ && !closing_) {
    // One failed board makes the whole run Failed: 7 passed and 1 failed signal Failed. Without
    // continuous mode the look stays at None, as BeginRun left it.
    const RunEnd end = totals.failed > 0 ? RunEnd::Failed : RunEnd::Passed;
    ShowRunEnd(end);
    view_.Beep(end);
  }
}

void Panel::BeginClosing(const std::string& why) {
  closing_ = true;
  view_.EnableCommands(false);
  // Without a reason the status line keeps what it shows, which is how CloseDuringRun calls this.
  if (why.empty()) return;
  refusal_ = why;
  ShowStatusLine();
}

bool Panel::CloseDuringRun(bool ask) {
  // A "no" returns before anything has changed, so the run goes on with its controls as they were.
  if (ask && !view_.Ask(kCloseQuestion)) return false;
  BeginClosing();
  view_.ShowProgramCaption("Stopping...");
  return true;
}

void Panel::ShowCounters(const vxstation::JobCounter& counter) {
  view_.ShowTotalCounter("Total: " + counter.Text());
  for (int i = 0; i < kPortRows; ++i) {
    // A port with nothing counted passes an empty text, which hides its counter instead of showing
    // zeros.
    view_.ShowPortCounter(i, counter.Passed(i) + counter.Failed(i) > 0 ? counter.Text(i) : std::string());
    RenderRow(i);  // the room for its text changed
  }
}

void Panel::AskResetCounters(vxstation::JobCounter& counter) {
  if (counter.TotalPassed() + counter.TotalFailed() == 0) return;
  if (!view_.Ask(kResetQuestion)) return;
  ResetCounters(counter);
}

void Panel::ResetCounters(vxstation::JobCounter& counter) {
  counter.Reset();
  ShowCounters(counter);
}

void Panel::LoadContinuous() {
  // Off unless the file says otherwise (any value but 0 is on).
  continuous_ = Cfg_ReadInt(CFG_GLOBAL, "Continuous", 0) != 0;
}

void Panel::SetContinuous(bool on) {
  continuous_ = on;
  NoteSettingsWrite(Cfg_WriteInt(CFG_GLOBAL, "Continuous", on ? 1 : 0));
  // Turning the mode off takes down a signal still on the button. Turning it on does not signal
  // the run that already ended; the next RunEnded does.
  if (!on) ShowRunEnd(RunEnd::None);
  view_.FocusProgram();
}

void Panel::ShowRunEnd(RunEnd end) {
  runEnd_ = end;
  view_.ShowProgramLook(end);
}

void Panel::RecordNotice(const vxrecords::RecordNotice& notice) {
  DiagErr("%s\n", notice.text.c_str());
  lastNotice_ = vxrecords::ShortNoticeText(notice);
  notices_.push_back(vxrecords::NoticeLine(notice.text));
  // New notices go to the back, so the eleventh pushes out the oldest at the front.
  if (notices_.size() > static_cast<std::size_t>(kNoticesKept)) notices_.erase(notices_.begin());
  ShowStatusLine();
}

void Panel::RecordsUnavailable(const std::string& why) {
  const std::string text = "Records cannot be kept: " + why;
  DiagErr("%s\n", text.c_str());
  lastNotice_ = vxrecords::NoticeLine(text);
  notices_.push_back(lastNotice_);
  ShowStatusLine();
}

void Panel::UsbCablesUnavailable(const std::string& why) {
  const std::string text = why.empty() ? std::string() : "No USB cable can be used: " + vxrecords::NoticeLine(why);
  // Each listing may report the same cause again; only a changed text is logged and shown. An
  // empty one clears the problem without a log line.
  if (text == usbProblem_) return;
  usbProblem_ = text;
  if (!text.empty()) DiagErr("%s\n", text.c_str());
  ShowStatusLine();
}

void Panel::ClearRefusal() {
  refusal_.clear();
  ShowStatusLine();
}

void Panel::ShowStatusLine() {
  // The order is refusal, changed image, USB problem, latest notice. Only the first that is
  // present goes on the line, while details gets them all: a refusal with two notices shows the
  // refusal and puts three entries behind it, the notices oldest first.
  shownLine_ = !refusal_.empty()        ? refusal_
               : !imageWarning_.empty() ? imageWarning_
               : !usbProblem_.empty()   ? kNoUsbCables
                                        : lastNotice_;
  std::vector<std::string> lines;
  if (!refusal_.empty()) lines.push_back(refusal_);
  if (!imageWarning_.empty()) lines.push_back(imageWarning_);
  if (!usbProblem_.empty()) lines.push_back(usbProblem_);
  lines.insert(lines.end(), notices_.begin(), notices_.end());
  std::string details;
  for (const std::string& line : lines) details += (details.empty() ? "" : "\n") + line;
  view_.ShowStatusLine(shownLine_, details);
}

std::string Panel::HealthText(const vxrecords::PortHealth& health) {
  if (health.boards == 0) return {};
  return vx::Format("%s%d/%d", health.StandsOut() ? "! " : "", health.passed, health.boards);
}

std::string Panel::HealthTip(const vxrecords::PortHealth& health) {
  std::string tip = vxrecords::HealthSummary(health);
  if (health.StandsOut()) tip += "\nStands out: " + vxrecords::HealthStandOutText(health) + "\n" + health.causeText;
  return tip;
}

void Panel::ShowPortHealth(const std::vector<vxrecords::PortHealth>& health) {
  for (const vxrecords::PortHealth& h : health) {
    // Health records count ports from 1, rows from 0: port 1 belongs to row 0.
    const int port = h.port - 1;
    if (port < 0 || port >= kPortRows) continue;
    // Compared before the flag is overwritten below, so the log gets a line only when a port
    // changes from ordinary to standing out.
    if (h.StandsOut() && !rows_[port].standsOut)
      DiagErr("Port %d stands out: %s %s\n", h.port, vxrecords::HealthStandOutText(h).c_str(), h.causeText.c_str());
    rows_[port].standsOut = h.StandsOut();
    view_.ShowPortHealth(port, HealthText(h), h.StandsOut(), HealthTip(h));
    RenderRow(port);  // the room for its text changed
  }
}

void Panel::LoadFiles() {
  files_.clear();
  for (int n = 0; n < kRecentFilesShown; ++n) {
    char buffer[CFG_STRING_SIZE];
    // The entry's index is also the number of its settings section, the same one SaveFiles writes
    // it to.
    Cfg_ReadString(n, "FileName", "", buffer);
    const std::string path(buffer);
    if (path.size() <= 4) break;
    files_.push_back(path);
  }
  view_.ShowFiles(files_);
}

void Panel::AddFile(const std::string& path) {
  // The list is not trimmed here and can pass kRecentFilesShown while the window is open;
  // LoadFiles reads back the first ten at most.
  files_.insert(files_.begin(), path);
  view_.ShowFiles(files_);
  SaveFiles();
}

void Panel::PickFile(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= files_.size()) return;
  // Copied before the erase, which would invalidate a reference into the vector. Picking index 2
  // of A, B, C gives C, A, B.
  const std::string path = files_[static_cast<std::size_t>(index)];
  files_.erase(files_.begin() + index);
  files_.insert(files_.begin(), path);
  view_.ShowFiles(files_);
  SaveFiles();
}

void Panel::SaveFiles() {
  // Every entry in its place; a settings value holds 255 bytes. The run itself takes the
  // whole path (a longer one is refused there, never cut).
  for (std::size_t n = 0; n < files_.size(); ++n)
    NoteSettingsWrite(Cfg_WriteString(static_cast<int>(n), "FileName", files_[n].substr(0, kMaxSavedPath).c_str()));
  view_.FocusProgram();
}

void Panel::SaveOptions(bool eraseEeprom, bool verify, bool vx7395) {
  NoteSettingsWrite(Cfg_WriteInt(CFG_GLOBAL, "EEPROM", eraseEeprom ? 1 : 0));
  NoteSettingsWrite(Cfg_WriteInt(CFG_GLOBAL, "FlashVerify", verify ? 1 : 0));
  NoteSettingsWrite(Cfg_WriteInt(CFG_GLOBAL, "VX-7395", vx7395 ? 1 : 0));
  view_.FocusProgram();
}

void Panel::SavePortCheck(int port, bool checked) { NoteSettingsWrite(Cfg_WriteInt(port, "ComPort", checked ? 1 : 0)); }

void Panel::NoteSettingsWrite(bool ok) {
  if (ok || settingsNoticeShown_) return;
  // Set before the view is called, so a write that fails while the notice is up does not raise a
  // second one. It is never reset: later failures are neither shown nor logged.
  settingsNoticeShown_ = true;
  const std::string path = Cfg_GetPath();
  const std::string error = Cfg_LastWriteError();
  DiagErr("The settings file %s could not be written (%s)\n", path.c_str(), error.c_str());
  view_.ShowSettingsNotice("The settings file " + path + " could not be written (" + error +
                           "). The choices made now apply until the window is closed.");
}

}  // namespace vxui
