// Outcome handles over the core library's outcome objects, and the pointer
// core of counted pointers.

#include <gtest/gtest.h>

#include <string>

#include "TvOutcomeCInterface.h"
#include "TvPtr.h"
#include "talvenor.h"

namespace {

TEST(TvOutcome, HandlesHoldOneObjectAndReportItsTexts)
{
    // The handle starts with indeterminate contents, so Init has to come before any call that
    // reads it.
    TalvenorOutcome handle;
    EXPECT_EQ(TalvenorOutcomeInit(&handle), 0);
    EXPECT_EQ(TalvenorOutcomeInit(nullptr), -1);
    // An initialised handle holds no object yet: changes are refused with -1, texts are null and
    // the check gives 0.
    EXPECT_EQ(TalvenorOutcomeError(&handle, "x", 1), -1);
    EXPECT_EQ(TalvenorOutcomeClear(&handle), -1);
    EXPECT_EQ(TalvenorOutcomeAddContext(&handle, "x"), -1);
    EXPECT_EQ(TalvenorOutcomeRemark(&handle), nullptr);
    EXPECT_EQ(TalvenorOutcomeContext(&handle), nullptr);
    EXPECT_EQ(TalvenorOutcomeCheck(&handle), 0);

    EXPECT_EQ(TalvenorOutcomeNew(&handle), 0);
    EXPECT_EQ(TalvenorOutcomeNew(&handle), 0);  // the first object is freed (ASan would tell)
    EXPECT_EQ(TalvenorOutcomeCheck(&handle), 1);
    EXPECT_EQ(TalvenorOutcomeError(&handle, "disk full", 5), 0);
    EXPECT_EQ(TalvenorOutcomeAddContext(&handle, "while saving"), 0);
    EXPECT_STREQ(TalvenorOutcomeRemark(&handle), "disk full");
    EXPECT_STREQ(TalvenorOutcomeContext(&handle), "while saving");
    EXPECT_EQ(TalvenorOutcomeClear(&handle), 0);
    // Clearing empties the texts but keeps the object, so the remark is now "" and not null as for
    // an empty handle.
    EXPECT_STREQ(TalvenorOutcomeRemark(&handle), "");
    EXPECT_EQ(TalvenorOutcomeFree(&handle), 0);
    // After the free the handle is empty again, as it was after Init.
    EXPECT_EQ(TalvenorOutcomeCheck(&handle), 0);
    EXPECT_EQ(TalvenorOutcomeNew(nullptr), -1);
}

TEST(TvOutcome, CopiesIntoAHandle)
{
    Talvenor::Outcome outcome;
    outcome.error("bad data", 2).addContext("decode");
    TalvenorOutcome handle;
    TalvenorOutcomeInit(&handle);
    EXPECT_EQ(TvOutcomeToCOutcome(&outcome, &handle), 0);
    // Clearing the source first shows that the handle holds its own copy of the texts.
    outcome.clear();
    EXPECT_STREQ(TalvenorOutcomeRemark(&handle), "bad data");
    EXPECT_EQ(TvOutcomeToCOutcome(nullptr, &handle), -1);
    EXPECT_EQ(TvOutcomeToCOutcome(&outcome, nullptr), -1);
    TalvenorOutcomeFree(&handle);
}

TEST(TvPtr, TheLastDetachGivesTheObject)
{
    int object = 0;
    // A new core starts with one reference. After one attach there are two, so the first detach
    // gives null and the second hands back the object. The object is a local variable here:
    // freeing it is the caller's business, not the core's.
    Talvenor::PtrCore *core = new Talvenor::PtrCore(&object);
    EXPECT_EQ(core->pointer(), &object);
    core->attach();
    EXPECT_EQ(core->detach(), nullptr);
    EXPECT_EQ(core->detach(), &object);
    delete core;
}

TEST(TvPtrDeathTest, DeletingAHeldCoreStopsTheProcess)
{
    // The core goes out of scope with its first reference still held, and its destructor asserts.
    // The block runs in a child process, so the test program goes on.
    EXPECT_DEATH(
        {
            Talvenor::PtrCore core(nullptr);
            (void)core;
        },
        "Assert \"_refcount <= 0\" failed");
}

} // namespace
