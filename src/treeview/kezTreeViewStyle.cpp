// kezTreeViewStyle.cpp --
//
// Cell styles of the tree view: named, reference-counted records that
// measure and draw the cells of data columns.  Each kind is a static class
// record of procedures; this unit holds the common options and drawing
// rules and the textbox and combobox kinds.

#include "kez.h"
#include "kezGrMisc.h"
#include "kezText.h"
#include "kezUtil.h"
#include "kezTreeView.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

struct TextBoxStyle {
    TreeViewCellStyle base;   /* First: the record is used as either. */
    Tcl_Obj *cmdObj;
    char *key;
    Tcl_Obj *editorObj;
    int side;
};

struct ComboBoxStyle {
    TreeViewCellStyle base;
    char *key;
    int arrowBorderWidth;
    int postedRelief;
    int textLength;
    char *text;
    Tcl_Obj *iconVarObj;
    Tcl_Obj *textVarObj;
    Tcl_Obj *menuObj;
    Tcl_Obj *postCmdObj;
    short arrowWidth;
    int arrowRelief;
    Kez_Bg arrowBg;
    Kez_Bg activeArrowBg;
};

constexpr int NO_DEFAULT = KEZ_OPT_F_DONT_SET_DEFAULT;
constexpr int NULL_OK = KEZ_OPT_F_NULL_OK;

unsigned short ClampUShort(long v)
{
    return static_cast<unsigned short>(std::clamp<long>(v, 0, USHRT_MAX));
}

template <typename T> T &Field(char *record, int offset)
{
    return *reinterpret_cast<T *>(record + offset);
}

// The style's icon; its image-changed procedure gets the view (the icon
// is shared by name and may outlive the style).
int IconParse(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
              char *record, int offset, int)
{
    auto *stylePtr = reinterpret_cast<TreeViewCellStyle *>(record);
    TreeViewIcon *&iconPtr = Field<TreeViewIcon *>(record, offset);
    const char *name = Tcl_GetString(objPtr);
    TreeViewIcon *newPtr = nullptr;
    if (name[0] != '\0') {
        newPtr = KezTreeView_GetIcon(stylePtr->viewPtr, name);
        if (newPtr == nullptr) {
            if (interp != stylePtr->viewPtr->interp) {
                Tcl_SetObjResult(interp,
                                 Tcl_GetObjResult(stylePtr->viewPtr->interp));
            }
            return TCL_ERROR;
        }
    }
    KezTreeView_FreeIcon(iconPtr);
    iconPtr = newPtr;
    return TCL_OK;
}

Tcl_Obj *IconPrint(ClientData, Tcl_Interp *, Tk_Window, char *record,
                   int offset, int)
{
    TreeViewIcon *iconPtr = Field<TreeViewIcon *>(record, offset);
    return Tcl_NewStringObj(iconPtr ? iconPtr->name.c_str() : "", -1);
}

void IconFree(ClientData, Display *, char *record, int offset)
{
    TreeViewIcon *&iconPtr = Field<TreeViewIcon *>(record, offset);
    KezTreeView_FreeIcon(iconPtr);
    iconPtr = nullptr;
}

Kez_CustomOption iconOption = {IconParse, IconPrint, IconFree, nullptr};

int StateParse(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
               char *record, int, int)
{
    auto *stylePtr = reinterpret_cast<TreeViewCellStyle *>(record);
    const char *s = Tcl_GetString(objPtr);
    size_t len = strlen(s);
    if (len > 0 && strncmp(s, "normal", len) == 0) {
        stylePtr->flags &= ~STYLE_DISABLED;
    } else if (len > 0 && strncmp(s, "disabled", len) == 0) {
        stylePtr->flags |= STYLE_DISABLED;
    } else {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "unknown state \"%s\": should be disabled or normal.", s));
        return TCL_ERROR;
    }
    return TCL_OK;
}

Tcl_Obj *StatePrint(ClientData, Tcl_Interp *, Tk_Window, char *record, int,
                    int)
{
    auto *stylePtr = reinterpret_cast<TreeViewCellStyle *>(record);
    return Tcl_NewStringObj(
        (stylePtr->flags & STYLE_DISABLED) ? "disabled" : "normal", -1);
}

Kez_CustomOption stateOption = {StateParse, StatePrint, nullptr, nullptr};

// Writes VALUE as the tree value of the view's active cell.
int WriteActiveCell(TreeView *viewPtr, Tcl_Interp *interp, Tcl_Obj *valueObj)
{
    TreeViewCell *cellPtr = viewPtr->activeCellPtr;
    if (cellPtr == nullptr || viewPtr->tree == nullptr) {
        return TCL_OK;
    }
    if (Kez_Tree_SetValueByKey(interp, viewPtr->tree, cellPtr->entryPtr->node,
                               cellPtr->columnPtr->key,
                               valueObj) != TCL_OK) {
        return TCL_ERROR;
    }
    cellPtr->flags |= CELL_DIRTY;
    cellPtr->entryPtr->flags |= ENTRY_DIRTY;
    viewPtr->flags |= TV_GEOMETRY_ALL | TV_LAYOUT;
    Kez_TreeView_EventuallyRedraw(viewPtr);
    return TCL_OK;
}

