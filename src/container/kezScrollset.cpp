/*
 * kezScrollset.cpp --
 *
 *	The scrollset widget: one child window and up to two scroll bars, all
 *	children of the scrollset, which is their geometry manager.  A scroll
 *	bar shows only while the child does not fit in its direction.  A child
 *	with a view of its own in a direction (it answers xview or yview)
 *	scrolls itself and reports its view through xset and yset; any other
 *	child gets its natural size and is moved under the clipping window.
 */

#include <limits.h>
#include <math.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>

#include <tcl.h>
#include <tk.h>

#include "kez.h"
#include "kezAnchorOffset.h"
#include "kezBg.h"
#include "kezConfig.h"
#include "kezGrMisc.h"
#include "kezOp.h"
#include "kezTabset.h"
#include "kezUtil.h"

namespace {

// Shows one child window with optional scroll bars, doing its placing in idle callbacks that share
// one Scrollset record. Options, window events and view operations change the record, set bits
// from the list below and call EventuallyRedraw. DisplayProc then asks for a size, runs
// ComputeLayout if LAYOUT_PENDING is set, and places the windows from the stored results. Window
// names given as options are turned into windows by the install procedures, also at idle time.
// Scripts can run in the middle of many of these steps, so the code holds the record with
// Tcl_Preserve and looks at tkwin again afterwards.
constexpr int REDRAW_PENDING = 0x1;
// Not a queued call of its own: it tells the next DisplayProc to run ComputeLayout first. Setting
// it has no effect until EventuallyRedraw is called too.
constexpr int LAYOUT_PENDING = 0x2;
// Like REDRAW_PENDING and the INSTALL bits, this stands for one queued idle call. It keeps the
// call from being queued twice and tells the destroy event which calls to cancel.
constexpr int UPDATE_PENDING = 0x4;
constexpr int UPDATE_XSCROLLBAR = 0x8;
constexpr int UPDATE_YSCROLLBAR = 0x10;
constexpr int INSTALL_XSCROLLBAR = 0x20;
constexpr int INSTALL_YSCROLLBAR = 0x40;
constexpr int INSTALL_CHILD = 0x80;
// ComputeLayout decides this bit and DISPLAY_Y afresh on each run, and DisplayProc maps or unmaps
// the scroll bars by them.
constexpr int DISPLAY_X = 0x100;
constexpr int DISPLAY_Y = 0x200;
// Set by InstallChildProc when the child answers its view command. The child then scrolls its own
// contents in that direction: its window is not shifted by the offset, and the world size comes
// from xset or yset instead of its requested size.
constexpr int X_VIEW = 0x400;
constexpr int Y_VIEW = 0x800;

// The record of one scrollset. It is freed through Tcl_EventuallyFree after the window's destroy
// event, so tkwin is set to NULL first and serves as the test for a dead widget wherever a script
// may have run.
struct Scrollset {
    Tk_Window tkwin;
    Display *display;
    Tcl_Interp *interp;
    Tcl_Command cmdToken;
    Tcl_Obj *winNameObjPtr;     /* -window */
    Tk_Window child;
    // Fills the square where the two scroll bars meet. The widget creates it itself, and it stays
    // NULL when that fails.
    Tk_Window corner;
    Kez_Limits reqWidth, reqHeight;
    int width, height;          /* -width, -height */
    int anchor;
    Kez_Pad padX, padY;
    Kez_Bg bg;
    int ipadX, ipadY;
    int fill;
    Tk_Cursor cursor;
    int xScrollUnits, yScrollUnits;
    // The names as configured. They are resolved only at idle time, so a scroll bar may be named
    // in an option before it has been created.
    Tcl_Obj *xsbNameObjPtr, *ysbNameObjPtr;
    Tcl_Obj *xScrollCmdObjPtr, *yScrollCmdObjPtr;
    Tcl_Obj *xViewCmdObjPtr, *yViewCmdObjPtr;
    // The child's rectangle as ComputeLayout left it, before the scroll offset is taken off.
    // DisplayProc subtracts the offset when it places the window.
    int childX, childY, childWidth, childHeight;
    int flags;
    // The commands DisplayProc runs to update the scroll bars: the -xscrollcommand or
    // -yscrollcommand value, or else "path set". The record holds its own reference to each,
    // dropped in SetUpdateCmd or FreeScrollset.
    Tcl_Obj *xUpdateCmdObjPtr, *yUpdateCmdObjPtr;
    // Pixels by which a child without a view of its own is moved left and up. ComputeLayout pulls
    // them back when the child or the window changes size.
    int xOffset, yOffset;
    // The full extent to scroll over, which is compared with the window size to decide whether a
    // scroll bar is needed. 0 means that nothing is hidden.
    int worldWidth, worldHeight;
    int viewWidth, viewHeight;
    Tk_Window xsb, ysb;
    // The space taken by a shown scroll bar, 0 while it is hidden, so the visible area can be had
    // by plain subtraction without looking at the DISPLAY bits.
    int xsbHeight, ysbWidth;
};

// The option table writes into the record through these byte offsets, so a field's type must agree
// with the option type in its table entry.
#define OFF(f) static_cast<int>(offsetof(Scrollset, f))
constexpr int NUL = KEZ_OPT_F_NULL_OK;

// One table serves all scrollsets. The entries for -window and the scroll bars store only a name
// object; ConfigureScrollset has to run after a change to give up the old window and queue the
// search for the new one.
Kez_ConfigSpec scrollsetSpecs[] = {
    {KEZ_OPT_ANCHOR, "-anchor", "anchor", "Anchor", "center", OFF(anchor), 0,
     nullptr},
    {KEZ_OPT_BACKGROUND, "-background", "background", "Background", "#d9d9d9",
     OFF(bg), 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bg", "background", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_CURSOR, "-cursor", "cursor", "Cursor", nullptr, OFF(cursor), NUL,
     nullptr},
    {KEZ_OPT_FILL, "-fill", "fill", "Fill", "both", OFF(fill), 0, nullptr},
    {KEZ_OPT_PIXELS, "-height", "height", "Height", "0", OFF(height), 0,
     nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-ipadx", "iPadX", "IPadX", "0", OFF(ipadX), 0,
     nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-ipady", "iPadY", "IPadY", "0", OFF(ipadY), 0,
     nullptr},
    {KEZ_OPT_PAD, "-padx", "padX", "PadX", "0", OFF(padX), 0, nullptr},
    {KEZ_OPT_PAD, "-pady", "padY", "PadY", "0", OFF(padY), 0, nullptr},
    {KEZ_OPT_CUSTOM, "-reqheight", "reqHeight", "ReqHeight", nullptr,
     OFF(reqHeight), 0, &kezLimitsOption},
    // The database name of -reqwidth is older than the option's name.
    {KEZ_OPT_CUSTOM, "-reqwidth", "reqSlaveWidth", "ReqWidth", nullptr,
     OFF(reqWidth), 0, &kezLimitsOption},
    {KEZ_OPT_OBJ, "-xscrollbar", "xScrollbar", "Scrollbar", nullptr,
     OFF(xsbNameObjPtr), NUL, nullptr},
    {KEZ_OPT_OBJ, "-xscrollcommand", "xScrollCommand", "ScrollCommand",
     nullptr, OFF(xScrollCmdObjPtr), NUL, nullptr},
    {KEZ_OPT_PIXELS_POS, "-xscrollincrement", "xScrollIncrement",
     "ScrollIncrement", "2", OFF(xScrollUnits), 0, nullptr},
    {KEZ_OPT_OBJ, "-xviewcommand", "xViewCommand", "ViewCommand", nullptr,
     OFF(xViewCmdObjPtr), NUL, nullptr},
    {KEZ_OPT_OBJ, "-yscrollbar", "yScrollbar", "Scrollbar", nullptr,
     OFF(ysbNameObjPtr), NUL, nullptr},
    {KEZ_OPT_OBJ, "-yscrollcommand", "yScrollCommand", "ScrollCommand",
     nullptr, OFF(yScrollCmdObjPtr), NUL, nullptr},
    {KEZ_OPT_PIXELS_POS, "-yscrollincrement", "yScrollIncrement",
     "ScrollIncrement", "2", OFF(yScrollUnits), 0, nullptr},
    {KEZ_OPT_OBJ, "-yviewcommand", "yViewCommand", "ViewCommand", nullptr,
     OFF(yViewCmdObjPtr), NUL, nullptr},
    {KEZ_OPT_PIXELS, "-width", "width", "Width", "0", OFF(width), 0, nullptr},
    {KEZ_OPT_OBJ, "-window", "window", "Window", nullptr, OFF(winNameObjPtr),
     NUL, nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr}};

void DisplayProc(ClientData clientData);
void ManagedEventProc(ClientData clientData, XEvent *eventPtr);
void GeometryProc(ClientData clientData, Tk_Window tkwin);
void LostSlaveProc(ClientData clientData, Tk_Window tkwin);

// Tk calls GeometryProc when a managed window asks for a new size, and LostSlaveProc when another
// geometry manager claims it.
const Tk_GeomMgr managerInfo = {"scrollset", GeometryProc, LostSlaveProc};

// Merges any number of requests into one DisplayProc call at idle time. It queues nothing once
// tkwin is NULL, so callers may use it after a script has destroyed the widget, as long as they
// still hold the record.
void EventuallyRedraw(Scrollset *ssPtr)
{
    if (ssPtr->tkwin != nullptr && !(ssPtr->flags & REDRAW_PENDING)) {
        ssPtr->flags |= REDRAW_PENDING;
        Tcl_DoWhenIdle(DisplayProc, ssPtr);
    }
}

// A new size request from one window can change the need for either scroll bar, so the whole
// layout is marked stale and the window that asked does not matter.
void GeometryProc(ClientData clientData, Tk_Window)
{
    auto *ssPtr = static_cast<Scrollset *>(clientData);
    ssPtr->flags |= LAYOUT_PENDING;
    EventuallyRedraw(ssPtr);
}

/* Forgets TKWIN, one of the managed windows, after it was destroyed or
 * taken by another manager. */
void ForgetWindow(Scrollset *ssPtr, Tk_Window tkwin)
{
    // Only the record is changed here, since the window may be in the middle of its destruction.
    // The space of a lost scroll bar goes back to 0 and its DISPLAY bit is dropped, so nothing
    // tries to place it before the next layout.
    if (tkwin == ssPtr->ysb) {
        ssPtr->ysb = nullptr;
        ssPtr->ysbWidth = 0;
        ssPtr->flags &= ~DISPLAY_Y;
    } else if (tkwin == ssPtr->xsb) {
        ssPtr->xsb = nullptr;
        ssPtr->xsbHeight = 0;
        ssPtr->flags &= ~DISPLAY_X;
    } else if (tkwin == ssPtr->child) {
        ssPtr->child = nullptr;
        ssPtr->childWidth = ssPtr->childHeight = 0;
        ssPtr->flags &= ~(DISPLAY_X | DISPLAY_Y);
    } else if (tkwin == ssPtr->corner) {
        ssPtr->corner = nullptr;
    } else {
        // A window without a role changes nothing, so no new layout is asked for.
        return;
    }
    ssPtr->flags |= LAYOUT_PENDING;
    EventuallyRedraw(ssPtr);
}

void LostSlaveProc(ClientData clientData, Tk_Window tkwin)
{
    auto *ssPtr = static_cast<Scrollset *>(clientData);
    // The handler must go with the role: the window lives on under its new manager, and a later
    // event would otherwise reach ManagedEventProc with a record that may have been freed.
    Tk_DeleteEventHandler(tkwin, ExposureMask | StructureNotifyMask,
                          ManagedEventProc, ssPtr);
    ForgetWindow(ssPtr, tkwin);
    // Last: the <Unmap> binding may run any script.
    if (Tk_IsMapped(tkwin)) {
        Tk_UnmapWindow(tkwin);
    }
}

void ManagedEventProc(ClientData clientData, XEvent *eventPtr)
{
    auto *ssPtr = static_cast<Scrollset *>(clientData);
    switch (eventPtr->type) {
    case Expose:
        // Expose events come in series; count is 0 on the last one, so a series asks for one
        // redraw.
        if (eventPtr->xexpose.count == 0) {
            EventuallyRedraw(ssPtr);
        }
        break;
    case ConfigureNotify:
        // Something moved or resized a managed window, so a pass is queued to put it back. This
        // does not loop, because PlaceWindow leaves a window alone that already has its rectangle,
        // and the event caused by the widget's own move ends in a pass that moves nothing.
        EventuallyRedraw(ssPtr);
        break;
    case DestroyNotify: {
        // The event carries only the X window id, so the role is found by comparing ids. One match
        // is enough, because HasOtherRole keeps a window from holding two roles.
        Window id = eventPtr->xany.window;
        for (Tk_Window w : {ssPtr->ysb, ssPtr->xsb, ssPtr->child,
                            ssPtr->corner}) {
            if (w != nullptr && Tk_WindowId(w) == id) {
                ForgetWindow(ssPtr, w);
                break;
            }
        }
        break;
    }
    default:
        break;
    }
}

/* Gives up one of the managed windows. */
void ReleaseWindow(Scrollset *ssPtr, Tk_Window *tkwinPtr)
{
    // The role is cleared before the window is touched, because unmapping may run a binding and
    // that script must not find the old window still in place. Giving up management with a NULL
    // manager does not call LostSlaveProc, so the handler is removed here as well.
    Tk_Window tkwin = *tkwinPtr;
    if (tkwin == nullptr) {
        return;
    }
    *tkwinPtr = nullptr;
    Tk_DeleteEventHandler(tkwin, ExposureMask | StructureNotifyMask,
                          ManagedEventProc, ssPtr);
    Tk_ManageGeometry(tkwin, nullptr, nullptr);
    if (Tk_IsMapped(tkwin)) {
        Tk_UnmapWindow(tkwin);
    }
}

/* The window NAMEOBJPTR names, a child of the scrollset; NULL with a
 * message otherwise.  A name without a leading dot is relative. */
Tk_Window GetChild(Tcl_Interp *interp, Scrollset *ssPtr, Tcl_Obj *nameObjPtr)
{
    // In a scrollset named .ss the name "sb" becomes ".ss.sb", while ".ss.sb" is taken as it is.
    const char *name = Tcl_GetString(nameObjPtr);
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    if (name[0] != '.') {
        Tcl_DStringAppend(&ds, Tk_PathName(ssPtr->tkwin), -1);
        Tcl_DStringAppend(&ds, ".", 1);
    }
    Tcl_DStringAppend(&ds, name, -1);
    Tk_Window tkwin =
        Tk_NameToWindow(interp, Tcl_DStringValue(&ds), ssPtr->tkwin);
    Tcl_DStringFree(&ds);
    if (tkwin == nullptr) {
        return nullptr;
    }
    // Only direct children pass. A deeper descendant such as .ss.f.sb is refused although it lies
    // inside the scrollset.
    if (Tk_Parent(tkwin) != ssPtr->tkwin) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "window \"%s\" must be a slave of scrollset.", Tk_PathName(tkwin)));
        return nullptr;
    }
    return tkwin;
}

