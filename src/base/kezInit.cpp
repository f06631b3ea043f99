// kezInit.cpp --
//
// Start-up of the toolkit's Tcl half (package kez_tcl): the allocator
// hooks, the start-up variables, the search for the script library, the
// table of command families, the "min" and "max" expression functions and
// the static data-table and tree format packages.

#include "kez.h"
#include "kezArrayObj.h"
#include "kezInitInt.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#ifndef KEZ_INSTALL_LIBRARY_DIR
#define KEZ_INSTALL_LIBRARY_DIR "/usr/local/lib/kez3.0"
#endif

extern "C" int MinMathProc(ClientData, Tcl_Interp *, Tcl_Value *args,
                           Tcl_Value *resultPtr);
extern "C" int MaxMathProc(ClientData, Tcl_Interp *, Tcl_Value *args,
                           Tcl_Value *resultPtr);

// Command-family init procedures of the Tcl half, one per family.
extern "C" int Kez_Base64CmdInitProc(Tcl_Interp *interp);
extern "C" int Kez_BgexecCmdInitProc(Tcl_Interp *interp);
extern "C" int Kez_PtyExecCmdInitProc(Tcl_Interp *interp);
extern "C" int Kez_Crc32CmdInitProc(Tcl_Interp *interp);
extern "C" int Kez_CsvCmdInitProc(Tcl_Interp *interp);
extern "C" int Kez_TableCmdInitProc(Tcl_Interp *interp);
extern "C" int Kez_FileCmdInitProc(Tcl_Interp *interp);
extern "C" int Kez_DebugCmdInitProc(Tcl_Interp *interp);
extern "C" int Kez_SplineCmdInitProc(Tcl_Interp *interp);
extern "C" int Kez_TreeCmdInitProc(Tcl_Interp *interp);
extern "C" int kez_table_txt_init(Tcl_Interp *interp);
extern "C" int kez_table_txt_safe_init(Tcl_Interp *interp);
extern "C" int kez_table_csv_init(Tcl_Interp *interp);
extern "C" int kez_table_csv_safe_init(Tcl_Interp *interp);
extern "C" int kez_table_tree_init(Tcl_Interp *interp);
extern "C" int kez_table_tree_safe_init(Tcl_Interp *interp);
extern "C" int kez_table_vector_init(Tcl_Interp *interp);
extern "C" int kez_table_vector_safe_init(Tcl_Interp *interp);
extern "C" int kez_table_xml_init(Tcl_Interp *interp);
extern "C" int kez_table_xml_safe_init(Tcl_Interp *interp);
extern "C" int Kez_TreeXmlInit(Tcl_Interp *interp);
extern "C" int Kez_TreeXmlSafeInit(Tcl_Interp *interp);
extern "C" int Kez_VectorCmdInitProc(Tcl_Interp *interp);
extern "C" int Kez_WatchCmdInitProc(Tcl_Interp *interp);
extern "C" int Kez_TimeStampCmdInitProc(Tcl_Interp *interp);
extern "C" int Kez_MeshCmdInitProc(Tcl_Interp *interp);
extern "C" int Kez_CompareCmdInitProc(Tcl_Interp *interp);

double kezNaN;

namespace {

#ifdef KEZ_TEST_INIT_HOOK
// Test builds only: a row that registers a command and then fails when the
// global variable kez_test_fail_init exists, so that the clean-up after a
// failing family can be observed.
int TestFailingInitProc(Tcl_Interp *interp)
{
    static Kez_CmdSpec spec = {"testinit", nullptr, nullptr, nullptr};
    spec.cmdProc = [](ClientData, Tcl_Interp *, int, Tcl_Obj *const *) {
        return TCL_OK;
    };
    if (Kez_InitCmd(interp, "::kez", &spec) != TCL_OK) {
        return TCL_ERROR;
    }
    if (Tcl_GetVar2(interp, "kez_test_fail_init", nullptr, TCL_GLOBAL_ONLY)) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("test init failed", -1));
        return TCL_ERROR;
    }
    return TCL_OK;
}
#endif

