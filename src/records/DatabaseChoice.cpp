#include "records/DatabaseChoice.h"

#include <libpq-fe.h>

#include "records/PgStore.h"
#include "util/Format.h"

namespace vxrecords {
namespace {

// libpq's reason on one line: its messages may span several.
std::string OneLine(const char* text) {
  std::string s = text ? text : "";
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A port list as libpq takes it ("5432" or "5432,5433" for several hosts); empty is the
// default port.
bool PortsValid(const std::string& ports, std::string* bad) {
  size_t start = 0;
  while (start <= ports.size()) {
    const size_t comma = ports.find(',', start);
    const std::string item = ports.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    int port = 0;
    if (!item.empty() && !vx::ParseDecimal(item, 1, 65535, &port)) {
      *bad = item;
      return false;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

bool CheckServerUri(const std::string& uri, std::string* error) {
  char* message = nullptr;
  PQconninfoOption* options = PQconninfoParse(uri.c_str(), &message);
  if (!options) {
    *error = vx::Format("%s cannot be parsed: %s", PgStore::Redact(uri).c_str(), OneLine(message).c_str());
    PQfreemem(message);
    return false;
  }
  std::string badPort;
  bool ok = true;
  for (PQconninfoOption* o = options; o->keyword && ok; ++o)
    if (std::string(o->keyword) == "port" && o->val) ok = PortsValid(o->val, &badPort);
  PQconninfoFree(options);
  if (!ok)
    *error =
        vx::Format("%s: port \"%s\" is not a number from 1 to 65535", PgStore::Redact(uri).c_str(), badPort.c_str());
  return ok;
}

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
  if (PgStore::IsServerUri(database)) return CheckServerUri(database, error);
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
