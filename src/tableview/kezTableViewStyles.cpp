// The table view's named cell styles as scripts handle them: the "style"
// family of the instance command, and the checkbox, combobox, imagebox
// and pushbutton kinds with their option tables, measuring and drawing.
#include <cstring>

#include <algorithm>
#include <string>
#include <vector>

#include "kezGrMisc.h"
#include "kezOp.h"
#include "kezPictGlyph.h"
#include "kezPictImage.h"
#include "kezPicture.h"
#include "kezTableView.h"
#include "kezText.h"
#include "kezVarTrace.h"

namespace {

// Asked before the view's window is used and again after scripts or traces have run, since these
// may destroy the view while its record is still held.
inline bool Gone(const TableView *viewPtr) { return Kez_TableView_Gone(viewPtr); }

// Sums are built as long and cut here before they go into the cell's 16-bit fields. The limit fits
// both signed and unsigned ones: 40000 is stored as 32767 and a negative sum as 0.
int Clamp16(long v)
{
    return (v < 0) ? 0 : (v > 32767) ? 32767 : static_cast<int>(v);
}

// The option procedures address fields by byte offset from the start of the record, hence the char
// pointer.
inline char *Rec(TableViewCellStyle *sp) { return reinterpret_cast<char *>(sp); }

// The messages of failing variable traces outlive the trace procedure.
char traceMessage[1024];

char *TraceError(Tcl_Interp *interp)
{
    // Copied at once, because a later release may change the interpreter's result, while Tcl reads
    // the returned string after the trace procedure has ended. A message longer than 1023
    // characters is cut, and the next failure overwrites this one.
    snprintf(traceMessage, sizeof(traceMessage), "%s",
             Tcl_GetStringResult(interp));
    return traceMessage;
}

// ---------------------------------------------------------------------------
// Option rows every kind shares (offsets into the common part)
// ---------------------------------------------------------------------------

#define COFF(f) static_cast<int>(offsetof(TableViewCellStyle, f))
#define DSD KEZ_OPT_F_DONT_SET_DEFAULT
// Marks rows whose field may be null; the code behind such a field has to test it.
#define NUL KEZ_OPT_F_NULL_OK

// Each ROW macro stands for one whole row, so that the four tables below can share it. The offsets
// are taken in TableViewCellStyle and hold for each kind's record because base is its first
// member.
#define ROW_ACTIVEBACKGROUND                                                  \
    {KEZ_OPT_BACKGROUND, "-activebackground", "activeBackground",            \
     "ActiveBackground", "#f2f2f2", COFF(activeBg), 0, nullptr}
#define ROW_ACTIVEBG                                                          \
    {KEZ_OPT_SYNONYM, "-activebg", "activeBackground", nullptr, nullptr, 0, \
     0, nullptr}
#define ROW_ACTIVECOLORS                                                      \
    {KEZ_OPT_BITMASK, "-activecolors", "activeColors", "ActiveColors", "0",  \
     COFF(flags), DSD, KEZ_OPT_MASK(STYLE_ACTIVE_COLORS)}
#define ROW_ACTIVEFG                                                          \
    {KEZ_OPT_SYNONYM, "-activefg", "activeForeground", nullptr, nullptr, 0, \
     0, nullptr}
#define ROW_ACTIVEFOREGROUND                                                  \
    {KEZ_OPT_COLOR, "-activeforeground", "activeForeground",                 \
     "ActiveForeground", "#000000", COFF(activeFg), 0, nullptr}
// The default is a parameter because the kinds differ: raised for checkbox and combobox, flat for
// imagebox and pushbutton.
#define ROW_ACTIVERELIEF(def)                                                 \
    {KEZ_OPT_RELIEF, "-activerelief", "activeRelief", "ActiveRelief", def,   \
     COFF(activeRelief), DSD, nullptr}
#define ROW_ALTBG                                                             \
    {KEZ_OPT_SYNONYM, "-altbg", "alternateBackground", nullptr, nullptr, 0, \
     0, nullptr}
#define ROW_ALTERNATEBACKGROUND                                               \
    {KEZ_OPT_BACKGROUND, "-alternatebackground", "alternateBackground",      \
     "Background", "#f7f7f7", COFF(altBg), NUL, nullptr}
#define ROW_BACKGROUND                                                        \
    {KEZ_OPT_BACKGROUND, "-background", "background", "Background",          \
     "#ffffff", COFF(normalBg), 0, nullptr}
#define ROW_BD                                                                \
    {KEZ_OPT_SYNONYM, "-bd", "borderWidth", nullptr, nullptr, 0, 0, nullptr}
#define ROW_BG                                                                \
    {KEZ_OPT_SYNONYM, "-bg", "background", nullptr, nullptr, 0, 0, nullptr}
#define ROW_BORDERWIDTH                                                       \
    {KEZ_OPT_PIXELS_NNEG, "-borderwidth", "borderWidth", "BorderWidth", "1", \
     COFF(borderWidth), DSD, nullptr}
#define ROW_COLUMNRULECOLOR                                                   \
    {KEZ_OPT_COLOR, "-columnrulecolor", "columnRuleColor",                   \
     "ColumnRuleColor", "#d9d9d9", COFF(colRuleColor), 0, nullptr}
// Used by the checkbox, imagebox and pushbutton tables. The combobox table has -postcommand
// instead.
#define ROW_COMMAND                                                           \
    {KEZ_OPT_OBJ, "-command", "command", "Command", nullptr,                 \
     COFF(cmdObjPtr), NUL, nullptr}
#define ROW_CURSOR                                                            \
    {KEZ_OPT_CURSOR, "-cursor", "cursor", "Cursor", nullptr, COFF(cursor),   \
     NUL, nullptr}
#define ROW_DISABLEDBACKGROUND                                                \
    {KEZ_OPT_BACKGROUND, "-disabledbackground", "disabledBackground",        \
     "DisabledBackground", "#f7f7f7", COFF(disabledBg), 0, nullptr}
#define ROW_DISABLEDFOREGROUND                                                \
    {KEZ_OPT_COLOR, "-disabledforeground", "disabledForeground",             \
     "DisabledForeground", "#d9d9d9", COFF(disabledFg), 0, nullptr}
#define ROW_DISABLEDBG                                                        \
    {KEZ_OPT_SYNONYM, "-disabledbg", "disabledBackground", nullptr, nullptr, \
     0, 0, nullptr}
#define ROW_DISABLEDFG                                                        \
    {KEZ_OPT_SYNONYM, "-disabledfg", "disabledForeground", nullptr, nullptr, \
     0, 0, nullptr}
// Checkbox and combobox pass "1", imagebox and pushbutton "0". The option is a single bit of the
// shared flags word.
#define ROW_EDIT(def)                                                         \
    {KEZ_OPT_BITMASK, "-edit", "edit", "Edit", def, COFF(flags), DSD,        \
     KEZ_OPT_MASK(STYLE_EDIT)}
#define ROW_FG                                                                \
    {KEZ_OPT_SYNONYM, "-fg", "foreground", nullptr, nullptr, 0, 0, nullptr}
#define ROW_FONT(def)                                                         \
    {KEZ_OPT_FONT, "-font", "font", "Font", def, COFF(font), 0, nullptr}
#define ROW_FOREGROUND                                                        \
    {KEZ_OPT_COLOR, "-foreground", "foreground", "Foreground", "#000000",    \
     COFF(normalFg), 0, nullptr}
#define ROW_GAP(def)                                                          \
    {KEZ_OPT_PIXELS_NNEG, "-gap", "gap", "Gap", def, COFF(gap), DSD, nullptr}
#define ROW_HIGHLIGHTBACKGROUND                                               \
    {KEZ_OPT_BACKGROUND, "-highlightbackground", "highlightBackground",      \
     "HighlightBackground", nullptr, COFF(highlightBg), NUL, nullptr}
#define ROW_HIGHLIGHTBG                                                       \
    {KEZ_OPT_SYNONYM, "-highlightbg", "highlightBackground", nullptr,        \
     nullptr, 0, 0, nullptr}
#define ROW_HIGHLIGHTFG                                                       \
    {KEZ_OPT_SYNONYM, "-highlightfg", "highlightForeground", nullptr,        \
     nullptr, 0, 0, nullptr}
#define ROW_HIGHLIGHTFOREGROUND                                               \
    {KEZ_OPT_COLOR, "-highlightforeground", "highlightForeground",           \
     "HighlightForeground", "#cd0000", COFF(highlightFg), 0, nullptr}
#define ROW_ICON                                                              \
    {KEZ_OPT_CUSTOM, "-icon", "icon", "Icon", nullptr, COFF(iconPtr), NUL,   \
     &kezTableViewIconOption}
#define ROW_JUSTIFY                                                           \
    {KEZ_OPT_JUSTIFY, "-justify", "justify", "Justify", "center",            \
     COFF(justify), DSD, nullptr}
#define ROW_ROWRULECOLOR                                                      \
    {KEZ_OPT_COLOR, "-rowrulecolor", "rowRuleColor", "RowRuleColor",         \
     "#d9d9d9", COFF(rowRuleColor), 0, nullptr}
#define ROW_SELECTBACKGROUND                                                  \
    {KEZ_OPT_BACKGROUND, "-selectbackground", "selectBackground",            \
     "Foreground", "#4a708b", COFF(selectBg), 0, nullptr}
#define ROW_SELECTFOREGROUND                                                  \
    {KEZ_OPT_COLOR, "-selectforeground", "selectForeground", "Background",   \
     "#ffffff", COFF(selectFg), 0, nullptr}
// Each table must end with this row, as the specs are passed on without a length.
#define ROW_END {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr}

// Y of something SIZE high centred in the box (the top when it is taller).
inline int Centred(const TableViewContentBox &box, int size)
{
    // With 20 pixels available, something 15 high starts 2 below the top. Content that is too tall
    // starts at the top, so that its beginning stays visible.
    return (size < box.availH) ? box.top + (box.availH - size) / 2 : box.top;
}

void DrawIcon(const TableViewIcon *iconPtr, Drawable drawable, int x, int y)
{
    // An icon record without a Tk image draws nothing, although IconWidth and IconHeight still
    // reserve its room.
    if (iconPtr != nullptr && iconPtr->tkImage != nullptr) {
        Tk_RedrawImage(iconPtr->tkImage, 0, 0, iconPtr->width, iconPtr->height,
                       drawable, x, y);
    }
}

inline int IconWidth(const TableViewCellStyle *sp)
{
    return (sp->iconPtr != nullptr) ? sp->iconPtr->width : 0;
}

inline int IconHeight(const TableViewCellStyle *sp)
{
    return (sp->iconPtr != nullptr) ? sp->iconPtr->height : 0;
}

int TextWidth(Kez_Font font, const char *text)
{
    // The text is measured as a single line; null and empty texts have no width.
    return (text == nullptr || text[0] == '\0')
               ? 0
               : Kez_TextWidth(font, text, static_cast<int>(strlen(text)));
}

int LineSpace(Kez_Font font)
{
    Kez_FontMetrics fm;
    Kez_Font_GetMetrics(font, &fm);
    return fm.lineSpace;
}

// Drops what the last measuring left in the cell: an owned text, an image.
void ForgetCellContent(TableViewCell *cellPtr)
{
    // Cleared at the start of measuring, so that an image change reported later sets it again and
    // is not lost.
    cellPtr->flags &= ~ENTRY_GEOMETRY;
    // The old image must go before a new one is stored, or its instance would leak and go on
    // reporting changes to this cell.
    if (cellPtr->tkImage != nullptr) {
        Tk_FreeImage(cellPtr->tkImage);
        cellPtr->tkImage = nullptr;
    }
}

void CellImageChangedProc(ClientData clientData, int, int, int, int, int,
                          int)
{
    auto *cellPtr = static_cast<TableViewCell *>(clientData);
    cellPtr->flags |= ENTRY_GEOMETRY;
    cellPtr->viewPtr->flags |= TV_LAYOUT;
}

// The image a text names, with the cell told of its changes; null when the
// text names none.
Tk_Image CellImage(TableViewCell *cellPtr, const char *name)
{
    TableView *viewPtr = cellPtr->viewPtr;
    // An empty name cannot be an image, and without a live view there is no window to get one for.
    if (name == nullptr || name[0] == '\0' || Gone(viewPtr)) {
        return nullptr;
    }
    // Text that names no image is an ordinary case here, but Tk_GetImage leaves an error message
    // for it. Saving and restoring the interpreter's state keeps that message from the script that
    // happens to be running.
    Tcl_InterpState state = Tcl_SaveInterpState(viewPtr->interp, TCL_OK);
    // The cell is the callback's client data, so the image has to be freed before the cell's
    // record is. The caller owns the image and stores it in the cell, where ForgetCellContent
    // finds it.
    Tk_Image image = Tk_GetImage(viewPtr->interp, viewPtr->tkwin, name,
                                 CellImageChangedProc, cellPtr);
    Tcl_RestoreInterpState(viewPtr->interp, state);
    return image;
}

void DrawCellImage(Tk_Image image, Drawable drawable, int x, int y, int w,
                   int h)
{
    int iw, ih;
    Tk_SizeOfImage(image, &iw, &ih);
    // Only the part that fits is drawn, from the image's top-left corner; without room nothing is
    // drawn.
    iw = std::min(iw, w);
    ih = std::min(ih, h);
    if (iw > 0 && ih > 0) {
        Tk_RedrawImage(image, 0, 0, iw, ih, drawable, x, y);
    }
}

// ---------------------------------------------------------------------------
// Checkbox
// ---------------------------------------------------------------------------

struct CheckBoxStyle {
    TableViewCellStyle base;
    // Kept as the script gave it. Painting, measuring and drawing each use boxSize | 1, so that
    // the box has a middle pixel.
    int boxSize;
    Tcl_Obj *onValueObjPtr, *offValueObjPtr;
    int lineWidth;
    XColor *boxColor, *fillColor, *checkColor;
    // Made at the first draw, when a window is sure to be needed, and freed with the style.
    Kez_Painter painter;
    // Both states are painted in advance, so that drawing a cell only has to choose one.
    Kez_Picture onPicture, offPicture;
    // The layouts point into the texts of these values, held for them.
    Tcl_Obj *onLayoutObj, *offLayoutObj;
    Kez_TextLayout *onLayout, *offLayout;
};

#define CBOFF(f) static_cast<int>(offsetof(CheckBoxStyle, f))

// "-boxsize": a box of a picture's size at most.
int BoxSizeParse(ClientData, Tcl_Interp *interp, Tk_Window tkwin,
                 Tcl_Obj *objPtr, char *record, int offset, int)
{
    int size;
    if (Kez_GetPixelsFromObj(interp, tkwin, objPtr, KEZ_PIXELS_POS, &size) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    // The check uses the odd size that will really be painted: 12 is checked as 13. A size the
    // picture code refuses is reported here, and the field keeps its old value.
    double params[2] = {double(size | 1), double(size | 1)};
    int w, h;
    if (Kez_CheckPictureSize(interp, KEZ_PICT_SIZE_GIVEN, nullptr, params, &w,
                             &h) != TCL_OK) {
        return TCL_ERROR;
    }
    *reinterpret_cast<int *>(record + offset) = size;
    return TCL_OK;
}

Tcl_Obj *BoxSizePrint(ClientData, Tcl_Interp *, Tk_Window, char *record,
                      int offset, int)
{
    // Prints the size as stored, so a script that set 12 reads back 12 and not 13.
    return Tcl_NewIntObj(*reinterpret_cast<int *>(record + offset));
}

// The entries are parse, print, free and client data. A plain number owns nothing and needs no
// free procedure.
Kez_CustomOption boxSizeOption = {BoxSizeParse, BoxSizePrint, nullptr,
                                  nullptr};

// The shared rows are mixed with the checkbox's own. The -showvalue row uses COFF because its bit
// lies in the common flags word, while boxSize, the colours and the two values are reached with
// CBOFF. The box and fill colours may be null; the check colour may not.
Kez_ConfigSpec checkBoxSpecs[] = {
    ROW_ACTIVEBACKGROUND, ROW_ACTIVEBG, ROW_ACTIVECOLORS, ROW_ACTIVEFG,
    ROW_ACTIVEFOREGROUND, ROW_ACTIVERELIEF("raised"), ROW_ALTBG,
    ROW_ALTERNATEBACKGROUND, ROW_BACKGROUND, ROW_BD, ROW_BG, ROW_BORDERWIDTH,
    {KEZ_OPT_CUSTOM, "-boxsize", "boxSize", "BoxSize", "11",
     CBOFF(boxSize), DSD, &boxSizeOption},
    ROW_COLUMNRULECOLOR, ROW_COMMAND, ROW_CURSOR, ROW_DISABLEDBACKGROUND,
    ROW_DISABLEDFOREGROUND, ROW_DISABLEDBG, ROW_DISABLEDFG, ROW_FG,
    ROW_EDIT("1"), ROW_FONT("{Sans Serif} 9"), ROW_FOREGROUND, ROW_GAP("4"),
    ROW_HIGHLIGHTBACKGROUND, ROW_HIGHLIGHTBG, ROW_HIGHLIGHTFG,
    ROW_HIGHLIGHTFOREGROUND, ROW_ICON, ROW_JUSTIFY,
    {KEZ_OPT_PIXELS_NNEG, "-linewidth", "lineWidth", "LineWidth", "2",
     CBOFF(lineWidth), DSD, nullptr},
    {KEZ_OPT_COLOR, "-checkcolor", "checkColor", "CheckColor", "#cd0000",
     CBOFF(checkColor), 0, nullptr},
    {KEZ_OPT_COLOR, "-boxcolor", "boxColor", "BoxColor", "#7f7f7f",
     CBOFF(boxColor), NUL, nullptr},
    {KEZ_OPT_COLOR, "-fillcolor", "fillColor", "FillColor", "#ffffff",
     CBOFF(fillColor), NUL, nullptr},
    {KEZ_OPT_OBJ, "-offvalue", "offValue", "OffValue", "0",
     CBOFF(offValueObjPtr), NUL, nullptr},
    {KEZ_OPT_OBJ, "-onvalue", "onValue", "OnValue", "1",
     CBOFF(onValueObjPtr), NUL, nullptr},
    ROW_ROWRULECOLOR, ROW_SELECTBACKGROUND, ROW_SELECTFOREGROUND,
    {KEZ_OPT_BITMASK, "-showvalue", "showValue", "ShowValue", "yes",
     COFF(flags), DSD, KEZ_OPT_MASK(STYLE_SHOW_VALUE)},
    ROW_END,
};

void FreePictures(CheckBoxStyle *cp)
{
    Kez_FreePicture(cp->onPicture);
    Kez_FreePicture(cp->offPicture);
    // Null tells CheckBoxConfigureProc to paint the pictures again.
    cp->onPicture = cp->offPicture = nullptr;
}

void FreeValueLayout(Kez_TextLayout **layoutPtrPtr, Tcl_Obj **objPtrPtr)
{
    // The layout points into the object's string, so it goes before the reference that keeps the
    // string alive.
    Kez_FreeTextLayout(*layoutPtrPtr);
    *layoutPtrPtr = nullptr;
    if (*objPtrPtr != nullptr) {
        Tcl_DecrRefCount(*objPtrPtr);
        *objPtrPtr = nullptr;
    }
}

// A value's text laid out in the style's font, one line per newline.
void MakeValueLayout(TableViewCellStyle *sp, Tcl_Obj *valueObjPtr,
                     Kez_TextLayout **layoutPtrPtr, Tcl_Obj **objPtrPtr)
{
    FreeValueLayout(layoutPtrPtr, objPtrPtr);
    // A value that was set to nothing is laid out as an empty text, so both layouts exist once the
    // style has been configured.
    Tcl_Obj *objPtr = (valueObjPtr != nullptr) ? valueObjPtr
                                               : Tcl_NewObj();
    // The reference belongs to the layout and is separate from the option's. The option may then
    // take a new value while the old layout is still in use.
    Tcl_IncrRefCount(objPtr);
    *objPtrPtr = objPtr;
    Kez_TextStyle ts;
    memset(&ts, 0, sizeof(ts));
    Kez_Ts_SetDrawStyle(&ts, sp->font, nullptr, nullptr, 0.0f, TK_ANCHOR_NW,
                        TK_JUSTIFY_LEFT, 0);
    *layoutPtrPtr = Kez_Ts_CreateLayout(Tcl_GetString(objPtr), -1, &ts);
}

void CheckBoxConfigureProc(TableViewCellStyle *stylePtr)
{
    auto *cp = reinterpret_cast<CheckBoxStyle *>(stylePtr);
    Kez_TableView_StyleGCs(stylePtr, checkBoxSpecs);
    // These options are the inputs of Kez_PaintCheckbox. Dropping the pictures makes the tests
    // below paint them afresh; after other changes the existing ones are kept.
    if (Kez_ConfigModified(checkBoxSpecs, "-boxsize", "-boxcolor",
                           "-fillcolor", "-checkcolor", nullptr)) {
        FreePictures(cp);
    }
    int s = cp->boxSize | 1;
    // Also covers the first configure, when the zeroed record has no pictures yet.
    if (cp->onPicture == nullptr) {
        cp->onPicture = Kez_PaintCheckbox(s, s, cp->fillColor, cp->boxColor,
                                          cp->checkColor, 1);
    }
    if (cp->offPicture == nullptr) {
        cp->offPicture = Kez_PaintCheckbox(s, s, cp->fillColor, cp->boxColor,
                                           cp->checkColor, 0);
    }
    // Layouts measured in another font would place the text wrongly.
    bool font = Kez_ConfigModified(checkBoxSpecs, "-font", nullptr);
    // The two values are laid out separately, so a new -onvalue leaves the other layout alone,
    // while a new font renews both.
    if (cp->onLayout == nullptr || font ||
        Kez_ConfigModified(checkBoxSpecs, "-onvalue", nullptr)) {
        MakeValueLayout(stylePtr, cp->onValueObjPtr, &cp->onLayout,
                        &cp->onLayoutObj);
    }
    if (cp->offLayout == nullptr || font ||
        Kez_ConfigModified(checkBoxSpecs, "-offvalue", nullptr)) {
        MakeValueLayout(stylePtr, cp->offValueObjPtr, &cp->offLayout,
                        &cp->offLayoutObj);
    }
    // Comes last, when pictures and layouts match the options that the cells will be measured
    // with.
    Kez_TableView_StyleChanged(stylePtr);
}

void CheckBoxGeometryProc(TableViewCell *cellPtr, TableViewCellStyle *stylePtr)
{
    auto *cp = reinterpret_cast<CheckBoxStyle *>(stylePtr);
    ForgetCellContent(cellPtr);
    // Called for its effect on the cell; a checkbox measures its value layouts and not this text.
    // It may leave the cell deleted, which the next test catches.
    Kez_TableView_FormatCell(cellPtr, true);
    if (cellPtr->flags & ENTRY_DELETED) {
        return;
    }
    TableViewCellStyle *sp = stylePtr;
    long vw = 0, vh = 0, ig = 0;
    if ((sp->flags & STYLE_SHOW_VALUE) && cp->onLayout != nullptr &&
        cp->offLayout != nullptr) {
        // The larger of the two layouts counts, so a cell keeps its size when its value changes
        // from on to off.
        vw = std::max(cp->onLayout->width, cp->offLayout->width);
        vh = std::max(cp->onLayout->height, cp->offLayout->height);
        ig = (sp->iconPtr != nullptr) ? sp->gap : 0;
    }
    long s = cp->boxSize | 1;
    long ih = IconHeight(sp);
    // A box taller than the value and the icon sets the height; otherwise the taller of those
    // does, made odd. With a box of 15 a value 14 high gives 15, and an icon 16 high gives 17.
    long contentH = (vh < s && ih < s) ? s : (std::max(vh, ih) | 1);
    long bw, bh;
    Kez_TableView_BaseSize(cellPtr, sp, &bw, &bh);
    // The gap between box and content always counts; ig is a second gap between icon and value.
    // With a box of 15, a value 20 wide, a gap of 4, no icon and a base of 13 the sum is 52, and
    // making it odd gives 53.
    cellPtr->width = static_cast<unsigned short>(
        Clamp16((IconWidth(sp) + vw + sp->gap + ig + bw + s) | 1));
    cellPtr->height = static_cast<unsigned short>(Clamp16((bh + contentH) | 1));
}

bool IsOn(TableViewCell *cellPtr, CheckBoxStyle *cp)
{
    const char *text = Kez_TableView_CellText(cellPtr);
    // On means that the cell's text equals the on value exactly. Any other text, an empty one or a
    // missing on value shows as off, so the off value is not compared at all.
    return text != nullptr && text[0] != '\0' && cp->onValueObjPtr != nullptr &&
           strcmp(text, Tcl_GetString(cp->onValueObjPtr)) == 0;
}

void CheckBoxDrawProc(TableViewCell *cellPtr, Drawable drawable,
                      TableViewCellStyle *stylePtr, int x, int y)
{
    auto *cp = reinterpret_cast<CheckBoxStyle *>(stylePtr);
    TableViewCellStyle *sp = stylePtr;
    TableView *viewPtr = sp->viewPtr;
    if (cellPtr->colPtr->size < 1 || cellPtr->rowPtr->size < 1) {
        return;
    }
    TableViewCellColors colors;
    Kez_TableView_CellColors(cellPtr, sp, 1, &colors);
    Kez_TableView_DrawCellFrame(cellPtr, drawable, sp, x, y, &colors);
    TableViewContentBox box = Kez_TableView_ContentBox(cellPtr, sp, x, y);
    bool on = IsOn(cellPtr, cp);
    int s = cp->boxSize | 1;
    Kez_Picture picture = on ? cp->onPicture : cp->offPicture;
    // The painter needs the view's window, so it is made on demand and only while the view is
    // alive.
    if (cp->painter == nullptr && !Gone(viewPtr)) {
        cp->painter = Kez_GetPainter(viewPtr->tkwin, 1.0f);
    }
    // The added 10 and 8 give back the padding, so a box that is tight for its cell may run into
    // the padding before it is cut.
    int pw = std::min(s, box.availW + 10), ph = std::min(s, box.availH + 8);
    if (picture != nullptr && cp->painter != nullptr && pw > 0 && ph > 0) {
        Kez_PaintPicture(cp->painter, drawable, picture, 0, 0, pw, ph,
                         box.left, Centred(box, s), 0);
    }
    // From left to right come box, gap, icon, gap and value, the order in which
    // CheckBoxGeometryProc added up the width. The icon starts here.
    int ix = box.left + s + sp->gap;
    DrawIcon(sp->iconPtr, drawable, ix, Centred(box, IconHeight(sp)));
    // The layout is chosen by state, but its room was measured for the wider of the two.
    Kez_TextLayout *layoutPtr = on ? cp->onLayout : cp->offLayout;
    if ((sp->flags & STYLE_SHOW_VALUE) && layoutPtr != nullptr &&
        layoutPtr->numFragments > 0 && !Gone(viewPtr)) {
        int ig = (sp->iconPtr != nullptr) ? sp->gap : 0;
        int tx = ix + IconWidth(sp) + ig;
        // What remains for the value after box, icon and gaps. In a column narrower than the
        // content it can be negative, and then no text is drawn.
        int avail = box.availW - IconWidth(sp) - s - ig - sp->gap;
        if (avail > 0) {
            // The style's own context: the text style must not free it.
            Kez_TextStyle ts;
            memset(&ts, 0, sizeof(ts));
            Kez_Ts_SetDrawStyle(&ts, sp->font, colors.gc, nullptr, 0.0f,
                                TK_ANCHOR_NW, TK_JUSTIFY_LEFT, 0);
            // Limits the drawn length to that remainder. The layout itself is shared by the cells
            // of the style and is not changed.
            ts.maxLength = avail;
            int ty = Centred(box, layoutPtr->height);
            Kez_Ts_DrawLayout(viewPtr->tkwin, drawable, layoutPtr, &ts, tx, ty);
            if ((sp->flags & STYLE_UNDERLINE) &&
                cellPtr == viewPtr->activePtr) {
                Kez_Ts_UnderlineLayout(viewPtr->tkwin, drawable, layoutPtr,
                                       &ts, tx, ty);
            }
        }
    }
}

void CheckBoxFreeProc(TableViewCellStyle *stylePtr)
{
    auto *cp = reinterpret_cast<CheckBoxStyle *>(stylePtr);
    // The shared release frees the option values first. The layouts remain valid after it because
    // they hold their own references to their objects, and the record is freed last.
    Kez_TableView_ReleaseStyle(stylePtr, checkBoxSpecs);
    FreePictures(cp);
    FreeValueLayout(&cp->onLayout, &cp->onLayoutObj);
    FreeValueLayout(&cp->offLayout, &cp->offLayoutObj);
    if (cp->painter != nullptr) {
        Kez_FreePainter(cp->painter);
    }
    Kez_Free(cp);
}

const TableViewStyleClass checkBoxClass = {
    "checkbox", "CheckBoxStyle", sizeof(CheckBoxStyle), checkBoxSpecs,
    CheckBoxConfigureProc, CheckBoxGeometryProc, CheckBoxDrawProc,
    CheckBoxFreeProc, nullptr,
};

// ---------------------------------------------------------------------------
// Combobox
// ---------------------------------------------------------------------------

struct ComboBoxStyle {
    // First member, as in the other kinds, so that the shared code can work on the record as a
    // TableViewCellStyle.
    TableViewCellStyle base;
    int postedRelief;
    char *text;
    int textLen;
    Tcl_Obj *iconVarObjPtr, *textVarObjPtr;
    int arrowBorderWidth, arrowRelief;
    // Derived from the font by ComboBoxGeometryProc and read by the drawing and identify
    // procedures. Until a cell has been measured it holds the value set at creation.
    int arrowWidth;
    Tcl_Obj *menuObjPtr, *postCmdObjPtr;
};

#define CMBOFF(f) static_cast<int>(offsetof(ComboBoxStyle, f))

int ComboStateParse(ClientData, Tcl_Interp *interp, Tk_Window,
                    Tcl_Obj *objPtr, char *record, int, int)
{
    auto *sp = reinterpret_cast<TableViewCellStyle *>(record);
    const char *string = Tcl_GetString(objPtr);
    size_t len = strlen(string);
    // Any non-empty prefix is accepted: "p" means posted and "norm" normal. The length test
    // matters, because comparing zero characters would let an empty string pass as normal.
    if (len > 0 && strncmp(string, "normal", len) == 0) {
        sp->flags &= ~STYLE_POSTED;
    } else if (len > 0 && strncmp(string, "posted", len) == 0) {
        sp->flags |= STYLE_POSTED;
    } else {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "unknown state \"%s\": should be posted or normal.", string));
        return TCL_ERROR;
    }
    return TCL_OK;
}

