// The line report: its numbers on a small line of two stations, the failure causes, and
// the page, whose texts from the records (station names, image paths, failure texts) are
// outside input.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "device/DeviceContext.h"
#include "records/LineReport.h"
#include "records/LineReportHtml.h"

namespace {

using namespace vxrecords;

JobRecord Job(const std::string& station, int port, const std::string& startedAt, int resultCode,
              const std::string& text = "") {
  JobRecord r;
  r.recordId = NewRecordId();
  r.revision = 2;
  r.state = STATE_COMPLETED;
  r.station = station;
  r.port = port;
  r.cable = "VXU0000" + std::to_string(port);
  r.family = "vx7395";
  r.imageName = "/srv/fw/app.bin";
  r.imageSha256 = std::string(64, 'a');
  r.hasResult = true;
  r.resultCode = resultCode;
  r.resultText = text.empty() && resultCode == 0 ? "Flash Program OK!" : text;
  r.startedAt = startedAt;
  return r;
}

const YieldRow* Find(const std::vector<YieldRow>& rows, const std::string& label) {
  for (const YieldRow& r : rows)
    if (r.label == label) return &r;
  return nullptr;
}

struct Counts {
  int jobs, passed, failed;
};

void ExpectCounts(const std::vector<YieldRow>& rows, const std::string& label, Counts want) {
  const YieldRow* row = Find(rows, label);
  ASSERT_NE(row, nullptr) << label;
  EXPECT_EQ(row->jobs, want.jobs) << label;
  EXPECT_EQ(row->passed, want.passed) << label;
  EXPECT_EQ(row->failed, want.failed) << label;
}

std::vector<JobRecord> SmallLine() {
  const std::string flashFault = "Error with flashing: Communication failure writing flash at address 0x00003400";
  std::vector<JobRecord> jobs = {
      Job("st1", 1, "2026-03-02T08:05:00.000Z", 0),
      Job("st1", 2, "2026-03-02T08:05:00.000Z", 9, flashFault),
      Job("st1", 1, "2026-03-02T08:40:00.000Z", 0),
      Job("st1", 2, "2026-03-02T10:10:00.000Z", 9,
          "Error with flashing: Communication failure writing flash at address 0x00007C00"),
      Job("st2", 1, "2026-03-02T10:15:00.000Z", 0),
      Job("st2", 1, "2026-03-02T10:20:00.000Z", PORT_JOB_STOPPED, "Stopped by the operator"),
  };
  jobs[1].imageSha256.clear();  // failed before its image was loaded
  jobs[1].retries = 3;
  jobs[3].retries = 2;
  jobs[4].retries = 1;
  JobRecord interrupted = Job("st2", 1, "2026-03-02T10:30:00.000Z", 0);
  interrupted.state = STATE_INTERRUPTED;
  interrupted.hasResult = false;
  interrupted.resultText = "interrupted: the program ended before the job did";
  jobs.push_back(interrupted);
  JobRecord otherBuild = Job("st2", 2, "2026-03-02T10:31:00.000Z", 0);
  otherBuild.imageName = "C:\\fw\\app.bin";
  otherBuild.imageSha256 = std::string(64, 'b');
  jobs.push_back(otherBuild);
  // Neither counts: a job still running and a service job.
  JobRecord running = Job("st1", 1, "2026-03-02T11:00:00.000Z", 0);
  running.state = STATE_STARTED;
  running.hasResult = false;
  jobs.push_back(running);
  JobRecord verify = Job("st1", 1, "2026-03-02T11:01:00.000Z", 0);
  verify.operation = "verify";
  jobs.push_back(verify);
  return jobs;
}

TEST(LineReportTest, YieldPerHourPortCableStationAndImageAndRetriesPerPort) {
  const LineReport r = MakeLineReport(SmallLine());
  EXPECT_EQ(r.total.jobs, 8);
  EXPECT_EQ(r.total.passed, 4);
  EXPECT_EQ(r.total.failed, 4);  // a stopped and an interrupted job count as failed
  EXPECT_EQ(r.total.YieldPermille(), 500);
  EXPECT_EQ(r.running, 1);
  EXPECT_EQ(r.serviceJobs, 1);
  EXPECT_EQ(r.first, "2026-03-02T08:05:00.000Z");
  EXPECT_EQ(r.last, "2026-03-02T10:31:00.000Z");

  ASSERT_EQ(r.byHour.size(), 2u);  // hours without jobs have no row
  ExpectCounts(r.byHour, "2026-03-02 08:00", {3, 2, 1});
  ExpectCounts(r.byHour, "2026-03-02 10:00", {5, 2, 3});
  // Two stations: a port is named with its station, in station and port order.
  ASSERT_EQ(r.byPort.size(), 4u);
  EXPECT_EQ(r.byPort[0].label, "st1 port 1");
  ExpectCounts(r.byPort, "st1 port 2", {2, 0, 2});
  ExpectCounts(r.byPort, "st2 port 1", {3, 1, 2});
  ExpectCounts(r.byCable, "VXU00001", {5, 3, 2});
  ExpectCounts(r.byStation, "st2", {4, 2, 2});
  // Two builds of one file name are two images, told apart by their SHA-256; the file name
  // is taken after a Windows folder too. A job that failed before loading its image counts
  // with the one image of its path.
  ASSERT_EQ(r.byImage.size(), 2u);
  ExpectCounts(r.byImage, "app.bin aaaaaaaa", {7, 3, 4});
  ExpectCounts(r.byImage, "app.bin bbbbbbbb", {1, 1, 0});

  // Retries per port, in the ports' order.
  ASSERT_EQ(r.retriesByPort.size(), 4u);
  EXPECT_EQ(r.retriesByPort[1].label, "st1 port 2");
  EXPECT_EQ(r.retriesByPort[1].jobs, 2);
  EXPECT_EQ(r.retriesByPort[1].boardsRetried, 2);
  EXPECT_EQ(r.retriesByPort[1].retries, 5);
  EXPECT_EQ(r.retriesByPort[2].boardsRetried, 1);
  EXPECT_EQ(r.retriesByPort[2].retries, 1);
  EXPECT_EQ(r.retriesByPort[0].retries, 0);

  // One station: the ports by number alone.
  std::vector<JobRecord> one = SmallLine();
  std::erase_if(one, [](const JobRecord& j) { return j.station != "st1"; });
  EXPECT_EQ(MakeLineReport(one).byPort[1].label, "port 2");

  EXPECT_EQ(MakeLineReport({}).total.jobs, 0);
}

TEST(LineReportTest, FailuresDifferingInANumberAreOneCauseRankedByCount) {
  const LineReport r = MakeLineReport(SmallLine());
  ASSERT_EQ(r.causes.size(), 3u);
  EXPECT_EQ(r.causes[0].cause, "Error with flashing: Communication failure writing flash at address #");
  EXPECT_EQ(r.causes[0].count, 2);
  // The latest failure's own text is kept as the example.
  EXPECT_EQ(r.causes[0].example, "Error with flashing: Communication failure writing flash at address 0x00007C00");
  EXPECT_EQ(r.causes[1].count + r.causes[2].count, 2);

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"the chip refused the programming speed of 1000000 baud", "the chip refused the programming speed of # baud"},
      {"VX7395 on port 12: no answer after 2.5 s", "VX7395 on port #: no answer after # s"},
      {"image built for 0x07030008, device is 0x01030008", "image built for #, device is #"},
      {"  2nd try failed (code -12)\n", "2nd try failed (code -#)"},
      {"", ""},
  };
  for (const auto& [text, cause] : cases) EXPECT_EQ(FailureCause(text), cause) << text;

  // A failure without a text is named by its code.
  JobRecord silent = Job("st1", 1, "2026-03-02T08:00:00.000Z", 4, "");
  silent.resultText.clear();
  EXPECT_EQ(MakeLineReport({silent}).causes.at(0).cause, "failed with code #");
}

