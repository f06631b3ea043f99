/*
 * kezKiosk.cpp --
 *
 *	The kiosk command: a Tk toplevel that covers its screen, stays at the
 *	bottom and acts as the screen's window manager.  It takes substructure
 *	redirection on the root window and hands every foreign toplevel that
 *	asks to be mapped to a script, with its id, size and title; the script
 *	decides what happens to it (for instance, embedding).
 *
 *	Client properties come from other programs: they are read under an X
 *	error trap and parsed by the checked readers below, and a client's
 *	title reaches the script only as a list element, never as code.
 */

#include <cstddef>
#include <cstdio>
#include <cstring>

#include <tkInt.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include "kez.h"
#include "kezConfig.h"
#include "kezDesktopCmds.h"
#include "kezDesktopInt.h"
#include "kezHash.h"
#include "kezOp.h"
#include "kezWindow.h"

namespace {

/* Kiosk flags. */
constexpr int FOLLOW_SCREEN = 0x2;
constexpr int KIOSK_FOCUS = 0x10;

// Declared ahead because each KioskClient points back to its kiosk, while the kiosk's table holds
// the clients.
struct Kiosk;

// One record per foreign toplevel that has asked to be mapped. HandleMapRequest creates it through
// NewClient and fills in hashPtr afterwards; FreeClient removes it when the window is destroyed or
// the kiosk ends. The record owns resName and resClass. It starts zeroed, so any property that is
// missing or unreadable simply leaves its field at 0 or NULL.
struct KioskClient {
    Kiosk *kioskPtr;
    Kez_HashEntry *hashPtr;
    Window window;
    int width, height;          /* 0 until known. */
    char *resName, *resClass;   /* Class hint copies. */
    Window transientFor;        /* 0: none. */
    int flags;                  /* KEZ_KIOSK_* bits. */
    Window group;
};

// The state of one kiosk, reached both from the Tk handlers (as their client data) and from
// kioskTable. It can outlive its toplevel: TearDown clears tkwin and leaves the memory to
// Tcl_EventuallyFree, so code that runs late has to test tkwin before using it.
struct Kiosk {
    int flags;
    Tcl_Interp *interp;
    Display *display;
    Tk_Window tkwin;            /* NULL once destroyed. */
    Kez_HashEntry *hashPtr;
    Kez_HashTable clientTable;  /* X window -> KioskClient. */
    Window root;
    Tcl_Obj *cmdObjPtr;         /* -command, may be NULL. */
};

// Toplevel -> Kiosk, for the whole process: kiosks of other interpreters
// stay registered when a new interpreter starts.
Kez_HashTable kioskTable;
// Tells FindKiosk whether kioskTable may be searched at all, and keeps a second interpreter's
// start-up from initialising the table again and dropping the kiosks already in it.
bool kioskTableReady = false;

struct KioskAtoms {
    Display *display;
    Atom takeFocus, saveYourself, deleteWindow, wmState, wmProtocols;
};
// A single cache for the process, valid for the display it names. NewClient and SetWmState read it
// without a check, so CreateOp calls InternAtoms before any client can turn up.
KioskAtoms atoms = {nullptr, None, None, None, None, None};

// Atoms are numbered per X server, hence the comparison by display. The False argument makes the
// server create a name it does not know yet, so the results are usable even when no client has
// used the protocol before.
void InternAtoms(Display *display)
{
    if (atoms.display == display) {
        return;
    }
    atoms.display = display;
    atoms.takeFocus = XInternAtom(display, "WM_TAKE_FOCUS", False);
    atoms.saveYourself = XInternAtom(display, "WM_SAVE_YOURSELF", False);
    atoms.deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    atoms.wmState = XInternAtom(display, "WM_STATE", False);
    atoms.wmProtocols = XInternAtom(display, "WM_PROTOCOLS", False);
}

#define KI_OFF(f) ((int)offsetof(Kiosk, f))

// The option code writes straight into the Kiosk record at the given offset, which is why callers
// pass the record as a char pointer. FreeKiosk hands the same table to Kez_FreeOptions to release
// the value.
Kez_ConfigSpec configSpecs[] = {
    {KEZ_OPT_OBJ, "-command", "command", "Command", nullptr,
     KI_OFF(cmdObjPtr), KEZ_OPT_F_NULL_OK | KEZ_OPT_F_DONT_SET_DEFAULT,
     nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

} // namespace

// Property readers.  Xlib hands format-32 data over as an array of longs;
// these take that array and its item count, whatever the client wrote.

int KezKioskWmStateFlags(Atom type, int format, unsigned long numItems,
                         const long *data, Atom wmStateAtom)
{
    // Type, format and count are all the client's choice, so they are tested before data[0] is
    // touched. A property that does not exist arrives with type None and no items, and ends here
    // as 0.
    if (type != wmStateAtom || format != 32 || numItems < 1 ||
        data == nullptr) {
        return 0;
    }
    // Withdrawn counts as normal, since a withdrawn window that asks to be mapped is about to be
    // shown. A number outside the three known states sets no flag.
    switch (data[0]) {
    case WithdrawnState:
    case NormalState:
        return KEZ_KIOSK_STATE_NORMAL;
    case IconicState:
        return KEZ_KIOSK_STATE_ICONIC;
    default:
        return 0;
    }
}

// Each hint needs both its bit in data[0] and enough items to reach its field. With flag bits 65
// (InputHint 1 plus WindowGroupHint 64), nine items yield the input flag and the group from
// data[8]; five items yield the input flag alone and leave *groupPtr as the caller set it.
int KezKioskWmHintsFlags(Atom type, int format, unsigned long numItems,
                         const long *data, Window *groupPtr)
{
    if (type != XA_WM_HINTS || format != 32 || numItems < 1 ||
        data == nullptr) {
        return 0;
    }
    int flags = 0;
    long hintFlags = data[0];
    if ((hintFlags & InputHint) && numItems >= 2) {
        flags |= KEZ_KIOSK_INPUT_HINT;
    }
    if ((hintFlags & WindowGroupHint) && numItems >= 9) {
        *groupPtr = static_cast<Window>(data[8]);
    }
    return flags;
}

// PROTOCOLS is read by position: take-focus, save-yourself, delete-window. Unknown atoms are
// skipped and repeated ones change nothing, because the bits are only ORed in. An empty list gives
// 0.
int KezKioskWmProtocolFlags(Atom type, int format, unsigned long numItems,
                            const long *data, const Atom protocols[3])
{
    if (type != XA_ATOM || format != 32 || data == nullptr) {
        return 0;
    }
    int flags = 0;
    for (unsigned long i = 0; i < numItems; i++) {
        Atom a = static_cast<Atom>(data[i]);
        if (a == protocols[0]) {
            flags |= KEZ_KIOSK_TAKE_FOCUS;
        } else if (a == protocols[1]) {
            flags |= KEZ_KIOSK_SAVE_YOURSELF;
        } else if (a == protocols[2]) {
            flags |= KEZ_KIOSK_DELETE_WINDOW;
        }
    }
    return flags;
}

namespace {

// Reads a property of a client whole (within one request) under an error
// trap and hands it to READER.
template <typename Reader>
int ReadProperty(Display *display, Window window, Atom property,
                 Reader reader)
{
    // The outputs start out empty so that the tests and the XFree below hold even when the request
    // fails without filling them.
    Atom type = None;
    int format = 0;
    unsigned long numItems = 0, bytesAfter = 0;
    unsigned char *data = nullptr;
    KezXErrorTrap trap(display);
    // The length 64 counts 32-bit units, so one request brings at most 64 items of format 32.
    // AnyPropertyType leaves the type check to the reader, which sees what the client really
    // stored.
    int status = XGetWindowProperty(display, window, property, 0, 64, False,
                                    AnyPropertyType, &type, &format,
                                    &numItems, &bytesAfter, &data);
    int result = 0;
    // XGetWindowProperty waits for the server's reply, so an error such as a vanished window has
    // already been noted by the trap and no further sync is needed.
    if (status == Success && !trap.FailedNoSync()) {
        // The reader runs before the XFree below, so it must copy whatever it wants to keep and
        // may not hold on to the pointer.
        result = reader(type, format, numItems,
                        reinterpret_cast<const long *>(data));
    }
    if (data != nullptr) {
        XFree(data);
    }
    return result;
}

void SetWmState(Display *display, Window window)
{
    // Xlib expects format-32 data as an array of long, even where a long has 64 bits. The second
    // item is the icon window, for which None means there is none.
    long state[2] = {NormalState, None};
    // The window belongs to another program and may vanish at any moment; the trap keeps the
    // resulting error from reaching the application, and the outcome is dropped on purpose.
    KezXErrorTrap trap(display);
    XChangeProperty(display, window, atoms.wmState, atoms.wmState, 32,
                    PropModeReplace, reinterpret_cast<unsigned char *>(state),
                    2);
    (void)trap.Failed();
}

// Reads everything the kiosk wants to know about a client once, when its record is made. Each
// property has its own error trap, so a failure in one leaves the others intact. The caller must
// still set hashPtr, without which FreeClient cannot remove the record.
KioskClient *NewClient(Kiosk *kioskPtr, Window window)
{
    Display *display = kioskPtr->display;
    auto *clientPtr =
        static_cast<KioskClient *>(Kez_AssertCalloc(1, sizeof(KioskClient)));
    clientPtr->kioskPtr = kioskPtr;
    clientPtr->window = window;
    // The strings come from Xlib and must go back through XFree, whereas the record's fields are
    // released with Kez_Free; hence the copies. Starting from NULL lets the cleanup below run
    // after a failed call too.
    XClassHint hint = {nullptr, nullptr};
    {
        KezXErrorTrap trap(display);
        if (XGetClassHint(display, window, &hint) && !trap.FailedNoSync()) {
            if (hint.res_name != nullptr) {
                clientPtr->resName = Kez_AssertStrdup(hint.res_name);
            }
            if (hint.res_class != nullptr) {
                clientPtr->resClass = Kez_AssertStrdup(hint.res_class);
            }
        }
        if (hint.res_name != nullptr) {
            XFree(hint.res_name);
        }
        if (hint.res_class != nullptr) {
            XFree(hint.res_class);
        }
    }
    // The order has to match the positions that KezKioskWmProtocolFlags tests.
    const Atom protocols[3] = {atoms.takeFocus, atoms.saveYourself,
                               atoms.deleteWindow};
    clientPtr->flags |= ReadProperty(
        display, window, atoms.wmProtocols,
        [&](Atom t, int f, unsigned long n, const long *d) {
            return KezKioskWmProtocolFlags(t, f, n, d, protocols);
        });
    // This must come before SetWmState below: once the kiosk has written NormalState, the client's
    // earlier state, for instance iconic, can no longer be read.
    clientPtr->flags |= ReadProperty(
        display, window, atoms.wmState,
        [&](Atom t, int f, unsigned long n, const long *d) {
            return KezKioskWmStateFlags(t, f, n, d, atoms.wmState);
        });
    clientPtr->flags |= ReadProperty(
        display, window, XA_WM_HINTS,
        [&](Atom t, int f, unsigned long n, const long *d) {
            return KezKioskWmHintsFlags(t, f, n, d, &clientPtr->group);
        });
    {
        Window transient = None;
        KezXErrorTrap trap(display);
        if (XGetTransientForHint(display, window, &transient) &&
            !trap.FailedNoSync()) {
            clientPtr->transientFor = transient;
        }
    }
    SetWmState(display, window);
    return clientPtr;
}

void MapClientIdleProc(ClientData clientData);

// The idle call is cancelled first, because it would otherwise run with a freed record. The entry
// is then removed from the kiosk's table, so the table must still exist: TearDown frees all
// clients before it deletes the table.
void FreeClient(KioskClient *clientPtr)
{
    Tcl_CancelIdleCall(MapClientIdleProc, clientPtr);
    Kez_DeleteHashEntry(&clientPtr->kioskPtr->clientTable, clientPtr->hashPtr);
    if (clientPtr->resName != nullptr) {
        Kez_Free(clientPtr->resName);
    }
    if (clientPtr->resClass != nullptr) {
        Kez_Free(clientPtr->resClass);
    }
    Kez_Free(clientPtr);
}

// Hands a client that asked to be mapped to the kiosk's command, at idle
// time.  The title is one element of the words: never code.
void MapClientIdleProc(ClientData clientData)
{
    auto *clientPtr = static_cast<KioskClient *>(clientData);
    Kiosk *kioskPtr = clientPtr->kioskPtr;
    // Windows that name another window as their owner, such as dialogs, are not passed to the
    // script.
    if (clientPtr->transientFor != None) {
        return;
    }
    Display *display = kioskPtr->display;
    // The size is asked for only while it is unknown. If the window has gone in the meantime, the
    // fields stay 0 and the script is given 0.
    if (clientPtr->width == 0 || clientPtr->height == 0) {
        XWindowAttributes attrs;
        KezXErrorTrap trap(display);
        if (XGetWindowAttributes(display, clientPtr->window, &attrs) &&
            !trap.FailedNoSync()) {
            clientPtr->width = attrs.width;
            clientPtr->height = attrs.height;
        }
    }
    if (kioskPtr->cmdObjPtr == nullptr || kioskPtr->tkwin == nullptr) {
        return;
    }
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    // The command goes in unquoted, so it may be a prefix of several words, while each later word
    // is quoted as a list element. With the command "embed .top", a 300 by 200 window 0x1400007
    // and the title "a [exit]", the script is: embed .top 0x1400007 width 300 height 200 title {a
    // [exit]}.
    Tcl_DStringAppend(&ds, Tcl_GetString(kioskPtr->cmdObjPtr), -1);
    char buf[64];
    snprintf(buf, sizeof(buf), "0x%x",
             static_cast<unsigned int>(clientPtr->window));
    Tcl_DStringAppendElement(&ds, buf);
    Tcl_DStringAppendElement(&ds, "width");
    snprintf(buf, sizeof(buf), "%d", clientPtr->width);
    Tcl_DStringAppendElement(&ds, buf);
    Tcl_DStringAppendElement(&ds, "height");
    snprintf(buf, sizeof(buf), "%d", clientPtr->height);
    Tcl_DStringAppendElement(&ds, buf);
    const char *title = Kez_GetWindowName(display, clientPtr->window);
    if (title != nullptr) {
        Tcl_DStringAppendElement(&ds, "title");
        Tcl_DStringAppendElement(&ds, title);
    }
    Tcl_Interp *interp = kioskPtr->interp;
    // The script may delete this very kiosk or destroy its toplevel, and TearDown would then free
    // the record. Preserving it postpones FreeKiosk until the release below. The client record has
    // no such protection, so clientPtr must not be used after the evaluation.
    Tcl_Preserve(kioskPtr);
    Tcl_Preserve(interp);
    // Nobody waits for a result at idle time, so anything other than TCL_OK, a stray break
    // included, is reported as a background error.
    if (Tcl_EvalEx(interp, Tcl_DStringValue(&ds), -1, TCL_EVAL_GLOBAL) !=
        TCL_OK) {
        Tcl_BackgroundException(interp, TCL_ERROR);
    }
    Tcl_Release(interp);
    Tcl_Release(kioskPtr);
    Tcl_DStringFree(&ds);
}

// Handles the first and any repeated map request of a window. A repeat finds the existing record
// and keeps the properties read the first time, but the script is called again.
void HandleMapRequest(Kiosk *kioskPtr, Window window)
{
    int isNew;
    // The table uses one-word keys: the X window id itself is the key, cast to a pointer that is
    // never followed.
    Kez_HashEntry *hPtr = Kez_CreateHashEntry(
        &kioskPtr->clientTable, reinterpret_cast<char *>(window), &isNew);
    KioskClient *clientPtr;
    if (isNew) {
        clientPtr = NewClient(kioskPtr, window);
        clientPtr->hashPtr = hPtr;
        Kez_SetHashValue(hPtr, clientPtr);
    } else {
        clientPtr = static_cast<KioskClient *>(Kez_GetHashValue(hPtr));
    }
    SetWmState(kioskPtr->display, window);
    {
        KezXErrorTrap trap(kioskPtr->display);
        // Selecting on the client itself matters once the script has embedded it: the window is
        // then no longer a child of the root, and the root's selection would not report its
        // destruction, which FreeClient depends on.
        XSelectInput(kioskPtr->display, window,
                     StructureNotifyMask | SubstructureNotifyMask |
                         SubstructureRedirectMask | ResizeRedirectMask);
        (void)trap.Failed();
    }
    // Running at idle time keeps the script out of the event handler. If the window is destroyed
    // before then, FreeClient withdraws the call.
    Tcl_DoWhenIdle(MapClientIdleProc, clientPtr);
}

// Makes the toplevel fill its screen and puts it beneath the others. KioskEventProc calls it on
// exposure and on each configure event, so it has to settle by itself.
void FitToScreen(Kiosk *kioskPtr)
{
    Tk_Window tkwin = kioskPtr->tkwin;
    if (tkwin == nullptr) {
        return;
    }
    int sw = WidthOfScreen(Tk_Screen(tkwin));
    int sh = HeightOfScreen(Tk_Screen(tkwin));
    Tk_GeometryRequest(tkwin, sw, sh);
    // Without this test every ConfigureNotify caused by the move below would ask for another move.
    // On a 1920 by 1080 screen, a toplevel already at 0,0 with that size is only lowered.
    if (Tk_X(tkwin) == 0 && Tk_Y(tkwin) == 0 && Tk_Width(tkwin) == sw &&
        Tk_Height(tkwin) == sh) {
        Kez_LowerToplevelWindow(tkwin);
        return;
    }
    Kez_MoveResizeToplevelWindow(tkwin, 0, 0, sw, sh);
    Kez_LowerToplevelWindow(tkwin);
}

// Needs a live tkwin; KioskGenericProc checks that before it calls here.
bool IsKioskWindow(Kiosk *kioskPtr, Window window)
{
    Tk_Window tkwin = kioskPtr->tkwin;
    return window == Tk_WindowId(tkwin) || window == Kez_GetWindowId(tkwin);
}

// Tk calls this for the X events of the whole application, before its normal dispatch. That is how
// events for windows unknown to Tk are seen at all. Returning 1 ends the processing of an event, 0
// lets Tk carry on with it.
int KioskGenericProc(ClientData clientData, XEvent *eventPtr)
{
    auto *kioskPtr = static_cast<Kiosk *>(clientData);
    if (kioskPtr->tkwin == nullptr ||
        eventPtr->xany.display != kioskPtr->display) {
        return 0;
    }
    switch (eventPtr->type) {
    case MotionNotify:
    case Expose:
    case GraphicsExpose:
    case NoExpose:
        return 0;
    case DestroyNotify: {
        Kez_HashEntry *hPtr = Kez_FindHashEntry(
            &kioskPtr->clientTable,
            reinterpret_cast<char *>(eventPtr->xdestroywindow.window));
        if (hPtr != nullptr) {
            FreeClient(static_cast<KioskClient *>(Kez_GetHashValue(hPtr)));
        }
        return 0;
    }
    case MapRequest: {
        // Kiosks on several screens of one display each see every request; the parent tells which
        // of them is responsible.
        if (eventPtr->xmaprequest.parent != kioskPtr->root) {
            return 0;
        }
        Window window = eventPtr->xmaprequest.window;
        Tk_Window tkwin = Tk_IdToWindow(kioskPtr->display, window);
        if (tkwin == nullptr) {
            HandleMapRequest(kioskPtr, window);
            return 1;
        }
        // The window belongs to this application. The kiosk's own toplevel is left alone, and
        // another toplevel is handed over only while it has no record. The result stays 0 so that
        // Tk still gets the event.
        if (!IsKioskWindow(kioskPtr, window) &&
            Kez_FindHashEntry(&kioskPtr->clientTable,
                              reinterpret_cast<char *>(window)) == nullptr) {
            HandleMapRequest(kioskPtr, window);
        }
        return 0;
    }
    case ConfigureNotify:
        // A configure event on the root means that the screen itself changed size.
        if (eventPtr->xconfigure.window == kioskPtr->root &&
            (kioskPtr->flags & FOLLOW_SCREEN)) {
            FitToScreen(kioskPtr);
        }
        return 0;
    default:
        return 0;
    }
}

// Lets another window manager take over once the kiosk is gone; the rest
// of the root's event selection stays.
void ReleaseRedirection(Kiosk *kioskPtr)
{
    XWindowAttributes attrs;
    KezXErrorTrap trap(kioskPtr->display);
    if (XGetWindowAttributes(kioskPtr->display, kioskPtr->root, &attrs)) {
        // XSelectInput replaces the connection's whole mask for the window, so the current one is
        // fetched and only the two redirect bits are taken out. Tk's own selections on the root
        // survive this way.
        XSelectInput(kioskPtr->display, kioskPtr->root,
                     attrs.your_event_mask &
                         ~(SubstructureRedirectMask | ResizeRedirectMask));
    }
    (void)trap.Failed();
}

void KioskEventProc(ClientData clientData, XEvent *eventPtr);

// Called through Tcl_EventuallyFree once nobody preserves the record. The toplevel may be gone by
// then, so the options are released by way of the stored display.
void FreeKiosk(char *data)
{
    auto *kioskPtr = reinterpret_cast<Kiosk *>(data);
    Kez_FreeOptions(configSpecs, data, kioskPtr->display, 0);
    Kez_Free(kioskPtr);
}

// Ends a kiosk: on the destruction of its toplevel, on delete, and when
// its creation fails.  REDIRECTED: the kiosk held the root's redirection.
void TearDown(Kiosk *kioskPtr, bool redirected)
{
    Tk_Window tkwin = kioskPtr->tkwin;
    // A cleared tkwin marks a kiosk that has already ended, which makes a second call harmless.
    if (tkwin == nullptr) {
        return;
    }
    // Mask, procedure and client data must equal those in CreateOp, or Tk does not find the
    // handler and would later call it with a freed record.
    Tk_DeleteEventHandler(tkwin,
                          ExposureMask | StructureNotifyMask | FocusChangeMask,
                          KioskEventProc, kioskPtr);
    Tk_DeleteGenericHandler(KioskGenericProc, kioskPtr);
    kioskPtr->tkwin = nullptr;
    Kez_DeleteHashEntry(&kioskTable, kioskPtr->hashPtr);
    Kez_HashSearch iter;
    Kez_HashEntry *hPtr;
    // The search starts afresh each time because FreeClient deletes the entry just found, which
    // makes continuing from it unreliable.
    while ((hPtr = Kez_FirstHashEntry(&kioskPtr->clientTable, &iter)) !=
           nullptr) {
        FreeClient(static_cast<KioskClient *>(Kez_GetHashValue(hPtr)));
    }
    Kez_DeleteHashTable(&kioskPtr->clientTable);
    if (redirected) {
        ReleaseRedirection(kioskPtr);
    }
    Tcl_EventuallyFree(kioskPtr, FreeKiosk);
}

void KioskEventProc(ClientData clientData, XEvent *eventPtr)
{
    auto *kioskPtr = static_cast<Kiosk *>(clientData);
    switch (eventPtr->type) {
    case FocusIn:
    case FocusOut:
        if (eventPtr->xfocus.detail != NotifyInferior) {
            if (eventPtr->type == FocusIn) {
                kioskPtr->flags |= KIOSK_FOCUS;
            } else {
                kioskPtr->flags &= ~KIOSK_FOCUS;
            }
        }
        break;
    case Expose:
        // Expose events come in a series; a count of 0 marks the last one, so the toplevel is
        // fitted once per series.
        if (eventPtr->xexpose.count == 0) {
            FitToScreen(kioskPtr);
        }
        break;
    case ConfigureNotify:
        FitToScreen(kioskPtr);
        break;
    case DestroyNotify:
        TearDown(kioskPtr, true);
        break;
    default:
        break;
    }
}

// The key is the Tk_Window pointer, so a kiosk is found by its toplevel from any interpreter in
// the process.
Kiosk *FindKiosk(Tk_Window tkwin)
{
    if (!kioskTableReady) {
        return nullptr;
    }
    Kez_HashEntry *hPtr =
        Kez_FindHashEntry(&kioskTable, reinterpret_cast<char *>(tkwin));
    return (hPtr == nullptr) ? nullptr
                             : static_cast<Kiosk *>(Kez_GetHashValue(hPtr));
}

// Resolves the window word of every operation: an existing toplevel.
Tk_Window GetToplevel(Tcl_Interp *interp, Tcl_Obj *objPtr)
{
    Tk_Window tkMain = Tk_MainWindow(interp);
    if (tkMain == nullptr) {
        return nullptr;
    }
    const char *path = Tcl_GetString(objPtr);
    Tk_Window tkwin = Tk_NameToWindow(interp, path, tkMain);
    if (tkwin == nullptr) {
        return nullptr;
    }
    if (!Tk_IsTopLevel(tkwin)) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "kiosk window \"%s\" must be a top level window", path));
        return nullptr;
    }
    return tkwin;
}

