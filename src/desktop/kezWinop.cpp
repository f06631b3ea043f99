/*
 * kezWinop.cpp --
 *
 *	The winop command: direct operations on any X window, Tk's or another
 *	program's (map, raise, lower, move, geometry, the window under a
 *	point, pointer warps, backing store, a copy of the window tree into a
 *	tree object) and the screen size through RandR.  Requests on windows
 *	given by id run under an X error trap: a window of another client may
 *	vanish at any time, which must give an error, never an X error.
 */

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include "kez.h"
#include "kezChain.h"
#include "kezDesktopCmds.h"
#include "kezDesktopInt.h"
#include "kezGrMisc.h"
#include "kezOp.h"
#include "kezTree.h"
#include "kezWindow.h"

namespace {

// Longest property name or window label stored in a tree.
constexpr size_t kMaxNameLength = 200;

// The result has reference count 0, so the caller must store it or take a reference. X ids fit in
// 32 bits, which makes the narrowing for %x harmless.
Tcl_Obj *IdObj(Window window)
{
    return Tcl_ObjPrintf("0x%x", static_cast<unsigned int>(window));
}

// Reads one window property as STRING, at most what fits one request.  A
// WINDOW property can only be read with its own type, so it is read again
// as such.  Returns the value to store, or NULL to skip the property.
Tcl_Obj *PropertyValue(Display *display, Window window, Atom property)
{
    Atom typeAtom;
    int format;
    unsigned long numItems, bytesAfter;
    unsigned char *data = nullptr;
    // Limits the length asked for. A longer value is cut, since bytesAfter is not looked at.
    long maxUnits = Kez_MaxRequestSize(display, 1) - 32;
    int status;
    {
        KezXErrorTrap trap(display);
        status = XGetWindowProperty(display, window, property, 0, maxUnits,
                                    False, XA_STRING, &typeAtom, &format,
                                    &numItems, &bytesAfter, &data);
        // XGetWindowProperty waits for the server's reply, so an error has already arrived and no
        // extra round trip is needed.
        if (trap.FailedNoSync()) {
            status = BadWindow;
        }
    }
    if (status != Success) {
        if (data != nullptr) {
            XFree(data);
        }
        return nullptr;
    }
    Tcl_Obj *valueObjPtr = nullptr;
    // On a type mismatch Xlib still returns Success with the real type and format but no items. So
    // 8-bit data of another type ends here with numItems 0 and the property is skipped.
    if (format == 8) {
        if (data != nullptr && numItems > 0) {
            valueObjPtr = Tcl_NewStringObj(reinterpret_cast<char *>(data),
                                           static_cast<int>(numItems));
        }
    } else if (typeAtom == XA_WINDOW) {
        // The first buffer must be freed before the second read overwrites the pointer. Xlib can
        // return a buffer even when there are no items.
        if (data != nullptr) {
            XFree(data);
            data = nullptr;
        }
        KezXErrorTrap trap(display);
        status = XGetWindowProperty(display, window, property, 0, 1, False,
                                    XA_WINDOW, &typeAtom, &format, &numItems,
                                    &bytesAfter, &data);
        if (!trap.FailedNoSync() && status == Success && format == 32 &&
            numItems > 0 && data != nullptr) {
            // Xlib delivers 32-bit items as C longs, which is the size of Window, so this cast
            // also holds where long has 64 bits. Only the first id is read.
            valueObjPtr = IdObj(*reinterpret_cast<Window *>(data));
        } else {
            valueObjPtr = Tcl_NewStringObj("???", -1);
        }
    } else {
        // Other types are not decoded. The mark keeps the property's name visible in the tree.
        valueObjPtr = Tcl_NewStringObj("???", -1);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return valueObjPtr;
}

// Copies the properties of WINDOW into the node with id NODEID.
int StoreProperties(Tcl_Interp *interp, Display *display, Window window,
                    Tcl_Obj *treeNameObjPtr, long nodeId)
{
    int numProps = 0;
    Atom *props;
    {
        KezXErrorTrap trap(display);
        props = XListProperties(display, window, &numProps);
        if (trap.FailedNoSync()) {
            // If the window has vanished the loop below does nothing, and the call still counts as
            // a success.
            numProps = 0;
        }
    }
    int result = TCL_OK;
    for (int i = 0; i < numProps && result == TCL_OK; i++) {
        char *name;
        {
            KezXErrorTrap trap(display);
            name = XGetAtomName(display, props[i]);
            // A name returned despite an error is freed and the property skipped; the remaining
            // ones are still tried.
            if (trap.FailedNoSync() && name != nullptr) {
                XFree(name);
                name = nullptr;
            }
        }
        if (name == nullptr) {
            continue;
        }
        // Copied before XFree and cut to 200 bytes; strnlen stops earlier at the end of a shorter
        // name.
        std::string key(name, strnlen(name, kMaxNameLength));
        XFree(name);
        Tcl_Obj *valueObjPtr = PropertyValue(display, window, props[i]);
        if (valueObjPtr == nullptr) {
            continue;
        }
        // Held across the lookup and the store, so that the value is released properly when
        // neither the tree nor the node is left to take it.
        Tcl_IncrRefCount(valueObjPtr);
        // The tree and the node are looked up again for each property, because storing the
        // previous value can run traces, and those may have deleted either. A missing tree ends
        // the copy with an error; a missing node only skips the value.
        Kez_Tree tree = Kez_Tree_GetFromObj(interp, treeNameObjPtr);
        if (tree == nullptr) {
            result = TCL_ERROR;
        } else {
            Kez_TreeNode *node = Kez_Tree_GetNodeFromIndex(tree, nodeId);
            if (node != nullptr && !Kez_Tree_NodeDeleted(node)) {
                result = Kez_Tree_SetValue(interp, tree, node, key.c_str(),
                                           valueObjPtr);
            }
        }
        Tcl_DecrRefCount(valueObjPtr);
    }
    if (props != nullptr) {
        XFree(props);
    }
    return result;
}

// One window being filled: its node and the children not yet visited.
struct FillFrame {
    Window window;
    // An id and not a pointer, as the node may be deleted while its children are being visited.
    long nodeId;
    // Owned by the frame: destroyed when the frame is popped, or in the final loop of
    // KezFillTreeFromWindow after an error. next points into this chain.
    Kez_Chain *children;
    Kez_ChainLink *next;
};

// Appends a node for CHILD under the node PARENTID; returns its id, or -1
// when the parent went away (the child is skipped).
long AddChildNode(Tcl_Interp *interp, Display *display, Window child,
                  Tcl_Obj *treeNameObjPtr, long parentId, int *resultPtr)
{
    // *resultPtr must be TCL_OK on entry and is changed only on a real error. A return of -1 with
    // TCL_OK still in place means that just this child is left out.
    Kez_Tree tree = Kez_Tree_GetFromObj(interp, treeNameObjPtr);
    if (tree == nullptr) {
        *resultPtr = TCL_ERROR;
        return -1;
    }
    Kez_TreeNode *parent = Kez_Tree_GetNodeFromIndex(tree, parentId);
    if (parent == nullptr || Kez_Tree_NodeDeleted(parent)) {
        return -1;
    }
    const char *name = Kez_GetWindowName(display, child);
    char idText[32];
    snprintf(idText, sizeof(idText), "0x%x", static_cast<unsigned int>(child));
    // A window without a name is labelled with its id, for example 0x1a00007.
    std::string label = (name != nullptr) ? std::string(name) : idText;
    Kez_TreeNode *node = Kez_Tree_CreateNode(tree, parent, label.c_str(), -1);
    if (node == nullptr || Kez_Tree_NodeDeleted(node)) {
        return -1;
    }
    // Creating the node may run traces too, so only its id is kept, and the tree and node are
    // fetched afresh before the id value is stored.
    long nodeId = Kez_Tree_NodeId(node);
    Tcl_Obj *idObjPtr = Tcl_NewStringObj(idText, -1);
    Tcl_IncrRefCount(idObjPtr);
    tree = Kez_Tree_GetFromObj(interp, treeNameObjPtr);
    node = (tree != nullptr) ? Kez_Tree_GetNodeFromIndex(tree, nodeId) : nullptr;
    if (tree == nullptr) {
        *resultPtr = TCL_ERROR;
    } else if (node != nullptr) {
        *resultPtr = Kez_Tree_SetValue(interp, tree, node, "id", idObjPtr);
    }
    Tcl_DecrRefCount(idObjPtr);
    // The id is returned only if the node still existed and took its value; otherwise the caller
    // does not descend into this window.
    return (*resultPtr == TCL_OK && node != nullptr) ? nodeId : -1;
}

} // namespace

// Fills the tree depth first: a window's properties are stored, then its first child with
// everything below it, then the next child. Existing nodes are not cleared first. Children that
// vanish on the way are skipped; a lost tree or a failed store ends the walk with TCL_ERROR.
int KezFillTreeFromWindow(Tcl_Interp *interp, Display *display, Window window,
                          Tcl_Obj *treeNameObjPtr)
{
    Kez_Tree tree = Kez_Tree_GetFromObj(interp, treeNameObjPtr);
    if (tree == nullptr) {
        return TCL_ERROR;
    }
    Kez_TreeNode *root = Kez_Tree_RootNode(tree);
    long rootId = Kez_Tree_NodeId(root);
    Kez_Tree_RelabelNode(tree, root, "root");
    // Relabelling may run traces, so neither the tree nor the root pointer is trusted afterwards.
    tree = Kez_Tree_GetFromObj(interp, treeNameObjPtr);
    if (tree == nullptr) {
        return TCL_ERROR;
    }
    root = Kez_Tree_GetNodeFromIndex(tree, rootId);
    // Without a root node there is nothing to fill, which is not treated as an error.
    if (root == nullptr) {
        return TCL_OK;
    }
    Tcl_Obj *idObjPtr = IdObj(window);
    Tcl_IncrRefCount(idObjPtr);
    int result = Kez_Tree_SetValue(interp, tree, root, "id", idObjPtr);
    Tcl_DecrRefCount(idObjPtr);
    if (result != TCL_OK) {
        return TCL_ERROR;
    }
    // Depth-first with a stack of our own: a client may nest its windows
    // deeper than the C stack would take.
    std::vector<FillFrame> stack;
    // Opens a window: stores its properties and stacks it with its list of children. The frame
    // takes over that list.
    auto push = [&](Window w, long nodeId) -> int {
        if (StoreProperties(interp, display, w, treeNameObjPtr, nodeId) !=
            TCL_OK) {
            return TCL_ERROR;
        }
        Kez_Chain *children = Kez_GetChildrenFromWindow(display, w);
        stack.push_back({w, nodeId, children, Kez_Chain_FirstLink(children)});
        return TCL_OK;
    };
    result = push(window, rootId);
    while (result == TCL_OK && !stack.empty()) {
        // A trace may have destroyed the application, and its display.
        if (Tk_MainWindow(interp) == nullptr) {
            result = TCL_ERROR;
            break;
        }
        // A reference into the vector, which the push further down may reallocate. Everything
        // needed from top is therefore read or advanced before that push.
        FillFrame &top = stack.back();
        // All children done: the frame gives back its list and the walk returns to the parent.
        if (top.next == nullptr) {
            if (top.children != nullptr) {
                Kez_Chain_Destroy(top.children);
            }
            stack.pop_back();
            continue;
        }
        auto child = reinterpret_cast<Window>(Kez_Chain_GetValue(top.next));
        // Advanced before the child is handled, so coming back to this frame continues with the
        // next sibling.
        top.next = Kez_Chain_NextLink(top.next);
        long nodeId = AddChildNode(interp, display, child, treeNameObjPtr,
                                   top.nodeId, &result);
        // A negative id with TCL_OK skips the child together with all windows below it.
        if (result == TCL_OK && nodeId >= 0) {
            result = push(child, nodeId);
        }
    }
    // After a complete walk the stack is empty; frames remain only when an error ended the loop
    // early.
    for (FillFrame &frame : stack) {
        if (frame.children != nullptr) {
            Kez_Chain_Destroy(frame.children);
        }
    }
    return result;
}

namespace {

// Resolves a window word: a Tk path (a toplevel stands for its wrapper),
// "root", or an X id.
int GetIdFromObj(Tcl_Interp *interp, Tk_Window tkMain, Tcl_Obj *objPtr,
                 Window *windowPtr)
{
    // Existence is checked only for Tk paths. An id is taken as it is, and a stale one shows up
    // when the operation uses it.
    const char *string = Tcl_GetString(objPtr);
    if (string[0] == '.') {
        Tk_Window tkwin = Tk_NameToWindow(interp, string, tkMain);
        if (tkwin == nullptr) {
            return TCL_ERROR;
        }
        // Tk creates X windows lazily; before this call the id could still be None.
        Tk_MakeWindowExist(tkwin);
        *windowPtr = Tk_IsTopLevel(tkwin) ? Kez_GetWindowId(tkwin)
                                          : Tk_WindowId(tkwin);
        return TCL_OK;
    }
    if (strcmp(string, "root") == 0) {
        *windowPtr = RootWindow(Tk_Display(tkMain), Tk_ScreenNumber(tkMain));
        return TCL_OK;
    }
    int id;
    // Accepts what Tcl takes as an integer, including the 0x form that IdObj prints. The cast goes
    // through unsigned int so that an id with its top bit set is not sign-extended into a 64-bit
    // Window.
    if (Tcl_GetIntFromObj(interp, objPtr, &id) != TCL_OK) {
        return TCL_ERROR;
    }
    *windowPtr = static_cast<Window>(static_cast<unsigned int>(id));
    return TCL_OK;
}

// Returns TCL_ERROR so that callers can set the message and leave in one statement.
int WindowNotFound(Tcl_Interp *interp, Tcl_Obj *objPtr)
{
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("can't find window \"%s\"",
                                           Tcl_GetString(objPtr)));
    return TCL_ERROR;
}

// The signature shared by all operations in winopOps. WinopCmd has looked up tkMain, so it is not
// NULL.
typedef int (WinopProc)(Tk_Window tkMain, Tcl_Interp *interp, int objc,
                        Tcl_Obj *const *objv);

int ChangesOp(Tk_Window tkMain, Tcl_Interp *interp, int,
              Tcl_Obj *const *objv)
{
    Tk_Window tkwin = Tk_NameToWindow(interp, Tcl_GetString(objv[2]), tkMain);
    if (tkwin == nullptr) {
        return TCL_ERROR;
    }
    Tk_MakeWindowExist(tkwin);
    // Both attributes are hints that the server may ignore. They are set on a toplevel only; other
    // windows are accepted and left unchanged.
    if (Tk_IsTopLevel(tkwin)) {
        XSetWindowAttributes attrs;
        attrs.backing_store = WhenMapped;
        attrs.save_under = True;
        XChangeWindowAttributes(Tk_Display(tkwin), Kez_GetWindowId(tkwin),
                                CWBackingStore | CWSaveUnder, &attrs);
    }
    return TCL_OK;
}

int GeometryOp(Tk_Window tkMain, Tcl_Interp *interp, int,
               Tcl_Obj *const *objv)
{
    Window window;
    if (GetIdFromObj(interp, tkMain, objv[2], &window) != TCL_OK) {
        return TCL_ERROR;
    }
    int x, y, w, h;
    if (Kez_GetWindowRegion(Tk_Display(tkMain), window, &x, &y, &w, &h) !=
        TCL_OK) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("can't get geometry for \"%s\"",
                                               Tcl_GetString(objv[2])));
        return TCL_ERROR;
    }
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    // The result is a list of four integers: x, y, width and height.
    for (int v : {x, y, w, h}) {
        Tcl_ListObjAppendElement(interp, listObjPtr, Tcl_NewIntObj(v));
    }
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

