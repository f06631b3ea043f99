/*
 * kezBusy.cpp --
 *
 *	Busy windows (::kez::busy): a window placed over a widget so that it
 *	and its descendants refuse pointer input while the application works.
 *	By default the busy window is input-only and shows a busy cursor; with
 *	a non-zero -opacity it is a drawn window showing a shaded snapshot of
 *	the widget, with an image (animated for a multi-frame picture) at its
 *	centre.  Busy windows are kept per interpreter, one per reference
 *	window.  The unit sets no grab and leaves the keyboard focus alone.
 */

#include <algorithm>
#include <cstring>

#include <tkInt.h>

#include "kez.h"
#include "kezBg.h"
#include "kezConfig.h"
#include "kezDesktop.h"
#include "kezGrMisc.h"
#include "kezHash.h"
#include "kezOp.h"
#include "kezPictImage.h"
#include "kezPicture.h"
#include "kezWindow.h"

namespace {

constexpr const char *kAssocKey = "KEZ Busy Data";

constexpr unsigned REDRAW_PENDING = 0x1;
constexpr unsigned ACTIVE = 0x4;
constexpr unsigned OPAQUE = 0x8;
constexpr unsigned ICON_OWNED = 0x10;
constexpr unsigned MULTIFRAME = 0x20;
// The busy window was made drawable (not input-only).
constexpr unsigned DRAWABLE_WINDOW = 0x40;
// The record is to be freed once no caller holds it.
constexpr unsigned FREE_PENDING = 0x80;

struct BusyInterpData {
    Kez_HashTable table;        // Reference window -> Busy.
    Tk_Window tkMain;           // Set while the cursor below is held.
    Tcl_Interp *interp;
    // The default cursor, held while the main window lives: a cursor is
    // read from its theme files again each time its last user frees it.
    Tk_Cursor watchCursor;
};

struct Busy {
    Display *display;
    Tcl_Interp *interp;
    Tk_Window tkBusy;           // Null once destroyed.
    Tk_Window tkParent;
    Tk_Window tkRef;            // Null once destroyed.
    int x, y;                   // The reference window in its parent.
    int width, height;          // The busy area.
    Tk_Cursor cursor;
    Kez_HashEntry *hashPtr;
    Kez_HashTable *tablePtr;
    Kez_Picture snapshot;
    Kez_Picture picture;        // The snapshot, or a resampled copy.
    Kez_Bg bg;
    unsigned int flags;
    int opacity;                // 0..255.
    Kez_Picture icon;
    Tk_Image tkImage;
    Kez_ChainLink *link;        // Animation position in the frame chain.
    Kez_Chain *chain;
    int delay;
    Tcl_TimerToken timerToken;
    Kez_Pixel color;
    GC gc;
};

int OpacityParseProc(ClientData, Tcl_Interp *, Tk_Window, Tcl_Obj *, char *,
                     int, int);
Tcl_Obj *OpacityPrintProc(ClientData, Tcl_Interp *, Tk_Window, char *, int,
                          int);
int ImageParseProc(ClientData, Tcl_Interp *, Tk_Window, Tcl_Obj *, char *,
                   int, int);
Tcl_Obj *ImagePrintProc(ClientData, Tcl_Interp *, Tk_Window, char *, int,
                        int);
void ImageFreeProc(ClientData, Display *, char *, int);

Kez_CustomOption opacityOption = {OpacityParseProc, OpacityPrintProc, nullptr,
                                  nullptr};
Kez_CustomOption imageOption = {ImageParseProc, ImagePrintProc, ImageFreeProc,
                                nullptr};

#define OFF(f) static_cast<int>(offsetof(Busy, f))

Kez_ConfigSpec configSpecs[] = {
    {KEZ_OPT_BACKGROUND, "-background", "background", "Background",
     "#d9d9d9", OFF(bg), 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bg", "background", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_CURSOR, "-cursor", "busyCursor", "BusyCursor", "watch",
     OFF(cursor), KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_PIXEL, "-color", "color", "Color", "black", OFF(color), 0,
     nullptr},
    {KEZ_OPT_INT_NNEG, "-delay", "delay", "Delay", "0", OFF(delay), 0,
     nullptr},
    {KEZ_OPT_CUSTOM, "-image", "image", "Image", nullptr, OFF(tkImage),
     KEZ_OPT_F_NULL_OK, &imageOption},
    {KEZ_OPT_CUSTOM, "-opacity", "opacity", "opacity", "0.0", OFF(opacity),
     0, &opacityOption},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

#undef OFF

void DisplayBusy(ClientData clientData);
void ShowBusyWindow(Busy *busyPtr);
void HideBusyWindow(Busy *busyPtr);

void EventuallyRedraw(Busy *busyPtr)
{
    if (busyPtr->tkBusy != nullptr && (busyPtr->flags & OPAQUE) &&
        (busyPtr->flags & DRAWABLE_WINDOW) &&
        !(busyPtr->flags & REDRAW_PENDING)) {
        busyPtr->flags |= REDRAW_PENDING;
        Tcl_DoWhenIdle(DisplayBusy, busyPtr);
    }
}

// -opacity: a percentage stored as 0..255.
int OpacityParseProc(ClientData, Tcl_Interp *interp, Tk_Window,
                     Tcl_Obj *objPtr, char *record, int offset, int)
{
    double percent;
    if (Tcl_GetDoubleFromObj(interp, objPtr, &percent) != TCL_OK) {
        return TCL_ERROR;
    }
    if (!(percent >= 0.0 && percent <= 100.0)) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("invalid percent opacity \"%s\": "
                                       "number should be between 0 and 100",
                                       Tcl_GetString(objPtr)));
        return TCL_ERROR;
    }
    *reinterpret_cast<int *>(record + offset) =
        static_cast<int>(percent / 100.0 * 255.0 + 1.0) - 1;
    return TCL_OK;
}

Tcl_Obj *OpacityPrintProc(ClientData, Tcl_Interp *, Tk_Window, char *record,
                          int offset, int)
{
    int opacity = *reinterpret_cast<int *>(record + offset);
    return Tcl_NewDoubleObj(opacity / 255.0 * 100.0);
}

void FreeIcon(Busy *busyPtr)
{
    if ((busyPtr->flags & ICON_OWNED) && busyPtr->icon != nullptr) {
        Kez_FreePicture(busyPtr->icon);
    }
    busyPtr->icon = nullptr;
    busyPtr->flags &= ~ICON_OWNED;
}