// On NULL the interpreter already holds the message, either from GetToplevel or from here, so the
// operations just return TCL_ERROR.
Kiosk *GetKiosk(Tcl_Interp *interp, Tcl_Obj *objPtr)
{
    Tk_Window tkwin = GetToplevel(interp, objPtr);
    if (tkwin == nullptr) {
        return nullptr;
    }
    Kiosk *kioskPtr = FindKiosk(tkwin);
    if (kioskPtr == nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "can't find a kiosk associated with window \"%s\"",
            Tcl_GetString(objPtr)));
    }
    return kioskPtr;
}

// Every operation gets the full command line: objv[1] is the operation, objv[2] the window, and
// options start at objv[3].
typedef int (KioskOp)(Tcl_Interp *interp, int objc, Tcl_Obj *const *objv);

int CgetOp(Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Kiosk *kioskPtr = GetKiosk(interp, objv[2]);
    if (kioskPtr == nullptr) {
        return TCL_ERROR;
    }
    return Kez_ConfigureValueFromObj(interp, kioskPtr->tkwin, configSpecs,
                                     reinterpret_cast<char *>(kioskPtr),
                                     objv[3], 0);
}

int ConfigureOp(Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    Kiosk *kioskPtr = GetKiosk(interp, objv[2]);
    if (kioskPtr == nullptr) {
        return TCL_ERROR;
    }
    char *record = reinterpret_cast<char *>(kioskPtr);
    // Four words, as in "kiosk configure .k -command", ask about one option. With five, "kiosk
    // configure .k -command foo", the last two are passed on as an option and its value.
    if (objc == 4) {
        return Kez_ConfigureInfoFromObj(interp, kioskPtr->tkwin, configSpecs,
                                        record, objv[3], 0);
    }
    return Kez_ConfigureWidgetFromObj(interp, kioskPtr->tkwin, configSpecs,
                                      objc - 3, objv + 3, record,
                                      KEZ_OPT_OBJV_ONLY);
}

