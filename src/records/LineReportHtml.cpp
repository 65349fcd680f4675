/*
 * Turns a finished LineReport into one self-contained HTML page, with its stylesheet embedded and
 * its charts written as inline SVG. LineReportHtml appends the page from top to bottom to one
 * string: head, tiles with the totals, then, if at least one job was counted, sections that set a
 * chart beside its table. The chart and table helpers return ready markup that Section inserts
 * unchanged, so texts from the records must go through HtmlText inside those helpers, and only
 * once. Rows are shown in the order the report gives them, and HourChart depends on the hours
 * ascending. No state is kept between calls.
 */
#include "records/LineReportHtml.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "util/Format.h"

namespace vxrecords {

namespace {

// Colours of the charts (and of the print, which keeps them).
constexpr const char* kPassed = "#2e7d32";
// kPassed and kFailed also stand as literals in the tile rules of kStyle, so a change of colour
// has to be made in both places.
constexpr const char* kFailed = "#c62828";
constexpr const char* kRetry = "#ef6c00";
constexpr const char* kGrid = "#d0d0d0";

// A number with one decimal and a decimal point whatever the locale ("12.5").
std::string Fixed1(double value) {
  // llround has no defined result for NaN or infinity, so such a value is written as 0.0.
  if (!std::isfinite(value)) value = 0;
  // Rounding to whole tenths first lets integer arithmetic write the digits: 12.34 becomes 123 and
  // then "12.3". printf's %f would take the decimal point from the locale, and a comma breaks an
  // SVG coordinate.
  const long long tenths = std::llround(value * 10);
  const long long whole = (tenths < 0 ? -tenths : tenths) / 10;
  // The sign is written on its own because the whole part loses it: -0.3 is -3 tenths, whose whole
  // part is 0. A value that rounds to zero gets no sign.
  return vx::Format("%s%lld.%lld", tenths < 0 ? "-" : "", whole, (tenths < 0 ? -tenths : tenths) % 10);
}

// A number with two decimals, as Fixed1.
std::string Fixed2(double value) {
  if (!std::isfinite(value)) value = 0;
  const long long hundredths = std::llround(value * 100);
  const long long magnitude = hundredths < 0 ? -hundredths : hundredths;
  // The padding to two digits keeps the place of a small fraction: 1.05 is 105 hundredths and must
  // read "1.05", not "1.5".
  return vx::Format("%s%lld.%02lld", hundredths < 0 ? "-" : "", magnitude / 100, magnitude % 100);
}

// Takes tenths of a percent, as YieldPermille returns them: 975 gives "97.5 %".
std::string Percent(int permille) { return vx::Format("%d.%d %%", permille / 10, permille % 10); }

// Rounds half up in integers by adding half of the divisor before dividing: 2 of 3 is (4000 + 3) /
// 6 = 667, so "66.7 %". A whole of zero gives "-" rather than a division by zero.
std::string Percent(long long part, long long whole) {
  return whole > 0 ? Percent(static_cast<int>((part * 2000 + whole) / (whole * 2))) : "-";
}

// At most max characters of text (UTF-8), with an ellipsis where it was cut.
std::string Shortened(const std::string& text, size_t max) {
  // Counts characters, not bytes.
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted. The cut below
    // therefore falls on the first byte of a character and does not split one.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // The cut comes at character max + 1, so a text of exactly max characters stays whole. The
    // ellipsis is added to the max characters kept.
    if (++chars > max) return text.substr(0, i) + "\xE2\x80\xA6";
  }
  return text;
}

// The smallest round number (1, 2, 5 times a power of ten) at or above value.
long long RoundUp(long long value) {
  // Tries 1, 2, 5, 10, 20, 50 and so on, so 37 gives 50. Zero and negative values give 1, which
  // lets a caller divide by the result.
  long long step = 1;
  for (;;) {
    for (long long m : {1LL, 2LL, 5LL})
      if (m * step >= value) return m * step;
    step *= 10;
  }
}

// Returns only the opening tag; the caller has to append "</svg>". The viewBox repeats the width
// and height, so the drawing scales as a whole when the stylesheet narrows it to the page. The
// label stands in a quoted attribute and is escaped here, so it is passed as plain text.
std::string SvgOpen(int width, int height, const std::string& label) {
  return vx::Format(
      "<svg viewBox=\"0 0 %d %d\" width=\"%d\" height=\"%d\" role=\"img\" "
      "aria-label=\"%s\">\n",
      width, height, width, height, HtmlText(label).c_str());
}

// A horizontal bar per group: the passed share green, the failed share red, the line's
// yield as a dashed mark, the yield and the jobs written after the bar. The scale starts
// at the lowest yield rounded down to ten per cent (90 % at most), so that a port a few
// per cent worse than the others stands out; its left end is labelled.
std::string YieldChart(const std::vector<YieldRow>& rows, const YieldRow& total, const std::string& what) {
  // Labels end at kLabel and bars start 8 units to the right of it. kTop leaves room above the
  // first row for the scale's percentages.
  constexpr int kLabel = 170, kBarX = 178, kBar = 300, kRow = 22, kTop = 22;
  int lowest = 1000;
  for (const YieldRow& r : rows) lowest = std::min(lowest, r.YieldPermille());
  // The integer division drops to the full hundred: a lowest yield of 873 gives 800. The cap at
  // 900 keeps 1000 - floor at 100 or more, so the scale's divisor cannot be zero even if all rows
  // are at 100 %.
  const int floor = std::min(900, lowest / 100 * 100);
  // Maps tenths of a percent to a horizontal position. With a floor of 800, 900 lies halfway: 178
  // + 300 * 100 / 200 = 328.
  const auto x = [&](int permille) {
    return kBarX + kBar * static_cast<double>(permille - floor) / static_cast<double>(1000 - floor);
  };
  const int height = kTop + static_cast<int>(rows.size()) * kRow + 4;
  std::string svg = SvgOpen(kBarX + kBar + 150, height, "Yield per " + what);
  for (int permille : {floor, (floor + 1000) / 2, 1000}) {
    const std::string at = Fixed1(x(permille));
    svg += vx::Format("<line x1=\"%s\" y1=\"%d\" x2=\"%s\" y2=\"%d\" stroke=\"%s\"/>", at.c_str(), kTop - 4, at.c_str(),
                      height - 2, kGrid);
    svg += vx::Format("<text x=\"%s\" y=\"%d\" class=\"axis\" text-anchor=\"middle\">%s</text>\n", at.c_str(), kTop - 8,
                      Percent(permille).c_str());
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    const YieldRow& r = rows[i];
    const int y = kTop + static_cast<int>(i) * kRow;
    // The exact share, not the rounded one, sets the bar's length.
    const double yieldX = r.jobs > 0 ? kBarX + kBar * (static_cast<double>(r.passed) / r.jobs * 1000 - floor) /
                                                   static_cast<double>(1000 - floor)
                                     : kBarX;
    // The title element is the tooltip of the whole group. It carries the full label, which the
    // visible text may show shortened.
    svg += "<g><title>" +
           HtmlText(vx::Format("%s: %d of %d passed (%s), %d failed", r.label.c_str(), r.passed, r.jobs,
                               Percent(r.YieldPermille()).c_str(), r.failed)) +
           "</title>";
    // The label is shortened before it is escaped; the other way round, the cut could fall inside
    // an entity such as "&amp;" and its characters would be counted too.
    svg += vx::Format("<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%s</text>", kLabel, y + 15,
                      HtmlText(Shortened(r.label, 26)).c_str());
    svg += vx::Format("<rect x=\"%d\" y=\"%d\" width=\"%s\" height=\"16\" fill=\"%s\"/>", kBarX, y + 3,
                      Fixed1(yieldX - kBarX).c_str(), kPassed);
    // The red bar fills the rest up to the 100 % end, which relies on passed and failed adding up
    // to jobs. At a floor of 900, a yield of 99.5 % leaves 285 units green and 15 red.
    if (r.failed > 0)
      svg += vx::Format("<rect x=\"%s\" y=\"%d\" width=\"%s\" height=\"16\" fill=\"%s\"/>", Fixed1(yieldX).c_str(),
                        y + 3, Fixed1(kBarX + kBar - yieldX).c_str(), kFailed);
    // Written at a fixed position behind the 100 % end, so the figures of all rows line up
    // whatever the lengths of the bars.
    svg += vx::Format("<text x=\"%d\" y=\"%d\">%s <tspan class=\"muted\">of %d</tspan></text></g>\n", kBarX + kBar + 8,
                      y + 15, Percent(r.YieldPermille()).c_str(), r.jobs);
  }
  // Drawn after the rows because SVG paints in document order; drawn earlier, the bars would cover
  // the mark. It uses the same scale and the exact share, as the bars do.
  if (total.jobs > 0) {
    const std::string at =
        Fixed1(kBarX + kBar * (static_cast<double>(total.passed) / total.jobs * 1000 - floor) / (1000 - floor));
    svg += vx::Format(
        "<line x1=\"%s\" y1=\"%d\" x2=\"%s\" y2=\"%d\" stroke=\"#111\" stroke-width=\"1.5\" "
        "stroke-dasharray=\"4 3\"><title>line yield %s</title></line>\n",
        at.c_str(), kTop, at.c_str(), height - 2, Percent(total.YieldPermille()).c_str());
  }
  return svg + "</svg>\n";
}

// Hours since the epoch of a "YYYY-MM-DD HH:00" label; false for another text.
bool HourNumber(const std::string& label, long long* hour) {
  int y = 0;
  unsigned mo = 0, d = 0;
  int h = 0;
  // The result counts the four numbers converted; a text that yields fewer is not an hour label,
  // and *hour is then left as it was.
  if (std::sscanf(label.c_str(), "%4d-%2u-%2u %2d:00", &y, &mo, &d, &h) != 4) return false;
  const std::chrono::year_month_day date{std::chrono::year{y}, std::chrono::month{mo}, std::chrono::day{d}};
  // A date such as 2026-02-30 parses but does not exist, and is refused before it is converted to
  // a day count.
  if (!date.ok()) return false;
  *hour = std::chrono::sys_days{date}.time_since_epoch().count() * 24LL + h;
  return true;
}

// The reverse of HourNumber for hours from the epoch on: 27 is day 1, hour 3, so "1970-01-02
// 03:00". HourChart compares the result with the rows' labels as text, so both must be written in
// exactly the same form.
std::string HourLabel(long long hour) {
  const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{hour / 24}}};
  return vx::Format("%04d-%02u-%02u %02lld:00", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                    static_cast<unsigned>(date.day()), hour % 24);
}

