// tvCanvHotspot.cpp --
//
// The canvas item "hotspot": a description text whose ${name} references
// show the live values of global variables (of the canvas's interpreter or
// of a child interpreter), followed through variable traces; and the
// command Talvenor::hotspot, which lists an item's variables, finds the
// variable under a point and clears the active mark.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <unordered_map>

#include <tk.h>
#include "tkInt.h"
#include "tkCanvas.h"

#include "tvGui.h"

namespace {

// Draws text mixed with live variable values on a canvas, by cutting the description into a linked
// list of segments, each plain text or one traced variable. A write or unset of a traced variable
// marks the item, an idle call later copies the values, and the layout is redone before the item
// is next measured or drawn. Flags in the item carry this pending work from step to step. Reading
// a value can run scripts that delete or reconfigure the item, so a guard record and an epoch
// counter tell the reader when to stop.
enum {
    // A canvas redraw has been requested; DisplayProc clears it, and until then EventuallyRedraw
    // asks for no second one.
    HOTSPOT_REDRAW = 1 << 0,
    // Segment sizes and positions are out of date; UpdateItem clears this and recomputes them.
    HOTSPOT_GEOMETRY = 1 << 1,
    // The copied values are out of date; ReadValues clears this before it reads.
    HOTSPOT_VALUES = 1 << 2,
    // ReadValuesProc is queued as an idle call with this item as its data, so DeleteProc must
    // cancel it.
    HOTSPOT_READ_PENDING = 1 << 3,
};

// For a text segment the text field is what is drawn; for a value segment it is the variable's
// name, and the drawn string is in the value field.
enum { SEGMENT_TEXT = 0, SEGMENT_VALUE = 1 };

struct HotspotItem;

// Follows an item across the scripts its value reads run: the canvas frees
// a deleted item at once, so the reader holds this record instead, which
// the item's deletion empties.
struct ItemGuard {
    // Null once DeleteProc has run. A reader must test this before it touches the item again.
    HotspotItem *item;
};

// One run of the description, allocated with its text in the same block. A value segment is also
// the client data of its variable trace, so the trace has to be removed before the block is freed.
struct ItemSegment {
    HotspotItem *itemPtr;
    ItemSegment *nextPtr;
    int type;
    // Pixels relative to the item's top left corner, so moving the item leaves the segments
    // untouched.
    short x, y, width, height;
    Tk_TextLayout layout;
    int length;
    // Starts at 1 and never falls along the list, which lets UpdateItem treat neighbours with
    // equal numbers as one line.
    int lineNum;
    // An owned copy of the variable's value, null until the first read; UpdateItem lays out a null
    // value as an empty string.
    char *value;
    // The interpreter holding this segment's trace; null once dropped.
    Tcl_Interp *traceInterp;
    // The block is allocated longer than the struct to hold the whole string; this one byte pays
    // for the terminating null.
    char text[1];
};

// The canvas allocates this record and sees only its first part, so the header must stay the first
// member: each item procedure casts between the two pointer types.
struct HotspotItem {
    Tk_Item header;
    int flags;
    Tcl_Interp *interp;
    Display *display;
    Tk_Window tkwin;
    Tk_Canvas canvas;
    // The anchor point given by the user. The corners below are derived from it, the anchor and
    // the size, and are never moved on their own.
    double x, y;
    double x1, y1, x2, y2;

    // Where the variables are read: the canvas's own interpreter unless -interp names a child.
    Tcl_Interp *valueInterp;
    char *text;
    Tk_Anchor anchor;
    XColor *textColor;
    XColor *valueColor;
    XColor *activeColor;
    Tk_3DBorder activeBorder;
    XColor *outlineColor;
    Tk_3DBorder border;
    int borderWidth;
    int relief;
    Tk_Font font;
    Tk_Font valueFont;
    char *imageName;
    char *activeImageName;
    // The name of the variable to show as active, not its value; DisplayProc compares it with each
    // value segment's name.
    char *activeValue;
    int showIcons;

    Tk_Image image;
    Tk_Image activeImage;
    // The larger of the two images' sizes in each direction, so that switching a variable between
    // normal and active does not shift the layout.
    short maxImageWidth;
    short maxImageHeight;

    // Each of these is null when its colour is null, and drawing skips what has no graphics
    // context.
    GC normalGC;
    GC valueGC;
    GC activeGC;
    GC outlineGC;

    ItemSegment *firstPtr;
    ItemSegment *lastPtr;
    int numLines;
    // The size found by the last UpdateItem; ComputeBbox uses it as it stands.
    int width;
    int height;

    // The value interpreter whose deletion this item watches (never the
    // canvas's own).
    Tcl_Interp *watchedInterp;

