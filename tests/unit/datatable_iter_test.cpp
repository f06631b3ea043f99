// Data-table row and column selectors with their iterators, sorting
// by type and by the explicit orders, primary keys and column limits.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kez.h"
#include "kezDataTable.h"

namespace {

using testing::HasSubstr;

// Drives the C interface of data tables through one interpreter and one table, both made fresh for
// a test. Column and Fill put typed text into cells, Sort installs a new row order, and Select and
// Order turn rows back into a string of labels, so that an expected result reads like "r3 r1 r4
// r2". New rows are labelled from r1 while indices count from 0, so index 3 is r4 until a sort
// moves it. Row orders, tags and keys stay on the table, so later steps of a test build on earlier
// ones.
class Iter : public testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        // Allocator setup is for the whole process, and another suite in the same binary may have
        // done it already, hence the test first.
        if (!Kez_AllocIsInitialized()) {
            Kez_AllocInit(nullptr, nullptr, nullptr);
        }
        // Tcl wants this call before the first interpreter is created.
        Tcl_FindExecutable(nullptr);
    }
    void SetUp() override
    {
        interp = Tcl_CreateInterp();
        ASSERT_EQ(kez_table_create(interp, "t", &table), TCL_OK);
    }
    void TearDown() override
    {
        // The token was opened with this interpreter, so it is closed while the interpreter still
        // exists.
        kez_table_close(table);
        Tcl_DeleteInterp(interp);
    }
    std::string Result() { return Tcl_GetStringResult(interp); }
    // Joins labels with single blanks; no headers give "". The subset test passes a vector of
    // Kez_TableRow pointers here, which compiles only while Kez_TableRow and Kez_TableHeader name
    // the same type.
    static std::string Labels(const std::vector<Kez_TableHeader *> &v)
    {
        std::string s;
        for (Kez_TableHeader *h : v) {
            s += (s.empty() ? "" : " ") + std::string(h->label);
        }
        return s;
    }
    // The rows a selector picks, or "error: MESSAGE".
    std::string Select(const char *spec)
    {
        Tcl_Obj *o = Tcl_NewStringObj(spec, -1);
        // A new Tcl object has a count of zero; the reference keeps it alive through parsing and
        // the walk, and dropping it at the end frees it.
        Tcl_IncrRefCount(o);
        Kez_TableIterator iter;
        std::string s;
        if (kez_table_iterate_rows(interp, table, o, &iter) != TCL_OK) {
            // The message is copied out of the interpreter at once, before a later call can
            // replace it. The prefix keeps a failure apart from a selector that picks no rows,
            // which gives "".
            s = "error: " + Result();
        } else {
            std::vector<Kez_TableHeader *> v;
            for (Kez_TableRow *r = kez_table_first_tagged_row(&iter); r != nullptr;
                 r = kez_table_next_tagged_row(&iter)) {
                v.push_back(r);
            }
            s = Labels(v);
        }
        Tcl_DecrRefCount(o);
        return s;
    }
    // The labels in the table's present row order, read by stepping from row to row and not
    // through a selector.
    std::string Order()
    {
        std::vector<Kez_TableHeader *> v;
        for (Kez_TableRow *r = kez_table_first_row(table); r != nullptr;
             r = kez_table_next_row(table, r)) {
            v.push_back(r);
        }
        return Labels(v);
    }
    // Sorts the rows by COLUMNS with FLAGS and installs the order.
    void Sort(std::vector<Kez_TableColumn *> columns, unsigned int flags)
    {
        // The vector value-initialises its keys, so the members not set below start at zero. It
        // has to outlive the sort, which is given a pointer to its data.
        std::vector<Kez_TableSortKey> keys(columns.size());
        for (size_t i = 0; i < columns.size(); i++) {
            keys[i].column = columns[i];
        }
        kez_table_sort_init(table, keys.data(), static_cast<long>(keys.size()), flags);
        // The map has to be fetched between init and finish. It is only a proposed order: the
        // table keeps its old one until set_row_map below, and the map is not freed here after
        // that call.
        Kez_TableRow **map = kez_table_sort_rows(table);
        kez_table_sort_finish();
        ASSERT_NE(map, nullptr);
        kez_table_set_row_map(table, map);
    }
    // Sets the type while the new column is still empty, so that texts stored later by Fill are
    // converted to it.
    Kez_TableColumn *Column(const char *label, int type)
    {
        Kez_TableColumn *c = kez_table_create_column(interp, table, label);
        EXPECT_EQ(kez_table_set_column_type(interp, table, c, type), TCL_OK);
        return c;
    }
    // Stores texts by position, not by label: after a sort, texts[0] goes to whichever row is now
    // first. Missing rows are appended, surplus rows are left alone, and a null text leaves its
    // cell untouched, which in a new column means empty.
    void Fill(Kez_TableColumn *c, const std::vector<const char *> &texts)
    {
        while (kez_table_num_rows(table) < static_cast<long>(texts.size())) {
            kez_table_create_row(interp, table, nullptr);
        }
        for (size_t i = 0; i < texts.size(); i++) {
            if (texts[i] != nullptr) {
                ASSERT_EQ(kez_table_set_string_rep(interp, table,
                                                   kez_table_get_row_by_index(table, i), c,
                                                   texts[i], -1),
                          TCL_OK);
            }
        }
    }

    Tcl_Interp *interp = nullptr;
    Kez_Table *table = nullptr;
};