/*
 * Refuses, with a background error, a window that already has another of
 * the widget's roles (SKIP is the role being given): the widget would
 * place it in two places, each move asking for the other, for ever.
 */
bool HasOtherRole(Scrollset *ssPtr, Tk_Window tkwin, const Tk_Window *skip)
{
    struct Role {
        const Tk_Window *windowPtr;
        const char *name;
    };
    // The table holds pointers to the role fields, so SKIP is matched by the address of the field
    // and not by the window in it. Giving a window the role it already has is therefore allowed.
    const Role roles[] = {{&ssPtr->xsb, "x scroll bar"},
                          {&ssPtr->ysb, "y scroll bar"},
                          {&ssPtr->child, "child"},
                          {&ssPtr->corner, "corner"}};
    for (const Role &role : roles) {
        if (role.windowPtr != skip && *role.windowPtr == tkwin) {
            Tcl_SetObjResult(ssPtr->interp, Tcl_ObjPrintf(
                "window \"%s\" is already the %s of scrollset \"%s\"",
                Tk_PathName(tkwin), role.name, Tk_PathName(ssPtr->tkwin)));
            Tcl_BackgroundError(ssPtr->interp);
            return true;
        }
    }
    return false;
}

void Manage(Scrollset *ssPtr, Tk_Window tkwin)
{
    // Tk keeps one handler for the same procedure and client data, so managing a window again does
    // not make its events arrive twice. Tk_ManageGeometry takes the window from any earlier
    // manager, which is told through its own lost procedure.
    Tk_CreateEventHandler(tkwin, ExposureMask | StructureNotifyMask,
                          ManagedEventProc, ssPtr);
    Tk_ManageGeometry(tkwin, &managerInfo, ssPtr);
}

