// kezVector.cpp --
//
// The vector object: its record and storage rules, the per-interpreter
// registry, creation and destruction, change notification and client
// tokens; and the index texts, vector references and the Tcl array that
// mirrors a vector through a variable trace.

#include <algorithm>
#include <functional>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <sys/mman.h>
#include <unistd.h>

#include "kezVecInt.h"
#include "tclInt.h"

// Names the record attached to an interpreter: each interpreter has its own vectors, even on one
// thread.
#define VECTOR_THREAD_KEY "KEZ Vector Data"
// Setting and removing a trace must use the same mask, since Tcl finds the trace to remove by its
// flags as well as its procedure and data.
#define TRACE_ALL (TCL_TRACE_WRITES | TCL_TRACE_READS | TCL_TRACE_UNSETS)

namespace {

// A null interpreter means that the caller wants no message.
void
SetMessage(Tcl_Interp *interp, const std::string &message)
{
    if (interp != nullptr) {
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj(message.data(),
                                          static_cast<int>(message.size())));
    }
}

std::string
Quoted(const char *s)
{
    // A destroyed vector that an operation still holds has no name.
    return std::string("\"") + (s != nullptr ? s : "") + "\"";
}

// Static storage stays with its owner, TCL_DYNAMIC means memory of Kez_Malloc, and any other
// procedure is called as given.
void
ReleaseStorage(double *values, Tcl_FreeProc *freeProc)
{
    if (values == nullptr || freeProc == TCL_STATIC) {
        return;
    }
    if (freeProc == TCL_DYNAMIC) {
        Kez_Free(values);
    } else {
        (*freeProc)(reinterpret_cast<char *>(values));
    }
}

// The last step of a destruction, run when no caller holds the record.
void
FinalFree(char *blockPtr)
{
    auto *vecPtr = reinterpret_cast<Kez_Vector *>(blockPtr);
    Kez_Vec_DropStorage(vecPtr);
    Kez_Free(vecPtr);
}

// Takes the delete procedure off the command before deleting it; otherwise InstDeleteProc would
// destroy the vector whenever its command is just being replaced. The token is cleared first, so a
// nested call from a command trace finds nothing left to delete.
void
DeleteCommandQuietly(Kez_Vector *vecPtr)
{
    if (vecPtr->cmdToken == nullptr) {
        return;
    }
    Tcl_CmdInfo info;
    Tcl_Command token = vecPtr->cmdToken;
    vecPtr->cmdToken = nullptr;
    if (Tcl_GetCommandInfoFromToken(token, &info)) {
        info.deleteProc = nullptr;
        info.deleteData = nullptr;
        Tcl_SetCommandInfoFromToken(token, &info);
        Tcl_DeleteCommandFromToken(vecPtr->interp, token);
    }
}

// The client data of an array's trace.  A procedure's local array can't be
// reached by name from another frame, so its trace may outlive the mapping:
// the record then forgets the vector and is freed when the array goes.
struct VarTraceRec {
    Kez_Vector *vecPtr;
};

// Overwrites traceRec, so an earlier record must have gone through RemoveTrace. The new record is
// freed either there or by the trace itself when the whole array is unset.
void
AddTrace(Kez_Vector *vecPtr, const char *name, int varFlags)
{
    auto *recPtr =
        static_cast<VarTraceRec *>(Kez_AssertMalloc(sizeof(VarTraceRec)));
    recPtr->vecPtr = vecPtr;
    vecPtr->traceRec = recPtr;
    Tcl_TraceVar2(vecPtr->interp, name, nullptr, TRACE_ALL | varFlags,
                  Kez_Vec_VarTrace, recPtr);
}

// Removes the trace when it can be reached from here; otherwise detaches
// its record from the vector.
void
RemoveTrace(Kez_Vector *vecPtr, const char *name, int varFlags)
{
    auto *recPtr = static_cast<VarTraceRec *>(vecPtr->traceRec);
    if (recPtr == nullptr) {
        return;
    }
    vecPtr->traceRec = nullptr;
    Tcl_Interp *interp = vecPtr->interp;
    ClientData data = nullptr;
    bool found = false;
    // One variable can carry several traces of this procedure; passing the last data back steps to
    // the next one, until the record of this vector turns up.
    while ((data = Tcl_VarTraceInfo2(interp, name, nullptr, varFlags,
                                     Kez_Vec_VarTrace, data)) != nullptr) {
        if (data == recPtr) {
            found = true;
            break;
        }
    }
    if (found) {
        Tcl_UntraceVar2(interp, name, nullptr, TRACE_ALL | varFlags,
                        Kez_Vec_VarTrace, recPtr);
        Kez_Free(recPtr);
    } else {
        recPtr->vecPtr = nullptr;
    }
}

void
UnmapVariable(Kez_Vector *vecPtr)
{
    if (vecPtr->arrayName == nullptr) {
        return;
    }
    Tcl_Interp *interp = vecPtr->interp;
    // The trace goes before the variable: otherwise the unset would fire Kez_Vec_VarTrace, which
    // frees the array name and, with freeOnUnset, destroys the vector.
    RemoveTrace(vecPtr, vecPtr->arrayName, vecPtr->varFlags);
    if (!Tcl_InterpDeleted(interp)) {
        Tcl_UnsetVar2(interp, vecPtr->arrayName, nullptr, vecPtr->varFlags);
    }
    Kez_Free(vecPtr->arrayName);
    vecPtr->arrayName = nullptr;
}

// The walks over client chains in progress, innermost first.  Releasing a
// token moves on any walk that was about to visit it.
struct ClientWalk {
    // The link to visit next, kept here rather than in a local variable so that Kez_FreeVectorId
    // can move it.
    Kez_ChainLink *next;
    ClientWalk *outer;
};
// The records live on the stack of the running walks; a client that causes another notification
// nests a second walk inside the first.
thread_local ClientWalk *activeWalks = nullptr;

// Tells every client in chain order.  A client may release its own token or
// any other inside the call; one that destroys the vector ends an update
// walk.
void
WalkClients(Kez_Vector *vecPtr, int kind)
{
    // Keeps the record readable for the test of the dead mark, should a client destroy the vector.
    Tcl_Preserve(vecPtr);
    ClientWalk walk = {nullptr, activeWalks};
    activeWalks = &walk;
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(vecPtr->chain);
         link != nullptr; link = walk.next) {
        // Read before the call, since the client may delete its own link.
        walk.next = Kez_Chain_NextLink(link);
        auto *clientPtr = static_cast<Kez_VectorId>(Kez_Chain_GetValue(link));
        if (clientPtr->proc != nullptr && clientPtr->serverPtr != nullptr) {
            (*clientPtr->proc)(vecPtr->interp, clientPtr->clientData, kind);
        }
        // After a destruction the chain is gone and the saved link with it. A destroy walk goes
        // on, because Kez_Vec_Free sets the mark before that walk begins.
        if (kind == KEZ_VECTOR_NOTIFY_UPDATE && vecPtr->dead) {
            break;
        }
    }
    activeWalks = walk.outer;
    Tcl_Release(vecPtr);
}

void
IdleNotifyProc(ClientData clientData)
{
    auto *vecPtr = static_cast<Kez_Vector *>(clientData);
    // The idle call has already fired, so Kez_Vec_NotifyClients must not try to cancel it.
    vecPtr->flags &= ~NOTIFY_PENDING;
    Kez_Vec_NotifyClients(vecPtr);
}

// Runs when the interpreter is deleted. The vectors go first, while the tables and the record they
// refer to still exist, then the tables and last the record.
void
DeleteInterpProc(ClientData clientData, Tcl_Interp *)
{
    auto *dataPtr = static_cast<Kez_VectorInterpData *>(clientData);
    Kez_HashSearch search;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&dataPtr->vectorTable,
                                                  &search);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&search)) {
        auto *vecPtr = static_cast<Kez_Vector *>(Kez_GetHashValue(hPtr));
        // A null value marks a name whose vector is already being destroyed.
        if (vecPtr != nullptr) {
            // The table is deleted as a whole below.
            vecPtr->hashPtr = nullptr;
            // Without its entry pointer the vector leaves the table alone, so the search in
            // progress is not upset by deletions.
            Kez_Vec_Free(vecPtr);
        }
    }
    Kez_DeleteHashTable(&dataPtr->vectorTable);
    Kez_Vec_UninstallMathFunctions(&dataPtr->mathProcTable);
    Kez_DeleteHashTable(&dataPtr->mathProcTable);
    Kez_DeleteHashTable(&dataPtr->indexProcTable);
    Kez_Free(dataPtr);
}

// Deleting the instance command destroys the vector. The token is cleared first, or Kez_Vec_Free
// would try to delete the same command again.
void
InstDeleteProc(ClientData clientData)
{
    auto *vecPtr = static_cast<Kez_Vector *>(clientData);
    vecPtr->cmdToken = nullptr;
    Kez_Vec_Free(vecPtr);
}

// The registry is keyed by qualified names, so the namespace and tail are joined before the
// search. Null comes back both for an unknown name and for an entry that a destruction in progress
// has emptied.
Kez_Vector *
LookupQualified(Kez_VectorInterpData *dataPtr, Tcl_Namespace *nsPtr,
                const char *tail)
{
    Kez_ObjectName objName;
    objName.name = tail;
    objName.nsPtr = nsPtr;
    Tcl_DString ds;
    Kez_MakeQualifiedName(&objName, &ds);
    Kez_HashEntry *hPtr =
        Kez_FindHashEntry(&dataPtr->vectorTable, Tcl_DStringValue(&ds));
    Tcl_DStringFree(&ds);
    if (hPtr == nullptr) {
        return nullptr;
    }
    return static_cast<Kez_Vector *>(Kez_GetHashValue(hPtr));
}

// Finds a vector by its bare name (no index), searching as FLAGS say.
Kez_Vector *
FindVectorByName(Kez_VectorInterpData *dataPtr, const char *name, int flags)
{
    Kez_ObjectName objName;
    Tcl_Interp *interp = dataPtr->interp;
    if (!Kez_ParseObjectName(interp, name, &objName,
                             KEZ_NS_NO_DEFAULT | KEZ_NS_QUIET)) {
        return nullptr;
    }
    // A name with an explicit namespace is looked up there and nowhere else, whatever the flags
    // say.
    if (objName.nsPtr != nullptr) {
        return LookupQualified(dataPtr, objName.nsPtr, objName.name);
    }
    Kez_Vector *vecPtr = nullptr;
    // The current namespace comes first, so a vector there hides a global one of the same name.
    if (flags & NS_SEARCH_CURRENT) {
        vecPtr = LookupQualified(dataPtr, Tcl_GetCurrentNamespace(interp),
                                 objName.name);
    }
    if (vecPtr == nullptr && (flags & NS_SEARCH_GLOBAL)) {
        vecPtr = LookupQualified(dataPtr, Tcl_GetGlobalNamespace(interp),
                                 objName.name);
    }
    return vecPtr;
}

}  // namespace

