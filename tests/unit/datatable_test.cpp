// The data table as its C clients use it: rows and columns (labels,
// growth, deletion, moves and maps) and cell values of every column type
// with their conversions.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "kez.h"
#include "kezDataTable.h"

namespace {

using testing::HasSubstr;

// Gives each test its own interpreter and an empty table "t". The helpers work on the table
// member, so a test that swaps another table into it redirects them all.
class DataTable : public testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        // Installs an allocator only if none is set, so one installed earlier in the same process
        // stays in force.
        if (!Kez_AllocIsInitialized()) {
            Kez_AllocInit(nullptr, nullptr, nullptr);
        }
        // Tcl expects this call before the first interpreter is created, since it initialises the
        // library.
        Tcl_FindExecutable(nullptr);
    }
    void SetUp() override
    {
        interp = Tcl_CreateInterp();
        ASSERT_EQ(kez_table_create(interp, "t", &table), TCL_OK);
    }
    void TearDown() override
    {
        // The table is closed before the interpreter it was created with. The null test matters
        // when SetUp fails: gtest then skips the test body but still runs TearDown.
        if (table != nullptr) {
            kez_table_close(table);
        }
        Tcl_DeleteInterp(interp);
    }

    // Row labels in position order, blank separated.
    std::string RowLabels()
    {
        std::string s;
        for (Kez_TableRow *r = kez_table_first_row(table); r != nullptr;
             r = kez_table_next_row(table, r)) {
            // A row whose label is null shows as "-", so it still takes a place in the joined
            // text.
            s += (s.empty() ? "" : " ") + std::string(r->label ? r->label : "-");
        }
        return s;
    }
    std::string Result() { return Tcl_GetStringResult(interp); }
    // Appends n rows and returns their pointers in creation order. The vector gets its full size
    // first because the call writes n pointers through rows.data(); n must not be negative, as it
    // is cast to size_t.
    std::vector<Kez_TableRow *> Rows(long n)
    {
        std::vector<Kez_TableRow *> rows(static_cast<size_t>(n));
        EXPECT_EQ(kez_table_extend_rows(interp, table, n, rows.data()), TCL_OK);
        return rows;
    }
    // Creates the column and then sets its type as a separate step. The checks are EXPECT ones
    // because a gtest ASSERT can't be used in a function that returns a value.
    Kez_TableColumn *Column(const char *label, int type)
    {
        Kez_TableColumn *c = kez_table_create_column(interp, table, label);
        EXPECT_NE(c, nullptr);
        EXPECT_EQ(kez_table_set_column_type(interp, table, c, type), TCL_OK);
        return c;
    }
    // Maps the null pointer of an empty cell to "<empty>", which keeps it apart from a cell that
    // holds a text of length zero.
    std::string Text(Kez_TableRow *r, Kez_TableColumn *c)
    {
        const char *s = kez_table_get_string(table, r, c);
        return s ? s : "<empty>";
    }

    Tcl_Interp *interp = nullptr;
    Kez_Table *table = nullptr;
};

// Events seen by a notifier, as "type:row-label" words.
struct EventLog {
    std::vector<std::string> events;
    // The log to write to arrives as cd, the pointer given at registration, so it must outlive the
    // notifier. An event that carries neither a row nor a column is logged as "none", one with a
    // null label as "?".
    static int Proc(ClientData cd, Kez_TableNotifyEvent *e)
    {
        auto *log = static_cast<EventLog *>(cd);
        char buf[64];
        const Kez_TableHeader *h = e->row ? e->row : e->column;
        snprintf(buf, sizeof(buf), "%#x:%s", e->type,
                 h ? (h->label ? h->label : "?") : "none");
        log->events.push_back(buf);
        return TCL_OK;
    }
};

TEST_F(DataTable, DefaultLabelsSkipLabelsInUseAndNeverComeBack)
{
    std::vector<Kez_TableRow *> rows = Rows(1);
    EXPECT_EQ(RowLabels(), "r1");
    // The counter would hand out "r2" next. Taking that label by hand makes the following row skip
    // to "r3" and leaves the counter at 4, although "r1" is free again.
    ASSERT_EQ(kez_table_set_row_label(interp, table, rows[0], "r2"), TCL_OK);
    Rows(1);
    EXPECT_EQ(RowLabels(), "r2 r3");
    EXPECT_EQ(table->corePtr->rows.nextLabel, 4);
    // Position 1 holds "r3". Its label becomes free, but the counter stays at 4, so the next row
    // is "r4".
    kez_table_delete_row(table, kez_table_get_row_by_index(table, 1));
    Rows(1);
    EXPECT_EQ(RowLabels(), "r2 r4");
    // Columns count their default labels on their own: the first is "c1" however far the row
    // counter has got.
    Kez_TableColumn *c = kez_table_create_column(interp, table, nullptr);
    EXPECT_STREQ(c->label, "c1");
}

