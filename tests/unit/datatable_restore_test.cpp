// Restoring dump text through the C functions, as format modules and other
// clients call them: without an interpreter, from channels, and with a
// watching client that closes its token in the middle of a restore.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "kez.h"
#include "kezDataTable.h"

namespace {

using testing::HasSubstr;

// Feeds dump text to a table through the C functions and checks what arrives or how it fails. A
// dump is a run of records, with c making a column, r a row and d setting a cell, and they take
// effect as they are read, so a restore that stops early leaves its earlier work behind. The
// fixture owns the token in table; a test whose callback closes it sets it to null so that
// TearDown does not close it again.
class Restore : public testing::Test {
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
        ASSERT_EQ(kez_table_create(interp, "t", &table), TCL_OK);
    }
    void TearDown() override
    {
        if (table != nullptr) {
            kez_table_close(table);
        }
        Tcl_DeleteInterp(interp);
    }
    std::string Result() { return Tcl_GetStringResult(interp); }

    Tcl_Interp *interp = nullptr;
    Kez_Table *table = nullptr;
};

TEST_F(Restore, TypedCellsKeepTheirTextAndDatum)
{
    // A column record carries index, label, type and tags, a row record index, label and tags; k
    // and s are the tags checked below.
    const char text[] = "i 2 2 0 0\nc 0 x double {}\nc 1 n long {k}\n"
                        "r 0 a {}\nr 1 b {s}\nd 0 0 1.25\nd 1 1 42\n";
    ASSERT_EQ(kez_table_restore(interp, table, text, 0), TCL_OK) << Result();
    Kez_TableRow *a = kez_table_get_row_by_label(table, "a");
    Kez_TableRow *b = kez_table_get_row_by_label(table, "b");
    Kez_TableColumn *x = kez_table_get_column_by_label(table, "x");
    Kez_TableColumn *n = kez_table_get_column_by_label(table, "n");
    ASSERT_TRUE(a && b && x && n);
    EXPECT_EQ(kez_table_get_double(interp, table, a, x), 1.25);
    EXPECT_EQ(kez_table_get_long(interp, table, b, n, 0), 42);
    EXPECT_STREQ(kez_table_get_string(table, a, x), "1.25");
    EXPECT_TRUE(kez_table_row_has_tag(table, b, "s"));
    EXPECT_TRUE(kez_table_column_has_tag(table, n, "k"));
}

TEST_F(Restore, WithoutAnInterpreterFailuresSayNothing)
{
    EXPECT_EQ(kez_table_restore(nullptr, table, "c 0 x bogus {}\n", 0), TCL_ERROR);
    EXPECT_EQ(kez_table_restore(nullptr, table, "r 0 a {\n", 0), TCL_ERROR);
    EXPECT_EQ(kez_table_restore(nullptr, table, "zz\n", 0), TCL_ERROR);
    // The one column is x from the first text: it was made before its type was refused, and the
    // failure does not take it back.
    EXPECT_EQ(kez_table_num_columns(table), 1);
}

TEST_F(Restore, ChannelsMustBeReadableAndFilesMustExist)
{
    Tcl_Channel chan = Tcl_OpenFileChannel(interp, "/dev/null", "w", 0);
    ASSERT_NE(chan, nullptr);
    // Registering lets the restore find the channel by name after "@", and gives the interpreter
    // the reference that Tcl_UnregisterChannel drops at the end, closing it.
    Tcl_RegisterChannel(interp, chan);
    std::string name = std::string("@") + Tcl_GetChannelName(chan);
    EXPECT_EQ(kez_table_file_restore(interp, table, name.c_str(), 0), TCL_ERROR);
    EXPECT_EQ(Result(), "channel \"" + name + "\" not opened for reading");
    EXPECT_EQ(kez_table_file_restore(interp, table, "/nonexistent/dump", 0), TCL_ERROR);
    EXPECT_THAT(Result(), HasSubstr("/nonexistent/dump"));
    Tcl_UnregisterChannel(interp, chan);
}

// A client that closes the restoring token when the first row appears.
int CloseOnCreate(ClientData clientData, Kez_TableNotifyEvent *)
{
    auto **tablePtr = static_cast<Kez_Table **>(clientData);
    if (*tablePtr != nullptr) {
        // Clears the owner's pointer before closing, so a further call of this procedure finds
        // null and does nothing.
        Kez_Table *t = *tablePtr;
        *tablePtr = nullptr;
        kez_table_close(t);
    }
    return TCL_OK;
}

TEST_F(Restore, ATokenClosedByAWatcherEndsTheRestore)
{
    Kez_Table *other;
    // The second token keeps the table alive, so its rows can still be counted after the first is
    // closed.
    ASSERT_EQ(kez_table_open(interp, "t", &other), TCL_OK);
    kez_table_create_row_notifier(interp, table, nullptr, TABLE_NOTIFY_CREATE, CloseOnCreate,
                                  nullptr, &table);
    // The procedure sets table to null during the restore, so the pointer is copied first.
    // Tcl_Preserve puts off a release made through Tcl_EventuallyFree until Tcl_Release.
    Kez_Table *restoring = table;
    Tcl_Preserve(restoring);
    kez_table_restore(interp, restoring, "r 0 a {}\nr 1 b {}\nc 0 x string {}\nd 0 0 v\n", 0);
    Tcl_Release(restoring);
    EXPECT_EQ(table, nullptr);
    // Row a is created and its event closes the token, so row b, the column and the cell are not
    // restored.
    EXPECT_EQ(kez_table_num_rows(other), 1);
    kez_table_close(other);
}

} // namespace