// The command families of the Tcl half, run in this order.
Tcl_AppInitProc *cmdProcs[] = {
    Kez_Base64CmdInitProc,
    Kez_BgexecCmdInitProc,
    Kez_PtyExecCmdInitProc,
    Kez_Crc32CmdInitProc,
    Kez_CsvCmdInitProc,
    Kez_TableCmdInitProc,
    Kez_DebugCmdInitProc,
    Kez_FileCmdInitProc,
    Kez_SplineCmdInitProc,
    Kez_TreeCmdInitProc,
    Kez_VectorCmdInitProc,
    Kez_WatchCmdInitProc,
    Kez_TimeStampCmdInitProc,
    Kez_MeshCmdInitProc,
    Kez_CompareCmdInitProc,
#ifdef KEZ_TEST_INIT_HOOK
    TestFailingInitProc,
#endif
    nullptr,
};

// Finds the directory that holds kezGraph.pro.  The candidates, in order,
// are the variables below; for each value D the directories D, D/kez3.0, the
// parent of D and the parent's kez3.0 are tried, so that a file inside the
// library directory also leads to it.  An empty value names no directory
// and is skipped: its parent would be the current directory.
const char libraryScript[] = R"tcl(
set kez_library ""
set path ""
foreach var { env(KEZ_LIBRARY) kez_libPath tcl_library env(TCL_LIBRARY) } {
    if { ![info exists $var] || [set $var] eq "" } {
        continue
    }
    set path [set $var]
    set kez_library [apply {{ d } {
        set parent [file dirname $d]
        foreach dir [list $d [file join $d kez$::kez_version] \
                         $parent [file join $parent kez$::kez_version]] {
            if { [file readable [file join $dir kezGraph.pro]] } {
                return $dir
            }
        }
        return ""
    }} $path]
    if { $kez_library ne "" } {
        break
    }
}
if { $kez_library ne "" } {
    lappend auto_path $kez_library
}
unset -nocomplain var path
)tcl";

// Reads a two-argument call's value as an integer when it is one, else as a
// double.
int GetMathArg(Tcl_Interp *interp, Tcl_Obj *objPtr, Tcl_Value *valuePtr)
{
    Tcl_WideInt w;
    if (Tcl_GetWideIntFromObj(nullptr, objPtr, &w) == TCL_OK) {
        valuePtr->type = TCL_WIDE_INT;
        valuePtr->wideValue = w;
        return TCL_OK;
    }
    valuePtr->type = TCL_DOUBLE;
    return Tcl_GetDoubleFromObj(interp, objPtr, &valuePtr->doubleValue);
}

// The math-function form carries an integer either as TCL_INT (a long) or
// as TCL_WIDE_INT.
Tcl_WideInt AsWide(const Tcl_Value &v)
{
    return (v.type == TCL_INT) ? static_cast<Tcl_WideInt>(v.intValue)
                               : v.wideValue;
}

double AsDouble(const Tcl_Value &v)
{
    return (v.type == TCL_DOUBLE) ? v.doubleValue
                                  : static_cast<double>(AsWide(v));
}

int MinMaxProc(const Tcl_Value *args, Tcl_Value *resultPtr, bool isMax)
{
    if (args[0].type != TCL_DOUBLE && args[1].type != TCL_DOUBLE) {
        resultPtr->type = TCL_WIDE_INT;
        Tcl_WideInt a = AsWide(args[0]);
        Tcl_WideInt b = AsWide(args[1]);
        resultPtr->wideValue = isMax ? ((a > b) ? a : b) : ((a < b) ? a : b);
        return TCL_OK;
    }
    double a = AsDouble(args[0]);
    double b = AsDouble(args[1]);
    resultPtr->type = TCL_DOUBLE;
    // A failed comparison (NaN) gives the second argument.
    resultPtr->doubleValue = (isMax ? (a > b) : (a < b)) ? a : b;
    return TCL_OK;
}

