/*
 * kezWindow.cpp --
 *
 *	Window helpers that work on Tk's own window records: child walks,
 *	top-levels, root coordinates, instance data, moving a Tk window to a
 *	new Tk parent, script values naming X windows, and the process-wide
 *	registry of drawable attributes.  Tk's internal records are reached
 *	only here and in the binding unit.
 */

#include <string.h>

#include <tkInt.h>

#include "kez.h"
#include "kezHash.h"
#include "kezWindow.h"

namespace {

TkWindow *
WinPtr(Tk_Window tkwin)
{
    return reinterpret_cast<TkWindow *>(tkwin);
}

Tk_Window
TkWin(TkWindow *winPtr)
{
    return reinterpret_cast<Tk_Window>(winPtr);
}

/* Drawable attributes by display and drawable: keys of four 32-bit words,
 * the display pointer then the drawable id. */
Kez_HashTable attribTable;
bool attribTableInitialized = false;

struct AttribKey {
    Display *display;
    Drawable drawable;
};
static_assert(sizeof(AttribKey) == 4 * sizeof(uint32_t),
              "drawable-attribute keys are four words");

Kez_HashTable *
AttribTable()
{
    if (!attribTableInitialized) {
        Kez_InitHashTable(&attribTable, sizeof(AttribKey) / sizeof(uint32_t));
        attribTableInitialized = true;
    }
    return &attribTable;
}

AttribKey
MakeKey(Display *display, Drawable drawable)
{
    AttribKey key;
    memset(&key, 0, sizeof(key));
    key.display = display;
    key.drawable = drawable;
    return key;
}

/* Takes WINPTR out of its parent's child list; a window its parent does
 * not list means Tk's records are corrupt. */
void
UnlinkWindow(TkWindow *winPtr)
{
    TkWindow *parentPtr = winPtr->parentPtr;
    TkWindow *prevPtr = parentPtr->childList;

    if (prevPtr == winPtr) {
        parentPtr->childList = winPtr->nextPtr;
        if (winPtr->nextPtr == nullptr) {
            parentPtr->lastChildPtr = nullptr;
        }
    } else {
        while (prevPtr != nullptr && prevPtr->nextPtr != winPtr) {
            prevPtr = prevPtr->nextPtr;
        }
        if (prevPtr == nullptr) {
            Kez_Panic("%s:%d %s", "kezWindow", __LINE__,
                      "UnlinkWindow couldn't find child in parent");
        }
        prevPtr->nextPtr = winPtr->nextPtr;
        if (winPtr->nextPtr == nullptr) {
            parentPtr->lastChildPtr = prevPtr;
        }
    }
    winPtr->nextPtr = nullptr;
}

} // namespace

extern "C" Tk_Window
Kez_FindChild(Tk_Window parent, const char *name)
{
    for (TkWindow *winPtr = WinPtr(parent)->childList; winPtr != nullptr;
         winPtr = winPtr->nextPtr) {
        if (strcmp(name, winPtr->nameUid) == 0) {
            return TkWin(winPtr);
        }
    }
    return nullptr;
}

extern "C" Tk_Window
Kez_FirstChild(Tk_Window parent)
{
    return TkWin(WinPtr(parent)->childList);
}

extern "C" Tk_Window
Kez_NextChild(Tk_Window tkwin)
{
    if (tkwin == nullptr) {
        return nullptr;
    }
    return TkWin(WinPtr(tkwin)->nextPtr);
}

extern "C" Tk_Window
Kez_Toplevel(Tk_Window tkwin)
{
    TkWindow *winPtr = WinPtr(tkwin);

    while ((winPtr != nullptr) && !(winPtr->flags & TK_TOP_LEVEL)) {
        winPtr = winPtr->parentPtr;
    }
    return TkWin(winPtr);
}

/* Sums position plus border width up to and including the first
 * top-level. */
extern "C" int
Kez_RootX(Tk_Window tkwin)
{
    int x = 0;

    for (TkWindow *winPtr = WinPtr(tkwin); winPtr != nullptr;
         winPtr = winPtr->parentPtr) {
        x += winPtr->changes.x + winPtr->changes.border_width;
        if (winPtr->flags & TK_TOP_LEVEL) {
            break;
        }
    }
    return x;
}

extern "C" int
Kez_RootY(Tk_Window tkwin)
{
    int y = 0;

    for (TkWindow *winPtr = WinPtr(tkwin); winPtr != nullptr;
         winPtr = winPtr->parentPtr) {
        y += winPtr->changes.y + winPtr->changes.border_width;
        if (winPtr->flags & TK_TOP_LEVEL) {
            break;
        }
    }
    return y;
}

extern "C" void
Kez_RootCoordinates(Tk_Window tkwin, int x, int y, int *rootXPtr,
                    int *rootYPtr)
{
    int rootX, rootY, vx, vy, vw, vh;

    Tk_GetRootCoords(tkwin, &rootX, &rootY);
    Tk_GetVRootGeometry(tkwin, &vx, &vy, &vw, &vh);
    *rootXPtr = x + rootX + vx;
    *rootYPtr = y + rootY + vy;
}

extern "C" void
Kez_SetWindowInstanceData(Tk_Window tkwin, ClientData instanceData)
{
    WinPtr(tkwin)->instanceData = instanceData;
}

/* The data of the window or of its nearest ancestor that has some. */
extern "C" ClientData
Kez_GetWindowInstanceData(Tk_Window tkwin)
{
    for (TkWindow *winPtr = WinPtr(tkwin); winPtr != nullptr;
         winPtr = winPtr->parentPtr) {
        if (winPtr->instanceData != nullptr) {
            return winPtr->instanceData;
        }
    }
    return nullptr;
}