int InsideOp(Tk_Window tkMain, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Window window;
    int x, y;
    if (GetIdFromObj(interp, tkMain, objv[2], &window) != TCL_OK ||
        Tcl_GetIntFromObj(interp, objv[3], &x) != TCL_OK ||
        Tcl_GetIntFromObj(interp, objv[4], &y) != TCL_OK) {
        return TCL_ERROR;
    }
    int x1, y1, w, h;
    if (Kez_GetWindowRegion(Tk_Display(tkMain), window, &x1, &y1, &w, &h) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    // The right and bottom edges are outside: with x1 10 and w 100, x from 10 to 109 is inside and
    // 110 is not.
    bool inside = (x >= x1) && (x < x1 + w) && (y >= y1) && (y < y1 + h);
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(inside));
    return TCL_OK;
}

// Runs REQUEST on each window word in turn, stopping at the first word that
// names no window (those before it are done).
template <typename Request>
int EachWindow(Tk_Window tkMain, Tcl_Interp *interp, int objc,
               Tcl_Obj *const *objv, Request request)
{
    Display *display = Tk_Display(tkMain);
    // Words 0 and 1 are the command and the operation. With no window words the loop does not run
    // and the result is TCL_OK.
    for (int i = 2; i < objc; i++) {
        Window window;
        if (GetIdFromObj(interp, tkMain, objv[i], &window) != TCL_OK) {
            return TCL_ERROR;
        }
        // A new trap for each window, so that an error can be blamed on the word that caused it.
        KezXErrorTrap trap(display);
        request(display, window);
        // The requests passed in get no reply, so an error may still be on its way. That is why
        // Failed is used here and not the NoSync form that follows requests with a reply.
        if (trap.Failed()) {
            return WindowNotFound(interp, objv[i]);
        }
    }
    return TCL_OK;
}