void SetUpdateCmd(Tcl_Obj **cmdPtr, Tcl_Obj *optionObjPtr, Tk_Window sb)
{
    if (*cmdPtr != nullptr) {
        Tcl_DecrRefCount(*cmdPtr);
        *cmdPtr = nullptr;
    }
    Tcl_Obj *objPtr = optionObjPtr;
    // Without a configured command the scroll bar's own "set" is used, for example ".ss.sb set".
    // The new object starts without references, so the one taken below is what keeps it alive.
    if (objPtr == nullptr) {
        Tcl_Obj *words[2] = {Tcl_NewStringObj(Tk_PathName(sb), -1),
                             Tcl_NewStringObj("set", 3)};
        objPtr = Tcl_NewListObj(2, words);
    }
    Tcl_IncrRefCount(objPtr);
    *cmdPtr = objPtr;
}

void InstallScrollbar(Scrollset *ssPtr, bool horizontal)
{
    // The bit is cleared before anything can fail, so a later change of the option can queue a new
    // attempt after an early return.
    ssPtr->flags &= horizontal ? ~INSTALL_XSCROLLBAR : ~INSTALL_YSCROLLBAR;
    Tcl_Obj *nameObjPtr = horizontal ? ssPtr->xsbNameObjPtr : ssPtr->ysbNameObjPtr;
    // An unset option means no scroll bar in this direction. ConfigureScrollset has already
    // released the old one.
    if (ssPtr->tkwin == nullptr || nameObjPtr == nullptr) {
        return;
    }
    Tcl_Interp *interp = ssPtr->interp;
    Tk_Window sb = GetChild(interp, ssPtr, nameObjPtr);
    if (sb == nullptr) {
        // This runs from an idle call with no caller to return an error to, so the message goes to
        // the background error handler.
        Tcl_BackgroundError(interp);
        return;
    }
    // The address of the field being filled is passed so that the same scroll bar may be installed
    // again. A refusal has been reported by the time this returns.
    if (HasOtherRole(ssPtr, sb, horizontal ? &ssPtr->xsb : &ssPtr->ysb)) {
        return;
    }
    Manage(ssPtr, sb);
    if (horizontal) {
        ssPtr->xsb = sb;
        SetUpdateCmd(&ssPtr->xUpdateCmdObjPtr, ssPtr->xScrollCmdObjPtr, sb);
    } else {
        ssPtr->ysb = sb;
        SetUpdateCmd(&ssPtr->yUpdateCmdObjPtr, ssPtr->yScrollCmdObjPtr, sb);
    }
    ssPtr->flags |= LAYOUT_PENDING;
    EventuallyRedraw(ssPtr);
}

void InstallXScrollbarProc(ClientData clientData)
{
    InstallScrollbar(static_cast<Scrollset *>(clientData), true);
}

void InstallYScrollbarProc(ClientData clientData)
{
    InstallScrollbar(static_cast<Scrollset *>(clientData), false);
}

/* Evaluates the view command of a direction with the child's name; true
 * when the child answers it. */
bool ProbeView(Scrollset *ssPtr, Tcl_Obj *cmdObjPtr, const char *op)
{
    Tcl_Obj *objPtr;
    // A configured command is run exactly as given, without the child's name added. Only the
    // default is built from the path, as in ".ss.t yview".
    if (cmdObjPtr != nullptr) {
        objPtr = cmdObjPtr;
    } else {
        Tcl_Obj *words[2] = {Tcl_NewStringObj(Tk_PathName(ssPtr->child), -1),
                             Tcl_NewStringObj(op, -1)};
        objPtr = Tcl_NewListObj(2, words);
    }
    Tcl_IncrRefCount(objPtr);
    int result = Tcl_EvalObjEx(ssPtr->interp, objPtr, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(objPtr);
    // An error is the normal answer of a child without a view, so the message is dropped and only
    // the status counts.
    Tcl_ResetResult(ssPtr->interp);
    return result == TCL_OK;
}

void InstallChildProc(ClientData clientData)
{
    auto *ssPtr = static_cast<Scrollset *>(clientData);
    // The view bits belong to the previous child. They go before the new one is looked up, so a
    // failed lookup leaves a scrollset that does not believe its child scrolls itself.
    ssPtr->flags &= ~(INSTALL_CHILD | X_VIEW | Y_VIEW);
    if (ssPtr->tkwin == nullptr) {
        return;
    }
    Tcl_Interp *interp = ssPtr->interp;
    if (ssPtr->winNameObjPtr == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("window name is NULL", -1));
        Tcl_BackgroundError(interp);
        return;
    }
    Tk_Window child = GetChild(interp, ssPtr, ssPtr->winNameObjPtr);
    if (child == nullptr) {
        Tcl_BackgroundError(interp);
        return;
    }
    if (HasOtherRole(ssPtr, child, &ssPtr->child)) {
        return;
    }
    Manage(ssPtr, child);
    // The role is filled before the probes, since ProbeView takes the child's path from the
    // record.
    ssPtr->child = child;
    // The probes run scripts: the widget or the child may go.
    Tcl_Preserve(ssPtr);
    // The role is compared again after the probe, because the script may have destroyed the child
    // or made the option name another one; the answer then says nothing about the window now in
    // the record.
    if (ProbeView(ssPtr, ssPtr->yViewCmdObjPtr, "yview") &&
        ssPtr->child == child) {
        ssPtr->flags |= Y_VIEW;
    }
    // The yview probe may also have destroyed the widget, so tkwin and the child are tested before
    // the child's path is used a second time.
    if (ssPtr->tkwin != nullptr && ssPtr->child == child &&
        ProbeView(ssPtr, ssPtr->xViewCmdObjPtr, "xview") &&
        ssPtr->child == child) {
        ssPtr->flags |= X_VIEW;
    }
    ssPtr->flags |= LAYOUT_PENDING;
    // Harmless after a probe has destroyed the widget: the record is still held and
    // EventuallyRedraw queues nothing for a NULL tkwin.
    EventuallyRedraw(ssPtr);
    Tcl_Release(ssPtr);
}