// Many causes: all of them in the table, most frequent first; the chart shows the first twelve.
TEST(LineReportTest, ManyCausesAreAllInTheTableAndTheMostFrequentInTheChart) {
  std::vector<JobRecord> jobs;
  for (int i = 0; i < 20; ++i)
    for (int k = 0; k <= i; ++k)
      jobs.push_back(Job("st1", 1, "2026-03-02T08:00:00.000Z", 4, std::string("cause ") + static_cast<char>('a' + i)));
  const LineReport r = MakeLineReport(jobs);
  ASSERT_EQ(r.causes.size(), 20u);
  EXPECT_EQ(r.causes[0].cause, "cause t");
  EXPECT_EQ(r.causes[0].count, 20);
  EXPECT_EQ(r.causes[19].count, 1);
  const std::string html = LineReportHtml(r, LineReportPage{});
  const size_t begin = html.find("<section id=\"failures\"");
  ASSERT_NE(begin, std::string::npos);
  const std::string section = html.substr(begin, html.find("</section>", begin) - begin);
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = section.find(what); at != std::string::npos; at = section.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("<tr><td class=\"n\">"), 20u);
  EXPECT_EQ(count("<rect"), 12u);
  EXPECT_NE(section.find("the 12 most frequent of 20 causes"), std::string::npos);
}

