// Hash tables: the walk order that scripts see (hash functions, growth,
// insertion at the chain head), the three key kinds, tables with pools,
// deletion during walks and the statistics text.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kezTestAlloc.h"
#include "kez.h"
#include "kezHash.h"

namespace {

// Collects the keys in walk order: buckets by rising index, each chain from its head. Keys are
// copied into strings, so the result stays valid after entries are deleted.
std::vector<std::string> WalkStrings(Kez_HashTable *tablePtr)
{
    std::vector<std::string> keys;
    Kez_HashSearch search;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(tablePtr, &search); hPtr != nullptr;
         hPtr = Kez_NextHashEntry(&search)) {
        keys.emplace_back(Kez_GetHashKey(tablePtr, hPtr));
    }
    return keys;
}

// The counterpart for one-word keys, where the key pointer returned is the word itself and not an
// address to read from, hence the cast back to an integer.
std::vector<uintptr_t> WalkWords(Kez_HashTable *tablePtr)
{
    std::vector<uintptr_t> keys;
    Kez_HashSearch search;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(tablePtr, &search); hPtr != nullptr;
         hPtr = Kez_NextHashEntry(&search)) {
        keys.push_back(reinterpret_cast<uintptr_t>(Kez_GetHashKey(tablePtr, hPtr)));
    }
    return keys;
}

Kez_HashEntry *CreateString(Kez_HashTable *tablePtr, const std::string &key, int *isNewPtr = nullptr)
{
    // Always received here, so callers that do not care whether the key was new can leave out the
    // last argument. The key passes as a C string and so ends at its first NUL byte.
    int isNew;
    Kez_HashEntry *hPtr = Kez_CreateHashEntry(tablePtr, key.c_str(), &isNew);
    if (isNewPtr != nullptr) {
        *isNewPtr = isNew;
    }
    return hPtr;
}

Kez_HashEntry *CreateWord(Kez_HashTable *tablePtr, uintptr_t word)
{
    int isNew;
    return Kez_CreateHashEntry(tablePtr, word, &isNew);
}

// Runs each test both with entries from the allocator and from a pool.
class HashTableTest : public testing::TestWithParam<bool> {
protected:
    // Each test calls this before touching the table. The key type is KEZ_STRING_KEYS,
    // KEZ_ONE_WORD_KEYS or, for array keys, the number of 32-bit words in a key.
    void Init(int64_t keyType)
    {
        if (GetParam()) {
            Kez_InitHashTableWithPool(&table, keyType);
        } else {
            Kez_InitHashTable(&table, keyType);
        }
        // The table member has no contents until Init fills it, so TearDown uses this flag to
        // avoid deleting a table that was never set up.
        initialised = true;
    }
    void TearDown() override
    {
        if (initialised) {
            Kez_DeleteHashTable(&table);
        }
    }
    Kez_HashTable table;
    bool initialised = false;
};

INSTANTIATE_TEST_SUITE_P(Entries, HashTableTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) {
                             // Puts the entry source into the test name, so a failure shows at
                             // once whether pooled or allocated entries were in use.
                             return info.param ? "Pool" : "Malloc";
                         });

TEST_P(HashTableTest, StringKeysCreateFindAndKey)
{
    Init(KEZ_STRING_KEYS);
    int isNew = -1;
    Kez_HashEntry *hPtr = CreateString(&table, "alpha", &isNew);
    EXPECT_EQ(isNew, 1);
    // The value of a fresh entry starts as null, which lets callers tell an unset value from a
    // stored one.
    EXPECT_EQ(Kez_GetHashValue(hPtr), nullptr);
    Kez_SetHashValue(hPtr, &table);

    // A different buffer with the same characters finds the same entry.
    std::string again = "alpha";
    // Creating an existing key returns the old entry with isNew 0. The value set above must
    // survive, which the next checks confirm.
    EXPECT_EQ(CreateString(&table, again, &isNew), hPtr);
    EXPECT_EQ(isNew, 0);
    EXPECT_EQ(Kez_GetHashValue(hPtr), &table);
    EXPECT_EQ(Kez_FindHashEntry(&table, again.c_str()), hPtr);
    EXPECT_STREQ(Kez_GetHashKey(&table, hPtr), "alpha");
    EXPECT_NE(Kez_GetHashKey(&table, hPtr), again.c_str());  // Stored inline.

    // Prefixes, extensions, the empty key and long keys are all distinct.
    const std::string longKey(5000, 'x');
    // Each key is looked up before it is created, so a comparison that stopped at a common prefix
    // would wrongly find "alpha" for "alph" or "alphaa". The 5000 characters rule out a fixed-size
    // key field.
    for (const std::string &key : {std::string("alph"), std::string("alphaa"), std::string(""), longKey}) {
        EXPECT_EQ(Kez_FindHashEntry(&table, key.c_str()), nullptr) << key.size();
        Kez_HashEntry *other = CreateString(&table, key, &isNew);
        EXPECT_EQ(isNew, 1);
        EXPECT_EQ(std::string(Kez_GetHashKey(&table, other)), key);
        EXPECT_EQ(Kez_FindHashEntry(&table, key.c_str()), other);
    }
    EXPECT_EQ(table.numEntries, 5u);
}