// Takes the current picture of the image again, and the frame chain of a
// picture image, starting the animation over.
int FetchIcon(Tcl_Interp *interp, Busy *busyPtr)
{
    FreeIcon(busyPtr);
    busyPtr->chain = nullptr;
    busyPtr->link = nullptr;
    busyPtr->flags &= ~MULTIFRAME;
    if (busyPtr->tkImage == nullptr) {
        return TCL_OK;
    }
    int isCopy = 0;
    Kez_Picture picture =
        Kez_GetPictureFromImage(interp, busyPtr->tkImage, &isCopy);
    if (picture == nullptr) {
        const char *type = Kez_Image_NameOfType(busyPtr->tkImage);
        bool known = (type != nullptr) && (strcmp(type, "picture") == 0 ||
                                           strcmp(type, "photo") == 0);
        return known ? TCL_OK : TCL_ERROR;
    }
    busyPtr->icon = picture;
    if (isCopy) {
        busyPtr->flags |= ICON_OWNED;
        return TCL_OK;
    }
    busyPtr->chain = Kez_GetPicturesFromPictureImage(interp, busyPtr->tkImage);
    if (Kez_Chain_GetLength(busyPtr->chain) > 1) {
        busyPtr->flags |= MULTIFRAME;
    }
    return TCL_OK;
}

// Releases an image that was deleted: Tk may not have an instance freed
// from inside the change procedure it is calling.
void ReleaseDeletedImage(ClientData clientData)
{
    auto *busyPtr = static_cast<Busy *>(clientData);
    if (busyPtr->tkImage != nullptr && Kez_Image_IsDeleted(busyPtr->tkImage)) {
        Tk_FreeImage(busyPtr->tkImage);
        busyPtr->tkImage = nullptr;
    }
}

void ImageChangedProc(ClientData clientData, int, int, int, int, int, int)
{
    auto *busyPtr = static_cast<Busy *>(clientData);
    FreeIcon(busyPtr);
    busyPtr->chain = nullptr;
    busyPtr->link = nullptr;
    busyPtr->flags &= ~MULTIFRAME;
    EventuallyRedraw(busyPtr);
    if (busyPtr->tkImage == nullptr) {
        return;
    }
    if (Kez_Image_IsDeleted(busyPtr->tkImage)) {
        Tcl_DoWhenIdle(ReleaseDeletedImage, busyPtr);
        return;
    }
    FetchIcon(nullptr, busyPtr);
}

int ImageParseProc(ClientData, Tcl_Interp *interp, Tk_Window tkwin,
                   Tcl_Obj *objPtr, char *record, int offset, int)
{
    auto *busyPtr = reinterpret_cast<Busy *>(record);
    auto *imagePtr = reinterpret_cast<Tk_Image *>(record + offset);
    int length = 0;
    const char *name =
        (objPtr != nullptr) ? Tcl_GetStringFromObj(objPtr, &length) : "";
    Tk_Image image = nullptr;
    if (length > 0) {
        image = Tk_GetImage(interp, tkwin, name, ImageChangedProc, busyPtr);
        if (image == nullptr) {
            return TCL_ERROR;
        }
        const char *type = Kez_Image_NameOfType(image);
        if (type == nullptr ||
            (strcmp(type, "picture") != 0 && strcmp(type, "photo") != 0)) {
            Tk_FreeImage(image);
            Tcl_SetObjResult(interp, Tcl_NewStringObj(
                                         "image is not a photo or picture",
                                         -1));
            return TCL_ERROR;
        }
    }
    Tcl_CancelIdleCall(ReleaseDeletedImage, busyPtr);
    FreeIcon(busyPtr);
    if (*imagePtr != nullptr) {
        Tk_FreeImage(*imagePtr);
    }
    *imagePtr = image;
    FetchIcon(nullptr, busyPtr);
    EventuallyRedraw(busyPtr);
    return TCL_OK;
}

Tcl_Obj *ImagePrintProc(ClientData, Tcl_Interp *, Tk_Window, char *record,
                        int offset, int)
{
    Tk_Image image = *reinterpret_cast<Tk_Image *>(record + offset);
    if (image == nullptr || Kez_Image_IsDeleted(image)) {
        return Tcl_NewObj();
    }
    return Tcl_NewStringObj(Kez_Image_Name(image), -1);
}

void ImageFreeProc(ClientData, Display *, char *record, int offset)
{
    auto *busyPtr = reinterpret_cast<Busy *>(record);
    auto *imagePtr = reinterpret_cast<Tk_Image *>(record + offset);
    FreeIcon(busyPtr);
    busyPtr->chain = nullptr;
    busyPtr->link = nullptr;
    if (*imagePtr != nullptr) {
        Tk_FreeImage(*imagePtr);
        *imagePtr = nullptr;
    }
}

void FreeSnapshots(Busy *busyPtr)
{
    if (busyPtr->picture != nullptr && busyPtr->picture != busyPtr->snapshot) {
        Kez_FreePicture(busyPtr->picture);
    }
    if (busyPtr->snapshot != nullptr) {
        Kez_FreePicture(busyPtr->snapshot);
    }
    busyPtr->picture = busyPtr->snapshot = nullptr;
}

void CancelTimer(Busy *busyPtr)
{
    if (busyPtr->timerToken != nullptr) {
        Tcl_DeleteTimerHandler(busyPtr->timerToken);
        busyPtr->timerToken = nullptr;
    }
}

void BusyTimerProc(ClientData clientData)
{
    auto *busyPtr = static_cast<Busy *>(clientData);
    busyPtr->timerToken = nullptr;
    if (busyPtr->delay > 0) {
        busyPtr->timerToken =
            Tcl_CreateTimerHandler(busyPtr->delay, BusyTimerProc, busyPtr);
    }
    if (busyPtr->chain == nullptr) {
        return;
    }
    Kez_ChainLink *link = (busyPtr->link != nullptr)
                              ? Kez_Chain_NextLink(busyPtr->link)
                              : nullptr;
    if (link == nullptr) {
        link = Kez_Chain_FirstLink(busyPtr->chain);
    }
    busyPtr->link = link;
    if (link != nullptr) {
        busyPtr->icon = static_cast<Kez_Picture>(Kez_Chain_GetValue(link));
    }
    EventuallyRedraw(busyPtr);
}

// A new picture of the busy area, or null after a warning when the size
// is not one a picture can have or memory runs out.
Kez_Picture NewAreaPicture(int width, int height)
{
    double size[2] = {static_cast<double>(width), static_cast<double>(height)};
    int w, h;
    if (Kez_CheckPictureSize(nullptr, KEZ_PICT_SIZE_GIVEN, nullptr, size, &w,
                             &h) != TCL_OK) {
        return nullptr;
    }
    Kez_Picture picture = Kez_CreatePictureOrNull(w, h);
    if (picture == nullptr) {
        Kez_Warn("not enough memory for a %d x %d picture\n", w, h);
    }
    return picture;
}

