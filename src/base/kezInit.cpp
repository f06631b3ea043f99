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
#include <string>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef KEZ_INSTALL_LIBRARY_DIR
#define KEZ_INSTALL_LIBRARY_DIR "/usr/local/lib/kez3.0"
#endif
// Where a program's library lies, relative to the program's directory.
#ifndef KEZ_PROGRAM_LIBRARY_DIR
#define KEZ_PROGRAM_LIBRARY_DIR "../lib/kez3.0"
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

const char *SetGlobal(Tcl_Interp *interp, const char *name, const char *value)
{
    return Tcl_SetVar2(interp, name, nullptr, value,
                       TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
}

// The library search.  The candidates, in order, are env(KEZ_LIBRARY),
// kez_libPath, tcl_library and env(TCL_LIBRARY); for each value D the
// directories D, D/kez3.0, the parent of D and the parent's kez3.0 are
// tried, so that a file inside the library directory also leads to it.
// The first that holds a readable file kezGraph.pro is the library.  It is
// done here rather than by a script so that a safe interpreter (which has
// no file command) gets its library too, and so that the search leaves the
// script's variables alone.

// An owned reference to a Tcl value.
class ObjRef {
public:
    explicit ObjRef(Tcl_Obj *objPtr = nullptr) : objPtr_(objPtr)
    {
        if (objPtr_ != nullptr) {
            Tcl_IncrRefCount(objPtr_);
        }
    }
    ~ObjRef()
    {
        if (objPtr_ != nullptr) {
            Tcl_DecrRefCount(objPtr_);
        }
    }
    ObjRef(const ObjRef &) = delete;
    ObjRef &operator=(const ObjRef &) = delete;
    Tcl_Obj *get() const { return objPtr_; }

private:
    Tcl_Obj *objPtr_;
};

// Whether DIR holds the marker: a readable regular file, not a directory
// of that name.  A name that can't be expanded (~nosuchuser) fails the
// stat and so counts as not found.
bool HoldsMarker(Tcl_Obj *dirObj)
{
    Tcl_Obj *nameObj = Tcl_NewStringObj("kezGraph.pro", -1);
    ObjRef nameRef(nameObj);
    ObjRef pathRef(Tcl_FSJoinToPath(dirObj, 1, &nameObj));
    Tcl_StatBuf *statPtr = Tcl_AllocStatBuf();
    bool found = Tcl_FSStat(pathRef.get(), statPtr) == 0 &&
                 S_ISREG(Tcl_GetModeFromStat(statPtr)) &&
                 Tcl_FSAccess(pathRef.get(), R_OK) == 0;
    ckfree(statPtr);
    return found;
}

// The parent directory of PATH, or NULL when it would be the current
// directory without PATH naming it ("lib" or "..", but not "./lib").
Tcl_Obj *ParentDir(Tcl_Obj *pathObj)
{
    int n = 0;
    ObjRef splitRef(Tcl_FSSplitPath(pathObj, &n));
    if (n == 0) {
        return nullptr;
    }
    if (n == 1) {
        // A root (or ~user) is its own parent, as for file dirname.
        return (Tcl_FSGetPathType(pathObj) == TCL_PATH_RELATIVE) ? nullptr
                                                                 : pathObj;
    }
    // The join may hand back an element of the split list, which goes
    // with it: the caller gets a copy of its own.
    ObjRef joinedRef(Tcl_FSJoinPath(splitRef.get(), n - 1));
    return Tcl_DuplicateObj(joinedRef.get());
}

// Tries the four directories of candidate D.  Returns the library
// directory (a new value) or NULL.
Tcl_Obj *SearchCandidate(const char *value)
{
    Tcl_Obj *subObj = Tcl_NewStringObj("kez" KEZ_VERSION, -1);
    ObjRef subRef(subObj);
    ObjRef dirRef(Tcl_NewStringObj(value, -1));
    Tcl_Obj *parentObj = ParentDir(dirRef.get());
    ObjRef parentRef(parentObj == dirRef.get() ? nullptr : parentObj);
    Tcl_Obj *bases[2] = {dirRef.get(), parentObj};
    for (Tcl_Obj *baseObj : bases) {
        if (baseObj == nullptr) {
            continue;
        }
        if (HoldsMarker(baseObj)) {
            return Tcl_DuplicateObj(baseObj);
        }
        Tcl_Obj *joinedObj = Tcl_FSJoinToPath(baseObj, 1, &subObj);
        ObjRef joinedRef(joinedObj);
        if (HoldsMarker(joinedObj)) {
            return Tcl_DuplicateObj(joinedObj);
        }
    }
    return nullptr;
}

// Searches the library for INTERP; the candidates are read from SETTINGS,
// the interpreter whose variables steer the search (none: the process
// environment).  Returns the directory, "" when nothing was found.
std::string FindLibrary(Tcl_Interp *settings, const char *libPath)
{
    auto get = [settings](const char *name, const char *elem) -> const char * {
        if (settings == nullptr) {
            return (elem != nullptr) ? getenv(elem) : nullptr;
        }
        return Tcl_GetVar2(settings, name, elem, TCL_GLOBAL_ONLY);
    };
    std::string candidates[4];
    const char *values[4] = {get("env", "KEZ_LIBRARY"), libPath,
                             get("tcl_library", nullptr),
                             get("env", "TCL_LIBRARY")};
    // Copied first: reading one variable may run a trace that changes
    // another.
    for (int i = 0; i < 4; i++) {
        candidates[i] = (values[i] != nullptr) ? values[i] : "";
    }
    for (const std::string &d : candidates) {
        // An empty value names no directory: its parent would be the
        // current directory.
        if (d.empty()) {
            continue;
        }
        Tcl_Obj *foundObj = SearchCandidate(d.c_str());
        if (foundObj != nullptr) {
            ObjRef foundRef(foundObj);
            return Tcl_GetString(foundObj);
        }
    }
    return "";
}

// The absolute name of the file mapped at ADDR, from the kernel's list of
// the process's mappings; empty when there is none.
std::string MappedFile(uintptr_t addr)
{
    FILE *f = fopen("/proc/self/maps", "re");
    if (f == nullptr) {
        return "";
    }
    std::string name;
    char *line = nullptr;
    size_t size = 0;
    while (getline(&line, &size, f) > 0) {
        unsigned long lo = 0, hi = 0;
        int pathAt = 0;
        // start-end perms offset dev inode path
        if (sscanf(line, "%lx-%lx %*s %*s %*s %*s %n", &lo, &hi, &pathAt) < 2 ||
            addr < lo || addr >= hi) {
            continue;
        }
        name = line + pathAt;
        while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) {
            name.pop_back();
        }
        break;
    }
    free(line);
    fclose(f);
    return (!name.empty() && name[0] == '/') ? name : "";
}

