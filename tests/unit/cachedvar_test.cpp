// Tests of cached variables handed to Tcl by a variable resolver, the way
// per-row expressions use them: Tcl reads the records as its own scalar
// variables, a name resolved again gets the same record with its new
// value, and freeing the table releases every value.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "kez.h"
#include "kezCachedVar.h"
#include "tclInt.h"  // Tcl_AddInterpResolvers and the resolver records

namespace {

// What the resolver serves: the current "row" and the cache of records.
struct Row {
    Kez_HashTable cache;
    std::map<std::string, Tcl_Obj *> cells;
};

Row *currentRow = nullptr;

int ResolveCell(Tcl_Interp *, const char *name, Tcl_Namespace *, int,
                Tcl_Var *rPtr)
{
    if (currentRow == nullptr) {
        return TCL_CONTINUE;
    }
    auto it = currentRow->cells.find(name);
    if (it == currentRow->cells.end()) {
        return TCL_CONTINUE;
    }
    Kez_CachedVar *varPtr =
        Kez_GetCachedVar(&currentRow->cache, name, it->second);
    *rPtr = reinterpret_cast<Tcl_Var>(varPtr);
    return TCL_OK;
}

class CachedVarTest : public ::testing::Test {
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
        Tcl_AddInterpResolvers(interp, "cells", nullptr, ResolveCell, nullptr);
        Kez_InitHashTable(&row.cache, KEZ_STRING_KEYS);
        currentRow = &row;
    }
    void TearDown() override
    {
        currentRow = nullptr;
        for (auto &cell : row.cells) {
            Tcl_DecrRefCount(cell.second);
        }
        Tcl_DeleteInterp(interp);
    }

    void SetCell(const char *name, Tcl_Obj *objPtr)
    {
        Tcl_IncrRefCount(objPtr);
        auto it = row.cells.find(name);
        if (it != row.cells.end()) {
            Tcl_DecrRefCount(it->second);
            it->second = objPtr;
        } else {
            row.cells[name] = objPtr;
        }
    }

    std::string Eval(const char *script)
    {
        if (Tcl_Eval(interp, script) != TCL_OK) {
            return std::string("ERROR: ") + Tcl_GetStringResult(interp);
        }
        return Tcl_GetStringResult(interp);
    }

    Tcl_Interp *interp = nullptr;
    Row row;
};

TEST_F(CachedVarTest, TclReadsTheRecordsAsVariables)
{
    SetCell("a", Tcl_NewIntObj(2));
    SetCell("b", Tcl_NewStringObj("40", -1));
    EXPECT_EQ(Eval("expr {$a + $b}"), "42");
    EXPECT_EQ(Eval("set b"), "40");
    EXPECT_EQ(Eval("info exists a"), "1");
    // Names the resolver does not serve are ordinary variables.
    EXPECT_EQ(Eval("set c 1; expr {$c + $a}"), "3");
    Kez_FreeCachedVars(&row.cache);
}

TEST_F(CachedVarTest, SecondResolutionGivesTheSameRecord)
{
    Tcl_Obj *first = Tcl_NewStringObj("first", -1);
    Tcl_Obj *second = Tcl_NewStringObj("second", -1);
    Tcl_IncrRefCount(first);
    Tcl_IncrRefCount(second);
    Kez_CachedVar *v1 = Kez_GetCachedVar(&row.cache, "col", first);
    EXPECT_EQ(v1->flags, 0);
    EXPECT_EQ(v1->value.objPtr, first);
    EXPECT_EQ(first->refCount, 2);
    Kez_CachedVar *v2 = Kez_GetCachedVar(&row.cache, "col", second);
    EXPECT_EQ(v1, v2);
    EXPECT_EQ(v2->value.objPtr, second);
    EXPECT_EQ(first->refCount, 1); // The earlier value was released.
    EXPECT_EQ(second->refCount, 2);
    // Handing in the value it already holds must not free it.
    Kez_GetCachedVar(&row.cache, "col", second);
    EXPECT_EQ(second->refCount, 2);
    EXPECT_EQ(row.cache.numEntries, 1u);
    Kez_FreeCachedVars(&row.cache);
    EXPECT_EQ(second->refCount, 1);
    Tcl_DecrRefCount(first);
    Tcl_DecrRefCount(second);
}

TEST_F(CachedVarTest, RowsChangeUnderOneScript)
{
    // The same compiled expression evaluated per row sees each row's value.
    Tcl_Obj *script = Tcl_NewStringObj("expr {$x * 2}", -1);
    Tcl_IncrRefCount(script);
    std::string results;
    for (int i = 1; i <= 3; i++) {
        SetCell("x", Tcl_NewIntObj(i));
        ASSERT_EQ(Tcl_EvalObjEx(interp, script, 0), TCL_OK)
            << Tcl_GetStringResult(interp);
        results += Tcl_GetStringResult(interp);
    }
    EXPECT_EQ(results, "246");
    Tcl_DecrRefCount(script);
    Kez_FreeCachedVars(&row.cache);
}

TEST_F(CachedVarTest, ScriptsThatWriteOrUnsetAreSafe)
{
    SetCell("a", Tcl_NewIntObj(1));
    // A script may write the stand-in (Tcl swaps the value it holds) or
    // unset it (Tcl drops the value); freeing must cope with both.
    EXPECT_EQ(Eval("set a 5"), "5");
    // Each resolution hands in the cell again.
    EXPECT_EQ(Eval("expr {$a + 1}"), "2");
    Kez_FreeCachedVars(&row.cache);
    Kez_InitHashTable(&row.cache, KEZ_STRING_KEYS);
    EXPECT_EQ(Eval("unset a"), "");
    // The next resolution makes it a plain scalar holding the cell again.
    EXPECT_EQ(Eval("set a"), "1");
    Kez_FreeCachedVars(&row.cache);
}

TEST_F(CachedVarTest, DeathOnNullValue)
{
    EXPECT_DEATH(Kez_GetCachedVar(&row.cache, "x", nullptr),
                 ::testing::HasSubstr("objPtr != NULL"));
    Kez_FreeCachedVars(&row.cache);
}

} // namespace