// Builds the kiosk in steps that TearDown can undo: register the record and its handler, apply the
// options, then claim the root window. Both failure paths after registration pass false, since the
// redirection was not obtained.
int CreateOp(Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    Tk_Window tkwin = GetToplevel(interp, objv[2]);
    if (tkwin == nullptr) {
        return TCL_ERROR;
    }
    const char *path = Tcl_GetString(objv[2]);
    if (FindKiosk(tkwin) != nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "a kiosk is already associated with window \"%s\"", path));
        return TCL_ERROR;
    }
    Display *display = Tk_Display(tkwin);
    // The server refuses redirection to other clients only: a second kiosk
    // of this connection on the same screen would be granted it, and the
    // two would restack their toplevels against each other for ever.
    Window root = RootWindow(display, Tk_ScreenNumber(tkwin));
    Kez_HashSearch search;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&kioskTable, &search);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&search)) {
        auto *otherPtr = static_cast<Kiosk *>(Kez_GetHashValue(hPtr));
        if (otherPtr->display == display && otherPtr->root == root) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "a window manager is already installed for window \"%s\"", path));
            return TCL_ERROR;
        }
    }
    InternAtoms(display);
    auto *kioskPtr = static_cast<Kiosk *>(Kez_AssertCalloc(1, sizeof(Kiosk)));
    kioskPtr->flags = FOLLOW_SCREEN;
    kioskPtr->interp = interp;
    kioskPtr->display = display;
    kioskPtr->tkwin = tkwin;
    kioskPtr->root = RootWindow(display, Tk_ScreenNumber(tkwin));
    int isNew;
    kioskPtr->hashPtr = Kez_CreateHashEntry(
        &kioskTable, reinterpret_cast<char *>(tkwin), &isNew);
    Kez_SetHashValue(kioskPtr->hashPtr, kioskPtr);
    Kez_InitHashTable(&kioskPtr->clientTable, KEZ_ONE_WORD_KEYS);
    Tk_CreateEventHandler(tkwin,
                          ExposureMask | StructureNotifyMask | FocusChangeMask,
                          KioskEventProc, kioskPtr);
    if (Kez_ConfigureWidgetFromObj(interp, tkwin, configSpecs, objc - 3,
                                   objv + 3, reinterpret_cast<char *>(kioskPtr),
                                   0) != TCL_OK) {
        TearDown(kioskPtr, false);
        return TCL_ERROR;
    }
    // In place before the root selection below, so that no redirected map request can arrive
    // without a handler.
    Tk_CreateGenericHandler(KioskGenericProc, kioskPtr);
    bool failed;
    {
        // Another client holding redirection (a window manager) makes the
        // server refuse the selection.
        KezXErrorTrap trap(display);
        Tk_MakeWindowExist(tkwin);
        XWindowAttributes attrs;
        long mask = 0;
        // The existing mask is kept and extended, because the new selection replaces it. If the
        // query fails, it starts from 0.
        if (XGetWindowAttributes(display, kioskPtr->root, &attrs)) {
            mask = attrs.your_event_mask;
        }
        XSelectInput(display, kioskPtr->root,
                     mask | SubstructureRedirectMask | SubstructureNotifyMask |
                         ResizeRedirectMask | StructureNotifyMask);
        // Has to be asked while the trap is still in scope. XSelectInput has no reply, so a
        // refusal shows up only as a later error event.
        failed = trap.Failed();
    }
    if (failed) {
        TearDown(kioskPtr, false);
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "a window manager is already installed for window \"%s\"", path));
        return TCL_ERROR;
    }
    FitToScreen(kioskPtr);
    return TCL_OK;
}

