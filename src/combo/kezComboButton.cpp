/*
 * kezComboButton.cpp --
 *
 *	The combo button: a button showing an icon, a text or an image and
 *	optionally a down arrow, that posts a drop-down menu (normally a combo
 *	menu) which is its child, through the menu's own "post" operation.
 *	Its text and icon can follow Tcl variables, so that a menu sharing
 *	them shows its choice in the button.  Pointer and keys come from
 *	kezComboButton.tcl.
 */

#include <algorithm>
#include <climits>
#include <cstring>

#include <tkInt.h>

#include "kez.h"
#include "kezBg.h"
#include "kezCombo.h"
#include "kezComboPost.h"
#include "kezComboVarOpt.h"
#include "kezConfig.h"
#include "kezFont.h"
#include "kezGrMisc.h"
#include "kezOp.h"
#include "kezText.h"
#include "kezWindow.h"

namespace {

// States, in the low three bits of the flags.
constexpr unsigned int STATE_NORMAL = 0;
// SetState replaces all three state bits together, so the button is in exactly one state at a
// time; setting disabled, for instance, also ends active or posted.
constexpr unsigned int STATE_ACTIVE = 1;
constexpr unsigned int STATE_DISABLED = 2;
constexpr unsigned int STATE_POSTED = 4;
constexpr unsigned int STATE_MASK = 0x7;
// Set while DisplayComboButton waits in the idle queue, so that many changes in a row lead to one
// drawing.
constexpr unsigned int REDRAW_PENDING = 0x8;
// The sizes in the record are stale. ComputeGeometry clears this, whether it is called from a
// configure or from the next drawing.
constexpr unsigned int LAYOUT_PENDING = 0x10;
constexpr unsigned int FOCUS = 0x20;
// Belongs to -arrowon, which shares the flags word with the state and the pending bits; a new flag
// must stay clear of all of these.
constexpr unsigned int ARROW = 0x100;

// Fixed space between the highlight ring and the content.
constexpr int INSET_PAD = 3;
// Height of the arrow box before its border.
constexpr int ARROW_HEIGHT = 13;

// Stands for "no text set yet". It is recognised by its address, not its contents, and must not be
// passed to Kez_Free; an empty text set later is an allocated copy like any other.
const char emptyText[] = "";

// An image and its size at the last look. IconChangedProc measures again when the image changes;
// sizes above SHRT_MAX are stored as SHRT_MAX.
struct Icon {
    Tk_Image tkImage;
    short width, height;
};

// The record of one button. It is allocated zeroed and freed through Tcl_EventuallyFree, so it can
// outlive its window for as long as somebody holds a Tcl_Preserve on it.
struct ComboButton {
    Tcl_Interp *interp;
    // Null from the moment the button starts to go. Code that has run a script or set an option
    // must test it before it touches the window again.
    Tk_Window tkwin;
    Display *display;
    Tcl_Command cmdToken;
    int reqWidth, reqHeight;
    int relief, postedRelief, activeRelief, borderWidth;
    Kez_Bg normalBg, activeBg, postedBg, disabledBg;
    Tcl_Obj *takeFocusObjPtr;
    XColor *highlightColor;
    GC highlightGC;
    Kez_Bg highlightBg;
    int highlightWidth;
    Icon *icon;
    Tcl_Obj *iconVarObjPtr;
    Icon *image;
    // Either emptyText or a copy owned by the record, and not null, so it can go to strcmp without
    // a test.
    const char *text;
    int numBytes;
    Tcl_Obj *textVarObjPtr;
    Kez_Font font;
    int justify;
    int underline;
    XColor *normalFg, *activeFg, *postedFg, *disabledFg;
    int arrowBorderWidth;
    int arrowRelief;
    int reqArrowWidth;
    Tk_Cursor cursor;
    int inset;
    Kez_Pad xPad, yPad;
    // The arrow box with its border on both sides; zero while -arrowon is off.
    short arrowWidth, arrowHeight;
    short iconWidth, iconHeight;
    // The size of the -image when there is one, as it takes the place of the text.
    short textWidth, textHeight;
    // The size the content needs. It is what the button asks for in a direction where -width or
    // -height is 0.
    short width, height;
    Tcl_Obj *cmdObjPtr;
    Tcl_Obj *menuObjPtr;
    // The menu window whose events MenuEventProc gets, or null. It is set by a post, so it can
    // differ from what -menu names at the moment.
    Tk_Window menuWin;
    Tcl_Obj *postCmdObjPtr;
    unsigned int flags;
};

void EventuallyRedraw(ComboButton *comboPtr);
void ComputeGeometry(ComboButton *comboPtr);

unsigned int State(const ComboButton *comboPtr)
{
    return comboPtr->flags & STATE_MASK;
}

// STATE must be one of the STATE_ constants: it is or-ed in unmasked, and other bits would land in
// the remaining flags.
void SetState(ComboButton *comboPtr, unsigned int state)
{
    comboPtr->flags = (comboPtr->flags & ~STATE_MASK) | state;
}

//
// Text and icon, shared by the options and the variable traces.
//

void SetText(ComboButton *comboPtr, const char *text)
{
    // The old text is freed before the new one is copied, so TEXT must not point into the button's
    // own text.
    if (comboPtr->text != emptyText) {
        Kez_Free(const_cast<char *>(comboPtr->text));
    }
    comboPtr->text = Kez_AssertStrdup(text);
    comboPtr->numBytes = static_cast<int>(strlen(text));
    // The index counted characters of the old text. Whoever wants an underline has to set it after
    // the text.
    comboPtr->underline = -1;
    comboPtr->flags |= LAYOUT_PENDING;
}

void IconChangedProc(ClientData clientData, int, int, int, int, int, int)
{
    auto *comboPtr = static_cast<ComboButton *>(clientData);
    // Both images are registered with the same procedure and client data, so the call doesn't tell
    // which of them changed; both are measured again.
    for (Icon *iconPtr : {comboPtr->icon, comboPtr->image}) {
        if (iconPtr != nullptr) {
            int w, h;
            Tk_SizeOfImage(iconPtr->tkImage, &w, &h);
            iconPtr->width = static_cast<short>(std::min(w, SHRT_MAX));
            iconPtr->height = static_cast<short>(std::min(h, SHRT_MAX));
        }
    }
    comboPtr->flags |= LAYOUT_PENDING;
    EventuallyRedraw(comboPtr);
}

void FreeIcon(Icon *iconPtr)
{
    if (iconPtr != nullptr) {
        Tk_FreeImage(iconPtr->tkImage);
        Kez_Free(iconPtr);
    }
}

// Replaces *ICONPTRPTR by the image NAME ("" for none).
int SetIcon(Tcl_Interp *interp, ComboButton *comboPtr, const char *name,
            Icon **iconPtrPtr)
{
    // The new image is fetched before the old one is given up. A name that Tk doesn't know thus
    // returns an error and leaves the present icon in place, while an empty name leaves newPtr
    // null and clears the icon.
    Icon *newPtr = nullptr;
    if (name[0] != '\0') {
        Tk_Image tkImage = Tk_GetImage(interp, comboPtr->tkwin, name,
                                       IconChangedProc, comboPtr);
        if (tkImage == nullptr) {
            return TCL_ERROR;
        }
        newPtr = static_cast<Icon *>(Kez_AssertCalloc(1, sizeof(Icon)));
        newPtr->tkImage = tkImage;
        int w, h;
        Tk_SizeOfImage(tkImage, &w, &h);
        newPtr->width = static_cast<short>(std::min(w, SHRT_MAX));
        newPtr->height = static_cast<short>(std::min(h, SHRT_MAX));
    }
    FreeIcon(*iconPtrPtr);
    *iconPtrPtr = newPtr;
    comboPtr->flags |= LAYOUT_PENDING;
    return TCL_OK;
}

// No icon reads as the empty string, the same value that makes SetIcon remove one, so names and
// variable values can be compared directly.
const char *IconName(const Icon *iconPtr)
{
    return (iconPtr != nullptr) ? Kez_Image_Name(iconPtr->tkImage) : "";
}

char *TextVarTraceProc(ClientData, Tcl_Interp *, const char *, const char *,
                       int);
char *IconVarTraceProc(ClientData, Tcl_Interp *, const char *, const char *,
                       int);

// The trace procedure's message lives until the next failing trace.
char *TraceMessage(Tcl_Interp *interp)
{
    // Tcl reads the message after the trace procedure has returned, and the interpreter's result
    // may have changed by then. A static buffer outlasts the call and needs no freeing; all
    // buttons share it.
    static char message[1024];
    Kez_FormatString(message, sizeof(message), "%s",
                     Tcl_GetStringResult(interp));
    return message;
}

// Runs when the text variable is written or unset. A write copies the value into the button; an
// unset leaves the button's text alone and gives it to the helper that restores the variable.
char *TextVarTraceProc(ClientData clientData, Tcl_Interp *interp,
                       const char *, const char *, int flags)
{
    auto *comboPtr = static_cast<ComboButton *>(clientData);
    // Nothing is left to keep in step when the interpreter goes, when the button is being
    // destroyed, or when -textvariable has been cleared.
    if ((flags & TCL_INTERP_DESTROYED) || comboPtr->tkwin == nullptr ||
        comboPtr->textVarObjPtr == nullptr) {
        return nullptr;
    }
    if (flags & TCL_TRACE_UNSETS) {
        KezComboRecreateVar(interp, comboPtr, &comboPtr->textVarObjPtr,
                            comboPtr->text, flags, TextVarTraceProc);
        return nullptr;
    }
    // The trace arguments carry no value, so the variable is read here. The read can fail, for
    // example when the name now belongs to an array; the message then goes back to Tcl as the
    // error of the write.
    const char *value =
        Tcl_GetVar2(interp, Tcl_GetString(comboPtr->textVarObjPtr), nullptr,
                    TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
    if (value == nullptr) {
        return TraceMessage(interp);
    }
    // When TextParse writes the variable, the button already has this text, and the copy is
    // skipped.
    if (strcmp(value, comboPtr->text) != 0) {
        SetText(comboPtr, value);
    }
    // Done for an unchanged value too, so a write of the same text also drops the underline.
    comboPtr->underline = -1;
    comboPtr->flags |= LAYOUT_PENDING;
    EventuallyRedraw(comboPtr);
    return nullptr;
}

// The counterpart of TextVarTraceProc for the icon: the variable holds an image name, and the
// empty string stands for no icon.
char *IconVarTraceProc(ClientData clientData, Tcl_Interp *interp,
                       const char *, const char *, int flags)
{
    auto *comboPtr = static_cast<ComboButton *>(clientData);
    if ((flags & TCL_INTERP_DESTROYED) || comboPtr->tkwin == nullptr ||
        comboPtr->iconVarObjPtr == nullptr) {
        return nullptr;
    }
    if (flags & TCL_TRACE_UNSETS) {
        KezComboRecreateVar(interp, comboPtr, &comboPtr->iconVarObjPtr,
                            IconName(comboPtr->icon), flags, IconVarTraceProc);
        return nullptr;
    }
    const char *value =
        Tcl_GetVar2(interp, Tcl_GetString(comboPtr->iconVarObjPtr), nullptr,
                    TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
    if (value == nullptr) {
        return TraceMessage(interp);
    }
    // SetIcon runs just for a different name. If the name is no image, SetIcon has left the old
    // icon in place and its message becomes the error of the write.
    if (strcmp(value, IconName(comboPtr->icon)) != 0 &&
        SetIcon(interp, comboPtr, value, &comboPtr->icon) != TCL_OK) {
        return TraceMessage(interp);
    }
    comboPtr->flags |= LAYOUT_PENDING;
    EventuallyRedraw(comboPtr);
    return nullptr;
}

//
// Custom options.
//

int StateParse(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
               char *record, int, int)
{
    // The state is a few bits of flags rather than a field of its own, so the parser works on the
    // whole record and takes no notice of the offset.
    auto *comboPtr = reinterpret_cast<ComboButton *>(record);
    const char *s = Tcl_GetString(objPtr);
    if (strcmp(s, "normal") == 0) {
        SetState(comboPtr, STATE_NORMAL);
    } else if (strcmp(s, "active") == 0) {
        if (!(comboPtr->flags & STATE_ACTIVE)) {
            SetState(comboPtr, STATE_ACTIVE);
        }
    } else if (strcmp(s, "disabled") == 0) {
        if (!(comboPtr->flags & STATE_DISABLED)) {
            SetState(comboPtr, STATE_DISABLED);
        }
    } else {
        // "posted" ends up here as well: that state is entered by posting the menu and can't be
        // configured, though StatePrint does report it.
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "unknown state \"%s\": should be active, disabled, or normal.",
            s));
        return TCL_ERROR;
    }
    return TCL_OK;
}

Tcl_Obj *StatePrint(ClientData, Tcl_Interp *, Tk_Window, char *record, int,
                    int)
{
    switch (State(reinterpret_cast<ComboButton *>(record))) {
    case STATE_NORMAL: return Tcl_NewStringObj("normal", -1);
    case STATE_ACTIVE: return Tcl_NewStringObj("active", -1);
    case STATE_DISABLED: return Tcl_NewStringObj("disabled", -1);
    case STATE_POSTED: return Tcl_NewStringObj("posted", -1);
    default:
        // A mixture of state bits, such as 3 for active and disabled, would be shown as its
        // number. SetState's callers pass single states, so they don't lead here.
        return Tcl_NewIntObj(static_cast<int>(
            State(reinterpret_cast<ComboButton *>(record))));
    }
}

Kez_CustomOption stateOption = {StateParse, StatePrint, nullptr, nullptr};

int TextParse(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
              char *record, int, int)
{
    auto *comboPtr = reinterpret_cast<ComboButton *>(record);
    // The button takes the text before the variable does. The write below fires TextVarTraceProc,
    // which then finds both equal and doesn't copy again.
    SetText(comboPtr, Tcl_GetString(objPtr));
    if (comboPtr->textVarObjPtr != nullptr &&
        Tcl_ObjSetVar2(interp, comboPtr->textVarObjPtr, nullptr, objPtr,
                       TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG) == nullptr) {
        // The variable refused the value, for example through another trace on it. The button
        // keeps the new text all the same, since it was set first.
        return TCL_ERROR;
    }
    return TCL_OK;
}

Tcl_Obj *TextPrint(ClientData, Tcl_Interp *, Tk_Window, char *record, int,
                   int)
{
    return Tcl_NewStringObj(reinterpret_cast<ComboButton *>(record)->text,
                            -1);
}

// There is no free procedure here: the text may be emptyText, which must not be freed, so
// FreeComboButton and SetText look after it themselves.
Kez_CustomOption textOption = {TextParse, TextPrint, nullptr, nullptr};

int TextVarParse(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
                 char *record, int, int)
{
    auto *comboPtr = reinterpret_cast<ComboButton *>(record);
    bool none = Tcl_GetString(objPtr)[0] == '\0';
    // The new name is checked before the old variable is let go, so a bad name leaves the old link
    // working.
    if (!none && KezCheckVarName(interp, objPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    // The trace is removed by the variable's name, so this must come before the reference to that
    // name is dropped.
    KezUntraceVar(interp, comboPtr->textVarObjPtr, TextVarTraceProc,
                       comboPtr);
    if (comboPtr->textVarObjPtr != nullptr) {
        Tcl_DecrRefCount(comboPtr->textVarObjPtr);
        comboPtr->textVarObjPtr = nullptr;
    }
    // With an empty name the button is merely detached; it keeps the text it shows.
    if (none) {
        return TCL_OK;
    }
    // A variable that exists wins over the button's text. One that doesn't exist is no error here,
    // hence no TCL_LEAVE_ERR_MSG, and the text stays.
    Tcl_Obj *valueObjPtr =
        Tcl_ObjGetVar2(interp, objPtr, nullptr, TCL_GLOBAL_ONLY);
    if (valueObjPtr != nullptr) {
        SetText(comboPtr, Tcl_GetString(valueObjPtr));
    }
    // The name is stored, with a reference of its own, before the trace is set, because
    // TextVarTraceProc ignores calls while textVarObjPtr is null.
    comboPtr->textVarObjPtr = objPtr;
    Tcl_IncrRefCount(objPtr);
    KezTraceVar(interp, objPtr, TextVarTraceProc, comboPtr);
    return TCL_OK;
}

Kez_CustomOption textVarOption = {
    TextVarParse, KezComboVarPrint,
    KezComboVarFree<ComboButton, &ComboButton::textVarObjPtr,
                    TextVarTraceProc>,
    nullptr};

// Serves both -icon and -image; their table entries differ in the offset of the field.
Kez_CustomOption iconOption = {KezComboIconParse<ComboButton>,
                               KezComboIconPrint<Icon>,
                               KezComboIconFree<Icon>, nullptr};

Kez_CustomOption iconVarOption = {
    KezComboIconVarParse<ComboButton, IconVarTraceProc>, KezComboVarPrint,
    KezComboVarFree<ComboButton, &ComboButton::iconVarObjPtr,
                    IconVarTraceProc>,
    nullptr};

#define OFF(f) static_cast<int>(offsetof(ComboButton, f))
// Fields of entries with this flag start with what ComboButtonCmd stores in them, or with zero
// from the allocation. A new option of this kind needs its starting value there if zero won't do.
constexpr int NO_DEFAULT = KEZ_OPT_F_DONT_SET_DEFAULT;
constexpr int NULL_OK = KEZ_OPT_F_NULL_OK;

// The table drives cget, configure and the final Kez_FreeOptions alike. -arrowon and -state both
// point at flags, and each must change its own bits and no others.
Kez_ConfigSpec configSpecs[] = {
    {KEZ_OPT_BACKGROUND, "-activebackground", "activeBackground",
     "ActiveBackground", "#e5e5e5", OFF(activeBg), 0, nullptr},
    {KEZ_OPT_COLOR, "-activeforeground", "activeForeground",
     "ActiveForeground", "#000000", OFF(activeFg), 0, nullptr},
    {KEZ_OPT_RELIEF, "-activerelief", "activeRelief", "Relief", "raised",
     OFF(activeRelief), NO_DEFAULT, nullptr},
    {KEZ_OPT_BITMASK, "-arrowon", "arrowOn", "ArrowOn", "0", OFF(flags),
     NO_DEFAULT, KEZ_OPT_MASK(ARROW)},
    {KEZ_OPT_PIXELS_NNEG, "-arrowborderwidth", "arrowBorderWidth",
     "ArrowBorderWidth", "2", OFF(arrowBorderWidth), NO_DEFAULT, nullptr},
    {KEZ_OPT_RELIEF, "-arrowrelief", "arrowRelief", "ArrowRelief", "flat",
     OFF(arrowRelief), 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-arrowwidth", "arrowWidth", "ArrowWidth", "0",
     OFF(reqArrowWidth), NO_DEFAULT, nullptr},
    {KEZ_OPT_BACKGROUND, "-background", "background", "Background",
     "#d9d9d9", OFF(normalBg), 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bd", "borderWidth", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bg", "background", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-borderwidth", "borderWidth", "BorderWidth", "2",
     OFF(borderWidth), NO_DEFAULT, nullptr},
    {KEZ_OPT_OBJ, "-command", "command", "Command", nullptr, OFF(cmdObjPtr),
     NULL_OK, nullptr},
    {KEZ_OPT_ACTIVE_CURSOR, "-cursor", "cursor", "Cursor", nullptr,
     OFF(cursor), NULL_OK, nullptr},
    {KEZ_OPT_BACKGROUND, "-disabledbackground", "disabledBackground",
     "DisabledBackground", "#e5e5e5", OFF(disabledBg), 0, nullptr},
    {KEZ_OPT_COLOR, "-disabledforeground", "disabledForeground",
     "DisabledForeground", "#b3b3b3", OFF(disabledFg), 0, nullptr},
    {KEZ_OPT_SYNONYM, "-fg", "foreground", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_FONT, "-font", "font", "Font", "{Sans Serif} 10", OFF(font), 0,
     nullptr},
    {KEZ_OPT_COLOR, "-foreground", "foreground", "Foreground", "#000000",
     OFF(normalFg), 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-height", "height", "Height", "0", OFF(reqHeight),
     NO_DEFAULT, nullptr},
    {KEZ_OPT_BACKGROUND, "-highlightbackground", "highlightBackground",
     "HighlightBackground", "", OFF(highlightBg), NULL_OK, nullptr},
    {KEZ_OPT_COLOR, "-highlightcolor", "highlightColor", "HighlightColor",
     "black", OFF(highlightColor), 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-highlightthickness", "highlightThickness",
     "HighlightThickness", "2", OFF(highlightWidth), NO_DEFAULT, nullptr},
    {KEZ_OPT_CUSTOM, "-icon", "icon", "Icon", nullptr, OFF(icon), NULL_OK,
     &iconOption},
    {KEZ_OPT_CUSTOM, "-iconvariable", "iconVariable", "IconVariable",
     nullptr, OFF(iconVarObjPtr), NULL_OK, &iconVarOption},
    {KEZ_OPT_CUSTOM, "-image", "image", "Image", nullptr, OFF(image),
     NULL_OK, &iconOption},
    {KEZ_OPT_JUSTIFY, "-justify", "justify", "Justify", "left",
     OFF(justify), NO_DEFAULT, nullptr},
    {KEZ_OPT_OBJ, "-menu", "menu", "Menu", nullptr, OFF(menuObjPtr), NULL_OK,
     nullptr},
    {KEZ_OPT_PAD, "-padx", "padX", "PadX", "0", OFF(xPad), NO_DEFAULT,
     nullptr},
    {KEZ_OPT_PAD, "-pady", "padY", "PadY", "0", OFF(yPad), NO_DEFAULT,
     nullptr},
    {KEZ_OPT_OBJ, "-postcommand", "postCommand", "PostCommand", nullptr,
     OFF(postCmdObjPtr), NULL_OK, nullptr},
    {KEZ_OPT_BACKGROUND, "-postedbackground", "postedBackground",
     "PostedBackground", "#4a708b", OFF(postedBg), 0, nullptr},
    {KEZ_OPT_COLOR, "-postedforeground", "postedForeground",
     "PostedForeground", "#ffffff", OFF(postedFg), 0, nullptr},
    {KEZ_OPT_RELIEF, "-postedrelief", "postedRelief", "PostedRelief", "flat",
     OFF(postedRelief), NO_DEFAULT, nullptr},
    {KEZ_OPT_RELIEF, "-relief", "relief", "Relief", "raised", OFF(relief),
     NO_DEFAULT, nullptr},
    {KEZ_OPT_CUSTOM, "-state", "state", "State", "normal", OFF(flags),
     NO_DEFAULT, &stateOption},
    {KEZ_OPT_OBJ, "-takefocus", "takeFocus", "TakeFocus", "1",
     OFF(takeFocusObjPtr), NULL_OK, nullptr},
    {KEZ_OPT_CUSTOM, "-text", "text", "Text", nullptr, OFF(text), 0,
     &textOption},
    {KEZ_OPT_CUSTOM, "-textvariable", "textVariable", "TextVariable",
     nullptr, OFF(textVarObjPtr), NULL_OK, &textVarOption},
    {KEZ_OPT_INT, "-underline", "underline", "Underline", "-1",
     OFF(underline), NO_DEFAULT, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-width", "width", "Width", "0", OFF(reqWidth),
     NO_DEFAULT, nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

#undef OFF

//
// Layout and drawing.
//

short Clamp16(int v)
{
    // Sizes are kept in shorts. A negative sum, as from an odd font or padding, becomes 0 and
    // 40000 becomes 32767, instead of wrapping round.
    return static_cast<short>(std::clamp(v, 0, SHRT_MAX));
}

// Measures the content, asks Tk for the window size and clears LAYOUT_PENDING. It doesn't look at
// the actual window size, so a resize needs a new drawing but no new layout. The font must be set.
void ComputeGeometry(ComboButton *comboPtr)
{
    comboPtr->inset = comboPtr->highlightWidth;
    comboPtr->arrowWidth = comboPtr->arrowHeight = 0;
    comboPtr->iconWidth = comboPtr->iconHeight = 0;
    comboPtr->textWidth = comboPtr->textHeight = 0;
    if (comboPtr->icon != nullptr) {
        comboPtr->iconWidth = comboPtr->icon->width;
        comboPtr->iconHeight = comboPtr->icon->height;
    }
    Kez_FontMetrics fm;
    Kez_Font_GetMetrics(comboPtr->font, &fm);
    // An image replaces the text altogether; the text is kept but neither measured nor drawn.
    if (comboPtr->image != nullptr) {
        comboPtr->textWidth = comboPtr->image->width;
        comboPtr->textHeight = comboPtr->image->height;
    } else if (comboPtr->numBytes > 0) {
        int w, h;
        Kez_GetTextExtents(comboPtr->font, 0, comboPtr->text,
                           comboPtr->numBytes, &w, &h);
        if (comboPtr->underline >= 0) {
            // Two more pixels leave room for the line under the character.
            h += 2;
        }
        comboPtr->textWidth = Clamp16(w);
        comboPtr->textHeight = Clamp16(h);
    } else {
        // With neither text nor image the button still gets the height of one line, so it doesn't
        // shrink when its text becomes empty.
        comboPtr->textHeight = Clamp16(fm.lineSpace);
    }
    int w = comboPtr->iconWidth + comboPtr->textWidth;
    // The gap is needed between the two, not beside one alone. DisplayComboButton adds the same 3
    // pixels and must be changed along with this.
    if (comboPtr->iconWidth > 0 && comboPtr->textWidth > 0) {
        w += 3;
    }
    int h = std::max(std::max<int>(comboPtr->iconHeight, 0),
                     static_cast<int>(comboPtr->textHeight));
    // With -arrowwidth 0 the box takes the width of a "0" and 2 pixels. If the digit is 7 wide and
    // the border 2, the box is 7 + 2 + 4 = 13 wide and 13 + 4 = 17 high, and the button grows by 3
    // + 13 = 16 in width.
    if (comboPtr->flags & ARROW) {
        int aw = comboPtr->reqArrowWidth;
        if (aw < 1) {
            aw = Kez_TextWidth(comboPtr->font, "0", 1) + 2;
        }
        int ab = 2 * comboPtr->arrowBorderWidth;
        comboPtr->arrowWidth = Clamp16(aw + ab);
        comboPtr->arrowHeight = Clamp16(ARROW_HEIGHT + ab);
        w += 3 + comboPtr->arrowWidth;
        h = std::max(h, static_cast<int>(comboPtr->arrowHeight));
    }
    int inset2 = 2 * comboPtr->inset;
    // A text of 40 x 16 with a ring of 2 and no padding gives 40 + 4 + 6 = 50 by 16 + 4 + 6 = 26.
    // With the 13 x 17 arrow box added it is 66 by 27, as the box is then the tallest part.
    comboPtr->width = Clamp16(w + comboPtr->xPad.side1 + comboPtr->xPad.side2 +
                              inset2 + 2 * INSET_PAD);
    comboPtr->height = Clamp16(h + comboPtr->yPad.side1 +
                               comboPtr->yPad.side2 + inset2 + 2 * INSET_PAD);
    int reqW = (comboPtr->reqWidth >= 1) ? comboPtr->reqWidth : comboPtr->width;
    int reqH = (comboPtr->reqHeight >= 1) ? comboPtr->reqHeight
                                          : comboPtr->height;
    // A request makes the geometry manager lay out the parent again, so it is sent just when the
    // size differs from the last one asked for.
    if (Tk_ReqWidth(comboPtr->tkwin) != reqW ||
        Tk_ReqHeight(comboPtr->tkwin) != reqH) {
        Tk_GeometryRequest(comboPtr->tkwin, reqW, reqH);
    }
    comboPtr->flags &= ~LAYOUT_PENDING;
}

Kez_Bg StateBackground(ComboButton *comboPtr)
{
    switch (State(comboPtr)) {
    case STATE_POSTED: return comboPtr->postedBg;
    case STATE_ACTIVE: return comboPtr->activeBg;
    case STATE_DISABLED: return comboPtr->disabledBg;
    default: return comboPtr->normalBg;
    }
}

XColor *StateForeground(ComboButton *comboPtr)
{
    switch (State(comboPtr)) {
    case STATE_POSTED: return comboPtr->postedFg;
    case STATE_ACTIVE: return comboPtr->activeFg;
    case STATE_DISABLED: return comboPtr->disabledFg;
    default: return comboPtr->normalFg;
    }
}

// Draws the image clipped to WIDTH x HEIGHT, centred vertically in AREAH.
void DrawIcon(Icon *iconPtr, Drawable drawable, int x, int y, int width,
              int areaH)
{
    // The drawn part can't exceed the area, and an area of no size draws nothing. The centring
    // below puts an image 16 high in an area of 20 at y + 2.
    int w = std::min<int>(iconPtr->width, width);
    int h = std::min<int>(iconPtr->height, areaH);
    if (w <= 0 || h <= 0) {
        return;
    }
    int iy = y + (areaH - h) / 2;
    Tk_RedrawImage(iconPtr->tkImage, 0, 0, w, h, drawable, x, iy);
}

// The idle callback that paints the button: background, icon, text or image, arrow, focus ring and
// border, in that order, each over the one before. It all goes into a pixmap that is copied at the
// end, so no half-drawn state shows.
void DisplayComboButton(ClientData clientData)
{
    auto *comboPtr = static_cast<ComboButton *>(clientData);
    // Cleared before the early returns below. If it stayed set, EventuallyRedraw would take a
    // drawing to be queued already and not queue another.
    comboPtr->flags &= ~REDRAW_PENDING;
    Tk_Window tkwin = comboPtr->tkwin;
    // LAYOUT_PENDING stays set for an unmapped button; the Expose that follows its mapping brings
    // it back here, and the layout is made then.
    if (tkwin == nullptr || !Tk_IsMapped(tkwin)) {
        return;
    }
    int ww = Tk_Width(tkwin), wh = Tk_Height(tkwin);
    if (ww <= 1 || wh <= 1) {
        return;
    }
    // This may ask for another window size. The drawing goes on with the size read above, and a
    // resize brings a ConfigureNotify and with it a new drawing.
    if (comboPtr->flags & LAYOUT_PENDING) {
        ComputeGeometry(comboPtr);
    }
    Display *display = comboPtr->display;
    Pixmap pixmap = Tk_GetPixmap(display, Tk_WindowId(tkwin), ww, wh,
                                 Tk_Depth(tkwin));
    Kez_Bg bg = StateBackground(comboPtr);
    // A new pixmap has undefined contents, so the whole of it is filled first. The fill is flat
    // because the border is drawn last, over content that runs too far.
    if (bg != nullptr) {
        Kez_Bg_FillRectangle(tkwin, pixmap, bg, 0, 0, ww, wh,
                             comboPtr->borderWidth, TK_RELIEF_FLAT);
    }
    int inset = comboPtr->inset + INSET_PAD;
    int x = inset + comboPtr->xPad.side1;
    int y = inset + comboPtr->yPad.side1;
    // The arrow's space is not taken off here. A text too long for the button runs on beneath the
    // arrow box, which is painted over it.
    int w = ww - 2 * inset - comboPtr->xPad.side1 - comboPtr->xPad.side2;
    int h = wh - 2 * inset - comboPtr->yPad.side1 - comboPtr->yPad.side2;
    XColor *fg = StateForeground(comboPtr);
    if (comboPtr->icon != nullptr && w > 0 && h > 0) {
        DrawIcon(comboPtr->icon, pixmap, x, y, w, h);
        int used = comboPtr->iconWidth;
        if (comboPtr->textWidth > 0) {
            used += 3;
        }
        // The area moves by the icon's full width even if the icon was clipped. An icon 40 wide in
        // an area of 30 leaves a width of -10 or less, and the text is then not drawn.
        x += used;
        w -= used;
    }
    if (w > 0 && h > 0) {
        if (comboPtr->image != nullptr) {
            DrawIcon(comboPtr->image, pixmap, x, y, w, h);
        } else if (comboPtr->numBytes > 0 && fg != nullptr) {
            Kez_TextStyle ts;
            memset(&ts, 0, sizeof(ts));
            Kez_Ts_SetDrawStyle(&ts, comboPtr->font, nullptr, fg, 0.0f,
                                TK_ANCHOR_NW,
                                static_cast<Tk_Justify>(comboPtr->justify), 0);
            // The style's field is a short while the option is an int. -1 means no underline and
            // is kept by the clamp.
            ts.underline = static_cast<short>(
                std::clamp(comboPtr->underline, -1,
                           static_cast<int>(SHRT_MAX)));
            ts.maxLength = w;
            int ty = y + (h - comboPtr->textHeight) / 2;
            Kez_Ts_DrawText(tkwin, pixmap, comboPtr->text, comboPtr->numBytes,
                            &ts, x, ty);
            Kez_Ts_FreeStyle(display, &ts);
        }
    }
    if ((comboPtr->flags & ARROW) && bg != nullptr) {
        int aw = comboPtr->arrowWidth, ah = comboPtr->arrowHeight;
        // The box is placed from the right edge. In the 66 pixel button worked out in
        // ComputeGeometry it starts at 66 - (0 + 2 + 13 + 3) = 48, which is 3 pixels after a text
        // that runs from 5 to 45.
        int ax = ww - (comboPtr->xPad.side2 + comboPtr->inset + aw + 3);
        if (ax < 0) {
            // The window is narrower than the box and its margins, so the box starts right after
            // the ring and its right end is cut off.
            ax = comboPtr->inset;
        }
        int areaH = wh - 2 * inset - comboPtr->yPad.side1 -
                    comboPtr->yPad.side2;
        int ay = inset + comboPtr->yPad.side1 + (areaH - ah) / 2;
        if (aw > 0 && ah > 0) {
            Kez_Bg_FillRectangle(tkwin, pixmap, bg, ax, ay, aw, ah,
                                 comboPtr->arrowBorderWidth,
                                 comboPtr->arrowRelief);
            int ab = comboPtr->arrowBorderWidth;
            // The arrow gets what the border leaves: 9 x 13 of a 13 x 17 box with a border of 2. A
            // border that fills the box leaves no arrow.
            if (fg != nullptr && aw - 2 * ab > 0 && ah - 2 * ab > 0) {
                Kez_DrawArrow(display, pixmap, fg, ax + ab, ay + ab,
                              aw - 2 * ab, ah - 2 * ab, 1, KEZ_ARROW_DOWN);
            }
        }
    }
    if (comboPtr->highlightWidth > 0) {
        if ((comboPtr->flags & FOCUS) && comboPtr->highlightGC != nullptr) {
            Tk_DrawFocusHighlight(tkwin, comboPtr->highlightGC,
                                  comboPtr->highlightWidth, pixmap);
        } else {
            // Without the focus the ring is still painted, in -highlightbackground or, as that
            // option may be empty, in the background of the present state.
            Kez_Bg ringBg = (comboPtr->highlightBg != nullptr)
                                ? comboPtr->highlightBg : bg;
            if (ringBg != nullptr) {
                Kez_Bg_DrawFocus(tkwin, ringBg, comboPtr->highlightWidth,
                                 pixmap);
            }
        }
    }
    // Normal and disabled share -relief; the other two states have a relief of their own.
    int relief = comboPtr->relief;
    if (State(comboPtr) == STATE_POSTED) {
        relief = comboPtr->postedRelief;
    } else if (State(comboPtr) == STATE_ACTIVE) {
        relief = comboPtr->activeRelief;
    }
    int hw = comboPtr->highlightWidth;
    if (relief != TK_RELIEF_FLAT && bg != nullptr && ww - 2 * hw > 0 &&
        wh - 2 * hw > 0) {
        Kez_Bg_DrawRectangle(tkwin, pixmap, bg, hw, hw, ww - 2 * hw,
                             wh - 2 * hw, comboPtr->borderWidth, relief);
    }
    // The highlight GC is used for its graphics_exposures setting, which is off, so the copy
    // brings no extra events from the server. Its colour plays no part. The screen's default GC
    // stands in while there is none.
    XCopyArea(display, pixmap, Tk_WindowId(tkwin),
              comboPtr->highlightGC != nullptr ? comboPtr->highlightGC
                                               : DefaultGCOfScreen(
                                                     Tk_Screen(tkwin)),
              0, 0, ww, wh, 0, 0);
    Tk_FreePixmap(display, pixmap);
}

// The idle call gets the bare record pointer and no Tcl_Preserve. The DestroyNotify handler must
// therefore cancel it, and the test of tkwin keeps a new one from being queued once the button is
// going.
void EventuallyRedraw(ComboButton *comboPtr)
{
    if (comboPtr->tkwin != nullptr && !(comboPtr->flags & REDRAW_PENDING)) {
        comboPtr->flags |= REDRAW_PENDING;
        Tcl_DoWhenIdle(DisplayComboButton, comboPtr);
    }
}

//
// The menu watcher.
//

void MenuEventProc(ClientData clientData, XEvent *eventPtr)
{
    // The state follows the menu window itself, so the button also returns to normal when the menu
    // is unmapped by something other than the unpost operation.
    auto *comboPtr = static_cast<ComboButton *>(clientData);
    switch (eventPtr->type) {
    case DestroyNotify:
        SetState(comboPtr, STATE_NORMAL);
        // The window is going, and its handlers with it; a pointer kept here would later be used
        // to remove a watcher from a dead window.
        comboPtr->menuWin = nullptr;
        break;
    case UnmapNotify:
        SetState(comboPtr, STATE_NORMAL);
        break;
    case MapNotify:
        SetState(comboPtr, STATE_POSTED);
        break;
    default:
        break;
    }
    EventuallyRedraw(comboPtr);
}

void WatchMenu(ComboButton *comboPtr, Tk_Window menuWin)
{
    // The helper gets the address of menuWin, to move the watcher from the old window to the new
    // one. The callers pass null to stop watching.
    KezComboWatchMenu(&comboPtr->menuWin, menuWin, MenuEventProc, comboPtr);
}

//
// Life cycle.
//

void FreeComboButton(char *data)
{
    auto *comboPtr = reinterpret_cast<ComboButton *>(data);
    // Runs after the last Tcl_Release, when tkwin is already null; that is why the record keeps
    // the display separately.
    Kez_FreeOptions(configSpecs, data, comboPtr->display, 0);
    if (comboPtr->text != emptyText) {
        Kez_Free(const_cast<char *>(comboPtr->text));
    }
    if (comboPtr->highlightGC != nullptr) {
        Tk_FreeGC(comboPtr->display, comboPtr->highlightGC);
    }
    Kez_Free(comboPtr);
}

void ComboButtonEventProc(ClientData clientData, XEvent *eventPtr)
{
    auto *comboPtr = static_cast<ComboButton *>(clientData);
    switch (eventPtr->type) {
    case Expose:
        // Expose events come in series, and the count is that of the ones still to follow; drawing
        // at the last is enough, as the whole button is painted.
        if (eventPtr->xexpose.count == 0) {
            EventuallyRedraw(comboPtr);
        }
        break;
    case ConfigureNotify:
        EventuallyRedraw(comboPtr);
        break;
    case FocusIn:
    case FocusOut:
        // NotifyInferior means that the focus moved between the button and a window inside it,
        // such as its menu. The ring stays as it is.
        if (eventPtr->xfocus.detail != NotifyInferior) {
            if (eventPtr->type == FocusIn) {
                comboPtr->flags |= FOCUS;
            } else {
                comboPtr->flags &= ~FOCUS;
            }
            EventuallyRedraw(comboPtr);
        }
        break;
    case DestroyNotify:
        // tkwin is already null when the deletion of the command started the destruction;
        // ComboButtonCmdDeletedProc has then stopped the watcher itself.
        if (comboPtr->tkwin != nullptr) {
            // The menu is a child: its watcher goes before it does.
            WatchMenu(comboPtr, nullptr);
            Kez_DeleteWindowInstanceData(comboPtr->tkwin);
            // Must come before the command is deleted: that calls ComboButtonCmdDeletedProc, which
            // would otherwise destroy the window a second time.
            comboPtr->tkwin = nullptr;
            Tcl_DeleteCommandFromToken(comboPtr->interp, comboPtr->cmdToken);
        }
        if (comboPtr->flags & REDRAW_PENDING) {
            // The queued call holds a pointer to the record, which may be freed just below.
            Tcl_CancelIdleCall(DisplayComboButton, comboPtr);
            comboPtr->flags &= ~REDRAW_PENDING;
        }
        // Waits for the Tcl_Release of an operation or configure still running on this button, for
        // instance when its own -command destroyed it.
        Tcl_EventuallyFree(comboPtr, FreeComboButton);
        break;
    default:
        break;
    }
}

void ComboButtonCmdDeletedProc(ClientData clientData)
{
    auto *comboPtr = static_cast<ComboButton *>(clientData);
    if (comboPtr->tkwin != nullptr) {
        Tk_Window tkwin = comboPtr->tkwin;
        // Cleared before the window is destroyed, so that the DestroyNotify handler doesn't delete
        // the command again. It still cancels the redraw and frees the record.
        comboPtr->tkwin = nullptr;
        WatchMenu(comboPtr, nullptr);
        Tk_DestroyWindow(tkwin);
    }
}

// Needs a highlightColor. Tk shares GCs of equal values and counts their users, so fetching the
// new one before freeing the old lets an unchanged colour keep its GC.
void MakeHighlightGC(ComboButton *comboPtr)
{
    XGCValues gcValues;
    gcValues.foreground = comboPtr->highlightColor->pixel;
    // The same GC copies the finished pixmap to the window, where exposure events for the copy
    // would be of no use.
    gcValues.graphics_exposures = False;
    GC newGC = Tk_GetGC(comboPtr->tkwin, GCForeground | GCGraphicsExposures,
                        &gcValues);
    if (comboPtr->highlightGC != nullptr) {
        Tk_FreeGC(comboPtr->display, comboPtr->highlightGC);
    }
    comboPtr->highlightGC = newGC;
}

void BgChangedProc(ClientData clientData)
{
    // A changed background alters no sizes, so a drawing without a new layout is enough.
    EventuallyRedraw(static_cast<ComboButton *>(clientData));
}

int ConfigureComboButton(Tcl_Interp *interp, ComboButton *comboPtr, int objc,
                         Tcl_Obj *const *objv, int flags)
{
    // Setting an option can write a Tcl variable, and a trace on it can destroy the button. The
    // record has to last until tkwin has been read below.
    Tcl_Preserve(comboPtr);
    int result = Kez_ConfigureWidgetFromObj(
        interp, comboPtr->tkwin, configSpecs, objc, objv,
        reinterpret_cast<char *>(comboPtr), flags);
    // Read before the Tcl_Release, which may free the record.
    bool gone = (comboPtr->tkwin == nullptr);
    Tcl_Release(comboPtr);
    if (gone) {
        // Options that were all accepted still count as a failure when the button is gone, so
        // callers may go on using the window after TCL_OK. An error already reported keeps its own
        // message.
        if (result == TCL_OK) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj(
                "the combobutton was destroyed while it was configured", -1));
        }
        return TCL_ERROR;
    }
    if (result != TCL_OK && comboPtr->font == nullptr) {
        // A failure while the button is created leaves the options after
        // the failing one unset, the font among them: there is nothing to
        // lay out, and the button goes.
        return result;
    }
    // Reached after a failed configure too: the options before the bad one have taken effect, and
    // the GC, the layout and the drawing must follow them. The error is returned at the end.
    if (comboPtr->highlightColor != nullptr) {
        MakeHighlightGC(comboPtr);
    }
    // A shared background that is changed elsewhere redraws the button.
    for (Kez_Bg bg : {comboPtr->normalBg, comboPtr->activeBg,
                      comboPtr->postedBg, comboPtr->disabledBg,
                      comboPtr->highlightBg}) {
        if (bg != nullptr) {
            Kez_Bg_SetChangedProc(bg, BgChangedProc, comboPtr);
        }
    }
    // Called at once and not left to the drawing, which does nothing for an unmapped button: a
    // geometry manager needs the requested size before it maps the window.
    ComputeGeometry(comboPtr);
    EventuallyRedraw(comboPtr);
    return result;
}

// The menu named by -menu, which must be the button's own child.
Tk_Window GetMenu(Tcl_Interp *interp, ComboButton *comboPtr,
                  const char *verb)
{
    // -menu must not be empty; PostOp and UnpostOp test that before they call. VERB just goes into
    // the error message.
    const char *name = Tcl_GetString(comboPtr->menuObjPtr);
    Tk_Window menuWin = Tk_NameToWindow(interp, name, comboPtr->tkwin);
    if (menuWin == nullptr) {
        return nullptr;
    }
    // Only a direct child passes: for a button .b the menu .b.m is accepted, and .b.m.sub is
    // refused.
    if (Tk_Parent(menuWin) != comboPtr->tkwin) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "can't %s \"%s\": it isn't a descendant of %s", verb, name,
            Tk_PathName(comboPtr->tkwin)));
        return nullptr;
    }
    return menuWin;
}