TEST_F(DataTable, StorageGrowsByDoublingThenInWholeSteps)
{
    std::vector<long> seen;
    // One row at a time: the second and third rows double the capacity to 2 and 4, the fourth
    // still fits, and the fifth doubles it to 8.
    for (int i = 0; i < 5; i++) {
        Rows(1);
        seen.push_back(table->corePtr->rows.numAllocated);
    }
    EXPECT_EQ(seen, (std::vector<long>{1, 2, 4, 4, 8}));

    Kez_Table *other;
    ASSERT_EQ(kez_table_create(interp, "u", &other), TCL_OK);
    // A single request for 5 rows ends at the same capacity of 8 as five single ones. The null
    // array tells that the caller doesn't want the row pointers.
    ASSERT_EQ(kez_table_extend_rows(interp, other, 5, nullptr), TCL_OK);
    EXPECT_EQ(other->corePtr->rows.numAllocated, 8);
    // Large tables grow in steps of 65536 on top of the first slot: 1 + 65536 = 65537 is short of
    // 70000, so a second step is needed and the capacity becomes 131073.
    ASSERT_EQ(kez_table_extend_columns(interp, other, 70000, nullptr), TCL_OK);
    EXPECT_EQ(other->corePtr->columns.numAllocated, 1 + 2 * 65536);
    kez_table_close(other);
}

TEST_F(DataTable, ExtendRefusesNegativeAndImpossibleCounts)
{
    // Extending by nothing is a valid request and succeeds; only counts below zero are refused as
    // negative.
    EXPECT_EQ(kez_table_extend_rows(interp, table, 0, nullptr), TCL_OK);
    EXPECT_EQ(kez_table_extend_rows(interp, table, -1, nullptr), TCL_ERROR);
    EXPECT_EQ(Result(), "can't extend table by -1 rows: count can't be negative");
    // With 64-bit longs and pointers, this many row pointers need about 2^65 bytes. The byte count
    // itself would overflow, so the request has to be refused and not wrapped to a small size.
    EXPECT_EQ(kez_table_extend_rows(interp, table, LONG_MAX / 2, nullptr),
              TCL_ERROR);
    EXPECT_EQ(Result(), "can't extend table by " + std::to_string(LONG_MAX / 2) +
                            " rows: out of memory.");
    EXPECT_EQ(kez_table_extend_columns(interp, table, LONG_MAX, nullptr),
              TCL_ERROR);
    EXPECT_THAT(Result(), HasSubstr("columns: out of memory."));
    // After all the refused requests no partly added rows or columns may remain.
    EXPECT_EQ(kez_table_num_rows(table), 0);
    EXPECT_EQ(kez_table_num_columns(table), 0);
}

TEST_F(DataTable, DeletingARowClosesTheGapAndKeepsStorageSlots)
{
    Kez_TableColumn *c = Column("x", TABLE_COLUMN_TYPE_STRING);
    std::vector<Kez_TableRow *> rows = Rows(3);
    for (int i = 0; i < 3; i++) {
        // The texts are 15, 16 and 17 characters long, so the column holds both inline and heap
        // texts while rows are deleted. The last one ends at "q", the 17th letter.
        ASSERT_EQ(kez_table_set_string(interp, table, rows[i], c, "abcdefghijklmnopqrstuvwxyz", i + 15), TCL_OK);
    }
    kez_table_delete_row(table, rows[0]);
    EXPECT_EQ(RowLabels(), "r2 r3");
    // index is the position and closes up after a deletion, while offset is the storage slot and
    // stays. The row "r2" therefore moves to index 0 but keeps slot 1, and its cell values need
    // not be moved.
    EXPECT_EQ(rows[1]->index, 0);
    EXPECT_EQ(rows[2]->index, 1);
    EXPECT_EQ(rows[1]->offset, 1);
    EXPECT_EQ(rows[2]->offset, 2);
    EXPECT_EQ(Text(rows[2], c), "abcdefghijklmnopq");
    Kez_TableRow *fresh = Rows(1)[0];
    // The new row takes slot 3, not slot 0 of the deleted row, and its cell must start out empty.
    EXPECT_EQ(fresh->offset, 3);
    EXPECT_FALSE(kez_table_value_exists(table, fresh, c));
    EXPECT_EQ(kez_table_get_row_by_label(table, "r1"), nullptr);

    // The column still holds texts in the two old rows when it is deleted.
    kez_table_delete_column(table, c);
    EXPECT_EQ(kez_table_num_columns(table), 0);
    EXPECT_EQ(kez_table_get_column_by_label(table, "x"), nullptr);
}