TEST_F(Iter, SelectorsPickRows)
{
    ASSERT_EQ(kez_table_extend_rows(interp, table, 5, nullptr), TCL_OK);
    Kez_TableRow *r2 = kez_table_get_row_by_index(table, 1);
    Kez_TableRow *r4 = kez_table_get_row_by_index(table, 3);
    // r4 is tagged before r2 on purpose: "@odd" is expected to give "r4 r2", the order of tagging
    // and not of position.
    ASSERT_EQ(kez_table_set_row_tag(interp, table, r4, "odd"), TCL_OK);
    ASSERT_EQ(kez_table_set_row_tag(interp, table, r2, "odd"), TCL_OK);
    // With a null row the tag is made known but put on no row.
    ASSERT_EQ(kez_table_set_row_tag(interp, table, nullptr, "none"), TCL_OK);
    struct Case {
        const char *spec;
        const char *expected;
    } cases[] = {
        {"3", "r4"},
        {"index:3", "r4"},
        {"index:x", "error: badly formed row index \"x\""},
        {"7", "error: bad row index \"7\""},
        {"index:-1", "error: bad row index \"index:-1\""},
        {"r2", "r2"},
        {"label:r5", "r5"},
        {"label:zz", "error: unknown row specification \"zz\" in ::t"},
        {"r2-r4", "r2 r3 r4"},
        {"1-3", "r2 r3 r4"},
        {"range:1-r3", "r2 r3"},
        {"r4-r2", ""},
        {"range:5", "error: bad range specification \"5\""},
        {"range:1-9", "error: bad row index \"9\""},
        {"@odd", "r4 r2"},
        {"tag:odd", "r4 r2"},
        {"@none", ""},
        {"@unknown", ""},
        {"@all", "r1 r2 r3 r4 r5"},
        {"@end", "r5"},
        {"all", "error: unknown row specification \"all\" in ::t"},
        {"end", "error: unknown row specification \"end\" in ::t"},
        {"-1", "error: unknown row specification \"-1\" in ::t"},
        {"x-y", "error: unknown row specification \"x-y\" in ::t"},
    };
    // A bare word is tried in several ways, and the table pins which one wins. Digits are an
    // index, so "7" is a bad index with five rows, while "-1" is taken for a label unless "index:"
    // forces the other reading. A range includes both ends, so "1-3" gives r2 r3 r4, and a
    // reversed one is empty, not an error. "x-y" has no such ends and is reported whole as a
    // label. The words all and end are special only after "@".
    for (const Case &c : cases) {
        EXPECT_EQ(Select(c.spec), c.expected) << c.spec;
    }
    const char *text;
    Tcl_Obj *o = Tcl_NewStringObj("r2-r4", -1);
    Tcl_IncrRefCount(o);
    EXPECT_EQ(kez_table_row_spec(table, o, &text), TABLE_SPEC_RANGE);
    Tcl_DecrRefCount(o);
    o = Tcl_NewStringObj("tag:odd", -1);
    Tcl_IncrRefCount(o);
    EXPECT_EQ(kez_table_row_spec(table, o, &text), TABLE_SPEC_TAG);
    // The text is what follows the prefix. It is compared before the object is released, since it
    // may point into the object's string.
    EXPECT_STREQ(text, "odd");
    Tcl_DecrRefCount(o);
}

