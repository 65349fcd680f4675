/*
 * Turns a job's record into the texts that other parts store, show or pass on, and reads the phase
 * texts back. ToJson assembles the whole record and sends its strings through JsonString, which
 * first replaces malformed bytes by way of ValidUtf8, so the object stays valid JSON whatever a
 * cable or operator name holds. Step times have two forms, decimal seconds and whole milliseconds,
 * and both readers split their text with PhaseTexts before they convert the numbers. Numbers are
 * written and read without the locale. The per-thread generator behind NewRecordId is the one
 * piece of state kept between calls.
 */
#include "records/JobRecord.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>

#include "device/DeviceContext.h"
#include "platform/Process.h"
#include "util/Format.h"

namespace vxrecords {

// The order of the tests matters: an interrupted job has no result code, and resultCode starts at
// 0, so without the hasResult test a running job would read as "ok".
std::string JobRecord::Result() const {
  if (state == STATE_INTERRUPTED) return "interrupted";
  if (!hasResult) return {};
  if (resultCode == PORT_JOB_STOPPED) return "stopped";
  return resultCode == 0 ? "ok" : "failed";
}

std::string NewRecordId() {
  // Seeded once per thread at its first call; threads share no generator, so no lock is needed.
  static thread_local std::mt19937_64 engine = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  uint8_t b[16];
  // Two 64-bit draws fill the sixteen bytes, eight from each, lowest byte first.
  for (int i = 0; i < 16; i += 8) {
    const uint64_t r = engine();
    for (int k = 0; k < 8; ++k) b[i + k] = static_cast<uint8_t>(r >> (8 * k));
  }
  // The masks keep the random low bits and set the fixed high ones: 0xA7 becomes 0x47 here, and
  // 0xE5 becomes 0xA5 in the next step.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // variant 1
  return vx::Format("%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2], b[3],
                    b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

std::string UtcNow() {
  using namespace std::chrono;
  // Rounded down, not to nearest, so the text never runs ahead of the clock. Its zero-padded,
  // fixed-width fields make string order equal time order, which the line report relies on when it
  // compares start times.
  const auto now = floor<milliseconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss time{now - day};
  return vx::Format("%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                    static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                    static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                    static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
}

namespace {

// The length of the well-formed UTF-8 sequence of two to four bytes at s[i]; 0 for none.
size_t Utf8SequenceAt(const unsigned char* s, size_t i, size_t n) {
  const unsigned char c = s[i];
  // Continuation bytes, 0xC0, 0xC1 and anything above 0xF4 cannot start a sequence and give 0.
  const size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  // The length test comes before any following byte is read, so a sequence cut off by the end of
  // the text is refused without reading past it.
  bool ok = len > 0 && i + len <= n;
  for (size_t k = 1; ok && k < len; ++k) ok = (s[i + k] & 0xC0) == 0x80;
  // After 0xE0 a byte below 0xA0 would be an overlong form; after 0xED one from 0xA0 up would
  // encode a surrogate.
  if (ok && len == 3) ok = !(c == 0xE0 && s[i + 1] < 0xA0) && !(c == 0xED && s[i + 1] >= 0xA0);
  // After 0xF0 a byte below 0x90 is again overlong; after 0xF4 one from 0x90 up would lie beyond
  // U+10FFFF.
  if (ok && len == 4) ok = !(c == 0xF0 && s[i + 1] < 0x90) && !(c == 0xF4 && s[i + 1] >= 0x90);
  return ok ? len : 0;
}

}  // namespace

std::string ValidUtf8(const std::string& text) {
  std::string out;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const size_t len = s[i] < 0x80 ? 1 : Utf8SequenceAt(s, i, n);
    if (len > 0) {
      out.append(text, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Just one byte is skipped, so good text right after a broken sequence survives: E2 82 41
      // gives two replacement characters and then "A".
      ++i;
    }
  }
  return out;
}

std::string JsonString(const std::string& text) {
  // Bytes that are not UTF-8 become U+FFFD first; then only ASCII needs escaping.
  const std::string valid = ValidUtf8(text);
  std::string out = "\"";
  for (const char ch : valid) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the control character
    // test below without this cast.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      switch (c) {
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out += vx::Format("\\u%04x", c);
      }
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string SecondsText(double seconds) {
  // JSON has no form for NaN or infinity.
  if (!std::isfinite(seconds)) seconds = 0;
  char buf[64];
  // to_chars ignores the locale. A value whose digits do not fit the buffer makes it fail, and the
  // text falls back to "0.000".
  const auto end = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed, 3);
  return end.ec == std::errc() ? std::string(buf, end.ptr) : std::string("0.000");
}

std::string PhasesJson(const std::vector<std::pair<std::string, double>>& phases) {
  std::string out = "{";
  for (size_t i = 0; i < phases.size(); ++i)
    out += (i ? "," : "") + JsonString(phases[i].first) + ":" + SecondsText(phases[i].second);
  return out + "}";
}

std::string PhasesMsJson(const std::vector<std::pair<std::string, double>>& phases) {
  std::string out = "{";
  for (size_t i = 0; i < phases.size(); ++i) {
    // Rounded to the nearest millisecond, so 0.4126 s is written as 413.
    const double ms = std::isfinite(phases[i].second) ? std::llround(phases[i].second * 1000.0) : 0;
    out += (i ? "," : "") + JsonString(phases[i].first) + ":" + std::to_string(static_cast<long long>(ms));
  }
  return out + "}";
}

namespace {

// Only the form the writers above produce: {"name":number,...} with plain names. A number
// runs up to the next ',"' or '}', so that one written with a decimal comma is read whole.
std::vector<std::pair<std::string, std::string>> PhaseTexts(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> phases;
  phases.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), ':')));
  size_t at = 0;
  // From {"identify":0,412,"erase":1,5} this takes "0,412", up to the comma before the next quote,
  // and then "1,5", up to the brace. The search resumes at that stop, so the next quote found
  // opens the next name. A name without a closing quote and colon ends the loop, and the pairs
  // found before it are kept.
  while ((at = text.find('"', at)) != std::string::npos) {
    const size_t end = text.find('"', at + 1);
    if (end == std::string::npos || end + 1 >= text.size() || text[end + 1] != ':') break;
    size_t stop = text.find(",\"", end + 2);
    if (stop == std::string::npos) stop = text.find('}', end + 2);
    if (stop == std::string::npos) stop = text.size();
    phases.emplace_back(text.substr(at + 1, end - at - 1), text.substr(end + 2, stop - end - 2));
    at = stop;
  }
  return phases;
}

