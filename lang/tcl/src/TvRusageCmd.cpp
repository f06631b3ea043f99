// TvRusageCmd.cpp --
//
// ::Talvenor::rusage: a stopwatch over elapsed time and the CPU time of
// the process's finished children.  Marks are kept per interpreter.

#include <sys/resource.h>
#include <sys/time.h>

#include "TvTcl.h"

namespace {

// Measures time between named marks and the present. Each interpreter has a hash table from mark
// name to an allocated Usage, attached to it as associated data and freed by TvDestroyMarkNames
// when the interpreter goes. Initialisation makes the table, takes startRecord and sets the mark
// "global"; after that marking stores a new snapshot and measuring subtracts a stored one from a
// fresh one. startRecord alone is shared by the whole process.
const char kMarksKey[] = "TvRusageMarks";

// The children's times cover only those that have ended and been waited for; a child still running
// adds nothing.
struct Usage {
    struct timeval wall;
    struct rusage children;
};

// Captured by every initialisation: a later interpreter's replaces it.
Usage startRecord;

int Capture(Tcl_Interp *interp, Usage *usagePtr)
{
    if (getrusage(RUSAGE_CHILDREN, &usagePtr->children) != 0) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("unexpected error from getrusage()", -1));
        return TCL_ERROR;
    }
    if (gettimeofday(&usagePtr->wall, nullptr) != 0) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("unexpected error from gettimeofday()", -1));
        return TCL_ERROR;
    }
    return TCL_OK;
}

// The microsecond part may be negative and needs no borrow: 5.1 s less 3.9 s is 2 + (100000 -
// 900000) * 1e-6 = 1.2.
double Seconds(const struct timeval &later, const struct timeval &earlier)
{
    return static_cast<double>(later.tv_sec - earlier.tv_sec) +
           static_cast<double>(later.tv_usec - earlier.tv_usec) * 1e-6;
}

// NULL until the interpreter's first initialisation, which is how TvRusage_Init tells that it has
// to make the table.
Tcl_HashTable *Marks(Tcl_Interp *interp)
{
    return static_cast<Tcl_HashTable *>(Tcl_GetAssocData(interp, kMarksKey, nullptr));
}

const char *MarkName(int objc, Tcl_Obj *const objv[])
{
    return objc > 2 ? Tcl_GetString(objv[2]) : "global";
}

int MarkNamed(Tcl_Interp *interp, const char *name)
{
    Usage now;
    // Captured before the entry is made, so a failure leaves no entry without a value and an old
    // mark keeps its times.
    if (Capture(interp, &now) != TCL_OK) {
        return TCL_ERROR;
    }
    int isNew;
    Tcl_HashEntry *h = Tcl_CreateHashEntry(Marks(interp), name, &isNew);
    // A mark set again reuses its block; a new one here would leak the old.
    Usage *usagePtr = isNew ? reinterpret_cast<Usage *>(Tcl_Alloc(sizeof(Usage)))
                            : static_cast<Usage *>(Tcl_GetHashValue(h));
    *usagePtr = now;
    Tcl_SetHashValue(h, usagePtr);
    return TCL_OK;
}

int MarkOp(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return MarkNamed(interp, MarkName(objc, objv));
}

int MeasureOp(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    // The snapshot comes before the lookup, so the command's own work is hardly counted. The mark
    // is not changed, so it can be measured again and again.
    Usage now;
    if (Capture(interp, &now) != TCL_OK) {
        return TCL_ERROR;
    }
    const char *name = MarkName(objc, objv);
    Tcl_HashEntry *h = Tcl_FindHashEntry(Marks(interp), name);
    if (h == nullptr) {
        Tcl_AppendResult(interp, "mark \"", name, "\" doesn't exist", (char *)nullptr);
        return TCL_ERROR;
    }
    const Usage *mark = static_cast<Usage *>(Tcl_GetHashValue(h));
    double cpu = Seconds(now.children.ru_utime, mark->children.ru_utime) +
                 Seconds(now.children.ru_stime, mark->children.ru_stime);
    // "start" is the time from startRecord to the mark, not to now. The list takes over the six
    // new objects.
    Tcl_Obj *items[] = {
        Tcl_NewStringObj("start", -1), Tcl_NewDoubleObj(Seconds(mark->wall, startRecord.wall)),
        Tcl_NewStringObj("walltime", -1), Tcl_NewDoubleObj(Seconds(now.wall, mark->wall)),
        Tcl_NewStringObj("cputime", -1), Tcl_NewDoubleObj(cpu),
    };
    Tcl_SetObjResult(interp, Tcl_NewListObj(6, items));
    return TCL_OK;
}