TEST_P(HashTableTest, StringHashCountsHighBytesAsNegative)
{
    Init(KEZ_STRING_KEYS);
    // The hash of each step is the old hash times 9 plus the next character, so "ab" gives 97 * 9
    // + 98 = 971.
    EXPECT_EQ(CreateString(&table, "ab")->hval, 97u * 9 + 98);
    // Byte 0x80 is added as -128, sign-extended to 64 bits. An unsigned reading would give 0x80
    // and change the order in which scripts see such keys.
    EXPECT_EQ(CreateString(&table, "\x80")->hval, 0xffffffffffffff80ULL);
    // The literal is split because a hex escape takes in every hex digit after it, and "a" is one.
    // The value is -127 * 9 + 97 = -1046, which is 0xfffffffffffffbea as an unsigned word.
    EXPECT_EQ(CreateString(&table, "\x81" "a")->hval, 0xfffffffffffffbeaULL);
    EXPECT_EQ(CreateString(&table, "\x01" "a")->hval, 0x6aULL);
}

TEST_P(HashTableTest, StringWalkOrderIsBucketOrderNewestFirst)
{
    Init(KEZ_STRING_KEYS);
    CreateString(&table, "a");
    CreateString(&table, "b");
    EXPECT_EQ(WalkStrings(&table), (std::vector<std::string>{"a", "b"}));

    // Buckets: d 0; a, e 1; b 2; c 3.
    for (const char *key : {"c", "d", "e"}) {
        CreateString(&table, key);
    }
    // The bucket is the hash masked with 3: "a" is 97 and "e" is 101, and both leave 1. New
    // entries go to the head of the chain, so "e" is walked before the older "a".
    EXPECT_EQ(WalkStrings(&table), (std::vector<std::string>{"d", "e", "a", "b", "c"}));
}

TEST_P(HashTableTest, GrowthByFourAtThreeEntriesPerBucket)
{
    Init(KEZ_STRING_KEYS);
    struct Step {
        int entries;
        uint64_t buckets, rebuild;
        int downShift;
    };
    // The rows come at the start, just below a threshold and right on it. The twelfth entry
    // reaches 3 * 4 and makes 16 buckets, while eleven still leave 4. Each growth multiplies the
    // buckets by four, which takes two more index bits, so downShift falls by 2 from 62.
    const Step steps[] = {
        {0, 4, 12, 62}, {11, 4, 12, 62}, {12, 16, 48, 60}, {47, 16, 48, 60},
        {48, 64, 192, 58}, {192, 256, 768, 56}, {768, 1024, 3072, 54},
    };
    int made = 0;
    for (const Step &step : steps) {
        // The counter carries over between steps, so each row adds only the missing entries to the
        // same table.
        for (; made < step.entries; made++) {
            CreateString(&table, "key" + std::to_string(made));
        }
        EXPECT_EQ(table.numEntries, static_cast<uint64_t>(step.entries));
        EXPECT_EQ(table.numBuckets, step.buckets) << step.entries;
        EXPECT_EQ(table.mask, step.buckets - 1);
        EXPECT_EQ(table.rebuildSize, step.rebuild);
        EXPECT_EQ(table.downShift, step.downShift);
    }
    // The first four buckets are stored in the table itself; once it has grown it must point to a
    // separate array.
    EXPECT_NE(table.buckets, table.staticBuckets);
    // Every key is still found after four growths.
    for (int i = 0; i < made; i++) {
        ASSERT_NE(Kez_FindHashEntry(&table, ("key" + std::to_string(i)).c_str()), nullptr) << i;
    }
}

