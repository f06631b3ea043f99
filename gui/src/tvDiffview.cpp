// tvDiffview.cpp --
//
// The difference viewer widget Talvenor::Diffview: two texts compared by the
// difference engine, laid out as world lines (inline, or one side of a
// side-by-side display whose two widgets have the same number of lines),
// drawn with colour-coded backgrounds and scrolled by lines vertically and
// by pixels horizontally.  Options go through Tk's own option system.

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include <tk.h>

#include "tvDiffviewEngine.h"
#include "tvGui.h"

namespace {

// The values index layoutStrings: the -layout option stores the position of the matched word in
// the layout field, so the order here and in that table must agree.
enum { LAYOUT_INLINE = 0, LAYOUT_SIDEBYSIDE = 1 };

// Flag bits of the widget record.
enum {
    // Set while DisplayDiffview waits as an idle call. EventuallyRedraw tests it so that a burst
    // of changes queues one redraw, and the DestroyNotify handler tests it to cancel the waiting
    // call.
    REDRAW_PENDING = 1 << 0,
    // The two scrollbar bits ask the next DisplayDiffview to report the visible fractions to the
    // scroll commands. They stay set when a redraw returns early, so the report is made by a later
    // one.
    UPDATE_V_SCROLLBAR = 1 << 1,
    UPDATE_H_SCROLLBAR = 1 << 2,
    GOT_FOCUS = 1 << 3,
    // Means more than the font: DiffviewWorldChanged sets it after every successful configure, so
    // a new -layout or -diff also makes DiffviewUpdateLayout rebuild the world lines.
    FONT_CHANGED = 1 << 4,
    // The window is going away, but the record can live on while a Tcl_Preserve holds it. Code
    // that has run a script must test this bit before it touches the window again.
    WIDGET_DELETED = 1 << 5,
    // The widest world line is measured only when a width is asked for: the
    // diffs operation needs the world lines but not their pixel widths.
    WIDTH_STALE = 1 << 6,
};

// World lines start at this capacity and double.
constexpr int initialWorldLines = 100;

// One of the two compared texts. The line table points into the string of textObj, so the two must
// be replaced together, as TextOp does.
struct DiffviewBuffer {
    // A counted reference, or null when no text has been set.
    Tcl_Obj *textObj;
    // Null until the text is split. A set textObj with a null table is how DiffviewUpdateLayout
    // recognises a new text.
    DiffviewLines *lineLimits;
};

// One displayed row. It names a line of a text by number and holds no characters, so it is small
// and must be resolved through WorldLineText.
struct DiffviewLayoutLine {
    char style;  // 'n', 'c', 'd', 'a'
    char bnum;   // 0: text 1, 1: text 2
    int bline;   // -1: a blank line
    // Index into diffsPtr->ops of the operation the row belongs to, or -1 for an unchanged row.
    int diffNum;
};

// Growable array of rows: maxLines is the allocated capacity, numLines the part in use.
// AppendWorldLine grows it and DiffviewUpdateLayout may shrink it before refilling.
struct DiffviewLayout {
    int maxLines;
    int numLines;
    DiffviewLayoutLine *lines;
};

// The record of one widget. Tk writes the option fields through the byte offsets in optionSpecs,
// and DiffviewObjCmd zeroes the whole record first, so a null pointer means "not yet made"
// throughout the cleanup code.
struct Diffview {
    Tk_Window tkwin;
    Display *display;
    Tcl_Interp *interp;
    Tcl_Command widgetCmd;
    Tk_OptionTable optionTable;

    Tk_Cursor cursor;
    Tk_3DBorder normalBorder;
    int borderWidth;
    int relief;
    int highlightWidth;
    XColor *highlightBgColor;
    XColor *highlightColor;
    // An index into diffdirStrings, compared with DIFF_1TO2.
    int diffdir;
    int layout;
    Tcl_Obj *takeFocus;
    Tcl_Obj *yScrollCmd;
    Tcl_Obj *xScrollCmd;
    // Both font fields are filled from -font: tkfont is used for measuring and drawing, fontObj
    // for noticing that the option was given another value.
    Tk_Font tkfont;
    Tcl_Obj *fontObj;
    XColor *fgColorPtr;
    XColor *addBgColorPtr;
    XColor *addFgColorPtr;
    XColor *delBgColorPtr;
    XColor *delFgColorPtr;
    XColor *chgBgColorPtr;
    XColor *chgFgColorPtr;
    int overStrDel;
    int width;
    int height;

    // Highlight ring plus border, in pixels. Rows are drawn inside it, and ViewWidth and
    // ViewHeight subtract it on both sides.
    int inset;
    DiffviewBuffer buffer[2];
    // Null unless both texts are set; rebuilt together with the world lines, so an operation
    // number is valid only after DiffviewUpdateLayout.
    DiffviewDiffs *diffsPtr;
    DiffviewLayout worldview;

    // Widest row in pixels. Call UpdateWidth before reading it, since a new layout merely marks it
    // stale.
    int maxWidth;
    int maxHeight;
    int lineHeight;
    int lineAscent;
    int topLine;
    // Last row the drawing loop tries. It can lie past the last world line, so users must also
    // test numLines.
    int btmLine;
    // Number of rows that fit completely in the view; paging, scanning and the centring in SeeOp
    // are based on it.
    int fullLines;
    // Horizontal scroll position in pixels. SetXOffset and ScanOp round it down to a multiple of
    // xScrollUnit.
    int xOffset;
    int xScrollUnit;
    // Vertical scroll position in pixels. ComputeLineGeometry derives topLine from it, so a change
    // of topLine alone would be lost at the next layout.
    int yOffset;

    int scanMarkX;
    int scanMarkY;
    // The position at the scan mark, in different units: pixels of xOffset here, but a row number
    // (topLine) in scanMarkYStart.
    int scanMarkXStart;
    int scanMarkYStart;

