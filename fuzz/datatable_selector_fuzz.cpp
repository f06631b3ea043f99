// Resolves arbitrary words as row and column selectors of a small
// table (positions, labels with dashes, shared labels, tags, ranges), walks
// what they select, and resolves the word as a list of selectors.

#include <cstring>
#include <string>

#include "kezDataTable.h"
#include "kezFuzz.h"

namespace {

// Builds the table on the first call and keeps it in a static, so every later input resolves
// against the same table and callers must not free it.
Kez_Table *FuzzTable(Tcl_Interp *interp)
{
    static Kez_Table *table = nullptr;
    if (table != nullptr) {
        return table;
    }
    kez_table_create(interp, "fuzz", &table);
    Kez_TableRow *rows[6];
    kez_table_extend_rows(interp, table, 6, rows);
    kez_table_extend_columns(interp, table, 3, nullptr);
    // Rows 2 and 4 share one label, so "dup" can match more than one row, while the dash in "a-b"
    // also occurs in range-like words.
    kez_table_set_row_label(interp, table, rows[1], "a-b");
    kez_table_set_row_label(interp, table, rows[2], "dup");
    kez_table_set_row_label(interp, table, rows[4], "dup");
    kez_table_set_row_label(interp, table, rows[5], "");
    kez_table_set_row_tag(interp, table, rows[0], "t");
    kez_table_set_row_tag(interp, table, rows[3], "t");
    kez_table_set_row_tag(interp, table, nullptr, "none");
    kez_table_set_column_tag(interp, table, kez_table_get_column_by_index(table, 1), "c");
    return table;
}

// Tries the whole word as one selector. Results are dropped and the loop bodies are empty because
// the stepping itself is the test; a word that fails to resolve just skips its loop.
void Walk(Tcl_Interp *interp, Kez_Table *table, Tcl_Obj *objPtr)
{
    const char *text;
    kez_table_row_spec(table, objPtr, &text);
    kez_table_column_spec(table, objPtr, &text);
    Kez_TableIterator iter;
    if (kez_table_iterate_rows(interp, table, objPtr, &iter) == TCL_OK) {
        for (Kez_TableRow *r = kez_table_first_tagged_row(&iter); r != nullptr;
             r = kez_table_next_tagged_row(&iter)) {
        }
    }
    if (kez_table_iterate_columns(interp, table, objPtr, &iter) == TCL_OK) {
        for (Kez_TableColumn *c = kez_table_first_tagged_column(&iter); c != nullptr;
             c = kez_table_next_tagged_column(&iter)) {
        }
    }
    // The row lookup gets an interpreter for its error message, the column lookup none, so both
    // ways of failing are run.
    kez_table_get_row(interp, table, objPtr);
    kez_table_get_column(nullptr, table, objPtr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    Tcl_Interp *interp = KezFuzzInterp();
    Kez_Table *table = FuzzTable(interp);
    std::string word(reinterpret_cast<const char *>(data), size);
    Tcl_Obj *objPtr = Tcl_NewStringObj(word.data(), static_cast<int>(word.size()));
    Tcl_IncrRefCount(objPtr);
    // Walk goes first, while the object is still a plain string; the list call below converts its
    // internal form. The word "a-b dup" is one selector here and two there.
    Walk(interp, table, objPtr);
    int objc;
    Tcl_Obj **objv;
    if (Tcl_ListObjGetElements(nullptr, objPtr, &objc, &objv) == TCL_OK) {
        Kez_TableIterator iter;
        if (kez_table_iterate_rows_objv(interp, table, objc, objv, &iter) == TCL_OK) {
            for (Kez_TableRow *r = kez_table_first_tagged_row(&iter); r != nullptr;
                 r = kez_table_next_tagged_row(&iter)) {
            }
            // Reached only when the iterator was set up successfully.
            kez_table_free_iterator_objv(&iter);
        }
    }
    Tcl_DecrRefCount(objPtr);
    Tcl_ResetResult(interp);
    return 0;
}
