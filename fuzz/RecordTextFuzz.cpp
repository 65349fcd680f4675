// Feeds arbitrary text to what the production record takes from operators and files: the
// result command's words, a typed MAC or date, a record's step times, and the JSON string
// of any text. The JSON text must always be well-formed UTF-8 in quotes, whatever the
// input's bytes; a MAC taken must be in the record's form; a date taken must compare as
// the records' times do.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "records/History.h"
#include "records/JobRecord.h"
#include "records/ResultHook.h"

namespace {

bool WellFormedUtf8(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = p[i];
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    if (len == 2 && c < 0xC2) return false;
    i += len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  const std::string json = vxrecords::JsonString(text);
  if (json.size() < 2 || json.front() != '"' || json.back() != '"' || !WellFormedUtf8(json)) __builtin_trap();
  for (unsigned char c : json)
    if (c < 0x20) __builtin_trap();

  std::vector<std::string> argv;
  std::string error;
  if (vxrecords::SplitCommand(text, &argv, &error) && argv.empty()) __builtin_trap();

  std::string mac;
  if (vxrecords::NormaliseMac(text, &mac) && mac.size() != 23) __builtin_trap();

  std::string iso;
  for (bool until : {false, true})
    if (vxrecords::ParseDateBound(text, until, &iso, &error) && (iso.size() != 24 || iso[10] != 'T' || iso[23] != 'Z'))
      __builtin_trap();

  vxrecords::ParsePhasesJson(text);
  return 0;
}
