/* The Unix side of the test-only winsqlite3.dll (see winsqlite3_pe.c): one entry per
 * export, in the same order, each calling the system's libsqlite3 with the packed
 * arguments. Wine finds the table by its name, __wine_unix_call_funcs. */
#include <sqlite3.h>
#include <stdint.h>
typedef struct {
  uint64_t a[6];
  uint64_t ret;
} args_t;
typedef int NTSTATUS;
#define P(i) ((void*)(uintptr_t)p->a[i])
#define I(i) ((int)(int64_t)p->a[i])
#define F(n, body)             \
  static NTSTATUS n(void* v) { \
    args_t* p = v;             \
    body;                      \
    return 0;                  \
  }
F(f0, p->ret = (uint64_t)sqlite3_open_v2(P(0), P(1), I(2), P(3)))
F(f1, p->ret = (uint64_t)sqlite3_close(P(0)))
F(f2, p->ret = (uint64_t)(uintptr_t)sqlite3_errmsg(P(0)))
F(f3, p->ret = (uint64_t)sqlite3_exec(P(0), P(1), 0, P(3), P(4)))
F(f4, sqlite3_free(P(0)))
F(f5, p->ret = (uint64_t)sqlite3_busy_timeout(P(0), I(1)))
F(f6, p->ret = (uint64_t)sqlite3_prepare_v2(P(0), P(1), I(2), P(3), P(4)))
F(f7, p->ret = (uint64_t)sqlite3_step(P(0)))
F(f8, p->ret = (uint64_t)sqlite3_finalize(P(0)))
F(f9, p->ret = (uint64_t)sqlite3_bind_text(P(0), I(1), P(2), I(3), (sqlite3_destructor_type)P(4)))
F(f10, p->ret = (uint64_t)sqlite3_bind_int(P(0), I(1), I(2)))
F(f11, p->ret = (uint64_t)sqlite3_bind_null(P(0), I(1)))
F(f12, p->ret = (uint64_t)sqlite3_column_type(P(0), I(1)))
F(f13, p->ret = (uint64_t)(int64_t)sqlite3_column_int(P(0), I(1)))
F(f14, p->ret = (uint64_t)(uintptr_t)sqlite3_column_text(P(0), I(1)))
F(f15, p->ret = (uint64_t)sqlite3_column_bytes(P(0), I(1)))
F(f16, p->ret = (uint64_t)sqlite3_changes(P(0)))
F(f17, p->ret = (uint64_t)(uintptr_t)sqlite3_libversion())
typedef NTSTATUS (*unixlib_entry_t)(void*);
const unixlib_entry_t __wine_unix_call_funcs[] = {f0, f1,  f2,  f3,  f4,  f5,  f6,  f7,  f8,
                                                  f9, f10, f11, f12, f13, f14, f15, f16, f17};