void ConfigureScrollbarsProc(ClientData clientData)
{
    auto *ssPtr = static_cast<Scrollset *>(clientData);
    ssPtr->flags &= ~UPDATE_PENDING;
    if (ssPtr->tkwin == nullptr) {
        return;
    }
    Tcl_Interp *interp = ssPtr->interp;
    // Hands the widget's path to a library procedure in Tcl. ScrollsetCmd loads the script that
    // defines it if the procedure does not exist yet.
    Tcl_Obj *words[2] = {
        Tcl_NewStringObj("::kez::Scrollset::ConfigureScrollbars", -1),
        Tcl_NewStringObj(Tk_PathName(ssPtr->tkwin), -1)};
    Tcl_Obj *cmdObjPtr = Tcl_NewListObj(2, words);
    Tcl_IncrRefCount(cmdObjPtr);
    // The script may delete the interpreter, which is still needed afterwards for the background
    // error.
    Tcl_Preserve(interp);
    if (Tcl_EvalObjEx(interp, cmdObjPtr, TCL_EVAL_GLOBAL) != TCL_OK) {
        Tcl_BackgroundError(interp);
    }
    Tcl_Release(interp);
    Tcl_DecrRefCount(cmdObjPtr);
}

// Applies what the last configure call changed. Kez_ConfigModified is asked about the option table
// and not about a record, so this must follow directly after the configure call it belongs to.
void ConfigureScrollset(Scrollset *ssPtr)
{
    bool any = false;
    if (Kez_ConfigModified(scrollsetSpecs, "-xscrollbar", nullptr)) {
        // The old window is given up at once, but the new name is looked up at idle time, when a
        // script has had the chance to create the window it names.
        ReleaseWindow(ssPtr, &ssPtr->xsb);
        ssPtr->xsbHeight = 0;
        if (!(ssPtr->flags & INSTALL_XSCROLLBAR)) {
            ssPtr->flags |= INSTALL_XSCROLLBAR;
            Tcl_DoWhenIdle(InstallXScrollbarProc, ssPtr);
        }
        any = true;
    }
    if (Kez_ConfigModified(scrollsetSpecs, "-yscrollbar", nullptr)) {
        ReleaseWindow(ssPtr, &ssPtr->ysb);
        ssPtr->ysbWidth = 0;
        if (!(ssPtr->flags & INSTALL_YSCROLLBAR)) {
            ssPtr->flags |= INSTALL_YSCROLLBAR;
            Tcl_DoWhenIdle(InstallYScrollbarProc, ssPtr);
        }
        any = true;
    }
    if (Kez_ConfigModified(scrollsetSpecs, "-window", nullptr)) {
        ReleaseWindow(ssPtr, &ssPtr->child);
        if (!(ssPtr->flags & INSTALL_CHILD)) {
            ssPtr->flags |= INSTALL_CHILD;
            Tcl_DoWhenIdle(InstallChildProc, ssPtr);
        }
        any = true;
    }
    // Only an installed scroll bar needs its command rebuilt here. With none in place,
    // InstallScrollbar reads the new option value when it runs.
    if (Kez_ConfigModified(scrollsetSpecs, "-xscrollcommand", nullptr) &&
        ssPtr->xsb != nullptr) {
        SetUpdateCmd(&ssPtr->xUpdateCmdObjPtr, ssPtr->xScrollCmdObjPtr,
                     ssPtr->xsb);
    }
    if (Kez_ConfigModified(scrollsetSpecs, "-yscrollcommand", nullptr) &&
        ssPtr->ysb != nullptr) {
        SetUpdateCmd(&ssPtr->yUpdateCmdObjPtr, ssPtr->yScrollCmdObjPtr,
                     ssPtr->ysb);
    }
    // Queued after the install calls above. Tcl runs idle calls in the order they were queued, so
    // the library procedure finds windows installed by the same configure call already in place.
    if (any && !(ssPtr->flags & UPDATE_PENDING)) {
        ssPtr->flags |= UPDATE_PENDING;
        Tcl_DoWhenIdle(ConfigureScrollbarsProc, ssPtr);
    }
}

/* The natural size of the child in one direction: its request with the
 * internal pads, a nominal size in place of it, kept to the limits. */
int NaturalSize(int req, int ipad, const Kez_Limits &limits)
{
    // A child asking for 100 with an internal pad of 5 gives 110. With a nominal size of 80 the
    // result is 80, as the nominal size replaces the pads too. The limits then apply to either
    // value.
    int size = 2 * ipad + req;
    if (limits.flags & KEZ_LIMITS_NOM_SET) {
        size = limits.nom;
    }
    // std::clamp is undefined when its upper bound lies below the lower one, so a maximum smaller
    // than the minimum is raised to it and the minimum wins.
    return std::clamp(size, limits.min, std::max(limits.min, limits.max));
}

void ComputeGeometry(Scrollset *ssPtr)
{
    int reqW = (ssPtr->child != nullptr) ? Tk_ReqWidth(ssPtr->child) : 0;
    int reqH = (ssPtr->child != nullptr) ? Tk_ReqHeight(ssPtr->child) : 0;
    // A positive -width is used as it stands, without pads or limits. Zero or a negative value
    // means the natural size.
    int w = (ssPtr->width > 0) ? ssPtr->width
                               : NaturalSize(reqW, ssPtr->ipadX, ssPtr->reqWidth);
    int h = (ssPtr->height > 0)
                ? ssPtr->height
                : NaturalSize(reqH, ssPtr->ipadY, ssPtr->reqHeight);
    // Without a child and pads the natural size can be 0, so at least one pixel is asked for.
    w = std::max(w, 1);
    h = std::max(h, 1);
    // An unchanged request is not repeated, because it would make the widget's own manager lay out
    // again on every redraw.
    if (w != Tk_ReqWidth(ssPtr->tkwin) || h != Tk_ReqHeight(ssPtr->tkwin)) {
        Tk_GeometryRequest(ssPtr->tkwin, w, h);
    }
}