int LowerOp(Tk_Window tkMain, Tcl_Interp *interp, int objc,
            Tcl_Obj *const *objv)
{
    return EachWindow(tkMain, interp, objc, objv,
                      [](Display *d, Window w) { XLowerWindow(d, w); });
}

int MapOp(Tk_Window tkMain, Tcl_Interp *interp, int objc,
          Tcl_Obj *const *objv)
{
    return EachWindow(tkMain, interp, objc, objv,
                      [](Display *d, Window w) { XMapWindow(d, w); });
}

int RaiseOp(Tk_Window tkMain, Tcl_Interp *interp, int objc,
            Tcl_Obj *const *objv)
{
    return EachWindow(tkMain, interp, objc, objv,
                      [](Display *d, Window w) { XRaiseWindow(d, w); });
}

// Unmaps with the X request itself: Tk's own unmap does nothing for a
// window whose Tk mapped flag is clear, which map above never sets.
int UnmapOp(Tk_Window tkMain, Tcl_Interp *interp, int objc,
            Tcl_Obj *const *objv)
{
    return EachWindow(tkMain, interp, objc, objv,
                      [](Display *d, Window w) { XUnmapWindow(d, w); });
}

int MoveOp(Tk_Window tkMain, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Window window;
    int x, y;
    if (GetIdFromObj(interp, tkMain, objv[2], &window) != TCL_OK ||
        Tk_GetPixelsFromObj(interp, tkMain, objv[3], &x) != TCL_OK ||
        Tk_GetPixelsFromObj(interp, tkMain, objv[4], &y) != TCL_OK) {
        return TCL_ERROR;
    }
    KezXErrorTrap trap(Tk_Display(tkMain));
    XMoveWindow(Tk_Display(tkMain), window, x, y);
    if (trap.Failed()) {
        return WindowNotFound(interp, objv[2]);
    }
    return TCL_OK;
}