// Evaluates a script of the button (the instance command preserves it).
int EvalScript(Tcl_Interp *interp, Tcl_Obj *cmdObjPtr)
{
    // The script may change the option it came from and so drop the button's reference; this one
    // keeps it alive while it runs. It also lets PostOp pass a new list, which is freed by the
    // decrement.
    Tcl_IncrRefCount(cmdObjPtr);
    int result = Tcl_EvalObjEx(interp, cmdObjPtr, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(cmdObjPtr);
    return result;
}

//
// Operations.
//

typedef int (ComboButtonOp)(ComboButton *comboPtr, Tcl_Interp *interp,
                            int objc, Tcl_Obj *const *objv);

int ActivateOp(ComboButton *comboPtr, Tcl_Interp *, int, Tcl_Obj *const *)
{
    // Entering with the pointer must not change a disabled button, nor one whose menu is up.
    if (State(comboPtr) == STATE_NORMAL) {
        SetState(comboPtr, STATE_ACTIVE);
        EventuallyRedraw(comboPtr);
    }
    return TCL_OK;
}

int DeactivateOp(ComboButton *comboPtr, Tcl_Interp *, int, Tcl_Obj *const *)
{
    // A posted button keeps its look when the pointer leaves it, as it does on the way to the
    // menu.
    if (State(comboPtr) == STATE_ACTIVE) {
        SetState(comboPtr, STATE_NORMAL);
        EventuallyRedraw(comboPtr);
    }
    return TCL_OK;
}

int CgetOp(ComboButton *comboPtr, Tcl_Interp *interp, int,
           Tcl_Obj *const *objv)
{
    return Kez_ConfigureValueFromObj(interp, comboPtr->tkwin, configSpecs,
                                     reinterpret_cast<char *>(comboPtr),
                                     objv[2], 0);
}

int ConfigureOp(ComboButton *comboPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    // Two words list all options and three describe one; from four on they are settings, passed on
    // without the command and operation names.
    if (objc <= 3) {
        return Kez_ConfigureInfoFromObj(interp, comboPtr->tkwin, configSpecs,
                                        reinterpret_cast<char *>(comboPtr),
                                        (objc == 3) ? objv[2] : nullptr, 0);
    }
    return ConfigureComboButton(interp, comboPtr, objc - 2, objv + 2,
                                KEZ_OPT_OBJV_ONLY);
}

int InvokeOp(ComboButton *comboPtr, Tcl_Interp *interp, int, Tcl_Obj *const *)
{
    // Neither case is an error, so bindings can invoke the button without asking for its state
    // first.
    if (State(comboPtr) == STATE_DISABLED || comboPtr->cmdObjPtr == nullptr) {
        return TCL_OK;
    }
    return EvalScript(interp, comboPtr->cmdObjPtr);
}

// Checks the menu, runs -postcommand, checks again and then evaluates the menu's own "post". Each
// script can reconfigure or destroy the button, so what was known before it is tested again after
// it.
int PostOp(ComboButton *comboPtr, Tcl_Interp *interp, int, Tcl_Obj *const *)
{
    unsigned int state = State(comboPtr);
    // There is nothing to do for a disabled button, a menu already up or no menu at all; each
    // returns TCL_OK quietly.
    if (state == STATE_DISABLED || state == STATE_POSTED ||
        comboPtr->menuObjPtr == nullptr) {
        return TCL_OK;
    }
    Tk_Window menuWin = GetMenu(interp, comboPtr, "post");
    if (menuWin == nullptr) {
        return TCL_ERROR;
    }
    // Watched before the script runs, so that MenuEventProc hears of it if the script destroys the
    // menu.
    WatchMenu(comboPtr, menuWin);
    if (comboPtr->postCmdObjPtr != nullptr) {
        int result = EvalScript(interp, comboPtr->postCmdObjPtr);
        // An error ends the post. If the script destroyed the button, its result is returned
        // without touching the window.
        if (result != TCL_OK || comboPtr->tkwin == nullptr) {
            return result;
        }
    }
    // The script may have hidden the button or cleared -menu. Then there is no place or no menu to
    // post, which is not an error.
    if (!Tk_IsMapped(comboPtr->tkwin) || comboPtr->menuObjPtr == nullptr) {
        return TCL_OK;
    }
    // The -postcommand may have named another menu: it must be a child too.
    menuWin = GetMenu(interp, comboPtr, "post");
    if (menuWin == nullptr) {
        return TCL_ERROR;
    }
    WatchMenu(comboPtr, menuWin);
    // Built as a list, so a menu name with spaces stays one word. The list holds its own reference
    // to the name, should the menu's script change -menu.
    Tcl_Obj *words[2] = {comboPtr->menuObjPtr, Tcl_NewStringObj("post", -1)};
    int result = EvalScript(interp, Tcl_NewListObj(2, words));
    if (comboPtr->tkwin == nullptr) {
        return result;
    }
    if (result == TCL_OK) {
        // Set at once, without waiting for the menu's MapNotify, which sets the same state. A
        // second post in between thus returns early.
        SetState(comboPtr, STATE_POSTED);
    }
    EventuallyRedraw(comboPtr);
    return result;
}

int UnpostOp(ComboButton *comboPtr, Tcl_Interp *interp, int, Tcl_Obj *const *)
{
    if (comboPtr->menuObjPtr == nullptr || State(comboPtr) != STATE_POSTED) {
        return TCL_OK;
    }
    // Comes before the lookup, which fails if the menu has been destroyed or -menu names something
    // else: the button must not go on looking posted.
    SetState(comboPtr, STATE_NORMAL);
    EventuallyRedraw(comboPtr);
    Tk_Window menuWin = GetMenu(interp, comboPtr, "unpost");
    if (menuWin == nullptr) {
        return TCL_ERROR;
    }
    if (Tk_IsMapped(menuWin)) {
        // The UnmapNotify that follows sets the normal state once more, for a menu that is being
        // watched.
        Tk_UnmapWindow(menuWin);
    }
    return TCL_OK;
}

// Must stay sorted by name for the binary search. The first number is the length of the shortest
// unique abbreviation: 2 for cget and configure, which share their "c". The others are the least
// and greatest word counts, with 0 for no upper limit.
const Kez_OpSpec buttonOps[] = {
    {"activate", 1, reinterpret_cast<Kez_Op>(ActivateOp), 2, 2, ""},
    {"cget", 2, reinterpret_cast<Kez_Op>(CgetOp), 3, 3, "option"},
    {"configure", 2, reinterpret_cast<Kez_Op>(ConfigureOp), 2, 0,
     "?option value ...?"},
    {"deactivate", 1, reinterpret_cast<Kez_Op>(DeactivateOp), 2, 2, ""},
    {"invoke", 1, reinterpret_cast<Kez_Op>(InvokeOp), 2, 2, ""},
    {"post", 1, reinterpret_cast<Kez_Op>(PostOp), 2, 2, ""},
    {"unpost", 1, reinterpret_cast<Kez_Op>(UnpostOp), 2, 2, ""},
};

int ComboButtonInstCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                       Tcl_Obj *const *objv)
{
    auto *comboPtr = static_cast<ComboButton *>(clientData);
    // Turns the table's pointer back into the type the operations really have before it is called,
    // so each of them must have exactly the signature of ComboButtonOp.
    auto *proc = reinterpret_cast<ComboButtonOp *>(Kez_GetOpFromObj(
        interp, static_cast<int>(sizeof(buttonOps) / sizeof(buttonOps[0])),
        buttonOps, 1, objc, objv, KEZ_OP_BINARY_SEARCH));
    if (proc == nullptr || comboPtr->tkwin == nullptr) {
        return TCL_ERROR;
    }
    // An operation may run a script that destroys the button. The record stays until the release
    // below, so the operation can still read tkwin from it and find it null.
    Tcl_Preserve(comboPtr);
    int result = proc(comboPtr, interp, objc, objv);
    Tcl_Release(comboPtr);
    return result;
}