// Reads what the reference window shows; the parts off the screen (or
// outside its ancestors) are white.  Null when nothing of it is shown or
// it cannot be read.
Kez_Picture GrabReference(Busy *busyPtr)
{
    Tk_Window tkRef = busyPtr->tkRef;
    Tk_Window top = Kez_Toplevel(tkRef);
    if (top != nullptr) {
        Kez_RaiseToplevelWindow(top);
    }
    int x, y, w, h;
    if (!Kez_WindowShownArea(tkRef, &x, &y, &w, &h)) {
        return nullptr;
    }
    // The busy area may be smaller than the reference window.
    w = std::min(w, busyPtr->width - x);
    h = std::min(h, busyPtr->height - y);
    if (w < 1 || h < 1) {
        return nullptr;
    }
    Kez_Picture picture =
        Kez_SnapDrawable(nullptr, tkRef, busyPtr->display, Tk_WindowId(tkRef),
                         x, y, w, h, 1.0f, nullptr);
    if (picture == nullptr) {
        Kez_Warn("can't grab window (possibly obscured?)\n");
        return nullptr;
    }
    if (x == 0 && y == 0 && w == busyPtr->width && h == busyPtr->height) {
        return picture;
    }
    Kez_Picture full = NewAreaPicture(busyPtr->width, busyPtr->height);
    if (full == nullptr) {
        Kez_FreePicture(picture);
        return nullptr;
    }
    Kez_Pixel white;
    white.u32 = 0xFFFFFFFF;
    Kez_BlankPicture(full, white);
    Kez_CopyRegion(full, picture, 0, 0, w, h, x, y);
    Kez_FreePicture(picture);
    return full;
}

void SnapBackground(Busy *busyPtr)
{
    Kez_Picture picture = nullptr;
    if (busyPtr->snapshot != nullptr) {
        picture = NewAreaPicture(busyPtr->width, busyPtr->height);
        if (picture != nullptr &&
            !Kez_ResamplePictureOrFail(picture, busyPtr->snapshot,
                                       kezMitchellFilter, kezMitchellFilter)) {
            Kez_Warn("not enough memory to resample a %d x %d picture\n",
                     busyPtr->width, busyPtr->height);
            Kez_FreePicture(picture);
            picture = nullptr;
        }
    } else {
        Kez_Picture snapshot = GrabReference(busyPtr);
        if (snapshot != nullptr && busyPtr->opacity > 0) {
            Kez_Picture shade = NewAreaPicture(snapshot->width,
                                               snapshot->height);
            if (shade != nullptr) {
                Kez_Pixel color = busyPtr->color;
                color.Alpha = static_cast<unsigned char>(busyPtr->opacity);
                Kez_BlankPicture(shade, color);
                Kez_CompositePictures(snapshot, shade);
                Kez_FreePicture(shade);
            }
        }
        busyPtr->snapshot = picture = snapshot;
    }
    if (busyPtr->picture != nullptr && busyPtr->picture != busyPtr->snapshot) {
        Kez_FreePicture(busyPtr->picture);
    }
    busyPtr->picture = picture;
    CancelTimer(busyPtr);
    if (busyPtr->chain != nullptr && busyPtr->delay > 0) {
        busyPtr->link = nullptr;
        busyPtr->timerToken =
            Tcl_CreateTimerHandler(busyPtr->delay, BusyTimerProc, busyPtr);
    }
    EventuallyRedraw(busyPtr);
}

// Tk delivers <Map> and <Unmap> from inside Tk_MapWindow and
// Tk_UnmapWindow: a binding may destroy the busy window or the reference
// window there, so the record is held across and the window read again.
void ShowBusyWindow(Busy *busyPtr)
{
    busyPtr->flags |= ACTIVE;
    if (busyPtr->tkBusy == nullptr) {
        return;
    }
    if ((busyPtr->flags & OPAQUE) && busyPtr->tkRef != nullptr) {
        SnapBackground(busyPtr);
    }
    Tcl_Preserve(busyPtr);
    Tk_MapWindow(busyPtr->tkBusy);
    if (busyPtr->tkBusy != nullptr) {
        XRaiseWindow(busyPtr->display, Tk_WindowId(busyPtr->tkBusy));
    }
    XFlush(busyPtr->display);
    Tcl_Release(busyPtr);
}

void HideBusyWindow(Busy *busyPtr)
{
    busyPtr->flags &= ~ACTIVE;
    Tcl_Preserve(busyPtr);
    if (busyPtr->tkBusy != nullptr) {
        Tk_UnmapWindow(busyPtr->tkBusy);
    }
    CancelTimer(busyPtr);
    XFlush(busyPtr->display);
    FreeSnapshots(busyPtr);
    Tcl_Release(busyPtr);
}

// The position of the reference window relative to the busy window's
// parent.
void ComputeOffset(const Busy *busyPtr, int *xPtr, int *yPtr)
{
    int x = 0, y = 0;
    if (!Tk_IsTopLevel(busyPtr->tkRef)) {
        for (Tk_Window w = busyPtr->tkRef;
             w != nullptr && w != busyPtr->tkParent && !Tk_IsTopLevel(w);
             w = Tk_Parent(w)) {
            x += Tk_X(w) + Tk_Changes(w)->border_width;
            y += Tk_Y(w) + Tk_Changes(w)->border_width;
        }
    }
    *xPtr = x;
    *yPtr = y;
}

// Moves and sizes the busy window over the reference window when that has
// moved or changed size; true when it had.  Tk delivers <Configure> from
// inside the move: the caller holds the record and reads both windows
// again afterwards.
bool FollowReference(Busy *busyPtr)
{
    Tk_Window tkRef = busyPtr->tkRef;
    if (tkRef == nullptr || busyPtr->tkBusy == nullptr) {
        return false;
    }
    if (Tk_X(tkRef) == busyPtr->x && Tk_Y(tkRef) == busyPtr->y &&
        Tk_Width(tkRef) == busyPtr->width &&
        Tk_Height(tkRef) == busyPtr->height) {
        return false;
    }
    int x, y;
    ComputeOffset(busyPtr, &x, &y);
    busyPtr->x = Tk_X(tkRef);
    busyPtr->y = Tk_Y(tkRef);
    busyPtr->width = Tk_Width(tkRef);
    busyPtr->height = Tk_Height(tkRef);
    Tk_MoveResizeWindow(busyPtr->tkBusy, x, y, busyPtr->width,
                        busyPtr->height);
    return true;
}