TEST_F(Iter, EmptyTablesAndColumnTags)
{
    // With no rows there is no last one, yet "@end" is an empty selection and not an error.
    EXPECT_EQ(Select("@end"), "");
    EXPECT_EQ(Select("@all"), "");
    Kez_TableColumn *c = kez_table_create_column(interp, table, "c");
    ASSERT_EQ(kez_table_set_column_tag(interp, table, c, "num"), TCL_OK);
    Kez_TableIterator iter;
    Tcl_Obj *o = Tcl_NewStringObj("@nosuch", -1);
    Tcl_IncrRefCount(o);
    // Columns differ from rows here: an unknown row tag selects nothing, but an unknown column tag
    // is an error.
    EXPECT_EQ(kez_table_iterate_columns(interp, table, o, &iter), TCL_ERROR);
    EXPECT_EQ(Result(), "unknown column specification \"nosuch\" in ::t");
    Tcl_DecrRefCount(o);
    o = Tcl_NewStringObj("@num", -1);
    Tcl_IncrRefCount(o);
    // A tag serves to name a single column as long as just one column carries it.
    EXPECT_EQ(kez_table_get_column(interp, table, o), c);
    Tcl_DecrRefCount(o);
}

TEST_F(Iter, GetRowWantsExactlyOne)
{
    ASSERT_EQ(kez_table_extend_rows(interp, table, 3, nullptr), TCL_OK);
    // Labels need not be unique: r1 and r3 both become "dup", so that label alone matches two
    // rows, while "r2-r2" is a range that holds exactly one.
    ASSERT_EQ(kez_table_set_row_label(interp, table, kez_table_get_row_by_index(table, 0), "dup"), TCL_OK);
    ASSERT_EQ(kez_table_set_row_label(interp, table, kez_table_get_row_by_index(table, 2), "dup"), TCL_OK);
    struct Case {
        const char *spec;
        const char *error;
    } cases[] = {
        {"dup", "multiple rows specified by \"dup\""},
        {"@all", "multiple rows specified by \"all\""},
        {"r2-r2", nullptr},
        {"1", nullptr},
        {"@gone", "no rows specified by \"@gone\""},
        {"nope", "unknown row specification \"nope\" in ::t"},
    };
    for (const Case &c : cases) {
        Tcl_Obj *o = Tcl_NewStringObj(c.spec, -1);
        Tcl_IncrRefCount(o);
        Kez_TableRow *r = kez_table_get_row(interp, table, o);
        if (c.error == nullptr) {
            EXPECT_NE(r, nullptr) << c.spec;
        } else {
            EXPECT_EQ(r, nullptr) << c.spec;
            EXPECT_EQ(Result(), c.error);
        }
        // Asks again without an interpreter: the verdict has to be the same, with nowhere to leave
        // a message.
        EXPECT_EQ(kez_table_get_row(nullptr, table, o) != nullptr, c.error == nullptr);
        Tcl_DecrRefCount(o);
    }
}

