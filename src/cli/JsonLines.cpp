/*
 * Builds the objects as text through vx::Format, without a JSON library. Each function returns one
 * complete object with no line break at its end, so the caller has to add it.
 */
#include "cli/JsonLines.h"

#include "records/JobRecord.h"
#include "util/Format.h"

namespace vxcli {
using vxrecords::JsonString;

namespace {

// The result goes in unquoted by the format strings: a filled text gets its quotes from
// JsonString, an empty one becomes the bare word null.
std::string OrNull(const std::string& text) { return text.empty() ? "null" : JsonString(text); }

}  // namespace

std::string PortJson(const ReportRow& row) {
  // The c_str() pointers refer to temporary strings that live until this whole expression ends, so
  // the call and its arguments must stay one expression.
  return vx::Format(
      "{\"port\":%d,\"cable\":%s,\"chip\":%s,\"mac\":%s,\"result_code\":%d,\"result\":%s,\"verified\":%s,"
      "\"seconds\":%.3f,\"image_sha256\":%s,\"record_id\":%s,\"retries\":%d}",
      row.port, JsonString(row.cable).c_str(), OrNull(row.chip).c_str(), OrNull(row.mac).c_str(), row.resultCode,
      JsonString(row.resultText).c_str(), row.verified ? "true" : "false", row.seconds, OrNull(row.imageSha256).c_str(),
      OrNull(row.recordId).c_str(), row.retries);
}

std::string SummaryJson(const std::string& command, int ports, int passed, int failed, double seconds,
                        const std::string& imageSha256, bool imageChanged) {
  return vx::Format(
      "{\"summary\":{\"command\":%s,\"ports\":%d,\"passed\":%d,\"failed\":%d,\"seconds\":%.3f,\"image_sha256\":%s,"
      "\"image_changed\":%s}}",
      JsonString(command).c_str(), ports, passed, failed, seconds, OrNull(imageSha256).c_str(),
      imageChanged ? "true" : "false");
}

std::string CableJson(int port, int index, const std::string& description, const std::string& serial) {
  return vx::Format("{\"port\":%d,\"index\":%d,\"cable\":%s,\"serial\":%s}", port, index,
                    JsonString(description).c_str(), OrNull(serial).c_str());
}

}  // namespace vxcli