Tcl_Obj *ComboStatePrint(ClientData, Tcl_Interp *, Tk_Window, char *record,
                         int, int)
{
    auto *sp = reinterpret_cast<TableViewCellStyle *>(record);
    return Tcl_NewStringObj((sp->flags & STYLE_POSTED) ? "posted" : "normal",
                            -1);
}

Kez_CustomOption comboStateOption = {ComboStateParse, ComboStatePrint,
                                     nullptr, nullptr};

void SetText(ComboBoxStyle *cp, const char *text)
{
    // TEXT must not point into the old string, which is freed before the copy is made.
    Kez_Free(cp->text);
    cp->text = Kez_AssertStrdup(text);
    cp->textLen = static_cast<int>(strlen(text));
}

char *TextVarTraceProc(ClientData clientData, Tcl_Interp *interp,
                       const char *name1, const char *name2, int flags);

int TextParse(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
              char *record, int, int)
{
    auto *cp = reinterpret_cast<ComboBoxStyle *>(record);
    // The text is stored before the variable is written, so the variable's traces already see the
    // new text in the style.
    SetText(cp, Tcl_GetString(objPtr));
    // Keeps the variable in step with -text. The write runs the variable's traces, this style's
    // own included. If it fails the option reports an error, but the style already has the new
    // text.
    if (cp->textVarObjPtr != nullptr &&
        Tcl_SetVar2Ex(interp, Tcl_GetString(cp->textVarObjPtr), nullptr,
                      Tcl_NewStringObj(cp->text, cp->textLen),
                      TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG) == nullptr) {
        return TCL_ERROR;
    }
    return TCL_OK;
}