// ---------------------------------------------------------------------
// Element conversion shared by the units.

bool
Kez_Vec_RefusedText(const char *s)
{
    // A single star passes: "2*3" is accepted and "2**3" refused.
    return strpbrk(s, "[$\\") != nullptr || strstr(s, "**") != nullptr;
}

// A double from a number, a NaN (how empty values print), or a Tcl
// expression of numbers.  Text that would substitute is refused unseen.
// Every NaN, whatever its sign or payload, is stored as our own.
int
Kez_Vec_GetDouble(Tcl_Interp *interp, Tcl_Obj *objPtr, double *valuePtr)
{
    // Called without an interpreter, because a failure here is not final and must leave no message
    // behind.
    if (Tcl_GetDoubleFromObj(nullptr, objPtr, valuePtr) == TCL_OK) {
        return TCL_OK;
    }
    // Tcl refuses a NaN only after reading it as a double: a NaN made by
    // binary scan, or text such as NaN(1) or -NaN, is left as one.
    static const Tcl_ObjType *doubleType = Tcl_GetObjType("double");
    if (doubleType != nullptr && objPtr->typePtr == doubleType &&
        std::isnan(objPtr->internalRep.doubleValue)) {
        *valuePtr = kezNaN;
        return TCL_OK;
    }
    const char *s = Tcl_GetString(objPtr);
    const char *p = s;
    while (isspace(static_cast<unsigned char>(*p))) {
        p++;
    }
    // The sign is skipped for the NaN test alone; the expression below still gets the full text.
    if (*p == '-' || *p == '+') {
        p++;
    }
    if (strncasecmp(p, "nan", 3) == 0) {
        const char *q = p + 3;
        while (isspace(static_cast<unsigned char>(*q))) {
            q++;
        }
        // Just blanks may follow, so "nan " is taken here while "nano" goes on to the expression.
        if (*q == '\0') {
            *valuePtr = kezNaN;
            return TCL_OK;
        }
    }
    // Must come before the evaluation, which would carry out a bracketed command or a variable
    // substitution.
    if (Kez_Vec_RefusedText(s)) {
        SetMessage(interp, std::string("expected floating-point number but "
                                       "got \"") + s + "\"");
        return TCL_ERROR;
    }
    return Kez_ExprDoubleFromObj(interp, objPtr, valuePtr);
}

void
Kez_Vec_AdviseLarge(void *ptr, size_t bytes)
{
#ifdef MADV_HUGEPAGE
    // 4 MiB, or 524288 doubles; smaller blocks are left alone.
    const size_t large = 4u << 20;
    // Null is accepted, so a caller may pass an allocation before checking it, as Kez_Vec_SetSize
    // does.
    if (ptr == nullptr || bytes < large) {
        return;
    }
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // madvise needs a page-aligned start. Rounding the start up and the end down keeps the advice
    // to pages wholly inside the block: with 4096-byte pages, 0x10010 becomes 0x11000. The result
    // is ignored, as the call is just a hint.
    uintptr_t start = (reinterpret_cast<uintptr_t>(ptr) + page - 1) & ~(page - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(ptr) + bytes) & ~(page - 1);
    if (end > start) {
        madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
    }
#else
    (void)ptr;
    (void)bytes;
#endif
}

// ---------------------------------------------------------------------
// Registry.

extern "C" Kez_VectorInterpData *
Kez_Vec_GetInterpData(Tcl_Interp *interp)
{
    // The record is made on the first request and found again on later ones, so callers need no
    // separate set-up step.
    auto *dataPtr = static_cast<Kez_VectorInterpData *>(
        Tcl_GetAssocData(interp, VECTOR_THREAD_KEY, nullptr));
    if (dataPtr != nullptr) {
        return dataPtr;
    }
    dataPtr = static_cast<Kez_VectorInterpData *>(
        Kez_AssertCalloc(1, sizeof(Kez_VectorInterpData)));
    dataPtr->interp = interp;
    dataPtr->nextId = 0;
    Tcl_SetAssocData(interp, VECTOR_THREAD_KEY, DeleteInterpProc, dataPtr);
    Kez_InitHashTable(&dataPtr->vectorTable, KEZ_STRING_KEYS);
    Kez_InitHashTable(&dataPtr->mathProcTable, KEZ_STRING_KEYS);
    Kez_InitHashTable(&dataPtr->indexProcTable, KEZ_STRING_KEYS);
    Kez_Vec_InstallMathFunctions(&dataPtr->mathProcTable);
    Kez_Vec_InstallSpecialIndices(&dataPtr->indexProcTable);
    // Seeds the generator behind the random function. It is shared by the process, so the first
    // vector call in another interpreter seeds it again.
    srand48(time(nullptr));
    return dataPtr;
}

// ---------------------------------------------------------------------
// Creation, lookup and destruction.

extern "C" Kez_Vector *
Kez_Vec_New(Kez_VectorInterpData *dataPtr)
{
    auto *vecPtr =
        static_cast<Kez_Vector *>(Kez_AssertCalloc(1, sizeof(Kez_Vector)));
    vecPtr->values =
        static_cast<double *>(Kez_Malloc(sizeof(double) * DEF_ARRAY_SIZE));
    if (vecPtr->values == nullptr) {
        Kez_Free(vecPtr);
        return nullptr;
    }
    vecPtr->size = DEF_ARRAY_SIZE;
    vecPtr->freeProc = TCL_DYNAMIC;
    vecPtr->dataPtr = dataPtr;
    vecPtr->interp = dataPtr->interp;
    vecPtr->chain = Kez_Chain_Create();
    // NaN stands for extremes that have not been worked out.
    vecPtr->min = vecPtr->max = kezNaN;
    // Clients are told at idle time unless the mode is changed.
    vecPtr->flags = NOTIFY_WHENIDLE;
    return vecPtr;
}

// Finds the vector or makes it, then gives it the command and the variable asked for; a null name
// leaves that part as it is. An existing vector is returned with the new flag 0, so a caller must
// not assume an empty one. On failure a vector made by this call is destroyed again.
extern "C" Kez_Vector *
Kez_Vec_Create(Kez_VectorInterpData *dataPtr, const char *vecName,
               const char *cmdName, const char *varName, int *isNewPtr)
{
    Tcl_Interp *interp = dataPtr->interp;
    Kez_ObjectName objName;
    if (!Kez_ParseObjectName(interp, vecName, &objName, 0)) {
        return nullptr;
    }
    Tcl_DString dsName;
    Tcl_DStringInit(&dsName);
    Kez_Vector *vecPtr = nullptr;
    int isNew = 0;
    if (strcmp(objName.name, "#auto") == 0) {
        std::string tail;
        // Counts up until a name is free: if vector0 is taken the next try is vector1. A name
        // whose vector is still being destroyed counts as taken, since its entry exists.
        for (;;) {
            char buf[64];
            snprintf(buf, sizeof(buf), "vector%u", dataPtr->nextId++);
            tail = buf;
            Kez_ObjectName autoName = objName;
            autoName.name = tail.c_str();
            Tcl_DStringFree(&dsName);
            Kez_MakeQualifiedName(&autoName, &dsName);
            if (Kez_FindHashEntry(&dataPtr->vectorTable,
                                  Tcl_DStringValue(&dsName)) == nullptr) {
                break;
            }
        }
    } else {
        for (const char *p = objName.name; *p != '\0'; p++) {
            if (!Kez_VecNameChar(*p)) {
                SetMessage(interp,
                           "bad vector name " + Quoted(objName.name) +
                               ": must contain only digits, letters, "
                               "underscore, or period");
                return nullptr;
            }
        }
        Kez_MakeQualifiedName(&objName, &dsName);
        Kez_HashEntry *hPtr =
            Kez_FindHashEntry(&dataPtr->vectorTable, Tcl_DStringValue(&dsName));
        // The value may be null when the old vector of this name is still being destroyed; a new
        // one is then made below.
        if (hPtr != nullptr) {
            vecPtr = static_cast<Kez_Vector *>(Kez_GetHashValue(hPtr));
        }
    }
    std::string qualName = Tcl_DStringValue(&dsName);
    Tcl_DStringFree(&dsName);
    if (vecPtr == nullptr) {
        int newEntry;
        Kez_HashEntry *hPtr = Kez_CreateHashEntry(&dataPtr->vectorTable,
                                                  qualName.c_str(), &newEntry);
        // An existing entry with a null value is taken over. Kez_Vec_Free, still at work on the
        // old vector, sees the new value and leaves the entry in place.
        if (!newEntry && Kez_GetHashValue(hPtr) != nullptr) {
            SetMessage(interp,
                       "a vector " + Quoted(qualName.c_str()) +
                           " already exists");
            return nullptr;
        }
        vecPtr = Kez_Vec_New(dataPtr);
        if (vecPtr == nullptr) {
            Kez_DeleteHashEntry(&dataPtr->vectorTable, hPtr);
            SetMessage(interp, "can't allocate vector " +
                                   Quoted(qualName.c_str()));
            return nullptr;
        }
        vecPtr->hashPtr = hPtr;
        // Points at the table's own key, so it lasts as long as the entry; Kez_Vec_Free switches
        // to a copy before it gives the entry up.
        vecPtr->name = Kez_GetHashKey(&dataPtr->vectorTable, hPtr);
        Kez_SetHashValue(hPtr, vecPtr);
        isNew = 1;
    }
    // Replacing the command and mapping the variable run user code (command
    // delete traces, unset traces of an old variable) that may destroy the
    // vector: the record is held until the call ends.
    VecHold hold(vecPtr);
    // A vector that existed before the call survives a failure below: its
    // values belong to whoever made it.
    auto fail = [&]() -> Kez_Vector * {
        if (isNew) {
            Kez_Vec_Free(vecPtr);
        }
        return nullptr;
    };
    if (cmdName != nullptr) {
        std::string cmdQual;
        // Uses the name the vector really received. For "#auto" that is the generated one, so
        // vector and command match.
        if (strcmp(cmdName, vecName) == 0 || strcmp(cmdName, "#auto") == 0) {
            cmdQual = vecPtr->name;
        } else {
            Kez_ObjectName cmdObj;
            if (!Kez_ParseObjectName(interp, cmdName, &cmdObj, 0)) {
                return fail();
            }
            Tcl_DString ds;
            cmdQual = Kez_MakeQualifiedName(&cmdObj, &ds);
            Tcl_DStringFree(&ds);
        }
        Tcl_CmdInfo info;
        bool own = false;
        if (Tcl_GetCommandInfo(interp, cmdQual.c_str(), &info)) {
            // An existing command is accepted just when it is this vector's own; any other is
            // refused rather than replaced.
            if (info.objClientData != vecPtr ||
                info.objProc != Kez_Vec_InstCmd) {
                SetMessage(interp, "a command " + Quoted(cmdQual.c_str()) +
                                       " already exists");
                return fail();
            }
            own = true;
        }
        if (!own) {
            // Copied because the deletion may destroy the vector, which leaves its name null.
            std::string qualName = vecPtr->name;
            // A vector has one command, so the old one goes before the new one is made.
            DeleteCommandQuietly(vecPtr);
            // Returns without the failure helper: the vector is already destroyed and has nothing
            // left to undo.
            if (vecPtr->dead) {
                SetMessage(interp, "vector " + Quoted(qualName.c_str()) +
                                       " was destroyed while its command was "
                                       "replaced");
                return nullptr;
            }
            vecPtr->cmdToken =
                Tcl_CreateObjCommand(interp, cmdQual.c_str(), Kez_Vec_InstCmd,
                                     vecPtr, InstDeleteProc);
        }
    }
    if (varName != nullptr) {
        const char *name =
            (strcmp(varName, "#auto") == 0) ? vecPtr->name : varName;
        if (Kez_Vec_MapVariable(interp, vecPtr, name) != TCL_OK) {
            return fail();
        }
    }
    if (isNewPtr != nullptr) {
        *isNewPtr = isNew;
    }
    return vecPtr;
}