// Where an icon of WIDTH x HEIGHT centred on the area lies, clipped to it.
struct IconPlace {
    int srcX, srcY, width, height, destX, destY;
};

IconPlace CentreIcon(Kez_Picture icon, int areaWidth, int areaHeight)
{
    IconPlace p;
    p.destX = (areaWidth - icon->width) / 2;
    p.destY = (areaHeight - icon->height) / 2;
    p.srcX = std::max(-p.destX, 0);
    p.srcY = std::max(-p.destY, 0);
    p.destX = std::max(p.destX, 0);
    p.destY = std::max(p.destY, 0);
    p.width = std::min(icon->width - p.srcX, areaWidth - p.destX);
    p.height = std::min(icon->height - p.srcY, areaHeight - p.destY);
    return p;
}

// Draws the busy window; the bindings that following the reference
// window runs may destroy either window, and leave nothing to draw.
void DrawBusy(Busy *busyPtr)
{
    Tk_Window tkBusy = busyPtr->tkBusy;
    if (tkBusy == nullptr || Tk_Width(tkBusy) < 2 || Tk_Height(tkBusy) < 2) {
        return;
    }
    busyPtr->width = Tk_Width(tkBusy);
    busyPtr->height = Tk_Height(tkBusy);
    if (!Tk_IsMapped(tkBusy)) {
        return;
    }
    if (FollowReference(busyPtr) && busyPtr->tkBusy != nullptr &&
        (busyPtr->flags & ACTIVE)) {
        ShowBusyWindow(busyPtr);
    }
    tkBusy = busyPtr->tkBusy;
    if (tkBusy == nullptr || busyPtr->tkRef == nullptr ||
        !Tk_IsMapped(tkBusy) || Tk_Width(tkBusy) < 1 ||
        Tk_Height(tkBusy) < 1) {
        return;
    }
    int width = Tk_Width(tkBusy), height = Tk_Height(tkBusy);
    Pixmap pixmap = Kez_GetPixmapAbortOnError(
        busyPtr->display, Tk_WindowId(tkBusy), width, height,
        Tk_Depth(tkBusy), __LINE__, __FILE__);
    Kez_Painter painter = Kez_GetPainter(tkBusy, 1.0f);
    Kez_Picture icon = busyPtr->icon;
    if (busyPtr->picture != nullptr) {
        Kez_Picture picture = busyPtr->picture;
        Kez_Picture clone = nullptr;
        if (icon != nullptr) {
            clone = Kez_ClonePictureOrNull(picture);
            if (clone != nullptr) {
                IconPlace p = CentreIcon(icon, clone->width, clone->height);
                if (p.width > 0 && p.height > 0) {
                    Kez_CompositeRegion(clone, icon, p.srcX, p.srcY, p.width,
                                        p.height, p.destX, p.destY);
                }
                picture = clone;
            }
        }
        Kez_PaintPicture(painter, pixmap, picture, 0, 0, width, height, 0, 0,
                         0);
        if (clone != nullptr) {
            Kez_FreePicture(clone);
        }
    } else {
        Kez_Bg_FillRectangle(tkBusy, pixmap, busyPtr->bg, 0, 0, width, height,
                             0, TK_RELIEF_FLAT);
        if (icon != nullptr) {
            IconPlace p = CentreIcon(icon, width, height);
            if (p.width > 0 && p.height > 0) {
                Kez_PaintPicture(painter, pixmap, icon, p.srcX, p.srcY,
                                 p.width, p.height, p.destX, p.destY, 0);
            }
        }
    }
    Kez_FreePainter(painter);
    XCopyArea(busyPtr->display, pixmap, Tk_WindowId(tkBusy), busyPtr->gc, 0,
              0, static_cast<unsigned>(width), static_cast<unsigned>(height),
              0, 0);
    Tk_FreePixmap(busyPtr->display, pixmap);
}

void DisplayBusy(ClientData clientData)
{
    auto *busyPtr = static_cast<Busy *>(clientData);
    busyPtr->flags &= ~REDRAW_PENDING;
    Tcl_Preserve(busyPtr);
    DrawBusy(busyPtr);
    Tcl_Release(busyPtr);
}

void BusyEventProc(ClientData clientData, XEvent *eventPtr);
void RefWinEventProc(ClientData clientData, XEvent *eventPtr);
void BusyGeometryProc(ClientData, Tk_Window) {}
void BusyCustodyProc(ClientData clientData, Tk_Window tkwin);

Tk_GeomMgr busyMgrInfo = {"busy", BusyGeometryProc, BusyCustodyProc};

// Input-only busy windows are never drawn: they take no exposures.
long BusyEventMask(const Busy *busyPtr)
{
    return (busyPtr->flags & DRAWABLE_WINDOW)
               ? (StructureNotifyMask | ExposureMask)
               : StructureNotifyMask;
}

void ForgetEntry(Busy *busyPtr)
{
    if (busyPtr->hashPtr != nullptr) {
        Kez_DeleteHashEntry(busyPtr->tablePtr, busyPtr->hashPtr);
        busyPtr->hashPtr = nullptr;
    }
}

// Lets go of the busy window without destroying it.
void DetachBusyWindow(Busy *busyPtr)
{
    if (busyPtr->tkBusy == nullptr) {
        return;
    }
    Tk_DeleteEventHandler(busyPtr->tkBusy, BusyEventMask(busyPtr),
                          BusyEventProc, busyPtr);
    Tk_ManageGeometry(busyPtr->tkBusy, nullptr, nullptr);
    if (busyPtr->flags & REDRAW_PENDING) {
        Tcl_CancelIdleCall(DisplayBusy, busyPtr);
        busyPtr->flags &= ~REDRAW_PENDING;
    }
}

void DestroyBusy(char *memPtr)
{
    auto *busyPtr = reinterpret_cast<Busy *>(memPtr);
    Kez_FreeOptions(configSpecs, memPtr, busyPtr->display, 0);
    ForgetEntry(busyPtr);
    if (busyPtr->flags & REDRAW_PENDING) {
        Tcl_CancelIdleCall(DisplayBusy, busyPtr);
    }
    Tcl_CancelIdleCall(ReleaseDeletedImage, busyPtr);
    CancelTimer(busyPtr);
    if (busyPtr->tkRef != nullptr) {
        Tk_DeleteEventHandler(busyPtr->tkRef, StructureNotifyMask,
                              RefWinEventProc, busyPtr);
    }
    DetachBusyWindow(busyPtr);
    FreeSnapshots(busyPtr);
    if (busyPtr->gc != nullptr) {
        Tk_FreeGC(busyPtr->display, busyPtr->gc);
    }
    Kez_Free(busyPtr);
}