TEST_F(DataTable, MovesPlaceTheBlockAtTheTargetPosition)
{
    struct Case {
        // The position in "to" is where the first row of the block ends up, not a row to insert
        // before: {0, 4, 2} puts "r1" at 4 and "r2" at 5. Both from + count and to + count may be
        // at most 6 here, so {0, 4, 3} fails with 4 + 3 = 7.
        long from, to, count;
        const char *expected;
        int result;
    } cases[] = {
        {0, 4, 2, "r3 r4 r5 r6 r1 r2", TCL_OK},
        {3, 1, 2, "r1 r4 r5 r2 r3 r6", TCL_OK},
        {2, 2, 3, "r1 r2 r3 r4 r5 r6", TCL_OK},
        {5, 0, 1, "r6 r1 r2 r3 r4 r5", TCL_OK},
        {1, 3, 0, "r1 r2 r3 r4 r5 r6", TCL_OK},
        // Blocks that run past the end are refused, nothing moves.
        {4, 0, 3, "r1 r2 r3 r4 r5 r6", TCL_ERROR},
        {0, 4, 3, "r1 r2 r3 r4 r5 r6", TCL_ERROR},
        {0, 1, -1, "r1 r2 r3 r4 r5 r6", TCL_ERROR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + "->" + std::to_string(c.to));
        Kez_Table *t;
        ASSERT_EQ(kez_table_create(interp, nullptr, &t), TCL_OK);
        // Puts the new table into the fixture, so that Rows and RowLabels work on it; t holds the
        // fixture's own table meanwhile. The second swap has to come before the close, or the
        // wrong table would be closed.
        std::swap(t, table);
        Rows(6);
        EventLog log;
        // Registered after the six rows exist and for moves only. The log lives in the same loop
        // pass as the table and is destroyed after the table is closed.
        kez_table_create_row_notifier(interp, table, nullptr, TABLE_NOTIFY_MOVE,
                                      EventLog::Proc, nullptr, &log);
        EXPECT_EQ(kez_table_move_row(interp, table,
                                     kez_table_get_row_by_index(table, c.from),
                                     kez_table_get_row_by_index(table, c.to),
                                     c.count),
                  c.result);
        EXPECT_EQ(RowLabels(), c.expected);
        for (long i = 0; i < 6; i++) {
            // Each row's stored index has to agree with its position in the map, after a refused
            // move as well.
            EXPECT_EQ(kez_table_get_row_by_index(table, i)->index, i);
        }
        // A move to the same position or of zero rows succeeds without an event. A real move sends
        // one event for the whole block, and it names no row.
        bool moved = c.result == TCL_OK && c.from != c.to && c.count != 0;
        EXPECT_EQ(log.events, moved ? std::vector<std::string>{"0x14:none"}
                                    : std::vector<std::string>{});
        // The negative count is refused with the same message as a block that is too long.
        if (c.result == TCL_ERROR) {
            EXPECT_THAT(Result(), HasSubstr("runs past the end of the table"));
        }
        std::swap(t, table);
        kez_table_close(t);
    }
}

TEST_F(DataTable, MapReplacementRenumbersAndTellsOnce)
{
    std::vector<Kez_TableRow *> rows = Rows(3);
    EventLog log;
    kez_table_create_row_notifier(interp, table, nullptr, 0, EventLog::Proc,
                                  nullptr, &log);
    // The map is sized by the allocated capacity, not by the three rows in use. The table keeps
    // this very array, as the pointer comparison below shows, so the test doesn't free it.
    auto **map = static_cast<Kez_TableRow **>(
        Kez_Calloc(table->corePtr->rows.numAllocated, sizeof(Kez_TableRow *)));
    map[0] = rows[2];
    map[1] = rows[0];
    map[2] = rows[1];
    // The new order is given as a list of old rows: position 0 gets "r3", then "r1" and "r2"
    // follow. The row objects stay the same and only their index values change.
    kez_table_set_row_map(table, map);
    EXPECT_EQ(kez_table_get_row_map(table), map);
    EXPECT_EQ(RowLabels(), "r3 r1 r2");
    EXPECT_EQ(rows[2]->index, 0);
    EXPECT_EQ(log.events, std::vector<std::string>{"0x14:none"});
}