Tcl_Obj *TextPrint(ClientData, Tcl_Interp *, Tk_Window, char *record, int,
                   int)
{
    auto *cp = reinterpret_cast<ComboBoxStyle *>(record);
    // A style without a text prints as an empty string.
    return Tcl_NewStringObj((cp->text != nullptr) ? cp->text : "", -1);
}

void TextFree(ClientData, Display *, char *record, int)
{
    auto *cp = reinterpret_cast<ComboBoxStyle *>(record);
    Kez_Free(cp->text);
    cp->text = nullptr;
    cp->textLen = 0;
}

// The row for this option has offset 0, because text and textLen change together and the
// procedures find both themselves.
Kez_CustomOption textOption = {TextParse, TextPrint, TextFree, nullptr};

// The variable options: a name kept as a value, traced by that whole name
// while set (an array element is a variable of its own).  CLIENT DATA
// picks the field's trace procedure.
struct VarKind {
    // The same procedure is used for setting and for removing the trace. Tcl matches traces by
    // procedure and client data, so the two must agree.
    Tcl_VarTraceProc *traceProc;
    // Takes the value of an existing variable; TCL_ERROR refuses it.
    int (*takeProc)(TableViewCellStyle *sp, Tcl_Interp *interp,
                    Tcl_Obj *valueObjPtr);
};

