// Cell styles of the table view: creation, references, the parts every
// kind shares (colours, graphics contexts, the cell's frame) and the
// textbox kind.
#include <cstddef>
#include <cstring>

#include <algorithm>
#include <string>

#include "kezTableView.h"
#include "kezText.h"

namespace {

// A textbox style record. The common part comes first, so that procedures handed a
// TableViewCellStyle pointer can cast it back to this type; moving base would break those casts.
// Creation allocates the record at the size given in its class entry and fills in starting values,
// the option table then writes into it by offset, and the configure procedure derives the graphics
// contexts. Measuring leaves sizes in the cell, and drawing depends on them.
struct TextBoxStyle {
    TableViewCellStyle base;
    Tcl_Obj *editorObjPtr;  // "-editor": stored for the binding scripts.
    // A KEZ_SIDE value telling where the icon stands in relation to the text. It decides whether
    // measuring adds up widths or heights.
    int side;
};

// Offsets are taken in the whole textbox record, so a common field is reached as base.gap and one
// of the kind's own as side.
#define OFF(f) static_cast<int>(offsetof(TextBoxStyle, f))
#define DSD KEZ_OPT_F_DONT_SET_DEFAULT

// The two bitmask rows, -activecolors and -edit, write into the same flags word and are kept apart
// by their masks. Synonym rows have no field and lead to the real row through its database name.
// Colours used for contexts have no KEZ_OPT_F_NULL_OK, because TextGC reads their pixel without a
// test; altBg, highlightBg and iconPtr may be null and are tested where they are used.
Kez_ConfigSpec textBoxSpecs[] = {
    {KEZ_OPT_BACKGROUND, "-activebackground", "activeBackground",
     "ActiveBackground", "#f2f2f2", OFF(base.activeBg), 0, nullptr},
    {KEZ_OPT_SYNONYM, "-activebg", "activeBackground", nullptr, nullptr, 0,
     0, nullptr},
    {KEZ_OPT_BITMASK, "-activecolors", "activeColors", "ActiveColors", "0",
     OFF(base.flags), DSD, KEZ_OPT_MASK(STYLE_ACTIVE_COLORS)},
    {KEZ_OPT_SYNONYM, "-activefg", "activeForeground", nullptr, nullptr, 0,
     0, nullptr},
    {KEZ_OPT_COLOR, "-activeforeground", "activeForeground",
     "ActiveForeground", "#000000", OFF(base.activeFg), 0, nullptr},
    {KEZ_OPT_RELIEF, "-activerelief", "activeRelief", "ActiveRelief", "flat",
     OFF(base.activeRelief), DSD, nullptr},
    {KEZ_OPT_SYNONYM, "-altbg", "alternateBackground", nullptr, nullptr, 0,
     0, nullptr},
    {KEZ_OPT_BACKGROUND, "-alternatebackground", "alternateBackground",
     "Background", "#f7f7f7", OFF(base.altBg), KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_BACKGROUND, "-background", "background", "Background",
     "#ffffff", OFF(base.normalBg), 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bd", "borderWidth", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bg", "background", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-borderwidth", "borderWidth", "BorderWidth", "1",
     OFF(base.borderWidth), DSD, nullptr},
    {KEZ_OPT_COLOR, "-columnrulecolor", "columnRuleColor", "ColumnRuleColor",
     "#d9d9d9", OFF(base.colRuleColor), 0, nullptr},
    {KEZ_OPT_CURSOR, "-cursor", "cursor", "Cursor", nullptr,
     OFF(base.cursor), KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_BACKGROUND, "-disabledbackground", "disabledBackground",
     "DisabledBackground", "#f7f7f7", OFF(base.disabledBg), 0, nullptr},
    {KEZ_OPT_SYNONYM, "-disabledbg", "disabledBackground", nullptr, nullptr,
     0, 0, nullptr},
    {KEZ_OPT_SYNONYM, "-disabledfg", "disabledForeground", nullptr, nullptr,
     0, 0, nullptr},
    {KEZ_OPT_COLOR, "-disabledforeground", "disabledForeground",
     "DisabledForeground", "#d9d9d9", OFF(base.disabledFg), 0, nullptr},
    {KEZ_OPT_BITMASK, "-edit", "edit", "Edit", "0", OFF(base.flags), DSD,
     KEZ_OPT_MASK(STYLE_EDIT)},
    {KEZ_OPT_SYNONYM, "-fg", "foreground", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_FONT, "-font", "font", "Font", "{Sans Serif} 10",
     OFF(base.font), 0, nullptr},
    {KEZ_OPT_COLOR, "-foreground", "foreground", "Foreground", "#000000",
     OFF(base.normalFg), 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-gap", "gap", "Gap", "3", OFF(base.gap), DSD,
     nullptr},
    {KEZ_OPT_BACKGROUND, "-highlightbackground", "highlightBackground",
     "HighlightBackground", nullptr, OFF(base.highlightBg),
     KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_SYNONYM, "-highlightbg", "highlightBackground", nullptr,
     nullptr, 0, 0, nullptr},
    {KEZ_OPT_SYNONYM, "-highlightfg", "highlightForeground", nullptr,
     nullptr, 0, 0, nullptr},
    {KEZ_OPT_COLOR, "-highlightforeground", "highlightForeground",
     "HighlightForeground", "#cd0000", OFF(base.highlightFg), 0, nullptr},
    {KEZ_OPT_CUSTOM, "-icon", "icon", "Icon", nullptr, OFF(base.iconPtr),
     KEZ_OPT_F_NULL_OK, &kezTableViewIconOption},
    {KEZ_OPT_JUSTIFY, "-justify", "justify", "Justify", "center",
     OFF(base.justify), DSD, nullptr},
    {KEZ_OPT_COLOR, "-rowrulecolor", "rowRuleColor", "RowRuleColor",
     "#d9d9d9", OFF(base.rowRuleColor), 0, nullptr},
    {KEZ_OPT_BACKGROUND, "-selectbackground", "selectBackground",
     "Foreground", "#4a708b", OFF(base.selectBg), 0, nullptr},
    {KEZ_OPT_COLOR, "-selectforeground", "selectForeground", "Background",
     "#ffffff", OFF(base.selectFg), 0, nullptr},
    {KEZ_OPT_OBJ, "-editor", "editor", "Editor", nullptr, OFF(editorObjPtr),
     DSD | KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_SIDE, "-side", "side", "side", "left", OFF(side), DSD, nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

#undef OFF

// A context of one colour in the style's font; text contexts also draw the
// dotted focus frame.
GC TextGC(TableViewCellStyle *sp, XColor *color, GC old, bool dashed = true)
{
    Tk_Window tkwin = sp->viewPtr->tkwin;
    // Tk shares and counts contexts, so each one obtained here has to be given back once: either
    // on the next call through this parameter or in Kez_TableView_ReleaseStyle.
    if (old != nullptr) {
        Tk_FreeGC(sp->viewPtr->display, old);
    }
    XGCValues values;
    unsigned long mask = GCForeground;
    values.foreground = color->pixel;
    if (dashed) {
        // Width 0 selects the thin X line, and a dash value of 1 means one pixel on and one pixel
        // off, which looks dotted. Text and filled rectangles ignore these line attributes, so one
        // context serves for both text and frame.
        values.line_width = 0;
        values.line_style = LineOnOffDash;
        values.dashes = 1;
        mask |= GCLineWidth | GCLineStyle | GCDashList;
    }
    // Without a font the GCFont bit stays out of the mask, so the unset values.font is not read.
    if (sp->font != nullptr) {
        values.font = sp->font->fontClass->id(sp->font);
        mask |= GCFont;
    }
    return Tk_GetGC(tkwin, mask, &values);
}

void TextBoxConfigureProc(TableViewCellStyle *stylePtr)
{
    // A textbox derives nothing from its options but the contexts. The helper also asks for
    // measuring when a changed option affects the size of cells.
    Kez_TableView_StyleGCs(stylePtr, textBoxSpecs);
}

void TextBoxFreeProc(TableViewCellStyle *stylePtr)
{
    // The shared release still reads the option fields and the view pointer, so the record itself
    // has to be freed last.
    Kez_TableView_ReleaseStyle(stylePtr, textBoxSpecs);
    Kez_Free(stylePtr);
}

// Limits a sum to what both the short and the unsigned short fields of a cell can hold: 70000
// becomes 32767 and -3 becomes 0. Without it a very long text would wrap round to a small or
// negative size.
int Clamp16(long v)
{
    return (v < 0) ? 0 : (v > 32767) ? 32767 : static_cast<int>(v);
}

// The lines of TEXT, measured in the style's font: the widest and the sum
// of their line spaces.
void TextExtents(TableViewCellStyle *sp, const char *text, int *wPtr,
                 int *hPtr)
{
    Kez_FontMetrics fm;
    Kez_Font_GetMetrics(sp->font, &fm);
    long w = 0, h = 0;
    // Each pass measures the stretch up to the next newline. A trailing newline counts as one more
    // line: "ab\n" gives two line spaces, the second of zero width, and an empty string gives one.
    for (const char *p = text;;) {
        const char *end = strchr(p, '\n');
        int len = static_cast<int>(end ? end - p : strlen(p));
        w = std::max(w, long(Kez_TextWidth(sp->font, p, len)));
        h += fm.lineSpace;
        if (end == nullptr) {
            break;
        }
        p = end + 1;
    }
    *wPtr = Clamp16(w);
    *hPtr = Clamp16(h);
}

void TextBoxGeometryProc(TableViewCell *cellPtr, TableViewCellStyle *stylePtr)
{
    TableViewCellStyle *sp = stylePtr;
    auto *tp = reinterpret_cast<TextBoxStyle *>(stylePtr);
    // Cleared before formatting, so that a request for measuring raised while the text is being
    // formatted stays set for a later pass.
    cellPtr->flags &= ~ENTRY_GEOMETRY;
    const char *text = Kez_TableView_FormatCell(cellPtr, true);
    // Formatting can end with the cell deleted, and then its size fields must be left alone.
    if (cellPtr->flags & ENTRY_DELETED) {
        return;
    }
    bool hasText = text != nullptr && text[0] != '\0';
    int tw = 0, th = 0;
    if (hasText) {
        TextExtents(sp, text, &tw, &th);
    }
    // The draw procedure reads textHeight back to place the text, so it has to come from the same
    // text and font.
    cellPtr->textWidth = static_cast<short>(tw);
    cellPtr->textHeight = static_cast<short>(th);
    int iw = sp->iconPtr ? sp->iconPtr->width : 0;
    int ih = sp->iconPtr ? sp->iconPtr->height : 0;
    // The gap separates icon and text, so it counts only when both are there.
    int gap = (hasText && sp->iconPtr != nullptr) ? sp->gap : 0;
    long w, h;
    Kez_TableView_BaseSize(cellPtr, sp, &w, &h);
    // Stacked parts add their heights and share the larger width; parts side by side do the
    // opposite. With a 16 by 16 icon, a gap of 3 and a text of 40 by 15, left or right adds 59 by
    // 16 to the base size, top or bottom 40 by 34.
    if (tp->side == KEZ_SIDE_TOP || tp->side == KEZ_SIDE_BOTTOM) {
        h += ih + gap + th;
        w += std::max(tw, iw);
    } else {
        h += std::max(th, ih);
        w += iw + gap + tw;
    }
    cellPtr->width = static_cast<unsigned short>(Clamp16(w));
    cellPtr->height = static_cast<unsigned short>(Clamp16(h));
}

// Draws each line of TEXT from the top-left corner X, Y.
void DrawLines(TableViewCell *cellPtr, Drawable drawable,
               TableViewCellStyle *sp, GC gc, const char *text, int x, int y,
               int avail)
{
    Kez_FontMetrics fm;
    // Lines advance by the same line space that TextExtents summed, so the drawn block is as high
    // as the measured one.
    Kez_Font_GetMetrics(sp->font, &fm);
    std::string line;
    for (const char *p = text;; y += fm.lineSpace) {
        const char *end = strchr(p, '\n');
        line.assign(p, end ? static_cast<size_t>(end - p) : strlen(p));
        // The text drawer takes the middle of a line, not its top, hence the added half line
        // space. DrawLines copies each line first because the drawer expects a terminated string.
        Kez_TableView_DrawCellText(cellPtr, drawable, sp, gc, line.c_str(), x,
                                   y + fm.lineSpace / 2, avail);
        if (end == nullptr) {
            break;
        }
        p = end + 1;
    }
}

// The icon and the text placed by "-side" in the cell's content box.
void TextBoxDrawProc(TableViewCell *cellPtr, Drawable drawable,
                     TableViewCellStyle *stylePtr, int x, int y)
{
    TableViewCellStyle *sp = stylePtr;
    auto *tp = reinterpret_cast<TextBoxStyle *>(stylePtr);
    // A row or column without extent has nothing to paint.
    if (cellPtr->colPtr->size < 1 || cellPtr->rowPtr->size < 1) {
        return;
    }
    TableViewCellColors colors;
    Kez_TableView_CellColors(cellPtr, sp, 1, &colors);
    // The frame fills the cell's background, so it has to be drawn before the icon and the text.
    Kez_TableView_DrawCellFrame(cellPtr, drawable, sp, x, y, &colors);
    TableViewContentBox box = Kez_TableView_ContentBox(cellPtr, sp, x, y);
    const char *text = Kez_TableView_CellText(cellPtr);
    bool hasText = text != nullptr && text[0] != '\0';
    int G = sp->iconPtr ? sp->iconPtr->width : 0;
    int H = sp->iconPtr ? sp->iconPtr->height : 0;
    int T = cellPtr->textHeight;
    int F = hasText ? cellPtr->width - 2 * sp->borderWidth - 10 - G : 0;
    int J = (hasText && sp->iconPtr != nullptr) ? sp->gap : 0;
    int mx = (G >= box.availW) ? box.left : box.left + (box.availW - G) / 2;
    int tx = (F < box.availW) ? box.left + (box.availW - F) / 2 : box.left;
    int ty = (T < box.availH) ? box.top + (box.availH - T) / 2 : box.top;
    int iy = (H < box.availH) ? box.top + (box.availH - H) / 2 : box.top;
    int ix, textX, textY;
    switch (tp->side) {
    case KEZ_SIDE_TOP:
        ix = mx, iy = box.top;
        textX = tx, textY = box.top + H + J;
        break;
    case KEZ_SIDE_RIGHT:
        ix = box.left + F + J;
        textX = box.left, textY = ty;
        break;
    case KEZ_SIDE_BOTTOM:
        ix = mx, iy = box.top + T + J;
        textX = tx, textY = box.top;
        break;
    case KEZ_SIDE_LEFT:
        ix = box.left;
        textX = box.left + G + J, textY = ty;
        break;
    default:
        ix = textX = box.left;
        iy = textY = box.top;
        break;
    }
    // An icon record may have no Tk image; its width and height still take part in the placement
    // above.
    if (sp->iconPtr != nullptr && sp->iconPtr->tkImage != nullptr) {
        Tk_RedrawImage(sp->iconPtr->tkImage, 0, 0, G, H, drawable, ix, iy);
    }
    if (hasText) {
        DrawLines(cellPtr, drawable, sp, colors.gc, text, textX, textY,
                  box.availW - G - J);
    }
}

// The procedures stand in the order configure, geometry, draw, free, identify. The closing null
// means that a textbox has no named parts to identify.
const TableViewStyleClass textBoxClass = {
    "textbox", "TextBoxStyle", sizeof(TextBoxStyle), textBoxSpecs,
    TextBoxConfigureProc, TextBoxGeometryProc, TextBoxDrawProc,
    TextBoxFreeProc, nullptr,
};

// The textbox kind is this unit's; the others come with their unit.
struct TextBoxRegistration {
    // Runs during static initialisation and fills slot 0; Kez_TableView_CreateCellStyle refuses a
    // kind whose slot is still null.
    TextBoxRegistration() { kezTableViewHooks.styleClasses[0] = &textBoxClass; }
} textBoxRegistration;

// The values a new style of each kind starts with.
struct KindDefaults {
    // The whole starting flags word. Bitmask options later change single bits of it and leave the
    // others as they are here.
    unsigned int flags;
    int gap, relief, activeRelief;
};
// Indexed by kind: textbox, checkbox, combobox, imagebox, pushbutton, in the order of the slots in
// styleClasses. Another kind needs a row here, a slot there and a wider range check in
// Kez_TableView_CreateCellStyle.
const KindDefaults kindDefaults[5] = {
    {STYLE_UNDERLINE, 3, TK_RELIEF_FLAT, TK_RELIEF_FLAT},
    {0x102040, 4, TK_RELIEF_FLAT, TK_RELIEF_RAISED},
    {0x2040, 3, TK_RELIEF_FLAT, TK_RELIEF_RAISED},
    {0x2001, 3, TK_RELIEF_FLAT, TK_RELIEF_FLAT},
    {0x3001, 3, TK_RELIEF_RAISED, TK_RELIEF_RAISED},
};

} // namespace

// Gives the cell's own formatted text if it has one and otherwise the table's string for its row
// and column. The result is borrowed: callers do not free it, and it must not be kept past a
// change of the cell's text.
const char *Kez_TableView_CellText(TableViewCell *cellPtr)
{
    if (cellPtr->text != nullptr) {
        return cellPtr->text;
    }
    Kez_Table *table = cellPtr->viewPtr->table;
    // The handles of a deleted row or column must not be passed to the table, so such a cell
    // simply has no text.
    if (table == nullptr || (cellPtr->rowPtr->flags & ENTRY_DELETED) ||
        (cellPtr->colPtr->flags & ENTRY_DELETED)) {
        return nullptr;
    }
    return kez_table_get_string(table, cellPtr->rowPtr->handle,
                                cellPtr->colPtr->handle);
}

// The part of a cell's size that is independent of its content: rule, both borders and padding.
// The 10 and 8 are the 5 pixels left and right and the 4 above and below that
// Kez_TableView_ContentBox takes off again, so the two must change together. With rules and border
// of 1 the base is 13 by 11.
void Kez_TableView_BaseSize(TableViewCell *cellPtr, TableViewCellStyle *sp,
                            long *wPtr, long *hPtr)
{
    *wPtr = cellPtr->colPtr->ruleSize + 2 * sp->borderWidth + 10;
    *hPtr = 2 * sp->borderWidth + cellPtr->rowPtr->ruleSize + 8;
}

// Finds the area inside border and padding and places the measured content in it. For a column of
// 100 with a rule of 1, a border of 1 and x at 0, left is 6 and availW 87. A cell measured 60 wide
// has a contentW of 48 and 39 pixels to spare, so left stays 6, or becomes 25 centred and 45
// right-justified.
TableViewContentBox Kez_TableView_ContentBox(TableViewCell *cellPtr,
                                             TableViewCellStyle *sp, int x,
                                             int y)
{
    int bw = sp->borderWidth;
    int w = cellPtr->colPtr->size - cellPtr->colPtr->ruleSize;
    int h = cellPtr->rowPtr->size - cellPtr->rowPtr->ruleSize;
    TableViewContentBox box;
    box.top = y + bw + 4;
    box.availH = h - 2 * bw - 8;
    int contentH = cellPtr->height - 2 * bw - 8;
    // A row higher than the cell needs centres the content, and availH shrinks to the content's
    // height. Sideways, availW keeps the full inner width and only left moves.
    if (contentH < box.availH) {
        box.top += (box.availH - contentH) / 2;
        box.availH = contentH;
    }
    box.left = x + bw + 5;
    box.availW = w - 2 * bw - 10;
    int contentW = cellPtr->width - 2 * bw - 10;
    if (contentW < box.availW) {
        int d = box.availW - contentW;
        if (sp->justify == TK_JUSTIFY_RIGHT) {
            box.left += d;
        } else if (sp->justify == TK_JUSTIFY_CENTER) {
            box.left += d / 2;
        }
    }
    return box;
}

// Rebuilds the contexts after a configure and decides whether the cells need measuring. SPECS is
// the table just configured, as the modified marks are read from it; with null the contexts are
// rebuilt and nothing is measured.
void Kez_TableView_StyleGCs(TableViewCellStyle *sp, Kez_ConfigSpec *specs)
{
    TableView *viewPtr = sp->viewPtr;
    // Contexts are made for a window, so a view that has lost its window gets none.
    if (viewPtr->tkwin == nullptr) {
        return;
    }
    sp->normalGC = TextGC(sp, sp->normalFg, sp->normalGC);
    sp->activeGC = TextGC(sp, sp->activeFg, sp->activeGC);
    sp->disabledGC = TextGC(sp, sp->disabledFg, sp->disabledGC);
    sp->highlightGC = TextGC(sp, sp->highlightFg, sp->highlightGC);
    sp->selectGC = TextGC(sp, sp->selectFg, sp->selectGC);
    // The rule contexts only fill rectangles and so go without the dashes.
    sp->rowRuleGC = TextGC(sp, sp->rowRuleColor, sp->rowRuleGC, false);
    sp->colRuleGC = TextGC(sp, sp->colRuleColor, sp->colRuleGC, false);
    // Only what changes a cell's extent measures the style's cells again.
    if (specs != nullptr &&
        Kez_ConfigModified(specs, "-font", "-gap", "-borderwidth", "-side",
                           "-icon", "-padx", "-pady", "-boxsize",
                           "-linewidth", "-showvalue", "-showtext",
                           "-onvalue", "-offvalue", "-text", "-variable",
                           "-textvariable", "-iconvariable",
                           "-arrowborderwidth", nullptr)) {
        // The list above names options of several kinds because the kinds share this procedure. An
        // option that changes the size of cells has to be added to it, or cells keep their old
        // extent.
        Kez_TableView_StyleChanged(sp);
    }
    // A changed colour needs no measuring but still has to show.
    Kez_TableView_EventuallyRedraw(viewPtr);
}

void Kez_TableView_StyleChanged(TableViewCellStyle *sp)
{
    TableView *viewPtr = sp->viewPtr;
    // A style takes effect in three ways: set on cells, set on a row or column, or as the view's
    // own style. Each is marked at its own level, so that measuring reaches cells that merely
    // inherit the style.
    for (TableViewCell *cellPtr : *sp->cells) {
        cellPtr->flags |= ENTRY_GEOMETRY;
    }
    for (TableViewRow *rowPtr : *viewPtr->rows) {
        if (rowPtr->stylePtr == sp) {
            rowPtr->flags |= ENTRY_GEOMETRY;
        }
    }
    for (TableViewColumn *colPtr : *viewPtr->columns) {
        if (colPtr->stylePtr == sp) {
            colPtr->flags |= ENTRY_GEOMETRY;
        }
    }
    if (sp == viewPtr->stylePtr) {
        viewPtr->flags |= TV_GEOMETRY;
    }
    viewPtr->flags |= TV_LAYOUT;
    Kez_TableView_EventuallyRedraw(viewPtr);
}

// Gives back what the common part owns but not the record, which the kind's free procedure frees
// afterwards. The options go first, while the record is whole: freeing a variable option removes
// its trace and needs the view pointer and the stored name.
void Kez_TableView_ReleaseStyle(TableViewCellStyle *sp, Kez_ConfigSpec *specs)
{
    TableView *viewPtr = sp->viewPtr;
    Kez_TableView_PrepareOptions(viewPtr);
    Kez_FreeOptions(specs, reinterpret_cast<char *>(sp), viewPtr->display, 0);
    GC *gcs[] = {&sp->activeGC, &sp->normalGC, &sp->disabledGC,
                 &sp->highlightGC, &sp->selectGC, &sp->rowRuleGC,
                 &sp->colRuleGC};
    for (GC *gcPtr : gcs) {
        if (*gcPtr != nullptr) {
            Tk_FreeGC(viewPtr->display, *gcPtr);
            *gcPtr = nullptr;
        }
    }
    // A style deleted by name has already lost its entry and has a null hashPtr, so the entry is
    // not deleted twice. The name points into the entry's key and has to go with it.
    if (sp->hashPtr != nullptr) {
        Kez_DeleteHashEntry(&viewPtr->styleTable, sp->hashPtr);
        sp->hashPtr = nullptr;
        sp->name = nullptr;
    }
    // Cells still naming the style forget it (only at the view's end).
    for (TableViewCell *cellPtr : *sp->cells) {
        if (cellPtr->stylePtr == sp) {
            cellPtr->stylePtr = nullptr;
        }
    }
    delete sp->cells;
    sp->cells = nullptr;
}

void Kez_TableView_CellColors(TableViewCell *cellPtr, TableViewCellStyle *sp,
                              int activeRelief, TableViewCellColors *out)
{
    TableView *viewPtr = sp->viewPtr;
    TableViewRow *rowPtr = cellPtr->rowPtr;
    TableViewColumn *colPtr = cellPtr->colPtr;
    // The flags of cell, row and column are merged, so disabling or highlighting a row or column
    // does the same to each cell in it.
    unsigned int flags = cellPtr->flags | rowPtr->flags | colPtr->flags;
    out->bg = sp->normalBg;
    out->gc = sp->normalGC;
    out->relief = sp->relief;
    // Rows with an odd visibleIndex take the alternate background, if the style has one. It
    // follows the visible order, so stripes stay regular when rows are hidden.
    bool alt = sp->altBg != nullptr && (rowPtr->visibleIndex & 1);
    // The first state that applies wins: disabled, active, selected, highlighted, alternate,
    // normal. The active colours also need STYLE_ACTIVE_COLORS, so without that flag an active
    // cell falls through to the later tests.
    if (flags & ENTRY_DISABLED) {
        out->bg = sp->disabledBg;
        out->gc = sp->disabledGC;
    } else if ((sp->flags & STYLE_ACTIVE_COLORS) &&
               cellPtr == viewPtr->activePtr) {
        out->bg = sp->activeBg;
        out->gc = sp->activeGC;
        // Callers that show activity by other means pass 0 and keep the normal relief; the
        // combobox and pushbutton do so.
        if (activeRelief) {
            out->relief = sp->activeRelief;
        }
    } else if (Kez_TableView_IsSelected(cellPtr)) {
        out->bg = sp->selectBg;
        out->gc = sp->selectGC;
    } else if (flags & ENTRY_HIGHLIGHT) {
        // Without a highlight background only the text colour changes, and the row keeps its
        // stripe.
        out->bg = (sp->highlightBg != nullptr) ? sp->highlightBg
                  : alt                        ? sp->altBg
                                               : sp->normalBg;
        out->gc = sp->highlightGC;
    } else if (alt) {
        out->bg = sp->altBg;
    }
}

void Kez_TableView_DrawCellFrame(TableViewCell *cellPtr, Drawable drawable,
                                 TableViewCellStyle *sp, int x, int y,
                                 const TableViewCellColors *colors)
{
    TableView *viewPtr = sp->viewPtr;
    TableViewRow *rowPtr = cellPtr->rowPtr;
    TableViewColumn *colPtr = cellPtr->colPtr;
    // The rules take the bottom and right strips of the cell. A cell of 100 by 20 with rules of 1
    // fills 99 by 19, then draws the row rule at y + 19 and the column rule at x + 99.
    int h = rowPtr->size - rowPtr->ruleSize;
    int w = colPtr->size - colPtr->ruleSize;
    if (w > 0 && h > 0) {
        Kez_Bg_FillRectangle(viewPtr->tkwin, drawable, colors->bg, x, y, w, h,
                             sp->borderWidth, colors->relief);
    }
    if (rowPtr->ruleSize > 0 && w > 0) {
        XFillRectangle(viewPtr->display, drawable, sp->rowRuleGC, x, y + h,
                       static_cast<unsigned>(w),
                       static_cast<unsigned>(rowPtr->ruleSize));
    }
    if (colPtr->ruleSize > 0 && h > 0) {
        XFillRectangle(viewPtr->display, drawable, sp->colRuleGC, x + w, y,
                       static_cast<unsigned>(colPtr->ruleSize),
                       static_cast<unsigned>(h));
    }
    // The focus frame is dashed in the cell's text colour (the text
    // contexts carry the dashes).
    int bw = sp->borderWidth;
    int fw = w - 2 * bw - 4, fh = h - 2 * bw - 4;
    // The frame shows only while the view has the focus as well. Cells too small for it are left
    // out, since a negative width would turn into a huge unsigned one.
    if (cellPtr == viewPtr->focusPtr && (viewPtr->flags & TV_FOCUS) &&
        fw > 0 && fh > 0) {
        XDrawRectangle(viewPtr->display, drawable, colors->gc, x + bw + 1,
                       y + bw + 1, static_cast<unsigned>(fw),
                       static_cast<unsigned>(fh));
    }
}

void Kez_TableView_DrawCellText(TableViewCell *cellPtr, Drawable drawable,
                                TableViewCellStyle *sp, GC gc,
                                const char *text, int x, int cy, int avail)
{
    TableView *viewPtr = sp->viewPtr;
    if (text == nullptr || text[0] == '\0' || avail <= 0) {
        return;
    }
    Kez_FontMetrics fm;
    Kez_Font_GetMetrics(sp->font, &fm);
    int len = static_cast<int>(strlen(text));
    // CY is the middle of the line; half a line space up is its top, and the ascent leads down to
    // the baseline. With a line space of 15, an ascent of 12 and CY 107 the baseline is 107 - 7 +
    // 12 = 112.
    int baseline = cy - fm.lineSpace / 2 + fm.ascent;
    Kez_DrawWithEllipsis(viewPtr->tkwin, drawable, gc, sp->font,
                         Tk_Depth(viewPtr->tkwin), text, 0.0f, len, x,
                         baseline, avail);
    if ((sp->flags & STYLE_UNDERLINE) && cellPtr == viewPtr->activePtr) {
        // The underline is no longer than the space for the text, and at least one pixel, so it
        // does not run on past a shortened text.
        int tw = std::min(avail, Kez_TextWidth(sp->font, text, len));
        XFillRectangle(viewPtr->display, drawable, gc, x, baseline + 1,
                       static_cast<unsigned>(std::max(tw, 1)), 1);
    }
}

// Makes a style of a kind and enters it under its name. INTERP may be null, and then a failure
// leaves no message. The options are not applied here: the caller configures the record and runs
// its configure procedure.
TableViewCellStyle *Kez_TableView_CreateCellStyle(Tcl_Interp *interp,
                                                  TableView *viewPtr,
                                                  int kind, const char *name)
{
    if (kind < 0 || kind > 4 ||
        kezTableViewHooks.styleClasses[kind] == nullptr) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj(
                "unknown style type", -1));
        }
        return nullptr;
    }
    int isNew;
    Kez_HashEntry *hPtr = Kez_CreateHashEntry(&viewPtr->styleTable, name,
                                              &isNew);
    // An existing name is refused before anything is allocated, so the style that holds it is
    // untouched.
    if (!isNew) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "cell style \"%s\" already exists", name));
        }
        return nullptr;
    }
    const TableViewStyleClass *classPtr = kezTableViewHooks.styleClasses[kind];
    // The zeroed record matters: contexts, icon, variables and layouts start as null, which the
    // later tests take to mean not yet made.
    auto *stylePtr = static_cast<TableViewCellStyle *>(
        Kez_AssertCalloc(1, classPtr->recordSize));
    const KindDefaults &d = kindDefaults[kind];
    stylePtr->flags = d.flags;
    stylePtr->gap = d.gap;
    stylePtr->borderWidth = 1;
    stylePtr->relief = d.relief;
    stylePtr->activeRelief = d.activeRelief;
    stylePtr->justify = TK_JUSTIFY_LEFT;
    stylePtr->classPtr = classPtr;
    stylePtr->viewPtr = viewPtr;
    // This one reference belongs to the name table. Deleting the style by name gives it up.
    stylePtr->refCount = 1;
    stylePtr->hashPtr = hPtr;
    // The name is the table's own key, not a copy, so it must be cleared whenever the entry is
    // deleted.
    stylePtr->name = Kez_GetHashKey(&viewPtr->styleTable, hPtr);
    stylePtr->cells = new std::unordered_set<TableViewCell *>();
    // The cast is valid only for a textbox record; the fields of other kinds are set by their own
    // unit.
    if (kind == 0) {
        reinterpret_cast<TextBoxStyle *>(stylePtr)->side = KEZ_SIDE_LEFT;
    }
    Kez_SetHashValue(hPtr, stylePtr);
    return stylePtr;
}

void Kez_TableView_FreeStyle(TableViewCellStyle *stylePtr)
{
    // The record goes with its last reference, so a style in use while scripts run has to be held
    // by an added reference. A null style is accepted.
    if (stylePtr != nullptr && --stylePtr->refCount <= 0) {
        stylePtr->classPtr->freeProc(stylePtr);
    }
}