int QueryOp(Tk_Window tkMain, Tcl_Interp *interp, int, Tcl_Obj *const *)
{
    Window root, child;
    int rootX, rootY, childX, childY;
    unsigned int mask;
    // Asked of the screen's root: the main window may have no X window yet
    // (a script's first lines run before it is made).
    Display *display = Tk_Display(tkMain);
    if (!XQueryPointer(display, RootWindow(display, Tk_ScreenNumber(tkMain)),
                       &root, &child, &rootX, &rootY, &childX, &childY,
                       &mask)) {
        return TCL_OK;          /* The pointer is on another screen. */
    }
    // The pointer's position in root coordinates. When the pointer is on another screen the result
    // stays empty.
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    Tcl_ListObjAppendElement(interp, listObjPtr, Tcl_NewIntObj(rootX));
    Tcl_ListObjAppendElement(interp, listObjPtr, Tcl_NewIntObj(rootY));
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

int ScreenSizeOp(Tk_Window tkMain, Tcl_Interp *interp, int,
                 Tcl_Obj *const *objv)
{
    int w, h;
    if (Tk_GetPixelsFromObj(interp, tkMain, objv[2], &w) != TCL_OK ||
        Tk_GetPixelsFromObj(interp, tkMain, objv[3], &h) != TCL_OK) {
        return TCL_ERROR;
    }
    Display *display = Tk_Display(tkMain);
    Window root = RootWindow(display, Tk_ScreenNumber(tkMain));
    int eventBase, errorBase, major, minor;
    // Both calls must succeed before any other RandR request is made.
    if (!XRRQueryExtension(display, &eventBase, &errorBase) ||
        !XRRQueryVersion(display, &major, &minor)) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("RandR extension missing",
                                                  -1));
        return TCL_ERROR;
    }
    XRRScreenResources *resPtr = XRRGetScreenResources(display, root);
    if (resPtr == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("can't get screen resources",
                                                  -1));
        return TCL_ERROR;
    }
    // Modes are matched by a name such as 1280x1024, built from the requested size.
    char modeName[64];
    snprintf(modeName, sizeof(modeName), "%dx%d", w, h);
    bool found = false;
    for (int i = 0; i < resPtr->nmode; i++) {
        if (resPtr->modes[i].name != nullptr &&
            strcmp(resPtr->modes[i].name, modeName) == 0) {
            found = true;
            break;
        }
    }
    // An unknown size gets a new mode. Sizes of zero or less create none; they fall through to the
    // search below, which decides the result.
    if (!found && w > 0 && h > 0) {
        XRRModeInfo mode;
        memset(&mode, 0, sizeof(mode));
        mode.width = static_cast<unsigned int>(w);
        mode.height = static_cast<unsigned int>(h);
        mode.name = modeName;
        // The name travels with an explicit length, so it must match modeName exactly.
        mode.nameLength = static_cast<unsigned int>(strlen(modeName));
        RRMode modeId;
        {
            KezXErrorTrap trap(display);
            modeId = XRRCreateMode(display, root, &mode);
            if (trap.FailedNoSync()) {
                modeId = 0;
            }
        }
        // No mode has the id 0, so 0 stands for failure, whether it was returned by the call or
        // set after a trapped error.
        if (static_cast<long>(modeId) <= 0) {
            XRRFreeScreenResources(resPtr);
            return TCL_ERROR;
        }
        // The mode is offered to the first output only. An error here is swallowed, because the
        // list of sizes read next decides whether the size can be used.
        if (resPtr->noutput > 0) {
            KezXErrorTrap trap(display);
            XRRAddOutputMode(display, resPtr->outputs[0], modeId);
            (void)trap.Failed();
        }
    }
    XRRFreeScreenResources(resPtr);
    // Read after the new mode was added, so that the list can contain it.
    XRRScreenConfiguration *configPtr = XRRGetScreenInfo(display, root);
    if (configPtr == nullptr) {
        return TCL_ERROR;
    }
    int numSizes;
    // The array belongs to configPtr and must not be used after XRRFreeScreenConfigInfo.
    XRRScreenSize *sizes = XRRConfigSizes(configPtr, &numSizes);
    int result = TCL_ERROR;
    for (int i = 0; i < numSizes; i++) {
        if (sizes[i].width == w && sizes[i].height == h) {
            Rotation rotation;
            // The current rotation is fetched so that the change of size keeps it.
            XRRConfigCurrentConfiguration(configPtr, &rotation);
            KezXErrorTrap trap(display);
            XRRSetScreenConfig(display, configPtr, root, i, rotation, 0);
            (void)trap.Failed();
            result = TCL_OK;
            break;
        }
    }
    XRRFreeScreenConfigInfo(configPtr);
    if (result != TCL_OK) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
            "can't find matching screen configuration", -1));
    }
    return result;
}