    // The font object seen by the last configure, with a reference of its own. Holding it keeps
    // its address from being reused, which makes the pointer comparison in ConfigureDiffview
    // meaningful.
    Tcl_Obj *tklastfont;
    // Draws unchanged rows and also serves as the context for copying the finished pixmap to the
    // window.
    GC normGC;
    GC addFgGC;
    GC delFgGC;
    GC chgFgGC;
    int flags;
};

// String tables for Tk's option code, which stores the index of the matched word. The order is
// therefore part of the meaning of diffdir and layout, and the null entry ends each table.
const char *const diffdirStrings[] = {"1->2", "2->1", nullptr};
const char *const layoutStrings[] = {"inline", "sidebyside", nullptr};

// Tk takes option offsets as int, while offsetof gives a size_t.
#define DV_OFF(field) static_cast<int>(offsetof(Diffview, field))

// The two offset columns are for the Tcl object and for the converted value; -1 means that form is
// not kept. Options marked TK_OPTION_NULL_OK become null when set to an empty value, so their
// users test for null: an absent row background is not painted, and an absent scroll command is
// not called.
const Tk_OptionSpec optionSpecs[] = {
    {TK_OPTION_COLOR, "-addedbackground", "addedBackground", "Background", "#ccffcc", -1,
     DV_OFF(addBgColorPtr), TK_OPTION_NULL_OK, nullptr, 0},
    {TK_OPTION_COLOR, "-addedforeground", "addedForeground", "Foreground", "#000000", -1,
     DV_OFF(addFgColorPtr), TK_OPTION_NULL_OK, nullptr, 0},
    {TK_OPTION_BORDER, "-background", "background", "Background", "#d9d9d9", -1,
     DV_OFF(normalBorder), 0, "#ffffff", 0},
    {TK_OPTION_SYNONYM, "-bd", nullptr, nullptr, nullptr, 0, -1, 0, "-borderwidth", 0},
    {TK_OPTION_SYNONYM, "-bg", nullptr, nullptr, nullptr, 0, -1, 0, "-background", 0},
    {TK_OPTION_PIXELS, "-borderwidth", "borderWidth", "BorderWidth", "2", -1,
     DV_OFF(borderWidth), 0, nullptr, 0},
    {TK_OPTION_COLOR, "-changedbackground", "changedBackground", "Background", "#ffffcc", -1,
     DV_OFF(chgBgColorPtr), TK_OPTION_NULL_OK, nullptr, 0},
    {TK_OPTION_COLOR, "-changedforeground", "changedForeground", "Foreground", "#000000", -1,
     DV_OFF(chgFgColorPtr), TK_OPTION_NULL_OK, nullptr, 0},
    {TK_OPTION_CURSOR, "-cursor", "cursor", "Cursor", "", -1, DV_OFF(cursor),
     TK_OPTION_NULL_OK, nullptr, 0},
    {TK_OPTION_COLOR, "-deletedbackground", "deletedBackground", "Background", "#ffcccc", -1,
     DV_OFF(delBgColorPtr), TK_OPTION_NULL_OK, nullptr, 0},
    {TK_OPTION_COLOR, "-deletedforeground", "deletedForeground", "Foreground", "#666666", -1,
     DV_OFF(delFgColorPtr), TK_OPTION_NULL_OK, nullptr, 0},
    {TK_OPTION_STRING_TABLE, "-diff", "diff", "Diff", "1->2", -1, DV_OFF(diffdir), 0,
     diffdirStrings, 0},
    {TK_OPTION_SYNONYM, "-fg", nullptr, nullptr, nullptr, 0, -1, 0, "-foreground", 0},
    {TK_OPTION_FONT, "-font", "font", "Font", "Courier -12", DV_OFF(fontObj), DV_OFF(tkfont), 0,
     nullptr, 0},
    {TK_OPTION_COLOR, "-foreground", "foreground", "Foreground", "#000000", -1,
     DV_OFF(fgColorPtr), 0, nullptr, 0},
    {TK_OPTION_PIXELS, "-height", "height", "Height", "2i", -1, DV_OFF(height), 0, nullptr, 0},
    {TK_OPTION_COLOR, "-highlightbackground", "highlightBackground", "HighlightBackground",
     "#d9d9d9", -1, DV_OFF(highlightBgColor), 0, nullptr, 0},
    {TK_OPTION_COLOR, "-highlightcolor", "highlightColor", "HighlightColor", "#000000", -1,
     DV_OFF(highlightColor), 0, nullptr, 0},
    {TK_OPTION_PIXELS, "-highlightthickness", "highlightThickness", "HighlightThickness", "1",
     -1, DV_OFF(highlightWidth), 0, nullptr, 0},
    {TK_OPTION_STRING_TABLE, "-layout", "layout", "Layout", "inline", -1, DV_OFF(layout), 0,
     layoutStrings, 0},
    {TK_OPTION_BOOLEAN, "-overstrike", "overstrike", "Overstrike", "true", -1,
     DV_OFF(overStrDel), 0, nullptr, 0},
    {TK_OPTION_RELIEF, "-relief", "relief", "Relief", "sunken", -1, DV_OFF(relief), 0, nullptr,
     0},
    {TK_OPTION_STRING, "-takefocus", "takeFocus", "TakeFocus", nullptr, DV_OFF(takeFocus), -1,
     TK_OPTION_NULL_OK, nullptr, 0},
    {TK_OPTION_PIXELS, "-width", "width", "Width", "2i", -1, DV_OFF(width), 0, nullptr, 0},
    {TK_OPTION_STRING, "-xscrollcommand", "xScrollCommand", "ScrollCommand", "",
     DV_OFF(xScrollCmd), -1, TK_OPTION_NULL_OK, nullptr, 0},
    {TK_OPTION_STRING, "-yscrollcommand", "yScrollCommand", "ScrollCommand", "",
     DV_OFF(yScrollCmd), -1, TK_OPTION_NULL_OK, nullptr, 0},
    {TK_OPTION_END, nullptr, nullptr, nullptr, nullptr, 0, -1, 0, nullptr, 0},
};

void DiffviewWorldChanged(ClientData clientData);

// Lets Tk call DiffviewWorldChanged by itself, for example when a named font the widget uses is
// redefined and no configure takes place.
const Tk_ClassProcs diffviewClass = {
    sizeof(Tk_ClassProcs),
    DiffviewWorldChanged,
    nullptr,
    nullptr,
};

// Can be zero or negative for a tiny window: 1 pixel wide with an inset of 3 gives -5. Callers
// clamp the results they derive from it.
int ViewWidth(const Diffview *dv)
{
    return Tk_Width(dv->tkwin) - 2 * dv->inset;
}

int ViewHeight(const Diffview *dv)
{
    return Tk_Height(dv->tkwin) - 2 * dv->inset;
}

void DisplayDiffview(ClientData clientData);

// Asks for a redraw once Tcl is idle. Nothing is queued for an unmapped window, because mapping it
// brings an Expose event that comes back here.
void EventuallyRedraw(Diffview *dv)
{
    if ((dv->flags & (REDRAW_PENDING | WIDGET_DELETED)) == 0 && Tk_IsMapped(dv->tkwin)) {
        dv->flags |= REDRAW_PENDING;
        Tcl_DoWhenIdle(DisplayDiffview, dv);
    }
}

// The text shown by world line L, or false for a blank line and for a line
// naming a line its text does not have (only buffer 2 set).
bool WorldLineText(const Diffview *dv, int l, const char **text, int *len)
{
    // L must be a valid row, from 0 to numLines - 1; it is not checked here.
    const DiffviewLayoutLine &w = dv->worldview.lines[l];
    if (w.bline < 0) {
        return false;
    }
    // The table is null when the text was never set, and also after TextOp has replaced a text and
    // the rows have not been rebuilt. The test keeps such old rows from reading a released string.
    const DiffviewLines *lines = dv->buffer[static_cast<int>(w.bnum)].lineLimits;
    if (lines == nullptr || w.bline >= lines->numLines) {
        return false;
    }
    *text = lines->text + lines->startPtr[w.bline];
    *len = lines->lenPtr[w.bline];
    return true;
}

// Pixel width of a row in the current font; a row without text counts as 0, so it never widens the
// world.
int WorldLineWidth(const Diffview *dv, int l)
{
    const char *text;
    int len;
    if (!WorldLineText(dv, l, &text, &len)) {
        return 0;
    }
    return Tk_TextWidth(dv->tkfont, text, len);
}

void AppendWorldLine(Diffview *dv, char style, int bnum, int bline, int diffNum)
{
    DiffviewLayout &wv = dv->worldview;
    // Doubling keeps the number of reallocations small for long texts: 100, 200, 400 and so on. It
    // relies on maxLines never being 0. The array may move, so no pointer to a row may be kept
    // across this call.
    if (wv.numLines == wv.maxLines) {
        wv.maxLines *= 2;
        wv.lines = reinterpret_cast<DiffviewLayoutLine *>(
            ckrealloc(wv.lines, sizeof(DiffviewLayoutLine) * wv.maxLines));
    }
    wv.lines[wv.numLines++] = {style, static_cast<char>(bnum), bline, diffNum};
}

// One step of the walk inside operation D: emits one world line and moves
// the positions in the texts.
void LayoutDiffStep(Diffview *dv, const DiffviewDiffOp &d, int diffNum, int &l1, int &l2)
{
    // A side-by-side widget shows one text, the second for 1->2 and the first for 2->1, while
    // inline shows lines of both. The direction also decides which text counts as the old one.
    bool inlineLayout = dv->layout == LAYOUT_INLINE;
    if (dv->diffdir == DIFF_1TO2) {
        switch (d.op) {
        case 'c':
            if (inlineLayout) {
                if (l1 <= d.toIndex1) {
                    AppendWorldLine(dv, 'd', 0, l1++, diffNum);
                } else {
                    AppendWorldLine(dv, 'a', 1, l2++, diffNum);
                }
            } else {
                // For the same operation the side-by-side layout emits three 'c' rows, one for
                // each line of text 2.
                AppendWorldLine(dv, 'c', 1, l2++, diffNum);
                // Jumps past the lines of text 1, which get no rows here. The caller regards a 'c'
                // as finished only when both positions are beyond their ranges.
                l1 = d.toIndex1 + 1;
            }
            return;
        case 'd':
            // Side by side, the deleted line is absent from the shown text, so a blank row with
            // the 'd' style holds its place. l1 advances in both layouts, or the walk would not
            // leave the operation.
            AppendWorldLine(dv, 'd', 0, inlineLayout ? l1 : -1, diffNum);
            l1++;
            return;
        case 'a':
            AppendWorldLine(dv, 'a', 1, l2++, diffNum);
            return;
        }
    } else {
        // Seen from text 2 to text 1 the roles swap: a line only in text 1, the engine's 'd', is
        // shown as added, and a line only in text 2 as deleted.
        switch (d.op) {
        case 'c':
            if (inlineLayout) {
                if (l2 <= d.toIndex2) {
                    AppendWorldLine(dv, 'd', 1, l2++, diffNum);
                } else {
                    AppendWorldLine(dv, 'a', 0, l1++, diffNum);
                }
            } else {
                // Mirror of the 1->2 case: rows come from text 1, and the lines of text 2 are
                // skipped in one jump.
                AppendWorldLine(dv, 'c', 0, l1++, diffNum);
                l2 = d.toIndex2 + 1;
            }
            return;
        case 'd':
            AppendWorldLine(dv, 'a', 0, l1++, diffNum);
            return;
        case 'a':
            AppendWorldLine(dv, 'd', 1, inlineLayout ? l2 : -1, diffNum);
            l2++;
            return;
        }
    }
    // Tcl_Panic does not return. Going on without moving l1 or l2 would make the caller's loop run
    // forever.
    Tcl_Panic("bad diff type '%c' found in layout", d.op);
}

// Derives the visible rows from yOffset and the window height. With 15 pixel rows, yOffset 45 and
// a view of 100 pixels, topLine is 3, fullLines 6 and btmLine 145 / 15 + 1 = 10, so a partly
// visible last row is drawn too. The test avoids a division by zero before the font has been
// measured.
void ComputeLineGeometry(Diffview *dv)
{
    int viewHeight = ViewHeight(dv);
    if (dv->lineHeight > 0) {
        dv->topLine = dv->yOffset / dv->lineHeight;
        dv->btmLine = (dv->yOffset + viewHeight) / dv->lineHeight + 1;
        dv->fullLines = viewHeight / dv->lineHeight;
    }
}

// Measures every row, which is costly for long texts, so the result is kept until
// DiffviewUpdateLayout marks it stale. The layout must be current before this is called.
void UpdateWidth(Diffview *dv)
{
    if ((dv->flags & WIDTH_STALE) == 0) {
        return;
    }
    dv->flags &= ~WIDTH_STALE;
    int maxWidth = 0;
    for (int l = 0; l < dv->worldview.numLines; l++) {
        maxWidth = std::max(maxWidth, WorldLineWidth(dv, l));
    }
    dv->maxWidth = maxWidth;
}

// Rebuilds the world lines when the font changed or a text has not yet been
// split into lines.
void DiffviewUpdateLayout(Diffview *dv)
{
    // Cheap when nothing changed, so operations call it freely before they use rows, operations or
    // line heights.
    bool stale = (dv->flags & FONT_CHANGED) != 0;
    for (DiffviewBuffer &b : dv->buffer) {
        if (b.textObj != nullptr && b.lineLimits == nullptr) {
            stale = true;
        }
    }
    if (!stale) {
        return;
    }
    for (DiffviewBuffer &b : dv->buffer) {
        if (b.textObj != nullptr && b.lineLimits == nullptr) {
            int length;
            const char *text = Tcl_GetStringFromObj(b.textObj, &length);
            b.lineLimits = DiffviewLinesCreate(text, length);
        }
    }
    // The operations index the old line tables, so they are dropped and computed anew on each
    // rebuild; with one text missing there is nothing to compare and diffsPtr stays null.
    DiffviewDiffsFree(dv->diffsPtr);
    dv->diffsPtr = nullptr;
    if (dv->buffer[0].textObj != nullptr && dv->buffer[1].textObj != nullptr) {
        dv->diffsPtr = DiffviewDiffsCreate(Tcl_GetString(dv->buffer[0].textObj),
                                           dv->buffer[0].lineLimits,
                                           Tcl_GetString(dv->buffer[1].textObj),
                                           dv->buffer[1].lineLimits);
    }

    DiffviewLayout &wv = dv->worldview;
    // numLines is still the count of the previous layout here, used as a guess for the new one. A
    // capacity of 1600 with 400 rows used shrinks to 400, since 400 < 533; it does not go below
    // the initial capacity, and AppendWorldLine grows it again if the guess was low.
    if (wv.maxLines > initialWorldLines && wv.numLines < wv.maxLines / 3) {
        wv.maxLines = std::max(wv.numLines, initialWorldLines);
        wv.lines = reinterpret_cast<DiffviewLayoutLine *>(
            ckrealloc(wv.lines, sizeof(DiffviewLayoutLine) * wv.maxLines));
    }
    wv.numLines = 0;
    int n1 = dv->buffer[0].lineLimits != nullptr ? dv->buffer[0].lineLimits->numLines : 0;
    int n2 = dv->buffer[1].lineLimits != nullptr ? dv->buffer[1].lineLimits->numLines : 0;
    int numDiffs = dv->diffsPtr != nullptr ? dv->diffsPtr->numDiffs : 0;
    int l1 = 0, l2 = 0, d = 0;
    // Walks both texts at once. l1 and l2 are the next lines to place and d the next operation; d
    // only moves forward, so the operations must come in text order.
    while (l1 < n1 || l2 < n2) {
        const DiffviewDiffOp *op = d < numDiffs ? &dv->diffsPtr->ops[d] : nullptr;
        if (op != nullptr && ((op->fromIndex1 <= l1 && l1 <= op->toIndex1) ||
                              (op->fromIndex2 <= l2 && l2 <= op->toIndex2))) {
            LayoutDiffStep(dv, *op, d, l1, l2);
            // A change is over when both texts are past it, a deletion or addition when the text
            // holding its lines is. Moving to the next operation earlier would show the remaining
            // lines as unchanged.
            bool done = op->op == 'c'   ? (l1 > op->toIndex1 && l2 > op->toIndex2)
                        : op->op == 'd' ? l1 > op->toIndex1
                                        : l2 > op->toIndex2;
            if (done) {
                d++;
            }
            continue;
        }
        // Outside the operations the lines match, so text 1 stands for both and the positions
        // advance together. With one text set there are no operations and every row takes this
        // path.
        AppendWorldLine(dv, 'n', 0, l1, -1);
        l1++;
        l2++;
    }
    // Records the first and last row of each operation for BboxOp and SeeOp. For an operation on
    // rows 3, 4 and 5, the pass sets fromWorld to 3 once and moves toWorld up to 5; -1 means no
    // row has been seen.
    for (int n = 0; n < numDiffs; n++) {
        dv->diffsPtr->ops[n].fromWorld = dv->diffsPtr->ops[n].toWorld = -1;
    }
    for (int l = 0; l < wv.numLines; l++) {
        int n = wv.lines[l].diffNum;
        if (n >= 0) {
            DiffviewDiffOp &op = dv->diffsPtr->ops[n];
            if (op.fromWorld < 0) {
                op.fromWorld = l;
            }
            op.toWorld = l;
        }
    }

    Tk_FontMetrics fm;
    Tk_GetFontMetrics(dv->tkfont, &fm);
    dv->lineHeight = fm.linespace;
    dv->lineAscent = fm.ascent;
    dv->maxHeight = dv->lineHeight * wv.numLines;
    // Cleared after the rebuild has used the new font. The widths depend on both rows and font, so
    // they become stale at the same moment.
    dv->flags = (dv->flags & ~FONT_CHANGED) | WIDTH_STALE;
    ComputeLineGeometry(dv);
}

// The first division gives the number of rows. 40 rows of 15 pixels in a 100 pixel view allow 40 -
// 6 = 34 as top row, which leaves the last row fully visible. The result is negative when the text
// is shorter than the view; callers must clamp it.
int LargestTopLine(Diffview *dv)
{
    if (dv->lineHeight <= 0) {
        return 0;
    }
    return dv->maxHeight / dv->lineHeight - ViewHeight(dv) / dv->lineHeight;
}

// Every vertical scroll ends here. The request may be any number: it is clamped to int, then to
// the largest top row, and lastly to 0, in that order, so that a short text with a negative limit
// ends at 0.
void ChangeDiffviewView(Diffview *dv, long long request)
{
    DiffviewUpdateLayout(dv);
    int n = std::max(std::min(TvClampInt(request), LargestTopLine(dv)), 0);
    if (n == dv->topLine) {
        return;
    }
    // topLine and yOffset change together, because ComputeLineGeometry computes topLine again from
    // yOffset.
    dv->topLine = n;
    dv->yOffset = n * dv->lineHeight;
    ComputeLineGeometry(dv);
    EventuallyRedraw(dv);
    dv->flags |= UPDATE_V_SCROLLBAR;
}

void SetXOffset(Diffview *dv, long long request)
{
    UpdateWidth(dv);
    // The extra xScrollUnit - 1 lets the rounding below reach the end of the widest row. For a
    // width of 500, a view of 300 and a unit of 7 the limit is 206, rounded down to 203; without
    // it the limit 200 would round to 196 and hide 4 pixels.
    int offset = std::min(TvClampInt(request), dv->maxWidth - ViewWidth(dv) + dv->xScrollUnit - 1);
    offset = std::max(offset, 0);
    offset -= offset % dv->xScrollUnit;
    if (offset != dv->xOffset) {
        dv->xOffset = static_cast<int>(offset);
        dv->flags |= UPDATE_H_SCROLLBAR;
        EventuallyRedraw(dv);
    }
}

void MakeGC(Diffview *dv, GC *gcPtr, XColor *color)
{
    XGCValues gcValues;
    gcValues.foreground = color->pixel;
    gcValues.font = Tk_FontId(dv->tkfont);
    // XCopyArea uses normGC, and with graphics exposures on, each copy would send the window
    // further events.
    gcValues.graphics_exposures = False;
    // The new context is obtained before the old one is released. Tk shares contexts with equal
    // values, so this order spares freeing and remaking one that did not change.
    GC gc = Tk_GetGC(dv->tkwin, GCForeground | GCFont | GCGraphicsExposures, &gcValues);
    if (*gcPtr != nullptr) {
        Tk_FreeGC(dv->display, *gcPtr);
    }
    *gcPtr = gc;
}

// Renews what depends on options or font: contexts, scroll unit and requested size. The row layout
// is just marked stale here and rebuilt when next needed.
void DiffviewWorldChanged(ClientData clientData)
{
    auto *dv = static_cast<Diffview *>(clientData);
    // An empty foreground colour of the changed, deleted or added lines
    // draws them in -foreground.
    auto colour = [dv](XColor *c) { return c != nullptr ? c : dv->fgColorPtr; };
    MakeGC(dv, &dv->normGC, dv->fgColorPtr);
    MakeGC(dv, &dv->addFgGC, colour(dv->addFgColorPtr));
    MakeGC(dv, &dv->delFgGC, colour(dv->delFgColorPtr));
    MakeGC(dv, &dv->chgFgGC, colour(dv->chgFgColorPtr));
    dv->flags |= FONT_CHANGED;
    dv->xScrollUnit = Tk_TextWidth(dv->tkfont, "0", 1);
    // xScrollUnit is used as a divisor in scrolling and paging, so it must not be 0.
    if (dv->xScrollUnit == 0) {
        dv->xScrollUnit = 1;
    }
    // The sums are made in 64 bits and then clamped, as a very large -width or -height plus the
    // inset could overflow an int.
    Tk_GeometryRequest(dv->tkwin, TvClampInt(dv->width + 2LL * dv->inset),
                       TvClampInt(dv->height + 2LL * dv->inset));
    Tk_SetInternalBorder(dv->tkwin, dv->inset);
    dv->flags |= UPDATE_V_SCROLLBAR | UPDATE_H_SCROLLBAR;
    EventuallyRedraw(dv);
}

int ConfigureDiffview(Tcl_Interp *interp, Diffview *dv, int objc, Tcl_Obj *const objv[])
{
    Tk_SavedOptions saved;
    // With a place for the saved values, Tk_SetOptions puts the old options back itself when one
    // is bad, so the widget stays as it was. Nothing after it can fail, hence the saved values are
    // freed at once.
    if (Tk_SetOptions(interp, reinterpret_cast<char *>(dv), dv->optionTable, objc, objv,
                      dv->tkwin, &saved, nullptr) != TCL_OK) {
        return TCL_ERROR;
    }
    Tk_FreeSavedOptions(&saved);
    Tk_SetBackgroundFromBorder(dv->tkwin, dv->normalBorder);
    if (dv->highlightWidth < 0) {
        dv->highlightWidth = 0;
    }
    // Must be set before DiffviewWorldChanged, which uses it for the requested size.
    dv->inset = dv->highlightWidth + dv->borderWidth;
    if (dv->fontObj != dv->tklastfont) {
        dv->flags |= FONT_CHANGED;
        if (dv->tklastfont != nullptr) {
            Tcl_DecrRefCount(dv->tklastfont);
        }
        dv->tklastfont = dv->fontObj;
        Tcl_IncrRefCount(dv->tklastfont);
    }
    DiffviewWorldChanged(dv);
    return TCL_OK;
}

void DisplayDiffview(ClientData clientData)
{
    auto *dv = static_cast<Diffview *>(clientData);
    Tk_Window tkwin = dv->tkwin;
    // Cleared first, so that a change made from here on can queue another redraw.
    dv->flags &= ~REDRAW_PENDING;
    if (dv->flags & WIDGET_DELETED) {
        return;
    }
    DiffviewUpdateLayout(dv);
    // The scroll commands run scripts, which may destroy this widget. The hold keeps the record
    // readable, so the flags can be tested after each command.
    Tcl_Preserve(dv);
    if (dv->flags & UPDATE_V_SCROLLBAR) {
        DiffviewUpdateLayout(dv);
        ComputeLineGeometry(dv);
        if (dv->yScrollCmd != nullptr) {
            double first = 0.0, last = 1.0;
            if (dv->maxHeight > 0) {
                first = static_cast<double>(dv->yOffset) / dv->maxHeight;
                last = std::min(1.0, static_cast<double>(dv->yOffset + ViewHeight(dv)) /
                                         dv->maxHeight);
            }
            TvCallScrollCommand(dv->interp, dv->yScrollCmd, first, last,
                              "\n    (vertical scrolling command executed by diffview)");
            // A destroyed or unmapped window must not be drawn on. The update bits are still set
            // on this way out, so the scrollbars are reported at the next redraw.
            if ((dv->flags & WIDGET_DELETED) || !Tk_IsMapped(tkwin)) {
                Tcl_Release(dv);
                return;
            }
        }
    }
    if (dv->flags & UPDATE_H_SCROLLBAR) {
        UpdateWidth(dv);
        if (dv->xScrollCmd != nullptr) {
            double first = 0.0, last = 1.0;
            if (dv->maxWidth > 0) {
                first = static_cast<double>(dv->xOffset) / dv->maxWidth;
                last = std::min(1.0, static_cast<double>(dv->xOffset + ViewWidth(dv)) /
                                         dv->maxWidth);
            }
            TvCallScrollCommand(dv->interp, dv->xScrollCmd, first, last,
                              "\n    (horizontal scrolling command executed by diffview)");
            if ((dv->flags & WIDGET_DELETED) || !Tk_IsMapped(tkwin)) {
                Tcl_Release(dv);
                return;
            }
        }
    }
    dv->flags &= ~(REDRAW_PENDING | UPDATE_V_SCROLLBAR | UPDATE_H_SCROLLBAR);
    Tcl_Release(dv);
    // A scroll command may have changed the texts or the font.
    DiffviewUpdateLayout(dv);
    UpdateWidth(dv);

    int winWidth = Tk_Width(tkwin), winHeight = Tk_Height(tkwin);
    if (winWidth <= 0 || winHeight <= 0) {
        return;
    }
    // Off-screen drawing avoids flicker, but a pixmap of a huge window can
    // exhaust the X server (BadAlloc ends the process): those draw directly.
    bool direct = TvDrawsDirectly(winWidth, winHeight);
    Drawable pixmap = direct ? Tk_WindowId(tkwin)
                             : Tk_GetPixmap(dv->display, Tk_WindowId(tkwin), winWidth, winHeight,
                                            Tk_Depth(tkwin));
    Tk_Fill3DRectangle(tkwin, pixmap, dv->normalBorder, 0, 0, winWidth, winHeight, 0,
                       TK_RELIEF_FLAT);
    const DiffviewLayout &wv = dv->worldview;
    for (int l = dv->topLine; l <= dv->btmLine && l < wv.numLines; l++) {
        const DiffviewLayoutLine &w = wv.lines[l];
        // The baseline of the row. With inset 3, 15 pixel rows, ascent 12 and yOffset 45, row 3
        // has y = 3 + 45 + 12 - 45 = 15, and its background starts at 15 - 12 = 3, just inside the
        // inset.
        int y = dv->inset + l * dv->lineHeight + dv->lineAscent - dv->yOffset;
        int x = dv->inset - dv->xOffset;
        XColor *bg = nullptr;
        GC gc = dv->normGC;
        switch (w.style) {
        case 'c':
            bg = dv->chgBgColorPtr;
            gc = dv->chgFgGC;
            break;
        case 'd':
            bg = dv->delBgColorPtr;
            gc = dv->delFgGC;
            break;
        case 'a':
            bg = dv->addBgColorPtr;
            gc = dv->addFgGC;
            break;
        }
        // Unchanged rows, and styles whose background option is empty, keep the widget background
        // painted above.
        if (bg != nullptr) {
            GC bgGC = Tk_GCForColor(bg, pixmap);
            // The rectangle starts at the scrolled x, so it must be wider than the window. With
            // window width 306, inset 3, widest row 500 and xOffset 203, it runs from -200 to 310
            // and covers the right edge.
            XFillRectangle(dv->display, pixmap, bgGC, x, y - dv->lineAscent,
                           static_cast<unsigned>(std::max(winWidth, dv->maxWidth) + 10),
                           static_cast<unsigned>(dv->lineHeight));
        }
        const char *text;
        int len;
        // Blank rows stop here: their background is already painted, which is how a gap in the
        // side-by-side layout gets its colour.
        if (!WorldLineText(dv, l, &text, &len)) {
            continue;
        }
        Tk_DrawChars(dv->display, pixmap, gc, dv->tkfont, text, len, x, y);
        if (w.style == 'd' && dv->overStrDel) {
            int width = Tk_TextWidth(dv->tkfont, text, len);
            // Half the ascent above the baseline puts the line through the middle of the letters;
            // it runs 5 pixels past the text.
            int ly = y - dv->lineAscent / 2;
            XDrawLine(dv->display, pixmap, gc, x, ly, x + width + 5, ly);
        }
    }
    // Drawn after the rows, so that border and highlight ring cover the parts of scrolled rows
    // that reach into the inset.
    Tk_Draw3DRectangle(tkwin, pixmap, dv->normalBorder, dv->highlightWidth, dv->highlightWidth,
                       winWidth - 2 * dv->highlightWidth, winHeight - 2 * dv->highlightWidth,
                       dv->borderWidth, dv->relief);
    if (dv->highlightWidth > 0) {
        XColor *color = (dv->flags & GOT_FOCUS) ? dv->highlightColor : dv->highlightBgColor;
        GC gc = Tk_GCForColor(color, pixmap);
        Tk_DrawFocusHighlight(tkwin, gc, dv->highlightWidth, pixmap);
    }
    if (!direct) {
        XCopyArea(dv->display, pixmap, Tk_WindowId(tkwin), dv->normGC, 0, 0,
                  static_cast<unsigned>(winWidth), static_cast<unsigned>(winHeight), 0, 0);
        Tk_FreePixmap(dv->display, pixmap);
    }
}

// Runs through Tcl_EventuallyFree once no Tcl_Preserve holds the record. The options are freed
// while tkwin can still be used, and only then is the hold taken in DiffviewObjCmd given back.
void DestroyDiffview(char *memPtr)
{
    auto *dv = reinterpret_cast<Diffview *>(memPtr);
    for (DiffviewBuffer &b : dv->buffer) {
        if (b.textObj != nullptr) {
            Tcl_DecrRefCount(b.textObj);
        }
        DiffviewLinesFree(b.lineLimits);
    }
    DiffviewDiffsFree(dv->diffsPtr);
    ckfree(dv->worldview.lines);
    for (GC gc : {dv->normGC, dv->addFgGC, dv->delFgGC, dv->chgFgGC}) {
        if (gc != nullptr) {
            Tk_FreeGC(dv->display, gc);
        }
    }
    if (dv->tklastfont != nullptr) {
        Tcl_DecrRefCount(dv->tklastfont);
    }
    Tk_FreeConfigOptions(reinterpret_cast<char *>(dv), dv->optionTable, dv->tkwin);
    Tcl_Release(dv->tkwin);
    ckfree(dv);
}

void DiffviewEventProc(ClientData clientData, XEvent *eventPtr)
{
    auto *dv = static_cast<Diffview *>(clientData);
    switch (eventPtr->type) {
    case Expose:
        EventuallyRedraw(dv);
        break;
    case FocusIn:
    case FocusOut:
        // NotifyInferior means the focus moved between this window and a child of it, which does
        // not change the highlight.
        if (eventPtr->xfocus.detail != NotifyInferior) {
            if (eventPtr->type == FocusIn) {
                dv->flags |= GOT_FOCUS;
            } else {
                dv->flags &= ~GOT_FOCUS;
            }
            EventuallyRedraw(dv);
        }
        break;
    case ConfigureNotify:
        dv->flags |= UPDATE_V_SCROLLBAR | UPDATE_H_SCROLLBAR;
        {
            // Re-clamp the top line to the new window height.
            int top = dv->topLine;
            // ChangeDiffviewView returns early when the top row stays the same, but a new height
            // also changes btmLine and fullLines. As requests are clamped to 0 or more, -1 never
            // matches and the geometry is always recomputed.
            dv->topLine = -1;
            ChangeDiffviewView(dv, top);
        }
        EventuallyRedraw(dv);
        break;
    case DestroyNotify:
        if ((dv->flags & WIDGET_DELETED) == 0) {
            // Set before the command is deleted, because that calls DiffviewCmdDeletedProc, which
            // would otherwise destroy the window a second time.
            dv->flags |= WIDGET_DELETED;
            Tcl_DeleteCommandFromToken(dv->interp, dv->widgetCmd);
            if (dv->flags & REDRAW_PENDING) {
                Tcl_CancelIdleCall(DisplayDiffview, dv);
            }
            Tcl_EventuallyFree(dv, DestroyDiffview);
        }
        break;
    }
}

// Deleting or renaming away the widget command takes the window with it. The window's
// DestroyNotify event then does the actual cleanup, so both ways of ending a widget share one
// path.
void DiffviewCmdDeletedProc(ClientData clientData)
{
    auto *dv = static_cast<Diffview *>(clientData);
    if ((dv->flags & WIDGET_DELETED) == 0) {
        Tk_DestroyWindow(dv->tkwin);
    }
}

const char indexMessage[] =
    "\": should be \"#n\" for diff, or an integer value for line number";

// Reads an index: "#n" (the n-th operation, from 1) sets *diffPtr to n-1;
// an integer sets *linePtr and *diffPtr to -1.
int DiffviewGetIndex(Tcl_Interp *interp, Diffview *dv, Tcl_Obj *obj, int *linePtr,
                     int *diffPtr)
{
    const char *s = Tcl_GetString(obj);
    *diffPtr = -1;
    if (s[0] == '#') {
        const char *p = s + 1;
        long n = 0;
        bool ok = *p != '\0';
        for (; *p != '\0' && ok; p++) {
            if (*p < '0' || *p > '9') {
                // Further digits are still checked but no longer added once n has reached
                // 1000000000, so a long run of digits cannot make it grow without end.
                ok = false;
            } else if (n < 1000000000L) {
                n = n * 10 + (*p - '0');
            }
        }
        if (!ok || n <= 0) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("bad index \"%s%s", s, indexMessage));
            return TCL_ERROR;
        }
        // The count belongs to the current layout, so callers run DiffviewUpdateLayout first.
        // Without both texts there are no operations, and every "#n" is refused.
        if (dv->diffsPtr == nullptr || n > dv->diffsPtr->numDiffs) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("diff \"%s\" doesn't exist", s));
            return TCL_ERROR;
        }
        *diffPtr = static_cast<int>(n) - 1;
        *linePtr = -1;
        return TCL_OK;
    }
    if (Tcl_GetIntFromObj(nullptr, obj, linePtr) != TCL_OK) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("bad index \"%s%s", s, indexMessage));
        return TCL_ERROR;
    }
    return TCL_OK;
}