// Boards per hour as columns, the passed ones green below the failed ones red, on a time
// axis in which an hour without jobs is a gap (for a span of up to about three months;
// beyond that only the hours with jobs, side by side).
std::string HourChart(const std::vector<YieldRow>& rows) {
  // One entry per column position: its label and its row, or null for an hour without jobs. The
  // pointers refer into rows, which must stay unchanged while the chart is built.
  std::vector<std::pair<std::string, const YieldRow*>> slots;
  long long first = 0, last = 0;
  // The test for empty rows comes first because front() and back() need an element. The limit of
  // 24 * 93 = 2232 hours also bounds the number of slots the loop below creates.
  bool timeAxis = !rows.empty() && HourNumber(rows.front().label, &first) && HourNumber(rows.back().label, &last) &&
                  last >= first && last - first < 24 * 93;
  for (const YieldRow& r : rows) {
    long long h = 0;
    // A single label that is not an hour turns the time axis off for the whole chart, since its
    // row would have no place on it.
    timeAxis = timeAxis && HourNumber(r.label, &h);
  }
  if (timeAxis) {
    size_t next = 0;
    for (long long h = first; h <= last; ++h) {
      const std::string label = HourLabel(h);
      // Walks the hours and the rows together, moving to the next row only on a match. This needs
      // the rows oldest first with no hour twice: a row out of order would not match, and it would
      // hold back the rows after it.
      const YieldRow* row = next < rows.size() && rows[next].label == label ? &rows[next++] : nullptr;
      slots.emplace_back(label, row);
    }
  } else {
    for (const YieldRow& r : rows) slots.emplace_back(r.label, &r);
  }
  // Starts at 1 so that the scale has a height to divide by even if no row has jobs.
  int most = 1;
  for (const YieldRow& r : rows) most = std::max(most, r.jobs);
  const long long top = RoundUp(most);
  constexpr int kWidth = 720, kLeft = 46, kRight = 34, kTop = 10, kPlot = 170, kHeight = kTop + kPlot + 36;
  const double slot =
      static_cast<double>(kWidth - kLeft - kRight) / static_cast<double>(std::max<size_t>(1, slots.size()));
  std::string svg = SvgOpen(kWidth, kHeight, "Boards per hour, passed and failed");
  // The middle tick is a whole number of boards and its line is placed by that number, not at half
  // height: for a top of 5 the ticks are 0, 2 and 5, the middle one at two fifths.
  for (long long tick : {0LL, top / 2, top}) {
    const double y = kTop + kPlot - static_cast<double>(kPlot) * static_cast<double>(tick) / static_cast<double>(top);
    svg += vx::Format("<line x1=\"%d\" y1=\"%s\" x2=\"%d\" y2=\"%s\" stroke=\"%s\"/>", kLeft, Fixed1(y).c_str(),
                      kWidth - kRight, Fixed1(y).c_str(), kGrid);
    // The 4 units added move the baseline down so that the number is centred on its grid line.
    svg += vx::Format("<text x=\"%d\" y=\"%s\" class=\"axis\" text-anchor=\"end\">%lld</text>\n", kLeft - 6,
                      Fixed1(y + 4).c_str(), tick);
  }
  // About a dozen labels under the axis, the day written where it changes.
  const size_t every = std::max<size_t>(1, (slots.size() + 11) / 12);
  std::string day;
  for (size_t i = 0; i < slots.size(); ++i) {
    const double x = kLeft + slot * static_cast<double>(i);
    const YieldRow* r = slots[i].second;
    // A slot without jobs draws no column but still goes on to the label step below, so gaps keep
    // their place and their label on the axis.
    if (r && r->jobs > 0) {
      // Leaves 15 % of the slot free on each side. In slots of 4 units or less the column takes
      // the full width, as the gaps would leave too little of it to see.
      const double gap = slot > 4 ? slot * 0.15 : 0;
      const double passedHeight = static_cast<double>(kPlot) * r->passed / static_cast<double>(top);
      const double failedHeight = static_cast<double>(kPlot) * r->failed / static_cast<double>(top);
      svg += "<g><title>" +
             HtmlText(vx::Format("%s UTC: %d boards, %d passed, %d failed (yield %s)", r->label.c_str(), r->jobs,
                                 r->passed, r->failed, Percent(r->YieldPermille()).c_str())) +
             "</title>";
      // SVG's y grows downwards, so a column's upper edge is the base line minus its height. The
      // failed part below starts where this one ends, by subtracting both heights.
      svg += vx::Format("<rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" fill=\"%s\"/>", Fixed1(x + gap).c_str(),
                        Fixed1(kTop + kPlot - passedHeight).c_str(), Fixed1(slot - 2 * gap).c_str(),
                        Fixed1(passedHeight).c_str(), kPassed);
      if (r->failed > 0)
        svg += vx::Format("<rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" fill=\"%s\"/>", Fixed1(x + gap).c_str(),
                          Fixed1(kTop + kPlot - passedHeight - failedHeight).c_str(), Fixed1(slot - 2 * gap).c_str(),
                          Fixed1(failedHeight).c_str(), kFailed);
      svg += "</g>\n";
    }
    if (i % every == 0) {
      const std::string& label = slots[i].first;
      const std::string thisDay = label.substr(0, 10);
      // Cuts "2026-03-02 08:00" to "03-02 08:00" on a new day and to "08:00" otherwise. The
      // offsets need labels of this form even when the time axis is off, since substr throws when
      // it starts past the end.
      const std::string text = thisDay != day ? label.substr(5) : label.substr(11);
      // Updated at labelled slots only, so a day that begins between two labels is still written
      // at the next label.
      day = thisDay;
      svg += vx::Format("<text x=\"%s\" y=\"%d\" class=\"axis\" text-anchor=\"middle\">%s</text>\n",
                        Fixed1(x + slot / 2).c_str(), kTop + kPlot + 16, HtmlText(text).c_str());
    }
  }
  return svg + "</svg>\n";
}

