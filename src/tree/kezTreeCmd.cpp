// kezTreeCmd.cpp --
//
// The script interface of the tree data object: the command "tree" that
// creates, destroys and lists named trees and loads format libraries, and
// the instance command of every tree with its operations on structure,
// values, whole subtrees, tags, traces and notifiers.  An instance is one
// client of a shared tree; it works on the tree only through the tree
// library.
//
// Callback scripts (notifiers, traces, find -exec, apply, sort -command)
// may change the tree under a running operation or destroy the instance.
// An instance is held while any of its operations or callbacks runs, and
// its teardown (traces, notifiers, the client token) waits until the last
// one returns, so the tree it works on stays alive.  Loops of this unit
// never keep a node pointer across a script: they keep ids and look the
// node up again.

#include "kezTreeCmd.h"

#include "kez.h"
#include "kezChain.h"
#include "kezHash.h"
#include "kezOp.h"
#include "kezSwitch.h"
#include "kezTree.h"
#include "kezTreeInt.h"
#include "kezUtil.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// The key of the interpreter's association table under which GetTreeCommandData stores and finds
// its record. Storing and finding must use the same string, or a second record would be made and
// the instances registered in the first one would be lost to lookups.
constexpr const char kCmdDataKey[] = "KEZ Tree Command Data";

// One record per interpreter, made on first need by GetTreeCommandData and freed by
// TreeCommandDataDeleteProc when Tcl drops the association. It is the client data of the command
// "tree", and each instance points back to it to reach the format table.
struct TreeCommandData {
    Tcl_Interp *interp;
    // The key is the instance pointer itself, not a name. GetTreeCmd can so test the client data
    // of any command against this table without looking into memory that may belong to another
    // kind of command.
    Kez_HashTable instTable;    // TreeCmd -> TreeCmd.
    // The table owns its records and their name strings: Kez_Tree_RegisterFormat allocates both,
    // and TreeCommandDataDeleteProc frees both before the table goes.
    Kez_HashTable fmtTable;     // Format name -> Kez_TreeFormat.
};

// An instance lives in zeroed plain memory from CreateTreeCmd and goes back through Kez_Free in
// DestroyTreeCmd. No constructor or destructor runs, so a member that needs one, such as a
// std::string, must not be added here.
struct TreeCmd {
    Tcl_Interp *interp;
    Tcl_Command cmdToken;       // NULL once the command is deleted.
    Kez_Tree tree;
    // NULL once the command is deleted or the interpreter's record is gone. TreeInstDeleteProc
    // tests it before it touches the table, and instTablePtr is of use only while this is set.
    Kez_HashEntry *hashPtr;
    Kez_HashTable *instTablePtr;
    TreeCommandData *dataPtr;
    // Counts up and is not set back when traces are deleted or an attach clears them, so the name
    // of a deleted trace is not given to a later one of the same instance.
    int traceCounter;
    Kez_HashTable traceTable;   // "traceN" -> TreeTraceEntry.
    // Works like traceCounter, for the names "notify0", "notify1" and so on.
    int notifyCounter;
    Kez_HashTable notifyTable;  // "notifyN" -> TreeNotifyEntry.
    // The same entries as in notifyTable, in the order of their creation, which is the order
    // TreeEventProc serves them in. NotifyCreateOp adds to both and DeleteNotifier removes from
    // both; one without the other would leave a dangling entry.
    Kez_Chain *notifiers;
    // The default separator of the path operations, with a reference of its own. NULL means that
    // none is set, and paths are then read as Tcl lists.
    Tcl_Obj *pathSepObjPtr;
    // Operations and callbacks running on this instance; the teardown of a
    // deleted instance waits for them.
    int refCount;
    // Set by TreeInstDeleteProc and not cleared again. From then on no further notifier script is
    // started for the instance, and the release that brings refCount to zero destroys it.
    bool deleted;
    // Interned keys that inserts named with -data (interned keys live as
    // long as the interpreter's registry); when all are taken, the next
    // new one replaces the slot nextDataKey names.
    Kez_TreeKey dataKeys[8];
    // Counts up and is taken modulo the eight slots. With eight names stored, the ninth new name
    // replaces slot 0, the tenth slot 1, and so on round.
    unsigned int nextDataKey;
};

// The client data of one library trace, allocated by TraceCreateOp as the larger TraceEntryExt. It
// owns the strings withTag and command; FreeTraceEntry releases them together with the record.
struct TreeTraceEntry {
    TreeCmd *cmdPtr;
    Kez_TreeNode *node;
    // The library's handle for the trace. An attach deletes the library's traces by itself, and
    // the token is then no longer valid: FreeTraceEntry must be told so through its second
    // argument.
    Kez_TreeTrace traceToken;
    // NULL for a trace bound to a node id; else the tag whose nodes are traced. TraceInfoOp uses
    // this to decide whether it reports the tag or the id.
    char *withTag;
    char *command;
};

// One notifier. It is reachable from the name table and the chain until DeleteNotifier marks it
// dead, and its memory stays until the last reference is released, since an event walk or an idle
// call may still hold it.
struct TreeNotifyEntry {
    TreeCmd *cmdPtr;
    // The event bits the notifier listens to, plus kNotifyWhenIdle if delivery is deferred.
    // NotifyCreateOp makes sure that at least one event bit is set.
    int mask;
    // The id of the node the notifier is bound to, or -1 for any node. An id is kept rather than a
    // pointer, so that the entry stays valid when the node goes.
    int64_t inode;
    char *tag;
    // The command words as a list object with a reference held here. RunNotifier adds the event
    // word and the id to a duplicate, so this object keeps the words as they were given.
    Tcl_Obj *cmdObjPtr;
    Kez_HashEntry *hashPtr;
    Kez_ChainLink *link;
    bool dead;                  // Deleted while the event walk holds it.
    // One reference for the name table and chain together, one for each event walk that has the
    // entry in its snapshot, and one for a pending idle call.
    int refCount;
    // -whenidle: the first event since the last delivery, waiting for the
    // idle call.  A pending entry is always still in the notifier chain.
    bool idlePending;
    // The type and id of the event that queued the idle call. Later events of the same burst do
    // not overwrite them: after a create of node 5 and a move of node 6, the script hears of the
    // create of 5.
    int pendingType;
    int64_t pendingId;
};

// The operation tables store procedures as Kez_Op through a cast. The lookup result must be cast
// back to exactly this type before the call, so an operation of an instance needs this very
// signature.
typedef int (TreeOpProc)(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc,
                         Tcl_Obj *const *objv);
// The same arrangement for the operations of the command "tree", which get the interpreter's
// record in place of an instance. The two kinds of table must not be mixed, as the casts hide the
// difference from the compiler.
typedef int (TreeCmdOpProc)(TreeCommandData *dataPtr, Tcl_Interp *interp,
                            int objc, Tcl_Obj *const *objv);

// ---------------------------------------------------------------------
// Small helpers.

void SetResultf(Tcl_Interp *interp, const char *a, const char *b = nullptr,
                const char *c = nullptr, const char *d = nullptr,
                const char *e = nullptr)
{
    // The old result is cleared first, so no argument may point into the interpreter's result.
    Tcl_ResetResult(interp);
    // Tcl_AppendResult stops at the first null pointer. The unused default arguments end the
    // message that way, and a null passed in the middle would cut off what follows it.
    Tcl_AppendResult(interp, a, b, c, d, e, static_cast<char *>(nullptr));
}

Tcl_Obj *IdObj(Kez_TreeNode *node)
{
    // The object is new and has no reference yet: the caller must hand it to a list or a result,
    // which then owns it.
    return Tcl_NewWideIntObj(node->inode);
}

void SetIdResult(Tcl_Interp *interp, Kez_TreeNode *node)
{
    // A null node becomes -1, the answer the operations of this unit give for "no such node" where
    // that is not an error.
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(node != nullptr ? node->inode : -1));
}

// Keeps a Tcl object referenced for a scope.
struct ObjRef {
    // Taking a new object, whose count is zero, makes this scope its owner: it is freed at the end
    // of the scope unless a list, a result or a variable has taken a reference by then. Early
    // returns need no cleanup of their own that way.
    explicit ObjRef(Tcl_Obj *o) : objPtr(o) { Tcl_IncrRefCount(objPtr); }
    ~ObjRef() { Tcl_DecrRefCount(objPtr); }
    ObjRef(const ObjRef &) = delete;
    ObjRef &operator=(const ObjRef &) = delete;
    Tcl_Obj *objPtr;
};

// The string may be handed to Tcl_DStringResult inside the scope: Tcl leaves it empty but
// initialized, so that the free in the destructor stays valid.
struct DString {
    DString() { Tcl_DStringInit(&ds); }
    ~DString() { Tcl_DStringFree(&ds); }
    DString(const DString &) = delete;
    DString &operator=(const DString &) = delete;
    Tcl_DString ds;
};

bool ReadsAsInteger(Tcl_Obj *objPtr)
{
    // The null interpreter keeps a failed try from leaving an error message. Callers use this to
    // tell a node id from a tag, and a word that is no number is no error to them.
    long l;
    return Kez_GetLongFromObj(nullptr, objPtr, &l) == TCL_OK;
}

int GetNode(TreeCmd *cmdPtr, Tcl_Interp *interp, Tcl_Obj *objPtr, Kez_TreeNode **nodePtr)
{
    return Kez_Tree_GetNodeFromObj(interp, cmdPtr->tree, objPtr, nodePtr);
}

// The ids of every node a specifier names, in iteration order.
int CollectIds(TreeCmd *cmdPtr, Tcl_Interp *interp, Tcl_Obj *objPtr, std::vector<int64_t> &ids)
{
    // The walk is finished before the caller runs anything that could change the tree, so the
    // iterator sees no change. Ids are appended to whatever IDS holds already; on failure the
    // vector is left as it was.
    Kez_TreeIterator iter;
    if (Kez_Tree_GetNodeIterator(interp, cmdPtr->tree, objPtr, &iter) != TCL_OK) {
        return TCL_ERROR;
    }
    for (Kez_TreeNode *n = Kez_Tree_FirstTaggedNode(&iter); n != nullptr; n = Kez_Tree_NextTaggedNode(&iter)) {
        ids.push_back(n->inode);
    }
    return TCL_OK;
}

Kez_TreeNode *NodeById(TreeCmd *cmdPtr, int64_t inode)
{
    // The answer is NULL when no node has the id any more. Every caller that may have run a script
    // since it took the id has to expect that.
    return Kez_Tree_GetNodeFromIndex(cmdPtr->tree, static_cast<long>(inode));
}

// Runs the sub-operation of OPS that objv[2] names.
template <size_t N>
int SubOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv, const Kez_OpSpec (&ops)[N])
{
    // The word at index 2 names the sub-operation, as in "tree0 path create ...". N comes from the
    // array type, so a table can grow without a count to keep in step.
    auto *proc = reinterpret_cast<TreeOpProc *>(Kez_GetOpFromObj(interp, static_cast<int>(N), ops, 2, objc, objv, 0));
    return proc != nullptr ? (*proc)(cmdPtr, interp, objc, objv) : TCL_ERROR;
}

// The entry of the trace or notifier NAMEOBJ names in TABLEPTR, or NULL
// with "unknown WHAT "name"" as the message.
Kez_HashEntry *FindNamed(Tcl_Interp *interp, Kez_HashTable *tablePtr, Tcl_Obj *nameObj, const char *what)
{
    // The message wants WHAT as a noun: "trace" with the name trace7 gives: unknown trace
    // "trace7".
    const char *name = Tcl_GetString(nameObj);
    Kez_HashEntry *hPtr = Kez_FindHashEntry(tablePtr, name);
    if (hPtr == nullptr) {
        SetResultf(interp, "unknown ", what, " \"", name, "\"");
    }
    return hPtr;
}

// Calls FN(node) for every node the specifiers objv[first...] name.  The
// ids are listed first and each node looked up again before its turn: FN
// may run traces that delete nodes.
template <typename Fn>
int ForNodesOfArgs(TreeCmd *cmdPtr, Tcl_Interp *interp, int first, int objc, Tcl_Obj *const *objv, Fn fn)
{
    for (int i = first; i < objc; i++) {
        // The list is made anew for each specifier, after the nodes of the earlier ones were
        // handled. A tag that FN changes can so alter what a later specifier names, and a node
        // named by two specifiers is visited twice.
        std::vector<int64_t> ids;
        if (CollectIds(cmdPtr, interp, objv[i], ids) != TCL_OK) {
            return TCL_ERROR;
        }
        for (int64_t id : ids) {
            Kez_TreeNode *node = NodeById(cmdPtr, id);
            // A node that went away before its turn is passed over without an error. An error from
            // FN ends the loop at once, and what was done to earlier nodes stays done.
            if (node != nullptr && fn(node) != TCL_OK) {
                return TCL_ERROR;
            }
        }
    }
    return TCL_OK;
}

// The instance command's current fully qualified name.
Tcl_Obj *InstanceNameObj(TreeCmd *cmdPtr)
{
    // The name is asked for each time instead of being stored, because a script may rename the
    // command. Once the command is deleted, the name of the tree serves instead, so callbacks that
    // still run get a word in that place.
    Tcl_Obj *objPtr = Tcl_NewObj();
    if (cmdPtr->cmdToken != nullptr) {
        Tcl_GetCommandFullName(cmdPtr->interp, cmdPtr->cmdToken, objPtr);
    } else {
        Tcl_AppendToObj(objPtr, cmdPtr->tree->name, -1);
    }
    return objPtr;
}

// Runs a script built as a list object at global level.
int EvalGlobal(Tcl_Interp *interp, Tcl_Obj *cmdObjPtr)
{
    // The reference keeps the list alive while it is evaluated, and dropping it afterwards frees a
    // list that was built just for this call. Callers may therefore pass a new object and forget
    // it.
    Tcl_IncrRefCount(cmdObjPtr);
    int result = Tcl_EvalObjEx(interp, cmdObjPtr, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(cmdObjPtr);
    return result;
}

// ---------------------------------------------------------------------
// The registry.

void TreeCommandDataDeleteProc(ClientData clientData, Tcl_Interp *)
{
    // Tcl calls this when the interpreter is deleted. The format records are freed before their
    // table, which holds mere pointers to them.
    auto *dataPtr = static_cast<TreeCommandData *>(clientData);
    Kez_HashSearch search;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&dataPtr->fmtTable, &search); hPtr != nullptr;
         hPtr = Kez_NextHashEntry(&search)) {
        auto *fmtPtr = static_cast<Kez_TreeFormat *>(Kez_GetHashValue(hPtr));
        Kez_Free(fmtPtr->name);
        Kez_Free(fmtPtr);
    }
    // Instances left here belong to a dying interpreter whose commands are
    // gone; they only lose their way back to this table.
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&dataPtr->instTable, &search); hPtr != nullptr;
         hPtr = Kez_NextHashEntry(&search)) {
        auto *cmdPtr = static_cast<TreeCmd *>(Kez_GetHashValue(hPtr));
        // TreeInstDeleteProc tests hashPtr: with it cleared, an instance that is deleted later
        // does not reach into the table freed below.
        cmdPtr->hashPtr = nullptr;
        cmdPtr->instTablePtr = nullptr;
    }
    Kez_DeleteHashTable(&dataPtr->fmtTable);
    Kez_DeleteHashTable(&dataPtr->instTable);
    Kez_Free(dataPtr);
}

TreeCommandData *GetTreeCommandData(Tcl_Interp *interp)
{
    // The record is made by whoever asks first, the initialization of the command or
    // Kez_Tree_RegisterFormat, so a format library may register in either order.
    auto *dataPtr = static_cast<TreeCommandData *>(Tcl_GetAssocData(interp, kCmdDataKey, nullptr));
    if (dataPtr == nullptr) {
        dataPtr = static_cast<TreeCommandData *>(Kez_AssertCalloc(1, sizeof(TreeCommandData)));
        dataPtr->interp = interp;
        // One-word keys make the pointer value itself the key, as the lookup in GetTreeCmd needs.
        Kez_InitHashTable(&dataPtr->instTable, KEZ_ONE_WORD_KEYS);
        Kez_InitHashTable(&dataPtr->fmtTable, KEZ_STRING_KEYS);
        Tcl_SetAssocData(interp, kCmdDataKey, TreeCommandDataDeleteProc, dataPtr);
    }
    return dataPtr;
}

// The instance that NAME denotes, or NULL.
TreeCmd *GetTreeCmd(TreeCommandData *dataPtr, Tcl_Interp *interp, const char *name)
{
    // The name goes through three steps: it is parsed and qualified, the command of that name is
    // looked up, and the command's client data is searched in the instance table. A failure in any
    // step means NULL, with no message written here, so callers word their own.
    Kez_ObjectName objName;
    if (!Kez_ParseObjectName(interp, name, &objName, KEZ_NS_QUIET)) {
        return nullptr;
    }
    DString ds;
    const char *qualName = Kez_MakeQualifiedName(&objName, &ds.ds);
    Tcl_CmdInfo info;
    if (!Tcl_GetCommandInfo(interp, qualName, &info)) {
        return nullptr;
    }
    // This lookup tells an instance from any other command. The client data is compared as a bare
    // pointer and is used as a TreeCmd only after it was found.
    Kez_HashEntry *hPtr = Kez_FindHashEntry(&dataPtr->instTable, info.objClientData);
    if (hPtr == nullptr) {
        return nullptr;
    }
    auto *cmdPtr = static_cast<TreeCmd *>(Kez_GetHashValue(hPtr));
    return cmdPtr->deleted ? nullptr : cmdPtr;
}

// ---------------------------------------------------------------------
// Instance lifetime.

void FreeTraceEntry(TreeTraceEntry *tePtr, bool deleteTreeTrace)
{
    // After an attach the library has already deleted its traces, and the token points to nothing.
    // Deleting through it again would touch freed memory, hence the flag.
    if (deleteTreeTrace && tePtr->traceToken != nullptr) {
        Kez_Tree_DeleteTrace(tePtr->traceToken);
    }
    Kez_Free(tePtr->withTag);
    Kez_Free(tePtr->command);
    Kez_Free(tePtr);
}

void ReleaseNotifyEntry(TreeNotifyEntry *nePtr)
{
    // Freed with the last reference. DeleteNotifier gives up the reference of the table and the
    // chain after it has unlinked the entry, so no path to the entry is left when the memory goes.
    if (--nePtr->refCount > 0) {
        return;
    }
    Tcl_DecrRefCount(nePtr->cmdObjPtr);
    Kez_Free(nePtr->tag);
    Kez_Free(nePtr);
}

void IdleNotifyProc(ClientData clientData);
int TreeEventProc(ClientData clientData, Kez_TreeNotifyEvent *eventPtr);

// Without notifiers the instance's event handler only drops a deleted
// node's tags: the tree need not deliver it the other events.
void UpdateQuietness(TreeCmd *cmdPtr)
{
    // A closed token has no handler left to adjust. For an open one this has to run whenever the
    // number of notifiers changes and whenever the handler is created anew, or events would be
    // lost or delivered for nothing.
    if (cmdPtr->tree == nullptr || !KezTree_TokenOpen(cmdPtr->tree)) {
        return;
    }
    // The mask names the events that need not be delivered: with no notifier all kinds but
    // deletes, with at least one notifier none. Deletes stay on, since TreeEventProc drops the
    // node's tags on them.
    const unsigned int quiet = (Kez_Chain_GetLength(cmdPtr->notifiers) == 0)
                                   ? (KEZ_TREE_NOTIFY_ALL & ~KEZ_TREE_NOTIFY_DELETE)
                                   : 0;
    KezTree_SetHandlerQuiet(cmdPtr->tree, TreeEventProc, cmdPtr, quiet);
}

void DeleteNotifier(TreeCmd *cmdPtr, TreeNotifyEntry *nePtr)
{
    // A script run by a notifier may have deleted the same notifier already. The mark makes a
    // second call harmless, so TreeEventProc need not know what the script did.
    if (nePtr->dead) {
        return;
    }
    nePtr->dead = true;
    // The pending idle call owns a reference. Once it is cancelled, IdleNotifyProc will not run to
    // release it, so that is done here. It cannot be the last one, because the reference of the
    // table is still outstanding.
    if (nePtr->idlePending) {
        Tcl_CancelIdleCall(IdleNotifyProc, nePtr);
        nePtr->idlePending = false;
        ReleaseNotifyEntry(nePtr);
    }
    // The entry leaves both the name table and the chain before the reference they share is given
    // up. An event walk that holds the entry keeps the memory and sees the mark.
    Kez_DeleteHashEntry(&cmdPtr->notifyTable, nePtr->hashPtr);
    Kez_Chain_DeleteLink(cmdPtr->notifiers, nePtr->link);
    nePtr->hashPtr = nullptr;
    nePtr->link = nullptr;
    ReleaseNotifyEntry(nePtr);
    // Removing the last notifier lets the tree stop delivering the other events again.
    UpdateQuietness(cmdPtr);
}

// Drops every trace entry and notifier of the instance.  TREETRACESALIVE
// says whether the tree traces still exist (an attach has deleted them).
void ClearTracesAndEvents(TreeCmd *cmdPtr, bool treeTracesAlive)
{
    Kez_HashSearch search;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&cmdPtr->traceTable, &search); hPtr != nullptr;
         hPtr = Kez_NextHashEntry(&search)) {
        // The entries are freed while their table still stands; the table itself is emptied in one
        // go below, so the search is not disturbed by single deletions.
        FreeTraceEntry(static_cast<TreeTraceEntry *>(Kez_GetHashValue(hPtr)), treeTracesAlive);
    }
    Kez_DeleteHashTable(&cmdPtr->traceTable);
    // The table is made ready again at once, since after an attach the instance goes on living and
    // new traces are entered here.
    Kez_InitHashTable(&cmdPtr->traceTable, KEZ_STRING_KEYS);
    Kez_ChainLink *next;
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(cmdPtr->notifiers); link != nullptr; link = next) {
        // The next link is read first, because DeleteNotifier frees the present one.
        next = Kez_Chain_NextLink(link);
        DeleteNotifier(cmdPtr, static_cast<TreeNotifyEntry *>(Kez_Chain_GetValue(link)));
    }
}

void DestroyTreeCmd(TreeCmd *cmdPtr)
{
    // Traces and notifiers go first: removing them still needs the open tree, the chain and the
    // name table. This must run once per instance, with no operation or callback left on it, which
    // ReleaseTreeCmd and TreeInstDeleteProc see to by testing refCount.
    ClearTracesAndEvents(cmdPtr, true);
    Kez_Tree_Close(cmdPtr->tree);
    Kez_Chain_Destroy(cmdPtr->notifiers);
    Kez_DeleteHashTable(&cmdPtr->notifyTable);
    Kez_DeleteHashTable(&cmdPtr->traceTable);
    if (cmdPtr->pathSepObjPtr != nullptr) {
        Tcl_DecrRefCount(cmdPtr->pathSepObjPtr);
    }
    Kez_Free(cmdPtr);
}

void PreserveTreeCmd(TreeCmd *cmdPtr)
{
    // Each call must be paired with one ReleaseTreeCmd; TreeCmdHold does both.
    cmdPtr->refCount++;
}

void ReleaseTreeCmd(TreeCmd *cmdPtr)
{
    // The count of a live instance drops to zero after each operation, so zero alone is no reason
    // to destroy it. It takes both: nobody running and the command deleted.
    if (--cmdPtr->refCount == 0 && cmdPtr->deleted) {
        DestroyTreeCmd(cmdPtr);
    }
}

// The end of the scope may free the instance. Nothing after it may use the pointer, and a local
// whose destructor touches the instance has to be declared after the hold, so that it goes first.
struct TreeCmdHold {
    explicit TreeCmdHold(TreeCmd *c) : cmdPtr(c) { PreserveTreeCmd(cmdPtr); }
    ~TreeCmdHold() { ReleaseTreeCmd(cmdPtr); }
    TreeCmdHold(const TreeCmdHold &) = delete;
    TreeCmdHold &operator=(const TreeCmdHold &) = delete;
    TreeCmd *cmdPtr;
};

void TreeInstDeleteProc(ClientData clientData)
{
    // Tcl calls this when the command is deleted, whether by "tree destroy", by renaming it to the
    // empty string or with its interpreter. The memory may live on, but the instance can no longer
    // be found.
    auto *cmdPtr = static_cast<TreeCmd *>(clientData);
    cmdPtr->cmdToken = nullptr;
    cmdPtr->deleted = true;
    if (cmdPtr->hashPtr != nullptr) {
        // The table entry goes at once and does not wait for the teardown, so "tree names" and
        // GetTreeCmd no longer meet an instance without a command.
        Kez_DeleteHashEntry(cmdPtr->instTablePtr, cmdPtr->hashPtr);
        cmdPtr->hashPtr = nullptr;
    }
    // With an operation still running, the teardown is left to the ReleaseTreeCmd that ends it.
    if (cmdPtr->refCount == 0) {
        DestroyTreeCmd(cmdPtr);
    }
}

int TreeInstObjCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv);

// Generates a name PREFIX tree%d SUFFIX that is neither a tree nor a
// command, qualified into QUALDS.
int GenerateName(Tcl_Interp *interp, const char *prefix, const char *suffix, Tcl_DString *qualDs)
{
    // Numbers are tried from 0 upward on each call, so a number set free by a destroyed tree is
    // taken again. With prefix "a" and suffix "b" the candidates are "atree0b", "atree1b" and so
    // on.
    for (long i = 0; i < 2147483647L; i++) {
        Tcl_DString cand;
        Tcl_DStringInit(&cand);
        Tcl_DStringAppend(&cand, prefix, -1);
        char num[40];
        snprintf(num, sizeof(num), "tree%ld", i);
        Tcl_DStringAppend(&cand, num, -1);
        Tcl_DStringAppend(&cand, suffix, -1);
        Kez_ObjectName objName;
        if (!Kez_ParseObjectName(interp, Tcl_DStringValue(&cand), &objName, 0)) {
            Tcl_DStringFree(&cand);
            return TCL_ERROR;
        }
        // The candidate of the previous round is removed, so that the caller finds just the
        // accepted name in the string.
        Tcl_DStringSetLength(qualDs, 0);
        Kez_MakeQualifiedName(&objName, qualDs);
        Tcl_DStringFree(&cand);
        const char *q = Tcl_DStringValue(qualDs);
        // Both are checked because they can differ: a tree can exist under a name that is no
        // command in this interpreter, and a command can have nothing to do with trees.
        if (!Kez_Tree_Exists(interp, q) && !Kez_CommandExists(interp, q)) {
            break;
        }
    }
    return TCL_OK;
}