Tcl_Obj *FourInts(int a, int b, int c, int d)
{
    Tcl_Obj *items[4] = {Tcl_NewIntObj(a), Tcl_NewIntObj(b), Tcl_NewIntObj(c),
                         Tcl_NewIntObj(d)};
    return Tcl_NewListObj(4, items);
}

// Boxes are left, top, right, bottom in world pixels, independent of scrolling. An operation on
// rows 3 to 5 with 15 pixel rows spans 45 to 90, its width being that of its widest row.
int BboxOp(Tcl_Interp *interp, Diffview *dv, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "index");
        return TCL_ERROR;
    }
    DiffviewUpdateLayout(dv);
    UpdateWidth(dv);
    if (strcmp(Tcl_GetString(objv[2]), "all") == 0) {
        Tcl_SetObjResult(interp, FourInts(0, 0, dv->maxWidth, dv->maxHeight));
        return TCL_OK;
    }
    int line, diff;
    if (DiffviewGetIndex(interp, dv, objv[2], &line, &diff) != TCL_OK) {
        // DiffviewGetIndex knows nothing of the word "all", so its message is extended here.
        Tcl_AppendResult(interp, " or all", nullptr);
        return TCL_ERROR;
    }
    if (diff >= 0) {
        const DiffviewDiffOp &op = dv->diffsPtr->ops[diff];
        int w = 0;
        for (int l = op.fromWorld; l >= 0 && l <= op.toWorld; l++) {
            w = std::max(w, WorldLineWidth(dv, l));
        }
        Tcl_SetObjResult(interp, FourInts(0, op.fromWorld * dv->lineHeight, w,
                                          (op.toWorld + 1) * dv->lineHeight));
        return TCL_OK;
    }
    // A negative number gives an empty result and no error. A number past the last row gets a box
    // of width 0 at the place the row would have.
    if (line < 0) {
        return TCL_OK;
    }
    int w = line < dv->worldview.numLines ? WorldLineWidth(dv, line) : 0;
    Tcl_SetObjResult(interp, FourInts(0, line * dv->lineHeight, w, (line + 1) * dv->lineHeight));
    return TCL_OK;
}