// A window under the point: its root-coordinate rectangle, read once.
struct TopNode {
    Window window;
    bool filled;
    // Inclusive corners. A rectangle of 0, 0, -1, -1 is empty and contains no point, which marks
    // both a node not read yet and a window that has vanished.
    int x1, y1, x2, y2;
    std::vector<Window> children;
};

// PARENT must have been filled already, as its corner is added to the child's position; NULL is
// for the root window, whose position counts as it is.
void FillTopNode(Display *display, TopNode *nodePtr, const TopNode *parent)
{
    nodePtr->filled = true;
    int x, y, w, h;
    // The region is read quietly: windows vanishing under the walk are
    // expected and merely skipped.
    Window root;
    unsigned int uw, uh, bw, depth;
    {
        KezXErrorTrap trap(display);
        if (!XGetGeometry(display, nodePtr->window, &root, &x, &y, &uw, &uh,
                          &bw, &depth) ||
            trap.FailedNoSync()) {
            // A vanished window gets the empty rectangle and no children, so the search passes
            // over it.
            nodePtr->x1 = nodePtr->y1 = 0;
            nodePtr->x2 = nodePtr->y2 = -1;
            return;
        }
    }
    w = static_cast<int>(uw);
    h = static_cast<int>(uh);
    // X reports the position relative to the parent. A child at 20 in a parent at 100, 50 wide,
    // covers x 120 to 169.
    if (parent != nullptr) {
        x += parent->x1;
        y += parent->y1;
    }
    nodePtr->x1 = x;
    nodePtr->y1 = y;
    nodePtr->x2 = x + w - 1;
    nodePtr->y2 = y + h - 1;
    // The ids are copied out in the chain's order, so the node owns plain values and the chain can
    // be destroyed here.
    Kez_Chain *chainPtr = Kez_GetChildrenFromWindow(display, nodePtr->window);
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(chainPtr); link != nullptr;
         link = Kez_Chain_NextLink(link)) {
        nodePtr->children.push_back(
            reinterpret_cast<Window>(Kez_Chain_GetValue(link)));
    }
    if (chainPtr != nullptr) {
        Kez_Chain_Destroy(chainPtr);
    }
}

