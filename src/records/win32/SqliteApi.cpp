#include "records/SqliteApi.h"

#include <memory>

#include "platform/DynamicLibrary.h"

namespace vxrecords {

namespace {

constexpr const char* kLibrary = "winsqlite3.dll";

struct Loaded {
  std::unique_ptr<vxplatform::DynamicLibrary> library;
  SqliteApi api{};
  std::string error;
};

template <typename Fn>
bool Bind(const vxplatform::DynamicLibrary& library, const char* name, Fn* slot, std::string* error) {
  *slot = library.Function<Fn>(name);
  if (*slot == nullptr && error->empty()) *error = std::string(kLibrary) + " does not export " + name;
  return *slot != nullptr;
}

Loaded Load() {
  Loaded loaded;
  std::string reason;
  loaded.library = vxplatform::DynamicLibrary::Open(kLibrary, reason);
  if (!loaded.library) {
    loaded.error = std::string(kLibrary) + ": " + reason;
    return loaded;
  }
  const vxplatform::DynamicLibrary& l = *loaded.library;
  SqliteApi& a = loaded.api;
  std::string& e = loaded.error;
  Bind(l, "sqlite3_open_v2", &a.open_v2, &e);
  Bind(l, "sqlite3_close", &a.close, &e);
  Bind(l, "sqlite3_errmsg", &a.errmsg, &e);
  Bind(l, "sqlite3_exec", &a.exec, &e);
  Bind(l, "sqlite3_free", &a.free, &e);
  Bind(l, "sqlite3_busy_timeout", &a.busy_timeout, &e);
  Bind(l, "sqlite3_prepare_v2", &a.prepare_v2, &e);
  Bind(l, "sqlite3_step", &a.step, &e);
  Bind(l, "sqlite3_finalize", &a.finalize, &e);
  Bind(l, "sqlite3_bind_text", &a.bind_text, &e);
  Bind(l, "sqlite3_bind_int", &a.bind_int, &e);
  Bind(l, "sqlite3_bind_null", &a.bind_null, &e);
  Bind(l, "sqlite3_column_type", &a.column_type, &e);
  Bind(l, "sqlite3_column_int", &a.column_int, &e);
  Bind(l, "sqlite3_column_text", &a.column_text, &e);
  Bind(l, "sqlite3_column_bytes", &a.column_bytes, &e);
  Bind(l, "sqlite3_changes", &a.changes, &e);
  Bind(l, "sqlite3_libversion", &a.libversion, &e);
  if (!e.empty()) loaded.library.reset();
  return loaded;
}

}  // namespace

// The system's winsqlite3.dll (Windows 10 and later), loaded on first use and kept.
const SqliteApi* PlatformSqlite(std::string* why) {
  static const Loaded loaded = Load();
  if (!loaded.library) {
    *why = loaded.error;
    return nullptr;
  }
  return &loaded.api;
}

}  // namespace vxrecords
