// kezBg.cpp --
//
// Backgrounds: shared objects of a Tk 3-D border and a paint brush, made
// from colour names by the widgets that ask for them or by the background
// command under names of their own; the client handles widgets hold; the
// fills of rectangles, polygons and focus rings relative to a reference
// window; and the background option type of the option engine.

#include "kez.h"
#include "kezBg.h"
#include "kezChain.h"
#include "kezConfig.h"
#include "kezHash.h"
#include "kezOp.h"
#include "kezPaintBrush.h"
#include "kezPaintBrushInt.h"
#include "kezBrushRows.h"
#include "kezPictDraw.h"
#include "kezPictGlyph.h"
#include "kezPictImage.h"
#include "kezRegistryInt.h"
#include "kezUtil.h"
#include "kezWindow.h"

#include <limits.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include <tk.h>

namespace {

// Objects are kept per interpreter in a table keyed by name. Kez_GetBg finds an entry or makes a
// solid colour object from the name, while the create operation makes one with a patterned brush
// and an option table for it. Each user holds a Kez_Bg handle linked on the object's chain, and
// the object is destroyed when that chain runs empty; a created background also carries a handle
// of the registry, so it lives without users until it is deleted. Solid objects are filled through
// their Tk border, others through a picture painted with the brush and placed by the reference
// window.
const char *const bgDataKey = "KEZ Background Data";

using BackgroundInterpData = KezRegistry;

// Shared by all handles of one name, so a change to its brush or options shows wherever the
// background is used. It comes zeroed from Kez_AssertCalloc, and the null pointers that leaves are
// meaningful: they tell colours from created backgrounds and live names from deleted ones.
struct BackgroundObject {
    // Holds one reference mode under KEZ_BG_REFERENCE_MASK, next to the independent bits for a
    // pending idle call and for a solid colour.
    unsigned int flags;
    BackgroundInterpData *dataPtr;  // NULL once the command is deleted
    Tcl_Interp *interp;
    Display *display;
    // The interpreter's main window, not the widget that asked first, because the object may
    // outlive that widget.
    Tk_Window tkwin;
    // Borrowed from the key of the table entry, so it has to be cleared when the entry is deleted.
    const char *name;
    // Null once the name has left the table. While it is set, dataPtr must be valid too, since
    // deleting the entry goes through dataPtr->table.
    Kez_HashEntry *hashPtr;
    // Chain link of the registry's own handle. Null marks a plain colour, which the delete
    // operation leaves alone, or a background already deleted.
    Kez_ChainLink *link;
    // Holds the Kez_Bg handles; its length serves as the reference count.
    Kez_Chain chain;
    Tk_3DBorder border;
    // The -relativeto value as given, with one reference count held. Null for colours, which have
    // no such option set.
    Tcl_Obj *reference;
    // Filled in by the idle call for a path name, and null before that and after the window is
    // destroyed. While set, it carries our event handler.
    Tk_Window refWindow;
    Kez_PaintBrush brush;
    // Option table matching the type of brush, or null for a colour, whose brush has no options.
    // The pairing must hold, as the offsets in the table are applied to the brush record.
    Kez_ConfigSpec *brushSpecs;
    // Lent to the image option through its clientData, so it must stay at a fixed address as long
    // as the brush lives.
    KezTileOwner owner;
};

} // namespace

// One per user of a background, so that each can have its own change callback. Allocated by
// NewHandle and given back through Kez_Bg_Free, except for the registry's, which
// ReleaseRegistryHandle frees.
struct Kez_BgStruct {
    BackgroundObject *corePtr;
    // Null until Kez_Bg_SetChangedProc is called, and then the handle is skipped when changes are
    // announced.
    Kez_BgChangedProc *changedProc;
    ClientData clientData;
    // The handle's own place on the chain, which lets it be unlinked without a search.
    Kez_ChainLink *link;
};