void ComputeLayout(Scrollset *ssPtr)
{
    // W and H start as the whole window and shrink as scroll bars are shown, so from the showX and
    // showY calls on they mean the area left for the child.
    int W = Tk_Width(ssPtr->tkwin), H = Tk_Height(ssPtr->tkwin);
    Tk_Window child = ssPtr->child;
    int natW = NaturalSize(child != nullptr ? Tk_ReqWidth(child) : 0,
                           ssPtr->ipadX, ssPtr->reqWidth);
    int natH = NaturalSize(child != nullptr ? Tk_ReqHeight(child) : 0,
                           ssPtr->ipadY, ssPtr->reqHeight);
    if (child == nullptr) {
        natW = natH = 0;
    }
    ssPtr->flags &= ~(DISPLAY_X | DISPLAY_Y);
    ssPtr->xsbHeight = ssPtr->ysbWidth = 0;
    // For a child that scrolls itself the world size was set by the last xset or yset and must not
    // be overwritten with its request.
    if (!(ssPtr->flags & X_VIEW)) {
        ssPtr->worldWidth = natW;
    }
    if (!(ssPtr->flags & Y_VIEW)) {
        ssPtr->worldHeight = natH;
    }
    // Each test compares the space still left with the world size, and taking space for one bar
    // may tip the other test. In a 200x100 window with a 195x150 world and bars 15 thick, the
    // width fits at first, the height does not, the y bar leaves 185, and now the x bar is needed
    // as well.
    auto showX = [&]() {
        if (ssPtr->xsb != nullptr && !(ssPtr->flags & DISPLAY_X) &&
            W < ssPtr->worldWidth) {
            ssPtr->flags |= DISPLAY_X;
            ssPtr->xsbHeight = Tk_ReqHeight(ssPtr->xsb);
            H -= ssPtr->xsbHeight;
        }
    };
    auto showY = [&]() {
        if (ssPtr->ysb != nullptr && !(ssPtr->flags & DISPLAY_Y) &&
            H < ssPtr->worldHeight) {
            ssPtr->flags |= DISPLAY_Y;
            ssPtr->ysbWidth = Tk_ReqWidth(ssPtr->ysb);
            W -= ssPtr->ysbWidth;
        }
    };
    // Showing one scroll bar can make the other necessary.
    showX(), showY(), showX(), showY();

    int slackX = 0, slackY = 0;
    int cw = natW, ch = natH;
    // The outer pads count only while the child fits inside them. Otherwise the else branch drops
    // them and gives the whole remaining area to the view.
    int viewW = W - (ssPtr->padX.side1 + ssPtr->padX.side2);
    if (natW < viewW) {
        if (ssPtr->fill & KEZ_FILL_X) {
            // Filling stretches the child to the view but not past its maximum. A width of 100 in
            // a view of 185 becomes 185, or 150 with a maximum of 150.
            cw = std::min(ssPtr->reqWidth.max, viewW);
        } else {
            slackX = viewW - natW;
        }
        ssPtr->xOffset = 0;
    } else {
        viewW = W;
        // A child that scrolls itself gets exactly the visible width and shows its hidden part
        // through its own view. Other children keep their natural width and are shifted under the
        // window.
        if (ssPtr->flags & X_VIEW) {
            cw = W;
        }
    }
    int viewH = H - (ssPtr->padY.side1 + ssPtr->padY.side2);
    if (natH < viewH) {
        if (ssPtr->fill & KEZ_FILL_Y) {
            ch = std::min(ssPtr->reqHeight.max, viewH);
        } else {
            slackY = viewH - natH;
        }
        ssPtr->yOffset = 0;
    } else {
        viewH = H;
        if (ssPtr->flags & Y_VIEW) {
            ch = H;
        }
    }
    ssPtr->viewWidth = viewW;
    ssPtr->viewHeight = viewH;
    int dx, dy;
    KezAnchorOffset(ssPtr->anchor, slackX, slackY, &dx, &dy);
    if (child != nullptr) {
        // With no scroll bar in this direction there is no bar to reach the hidden part, so the
        // child is squeezed to the view, though not below its minimum.
        if (ssPtr->xsb == nullptr && viewW < cw) {
            cw = std::max(viewW, ssPtr->reqWidth.min);
        }
        if (ssPtr->ysb == nullptr && viewH < ch) {
            ch = std::max(viewH, ssPtr->reqHeight.min);
        }
        int bw = Tk_Changes(child)->border_width;
        // Pad and anchor offset apply only to a child narrower than the view. One as wide or wider
        // starts at the edge, so that offset 0 shows its beginning.
        ssPtr->childX = bw + ((cw < viewW) ? dx + ssPtr->padX.side1 : 0);
        ssPtr->childY = bw + ((ch < viewH) ? dy + ssPtr->padY.side1 : 0);
    }
    ssPtr->childWidth = cw;
    ssPtr->childHeight = ch;
    if (!(ssPtr->flags & Y_VIEW)) {
        // Pulls the offset back when the end of the child would leave the bottom of the view
        // empty. With a height of 300, a view of 100 and an offset of 250 only 50 pixels remain,
        // so the offset becomes 200. A child smaller than the view gets 0.
        if (ch - ssPtr->yOffset < viewH) {
            ssPtr->yOffset = std::max(0, ch - viewH);
        }
        // Only directions scrolled by the widget have their bar updated from DisplayProc. A child
        // with its own view reports to the bar through xset and yset.
        ssPtr->flags |= UPDATE_YSCROLLBAR;
    }
    if (!(ssPtr->flags & X_VIEW)) {
        if (cw - ssPtr->xOffset < viewW) {
            ssPtr->xOffset = std::max(0, cw - viewW);
        }
        ssPtr->flags |= UPDATE_XSCROLLBAR;
    }
}

/* True while the widget lives and *ROLEPTR still holds TKWIN: the
 * bindings Tk runs at once when a window is moved, mapped or unmapped may
 * destroy the widget or any of its windows. */
bool StillPlaced(Scrollset *ssPtr, Tk_Window *rolePtr, Tk_Window tkwin)
{
    return ssPtr->tkwin != nullptr && *rolePtr == tkwin;
}

/* Places the window of a role at the rectangle, mapped; raised when it
 * was unmapped.  False when a binding took the widget or the window. */
bool PlaceWindow(Scrollset *ssPtr, Tk_Window *rolePtr, int x, int y, int w,
                 int h, bool raise)
{
    // The window is remembered before the calls below, so that StillPlaced can tell whether the
    // role still holds the same one afterwards.
    Tk_Window tkwin = *rolePtr;
    if (x != Tk_X(tkwin) || y != Tk_Y(tkwin) || w != Tk_Width(tkwin) ||
        h != Tk_Height(tkwin)) {
        Tk_MoveResizeWindow(tkwin, x, y, w, h);
        if (!StillPlaced(ssPtr, rolePtr, tkwin)) {
            return false;
        }
    }
    if (!Tk_IsMapped(tkwin)) {
        Tk_MapWindow(tkwin);
        if (!StillPlaced(ssPtr, rolePtr, tkwin)) {
            return false;
        }
        // A child larger than the view reaches under the scroll bars and the corner, which are its
        // siblings, so those are raised above it when they are mapped. The child itself is not
        // raised.
        if (raise) {
            XRaiseWindow(Tk_Display(tkwin), Tk_WindowId(tkwin));
        }
    }
    return true;
}

/* Unmaps the window of a role; false when a binding took the widget. */
bool Unmap(Scrollset *ssPtr, Tk_Window *rolePtr)
{
    Tk_Window tkwin = *rolePtr;
    if (tkwin != nullptr && Tk_IsMapped(tkwin)) {
        Tk_UnmapWindow(tkwin);
    }
    // The role is not compared here, since nothing further is done with an unmapped window; only
    // the life of the widget matters to the caller.
    return ssPtr->tkwin != nullptr;
}

