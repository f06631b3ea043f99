/*
 * kezPaneCommon.h --
 *
 *	The child collection shared by the pane containers (paneset,
 *	filmstrip, drawerset): child records with their names, positions and
 *	tags, the reference forms that select children, the collection and
 *	tag operations, child cget and configure, the handle windows (sashes,
 *	grips, handles) with their drawing and activation, the geometry
 *	manager hooks and the life cycle of widget and children.
 *
 *	One implementation serves the three widgets: KezPanes<K> is a template
 *	over a kind K that names the widget and child records, holds the
 *	widget's nouns and messages as data (KezPaneVocab) and supplies the
 *	few procedures that differ (layout scheduling, what hidden means, the
 *	handle cursor).  Widget and child records are standard-layout structs
 *	whose first member is the shared part (KezPaneWidget, KezPaneChild),
 *	so that option tables can name fields of both with offsetof.
 *
 *	Records are freed through Tcl_EventuallyFree.  Anything that may run a
 *	script (window destruction runs <Destroy> bindings, options, traces,
 *	callbacks) is done while the widget is held, and a child that was
 *	destroyed meanwhile carries KEZ_CHILD_DELETED until it is released.
 */

#ifndef KEZ_PANE_COMMON_H
#define KEZ_PANE_COMMON_H

#include <stdio.h>
#include <string.h>

#include <vector>

#include <tcl.h>
#include <tk.h>

#include "kez.h"
#include "kezBg.h"
#include "kezChain.h"
#include "kezConfig.h"
#include "kezHash.h"
#include "kezOp.h"
#include "kezPlacePass.h"
#include "kezTags.h"
#include "kezUtil.h"
#include "kezWindow.h"

/* Widget state bits shared by the three widgets. */
#define KEZ_PANE_REDRAW_PENDING 0x1
#define KEZ_PANE_LAYOUT_PENDING 0x2
#define KEZ_PANE_VERTICAL       0x80

/* Child state bits shared by the three widgets. */
#define KEZ_CHILD_HANDLE_REDRAW 0x1
/* Set when the record is destroyed; it may still be held by a caller. */
#define KEZ_CHILD_DELETED       0x40000000

enum KezPaneKind { KEZ_KIND_PANESET, KEZ_KIND_FILMSTRIP, KEZ_KIND_DRAWERSET };

/* The per-widget nouns, names and usage texts. */
struct KezPaneVocab {
    KezPaneKind kind;
    const char *cmdName;        /* "paneset": creating command, messages */
    const char *className;      /* "KezPaneset" */
    const char *noun;           /* "pane" */
    const char *handlePrefix;   /* "sash": handle windows sash0, sash1 ... */
    const char *handleClass;    /* "KezPanesetSash" */
    const char *managerName;    /* "paneset" */
    const char *scriptName;     /* "kezPaneset.tcl" */
    const char *guardProc;      /* "::kez::Paneset::Initialize" */
    int hideBit;                /* -hide (drawerset: closed) */
    int focusBit;               /* the handle has the keyboard focus */
    /* Usage texts of the tag sub-operations. */
    const char *tagAddUsage, *tagExistsUsage, *tagGetUsage, *tagIndicesUsage,
        *tagNamesUsage, *tagSetUsage;
};

/* The appearance of the handle windows, the same set in all three. */
struct KezHandleStyle {
    Kez_Bg bg, activeBg;
    int relief, activeRelief;
    int borderWidth;
    int highlightThickness;
    int thickness;
    Kez_Pad pad;
    int size;                   /* max(highlight, pad sum) + thickness */
};

struct KezPaneWidget;

struct KezPaneChild {
    const char *name;           /* Key of hashPtr, owned by the table. */
    Kez_HashEntry *hashPtr;
    KezPaneWidget *owner;
    int flags;
    Tk_Window tkwin;            /* -window, or NULL. */
    int borderWidth;            /* X border width of tkwin as last seen. */
    Tk_Window handle;           /* Sash, grip or handle window, or NULL. */
    Kez_HashEntry *handleHashPtr;
    Kez_ChainLink *link;
    long index;                 /* Position in the chain. */
    char *takeFocus;
    Kez_Limits reqWidth, reqHeight;
    int ipadX, ipadY;
    int fill, resize;
    Kez_Bg bg;
    void *tagsField;            /* Field of -tags; the tag table holds them. */
    int holds;                  /* Held by operations over a selection. */
};

struct KezPaneWidget {
    Tk_Window tkwin;            /* NULL once the window is destroyed. */
    Display *display;
    Tcl_Interp *interp;
    Tcl_Command cmdToken;
    int flags;
    Kez_HashTable childTable;   /* Name -> child. */
    Kez_HashTable handleTable;  /* Handle path name -> child. */
    Kez_Tags tags;
    Kez_Chain *chain;
    KezPaneChild *activeChild;
    unsigned long nextChildId, nextHandleId;
    Tk_Cursor vertCursor, horzCursor;
    GC focusGC;                 /* Focus highlight of the handles. */
    KezHandleStyle hs;
    Kez_Limits reqWidthLimits, reqHeightLimits; /* -reqwidth, -reqheight */
    /* Counts changes of the children, their order and their windows; a
     * placement pass that sees it move stops (KezPanePass). */
    unsigned long epoch;
};

/* Lowers and raises VALUE into LIMITS; a given nominal replaces it. */
inline int KezPaneApplyLimits(const Kez_Limits &limits, int value)
{
    if (limits.flags & KEZ_LIMITS_NOM_SET) {
        value = limits.nom;
    }
    if (value < limits.min) {
        value = limits.min;
    }
    if (value > limits.max) {
        value = limits.max;
    }
    return value;
}

inline int KezPaneHandleSize(const KezHandleStyle &hs)
{
    int pad = hs.pad.side1 + hs.pad.side2;
    return ((hs.highlightThickness > pad) ? hs.highlightThickness : pad) +
           hs.thickness;
}

/*
 * Pointer coordinates, distances and view offsets from scripts are kept to
 * a range far beyond any window, in which no sum of them overflows.
 */
constexpr long long kKezPaneMaxDistance = 1 << 24;
constexpr long long kKezPaneMaxOffset = 1 << 30;

inline int KezPaneClamp(long long value, long long limit)
{
    return static_cast<int>((value < -limit) ? -limit
                                             : ((value > limit) ? limit : value));
}

/* Tags that may name no tag: integers are positions, "all" everything. */
inline bool KezPaneIsNumber(Tcl_Obj *objPtr)
{
    Tcl_WideInt value;
    return Tcl_GetWideIntFromObj(nullptr, objPtr, &value) == TCL_OK;
}

/*
 * The -tags option of a child: a list of tags replacing the child's tags.
 * Every element is checked before any tag changes, so a refused list
 * leaves the child's tags as they were.
 */
inline int KezPaneTagsParse(ClientData, Tcl_Interp *interp, Tk_Window,
                            Tcl_Obj *objPtr, char *record, int, int)
{
    auto *childPtr = reinterpret_cast<KezPaneChild *>(record);
    int objc;
    Tcl_Obj **objv;
    if (Tcl_ListObjGetElements(interp, objPtr, &objc, &objv) != TCL_OK) {
        return TCL_ERROR;
    }
    for (int i = 0; i < objc; i++) {
        const char *tag = Tcl_GetString(objv[i]);
        const char *fault = nullptr;
        if (tag[0] == '\0') {
            fault = "can't be empty.";
        } else if (tag[0] == '-') {
            fault = "can't start with a '-'.";
        } else if (KezPaneIsNumber(objv[i])) {
            fault = "can't be a number.";
        }
        if (fault != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("tag \"%s\" %s", tag, fault));
            return TCL_ERROR;
        }
    }
    Kez_Tags *tagsPtr = &childPtr->owner->tags;
    Kez_Tags_ClearTagsFromItem(tagsPtr, childPtr);
    for (int i = 0; i < objc; i++) {
        const char *tag = Tcl_GetString(objv[i]);
        if (strcmp(tag, "all") == 0 || strcmp(tag, "end") == 0) {
            continue;
        }
        Kez_Tags_AddItemToTag(tagsPtr, tag, childPtr);
    }
    return TCL_OK;
}

inline Tcl_Obj *KezPaneTagsPrint(ClientData, Tcl_Interp *, Tk_Window,
                                 char *record, int, int)
{
    auto *childPtr = reinterpret_cast<KezPaneChild *>(record);
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    Kez_Tags_AppendTagsToObj(&childPtr->owner->tags, childPtr, listObjPtr);
    return listObjPtr;
}

inline Kez_CustomOption kezPaneTagsOption = {KezPaneTagsParse,
                                             KezPaneTagsPrint, nullptr,
                                             nullptr};

/*
 * -orient of the paneset and the filmstrip: any prefix of "vertical" (the
 * empty string included), else of "horizontal"; sets KEZ_PANE_VERTICAL.
 */
inline int KezPaneOrientParse(ClientData, Tcl_Interp *interp, Tk_Window,
                              Tcl_Obj *objPtr, char *record, int offset, int)
{
    int &flags = *reinterpret_cast<int *>(record + offset);
    int length;
    const char *string = Tcl_GetStringFromObj(objPtr, &length);
    if (length <= 8 && strncmp(string, "vertical", length) == 0) {
        flags |= KEZ_PANE_VERTICAL;
    } else if (length <= 10 && strncmp(string, "horizontal", length) == 0) {
        flags &= ~KEZ_PANE_VERTICAL;
    } else {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "bad orientation \"%s\": must be vertical or horizontal", string));
        return TCL_ERROR;
    }
    return TCL_OK;
}