namespace {

void SetReferenceWindowFromPath(ClientData clientData);
void ReferenceWindowEventProc(ClientData clientData, XEvent *eventPtr);

// ---------------------------------------------------------------------------
// Options of the object
// ---------------------------------------------------------------------------

int ObjToReference(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
                   char *record, int, int)
{
    // The record is the whole object rather than the option's field, because the mode bits in
    // flags have to change together with the reference.
    auto *corePtr = reinterpret_cast<BackgroundObject *>(record);
    const char *string = Tcl_GetString(objPtr);
    size_t length = strlen(string);
    unsigned int mode;
    // Any leading part of the word will do: "s" and "sel" both mean self, while "selfish" fails
    // because the comparison runs over all its characters. An empty string fails the test on the
    // first character and ends up as an error.
    if (string[0] == 's' && strncmp(string, "self", length) == 0) {
        mode = KEZ_BG_REFERENCE_SELF;
    } else if (string[0] == 't' && strncmp(string, "toplevel", length) == 0) {
        mode = KEZ_BG_REFERENCE_TOPLEVEL;
    } else if (string[0] == '.') {
        mode = KEZ_BG_REFERENCE_WINDOW;
        // The path is looked up at idle time, so it may name a window that is created later in the
        // same script. The pending bit keeps it to one queued call; several changes before then
        // share it, and it reads the latest reference.
        if (!(corePtr->flags & KEZ_BG_REFERENCE_PENDING)) {
            Tcl_DoWhenIdle(SetReferenceWindowFromPath, corePtr);
            corePtr->flags |= KEZ_BG_REFERENCE_PENDING;
        }
    } else {
        Tcl_AppendResult(interp, "unknown reference type \"", string, "\"",
                         (char *)nullptr);
        return TCL_ERROR;
    }
    // Reached only for a valid value, so a bad one leaves both the old mode and the old reference
    // in place.
    corePtr->flags = (corePtr->flags & ~KEZ_BG_REFERENCE_MASK) | mode;
    // Counted before the old value is released: if both are the same object, the reverse order
    // could free it while it is still needed.
    Tcl_IncrRefCount(objPtr);
    if (corePtr->reference != nullptr) {
        Tcl_DecrRefCount(corePtr->reference);
    }
    corePtr->reference = objPtr;
    return TCL_OK;
}

// Hands back the stored object itself, not a copy. The fallback word agrees with the mode that
// Kez_GetBg gives a colour, which has no stored value.
Tcl_Obj *ReferenceToObj(ClientData, Tcl_Interp *, Tk_Window, char *record,
                        int, int)
{
    auto *corePtr = reinterpret_cast<BackgroundObject *>(record);
    if (corePtr->reference == nullptr) {
        return Tcl_NewStringObj("toplevel", -1);
    }
    return corePtr->reference;
}

// Clearing the pointer matters beyond avoiding a second release: an idle lookup that is still
// queued sees null and returns.
void FreeReference(ClientData, Display *, char *record, int)
{
    auto *corePtr = reinterpret_cast<BackgroundObject *>(record);
    if (corePtr->reference != nullptr) {
        Tcl_DecrRefCount(corePtr->reference);
        corePtr->reference = nullptr;
    }
}

Kez_CustomOption referenceOption = {ObjToReference, ReferenceToObj,
                                    FreeReference, nullptr};

#define BG_OFF(f) ((int)offsetof(BackgroundObject, f))

// Options that belong to the object whatever its brush. Both synonyms lead to the database name
// "color", which is that of -border, so "-bg red" sets the border colour and not the brush.
// ConfigureBackground and IsBgSpec walk this table up to END_ROW to decide where an option goes,
// so a switch name added here hides one of the same name in a brush table.
Kez_ConfigSpec bgSpecs[] = {
    {KEZ_OPT_SYNONYM, "-background", "color", nullptr, nullptr, 0, 0,
     nullptr},
    {KEZ_OPT_SYNONYM, "-bg", "color", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_BORDER, "-border", "color", "Color", "#d9d9d9", BG_OFF(border),
     0, nullptr},
    {KEZ_OPT_CUSTOM, "-relativeto", "relativeTo", "RelativeTo", "toplevel",
     BG_OFF(reference), NODEF, &referenceOption},
    END_ROW,
};

// Brush tables of backgrounds: those of the paintbrush command without
// -opacity, the gradients running from grey50 to grey90.
Kez_ConfigSpec linearGradientBrushSpecs[] = {
    SCALE_ROWS,
    {KEZ_OPT_CUSTOM, "-from", "from", "From", "top center",
     OFF(KezLinearGradientBrush, from), NODEF, &kezBrushPositionOption},
    {KEZ_OPT_PIXEL, "-highcolor", "highColor", "HighColor", "grey90",
     OFF(KezLinearGradientBrush, high), 0, nullptr},
    JITTER_ROW,
    {KEZ_OPT_PIXEL, "-lowcolor", "lowColor", "LowColor", "grey50",
     OFF(KezLinearGradientBrush, low), 0, nullptr},
    {KEZ_OPT_CUSTOM, "-palette", "palette", "Palette", nullptr,
     OFF(KezLinearGradientBrush, palette), NODEF, &kezBrushPaletteOption},
    REPEAT_ROW,
    {KEZ_OPT_CUSTOM, "-to", "to", "To", nullptr,
     OFF(KezLinearGradientBrush, to), NODEF, &kezBrushPositionOption},
    OFFSET_ROWS,
    END_ROW,
};

Kez_ConfigSpec radialGradientBrushSpecs[] = {
    {KEZ_OPT_CUSTOM, "-center", "center", "Center", "c",
     OFF(KezRadialGradientBrush, center), NODEF, &kezBrushPositionOption},
    SCALE_ROWS,
    {KEZ_OPT_DOUBLE, "-diameter", "diameter", "Diameter", "0.0",
     OFF(KezRadialGradientBrush, diameter), NODEF, nullptr},
    {KEZ_OPT_PIXEL, "-highcolor", "highColor", "HighColor", "grey90",
     OFF(KezRadialGradientBrush, high), 0, nullptr},
    {KEZ_OPT_DOUBLE, "-height", "height", "Height", "1.0",
     OFF(KezRadialGradientBrush, height), NODEF, nullptr},
    JITTER_ROW,
    {KEZ_OPT_PIXEL, "-lowcolor", "lowColor", "LowColor", "grey50",
     OFF(KezRadialGradientBrush, low), 0, nullptr},
    {KEZ_OPT_CUSTOM, "-palette", "palette", "Palette", nullptr,
     OFF(KezRadialGradientBrush, palette), NODEF, &kezBrushPaletteOption},
    REPEAT_ROW,
    {KEZ_OPT_DOUBLE, "-width", "width", "Width", "1.0",
     OFF(KezRadialGradientBrush, width), NODEF, nullptr},
    OFFSET_ROWS,
    END_ROW,
};

Kez_ConfigSpec conicalGradientBrushSpecs[] = {
    {KEZ_OPT_CUSTOM, "-center", "center", "Center", "c",
     OFF(KezConicalGradientBrush, center), NODEF, &kezBrushPositionOption},
    SCALE_ROWS,
    {KEZ_OPT_PIXEL, "-highcolor", "highColor", "HighColor", "grey90",
     OFF(KezConicalGradientBrush, high), 0, nullptr},
    JITTER_ROW,
    {KEZ_OPT_PIXEL, "-lowcolor", "lowColor", "LowColor", "grey50",
     OFF(KezConicalGradientBrush, low), 0, nullptr},
    {KEZ_OPT_CUSTOM, "-palette", "palette", "Palette", nullptr,
     OFF(KezConicalGradientBrush, palette), NODEF, &kezBrushPaletteOption},
    {KEZ_OPT_DOUBLE, "-rotate", "rotate", "Rotate", "45.0",
     OFF(KezConicalGradientBrush, rotate), NODEF, nullptr},
    OFFSET_ROWS,
    END_ROW,
};

Kez_ConfigSpec stripesBrushSpecs[] = {
    JITTER_ROW,
    {KEZ_OPT_PIXEL, "-offcolor", "offColor", "OffColor", "grey97",
     OFF(KezStripesBrush, off), 0, nullptr},
    {KEZ_OPT_PIXEL, "-oncolor", "onColor", "OnColor", "grey90",
     OFF(KezStripesBrush, on), 0, nullptr},
    {KEZ_OPT_CUSTOM, "-orient", "orient", "Orient", "vertical",
     HEAD_OFFSET(flags), NODEF, &kezBrushOrientOption},
    {KEZ_OPT_PIXELS_POS, "-stride", "stride", "Stride", "2",
     OFF(KezStripesBrush, stride), NODEF, nullptr},
    OFFSET_ROWS,
    END_ROW,
};

Kez_ConfigSpec checkersBrushSpecs[] = {
    JITTER_ROW,
    {KEZ_OPT_PIXEL, "-offcolor", "offColor", "OffColor", "grey97",
     OFF(KezCheckersBrush, off), 0, nullptr},
    {KEZ_OPT_PIXEL, "-oncolor", "onColor", "OnColor", "grey90",
     OFF(KezCheckersBrush, on), 0, nullptr},
    {KEZ_OPT_PIXELS_POS, "-stride", "stride", "Stride", "10",
     OFF(KezCheckersBrush, stride), NODEF, nullptr},
    OFFSET_ROWS,
    END_ROW,
};

Kez_ConfigSpec tileBrushSpecs[] = {
    {KEZ_OPT_CUSTOM, "-image", "image", "Image", nullptr,
     OFF(KezTileBrush, image), NODEF, &kezBrushImageOption},
    JITTER_ROW,
    OFFSET_ROWS,
    END_ROW,
};

// ---------------------------------------------------------------------------
// Objects
// ---------------------------------------------------------------------------

void DestroyBackgroundObject(BackgroundObject *corePtr)
{
    // The brush options go before the brush, because they live in its record. Colours have no
    // table and skip straight to freeing the brush.
    if (corePtr->brush != nullptr) {
        if (corePtr->brushSpecs != nullptr) {
            // kezBrushImageOption is a single record shared by all backgrounds, so its clientData
            // must be pointed at this object's owner before each pass over brush options.
            // Otherwise the image callbacks would get whichever background was handled last.
            kezBrushImageOption.clientData = &corePtr->owner;
            Kez_FreeOptions(corePtr->brushSpecs,
                            reinterpret_cast<char *>(corePtr->brush),
                            corePtr->display, 0);
        }
        Kez_FreeBrush(corePtr->brush);
        corePtr->brush = nullptr;
    }
    Kez_FreeOptions(bgSpecs, reinterpret_cast<char *>(corePtr),
                    corePtr->display, 0);
    if (corePtr->border != nullptr) {
        Tk_Free3DBorder(corePtr->border);
        corePtr->border = nullptr;
    }
    // A queued idle call holds a bare pointer to this object and would run on freed memory if it
    // were not cancelled.
    if (corePtr->flags & KEZ_BG_REFERENCE_PENDING) {
        Tcl_CancelIdleCall(SetReferenceWindowFromPath, corePtr);
    }
    // Already null when the registry has let go of the name, in which case the table itself may be
    // gone and must not be touched.
    if (corePtr->hashPtr != nullptr) {
        Kez_DeleteHashEntry(&corePtr->dataPtr->table, corePtr->hashPtr);
    }
    // For the same reason as the idle call, the window must not keep a handler whose client data
    // is about to be freed.
    if (corePtr->refWindow != nullptr) {
        Tk_DeleteEventHandler(corePtr->refWindow, StructureNotifyMask,
                              ReferenceWindowEventProc, corePtr);
    }
    Kez_Chain_Reset(&corePtr->chain);
    Kez_Free(corePtr);
}

// Idle half of ObjToReference. It clears the pending bit first, so a later option change can queue
// a new call. A path that names no window is reported as a background error, since no command is
// waiting for a result, and refWindow keeps its earlier value.
void SetReferenceWindowFromPath(ClientData clientData)
{
    auto *corePtr = static_cast<BackgroundObject *>(clientData);
    corePtr->flags &= ~KEZ_BG_REFERENCE_PENDING;
    if (corePtr->reference == nullptr) {
        return;
    }
    Tcl_Interp *interp = corePtr->interp;
    Tk_Window tkwin = Tk_NameToWindow(interp, Tcl_GetString(corePtr->reference),
                                      corePtr->tkwin);
    if (tkwin == nullptr) {
        Tcl_BackgroundError(interp);
        return;
    }
    // The handler moves from the old window to the new one, so that at most one window carries it.
    // DestroyBackgroundObject removes just the handler of refWindow and would miss one left
    // elsewhere.
    if (corePtr->refWindow != nullptr) {
        Tk_DeleteEventHandler(corePtr->refWindow, StructureNotifyMask,
                              ReferenceWindowEventProc, corePtr);
    }
    Tk_CreateEventHandler(tkwin, StructureNotifyMask, ReferenceWindowEventProc,
                          corePtr);
    corePtr->refWindow = tkwin;
}

// Forgets the reference window as it is destroyed, before the pointer goes stale. ReferenceWindow
// then returns null, and later fills relative to it paint nothing until a new path is resolved.
void ReferenceWindowEventProc(ClientData clientData, XEvent *eventPtr)
{
    auto *corePtr = static_cast<BackgroundObject *>(clientData);
    if (eventPtr->type == DestroyNotify && corePtr->refWindow != nullptr) {
        Tk_DeleteEventHandler(corePtr->refWindow, StructureNotifyMask,
                              ReferenceWindowEventProc, corePtr);
        corePtr->refWindow = nullptr;
    }
}

BackgroundInterpData *GetBackgroundInterpData(Tcl_Interp *interp)
{
    return KezGetRegistry(interp, bgDataKey, nullptr, 1);
}

// The new handle is on the chain at once and so keeps the object alive. Zeroed memory leaves it
// without a change procedure. Returns null when memory runs out, and then the chain is unchanged;
// callers whose object may have no other handle have to destroy it themselves.
Kez_Bg NewHandle(BackgroundObject *corePtr)
{
    auto bg = static_cast<Kez_Bg>(Kez_Calloc(1, sizeof(struct Kez_BgStruct)));
    if (bg == nullptr) {
        return nullptr;
    }
    bg->corePtr = corePtr;
    bg->link = Kez_Chain_Append(&corePtr->chain, bg);
    return bg;
}

// Splits the words pairwise between the object's options and the brush's
// and applies both.
int ConfigureBackground(Tcl_Interp *interp, BackgroundObject *corePtr,
                        int objc, Tcl_Obj *const *objv, int flags)
{
    std::vector<Tcl_Obj *> bgArgs, brushArgs;
    // Words are taken as option and value pairs. With "-bg red -lowcolor blue" the first pair goes
    // to bgArgs and the second to brushArgs. The match is exact, so a shortened or unknown switch
    // lands in the brush list and is judged by the brush table.
    for (int i = 0; i < objc; i += 2) {
        const char *word = Tcl_GetString(objv[i]);
        bool own = false;
        for (Kez_ConfigSpec *sp = bgSpecs; sp->type != KEZ_OPT_END; sp++) {
            if (strcmp(word, sp->switchName) == 0) {
                own = true;
                break;
            }
        }
        auto &list = own ? bgArgs : brushArgs;
        list.push_back(objv[i]);
        // A last option without a value is passed on alone, leaving it to the option engine to
        // deal with the missing word.
        if (i + 1 < objc) {
            list.push_back(objv[i + 1]);
        }
    }
    // The object's options go first; if they fail, the brush options have not been touched.
    if (Kez_ConfigureWidgetFromObj(interp, corePtr->tkwin, bgSpecs,
                                   (int)bgArgs.size(), bgArgs.data(),
                                   reinterpret_cast<char *>(corePtr),
                                   flags) != TCL_OK) {
        return TCL_ERROR;
    }
    kezBrushImageOption.clientData = &corePtr->owner;
    if (Kez_ConfigureWidgetFromObj(interp, corePtr->tkwin, corePtr->brushSpecs,
                                   (int)brushArgs.size(), brushArgs.data(),
                                   reinterpret_cast<char *>(corePtr->brush),
                                   flags) != TCL_OK) {
        return TCL_ERROR;
    }
    // Runs after both sets are stored, because the brush works from the option values in its
    // record.
    return Kez_ConfigurePaintBrush(interp, corePtr->brush);
}

// Releases the registry's own handle of a named background.
void ReleaseRegistryHandle(BackgroundObject *corePtr)
{
    // The entry must be deleted while dataPtr is still set. Clearing hashPtr, name and dataPtr
    // together then cuts the object off from the registry: widgets may go on using it, Kez_Bg_Name
    // reports an empty name, and a new background can take the old one.
    if (corePtr->hashPtr != nullptr) {
        Kez_DeleteHashEntry(&corePtr->dataPtr->table, corePtr->hashPtr);
    }
    corePtr->hashPtr = nullptr;
    corePtr->name = nullptr;
    corePtr->dataPtr = nullptr;
    // The link is forgotten before its handle is freed, so nothing can take the object for a
    // registered one afterwards.
    Kez_ChainLink *link = corePtr->link;
    corePtr->link = nullptr;
    if (link != nullptr) {
        Kez_Bg bg = static_cast<Kez_Bg>(Kez_Chain_GetValue(link));
        Kez_Chain_DeleteLink(&corePtr->chain, link);
        Kez_Free(bg);
    }
    // With no widget holding a handle the object goes now; otherwise the last Kez_Bg_Free destroys
    // it.
    if (Kez_Chain_GetLength(&corePtr->chain) == 0) {
        DestroyBackgroundObject(corePtr);
    }
}

// ---------------------------------------------------------------------------
// Offsets and fills
// ---------------------------------------------------------------------------

Tk_Window ReferenceWindow(BackgroundObject *corePtr, Tk_Window tkwin)
{
    // The window whose corner and size place the brush. In window mode the result can be null,
    // before the path is resolved or after the window is gone, and callers must check for it. The
    // default branch covers the toplevel mode.
    switch (corePtr->flags & KEZ_BG_REFERENCE_MASK) {
    case KEZ_BG_REFERENCE_SELF:
        return tkwin;
    case KEZ_BG_REFERENCE_WINDOW:
        return corePtr->refWindow;
    default:
        return Kez_Toplevel(tkwin);
    }
}

// Sets the brush region so that the reference window's corner falls on
// the region corner, in coordinates whose (0, 0) is (X, Y) of TKWIN.  A
// reference window that is no ancestor of TKWIN gives zero offsets.
void SetRegion(BackgroundObject *corePtr, Tk_Window tkwin, Tk_Window refWin,
               int x, int y)
{
    long ox, oy;
    if ((corePtr->flags & KEZ_BG_REFERENCE_MASK) == KEZ_BG_REFERENCE_SELF) {
        ox = -x;
        oy = -y;
    } else {
        long px = x, py = y;
        Tk_Window w = tkwin;
        bool found = (w == refWin);
        // Climbs from TKWIN, adding each window's position and border, until it meets the
        // reference window. Take an area at (5, 7) in a window without border at (10, 20) in its
        // toplevel: px and py become 15 and 27, so the region starts at (-15, -27). Neighbouring
        // widgets thus show matching parts of one pattern.
        while (!found && w != nullptr) {
            px += Tk_X(w) + Tk_Changes(w)->border_width;
            py += Tk_Y(w) + Tk_Changes(w)->border_width;
            // Stops at a toplevel, since its position is not relative to another window of the
            // reference's hierarchy. If the reference has not been met by then, found stays false.
            if (Tk_IsTopLevel(w)) {
                break;
            }
            w = Tk_Parent(w);
            found = (w == refWin);
        }
        if (found) {
            ox = -px;
            oy = -py;
        } else {
            ox = oy = 0;
        }
    }
    Kez_SetBrushRegion(corePtr->brush, (int)ox, (int)oy, Tk_Width(refWin),
                       Tk_Height(refWin));
}

// Fills of more pixels than this ask the server for a pixmap's size before
// their picture is made; smaller ones cost less to draw whole.
const int64_t kClipQueryPixels = (int64_t)1 << 20;

// Clips the area (*X, *Y, *W, *H) of DRAWABLE to where drawing can land:
// the part of TKWIN its ancestors and the screen show when DRAWABLE is
// TKWIN's window, the drawable's own size for a large fill into a pixmap,
// its top and left edges for a small one.
// Painting happens only there, so the pixels drawn are those of the whole
// area.  False when nothing is left.
bool ClipToDrawable(Tk_Window tkwin, Drawable drawable, int *xPtr, int *yPtr,
                    int *wPtr, int *hPtr)
{
    int cx = 0, cy = 0, cw, ch;
    // Comparing ids tells drawing straight into the window from drawing into a pixmap. Only the
    // former may be cut to the area shown, because a pixmap can be copied to another place later.
    if (drawable == Tk_WindowId(tkwin)) {
        if (!Kez_WindowShownArea(tkwin, &cx, &cy, &cw, &ch)) {
            return false;
        }
    } else if ((int64_t)*wPtr * *hPtr > kClipQueryPixels) {
        if (!Kez_DrawableSize(Tk_Display(tkwin), drawable, &cw, &ch)) {
            return false;
        }
    } else {
        // Drawables start at (0, 0): that much is known without asking.
        cw = ch = INT_MAX;
    }
    // Intersects the two areas in 64 bits, as cx + cw would overflow an int when cw is INT_MAX.
    // For a small pixmap fill with x = -10 and width 100, left is 0 and right is 90, so x becomes
    // 0 and the width 90.
    int64_t left = std::max<int64_t>(*xPtr, cx);
    int64_t top = std::max<int64_t>(*yPtr, cy);
    int64_t right = std::min<int64_t>((int64_t)*xPtr + *wPtr, (int64_t)cx + cw);
    int64_t bottom =
        std::min<int64_t>((int64_t)*yPtr + *hPtr, (int64_t)cy + ch);
    if (right <= left || bottom <= top) {
        return false;
    }
    *xPtr = (int)left;
    *yPtr = (int)top;
    *wPtr = (int)(right - left);
    *hPtr = (int)(bottom - top);
    return true;
}

// Common path for rectangles and focus rings. An empty area is ignored, and a missing or sizeless
// reference window leaves the drawable as it is.
void FillRect(Tk_Window tkwin, Drawable drawable, BackgroundObject *corePtr,
              int x, int y, int width, int height)
{
    if (width < 1 || height < 1) {
        return;
    }
    if (corePtr->flags & KEZ_BG_SOLID) {
        Tk_Fill3DRectangle(tkwin, drawable, corePtr->border, x, y, width,
                           height, 0, TK_RELIEF_FLAT);
        return;
    }
    Tk_Window refWin = ReferenceWindow(corePtr, tkwin);
    if (refWin == nullptr || Tk_Width(refWin) <= 0 ||
        Tk_Height(refWin) <= 0) {
        return;
    }
    // The brush is placed from the reference window, so the part painted
    // has the pixels of the whole rectangle there.
    if (!ClipToDrawable(tkwin, drawable, &x, &y, &width, &height)) {
        return;
    }
    // Tested after clipping, so an oversized rectangle is still painted when the part that shows
    // is small enough.
    if (width > KEZ_PIC_MAX_SIZE || height > KEZ_PIC_MAX_SIZE) {
        return;
    }
    // A redraw has no one to tell: the area stays as it was.
    Kez_Picture picture = Kez_CreatePictureOrNull(width, height);
    if (picture == nullptr) {
        return;
    }
    Kez_Pixel clear;
    clear.u32 = 0;
    Kez_BlankPicture(picture, clear);
    // Uses the clipped x and y, since the picture's (0, 0) now stands for that point. The same
    // values position the picture when it is copied to the drawable.
    SetRegion(corePtr, tkwin, refWin, x, y);
    Kez_PaintRectangle(picture, 0, 0, width, height, 0, 0, corePtr->brush, 1);
    picture->flags |= KEZ_PIC_PREMULT_COLORS;
    Kez_Painter painter = Kez_GetPainter(tkwin, 1.0f);
    Kez_PaintPicture(painter, drawable, picture, 0, 0, width, height, x, y, 0);
    Kez_FreePainter(painter);
    Kez_FreePicture(picture);
}

} // namespace

