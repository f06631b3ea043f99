// The allocator hooks, the abort-on-error allocators and the last-resort
// reporting: their exact texts and what they install.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "kez.h"

using testing::Eq;
using testing::HasSubstr;

namespace {

size_t countedMallocs = 0;

void *CountingMalloc(size_t size)
{
    countedMallocs++;
    return malloc(size);
}

void *FailingMalloc(size_t)
{
    return nullptr;
}

void *FailingRealloc(void *, size_t)
{
    return nullptr;
}

} // namespace

// Each death test runs in a fresh child, so each can install its own hooks.
TEST(AllocDeathTest, AbortOnErrorTexts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto failing = [] { Kez_AllocInit(FailingMalloc, FailingRealloc, nullptr); };
    EXPECT_DEATH((failing(), Kez_MallocAbortOnError(100, "x.c", 7)),
                 Eq("KEZ Warning: line 7 of x.c: can't allocate 100 bytes of "
                    "memory\n"));
    EXPECT_DEATH((failing(), Kez_CallocAbortOnError(3, 8, "y.c", 9)),
                 Eq("KEZ Warning: line 9 of y.c: can't allocate 3 item(s) "
                    "of size 8 each\n"));
    EXPECT_DEATH((failing(), Kez_ReallocAbortOnError(nullptr, 64, "z.c", 1)),
                 Eq("KEZ Warning: line 1 of z.c: can't reallocate array or "
                    "size 64 bytes\n"));
    EXPECT_DEATH((failing(), Kez_StrdupAbortOnError("abcd", "s.c", 2)),
                 Eq("KEZ Warning: line 2 of s.c: can't allocate string of 5 "
                    "bytes\n"));
    EXPECT_DEATH((failing(), Kez_StrndupAbortOnError("abcd", 3, "n.c", 4)),
                 Eq("KEZ Warning: line 4 of n.c: can't allocate string of 3 "
                    "bytes\n"));
}

TEST(AllocDeathTest, CallocOverflowIsExhaustion)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH((Kez_AllocInit(nullptr, nullptr, nullptr),
                  Kez_CallocAbortOnError(SIZE_MAX, 16, "o.c", 3)),
                 HasSubstr("can't allocate 18446744073709551615 item(s) of size "
                           "16 each"));
}

TEST(AllocDeathTest, AssertPanicAndSecondInit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(Kez_Assert("x > 0", "a.c", 12),
                 Eq("line 12 of a.c: Assert \"x > 0\" failed\n"));
    EXPECT_DEATH(Kez_Panic("bad %s %d", "thing", 3), Eq("bad thing 3\n"));
    EXPECT_DEATH((Kez_AllocInit(nullptr, nullptr, nullptr),
                  Kez_AllocInit(nullptr, nullptr, nullptr)),
                 Eq("Allocation routines for KEZ have been already set\n"));
}

TEST(Alloc, WarnLeavesTheLineOpen)
{
    testing::internal::CaptureStderr();
    Kez_Warn("half a line %d", 1);
    Kez_Warn("rest\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "KEZ Warning: half a line 1KEZ Warning: rest\n");
}

// The rest runs in this process: one Kez_AllocInit for all of it, with a
// counting malloc and the standard free and realloc.
TEST(Alloc, OneHookGivenOthersStandard)
{
    ASSERT_FALSE(Kez_AllocIsInitialized());
    Kez_AllocInit(CountingMalloc, nullptr, nullptr);
    ASSERT_TRUE(Kez_AllocIsInitialized());

    size_t before = countedMallocs;
    void *p = Kez_Malloc(10);
    p = Kez_Realloc(p, 1000);  // Standard realloc: no count.
    Kez_Free(p);
    EXPECT_EQ(countedMallocs, before + 1);

    char *s = Kez_Strndup("abc", 5);
    EXPECT_EQ(memcmp(s, "abc\0\0\0", 6), 0);
    Kez_Free(s);
    s = Kez_Strndup("abcdef", 2);
    EXPECT_STREQ(s, "ab");
    Kez_Free(s);

    auto *z = static_cast<unsigned char *>(Kez_Calloc(4, 4));
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(z[i], 0);
    }
    Kez_Free(z);
    EXPECT_EQ(Kez_Calloc(SIZE_MAX, 2), nullptr);
    // n + 1 bytes cannot be had for the largest n: no block, no overrun.
    EXPECT_EQ(Kez_Strndup("abc", SIZE_MAX), nullptr);
    EXPECT_EQ(Kez_GetPlatformId(), 0);
}
