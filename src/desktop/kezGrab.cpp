/*
 * kezGrab.cpp --
 *
 *	The grab command: a stack of Tk grabs for nested modal windows.  Tk
 *	holds one grab per display; pushing sets Tk's grab and remembers the
 *	ones below, popping releases the top and sets the one below again.
 *	Before every operation the stack is checked against Tk's own current
 *	grab, which scripts may have changed behind its back.
 */

#include <cstdio>
#include <cstring>

#include <tkInt.h>

#include "kez.h"
#include "kezChain.h"
#include "kezDesktopCmds.h"
#include "kezHash.h"
#include "kezOp.h"
#include "kezSwitch.h"

namespace {

// Key of the per-interpreter GrabState. Kez_GrabCmdInitProc looks the state up under it before
// creating one, so initializing twice in one interpreter keeps the existing stack.
const char kAssocKey[] = "KEZ Grab Command Data";

// Tk's own flag bit for a global grab in its display record.  The grab
// window read is the one Tk's "grab current" reports: the grab as it will
// be once Tk has processed its queued grab events.
constexpr int kTkGrabGlobal = 1;

struct GrabState;

// One record per grabbed window, shared by all stack entries for that window, so a single event
// handler serves them all. It lives as long as refCount is above zero: pushing .a twice gives two
// GrabEntry records and one GrabWindow with refCount 2.
struct GrabWindow {
    Tk_Window tkwin;            /* NULL once destroyed. */
    GrabState *statePtr;
    int refCount;               /* Stack entries using this record. */
    Kez_HashEntry *hashPtr;
};

// One level of the stack. The kind of grab is kept here and not in GrabWindow, because the same
// window can be stacked once as local and once as global, and PopOp must set again the kind that
// was asked for.
struct GrabEntry {
    GrabWindow *winPtr;
    int global;
    // Own link in the chain, so that RemoveEntry can unlink the entry without searching for it.
    Kez_ChainLink *link;
};

struct GrabState {
    Tcl_Interp *interp;
    Kez_Chain *stack;           /* Top at the head. */
    Tk_Window tkMain;
    Kez_HashTable windowTable;  /* Tk window -> GrabWindow. */
    int debug;
};

GrabEntry *TopEntry(GrabState *statePtr)
{
    Kez_ChainLink *link = Kez_Chain_FirstLink(statePtr->stack);
    return (link == nullptr) ? nullptr
                             : static_cast<GrabEntry *>(Kez_Chain_GetValue(link));
}

void WindowEventProc(ClientData clientData, XEvent *eventPtr);

// Drops one reference and tears the record down with the last one. The caller must own a reference
// and must not use gwPtr afterwards.
void ReleaseWindowRecord(GrabWindow *gwPtr)
{
    if (--gwPtr->refCount > 0) {
        return;
    }
    // WindowEventProc clears tkwin after deleting the handler itself, so a null window means there
    // is no handler left to delete. For a live window the mask, procedure and client data must be
    // those given in AddEntry, or Tk would keep a handler pointing at freed memory.
    if (gwPtr->tkwin != nullptr) {
        Tk_DeleteEventHandler(gwPtr->tkwin, StructureNotifyMask,
                              WindowEventProc, gwPtr);
    }
    // The table entry goes before the record, since hashPtr is read from it. A stale entry would
    // also hand out the freed record if a later window got the same address.
    Kez_DeleteHashEntry(&gwPtr->statePtr->windowTable, gwPtr->hashPtr);
    Kez_Free(gwPtr);
}

// Puts a new entry on top without touching Tk's grab. Callers call it after Tk_Grab has succeeded,
// so a grab that Tk refused does not reach the stack.
void AddEntry(GrabState *statePtr, Tk_Window tkwin, int global)
{
    int isNew;
    // The window pointer itself is the key (KEZ_ONE_WORD_KEYS). A window already on the stack is
    // found again here and just gains a reference.
    Kez_HashEntry *hPtr = Kez_CreateHashEntry(
        &statePtr->windowTable, reinterpret_cast<char *>(tkwin), &isNew);
    GrabWindow *gwPtr;
    if (isNew) {
        gwPtr = static_cast<GrabWindow *>(Kez_AssertCalloc(1, sizeof(GrabWindow)));
        gwPtr->tkwin = tkwin;
        gwPtr->statePtr = statePtr;
        gwPtr->refCount = 1;
        gwPtr->hashPtr = hPtr;
        Kez_SetHashValue(hPtr, gwPtr);
        Tk_CreateEventHandler(tkwin, StructureNotifyMask, WindowEventProc,
                              gwPtr);
    } else {
        gwPtr = static_cast<GrabWindow *>(Kez_GetHashValue(hPtr));
        gwPtr->refCount++;
    }
    auto *entryPtr = static_cast<GrabEntry *>(Kez_AssertMalloc(sizeof(GrabEntry)));
    entryPtr->winPtr = gwPtr;
    entryPtr->global = global;
    entryPtr->link = Kez_Chain_Prepend(statePtr->stack, entryPtr);
}

// Unlinks and frees the entry; RELEASE also gives up Tk's grab on it.
void RemoveEntry(GrabState *statePtr, GrabEntry *entryPtr, bool release)
{
    // entryPtr is freed by the end of this function, so callers must fetch the top again with
    // TopEntry.
    Kez_Chain_DeleteLink(statePtr->stack, entryPtr->link);
    // The ungrab has to come before ReleaseWindowRecord, which may free winPtr. Tk_Ungrab does
    // nothing when Tk's grab is on some other window, so this cannot take away a grab that a
    // script set elsewhere.
    if (release && entryPtr->winPtr->tkwin != nullptr) {
        Tk_Ungrab(entryPtr->winPtr->tkwin);
    }
    ReleaseWindowRecord(entryPtr->winPtr);
    Kez_Free(entryPtr);
}

// A destroyed window leaves the stack; Tk has released its grab itself.
void WindowEventProc(ClientData clientData, XEvent *eventPtr)
{
    if (eventPtr->type != DestroyNotify) {
        return;
    }
    auto *gwPtr = static_cast<GrabWindow *>(clientData);
    GrabState *statePtr = gwPtr->statePtr;
    Tk_DeleteEventHandler(gwPtr->tkwin, StructureNotifyMask, WindowEventProc,
                          gwPtr);
    // From here on no code may pass this window to Tk; the null pointer also keeps
    // ReleaseWindowRecord from deleting the handler a second time.
    gwPtr->tkwin = nullptr;
    // The record goes with its last entry: hold it while walking.
    gwPtr->refCount++;
    // RemoveEntry frees the link, so its successor is fetched first. With two entries for the
    // window, refCount runs from 2 to 3 by the hold, down to 1 in the walk, and to 0 in the
    // release after it, which frees the record. The entry left on top is not grabbed here.
    Kez_ChainLink *next;
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(statePtr->stack);
         link != nullptr; link = next) {
        next = Kez_Chain_NextLink(link);
        auto *entryPtr = static_cast<GrabEntry *>(Kez_Chain_GetValue(link));
        if (entryPtr->winPtr == gwPtr) {
            RemoveEntry(statePtr, entryPtr, false);
        }
    }
    ReleaseWindowRecord(gwPtr);
}