// Replaces the variable in an order that allows for traces running in between: check the name,
// release the old variable, read the new one and take its value, then store the name and trace it.
int VarParse(ClientData clientData, Tcl_Interp *interp, Tk_Window,
             Tcl_Obj *objPtr, char *record, int offset, int)
{
    auto *kind = static_cast<const VarKind *>(clientData);
    auto *sp = reinterpret_cast<TableViewCellStyle *>(record);
    Tcl_Obj *&field = *reinterpret_cast<Tcl_Obj **>(record + offset);
    // A name that cannot be traced is refused before the old one goes.
    bool none = Tcl_GetString(objPtr)[0] == '\0';
    if (!none && KezCheckVarName(interp, objPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    // Untraced while the name is still stored. The field is set to null at once, since the trace
    // procedures take a null field to mean that there is nothing to follow.
    if (field != nullptr) {
        KezUntraceVar(interp, field, kind->traceProc, sp);
        Tcl_DecrRefCount(field);
        field = nullptr;
    }
    if (none) {
        // An empty name turns the option off. The kind's take procedure is told by a null value
        // and decides whether anything derived from the variable is cleared.
        return kind->takeProc(sp, interp, nullptr);
    }
    // The name is given whole with a null second part, so that Tcl itself splits an array element
    // such as a(b). A variable that does not exist is no error: the name is still stored and
    // traced.
    Tcl_Obj *valueObjPtr = Tcl_GetVar2Ex(interp, Tcl_GetString(objPtr),
                                         nullptr, TCL_GLOBAL_ONLY);
    // By now the old variable has been released, so a refused value leaves the option without the
    // variable it had before.
    if (valueObjPtr != nullptr &&
        kind->takeProc(sp, interp, valueObjPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    // A read trace may have set the option meanwhile.
    if (field != nullptr) {
        KezUntraceVar(interp, field, kind->traceProc, sp);
        Tcl_DecrRefCount(field);
    }
    // A copy: each setting is an object of its own, told apart by Restore.
    field = Tcl_DuplicateObj(objPtr);
    Tcl_IncrRefCount(field);
    // Traced only after the field is set, because the trace procedure finds the name there and
    // ignores calls while the field is null.
    KezTraceVar(interp, field, kind->traceProc, sp);
    return TCL_OK;
}

Tcl_Obj *VarPrint(ClientData, Tcl_Interp *, Tk_Window, char *record,
                  int offset, int)
{
    Tcl_Obj *objPtr = *reinterpret_cast<Tcl_Obj **>(record + offset);
    // Gives out the stored object itself and not a copy; a caller that keeps it adds its own
    // reference.
    return (objPtr != nullptr) ? objPtr : Tcl_NewStringObj("", 0);
}

int TakeText(TableViewCellStyle *sp, Tcl_Interp *, Tcl_Obj *valueObjPtr)
{
    // Null comes from an option that is turned off; the style then keeps its last text.
    if (valueObjPtr != nullptr) {
        SetText(reinterpret_cast<ComboBoxStyle *>(sp),
                Tcl_GetString(valueObjPtr));
    }
    return TCL_OK;
}

int TakeIcon(TableViewCellStyle *sp, Tcl_Interp *interp, Tcl_Obj *valueObjPtr)
{
    // Turning the variable off leaves the last icon in place.
    if (valueObjPtr == nullptr) {
        return TCL_OK;
    }
    // The icon option's own parser shares the view's icon records.
    Kez_TableView_PrepareOptions(sp->viewPtr);
    if (kezTableViewIconOption.parseProc(
            kezTableViewIconOption.clientData, interp, sp->viewPtr->tkwin,
            valueObjPtr, Rec(sp),
            static_cast<int>(offsetof(TableViewCellStyle, iconPtr)),
            0) != TCL_OK) {
        return TCL_ERROR;
    }
    // The icon got here without a configure of the style, so no option is marked as modified and
    // the cells must be marked for measuring directly.
    Kez_TableView_StyleChanged(sp);
    return TCL_OK;
}

char *IconVarTraceProc(ClientData clientData, Tcl_Interp *interp,
                       const char *name1, const char *name2, int flags);

// Each kind pairs a trace procedure with the procedure that takes the value, so VarParse and
// FreeVar can serve all three variable options.
const VarKind textVarKind = {TextVarTraceProc, TakeText};
const VarKind iconVarKind = {IconVarTraceProc, TakeIcon};

void TextVarFree(ClientData, Display *, char *record, int offset);
void IconVarFree(ClientData, Display *, char *record, int offset);

Kez_CustomOption textVarOption = {VarParse, VarPrint, TextVarFree,
                                  const_cast<VarKind *>(&textVarKind)};
Kez_CustomOption iconVarOption = {VarParse, VarPrint, IconVarFree,
                                  const_cast<VarKind *>(&iconVarKind)};

void FreeVar(const VarKind *kind, char *record, int offset)
{
    auto *sp = reinterpret_cast<TableViewCellStyle *>(record);
    Tcl_Obj *&field = *reinterpret_cast<Tcl_Obj **>(record + offset);
    if (field != nullptr) {
        // The free procedures are not given an interpreter, so it comes from the view. The trace
        // has to go before the name is released, because it is found by that name; left behind, it
        // would be called with a freed record.
        KezUntraceVar(sp->viewPtr->interp, field, kind->traceProc, sp);
        Tcl_DecrRefCount(field);
        field = nullptr;
    }
}

void TextVarFree(ClientData, Display *, char *record, int offset)
{
    FreeVar(&textVarKind, record, offset);
}

void IconVarFree(ClientData, Display *, char *record, int offset)
{
    FreeVar(&iconVarKind, record, offset);
}

// A variable unset with its trace gone gets VALUE back and its trace
// again.  Other traces of that write may delete the style, give it another
// variable or none, or destroy the view: then no trace is made (a style
// freed by the release below removes its own).
void Restore(TableViewCellStyle *sp, Tcl_Obj *const *fieldPtr,
             const char *value, Tcl_VarTraceProc *proc)
{
    TableView *viewPtr = sp->viewPtr;
    Tcl_Interp *interp = viewPtr->interp;
    // The view and the style are both held, since the write below can run scripts that give up
    // either.
    Tcl_Preserve(viewPtr);
    sp->refCount++;
    Tcl_Obj *nameObjPtr = *fieldPtr;
    // Keeps the name alive even if a trace replaces the option. Its address then stays taken,
    // which makes the pointer comparison below reliable.
    Tcl_IncrRefCount(nameObjPtr);
    Tcl_SetVar2Ex(interp, Tcl_GetString(nameObjPtr), nullptr,
                  Tcl_NewStringObj(value, -1), TCL_GLOBAL_ONLY);
    // The held name cannot be reused: another variable is another object.
    if (*fieldPtr == nameObjPtr && !Gone(viewPtr)) {
        KezTraceVar(interp, nameObjPtr, proc, sp);
    }
    Tcl_DecrRefCount(nameObjPtr);
    // The style goes before the view: if this was its last reference, its release still uses the
    // view's interpreter, display and name table.
    Kez_TableView_FreeStyle(sp);
    Tcl_Release(viewPtr);
}

// Reads the variable *FIELDPTR names (the whole name, not the trace's
// NAME1, which is an array's name alone or an upvar alias); null with the
// message when it cannot be read.
Tcl_Obj *ReadVar(Tcl_Interp *interp, Tcl_Obj *const *fieldPtr)
{
    Tcl_Obj *nameObjPtr = *fieldPtr;
    // Reading can run a read trace that releases the option's name, so the name is held across the
    // call.
    Tcl_IncrRefCount(nameObjPtr);
    Tcl_Obj *valueObjPtr = Tcl_GetVar2Ex(interp, Tcl_GetString(nameObjPtr),
                                         nullptr,
                                         TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
    if (valueObjPtr != nullptr) {
        // A value is returned with one reference, which the caller has to drop. It protects the
        // value from later changes to the variable.
        Tcl_IncrRefCount(valueObjPtr);
    }
    Tcl_DecrRefCount(nameObjPtr);
    return valueObjPtr;
}

char *TextVarTraceProc(ClientData clientData, Tcl_Interp *interp,
                       const char *, const char *, int flags)
{
    auto *cp = static_cast<ComboBoxStyle *>(clientData);
    // An interpreter on its way out must not be read or written, and a null field means that the
    // option was turned off.
    if ((flags & TCL_INTERP_DESTROYED) || Tcl_InterpDeleted(interp) ||
        cp->textVarObjPtr == nullptr) {
        return nullptr;
    }
    if (flags & TCL_TRACE_UNSETS) {
        // An unset removes the trace as well, and only then does the variable need restoring. The
        // text is copied first, because the write inside Restore can run traces that replace
        // cp->text.
        if (flags & TCL_TRACE_DESTROYED) {
            std::string text = cp->text ? cp->text : "";
            Restore(&cp->base, &cp->textVarObjPtr, text.c_str(),
                    TextVarTraceProc);
        }
        return nullptr;
    }
    // A read trace may delete the style or destroy the view (whose free
    // takes every style): both are held across the read.
    TableView *viewPtr = cp->base.viewPtr;
    Tcl_Preserve(viewPtr);
    cp->base.refCount++;
    Tcl_Obj *valueObjPtr = ReadVar(interp, &cp->textVarObjPtr);
    if (valueObjPtr != nullptr) {
        // The added reference keeps the record valid here even if a read trace deleted the style
        // by name.
        SetText(cp, Tcl_GetString(valueObjPtr));
        Tcl_DecrRefCount(valueObjPtr);
    }
    // The message is fetched before the style is released, since a release may run code that
    // changes the result.
    char *message = (valueObjPtr == nullptr) ? TraceError(interp) : nullptr;
    Kez_TableView_FreeStyle(&cp->base);
    Tcl_Release(viewPtr);
    return message;
}

char *IconVarTraceProc(ClientData clientData, Tcl_Interp *interp,
                       const char *, const char *, int flags)
{
    auto *cp = static_cast<ComboBoxStyle *>(clientData);
    TableViewCellStyle *sp = &cp->base;
    if ((flags & TCL_INTERP_DESTROYED) || Tcl_InterpDeleted(interp) ||
        cp->iconVarObjPtr == nullptr) {
        return nullptr;
    }
    if (flags & TCL_TRACE_UNSETS) {
        if (flags & TCL_TRACE_DESTROYED) {
            // The icon's printed form is its name as a script would write it, which is the value
            // to give back to the variable.
            Kez_TableView_PrepareOptions(sp->viewPtr);
            Tcl_Obj *nameObjPtr = kezTableViewIconOption.printProc(
                nullptr, interp, nullptr, Rec(sp),
                static_cast<int>(offsetof(TableViewCellStyle, iconPtr)), 0);
            // Held because the string passed to Restore lies inside this object and has to outlast
            // the write.
            Tcl_IncrRefCount(nameObjPtr);
            Restore(sp, &cp->iconVarObjPtr, Tcl_GetString(nameObjPtr),
                    IconVarTraceProc);
            Tcl_DecrRefCount(nameObjPtr);
        }
        return nullptr;
    }
    // A read trace may delete the style or destroy the view: both are held
    // across the read, and a gone view takes no icon.
    TableView *viewPtr = sp->viewPtr;
    Tcl_Preserve(viewPtr);
    sp->refCount++;
    Tcl_Obj *valueObjPtr = ReadVar(interp, &cp->iconVarObjPtr);
    int result = TCL_ERROR;
    if (valueObjPtr != nullptr) {
        // A view destroyed during the read is not reported as an error of the variable.
        result = Gone(viewPtr) ? TCL_OK : TakeIcon(sp, interp, valueObjPtr);
        Tcl_DecrRefCount(valueObjPtr);
    }
    // A variable that cannot be read and a value that names no usable icon end alike: the script
    // that touched the variable gets the message.
    char *message = (result == TCL_OK) ? nullptr : TraceError(interp);
    Kez_TableView_FreeStyle(sp);
    Tcl_Release(viewPtr);
    return message;
}

// The -state and -text rows have offset 0, as their procedures find the fields themselves. This
// table also has a -relief row, and it lacks -command. The two variable rows have real offsets,
// because VarParse and FreeVar work on whatever field the offset leads to.
Kez_ConfigSpec comboBoxSpecs[] = {
    ROW_ACTIVEBACKGROUND, ROW_ACTIVEBG, ROW_ACTIVECOLORS, ROW_ACTIVEFG,
    ROW_ACTIVEFOREGROUND, ROW_ACTIVERELIEF("raised"), ROW_ALTBG,
    ROW_ALTERNATEBACKGROUND,
    {KEZ_OPT_RELIEF, "-arrowrelief", "arrowRelief", "ArrowRelief", "raised",
     CMBOFF(arrowRelief), DSD, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-arrowborderwidth", "arrowBorderWidth",
     "ArrowBorderWidth", "1", CMBOFF(arrowBorderWidth), DSD, nullptr},
    ROW_BACKGROUND, ROW_BD, ROW_BG, ROW_BORDERWIDTH, ROW_COLUMNRULECOLOR,
    ROW_CURSOR, ROW_DISABLEDBACKGROUND, ROW_DISABLEDFOREGROUND,
    ROW_DISABLEDBG, ROW_DISABLEDFG, ROW_EDIT("1"), ROW_FG,
    ROW_FONT("{Sans Serif} 10"), ROW_FOREGROUND, ROW_GAP("3"),
    ROW_HIGHLIGHTBACKGROUND, ROW_HIGHLIGHTBG, ROW_HIGHLIGHTFG,
    ROW_HIGHLIGHTFOREGROUND, ROW_ICON,
    {KEZ_OPT_CUSTOM, "-iconvariable", "iconVariable", "IconVariable",
     nullptr, CMBOFF(iconVarObjPtr), NUL, &iconVarOption},
    ROW_JUSTIFY,
    {KEZ_OPT_OBJ, "-menu", "menu", "Menu", nullptr, CMBOFF(menuObjPtr), NUL,
     nullptr},
    {KEZ_OPT_OBJ, "-postcommand", "postCommand", "PostCommand", nullptr,
     CMBOFF(postCmdObjPtr), NUL, nullptr},
    {KEZ_OPT_RELIEF, "-postedrelief", "postedRelief", "PostedRelief",
     "sunken", CMBOFF(postedRelief), DSD, nullptr},
    {KEZ_OPT_RELIEF, "-relief", "relief", "Relief", "flat", COFF(relief), DSD,
     nullptr},
    ROW_ROWRULECOLOR, ROW_SELECTBACKGROUND, ROW_SELECTFOREGROUND,
    {KEZ_OPT_CUSTOM, "-state", "state", "State", "normal", 0, DSD,
     &comboStateOption},
    {KEZ_OPT_CUSTOM, "-text", "text", "Text", nullptr, 0, NUL, &textOption},
    {KEZ_OPT_CUSTOM, "-textvariable", "textVariable", "TextVariable",
     nullptr, CMBOFF(textVarObjPtr), NUL, &textVarOption},
    ROW_END,
};

void SharedConfigureProc(TableViewCellStyle *stylePtr)
{
    // The table is taken from the class and not named here, so one procedure serves combobox,
    // imagebox and pushbutton.
    Kez_TableView_StyleGCs(stylePtr, stylePtr->classPtr->specs);
}

// The widest and tallest of the menu's item names, so that every cell of
// the style is wide enough for any choice; false when the query failed or
// changed the view under the caller.
bool MenuNamesExtent(TableViewCell *cellPtr, ComboBoxStyle *cp, long *wPtr,
                     long *hPtr)
{
    TableView *viewPtr = cp->base.viewPtr;
    Tcl_Interp *interp = viewPtr->interp;
    // The menu command gets its extra word in a copy. The option keeps its value, and a script
    // that changes -menu during the call cannot free the command being run.
    Tcl_Obj *cmdObjPtr = Tcl_DuplicateObj(cp->menuObjPtr);
    Tcl_IncrRefCount(cmdObjPtr);
    Tcl_ListObjAppendElement(nullptr, cmdObjPtr, Tcl_NewStringObj("names", 5));
    Tcl_Preserve(cellPtr);
    // The query runs in the middle of measuring, so its result and any error must not reach the
    // script that is running.
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    // Compared after the script to find out whether it changed the view. Measurements taken across
    // such a change would belong to a layout that no longer exists.
    unsigned long generation = viewPtr->generation;
    int result = Tcl_EvalObjEx(interp, cmdObjPtr, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(cmdObjPtr);
    bool ok = false;
    if ((cellPtr->flags & ENTRY_DELETED) || Gone(viewPtr) ||
        viewPtr->generation != generation) {
        // The caller's pass starts again on the changed view.
    } else if (result == TCL_OK) {
        Tcl_Obj *listObjPtr = Tcl_GetObjResult(interp);
        int n;
        Tcl_Obj **elems;
        // Output that is not a proper list adds nothing to the extent but still counts as a
        // finished query.
        if (Tcl_ListObjGetElements(nullptr, listObjPtr, &n, &elems) ==
            TCL_OK) {
            for (int i = 0; i < n; i++) {
                *wPtr = std::max(*wPtr, long(TextWidth(cp->base.font,
                                                       Tcl_GetString(elems[i]))));
            }
            *hPtr = LineSpace(cp->base.font);
        }
        ok = true;
    }
    Tcl_RestoreInterpState(interp, state);
    // Balances the Tcl_Preserve above; until here the cell's record could be read even after its
    // deletion.
    Tcl_Release(cellPtr);
    return ok;
}

void ComboBoxGeometryProc(TableViewCell *cellPtr, TableViewCellStyle *stylePtr)
{
    auto *cp = reinterpret_cast<ComboBoxStyle *>(stylePtr);
    TableViewCellStyle *sp = stylePtr;
    ForgetCellContent(cellPtr);
    // The cell's own text is dropped, so Kez_TableView_CellText falls back to the table's string
    // both here and when drawing.
    if (cellPtr->text != nullptr) {
        Kez_Free(cellPtr->text);
        cellPtr->text = nullptr;
    }
    long gapSum = sp->gap;
    long tw = 0, th = 0;
    // With a menu the width covers its widest item, so the cell need not grow when another item is
    // chosen. A failed query leaves the text extent at 0, and measuring goes on unless the cell
    // was deleted.
    if (cp->menuObjPtr != nullptr) {
        if (!MenuNamesExtent(cellPtr, cp, &tw, &th) &&
            (cellPtr->flags & ENTRY_DELETED)) {
            return;
        }
    } else {
        const char *text = Kez_TableView_CellText(cellPtr);
        tw = TextWidth(sp->font, text);
        th = (text != nullptr) ? LineSpace(sp->font) : 0;
        if (sp->iconPtr != nullptr) {
            gapSum += sp->gap;
        }
    }
    cellPtr->textWidth = static_cast<short>(Clamp16(tw));
    cellPtr->textHeight = static_cast<short>(Clamp16(th));
    Kez_FontMetrics fm;
    Kez_Font_GetMetrics(sp->font, &fm);
    // The arrow grows with the font: an ascent of 12 gives an arrow of 10, and with an arrow
    // border of 1 the button takes 10 + 2 + 2 = 14. A tiny font gives 0 rather than a negative
    // width.
    cp->arrowWidth = std::max(0, fm.ascent - 2);
    long button = cp->arrowWidth + 2 * cp->arrowBorderWidth + 2;
    long contentH = std::max({th, long(IconHeight(sp)), button});
    long bw, bh;
    Kez_TableView_BaseSize(cellPtr, sp, &bw, &bh);
    // Button, text, icon and gaps are added to the base, and the result is made odd. A gap of 3, a
    // base of 13, a text of 50 and a button of 14 without an icon come to 80, stored as 81.
    cellPtr->width = static_cast<unsigned short>(
        Clamp16((gapSum + IconWidth(sp) + bw + tw + button) | 1));
    cellPtr->height = static_cast<unsigned short>(Clamp16((bh + contentH) | 1));
}

void ComboBoxDrawProc(TableViewCell *cellPtr, Drawable drawable,
                      TableViewCellStyle *stylePtr, int x, int y)
{
    auto *cp = reinterpret_cast<ComboBoxStyle *>(stylePtr);
    TableViewCellStyle *sp = stylePtr;
    TableView *viewPtr = sp->viewPtr;
    int w = cellPtr->colPtr->size - cellPtr->colPtr->ruleSize;
    if (w < 1 || cellPtr->rowPtr->size < 1) {
        return;
    }
    TableViewCellColors colors;
    // The 0 keeps the cell's normal relief, because an active combobox shows its relief on the
    // arrow button.
    Kez_TableView_CellColors(cellPtr, sp, 0, &colors);
    Kez_TableView_DrawCellFrame(cellPtr, drawable, sp, x, y, &colors);
    TableViewContentBox box = Kez_TableView_ContentBox(cellPtr, sp, x, y);
    DrawIcon(sp->iconPtr, drawable, box.left, Centred(box, IconHeight(sp)));
    int k = cp->arrowWidth + 2 * cp->arrowBorderWidth;
    int W = w - 2 * sp->borderWidth;
    const char *text = Kez_TableView_CellText(cellPtr);
    if (text != nullptr && text[0] != '\0') {
        int tx = box.left + IconWidth(sp) +
                 ((sp->iconPtr != nullptr) ? sp->gap : 0);
        // Ends the text short of the arrow's place even when no button is shown, so the text does
        // not move or change its cut when the cell becomes active.
        int limit = (x + W - 10 - cp->arrowWidth) - tx;
        Kez_TableView_DrawCellText(cellPtr, drawable, sp, colors.gc, text, tx,
                                   box.top + box.availH / 2, limit);
    }
    // Only the active cell of an editable style shows the button. A size of 0 is possible with a
    // tiny font and no arrow border.
    if ((sp->flags & STYLE_EDIT) && cellPtr == viewPtr->activePtr && k > 0) {
        int bx = box.left + W - 10 - k;
        int by = Centred(box, k);
        // The posted mark is read from the cell, so only the cell whose menu is up has the sunken
        // button, and not each cell of the style.
        int relief = (cellPtr->flags & CELL_POSTED) ? cp->postedRelief
                                                    : sp->activeRelief;
        Kez_Bg_FillRectangle(viewPtr->tkwin, drawable, sp->activeBg, bx, by,
                             k, k, cp->arrowBorderWidth, relief);
        int abw = cp->arrowBorderWidth;
        // The arrow goes inside the button's border, if the border leaves any room.
        if (k - 2 * abw > 0) {
            Kez_DrawArrow(viewPtr->display, drawable, sp->activeFg, bx + abw,
                          by, k - 2 * abw, k, abw, KEZ_ARROW_DOWN);
        }
    }
}

const char *ComboBoxIdentifyProc(TableViewCell *cellPtr,
                                 TableViewCellStyle *stylePtr, int x, int)
{
    auto *cp = reinterpret_cast<ComboBoxStyle *>(stylePtr);
    // X counts from the cell's left edge. For a column of 100 with a border of 1, an arrow of 10
    // with a border of 1 and a gap of 3 the edge is 84, so x 84 is on the button and 83 on the
    // text. A negative x also gives the button.
    int edge = cellPtr->colPtr->size - stylePtr->borderWidth - cp->arrowWidth -
               2 * cp->arrowBorderWidth - stylePtr->gap;
    return (x >= edge || x < 0) ? "button" : "text";
}

void ComboBoxFreeProc(TableViewCellStyle *stylePtr)
{
    // Freeing the options also removes the traces of -textvariable and -iconvariable, so this has
    // to precede the freeing of the record that they point to.
    Kez_TableView_ReleaseStyle(stylePtr, comboBoxSpecs);
    Kez_Free(stylePtr);
}

const TableViewStyleClass comboBoxClass = {
    "combobox", "ComboBoxStyle", sizeof(ComboBoxStyle), comboBoxSpecs,
    SharedConfigureProc, ComboBoxGeometryProc, ComboBoxDrawProc,
    ComboBoxFreeProc, ComboBoxIdentifyProc,
};

// ---------------------------------------------------------------------------
// Imagebox
// ---------------------------------------------------------------------------

struct ImageBoxStyle {
    TableViewCellStyle base;
    int side;   // Stored only.
};

#define IBOFF(f) static_cast<int>(offsetof(ImageBoxStyle, f))

// Here -edit starts as "0" and the active relief as flat. The -showtext bit lies in the common
// flags word and decides whether a cell's text is measured and drawn beside its image.
Kez_ConfigSpec imageBoxSpecs[] = {
    ROW_ACTIVEBACKGROUND, ROW_ACTIVEBG, ROW_ACTIVECOLORS, ROW_ACTIVEFG,
    ROW_ACTIVEFOREGROUND, ROW_ACTIVERELIEF("flat"), ROW_ALTBG,
    ROW_ALTERNATEBACKGROUND, ROW_BACKGROUND, ROW_BD, ROW_BG, ROW_BORDERWIDTH,
    ROW_COLUMNRULECOLOR, ROW_COMMAND, ROW_CURSOR, ROW_DISABLEDBACKGROUND,
    ROW_DISABLEDBG, ROW_DISABLEDFG, ROW_DISABLEDFOREGROUND, ROW_EDIT("0"),
    ROW_FG, ROW_FONT("{Sans Serif} 9"), ROW_FOREGROUND, ROW_GAP("3"),
    ROW_HIGHLIGHTBACKGROUND, ROW_HIGHLIGHTBG, ROW_HIGHLIGHTFG,
    ROW_HIGHLIGHTFOREGROUND, ROW_ICON, ROW_JUSTIFY, ROW_ROWRULECOLOR,
    ROW_SELECTBACKGROUND, ROW_SELECTFOREGROUND,
    {KEZ_OPT_BITMASK, "-showtext", "showText", "ShowText", "1", COFF(flags),
     DSD, KEZ_OPT_MASK(STYLE_SHOW_TEXT)},
    {KEZ_OPT_SIDE, "-side", "side", "side", "left", IBOFF(side), DSD,
     nullptr},
    ROW_END,
};

void SetCellText(TableViewCell *cellPtr, const char *text)
{
    // Replaces the cell's own text with a copy. TEXT must not be the old string, which is freed
    // first.
    Kez_Free(cellPtr->text);
    cellPtr->text = Kez_AssertStrdup(text);
}

// Reads the cell's value as a list of an image name and an optional text, and leaves the image and
// text in the cell for drawing. A value of one word is shown as text if it names no image.
void ImageBoxGeometryProc(TableViewCell *cellPtr, TableViewCellStyle *stylePtr)
{
    TableViewCellStyle *sp = stylePtr;
    ForgetCellContent(cellPtr);
    const char *value = Kez_TableView_FormatCell(cellPtr);
    if (cellPtr->flags & ENTRY_DELETED) {
        return;
    }
    // The value may be the cell's own text, which is freed next, so it is copied before that.
    std::string copy = (value != nullptr) ? value : "";
    if (cellPtr->text != nullptr) {
        Kez_Free(cellPtr->text);
        cellPtr->text = nullptr;
    }
    int n = 0;
    const char **elems = nullptr;
    // A value that is not a proper list counts as empty, and the cell then shows neither image nor
    // text.
    if (!copy.empty() &&
        Tcl_SplitList(nullptr, copy.c_str(), &n, &elems) != TCL_OK) {
        n = 0;
    }
    // A cell is measured outside any script's control, so the error is reported in the background,
    // and the result is cleared again for whoever is running.
    if (n > 2) {
        Tcl_Interp *interp = sp->viewPtr->interp;
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
            "wrong # of arguments in image result", -1));
        Tcl_BackgroundException(interp, TCL_ERROR);
        Tcl_ResetResult(interp);
        n = 0;
    }
    if (n >= 1) {
        cellPtr->tkImage = CellImage(cellPtr, elems[0]);
        if (cellPtr->tkImage == nullptr) {
            SetCellText(cellPtr, elems[0]);
        }
    }
    // The second word is the text in any case. It also replaces a first word that was stored as
    // text because it named no image.
    if (n == 2) {
        SetCellText(cellPtr, elems[1]);
    }
    Tcl_Free(reinterpret_cast<char *>(elems));
    int iw = 0, ih = 0;
    if (cellPtr->tkImage != nullptr) {
        Tk_SizeOfImage(cellPtr->tkImage, &iw, &ih);
    }
    long tw = 0, th = 0;
    // The text stands below the image, so the gap between them is added to the text's height. The
    // style's -showtext bit can leave the text out of the size altogether.
    if ((sp->flags & STYLE_SHOW_TEXT) && cellPtr->text != nullptr) {
        tw = TextWidth(sp->font, cellPtr->text);
        th = LineSpace(sp->font) + ((cellPtr->tkImage != nullptr) ? sp->gap : 0);
    }
    cellPtr->textWidth = static_cast<short>(Clamp16(tw));
    cellPtr->textHeight = static_cast<short>(Clamp16(th));
    long bw, bh;
    Kez_TableView_BaseSize(cellPtr, sp, &bw, &bh);
    // Image and text are stacked, so only the wider one counts for the width, while both add to
    // the height below.
    long w = IconWidth(sp) + bw + std::max(long(iw), tw) +
             ((sp->iconPtr != nullptr) ? sp->gap : 0);
    cellPtr->width = static_cast<unsigned short>(Clamp16(w | 1));
    cellPtr->height = static_cast<unsigned short>(Clamp16((bh + ih + th) | 1));
}

void ImageBoxDrawProc(TableViewCell *cellPtr, Drawable drawable,
                      TableViewCellStyle *stylePtr, int x, int y)
{
    TableViewCellStyle *sp = stylePtr;
    if (cellPtr->colPtr->size < 1 || cellPtr->rowPtr->size < 1) {
        return;
    }
    TableViewCellColors colors;
    Kez_TableView_CellColors(cellPtr, sp, 1, &colors);
    Kez_TableView_DrawCellFrame(cellPtr, drawable, sp, x, y, &colors);
    TableViewContentBox box = Kez_TableView_ContentBox(cellPtr, sp, x, y);
    int g = (sp->iconPtr != nullptr &&
             (cellPtr->tkImage != nullptr || cellPtr->text != nullptr))
                ? sp->gap
                : 0;
    DrawIcon(sp->iconPtr, drawable, box.left + g,
             Centred(box, IconHeight(sp)));
    int ih = 0;
    if (cellPtr->tkImage != nullptr) {
        int iw;
        Tk_SizeOfImage(cellPtr->tkImage, &iw, &ih);
        // With text to show the image starts at the top of the box and leaves the rest to the
        // text; alone it is centred. The 10 and 8 give back the padding before the image is cut to
        // fit.
        DrawCellImage(cellPtr->tkImage, drawable,
                      box.left + 2 * g + IconWidth(sp),
                      (cellPtr->text != nullptr && (sp->flags & STYLE_SHOW_TEXT))
                          ? box.top
                          : Centred(box, ih),
                      box.availW + 10, box.availH + 8);
    }
    if ((sp->flags & STYLE_SHOW_TEXT) && cellPtr->text != nullptr) {
        // The text starts below the image, with a gap if there is an image of any height.
        int ty = box.top + ih + ((ih > 0) ? sp->gap : 0);
        Kez_TableView_DrawCellText(cellPtr, drawable, sp, colors.gc,
                                   cellPtr->text, box.left + g + IconWidth(sp),
                                   ty + LineSpace(sp->font) / 2,
                                   box.availW - IconWidth(sp) - g);
    }
}

void ImageBoxFreeProc(TableViewCellStyle *stylePtr)
{
    Kez_TableView_ReleaseStyle(stylePtr, imageBoxSpecs);
    Kez_Free(stylePtr);
}

const TableViewStyleClass imageBoxClass = {
    "imagebox", "ImageBoxStyle", sizeof(ImageBoxStyle), imageBoxSpecs,
    SharedConfigureProc, ImageBoxGeometryProc, ImageBoxDrawProc,
    ImageBoxFreeProc, nullptr,
};

// ---------------------------------------------------------------------------
// Pushbutton
// ---------------------------------------------------------------------------

// The button drawn pressed is named by the variable's value, two words
// resolved against the table when drawing (the table may free the rows
// and columns they name at any time).
struct PushButtonStyle {
    TableViewCellStyle base;
    Tcl_Obj *varObjPtr;
    // A copy owned by the style. The row and column it names may be gone by the time it is used,
    // so it is resolved anew on each use.
    Tcl_Obj *pressedObjPtr;     // The variable's last value, or null.
    int padX, padY;
};

#define PBOFF(f) static_cast<int>(offsetof(PushButtonStyle, f))

char *PushButtonVarTraceProc(ClientData clientData, Tcl_Interp *interp,
                             const char *name1, const char *name2, int flags);

void SetPressed(PushButtonStyle *pp, Tcl_Obj *valueObjPtr)
{
    // The old value goes first, so a value that does not qualify leaves no button pressed.
    if (pp->pressedObjPtr != nullptr) {
        Tcl_DecrRefCount(pp->pressedObjPtr);
        pp->pressedObjPtr = nullptr;
    }
    int n;
    // Only a proper list of two words names a cell: "3 2" is kept, while "3" or a broken list
    // means that nothing is pressed. The list is copied so that later changes to the variable's
    // object do not reach it.
    if (valueObjPtr != nullptr &&
        Tcl_ListObjLength(nullptr, valueObjPtr, &n) == TCL_OK && n == 2) {
        pp->pressedObjPtr = Tcl_DuplicateObj(valueObjPtr);
        Tcl_IncrRefCount(pp->pressedObjPtr);
    }
}

int TakePressed(TableViewCellStyle *sp, Tcl_Interp *, Tcl_Obj *valueObjPtr)
{
    // Unlike the text and icon variables, a null value has an effect here: turning the option off
    // also releases the pressed button.
    SetPressed(reinterpret_cast<PushButtonStyle *>(sp), valueObjPtr);
    return TCL_OK;
}

const VarKind pressVarKind = {PushButtonVarTraceProc, TakePressed};

void PressVarFree(ClientData, Display *, char *record, int offset)
{
    FreeVar(&pressVarKind, record, offset);
    // Freeing the option has to drop the value taken from the variable too, as nothing else
    // releases pressedObjPtr.
    SetPressed(reinterpret_cast<PushButtonStyle *>(record), nullptr);
}

Kez_CustomOption pressVarOption = {VarParse, VarPrint, PressVarFree,
                                   const_cast<VarKind *>(&pressVarKind)};

// The pressed row's and column's headers, resolved now (null for none).
void PressedHeaders(PushButtonStyle *pp, Kez_TableRow **rowPtr,
                    Kez_TableColumn **colPtr)
{
    *rowPtr = nullptr;
    *colPtr = nullptr;
    Kez_Table *table = pp->base.viewPtr->table;
    if (pp->pressedObjPtr == nullptr || table == nullptr) {
        return;
    }
    Tcl_Obj **elems;
    int n;
    // Parsed without an interpreter, so a failure leaves no message: this runs while drawing,
    // where no script waits for one.
    if (Tcl_ListObjGetElements(nullptr, pp->pressedObjPtr, &n, &elems) !=
            TCL_OK ||
        n != 2) {
        return;
    }
    *rowPtr = kez_table_get_row(nullptr, table, elems[0]);
    *colPtr = kez_table_get_column(nullptr, table, elems[1]);
}

char *PushButtonVarTraceProc(ClientData clientData, Tcl_Interp *interp,
                             const char *, const char *, int flags)
{
    auto *pp = static_cast<PushButtonStyle *>(clientData);
    if ((flags & TCL_INTERP_DESTROYED) || Tcl_InterpDeleted(interp) ||
        pp->varObjPtr == nullptr) {
        return nullptr;
    }
    if (flags & TCL_TRACE_UNSETS) {
        if (flags & TCL_TRACE_DESTROYED) {
            Kez_TableRow *row;
            Kez_TableColumn *col;
            PressedHeaders(pp, &row, &col);
            std::string value =
                (row != nullptr) ? std::to_string(row->index) : "";
            Restore(&pp->base, &pp->varObjPtr, value.c_str(),
                    PushButtonVarTraceProc);
        }
        return nullptr;
    }
    // A read trace may delete the style or destroy the view.
    TableView *viewPtr = pp->base.viewPtr;
    Tcl_Preserve(viewPtr);
    pp->base.refCount++;
    Tcl_Obj *valueObjPtr = ReadVar(interp, &pp->varObjPtr);
    if (valueObjPtr != nullptr) {
        // The style is held across the read, so its record can be written even if a read trace
        // deleted it. The redraw then moves the sunken look to the button now named.
        SetPressed(pp, valueObjPtr);
        Tcl_DecrRefCount(valueObjPtr);
        Kez_TableView_EventuallyRedraw(viewPtr);
    }
    char *message = (valueObjPtr == nullptr) ? TraceError(interp) : nullptr;
    Kez_TableView_FreeStyle(&pp->base);
    Tcl_Release(viewPtr);
    return message;
}

// The padding rows -padx and -pady and the -variable row are the pushbutton's own. As in the other
// tables, kind fields use their own offset macro and common fields COFF.
Kez_ConfigSpec pushButtonSpecs[] = {
    ROW_ACTIVEBACKGROUND, ROW_ACTIVEBG, ROW_ACTIVECOLORS, ROW_ACTIVEFG,
    ROW_ACTIVEFOREGROUND, ROW_ACTIVERELIEF("flat"), ROW_ALTBG,
    ROW_ALTERNATEBACKGROUND, ROW_BACKGROUND, ROW_BD, ROW_BG, ROW_BORDERWIDTH,
    ROW_COLUMNRULECOLOR, ROW_COMMAND, ROW_CURSOR, ROW_DISABLEDBACKGROUND,
    ROW_DISABLEDBG, ROW_DISABLEDFG, ROW_DISABLEDFOREGROUND, ROW_EDIT("0"),
    ROW_FG, ROW_FONT("{Sans Serif} 9"), ROW_FOREGROUND, ROW_GAP("3"),
    ROW_HIGHLIGHTBACKGROUND, ROW_HIGHLIGHTBG, ROW_HIGHLIGHTFG,
    ROW_HIGHLIGHTFOREGROUND, ROW_ICON, ROW_JUSTIFY,
    {KEZ_OPT_PIXELS_NNEG, "-padx", "padX", "PadX", "0", PBOFF(padX), DSD,
     nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-pady", "padY", "PadY", "0", PBOFF(padY), DSD,
     nullptr},
    ROW_ROWRULECOLOR, ROW_SELECTBACKGROUND, ROW_SELECTFOREGROUND,
    {KEZ_OPT_CUSTOM, "-variable", "variable", "Variable", nullptr,
     PBOFF(varObjPtr), NUL, &pressVarOption},
    ROW_END,
};

void PushButtonGeometryProc(TableViewCell *cellPtr,
                            TableViewCellStyle *stylePtr)
{
    auto *pp = reinterpret_cast<PushButtonStyle *>(stylePtr);
    TableViewCellStyle *sp = stylePtr;
    ForgetCellContent(cellPtr);
    const char *text = Kez_TableView_FormatCell(cellPtr);
    if (cellPtr->flags & ENTRY_DELETED) {
        return;
    }
    long bw, bh;
    Kez_TableView_BaseSize(cellPtr, sp, &bw, &bh);
    // The padding lies outside the button's frame on both sides and so counts twice, on top of the
    // base's own 10 and 8.
    bw += 2L * pp->padX;
    bh += 2L * pp->padY;
    long cw = 0, ch = 0;
    if (text != nullptr && text[0] != '\0') {
        // Text that names an image shows the image in its place; otherwise it is measured as one
        // line.
        cellPtr->tkImage = CellImage(cellPtr, text);
        if (cellPtr->tkImage != nullptr) {
            int iw, ih;
            Tk_SizeOfImage(cellPtr->tkImage, &iw, &ih);
            cw = iw;
            ch = ih;
        } else {
            cw = TextWidth(sp->font, text);
            ch = LineSpace(sp->font);
        }
    }
    // For an image these fields hold the image's size. The draw procedure places either content by
    // them without having to know which it is.
    cellPtr->textWidth = static_cast<short>(Clamp16(cw));
    cellPtr->textHeight = static_cast<short>(Clamp16(ch));
    long w = bw + cw + ((sp->iconPtr != nullptr) ? sp->gap : 0);
    cellPtr->width = static_cast<unsigned short>(Clamp16(w | 1));
    cellPtr->height = static_cast<unsigned short>(Clamp16((bh + ch) | 1));
}

void PushButtonDrawProc(TableViewCell *cellPtr, Drawable drawable,
                        TableViewCellStyle *stylePtr, int x, int y)
{
    auto *pp = reinterpret_cast<PushButtonStyle *>(stylePtr);
    TableViewCellStyle *sp = stylePtr;
    TableView *viewPtr = sp->viewPtr;
    int w = cellPtr->colPtr->size - cellPtr->colPtr->ruleSize;
    int h = cellPtr->rowPtr->size - cellPtr->rowPtr->ruleSize;
    if (w < 1 || h < 1) {
        return;
    }
    Kez_TableRow *prow;
    Kez_TableColumn *pcol;
    // Resolved on every draw. Both headers must match this cell's, so a variable naming a row or
    // column that has gone leaves the button unpressed.
    PressedHeaders(pp, &prow, &pcol);
    bool pressed = prow != nullptr && pcol != nullptr &&
                   prow == cellPtr->rowPtr->handle &&
                   pcol == cellPtr->colPtr->handle;
    TableViewCellColors colors;
    Kez_TableView_CellColors(cellPtr, sp, 0, &colors);
    int bwidth = sp->borderWidth;
    // A shallow copy that lives only for the next call. With no border and a flat relief the whole
    // cell is filled as plain background, and the button's own frame is then drawn inside the
    // padding. The copy shares its pointers with the style and must not be released.
    TableViewCellStyle frame = *sp;
    frame.borderWidth = 0;
    TableViewCellColors flat = colors;
    flat.relief = TK_RELIEF_FLAT;
    Kez_TableView_DrawCellFrame(cellPtr, drawable, &frame, x, y, &flat);
    int bx = x + pp->padX, by = y + pp->padY;
    int bw = w - 2 * pp->padX, bh = h - 2 * pp->padY;
    // Padding that uses up the cell leaves only the background.
    if (bw < 1 || bh < 1) {
        return;
    }
    Kez_Bg_FillRectangle(viewPtr->tkwin, drawable, colors.bg, bx, by, bw, bh,
                         bwidth, pressed ? TK_RELIEF_SUNKEN : sp->relief);
    // Border and padding are taken off as in Kez_TableView_ContentBox, but starting from the
    // button and not the cell. A cell 99 wide at x 0 with padX 2 and border 1 gives left 8 and
    // availW 83; a text 40 wide, centred, then starts at 29.
    int left = bx + bwidth + 5, top = by + bwidth + 4;
    int availW = bw - 2 * bwidth - 10, availH = bh - 2 * bwidth - 8;
    int cw = cellPtr->textWidth, ch = cellPtr->textHeight;
    if (cw < availW) {
        if (sp->justify == TK_JUSTIFY_CENTER) {
            left += (availW - cw) / 2;
        } else if (sp->justify == TK_JUSTIFY_RIGHT) {
            left += availW - cw;
        }
    }
    if (ch < availH) {
        top += (availH - ch) / 2;
    }
    if (cellPtr->tkImage != nullptr) {
        // The sizes can be negative in a narrow cell; limited to 0 they make DrawCellImage draw
        // nothing.
        DrawCellImage(cellPtr->tkImage, drawable, left, top,
                      std::max(availW, 0), std::max(availH, 0));
    } else {
        const char *text = Kez_TableView_CellText(cellPtr);
        Kez_TableView_DrawCellText(cellPtr, drawable, sp, colors.gc, text,
                                   left, top + ch / 2, availW);
    }
}

void PushButtonFreeProc(TableViewCellStyle *stylePtr)
{
    Kez_TableView_ReleaseStyle(stylePtr, pushButtonSpecs);
    Kez_Free(stylePtr);
}

const TableViewStyleClass pushButtonClass = {
    "pushbutton", "PushButtonStyle", sizeof(PushButtonStyle), pushButtonSpecs,
    SharedConfigureProc, PushButtonGeometryProc, PushButtonDrawProc,
    PushButtonFreeProc, nullptr,
};

// ---------------------------------------------------------------------------
// Style operations
// ---------------------------------------------------------------------------

TableViewCellStyle *FindStyle(Tcl_Interp *interp, TableView *viewPtr,
                              Tcl_Obj *nameObjPtr)
{
    const char *name = Tcl_GetString(nameObjPtr);
    Kez_HashEntry *hPtr = Kez_FindHashEntry(&viewPtr->styleTable, name);
    // Callers pass the failure on and add no message of their own, so it has to be left here.
    if (hPtr == nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "can't find style \"%s\" in \"%s\"", name,
            Tk_PathName(viewPtr->tkwin)));
        return nullptr;
    }
    return static_cast<TableViewCellStyle *>(Kez_GetHashValue(hPtr));
}

// The kind a type word names, or -1.
int StyleKind(const char *word)
{
    size_t len = strlen(word);
    if (len == 0) {
        return -1;
    }
    // Each comparison covers the length of the word, so a prefix such as "t", "i" or "p" is
    // enough, while "textboxes" fails on the eighth character.
    if (word[0] == 't' && strncmp("textbox", word, len) == 0) {
        return 0;
    }
    // Two kinds begin with c, and at least three letters are asked for: "che" gives 1 and "com" 2.
    // A shorter word falls through to the comparisons below, which it cannot match.
    if (word[0] == 'c' && len >= 3) {
        if (strncmp("checkbox", word, len) == 0) {
            return 1;
        }
        if (strncmp("combobox", word, len) == 0) {
            return 2;
        }
        return -1;
    }
    if (strncmp("imagebox", word, len) == 0) {
        return 3;
    }
    if (strncmp("pushbutton", word, len) == 0) {
        return 4;
    }
    return -1;
}

// The kind's own fields of a new style (the common part is the style
// unit's).
void InitKindFields(TableViewCellStyle *stylePtr, int kind)
{
    // Runs before the options are applied, so a value given by the script replaces the one set
    // here. Textbox and imagebox need nothing, as the default branch shows.
    switch (kind) {
    case 1: {
        auto *cp = reinterpret_cast<CheckBoxStyle *>(stylePtr);
        // The starting size when the script gives none; the configure procedure turns it into the
        // picture size with boxSize | 1.
        cp->boxSize = 15;
        cp->lineWidth = 2;
        break;
    }
    case 2: {
        auto *cp = reinterpret_cast<ComboBoxStyle *>(stylePtr);
        cp->arrowRelief = TK_RELIEF_RAISED;
        cp->arrowBorderWidth = 1;
        cp->arrowWidth = 13;
        cp->postedRelief = TK_RELIEF_SUNKEN;
        break;
    }
    case 4: {
        auto *pp = reinterpret_cast<PushButtonStyle *>(stylePtr);
        pp->padX = pp->padY = 2;
        break;
    }
    default:
        break;
    }
}

int StyleCreateOp(TableView *viewPtr, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const *objv)
{
    const char *word = Tcl_GetString(objv[3]);
    // The word is checked before anything is created, so a wrong type leaves no trace in the name
    // table.
    int kind = StyleKind(word);
    if (kind < 0) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "unknown style type \"%s\": should be textbox, checkbox, "
            "combobox, or imagebox.", word));
        return TCL_ERROR;
    }
    const char *name = Tcl_GetString(objv[4]);
    TableViewCellStyle *stylePtr =
        Kez_TableView_CreateCellStyle(interp, viewPtr, kind, name);
    if (stylePtr == nullptr) {
        return TCL_ERROR;
    }
    InitKindFields(stylePtr, kind);
    // Options go to a style no user holds yet: one reference of our own
    // keeps it while a variable's traces run.
    stylePtr->refCount++;
    Kez_TableView_PrepareOptions(viewPtr);
    // Options start after the style's name. Storing them can run traces of a variable option, and
    // those may delete this very style or destroy the view.
    int result = Kez_ConfigureComponentFromObj(
        interp, viewPtr->tkwin, name, stylePtr->classPtr->className,
        stylePtr->classPtr->specs, objc - 5, objv + 5, Rec(stylePtr), 0);
    // A failed create must leave no style behind. If the name is still entered, the entry and its
    // reference go here, and the call below drops our own. If a trace already deleted the style,
    // hashPtr is null and only our reference remains.
    if (result != TCL_OK || Gone(viewPtr)) {
        if (stylePtr->hashPtr != nullptr) {
            Kez_DeleteHashEntry(&viewPtr->styleTable, stylePtr->hashPtr);
            stylePtr->hashPtr = nullptr;
            stylePtr->name = nullptr;
            stylePtr->refCount--;
        }
        Kez_TableView_FreeStyle(stylePtr);
        return (result != TCL_OK) ? TCL_ERROR : TCL_OK;
    }
    // Must run before the style is used for drawing: it makes the contexts and, for a checkbox,
    // the pictures and layouts.
    stylePtr->classPtr->configProc(stylePtr);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(name, -1));
    // Gives up our own reference; the name table's keeps the style.
    Kez_TableView_FreeStyle(stylePtr);
    Kez_TableView_EventuallyRedraw(viewPtr);
    return TCL_OK;
}