// Frees the record once no caller holds it; at most once.
void FreeLater(Busy *busyPtr)
{
    if (!(busyPtr->flags & FREE_PENDING)) {
        busyPtr->flags |= FREE_PENDING;
        Tcl_EventuallyFree(busyPtr, DestroyBusy);
    }
}

void BusyCustodyProc(ClientData clientData, Tk_Window)
{
    auto *busyPtr = static_cast<Busy *>(clientData);
    Tk_DeleteEventHandler(busyPtr->tkBusy, BusyEventMask(busyPtr),
                          BusyEventProc, busyPtr);
    HideBusyWindow(busyPtr);
    ForgetEntry(busyPtr);
    // The new manager keeps the window: only our ties to it go.
    if (busyPtr->flags & REDRAW_PENDING) {
        Tcl_CancelIdleCall(DisplayBusy, busyPtr);
        busyPtr->flags &= ~REDRAW_PENDING;
    }
    busyPtr->tkBusy = nullptr;
    FreeLater(busyPtr);
}

void BusyEventProc(ClientData clientData, XEvent *eventPtr)
{
    auto *busyPtr = static_cast<Busy *>(clientData);
    switch (eventPtr->type) {
    case Expose:
        if (eventPtr->xexpose.count == 0) {
            EventuallyRedraw(busyPtr);
        }
        break;
    case ConfigureNotify:
        EventuallyRedraw(busyPtr);
        break;
    case DestroyNotify:
        if (busyPtr->flags & REDRAW_PENDING) {
            Tcl_CancelIdleCall(DisplayBusy, busyPtr);
            busyPtr->flags &= ~REDRAW_PENDING;
        }
        // The window goes with its handlers and manager.
        busyPtr->tkBusy = nullptr;
        FreeLater(busyPtr);
        break;
    default:
        break;
    }
}

void RefWinEventProc(ClientData clientData, XEvent *eventPtr)
{
    auto *busyPtr = static_cast<Busy *>(clientData);
    switch (eventPtr->type) {
    case ReparentNotify:
    case DestroyNotify: {
        Tcl_Preserve(busyPtr);
        ForgetEntry(busyPtr);
        if (busyPtr->tkRef != nullptr) {
            Tk_DeleteEventHandler(busyPtr->tkRef, StructureNotifyMask,
                                  RefWinEventProc, busyPtr);
        }
        busyPtr->tkRef = nullptr;
        if (busyPtr->tkBusy != nullptr) {
            Tk_DestroyWindow(busyPtr->tkBusy);
        } else {
            // No busy window whose destruction would free the record.
            FreeLater(busyPtr);
        }
        Tcl_Release(busyPtr);
        break;
    }
    case UnmapNotify:
        if (!Tk_IsTopLevel(busyPtr->tkRef)) {
            HideBusyWindow(busyPtr);
        }
        break;
    case MapNotify:
        if (!Tk_IsTopLevel(busyPtr->tkRef) && (busyPtr->flags & ACTIVE)) {
            ShowBusyWindow(busyPtr);
        }
        break;
    case ConfigureNotify:
        if (busyPtr->flags & DRAWABLE_WINDOW) {
            EventuallyRedraw(busyPtr);
        } else {
            // Input-only windows are never drawn: follow the reference now.
            FollowReference(busyPtr);
        }
        break;
    default:
        break;
    }
}

// Makes the X window of the busy window, of the kind the opacity asks for,
// and ties it to the record.
void MakeBusyWindowExist(Busy *busyPtr)
{
    Tk_Window tkBusy = busyPtr->tkBusy;
    Tk_Window tkRef = busyPtr->tkRef;
    Window parent;
    auto *refPtr = reinterpret_cast<TkWindow *>(tkRef);
    if (refPtr->flags & TK_REPARENTED) {
        // A toplevel's X parent is its wrapper, which Tk knows without
        // asking the server.
        TkWindow *wrapperPtr =
            Tk_IsTopLevel(tkRef) ? TkpGetWrapperWindow(refPtr) : nullptr;
        parent = (wrapperPtr != nullptr && wrapperPtr->window != None)
                     ? wrapperPtr->window
                     : Kez_GetParentWindow(busyPtr->display,
                                           Tk_WindowId(tkRef));
    } else {
        Tk_MakeWindowExist(busyPtr->tkParent);
        parent = Tk_WindowId(busyPtr->tkParent);
    }
    if (busyPtr->flags & OPAQUE) {
        Tk_MakeWindowExist(tkBusy);
        busyPtr->flags |= DRAWABLE_WINDOW;
    } else {
        Kez_MakeTransparentWindowExist(tkBusy, parent, 1);
        busyPtr->flags &= ~DRAWABLE_WINDOW;
    }
    // Tied to the record before it is placed: the placement delivers
    // <Configure> at once, and a binding may destroy the window there.
    Tk_CreateEventHandler(tkBusy, BusyEventMask(busyPtr), BusyEventProc,
                          busyPtr);
    Tk_ManageGeometry(tkBusy, &busyMgrInfo, busyPtr);
    if (busyPtr->cursor != nullptr) {
        Tk_DefineCursor(tkBusy, busyPtr->cursor);
    }
    int x, y;
    ComputeOffset(busyPtr, &x, &y);
    Tk_MoveResizeWindow(tkBusy, x, y, busyPtr->width, busyPtr->height);
}

// Creates the Tk window of the busy window: a child of a toplevel
// reference, else a sibling named after the reference, made after all
// the parent's other children so that it is stacked above them.
int CreateBusyWindow(Tcl_Interp *interp, Busy *busyPtr)
{
    Tk_Window tkRef = busyPtr->tkRef;
    Tcl_DString name;
    Tcl_DStringInit(&name);
    Tk_Window tkParent;
    if (Tk_IsTopLevel(tkRef)) {
        tkParent = tkRef;
        Tcl_DStringAppend(&name, "_Busy", -1);
    } else {
        tkParent = Tk_Parent(tkRef);
        Tcl_DStringAppend(&name, Tk_Name(tkRef), -1);
        Tcl_DStringAppend(&name, "_Busy", -1);
    }
    for (Tk_Window child = Kez_FirstChild(tkParent); child != nullptr;
         child = Kez_NextChild(child)) {
        if (!Tk_IsTopLevel(child)) {
            Tk_MakeWindowExist(child);
        }
    }
    Tk_Window tkBusy = Tk_CreateWindow(interp, tkParent,
                                       Tcl_DStringValue(&name), nullptr);
    Tcl_DStringFree(&name);
    if (tkBusy == nullptr) {
        return TCL_ERROR;
    }
    busyPtr->tkBusy = tkBusy;
    busyPtr->tkParent = tkParent;
    Tk_SetClass(tkBusy, "KezBusy");
    Kez_SetWindowInstanceData(tkBusy, busyPtr);
    return TCL_OK;
}