// The generic form of min/max, for every argument count but two: the same
// as the functions Tcl brings (at least one argument, each a number, the
// first extreme argument returned as given).
int VariadicMinMax(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
                   bool isMax)
{
    const char *name = isMax ? "max" : "min";
    if (objc < 2) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("not enough arguments to math function "
                                       "\"%s\"",
                                       name));
        return TCL_ERROR;
    }
    Tcl_Obj *bestPtr = nullptr;
    Tcl_Value best = {};
    for (int i = 1; i < objc; i++) {
        Tcl_Value v;
        if (GetMathArg(interp, objv[i], &v) != TCL_OK) {
            return TCL_ERROR;
        }
        // Two integers compare exactly: as doubles, neighbours above 2**53
        // would look equal.
        bool better;
        if (v.type != TCL_DOUBLE && best.type != TCL_DOUBLE) {
            better = isMax ? (v.wideValue > best.wideValue)
                           : (v.wideValue < best.wideValue);
        } else {
            better = isMax ? (AsDouble(v) > AsDouble(best))
                           : (AsDouble(v) < AsDouble(best));
        }
        if (bestPtr == nullptr || better) {
            best = v;
            bestPtr = objv[i];
        }
    }
    Tcl_SetObjResult(interp, bestPtr);
    return TCL_OK;
}

int MathFuncObjCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                   Tcl_Obj *const objv[])
{
    auto *proc = reinterpret_cast<Tcl_MathProc *>(clientData);
    bool isMax = (proc != MinMathProc);
    if (objc != 3) {
        return VariadicMinMax(interp, objc, objv, isMax);
    }
    Tcl_Value args[2];
    Tcl_Value result;
    if (GetMathArg(interp, objv[1], args) != TCL_OK ||
        GetMathArg(interp, objv[2], args + 1) != TCL_OK) {
        return TCL_ERROR;
    }
    (*proc)(nullptr, interp, args, &result);
    if (result.type == TCL_DOUBLE) {
        Tcl_SetObjResult(interp, Tcl_NewDoubleObj(result.doubleValue));
    } else {
        Tcl_SetObjResult(interp, Tcl_NewWideIntObj(result.wideValue));
    }
    return TCL_OK;
}

// Tcl 8.6 already has variadic "min" and "max"; ours take over the
// two-argument case and keep Tcl's behaviour for every other count.
void CreateMathFuncs(Tcl_Interp *interp)
{
    Tcl_CreateObjCommand(interp, "::tcl::mathfunc::min", MathFuncObjCmd,
                         reinterpret_cast<ClientData>(MinMathProc), nullptr);
    Tcl_CreateObjCommand(interp, "::tcl::mathfunc::max", MathFuncObjCmd,
                         reinterpret_cast<ClientData>(MaxMathProc), nullptr);
}

const char *SetGlobal(Tcl_Interp *interp, const char *name, const char *value)
{
    return Tcl_SetVar2(interp, name, nullptr, value,
                       TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
}

} // namespace

extern "C" int MinMathProc(ClientData, Tcl_Interp *, Tcl_Value *args,
                           Tcl_Value *resultPtr)
{
    return MinMaxProc(args, resultPtr, false);
}

extern "C" int MaxMathProc(ClientData, Tcl_Interp *, Tcl_Value *args,
                           Tcl_Value *resultPtr)
{
    return MinMaxProc(args, resultPtr, true);
}

extern "C" double Kez_NaN(void)
{
    return kezNaN;
}

