// kezMesh.cpp --
//
// Meshes and the mesh command.  A mesh holds x and y coordinate sources
// (a list of numbers, a vector, or a data-table column); its class builds
// the vertices, hull, extents and triangles from them.  A change of a
// source schedules one recomputation at idle time, after which the mesh's
// notifiers hear of it.

#include "kezMesh.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "kez.h"
#include "kezChain.h"
#include "kezDataTable.h"
#include "kezHash.h"
#include "kezOp.h"
#include "kezSwitch.h"
#include "kezVecInt.h"
#include "kezVector.h"

namespace {

constexpr const char *MESH_THREAD_KEY = "KEZ Mesh Command Interface";
// Set when ScheduleRecompute queues the idle call and cleared when that call starts or is
// cancelled. While it is set, further changes add no second call.
constexpr int MESH_CONFIGURE_PENDING = 0x4;
// Set as soon as DestroyMesh starts. Releasing the sources calls notifiers, and one of them may
// drop the last reference; this flag keeps Release from destroying the mesh a second time.
constexpr int MESH_DESTROYING = 0x8;

struct MeshInterpData;
struct DataSource;

typedef int (MeshConfigureProc)(Tcl_Interp *interp, Kez_Mesh *meshPtr);

// What differs between the kinds of mesh: the switches they accept and the procedure that builds
// the geometry. The procedure returns TCL_OK without touching the mesh when a source is missing.
struct MeshClass {
    int type;
    const char *name;
    Kez_SwitchSpec *specs;
    MeshConfigureProc *configProc;
};

struct MeshNotifier {
    Kez_MeshChangedProc *proc;
    ClientData clientData;
};

// One per interpreter, made by GetMeshInterpData on first use. The table maps qualified names to
// meshes, and nextId numbers the meshes that are created without a name.
struct MeshInterpData {
    Kez_HashTable meshTable;
    Tcl_Interp *interp;
    int nextId;
};

} // namespace

struct Kez_Mesh {
    // While the mesh is registered this points at the key inside its hash entry, so it must be
    // moved elsewhere before that entry is deleted; RemoveName does so.
    const char *name;
    const MeshClass *classPtr;
    MeshInterpData *dataPtr;
    Tcl_Interp *interp;
    // One reference belongs to the name for as long as the mesh is registered; the others belong
    // to clients and to operations in progress.
    int refCount;
    int flags;
    // Null once the mesh has lost its name. RemoveName and CreateOp read it to tell whether the
    // name's reference is still there.
    Kez_HashEntry *hashPtr;
    // Null when the switch was not given, was set to an empty list, or lost its table or column.
    // Both are needed before anything is computed.
    DataSource *x, *y;
    Kez_Point2d *vertices;
    int numVertices;
    int *hull;
    int numHullPts;
    float xMin, yMin, xMax, yMax;
    Kez_MeshTriangle *triangles;
    // The triangles as given by -triangles, kept whole. The list called triangles is the result,
    // from which hidden ones have been dropped, so a recomputation can start from the full request
    // again.
    Kez_MeshTriangle *reqTriangles;
    int numReqTriangles;
    int numTriangles;
    // Positions of triangles to leave out, stored as one-word keys. A position counts in the full
    // triangulation, before anything has been dropped.
    Kez_HashTable hideTable;
    // The tables in use by the sources, keyed by the name as it was written; the values are
    // MeshTableShare records.
    Kez_HashTable tableTable;
    Kez_Chain *notifiers;
    std::string *nameStore;     // Owns the name after the entry is gone.
};

namespace {

// ---------------------------------------------------------------------
// Coordinate sources.

enum SourceKind { SOURCE_LIST = 0, SOURCE_VECTOR = 1, SOURCE_TABLE = 2 };

struct SourceValues {
    double min, max;
    double *values;             // Allocated for the caller.
    int numValues;
};

// One coordinate source; kind tells which group of fields below is in use. It is allocated zeroed,
// so ReleaseTableSource can be called on one that is only half set up.
struct DataSource {
    Kez_Mesh *meshPtr;
    int kind;
    // List.
    double *values;
    // The number of list values. The other kinds ask their vector or table for its length each
    // time they are read.
    int numValues;
    // Vector.
    Kez_VectorId vector;
    // Table column.
    Kez_Table *table;
    Kez_TableColumn *column;
    Kez_TableNotifier *notifier;
    Kez_TableTrace *trace;
    Kez_HashEntry *shareEntry;
};

// A table client shared by the mesh's sources on the same table.  The
// client follows the table rather than keeping it: destroying the table
// lets the mesh's sources on it go (TableDestroyedProc).
struct MeshTableShare {
    Kez_Table *table;
    // The number of this mesh's sources on the table, at most the two for x and y. The token is
    // closed when it reaches zero.
    int count;
    Kez_Mesh *meshPtr;
};

void SetMessage(Tcl_Interp *interp, const std::string &message)
{
    if (interp != nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(message.c_str(), -1));
    }
}

void NotifyClients(Kez_Mesh *meshPtr, unsigned int event);
void ScheduleRecompute(Kez_Mesh *meshPtr);
void DestroyMesh(Kez_Mesh *meshPtr);

// Drops a reference; the last one frees the mesh, unless it is already
// being freed (a notifier told of a lost source may let go of it then).
void Release(Kez_Mesh *meshPtr)
{
    if (--meshPtr->refCount <= 0 && !(meshPtr->flags & MESH_DESTROYING)) {
        DestroyMesh(meshPtr);
    }
}

// Tells the mesh of a changed or destroyed vector. A change leads to a recomputation at idle time.
// After a destruction the source stays but its vector is null, and the clients are told; the
// points already computed are kept.
void VectorChangedProc(Tcl_Interp *, ClientData clientData, int kind)
{
    auto *srcPtr = static_cast<DataSource *>(clientData);
    if (kind == KEZ_VECTOR_NOTIFY_DESTROY) {
        if (srcPtr->vector != nullptr) {
            Kez_SetVectorChangedProc(srcPtr->vector, nullptr, nullptr);
            Kez_FreeVectorId(srcPtr->vector);
            srcPtr->vector = nullptr;
        }
        Kez_Mesh *meshPtr = srcPtr->meshPtr;
        // A client told of the loss may drop its reference to the mesh, so one is held across the
        // calls.
        meshPtr->refCount++;
        NotifyClients(meshPtr, KEZ_MESH_DELETE_NOTIFY);
        Release(meshPtr);
        return;
    }
    ScheduleRecompute(srcPtr->meshPtr);
}

// Copies a source's numbers into a new array and finds their bounds. The array belongs to the
// caller, which frees it with FreeBoth, so the geometry code can work on it whatever happens to
// the vector or table later.
int GetSourceValues(Tcl_Interp *interp, DataSource *srcPtr, SourceValues *out)
{
    const double *from;
    int n;
    if (srcPtr->kind == SOURCE_TABLE) {
        long numRows = kez_table_num_rows(srcPtr->table);
        out->values = nullptr;
        // The count has to fit an int. A table with more rows skips the allocation and is reported
        // in the same way as one that failed.
        if (numRows <= INT_MAX) {
            out->values = static_cast<double *>(Kez_Malloc(
                sizeof(double) * static_cast<size_t>(numRows > 0 ? numRows : 1)));
        }
        if (out->values == nullptr) {
            SetMessage(interp, "can't allocate new vector");
            return TCL_ERROR;
        }
        out->numValues = static_cast<int>(numRows);
        // The bounds start inverted so that the first number replaces both. NaN compares false
        // with everything and leaves them alone: rows 4, NaN, 2 give min 2 and max 4. A table
        // without a single number keeps them inverted.
        out->min = 3.4028234663852886e38;
        out->max = -3.4028234663852886e38;
        for (long i = 0; i < numRows; i++) {
            Kez_TableRow *row = kez_table_get_row_by_index(srcPtr->table, i);
            // A text that is no number reads as NaN; no message is left.
            double v = kez_table_get_double(nullptr, srcPtr->table, row,
                                            srcPtr->column);
            out->values[i] = v;
            if (v < out->min) {
                out->min = v;
            }
            if (v > out->max) {
                out->max = v;
            }
        }
        return TCL_OK;
    }
    if (srcPtr->kind == SOURCE_VECTOR) {
        Kez_Vector *vecPtr;
        // VectorChangedProc cleared the id when the vector was destroyed. Reading the source is an
        // error from then on, until the switch is configured again.
        if (srcPtr->vector == nullptr) {
            SetMessage(interp, "vector no longer exists");
            return TCL_ERROR;
        }
        if (Kez_GetVectorById(interp, srcPtr->vector, &vecPtr) != TCL_OK) {
            return TCL_ERROR;
        }
        from = vecPtr->values;
        n = vecPtr->length;
    } else {
        from = srcPtr->values;
        n = srcPtr->numValues;
    }
    // At least one element is asked for, because malloc may return null for a size of zero and
    // that would be taken for a lack of memory.
    out->values = static_cast<double *>(
        Kez_Malloc(sizeof(double) * static_cast<size_t>(n > 0 ? n : 1)));
    if (out->values == nullptr) {
        SetMessage(interp, "can't allocate new vector");
        return TCL_ERROR;
    }
    out->numValues = n;
    out->min = out->max = (n > 0) ? from[0] : 0.0;
    for (int i = 0; i < n; i++) {
        double v = from[i];
        out->values[i] = v;
        if (v < out->min) {
            out->min = v;
        }
        if (v > out->max) {
            out->max = v;
        }
    }
    return TCL_OK;
}

// Deletes the column's trace and notifier and lets go of the shared table
// client when no other source of the mesh uses it.
void ReleaseTableSource(Kez_Mesh *meshPtr, DataSource *srcPtr)
{
    // The trace and the notifier belong to the table, so they are deleted while its token is still
    // open. Each step checks its field first, since InitTableSource also calls this when only the
    // share has been set.
    if (srcPtr->trace != nullptr) {
        kez_table_delete_trace(srcPtr->table, srcPtr->trace);
        srcPtr->trace = nullptr;
    }
    if (srcPtr->notifier != nullptr) {
        kez_table_delete_notifier(srcPtr->table, srcPtr->notifier);
        srcPtr->notifier = nullptr;
    }
    Kez_HashEntry *hPtr = srcPtr->shareEntry;
    if (hPtr != nullptr) {
        auto *sharePtr = static_cast<MeshTableShare *>(Kez_GetHashValue(hPtr));
        // With -x and -y on one table the count is 2: releasing the first source leaves the token
        // open for the second, whose release closes it and removes the entry.
        if (--sharePtr->count == 0) {
            kez_table_close(sharePtr->table);
            Kez_Free(sharePtr);
            Kez_DeleteHashEntry(&meshPtr->tableTable, hPtr);
        }
        srcPtr->shareEntry = nullptr;
    }
    srcPtr->table = nullptr;
}