// With no option it describes them all, with one name that option, and with name and value pairs
// it sets them.
int ConfigureOp(Tcl_Interp *interp, Diffview *dv, int objc, Tcl_Obj *const objv[])
{
    if (objc <= 3) {
        Tcl_Obj *info = Tk_GetOptionInfo(interp, reinterpret_cast<char *>(dv), dv->optionTable,
                                         objc == 3 ? objv[2] : nullptr, dv->tkwin);
        if (info == nullptr) {
            return TCL_ERROR;
        }
        Tcl_SetObjResult(interp, info);
        return TCL_OK;
    }
    return ConfigureDiffview(interp, dv, objc - 2, objv + 2);
}

int DiffsOp(Tcl_Interp *interp, Diffview *dv, int objc, Tcl_Obj *const objv[])
{
    // The index of the word is passed to the engine as the form, so this order must match its form
    // constants, of which DIFFS_STD is the default.
    static const char *const forms[] = {"-std", "-debug", "-number", nullptr};
    if (objc > 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "?-std? ?-debug? ?-number?");
        return TCL_ERROR;
    }
    int form = DIFFS_STD;
    if (objc == 3 &&
        Tcl_GetIndexFromObj(interp, objv[2], forms, "option", 0, &form) != TCL_OK) {
        return TCL_ERROR;
    }
    DiffviewUpdateLayout(dv);
    std::string out;
    DiffviewDiffsFormat(dv->diffsPtr, dv->buffer[0].lineLimits, dv->buffer[1].lineLimits,
                        dv->diffdir, form, out);
    // Tcl takes the length as an int, so a longer text is refused, not cut.
    if (out.size() > INT_MAX) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("diff text too long", -1));
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(out.data(), static_cast<int>(out.size())));
    return TCL_OK;
}