// ---------------------------------------------------------------------------
// Public operations
// ---------------------------------------------------------------------------

extern "C" int Kez_GetBg(Tcl_Interp *interp, Tk_Window tkwin,
                         const char *name, Kez_Bg *bgPtr)
{
    // A name already in the table wins, so a background made by the create operation is found
    // before the name is tried as a colour, and two widgets asking for "red" share one object.
    // TKWIN is needed only when a new border has to be made.
    BackgroundInterpData *dataPtr = GetBackgroundInterpData(interp);
    int isNew;
    Kez_HashEntry *hPtr = Kez_CreateHashEntry(&dataPtr->table, name, &isNew);
    BackgroundObject *corePtr;
    if (isNew) {
        Tk_3DBorder border = Tk_Get3DBorder(interp, tkwin, name);
        if (border == nullptr) {
            // The entry was made before the name was known to be a colour. Left behind without a
            // value, it would make the next lookup return a null object.
            Kez_DeleteHashEntry(&dataPtr->table, hPtr);
            return TCL_ERROR;
        }
        corePtr = static_cast<BackgroundObject *>(
            Kez_AssertCalloc(1, sizeof(BackgroundObject)));
        // Solid means that fills skip the brush and draw with the border; the brush still exists
        // for callers of Kez_Bg_PaintBrush.
        corePtr->flags = KEZ_BG_REFERENCE_TOPLEVEL | KEZ_BG_SOLID;
        corePtr->dataPtr = dataPtr;
        corePtr->interp = interp;
        corePtr->tkwin = Tk_MainWindow(interp);
        corePtr->display = Tk_Display(corePtr->tkwin);
        corePtr->name = Kez_GetHashKey(&dataPtr->table, hPtr);
        corePtr->hashPtr = hPtr;
        corePtr->border = border;
        Kez_Chain_Init(&corePtr->chain);
        corePtr->brush = Kez_NewColorBrush(
            Kez_XColorToPixel(Tk_3DBorderColor(border)));
        Kez_SetHashValue(hPtr, corePtr);
    } else {
        corePtr = static_cast<BackgroundObject *>(Kez_GetHashValue(hPtr));
    }
    Kez_Bg bg = NewHandle(corePtr);
    if (bg == nullptr) {
        Tcl_AppendResult(interp, "can't allocate background \"", name, "\".",
                         (char *)nullptr);
        // True just for an object made a moment ago; one that others hold stays.
        if (Kez_Chain_GetLength(&corePtr->chain) == 0) {
            DestroyBackgroundObject(corePtr);
        }
        return TCL_ERROR;
    }
    *bgPtr = bg;
    return TCL_OK;
}