// from_chars accepts only a point, so "0,412" is turned into "0.412" first, in the function's own
// copy. Text that is no number gives 0, which keeps the step's name in the list.
double NumberOf(std::string text) {
  for (char& c : text)
    if (c == ',') c = '.';
  double value = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  return r.ec == std::errc() && std::isfinite(value) ? value : 0.0;
}

}  // namespace

std::vector<std::pair<std::string, double>> ParsePhasesJson(const std::string& text) {
  std::vector<std::pair<std::string, double>> phases;
  for (const auto& [name, number] : PhaseTexts(text)) phases.emplace_back(name, NumberOf(number));
  return phases;
}

std::vector<std::pair<std::string, double>> ParsePhasesMsJson(const std::string& text) {
  std::vector<std::pair<std::string, double>> phases;
  const auto texts = PhaseTexts(text);
  phases.reserve(texts.size());
  for (const auto& [name, number] : texts) {
    // Stays 0 when the text does not start with a number.
    long long ms = 0;
    std::from_chars(number.data(), number.data() + number.size(), ms);
    phases.emplace_back(name, static_cast<double>(ms) / 1000.0);
  }
  return phases;
}

std::string ToJson(const JobRecord& r) {
  auto str = [](const std::string& s) { return JsonString(s); };
  // For fields where empty means not known or not yet happened; a reader of the JSON sees null
  // there, while fields written with str keep an empty string.
  auto strOrNull = [](const std::string& s) { return s.empty() ? std::string("null") : JsonString(s); };
  std::string j = "{";
  j += "\"record_id\":" + str(r.recordId);
  j += ",\"state\":" + str(r.state);
  j += ",\"result\":" + strOrNull(r.Result());
  j += ",\"station\":" + str(r.station);
  j += ",\"operator\":" + str(r.operatorName);
  j += ",\"program_version\":" + str(r.programVersion);
  j += vx::Format(",\"port\":%d", r.port);
  j += ",\"operation\":" + str(r.operation);
  j += ",\"cable\":" + str(r.cable);
  j += ",\"family\":" + str(r.family);
  j += ",\"chip\":" + strOrNull(r.chip);
  j += ",\"mac\":" + strOrNull(r.mac);
  j += ",\"image_name\":" + str(r.imageName);
  // 0 is a real size; only a negative one means that no image was loaded.
  j += r.imageSize >= 0 ? vx::Format(",\"image_size\":%lld", static_cast<long long>(r.imageSize))
                        : std::string(",\"image_size\":null");
  j += ",\"image_sha256\":" + strOrNull(r.imageSha256);
  j += vx::Format(",\"verify\":%s,\"erase_eeprom\":%s", r.optVerify ? "true" : "false",
                  r.optEraseEeprom ? "true" : "false");
  // Null until the job has a result, so that the default code 0 is not taken for success.
  j += r.hasResult ? vx::Format(",\"result_code\":%d", r.resultCode) : std::string(",\"result_code\":null");
  j += ",\"result_text\":" + str(r.resultText);
  j += vx::Format(",\"verified\":%s", r.verified ? "true" : "false");
  j += ",\"started_at\":" + str(r.startedAt);
  j += ",\"ended_at\":" + strOrNull(r.endedAt);
  // Inserted as a nested object, not as a quoted string.
  j += ",\"phases\":" + PhasesJson(r.phases);
  j += ",\"hook_result\":" + strOrNull(r.hookResult);
  j += vx::Format(",\"simulated\":%s", r.simulated ? "true" : "false");
  j += vx::Format(",\"retries\":%d", r.retries);
  return j + "}";
}

std::string HostName() {
  const std::string name = vxplatform::HostName();
  // Keeps the default station name from being empty when the platform reports no host name.
  return name.empty() ? "station" : name;
}

}  // namespace vxrecords