    // Allocated in CreateProc and handed to Tcl_EventuallyFree in DeleteProc, so a reader that
    // preserved it can still look at it after the item is gone.
    ItemGuard *guard;
    // Counts the times the segments were destroyed: a reader whose scripts
    // reconfigured the item stops on the segments it had.
    unsigned segmentEpoch;
};

// Turns the -interp value into an interpreter pointer stored in the record. An empty value selects
// the canvas's interpreter, and a name that finds no child leaves the field as it was. The pointer
// alone does not keep the child alive; ConfigureProc therefore calls WatchValueInterp after each
// parse.
int ValueInterpParseProc(ClientData, Tcl_Interp *interp, Tk_Window, const char *value,
                         char *widgRec, int offset)
{
    auto *item = reinterpret_cast<HotspotItem *>(widgRec);
    Tcl_Interp **field = reinterpret_cast<Tcl_Interp **>(widgRec + offset);
    if (value == nullptr || value[0] == '\0') {
        *field = item->interp;
        return TCL_OK;
    }
    Tcl_Interp *child = Tcl_GetSlave(interp, value);
    if (child == nullptr) {
        return TCL_ERROR;
    }
    *field = child;
    return TCL_OK;
}

// Gives the path of the child interpreter, or an empty string for the canvas's own, which is the
// same form the parser accepts.
const char *ValueInterpPrintProc(ClientData, Tk_Window, char *widgRec, int offset,
                                 Tcl_FreeProc **freeProcPtr)
{
    auto *item = reinterpret_cast<HotspotItem *>(widgRec);
    Tcl_Interp *child = *reinterpret_cast<Tcl_Interp **>(widgRec + offset);
    *freeProcPtr = nullptr;
    if (child == nullptr || child == item->interp) {
        return "";
    }
    // The path is delivered through the interpreter's result, so it is copied out and the result
    // is cleared afterwards; otherwise the path would mix with the answer of the configure query
    // that asked for it.
    if (Tcl_GetInterpPath(item->interp, child) != TCL_OK) {
        Tcl_ResetResult(item->interp);
        return "";
    }
    // Made with ckalloc because TCL_DYNAMIC tells Tk to release it the same way.
    char *path = static_cast<char *>(ckalloc(strlen(Tcl_GetStringResult(item->interp)) + 1));
    strcpy(path, Tcl_GetStringResult(item->interp));
    Tcl_ResetResult(item->interp);
    *freeProcPtr = TCL_DYNAMIC;
    return path;
}

Tk_CustomOption interpOption = {ValueInterpParseProc, ValueInterpPrintProc, nullptr};
// Filled in by the initialisation: through the stubs, Tk's procedures are
// known only once the stub table is bound.
Tk_CustomOption tagsOption = {nullptr, nullptr, nullptr};

#define HS_OFF(field) static_cast<int>(offsetof(HotspotItem, field))

// Options marked TK_CONFIG_DONT_SET_DEFAULT start from what CreateProc put in the record (zero, or
// the anchor and relief it sets), so a change of a default here must be made there too. The -tags
// entry has offset 0 because Tk's tag procedures work on the Tk_Item at the start of the record.
Tk_ConfigSpec configSpecs[] = {
    {TK_CONFIG_BORDER, "-activebackground", nullptr, nullptr, "white", HS_OFF(activeBorder),
     TK_CONFIG_NULL_OK, nullptr},
    {TK_CONFIG_COLOR, "-activeforeground", nullptr, nullptr, "black", HS_OFF(activeColor), 0,
     nullptr},
    {TK_CONFIG_STRING, "-activeimage", "activeImage", nullptr, nullptr,
     HS_OFF(activeImageName), TK_CONFIG_NULL_OK, nullptr},
    {TK_CONFIG_STRING, "-activevalue", "activeValue", nullptr, nullptr, HS_OFF(activeValue),
     TK_CONFIG_NULL_OK, nullptr},
    {TK_CONFIG_ANCHOR, "-anchor", "anchor", nullptr, "center", HS_OFF(anchor),
     TK_CONFIG_DONT_SET_DEFAULT, nullptr},
    {TK_CONFIG_BORDER, "-background", nullptr, nullptr, "", HS_OFF(border), TK_CONFIG_NULL_OK,
     nullptr},
    {TK_CONFIG_PIXELS, "-borderwidth", "borderWidth", nullptr, "0", HS_OFF(borderWidth),
     TK_CONFIG_DONT_SET_DEFAULT, nullptr},
    {TK_CONFIG_BORDER, "-fill", nullptr, nullptr, "", HS_OFF(border), TK_CONFIG_NULL_OK,
     nullptr},
    {TK_CONFIG_FONT, "-font", "font", nullptr, "helvetica -12", HS_OFF(font), 0, nullptr},
    {TK_CONFIG_COLOR, "-foreground", "foreground", nullptr, "black", HS_OFF(textColor), 0,
     nullptr},
    {TK_CONFIG_CUSTOM, "-interp", nullptr, nullptr, nullptr, HS_OFF(valueInterp),
     TK_CONFIG_NULL_OK, &interpOption},
    {TK_CONFIG_FONT, "-valuefont", nullptr, nullptr, "helvetica -12 bold", HS_OFF(valueFont),
     0, nullptr},
    {TK_CONFIG_COLOR, "-valueforeground", nullptr, nullptr, "blue", HS_OFF(valueColor), 0,
     nullptr},
    {TK_CONFIG_STRING, "-image", nullptr, nullptr, nullptr, HS_OFF(imageName),
     TK_CONFIG_NULL_OK, nullptr},
    {TK_CONFIG_COLOR, "-outline", nullptr, nullptr, "", HS_OFF(outlineColor),
     TK_CONFIG_NULL_OK, nullptr},
    {TK_CONFIG_RELIEF, "-relief", nullptr, nullptr, "flat", HS_OFF(relief),
     TK_CONFIG_DONT_SET_DEFAULT, nullptr},
    {TK_CONFIG_BOOLEAN, "-showicons", nullptr, nullptr, "0", HS_OFF(showIcons),
     TK_CONFIG_DONT_SET_DEFAULT, nullptr},
    {TK_CONFIG_CUSTOM, "-tags", nullptr, nullptr, nullptr, 0, TK_CONFIG_NULL_OK, &tagsOption},
    {TK_CONFIG_STRING, "-text", nullptr, nullptr, "", HS_OFF(text), 0, nullptr},
    {TK_CONFIG_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

int CreateProc(Tcl_Interp *, Tk_Canvas, Tk_Item *, int, Tcl_Obj *const[]);
int ConfigureProc(Tcl_Interp *, Tk_Canvas, Tk_Item *, int, Tcl_Obj *const[], int);
int CoordsProc(Tcl_Interp *, Tk_Canvas, Tk_Item *, int, Tcl_Obj *const[]);
void DeleteProc(Tk_Canvas, Tk_Item *, Display *);
void DisplayProc(Tk_Canvas, Tk_Item *, Display *, Drawable, int, int, int, int);
double PointProc(Tk_Canvas, Tk_Item *, double *);
int AreaProc(Tk_Canvas, Tk_Item *, double *);
int PostscriptProc(Tcl_Interp *, Tk_Canvas, Tk_Item *, int);
void ScaleProc(Tk_Canvas, Tk_Item *, double, double, double, double);
void TranslateProc(Tk_Canvas, Tk_Item *, double, double);

// TK_CONFIG_OBJS tells the canvas that the create, configure and coords procedures take Tcl_Obj
// words instead of strings. The null entries after TranslateProc include those for indexing, the
// insertion cursor, selection and text editing, none of which this item supports.
Tk_ItemType hotspotType = {
    "hotspot",
    sizeof(HotspotItem),
    CreateProc,
    configSpecs,
    ConfigureProc,
    CoordsProc,
    DeleteProc,
    DisplayProc,
    TK_CONFIG_OBJS,
    PointProc,
    AreaProc,
    PostscriptProc,
    ScaleProc,
    TranslateProc,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    0,
    nullptr,
    nullptr,
};

// The object procedure of Tk's canvas command, learnt from a canvas made
// for the purpose: Talvenor::hotspot reads a canvas record only behind it.
Tcl_ObjCmdProc *canvasObjProc = nullptr;

// The record's field is null after DeleteProc has reset it, hence the fallback.
Tcl_Interp *ValueInterp(HotspotItem *item)
{
    return item->valueInterp != nullptr ? item->valueInterp : item->interp;
}

// Asks the canvas to repaint the item's present box. To clear an area the item is about to leave,
// call this before the box is recomputed.
void EventuallyRedraw(HotspotItem *item)
{
    if (item->flags & HOTSPOT_REDRAW) {
        return;
    }
    item->flags |= HOTSPOT_REDRAW;
    Tk_CanvasEventuallyRedraw(item->canvas, item->header.x1, item->header.y1, item->header.x2,
                              item->header.y2);
}

char *TraceVarProc(ClientData clientData, Tcl_Interp *interp, const char *, const char *,
                   int flags);
void ReadValuesProc(ClientData clientData);

// Marks the values for reading, which happens at idle time: reading runs
// the variables' read traces, and no script may run inside the canvas's
// own procedures (it could delete the item the canvas is working on).
void ScheduleRead(HotspotItem *item)
{
    item->flags |= HOTSPOT_VALUES;
    if ((item->flags & HOTSPOT_READ_PENDING) == 0) {
        // One queued call serves any number of writes: ten writes before the next idle moment
        // cause ten marks but one read.
        item->flags |= HOTSPOT_READ_PENDING;
        Tcl_DoWhenIdle(ReadValuesProc, item);
    }
}

// Watches one global variable for writes and unsets. DestroySegments must pass the same flags,
// procedure and segment to remove the trace, so the two calls have to be changed together. The
// interpreter is remembered per segment because the item's own field may already name another one
// by then.
void SetTrace(ItemSegment *seg, Tcl_Interp *interp)
{
    seg->traceInterp = interp;
    Tcl_TraceVar(interp, seg->text, TCL_GLOBAL_ONLY | TCL_TRACE_WRITES | TCL_TRACE_UNSETS,
                 TraceVarProc, seg);
}

// Runs inside the script that changed the variable, so it only marks the item and never reads the
// value here.
char *TraceVarProc(ClientData clientData, Tcl_Interp *interp, const char *, const char *,
                   int flags)
{
    // With its interpreter going away there is nothing left to trace or read.
    if (flags & TCL_INTERP_DESTROYED) {
        return nullptr;
    }
    auto *seg = static_cast<ItemSegment *>(clientData);
    if ((flags & TCL_TRACE_UNSETS) && (flags & TCL_TRACE_DESTROYED)) {
        SetTrace(seg, interp);
    }
    ScheduleRead(seg->itemPtr);
    return nullptr;
}

// Removes each trace before freeing its segment, since a trace left behind would call TraceVarProc
// with a freed pointer. Works on an empty list too, which matters because ConfigureProc calls it
// and then ParseDescription calls it again.
void DestroySegments(HotspotItem *item)
{
    ItemSegment *next;
    for (ItemSegment *seg = item->firstPtr; seg != nullptr; seg = next) {
        next = seg->nextPtr;
        if (seg->type == SEGMENT_VALUE && seg->traceInterp != nullptr) {
            Tcl_UntraceVar(seg->traceInterp, seg->text,
                           TCL_GLOBAL_ONLY | TCL_TRACE_WRITES | TCL_TRACE_UNSETS, TraceVarProc,
                           seg);
        }
        if (seg->layout != nullptr) {
            Tk_FreeTextLayout(seg->layout);
        }
        if (seg->value != nullptr) {
            ckfree(seg->value);
        }
        ckfree(seg);
    }
    item->firstPtr = item->lastPtr = nullptr;
    // A ReadValues loop further up the stack may be holding one of the freed segments; the changed
    // count makes it stop.
    item->segmentEpoch++;
}

// Appends to the tail, so the list keeps the order of the description. The text need not be
// terminated, as len bytes are copied and a null is added. A value segment is traced from here on,
// in the interpreter that is current at this moment.
ItemSegment *AddSegment(HotspotItem *item, int type, const char *text, size_t len)
{
    auto *seg = reinterpret_cast<ItemSegment *>(ckalloc(sizeof(ItemSegment) + len));
    // Zeroes the fixed part, so that layout, value, nextPtr and traceInterp start out null and
    // DestroySegments can test them.
    memset(seg, 0, sizeof(ItemSegment));
    seg->itemPtr = item;
    seg->type = type;
    seg->length = static_cast<int>(len);
    seg->lineNum = item->numLines;
    memcpy(seg->text, text, len);
    seg->text[len] = '\0';
    if (item->lastPtr != nullptr) {
        item->lastPtr->nextPtr = seg;
    } else {
        item->firstPtr = seg;
    }
    item->lastPtr = seg;
    if (type == SEGMENT_VALUE) {
        SetTrace(seg, ValueInterp(item));
    }
    return seg;
}

int ParseDescription(Tcl_Interp *interp, HotspotItem *item)
{
    DestroySegments(item);
    item->numLines = 1;
    const char *text = item->text != nullptr ? item->text : "";
    const char *pending = text;
    const char *p = text;
    while (*p != '\0') {
        if (p[0] == '$' && p[1] == '{') {
            const char *close = strchr(p + 2, '}');
            if (close == nullptr) {
                Tcl_SetObjResult(interp, Tcl_ObjPrintf("back variable specification in \"%s\"",
                                                       text));
                return TCL_ERROR;
            }
            // Text in front of the reference is stored first to keep the order; two references
            // side by side have none, and no empty segment is made.
            if (p > pending) {
                AddSegment(item, SEGMENT_TEXT, pending, static_cast<size_t>(p - pending));
            }
            // Skips the two characters "${" and stops before the brace, leaving the bare variable
            // name.
            AddSegment(item, SEGMENT_VALUE, p + 2, static_cast<size_t>(close - (p + 2)));
            p = pending = close + 1;
            continue;
        }
        if (*p == '\n' && p > pending) {
            // Stored before numLines is raised, so the text ends the old line and what follows
            // gets the new number.
            AddSegment(item, SEGMENT_TEXT, pending, static_cast<size_t>(p - pending));
            item->numLines++;
            pending = ++p;
            continue;
        }
        p++;
    }
    // The tail after the last reference or line break; an empty description ends here with no
    // segments at all.
    if (p > pending) {
        AddSegment(item, SEGMENT_TEXT, pending, static_cast<size_t>(p - pending));
    }
    item->flags |= HOTSPOT_VALUES | HOTSPOT_GEOMETRY;
    return TCL_OK;
}

// Finds the top left corner from the anchor point. With the point at (100, 50) and a size of 60 by
// 20, centre gives (70, 40), southeast gives (40, 30) and northwest gives (100, 50) unchanged.
void TranslateAnchor(HotspotItem *item, double *xPtr, double *yPtr)
{
    double x = item->x, y = item->y, w = item->width, h = item->height;
    switch (item->anchor) {
    case TK_ANCHOR_N: x -= w / 2; break;
    case TK_ANCHOR_NE: x -= w; break;
    case TK_ANCHOR_E: x -= w; y -= h / 2; break;
    case TK_ANCHOR_SE: x -= w; y -= h; break;
    case TK_ANCHOR_S: x -= w / 2; y -= h; break;
    case TK_ANCHOR_SW: y -= h; break;
    case TK_ANCHOR_W: y -= h / 2; break;
    case TK_ANCHOR_NW: break;
    default: x -= w / 2; y -= h / 2; break;
    }
    *xPtr = x;
    *yPtr = y;
}

// The canvas keeps integer boxes: far coordinates are held at the int range.
int RoundHalfAway(double v)
{
    // Halves go away from zero on both sides: 2.5 becomes 3 and -2.5 becomes -3.
    double r = v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5);
    // The tests are negated so that NaN, which fails every comparison, also enters this branch; it
    // fails the two inner tests as well and gives 0. The limit is half the int range, which leaves
    // headroom for arithmetic on the result.
    if (!(r > INT_MIN / 2) || !(r < INT_MAX / 2)) {
        return r >= INT_MAX / 2 ? INT_MAX / 2 : r <= INT_MIN / 2 ? INT_MIN / 2 : 0;
    }
    return static_cast<int>(r);
}

// Derives the exact corners and the canvas's integer box from the anchor point and size. Whatever
// changes the point, the anchor, the width or the height must call this, or the canvas will search
// and repaint the wrong area.
void ComputeBbox(HotspotItem *item)
{
    TranslateAnchor(item, &item->x1, &item->y1);
    item->x2 = item->x1 + item->width;
    item->y2 = item->y1 + item->height;
    item->header.x1 = RoundHalfAway(item->x1);
    item->header.y1 = RoundHalfAway(item->y1);
    item->header.x2 = RoundHalfAway(item->x2);
    item->header.y2 = RoundHalfAway(item->y2);
}

// Segment boxes are stored as shorts; a run 40000 pixels wide is held at 32767 instead of wrapping
// to a negative width.
short ClampShort(int v)
{
    return static_cast<short>(std::max(-32768, std::min(v, 32767)));
}

// Reads the values of the value segments when they are marked; false
// when the item was deleted meanwhile.  Read traces run here and may
// reconfigure or delete the item: a reconfigured item's new segments are
// left marked for a later read.
bool ReadValues(HotspotItem *item)
{
    if ((item->flags & HOTSPOT_VALUES) == 0) {
        return true;
    }
    // Cleared before the loop, so that a variable written by one of the read traces marks the item
    // again and is not missed.
    item->flags &= ~HOTSPOT_VALUES;
    ItemGuard *guard = item->guard;
    Tcl_Interp *vi = ValueInterp(item);
    // Keeps the guard's memory, and the interpreter's below, valid until the matching releases,
    // even if a script run by a read deletes both.
    Tcl_Preserve(guard);
    Tcl_Preserve(vi);
    unsigned epoch = item->segmentEpoch;
    for (ItemSegment *seg = item->firstPtr; seg != nullptr; seg = seg->nextPtr) {
        if (seg->type != SEGMENT_VALUE) {
            continue;
        }
        // This call can run arbitrary scripts, so afterwards neither item nor seg may be used
        // until the guard and the epoch have been checked, in that order.
        const char *v = Tcl_InterpDeleted(vi) ? nullptr : Tcl_GetVar(vi, seg->text, TCL_GLOBAL_ONLY);
        if (guard->item == nullptr || item->segmentEpoch != epoch) {
            break;
        }
        if (v == nullptr) {
            // Shown for a variable that is unset or can't be read, and when the interpreter is
            // already deleted.
            v = "???";
        }
        if (seg->value != nullptr) {
            ckfree(seg->value);
        }
        // The string belongs to the variable and may change with its next write, so the segment
        // keeps its own copy.
        seg->value = static_cast<char *>(ckalloc(strlen(v) + 1));
        strcpy(seg->value, v);
    }
    bool alive = guard->item != nullptr;
    // Marks the layout even when the loop stopped early, but only on an item that still exists.
    if (alive) {
        item->flags |= HOTSPOT_GEOMETRY;
    }
    Tcl_Release(vi);
    Tcl_Release(guard);
    return alive;
}

// Lays the segments out when marked, with the values they hold.
void UpdateItem(HotspotItem *item)
{
    if ((item->flags & HOTSPOT_GEOMETRY) == 0) {
        return;
    }
    item->flags &= ~HOTSPOT_GEOMETRY;
    for (ItemSegment *seg = item->firstPtr; seg != nullptr; seg = seg->nextPtr) {
        if (seg->layout != nullptr) {
            Tk_FreeTextLayout(seg->layout);
        }
        int w, h;
        bool isValue = seg->type == SEGMENT_VALUE;
        const char *shown = !isValue ? seg->text : seg->value != nullptr ? seg->value : "";
        seg->layout = Tk_ComputeTextLayout(isValue ? item->valueFont : item->font, shown, -1, 0,
                                           TK_JUSTIFY_LEFT, 0, &w, &h);
        // Leaves 3 pixels on each side and 1 above and below; DisplayProc draws the text at the
        // matching offset of 3 and 1.
        w += 6;
        h += 2;
        if (isValue && item->showIcons) {
            // Room for the icon and a gap of 3, with 3 pixels above and below it. A text of 40 by
            // 14 with an icon of 16 by 16 becomes 40 + 6 + 16 + 3 = 65 wide and the larger of 16
            // and 22, so 22, high.
            w += item->maxImageWidth + 3;
            h = std::max(h, item->maxImageHeight + 6);
        }
        seg->width = ClampShort(w);
        seg->height = ClampShort(h);
    }
    int top = 0, widest = 0;
    for (ItemSegment *seg = item->firstPtr; seg != nullptr;) {
        int line = seg->lineNum;
        int lineHeight = 0;
        ItemSegment *s;
        for (s = seg; s != nullptr && s->lineNum == line; s = s->nextPtr) {
            lineHeight = std::max(lineHeight, static_cast<int>(s->height));
        }
        int x = 0;
        for (s = seg; s != nullptr && s->lineNum == line; s = s->nextPtr) {
            s->x = ClampShort(x);
            s->y = ClampShort(top + (lineHeight - s->height) / 2);
            x += s->width;
        }
        widest = std::max(widest, x);
        top += lineHeight;
        seg = s;
    }
    item->width = widest;
    item->height = top;
    // The old box is kept for comparison; an unchanged box needs no further request here, as
    // callers that changed only the contents ask for their own redraw.
    int ox1 = item->header.x1, oy1 = item->header.y1, ox2 = item->header.x2,
        oy2 = item->header.y2;
    ComputeBbox(item);
    if (ox1 != item->header.x1 || oy1 != item->header.y1 || ox2 != item->header.x2 ||
        oy2 != item->header.y2) {
        Tk_CanvasEventuallyRedraw(item->canvas, item->header.x1, item->header.y1,
                                  item->header.x2, item->header.y2);
    }
}

// Clears the pending flag first, so that a write during the read can queue another call.
void ReadValuesProc(ClientData clientData)
{
    auto *item = static_cast<HotspotItem *>(clientData);
    item->flags &= ~HOTSPOT_READ_PENDING;
    // The values may have been read since the call was queued, by CreateProc or by the identify
    // command, and then nothing is left to do. After a false return the item is freed memory and
    // must not be touched.
    if ((item->flags & HOTSPOT_VALUES) == 0 || !ReadValues(item)) {
        return;
    }
    // Comes before the layout so that the old box is repainted; UpdateItem adds the new box if it
    // differs. In the other order a shrinking value would leave its old pixels behind.
    EventuallyRedraw(item);
    UpdateItem(item);
}

// Replaces a graphics context: the old one is released in every case, and a null colour gives
// null. The result must be stored over the old pointer, as the callers do, because that one is no
// longer valid.
GC MakeGC(HotspotItem *item, XColor *color, Tk_Font font, GC old)
{
    if (old != nullptr) {
        Tk_FreeGC(item->display, old);
    }
    if (color == nullptr) {
        return nullptr;
    }
    XGCValues v;
    unsigned long mask = GCForeground | GCGraphicsExposures;
    v.foreground = color->pixel;
    v.graphics_exposures = False;
    // The outline has no font; leaving GCFont out of the mask keeps the unset v.font from being
    // used.
    if (font != nullptr) {
        v.font = Tk_FontId(font);
        mask |= GCFont;
    }
    return Tk_GetGC(item->tkwin, mask, &v);
}

// Tk calls this when an image is redrawn or altered. The layout is only marked here and is redone
// by the next UpdateItem.
void ImageChangedProc(ClientData clientData, int, int, int, int, int, int)
{
    auto *item = static_cast<HotspotItem *>(clientData);
    item->flags |= HOTSPOT_GEOMETRY;
    EventuallyRedraw(item);
}

void ValueInterpDeleted(ClientData clientData, Tcl_Interp *interp);

// Keeps the deletion callback on the current value interpreter.
void WatchValueInterp(HotspotItem *item)
{
    // Null for the canvas's own interpreter, which needs no watching, so both sides of the
    // comparison below mean "nothing to watch".
    Tcl_Interp *want = item->valueInterp != item->interp ? item->valueInterp : nullptr;
    if (want == item->watchedInterp) {
        return;
    }
    if (item->watchedInterp != nullptr) {
        // The callback holds a plain item pointer, so it has to leave the old interpreter before
        // the new one is taken.
        Tcl_DontCallWhenDeleted(item->watchedInterp, ValueInterpDeleted, item);
    }
    item->watchedInterp = want;
    if (want != nullptr) {
        Tcl_CallWhenDeleted(want, ValueInterpDeleted, item);
    }
}

// The value interpreter goes away before the item: its traces are dropped
// without touching it, and the values come from the canvas's interpreter.
void ValueInterpDeleted(ClientData clientData, Tcl_Interp *)
{
    auto *item = static_cast<HotspotItem *>(clientData);
    Tcl_Interp *dying = item->watchedInterp;
    // The callback has been used up by being called, so it is forgotten and not cancelled.
    item->watchedInterp = nullptr;
    item->valueInterp = item->interp;
    bool canvasAlive = !Tcl_InterpDeleted(item->interp);
    for (ItemSegment *seg = item->firstPtr; seg != nullptr; seg = seg->nextPtr) {
        if (seg->type != SEGMENT_VALUE) {
            continue;
        }
        if (seg->traceInterp == dying) {
            // Tells DestroySegments that there is no trace to remove, since the interpreter it was
            // in no longer exists by then.
            seg->traceInterp = nullptr;
            if (canvasAlive) {
                SetTrace(seg, item->interp);
            }
        }
    }
    if (canvasAlive) {
        ScheduleRead(item);
    } else {
        // With the canvas's interpreter going too, no new trace is set and no idle call is queued;
        // the values are only marked as stale.
        item->flags |= HOTSPOT_VALUES;
    }
}

// Applies options and rebuilds all that depends on them: traces, graphics contexts, images,
// segments and box. Serves both creation and later changes. No variable is read here, because that
// could run a script; the values follow in the idle call.
int ConfigureProc(Tcl_Interp *interp, Tk_Canvas canvas, Tk_Item *itemPtr, int objc,
                  Tcl_Obj *const objv[], int flags)
{
    auto *item = reinterpret_cast<HotspotItem *>(itemPtr);
    Tk_Window tkwin = Tk_CanvasTkwin(canvas);
    Tcl_Interp *oldInterp = ValueInterp(item);
    // Values by variable name, taken before the segments are destroyed, so that a change of, say,
    // a colour does not blank the display until the next read.
    std::unordered_map<std::string, std::string> oldValues;
    for (ItemSegment *seg = item->firstPtr; seg != nullptr; seg = seg->nextPtr) {
        if (seg->type == SEGMENT_VALUE && seg->value != nullptr) {
            oldValues.emplace(seg->text, seg->value);
        }
    }
    int result = Tk_ConfigureWidget(interp, tkwin, configSpecs, objc,
                                    static_cast<const char **>(static_cast<void *>(const_cast<Tcl_Obj **>(objv))),
                                    reinterpret_cast<char *>(item), flags | TK_CONFIG_OBJS);
    // Segments hold traces in the interpreter they were made in: drop them
    // before the value interpreter changes hands.
    DestroySegments(item);
    WatchValueInterp(item);
    if (result != TCL_OK) {
        return TCL_ERROR;
    }
    item->normalGC = MakeGC(item, item->textColor, item->font, item->normalGC);
    item->valueGC = MakeGC(item, item->valueColor, item->valueFont, item->valueGC);
    item->activeGC = MakeGC(item, item->activeColor, item->valueFont, item->activeGC);
    item->outlineGC = MakeGC(item, item->outlineColor, nullptr, item->outlineGC);

    Tk_Image image = nullptr, activeImage = nullptr;
    if (item->imageName != nullptr && item->imageName[0] != '\0') {
        // New images are fetched before the old ones are released, so a failure leaves the item
        // with the images it had.
        image = Tk_GetImage(interp, tkwin, item->imageName, ImageChangedProc, item);
        if (image == nullptr) {
            return TCL_ERROR;
        }
    }
    if (item->activeImageName != nullptr && item->activeImageName[0] != '\0') {
        activeImage = Tk_GetImage(interp, tkwin, item->activeImageName, ImageChangedProc, item);
        if (activeImage == nullptr) {
            if (image != nullptr) {
                // Not yet stored in the item, so nobody else would release it.
                Tk_FreeImage(image);
            }
            return TCL_ERROR;
        }
    }
    if (item->image != nullptr) {
        Tk_FreeImage(item->image);
    }
    if (item->activeImage != nullptr) {
        Tk_FreeImage(item->activeImage);
    }
    item->image = image;
    item->activeImage = activeImage;
    int mw = 0, mh = 0;
    for (Tk_Image im : {image, activeImage}) {
        if (im != nullptr) {
            int w, h;
            Tk_SizeOfImage(im, &w, &h);
            mw = std::max(mw, w);
            mh = std::max(mh, h);
        }
    }
    item->maxImageWidth = ClampShort(mw);
    item->maxImageHeight = ClampShort(mh);

    if (ParseDescription(interp, item) != TCL_OK) {
        return TCL_ERROR;
    }
    // The variables read before keep their values until the next read;
    // values of another interpreter are not the new one's.
    if (ValueInterp(item) == oldInterp) {
        for (ItemSegment *seg = item->firstPtr; seg != nullptr; seg = seg->nextPtr) {
            if (seg->type != SEGMENT_VALUE) {
                continue;
            }
            // A name that is new in the description has no entry, and its value stays null until
            // the read.
            auto it = oldValues.find(seg->text);
            if (it != oldValues.end()) {
                seg->value = static_cast<char *>(ckalloc(it->second.size() + 1));
                strcpy(seg->value, it->second.c_str());
            }
        }
    }
    ScheduleRead(item);
    UpdateItem(item);
    ComputeBbox(item);
    return TCL_OK;
}

// Releases what the item owns but not the record itself, which belongs to the canvas. CreateProc
// also calls it on a partly built item, so each pointer may still be null.
void DeleteProc(Tk_Canvas, Tk_Item *itemPtr, Display *display)
{
    auto *item = reinterpret_cast<HotspotItem *>(itemPtr);
    if (item->flags & HOTSPOT_READ_PENDING) {
        // The queued call carries the item pointer and would otherwise run on freed memory.
        Tcl_CancelIdleCall(ReadValuesProc, item);
        item->flags &= ~HOTSPOT_READ_PENDING;
    }
    if (item->guard != nullptr) {
        // Emptied before it is given up, so a ReadValues in progress sees the deletion; the
        // guard's memory goes only when that reader releases it.
        item->guard->item = nullptr;
        Tcl_EventuallyFree(item->guard, TCL_DYNAMIC);
        item->guard = nullptr;
    }
    // Has to come while the value interpreter is still known to be alive, that is, before its
    // deletion callback is cancelled.
    DestroySegments(item);
    if (item->watchedInterp != nullptr) {
        Tcl_DontCallWhenDeleted(item->watchedInterp, ValueInterpDeleted, item);
        item->watchedInterp = nullptr;
    }
    // -interp is ours to reset: the option printer must not see a stale one.
    item->valueInterp = nullptr;
    Tk_FreeOptions(configSpecs, reinterpret_cast<char *>(item), display, 0);
    if (item->image != nullptr) {
        Tk_FreeImage(item->image);
    }
    if (item->activeImage != nullptr) {
        Tk_FreeImage(item->activeImage);
    }
    for (GC gc : {item->normalGC, item->valueGC, item->activeGC, item->outlineGC}) {
        if (gc != nullptr) {
            Tk_FreeGC(display, gc);
        }
    }
}

// Prepares the record, applies the options and takes the first reading. The canvas does not call
// the delete procedure for an item whose creation fails, so each failure after the guard is
// allocated calls DeleteProc itself.
int CreateProc(Tcl_Interp *interp, Tk_Canvas canvas, Tk_Item *itemPtr, int objc,
               Tcl_Obj *const objv[])
{
    auto *item = reinterpret_cast<HotspotItem *>(itemPtr);
    Tk_Window tkwin = Tk_CanvasTkwin(canvas);
    if (objc < 2) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("wrong # args: should be \"%s create %s x y "
                                               "?options?\"",
                                               Tk_PathName(tkwin), itemPtr->typePtr->name));
        return TCL_ERROR;
    }
    // The canvas has already filled in the header, so only the part behind it is zeroed.
    char *base = reinterpret_cast<char *>(item) + sizeof(Tk_Item);
    memset(base, 0, sizeof(HotspotItem) - sizeof(Tk_Item));
    item->interp = interp;
    item->display = Tk_Display(tkwin);
    item->tkwin = tkwin;
    item->canvas = canvas;
    item->anchor = TK_ANCHOR_CENTER;
    item->relief = TK_RELIEF_FLAT;
    // Set before the options are parsed, since without -interp the field keeps this value.
    item->valueInterp = interp;
    item->guard = static_cast<ItemGuard *>(ckalloc(sizeof(ItemGuard)));
    item->guard->item = item;
    if (Tk_CanvasGetCoordFromObj(interp, canvas, objv[0], &item->x) != TCL_OK ||
        Tk_CanvasGetCoordFromObj(interp, canvas, objv[1], &item->y) != TCL_OK) {
        DeleteProc(canvas, itemPtr, Tk_Display(tkwin));
        return TCL_ERROR;
    }
    ComputeBbox(item);
    if (ConfigureProc(interp, canvas, itemPtr, objc - 2, objv + 2, 0) != TCL_OK) {
        DeleteProc(canvas, itemPtr, Tk_Display(tkwin));
        return TCL_ERROR;
    }
    // The first values are read at once, so that the item has its size
    // from the start: no script can reach an item the canvas has not
    // listed yet, but one may destroy the canvas.
    ReadValues(item);
    if (Tk_CanvasTkwin(canvas) == nullptr) {
        // The destroyed window's record no longer names the display.
        DeleteProc(canvas, itemPtr, item->display);
        Tcl_SetObjResult(interp, Tcl_NewStringObj("canvas destroyed while the hotspot's values "
                                                  "were read", -1));
        return TCL_ERROR;
    }
    // The reading above marked the layout, so the size now comes from real values and not from the
    // empty strings ConfigureProc laid out.
    UpdateItem(item);
    ComputeBbox(item);
    return TCL_OK;
}

