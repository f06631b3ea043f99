// The table view's filter bar: one field per column under the column
// titles, its options (applied to the view record), its measuring and
// drawing, and the "filter" family of the instance command, which posts a
// column's drop-down menu by the combo menu's protocol.
#include <cstring>

#include <algorithm>

#include "kezGrMisc.h"
#include "kezOp.h"
#include "kezTableView.h"
#include "kezText.h"
#include "kezWindow.h"

namespace {

inline bool Gone(const TableView *viewPtr) { return Kez_TableView_Gone(viewPtr); }

// Each offset is a byte position in TableView and counts from the address that Rec() returns, so
// filterSpecs works on that one kind of record only.
#define OFF(f) static_cast<int>(offsetof(TableView, f))
#define DSD KEZ_OPT_F_DONT_SET_DEFAULT

// The filter bar has no record of its own: its options live in the view record, next to everything
// else kept there. -show and -hide both address the TV_COLUMN_FILTERS bit in flags, the second
// with its sense inverted, so "-hide 1" and "-show 0" come to the same thing. The -bg and -fg
// entries carry no offset and only lead to the entry with the same database name. -menu may be
// null, which is why the post and unpost operations test it first. KEZ_OPT_END has to stay last.
Kez_ConfigSpec filterSpecs[] = {
    {KEZ_OPT_BACKGROUND, "-activebackground", "activeBackground",
     "ActiveBackground", "#e5e5e5", OFF(filterActiveBg), 0, nullptr},
    {KEZ_OPT_COLOR, "-activeforeground", "activeForeground",
     "ActiveForeground", "#000000", OFF(filterActiveFg), 0, nullptr},
    {KEZ_OPT_RELIEF, "-activerelief", "activeRelief", "ActiveRelief",
     "raised", OFF(filterActiveRelief), DSD, nullptr},
    {KEZ_OPT_BACKGROUND, "-background", "background", "Background",
     "#ffffff", OFF(filterNormalBg), 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bd", "borderWidth", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bg", "background", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-borderwidth", "borderWidth", "BorderWidth", "1",
     OFF(filterBorderWidth), DSD, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-borderwidth", "borderWidth", "BorderWidth", "2",
     OFF(filterBorderWidth), DSD, nullptr},
    {KEZ_OPT_BACKGROUND, "-disabledbackground", "diabledBackground",
     "DisabledBackground", "#e5e5e5", OFF(filterDisabledBg), 0, nullptr},
    {KEZ_OPT_COLOR, "-disabledforeground", "disabledForeground",
     "DisabledForeground", "#b3b3b3", OFF(filterDisabledFg), 0, nullptr},
    {KEZ_OPT_SYNONYM, "-fg", "foreground", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_FONT, "-font", "font", "Font", "{Sans Serif} 10",
     OFF(filterFont), 0, nullptr},
    {KEZ_OPT_COLOR, "-foreground", "foreground", "Foreground", "#000000",
     OFF(filterNormalFg), 0, nullptr},
    {KEZ_OPT_BITMASK_INVERT, "-hide", "hide", "Hide", "0", OFF(flags), DSD,
     KEZ_OPT_MASK(TV_COLUMN_FILTERS)},
    {KEZ_OPT_BACKGROUND, "-highlightbackground", "highlightBackground",
     "HighlightBackground", "#f7f7f7", OFF(filterHighlightBg), 0, nullptr},
    {KEZ_OPT_COLOR, "-highlightforeground", "highlightForeground",
     "HighlightForeground", "#000000", OFF(filterHighlightFg), 0, nullptr},
    {KEZ_OPT_OBJ, "-menu", "menu", "Menu", nullptr, OFF(filterMenuObjPtr),
     KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_RELIEF, "-postedrelief", "postedRelief", "PostedRelief",
     "sunken", OFF(filterPostedRelief), DSD, nullptr},
    {KEZ_OPT_RELIEF, "-relief", "relief", "Relief", "solid",
     OFF(filterRelief), DSD, nullptr},
    {KEZ_OPT_BITMASK, "-show", "show", "Show", "yes", OFF(flags), DSD,
     KEZ_OPT_MASK(TV_COLUMN_FILTERS)},
    {KEZ_OPT_BACKGROUND, "-selectbackground", "selectBackground",
     "SelectBackground", "#4a708b", OFF(filterSelectBg), 0, nullptr},
    {KEZ_OPT_COLOR, "-selectforeground", "selectForeground",
     "SelectForeground", "#ffffff", OFF(filterSelectFg), 0, nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

#undef OFF

inline char *Rec(TableView *viewPtr) { return reinterpret_cast<char *>(viewPtr); }

// Trades an old GC for one in the given colour and returns the new one. Tk_GetGC hands out shared,
// reference-counted GCs, so the result must not be altered with Xlib calls and each one obtained
// needs one Tk_FreeGC. The caller must store the result over the old pointer, which is no longer
// its own after this call.
GC FilterGC(TableView *viewPtr, XColor *color, GC old)
{
    if (old != nullptr) {
        Tk_FreeGC(viewPtr->display, old);
    }
    XGCValues values;
    unsigned long mask = GCForeground;
    values.foreground = color->pixel;
    // The font joins the mask only when there is one; otherwise values.font would be read
    // uninitialised.
    if (viewPtr->filterFont != nullptr) {
        values.font = viewPtr->filterFont->fontClass->id(viewPtr->filterFont);
        mask |= GCFont;
    }
    return Tk_GetGC(viewPtr->tkwin, mask, &values);
}

// Rebuilds the five state GCs from the current colours and the view's font. It has to run after a
// change to any of these options, since a GC keeps the values it was made with.
void FilterGCs(TableView *viewPtr)
{
    // Tk_GetGC needs the view's window, so nothing is rebuilt once the view is gone.
    if (Gone(viewPtr)) {
        return;
    }
    viewPtr->filterNormalGC =
        FilterGC(viewPtr, viewPtr->filterNormalFg, viewPtr->filterNormalGC);
    viewPtr->filterActiveGC =
        FilterGC(viewPtr, viewPtr->filterActiveFg, viewPtr->filterActiveGC);
    viewPtr->filterDisabledGC = FilterGC(viewPtr, viewPtr->filterDisabledFg,
                                         viewPtr->filterDisabledGC);
    viewPtr->filterSelectGC =
        FilterGC(viewPtr, viewPtr->filterSelectFg, viewPtr->filterSelectGC);
    viewPtr->filterHighlightGC = FilterGC(viewPtr, viewPtr->filterHighlightFg,
                                          viewPtr->filterHighlightGC);
}

// A column's own font wins over the view's. Measuring and drawing both choose through here, so the
// text is drawn in the font that it was measured with.
Kez_Font FontOf(TableView *viewPtr, TableViewColumn *colPtr)
{
    return (colPtr->filterFont != nullptr) ? colPtr->filterFont
                                           : viewPtr->filterFont;
}

// Draws the field of one column at window position (X, Y).
void DrawFilter(TableView *viewPtr, Drawable drawable,
                TableViewColumn *colPtr, int x, int y)
{
    int w = colPtr->size, h = viewPtr->filterHeight;
    // A column squeezed to no width, or a bar not yet measured, draws nothing.
    if (w <= 0 || h <= 0) {
        return;
    }
    Tk_Window tkwin = viewPtr->tkwin;
    // outer paints the whole field and later the button; inner paints the part within the outline.
    // Setting both gives the field one colour, while setting outer alone leaves the middle in the
    // normal background.
    Kez_Bg outer = viewPtr->filterNormalBg, inner = viewPtr->filterNormalBg;
    GC gc = viewPtr->filterNormalGC;
    XColor *fg = viewPtr->filterNormalFg;
    bool button = false;
    int buttonRelief = viewPtr->filterActiveRelief;
    // The order of the tests is the order of precedence: disabled, posted, active, highlighted. A
    // column that is both posted and active gets the posted colours and the posted relief on its
    // button.
    if (colPtr->flags & ENTRY_DISABLED) {
        outer = inner = viewPtr->filterDisabledBg;
        gc = viewPtr->filterDisabledGC;
        fg = viewPtr->filterDisabledFg;
    } else if (colPtr == viewPtr->postedFilterPtr) {
        outer = inner = viewPtr->filterSelectBg;
        gc = viewPtr->filterSelectGC;
        fg = viewPtr->filterSelectFg;
        button = true;
        buttonRelief = viewPtr->filterPostedRelief;
    } else if (colPtr == viewPtr->activeFilterPtr) {
        outer = viewPtr->filterActiveBg;
        gc = viewPtr->filterActiveGC;
        fg = viewPtr->filterActiveFg;
        button = true;
    } else if (colPtr->flags & COLUMN_FILTER_HIGHLIGHT) {
        outer = inner = viewPtr->filterHighlightBg;
        gc = viewPtr->filterHighlightGC;
        fg = viewPtr->filterHighlightFg;
    }
    int ow = viewPtr->filterOutlineWidth, bw = viewPtr->filterBorderWidth;
    Kez_Bg_FillRectangle(tkwin, drawable, outer, x, y, w, h, 0,
                         TK_RELIEF_FLAT);
    // An outline that takes up the whole field leaves no inner area, and the fill is skipped
    // rather than given a size of zero or less.
    if (w - 2 * ow >= 1 && h - 2 * ow >= 1) {
        Kez_Bg_FillRectangle(tkwin, drawable, inner, x + ow, y + ow,
                             w - 2 * ow, h - 2 * ow, bw,
                             viewPtr->filterRelief);
    }
    // ih is the height left for content. With h = 25, an outline of 1 and a border of 1 it is 25 -
    // 2 - 2 - 2 = 19, and content starts at cx = x + 4, cy = y + 3.
    int ih = h - 2 * ow - 2 * bw - 2;
    int cx = x + ow + bw + 2, cy = y + ow + bw + 1;
    int avail = w - 2 * bw - 4;
    TableViewIcon *icon = colPtr->filterIconPtr;
    if (icon != nullptr && icon->tkImage != nullptr && avail > 0) {
        int iy = cy + std::max(0, (ih - icon->height) / 2);
        // The icon is cut off at the available width and the field height, never scaled.
        int dw = std::min(int(icon->width), avail), dh = std::min(int(icon->height), h);
        if (dw > 0 && dh > 0) {
            Tk_RedrawImage(icon->tkImage, 0, 0, dw, dh, drawable, cx, iy);
        }
        // The step uses the icon's full width even if less was drawn, plus a gap of 2 when text
        // follows. cx grows by what avail loses, so cx + avail remains the right-hand limit from
        // which the button is placed below. avail may turn negative here, and then the text is
        // left out.
        int step = icon->width + ((colPtr->filterText != nullptr) ? 2 : 0);
        cx += step;
        avail -= step;
    }
    const char *text = colPtr->filterText;
    // Room for the button is held back only in the states that show one, so a long text can be
    // shortened further when its column becomes active or posted.
    int limit = avail - (button ? viewPtr->filterMinWidth + 2 : 0);
    if (text != nullptr && limit > 0) {
        Kez_Font font = FontOf(viewPtr, colPtr);
        Kez_FontMetrics fm;
        Kez_Font_GetMetrics(font, &fm);
        int ty = cy + std::max(0, (ih - fm.lineSpace) / 2) + fm.ascent;
        // The font is passed separately because the GC was made with the view's font, and the
        // column may have its own.
        Kez_DrawWithEllipsis(tkwin, drawable, gc, font, Tk_Depth(tkwin), text,
                             0.0f, static_cast<int>(strlen(text)), cx, ty,
                             limit);
    }
    if (button && ih > 0) {
        int bwidth = viewPtr->filterMinWidth + 2 * bw;
        int bx = cx + avail - bwidth - 2;
        // In a column too narrow for it the button is dropped, so that it can't spill over the
        // left edge into the neighbouring field.
        if (bwidth > 0 && bx >= x) {
            Kez_Bg_FillRectangle(tkwin, drawable, outer, bx, cy, bwidth, ih,
                                 bw, buttonRelief);
            if (bwidth - 2 * bw > 0 && ih - 2 * bw > 0) {
                Kez_DrawArrow(viewPtr->display, drawable, fg, bx + bw,
                              cy + bw, bwidth - 2 * bw, ih - 2 * bw, bw,
                              KEZ_ARROW_DOWN);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------

// The fields that changed state, at once unless a redraw comes anyway.
void RedrawFilters(TableView *viewPtr, TableViewColumn *oldPtr,
                   TableViewColumn *newPtr)
{
    // When drawing at once isn't possible, a redraw of the view is scheduled instead and covers
    // both fields. Callers must update activeFilterPtr before calling, because DrawFilter reads it
    // to choose the colours.
    if (!Kez_TableView_CanDrawNow(viewPtr)) {
        Kez_TableView_EventuallyRedraw(viewPtr);
        return;
    }
    // If the same column is activated again, it is drawn once rather than twice.
    if (oldPtr != newPtr) {
        Kez_TableView_DisplayColumnFilter(viewPtr, oldPtr);
    }
    Kez_TableView_DisplayColumnFilter(viewPtr, newPtr);
}

int FilterActivateOp(TableView *viewPtr, Tcl_Interp *interp, int,
                     Tcl_Obj *const *objv)
{
    TableViewColumn *colPtr;
    if (Kez_TableView_GetColumn(interp, viewPtr, objv[3], &colPtr) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    // No column, or one that is hidden or disabled, leaves the present active column as it is and
    // still returns TCL_OK, so a script needn't test for this beforehand.
    if ((viewPtr->flags & TV_COLUMN_TITLES) && colPtr != nullptr &&
        !(colPtr->flags & (ENTRY_HIDDEN | ENTRY_DISABLED))) {
        TableViewColumn *oldPtr = viewPtr->activeFilterPtr;
        viewPtr->activeFilterPtr = colPtr;
        RedrawFilters(viewPtr, oldPtr, colPtr);
    }
    return TCL_OK;
}

int FilterDeactivateOp(TableView *viewPtr, Tcl_Interp *, int,
                       Tcl_Obj *const *)
{
    if (viewPtr->flags & TV_COLUMN_TITLES) {
        TableViewColumn *oldPtr = viewPtr->activeFilterPtr;
        viewPtr->activeFilterPtr = nullptr;
        RedrawFilters(viewPtr, oldPtr, nullptr);
    }
    return TCL_OK;
}

int FilterCgetOp(TableView *viewPtr, Tcl_Interp *interp, int,
                 Tcl_Obj *const *objv)
{
    Kez_TableView_PrepareOptions(viewPtr);
    return Kez_ConfigureValueFromObj(interp, viewPtr->tkwin, filterSpecs,
                                     Rec(viewPtr), objv[3], 0);
}

int FilterConfigureOp(TableView *viewPtr, Tcl_Interp *interp, int objc,
                      Tcl_Obj *const *objv)
{
    // Four words, as in "view filter configure -font", ask about a single option. With more words,
    // the pairs from objv[3] onwards are set.
    if (objc == 4) {
        Kez_TableView_PrepareOptions(viewPtr);
        return Kez_ConfigureInfoFromObj(interp, viewPtr->tkwin, filterSpecs,
                                        Rec(viewPtr), objv[3], 0);
    }
    if (Kez_TableView_ConfigureFilter(interp, viewPtr, objc - 3, objv + 3,
                                      KEZ_OPT_OBJV_ONLY) != TCL_OK) {
        return TCL_ERROR;
    }
    // A new font or border width changes the bar's height and so the place of what lies below it.
    // The layout has to be redone, not just the drawing.
    viewPtr->flags |= TV_LAYOUT | TV_SCROLL;
    Kez_TableView_EventuallyRedraw(viewPtr);
    return TCL_OK;
}

// Tells whether a point in root window coordinates lies in the column's field, and leaves a
// boolean as the result.
int FilterInsideOp(TableView *viewPtr, Tcl_Interp *interp, int,
                   Tcl_Obj *const *objv)
{
    TableViewColumn *colPtr;
    int x, y;
    if (Kez_TableView_GetColumn(interp, viewPtr, objv[3], &colPtr) !=
            TCL_OK ||
        Tcl_GetIntFromObj(interp, objv[4], &x) != TCL_OK ||
        Tcl_GetIntFromObj(interp, objv[5], &y) != TCL_OK) {
        return TCL_ERROR;
    }
    // Offsets and title sizes may be out of date after earlier changes, so the view is brought up
    // to date before they are compared.
    Kez_TableView_UpdateView(viewPtr);
    bool in = false;
    if (colPtr != nullptr && !Gone(viewPtr)) {
        int rx, ry;
        Tk_GetRootCoords(viewPtr->tkwin, &rx, &ry);
        long wx = long(x) - rx, wy = long(y) - ry;
        // Takes the window position to the scrolled column coordinates in which offset is kept.
        // With wx = 75, xOffset = 40, inset = 2 and rowTitleWidth = 30, px is 83, which falls in a
        // column with offset 80 and size 60. Only x is corrected for scrolling, as the bar stays
        // in place vertically. The far edges are excluded, so adjoining columns never both claim a
        // point.
        long px = wx + viewPtr->xOffset - viewPtr->inset -
                  viewPtr->rowTitleWidth;
        long top = viewPtr->inset + viewPtr->colTitleHeight;
        in = px >= colPtr->offset && px < colPtr->offset + colPtr->size &&
             wy >= top && wy < top + viewPtr->filterHeight;
    }
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(in));
    return TCL_OK;
}

// The filter menu's window: it must be a child of the view.
Tk_Window MenuWindow(Tcl_Interp *interp, TableView *viewPtr,
                     const char *what)
{
    // The caller must have checked that filterMenuObjPtr isn't null. The verb in "what" only
    // completes the error message.
    const char *path = Tcl_GetString(viewPtr->filterMenuObjPtr);
    Tk_Window menuWin = Tk_NameToWindow(interp, path, viewPtr->tkwin);
    // Tk_NameToWindow has already left its error message in the interpreter.
    if (menuWin == nullptr) {
        return nullptr;
    }
    if (Tk_Parent(menuWin) != viewPtr->tkwin) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "can't %s \"%s\": it isn't a descendant of %s", what,
            Tk_PathName(menuWin), Tk_PathName(viewPtr->tkwin)));
        return nullptr;
    }
    return menuWin;
}

bool HoldsColumn(TableView *viewPtr, TableViewColumn *colPtr)
{
    // Looks for the address before reading any field through it, so colPtr may point to a column
    // that has already been freed. A column still listed but marked deleted counts as absent.
    for (TableViewColumn *p : *viewPtr->columns) {
        if (p == colPtr) {
            return !(p->flags & ENTRY_DELETED);
        }
    }
    return false;
}

// Posts the menu under a column's field in three stages: resolve the column and menu, work out the
// field's box in root coordinates, then run the menu's own "post" command. postedFilterPtr is set
// only after that command succeeds, so a failed post leaves no field drawn as posted.
int FilterPostOp(TableView *viewPtr, Tcl_Interp *interp, int objc,
                 Tcl_Obj *const *objv)
{
    // Without a column argument this is a query: it returns the index of the posted column, or -1
    // if there is none.
    if (objc == 3) {
        TableViewColumn *colPtr = viewPtr->postedFilterPtr;
        Tcl_SetObjResult(interp, Tcl_NewWideIntObj(
            (colPtr != nullptr) ? colPtr->handle->index : -1));
        return TCL_OK;
    }
    TableViewColumn *colPtr;
    if (Kez_TableView_GetColumn(interp, viewPtr, objv[3], &colPtr) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    // One menu serves all the columns, so a second post is ignored until the first has been
    // unposted. This and the other cases here end in TCL_OK with nothing posted.
    if (colPtr == nullptr || viewPtr->postedFilterPtr != nullptr ||
        (colPtr->flags & (ENTRY_HIDDEN | ENTRY_DISABLED)) ||
        viewPtr->filterMenuObjPtr == nullptr) {
        return TCL_OK;
    }
    Tk_Window menuWin = MenuWindow(interp, viewPtr, "post");
    if (menuWin == nullptr) {
        return TCL_ERROR;
    }
    Kez_TableView_UpdateView(viewPtr);
    // colPtr was looked up before the update, so it is checked against the column list again
    // before its offset and size are read.
    if (Gone(viewPtr) || !HoldsColumn(viewPtr, colPtr)) {
        return TCL_OK;
    }
    int rx, ry;
    Tk_GetRootCoords(viewPtr->tkwin, &rx, &ry);
    // The reverse of the sum in FilterInsideOp. With rx = 100, inset = 2, rowTitleWidth = 30,
    // offset = 50 and xOffset = 20, x1 is 162, and a size of 80 puts x2 at 242.
    long x1 = long(rx) + viewPtr->inset + viewPtr->rowTitleWidth +
              colPtr->offset - viewPtr->xOffset;
    long x2 = x1 + colPtr->size;
    long y1 = long(ry) + viewPtr->inset + viewPtr->colTitleHeight;
    long y2 = y1 + viewPtr->filterHeight;
    const char *className = Tk_Class(menuWin);
    // The "post -align -box" words below belong to the combo menu's protocol. A menu of another
    // class is left alone, without an error.
    if (className == nullptr || strcmp(className, "KezComboMenu") != 0) {
        return TCL_OK;
    }
    // The lower right corner comes first, then the upper left: {x2 y2 x1 y1}. The menu reads the
    // corners by position, so the order matters.
    Tcl_Obj *box[4] = {Tcl_NewWideIntObj(x2), Tcl_NewWideIntObj(y2),
                       Tcl_NewWideIntObj(x1), Tcl_NewWideIntObj(y1)};
    Tcl_Obj *words[6] = {Tcl_NewStringObj(Tk_PathName(menuWin), -1),
                         Tcl_NewStringObj("post", 4),
                         Tcl_NewStringObj("-align", 6),
                         Tcl_NewStringObj("right", 5),
                         Tcl_NewStringObj("-box", 4), Tcl_NewListObj(4, box)};
    Tcl_Obj *cmdObjPtr = Tcl_NewListObj(6, words);
    // The reference keeps the command alive while it is evaluated. Releasing it afterwards also
    // frees the words and the box, which the list holds.
    Tcl_IncrRefCount(cmdObjPtr);
    // Keeps the view's memory valid if the script destroys the view, so that Gone() and generation
    // can still be read after the evaluation. No return may be added between here and the matching
    // Tcl_Release.
    Tcl_Preserve(viewPtr);
    // An equal generation afterwards spares the search through the columns; only a changed one
    // calls for HoldsColumn.
    unsigned long generation = viewPtr->generation;
    int result = Tcl_EvalObjEx(interp, cmdObjPtr, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(cmdObjPtr);
    // The script may have deleted the column or destroyed the view.
    if (result == TCL_OK && !Gone(viewPtr) &&
        (viewPtr->generation == generation || HoldsColumn(viewPtr, colPtr))) {
        viewPtr->postedFilterPtr = colPtr;
        Kez_TableView_EventuallyRedraw(viewPtr);
    }
    // The view's memory may be freed at this point if it was destroyed meanwhile, so viewPtr must
    // not be used after this.
    Tcl_Release(viewPtr);
    return result;
}

int FilterUnpostOp(TableView *viewPtr, Tcl_Interp *interp, int,
                   Tcl_Obj *const *)
{
    // Having no menu, or nothing posted, isn't an error, so unposting twice does no harm.
    if (viewPtr->filterMenuObjPtr == nullptr ||
        viewPtr->postedFilterPtr == nullptr) {
        return TCL_OK;
    }
    Tk_Window menuWin = MenuWindow(interp, viewPtr, "unpost");
    if (menuWin == nullptr) {
        return TCL_ERROR;
    }
    Kez_UnmapToplevelWindow(menuWin);
    // Tk keeps its own mapped flag for the window. If that is still set after the first call,
    // Tk_UnmapWindow brings it into line.
    if (Tk_IsMapped(menuWin)) {
        Tk_UnmapWindow(menuWin);
    }
    viewPtr->postedFilterPtr = nullptr;
    // The field has to lose its posted colours and sunken button.
    Kez_TableView_EventuallyRedraw(viewPtr);
    return TCL_OK;
}

// The cast silences the compiler about signatures, so a new operation must be checked by hand to
// take the same four parameters as the others.
#define OP(f) reinterpret_cast<Kez_Op>(f)
// The first number is the shortest accepted abbreviation: "cget" and "configure" need two letters
// to be told apart, the others one. The next two are the least and greatest word counts, including
// the view's name, "filter" and the operation; 0 sets no upper limit. Thus "post" with 3 to 4
// words takes an optional column.
const Kez_OpSpec filterOps[] = {
    {"activate", 1, OP(FilterActivateOp), 4, 4, "col"},
    {"cget", 2, OP(FilterCgetOp), 4, 4, "option"},
    {"configure", 2, OP(FilterConfigureOp), 4, 0, "col ?option value?..."},
    {"deactivate", 1, OP(FilterDeactivateOp), 3, 3, ""},
    {"inside", 1, OP(FilterInsideOp), 6, 6, "col x y"},
    {"post", 1, OP(FilterPostOp), 3, 4, "?col?"},
    {"unpost", 1, OP(FilterUnpostOp), 3, 3, ""},
};
#undef OP

int FilterOp(TableView *viewPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    // The 2 is the position of the operation's name in objv, after the view's name and "filter";
    // the operations find their arguments from objv[3] on.
    return Kez_TableView_Dispatch(filterOps, 2, viewPtr, interp, objc, objv);
}

// The constructor runs during static initialisation and puts FilterOp into the hook table, so the
// function can stay private to this file and still be reached. kezTableViewHooks must not depend
// on a run-time initialiser, since the order of those across files isn't fixed and a later one
// could wipe the entry.
struct Registration {
    Registration() { kezTableViewHooks.filterOp = FilterOp; }
} registration;

} // namespace

// Applies options to the view and then renews the GCs. With KEZ_OPT_OBJV_ONLY it goes through the
// plain widget call, as the configure operation does; otherwise the options are handled as a
// component named "filter" of class "Filter". On an error the GCs are left as they were.
int Kez_TableView_ConfigureFilter(Tcl_Interp *interp, TableView *viewPtr,
                                  int objc, Tcl_Obj *const *objv, int flags)
{
    int result;
    Kez_TableView_PrepareOptions(viewPtr);
    if (flags & KEZ_OPT_OBJV_ONLY) {
        result = Kez_ConfigureWidgetFromObj(interp, viewPtr->tkwin,
                                            filterSpecs, objc, objv,
                                            Rec(viewPtr), flags);
    } else {
        result = Kez_ConfigureComponentFromObj(interp, viewPtr->tkwin,
                                               "filter", "Filter",
                                               filterSpecs, objc, objv,
                                               Rec(viewPtr), flags);
    }
    if (result != TCL_OK) {
        return TCL_ERROR;
    }
    FilterGCs(viewPtr);
    return TCL_OK;
}

// Measures each column's text and sets one height for the whole bar. It must run before drawing,
// since DrawFilter relies on filterHeight and filterMinWidth.
void Kez_TableView_FilterGeometry(TableView *viewPtr)
{
    Kez_Font font = viewPtr->filterFont;
    int fbw = viewPtr->filterBorderWidth;
    // The button's width follows the digit "0" in the view's font: 8 pixels wide with a border of
    // 1 gives 8 + 2 + 2 = 12.
    viewPtr->filterMinWidth = Kez_TextWidth(font, "0", 1) + 2 * fbw + 2;
    // Starting from the button's width keeps the bar tall enough for the arrow even when there are
    // no columns.
    int extent = viewPtr->filterMinWidth;
    for (TableViewColumn *colPtr : *viewPtr->columns) {
        Kez_Font f = FontOf(viewPtr, colPtr);
        Kez_FontMetrics fm;
        Kez_Font_GetMetrics(f, &fm);
        const char *text = colPtr->filterText;
        colPtr->filterTextWidth =
            (text != nullptr)
                ? Kez_TextWidth(f, text, static_cast<int>(strlen(text)))
                : 0;
        // The line height counts even for a column without text, and hidden columns are measured
        // too, so the bar's height doesn't depend on which columns are shown.
        colPtr->filterTextHeight = fm.lineSpace;
        extent = std::max(extent, colPtr->filterTextHeight);
        if (colPtr->filterIconPtr != nullptr) {
            extent = std::max(extent, int(colPtr->filterIconPtr->height));
        }
    }
    // With a line height of 16, an icon 20 high and a border of 1, the height is 20 + 2 + 4 = 26.
    // The cap is the largest signed 16-bit value.
    viewPtr->filterHeight = std::min(extent + 2 * fbw + 4, 32767);
}

void Kez_TableView_DrawFilters(TableView *viewPtr, Drawable drawable)
{
    // A negative firstColumn means that no column is in view.
    if (viewPtr->firstColumn < 0) {
        return;
    }
    int inset = viewPtr->inset;
    // x0 is where column offset 0 falls in the window, and it goes negative once scrolled far
    // enough: inset 2, row titles 30 and xOffset 40 give -8.
    long x0 = inset + viewPtr->rowTitleWidth - viewPtr->xOffset;
    int y = inset + viewPtr->colTitleHeight;
    auto &cols = *viewPtr->visibleColumns;
    // Both ends are included, and the indices count in visibleColumns, not in the full column
    // list.
    for (long c = viewPtr->firstColumn; c <= viewPtr->lastColumn; c++) {
        TableViewColumn *colPtr = cols[c];
        DrawFilter(viewPtr, drawable, colPtr,
                   static_cast<int>(x0 + colPtr->offset), y);
    }
    // The corner covers fields scrolled under the row titles.
    if (viewPtr->rowTitleWidth > 0) {
        Kez_Bg_FillRectangle(viewPtr->tkwin, drawable,
                             viewPtr->colNormalTitleBg, inset, y,
                             viewPtr->rowTitleWidth, viewPtr->filterHeight,
                             viewPtr->colTitleBorderWidth, TK_RELIEF_RAISED);
    }
}

void Kez_TableView_DisplayColumnFilter(TableView *viewPtr,
                                       TableViewColumn *colPtr)
{
    // Redraws a single field through the shared column item routine, which gets the bar's top and
    // height and a callback. The item comes back as void *, so the cast in the callback must match
    // the colPtr passed here.
    Kez_TableView_DisplayColumnItem(
        viewPtr, colPtr, viewPtr->inset + viewPtr->colTitleHeight,
        viewPtr->filterHeight,
        [](TableView *v, Drawable d, void *item, int x, int y) {
            DrawFilter(v, d, static_cast<TableViewColumn *>(item), x, y);
        });
}

// Releases what the options hold, using the same table that set them, and then the GCs. The
// display must still be open for both steps.
void Kez_TableView_FreeFilter(TableView *viewPtr)
{
    Kez_FreeOptions(filterSpecs, Rec(viewPtr), viewPtr->display, 0);
    GC *gcs[] = {&viewPtr->filterNormalGC, &viewPtr->filterActiveGC,
                 &viewPtr->filterDisabledGC, &viewPtr->filterSelectGC,
                 &viewPtr->filterHighlightGC};
    // Each pointer is cleared after release, so a repeated call, or a later FilterGC, doesn't free
    // the same GC twice.
    for (GC *gcPtr : gcs) {
        if (*gcPtr != nullptr) {
            Tk_FreeGC(viewPtr->display, *gcPtr);
            *gcPtr = nullptr;
        }
    }
}
