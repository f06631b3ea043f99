// kezMemoryFits.h --
//
// The charge that memory whose size a script or a file chooses (vector
// lengths, table rows and cells) is checked against before it is
// allocated.  Under the kernel's overcommit an allocation past the
// machine's memory does not fail: the process is ended later, when the
// pages are touched.  A block that cannot fit in physical memory at all is
// therefore refused up front, with the owner's out-of-memory message,
// while every block that fits is left to the allocator as before.

#ifndef KEZ_MEMORY_FITS_H
#define KEZ_MEMORY_FITS_H

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace kezmem {

// The machine's physical memory in bytes, or the largest count when the
// system does not say.  The test suite may lower it (never raise it)
// through KEZ_TEST_MEMORY_BYTES, to see sizes of some megabytes refused
// as those past the machine's memory are.
inline uint64_t PhysicalMemory()
{
    static const uint64_t machine = [] {
        long pages = sysconf(_SC_PHYS_PAGES);
        long pageSize = sysconf(_SC_PAGESIZE);
        if (pages <= 0 || pageSize <= 0) {
            return UINT64_MAX;
        }
        return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
    }();
    const char *value = getenv("KEZ_TEST_MEMORY_BYTES");
    if (value != nullptr) {
        char *end;
        unsigned long long n = strtoull(value, &end, 10);
        if (end != value && *end == '\0' && n > 0 && n < machine) {
            return n;
        }
    }
    return machine;
}

// Whether BYTES (computed in 128 bits by the caller, so that no product
// wraps) can be had at all.  Blocks of a megabyte or less always can, so
// that the small blocks of busy loops never look the limit up.
inline bool Fits(unsigned __int128 bytes)
{
    constexpr uint64_t ALWAYS_FITS = 1 << 20;
    return bytes <= ALWAYS_FITS || bytes <= PhysicalMemory();
}

// COUNT elements of SIZE bytes each.
inline bool Fits(uint64_t count, uint64_t size)
{
    return Fits(static_cast<unsigned __int128>(count) * size);
}

} // namespace kezmem

#endif // KEZ_MEMORY_FITS_H