// Expected orders are computed independently from the hash rules.
TEST_P(HashTableTest, StringWalkOrderAcrossGrowth)
{
    Init(KEZ_STRING_KEYS);
    // Eleven entries are one short of the first growth at twelve, so this order still belongs to
    // four buckets.
    for (int i = 0; i < 11; i++) {
        CreateString(&table, "k" + std::to_string(i));
    }
    EXPECT_EQ(WalkStrings(&table), (std::vector<std::string>{"k10", "k9", "k5", "k1", "k6", "k2", "k7",
                                                             "k3", "k8", "k4", "k0"}));
    // k10 and k1 share bucket 0 of 4 and bucket 4 of 16: growth reverses
    // them to k1, k10.
    CreateString(&table, "k11");
    // The twelfth entry, "k11", has already triggered the growth, so "k12" is added to the new
    // buckets and is not reversed. It stands ahead of "k3" in bucket 6, whereas "k11" was moved
    // with the others and now follows "k2" in bucket 5.
    CreateString(&table, "k12");
    EXPECT_EQ(table.numBuckets, 16u);
    EXPECT_EQ(table.buckets[4]->key.string, std::string("k1"));
    EXPECT_EQ(table.buckets[4]->nextPtr->key.string, std::string("k10"));
    EXPECT_EQ(WalkStrings(&table), (std::vector<std::string>{"k0", "k1", "k10", "k2", "k11", "k12", "k3",
                                                             "k4", "k5", "k6", "k7", "k8", "k9"}));
}

TEST_P(HashTableTest, OneWordKeys)
{
    Init(KEZ_ONE_WORD_KEYS);
    // Top two bits of key * 0x9e3779b97f4a7c13: 0 -> 0, 1 -> 2, 2 -> 0, 3 -> 3, 4 -> 1.
    for (uintptr_t key : {0, 1, 2, 3, 4}) {
        Kez_HashEntry *hPtr = CreateWord(&table, key);
        // The stored hash is the plain key. The multiplication only chooses the bucket.
        EXPECT_EQ(hPtr->hval, key);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(Kez_GetHashKey(&table, hPtr)), key);
    }
    EXPECT_EQ(WalkWords(&table), (std::vector<uintptr_t>{2, 0, 4, 1, 3}));

    // Pointers are compared by value, not by what they point at.
    char a[2] = "x", b[2] = "x";
    Kez_HashEntry *aPtr = CreateWord(&table, reinterpret_cast<uintptr_t>(a));
    // The two arrays hold the same text at different addresses, so the second must make an entry
    // of its own.
    EXPECT_NE(CreateWord(&table, reinterpret_cast<uintptr_t>(b)), aPtr);
    EXPECT_EQ(Kez_FindHashEntry(&table, a), aPtr);
    EXPECT_EQ(Kez_FindHashEntry(&table, 5), nullptr);
    // All bits set: a lookup that cut the key down to 32 bits on one side only would miss this
    // entry.
    const uintptr_t highKey = ~static_cast<uintptr_t>(0);
    Kez_HashEntry *highPtr = CreateWord(&table, highKey);
    EXPECT_EQ(Kez_FindHashEntry(&table, highKey), highPtr);
}

TEST_P(HashTableTest, OneWordWalkOrderAcrossTwoGrowths)
{
    Init(KEZ_ONE_WORD_KEYS);
    for (uintptr_t key = 1; key <= 50; key++) {
        CreateWord(&table, key);
    }
    // Fifty entries pass both thresholds: the twelfth makes 16 buckets and the 48th makes 64. The
    // index is then the top six bits of the product, since downShift is 58.
    EXPECT_EQ(table.numBuckets, 64u);
    EXPECT_EQ(WalkWords(&table),
              (std::vector<uintptr_t>{34, 13, 47, 26, 5,  39, 18, 31, 10, 44, 23, 2,  36, 15, 49, 28, 7,
                                      41, 20, 33, 12, 46, 25, 4,  38, 17, 30, 9,  43, 22, 1,  35, 14, 48,
                                      27, 6,  40, 19, 32, 11, 45, 24, 3,  37, 16, 50, 29, 8,  42, 21}));
}

