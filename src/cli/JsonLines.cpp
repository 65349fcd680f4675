#include "cli/JsonLines.h"

#include "util/Format.h"

namespace vxcli {
namespace {

std::string OrNull(const std::string& text) { return text.empty() ? "null" : JsonString(text); }

// The length of the well-formed UTF-8 sequence at text[at], or 0.
size_t Utf8Length(const std::string& text, size_t at) {
  const auto b = static_cast<unsigned char>(text[at]);
  const size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E && b <= 0xF4 ? 4 : 0;
  if (n == 0 || (n == 2 && b < 0xC2) || at + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) return 0;
  return n;
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (size_t at = 0; at < text.size();) {
    const char c = text[at];
    const size_t n = Utf8Length(text, at);
    if (n == 0) {
      out += "\\ufffd";
      ++at;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += vx::Format("\\u%04x", static_cast<unsigned>(c));
    } else {
      out.append(text, at, n);
    }
    at += n;
  }
  return out + "\"";
}

std::string PortJson(const ReportRow& row) {
  return vx::Format(
      "{\"port\":%d,\"cable\":%s,\"chip\":%s,\"mac\":%s,\"result_code\":%d,\"result\":%s,\"verified\":%s,"
      "\"seconds\":%.3f,\"image_sha256\":%s}",
      row.port, JsonString(row.cable).c_str(), OrNull(row.chip).c_str(), OrNull(row.mac).c_str(), row.resultCode,
      JsonString(row.resultText).c_str(), row.verified ? "true" : "false", row.seconds,
      OrNull(row.imageSha256).c_str());
}

std::string SummaryJson(const std::string& command, int ports, int passed, int failed, double seconds) {
  return vx::Format("{\"summary\":{\"command\":%s,\"ports\":%d,\"passed\":%d,\"failed\":%d,\"seconds\":%.3f}}",
                    JsonString(command).c_str(), ports, passed, failed, seconds);
}

std::string CableJson(int port, int index, const std::string& description, const std::string& serial) {
  return vx::Format("{\"port\":%d,\"index\":%d,\"cable\":%s,\"serial\":%s}", port, index,
                    JsonString(description).c_str(), OrNull(serial).c_str());
}

}  // namespace vxcli