extern "C" int Kez_GetBgFromObj(Tcl_Interp *interp, Tk_Window tkwin,
                                Tcl_Obj *objPtr, Kez_Bg *bgPtr)
{
    return Kez_GetBg(interp, tkwin, Tcl_GetString(objPtr), bgPtr);
}

// The handle is unlinked before it is freed, since its link is read from it. Freeing the last
// handle destroys the object, so borders, names and brushes obtained through the handle must not
// be used afterwards. A created background survives this until it is deleted, because the
// registry's handle is still on the chain.
extern "C" void Kez_Bg_Free(Kez_Bg bg)
{
    BackgroundObject *corePtr = bg->corePtr;
    Kez_Chain_DeleteLink(&corePtr->chain, bg->link);
    Kez_Free(bg);
    if (Kez_Chain_GetLength(&corePtr->chain) == 0) {
        DestroyBackgroundObject(corePtr);
    }
}

extern "C" void Kez_Bg_SetChangedProc(Kez_Bg bg, Kez_BgChangedProc *proc,
                                      ClientData clientData)
{
    bg->changedProc = proc;
    bg->clientData = clientData;
}

// An empty string means that the background was deleted while in use. Otherwise the text belongs
// to the table entry, so copy it if it has to outlast the background's name.
extern "C" const char *Kez_Bg_Name(Kez_Bg bg)
{
    return (bg->corePtr->name != nullptr) ? bg->corePtr->name : "";
}

