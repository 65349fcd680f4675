/* The Unix side of the test-only libpq.dll (see libpq_pe.c): one entry per export, in the
 * same order, each calling Debian's libpq with the packed arguments. Wine finds the table
 * by its name, __wine_unix_call_funcs. */
#include <libpq-fe.h>
#include <stdint.h>
typedef struct {
  uint64_t a[8];
  uint64_t ret;
} args_t;
typedef int NTSTATUS;
#define P(i) ((void*)(uintptr_t)p->a[i])
#define I(i) ((int)(int64_t)p->a[i])
#define R(x) (p->ret = (uint64_t)(uintptr_t)(x))
#define N(x) (p->ret = (uint64_t)(int64_t)(x))
#define F(n, body)             \
  static NTSTATUS n(void* v) { \
    args_t* p = v;             \
    body;                      \
    return 0;                  \
  }
F(f0, R(PQconninfoParse(P(0), P(1))))
F(f1, PQconninfoFree(P(0)))
F(f2, PQfreemem(P(0)))
F(f3, R(PQconnectdbParams(P(0), P(1), I(2))))
F(f4, N(PQstatus(P(0))))
F(f5, PQfinish(P(0)))
F(f6, R(PQerrorMessage(P(0))))
F(f7, R(PQexec(P(0), P(1))))
F(f8, R(PQexecParams(P(0), P(1), I(2), P(3), P(4), P(5), P(6), I(7))))
F(f9, N(PQresultStatus(P(0))))
F(f10, PQclear(P(0)))
F(f11, N(PQntuples(P(0))))
F(f12, N(PQgetisnull(P(0), I(1), I(2))))
F(f13, R(PQgetvalue(P(0), I(1), I(2))))
F(f14, N(PQlibVersion()))
typedef NTSTATUS (*unixlib_entry_t)(void*);
const unixlib_entry_t __wine_unix_call_funcs[] = {f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14};