TEST_F(Iter, ListsKeepFirstAppearanceAndFirstRestarts)
{
    ASSERT_EQ(kez_table_extend_rows(interp, table, 3, nullptr), TCL_OK);
    ASSERT_EQ(kez_table_set_row_tag(interp, table, kez_table_get_row_by_index(table, 2), "t"), TCL_OK);
    Tcl_Obj *objv[3] = {Tcl_NewStringObj("1", -1), Tcl_NewStringObj("0", -1),
                        Tcl_NewStringObj("1", -1)};
    for (Tcl_Obj *o : objv) {
        Tcl_IncrRefCount(o);
    }
    Kez_TableIterator list;
    ASSERT_EQ(kez_table_iterate_rows_objv(interp, table, 3, objv, &list), TCL_OK);
    // The selectors 1, 0, 1 name r2, r1, r2; the repeated row counts once and keeps its first
    // place, which leaves two entries.
    EXPECT_EQ(list.numEntries, 2);
    std::vector<Kez_TableHeader *> v;
    for (Kez_TableRow *r = kez_table_first_tagged_row(&list); r; r = kez_table_next_tagged_row(&list)) {
        v.push_back(r);
    }
    EXPECT_EQ(Labels(v), "r2 r1");

    // First always starts over, whatever the iterator type.
    std::vector<Kez_TableIterator> iters(6);
    // One selector for each way of walking: index, label, tag, range and the whole table. The list
    // made above is the sixth.
    const char *specs[] = {"1", "r1", "@t", "0-2", "@all"};
    for (int i = 0; i < 5; i++) {
        Tcl_Obj *o = Tcl_NewStringObj(specs[i], -1);
        Tcl_IncrRefCount(o);
        ASSERT_EQ(kez_table_iterate_rows(interp, table, o, &iters[i]), TCL_OK);
        // The selector is released before the walks below, so the iterators have to work without
        // it.
        Tcl_DecrRefCount(o);
    }
    // A plain copy of the list iterator, so it is walked before the original is freed further
    // down.
    iters[5] = list;
    for (Kez_TableIterator &it : iters) {
        Kez_TableRow *first = kez_table_first_tagged_row(&it);
        // Moves off the first row, or past the end for a selector of one row, so that the next
        // call to first really has something to undo.
        kez_table_next_tagged_row(&it);
        EXPECT_EQ(kez_table_first_tagged_row(&it), first) << it.type;
        EXPECT_NE(first, nullptr);
    }
    kez_table_free_iterator_objv(&list);
    EXPECT_EQ(list.chain, nullptr);

    // A failing selector fails the list.
    Tcl_Obj *bad = Tcl_NewStringObj("zz", -1);
    Tcl_IncrRefCount(bad);
    EXPECT_EQ(kez_table_iterate_rows_objv(interp, table, 1, &bad, &list), TCL_ERROR);
    Tcl_DecrRefCount(bad);
    for (Tcl_Obj *o : objv) {
        Tcl_DecrRefCount(o);
    }
}

// The word is "0" followed by 200000 times "-1", and every dash is a place where a range could be
// split. A parser that called itself for each dash would run out of stack; the expected answer is
// the ordinary error for an unknown label.
TEST_F(Iter, LongDashedWordsDoNotNest)
{
    ASSERT_EQ(kez_table_extend_rows(interp, table, 2, nullptr), TCL_OK);
    std::string word = "0";
    for (int i = 0; i < 200000; i++) {
        word += "-1";
    }
    EXPECT_THAT(Select(word.c_str()), HasSubstr("error: unknown row specification"));
    EXPECT_EQ(Select("0-1"), "r1 r2");
}

TEST_F(Iter, SortsByColumnType)
{
    Kez_TableColumn *l = Column("l", TABLE_COLUMN_TYPE_LONG);
    // 1099511627776 is 2 to the power 40, so a comparison narrowed to 32 bits would see 0 and put
    // r4 before r1. The empty cell of r2 sorts after the numbers, and first when decreasing.
    Fill(l, {"3", nullptr, "-5", "1099511627776"});
    Sort({l}, 0);
    EXPECT_EQ(Order(), "r3 r1 r4 r2");
    Sort({l}, TABLE_SORT_DECREASING);
    EXPECT_EQ(Order(), "r2 r4 r1 r3");

    // Doubles are totally ordered: NaN equals NaN, after every number.
    Kez_TableColumn *d = Column("d", TABLE_COLUMN_TYPE_DOUBLE);
    Fill(d, {"nan", "2", "-0.0", "NaN", "0", "-inf", nullptr});
    // (Filled by position: r2 nan, r4 2, r1 -0.0, r3 NaN, r5 0, r6 -inf.)
    Sort({d}, 0);
    // From the mapping above: -inf is r6, the zeros r1 and r5, then 2 in r4, the NaNs r2 and r3 in
    // their current order, and the empty r7 last. Without a total order for NaN the comparisons
    // would contradict each other and the result would depend on the algorithm.
    EXPECT_EQ(Order(), "r6 r1 r5 r4 r2 r3 r7");
    Sort({d}, TABLE_SORT_DECREASING);
    EXPECT_EQ(Order(), "r7 r3 r2 r4 r5 r1 r6");
}