// With no words returns the anchor point; otherwise takes two numbers or one list of two.
int CoordsProc(Tcl_Interp *interp, Tk_Canvas canvas, Tk_Item *itemPtr, int objc,
               Tcl_Obj *const objv[])
{
    auto *item = reinterpret_cast<HotspotItem *>(itemPtr);
    if (objc == 0) {
        Tcl_Obj *xy[2] = {Tcl_NewDoubleObj(item->x), Tcl_NewDoubleObj(item->y)};
        Tcl_SetObjResult(interp, Tcl_NewListObj(2, xy));
        return TCL_OK;
    }
    Tcl_Obj *const *coords = objv;
    int n = objc;
    if (objc == 1) {
        if (Tcl_ListObjGetElements(interp, objv[0], &n, const_cast<Tcl_Obj ***>(&coords)) !=
            TCL_OK) {
            return TCL_ERROR;
        }
        if (n != 2) {
            Tcl_SetObjResult(interp,
                             Tcl_ObjPrintf("wrong # coordinates: expected 0 or 2, got %d", n));
            return TCL_ERROR;
        }
    } else if (objc != 2) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("wrong # coordinates: expected 0 or 2, got %d", objc));
        return TCL_ERROR;
    }
    // Both numbers are parsed into locals first, so an error in the second leaves the item where
    // it was.
    double x, y;
    if (Tk_CanvasGetCoordFromObj(interp, canvas, coords[0], &x) != TCL_OK ||
        Tk_CanvasGetCoordFromObj(interp, canvas, coords[1], &y) != TCL_OK) {
        return TCL_ERROR;
    }
    item->x = x;
    item->y = y;
    ComputeBbox(item);
    return TCL_OK;
}