// Initialises the Tcl half in INTERP.  Returns TCL_OK and provides kez_tcl
// 3.0, or TCL_ERROR with the message in the result; when a command family
// fails, the namespace ::kez and everything in it is deleted again.
extern "C" int Kez_TclInit(Tcl_Interp *interp)
{
    // Only the first initialisation in the process sets the hooks; an
    // embedding program may have set its own before.
    if (!Kez_AllocIsInitialized()) {
        Kez_AllocInit(nullptr, nullptr, nullptr);
    }
    if (Tcl_PkgRequire(interp, "Tcl", "8.5.10", 0) == nullptr) {
        return TCL_ERROR;
    }
    if (SetGlobal(interp, "kez_version", KEZ_VERSION) == nullptr ||
        SetGlobal(interp, "kez_patchLevel", KEZ_PATCH_LEVEL) == nullptr ||
        SetGlobal(interp, "kez_libPath", KEZ_INSTALL_LIBRARY_DIR) == nullptr) {
        return TCL_ERROR;
    }
    if (Tcl_EvalEx(interp, libraryScript, -1, TCL_EVAL_GLOBAL) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_Namespace *nsPtr = Tcl_FindNamespace(interp, "::kez", nullptr, 0);
    if (nsPtr == nullptr) {
        nsPtr = Tcl_CreateNamespace(interp, "::kez", nullptr, nullptr);
        if (nsPtr == nullptr) {
            return TCL_ERROR;
        }
    }
    for (Tcl_AppInitProc **procPtr = cmdProcs; *procPtr != nullptr;
         procPtr++) {
        if ((**procPtr)(interp) != TCL_OK) {
            Tcl_DeleteNamespace(nsPtr);
            return TCL_ERROR;
        }
    }
    CreateMathFuncs(interp);
    Kez_RegisterArrayObj();
    uint64_t bits = 0x7ff8000000000000ULL;
    memcpy(&kezNaN, &bits, sizeof(kezNaN));
    return Tcl_PkgProvide(interp, "kez_tcl", KEZ_VERSION);
}

extern "C" int Kez_TclSafeInit(Tcl_Interp *interp)
{
    return Kez_TclInit(interp);
}

extern "C" int Kez_tcl_Init(Tcl_Interp *interp)
{
    return Kez_TclInit(interp);
}

extern "C" int Kez_tcl_SafeInit(Tcl_Interp *interp)
{
    return Kez_TclInit(interp);
}

extern "C" int Kez_tcl_Unload(Tcl_Interp *, int)
{
    return TCL_OK;
}

extern "C" int Kez_tcl_SafeUnload(Tcl_Interp *, int)
{
    return TCL_OK;
}

namespace {

// The data-table and tree formats compiled into the shells, in load order.
const KezStaticPackage tclPackages[] = {
    {"kez_datatable_txt", kez_table_txt_init, kez_table_txt_safe_init},
    {"kez_datatable_csv", kez_table_csv_init, kez_table_csv_safe_init},
    {"kez_datatable_tree", kez_table_tree_init, kez_table_tree_safe_init},
    {"kez_datatable_vector", kez_table_vector_init, kez_table_vector_safe_init},
    {"kez_datatable_xml", kez_table_xml_init, kez_table_xml_safe_init},
    {"kez_tree_xml", Kez_TreeXmlInit, Kez_TreeXmlSafeInit},
    {nullptr, nullptr, nullptr},
};

} // namespace

int KezInitStaticPackages(Tcl_Interp *interp, const char *requiredPkg,
                          const KezStaticPackage *packages)
{
    if (Tcl_PkgRequire(interp, requiredPkg, KEZ_VERSION, 1) == nullptr) {
        return TCL_ERROR;
    }
    for (const KezStaticPackage *p = packages; p->name != nullptr; p++) {
        if ((*p->initProc)(interp) != TCL_OK) {
            return TCL_ERROR;
        }
        Tcl_StaticPackage(interp, p->name, p->initProc, p->safeInitProc);
    }
    return TCL_OK;
}

// Initialises and declares the static format packages of the Tcl half.
extern "C" int Kez_TclPkgsInit(Tcl_Interp *interp)
{
    return KezInitStaticPackages(interp, "kez_tcl", tclPackages);
}

// Sources FILENAME from the script library.  Without a library directory
// it fails rather than look the bare name up in the current directory.
extern "C" int Kez_SourceLibraryScript(Tcl_Interp *interp,
                                       const char *fileName)
{
    const char *libDir =
        Tcl_GetVar2(interp, "kez_library", nullptr, TCL_GLOBAL_ONLY);
    if (libDir == nullptr || libDir[0] == '\0') {
        Tcl_SetObjResult(
            interp,
            Tcl_ObjPrintf("can't find \"%s\": no kez script library was found "
                          "(set KEZ_LIBRARY to the directory that holds "
                          "kezGraph.pro)",
                          fileName));
        return TCL_ERROR;
    }
    Tcl_Obj *parts[2] = {Tcl_NewStringObj(libDir, -1),
                         Tcl_NewStringObj(fileName, -1)};
    Tcl_Obj *partsPtr = Tcl_NewListObj(2, parts);
    Tcl_IncrRefCount(partsPtr);
    Tcl_Obj *objv[2] = {Tcl_NewStringObj("source", -1),
                        Tcl_FSJoinPath(partsPtr, 2)};
    Tcl_IncrRefCount(objv[0]);
    Tcl_IncrRefCount(objv[1]);
    Tcl_DecrRefCount(partsPtr);
    int result = Tcl_EvalObjv(interp, 2, objv, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(objv[0]);
    Tcl_DecrRefCount(objv[1]);
    return result;
}