void DestroySource(Kez_Mesh *meshPtr, DataSource **fieldPtr);

// Handles events on the source's column. A deleted column takes its source with it; whatever the
// event, a recomputation is then scheduled, and it finds nothing to do if a source is missing.
int TableNotifyProc(ClientData clientData, Kez_TableNotifyEvent *eventPtr)
{
    auto *srcPtr = static_cast<DataSource *>(clientData);
    // Read before the source can be destroyed below, because srcPtr is freed by that. The
    // reference keeps the mesh alive while its clients hear of the loss.
    Kez_Mesh *meshPtr = srcPtr->meshPtr;
    meshPtr->refCount++;
    if (eventPtr->type == TABLE_NOTIFY_COLUMNS_DELETED) {
        if (meshPtr->x == srcPtr) {
            DestroySource(meshPtr, &meshPtr->x);
        } else if (meshPtr->y == srcPtr) {
            DestroySource(meshPtr, &meshPtr->y);
        }
    }
    ScheduleRecompute(meshPtr);
    Release(meshPtr);
    return TCL_OK;
}

int TableTraceProc(ClientData clientData, Kez_TableTraceEvent *)
{
    ScheduleRecompute(static_cast<DataSource *>(clientData)->meshPtr);
    return TCL_OK;
}

// The table was destroyed (its last token other than followers closed):
// every source of the mesh on it goes, as the source of a deleted column
// does, so the mesh keeps the points it has; the last one closes the
// mesh's token, which frees the name for a new table.
void TableDestroyedProc(ClientData clientData, Kez_Table *table)
{
    // The share is freed by the last source's release: read it first.
    Kez_Mesh *meshPtr = static_cast<MeshTableShare *>(clientData)->meshPtr;
    meshPtr->refCount++;
    for (DataSource **fieldPtr : {&meshPtr->x, &meshPtr->y}) {
        // The token is held while we are called, so no new token can have
        // its address.
        DataSource *srcPtr = *fieldPtr;
        // The kind is tested before the table field, which has a meaning for table sources only.
        // The other axis may use another table, a vector or a list, and then stays.
        if (srcPtr != nullptr && srcPtr->kind == SOURCE_TABLE &&
            srcPtr->table == table) {
            DestroySource(meshPtr, fieldPtr);
        }
    }
    // No idle call may be queued for a mesh that is being destroyed, since it would run after the
    // memory is gone, nor for an interpreter that is going away.
    if (!(meshPtr->flags & MESH_DESTROYING) &&
        !Tcl_InterpDeleted(meshPtr->interp)) {
        ScheduleRecompute(meshPtr);
    }
    Release(meshPtr);
}

// Makes SRCPTR a source of column COLOBJ of table NAME.
int InitTableSource(Tcl_Interp *interp, Kez_Mesh *meshPtr, DataSource *srcPtr,
                    const char *name, Tcl_Obj *colObjPtr)
{
    int isNew;
    // A second source on the same table finds the entry of the first and only raises its count, so
    // the mesh opens the table once for both axes.
    Kez_HashEntry *hPtr =
        Kez_CreateHashEntry(&meshPtr->tableTable, name, &isNew);
    MeshTableShare *sharePtr;
    if (isNew) {
        Kez_Table *table;
        if (kez_table_open(interp, name, &table) != TCL_OK) {
            // The entry was created before the table was opened. It is taken out again, or the
            // next attempt would find it and read a share that was never stored.
            Kez_DeleteHashEntry(&meshPtr->tableTable, hPtr);
            return TCL_ERROR;
        }
        sharePtr = static_cast<MeshTableShare *>(
            Kez_AssertMalloc(sizeof(MeshTableShare)));
        sharePtr->table = table;
        sharePtr->count = 1;
        sharePtr->meshPtr = meshPtr;
        Kez_SetHashValue(hPtr, sharePtr);
        kez_table_follow(table, TableDestroyedProc, sharePtr);
    } else {
        sharePtr = static_cast<MeshTableShare *>(Kez_GetHashValue(hPtr));
        sharePtr->count++;
    }
    srcPtr->kind = SOURCE_TABLE;
    // The share is recorded in the source before the column is looked up. If the column does not
    // exist, ReleaseTableSource can then give the count back and close the table when this was its
    // first user.
    srcPtr->table = sharePtr->table;
    srcPtr->shareEntry = hPtr;
    srcPtr->column = kez_table_get_column(interp, srcPtr->table, colObjPtr);
    if (srcPtr->column == nullptr) {
        ReleaseTableSource(meshPtr, srcPtr);
        return TCL_ERROR;
    }
    srcPtr->notifier = kez_table_create_column_notifier(
        interp, srcPtr->table, srcPtr->column,
        TABLE_NOTIFY_ALL_EVENTS | TABLE_NOTIFY_COLUMN, TableNotifyProc,
        nullptr, srcPtr);
    srcPtr->trace = kez_table_create_column_trace(
        srcPtr->table, srcPtr->column,
        TABLE_TRACE_CREATES | TABLE_TRACE_WRITES | TABLE_TRACE_UNSETS,
        TableTraceProc, nullptr, srcPtr);
    return TCL_OK;
}

// Destroys the source held in the field at OFFSET: its class's release,
// then the notifiers hear that it went away.
void DestroySource(Kez_Mesh *meshPtr, DataSource **fieldPtr)
{
    DataSource *srcPtr = *fieldPtr;
    if (srcPtr == nullptr) {
        return;
    }
    // Each kind gives back what it holds. For a vector the callback is removed before the id is
    // freed, so that it is not called with a source that no longer exists; the id is null when the
    // vector was destroyed earlier.
    if (srcPtr->kind == SOURCE_VECTOR) {
        if (srcPtr->vector != nullptr) {
            Kez_SetVectorChangedProc(srcPtr->vector, nullptr, nullptr);
            Kez_FreeVectorId(srcPtr->vector);
        }
    } else if (srcPtr->kind == SOURCE_TABLE) {
        ReleaseTableSource(meshPtr, srcPtr);
    } else {
        Kez_Free(srcPtr->values);
    }
    NotifyClients(meshPtr, KEZ_MESH_DELETE_NOTIFY);
    *fieldPtr = nullptr;
    Kez_Free(srcPtr);
}

// Parses the value of -x or -y. One word that names a vector becomes a vector source, two words of
// which the first names a table become a column source, and the rest is read as a list of numbers.
// An empty list leaves the axis without a source.
int ObjToDataSourceProc(ClientData, Tcl_Interp *interp, const char *,
                        Tcl_Obj *objPtr, char *record, int offset, int)
{
    auto *meshPtr = reinterpret_cast<Kez_Mesh *>(record);
    auto **fieldPtr = reinterpret_cast<DataSource **>(record + offset);
    // The old source goes before the new value is looked at, so a refused value leaves the axis
    // empty and does not bring the old source back.
    DestroySource(meshPtr, fieldPtr);
    int objc;
    Tcl_Obj **objv;
    if (Tcl_ListObjGetElements(interp, objPtr, &objc, &objv) != TCL_OK) {
        return TCL_ERROR;
    }
    if (objc == 0) {
        return TCL_OK;
    }
    // Zeroed memory matters here: the release code takes null fields as not yet acquired.
    auto *srcPtr = static_cast<DataSource *>(Kez_Calloc(1, sizeof(DataSource)));
    if (srcPtr == nullptr) {
        SetMessage(interp, "can't allocate new vector");
        return TCL_ERROR;
    }
    srcPtr->meshPtr = meshPtr;
    const char *first = Tcl_GetString(objv[0]);
    if (objc == 1 && Kez_VectorExists2(interp, first)) {
        srcPtr->kind = SOURCE_VECTOR;
        srcPtr->vector = Kez_AllocVectorId(interp, first);
        Kez_Vector *vecPtr;
        if (srcPtr->vector == nullptr ||
            Kez_GetVectorById(interp, srcPtr->vector, &vecPtr) != TCL_OK) {
            if (srcPtr->vector != nullptr) {
                Kez_FreeVectorId(srcPtr->vector);
            }
            Kez_Free(srcPtr);
            return TCL_ERROR;
        }
        Kez_SetVectorChangedProc(srcPtr->vector, VectorChangedProc, srcPtr);
    } else if (objc == 2 && kez_table_exists(interp, first)) {
        if (InitTableSource(interp, meshPtr, srcPtr, first, objv[1]) !=
            TCL_OK) {
            Kez_Free(srcPtr);
            return TCL_ERROR;
        }
    } else {
        srcPtr->kind = SOURCE_LIST;
        srcPtr->values = static_cast<double *>(
            Kez_Malloc(sizeof(double) * static_cast<size_t>(objc)));
        if (srcPtr->values == nullptr) {
            Kez_Free(srcPtr);
            SetMessage(interp, "can't allocate new vector");
            return TCL_ERROR;
        }
        // A math function run by a conversion may take the elements away
        // from the value's list (reading it as a dictionary, say): read them
        // from a copy of our own that no script can reach.
        Tcl_Obj *held = Tcl_DuplicateObj(objPtr);
        // The copy gets a reference of its own, since objv points into its elements; the loop's
        // error path and its normal end each drop it once.
        Tcl_IncrRefCount(held);
        Tcl_ListObjGetElements(nullptr, held, &objc, &objv);
        for (int i = 0; i < objc; i++) {
            // Numbers as vectors read them: the same rule, the same
            // refusals.
            if (Kez_Vec_GetDouble(interp, objv[i], srcPtr->values + i) !=
                TCL_OK) {
                Tcl_DecrRefCount(held);
                Kez_Free(srcPtr->values);
                Kez_Free(srcPtr);
                return TCL_ERROR;
            }
        }
        Tcl_DecrRefCount(held);
        srcPtr->numValues = static_cast<int>(objc);
    }
    // A math function of the values may have configured this very switch.
    DestroySource(meshPtr, fieldPtr);
    *fieldPtr = srcPtr;
    return TCL_OK;
}