// Replaces the busy window with one of the other kind: an input-only
// window cannot be drawn into, nor a drawn one be input-only.
void RecreateBusyWindow(Tcl_Interp *interp, Busy *busyPtr)
{
    Tk_Window old = busyPtr->tkBusy;
    DetachBusyWindow(busyPtr);
    busyPtr->tkBusy = nullptr;
    Tk_DestroyWindow(old);
    // A <Destroy> binding of the old window may have taken the reference
    // window with it: nothing is left to hold.
    if (busyPtr->tkRef == nullptr) {
        FreeLater(busyPtr);
        return;
    }
    if (CreateBusyWindow(interp, busyPtr) != TCL_OK) {
        // The name is free again once the old window is gone; should it
        // not be, the record keeps holding nothing until it is forgotten
        // or its reference window goes.
        return;
    }
    MakeBusyWindowExist(busyPtr);
    if (busyPtr->tkBusy != nullptr && busyPtr->tkRef != nullptr &&
        (busyPtr->flags & ACTIVE)) {
        FreeSnapshots(busyPtr);
        ShowBusyWindow(busyPtr);
    }
}

// What hold and configure do after the options: the cursor, the opacity's
// kind and the copy GC.
void AfterConfigure(Tcl_Interp *interp, Busy *busyPtr, bool isNew)
{
    if (busyPtr->tkBusy != nullptr &&
        (isNew || Kez_ConfigModified(configSpecs, "-cursor", nullptr))) {
        if (busyPtr->cursor != nullptr) {
            Tk_DefineCursor(busyPtr->tkBusy, busyPtr->cursor);
        } else {
            Tk_UndefineCursor(busyPtr->tkBusy);
        }
    }
    if (busyPtr->opacity > 0) {
        busyPtr->flags |= OPAQUE;
    } else {
        busyPtr->flags &= ~OPAQUE;
    }
    XGCValues gcValues;
    GC gc = Tk_GetGC(busyPtr->tkRef, 0, &gcValues);
    if (busyPtr->gc != nullptr) {
        Tk_FreeGC(busyPtr->display, busyPtr->gc);
    }
    busyPtr->gc = gc;
    if (!isNew && busyPtr->tkBusy != nullptr &&
        ((busyPtr->flags & OPAQUE) != 0) !=
            ((busyPtr->flags & DRAWABLE_WINDOW) != 0)) {
        RecreateBusyWindow(interp, busyPtr);
    }
}

void MainWindowEventProc(ClientData clientData, XEvent *eventPtr)
{
    auto *dataPtr = static_cast<BusyInterpData *>(clientData);
    if (eventPtr->type != DestroyNotify || dataPtr->tkMain == nullptr) {
        return;
    }
    if (dataPtr->watchCursor != nullptr) {
        Tk_FreeCursor(Tk_Display(dataPtr->tkMain), dataPtr->watchCursor);
        dataPtr->watchCursor = nullptr;
    }
    Tk_DeleteEventHandler(dataPtr->tkMain, StructureNotifyMask,
                          MainWindowEventProc, dataPtr);
    dataPtr->tkMain = nullptr;
}

void HoldDefaultCursor(BusyInterpData *dataPtr, Tcl_Interp *interp,
                       Tk_Window tkMain)
{
    if (dataPtr->watchCursor != nullptr) {
        return;
    }
    dataPtr->watchCursor = Tk_GetCursor(interp, tkMain, Tk_GetUid("watch"));
    if (dataPtr->watchCursor == nullptr) {
        Tcl_ResetResult(interp);
        return;
    }
    dataPtr->tkMain = tkMain;
    Tk_CreateEventHandler(dataPtr->tkMain, StructureNotifyMask,
                          MainWindowEventProc, dataPtr);
}

// A busy window, or any other input-only window: a busy window over it
// would be pointless, and the copy GC cannot be made on an input-only
// window.
bool IsBusyOrInputOnly(BusyInterpData *dataPtr, Tk_Window tkwin)
{
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&dataPtr->table, &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        if (static_cast<Busy *>(Kez_GetHashValue(hPtr))->tkBusy == tkwin) {
            return true;
        }
    }
    Tk_MakeWindowExist(tkwin);
    XWindowAttributes attrs;
    return XGetWindowAttributes(Tk_Display(tkwin), Tk_WindowId(tkwin),
                                &attrs) != 0 &&
           attrs.c_class == InputOnly;
}

// Holds one window: creates its record on first use, applies the options
// and shows the busy window when the reference is mapped.  A configure
// error still leaves the record made, placed and shown.
int HoldBusy(BusyInterpData *dataPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    Tk_Window tkMain = Tk_MainWindow(interp);
    if (tkMain == nullptr) {
        return TCL_ERROR;
    }
    Tk_Window tkRef = Tk_NameToWindow(interp, Tcl_GetString(objv[0]), tkMain);
    if (tkRef == nullptr) {
        return TCL_ERROR;
    }
    HoldDefaultCursor(dataPtr, interp, tkMain);
    if (Kez_FindHashEntry(&dataPtr->table,
                          reinterpret_cast<const char *>(tkRef)) == nullptr &&
        IsBusyOrInputOnly(dataPtr, tkRef)) {
        return TCL_OK;
    }
    int isNew;
    Kez_HashEntry *hPtr = Kez_CreateHashEntry(
        &dataPtr->table, reinterpret_cast<const char *>(tkRef), &isNew);
    Busy *busyPtr;
    if (isNew) {
        busyPtr = static_cast<Busy *>(Kez_AssertCalloc(1, sizeof(Busy)));
        busyPtr->tkRef = tkRef;
        busyPtr->display = Tk_Display(tkRef);
        busyPtr->interp = interp;
        if (CreateBusyWindow(interp, busyPtr) != TCL_OK) {
            Kez_DeleteHashEntry(&dataPtr->table, hPtr);
            Kez_Free(busyPtr);
            return TCL_ERROR;
        }
        Tk_MakeWindowExist(tkRef);
        busyPtr->x = Tk_X(tkRef);
        busyPtr->y = Tk_Y(tkRef);
        busyPtr->width = Tk_Width(tkRef);
        busyPtr->height = Tk_Height(tkRef);
        busyPtr->hashPtr = hPtr;
        busyPtr->tablePtr = &dataPtr->table;
        Kez_SetHashValue(hPtr, busyPtr);
        // Watched from the start: bindings run while the busy window is
        // placed and shown may destroy the reference window.
        Tk_CreateEventHandler(tkRef, StructureNotifyMask, RefWinEventProc,
                              busyPtr);
    } else {
        busyPtr = static_cast<Busy *>(Kez_GetHashValue(hPtr));
    }
    Tcl_Preserve(busyPtr);
    int result = Kez_ConfigureWidgetFromObj(
        interp, tkRef, configSpecs, objc - 1, objv + 1,
        reinterpret_cast<char *>(busyPtr), isNew ? 0 : KEZ_OPT_OBJV_ONLY);
    if (busyPtr->tkRef == nullptr || busyPtr->tkBusy == nullptr) {
        Tcl_Release(busyPtr);
        return result;
    }
    AfterConfigure(interp, busyPtr, isNew);
    if (isNew && busyPtr->tkBusy != nullptr) {
        MakeBusyWindowExist(busyPtr);
    }
    if (busyPtr->tkRef == nullptr || busyPtr->tkBusy == nullptr) {
        Tcl_Release(busyPtr);
        return result;
    }
    if (!(busyPtr->flags & ACTIVE)) {
        if (Tk_IsMapped(tkRef)) {
            ShowBusyWindow(busyPtr);
        } else {
            HideBusyWindow(busyPtr);
        }
    }
    Tcl_Release(busyPtr);
    return result;
}