// Accepts an element or range as well as a bare name and leaves it in the vector: finding "v(2:4)"
// returns v with first and last set to those elements. Text after that, as in "v(2)x", is an
// error.
extern "C" int
Kez_Vec_Find(Kez_VectorInterpData *dataPtr, const char *vecName,
             Kez_Vector **vecPtrPtr)
{
    const char *endPtr;
    Kez_Vector *vecPtr = Kez_Vec_ParseElement(dataPtr->interp, dataPtr,
                                              vecName, &endPtr, NS_SEARCH_BOTH);
    if (vecPtr == nullptr) {
        return TCL_ERROR;
    }
    if (*endPtr != '\0') {
        SetMessage(dataPtr->interp, "extra characters after vector name");
        return TCL_ERROR;
    }
    *vecPtrPtr = vecPtr;
    return TCL_OK;
}

// Destroys the vector: its command, its array, its clients' hold on it and
// its registry entry.  The record itself waits for any caller that holds it
// (Tcl_Preserve) and is marked dead meanwhile; its storage stays valid.
extern "C" void
Kez_Vec_Free(Kez_Vector *vecPtr)
{
    // A second call while the first is still running, or while a holder keeps the record, does
    // nothing.
    if (vecPtr->dead) {
        return;
    }
    // Marked first, so that user code run by the steps below (command and
    // variable traces, clients) cannot start a second destruction.
    vecPtr->dead = 1;
    // The name is free again at once: user code run below may make a new
    // vector of this name, which then takes over the registry entry.  The
    // vector keeps a copy of its name until it is gone.
    Kez_HashEntry *hashPtr = vecPtr->hashPtr;
    vecPtr->hashPtr = nullptr;
    char *nameCopy =
        (vecPtr->name != nullptr) ? Kez_AssertStrdup(vecPtr->name) : nullptr;
    vecPtr->name = nameCopy;
    if (hashPtr != nullptr) {
        // With the value emptied, lookups by name no longer find the vector although the entry is
        // still there.
        Kez_SetHashValue(hashPtr, nullptr);
    }
    DeleteCommandQuietly(vecPtr);
    UnmapVariable(vecPtr);
    // Holders now see no elements, although the storage itself is still allocated.
    vecPtr->length = 0;
    if (vecPtr->flags & NOTIFY_PENDING) {
        vecPtr->flags &= ~NOTIFY_PENDING;
        // The idle call carries the record's address and must not fire after the record is freed.
        Tcl_CancelIdleCall(IdleNotifyProc, vecPtr);
    }
    vecPtr->flags &= ~(NOTIFY_UPDATED | NOTIFY_PENDING);
    vecPtr->flags |= NOTIFY_DESTROYED;
    // The clients hear of the destruction while their tokens still point at the vector; the links
    // are cut afterwards.
    WalkClients(vecPtr, KEZ_VECTOR_NOTIFY_DESTROY);
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(vecPtr->chain);
         link != nullptr; link = Kez_Chain_NextLink(link)) {
        auto *clientPtr = static_cast<Kez_VectorId>(Kez_Chain_GetValue(link));
        // The tokens belong to the clients and outlive the vector. With the pointer cleared,
        // Kez_GetVectorById answers that the vector no longer exists, and Kez_FreeVectorId has
        // nothing to unlink.
        clientPtr->serverPtr = nullptr;
        clientPtr->link = nullptr;
    }
    Kez_Chain_Destroy(vecPtr->chain);
    vecPtr->chain = nullptr;
    // The entry goes unless a new vector has taken it over meanwhile (it may
    // also be gone already, with such a vector).
    if (hashPtr != nullptr) {
        Kez_HashEntry *hPtr =
            Kez_FindHashEntry(&vecPtr->dataPtr->vectorTable, nameCopy);
        if (hPtr != nullptr && Kez_GetHashValue(hPtr) == nullptr) {
            Kez_DeleteHashEntry(&vecPtr->dataPtr->vectorTable, hPtr);
        }
    }
    vecPtr->name = nullptr;
    Kez_Free(nameCopy);
    // Frees the record at once when nobody holds it, else at the last release.
    Tcl_EventuallyFree(vecPtr, FinalFree);
}

// ---------------------------------------------------------------------
// Storage and length.

// The holds readers took on one storage block of ours: the vector counts
// as one while the block is its storage.  HELD is the most values any
// reader took of it: writes past them need no copy.
struct Kez_VectorShare {
    double *values;
    int refCount;
    int held;
};

// Lets a reader keep the current values while the vector goes on changing: a later write among
// them moves the vector to a copy. Null means that nothing is held, either because the storage has
// another owner or because the record could not be allocated.
extern "C" Kez_VectorShare *
Kez_HoldVectorValues(Kez_Vector *vecPtr)
{
    if (vecPtr->freeProc != TCL_DYNAMIC || vecPtr->values == nullptr) {
        return nullptr;
    }
    Kez_VectorShare *sharePtr = vecPtr->share;
    if (sharePtr == nullptr) {
        sharePtr = static_cast<Kez_VectorShare *>(
            Kez_Malloc(sizeof(Kez_VectorShare)));
        if (sharePtr == nullptr) {
            return nullptr;
        }
        sharePtr->values = vecPtr->values;
        // This first count is the vector's own; the increment below adds the reader, so the first
        // hold ends with 2.
        sharePtr->refCount = 1;
        sharePtr->held = 0;
        vecPtr->share = sharePtr;
    }
    sharePtr->refCount++;
    // Readers can take different lengths, and the largest one decides which writes need a copy.
    sharePtr->held = std::max(sharePtr->held, vecPtr->length);
    return sharePtr;
}

// The last one to let go, reader or vector, frees the block and the record. By then the vector may
// long have moved to other storage.
extern "C" void
Kez_ReleaseVectorValues(Kez_VectorShare *sharePtr)
{
    if (sharePtr != nullptr && --sharePtr->refCount == 0) {
        Kez_Free(sharePtr->values);
        Kez_Free(sharePtr);
    }
}

// For shared storage just the vector's own count is given back. The size and length stay as they
// were, so the record is inconsistent until the caller has installed new values.
extern "C" void
Kez_Vec_DropStorage(Kez_Vector *vecPtr)
{
    Kez_VectorShare *sharePtr = vecPtr->share;
    if (sharePtr != nullptr) {
        vecPtr->share = nullptr;
        Kez_ReleaseVectorValues(sharePtr);
    } else {
        ReleaseStorage(vecPtr->values, vecPtr->freeProc);
    }
    vecPtr->values = nullptr;
}

extern "C" int
Kez_OwnVectorValues(Tcl_Interp *interp, Kez_Vector *vecPtr)
{
    return Kez_Vec_Own(interp, vecPtr, 0);
}

// Whether readers other than the vector hold the storage; a hold no
// reader shares any more is forgotten.
static bool
StorageHeld(Kez_Vector *vecPtr)
{
    // More than a test: when the vector's count is the last one left, the share record is freed
    // while the values stay with the vector.
    Kez_VectorShare *sharePtr = vecPtr->share;
    if (sharePtr == nullptr) {
        return false;
    }
    if (sharePtr->refCount > 1) {
        return true;
    }
    vecPtr->share = nullptr;
    Kez_Free(sharePtr);
    return false;
}

extern "C" int
Kez_Vec_Own(Tcl_Interp *interp, Kez_Vector *vecPtr, int from)
{
    // The first test has to come first, since it guarantees that the share record exists for the
    // second. If a reader took 10 values, a write from index 10 on needs no copy, while one from
    // index 3 copies.
    if (!StorageHeld(vecPtr) || from >= vecPtr->share->held) {
        return TCL_OK;
    }
    // At least one element, because a request for zero bytes may return null and look like a
    // failure.
    int size = std::max(vecPtr->size, 1);
    size_t bytes = sizeof(double) * static_cast<size_t>(size);
    auto *newArr = kezmem::Fits(bytes) ? static_cast<double *>(Kez_Malloc(bytes)) : nullptr;
    if (newArr == nullptr) {
        SetMessage(interp, "can't allocate " + std::to_string(size) +
                               " elements for vector " +
                               Quoted(vecPtr->name ? vecPtr->name : ""));
        return TCL_ERROR;
    }
    Kez_Vec_AdviseLarge(newArr, bytes);
    // Copies the whole length and not just the part from the given index, since the new block
    // replaces the old one entirely.
    int used = std::min(vecPtr->length, size);
    if (used > 0) {
        memcpy(newArr, vecPtr->values, sizeof(double) * used);
    }
    // Given up after the copy is complete, so a failed allocation leaves the vector unchanged. The
    // free procedure needs no update: shared storage is TCL_DYNAMIC already.
    Kez_Vec_DropStorage(vecPtr);
    vecPtr->values = newArr;
    vecPtr->size = size;
    return TCL_OK;
}