void DisplayProc(ClientData clientData)
{
    auto *ssPtr = static_cast<Scrollset *>(clientData);
    ssPtr->flags &= ~REDRAW_PENDING;
    if (ssPtr->tkwin == nullptr) {
        return;
    }
    // Done before the mapped test, because the widget's manager needs a size request before it can
    // map the widget.
    ComputeGeometry(ssPtr);
    if (ssPtr->flags & LAYOUT_PENDING) {
        // Cleared before the layout is computed and the windows are placed, so a binding that asks
        // for a new layout during this pass sets the bit again for the next one.
        ssPtr->flags &= ~LAYOUT_PENDING;
        ComputeLayout(ssPtr);
    }
    if (!Tk_IsMapped(ssPtr->tkwin)) {
        return;
    }
    const int W = Tk_Width(ssPtr->tkwin), H = Tk_Height(ssPtr->tkwin);
    // The scroll bars' commands and the bindings of the managed windows
    // run scripts.
    Tcl_Preserve(ssPtr->interp);
    // Releases both holds on every return path below. The interpreter is kept in a field of its
    // own because releasing the record may free it.
    struct Release {
        Scrollset *ssPtr;
        Tcl_Interp *interp;
        ~Release()
        {
            Tcl_Release(ssPtr);
            Tcl_Release(interp);
        }
    } release{ssPtr, ssPtr->interp};
    Tcl_Preserve(ssPtr);
    if ((ssPtr->flags & UPDATE_XSCROLLBAR) && ssPtr->xUpdateCmdObjPtr != nullptr &&
        ssPtr->xsb != nullptr) {
        // The command gets the visible range in pixels and the world size. At offset 40 in a
        // window 200 wide with a y bar of 15 and a world of 500, that is 40 to 225 out of 500.
        Kez_UpdateScrollbar(ssPtr->interp, ssPtr->xUpdateCmdObjPtr,
                            ssPtr->xOffset, ssPtr->xOffset + W - ssPtr->ysbWidth,
                            ssPtr->worldWidth);
    }
    if (ssPtr->tkwin != nullptr && (ssPtr->flags & UPDATE_YSCROLLBAR) &&
        ssPtr->yUpdateCmdObjPtr != nullptr && ssPtr->ysb != nullptr) {
        Kez_UpdateScrollbar(ssPtr->interp, ssPtr->yUpdateCmdObjPtr,
                            ssPtr->yOffset,
                            ssPtr->yOffset + H - ssPtr->xsbHeight,
                            ssPtr->worldHeight);
    }
    ssPtr->flags &= ~(UPDATE_XSCROLLBAR | UPDATE_YSCROLLBAR);
    // The scroll bar commands may have destroyed or unmapped the widget, so both are tested again
    // before any drawing or placing.
    if (ssPtr->tkwin == nullptr || !Tk_IsMapped(ssPtr->tkwin)) {
        return;
    }
    // The area left beside the shown bars. The y bar goes to x = vw, the x bar to y = vh, and the
    // corner to the point where both meet.
    const int vw = W - ssPtr->ysbWidth, vh = H - ssPtr->xsbHeight;
    // The background is painted only where the child leaves some of the visible area uncovered.
    if ((ssPtr->childWidth < vw || ssPtr->childHeight < vh) && vw > 0 &&
        vh > 0) {
        Kez_Bg_FillRectangle(ssPtr->tkwin, Tk_WindowId(ssPtr->tkwin),
                             ssPtr->bg, 0, 0, vw, vh, 0, TK_RELIEF_FLAT);
    }
    // A window a binding took leaves a layout to place the rest afresh.
    auto broken = [ssPtr]() {
        ssPtr->flags |= LAYOUT_PENDING;
        EventuallyRedraw(ssPtr);
    };
    if (ssPtr->child != nullptr) {
        // X does not accept windows without width or height, so such a child is unmapped instead
        // of resized.
        if (ssPtr->childWidth < 1 || ssPtr->childHeight < 1) {
            if (!Unmap(ssPtr, &ssPtr->child)) {
                return;
            }
        } else {
            int x = ssPtr->childX - std::max(ssPtr->xOffset, 0);
            int y = ssPtr->childY - std::max(ssPtr->yOffset, 0);
            // A child with its own view in this direction stays put, since it moves its contents
            // itself.
            if (ssPtr->flags & X_VIEW) {
                x = ssPtr->childX;
            }
            if (ssPtr->flags & Y_VIEW) {
                y = ssPtr->childY;
            }
            if (!PlaceWindow(ssPtr, &ssPtr->child, x, y, ssPtr->childWidth,
                             ssPtr->childHeight, false)) {
                // The remaining positions belong to a layout that counted on the lost window, so
                // the pass stops and a new one is queued. If the widget itself is gone,
                // EventuallyRedraw queues nothing.
                return broken();
            }
        }
    }
    if (ssPtr->ysb != nullptr) {
        if ((ssPtr->flags & DISPLAY_Y) && vh > 0 && ssPtr->ysbWidth > 0) {
            if (!PlaceWindow(ssPtr, &ssPtr->ysb, vw, 0, ssPtr->ysbWidth, vh,
                             true)) {
                return broken();
            }
        } else if (!Unmap(ssPtr, &ssPtr->ysb)) {
            return;
        }
    }
    if (ssPtr->xsb != nullptr) {
        if ((ssPtr->flags & DISPLAY_X) && vw > 0 && ssPtr->xsbHeight > 0) {
            if (!PlaceWindow(ssPtr, &ssPtr->xsb, 0, vh, vw, ssPtr->xsbHeight,
                             true)) {
                return broken();
            }
        } else if (!Unmap(ssPtr, &ssPtr->xsb)) {
            return;
        }
    }
    if (ssPtr->corner != nullptr) {
        // The square exists only while both bars are shown. With either one hidden, the other runs
        // to the edge of the window.
        if ((ssPtr->flags & DISPLAY_X) && (ssPtr->flags & DISPLAY_Y) &&
            ssPtr->ysbWidth > 0 && ssPtr->xsbHeight > 0) {
            if (!PlaceWindow(ssPtr, &ssPtr->corner, vw, vh, ssPtr->ysbWidth,
                             ssPtr->xsbHeight, true)) {
                return broken();
            }
            Kez_Bg_FillRectangle(ssPtr->corner, Tk_WindowId(ssPtr->corner),
                                 ssPtr->bg, 0, 0, ssPtr->ysbWidth,
                                 ssPtr->xsbHeight, 0, TK_RELIEF_FLAT);
        } else {
            Unmap(ssPtr, &ssPtr->corner);
        }
    }
}

// ---------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------

typedef int(OpProc)(Scrollset *ssPtr, Tcl_Interp *interp, int objc,
                    Tcl_Obj *const *objv);

int CgetOp(Scrollset *ssPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    return Kez_ConfigureValueFromObj(interp, ssPtr->tkwin, scrollsetSpecs,
                                     reinterpret_cast<char *>(ssPtr), objv[2],
                                     0);
}

int ConfigureOp(Scrollset *ssPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    // No option word lists all options and a single one describes that option. Longer calls set
    // values.
    if (objc <= 3) {
        return Kez_ConfigureInfoFromObj(interp, ssPtr->tkwin, scrollsetSpecs,
                                        reinterpret_cast<char *>(ssPtr),
                                        (objc == 3) ? objv[2] : nullptr, 0);
    }
    if (Kez_ConfigureWidgetFromObj(interp, ssPtr->tkwin, scrollsetSpecs,
                                   objc - 2, objv + 2,
                                   reinterpret_cast<char *>(ssPtr),
                                   KEZ_OPT_OBJV_ONLY) != TCL_OK) {
        return TCL_ERROR;
    }
    ConfigureScrollset(ssPtr);
    // Many options bear on sizes and positions, so any change asks for a full layout.
    ssPtr->flags |= LAYOUT_PENDING;
    EventuallyRedraw(ssPtr);
    return TCL_OK;
}

/* Clamps a world size computed in double to the int range. */
int WorldFromView(int childSize, double first, double last)
{
    // The negated comparison also catches NaN, for which every comparison is false. An empty or
    // reversed range, like a child of at most one pixel, counts as nothing to scroll.
    if (childSize <= 1 || !(first < last)) {
        return 0;
    }
    // The child shows the part from first to last in its own size, so 200 pixels showing 0.25 to
    // 0.75 stand for a world of 400. A range so narrow that the quotient passes the int range
    // gives INT_MAX.
    double world = childSize / (last - first);
    if (!std::isfinite(world) || world > INT_MAX) {
        return INT_MAX;
    }
    return static_cast<int>(world);
}