int StyleConfigureOp(TableView *viewPtr, Tcl_Interp *interp, int objc,
                     Tcl_Obj *const *objv)
{
    TableViewCellStyle *stylePtr = FindStyle(interp, viewPtr, objv[3]);
    if (stylePtr == nullptr) {
        return TCL_ERROR;
    }
    Kez_TableView_PrepareOptions(viewPtr);
    // With no option the whole table is described, with one option just that one. Anything longer
    // sets values.
    if (objc <= 5) {
        return Kez_ConfigureInfoFromObj(interp, viewPtr->tkwin,
                                        stylePtr->classPtr->specs,
                                        Rec(stylePtr),
                                        (objc == 5) ? objv[4] : nullptr, 0);
    }
    // Holds the style across traces that may delete it while its options are being stored; the
    // configure procedure can then still use the record.
    stylePtr->refCount++;
    int result = Kez_ConfigureWidgetFromObj(
        interp, viewPtr->tkwin, stylePtr->classPtr->specs, objc - 4, objv + 4,
        Rec(stylePtr), KEZ_OPT_OBJV_ONLY);
    // Skipped after an error, and for a destroyed view, which has no window to make contexts for.
    if (result == TCL_OK && !Gone(viewPtr)) {
        stylePtr->classPtr->configProc(stylePtr);
    }
    Kez_TableView_FreeStyle(stylePtr);
    // The view is laid out and drawn again whatever the result was.
    viewPtr->flags |= TV_GEOMETRY | TV_LAYOUT;
    Kez_TableView_EventuallyRedraw(viewPtr);
    return result;
}

