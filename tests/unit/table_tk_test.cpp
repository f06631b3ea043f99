// table_tk_test.cpp --
//
// The table geometry manager's arranging core on partitions built by hand
// and on windows with requested sizes set from C: growth of spans over
// shared partitions, and the weighted spreading that must end even when
// every share truncates to nothing.

#include "kezTkTest.h"

#include <string>
#include <vector>

#include "kez.h"
#include "kezTable.h"

namespace {

// An axis of partitions with the given sizes and bounds.
class Axis {
  public:
    // Interns the axis name, so a test can only build an axis once the fixture's SetUp has run the
    // registry's initialisation. The core tells columns from rows by this value, so tests fill the
    // matching member of a TableEntry.
    explicit Axis(const char *type)
    {
        info.type = Kez_GetUid(type);
        info.chain = Kez_Chain_Create();
        info.bins = Kez_List_Create(KEZ_ONE_WORD_KEYS);
    }
    // The partitions belong to the parts vector, while the chain holds plain pointers to them, so
    // both have to be released here.
    ~Axis()
    {
        for (RowColumn *rc : parts) {
            delete rc;
        }
        Kez_Chain_Destroy(info.chain);
        Kez_List_Destroy(info.bins);
        Kez_FreeUid(info.type);
    }
    // The index is taken before the push, so it equals the partition's position in parts and in
    // the chain. The minimum of 0 leaves the whole size free to shrink.
    RowColumn *Add(int size, int nom, int max, float weight = 1.0f)
    {
        RowColumn *rc = new RowColumn();
        rc->index = (int)parts.size();
        rc->size = size;
        rc->nom = nom;
        rc->min = 0;
        rc->max = max;
        rc->weight = weight;
        rc->resize = KEZ_RESIZE_BOTH;
        rc->reqSize.max = KEZ_LIMITS_MAX;
        rc->reqSize.nom = KEZ_LIMITS_NOM;
        rc->link = Kez_Chain_Append(info.chain, rc);
        parts.push_back(rc);
        return rc;
    }
    std::vector<int> Sizes() const
    {
        std::vector<int> out;
        for (RowColumn *rc : parts) {
            out.push_back(rc->size);
        }
        return out;
    }
    PartitionInfo info = {};
    std::vector<RowColumn *> parts;
};

// The registry's initialisation interns the axis names the core compares.
class TableTkTest : public KezTkTest {
  protected:
    void SetUp() override
    {
        // A fatal failure in the base SetUp only returns from that function. The wrapper stops
        // this one too, before it uses an interpreter that was not set up.
        ASSERT_NO_FATAL_FAILURE(KezTkTest::SetUp());
        ASSERT_EQ(Kez_TclInit(interp), TCL_OK) << Tcl_GetStringResult(interp);
        ASSERT_EQ(Kez_TkInit(interp), TCL_OK) << Tcl_GetStringResult(interp);
        registry = (TableRegistry *)Tcl_GetAssocData(interp,
                                                     KEZ_TABLE_ASSOC_KEY,
                                                     nullptr);
        ASSERT_NE(registry, nullptr);
    }
    TableRegistry *registry = nullptr;
};

TEST_F(TableTkTest, SpansOverTheSamePartitionsGrowEvenlyThenByDifference)
{
    Axis axis("column");
    axis.Add(0, KEZ_TABLE_NOM_NONE, 32767);
    axis.Add(0, KEZ_TABLE_NOM_NONE, 32767);
    TableEntry first = {}, second = {};
    first.column.rcPtr = second.column.rcPtr = axis.parts[0];
    first.column.span = second.column.span = 2;
    GrowSpan(&axis.info, &first, 51);
    // growth / 2 each, the remainder to the first partition.
    EXPECT_EQ(axis.Sizes(), (std::vector<int>{26, 25}));
    EXPECT_EQ(axis.parts[0]->minSpan, 2);
    EXPECT_EQ(axis.parts[1]->control, &first);
    // GrowSpan takes the growth, not the target size. The span already covers 51, so 61 asks for
    // 10 more, 5 for each partition.
    GrowSpan(&axis.info, &second, 61 - KezTable_SpanSpace(&axis.info,
                                                          &second.column));
    EXPECT_EQ(axis.Sizes(), (std::vector<int>{31, 30}));
    // The entry that last made the span grow replaces the earlier one as control.
    EXPECT_EQ(axis.parts[0]->control, &second);
}

TEST_F(TableTkTest, GrowthStopsAtMaximaAndDropsTheRest)
{
    Axis axis("row");
    axis.Add(0, KEZ_TABLE_NOM_NONE, 5);
    axis.Add(0, KEZ_TABLE_NOM_NONE, 100);
    TableEntry entry = {};
    entry.row.rcPtr = axis.parts[0];
    entry.row.span = 2;
    GrowSpan(&axis.info, &entry, 40);
    // The first partition can take only 5 of the 40, and the other 35 go to the second.
    EXPECT_EQ(axis.Sizes(), (std::vector<int>{5, 35}));
    Axis full("row");
    full.Add(0, KEZ_TABLE_NOM_NONE, 3);
    entry.row.rcPtr = full.parts[0];
    entry.row.span = 1;
    // With its single partition full at 3, the call must return although nearly all of the request
    // is left.
    GrowSpan(&full.info, &entry, 1000000);
    EXPECT_EQ(full.Sizes(), (std::vector<int>{3}));
}

TEST_F(TableTkTest, SmallWeightsHandOutTheLastPixelsOneByOne)
{
    Axis axis("column");
    for (int i = 0; i < 3; i++) {
        axis.Add(10, 10, 100, 0.1f);
    }
    GrowPartitions(&axis.info, 5);
    // An equal share of 5 is 1.67, which truncates to 1 each. The 2 pixels left would truncate to
    // 0 each, so they go singly to the first two partitions.
    EXPECT_EQ(axis.Sizes(), (std::vector<int>{12, 12, 11}));
    ShrinkPartitions(&axis.info, -4);
    // Each partition gives 1, making 11, 11, 10, and the fourth pixel comes from the first.
    EXPECT_EQ(axis.Sizes(), (std::vector<int>{10, 11, 10}));
    // A partition at its maximum takes nothing; shrinking stops at the
    // minimum of the one with a weight.
    Axis stuck("column");
    stuck.Add(10, 10, 10, 0.1f);
    stuck.Add(10, 10, 10, 0.0f);
    GrowPartitions(&stuck.info, 7);
    ShrinkPartitions(&stuck.info, -7);
    // Growing changes nothing, as both are at their maximum. The weighted partition then gives all
    // 7 pixels, and the one with weight 0 keeps its 10.
    EXPECT_EQ(stuck.Sizes(), (std::vector<int>{3, 10}));
}

TEST_F(TableTkTest, WeightsShareExtraSpace)
{
    Axis axis("column");
    axis.Add(20, 20, 32767, 1.0f);
    axis.Add(20, 20, 32767, 3.0f);
    axis.Add(20, 20, 30, 1e30f);
    // The third partition takes 10 to reach 30, leaving 100, which splits into 25 and 75.
    GrowPartitions(&axis.info, 110);
    // The huge weight fills its partition at once; the rest goes 1:3.
    EXPECT_EQ(axis.Sizes(), (std::vector<int>{45, 95, 30}));
}

TEST_F(TableTkTest, RequestedSizesSetFromCDrivePartitionSizes)
{
    ASSERT_EQ(Run("frame .f; pack .f; frame .f.a; frame .f.b; "
                  "::kez::table .f .f.a 0,0 -cspan 2 .f.b 1,0 -cspan 2"),
              ".f");
    Tk_Window a = Tk_NameToWindow(interp, ".f.a", tkwin);
    Tk_Window b = Tk_NameToWindow(interp, ".f.b", tkwin);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    Tk_GeometryRequest(a, 51, 10);
    Tk_GeometryRequest(b, 61, 12);
    // Arranges at once, then lets update handle the pending events before the sizes are read.
    ASSERT_EQ(Run("::kez::table arrange .f; update"), "");
    Kez_TableLayout *table = nullptr;
    Tcl_Obj *name = Tcl_NewStringObj(".f", -1);
    // The test holds its own reference, so the object outlives any reference the lookup takes and
    // drops.
    Tcl_IncrRefCount(name);
    ASSERT_EQ(Kez_GetTableFromObj(registry, interp, name, &table), 0);
    Tcl_DecrRefCount(name);
    RowColumn *c0 = (RowColumn *)Kez_Chain_GetValue(
        Kez_Chain_FirstLink(table->columnInfo.chain));
    RowColumn *c1 = (RowColumn *)Kez_Chain_GetValue(
        Kez_Chain_LastLink(table->columnInfo.chain));
    // The same 51 and 61 requests as in the hand-built span test, so the columns again end at 31
    // and 30.
    EXPECT_EQ(c0->size, 31);
    EXPECT_EQ(c1->size, 30);
    EXPECT_EQ(table->normalWidth, 61);
    // The widgets sit in separate rows, so their heights add up, 10 + 12, while the width is that
    // of the wider one.
    EXPECT_EQ(table->normalHeight, 22);
    EXPECT_EQ(Run("winfo reqwidth .f"), "61");
    // The catch turns the expected error into a normal result, so Run can return its message.
    EXPECT_EQ(Run("catch {::kez::table save .nope} m; set m"),
              "bad window path name \".nope\"");
}

} // namespace
