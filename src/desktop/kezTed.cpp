// kezTed.cpp --
//
// The table editor: attached to a table of the table geometry manager, it
// draws the grid lines, the padding of partitions and widgets, the widgets
// that control partition sizes, resize buttons and a selection with grips
// into a window stacked below the table's widgets, and catches the pointer
// through a transparent window above them.  While attached, the table
// reserves room for the grid lines and cell padding.

#include "kezTed.h"

#include <stddef.h>
#include <string.h>

#include <string>

#include "kez.h"
#include "kezConfig.h"
#include "kezFont.h"
#include "kezGrMisc.h"
#include "kezOp.h"
#include "kezTable.h"
#include "kezTryPixmap.h"
#include "kezWindow.h"

namespace {

// Bits of TableEditor.flags. REDRAW_PENDING is set while DisplayTableEditor waits as an idle call,
// so many requests end in one drawing. LAYOUT_PENDING says the geometry arrays are stale and must
// be computed again before they are drawn.
#define REDRAW_PENDING 0x1
#define LAYOUT_PENDING 0x2

// Growing arrays of the computed geometry.
template <typename T>
struct Array {
    // Elements 0 to count - 1 are in use and size is the allocated capacity. All zero is a valid
    // empty array.
    T *items;
    int count;
    int size;
};

// Appends by value. The buffer is moved with realloc, so T must be a plain C struct, and VALUE
// must not refer to an element of the same array, since growing may move it away.
template <typename T>
void Push(Array<T> &a, const T &value)
{
    if (a.count == a.size) {
        // Capacity goes 16, 32, 64: the 17th push finds count 16 equal to size 16 and grows to 32.
        a.size = (a.size == 0) ? 16 : a.size * 2;
        a.items = (T *)Kez_AssertRealloc(a.items, sizeof(T) * (size_t)a.size);
    }
    a.items[a.count++] = value;
}

// Leaves the array in the empty state calloc gave it, so a later Push would start again at 16
// elements.
template <typename T>
void FreeArray(Array<T> &a)
{
    Kez_Free(a.items);
    a.items = nullptr;
    a.count = a.size = 0;
}

// The record of one editor. It lives from CreateEditor until FreeEditor, which can run later than
// ReleaseEditor; in between, tablePtr, tkwin and input are NULL and the callbacks have nothing
// left to draw on.
struct TableEditor {
    // Must stay the first member: the table keeps a pointer to it in its editor field, and the
    // callbacks and GetEditor cast that pointer straight back to TableEditor.
    TableEditorBase base;       // Read by the table.
    // Not owned. ReleaseEditor sets it to NULL, which also marks the editor as detached.
    Kez_TableLayout *tablePtr;
    Tcl_Interp *interp;
    Display *display;
    unsigned int flags;
    Tk_Window tkwin;            // Output window; NULL once destroyed.
    Tk_Window input;            // Transparent input window, or NULL.
    // Nonzero when the input window is a child of the container's parent. It must then be placed
    // at the container's own position; as a child of the container it stays at 0,0.
    int inputIsSibling;

    // These five arrays are filled by ComputeGeometry in coordinates of the output window and kept
    // between drawings, so that an expose only has to paint them again.
    Array<XSegment> segments;
    Array<XRectangle> padRects;
    Array<XRectangle> entryRects;
    Array<XRectangle> controlRects;
    Array<XRectangle> buttons;
    // The span rectangle and the grips are set by ComputeSelection when select hits a widget, and
    // are drawn only while selected is nonzero.
    XRectangle spanRect;
    XRectangle grips[4];
    int selected;

    // Options.
    Tk_3DBorder border;
    // Fills the whole window before anything else is drawn. The border above, set by -bg, colours
    // only the resize buttons.
    XColor *normalBg;
    Tk_Cursor cursor;
    XColor *gridColor;
    XColor *buttonColor;
    XColor *padColor;
    Pixmap padStipple;
    Kez_Font font;
    Kez_Dashes dashes;
    int relief;
    int borderWidth;
    Tk_Cursor entryCursor;
    Kez_Font entryFont;
    Pixmap entryStipple;
    XColor *widgetColor;
    XColor *controlColor;
    XColor *entryColor;
    XColor *entryActiveBg;
    XColor *entryActiveFg;
    XColor *entryFg;
    XColor *spanColor;
    Pixmap spanStipple;
    int gripSize;
    int doubleBuffer;