// Words w[i] = 0x01010101 * (i + 1), with the top bit set in odd positions,
// so that both halves of every 64-bit pair and the bit order matter.
std::vector<uint32_t> TestWords(size_t n)
{
    std::vector<uint32_t> words(n);
    for (size_t i = 0; i < n; i++) {
        // For example, word 0 is 0x01010101 and word 1 is 0x02020202 with the top bit set,
        // 0x82020202.
        words[i] = static_cast<uint32_t>(0x01010101u * (i + 1)) ^ ((i & 1) ? 0x80000000u : 0u);
    }
    return words;
}

TEST(HashArrayKeys, HashOfEveryRemainderLength)
{
    // One table per length: 1 to 5 words cover every remainder, 6 to 13 one
    // and two full rounds of six.
    const uint64_t expected[] = {
        0xac3896253357cfedULL, 0x744fe5a5e607f483ULL, 0xd70ccf980f9f7557ULL, 0x82983734692196adULL,
        0xd3ac66a50a7ff0c3ULL, 0x23549062a4e8fcccULL, 0x5e24df37e6f98f15ULL, 0x629dfec7a8fcee93ULL,
        0x98aa10b1240b5130ULL, 0x934d649d93b114dcULL, 0x391921952e05012fULL, 0x1d39a2923ad069c0ULL,
        0x6e51ad314d6758dbULL,
    };
    for (size_t n = 1; n <= 13; n++) {
        Kez_HashTable table;
        // The key type is the word count itself, so each pass tests a table with a different key
        // length.
        Kez_InitHashTable(&table, static_cast<int64_t>(n));
        std::vector<uint32_t> words = TestWords(n);
        int isNew;
        Kez_HashEntry *hPtr = Kez_CreateHashEntry(&table, words.data(), &isNew);
        // These are fixed hash values, not ones computed here. Any change to the mixing would
        // alter the walk order of array-keyed tables and shows up at this line.
        EXPECT_EQ(hPtr->hval, expected[n - 1]) << n << " words";
        EXPECT_EQ(std::memcmp(Kez_GetHashKey(&table, hPtr), words.data(), n * 4), 0);
        Kez_DeleteHashTable(&table);
    }
}

TEST_P(HashTableTest, ArrayKeysCompareEveryWord)
{
    Init(3);
    std::vector<std::vector<uint32_t>> keys;
    for (uint32_t i = 0; i < 20; i++) {
        // The last word is the same in every key and the second follows from the first, so the
        // first word alone identifies a key when the order is read back below.
        keys.push_back({i, i * 7, 1});
    }
    for (const auto &key : keys) {
        int isNew;
        Kez_CreateHashEntry(&table, key.data(), &isNew);
        EXPECT_EQ(isNew, 1);
    }
    std::vector<uint32_t> order;
    Kez_HashSearch search;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&table, &search); hPtr != nullptr;
         hPtr = Kez_NextHashEntry(&search)) {
        order.push_back(reinterpret_cast<uint32_t *>(Kez_GetHashKey(&table, hPtr))[0]);
    }
    // Twenty entries have passed the threshold of 12 but not that of 48.
    EXPECT_EQ(table.numBuckets, 16u);
    EXPECT_EQ(order, (std::vector<uint32_t>{17, 0, 16, 14, 2, 10, 1, 19, 5, 6, 15, 12, 18, 3, 7, 8, 4, 13, 9, 11}));

    // A copy of a key finds it; a key differing only in its last word does not.
    std::vector<uint32_t> copy = keys[5];
    Kez_HashEntry *hPtr = Kez_FindHashEntry(&table, copy.data());
    ASSERT_NE(hPtr, nullptr);
    // Key 5 is {5, 35, 1}, so its second word confirms that the right entry was found.
    EXPECT_EQ(reinterpret_cast<uint32_t *>(Kez_GetHashKey(&table, hPtr))[1], 35u);
    copy[2] = 2;
    EXPECT_EQ(Kez_FindHashEntry(&table, copy.data()), nullptr);
}