TEST_F(DataTable, LabelRules)
{
    Kez_TableRow *r = Rows(1)[0];
    Kez_TableColumn *c = kez_table_create_column(interp, table, nullptr);
    struct Case {
        const char *label;
        // Only a label that is a number as a whole is refused: "12" fails, while "12a" passes. A
        // plus sign in front makes "+1" acceptable too.
        const char *rowError;   // nullptr: accepted.
    } cases[] = {
        {"-x", "row label \"-x\" can't start with a '-'."},
        {"12", "row label \"12\" can't be a number."},
        {"12a", nullptr},
        {"1a", nullptr},
        {"+1", nullptr},
        {"", nullptr},
        {"a b", nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.label);
        const char *before = r->label;
        // Copied as text because the pointer in r->label may not outlive the change of label.
        std::string old = before;
        int rr = kez_table_set_row_label(interp, table, r, k.label);
        if (k.rowError == nullptr) {
            EXPECT_EQ(rr, TCL_OK);
            EXPECT_STREQ(r->label, k.label);
            EXPECT_EQ(kez_table_get_row_by_label(table, k.label), r);
        } else {
            EXPECT_EQ(rr, TCL_ERROR);
            EXPECT_EQ(Result(), k.rowError);
            EXPECT_EQ(r->label, old);
        }
        int cr = kez_table_set_column_label(interp, table, c, k.label);
        // Columns follow the same rules as rows, so both calls must agree for each label.
        EXPECT_EQ(cr, rr);
        if (k.rowError != nullptr) {
            // The two messages differ only in the first word. Cutting the three letters of "row"
            // and putting "column" in front turns one into the other.
            std::string msg = k.rowError;
            EXPECT_EQ(Result(), "column" + msg.substr(3));
        }
    }
    // The row was called "12a" for one pass of the loop and is now "a b". A label given up must no
    // longer find the row.
    EXPECT_EQ(kez_table_get_row_by_label(table, "12a"), nullptr);
}

TEST_F(DataTable, SharedLabelsFormOneLabelSet)
{
    std::vector<Kez_TableRow *> rows = Rows(3);
    ASSERT_EQ(kez_table_set_row_label(interp, table, rows[0], "dup"), TCL_OK);
    ASSERT_EQ(kez_table_set_row_label(interp, table, rows[2], "dup"), TCL_OK);
    // The set is a hash table keyed by the row pointers that share the label.
    Kez_HashTable *set = kez_table_row_get_label_table(table, "dup");
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->numEntries, 2u);
    EXPECT_NE(Kez_FindHashEntry(set, rows[0]), nullptr);
    EXPECT_NE(Kez_FindHashEntry(set, rows[2]), nullptr);
    Kez_TableRow *found = kez_table_get_row_by_label(table, "dup");
    // Which of the rows with a shared label is found is left open, so either is accepted.
    EXPECT_TRUE(found == rows[0] || found == rows[2]);
    // The set stays in step with later changes.
    kez_table_delete_row(table, rows[0]);
    // The same set pointer is read again: as long as one row has the label, the set lives on and
    // is updated in place.
    EXPECT_EQ(set->numEntries, 1u);
    EXPECT_EQ(kez_table_get_row_by_label(table, "dup"), rows[2]);
    // The last row gives up the label and the set goes with it. The lookup then returns null, as
    // for a label never used, and the old set pointer isn't read any more.
    ASSERT_EQ(kez_table_set_row_label(interp, table, rows[2], "solo"), TCL_OK);
    EXPECT_EQ(kez_table_row_get_label_table(table, "dup"), nullptr);
    EXPECT_EQ(kez_table_row_get_label_table(table, "nothing"), nullptr);
}

TEST_F(DataTable, IndexLookupBounds)
{
    Rows(2);
    EXPECT_EQ(kez_table_get_row_by_index(table, -1), nullptr);
    // With two rows the valid positions are 0 and 1; the row count itself is already outside.
    EXPECT_EQ(kez_table_get_row_by_index(table, 2), nullptr);
    EXPECT_NE(kez_table_get_row_by_index(table, 1), nullptr);
    EXPECT_EQ(kez_table_next_row(table, kez_table_get_row_by_index(table, 1)), nullptr);
    EXPECT_EQ(kez_table_first_column(table), nullptr);
}

TEST_F(DataTable, CreateWithARefusedLabelTellsCreateThenDelete)
{
    EventLog log;
    kez_table_create_notifier(interp, table, TABLE_NOTIFY_ALL_EVENTS,
                              EventLog::Proc, nullptr, &log);
    // The column first exists under the default label "c1" and is announced so. Only then is
    // "-bad" refused and the column deleted again, which is why both events name "c1" and the
    // caller gets null.
    EXPECT_EQ(kez_table_create_column(interp, table, "-bad"), nullptr);
    EXPECT_EQ(Result(), "column label \"-bad\" can't start with a '-'.");
    EXPECT_EQ(log.events, (std::vector<std::string>{"0x21:c1", "0x22:c1"}));
    EXPECT_EQ(kez_table_num_columns(table), 0);
    EXPECT_EQ(kez_table_create_row(interp, table, "5"), nullptr);
    EXPECT_EQ(kez_table_num_rows(table), 0);
}

