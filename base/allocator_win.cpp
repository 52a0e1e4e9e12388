// Where the Windows program's memory comes from (the interface is
// platform.h).
//
// The system heap that the C runtime allocates from takes one lock for every
// allocation and every release, whichever thread asks: a build whose workers
// read and split thousands of files while the writer fills SQLite's pages
// spends its time queueing there (under Wine every meeting of two threads on
// that lock is a futex wait and wake). mimalloc keeps a heap per thread and
// hands a block freed by another thread back without a common lock, so the
// program's own allocations go there:
//
//   | who allocates                | through                              |
//   |------------------------------|--------------------------------------|
//   | C++ (new, delete, containers)| replaced operator new / delete       |
//   | SQLite                       | SQLITE_CONFIG_MALLOC                 |
//   | ICU                          | u_setMemoryFunctions                 |
//   | libxml2                      | xmlMemSetup                          |
//
// What the C runtime allocates for itself (strdup, getcwd, its streams) and
// releases itself stays on its heap. A block must go back to the allocator it
// came from, so the three libraries are handed over before they allocate
// anything: set_up_allocator() is the first thing main() does.

#include <mimalloc.h>
#include <mimalloc-new-delete.h>
#include <sqlite3.h>
#include <unicode/uclean.h>

#include <libxml/xmlmemory.h>

#include "base/platform.h"

namespace korvalis::platform {

namespace {

void* sqlite_malloc(int n) { return mi_malloc(static_cast<size_t>(n)); }
void sqlite_free(void* p) { mi_free(p); }
void* sqlite_realloc(void* p, int n) { return mi_realloc(p, static_cast<size_t>(n)); }
int sqlite_size(void* p) { return static_cast<int>(mi_usable_size(p)); }
int sqlite_roundup(int n) { return static_cast<int>(mi_good_size(static_cast<size_t>(n))); }
int sqlite_init(void*) { return SQLITE_OK; }
void sqlite_shutdown(void*) {}

void* U_CALLCONV icu_alloc(const void*, size_t n) { return mi_malloc(n); }
void* U_CALLCONV icu_realloc(const void*, void* p, size_t n) { return mi_realloc(p, n); }
void U_CALLCONV icu_free(const void*, void* p) { mi_free(p); }

char* xml_strdup(const char* s) { return mi_strdup(s); }

}  // namespace

void set_up_allocator() {
  static const sqlite3_mem_methods sqlite_methods{sqlite_malloc, sqlite_free,   sqlite_realloc,  sqlite_size,
                                                  sqlite_roundup, sqlite_init, sqlite_shutdown, nullptr};
  sqlite3_config(SQLITE_CONFIG_MALLOC, &sqlite_methods);
  UErrorCode status = U_ZERO_ERROR;
  u_setMemoryFunctions(nullptr, icu_alloc, icu_realloc, icu_free, &status);
  xmlMemSetup(mi_free, mi_malloc, mi_realloc, xml_strdup);
}

void return_free_memory() { mi_collect(true); }

void return_memory_as_freed() {}

}  // namespace korvalis::platform