int ScanOp(Tcl_Interp *interp, Diffview *dv, int objc, Tcl_Obj *const objv[])
{
    bool mark;
    int x, y;
    if (TvReadScanWords(interp, objc, objv, &mark, &x, &y) != TCL_OK) {
        return TCL_ERROR;
    }
    DiffviewUpdateLayout(dv);
    UpdateWidth(dv);
    if (mark) {
        dv->scanMarkX = x;
        dv->scanMarkY = y;
        dv->scanMarkXStart = dv->xOffset;
        dv->scanMarkYStart = dv->topLine;
        return TCL_OK;
    }
    if (dv->lineHeight > 0) {
        // The view moves ten times as far as the pointer: dragging from 100 up to 70 with 15 pixel
        // rows scrolls 30 * 10 / 15 = 20 rows down. The product is 64 bits wide, since the
        // coordinates can be any int.
        long long top =
            dv->scanMarkYStart + ((static_cast<long long>(dv->scanMarkY) - y) * 10) / dv->lineHeight;
        int largest = dv->worldview.numLines - dv->fullLines;
        if (top > largest) {
            // Past an end the mark is moved to the pointer, so that dragging back scrolls at once
            // and need not first make up the overshoot. The lower bound is tested second: 4 rows
            // in a view of 6 give -2 here and then 0.
            top = dv->scanMarkYStart = largest;
            dv->scanMarkY = y;
        }
        if (top < 0) {
            top = dv->scanMarkYStart = 0;
            dv->scanMarkY = y;
        }
        ChangeDiffviewView(dv, top);
    }
    long long offset = dv->scanMarkXStart + (static_cast<long long>(dv->scanMarkX) - x) * 10;
    // Equal to maxWidth minus the view width. It is negative when all rows fit, and the next test
    // then turns the offset into 0.
    int limit = dv->maxWidth + 2 * dv->inset - Tk_Width(dv->tkwin);
    if (offset > limit) {
        offset = dv->scanMarkXStart = limit;
        dv->scanMarkX = x;
    }
    if (offset < 0) {
        offset = dv->scanMarkXStart = 0;
        dv->scanMarkX = x;
    }
    offset -= offset % dv->xScrollUnit;
    if (offset != dv->xOffset) {
        dv->xOffset = static_cast<int>(offset);
        dv->flags |= UPDATE_H_SCROLLBAR;
        EventuallyRedraw(dv);
    }
    return TCL_OK;
}