// Changes the room, not the length: a caller that shrinks below the length must set the length
// too. A size of 0 or less means the default of 64.
extern "C" int
Kez_Vec_SetSize(Tcl_Interp *interp, Kez_Vector *vecPtr, int newSize)
{
    if (newSize <= 0) {
        newSize = DEF_ARRAY_SIZE;
    }
    if (newSize == vecPtr->size) {
        return TCL_OK;
    }
    size_t bytes = sizeof(double) * static_cast<size_t>(newSize);
    bool fits = kezmem::Fits(static_cast<uint64_t>(newSize), sizeof(double));
    // Held storage stays where its readers find it.
    if (vecPtr->freeProc == TCL_DYNAMIC && !StorageHeld(vecPtr)) {
        // The old block survives a failed reallocation, so the vector stays usable after the
        // error.
        auto *newArr = fits ? static_cast<double *>(Kez_Realloc(vecPtr->values, bytes)) : nullptr;
        if (newArr == nullptr) {
            SetMessage(interp, "can't reallocate " + std::to_string(newSize) +
                                   " elements for vector " +
                                   Quoted(vecPtr->name ? vecPtr->name : ""));
            return TCL_ERROR;
        }
        Kez_Vec_AdviseLarge(newArr, bytes);
        vecPtr->values = newArr;
    } else {
        // Storage that readers hold or that another owner provided can't be reallocated; the
        // values move to a fresh block that belongs to the vector.
        auto *newArr = fits ? static_cast<double *>(Kez_Calloc(newSize, sizeof(double))) : nullptr;
        Kez_Vec_AdviseLarge(newArr, bytes);
        if (newArr == nullptr) {
            SetMessage(interp, "can't allocate " + std::to_string(newSize) +
                                   " elements for vector " +
                                   Quoted(vecPtr->name ? vecPtr->name : ""));
            return TCL_ERROR;
        }
        int used = std::min(newSize, vecPtr->length);
        if (used > 0) {
            memcpy(newArr, vecPtr->values, sizeof(double) * used);
        }
        Kez_Vec_DropStorage(vecPtr);
        vecPtr->values = newArr;
        vecPtr->freeProc = TCL_DYNAMIC;
    }
    vecPtr->size = newSize;
    // The kept extremes may come from an element that no longer has room: with a new size of 10
    // they stay when they cover up to index 9 and go when they reach index 10.
    if (newSize <= vecPtr->rangeLast) {
        Kez_Vec_RangeStale(vecPtr);
    }
    return TCL_OK;
}

// Sets the length, the new values empty, and the range to the whole.
static void
SetLengthAndRange(Kez_Vector *vecPtr, int length)
{
    // Elements cut off and grown again are not the ones the kept extremes
    // saw.
    if (length <= vecPtr->rangeLast) {
        Kez_Vec_RangeStale(vecPtr);
    }
    // Room past the length holds leftovers of earlier contents, so new elements are set to empty.
    // The storage must already be large enough.
    for (int i = vecPtr->length; i < length; i++) {
        vecPtr->values[i] = kezNaN;
    }
    vecPtr->length = length;
    vecPtr->first = 0;
    // Length 0 gives -1, so loops over the range do nothing.
    vecPtr->last = length - 1;
}

// Makes room but does not shrink. For 100 elements the exact form allocates 100, the other doubles
// 64 to 128.
static int
ReserveRoom(Tcl_Interp *interp, Kez_Vector *vecPtr, int length, int exact)
{
    if (length <= vecPtr->size) {
        return TCL_OK;
    }
    if (exact) {
        return Kez_Vec_SetSize(interp, vecPtr, length);
    }
    // A long, so that the doubling can pass INT_MAX. For 1500000000 elements it goes from
    // 1073741824 to 2147483648, which doesn't fit an int, and the plain length is used instead.
    long newSize = DEF_ARRAY_SIZE;
    while (newSize < length) {
        newSize += newSize;
    }
    if (newSize > INT_MAX) {
        newSize = length;
    }
    if (newSize == vecPtr->size) {
        return TCL_OK;
    }
    return Kez_Vec_SetSize(interp, vecPtr, static_cast<int>(newSize));
}

// The caller writes past the length.
extern "C" int
Kez_Vec_Reserve(Tcl_Interp *interp, Kez_Vector *vecPtr, int length, int exact)
{
    if (ReserveRoom(interp, vecPtr, length, exact) != TCL_OK) {
        return TCL_ERROR;
    }
    // Readers may hold more values than the present length if the vector was shortened since, and
    // then a copy is made even for writes past the end.
    return Kez_Vec_Own(interp, vecPtr, vecPtr->length);
}

// The callers of a length change write anywhere: the values become the
// vector's alone.
extern "C" int
Kez_Vec_SetLength(Tcl_Interp *interp, Kez_Vector *vecPtr, int length)
{
    if (length < 0) {
        length = 0;
    }
    // Room comes first: if the storage has to grow, held values are moved to a new block by that
    // step, and the second call finds nothing left to copy.
    if (ReserveRoom(interp, vecPtr, length, 1) != TCL_OK ||
        Kez_Vec_Own(interp, vecPtr, 0) != TCL_OK) {
        return TCL_ERROR;
    }
    SetLengthAndRange(vecPtr, length);
    return TCL_OK;
}

// As Kez_Vec_SetLength, but the room doubles, so adding elements one at a time moves the storage
// at 65, 129, 257 elements and so on instead of at each one.
extern "C" int
Kez_Vec_ChangeLength(Tcl_Interp *interp, Kez_Vector *vecPtr, int length)
{
    if (length < 0) {
        length = 0;
    }
    if (ReserveRoom(interp, vecPtr, length, 0) != TCL_OK ||
        Kez_Vec_Own(interp, vecPtr, 0) != TCL_OK) {
        return TCL_ERROR;
    }
    SetLengthAndRange(vecPtr, length);
    return TCL_OK;
}

extern "C" void
Kez_Vec_TakeWritten(Kez_Vector *vecPtr, int length)
{
    // Adding elements leaves the kept extremes usable, while a cut into the elements they cover
    // drops them. Nothing is filled with empty values here, so everything below the new length
    // must have been written.
    if (length <= vecPtr->rangeLast) {
        Kez_Vec_RangeStale(vecPtr);
    }
    vecPtr->length = length;
    vecPtr->first = 0;
    vecPtr->last = length - 1;
}

// The values are not initialised and the vector is not touched; it just lends its name to the
// message.
extern "C" double *
Kez_Vec_AllocValues(Tcl_Interp *interp, Kez_Vector *vecPtr, int count)
{
    size_t bytes = sizeof(double) * static_cast<size_t>(count);
    auto *values = kezmem::Fits(bytes) ? static_cast<double *>(Kez_Malloc(bytes)) : nullptr;
    if (values == nullptr) {
        SetMessage(interp, "can't allocate " + std::to_string(count) +
                               " elements for vector " +
                               Quoted(vecPtr->name ? vecPtr->name : ""));
        return nullptr;
    }
    Kez_Vec_AdviseLarge(values, bytes);
    return values;
}

// The values must come from Kez_Malloc, as those of Kez_Vec_AllocValues do, because the vector
// will later free them that way.
extern "C" void
Kez_Vec_TakeStorage(Kez_Vector *vecPtr, double *values, int length, int size)
{
    Kez_Vec_DropStorage(vecPtr);
    vecPtr->values = values;
    vecPtr->freeProc = TCL_DYNAMIC;
    vecPtr->size = size;
    vecPtr->length = length;
    vecPtr->first = 0;
    vecPtr->last = length - 1;
    Kez_Vec_RangeStale(vecPtr);
}

// Replaces the contents and tells the clients. Depending on the free procedure the values are
// copied or taken over; passing the vector's own storage just updates size and length, and the
// free procedure is then ignored.
extern "C" int
Kez_Vec_Reset(Kez_Vector *vecPtr, double *values, int length, int size,
              Tcl_FreeProc *freeProc)
{
    if (values != vecPtr->values || values == nullptr) {
        double *newArr;
        Tcl_FreeProc *newFree = freeProc;
        // No values or no room means an empty vector, whatever length was passed.
        if (size == 0 || values == nullptr) {
            newArr = static_cast<double *>(
                Kez_Malloc(sizeof(double) * DEF_ARRAY_SIZE));
            size = DEF_ARRAY_SIZE;
            length = 0;
            newFree = TCL_DYNAMIC;
        } else if (freeProc == TCL_VOLATILE) {
            // Volatile values are gone once the caller returns, so they are copied and the copy is
            // marked as the vector's own.
            newArr = kezmem::Fits(static_cast<uint64_t>(size), sizeof(double))
                         ? static_cast<double *>(Kez_Malloc(sizeof(double) * static_cast<size_t>(size)))
                         : nullptr;
            Kez_Vec_AdviseLarge(newArr, sizeof(double) * static_cast<size_t>(size));
            if (newArr != nullptr && length > 0) {
                memcpy(newArr, values, sizeof(double) * length);
            }
            newFree = TCL_DYNAMIC;
        } else {
            // The vector takes these values over without copying and will call the given free
            // procedure when it drops them.
            newArr = values;
        }
        // Tested before the old storage is dropped, so a failure keeps the previous contents.
        if (newArr == nullptr) {
            SetMessage(vecPtr->interp,
                       "can't allocate " + std::to_string(size) +
                           " elements for vector " +
                           Quoted(vecPtr->name ? vecPtr->name : ""));
            return TCL_ERROR;
        }
        Kez_Vec_DropStorage(vecPtr);
        vecPtr->values = newArr;
        vecPtr->freeProc = newFree;
    }
    vecPtr->size = size;
    vecPtr->length = length;
    vecPtr->first = 0;
    vecPtr->last = length - 1;
    Kez_Vec_RangeStale(vecPtr);
    Kez_Vec_Changed(vecPtr);
    return TCL_OK;
}