TEST_P(HashTableTest, DeleteDuringWalkVisitsEveryEntryOnce)
{
    Init(KEZ_STRING_KEYS);
    const int n = 300;
    for (int i = 0; i < n; i++) {
        CreateString(&table, "item" + std::to_string(i));
    }
    const std::vector<std::string> before = WalkStrings(&table);

    // Delete every other entry right after it is returned.
    std::vector<std::string> seen, kept;
    Kez_HashSearch search;
    bool drop = true;
    // Deleting the current entry is allowed because the search already holds its successor. The
    // toggle sits in the loop's step, so the first entry is dropped, the second kept, and so on.
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&table, &search); hPtr != nullptr;
         hPtr = Kez_NextHashEntry(&search), drop = !drop) {
        // The key lives inside the entry, so it has to be copied before the entry may be deleted.
        seen.emplace_back(Kez_GetHashKey(&table, hPtr));
        if (drop) {
            Kez_DeleteHashEntry(&table, hPtr);
        } else {
            kept.push_back(seen.back());
        }
    }
    // Equality with the earlier walk shows that no entry was skipped or returned twice despite the
    // deletions.
    EXPECT_EQ(seen, before);
    EXPECT_EQ(table.numEntries, kept.size());
    // Deleting must also leave the remaining entries in their old relative order.
    EXPECT_EQ(WalkStrings(&table), kept);
    // The table never shrinks.
    EXPECT_EQ(table.numBuckets, 256u);

    // Then delete the rest, each right after it is returned.
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&table, &search); hPtr != nullptr;
         hPtr = Kez_NextHashEntry(&search)) {
        Kez_DeleteHashEntry(&table, hPtr);
    }
    EXPECT_EQ(table.numEntries, 0u);
    EXPECT_TRUE(WalkStrings(&table).empty());
    for (const std::string &key : before) {
        ASSERT_EQ(Kez_FindHashEntry(&table, key.c_str()), nullptr);
    }
}

// Deleted entries make room for new ones (a fixed pool reuses them).
TEST_P(HashTableTest, DeleteAndRecreateWords)
{
    Init(KEZ_ONE_WORD_KEYS);
    for (int round = 0; round < 3; round++) {
        for (uintptr_t key = 1; key <= 1000; key++) {
            // Multiples of 16 have four zero low bits, like aligned addresses. From the second
            // round on the even keys are still present and are merely found again, so only the 500
            // odd ones are new and the total is 1000 each time.
            CreateWord(&table, key * 16);
        }
        EXPECT_EQ(table.numEntries, 1000u);
        for (uintptr_t key = 1; key <= 1000; key += 2) {
            Kez_HashEntry *hPtr = Kez_FindHashEntry(&table, key * 16);
            ASSERT_NE(hPtr, nullptr);
            Kez_DeleteHashEntry(&table, hPtr);
        }
        EXPECT_EQ(table.numEntries, 500u);
        for (uintptr_t key = 1; key <= 1000; key++) {
            // Only the odd keys were deleted, so exactly the even ones must still be found.
            ASSERT_EQ(Kez_FindHashEntry(&table, key * 16) != nullptr, key % 2 == 0) << key;
        }
    }
}

TEST(HashTable, DeletedTableCanBeInitialisedAgain)
{
    Kez_HashTable table;
    Kez_InitHashTableWithPool(&table, KEZ_STRING_KEYS);
    for (int i = 0; i < 100; i++) {
        CreateString(&table, std::to_string(i));
    }
    Kez_DeleteHashTable(&table);
    EXPECT_EQ(table.pool, nullptr);
    // A walk of a deleted table finds nothing.
    EXPECT_TRUE(WalkStrings(&table).empty());

    // Setting up the same structure again with another key type must leave nothing of the old
    // state: it starts once more with four buckets, although it had grown before.
    Kez_InitHashTable(&table, KEZ_ONE_WORD_KEYS);
    EXPECT_EQ(table.numBuckets, 4u);
    CreateWord(&table, 7);
    EXPECT_NE(Kez_FindHashEntry(&table, 7), nullptr);
    Kez_DeleteHashTable(&table);
}

