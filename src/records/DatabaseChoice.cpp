#include "records/DatabaseChoice.h"

#include "records/PgStore.h"
#include "util/Format.h"

namespace vxrecords {
namespace {

// "scheme:" at the start, as a URI has it: a letter, then letters, digits, '+', '-', '.'.
bool HasUriScheme(const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!(letter || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))) return false;
  }
  return true;
}

}  // namespace

bool CheckDatabaseChoice(const std::string& database, std::string* error) {
  if (PgStore::IsServerUri(database)) return PgStore::CheckUri(database, error);
  // A path with a scheme in front is a URI of a kind the recorder does not speak; a file
  // of that name is almost never what was meant. ("C:" drive letters do not occur here.)
  const std::string lower = [&] {
    std::string s = database;
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  }();
  if (database.find("://") != std::string::npos ||
      (HasUriScheme(database) && (lower.rfind("sqlite", 0) == 0 || lower.rfind("file:", 0) == 0))) {
    *error = vx::Format(
        "%s: a URI of a kind that is not supported; name an SQLite file by its path "
        "(e.g. /var/lib/vxprog/production.sqlite) or a line's server as postgresql://USER@HOST/DB",
        PgStore::Redact(database).c_str());
    return false;
  }
  return true;
}

}  // namespace vxrecords