// The absolute name of the file that holds this code, the program or the
// shared library, as the kernel knows it: the loader's record holds only
// argv[0] for the program and, for a library, the name it was loaded by,
// which may be relative to the current directory of that moment.  Empty
// when it can't be told.
std::string OwnBinaryFile(bool *isProgram)
{
    Dl_info info;
    struct link_map *map = nullptr;
    auto addr = reinterpret_cast<uintptr_t>(&OwnBinaryFile);
    if (dladdr1(reinterpret_cast<void *>(addr), &info,
                reinterpret_cast<void **>(&map), RTLD_DL_LINKMAP) == 0 ||
        map == nullptr) {
        return "";
    }
    *isProgram = (map->l_name == nullptr || map->l_name[0] == '\0');
    return MappedFile(addr);
}

// The installed library directory (kez_libPath).  An installation may be
// moved as a whole (installed under another prefix than the one built
// for), and the build tree is laid out as one, so the library found where
// the installation puts it beside this binary is taken first: the shared
// library lies in the library directory itself, a program in bin/ beside
// lib/.  Otherwise the directory fixed at build time.
const char *InstalledLibraryDir()
{
    static const std::string dir = [] {
        bool isProgram = false;
        std::string file = OwnBinaryFile(&isProgram);
        std::string::size_type slash = file.rfind('/');
        if (slash == std::string::npos) {
            return std::string(KEZ_INSTALL_LIBRARY_DIR);
        }
        std::string candidate = file.substr(0, slash + 1);
        if (isProgram) {
            candidate += KEZ_PROGRAM_LIBRARY_DIR;
        }
        char resolved[PATH_MAX];
        if (realpath(candidate.c_str(), resolved) == nullptr) {
            return std::string(KEZ_INSTALL_LIBRARY_DIR);
        }
        ObjRef dirRef(Tcl_NewStringObj(resolved, -1));
        return HoldsMarker(dirRef.get()) ? std::string(resolved)
                                         : std::string(KEZ_INSTALL_LIBRARY_DIR);
    }();
    return dir.c_str();
}