TEST_F(DataTable, TypeNames)
{
    struct Case {
        const char *name;
        // The expected code, or -1 for a name that is refused. Abbreviations depend on the word:
        // "stri" counts as string but "st" is too short, "int" works but "bool" doesn't. Upper
        // case isn't matched.
        int type;
    } cases[] = {
        {"str", 0},      {"stri", 0},     {"string", 0},  {"strings", -1},
        {"s", -1},       {"st", -1},      {"int", 2},     {"integer", 2},
        {"integers", -1}, {"in", -1},     {"num", 1},     {"number", 1},
        {"double", 1},   {"Double", -1},  {"long", 2},    {"time", 3},
        {"boolean", 4},  {"bool", -1},    {"blob", 5},    {"", -1},
        {"lon", -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(kez_table_name_to_column_type(c.name), c.type) << c.name;
    }
    // The name given for each of the six codes must lead back to the same code.
    for (int t = 0; t <= 5; t++) {
        EXPECT_EQ(kez_table_name_to_column_type(kez_table_column_type_to_name(t)), t);
    }
}

TEST_F(DataTable, ShortTextsInlineLongTextsOnTheHeap)
{
    Kez_TableColumn *c = Column("s", TABLE_COLUMN_TYPE_STRING);
    std::vector<Kez_TableRow *> rows = Rows(3);
    // Together with its NUL the first text fills 16 bytes and the second needs 17, which puts them
    // on either side of the inline limit.
    std::string t15(15, 'a'), t16(16, 'b');
    ASSERT_EQ(kez_table_set_string(interp, table, rows[0], c, t15.c_str(), 15), TCL_OK);
    ASSERT_EQ(kez_table_set_string(interp, table, rows[1], c, t16.c_str(), 16), TCL_OK);
    ASSERT_EQ(kez_table_set_string(interp, table, rows[2], c, "", 0), TCL_OK);
    Kez_TableValue *v15 = kez_table_get_value(table, rows[0], c);
    Kez_TableValue *v16 = kez_table_get_value(table, rows[1], c);
    // The value 1 isn't an address but the mark for text stored inside the record. Such a pointer
    // must not be followed; kez_table_get_string finds the text in both cases.
    EXPECT_EQ(v15->string, reinterpret_cast<char *>(1));
    EXPECT_NE(v16->string, reinterpret_cast<char *>(1));
    EXPECT_EQ(Text(rows[0], c), t15);
    EXPECT_EQ(Text(rows[1], c), t16);
    EXPECT_EQ(kez_table_value_length(v16), 16);
    // The empty text is a value.
    EXPECT_TRUE(kez_table_value_exists(table, rows[2], c));
    EXPECT_EQ(Text(rows[2], c), "");
    // Overwriting heap with inline and back.
    ASSERT_EQ(kez_table_set_string(interp, table, rows[1], c, "x", 1), TCL_OK);
    EXPECT_EQ(Text(rows[1], c), "x");
    ASSERT_EQ(kez_table_set_string(interp, table, rows[0], c, t16.c_str(), 16), TCL_OK);
    EXPECT_EQ(Text(rows[0], c), t16);
    // A null row counts as a cell without a value.
    EXPECT_FALSE(kez_table_value_exists(table, nullptr, c));
}

TEST_F(DataTable, TypedColumnsKeepTheGivenText)
{
    Kez_TableColumn *d = Column("d", TABLE_COLUMN_TYPE_DOUBLE);
    Kez_TableColumn *l = Column("l", TABLE_COLUMN_TYPE_LONG);
    Kez_TableColumn *b = Column("b", TABLE_COLUMN_TYPE_BOOLEAN);
    Kez_TableColumn *tm = Column("t", TABLE_COLUMN_TYPE_TIME);
    Kez_TableColumn *bl = Column("bl", TABLE_COLUMN_TYPE_BLOB);
    Kez_TableRow *r = Rows(1)[0];
    // The length -1 means up to the NUL. The cell keeps both the number 1000 and the spelling
    // "1e3", and reading the text gives the spelling.
    ASSERT_EQ(kez_table_set_string_rep(interp, table, r, d, "1e3", -1), TCL_OK);
    EXPECT_EQ(Text(r, d), "1e3");
    Tcl_Obj *o = kez_table_get_obj(table, r, d);
    double x;
    ASSERT_EQ(Tcl_GetDoubleFromObj(nullptr, o, &x), TCL_OK);
    EXPECT_EQ(x, 1000.0);
    // Taking and dropping a reference frees the object if nobody else holds it, and changes
    // nothing if someone does.
    Tcl_IncrRefCount(o);
    Tcl_DecrRefCount(o);

    ASSERT_EQ(kez_table_set_double(interp, table, r, d, 0.1), TCL_OK);
    // A number set as a double brings no text of its own, so it is written with 17 significant
    // digits, where 0.1 shows its rounding.
    EXPECT_EQ(Text(r, d), "0.10000000000000001");
    ASSERT_EQ(kez_table_set_double(interp, table, r, d, 1e300), TCL_OK);
    EXPECT_EQ(Text(r, d), "1.0000000000000001e+300");

    // Blanks around the number don't stop the conversion, yet they stay part of the text.
    ASSERT_EQ(kez_table_set_string_rep(interp, table, r, l, " 42 ", -1), TCL_OK);
    EXPECT_EQ(kez_table_get_long(interp, table, r, l, -1), 42);
    EXPECT_EQ(Text(r, l), " 42 ");
    ASSERT_EQ(kez_table_set_string_rep(interp, table, r, b, "yes", -1), TCL_OK);
    EXPECT_EQ(kez_table_get_boolean(interp, table, r, b, 0), 1);
    ASSERT_EQ(kez_table_set_string_rep(interp, table, r, tm, "2009-01-01", -1), TCL_OK);
    // Times are stored as seconds since 1970: 14245 days of 86400 seconds up to midnight UTC.
    EXPECT_EQ(kez_table_get_double(interp, table, r, tm), 1230768000.0);
    const unsigned char bytes[] = {0, 1, 2, 255};
    ASSERT_EQ(kez_table_set_bytes(interp, table, r, bl, bytes, 4), TCL_OK);
    o = kez_table_get_obj(table, r, bl);
    // The bytes behind got belong to this object, so the reference is held until they have been
    // compared.
    Tcl_IncrRefCount(o);
    int n;
    unsigned char *got = Tcl_GetByteArrayFromObj(o, &n);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(memcmp(got, bytes, 4), 0);
    Tcl_DecrRefCount(o);
}

TEST_F(DataTable, RejectedValuesLeaveTheOldValue)
{
    Kez_TableColumn *l = Column("l", TABLE_COLUMN_TYPE_LONG);
    Kez_TableRow *r = Rows(1)[0];
    int calls = 0;
    kez_table_create_trace(table, nullptr, nullptr, nullptr, nullptr, TABLE_TRACE_ALL,
                           [](ClientData cd, Kez_TableTraceEvent *) {
                               ++*static_cast<int *>(cd);
                               return TCL_OK;
                           },
                           nullptr, &calls);
    Tcl_Obj *abc = Tcl_NewStringObj("abc", -1);
    // The same object is passed to several calls, and this reference keeps it alive between them.
    Tcl_IncrRefCount(abc);
    // Into an empty cell and over a value.
    EXPECT_EQ(kez_table_set_obj(interp, table, r, l, abc), TCL_ERROR);
    EXPECT_EQ(Result(), "expected integer but got \"abc\"");
    EXPECT_FALSE(kez_table_value_exists(table, r, l));
    ASSERT_EQ(kez_table_set_long(interp, table, r, l, 7), TCL_OK);
    EXPECT_EQ(kez_table_set_obj(interp, table, r, l, abc), TCL_ERROR);
    EXPECT_EQ(kez_table_set_string_rep(interp, table, r, l, "x", 1), TCL_ERROR);
    // Appending would make the text "7x", which is no integer, so the whole change is refused.
    EXPECT_EQ(kez_table_append_string(interp, table, r, l, "x", 1), TCL_ERROR);
    EXPECT_EQ(Text(r, l), "7");
    EXPECT_EQ(kez_table_get_long(nullptr, table, r, l, 0), 7);
    EXPECT_EQ(calls, 0);
    // Appending works on the text and converts the result again: "7" and "12" give 712, not 19.
    ASSERT_EQ(kez_table_append_string(interp, table, r, l, "12", 2), TCL_OK);
    EXPECT_EQ(kez_table_get_long(nullptr, table, r, l, 0), 712);
    Tcl_DecrRefCount(abc);
}

TEST_F(DataTable, TypedSettersRefuseOtherColumnTypes)
{
    Kez_TableColumn *l = Column("l", TABLE_COLUMN_TYPE_LONG);
    Kez_TableColumn *d = Column("d", TABLE_COLUMN_TYPE_DOUBLE);
    Kez_TableRow *r = Rows(1)[0];
    // The text "1" would convert to an integer, but this setter accepts string columns only,
    // whatever the value.
    EXPECT_EQ(kez_table_set_string(interp, table, r, l, "1", 1), TCL_ERROR);
    EXPECT_EQ(Result(), "column \"l\" is not type string.");
    EXPECT_EQ(kez_table_set_bytes(interp, table, r, l, nullptr, 0), TCL_ERROR);
    EXPECT_EQ(Result(), "column \"l\" is not type blob.");
    EXPECT_EQ(kez_table_set_double(interp, table, r, l, 1.0), TCL_ERROR);
    EXPECT_EQ(Result(), "column \"l\" is not type double.");
    EXPECT_EQ(kez_table_set_long(interp, table, r, d, 1), TCL_ERROR);
    // The long and boolean setters word their message differently: they name the type found and
    // the type wanted, and a long column goes by the name "integer".
    EXPECT_EQ(Result(), "wrong column type \"double\": should be \"integer\"");
    EXPECT_EQ(kez_table_set_boolean(interp, table, r, d, 1), TCL_ERROR);
    EXPECT_EQ(Result(), "wrong column type \"double\": should be \"boolean\"");
    EXPECT_FALSE(kez_table_value_exists(table, r, l));
}

TEST_F(DataTable, GettersOfEmptyAndUnparsableCells)
{
    Kez_TableColumn *s = Column("s", TABLE_COLUMN_TYPE_STRING);
    Kez_TableColumn *d = Column("d", TABLE_COLUMN_TYPE_DOUBLE);
    Kez_TableRow *r = Rows(1)[0];
    for (Kez_TableColumn *c : {s, d}) {
        // An empty cell gives the caller's default for long and boolean. The double getter has no
        // default argument and reports NaN, and the object and string getters return null.
        EXPECT_EQ(kez_table_get_long(nullptr, table, r, c, 99), 99);
        EXPECT_EQ(kez_table_get_boolean(nullptr, table, r, c, 1), 1);
        EXPECT_TRUE(std::isnan(kez_table_get_double(nullptr, table, r, c)));
        EXPECT_EQ(kez_table_get_obj(table, r, c), nullptr);
        EXPECT_EQ(kez_table_get_string(table, r, c), nullptr);
    }
    ASSERT_EQ(kez_table_set_string(interp, table, r, s, "word", 4), TCL_OK);
    // Text that can't be converted also gives the default, but with an interpreter the reason is
    // left in its result. A null interpreter only drops the message.
    EXPECT_EQ(kez_table_get_long(interp, table, r, s, 5), 5);
    EXPECT_EQ(Result(), "expected integer but got \"word\"");
    EXPECT_TRUE(std::isnan(kez_table_get_double(interp, table, r, s)));
    EXPECT_EQ(kez_table_get_boolean(nullptr, table, r, s, 0), 0);
    ASSERT_EQ(kez_table_set_string(interp, table, r, s, "2.5", 3), TCL_OK);
    EXPECT_EQ(kez_table_get_double(nullptr, table, r, s), 2.5);
}

TEST_F(DataTable, ChangingAColumnTypeIsAllOrNothing)
{
    Kez_TableColumn *c = Column("c", TABLE_COLUMN_TYPE_STRING);
    // One row more than there are texts: the last cell stays empty to show that empty cells don't
    // hinder a conversion.
    std::vector<Kez_TableRow *> rows = Rows(4);
    const char *texts[] = {"1", "x", "3"};
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(kez_table_set_string(interp, table, rows[i], c, texts[i], -1), TCL_OK);
    }
    // The first text would convert, but "x" in the second row fails, so the column keeps its type
    // and its texts.
    EXPECT_EQ(kez_table_set_column_type(interp, table, c, TABLE_COLUMN_TYPE_LONG),
              TCL_ERROR);
    EXPECT_EQ(Result(), "expected integer but got \"x\"");
    EXPECT_EQ(c->type, TABLE_COLUMN_TYPE_STRING);
    EXPECT_EQ(Text(rows[1], c), "x");
    ASSERT_EQ(kez_table_set_string(interp, table, rows[1], c, "2", -1), TCL_OK);
    ASSERT_EQ(kez_table_set_column_type(interp, table, c, TABLE_COLUMN_TYPE_LONG), TCL_OK);
    EXPECT_EQ(kez_table_get_value(table, rows[2], c)->datum.l, 3);
    EXPECT_FALSE(kez_table_value_exists(table, rows[3], c));
    EXPECT_EQ(kez_table_set_column_type(interp, table, c, TABLE_COLUMN_TYPE_UNKNOWN),
              TCL_ERROR);
    EXPECT_EQ(c->type, TABLE_COLUMN_TYPE_LONG);
    // The empty text is a value: it must convert.
    ASSERT_EQ(kez_table_set_column_type(interp, table, c, TABLE_COLUMN_TYPE_STRING), TCL_OK);
    // This cell was empty when the column became long and had nothing to convert. Now it holds a
    // text of length zero, which is no double.
    ASSERT_EQ(kez_table_set_string(interp, table, rows[3], c, "", 0), TCL_OK);
    EXPECT_EQ(kez_table_set_column_type(interp, table, c, TABLE_COLUMN_TYPE_DOUBLE),
              TCL_ERROR);
}