// The combobox keeps no text: a value given is written into the view's
// active cell.
int TextParse(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
              char *record, int, int)
{
    auto *stylePtr = reinterpret_cast<ComboBoxStyle *>(record);
    TreeView *viewPtr = stylePtr->base.viewPtr;
    if (WriteActiveCell(viewPtr, interp, objPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (stylePtr->textVarObj != nullptr && viewPtr->postPtr != nullptr) {
        Tcl_Obj *valueObj =
            KezTreeView_FormatCell(&stylePtr->base, viewPtr->postPtr);
        if (Tcl_SetVar2Ex(interp, Tcl_GetString(stylePtr->textVarObj),
                          nullptr, valueObj ? valueObj : Tcl_NewObj(),
                          TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG) == nullptr) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

Tcl_Obj *TextPrint(ClientData, Tcl_Interp *, Tk_Window, char *, int, int)
{
    return Tcl_NewObj();
}

Kez_CustomOption textOption = {TextParse, TextPrint, nullptr, nullptr};

#define SOFF(f) static_cast<int>(offsetof(TreeViewCellStyle, f))
#define TOFF(f) static_cast<int>(offsetof(TextBoxStyle, f))
#define CBOFF(f) static_cast<int>(offsetof(ComboBoxStyle, f))

#define COMMON_FRONT(AREL)                                          \
    {KEZ_OPT_BACKGROUND, "-activebackground", "activeBackground",           \
     "ActiveBackground", nullptr, SOFF(activeBg), NULL_OK, nullptr},        \
    {KEZ_OPT_SYNONYM, "-activebg", "activeBackground", nullptr, nullptr, 0, \
     0, nullptr},                                                           \
    {KEZ_OPT_BITMASK, "-activecolors", "activeColors", "ActiveColors", "0",  \
     SOFF(flags), NO_DEFAULT, KEZ_OPT_MASK(STYLE_ACTIVE_COLORS)},           \
    {KEZ_OPT_SYNONYM, "-activefg", "activeForeground", nullptr, nullptr, 0, \
     0, nullptr},                                                           \
    {KEZ_OPT_COLOR, "-activeforeground", "activeForeground",                \
     "ActiveForeground", "#000000", SOFF(activeFg), 0, nullptr},            \
    {KEZ_OPT_RELIEF, "-activerelief", "activeRelief", "ActiveRelief",       \
     AREL, SOFF(activeRelief), NO_DEFAULT, nullptr},                \
    {KEZ_OPT_SYNONYM, "-altbg", "alternateBackground", nullptr, nullptr, 0, \
     0, nullptr},                                                           \
    {KEZ_OPT_BACKGROUND, "-alternatebackground", "alternateBackground",     \
     "Background", nullptr, SOFF(altBg), NULL_OK, nullptr}

#define COMMON_BG                                                           \
    {KEZ_OPT_BACKGROUND, "-background", "background", "Background",         \
     nullptr, SOFF(normalBg), NULL_OK, nullptr},                            \
    {KEZ_OPT_SYNONYM, "-bd", "borderWidth", nullptr, nullptr, 0, 0,         \
     nullptr},                                                              \
    {KEZ_OPT_SYNONYM, "-bg", "background", nullptr, nullptr, 0, 0, nullptr}, \
    {KEZ_OPT_PIXELS_NNEG, "-borderwidth", "borderWidth", "BorderWidth", "1", \
     SOFF(borderWidth), NO_DEFAULT, nullptr}

#define COMMON_DISABLED                                                     \
    {KEZ_OPT_BACKGROUND, "-disabledbackground", "disabledBackground",       \
     "DisabledBackground", "#f7f7f7", SOFF(disabledBg), NULL_OK, nullptr},  \
    {KEZ_OPT_COLOR, "-disabledforeground", "disabledForeground",            \
     "DisabledForeground", "#d9d9d9", SOFF(disabledFg), 0, nullptr},        \
    {KEZ_OPT_SYNONYM, "-disabledbg", "disabledBackground", nullptr, nullptr, \
     0, 0, nullptr},                                                        \
    {KEZ_OPT_SYNONYM, "-disabledfg", "disabledForeground", nullptr, nullptr, \
     0, 0, nullptr}

#define COMMON_EDIT(value)                                                  \
    {KEZ_OPT_BITMASK, "-edit", "edit", "Edit", value, SOFF(flags),          \
     NO_DEFAULT, KEZ_OPT_MASK(STYLE_EDITABLE)}

#define COMMON_FONT                                                         \
    {KEZ_OPT_SYNONYM, "-fg", "foreground", nullptr, nullptr, 0, 0, nullptr}, \
    {KEZ_OPT_FONT, "-font", "font", "Font", nullptr, SOFF(font), NULL_OK,   \
     nullptr},                                                              \
    {KEZ_OPT_COLOR, "-foreground", "foreground", "Foreground", "#000000",   \
     SOFF(fg), 0, nullptr},                                                 \
    {KEZ_OPT_PIXELS_NNEG, "-gap", "gap", "Gap", "2", SOFF(gap), NO_DEFAULT, \
     nullptr},                                                              \
    {KEZ_OPT_BACKGROUND, "-highlightbackground", "highlightBackground",     \
     "HighlightBackground", "#d9d9d9", SOFF(highlightBg),                   \
     KEZ_OPT_F_COLOR_ONLY, nullptr},                                        \
    {KEZ_OPT_SYNONYM, "-highlightbg", "highlightBackground", nullptr,       \
     nullptr, 0, 0, nullptr},                                               \
    {KEZ_OPT_SYNONYM, "-highlightfg", "highlightForeground", nullptr,       \
     nullptr, 0, 0, nullptr},                                               \
    {KEZ_OPT_COLOR, "-highlightforeground", "highlightForeground",          \
     "HighlightForeground", "#000000", SOFF(highlightFg), 0, nullptr},      \
    {KEZ_OPT_CUSTOM, "-icon", "icon", "Icon", nullptr, SOFF(icon), NULL_OK,  \
     &iconOption}

#define COMMON_TAIL                                                         \
    {KEZ_OPT_RELIEF, "-relief", "relief", "Relief", "flat", SOFF(relief),   \
     NO_DEFAULT, nullptr},                                                  \
    {KEZ_OPT_BACKGROUND, "-selectbackground", "selectBackground",           \
     "Foreground", nullptr, SOFF(selectBg), NULL_OK, nullptr},              \
    {KEZ_OPT_COLOR, "-selectforeground", "selectForeground", "Background",  \
     "#ffffff", SOFF(selectFg), 0, nullptr}

#define UNDERLINE_ACTIVE                                                    \
    {KEZ_OPT_BITMASK, "-underlineactive", "underlineActive",                \
     "UnderlineActive", "1", SOFF(flags), NO_DEFAULT,                       \
     KEZ_OPT_MASK(STYLE_UNDERLINE_ACTIVE)}

#define JUSTIFY                                                             \
    {KEZ_OPT_JUSTIFY, "-justify", "justify", "Justify", "center",           \
     SOFF(justify), NO_DEFAULT, nullptr}

#define END_ROW {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr}

Kez_ConfigSpec textBoxSpecs[] = {
    COMMON_FRONT("flat"),
    COMMON_BG,
    {KEZ_OPT_OBJ, "-command", "command", "Command", nullptr, TOFF(cmdObj),
     NULL_OK, nullptr},
    {KEZ_OPT_CURSOR, "-cursor", "cursor", "Cursor", "hand2", SOFF(cursor),
     NULL_OK, nullptr},
    COMMON_DISABLED,
    COMMON_EDIT("0"),
    {KEZ_OPT_OBJ, "-editor", "editor", "Editor", nullptr, TOFF(editorObj),
     NULL_OK | NO_DEFAULT, nullptr},
    COMMON_FONT,
    {KEZ_OPT_STRING, "-key", "key", "key", nullptr, TOFF(key), NULL_OK,
     nullptr},
    JUSTIFY,
    COMMON_TAIL,
    {KEZ_OPT_SIDE, "-side", "side", "side", "left", TOFF(side), NO_DEFAULT,
     nullptr},
    UNDERLINE_ACTIVE,
    END_ROW,
};

Kez_ConfigSpec comboBoxSpecs[] = {
    {KEZ_OPT_BACKGROUND, "-activearrowbackground", "activeArrowBackground",
     "ActiveArrowBackground", "#f2f2f2", CBOFF(activeArrowBg), 0, nullptr},
    COMMON_FRONT("flat"),
    {KEZ_OPT_RELIEF, "-arrowrelief", "arrowRelief", "ArrowRelief", "raised",
     CBOFF(arrowRelief), NO_DEFAULT, nullptr},
    {KEZ_OPT_BACKGROUND, "-arrowbackground", "arrowBackground",
     "ArrowBackground", "#d9d9d9", CBOFF(arrowBg), 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-arrowborderwidth", "arrowBorderWidth",
     "ArrowBorderWidth", "2", CBOFF(arrowBorderWidth), NO_DEFAULT, nullptr},
    COMMON_BG,
    {KEZ_OPT_CURSOR, "-cursor", "cursor", "Cursor", nullptr, SOFF(cursor),
     NULL_OK, nullptr},
    COMMON_DISABLED,
    COMMON_EDIT("1"),
    COMMON_FONT,
    {KEZ_OPT_OBJ, "-iconvariable", "iconVariable", "IconVariable", nullptr,
     CBOFF(iconVarObj), NULL_OK, nullptr},
    {KEZ_OPT_STRING, "-key", "key", "key", nullptr, CBOFF(key), NULL_OK,
     nullptr},
    JUSTIFY,
    {KEZ_OPT_OBJ, "-menu", "menu", "Menu", nullptr, CBOFF(menuObj), NULL_OK,
     nullptr},
    {KEZ_OPT_OBJ, "-postcommand", "postCommand", "PostCommand", nullptr,
     CBOFF(postCmdObj), NULL_OK, nullptr},
    {KEZ_OPT_RELIEF, "-postedrelief", "postedRelief", "PostedRelief",
     "sunken", CBOFF(postedRelief), NO_DEFAULT, nullptr},
    COMMON_TAIL,
    {KEZ_OPT_CUSTOM, "-state", "state", "State", "normal", 0, NO_DEFAULT,
     &stateOption},
    {KEZ_OPT_CUSTOM, "-text", "text", "Text", nullptr, 0, 0, &textOption},
    {KEZ_OPT_OBJ, "-textvariable", "textVariable", "TextVariable", nullptr,
     CBOFF(textVarObj), NULL_OK, nullptr},
    UNDERLINE_ACTIVE,
    END_ROW,
};

// ---------------------------------------------------------------------
// Common procedures.

void FreeStyleGCs(TreeViewCellStyle *stylePtr)
{
    Display *display = stylePtr->viewPtr->display;
    for (GC *gcPtr : {&stylePtr->activeGC, &stylePtr->disabledGC,
                      &stylePtr->highlightGC, &stylePtr->normalGC,
                      &stylePtr->selectGC}) {
        if (*gcPtr != nullptr) {
            Tk_FreeGC(display, *gcPtr);
            *gcPtr = nullptr;
        }
    }
}

Kez_Font StyleFont(TreeViewCellStyle *stylePtr)
{
    return stylePtr->font ? stylePtr->font : stylePtr->viewPtr->font;
}

GC MakeGC(TreeViewCellStyle *stylePtr, XColor *color)
{
    if (color == nullptr) {
        return nullptr;
    }
    XGCValues gcValues;
    gcValues.foreground = color->pixel;
    gcValues.line_width = 0;
    gcValues.line_style = LineOnOffDash;
    gcValues.dashes = 1;
    unsigned long mask = GCForeground | GCLineWidth | GCLineStyle | GCDashList;
    Kez_Font font = StyleFont(stylePtr);
    if (font != nullptr) {
        Font fid = font->fontClass->id(font);
        if (fid != None) {
            gcValues.font = fid;
            mask |= GCFont;
        }
    }
    return Tk_GetGC(stylePtr->viewPtr->tkwin, mask, &gcValues);
}

TreeViewCellStyle *EffectiveStyleOf(TreeViewCell *cellPtr)
{
    return KezTreeView_EffectiveStyle(cellPtr);
}

void CommonConfigure(TreeViewCellStyle *stylePtr, bool fgDefaultsToView)
{
    TreeView *viewPtr = stylePtr->viewPtr;
    XColor *fg = stylePtr->fg;
    if (fg == nullptr && fgDefaultsToView) {
        fg = viewPtr->fgColor;
    }
    GC gcs[5] = {MakeGC(stylePtr, stylePtr->activeFg),
                 MakeGC(stylePtr, stylePtr->disabledFg),
                 MakeGC(stylePtr, stylePtr->highlightFg), MakeGC(stylePtr, fg),
                 MakeGC(stylePtr, stylePtr->selectFg)};
    FreeStyleGCs(stylePtr);
    stylePtr->activeGC = gcs[0];
    stylePtr->disabledGC = gcs[1];
    stylePtr->highlightGC = gcs[2];
    stylePtr->normalGC = gcs[3];
    stylePtr->selectGC = gcs[4];
    if (Kez_ConfigModified(stylePtr->classPtr->specs, "-font", nullptr)) {
        for (auto &slot : *viewPtr->entryTable) {
            TreeViewEntry *entryPtr = slot.second;
            for (TreeViewCell *c = entryPtr->cells; c != nullptr;
                 c = c->nextPtr) {
                if (EffectiveStyleOf(c) == stylePtr) {
                    c->flags |= CELL_DIRTY;
                    entryPtr->flags |= ENTRY_DIRTY;
                }
            }
        }
        viewPtr->flags |= TV_LAYOUT;
    }
}

void GeometryStart(TreeViewCell *cellPtr, TreeViewCellStyle *stylePtr)
{
    TreeViewColumn *c = cellPtr->columnPtr;
    cellPtr->flags &= ~CELL_DIRTY;
    cellPtr->width = ClampUShort(c->pad.side1 + c->pad.side2 + c->ruleWidth +
                                 2 * stylePtr->borderWidth + 8);
    cellPtr->height = ClampUShort(2 * stylePtr->borderWidth + 8 +
                                  cellPtr->entryPtr->ruleHeight);
    cellPtr->textWidth = cellPtr->textHeight = 0;
}

bool CellFlagged(TreeViewCell *cellPtr, unsigned int flag)
{
    return ((cellPtr->flags | cellPtr->entryPtr->flags |
             cellPtr->columnPtr->flags) & flag) != 0;
}

struct DrawContext {
    Kez_Bg bg;
    GC gc;
    XColor *fg;
    int relief;
    int x0, y0, W, H;       // Content box.
    int cw, ch;             // Content size.
    int w, h;               // Cell area.
};

XColor *StyleColorFor(TreeViewCellStyle *stylePtr, GC gc)
{
    TreeView *viewPtr = stylePtr->viewPtr;
    if (gc == stylePtr->activeGC) {
        return stylePtr->activeFg;
    }
    if (gc == stylePtr->disabledGC) {
        return stylePtr->disabledFg;
    }
    if (gc == stylePtr->highlightGC) {
        return stylePtr->highlightFg;
    }
    if (gc == stylePtr->selectGC) {
        return stylePtr->selectFg;
    }
    return stylePtr->fg ? stylePtr->fg : viewPtr->fgColor;
}

// Background, bevel, rules, focus rectangle and content box of a cell.
bool DrawCommon(TreeViewCell *cellPtr, Drawable drawable,
                TreeViewCellStyle *stylePtr, int x, int y, DrawContext *dc)
{
    TreeView *viewPtr = stylePtr->viewPtr;
    TreeViewEntry *entryPtr = cellPtr->entryPtr;
    TreeViewColumn *columnPtr = cellPtr->columnPtr;
    int h = entryPtr->height - entryPtr->ruleHeight;
    int w = columnPtr->width - columnPtr->ruleWidth;
    if (h < 1 || w < 1) {
        return false;
    }
    if (CellFlagged(cellPtr, CELL_DISABLED)) {
        dc->bg = stylePtr->disabledBg ? stylePtr->disabledBg
                                      : viewPtr->disabledBg;
        dc->gc = stylePtr->disabledGC;
        dc->relief = stylePtr->relief;
    } else if ((stylePtr->flags & STYLE_ACTIVE_COLORS) &&
               cellPtr == viewPtr->activeCellPtr) {
        dc->bg = stylePtr->activeBg ? stylePtr->activeBg : viewPtr->activeBg;
        dc->gc = stylePtr->activeGC;
        dc->relief = stylePtr->activeRelief;
    } else if (KezTreeView_IsSelected(viewPtr, entryPtr)) {
        dc->bg = stylePtr->selectBg ? stylePtr->selectBg : viewPtr->selectBg;
        dc->gc = stylePtr->selectGC;
        dc->relief = stylePtr->relief;
    } else if (CellFlagged(cellPtr, CELL_ACTIVE) &&
               stylePtr->highlightBg != nullptr) {
        dc->bg = stylePtr->highlightBg;
        dc->gc = stylePtr->highlightGC;
        dc->relief = stylePtr->relief;
    } else {
        if (entryPtr->flatIndex & 1) {
            dc->bg = stylePtr->altBg ? stylePtr->altBg : viewPtr->altBg;
        } else {
            dc->bg = stylePtr->normalBg ? stylePtr->normalBg
                                        : viewPtr->normalBg;
        }
        if (dc->bg == nullptr) {
            dc->bg = viewPtr->normalBg;
        }
        dc->gc = stylePtr->normalGC;
        dc->relief = stylePtr->relief;
    }
    if (dc->gc == nullptr) {
        dc->gc = stylePtr->normalGC;
    }
    dc->fg = StyleColorFor(stylePtr, dc->gc);
    Kez_Bg_FillRectangle(viewPtr->tkwin, drawable, dc->bg, x, y, w, h,
                         stylePtr->borderWidth, dc->relief);
    if (entryPtr->ruleHeight > 0 && entryPtr->ruleGC != nullptr) {
        XFillRectangle(viewPtr->display, drawable, entryPtr->ruleGC, x, y + h,
                       w, entryPtr->ruleHeight);
    }
    if (columnPtr->ruleWidth > 0 && columnPtr->ruleGC != nullptr) {
        XFillRectangle(viewPtr->display, drawable, columnPtr->ruleGC, x + w,
                       y, columnPtr->ruleWidth, h);
    }
    int bw = stylePtr->borderWidth;
    int pl = columnPtr->pad.side1, pr = columnPtr->pad.side2;
    if ((viewPtr->flags & TV_FOCUS) && cellPtr == viewPtr->focusCellPtr &&
        dc->gc != nullptr) {
        int fw = w + pl + pr - 2 * bw - 5, fh = h - 2 * bw - 4;
        if (fw > 0 && fh > 0) {
            XDrawRectangle(viewPtr->display, drawable, dc->gc, x + bw + pl + 2,
                           y + bw + 2, fw, fh);
        }
    }
    dc->x0 = x + bw + pl + 4;
    dc->y0 = y + bw + 4;
    dc->W = w - pl - pr - 2 * bw - 8;
    dc->H = h - 2 * bw - 8;
    dc->cw = cellPtr->width - 2 * bw - 8 - pl - pr;
    dc->ch = cellPtr->height - 2 * bw - 8;
    if (dc->ch < dc->H) {
        dc->y0 += (dc->H - dc->ch) / 2;
        dc->H = dc->ch;
    }
    if (dc->cw < dc->W) {
        if (stylePtr->justify == TK_JUSTIFY_RIGHT) {
            dc->x0 += dc->W - dc->cw;
        } else if (stylePtr->justify == TK_JUSTIFY_CENTER) {
            dc->x0 += (dc->W - dc->cw) / 2;
        }
    }
    dc->w = w;
    dc->h = h;
    return true;
}

void DrawCellText(TreeViewCell *cellPtr, TreeViewCellStyle *stylePtr,
                  Drawable drawable, const DrawContext &dc, const char *text,
                  int x, int y, int maxLength)
{
    TreeView *viewPtr = stylePtr->viewPtr;
    if (text == nullptr || text[0] == '\0' || maxLength <= 0 ||
        dc.fg == nullptr) {
        return;
    }
    Kez_TextStyle ts;
    memset(&ts, 0, sizeof(ts));
    Kez_Ts_SetDrawStyle(&ts, StyleFont(stylePtr), nullptr, dc.fg, 0.0f,
                        TK_ANCHOR_NW, TK_JUSTIFY_LEFT, 0);
    ts.maxLength = maxLength;
    Kez_TextLayout *layoutPtr = Kez_Ts_CreateLayout(text, -1, &ts);
    Kez_Ts_DrawLayout(viewPtr->tkwin, drawable, layoutPtr, &ts, x, y);
    if ((stylePtr->flags & STYLE_UNDERLINE_ACTIVE) &&
        cellPtr == viewPtr->activeCellPtr) {
        Kez_Ts_UnderlineLayout(viewPtr->tkwin, drawable, layoutPtr, &ts, x, y);
    }
    Kez_FreeTextLayout(layoutPtr);
    Kez_Ts_FreeStyle(viewPtr->display, &ts);
}

void IconSizeOf(TreeViewCellStyle *stylePtr, int *wPtr, int *hPtr)
{
    *wPtr = *hPtr = 0;
    if (stylePtr->icon != nullptr) {
        Tk_SizeOfImage(stylePtr->icon->tkImage, wPtr, hPtr);
    }
}

void DrawIcon(TreeViewCellStyle *stylePtr, Drawable drawable, int x, int y)
{
    if (stylePtr->icon == nullptr) {
        return;
    }
    int w, h;
    Tk_SizeOfImage(stylePtr->icon->tkImage, &w, &h);
    if (w > 0 && h > 0) {
        Tk_RedrawImage(stylePtr->icon->tkImage, 0, 0, w, h, drawable, x, y);
    }
}

// ---------------------------------------------------------------------
// Textbox.

void TextBoxConfigureProc(TreeViewCellStyle *stylePtr)
{
    CommonConfigure(stylePtr, false);
}

void TextBoxGeometryProc(TreeViewCell *cellPtr, TreeViewCellStyle *stylePtr)
{
    auto *tbPtr = reinterpret_cast<TextBoxStyle *>(stylePtr);
    GeometryStart(cellPtr, stylePtr);
    Tcl_Obj *valueObj = KezTreeView_FormatCell(stylePtr, cellPtr);
    int tw = 0, th = 0;
    if (valueObj != nullptr) {
        const char *text = Tcl_GetString(valueObj);
        if (text[0] != '\0') {
            Kez_GetTextExtents(StyleFont(stylePtr), 0, text, -1, &tw, &th);
        }
    }
    int iw, ih;
    IconSizeOf(stylePtr, &iw, &ih);
    int gap = (stylePtr->icon != nullptr && tw > 0) ? stylePtr->gap : 0;
    if (tbPtr->side == KEZ_SIDE_TOP || tbPtr->side == KEZ_SIDE_BOTTOM) {
        cellPtr->width = ClampUShort(cellPtr->width + (std::max(tw, iw) | 1));
        cellPtr->height = ClampUShort(cellPtr->height + ((ih + gap + th) | 1));
    } else {
        cellPtr->width = ClampUShort(cellPtr->width + ((iw + gap + tw) | 1));
        cellPtr->height = ClampUShort(cellPtr->height + (std::max(th, ih) | 1));
    }
    cellPtr->textWidth = ClampUShort(tw);
    cellPtr->textHeight = ClampUShort(th);
}

void TextBoxDrawProc(TreeViewCell *cellPtr, Drawable drawable,
                     TreeViewCellStyle *stylePtr, int x, int y)
{
    auto *tbPtr = reinterpret_cast<TextBoxStyle *>(stylePtr);
    DrawContext dc;
    if (!DrawCommon(cellPtr, drawable, stylePtr, x, y, &dc)) {
        return;
    }
    const char *text = cellPtr->dataObj ? Tcl_GetString(cellPtr->dataObj) : "";
    int iw, ih;
    IconSizeOf(stylePtr, &iw, &ih);
    int tw = cellPtr->textWidth, th = cellPtr->textHeight;
    int gap = (stylePtr->icon != nullptr && tw > 0) ? stylePtr->gap : 0;
    int maxLength = dc.W - iw - gap;
    auto centreY = [&dc](int h) { return dc.y0 + std::max(0, (dc.H - h) / 2); };
    auto centreX = [&dc](int w) { return dc.x0 + std::max(0, (dc.W - w) / 2); };
    switch (tbPtr->side) {
    case KEZ_SIDE_RIGHT:
        DrawCellText(cellPtr, stylePtr, drawable, dc, text, dc.x0, centreY(th),
                     maxLength);
        DrawIcon(stylePtr, drawable, dc.x0 + (dc.cw - iw) + gap - gap,
                 centreY(ih));
        break;
    case KEZ_SIDE_TOP:
        DrawIcon(stylePtr, drawable, centreX(iw), dc.y0);
        DrawCellText(cellPtr, stylePtr, drawable, dc, text, centreX(tw),
                     dc.y0 + ih + gap, dc.W);
        break;
    case KEZ_SIDE_BOTTOM:
        DrawCellText(cellPtr, stylePtr, drawable, dc, text, centreX(tw), dc.y0,
                     dc.W);
        DrawIcon(stylePtr, drawable, centreX(iw), dc.y0 + th + gap);
        break;
    default:
        DrawIcon(stylePtr, drawable, dc.x0, centreY(ih));
        DrawCellText(cellPtr, stylePtr, drawable, dc, text, dc.x0 + iw + gap,
                     centreY(th), maxLength);
        break;
    }
}

void TextBoxFreeProc(TreeViewCellStyle *stylePtr)
{
    FreeStyleGCs(stylePtr);
}

// ---------------------------------------------------------------------
// Combobox.

void ComboBoxConfigureProc(TreeViewCellStyle *stylePtr)
{
    CommonConfigure(stylePtr, true);
}

void ComboBoxGeometryProc(TreeViewCell *cellPtr, TreeViewCellStyle *stylePtr)
{
    auto *cbPtr = reinterpret_cast<ComboBoxStyle *>(stylePtr);
    TreeView *viewPtr = stylePtr->viewPtr;
    GeometryStart(cellPtr, stylePtr);
    Tcl_Obj *valueObj = KezTreeView_FormatCell(stylePtr, cellPtr);
    int iw, ih;
    IconSizeOf(stylePtr, &iw, &ih);
    int tw = 0, th = 0, gap = 0;
    Kez_Font font = StyleFont(stylePtr);
    if (cbPtr->menuObj != nullptr) {
        Tcl_Obj *scriptObj = Tcl_DuplicateObj(cbPtr->menuObj);
        Tcl_IncrRefCount(scriptObj);
        Tcl_ListObjAppendElement(nullptr, scriptObj,
                                 Tcl_NewStringObj("names", -1));
        Tcl_Interp *interp = viewPtr->interp;
        if (Tcl_EvalObjEx(interp, scriptObj, TCL_EVAL_GLOBAL) == TCL_OK) {
            int n;
            Tcl_Obj **objv;
            if (Tcl_ListObjGetElements(nullptr, Tcl_GetObjResult(interp), &n,
                                       &objv) == TCL_OK) {
                for (int i = 0; i < n; i++) {
                    int w, h;
                    Kez_GetTextExtents(font, 0, Tcl_GetString(objv[i]), -1, &w,
                                       &h);
                    tw = std::max(tw, w);
                    th = std::max(th, h);
                }
            }
        }
        Tcl_ResetResult(interp);
        Tcl_DecrRefCount(scriptObj);
    } else if (valueObj != nullptr) {
        Kez_GetTextExtents(font, 0, Tcl_GetString(valueObj), -1, &tw, &th);
        gap = (stylePtr->icon != nullptr) ? 2 * stylePtr->gap : 0;
    }
    Kez_FontMetrics fm;
    Kez_Font_GetMetrics(font, &fm);
    cbPtr->arrowWidth = static_cast<short>(std::clamp(fm.ascent - 2, 0, 1000));
    int a = cbPtr->arrowWidth + 2 * cbPtr->arrowBorderWidth + 2;
    cellPtr->width = ClampUShort(cellPtr->width + iw + tw + gap + a);
    cellPtr->height = ClampUShort(cellPtr->height + std::max({ih, th, a}));
    cellPtr->textWidth = ClampUShort(tw);
    cellPtr->textHeight = ClampUShort(th);
}

void ComboBoxDrawProc(TreeViewCell *cellPtr, Drawable drawable,
                      TreeViewCellStyle *stylePtr, int x, int y)
{
    auto *cbPtr = reinterpret_cast<ComboBoxStyle *>(stylePtr);
    TreeView *viewPtr = stylePtr->viewPtr;
    DrawContext dc;
    if (!DrawCommon(cellPtr, drawable, stylePtr, x, y, &dc)) {
        return;
    }
    int iw, ih;
    IconSizeOf(stylePtr, &iw, &ih);
    DrawIcon(stylePtr, drawable, dc.x0, dc.y0 + std::max(0, (dc.H - ih) / 2));
    int tx = dc.x0 + iw + (stylePtr->icon ? stylePtr->gap : 0);
    const char *text = cellPtr->dataObj ? Tcl_GetString(cellPtr->dataObj) : "";
    DrawCellText(cellPtr, stylePtr, drawable, dc, text, tx,
                 dc.y0 + std::max(0, (dc.H - cellPtr->textHeight) / 2),
                 x + dc.W - cbPtr->arrowWidth - tx);
    if ((stylePtr->flags & STYLE_EDITABLE) &&
        cellPtr == viewPtr->activeCellPtr) {
        int q = cbPtr->arrowWidth + 2 * cbPtr->arrowBorderWidth;
        int ax = dc.x0 + dc.W - q - stylePtr->gap;
        int ay = dc.y0 + ((q < dc.H) ? (dc.ch - q) / 2 : 0);
        int relief = (viewPtr->postPtr == cellPtr) ? cbPtr->postedRelief
                                                   : cbPtr->arrowRelief;
        if (q > 0 && cbPtr->activeArrowBg != nullptr) {
            Kez_Bg_FillRectangle(viewPtr->tkwin, drawable,
                                 cbPtr->activeArrowBg, ax, ay, q, q,
                                 cbPtr->arrowBorderWidth, relief);
            if (stylePtr->activeFg != nullptr &&
                q - 2 * cbPtr->arrowBorderWidth > 0) {
                Kez_DrawArrow(viewPtr->display, drawable, stylePtr->activeFg,
                              ax + cbPtr->arrowBorderWidth, ay,
                              q - 2 * cbPtr->arrowBorderWidth, q,
                              cbPtr->arrowBorderWidth, KEZ_ARROW_DOWN);
            }
        }
    }
}

const char *ComboBoxIdentifyProc(TreeViewCell *cellPtr,
                                 TreeViewCellStyle *stylePtr, int x, int)
{
    auto *cbPtr = reinterpret_cast<ComboBoxStyle *>(stylePtr);
    int edge = cellPtr->columnPtr->width - stylePtr->borderWidth -
               cbPtr->arrowWidth - 2 * cbPtr->arrowBorderWidth - stylePtr->gap;
    return (x < 0 || x >= edge) ? "button" : "text";
}

void ComboBoxFreeProc(TreeViewCellStyle *stylePtr)
{
    FreeStyleGCs(stylePtr);
}

TreeViewStyleClass textBoxStyleClass = {
    "textbox",           "TextBoxStyle",      textBoxSpecs,
    TextBoxConfigureProc, TextBoxGeometryProc, TextBoxDrawProc,
    nullptr,             TextBoxFreeProc,
};

TreeViewStyleClass comboBoxClass = {
    "combobox",           "ComboBoxStyle",      comboBoxSpecs,
    ComboBoxConfigureProc, ComboBoxGeometryProc, ComboBoxDrawProc,
    ComboBoxIdentifyProc, ComboBoxFreeProc,
};

} // namespace

extern "C" TreeViewCellStyle *Kez_TreeView_CreateStyle(
    Tcl_Interp *interp, TreeView *viewPtr, int kind, const char *name,
    int objc, Tcl_Obj *const *objv)
{
    if (viewPtr->styleTable->count(name) != 0) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "cell style \"%s\" already exists", name));
        }
        return nullptr;
    }
    TreeViewCellStyle *stylePtr;
    switch (kind) {
    case STYLE_TEXTBOX: {
        auto *tbPtr = static_cast<TextBoxStyle *>(
            Kez_AssertCalloc(1, sizeof(TextBoxStyle)));
        tbPtr->base.classPtr = &textBoxStyleClass;
        tbPtr->base.gap = 2;
        tbPtr->base.flags = STYLE_UNDERLINE_ACTIVE;
        tbPtr->side = KEZ_SIDE_LEFT;
        stylePtr = &tbPtr->base;
        break;
    }
    case STYLE_COMBOBOX: {
        auto *cbPtr = static_cast<ComboBoxStyle *>(
            Kez_AssertCalloc(1, sizeof(ComboBoxStyle)));
        cbPtr->base.classPtr = &comboBoxClass;
        cbPtr->base.gap = 2;
        cbPtr->base.flags = STYLE_EDITABLE | STYLE_UNDERLINE_ACTIVE;
        cbPtr->arrowRelief = TK_RELIEF_RAISED;
        cbPtr->postedRelief = TK_RELIEF_SUNKEN;
        cbPtr->arrowBorderWidth = 1;
        stylePtr = &cbPtr->base;
        break;
    }
    default:
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj(
                "cell styles of this kind are not available", -1));
        }
        return nullptr;
    }
    stylePtr->viewPtr = viewPtr;
    stylePtr->refCount = 1;
    stylePtr->borderWidth = 1;
    stylePtr->relief = stylePtr->activeRelief = TK_RELIEF_FLAT;
    stylePtr->justify = TK_JUSTIFY_LEFT;
    auto it = viewPtr->styleTable->emplace(name, stylePtr).first;
    stylePtr->name = it->first.c_str();
    stylePtr->named = true;
    if (Kez_ConfigureComponentFromObj(
            interp ? interp : viewPtr->interp, viewPtr->tkwin, name,
            stylePtr->classPtr->classKey, stylePtr->classPtr->specs, objc,
            objv, reinterpret_cast<char *>(stylePtr), 0) != TCL_OK) {
        KezTreeView_ReleaseStyle(stylePtr);
        return nullptr;
    }
    return stylePtr;
}