TkDisplay *DisplayOf(Tk_Window tkwin)
{
    return reinterpret_cast<TkWindow *>(tkwin)->dispPtr;
}

// Reads the grab from Tk's internal display record, for the display of the main window. tkMain
// must be valid, which GrabCmd ensures before each operation. globalPtr may be null; when no
// window is returned, the flag stored through it means nothing.
Tk_Window CurrentTkGrab(GrabState *statePtr, int *globalPtr)
{
    TkDisplay *dispPtr = DisplayOf(statePtr->tkMain);
    if (globalPtr != nullptr) {
        *globalPtr = (dispPtr->grabFlags & kTkGrabGlobal) ? 1 : 0;
    }
    return reinterpret_cast<Tk_Window>(dispPtr->eventualGrabWinPtr);
}

// A window whose destruction has begun (its <Destroy> bindings run, or
// those of its children): Tk drops its grab once they are through, and a
// stack entry made for it now would never see its destroy event.
bool IsDying(Tk_Window tkwin)
{
    return (reinterpret_cast<TkWindow *>(tkwin)->flags & TK_ALREADY_DEAD) != 0;
}

int RefuseDying(Tcl_Interp *interp, Tk_Window tkwin)
{
    Tcl_SetObjResult(interp, Tcl_ObjPrintf(
        "can't grab \"%s\": the window is being destroyed",
        Tk_PathName(tkwin)));
    return TCL_ERROR;
}