int SeeOp(Tcl_Interp *interp, Diffview *dv, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "index");
        return TCL_ERROR;
    }
    DiffviewUpdateLayout(dv);
    int line, diff;
    if (DiffviewGetIndex(interp, dv, objv[2], &line, &diff) != TCL_OK) {
        return TCL_ERROR;
    }
    int first = line, last = line;
    if (diff >= 0) {
        first = dv->diffsPtr->ops[diff].fromWorld;
        last = dv->diffsPtr->ops[diff].toWorld;
    }
    int numLines = dv->worldview.numLines;
    // Rows past the end mean the last row; a negative number, an empty world or an operation
    // without rows means row 0.
    if (first >= numLines) {
        first = last = numLines - 1;
    }
    if (first < 0) {
        first = last = 0;
    }
    // A first row already in the drawn range causes no scrolling. Otherwise a range that fits is
    // centred: rows 50 to 54 with 20 full rows have their middle at 52, so the top row becomes 42.
    // A taller range starts at the top of the view.
    if (first < dv->topLine || first > dv->btmLine) {
        if (last - first < dv->fullLines) {
            int m = (first + last) / 2;
            ChangeDiffviewView(dv, m < dv->fullLines / 2 ? 0 : m - dv->fullLines / 2);
        } else {
            ChangeDiffviewView(dv, first);
        }
    }
    return TCL_OK;
}