// Gives the value back in a form the parser accepts: a vector's name, a table's name with the
// index of the column, or the numbers. The column comes back as its index even if it was given by
// label.
Tcl_Obj *DataSourceToObjProc(ClientData, Tcl_Interp *, char *record,
                             int offset, int)
{
    DataSource *srcPtr = *reinterpret_cast<DataSource **>(record + offset);
    if (srcPtr == nullptr) {
        return Tcl_NewStringObj("", 0);
    }
    if (srcPtr->kind == SOURCE_VECTOR) {
        // The vector may have been destroyed since it was configured; an empty string stands for
        // it then.
        return Tcl_NewStringObj(
            srcPtr->vector ? Kez_NameOfVectorId(srcPtr->vector) : "", -1);
    }
    if (srcPtr->kind == SOURCE_TABLE) {
        Tcl_Obj *objv[2] = {
            Tcl_NewStringObj(kez_table_name(srcPtr->table), -1),
            Tcl_NewLongObj(srcPtr->column->index)};
        return Tcl_NewListObj(2, objv);
    }
    Tcl_Obj *listPtr = Tcl_NewListObj(0, nullptr);
    for (int i = 0; i < srcPtr->numValues; i++) {
        Tcl_ListObjAppendElement(nullptr, listPtr,
                                 Tcl_NewDoubleObj(srcPtr->values[i]));
    }
    return listPtr;
}

void FreeDataSourceProc(ClientData, char *record, int offset, int)
{
    DestroySource(reinterpret_cast<Kez_Mesh *>(record),
                  reinterpret_cast<DataSource **>(record + offset));
}

Kez_SwitchCustom kezDataSourceSwitch = {ObjToDataSourceProc,
                                        DataSourceToObjProc,
                                        FreeDataSourceProc, nullptr};

// ---------------------------------------------------------------------
// Input triangles (1-based vertex numbers in, 0-based stored).

int ObjToTrianglesProc(ClientData, Tcl_Interp *interp, const char *,
                       Tcl_Obj *objPtr, char *record, int, int)
{
    auto *meshPtr = reinterpret_cast<Kez_Mesh *>(record);
    int objc;
    Tcl_Obj **objv;
    if (Tcl_ListObjGetElements(interp, objPtr, &objc, &objv) != TCL_OK) {
        return TCL_ERROR;
    }
    // As with the sources, the old request is gone before the new one is checked; a bad list
    // leaves the mesh with no requested triangles.
    Kez_Free(meshPtr->reqTriangles);
    meshPtr->reqTriangles = nullptr;
    meshPtr->numReqTriangles = 0;
    if (objc == 0) {
        return TCL_OK;
    }
    if (objc % 3 != 0) {
        SetMessage(interp, "wrong # of elements in triangle list: must be "
                           "have 3 indices for each triangle");
        return TCL_ERROR;
    }
    int numTriangles = objc / 3;
    auto *t = static_cast<Kez_MeshTriangle *>(
        Kez_Malloc(sizeof(Kez_MeshTriangle) * static_cast<size_t>(numTriangles)));
    if (t == nullptr) {
        SetMessage(interp, "can't allocate array of " +
                               std::to_string(numTriangles) + " triangles.");
        return TCL_ERROR;
    }
    // The indices are written as one run of ints, which relies on Kez_MeshTriangle being three
    // ints a, b, c in that order. The word at position 4 thus becomes b of the second triangle.
    int *ip = &t[0].a;
    for (int i = 0; i < objc; i++) {
        int value;
        if (Tcl_GetIntFromObj(nullptr, objv[i], &value) != TCL_OK ||
            value < 1) {
            Kez_Free(t);
            SetMessage(interp, std::string("bad triangle index \"") +
                                   Tcl_GetString(objv[i]) + "\"");
            return TCL_ERROR;
        }
        // Vertex numbers start at 1 in the switch and at 0 in the arrays: "1 2 3" is stored as 0,
        // 1, 2. Values below 1 were refused above, so a stored index is not negative; the upper
        // limit is checked when the vertex count is known.
        ip[i] = value - 1;
    }
    meshPtr->reqTriangles = t;
    meshPtr->numReqTriangles = static_cast<int>(numTriangles);
    return TCL_OK;
}

Tcl_Obj *TrianglesToObjProc(ClientData, Tcl_Interp *, char *record, int, int)
{
    auto *meshPtr = reinterpret_cast<Kez_Mesh *>(record);
    Tcl_Obj *listPtr = Tcl_NewListObj(0, nullptr);
    for (int i = 0; i < meshPtr->numReqTriangles; i++) {
        const Kez_MeshTriangle &t = meshPtr->reqTriangles[i];
        Tcl_Obj *objv[3] = {Tcl_NewIntObj(t.a), Tcl_NewIntObj(t.b),
                            Tcl_NewIntObj(t.c)};
        Tcl_ListObjAppendElement(nullptr, listPtr, Tcl_NewListObj(3, objv));
    }
    return listPtr;
}

void FreeTrianglesProc(ClientData, char *record, int, int)
{
    auto *meshPtr = reinterpret_cast<Kez_Mesh *>(record);
    Kez_Free(meshPtr->reqTriangles);
    meshPtr->reqTriangles = nullptr;
    meshPtr->numReqTriangles = 0;
}

Kez_SwitchCustom trianglesSwitch = {ObjToTrianglesProc, TrianglesToObjProc,
                                    FreeTrianglesProc, nullptr};

// The two switches that the four kinds share. The offset tells the common parse, print and free
// procedures which of the fields x and y they work on.
#define SOURCE_SPECS                                                        \
    {KEZ_SWITCH_CUSTOM, "-x", "data", nullptr,                              \
     static_cast<int>(offsetof(Kez_Mesh, x)), 0, 0, &kezDataSourceSwitch},  \
    {KEZ_SWITCH_CUSTOM, "-y", "data", nullptr,                              \
     static_cast<int>(offsetof(Kez_Mesh, y)), 0, 0, &kezDataSourceSwitch}

Kez_SwitchSpec cloudMeshSpecs[] = {
    SOURCE_SPECS,
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};
Kez_SwitchSpec regularMeshSpecs[] = {
    SOURCE_SPECS,
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};
Kez_SwitchSpec irregularMeshSpecs[] = {
    SOURCE_SPECS,
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};
Kez_SwitchSpec triangleMeshSpecs[] = {
    SOURCE_SPECS,
    {KEZ_SWITCH_CUSTOM, "-triangles", "list", nullptr,
     static_cast<int>(offsetof(Kez_Mesh, reqTriangles)), 0, 0,
     &trianglesSwitch},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// ---------------------------------------------------------------------
// Notifiers and recomputation.

// Calls every notifier; one that removes notifiers (itself or others) or
// drops the mesh is safe: the list is copied and each entry rechecked.
void NotifyClients(Kez_Mesh *meshPtr, unsigned int event)
{
    if (meshPtr->notifiers == nullptr) {
        return;
    }
    // The copy fixes who is called in this round: a notifier added by a callback has to wait for
    // the next event.
    std::vector<MeshNotifier> copy;
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(meshPtr->notifiers);
         link != nullptr; link = Kez_Chain_NextLink(link)) {
        copy.push_back(*static_cast<MeshNotifier *>(Kez_Chain_GetValue(link)));
    }
    for (const MeshNotifier &n : copy) {
        bool present = false;
        for (Kez_ChainLink *link = Kez_Chain_FirstLink(meshPtr->notifiers);
             link != nullptr; link = Kez_Chain_NextLink(link)) {
            auto *np = static_cast<MeshNotifier *>(Kez_Chain_GetValue(link));
            // Entries are matched by procedure and client data, not by address, because the record
            // itself may have been freed by an earlier callback. Kez_Mesh_CreateNotifier refuses
            // duplicates, so the pair identifies one entry.
            if (np->proc == n.proc && np->clientData == n.clientData) {
                present = true;
                break;
            }
        }
        if (present) {
            (*n.proc)(meshPtr, n.clientData, event);
        }
    }
}

// The delayed recomputation. An error has no caller to go to at idle time, so it is reported as a
// background error; clients are told of a change only after success and when there are vertices.
void ConfigureMeshIdle(ClientData clientData)
{
    auto *meshPtr = static_cast<Kez_Mesh *>(clientData);
    // Cleared before the work starts, so a source that changes during the recomputation can queue
    // another one.
    meshPtr->flags &= ~MESH_CONFIGURE_PENDING;
    // The interpreter is copied out of the mesh because Release may free the mesh before
    // Tcl_Release runs. Preserving it keeps it usable even if a client deletes it.
    Tcl_Interp *interp = meshPtr->interp;
    Tcl_Preserve(interp);
    if ((*meshPtr->classPtr->configProc)(interp, meshPtr) != TCL_OK) {
        Tcl_BackgroundError(interp);
        Tcl_ResetResult(interp);
    } else if (meshPtr->numVertices > 0) {
        meshPtr->refCount++;
        NotifyClients(meshPtr, KEZ_MESH_CHANGE_NOTIFY);
        Release(meshPtr);
    }
    Tcl_Release(interp);
}

void ScheduleRecompute(Kez_Mesh *meshPtr)
{
    // Several writes before the next idle moment, such as filling a column row by row, lead to one
    // recomputation.
    if ((meshPtr->flags & MESH_CONFIGURE_PENDING) == 0) {
        meshPtr->flags |= MESH_CONFIGURE_PENDING;
        Tcl_DoWhenIdle(ConfigureMeshIdle, meshPtr);
    }
}

// ---------------------------------------------------------------------
// Geometry.

float ToFloat(double v)
{
    // Converting a double outside the range of float is undefined in C++, so such values become
    // infinities explicitly. NaN fails both tests and passes through the cast.
    if (v > FLT_MAX) {
        return HUGE_VALF;
    }
    if (v < -FLT_MAX) {
        return -HUGE_VALF;
    }
    return static_cast<float>(v);
}

void SetExtents(Kez_Mesh *meshPtr, double xMin, double yMin, double xMax,
                double yMax)
{
    meshPtr->xMin = ToFloat(xMin);
    meshPtr->yMin = ToFloat(yMin);
    meshPtr->xMax = ToFloat(xMax);
    meshPtr->yMax = ToFloat(yMax);
}

struct SortVertex {
    double x, y;
    int index;
};