/* The slot is Tk's too (class procedures set it), so it is left as is. */
extern "C" void
Kez_DeleteWindowInstanceData(Tk_Window)
{
}

/*
 * Moves TKWIN under NEWPARENT, in X and in Tk's child lists, at X, Y.
 * Returns TCL_ERROR (and changes nothing) when X refuses the reparent.
 */
extern "C" int
Kez_RelinkWindow(Tk_Window tkwin, Tk_Window newParent, int x, int y)
{
    TkWindow *winPtr = WinPtr(tkwin);
    TkWindow *parentPtr = WinPtr(newParent);

    if (Kez_ReparentWindow(winPtr->display, winPtr->window, parentPtr->window,
                           x, y) != TCL_OK) {
        return TCL_ERROR;
    }
    winPtr->flags &= ~TK_REPARENTED;
    UnlinkWindow(winPtr);
    if (parentPtr->childList == nullptr) {
        parentPtr->childList = winPtr;
    } else {
        parentPtr->lastChildPtr->nextPtr = winPtr;
    }
    parentPtr->lastChildPtr = winPtr;
    winPtr->parentPtr = parentPtr;
    return TCL_OK;
}

extern "C" int
Kez_GetWindowFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr, Window *windowPtr)
{
    const char *string = Tcl_GetString(objPtr);
    Tk_Window mainWin = Tk_MainWindow(interp);

    if (mainWin == nullptr) {
        return TCL_ERROR;
    }
    if (string[0] == '.') {
        Tk_Window tkwin = Tk_NameToWindow(interp, string, mainWin);
        if (tkwin == nullptr) {
            return TCL_ERROR;
        }
        if (Tk_WindowId(tkwin) == None) {
            Tk_MakeWindowExist(tkwin);
        }
        *windowPtr = Tk_IsTopLevel(tkwin) ? Kez_GetWindowId(tkwin)
                                          : Tk_WindowId(tkwin);
        return TCL_OK;
    }
    if (strcmp(string, "root") == 0) {
        *windowPtr = RootWindow(Tk_Display(mainWin), Tk_ScreenNumber(mainWin));
        return TCL_OK;
    }
    int id;
    if (Tcl_GetIntFromObj(interp, objPtr, &id) != TCL_OK) {
        return TCL_ERROR;
    }
    *windowPtr = static_cast<Window>(static_cast<unsigned int>(id));
    return TCL_OK;
}

extern "C" Kez_DrawableAttributes *
Kez_GetDrawableAttributes(Display *display, Drawable drawable)
{
    if (drawable == None) {
        return nullptr;
    }
    AttribKey key = MakeKey(display, drawable);
    Kez_HashEntry *hPtr =
        Kez_FindHashEntry(AttribTable(), reinterpret_cast<const char *>(&key));
    if (hPtr == nullptr) {
        return nullptr;
    }
    return static_cast<Kez_DrawableAttributes *>(Kez_GetHashValue(hPtr));
}

/* Registers (or, when registered, counts once more and updates) what is
 * known of DRAWABLE. */
extern "C" void
Kez_SetDrawableAttributes(Display *display, Drawable drawable, int width,
                          int height, int depth, Colormap colormap,
                          Visual *visual)
{
    if (drawable == None) {
        return;
    }
    AttribKey key = MakeKey(display, drawable);
    int isNew;
    Kez_HashEntry *hPtr = Kez_CreateHashEntry(
        AttribTable(), reinterpret_cast<const char *>(&key), &isNew);
    Kez_DrawableAttributes *attrPtr;
    if (isNew) {
        attrPtr = static_cast<Kez_DrawableAttributes *>(
            Kez_AssertCalloc(1, sizeof(Kez_DrawableAttributes)));
        Kez_SetHashValue(hPtr, attrPtr);
        attrPtr->refCount = 1;
    } else {
        attrPtr = static_cast<Kez_DrawableAttributes *>(Kez_GetHashValue(hPtr));
        attrPtr->refCount++;
    }
    attrPtr->drawable = drawable;
    attrPtr->width = width;
    attrPtr->height = static_cast<unsigned short>(height);
    attrPtr->depth = static_cast<unsigned short>(depth);
    attrPtr->colormap = colormap;
    attrPtr->visual = visual;
}

extern "C" void
Kez_SetDrawableAttributesFromWindow(Tk_Window tkwin, Drawable drawable)
{
    Kez_SetDrawableAttributes(Tk_Display(tkwin), drawable, Tk_Width(tkwin),
                              Tk_Height(tkwin), Tk_Depth(tkwin),
                              Tk_Colormap(tkwin), Tk_Visual(tkwin));
}

extern "C" void
Kez_FreeDrawableAttributes(Display *display, Drawable drawable)
{
    if (drawable == None) {
        return;
    }
    AttribKey key = MakeKey(display, drawable);
    Kez_HashEntry *hPtr =
        Kez_FindHashEntry(AttribTable(), reinterpret_cast<const char *>(&key));
    if (hPtr == nullptr) {
        return;
    }
    auto *attrPtr = static_cast<Kez_DrawableAttributes *>(Kez_GetHashValue(hPtr));
    if (--attrPtr->refCount <= 0) {
        Kez_DeleteHashEntry(AttribTable(), hPtr);
        Kez_Free(attrPtr);
    }
}
