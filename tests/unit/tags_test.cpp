// Tests of tag tables: insertion order of items, membership, removal and
// clearing (emptied tags stay), forgetting, and the tag listings in the
// tag table's bucket order.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "kez.h"
#include "kezTags.h"
#include "kezTagsInt.h"

namespace {

class TagsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!Kez_AllocIsInitialized()) {
            Kez_AllocInit(nullptr, nullptr, nullptr);
        }
        Tcl_FindExecutable(nullptr); // Tcl objects need the library set up.
    }
    void SetUp() override { Kez_Tags_Init(&tags); }
    void TearDown() override
    {
        Kez_Tags_Reset(&tags);
        Kez_DeleteHashTable(&tags.table);
    }

    // The items of TAG as a string of their names, or "NULL".
    std::string Items(const char *tag)
    {
        Kez_Chain *chainPtr = Kez_Tags_GetItemList(&tags, tag);
        if (chainPtr == nullptr) {
            return "NULL";
        }
        std::string s;
        for (Kez_ChainLink *l = Kez_Chain_FirstLink(chainPtr); l != nullptr;
             l = Kez_Chain_NextLink(l)) {
            s += *static_cast<const char *>(Kez_Chain_GetValue(l));
        }
        return s;
    }

    static std::string ListText(Tcl_Obj *listPtr)
    {
        std::string s = Tcl_GetString(listPtr);
        Tcl_DecrRefCount(listPtr);
        return s;
    }

    std::string AllTags()
    {
        Tcl_Obj *listPtr = Tcl_NewListObj(0, nullptr);
        Tcl_IncrRefCount(listPtr);
        Kez_Tags_AppendAllTagsToObj(&tags, listPtr);
        return ListText(listPtr);
    }

    std::string TagsOf(ClientData item)
    {
        Tcl_Obj *listPtr = Tcl_NewListObj(0, nullptr);
        Tcl_IncrRefCount(listPtr);
        Kez_Tags_AppendTagsToObj(&tags, item, listPtr);
        return ListText(listPtr);
    }

    Kez_Tags tags;
    char a = 'a', b = 'b', c = 'c', d = 'd', e = 'e';
};

TEST_F(TagsTest, ItemsKeepTheirInsertionOrder)
{
    Kez_Tags_AddItemToTag(&tags, "t", &a);
    Kez_Tags_AddItemToTag(&tags, "t", &b);
    Kez_Tags_AddItemToTag(&tags, "t", &c);
    Kez_Tags_AddItemToTag(&tags, "t", &a); // Already there: no move.
    EXPECT_EQ(Items("t"), "abc");
    Kez_Tags_RemoveItemFromTag(&tags, "t", &b);
    EXPECT_EQ(Items("t"), "ac");
    Kez_Tags_AddItemToTag(&tags, "t", &b);
    EXPECT_EQ(Items("t"), "acb");
    EXPECT_EQ(Kez_Chain_GetLength(Kez_Tags_GetItemList(&tags, "t")), 3);
}

TEST_F(TagsTest, Membership)
{
    Kez_Tags_AddItemToTag(&tags, "x", &a);
    Kez_Tags_AddTag(&tags, "empty");
    struct {
        ClientData item;
        const char *tag;
        int expected;
    } cases[] = {
        {&a, "x", 1}, {&b, "x", 0}, {&a, "empty", 0}, {&a, "nosuch", 0},
    };
    for (const auto &t : cases) {
        EXPECT_EQ(Kez_Tags_ItemHasTag(&tags, t.item, t.tag), t.expected)
            << t.tag;
    }
    // Removing from a missing tag, or an item a tag lacks, changes nothing.
    Kez_Tags_RemoveItemFromTag(&tags, "nosuch", &a);
    Kez_Tags_RemoveItemFromTag(&tags, "x", &b);
    EXPECT_EQ(Items("x"), "a");
    EXPECT_EQ(Items("nosuch"), "NULL");
}

TEST_F(TagsTest, AddTagCreatesAnEmptyTagOnce)
{
    Kez_Tags_AddTag(&tags, "t");
    EXPECT_EQ(Items("t"), "");
    Kez_Tags_AddItemToTag(&tags, "t", &a);
    Kez_Tags_AddTag(&tags, "t"); // Existing tag: its items stay.
    EXPECT_EQ(Items("t"), "a");
}

TEST_F(TagsTest, ClearingAnItemLeavesItsTagsEmpty)
{
    Kez_Tags_AddItemToTag(&tags, "x", &a);
    Kez_Tags_AddItemToTag(&tags, "y", &a);
    Kez_Tags_AddItemToTag(&tags, "y", &b);
    Kez_Tags_ClearTagsFromItem(&tags, &a);
    EXPECT_EQ(Items("x"), "");
    EXPECT_EQ(Items("y"), "b");
    EXPECT_EQ(AllTags(), "x y");
    EXPECT_EQ(TagsOf(&a), "");
    EXPECT_EQ(TagsOf(&b), "y");
}