int SetOp(Scrollset *ssPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    // The operation may be abbreviated, but the table asks for two letters and the first alone
    // gives the direction.
    const char *op = Tcl_GetString(objv[1]);
    bool horizontal;
    if (op[0] == 'x') {
        horizontal = true;
    } else if (op[0] == 'y') {
        horizontal = false;
    } else {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
            "bad scrollset option: should be xset or yset", -1));
        return TCL_ERROR;
    }
    if (ssPtr->flags & (horizontal ? X_VIEW : Y_VIEW)) {
        double first, last;
        if (Tcl_GetDoubleFromObj(interp, objv[2], &first) != TCL_OK ||
            Tcl_GetDoubleFromObj(interp, objv[3], &last) != TCL_OK) {
            return TCL_ERROR;
        }
        int &world = horizontal ? ssPtr->worldWidth : ssPtr->worldHeight;
        const int shown = horizontal ? DISPLAY_X : DISPLAY_Y;
        // The whole range is visible, and a world of 0 makes the next ComputeLayout hide the bar,
        // since no width is below 0.
        if (first <= 0.0 && last >= 1.0) {
            ssPtr->flags &= ~shown;
            world = 0;
        } else {
            int size = 0;
            if (ssPtr->child != nullptr) {
                // The fractions describe the child at its present size, so its actual width or
                // height is used and not its requested one.
                size = horizontal ? Tk_Width(ssPtr->child)
                                  : Tk_Height(ssPtr->child);
            }
            world = WorldFromView(size, first, last);
            ssPtr->flags |= shown;
        }
        ssPtr->flags |= LAYOUT_PENDING;
        EventuallyRedraw(ssPtr);
    }
    // The bar's "set" is called whether or not the child scrolls itself, with the fractions passed
    // on unchanged. The scroll command options play no part here.
    Tk_Window sb = horizontal ? ssPtr->xsb : ssPtr->ysb;
    if (sb == nullptr) {
        return TCL_OK;
    }
    Tcl_Obj *words[4] = {Tcl_NewStringObj(Tk_PathName(sb), -1),
                         Tcl_NewStringObj("set", 3), objv[2], objv[3]};
    Tcl_Obj *cmdObjPtr = Tcl_NewListObj(4, words);
    Tcl_IncrRefCount(cmdObjPtr);
    int result = Tcl_EvalObjEx(interp, cmdObjPtr, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(cmdObjPtr);
    return result;
}

int ViewOp(Scrollset *ssPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv,
           bool horizontal)
{
    if (ssPtr->child != nullptr &&
        (ssPtr->flags & (horizontal ? X_VIEW : Y_VIEW))) {
        Tcl_Obj *base = horizontal ? ssPtr->xViewCmdObjPtr : ssPtr->yViewCmdObjPtr;
        Tcl_Obj *cmdObjPtr;
        if (base != nullptr) {
            // The operation's words are appended below, so a copy is made to leave the configured
            // option value as it was.
            cmdObjPtr = Tcl_DuplicateObj(base);
        } else {
            Tcl_Obj *words[2] = {
                Tcl_NewStringObj(Tk_PathName(ssPtr->child), -1),
                Tcl_NewStringObj(horizontal ? "xview" : "yview", -1)};
            cmdObjPtr = Tcl_NewListObj(2, words);
        }
        Tcl_IncrRefCount(cmdObjPtr);
        // An index past the end of a list means its end to Tcl_ListObjReplace, so INT_MAX appends
        // the words. A configured command that is not a valid list fails here and is not
        // evaluated.
        int result = Tcl_ListObjReplace(interp, cmdObjPtr, INT_MAX, 0,
                                        objc - 2, objv + 2);
        if (result == TCL_OK) {
            result = Tcl_EvalObjEx(interp, cmdObjPtr, TCL_EVAL_GLOBAL);
        }
        Tcl_DecrRefCount(cmdObjPtr);
        return result;
    }
    int &offset = horizontal ? ssPtr->xOffset : ssPtr->yOffset;
    const int world = horizontal ? ssPtr->worldWidth : ssPtr->worldHeight;
    const int view = horizontal
                         ? Tk_Width(ssPtr->tkwin) - ssPtr->ysbWidth
                         : Tk_Height(ssPtr->tkwin) - ssPtr->xsbHeight;
    if (objc == 2) {
        double first = 0.0, last = 1.0;
        // A world below one pixel would mean a division by 0 and reports everything as visible.
        // Otherwise an offset of 50 with a view of 100 in a world of 400 returns 0.125 and 0.375.
        if (world >= 1) {
            first = std::clamp(static_cast<double>(offset) / world, 0.0, 1.0);
            last = std::clamp(static_cast<double>(offset + view) / world, 0.0,
                              1.0);
        }
        Tcl_Obj *objs[2] = {Tcl_NewDoubleObj(first), Tcl_NewDoubleObj(last)};
        Tcl_SetObjResult(interp, Tcl_NewListObj(2, objs));
        return TCL_OK;
    }
    // Worked out in a copy, so that wrong arguments leave the current offset alone.
    int newOffset = offset;
    if (Kez_GetScrollInfoFromObj(interp, objc - 2, objv + 2, &newOffset, world,
                                 view,
                                 horizontal ? ssPtr->xScrollUnits
                                            : ssPtr->yScrollUnits,
                                 KEZ_SCROLL_MODE_HIERBOX) != TCL_OK) {
        // A wrong word count is told with the operation's own usage.
        if (strncmp(Tcl_GetString(Tcl_GetObjResult(interp)), "wrong # args",
                    12) == 0) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "wrong # args: should be \"%s %s ?moveto fract? ?scroll "
                "number what?\"", Tcl_GetString(objv[0]),
                Tcl_GetString(objv[1])));
        }
        return TCL_ERROR;
    }
    offset = newOffset;
    // A redraw without LAYOUT_PENDING is enough: scrolling changes only the offset, which
    // DisplayProc takes off the stored child position.
    ssPtr->flags |= UPDATE_XSCROLLBAR | UPDATE_YSCROLLBAR;
    EventuallyRedraw(ssPtr);
    return TCL_OK;
}

int XviewOp(Scrollset *ssPtr, Tcl_Interp *interp, int objc,
            Tcl_Obj *const *objv)
{
    return ViewOp(ssPtr, interp, objc, objv, true);
}

int YviewOp(Scrollset *ssPtr, Tcl_Interp *interp, int objc,
            Tcl_Obj *const *objv)
{
    return ViewOp(ssPtr, interp, objc, objv, false);
}

#define OP(f) reinterpret_cast<Kez_Op>(f)
// Must stay sorted by name, because InstCmdProc asks for a binary search. The numbers are the
// shortest accepted abbreviation and the least and greatest word counts, which include the
// widget's name and the operation; a greatest count of 0 sets no limit, as for configure.
const Kez_OpSpec scrollsetOps[] = {
    {"cget", 2, OP(CgetOp), 3, 3, "option"},
    {"configure", 2, OP(ConfigureOp), 2, 0, "?option value?..."},
    {"xset", 2, OP(SetOp), 4, 4, "first last"},
    {"xview", 2, OP(XviewOp), 2, 5, "?moveto fract? ?scroll number what?"},
    {"yset", 2, OP(SetOp), 4, 4, "first last"},
    {"yview", 2, OP(YviewOp), 2, 5, "?moveto fract? ?scroll number what?"},
};
#undef OP

// ---------------------------------------------------------------------------
// The widget
// ---------------------------------------------------------------------------

void FreeScrollset(char *dataPtr)
{
    auto *ssPtr = reinterpret_cast<Scrollset *>(dataPtr);
    if (ssPtr->xUpdateCmdObjPtr != nullptr) {
        Tcl_DecrRefCount(ssPtr->xUpdateCmdObjPtr);
    }
    if (ssPtr->yUpdateCmdObjPtr != nullptr) {
        Tcl_DecrRefCount(ssPtr->yUpdateCmdObjPtr);
    }
    // The display comes from the record because tkwin is already NULL by the time the record is
    // freed.
    Kez_FreeOptions(scrollsetSpecs, dataPtr, ssPtr->display, 0);
    Kez_Free(ssPtr);
}