inline Tcl_Obj *KezPaneOrientPrint(ClientData, Tcl_Interp *, Tk_Window,
                                   char *record, int offset, int)
{
    int flags = *reinterpret_cast<int *>(record + offset);
    return Tcl_NewStringObj(
        (flags & KEZ_PANE_VERTICAL) ? "vertical" : "horizontal", -1);
}

inline Kez_CustomOption kezPaneOrientOption = {KezPaneOrientParse,
                                               KezPaneOrientPrint, nullptr,
                                               nullptr};

/* Registers DISPLAYPROC for the widget's next idle time, once. */
inline void KezPaneEventuallyRedraw(KezPaneWidget *wPtr,
                                    Tcl_IdleProc *displayProc)
{
    if (wPtr->tkwin != nullptr && !(wPtr->flags & KEZ_PANE_REDRAW_PENDING)) {
        wPtr->flags |= KEZ_PANE_REDRAW_PENDING;
        Tcl_DoWhenIdle(displayProc, wPtr);
    }
}

/* Takes a GC for the window again, freeing the one it replaces. */
inline void KezPaneRefreshGC(Tk_Window tkwin, GC *gcPtr)
{
    GC newGC = Tk_GetGC(tkwin, 0, nullptr);
    if (*gcPtr != nullptr) {
        Tk_FreeGC(Tk_Display(tkwin), *gcPtr);
    }
    *gcPtr = newGC;
}

/* Fills the whole window with BG through an off-screen pixmap. */
inline void KezPaneFillWindow(Tk_Window tkwin, Kez_Bg bg, GC gc)
{
    int width = Tk_Width(tkwin), height = Tk_Height(tkwin);
    if (bg == nullptr || width < 1 || height < 1) {
        return;
    }
    Display *display = Tk_Display(tkwin);
    Pixmap pixmap = Tk_GetPixmap(display, Tk_WindowId(tkwin), width, height,
                                 Tk_Depth(tkwin));
    Kez_Bg_FillRectangle(tkwin, pixmap, bg, 0, 0, width, height, 0,
                         TK_RELIEF_FLAT);
    XCopyArea(display, pixmap, Tk_WindowId(tkwin), gc, 0, 0, width, height, 0,
              0);
    Tk_FreePixmap(display, pixmap);
}

/* Moves and resizes TKWIN when its geometry differs; true when it did. */
inline bool KezPaneMoveResize(Tk_Window tkwin, int x, int y, int width,
                              int height)
{
    if (Tk_X(tkwin) == x && Tk_Y(tkwin) == y && Tk_Width(tkwin) == width &&
        Tk_Height(tkwin) == height) {
        return false;
    }
    Tk_MoveResizeWindow(tkwin, x, y, width, height);
    return true;
}

inline void KezPaneUnmap(Tk_Window tkwin)
{
    if (tkwin != nullptr && Tk_IsMapped(tkwin)) {
        Tk_UnmapWindow(tkwin);
    }
}

/* One placement pass of a pane widget's windows (see kezPlacePass.h).  A
 * pass that broke while the widget lives leaves a layout scheduled, which
 * places everything afresh. */
using KezPanePass = KezPlacePass<KezPaneWidget>;

/*
 * Places TKWIN at the rectangle and maps it; a rectangle with no pixel
 * unmaps it instead (X refuses a window of no width or height).  False
 * when a binding run by the move or the map broke the pass.
 */
inline bool KezPanePlace(const KezPanePass &pass, Tk_Window tkwin, int x,
                         int y, int width, int height, bool *movedPtr = nullptr)
{
    if (width < 1 || height < 1) {
        KezPaneUnmap(tkwin);
        return !pass.Broken();
    }
    bool moved = KezPaneMoveResize(tkwin, x, y, width, height);
    if (pass.Broken()) {
        return false;
    }
    if (!Tk_IsMapped(tkwin)) {
        Tk_MapWindow(tkwin);
        moved = true;
        if (pass.Broken()) {
            return false;
        }
    }
    if (movedPtr != nullptr) {
        *movedPtr = moved;
    }
    return true;
}

/* Unmaps TKWIN; false when its <Unmap> binding broke the pass. */
inline bool KezPaneHide(const KezPanePass &pass, Tk_Window tkwin)
{
    KezPaneUnmap(tkwin);
    return !pass.Broken();
}

/* Holds records for the length of a scope (Tcl_Preserve/Tcl_Release). */
class KezHold {
  public:
    explicit KezHold(void *ptr) : ptr_(ptr) { Tcl_Preserve(ptr_); }
    ~KezHold() { Tcl_Release(ptr_); }
    KezHold(const KezHold &) = delete;
    KezHold &operator=(const KezHold &) = delete;

  private:
    void *ptr_;
};

/* Keeps the result of the interpreter across a teardown. */
class KezSavedResult {
  public:
    explicit KezSavedResult(Tcl_Interp *interp)
        : interp_(interp), objPtr_(Tcl_GetObjResult(interp))
    {
        Tcl_IncrRefCount(objPtr_);
    }
    ~KezSavedResult()
    {
        Tcl_SetObjResult(interp_, objPtr_);
        Tcl_DecrRefCount(objPtr_);
    }
    KezSavedResult(const KezSavedResult &) = delete;
    KezSavedResult &operator=(const KezSavedResult &) = delete;

  private:
    Tcl_Interp *interp_;
    Tcl_Obj *objPtr_;
};

/*
 * K supplies:
 *   using Widget, Child;       records; first members w and c
 *   vocab                      constexpr KezPaneVocab
 *   widgetSpecs, childSpecs    option tables
 *   ops, numOps                the widget command's operation table
 *   InitWidget(W*), InitChild(C*)      initial values
 *   ConfigureWidget(W*)        derived values after a widget configure
 *   ChildConfigured(W*)        after a child configure
 *   ForgetChild(W*, C*)        a child goes: cancel its timers, pointers
 *   FreeWidgetExtras(W*)       the widget goes: its own resources
 *   EventuallyLayout(W*), EventuallyRedraw(W*)
 *   DisplayProc                the widget's idle display procedure
 *   WidgetEventProc            the widget window's event procedure
 *   IsHidden(C*)               hidden (drawerset: closed)
 *   HandleCursor(W*, C*)       the cursor shown over an active handle
 *   HandleLook(W*, C*, &bg, &relief)  the background of a handle
 *   HandleAlwaysBeveled        the drawerset bevels every handle
 *   FocusGC(W*)                GC of the handle focus highlight
 *   ExtraIndex(W*, string, &C*)  widget-specific index forms, or false
 */