// Orders by y, then by x, as qsort needs it. Equal points compare as 0, so their relative order is
// left open.
int CompareVertices(const void *a, const void *b)
{
    const auto *p = static_cast<const SortVertex *>(a);
    const auto *q = static_cast<const SortVertex *>(b);
    // NaNs sort last, so that the order stays total.
    bool pn = std::isnan(p->y), qn = std::isnan(q->y);
    if (pn || qn) {
        return (pn == qn) ? 0 : (pn ? 1 : -1);
    }
    if (p->y != q->y) {
        return (p->y < q->y) ? -1 : 1;
    }
    pn = std::isnan(p->x);
    qn = std::isnan(q->x);
    if (pn || qn) {
        return (pn == qn) ? 0 : (pn ? 1 : -1);
    }
    if (p->x != q->x) {
        return (p->x < q->x) ? -1 : 1;
    }
    return 0;
}

// Twice the signed area of the triangle p0, p1, p2: positive when p2 lies to the left of the line
// from p0 to p1, zero when on it, negative to the right. For (0,0), (1,0), (0,1) it is 1*1 - 0*0 =
// 1.
double IsLeft(const SortVertex &p0, const SortVertex &p1, const SortVertex &p2)
{
    return (p1.x - p0.x) * (p2.y - p0.y) - (p2.x - p0.x) * (p1.y - p0.y);
}

// The convex hull as vertex indices, by a monotone chain on the vertices
// sorted by y then x.
int ConvexHull(Tcl_Interp *interp, int n, const Kez_Point2d *vertices,
               int **hullPtr, int *numHullPtr)
{
    auto *p = static_cast<SortVertex *>(
        Kez_Malloc(sizeof(SortVertex) * static_cast<size_t>(n > 0 ? n : 1)));
    if (p == nullptr) {
        SetMessage(interp, "can't allocate vertices for convex hull ");
        return TCL_ERROR;
    }
    for (int i = 0; i < n; i++) {
        p[i].x = vertices[i].x;
        p[i].y = vertices[i].y;
        // The original position travels with the point, because sorting would otherwise lose the
        // vertex number that the result has to contain.
        p[i].index = i;
    }
    qsort(p, n, sizeof(SortVertex), CompareVertices);
    // Each chain pushes every position at most once: with infinite or NaN
    // coordinates no point is ever popped, so room for both chains whole.
    auto *s = static_cast<int *>(
        Kez_Malloc(sizeof(int) * (2 * static_cast<size_t>(n) + 2)));
    if (s == nullptr) {
        Kez_Free(p);
        SetMessage(interp, "can't allocate memory for convex hull ");
        return TCL_ERROR;
    }
    int h = 0;
    int minmin = 0, minmax;
    for (minmax = 1; minmax < n && p[minmax].x == p[0].x; minmax++) {
    }
    minmax--;
    // All vertices share one x, so the hull is flat: the lowest point, the highest and the lowest
    // again, or one point twice if they coincide. For (2,0), (2,5), (2,3) the result is 0 1 0.
    if (minmax == n - 1) {
        s[h++] = minmin;
        if (p[minmax].y != p[minmin].y) {
            s[h++] = minmax;
        }
        s[h++] = minmin;
    } else {
        int maxmax = n - 1, maxmin;
        for (maxmin = n - 2; maxmin >= 0 && p[maxmin].x == p[n - 1].x;
             maxmin--) {
        }
        maxmin++;
        s[h++] = minmin;
        for (int i = minmax + 1; i <= maxmin; i++) {
            if (IsLeft(p[minmin], p[maxmin], p[i]) >= 0 && i < maxmin) {
                continue;
            }
            while (h >= 2 && IsLeft(p[s[h - 2]], p[s[h - 1]], p[i]) <= 0) {
                h--;
            }
            s[h++] = i;
        }
        if (maxmax != maxmin) {
            s[h++] = maxmax;
        }
        int b = h;
        for (int i = maxmin - 1; i >= minmax; i--) {
            if (IsLeft(p[maxmax], p[minmax], p[i]) >= 0 && i > minmax) {
                continue;
            }
            while (h > b && IsLeft(p[s[h - 2]], p[s[h - 1]], p[i]) <= 0) {
                h--;
            }
            s[h++] = i;
        }
        if (minmax != minmin) {
            s[h++] = minmin;
        }
    }
    // Up to here the list holds positions in the sorted array; they are replaced by vertex numbers
    // before that array is freed. For the vertices (0,0), (1,0), (0,1), (1,1) the result is 0 1 3
    // 2 0, with the first vertex repeated at the end.
    for (int i = 0; i < h; i++) {
        s[i] = p[s[i]].index;
    }
    Kez_Free(p);
    int *shrunk = static_cast<int *>(Kez_Realloc(s, sizeof(int) * h));
    if (shrunk == nullptr) {
        Kez_Free(s);
        SetMessage(interp, "can't reallocate memory for convex hull ");
        return TCL_ERROR;
    }
    *hullPtr = shrunk;
    *numHullPtr = h;
    return TCL_OK;
}

// The index itself is the hash key, cast to a pointer and never followed. The count is tested
// first, so a mesh with nothing hidden does no lookups.
bool IsHidden(Kez_Mesh *meshPtr, long index)
{
    return meshPtr->hideTable.numEntries > 0 &&
           Kez_FindHashEntry(&meshPtr->hideTable,
                             reinterpret_cast<const char *>(
                                 static_cast<intptr_t>(index))) != nullptr;
}

// Keeps the triangles not hidden, in order; returns how many.
int DropHidden(Kez_Mesh *meshPtr, Kez_MeshTriangle *t, int n)
{
    int count = 0;
    // Works in place, which is possible because count never gets ahead of i. With index 1 hidden,
    // four triangles become those at 0, 2 and 3, and 3 is returned. The test uses the position in
    // the full list, not the one after dropping.
    for (int i = 0; i < n; i++) {
        if (!IsHidden(meshPtr, i)) {
            t[count++] = t[i];
        }
    }
    return count;
}

// This and the next two setters hand an array over to the mesh: the previous one is freed and the
// new one belongs to the mesh. Pointers that clients got from the accessors are stale after that.
void SetTriangles(Kez_Mesh *meshPtr, Kez_MeshTriangle *t, int n)
{
    Kez_Free(meshPtr->triangles);
    meshPtr->triangles = t;
    meshPtr->numTriangles = n;
}

void SetVertices(Kez_Mesh *meshPtr, Kez_Point2d *v, int n)
{
    Kez_Free(meshPtr->vertices);
    meshPtr->vertices = v;
    meshPtr->numVertices = n;
}

void SetHull(Kez_Mesh *meshPtr, int *hull, int n)
{
    Kez_Free(meshPtr->hull);
    meshPtr->hull = hull;
    meshPtr->numHullPts = n;
}

// Hull and Delaunay triangulation of the current vertices.
int ComputeMesh(Tcl_Interp *interp, Kez_Mesh *meshPtr)
{
    int n = meshPtr->numVertices;
    // No vertices means that no source has been read yet, which is not an error: the mesh simply
    // has no triangles.
    if (n == 0) {
        SetTriangles(meshPtr, nullptr, 0);
        return TCL_OK;
    }
    int *hull;
    int numHull;
    if (ConvexHull(interp, n, meshPtr->vertices, &hull, &numHull) != TCL_OK) {
        SetMessage(interp, "can't compute convex hull");
        return TCL_ERROR;
    }
    SetHull(meshPtr, hull, numHull);
    // A triangulation of n points in the plane has fewer than 2n triangles, so this is room
    // enough; four corners need 2 of the 8 places. The product is taken in 64 bits so that it
    // cannot overflow.
    int64_t capacity = 2 * static_cast<int64_t>(n);
    auto *t = static_cast<Kez_MeshTriangle *>(
        Kez_Malloc(sizeof(Kez_MeshTriangle) * static_cast<size_t>(capacity)));
    if (t == nullptr) {
        SetMessage(interp, "can't allocate " + std::to_string(capacity) +
                               " triangles");
        return TCL_ERROR;
    }
    int count = Kez_Triangulate(interp, n, meshPtr->vertices, 0, t);
    if (count == 0) {
        Kez_Free(t);
        SetMessage(interp, "error triangulating mesh");
        return TCL_ERROR;
    }
    count = DropHidden(meshPtr, t, count);
    // At least one element is kept even if all triangles are hidden, because a realloc to size
    // zero may free the block and return null. Null then means that the block could not be shrunk,
    // and the larger one is still good.
    auto *shrunk = static_cast<Kez_MeshTriangle *>(
        Kez_Realloc(t, sizeof(Kez_MeshTriangle) * (count > 0 ? count : 1)));
    SetTriangles(meshPtr, shrunk != nullptr ? shrunk : t, count);
    return TCL_OK;
}

// Reads both sources; false (with nothing allocated) when either is
// missing, which configure procedures take as nothing to do.
struct BothValues {
    SourceValues x, y;
    bool have;
};

// The three outcomes are an error, nothing to do (TCL_OK with have false) and both arrays read.
// Only in the last case does the caller have to call FreeBoth.
int GetBoth(Tcl_Interp *interp, Kez_Mesh *meshPtr, BothValues *b)
{
    b->have = false;
    b->x.values = b->y.values = nullptr;
    if (meshPtr->x == nullptr || meshPtr->y == nullptr) {
        return TCL_OK;
    }
    if (GetSourceValues(interp, meshPtr->x, &b->x) != TCL_OK) {
        return TCL_ERROR;
    }
    if (GetSourceValues(interp, meshPtr->y, &b->y) != TCL_OK) {
        // The caller does not free anything after an error, so the x-values already read are
        // released here.
        Kez_Free(b->x.values);
        b->x.values = nullptr;
        return TCL_ERROR;
    }
    b->have = true;
    return TCL_OK;
}

void FreeBoth(BothValues *b)
{
    Kez_Free(b->x.values);
    Kez_Free(b->y.values);
}

// A grid count {min max count}: refused when not finite or beyond an int,
// before any conversion.
int GridCount(Tcl_Interp *interp, double value, char axis, int *countPtr)
{
    // The limits are those of the truncating cast: 2147483647.9 still gives the largest int,
    // 2147483648 does not fit. Checking first matters because an out-of-range cast is undefined. A
    // fraction is cut off, so a count of 3.9 is taken as 3.
    if (!std::isfinite(value) || value >= 2147483648.0 ||
        value <= -2147483649.0) {
        SetMessage(interp, std::string("bad ") + axis + "-value count (" +
                               Tcl_GetString(Tcl_NewDoubleObj(value)) +
                               ") for rectangular mesh");
        return TCL_ERROR;
    }
    *countPtr = static_cast<int>(value);
    return TCL_OK;
}