// One horizontal bar per row, its length the value against the largest.
struct Bar {
  // Plain text, shortened and escaped by BarChart; the tooltip is escaped there too but kept
  // whole.
  std::string label;
  std::string tooltip;
  long long value = 0;
  std::string text;  // written after the bar
};

// labelWidth is the space for the labels in drawing units and labelChars the characters kept of
// each; the two have to be chosen together, or long labels run out of the drawing on the left.
std::string BarChart(const std::vector<Bar>& bars, const char* colour, const std::string& what, int labelWidth,
                     size_t labelChars) {
  const int kBarX = labelWidth + 8, kBar = 220, kRow = 22;
  const int height = static_cast<int>(bars.size()) * kRow + 6;
  // Starts at 1 so that the width below does not divide by zero when all values are zero, as on
  // ports without retries.
  long long most = 1;
  for (const Bar& b : bars) most = std::max(most, b.value);
  std::string svg = SvgOpen(kBarX + kBar + 200, height, what);
  for (size_t i = 0; i < bars.size(); ++i) {
    const Bar& b = bars[i];
    const int y = static_cast<int>(i) * kRow + 2;
    const double width = kBar * static_cast<double>(b.value) / static_cast<double>(most);
    svg += "<g><title>" + HtmlText(b.tooltip) + "</title>";
    svg += vx::Format("<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%s</text>", labelWidth, y + 15,
                      HtmlText(Shortened(b.label, labelChars)).c_str());
    // A value above zero gets a bar at least 1 unit wide: 1 against a largest of 1000 would be 0.2
    // units and hardly visible. Zero stays without a bar.
    svg += vx::Format("<rect x=\"%d\" y=\"%d\" width=\"%s\" height=\"16\" fill=\"%s\"/>", kBarX, y + 3,
                      Fixed1(std::max(width, b.value > 0 ? 1.0 : 0.0)).c_str(), colour);
    // The text follows the end of its own bar; the 200 units added to the drawing's width are the
    // room for it after the longest bar.
    svg += vx::Format("<text x=\"%s\" y=\"%d\">%s</text></g>\n", Fixed1(kBarX + width + 6).c_str(), y + 15,
                      HtmlText(b.text).c_str());
  }
  return svg + "</svg>\n";
}