// The text to keep for OBJ.  A byte array without its string (a file read
// in binary) would be held twice once the lines point into its string: when
// its bytes are all ASCII (so that they are that string) a new string of
// them is kept instead, and the byte array goes when the script drops it.
Tcl_Obj *AsciiTextOf(Tcl_Obj *obj)
{
    static const Tcl_ObjType *byteArrayType = Tcl_GetObjType("bytearray");
    if (obj->bytes != nullptr || obj->typePtr == nullptr ||
        obj->typePtr != byteArrayType) {
        return obj;
    }
    int length;
    const unsigned char *bytes = Tcl_GetByteArrayFromObj(obj, &length);
    for (int i = 0; i < length; i++) {
        // Tcl stores a zero byte and the bytes above 127 as two bytes each in its strings, so for
        // them the array is not its own string form.
        if (bytes[i] == 0 || bytes[i] > 127) {
            return obj;
        }
    }
    return Tcl_NewStringObj(reinterpret_cast<const char *>(bytes), length);
}

int TextOp(Tcl_Interp *interp, Diffview *dv, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3 && objc != 4) {
        Tcl_WrongNumArgs(interp, 2, objv, "bufferNum ?string?");
        return TCL_ERROR;
    }
    int num;
    if (Tcl_GetIntFromObj(nullptr, objv[2], &num) != TCL_OK || (num != 1 && num != 2)) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("bad buffer number \"%s\": should be 1 or 2",
                                               Tcl_GetString(objv[2])));
        return TCL_ERROR;
    }
    DiffviewBuffer &b = dv->buffer[num - 1];
    // Without a new string this is a query; a text that was never set gives an empty result.
    if (objc == 3) {
        if (b.textObj != nullptr) {
            Tcl_SetObjResult(interp, b.textObj);
        }
        return TCL_OK;
    }
    // The old text goes before the new one is copied, so that the copy can
    // take its place; the argument is held meanwhile, as it may be the old
    // text itself.
    Tcl_Obj *argObj = objv[3];
    Tcl_IncrRefCount(argObj);
    if (b.textObj != nullptr) {
        Tcl_DecrRefCount(b.textObj);
        b.textObj = nullptr;
    }
    DiffviewLinesFree(b.lineLimits);
    b.lineLimits = nullptr;
    Tcl_Obj *textObj = AsciiTextOf(argObj);
    // Taken before the argument is released, because AsciiTextOf may have returned the argument
    // itself. A string it made has no reference yet, and this gives it one.
    Tcl_IncrRefCount(textObj);
    Tcl_DecrRefCount(argObj);
    b.textObj = textObj;
    // The lines point into the string: make it now, while it is ours.
    Tcl_GetString(textObj);
    EventuallyRedraw(dv);
    Tcl_SetObjResult(interp, textObj);
    return TCL_OK;
}

// Standard Tk scroll forms: moveto f, scroll n units|pages.  Returns the
// type Tk_GetScrollInfoObj gives.
int XviewOp(Tcl_Interp *interp, Diffview *dv, int objc, Tcl_Obj *const objv[])
{
    DiffviewUpdateLayout(dv);
    UpdateWidth(dv);
    int viewWidth = ViewWidth(dv);
    if (objc == 2) {
        double first = 0.0, last = 1.0;
        if (dv->maxWidth > 0) {
            first = static_cast<double>(dv->xOffset) / dv->maxWidth;
            last = std::min(1.0, static_cast<double>(viewWidth + dv->xOffset) / dv->maxWidth);
        }
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("%g %g", first, last));
        return TCL_OK;
    }
    // The short form "xview n" counts scroll units, not pixels.
    if (objc == 3) {
        int n;
        if (Tcl_GetIntFromObj(interp, objv[2], &n) != TCL_OK) {
            return TCL_ERROR;
        }
        SetXOffset(dv, static_cast<long long>(n) * dv->xScrollUnit);
        return TCL_OK;
    }
    double fraction;
    int count;
    switch (Tk_GetScrollInfoObj(interp, objc, objv, &fraction, &count)) {
    case TK_SCROLL_ERROR:
        return TCL_ERROR;
    case TK_SCROLL_MOVETO:
        SetXOffset(dv, TvClampInt(TvFractionOf(dv->maxWidth, fraction, 0.5)));
        break;
    case TK_SCROLL_PAGES: {
        // A page keeps two units of the old view in sight: 300 pixels with a unit of 7 hold 42
        // units, so it moves 40 units or 280 pixels. Below three units that would be no movement
        // or movement backwards, so a page is then one unit.
        int units = viewWidth / dv->xScrollUnit;
        if (units < 3) {
            SetXOffset(dv, dv->xOffset + static_cast<long long>(count) * dv->xScrollUnit);
        } else {
            SetXOffset(dv, dv->xOffset +
                               static_cast<long long>(count) * dv->xScrollUnit * (units - 2));
        }
        break;
    }
    case TK_SCROLL_UNITS:
        SetXOffset(dv, dv->xOffset + static_cast<long long>(count) * dv->xScrollUnit);
        break;
    }
    return TCL_OK;
}