// Builds a grid of evenly spaced points from {min max count} on each axis. Everything is checked
// and allocated before the mesh is touched, so a refused description leaves the earlier geometry
// in place.
int RegularMeshConfigureProc(Tcl_Interp *interp, Kez_Mesh *meshPtr)
{
    BothValues b;
    if (GetBoth(interp, meshPtr, &b) != TCL_OK) {
        return TCL_ERROR;
    }
    if (!b.have) {
        return TCL_OK;
    }
    int result = TCL_ERROR;
    int nx = 0, ny = 0;
    Kez_Point2d *v = nullptr;
    Kez_MeshTriangle *t = nullptr;
    int *hull = nullptr;
    // Declared here without initializers because the jumps to done may not pass an initialized
    // variable in C++; the block further down has braces of its own for the same reason.
    double xMin, xMax, yMin, yMax;
    int64_t numVertices, numTriangles;
    if (b.x.numValues != 3) {
        SetMessage(interp, "wrong # of elements for x regular mesh "
                           "description.");
        goto done;
    }
    if (b.y.numValues != 3) {
        SetMessage(interp, "wrong # of elements for y rectangular mesh "
                           "description.");
        goto done;
    }
    if (GridCount(interp, b.x.values[2], 'x', &nx) != TCL_OK ||
        GridCount(interp, b.y.values[2], 'y', &ny) != TCL_OK) {
        goto done;
    }
    if (nx < 2) {
        SetMessage(interp, "too few x-values (" + std::to_string(nx) +
                               ") for rectangular mesh");
        goto done;
    }
    if (ny < 2) {
        SetMessage(interp, "too few y-values  (" + std::to_string(ny) +
                               ") for rectangular mesh");
        goto done;
    }
    xMin = b.x.values[0];
    xMax = b.x.values[1];
    yMin = b.y.values[0];
    yMax = b.y.values[1];
    if (xMin == xMax || yMin == yMax) {
        Tcl_ResetResult(interp);
        goto done;
    }
    // The products are formed in 64 bits and compared with INT_MAX before anything is allocated,
    // since counts and indices are stored as int. A grid that is too large is reported like a
    // failed allocation.
    numVertices = static_cast<int64_t>(nx) * ny;
    numTriangles = 2 * static_cast<int64_t>(nx - 1) * (ny - 1);
    if (numVertices <= INT_MAX) {
        v = static_cast<Kez_Point2d *>(
            Kez_Malloc(sizeof(Kez_Point2d) * static_cast<size_t>(numVertices)));
    }
    if (v == nullptr) {
        SetMessage(interp, "can't allocate " + std::to_string(numVertices) +
                               " vertices");
        goto done;
    }
    if (numTriangles <= INT_MAX) {
        t = static_cast<Kez_MeshTriangle *>(Kez_Malloc(
            sizeof(Kez_MeshTriangle) * static_cast<size_t>(numTriangles)));
    }
    if (t == nullptr) {
        Kez_Free(v);
        SetMessage(interp, "can't allocate " + std::to_string(numTriangles) +
                               " triangles");
        goto done;
    }
    hull = static_cast<int *>(Kez_Malloc(4 * sizeof(int)));
    if (hull == nullptr) {
        Kez_Free(v);
        Kez_Free(t);
        SetMessage(interp, "can't allocate memory for convex hull ");
        goto done;
    }
    {
        // There is one gap fewer than there are points: from 0 to 10 with 5 points the step is 10
        // / 4 = 2.5. Counts below 2 were refused above, so the divisor is not zero.
        double dx = (xMax - xMin) / (nx - 1), dy = (yMax - yMin) / (ny - 1);
        for (int j = 0; j < ny; j++) {
            for (int i = 0; i < nx; i++) {
                v[j * nx + i].x = xMin + i * dx;
                v[j * nx + i].y = yMin + j * dy;
            }
        }
        int count = 0;
        for (int j = 0; j < ny - 1; j++) {
            for (int i = 0; i < nx - 1; i++) {
                // A cell is named by its first corner a, and the next row starts nx further on. In
                // a grid of 3 by 2 points, cell 0 gives the triangles 0 1 3 and 1 4 3.
                int a = j * nx + i;
                t[count++] = {a, a + 1, a + nx};
                t[count++] = {a + 1, a + 1 + nx, a + nx};
            }
        }
        count = DropHidden(meshPtr, t, count);
        // The four corners in order around the grid, with no search needed: for 3 by 2 points they
        // are 0, 2, 5, 3. Unlike the list from ConvexHull, this one does not repeat its first
        // vertex.
        hull[0] = 0;
        hull[1] = nx - 1;
        hull[2] = nx * ny - 1;
        hull[3] = nx * (ny - 1);
        SetVertices(meshPtr, v, static_cast<int>(numVertices));
        SetTriangles(meshPtr, t, count);
        SetHull(meshPtr, hull, 4);
        SetExtents(meshPtr, xMin, yMin, xMax, yMax);
    }
    result = TCL_OK;
done:
    FreeBoth(&b);
    return result;
}

// The values without repeats, in first-occurrence order (0.0 and -0.0 are
// one value).
std::vector<double> Distinct(const double *values, int n)
{
    std::vector<std::pair<double, int>> sorted;
    sorted.reserve(n);
    std::vector<char> keep(n, 1);
    for (int i = 0; i < n; i++) {
        // NaN has no place in an ordering and would break the sort, so NaNs stay out of it. Their
        // keep mark is left at 1, so each of them remains in the result.
        if (!std::isnan(values[i])) {
            sorted.emplace_back(values[i], i);
        }
    }
    std::sort(sorted.begin(), sorted.end(),
              [](const std::pair<double, int> &a,
                 const std::pair<double, int> &b) {
                  // Equal values are ordered by position, so that the first occurrence leads its
                  // group and the later ones are dropped.
                  return a.first < b.first ||
                         (a.first == b.first && a.second < b.second);
              });
    for (size_t k = 1; k < sorted.size(); k++) {
        if (sorted[k].first == sorted[k - 1].first) {
            keep[sorted[k].second] = 0;
        }
    }
    std::vector<double> out;
    for (int i = 0; i < n; i++) {
        if (keep[i]) {
            out.push_back(values[i]);
        }
    }
    return out;
}

// Meshes from grid lines or triangles need two x- and two y-values at the
// least; false with the message when there are fewer.
bool TwoValuesEach(Tcl_Interp *interp, const BothValues &b)
{
    // Picks x if it is short and y otherwise, so the message names x when both are. If the one
    // picked has two values or more, neither is short.
    const SourceValues &few = (b.x.numValues < 2) ? b.x : b.y;
    if (few.numValues >= 2) {
        return true;
    }
    SetMessage(interp, std::string("wrong # of ") +
                           ((&few == &b.x) ? 'x' : 'y') + "-values (" +
                           std::to_string(few.numValues) +
                           ") for irregular mesh description.");
    return false;
}

// Treats the sources as the grid lines of a net: each distinct x is combined with each distinct y,
// and the points are then triangulated. The sources may differ in length; x of 0, 1, 1, 3 and y of
// 0, 2 give 3 * 2 = 6 vertices.
int IrregularMeshConfigureProc(Tcl_Interp *interp, Kez_Mesh *meshPtr)
{
    BothValues b;
    if (GetBoth(interp, meshPtr, &b) != TCL_OK) {
        return TCL_ERROR;
    }
    if (!b.have) {
        return TCL_OK;
    }
    int result = TCL_ERROR;
    if (TwoValuesEach(interp, b)) {
        std::vector<double> xs = Distinct(b.x.values, b.x.numValues);
        std::vector<double> ys = Distinct(b.y.values, b.y.numValues);
        int64_t nx = static_cast<int64_t>(xs.size());
        int64_t ny = static_cast<int64_t>(ys.size());
        int64_t numVertices = nx * ny;
        Kez_Point2d *v = nullptr;
        // The triangulation needs room for twice as many triangles.
        if (numVertices <= INT_MAX / 2) {
            v = static_cast<Kez_Point2d *>(Kez_Malloc(
                sizeof(Kez_Point2d) * static_cast<size_t>(numVertices)));
        }
        if (v == nullptr) {
            SetMessage(interp, "can't allocate " +
                                   std::to_string(numVertices) + " vertices");
        } else {
            for (int64_t j = 0; j < ny; j++) {
                for (int64_t i = 0; i < nx; i++) {
                    v[j * nx + i].x = xs[i];
                    v[j * nx + i].y = ys[j];
                }
            }
            // ComputeMesh works on the vertices of the mesh, so they have to be stored before it
            // is called.
            SetVertices(meshPtr, v, static_cast<int>(numVertices));
            SetExtents(meshPtr, b.x.min, b.y.min, b.x.max, b.y.max);
            result = ComputeMesh(interp, meshPtr);
        }
    }
    FreeBoth(&b);
    return result;
}

// Takes the sources as pairs, one point for each index, so both must have the same length and at
// least three values. Repeated points are dropped before the triangulation.
int CloudMeshConfigureProc(Tcl_Interp *interp, Kez_Mesh *meshPtr)
{
    BothValues b;
    if (GetBoth(interp, meshPtr, &b) != TCL_OK) {
        return TCL_ERROR;
    }
    if (!b.have) {
        return TCL_OK;
    }
    int result = TCL_ERROR;
    if (b.x.numValues < 3) {
        SetMessage(interp, "bad cloud mesh: too few x-coordinates \"" +
                               std::to_string(b.x.numValues) + "\".");
    } else if (b.y.numValues < 3) {
        SetMessage(interp, "bad cloud mesh: too few y-coordinates \"" +
                               std::to_string(b.y.numValues) + "\".");
    } else if (b.x.numValues != b.y.numValues) {
        SetMessage(interp, "bad cloud mesh: # of values for x and y "
                           "coordinates do not match.");
    } else if (b.x.numValues > INT_MAX / 2) {
        SetMessage(interp, "can't allocate " + std::to_string(b.x.numValues) +
                               " vertices");
    } else {
        int n = b.x.numValues;
        auto *v = static_cast<Kez_Point2d *>(
            Kez_Malloc(sizeof(Kez_Point2d) * static_cast<size_t>(n)));
        if (v == nullptr) {
            SetMessage(interp, "can't allocate " + std::to_string(n) +
                                   " vertices");
        } else {
            Kez_HashTable table;
            Kez_InitHashTable(&table, 4);
            int count = 0;
            for (int i = 0; i < n; i++) {
                // The pair of coordinates is the hash key, and the value stored with it is the
                // index of its first occurrence, which the message about a duplicate names.
                double key[2] = {b.x.values[i], b.y.values[i]};
                int isNew;
                Kez_HashEntry *hPtr = Kez_CreateHashEntry(
                    &table, reinterpret_cast<const char *>(key), &isNew);
                if (!isNew) {
                    long old = static_cast<long>(
                        reinterpret_cast<intptr_t>(Kez_GetHashValue(hPtr)));
                    fprintf(stderr,
                            "duplicate point %d x=%g y=%g, old=%ld x=%g "
                            "y=%g\n",
                            i, key[0], key[1], old, b.x.values[old],
                            b.y.values[old]);
                    continue;
                }
                Kez_SetHashValue(hPtr, reinterpret_cast<ClientData>(
                                           static_cast<intptr_t>(i)));
                // Points are packed as they are kept, so vertex numbers can differ from source
                // indices: if the third of four points repeats the first, the fourth becomes
                // vertex 2.
                v[count].x = key[0];
                v[count].y = key[1];
                count++;
            }
            Kez_DeleteHashTable(&table);
            SetVertices(meshPtr, v, count);
            SetExtents(meshPtr, b.x.min, b.y.min, b.x.max, b.y.max);
            result = ComputeMesh(interp, meshPtr);
        }
    }
    FreeBoth(&b);
    return result;
}

