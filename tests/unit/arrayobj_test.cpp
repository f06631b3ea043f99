// Tests of the "array" Tcl object type in a real interpreter: conversion
// from lists (duplicates, odd length, malformed text), the text form in
// bucket order, duplication and reference counting of the values.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kez.h"
#include "kezArrayObj.h"

namespace {

class ArrayObjTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Tcl_FindExecutable(nullptr);
        interp = Tcl_CreateInterp();
        ASSERT_EQ(Tcl_Init(interp), TCL_OK) << Tcl_GetStringResult(interp);
        ASSERT_EQ(Kez_TclInit(interp), TCL_OK) << Tcl_GetStringResult(interp);
    }
    void TearDown() override { Tcl_DeleteInterp(interp); }

    // The value of FIELD in the array table, or "MISSING".
    static std::string Field(Kez_HashTable *tablePtr, const char *field)
    {
        Kez_HashEntry *hPtr = Kez_FindHashEntry(tablePtr, field);
        if (hPtr == nullptr) {
            return "MISSING";
        }
        return Tcl_GetString(static_cast<Tcl_Obj *>(Kez_GetHashValue(hPtr)));
    }

    Tcl_Interp *interp = nullptr;
};

// Holds one reference on a new object for the length of a test.
struct ObjRef {
    explicit ObjRef(Tcl_Obj *o) : objPtr(o) { Tcl_IncrRefCount(objPtr); }
    ~ObjRef() { Tcl_DecrRefCount(objPtr); }
    ObjRef(const ObjRef &) = delete;
    ObjRef &operator=(const ObjRef &) = delete;
    Tcl_Obj *objPtr;
};

TEST_F(ArrayObjTest, StartUpRegistersTheType)
{
    const Tcl_ObjType *typePtr = Tcl_GetObjType("array");
    ASSERT_NE(typePtr, nullptr);
    ObjRef obj(Tcl_NewStringObj("k v", -1));
    ASSERT_EQ(Tcl_ConvertToType(interp, obj.objPtr, typePtr), TCL_OK);
    EXPECT_EQ(Kez_IsArrayObj(obj.objPtr), 1);
}

TEST_F(ArrayObjTest, ConversionFromLists)
{
    struct {
        const char *text;
        uint64_t numFields;
        const char *a, *b;
    } cases[] = {
        {"a 1 b 2 a 3", 2, "3", "2"}, // A later duplicate wins.
        {"a 1 b", 2, "1", ""},        // An odd last field is empty.
        {"", 0, "MISSING", "MISSING"},
        {"{a} {x y} b {}", 2, "x y", ""},
    };
    for (const auto &c : cases) {
        ObjRef obj(Tcl_NewStringObj(c.text, -1));
        Kez_HashTable *tablePtr = nullptr;
        ASSERT_EQ(Kez_GetArrayFromObj(interp, obj.objPtr, &tablePtr), TCL_OK)
            << c.text;
        EXPECT_EQ(Kez_IsArrayObj(obj.objPtr), 1);
        EXPECT_EQ(tablePtr->numEntries, c.numFields) << c.text;
        EXPECT_EQ(Field(tablePtr, "a"), c.a) << c.text;
        EXPECT_EQ(Field(tablePtr, "b"), c.b) << c.text;
        // The text it came from stays its text.
        EXPECT_STREQ(Tcl_GetString(obj.objPtr), c.text);
        // A second request returns the same table.
        Kez_HashTable *againPtr = nullptr;
        ASSERT_EQ(Kez_GetArrayFromObj(interp, obj.objPtr, &againPtr), TCL_OK);
        EXPECT_EQ(againPtr, tablePtr);
    }
}