TEST_F(TagsTest, ClearingManyItemsAtOnce)
{
    // Items in several tags, in different orders; d in no tag at all.
    for (char *item : {&e, &a, &c, &b}) {
        Kez_Tags_AddItemToTag(&tags, "x", item);
    }
    for (char *item : {&b, &e}) {
        Kez_Tags_AddItemToTag(&tags, "y", item);
    }
    Kez_Tags_AddItemToTag(&tags, "z", &a);
    Kez_Tags_AddTag(&tags, "empty");
    std::string before = AllTags();

    Kez_Tags_ClearTagsFromItems(&tags, {});
    EXPECT_EQ(Items("x"), "eacb");

    Kez_Tags_ClearTagsFromItems(&tags, {&a, &b, &d});
    EXPECT_EQ(Items("x"), "ec");
    EXPECT_EQ(Items("y"), "e");
    EXPECT_EQ(Items("z"), "");
    EXPECT_EQ(AllTags(), before);
    EXPECT_EQ(TagsOf(&a), "");
    EXPECT_EQ(TagsOf(&c), "x");
    EXPECT_FALSE(Kez_Tags_ItemHasTag(&tags, &b, "y"));
    // The membership tables went with the chains: the items can come back.
    Kez_Tags_AddItemToTag(&tags, "x", &a);
    EXPECT_EQ(Items("x"), "eca");

    Kez_Tags_ClearTagsFromItems(&tags, {&a, &c, &e});
    EXPECT_EQ(Items("x"), "");
    EXPECT_EQ(Items("y"), "");
}

TEST_F(TagsTest, ForgetTag)
{
    Kez_Tags_AddItemToTag(&tags, "t", &a);
    Kez_Tags_AddItemToTag(&tags, "u", &a);
    Kez_Tags_ForgetTag(&tags, "t");
    Kez_Tags_ForgetTag(&tags, "nosuch");
    EXPECT_EQ(Items("t"), "NULL");
    EXPECT_EQ(Kez_Tags_ItemHasTag(&tags, &a, "t"), 0);
    EXPECT_EQ(AllTags(), "u");
    // A forgotten tag comes back empty.
    Kez_Tags_AddTag(&tags, "t");
    EXPECT_EQ(Items("t"), "");
}

TEST_F(TagsTest, ListingsFollowBucketOrder)
{
    // "c" (99) falls in bucket 3, "a" (97) in bucket 1, "b" (98) in 2 of
    // a new table: the listing order is a, b, c, not the creation order.
    Kez_Tags_AddItemToTag(&tags, "c", &a);
    Kez_Tags_AddItemToTag(&tags, "a", &a);
    Kez_Tags_AddItemToTag(&tags, "b", &b);
    EXPECT_EQ(AllTags(), "a b c");
    EXPECT_EQ(TagsOf(&a), "a c");

    Kez_Chain chain;
    Kez_Chain_Init(&chain);
    Kez_Tags_AppendTagsToChain(&tags, &a, &chain);
    ASSERT_EQ(Kez_Chain_GetLength(&chain), 2);
    const char *first =
        static_cast<const char *>(Kez_Chain_GetValue(Kez_Chain_FirstLink(&chain)));
    EXPECT_STREQ(first, "a");
    // The names are the table's own key text, not copies.
    Kez_HashEntry *hPtr = Kez_FindHashEntry(Kez_Tags_GetTable(&tags), "a");
    ASSERT_NE(hPtr, nullptr);
    EXPECT_EQ(first, Kez_GetHashKey(Kez_Tags_GetTable(&tags), hPtr));
    Kez_Chain_Reset(&chain);
}

TEST_F(TagsTest, ResetAndManyItems)
{
    // Enough items and tags for both kinds of table to grow.
    static char items[200];
    for (int i = 0; i < 200; i++) {
        Kez_Tags_AddItemToTag(&tags, std::to_string(i % 50).c_str(),
                              &items[i]);
        Kez_Tags_AddItemToTag(&tags, "all", &items[i]);
    }
    EXPECT_EQ(Kez_Chain_GetLength(Kez_Tags_GetItemList(&tags, "all")), 200);
    EXPECT_EQ(Kez_Tags_GetTable(&tags)->numEntries, 51u);
    for (int i = 0; i < 200; i += 2) {
        Kez_Tags_ClearTagsFromItem(&tags, &items[i]);
    }
    EXPECT_EQ(Kez_Chain_GetLength(Kez_Tags_GetItemList(&tags, "all")), 100);
    EXPECT_EQ(Kez_Tags_ItemHasTag(&tags, &items[3], "3"), 1);
    EXPECT_EQ(Kez_Tags_ItemHasTag(&tags, &items[2], "2"), 0);
    Kez_Tags_Reset(&tags);
    EXPECT_EQ(AllTags(), "");
    Kez_Tags_AddItemToTag(&tags, "again", &a);
    EXPECT_EQ(Items("again"), "a");
}

// An item is a record of the caller; a NULL one is a programming error.
TEST_F(TagsTest, DeathOnNullItem)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A matcher, not a pattern string: the Tcl headers on the include path
    // shadow <regex.h>, which breaks GoogleTest's own regular expressions.
    EXPECT_DEATH(Kez_Tags_AddItemToTag(&tags, "t", nullptr),
                 ::testing::HasSubstr("Assert \"item != NULL\" failed"));
}

TEST_F(TagsTest, CreateDestroy)
{
    Kez_Tags *tagsPtr = Kez_Tags_Create();
    ASSERT_NE(tagsPtr, nullptr);
    Kez_Tags_AddItemToTag(tagsPtr, "t", &a);
    Kez_Tags_Destroy(tagsPtr);
    Kez_Tags_Destroy(nullptr);
}

} // namespace