// Both ends count, in keeping with the corners set by FillTopNode: for 120 to 169, x 169 is inside
// and 170 is not.
bool Contains(const TopNode &node, int x, int y)
{
    return x >= node.x1 && x <= node.x2 && y >= node.y1 && y <= node.y2;
}

int TopOp(Tk_Window tkMain, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    int x, y;
    if (Tcl_GetIntFromObj(interp, objv[2], &x) != TCL_OK ||
        Tcl_GetIntFromObj(interp, objv[3], &y) != TCL_OK) {
        return TCL_ERROR;
    }
    Display *display = Tk_Display(tkMain);
    TopNode node = {DefaultRootWindow(display), false, 0, 0, -1, -1, {}};
    FillTopNode(display, &node, nullptr);
    // A point outside the root window is an error; from then on node always contains the point.
    if (!Contains(node, x, y)) {
        return TCL_ERROR;
    }
    // Goes down one level per turn, into the first child that contains the point. Between
    // overlapping siblings the order of the child list therefore decides.
    for (;;) {
        bool entered = false;
        for (Window child : node.children) {
            TopNode childNode = {child, false, 0, 0, -1, -1, {}};
            FillTopNode(display, &childNode, &node);
            if (Contains(childNode, x, y)) {
                // Replaces the very list the inner loop runs over, so the break must follow at
                // once. childNode was filled from the old node before this, because its
                // coordinates build on it.
                node = std::move(childNode);
                entered = true;
                break;
            }
        }
        // No child holds the point, so node is the deepest window found.
        if (!entered) {
            break;
        }
    }
    Tcl_SetObjResult(interp, IdObj(node.window));
    return TCL_OK;
}