TEST_F(ArrayObjTest, ConversionKeepsTheValueOfAListWithoutText)
{
    // Pure lists have no text yet: converting them must not make their
    // text from the table (bucket order, merged duplicates, an added
    // empty value), which would change the value that scripts see.
    struct {
        std::vector<const char *> words;
        const char *text;
    } cases[] = {
        {{"c", "d", "a", "b"}, "c d a b"},
        {{"a", "1", "a", "3"}, "a 1 a 3"},
        {{"a", "1", "b"}, "a 1 b"},
        {{"x y", "{"}, "{x y} \\{"},
    };
    for (const auto &c : cases) {
        ObjRef obj(Tcl_NewListObj(0, nullptr));
        for (const char *w : c.words) {
            Tcl_ListObjAppendElement(nullptr, obj.objPtr,
                                     Tcl_NewStringObj(w, -1));
        }
        ASSERT_EQ(obj.objPtr->bytes, nullptr);
        Kez_HashTable *tablePtr = nullptr;
        ASSERT_EQ(Kez_GetArrayFromObj(interp, obj.objPtr, &tablePtr), TCL_OK);
        EXPECT_EQ(Kez_IsArrayObj(obj.objPtr), 1);
        EXPECT_STREQ(Tcl_GetString(obj.objPtr), c.text);
    }
}

TEST_F(ArrayObjTest, MalformedListIsAnErrorAndLeavesTheObject)
{
    ObjRef obj(Tcl_NewIntObj(5));
    Tcl_SetStringObj(obj.objPtr, "a {b", -1);
    Kez_HashTable *tablePtr = nullptr;
    EXPECT_EQ(Kez_GetArrayFromObj(interp, obj.objPtr, &tablePtr), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "unmatched open brace in list");
    EXPECT_EQ(tablePtr, nullptr);
    EXPECT_EQ(Kez_IsArrayObj(obj.objPtr), 0);
    EXPECT_STREQ(Tcl_GetString(obj.objPtr), "a {b");
    // Without an interpreter the failure is silent.
    EXPECT_EQ(Kez_GetArrayFromObj(nullptr, obj.objPtr, &tablePtr), TCL_ERROR);
}

TEST_F(ArrayObjTest, NewArrayObjAndItsTextInBucketOrder)
{
    Tcl_Obj *words[] = {
        Tcl_NewStringObj("c", -1), Tcl_NewStringObj("d", -1),
        Tcl_NewStringObj("a", -1), Tcl_NewStringObj("b", -1),
    };
    for (Tcl_Obj *w : words) {
        Tcl_IncrRefCount(w);
    }
    ObjRef obj(Kez_NewArrayObj(4, words));
    EXPECT_EQ(Kez_IsArrayObj(obj.objPtr), 1);
    EXPECT_EQ(obj.objPtr->bytes, nullptr); // No text until asked.
    // "a" falls in bucket 1 and "c" in bucket 3 of a new table.
    EXPECT_STREQ(Tcl_GetString(obj.objPtr), "a b c d");
    EXPECT_EQ(words[1]->refCount, 2); // The value is held, not copied.
    for (Tcl_Obj *w : words) {
        Tcl_DecrRefCount(w);
    }

    // Duplicates replace earlier values; an odd last key gets "".
    Tcl_Obj *dups[] = {
        Tcl_NewStringObj("k", -1), Tcl_NewStringObj("old", -1),
        Tcl_NewStringObj("k", -1), Tcl_NewStringObj("new one", -1),
        Tcl_NewStringObj("odd", -1),
    };
    Tcl_IncrRefCount(dups[1]);
    ObjRef obj2(Kez_NewArrayObj(5, dups));
    EXPECT_EQ(dups[1]->refCount, 1); // Released when it was replaced.
    Tcl_DecrRefCount(dups[1]);
    Kez_HashTable *tablePtr = nullptr;
    ASSERT_EQ(Kez_GetArrayFromObj(interp, obj2.objPtr, &tablePtr), TCL_OK);
    EXPECT_EQ(Field(tablePtr, "k"), "new one");
    EXPECT_EQ(Field(tablePtr, "odd"), "");
    // The text is a proper list: it reads back as the same fields.
    Tcl_Obj *copyPtr = Tcl_NewStringObj(Tcl_GetString(obj2.objPtr), -1);
    ObjRef copy(copyPtr);
    ASSERT_EQ(Kez_GetArrayFromObj(interp, copy.objPtr, &tablePtr), TCL_OK);
    EXPECT_EQ(Field(tablePtr, "k"), "new one");
    EXPECT_EQ(Field(tablePtr, "odd"), "");

    ObjRef empty(Kez_NewArrayObj(0, nullptr));
    EXPECT_STREQ(Tcl_GetString(empty.objPtr), "");
}