// The record of a window name, or null: with ERRORS, Tk's message for an
// unknown name and "can't find busy window" for one without a record.
Busy *FindBusy(BusyInterpData *dataPtr, Tcl_Interp *interp, Tcl_Obj *objPtr,
               bool errors)
{
    const char *name = Tcl_GetString(objPtr);
    Tk_Window tkMain = Tk_MainWindow(interp);
    Tk_Window tkwin = (tkMain == nullptr)
                          ? nullptr
                          : Tk_NameToWindow(errors ? interp : nullptr, name,
                                            tkMain);
    if (tkwin == nullptr) {
        return nullptr;
    }
    Kez_HashEntry *hPtr = Kez_FindHashEntry(
        &dataPtr->table, reinterpret_cast<const char *>(tkwin));
    if (hPtr == nullptr) {
        if (errors) {
            Tcl_AppendResult(interp, "can't find busy window \"", name, "\"",
                             (char *)nullptr);
        }
        return nullptr;
    }
    return static_cast<Busy *>(Kez_GetHashValue(hPtr));
}

using BusyOpProc = int(BusyInterpData *, Tcl_Interp *, int, Tcl_Obj *const *);

int HoldOp(BusyInterpData *dataPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    int first = 1;
    if (objc > 1) {
        int length;
        const char *word = Tcl_GetStringFromObj(objv[1], &length);
        if (length > 0 && strncmp(word, "hold", length) == 0) {
            first = 2;
        }
    }
    int i = first;
    while (i < objc) {
        int j = i + 1;
        while (j < objc && Tcl_GetString(objv[j])[0] == '-') {
            j += 2;
        }
        j = std::min(j, objc);
        if (HoldBusy(dataPtr, interp, j - i, objv + i) != TCL_OK) {
            return TCL_ERROR;
        }
        i = j;
    }
    return TCL_OK;
}

// release and forget: each known window with a record, the others skipped.
int ReleaseOrForget(BusyInterpData *dataPtr, Tcl_Interp *interp, int objc,
                    Tcl_Obj *const *objv, bool forget)
{
    for (int i = 2; i < objc; i++) {
        Busy *busyPtr = FindBusy(dataPtr, interp, objv[i], false);
        if (busyPtr == nullptr) {
            continue;
        }
        Tcl_Preserve(busyPtr);
        HideBusyWindow(busyPtr);
        if (forget) {
            ForgetEntry(busyPtr);
            if (busyPtr->tkBusy != nullptr) {
                Tk_DestroyWindow(busyPtr->tkBusy);
            } else {
                FreeLater(busyPtr);
            }
        }
        Tcl_Release(busyPtr);
    }
    return TCL_OK;
}

int ReleaseOp(BusyInterpData *dataPtr, Tcl_Interp *interp, int objc,
              Tcl_Obj *const *objv)
{
    return ReleaseOrForget(dataPtr, interp, objc, objv, false);
}

int ForgetOp(BusyInterpData *dataPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    return ReleaseOrForget(dataPtr, interp, objc, objv, true);
}

int CgetOp(BusyInterpData *dataPtr, Tcl_Interp *interp, int,
           Tcl_Obj *const *objv)
{
    Busy *busyPtr = FindBusy(dataPtr, interp, objv[2], true);
    if (busyPtr == nullptr) {
        return TCL_ERROR;
    }
    return Kez_ConfigureValueFromObj(interp, busyPtr->tkRef, configSpecs,
                                     reinterpret_cast<char *>(busyPtr),
                                     objv[3], 0);
}

int ConfigureOp(BusyInterpData *dataPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    Busy *busyPtr = FindBusy(dataPtr, interp, objv[2], true);
    if (busyPtr == nullptr) {
        return TCL_ERROR;
    }
    char *record = reinterpret_cast<char *>(busyPtr);
    if (objc <= 4) {
        return Kez_ConfigureInfoFromObj(interp, busyPtr->tkRef, configSpecs,
                                        record,
                                        (objc == 4) ? objv[3] : nullptr, 0);
    }
    Tcl_Preserve(busyPtr);
    int result = Kez_ConfigureWidgetFromObj(interp, busyPtr->tkRef,
                                            configSpecs, objc - 3, objv + 3,
                                            record, KEZ_OPT_OBJV_ONLY);
    if (busyPtr->tkRef != nullptr) {
        AfterConfigure(interp, busyPtr, false);
    }
    Tcl_Release(busyPtr);
    return result;
}

int IsBusyOp(BusyInterpData *dataPtr, Tcl_Interp *interp, int,
             Tcl_Obj *const *objv)
{
    Busy *busyPtr = FindBusy(dataPtr, interp, objv[2], false);
    bool active = (busyPtr != nullptr) && (busyPtr->flags & ACTIVE);
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(active));
    return TCL_OK;
}

int StatusOp(BusyInterpData *dataPtr, Tcl_Interp *interp, int,
             Tcl_Obj *const *objv)
{
    Busy *busyPtr = FindBusy(dataPtr, interp, objv[2], false);
    const char *status = "???";
    if (busyPtr != nullptr) {
        status = (busyPtr->flags & ACTIVE) ? "active" : "inactive";
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(status, -1));
    return TCL_OK;
}

