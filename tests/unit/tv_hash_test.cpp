// Framework hash-table helpers: compare, copy, difference, union, single
// keys, and the print of each key type.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "TvHashHelper.h"

namespace {

// Owns a hash table and, by default, the heap strings stored in it. Hand it around by reference: a
// copy would free the same values again.
struct Table {
    Tv_HashTable h;
    explicit Table(size_t keyType = TV_STRING_KEYS) { Tv_InitHashTable(&h, keyType); }
    ~Table()
    {
        Tv_HashSearch cursor;
        for (Tv_HashEntry *e = Tv_FirstHashEntry(&h, &cursor); e != nullptr; e = Tv_NextHashEntry(&cursor)) {
            // Tv_DeleteHashTable leaves the data alone, which the test storing plain integers as
            // pointers relies on. The values are therefore freed here, while their entries can
            // still be reached. Null data from a failed copy is harmless to free.
            if (owned) {
                free(e->clientData);
            }
        }
        Tv_DeleteHashTable(&h);
    }
    void Add(const char *key, const char *value)
    {
        void *copy = nullptr;
        // Storing a heap copy lets the destructor free every value alike. Add each key once, since
        // adding it again replaces the old pointer without returning it.
        charCpyFxn(&copy, const_cast<char *>(value));
        Tv_HashAddNode(&h, key, copy);
    }
    std::string Get(const char *key)
    {
        const char *v = static_cast<const char *>(Tv_HashSearchNode(&h, key));
        return v == nullptr ? "<none>" : v;
    }
    // Cleared by tests whose values did not come from the heap.
    bool owned = true;
};

int compareCalls;
int CountingCompare(void *a, void *b)
{
    compareCalls++;
    return charCmpFxn(a, b);
}

int AlwaysEqual(void *, void *)
{
    // Hides differences in the data, leaving the entry counts and keys to decide the result.
    compareCalls++;
    return 0;
}

TEST(TvHashHelper, CompareCountsKeysThenData)
{
    Table a, b;
    a.Add("x", "1");
    a.Add("y", "2");
    b.Add("x", "other");
    b.Add("y", "values");
    EXPECT_EQ(Tv_HashCompare(&a.h, &b.h, AlwaysEqual), 0);
    EXPECT_NE(Tv_HashCompare(&a.h, &b.h, charCmpFxn), 0);
    Table c;
    c.Add("x", "1");
    c.Add("z", "2");
    EXPECT_EQ(Tv_HashCompare(&c.h, &a.h, AlwaysEqual), -1);  // y of a missing from c
    Table three;
    three.Add("p", "1");
    three.Add("q", "2");
    three.Add("r", "3");
    compareCalls = 0;
    // Three entries against two settles the order by count alone, and swapping the tables flips
    // the sign. The call counter staying at 0 shows that no data was compared.
    EXPECT_EQ(Tv_HashCompare(&three.h, &a.h, CountingCompare), 1);
    EXPECT_EQ(Tv_HashCompare(&a.h, &three.h, CountingCompare), -1);
    EXPECT_EQ(compareCalls, 0);
    // A null table orders before a real one, and two nulls are equal.
    EXPECT_EQ(Tv_HashCompare(nullptr, &a.h, AlwaysEqual), -1);
    EXPECT_EQ(Tv_HashCompare(&a.h, nullptr, AlwaysEqual), 1);
    EXPECT_EQ(Tv_HashCompare(nullptr, nullptr, AlwaysEqual), 0);
    EXPECT_EQ(Tv_HashCompare(&a.h, &a.h, AlwaysEqual), 0);
}

TEST(TvHashHelper, DifferenceAndUnion)
{
    Table a, self;
    a.Add("a", "A1");
    a.Add("b", "B1");
    EXPECT_EQ(Tv_HashSubrtact(&self.h, &a.h, &a.h, charCpyFxn, charCmpFxn), 0);
    EXPECT_EQ(self.h.numEntries, 0u);

    Table b, result;
    b.Add("b", "B2");
    b.Add("c", "C2");
    EXPECT_EQ(Tv_HashUnion(&result.h, &a.h, &b.h, charCpyFxn, charCmpFxn), 1);
    EXPECT_EQ(result.h.numEntries, 3u);
    EXPECT_EQ(result.Get("a"), "A1");
    // For a key in both tables the first one's value wins, so B1 is kept over B2.
    EXPECT_EQ(result.Get("b"), "B1");
    EXPECT_EQ(result.Get("c"), "C2");

    Table diff;
    EXPECT_EQ(Tv_HashSubrtact(&diff.h, &a.h, &b.h, charCpyFxn, charCmpFxn), 1);
    EXPECT_EQ(diff.Get("a"), "A1");
    // Membership goes by key: "b" is dropped although its values B1 and B2 differ.
    EXPECT_EQ(diff.Get("b"), "<none>");
}

int FailingCopy(void **, void *)
{
    // Nothing is written to the destination, so the null later found under the key has to come
    // from Tv_HashCopy.
    return 1;
}

TEST(TvHashHelper, AFailingCopyAddsItsKeyWithNullData)
{
    Table a, copy;
    a.Add("k", "v");
    EXPECT_EQ(Tv_HashCopy(&copy.h, &a.h, FailingCopy), 0);
    EXPECT_EQ(copy.h.numEntries, 1u);
    EXPECT_EQ(copy.Get("k"), "<none>");
    // An entry holding NULL counts as absent: the union fills it.
    EXPECT_EQ(Tv_HashUnion(&copy.h, &copy.h, &a.h, charCpyFxn, charCmpFxn), 1);
    EXPECT_EQ(copy.Get("k"), "v");
}

TEST(TvHashHelper, SingleKeys)
{
    Table t;
    t.owned = false;
    static char one[] = "1", two[] = "2";
    // Adding returns 1 for a new key and 0 when it replaces the data of an existing one.
    EXPECT_EQ(Tv_HashAddNode(&t.h, "k", one), 1);
    EXPECT_EQ(Tv_HashAddNode(&t.h, "k", two), 0);
    EXPECT_EQ(t.Get("k"), "2");
    EXPECT_EQ(Tv_HashRemoveNode(&t.h, "missing"), nullptr);
    EXPECT_EQ(t.h.numEntries, 1u);
    // Removal hands back the stored pointer itself, which lets a caller release the value.
    EXPECT_EQ(Tv_HashRemoveNode(&t.h, "k"), two);
    EXPECT_EQ(t.h.numEntries, 0u);
}

TEST(TvHashHelper, PrintShowsEachKeyTypeAndNullData)
{
    struct {
        size_t keyType;
        const void *key;
        const char *line;
    } cases[] = {
        {TV_STRING_KEYS, "name", "hentry = :name->v:\n"},
        {TV_ONE_WORD_KEYS, reinterpret_cast<const void *>(uintptr_t{42}), "hentry = :42->v:\n"},
    };
    for (const auto &c : cases) {
        Tv_HashTable h;
        Tv_InitHashTable(&h, c.keyType);
        // One entry per table keeps the expected text independent of the order in which entries
        // are walked.
        Tv_HashAddNode(&h, c.key, const_cast<char *>("v"));
        // Only one capture may be open at a time, and reading it closes it, so each print gets its
        // own pair.
        testing::internal::CaptureStdout();
        EXPECT_EQ(Tv_HashPrint(&h), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("hash table start\n") + c.line + "hash table end\n");
        Tv_DeleteHashTable(&h);
    }
    Tv_HashTable h;
    // Here the key type is the number of words in the key, matching the array below; they print
    // separated by a space.
    Tv_InitHashTable(&h, 2);
    uintptr_t words[2] = {7, 9};
    Tv_HashAddNode(&h, words, nullptr);
    testing::internal::CaptureStdout();
    Tv_HashPrint(&h);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "hash table start\nhentry = :7 9->(null):\nhash table end\n");
    Tv_DeleteHashTable(&h);
}