TEST_F(Iter, EqualKeysKeepTheCurrentOrder)
{
    Kez_TableColumn *g = Column("g", TABLE_COLUMN_TYPE_LONG);
    Kez_TableColumn *s = Column("s", TABLE_COLUMN_TYPE_STRING);
    Fill(g, {"1", "0", "1", "0", "1"});
    Fill(s, {"b", "x", "a", "x", "b"});
    Sort({g}, 0);
    EXPECT_EQ(Order(), "r2 r4 r1 r3 r5");
    // Decreasing is the exact reverse of the increasing order, ties included: r1 r3 r5 comes back
    // as r5 r3 r1.
    Sort({g}, TABLE_SORT_DECREASING);
    EXPECT_EQ(Order(), "r5 r3 r1 r4 r2");
    // Two keys, numeric and textual (the generic path).
    Sort({g, s}, 0);
    // The sort starts from the order just installed, r5 r3 r1 r4 r2. Among the zeros r4 and r2
    // both hold x and stay as they are; among the ones, a in r3 goes first, then r5 and r1 tie on
    // b and keep their order.
    EXPECT_EQ(Order(), "r4 r2 r3 r5 r1");
}

TEST_F(Iter, ExplicitOrders)
{
    Kez_TableColumn *s = Column("s", TABLE_COLUMN_TYPE_STRING);
    Fill(s, {"b10", "B2", "a", "b2", "a", "a", nullptr});
    Sort({s}, TABLE_SORT_ASCII);
    // Bytes decide: capital B comes before a, and "b10" before "b2" because 1 is less than 2. The
    // empty cell is last.
    EXPECT_EQ(Order(), "r2 r3 r5 r6 r1 r4 r7");
    Sort({s}, TABLE_SORT_DICTIONARY);
    // Letter case no longer separates B2 from b2, and digits compare as numbers, so 2 comes before
    // 10 and r1 moves behind r4.
    EXPECT_EQ(Order(), "r3 r5 r6 r2 r4 r1 r7");
    Sort({s}, TABLE_SORT_FREQUENCY);
    // Rarer texts first; a, held three times, last of the values.
    EXPECT_EQ(Order(), "r2 r4 r1 r3 r5 r6 r7");
    Kez_TableColumn *l = Column("l", TABLE_COLUMN_TYPE_LONG);
    // Filled by position in the order the frequency sort left, so r2 holds 10, r4 holds 9 and r1
    // holds 1. As text "10" falls between "1" and "2", which puts r2 second; by number it would be
    // last.
    Fill(l, {"10", "9", "1", "2", "3", "4", "5"});
    // Ascii order of a long column compares its texts.
    Sort({l}, TABLE_SORT_ASCII);
    EXPECT_EQ(Order(), "r1 r2 r3 r5 r6 r7 r4");
}

// The caller's array is rearranged and the table is not: r1, r2, r3 with 3, 1, 2 become r2 r3 r1,
// while the table still runs from r1 to r4.
TEST_F(Iter, SortingASubsetInPlace)
{
    Kez_TableColumn *d = Column("d", TABLE_COLUMN_TYPE_DOUBLE);
    Fill(d, {"3", "1", "2", "0"});
    std::vector<Kez_TableRow *> rows{kez_table_get_row_by_index(table, 0),
                                     kez_table_get_row_by_index(table, 1),
                                     kez_table_get_row_by_index(table, 2)};
    Kez_TableSortKey key{};
    key.column = d;
    kez_table_sort_init(table, &key, 1, 0);
    kez_table_sort_rows_subset(table, 3, rows.data());
    kez_table_sort_finish();
    EXPECT_EQ(Labels(rows), "r2 r3 r1");
    EXPECT_EQ(Order(), "r1 r2 r3 r4");
}