// Uses the triangles the user gave and computes just the hull. Without -triangles, or with a
// source missing, there is nothing to do yet, which allows the switches to be given in separate
// steps.
int TriangleMeshConfigureProc(Tcl_Interp *interp, Kez_Mesh *meshPtr)
{
    if (meshPtr->reqTriangles == nullptr) {
        return TCL_OK;
    }
    BothValues b;
    if (GetBoth(interp, meshPtr, &b) != TCL_OK) {
        return TCL_ERROR;
    }
    if (!b.have) {
        return TCL_OK;
    }
    int result = TCL_ERROR;
    int n = b.x.numValues;
    if (!TwoValuesEach(interp, b)) {
        // Refused, with the message.
    } else if (b.x.numValues != b.y.numValues) {
        SetMessage(interp, " # of values for x and y do not match.");
    } else {
        auto *v = static_cast<Kez_Point2d *>(
            Kez_Malloc(sizeof(Kez_Point2d) * static_cast<size_t>(n)));
        int *hull = nullptr;
        int numHull = 0;
        Kez_MeshTriangle *t = nullptr;
        int numReq = meshPtr->numReqTriangles;
        if (v == nullptr) {
            SetMessage(interp, "can't allocate " + std::to_string(n) +
                                   " vertices");
            goto done;
        }
        for (int i = 0; i < n; i++) {
            v[i].x = b.x.values[i];
            v[i].y = b.y.values[i];
        }
        if (ConvexHull(interp, n, v, &hull, &numHull) != TCL_OK) {
            Kez_Free(v);
            SetMessage(interp, "can't compute convex hull");
            goto done;
        }
        // The indices are checked here and not when -triangles is parsed, since the number of
        // vertices can change with the sources each time. Nothing in the mesh has been replaced
        // yet, so a bad index leaves the earlier geometry as it was.
        for (int i = 0; i < numReq; i++) {
            const Kez_MeshTriangle &r = meshPtr->reqTriangles[i];
            const char *which = nullptr;
            if (r.a >= n) {
                which = "first";
            } else if (r.b >= n) {
                which = "second";
            } else if (r.c >= n) {
                which = "third";
            }
            if (which != nullptr) {
                Kez_Free(v);
                Kez_Free(hull);
                SetMessage(interp, std::string(which) +
                                       " index on triangle " +
                                       std::to_string(i) + " is out of range.");
                goto done;
            }
        }
        t = static_cast<Kez_MeshTriangle *>(
            Kez_Malloc(sizeof(Kez_MeshTriangle) * numReq));
        if (t == nullptr) {
            Kez_Free(v);
            Kez_Free(hull);
            SetMessage(interp, std::string("can't reallocate triangle array "
                                           "for mesh \"") +
                                   meshPtr->name + "\".");
            goto done;
        }
        // A copy is needed because DropHidden packs the array in place; working on the request
        // itself would lose the hidden triangles for good.
        memcpy(t, meshPtr->reqTriangles, sizeof(Kez_MeshTriangle) * numReq);
        SetVertices(meshPtr, v, n);
        SetHull(meshPtr, hull, numHull);
        SetTriangles(meshPtr, t, DropHidden(meshPtr, t, numReq));
        SetExtents(meshPtr, b.x.min, b.y.min, b.x.max, b.y.max);
        result = TCL_OK;
    }
done:
    FreeBoth(&b);
    return result;
}

const MeshClass cloudMeshClass = {KEZ_MESH_CLOUD, "cloud", cloudMeshSpecs,
                                  CloudMeshConfigureProc};
const MeshClass regularMeshClass = {KEZ_MESH_REGULAR, "regular",
                                    regularMeshSpecs,
                                    RegularMeshConfigureProc};
const MeshClass irregularMeshClass = {KEZ_MESH_IRREGULAR, "irregular",
                                      irregularMeshSpecs,
                                      IrregularMeshConfigureProc};
const MeshClass triangleMeshClass = {KEZ_MESH_TRIANGLE, "triangle",
                                     triangleMeshSpecs,
                                     TriangleMeshConfigureProc};

// ---------------------------------------------------------------------
// Registry.

void DestroyMesh(Kez_Mesh *meshPtr)
{
    meshPtr->flags |= MESH_DESTROYING;
    // A pending recomputation must never run on a freed mesh.
    if (meshPtr->flags & MESH_CONFIGURE_PENDING) {
        Tcl_CancelIdleCall(ConfigureMeshIdle, meshPtr);
        meshPtr->flags &= ~MESH_CONFIGURE_PENDING;
    }
    // Must come before the rest: freeing the sources tells the notifiers and removes entries from
    // tableTable, so both have to exist still.
    Kez_FreeSwitches(meshPtr->classPtr->specs, meshPtr, 0);
    Kez_Free(meshPtr->triangles);
    Kez_Free(meshPtr->vertices);
    Kez_Free(meshPtr->hull);
    if (meshPtr->notifiers != nullptr) {
        for (Kez_ChainLink *link = Kez_Chain_FirstLink(meshPtr->notifiers);
             link != nullptr; link = Kez_Chain_NextLink(link)) {
            // The chain holds pointers to records made by Kez_Mesh_CreateNotifier; they are freed
            // one by one before the chain goes.
            Kez_Free(Kez_Chain_GetValue(link));
        }
        Kez_Chain_Destroy(meshPtr->notifiers);
    }
    Kez_DeleteHashTable(&meshPtr->hideTable);
    Kez_DeleteHashTable(&meshPtr->tableTable);
    delete meshPtr->nameStore;
    Kez_Free(meshPtr);
}

// Removes the name: the mesh lives on, unnamed, while clients hold it.
// Tells whether there was one; the caller drops the name's reference.
bool RemoveName(Kez_Mesh *meshPtr)
{
    if (meshPtr->hashPtr == nullptr) {
        return false;
    }
    // The name is copied first because it points into the hash entry that is deleted two lines
    // below. Clients that still hold the mesh can go on reading it.
    meshPtr->nameStore = new std::string(meshPtr->name);
    meshPtr->name = meshPtr->nameStore->c_str();
    Kez_DeleteHashEntry(&meshPtr->dataPtr->meshTable, meshPtr->hashPtr);
    meshPtr->hashPtr = nullptr;
    return true;
}

void MeshInterpDeleteProc(ClientData clientData, Tcl_Interp *)
{
    auto *dataPtr = static_cast<MeshInterpData *>(clientData);
    Kez_HashSearch search;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&dataPtr->meshTable, &search);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&search)) {
        auto *meshPtr = static_cast<Kez_Mesh *>(Kez_GetHashValue(hPtr));
        // With the entry pointer cleared, a client that calls Kez_FreeMesh while it hears of the
        // loss finds no name to remove, so the table is not changed under this walk. It is deleted
        // as a whole afterwards.
        meshPtr->hashPtr = nullptr;
        meshPtr->name = "";
        DestroyMesh(meshPtr);
    }
    Kez_DeleteHashTable(&dataPtr->meshTable);
    Kez_Free(dataPtr);
}

MeshInterpData *GetMeshInterpData(Tcl_Interp *interp)
{
    auto *dataPtr = static_cast<MeshInterpData *>(
        Tcl_GetAssocData(interp, MESH_THREAD_KEY, nullptr));
    // The record is tied to the interpreter, and MeshInterpDeleteProc frees it together with the
    // meshes when the interpreter is deleted. It starts zeroed, so the first automatic name is
    // mesh0.
    if (dataPtr == nullptr) {
        dataPtr = static_cast<MeshInterpData *>(
            Kez_AssertCalloc(1, sizeof(MeshInterpData)));
        dataPtr->interp = interp;
        Kez_InitHashTable(&dataPtr->meshTable, KEZ_STRING_KEYS);
        Tcl_SetAssocData(interp, MESH_THREAD_KEY, MeshInterpDeleteProc,
                         dataPtr);
    }
    return dataPtr;
}

// The qualified form of a name; false with a message for a bad namespace
// or, when CHECKTAIL is set, for a name that a vector could not have (mesh
// names live beside vector names in expressions and element options).
bool QualifiedName(Tcl_Interp *interp, const char *name, Tcl_DString *dsPtr,
                   int flags, bool checkTail = false)
{
    Kez_ObjectName objName;
    if (!Kez_ParseObjectName(interp, name, &objName, flags)) {
        return false;
    }
    if (checkTail) {
        const char *p = objName.name;
        // The scan stops at the first character that a vector name may not have; the tail is good
        // if it stops at the end and has moved at all. The namespace part is not scanned.
        while (Kez_VecNameChar(*p)) {
            p++;
        }
        if (*p != '\0' || p == objName.name) {
            SetMessage(interp, std::string("bad mesh name \"") + name +
                                   ((p == objName.name && *p == '\0')
                                        ? "\": can't be empty"
                                        : "\": must contain only digits, letters, "
                                          "underscore, or period"));
            return false;
        }
    }
    Kez_MakeQualifiedName(&objName, dsPtr);
    return true;
}

