// kezTreeViewStyle.cpp --
//
// Cell styles of the tree view: named, reference-counted records that
// measure and draw the cells of data columns.  Each kind is a static class
// record of procedures; this unit holds the common options and drawing
// rules and the textbox and combobox kinds.

#include "kez.h"
#include "kezGrMisc.h"
#include "kezPictGlyph.h"
#include "kezPictImage.h"
#include "kezPicture.h"
#include "kezText.h"
#include "kezUtil.h"
#include "kezTreeView.h"
#include "kezVarTrace.h"

#include <algorithm>
#include <climits>
#include <cstdint>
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
    bool settingVar;            /* The style writes one of its variables. */
};

// Checkbox and radiobutton share their fields; the checkbox alone keeps
// its value layouts and box pictures.
struct ButtonBoxStyle {
    TreeViewCellStyle base;
    char *key;
    Tcl_Obj *cmdObj;
    int boxSize;
    Tcl_Obj *onValueObj, *offValueObj;
    int lineWidth;
    XColor *boxColor, *fillColor, *checkColor;
    Kez_TextLayout *onLayout, *offLayout;
    Kez_Painter painter;
    Kez_Picture onPicture, offPicture;
};

struct ImageBoxStyle {
    TreeViewCellStyle base;
    Tcl_Obj *cmdObj;
    int side;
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

bool IsComboBox(TreeViewCellStyle *stylePtr)
{
    return strcmp(stylePtr->classPtr->className, "combobox") == 0;
}

// Stores the image name of the style's icon in a combobox style's
// "-iconvariable".
int SetIconVariable(Tcl_Interp *interp, TreeViewCellStyle *stylePtr)
{
    if (!IsComboBox(stylePtr)) {
        return TCL_OK;
    }
    Tcl_Obj *varObj = reinterpret_cast<ComboBoxStyle *>(stylePtr)->iconVarObj;
    if (varObj == nullptr) {
        return TCL_OK;
    }
    const char *name = stylePtr->icon ? stylePtr->icon->name.c_str() : "";
    auto *cbPtr = reinterpret_cast<ComboBoxStyle *>(stylePtr);
    Tcl_Obj *nameObj = Tcl_NewStringObj(name, -1);
    cbPtr->settingVar = true;
    Tcl_Obj *setObj = Tcl_SetVar2Ex(interp, Tcl_GetString(varObj), nullptr,
                                    nameObj,
                                    TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
    cbPtr->settingVar = false;
    return (setObj == nullptr) ? TCL_ERROR : TCL_OK;
}

// Makes the image NAME (none when empty) the style's icon; an unknown
// image leaves the icon and gives Tk's message.
int SetStyleIcon(Tcl_Interp *interp, TreeViewCellStyle *stylePtr,
                 const char *name)
{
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
    KezTreeView_FreeIcon(stylePtr->icon);
    stylePtr->icon = newPtr;
    return TCL_OK;
}

// The style's icon; its image-changed procedure gets the view (the icon
// is shared by name and may outlive the style).
int IconParse(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
              char *record, int, int)
{
    auto *stylePtr = reinterpret_cast<TreeViewCellStyle *>(record);
    if (SetStyleIcon(interp, stylePtr, Tcl_GetString(objPtr)) != TCL_OK) {
        return TCL_ERROR;
    }
    return SetIconVariable(interp, stylePtr);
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

// Writes VALUE as the tree value of the view's active cell.  The tree's
// other clients may run scripts that delete the cell or destroy the view:
// both are held across the write.
int WriteActiveCell(TreeView *viewPtr, Tcl_Interp *interp, Tcl_Obj *valueObj)
{
    TreeViewCell *cellPtr = viewPtr->activeCellPtr;
    if (cellPtr == nullptr || viewPtr->tree == nullptr) {
        return TCL_OK;
    }
    TreeViewEntry *entryPtr = CellEntry(cellPtr);
    Tcl_Preserve(viewPtr);
    Tcl_Preserve(entryPtr);
    Tcl_Preserve(cellPtr);
    Tcl_IncrRefCount(valueObj);
    int result = Kez_Tree_SetValueByKey(interp, viewPtr->tree, entryPtr->node,
                                        CellColumn(cellPtr)->key, valueObj);
    Tcl_DecrRefCount(valueObj);
    if (result == TCL_OK && (cellPtr->flags & CELL_DELETED) == 0 &&
        viewPtr->tkwin != nullptr) {
        cellPtr->flags |= CELL_DIRTY;
        entryPtr->flags |= ENTRY_DIRTY;
        viewPtr->flags |= TV_GEOMETRY_ALL | TV_LAYOUT;
        Kez_TreeView_EventuallyRedraw(viewPtr);
    }
    Tcl_Release(cellPtr);
    Tcl_Release(entryPtr);
    Tcl_Release(viewPtr);
    return result;
}

// The combobox keeps no text: a value given is written into the view's
// active cell, and the posted cell's display value into "-textvariable".
int TextParse(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
              char *record, int, int)
{
    auto *stylePtr = reinterpret_cast<ComboBoxStyle *>(record);
    TreeView *viewPtr = stylePtr->base.viewPtr;
    if (WriteActiveCell(viewPtr, interp, objPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    TreeViewCell *cellPtr = viewPtr->postPtr;
    if (stylePtr->textVarObj != nullptr && cellPtr != nullptr &&
        viewPtr->tkwin != nullptr) {
        Tcl_Preserve(cellPtr);
        Tcl_Obj *valueObj = KezTreeView_FormatCell(&stylePtr->base, cellPtr);
        Tcl_Release(cellPtr);
        if (stylePtr->textVarObj == nullptr) {
            return TCL_OK;
        }
        // The value came from the cell: it is not written back.
        stylePtr->settingVar = true;
        Tcl_Obj *setObj = Tcl_SetVar2Ex(
            interp, Tcl_GetString(stylePtr->textVarObj), nullptr,
            valueObj ? valueObj : Tcl_NewObj(),
            TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
        stylePtr->settingVar = false;
        if (setObj == nullptr) {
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

// ---------------------------------------------------------------------
// The combobox's "-textvariable" and "-iconvariable": global variables
// traced for writes and unsets by the whole name the option was given.

// Tcl copies a trace's message at once: one buffer serves every trace.
char traceMessage[1024];

// The interpreter's result as a trace's error, cut to 1023 bytes.
char *TraceError(Tcl_Interp *interp)
{
    const char *msg = Tcl_GetStringResult(interp);
    size_t n = strlen(msg);
    if (n > 1023) {
        n = 1023;
        while (n > 0 && (static_cast<unsigned char>(msg[n]) & 0xC0) == 0x80) {
            n--;
        }
    }
    memcpy(traceMessage, msg, n);
    traceMessage[n] = '\0';
    return traceMessage;
}

// Holds a style and its view across a call that may run scripts.
struct HoldStyle {
    TreeViewCellStyle *stylePtr;
    TreeView *viewPtr;
    explicit HoldStyle(TreeViewCellStyle *s) : stylePtr(s), viewPtr(s->viewPtr)
    {
        Tcl_Preserve(viewPtr);
        stylePtr->refCount++;
    }
    ~HoldStyle()
    {
        KezTreeView_ReleaseStyle(stylePtr);
        Tcl_Release(viewPtr);
    }
    HoldStyle(const HoldStyle &) = delete;
    HoldStyle &operator=(const HoldStyle &) = delete;
};

// Reads the variable *FIELDPTR names; null with the message when it
// cannot be read.  The name is held: a read trace may reconfigure the
// style.
Tcl_Obj *ReadVariable(Tcl_Interp *interp, Tcl_Obj *const *fieldPtr)
{
    Tcl_Obj *nameObj = *fieldPtr;
    Tcl_IncrRefCount(nameObj);
    Tcl_Obj *valueObj = Tcl_GetVar2Ex(interp, Tcl_GetString(nameObj), nullptr,
                                      TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
    if (valueObj != nullptr) {
        Tcl_IncrRefCount(valueObj);
    }
    Tcl_DecrRefCount(nameObj);
    return valueObj;
}

// After an unset that destroyed the style's trace, sets the variable
// *FIELDPTR names to VALUE again and traces it again.  Other traces of
// that write may give the style another variable or none, or destroy the
// view: then no trace is made.  A style forgotten meanwhile is freed by
// the hold's release, which removes the trace again.
void RecreateVariable(ComboBoxStyle *cbPtr, Tcl_Obj *const *fieldPtr,
                      Tcl_Obj *valueObj, Tcl_VarTraceProc *proc)
{
    TreeView *viewPtr = cbPtr->base.viewPtr;
    Tcl_Interp *interp = viewPtr->interp;
    HoldStyle hold(&cbPtr->base);
    Tcl_Obj *nameObj = *fieldPtr;
    Tcl_IncrRefCount(nameObj);
    Tcl_SetVar2Ex(interp, Tcl_GetString(nameObj), nullptr, valueObj,
                  TCL_GLOBAL_ONLY);
    // The held name cannot be reused: another variable is another object.
    if (*fieldPtr == nameObj && viewPtr->tkwin != nullptr) {
        KezTraceVar(interp, nameObj, proc, cbPtr);
    }
    Tcl_DecrRefCount(nameObj);
}

char *TextVarTraceProc(ClientData clientData, Tcl_Interp *interp,
                       const char *, const char *, int flags)
{
    auto *cbPtr = static_cast<ComboBoxStyle *>(clientData);
    if ((flags & TCL_INTERP_DESTROYED) || Tcl_InterpDeleted(interp) ||
        cbPtr->textVarObj == nullptr) {
        return nullptr;
    }
    if (flags & TCL_TRACE_UNSETS) {
        if (flags & TCL_TRACE_DESTROYED) {
            RecreateVariable(cbPtr, &cbPtr->textVarObj, Tcl_NewObj(),
                             TextVarTraceProc);
        }
        return nullptr;
    }
    if (cbPtr->settingVar) {
        return nullptr;
    }
    HoldStyle hold(&cbPtr->base);
    Tcl_Obj *valueObj = ReadVariable(interp, &cbPtr->textVarObj);
    if (valueObj == nullptr) {
        return TraceError(interp);
    }
    int result = WriteActiveCell(cbPtr->base.viewPtr, interp, valueObj);
    Tcl_DecrRefCount(valueObj);
    return (result == TCL_OK) ? nullptr : TraceError(interp);
}

char *IconVarTraceProc(ClientData clientData, Tcl_Interp *interp,
                       const char *, const char *, int flags)
{
    auto *cbPtr = static_cast<ComboBoxStyle *>(clientData);
    if ((flags & TCL_INTERP_DESTROYED) || Tcl_InterpDeleted(interp) ||
        cbPtr->iconVarObj == nullptr) {
        return nullptr;
    }
    TreeViewCellStyle *stylePtr = &cbPtr->base;
    if (flags & TCL_TRACE_UNSETS) {
        if (flags & TCL_TRACE_DESTROYED) {
            const char *image =
                stylePtr->icon ? stylePtr->icon->name.c_str() : "";
            RecreateVariable(cbPtr, &cbPtr->iconVarObj,
                             Tcl_NewStringObj(image, -1), IconVarTraceProc);
        }
        return nullptr;
    }
    if (cbPtr->settingVar) {
        return nullptr;
    }
    HoldStyle hold(stylePtr);
    Tcl_Obj *valueObj = ReadVariable(interp, &cbPtr->iconVarObj);
    if (valueObj == nullptr) {
        return TraceError(interp);
    }
    TreeView *viewPtr = stylePtr->viewPtr;
    int result = (viewPtr->tkwin == nullptr)
        ? TCL_OK : SetStyleIcon(interp, stylePtr, Tcl_GetString(valueObj));
    Tcl_DecrRefCount(valueObj);
    if (result != TCL_OK) {
        return TraceError(interp);
    }
    if (viewPtr->tkwin != nullptr) {
        viewPtr->flags |= TV_GEOMETRY_ALL;
        Kez_TreeView_EventuallyRedraw(viewPtr);
    }
    return nullptr;
}

void UntraceVariable(ComboBoxStyle *cbPtr, Tcl_Obj *&varObj,
                     Tcl_VarTraceProc *proc)
{
    if (varObj == nullptr) {
        return;
    }
    KezUntraceVar(cbPtr->base.viewPtr->interp, varObj, proc, cbPtr);
    Tcl_DecrRefCount(varObj);
    varObj = nullptr;
}

// A copy of the name is kept: each setting of the option is an object of
// its own, which RecreateVariable tells from the one it started with.
void TraceVariable(ComboBoxStyle *cbPtr, Tcl_Obj *&varObj, Tcl_Obj *objPtr,
                   Tcl_VarTraceProc *proc)
{
    varObj = Tcl_DuplicateObj(objPtr);
    Tcl_IncrRefCount(varObj);
    KezTraceVar(cbPtr->base.viewPtr->interp, varObj, proc, cbPtr);
}

// Sets the variable option held in VAROBJ, traced by PROC, to the name
// OBJPTR; APPLY(value) takes the present value of a variable that exists.
// A name that cannot be traced is refused before the old variable goes.
template <typename Apply>
int ParseVarOption(Tcl_Interp *interp, ComboBoxStyle *cbPtr, Tcl_Obj *&varObj,
                   Tcl_VarTraceProc *proc, Tcl_Obj *objPtr, Apply apply)
{
    TreeView *viewPtr = cbPtr->base.viewPtr;
    const char *name = Tcl_GetString(objPtr);
    if (name[0] != '\0' && KezCheckVarName(interp, objPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    UntraceVariable(cbPtr, varObj, proc);
    if (name[0] == '\0') {
        return TCL_OK;
    }
    Tcl_Obj *valueObj = Tcl_GetVar2Ex(viewPtr->interp, name, nullptr,
                                      TCL_GLOBAL_ONLY);
    if (valueObj != nullptr && apply(valueObj) != TCL_OK) {
        return TCL_ERROR;
    }
    // A read trace, or a script run by taking the value, may have set the
    // option meanwhile.
    UntraceVariable(cbPtr, varObj, proc);
    TraceVariable(cbPtr, varObj, objPtr, proc);
    return TCL_OK;
}

int TextVarParse(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
                 char *record, int, int)
{
    auto *cbPtr = reinterpret_cast<ComboBoxStyle *>(record);
    return ParseVarOption(interp, cbPtr, cbPtr->textVarObj, TextVarTraceProc,
                          objPtr, [&](Tcl_Obj *valueObj) {
                              return WriteActiveCell(cbPtr->base.viewPtr,
                                                     interp, valueObj);
                          });
}

int IconVarParse(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
                 char *record, int, int)
{
    auto *cbPtr = reinterpret_cast<ComboBoxStyle *>(record);
    return ParseVarOption(interp, cbPtr, cbPtr->iconVarObj, IconVarTraceProc,
                          objPtr, [&](Tcl_Obj *valueObj) {
                              return SetStyleIcon(interp, &cbPtr->base,
                                                  Tcl_GetString(valueObj));
                          });
}

Tcl_Obj *VarPrint(ClientData, Tcl_Interp *, Tk_Window, char *record,
                  int offset, int)
{
    Tcl_Obj *varObj = Field<Tcl_Obj *>(record, offset);
    return varObj ? varObj : Tcl_NewObj();
}

void TextVarFree(ClientData, Display *, char *record, int)
{
    auto *cbPtr = reinterpret_cast<ComboBoxStyle *>(record);
    UntraceVariable(cbPtr, cbPtr->textVarObj, TextVarTraceProc);
}

void IconVarFree(ClientData, Display *, char *record, int)
{
    auto *cbPtr = reinterpret_cast<ComboBoxStyle *>(record);
    UntraceVariable(cbPtr, cbPtr->iconVarObj, IconVarTraceProc);
}

Kez_CustomOption textVarOption = {TextVarParse, VarPrint, TextVarFree,
                                  nullptr};
Kez_CustomOption iconVarOption = {IconVarParse, VarPrint, IconVarFree,
                                  nullptr};

#define SOFF(f) static_cast<int>(offsetof(TreeViewCellStyle, f))
#define TOFF(f) static_cast<int>(offsetof(TextBoxStyle, f))
#define CBOFF(f) static_cast<int>(offsetof(ComboBoxStyle, f))

#define ACTIVE_COLORS                                                       \
    {KEZ_OPT_BITMASK, "-activecolors", "activeColors", "ActiveColors", "0",  \
     SOFF(flags), NO_DEFAULT, KEZ_OPT_MASK(STYLE_ACTIVE_COLORS)}
#define ACTIVE_FG_SYNONYM                                                   \
    {KEZ_OPT_SYNONYM, "-activefg", "activeForeground", nullptr, nullptr, 0, \
     0, nullptr}

// The image box lists "-activefg" before "-activecolors".
#define COMMON_FRONT_ROWS(AREL, ACTIVE1, ACTIVE2)                           \
    {KEZ_OPT_BACKGROUND, "-activebackground", "activeBackground",           \
     "ActiveBackground", nullptr, SOFF(activeBg), NULL_OK, nullptr},        \
    {KEZ_OPT_SYNONYM, "-activebg", "activeBackground", nullptr, nullptr, 0, \
     0, nullptr},                                                           \
    ACTIVE1,                                                                \
    ACTIVE2,                                                                \
    {KEZ_OPT_COLOR, "-activeforeground", "activeForeground",                \
     "ActiveForeground", "#000000", SOFF(activeFg), 0, nullptr},            \
    {KEZ_OPT_RELIEF, "-activerelief", "activeRelief", "ActiveRelief",       \
     AREL, SOFF(activeRelief), NO_DEFAULT, nullptr},                \
    {KEZ_OPT_SYNONYM, "-altbg", "alternateBackground", nullptr, nullptr, 0, \
     0, nullptr},                                                           \
    {KEZ_OPT_BACKGROUND, "-alternatebackground", "alternateBackground",     \
     "Background", nullptr, SOFF(altBg), NULL_OK, nullptr}

#define COMMON_FRONT(AREL)                                                  \
    COMMON_FRONT_ROWS(AREL, ACTIVE_COLORS, ACTIVE_FG_SYNONYM)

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

#define HIGHLIGHT_BG(flags)                                                 \
    {KEZ_OPT_BACKGROUND, "-highlightbackground", "highlightBackground",     \
     "HighlightBackground", "#d9d9d9", SOFF(highlightBg),                   \
     KEZ_OPT_F_COLOR_ONLY | (flags), nullptr}
#define HIGHLIGHT_SYNONYMS                                                  \
    {KEZ_OPT_SYNONYM, "-highlightbg", "highlightBackground", nullptr,       \
     nullptr, 0, 0, nullptr},                                               \
    {KEZ_OPT_SYNONYM, "-highlightfg", "highlightForeground", nullptr,       \
     nullptr, 0, 0, nullptr}
#define HIGHLIGHT_FG                                                        \
    {KEZ_OPT_COLOR, "-highlightforeground", "highlightForeground",          \
     "HighlightForeground", "#000000", SOFF(highlightFg), 0, nullptr}

// The combo box lists "-highlightforeground" before the synonyms; the
// image box's highlight background may be empty.
#define COMMON_FONT_ROWS(H1, H2, H3)                                        \
    {KEZ_OPT_SYNONYM, "-fg", "foreground", nullptr, nullptr, 0, 0, nullptr}, \
    {KEZ_OPT_FONT, "-font", "font", "Font", nullptr, SOFF(font), NULL_OK,   \
     nullptr},                                                              \
    {KEZ_OPT_COLOR, "-foreground", "foreground", "Foreground", "#000000",   \
     SOFF(fg), 0, nullptr},                                                 \
    {KEZ_OPT_PIXELS_NNEG, "-gap", "gap", "Gap", "2", SOFF(gap), NO_DEFAULT, \
     nullptr},                                                              \
    H1,                                                                     \
    H2,                                                                     \
    H3,                                                                     \
    {KEZ_OPT_CUSTOM, "-icon", "icon", "Icon", nullptr, SOFF(icon), NULL_OK,  \
     &iconOption}

#define COMMON_FONT                                                         \
    COMMON_FONT_ROWS(HIGHLIGHT_BG(0), HIGHLIGHT_SYNONYMS, HIGHLIGHT_FG)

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
    COMMON_FONT_ROWS(HIGHLIGHT_BG(0), HIGHLIGHT_FG, HIGHLIGHT_SYNONYMS),
    {KEZ_OPT_CUSTOM, "-iconvariable", "iconVariable", "IconVariable",
     nullptr, CBOFF(iconVarObj), NULL_OK, &iconVarOption},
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
    {KEZ_OPT_CUSTOM, "-textvariable", "textVariable", "TextVariable",
     nullptr, CBOFF(textVarObj), NULL_OK, &textVarOption},
    UNDERLINE_ACTIVE,
    END_ROW,
};


// "-boxsize": the boxes are pictures, so their size passes the picture
// size check.
int BoxSizeParse(ClientData, Tcl_Interp *interp, Tk_Window tkwin,
                 Tcl_Obj *objPtr, char *record, int offset, int)
{
    int size;
    if (Kez_GetPixelsFromObj(interp, tkwin, objPtr, KEZ_PIXELS_POS, &size) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    double params[2] = {static_cast<double>(size | 1) + 2,
                        static_cast<double>(size | 1) + 2};
    int w, h;
    if (Kez_CheckPictureSize(interp, KEZ_PICT_SIZE_GIVEN, nullptr, params, &w,
                             &h) != TCL_OK) {
        return TCL_ERROR;
    }
    Field<int>(record, offset) = size;
    return TCL_OK;
}

Tcl_Obj *BoxSizePrint(ClientData, Tcl_Interp *, Tk_Window, char *record,
                      int offset, int)
{
    return Tcl_NewIntObj(Field<int>(record, offset));
}

Kez_CustomOption boxSizeOption = {BoxSizeParse, BoxSizePrint, nullptr,
                                  nullptr};

#define BBOFF(f) static_cast<int>(offsetof(ButtonBoxStyle, f))
#define IBOFF(f) static_cast<int>(offsetof(ImageBoxStyle, f))

#define BUTTON_BOX_SPECS(boxDefault, fillDefault, fillFlags)                 \
    COMMON_FRONT("raised"),                                                 \
    COMMON_BG,                                                              \
    {KEZ_OPT_CUSTOM, "-boxsize", "boxSize", "BoxSize", "15", BBOFF(boxSize), \
     NO_DEFAULT, &boxSizeOption},                                           \
    {KEZ_OPT_OBJ, "-command", "command", "Command", nullptr, BBOFF(cmdObj),  \
     NULL_OK, nullptr},                                                     \
    {KEZ_OPT_CURSOR, "-cursor", "cursor", "Cursor", "hand2", SOFF(cursor),  \
     NULL_OK, nullptr},                                                     \
    COMMON_DISABLED,                                                        \
    COMMON_EDIT("1"),                                                       \
    COMMON_FONT_ROWS(HIGHLIGHT_BG(0), HIGHLIGHT_FG, HIGHLIGHT_SYNONYMS), \
    {KEZ_OPT_STRING, "-key", "key", "key", nullptr, BBOFF(key), NULL_OK,    \
     nullptr},                                                              \
    JUSTIFY,                                                                \
    {KEZ_OPT_PIXELS_NNEG, "-linewidth", "lineWidth", "LineWidth", "2",      \
     BBOFF(lineWidth), NO_DEFAULT, nullptr},                                \
    {KEZ_OPT_COLOR, "-checkcolor", "checkColor", "CheckColor", "red",       \
     BBOFF(checkColor), 0, nullptr},                                        \
    {KEZ_OPT_COLOR, "-boxcolor", "boxColor", "BoxColor", boxDefault,        \
     BBOFF(boxColor), NULL_OK, nullptr},                                    \
    {KEZ_OPT_COLOR, "-fillcolor", "fillColor", "FillColor", fillDefault,    \
     BBOFF(fillColor), fillFlags, nullptr},                                 \
    {KEZ_OPT_OBJ, "-offvalue", "offValue", "OffValue", "0",                 \
     BBOFF(offValueObj), 0, nullptr},                                       \
    {KEZ_OPT_OBJ, "-onvalue", "onValue", "OnValue", "1", BBOFF(onValueObj), \
     0, nullptr},                                                           \
    COMMON_TAIL,                                                            \
    {KEZ_OPT_BITMASK, "-showvalue", "showValue", "ShowValue", "yes",        \
     SOFF(flags), NO_DEFAULT, KEZ_OPT_MASK(STYLE_SHOW_VALUE)},              \
    UNDERLINE_ACTIVE,                                                       \
    END_ROW

Kez_ConfigSpec checkBoxSpecs[] = {
    BUTTON_BOX_SPECS("#7f7f7f", "#ffffff", NULL_OK),
};

Kez_ConfigSpec radioButtonSpecs[] = {
    BUTTON_BOX_SPECS(nullptr, "white", 0),
};

Kez_ConfigSpec imageBoxSpecs[] = {
    COMMON_FRONT_ROWS("flat", ACTIVE_FG_SYNONYM, ACTIVE_COLORS),
    COMMON_BG,
    {KEZ_OPT_OBJ, "-command", "command", "Command", nullptr, IBOFF(cmdObj),
     NULL_OK, nullptr},
    {KEZ_OPT_CURSOR, "-cursor", "cursor", "Cursor", nullptr, SOFF(cursor),
     NULL_OK, nullptr},
    COMMON_DISABLED,
    COMMON_EDIT("0"),
    COMMON_FONT_ROWS(HIGHLIGHT_BG(NULL_OK), HIGHLIGHT_SYNONYMS, HIGHLIGHT_FG),
    JUSTIFY,
    COMMON_TAIL,
    {KEZ_OPT_BITMASK, "-showtext", "showText", "ShowText", "1", SOFF(flags),
     NO_DEFAULT, KEZ_OPT_MASK(STYLE_SHOW_TEXT)},
    {KEZ_OPT_SIDE, "-side", "side", "side", "left", IBOFF(side), NO_DEFAULT,
     nullptr},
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
        for (TreeViewEntry *entryPtr : *viewPtr->entryTable) {
            for (TreeViewCell *c = entryPtr->cells; c != nullptr;
                 c = CellNext(c)) {
                if (EffectiveStyleOf(c) == stylePtr) {
                    c->flags |= CELL_DIRTY;
                    entryPtr->flags |= ENTRY_DIRTY;
                }
            }
        }
        viewPtr->flags |= TV_LAYOUT;
        // Labels without a font of their own are drawn in the hierarchy
        // column style's font: they are measured again too.
        if (viewPtr->treeColumn.stylePtr == stylePtr) {
            viewPtr->flags |= TV_LABELS_DIRTY | TV_GEOMETRY_ALL;
        }
    }
}

void GeometryStart(TreeViewCell *cellPtr, TreeViewCellStyle *stylePtr)
{
    TreeView *viewPtr = stylePtr->viewPtr;
    TreeViewEntry *entryPtr = CellEntryOf(viewPtr, cellPtr);
    TreeViewColumn *c = ColumnOfCell(viewPtr, cellPtr);
    cellPtr->flags &= ~CELL_DIRTY;
    cellPtr->width = ClampUShort(c->pad.side1 + c->pad.side2 + c->ruleWidth +
                                 2 * stylePtr->borderWidth + 8);
    cellPtr->height = ClampUShort(2 * stylePtr->borderWidth + 8 +
                                  EntryRuleHeight(entryPtr));
    cellPtr->textWidth = cellPtr->textHeight = 0;
}

// FLAG in the cell, its entry or its column.
bool CellFlagged(TreeViewCell *cellPtr, TreeViewEntry *entryPtr,
                 TreeViewColumn *columnPtr, unsigned int flag)
{
    return ((cellPtr->flags | entryPtr->flags | columnPtr->flags) & flag) != 0;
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

// The background, GC, colour and relief a cell is drawn with.
void PickLook(TreeViewCell *cellPtr, TreeViewCellStyle *stylePtr,
              DrawContext *dc)
{
    TreeView *viewPtr = stylePtr->viewPtr;
    TreeViewEntry *entryPtr = CellEntryOf(viewPtr, cellPtr);
    TreeViewColumn *columnPtr = ColumnOfCell(viewPtr, cellPtr);
    if (CellFlagged(cellPtr, entryPtr, columnPtr, CELL_DISABLED)) {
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
    } else if (CellFlagged(cellPtr, entryPtr, columnPtr, CELL_ACTIVE) &&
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
}

// Background, bevel, rules, focus rectangle and content box of a cell.
bool DrawCommon(TreeViewCell *cellPtr, Drawable drawable,
                TreeViewCellStyle *stylePtr, int x, int y, DrawContext *dc)
{
    TreeView *viewPtr = stylePtr->viewPtr;
    TreeViewEntry *entryPtr = CellEntryOf(viewPtr, cellPtr);
    TreeViewColumn *columnPtr = ColumnOfCell(viewPtr, cellPtr);
    int h = entryPtr->height - EntryRuleHeight(entryPtr);
    int w = columnPtr->width - columnPtr->ruleWidth;
    if (h < 1 || w < 1) {
        return false;
    }
    PickLook(cellPtr, stylePtr, dc);
    Kez_Bg_FillRectangle(viewPtr->tkwin, drawable, dc->bg, x, y, w, h,
                         stylePtr->borderWidth, dc->relief);
    if (EntryRuleHeight(entryPtr) > 0 && EntryRuleGC(entryPtr) != nullptr) {
        XFillRectangle(viewPtr->display, drawable, EntryRuleGC(entryPtr), x, y + h,
                       w, EntryRuleHeight(entryPtr));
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

// Room for any 64-bit integer in decimal.
constexpr size_t kCellTextBuf = 24;

// The text of a cell's value.  A pure integer (a computed column) is
// written into BUF instead of being given a string form: measuring every
// cell of a large tree would otherwise keep one more string per value.
const char *CellText(Tcl_Obj *objPtr, char (&buf)[kCellTextBuf])
{
    static const Tcl_ObjType *const intType = Tcl_GetObjType("int");
    Tcl_WideInt w;
    if (objPtr->bytes == nullptr && intType != nullptr &&
        objPtr->typePtr == intType &&
        Tcl_GetWideIntFromObj(nullptr, objPtr, &w) == TCL_OK) {
        // Tcl's own decimal form, written backwards from the end.
        char *p = buf + kCellTextBuf;
        *--p = '\0';
        uint64_t u = (w < 0) ? 0 - static_cast<uint64_t>(w) : static_cast<uint64_t>(w);
        do {
            *--p = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0);
        if (w < 0) {
            *--p = '-';
        }
        return p;
    }
    return Tcl_GetString(objPtr);
}

void TextBoxGeometryProc(TreeViewCell *cellPtr, TreeViewCellStyle *stylePtr)
{
    auto *tbPtr = reinterpret_cast<TextBoxStyle *>(stylePtr);
    GeometryStart(cellPtr, stylePtr);
    Tcl_Obj *valueObj = KezTreeView_FormatCell(stylePtr, cellPtr);
    int tw = 0, th = 0;
    if (valueObj != nullptr) {
        char buf[kCellTextBuf];
        const char *text = CellText(valueObj, buf);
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
    char buf[kCellTextBuf];
    const char *text = cellPtr->dataObj ? CellText(cellPtr->dataObj, buf) : "";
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
    int edge = CellColumn(cellPtr)->width - stylePtr->borderWidth -
               cbPtr->arrowWidth - 2 * cbPtr->arrowBorderWidth - stylePtr->gap;
    return (x < 0 || x >= edge) ? "button" : "text";
}

void ComboBoxFreeProc(TreeViewCellStyle *stylePtr)
{
    FreeStyleGCs(stylePtr);
}

// ---------------------------------------------------------------------
// Checkbox and radiobutton.

int BoxSide(ButtonBoxStyle *bbPtr)
{
    return bbPtr->boxSize | 1;
}

bool CellIsOn(ButtonBoxStyle *bbPtr, TreeViewCell *cellPtr)
{
    return cellPtr->dataObj != nullptr && bbPtr->onValueObj != nullptr &&
           strcmp(Tcl_GetString(cellPtr->dataObj),
                  Tcl_GetString(bbPtr->onValueObj)) == 0;
}

void FreeBoxPictures(ButtonBoxStyle *bbPtr)
{
    for (Kez_Picture *pp : {&bbPtr->onPicture, &bbPtr->offPicture}) {
        if (*pp != nullptr) {
            Kez_FreePicture(*pp);
            *pp = nullptr;
        }
    }
}

void FreeValueLayouts(ButtonBoxStyle *bbPtr)
{
    Kez_FreeTextLayout(bbPtr->onLayout);
    Kez_FreeTextLayout(bbPtr->offLayout);
    bbPtr->onLayout = bbPtr->offLayout = nullptr;
}

void CheckBoxConfigureProc(TreeViewCellStyle *stylePtr)
{
    auto *bbPtr = reinterpret_cast<ButtonBoxStyle *>(stylePtr);
    CommonConfigure(stylePtr, true);
    if (Kez_ConfigModified(stylePtr->classPtr->specs, "-boxsize", nullptr)) {
        FreeBoxPictures(bbPtr);
    }
    int b = BoxSide(bbPtr);
    if (bbPtr->onPicture == nullptr) {
        bbPtr->onPicture = Kez_PaintCheckbox(b, b, bbPtr->fillColor,
                                             bbPtr->boxColor,
                                             bbPtr->checkColor, 1);
    }
    if (bbPtr->offPicture == nullptr) {
        bbPtr->offPicture = Kez_PaintCheckbox(b, b, bbPtr->fillColor,
                                              bbPtr->boxColor,
                                              bbPtr->checkColor, 0);
    }
}

Kez_TextLayout *ValueLayout(TreeViewCellStyle *stylePtr, Tcl_Obj *objPtr)
{
    Kez_TextStyle ts;
    memset(&ts, 0, sizeof(ts));
    Kez_Ts_SetDrawStyle(&ts, StyleFont(stylePtr), nullptr, nullptr, 0.0f,
                        TK_ANCHOR_NW, TK_JUSTIFY_LEFT, 0);
    const char *text = objPtr ? Tcl_GetString(objPtr) : "";
    Kez_TextLayout *layoutPtr = Kez_Ts_CreateLayout(text, -1, &ts);
    Kez_Ts_FreeStyle(stylePtr->viewPtr->display, &ts);
    return layoutPtr;
}

void CheckBoxGeometryProc(TreeViewCell *cellPtr, TreeViewCellStyle *stylePtr)
{
    auto *bbPtr = reinterpret_cast<ButtonBoxStyle *>(stylePtr);
    GeometryStart(cellPtr, stylePtr);
    int iw, ih;
    IconSizeOf(stylePtr, &iw, &ih);
    FreeValueLayouts(bbPtr);
    KezTreeView_FormatCell(stylePtr, cellPtr);
    if (cellPtr->flags & CELL_DELETED) {
        return;
    }
    int tw = 0, th = 0, g2 = 0;
    if (stylePtr->flags & STYLE_SHOW_VALUE) {
        bbPtr->onLayout = ValueLayout(stylePtr, bbPtr->onValueObj);
        bbPtr->offLayout = ValueLayout(stylePtr, bbPtr->offValueObj);
        tw = std::max(bbPtr->onLayout->width, bbPtr->offLayout->width);
        th = std::max(bbPtr->onLayout->height, bbPtr->offLayout->height);
        g2 = stylePtr->icon ? stylePtr->gap : 0;
    }
    int b = BoxSide(bbPtr);
    cellPtr->width = ClampUShort(cellPtr->width + iw + stylePtr->gap + tw +
                                 g2 + b);
    cellPtr->height = ClampUShort(cellPtr->height + std::max({b, th, ih}));
    cellPtr->textWidth = ClampUShort(tw);
    cellPtr->textHeight = ClampUShort(th);
}

// Paints PICTURE at (x, y), cut to the drawable's window.
void PaintClipped(TreeViewCellStyle *stylePtr, Kez_Painter *painterPtr,
                  Drawable drawable, Kez_Picture picture, int x, int y)
{
    TreeView *viewPtr = stylePtr->viewPtr;
    if (picture == nullptr) {
        return;
    }
    if (*painterPtr == nullptr) {
        *painterPtr = Kez_GetPainter(viewPtr->tkwin, 1.0f);
    }
    int w, h;
    Kez_SizeOfPicture(picture, &w, &h);
    int sx = 0, sy = 0;
    if (x < 0) {
        sx = -x;
    }
    if (y < 0) {
        sy = -y;
    }
    w = std::min(w, Tk_Width(viewPtr->tkwin) - x) - sx;
    h = std::min(h, Tk_Height(viewPtr->tkwin) - y) - sy;
    if (w > 0 && h > 0) {
        Kez_PaintPicture(*painterPtr, drawable, picture, sx, sy, w, h, x + sx,
                         y + sy, 0);
    }
}

void DrawBoxText(TreeViewCell *cellPtr, TreeViewCellStyle *stylePtr,
                 Drawable drawable, const DrawContext &dc, int xb,
                 const char *text, int textHeight)
{
    auto *bbPtr = reinterpret_cast<ButtonBoxStyle *>(stylePtr);
    int iw, ih;
    IconSizeOf(stylePtr, &iw, &ih);
    int gap = stylePtr->gap;
    DrawIcon(stylePtr, drawable, xb + gap,
             dc.y0 + std::max(0, (dc.H - ih) / 2));
    if ((stylePtr->flags & STYLE_SHOW_VALUE) == 0 || text == nullptr) {
        return;
    }
    int tx = xb + gap + (stylePtr->icon ? iw + gap : 0);
    int maxLength = dc.W - iw - BoxSide(bbPtr) - gap -
                    (stylePtr->icon ? gap : 0);
    DrawCellText(cellPtr, stylePtr, drawable, dc, text, tx,
                 dc.y0 + std::max(0, (dc.H - textHeight) / 2), maxLength);
}

void CheckBoxDrawProc(TreeViewCell *cellPtr, Drawable drawable,
                      TreeViewCellStyle *stylePtr, int x, int y)
{
    auto *bbPtr = reinterpret_cast<ButtonBoxStyle *>(stylePtr);
    DrawContext dc;
    if (!DrawCommon(cellPtr, drawable, stylePtr, x, y, &dc)) {
        return;
    }
    int b = BoxSide(bbPtr);
    int by = (b < dc.H) ? dc.y0 + (dc.H - b) / 2 : dc.y0;
    bool on = CellIsOn(bbPtr, cellPtr);
    PaintClipped(stylePtr, &bbPtr->painter, drawable,
                 on ? bbPtr->onPicture : bbPtr->offPicture, dc.x0, by);
    Tcl_Obj *valueObj = on ? bbPtr->onValueObj : bbPtr->offValueObj;
    Kez_TextLayout *layoutPtr = on ? bbPtr->onLayout : bbPtr->offLayout;
    DrawBoxText(cellPtr, stylePtr, drawable, dc, dc.x0 + b,
                valueObj ? Tcl_GetString(valueObj) : nullptr,
                layoutPtr ? layoutPtr->height : cellPtr->textHeight);
}

const char *ButtonBoxIdentifyProc(TreeViewCell *cellPtr,
                                  TreeViewCellStyle *stylePtr, int x, int)
{
    auto *bbPtr = reinterpret_cast<ButtonBoxStyle *>(stylePtr);
    int edge = BoxSide(bbPtr) + stylePtr->gap + stylePtr->borderWidth +
               CellColumn(cellPtr)->pad.side1 + 4;
    return (x >= 0 && x < edge) ? "button" : "text";
}

void CheckBoxFreeProc(TreeViewCellStyle *stylePtr)
{
    auto *bbPtr = reinterpret_cast<ButtonBoxStyle *>(stylePtr);
    FreeValueLayouts(bbPtr);
    FreeBoxPictures(bbPtr);
    if (bbPtr->painter != nullptr) {
        Kez_FreePainter(bbPtr->painter);
        bbPtr->painter = nullptr;
    }
    FreeStyleGCs(stylePtr);
}

void RadioButtonConfigureProc(TreeViewCellStyle *stylePtr)
{
    CommonConfigure(stylePtr, true);
}

void RadioButtonGeometryProc(TreeViewCell *cellPtr,
                             TreeViewCellStyle *stylePtr)
{
    auto *bbPtr = reinterpret_cast<ButtonBoxStyle *>(stylePtr);
    GeometryStart(cellPtr, stylePtr);
    Tcl_Obj *valueObj = KezTreeView_FormatCell(stylePtr, cellPtr);
    if (cellPtr->flags & CELL_DELETED) {
        return;
    }
    int iw, ih;
    IconSizeOf(stylePtr, &iw, &ih);
    int tw = 0, th = 0, g2 = 0;
    if (stylePtr->flags & STYLE_SHOW_VALUE) {
        if (valueObj != nullptr) {
            Kez_GetTextExtents(StyleFont(stylePtr), 0,
                               Tcl_GetString(valueObj), -1, &tw, &th);
        }
        g2 = stylePtr->icon ? stylePtr->gap : 0;
    }
    int b = BoxSide(bbPtr);
    cellPtr->width = ClampUShort(cellPtr->width + iw + stylePtr->gap + g2 +
                                 tw + b);
    cellPtr->height = ClampUShort(cellPtr->height + std::max({b, th, ih}));
    cellPtr->textWidth = ClampUShort(tw);
    cellPtr->textHeight = ClampUShort(th);
}

void RadioButtonDrawProc(TreeViewCell *cellPtr, Drawable drawable,
                         TreeViewCellStyle *stylePtr, int x, int y)
{
    auto *bbPtr = reinterpret_cast<ButtonBoxStyle *>(stylePtr);
    DrawContext dc;
    if (!DrawCommon(cellPtr, drawable, stylePtr, x, y, &dc)) {
        return;
    }
    int b = BoxSide(bbPtr);
    int by = (b < dc.H) ? dc.y0 + (dc.H - b) / 2 : dc.y0;
    Kez_Picture picture = Kez_PaintRadioButton(b + 2, b + 2, dc.bg,
                                               bbPtr->fillColor,
                                               bbPtr->checkColor,
                                               CellIsOn(bbPtr, cellPtr));
    PaintClipped(stylePtr, &bbPtr->painter, drawable, picture, dc.x0, by);
    if (picture != nullptr) {
        Kez_FreePicture(picture);
    }
    DrawBoxText(cellPtr, stylePtr, drawable, dc, dc.x0 + b,
                cellPtr->dataObj ? Tcl_GetString(cellPtr->dataObj) : nullptr,
                cellPtr->textHeight);
}

void RadioButtonFreeProc(TreeViewCellStyle *stylePtr)
{
    auto *bbPtr = reinterpret_cast<ButtonBoxStyle *>(stylePtr);
    if (bbPtr->painter != nullptr) {
        Kez_FreePainter(bbPtr->painter);
        bbPtr->painter = nullptr;
    }
    FreeStyleGCs(stylePtr);
}

// ---------------------------------------------------------------------
// Imagebox.

// The image's new contents are drawn; a new size is measured first, with
// the cell's entry, at the next layout.  Measuring gets the image again,
// which for some images brings a notice of its own: the same size then
// only redraws, so that the two do not call each other for ever.
void CellImageChangedProc(ClientData clientData, int, int, int, int,
                          int imageWidth, int imageHeight)
{
    auto *cellPtr = static_cast<TreeViewCell *>(clientData);
    TreeView *viewPtr = CellEntry(cellPtr)->viewPtr;
    const TreeViewCellExtra *extraPtr = FindCellExtra(cellPtr);
    unsigned short oldWidth = (extraPtr != nullptr) ? extraPtr->imageWidth : 0;
    unsigned short oldHeight = (extraPtr != nullptr) ? extraPtr->imageHeight : 0;
    if (ClampUShort(imageWidth) != oldWidth ||
        ClampUShort(imageHeight) != oldHeight) {
        cellPtr->flags |= CELL_DIRTY;
        CellEntry(cellPtr)->flags |= ENTRY_CELLS_DIRTY;
        viewPtr->flags |= TV_LAYOUT;
    }
    Kez_TreeView_EventuallyRedraw(viewPtr);
}

void ImageBoxConfigureProc(TreeViewCellStyle *stylePtr)
{
    CommonConfigure(stylePtr, false);
}

void ImageBoxGeometryProc(TreeViewCell *cellPtr, TreeViewCellStyle *stylePtr)
{
    TreeView *viewPtr = stylePtr->viewPtr;
    GeometryStart(cellPtr, stylePtr);
    Tcl_Obj *valueObj = KezTreeView_FormatCell(stylePtr, cellPtr);
    if (valueObj == nullptr || (cellPtr->flags & CELL_DELETED)) {
        return;
    }
    Tcl_Interp *interp = viewPtr->interp;
    int n;
    Tcl_Obj **objv;
    if (Tcl_ListObjGetElements(interp, valueObj, &n, &objv) != TCL_OK) {
        Tcl_BackgroundException(interp, TCL_ERROR);
        return;
    }
    if (n != 1 && n != 2) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
            "wrong # of arguments in image result", -1));
        Tcl_BackgroundException(interp, TCL_ERROR);
        return;
    }
    Tk_Image tkImage = Tk_GetImage(interp, viewPtr->tkwin,
                                   Tcl_GetString(objv[0]),
                                   CellImageChangedProc, cellPtr);
    if (tkImage == nullptr) {
        Tcl_BackgroundException(interp, TCL_ERROR);
        return;
    }
    TreeViewCellExtra *extraPtr = KezTreeView_CellExtra(cellPtr);
    if (extraPtr->tkImage != nullptr) {
        Tk_FreeImage(extraPtr->tkImage);
    }
    extraPtr->tkImage = tkImage;
    Tcl_Obj *captionObj = (n == 2) ? objv[1] : nullptr;
    if (captionObj != nullptr) {
        Tcl_IncrRefCount(captionObj);
    }
    Tcl_DecrRefCount(cellPtr->dataObj);
    cellPtr->dataObj = captionObj;
    int iw, ih;
    Tk_SizeOfImage(tkImage, &iw, &ih);
    extraPtr->imageWidth = ClampUShort(iw);
    extraPtr->imageHeight = ClampUShort(ih);
    int h = ih, tw = 0, th = 0;
    if ((stylePtr->flags & STYLE_SHOW_TEXT) && captionObj != nullptr) {
        Kez_GetTextExtents(StyleFont(stylePtr), 0, Tcl_GetString(captionObj),
                           -1, &tw, &th);
        h += th + stylePtr->gap;
    }
    int sw, sh;
    IconSizeOf(stylePtr, &sw, &sh);
    int w = sw + std::max(iw, tw) + (stylePtr->icon ? stylePtr->gap : 0);
    cellPtr->width = ClampUShort(cellPtr->width + w);
    cellPtr->height = ClampUShort(cellPtr->height + h);
    cellPtr->textWidth = ClampUShort(tw);
    cellPtr->textHeight = ClampUShort(th);
}

void ImageBoxDrawProc(TreeViewCell *cellPtr, Drawable drawable,
                      TreeViewCellStyle *stylePtr, int x, int y)
{
    TreeView *viewPtr = stylePtr->viewPtr;
    DrawContext dc;
    if (!DrawCommon(cellPtr, drawable, stylePtr, x, y, &dc)) {
        return;
    }
    int bw = stylePtr->borderWidth;
    TreeViewColumn *c = CellColumn(cellPtr);
    int W = dc.w + c->pad.side1 + c->pad.side2 - 4 * bw - 3;
    int x0 = x + bw + 2, y0 = y + bw + 2;
    int cw = cellPtr->width - 2 * bw - 5, ch = cellPtr->height - 2 * bw - 5;
    if (cw < W) {
        if (stylePtr->justify == TK_JUSTIFY_RIGHT) {
            x0 += W - cw;
        } else if (stylePtr->justify == TK_JUSTIFY_CENTER) {
            x0 += (W - cw) / 2;
        }
    }
    int H = dc.h - 2 * bw - 3;
    if (ch < H) {
        y0 += (H - ch) / 2;
    }
    int iw = 0, ih = 0;
    Tk_Image tkImage = CellImage(cellPtr);
    if (tkImage != nullptr) {
        Tk_SizeOfImage(tkImage, &iw, &ih);
    }
    int g = (tkImage != nullptr || cellPtr->dataObj != nullptr)
                ? stylePtr->gap
                : 0;
    int sw, sh;
    IconSizeOf(stylePtr, &sw, &sh);
    int ix = x0;
    if (stylePtr->icon != nullptr) {
        DrawIcon(stylePtr, drawable, x0 + g, y0 + std::max(0, (ch - sh) / 2));
        ix = x0 + g + sw + g;
    }
    if (tkImage != nullptr && iw > 0 && ih > 0) {
        // Cut at the drawable's edges: a cell scrolled partly out of view
        // still shows the rest of its image.
        int sx = std::max(0, -ix), sy = std::max(0, -y0);
        int w = std::min(iw, Tk_Width(viewPtr->tkwin) - ix) - sx;
        int h = std::min(ih, Tk_Height(viewPtr->tkwin) - y0) - sy;
        if (w > 0 && h > 0) {
            Tk_RedrawImage(tkImage, sx, sy, w, h, drawable, ix + sx,
                           y0 + sy);
        }
    }
    if ((stylePtr->flags & STYLE_SHOW_TEXT) && cellPtr->dataObj != nullptr) {
        int tx = x0 + (stylePtr->icon ? g + sw : 0);
        DrawCellText(cellPtr, stylePtr, drawable, dc,
                     Tcl_GetString(cellPtr->dataObj), tx, y0 + g + ih,
                     W - sw - g);
    }
}

void ImageBoxFreeProc(TreeViewCellStyle *stylePtr)
{
    FreeStyleGCs(stylePtr);
}

TreeViewStyleClass checkBoxStyleClass = {
    "checkbox",            "CheckBoxStyle",      checkBoxSpecs,
    CheckBoxConfigureProc, CheckBoxGeometryProc, CheckBoxDrawProc,
    ButtonBoxIdentifyProc, CheckBoxFreeProc,
};

TreeViewStyleClass radioButtonStyleClass = {
    "radiobutton",            "RadioButtonStyle",      radioButtonSpecs,
    RadioButtonConfigureProc, RadioButtonGeometryProc, RadioButtonDrawProc,
    ButtonBoxIdentifyProc,    RadioButtonFreeProc,
};

TreeViewStyleClass imageBoxStyleClass = {
    "imagebox",            "ImageBoxStyle",      imageBoxSpecs,
    ImageBoxConfigureProc, ImageBoxGeometryProc, ImageBoxDrawProc,
    nullptr,               ImageBoxFreeProc,
};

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
    case STYLE_CHECKBOX:
    case STYLE_RADIOBUTTON: {
        auto *bbPtr = static_cast<ButtonBoxStyle *>(
            Kez_AssertCalloc(1, sizeof(ButtonBoxStyle)));
        bbPtr->base.classPtr = (kind == STYLE_CHECKBOX)
                                   ? &checkBoxStyleClass
                                   : &radioButtonStyleClass;
        bbPtr->base.gap = 4;
        bbPtr->base.flags =
            STYLE_EDITABLE | STYLE_SHOW_VALUE | STYLE_UNDERLINE_ACTIVE;
        bbPtr->boxSize = 15;
        bbPtr->lineWidth = 2;
        stylePtr = &bbPtr->base;
        break;
    }
    case STYLE_IMAGEBOX: {
        auto *ibPtr = static_cast<ImageBoxStyle *>(
            Kez_AssertCalloc(1, sizeof(ImageBoxStyle)));
        ibPtr->base.classPtr = &imageBoxStyleClass;
        ibPtr->base.gap = 2;
        ibPtr->base.flags = STYLE_SHOW_TEXT | STYLE_UNDERLINE_ACTIVE;
        ibPtr->side = KEZ_SIDE_LEFT;
        stylePtr = &ibPtr->base;
        break;
    }
    default:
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
    // Options may run scripts (variables of the combobox kind write the
    // tree), which may forget the new style: it is held meanwhile.
    stylePtr->refCount++;
    Tcl_Interp *errInterp = interp ? interp : viewPtr->interp;
    int result = Kez_ConfigureComponentFromObj(
        errInterp, viewPtr->tkwin, name, stylePtr->classPtr->classKey,
        stylePtr->classPtr->specs, objc, objv,
        reinterpret_cast<char *>(stylePtr), 0);
    if (result == TCL_OK && !stylePtr->named) {
        Tcl_SetObjResult(errInterp, Tcl_ObjPrintf(
            "cell style \"%s\" was forgotten while it was made",
            stylePtr->name));
        result = TCL_ERROR;
    }
    if (result != TCL_OK) {
        if (stylePtr->named) {
            KezTreeView_ReleaseStyle(stylePtr);
        }
        KezTreeView_ReleaseStyle(stylePtr);
        return nullptr;
    }
    stylePtr->refCount--;
    return stylePtr;
}

void KezTreeView_ForgetStyle(TreeViewCellStyle *stylePtr)
{
    TreeView *viewPtr = stylePtr->viewPtr;
    if (!stylePtr->named) {
        return;
    }
    // The name stays readable (cells print it) once its slot is gone.
    char *name = Kez_Strdup(stylePtr->name);
    viewPtr->styleTable->erase(stylePtr->name);
    stylePtr->name = name;
    stylePtr->named = false;
    if (stylePtr->userStyle) {
        auto &v = *viewPtr->userStyles;
        v.erase(std::remove(v.begin(), v.end(), stylePtr), v.end());
        stylePtr->userStyle = false;
    }
    KezTreeView_ReleaseStyle(stylePtr);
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
    } else {
        Kez_Free(const_cast<char *>(stylePtr->name));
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

Kez_Bg KezTreeView_CellBackground(TreeViewCell *cellPtr,
                                  TreeViewCellStyle *stylePtr)
{
    DrawContext dc;
    PickLook(cellPtr, stylePtr, &dc);
    return dc.bg;
}

void KezTreeView_ClearCellValue(TreeViewCell *cellPtr)
{
    if (CellImage(cellPtr) != nullptr) {
        TreeViewCellExtra *extraPtr = KezTreeView_CellExtra(cellPtr);
        Tk_Image tkImage = extraPtr->tkImage;
        extraPtr->tkImage = nullptr;
        KezTreeView_TrimCellExtra(cellPtr);
        Tk_FreeImage(tkImage);
    }
}

Tcl_Obj *KezTreeView_FormatCell(TreeViewCellStyle *stylePtr,
                                TreeViewCell *cellPtr)
{
    TreeViewEntry *entryPtr = (stylePtr != nullptr)
                                  ? CellEntryOf(stylePtr->viewPtr, cellPtr)
                                  : CellEntry(cellPtr);
    TreeView *viewPtr = entryPtr->viewPtr;
    TreeViewColumn *columnPtr = ColumnOfCell(viewPtr, cellPtr);
    KezTreeView_ClearCellValue(cellPtr);
    Tcl_Obj *valueObj = nullptr;
    if (viewPtr->tree == nullptr ||
        Kez_Tree_GetValueByKey(nullptr, viewPtr->tree, entryPtr->node,
                               columnPtr->key, &valueObj) != TCL_OK ||
        valueObj == nullptr) {
        return nullptr;
    }
    Tcl_Obj *displayObj = valueObj;
    Tcl_Obj *fmtObj = columnPtr->formatCmdObj;
    if (fmtObj != nullptr) {
        Tcl_Interp *interp = viewPtr->interp;
        Tcl_Obj *scriptObj = Tcl_DuplicateObj(fmtObj);
        Tcl_IncrRefCount(scriptObj);
        Tcl_IncrRefCount(valueObj);
        Tcl_ListObjAppendElement(
            nullptr, scriptObj,
            Tcl_NewWideIntObj(Kez_Tree_NodeId(entryPtr->node)));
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