// A safe interpreter's library, found for it at start-up.
const char libraryKey[] = "KEZ Safe Library";

void FreeLibraryDir(ClientData clientData, Tcl_Interp *)
{
    Kez_Free(clientData);
}

// The nearest interpreter above INTERP that is not safe, or NULL.
Tcl_Interp *TrustedAncestor(Tcl_Interp *interp)
{
    Tcl_Interp *p = Tcl_GetMaster(interp);
    while (p != nullptr && Tcl_IsSafe(p)) {
        p = Tcl_GetMaster(p);
    }
    return p;
}

// Sets kez_library and extends auto_path, or, in a safe interpreter, keeps
// the library out of its reach: its kez_library is empty and the directory
// is taken from its trusted ancestor (the one found there, else a search
// by that interpreter's settings).
int SetLibrary(Tcl_Interp *interp)
{
    if (!Tcl_IsSafe(interp)) {
        const char *libPath =
            Tcl_GetVar2(interp, "kez_libPath", nullptr, TCL_GLOBAL_ONLY);
        std::string dir = FindLibrary(interp, libPath);
        if (SetGlobal(interp, "kez_library", dir.c_str()) == nullptr) {
            return TCL_ERROR;
        }
        if (!dir.empty() &&
            Tcl_SetVar2(interp, "auto_path", nullptr, dir.c_str(),
                        TCL_GLOBAL_ONLY | TCL_APPEND_VALUE | TCL_LIST_ELEMENT |
                            TCL_LEAVE_ERR_MSG) == nullptr) {
            return TCL_ERROR;
        }
        return TCL_OK;
    }
    Tcl_Interp *trusted = TrustedAncestor(interp);
    const char *known =
        (trusted != nullptr)
            ? Tcl_GetVar2(trusted, "kez_library", nullptr, TCL_GLOBAL_ONLY)
            : nullptr;
    std::string dir = (known != nullptr && known[0] != '\0')
                          ? std::string(known)
                          : FindLibrary(trusted, InstalledLibraryDir());
    Tcl_DeleteAssocData(interp, libraryKey);
    Tcl_SetAssocData(interp, libraryKey, FreeLibraryDir,
                     Kez_Strdup(dir.c_str()));
    return (SetGlobal(interp, "kez_library", "") == nullptr) ? TCL_ERROR
                                                             : TCL_OK;
}

// The commands that exist to run programs or end the process.  In a safe
// interpreter they are hidden, as Tcl hides exec and exit, under the
// hidden name given, so that its parent can expose one on purpose.  Other
// commands refuse their operations that would open a file by name, read a
// directory, load a library or run a program ("can't ... in a safe
// interpreter").
struct UnsafeCommand {
    const char *name;
    const char *hiddenName;
};
const UnsafeCommand unsafeCommands[] = {
    {"::kez::bgexec", "kez_bgexec"},
    {"::kez::ptyexec", "kez_ptyexec"},
    {"::kez::utils::_exit", "kez_utils__exit"},
};