void DisplayProc(Tk_Canvas canvas, Tk_Item *itemPtr, Display *display, Drawable drawable, int,
                 int, int, int)
{
    auto *item = reinterpret_cast<HotspotItem *>(itemPtr);
    item->flags &= ~HOTSPOT_REDRAW;
    // Also guarantees that each segment has a layout before it is drawn, as new segments are
    // always marked for one.
    UpdateItem(item);
    short left, top;
    Tk_CanvasDrawableCoords(canvas, item->x1, item->y1, &left, &top);
    Tk_Window tkwin = item->tkwin;
    if (item->border != nullptr) {
        Tk_Fill3DRectangle(tkwin, drawable, item->border, left, top, item->width, item->height,
                           item->borderWidth, item->relief);
    }
    if (item->outlineGC != nullptr && item->width > 0 && item->height > 0) {
        // X draws a rectangle one pixel wider and higher than the size it is given, so 1 is taken
        // off to stay within the item's box.
        XDrawRectangle(display, drawable, item->outlineGC, left, top,
                       static_cast<unsigned>(item->width - 1),
                       static_cast<unsigned>(item->height - 1));
    }
    for (ItemSegment *seg = item->firstPtr; seg != nullptr; seg = seg->nextPtr) {
        int sx = left + seg->x, sy = top + seg->y;
        if (seg->type == SEGMENT_TEXT) {
            if (item->normalGC != nullptr) {
                Tk_DrawTextLayout(display, drawable, item->normalGC, seg->layout, sx + 3, sy + 1,
                                  0, -1);
            }
            continue;
        }
        // Compares names, so when one variable occurs several times in the text all its places
        // light up together.
        bool active = item->activeValue != nullptr && strcmp(item->activeValue, seg->text) == 0;
        if (active && item->activeBorder != nullptr) {
            Tk_Fill3DRectangle(tkwin, drawable, item->activeBorder, sx, sy, seg->width,
                               seg->height, 1, TK_RELIEF_SOLID);
        }
        int shift = 0;
        Tk_Image icon = active && item->activeImage != nullptr ? item->activeImage : item->image;
        if (item->showIcons && icon != nullptr) {
            int w, h;
            Tk_SizeOfImage(icon, &w, &h);
            int iy = sy + 3;
            if (seg->height > item->maxImageHeight + 6) {
                // Centres the icon in a segment made taller by its text: with a height of 40 and
                // an icon of 16, the spare 40 - 22 = 18 moves it down by 9.
                iy += (seg->height - (item->maxImageHeight + 6)) / 2;
            }
            Tk_RedrawImage(icon, 0, 0, w, h, drawable, sx + 3, iy);
            // Uses the larger width and not this icon's own, so the text stays put when the active
            // image replaces the normal one.
            shift = item->maxImageWidth + 3;
        }
        GC gc = active ? item->activeGC : item->valueGC;
        if (gc != nullptr) {
            Tk_DrawTextLayout(display, drawable, gc, seg->layout, sx + 3 + shift, sy + 1, 0, -1);
        }
    }
}