TreeCmd *CreateTreeCmd(TreeCommandData *dataPtr, Tcl_Interp *interp, const char *name)
{
    DString qual;
    // A plain name must be free, while no name at all or one with "#auto" in it gets a generated
    // part that is chosen to be free. The tree and its command share the qualified name.
    if (name != nullptr && strstr(name, "#auto") == nullptr) {
        Kez_ObjectName objName;
        if (!Kez_ParseObjectName(interp, name, &objName, 0)) {
            return nullptr;
        }
        const char *q = Kez_MakeQualifiedName(&objName, &qual.ds);
        if (Kez_CommandExists(interp, q)) {
            SetResultf(interp, "a command \"", q, "\" already exists");
            return nullptr;
        }
        if (Kez_Tree_Exists(interp, q)) {
            SetResultf(interp, "a tree \"", q, "\" already exists");
            return nullptr;
        }
    } else {
        std::string prefix, suffix;
        if (name != nullptr) {
            const char *p = strstr(name, "#auto");
            // The text around the first "#auto" is kept and its five characters are replaced:
            // "x#auto.y" gives prefix "x" and suffix ".y", and so "xtree0.y" if that is free.
            prefix.assign(name, p - name);
            suffix.assign(p + 5);
        }
        if (GenerateName(interp, prefix.c_str(), suffix.c_str(), &qual.ds) != TCL_OK) {
            return nullptr;
        }
    }
    const char *qualName = Tcl_DStringValue(&qual.ds);
    // The tree is opened before anything is allocated, so a failure here leaves nothing to undo.
    Kez_Tree tree = Kez_Tree_Open(interp, qualName, KEZ_TREE_CREATE);
    if (tree == nullptr) {
        return nullptr;
    }
    // The zeroed memory is the starting state: both counters at 0, no separator, no cached keys,
    // no holds and not deleted.
    auto *cmdPtr = static_cast<TreeCmd *>(Kez_AssertCalloc(1, sizeof(TreeCmd)));
    cmdPtr->interp = interp;
    cmdPtr->tree = tree;
    cmdPtr->dataPtr = dataPtr;
    Kez_InitHashTable(&cmdPtr->traceTable, KEZ_STRING_KEYS);
    Kez_InitHashTable(&cmdPtr->notifyTable, KEZ_STRING_KEYS);
    cmdPtr->notifiers = Kez_Chain_Create();
    // From here on the command owns the instance: deleting the command is what starts its end,
    // through TreeInstDeleteProc.
    cmdPtr->cmdToken = Tcl_CreateObjCommand(interp, qualName, TreeInstObjCmd, cmdPtr, TreeInstDeleteProc);
    int isNew;
    cmdPtr->instTablePtr = &dataPtr->instTable;
    cmdPtr->hashPtr = Kez_CreateHashEntry(&dataPtr->instTable, cmdPtr, &isNew);
    Kez_SetHashValue(cmdPtr->hashPtr, cmdPtr);
    // The new name is the result of the command "tree create", and DupOp picks it up from there as
    // well.
    Tcl_SetObjResult(interp, Tcl_NewStringObj(qualName, -1));
    // The handler is registered for every event kind and then quieted to deletes, as there is no
    // notifier yet. Adding a notifier later needs no new handler.
    Kez_Tree_CreateEventHandler(tree, KEZ_TREE_NOTIFY_ALL, TreeEventProc, cmdPtr);
    UpdateQuietness(cmdPtr);
    return cmdPtr;
}

// ---------------------------------------------------------------------
// The command "tree".

int TreeCreateOp(TreeCommandData *dataPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    const char *name = (objc == 3) ? Tcl_GetString(objv[2]) : nullptr;
    return CreateTreeCmd(dataPtr, interp, name) != nullptr ? TCL_OK : TCL_ERROR;
}

int TreeDestroyOp(TreeCommandData *dataPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    // Names are handled in order, each looked up just before its turn. An unknown name ends the
    // loop with an error, and the trees named before it are gone by then.
    for (int i = 2; i < objc; i++) {
        const char *name = Tcl_GetString(objv[i]);
        TreeCmd *cmdPtr = GetTreeCmd(dataPtr, interp, name);
        if (cmdPtr == nullptr) {
            SetResultf(interp, "can't find a tree named \"", name, "\"");
            return TCL_ERROR;
        }
        // This runs TreeInstDeleteProc. If a callback of that very instance is executing this
        // command, the tree stays open until the callback has returned.
        Tcl_DeleteCommandFromToken(interp, cmdPtr->cmdToken);
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int TreeExistsOp(TreeCommandData *dataPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    // Asks for an instance command in this interpreter, not for a tree as such: a tree open
    // elsewhere, but without a command here, answers false.
    TreeCmd *cmdPtr = GetTreeCmd(dataPtr, interp, Tcl_GetString(objv[2]));
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(cmdPtr != nullptr));
    return TCL_OK;
}

int TreeLoadOp(TreeCommandData *dataPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    const char *fmt = Tcl_GetString(objv[2]);
    // A format that is registered already counts as loaded, whatever path was given. The test
    // comes before the check of the interpreter, so a restricted interpreter may still ask for a
    // format it has.
    if (Kez_FindHashEntry(&dataPtr->fmtTable, fmt) != nullptr) {
        return TCL_OK;
    }
    if (Kez_RefuseInSafeInterp(interp, "load a library") != TCL_OK) {
        return TCL_ERROR;
    }
    DString trans;
    const char *dir = Tcl_TranslateFileName(interp, Tcl_GetString(objv[3]), &trans.ds);
    if (dir == nullptr) {
        return TCL_ERROR;
    }
    // The conversion works in place on the UTF-8 text and returns its new length. The string is
    // given some spare bytes before the call and is cut to that length after it.
    std::string title(fmt);
    title.resize(strlen(fmt) + 8);
    int n = Tcl_UtfToTitle(title.data());
    title.resize(n);
    // For the format "xml" the library is "TreeXml30.so" in the given directory, with the entry
    // points "Kez_TreeXmlInit" and "Kez_TreeXmlSafeInit". A format library has to follow this
    // naming to be found.
    std::string lib = std::string(dir) + "/Tree" + title + "30.so";
    std::string init = "Kez_Tree" + title + "Init";
    std::string safe = "Kez_Tree" + title + "SafeInit";
    return Kez_LoadLibrary(interp, lib.c_str(), init.c_str(), safe.c_str());
}

int TreeNamesOp(TreeCommandData *dataPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    const char *pattern = (objc == 3) ? Tcl_GetString(objv[2]) : nullptr;
    Kez_HashSearch search;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&dataPtr->instTable, &search); hPtr != nullptr;
         hPtr = Kez_NextHashEntry(&search)) {
        // Each entry still has its command, since TreeInstDeleteProc removes the entry when the
        // command goes. The token can be used without a test for that reason.
        auto *cmdPtr = static_cast<TreeCmd *>(Kez_GetHashValue(hPtr));
        Kez_ObjectName objName;
        // The name is built from the command's present name and namespace, so a renamed instance
        // is listed as it is called now. The pattern is held against the full qualified name.
        objName.name = Tcl_GetCommandName(interp, cmdPtr->cmdToken);
        objName.nsPtr = Kez_GetCommandNamespace(cmdPtr->cmdToken);
        DString ds;
        const char *q = Kez_MakeQualifiedName(&objName, &ds.ds);
        if (pattern != nullptr && !Tcl_StringMatch(q, pattern)) {
            continue;
        }
        Tcl_ListObjAppendElement(interp, listObjPtr, Tcl_NewStringObj(q, -1));
    }
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

// The rows must stay sorted by name, because TreeObjCmd asks for a binary search. The two numbers
// behind the procedure bound the count of words, "tree" and the operation included, with 0 for no
// upper bound; an operation relies on them and reads its fixed words without a test of its own.
const Kez_OpSpec treeCmdOps[] = {
    {"create", 1, reinterpret_cast<Kez_Op>(TreeCreateOp), 2, 3, "?treeName?"},
    {"destroy", 1, reinterpret_cast<Kez_Op>(TreeDestroyOp), 3, 0, "treeName..."},
    {"exists", 1, reinterpret_cast<Kez_Op>(TreeExistsOp), 3, 3, "treeName"},
    {"load", 1, reinterpret_cast<Kez_Op>(TreeLoadOp), 4, 4, "treeName libpath"},
    {"names", 1, reinterpret_cast<Kez_Op>(TreeNamesOp), 2, 3, "?pattern?..."},
};
constexpr int numTreeCmdOps = sizeof(treeCmdOps) / sizeof(treeCmdOps[0]);

int TreeObjCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    // The operation is the word at index 1, and the record of the interpreter reaches the
    // procedure as its first argument.
    auto *proc = reinterpret_cast<TreeCmdOpProc *>(
        Kez_GetOpFromObj(interp, numTreeCmdOps, treeCmdOps, 1, objc, objv, KEZ_OP_BINARY_SEARCH));
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    return (*proc)(static_cast<TreeCommandData *>(clientData), interp, objc, objv);
}

// ---------------------------------------------------------------------
// The node switch shared by several operations.

Kez_SwitchCustom nodeSwitch = {Kez_TreeNodeSwitchProc, nullptr, nullptr, nullptr};

} // namespace

// The parser calls this for switches whose value is a node. The tree comes from the client data of
// the shared nodeSwitch, so an operation must set that field to its own tree right before it
// parses; a value left by another instance would resolve ids in the wrong tree.
extern "C" int Kez_TreeNodeSwitchProc(ClientData clientData, Tcl_Interp *interp, const char *,
                                      Tcl_Obj *objPtr, char *record, int offset, int)
{
    auto tree = static_cast<Kez_Tree>(clientData);
    Kez_TreeNode *node;
    // The field gets the node pointer, which holds until a script runs. Operations that go on to
    // run scripts take the id out of it first.
    if (Kez_Tree_GetNodeFromObj(interp, tree, objPtr, &node) != TCL_OK) {
        return TCL_ERROR;
    }
    *reinterpret_cast<Kez_TreeNode **>(record + offset) = node;
    return TCL_OK;
}

extern "C" int Kez_Tree_RegisterFormat(Tcl_Interp *interp, const char *name,
                                       Kez_TreeImportProc *importProc,
                                       Kez_TreeExportProc *exportProc)
{
    // Works without the command "tree" having been used before, as the record is made on demand.
    TreeCommandData *dataPtr = GetTreeCommandData(interp);
    int isNew;
    Kez_HashEntry *hPtr = Kez_CreateHashEntry(&dataPtr->fmtTable, name, &isNew);
    Kez_TreeFormat *fmtPtr;
    // A second registration under the same name changes the existing record in place, so a pointer
    // that FindFormat gave out stays valid and no string is lost. Either procedure may be NULL;
    // ImportOp and ExportOp then answer that the direction is missing.
    if (isNew) {
        fmtPtr = static_cast<Kez_TreeFormat *>(Kez_AssertCalloc(1, sizeof(Kez_TreeFormat)));
        fmtPtr->name = Kez_AssertStrdup(name);
        Kez_SetHashValue(hPtr, fmtPtr);
    } else {
        fmtPtr = static_cast<Kez_TreeFormat *>(Kez_GetHashValue(hPtr));
    }
    fmtPtr->importProc = importProc;
    fmtPtr->exportProc = exportProc;
    fmtPtr->flags = KEZ_TREE_FORMAT_REGISTERED;
    return TCL_OK;
}

namespace {

// ---------------------------------------------------------------------
// attach, dup, import, export.

struct AttachSwitches {
    int flags;
};

Kez_SwitchSpec attachSwitches[] = {
    {KEZ_SWITCH_BITMASK, "-newtags", "", nullptr, offsetof(AttachSwitches, flags), 0, KEZ_TREE_NEWTAGS, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

int AttachOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    AttachSwitches switches = {0};
    // The switches are parsed before the attach: a bad switch fails while the instance still has
    // its old tree, traces and notifiers.
    if (Kez_ParseSwitches(interp, attachSwitches, objc - 3, objv + 3, &switches, 0) < 0) {
        return TCL_ERROR;
    }
    // The instance stays the same client and command, but looks at the other tree from here on.
    if (Kez_Tree_Attach(interp, cmdPtr->tree, Tcl_GetString(objv[2])) != TCL_OK) {
        return TCL_ERROR;
    }
    if (switches.flags & KEZ_TREE_NEWTAGS) {
        Kez_Tree_NewTagTable(cmdPtr->tree);
    }
    // The attach deleted the client's tree traces and handlers.
    ClearTracesAndEvents(cmdPtr, false);
    // The old handler went with the old tree, so a new one is needed for tags and notifiers to
    // follow the new tree. Without it a node's tags would outlive the node.
    Kez_Tree_CreateEventHandler(cmdPtr->tree, KEZ_TREE_NOTIFY_ALL, TreeEventProc, cmdPtr);
    UpdateQuietness(cmdPtr);
    Tcl_ResetResult(interp);
    return TCL_OK;
}

// The node ID of TREE, or NULL when it or the token is gone (a copy holds
// the source tree, so that a closed token can still be told).
Kez_TreeNode *NodeOf(Kez_Tree tree, int64_t id)
{
    // The token is tested first, since a closed one must not be asked for a node. Copies use this
    // instead of NodeById because the source may be a tree without an instance in this
    // interpreter.
    return KezTree_TokenOpen(tree) ? Kez_Tree_GetNodeFromIndex(tree, static_cast<long>(id)) : nullptr;
}

// Copies the values and tags of node SRCID (seen by client SRCTREE) to node
// DESTID of DESTTREE.  Every read and write runs traces, which may delete
// either node, so both are looked up again after each; false when one of
// them is gone.
bool CopyValuesAndTags(Kez_Tree srcTree, int64_t srcId, Kez_Tree destTree, int64_t destId, bool withTags)
{
    Kez_TreeNode *src = NodeOf(srcTree, srcId);
    if (src == nullptr || NodeOf(destTree, destId) == nullptr) {
        return false;
    }
    Kez_TreeKeyCursor cursor;
    // The cursor yields the keys of the source node one by one. The source pointer is replaced
    // after each read and write, as a trace may have run in between.
    for (Kez_TreeKey key = Kez_Tree_FirstKey(srcTree, src, &cursor); key != nullptr;
         key = Kez_Tree_NextKey(srcTree, &cursor)) {
        Tcl_Obj *objPtr;
        // Reading may run read traces of the source and writing below may run write traces of the
        // destination. A field that cannot be read is passed over, and the copy goes on with the
        // next one.
        bool found = Kez_Tree_GetValueByKey(nullptr, srcTree, src, key, &objPtr) == TCL_OK;
        Kez_TreeNode *dest = NodeOf(destTree, destId);
        src = NodeOf(srcTree, srcId);
        if (src == nullptr || dest == nullptr) {
            return false;
        }
        if (found) {
            // The key is interned again for the destination, whose registry the call below works
            // with; the source's own key pointer is used on the source side alone.
            Kez_Tree_SetValueByKey(nullptr, destTree, dest, Kez_Tree_GetKey(destTree, key), objPtr);
            src = NodeOf(srcTree, srcId);
            if (src == nullptr || NodeOf(destTree, destId) == nullptr) {
                return false;
            }
        }
    }
    if (!withTags) {
        return true;
    }
    // The names are gathered before any is added. Source and destination can share one tag table,
    // and adding to it would change the table under the search.
    std::vector<std::string> tags;
    Kez_HashSearch search;
    for (Kez_HashEntry *hPtr = Kez_Tree_FirstTag(srcTree, &search); hPtr != nullptr;
         hPtr = Kez_NextHashEntry(&search)) {
        auto *tagPtr = static_cast<Kez_TreeTag *>(Kez_GetHashValue(hPtr));
        // A tag keeps its nodes in a table keyed by the node's address, so membership is a single
        // lookup with the current source pointer.
        if (Kez_FindHashEntry(&tagPtr->nodeTable, src) != nullptr) {
            tags.emplace_back(tagPtr->tagName);
        }
    }
    Kez_TreeNode *dest = NodeOf(destTree, destId);
    for (const std::string &t : tags) {
        Kez_Tree_AddTag(destTree, dest, t.c_str());
    }
    return true;
}

// The (source id, id of the copy's parent) pairs a subtree copy has left
// to make, the next on top.
using CopyStack = std::vector<std::pair<int64_t, int64_t>>;

// Pushes the children of the source node FROM, to be copied under TO, so
// that they come off the stack in order.
void PushChildren(CopyStack &work, Kez_Tree srcTree, int64_t from, int64_t to)
{
    Kez_TreeNode *src = NodeOf(srcTree, from);
    if (src == nullptr) {
        return;
    }
    // The part of the stack below the mark belongs to earlier nodes and keeps its place. With [9]
    // on the stack and the children 4, 5 and 6, the push gives [9, 4, 5, 6] and the reversal [9,
    // 6, 5, 4], so that 4 comes off next.
    size_t mark = work.size();
    for (Kez_TreeNode *c = src->first; c != nullptr; c = c->next) {
        work.emplace_back(c->inode, to);
    }
    std::reverse(work.begin() + static_cast<ptrdiff_t>(mark), work.end());
}

// Copies the subtree below SRC (id SRCID) under DEST in depth-first
// order, children in order.  It keeps ids, not nodes, since traces and
// notifiers may delete nodes, and walks with a stack of its own, so that
// deep trees cannot exhaust the C stack.
void DupChildren(Kez_Tree srcTree, int64_t srcId, Kez_Tree destTree, int64_t destId)
{
    CopyStack work;
    PushChildren(work, srcTree, srcId, destId);
    while (!work.empty()) {
        auto [cid, parentId] = work.back();
        work.pop_back();
        Kez_TreeNode *child = NodeOf(srcTree, cid);
        Kez_TreeNode *dest = NodeOf(destTree, parentId);
        // A pair whose source or new parent is gone is dropped, and with it the whole subtree,
        // because the children are pushed only after their parent was copied.
        if (child == nullptr || dest == nullptr) {
            continue;
        }
        Kez_TreeNode *copy = Kez_Tree_CreateNode(destTree, dest, child->label, -1);
        if (copy == nullptr) {
            continue;
        }
        int64_t copyId = copy->inode;
        // The answer can be ignored here. If the source has gone, PushChildren finds nothing to
        // push; if the copy has gone, the pushed children find no parent and are dropped one by
        // one.
        CopyValuesAndTags(srcTree, cid, destTree, copyId, true);
        // The children are pushed after the copy of the values, so they are listed as the traces
        // left them.
        PushChildren(work, srcTree, cid, copyId);
    }
}

int DupOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Kez_TreeNode *node;
    if (GetNode(cmdPtr, interp, objv[2], &node) != TCL_OK) {
        return TCL_ERROR;
    }
    // The id is taken now, because creating the new tree and relabeling its root may run scripts.
    // The source instance itself is held by the running operation.
    int64_t srcId = node->inode;
    TreeCmd *newPtr = CreateTreeCmd(cmdPtr->dataPtr, interp, nullptr);
    if (newPtr == nullptr) {
        return TCL_ERROR;
    }
    // CreateTreeCmd left the name of the new tree as the result. Scripts run during the copy may
    // overwrite the result, so the object is kept and set again at the end.
    ObjRef name(Tcl_GetObjResult(interp));
    // A trace or notifier may destroy the new instance while it is being filled. The hold keeps
    // the instance and its tree until the copy has ended.
    TreeCmdHold hold(newPtr);
    Kez_Tree dest = newPtr->tree;
    // The new tree has its own root already, so the copied node becomes that root: its label,
    // values and tags are carried over, and just the nodes below it are created.
    Kez_Tree_RelabelNode(dest, dest->root, node->label);
    if (NodeById(cmdPtr, srcId) != nullptr) {
        CopyValuesAndTags(cmdPtr->tree, srcId, dest, dest->root->inode, true);
        DupChildren(cmdPtr->tree, srcId, dest, dest->root->inode);
    }
    Tcl_SetObjResult(interp, name.objPtr);
    return TCL_OK;
}

void AppendFormatNames(TreeCmd *cmdPtr, Tcl_Interp *interp, bool import)
{
    Kez_HashSearch search;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&cmdPtr->dataPtr->fmtTable, &search); hPtr != nullptr;
         hPtr = Kez_NextHashEntry(&search)) {
        auto *fmtPtr = static_cast<Kez_TreeFormat *>(Kez_GetHashValue(hPtr));
        // Formats that lack the requested direction are left out, so "import" without a format
        // names what can in fact be imported.
        if ((import ? reinterpret_cast<void *>(fmtPtr->importProc)
                    : reinterpret_cast<void *>(fmtPtr->exportProc)) != nullptr) {
            Tcl_AppendElement(interp, fmtPtr->name);
        }
    }
}

void RequireFormatPackage(Tcl_Interp *interp, const char *fmt)
{
    // The package name is in lower case whatever the spelling of the format: "Xml" asks for
    // "kez_tree_xml", in exactly the version of this library.
    std::string pkg = std::string("kez_tree_") + fmt;
    for (char &c : pkg) {
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    // Whether the package was found is not reported. The caller looks the format up afterwards,
    // and that decides between going on and its own message.
    Tcl_PkgRequire(interp, pkg.c_str(), KEZ_VERSION, 1);
    Tcl_ResetResult(interp);
}

Kez_TreeFormat *FindFormat(TreeCmd *cmdPtr, const char *fmt)
{
    // The name is compared as it was registered, case included, although the package name was
    // lowered.
    Kez_HashEntry *hPtr = Kez_FindHashEntry(&cmdPtr->dataPtr->fmtTable, fmt);
    return hPtr != nullptr ? static_cast<Kez_TreeFormat *>(Kez_GetHashValue(hPtr)) : nullptr;
}

int ImportOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    if (objc == 2) {
        AppendFormatNames(cmdPtr, interp, true);
        return TCL_OK;
    }
    const char *fmt = Tcl_GetString(objv[2]);
    // The package is asked for on each import, even when the format is known; ExportOp asks only
    // when the lookup has failed.
    RequireFormatPackage(interp, fmt);
    Kez_TreeFormat *fmtPtr = FindFormat(cmdPtr, fmt);
    if (fmtPtr == nullptr) {
        SetResultf(interp, "can't import \"", fmt, "\": format not registered");
        return TCL_ERROR;
    }
    if (fmtPtr->importProc == nullptr) {
        SetResultf(interp, "no import procedure registered for \"", fmtPtr->name, "\"");
        return TCL_ERROR;
    }
    // The importer gets the words of the whole command, so its own switches begin after the format
    // at index 2.
    return (*fmtPtr->importProc)(interp, cmdPtr->tree, objc, objv);
}

int ExportOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    if (objc == 2) {
        AppendFormatNames(cmdPtr, interp, false);
        return TCL_OK;
    }
    const char *fmt = Tcl_GetString(objv[2]);
    // A format registered earlier is used as it is, and the package system is consulted just for
    // an unknown one.
    Kez_TreeFormat *fmtPtr = FindFormat(cmdPtr, fmt);
    if (fmtPtr == nullptr) {
        RequireFormatPackage(interp, fmt);
        fmtPtr = FindFormat(cmdPtr, fmt);
    }
    if (fmtPtr == nullptr) {
        SetResultf(interp, "can't export \"", fmt, "\": format not registered");
        return TCL_ERROR;
    }
    if (fmtPtr->exportProc == nullptr) {
        SetResultf(interp, "no export procedure registered for \"", fmtPtr->name, "\"");
        return TCL_ERROR;
    }
    return (*fmtPtr->exportProc)(interp, cmdPtr->tree, objc, objv);
}

// ---------------------------------------------------------------------
// Node-structure operations.

int AncestorOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Kez_TreeNode *n1, *n2;
    if (GetNode(cmdPtr, interp, objv[2], &n1) != TCL_OK || GetNode(cmdPtr, interp, objv[3], &n2) != TCL_OK) {
        return TCL_ERROR;
    }
    // A node counts as its own ancestor here, so two equal arguments answer with that node.
    if (n1 == n2) {
        SetIdResult(interp, n1);
        return TCL_OK;
    }
    // A depth of 0 means that one of the two is the root, and the root is then the answer without
    // any climbing.
    int64_t d = std::min(n1->depth, n2->depth);
    if (d == 0) {
        SetIdResult(interp, cmdPtr->tree->root);
        return TCL_OK;
    }
    // The deeper node climbs until both are on the same level. With depths 5 and 3 the first goes
    // up twice; after that the two can meet only in lockstep.
    while (n1->depth > d) {
        n1 = n1->parent;
    }
    while (n2->depth > d) {
        n2 = n2->parent;
    }
    // Both go up one level per round, from depth d to depth 0, which makes d + 1 comparisons at
    // most. If one node lies above the other, the climb above has already made them equal and the
    // first comparison answers.
    for (int64_t i = 0; i <= d && n1 != nullptr && n2 != nullptr; i++) {
        if (n1 == n2) {
            SetIdResult(interp, n1);
            return TCL_OK;
        }
        n1 = n1->parent;
        n2 = n2->parent;
    }
    SetResultf(interp, "unknown ancestor");
    return TCL_ERROR;
}

int ChildrenOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    Kez_TreeNode *node;
    if (GetNode(cmdPtr, interp, objv[2], &node) != TCL_OK) {
        return TCL_ERROR;
    }
    // The number of words picks the form: all children, the child at one index, or the children in
    // a range.
    if (objc == 3) {
        Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
        for (Kez_TreeNode *c = node->first; c != nullptr; c = c->next) {
            Tcl_ListObjAppendElement(interp, listObjPtr, IdObj(c));
        }
        Tcl_SetObjResult(interp, listObjPtr);
        return TCL_OK;
    }
    if (objc == 4) {
        long index;
        if (Kez_GetLongFromObj(interp, objv[3], &index) != TCL_OK) {
            return TCL_ERROR;
        }
        Kez_TreeNode *c = nullptr;
        // An index that is negative or past the last child leaves the null pointer and so answers
        // -1 instead of an error.
        if (index >= 0) {
            c = node->first;
            for (long i = 0; c != nullptr && i < index; i++) {
                c = c->next;
            }
        }
        SetIdResult(interp, c);
        return TCL_OK;
    }
    long first, last;
    // The index that "end" stands for: 2 for a node with three children, and -1 for a leaf, which
    // makes the range empty.
    long end = static_cast<long>(node->numChildren) - 1;
    for (int k = 0; k < 2; k++) {
        long *p = (k == 0) ? &first : &last;
        if (strcmp(Tcl_GetString(objv[3 + k]), "end") == 0) {
            *p = end;
        } else if (Kez_GetLongFromObj(interp, objv[3 + k], p) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    long i = 0;
    // Both bounds belong to the range. A negative first bound simply starts at child 0, a last
    // bound past the end stops at the last child, and bounds in the wrong order give an empty
    // list.
    for (Kez_TreeNode *c = node->first; c != nullptr && i <= last; c = c->next, i++) {
        if (i >= first) {
            Tcl_ListObjAppendElement(interp, listObjPtr, IdObj(c));
        }
    }
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

// The operations that take one node and answer with a related node.
enum class Rel { First, Last, Next, Prev, Parent, NextNode, PrevNode };

// Shared by the seven small operations below. A neighbour that does not exist, such as the parent
// of the root or the next sibling of a last child, gives -1.
int RelativeOp(TreeCmd *cmdPtr, Tcl_Interp *interp, Tcl_Obj *objPtr, Rel rel)
{
    Kez_TreeNode *node;
    if (GetNode(cmdPtr, interp, objPtr, &node) != TCL_OK) {
        return TCL_ERROR;
    }
    Kez_TreeNode *r = nullptr;
    switch (rel) {
    case Rel::First: r = node->first; break;
    case Rel::Last: r = node->last; break;
    case Rel::Next: r = node->next; break;
    case Rel::Prev: r = node->prev; break;
    case Rel::Parent: r = node->parent; break;
    // The two walks are bounded by the root of the tree, so they can leave the subtree of the
    // given node and run on to the ends of the whole tree.
    case Rel::NextNode: r = Kez_Tree_NextNode(cmdPtr->tree->root, node); break;
    case Rel::PrevNode: r = Kez_Tree_PrevNode(cmdPtr->tree->root, node); break;
    }
    SetIdResult(interp, r);
    return TCL_OK;
}

// The operation table needs one procedure per name, so each of these adds just the relation it
// stands for.
int FirstChildOp(TreeCmd *c, Tcl_Interp *i, int, Tcl_Obj *const *v) { return RelativeOp(c, i, v[2], Rel::First); }
int LastChildOp(TreeCmd *c, Tcl_Interp *i, int, Tcl_Obj *const *v) { return RelativeOp(c, i, v[2], Rel::Last); }
int NextSiblingOp(TreeCmd *c, Tcl_Interp *i, int, Tcl_Obj *const *v) { return RelativeOp(c, i, v[2], Rel::Next); }
int PrevSiblingOp(TreeCmd *c, Tcl_Interp *i, int, Tcl_Obj *const *v) { return RelativeOp(c, i, v[2], Rel::Prev); }
int ParentOp(TreeCmd *c, Tcl_Interp *i, int, Tcl_Obj *const *v) { return RelativeOp(c, i, v[2], Rel::Parent); }
int NextOp(TreeCmd *c, Tcl_Interp *i, int, Tcl_Obj *const *v) { return RelativeOp(c, i, v[2], Rel::NextNode); }
int PreviousOp(TreeCmd *c, Tcl_Interp *i, int, Tcl_Obj *const *v) { return RelativeOp(c, i, v[2], Rel::PrevNode); }

int DegreeOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Kez_TreeNode *node;
    if (GetNode(cmdPtr, interp, objv[2], &node) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(node->numChildren));
    return TCL_OK;
}

int DepthOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    // Without a node the answer is the depth the library keeps for the whole tree, with one it is
    // the level of that node, counted from the root at 0.
    if (objc == 2) {
        Tcl_SetObjResult(interp, Tcl_NewIntObj(Kez_Tree_Depth(cmdPtr->tree)));
        return TCL_OK;
    }
    Kez_TreeNode *node;
    if (GetNode(cmdPtr, interp, objv[2], &node) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(node->depth));
    return TCL_OK;
}

int RootOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int, Tcl_Obj *const *)
{
    SetIdResult(interp, cmdPtr->tree->root);
    return TCL_OK;
}

int SizeOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Kez_TreeNode *node;
    if (GetNode(cmdPtr, interp, objv[2], &node) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(Kez_Tree_Size(node)));
    return TCL_OK;
}

int FindChildOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Kez_TreeNode *node;
    if (GetNode(cmdPtr, interp, objv[2], &node) != TCL_OK) {
        return TCL_ERROR;
    }
    // A label that no child has answers -1, so scripts can probe for a child without catching an
    // error.
    SetIdResult(interp, Kez_Tree_FindChild(node, Tcl_GetString(objv[3])));
    return TCL_OK;
}

int IsLeafOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Kez_TreeNode *node;
    if (GetNode(cmdPtr, interp, objv[2], &node) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(node->numChildren == 0));
    return TCL_OK;
}

int IsRootOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Kez_TreeNode *node;
    if (GetNode(cmdPtr, interp, objv[2], &node) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(node == cmdPtr->tree->root));
    return TCL_OK;
}

int IsAncestorOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Kez_TreeNode *n1, *n2;
    if (GetNode(cmdPtr, interp, objv[2], &n1) != TCL_OK || GetNode(cmdPtr, interp, objv[3], &n2) != TCL_OK) {
        return TCL_ERROR;
    }
    // The order of the arguments matters: true means that the first node lies above the second.
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(Kez_Tree_IsAncestor(n1, n2)));
    return TCL_OK;
}

int IsBeforeOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Kez_TreeNode *n1, *n2;
    if (GetNode(cmdPtr, interp, objv[2], &n1) != TCL_OK || GetNode(cmdPtr, interp, objv[3], &n2) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(Kez_Tree_IsBefore(n1, n2)));
    return TCL_OK;
}

int LabelOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    Kez_TreeNode *node;
    if (GetNode(cmdPtr, interp, objv[2], &node) != TCL_OK) {
        return TCL_ERROR;
    }
    if (objc == 4) {
        // The id is saved because the relabel may run a notifier, after which the old pointer may
        // not be used.
        int64_t id = node->inode;
        Kez_Tree_RelabelNode(cmdPtr->tree, node, Tcl_GetString(objv[3]));
        // A relabel notifier may have deleted the node.
        node = NodeById(cmdPtr, id);
        // The new label was set, so a node that is gone afterwards is no error; the result is just
        // empty.
        if (node == nullptr) {
            Tcl_ResetResult(interp);
            return TCL_OK;
        }
    }
    // The label is read back from the node rather than taken from the argument, so a change that a
    // notifier made to it shows in the result.
    Tcl_SetObjResult(interp, Tcl_NewStringObj(node->label != nullptr ? node->label : "", -1));
    return TCL_OK;
}

// index: a node specifier, or a list of labels from the root.
int IndexOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Kez_TreeNode *node;
    // The null interpreter keeps the failed first try from leaving a message, because the word may
    // still be a list of labels.
    if (GetNode(cmdPtr, nullptr, objv[2], &node) == TCL_OK) {
        SetIdResult(interp, node);
        return TCL_OK;
    }
    int n;
    Tcl_Obj **elems;
    if (Tcl_ListObjGetElements(nullptr, objv[2], &n, &elems) != TCL_OK) {
        // A word that is neither a node nor a well-formed list gives -1, like a path that leads
        // nowhere. This operation does not fail on its argument.
        SetIdResult(interp, nullptr);
        return TCL_OK;
    }
    node = cmdPtr->tree->root;
    // Each element goes down one level. The loop ends early when a child is missing, which leaves
    // NULL and so -1.
    for (int i = 0; i < n && node != nullptr; i++) {
        const char *label = Tcl_GetString(elems[i]);
        // An empty element stays on the present node, so the lists {a {} b} and {a b} lead to the
        // same place.
        if (label[0] != '\0') {
            node = Kez_Tree_FindChild(node, label);
        }
    }
    SetIdResult(interp, node);
    return TCL_OK;
}

// position ?-sort? ?-format f? node...
enum PositionFormat { kPosPosition, kPosParentAt, kPosIdPosition, kPosIdParentAt };

struct PositionSwitches {
    int flags;
    int format;
};

int FormatSwitchProc(ClientData, Tcl_Interp *interp, const char *, Tcl_Obj *objPtr, char *record, int offset,
                     int)
{
    // The words have to be given in full. The field keeps the default that PositionOp set if the
    // switch is not used.
    const char *s = Tcl_GetString(objPtr);
    int *fieldPtr = reinterpret_cast<int *>(record + offset);
    if (strcmp(s, "position") == 0) {
        *fieldPtr = kPosPosition;
    } else if (strcmp(s, "parent-at-position") == 0) {
        *fieldPtr = kPosParentAt;
    } else if (strcmp(s, "id+position") == 0) {
        *fieldPtr = kPosIdPosition;
    } else if (strcmp(s, "id+parent-at-position") == 0) {
        *fieldPtr = kPosIdParentAt;
    } else {
        SetResultf(interp, "bad format \"", s,
                   "\": should be position, parent-at-position, id+position, or id+parent-at-position");
        return TCL_ERROR;
    }
    return TCL_OK;
}

Kez_SwitchCustom formatSwitch = {FormatSwitchProc, nullptr, nullptr, nullptr};

Kez_SwitchSpec positionSwitches[] = {
    {KEZ_SWITCH_CUSTOM, "-format", "format", nullptr, offsetof(PositionSwitches, format), 0, 0, &formatSwitch},
    {KEZ_SWITCH_BITMASK, "-sort", "", nullptr, offsetof(PositionSwitches, flags), 0, 1, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// A merge sort that stays within bounds whatever the comparison answers
// (a script may answer inconsistently).
template <typename T, typename Less>
void SafeSort(std::vector<T> &v, Less less)
{
    // Sorted runs of width 1, 2, 4 and so on are merged until one run covers the vector: five
    // elements take passes of width 1, 2 and 4. The number of steps depends on the size alone,
    // never on the answers of LESS, so a contradictory comparison spoils the order and nothing
    // else.
    size_t n = v.size();
    if (n < 2) {
        return;
    }
    std::vector<T> tmp(n);
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            // Both ends are cut to the size of the vector, so the last pair of runs may be shorter
            // or have an empty right half.
            size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) {
                // The right element goes first only if it is strictly less. Equal elements keep
                // their order that way, which makes the sort stable.
                if (less(v[j], v[i])) {
                    tmp[k++] = v[j++];
                } else {
                    tmp[k++] = v[i++];
                }
            }
            while (i < mid) {
                tmp[k++] = v[i++];
            }
            while (j < hi) {
                tmp[k++] = v[j++];
            }
        }
        // After the swap the vector holds sorted runs of twice the width, and the old contents
        // serve as scratch space for the next pass.
        v.swap(tmp);
    }
}

int PositionOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    PositionSwitches switches = {0, kPosPosition};
    // The partial parse stops at the first word that is no switch and returns how many words it
    // used, so the nodes begin at index 2 + n.
    int n = Kez_ParseSwitches(interp, positionSwitches, objc - 2, objv + 2, &switches, KEZ_SWITCH_PARTIAL);
    if (n < 0) {
        return TCL_ERROR;
    }
    std::vector<Kez_TreeNode *> nodes;
    for (int i = 2 + n; i < objc; i++) {
        Kez_TreeNode *node;
        if (GetNode(cmdPtr, interp, objv[i], &node) != TCL_OK) {
            return TCL_ERROR;
        }
        nodes.push_back(node);
    }
    if (switches.flags & 1) {
        // The same node may be given twice, and it must not count as lying before itself.
        SafeSort(nodes, [](Kez_TreeNode *a, Kez_TreeNode *b) { return a != b && Kez_Tree_IsBefore(a, b); });
    }
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    for (Kez_TreeNode *node : nodes) {
        // For node 7 at position 2 under parent 3 the formats add, in the order of the
        // enumeration: 2, then {3 -at 2}, then 7 2, then 7 {3 -at 2}. The formats with an id so
        // add two elements for each node to the flat list.
        long pos = Kez_Tree_NodePosition(node);
        if (switches.format == kPosIdPosition || switches.format == kPosIdParentAt) {
            Tcl_ListObjAppendElement(interp, listObjPtr, IdObj(node));
        }
        if (switches.format == kPosPosition || switches.format == kPosIdPosition) {
            Tcl_ListObjAppendElement(interp, listObjPtr, Tcl_NewLongObj(pos));
        } else {
            Tcl_Obj *sub = Tcl_NewListObj(0, nullptr);
            Tcl_ListObjAppendElement(interp, sub,
                                     node->parent != nullptr ? IdObj(node->parent) : Tcl_NewObj());
            Tcl_ListObjAppendElement(interp, sub, Tcl_NewStringObj("-at", 3));
            Tcl_ListObjAppendElement(interp, sub, Tcl_NewLongObj(pos));
            Tcl_ListObjAppendElement(interp, listObjPtr, sub);
        }
    }
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

// insert parent ?switches?
struct InsertSwitches {
    // Must be set before the switches are parsed, since ChildSwitch resolves child labels against
    // it.
    Kez_TreeNode *parent;       // Read by the -after/-before parsers.
    char *label;
    // The index among the children of the parent; -1, the starting value, adds the node at the
    // end.
    long position;
    long inode;
    // Set by the full switch parser alone; the short way through InsertOp knows no -tags.
    Tcl_Obj *tagsObjPtr;
    Tcl_Obj *dataObjPtr;
};

int ChildSwitch(ClientData clientData, Tcl_Interp *interp, const char *, Tcl_Obj *objPtr, char *record,
                int offset, int)
{
    // The whole record is read here, not just the field at OFFSET, so this procedure fits no table
    // but one that fills an InsertSwitches.
    auto *sw = reinterpret_cast<InsertSwitches *>(record);
    const char *s = Tcl_GetString(objPtr);
    Kez_TreeNode *child = Kez_Tree_FindChild(sw->parent, s);
    if (child == nullptr) {
        SetResultf(interp, "can't find a child named \"", s, "\" in \"",
                   sw->parent->label != nullptr ? sw->parent->label : "", "\"");
        return TCL_ERROR;
    }
    long pos = Kez_Tree_NodePosition(child);
    // The client data serves merely as a flag: set for -after, null for -before. With the named
    // child at position 2, -before gives 2 and -after gives 3.
    if (clientData != nullptr) {
        pos++;
    }
    *reinterpret_cast<long *>(record + offset) = pos;
    return TCL_OK;
}

Kez_SwitchCustom afterSwitch = {ChildSwitch, nullptr, nullptr, reinterpret_cast<ClientData>(1)};
Kez_SwitchCustom beforeSwitch = {ChildSwitch, nullptr, nullptr, nullptr};