int TreeOp(Tk_Window tkMain, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Window window;
    if (GetIdFromObj(interp, tkMain, objv[2], &window) != TCL_OK) {
        return TCL_ERROR;
    }
    // Checks the tree's name before any window is read; the fill looks the tree up again itself.
    if (Kez_Tree_GetFromObj(interp, objv[3]) == nullptr) {
        return TCL_ERROR;
    }
    return KezFillTreeFromWindow(interp, Tk_Display(tkMain), window, objv[3]);
}

int WarpToOp(Tk_Window tkMain, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    Display *display = Tk_Display(tkMain);
    // One word names a Tk window and moves the pointer to its centre; two words are a point in
    // root coordinates. With no further words nothing moves and only the position is reported.
    if (objc == 3) {
        const char *path = Tcl_GetString(objv[2]);
        Tk_Window tkwin = Tk_NameToWindow(interp, path, tkMain);
        if (tkwin == nullptr) {
            return TCL_ERROR;
        }
        if (!Tk_IsMapped(tkwin)) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "can't warp to unmapped window \"%s\"", path));
            return TCL_ERROR;
        }
        // None as the source window makes the move unconditional. Integer division puts the
        // pointer at 50 in a window 101 wide.
        XWarpPointer(display, None, Tk_WindowId(tkwin), 0, 0, 0, 0,
                     Tk_Width(tkwin) / 2, Tk_Height(tkwin) / 2);
    } else if (objc == 4) {
        int x, y;
        if (Tk_GetPixelsFromObj(interp, tkMain, objv[2], &x) != TCL_OK ||
            Tk_GetPixelsFromObj(interp, tkMain, objv[3], &y) != TCL_OK) {
            return TCL_ERROR;
        }
        XWarpPointer(display, None,
                     RootWindow(display, Tk_ScreenNumber(tkMain)), 0, 0, 0, 0,
                     x, y);
    }
    // Returns the position after the move. X handles the requests of one connection in order, so
    // the query already sees the warp. QueryOp does not read its objc and objv.
    return QueryOp(tkMain, interp, 2, objv);
}

