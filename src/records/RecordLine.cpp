/*
 * Turns a record into one tab-separated line and back, through the rows of sql::Params and
 * sql::RecordOfRow. Fields are escaped on writing, so a raw tab in a written line can only mean
 * the end of a column.
 */
#include "records/RecordLine.h"

#include "records/RecordStore.h"

namespace vxrecords {

namespace {

std::string Field(const std::optional<std::string>& field) {
  // Text that itself reads \N is written with its backslash doubled, so it stays distinct from a
  // missing value.
  if (!field) return "\\N";
  std::string out;
  for (char c : *field) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        out += c;
    }
  }
  return out;
}

sql::Row Row(const std::string& line) {
  sql::Row row;
  std::string field;
  bool null = false;
  // Runs one step past the end so that the last field is stored too; an empty line gives one empty
  // field.
  for (size_t i = 0; i <= line.size(); ++i) {
    if (i == line.size() || line[i] == '\t') {
      row.push_back(null ? std::nullopt : std::optional<std::string>(field));
      field.clear();
      null = false;
    } else if (line[i] == '\\' && i + 1 < line.size()) {
      const char next = line[++i];
      if (next == 'N')
        null = true;
      else
        field += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next == '0' ? '\0' : next;
    } else {
      // A lone backslash at the end of the line also lands here and is kept.
      field += line[i];
    }
  }
  return row;
}

}  // namespace

std::string RecordLine(const JobRecord& record) {
  const sql::Row row = sql::Params(record);
  std::string line;
  for (size_t i = 0; i < row.size(); ++i) line += (i ? "\t" : "") + Field(row[i]);
  return line;
}

bool RecordOfLine(const std::string& line, JobRecord* record) {
  sql::Row row = Row(line);
  // Lines written before the retries column have one column less; the record reads it as 0.
  const int columns = static_cast<int>(row.size());
  if (columns != sql::ColumnCount() && columns != sql::ColumnCount() - 1) return false;
  *record = sql::RecordOfRow(std::move(row));
  return true;
}

}  // namespace vxrecords
