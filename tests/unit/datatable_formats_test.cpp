// The data-table format registry of an interpreter: formats registered by
// packages, built-in names taken over, and what deleting the interpreter
// frees (the leak check of the sanitized runs sees what it does not).

#include <gtest/gtest.h>

#include <string>

#include "kez.h"
#include "kezDataTable.h"
#include "kezTestAlloc.h"

namespace {

int ImportNothing(Kez_Table *, Tcl_Interp *interp, int, Tcl_Obj *const *)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj("imported", -1));
    return TCL_OK;
}

TEST(DataTableFormats, RegisteredFormatsLiveAndDieWithTheInterpreter)
{
    Tcl_FindExecutable(nullptr);
    for (int round = 0; round < 2; round++) {
        Tcl_Interp *interp = Tcl_CreateInterp();
        ASSERT_EQ(Kez_TclInit(interp), TCL_OK) << Tcl_GetStringResult(interp);
        // A new name, the same name again, and a built-in name.
        for (const char *name : {"mine", "mine", "csv"}) {
            EXPECT_EQ(kez_table_register_format(interp, name, ImportNothing,
                                                nullptr),
                      TCL_OK);
        }
        ASSERT_EQ(Tcl_Eval(interp, "::kez::datatable create t; "
                                   "t import mine"),
                  TCL_OK)
            << Tcl_GetStringResult(interp);
        EXPECT_STREQ(Tcl_GetStringResult(interp), "imported");
        Tcl_DeleteInterp(interp);
    }
}

} // namespace