Kez_Mesh *FindMesh(Tcl_Interp *interp, MeshInterpData *dataPtr,
                   Tcl_Obj *objPtr)
{
    const char *name = Tcl_GetString(objPtr);
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    Kez_Mesh *meshPtr = nullptr;
    // Parsing is quiet, so a bad namespace and an unknown name end in the same message below. The
    // mesh is returned without a reference; operations that call notifiers take their own.
    if (QualifiedName(interp, name, &ds, KEZ_NS_QUIET)) {
        Kez_HashEntry *hPtr =
            Kez_FindHashEntry(&dataPtr->meshTable, Tcl_DStringValue(&ds));
        if (hPtr != nullptr) {
            meshPtr = static_cast<Kez_Mesh *>(Kez_GetHashValue(hPtr));
        }
    }
    Tcl_DStringFree(&ds);
    if (meshPtr == nullptr && interp != nullptr) {
        SetMessage(interp, std::string("can't find a mesh \"") + name + "\"");
    }
    return meshPtr;
}

// ---------------------------------------------------------------------
// The mesh command.

typedef int (MeshOpProc)(MeshInterpData *dataPtr, Tcl_Interp *interp,
                         int objc, Tcl_Obj *const objv[]);

int CgetOp(MeshInterpData *dataPtr, Tcl_Interp *interp, int,
           Tcl_Obj *const objv[])
{
    Kez_Mesh *meshPtr = FindMesh(interp, dataPtr, objv[2]);
    if (meshPtr == nullptr) {
        return TCL_ERROR;
    }
    return Kez_SwitchValue(interp, meshPtr->classPtr->specs, meshPtr,
                           objv[3], 0);
}

int ConfigureOp(MeshInterpData *dataPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const objv[])
{
    Kez_Mesh *meshPtr = FindMesh(interp, dataPtr, objv[2]);
    if (meshPtr == nullptr) {
        return TCL_ERROR;
    }
    // Which switches are known depends on the kind of mesh. As with other configure commands, no
    // further word lists them all and one describes that switch.
    Kez_SwitchSpec *specs = meshPtr->classPtr->specs;
    if (objc == 3) {
        return Kez_SwitchInfo(interp, specs, meshPtr, nullptr, 0);
    }
    if (objc == 4) {
        return Kez_SwitchInfo(interp, specs, meshPtr, objv[3], 0);
    }
    // Notifiers run by replacing a source must not free the mesh under us.
    meshPtr->refCount++;
    int result = TCL_OK;
    if (Kez_ParseSwitches(interp, specs, objc - 3, objv + 3, meshPtr, 0) < 0) {
        result = TCL_ERROR;
    } else if ((*meshPtr->classPtr->configProc)(interp, meshPtr) != TCL_OK) {
        // The switches were accepted but the geometry could not be built from them. This is
        // reported in the background and the command still succeeds, unlike in CreateOp, where the
        // same failure removes the new mesh.
        Tcl_BackgroundError(interp);
        Tcl_ResetResult(interp);
    } else if (meshPtr->numVertices > 0) {
        NotifyClients(meshPtr, KEZ_MESH_CHANGE_NOTIFY);
    }
    Release(meshPtr);
    return result;
}

const MeshClass *MeshClassOf(const char *type)
{
    static const MeshClass *classes[] = {&triangleMeshClass, &regularMeshClass,
                                         &irregularMeshClass, &cloudMeshClass};
    size_t len = strlen(type);
    // The four names start with different letters, so one letter is enough: "c" gives a cloud. An
    // empty word or one with a wrong ending, such as "clown", matches none.
    for (const MeshClass *c : classes) {
        if (len > 0 && type[0] == c->name[0] && len <= strlen(c->name) &&
            strncmp(type, c->name, len) == 0) {
            return c;
        }
    }
    return nullptr;
}

int CreateOp(MeshInterpData *dataPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const objv[])
{
    const char *type = Tcl_GetString(objv[2]);
    const MeshClass *classPtr = MeshClassOf(type);
    if (classPtr == nullptr) {
        SetMessage(interp, std::string("unknown mesh type \"") + type + "\"");
        return TCL_ERROR;
    }
    int first = 3;
    std::string name;
    // A word that starts with a dash is taken as the first switch and not as a name, and the mesh
    // is numbered instead. Only a name given by the user has its characters checked.
    if (objc > 3 && Tcl_GetString(objv[3])[0] != '-') {
        name = Tcl_GetString(objv[3]);
        first = 4;
    } else {
        name = "mesh" + std::to_string(dataPtr->nextId++);
    }
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    if (!QualifiedName(interp, name.c_str(), &ds, 0, first == 4)) {
        Tcl_DStringFree(&ds);
        return TCL_ERROR;
    }
    int isNew;
    Kez_HashEntry *hPtr =
        Kez_CreateHashEntry(&dataPtr->meshTable, Tcl_DStringValue(&ds), &isNew);
    if (!isNew) {
        SetMessage(interp, std::string("mesh \"") + Tcl_DStringValue(&ds) +
                               "\" already exists");
        Tcl_DStringFree(&ds);
        return TCL_ERROR;
    }
    Tcl_DStringFree(&ds);
    auto *meshPtr = static_cast<Kez_Mesh *>(Kez_AssertCalloc(1, sizeof(Kez_Mesh)));
    meshPtr->classPtr = classPtr;
    meshPtr->dataPtr = dataPtr;
    meshPtr->interp = interp;
    // This reference stands for the name in the table. The one taken below, before the values are
    // read, is the operation's own.
    meshPtr->refCount = 1;
    meshPtr->hashPtr = hPtr;
    meshPtr->name = Kez_GetHashKey(&dataPtr->meshTable, hPtr);
    Kez_InitHashTable(&meshPtr->hideTable, KEZ_ONE_WORD_KEYS);
    Kez_InitHashTable(&meshPtr->tableTable, KEZ_STRING_KEYS);
    Kez_SetHashValue(hPtr, meshPtr);
    // Held while the values are read: a user's math function in them may
    // delete the mesh by name.
    meshPtr->refCount++;
    bool ok = Kez_ParseSwitches(interp, classPtr->specs, objc - first,
                                objv + first, meshPtr,
                                KEZ_SWITCH_DEFAULTS) >= 0 &&
              (*classPtr->configProc)(interp, meshPtr) == TCL_OK;
    // If a script deleted the mesh meanwhile, the name and its reference are gone: the count went
    // from 2 to 3, 2 and 1 in DeleteOp, and the last one is ours.
    bool named = (meshPtr->hashPtr != nullptr);
    if (ok && named) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(meshPtr->name, -1));
        meshPtr->refCount--;
        return TCL_OK;
    }
    if (named) {
        // A failed creation takes the name back so that it can be used again, and drops the name's
        // reference. The Release below then drops the operation's, which frees the mesh unless a
        // client took one.
        RemoveName(meshPtr);
        meshPtr->refCount--;
    }
    if (ok) {
        SetMessage(interp, std::string("can't find a mesh \"") +
                               meshPtr->name + "\"");
    }
    Release(meshPtr);
    return TCL_ERROR;
}

int DeleteOp(MeshInterpData *dataPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const objv[])
{
    for (int i = 2; i < objc; i++) {
        // Names are handled one by one, so meshes before an unknown name are already deleted when
        // the error is returned.
        Kez_Mesh *meshPtr = FindMesh(interp, dataPtr, objv[i]);
        if (meshPtr == nullptr) {
            return TCL_ERROR;
        }
        // The operation holds no reference: take the one Kez_FreeMesh
        // drops besides the name's.
        meshPtr->refCount++;
        Kez_FreeMesh(meshPtr);
    }
    return TCL_OK;
}

int HideOp(MeshInterpData *dataPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const objv[])
{
    Kez_Mesh *meshPtr = FindMesh(interp, dataPtr, objv[2]);
    if (meshPtr == nullptr) {
        return TCL_ERROR;
    }
    // The set is replaced, not added to: each call hides at most one triangle, and a call without
    // an index shows them all again.
    Kez_DeleteHashTable(&meshPtr->hideTable);
    Kez_InitHashTable(&meshPtr->hideTable, KEZ_ONE_WORD_KEYS);
    if (objc == 4) {
        long index;
        if (Kez_GetLongFromObj(interp, objv[3], &index) != TCL_OK) {
            return TCL_ERROR;
        }
        int isNew;
        Kez_CreateHashEntry(&meshPtr->hideTable,
                            reinterpret_cast<const char *>(
                                static_cast<intptr_t>(index)),
                            &isNew);
    }
    // The clients are called at the end and may drop the mesh, so it is held until then.
    meshPtr->refCount++;
    if (meshPtr->classPtr->type == KEZ_MESH_REGULAR) {
        // The grid keeps its own triangulation.
        if ((*meshPtr->classPtr->configProc)(interp, meshPtr) != TCL_OK) {
            Tcl_ResetResult(interp);
        }
    } else if (meshPtr->classPtr->type != KEZ_MESH_TRIANGLE) {
        if (ComputeMesh(interp, meshPtr) != TCL_OK) {
            Tcl_ResetResult(interp);
        }
    }
    NotifyClients(meshPtr, KEZ_MESH_CHANGE_NOTIFY);
    Release(meshPtr);
    return TCL_OK;
}

int HullOp(MeshInterpData *dataPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const objv[])
{
    Kez_Mesh *meshPtr = FindMesh(interp, dataPtr, objv[2]);
    if (meshPtr == nullptr) {
        return TCL_ERROR;
    }
    bool coords = (objc == 4 && strcmp(Tcl_GetString(objv[3]), "-vertices") == 0);
    Tcl_Obj *listPtr = Tcl_NewListObj(0, nullptr);
    for (int i = 0; i < meshPtr->numHullPts; i++) {
        int k = meshPtr->hull[i];
        if (coords) {
            // Coordinates come as one flat list, x and y in turn, so a hull of 5 entries gives 10
            // elements.
            Tcl_ListObjAppendElement(interp, listPtr,
                                     Tcl_NewDoubleObj(meshPtr->vertices[k].x));
            Tcl_ListObjAppendElement(interp, listPtr,
                                     Tcl_NewDoubleObj(meshPtr->vertices[k].y));
        } else {
            Tcl_ListObjAppendElement(interp, listPtr, Tcl_NewIntObj(k));
        }
    }
    Tcl_SetObjResult(interp, listPtr);
    return TCL_OK;
}

int NamesOp(MeshInterpData *dataPtr, Tcl_Interp *interp, int objc,
            Tcl_Obj *const objv[])
{
    Tcl_Obj *listPtr = Tcl_NewListObj(0, nullptr);
    Kez_HashSearch search;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&dataPtr->meshTable, &search);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&search)) {
        auto *meshPtr = static_cast<Kez_Mesh *>(Kez_GetHashValue(hPtr));
        bool match = (objc == 2);
        // Patterns are matched against the qualified name, the form under which meshes are
        // registered. One match is enough, so a mesh is not listed twice.
        for (int i = 2; i < objc && !match; i++) {
            match = Tcl_StringMatch(meshPtr->name, Tcl_GetString(objv[i]));
        }
        if (match) {
            Tcl_ListObjAppendElement(interp, listPtr,
                                     Tcl_NewStringObj(meshPtr->name, -1));
        }
    }
    Tcl_SetObjResult(interp, listPtr);
    return TCL_OK;
}