// Trace masks seen, in order.
struct MaskLog {
    std::vector<unsigned int> masks;
    std::vector<std::string> values;
    static int Proc(ClientData cd, Kez_TableTraceEvent *e)
    {
        auto *log = static_cast<MaskLog *>(cd);
        // The TABLE_TRACE_SELF bit is cleared so that the expected lists contain the access bits
        // alone.
        log->masks.push_back(e->mask & ~TABLE_TRACE_SELF);
        // Reads the cell while the trace runs; for an unset this still gives the value about to
        // go.
        const char *s = kez_table_get_string(e->table, e->row, e->column);
        log->values.push_back(s ? s : "<empty>");
        return TCL_OK;
    }
};

TEST_F(DataTable, SettersRunTracesWithTheirAccessMasks)
{
    Kez_TableColumn *c = Column("c", TABLE_COLUMN_TYPE_DOUBLE);
    Kez_TableColumn *src = Column("src", TABLE_COLUMN_TYPE_DOUBLE);
    Kez_TableRow *r = Rows(1)[0];
    MaskLog log;
    // Watches column c only, so setting src below adds no entry. Read traces are left out, which
    // limits the log to changes.
    kez_table_create_column_trace(table, c, TABLE_TRACE_ALL & ~TABLE_TRACE_READS,
                                  MaskLog::Proc, nullptr, &log);
    Tcl_Obj *one = Tcl_NewDoubleObj(1.0);
    Tcl_IncrRefCount(one);
    // In the masks 2 stands for create, 4 for write and 8 for unset. The first value in an empty
    // cell gives 4 + 2 = 6, overwriting it gives 4.
    ASSERT_EQ(kez_table_set_obj(interp, table, r, c, one), TCL_OK);    // 6
    ASSERT_EQ(kez_table_set_obj(interp, table, r, c, one), TCL_OK);    // 4
    ASSERT_EQ(kez_table_unset_value(table, r, c), TCL_OK);             // 8, old
    ASSERT_EQ(kez_table_unset_value(table, r, c), TCL_OK);             // none
    // The cell is empty again, yet this setter reports a plain write without the create bit,
    // unlike kez_table_set_obj above.
    ASSERT_EQ(kez_table_set_double(interp, table, r, c, 2.0), TCL_OK); // 4
    // A NaN empties the cell, but the trace mask is that of a write.
    ASSERT_EQ(kez_table_set_double(interp, table, r, c, std::nan("")), TCL_OK); // 4
    EXPECT_FALSE(kez_table_value_exists(table, r, c));
    // Copying an empty record over a cell is write|unset; a value into an
    // empty cell write|create.
    ASSERT_EQ(kez_table_set_value(table, r, c, kez_table_get_value(table, r, src)), TCL_OK);
    ASSERT_EQ(kez_table_set_double(interp, table, r, src, 3.0), TCL_OK);
    ASSERT_EQ(kez_table_set_value(table, r, c, kez_table_get_value(table, r, src)), TCL_OK);
    ASSERT_EQ(kez_table_set_value(table, r, c, kez_table_get_value(table, r, c)), TCL_OK);
    ASSERT_EQ(kez_table_set_obj(interp, table, r, c, nullptr), TCL_OK); // 0xc
    EXPECT_EQ(log.masks, (std::vector<unsigned int>{6, 4, 8, 4, 4, 0xc, 6, 0xc}));
    // Entry 2 is the unset and still sees the old value, in the spelling of the Tcl object. Entry
    // 6 is the copy from src, whose text was made from the double and so reads "3".
    EXPECT_EQ(log.values[2], "1.0");
    EXPECT_EQ(log.values[6], "3");
    EXPECT_EQ(Text(r, c), "3");
    Tcl_DecrRefCount(one);
}

} // namespace
