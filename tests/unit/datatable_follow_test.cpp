// Follower tokens of data tables: they never keep a table alive; when the
// last token that does closes, each follower is told once and closes its
// own, which frees the table and its name.  Followers closing each other
// from their procedures, and traces and notifiers a follower still holds,
// are the hostile cases.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kez.h"
#include "kezDataTable.h"

namespace {

class Follow : public testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        if (!Kez_AllocIsInitialized()) {
            Kez_AllocInit(nullptr, nullptr, nullptr);
        }
        Tcl_FindExecutable(nullptr);
    }
    void SetUp() override
    {
        interp = Tcl_CreateInterp();
        ASSERT_EQ(kez_table_create(interp, "t", &keeper), TCL_OK);
    }
    void TearDown() override
    {
        for (Kez_Table *table : open) {
            kez_table_close(table);
        }
        Tcl_DeleteInterp(interp);
    }

    // A follower opened on t: its procedure counts the call, closes ALSO
    // when set, then closes its own token.
    struct Follower {
        Follow *test;
        Kez_Table *table = nullptr;
        int calls = 0;
        Kez_Table *also = nullptr;  // Closed from the procedure too.
    };
    static void Destroyed(ClientData clientData, Kez_Table *table)
    {
        auto *f = static_cast<Follower *>(clientData);
        f->calls++;
        EXPECT_EQ(table, f->table);
        if (f->also != nullptr) {
            f->test->Close(f->also);
        }
        f->test->Close(table);
    }
    void OpenFollower(Follower *f)
    {
        f->test = this;
        ASSERT_EQ(kez_table_open(interp, "t", &f->table), TCL_OK);
        kez_table_follow(f->table, Destroyed, f);
        open.push_back(f->table);
    }
    void Close(Kez_Table *table)
    {
        for (size_t i = 0; i < open.size(); i++) {
            if (open[i] == table) {
                open.erase(open.begin() + (long)i);
                kez_table_close(table);
                return;
            }
        }
    }

    Tcl_Interp *interp = nullptr;
    Kez_Table *keeper = nullptr;
    std::vector<Kez_Table *> open;
};

int CountProc(ClientData clientData, Kez_TableNotifyEvent *)
{
    ++*static_cast<int *>(clientData);
    return TCL_OK;
}

TEST_F(Follow, TheLastKeeperTakesTheFollowersWithIt)
{
    Follower f1, f2;
    OpenFollower(&f1);
    OpenFollower(&f2);
    Kez_Table *second;
    ASSERT_EQ(kez_table_open(interp, "t", &second), TCL_OK);
    // Followers closing among themselves, and one keeper of two closing,
    // tell nobody.
    Follower f3;
    OpenFollower(&f3);
    Close(f3.table);
    kez_table_close(keeper);
    EXPECT_EQ(f1.calls + f2.calls + f3.calls, 0);
    EXPECT_TRUE(kez_table_exists(interp, "t"));
    // The column and notifier of a follower go with its token.
    int events = 0;
    Kez_TableColumn *col = kez_table_create_column(interp, second, "x");
    ASSERT_NE(col, nullptr);
    kez_table_create_column_notifier(interp, f1.table, col,
                                     TABLE_NOTIFY_ALL_EVENTS |
                                         TABLE_NOTIFY_WHENIDLE,
                                     CountProc, nullptr, &events);
    kez_table_set_column_label(interp, second, col, "y");
    kez_table_close(second);
    EXPECT_EQ(f1.calls, 1);
    EXPECT_EQ(f2.calls, 1);
    EXPECT_TRUE(open.empty());
    EXPECT_FALSE(kez_table_exists(interp, "t"));
    while (Tcl_DoOneEvent(TCL_IDLE_EVENTS | TCL_DONT_WAIT)) {
    }
    EXPECT_EQ(events, 0);
    // The name is free for a new table.
    ASSERT_EQ(kez_table_create(interp, "t", &keeper), TCL_OK);
    kez_table_close(keeper);
}

TEST_F(Follow, AFollowerMayCloseAnotherFromItsProcedure)
{
    Follower f1, f2, f3;
    OpenFollower(&f1);
    OpenFollower(&f2);
    OpenFollower(&f3);
    f1.also = f2.table;
    f3.also = f1.table;  // Already closed by then: not closed twice.
    kez_table_close(keeper);
    EXPECT_EQ(f1.calls, 1);
    EXPECT_EQ(f2.calls, 0);
    EXPECT_EQ(f3.calls, 1);
    EXPECT_TRUE(open.empty());
    EXPECT_FALSE(kez_table_exists(interp, "t"));
}

// A token made a follower and then back a keeper (a null procedure)
// keeps the table as any other.
TEST_F(Follow, ANullProcedureMakesAKeeperAgain)
{
    Follower f1;
    OpenFollower(&f1);
    kez_table_follow(f1.table, nullptr, nullptr);
    kez_table_close(keeper);
    EXPECT_EQ(f1.calls, 0);
    EXPECT_TRUE(kez_table_exists(interp, "t"));
}

} // namespace