int StyleCgetOp(TableView *viewPtr, Tcl_Interp *interp, int,
                Tcl_Obj *const *objv)
{
    TableViewCellStyle *stylePtr = FindStyle(interp, viewPtr, objv[3]);
    if (stylePtr == nullptr) {
        return TCL_ERROR;
    }
    // Made ready before any option procedure runs, since the icon option works on this view's icon
    // records.
    Kez_TableView_PrepareOptions(viewPtr);
    return Kez_ConfigureValueFromObj(interp, viewPtr->tkwin,
                                     stylePtr->classPtr->specs, Rec(stylePtr),
                                     objv[4], 0);
}

// The cells several words name: index words, or pairs of a row word and
// a column word (ranges and tags give every cell they cross).
int IterateCells(Tcl_Interp *interp, TableView *viewPtr, int objc,
                 Tcl_Obj *const *objv, std::vector<TableViewCell *> *out)
{
    // Remembers the cells already taken, so overlapping ranges give each cell once and in the
    // order first met.
    std::unordered_set<TableViewCell *> seen;
    for (int i = 0; i < objc; i++) {
        int n;
        Tcl_Obj **elems;
        // A proper list of exactly two words is a row and column pair; anything else goes to the
        // general cell lookup further down.
        if (Tcl_ListObjGetElements(nullptr, objv[i], &n, &elems) == TCL_OK &&
            n == 2) {
            if (viewPtr->table == nullptr) {
                Tcl_SetObjResult(interp, Tcl_NewStringObj(
                    "no datatable configured.", -1));
                return TCL_ERROR;
            }
            std::vector<TableViewRow *> rows;
            std::vector<TableViewColumn *> cols;
            // Each word may stand for several rows or columns, and every combination is taken: two
            // rows and three columns give six cells. A combination without a cell is skipped.
            if (Kez_TableView_IterateRows(interp, viewPtr, 1, &elems[0],
                                          &rows) != TCL_OK ||
                Kez_TableView_IterateColumns(interp, viewPtr, 1, &elems[1],
                                             &cols) != TCL_OK) {
                return TCL_ERROR;
            }
            for (TableViewRow *rowPtr : rows) {
                for (TableViewColumn *colPtr : cols) {
                    TableViewCell *cellPtr =
                        Kez_TableView_CellOf(rowPtr, colPtr);
                    if (cellPtr != nullptr && seen.insert(cellPtr).second) {
                        out->push_back(cellPtr);
                    }
                }
            }
            continue;
        }
        TableViewCell *cellPtr = nullptr;
        if (Kez_TableView_GetCell(interp, viewPtr, objv[i], &cellPtr) !=
            TCL_OK) {
            return TCL_ERROR;
        }
        // The lookup can succeed without finding a cell, and such an index adds nothing.
        if (cellPtr != nullptr && seen.insert(cellPtr).second) {
            out->push_back(cellPtr);
        }
    }
    return TCL_OK;
}