// Returns the distance to the item's box, 0 inside. The right and bottom edges lie outside the
// box, hence the + 1: with x2 at 130 a point at x 133 is 4 away, and if it is also 3 above the top
// the result is 5.
double PointProc(Tk_Canvas, Tk_Item *itemPtr, double *pointPtr)
{
    auto *item = reinterpret_cast<HotspotItem *>(itemPtr);
    UpdateItem(item);
    double px = pointPtr[0], py = pointPtr[1], dx = 0, dy = 0;
    if (px < item->x1) {
        dx = item->x1 - px;
    } else if (px >= item->x2) {
        dx = px - item->x2 + 1;
    }
    if (py < item->y1) {
        dy = item->y1 - py;
    } else if (py >= item->y2) {
        dy = py - item->y2 + 1;
    }
    return hypot(dx, dy);
}

// Answers as the canvas expects: -1 when the rectangle misses the item, 1 when it encloses it, 0
// when they overlap. Touching edges count as a miss.
int AreaProc(Tk_Canvas, Tk_Item *itemPtr, double *rectPtr)
{
    auto *item = reinterpret_cast<HotspotItem *>(itemPtr);
    UpdateItem(item);
    if (rectPtr[2] <= item->x1 || rectPtr[0] >= item->x2 || rectPtr[3] <= item->y1 ||
        rectPtr[1] >= item->y2) {
        return -1;
    }
    if (rectPtr[0] <= item->x1 && rectPtr[1] <= item->y1 && rectPtr[2] >= item->x2 &&
        rectPtr[3] >= item->y2) {
        return 1;
    }
    return 0;
}

