/*
 * Builds the text of a finished port's row. The overload that takes a context derives the result
 * and MAC strings and hands them to the string overload, which does the wording.
 */
#include "ui/panel/FinishedRow.h"

#include "records/JobOfPort.h"

namespace {

// Job lines that name a variable of the program, and the words an operator reads instead.
struct Wording {
  const char* name;
  const char* words;
};
constexpr Wording kWordings[] = {{"iProgramSpeed", "the programming speed"}};

std::string InWords(std::string text) {
  // The search resumes at the replaced spot, so it ends only because no replacement contains its
  // own name.
  for (const Wording& w : kWordings)
    for (size_t at = text.find(w.name); at != std::string::npos; at = text.find(w.name, at))
      text.replace(at, std::char_traits<char>::length(w.name), w.words);
  return text;
}

}  // namespace

std::string FinishedRowText(const std::string& resultText, const std::string& mac) {
  std::string text = InWords(resultText);
  if (!mac.empty() && text.find(mac) == std::string::npos) text += "  MAC : " + mac;
  return text;
}

std::string FinishedRowText(const DeviceContext& ctx, bool passed, const std::string& line, ChipFamily family) {
  const bool macKnown = ctx.bMacRead && !FP_MacIsBlank(ctx.abMacAddress);
  return FinishedRowText(vxrecords::ResultText(ctx, passed, line),
                         macKnown ? vxrecords::MacText(ctx, family) : std::string());
}