extern "C" Tk_3DBorder Kez_Bg_Border(Kez_Bg bg)
{
    return bg->corePtr->border;
}

extern "C" XColor *Kez_Bg_BorderColor(Kez_Bg bg)
{
    return Tk_3DBorderColor(bg->corePtr->border);
}

// Takes the border's colour even for gradients and other patterns, so it need not match any pixel
// the brush paints.
extern "C" uint32_t Kez_Bg_GetColor(Kez_Bg bg)
{
    return Kez_XColorToPixel(Kez_Bg_BorderColor(bg));
}

// The brush remains the property of the object, which frees it on destruction; callers must not
// free it.
extern "C" Kez_PaintBrush Kez_Bg_PaintBrush(Kez_Bg bg)
{
    return bg->corePtr->brush;
}

extern "C" void Kez_Bg_GetOrigin(Kez_Bg bg, int *xPtr, int *yPtr)
{
    *xPtr = *yPtr = 0;
    if (bg->corePtr->brush != nullptr) {
        Kez_GetBrushOrigin(bg->corePtr->brush, xPtr, yPtr);
    }
}

// The origin is kept in the shared brush, so setting it moves the pattern for all users of the
// background, not just for this handle.
extern "C" void Kez_Bg_SetOrigin(Tk_Window, Kez_Bg bg, int x, int y)
{
    if (bg->corePtr->brush != nullptr) {
        Kez_SetBrushOrigin(bg->corePtr->brush, x, y);
    }
}

// The window gets the plain border colour as its background; a pattern appears only where the fill
// functions paint it.
extern "C" void Kez_Bg_SetFromBackground(Tk_Window tkwin, Kez_Bg bg)
{
    Tk_SetBackgroundFromBorder(tkwin, bg->corePtr->border);
}

extern "C" GC Kez_Bg_BorderGC(Tk_Window tkwin, Kez_Bg bg, int which)
{
    return Tk_3DBorderGC(tkwin, bg->corePtr->border, which);
}

// The clip stays on the border's three GCs after the call, and other users of the same border draw
// with them too. Pair it with Kez_3DBorder_UnsetClipRegion once drawing is done.
extern "C" void Kez_3DBorder_SetClipRegion(Tk_Window tkwin,
                                           Tk_3DBorder border,
                                           Region region)
{
    Display *display = Tk_Display(tkwin);
    for (int which : {TK_3D_LIGHT_GC, TK_3D_DARK_GC, TK_3D_FLAT_GC}) {
        XSetRegion(display, Tk_3DBorderGC(tkwin, border, which), region);
    }
}

extern "C" void Kez_3DBorder_UnsetClipRegion(Tk_Window tkwin,
                                             Tk_3DBorder border)
{
    Display *display = Tk_Display(tkwin);
    for (int which : {TK_3D_LIGHT_GC, TK_3D_DARK_GC, TK_3D_FLAT_GC}) {
        XSetClipMask(display, Tk_3DBorderGC(tkwin, border, which), None);
    }
}

// Both drawing paths need the clip: solid fills and reliefs use the border's GCs, brush fills use
// the painter. The painter is requested with the same window and 1.0 as in the fill functions.
extern "C" void Kez_Bg_SetClipRegion(Tk_Window tkwin, Kez_Bg bg,
                                     Region region)
{
    Kez_3DBorder_SetClipRegion(tkwin, bg->corePtr->border, region);
    Kez_Painter painter = Kez_GetPainter(tkwin, 1.0f);
    Kez_SetPainterClipRegion(painter, region);
    Kez_FreePainter(painter);
}

extern "C" void Kez_Bg_UnsetClipRegion(Tk_Window tkwin, Kez_Bg bg)
{
    Kez_3DBorder_UnsetClipRegion(tkwin, bg->corePtr->border);
    Kez_Painter painter = Kez_GetPainter(tkwin, 1.0f);
    Kez_UnsetPainterClipRegion(painter);
    Kez_FreePainter(painter);
}

extern "C" void Kez_Bg_FillRectangle(Tk_Window tkwin, Drawable drawable,
                                     Kez_Bg bg, int x, int y, int width,
                                     int height, int borderWidth, int relief)
{
    if (width < 1 || height < 1) {
        return;
    }
    // The fill goes first and without relief, so the edges drawn next lie on top of it and take
    // the border's shades even over a pattern.
    FillRect(tkwin, drawable, bg->corePtr, x, y, width, height);
    if (relief != TK_RELIEF_FLAT && borderWidth >= 1) {
        Tk_Draw3DRectangle(tkwin, drawable, bg->corePtr->border, x, y, width,
                           height, borderWidth, relief);
    }
}

