#pragma once
#include <string>

namespace vxrecords {

// Whether a database setting names something the recorder can use, checked before any
// board is touched: empty (the default file), an SQLite file's path, or a line's server as
// "postgresql://..." (or "postgres://...") that libpq can parse, with a port from 1 to
// 65535. Other URI forms ("sqlite:///x.db", "file:x.db", "mysql://...") are refused rather
// than taken as a path, which would make a folder named "sqlite:". False with a message
// that shows the setting without its password.
bool CheckDatabaseChoice(const std::string& database, std::string* error);

}  // namespace vxrecords
