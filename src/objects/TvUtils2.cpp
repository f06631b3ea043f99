// TvUtils2.cpp --
//
// Assertion and panic of the framework core objects.  Both write to
// standard error with stdio and flush it themselves, because abort does not
// flush buffered streams.

#include "TvUtils2.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

extern "C" void Tv_Assert(const char *testExpr, const char *fileName, int lineNumber)
{
    fprintf(stderr, "line %d of %s: Assert \"%s\" failed\n", lineNumber, fileName, testExpr);
    fflush(stderr);
    abort();
}

extern "C" void Tv_Panic(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
    fflush(stderr);
    abort();
}