// The value is freed first, because the entry that holds its pointer is gone after the deletion.
void ForgetEntry(Tcl_HashEntry *h)
{
    Tcl_Free(static_cast<char *>(Tcl_GetHashValue(h)));
    Tcl_DeleteHashEntry(h);
}

int ForgetOp(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Tcl_HashTable *marks = Marks(interp);
    // Without names every mark goes, "global" included. Tcl allows the entry just returned by a
    // search to be deleted before the next step.
    if (objc == 2) {
        Tcl_HashSearch cursor;
        for (Tcl_HashEntry *h = Tcl_FirstHashEntry(marks, &cursor); h != nullptr; h = Tcl_NextHashEntry(&cursor)) {
            ForgetEntry(h);
        }
        return TCL_OK;
    }
    for (int i = 2; i < objc; i++) {
        Tcl_HashEntry *h = Tcl_FindHashEntry(marks, Tcl_GetString(objv[i]));
        // Names that have no mark are passed over without an error.
        if (h != nullptr) {
            ForgetEntry(h);
        }
    }
    return TCL_OK;
}

void TvDestroyMarkNames(ClientData clientData, Tcl_Interp *)
{
    Tcl_HashTable *marks = static_cast<Tcl_HashTable *>(clientData);
    Tcl_HashSearch cursor;
    // Tcl_DeleteHashTable frees the entries but not what their values point to, so the blocks are
    // freed here first.
    for (Tcl_HashEntry *h = Tcl_FirstHashEntry(marks, &cursor); h != nullptr; h = Tcl_NextHashEntry(&cursor)) {
        Tcl_Free(static_cast<char *>(Tcl_GetHashValue(h)));
    }
    Tcl_DeleteHashTable(marks);
    Tcl_Free(reinterpret_cast<char *>(marks));
}

// Sorted for the binary search. "mark" and "measure" share their first letter, so each needs two
// characters, while "f" is enough for "forget".
Tv_OpSpec rusageOps[] = {
    {"forget", 1, ForgetOp, 2, 0, "?name...?"},
    {"mark", 2, MarkOp, 2, 3, "?name?"},
    {"measure", 2, MeasureOp, 2, 3, "?name?"},
};

int RusageCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Tcl_ObjCmdProc *proc = Tv_GetOpFromObj(interp, 3, rusageOps, 1, objc, objv, 0);
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    return proc(clientData, interp, objc, objv);
}

} // namespace

extern "C" int TvRusage_Init(Tcl_Interp *interp)
{
    Tcl_CreateObjCommand(interp, "::Talvenor::rusage", RusageCmd, nullptr, nullptr);
    // A repeated initialisation keeps the table and its marks; only "global" and startRecord are
    // taken anew.
    if (Marks(interp) == nullptr) {
        Tcl_HashTable *marks = reinterpret_cast<Tcl_HashTable *>(Tcl_Alloc(sizeof(Tcl_HashTable)));
        Tcl_InitHashTable(marks, TCL_STRING_KEYS);
        Tcl_SetAssocData(interp, kMarksKey, TvDestroyMarkNames, marks);
    }
    if (Capture(interp, &startRecord) != TCL_OK) {
        return TCL_ERROR;
    }
    // Needs the table made above, since the mark is stored in it.
    return MarkNamed(interp, "global");
}