extern "C" void Kez_Bg_DrawRectangle(Tk_Window tkwin, Drawable drawable,
                                     Kez_Bg bg, int x, int y, int width,
                                     int height, int borderWidth, int relief)
{
    if (width < 1 || height < 1) {
        return;
    }
    Tk_Draw3DRectangle(tkwin, drawable, bg->corePtr->border, x, y, width,
                       height, borderWidth, relief);
}

extern "C" void Kez_Bg_DrawPolygon(Tk_Window tkwin, Drawable drawable,
                                   Kez_Bg bg, XPoint *points, int n,
                                   int borderWidth, int relief)
{
    if (n > 2) {
        Tk_Draw3DPolygon(tkwin, drawable, bg->corePtr->border, points, n,
                         borderWidth, relief);
    }
}

extern "C" void Kez_Bg_FillPolygon(Tk_Window tkwin, Drawable drawable,
                                   Kez_Bg bg, XPoint *points, int n,
                                   int borderWidth, int relief)
{
    // Fewer than three points enclose no area, so neither fill nor relief is drawn.
    if (n <= 2) {
        return;
    }
    BackgroundObject *corePtr = bg->corePtr;
    if (corePtr->flags & KEZ_BG_SOLID) {
        Tk_Fill3DPolygon(tkwin, drawable, corePtr->border, points, n, 0,
                         TK_RELIEF_FLAT);
    } else {
        int x0 = points[0].x, x1 = x0, y0 = points[0].y, y1 = y0;
        for (int i = 1; i < n; i++) {
            x0 = std::min(x0, (int)points[i].x);
            x1 = std::max(x1, (int)points[i].x);
            y0 = std::min(y0, (int)points[i].y);
            y1 = std::max(y1, (int)points[i].y);
        }
        // Both end pixels count: points from x = 10 to x = 19 give a width of 10.
        int w = x1 - x0 + 1, h = y1 - y0 + 1;
        // Only the part of the bounding box that can be drawn is read
        // back and painted; the polygon keeps its place.
        Kez_Picture picture = nullptr;
        // The present pixels are read back first, because the picture is a rectangle and is copied
        // back whole; what lies outside the polygon must return unchanged.
        if (ClipToDrawable(tkwin, drawable, &x0, &y0, &w, &h)) {
            picture = Kez_DrawableToPicture(tkwin, drawable, x0, y0, w, h,
                                            1.0f);
        }
        if (picture != nullptr) {
            // Takes the size from the picture actually obtained, so the copy below does not run
            // past its edges.
            w = picture->width;
            h = picture->height;
            Tk_Window refWin = ReferenceWindow(corePtr, tkwin);
            if (refWin != nullptr && Tk_Width(refWin) > 0 &&
                Tk_Height(refWin) > 0) {
                std::vector<Kez_Point2f> pts((size_t)n);
                for (int i = 0; i < n; i++) {
                    // Points are shifted by the clipped corner. If clipping moved x0 to 8, a point
                    // at x = 5 becomes -3, which keeps the polygon's shape while its hidden part
                    // falls outside the picture.
                    pts[(size_t)i].x = (float)(points[i].x - x0);
                    pts[(size_t)i].y = (float)(points[i].y - y0);
                }
                SetRegion(corePtr, tkwin, refWin, x0, y0);
                Kez_PaintPolygon(picture, n, pts.data(), corePtr->brush);
            }
            Kez_Painter painter = Kez_GetPainter(tkwin, 1.0f);
            Kez_PaintPicture(painter, drawable, picture, 0, 0, w, h, x0, y0,
                             0);
            Kez_FreePainter(painter);
            Kez_FreePicture(picture);
        }
    }
    // Drawn from the original points, which clipping has not altered.
    if (relief != TK_RELIEF_FLAT && borderWidth != 0) {
        Tk_Draw3DPolygon(tkwin, drawable, corePtr->border, points, n,
                         borderWidth, relief);
    }
}

// Four strips of thickness T that do not overlap while the window is at least 2T each way. For a
// 100 by 40 window and T = 2, the top and bottom are 100 by 2 at y = 0 and y = 38, the sides 2 by
// 36 at x = 0 and x = 98. With T = 0 every strip is empty and FillRect skips it.
extern "C" void Kez_Bg_DrawFocus(Tk_Window tkwin, Kez_Bg bg, int t,
                                 Drawable drawable)
{
    int w = Tk_Width(tkwin), h = Tk_Height(tkwin);
    FillRect(tkwin, drawable, bg->corePtr, 0, 0, w, t);
    FillRect(tkwin, drawable, bg->corePtr, 0, h - t, w, t);
    FillRect(tkwin, drawable, bg->corePtr, 0, t, t, h - 2 * t);
    FillRect(tkwin, drawable, bg->corePtr, w - t, t, t, h - 2 * t);
}

// ---------------------------------------------------------------------------
// The background command
// ---------------------------------------------------------------------------

