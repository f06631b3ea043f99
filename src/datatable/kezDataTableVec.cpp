// kezDataTableVec.cpp --
//
// The data-table format "vector" (package kez_datatable_vector): exports
// columns into vectors (element i the cell of the row at position i as a
// double, NaN when empty or not a number) and imports vectors into columns
// of type double.
//
// Resizing a vector and writing cells run scripts (vector traces, table
// write traces) that may destroy the vector, rows or columns: the vector is
// held and checked after its resize, an import copies the elements before
// it writes, and the table is held.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kez.h"
#include "kezDataTable.h"
#include "kezDataTableFmt.h"
#include "kezVector.h"

using kezfmt::SetResult;

namespace {

// Pairs Tcl_Preserve with Tcl_Release over a scope, so every early return in the export loop gives
// the hold back. While it lasts, the dead flag can still be read after a trace has destroyed the
// vector. Copying is deleted because a copy would release the same vector twice.
struct VectorHold {
    Kez_Vector *vecPtr;
    explicit VectorHold(Kez_Vector *v) : vecPtr(v) { Tcl_Preserve(vecPtr); }
    ~VectorHold() { Tcl_Release(vecPtr); }
    VectorHold(const VectorHold &) = delete;
    VectorHold &operator=(const VectorHold &) = delete;
};

// Works through the pairs in order and finishes one vector before looking up the next, so a
// failure leaves the vectors of earlier pairs already filled.
int ExportVectorProc(Kez_Table *table, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    // Pairs start at objv[3], so a complete list makes objc odd: 5 words hold one pair, 6 leave a
    // column without its vector. With no pairs at all objc is 3, the loop does not run and the
    // result is TCL_OK.
    if ((objc % 2) == 0) {
        SetResult(interp, std::string("odd # of column/vector pairs: should be \"") + Tcl_GetString(objv[0]) +
                              " export vector col vecName ?col vecName?...");
        return TCL_ERROR;
    }
    kezfmt::TableHold hold(table);
    for (int i = 3; i < objc; i += 2) {
        Kez_TableColumn *col = kez_table_get_column(interp, table, objv[i]);
        if (col == nullptr) {
            return TCL_ERROR;
        }
        Kez_Vector *vecPtr;
        if (Kez_GetVectorFromObj(interp, objv[i + 1], &vecPtr) != TCL_OK) {
            return TCL_ERROR;
        }
        VectorHold vhold(vecPtr);
        long numRows = kez_table_num_rows(table);
        // Vector lengths are int, so the row count is checked before it is narrowed.
        if (numRows > INT_MAX) {
            SetResult(interp, std::string("can't export column to vector \"") + Tcl_GetString(objv[i + 1]) +
                                  "\": too many rows");
            return TCL_ERROR;
        }
        int n = static_cast<int>(numRows);
        if (vecPtr->length != n && Kez_ResizeVector(vecPtr, n) != TCL_OK) {
            return TCL_ERROR;
        }
        // A trace run by the resize may have destroyed the vector or cut
        // the table.
        if (vecPtr->dead || kez_table_header_deleted(col)) {
            SetResult(interp, std::string("can't export column to vector \"") + Tcl_GetString(objv[i + 1]) +
                                  "\": it was deleted");
            return TCL_ERROR;
        }
        // The row count is read again because the resize may have run scripts. If 5 rows were
        // counted and a trace deleted 2, n drops to 3 and elements 3 and 4 are not written by the
        // loop. The next line bounds n by the vector's present length, which keeps values[k]
        // inside the array.
        n = std::min(n, static_cast<int>(std::min<long>(kez_table_num_rows(table), INT_MAX)));
        n = std::min(n, vecPtr->length);
        if (Kez_OwnVectorValues(interp, vecPtr) != TCL_OK) {
            return TCL_ERROR;
        }
        for (int k = 0; k < n; k++) {
            Kez_TableRow *row = kez_table_get_row_by_index(table, k);
            vecPtr->values[k] = kez_table_get_double(nullptr, table, row, col);
        }
        // The loop wrote straight into the array, so the vector is reset with its own array,
        // length, size and freeProc: new contents, same storage.
        if (Kez_ResetVector(vecPtr, vecPtr->values, vecPtr->length, vecPtr->size, vecPtr->freeProc) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

// Makes two passes over the pairs. The first only counts and charges, so an unknown vector or a
// refused charge returns with the table unchanged; the second creates, fills and types the
// columns.
int ImportVectorProc(Kez_Table *table, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    if ((objc % 2) == 0) {
        SetResult(interp, std::string("odd # of vector/column pairs: should be \"") + Tcl_GetString(objv[0]) +
                              " import vector vecName col vecName col...");
        return TCL_ERROR;
    }
    // Every pair's column gets cells over the longest vector's rows: they
    // are charged together before anything changes.
    long newVectors = 0, numRows = kez_table_num_rows(table);
    // Existing columns without cells that are already counted, so naming one in two pairs charges
    // it once.
    std::vector<Kez_TableColumn *> charged;
    for (int i = 3; i < objc; i += 2) {
        Kez_Vector *vecPtr;
        if (Kez_GetVectorFromObj(interp, objv[i], &vecPtr) != TCL_OK) {
            return TCL_ERROR;
        }
        if (vecPtr->length == 0) {
            continue;
        }
        // Starts from the table's own row count: with 4 rows and vectors of 3 and 10 elements
        // going to two new columns, the charge is 2 columns of 10 rows.
        numRows = std::max<long>(numRows, vecPtr->length);
        Kez_TableColumn *col = kez_table_get_column(nullptr, table, objv[i + 1]);
        if (col == nullptr) {
            newVectors++;
        } else if (!kezfmt::HasCells(table, col) &&
                   std::find(charged.begin(), charged.end(), col) == charged.end()) {
            charged.push_back(col);
            newVectors++;
        }
    }
    Tcl_ResetResult(interp);
    if (!kezfmt::ChargeCells(interp, table, newVectors, numRows)) {
        return TCL_ERROR;
    }
    kezfmt::TableHold hold(table);
    for (int i = 3; i < objc; i += 2) {
        Kez_Vector *vecPtr;
        // Looked up again, not kept from the first pass, since scripts run by an earlier pair may
        // have destroyed or resized this vector.
        if (Kez_GetVectorFromObj(interp, objv[i], &vecPtr) != TCL_OK) {
            return TCL_ERROR;
        }
        std::vector<double> values(vecPtr->values, vecPtr->values + vecPtr->length);
        long n = static_cast<long>(values.size());
        // Taken before rows are added, as it also bounds the clearing loop below. With m = 5 and n
        // = 3, rows 3 and 4 are unset; with m = 3 and n = 5, two rows are added and nothing is
        // cleared.
        long m = kez_table_num_rows(table);
        Kez_TableColumn *col = kez_table_get_column(nullptr, table, objv[i + 1]);
        if (col == nullptr) {
            col = kez_table_create_column(interp, table, Tcl_GetString(objv[i + 1]));
            if (col == nullptr) {
                return TCL_ERROR;
            }
        }
        if (m < n && kez_table_extend_rows(interp, table, n - m, nullptr) != TCL_OK) {
            return TCL_ERROR;
        }
        for (long k = 0; k < n; k++) {
            Kez_TableRow *row = kez_table_get_row_by_index(table, k);
            // Tested before each write because the previous write's trace may have deleted the
            // column. The break leads to the error below.
            if (kez_table_header_deleted(col)) {
                break;
            }
            if (row != nullptr && kez_table_set_double(interp, table, row, col, values[static_cast<size_t>(k)]) != TCL_OK) {
                return TCL_ERROR;
            }
        }
        // Clears old cells past the vector's end so that no earlier values remain under the new
        // ones. An empty vector clears the whole column.
        for (long k = n; k < m && !kez_table_header_deleted(col); k++) {
            Kez_TableRow *row = kez_table_get_row_by_index(table, k);
            if (row != nullptr) {
                kez_table_unset_value(table, row, col);
            }
        }
        if (kez_table_header_deleted(col)) {
            SetResult(interp, std::string("column \"") + Tcl_GetString(objv[i + 1]) +
                                  "\" was deleted during the import");
            return TCL_ERROR;
        }
        if (kez_table_set_column_type(interp, table, col, TABLE_COLUMN_TYPE_DOUBLE) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

} // namespace

// The final 1 asks for exactly KEZ_VERSION of kez_tcl. The format is registered only after both
// package calls succeed.
extern "C" int kez_table_vector_init(Tcl_Interp *interp)
{
    if (Tcl_PkgRequire(interp, "kez_tcl", KEZ_VERSION, 1) == nullptr) {
        return TCL_ERROR;
    }
    if (Tcl_PkgProvide(interp, "kez_datatable_vector", KEZ_VERSION) != TCL_OK) {
        return TCL_ERROR;
    }
    return kez_table_register_format(interp, "vector", ImportVectorProc, ExportVectorProc);
}

extern "C" int kez_table_vector_safe_init(Tcl_Interp *interp)
{
    return kez_table_vector_init(interp);
}