// Hides the unsafe commands of a safe interpreter.  Only global commands
// can be hidden: each is moved to its hidden name first, here rather than
// by rename, which the safe interpreter may have replaced or traced.  It
// runs after every family, before any script (even the library's own) can
// reach a new command.  One hidden already (a second start-up) only loses
// its new twin.
void HideUnsafeCommands(Tcl_Interp *interp)
{
    for (const UnsafeCommand &c : unsafeCommands) {
        Tcl_CmdInfo info;
        if (!Tcl_GetCommandInfo(interp, c.name, &info)) {
            continue;
        }
        // Ours carry neither client data nor a delete procedure.  Anything
        // else of that name is the script's own command (made before the
        // start-up, which then left it in place): it can do no more than
        // the interpreter itself, and moving it would cut it off from its
        // record.
        if (!info.isNativeObjectProc || info.objClientData != nullptr ||
            info.deleteProc != nullptr) {
            continue;
        }
        Tcl_CmdInfo moved = info;
        info.deleteProc = nullptr;
        info.deleteData = nullptr;
        Tcl_SetCommandInfo(interp, c.name, &info);
        Tcl_DeleteCommand(interp, c.name);
        std::string global = std::string("::") + c.hiddenName;
        Tcl_CreateObjCommand(interp, global.c_str(), moved.objProc,
                             moved.objClientData, moved.deleteProc);
        if (Tcl_HideCommand(interp, c.hiddenName, c.hiddenName) != TCL_OK) {
            Tcl_DeleteCommand(interp, global.c_str());
        }
    }
    Tcl_ResetResult(interp);
}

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
        SetGlobal(interp, "kez_libPath", InstalledLibraryDir()) == nullptr) {
        return TCL_ERROR;
    }
    if (SetLibrary(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_Namespace *nsPtr = Tcl_FindNamespace(interp, "::kez", nullptr, 0);
    if (nsPtr == nullptr) {
        nsPtr = Tcl_CreateNamespace(interp, "::kez", nullptr, nullptr);
        if (nsPtr == nullptr) {
            return TCL_ERROR;
        }
    }
    const bool safe = Tcl_IsSafe(interp);
    for (Tcl_AppInitProc **procPtr = cmdProcs; *procPtr != nullptr;
         procPtr++) {
        if ((**procPtr)(interp) != TCL_OK) {
            // Delete procedures may reset the result: the family's message
            // is kept.
            Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_ERROR);
            Tcl_DeleteNamespace(nsPtr);
            return Tcl_RestoreInterpState(interp, state);
        }
        if (safe) {
            HideUnsafeCommands(interp);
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

extern "C" const char *Kez_GetLibraryDir(Tcl_Interp *interp)
{
    if (Tcl_IsSafe(interp)) {
        auto *dir = static_cast<const char *>(
            Tcl_GetAssocData(interp, libraryKey, nullptr));
        return (dir != nullptr) ? dir : "";
    }
    return Tcl_GetVar2(interp, "kez_library", nullptr, TCL_GLOBAL_ONLY);
}

namespace {

// Evaluates the script in file PATH at global level, as source would.
int EvalTrustedFile(Tcl_Interp *interp, Tcl_Obj *pathObj)
{
    Tcl_Channel chan = Tcl_FSOpenFileChannel(nullptr, pathObj, "r", 0);
    if (chan == nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("couldn't read file \"%s\": %s",
                                               Tcl_GetString(pathObj),
                                               Tcl_PosixError(interp)));
        return TCL_ERROR;
    }
    ObjRef scriptRef(Tcl_NewObj());
    int n = Tcl_ReadChars(chan, scriptRef.get(), -1, 0);
    Tcl_Close(nullptr, chan);
    if (n < 0) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("couldn't read file \"%s\": %s",
                                               Tcl_GetString(pathObj),
                                               Tcl_PosixError(interp)));
        return TCL_ERROR;
    }
    return Tcl_EvalObjEx(interp, scriptRef.get(), TCL_EVAL_GLOBAL);
}

} // namespace

// Sources FILENAME from the script library.  Without a library directory
// it fails rather than look the bare name up in the current directory.  A
// safe interpreter has no source command of its own: the file, the
// toolkit's own, is read for it.
extern "C" int Kez_SourceLibraryScript(Tcl_Interp *interp,
                                       const char *fileName)
{
    const char *libDir = Kez_GetLibraryDir(interp);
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
    ObjRef partsRef(Tcl_NewListObj(2, parts));
    ObjRef pathRef(Tcl_FSJoinPath(partsRef.get(), 2));
    if (Tcl_IsSafe(interp)) {
        return EvalTrustedFile(interp, pathRef.get());
    }
    Tcl_Obj *objv[2] = {Tcl_NewStringObj("source", -1), pathRef.get()};
    ObjRef cmdRef(objv[0]);
    return Tcl_EvalObjv(interp, 2, objv, TCL_EVAL_GLOBAL);
}
