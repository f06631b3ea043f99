// kezAlloc.cpp --
//
// The allocator hooks every toolkit allocation goes through, the
// abort-on-error allocators built on them, and the process's last-resort
// reporting (assertions, panics, warnings).

#include "kez.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

Kez_MallocProc *mallocHook = nullptr;
Kez_ReallocProc *reallocHook = nullptr;
Kez_FreeProc *freeHook = nullptr;
bool allocInitialized = false;

// The product count * size must not wrap: treat an overflow as exhausted
// memory rather than handing back a block that is too small.
bool ProductOverflows(size_t count, size_t size, size_t *productPtr)
{
    return __builtin_mul_overflow(count, size, productPtr);
}

[[noreturn]] void AbortProcess()
{
    fflush(stderr);
    abort();
}

} // namespace

// Installs the allocator procedures; a NULL argument (or a hook left unset)
// takes the standard library's procedure.  Only one call per process is
// allowed: a second one is a programming error and panics.
extern "C" void Kez_AllocInit(Kez_MallocProc *mallocProc,
                              Kez_ReallocProc *reallocProc,
                              Kez_FreeProc *freeProc)
{
    if (allocInitialized) {
        Kez_Panic("Allocation routines for KEZ have been already set");
    }
    allocInitialized = true;
    if (mallocHook == nullptr) {
        mallocHook = (mallocProc != nullptr) ? mallocProc : malloc;
    }
    if (freeHook == nullptr) {
        freeHook = (freeProc != nullptr) ? freeProc : free;
    }
    if (reallocHook == nullptr) {
        reallocHook = (reallocProc != nullptr) ? reallocProc : realloc;
    }
}

// Returns 1 once Kez_AllocInit has run in this process.
extern "C" int Kez_AllocIsInitialized(void)
{
    return allocInitialized;
}

extern "C" void *Kez_Malloc(size_t size)
{
    return (*mallocHook)(size);
}

extern "C" void *Kez_Realloc(void *ptr, size_t size)
{
    return (*reallocHook)(ptr, size);
}

extern "C" void Kez_Free(void *ptr)
{
    (*freeHook)(ptr);
}

// Returns count * size zeroed bytes, or NULL when memory is exhausted or
// the product does not fit a size_t.
extern "C" void *Kez_Calloc(size_t count, size_t size)
{
    size_t total;
    if (ProductOverflows(count, size, &total)) {
        return nullptr;
    }
    void *ptr = (*mallocHook)(total);
    if (ptr != nullptr) {
        memset(ptr, 0, total);
    }
    return ptr;
}

extern "C" char *Kez_Strdup(const char *string)
{
    size_t numBytes = strlen(string) + 1;
    char *copy = static_cast<char *>((*mallocHook)(numBytes));
    if (copy != nullptr) {
        memcpy(copy, string, numBytes);
    }
    return copy;
}

// Copies at most n bytes of STRING into a block of n + 1 bytes; the rest of
// the block, up to and including index n, is filled with NULs.
extern "C" char *Kez_Strndup(const char *string, size_t n)
{
    // n + 1 would wrap to a zero-byte block that the copy then overruns.
    if (n == SIZE_MAX) {
        return nullptr;
    }
    char *copy = static_cast<char *>((*mallocHook)(n + 1));
    if (copy != nullptr) {
        strncpy(copy, string, n);
        copy[n] = '\0';
    }
    return copy;
}

extern "C" void *Kez_MallocAbortOnError(size_t size, const char *file,
                                        int line)
{
    void *ptr = (*mallocHook)(size);
    if (ptr == nullptr) {
        Kez_Warn("line %d of %s: can't allocate %lu bytes of memory\n", line,
                 file, static_cast<unsigned long>(size));
        AbortProcess();
    }
    return ptr;
}

extern "C" void *Kez_CallocAbortOnError(size_t count, size_t size,
                                        const char *file, int line)
{
    void *ptr = Kez_Calloc(count, size);
    if (ptr == nullptr) {
        Kez_Warn("line %d of %s: can't allocate %lu item(s) of size %lu "
                 "each\n",
                 line, file, static_cast<unsigned long>(count),
                 static_cast<unsigned long>(size));
        AbortProcess();
    }
    return ptr;
}

extern "C" void *Kez_ReallocAbortOnError(void *ptr, size_t size,
                                         const char *file, int line)
{
    void *newPtr = (*reallocHook)(ptr, size);
    if (newPtr == nullptr) {
        Kez_Warn("line %d of %s: can't reallocate array or size %lu bytes\n",
                 line, file, static_cast<unsigned long>(size));
        AbortProcess();
    }
    return newPtr;
}

extern "C" char *Kez_StrdupAbortOnError(const char *string, const char *file,
                                        int line)
{
    size_t numBytes = strlen(string) + 1;
    char *copy = static_cast<char *>((*mallocHook)(numBytes));
    if (copy == nullptr) {
        Kez_Warn("line %d of %s: can't allocate string of %lu bytes\n", line,
                 file, static_cast<unsigned long>(numBytes));
        AbortProcess();
    }
    memcpy(copy, string, numBytes);
    return copy;
}

extern "C" char *Kez_StrndupAbortOnError(const char *string, size_t n,
                                         const char *file, int line)
{
    char *copy = Kez_Strndup(string, n);
    if (copy == nullptr) {
        Kez_Warn("line %d of %s: can't allocate string of %lu bytes\n", line,
                 file, static_cast<unsigned long>(n));
        AbortProcess();
    }
    return copy;
}

// Reports a violated condition of the caller and aborts the process.
extern "C" void Kez_Assert(const char *expr, const char *file, int line)
{
    fprintf(stderr, "line %d of %s: Assert \"%s\" failed\n", line, file, expr);
    AbortProcess();
}

extern "C" void Kez_Panic(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    vfprintf(stderr, fmt, args);
    va_end(args);
    fputc('\n', stderr);
    AbortProcess();
}

// Writes a warning to standard error; callers end FMT with a newline where
// they want one.
extern "C" void Kez_Warn(const char *fmt, ...)
{
    fputs("KEZ Warning: ", stderr);
    va_list args;
    va_start(args, fmt);
    vfprintf(stderr, fmt, args);
    va_end(args);
}

extern "C" const char *Kez_LastError(void)
{
    return strerror(errno);
}

// Unix is the only platform, with identifier 0.
extern "C" int Kez_GetPlatformId(void)
{
    return 0;
}