int StyleApplyOp(TableView *viewPtr, Tcl_Interp *interp, int objc,
                 Tcl_Obj *const *objv)
{
    TableViewCellStyle *stylePtr = FindStyle(interp, viewPtr, objv[3]);
    if (stylePtr == nullptr) {
        return TCL_ERROR;
    }
    std::vector<TableViewCell *> cells;
    // The cells are gathered before any is changed, so an index that cannot be resolved leaves
    // every cell with its old style.
    if (IterateCells(interp, viewPtr, objc - 4, objv + 4, &cells) != TCL_OK) {
        return TCL_ERROR;
    }
    for (TableViewCell *cellPtr : cells) {
        Kez_TableView_SetCellStyle(cellPtr, stylePtr);
    }
    if (!cells.empty()) {
        viewPtr->flags |= TV_LAYOUT;
        Kez_TableView_EventuallyRedraw(viewPtr);
    }
    return TCL_OK;
}

int StyleDeleteOp(TableView *viewPtr, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const *objv)
{
    for (int i = 3; i < objc; i++) {
        // Names are handled one by one: an unknown name stops the command, but styles deleted
        // before it stay deleted, which is why a redraw is asked for on that path too.
        TableViewCellStyle *stylePtr = FindStyle(interp, viewPtr, objv[i]);
        if (stylePtr == nullptr) {
            Kez_TableView_EventuallyRedraw(viewPtr);
            return TCL_ERROR;
        }
        // The name is free for a new style at once, even if the record lives on. Clearing hashPtr
        // keeps Kez_TableView_ReleaseStyle from deleting the entry a second time.
        Kez_DeleteHashEntry(&viewPtr->styleTable, stylePtr->hashPtr);
        stylePtr->hashPtr = nullptr;
        stylePtr->name = nullptr;
        // Gives up the name table's reference. The record is destroyed here only if no one else
        // holds it.
        Kez_TableView_FreeStyle(stylePtr);
    }
    Kez_TableView_EventuallyRedraw(viewPtr);
    return TCL_OK;
}