// Copies the source's range, not its whole contents: with first 2 and last 4 the destination ends
// up with 3 elements. The clients are not told; that is left to the caller.
extern "C" int
Kez_Vec_Duplicate(Kez_Vector *destPtr, Kez_Vector *srcPtr)
{
    Kez_Vec_RangeStale(destPtr);
    int first = std::max(srcPtr->first, 0);
    int last = std::min(srcPtr->last, srcPtr->length - 1);
    int count = (last >= first) ? last - first + 1 : 0;
    // Kez_Vec_Reserve secures just the part past the length, while this copy writes from index 0,
    // so the whole storage must be the vector's alone.
    if (Kez_Vec_Own(destPtr->interp, destPtr, 0) != TCL_OK) {
        return TCL_ERROR;
    }
    if (destPtr == srcPtr) {
        // Onto itself the vector is cut down to its range. Source and target overlap, hence
        // memmove.
        if (count > 0 && first > 0) {
            memmove(destPtr->values, destPtr->values + first,
                    sizeof(double) * count);
        }
        destPtr->length = count;
        destPtr->first = 0;
        destPtr->last = count - 1;
        return TCL_OK;
    }
    // Every element is written: none is filled first.
    if (Kez_Vec_Reserve(destPtr->interp, destPtr, count, 0) != TCL_OK) {
        return TCL_ERROR;
    }
    if (count > 0) {
        memcpy(destPtr->values, srcPtr->values + first, sizeof(double) * count);
    }
    Kez_Vec_TakeWritten(destPtr, count);
    destPtr->offset = srcPtr->offset;
    return TCL_OK;
}

// ---------------------------------------------------------------------
// Extremes.

// The smallest and largest of N values, NaNs skipped; false when all are
// NaN.  Four pairs of lanes at a time where the machine has them.
static bool
ScanExtremes(const double *v, int n, double *minPtr, double *maxPtr)
{
    int i = 0;
    // The start must be a number: comparisons with a NaN are false, so a NaN minimum would stay to
    // the end. Infinities do count here, unlike in FiniteExtreme.
    while (i < n && std::isnan(v[i])) {
        i++;
    }
    if (i == n) {
        return false;
    }
    double min = v[i], max = min;
#ifdef __SSE2__
    // _mm_min_pd(x, m) is x < m ? x : m, so a NaN x leaves m.
    __m128d m0 = _mm_set1_pd(min), m1 = m0, m2 = m0, m3 = m0;
    __m128d M0 = m0, M1 = m0, M2 = m0, M3 = m0;
    // Eight values per round in unaligned loads, as the scan may start at any element. Each of the
    // four registers has its own running result, and these are merged after the loop.
    for (; i + 8 <= n; i += 8) {
        __m128d x0 = _mm_loadu_pd(v + i), x1 = _mm_loadu_pd(v + i + 2);
        __m128d x2 = _mm_loadu_pd(v + i + 4), x3 = _mm_loadu_pd(v + i + 6);
        m0 = _mm_min_pd(x0, m0);
        m1 = _mm_min_pd(x1, m1);
        m2 = _mm_min_pd(x2, m2);
        m3 = _mm_min_pd(x3, m3);
        M0 = _mm_max_pd(x0, M0);
        M1 = _mm_max_pd(x1, M1);
        M2 = _mm_max_pd(x2, M2);
        M3 = _mm_max_pd(x3, M3);
    }
    __m128d m = _mm_min_pd(_mm_min_pd(m0, m1), _mm_min_pd(m2, m3));
    __m128d M = _mm_max_pd(_mm_max_pd(M0, M1), _mm_max_pd(M2, M3));
    double lanes[2];
    _mm_storeu_pd(lanes, m);
    min = std::min(lanes[0], lanes[1]);
    _mm_storeu_pd(lanes, M);
    max = std::max(lanes[0], lanes[1]);
#endif
    // Takes the up to seven values left over, or the whole array on a machine without SSE2.
    for (; i < n; i++) {
        min = (v[i] < min) ? v[i] : min;
        max = (v[i] > max) ? v[i] : max;
    }
    *minPtr = min;
    *maxPtr = max;
    return true;
}

// The first of N values that equals 0 (the sign of zero the element-by-
// element fold keeps); called only when one does.
static double
FirstZero(const double *v, int n)
{
    for (int i = 0; i < n; i++) {
        if (v[i] == 0.0) {
            return v[i];
        }
    }
    return 0.0;
}

// The extremes are the fold over first..last in order that starts both at
// the first element and takes a later v as the minimum when v < minimum,
// else as the maximum when v > maximum: a NaN first element leaves both
// NaN, a later NaN changes neither.  Computed as the extremes of the rest,
// NaNs skipped, each taken when it beats the fold's start (a zero with the
// sign of the first zero among the rest, the one the fold would keep).
//
// Extremes kept for first..k, with those elements unchanged since, are the
// fold's start for first..last with any last >= k: a lookup after a change
// scans only what the kept extremes have not seen (nothing when the vector
// did not change, only the new elements after an append).
extern "C" void
Kez_Vec_UpdateRange(Kez_Vector *vecPtr)
{
    int first = std::max(vecPtr->first, 0);
    int last = std::min(vecPtr->last, vecPtr->length - 1);
    // An empty range has no extremes. The kept ones are not touched and may still serve a later
    // lookup.
    if (last < first) {
        vecPtr->min = vecPtr->max = kezNaN;
        return;
    }
    double min, max;
    int next;
    // If extremes for 0..99 are kept and 20 elements were appended, next is 100 and 20 values are
    // scanned. If nothing changed, n is 0 and the kept values are used as they are.
    if (vecPtr->rangeValid && vecPtr->rangeFirst == first &&
        vecPtr->rangeLast <= last) {
        min = vecPtr->rangeMin;
        max = vecPtr->rangeMax;
        next = vecPtr->rangeLast + 1;
    } else {
        min = max = vecPtr->values[first];
        next = first + 1;
    }
    double restMin, restMax;
    const double *rest = vecPtr->values + next;
    int n = last - next + 1;
    // A NaN start is left as the result, so the rest need not be scanned.
    if (!std::isnan(min) && n > 0 && ScanExtremes(rest, n, &restMin, &restMax)) {
        if (restMin < min) {
            // The lanes may return either sign of zero, depending on where the zeros lie, so the
            // sign is looked up in order.
            min = (restMin == 0.0) ? FirstZero(rest, n) : restMin;
        }
        if (restMax > max) {
            max = (restMax == 0.0) ? FirstZero(rest, n) : restMax;
        }
    }
    // Stored twice: Kez_Vec_UpdateClients clears min and max on each change, while the range
    // copies live on as the start for the next scan.
    vecPtr->min = vecPtr->rangeMin = min;
    vecPtr->max = vecPtr->rangeMax = max;
    vecPtr->rangeFirst = first;
    vecPtr->rangeLast = last;
    vecPtr->rangeValid = 1;
}

extern "C" double
Kez_Vec_Min(Kez_Vector *vecPtr)
{
    return Kez_VecMin(vecPtr);
}

extern "C" double
Kez_Vec_Max(Kez_Vector *vecPtr)
{
    return Kez_VecMax(vecPtr);
}

// The finite value of the vector's range that BEATS all others (NaN when
// there is none), also kept in *CACHEPTR.
template <typename Beats>
static double
FiniteExtreme(Kez_Vector *vecPtr, Beats beats, double *cachePtr)
{
    int first = std::max(vecPtr->first, 0);
    int last = std::min(vecPtr->last, vecPtr->length - 1);
    bool found = false;
    double best = kezNaN;
    for (int i = first; i <= last; i++) {
        double v = vecPtr->values[i];
        // The first finite value is taken without comparison, and of equal values the earliest
        // stays. Infinite elements are passed over, so for 1 and infinity this gives a maximum of
        // 1 where Kez_Vec_UpdateRange gives infinity.
        if (Kez_VecFinite(v) && (!found || beats(v, best))) {
            best = v;
            found = true;
        }
    }
    // Without a finite value the stored extreme is left alone.
    if (found) {
        *cachePtr = best;
    }
    return best;
}

extern "C" double
Kez_VecMin(Kez_Vector *vecPtr)
{
    return FiniteExtreme(vecPtr, std::less<double>(), &vecPtr->min);
}

extern "C" double
Kez_VecMax(Kez_Vector *vecPtr)
{
    return FiniteExtreme(vecPtr, std::greater<double>(), &vecPtr->max);
}

// ---------------------------------------------------------------------
// Change notification.

extern "C" void
Kez_Vec_UpdateClients(Kez_Vector *vecPtr)
{
    // The mark holds for one notification: it is used up here, so the next change drops the kept
    // extremes unless it sets the mark again.
    if (vecPtr->rangeKeep) {
        vecPtr->rangeKeep = 0;
    } else {
        Kez_Vec_RangeStale(vecPtr);
    }
    if (vecPtr->dead) {
        return;
    }
    // Counts changes even when the mode is never to notify.
    vecPtr->changeCounter++;
    vecPtr->min = vecPtr->max = kezNaN;
    if (vecPtr->flags & NOTIFY_NEVER) {
        return;
    }
    vecPtr->flags |= NOTIFY_UPDATED;
    if (vecPtr->flags & NOTIFY_ALWAYS) {
        // In this mode the clients run inside the call that made the change, so a caller must
        // expect the vector to be changed or destroyed on return.
        Kez_Vec_NotifyClients(vecPtr);
        return;
    }
    // One idle call covers any number of changes made before it runs.
    if (!(vecPtr->flags & NOTIFY_PENDING)) {
        vecPtr->flags |= NOTIFY_PENDING;
        Tcl_DoWhenIdle(IdleNotifyProc, vecPtr);
    }
}

extern "C" void
Kez_Vec_NotifyClients(ClientData clientData)
{
    auto *vecPtr = static_cast<Kez_Vector *>(clientData);
    if (vecPtr->dead) {
        return;
    }
    // The clients are told now, so the scheduled call would tell them a second time.
    if (vecPtr->flags & NOTIFY_PENDING) {
        Tcl_CancelIdleCall(IdleNotifyProc, vecPtr);
    }
    int kind = (vecPtr->flags & NOTIFY_DESTROYED) ? KEZ_VECTOR_NOTIFY_DESTROY
                                                  : KEZ_VECTOR_NOTIFY_UPDATE;
    // Cleared before the walk, so that a change made by a client during it can schedule a new
    // notification.
    vecPtr->flags &= ~(NOTIFY_UPDATED | NOTIFY_DESTROYED | NOTIFY_PENDING);
    WalkClients(vecPtr, kind);
}