// The id goes into the markup as it is, so it must be a plain literal, while what and the rows'
// texts are escaped here. withDetail adds a second line under the label for rows that have a
// detail.
std::string YieldTable(const std::vector<YieldRow>& rows, const std::string& what, const std::string& id,
                       bool withDetail) {
  std::string t = "<table id=\"" + id + "\"><thead><tr><th>" + HtmlText(what) +
                  "</th><th>Boards</th><th>Passed</th><th>Failed</th><th>Yield</th></tr></thead><tbody>\n";
  for (const YieldRow& r : rows) {
    std::string label = HtmlText(r.label);
    if (withDetail && !r.detail.empty()) label += "<div class=\"detail\">" + HtmlText(r.detail) + "</div>";
    // The label is passed as an argument, not as part of the format, so a percent sign in a file
    // name is not read as a conversion.
    t += vx::Format(
        "<tr><td>%s</td><td class=\"n\">%d</td><td class=\"n\">%d</td><td class=\"n\">%d</td>"
        "<td class=\"n\">%s</td></tr>\n",
        label.c_str(), r.jobs, r.passed, r.failed, Percent(r.YieldPermille()).c_str());
  }
  return t + "</tbody></table>\n";
}

// title and note are plain text and escaped here; chart and table are finished markup and inserted
// as they are. scrolls sets the class "long", which limits the table's height on screen and lifts
// that limit in print.
std::string Section(const std::string& id, const std::string& title, const std::string& note, const std::string& chart,
                    const std::string& table, bool scrolls = false) {
  return "<section id=\"" + id + "\"" + (scrolls ? " class=\"long\"" : "") + "><h2>" + HtmlText(title) + "</h2>" +
         (note.empty() ? "" : "<p class=\"note\">" + HtmlText(note) + "</p>") + "\n<div class=\"pair\"><figure>" +
         chart + "</figure><div class=\"numbers\">" + table + "</div></div></section>\n";
}