// Brings the stack in line with Tk's grab before an operation runs; fails
// (after emptying the stack) when Tk has no grab but the stack has one.
int CheckConsistency(GrabState *statePtr, Tcl_Interp *interp)
{
    int global;
    Tk_Window current = CurrentTkGrab(statePtr, &global);
    GrabEntry *topPtr = TopEntry(statePtr);
    // A grab going away with its window counts as gone already, unless it
    // is the top's, whose entries its destroy event still clears.
    if (current != nullptr && IsDying(current) &&
        (topPtr == nullptr || topPtr->winPtr->tkwin != current)) {
        current = nullptr;
    }
    if (current != nullptr) {
        // Tk's grab is on another window than the top, so the top entry is replaced by one for
        // Tk's grab and the entries below stay. With .a over .b on the stack and Tk's grab on .c,
        // the result is .c over .b.
        if (topPtr != nullptr && topPtr->winPtr->tkwin != current) {
            Kez_Warn("current grab %s is not the topmost on grab stack %s\n",
                     Tk_PathName(current),
                     (topPtr->winPtr->tkwin != nullptr)
                         ? Tk_PathName(topPtr->winPtr->tkwin)
                         : "");
            RemoveEntry(statePtr, topPtr, true);
            // Uses the global flag read from Tk at the start, so the adopted entry has the kind of
            // the grab found. If Tk refuses, the grab is simply not recorded.
            if (Tk_Grab(interp, current, global) == TCL_OK) {
                AddEntry(statePtr, current, global);
            }
            // A refusal by Tk_Grab leaves a message in the interpreter, which must not show up in
            // the result of the operation about to run.
            Tcl_ResetResult(interp);
        }
        return TCL_OK;
    }
    if (topPtr == nullptr) {
        return TCL_OK;
    }
    // Built before the loop, which frees the entry the name is taken from. As the stack is empty
    // afterwards, the error stops this one operation and the next call passes the check.
    Tcl_Obj *msgObjPtr = Tcl_ObjPrintf(
        "no current grab: releasing grab stack: top=\"%s\"",
        (topPtr->winPtr->tkwin != nullptr) ? Tk_PathName(topPtr->winPtr->tkwin)
                                           : "");
    while ((topPtr = TopEntry(statePtr)) != nullptr) {
        RemoveEntry(statePtr, topPtr, true);
    }
    Tcl_SetObjResult(interp, msgObjPtr);
    return TCL_ERROR;
}

// Called by the operations before they change anything, so the printed stack is the state after
// CheckConsistency but before the operation itself. The top is printed first.
void DebugReport(GrabState *statePtr, const char *op, const char *name)
{
    if (!statePtr->debug) {
        return;
    }
    fprintf(stderr, "grab %s %s\n", op, name);
    fprintf(stderr, "Grab stack:\n");
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(statePtr->stack);
         link != nullptr; link = Kez_Chain_NextLink(link)) {
        auto *entryPtr = static_cast<GrabEntry *>(Kez_Chain_GetValue(link));
        fprintf(stderr, "  %s %s\n",
                (entryPtr->winPtr->tkwin != nullptr)
                    ? Tk_PathName(entryPtr->winPtr->tkwin)
                    : "",
                entryPtr->global ? "global" : "local");
    }
}

const char *EntryPath(const GrabEntry *entryPtr)
{
    return (entryPtr->winPtr->tkwin != nullptr)
               ? Tk_PathName(entryPtr->winPtr->tkwin)
               : "";
}

Tk_Window NameToWindow(GrabState *statePtr, Tcl_Interp *interp,
                       Tcl_Obj *objPtr)
{
    return Tk_NameToWindow(interp, Tcl_GetString(objPtr), statePtr->tkMain);
}

// Common signature of the operations. They run from GrabCmd after the argument count and the stack
// have been checked; SetOp can also be reached without the count check and does its own.
typedef int (GrabProc)(GrabState *statePtr, Tcl_Interp *interp, int objc,
                       Tcl_Obj *const *objv);