int TrianglesOp(MeshInterpData *dataPtr, Tcl_Interp *interp, int,
                Tcl_Obj *const objv[])
{
    Kez_Mesh *meshPtr = FindMesh(interp, dataPtr, objv[2]);
    if (meshPtr == nullptr) {
        return TCL_ERROR;
    }
    Tcl_Obj *listPtr = Tcl_NewListObj(0, nullptr);
    for (int i = 0; i < meshPtr->numTriangles; i++) {
        const Kez_MeshTriangle &t = meshPtr->triangles[i];
        Tcl_Obj *objv3[3] = {Tcl_NewIntObj(t.a), Tcl_NewIntObj(t.b),
                             Tcl_NewIntObj(t.c)};
        Tcl_ListObjAppendElement(interp, listPtr, Tcl_NewListObj(3, objv3));
    }
    Tcl_SetObjResult(interp, listPtr);
    return TCL_OK;
}

int TypeOp(MeshInterpData *dataPtr, Tcl_Interp *interp, int,
           Tcl_Obj *const objv[])
{
    Kez_Mesh *meshPtr = FindMesh(interp, dataPtr, objv[2]);
    if (meshPtr == nullptr) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(meshPtr->classPtr->name, -1));
    return TCL_OK;
}

int VerticesOp(MeshInterpData *dataPtr, Tcl_Interp *interp, int,
               Tcl_Obj *const objv[])
{
    Kez_Mesh *meshPtr = FindMesh(interp, dataPtr, objv[2]);
    if (meshPtr == nullptr) {
        return TCL_ERROR;
    }
    Tcl_Obj *listPtr = Tcl_NewListObj(0, nullptr);
    for (int i = 0; i < meshPtr->numVertices; i++) {
        // Each vertex is given with its number, the one the hull and the triangles refer to. That
        // matters for clouds, where dropped duplicates shift the numbers.
        Tcl_Obj *objv3[3] = {Tcl_NewIntObj(i),
                             Tcl_NewDoubleObj(meshPtr->vertices[i].x),
                             Tcl_NewDoubleObj(meshPtr->vertices[i].y)};
        Tcl_ListObjAppendElement(interp, listPtr, Tcl_NewListObj(3, objv3));
    }
    Tcl_SetObjResult(interp, listPtr);
    return TCL_OK;
}

// The rows must stay in alphabetical order, because MeshCmd looks them up by binary search. The
// numbers are the fewest letters that select the operation, then the least and greatest count of
// words, 0 for no limit.
const Kez_OpSpec meshOps[] = {
    {"cget", 2, reinterpret_cast<Kez_Op>(CgetOp), 4, 4, "meshName option"},
    {"configure", 2, reinterpret_cast<Kez_Op>(ConfigureOp), 3, 0,
     "meshName ?option value ...?"},
    {"create", 2, reinterpret_cast<Kez_Op>(CreateOp), 3, 0,
     "type ?meshName? ?option value ...?"},
    {"delete", 1, reinterpret_cast<Kez_Op>(DeleteOp), 2, 0, "?meshName ...?"},
    {"hide", 2, reinterpret_cast<Kez_Op>(HideOp), 3, 4,
     "meshName ?indices ...?"},
    {"hull", 2, reinterpret_cast<Kez_Op>(HullOp), 3, 4,
     "meshName ?-vertices?"},
    {"names", 1, reinterpret_cast<Kez_Op>(NamesOp), 2, 0, "?pattern ...?"},
    {"triangles", 2, reinterpret_cast<Kez_Op>(TrianglesOp), 3, 3, "meshName"},
    {"type", 2, reinterpret_cast<Kez_Op>(TypeOp), 3, 3, "meshName"},
    {"vertices", 1, reinterpret_cast<Kez_Op>(VerticesOp), 3, 3, "meshName"},
};
constexpr int numMeshOps = sizeof(meshOps) / sizeof(meshOps[0]);

int MeshCmd(ClientData clientData, Tcl_Interp *interp, int objc,
            Tcl_Obj *const objv[])
{
    Kez_Op op = Kez_GetOpFromObj(interp, numMeshOps, meshOps, 1, objc, objv,
                                 KEZ_OP_BINARY_SEARCH);
    if (op == nullptr) {
        return TCL_ERROR;
    }
    // The handler is stored under a general type and must be cast back to its own before the call.
    // The client data is the interpreter's mesh record.
    return reinterpret_cast<MeshOpProc *>(op)(
        static_cast<MeshInterpData *>(clientData), interp, objc, objv);
}

} // namespace

// ---------------------------------------------------------------------
// Programming interface.

extern "C" int Kez_GetMeshFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr,
                                  Kez_Mesh **meshPtrPtr)
{
    Kez_Mesh *meshPtr = FindMesh(interp, GetMeshInterpData(interp), objPtr);
    if (meshPtr == nullptr) {
        return TCL_ERROR;
    }
    // The caller gets a reference of its own and gives it back with Kez_ReleaseMesh, which leaves
    // the name alone, or with Kez_FreeMesh, which removes it.
    meshPtr->refCount++;
    *meshPtrPtr = meshPtr;
    return TCL_OK;
}

extern "C" int Kez_GetMesh(Tcl_Interp *interp, const char *name,
                           Kez_Mesh **meshPtrPtr)
{
    MeshInterpData *dataPtr = GetMeshInterpData(interp);
    // The name is looked up as it stands, so it has to be the qualified form used in the table. No
    // reference is taken here, unlike in Kez_GetMeshFromObj.
    Kez_HashEntry *hPtr = Kez_FindHashEntry(&dataPtr->meshTable, name);
    if (hPtr == nullptr) {
        SetMessage(interp, std::string("can't find a mesh \"") + name + "\"");
        return TCL_ERROR;
    }
    *meshPtrPtr = static_cast<Kez_Mesh *>(Kez_GetHashValue(hPtr));
    return TCL_OK;
}

extern "C" void Kez_FreeMesh(Kez_Mesh *meshPtr)
{
    if (meshPtr == nullptr) {
        return;
    }
    // The name holds a reference of its own, which goes with it; the
    // caller's reference keeps the mesh until the Release below.
    if (RemoveName(meshPtr)) {
        meshPtr->refCount--;
    }
    Release(meshPtr);
}

extern "C" void Kez_ReleaseMesh(Kez_Mesh *meshPtr)
{
    if (meshPtr != nullptr) {
        Release(meshPtr);
    }
}

extern "C" void Kez_Mesh_CreateNotifier(Kez_Mesh *meshPtr,
                                        Kez_MeshChangedProc *proc,
                                        ClientData clientData)
{
    if (meshPtr->notifiers == nullptr) {
        meshPtr->notifiers = Kez_Chain_Create();
        KEZ_ASSERT(meshPtr->notifiers != nullptr);
    }
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(meshPtr->notifiers);
         link != nullptr; link = Kez_Chain_NextLink(link)) {
        auto *np = static_cast<MeshNotifier *>(Kez_Chain_GetValue(link));
        // Registering the same pair twice has no effect, so a client is called once per event, and
        // one Kez_Mesh_DeleteNotifier undoes the registration.
        if (np->proc == proc && np->clientData == clientData) {
            return;
        }
    }
    auto *np = static_cast<MeshNotifier *>(Kez_AssertMalloc(sizeof(MeshNotifier)));
    np->proc = proc;
    np->clientData = clientData;
    Kez_Chain_Append(meshPtr->notifiers, np);
}

extern "C" void Kez_Mesh_DeleteNotifier(Kez_Mesh *meshPtr,
                                        Kez_MeshChangedProc *proc,
                                        ClientData clientData)
{
    if (meshPtr->notifiers == nullptr) {
        return;
    }
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(meshPtr->notifiers);
         link != nullptr; link = Kez_Chain_NextLink(link)) {
        auto *np = static_cast<MeshNotifier *>(Kez_Chain_GetValue(link));
        if (np->proc == proc && np->clientData == clientData) {
            Kez_Free(np);
            Kez_Chain_DeleteLink(meshPtr->notifiers, link);
            // The walk ends here because the link it stands on has just been deleted; there can be
            // no second match anyway.
            return;
        }
    }
}

extern "C" const char *Kez_Mesh_Name(Kez_Mesh *meshPtr)
{
    return meshPtr->name;
}

extern "C" int Kez_Mesh_Type(Kez_Mesh *meshPtr)
{
    return meshPtr->classPtr->type;
}

// This and the accessors below hand out the mesh's own arrays, not copies. The caller must not
// free them and should fetch them again after a change event, since a recomputation replaces them.
extern "C" Kez_Point2d *Kez_Mesh_GetVertices(Kez_Mesh *meshPtr,
                                             int *numVerticesPtr)
{
    *numVerticesPtr = meshPtr->numVertices;
    return meshPtr->vertices;
}

extern "C" int *Kez_Mesh_GetHull(Kez_Mesh *meshPtr, int *numHullPtr)
{
    *numHullPtr = meshPtr->numHullPts;
    return meshPtr->hull;
}

extern "C" Kez_MeshTriangle *Kez_Mesh_GetTriangles(Kez_Mesh *meshPtr,
                                                   int *numTrianglesPtr)
{
    *numTrianglesPtr = meshPtr->numTriangles;
    return meshPtr->triangles;
}

extern "C" void Kez_Mesh_GetExtents(Kez_Mesh *meshPtr, float *xMinPtr,
                                    float *yMinPtr, float *xMaxPtr,
                                    float *yMaxPtr)
{
    *xMinPtr = meshPtr->xMin;
    *yMinPtr = meshPtr->yMin;
    *xMaxPtr = meshPtr->xMax;
    *yMaxPtr = meshPtr->yMax;
}

extern "C" int Kez_MeshCmdInitProc(Tcl_Interp *interp)
{
    static Kez_CmdSpec cmdSpec = {"mesh", MeshCmd, nullptr, nullptr};
    // The specification is static and shared, so its client data is set anew for each interpreter
    // just before the command is created.
    cmdSpec.clientData = GetMeshInterpData(interp);
    return Kez_InitCmd(interp, "::kez", &cmdSpec);
}
