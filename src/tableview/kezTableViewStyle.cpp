// Cell styles of the table view: creation, references and the textbox kind.
#include <cstddef>
#include <cstring>

#include "kezTableView.h"
#include "kezText.h"

namespace {

// The common fields come first so the record converts both ways.
struct TextBoxStyle {
    TableViewCellStyle base;
    Kez_Bg activeBg, altBg, normalBg, disabledBg, highlightBg, selectBg;
    XColor *activeFg, *normalFg, *disabledFg, *highlightFg, *selectFg;
    XColor *rowRuleColor, *colRuleColor;
    int borderWidth;
    int activeRelief;
    int gap;
    Tk_Justify justify;
    Kez_Font font;
    GC activeGC, normalGC, disabledGC, highlightGC, selectGC;
    GC rowRuleGC, colRuleGC;
    Tk_Cursor cursor;
};

#define OFF(f) static_cast<int>(offsetof(TextBoxStyle, f))

Kez_ConfigSpec textBoxSpecs[] = {
    {KEZ_OPT_BACKGROUND, "-activebackground", "activeBackground",
     "ActiveBackground", "#f2f2f2", OFF(activeBg), 0, nullptr},
    {KEZ_OPT_SYNONYM, "-activebg", "activeBackground", nullptr, nullptr, 0,
     0, nullptr},
    {KEZ_OPT_BITMASK, "-activecolors", "activeColors", "ActiveColors", "0",
     OFF(base.flags), KEZ_OPT_F_DONT_SET_DEFAULT, KEZ_OPT_MASK(STYLE_ACTIVE_COLORS)},
    {KEZ_OPT_SYNONYM, "-activefg", "activeForeground", nullptr, nullptr, 0,
     0, nullptr},
    {KEZ_OPT_COLOR, "-activeforeground", "activeForeground",
     "ActiveForeground", "#000000", OFF(activeFg), 0, nullptr},
    {KEZ_OPT_RELIEF, "-activerelief", "activeRelief", "ActiveRelief", "flat",
     OFF(activeRelief), KEZ_OPT_F_DONT_SET_DEFAULT, nullptr},
    {KEZ_OPT_SYNONYM, "-altbg", "alternateBackground", nullptr, nullptr, 0,
     0, nullptr},
    {KEZ_OPT_BACKGROUND, "-alternatebackground", "alternateBackground",
     "Background", "#f7f7f7", OFF(altBg), KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_BACKGROUND, "-background", "background", "Background",
     "#ffffff", OFF(normalBg), 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bd", "borderWidth", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bg", "background", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-borderwidth", "borderWidth", "BorderWidth", "1",
     OFF(borderWidth), KEZ_OPT_F_DONT_SET_DEFAULT, nullptr},
    {KEZ_OPT_COLOR, "-columnrulecolor", "columnRuleColor", "ColumnRuleColor",
     "#d9d9d9", OFF(colRuleColor), 0, nullptr},
    {KEZ_OPT_CURSOR, "-cursor", "cursor", "Cursor", nullptr, OFF(cursor),
     KEZ_OPT_F_NULL_OK, nullptr},
    {KEZ_OPT_BACKGROUND, "-disabledbackground", "disabledBackground",
     "DisabledBackground", "#f7f7f7", OFF(disabledBg), 0, nullptr},
    {KEZ_OPT_SYNONYM, "-disabledbg", "disabledBackground", nullptr, nullptr,
     0, 0, nullptr},
    {KEZ_OPT_SYNONYM, "-disabledfg", "disabledForeground", nullptr, nullptr,
     0, 0, nullptr},
    {KEZ_OPT_COLOR, "-disabledforeground", "disabledForeground",
     "DisabledForeground", "#d9d9d9", OFF(disabledFg), 0, nullptr},
    {KEZ_OPT_BITMASK, "-edit", "edit", "Edit", "0", OFF(base.flags),
     KEZ_OPT_F_DONT_SET_DEFAULT, KEZ_OPT_MASK(STYLE_EDIT)},
    {KEZ_OPT_SYNONYM, "-fg", "foreground", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_FONT, "-font", "font", "Font", "{Sans Serif} 10", OFF(font), 0,
     nullptr},
    {KEZ_OPT_COLOR, "-foreground", "foreground", "Foreground", "#000000",
     OFF(normalFg), 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-gap", "gap", "Gap", "3", OFF(gap),
     KEZ_OPT_F_DONT_SET_DEFAULT, nullptr},
    {KEZ_OPT_BACKGROUND, "-highlightbackground", "highlightBackground",
     "HighlightBackground", nullptr, OFF(highlightBg), KEZ_OPT_F_NULL_OK,
     nullptr},
    {KEZ_OPT_SYNONYM, "-highlightbg", "highlightBackground", nullptr,
     nullptr, 0, 0, nullptr},
    {KEZ_OPT_SYNONYM, "-highlightfg", "highlightForeground", nullptr,
     nullptr, 0, 0, nullptr},
    {KEZ_OPT_COLOR, "-highlightforeground", "highlightForeground",
     "HighlightForeground", "#cd0000", OFF(highlightFg), 0, nullptr},
    {KEZ_OPT_JUSTIFY, "-justify", "justify", "Justify", "center",
     OFF(justify), KEZ_OPT_F_DONT_SET_DEFAULT, nullptr},
    {KEZ_OPT_COLOR, "-rowrulecolor", "rowRuleColor", "RowRuleColor",
     "#d9d9d9", OFF(rowRuleColor), 0, nullptr},
    {KEZ_OPT_BACKGROUND, "-selectbackground", "selectBackground",
     "Foreground", "#4a708b", OFF(selectBg), 0, nullptr},
    {KEZ_OPT_COLOR, "-selectforeground", "selectForeground", "Background",
     "#ffffff", OFF(selectFg), 0, nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

GC TextGC(TextBoxStyle *sp, XColor *color, GC old)
{
    Tk_Window tkwin = sp->base.viewPtr->tkwin;
    if (old != nullptr) {
        Tk_FreeGC(sp->base.viewPtr->display, old);
    }
    XGCValues values;
    unsigned long mask = GCForeground;
    values.foreground = color->pixel;
    if (sp->font != nullptr) {
        values.font = sp->font->fontClass->id(sp->font);
        mask |= GCFont;
    }
    return Tk_GetGC(tkwin, mask, &values);
}

void TextBoxConfigureProc(TableViewCellStyle *stylePtr)
{
    auto *sp = reinterpret_cast<TextBoxStyle *>(stylePtr);
    if (sp->base.viewPtr->tkwin == nullptr) {
        return;
    }
    sp->normalGC = TextGC(sp, sp->normalFg, sp->normalGC);
    sp->activeGC = TextGC(sp, sp->activeFg, sp->activeGC);
    sp->disabledGC = TextGC(sp, sp->disabledFg, sp->disabledGC);
    sp->highlightGC = TextGC(sp, sp->highlightFg, sp->highlightGC);
    sp->selectGC = TextGC(sp, sp->selectFg, sp->selectGC);
    sp->rowRuleGC = TextGC(sp, sp->rowRuleColor, sp->rowRuleGC);
    sp->colRuleGC = TextGC(sp, sp->colRuleColor, sp->colRuleGC);
    sp->base.viewPtr->flags |= TV_GEOMETRY | TV_LAYOUT;
    Kez_TableView_EventuallyRedraw(sp->base.viewPtr);
}

void TextBoxFreeProc(TableViewCellStyle *stylePtr)
{
    auto *sp = reinterpret_cast<TextBoxStyle *>(stylePtr);
    TableView *viewPtr = sp->base.viewPtr;
    Kez_TableView_PrepareOptions(viewPtr);
    Kez_FreeOptions(textBoxSpecs, reinterpret_cast<char *>(sp),
                    viewPtr->display, 0);
    GC *gcs[] = {&sp->activeGC, &sp->normalGC, &sp->disabledGC,
                 &sp->highlightGC, &sp->selectGC, &sp->rowRuleGC,
                 &sp->colRuleGC};
    for (GC *gcPtr : gcs) {
        if (*gcPtr != nullptr) {
            Tk_FreeGC(viewPtr->display, *gcPtr);
        }
    }
    if (sp->base.hashPtr != nullptr) {
        Kez_DeleteHashEntry(&viewPtr->styleTable, sp->base.hashPtr);
    }
    Kez_Free(sp);
}

} // namespace

const char *Kez_TableView_CellText(TableViewCell *cellPtr)
{
    if (cellPtr->text != nullptr) {
        return cellPtr->text;
    }
    Kez_Table *table = cellPtr->viewPtr->table;
    if (table == nullptr || (cellPtr->rowPtr->flags & ENTRY_DELETED) ||
        (cellPtr->colPtr->flags & ENTRY_DELETED)) {
        return nullptr;
    }
    return kez_table_get_string(table, cellPtr->rowPtr->handle,
                                cellPtr->colPtr->handle);
}

namespace {

int Clamp16(long v)
{
    return (v < 0) ? 0 : (v > 32767) ? 32767 : static_cast<int>(v);
}

void TextBoxGeometryProc(TableViewCell *cellPtr, TableViewCellStyle *stylePtr)
{
    auto *sp = reinterpret_cast<TextBoxStyle *>(stylePtr);
    cellPtr->flags &= ~ENTRY_GEOMETRY;
    const char *text = Kez_TableView_FormatCell(cellPtr);
    if (cellPtr->flags & ENTRY_DELETED) {
        return;
    }
    Kez_FontMetrics fm;
    Kez_Font_GetMetrics(sp->font, &fm);
    int tw = 0;
    if (text != nullptr && text[0] != '\0') {
        tw = Kez_TextWidth(sp->font, text, static_cast<int>(strlen(text)));
    }
    cellPtr->textWidth = static_cast<short>(Clamp16(tw));
    cellPtr->textHeight = static_cast<short>(Clamp16(fm.lineSpace));
    int pad = 2 * (sp->borderWidth + sp->gap);
    cellPtr->width = static_cast<unsigned short>(Clamp16(long(tw) + pad));
    cellPtr->height =
        static_cast<unsigned short>(Clamp16(long(fm.lineSpace) + pad));
}

void TextBoxDrawProc(TableViewCell *cellPtr, Drawable drawable,
                     TableViewCellStyle *stylePtr, int x, int y)
{
    auto *sp = reinterpret_cast<TextBoxStyle *>(stylePtr);
    TableView *viewPtr = sp->base.viewPtr;
    TableViewRow *rowPtr = cellPtr->rowPtr;
    TableViewColumn *colPtr = cellPtr->colPtr;
    int w = colPtr->size, h = rowPtr->size;
    if (w < 1 || h < 1) {
        return;
    }
    Kez_Bg bg = sp->normalBg;
    GC gc = sp->normalGC;
    int disabled = (cellPtr->flags | rowPtr->flags | colPtr->flags) &
                   ENTRY_DISABLED;
    if (disabled) {
        bg = sp->disabledBg;
        gc = sp->disabledGC;
    } else if (Kez_TableView_IsSelected(cellPtr)) {
        bg = sp->selectBg;
        gc = sp->selectGC;
    } else if (cellPtr == viewPtr->activePtr && (sp->base.flags & STYLE_ACTIVE_COLORS)) {
        bg = sp->activeBg;
        gc = sp->activeGC;
    } else if ((cellPtr->flags | rowPtr->flags | colPtr->flags) &
               ENTRY_HIGHLIGHT) {
        if (sp->highlightBg != nullptr) {
            bg = sp->highlightBg;
        }
        gc = sp->highlightGC;
    } else if (sp->altBg != nullptr && (rowPtr->visibleIndex & 1)) {
        bg = sp->altBg;
    }
    int relief = (cellPtr == viewPtr->activePtr) ? sp->activeRelief
                                                 : TK_RELIEF_FLAT;
    Kez_Bg_FillRectangle(viewPtr->tkwin, drawable, bg, x, y, w, h,
                         sp->borderWidth, relief);
    if (colPtr->ruleSize > 0) {
        XFillRectangle(viewPtr->display, drawable, sp->colRuleGC,
                       x + w - colPtr->ruleSize, y,
                       static_cast<unsigned>(colPtr->ruleSize),
                       static_cast<unsigned>(h));
    }
    if (rowPtr->ruleSize > 0) {
        XFillRectangle(viewPtr->display, drawable, sp->rowRuleGC, x,
                       y + h - rowPtr->ruleSize, static_cast<unsigned>(w),
                       static_cast<unsigned>(rowPtr->ruleSize));
    }
    const char *text = Kez_TableView_CellText(cellPtr);
    int pad = sp->borderWidth + sp->gap;
    int avail = w - 2 * pad;
    if (text != nullptr && text[0] != '\0' && avail > 0) {
        int tw = cellPtr->textWidth;
        int tx = x + pad;
        if (tw < avail) {
            if (sp->justify == TK_JUSTIFY_CENTER) {
                tx += (avail - tw) / 2;
            } else if (sp->justify == TK_JUSTIFY_RIGHT) {
                tx += avail - tw;
            }
        }
        Kez_FontMetrics fm;
        Kez_Font_GetMetrics(sp->font, &fm);
        int ty = y + (h - fm.lineSpace) / 2 + fm.ascent;
        Kez_DrawWithEllipsis(viewPtr->tkwin, drawable, gc, sp->font,
                             Tk_Depth(viewPtr->tkwin), text, 0.0f,
                             static_cast<int>(strlen(text)), tx, ty, avail);
    }
    if (cellPtr == viewPtr->focusPtr && (viewPtr->flags & TV_FOCUS) &&
        w > 3 && h > 3) {
        XGCValues values;
        values.foreground = sp->normalFg->pixel;
        values.line_style = LineOnOffDash;
        values.dashes = 1;
        GC focusGC = Tk_GetGC(viewPtr->tkwin,
                              GCForeground | GCLineStyle | GCDashList,
                              &values);
        XDrawRectangle(viewPtr->display, drawable, focusGC, x + 1, y + 1,
                       static_cast<unsigned>(w - 3),
                       static_cast<unsigned>(h - 3));
        Tk_FreeGC(viewPtr->display, focusGC);
    }
}

const TableViewStyleClass textBoxClass = {
    "textbox", "TextBoxStyle", sizeof(TextBoxStyle), textBoxSpecs,
    TextBoxConfigureProc, TextBoxGeometryProc, TextBoxDrawProc,
    TextBoxFreeProc, nullptr,
};

// The textbox kind is this unit's; the others come with their unit.
struct TextBoxRegistration {
    TextBoxRegistration() { kezTableViewHooks.styleClasses[0] = &textBoxClass; }
} textBoxRegistration;

} // namespace

TableViewCellStyle *Kez_TableView_CreateCellStyle(Tcl_Interp *interp,
                                                  TableView *viewPtr,
                                                  int kind, const char *name)
{
    if (kind < 0 || kind > 4 ||
        kezTableViewHooks.styleClasses[kind] == nullptr) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "style kind %d is not available", kind));
        }
        return nullptr;
    }
    int isNew;
    Kez_HashEntry *hPtr = Kez_CreateHashEntry(&viewPtr->styleTable, name,
                                              &isNew);
    if (!isNew) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "cell style \"%s\" already exists", name));
        }
        return nullptr;
    }
    const TableViewStyleClass *classPtr = kezTableViewHooks.styleClasses[kind];
    auto *stylePtr = static_cast<TableViewCellStyle *>(
        Kez_AssertCalloc(1, classPtr->recordSize));
    if (kind == 0) {
        auto *sp = reinterpret_cast<TextBoxStyle *>(stylePtr);
        sp->gap = 3;
        sp->borderWidth = 1;
        sp->activeRelief = TK_RELIEF_FLAT;
        sp->justify = TK_JUSTIFY_CENTER;
    }
    stylePtr->classPtr = classPtr;
    stylePtr->viewPtr = viewPtr;
    stylePtr->refCount = 1;
    stylePtr->hashPtr = hPtr;
    stylePtr->name = Kez_GetHashKey(&viewPtr->styleTable, hPtr);
    Kez_SetHashValue(hPtr, stylePtr);
    return stylePtr;
}

void Kez_TableView_FreeStyle(TableViewCellStyle *stylePtr)
{
    if (stylePtr != nullptr && --stylePtr->refCount <= 0) {
        stylePtr->classPtr->freeProc(stylePtr);
    }
}