// Just the scheduled call is withdrawn; the updated flag stays set.
extern "C" void
Kez_Vec_CancelNotify(Kez_Vector *vecPtr)
{
    if (vecPtr->flags & NOTIFY_PENDING) {
        vecPtr->flags &= ~NOTIFY_PENDING;
        Tcl_CancelIdleCall(IdleNotifyProc, vecPtr);
    }
}

// ---------------------------------------------------------------------
// Indices.

extern "C" int
Kez_Vec_GetIndex(Tcl_Interp *interp, Kez_Vector *vecPtr, const char *string,
                 int *indexPtr, int flags, Kez_VectorIndexProc **procPtrPtr)
{
    // Yields the last element. Without INDEX_CHECK an empty vector gives -1, which the caller has
    // to handle.
    if (strcmp(string, "end") == 0) {
        if ((flags & INDEX_CHECK) && vecPtr->length < 1) {
            SetMessage(interp, "bad index \"end\": vector is empty");
            return TCL_ERROR;
        }
        *indexPtr = vecPtr->length - 1;
        return TCL_OK;
    }
    // One past the last element, the place to append. It passes even with INDEX_CHECK, so a caller
    // that reads must test for an index equal to the length.
    if (strcmp(string, "++end") == 0) {
        *indexPtr = vecPtr->length;
        return TCL_OK;
    }
    // Names such as min are recognised just when the caller can receive a procedure; the ends of a
    // range pass null and so can't be special.
    if (procPtrPtr != nullptr) {
        Kez_HashEntry *hPtr =
            Kez_FindHashEntry(&vecPtr->dataPtr->indexProcTable, string);
        if (hPtr != nullptr) {
            *indexPtr = SPECIAL_INDEX;
            *procPtrPtr =
                reinterpret_cast<Kez_VectorIndexProc *>(Kez_GetHashValue(hPtr));
            return TCL_OK;
        }
    }
    int value;
    // Plain integers take the short way. Anything else may be an expression such as "2+3", once
    // the check has refused text that would substitute.
    if (Tcl_GetInt(nullptr, string, &value) != TCL_OK) {
        long lvalue;
        bool ok = !Kez_Vec_RefusedText(string) &&
                  Tcl_ExprLong(vecPtr->interp, string, &lvalue) == TCL_OK &&
                  lvalue >= INT_MIN && lvalue <= INT_MAX;
        if (!ok) {
            // Clears what the failed evaluation left in the vector's interpreter before our own
            // message is set.
            Tcl_ResetResult(vecPtr->interp);
            SetMessage(interp, "bad index " + Quoted(string));
            return TCL_ERROR;
        }
        value = static_cast<int>(lvalue);
    }
    // The offset shifts the numbering: with an offset of 1 the text "1" means element 0. The words
    // end and ++end are not shifted. A long keeps the subtraction from overflowing.
    long index = static_cast<long>(value) - vecPtr->offset;
    if ((flags & INDEX_CHECK) && (index < 0 || index >= vecPtr->length)) {
        SetMessage(interp, "index " + Quoted(string) + " is out of range");
        return TCL_ERROR;
    }
    if (index < INT_MIN || index > INT_MAX) {
        SetMessage(interp, "bad index " + Quoted(string));
        return TCL_ERROR;
    }
    *indexPtr = static_cast<int>(index);
    return TCL_OK;
}