// The switches -after, -at and -before write the same field, so the one parsed last decides the
// position.
Kez_SwitchSpec insertSwitches[] = {
    {KEZ_SWITCH_CUSTOM, "-after", "position", nullptr, offsetof(InsertSwitches, position), 0, 0, &afterSwitch},
    {KEZ_SWITCH_LONG_NNEG, "-at", "position", nullptr, offsetof(InsertSwitches, position), 0, 0, nullptr},
    {KEZ_SWITCH_CUSTOM, "-before", "position", nullptr, offsetof(InsertSwitches, position), 0, 0, &beforeSwitch},
    {KEZ_SWITCH_LISTOBJ, "-data", "{name value ?name value?...}", nullptr, offsetof(InsertSwitches, dataObjPtr), 0,
     0, nullptr},
    {KEZ_SWITCH_STRING, "-label", "string", nullptr, offsetof(InsertSwitches, label), 0, 0, nullptr},
    {KEZ_SWITCH_LONG_NNEG, "-node", "number", nullptr, offsetof(InsertSwitches, inode), 0, 0, nullptr},
    {KEZ_SWITCH_LISTOBJ, "-tags", "{?tagName?...}", nullptr, offsetof(InsertSwitches, tagsObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// Releases what the parser stored in the record, on every way out of the operation. The record has
// to be initialized before the guard is declared, since a parse that fails halfway is cleaned up
// as well.
struct SwitchFree {
    SwitchFree(Kez_SwitchSpec *s, void *r) : specs(s), record(r) {}
    ~SwitchFree()
    {
        if (active) {
            Kez_FreeSwitches(specs, record, 0);
        }
    }
    SwitchFree(const SwitchFree &) = delete;
    SwitchFree &operator=(const SwitchFree &) = delete;
    Kez_SwitchSpec *specs;
    void *record;
    bool active = true;         // False when no parser filled the record.
};

// Deletes a node made by this operation when a later step fails.
void UndoInsert(TreeCmd *cmdPtr, int64_t id)
{
    // The node is looked up again because a trace or notifier may have removed it already; in that
    // case there is nothing to take back.
    Kez_TreeNode *node = NodeById(cmdPtr, id);
    if (node != nullptr && node != cmdPtr->tree->root) {
        Kez_Tree_DeleteNode(cmdPtr->tree, node);
    }
}

// Sets the field named by NAMEOBJ of NODE as Kez_Tree_SetValue does.  The
// keys of -data repeat from insert to insert: a name that is no array
// element is found among the recent ones by its text instead of interned
// again.
int SetDataValue(TreeCmd *cmdPtr, Tcl_Interp *interp, Kez_TreeNode *node, Tcl_Obj *nameObj,
                 Tcl_Obj *valueObjPtr)
{
    int length;
    const char *name = Tcl_GetStringFromObj(nameObj, &length);
    // A name that ends in ")", such as "a(x)", may be an array element and goes the general way,
    // which takes the name apart. Other names are whole fields and can be set by their interned
    // key.
    if (length > 0 && name[length - 1] == ')') {
        return Kez_Tree_SetValue(interp, cmdPtr->tree, node, name, valueObjPtr);
    }
    constexpr int n = sizeof(cmdPtr->dataKeys) / sizeof(cmdPtr->dataKeys[0]);
    Kez_TreeKey key = nullptr;
    int i = 0;
    // The slots fill from the front, so the first empty one ends the search, and i is then the
    // slot for a new key. A full cache leaves i at n.
    for (; i < n && cmdPtr->dataKeys[i] != nullptr; i++) {
        Kez_TreeKey k = cmdPtr->dataKeys[i];
        // The first characters are compared before strcmp is called, which settles most mismatches
        // without a call.
        if (k[0] == name[0] && strcmp(k, name) == 0) {
            key = k;
            break;
        }
    }
    if (key == nullptr) {
        key = Kez_Tree_GetKey(cmdPtr->tree, name);
        // A free slot is used if there is one, else the oldest choice of the rotating counter is
        // replaced. Losing a slot costs a new interning later, while the key itself stays valid.
        cmdPtr->dataKeys[(i < n) ? i : (cmdPtr->nextDataKey++ % n)] = key;
    }
    return Kez_Tree_SetValueByKey(interp, cmdPtr->tree, node, key, valueObjPtr);
}

// Whether the words are pairs whose names are all "-label" or "-data".
bool IsLabelAndData(int objc, Tcl_Obj *const *objv)
{
    // No words at all pass as well, so a plain insert without switches also skips the parser. An
    // abbreviated switch such as "-lab" does not match and goes to the parser.
    if (objc % 2 != 0) {
        return false;
    }
    for (int i = 0; i < objc; i += 2) {
        int length;
        const char *name = Tcl_GetStringFromObj(objv[i], &length);
        if (!(length == 6 && memcmp(name, "-label", 6) == 0) &&
            !(length == 5 && memcmp(name, "-data", 5) == 0)) {
            return false;
        }
    }
    return true;
}

int InsertOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    Kez_TreeNode *parent;
    if (GetNode(cmdPtr, interp, objv[2], &parent) != TCL_OK) {
        return TCL_ERROR;
    }
    // The starting values mean: at the end, with an id chosen by the library, without tags or
    // data.
    InsertSwitches sw = {parent, nullptr, -1, -1, nullptr, nullptr};
    SwitchFree freer(insertSwitches, &sw);
    // The common switches, -label and -data spelt out in full, are read
    // without the switch parser and its copy of the label; they fail only
    // as the parser would (a -data value that is no list).
    const char *label = nullptr;
    Tcl_Obj *labelObj = nullptr, *dataObj = nullptr;
    if (IsLabelAndData(objc - 3, objv + 3)) {
        for (int i = 3; i < objc; i += 2) {
            // The names are known to be "-label" or "-data", so their second character tells them
            // apart. A switch given twice counts with its last value, as the assignments overwrite
            // each other.
            if (Tcl_GetString(objv[i])[1] == 'l') {
                labelObj = objv[i + 1];
                continue;
            }
            int length;
            // The length itself is not needed. The call proves that the value is a list, so that
            // the loop over the pairs further down can read it without a check.
            if (Tcl_ListObjLength(interp, objv[i + 1], &length) != TCL_OK) {
                return TCL_ERROR;
            }
            dataObj = objv[i + 1];
        }
        if (labelObj != nullptr) {
            label = Tcl_GetString(labelObj);
        }
        // The words hold the value: the record has nothing to release.
        sw.dataObjPtr = dataObj;
        // The record holds no reference of its own to the data object here; letting the guard
        // release it would take away a reference of the caller.
        freer.active = false;
    } else if (Kez_ParseSwitches(interp, insertSwitches, objc - 3, objv + 3, &sw, 0) < 0) {
        return TCL_ERROR;
    } else {
        label = sw.label;
    }
    // An empty label is treated like a missing one, and the node gets a name made from its id.
    if (label != nullptr && label[0] == '\0') {
        label = nullptr;
    }
    Kez_TreeNode *node;
    if (sw.inode > 0) {
        // An id given with -node must be unused. The test comes first, so a clash gets its own
        // message and nothing has been created by then.
        if (NodeById(cmdPtr, sw.inode) != nullptr) {
            char buf[64];
            snprintf(buf, sizeof(buf), "%ld", sw.inode);
            SetResultf(interp, "can't reissue node id \"", buf, "\": id already exists.");
            return TCL_ERROR;
        }
        node = Kez_Tree_CreateNodeWithId(cmdPtr->tree, parent, label, sw.inode, sw.position);
    } else {
        node = Kez_Tree_CreateNode(cmdPtr->tree, parent, label, sw.position);
    }
    if (node == nullptr) {
        // The library reports a node that a create notifier deleted as none.
        SetResultf(interp, "can't insert node: it was deleted as it was created");
        return TCL_ERROR;
    }
    // From here on the id stands for the node. Traces may run at each of the steps below, and the
    // pointer is fetched again where it is needed.
    int64_t id = node->inode;
    if (label == nullptr) {
        char buf[64];
        // The default label needs the id, which is known only after the node was made: node 12
        // becomes "node12". It is set without notification, so that no relabel event follows the
        // create event.
        snprintf(buf, sizeof(buf), "node%lld", static_cast<long long>(id));
        Kez_Tree_RelabelNodeWithoutNotify(node, buf);
    }
    if (sw.tagsObjPtr != nullptr) {
        int n;
        Tcl_Obj **elems;
        if (Tcl_ListObjGetElements(interp, sw.tagsObjPtr, &n, &elems) != TCL_OK) {
            // An insert that fails after the node was made deletes it again, so a script sees
            // either the complete node or none.
            UndoInsert(cmdPtr, id);
            return TCL_ERROR;
        }
        for (int i = 0; i < n; i++) {
            const char *tag = Tcl_GetString(elems[i]);
            if (strcmp(tag, "root") == 0) {
                UndoInsert(cmdPtr, id);
                SetResultf(interp, "can't add reserved tag \"root\"");
                return TCL_ERROR;
            }
            // The node is looked up for each tag. If it is gone, the remaining names are still
            // checked for the reserved one, but nothing is added.
            node = NodeById(cmdPtr, id);
            if (node != nullptr) {
                Kez_Tree_AddTag(cmdPtr->tree, node, tag);
            }
        }
    }
    if (sw.dataObjPtr != nullptr) {
        int n;
        Tcl_Obj **elems;
        // The value was found to be a list by the parser or the short way above, so the return
        // code need not be looked at.
        Tcl_ListObjGetElements(interp, sw.dataObjPtr, &n, &elems);
        // The write traces run scripts that could drop the last other reference to the list, and
        // its elements are still to be read.
        ObjRef keep(sw.dataObjPtr);
        for (int i = 0; i < n; i += 2) {
            // A missing last value is noticed when the loop gets there: for {a 1 b} the field a is
            // set first, then b fails and the whole node is taken back.
            if (i + 1 >= n) {
                UndoInsert(cmdPtr, id);
                SetResultf(interp, "missing value for \"", Tcl_GetString(elems[i]), "\"");
                return TCL_ERROR;
            }
            node = NodeById(cmdPtr, id);
            // A trace that deleted the node ends the work quietly, and the operation still answers
            // with the id the node had.
            if (node == nullptr) {
                break;
            }
            // The element is stored itself, as "set" stores its argument:
            // values are never changed in place while shared.
            if (SetDataValue(cmdPtr, interp, node, elems[i], elems[i + 1]) != TCL_OK) {
                UndoInsert(cmdPtr, id);
                return TCL_ERROR;
            }
        }
    }
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(id));
    return TCL_OK;
}

// Deletes NODE (the root: its children) after dropping its tags.
void DeleteOneNode(TreeCmd *cmdPtr, Kez_TreeNode *node)
{
    Kez_Tree tree = cmdPtr->tree;
    // A tag table used by this client alone is cleaned right away. A shared one is left to the
    // delete event, on which TreeEventProc drops the tags of the node.
    if (!Kez_Tree_TagTableIsShared(tree)) {
        Kez_Tree_ClearTags(tree, node);
    }
    // The root cannot go while the tree exists, so deleting it means deleting what lies below it.
    if (node != tree->root) {
        Kez_Tree_DeleteNode(tree, node);
        return;
    }
    // Notifiers may delete or add children while we go: take the first
    // child each time until none is left or no progress is made.
    std::vector<int64_t> ids;
    // The children are listed once by id and each is looked up before its turn. A child that a
    // notifier deleted is passed over, and one that a notifier added meanwhile stays.
    for (Kez_TreeNode *c = node->first; c != nullptr; c = c->next) {
        ids.push_back(c->inode);
    }
    for (int64_t id : ids) {
        Kez_TreeNode *c = NodeById(cmdPtr, id);
        if (c != nullptr && c != tree->root) {
            Kez_Tree_DeleteNode(tree, c);
        }
    }
}

int DeleteOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    for (int i = 2; i < objc; i++) {
        const char *s = Tcl_GetString(objv[i]);
        // A number or a specifier with "->" names one node, and it is an error if there is none.
        // Other words are reserved names or tags.
        if (strstr(s, "->") != nullptr || ReadsAsInteger(objv[i])) {
            Kez_TreeNode *node;
            if (GetNode(cmdPtr, interp, objv[i], &node) != TCL_OK) {
                return TCL_ERROR;
            }
            DeleteOneNode(cmdPtr, node);
        } else if (strcmp(s, "all") == 0 || strcmp(s, "root") == 0) {
            DeleteOneNode(cmdPtr, cmdPtr->tree->root);
        } else {
            Kez_HashTable *setPtr = Kez_Tree_TagHashTable(cmdPtr->tree, s);
            if (setPtr == nullptr) {
                SetResultf(interp, "can't find tag or id \"", s, "\" to delete in ", cmdPtr->tree->name);
                return TCL_ERROR;
            }
            // The ids are copied out of the tag's set first, since deleting a node removes it from
            // the very set that would be walked.
            std::vector<int64_t> ids;
            Kez_HashSearch search;
            for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(setPtr, &search); hPtr != nullptr;
                 hPtr = Kez_NextHashEntry(&search)) {
                auto *n = static_cast<Kez_TreeNode *>(Kez_GetHashValue(hPtr));
                // The set can still hold a node that is already marked as deleted; its id must not
                // be used again.
                if (!Kez_Tree_NodeDeleted(n)) {
                    ids.push_back(n->inode);
                }
            }
            for (int64_t id : ids) {
                // A tagged node can lie below another tagged one and be gone with it by now, so
                // each id is looked up before its turn.
                Kez_TreeNode *n = NodeById(cmdPtr, id);
                if (n != nullptr) {
                    DeleteOneNode(cmdPtr, n);
                }
            }
        }
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

struct MoveSwitches {
    // Filled by both -after and -before, so the field alone does not say which of them was given.
    Kez_TreeNode *child;
    long position;
};

Kez_SwitchSpec moveSwitches[] = {
    {KEZ_SWITCH_CUSTOM, "-after", "node", nullptr, offsetof(MoveSwitches, child), 0, 0, &nodeSwitch},
    {KEZ_SWITCH_LONG_NNEG, "-at", "position", nullptr, offsetof(MoveSwitches, position), 0, 0, nullptr},
    {KEZ_SWITCH_CUSTOM, "-before", "node", nullptr, offsetof(MoveSwitches, child), 0, 0, &nodeSwitch},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

int MoveOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    Kez_TreeNode *node, *parent;
    // Both nodes are resolved and checked before the library is asked to move anything, so a
    // refused move leaves the tree as it was.
    if (GetNode(cmdPtr, interp, objv[2], &node) != TCL_OK || GetNode(cmdPtr, interp, objv[3], &parent) != TCL_OK) {
        return TCL_ERROR;
    }
    if (node == cmdPtr->tree->root) {
        SetResultf(interp, "can't move root node");
        return TCL_ERROR;
    }
    if (node == parent) {
        SetResultf(interp, "can't move node to self");
        return TCL_ERROR;
    }
    MoveSwitches sw = {nullptr, -1};
    // The switch is shared by all instances and operations: it has to point to this tree before
    // the parse.
    nodeSwitch.clientData = cmdPtr->tree;
    if (Kez_ParseSwitches(interp, moveSwitches, objc - 4, objv + 4, &sw, 0) < 0) {
        return TCL_ERROR;
    }
    // As both switches fill the same field, the switch table is asked which one the parse has met.
    bool before = Kez_SwitchChanged(moveSwitches, "-before", static_cast<char *>(nullptr)) != 0;
    const char *nodeName = Tcl_GetString(objv[2]);
    const char *parentName = Tcl_GetString(objv[3]);
    // Moving a node below one of its own descendants would cut the subtree off from the root and
    // close it into a ring.
    if (Kez_Tree_IsAncestor(node, parent)) {
        SetResultf(interp, "can't move node: \"", nodeName, "\" is an ancestor of \"", parentName, "\"");
        return TCL_ERROR;
    }
    // The library puts the node in front of this sibling, and NULL stands for the end of the list.
    Kez_TreeNode *beforeNode = nullptr;
    if (sw.child != nullptr) {
        if (sw.child->parent != parent) {
            SetResultf(interp, parentName, " isn't the parent of ", sw.child->label);
            return TCL_ERROR;
        }
        // For -after the place is in front of the next sibling. After the last child there is
        // none, and NULL then rightly means the end.
        beforeNode = before ? sw.child : sw.child->next;
        if (beforeNode == node) {
            SetResultf(interp, before ? "can't move node before itself" : "can't move node after itself");
            return TCL_ERROR;
        }
    } else if (sw.position >= 0) {
        long count = 0;
        for (Kez_TreeNode *c = parent->first; c != nullptr; c = c->next) {
            // The moved node is not counted, as it leaves its old place. With the children a, b, c
            // and a moved to position 1, b counts as 0 and c as 1, so a goes before c and ends up
            // at index 1. A position past the end leaves NULL, which appends.
            if (c == node) {
                continue;
            }
            if (count == sw.position) {
                beforeNode = c;
                break;
            }
            count++;
        }
    }
    if (Kez_Tree_MoveNode(cmdPtr->tree, node, parent, beforeNode) != TCL_OK) {
        SetResultf(interp, "can't move node ", nodeName, " to ", parentName);
        return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

struct CopySwitches {
    char *label;
    int flags;
};

constexpr int kCopyRecurse = 1, kCopyTags = 2, kCopyOverwrite = 4;

Kez_SwitchSpec copySwitches[] = {
    {KEZ_SWITCH_STRING, "-label", "string", nullptr, offsetof(CopySwitches, label), 0, 0, nullptr},
    {KEZ_SWITCH_BITMASK, "-recurse", "", nullptr, offsetof(CopySwitches, flags), 0, kCopyRecurse, nullptr},
    {KEZ_SWITCH_BITMASK, "-tags", "", nullptr, offsetof(CopySwitches, flags), 0, kCopyTags, nullptr},
    {KEZ_SWITCH_BITMASK, "-overwrite", "", nullptr, offsetof(CopySwitches, flags), 0, kCopyOverwrite, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// What a copy made so far: the ids of the nodes it created, in order, so
// that a copy cut short by a trace can be taken back.
struct CopyRecord {
    // Holds just the nodes that were newly made. A child reused with -overwrite is not entered, so
    // taking a failed copy back never deletes a node that stood there before.
    std::vector<int64_t> created;
    bool failed = false;
};

// Makes the copy of SRC (by id) under DEST (by id): a reused child of the
// same label with -overwrite, else a new one; returns its id, or -1 when
// the source is gone or a create notifier deleted the new node at once
// (nothing was made), or, with REC->failed set, when a trace or notifier
// deleted the destination, the source or the copy during the copy.
int64_t CopyOneNode(Kez_Tree srcTree, int64_t srcId, Kez_Tree destTree, int64_t destId, int flags, bool withTags,
                    CopyRecord *rec)
{
    Kez_TreeNode *src = NodeOf(srcTree, srcId);
    Kez_TreeNode *dest = NodeOf(destTree, destId);
    // A source node that is gone is no failure, for the rest of the copy is still sound. A
    // destination that is gone is one, because the nodes made so far would hang incomplete.
    if (src == nullptr) {
        return -1;
    }
    if (dest == nullptr) {
        rec->failed = true;
        return -1;
    }
    Kez_TreeNode *copy = nullptr;
    if (flags & kCopyOverwrite) {
        // The child with the same label is reused and the source's values are set on it. Fields
        // that the source does not have stay as they are.
        copy = Kez_Tree_FindChild(dest, src->label);
    }
    if (copy == nullptr) {
        copy = Kez_Tree_CreateNode(destTree, dest, src->label, -1);
        if (copy == nullptr) {
            return -1;
        }
        // Entered before the values are copied: the traces run by that may fail the copy, and the
        // new node must be known by then.
        rec->created.push_back(copy->inode);
    }
    int64_t copyId = copy->inode;
    if (!CopyValuesAndTags(srcTree, srcId, destTree, copyId, withTags)) {
        rec->failed = true;
        return -1;
    }
    return copyId;
}

// Copies SRC under DEST, with -recurse its whole subtree, depth first with
// a stack of its own.  Each node's children are listed before they are
// copied, so a copy made inside the source's subtree is not copied again;
// a child deleted before its turn is left out.  When a node being copied
// or a copy made is deleted meanwhile, the nodes made are deleted again
// and *FAILEDPTR is set.
int64_t CopyNodes(Kez_Tree srcTree, int64_t srcId, Kez_Tree destTree, int64_t destId, int flags, bool withTags,
                  bool *failedPtr)
{
    CopyRecord rec;
    int64_t topId = CopyOneNode(srcTree, srcId, destTree, destId, flags, withTags, &rec);
    // Without -recurse, or when the top node could not be made, there is nothing to walk and the
    // id goes straight back.
    if (topId >= 0 && (flags & kCopyRecurse)) {
        CopyStack work;
        PushChildren(work, srcTree, srcId, topId);
        while (!work.empty() && !rec.failed) {
            // Works like DupChildren, but stops at the first failure instead of leaving out the
            // part that is gone.
            auto [cid, parentId] = work.back();
            work.pop_back();
            int64_t copyId = CopyOneNode(srcTree, cid, destTree, parentId, flags, withTags, &rec);
            if (copyId >= 0) {
                PushChildren(work, srcTree, cid, copyId);
            }
        }
    }
    *failedPtr = rec.failed;
    if (!rec.failed) {
        return topId;
    }
    // Taken back in reverse order, so children go before their parents. A node that a script or a
    // notifier has deleted meanwhile is passed over.
    for (auto it = rec.created.rbegin(); it != rec.created.rend(); ++it) {
        Kez_TreeNode *made = NodeOf(destTree, *it);
        if (made != nullptr) {
            Kez_Tree_DeleteNode(destTree, made);
        }
    }
    return -1;
}

int CopyOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    Kez_TreeNode *parent;
    if (GetNode(cmdPtr, interp, objv[2], &parent) != TCL_OK) {
        return TCL_ERROR;
    }
    int nArgs = 0;
    // The words up to the first one that begins with "-" are the tree and the node. Counting them
    // tells "copy parent node" from "copy parent tree node", after which the switches begin.
    while (3 + nArgs < objc && Tcl_GetString(objv[3 + nArgs])[0] != '-') {
        nArgs++;
    }
    if (nArgs != 1 && nArgs != 2) {
        SetResultf(interp, "wrong # args: should be \"", Tcl_GetString(objv[0]),
                   " copy parent ?tree? node ?switches ...?");
        return TCL_ERROR;
    }
    Kez_Tree srcTree = cmdPtr->tree;
    bool tagsAvailable = true;
    Kez_TreeNode *src = nullptr;
    // The node is the last of the counted words: index 3 without a tree, index 4 with one.
    Tcl_Obj *nodeObjPtr = objv[2 + nArgs];
    if (nArgs == 2) {
        // An instance command of that name is preferred, as it brings its own tags and can resolve
        // every kind of specifier. Only without one is the word taken as the name of a tree.
        TreeCmd *srcCmdPtr = GetTreeCmd(cmdPtr->dataPtr, interp, Tcl_GetString(objv[3]));
        if (srcCmdPtr != nullptr) {
            srcTree = srcCmdPtr->tree;
            if (Kez_Tree_GetNodeFromObj(interp, srcTree, nodeObjPtr, &src) != TCL_OK) {
                return TCL_ERROR;
            }
        } else {
            srcTree = Kez_Tree_GetFromObj(interp, objv[3]);
            if (srcTree == nullptr) {
                return TCL_ERROR;
            }
            // Only ids (with steps) name nodes of a tree known by name.
            const char *s = Tcl_GetString(nodeObjPtr);
            std::string head(s);
            // The part before the first step must be a number: of "12->x" the "12" is tested. The
            // full specifier is then resolved as usual.
            size_t arrow = head.find("->");
            if (arrow != std::string::npos) {
                head.resize(arrow);
            }
            long l;
            if (Kez_GetLong(nullptr, head.c_str(), &l) != TCL_OK ||
                Kez_Tree_GetNodeFromObj(nullptr, srcTree, nodeObjPtr, &src) != TCL_OK) {
                SetResultf(interp, "can't find tag or id \"", s, "\" in \"", srcTree->name, "\"");
                return TCL_ERROR;
            }
            tagsAvailable = false;
        }
    } else if (GetNode(cmdPtr, interp, nodeObjPtr, &src) != TCL_OK) {
        return TCL_ERROR;
    }
    CopySwitches sw = {nullptr, 0};
    SwitchFree freer(copySwitches, &sw);
    if (Kez_ParseSwitches(interp, copySwitches, objc - 3 - nArgs, objv + 3 + nArgs, &sw, 0) < 0) {
        return TCL_ERROR;
    }
    // The reuse of a child with the same label could pick the source itself, which would then be
    // copied onto itself.
    if ((sw.flags & kCopyOverwrite) && src->parent == parent) {
        SetResultf(interp, "source and destination nodes are the same");
        return TCL_ERROR;
    }
    // Two instances can be clients of one tree, so the shared cores are compared and not the
    // tokens. A recursive copy into its own subtree is refused; a plain copy of a single node
    // there is allowed.
    if ((sw.flags & kCopyRecurse) && srcTree->corePtr == cmdPtr->tree->corePtr &&
        (src == parent || Kez_Tree_IsAncestor(src, parent))) {
        SetResultf(interp, "can't make cyclic copy: source node is an ancestor of the destination");
        return TCL_ERROR;
    }
    // Tags of a tree known only by name: its registered token's table.
    bool withTags = (sw.flags & kCopyTags) && (tagsAvailable || srcTree->tagTablePtr != nullptr);
    // A callback may close the source token (destroy its instance) or
    // delete the source tree: both wait for the copy to end.
    KezTree_Hold srcHold(srcTree->corePtr);
    bool failed;
    // The pointers of both nodes are turned into ids here, and from then on the copy works with
    // those.
    int64_t copyId = CopyNodes(srcTree, src->inode, cmdPtr->tree, parent->inode, sw.flags, withTags, &failed);
    if (failed) {
        SetResultf(interp, "can't copy: a node was deleted during the copy");
        return TCL_ERROR;
    }
    // The new label is set last and on the top node alone. During the copy the node has the label
    // of the source, and with -overwrite that one decides which child is reused.
    if (copyId >= 0 && sw.label != nullptr) {
        Kez_TreeNode *copy = NodeById(cmdPtr, copyId);
        if (copy != nullptr) {
            Kez_Tree_RelabelNode(cmdPtr->tree, copy, sw.label);
        }
    }
    // This is -1 when nothing was made, for instance because a create notifier deleted the new
    // node at once.
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(copyId));
    return TCL_OK;
}

// ---------------------------------------------------------------------
// path create/parse/print/separator.

struct PathSwitches {
    Kez_TreeNode *from;
    int flags;
    // Released by the SwitchFree guard of the operation, so whoever sets it must add a reference,
    // as ParsePathSwitches does for the default.
    Tcl_Obj *sepObjPtr;
};

constexpr int kPathParents = 2, kPathNoComplain = 4;

Kez_SwitchSpec pathCreateSwitches[] = {
    {KEZ_SWITCH_CUSTOM, "-from", "node", nullptr, offsetof(PathSwitches, from), 0, 0, &nodeSwitch},
    {KEZ_SWITCH_BITMASK, "-nocomplain", "", nullptr, offsetof(PathSwitches, flags), 0, kPathNoComplain, nullptr},
    {KEZ_SWITCH_BITMASK, "-parents", "", nullptr, offsetof(PathSwitches, flags), 0, kPathParents, nullptr},
    {KEZ_SWITCH_OBJ, "-separator", "char", nullptr, offsetof(PathSwitches, sepObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

Kez_SwitchSpec pathParseSwitches[] = {
    {KEZ_SWITCH_CUSTOM, "-from", "node", nullptr, offsetof(PathSwitches, from), 0, 0, &nodeSwitch},
    {KEZ_SWITCH_BITMASK, "-nocomplain", "", nullptr, offsetof(PathSwitches, flags), 0, kPathNoComplain, nullptr},
    {KEZ_SWITCH_OBJ, "-separator", "char", nullptr, offsetof(PathSwitches, sepObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

Kez_SwitchSpec pathPrintSwitches[] = {
    {KEZ_SWITCH_CUSTOM, "-from", "node", nullptr, offsetof(PathSwitches, from), 0, 0, &nodeSwitch},
    {KEZ_SWITCH_OBJ, "-separator", "char", nullptr, offsetof(PathSwitches, sepObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// Splits PATH into labels by the separator in effect, or as a list.
int SplitPath(Tcl_Interp *interp, Tcl_Obj *pathObjPtr, Tcl_Obj *sepObjPtr, std::vector<std::string> &labels)
{
    // Without a separator, or with an empty one, the path is read as a Tcl list, whose elements
    // may contain any character and may be empty.
    const char *sep = (sepObjPtr != nullptr) ? Tcl_GetString(sepObjPtr) : "";
    if (sep[0] != '\0') {
        std::string_view path(Tcl_GetString(pathObjPtr));
        std::string_view s(sep);
        size_t i = 0;
        while (i < path.size()) {
            size_t j = path.find(s, i);
            // A separator right at the present place yields no label. Leading, trailing and
            // repeated separators vanish that way: "/a//b/" split at "/" gives "a" and "b".
            if (j == i) {
                i += s.size();
                continue;
            }
            if (j == std::string_view::npos) {
                // The last label runs to the end of the text.
                j = path.size();
            }
            labels.emplace_back(path.substr(i, j - i));
            i = j;
        }
        return TCL_OK;
    }
    int n;
    Tcl_Obj **elems;
    if (Tcl_ListObjGetElements(interp, pathObjPtr, &n, &elems) != TCL_OK) {
        return TCL_ERROR;
    }
    for (int i = 0; i < n; i++) {
        labels.emplace_back(Tcl_GetString(elems[i]));
    }
    return TCL_OK;
}

std::string NodePathString(Kez_TreeNode *node)
{
    DString ds;
    Kez_Tree_NodePath(node, &ds.ds);
    // The length is passed along, so the copy does not depend on the text being free of zero
    // bytes.
    return std::string(Tcl_DStringValue(&ds.ds), Tcl_DStringLength(&ds.ds));
}

int ParsePathSwitches(TreeCmd *cmdPtr, Tcl_Interp *interp, Kez_SwitchSpec *specs, int objc, Tcl_Obj *const *objv,
                      PathSwitches *sw)
{
    // The start is the root unless -from replaces it during the parse. The switches begin at index
    // 4, behind the instance, "path", the sub-operation and its argument.
    sw->from = cmdPtr->tree->root;
    nodeSwitch.clientData = cmdPtr->tree;
    if (Kez_ParseSwitches(interp, specs, objc - 4, objv + 4, sw, 0) < 0) {
        return TCL_ERROR;
    }
    // The default separator of the instance steps in when no switch was given. The extra reference
    // is needed because the caller's guard releases this field as if the parser had filled it.
    if (sw->sepObjPtr == nullptr && cmdPtr->pathSepObjPtr != nullptr) {
        sw->sepObjPtr = cmdPtr->pathSepObjPtr;
        Tcl_IncrRefCount(sw->sepObjPtr);
    }
    return TCL_OK;
}

int PathCreateOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    PathSwitches sw = {nullptr, 0, nullptr};
    SwitchFree freer(pathCreateSwitches, &sw);
    if (ParsePathSwitches(cmdPtr, interp, pathCreateSwitches, objc, objv, &sw) != TCL_OK) {
        return TCL_ERROR;
    }
    std::vector<std::string> labels;
    if (SplitPath(interp, objv[3], sw.sepObjPtr, labels) != TCL_OK) {
        return TCL_ERROR;
    }
    Kez_TreeNode *node = sw.from;
    // A path without any label names the start node itself, so nothing is created.
    if (labels.empty()) {
        SetIdResult(interp, node);
        return TCL_OK;
    }
    // These are the labels above the last one. Each must exist already unless -parents allows it
    // to be made on the way.
    for (size_t i = 0; i + 1 < labels.size(); i++) {
        Kez_TreeNode *child = Kez_Tree_FindChild(node, labels[i].c_str());
        if (child == nullptr) {
            // With -parents the missing step is created. Without it, -nocomplain turns the failure
            // into -1, and with neither the message names the label and the path reached so far.
            if (sw.flags & kPathParents) {
                child = Kez_Tree_CreateNode(cmdPtr->tree, node, labels[i].c_str(), -1);
                // A create notifier may have deleted what we build on.
                if (child == nullptr) {
                    SetIdResult(interp, nullptr);
                    return TCL_OK;
                }
            } else if (sw.flags & kPathNoComplain) {
                SetIdResult(interp, nullptr);
                return TCL_OK;
            } else {
                std::string p = NodePathString(node);
                SetResultf(interp, "can't find parent node \"", labels[i].c_str(), "\" in \"", p.c_str(), "\"");
                return TCL_ERROR;
            }
        }
        node = child;
    }
    const std::string &last = labels.back();
    Kez_TreeNode *child = Kez_Tree_FindChild(node, last.c_str());
    if (child != nullptr) {
        // An existing last node is an error by default. With -nocomplain it is returned, so the
        // call can be used to make sure that a node is there.
        if (sw.flags & kPathNoComplain) {
            SetIdResult(interp, child);
            return TCL_OK;
        }
        std::string p = NodePathString(node);
        SetResultf(interp, "can't create node: \"", last.c_str(), "\" already exists in ", p.c_str());
        return TCL_ERROR;
    }
    child = Kez_Tree_CreateNode(cmdPtr->tree, node, last.c_str(), -1);
    // A create notifier may have deleted the new node at once, and the answer is then -1.
    SetIdResult(interp, child);
    return TCL_OK;
}

int PathParseOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    PathSwitches sw = {nullptr, 0, nullptr};
    SwitchFree freer(pathParseSwitches, &sw);
    if (ParsePathSwitches(cmdPtr, interp, pathParseSwitches, objc, objv, &sw) != TCL_OK) {
        return TCL_ERROR;
    }
    std::vector<std::string> labels;
    if (SplitPath(interp, objv[3], sw.sepObjPtr, labels) != TCL_OK) {
        return TCL_ERROR;
    }
    Kez_TreeNode *node = sw.from;
    // Nothing is created here, so each label must be found. The loop stops at the first one
    // missing.
    for (size_t i = 0; i < labels.size(); i++) {
        Kez_TreeNode *child = Kez_Tree_FindChild(node, labels[i].c_str());
        if (child == nullptr) {
            if (sw.flags & kPathNoComplain) {
                SetIdResult(interp, nullptr);
                return TCL_OK;
            }
            std::string p = NodePathString(node);
            // The wording tells whether the missing label was the last one or a step above it.
            SetResultf(interp, (i + 1 < labels.size()) ? "can't find parent node \"" : "can't find node \"",
                       labels[i].c_str(), "\" in \"", p.c_str(), "\"");
            return TCL_ERROR;
        }
        node = child;
    }
    SetIdResult(interp, node);
    return TCL_OK;
}

int PathPrintOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    Kez_TreeNode *node;
    if (GetNode(cmdPtr, interp, objv[3], &node) != TCL_OK) {
        return TCL_ERROR;
    }
    PathSwitches sw = {nullptr, 0, nullptr};
    SwitchFree freer(pathPrintSwitches, &sw);
    if (ParsePathSwitches(cmdPtr, interp, pathPrintSwitches, objc, objv, &sw) != TCL_OK) {
        return TCL_ERROR;
    }
    // A relative path exists only from a node to itself or to something below it, which is checked
    // before the path is built.
    if (node != sw.from && !Kez_Tree_IsAncestor(sw.from, node)) {
        SetResultf(interp, "can't print path: node \"", Tcl_GetString(objv[3]), "\" is not below the -from node");
        return TCL_ERROR;
    }
    DString ds;
    // A separator joins the labels in the form that SplitPath takes apart again.
    if (sw.sepObjPtr != nullptr) {
        Kez_Tree_NodeRelativePath(sw.from, node, Tcl_GetString(sw.sepObjPtr), KEZ_TREE_INCLUDE_ROOT, &ds.ds);
    } else {
        Kez_Tree_NodeRelativePath(sw.from, node, nullptr, 0, &ds.ds);
    }
    Tcl_DStringResult(interp, &ds.ds);
    return TCL_OK;
}

int PathSeparatorOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    if (objc == 4) {
        // Giving a separator replaces the old one, and an empty string clears it. The old
        // reference can go first even if the same object is set again, since the argument words
        // hold it.
        if (cmdPtr->pathSepObjPtr != nullptr) {
            Tcl_DecrRefCount(cmdPtr->pathSepObjPtr);
            cmdPtr->pathSepObjPtr = nullptr;
        }
        if (Tcl_GetString(objv[3])[0] != '\0') {
            cmdPtr->pathSepObjPtr = objv[3];
            Tcl_IncrRefCount(objv[3]);
        }
    }
    // The answer is the separator now in effect, or nothing if paths are lists.
    if (cmdPtr->pathSepObjPtr != nullptr) {
        Tcl_SetObjResult(interp, cmdPtr->pathSepObjPtr);
    } else {
        Tcl_ResetResult(interp);
    }
    return TCL_OK;
}

const Kez_OpSpec pathOps[] = {
    {"create", 1, reinterpret_cast<Kez_Op>(PathCreateOp), 4, 0, "path ?switches ...?"},
    {"parse", 2, reinterpret_cast<Kez_Op>(PathParseOp), 4, 0, "path ?switches ...?"},
    {"print", 2, reinterpret_cast<Kez_Op>(PathPrintOp), 4, 0, "node ?switches ...?"},
    {"separator", 1, reinterpret_cast<Kez_Op>(PathSeparatorOp), 3, 4, "?string?"},
};

int PathOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    return SubOp(cmdPtr, interp, objc, objv, pathOps);
}

// ---------------------------------------------------------------------
// Value operations.

int GetOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    Kez_TreeNode *node;
    if (GetNode(cmdPtr, interp, objv[2], &node) != TCL_OK) {
        // A default value covers a missing node as well as a missing field, and setting it
        // replaces the error message that the lookup left.
        if (objc == 5) {
            Tcl_SetObjResult(interp, objv[4]);
            return TCL_OK;
        }
        return TCL_ERROR;
    }
    Kez_Tree tree = cmdPtr->tree;
    if (objc == 3) {
        // The form without a field lists names and values in turn. Each value read may run a
        // trace, so the node is fetched again by id in every round.
        int64_t id = node->inode;
        Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
        ObjRef keep(listObjPtr);
        Kez_TreeKeyCursor cursor;
        for (Kez_TreeKey key = Kez_Tree_FirstKey(tree, node, &cursor); key != nullptr;
             key = Kez_Tree_NextKey(tree, &cursor)) {
            node = NodeById(cmdPtr, id);
            // A node that a trace deleted ends the list, and the pairs read so far are still
            // returned.
            if (node == nullptr) {
                break;
            }
            Tcl_Obj *objPtr;
            // A field that cannot be read is left out with its name, so that the list keeps an
            // even length.
            if (Kez_Tree_GetValue(nullptr, tree, node, key, &objPtr) == TCL_OK) {
                Tcl_ListObjAppendElement(nullptr, listObjPtr, Tcl_NewStringObj(key, -1));
                Tcl_ListObjAppendElement(nullptr, listObjPtr, objPtr);
            }
        }
        Tcl_SetObjResult(interp, listObjPtr);
        return TCL_OK;
    }
    const char *key = Tcl_GetString(objv[3]);
    const int64_t id = node->inode;
    // A read trace may delete the node (or the whole tree): the message then
    // names the path the node had when the read began.
    std::string pathBefore;
    // The path costs a walk up the tree and is wanted just for an error after a trace. Without
    // traces the node still stands when the message is made.
    if (tree->corePtr->numTraces > 0) {
        pathBefore = NodePathString(node);
    }
    Tcl_Obj *objPtr;
    if (Kez_Tree_GetValue(nullptr, tree, node, key, &objPtr) == TCL_OK) {
        Tcl_SetObjResult(interp, objPtr);
        return TCL_OK;
    }
    if (objc == 5) {
        Tcl_SetObjResult(interp, objv[4]);
        return TCL_OK;
    }
    // The present path is preferred, since the node may have been moved or relabeled by a trace;
    // the saved one serves if the node is gone.
    node = NodeById(cmdPtr, id);
    std::string path = node != nullptr ? NodePathString(node) : pathBefore;
    SetResultf(interp, "can't find field \"", key, "\" in \"", path.c_str(), "\"");
    return TCL_ERROR;
}

// NODE (id ID) again after a value operation: value traces are the only
// scripts such an operation runs, so without any the node stands.
Kez_TreeNode *Still(TreeCmd *cmdPtr, int64_t id, Kez_TreeNode *node)
{
    // The count belongs to the core of the tree and so covers the traces of all its clients. Zero
    // spares the lookup for each field set.
    return cmdPtr->tree->corePtr->numTraces == 0 ? node : NodeById(cmdPtr, id);
}

// The shape of set, unset, append and lappend: every node of the
// specifier, each looked up again by id before its turn.
template <typename Fn>
int ForEveryNode(TreeCmd *cmdPtr, Tcl_Interp *interp, Tcl_Obj *specObjPtr, Fn fn)
{
    Kez_TreeIterator iter;
    if (Kez_Tree_GetNodeIterator(interp, cmdPtr->tree, specObjPtr, &iter) != TCL_OK) {
        return TCL_ERROR;
    }
    // One node needs no list of ids. This is the common case, and the procedure is called for it
    // directly.
    if (iter.type == KEZ_TREE_ITER_SINGLE) {
        Kez_TreeNode *node = Kez_Tree_FirstTaggedNode(&iter);
        if (node != nullptr && fn(node->inode) != TCL_OK) {
            return TCL_ERROR;
        }
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    std::vector<int64_t> ids;
    for (Kez_TreeNode *n = Kez_Tree_FirstTaggedNode(&iter); n != nullptr; n = Kez_Tree_NextTaggedNode(&iter)) {
        ids.push_back(n->inode);
    }
    // An error ends the loop, and the nodes before it keep their changes. On success the result is
    // cleared, because the trace scripts may have left something in it.
    for (int64_t id : ids) {
        Kez_TreeNode *node = NodeById(cmdPtr, id);
        if (node != nullptr && fn(id) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int SetOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    return ForEveryNode(cmdPtr, interp, objv[2], [&](int64_t id) {
        Kez_TreeNode *node = NodeById(cmdPtr, id);
        // The words are taken in pairs. Without any the operation succeeds and changes nothing.
        for (int i = 3; i < objc; i += 2) {
            // A name without a value is noticed when its turn comes; the pairs before it have been
            // set by then.
            if (i + 1 >= objc) {
                SetResultf(interp, "missing value for field \"", Tcl_GetString(objv[i]), "\"");
                return TCL_ERROR;
            }
            // A write trace has deleted the node: the rest of the words has nowhere to go, which
            // is no error.
            if (node == nullptr) {
                return TCL_OK;
            }
            if (Kez_Tree_SetValue(interp, cmdPtr->tree, node, Tcl_GetString(objv[i]), objv[i + 1]) != TCL_OK) {
                return TCL_ERROR;
            }
            node = Still(cmdPtr, id, node);
        }
        return TCL_OK;
    });
}

int UnsetOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    Kez_Tree tree = cmdPtr->tree;
    return ForEveryNode(cmdPtr, interp, objv[2], [&](int64_t id) {
        // Without names all fields go. The keys are listed first, as removing fields while the
        // cursor walks them would change what it walks.
        if (objc == 3) {
            std::vector<Kez_TreeKey> keys;
            Kez_TreeKeyCursor cursor;
            Kez_TreeNode *node = NodeById(cmdPtr, id);
            for (Kez_TreeKey key = Kez_Tree_FirstKey(tree, node, &cursor); key != nullptr;
                 key = Kez_Tree_NextKey(tree, &cursor)) {
                keys.push_back(key);
            }
            // The keys are interned and outlive the fields they named, so the list stays valid
            // while the fields are removed.
            for (Kez_TreeKey key : keys) {
                node = NodeById(cmdPtr, id);
                if (node == nullptr) {
                    return TCL_OK;
                }
                if (Kez_Tree_UnsetValueByKey(interp, tree, node, key) != TCL_OK) {
                    return TCL_ERROR;
                }
            }
            return TCL_OK;
        }
        for (int i = 3; i < objc; i++) {
            Kez_TreeNode *node = NodeById(cmdPtr, id);
            if (node == nullptr) {
                return TCL_OK;
            }
            // Taken by name and not by key, since the word may also name an array element.
            if (Kez_Tree_UnsetValue(interp, tree, node, Tcl_GetString(objv[i])) != TCL_OK) {
                return TCL_ERROR;
            }
        }
        return TCL_OK;
    });
}

int AppendOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    const char *key = Tcl_GetString(objv[3]);
    return ForEveryNode(cmdPtr, interp, objv[2], [&](int64_t id) {
        // Each value is appended by a call of its own and may run traces each time, hence the
        // lookup inside the loop. Without values nothing happens, and the field is not created.
        for (int i = 4; i < objc; i++) {
            Kez_TreeNode *node = NodeById(cmdPtr, id);
            if (node == nullptr) {
                return TCL_OK;
            }
            if (Kez_Tree_AppendValue(interp, cmdPtr->tree, node, key, Tcl_GetString(objv[i])) != TCL_OK) {
                return TCL_ERROR;
            }
        }
        return TCL_OK;
    });
}

int LappendOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    const char *key = Tcl_GetString(objv[3]);
    return ForEveryNode(cmdPtr, interp, objv[2], [&](int64_t id) {
        for (int i = 4; i < objc; i++) {
            Kez_TreeNode *node = NodeById(cmdPtr, id);
            if (node == nullptr) {
                return TCL_OK;
            }
            // A new value starts as a one-element list, as Tcl's lappend
            // makes it, so that an appended list stays one element.
            Tcl_Obj *objPtr = objv[i];
            // Asked again for each value: after the first append the field exists, and the
            // following values are added as they are. The words {a b} and c on a new field give a
            // list of two elements, the first of which is "a b".
            if (!Kez_Tree_ValueExists(cmdPtr->tree, node, key)) {
                objPtr = Tcl_NewListObj(1, &objPtr);
            }
            if (Kez_Tree_ListAppendValue(interp, cmdPtr->tree, node, key, objPtr) != TCL_OK) {
                return TCL_ERROR;
            }
        }
        return TCL_OK;
    });
}

int ExistsOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    Kez_TreeNode *node;
    int exists = 0;
    // A node that cannot be resolved answers 0 and leaves no message, so a script can test any
    // word.
    if (GetNode(cmdPtr, nullptr, objv[2], &node) == TCL_OK) {
        exists = 1;
        if (objc == 4) {
            Tcl_Obj *objPtr;
            // The field is tested by reading it, which may run read traces.
            exists = Kez_Tree_GetValue(nullptr, cmdPtr->tree, node, Tcl_GetString(objv[3]), &objPtr) == TCL_OK;
        }
    }
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(exists));
    return TCL_OK;
}

int KeysOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    std::vector<Kez_TreeKey> keys;
    // The keys are interned, so equal names have equal pointers and a set of pointers finds the
    // duplicates. The vector beside it keeps the order in which the names were first met.
    std::unordered_set<Kez_TreeKey> seen;
    Kez_Tree tree = cmdPtr->tree;
    for (int i = 2; i < objc; i++) {
        Kez_TreeIterator iter;
        if (Kez_Tree_GetNodeIterator(interp, tree, objv[i], &iter) != TCL_OK) {
            return TCL_ERROR;
        }
        // Node pointers can be walked directly here: only names are listed and no value is read,
        // so no trace runs in between.
        for (Kez_TreeNode *n = Kez_Tree_FirstTaggedNode(&iter); n != nullptr; n = Kez_Tree_NextTaggedNode(&iter)) {
            Kez_TreeKeyCursor cursor;
            for (Kez_TreeKey key = Kez_Tree_FirstKey(tree, n, &cursor); key != nullptr;
                 key = Kez_Tree_NextKey(tree, &cursor)) {
                if (seen.insert(key).second) {
                    keys.push_back(key);
                }
            }
        }
    }
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    for (Kez_TreeKey key : keys) {
        Tcl_ListObjAppendElement(interp, listObjPtr, Tcl_NewStringObj(key, -1));
    }
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

int NamesOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    Kez_TreeNode *node;
    if (GetNode(cmdPtr, interp, objv[2], &node) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    // Holding the list frees it when the branch for array names fails.
    ObjRef keep(listObjPtr);
    // With a field given, the names are those of the elements of that array; else they are the
    // fields of the node.
    if (objc == 4) {
        if (Kez_Tree_ArrayNames(interp, cmdPtr->tree, node, Tcl_GetString(objv[3]), listObjPtr) != TCL_OK) {
            return TCL_ERROR;
        }
    } else {
        Kez_TreeKeyCursor cursor;
        for (Kez_TreeKey key = Kez_Tree_FirstKey(cmdPtr->tree, node, &cursor); key != nullptr;
             key = Kez_Tree_NextKey(cmdPtr->tree, &cursor)) {
            Tcl_ListObjAppendElement(interp, listObjPtr, Tcl_NewStringObj(key, -1));
        }
    }
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

int TypeOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Kez_TreeNode *node;
    if (GetNode(cmdPtr, interp, objv[2], &node) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_Obj *objPtr;
    if (Kez_Tree_GetValue(interp, cmdPtr->tree, node, Tcl_GetString(objv[3]), &objPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    // This is the internal form Tcl holds the value in at the moment, not a declared type. Use as
    // a number or list can change it, and a value without such a form is called "string".
    const char *type = (objPtr->typePtr != nullptr) ? objPtr->typePtr->name : "string";
    Tcl_SetObjResult(interp, Tcl_NewStringObj(type, -1));
    return TCL_OK;
}

} // namespace

namespace {

// ---------------------------------------------------------------------
// find and apply.

// Pattern kinds of the pattern switches.
constexpr int kPatExact = 1, kPatGlob = 2, kPatRegexp = 3;

// The texts of one kind of condition, each with its pattern kind. One match among them is enough.
struct PatternList {
    std::vector<std::pair<std::string, int>> items;
};

constexpr int kMatchLeafOnly = 0x10, kMatchNoCase = 0x20, kMatchPath = 0x40, kMatchInvert = 0x100;

// One record serves find and apply, each with its own switch table. Both start it zeroed and then
// set the defaults that are not zero; the pointers are owned by the record and released through
// the free procedures of the switches.
struct FindSettings {
    TreeCmd *cmdPtr;            // First: read by the nodes switch.
    Tcl_Obj *listObjPtr;
    Tcl_Obj *execObjPtr;
    int flags;
    long numMatches;
    // 0 means no limit, so "-count 0" lists everything.
    long maxMatches;
    int order;
    // Compared with the depth counted from the root of the tree; -1 means no limit.
    long maxDepth;
    PatternList *patterns;
    char *addTag;
    PatternList *keyPatterns;
    PatternList *tagList;
    std::unordered_set<int64_t> *excludes;     // Node ids.
    Tcl_Obj *preCmdObjPtr;      // apply only.
    Tcl_Obj *postCmdObjPtr;
};

int PatternSwitchProc(ClientData clientData, Tcl_Interp *, const char *, Tcl_Obj *objPtr, char *record,
                      int offset, int)
{
    // A switch may be repeated: the first use makes the list and later ones add to it. The kind of
    // pattern comes with the client data, which lets three switches share this procedure.
    auto **listPtr = reinterpret_cast<PatternList **>(record + offset);
    if (*listPtr == nullptr) {
        *listPtr = new PatternList;
    }
    (*listPtr)->items.emplace_back(Tcl_GetString(objPtr), static_cast<int>(reinterpret_cast<intptr_t>(clientData)));
    return TCL_OK;
}

void PatternFreeProc(ClientData, char *record, int offset, int)
{
    // Several switches point to the same field and may each call this. The field is nulled, so
    // that a second call deletes nothing.
    auto **listPtr = reinterpret_cast<PatternList **>(record + offset);
    delete *listPtr;
    *listPtr = nullptr;
}

Kez_SwitchCustom exactSwitch = {PatternSwitchProc, nullptr, PatternFreeProc, reinterpret_cast<ClientData>(kPatExact)};
Kez_SwitchCustom globSwitch = {PatternSwitchProc, nullptr, PatternFreeProc, reinterpret_cast<ClientData>(kPatGlob)};
Kez_SwitchCustom regexpSwitch = {PatternSwitchProc, nullptr, PatternFreeProc,
                                 reinterpret_cast<ClientData>(kPatRegexp)};

int NodesSwitchProc(ClientData, Tcl_Interp *interp, const char *, Tcl_Obj *objPtr, char *record, int offset, int)
{
    // The nodes are resolved in the tree of the instance, which FindOp has to put into the record
    // before it parses.
    auto *settings = reinterpret_cast<FindSettings *>(record);
    auto **setPtr = reinterpret_cast<std::unordered_set<int64_t> **>(record + offset);
    int n;
    Tcl_Obj **elems;
    if (Tcl_ListObjGetElements(interp, objPtr, &n, &elems) != TCL_OK) {
        return TCL_ERROR;
    }
    if (*setPtr == nullptr) {
        *setPtr = new std::unordered_set<int64_t>;
    }
    for (int i = 0; i < n; i++) {
        Kez_TreeNode *node;
        if (GetNode(settings->cmdPtr, interp, elems[i], &node) != TCL_OK) {
            // The set is deleted and the field cleared on failure, so the cleanup of the record
            // that follows does not free it again.
            delete *setPtr;
            *setPtr = nullptr;
            return TCL_ERROR;
        }
        (*setPtr)->insert(node->inode);
    }
    return TCL_OK;
}

void NodesFreeProc(ClientData, char *record, int offset, int)
{
    auto **setPtr = reinterpret_cast<std::unordered_set<int64_t> **>(record + offset);
    delete *setPtr;
    *setPtr = nullptr;
}

Kez_SwitchCustom nodesSwitch = {NodesSwitchProc, nullptr, NodesFreeProc, nullptr};

int OrderSwitchProc(ClientData, Tcl_Interp *interp, const char *, Tcl_Obj *objPtr, char *record, int offset, int)
{
    const char *s = Tcl_GetString(objPtr);
    int *orderPtr = reinterpret_cast<int *>(record + offset);
    if (strcmp(s, "breadthfirst") == 0) {
        *orderPtr = KEZ_TREE_BREADTHFIRST;
    } else if (strcmp(s, "inorder") == 0) {
        *orderPtr = KEZ_TREE_INORDER;
    } else if (strcmp(s, "preorder") == 0) {
        *orderPtr = KEZ_TREE_PREORDER;
    } else if (strcmp(s, "postorder") == 0) {
        *orderPtr = KEZ_TREE_POSTORDER;
    } else {
        SetResultf(interp, "bad order \"", s, "\": should be breadthfirst, inorder, preorder, or postorder");
        return TCL_ERROR;
    }
    return TCL_OK;
}

Kez_SwitchCustom orderSwitch = {OrderSwitchProc, nullptr, nullptr, nullptr};

// The conditions shared by find and apply. The switches -exact, -glob and -regexp fill one list
// and the -key forms another, so different kinds can be mixed and the order of the words does not
// matter.
#define KEZ_MATCH_SWITCHES(keyHelp)                                                                              \
    {KEZ_SWITCH_CUSTOM, "-exact", "string", nullptr, offsetof(FindSettings, patterns), 0, 0, &exactSwitch},     \
    {KEZ_SWITCH_CUSTOM, "-glob", "pattern", nullptr, offsetof(FindSettings, patterns), 0, 0, &globSwitch},  \
    {KEZ_SWITCH_BITMASK, "-invert", "", nullptr, offsetof(FindSettings, flags), 0, kMatchInvert, nullptr},      \
    {KEZ_SWITCH_CUSTOM, "-key", keyHelp, nullptr, offsetof(FindSettings, keyPatterns), 0, 0, &exactSwitch},     \
    {KEZ_SWITCH_CUSTOM, "-keyexact", "string", nullptr, offsetof(FindSettings, keyPatterns), 0, 0, &exactSwitch}, \
    {KEZ_SWITCH_CUSTOM, "-keyglob", "pattern", nullptr, offsetof(FindSettings, keyPatterns), 0, 0, &globSwitch}, \
    {KEZ_SWITCH_CUSTOM, "-keyregexp", "pattern", nullptr, offsetof(FindSettings, keyPatterns), 0, 0,             \
     &regexpSwitch},                                                                                             \
    {KEZ_SWITCH_BITMASK, "-leafonly", "", nullptr, offsetof(FindSettings, flags), 0, kMatchLeafOnly, nullptr},  \
    {KEZ_SWITCH_BITMASK, "-nocase", "", nullptr, offsetof(FindSettings, flags), 0, kMatchNoCase, nullptr},      \
    {KEZ_SWITCH_BITMASK, "-path", "", nullptr, offsetof(FindSettings, flags), 0, kMatchPath, nullptr},          \
    {KEZ_SWITCH_CUSTOM, "-regexp", "pattern", nullptr, offsetof(FindSettings, patterns), 0, 0, &regexpSwitch},  \
    {KEZ_SWITCH_CUSTOM, "-tag", "{?tag?...}", nullptr, offsetof(FindSettings, tagList), 0, 0, &exactSwitch}

Kez_SwitchSpec findSwitches[] = {
    {KEZ_SWITCH_STRING, "-addtag", "tagName", nullptr, offsetof(FindSettings, addTag), 0, 0, nullptr},
    {KEZ_SWITCH_LONG_NNEG, "-count", "number", nullptr, offsetof(FindSettings, maxMatches), 0, 0, nullptr},
    {KEZ_SWITCH_LONG_NNEG, "-depth", "number", nullptr, offsetof(FindSettings, maxDepth), 0, 0, nullptr},
    {KEZ_SWITCH_CUSTOM, "-excludes", "nodes", nullptr, offsetof(FindSettings, excludes), 0, 0, &nodesSwitch},
    {KEZ_SWITCH_OBJ, "-exec", "command", nullptr, offsetof(FindSettings, execObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_CUSTOM, "-order", "order", nullptr, offsetof(FindSettings, order), 0, 0, &orderSwitch},
    KEZ_MATCH_SWITCHES("string"),
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

Kez_SwitchSpec applySwitches[] = {
    {KEZ_SWITCH_LONG_NNEG, "-depth", "number", nullptr, offsetof(FindSettings, maxDepth), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-postcommand", "command", nullptr, offsetof(FindSettings, postCmdObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-precommand", "command", nullptr, offsetof(FindSettings, preCmdObjPtr), 0, 0, nullptr},
    KEZ_MATCH_SWITCHES("pattern"),
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

std::string LowerCase(const char *s)
{
    std::string copy(s);
    // The conversion is done in place and returns the new length, which may be shorter than the
    // old one.
    int n = Tcl_UtfToLower(copy.data());
    copy.resize(n);
    return copy;
}

bool ComparePatterns(const PatternList *list, const char *string, bool nocase)
{
    if (list == nullptr) {
        return false;
    }
    std::string lowered;
    // Only the string is lowered here. The patterns must have been lowered once beforehand by
    // LowerPatterns, or those with capital letters could not match.
    if (nocase) {
        lowered = LowerCase(string);
        // The pointer now refers to the local copy, which has to outlive the loop.
        string = lowered.c_str();
    }
    for (const auto &p : list->items) {
        switch (p.second) {
        case kPatExact:
            if (strcmp(string, p.first.c_str()) == 0) {
                return true;
            }
            break;
        case kPatGlob:
            if (Tcl_StringMatch(string, p.first.c_str())) {
                return true;
            }
            break;
        default:
            // A pattern that does not compile counts as a match.
            if (Tcl_RegExpMatch(nullptr, string, p.first.c_str()) != 0) {
                return true;
            }
            break;
        }
    }
    return false;
}

void LowerPatterns(PatternList *list)
{
    if (list != nullptr) {
        // Done once before the walk and not for each node.
        for (auto &p : list->items) {
            p.first = LowerCase(p.first.c_str());
        }
    }
}

// Whether NODE passes the match conditions (the invert flag applied).
bool MatchNode(FindSettings *s, Kez_TreeNode *node)
{
    // The leaf and depth conditions are limits on the search and answer at once. The -invert flag
    // at the end does not turn them round.
    if ((s->flags & kMatchLeafOnly) && node->numChildren > 0) {
        return false;
    }
    if (s->maxDepth >= 0 && node->depth > s->maxDepth) {
        return false;
    }
    Kez_Tree tree = s->cmdPtr->tree;
    bool nocase = (s->flags & kMatchNoCase) != 0;
    bool match = false;
    // With key patterns a field must have a matching name and, if there are value patterns too, a
    // matching value. Without value patterns the name is enough and no value is read, so no trace
    // runs.
    if (s->keyPatterns != nullptr) {
        int64_t id = node->inode;
        Kez_TreeKeyCursor cursor;
        for (Kez_TreeKey key = Kez_Tree_FirstKey(tree, node, &cursor); key != nullptr;
             key = Kez_Tree_NextKey(tree, &cursor)) {
            // Names of fields are compared with regard to case even under -nocase, which applies
            // to values, labels and paths.
            if (!ComparePatterns(s->keyPatterns, key, false)) {
                continue;
            }
            if (s->patterns == nullptr) {
                match = true;
                break;
            }
            Kez_TreeNode *n = NodeById(s->cmdPtr, id);
            if (n == nullptr) {
                break;
            }
            Tcl_Obj *objPtr;
            // A value that cannot be read counts as empty text, which a pattern may still match.
            const char *text = "";
            if (Kez_Tree_GetValue(nullptr, tree, n, key, &objPtr) == TCL_OK) {
                text = Tcl_GetString(objPtr);
            }
            if (ComparePatterns(s->patterns, text, nocase)) {
                match = true;
                break;
            }
        }
        // The read traces may have deleted the node: the walk keeps its
        // record, but a deleted node matches nothing.
        if (Kez_Tree_NodeDeleted(node)) {
            return false;
        }
    } else if (s->patterns == nullptr) {
        match = true;
    } else if (s->flags & kMatchPath) {
        // The whole path is compared instead of the bare label.
        match = ComparePatterns(s->patterns, NodePathString(node).c_str(), nocase);
    } else {
        match = ComparePatterns(s->patterns, node->label != nullptr ? node->label : "", nocase);
    }
    if (s->tagList != nullptr) {
        match = false;
        for (const auto &t : s->tagList->items) {
            if (Kez_Tree_HasTag(tree, node, t.first.c_str())) {
                match = true;
                break;
            }
        }
    }
    return ((s->flags & kMatchInvert) != 0) ? !match : match;
}

// Runs the command words of CMDOBJPTR with the id as one more word, at
// global level, without building a new list for every node.
int RunWithId(Tcl_Interp *interp, Tcl_Obj *cmdObjPtr, int64_t id)
{
    // The command object is held, as the script may drop the variable or list it came from while
    // it runs.
    ObjRef keepCmd(cmdObjPtr);
    int n;
    Tcl_Obj **elems;
    if (Tcl_ListObjGetElements(interp, cmdObjPtr, &n, &elems) != TCL_OK) {
        return TCL_ERROR;
    }
    constexpr int kSmall = 16;
    Tcl_Obj *small[kSmall];
    std::vector<Tcl_Obj *> large;
    Tcl_Obj **objv = small;
    // The id needs one more slot: up to 15 command words fit into the array on the stack, and
    // longer commands use the vector.
    if (n + 1 > kSmall) {
        large.resize(n + 1);
        objv = large.data();
    }
    for (int i = 0; i < n; i++) {
        objv[i] = elems[i];
        // Each word gets a reference of its own. The script may cause the command object to lose
        // its list form, which would free the words under the evaluation.
        Tcl_IncrRefCount(objv[i]);
    }
    objv[n] = Tcl_NewWideIntObj(id);
    Tcl_IncrRefCount(objv[n]);
    int result = Tcl_EvalObjv(interp, n + 1, objv, TCL_EVAL_GLOBAL);
    // The range includes the id at index n, which is freed here unless the script has kept it.
    for (int i = 0; i <= n; i++) {
        Tcl_DecrRefCount(objv[i]);
    }
    return result;
}

int FindVisitProc(Kez_TreeNode *node, ClientData clientData, int)
{
    auto *s = static_cast<FindSettings *>(clientData);
    // The order of the steps is fixed: conditions, exclusion, tag, result list, script, count. An
    // excluded node is neither tagged nor counted.
    if (!MatchNode(s, node)) {
        return TCL_OK;
    }
    if (s->excludes != nullptr && s->excludes->count(node->inode) > 0) {
        return TCL_OK;
    }
    Tcl_Interp *interp = s->cmdPtr->interp;
    if (s->addTag != nullptr) {
        // The reserved tag is refused when the first node matches, so a search that finds nothing
        // does not report it.
        if (strcmp(s->addTag, "root") == 0) {
            SetResultf(interp, "can't add reserved tag \"root\"");
            return TCL_ERROR;
        }
        Kez_Tree_AddTag(s->cmdPtr->tree, node, s->addTag);
    }
    int64_t id = node->inode;
    // The id is listed before the script runs, and so it is in the result even if the script
    // deletes the node.
    Tcl_ListObjAppendElement(interp, s->listObjPtr, Tcl_NewWideIntObj(id));
    if (s->execObjPtr != nullptr) {
        int result = RunWithId(interp, s->execObjPtr, id);
        // Any code but TCL_OK goes back to the walk. FindOp treats just TCL_ERROR as a failure, so
        // a script can end the search with "break" and keep the result; the node it ran for is
        // then listed already.
        if (result != TCL_OK) {
            return result;
        }
    }
    s->numMatches++;
    // With "-count 3" the third match returns TCL_BREAK, after its script has run.
    if (s->maxMatches > 0 && s->numMatches >= s->maxMatches) {
        return TCL_BREAK;
    }
    return TCL_OK;
}

int FindOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    Kez_TreeNode *node;
    if (GetNode(cmdPtr, interp, objv[2], &node) != TCL_OK) {
        return TCL_ERROR;
    }
    FindSettings s = {};
    s.cmdPtr = cmdPtr;
    // Postorder is the default, so children are found before their parents and a script that
    // deletes what it is given works upward.
    s.order = KEZ_TREE_POSTORDER;
    // No limit. A limit given with -depth is relative to the start node and has the depth of that
    // node added: "-depth 1" from a node at depth 3 admits nodes down to depth 4.
    s.maxDepth = -1;
    SwitchFree freer(findSwitches, &s);
    if (Kez_ParseSwitches(interp, findSwitches, objc - 3, objv + 3, &s, 0) < 0) {
        return TCL_ERROR;
    }
    // The switches may have named (and so kept) the node; find it again.
    if (s.maxDepth >= 0) {
        // Counted from the tree's root; a depth past any tree stays so.
        s.maxDepth = (s.maxDepth > LONG_MAX - node->depth) ? LONG_MAX : static_cast<long>(s.maxDepth + node->depth);
    }
    if (s.flags & kMatchNoCase) {
        LowerPatterns(s.patterns);
    }
    s.listObjPtr = Tcl_NewListObj(0, nullptr);
    // The visits add to the list while scripts run. The reference keeps it until the end and frees
    // it when the search fails.
    ObjRef keep(s.listObjPtr);
    int result = (s.order == KEZ_TREE_BREADTHFIRST) ? Kez_Tree_ApplyBFS(node, FindVisitProc, &s)
                                                    : Kez_Tree_ApplyDFS(node, FindVisitProc, &s, s.order);
    // A search cut short by a count or a "break" is a success with what was found so far.
    if (result == TCL_ERROR) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, s.listObjPtr);
    return TCL_OK;
}

int ApplyVisitProc(Kez_TreeNode *node, ClientData clientData, int order)
{
    auto *s = static_cast<FindSettings *>(clientData);
    // With both commands given a node is visited twice and tested each time. A pre-command that
    // changes the label, values or tags can so decide whether the post-command runs.
    if (!MatchNode(s, node)) {
        return TCL_OK;
    }
    // The order says which of the two visits this is: before or after the children.
    Tcl_Obj *cmdObjPtr = (order == KEZ_TREE_PREORDER) ? s->preCmdObjPtr : s->postCmdObjPtr;
    if (cmdObjPtr == nullptr) {
        return TCL_OK;
    }
    return RunWithId(s->cmdPtr->interp, cmdObjPtr, node->inode);
}

int ApplyOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    Kez_TreeNode *node;
    if (GetNode(cmdPtr, interp, objv[2], &node) != TCL_OK) {
        return TCL_ERROR;
    }
    FindSettings s = {};
    s.cmdPtr = cmdPtr;
    s.maxDepth = -1;
    SwitchFree freer(applySwitches, &s);
    if (Kez_ParseSwitches(interp, applySwitches, objc - 3, objv + 3, &s, 0) < 0) {
        return TCL_ERROR;
    }
    if (s.flags & kMatchNoCase) {
        LowerPatterns(s.patterns);
    }
    // The walk is asked for just the visits that have a command. With neither there is nothing to
    // run and the walk is skipped.
    int order = (s.preCmdObjPtr != nullptr ? KEZ_TREE_PREORDER : 0) |
                (s.postCmdObjPtr != nullptr ? KEZ_TREE_POSTORDER : 0);
    Tcl_ResetResult(interp);
    if (order == 0) {
        return TCL_OK;
    }
    // A "break" or other code from a command is not an error of the operation.
    return Kez_Tree_ApplyDFS(node, ApplyVisitProc, &s, order) == TCL_ERROR ? TCL_ERROR : TCL_OK;
}

// ---------------------------------------------------------------------
// sort.

enum SortType { kSortDictionary = 0, kSortReal = 1, kSortInteger = 2, kSortAscii = 3, kSortCommand = 4 };
constexpr int kSortRecurse = 4, kSortDecreasing = 8, kSortPath = 0x10;

// Zeroed at the start, which makes the dictionary order on labels the default, as kSortDictionary
// is 0.
struct SortSettings {
    TreeCmd *cmdPtr;
    int flags;
    int type;
    int reorder;
    char *key;
    char *command;
};

// The switches that name an order all write the field type, so the one parsed last counts;
// -command overrides them after the parse.
Kez_SwitchSpec sortSwitches[] = {
    {KEZ_SWITCH_VALUE, "-ascii", "", nullptr, offsetof(SortSettings, type), 0, kSortAscii, nullptr},
    {KEZ_SWITCH_STRING, "-command", "command", nullptr, offsetof(SortSettings, command), 0, 0, nullptr},
    {KEZ_SWITCH_BITMASK, "-decreasing", "", nullptr, offsetof(SortSettings, flags), 0, kSortDecreasing, nullptr},
    {KEZ_SWITCH_VALUE, "-dictionary", "", nullptr, offsetof(SortSettings, type), 0, kSortDictionary, nullptr},
    {KEZ_SWITCH_VALUE, "-integer", "", nullptr, offsetof(SortSettings, type), 0, kSortInteger, nullptr},
    {KEZ_SWITCH_STRING, "-key", "string", nullptr, offsetof(SortSettings, key), 0, 0, nullptr},
    {KEZ_SWITCH_BITMASK, "-path", "", nullptr, offsetof(SortSettings, flags), 0, kSortPath, nullptr},
    {KEZ_SWITCH_VALUE, "-real", "", nullptr, offsetof(SortSettings, type), 0, kSortReal, nullptr},
    {KEZ_SWITCH_BITMASK, "-recurse", "", nullptr, offsetof(SortSettings, flags), 0, kSortRecurse, nullptr},
    {KEZ_SWITCH_VALUE, "-reorder", "", nullptr, offsetof(SortSettings, reorder), 0, 1, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// The settings of the sort in progress: the library's sort gives its
// compare procedure no client data.  Nested sorts save and restore it.
SortSettings *sortData = nullptr;

template <typename T>
int Sign(T a, T b)
{
    // Gives -1, 0 or 1 by comparing, not subtracting, so large ids cannot overflow.
    return (a > b) - (a < b);
}

std::string SortText(SortSettings *s, Kez_TreeNode *node)
{
    Kez_Tree tree = s->cmdPtr->tree;
    // The text to sort by is the field given with -key, else the path with -path, else the label.
    // A missing field counts as empty text and does not stop the sort.
    if (s->key != nullptr) {
        Tcl_Obj *objPtr;
        // With -reorder the library may still hold a node that a read trace has deleted during the
        // sort. Its values must not be read any more.
        if (!Kez_Tree_NodeDeleted(node) && Kez_Tree_GetValue(nullptr, tree, node, s->key, &objPtr) == TCL_OK) {
            return Tcl_GetString(objPtr);
        }
        return std::string();
    }
    if ((s->flags & kSortPath) && !Kez_Tree_NodeDeleted(node)) {
        DString ds;
        Kez_Tree_NodeRelativePath(tree->root, node, nullptr, 0, &ds.ds);
        return std::string(Tcl_DStringValue(&ds.ds), Tcl_DStringLength(&ds.ds));
    }
    return node->label != nullptr ? node->label : "";
}

template <typename T, typename Get>
int CompareNumbers(const char *t1, const char *t2, Get get, bool &decided)
{
    T a, b;
    // Both texts are tried. Numbers come before texts that are no numbers: "10" against "abc"
    // gives -1. Two numbers compare by value, so "9" comes before "10".
    bool ok1 = get(t1, &a), ok2 = get(t2, &b);
    decided = true;
    if (ok1 && ok2) {
        return Sign(a, b);
    }
    if (!ok1 && ok2) {
        return 1;
    }
    if (ok1 && !ok2) {
        return -1;
    }
    // Neither is a number: the caller then falls back to the dictionary order, and the 0 returned
    // is not used.
    decided = false;
    return 0;
}

int CompareTexts(SortSettings *s, int64_t id1, const std::string &t1, int64_t id2, const std::string &t2)
{
    int r = 0;
    bool decided;
    switch (s->type) {
    case kSortReal:
        r = CompareNumbers<double>(t1.c_str(), t2.c_str(),
                                   [](const char *t, double *d) { return Tcl_GetDouble(nullptr, t, d) == TCL_OK; },
                                   decided);
        if (!decided) {
            r = Kez_DictionaryCompare(t1.c_str(), t2.c_str());
        }
        break;
    case kSortInteger:
        r = CompareNumbers<int>(t1.c_str(), t2.c_str(),
                                [](const char *t, int *i) { return Tcl_GetInt(nullptr, t, i) == TCL_OK; }, decided);
        if (!decided) {
            r = Kez_DictionaryCompare(t1.c_str(), t2.c_str());
        }
        break;
    case kSortAscii:
        r = strcmp(t1.c_str(), t2.c_str());
        // Only the sign of strcmp is defined. Bringing it to -1, 0 or 1 also makes the later
        // negation harmless.
        r = (r > 0) - (r < 0);
        break;
    case kSortCommand: {
        Tcl_Interp *interp = s->cmdPtr->interp;
        DString ds;
        // The command is added as it is and may have several words. What follows are single quoted
        // words: the instance, the two ids and the two texts.
        Tcl_DStringAppend(&ds.ds, s->command, -1);
        Tcl_Obj *nameObjPtr = InstanceNameObj(s->cmdPtr);
        ObjRef keepName(nameObjPtr);
        Tcl_DStringAppendElement(&ds.ds, Tcl_GetString(nameObjPtr));
        char buf[2][32];
        snprintf(buf[0], sizeof(buf[0]), "%lld", static_cast<long long>(id1));
        snprintf(buf[1], sizeof(buf[1]), "%lld", static_cast<long long>(id2));
        Tcl_DStringAppendElement(&ds.ds, buf[0]);
        Tcl_DStringAppendElement(&ds.ds, buf[1]);
        Tcl_DStringAppendElement(&ds.ds, t1.c_str());
        Tcl_DStringAppendElement(&ds.ds, t2.c_str());
        int code = Tcl_GlobalEval(interp, Tcl_DStringValue(&ds.ds));
        if (code != TCL_OK) {
            // A script that fails does not end the sort. Its error goes to the background handler,
            // as the comparison has no way to report one.
            Tcl_BackgroundError(interp);
            r = code;
        } else if (Tcl_GetInt(interp, Tcl_GetStringResult(interp), &r) != TCL_OK) {
            Tcl_BackgroundError(interp);
            // An answer that is no integer counts as equal, and the ids then decide.
            r = 0;
        }
        // The result of the script must not show through as the result of the sort.
        Tcl_ResetResult(interp);
        break;
    }
    default:
        r = Kez_DictionaryCompare(t1.c_str(), t2.c_str());
        break;
    }
    // Equal texts are ordered by id, so two different nodes never compare as equal and the order
    // is the same on each run.
    if (r == 0) {
        r = Sign(id1, id2);
    }
    // The whole answer is turned round, the decision by id included: of two nodes with equal
    // texts, -decreasing puts the larger id first.
    return (s->flags & kSortDecreasing) ? -r : r;
}

int CompareNodesProc(Kez_TreeNode **n1Ptr, Kez_TreeNode **n2Ptr)
{
    // The texts are read anew for each comparison, so read traces run while the library sorts. The
    // listing form of SortOp reads them once beforehand instead.
    SortSettings *s = sortData;
    std::string t1 = SortText(s, *n1Ptr), t2 = SortText(s, *n2Ptr);
    return CompareTexts(s, (*n1Ptr)->inode, t1, (*n2Ptr)->inode, t2);
}

int SortApplyProc(Kez_TreeNode *node, ClientData, int)
{
    // One child or none needs no sorting, so the library is not called and no sort happens for
    // such nodes.
    if (node->numChildren > 1) {
        Kez_Tree_SortNode(sortData->cmdPtr->tree, node, CompareNodesProc);
    }
    return TCL_OK;
}

// A comparison script may itself run a sort, in this or another instance. The inner one sets the
// variable for its duration and puts the outer settings back, on an error as well.
struct SortDataScope {
    explicit SortDataScope(SortSettings *s) : saved(sortData) { sortData = s; }
    ~SortDataScope() { sortData = saved; }
    SortDataScope(const SortDataScope &) = delete;
    SortDataScope &operator=(const SortDataScope &) = delete;
    SortSettings *saved;
};

int SortOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    Kez_TreeNode *node;
    if (GetNode(cmdPtr, interp, objv[2], &node) != TCL_OK) {
        return TCL_ERROR;
    }
    SortSettings s = {};
    s.cmdPtr = cmdPtr;
    SwitchFree freer(sortSwitches, &s);
    if (Kez_ParseSwitches(interp, sortSwitches, objc - 3, objv + 3, &s, 0) < 0) {
        return TCL_ERROR;
    }
    // The command takes precedence over any other order named by a switch.
    if (s.command != nullptr) {
        s.type = kSortCommand;
    }
    SortDataScope scope(&s);
    // With -reorder the children change their places in the tree and the result is empty. Without
    // it the tree stays as it is and the sorted ids are returned.
    if (s.reorder) {
        if (s.flags & kSortRecurse) {
            Kez_Tree_Apply(node, SortApplyProc, nullptr);
        } else if (node->numChildren > 1) {
            Kez_Tree_SortNode(cmdPtr->tree, node, CompareNodesProc);
        }
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    // The nodes are listed before any text is read (a read trace may
    // delete nodes), and the texts are taken before sorting, so that a
    // comparison script that changes the tree cannot pull nodes away under
    // the sort.  Nodes deleted meanwhile are left out.
    std::vector<int64_t> ids;
    // With -recurse the list has the start node and everything below it; without it just the
    // children, and not the node itself.
    if (s.flags & kSortRecurse) {
        for (Kez_TreeNode *n = node; n != nullptr; n = Kez_Tree_NextNode(node, n)) {
            ids.push_back(n->inode);
        }
    } else {
        for (Kez_TreeNode *c = node->first; c != nullptr; c = c->next) {
            ids.push_back(c->inode);
        }
    }
    struct Item {
        int64_t id;
        std::string text;
    };
    std::vector<Item> items;
    items.reserve(ids.size());
    for (int64_t id : ids) {
        Kez_TreeNode *n = NodeById(cmdPtr, id);
        if (n != nullptr) {
            // The text is copied into the item, so the comparisons below touch neither nodes nor
            // values.
            items.push_back({id, SortText(&s, n)});
        }
    }
    SafeSort(items, [&s](const Item &a, const Item &b) { return CompareTexts(&s, a.id, a.text, b.id, b.text) < 0; });
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    for (const Item &item : items) {
        // Comparison scripts may have deleted nodes since the texts were taken, so each id is
        // checked once more before it is returned.
        if (NodeById(cmdPtr, item.id) != nullptr) {
            Tcl_ListObjAppendElement(interp, listObjPtr, Tcl_NewWideIntObj(item.id));
        }
    }
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

// ---------------------------------------------------------------------
// dump and restore.

struct DumpSwitches {
    // Read differently by the two operations: for dump it is the name of the variable to write,
    // for restore the dumped text itself.
    Tcl_Obj *dataObjPtr;
    Tcl_Obj *fileObjPtr;
    int flags;
};

Kez_SwitchSpec dumpSwitches[] = {
    {KEZ_SWITCH_OBJ, "-data", "data", nullptr, offsetof(DumpSwitches, dataObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-file", "fileName", nullptr, offsetof(DumpSwitches, fileObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

Kez_SwitchSpec restoreSwitches[] = {
    {KEZ_SWITCH_OBJ, "-data", "data", nullptr, offsetof(DumpSwitches, dataObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-file", "fileName", nullptr, offsetof(DumpSwitches, fileObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_BITMASK, "-notags", "", nullptr, offsetof(DumpSwitches, flags), 0, KEZ_TREE_RESTORE_NO_TAGS,
     nullptr},
    {KEZ_SWITCH_BITMASK, "-overwrite", "", nullptr, offsetof(DumpSwitches, flags), 0, KEZ_TREE_RESTORE_OVERWRITE,
     nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

int DumpOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    Kez_TreeNode *node;
    if (GetNode(cmdPtr, interp, objv[2], &node) != TCL_OK) {
        return TCL_ERROR;
    }
    DumpSwitches sw = {};
    SwitchFree freer(dumpSwitches, &sw);
    if (Kez_ParseSwitches(interp, dumpSwitches, objc - 3, objv + 3, &sw, 0) < 0) {
        return TCL_ERROR;
    }
    // The two name different targets, and writing to both is not offered.
    if (sw.dataObjPtr != nullptr && sw.fileObjPtr != nullptr) {
        SetResultf(interp, "can't set both -file and -data switches.");
        return TCL_ERROR;
    }
    if (sw.fileObjPtr != nullptr) {
        return Kez_Tree_DumpToFile(interp, cmdPtr->tree, node, Tcl_GetString(sw.fileObjPtr));
    }
    DString ds;
    // The one failure reported here is a text that grows too large for a Tcl string.
    if (Kez_Tree_Dump(cmdPtr->tree, node, &ds.ds) != TCL_OK) {
        SetResultf(interp, kezTreeTextTooLarge);
        return TCL_ERROR;
    }
    if (sw.dataObjPtr != nullptr) {
        Tcl_Obj *textObjPtr = Tcl_NewStringObj(Tcl_DStringValue(&ds.ds), Tcl_DStringLength(&ds.ds));
        // Sets the variable as the "set" command would. A failure, such as a read-only or array
        // variable, leaves Tcl's own message.
        if (Tcl_ObjSetVar2(interp, sw.dataObjPtr, nullptr, textObjPtr, TCL_LEAVE_ERR_MSG) == nullptr) {
            return TCL_ERROR;
        }
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    Tcl_DStringResult(interp, &ds.ds);
    return TCL_OK;
}

int RestoreOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    Kez_TreeNode *node;
    if (GetNode(cmdPtr, interp, objv[2], &node) != TCL_OK) {
        return TCL_ERROR;
    }
    DumpSwitches sw = {};
    SwitchFree freer(restoreSwitches, &sw);
    if (Kez_ParseSwitches(interp, restoreSwitches, objc - 3, objv + 3, &sw, 0) < 0) {
        return TCL_ERROR;
    }
    if (sw.dataObjPtr != nullptr && sw.fileObjPtr != nullptr) {
        SetResultf(interp, "can't set both -file and -data switches.");
        return TCL_ERROR;
    }
    // Cleared before the library runs, so that whatever it leaves as the result or as a message is
    // kept.
    Tcl_ResetResult(interp);
    if (sw.dataObjPtr != nullptr) {
        return Kez_Tree_Restore(interp, cmdPtr->tree, node, Tcl_GetString(sw.dataObjPtr), sw.flags);
    }
    if (sw.fileObjPtr != nullptr) {
        return Kez_Tree_RestoreFromFile(interp, cmdPtr->tree, node, Tcl_GetString(sw.fileObjPtr), sw.flags);
    }
    // Without -data or -file there is nothing to restore, and that is no error.
    return TCL_OK;
}

// ---------------------------------------------------------------------
// dir.

constexpr int kDirRecurse = 0x800, kDirNoCase = 0x1000;
constexpr int kDefaultFields = 0x885;    // type, size, mtime, perms.

// Entry kinds, as -type names them; -file, -directory and -link add the
// first three.  No kind given: every kind is listed.
constexpr int kKindFile = 0x1, kKindDirectory = 0x2, kKindLink = 0x4, kKindSocket = 0x8, kKindBlock = 0x10,
              kKindCharacter = 0x20;

struct DirSettings {
    // The access rights an entry must have, in Tcl's glob bits; 0 asks for none.
    int perm;
    // A union of the kKind bits from -file, -directory, -link and -type; 0 lists every kind.
    int kinds;
    // Zero until -fields is parsed. DirOp then puts in the default set.
    int fields;
    Tcl_Obj *patternsObjPtr;
    int flags;
};

struct FieldName {
    const char *name;
    int bit;
};

// The bits must agree with the table in FillEntryData, which turns them into fields. The twelve
// names use the bits 0x1 to 0x800, which together make the 0xfff that "all" stands for.
const FieldName fieldNames[] = {
    {"type", 0x1}, {"mode", 0x2}, {"size", 0x4}, {"uid", 0x8}, {"gid", 0x10}, {"atime", 0x20},
    {"ctime", 0x40}, {"mtime", 0x80}, {"ino", 0x100}, {"nlink", 0x200}, {"dev", 0x400}, {"perms", 0x800},
};

// The bits repeat the kKind constants, which EntryKind returns, and have to change together with
// them.
const FieldName kindNames[] = {
    {"file", 0x1}, {"directory", 0x2}, {"link", 0x4}, {"socket", 0x8}, {"block", 0x10}, {"character", 0x20},
};

// Reads a list of names from TABLE into bits; NAMEKIND words the error.
int NameListSwitch(Tcl_Interp *interp, Tcl_Obj *objPtr, const FieldName *table, size_t count, const char *nameKind,
                   bool allowAll, int *bitsPtr)
{
    int n;
    Tcl_Obj **elems;
    if (Tcl_ListObjGetElements(interp, objPtr, &n, &elems) != TCL_OK) {
        return TCL_ERROR;
    }
    // Gathered in a local and stored at the end, so an unknown name leaves the target as it was.
    int bits = 0;
    for (int i = 0; i < n; i++) {
        const char *s = Tcl_GetString(elems[i]);
        if (allowAll && strcmp(s, "all") == 0) {
            // Sets the twelve field bits at once; further names in the list are still checked.
            bits |= 0xfff;
            continue;
        }
        size_t k = 0;
        while (k < count && strcmp(table[k].name, s) != 0) {
            k++;
        }
        if (k == count) {
            SetResultf(interp, "unknown ", nameKind, " name \"", s, "\"");
            return TCL_ERROR;
        }
        bits |= table[k].bit;
    }
    *bitsPtr = (bits == 0) ? kDefaultFields : bits;
    return TCL_OK;
}

int FieldsSwitchProc(ClientData, Tcl_Interp *interp, const char *, Tcl_Obj *objPtr, char *record, int offset, int)
{
    return NameListSwitch(interp, objPtr, fieldNames, sizeof(fieldNames) / sizeof(fieldNames[0]), "field", true,
                          reinterpret_cast<int *>(record + offset));
}

int TypeSwitchProc(ClientData, Tcl_Interp *interp, const char *, Tcl_Obj *objPtr, char *record, int offset, int)
{
    // An empty list comes back as kDefaultFields. That value has bits above 0x20, the highest
    // kind, so no list of kinds can produce it and it can serve as the sign for "empty".
    int bits;
    if (NameListSwitch(interp, objPtr, kindNames, sizeof(kindNames) / sizeof(kindNames[0]), "type", false,
                       &bits) != TCL_OK) {
        return TCL_ERROR;
    }
    // An empty list asks for no particular kind.
    *reinterpret_cast<int *>(record + offset) |= (bits == kDefaultFields) ? 0 : bits;
    return TCL_OK;
}

int EntryKind(unsigned mode)
{
    // A kind without a name here, such as a fifo, gives 0. It is listed when no kind was asked for
    // and left out otherwise.
    switch (mode & S_IFMT) {
    case S_IFREG: return kKindFile;
    case S_IFDIR: return kKindDirectory;
    case S_IFLNK: return kKindLink;
    case S_IFSOCK: return kKindSocket;
    case S_IFBLK: return kKindBlock;
    case S_IFCHR: return kKindCharacter;
    default: return 0;
    }
}

Kez_SwitchCustom fieldsSwitch = {FieldsSwitchProc, nullptr, nullptr, nullptr};
Kez_SwitchCustom typeSwitch = {TypeSwitchProc, nullptr, nullptr, nullptr};

Kez_SwitchSpec dirSwitches[] = {
    {KEZ_SWITCH_BITMASK, "-directory", "", nullptr, offsetof(DirSettings, kinds), 0, kKindDirectory, nullptr},
    {KEZ_SWITCH_BITMASK, "-executable", "", nullptr, offsetof(DirSettings, perm), 0, TCL_GLOB_PERM_X, nullptr},
    {KEZ_SWITCH_CUSTOM, "-fields", "list", nullptr, offsetof(DirSettings, fields), 0, 0, &fieldsSwitch},
    {KEZ_SWITCH_BITMASK, "-file", "", nullptr, offsetof(DirSettings, kinds), 0, kKindFile, nullptr},
    {KEZ_SWITCH_BITMASK, "-link", "", nullptr, offsetof(DirSettings, kinds), 0, kKindLink, nullptr},
    {KEZ_SWITCH_BITMASK, "-nocase", "", nullptr, offsetof(DirSettings, flags), 0, kDirNoCase, nullptr},
    {KEZ_SWITCH_OBJ, "-patterns", "list", nullptr, offsetof(DirSettings, patternsObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_BITMASK, "-readable", "", nullptr, offsetof(DirSettings, perm), 0, TCL_GLOB_PERM_R, nullptr},
    {KEZ_SWITCH_BITMASK, "-readonly", "", nullptr, offsetof(DirSettings, perm), 0, TCL_GLOB_PERM_RONLY, nullptr},
    {KEZ_SWITCH_BITMASK, "-recurse", "", nullptr, offsetof(DirSettings, flags), 0, kDirRecurse, nullptr},
    {KEZ_SWITCH_CUSTOM, "-type", "list", nullptr, offsetof(DirSettings, kinds), 0, 0, &typeSwitch},
    {KEZ_SWITCH_BITMASK, "-writable", "", nullptr, offsetof(DirSettings, perm), 0, TCL_GLOB_PERM_W, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

const char *FileTypeName(unsigned mode)
{
    // The words are those of Tcl's own "file type" command.
    switch (mode & S_IFMT) {
    case S_IFREG: return "file";
    case S_IFDIR: return "directory";
    case S_IFCHR: return "characterSpecial";
    case S_IFBLK: return "blockSpecial";
    case S_IFIFO: return "fifo";
    case S_IFLNK: return "link";
    case S_IFSOCK: return "socket";
    default: return "unknown";
    }
}

void FillEntryData(TreeCmd *cmdPtr, Tcl_Interp *interp, int64_t id, const Tcl_StatBuf &sb, int fields)
{
    struct Field {
        int bit;
        const char *key;
        Tcl_Obj *(*make)(const Tcl_StatBuf &);
    };
    // The order of the rows is the order in which the fields are set. The functions have no
    // captures, so they fit into plain function pointers, and a value object is made just for the
    // fields that are wanted.
    static const Field table[] = {
        {0x4, "size", [](const Tcl_StatBuf &b) { return Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(b.st_size)); }},
        {0x80, "mtime", [](const Tcl_StatBuf &b) { return Tcl_NewLongObj(static_cast<long>(b.st_mtime)); }},
        {0x40, "ctime", [](const Tcl_StatBuf &b) { return Tcl_NewLongObj(static_cast<long>(b.st_ctime)); }},
        {0x20, "atime", [](const Tcl_StatBuf &b) { return Tcl_NewLongObj(static_cast<long>(b.st_atime)); }},
        {0x2, "mode", [](const Tcl_StatBuf &b) { return Tcl_NewIntObj(static_cast<int>(b.st_mode)); }},
        {0x800, "perms", [](const Tcl_StatBuf &b) { return Tcl_NewIntObj(static_cast<int>(b.st_mode & 07777)); }},
        {0x8, "uid", [](const Tcl_StatBuf &b) { return Tcl_NewIntObj(static_cast<int>(b.st_uid)); }},
        {0x10, "gid", [](const Tcl_StatBuf &b) { return Tcl_NewIntObj(static_cast<int>(b.st_gid)); }},
        {0x1, "type", [](const Tcl_StatBuf &b) { return Tcl_NewStringObj(FileTypeName(b.st_mode), -1); }},
        {0x100, "ino", [](const Tcl_StatBuf &b) { return Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(b.st_ino)); }},
        {0x200, "nlink",
         [](const Tcl_StatBuf &b) { return Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(b.st_nlink)); }},
        {0x400, "dev", [](const Tcl_StatBuf &b) { return Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(b.st_rdev)); }},
    };
    for (const Field &f : table) {
        if ((fields & f.bit) == 0) {
            continue;
        }
        // Setting a field may run a write trace that deletes the node, so it is looked up for each
        // field, and the work ends when it is gone.
        Kez_TreeNode *node = NodeById(cmdPtr, id);
        if (node == nullptr) {
            return;
        }
        // A field that cannot be set is given up and its message dropped; the other fields are
        // still tried.
        if (Kez_Tree_SetValue(interp, cmdPtr->tree, node, f.key, (*f.make)(sb)) != TCL_OK) {
            Tcl_ResetResult(interp);
        }
    }
}

bool MatchesDirPatterns(const char *name, int n, Tcl_Obj **patterns, bool nocase)
{
    // One match is enough. An empty list matches nothing, so the caller asks only if there are
    // patterns.
    for (int i = 0; i < n; i++) {
        if (Tcl_StringCaseMatch(name, Tcl_GetString(patterns[i]), nocase ? 1 : 0)) {
            return true;
        }
    }
    return false;
}

// Reads the directory PATHOBJ into the node with id PARENTID.
int ReadDirectory(TreeCmd *cmdPtr, Tcl_Interp *interp, int64_t parentId, Tcl_Obj *pathObjPtr,
                  const DirSettings &s, int nPatterns, Tcl_Obj **patterns)
{
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    ObjRef keep(listObjPtr);
    // The type 0 puts no limit on the kind of entry, as kinds are checked later by lstat. The
    // access rights are applied by Tcl here, to directories as to files, so a directory without
    // them is not entered either.
    Tcl_GlobTypeData types = {0, s.perm, nullptr, nullptr};
    // A directory that cannot be read counts as empty, so one closed subdirectory does not end a
    // recursive listing.
    if (Tcl_FSMatchInDirectory(interp, listObjPtr, pathObjPtr, "*", &types) != TCL_OK) {
        Tcl_ResetResult(interp);
    }
    int n;
    Tcl_Obj **entries;
    if (Tcl_ListObjGetElements(interp, listObjPtr, &n, &entries) != TCL_OK) {
        return TCL_ERROR;
    }
    for (int i = 0; i < n; i++) {
        Tcl_Obj *entryObjPtr = entries[i];
        if (Tcl_FSConvertToPathType(interp, entryObjPtr) != TCL_OK) {
            return TCL_ERROR;
        }
        Tcl_StatBuf sb, lsb;
        // This follows symbolic links, and its data fills the fields. A link whose target does not
        // exist fails here and is left out.
        if (Tcl_FSStat(entryObjPtr, &sb) != 0) {
            continue;
        }
        int nParts;
        Tcl_Obj *partsObjPtr = Tcl_FSSplitPath(entryObjPtr, &nParts);
        if (partsObjPtr == nullptr || nParts == 0) {
            return TCL_ERROR;
        }
        ObjRef keepParts(partsObjPtr);
        Tcl_Obj *nameObjPtr;
        // The last part of the path is the name of the entry, which becomes the label of the node.
        Tcl_ListObjIndex(nullptr, partsObjPtr, nParts - 1, &nameObjPtr);
        std::string name = Tcl_GetString(nameObjPtr);
        // Descent follows no symbolic link, so a link cycle is never walked.
        if (Tcl_FSLstat(entryObjPtr, &lsb) != 0) {
            // If the entry itself cannot be examined, the data of its target must do.
            lsb = sb;
        }
        bool isDir = S_ISDIR(lsb.st_mode);
        // Looked up for each entry, because the nodes and fields made for the earlier ones may
        // have run scripts. Without the parent there is no place for the rest, and the listing
        // ends quietly.
        Kez_TreeNode *parent = NodeById(cmdPtr, parentId);
        if (parent == nullptr) {
            return TCL_OK;
        }
        // With -recurse each real directory gets a node and is entered, whatever the patterns and
        // kinds say; those conditions choose among the other entries. Without -recurse a directory
        // is treated like any entry.
        if ((s.flags & kDirRecurse) && isDir) {
            Kez_TreeNode *child = Kez_Tree_CreateNode(cmdPtr->tree, parent, name.c_str(), -1);
            if (child == nullptr) {
                continue;
            }
            int64_t childId = child->inode;
            // The fields of a directory are set before its contents are read, so a trace sees the
            // directory complete first.
            FillEntryData(cmdPtr, interp, childId, sb, s.fields);
            if (ReadDirectory(cmdPtr, interp, childId, entryObjPtr, s, nPatterns, patterns) != TCL_OK) {
                return TCL_ERROR;
            }
            continue;
        }
        if (nPatterns > 0 && !MatchesDirPatterns(name.c_str(), nPatterns, patterns, (s.flags & kDirNoCase) != 0)) {
            continue;
        }
        // The kind is that of the entry itself: a link to a file passes for -link and not for
        // -file.
        if (s.kinds != 0 && (EntryKind(lsb.st_mode) & s.kinds) == 0) {
            continue;
        }
        Kez_TreeNode *child = Kez_Tree_CreateNode(cmdPtr->tree, parent, name.c_str(), -1);
        if (child != nullptr) {
            FillEntryData(cmdPtr, interp, child->inode, sb, s.fields);
        }
    }
    return TCL_OK;
}

int DirOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    // Refused in a restricted interpreter before any argument is looked at, since the listing
    // would reveal the file system.
    if (Kez_RefuseInSafeInterp(interp, "read a directory") != TCL_OK) {
        return TCL_ERROR;
    }
    Kez_TreeNode *node;
    if (GetNode(cmdPtr, interp, objv[2], &node) != TCL_OK) {
        return TCL_ERROR;
    }
    DirSettings s = {};
    SwitchFree freer(dirSwitches, &s);
    if (Kez_ParseSwitches(interp, dirSwitches, objc - 4, objv + 4, &s, 0) < 0) {
        return TCL_ERROR;
    }
    // No -fields switch was given, as the switch itself never stores 0.
    if (s.fields == 0) {
        s.fields = kDefaultFields;
    }
    int nPatterns = 0;
    Tcl_Obj **patterns = nullptr;
    // The elements stay valid during the listing, because the record holds the list until the
    // guard releases it.
    if (s.patternsObjPtr != nullptr &&
        Tcl_ListObjGetElements(interp, s.patternsObjPtr, &nPatterns, &patterns) != TCL_OK) {
        return TCL_ERROR;
    }
    // The path is converted to Tcl's internal path form on the way. Working on a duplicate leaves
    // the word of the caller as it was.
    Tcl_Obj *pathObjPtr = Tcl_DuplicateObj(objv[3]);
    ObjRef keep(pathObjPtr);
    if (ReadDirectory(cmdPtr, interp, node->inode, pathObjPtr, s, nPatterns, patterns) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

// ---------------------------------------------------------------------
// tag.

int CheckTagName(Tcl_Interp *interp, Tcl_Obj *tagObjPtr, const char *verb)
{
    const char *tag = Tcl_GetString(tagObjPtr);
    // A number would be taken for a node id wherever a tag can be given, so such a tag could not
    // be named again.
    if (ReadsAsInteger(tagObjPtr)) {
        SetResultf(interp, "bad tag \"", tag, "\": can't be a number");
        return TCL_ERROR;
    }
    // The names "all" and "root" are computed, not stored. A null VERB skips this test, for
    // operations that merely read or forget tags.
    if (verb != nullptr && (strcmp(tag, "all") == 0 || strcmp(tag, "root") == 0)) {
        SetResultf(interp, "can't ", verb, " reserved tag \"", tag, "\"");
        return TCL_ERROR;
    }
    return TCL_OK;
}

int TagAddOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    if (CheckTagName(interp, objv[3], "add") != TCL_OK) {
        return TCL_ERROR;
    }
    const char *tag = Tcl_GetString(objv[3]);
    // Without nodes the tag itself is entered and has no nodes yet, so "tag exists" finds it from
    // then on.
    if (objc == 4) {
        Kez_Tree_AddTag(cmdPtr->tree, nullptr, tag);
    }
    // The name was checked above and the nodes are resolved one specifier at a time. An unknown
    // node stops the loop, and the nodes tagged before keep the tag.
    if (ForNodesOfArgs(cmdPtr, interp, 4, objc, objv, [&](Kez_TreeNode *node) {
            Kez_Tree_AddTag(cmdPtr->tree, node, tag);
            return TCL_OK;
        }) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int TagDeleteOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    if (CheckTagName(interp, objv[3], "delete") != TCL_OK) {
        return TCL_ERROR;
    }
    const char *tag = Tcl_GetString(objv[3]);
    // Removing an unknown tag is no error. The nodes are not even resolved in that case, so a
    // wrong node goes unnoticed.
    if (Kez_Tree_TagHashTable(cmdPtr->tree, tag) == nullptr) {
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    if (ForNodesOfArgs(cmdPtr, interp, 4, objc, objv, [&](Kez_TreeNode *node) {
            Kez_Tree_RemoveTag(cmdPtr->tree, node, tag);
            return TCL_OK;
        }) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int TagDumpOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    DString ds;
    // A read trace run by a record may delete nodes or the tag itself.
    if (ForNodesOfArgs(cmdPtr, interp, 3, objc, objv, [&](Kez_TreeNode *n) {
            // Each node gives one record, with its path counted from the root of the tree. The
            // nodes of all specifiers go into the same text in the order given.
            if (!KezTree_AppendDumpRecord(cmdPtr->tree, cmdPtr->tree->root, n, &ds.ds)) {
                SetResultf(interp, kezTreeTextTooLarge);
                return TCL_ERROR;
            }
            return TCL_OK;
        }) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_DStringResult(interp, &ds.ds);
    return TCL_OK;
}

int TagExistsOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    const char *tag = Tcl_GetString(objv[3]);
    int exists;
    // With a node the question is whether that node has the tag, without one whether the tag is
    // known at all.
    if (objc == 5) {
        Kez_TreeNode *node;
        if (GetNode(cmdPtr, interp, objv[4], &node) != TCL_OK) {
            return TCL_ERROR;
        }
        exists = Kez_Tree_HasTag(cmdPtr->tree, node, tag);
    } else {
        exists = Kez_Tree_TagHashTable(cmdPtr->tree, tag) != nullptr;
    }
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(exists));
    return TCL_OK;
}

int TagForgetOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    for (int i = 3; i < objc; i++) {
        if (CheckTagName(interp, objv[i], nullptr) != TCL_OK) {
            return TCL_ERROR;
        }
        // Forgets the tag for all its nodes. The names are checked one by one, so those before a
        // bad one are already gone when the error is reported.
        Kez_Tree_ForgetTag(cmdPtr->tree, Tcl_GetString(objv[i]));
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

// Calls FN for every tag of the instance's table whose set holds NODE.
template <typename Fn>
void ForEachTagOf(Kez_Tree tree, Kez_TreeNode *node, Fn fn)
{
    // The search runs over the live table: FN must not add or remove tags. The callers here merely
    // collect names.
    Kez_HashSearch search;
    for (Kez_HashEntry *hPtr = Kez_Tree_FirstTag(tree, &search); hPtr != nullptr; hPtr = Kez_NextHashEntry(&search)) {
        auto *tagPtr = static_cast<Kez_TreeTag *>(Kez_GetHashValue(hPtr));
        if (Kez_FindHashEntry(&tagPtr->nodeTable, node) != nullptr) {
            fn(tagPtr->tagName);
        }
    }
}

int TagGetOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    Kez_TreeNode *node;
    if (GetNode(cmdPtr, interp, objv[3], &node) != TCL_OK) {
        return TCL_ERROR;
    }
    Kez_Tree tree = cmdPtr->tree;
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    auto add = [&](const char *s) { Tcl_ListObjAppendElement(interp, listObjPtr, Tcl_NewStringObj(s, -1)); };
    bool isRoot = (node == tree->root);
    if (objc == 4) {
        // The tags "root" and "all" are in no table and are added by hand, the first just for the
        // root and the second for any node.
        if (isRoot) {
            add("root");
        }
        ForEachTagOf(tree, node, add);
        add("all");
    } else {
        auto anyMatches = [&](const char *word) {
            for (int i = 4; i < objc; i++) {
                if (Tcl_StringMatch(word, Tcl_GetString(objv[i]))) {
                    return true;
                }
            }
            return false;
        };
        if (anyMatches("all")) {
            add("all");
        }
        if (isRoot && anyMatches("root")) {
            add("root");
        }
        // The stored tags are tested pattern by pattern, so the result follows the order of the
        // patterns, and a tag that fits two of them appears for each.
        for (int i = 4; i < objc; i++) {
            const char *pattern = Tcl_GetString(objv[i]);
            ForEachTagOf(tree, node, [&](const char *tag) {
                if (Tcl_StringMatch(tag, pattern)) {
                    add(tag);
                }
            });
        }
    }
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

int TagNamesOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    Kez_Tree tree = cmdPtr->tree;
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    ObjRef keep(listObjPtr);
    // Listed first in either form, as it holds for every node.
    Tcl_ListObjAppendElement(interp, listObjPtr, Tcl_NewStringObj("all", 3));
    Kez_HashSearch search;
    if (objc == 3) {
        Tcl_ListObjAppendElement(interp, listObjPtr, Tcl_NewStringObj("root", 4));
        for (Kez_HashEntry *hPtr = Kez_Tree_FirstTag(tree, &search); hPtr != nullptr;
             hPtr = Kez_NextHashEntry(&search)) {
            auto *tagPtr = static_cast<Kez_TreeTag *>(Kez_GetHashValue(hPtr));
            Tcl_ListObjAppendElement(interp, listObjPtr, Tcl_NewStringObj(tagPtr->tagName, -1));
        }
        Tcl_SetObjResult(interp, listObjPtr);
        return TCL_OK;
    }
    // The tags of several nodes are merged in a set, which drops repeated names. The names come
    // out in the order of the hash table, not of the nodes.
    Kez_HashTable set;
    Kez_InitHashTable(&set, KEZ_STRING_KEYS);
    int result = TCL_OK;
    for (int i = 3; i < objc; i++) {
        Kez_TreeNode *node;
        if (GetNode(cmdPtr, interp, objv[i], &node) != TCL_OK) {
            result = TCL_ERROR;
            // Leaves the loop instead of returning, so that the set is deleted in one place below.
            break;
        }
        int isNew;
        if (node == tree->root) {
            Kez_CreateHashEntry(&set, "root", &isNew);
        }
        ForEachTagOf(tree, node, [&](const char *tag) { Kez_CreateHashEntry(&set, tag, &isNew); });
    }
    if (result == TCL_OK) {
        for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&set, &search); hPtr != nullptr;
             hPtr = Kez_NextHashEntry(&search)) {
            Tcl_ListObjAppendElement(interp, listObjPtr,
                                     Tcl_NewStringObj(static_cast<const char *>(Kez_GetHashKey(&set, hPtr)), -1));
        }
        Tcl_SetObjResult(interp, listObjPtr);
    }
    Kez_DeleteHashTable(&set);
    return result;
}

int TagNodesOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    Kez_Tree tree = cmdPtr->tree;
    // Keyed by the node's address, so a node with several of the tags is listed once. Pointers can
    // be kept here, because no value is read or written and so no trace runs meanwhile.
    Kez_HashTable set;
    Kez_InitHashTable(&set, KEZ_ONE_WORD_KEYS);
    int isNew;
    for (int i = 3; i < objc; i++) {
        if (CheckTagName(interp, objv[i], nullptr) != TCL_OK) {
            // The set is plain C data without a destructor and has to be deleted on each way out.
            Kez_DeleteHashTable(&set);
            return TCL_ERROR;
        }
        const char *tag = Tcl_GetString(objv[i]);
        if (strcmp(tag, "root") == 0) {
            Kez_CreateHashEntry(&set, tree->root, &isNew);
        } else if (strcmp(tag, "all") == 0) {
            // The reserved tags are resolved by the tree itself: one node for "root", a walk over
            // the whole tree for "all". An unknown tag adds nothing and is no error.
            for (Kez_TreeNode *n = tree->root; n != nullptr; n = Kez_Tree_NextNode(tree->root, n)) {
                Kez_CreateHashEntry(&set, n, &isNew);
            }
        } else if (Kez_HashTable *tagSet = Kez_Tree_TagHashTable(tree, tag); tagSet != nullptr) {
            Kez_HashSearch search;
            for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(tagSet, &search); hPtr != nullptr;
                 hPtr = Kez_NextHashEntry(&search)) {
                auto *n = static_cast<Kez_TreeNode *>(Kez_GetHashValue(hPtr));
                if (!Kez_Tree_NodeDeleted(n)) {
                    Kez_CreateHashEntry(&set, n, &isNew);
                }
            }
        }
    }
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    Kez_HashSearch search;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&set, &search); hPtr != nullptr; hPtr = Kez_NextHashEntry(&search)) {
        // The key is the node pointer itself, and the casts merely take off the const that the key
        // accessor adds.
        auto *n = static_cast<Kez_TreeNode *>(const_cast<void *>(static_cast<const void *>(Kez_GetHashKey(&set, hPtr))));
        Tcl_ListObjAppendElement(interp, listObjPtr, IdObj(n));
    }
    Kez_DeleteHashTable(&set);
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

int TagSetOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    Kez_TreeNode *node;
    if (GetNode(cmdPtr, interp, objv[3], &node) != TCL_OK) {
        return TCL_ERROR;
    }
    for (int i = 4; i < objc; i++) {
        // Each name is checked right before it is added, so tags given before a refused one stay
        // on the node.
        if (CheckTagName(interp, objv[i], "add") != TCL_OK) {
            return TCL_ERROR;
        }
        Kez_Tree_AddTag(cmdPtr->tree, node, Tcl_GetString(objv[i]));
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int TagUnsetOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    Kez_TreeNode *node;
    if (GetNode(cmdPtr, interp, objv[3], &node) != TCL_OK) {
        return TCL_ERROR;
    }
    for (int i = 4; i < objc; i++) {
        // Names are not checked here, as removing a tag that the node does not have changes
        // nothing.
        Kez_Tree_RemoveTag(cmdPtr->tree, node, Tcl_GetString(objv[i]));
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

const Kez_OpSpec tagOps[] = {
    {"add", 1, reinterpret_cast<Kez_Op>(TagAddOp), 4, 0, "tag ?node...?"},
    {"delete", 2, reinterpret_cast<Kez_Op>(TagDeleteOp), 5, 0, "tag node..."},
    {"dump", 2, reinterpret_cast<Kez_Op>(TagDumpOp), 4, 0, "tag..."},
    {"exists", 1, reinterpret_cast<Kez_Op>(TagExistsOp), 4, 5, "tag ?node?"},
    {"forget", 1, reinterpret_cast<Kez_Op>(TagForgetOp), 4, 0, "tag..."},
    {"get", 1, reinterpret_cast<Kez_Op>(TagGetOp), 4, 0, "node ?pattern...?"},
    {"names", 2, reinterpret_cast<Kez_Op>(TagNamesOp), 3, 0, "?node...?"},
    {"nodes", 2, reinterpret_cast<Kez_Op>(TagNodesOp), 4, 0, "tag ?tag...?"},
    {"set", 1, reinterpret_cast<Kez_Op>(TagSetOp), 4, 0, "node tag..."},
    {"unset", 1, reinterpret_cast<Kez_Op>(TagUnsetOp), 4, 0, "node tag..."},
};

int TagOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    return SubOp(cmdPtr, interp, objc, objv, tagOps);
}

// ---------------------------------------------------------------------
// trace.

struct TraceSwitches {
    int flags;
};

Kez_SwitchSpec traceSwitches[] = {
    {KEZ_SWITCH_BITMASK, "-whenidle", "", nullptr, offsetof(TraceSwitches, flags), 0, KEZ_TREE_TRACE_WHENIDLE,
     nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

std::string AccessLetters(unsigned int flags)
{
    // The letters always come in the order r, w, u, c: a trace created with "wr" is reported as
    // "rw". Other bits, such as the one for idle delivery, have no letter.
    std::string s;
    if (flags & KEZ_TREE_TRACE_READ) {
        s += 'r';
    }
    if (flags & KEZ_TREE_TRACE_WRITE) {
        s += 'w';
    }
    if (flags & KEZ_TREE_TRACE_UNSET) {
        s += 'u';
    }
    if (flags & KEZ_TREE_TRACE_CREATE) {
        s += 'c';
    }
    return s;
}

// Every entry of the trace table is allocated in this form, so TraceInfoOp may cast to it. The
// saved id lets it answer without touching a node that may be gone.
struct TraceEntryExt : TreeTraceEntry {
    int64_t nodeId;             // The bound node's id, kept for info.
};

int TreeTraceProc(ClientData clientData, Tcl_Interp *, Kez_TreeNode *node, Kez_TreeKey key, unsigned int flags)
{
    auto *tePtr = static_cast<TreeTraceEntry *>(clientData);
    TreeCmd *cmdPtr = tePtr->cmdPtr;
    // The script may destroy the instance; the hold keeps the instance and its tree until the
    // script has returned.
    TreeCmdHold hold(cmdPtr);
    Tcl_Obj *cmdObjPtr = Tcl_NewListObj(0, nullptr);
    Tcl_ListObjAppendElement(nullptr, cmdObjPtr, Tcl_NewStringObj(tePtr->command, -1));
    Tcl_ListObjAppendElement(nullptr, cmdObjPtr, InstanceNameObj(cmdPtr));
    // An empty word takes the place of the id if the library passes no node, so the script always
    // gets the same number of arguments.
    Tcl_ListObjAppendElement(nullptr, cmdObjPtr, node != nullptr ? IdObj(node) : Tcl_NewObj());
    Tcl_ListObjAppendElement(nullptr, cmdObjPtr, Tcl_NewStringObj(key, -1));
    std::string letters = AccessLetters(flags);
    Tcl_ListObjAppendElement(nullptr, cmdObjPtr, Tcl_NewStringObj(letters.c_str(), -1));
    // The script may delete the very trace it runs for and free the entry. All that is needed from
    // the entry is in the list by now, and just the held instance is used from here.
    return EvalGlobal(cmdPtr->interp, cmdObjPtr);
}

int TraceCreateOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    Kez_TreeNode *node = nullptr;
    const char *tag = nullptr;
    // A number names one node, which must exist. Any other word is taken as a tag, which need not
    // exist yet.
    if (ReadsAsInteger(objv[3])) {
        if (GetNode(cmdPtr, interp, objv[3], &node) != TCL_OK) {
            return TCL_ERROR;
        }
    } else {
        tag = Tcl_GetString(objv[3]);
    }
    const char *key = Tcl_GetString(objv[4]);
    const char *how = Tcl_GetString(objv[5]);
    unsigned int flags = 0;
    for (const char *p = how; *p != '\0'; p++) {
        // The letters may be given in either case, in any order and repeatedly, as each just sets
        // its bit.
        switch (tolower(static_cast<unsigned char>(*p))) {
        case 'r': flags |= KEZ_TREE_TRACE_READ; break;
        case 'w': flags |= KEZ_TREE_TRACE_WRITE; break;
        case 'u': flags |= KEZ_TREE_TRACE_UNSET; break;
        case 'c': flags |= KEZ_TREE_TRACE_CREATE; break;
        default:
            SetResultf(interp, "unknown flag in \"", how, "\"");
            return TCL_ERROR;
        }
    }
    TraceSwitches sw = {0};
    // Parsed before the entry is allocated, so that an error has nothing to free.
    if (Kez_ParseSwitches(interp, traceSwitches, objc - 7, objv + 7, &sw, KEZ_SWITCH_PARTIAL) < 0) {
        return TCL_ERROR;
    }
    auto *tePtr = static_cast<TraceEntryExt *>(Kez_AssertCalloc(1, sizeof(TraceEntryExt)));
    // The entry is filled in before the trace is created, because the library gets it as client
    // data.
    tePtr->cmdPtr = cmdPtr;
    tePtr->node = node;
    tePtr->nodeId = node != nullptr ? node->inode : -1;
    tePtr->withTag = tag != nullptr ? Kez_AssertStrdup(tag) : nullptr;
    tePtr->command = Kez_AssertStrdup(Tcl_GetString(objv[6]));
    tePtr->traceToken =
        Kez_Tree_CreateTrace(cmdPtr->tree, node, key, tag, flags | sw.flags, TreeTraceProc, tePtr);
    char name[48];
    // The number is used up with the name, so a deleted "trace0" is followed by "trace1" and not
    // by a second "trace0".
    snprintf(name, sizeof(name), "trace%d", cmdPtr->traceCounter++);
    int isNew;
    Kez_HashEntry *hPtr = Kez_CreateHashEntry(&cmdPtr->traceTable, name, &isNew);
    Kez_SetHashValue(hPtr, tePtr);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(name, -1));
    return TCL_OK;
}

int TraceDeleteOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    for (int i = 3; i < objc; i++) {
        Kez_HashEntry *hPtr = FindNamed(interp, &cmdPtr->traceTable, objv[i], "trace");
        if (hPtr == nullptr) {
            return TCL_ERROR;
        }
        auto *tePtr = static_cast<TreeTraceEntry *>(Kez_GetHashValue(hPtr));
        // The table entry goes first, so that no name leads to the freed record.
        Kez_DeleteHashEntry(&cmdPtr->traceTable, hPtr);
        FreeTraceEntry(tePtr, true);
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int TraceInfoOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Kez_HashEntry *hPtr = FindNamed(interp, &cmdPtr->traceTable, objv[3], "trace");
    if (hPtr == nullptr) {
        return TCL_ERROR;
    }
    auto *tePtr = static_cast<TraceEntryExt *>(Kez_GetHashValue(hPtr));
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    // The answer has four parts: the tag or node id, the key pattern, the letters of the access
    // and the command, much as they were given to "trace create".
    if (tePtr->withTag != nullptr) {
        Tcl_ListObjAppendElement(interp, listObjPtr, Tcl_NewStringObj(tePtr->withTag, -1));
    } else {
        Tcl_ListObjAppendElement(interp, listObjPtr, Tcl_NewWideIntObj(tePtr->nodeId));
    }
    // Pattern and flags are read from the library's own trace record, which lives as long as the
    // entry in the table.
    Kez_TreeTrace t = tePtr->traceToken;
    Tcl_ListObjAppendElement(interp, listObjPtr, Tcl_NewStringObj(t->keyPattern != nullptr ? t->keyPattern : "", -1));
    std::string letters = AccessLetters(t->flags);
    Tcl_ListObjAppendElement(interp, listObjPtr, Tcl_NewStringObj(letters.c_str(), -1));
    Tcl_ListObjAppendElement(interp, listObjPtr, Tcl_NewStringObj(tePtr->command, -1));
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

// The names of TABLE that match any pattern of objv[3...].
int MatchingNames(Tcl_Interp *interp, Kez_HashTable *tablePtr, int objc, Tcl_Obj *const *objv)
{
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    Kez_HashSearch search;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(tablePtr, &search); hPtr != nullptr;
         hPtr = Kez_NextHashEntry(&search)) {
        const char *name = static_cast<const char *>(Kez_GetHashKey(tablePtr, hPtr));
        // Without patterns each name counts as a match. With several, the loop stops at the first
        // that fits, so no name is listed twice.
        bool match = (objc == 3);
        for (int i = 3; i < objc && !match; i++) {
            match = Tcl_StringMatch(name, Tcl_GetString(objv[i]));
        }
        if (match) {
            Tcl_ListObjAppendElement(interp, listObjPtr, Tcl_NewStringObj(name, -1));
        }
    }
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

int TraceNamesOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    return MatchingNames(interp, &cmdPtr->traceTable, objc, objv);
}

const Kez_OpSpec traceOps[] = {
    {"create", 1, reinterpret_cast<Kez_Op>(TraceCreateOp), 7, 0, "node key how command ?-whenidle?"},
    {"delete", 1, reinterpret_cast<Kez_Op>(TraceDeleteOp), 3, 0, "traceName ..."},
    {"info", 1, reinterpret_cast<Kez_Op>(TraceInfoOp), 4, 4, "traceName"},
    {"names", 1, reinterpret_cast<Kez_Op>(TraceNamesOp), 3, 0, "?pattern ...?"},
};

int TraceOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    return SubOp(cmdPtr, interp, objc, objv, traceOps);
}

// ---------------------------------------------------------------------
// notify.

constexpr int kNotifyWhenIdle = 0x100;

// The node and the tag are conditions in addition to the event bits. The string is copied by
// NotifyCreateOp, because the guard frees it with the record.
struct NotifySwitches {
    int mask;
    Kez_TreeNode *node;
    char *tag;
};

Kez_SwitchSpec notifySwitches[] = {
    {KEZ_SWITCH_BITMASK, "-allevents", "", nullptr, offsetof(NotifySwitches, mask), 0, KEZ_TREE_NOTIFY_ALL, nullptr},
    {KEZ_SWITCH_BITMASK, "-create", "", nullptr, offsetof(NotifySwitches, mask), 0, KEZ_TREE_NOTIFY_CREATE, nullptr},
    {KEZ_SWITCH_BITMASK, "-delete", "", nullptr, offsetof(NotifySwitches, mask), 0, KEZ_TREE_NOTIFY_DELETE, nullptr},
    {KEZ_SWITCH_BITMASK, "-move", "", nullptr, offsetof(NotifySwitches, mask), 0, KEZ_TREE_NOTIFY_MOVE, nullptr},
    {KEZ_SWITCH_CUSTOM, "-node", "node", nullptr, offsetof(NotifySwitches, node), 0, 0, &nodeSwitch},
    {KEZ_SWITCH_BITMASK, "-relabel", "", nullptr, offsetof(NotifySwitches, mask), 0, KEZ_TREE_NOTIFY_RELABEL,
     nullptr},
    {KEZ_SWITCH_BITMASK, "-sort", "", nullptr, offsetof(NotifySwitches, mask), 0, KEZ_TREE_NOTIFY_SORT, nullptr},
    {KEZ_SWITCH_STRING, "-tag", "string", nullptr, offsetof(NotifySwitches, tag), 0, 0, nullptr},
    {KEZ_SWITCH_BITMASK, "-whenidle", "", nullptr, offsetof(NotifySwitches, mask), 0, kNotifyWhenIdle, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

int NotifyCreateOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    NotifySwitches sw = {0, nullptr, nullptr};
    SwitchFree freer(notifySwitches, &sw);
    nodeSwitch.clientData = cmdPtr->tree;
    // The parse stops at the first word that is no switch; this word and all that follow are the
    // command, so the command needs no quoting as a single word.
    int n = Kez_ParseSwitches(interp, notifySwitches, objc - 3, objv + 3, &sw, KEZ_SWITCH_PARTIAL);
    if (n < 0) {
        return TCL_ERROR;
    }
    auto *nePtr = static_cast<TreeNotifyEntry *>(Kez_AssertCalloc(1, sizeof(TreeNotifyEntry)));
    nePtr->cmdPtr = cmdPtr;
    // No event named: all five (-whenidle alone included, so that such a
    // notifier hears something).
    nePtr->mask = sw.mask;
    // A mask of just kNotifyWhenIdle has no event bit and is filled up the same way as an empty
    // one.
    if ((nePtr->mask & KEZ_TREE_NOTIFY_ALL) == 0) {
        nePtr->mask |= KEZ_TREE_NOTIFY_ALL;
    }
    nePtr->inode = sw.node != nullptr ? sw.node->inode : -1;
    nePtr->tag = sw.tag != nullptr ? Kez_AssertStrdup(sw.tag) : nullptr;
    nePtr->cmdObjPtr = Tcl_NewListObj(objc - 3 - n, objv + 3 + n);
    Tcl_IncrRefCount(nePtr->cmdObjPtr);
    // This one reference stands for the name table and the chain together, and DeleteNotifier
    // gives it up.
    nePtr->refCount = 1;
    char name[48];
    snprintf(name, sizeof(name), "notify%d", cmdPtr->notifyCounter++);
    int isNew;
    nePtr->hashPtr = Kez_CreateHashEntry(&cmdPtr->notifyTable, name, &isNew);
    Kez_SetHashValue(nePtr->hashPtr, nePtr);
    nePtr->link = Kez_Chain_Append(cmdPtr->notifiers, nePtr);
    // The first notifier switches the delivery of all events on, which was limited to deletes
    // until then.
    UpdateQuietness(cmdPtr);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(name, -1));
    return TCL_OK;
}

int NotifyDeleteOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    for (int i = 3; i < objc; i++) {
        Kez_HashEntry *hPtr = FindNamed(interp, &cmdPtr->notifyTable, objv[i], "notify name");
        if (hPtr == nullptr) {
            return TCL_ERROR;
        }
        // Works also from inside the script of the same notifier: the event walk holds the entry,
        // which is marked dead and freed after the walk.
        DeleteNotifier(cmdPtr, static_cast<TreeNotifyEntry *>(Kez_GetHashValue(hPtr)));
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int NotifyInfoOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    const char *name = Tcl_GetString(objv[3]);
    Kez_HashEntry *hPtr = FindNamed(interp, &cmdPtr->notifyTable, objv[3], "notify name");
    if (hPtr == nullptr) {
        return TCL_ERROR;
    }
    auto *nePtr = static_cast<TreeNotifyEntry *>(Kez_GetHashValue(hPtr));
    static const FieldName maskNames[] = {
        {"-create", KEZ_TREE_NOTIFY_CREATE}, {"-delete", KEZ_TREE_NOTIFY_DELETE}, {"-move", KEZ_TREE_NOTIFY_MOVE},
        {"-sort", KEZ_TREE_NOTIFY_SORT}, {"-relabel", KEZ_TREE_NOTIFY_RELABEL}, {"-whenidle", kNotifyWhenIdle},
    };
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    Tcl_ListObjAppendElement(interp, listObjPtr, Tcl_NewStringObj(name, -1));
    Tcl_Obj *maskObjPtr = Tcl_NewListObj(0, nullptr);
    // A notifier created without naming an event shows all five here, as its mask was filled in at
    // creation.
    for (const FieldName &m : maskNames) {
        if (nePtr->mask & m.bit) {
            Tcl_ListObjAppendElement(interp, maskObjPtr, Tcl_NewStringObj(m.name, -1));
        }
    }
    Tcl_ListObjAppendElement(interp, listObjPtr, maskObjPtr);
    Tcl_Obj *textObjPtr = Tcl_NewStringObj(Tcl_GetString(nePtr->cmdObjPtr), -1);
    // The command is wrapped into a list of one element, so its words arrive as one quoted string.
    // The result so has three parts: the name, the list of switches and the command.
    Tcl_ListObjAppendElement(interp, listObjPtr, Tcl_NewListObj(1, &textObjPtr));
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

int NotifyNamesOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    return MatchingNames(interp, &cmdPtr->notifyTable, objc, objv);
}

const Kez_OpSpec notifyOps[] = {
    {"create", 1, reinterpret_cast<Kez_Op>(NotifyCreateOp), 4, 0, "?switches ...? command"},
    {"delete", 1, reinterpret_cast<Kez_Op>(NotifyDeleteOp), 3, 0, "?notifyName ...?"},
    {"info", 1, reinterpret_cast<Kez_Op>(NotifyInfoOp), 4, 4, "notifyName"},
    {"names", 1, reinterpret_cast<Kez_Op>(NotifyNamesOp), 3, 0, "?pattern ...?"},
};

int NotifyOp(TreeCmd *cmdPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    return SubOp(cmdPtr, interp, objc, objv, notifyOps);
}

const char *EventWord(int type)
{
    // The words are the switches of "notify create". RunNotifier passes them to the script, which
    // can tell the events apart by them.
    switch (type) {
    case KEZ_TREE_NOTIFY_CREATE: return "-create";
    case KEZ_TREE_NOTIFY_DELETE: return "-delete";
    case KEZ_TREE_NOTIFY_MOVE: return "-move";
    case KEZ_TREE_NOTIFY_SORT: return "-sort";
    case KEZ_TREE_NOTIFY_RELABEL: return "-relabel";
    default: return "???";
    }
}

// Builds and runs a notifier's script for one event.
int RunNotifier(TreeNotifyEntry *nePtr, int type, int64_t id)
{
    // The stored command is not changed. For the command "cb x" and the creation of node 12 the
    // script is "cb x -create 12".
    Tcl_Obj *cmdObjPtr = Tcl_DuplicateObj(nePtr->cmdObjPtr);
    Tcl_ListObjAppendElement(nullptr, cmdObjPtr, Tcl_NewStringObj(EventWord(type), -1));
    Tcl_ListObjAppendElement(nullptr, cmdObjPtr, Tcl_NewWideIntObj(id));
    return EvalGlobal(nePtr->cmdPtr->interp, cmdObjPtr);
}

void IdleNotifyProc(ClientData clientData)
{
    auto *nePtr = static_cast<TreeNotifyEntry *>(clientData);
    // Cleared before the script runs, so an event that the script itself causes queues a new idle
    // call, with a reference of its own, instead of being lost.
    nePtr->idlePending = false;
    TreeCmd *cmdPtr = nePtr->cmdPtr;
    if (!nePtr->dead && !cmdPtr->deleted) {
        TreeCmdHold hold(cmdPtr);
        Tcl_Interp *interp = cmdPtr->interp;
        // The script may delete the interpreter, which is still needed for the error report and
        // the result below.
        Tcl_Preserve(interp);
        if (RunNotifier(nePtr, nePtr->pendingType, nePtr->pendingId) != TCL_OK) {
            // An idle call has no caller that could receive the error, so it goes to the
            // background handler.
            Tcl_BackgroundError(interp);
        }
        Tcl_ResetResult(interp);
        Tcl_Release(interp);
    }
    // Gives up the reference that was taken when the call was queued. The hold above has ended by
    // now and the instance may be gone, so nothing but the entry is used here.
    ReleaseNotifyEntry(nePtr);
}

int TreeEventProc(ClientData clientData, Kez_TreeNotifyEvent *eventPtr)
{
    auto *cmdPtr = static_cast<TreeCmd *>(clientData);
    // A notifier script may destroy the instance. The walk below reads it after each script, so it
    // must outlive them all.
    TreeCmdHold hold(cmdPtr);
    Kez_Tree tree = cmdPtr->tree;
    int64_t id = eventPtr->inode;
    Kez_TreeNode *node = nullptr;
    // Done before the notifiers and also when there are none, which is why UpdateQuietness keeps
    // delete events switched on.
    if (eventPtr->type == KEZ_TREE_NOTIFY_DELETE) {
        node = Kez_Tree_GetNodeFromIndex(tree, static_cast<long>(id));
        if (node != nullptr) {
            Kez_Tree_ClearTags(tree, node);
        }
    }
    if (Kez_Chain_GetLength(cmdPtr->notifiers) == 0) {
        return TCL_OK;
    }
    // A snapshot of the chain, each entry held: scripts may delete
    // notifiers, later ones included.
    std::vector<TreeNotifyEntry *> entries;
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(cmdPtr->notifiers); link != nullptr;
         link = Kez_Chain_NextLink(link)) {
        auto *nePtr = static_cast<TreeNotifyEntry *>(Kez_Chain_GetValue(link));
        // The reference keeps an entry readable after a script has deleted it; the walk then sees
        // the mark and passes it over.
        nePtr->refCount++;
        entries.push_back(nePtr);
    }
    Tcl_Interp *interp = cmdPtr->interp;
    int result = TCL_OK;
    for (TreeNotifyEntry *nePtr : entries) {
        // After an error or the end of the instance the remaining scripts are not run. The loop
        // goes on without them, so that the releases at the end reach every entry.
        if (result != TCL_OK || cmdPtr->deleted || nePtr->dead) {
            continue;
        }
        // A notifier bound to a node ignores the events of all others, whatever its mask says.
        if (nePtr->inode >= 0 && nePtr->inode != id) {
            continue;
        }
        // Fetched again for each notifier, since the script before it may have deleted the node.
        // The tag test needs a node that exists.
        node = Kez_Tree_GetNodeFromIndex(tree, static_cast<long>(id));
        bool call = (eventPtr->type & nePtr->mask) != 0;
        if (call && nePtr->tag != nullptr) {
            call = node != nullptr && Kez_Tree_HasTag(tree, node, nePtr->tag);
        }
        // The bound node itself is being deleted. This matters even if the mask does not ask for
        // deletes, because the notifier has to go with its node.
        bool ownEnd = nePtr->inode == id && eventPtr->type == KEZ_TREE_NOTIFY_DELETE;
        // Deferred delivery, one call for a burst of events; the last event
        // of a node-bound notifier, after which it is gone, comes at once.
        if (call && (nePtr->mask & kNotifyWhenIdle) && !ownEnd) {
            // A call already waiting covers this event too. Only the first event of the burst is
            // recorded, and the script runs once.
            if (!nePtr->idlePending) {
                nePtr->idlePending = true;
                nePtr->pendingType = eventPtr->type;
                nePtr->pendingId = id;
                // The idle call keeps the entry alive by itself. IdleNotifyProc releases this
                // reference, or DeleteNotifier if it cancels the call.
                nePtr->refCount++;
                Tcl_DoWhenIdle(IdleNotifyProc, nePtr);
            }
        } else if (call) {
            result = RunNotifier(nePtr, eventPtr->type, id);
            if (result == TCL_OK) {
                // A script that succeeds must not leave its result in the interpreter, where it
                // would mix with that of the running operation. After a failure the message is
                // kept for the caller.
                Tcl_ResetResult(interp);
            }
        }
        // Ids of deleted nodes name nothing any more, so the notifier could not fire again. On a
        // deleted instance the teardown removes it instead.
        if (ownEnd && !cmdPtr->deleted) {
            DeleteNotifier(cmdPtr, nePtr);
        }
    }
    for (TreeNotifyEntry *nePtr : entries) {
        ReleaseNotifyEntry(nePtr);
    }
    // Codes such as "break" also stop the walk and are passed on as an error, so the library sees
    // just two outcomes.
    return result == TCL_OK ? TCL_OK : TCL_ERROR;
}

// ---------------------------------------------------------------------
// The instance command.

const Kez_OpSpec treeOps[] = {
    {"ancestor", 2, reinterpret_cast<Kez_Op>(AncestorOp), 4, 4, "node1 node2"},
    {"append", 4, reinterpret_cast<Kez_Op>(AppendOp), 4, 0, "node key ?value ...?"},
    {"apply", 4, reinterpret_cast<Kez_Op>(ApplyOp), 3, 0, "node ?switches ...?"},
    {"attach", 2, reinterpret_cast<Kez_Op>(AttachOp), 3, 0, "tree ?switches ...?"},
    {"children", 2, reinterpret_cast<Kez_Op>(ChildrenOp), 3, 5, "node ?first? ?last?"},
    {"copy", 2, reinterpret_cast<Kez_Op>(CopyOp), 4, 0, "parent ?tree? node ?switches ...?"},
    {"degree", 3, reinterpret_cast<Kez_Op>(DegreeOp), 3, 0, "node"},
    {"delete", 3, reinterpret_cast<Kez_Op>(DeleteOp), 2, 0, "?node ...?"},
    {"depth", 3, reinterpret_cast<Kez_Op>(DepthOp), 2, 3, "?node?"},
    {"dir", 2, reinterpret_cast<Kez_Op>(DirOp), 4, 0, "node path ?switches ...?"},
    {"dump", 3, reinterpret_cast<Kez_Op>(DumpOp), 3, 0, "node ?switches ...?"},
    {"dup", 3, reinterpret_cast<Kez_Op>(DupOp), 2, 3, "node"},
    {"exists", 3, reinterpret_cast<Kez_Op>(ExistsOp), 3, 4, "node ?fileName?"},
    {"export", 3, reinterpret_cast<Kez_Op>(ExportOp), 2, 0, "format ?switches ...?"},
    {"find", 4, reinterpret_cast<Kez_Op>(FindOp), 3, 0, "node ?switches ...?"},
    {"findchild", 5, reinterpret_cast<Kez_Op>(FindChildOp), 4, 4, "node label"},
    {"firstchild", 3, reinterpret_cast<Kez_Op>(FirstChildOp), 3, 3, "node"},
    {"get", 1, reinterpret_cast<Kez_Op>(GetOp), 3, 5, "node ?fieldName? ?defValue?"},
    {"import", 2, reinterpret_cast<Kez_Op>(ImportOp), 2, 0, "format ?switches ...?"},
    {"index", 3, reinterpret_cast<Kez_Op>(IndexOp), 3, 3, "label|list"},
    {"insert", 3, reinterpret_cast<Kez_Op>(InsertOp), 3, 0, "parent ?switches ...?"},
    {"isancestor", 3, reinterpret_cast<Kez_Op>(IsAncestorOp), 4, 4, "node1 node2"},
    {"isbefore", 3, reinterpret_cast<Kez_Op>(IsBeforeOp), 4, 4, "node1 node2"},
    {"isleaf", 3, reinterpret_cast<Kez_Op>(IsLeafOp), 3, 3, "node"},
    {"isroot", 3, reinterpret_cast<Kez_Op>(IsRootOp), 3, 3, "node"},
    {"keys", 1, reinterpret_cast<Kez_Op>(KeysOp), 3, 0, "node ?node...?"},
    {"label", 3, reinterpret_cast<Kez_Op>(LabelOp), 3, 4, "node ?newLabel?"},
    {"lappend", 3, reinterpret_cast<Kez_Op>(LappendOp), 4, 0, "node fieldName ?value ...?"},
    {"lastchild", 3, reinterpret_cast<Kez_Op>(LastChildOp), 3, 3, "node"},
    {"move", 1, reinterpret_cast<Kez_Op>(MoveOp), 4, 0, "node newParent ?switches ...?"},
    {"names", 2, reinterpret_cast<Kez_Op>(NamesOp), 3, 4, "node ?fieldName?"},
    {"next", 4, reinterpret_cast<Kez_Op>(NextOp), 3, 3, "node"},
    {"nextsibling", 5, reinterpret_cast<Kez_Op>(NextSiblingOp), 3, 3, "node"},
    {"notify", 2, reinterpret_cast<Kez_Op>(NotifyOp), 2, 0, "args ..."},
    {"parent", 3, reinterpret_cast<Kez_Op>(ParentOp), 3, 3, "node"},
    {"path", 3, reinterpret_cast<Kez_Op>(PathOp), 3, 0, "path ?args ...?"},
    {"position", 2, reinterpret_cast<Kez_Op>(PositionOp), 3, 0, "?switches ...? node..."},
    {"previous", 5, reinterpret_cast<Kez_Op>(PreviousOp), 3, 3, "node"},
    {"prevsibling", 5, reinterpret_cast<Kez_Op>(PrevSiblingOp), 3, 3, "node"},
    {"restore", 2, reinterpret_cast<Kez_Op>(RestoreOp), 3, 0, "node ?switches ...?"},
    {"root", 2, reinterpret_cast<Kez_Op>(RootOp), 2, 2, ""},
    {"set", 2, reinterpret_cast<Kez_Op>(SetOp), 3, 0, "node ?fieldName value ...?"},
    {"size", 2, reinterpret_cast<Kez_Op>(SizeOp), 3, 3, "node"},
    {"sort", 2, reinterpret_cast<Kez_Op>(SortOp), 3, 0, "node ?switches ...?"},
    {"tag", 2, reinterpret_cast<Kez_Op>(TagOp), 3, 0, "args ..."},
    {"trace", 2, reinterpret_cast<Kez_Op>(TraceOp), 2, 0, "args ..."},
    {"type", 2, reinterpret_cast<Kez_Op>(TypeOp), 4, 4, "node fieldName"},
    {"unset", 1, reinterpret_cast<Kez_Op>(UnsetOp), 3, 0, "node ?fieldName ...?"},
};
// The rows of treeOps must stay sorted by name, as TreeInstObjCmd asks for a binary search. The
// word counts in them include the instance name and the operation, and the procedures rely on them
// when they read objv.
constexpr int numTreeOps = sizeof(treeOps) / sizeof(treeOps[0]);
static_assert(numTreeOps == 48, "the instance command has 48 operations");

int TreeInstObjCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    auto *cmdPtr = static_cast<TreeCmd *>(clientData);
    auto *proc = reinterpret_cast<TreeOpProc *>(
        Kez_GetOpFromObj(interp, numTreeOps, treeOps, 1, objc, objv, KEZ_OP_BINARY_SEARCH));
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    // Taken before the operation runs, since any script it calls may delete this command. If that
    // happens, the teardown takes place when the hold ends, after the operation has returned its
    // code.
    TreeCmdHold hold(cmdPtr);
    return (*proc)(cmdPtr, interp, objc, objv);
}

Kez_CmdSpec cmdSpec = {"tree", TreeObjCmd, nullptr, nullptr};

} // namespace

extern "C" int Kez_TreeCmdInitProc(Tcl_Interp *interp)
{
    // The specification is one static record for all interpreters, so the client data is set to
    // this interpreter's record right before the command is created from it.
    cmdSpec.clientData = GetTreeCommandData(interp);
    return Kez_InitCmd(interp, "::kez", &cmdSpec);
}