TEST(LineReportTest, TheYieldIsRoundedToATenthOfAPercent) {
  YieldRow row;
  for (auto [passed, jobs, permille] : std::vector<std::tuple<int, int, int>>{
           {2, 3, 667}, {1, 3, 333}, {0, 1, 0}, {7, 7, 1000}, {999, 1000, 999}, {1999, 2000, 1000}, {0, 0, 0}}) {
    row.passed = passed;
    row.jobs = jobs;
    EXPECT_EQ(row.YieldPermille(), permille) << passed << "/" << jobs;
  }
}

TEST(LineReportTest, ThePageEscapesEveryTextOfTheRecords) {
  const std::string hostile = "<script>alert('x')</script>&\"";
  std::vector<JobRecord> jobs = SmallLine();
  jobs[0].station = hostile;
  jobs[0].cable = "<img src=x onerror=alert(1)>";
  jobs[1].imageName = "/fw/\"><svg onload=alert(1)>.bin";
  jobs[1].resultText = "Error: </td></tr></table><iframe src=//evil> \x01\xff";
  LineReportPage page;
  page.scope = "station " + hostile;
  page.source = "/var/lib/vxprog/<blink>.sqlite";
  page.generated = "2026-03-02T12:00:00.000Z";
  page.notes = {"note <marquee>"};
  const std::string html = LineReportHtml(MakeLineReport(jobs), page);

  for (const char* never : {"<script", "<img", "<iframe", "<svg onload", "<blink", "<marquee", "\x01", "\xff"})
    EXPECT_EQ(html.find(never), std::string::npos) << never;
  EXPECT_NE(html.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;&quot;"), std::string::npos);
  EXPECT_NE(html.find("&lt;/td&gt;&lt;/tr&gt;&lt;/table&gt;&lt;iframe src=//evil&gt; \xEF\xBF\xBD\xEF\xBF\xBD"),
            std::string::npos);
  // Self-contained: nothing to fetch or run, every table closed as opened.
  for (const char* never : {"http:", "https:", "url(", "@import", "<link", "src=\"", "href=", "<object"})
    EXPECT_EQ(html.find(never), std::string::npos) << never;
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = html.find(what); at != std::string::npos; at = html.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("<table"), count("</table>"));
  EXPECT_EQ(count("<svg"), count("</svg>"));
  EXPECT_EQ(count("<svg"), 7u);  // hours, port, cable, station, image, causes, retries
  EXPECT_NE(html.find("@media print"), std::string::npos);
}

TEST(LineReportTest, AnEmptySelectionSaysSo) {
  LineReportPage page;
  page.scope = "all records";
  const std::string html = LineReportHtml(MakeLineReport({}), page);
  EXPECT_NE(html.find("nothing to report"), std::string::npos);
  EXPECT_EQ(html.find("<svg"), std::string::npos);
}

TEST(LineReportTest, TheFilterInWords) {
  HistoryFilter f;
  EXPECT_EQ(DescribeFilter(f), "all records");
  f.since = "2026-03-02T00:00:00.000Z";
  f.until = "2026-03-08T23:59:59.999Z";
  f.station = "line1-st3";
  f.ports = {1, 3};
  f.cables = {"VXU00005"};
  f.image = "app.bin";
  EXPECT_EQ(DescribeFilter(f),
            "since 2026-03-02 00:00 UTC, until 2026-03-08 23:59 UTC, station line1-st3, ports 1, 3, cable VXU00005, "
            "image app.bin");
}

}  // namespace