// The class names here are those the functions of this file write, so they change together.
// pre-wrap on .detail shows the line breaks that HtmlText lets through, and the print rules undo
// the scrolling and the sticky heads so that long tables are printed in full.
constexpr const char* kStyle = R"(
:root { color-scheme: light; }
* { box-sizing: border-box; }
body { font-family: system-ui, -apple-system, "Segoe UI", "DejaVu Sans", Arial, sans-serif; color: #222;
  margin: 24px auto; max-width: 1280px; padding: 0 20px; font-size: 14px; line-height: 1.4;
  -webkit-print-color-adjust: exact; print-color-adjust: exact; }
header h1 { font-size: 24px; margin: 0 0 4px; }
header p { margin: 2px 0; color: #555; }
.tiles { display: flex; flex-wrap: wrap; gap: 12px; margin: 16px 0 8px; }
.tile { border: 1px solid #ddd; border-radius: 6px; padding: 8px 16px; min-width: 130px; }
.tile b { display: block; font-size: 24px; font-variant-numeric: tabular-nums; }
.tile span { color: #555; }
.tile.bad b { color: #c62828; }
.tile.good b { color: #2e7d32; }
section { border-top: 1px solid #ddd; padding: 8px 0 12px; break-inside: avoid; page-break-inside: avoid; }
h2 { font-size: 17px; margin: 8px 0; }
.pair { display: flex; flex-wrap: wrap; gap: 24px; align-items: flex-start; }
figure { margin: 0; flex: 0 1 auto; max-width: 100%; }
figure svg { max-width: 100%; height: auto; font-size: 12px; font-family: inherit; }
svg text { fill: #222; }
svg text.axis, svg tspan.muted { fill: #666; font-size: 11px; }
.numbers { flex: 1 1 320px; min-width: 300px; }
section.long .numbers { max-height: 420px; overflow: auto; }
table { border-collapse: collapse; width: 100%; font-variant-numeric: tabular-nums; }
th, td { padding: 3px 8px; border-bottom: 1px solid #eee; text-align: left; vertical-align: top; }
th { background: #f4f4f4; position: sticky; top: 0; }
td.n, th.n { text-align: right; white-space: nowrap; }
td:first-child { white-space: nowrap; }
.detail, .note, .muted { color: #666; font-size: 12px; }
.detail { white-space: pre-wrap; overflow-wrap: anywhere; }
td.text { word-break: break-word; }
.legend span { display: inline-block; width: 10px; height: 10px; margin: 0 4px 0 12px; vertical-align: middle; }
.empty { padding: 24px; border: 1px dashed #bbb; color: #555; }
footer { color: #777; font-size: 12px; border-top: 1px solid #ddd; padding-top: 8px; }
@page { size: A4; margin: 12mm; }
@media print {
  body { margin: 0; max-width: none; padding: 0; font-size: 11px; }
  section.long .numbers { max-height: none; overflow: visible; }
  th { position: static; }
  section { padding: 4px 0 8px; }
}
)";

}  // namespace

// Makes any text fit for element content and for quoted attributes, which is why both kinds of
// quote are replaced. It must be applied once: a second pass would turn "&lt;" into "&amp;lt;" and
// show the entity itself.
std::string HtmlText(const std::string& text) {
  const std::string valid = ValidUtf8(text);
  std::string out;
  out.reserve(valid.size());
  for (char ch : valid) {
    // char may be signed; without the cast, the bytes of a non-ASCII character would be negative,
    // pass the test for below 0x20 and be replaced one by one.
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        // Control characters other than tab and line feed become U+FFFD, carriage return included.
        // Bytes from 0x80 up are copied unchanged, since ValidUtf8 has already dealt with the
        // encoding.
        if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F)
          out += "\xEF\xBF\xBD";
        else
          out += ch;
    }
  }
  return out;
}

std::string LineReportHtml(const LineReport& r, const LineReportPage& page) {
  // The policy allows inline styles because the embedded stylesheet and the legend's style
  // attributes need them. kStyle is joined on as a plain string, not run through Format, so the
  // percent signs in its CSS stay as they are.
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      // Nothing of the page comes from elsewhere, and nothing in it may run.
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
      "img-src data:\">\n"
      "<title>Line report: " +
      HtmlText(page.scope) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";

  html += "<header><h1>Line report</h1><p>" + HtmlText(page.scope) + "</p>";
  // The start times are empty when no job was counted, and the line is then left out.
  if (!r.first.empty())
    html += "<p>Boards started from " + HtmlText(Minutes(r.first)) + " to " + HtmlText(Minutes(r.last)) + " UTC</p>";
  html += "</header>\n";
  for (const std::string& note : page.notes) html += "<p class=\"note\">" + HtmlText(note) + "</p>\n";

  const bool anyFailed = r.total.failed > 0;
  html += "<div class=\"tiles\" id=\"totals\">";
  html += vx::Format("<div class=\"tile\"><b>%d</b><span>boards programmed</span></div>", r.total.jobs);
  html += vx::Format("<div class=\"tile good\"><b>%d</b><span>passed</span></div>", r.total.passed);
  html +=
      vx::Format("<div class=\"tile%s\"><b>%d</b><span>failed</span></div>", anyFailed ? " bad" : "", r.total.failed);
  // Without jobs the yield is shown as "-", because YieldPermille returns 0 then and "0.0 %" would
  // read as if all boards had failed. The temporary string behind c_str() lives until the end of
  // the statement, long enough for Format.
  html += vx::Format("<div class=\"tile\"><b>%s</b><span>yield</span></div>",
                     r.total.jobs ? Percent(r.total.YieldPermille()).c_str() : "-");
  // The report's total holds no retries, so they are summed over the ports.
  int64_t retries = 0;
  int retried = 0;
  for (const RetryRow& row : r.retriesByPort) {
    retries += row.retries;
    retried += row.boardsRetried;
  }
  // int64_t is long on some platforms and long long on others; the cast makes it match %lld on
  // both.
  html += vx::Format("<div class=\"tile\"><b>%lld</b><span>retries, on %d board(s)</span></div>",
                     static_cast<long long>(retries), retried);
  html += vx::Format("<div class=\"tile\"><b>%zu</b><span>station(s), %zu port(s)</span></div>", r.byStation.size(),
                     r.byPort.size());
  html += "</div>\n";
  // Collects what was left out of the figures; the comma is written only if the running jobs come
  // before it.
  std::string left;
  if (r.running > 0) left += vx::Format("%d job(s) still running", r.running);
  if (r.serviceJobs > 0)
    left += vx::Format("%s%d service job(s) (verify, read, erase, info)", left.empty() ? "" : ", ", r.serviceJobs);
  if (!left.empty()) html += "<p class=\"note\">Not counted: " + HtmlText(left) + ".</p>\n";
  html += vx::Format(
      "<p class=\"legend muted\">Counted: programming jobs that ended; stopped and interrupted jobs count as "
      "failed.<span style=\"background:%s\"></span>passed<span style=\"background:%s\"></span>failed"
      "<span style=\"border-left:2px dashed #111;width:0\"></span>the line's yield</p>\n",
      kPassed, kFailed);

  // The tiles and the notes above are shown in either case; only the sections are replaced by this
  // sentence when there is nothing to chart.
  if (r.total.jobs == 0) {
    html += "<p class=\"empty\">No programming job of these records has ended: nothing to report.</p>\n";
  } else {
    html += Section("hours", "Boards per hour (UTC)", "", HourChart(r.byHour),
                    YieldTable(r.byHour, "Hour (UTC)", "by-hour", false), true);
    html += Section("ports", "Yield per port", "", YieldChart(r.byPort, r.total, "port"),
                    YieldTable(r.byPort, "Port", "by-port", false));
    html += Section("cables", "Yield per cable", "", YieldChart(r.byCable, r.total, "cable"),
                    YieldTable(r.byCable, "Cable", "by-cable", false));
    html += Section("stations", "Yield per station", "", YieldChart(r.byStation, r.total, "station"),
                    YieldTable(r.byStation, "Station", "by-station", false));
    // The images alone are shown with their detail, since two images can share a file name and
    // differ only in path or SHA-256.
    html += Section("images", "Yield per image", "", YieldChart(r.byImage, r.total, "image"),
                    YieldTable(r.byImage, "Image", "by-image", true));

    std::vector<Bar> causeBars;
    std::string causeTable =
        "<table id=\"causes\"><thead><tr><th class=\"n\">#</th><th>Cause</th><th class=\"n\">Failures</th>"
        "<th class=\"n\">Share</th></tr></thead><tbody>\n";
    // The chart shows the most frequent causes; the table has them all.
    constexpr size_t kCharted = 12;
    for (size_t i = 0; i < r.causes.size(); ++i) {
      const CauseRow& c = r.causes[i];
      // The share is of the failed jobs, not of all jobs: 3 of 8 failures is 37.5 %.
      const std::string share = Percent(c.count, r.total.failed);
      if (i < kCharted)
        causeBars.push_back({c.cause, c.example, c.count, vx::Format("%d (%s)", c.count, share.c_str())});
      // The two texts are equal when the failure's text holds no number; the latest text would
      // then only repeat the cause.
      const std::string latest =
          c.example == c.cause ? "" : "<div class=\"detail\">latest: " + HtmlText(c.example) + "</div>";
      causeTable += vx::Format(
          "<tr><td class=\"n\">%zu</td><td class=\"text\">%s%s</td><td class=\"n\">%d</td><td "
          "class=\"n\">%s</td></tr>\n",
          i + 1, HtmlText(c.cause).c_str(), latest.c_str(), c.count, share.c_str());
    }
    causeTable += "</tbody></table>\n";
    std::string causeNote = "Failures whose texts differ only in a number (an address, a speed) are one cause.";
    if (r.causes.size() > kCharted)
      causeNote += vx::Format(" The chart shows the %zu most frequent of %zu causes.", kCharted, r.causes.size());
    // With no causes, the section keeps its id but has a sentence in place of an empty chart and
    // table.
    if (r.causes.empty())
      html += "<section id=\"failures\"><h2>Failure causes</h2><p>No board failed.</p></section>\n";
    else
      html += Section("failures", "Failure causes, most frequent first", causeNote,
                      BarChart(causeBars, kFailed, "Failure causes", 300, 42), causeTable, r.causes.size() > kCharted);

    std::vector<Bar> retryBars;
    std::string retryTable =
        "<table id=\"retries\"><thead><tr><th>Port</th><th class=\"n\">Boards</th><th class=\"n\">Boards with "
        "retries</th><th class=\"n\">Retries</th><th class=\"n\">Per board</th></tr></thead><tbody>\n";
    for (const RetryRow& row : r.retriesByPort) {
      // The average is over all the port's ended jobs, not just those with retries: 3 retries on 8
      // boards is 0.375, written "0.38".
      const std::string perBoard = row.jobs > 0 ? Fixed2(static_cast<double>(row.retries) / row.jobs) : "-";
      // Ports without retries get a bar of value 0 as well, so the chart and the table list the
      // same ports in the same order.
      retryBars.push_back(
          {row.label,
           vx::Format("%s: %lld retries on %d of %d boards", row.label.c_str(), static_cast<long long>(row.retries),
                      row.boardsRetried, row.jobs),
           row.retries,
           vx::Format("%lld on %d of %d boards", static_cast<long long>(row.retries), row.boardsRetried, row.jobs)});
      retryTable += vx::Format(
          "<tr><td>%s</td><td class=\"n\">%d</td><td class=\"n\">%d</td><td class=\"n\">%lld</td>"
          "<td class=\"n\">%s</td></tr>\n",
          HtmlText(row.label).c_str(), row.jobs, row.boardsRetried, static_cast<long long>(row.retries),
          perBoard.c_str());
    }
    retryTable += "</tbody></table>\n";
    html += Section("retries-per-port", "Retries per port",
                    "Requests repeated after a damaged, short or missing reply; a port whose boards need many "
                    "points at its cable or fixture.",
                    BarChart(retryBars, kRetry, "Retries per port", 170, 26), retryTable);
  }

  html += "<footer>Made " + HtmlText(Minutes(page.generated)) + " UTC from " + HtmlText(page.source) +
          " by vxprog history --format html.</footer>\n</body>\n</html>\n";
  return html;
}

}  // namespace vxrecords
