/* A test-only winsqlite3.dll for Wine, which has none: the Windows side of a Wine builtin
 * DLL. Each sqlite3_* export packs its arguments and calls the Unix side
 * (winsqlite3_unix.c, a .so over the system's libsqlite3) through __wine_unix_call. Both
 * sides run in one address space, so pointers pass as they are; file names are turned
 * into Unix paths here. Only the calls the record uses are exported. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>
typedef UINT64 unixlib_handle_t;
typedef NTSTATUS(WINAPI* unix_call_fn)(unixlib_handle_t, unsigned int, void*);
typedef NTSTATUS(WINAPI* query_vm_fn)(HANDLE, const void*, int, void*, SIZE_T, SIZE_T*);
typedef char*(CDECL* unix_name_fn)(const WCHAR*);
static unixlib_handle_t handle;
static unix_call_fn call;
static HMODULE self;
BOOL WINAPI DllMain(HINSTANCE inst, DWORD reason, void* r) {
  (void)r;
  if (reason == DLL_PROCESS_ATTACH) {
    self = inst;
    HMODULE nt = GetModuleHandleA("ntdll.dll");
    call = (unix_call_fn)GetProcAddress(nt, "__wine_unix_call");
    query_vm_fn q = (query_vm_fn)GetProcAddress(nt, "NtQueryVirtualMemory");
    /* 1000: MemoryWineUnixFuncs, the handle of this DLL's Unix side. Without it the DLL
       refuses to load, and the program takes the path it takes without SQLite. */
    if (!call || !q || q(GetCurrentProcess(), inst, 1000, &handle, sizeof handle, NULL) != 0) return FALSE;
  }
  return TRUE;
}
typedef struct {
  uint64_t a[6];
  uint64_t ret;
} args_t;
static uint64_t C(unsigned code, uint64_t a0, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4) {
  args_t p = {{a0, a1, a2, a3, a4, 0}, 0};
  call(handle, code, &p);
  return p.ret;
}
#define U(x) ((uint64_t)(uintptr_t)(x))
/* A Windows path (UTF-8) becomes the Unix path the Unix-side SQLite can open. */
static char* unix_path(const char* utf8) {
  static unix_name_fn conv;
  if (!conv) conv = (unix_name_fn)GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name");
  WCHAR w[1024];
  if (!MultiByteToWideChar(CP_UTF8, 0, utf8, -1, w, 1024)) return NULL;
  return conv ? conv(w) : NULL;
}
__declspec(dllexport) int sqlite3_open_v2(const char* f, void** db, int flags, const char* vfs) {
  char buf[4096];
  const char* name = f;
  char* up = NULL;
  if (strncmp(f, "file:", 5) == 0) {
    const char* q = strchr(f, '?');
    char path[2048];
    size_t n = q ? (size_t)(q - f - 5) : strlen(f + 5);
    if (n >= sizeof path) n = sizeof path - 1;
    memcpy(path, f + 5, n);
    path[n] = 0;
    up = unix_path(path);
    if (up) {
      snprintf(buf, sizeof buf, "file:%s%s", up, q ? q : "");
      name = buf;
    }
  } else {
    up = unix_path(f);
    if (up) name = up;
  }
  int rc = (int)C(0, U(name), U(db), (uint64_t)flags, U(vfs), 0);
  if (up) HeapFree(GetProcessHeap(), 0, up);
  return rc;
}
__declspec(dllexport) int sqlite3_close(void* db) { return (int)C(1, U(db), 0, 0, 0, 0); }
__declspec(dllexport) const char* sqlite3_errmsg(void* db) { return (const char*)(uintptr_t)C(2, U(db), 0, 0, 0, 0); }
__declspec(dllexport) int sqlite3_exec(void* db, const char* sql, void* cb, void* arg, char** err) {
  if (cb) return 1; /* callbacks cannot cross to the Unix side */
  return (int)C(3, U(db), U(sql), 0, U(arg), U(err));
}
__declspec(dllexport) void sqlite3_free(void* p) { C(4, U(p), 0, 0, 0, 0); }
__declspec(dllexport) int sqlite3_busy_timeout(void* db, int ms) { return (int)C(5, U(db), (uint64_t)ms, 0, 0, 0); }
__declspec(dllexport) int sqlite3_prepare_v2(void* db, const char* sql, int n, void** st, const char** tail) {
  return (int)C(6, U(db), U(sql), (uint64_t)(int64_t)n, U(st), U(tail));
}
__declspec(dllexport) int sqlite3_step(void* st) { return (int)C(7, U(st), 0, 0, 0, 0); }
__declspec(dllexport) int sqlite3_finalize(void* st) { return (int)C(8, U(st), 0, 0, 0, 0); }
__declspec(dllexport) int sqlite3_bind_text(void* st, int i, const char* t, int n, void* d) {
  if (d != (void*)(intptr_t)-1 && d != NULL) return 21; /* only SQLITE_STATIC/TRANSIENT */
  return (int)C(9, U(st), (uint64_t)i, U(t), (uint64_t)(int64_t)n, U(d));
}
__declspec(dllexport) int sqlite3_bind_int(void* st, int i, int v) {
  return (int)C(10, U(st), (uint64_t)i, (uint64_t)(int64_t)v, 0, 0);
}
__declspec(dllexport) int sqlite3_bind_null(void* st, int i) { return (int)C(11, U(st), (uint64_t)i, 0, 0, 0); }
__declspec(dllexport) int sqlite3_column_type(void* st, int c) { return (int)C(12, U(st), (uint64_t)c, 0, 0, 0); }
__declspec(dllexport) int sqlite3_column_int(void* st, int c) { return (int)C(13, U(st), (uint64_t)c, 0, 0, 0); }
__declspec(dllexport) const unsigned char* sqlite3_column_text(void* st, int c) {
  return (const unsigned char*)(uintptr_t)C(14, U(st), (uint64_t)c, 0, 0, 0);
}
__declspec(dllexport) int sqlite3_column_bytes(void* st, int c) { return (int)C(15, U(st), (uint64_t)c, 0, 0, 0); }
__declspec(dllexport) int sqlite3_changes(void* db) { return (int)C(16, U(db), 0, 0, 0, 0); }
__declspec(dllexport) const char* sqlite3_libversion(void) { return (const char*)(uintptr_t)C(17, 0, 0, 0, 0, 0); }