// Only the kiosk ends here; the toplevel itself stays and can be given to create again.
int DeleteOp(Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Kiosk *kioskPtr = GetKiosk(interp, objv[2]);
    if (kioskPtr == nullptr) {
        return TCL_ERROR;
    }
    TearDown(kioskPtr, true);
    return TCL_OK;
}

#define OP(p) reinterpret_cast<Kez_Op>(p)

// Must stay in alphabetical order, as KioskCmd looks names up by binary search. Two letters are
// needed to tell cget, configure and create apart, one is enough for delete. The word counts
// include "kiosk" and the operation, so cget takes exactly 4.
const Kez_OpSpec kioskOps[] = {
    {"cget", 2, OP(CgetOp), 4, 4, "window option"},
    {"configure", 2, OP(ConfigureOp), 4, 0, "window ?option value?..."},
    {"create", 2, OP(CreateOp), 3, 0, "window ?option value?..."},
    {"delete", 1, OP(DeleteOp), 3, 3, "window"},
};
constexpr int numKioskOps = sizeof(kioskOps) / sizeof(kioskOps[0]);

int KioskCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    auto *proc = reinterpret_cast<KioskOp *>(Kez_GetOpFromObj(
        interp, numKioskOps, kioskOps, 1, objc, objv, KEZ_OP_BINARY_SEARCH));
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    return (*proc)(interp, objc, objv);
}

} // namespace

// Sets up the process-wide kiosk table once and registers ::kez::kiosk.
extern "C" int Kez_KioskCmdInitProc(Tcl_Interp *interp)
{
    if (!kioskTableReady) {
        Kez_InitHashTable(&kioskTable, KEZ_ONE_WORD_KEYS);
        kioskTableReady = true;
    }
    // The table is set up once per process, but the command has to be registered in every
    // interpreter that gets here.
    static Kez_CmdSpec spec = {"kiosk", KioskCmd, nullptr, nullptr};
    return Kez_InitCmd(interp, "::kez", &spec);
}