int CurrentOp(GrabState *statePtr, Tcl_Interp *interp, int objc,
              Tcl_Obj *const *objv)
{
    GrabEntry *topPtr = TopEntry(statePtr);
    if (topPtr == nullptr) {
        return TCL_OK;
    }
    if (objc == 3) {
        if (NameToWindow(statePtr, interp, objv[2]) == nullptr) {
            return TCL_ERROR;
        }
        Tcl_SetObjResult(interp, Tcl_NewStringObj(EntryPath(topPtr), -1));
        return TCL_OK;
    }
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    // Without a window name the answer comes from Tk and not from the stack: one path for each
    // display that has a grab, so grabs on displays other than the main window's are listed too.
    for (TkDisplay *dispPtr = TkGetDisplayList(); dispPtr != nullptr;
         dispPtr = dispPtr->nextPtr) {
        if (dispPtr->eventualGrabWinPtr != nullptr) {
            Tcl_ListObjAppendElement(
                interp, listObjPtr,
                Tcl_NewStringObj(dispPtr->eventualGrabWinPtr->pathName, -1));
        }
    }
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

int DebugOp(GrabState *statePtr, Tcl_Interp *interp, int,
            Tcl_Obj *const *objv)
{
    // Tcl stores the value only if the word is a valid boolean; otherwise the old setting stays
    // and Tcl's message becomes the error.
    return Tcl_GetBooleanFromObj(interp, objv[2], &statePtr->debug);
}

int EmptyOp(GrabState *statePtr, Tcl_Interp *interp, int, Tcl_Obj *const *)
{
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(TopEntry(statePtr) == nullptr));
    return TCL_OK;
}

int ListOp(GrabState *statePtr, Tcl_Interp *interp, int, Tcl_Obj *const *)
{
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    // The result is a flat list of path and kind in turn, top first: a local grab on .dlg over a
    // global one on .main gives ".dlg local .main global".
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(statePtr->stack);
         link != nullptr; link = Kez_Chain_NextLink(link)) {
        auto *entryPtr = static_cast<GrabEntry *>(Kez_Chain_GetValue(link));
        Tcl_ListObjAppendElement(interp, listObjPtr,
                                 Tcl_NewStringObj(EntryPath(entryPtr), -1));
        Tcl_ListObjAppendElement(
            interp, listObjPtr,
            Tcl_NewStringObj(entryPtr->global ? "global" : "local", -1));
    }
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

int PopOp(GrabState *statePtr, Tcl_Interp *interp, int objc,
          Tcl_Obj *const *objv)
{
    DebugReport(statePtr, "pop", (objc == 3) ? Tcl_GetString(objv[2]) : "");
    GrabEntry *topPtr = TopEntry(statePtr);
    if (topPtr == nullptr) {
        return TCL_OK;
    }
    if (objc == 3) {
        Tk_Window tkwin = NameToWindow(statePtr, interp, objv[2]);
        if (tkwin == nullptr) {
            return TCL_ERROR;
        }
        // Naming a window guards against popping someone else's grab: if it is not the top, the
        // stack stays as it is and the script gets a warning but no error.
        if (tkwin != topPtr->winPtr->tkwin) {
            Kez_Warn("This is no grab on this window %s, it's on %s\n",
                     Tk_PathName(tkwin), EntryPath(topPtr));
            return TCL_OK;
        }
    }
    RemoveEntry(statePtr, topPtr, true);
    topPtr = TopEntry(statePtr);
    if (topPtr == nullptr || topPtr->winPtr->tkwin == nullptr) {
        return TCL_OK;
    }
    // Sets the grab below again with its stored kind. With .dlg local over .main global, a pop
    // ungrabs .dlg, grabs .main globally and returns ".main". After the last entry the result is
    // empty.
    if (Tk_Grab(interp, topPtr->winPtr->tkwin, topPtr->global) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(EntryPath(topPtr), -1));
    return TCL_OK;
}