TEST(HashTableDeathTest, MisuseIsFatal)
{
    // In this style the child starts the test program afresh and runs up to the death statement,
    // instead of continuing from a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Kez_HashTable table;
    Kez_InitHashTable(&table, KEZ_STRING_KEYS);
    Kez_DeleteHashTable(&table);
    int isNew;
    // Matchers, not regular expressions: Tcl's private headers bring their
    // own regex.h, which the test library's regex record does not agree with.
    EXPECT_DEATH(Kez_FindHashEntry(&table, "a"),
                 testing::HasSubstr("called Kez_FindHashEntry on deleted table"));
    EXPECT_DEATH(Kez_CreateHashEntry(&table, "a", &isNew),
                 testing::HasSubstr("called Kez_CreateHashEntry on deleted table"));

    // An entry of another table is not in this one's chain.
    Kez_HashTable one, other;
    Kez_InitHashTable(&one, KEZ_STRING_KEYS);
    Kez_InitHashTable(&other, KEZ_STRING_KEYS);
    CreateString(&one, "a");
    // Both entries have the same key and so the same hash. The search in the first table reaches
    // the right bucket, and only the address tells it that this entry is not its own.
    Kez_HashEntry *stray = CreateString(&other, "a");
    EXPECT_DEATH(Kez_DeleteHashEntry(&one, stray),
                 testing::HasSubstr("malformed bucket chain in Kez_DeleteHashEntry"));
    // The fatal call happened in a child process, so both tables are still intact here and need
    // deleting as usual.
    Kez_DeleteHashTable(&one);
    Kez_DeleteHashTable(&other);
}

// The name only labels a failing case. The keys are inserted in the order given, and the expected
// text is compared whole.
struct StatsCase {
    const char *name;
    std::vector<std::string> keys;
    const char *expected;
};

TEST(HashStats, Text)
{
    // The average counts one step for each entry up to and including the one sought. Five letters
    // give three chains of one and one of two: (1 + 1 + 1 + 1 + 2) / 5 = 1.20. The chain of eleven
    // gives 66 / 11 = 6.00, and eleven is the most that fit before the table grows and splits it.
    // The empty table must give 0.00 without dividing by its zero entries.
    const StatsCase cases[] = {
        {"empty", {},
         "0 entries in table, 4 buckets\n"
         "number of buckets with 0 entries: 4\n"
         "number of buckets with 1 entries: 0\n"
         "number of buckets with 2 entries: 0\n"
         "number of buckets with 3 entries: 0\n"
         "number of buckets with 4 entries: 0\n"
         "number of buckets with 5 entries: 0\n"
         "number of buckets with 6 entries: 0\n"
         "number of buckets with 7 entries: 0\n"
         "number of buckets with 8 entries: 0\n"
         "number of buckets with 9 entries: 0\n"
         "number of buckets with 10 or more entries: 0\n"
         "average search distance for entry: 0.00\n"
         "maximum search distance for entry: 0"},
        {"five letters", {"a", "b", "c", "d", "e"},
         "5 entries in table, 4 buckets\n"
         "number of buckets with 0 entries: 0\n"
         "number of buckets with 1 entries: 3\n"
         "number of buckets with 2 entries: 1\n"
         "number of buckets with 3 entries: 0\n"
         "number of buckets with 4 entries: 0\n"
         "number of buckets with 5 entries: 0\n"
         "number of buckets with 6 entries: 0\n"
         "number of buckets with 7 entries: 0\n"
         "number of buckets with 8 entries: 0\n"
         "number of buckets with 9 entries: 0\n"
         "number of buckets with 10 or more entries: 0\n"
         "average search distance for entry: 1.20\n"
         "maximum search distance for entry: 2"},
        // Eleven keys whose hashes are multiples of four share bucket 0.
        {"one long chain", {"d", "h", "l", "p", "t", "x", "|", "ac", "ag", "ak", "ao"},
         "11 entries in table, 4 buckets\n"
         "number of buckets with 0 entries: 3\n"
         "number of buckets with 1 entries: 0\n"
         "number of buckets with 2 entries: 0\n"
         "number of buckets with 3 entries: 0\n"
         "number of buckets with 4 entries: 0\n"
         "number of buckets with 5 entries: 0\n"
         "number of buckets with 6 entries: 0\n"
         "number of buckets with 7 entries: 0\n"
         "number of buckets with 8 entries: 0\n"
         "number of buckets with 9 entries: 0\n"
         "number of buckets with 10 or more entries: 1\n"
         "average search distance for entry: 6.00\n"
         "maximum search distance for entry: 11"},
    };
    for (const StatsCase &c : cases) {
        Kez_HashTable table;
        Kez_InitHashTable(&table, KEZ_STRING_KEYS);
        for (const std::string &key : c.keys) {
            CreateString(&table, key);
        }
        char *text = Kez_HashStats(&table);
        EXPECT_STREQ(text, c.expected) << c.name;
        // The statistics text is allocated for the caller, who has to release it with Kez_Free.
        Kez_Free(text);
        Kez_DeleteHashTable(&table);
    }
}

