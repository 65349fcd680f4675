#include "records/PortHealth.h"

#include <algorithm>
#include <map>
#include <set>

#include "util/Format.h"

namespace vxrecords {

namespace {

// A cable judged on another port, or a port judged with other cables, needs this many
// boards before its good record says anything.
constexpr int kCompareMinBoards = kHealthMinBoards / 2;

bool Judged(const JobRecord& r) {
  if (r.operation != OPERATION_PROGRAM) return false;
  const std::string result = r.Result();
  return result == "ok" || result == "failed";
}

bool Failed(const JobRecord& r) { return r.Result() == "failed"; }
bool Retried(const JobRecord& r) { return r.retries > 0; }

// count of boards against otherCount of otherBoards, by the rule in the header; in whole
// numbers, so that the edges are exact.
bool CountStandsOut(int count, int boards, int otherCount, int otherBoards) {
  if (boards < kHealthMinBoards || count < kHealthMinCount || otherBoards < kHealthMinBoards) return false;
  const long long mine = static_cast<long long>(count) * otherBoards;
  const long long theirs = static_cast<long long>(otherCount) * boards;
  const long long both = static_cast<long long>(boards) * otherBoards;
  return 100 * (mine - theirs) >= kHealthMarginPercent * both && mine >= 2 * theirs;
}

struct Tally {
  int boards = 0;
  int troubled = 0;
};

std::string Boards(int n) { return vx::Format("%d board%s", n, n == 1 ? "" : "s"); }

// Where the trouble of a port that stands out likely sits: with one cable, or with the
// port's fixture. window: the port's recent boards; judged: every judged record of the
// station (the cables' history on the other ports).
void FindCause(PortHealth* h, const std::vector<const JobRecord*>& window, const std::vector<const JobRecord*>& judged,
               bool (*troubled)(const JobRecord&), const char* word) {
  int count = 0;
  std::set<std::string> cables;
  for (const JobRecord* r : window)
    if (troubled(*r)) {
      ++count;
      cables.insert(r->cable);
    }
  const std::string portName = vx::Format("port %d", h->port);
  if (cables.size() >= 2) {
    std::string names;
    for (const std::string& c : cables) names += (names.empty() ? "" : ", ") + (c.empty() ? "unnamed" : c);
    h->cause = HealthCause::Fixture;
    h->causeText = vx::Format("Boards %s on %s with %zu different cables (%s): likely its fixture (pogo pins, seat).",
                              word, portName.c_str(), cables.size(), names.c_str());
    return;
  }
  const std::string cable = cables.empty() ? std::string() : *cables.begin();
  h->cable = cable;
  const std::string swap = vx::Format(
      "Swap its cable%s with another port's: if the trouble follows the cable, it is the cable; if it stays on %s, "
      "the fixture (pogo pins, seat).",
      cable.empty() ? "" : (" " + cable).c_str(), portName.c_str());
  if (cable.empty()) {
    h->cause = HealthCause::Unclear;
    h->causeText = swap;
    return;
  }
  // The same cable on the other ports, and this port with other cables.
  Tally elsewhere;
  std::map<int, Tally> byPort;
  Tally otherCables;
  for (const JobRecord* r : judged) {
    if (r->port != h->port && r->cable == cable) {
      ++elsewhere.boards;
      Tally& t = byPort[r->port];
      ++t.boards;
      if (troubled(*r)) {
        ++elsewhere.troubled;
        ++t.troubled;
      }
    } else if (r->port == h->port && r->cable != cable) {
      ++otherCables.boards;
      if (troubled(*r)) ++otherCables.troubled;
    }
  }
  const int boards = static_cast<int>(window.size());
  // A rate at least half this port's counts as the same trouble; below it, as doing well.
  auto alike = [&](const Tally& t) {
    return static_cast<long long>(2) * t.troubled * boards >= static_cast<long long>(count) * t.boards;
  };
  if (elsewhere.troubled >= 2 && alike(elsewhere)) {
    const auto worst = std::max_element(byPort.begin(), byPort.end(), [](const auto& a, const auto& b) {
      return a.second.troubled < b.second.troubled;
    });
    h->cause = HealthCause::Cable;
    h->causeText =
        vx::Format("The trouble follows cable %s: on port %d it %s %d of %s too: likely the cable.", cable.c_str(),
                   worst->first, word, worst->second.troubled, Boards(worst->second.boards).c_str());
    return;
  }
  if (elsewhere.boards >= kCompareMinBoards) {
    h->cause = HealthCause::Fixture;
    h->causeText =
        vx::Format("Cable %s did well on other ports (%d of %s %s): likely the fixture of %s (pogo pins, seat).",
                   cable.c_str(), elsewhere.troubled, Boards(elsewhere.boards).c_str(), word, portName.c_str());
    return;
  }
  if (otherCables.boards >= kCompareMinBoards && !alike(otherCables)) {
    h->cause = HealthCause::Cable;
    h->causeText = vx::Format(
        "%s did well with other cables (%d of %s %s); the trouble came with cable %s: likely "
        "the cable.",
        vx::Format("Port %d", h->port).c_str(), otherCables.troubled, Boards(otherCables.boards).c_str(), word,
        cable.c_str());
    return;
  }
  h->cause = HealthCause::Unclear;
  h->causeText = swap;
}

}  // namespace

std::vector<PortHealth> AssessPorts(const std::vector<JobRecord>& records, const std::vector<int>& ports) {
  std::vector<const JobRecord*> judged;
  for (const JobRecord& r : records)
    if (Judged(r)) judged.push_back(&r);
  // Every port's latest boards, newest last: the other ports of the station include ports
  // that have no cable now.
  std::map<int, std::vector<const JobRecord*>> windows;
  for (auto it = judged.rbegin(); it != judged.rend(); ++it) {
    std::vector<const JobRecord*>& window = windows[(*it)->port];
    if (window.size() < static_cast<size_t>(kHealthBoards)) window.push_back(*it);
  }
  for (auto& [port, window] : windows) std::reverse(window.begin(), window.end());
  struct Counts {
    int boards = 0;
    int failed = 0;
    int retried = 0;
  };
  Counts all;
  std::map<int, Counts> counts;
  for (const auto& [port, window] : windows) {
    Counts& c = counts[port];
    for (const JobRecord* r : window) {
      ++c.boards;
      if (Failed(*r)) ++c.failed;
      if (Retried(*r)) ++c.retried;
    }
    all.boards += c.boards;
    all.failed += c.failed;
    all.retried += c.retried;
  }
  std::vector<PortHealth> out;
  for (int port : ports) {
    PortHealth h;
    h.port = port;
    const Counts mine = counts.count(port) ? counts[port] : Counts{};
    h.boards = mine.boards;
    h.passed = mine.boards - mine.failed;
    h.retried = mine.retried;
    h.otherBoards = all.boards - mine.boards;
    h.otherFailed = all.failed - mine.failed;
    h.otherRetried = all.retried - mine.retried;
    h.failuresStandOut = CountStandsOut(h.Failed(), h.boards, h.otherFailed, h.otherBoards);
    h.retriesStandOut = CountStandsOut(h.retried, h.boards, h.otherRetried, h.otherBoards);
    // Failures weigh more than retries: a port whose failures stand out is judged on them.
    if (h.failuresStandOut)
      FindCause(&h, windows[port], judged, &Failed, "failed");
    else if (h.retriesStandOut)
      FindCause(&h, windows[port], judged, &Retried, "needed retries");
    out.push_back(std::move(h));
  }
  return out;
}

std::string HealthSummary(const PortHealth& h) {
  if (h.boards == 0) return {};
  std::string text = vx::Format("Port %d: %d of its last %s passed", h.port, h.passed, Boards(h.boards).c_str());
  if (h.retried > 0) text += vx::Format(", %d needed retries", h.retried);
  if (h.TooFew()) text += " (too few to judge the port)";
  return text + ".";
}

std::string HealthStandOutText(const PortHealth& h) {
  std::string text;
  const std::string last = vx::Format("of its last %s", Boards(h.boards).c_str());
  if (h.failuresStandOut)
    text = vx::Format("%d %s failed, against %d of %d on the other ports", h.Failed(), last.c_str(), h.otherFailed,
                      h.otherBoards);
  if (h.retriesStandOut)
    text += vx::Format("%s%d%s needed retries, against %d of %d on the other ports", text.empty() ? "" : "; ",
                       h.retried, text.empty() ? (" " + last).c_str() : "", h.otherRetried, h.otherBoards);
  return text.empty() ? text : text + ".";
}

}  // namespace vxrecords