// Both switches write to the one int that PushOp passes as the record and differ in the value they
// carry, 1 or 0. Without a switch PushOp's initial 0 stands, a local grab.
Kez_SwitchSpec pushSwitches[] = {
    {KEZ_SWITCH_VALUE, "-global", "", nullptr, 0, 0, 1, nullptr},
    {KEZ_SWITCH_VALUE, "-local", "", nullptr, 0, 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

int PushOp(GrabState *statePtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    DebugReport(statePtr, "push", Tcl_GetString(objv[2]));
    Tk_Window tkwin = NameToWindow(statePtr, interp, objv[2]);
    if (tkwin == nullptr) {
        return TCL_ERROR;
    }
    int global = 0;
    // The switches follow the window name, so parsing starts at the fourth word.
    if (Kez_ParseSwitches(interp, pushSwitches, objc - 3, objv + 3, &global,
                          0) < 0) {
        return TCL_ERROR;
    }
    if (IsDying(tkwin)) {
        return RefuseDying(interp, tkwin);
    }
    // The former top needs no ungrab: Tk releases an earlier grab of the same application when a
    // new one is set. Tk can still refuse, for example a global grab on a window that is not
    // viewable, and the stack is then unchanged.
    if (Tk_Grab(interp, tkwin, global) != TCL_OK) {
        return TCL_ERROR;
    }
    AddEntry(statePtr, tkwin, global);
    return TCL_OK;
}

int ReleaseOp(GrabState *statePtr, Tcl_Interp *, int, Tcl_Obj *const *objv)
{
    DebugReport(statePtr, "release", Tcl_GetString(objv[2]));
    GrabEntry *topPtr = TopEntry(statePtr);
    if (topPtr == nullptr) {
        return TCL_OK;
    }
    // An unknown name is no error here: the window may be gone already.
    Tk_Window tkwin = Tk_NameToWindow(nullptr, Tcl_GetString(objv[2]),
                                      statePtr->tkMain);
    // Only the top can be released; any other window leaves the stack alone. Unlike PopOp, this
    // does not set the grab below again.
    if (tkwin != nullptr && tkwin == topPtr->winPtr->tkwin) {
        RemoveEntry(statePtr, topPtr, true);
    }
    return TCL_OK;
}

int SetOp(GrabState *statePtr, Tcl_Interp *interp, int objc,
          Tcl_Obj *const *objv)
{
    // Accepts the word "set" and "-global" as optional, in that order, and needs exactly one word
    // after them. For "grab set -global .w" objc is 4 and i ends at 3; for "grab .w" objc is 2 and
    // i stays at 1.
    int i = 1;
    if (i < objc && strcmp(Tcl_GetString(objv[i]), "set") == 0) {
        i++;
    }
    int global = 0;
    if (i < objc && strcmp(Tcl_GetString(objv[i]), "-global") == 0) {
        global = 1;
        i++;
    }
    if (objc - i != 1) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
            "wrong # arguments: should be grab set ?-global? windowName", -1));
        return TCL_ERROR;
    }
    DebugReport(statePtr, "set", Tcl_GetString(objv[i]));
    Tk_Window tkwin = NameToWindow(statePtr, interp, objv[i]);
    if (tkwin == nullptr) {
        return TCL_ERROR;
    }
    // Checked before the top entry is removed, so a refused window costs the stack nothing.
    if (IsDying(tkwin)) {
        return RefuseDying(interp, tkwin);
    }
    GrabEntry *topPtr = TopEntry(statePtr);
    // A different window or kind replaces the top instead of covering it. With .a over .b, "grab
    // set .c" leaves .c over .b, where a push would leave .c over .a over .b.
    if (topPtr != nullptr &&
        (topPtr->winPtr->tkwin != tkwin || topPtr->global != global)) {
        RemoveEntry(statePtr, topPtr, true);
    }
    if (Tk_Grab(interp, tkwin, global) != TCL_OK) {
        return TCL_ERROR;
    }
    AddEntry(statePtr, tkwin, global);
    return TCL_OK;
}

int StatusOp(GrabState *statePtr, Tcl_Interp *interp, int,
             Tcl_Obj *const *objv)
{
    Tk_Window tkwin = NameToWindow(statePtr, interp, objv[2]);
    if (tkwin == nullptr) {
        return TCL_ERROR;
    }
    const char *status = "none";
    // The walk goes from the top down and stops at the first match, so for a window stacked more
    // than once the uppermost entry decides. A window lower in the stack also reports its kind,
    // though Tk's grab is not on it at that moment.
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(statePtr->stack);
         link != nullptr; link = Kez_Chain_NextLink(link)) {
        auto *entryPtr = static_cast<GrabEntry *>(Kez_Chain_GetValue(link));
        if (entryPtr->winPtr->tkwin == tkwin) {
            status = entryPtr->global ? "global" : "local";
            break;
        }
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(status, -1));
    return TCL_OK;
}

int TopOp(GrabState *statePtr, Tcl_Interp *interp, int, Tcl_Obj *const *)
{
    GrabEntry *topPtr = TopEntry(statePtr);
    if (topPtr != nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(EntryPath(topPtr), -1));
    }
    return TCL_OK;
}

// The operations are stored under the generic Kez_Op type; GrabCmd casts back to GrabProc before
// calling, so each function in the table must have exactly that signature.
#define OP(p) reinterpret_cast<Kez_Op>(p)