int CheckOp(BusyInterpData *dataPtr, Tcl_Interp *interp, int,
            Tcl_Obj *const *objv)
{
    Tk_Window tkMain = Tk_MainWindow(interp);
    Tk_Window tkwin = (tkMain == nullptr)
                          ? nullptr
                          : Tk_NameToWindow(nullptr, Tcl_GetString(objv[2]),
                                            tkMain);
    bool busy = false;
    for (Tk_Window w = tkwin; w != nullptr && !busy; w = Tk_Parent(w)) {
        Kez_HashEntry *hPtr = Kez_FindHashEntry(
            &dataPtr->table, reinterpret_cast<const char *>(w));
        if (hPtr != nullptr) {
            auto *busyPtr = static_cast<Busy *>(Kez_GetHashValue(hPtr));
            busy = (busyPtr->flags & ACTIVE) != 0;
        }
    }
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(busy));
    return TCL_OK;
}

// The path names of the reference windows in table order: only the active
// ones when ACTIVEONLY, and those matching one of the patterns if given.
int ListWindows(BusyInterpData *dataPtr, Tcl_Interp *interp, int numPatterns,
                Tcl_Obj *const *patterns, bool activeOnly)
{
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&dataPtr->table, &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        auto *busyPtr = static_cast<Busy *>(Kez_GetHashValue(hPtr));
        if (busyPtr->tkRef == nullptr ||
            (activeOnly && !(busyPtr->flags & ACTIVE))) {
            continue;
        }
        const char *path = Tk_PathName(busyPtr->tkRef);
        bool match = (numPatterns == 0);
        for (int i = 0; i < numPatterns && !match; i++) {
            match = Tcl_StringMatch(path, Tcl_GetString(patterns[i])) != 0;
        }
        if (match) {
            Tcl_ListObjAppendElement(interp, listObj,
                                     Tcl_NewStringObj(path, -1));
        }
    }
    Tcl_SetObjResult(interp, listObj);
    return TCL_OK;
}

int ActiveOp(BusyInterpData *dataPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    return ListWindows(dataPtr, interp, objc - 2, objv + 2, true);
}

int NamesOp(BusyInterpData *dataPtr, Tcl_Interp *interp, int objc,
            Tcl_Obj *const *objv)
{
    return ListWindows(dataPtr, interp, objc - 2, objv + 2, false);
}

// Sorted by name for the binary search.
const Kez_OpSpec busyOps[] = {
    {"active", 1, reinterpret_cast<Kez_Op>(ActiveOp), 2, 3, "?pattern?"},
    {"cget", 2, reinterpret_cast<Kez_Op>(CgetOp), 4, 4, "window option"},
    {"check", 2, reinterpret_cast<Kez_Op>(CheckOp), 3, 3, "window"},
    {"configure", 2, reinterpret_cast<Kez_Op>(ConfigureOp), 3, 0,
     "window ?options?..."},
    {"forget", 1, reinterpret_cast<Kez_Op>(ForgetOp), 2, 0, "?window?..."},
    {"hold", 1, reinterpret_cast<Kez_Op>(HoldOp), 3, 0,
     "window ?options?... ?window options?..."},
    {"isbusy", 1, reinterpret_cast<Kez_Op>(IsBusyOp), 3, 3, "window"},
    {"names", 1, reinterpret_cast<Kez_Op>(NamesOp), 2, 0, "?pattern ... ?"},
    {"release", 1, reinterpret_cast<Kez_Op>(ReleaseOp), 2, 0, "?window?..."},
    {"status", 1, reinterpret_cast<Kez_Op>(StatusOp), 3, 3, "window"},
    {"windows", 1, reinterpret_cast<Kez_Op>(NamesOp), 2, 3, "?pattern?"},
};
constexpr int kNumBusyOps = sizeof(busyOps) / sizeof(busyOps[0]);

int BusyCmd(ClientData clientData, Tcl_Interp *interp, int objc,
            Tcl_Obj *const *objv)
{
    auto *dataPtr = static_cast<BusyInterpData *>(clientData);
    if (objc > 1 && Tcl_GetString(objv[1])[0] == '.') {
        return HoldOp(dataPtr, interp, objc, objv);
    }
    auto *proc = reinterpret_cast<BusyOpProc *>(Kez_GetOpFromObj(
        interp, kNumBusyOps, busyOps, 1, objc, objv, KEZ_OP_BINARY_SEARCH));
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    return (*proc)(dataPtr, interp, objc, objv);
}

void BusyInterpDeleteProc(ClientData clientData, Tcl_Interp *)
{
    auto *dataPtr = static_cast<BusyInterpData *>(clientData);
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&dataPtr->table, &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        auto *busyPtr = static_cast<Busy *>(Kez_GetHashValue(hPtr));
        busyPtr->hashPtr = nullptr;
        // A record already going is freed once by whoever holds it.
        FreeLater(busyPtr);
    }
    Kez_DeleteHashTable(&dataPtr->table);
    if (dataPtr->tkMain != nullptr) {
        if (dataPtr->watchCursor != nullptr) {
            Tk_FreeCursor(Tk_Display(dataPtr->tkMain), dataPtr->watchCursor);
        }
        Tk_DeleteEventHandler(dataPtr->tkMain, StructureNotifyMask,
                              MainWindowEventProc, dataPtr);
    }
    Kez_Free(dataPtr);
}

BusyInterpData *GetBusyInterpData(Tcl_Interp *interp)
{
    auto *dataPtr = static_cast<BusyInterpData *>(
        Tcl_GetAssocData(interp, kAssocKey, nullptr));
    if (dataPtr == nullptr) {
        dataPtr = static_cast<BusyInterpData *>(
            Kez_AssertCalloc(1, sizeof(BusyInterpData)));
        dataPtr->interp = interp;
        Kez_InitHashTable(&dataPtr->table, KEZ_ONE_WORD_KEYS);
        Tcl_SetAssocData(interp, kAssocKey, BusyInterpDeleteProc, dataPtr);
    }
    return dataPtr;
}

} // namespace

// Creates the interpreter's busy table on first use and registers busy in
// ::kez.
extern "C" int Kez_BusyCmdInitProc(Tcl_Interp *interp)
{
    static Kez_CmdSpec cmdSpec = {"busy", BusyCmd, nullptr, nullptr};
    cmdSpec.clientData = GetBusyInterpData(interp);
    return Kez_InitCmd(interp, "::kez", &cmdSpec);
}
