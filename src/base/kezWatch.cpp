// kezWatch.cpp --
//
// The watch command: named watches that call a script procedure before
// every command the interpreter executes (up to a nesting depth) and
// another one after it.  The before-call comes from a Tcl command trace;
// the after-call from an asynchronous handler that the before-call marks,
// because Tcl runs marked handlers as soon as a command has completed and
// hands them that command's completion code.

#include "kez.h"
#include "kezHash.h"
#include "kezOp.h"
#include "kezSwitch.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <vector>

namespace {

const char watchDataKey[] = "KEZ Watch Command Data";

struct Watch {
    Tcl_Interp *interp;         // The interpreter that created the watch.
    char *name;
    int active;                 // The trace exists exactly while active.
    int maxLevel;               // Deeper commands are not traced.
    char **preCmd;              // NULL-terminated words, or NULL.
    char **postCmd;             // NULL-terminated words, or NULL.
    Tcl_Trace trace;
    Tcl_AsyncHandler asyncHandle;
    int busy;                   // Set while our own pre- or post-command
                                // runs, so the watch never observes itself.
    // The command of the latest pre-call, reported by the post-call.
    int level;
    char *cmdText;              // Owned copy: Tcl's text is gone once the
                                // trace returns.
    char *args;                 // Its words merged into one list (Tcl_Free).
    Kez_HashTable *tablePtr;
    Kez_HashEntry *hashPtr;
};

// create and configure: the table has no defaults, the record's values
// stand for the switches not given.
Kez_SwitchSpec switchSpecs[] = {
    {KEZ_SWITCH_LIST, "-precmd", "command", nullptr,
     static_cast<int>(offsetof(Watch, preCmd)), 0, 0, nullptr},
    {KEZ_SWITCH_LIST, "-postcmd", "command", nullptr,
     static_cast<int>(offsetof(Watch, postCmd)), 0, 0, nullptr},
    {KEZ_SWITCH_BOOLEAN, "-active", "bool", nullptr,
     static_cast<int>(offsetof(Watch, active)), 0, 0, nullptr},
    {KEZ_SWITCH_INT_NNEG, "-maxlevel", "number", nullptr,
     static_cast<int>(offsetof(Watch, maxLevel)), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// Watch procedures running at the moment, of any watch and interpreter.
// No watch traces the commands of a watch procedure: two watches with
// post-commands would otherwise mark each other again inside one round of
// asynchronous handlers, and never finish.
thread_local int watchProcsRunning = 0;

bool HasWords(char **words)
{
    return words != nullptr && words[0] != nullptr;
}

// An empty list given to -precmd or -postcmd removes that command.
void DropEmptyWords(char ***wordsPtr)
{
    if (*wordsPtr != nullptr && (*wordsPtr)[0] == nullptr) {
        Tcl_Free(reinterpret_cast<char *>(*wordsPtr));
        *wordsPtr = nullptr;
    }
}

// Evaluates WORDS followed by EXTRA as one command at global level, each
// word passed as it is (no substitution).  A failure is reported on
// standard error and does not propagate: a broken watch procedure must
// not break the traced script.
void EvalWatchProc(Watch *watchPtr, char **words,
                   std::initializer_list<Tcl_Obj *> extra)
{
    std::vector<Tcl_Obj *> objv;
    for (char **p = words; *p != nullptr; p++) {
        objv.push_back(Tcl_NewStringObj(*p, -1));
    }
    for (Tcl_Obj *objPtr : extra) {
        objv.push_back(objPtr);
    }
    for (Tcl_Obj *objPtr : objv) {
        Tcl_IncrRefCount(objPtr);
    }
    Tcl_Interp *interp = watchPtr->interp;
    watchPtr->busy = 1;
    watchProcsRunning++;
    if (Tcl_EvalObjv(interp, static_cast<int>(objv.size()), objv.data(),
                     TCL_EVAL_GLOBAL) != TCL_OK) {
        Kez_Warn("%s failed: %s\n", Tcl_GetString(objv[0]),
                 Tcl_GetStringResult(interp));
    }
    watchProcsRunning--;
    watchPtr->busy = 0;
    for (Tcl_Obj *objPtr : objv) {
        Tcl_DecrRefCount(objPtr);
    }
}

const char *NameOfCode(int code, char *buffer)
{
    static const char *const names[] = {"OK", "ERROR", "RETURN", "BREAK",
                                        "CONTINUE"};
    if (code >= 0 && code <= 4) {
        return names[code];
    }
    snprintf(buffer, TCL_INTEGER_SPACE, "%d", code);
    return buffer;
}

// What a command running in an interpreter must find unchanged after a
// watch procedure ran in between: the result, the return options and the
// global errorInfo and errorCode (Tcl does not always refresh the
// variables from the restored options).
class SavedState {
  public:
    SavedState(Tcl_Interp *interp, int code) : interp_(interp)
    {
        errorInfoPtr_ = CopyGlobal("errorInfo");
        errorCodePtr_ = CopyGlobal("errorCode");
        state_ = Tcl_SaveInterpState(interp, code);
    }
    ~SavedState()
    {
        Tcl_RestoreInterpState(interp_, state_);
        RestoreGlobal("errorInfo", errorInfoPtr_);
        RestoreGlobal("errorCode", errorCodePtr_);
    }
    SavedState(const SavedState &) = delete;
    SavedState &operator=(const SavedState &) = delete;

  private:
    Tcl_Obj *CopyGlobal(const char *name)
    {
        Tcl_Obj *objPtr =
            Tcl_GetVar2Ex(interp_, name, nullptr, TCL_GLOBAL_ONLY);
        if (objPtr != nullptr) {
            objPtr = Tcl_DuplicateObj(objPtr);
            Tcl_IncrRefCount(objPtr);
        }
        return objPtr;
    }
    void RestoreGlobal(const char *name, Tcl_Obj *objPtr)
    {
        if (objPtr != nullptr) {
            Tcl_SetVar2Ex(interp_, name, nullptr, objPtr, TCL_GLOBAL_ONLY);
            Tcl_DecrRefCount(objPtr);
        }
    }

    Tcl_Interp *interp_;
    Tcl_InterpState state_;
    Tcl_Obj *errorInfoPtr_;
    Tcl_Obj *errorCodePtr_;
};

// The asynchronous handler: runs the post-command for the command of the
// latest pre-call, with the completion code CODE, which it returns
// unchanged.  INTERP is the interpreter that completed the command, or
// NULL when Tcl invokes the handler outside any interpreter.
int PostCmdProc(ClientData clientData, Tcl_Interp *interp, int code)
{
    auto *watchPtr = static_cast<Watch *>(clientData);
    if (watchPtr->busy || !HasWords(watchPtr->postCmd)) {
        return code;
    }
    // The post-command may delete the watch.
    Tcl_Preserve(watchPtr);
    {
        std::optional<SavedState> saved;
        Tcl_Obj *resultPtr;
        if (interp != nullptr) {
            resultPtr = Tcl_NewStringObj(Tcl_GetStringResult(interp), -1);
            saved.emplace(interp, code);
        } else {
            resultPtr = Tcl_NewStringObj("NO INTERPRETER AVAILABLE", -1);
        }
        char codeBuffer[TCL_INTEGER_SPACE];
        char *args = watchPtr->args;
        watchPtr->args = nullptr;
        EvalWatchProc(
            watchPtr, watchPtr->postCmd,
            {Tcl_NewIntObj(watchPtr->level),
             Tcl_NewStringObj(watchPtr->cmdText ? watchPtr->cmdText : "", -1),
             Tcl_NewStringObj(args ? args : "", -1),
             Tcl_NewStringObj(NameOfCode(code, codeBuffer), -1), resultPtr});
        if (args != nullptr) {
            Tcl_Free(args);
        }
    }
    Tcl_Release(watchPtr);
    return code;
}

// The command trace: records the command about to run, calls the
// pre-command and marks the asynchronous handler for the post-command.
void PreCmdProc(ClientData clientData, Tcl_Interp *interp, int level,
                char *command, Tcl_CmdProc *, ClientData, int argc,
                const char *argv[])
{
    auto *watchPtr = static_cast<Watch *>(clientData);
    // Tcl traces every level for a trace level of 0, but -maxlevel 0 asks
    // for no command at all to be traced.
    if (watchPtr->busy || watchProcsRunning > 0 ||
        level > watchPtr->maxLevel) {
        return;
    }
    watchPtr->level = level;
    Kez_Free(watchPtr->cmdText);
    watchPtr->cmdText = Kez_AssertStrdup(command);
    if (watchPtr->args != nullptr) {
        Tcl_Free(watchPtr->args);
    }
    watchPtr->args = Tcl_Merge(argc, argv);
    if (HasWords(watchPtr->preCmd)) {
        // The pre-command may delete the watch.
        Tcl_Preserve(watchPtr);
        {
            SavedState saved(interp, TCL_OK);
            EvalWatchProc(watchPtr, watchPtr->preCmd,
                          {Tcl_NewIntObj(level), Tcl_NewStringObj(command, -1),
                           Tcl_NewStringObj(watchPtr->args, -1)});
        }
        bool gone = (watchPtr->hashPtr == nullptr);
        Tcl_Release(watchPtr);
        if (gone) {
            return;
        }
    }
    if (HasWords(watchPtr->postCmd)) {
        Tcl_AsyncMark(watchPtr->asyncHandle);
    }
}

void DeleteTrace(Watch *watchPtr)
{
    if (watchPtr->trace != nullptr) {
        Tcl_DeleteTrace(watchPtr->interp, watchPtr->trace);
        watchPtr->trace = nullptr;
    }
}

void CreateTrace(Watch *watchPtr)
{
    watchPtr->trace = Tcl_CreateTrace(watchPtr->interp, watchPtr->maxLevel,
                                      PreCmdProc, watchPtr);
}

void FreeWatch(char *blockPtr)
{
    auto *watchPtr = reinterpret_cast<Watch *>(blockPtr);
    if (watchPtr->preCmd != nullptr) {
        Tcl_Free(reinterpret_cast<char *>(watchPtr->preCmd));
    }
    if (watchPtr->postCmd != nullptr) {
        Tcl_Free(reinterpret_cast<char *>(watchPtr->postCmd));
    }
    if (watchPtr->args != nullptr) {
        Tcl_Free(watchPtr->args);
    }
    Kez_Free(watchPtr->cmdText);
    Kez_Free(watchPtr->name);
    Kez_Free(watchPtr);
}

// Unhooks the watch from Tcl and from its table at once; the memory goes
// when no pre- or post-call of the watch is running any more.
void DestroyWatch(Watch *watchPtr)
{
    Tcl_AsyncDelete(watchPtr->asyncHandle);
    watchPtr->asyncHandle = nullptr;
    DeleteTrace(watchPtr);
    if (watchPtr->hashPtr != nullptr) {
        Kez_DeleteHashEntry(watchPtr->tablePtr, watchPtr->hashPtr);
        watchPtr->hashPtr = nullptr;
    }
    Tcl_EventuallyFree(watchPtr, FreeWatch);
}

int GetWatch(Tcl_Interp *interp, Kez_HashTable *tablePtr, Tcl_Obj *objPtr,
             Watch **watchPtrPtr)
{
    const char *name = Tcl_GetString(objPtr);
    Kez_HashEntry *hPtr = Kez_FindHashEntry(tablePtr, name);
    if (hPtr == nullptr) {
        Tcl_AppendResult(interp, "can't find any watch named \"", name, "\"",
                         (char *)nullptr);
        return TCL_ERROR;
    }
    *watchPtrPtr = static_cast<Watch *>(Kez_GetHashValue(hPtr));
    return TCL_OK;
}

// watch activate|deactivate watchName: the word as written says which.
int ActivateOp(ClientData clientData, Tcl_Interp *interp, int,
               Tcl_Obj *const objv[])
{
    auto *tablePtr = static_cast<Kez_HashTable *>(clientData);
    Watch *watchPtr;
    if (GetWatch(interp, tablePtr, objv[2], &watchPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    int state = (Tcl_GetString(objv[1])[0] == 'a');
    if (state == watchPtr->active) {
        return TCL_OK;
    }
    if (watchPtr->trace != nullptr) {
        DeleteTrace(watchPtr);
    } else {
        CreateTrace(watchPtr);
    }
    watchPtr->active = state;
    return TCL_OK;
}

// Parses switches into the watch and makes its trace match its state.  The
// trace is made anew so that a new maximum level takes effect; this is
// done even after a switch error, which may already have changed -active.
int ConfigureWatch(Tcl_Interp *interp, Watch *watchPtr, int objc,
                   Tcl_Obj *const objv[])
{
    int result = Kez_ParseSwitches(interp, switchSpecs, objc, objv, watchPtr,
                                   0);
    DropEmptyWords(&watchPtr->preCmd);
    DropEmptyWords(&watchPtr->postCmd);
    DeleteTrace(watchPtr);
    if (watchPtr->active) {
        CreateTrace(watchPtr);
    }
    return (result < 0) ? TCL_ERROR : TCL_OK;
}

// watch configure watchName ?switches?
int ConfigureOp(ClientData clientData, Tcl_Interp *interp, int objc,
                Tcl_Obj *const objv[])
{
    auto *tablePtr = static_cast<Kez_HashTable *>(clientData);
    Watch *watchPtr;
    if (GetWatch(interp, tablePtr, objv[2], &watchPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    return ConfigureWatch(interp, watchPtr, objc - 3, objv + 3);
}

// watch create watchName ?switches?
int CreateOp(ClientData clientData, Tcl_Interp *interp, int objc,
             Tcl_Obj *const objv[])
{
    auto *tablePtr = static_cast<Kez_HashTable *>(clientData);
    const char *name = Tcl_GetString(objv[2]);
    int isNew;
    Kez_HashEntry *hPtr = Kez_CreateHashEntry(tablePtr, name, &isNew);
    if (!isNew) {
        Tcl_AppendResult(interp, "a watch \"", name, "\" already exists",
                         (char *)nullptr);
        return TCL_ERROR;
    }
    auto *watchPtr = static_cast<Watch *>(Kez_Calloc(1, sizeof(Watch)));
    if (watchPtr == nullptr) {
        Kez_DeleteHashEntry(tablePtr, hPtr);
        Tcl_AppendResult(interp, "can't allocate watch structure",
                         (char *)nullptr);
        return TCL_ERROR;
    }
    watchPtr->interp = interp;
    watchPtr->active = 1;
    watchPtr->maxLevel = 10000;
    watchPtr->name = Kez_AssertStrdup(name);
    watchPtr->asyncHandle = Tcl_AsyncCreate(PostCmdProc, watchPtr);
    watchPtr->tablePtr = tablePtr;
    watchPtr->hashPtr = hPtr;
    Kez_SetHashValue(hPtr, watchPtr);
    int result = Kez_ParseSwitches(interp, switchSpecs, objc - 3, objv + 3,
                                   watchPtr, 0);
    DropEmptyWords(&watchPtr->preCmd);
    DropEmptyWords(&watchPtr->postCmd);
    if (result < 0) {
        // The watch stays registered, without a trace, so that it can be
        // configured again; it says it is inactive, which is the truth.
        watchPtr->active = 0;
        return TCL_ERROR;
    }
    if (watchPtr->active) {
        CreateTrace(watchPtr);
    }
    return TCL_OK;
}

// watch delete watchName
int DeleteOp(ClientData clientData, Tcl_Interp *interp, int,
             Tcl_Obj *const objv[])
{
    auto *tablePtr = static_cast<Kez_HashTable *>(clientData);
    Watch *watchPtr;
    if (GetWatch(interp, tablePtr, objv[2], &watchPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    DestroyWatch(watchPtr);
    return TCL_OK;
}

// Appends OPTION and, as one element, the list of WORDS (when set).
void AppendWords(Tcl_Obj *resultPtr, const char *option, char **words)
{
    if (!HasWords(words)) {
        return;
    }
    Tcl_Obj *wordsPtr = Tcl_NewListObj(0, nullptr);
    for (char **p = words; *p != nullptr; p++) {
        Tcl_ListObjAppendElement(nullptr, wordsPtr, Tcl_NewStringObj(*p, -1));
    }
    Tcl_ListObjAppendElement(nullptr, resultPtr, Tcl_NewStringObj(option, -1));
    Tcl_ListObjAppendElement(nullptr, resultPtr, wordsPtr);
}

// watch info watchName: the current switches and their values, as a list
// that configure takes back.
int InfoOp(ClientData clientData, Tcl_Interp *interp, int,
           Tcl_Obj *const objv[])
{
    auto *tablePtr = static_cast<Kez_HashTable *>(clientData);
    Watch *watchPtr;
    if (GetWatch(interp, tablePtr, objv[2], &watchPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_Obj *resultPtr = Tcl_NewListObj(0, nullptr);
    AppendWords(resultPtr, "-precmd", watchPtr->preCmd);
    AppendWords(resultPtr, "-postcmd", watchPtr->postCmd);
    Tcl_Obj *tail[] = {
        Tcl_NewStringObj("-maxlevel", -1), Tcl_NewIntObj(watchPtr->maxLevel),
        Tcl_NewStringObj("-active", -1),
        Tcl_NewStringObj(watchPtr->active ? "true" : "false", -1)};
    for (Tcl_Obj *objPtr : tail) {
        Tcl_ListObjAppendElement(nullptr, resultPtr, objPtr);
    }
    Tcl_SetObjResult(interp, resultPtr);
    return TCL_OK;
}

// watch names ?state?
int NamesOp(ClientData clientData, Tcl_Interp *interp, int objc,
            Tcl_Obj *const objv[])
{
    auto *tablePtr = static_cast<Kez_HashTable *>(clientData);
    enum { ALL, ACTIVE, IDLE } which = ALL;
    if (objc == 3) {
        const char *state = Tcl_GetString(objv[2]);
        if (strcmp(state, "active") == 0) {
            which = ACTIVE;
        } else if (strcmp(state, "idle") == 0) {
            which = IDLE;
        } else if (strcmp(state, "ignore") != 0) {
            Tcl_AppendResult(interp, "bad state \"", state,
                             "\" should be \"active\", \"idle\", or "
                             "\"ignore\"",
                             (char *)nullptr);
            return TCL_ERROR;
        }
    }
    Tcl_Obj *listPtr = Tcl_NewListObj(0, nullptr);
    Kez_HashSearch search;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(tablePtr, &search);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&search)) {
        auto *watchPtr = static_cast<Watch *>(Kez_GetHashValue(hPtr));
        if ((which == ACTIVE && !watchPtr->active) ||
            (which == IDLE && watchPtr->active)) {
            continue;
        }
        Tcl_ListObjAppendElement(interp, listPtr,
                                 Tcl_NewStringObj(watchPtr->name, -1));
    }
    Tcl_SetObjResult(interp, listPtr);
    return TCL_OK;
}

// The operations of watch, sorted for the binary search.
const Kez_OpSpec watchOps[] = {
    {"activate", 1, reinterpret_cast<Kez_Op>(ActivateOp), 3, 3, "watchName"},
    {"configure", 2, reinterpret_cast<Kez_Op>(ConfigureOp), 3, 0,
     "watchName ?options...?"},
    {"create", 2, reinterpret_cast<Kez_Op>(CreateOp), 3, 0,
     "watchName ?switches?"},
    {"deactivate", 3, reinterpret_cast<Kez_Op>(ActivateOp), 3, 3,
     "watchName"},
    {"delete", 3, reinterpret_cast<Kez_Op>(DeleteOp), 3, 3, "watchName"},
    {"info", 1, reinterpret_cast<Kez_Op>(InfoOp), 3, 3, "watchName"},
    {"names", 1, reinterpret_cast<Kez_Op>(NamesOp), 2, 3, "?state?"},
};
constexpr int numWatchOps = sizeof(watchOps) / sizeof(watchOps[0]);

int WatchCmd(ClientData clientData, Tcl_Interp *interp, int objc,
             Tcl_Obj *const objv[])
{
    Kez_Op op = Kez_GetOpFromObj(interp, numWatchOps, watchOps, 1, objc, objv,
                                 KEZ_OP_BINARY_SEARCH);
    if (op == nullptr) {
        return TCL_ERROR;
    }
    return reinterpret_cast<Tcl_ObjCmdProc *>(op)(clientData, interp, objc,
                                                  objv);
}

// Deletes every watch of a dying interpreter, then the table.
void WatchInterpDeleteProc(ClientData clientData, Tcl_Interp *)
{
    auto *tablePtr = static_cast<Kez_HashTable *>(clientData);
    Kez_HashSearch search;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(tablePtr, &search);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&search)) {
        DestroyWatch(static_cast<Watch *>(Kez_GetHashValue(hPtr)));
    }
    Kez_DeleteHashTable(tablePtr);
    Kez_Free(tablePtr);
}

Kez_HashTable *GetWatchTable(Tcl_Interp *interp)
{
    auto *tablePtr = static_cast<Kez_HashTable *>(
        Tcl_GetAssocData(interp, watchDataKey, nullptr));
    if (tablePtr == nullptr) {
        tablePtr =
            static_cast<Kez_HashTable *>(Kez_AssertMalloc(sizeof(Kez_HashTable)));
        Kez_InitHashTable(tablePtr, KEZ_STRING_KEYS);
        Tcl_SetAssocData(interp, watchDataKey, WatchInterpDeleteProc,
                         tablePtr);
    }
    return tablePtr;
}

} // namespace

// Registers the command ::kez::watch with the interpreter's table of
// watches, made on first use and freed with the interpreter.
extern "C" int Kez_WatchCmdInitProc(Tcl_Interp *interp)
{
    static Kez_CmdSpec cmdSpec = {"watch", WatchCmd, nullptr, nullptr};
    cmdSpec.clientData = GetWatchTable(interp);
    return Kez_InitCmd(interp, "::kez", &cmdSpec);
}