int PostscriptProc(Tcl_Interp *, Tk_Canvas, Tk_Item *, int)
{
    return TCL_OK;
}

// Scales only the position of the anchor point; the text keeps its size because that comes from
// the fonts.
void ScaleProc(Tk_Canvas, Tk_Item *itemPtr, double originX, double originY, double scaleX,
               double scaleY)
{
    auto *item = reinterpret_cast<HotspotItem *>(itemPtr);
    item->x = originX + scaleX * (item->x - originX);
    item->y = originY + scaleY * (item->y - originY);
    ComputeBbox(item);
}

void TranslateProc(Tk_Canvas, Tk_Item *itemPtr, double dx, double dy)
{
    auto *item = reinterpret_cast<HotspotItem *>(itemPtr);
    item->x += dx;
    item->y += dy;
    ComputeBbox(item);
}

// Learns the canvas command's object procedure from a canvas of our own.
bool LearnCanvasObjProc(Tcl_Interp *interp)
{
    if (canvasObjProc != nullptr) {
        return true;
    }
    const char *probe = ".__tvHotspotProbe";
    // The probe's evaluations overwrite the interpreter's result, so the caller's state is saved
    // and put back whatever happens.
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    if (Tcl_EvalEx(interp, "canvas .__tvHotspotProbe", -1, TCL_EVAL_GLOBAL) == TCL_OK) {
        Tcl_CmdInfo info;
        // Accepts only a command made with an object procedure, as otherwise objProc would not
        // identify the canvas code. The answer is kept for the whole process.
        if (Tcl_GetCommandInfo(interp, probe, &info) && info.isNativeObjectProc) {
            canvasObjProc = info.objProc;
        }
        Tcl_EvalEx(interp, "destroy .__tvHotspotProbe", -1, TCL_EVAL_GLOBAL);
    }
    Tcl_RestoreInterpState(interp, state);
    return canvasObjProc != nullptr;
}