void KezTreeView_ReleaseStyle(TreeViewCellStyle *stylePtr)
{
    if (--stylePtr->refCount > 0) {
        return;
    }
    TreeView *viewPtr = stylePtr->viewPtr;
    Kez_FreeOptions(stylePtr->classPtr->specs,
                    reinterpret_cast<char *>(stylePtr), viewPtr->display, 0);
    (*stylePtr->classPtr->freeProc)(stylePtr);
    if (stylePtr->named) {
        viewPtr->styleTable->erase(stylePtr->name);
    }
    if (stylePtr->userStyle) {
        auto &v = *viewPtr->userStyles;
        v.erase(std::remove(v.begin(), v.end(), stylePtr), v.end());
    }
    Kez_Free(stylePtr);
}

TreeViewCellStyle *KezTreeView_FindStyle(TreeView *viewPtr, const char *name)
{
    auto it = viewPtr->styleTable->find(name);
    return (it == viewPtr->styleTable->end()) ? nullptr : it->second;
}

void KezTreeView_ClearCellValue(TreeViewCell *cellPtr)
{
    if (cellPtr->tkImage != nullptr) {
        Tk_FreeImage(cellPtr->tkImage);
        cellPtr->tkImage = nullptr;
    }
}

Tcl_Obj *KezTreeView_FormatCell(TreeViewCellStyle *, TreeViewCell *cellPtr)
{
    TreeView *viewPtr = cellPtr->viewPtr;
    KezTreeView_ClearCellValue(cellPtr);
    Tcl_Obj *valueObj = nullptr;
    if (viewPtr->tree == nullptr ||
        Kez_Tree_GetValueByKey(nullptr, viewPtr->tree, cellPtr->entryPtr->node,
                               cellPtr->columnPtr->key,
                               &valueObj) != TCL_OK ||
        valueObj == nullptr) {
        return nullptr;
    }
    Tcl_Obj *displayObj = valueObj;
    Tcl_Obj *fmtObj = cellPtr->columnPtr->formatCmdObj;
    if (fmtObj != nullptr) {
        Tcl_Interp *interp = viewPtr->interp;
        Tcl_Obj *scriptObj = Tcl_DuplicateObj(fmtObj);
        Tcl_IncrRefCount(scriptObj);
        Tcl_IncrRefCount(valueObj);
        Tcl_ListObjAppendElement(
            nullptr, scriptObj,
            Tcl_NewWideIntObj(Kez_Tree_NodeId(cellPtr->entryPtr->node)));
        Tcl_ListObjAppendElement(nullptr, scriptObj, valueObj);
        int result = Tcl_EvalObjEx(interp, scriptObj, TCL_EVAL_GLOBAL);
        Tcl_DecrRefCount(scriptObj);
        Tcl_DecrRefCount(valueObj);
        if (result != TCL_OK) {
            Tcl_BackgroundException(interp, result);
            return nullptr;
        }
        displayObj = Tcl_GetObjResult(interp);
        Tcl_IncrRefCount(displayObj);
        Tcl_ResetResult(interp);
        // The script may have removed the cell (the caller holds it).
        if (cellPtr->flags & CELL_DELETED) {
            Tcl_DecrRefCount(displayObj);
            return nullptr;
        }
        if (cellPtr->dataObj != nullptr) {
            Tcl_DecrRefCount(cellPtr->dataObj);
        }
        cellPtr->dataObj = displayObj;
        return displayObj;
    }
    Tcl_IncrRefCount(displayObj);
    if (cellPtr->dataObj != nullptr) {
        Tcl_DecrRefCount(cellPtr->dataObj);
    }
    cellPtr->dataObj = displayObj;
    return displayObj;
}
