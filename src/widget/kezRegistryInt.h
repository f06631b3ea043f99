// kezRegistryInt.h --
//
// What the palette, paintbrush and background registries share: the
// registry record of an interpreter, chains of change notifiers, each a
// (procedure, client data) pair registered once, and the lookup, entries,
// names listing and operation dispatch of a registry's hash table.

#ifndef KEZ_REGISTRY_INT_H
#define KEZ_REGISTRY_INT_H

#include <string.h>

#include <tcl.h>

#include "kez.h"
#include "kezChain.h"
#include "kezHash.h"
#include "kezOp.h"
#include "kezUtil.h"

// A registry of an interpreter: its objects by name, and the number the
// next unnamed one is tried with.
struct KezRegistry {
    Kez_HashTable table;
    Tcl_Interp *interp;
    int nextId;
};

// The registry INTERP keeps under KEY, made on first use with numbers from
// FIRSTID and DELETEPROC (may be null) run when the interpreter goes.
inline KezRegistry *KezGetRegistry(Tcl_Interp *interp, const char *key,
                                   Tcl_InterpDeleteProc *deleteProc,
                                   int firstId)
{
    auto *regPtr =
        static_cast<KezRegistry *>(Tcl_GetAssocData(interp, key, nullptr));
    if (regPtr == nullptr) {
        regPtr = static_cast<KezRegistry *>(
            Kez_AssertMalloc(sizeof(KezRegistry)));
        Kez_InitHashTable(&regPtr->table, KEZ_STRING_KEYS);
        regPtr->interp = interp;
        regPtr->nextId = firstId;
        Tcl_SetAssocData(interp, key, deleteProc, regPtr);
    }
    return regPtr;
}

// The object named NAME in TABLE, or null with "can't find WHAT "NAME""
// left in INTERP (unless INTERP is null).
inline void *KezRegistryFind(Tcl_Interp *interp, Kez_HashTable *tablePtr,
                             const char *what, const char *name)
{
    Kez_HashEntry *hPtr = Kez_FindHashEntry(tablePtr, name);
    if (hPtr == nullptr) {
        if (interp != nullptr) {
            Tcl_AppendResult(interp, "can't find ", what, " \"", name, "\"",
                             (char *)nullptr);
        }
        return nullptr;
    }
    return Kez_GetHashValue(hPtr);
}

template <typename Proc> struct KezNotifier {
    Proc *proc;
    ClientData clientData;
};

// The link of the notifier (PROC, CLIENTDATA) in CHAIN, or null.
template <typename Proc>
Kez_ChainLink *KezFindNotifier(Kez_Chain *chain, Proc *proc,
                               ClientData clientData)
{
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(chain); link != nullptr;
         link = Kez_Chain_NextLink(link)) {
        auto *n = static_cast<KezNotifier<Proc> *>(Kez_Chain_GetValue(link));
        if (n->proc == proc && n->clientData == clientData) {
            return link;
        }
    }
    return nullptr;
}

// Registers (PROC, CLIENTDATA) in *CHAINPTR, made on first use; a pair
// already there is not added again.
template <typename Proc>
void KezAddNotifier(Kez_Chain **chainPtr, Proc *proc, ClientData clientData)
{
    if (*chainPtr == nullptr) {
        *chainPtr = Kez_Chain_Create();
    }
    if (KezFindNotifier(*chainPtr, proc, clientData) != nullptr) {
        return;
    }
    auto *n = static_cast<KezNotifier<Proc> *>(
        Kez_AssertMalloc(sizeof(KezNotifier<Proc>)));
    n->proc = proc;
    n->clientData = clientData;
    Kez_Chain_Append(*chainPtr, n);
}

template <typename Proc>
void KezRemoveNotifier(Kez_Chain *chain, Proc *proc, ClientData clientData)
{
    Kez_ChainLink *link = KezFindNotifier(chain, proc, clientData);
    if (link != nullptr) {
        Kez_Free(Kez_Chain_GetValue(link));
        Kez_Chain_DeleteLink(chain, link);
    }
}

// Frees every notifier of *CHAINPTR and the chain itself.
inline void KezFreeNotifiers(Kez_Chain **chainPtr)
{
    if (*chainPtr == nullptr) {
        return;
    }
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(*chainPtr);
         link != nullptr; link = Kez_Chain_NextLink(link)) {
        Kez_Free(Kez_Chain_GetValue(link));
    }
    Kez_Chain_Destroy(*chainPtr);
    *chainPtr = nullptr;
}

// A new entry "PREFIXn" of TABLE, n the first free number from *NEXTIDPTR.
inline Kez_HashEntry *KezNewNumberedEntry(Kez_HashTable *tablePtr,
                                          const char *prefix, int *nextIdPtr)
{
    char ident[64];
    int isNew;
    Kez_HashEntry *hPtr;
    do {
        Kez_FormatString(ident, sizeof(ident), "%s%d", prefix,
                         (*nextIdPtr)++);
        hPtr = Kez_CreateHashEntry(tablePtr, ident, &isNew);
    } while (!isNew);
    return hPtr;
}

