// TvTest.cpp --
//
// Comparisons and the file reader of the framework's check programs.  A
// NULL text in a report prints as "(null)".

#include "TvTest.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Comparisons return 0 on a match and 1 after printing a report, so a caller can add the results
// up as a failure count. The reader loads a file in one piece and stores to the caller's pointer
// only once all bytes have arrived.
const char *Shown(const char *text)
{
    return text == nullptr ? "(null)" : text;
}

void ReportHeader(const char *testname, const char *desc)
{
    printf("Error: %s\n", Shown(testname));
    printf("\t%s\n", Shown(desc));
}

} // namespace

extern "C" int testStringVal(const char *testname, const char *desc, const char *expected, const char *received)
{
    if (expected == nullptr && received == nullptr) {
        return 0;
    }
    if (expected != nullptr && received != nullptr && strcmp(expected, received) == 0) {
        return 0;
    }
    ReportHeader(testname, desc);
    printf("\texpected \"%s\"\n", Shown(expected));
    printf("\treceived \"%s\"\n", Shown(received));
    return 1;
}

extern "C" int testDoubleVal(const char *testname, const char *desc, double expected, double received)
{
    // The comparison is exact, without tolerance: 0.1 + 0.2 against 0.3 fails although %g prints
    // both as 0.3. A NaN never matches, not even another NaN.
    if (expected == received) {
        return 0;
    }
    ReportHeader(testname, desc);
    printf("\texpected \"%g\"\n", expected);
    printf("\treceived \"%g\"\n", received);
    return 1;
}

// An empty file also returns 0, but with *buf set to a buffer holding just the NUL; on failure
// *buf is left untouched.
size_t readFile(const char *filePath, char **buf)
{
    if (buf == nullptr) {
        fprintf(stderr, "buf is NULL while opening file \"%s\"", filePath);
        return 0;
    }
    FILE *f = fopen(filePath, "rb");
    if (f == nullptr) {
        fprintf(stderr, "can't open \"%s\": %s", filePath, strerror(errno));
        return 0;
    }
    struct stat info;
    if (fstat(fileno(f), &info) != 0) {
        // errno is saved because fclose may change it before the message is built.
        int err = errno;
        fclose(f);
        fprintf(stderr, "can't stat \"%s\": %s", filePath, strerror(err));
        return 0;
    }
    size_t size = static_cast<size_t>(info.st_size);
    // SIZE_MAX is refused since size + 1 would wrap to 0.
    char *buffer = (size == SIZE_MAX) ? nullptr : new (std::nothrow) char[size + 1];
    if (buffer == nullptr) {
        fclose(f);
        fprintf(stderr, "can't allocate %zu bytes for file \"%s\": %s", size, filePath, strerror(ENOMEM));
        return 0;
    }
    size_t got = fread(buffer, 1, size, f);
    if (got != size) {
        // A file that ended early sets no stream error, so EIO stands in for errno.
        int err = ferror(f) ? errno : EIO;
        fclose(f);
        delete[] buffer;
        fprintf(stderr, "can't read %zu bytes from \"%s\": %s", size, filePath, strerror(err));
        return 0;
    }
    fclose(f);
    buffer[size] = '\0';
    *buf = buffer;
    return size;
}