int YviewOp(Tcl_Interp *interp, Diffview *dv, int objc, Tcl_Obj *const objv[])
{
    DiffviewUpdateLayout(dv);
    // maxHeight is the row height times the number of rows, so this is the number of rows.
    int lines = dv->lineHeight > 0 ? dv->maxHeight / dv->lineHeight : 0;
    if (objc == 2) {
        double first = 0.0, last = 1.0;
        if (dv->maxHeight > 0 && lines > 0) {
            first = static_cast<double>(dv->topLine) / lines;
            last = std::min(1.0, static_cast<double>(dv->topLine + dv->fullLines) / lines);
        }
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("%g %g", first, last));
        return TCL_OK;
    }
    if (objc == 3) {
        int n;
        if (Tcl_GetIntFromObj(interp, objv[2], &n) != TCL_OK) {
            return TCL_ERROR;
        }
        ChangeDiffviewView(dv, n);
        return TCL_OK;
    }
    double fraction;
    int count;
    switch (Tk_GetScrollInfoObj(interp, objc, objv, &fraction, &count)) {
    case TK_SCROLL_ERROR:
        return TCL_ERROR;
    case TK_SCROLL_MOVETO:
        ChangeDiffviewView(dv, TvClampInt(TvFractionOf(lines, fraction, 0.5)));
        break;
    case TK_SCROLL_PAGES:
        // Paging keeps two rows of the old view in sight, for example 18 rows for a view of 20. A
        // view of one or two rows moves a single row, so that paging still gets ahead.
        if (dv->fullLines > 2) {
            ChangeDiffviewView(dv, dv->topLine + static_cast<long long>(count) * (dv->fullLines - 2));
        } else {
            ChangeDiffviewView(dv, static_cast<long long>(dv->topLine) + count);
        }
        break;
    case TK_SCROLL_UNITS:
        ChangeDiffviewView(dv, static_cast<long long>(dv->topLine) + count);
        break;
    }
    return TCL_OK;
}

int DiffviewWidgetObjCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                         Tcl_Obj *const objv[])
{
    static const char *const commandNames[] = {"bbox", "cget", "configure", "diffs", "scan",
                                               "see",  "text", "xview",     "yview", nullptr};
    // Must list the subcommands in the order of commandNames, as the looked-up index is used
    // directly in the switch.
    enum { BBOX, CGET, CONFIGURE, DIFFS, SCAN, SEE, TEXT, XVIEW, YVIEW };
    auto *dv = static_cast<Diffview *>(clientData);
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "option ?arg arg ...?");
        return TCL_ERROR;
    }
    int index;
    if (Tcl_GetIndexFromObj(interp, objv[1], commandNames, "option", 0, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    // Keeps the record alive until the operation has returned, even if the widget is destroyed
    // meanwhile. Each case therefore sets result and breaks, so that the release below is reached.
    Tcl_Preserve(dv);
    int result = TCL_OK;
    switch (index) {
    case BBOX:
        result = BboxOp(interp, dv, objc, objv);
        break;
    case CGET: {
        if (objc != 3) {
            Tcl_WrongNumArgs(interp, 2, objv, "option");
            result = TCL_ERROR;
            break;
        }
        Tcl_Obj *value = Tk_GetOptionValue(interp, reinterpret_cast<char *>(dv),
                                           dv->optionTable, objv[2], dv->tkwin);
        if (value == nullptr) {
            result = TCL_ERROR;
        } else {
            Tcl_SetObjResult(interp, value);
        }
        break;
    }
    case CONFIGURE:
        result = ConfigureOp(interp, dv, objc, objv);
        break;
    case DIFFS:
        result = DiffsOp(interp, dv, objc, objv);
        break;
    case SCAN:
        result = ScanOp(interp, dv, objc, objv);
        break;
    case SEE:
        result = SeeOp(interp, dv, objc, objv);
        break;
    case TEXT:
        result = TextOp(interp, dv, objc, objv);
        break;
    case XVIEW:
        result = XviewOp(interp, dv, objc, objv);
        break;
    case YVIEW:
        result = YviewOp(interp, dv, objc, objv);
        break;
    }
    Tcl_Release(dv);
    return result;
}

int DiffviewObjCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "pathName ?options?");
        return TCL_ERROR;
    }
    Tk_Window tkwin = Tk_CreateWindowFromPath(interp, Tk_MainWindow(interp),
                                              Tcl_GetString(objv[1]), nullptr);
    if (tkwin == nullptr) {
        return TCL_ERROR;
    }
    auto *dv = reinterpret_cast<Diffview *>(ckalloc(sizeof(Diffview)));
    // The destroy and layout code takes null as "not there" for texts, contexts and operations, so
    // the record must be zero before anything can fail.
    memset(dv, 0, sizeof(Diffview));
    dv->tkwin = tkwin;
    dv->display = Tk_Display(tkwin);
    dv->interp = interp;
    dv->widgetCmd = Tcl_CreateObjCommand(interp, Tk_PathName(tkwin), DiffviewWidgetObjCmd, dv,
                                         DiffviewCmdDeletedProc);
    dv->optionTable = Tk_CreateOptionTable(interp, optionSpecs);
    dv->diffdir = DIFF_1TO2;
    dv->relief = TK_RELIEF_SUNKEN;
    dv->xScrollUnit = 1;
    dv->worldview.maxLines = initialWorldLines;
    dv->worldview.lines = reinterpret_cast<DiffviewLayoutLine *>(
        ckalloc(sizeof(DiffviewLayoutLine) * initialWorldLines));
    // Keeps the window structure valid until DestroyDiffview has freed the options, which may be
    // after the window itself is destroyed.
    Tcl_Preserve(tkwin);
    // The class must be set before Tk_InitOptions, which uses it to look up defaults in the option
    // database.
    Tk_SetClass(tkwin, "Diffview");
    Tk_SetClassProcs(tkwin, &diffviewClass, dv);
    // In place before the options are read: if they fail, Tk_DestroyWindow below brings a
    // DestroyNotify to the handler, and that frees the record and deletes the command.
    Tk_CreateEventHandler(tkwin, ExposureMask | StructureNotifyMask | FocusChangeMask,
                          DiffviewEventProc, dv);
    if (Tk_InitOptions(interp, reinterpret_cast<char *>(dv), dv->optionTable, tkwin) != TCL_OK ||
        ConfigureDiffview(interp, dv, objc - 2, objv + 2) != TCL_OK) {
        Tk_DestroyWindow(tkwin);
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(Tk_PathName(tkwin), -1));
    return TCL_OK;
}

}  // namespace

// Registers the widget command, then sources its Tcl script, so TalvenorGUI::library must be set
// beforehand. Any outcome of the script other than TCL_OK is reported as TCL_ERROR.
int TvDiffview_Init(Tcl_Interp *interp)
{
    Tcl_CreateObjCommand(interp, "Talvenor::Diffview", DiffviewObjCmd, nullptr, nullptr);
    return Tcl_EvalEx(interp, "source [file join $TalvenorGUI::library scripts diffview.tcl]",
                      -1, 0) == TCL_OK
               ? TCL_OK
               : TCL_ERROR;
}
