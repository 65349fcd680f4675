/* A test-only libpq.dll for Wine: the Windows side of a Wine builtin DLL. Each PQ* export
 * packs its arguments and calls the Unix side (libpq_unix.c, a .so over Debian's libpq)
 * through __wine_unix_call. Both sides run in one address space, so pointers (strings,
 * connections, results, the option arrays) pass as they are. Only the calls the record
 * makes are exported. */
#include <stdint.h>
#include <windows.h>
typedef UINT64 unixlib_handle_t;
typedef NTSTATUS(WINAPI* unix_call_fn)(unixlib_handle_t, unsigned int, void*);
typedef NTSTATUS(WINAPI* query_vm_fn)(HANDLE, const void*, int, void*, SIZE_T, SIZE_T*);
static unixlib_handle_t handle;
static unix_call_fn call;
BOOL WINAPI DllMain(HINSTANCE inst, DWORD reason, void* r) {
  (void)r;
  if (reason == DLL_PROCESS_ATTACH) {
    HMODULE nt = GetModuleHandleA("ntdll.dll");
    call = (unix_call_fn)GetProcAddress(nt, "__wine_unix_call");
    query_vm_fn q = (query_vm_fn)GetProcAddress(nt, "NtQueryVirtualMemory");
    /* 1000: MemoryWineUnixFuncs, the handle of this DLL's Unix side. Without it the DLL
       refuses to load, as a libpq.dll whose own DLLs are missing would. */
    if (!call || !q || q(GetCurrentProcess(), inst, 1000, &handle, sizeof handle, NULL) != 0) return FALSE;
  }
  return TRUE;
}
typedef struct {
  uint64_t a[8];
  uint64_t ret;
} args_t;
static uint64_t C(unsigned code, uint64_t a0, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5,
                  uint64_t a6, uint64_t a7) {
  args_t p = {{a0, a1, a2, a3, a4, a5, a6, a7}, 0};
  call(handle, code, &p);
  return p.ret;
}
#define U(x) ((uint64_t)(uintptr_t)(x))
#define I(x) ((uint64_t)(int64_t)(x))
#define C1(code, a) C(code, a, 0, 0, 0, 0, 0, 0, 0)
__declspec(dllexport) void* PQconninfoParse(const char* s, char** err) {
  return (void*)(uintptr_t)C(0, U(s), U(err), 0, 0, 0, 0, 0, 0);
}
__declspec(dllexport) void PQconninfoFree(void* o) { C1(1, U(o)); }
__declspec(dllexport) void PQfreemem(void* p) { C1(2, U(p)); }
__declspec(dllexport) void* PQconnectdbParams(const char* const* k, const char* const* v, int expand) {
  return (void*)(uintptr_t)C(3, U(k), U(v), I(expand), 0, 0, 0, 0, 0);
}
__declspec(dllexport) int PQstatus(const void* c) { return (int)C1(4, U(c)); }
__declspec(dllexport) void PQfinish(void* c) { C1(5, U(c)); }
__declspec(dllexport) char* PQerrorMessage(const void* c) { return (char*)(uintptr_t)C1(6, U(c)); }
__declspec(dllexport) void* PQexec(void* c, const char* q) {
  return (void*)(uintptr_t)C(7, U(c), U(q), 0, 0, 0, 0, 0, 0);
}
__declspec(dllexport) void* PQexecParams(void* c, const char* q, int n, const unsigned* types,
                                         const char* const* values, const int* lengths, const int* formats,
                                         int resultFormat) {
  return (void*)(uintptr_t)C(8, U(c), U(q), I(n), U(types), U(values), U(lengths), U(formats), I(resultFormat));
}
__declspec(dllexport) int PQresultStatus(const void* r) { return (int)C1(9, U(r)); }
__declspec(dllexport) void PQclear(void* r) { C1(10, U(r)); }
__declspec(dllexport) int PQntuples(const void* r) { return (int)C1(11, U(r)); }
__declspec(dllexport) int PQgetisnull(const void* r, int row, int col) {
  return (int)C(12, U(r), I(row), I(col), 0, 0, 0, 0, 0);
}
__declspec(dllexport) char* PQgetvalue(const void* r, int row, int col) {
  return (char*)(uintptr_t)C(13, U(r), I(row), I(col), 0, 0, 0, 0, 0);
}
__declspec(dllexport) int PQlibVersion(void) { return (int)C1(14, 0); }