// Casts a procedure for storage only; WinopCmd casts it back to WinopProc before the call.
#define OP(p) reinterpret_cast<Kez_Op>(p)

// Must stay sorted by name, because WinopCmd asks for a binary search. The word counts include the
// command and the operation, so the operations index objv up to their minimum without testing
// objc; a maximum of 0 means no limit.
const Kez_OpSpec winopOps[] = {
    {"changes", 1, OP(ChangesOp), 3, 3, "windowName"},
    {"geometry", 1, OP(GeometryOp), 3, 3, "windowName"},
    {"inside", 1, OP(InsideOp), 5, 5, "windowName x y"},
    {"lower", 1, OP(LowerOp), 2, 0, "?windowName ...?"},
    {"map", 2, OP(MapOp), 2, 0, "?windowName ...?"},
    {"move", 2, OP(MoveOp), 5, 5, "windowName x y"},
    {"query", 1, OP(QueryOp), 2, 2, ""},
    {"raise", 1, OP(RaiseOp), 2, 0, "?windowName ...?"},
    {"screensize", 1, OP(ScreenSizeOp), 4, 4, "w h"},
    {"top", 2, OP(TopOp), 4, 4, "x y"},
    {"tree", 2, OP(TreeOp), 4, 4, "windowName treeName"},
    {"unmap", 1, OP(UnmapOp), 2, 0, "?windowName ...?"},
    {"warpto", 1, OP(WarpToOp), 2, 5, "?windowName?"},
};
// Taken from the array, so a new operation needs only its row, in the right place.
constexpr int numWinopOps = sizeof(winopOps) / sizeof(winopOps[0]);

int WinopCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    auto *proc = reinterpret_cast<WinopProc *>(Kez_GetOpFromObj(
        interp, numWinopOps, winopOps, 1, objc, objv, KEZ_OP_BINARY_SEARCH));
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    Tk_Window tkMain = Tk_MainWindow(interp);
    // The interpreter can outlive its main window, for instance after the application was
    // destroyed; without that window there is no display to work on.
    if (tkMain == nullptr) {
        return TCL_ERROR;
    }
    return (*proc)(tkMain, interp, objc, objv);
}

} // namespace

// Registers ::kez::winop.
extern "C" int Kez_WinopCmdInitProc(Tcl_Interp *interp)
{
    // No client data is needed, since WinopCmd gets the main window from the interpreter on each
    // call.
    static Kez_CmdSpec spec = {"winop", WinopCmd, nullptr, nullptr};
    return Kez_InitCmd(interp, "::kez", &spec);
}