// Leaves its result in the vector's first and last instead of returning it. With INDEX_COLON a
// missing end is filled in: ":5" starts at 0 and "3:" runs to the last element. After a failure
// first may already have changed, so the range can't be relied on then.
extern "C" int
Kez_Vec_GetIndexRange(Tcl_Interp *interp, Kez_Vector *vecPtr,
                      const char *string, int flags,
                      Kez_VectorIndexProc **procPtrPtr)
{
    const char *colon = (flags & INDEX_COLON) ? strchr(string, ':') : nullptr;
    int ielem;
    if (colon != nullptr) {
        if (colon == string) {
            vecPtr->first = 0;
        } else {
            std::string part(string, colon - string);
            if (Kez_Vec_GetIndex(interp, vecPtr, part.c_str(), &ielem, flags,
                                 nullptr) != TCL_OK) {
                return TCL_ERROR;
            }
            vecPtr->first = ielem;
        }
        if (colon[1] == '\0') {
            // An empty vector gives last 0, not -1, so that the comparison below doesn't reject
            // it. Users of the range clamp it to the length or test for an empty vector.
            vecPtr->last = (vecPtr->length > 0) ? vecPtr->length - 1 : 0;
        } else {
            if (Kez_Vec_GetIndex(interp, vecPtr, colon + 1, &ielem, flags,
                                 nullptr) != TCL_OK) {
                return TCL_ERROR;
            }
            vecPtr->last = ielem;
        }
        if (vecPtr->first > vecPtr->last) {
            SetMessage(interp, "bad range " + Quoted(string) +
                                   " (first > last)");
            return TCL_ERROR;
        }
        return TCL_OK;
    }
    if (strcmp(string, "all") == 0) {
        vecPtr->first = 0;
        vecPtr->last = (vecPtr->length > 0) ? vecPtr->length - 1 : 0;
        return TCL_OK;
    }
    if (Kez_Vec_GetIndex(interp, vecPtr, string, &ielem, flags, procPtrPtr) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    // A special name puts SPECIAL_INDEX in both fields, and the caller finds the procedure in its
    // own pointer.
    vecPtr->first = vecPtr->last = ielem;
    return TCL_OK;
}

// Reads a name with an optional index in parentheses from the start of the text and stores the
// place after it: for "v(1:3)+2" parsing can go on at the plus sign. The selected elements are
// left in the vector's range.
extern "C" Kez_Vector *
Kez_Vec_ParseElement(Tcl_Interp *interp, Kez_VectorInterpData *dataPtr,
                     const char *start, const char **endPtr, int flags)
{
    const char *p = start;
    while (Kez_VecNameChar(*p)) {
        p++;
    }
    std::string name(start, p - start);
    Kez_Vector *vecPtr = FindVectorByName(dataPtr, name.c_str(), flags);
    if (vecPtr == nullptr || vecPtr->dead) {
        SetMessage(interp, "can't find a vector named " + Quoted(name.c_str()));
        return nullptr;
    }
    // Held before the index is read, since that may already run user code.
    VecFoundScope::Hold(vecPtr);
    // Wipes the range an earlier lookup left, so a bare name means the whole vector.
    vecPtr->first = 0;
    vecPtr->last = vecPtr->length - 1;
    if (*p == '(') {
        // Counts nested parentheses: in "v((1+2):5)" the index is "(1+2):5", not the text up to
        // the first closing one.
        int depth = 1;
        const char *q = p + 1;
        for (; *q != '\0'; q++) {
            if (*q == '(') {
                depth++;
            } else if (*q == ')') {
                if (--depth == 0) {
                    break;
                }
            }
        }
        if (*q == '\0') {
            SetMessage(interp, "unbalanced parentheses " + Quoted(p + 1));
            return nullptr;
        }
        std::string index(p + 1, q - p - 1);
        // An index expression could run user code that destroys the vector.
        VecHold hold(vecPtr);
        if (Kez_Vec_GetIndexRange(interp, vecPtr, index.c_str(),
                                  INDEX_COLON | INDEX_CHECK,
                                  nullptr) != TCL_OK) {
            return nullptr;
        }
        // The record is still there thanks to the hold, but a destroyed vector must not be
        // returned as found.
        if (vecPtr->dead) {
            SetMessage(interp,
                       "can't find a vector named " + Quoted(name.c_str()));
            return nullptr;
        }
        p = q + 1;
    }
    if (endPtr != nullptr) {
        *endPtr = p;
    }
    return vecPtr;
}

namespace {
// The scopes form a stack for each thread, linked through outer_, and must end in the reverse
// order of their creation, as local objects do.
thread_local VecFoundScope *innermostFoundScope = nullptr;
}  // namespace

VecFoundScope::VecFoundScope(bool holds)
    : outer_(innermostFoundScope), holds_(holds), held_(nullptr), count_(0),
      room_(0)
{
    innermostFoundScope = this;
}

VecFoundScope::~VecFoundScope()
{
    // Taken off the stack first, so that a lookup made during the releases doesn't add to this
    // scope.
    innermostFoundScope = outer_;
    for (int i = 0; i < count_; i++) {
        Tcl_Release(held_[i]);
    }
    Kez_Free(held_);
}

void
VecFoundScope::Hold(Kez_Vector *vecPtr)
{
    VecFoundScope *scopePtr = innermostFoundScope;
    // Looks no further than the innermost scope: one that does not hold thereby shields the scopes
    // around it.
    if (scopePtr == nullptr || !scopePtr->holds_) {
        return;
    }
    // A vector found several times is held once, which matches the single release in the
    // destructor.
    for (int i = 0; i < scopePtr->count_; i++) {
        if (scopePtr->held_[i] == vecPtr) {
            return;
        }
    }
    if (scopePtr->count_ == scopePtr->room_) {
        // Room for 8 vectors at first, then 16, 32 and so on.
        scopePtr->room_ = (scopePtr->room_ == 0) ? 8 : scopePtr->room_ * 2;
        scopePtr->held_ = static_cast<Kez_Vector **>(Kez_AssertRealloc(
            scopePtr->held_, sizeof(Kez_Vector *) * scopePtr->room_));
    }
    Tcl_Preserve(vecPtr);
    scopePtr->held_[scopePtr->count_++] = vecPtr;
}

// Adds a named index to this interpreter, or replaces the one of that name, the built-in ones
// included. A null procedure removes it, and removing an unknown name does nothing.
extern "C" void
Kez_InstallIndexProc(Tcl_Interp *interp, const char *indexName,
                     Kez_VectorIndexProc *procPtr)
{
    Kez_VectorInterpData *dataPtr = Kez_Vec_GetInterpData(interp);
    if (procPtr == nullptr) {
        Kez_HashEntry *hPtr =
            Kez_FindHashEntry(&dataPtr->indexProcTable, indexName);
        if (hPtr != nullptr) {
            Kez_DeleteHashEntry(&dataPtr->indexProcTable, hPtr);
        }
        return;
    }
    int isNew;
    Kez_HashEntry *hPtr =
        Kez_CreateHashEntry(&dataPtr->indexProcTable, indexName, &isNew);
    Kez_SetHashValue(hPtr, reinterpret_cast<ClientData>(procPtr));
}

// ---------------------------------------------------------------------
// The mirroring array.

extern "C" int
Kez_Vec_MapVariable(Tcl_Interp *interp, Kez_Vector *vecPtr, const char *path)
{
    // Unsetting the old variables runs their unset traces, which may
    // destroy the vector: the record is held, and a vector destroyed
    // meanwhile is not mapped (its trace would outlive it).
    VecHold hold(vecPtr);
    // Copied for the message, as the name is null once the vector is destroyed.
    std::string vecName = (vecPtr->name != nullptr) ? vecPtr->name : "";
    auto destroyed = [&]() {
        SetMessage(interp, "vector " + Quoted(vecName.c_str()) +
                               " was destroyed while its variable was mapped");
        return TCL_ERROR;
    };
    // Noted before the old variable goes: a vector dead from the start counts as nothing to do,
    // one that dies during the unmapping as an error.
    bool wasDead = vecPtr->dead;
    UnmapVariable(vecPtr);
    // An empty name asks just for the old mapping to be undone.
    if (path == nullptr || path[0] == '\0' || wasDead) {
        return TCL_OK;
    }
    if (vecPtr->dead) {
        return destroyed();
    }
    Kez_ObjectName objName;
    if (!Kez_ParseObjectName(interp, path, &objName, KEZ_NS_NO_DEFAULT)) {
        return TCL_ERROR;
    }
    if (objName.nsPtr == nullptr) {
        objName.nsPtr = Kez_GetVariableNamespace(interp, objName.name);
    }
    // Outside a procedure an unqualified name is a namespace variable:
    // qualify it, so that later accesses from procedures find the same one.
    CallFrame *framePtr = reinterpret_cast<Interp *>(interp)->varFramePtr;
    if (objName.nsPtr == nullptr &&
        (framePtr == nullptr || !(framePtr->isProcCallFrame & FRAME_IS_PROC))) {
        objName.nsPtr = Tcl_GetCurrentNamespace(interp);
    }
    std::string newPath;
    int varFlags;
    if (objName.nsPtr != nullptr) {
        Tcl_DString ds;
        newPath = Kez_MakeQualifiedName(&objName, &ds);
        Tcl_DStringFree(&ds);
        varFlags = TCL_NAMESPACE_ONLY | TCL_GLOBAL_ONLY;
    } else {
        newPath = objName.name;
        // A local variable of the running procedure; it keeps its plain name, which is resolved in
        // the current frame.
        varFlags = 0;
    }
    // Whatever had this name is removed, since a scalar there would keep the next step from making
    // an array.
    Tcl_UnsetVar2(interp, newPath.c_str(), nullptr, varFlags);
    // Writing one element creates the array that the trace is then set on. The trace must come
    // after it, or this empty text would be taken for a value of the vector.
    if (Tcl_SetVar2(interp, newPath.c_str(), "end", "",
                    varFlags | TCL_LEAVE_ERR_MSG) == nullptr) {
        return TCL_ERROR;
    }
    // Traces of the removed variable may have destroyed the vector.
    if (vecPtr->dead) {
        return destroyed();
    }
    vecPtr->varFlags = varFlags;
    AddTrace(vecPtr, newPath.c_str(), varFlags);
    vecPtr->arrayName = Kez_AssertStrdup(newPath.c_str());
    return TCL_OK;
}

// Elements that scripts have read stay in the Tcl array as ordinary values. Unsetting the array
// discards them, and it is then made anew with its one element and its trace.
extern "C" void
Kez_Vec_FlushCache(Kez_Vector *vecPtr)
{
    if (vecPtr->arrayName == nullptr || vecPtr->dead) {
        return;
    }
    Tcl_Interp *interp = vecPtr->interp;
    // The name is held across the unset: a trace of the user's could
    // remap the vector meanwhile.
    std::string name = vecPtr->arrayName;
    int varFlags = vecPtr->varFlags;
    // Removed first, or the unset would count as the user deleting the array and end the mapping.
    RemoveTrace(vecPtr, name.c_str(), varFlags);
    Tcl_UnsetVar2(interp, name.c_str(), nullptr, varFlags);
    // A script the unset ran (a trace of the user's) may have changed the
    // vector, whose own flush put the trace back: "end" is written without
    // it, or its empty text would be stored into the last element as 0.
    if (!vecPtr->dead && vecPtr->arrayName != nullptr &&
        name == vecPtr->arrayName) {
        RemoveTrace(vecPtr, name.c_str(), varFlags);
    }
    Tcl_SetVar2(interp, name.c_str(), "end", "", varFlags);
    // If a script run meanwhile destroyed the vector, mapped it elsewhere or already put a trace
    // back, a second trace must not be added.
    if (vecPtr->dead || vecPtr->arrayName == nullptr ||
        name != vecPtr->arrayName || vecPtr->traceRec != nullptr) {
        return;
    }
    AddTrace(vecPtr, name.c_str(), varFlags);
}

// Tcl reads a trace's error text after the procedure has returned, so it can't be a local buffer.
// Longer messages are cut at 1023 characters.
static char traceMessage[1024];

static char *
TraceError(Tcl_Interp *interp)
{
    snprintf(traceMessage, sizeof(traceMessage), "%s",
             Tcl_GetStringResult(interp));
    return traceMessage;
}

// Carries element access in the array over to the vector. A read computes the value and stores it
// in the array before Tcl fetches it, a write converts the text Tcl has just stored, and an unset
// removes elements. Writes and unsets leave by the notification at the end; reads and errors
// return early.
extern "C" char *
Kez_Vec_VarTrace(ClientData clientData, Tcl_Interp *interp,
                 const char *part1, const char *part2, int flags)
{
    auto *recPtr = static_cast<VarTraceRec *>(clientData);
    Kez_Vector *vecPtr = recPtr->vecPtr;
    if (part2 == nullptr) {
        if (flags & TCL_TRACE_UNSETS) {
            // The whole array is gone, and its traces with it.
            Kez_Free(recPtr);
            if (vecPtr == nullptr) {
                return nullptr;
            }
            // Tcl has already removed the trace along with the array, so the pointers are just
            // forgotten and RemoveTrace is not needed.
            vecPtr->traceRec = nullptr;
            Kez_Free(vecPtr->arrayName);
            vecPtr->arrayName = nullptr;
            if (vecPtr->freeOnUnset) {
                Kez_Vec_Free(vecPtr);
            }
        }
        return nullptr;
    }
    // A detached record or a destroyed vector: the array then behaves like an ordinary one.
    if (vecPtr == nullptr || vecPtr->dead) {
        return nullptr;
    }
    VecHold hold(vecPtr);
    Kez_VectorIndexProc *indexProc = nullptr;
    if (Kez_Vec_GetIndexRange(interp, vecPtr, part2, INDEX_COLON | INDEX_CHECK,
                              &indexProc) != TCL_OK) {
        return TraceError(interp);
    }
    // Copied, because the value may be an expression that looks up the same vector and so resets
    // its range.
    int first = vecPtr->first, last = vecPtr->last;
    int varFlags = TCL_LEAVE_ERR_MSG | (TCL_GLOBAL_ONLY & flags);
    if (flags & TCL_TRACE_WRITES) {
        if (first == SPECIAL_INDEX) {
            return const_cast<char *>("read-only index");
        }
        Tcl_Obj *objPtr = Tcl_GetVar2Ex(interp, part1, part2, varFlags);
        if (objPtr == nullptr) {
            return TraceError(interp);
        }
        double value;
        if (Kez_Vec_GetDouble(interp, objPtr, &value) != TCL_OK) {
            return TraceError(interp);
        }
        // Evaluating the value may have destroyed the vector.
        if (vecPtr->dead) {
            return nullptr;
        }
        // Writing to ++end appends: with length 5 the index is 5, the length becomes 6 and the
        // value lands in element 5.
        if (first == vecPtr->length || last == vecPtr->length) {
            // No interpreter is passed, as the error is reported through the returned text.
            if (Kez_Vec_ChangeLength(nullptr, vecPtr, vecPtr->length + 1) !=
                TCL_OK) {
                return const_cast<char *>("error resizing vector");
            }
            // An element written at ++end leaves the others as they were.
            if (first == vecPtr->length - 1) {
                // Holds for ++end alone. A range such as 0:++end also overwrites old elements, so
                // there the kept extremes must go.
                vecPtr->rangeKeep = 1;
            }
        }
        if (Kez_Vec_Own(nullptr, vecPtr, first) != TCL_OK) {
            return const_cast<char *>("can't allocate vector storage");
        }
        // The length is tested again since evaluating the value may have shortened the vector.
        for (int i = first; i <= last && i < vecPtr->length; i++) {
            vecPtr->values[i] = value;
        }
    } else if (flags & TCL_TRACE_READS) {
        Tcl_Obj *objPtr;
        // A vector without elements reads as empty text; the range, which can be 0..0 here, must
        // not be used to fetch anything.
        if (vecPtr->length == 0) {
            if (Tcl_SetVar2(interp, part1, part2, "", varFlags) == nullptr) {
                return TraceError(interp);
            }
            return nullptr;
        }
        if (first == vecPtr->length || last == vecPtr->length) {
            return const_cast<char *>("write-only index");
        }
        if (first == last) {
            double value;
            if (first == SPECIAL_INDEX) {
                // The procedure works on the vector's range, which at this point holds
                // SPECIAL_INDEX, so it is set to the whole vector first.
                vecPtr->first = 0;
                vecPtr->last = vecPtr->length - 1;
                value = (*indexProc)(vecPtr);
            } else {
                value = vecPtr->values[first];
            }
            objPtr = Tcl_NewDoubleObj(value);
        } else {
            objPtr = Tcl_NewListObj(0, nullptr);
            // A range reads as a list: 2:4 gives three numbers.
            for (int i = first; i <= last; i++) {
                Tcl_ListObjAppendElement(interp, objPtr,
                                         Tcl_NewDoubleObj(vecPtr->values[i]));
            }
        }
        // Does not start the trace again, because Tcl switches a variable's traces off while one
        // of them runs.
        if (Tcl_SetVar2Ex(interp, part1, part2, objPtr, varFlags) == nullptr) {
            return TraceError(interp);
        }
        // Nothing has changed, so the clients are not told.
        return nullptr;
    } else if (flags & TCL_TRACE_UNSETS) {
        if (first == SPECIAL_INDEX || first == vecPtr->length ||
            last == vecPtr->length) {
            return const_cast<char *>("special vector index");
        }
        // Unsetting closes the gap. With length 6, unsetting 1:2 gives count 2, moves the 3 values
        // from index 3 on down to index 1 and leaves length 4.
        int count = last - first + 1;
        if (Kez_Vec_Own(nullptr, vecPtr, first) != TCL_OK) {
            return const_cast<char *>("can't allocate vector storage");
        }
        memmove(vecPtr->values + first, vecPtr->values + last + 1,
                sizeof(double) * (vecPtr->length - last - 1));
        vecPtr->length -= count;
        // Elements cached in the array after the gap are still filed under their old indices.
        if (vecPtr->flush) {
            Kez_Vec_FlushCache(vecPtr);
        }
    } else {
        return const_cast<char *>("unknown variable trace flag");
    }
    Kez_Vec_UpdateClients(vecPtr);
    // Drops any text that the steps above left as the interpreter's result.
    Tcl_ResetResult(interp);
    return nullptr;
}

// ---------------------------------------------------------------------
// Public interface.

extern "C" int
Kez_CreateVector2(Tcl_Interp *interp, const char *vecName, const char *cmdName,
                  const char *varName, int initialSize, Kez_Vector **vecPtrPtr)
{
    if (initialSize < 0) {
        SetMessage(interp, "bad vector size \"" + std::to_string(initialSize) +
                               "\"");
        return TCL_ERROR;
    }
    Kez_VectorInterpData *dataPtr = Kez_Vec_GetInterpData(interp);
    // Kez_Vec_Create compares the names as text, so the copy still matches a command name that is
    // the same string.
    std::string nameCopy = vecName;
    int isNew;
    Kez_Vector *vecPtr = Kez_Vec_Create(dataPtr, nameCopy.c_str(), cmdName,
                                        varName, &isNew);
    if (vecPtr == nullptr) {
        return TCL_ERROR;
    }
    // A size of 0 leaves the length alone, which matters when the vector existed before; a
    // positive size resizes that one as well.
    if (initialSize > 0 &&
        Kez_Vec_ChangeLength(interp, vecPtr, initialSize) != TCL_OK) {
        return TCL_ERROR;
    }
    if (vecPtrPtr != nullptr) {
        *vecPtrPtr = vecPtr;
    }
    return TCL_OK;
}

// One name serves for the vector, its command and its variable.
extern "C" int
Kez_CreateVector(Tcl_Interp *interp, const char *name, int size,
                 Kez_Vector **vecPtrPtr)
{
    return Kez_CreateVector2(interp, name, name, name, size, vecPtrPtr);
}

// The record may outlive the call if someone still holds it, but it can no longer be found by
// name.
extern "C" int
Kez_DeleteVector(Kez_Vector *vecPtr)
{
    Kez_Vec_Free(vecPtr);
    return TCL_OK;
}

extern "C" int
Kez_DeleteVectorByName(Tcl_Interp *interp, const char *name)
{
    std::string nameCopy = name;
    Kez_VectorInterpData *dataPtr = Kez_Vec_GetInterpData(interp);
    Kez_Vector *vecPtr;
    if (Kez_Vec_Find(dataPtr, nameCopy.c_str(), &vecPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    Kez_Vec_Free(vecPtr);
    return TCL_OK;
}

// Asks the registry directly instead of going through Kez_Vec_Find, so a missing vector leaves no
// message and an existing one keeps its range.
extern "C" int
Kez_VectorExists2(Tcl_Interp *interp, const char *name)
{
    Kez_VectorInterpData *dataPtr = Kez_Vec_GetInterpData(interp);
    Kez_Vector *vecPtr = FindVectorByName(dataPtr, name, NS_SEARCH_BOTH);
    return vecPtr != nullptr && !vecPtr->dead;
}

extern "C" int
Kez_VectorExists(Tcl_Interp *interp, const char *name)
{
    std::string nameCopy = name;
    return Kez_VectorExists2(interp, nameCopy.c_str());
}

// Finds the vector NAME, its range brought up to date.
static int
FindWithRange(Tcl_Interp *interp, const char *name, Kez_Vector **vecPtrPtr)
{
    Kez_VectorInterpData *dataPtr = Kez_Vec_GetInterpData(interp);
    Kez_Vector *vecPtr;
    if (Kez_Vec_Find(dataPtr, name, &vecPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    // For a name with an index the extremes are those of the selected elements: "v(2:4)" sets min
    // and max from three values.
    Kez_Vec_UpdateRange(vecPtr);
    *vecPtrPtr = vecPtr;
    return TCL_OK;
}

extern "C" int
Kez_GetVector(Tcl_Interp *interp, const char *name, Kez_Vector **vecPtrPtr)
{
    std::string nameCopy = name;
    return FindWithRange(interp, nameCopy.c_str(), vecPtrPtr);
}

extern "C" int
Kez_GetVectorFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr,
                     Kez_Vector **vecPtrPtr)
{
    return FindWithRange(interp, Tcl_GetString(objPtr), vecPtrPtr);
}

// Checks the sizes before passing them on. Null values or a size of 0 ask for an empty vector and
// make the length irrelevant; otherwise a length of 12 with a size of 10 is refused.
extern "C" int
Kez_ResetVector(Kez_Vector *vecPtr, double *values, int length, int size,
                Tcl_FreeProc *freeProc)
{
    bool emptyForm = (values == nullptr || size == 0);
    if (size < 0 || (!emptyForm && (length < 0 || length > size))) {
        SetMessage(vecPtr->interp, "bad array size");
        return TCL_ERROR;
    }
    return Kez_Vec_Reset(vecPtr, values, length, size, freeProc);
}

// Changes the length and tells the clients, which Kez_Vec_ChangeLength alone does not. The inner
// call gets no interpreter, since the message is set here.
extern "C" int
Kez_ResizeVector(Kez_Vector *vecPtr, int length)
{
    if (Kez_Vec_ChangeLength(nullptr, vecPtr, length) != TCL_OK) {
        SetMessage(vecPtr->interp, "can't resize vector " +
                                       Quoted(vecPtr->name ? vecPtr->name : ""));
        return TCL_ERROR;
    }
    Kez_Vec_Changed(vecPtr);
    return TCL_OK;
}

// Makes a client's token for the vector and puts it at the end of the chain, so clients are told
// in the order they registered. It has no procedure yet, and walks pass over it until
// Kez_SetVectorChangedProc sets one. The client frees it with Kez_FreeVectorId, also after the
// vector is gone.
extern "C" Kez_VectorId
Kez_AllocVectorId(Tcl_Interp *interp, const char *name)
{
    std::string nameCopy = name;
    Kez_VectorInterpData *dataPtr = Kez_Vec_GetInterpData(interp);
    Kez_Vector *vecPtr;
    if (Kez_Vec_Find(dataPtr, nameCopy.c_str(), &vecPtr) != TCL_OK) {
        return nullptr;
    }
    auto clientId = static_cast<Kez_VectorId>(
        Kez_AssertCalloc(1, sizeof(struct Kez_VectorIdRec)));
    clientId->magic = KEZ_VECTOR_MAGIC;
    clientId->serverPtr = vecPtr;
    clientId->link = Kez_Chain_Append(vecPtr->chain, clientId);
    return clientId;
}

// A null procedure silences the token without freeing it.
extern "C" void
Kez_SetVectorChangedProc(Kez_VectorId clientId, Kez_VectorChangedProc *proc,
                         ClientData clientData)
{
    if (clientId == nullptr || clientId->magic != KEZ_VECTOR_MAGIC) {
        return;
    }
    clientId->proc = proc;
    clientId->clientData = clientData;
}

extern "C" void
Kez_FreeVectorId(Kez_VectorId clientId)
{
    if (clientId == nullptr || clientId->magic != KEZ_VECTOR_MAGIC) {
        return;
    }
    // A destroyed vector has cleared these pointers, and then just the token itself is left to
    // free.
    if (clientId->serverPtr != nullptr && clientId->link != nullptr &&
        clientId->serverPtr->chain != nullptr) {
        // A client may free this token while notifications are under way, at any depth. Each walk
        // that would visit the link next is moved past it before the link is deleted.
        for (ClientWalk *walkPtr = activeWalks; walkPtr != nullptr;
             walkPtr = walkPtr->outer) {
            if (walkPtr->next == clientId->link) {
                walkPtr->next = Kez_Chain_NextLink(clientId->link);
            }
        }
        Kez_Chain_DeleteLink(clientId->serverPtr->chain, clientId->link);
    }
    clientId->magic = 0;
    Kez_Free(clientId);
}

// The text belongs to the vector and must not be kept beyond its life. Null means a bad token or a
// vector that is gone.
extern "C" const char *
Kez_NameOfVectorId(Kez_VectorId clientId)
{
    if (clientId == nullptr || clientId->magic != KEZ_VECTOR_MAGIC ||
        clientId->serverPtr == nullptr) {
        return nullptr;
    }
    return clientId->serverPtr->name;
}

extern "C" const char *
Kez_NameOfVector(Kez_Vector *vecPtr)
{
    return vecPtr->name;
}

// True between a change and the idle call that reports it.
extern "C" int
Kez_VectorNotifyPending(Kez_VectorId clientId)
{
    if (clientId == nullptr || clientId->magic != KEZ_VECTOR_MAGIC ||
        clientId->serverPtr == nullptr) {
        return 0;
    }
    return (clientId->serverPtr->flags & NOTIFY_PENDING) != 0;
}

extern "C" int
Kez_GetVectorById(Tcl_Interp *interp, Kez_VectorId clientId,
                  Kez_Vector **vecPtrPtr)
{
    if (clientId == nullptr || clientId->magic != KEZ_VECTOR_MAGIC) {
        SetMessage(interp, "bad vector token");
        return TCL_ERROR;
    }
    if (clientId->serverPtr == nullptr) {
        SetMessage(interp, "vector no longer exists");
        return TCL_ERROR;
    }
    // Brings min and max up to date for the range that the last lookup of this vector left, which
    // need not be the whole.
    Kez_Vec_UpdateRange(clientId->serverPtr);
    *vecPtrPtr = clientId->serverPtr;
    return TCL_OK;
}