int StyleExistsOp(TableView *viewPtr, Tcl_Interp *interp, int,
                  Tcl_Obj *const *objv)
{
    // A missing style is an answer here and not an error, so the table is asked directly and
    // FindStyle is not used.
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(
        Kez_FindHashEntry(&viewPtr->styleTable, Tcl_GetString(objv[3])) !=
        nullptr));
    return TCL_OK;
}

int StyleNamesOp(TableView *viewPtr, Tcl_Interp *interp, int,
                 Tcl_Obj *const *)
{
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    Kez_HashSearch iter;
    // Names come in the table's own order, so a script that wants them sorted has to sort them.
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&viewPtr->styleTable, &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        Tcl_ListObjAppendElement(interp, listObj, Tcl_NewStringObj(
            Kez_GetHashKey(&viewPtr->styleTable, hPtr), -1));
    }
    Tcl_SetObjResult(interp, listObj);
    return TCL_OK;
}

int StyleTypeOp(TableView *viewPtr, Tcl_Interp *interp, int,
                Tcl_Obj *const *objv)
{
    TableViewCellStyle *stylePtr = FindStyle(interp, viewPtr, objv[3]);
    if (stylePtr == nullptr) {
        return TCL_ERROR;
    }
    // Gives the full type word, even if the style was created with an abbreviation.
    Tcl_SetObjResult(interp, Tcl_NewStringObj(stylePtr->classPtr->type, -1));
    return TCL_OK;
}

#define OP(f) reinterpret_cast<Kez_Op>(f)
// The three names that begin with c have 2 in the second column and the rest 1. The fixed argument
// counts include the words before the operation's own arguments, which start at objv[3]. The "get"
// row uses a procedure that the cell operations share.
const Kez_OpSpec styleOps[] = {
    {"apply", 1, OP(StyleApplyOp), 4, 0, "styleName cell..."},
    {"cget", 2, OP(StyleCgetOp), 5, 5, "styleName option"},
    {"configure", 2, OP(StyleConfigureOp), 4, 0, "styleName options..."},
    {"create", 2, OP(StyleCreateOp), 5, 0, "type styleName options..."},
    {"delete", 1, OP(StyleDeleteOp), 3, 0, "styleName..."},
    {"exists", 1, OP(StyleExistsOp), 4, 4, "styleName"},
    {"get", 1, OP(Kez_TableView_CellStyleOp), 4, 4, "cell"},
    {"names", 1, OP(StyleNamesOp), 3, 3, ""},
    {"type", 1, OP(StyleTypeOp), 4, 4, "styleName"},
};
#undef OP

int StyleOp(TableView *viewPtr, Tcl_Interp *interp, int objc,
            Tcl_Obj *const *objv)
{
    // The operation's name is word 2 of the command, after the view and "style".
    return Kez_TableView_Dispatch(styleOps, 2, viewPtr, interp, objc, objv);
}

struct Registration {
    Registration()
    {
        // Fills the hook and the slots 1 to 4 during static initialisation. The slot numbers must
        // match the values StyleKind returns and the rows of the starting values in the style
        // unit, since creation uses one number for all three.
        kezTableViewHooks.styleOp = StyleOp;
        kezTableViewHooks.styleClasses[1] = &checkBoxClass;
        kezTableViewHooks.styleClasses[2] = &comboBoxClass;
        kezTableViewHooks.styleClasses[3] = &imageBoxClass;
        kezTableViewHooks.styleClasses[4] = &pushButtonClass;
    }
} registration;

} // namespace

// "style get CELL" and "cell style CELL": the name of the style the cell
// draws with.
int Kez_TableView_CellStyleOp(TableView *viewPtr, Tcl_Interp *interp, int,
                              Tcl_Obj *const *objv)
{
    TableViewCell *cellPtr = nullptr;
    // The lookup reports a bad index itself; an index that is valid but names no cell gives a null
    // cell and no error.
    if (Kez_TableView_GetCell(interp, viewPtr, objv[3], &cellPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (cellPtr != nullptr) {
        TableViewCellStyle *stylePtr = Kez_TableView_CellStyle(cellPtr);
        // A style deleted by name but still in use has no name; the result is then left as it was.
        if (stylePtr != nullptr && stylePtr->name != nullptr) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj(stylePtr->name, -1));
        }
    }
    return TCL_OK;
}