namespace {

int GetBackground(Tcl_Interp *interp, BackgroundInterpData *dataPtr,
                  Tcl_Obj *objPtr, BackgroundObject **corePtrPtr)
{
    *corePtrPtr = static_cast<BackgroundObject *>(KezRegistryFind(
        interp, &dataPtr->table, "background", Tcl_GetString(objPtr)));
    return (*corePtrPtr != nullptr) ? TCL_OK : TCL_ERROR;
}

// Uses the same exact match as ConfigureBackground, so reading an option and setting it go to the
// same table.
bool IsBgSpec(Tcl_Obj *objPtr)
{
    const char *word = Tcl_GetString(objPtr);
    for (Kez_ConfigSpec *sp = bgSpecs; sp->type != KEZ_OPT_END; sp++) {
        if (strcmp(word, sp->switchName) == 0) {
            return true;
        }
    }
    return false;
}

// Indexing objv[3] relies on the operation table, which demands exactly four words.
int CgetOp(ClientData clientData, Tcl_Interp *interp, int,
           Tcl_Obj *const *objv)
{
    auto *dataPtr = static_cast<BackgroundInterpData *>(clientData);
    BackgroundObject *corePtr;
    if (GetBackground(interp, dataPtr, objv[2], &corePtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (IsBgSpec(objv[3])) {
        return Kez_ConfigureValueFromObj(interp, corePtr->tkwin, bgSpecs,
                                         reinterpret_cast<char *>(corePtr),
                                         objv[3], 0);
    }
    if (corePtr->brushSpecs == nullptr) {
        Tcl_AppendResult(interp, "unknown option \"", Tcl_GetString(objv[3]),
                         "\"", (char *)nullptr);
        return TCL_ERROR;
    }
    kezBrushImageOption.clientData = &corePtr->owner;
    return Kez_ConfigureValueFromObj(interp, corePtr->tkwin,
                                     corePtr->brushSpecs,
                                     reinterpret_cast<char *>(corePtr->brush),
                                     objv[3], 0);
}

int ConfigureOp(ClientData clientData, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    auto *dataPtr = static_cast<BackgroundInterpData *>(clientData);
    BackgroundObject *corePtr;
    if (GetBackground(interp, dataPtr, objv[2], &corePtr) != TCL_OK) {
        return TCL_ERROR;
    }
    kezBrushImageOption.clientData = &corePtr->owner;
    char *brushRecord = reinterpret_cast<char *>(corePtr->brush);
    if (objc == 3) {
        if (Kez_ConfigureInfoFromObj(interp, corePtr->tkwin, bgSpecs,
                                     reinterpret_cast<char *>(corePtr),
                                     nullptr, 0) != TCL_OK) {
            return TCL_ERROR;
        }
        // The second query below overwrites the interpreter's result, so the first list is copied
        // and held by a reference count until the brush's options are appended.
        Tcl_Obj *listObjPtr = Tcl_DuplicateObj(Tcl_GetObjResult(interp));
        Tcl_IncrRefCount(listObjPtr);
        if (corePtr->brushSpecs != nullptr) {
            if (Kez_ConfigureInfoFromObj(interp, corePtr->tkwin,
                                         corePtr->brushSpecs, brushRecord,
                                         nullptr, 0) != TCL_OK) {
                Tcl_DecrRefCount(listObjPtr);
                return TCL_ERROR;
            }
            Tcl_ListObjAppendList(interp, listObjPtr, Tcl_GetObjResult(interp));
        }
        Tcl_SetObjResult(interp, listObjPtr);
        Tcl_DecrRefCount(listObjPtr);
        return TCL_OK;
    }
    if (objc == 4) {
        // For a colour there is no brush table to ask, so any option is looked up in the object's
        // table and an unknown one fails there.
        if (IsBgSpec(objv[3]) || corePtr->brushSpecs == nullptr) {
            return Kez_ConfigureInfoFromObj(interp, corePtr->tkwin, bgSpecs,
                                            reinterpret_cast<char *>(corePtr),
                                            objv[3], 0);
        }
        return Kez_ConfigureInfoFromObj(interp, corePtr->tkwin,
                                        corePtr->brushSpecs, brushRecord,
                                        objv[3], 0);
    }
    // A colour object is shared by whoever names that colour, so changing it would make the name
    // mean something else.
    if (corePtr->brushSpecs == nullptr) {
        Tcl_AppendResult(interp, "can't configure background \"",
                         Tcl_GetString(objv[2]), "\": it is a colour",
                         (char *)nullptr);
        return TCL_ERROR;
    }
    if (ConfigureBackground(interp, corePtr, objc - 3, objv + 3,
                            KEZ_OPT_OBJV_ONLY) != TCL_OK) {
        return TCL_ERROR;
    }
    // A change procedure may free handles, its own or others, or delete
    // the background: a handle of our own keeps the object, and each
    // handle is called only while it is still linked.
    Kez_Bg hold = NewHandle(corePtr);
    // The new options are already in force, so the command still succeeds, but without this
    // protection no change procedure is called.
    if (hold == nullptr) {
        return TCL_OK;
    }
    // A copy of the list, since procedures may unlink handles and upset a walk along the chain
    // itself. The hold handle is in it too, but has no procedure and is passed over.
    std::vector<Kez_Bg> handles;
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(&corePtr->chain);
         link != nullptr; link = Kez_Chain_NextLink(link)) {
        handles.push_back(static_cast<Kez_Bg>(Kez_Chain_GetValue(link)));
    }
    for (Kez_Bg bg : handles) {
        bool linked = false;
        for (Kez_ChainLink *link = Kez_Chain_FirstLink(&corePtr->chain);
             link != nullptr; link = Kez_Chain_NextLink(link)) {
            // Compares pointers without following them, because a handle in the copy may have been
            // freed by an earlier procedure.
            if (Kez_Chain_GetValue(link) == bg) {
                linked = true;
                break;
            }
        }
        if (linked && bg->changedProc != nullptr) {
            (*bg->changedProc)(bg->clientData);
        }
    }
    // May destroy the object, if the background was deleted and its last user left during the
    // calls, so corePtr must not be used after this.
    Kez_Bg_Free(hold);
    return TCL_OK;
}

int CreateOp(ClientData clientData, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    auto *dataPtr = static_cast<BackgroundInterpData *>(clientData);
    const char *type = Tcl_GetString(objv[2]);
    size_t length = strlen(type);
    // Type names may be shortened down to the given number of characters: "con" and "che" work,
    // "co" does not. A longer word such as "tiles" fails, as the comparison covers the full length
    // of what was typed.
    static const struct {
        const char *name;
        size_t minChars;
        int kind;
    } kinds[] = {
        {"conical", 3, KEZ_BRUSH_CONICAL}, {"checkers", 3, KEZ_BRUSH_CHECKERS},
        {"linear", 2, KEZ_BRUSH_LINEAR},   {"radial", 2, KEZ_BRUSH_RADIAL},
        {"stripes", 3, KEZ_BRUSH_STRIPES}, {"tile", 2, KEZ_BRUSH_TILE},
    };
    int kind = -1;
    for (const auto &k : kinds) {
        if (length >= k.minChars && strncmp(type, k.name, length) == 0) {
            kind = k.kind;
            break;
        }
    }
    if (kind < 0) {
        Tcl_AppendResult(interp, "unknown background type \"", type, "\"",
                         (char *)nullptr);
        return TCL_ERROR;
    }
    int first;
    Kez_HashEntry *hPtr =
        KezCreateNamedEntry(interp, &dataPtr->table, "background",
                            &dataPtr->nextId, objc, objv, &first);
    if (hPtr == nullptr) {
        return TCL_ERROR;
    }
    auto *corePtr = static_cast<BackgroundObject *>(
        Kez_AssertCalloc(1, sizeof(BackgroundObject)));
    // Not marked solid, so fills use the brush, while the border still serves for reliefs and for
    // the plain colour.
    corePtr->flags = KEZ_BG_REFERENCE_TOPLEVEL;
    corePtr->dataPtr = dataPtr;
    corePtr->interp = interp;
    corePtr->tkwin = Tk_MainWindow(interp);
    corePtr->display = Tk_Display(corePtr->tkwin);
    corePtr->name = Kez_GetHashKey(&dataPtr->table, hPtr);
    corePtr->hashPtr = hPtr;
    Kez_Chain_Init(&corePtr->chain);
    switch (kind) {
    case KEZ_BRUSH_CONICAL:
        corePtr->brush = Kez_NewConicalGradientBrush();
        corePtr->brushSpecs = conicalGradientBrushSpecs;
        break;
    case KEZ_BRUSH_CHECKERS:
        corePtr->brush = Kez_NewCheckersBrush();
        corePtr->brushSpecs = checkersBrushSpecs;
        break;
    case KEZ_BRUSH_LINEAR:
        corePtr->brush = Kez_NewLinearGradientBrush();
        corePtr->brushSpecs = linearGradientBrushSpecs;
        break;
    case KEZ_BRUSH_RADIAL:
        corePtr->brush = Kez_NewRadialGradientBrush();
        corePtr->brushSpecs = radialGradientBrushSpecs;
        break;
    case KEZ_BRUSH_STRIPES:
        corePtr->brush = Kez_NewStripesBrush();
        corePtr->brushSpecs = stripesBrushSpecs;
        break;
    default:
        corePtr->brush = Kez_NewTileBrush();
        corePtr->brushSpecs = tileBrushSpecs;
        break;
    }
    // The brush gets a copy of its own, because corePtr->name vanishes with the table entry while
    // the brush may live on.
    corePtr->brush->name = Kez_AssertStrdup(corePtr->name);
    // Must be complete before ConfigureBackground, which lends it to the image option.
    corePtr->owner.interp = interp;
    corePtr->owner.tkwin = corePtr->tkwin;
    corePtr->owner.brush = corePtr->brush;
    Kez_SetHashValue(hPtr, corePtr);
    // Flags of 0 here, against KEZ_OPT_OBJV_ONLY when an existing background is reconfigured. The
    // index first skips the type and the optional name. On failure, destroying the object also
    // removes its table entry, which frees the name.
    if (ConfigureBackground(interp, corePtr, objc - first, objv + first, 0) !=
        TCL_OK) {
        DestroyBackgroundObject(corePtr);
        return TCL_ERROR;
    }
    Kez_Bg bg = NewHandle(corePtr);
    if (bg == nullptr) {
        Tcl_AppendResult(interp, "can't allocate background.",
                         (char *)nullptr);
        DestroyBackgroundObject(corePtr);
        return TCL_ERROR;
    }
    // Turns this handle into the registry's own. From here on the background lives until it is
    // deleted, even if no widget uses it.
    corePtr->link = bg->link;
    Tcl_SetObjResult(interp, Tcl_NewStringObj(corePtr->name, -1));
    return TCL_OK;
}

int DeleteOp(ClientData clientData, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    auto *dataPtr = static_cast<BackgroundInterpData *>(clientData);
    // Names are handled in order, so those before an unknown one are already deleted when the
    // error is returned.
    for (int i = 2; i < objc; i++) {
        BackgroundObject *corePtr;
        if (GetBackground(interp, dataPtr, objv[i], &corePtr) != TCL_OK) {
            return TCL_ERROR;
        }
        if (corePtr->link == nullptr) {
            continue;       // a colour: belongs to its widgets
        }
        ReleaseRegistryHandle(corePtr);
    }
    return TCL_OK;
}

int ExistsOp(ClientData clientData, Tcl_Interp *interp, int,
             Tcl_Obj *const *objv)
{
    auto *dataPtr = static_cast<BackgroundInterpData *>(clientData);
    return KezRegistryExists(interp, &dataPtr->table, objv);
}

int NamesOp(ClientData clientData, Tcl_Interp *interp, int objc,
            Tcl_Obj *const *objv)
{
    auto *dataPtr = static_cast<BackgroundInterpData *>(clientData);
    return KezRegistryNames(interp, &dataPtr->table, objc, objv);
}

int TypeOp(ClientData clientData, Tcl_Interp *interp, int,
           Tcl_Obj *const *objv)
{
    auto *dataPtr = static_cast<BackgroundInterpData *>(clientData);
    BackgroundObject *corePtr;
    if (GetBackground(interp, dataPtr, objv[2], &corePtr) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp,
                     Tcl_NewStringObj(Kez_GetBrushType(corePtr->brush), -1));
    return TCL_OK;
}

// Word counts include the command and the operation, so cget takes exactly four. A maximum of 0
// leaves the count open, as configure and create need. The operations starting with "c" ask for
// two characters, since one would not tell them apart.
const Kez_OpSpec backgroundOps[] = {
    {"cget", 2, (Kez_Op)CgetOp, 4, 4, "bgName option"},
    {"configure", 2, (Kez_Op)ConfigureOp, 3, 0, "bgName ?option value?..."},
    {"create", 2, (Kez_Op)CreateOp, 3, 0, "type ?name? ?args?"},
    {"delete", 1, (Kez_Op)DeleteOp, 2, 0, "bgName..."},
    {"exists", 1, (Kez_Op)ExistsOp, 3, 3, "bgName"},
    {"names", 1, (Kez_Op)NamesOp, 2, 3, "?pattern?"},
    {"type", 1, (Kez_Op)TypeOp, 3, 3, "bgName"},
};
const int numBackgroundOps = sizeof(backgroundOps) / sizeof(Kez_OpSpec);

int BackgroundCmdProc(ClientData clientData, Tcl_Interp *interp, int objc,
                      Tcl_Obj *const *objv)
{
    return KezRegistryDispatch(numBackgroundOps, backgroundOps, clientData,
                               interp, objc, objv);
}

// Every named background drops the registry's handle, and every object
// still used by widgets forgets its link into the table before it goes.
void BackgroundDeleteCmdProc(ClientData clientData)
{
    auto *dataPtr = static_cast<BackgroundInterpData *>(clientData);
    // Collected before anything is released, because both branches below delete entries and would
    // disturb the search.
    std::vector<BackgroundObject *> objects;
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&dataPtr->table, &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        objects.push_back(
            static_cast<BackgroundObject *>(Kez_GetHashValue(hPtr)));
    }
    for (BackgroundObject *corePtr : objects) {
        if (corePtr->link != nullptr) {
            ReleaseRegistryHandle(corePtr);
        } else {
            // A colour has no registry handle to drop and is still held by its widgets. Cleared of
            // its entry and dataPtr, it can be destroyed later without reaching into the freed
            // table.
            Kez_DeleteHashEntry(&dataPtr->table, corePtr->hashPtr);
            corePtr->hashPtr = nullptr;
            corePtr->name = nullptr;
            corePtr->dataPtr = nullptr;
        }
    }
    // Surviving objects keep only their interpreter pointer, for reference
    // resolution and image callbacks, which end with the interpreter.
    Kez_DeleteHashTable(&dataPtr->table);
    Tcl_DeleteAssocData(dataPtr->interp, bgDataKey);
    // Comes last, since the table and the interpreter pointer used above are inside this record.
    Kez_Free(dataPtr);
}

// The field is written only on success, so a bad name leaves the widget's present background in
// place.
int ParseBgOption(Tcl_Interp *interp, Tk_Window tkwin, Tcl_Obj *objPtr,
                  void *valuePtr)
{
    Kez_Bg bg;
    if (Kez_GetBgFromObj(interp, tkwin, objPtr, &bg) != TCL_OK) {
        return TCL_ERROR;
    }
    *static_cast<Kez_Bg *>(valuePtr) = bg;
    return TCL_OK;
}

Tcl_Obj *PrintBgOption(const void *valuePtr)
{
    Kez_Bg bg = *static_cast<const Kez_Bg *>(valuePtr);
    return Tcl_NewStringObj(Kez_Bg_Name(bg), -1);
}

// Clears the field after the release, so freeing a widget's options a second time does no harm.
void FreeBgOption(Display *, void *valuePtr)
{
    auto *bgPtr = static_cast<Kez_Bg *>(valuePtr);
    if (*bgPtr != nullptr) {
        Kez_Bg_Free(*bgPtr);
        *bgPtr = nullptr;
    }
}

const Kez_OptionTypeProcs bgOptionProcs = {ParseBgOption, PrintBgOption,
                                           FreeBgOption};

} // namespace

// The command record is static and shared between interpreters, so clientData is set to this
// interpreter's registry right before each Kez_InitCmd. It also installs the procedures through
// which widget options of type KEZ_OPT_BACKGROUND obtain and release handles.
extern "C" int Kez_BackgroundCmdInitProc(Tcl_Interp *interp)
{
    static Kez_CmdSpec cmdSpec = {"background", BackgroundCmdProc,
                                  BackgroundDeleteCmdProc, nullptr};
    cmdSpec.clientData = GetBackgroundInterpData(interp);
    Kez_SetOptionTypeProcs(KEZ_OPT_BACKGROUND, &bgOptionProcs);
    return Kez_InitCmd(interp, "::kez", &cmdSpec);
}