void WidgetEventProc(ClientData clientData, XEvent *eventPtr)
{
    auto *ssPtr = static_cast<Scrollset *>(clientData);
    switch (eventPtr->type) {
    case Expose:
        if (eventPtr->xexpose.count == 0) {
            EventuallyRedraw(ssPtr);
        }
        break;
    case ConfigureNotify:
        // A new window size can change the need for scroll bars and the child's rectangle, so a
        // plain redraw would not do.
        ssPtr->flags |= LAYOUT_PENDING;
        EventuallyRedraw(ssPtr);
        break;
    case DestroyNotify:
        // tkwin is cleared before the command is deleted, so the InstDeleteProc this triggers does
        // not destroy the window a second time. When the command was deleted first, tkwin is NULL
        // already and this block is skipped.
        if (ssPtr->tkwin != nullptr) {
            ssPtr->tkwin = nullptr;
            // A window whose options failed at creation has no command yet.
            if (ssPtr->cmdToken != nullptr) {
                Tcl_DeleteCommandFromToken(ssPtr->interp, ssPtr->cmdToken);
            }
        }
        // The queued calls carry the bare record pointer, so each must be cancelled before the
        // record can be freed.
        if (ssPtr->flags & REDRAW_PENDING) {
            Tcl_CancelIdleCall(DisplayProc, ssPtr);
        }
        if (ssPtr->flags & INSTALL_XSCROLLBAR) {
            Tcl_CancelIdleCall(InstallXScrollbarProc, ssPtr);
        }
        if (ssPtr->flags & INSTALL_YSCROLLBAR) {
            Tcl_CancelIdleCall(InstallYScrollbarProc, ssPtr);
        }
        if (ssPtr->flags & INSTALL_CHILD) {
            Tcl_CancelIdleCall(InstallChildProc, ssPtr);
        }
        if (ssPtr->flags & UPDATE_PENDING) {
            Tcl_CancelIdleCall(ConfigureScrollbarsProc, ssPtr);
        }
        ssPtr->flags = 0;
        // Frees the record now, or at the last Tcl_Release if a caller further up the stack still
        // holds it.
        Tcl_EventuallyFree(ssPtr, FreeScrollset);
        break;
    default:
        break;
    }
}

void InstDeleteProc(ClientData clientData)
{
    auto *ssPtr = static_cast<Scrollset *>(clientData);
    // Runs when the instance command goes away, by renaming it to nothing for example, and takes
    // the window with it. Clearing tkwin first tells the destroy event not to delete the command
    // again.
    Tk_Window tkwin = ssPtr->tkwin;
    if (tkwin != nullptr) {
        ssPtr->tkwin = nullptr;
        Tk_DestroyWindow(tkwin);
    }
}

int InstCmdProc(ClientData clientData, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    auto *ssPtr = static_cast<Scrollset *>(clientData);
    // The table stores the procedures under the general Kez_Op type. They are cast back to their
    // real type before the call, as calling through another function type is undefined.
    auto *proc = reinterpret_cast<OpProc *>(Kez_GetOpFromObj(
        interp, static_cast<int>(sizeof(scrollsetOps) / sizeof(scrollsetOps[0])),
        scrollsetOps, 1, objc, objv, KEZ_OP_BINARY_SEARCH));
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    // An operation may run a script that destroys the widget, and the record has to outlast the
    // operation.
    Tcl_Preserve(ssPtr);
    int result = (ssPtr->tkwin != nullptr) ? (*proc)(ssPtr, interp, objc, objv)
                                           : TCL_OK;
    Tcl_Release(ssPtr);
    return result;
}

int ScrollsetCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    if (objc < 2) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "wrong # args: should be \"%s pathName ?option value?...\"",
            Tcl_GetString(objv[0])));
        return TCL_ERROR;
    }
    Tk_Window tkwin = Tk_CreateWindowFromPath(interp, Tk_MainWindow(interp),
                                              Tcl_GetString(objv[1]), nullptr);
    if (tkwin == nullptr) {
        return TCL_ERROR;
    }
    Tk_SetClass(tkwin, "KezScrollset");
    // Zeroed memory matters here: NULL windows, objects and command token are what the release and
    // destroy code tests for.
    auto *ssPtr = static_cast<Scrollset *>(Kez_AssertCalloc(1, sizeof(Scrollset)));
    ssPtr->tkwin = tkwin;
    ssPtr->display = Tk_Display(tkwin);
    ssPtr->interp = interp;
    ssPtr->flags = LAYOUT_PENDING | UPDATE_XSCROLLBAR | UPDATE_YSCROLLBAR;
    ssPtr->xScrollUnits = ssPtr->yScrollUnits = 2;
    ssPtr->anchor = TK_ANCHOR_CENTER;
    ssPtr->fill = KEZ_FILL_BOTH;
    Kez_ResetLimits(&ssPtr->reqWidth);
    Kez_ResetLimits(&ssPtr->reqHeight);
    // Installed before the options are parsed, so that destroying the window after a failure frees
    // the record through the normal destroy event.
    Tk_CreateEventHandler(tkwin, ExposureMask | StructureNotifyMask,
                          WidgetEventProc, ssPtr);
    Tcl_Preserve(ssPtr);
    if (Kez_ConfigureWidgetFromObj(interp, tkwin, scrollsetSpecs, objc - 2,
                                   objv + 2, reinterpret_cast<char *>(ssPtr),
                                   0) != TCL_OK) {
        // Destroying the window can run bindings that replace the interpreter's result, so the
        // error message is held and put back afterwards.
        Tcl_Obj *resultObjPtr = Tcl_GetObjResult(interp);
        Tcl_IncrRefCount(resultObjPtr);
        if (ssPtr->tkwin != nullptr) {
            Tk_DestroyWindow(ssPtr->tkwin);
        }
        Tcl_SetObjResult(interp, resultObjPtr);
        Tcl_DecrRefCount(resultObjPtr);
        Tcl_Release(ssPtr);
        return TCL_ERROR;
    }
    ConfigureScrollset(ssPtr);
    ssPtr->cmdToken = Tcl_CreateObjCommand(interp, Tk_PathName(tkwin),
                                           InstCmdProc, ssPtr, InstDeleteProc);
    Tcl_Obj *cornerPath = Tcl_ObjPrintf("%s.shangle", Tk_PathName(tkwin));
    Tcl_IncrRefCount(cornerPath);
    // The corner is a convenience: if it cannot be created, for example because the name is taken,
    // the message is dropped and the scrollset works without it.
    ssPtr->corner = Tk_CreateWindowFromPath(interp, tkwin,
                                            Tcl_GetString(cornerPath), nullptr);
    Tcl_DecrRefCount(cornerPath);
    if (ssPtr->corner == nullptr) {
        Tcl_ResetResult(interp);
    } else {
        // The corner is watched for events but never handed to Tk_ManageGeometry, as its size
        // comes from the two scroll bars and not from a request.
        Tk_CreateEventHandler(ssPtr->corner, ExposureMask | StructureNotifyMask,
                              ManagedEventProc, ssPtr);
    }
    EventuallyRedraw(ssPtr);
    if (!Kez_CommandExists(interp, "::kez::Scrollset::ConfigureScrollbars")) {
        if (Kez_SourceLibraryScript(interp, "kezScrollset.tcl") != TCL_OK) {
            Tcl_AppendObjToErrorInfo(interp, Tcl_ObjPrintf(
                "\n    (while loading bindings for %.50s)",
                Tcl_GetString(objv[0])));
            Tcl_Release(ssPtr);
            return TCL_ERROR;
        }
    }
    Tcl_Release(ssPtr);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(Tk_PathName(tkwin), -1));
    return TCL_OK;
}

} // namespace

extern "C" int Kez_ScrollsetCmdInitProc(Tcl_Interp *interp)
{
    // Static, so the address passed to Kez_InitCmd stays valid after this function returns.
    static Kez_CmdSpec spec = {"scrollset", ScrollsetCmd, nullptr, nullptr};
    return Kez_InitCmd(interp, "::kez", &spec);
}