TEST_F(Iter, KeyLookup)
{
    Kez_TableColumn *a = Column("a", TABLE_COLUMN_TYPE_LONG);
    Kez_TableColumn *b = Column("b", TABLE_COLUMN_TYPE_STRING);
    Fill(a, {"1", "1", "2"});
    Fill(b, {"x", "y", "x"});
    // Values are given in the order of the key columns. A miss is TCL_OK with a null row;
    // TCL_ERROR means that the lookup itself could not be made, so tests have to check both.
    auto lookup = [&](const char *va, const char *vb, Kez_TableRow **row) {
        Tcl_Obj *objv[2] = {Tcl_NewStringObj(va, -1), Tcl_NewStringObj(vb, -1)};
        Tcl_IncrRefCount(objv[0]);
        Tcl_IncrRefCount(objv[1]);
        int result = kez_table_key_lookup(interp, table, 2, objv, row);
        Tcl_DecrRefCount(objv[0]);
        Tcl_DecrRefCount(objv[1]);
        return result;
    };
    Kez_TableRow *row;
    EXPECT_EQ(lookup("1", "y", &row), TCL_ERROR);
    EXPECT_EQ(Result(), "no primary keys designated");
    // The key array comes from Kez_Malloc and is not freed here after set_keys has it, which is
    // why each later call gets a new one.
    auto **keys = static_cast<Kez_TableColumn **>(Kez_Malloc(2 * sizeof(Kez_TableColumn *)));
    keys[0] = a;
    keys[1] = b;
    ASSERT_EQ(kez_table_set_keys(table, 2, keys, 0), TCL_OK);
    EXPECT_TRUE(a->flags & TABLE_COLUMN_PRIMARY_KEY);
    ASSERT_EQ(lookup("1", "y", &row), TCL_OK);
    EXPECT_STREQ(row->label, "r2");
    testing::internal::CaptureStderr();
    // 2 and y each occur in their column, but no row holds them together; this kind of miss also
    // writes a note to stderr, captured here.
    ASSERT_EQ(lookup("2", "y", &row), TCL_OK);
    EXPECT_EQ(row, nullptr);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("can't find master key"));
    ASSERT_EQ(lookup("3", "x", &row), TCL_OK);
    EXPECT_EQ(row, nullptr);
    // The value is converted to the type of its key column first, so text for a long column is an
    // error and not a miss.
    EXPECT_EQ(lookup("x", "x", &row), TCL_ERROR);
    EXPECT_EQ(Result(), "expected integer but got \"x\"");
    Tcl_Obj *one = Tcl_NewStringObj("1", -1);
    Tcl_IncrRefCount(one);
    EXPECT_EQ(kez_table_key_lookup(interp, table, 1, &one, &row), TCL_ERROR);
    EXPECT_EQ(Result(), "wrong # of values: should be 2 value(s) of a b ");
    Tcl_DecrRefCount(one);

    // Changes to key cells, by any client, make the keys stale.
    Kez_Table *other;
    ASSERT_EQ(kez_table_open(interp, "t", &other), TCL_OK);
    // r3 changes from (2, x) to (2, y) through another token, and the lookup that missed above
    // must now find it.
    ASSERT_EQ(kez_table_set_string_rep(interp, other, kez_table_get_row_by_index(other, 2), b, "y", -1), TCL_OK);
    ASSERT_EQ(lookup("2", "y", &row), TCL_OK);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->label, "r3");
    kez_table_close(other);

    // Unique keys refuse duplicates at the first build and drop the keys.
    Kez_TableRow *dup = kez_table_create_row(interp, table, nullptr);
    ASSERT_EQ(kez_table_set_string_rep(interp, table, dup, a, "1", -1), TCL_OK);
    ASSERT_EQ(kez_table_set_string_rep(interp, table, dup, b, "x", -1), TCL_OK);
    keys = static_cast<Kez_TableColumn **>(Kez_Malloc(2 * sizeof(Kez_TableColumn *)));
    keys[0] = b;
    keys[1] = a;
    testing::internal::CaptureStderr();
    // Setting unique keys succeeds even though duplicates exist, because rows are compared only
    // when a lookup builds the keys. The columns are now b then a, so the lookup below passes "x"
    // before "1".
    ASSERT_EQ(kez_table_set_keys(table, 2, keys, 1), TCL_OK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "different keys\n");
    EXPECT_EQ(lookup("x", "1", &row), TCL_ERROR);
    EXPECT_EQ(Result(), "primary keys are not unique:rows \"r1\" and \"r4\" have the same keys.");
    Kez_TableColumn **none;
    EXPECT_EQ(kez_table_get_keys(table, &none), 0);
    EXPECT_FALSE(a->flags & TABLE_COLUMN_PRIMARY_KEY);
}