TEST(TvHashHelper, ManyKeysSurviveGrowth)
{
    Tv_HashTable h;
    Tv_InitHashTable(&h, TV_ONE_WORD_KEYS);
    // Starting at 1 keeps every value distinct from the null of a failed search, and doubling it
    // exposes a lookup that returns the key: 10000 must give 20000.
    for (uintptr_t i = 1; i <= 10000; i++) {
        Tv_HashAddNode(&h, reinterpret_cast<void *>(i), reinterpret_cast<void *>(i * 2));
    }
    EXPECT_EQ(h.numEntries, 10000u);
    for (uintptr_t i = 1; i <= 10000; i++) {
        ASSERT_EQ(Tv_HashSearchNode(&h, reinterpret_cast<void *>(i)), reinterpret_cast<void *>(i * 2));
    }
    Tv_DeleteHashTable(&h);
}

TEST(TvHashHelperDeathTest, TablesOfDifferentKeyTypesStopTheProcess)
{
    // Both tables are built inside the statement, so they exist only in the child process that the
    // assertion ends.
    EXPECT_DEATH(
        {
            Tv_HashTable a;
            Tv_HashTable b;
            Tv_InitHashTable(&a, TV_STRING_KEYS);
            Tv_InitHashTable(&b, TV_ONE_WORD_KEYS);
            Tv_HashCopy(&a, &b, charCpyFxn);
        },
        "Assert \"h1->keyType == h2->keyType\" failed");
}

} // namespace