    // drawGC is private because Kez_SetDashes changes it after creation. The others come from
    // Tk_GetGC, whose GCs are shared and must not be modified, so a change means freeing them and
    // asking for new ones.
    GC fillGC, drawGC, padGC, entryGC, controlGC, spanGC;
};

// The option parser writes through this byte offset into the record; it also reaches nested fields
// such as base.minSize.
#define OFF(field) offsetof(TableEditor, field)
// Marks the options whose starting value CreateEditor stores itself. An option added with this
// flag needs a matching line there.
#define NOSET KEZ_OPT_F_DONT_SET_DEFAULT

// Several colours have two rows for one field, one for colour and one for monochrome displays.
// Note that -bg and -background are different options, for border and normalBg. The table is
// shared by the editors of all tables and must end with the KEZ_OPT_END row, because its length is
// passed nowhere.
Kez_ConfigSpec tedSpecs[] = {
    {KEZ_OPT_BORDER, "-bg", "tedBorder", "", "#ff0000", OFF(border),
     KEZ_OPT_F_COLOR_ONLY, nullptr},
    {KEZ_OPT_BORDER, "-bg", "tedBorder", "", "#000000", OFF(border),
     KEZ_OPT_F_MONO_ONLY, nullptr},
    {KEZ_OPT_COLOR, "-background", "tedBackground", "", "#ffffff",
     OFF(normalBg), 0, nullptr},
    {KEZ_OPT_CURSOR, "-cursor", "cursor", "", "crosshair", OFF(cursor),
     KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_COLOR, "-gridcolor", "gridColor", "", "#000000", OFF(gridColor),
     0, nullptr},
    {KEZ_OPT_COLOR, "-buttoncolor", "buttonColor", "", "#ff0000",
     OFF(buttonColor), KEZ_OPT_F_COLOR_ONLY, nullptr},
    {KEZ_OPT_COLOR, "-buttoncolor", "buttonColor", "", "#000000",
     OFF(buttonColor), KEZ_OPT_F_MONO_ONLY, nullptr},
    {KEZ_OPT_COLOR, "-padcolor", "padColor", "", "#ff0000", OFF(padColor),
     KEZ_OPT_F_COLOR_ONLY, nullptr},
    {KEZ_OPT_COLOR, "-padcolor", "padColor", "", "#000000", OFF(padColor),
     KEZ_OPT_F_MONO_ONLY, nullptr},
    {KEZ_OPT_BITMAP, "-padstipple", "padStipple", "", "gray25",
     OFF(padStipple), KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_FONT, "-font", "font", "", "Helvetica 10 Bold", OFF(font), 0,
     nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-gridlinewidth", "gridLineWidth", "", "1",
     OFF(base.gridLineWidth), NOSET, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-buttonheight", "buttonHeight", "", "8",
     OFF(base.buttonHeight), NOSET, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-cavitypad", "cavityPad", "", "0",
     OFF(base.cavityPad), NOSET, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-minsize", "minSize", "", "8", OFF(base.minSize),
     NOSET, nullptr},
    {KEZ_OPT_DASHES, "-dashes", "dashes", "", "", OFF(dashes),
     KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_RELIEF, "-relief", "relief", "", "raised", OFF(relief), NOSET,
     nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-borderwidth", "borderWidth", "", "2",
     OFF(borderWidth), NOSET, nullptr},
    {KEZ_OPT_CURSOR, "-entrycursor", "entryCursor", "", "", OFF(entryCursor),
     KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_FONT, "-entryfont", "entryFont", "", "Helvetica 10 Bold",
     OFF(entryFont), 0, nullptr},
    {KEZ_OPT_BITMAP, "-entrystipple", "entryStipple", "", "gray50",
     OFF(entryStipple), KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_COLOR, "-widgetbackground", "widgetBackground", "", "#00ff00",
     OFF(widgetColor), KEZ_OPT_F_COLOR_ONLY, nullptr},
    {KEZ_OPT_COLOR, "-widgetbackground", "widgetBackground", "", "#000000",
     OFF(widgetColor), KEZ_OPT_F_MONO_ONLY, nullptr},
    {KEZ_OPT_COLOR, "-controlbackground", "controlBackground", "", "#ffff00",
     OFF(controlColor), KEZ_OPT_F_COLOR_ONLY, nullptr},
    {KEZ_OPT_COLOR, "-controlbackground", "controlBackground", "", "#000000",
     OFF(controlColor), KEZ_OPT_F_MONO_ONLY, nullptr},
    {KEZ_OPT_COLOR, "-entrybackground", "entryBackground", "", "#0000ff",
     OFF(entryColor), KEZ_OPT_F_COLOR_ONLY, nullptr},
    {KEZ_OPT_COLOR, "-entrybackground", "entryBackground", "", "#000000",
     OFF(entryColor), KEZ_OPT_F_MONO_ONLY, nullptr},
    {KEZ_OPT_COLOR, "-entryactivebackground", "entryActiveBackground", "",
     "#000000", OFF(entryActiveBg), 0, nullptr},
    {KEZ_OPT_COLOR, "-entryactiveforeground", "entryActiveForeground", "",
     "#ffffff", OFF(entryActiveFg), 0, nullptr},
    {KEZ_OPT_COLOR, "-entryforeground", "entryForeground", "", "#ffffff",
     OFF(entryFg), 0, nullptr},
    {KEZ_OPT_COLOR, "-spancolor", "spanColor", "", "#000000", OFF(spanColor),
     0, nullptr},
    {KEZ_OPT_BITMAP, "-spanstipple", "spanStipple", "", "gray50",
     OFF(spanStipple), KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-gripsize", "gripSize", "", "5", OFF(gripSize),
     NOSET, nullptr},
    {KEZ_OPT_BOOLEAN, "-dbl", "doubleBuffer", "", "1", OFF(doubleBuffer),
     NOSET, nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

void DisplayTableEditor(ClientData clientData);

// Queues at most one drawing. Once tkwin is NULL nothing is queued any more, which keeps an idle
// call from reaching a record that ReleaseEditor has handed over for freeing.
void EventuallyRedraw(TableEditor *tedPtr)
{
    if (tedPtr->tkwin != nullptr && !(tedPtr->flags & REDRAW_PENDING)) {
        tedPtr->flags |= REDRAW_PENDING;
        Tcl_DoWhenIdle(DisplayTableEditor, tedPtr);
    }
}

// Called by the table after every arrange.
void DrawEditor(TableEditorBase *basePtr)
{
    TableEditor *tedPtr = (TableEditor *)basePtr;
    // Set even when a drawing is already queued: that drawing then computes the new geometry
    // before it paints.
    tedPtr->flags |= LAYOUT_PENDING;
    EventuallyRedraw(tedPtr);
}

// Each GC is set back to NULL after it is freed, so this can run on a fresh record, before every
// rebuild in ConfigureGCs and once more in FreeEditor.
void FreeGCs(TableEditor *tedPtr)
{
    for (GC *gcPtr : {&tedPtr->fillGC, &tedPtr->padGC, &tedPtr->entryGC,
                      &tedPtr->controlGC, &tedPtr->spanGC}) {
        if (*gcPtr != nullptr) {
            Tk_FreeGC(tedPtr->display, *gcPtr);
            *gcPtr = nullptr;
        }
    }
    // Taken with Kez_GetPrivateGC, so it must go back through the matching call and not through
    // Tk_FreeGC.
    if (tedPtr->drawGC != nullptr) {
        Kez_FreePrivateGC(tedPtr->display, tedPtr->drawGC);
        tedPtr->drawGC = nullptr;
    }
}

// Runs through Tcl_EventuallyFree when nobody preserves the record. The windows are gone by then,
// which is why the display is read from the record and not from tkwin.
void FreeEditor(char *data)
{
    TableEditor *tedPtr = (TableEditor *)data;
    FreeGCs(tedPtr);
    Kez_FreeOptions(tedSpecs, (char *)tedPtr, tedPtr->display, 0);
    FreeArray(tedPtr->segments);
    FreeArray(tedPtr->padRects);
    FreeArray(tedPtr->entryRects);
    FreeArray(tedPtr->controlRects);
    FreeArray(tedPtr->buttons);
    Kez_Free(tedPtr);
}

void EditorEventProc(ClientData clientData, XEvent *eventPtr);

// A script may destroy the input window on its own.
void InputEventProc(ClientData clientData, XEvent *eventPtr)
{
    if (eventPtr->type == DestroyNotify) {
        TableEditor *tedPtr = (TableEditor *)clientData;
        // Only the pointer is dropped; the editor goes on drawing without its input window. Code
        // that uses input must therefore test it for NULL first.
        tedPtr->input = nullptr;
    }
}

// Detaches the editor from its table, destroys its windows and frees the
// record once nothing holds it.  TABLEGONE: the table is being torn down
// and needs no new layout.
void ReleaseEditor(TableEditor *tedPtr, bool tableGone)
{
    // The idle call goes first: left in the queue, it would run on a record that may already be
    // freed.
    if (tedPtr->flags & REDRAW_PENDING) {
        Tcl_CancelIdleCall(DisplayTableEditor, tedPtr);
        tedPtr->flags &= ~REDRAW_PENDING;
    }
    Kez_TableLayout *tablePtr = tedPtr->tablePtr;
    // The table is unlinked only if it still points to this editor. Unlinking comes before the
    // arrange request, so the new layout no longer finds an editor to reserve room for.
    if (tablePtr != nullptr && tablePtr->editor == &tedPtr->base) {
        tablePtr->editor = nullptr;
        if (!tableGone && tablePtr->tkwin != nullptr) {
            KezTable_RequestArrange(tablePtr, true);
        }
    }
    tedPtr->tablePtr = nullptr;
    if (tedPtr->tkwin != nullptr) {
        Tk_Window tkwin = tedPtr->tkwin;
        // The pointer is cleared and the handler removed before the window is destroyed, because
        // Tk delivers DestroyNotify from within Tk_DestroyWindow, and EditorEventProc would then
        // enter ReleaseEditor a second time.
        tedPtr->tkwin = nullptr;
        Tk_DeleteEventHandler(tkwin, ExposureMask | StructureNotifyMask,
                              EditorEventProc, tedPtr);
        Tk_DestroyWindow(tkwin);
    }
    // Already NULL if a script destroyed the input window, see InputEventProc. Otherwise it
    // follows the same order as above: clear, unhook, destroy.
    if (tedPtr->input != nullptr) {
        Tk_Window input = tedPtr->input;
        tedPtr->input = nullptr;
        Tk_DeleteEventHandler(input, StructureNotifyMask, InputEventProc,
                              tedPtr);
        Tk_DestroyWindow(input);
    }
    // Frees at once when nothing preserves the record, so callers must not touch tedPtr after
    // ReleaseEditor returns.
    Tcl_EventuallyFree(tedPtr, FreeEditor);
}

// Reached through base.releaseProc. Passing true keeps ReleaseEditor from requesting an arrange on
// a table that is going away.
void ReleaseFromTable(TableEditorBase *basePtr)
{
    ReleaseEditor((TableEditor *)basePtr, true);
}

void EditorEventProc(ClientData clientData, XEvent *eventPtr)
{
    TableEditor *tedPtr = (TableEditor *)clientData;
    if (eventPtr->type == Expose) {
        // Expose events come in series whose count falls to 0; drawing waits for the last one, as
        // the whole window is painted anyway.
        if (eventPtr->xexpose.count == 0) {
            EventuallyRedraw(tedPtr);
        }
    } else if (eventPtr->type == ConfigureNotify) {
        // No layout flag is needed here: DisplayTableEditor compares the window's size with the
        // container's and sets the flag itself when they differ.
        EventuallyRedraw(tedPtr);
    } else if (eventPtr->type == DestroyNotify) {
        // The window is already being destroyed. With tkwin set to NULL first, ReleaseEditor skips
        // its own Tk_DestroyWindow and only detaches the table, destroys the input window and
        // gives up the record.
        Tk_Window tkwin = tedPtr->tkwin;
        tedPtr->tkwin = nullptr;
        if (tkwin != nullptr) {
            Tk_DeleteEventHandler(tkwin, ExposureMask | StructureNotifyMask,
                                  EditorEventProc, tedPtr);
        }
        ReleaseEditor(tedPtr, false);
    }
}

// Rebuilds the GCs from the options.
void ConfigureGCs(TableEditor *tedPtr)
{
    Tk_Window tkwin = tedPtr->tkwin;
    // The options must be set before this runs, since the colours are dereferenced without a test.
    // EditTable and ConfigureOp call it right after configuring.
    FreeGCs(tedPtr);
    XGCValues gcValues;
    // fillGC clears the background and also serves the final XCopyArea of a buffered drawing.
    gcValues.foreground = tedPtr->normalBg->pixel;
    tedPtr->fillGC = Tk_GetGC(tkwin, GCForeground, &gcValues);

    unsigned long mask = GCForeground | GCBackground | GCLineWidth |
                         GCLineStyle | GCCapStyle | GCJoinStyle;
    gcValues.foreground = tedPtr->gridColor->pixel;
    gcValues.background = tedPtr->normalBg->pixel;
    // Width 0 asks X for its fast thin line, so grid line widths 0 and 1 both draw thin lines,
    // while 2 and more are used as given.
    gcValues.line_width = (tedPtr->base.gridLineWidth >= 2)
                              ? tedPtr->base.gridLineWidth
                              : 0;
    // With LineOnOffDash the gaps are left unpainted, so the pads and buttons underneath show
    // through a dashed grid.
    gcValues.line_style =
        Kez_LineIsDashed(tedPtr->dashes) ? LineOnOffDash : LineSolid;
    gcValues.cap_style = CapRound;
    gcValues.join_style = JoinRound;
    // Not every font class gives an X font id. Without one GCFont stays out of the mask and the
    // font field of gcValues is ignored.
    if (tedPtr->font != nullptr && tedPtr->font->fontClass->id != nullptr) {
        gcValues.font = tedPtr->font->fontClass->id(tedPtr->font);
        if (gcValues.font != None) {
            mask |= GCFont;
        }
    }
    tedPtr->drawGC = Kez_GetPrivateGC(tkwin, mask, &gcValues);
    if (Kez_LineIsDashed(tedPtr->dashes)) {
        Kez_SetDashes(tedPtr->display, tedPtr->drawGC, &tedPtr->dashes);
    }

    // Makes a GC that fills through the stipple, or solid when there is none. Fields of v that are
    // not named in the mask stay unset and are not read.
    auto stippled = [&](XColor *color, Pixmap stipple) {
        XGCValues v;
        unsigned long m = GCForeground;
        v.foreground = color->pixel;
        if (stipple != None) {
            v.stipple = stipple;
            v.fill_style = FillStippled;
            m |= GCStipple | GCFillStyle;
        }
        return Tk_GetGC(tkwin, m, &v);
    };
    tedPtr->padGC = stippled(tedPtr->padColor, tedPtr->padStipple);
    tedPtr->entryGC = stippled(tedPtr->entryColor, tedPtr->entryStipple);
    // Controls have no stipple option, so they are filled solid.
    tedPtr->controlGC = stippled(tedPtr->controlColor, None);
    tedPtr->spanGC = stippled(tedPtr->spanColor, tedPtr->spanStipple);
    // The input window may be gone by the script's doing, and -cursor may be empty; in that case
    // the window falls back to its parent's cursor.
    if (tedPtr->input != nullptr) {
        if (tedPtr->cursor != nullptr) {
            Tk_DefineCursor(tedPtr->input, tedPtr->cursor);
        } else {
            Tk_UndefineCursor(tedPtr->input);
        }
    }
}

RowColumn *RCOf(Kez_ChainLink *l)
{
    return (RowColumn *)Kez_Chain_GetValue(l);
}

// X takes 16-bit positions. Clamping keeps a far coordinate on its side: 40000 becomes 32767,
// where a plain cast would give -25536.
short S(long v)
{
    return (short)((v > 32767) ? 32767 : (v < -32768) ? -32768 : v);
}

// A negative extent becomes 0, an empty rectangle. A row of size 1 gives a button height of 1 - 2
// = -1, which a plain cast would turn into 65535.
unsigned short U(long v)
{
    return (unsigned short)((v > 65535) ? 65535 : (v < 0) ? 0 : v);
}

// Takes long values so that callers can do their sums first and the clamping comes last.
XRectangle Rect(long x, long y, long w, long h)
{
    XRectangle r;
    r.x = S(x);
    r.y = S(y);
    r.width = U(w);
    r.height = U(h);
    return r;
}

// The widget's rectangle grown by its padding.
XRectangle PaddedRect(TableEntry *e)
{
    Tk_Window w = e->tkwin;
    // Tk's position counts only for a child of the container. For a widget with another parent
    // Tk_X and Tk_Y are relative to that parent, so the position the layout stored in the entry is
    // used.
    long x = (Tk_Parent(w) == e->tablePtr->tkwin) ? Tk_X(w) : e->x;
    long y = (Tk_Parent(w) == e->tablePtr->tkwin) ? Tk_Y(w) : e->y;
    // With x 20, paddings 3 and 5 and a width of 100, the rectangle starts at 17 and is 108 wide.
    return Rect(x - e->padX.side1, y - e->padY.side1,
                (long)e->padX.side1 + e->padX.side2 + Tk_Width(w),
                (long)e->padY.side1 + e->padY.side2 + Tk_Height(w));
}

// Turns the table's current layout into the lists that DisplayTableEditor paints. The caller has
// checked that the table and the output window exist, and has brought that window to the
// container's size, on which the button positions depend.
void ComputeGeometry(TableEditor *tedPtr)
{
    Kez_TableLayout *t = tedPtr->tablePtr;
    // Only the counts are reset; the buffers are kept and reused for the next layout.
    tedPtr->segments.count = tedPtr->padRects.count = 0;
    tedPtr->entryRects.count = tedPtr->controlRects.count = 0;
    tedPtr->buttons.count = 0;
    Kez_Chain *rows = t->rowInfo.chain, *cols = t->columnInfo.chain;
    for (Kez_ChainLink *l = Kez_Chain_FirstLink(t->chain); l != nullptr;
         l = Kez_Chain_NextLink(l)) {
        TableEntry *e = (TableEntry *)Kez_Chain_GetValue(l);
        // The output window lies below the widgets, so only the padding around one stays visible.
        // An entry without padding would be covered by its own widget and gets no rectangle.
        if (e->padX.side1 || e->padX.side2 || e->padY.side1 || e->padY.side2) {
            Push(tedPtr->entryRects, PaddedRect(e));
        }
    }
    // Control widgets are recorded with or without padding, unlike the entries above.
    for (Kez_Chain *chain : {cols, rows}) {
        for (Kez_ChainLink *l = Kez_Chain_FirstLink(chain); l != nullptr;
             l = Kez_Chain_NextLink(l)) {
            if (RCOf(l)->control != nullptr) {
                Push(tedPtr->controlRects, PaddedRect(RCOf(l)->control));
            }
        }
    }
    // A table without rows or columns has no first and last partition to read. The entry and
    // control rectangles collected so far stay valid and are still drawn.
    if (Kez_Chain_GetLength(rows) == 0 || Kez_Chain_GetLength(cols) == 0) {
        return;
    }
    RowColumn *firstCol = RCOf(Kez_Chain_FirstLink(cols));
    RowColumn *lastCol = RCOf(Kez_Chain_LastLink(cols));
    RowColumn *firstRow = RCOf(Kez_Chain_FirstLink(rows));
    RowColumn *lastRow = RCOf(Kez_Chain_LastLink(rows));
    // Both ends are inclusive pixels: a last column at offset 50 with size 100 gives right = 149.
    long left = firstCol->offset, right = (long)lastCol->offset + lastCol->size - 1;
    long top = firstRow->offset, bottom = (long)lastRow->offset + lastRow->size - 1;
    long lw = tedPtr->base.gridLineWidth, bh = tedPtr->base.buttonHeight;
    long outW = Tk_Width(tedPtr->tkwin), outH = Tk_Height(tedPtr->tkwin);
    for (Kez_ChainLink *l = Kez_Chain_FirstLink(rows); l != nullptr;
         l = Kez_Chain_NextLink(l)) {
        RowColumn *rc = RCOf(l);
        // Row padding is drawn as a band across the whole grid, and column padding further down as
        // a band over its full height. Sides without padding add no rectangle.
        if (rc->pad.side1 > 0) {
            Push(tedPtr->padRects, Rect(left, rc->offset, right - left, rc->pad.side1));
        }
        if (rc->pad.side2 > 0) {
            Push(tedPtr->padRects,
                 Rect(left, (long)rc->offset + rc->size - 1 - rc->pad.side2,
                      right - left, rc->pad.side2));
        }
        XSegment seg = {S(left - lw), S(rc->offset - lw), S(right),
                        S(rc->offset - lw)};
        Push(tedPtr->segments, seg);
        // Each row has two buttons, at the left and right edge of the window, buttonHeight wide.
        // Taking 2 off the length leaves a gap between the buttons of neighbouring rows.
        Push(tedPtr->buttons, Rect(0, rc->offset - rc->pad.side1, bh, rc->size - 2));
        Push(tedPtr->buttons,
             Rect(outW - bh, rc->offset - rc->pad.side1, bh, rc->size - 2));
    }
    // The loop draws a line before each row, so the last row still needs one behind it. With 3
    // rows and 2 columns there are 4 + 3 = 7 segments in all.
    XSegment bottomSeg = {S(left - lw), S(bottom), S(right), S(bottom)};
    Push(tedPtr->segments, bottomSeg);
    for (Kez_ChainLink *l = Kez_Chain_FirstLink(cols); l != nullptr;
         l = Kez_Chain_NextLink(l)) {
        RowColumn *rc = RCOf(l);
        if (rc->pad.side1 > 0) {
            Push(tedPtr->padRects, Rect(rc->offset, top, rc->pad.side1, bottom - top));
        }
        if (rc->pad.side2 > 0) {
            Push(tedPtr->padRects,
                 Rect((long)rc->offset + rc->size - rc->pad.side2, top,
                      rc->pad.side2, bottom - top));
        }
        XSegment seg = {S(rc->offset - lw), S(top - lw), S(rc->offset - lw),
                        S(bottom)};
        Push(tedPtr->segments, seg);
        // The same for columns, with the buttons along the top and bottom edges.
        Push(tedPtr->buttons, Rect(rc->offset - rc->pad.side1, 0, rc->size - 2, bh));
        Push(tedPtr->buttons,
             Rect(rc->offset - rc->pad.side1, outH - bh, rc->size - 2, bh));
    }
    XSegment rightSeg = {S(right), S(top - lw), S(right), S(bottom)};
    Push(tedPtr->segments, rightSeg);
}

// The span rectangle and grips of the selected entry.
void ComputeSelection(TableEditor *tedPtr, TableEntry *e)
{
    RowColumn *c0 = e->column.rcPtr, *r0 = e->row.rcPtr;
    RowColumn *c1 = c0, *r1 = r0;
    Kez_ChainLink *l = c0->link;
    // Takes span - 1 steps but stops at the last partition, so a span reaching past the table's
    // edge is cut there: span 3 from the last but one column ends at the last. A span of 1 leaves
    // the start partition.
    for (int i = 1; i < e->column.span && Kez_Chain_NextLink(l) != nullptr; i++) {
        l = Kez_Chain_NextLink(l);
    }
    c1 = RCOf(l);
    l = r0->link;
    for (int i = 1; i < e->row.span && Kez_Chain_NextLink(l) != nullptr; i++) {
        l = Kez_Chain_NextLink(l);
    }
    r1 = RCOf(l);
    long left = (long)c0->offset - c0->pad.side1;
    long right = (long)c1->offset + c1->size - c1->pad.side2;
    long top = (long)r0->offset - r0->pad.side1;
    long bottom = (long)r1->offset + r1->size - r1->pad.side2;
    tedPtr->spanRect = Rect(left, top, right - left, bottom - top);
    long g = tedPtr->gripSize;
    // The grips sit at the middle of the top, left, bottom and right edge, in that order. With
    // left 10, right 110 and grip size 5, the top grip starts at (10 + 110 - 5) / 2 = 57 and is 4
    // wide. Grip size 0 gives empty rectangles, which paint nothing.
    tedPtr->grips[0] = Rect((left + right - g) / 2, top, g - 1, g - 1);
    tedPtr->grips[1] = Rect(left, (top + bottom - g) / 2, g - 1, g - 1);
    tedPtr->grips[2] = Rect((left + right - g) / 2, bottom - g, g - 1, g - 1);
    tedPtr->grips[3] = Rect(right - g, (top + bottom - g) / 2, g - 1, g - 1);
}

// Without a sibling to compare with, Below and Above mean under or over all siblings. This is
// repeated on each drawing because widgets created or raised since the last one would otherwise
// lie wrongly.
void Restack(TableEditor *tedPtr)
{
    Tk_RestackWindow(tedPtr->tkwin, Below, nullptr);
    if (tedPtr->input != nullptr) {
        Tk_RestackWindow(tedPtr->input, Above, nullptr);
    }
}

void DisplayTableEditor(ClientData clientData)
{
    TableEditor *tedPtr = (TableEditor *)clientData;
    // Cleared before the early return and before any drawing, so that later requests can queue a
    // new call.
    tedPtr->flags &= ~REDRAW_PENDING;
    Tk_Window tkwin = tedPtr->tkwin;
    // When drawing is not possible yet, LAYOUT_PENDING stays set. The Expose event that follows
    // mapping queues a drawing again, and the layout is computed then.
    if (tkwin == nullptr || tedPtr->tablePtr == nullptr ||
        tedPtr->tablePtr->tkwin == nullptr || !Tk_IsMapped(tkwin)) {
        return;
    }
    Tk_Window container = tedPtr->tablePtr->tkwin;
    // The output window does not follow the container by itself, so its size is corrected here.
    // The ConfigureNotify this causes queues one more drawing, which finds the sizes equal.
    if (Tk_Width(tkwin) != Tk_Width(container) ||
        Tk_Height(tkwin) != Tk_Height(container)) {
        Tk_ResizeWindow(tkwin, Tk_Width(container), Tk_Height(container));
        if (tedPtr->input != nullptr) {
            // A sibling is placed in the parent's coordinates, so it must follow the container's
            // position too; a child stays at the container's origin.
            if (tedPtr->inputIsSibling) {
                Tk_MoveResizeWindow(tedPtr->input, Tk_X(container),
                                    Tk_Y(container), Tk_Width(container),
                                    Tk_Height(container));
            } else {
                Tk_ResizeWindow(tedPtr->input, Tk_Width(container),
                                Tk_Height(container));
            }
        }
        // The buttons at the right and bottom edges are placed by the window's size, so the
        // geometry is stale after a resize.
        tedPtr->flags |= LAYOUT_PENDING;
    }
    Restack(tedPtr);
    if (tedPtr->flags & LAYOUT_PENDING) {
        ComputeGeometry(tedPtr);
        tedPtr->flags &= ~LAYOUT_PENDING;
    }
    int w = Tk_Width(tkwin), h = Tk_Height(tkwin);
    if (w < 1 || h < 1) {
        return;
    }
    Drawable drawable = Tk_WindowId(tkwin);
    // A table grown huge (by wide grid lines, pads or minimum sizes) may
    // get no buffer from the server: it is then drawn straight into the
    // window.
    bool buffered = false;
    if (tedPtr->doubleBuffer) {
        Pixmap pixmap = KezTryPixmap(tedPtr->display, Tk_WindowId(tkwin), w, h,
                                     Tk_Depth(tkwin));
        if (pixmap != None) {
            drawable = pixmap;
            buffered = true;
        }
    }
    Display *display = tedPtr->display;
    // From here each step paints over the ones before: background, buttons, pads, selection with
    // grips, widget paddings, controls and last the grid lines.
    XFillRectangle(display, drawable, tedPtr->fillGC, 0, 0, (unsigned)w,
                   (unsigned)h);
    for (int i = 0; i < tedPtr->buttons.count; i++) {
        const XRectangle &r = tedPtr->buttons.items[i];
        // With button height 0, the starting value, all button rectangles are empty and nothing is
        // drawn for them.
        if (r.width > 0 && r.height > 0) {
            Kez_Fill3DRectangle(tkwin, drawable, tedPtr->border, r.x, r.y,
                                r.width, r.height, tedPtr->borderWidth,
                                tedPtr->relief);
        }
    }
    auto fill = [&](GC gc, const Array<XRectangle> &a) {
        if (a.count > 0) {
            XFillRectangles(display, drawable, gc, a.items, a.count);
        }
    };
    fill(tedPtr->padGC, tedPtr->padRects);
    if (tedPtr->selected) {
        XFillRectangles(display, drawable, tedPtr->spanGC, &tedPtr->spanRect, 1);
        XFillRectangles(display, drawable, tedPtr->drawGC, tedPtr->grips, 4);
    }
    fill(tedPtr->entryGC, tedPtr->entryRects);
    fill(tedPtr->controlGC, tedPtr->controlRects);
    if (tedPtr->segments.count > 0) {
        XDrawSegments(display, drawable, tedPtr->drawGC, tedPtr->segments.items,
                      tedPtr->segments.count);
    }
    // Copying the finished picture in one request avoids flicker. The pixmap is freed only on this
    // path; without a buffer, drawable is the window itself.
    if (buffered) {
        XCopyArea(display, drawable, Tk_WindowId(tkwin), tedPtr->fillGC, 0, 0,
                  (unsigned)w, (unsigned)h, 0, 0);
        Tk_FreePixmap(display, drawable);
    }
}

// Creates the editor of TABLEPTR with its output and input windows.
TableEditor *CreateEditor(Tcl_Interp *interp, Kez_TableLayout *tablePtr)
{
    Tk_Window container = tablePtr->tkwin;
    Tk_Window tkwin = Tk_CreateWindow(interp, container, "ted_%output%", nullptr);
    if (tkwin == nullptr) {
        return nullptr;
    }
    Tk_Window input;
    int sibling = 0;
    // A toplevel's siblings are not part of its own window, so the input window becomes its child.
    // Any other container gets a sibling in its parent, which covers the container and all widgets
    // inside.
    if (Tk_IsTopLevel(container)) {
        input = Tk_CreateWindow(interp, container, "ted_%input%", nullptr);
    } else {
        // The container's name is part of the new name, so that editors of several tables in one
        // parent do not collide: .f.grid gets .f.ted_grid.
        std::string name = std::string("ted_") + Tk_Name(container);
        input = Tk_CreateWindow(interp, Tk_Parent(container), name.c_str(),
                                nullptr);
        sibling = 1;
    }
    // No handler and no record exist yet, so the output window can simply be destroyed.
    if (input == nullptr) {
        Tk_DestroyWindow(tkwin);
        return nullptr;
    }
    // Zeroed memory gives empty arrays, NULL GCs and option values, no pending flags and no
    // selection, which FreeGCs, Push and the drawing code rely on.
    TableEditor *tedPtr = (TableEditor *)Kez_AssertCalloc(1, sizeof(TableEditor));
    // Starting values of the options marked NOSET.
    tedPtr->base.gridLineWidth = 1;
    tedPtr->base.buttonHeight = 0;
    tedPtr->base.cavityPad = 0;
    tedPtr->base.minSize = 3;
    // The table knows only the base part and calls the editor through these two procedures, after
    // an arrange and when the table is torn down.
    tedPtr->base.drawProc = DrawEditor;
    tedPtr->base.releaseProc = ReleaseFromTable;
    tedPtr->relief = TK_RELIEF_RAISED;
    tedPtr->borderWidth = 2;
    tedPtr->gripSize = 5;
    tedPtr->doubleBuffer = 1;
    tedPtr->tablePtr = tablePtr;
    tedPtr->interp = interp;
    tedPtr->display = Tk_Display(container);
    tedPtr->tkwin = tkwin;
    tedPtr->input = input;
    tedPtr->inputIsSibling = sibling;

    Tk_SetClass(tkwin, "KezTableEditor");
    Tk_CreateEventHandler(tkwin, ExposureMask | StructureNotifyMask,
                          EditorEventProc, tedPtr);
    Tk_MoveResizeWindow(tkwin, 0, 0, Tk_Width(container), Tk_Height(container));
    // Stacked below before it is mapped, so that it does not first appear over the widgets.
    Tk_RestackWindow(tkwin, Below, nullptr);
    Tk_MapWindow(tkwin);

    Tk_Window parent = Tk_Parent(input);
    if (sibling) {
        Tk_MoveResizeWindow(input, Tk_X(container), Tk_Y(container),
                            Tk_Width(container), Tk_Height(container));
    } else {
        Tk_MoveResizeWindow(input, 0, 0, Tk_Width(container),
                            Tk_Height(container));
    }
    Tk_CreateEventHandler(input, StructureNotifyMask, InputEventProc, tedPtr);
    // The parent's X window must exist, as its id is handed to the next call. That call has to
    // come before Tk_MapWindow, which would otherwise create an ordinary window for the input
    // window itself.
    Tk_MakeWindowExist(parent);
    Kez_MakeTransparentWindowExist(input, Tk_WindowId(parent), 1);
    Tk_RestackWindow(input, Above, nullptr);
    Tk_MapWindow(input);
    // From here the table reaches the editor, and ReleaseEditor is the way to undo the link.
    tablePtr->editor = &tedPtr->base;
    return tedPtr;
}

// One argument list for all operations, which lets TedCmd call whichever entry of tedOps was
// found. objv[2] is the table in each of them.
#define TED_OP_ARGS                                                            \
    TableRegistry *registryPtr, Tcl_Interp *interp, int objc,                  \
        Tcl_Obj *const *objv
typedef int(TedOpProc)(TED_OP_ARGS);

void SetResult(Tcl_Interp *interp, const std::string &text)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(text.c_str(), (int)text.size()));
}

// The editor of the table named by OBJPTR, which must have one.
int GetEditor(TableRegistry *registryPtr, Tcl_Interp *interp, Tcl_Obj *objPtr,
              TableEditor **tedPtrPtr)
{
    Kez_TableLayout *tablePtr;
    if (Kez_GetTableFromObj(registryPtr, interp, objPtr, &tablePtr) != 0) {
        return TCL_ERROR;
    }
    // A missing editor is an error here; only EditTable creates one. On error the caller's pointer
    // is left as it was.
    if (tablePtr->editor == nullptr) {
        SetResult(interp, std::string("no editor exists for table \"") +
                              Tcl_GetString(objPtr) + "\"");
        return TCL_ERROR;
    }
    *tedPtrPtr = (TableEditor *)tablePtr->editor;
    return TCL_OK;
}

// edit and rep: the editor, created when missing, takes the options.
int EditTable(TableRegistry *registryPtr, Tcl_Interp *interp, Tcl_Obj *tableObj,
              int objc, Tcl_Obj *const *objv)
{
    Kez_TableLayout *tablePtr;
    if (Kez_GetTableFromObj(registryPtr, interp, tableObj, &tablePtr) != 0) {
        return TCL_ERROR;
    }
    TableEditor *tedPtr = (TableEditor *)tablePtr->editor;
    // An editor that exists is configured again rather than replaced.
    if (tedPtr == nullptr) {
        tedPtr = CreateEditor(interp, tablePtr);
        if (tedPtr == nullptr) {
            return TCL_ERROR;
        }
    }
    // A bad option releases the editor, including one that existed before this call, so tedPtr is
    // not used after this point.
    if (Kez_ConfigureWidgetFromObj(interp, tedPtr->tkwin, tedSpecs, objc, objv,
                                   (char *)tedPtr, 0) != TCL_OK) {
        ReleaseEditor(tedPtr, false);
        return TCL_ERROR;
    }
    // Must follow the configure call, because the GCs are built from the option values.
    ConfigureGCs(tedPtr);
    // The editor's paddings change the partition sizes: a new layout.
    KezTable_RequestArrange(tablePtr, true);
    tedPtr->flags |= LAYOUT_PENDING;
    EventuallyRedraw(tedPtr);
    // The result is the path name of the output window.
    Tcl_SetObjResult(interp, Tcl_NewStringObj(Tk_PathName(tedPtr->tkwin), -1));
    return TCL_OK;
}

// The table tedOps demands at least three words, so objc - 3 is never negative and 0 means no
// options.
int EditOp(TED_OP_ARGS)
{
    return EditTable(registryPtr, interp, objv[2], objc - 3, objv + 3);
}

// Has one more word than edit, which must name an existing window; the options therefore start at
// objv[4].
int RepOp(TED_OP_ARGS)
{
    if (Tk_NameToWindow(interp, Tcl_GetString(objv[3]), registryPtr->tkMain) ==
        nullptr) {
        return TCL_ERROR;
    }
    return EditTable(registryPtr, interp, objv[2], objc - 4, objv + 4);
}

int CgetOp(TED_OP_ARGS)
{
    (void)objc;
    TableEditor *tedPtr;
    if (GetEditor(registryPtr, interp, objv[2], &tedPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    return Kez_ConfigureValueFromObj(interp, tedPtr->tkwin, tedSpecs,
                                     (char *)tedPtr, objv[3], 0);
}

int ConfigureOp(TED_OP_ARGS)
{
    TableEditor *tedPtr;
    if (GetEditor(registryPtr, interp, objv[2], &tedPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    // Three words list all options and four describe the one named; from five words on, options
    // are set.
    if (objc <= 4) {
        return Kez_ConfigureInfoFromObj(interp, tedPtr->tkwin, tedSpecs,
                                        (char *)tedPtr,
                                        (objc == 4) ? objv[3] : nullptr, 0);
    }
    // The code is returned only at the end: options before a bad one may already have changed, so
    // the GCs and the drawing are renewed in either case.
    int code = Kez_ConfigureWidgetFromObj(interp, tedPtr->tkwin, tedSpecs,
                                          objc - 3, objv + 3, (char *)tedPtr,
                                          KEZ_OPT_OBJV_ONLY);
    ConfigureGCs(tedPtr);
    // The check gets nothing but tedSpecs, so the marks of what changed lie in that shared table.
    // It must run before another configure call uses the table.
    if (Kez_ConfigModified(tedSpecs, "-gridlinewidth", "-cavitypad",
                           "-minsize", (char *)nullptr)) {
        KezTable_RequestArrange(tedPtr->tablePtr, true);
    }
    tedPtr->flags |= LAYOUT_PENDING;
    EventuallyRedraw(tedPtr);
    return code;
}

int SelectOp(TED_OP_ARGS)
{
    (void)objc;
    TableEditor *tedPtr;
    if (GetEditor(registryPtr, interp, objv[2], &tedPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    int x, y;
    // The point is given as @x,y in the output window's coordinates, which are the container's
    // too, because that window lies at its origin.
    if (Kez_GetXY(interp, tedPtr->tkwin, Tcl_GetString(objv[3]), &x, &y) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    Kez_TableLayout *tablePtr = tedPtr->tablePtr;
    for (Kez_ChainLink *l = Kez_Chain_FirstLink(tablePtr->chain); l != nullptr;
         l = Kez_Chain_NextLink(l)) {
        TableEntry *e = (TableEntry *)Kez_Chain_GetValue(l);
        // The area is the widget with its padding, both ends included: x 20, width 100 and padding
        // 5 on each side match x from 15 to 125. The first match in the table's chain wins.
        long x1 = (long)e->x - e->padX.side1;
        long x2 = (long)e->x + Tk_Width(e->tkwin) + e->padX.side2;
        long y1 = (long)e->y - e->padY.side1;
        long y2 = (long)e->y + Tk_Height(e->tkwin) + e->padY.side2;
        if (x >= x1 && x <= x2 && y >= y1 && y <= y2) {
            ComputeSelection(tedPtr, e);
            tedPtr->selected = 1;
            EventuallyRedraw(tedPtr);
            Tcl_SetObjResult(interp,
                             Tcl_NewStringObj(Tk_PathName(e->tkwin), -1));
            return TCL_OK;
        }
    }
    // A point outside every widget clears the selection and returns an empty result; a drawing is
    // queued only if something was selected.
    if (tedPtr->selected) {
        tedPtr->selected = 0;
        EventuallyRedraw(tedPtr);
    }
    return TCL_OK;
}

// The word counts include ted and the operation, so an operation can read objv[2], and objv[3]
// where the minimum is 4, without a test of its own. A maximum of 0 leaves the number open.
const Kez_OpSpec tedOps[] = {
    {"cget", 2, (Kez_Op)CgetOp, 4, 4, "master option"},
    {"configure", 2, (Kez_Op)ConfigureOp, 3, 0, "master ?option...?"},
    {"edit", 1, (Kez_Op)EditOp, 3, 0, "master ?options...?"},
    {"rep", 1, (Kez_Op)RepOp, 4, 0, "master index ?options...?"},
    {"select", 1, (Kez_Op)SelectOp, 4, 0, "master @x,y"},
};

int TedCmd(ClientData clientData, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    Kez_Op proc = Kez_GetOpFromObj(
        interp, (int)(sizeof(tedOps) / sizeof(tedOps[0])), tedOps, 1, objc,
        objv, 0);
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    // Kez_Op is only a storage type. The procedure is cast back to its real type before the call,
    // so each entry of tedOps must have exactly the TED_OP_ARGS signature.
    return ((TedOpProc *)proc)((TableRegistry *)clientData, interp, objc, objv);
}

} // namespace

extern "C" int Kez_TedCmdInitProc(Tcl_Interp *interp)
{
    // The table manager must be initialised in this interpreter first, otherwise there is no
    // registry to hand to the command.
    TableRegistry *registryPtr =
        (TableRegistry *)Tcl_GetAssocData(interp, KEZ_TABLE_ASSOC_KEY, nullptr);
    if (registryPtr == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
                                     "table manager is not initialized", -1));
        return TCL_ERROR;
    }
    static Kez_CmdSpec spec = {"ted", TedCmd, nullptr, nullptr};
    // The spec is static but the registry belongs to one interpreter, so it is set anew on each
    // call.
    spec.clientData = registryPtr;
    return Kez_InitCmd(interp, "::kez", &spec);
}