TEST_F(Iter, SingleKeyColumns)
{
    Kez_TableColumn *d = Column("d", TABLE_COLUMN_TYPE_DOUBLE);
    Fill(d, {"1.5", nullptr, "2", "1.5"});
    auto **keys = static_cast<Kez_TableColumn **>(Kez_Malloc(sizeof(Kez_TableColumn *)));
    keys[0] = d;
    ASSERT_EQ(kez_table_set_keys(table, 1, keys, 0), TCL_OK);
    struct Case {
        const char *value;
        const char *label;
    } cases[] = {{"1.5", "r1"}, {"2.0", "r3"}, {"3", nullptr}};
    // 1.5 is held by r1 and r4, and the first row wins. "2.0" finds the cell written as "2", since
    // values are compared and not texts.
    for (const Case &c : cases) {
        Tcl_Obj *o = Tcl_NewStringObj(c.value, -1);
        Tcl_IncrRefCount(o);
        Kez_TableRow *row;
        ASSERT_EQ(kez_table_key_lookup(interp, table, 1, &o, &row), TCL_OK);
        if (c.label == nullptr) {
            EXPECT_EQ(row, nullptr);
        } else {
            ASSERT_NE(row, nullptr);
            EXPECT_STREQ(row->label, c.label);
        }
        Tcl_DecrRefCount(o);
    }
    // Deleting the key column drops the keys.
    kez_table_delete_column(table, d);
    Kez_TableColumn **none;
    EXPECT_EQ(kez_table_get_keys(table, &none), 0);

    Kez_TableColumn *u = Column("u", TABLE_COLUMN_TYPE_LONG);
    Fill(u, {"7", "8", "7"});
    keys = static_cast<Kez_TableColumn **>(Kez_Malloc(sizeof(Kez_TableColumn *)));
    keys[0] = u;
    ASSERT_EQ(kez_table_set_keys(table, 1, keys, 1), TCL_OK);
    Tcl_Obj *o = Tcl_NewStringObj("8", -1);
    Tcl_IncrRefCount(o);
    Kez_TableRow *row;
    // 8 occurs once, yet its lookup fails: the build checks the whole column and meets 7 in both
    // r1 and r3.
    EXPECT_EQ(kez_table_key_lookup(interp, table, 1, &o, &row), TCL_ERROR);
    EXPECT_EQ(Result(), "primary keys are not unique:rows \"r1\" and \"r3\" have the same keys.");
    Tcl_DecrRefCount(o);
}