TEST_F(ArrayObjTest, DuplicateIsIndependent)
{
    Tcl_Obj *value = Tcl_NewStringObj("v", -1);
    Tcl_IncrRefCount(value);
    Tcl_Obj *words[] = {Tcl_NewStringObj("f", -1), value};
    Tcl_Obj *orig = Kez_NewArrayObj(2, words);
    Tcl_IncrRefCount(orig);
    Tcl_Obj *dup = Tcl_DuplicateObj(orig);
    Tcl_IncrRefCount(dup);
    EXPECT_EQ(Kez_IsArrayObj(dup), 1);
    EXPECT_EQ(value->refCount, 3); // Shared by both tables.
    Kez_HashTable *origTable = nullptr, *dupTable = nullptr;
    ASSERT_EQ(Kez_GetArrayFromObj(interp, orig, &origTable), TCL_OK);
    ASSERT_EQ(Kez_GetArrayFromObj(interp, dup, &dupTable), TCL_OK);
    EXPECT_NE(origTable, dupTable);
    Tcl_DecrRefCount(orig); // Freeing the original leaves the copy whole.
    EXPECT_EQ(value->refCount, 2);
    EXPECT_EQ(Field(dupTable, "f"), "v");
    EXPECT_STREQ(Tcl_GetString(dup), "f v");
    Tcl_DecrRefCount(dup);
    EXPECT_EQ(value->refCount, 1);
    Tcl_DecrRefCount(value);
}

TEST_F(ArrayObjTest, CopyOfAValueWithoutTextIsTheSameValue)
{
    // Fields that share a bucket are walked in another order by the copy's
    // table, so the copy would show the same fields in another order.
    for (int numFields = 2; numFields < 40; numFields++) {
        std::vector<Tcl_Obj *> words;
        for (int i = 0; i < numFields; i++) {
            words.push_back(
                Tcl_NewStringObj(("k" + std::to_string(i)).c_str(), -1));
            words.push_back(Tcl_NewIntObj(i));
        }
        ObjRef orig(Kez_NewArrayObj(static_cast<int>(words.size()),
                                    words.data()));
        ASSERT_EQ(orig.objPtr->bytes, nullptr);
        ObjRef copy(Tcl_DuplicateObj(orig.objPtr));
        EXPECT_EQ(Kez_IsArrayObj(copy.objPtr), 1);
        std::string copyText = Tcl_GetString(copy.objPtr);
        EXPECT_EQ(copyText, Tcl_GetString(orig.objPtr)) << numFields;
    }
}

TEST_F(ArrayObjTest, ScriptsSeeAListAndTypesCanChange)
{
    Tcl_Obj *words[] = {Tcl_NewStringObj("x", -1), Tcl_NewIntObj(1),
                        Tcl_NewStringObj("y", -1),
                        Tcl_NewStringObj("two words", -1)};
    ObjRef obj(Kez_NewArrayObj(4, words));
    ASSERT_NE(Tcl_SetVar2Ex(interp, "v", nullptr, obj.objPtr,
                            TCL_LEAVE_ERR_MSG),
              nullptr);
    ASSERT_EQ(Tcl_Eval(interp, "list [llength $v] [dict get $v y]"), TCL_OK)
        << Tcl_GetStringResult(interp);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "4 {two words}");
    // The value became a list or dict; its text was kept through the
    // change of type.
    EXPECT_EQ(Kez_IsArrayObj(obj.objPtr), 0);
    EXPECT_STREQ(Tcl_GetString(obj.objPtr), "x 1 y {two words}");
    // And it converts back.
    Kez_HashTable *tablePtr = nullptr;
    ASSERT_EQ(Kez_GetArrayFromObj(interp, obj.objPtr, &tablePtr), TCL_OK);
    EXPECT_EQ(Field(tablePtr, "x"), "1");
}

} // namespace