// The entry of a KIND created by "create type ?name? ?option value ...?":
// named OBJV[3] unless that is an option, else numbered.  *FIRSTPTR is
// where the options start.  Null, with the message, when the name is taken.
inline Kez_HashEntry *KezCreateNamedEntry(Tcl_Interp *interp,
                                          Kez_HashTable *tablePtr,
                                          const char *kind, int *nextIdPtr,
                                          int objc, Tcl_Obj *const *objv,
                                          int *firstPtr)
{
    if (objc > 3 && Tcl_GetString(objv[3])[0] != '-') {
        const char *name = Tcl_GetString(objv[3]);
        int isNew;
        Kez_HashEntry *hPtr = Kez_CreateHashEntry(tablePtr, name, &isNew);
        if (!isNew) {
            Tcl_AppendResult(interp, "a ", kind, " named \"", name,
                             "\" already exists.", (char *)nullptr);
            return nullptr;
        }
        *firstPtr = 4;
        return hPtr;
    }
    *firstPtr = 3;
    return KezNewNumberedEntry(tablePtr, kind, nextIdPtr);
}

// The names op of a registry: the keys of TABLE, all of them or those
// matching any of the patterns OBJV[2..OBJC).
inline int KezRegistryNames(Tcl_Interp *interp, Kez_HashTable *tablePtr,
                            int objc, Tcl_Obj *const *objv)
{
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(tablePtr, &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        const char *name = Kez_GetHashKey(tablePtr, hPtr);
        bool match = (objc == 2);
        for (int i = 2; i < objc && !match; i++) {
            match = Tcl_StringMatch(name, Tcl_GetString(objv[i])) != 0;
        }
        if (match) {
            Tcl_ListObjAppendElement(interp, listObjPtr,
                                     Tcl_NewStringObj(name, -1));
        }
    }
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

// Options and switches that are a choice of words, each setting its bits
// of a flags word among MASK: a choice replaces the one before it.
struct KezFlagWord {
    const char *word;
    size_t minChars;        // 0: only the whole word; else abbreviations
    unsigned int bits;
    const char *printed;    // how the choice is reported
};

struct KezFlagWords {
    unsigned int mask;
    const char *unknown;    // the message: UNKNOWN, the word, SHOULD
    const char *should;
    const char *fallback;   // reported when no word's bits are set
    KezFlagWord words[3];   // unused rows have a null word
};

// Sets the bits of the word OBJPTR names in *FLAGSPTR; an error, with the
// table's message, when it names none.
inline int KezParseFlagWord(Tcl_Interp *interp, const KezFlagWords *choicesPtr,
                            Tcl_Obj *objPtr, unsigned int *flagsPtr)
{
    const char *string = Tcl_GetString(objPtr);
    size_t length = strlen(string);
    for (const KezFlagWord &w : choicesPtr->words) {
        if (w.word == nullptr) {
            break;
        }
        bool match = (w.minChars == 0)
                         ? strcmp(string, w.word) == 0
                         : length >= w.minChars &&
                               strncmp(string, w.word, length) == 0;
        if (match) {
            *flagsPtr = (*flagsPtr & ~choicesPtr->mask) | w.bits;
            return TCL_OK;
        }
    }
    Tcl_AppendResult(interp, choicesPtr->unknown, string, choicesPtr->should,
                     (char *)nullptr);
    return TCL_ERROR;
}

// The report of the choice FLAGS holds.
inline const char *KezFlagWordName(const KezFlagWords *choicesPtr,
                                   unsigned int flags)
{
    for (const KezFlagWord &w : choicesPtr->words) {
        if (w.word != nullptr && w.bits != 0 && (flags & w.bits)) {
            return w.printed;
        }
    }
    return choicesPtr->fallback;
}

// The exists op of a registry: whether TABLE holds the name OBJV[2].
inline int KezRegistryExists(Tcl_Interp *interp, Kez_HashTable *tablePtr,
                             Tcl_Obj *const *objv)
{
    Kez_HashEntry *hPtr = Kez_FindHashEntry(tablePtr, Tcl_GetString(objv[2]));
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(hPtr != nullptr));
    return TCL_OK;
}

// Runs the operation of the registry command named by OBJV[1], looked up
// in OPS (sorted by name), with the command's own arguments.
inline int KezRegistryDispatch(int numOps, const Kez_OpSpec *ops,
                               ClientData clientData, Tcl_Interp *interp,
                               int objc, Tcl_Obj *const *objv)
{
    Kez_Op proc = Kez_GetOpFromObj(interp, numOps, ops, 1, objc, objv,
                                   KEZ_OP_BINARY_SEARCH);
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    return reinterpret_cast<Tcl_ObjCmdProc *>(proc)(clientData, interp, objc,
                                                    objv);
}

#endif // KEZ_REGISTRY_INT_H
