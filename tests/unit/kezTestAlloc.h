// kezTestAlloc.h --
//
// Installs the standard allocator hooks once per test program, before any
// test runs, for tests of units that allocate without an interpreter.

#ifndef KEZ_TEST_ALLOC_H
#define KEZ_TEST_ALLOC_H

#include <gtest/gtest.h>

#include "kez.h"

class KezAllocEnvironment : public testing::Environment {
  public:
    void SetUp() override
    {
        if (!Kez_AllocIsInitialized()) {
            Kez_AllocInit(nullptr, nullptr, nullptr);
        }
    }
};

inline const testing::Environment *const kezAllocEnv =
    testing::AddGlobalTestEnvironment(new KezAllocEnvironment);

#endif