// Must stay sorted by name, because GrabCmd looks operations up by binary search. The first number
// is the shortest abbreviation accepted: pop and push, like set and status, share a first letter
// and need two. The argument counts include "grab" and the operation word, and a maximum of 0 sets
// no limit; operations that read objv[2] unchecked rely on a minimum of 3.
const Kez_OpSpec grabOps[] = {
    {"current", 1, OP(CurrentOp), 2, 3, "?windowName?"},
    {"debug", 1, OP(DebugOp), 3, 3, "bool"},
    {"empty", 1, OP(EmptyOp), 2, 2, ""},
    {"list", 1, OP(ListOp), 2, 2, ""},
    {"pop", 2, OP(PopOp), 2, 3, "?windowName?"},
    {"push", 2, OP(PushOp), 3, 0, "windowName ?switches ...?"},
    {"release", 1, OP(ReleaseOp), 3, 3, "windowName"},
    {"set", 2, OP(SetOp), 3, 4, "?-global? windowName"},
    {"status", 2, OP(StatusOp), 3, 3, "windowName"},
    {"top", 1, OP(TopOp), 2, 2, ""},
};
constexpr int numGrabOps = sizeof(grabOps) / sizeof(grabOps[0]);

int GrabCmd(ClientData clientData, Tcl_Interp *interp, int objc,
            Tcl_Obj *const *objv)
{
    auto *statePtr = static_cast<GrabState *>(clientData);
    auto *proc = reinterpret_cast<GrabProc *>(Kez_GetOpFromObj(
        interp, numGrabOps, grabOps, 1, objc, objv, KEZ_OP_BINARY_SEARCH));
    if (proc == nullptr) {
        // "grab .w" and "grab -global .w" set a grab, as Tk's grab does.
        const char *word = (objc > 1) ? Tcl_GetString(objv[1]) : "";
        if (word[0] != '.' && strcmp(word, "-global") != 0) {
            return TCL_ERROR;
        }
        // Discards the lookup's error message, as the word turned out to be a window path or
        // "-global" and not a bad operation.
        Tcl_ResetResult(interp);
        proc = SetOp;
    }
    // Looked up at each call: the main window may have been destroyed.
    statePtr->tkMain = Tk_MainWindow(interp);
    if (statePtr->tkMain == nullptr) {
        return TCL_ERROR;
    }
    // Has to follow the tkMain lookup, which supplies the display to check. On failure the
    // operation does not run and the message from CheckConsistency is the result.
    if (CheckConsistency(statePtr, interp) != TCL_OK) {
        return TCL_ERROR;
    }
    return (*proc)(statePtr, interp, objc, objv);
}

void GrabInterpDeleteProc(ClientData clientData, Tcl_Interp *)
{
    auto *statePtr = static_cast<GrabState *>(clientData);
    GrabEntry *entryPtr;
    // Entries go before the chain and the table, because releasing a window record deletes its Tk
    // event handler and its table entry. A handler left behind would be called with freed memory.
    // Tk's own grab is not touched.
    while ((entryPtr = TopEntry(statePtr)) != nullptr) {
        RemoveEntry(statePtr, entryPtr, false);
    }
    Kez_Chain_Destroy(statePtr->stack);
    Kez_DeleteHashTable(&statePtr->windowTable);
    Kez_Free(statePtr);
}

} // namespace

// Creates the grab stack of the interpreter and registers ::kez::grab.
extern "C" int Kez_GrabCmdInitProc(Tcl_Interp *interp)
{
    auto *statePtr =
        static_cast<GrabState *>(Tcl_GetAssocData(interp, kAssocKey, nullptr));
    if (statePtr == nullptr) {
        statePtr = static_cast<GrabState *>(Kez_AssertCalloc(1, sizeof(GrabState)));
        statePtr->interp = interp;
        statePtr->stack = Kez_Chain_Create();
        statePtr->tkMain = Tk_MainWindow(interp);
        Kez_InitHashTable(&statePtr->windowTable, KEZ_ONE_WORD_KEYS);
        // Ties the state to the interpreter: GrabInterpDeleteProc frees it when the interpreter is
        // deleted, so nothing else may free it.
        Tcl_SetAssocData(interp, kAssocKey, GrabInterpDeleteProc, statePtr);
    }
    static Kez_CmdSpec spec = {"grab", GrabCmd, nullptr, nullptr};
    spec.clientData = statePtr;
    return Kez_InitCmd(interp, "::kez", &spec);
}