int ComboButtonCmd(ClientData, Tcl_Interp *interp, int objc,
                   Tcl_Obj *const *objv)
{
    if (objc < 2) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "wrong # args: should be \"%s pathName ?option value?...\"",
            Tcl_GetString(objv[0])));
        return TCL_ERROR;
    }
    // The presence of this procedure stands for the bindings being loaded, so the script isn't
    // read again for each new button.
    if (!Kez_CommandExists(interp, "::kez::ComboButton::Post") &&
        Kez_SourceLibraryScript(interp, "kezComboButton.tcl") != TCL_OK) {
        Tcl_AppendObjToErrorInfo(interp, Tcl_ObjPrintf(
            "\n    (while loading bindings for %.50s)",
            Tcl_GetString(objv[0])));
        return TCL_ERROR;
    }
    Tk_Window mainWin = Tk_MainWindow(interp);
    if (mainWin == nullptr) {
        return TCL_ERROR;
    }
    Tk_Window tkwin = Tk_CreateWindowFromPath(interp, mainWin,
                                              Tcl_GetString(objv[1]), nullptr);
    if (tkwin == nullptr) {
        return TCL_ERROR;
    }
    // Zeroed, so pointers are null, numbers 0 and the state normal. The assignments below cover
    // the fields that need something else.
    auto *comboPtr =
        static_cast<ComboButton *>(Kez_AssertCalloc(1, sizeof(ComboButton)));
    comboPtr->interp = interp;
    comboPtr->tkwin = tkwin;
    comboPtr->display = Tk_Display(tkwin);
    comboPtr->borderWidth = 1;
    comboPtr->flags = LAYOUT_PENDING;
    comboPtr->highlightWidth = 2;
    comboPtr->arrowBorderWidth = 2;
    comboPtr->arrowRelief = TK_RELIEF_FLAT;
    comboPtr->relief = TK_RELIEF_RAISED;
    comboPtr->postedRelief = TK_RELIEF_FLAT;
    comboPtr->activeRelief = TK_RELIEF_RAISED;
    // Must be set before the options are parsed, since SetText and the variable trace compare
    // against it.
    comboPtr->text = emptyText;
    comboPtr->underline = -1;
    comboPtr->justify = TK_JUSTIFY_LEFT;
    // Set up before the options are parsed: from here on, destroying the window is enough to clean
    // up, as the DestroyNotify handler deletes the command and frees the record.
    Tk_CreateEventHandler(tkwin,
                          ExposureMask | StructureNotifyMask | FocusChangeMask,
                          ComboButtonEventProc, comboPtr);
    // Comes before the first configure, as Tk's option database is searched by the window's class.
    Tk_SetClass(tkwin, "KezComboButton");
    comboPtr->cmdToken =
        Tcl_CreateObjCommand(interp, Tk_PathName(tkwin), ComboButtonInstCmd,
                             comboPtr, ComboButtonCmdDeletedProc);
    Kez_SetWindowInstanceData(tkwin, comboPtr);
    // A trace run by the options may destroy the new button.
    Tcl_Preserve(comboPtr);
    if (ConfigureComboButton(interp, comboPtr, objc - 2, objv + 2, 0) !=
        TCL_OK) {
        // A trace may have destroyed the button already; its window must not be destroyed twice.
        // The record itself goes with the release below.
        if (comboPtr->tkwin != nullptr) {
            Tk_DestroyWindow(comboPtr->tkwin);
        }
        Tcl_Release(comboPtr);
        return TCL_ERROR;
    }
    Tcl_Release(comboPtr);
    // The local tkwin is still valid here, because ConfigureComboButton returns an error for a
    // button that was destroyed meanwhile.
    Tcl_SetObjResult(interp, Tcl_NewStringObj(Tk_PathName(tkwin), -1));
    return TCL_OK;
}

} // namespace

// Registers combobutton in ::kez.
extern "C" int Kez_ComboButtonInitProc(Tcl_Interp *interp)
{
    static Kez_CmdSpec cmdSpec = {"combobutton", ComboButtonCmd, nullptr,
                                  nullptr};
    return Kez_InitCmd(interp, "::kez", &cmdSpec);
}
