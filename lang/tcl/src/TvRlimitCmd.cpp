// TvRlimitCmd.cpp --
//
// ::Talvenor::rlimit: the soft and hard limits of the process's core size,
// CPU time and file size, and setting their soft limits.

#include <sys/resource.h>

#include <cstring>

#include "TvTcl.h"

namespace {

// Reads and changes resource limits of the running process through getrlimit and setrlimit.
// RlimitCmd picks GetOp or SetOp from a table; both translate option names through kLimits, and
// reading turns each limit into a number or the word "unlimited". The limits live in the system,
// not here, so every interpreter in the process sees the same ones.
struct Limit {
    const char *name;
    int resource;
};

// The row order is the order of the list AllLimits returns. FindLimit spells the names out in its
// message, so a new row needs that text changed too.
const Limit kLimits[] = {
    {"coresize", RLIMIT_CORE},
    {"cputime", RLIMIT_CPU},
    {"filesize", RLIMIT_FSIZE},
};

// Names must match in full. The pointer returned leads into the constant table, so it stays valid
// and is not freed.
const Limit *FindLimit(Tcl_Interp *interp, const char *name)
{
    for (const Limit &l : kLimits) {
        if (strcmp(l.name, name) == 0) {
            return &l;
        }
    }
    Tcl_ResetResult(interp);
    Tcl_AppendResult(interp, "bad option \"", name, "\": should be one of coresize, cputime, filesize",
                     (char *)nullptr);
    return nullptr;
}

int RlimitFailure(Tcl_Interp *interp)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj("unexpected rlimit failure", -1));
    return TCL_ERROR;
}

// RLIM_INFINITY becomes a word that SetOp accepts back, so a value that was read can be set again.
Tcl_Obj *LimitObj(rlim_t value)
{
    if (value == RLIM_INFINITY) {
        return Tcl_NewStringObj("unlimited", -1);
    }
    return Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(value));
}

// The soft or hard limit of LIMIT, or NULL when the system refuses to say.
Tcl_Obj *GetLimit(const Limit &limit, bool hard)
{
    struct rlimit rl;
    if (getrlimit(limit.resource, &rl) != 0) {
        return nullptr;
    }
    return LimitObj(hard ? rl.rlim_max : rl.rlim_cur);
}

// Builds one flat list of names and values, such as "coresize 0 cputime unlimited filesize
// unlimited", which suits array set.
int AllLimits(Tcl_Interp *interp, bool hard)
{
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (const Limit &l : kLimits) {
        Tcl_Obj *value = GetLimit(l, hard);
        if (value == nullptr) {
            // The list has no reference yet, so this call frees it together with the elements
            // added so far.
            Tcl_DecrRefCount(list);
            return RlimitFailure(interp);
        }
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(l.name, -1));
        Tcl_ListObjAppendElement(nullptr, list, value);
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

// The operation table lets 2 to 4 words through. No further word lists all soft limits, a lone
// -soft or -hard lists all limits of that kind, and an option name picks a single one. Without a
// switch the soft limit is meant.
int GetOp(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc == 2) {
        return AllLimits(interp, false);
    }
    const char *word = Tcl_GetString(objv[2]);
    bool hard = false;
    const char *name = word;
    if (word[0] == '-') {
        if (strcmp(word, "-hard") == 0) {
            hard = true;
        } else if (strcmp(word, "-soft") != 0) {
            Tcl_AppendResult(interp, "bad option \"", word, "\": should be -soft or -hard", (char *)nullptr);
            return TCL_ERROR;
        }
        if (objc == 3) {
            return AllLimits(interp, hard);
        }
        name = Tcl_GetString(objv[3]);
    }
    const Limit *limit = FindLimit(interp, name);
    if (limit == nullptr) {
        return TCL_ERROR;
    }
    Tcl_Obj *value = GetLimit(*limit, hard);
    if (value == nullptr) {
        return RlimitFailure(interp);
    }
    Tcl_SetObjResult(interp, value);
    return TCL_OK;
}

// Pairs are applied one by one: those before a failing pair stay applied.
// Values are wide integers, so limits past 2^31 can be set.
int SetOp(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    // With no pairs the loop does not run and the call succeeds without change. A missing last
    // value is noticed only when its name is reached, after the earlier pairs have taken effect.
    for (int i = 2; i < objc; i += 2) {
        const char *name = Tcl_GetString(objv[i]);
        if (i + 1 >= objc) {
            Tcl_AppendResult(interp, "missing value for option \"", name, "\"", (char *)nullptr);
            return TCL_ERROR;
        }
        const char *valueText = Tcl_GetString(objv[i + 1]);
        rlim_t value;
        if (strcmp(valueText, "unlimited") == 0) {
            value = RLIM_INFINITY;
        } else {
            Tcl_WideInt n;
            // The null interpreter keeps Tcl's own message out, as one is written below. A number
            // equal to RLIM_INFINITY is refused so that only the word can mean no limit.
            if (Tcl_GetWideIntFromObj(nullptr, objv[i + 1], &n) != TCL_OK || n < 0 ||
                static_cast<rlim_t>(n) == RLIM_INFINITY) {
                Tcl_ResetResult(interp);
                Tcl_AppendResult(interp, "bad value \"", valueText, "\": should be integer >= 0 or \"unlimited\"",
                                 (char *)nullptr);
                return TCL_ERROR;
            }
            value = static_cast<rlim_t>(n);
        }
        const Limit *limit = FindLimit(interp, name);
        if (limit == nullptr) {
            return TCL_ERROR;
        }
        struct rlimit rl;
        // setrlimit writes both limits at once, so the present hard limit is read first and goes
        // back unchanged.
        if (getrlimit(limit->resource, &rl) != 0) {
            return RlimitFailure(interp);
        }
        // A value equal to the hard limit is allowed: with a hard limit of 100, 100 passes and 101
        // is refused. "unlimited" skips this test, and setrlimit itself turns it down when the
        // hard limit is finite.
        if (value != RLIM_INFINITY && rl.rlim_max != RLIM_INFINITY && value > rl.rlim_max) {
            Tcl_ResetResult(interp);
            Tcl_AppendResult(interp, "value \"", valueText, "\" set too high for option \"", name, "\"",
                             (char *)nullptr);
            return TCL_ERROR;
        }
        rl.rlim_cur = value;
        if (setrlimit(limit->resource, &rl) != 0) {
            return RlimitFailure(interp);
        }
    }
    return TCL_OK;
}

// Tv_GetOpFromObj is called without the linear flag, so the rows must stay sorted by name, and the
// count passed in RlimitCmd must match them.
Tv_OpSpec rlimitOps[] = {
    {"get", 1, GetOp, 2, 4, "?-soft|-hard? ?option?"},
    {"set", 1, SetOp, 2, 0, "?option value ...?"},
};

int RlimitCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Tcl_ObjCmdProc *proc = Tv_GetOpFromObj(interp, 2, rlimitOps, 1, objc, objv, 0);
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    return proc(clientData, interp, objc, objv);
}

} // namespace

extern "C" int TvRlimit_Init(Tcl_Interp *interp)
{
    Tcl_CreateObjCommand(interp, "::Talvenor::rlimit", RlimitCmd, nullptr, nullptr);
    return TCL_OK;
}
