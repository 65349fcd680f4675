#pragma once
#include <string>

namespace vx {

// A field as CSV writes it: quoted (with doubled quotes) when it holds a comma, a quote, a
// line break or leading/trailing blanks. A text that a spreadsheet would take as a formula
// (one that starts with =, +, -, @, a tab or a carriage return) gets a single quote in
// front, so that opening a report never runs what a cable name, a path or a result text
// put there; a plain number such as -1 is a value, not a formula, and stays as it is.
std::string CsvField(const std::string& text);

}  // namespace vx