// A single numeric key over many rows in no order of memory, with empty
// cells, repeated values and values that share slots: every lookup finds
// the first row in position order holding the value, as a scan does.
TEST_F(Iter, SingleKeyAgreesWithAScan)
{
    Kez_TableColumn *k = Column("k", TABLE_COLUMN_TYPE_LONG);
    Kez_TableColumn *d = Column("d", TABLE_COLUMN_TYPE_DOUBLE);
    Kez_TableColumn *s = Column("s", TABLE_COLUMN_TYPE_LONG);
    const long n = 3000;
    std::vector<std::string> kt(n), dt(n), st(n);
    std::vector<const char *> kp(n), dp(n), sp(n);
    // A fixed seed and unsigned arithmetic, which wraps by definition, give the same data on every
    // run.
    unsigned state = 12345;
    for (long i = 0; i < n; i++) {
        state = state * 1103515245u + 12345u;
        // Multiples of a large power of two land on few slots of a
        // multiplicative hash: long probe runs, wrapping around the end.
        kt[i] = std::to_string(static_cast<long>((state >> 8) % 700) << 40);
        // Two rows in five hold a zero, with either sign; the others hold multiples of 0.5 up to
        // 449.5.
        dt[i] = (i % 5 == 0) ? "-0.0" : (i % 5 == 1) ? "0.0" : std::to_string((state >> 4) % 900 * 0.5);
        st[i] = std::to_string(state % 100000);
        // The pointers stay good because the string vectors have their full size and are not
        // changed after this loop.
        kp[i] = (i % 11 == 3) ? nullptr : kt[i].c_str();
        dp[i] = (i % 13 == 4) ? nullptr : dt[i].c_str();
        sp[i] = st[i].c_str();
    }
    Fill(k, kp);
    Fill(d, dp);
    Fill(s, sp);
    Sort({s}, 0);   // Rows now lie in no order of their storage.
    for (Kez_TableColumn *c : {k, d}) {
        auto **keys = static_cast<Kez_TableColumn **>(Kez_Malloc(sizeof(Kez_TableColumn *)));
        keys[0] = c;
        ASSERT_EQ(kez_table_set_keys(table, 1, keys, 0), TCL_OK);
        // Keys of k are multiples of 2 to the power 40, so 1, -1 and one less than that power must
        // miss. For d, 12345.25 lies above the largest value.
        std::vector<std::string> probes = {"1", "-1", c == k ? "1099511627775" : "12345.25"};
        for (long i = 0; i < n; i += 7) {
            probes.push_back(c == k ? kt[i] : dt[i]);
        }
        for (const std::string &probe : probes) {
            Tcl_Obj *o = Tcl_NewStringObj(probe.c_str(), -1);
            Tcl_IncrRefCount(o);
            Kez_TableRow *row;
            ASSERT_EQ(kez_table_key_lookup(interp, table, 1, &o, &row), TCL_OK);
            Kez_TableRow *expected = nullptr;
            // A double can stand in for the long keys too: the largest is 699 times 2 to the power
            // 40, below 2 to the power 53, so the cast back is exact.
            double want = 0;
            ASSERT_EQ(Tcl_GetDoubleFromObj(nullptr, o, &want), TCL_OK);
            for (long r = 0; r < n && expected == nullptr; r++) {
                Kez_TableRow *rowPtr = kez_table_get_row_by_index(table, r);
                Kez_TableValue *v = kez_table_get_value(table, rowPtr, c);
                // An empty cell has no text; its datum means nothing and could match by accident.
                if (v->string == nullptr) {
                    continue;
                }
                // Comparing bytes keeps -0.0 and 0.0 apart, which == would not, so each zero must
                // find the first row with its own sign.
                bool same = (c == k) ? (v->datum.l == static_cast<long>(want))
                                     : (memcmp(&v->datum.d, &want, sizeof(double)) == 0);
                if (same) {
                    expected = rowPtr;
                }
            }
            EXPECT_EQ(row, expected) << "key " << probe;
            Tcl_DecrRefCount(o);
        }
    }
    kez_table_unset_keys(table);
}

TEST_F(Iter, ColumnLimits)
{
    Kez_TableColumn *l = Column("l", TABLE_COLUMN_TYPE_LONG);
    Tcl_Obj *min = nullptr, *max = nullptr;
    // A column without rows has no limits: the call succeeds and leaves the objects null.
    ASSERT_EQ(kez_table_get_column_limits(interp, table, l, &min, &max), TCL_OK);
    EXPECT_EQ(min, nullptr);
    Fill(l, {"4", "-2", "9", "-2"});
    ASSERT_EQ(kez_table_get_column_limits(interp, table, l, &min, &max), TCL_OK);
    Tcl_IncrRefCount(min);
    Tcl_IncrRefCount(max);
    EXPECT_STREQ(Tcl_GetString(min), "-2");
    EXPECT_STREQ(Tcl_GetString(max), "9");
    Tcl_DecrRefCount(min);
    Tcl_DecrRefCount(max);
    kez_table_create_row(interp, table, nullptr);  // An empty cell is the largest.
    ASSERT_EQ(kez_table_get_column_limits(interp, table, l, &min, &max), TCL_OK);
    Tcl_IncrRefCount(min);
    EXPECT_STREQ(Tcl_GetString(min), "-2");
    Tcl_DecrRefCount(min);
    // The maximum is an empty cell, reported as a null object, while the minimum is still -2.
    EXPECT_EQ(max, nullptr);
}

} // namespace