// A reference model of the table (buckets as vectors, newest first) checks
// the walk order through several growths with deletions mixed in.
struct ModelTable {
    // Four buckets to begin with, like the real table.
    std::vector<std::vector<std::string>> buckets = std::vector<std::vector<std::string>>(4);
    int shift = 62;

    static uint64_t Hash(const std::string &key)
    {
        uint64_t h = 0;
        for (char c : key) {
            // The cast to signed char makes bytes above 0x7f negative even where plain char is
            // unsigned. Widening to int64_t before the unsigned cast then keeps the sign in the
            // upper bits.
            h = h * 9 + static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(c)));
        }
        return h;
    }
    // Masking works as a remainder because the bucket count starts at 4 and only grows by factors
    // of four, so it stays a power of two.
    size_t Index(const std::string &key) const { return Hash(key) & (buckets.size() - 1); }
    // The count passed must already include the new key. The key is inserted first and the growth
    // follows, so it takes part in the rebuild as in the real table.
    void Insert(const std::string &key, size_t count)
    {
        auto &chain = buckets[Index(key)];
        chain.insert(chain.begin(), key);
        if (count >= buckets.size() * 3) {
            std::vector<std::vector<std::string>> old = std::move(buckets);
            // The new size has to be in place before the keys are moved, because Index reads it
            // from buckets.
            buckets.assign(old.size() * 4, {});
            for (const auto &oldChain : old) {
                for (const std::string &k : oldChain) {
                    auto &to = buckets[Index(k)];
                    // Chains are read from the head and inserted at the head, so keys that stay
                    // together come out in reverse order, as "k1" and "k10" do in the test of
                    // growth.
                    to.insert(to.begin(), k);
                }
            }
        }
    }
    void Erase(const std::string &key)
    {
        auto &chain = buckets[Index(key)];
        for (auto it = chain.begin(); it != chain.end(); ++it) {
            if (*it == key) {
                // Erasing invalidates the iterator, so the function returns at once. Keys are
                // unique, so there is no second match to look for.
                chain.erase(it);
                return;
            }
        }
    }
    std::vector<std::string> Walk() const
    {
        std::vector<std::string> keys;
        for (const auto &chain : buckets) {
            keys.insert(keys.end(), chain.begin(), chain.end());
        }
        return keys;
    }
};

TEST_P(HashTableTest, MatchesModelWithHighBytesAndDeletions)
{
    Init(KEZ_STRING_KEYS);
    ModelTable model;
    size_t count = 0;
    for (int i = 0; i < 3000; i++) {
        // Keys with bytes above 0x7f so the signed hashing shows in large tables.
        std::string key = "n" + std::to_string(i * 7919 % 3001);
        // The numbers are all different, since 3001 is prime and does not divide 7919, which is
        // why every insertion must report a new key. The appended byte runs from 0x80 to 0xe3.
        key += static_cast<char>(0x80 + i % 100);
        int isNew;
        CreateString(&table, key, &isNew);
        ASSERT_EQ(isNew, 1);
        // Raises the count first, as Insert expects the number of entries including this one.
        model.Insert(key, ++count);
        if (i % 5 == 4) {
            // Rebuilds the key made two rounds earlier. The indices removed are 2, 7, 12 and so
            // on, so each victim exists and none is chosen twice.
            const std::string victim = "n" + std::to_string((i - 2) * 7919 % 3001) +
                                       static_cast<char>(0x80 + (i - 2) % 100);
            Kez_DeleteHashEntry(&table, Kez_FindHashEntry(&table, victim.c_str()));
            model.Erase(victim);
            count--;
        }
    }
    // After 600 deletions 2400 entries remain. Equal bucket counts show that both sides grew at
    // the same moments, which matters because each growth reverses chains and so affects the final
    // order.
    EXPECT_EQ(table.numBuckets, model.buckets.size());
    EXPECT_EQ(table.numEntries, count);
    EXPECT_EQ(WalkStrings(&table), model.Walk());
}

} // namespace