template <class K> struct KezPanes {
    using W = typename K::Widget;
    using C = typename K::Child;
    using Sel = std::vector<C *>;
    typedef int(OpProc)(W *wPtr, Tcl_Interp *interp, int objc,
                        Tcl_Obj *const *objv);

    static constexpr const KezPaneVocab &v = K::vocab;

    static C *ChildOf(Kez_ChainLink *linkPtr)
    {
        return static_cast<C *>(Kez_Chain_GetValue(linkPtr));
    }
    static C *First(W *wPtr)
    {
        Kez_ChainLink *l = Kez_Chain_FirstLink(wPtr->w.chain);
        return (l == nullptr) ? nullptr : ChildOf(l);
    }
    static C *Next(C *childPtr)
    {
        Kez_ChainLink *l = Kez_Chain_NextLink(childPtr->c.link);
        return (l == nullptr) ? nullptr : ChildOf(l);
    }
    static C *Prev(C *childPtr)
    {
        Kez_ChainLink *l = Kez_Chain_PrevLink(childPtr->c.link);
        return (l == nullptr) ? nullptr : ChildOf(l);
    }
    static C *Last(W *wPtr)
    {
        Kez_ChainLink *l = Kez_Chain_LastLink(wPtr->w.chain);
        return (l == nullptr) ? nullptr : ChildOf(l);
    }
    static bool Deleted(const C *childPtr)
    {
        return (childPtr->c.flags & KEZ_CHILD_DELETED) != 0;
    }
    static bool Gone(const W *wPtr) { return wPtr->w.tkwin == nullptr; }
    static W *Owner(C *childPtr)
    {
        return reinterpret_cast<W *>(childPtr->c.owner);
    }
    static Tk_Window OptionWindow(W *wPtr, C *childPtr)
    {
        return (childPtr->c.handle != nullptr) ? childPtr->c.handle
                                               : wPtr->w.tkwin;
    }

    static void Renumber(W *wPtr)
    {
        wPtr->w.epoch++;
        long i = 0;
        for (C *p = First(wPtr); p != nullptr; p = Next(p)) {
            p->c.index = i++;
        }
    }

    /*
     * Children selected by a reference, held until the scope ends.  A
     * counter on each record, not Tcl_Preserve: a selection may hold every
     * child, and Tcl searches its preserve list linearly.  A child
     * destroyed meanwhile is freed by the last hold.
     */
    class Held {
      public:
        explicit Held(const Sel &sel) : sel_(sel)
        {
            for (C *p : sel_) {
                p->c.holds++;
            }
        }
        ~Held()
        {
            for (C *p : sel_) {
                if (--p->c.holds == 0 && Deleted(p)) {
                    Tcl_EventuallyFree(p, FreeChild);
                }
            }
        }
        Held(const Held &) = delete;
        Held &operator=(const Held &) = delete;

      private:
        const Sel &sel_;
    };

    // ------------------------------------------------------------------
    // References
    // ------------------------------------------------------------------

    static C *FirstVisible(W *wPtr, bool fromTail)
    {
        for (C *p = fromTail ? Last(wPtr) : First(wPtr); p != nullptr;
             p = fromTail ? Prev(p) : Next(p)) {
            if (!K::IsHidden(p)) {
                return p;
            }
        }
        return nullptr;
    }

    /*
     * The index forms.  Returns 1 when STRING is one (*childPtrPtr may be
     * NULL: it selects none), 0 when it is not, -1 for a position that
     * holds no child.
     */
    static int GetByIndex(W *wPtr, Tcl_Interp *interp, const char *string,
                          C **childPtrPtr)
    {
        *childPtrPtr = nullptr;
        long n;
        if (Kez_GetLong(nullptr, string, &n) == TCL_OK) {
            Kez_ChainLink *l = Kez_Chain_GetNthLink(wPtr->w.chain, n);
            if (l == nullptr) {
                if (interp != nullptr) {
                    Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                        "can't find %s: bad index \"%s\"", v.noun, string));
                }
                return -1;
            }
            *childPtrPtr = ChildOf(l);
            return 1;
        }
        if (strcmp(string, "active") == 0) {
            *childPtrPtr = reinterpret_cast<C *>(wPtr->w.activeChild);
        } else if (strcmp(string, "end") == 0) {
            *childPtrPtr = Last(wPtr);
        } else if (strcmp(string, "first") == 0) {
            *childPtrPtr = (v.kind == KEZ_KIND_DRAWERSET)
                               ? First(wPtr)
                               : FirstVisible(wPtr, false);
        } else if (strcmp(string, "last") == 0) {
            *childPtrPtr = (v.kind == KEZ_KIND_DRAWERSET)
                               ? Last(wPtr)
                               : FirstVisible(wPtr, true);
        } else if (strcmp(string, "none") == 0) {
            *childPtrPtr = nullptr;
        } else if (!K::ExtraIndex(wPtr, string, childPtrPtr)) {
            return 0;
        }
        return 1;
    }

    static void AppendChain(Kez_Chain *chainPtr, Sel &out)
    {
        for (Kez_ChainLink *l = Kez_Chain_FirstLink(chainPtr); l != nullptr;
             l = Kez_Chain_NextLink(l)) {
            out.push_back(static_cast<C *>(Kez_Chain_GetValue(l)));
        }
    }

    /*
     * Resolves a child reference into the children it selects, in the
     * order of its kind.  Without an interpreter a failure leaves no
     * message.
     */
    static int Resolve(W *wPtr, Tcl_Interp *interp, Tcl_Obj *objPtr, Sel &out)
    {
        out.clear();
        int length;
        const char *string = Tcl_GetStringFromObj(objPtr, &length);
        const char *path = Tk_PathName(wPtr->w.tkwin);
        C *childPtr;
        int found = GetByIndex(wPtr, interp, string, &childPtr);
        if (found < 0) {
            return TCL_ERROR;
        }
        if (found > 0) {
            if (childPtr != nullptr) {
                out.push_back(childPtr);
            }
            return TCL_OK;
        }
        if (string[0] == '.') {
            Kez_HashEntry *h = Kez_FindHashEntry(&wPtr->w.handleTable, string);
            if (h == nullptr) {
                if (interp != nullptr) {
                    Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                        "unknown handle window \"%s\"", string));
                }
                return TCL_ERROR;
            }
            out.push_back(static_cast<C *>(Kez_GetHashValue(h)));
            return TCL_OK;
        }
        if (strcmp(string, "all") == 0) {
            AppendChain(wPtr->w.chain, out);
            return TCL_OK;
        }
        if (length > 6 && strncmp(string, "index:", 6) == 0) {
            found = GetByIndex(wPtr, interp, string + 6, &childPtr);
            if (found < 0) {
                return TCL_ERROR;
            }
            if (found == 0) {
                if (interp != nullptr) {
                    Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                        "bad index \"%s\"", string));
                }
                return TCL_ERROR;
            }
            if (childPtr != nullptr) {
                out.push_back(childPtr);
            }
            return TCL_OK;
        }
        if (length > 5 && strncmp(string, "name:", 5) == 0) {
            Kez_HashEntry *h = Kez_FindHashEntry(&wPtr->w.childTable,
                                                 string + 5);
            if (h == nullptr) {
                if (interp != nullptr) {
                    Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                        "can't find a %s named \"%s\" in \"%s\"", v.noun,
                        string + 5, path));
                }
                return TCL_ERROR;
            }
            out.push_back(static_cast<C *>(Kez_GetHashValue(h)));
            return TCL_OK;
        }
        if (length > 6 && strncmp(string, "label:", 6) == 0) {
            for (C *p = First(wPtr); p != nullptr; p = Next(p)) {
                if (Tcl_StringMatch(p->c.name, string + 6)) {
                    out.push_back(p);
                }
            }
            return TCL_OK;
        }
        if (length > 4 && strncmp(string, "tag:", 4) == 0) {
            Kez_Chain *chainPtr = Kez_Tags_GetItemList(&wPtr->w.tags,
                                                       string + 4);
            if (chainPtr == nullptr) {
                if (wPtr->w.activeChild != nullptr) {
                    out.push_back(reinterpret_cast<C *>(wPtr->w.activeChild));
                }
            } else {
                AppendChain(chainPtr, out);
            }
            return TCL_OK;
        }
        Kez_HashEntry *h = Kez_FindHashEntry(&wPtr->w.childTable, string);
        if (h != nullptr) {
            out.push_back(static_cast<C *>(Kez_GetHashValue(h)));
            return TCL_OK;
        }
        Kez_Chain *chainPtr = Kez_Tags_GetItemList(&wPtr->w.tags, string);
        if (chainPtr != nullptr) {
            AppendChain(chainPtr, out);
            return TCL_OK;
        }
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "can't find %s index, name, or tag \"%s\" in \"%s\"", v.noun,
                string, path));
        }
        return TCL_ERROR;
    }

    /* A reference that must select at most one child; NULL for none. */
    static int GetSingle(W *wPtr, Tcl_Interp *interp, Tcl_Obj *objPtr,
                         C **childPtrPtr)
    {
        Sel sel;
        *childPtrPtr = nullptr;
        if (Resolve(wPtr, interp, objPtr, sel) != TCL_OK) {
            return TCL_ERROR;
        }
        if (sel.size() > 1) {
            if (interp != nullptr) {
                Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                    "multiple %ss specified by \"%s\"", v.noun,
                    Tcl_GetString(objPtr)));
            }
            return TCL_ERROR;
        }
        if (!sel.empty()) {
            *childPtrPtr = sel[0];
        }
        return TCL_OK;
    }

    static int CantFind(Tcl_Interp *interp, Tcl_Obj *objPtr)
    {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("can't find %s \"%s\"", v.noun,
                                               Tcl_GetString(objPtr)));
        return TCL_ERROR;
    }

    /* A single child that must exist. */
    static int GetExisting(W *wPtr, Tcl_Interp *interp, Tcl_Obj *objPtr,
                           C **childPtrPtr)
    {
        if (GetSingle(wPtr, interp, objPtr, childPtrPtr) != TCL_OK) {
            return TCL_ERROR;
        }
        if (*childPtrPtr == nullptr) {
            return CantFind(interp, objPtr);
        }
        return TCL_OK;
    }

    // ------------------------------------------------------------------
    // Handles, child windows and the geometry manager
    // ------------------------------------------------------------------

    static void EventuallyRedrawHandle(C *childPtr)
    {
        if (childPtr->c.handle != nullptr &&
            !(childPtr->c.flags & KEZ_CHILD_HANDLE_REDRAW) &&
            !Deleted(childPtr)) {
            childPtr->c.flags |= KEZ_CHILD_HANDLE_REDRAW;
            Tcl_DoWhenIdle(DisplayHandle, childPtr);
        }
    }

    /* Draws a handle: its background, a bevel and the focus highlight. */
    static void DisplayHandle(ClientData clientData)
    {
        auto *childPtr = static_cast<C *>(clientData);
        childPtr->c.flags &= ~KEZ_CHILD_HANDLE_REDRAW;
        Tk_Window handle = childPtr->c.handle;
        if (handle == nullptr || !Tk_IsMapped(handle)) {
            return;
        }
        W *wPtr = Owner(childPtr);
        const KezHandleStyle &hs = wPtr->w.hs;
        int width = Tk_Width(handle), height = Tk_Height(handle);
        if (width < 1 || height < 1) {
            return;
        }
        Kez_Bg bg;
        int relief;
        K::HandleLook(wPtr, childPtr, &bg, &relief);
        Drawable drawable = Tk_WindowId(handle);
        if (bg != nullptr) {
            Kez_Bg_FillRectangle(handle, drawable, bg, 0, 0, width, height, 0,
                                 TK_RELIEF_FLAT);
            int pad = hs.pad.side1 + hs.pad.side2;
            if ((K::HandleAlwaysBeveled || relief != TK_RELIEF_FLAT) &&
                width - pad > 0 && height - pad > 0) {
                Kez_Bg_FillRectangle(handle, drawable, bg, hs.pad.side1,
                                     hs.pad.side1, width - pad, height - pad,
                                     hs.borderWidth, relief);
            }
        }
        if (hs.highlightThickness > 0 && (childPtr->c.flags & v.focusBit)) {
            GC gc = K::FocusGC(wPtr);
            if (gc != nullptr) {
                Tk_DrawFocusHighlight(handle, gc, hs.highlightThickness,
                                      drawable);
            }
        }
    }

    static void HandleEventProc(ClientData clientData, XEvent *eventPtr)
    {
        auto *childPtr = static_cast<C *>(clientData);
        switch (eventPtr->type) {
        case Expose:
            if (eventPtr->xexpose.count == 0) {
                EventuallyRedrawHandle(childPtr);
            }
            break;
        case ConfigureNotify:
            EventuallyRedrawHandle(childPtr);
            break;
        case FocusIn:
        case FocusOut:
            if (eventPtr->xfocus.detail != NotifyInferior) {
                if (eventPtr->type == FocusIn) {
                    childPtr->c.flags |= v.focusBit;
                } else {
                    childPtr->c.flags &= ~v.focusBit;
                }
                EventuallyRedrawHandle(childPtr);
            }
            break;
        case DestroyNotify:
            childPtr->c.owner->epoch++;
            if (childPtr->c.handleHashPtr != nullptr) {
                Kez_DeleteHashEntry(&childPtr->c.owner->handleTable,
                                    childPtr->c.handleHashPtr);
                childPtr->c.handleHashPtr = nullptr;
            }
            childPtr->c.handle = nullptr;
            if (childPtr->c.flags & KEZ_CHILD_HANDLE_REDRAW) {
                childPtr->c.flags &= ~KEZ_CHILD_HANDLE_REDRAW;
                Tcl_CancelIdleCall(DisplayHandle, childPtr);
            }
            break;
        default:
            break;
        }
    }

    static void ChildEventProc(ClientData clientData, XEvent *eventPtr)
    {
        auto *childPtr = static_cast<C *>(clientData);
        W *wPtr = Owner(childPtr);
        if (eventPtr->type == ConfigureNotify) {
            Tk_Window tkwin = childPtr->c.tkwin;
            if (tkwin != nullptr &&
                childPtr->c.borderWidth != Tk_Changes(tkwin)->border_width) {
                childPtr->c.borderWidth = Tk_Changes(tkwin)->border_width;
                K::EventuallyRedraw(wPtr);
            }
        } else if (eventPtr->type == DestroyNotify) {
            if (childPtr->c.tkwin != nullptr) {
                Tk_ManageGeometry(childPtr->c.tkwin, nullptr, nullptr);
                childPtr->c.tkwin = nullptr;
            }
            KezHold hold(wPtr);
            DestroyChild(childPtr);
            Renumber(wPtr);
            K::EventuallyLayout(wPtr);
        }
    }

    static void GeomRequestProc(ClientData clientData, Tk_Window)
    {
        auto *childPtr = static_cast<C *>(clientData);
        K::EventuallyLayout(Owner(childPtr));
    }

    /* Another geometry manager took the window: the child goes, the
     * window stays with its new manager. */
    static void GeomLostProc(ClientData clientData, Tk_Window tkwin)
    {
        auto *childPtr = static_cast<C *>(clientData);
        W *wPtr = Owner(childPtr);
        KezHold hold(wPtr);
        if (childPtr->c.tkwin == tkwin) {
            Tk_DeleteEventHandler(tkwin, StructureNotifyMask, ChildEventProc,
                                  childPtr);
            childPtr->c.tkwin = nullptr;
            wPtr->w.epoch++;
        }
        // The record goes before the window is unmapped: the handle's
        // <Destroy> and the window's <Unmap> bindings may run any script.
        Tcl_Preserve(tkwin);
        DestroyChild(childPtr);
        Renumber(wPtr);
        K::EventuallyLayout(wPtr);
        if (!WindowDead(tkwin) && Tk_IsMapped(tkwin)) {
            Tk_UnmapWindow(tkwin);
        }
        Tcl_Release(tkwin);
    }

    static inline const Tk_GeomMgr geomMgr = {v.managerName, GeomRequestProc,
                                              GeomLostProc};

    /* Releases the child's window to no manager, unmapped. */
    static void ReleaseWindow(C *childPtr)
    {
        Tk_Window tkwin = childPtr->c.tkwin;
        if (tkwin == nullptr) {
            return;
        }
        childPtr->c.tkwin = nullptr;
        childPtr->c.owner->epoch++;
        Tk_DeleteEventHandler(tkwin, StructureNotifyMask, ChildEventProc,
                              childPtr);
        Tk_ManageGeometry(tkwin, nullptr, nullptr);
        if (Tk_IsMapped(tkwin)) {
            Tk_UnmapWindow(tkwin);
        }
    }

    /* The -window option of a child. */
    static int WindowParse(ClientData, Tcl_Interp *interp, Tk_Window,
                           Tcl_Obj *objPtr, char *record, int, int)
    {
        auto *childPtr = reinterpret_cast<C *>(record);
        W *wPtr = Owner(childPtr);
        const char *string = Tcl_GetString(objPtr);
        Tk_Window tkwin = nullptr;
        if (string[0] != '\0') {
            tkwin = Tk_NameToWindow(interp, string, wPtr->w.tkwin);
            if (tkwin == nullptr) {
                return TCL_ERROR;
            }
            // A handle window is placed by the widget itself: as a child's
            // window too it would be placed twice, for ever.
            if (Tk_Parent(tkwin) != wPtr->w.tkwin || Tk_IsTopLevel(tkwin) ||
                Kez_FindHashEntry(&wPtr->w.handleTable, Tk_PathName(tkwin)) !=
                    nullptr) {
                Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                    "can't manage \"%s\" in %s \"%s\"", string, v.cmdName,
                    Tk_PathName(wPtr->w.tkwin)));
                return TCL_ERROR;
            }
        }
        if (tkwin == childPtr->c.tkwin) {
            return TCL_OK;
        }
        ReleaseWindow(childPtr);
        if (tkwin == nullptr) {
            return TCL_OK;
        }
        // The window's previous manager (another child of ours included)
        // lets it go here.
        Tk_ManageGeometry(tkwin, &geomMgr, childPtr);
        if (Deleted(childPtr)) {
            Tk_ManageGeometry(tkwin, nullptr, nullptr);
            return TCL_OK;
        }
        childPtr->c.tkwin = tkwin;
        wPtr->w.epoch++;
        childPtr->c.borderWidth = Tk_Changes(tkwin)->border_width;
        Tk_CreateEventHandler(tkwin, StructureNotifyMask, ChildEventProc,
                              childPtr);
        return TCL_OK;
    }

    static Tcl_Obj *WindowPrint(ClientData, Tcl_Interp *, Tk_Window,
                                char *record, int, int)
    {
        auto *childPtr = reinterpret_cast<C *>(record);
        return Tcl_NewStringObj(
            (childPtr->c.tkwin != nullptr) ? Tk_PathName(childPtr->c.tkwin)
                                           : "",
            -1);
    }

    static inline Kez_CustomOption windowOption = {WindowParse, WindowPrint,
                                                   nullptr, nullptr};

    // ------------------------------------------------------------------
    // Child records
    // ------------------------------------------------------------------

    static void FreeChild(char *dataPtr) { Kez_Free(dataPtr); }

    /*
     * Makes a child record named NAME (NULL: an automatic name) with its
     * handle window; not yet linked into the chain.  NULL with a message
     * when the name is taken or the handle cannot be made.
     */
    static C *NewChild(W *wPtr, Tcl_Interp *interp, const char *name)
    {
        int isNew;
        Kez_HashEntry *h;
        if (name != nullptr) {
            h = Kez_CreateHashEntry(&wPtr->w.childTable, name, &isNew);
            if (!isNew) {
                Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                    "%s \"%s\" already exists.", v.noun, name));
                return nullptr;
            }
        } else {
            char buf[64];
            do {
                snprintf(buf, sizeof(buf), "%s%lu", v.noun,
                         wPtr->w.nextChildId++);
                h = Kez_CreateHashEntry(&wPtr->w.childTable, buf, &isNew);
            } while (!isNew);
        }
        auto *childPtr = static_cast<C *>(Kez_AssertCalloc(1, sizeof(C)));
        childPtr->c.owner = &wPtr->w;
        childPtr->c.hashPtr = h;
        childPtr->c.name = Kez_GetHashKey(&wPtr->w.childTable, h);
        childPtr->c.index = Kez_Chain_GetLength(wPtr->w.chain);
        Kez_ResetLimits(&childPtr->c.reqWidth);
        Kez_ResetLimits(&childPtr->c.reqHeight);
        K::InitChild(childPtr);
        Kez_SetHashValue(h, childPtr);

        Tcl_DString ds;
        Tcl_DStringInit(&ds);
        char handleName[64];
        for (;;) {
            snprintf(handleName, sizeof(handleName), "%s%lu", v.handlePrefix,
                     wPtr->w.nextHandleId++);
            Tcl_DStringSetLength(&ds, 0);
            Tcl_DStringAppend(&ds, Tk_PathName(wPtr->w.tkwin), -1);
            Tcl_DStringAppend(&ds, ".", 1);
            Tcl_DStringAppend(&ds, handleName, -1);
            if (Tk_NameToWindow(nullptr, Tcl_DStringValue(&ds),
                                wPtr->w.tkwin) == nullptr) {
                break;
            }
        }
        Tcl_DStringFree(&ds);
        Tk_Window handle = Tk_CreateWindow(interp, wPtr->w.tkwin, handleName,
                                           nullptr);
        if (handle == nullptr) {
            Kez_DeleteHashEntry(&wPtr->w.childTable, h);
            Kez_Free(childPtr);
            return nullptr;
        }
        Tk_SetClass(handle, v.handleClass);
        Tk_CreateEventHandler(handle,
                              ExposureMask | StructureNotifyMask |
                                  FocusChangeMask,
                              HandleEventProc, childPtr);
        childPtr->c.handle = handle;
        Kez_HashEntry *hh = Kez_CreateHashEntry(&wPtr->w.handleTable,
                                                Tk_PathName(handle), &isNew);
        if (!isNew) {
            Kez_Assert("isNew", __FILE__, __LINE__);
        }
        Kez_SetHashValue(hh, childPtr);
        childPtr->c.handleHashPtr = hh;
        return childPtr;
    }

    /*
     * Destroys a child: its tags, options, name, place in the chain, its
     * window and its handle window.  The record is released when nothing
     * holds it.  The windows are destroyed last, because their <Destroy>
     * bindings may run any script.
     */
    static void DestroyChild(C *childPtr)
    {
        if (Deleted(childPtr)) {
            return;
        }
        childPtr->c.flags |= KEZ_CHILD_DELETED;
        W *wPtr = Owner(childPtr);
        wPtr->w.epoch++;
        KezHold hold(wPtr);
        Kez_Tags_ClearTagsFromItem(&wPtr->w.tags, childPtr);
        Kez_FreeOptions(K::childSpecs, reinterpret_cast<char *>(childPtr),
                        wPtr->w.display, 0);
        K::ForgetChild(wPtr, childPtr);
        if (wPtr->w.activeChild == &childPtr->c) {
            wPtr->w.activeChild = nullptr;
        }
        if (childPtr->c.hashPtr != nullptr) {
            Kez_DeleteHashEntry(&wPtr->w.childTable, childPtr->c.hashPtr);
            childPtr->c.hashPtr = nullptr;
            childPtr->c.name = "";
        }
        if (childPtr->c.link != nullptr) {
            Kez_Chain_DeleteLink(wPtr->w.chain, childPtr->c.link);
            childPtr->c.link = nullptr;
        }
        Tk_Window tkwin = childPtr->c.tkwin;
        childPtr->c.tkwin = nullptr;
        if (tkwin != nullptr) {
            Tk_DeleteEventHandler(tkwin, StructureNotifyMask, ChildEventProc,
                                  childPtr);
            Tk_ManageGeometry(tkwin, nullptr, nullptr);
        }
        Tk_Window handle = childPtr->c.handle;
        childPtr->c.handle = nullptr;
        if (childPtr->c.handleHashPtr != nullptr) {
            Kez_DeleteHashEntry(&wPtr->w.handleTable,
                                childPtr->c.handleHashPtr);
            childPtr->c.handleHashPtr = nullptr;
        }
        if (handle != nullptr) {
            Tk_DeleteEventHandler(handle,
                                  ExposureMask | StructureNotifyMask |
                                      FocusChangeMask,
                                  HandleEventProc, childPtr);
        }
        if (childPtr->c.flags & KEZ_CHILD_HANDLE_REDRAW) {
            childPtr->c.flags &= ~KEZ_CHILD_HANDLE_REDRAW;
            Tcl_CancelIdleCall(DisplayHandle, childPtr);
        }
        if (childPtr->c.holds == 0) {
            Tcl_EventuallyFree(childPtr, FreeChild);
        }
        // The first destruction's bindings may destroy the other window
        // (or the whole widget): both are held and checked.
        DestroyHeldWindows(tkwin, handle);
    }

    static bool WindowDead(Tk_Window tkwin)
    {
        return (reinterpret_cast<Tk_FakeWin *>(tkwin)->flags &
                TK_ALREADY_DEAD) != 0;
    }

    static void DestroyHeldWindows(Tk_Window first, Tk_Window second)
    {
        Tk_Window windows[2] = {first, second};
        for (Tk_Window tkwin : windows) {
            if (tkwin != nullptr) {
                Tcl_Preserve(tkwin);
            }
        }
        for (Tk_Window tkwin : windows) {
            if (tkwin != nullptr && !WindowDead(tkwin)) {
                Tk_DestroyWindow(tkwin);
            }
        }
        for (Tk_Window tkwin : windows) {
            if (tkwin != nullptr) {
                Tcl_Release(tkwin);
            }
        }
    }

    /* Applies option/value pairs to a new child (defaults included). */
    static int ConfigureNewChild(W *wPtr, Tcl_Interp *interp, C *childPtr,
                                 int objc, Tcl_Obj *const *objv)
    {
        KezHold hold(childPtr);
        int result = Kez_ConfigureWidgetFromObj(
            interp, OptionWindow(wPtr, childPtr), K::childSpecs, objc, objv,
            reinterpret_cast<char *>(childPtr), 0);
        if (result != TCL_OK && !Deleted(childPtr)) {
            KezSavedResult saved(interp);
            DestroyChild(childPtr);
            Renumber(wPtr);
        } else if (result == TCL_OK && !Deleted(childPtr)) {
            K::ChildConfigured(wPtr, childPtr);
        }
        return result;
    }

    /* True when the name word of add or insert reads as a reference to at
     * most one child: such a word can't name a new child. */
    static bool NameIsReference(W *wPtr, Tcl_Obj *objPtr)
    {
        Sel sel;
        return Resolve(wPtr, nullptr, objPtr, sel) == TCL_OK &&
               sel.size() <= 1;
    }

    static int NameTaken(Tcl_Interp *interp, Tcl_Obj *objPtr)
    {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("%s \"%s\" already exists",
                                               v.noun, Tcl_GetString(objPtr)));
        return TCL_ERROR;
    }

    // ------------------------------------------------------------------
    // Collection operations
    // ------------------------------------------------------------------

    /* add ?name? ?option value ...? */
    static int AddOp(W *wPtr, Tcl_Interp *interp, int objc,
                     Tcl_Obj *const *objv)
    {
        const char *name = nullptr;
        int first = 2;
        if (objc > 2 && Tcl_GetString(objv[2])[0] != '-') {
            if (NameIsReference(wPtr, objv[2])) {
                return NameTaken(interp, objv[2]);
            }
            name = Tcl_GetString(objv[2]);
            first = 3;
        }
        C *childPtr = NewChild(wPtr, interp, name);
        if (childPtr == nullptr) {
            return TCL_ERROR;
        }
        childPtr->c.link = Kez_Chain_Append(wPtr->w.chain, childPtr);
        wPtr->w.epoch++;
        KezHold hold(childPtr);
        if (ConfigureNewChild(wPtr, interp, childPtr, objc - first,
                              objv + first) != TCL_OK) {
            return TCL_ERROR;
        }
        K::EventuallyLayout(wPtr);
        if (Deleted(childPtr)) {
            return TCL_OK;
        }
        if (v.kind == KEZ_KIND_DRAWERSET) {
            Tcl_SetObjResult(interp, Tcl_NewLongObj(childPtr->c.index));
        } else {
            Tcl_SetObjResult(interp, Tcl_NewStringObj(childPtr->c.name, -1));
        }
        return TCL_OK;
    }

    /* The order word of insert and move: any prefix of after or before. */
    static int GetOrder(Tcl_Interp *interp, Tcl_Obj *objPtr, bool *afterPtr)
    {
        int length;
        const char *string = Tcl_GetStringFromObj(objPtr, &length);
        if (length > 0 && length <= 5 && strncmp(string, "after", length) == 0) {
            *afterPtr = true;
            return TCL_OK;
        }
        if (length > 0 && length <= 6 &&
            strncmp(string, "before", length) == 0) {
            *afterPtr = false;
            return TCL_OK;
        }
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "bad key word \"%s\": should be after or before", string));
        return TCL_ERROR;
    }

    static void LinkNear(W *wPtr, Kez_ChainLink *linkPtr, C *wherePtr,
                         bool after)
    {
        if (after) {
            Kez_Chain_LinkAfter(wPtr->w.chain, linkPtr, wherePtr->c.link);
        } else {
            Kez_Chain_LinkBefore(wPtr->w.chain, linkPtr, wherePtr->c.link);
        }
    }

    /* insert after|before whereName ?name? ?option value ...? */
    static int InsertOp(W *wPtr, Tcl_Interp *interp, int objc,
                        Tcl_Obj *const *objv)
    {
        bool after;
        if (GetOrder(interp, objv[2], &after) != TCL_OK) {
            return TCL_ERROR;
        }
        C *wherePtr;
        if (GetExisting(wPtr, interp, objv[3], &wherePtr) != TCL_OK) {
            return TCL_ERROR;
        }
        const char *name = nullptr;
        int first = 4;
        if (objc > 4 && Tcl_GetString(objv[4])[0] != '-') {
            if (NameIsReference(wPtr, objv[4])) {
                return NameTaken(interp, objv[4]);
            }
            name = Tcl_GetString(objv[4]);
            first = 5;
        }
        C *childPtr = NewChild(wPtr, interp, name);
        if (childPtr == nullptr) {
            return TCL_ERROR;
        }
        Kez_ChainLink *linkPtr = Kez_Chain_NewLink();
        Kez_Chain_SetValue(linkPtr, childPtr);
        childPtr->c.link = linkPtr;
        LinkNear(wPtr, linkPtr, wherePtr, after);
        Renumber(wPtr);
        K::EventuallyLayout(wPtr);
        KezHold hold(childPtr);
        if (ConfigureNewChild(wPtr, interp, childPtr, objc - first,
                              objv + first) != TCL_OK) {
            return TCL_ERROR;
        }
        if (!Deleted(childPtr)) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj(childPtr->c.name, -1));
        }
        return TCL_OK;
    }

    /* move after|before whereName childName */
    static int MoveOp(W *wPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
    {
        bool after;
        if (GetOrder(interp, objv[2], &after) != TCL_OK) {
            return TCL_ERROR;
        }
        C *wherePtr, *childPtr;
        if (GetExisting(wPtr, interp, objv[3], &wherePtr) != TCL_OK ||
            GetSingle(wPtr, interp, objv[4], &childPtr) != TCL_OK) {
            return TCL_ERROR;
        }
        if (childPtr == nullptr || childPtr == wherePtr ||
            Kez_Chain_GetLength(wPtr->w.chain) < 2) {
            return TCL_OK;
        }
        Kez_Chain_UnlinkLink(wPtr->w.chain, childPtr->c.link);
        LinkNear(wPtr, childPtr->c.link, wherePtr, after);
        Renumber(wPtr);
        K::EventuallyLayout(wPtr);
        return TCL_OK;
    }

    /* delete child */
    static int DeleteOp(W *wPtr, Tcl_Interp *interp, int objc,
                        Tcl_Obj *const *objv)
    {
        Sel sel;
        for (int i = 2; i < objc; i++) {
            if (Resolve(wPtr, interp, objv[i], sel) != TCL_OK) {
                return TCL_ERROR;
            }
            Held held(sel);
            for (C *p : sel) {
                DestroyChild(p);
                if (Gone(wPtr)) {
                    return TCL_OK;
                }
            }
        }
        Renumber(wPtr);
        K::EventuallyLayout(wPtr);
        return TCL_OK;
    }

    /* names ?pattern ...? */
    static int NamesOp(W *wPtr, Tcl_Interp *interp, int objc,
                       Tcl_Obj *const *objv)
    {
        Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
        for (C *p = First(wPtr); p != nullptr; p = Next(p)) {
            bool match = (objc == 2);
            for (int i = 2; i < objc && !match; i++) {
                match = Tcl_StringMatch(p->c.name, Tcl_GetString(objv[i]));
            }
            if (match) {
                Tcl_ListObjAppendElement(interp, listObjPtr,
                                         Tcl_NewStringObj(p->c.name, -1));
            }
        }
        Tcl_SetObjResult(interp, listObjPtr);
        return TCL_OK;
    }

    /* exists child */
    static int ExistsOp(W *wPtr, Tcl_Interp *interp, int,
                        Tcl_Obj *const *objv)
    {
        Sel sel;
        bool exists = Resolve(wPtr, nullptr, objv[2], sel) == TCL_OK &&
                      sel.size() == 1;
        Tcl_SetObjResult(interp, Tcl_NewBooleanObj(exists));
        return TCL_OK;
    }

    /* index child */
    static int IndexOp(W *wPtr, Tcl_Interp *interp, int,
                       Tcl_Obj *const *objv)
    {
        Sel sel;
        long index = -1;
        if (Resolve(wPtr, nullptr, objv[2], sel) == TCL_OK && sel.size() == 1) {
            index = sel[0]->c.index;
        }
        Tcl_SetObjResult(interp, Tcl_NewLongObj(index));
        return TCL_OK;
    }

    /* invoke child */
    static int InvokeOp(W *wPtr, Tcl_Interp *interp, int,
                        Tcl_Obj *const *objv)
    {
        C *childPtr;
        return GetSingle(wPtr, interp, objv[2], &childPtr);
    }

    /* cget option */
    static int CgetOp(W *wPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
    {
        return Kez_ConfigureValueFromObj(interp, wPtr->w.tkwin, K::widgetSpecs,
                                         reinterpret_cast<char *>(wPtr),
                                         objv[2], 0);
    }

    /* configure ?option value ...? */
    static int ConfigureOp(W *wPtr, Tcl_Interp *interp, int objc,
                           Tcl_Obj *const *objv)
    {
        if (objc <= 3) {
            return Kez_ConfigureInfoFromObj(
                interp, wPtr->w.tkwin, K::widgetSpecs,
                reinterpret_cast<char *>(wPtr),
                (objc == 3) ? objv[2] : nullptr, 0);
        }
        int result = Kez_ConfigureWidgetFromObj(
            interp, wPtr->w.tkwin, K::widgetSpecs, objc - 2, objv + 2,
            reinterpret_cast<char *>(wPtr), KEZ_OPT_OBJV_ONLY);
        if (Gone(wPtr)) {
            return result;
        }
        // Values set before a failing pair stay: derive from them too.
        if (K::ConfigureWidget(wPtr) != TCL_OK) {
            result = TCL_ERROR;
        }
        return result;
    }

    // ------------------------------------------------------------------
    // Child and handle sub-commands
    // ------------------------------------------------------------------

    /* <child> cget child option */
    static int ChildCgetOp(W *wPtr, Tcl_Interp *interp, int,
                           Tcl_Obj *const *objv)
    {
        C *childPtr;
        if (GetExisting(wPtr, interp, objv[3], &childPtr) != TCL_OK) {
            return TCL_ERROR;
        }
        return Kez_ConfigureValueFromObj(
            interp, OptionWindow(wPtr, childPtr), K::childSpecs,
            reinterpret_cast<char *>(childPtr), objv[4], 0);
    }

    /* <child> configure child ?option value ...? */
    static int ChildConfigureOp(W *wPtr, Tcl_Interp *interp, int objc,
                                Tcl_Obj *const *objv)
    {
        if (objc <= 5 || v.kind == KEZ_KIND_DRAWERSET) {
            C *childPtr;
            if (GetExisting(wPtr, interp, objv[3], &childPtr) != TCL_OK) {
                return TCL_ERROR;
            }
            if (objc <= 5) {
                return Kez_ConfigureInfoFromObj(
                    interp, OptionWindow(wPtr, childPtr), K::childSpecs,
                    reinterpret_cast<char *>(childPtr),
                    (objc == 5) ? objv[4] : nullptr, 0);
            }
        }
        Sel sel;
        if (Resolve(wPtr, interp, objv[3], sel) != TCL_OK) {
            return TCL_ERROR;
        }
        if (sel.empty()) {
            return CantFind(interp, objv[3]);
        }
        Held held(sel);
        int result = TCL_OK;
        for (C *p : sel) {
            if (Deleted(p)) {
                continue;
            }
            result = Kez_ConfigureWidgetFromObj(
                interp, OptionWindow(wPtr, p), K::childSpecs, objc - 4,
                objv + 4, reinterpret_cast<char *>(p), KEZ_OPT_OBJV_ONLY);
            if (Gone(wPtr)) {
                return result;
            }
            if (result != TCL_OK) {
                break;
            }
            K::ChildConfigured(wPtr, p);
        }
        K::EventuallyLayout(wPtr);
        return result;
    }

    /* Makes CHILDPTR the active child, redrawing both handles. */
    static void SetActive(W *wPtr, C *childPtr)
    {
        if (wPtr->w.activeChild == &childPtr->c) {
            return;
        }
        if (wPtr->w.activeChild != nullptr) {
            EventuallyRedrawHandle(
                reinterpret_cast<C *>(wPtr->w.activeChild));
        }
        wPtr->w.activeChild = &childPtr->c;
        EventuallyRedrawHandle(childPtr);
    }

    /* After a widget configure: the handles' size and their look. */
    static void RefreshHandles(W *wPtr)
    {
        wPtr->w.hs.size = KezPaneHandleSize(wPtr->w.hs);
        for (C *p = First(wPtr); p != nullptr; p = Next(p)) {
            EventuallyRedrawHandle(p);
        }
    }

    /*
     * The arguments "child x y" of a handle operation from OBJV[0]: the
     * single child and the two integer coordinates.  *childPtrPtr is NULL
     * when the operation does nothing: no child, or a hidden one.
     */
    static int GetHandleArgs(W *wPtr, Tcl_Interp *interp, Tcl_Obj *const *objv,
                             C **childPtrPtr, int *xPtr, int *yPtr)
    {
        if (Tcl_GetIntFromObj(interp, objv[1], xPtr) != TCL_OK ||
            Tcl_GetIntFromObj(interp, objv[2], yPtr) != TCL_OK ||
            GetSingle(wPtr, interp, objv[0], childPtrPtr) != TCL_OK) {
            return TCL_ERROR;
        }
        if (*childPtrPtr != nullptr && K::IsHidden(*childPtrPtr)) {
            *childPtrPtr = nullptr;
        }
        return TCL_OK;
    }

    /* <handle> activate child */
    static int HandleActivateOp(W *wPtr, Tcl_Interp *interp, int,
                                Tcl_Obj *const *objv)
    {
        C *childPtr;
        if (GetSingle(wPtr, interp, objv[3], &childPtr) != TCL_OK) {
            return TCL_ERROR;
        }
        if (childPtr == nullptr || K::IsHidden(childPtr) ||
            wPtr->w.activeChild == &childPtr->c) {
            return TCL_OK;
        }
        SetActive(wPtr, childPtr);
        if (childPtr->c.handle != nullptr) {
            Tk_Cursor cursor = K::HandleCursor(wPtr, childPtr);
            if (cursor != nullptr) {
                Tk_DefineCursor(childPtr->c.handle, cursor);
            }
        }
        return TCL_OK;
    }

    /* <handle> deactivate */
    static int HandleDeactivateOp(W *wPtr, Tcl_Interp *, int, Tcl_Obj *const *)
    {
        if (wPtr->w.activeChild != nullptr) {
            EventuallyRedrawHandle(
                reinterpret_cast<C *>(wPtr->w.activeChild));
            wPtr->w.activeChild = nullptr;
        }
        return TCL_OK;
    }

    /* Dispatches a sub-command on its third word. */
    static int SubOp(W *wPtr, Tcl_Interp *interp, int objc,
                     Tcl_Obj *const *objv, int numSpecs,
                     const Kez_OpSpec *specs)
    {
        auto *proc = reinterpret_cast<OpProc *>(Kez_GetOpFromObj(
            interp, numSpecs, specs, 2, objc, objv, KEZ_OP_BINARY_SEARCH));
        if (proc == nullptr) {
            return TCL_ERROR;
        }
        return (*proc)(wPtr, interp, objc, objv);
    }

    // ------------------------------------------------------------------
    // Tags
    // ------------------------------------------------------------------

    /* Refuses integers and, with RESERVEDVERB, "all". */
    static int CheckTag(Tcl_Interp *interp, Tcl_Obj *objPtr,
                        const char *reservedVerb)
    {
        const char *tag = Tcl_GetString(objPtr);
        if (KezPaneIsNumber(objPtr)) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "bad tag \"%s\": can't be a number.", tag));
            return TCL_ERROR;
        }
        if (reservedVerb != nullptr && strcmp(tag, "all") == 0) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "can't %s reserved tag \"all\"", reservedVerb));
            return TCL_ERROR;
        }
        return TCL_OK;
    }

    /* tag add tag ?child ...? */
    static int TagAddOp(W *wPtr, Tcl_Interp *interp, int objc,
                        Tcl_Obj *const *objv)
    {
        if (CheckTag(interp, objv[3], "add") != TCL_OK) {
            return TCL_ERROR;
        }
        const char *tag = Tcl_GetString(objv[3]);
        if (objc == 4) {
            Kez_Tags_AddTag(&wPtr->w.tags, tag);
            return TCL_OK;
        }
        Sel sel;
        for (int i = 4; i < objc; i++) {
            if (Resolve(wPtr, interp, objv[i], sel) != TCL_OK) {
                return TCL_ERROR;
            }
            for (C *p : sel) {
                Kez_Tags_AddItemToTag(&wPtr->w.tags, tag, p);
            }
        }
        return TCL_OK;
    }

    /* tag delete tag ?child ...? */
    static int TagDeleteOp(W *wPtr, Tcl_Interp *interp, int objc,
                           Tcl_Obj *const *objv)
    {
        if (CheckTag(interp, objv[3], "delete") != TCL_OK) {
            return TCL_ERROR;
        }
        const char *tag = Tcl_GetString(objv[3]);
        Sel sel;
        for (int i = 4; i < objc; i++) {
            if (Resolve(wPtr, interp, objv[i], sel) != TCL_OK) {
                return TCL_ERROR;
            }
            for (C *p : sel) {
                Kez_Tags_RemoveItemFromTag(&wPtr->w.tags, tag, p);
            }
        }
        return TCL_OK;
    }

    /* tag exists child ?tag ...? */
    static int TagExistsOp(W *wPtr, Tcl_Interp *interp, int objc,
                           Tcl_Obj *const *objv)
    {
        Sel sel;
        if (Resolve(wPtr, interp, objv[3], sel) != TCL_OK) {
            return TCL_ERROR;
        }
        bool found = false;
        for (C *p : sel) {
            for (int i = 4; i < objc && !found; i++) {
                found = Kez_Tags_ItemHasTag(&wPtr->w.tags, p,
                                            Tcl_GetString(objv[i]));
            }
        }
        Tcl_SetObjResult(interp, Tcl_NewBooleanObj(found));
        return TCL_OK;
    }

    /* tag forget ?tag ...? */
    static int TagForgetOp(W *wPtr, Tcl_Interp *interp, int objc,
                           Tcl_Obj *const *objv)
    {
        for (int i = 3; i < objc; i++) {
            if (CheckTag(interp, objv[i], nullptr) != TCL_OK) {
                return TCL_ERROR;
            }
            Kez_Tags_ForgetTag(&wPtr->w.tags, Tcl_GetString(objv[i]));
        }
        return TCL_OK;
    }

    /* The names of the tags that hold CHILDPTR, in the table's order. */
    static Kez_Chain *TagsOf(W *wPtr, C *childPtr)
    {
        Kez_Chain *chainPtr = Kez_Chain_Create();
        Kez_Tags_AppendTagsToChain(&wPtr->w.tags, childPtr, chainPtr);
        return chainPtr;
    }

    /* tag get child ?pattern ...? */
    static int TagGetOp(W *wPtr, Tcl_Interp *interp, int objc,
                        Tcl_Obj *const *objv)
    {
        Sel sel;
        if (Resolve(wPtr, interp, objv[3], sel) != TCL_OK) {
            return TCL_ERROR;
        }
        Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
        for (C *p : sel) {
            Kez_Chain *chainPtr = TagsOf(wPtr, p);
            if (objc == 4) {
                AppendNames(interp, listObjPtr, chainPtr, nullptr);
                Tcl_ListObjAppendElement(interp, listObjPtr,
                                         Tcl_NewStringObj("all", 3));
            } else {
                for (int i = 4; i < objc; i++) {
                    if (Tcl_StringMatch("all", Tcl_GetString(objv[i]))) {
                        Tcl_ListObjAppendElement(interp, listObjPtr,
                                                 Tcl_NewStringObj("all", 3));
                        break;
                    }
                }
                for (int i = 4; i < objc; i++) {
                    AppendNames(interp, listObjPtr, chainPtr,
                                Tcl_GetString(objv[i]));
                }
            }
            Kez_Chain_Destroy(chainPtr);
        }
        Tcl_SetObjResult(interp, listObjPtr);
        return TCL_OK;
    }

    static void AppendNames(Tcl_Interp *interp, Tcl_Obj *listObjPtr,
                            Kez_Chain *chainPtr, const char *pattern)
    {
        for (Kez_ChainLink *l = Kez_Chain_FirstLink(chainPtr); l != nullptr;
             l = Kez_Chain_NextLink(l)) {
            auto *tag = static_cast<const char *>(Kez_Chain_GetValue(l));
            if (pattern == nullptr || Tcl_StringMatch(tag, pattern)) {
                Tcl_ListObjAppendElement(interp, listObjPtr,
                                         Tcl_NewStringObj(tag, -1));
            }
        }
    }

    /* tag indices ?tag ...?: positions in chain order, each once. */
    static int TagIndicesOp(W *wPtr, Tcl_Interp *interp, int objc,
                            Tcl_Obj *const *objv)
    {
        bool all = false;
        for (int i = 3; i < objc; i++) {
            if (strcmp(Tcl_GetString(objv[i]), "all") == 0) {
                all = true;
            } else if (CheckTag(interp, objv[i], nullptr) != TCL_OK) {
                return TCL_ERROR;
            }
        }
        Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
        for (C *p = First(wPtr); p != nullptr; p = Next(p)) {
            bool found = all;
            for (int i = 3; i < objc && !found; i++) {
                found = Kez_Tags_ItemHasTag(&wPtr->w.tags, p,
                                            Tcl_GetString(objv[i]));
            }
            if (found) {
                Tcl_ListObjAppendElement(interp, listObjPtr,
                                         Tcl_NewLongObj(p->c.index));
            }
        }
        Tcl_SetObjResult(interp, listObjPtr);
        return TCL_OK;
    }

    /* tag names ?child ...? */
    static int TagNamesOp(W *wPtr, Tcl_Interp *interp, int objc,
                          Tcl_Obj *const *objv)
    {
        Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
        Tcl_ListObjAppendElement(interp, listObjPtr, Tcl_NewStringObj("all", 3));
        if (objc == 3) {
            Kez_Tags_AppendAllTagsToObj(&wPtr->w.tags, listObjPtr);
            Tcl_SetObjResult(interp, listObjPtr);
            return TCL_OK;
        }
        Sel chosen, sel;
        for (int i = 3; i < objc; i++) {
            if (Resolve(wPtr, interp, objv[i], sel) != TCL_OK) {
                Tcl_DecrRefCount(listObjPtr);
                return TCL_ERROR;
            }
            chosen.insert(chosen.end(), sel.begin(), sel.end());
        }
        Kez_HashTable *tablePtr = Kez_Tags_GetTable(&wPtr->w.tags);
        Kez_HashSearch iter;
        for (Kez_HashEntry *h = Kez_FirstHashEntry(tablePtr, &iter);
             h != nullptr; h = Kez_NextHashEntry(&iter)) {
            const char *tag = Kez_GetHashKey(tablePtr, h);
            for (C *p : chosen) {
                if (Kez_Tags_ItemHasTag(&wPtr->w.tags, p, tag)) {
                    Tcl_ListObjAppendElement(interp, listObjPtr,
                                             Tcl_NewStringObj(tag, -1));
                    break;
                }
            }
        }
        Tcl_SetObjResult(interp, listObjPtr);
        return TCL_OK;
    }

    /* tag set child ?tag ...? */
    static int TagSetOp(W *wPtr, Tcl_Interp *interp, int objc,
                        Tcl_Obj *const *objv)
    {
        Sel sel;
        if (Resolve(wPtr, interp, objv[3], sel) != TCL_OK) {
            return TCL_ERROR;
        }
        for (int i = 4; i < objc; i++) {
            if (CheckTag(interp, objv[i], "add") != TCL_OK) {
                return TCL_ERROR;
            }
            for (C *p : sel) {
                Kez_Tags_AddItemToTag(&wPtr->w.tags, Tcl_GetString(objv[i]), p);
            }
        }
        return TCL_OK;
    }

    /* tag unset child ?tag ...? */
    static int TagUnsetOp(W *wPtr, Tcl_Interp *interp, int objc,
                          Tcl_Obj *const *objv)
    {
        Sel sel;
        if (Resolve(wPtr, interp, objv[3], sel) != TCL_OK) {
            return TCL_ERROR;
        }
        for (int i = 4; i < objc; i++) {
            for (C *p : sel) {
                Kez_Tags_RemoveItemFromTag(&wPtr->w.tags,
                                           Tcl_GetString(objv[i]), p);
            }
        }
        return TCL_OK;
    }

    static inline const Kez_OpSpec tagOps[] = {
        {"add", 1, reinterpret_cast<Kez_Op>(TagAddOp), 4, 0, v.tagAddUsage},
        {"delete", 1, reinterpret_cast<Kez_Op>(TagDeleteOp), 4, 0,
         v.tagAddUsage},
        {"exists", 1, reinterpret_cast<Kez_Op>(TagExistsOp), 4, 0,
         v.tagExistsUsage},
        {"forget", 1, reinterpret_cast<Kez_Op>(TagForgetOp), 3, 0, "?tag ...?"},
        {"get", 1, reinterpret_cast<Kez_Op>(TagGetOp), 4, 0, v.tagGetUsage},
        {"indices", 1, reinterpret_cast<Kez_Op>(TagIndicesOp), 3, 0,
         v.tagIndicesUsage},
        {"names", 1, reinterpret_cast<Kez_Op>(TagNamesOp), 3, 0,
         v.tagNamesUsage},
        {"set", 1, reinterpret_cast<Kez_Op>(TagSetOp), 4, 0, v.tagSetUsage},
        {"unset", 1, reinterpret_cast<Kez_Op>(TagUnsetOp), 4, 0,
         v.tagSetUsage},
    };

    /* tag oper args */
    static int TagOp(W *wPtr, Tcl_Interp *interp, int objc,
                     Tcl_Obj *const *objv)
    {
        return SubOp(wPtr, interp, objc, objv,
                     static_cast<int>(sizeof(tagOps) / sizeof(tagOps[0])),
                     tagOps);
    }

    // ------------------------------------------------------------------
    // The widget's life cycle
    // ------------------------------------------------------------------

    static void FreeWidget(char *dataPtr)
    {
        auto *wPtr = reinterpret_cast<W *>(dataPtr);
        Display *display = wPtr->w.display;
        K::FreeWidgetExtras(wPtr);
        Kez_FreeOptions(K::widgetSpecs, dataPtr, display, 0);
        // The tags go first, so that destroying each child has none to walk.
        Kez_Tags_Reset(&wPtr->w.tags);
        for (C *p = First(wPtr); p != nullptr; p = First(wPtr)) {
            DestroyChild(p);
        }
        Kez_Chain_Destroy(wPtr->w.chain);
        Kez_DeleteHashTable(&wPtr->w.childTable);
        Kez_DeleteHashTable(&wPtr->w.handleTable);
        if (wPtr->w.vertCursor != nullptr) {
            Tk_FreeCursor(display, wPtr->w.vertCursor);
        }
        if (wPtr->w.horzCursor != nullptr) {
            Tk_FreeCursor(display, wPtr->w.horzCursor);
        }
        if (wPtr->w.focusGC != nullptr) {
            Tk_FreeGC(display, wPtr->w.focusGC);
        }
        Kez_Free(wPtr);
    }

    /* The shared part of the widget window's event procedure: exposure
     * and destruction.  Returns true when the event was one of them. */
    static bool CommonWidgetEvent(W *wPtr, XEvent *eventPtr)
    {
        if (eventPtr->type == Expose) {
            if (eventPtr->xexpose.count == 0) {
                K::EventuallyRedraw(wPtr);
            }
            return true;
        }
        if (eventPtr->type != DestroyNotify) {
            return false;
        }
        if (wPtr->w.tkwin != nullptr) {
            wPtr->w.tkwin = nullptr;
            Tcl_DeleteCommandFromToken(wPtr->w.interp, wPtr->w.cmdToken);
        }
        if (wPtr->w.flags & KEZ_PANE_REDRAW_PENDING) {
            wPtr->w.flags &= ~KEZ_PANE_REDRAW_PENDING;
            Tcl_CancelIdleCall(K::DisplayProc, wPtr);
        }
        Tcl_EventuallyFree(wPtr, FreeWidget);
        return true;
    }

    static void InstDeleteProc(ClientData clientData)
    {
        auto *wPtr = static_cast<W *>(clientData);
        Tk_Window tkwin = wPtr->w.tkwin;
        if (tkwin != nullptr) {
            wPtr->w.tkwin = nullptr;
            Tk_DestroyWindow(tkwin);
        }
    }

    static int InstCmdProc(ClientData clientData, Tcl_Interp *interp, int objc,
                           Tcl_Obj *const *objv)
    {
        auto *wPtr = static_cast<W *>(clientData);
        auto *proc = reinterpret_cast<OpProc *>(Kez_GetOpFromObj(
            interp, K::numOps, K::ops, 1, objc, objv, KEZ_OP_BINARY_SEARCH));
        if (proc == nullptr) {
            return TCL_ERROR;
        }
        KezHold hold(wPtr);
        return (*proc)(wPtr, interp, objc, objv);
    }

    /* The creating command: <cmd> pathName ?option value ...? */
    static int CreateCmd(ClientData, Tcl_Interp *interp, int objc,
                         Tcl_Obj *const *objv)
    {
        if (objc < 2) {
            Tcl_AppendResult(interp, "wrong # args: should be \"",
                             Tcl_GetString(objv[0]),
                             " pathName ?option value?...\"", (char *)nullptr);
            return TCL_ERROR;
        }
        // The kind's bindings are built on those every pane handle shares.
        if (!Kez_CommandExists(interp, v.guardProc)) {
            if ((!Kez_CommandExists(interp, "::kez::PaneHandle::Bind") &&
                 Kez_SourceLibraryScript(interp, "kezPaneHandle.tcl") !=
                     TCL_OK) ||
                Kez_SourceLibraryScript(interp, v.scriptName) != TCL_OK) {
                Tcl_AppendObjToErrorInfo(interp, Tcl_ObjPrintf(
                    "\n    (while loading bindings for %.50s)",
                    Tcl_GetString(objv[0])));
                return TCL_ERROR;
            }
        }
        Tk_Window tkwin = Tk_CreateWindowFromPath(
            interp, Tk_MainWindow(interp), Tcl_GetString(objv[1]), nullptr);
        if (tkwin == nullptr) {
            return TCL_ERROR;
        }
        Tk_SetClass(tkwin, v.className);
        auto *wPtr = static_cast<W *>(Kez_AssertCalloc(1, sizeof(W)));
        wPtr->w.tkwin = tkwin;
        wPtr->w.display = Tk_Display(tkwin);
        wPtr->w.interp = interp;
        wPtr->w.flags = KEZ_PANE_LAYOUT_PENDING;
        Kez_InitHashTable(&wPtr->w.childTable, KEZ_STRING_KEYS);
        Kez_InitHashTable(&wPtr->w.handleTable, KEZ_STRING_KEYS);
        Kez_Tags_Init(&wPtr->w.tags);
        wPtr->w.chain = Kez_Chain_Create();
        Kez_ResetLimits(&wPtr->w.reqWidthLimits);
        Kez_ResetLimits(&wPtr->w.reqHeightLimits);
        KezHandleStyle &hs = wPtr->w.hs;
        hs.relief = TK_RELIEF_FLAT;
        hs.activeRelief = TK_RELIEF_RAISED;
        hs.borderWidth = 1;
        hs.highlightThickness = 2;
        hs.thickness = 2;
        hs.pad.side1 = hs.pad.side2 = 2;
        K::InitWidget(wPtr);
        Kez_SetWindowInstanceData(tkwin, wPtr);
        Tk_CreateEventHandler(tkwin, K::widgetEventMask, K::WidgetEventProc,
                              wPtr);
        wPtr->w.cmdToken = Tcl_CreateObjCommand(interp, Tk_PathName(tkwin),
                                                InstCmdProc, wPtr,
                                                InstDeleteProc);
        wPtr->w.vertCursor = Tk_GetCursor(interp, tkwin,
                                          Tk_GetUid("sb_v_double_arrow"));
        wPtr->w.horzCursor = Tk_GetCursor(interp, tkwin,
                                          Tk_GetUid("sb_h_double_arrow"));
        XGCValues gcValues;
        gcValues.foreground = BlackPixelOfScreen(Tk_Screen(tkwin));
        wPtr->w.focusGC = Tk_GetGC(tkwin, GCForeground, &gcValues);

        KezHold hold(wPtr);
        int result = Kez_ConfigureWidgetFromObj(
            interp, tkwin, K::widgetSpecs, objc - 2, objv + 2,
            reinterpret_cast<char *>(wPtr), 0);
        if (result == TCL_OK && !Gone(wPtr)) {
            result = K::ConfigureWidget(wPtr);
        }
        if (result != TCL_OK) {
            KezSavedResult saved(interp);
            if (!Gone(wPtr)) {
                Tk_DestroyWindow(wPtr->w.tkwin);
            }
            return TCL_ERROR;
        }
        Tcl_SetObjResult(interp, objv[1]);
        return TCL_OK;
    }
};

#endif /* KEZ_PANE_COMMON_H */