// Words are option, canvas path, item id, then the option's own arguments. The canvas and item are
// checked before the option is looked at, so a bad item is reported even with an unknown option.
int HotspotCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 4) {
        Tcl_ResetResult(interp);
        return TCL_ERROR;
    }
    const char *path = Tcl_GetString(objv[2]);
    Tk_Window tkwin = Tk_NameToWindow(interp, path, Tk_MainWindow(interp));
    if (tkwin == nullptr) {
        Tcl_AppendResult(interp, "can't find canvas \"", path, "\"", nullptr);
        return TCL_ERROR;
    }
    // A quick refusal only: a window's class is just a name and does not prove what record stands
    // behind its command.
    if (strcmp(Tk_Class(tkwin), "Canvas") != 0) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("window \"%s\" isn't a canvas.", path));
        return TCL_ERROR;
    }
    Tcl_CmdInfo info;
    if (!Tcl_GetCommandInfo(interp, path, &info)) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("can't find canvas \"%s\"", path));
        return TCL_ERROR;
    }
    // This comparison is what permits the cast below. A path whose command was replaced by a
    // script wrapper has another procedure and is refused.
    if (!LearnCanvasObjProc(interp) || info.objProc != canvasObjProc) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("window \"%s\" isn't a canvas.", path));
        return TCL_ERROR;
    }
    auto *canvasPtr = static_cast<TkCanvas *>(info.objClientData);
    int id;
    if (Tcl_GetIntFromObj(interp, objv[3], &id) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_HashEntry *entry =
        Tcl_FindHashEntry(&canvasPtr->idTable, reinterpret_cast<char *>(static_cast<intptr_t>(id)));
    if (entry == nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("can't find canvas item \"%s\"",
                                               Tcl_GetString(objv[3])));
        return TCL_ERROR;
    }
    auto *itemPtr = static_cast<Tk_Item *>(Tcl_GetHashValue(entry));
    // Other item types have shorter or different records, so the type must match before the cast
    // to HotspotItem.
    if (itemPtr->typePtr != &hotspotType) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("bad canvas item \"%s\": must be a hotspot",
                                               Tcl_GetString(objv[3])));
        return TCL_ERROR;
    }
    auto *item = reinterpret_cast<HotspotItem *>(itemPtr);
    const char *option = Tcl_GetString(objv[1]);
    size_t len = strlen(option);
    // Accepts any leading part of a name, so "var" means variables. The four names start with
    // different letters, so a single letter is enough.
    auto is = [option, len](const char *name) {
        return option[0] == name[0] && strncmp(option, name, len) == 0;
    };
    if (len > 0 && is("activate")) {
        return TCL_OK;
    }
    if (len > 0 && is("deactivate")) {
        if (item->activeValue != nullptr) {
            // Tk allocated this string for the -activevalue option; it must be set to null as
            // well, or the next configure or the deletion would free it twice.
            ckfree(item->activeValue);
            item->activeValue = nullptr;
        }
        return TCL_OK;
    }
    if (len > 0 && is("identify")) {
        double x, y;
        if (objc < 6) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj("wrong # args: should be \"Talvenor::"
                                                      "hotspot identify canvas item x y\"",
                                                      -1));
            return TCL_ERROR;
        }
        if (Tcl_GetDoubleFromObj(interp, objv[4], &x) != TCL_OK ||
            Tcl_GetDoubleFromObj(interp, objv[5], &y) != TCL_OK) {
            return TCL_ERROR;
        }
        // The item may be waiting for its idle read, and boxes made from old values would give a
        // wrong hit. On false the item is gone, and only the words of the command may be used for
        // the message.
        if (!ReadValues(item)) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("can't find canvas item \"%s\"",
                                                   Tcl_GetString(objv[3])));
            return TCL_ERROR;
        }
        UpdateItem(item);
        // Segment boxes are relative to the item, so the point is moved into the same frame. This
        // must follow UpdateItem, which can shift x1 and y1 when the size changes.
        double rx = x - item->x1, ry = y - item->y1;
        for (ItemSegment *seg = item->firstPtr; seg != nullptr; seg = seg->nextPtr) {
            if (seg->type != SEGMENT_VALUE) {
                continue;
            }
            // The right and bottom edges are left out, so a point on the border of two neighbours
            // belongs to one of them only.
            if (rx >= seg->x && rx < seg->x + seg->width && ry >= seg->y &&
                ry < seg->y + seg->height) {
                // The name and the box in canvas coordinates. For an item at (70, 40) and a
                // segment v at (30, 0) of size 25 by 16, the point (110, 45) gives "v 100 40 125
                // 56".
                Tcl_Obj *out[5] = {
                    Tcl_NewStringObj(seg->text, -1),
                    Tcl_NewIntObj(static_cast<int>(item->x1 + seg->x)),
                    Tcl_NewIntObj(static_cast<int>(item->y1 + seg->y)),
                    Tcl_NewIntObj(static_cast<int>(item->x1 + seg->x + seg->width)),
                    Tcl_NewIntObj(static_cast<int>(item->y1 + seg->y + seg->height)),
                };
                Tcl_SetObjResult(interp, Tcl_NewListObj(5, out));
                return TCL_OK;
            }
        }
        return TCL_OK;
    }
    if (len > 0 && is("variables")) {
        Tcl_Obj *list = Tcl_NewObj();
        // Names come in the order of the text, and a variable referred to twice is listed twice.
        for (ItemSegment *seg = item->firstPtr; seg != nullptr; seg = seg->nextPtr) {
            if (seg->type == SEGMENT_VALUE) {
                Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(seg->text, -1));
            }
        }
        Tcl_SetObjResult(interp, list);
        return TCL_OK;
    }
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("unknown hotspot option \"%s\": should be either "
                                           "activate, deactivate, identity, or variables",
                                           option));
    return TCL_ERROR;
}

}  // namespace

// Fills in the tag procedures before the item type is registered, because from then on a canvas
// may create items and parse their -tags.
int TvCanvHotspot_Init(Tcl_Interp *interp)
{
    tagsOption.parseProc = Tk_CanvasTagsParseProc;
    tagsOption.printProc = Tk_CanvasTagsPrintProc;
    Tk_CreateItemType(&hotspotType);
    Tcl_CreateObjCommand(interp, "Talvenor::hotspot", HotspotCmd, nullptr, nullptr);
    return TCL_OK;
}
