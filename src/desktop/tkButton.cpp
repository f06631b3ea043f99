/*
 * tkButton.cpp --
 *
 *	The classic label and button widgets of ::kez::tk (label, button,
 *	pushbutton, checkbutton, radiobutton), drawn with the toolkit's named
 *	backgrounds, fonts and text layouts and with check boxes and radio
 *	indicators painted as pictures.  The five kinds share one record, one
 *	option table whose rows carry the bits of the kinds they apply to, one
 *	redraw procedure and one widget command.  Their mouse and keyboard
 *	behaviour is the script library's kezPushButton.tcl.
 */

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include <tkInt.h>

#include "kez.h"
#include "kezBg.h"
#include "kezClassicInt.h"
#include "kezConfig.h"
#include "kezDesktop.h"
#include "kezFont.h"
#include "kezGrMisc.h"
#include "kezPictGlyph.h"
#include "kezPictImage.h"
#include "kezText.h"
#include "kezWindow.h"

namespace {

// The order is part of the code's rules: the tables below are indexed by kind, and tests of the
// form kind >= KIND_PUSH pick out the pushbutton, check button and radio button, the kinds that
// have a selection variable. A kind added in the wrong place would break both.
enum Kind { KIND_LABEL, KIND_BUTTON, KIND_PUSH, KIND_CHECK, KIND_RADIO };

// Option-row bits of the kinds, in kind order.
constexpr int kLabel = 0x100;
// These bits share one integer with the KEZ_OPT_F_ flags in the option rows and with
// KEZ_OPT_OBJV_ONLY in the configure calls, so a new bit must not overlap any of those.
constexpr int kButton = 0x200;
constexpr int kPush = 0x400;
constexpr int kCheck = 0x800;
constexpr int kRadio = 0x1000;
constexpr int kAll = kLabel | kButton | kPush | kCheck | kRadio;
// Indexed by Kind, this turns the kind of a record into the bit passed to the option engine, which
// selects the rows that apply to it.
constexpr int kKindBits[] = {kLabel, kButton, kPush, kCheck, kRadio};

// Window class names, also indexed by Kind; CreateButton sets the class before the first option
// pass, so that option database lookups by class find it.
const char *const kClassNames[] = {"KezTkLabel", "KezTkButton",
                                   "KezTkPushbutton", "KezTkCheckbutton",
                                   "KezTkRadiobutton"};

// The operations each kind accepts, as the bad-option message lists them.
const char *const kOptionLists[] = {
    "cget or configure",
    "cget, configure, flash, or invoke",
    "cget, configure, deselect, flash, invoke, select, or toggle",
    "cget, configure, deselect, flash, invoke, or select",
    "cget, configure, deselect, flash, invoke, or select",
};

// Bits of Button::flags. REDRAW_PENDING is set while DisplayButton is queued as an idle call, so
// that at most one call is queued for a widget.
constexpr int REDRAW_PENDING = 0x1;
// Mirrors whether the variable holds the selecting value. The widget operations do not set it:
// they write the variable, and the write trace updates the bit.
constexpr int SELECTED = 0x2;
// Kept up to date by the focus events; it decides which colour the highlight ring is drawn in.
constexpr int GOT_FOCUS = 0x4;

// The three kept check-box pictures.
enum { CHECK_SELECTED, CHECK_NORMAL, CHECK_DISABLED, NUM_CHECKS };

// The values a text or disabled GC was made from: a configure that leaves
// them as they were keeps the GC.
struct GCKey {
    // Pixel values and X ids rather than colour or font pointers, so two different objects that
    // give the same drawing values compare equal and the GC is kept.
    unsigned long foreground, background;
    Font font;
    Pixmap stipple;
};

// Slots of Button::gcKeys, one for each GC that UpdateGC maintains. The copy GC has no slot
// because it is made once and does not depend on options.
enum { GC_NORMAL, GC_ACTIVE, GC_DISABLED };

// The record of one widget. It is allocated zeroed, and the option engine writes into it through
// the offsets in the option table. It can outlive its window: while a Tcl_Preserve is held, the
// memory stays valid with tkwin null, so code that may have run a script tests tkwin before going
// on.
struct Button {
    Tk_Window tkwin;            // Null once the window is being destroyed.
    Display *display;
    Tcl_Interp *interp;
    Tcl_Command widgetCmd;
    int kind;

    // Owned by the record and replaced from two sides: by the -text option and by the value of the
    // text variable. It also serves as the value with which a missing text variable is created.
    char *text;
    int underline;
    char *textVarName;

    // An image takes precedence over a bitmap, and either takes precedence over the text, both
    // when the size is computed and when the item is drawn.
    Pixmap bitmap;
    Tk_Image image;
    // Shown in place of the image while the widget is selected. It takes part only when an image
    // is set as well, and the requested size keeps following that image.
    Tk_Image selectImage;

    int state;
    Kez_Bg normalBg;
    Kez_Bg activeBg;
    int borderWidth;
    int relief;
    int overRelief;
    int highlightWidth;
    Kez_Bg highlightBg;
    XColor *highlightColorPtr;
    // Distance from the window edge to the padded item: highlight plus border, plus 5 more pixels
    // when the default ring is shown. It is recomputed by ComputeButtonGeometry.
    int inset;
    Kez_Font font;
    XColor *normalFg;
    XColor *activeFg;
    XColor *disabledFg;
    GC normalTextGC;
    GC activeTextGC;
    GC disabledGC;
    // Used only to copy the finished pixmap to the window.
    GC copyGC;
    // The stipple for greying out a disabled item. It is fetched on first need and then kept until
    // the record is freed.
    Pixmap gray;

    // The sizes are kept as strings because their unit depends on other options: pixels with an
    // image or bitmap, characters or lines with text. They can be parsed only after the whole
    // option pass, which ApplyConfiguration does into width and height.
    char *widthString;
    char *heightString;
    int width, height;
    int wrapLength;
    int padX, padY;
    int anchor;
    int justify;
    // Has an option row for check and radio buttons alone. For a pushbutton it stays 0 from the
    // zeroed allocation, so the tests for a missing indicator treat a pushbutton like a check
    // button drawn without its box.
    int indicatorOn;
    Kez_Bg selectBg;
    XColor *selectFg;

    int textWidth, textHeight;
    Kez_ChunkLayout *textLayout;
    // Horizontal room reserved left of the item, which includes the gap after the indicator; 0
    // when there is no indicator.
    int indicatorSpace;
    int indicatorDiameter;
    int defaultState;

    // Name of the global variable the selection follows. When the option leaves it null,
    // ApplyConfiguration fills in the window's name.
    char *selVarName;
    char *onValue;
    char *offValue;
    // The -value of a pushbutton. When set, it replaces the on value as the value that selects the
    // widget; a radio button's -value is stored in onValue instead.
    char *pushValue;

    Tk_Cursor cursor;
    char *takeFocus;
    Tcl_Obj *commandObj;
    char *compound;
    int repeatDelay;
    int flags;

    // A cache filled by DrawIndicator and emptied at each configure, since the pictures have the
    // colours painted into them.
    Kez_Picture checks[NUM_CHECKS];
    int disabledCheckOn;        // Selection the disabled picture shows.
    GCKey gcKeys[3];            // What the text GCs were made from.
    // The variable's name as a value, for the reads of every write trace.
    Tcl_Obj *selVarObj;
};

int ImageParseProc(ClientData, Tcl_Interp *, Tk_Window, Tcl_Obj *, char *,
                   int, int);
Tcl_Obj *ImagePrintProc(ClientData, Tcl_Interp *, Tk_Window, char *, int,
                        int);
void ImageFreeProc(ClientData, Display *, char *, int);

// Shared by the rows for the normal and the selected image; the offset passed to each procedure
// tells which field of the record is meant.
Kez_CustomOption imageOption = {ImageParseProc, ImagePrintProc,
                                ImageFreeProc, nullptr};

#define OFF(f) static_cast<int>(offsetof(Button, f))

constexpr int COLOR = KEZ_OPT_F_COLOR_ONLY;
constexpr int MONO = KEZ_OPT_F_MONO_ONLY;
constexpr int NULLOK = KEZ_OPT_F_NULL_OK;

// An option may have several rows, kept apart by kind bits or by colour and mono bits. For example
// -borderwidth defaults to 1 for a pushbutton and to 2 for the other kinds. Two rows of one name
// must not match the same kind at the same depth. A synonym row names its target by the database
// name, so -bd leads to the row with borderWidth, and -offimage to the one with image.
Kez_ConfigSpec configSpecs[] = {
    {KEZ_OPT_BACKGROUND, "-activebackground", "activeBackground",
     "Foreground", "#e5e5e5", OFF(activeBg),
     kButton | kPush | kCheck | kRadio | COLOR, nullptr},
    {KEZ_OPT_BACKGROUND, "-activebackground", "activeBackground",
     "Foreground", "#000000", OFF(activeBg),
     kButton | kPush | kCheck | kRadio | MONO, nullptr},
    {KEZ_OPT_COLOR, "-activeforeground", "activeForeground", "Background",
     "#000000", OFF(activeFg), kButton | kPush | kCheck | kRadio | COLOR,
     nullptr},
    {KEZ_OPT_COLOR, "-activeforeground", "activeForeground", "Background",
     "#ffffff", OFF(activeFg), kButton | kPush | kCheck | kRadio | MONO,
     nullptr},
    {KEZ_OPT_ANCHOR, "-anchor", "anchor", "Anchor", "center", OFF(anchor),
     kAll, nullptr},
    {KEZ_OPT_BACKGROUND, "-background", "background", "Background",
     "#d9d9d9", OFF(normalBg), kAll | COLOR, nullptr},
    {KEZ_OPT_BACKGROUND, "-background", "background", "Background",
     "#ffffff", OFF(normalBg), kAll | MONO, nullptr},
    {KEZ_OPT_SYNONYM, "-bd", "borderWidth", nullptr, nullptr, 0, kAll,
     nullptr},
    {KEZ_OPT_SYNONYM, "-bg", "background", nullptr, nullptr, 0, kAll,
     nullptr},
    {KEZ_OPT_BITMAP, "-bitmap", "bitmap", "Bitmap", "", OFF(bitmap),
     kAll | NULLOK, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-borderwidth", "borderWidth", "BorderWidth", "2",
     OFF(borderWidth), kLabel | kButton | kCheck | kRadio, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-borderwidth", "borderWidth", "BorderWidth", "1",
     OFF(borderWidth), kPush, nullptr},
    {KEZ_OPT_OBJ, "-command", "command", "Command", "", OFF(commandObj),
     kButton | kPush | kCheck | kRadio | NULLOK, nullptr},
    {KEZ_OPT_STRING, "-compound", "compound", "Compound", "none",
     OFF(compound), kAll | NULLOK, nullptr},
    {KEZ_OPT_ACTIVE_CURSOR, "-cursor", "cursor", "Cursor", "", OFF(cursor),
     kAll | NULLOK, nullptr},
    {KEZ_OPT_STATE, "-default", "default", "Default", "disabled",
     OFF(defaultState), kButton, nullptr},
    {KEZ_OPT_COLOR, "-disabledforeground", "disabledForeground",
     "DisabledForeground", "#b3b3b3", OFF(disabledFg),
     kButton | kPush | kCheck | kRadio | COLOR | NULLOK, nullptr},
    {KEZ_OPT_COLOR, "-disabledforeground", "disabledForeground",
     "DisabledForeground", "", OFF(disabledFg),
     kButton | kCheck | kRadio | MONO | NULLOK, nullptr},
    {KEZ_OPT_SYNONYM, "-fg", "foreground", nullptr, nullptr, 0, kAll,
     nullptr},
    {KEZ_OPT_FONT, "-font", "font", "Font", "{Sans Serif} 10", OFF(font),
     kAll, nullptr},
    {KEZ_OPT_COLOR, "-foreground", "foreground", "Foreground", "#000000",
     OFF(normalFg), kAll, nullptr},
    {KEZ_OPT_STRING, "-height", "height", "Height", "0", OFF(heightString),
     kAll, nullptr},
    {KEZ_OPT_BACKGROUND, "-highlightbackground", "highlightBackground",
     "HighlightBackground", "#d9d9d9", OFF(highlightBg), kAll, nullptr},
    {KEZ_OPT_COLOR, "-highlightcolor", "highlightColor", "HighlightColor",
     "#000000", OFF(highlightColorPtr), kAll, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-highlightthickness", "highlightThickness",
     "HighlightThickness", "0", OFF(highlightWidth), kLabel | kPush,
     nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-highlightthickness", "highlightThickness",
     "HighlightThickness", "2", OFF(highlightWidth),
     kButton | kCheck | kRadio, nullptr},
    {KEZ_OPT_CUSTOM, "-image", "image", "Image", nullptr, OFF(image),
     kAll | NULLOK, &imageOption},
    {KEZ_OPT_BOOLEAN, "-indicatoron", "indicatorOn", "IndicatorOn", "1",
     OFF(indicatorOn), kCheck | kRadio, nullptr},
    {KEZ_OPT_JUSTIFY, "-justify", "justify", "Justify", "center",
     OFF(justify), kAll, nullptr},
    {KEZ_OPT_SYNONYM, "-offimage", "image", nullptr, nullptr, 0,
     kPush | kCheck, nullptr},
    {KEZ_OPT_STRING, "-offvalue", "offValue", "Value", "0", OFF(offValue),
     kPush | kCheck, nullptr},
    {KEZ_OPT_STRING, "-onvalue", "onValue", "Value", "1", OFF(onValue),
     kPush | kCheck | NULLOK, nullptr},
    {KEZ_OPT_SYNONYM, "-onimage", "selectImage", nullptr, nullptr, 0,
     kPush | kCheck, nullptr},
    {KEZ_OPT_RELIEF, "-overrelief", "overRelief", "OverRelief", "raised",
     OFF(overRelief), kButton | kPush, nullptr},
    {KEZ_OPT_RELIEF, "-overrelief", "overRelief", "OverRelief", "flat",
     OFF(overRelief), kLabel | kCheck | kRadio, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-padx", "padX", "Pad", "3m", OFF(padX), kButton,
     nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-padx", "padX", "Pad", "1", OFF(padX),
     kLabel | kCheck | kRadio, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-padx", "padX", "Pad", "2", OFF(padX), kPush,
     nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-pady", "padY", "Pad", "1m", OFF(padY), kButton,
     nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-pady", "padY", "Pad", "1", OFF(padY),
     kLabel | kCheck | kRadio, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-pady", "padY", "Pad", "2", OFF(padY), kPush,
     nullptr},
    {KEZ_OPT_RELIEF, "-relief", "relief", "Relief", "raised", OFF(relief),
     kButton | kPush, nullptr},
    {KEZ_OPT_RELIEF, "-relief", "relief", "Relief", "flat", OFF(relief),
     kLabel | kCheck | kRadio, nullptr},
    {KEZ_OPT_INT, "-repeatdelay", "repeatDelay", "RepeatDelay", "0",
     OFF(repeatDelay), kButton | kPush | kCheck | kRadio, nullptr},
    {KEZ_OPT_COLOR, "-selectforeground", "selectForeground",
     "SelectForeground", "#cd0000", OFF(selectFg),
     kPush | kCheck | kRadio | NULLOK, nullptr},
    {KEZ_OPT_BACKGROUND, "-selectbackground", "selectBackground",
     "SelectBackground", "#ffffff", OFF(selectBg),
     kPush | kCheck | kRadio | NULLOK, nullptr},
    {KEZ_OPT_SYNONYM, "-selectcolor", "selectBackground", nullptr, nullptr,
     0, kPush | kCheck | kRadio, nullptr},
    {KEZ_OPT_CUSTOM, "-selectimage", "selectImage", "SelectImage", nullptr,
     OFF(selectImage), kPush | kCheck | kRadio | NULLOK, &imageOption},
    {KEZ_OPT_STATE, "-state", "state", "State", "normal", OFF(state),
     kButton | kPush | kCheck | kRadio, nullptr},
    {KEZ_OPT_STRING, "-takefocus", "takeFocus", "TakeFocus", "0",
     OFF(takeFocus), kLabel | NULLOK, nullptr},
    {KEZ_OPT_STRING, "-takefocus", "takeFocus", "TakeFocus", nullptr,
     OFF(takeFocus), kButton | kPush | kCheck | kRadio | NULLOK, nullptr},
    {KEZ_OPT_STRING, "-text", "text", "Text", "", OFF(text), kAll, nullptr},
    {KEZ_OPT_STRING, "-textvariable", "textVariable", "Variable", "",
     OFF(textVarName), kAll | NULLOK, nullptr},
    {KEZ_OPT_INT, "-underline", "underline", "Underline", "-1",
     OFF(underline), kAll, nullptr},
    {KEZ_OPT_STRING, "-value", "value", "Value", "", OFF(onValue), kRadio,
     nullptr},
    {KEZ_OPT_STRING, "-value", "value", "Value", nullptr, OFF(pushValue),
     kPush | NULLOK, nullptr},
    {KEZ_OPT_STRING, "-variable", "variable", "Variable", "selectedButton",
     OFF(selVarName), kRadio, nullptr},
    {KEZ_OPT_STRING, "-variable", "variable", "Variable", "",
     OFF(selVarName), kPush | kCheck | NULLOK, nullptr},
    {KEZ_OPT_STRING, "-width", "width", "Width", "0", OFF(widthString),
     kAll, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-wraplength", "wrapLength", "WrapLength", "0",
     OFF(wrapLength), kAll, nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

#undef OFF

// Tcl finds a trace to remove by its flags, procedure and client data together, so setting and
// removing must use this same set of flags.
constexpr int kTraceFlags = TCL_GLOBAL_ONLY | TCL_TRACE_WRITES |
                            TCL_TRACE_UNSETS;

void DisplayButton(ClientData clientData);
void ComputeButtonGeometry(Button *butPtr);
char *ButtonVarProc(ClientData, Tcl_Interp *, const char *, const char *,
                    int);
char *ButtonTextVarProc(ClientData, Tcl_Interp *, const char *,
                        const char *, int);

// Queues one redraw at idle time, however many changes ask for it. A configure that alters the
// text, the colours and the state therefore paints once. Unmapped windows are skipped, since the
// Expose event on mapping asks for the redraw.
void EventuallyRedraw(Button *butPtr)
{
    if (butPtr->tkwin != nullptr && Tk_IsMapped(butPtr->tkwin) &&
        !(butPtr->flags & REDRAW_PENDING)) {
        butPtr->flags |= REDRAW_PENDING;
        Tcl_DoWhenIdle(DisplayButton, butPtr);
    }
}

// The image rows (-image, -selectimage): a Tk image taken with a changed
// procedure that lays the widget out again.
void ImageChangedProc(ClientData clientData, int, int, int, int, int, int)
{
    // The image may change while the record is only being held after its window is gone, because
    // the images are released with the record and not with the window.
    auto *butPtr = static_cast<Button *>(clientData);
    if (butPtr->tkwin != nullptr) {
        ComputeButtonGeometry(butPtr);
        EventuallyRedraw(butPtr);
    }
}

int ImageParseProc(ClientData, Tcl_Interp *interp, Tk_Window tkwin,
                   Tcl_Obj *objPtr, char *record, int offset, int)
{
    // The record is the client data of the image callback, so the callback can lay out the widget
    // without knowing which of the two image fields changed.
    auto *butPtr = reinterpret_cast<Button *>(record);
    auto *imagePtr = reinterpret_cast<Tk_Image *>(record + offset);
    // An empty or absent name leaves this null, which clears the field below.
    Tk_Image image = nullptr;
    int length = 0;
    const char *name =
        (objPtr != nullptr) ? Tcl_GetStringFromObj(objPtr, &length) : "";
    if (length > 0) {
        // The new image is taken before the old one is released, so an unknown name returns an
        // error with the old image still in place.
        image = Tk_GetImage(interp, tkwin, name, ImageChangedProc, butPtr);
        if (image == nullptr) {
            return TCL_ERROR;
        }
    }
    if (*imagePtr != nullptr) {
        Tk_FreeImage(*imagePtr);
    }
    *imagePtr = image;
    return TCL_OK;
}

Tcl_Obj *ImagePrintProc(ClientData, Tcl_Interp *, Tk_Window, char *record,
                        int offset, int)
{
    // Gives the name under which the image was taken, or an empty string for none, so that the
    // value can be passed back to configure.
    Tk_Image image = *reinterpret_cast<Tk_Image *>(record + offset);
    return Tcl_NewStringObj((image != nullptr) ? Kez_Image_Name(image) : "",
                            -1);
}

void ImageFreeProc(ClientData, Display *, char *record, int offset)
{
    auto *imagePtr = reinterpret_cast<Tk_Image *>(record + offset);
    // The field is cleared after the release, so freeing the options a second time finds nothing
    // to release.
    if (*imagePtr != nullptr) {
        Tk_FreeImage(*imagePtr);
        *imagePtr = nullptr;
    }
}

// True for a check or radio button whose box or circle is drawn. Geometry and drawing both ask
// here, so space is reserved exactly when an indicator is painted.
bool HasIndicator(const Button *butPtr)
{
    return (butPtr->kind == KIND_CHECK || butPtr->kind == KIND_RADIO) &&
           butPtr->indicatorOn;
}

// The value that selects the widget: a pushbutton's -value when it has
// one, else the on value (a radio button's -value).
const char *SelectValue(const Button *butPtr)
{
    // A pushbutton with -value open and -onvalue 1 is selected when its variable holds open;
    // without -value it is selected by 1.
    if (butPtr->kind == KIND_PUSH && butPtr->pushValue != nullptr) {
        return butPtr->pushValue;
    }
    // The on value may be null, since its row allows that; callers can pass the result to strcmp
    // without a test.
    return (butPtr->onValue != nullptr) ? butPtr->onValue : "";
}

// Drops the cached pictures and nulls their slots, so the next DrawIndicator paints them afresh.
void FreeCheckPictures(Button *butPtr)
{
    for (Kez_Picture &picture : butPtr->checks) {
        if (picture != nullptr) {
            Kez_FreePicture(picture);
            picture = nullptr;
        }
    }
}

// Sizes are worked out in 64 bits and kept to what a window can have: a
// -width or -height of any integer, or a huge image, cannot overflow them.
constexpr int64_t kMaxSize = 32767;

// A width of 2000000000 characters at 8 pixels gives 16000000000, which fits in 64 bits, and comes
// out here as 32767.
int ClampSize(int64_t size)
{
    return static_cast<int>(std::clamp<int64_t>(size, -kMaxSize, kMaxSize));
}

// Works out the inset, the indicator and the requested size from the current options, and rebuilds
// the text layout that DisplayButton draws. It must run after any change to the text, font, image,
// padding or border. Example for a check button with default padding, text of 60 by 16, line
// height 16 and a zero 8 wide: the box is 13, its space 21 and the inset 4, so the request is 62 +
// 21 + 8 = 91 by 18 + 8 = 26.
void ComputeButtonGeometry(Button *butPtr)
{
    Tk_Window tkwin = butPtr->tkwin;
    int64_t width = 0, height = 0;

    butPtr->inset = butPtr->highlightWidth + butPtr->borderWidth;
    // Room for the default ring: DisplayButton draws the ring 2 pixels inside the highlight and
    // the bevel 5 pixels inside it, so this 5 has to match the offset there.
    if (butPtr->defaultState == KEZ_STATE_ACTIVE) {
        butPtr->inset += 5;
    }
    butPtr->indicatorSpace = 0;
    // The text layout is left as it was in this branch; it is neither drawn nor measured while an
    // image or bitmap is shown.
    if (butPtr->image != nullptr || butPtr->bitmap != None) {
        int w, h;
        if (butPtr->image != nullptr) {
            Tk_SizeOfImage(butPtr->image, &w, &h);
        } else {
            Tk_SizeOfBitmap(butPtr->display, butPtr->bitmap, &w, &h);
        }
        // Here the configured sizes are pixels and replace the natural size of the picture.
        width = (butPtr->width > 0) ? butPtr->width : w;
        height = (butPtr->height > 0) ? butPtr->height : h;
        // The indicator gets a square as high as the item and fills part of it; the rest is the
        // gap. For a height of 20 the space is 20, a check box is 13 and a radio circle is 15.
        if (HasIndicator(butPtr)) {
            butPtr->indicatorSpace = ClampSize(height);
            butPtr->indicatorDiameter = ClampSize(
                (butPtr->kind == KIND_CHECK) ? (65 * height) / 100
                                             : (75 * height) / 100);
        }
    } else {
        // The old layout is released first because the layout depends on text, font, wrap length
        // and justification, any of which may have changed.
        Kez_FreeTextLayout(butPtr->textLayout);
        butPtr->textLayout = Kez_ComputeTextLayout(
            butPtr->font, (butPtr->text != nullptr) ? butPtr->text : "", -1,
            butPtr->wrapLength, static_cast<Tk_Justify>(butPtr->justify), 0,
            &butPtr->textWidth, &butPtr->textHeight);
        width = butPtr->textWidth;
        height = butPtr->textHeight;
        // The width of a zero stands for one character, both as the unit of -width and as the gap
        // after the indicator.
        int avgWidth = Kez_TextWidth(butPtr->font, "0", 1);
        Kez_FontMetrics fm;
        Kez_Font_GetMetrics(butPtr->font, &fm);
        if (butPtr->width > 0) {
            width = static_cast<int64_t>(butPtr->width) * avgWidth;
        }
        if (butPtr->height > 0) {
            height = static_cast<int64_t>(butPtr->height) * fm.lineSpace;
        }
        // With text, the indicator follows the font and not the number of lines. For a line height
        // of 16 a radio circle is 16 and a check box 85 * 16 / 100 = 13, rounded down.
        if (HasIndicator(butPtr)) {
            butPtr->indicatorDiameter = fm.lineSpace;
            if (butPtr->kind == KIND_CHECK) {
                butPtr->indicatorDiameter = (85 * fm.lineSpace) / 100;
            }
            butPtr->indicatorSpace = butPtr->indicatorDiameter + avgWidth;
        }
    }
    width += 2 * static_cast<int64_t>(butPtr->padX);
    height += 2 * static_cast<int64_t>(butPtr->padY);
    // Spare pixels for the shift that PlaceItem applies: the item of a button moves by up to 2
    // pixels between the raised and the sunken relief.
    if (butPtr->kind == KIND_BUTTON && !Tk_StrictMotif(tkwin)) {
        width += 2;
        height += 2;
    }
    Tk_GeometryRequest(
        tkwin, ClampSize(width + butPtr->indicatorSpace + 2 * butPtr->inset),
        ClampSize(height + 2 * butPtr->inset));
    // The anchor computation in PlaceItem takes the internal border into account, so it has to
    // agree with the inset included in the request.
    Tk_SetInternalBorder(tkwin, butPtr->inset);
}

// Removes both traces. Removing a trace that is not set does nothing in Tcl, so this may be called
// at the first configure, or when the text variable is named but not followed. The names must
// still be the ones the traces were set with.
void UntraceVariables(Button *butPtr)
{
    if (butPtr->selVarName != nullptr) {
        Tcl_UntraceVar2(butPtr->interp, butPtr->selVarName, nullptr,
                        kTraceFlags, ButtonVarProc, butPtr);
    }
    if (butPtr->textVarName != nullptr) {
        Tcl_UntraceVar2(butPtr->interp, butPtr->textVarName, nullptr,
                        kTraceFlags, ButtonTextVarProc, butPtr);
    }
}

// The text variable is followed only while the text is what the widget shows; with an image or
// bitmap its value is neither read nor written.
bool TracesTextVariable(const Button *butPtr)
{
    return butPtr->textVarName != nullptr && butPtr->image == nullptr &&
           butPtr->bitmap == None;
}

// Makes the name value of the variable agree with its name.
void SyncVariableName(Button *butPtr)
{
    // The value is replaced, not edited, when the name changes, since other holders may still
    // refer to the old one. The variable name must not be null here.
    if (butPtr->selVarObj != nullptr &&
        strcmp(Tcl_GetString(butPtr->selVarObj), butPtr->selVarName) == 0) {
        return;
    }
    if (butPtr->selVarObj != nullptr) {
        Tcl_DecrRefCount(butPtr->selVarObj);
    }
    butPtr->selVarObj = Tcl_NewStringObj(butPtr->selVarName, -1);
    Tcl_IncrRefCount(butPtr->selVarObj);
}

// Follows the variables again after an option pass that failed, without
// creating them: the widget keeps showing their values.
void RetraceVariables(Button *butPtr)
{
    Tcl_Interp *interp = butPtr->interp;
    // A variable that does not exist counts as not selected.
    if (butPtr->kind >= KIND_PUSH && butPtr->selVarName != nullptr) {
        SyncVariableName(butPtr);
        const char *value = Tcl_GetVar2(interp, butPtr->selVarName, nullptr,
                                        TCL_GLOBAL_ONLY);
        // The options set before the failing one may have changed the selecting value or the
        // variable, so the bit is worked out again rather than trusted.
        butPtr->flags &= ~SELECTED;
        if (value != nullptr && strcmp(value, SelectValue(butPtr)) == 0) {
            butPtr->flags |= SELECTED;
        }
        Tcl_TraceVar2(interp, butPtr->selVarName, nullptr, kTraceFlags,
                      ButtonVarProc, butPtr);
    }
    if (TracesTextVariable(butPtr)) {
        Tcl_TraceVar2(interp, butPtr->textVarName, nullptr, kTraceFlags,
                      ButtonTextVarProc, butPtr);
    }
}

// Makes the GC of slot WHICH from KEY unless it was made from it already.
void UpdateGC(Button *butPtr, GC *gcPtr, int which, const GCKey &key)
{
    // A reference into the record, so that the assignment at the end remembers the key for the
    // next configure.
    GCKey &old = butPtr->gcKeys[which];
    if (*gcPtr != None && old.foreground == key.foreground &&
        old.background == key.background && old.font == key.font &&
        old.stipple == key.stipple) {
        return;
    }
    XGCValues gcValues;
    gcValues.foreground = key.foreground;
    gcValues.graphics_exposures = False;
    unsigned long mask = GCForeground | GCGraphicsExposures;
    // A stippled GC only fills areas, so it needs neither font nor background; the key holds zeros
    // for both.
    if (key.stipple != None) {
        gcValues.fill_style = FillStippled;
        gcValues.stipple = key.stipple;
        mask |= GCFillStyle | GCStipple;
    } else {
        gcValues.background = key.background;
        gcValues.font = key.font;
        mask |= GCBackground | GCFont;
    }
    // The new GC is fetched before the old one is released. Tk_GetGC shares GCs between callers
    // with equal values, so the result must be treated as read-only, apart from changes that are
    // undone at once.
    GC gc = Tk_GetGC(butPtr->tkwin, mask, &gcValues);
    if (*gcPtr != None) {
        Tk_FreeGC(butPtr->display, *gcPtr);
    }
    *gcPtr = gc;
    old = key;
}

GCKey TextGCKey(const Button *butPtr, XColor *fg, Kez_Bg bg)
{
    // Builds the key of a plain text GC. The background is the border colour of BG, and the font
    // is the X font id behind the toolkit's font.
    return {fg->pixel, Kez_Bg_BorderColor(bg)->pixel,
            butPtr->font->fontClass->id(butPtr->font), None};
}

// The configuration steps that follow a successful option pass.
int ApplyConfiguration(Tcl_Interp *interp, Button *butPtr)
{
    Tk_Window tkwin = butPtr->tkwin;

    // The window's own background is matched to the state as well, so that areas the server clears
    // before a redraw already have the right colour.
    if (butPtr->state == KEZ_STATE_ACTIVE && !Tk_StrictMotif(tkwin)) {
        Kez_Bg_SetFromBackground(tkwin, butPtr->activeBg);
    } else {
        Kez_Bg_SetFromBackground(tkwin, butPtr->normalBg);
    }
    if (butPtr->highlightWidth < 0) {
        butPtr->highlightWidth = 0;
    }
    UpdateGC(butPtr, &butPtr->normalTextGC, GC_NORMAL,
             TextGCKey(butPtr, butPtr->normalFg, butPtr->normalBg));
    // Labels have no rows for the active colours, so both stay null and the active GC is never
    // made; DisplayButton tests for that before it uses the GC.
    if (butPtr->activeFg != nullptr && butPtr->activeBg != nullptr) {
        UpdateGC(butPtr, &butPtr->activeTextGC, GC_ACTIVE,
                 TextGCKey(butPtr, butPtr->activeFg, butPtr->activeBg));
    }
    if (butPtr->kind != KIND_LABEL) {
        // There are two ways to show a disabled widget. With a disabled colour and no image, the
        // text or bitmap is drawn in that colour. Otherwise the item is drawn normally and then
        // covered with a 50% stipple in the background colour. The same GC field serves both, and
        // DisplayButton repeats these conditions to tell which one it holds.
        if (butPtr->disabledFg != nullptr && butPtr->image == nullptr) {
            UpdateGC(butPtr, &butPtr->disabledGC, GC_DISABLED,
                     TextGCKey(butPtr, butPtr->disabledFg, butPtr->normalBg));
        } else {
            if (butPtr->gray == None) {
                butPtr->gray = Tk_GetBitmap(interp, tkwin, "gray50");
                if (butPtr->gray == None) {
                    return TCL_ERROR;
                }
            }
            UpdateGC(butPtr, &butPtr->disabledGC, GC_DISABLED,
                     {Kez_Bg_BorderColor(butPtr->normalBg)->pixel, 0, 0,
                      butPtr->gray});
        }
    }
    // With an empty mask Tk_GetGC reads no field of the values, so they need no initial contents.
    if (butPtr->copyGC == None) {
        XGCValues gcValues;
        butPtr->copyGC = Tk_GetGC(tkwin, 0, &gcValues);
    }
    if (butPtr->padX < 0) {
        butPtr->padX = 0;
    }
    if (butPtr->padY < 0) {
        butPtr->padY = 0;
    }
    // Colours, the indicator size or the selection may have changed.
    FreeCheckPictures(butPtr);

    // Reads and writes of the variables run the scripts of other traces,
    // which may destroy the widget: then the configure ends at once, as the
    // option engine ends it for a row that does so.
    if (butPtr->kind >= KIND_PUSH) {
        // A check button .f.opt without -variable thus uses the global variable opt.
        if (butPtr->selVarName == nullptr) {
            butPtr->selVarName = Kez_AssertStrdup(Tk_Name(tkwin));
        }
        // This must come before the trace is set, because ButtonVarProc reads the variable through
        // the name value.
        SyncVariableName(butPtr);
        butPtr->flags &= ~SELECTED;
        // The variable is read and, if need be, created before the trace is set, so the widget's
        // own write does not call ButtonVarProc while the configure is still under way.
        const char *value = Tcl_GetVar2(interp, butPtr->selVarName, nullptr,
                                        TCL_GLOBAL_ONLY);
        if (butPtr->tkwin == nullptr) {
            return TCL_OK;
        }
        if (value != nullptr) {
            if (strcmp(value, SelectValue(butPtr)) == 0) {
                butPtr->flags |= SELECTED;
            }
        } else {
            // A missing variable starts with a value of the kind: the off value for a check
            // button, an empty string for a radio button, and the -value of a pushbutton. A
            // pushbutton without -value leaves it unset.
            const char *initial = nullptr;
            if (butPtr->kind == KIND_CHECK) {
                initial = butPtr->offValue;
            } else if (butPtr->kind == KIND_RADIO) {
                initial = "";
            } else {
                initial = butPtr->pushValue;
            }
            if (initial != nullptr &&
                Tcl_SetVar2(interp, butPtr->selVarName, nullptr, initial,
                            TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG) == nullptr) {
                return TCL_ERROR;
            }
            if (butPtr->tkwin == nullptr) {
                return TCL_OK;
            }
        }
        Tcl_TraceVar2(interp, butPtr->selVarName, nullptr, kTraceFlags,
                      ButtonVarProc, butPtr);
    }
    if (TracesTextVariable(butPtr)) {
        const char *value = Tcl_GetVar2(interp, butPtr->textVarName, nullptr,
                                        TCL_GLOBAL_ONLY);
        if (butPtr->tkwin == nullptr) {
            return TCL_OK;
        }
        // An existing variable wins over -text. Only when it has no value is it created from the
        // text, so a configure that gives both options shows the variable's value.
        if (value != nullptr) {
            char *copy = Kez_AssertStrdup(value);
            Kez_Free(butPtr->text);
            butPtr->text = copy;
        } else if (Tcl_SetVar2(interp, butPtr->textVarName, nullptr,
                               butPtr->text,
                               TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG) ==
                   nullptr) {
            return TCL_ERROR;
        }
        if (butPtr->tkwin == nullptr) {
            return TCL_OK;
        }
        Tcl_TraceVar2(interp, butPtr->textVarName, nullptr, kTraceFlags,
                      ButtonTextVarProc, butPtr);
    }

    // Decided after the option pass, so -width 40 together with a new -image in one call is read
    // as 40 pixels, whichever option comes first.
    bool inPixels = (butPtr->image != nullptr || butPtr->bitmap != None);
    struct {
        const char *string;
        int *valuePtr;
        const char *info;
    } sizes[] = {
        {butPtr->widthString, &butPtr->width,
         "\n    (processing -width option)"},
        {butPtr->heightString, &butPtr->height,
         "\n    (processing -height option)"},
    };
    for (const auto &size : sizes) {
        const char *string = (size.string != nullptr) ? size.string : "0";
        // With text, a value such as 2c is an error, because characters and lines are plain
        // integers; with an image it is a distance of two centimetres.
        int result = inPixels
                         ? Tk_GetPixels(interp, tkwin, string, size.valuePtr)
                         : Tcl_GetInt(interp, string, size.valuePtr);
        if (result != TCL_OK) {
            Tcl_AddErrorInfo(interp, size.info);
            return TCL_ERROR;
        }
    }
    // Comes last, because it depends on the parsed sizes and on the text taken from the variable.
    ComputeButtonGeometry(butPtr);
    EventuallyRedraw(butPtr);
    return TCL_OK;
}

// Applies option pairs (all rows for the kind at creation, only the given
// ones later) and the configuration steps.  The caller holds the record;
// a row whose script destroys the window ends the call with its result.
int ConfigureButton(Tcl_Interp *interp, Button *butPtr, int objc,
                    Tcl_Obj *const *objv, int flags)
{
    // The traces are removed before the option pass, since the pass may replace the variable
    // names, and without the old names the traces could not be found again. Both ways out of a
    // completed pass set them anew.
    UntraceVariables(butPtr);
    int result = Kez_ConfigureWidgetFromObj(
        interp, butPtr->tkwin, configSpecs, objc, objv,
        reinterpret_cast<char *>(butPtr), kKindBits[butPtr->kind] | flags);
    // The event handler has already cleaned up after the window, so the variables must not be
    // traced again here; the callbacks would be left with a record about to be freed.
    if (butPtr->tkwin == nullptr) {
        return result;
    }
    if (result != TCL_OK) {
        RetraceVariables(butPtr);
        return TCL_ERROR;
    }
    return ApplyConfiguration(interp, butPtr);
}

// Draws the check box or radio indicator left of the item.
void DrawIndicator(Button *butPtr, Drawable pixmap, Kez_Bg bg, int x,
                   int top)
{
    // A very small font or image can give a size of 0, for which there is nothing to paint.
    int d = butPtr->indicatorDiameter;
    if (d < 1) {
        return;
    }
    bool selected = (butPtr->flags & SELECTED) != 0;
    bool disabled = (butPtr->state == KEZ_STATE_DISABLED);
    // The optional colours fall back to the normal ones, so an option set to an empty string still
    // gives a visible indicator.
    XColor *disabledFg = (butPtr->disabledFg != nullptr) ? butPtr->disabledFg
                                                          : butPtr->normalFg;
    XColor *selectFg = (butPtr->selectFg != nullptr) ? butPtr->selectFg
                                                      : butPtr->normalFg;
    XColor *selectFill = Kez_Bg_BorderColor(
        (butPtr->selectBg != nullptr) ? butPtr->selectBg : butPtr->normalBg);
    Kez_Painter painter = Kez_GetPainter(butPtr->tkwin, 1.0f);
    if (butPtr->kind == KIND_CHECK) {
        // Disabled wins over selected, so one slot serves both disabled looks, and disabledCheckOn
        // records which of the two it holds.
        int which = disabled ? CHECK_DISABLED
                             : (selected ? CHECK_SELECTED : CHECK_NORMAL);
        Kez_Picture &picture = butPtr->checks[which];
        // A cached picture is dropped when the size has changed without a configure, as happens
        // when an image changes, or when the selection has changed while the widget is disabled.
        if (picture != nullptr &&
            (picture->width != d ||
             (which == CHECK_DISABLED && butPtr->disabledCheckOn != selected))) {
            Kez_FreePicture(picture);
            picture = nullptr;
        }
        if (picture == nullptr) {
            if (which == CHECK_DISABLED) {
                picture = Kez_PaintCheckbox(
                    d, d, Kez_Bg_BorderColor(butPtr->normalBg), disabledFg,
                    disabledFg, selected);
                butPtr->disabledCheckOn = selected;
            } else {
                picture = Kez_PaintCheckbox(
                    d, d, selectFill,
                    selected ? butPtr->activeFg : butPtr->normalFg, selectFg,
                    selected);
            }
        }
        Kez_PaintPicture(painter, pixmap, picture, 0, 0, d, d,
                         x - butPtr->indicatorSpace, top, 0);
    } else {
        // The radio picture is painted for one redraw and freed, since the current background BG
        // is painted into it and changes with the active and selected states.
        Kez_Picture picture =
            disabled ? Kez_PaintRadioButton(
                           d, d, bg, Kez_Bg_BorderColor(butPtr->normalBg),
                           disabledFg, selected)
                     : Kez_PaintRadioButton(d, d, bg, selectFill, selectFg,
                                            selected);
        // The circle is drawn further left than a check box by the width of the border.
        Kez_PaintPicture(painter, pixmap, picture, 0, 0, d, d,
                         x - butPtr->indicatorSpace - butPtr->borderWidth,
                         top, 0);
        Kez_FreePicture(picture);
    }
    Kez_FreePainter(painter);
}

// Places a box of the item's size (and the indicator space before it) by
// the anchor, with the press offset of the relief.
void PlaceItem(Button *butPtr, int width, int height, int relief, int *xPtr,
               int *yPtr)
{
    // Only a plain button moves when it is pressed. From the anchored position its item is shifted
    // by 0 when raised, 2 when sunken and 1 with any other relief, which fits in the 2 spare
    // pixels of the requested size.
    int offset = (butPtr->kind == KIND_BUTTON &&
                  !Tk_StrictMotif(butPtr->tkwin))
                     ? 1
                     : 0;
    int x, y;
    // The anchor is applied to indicator and item as one box, so that they stay together; the
    // indicator space is then added to reach the item itself.
    TkComputeAnchor(static_cast<Tk_Anchor>(butPtr->anchor), butPtr->tkwin,
                    butPtr->padX, butPtr->padY,
                    butPtr->indicatorSpace + width, height, &x, &y);
    x += butPtr->indicatorSpace + offset;
    y += offset;
    if (relief == TK_RELIEF_RAISED) {
        x -= offset;
        y -= offset;
    } else if (relief == TK_RELIEF_SUNKEN) {
        x += offset;
        y += offset;
    }
    *xPtr = x;
    *yPtr = y;
}

// Draws the whole widget into a pixmap and copies it to the window in one step, which avoids
// flicker. The layers go on in order: background, item, indicator, disabled stipple, bevel,
// highlight ring. It runs as an idle call and directly from FlashOp, and relies on sizes that
// ComputeButtonGeometry has left in the record.
void DisplayButton(ClientData clientData)
{
    auto *butPtr = static_cast<Button *>(clientData);
    Tk_Window tkwin = butPtr->tkwin;

    // Cleared before the early return, since otherwise a window that is too small or unmapped now
    // would never get another redraw queued.
    butPtr->flags &= ~REDRAW_PENDING;
    if (tkwin == nullptr || !Tk_IsMapped(tkwin) || Tk_Width(tkwin) < 2 ||
        Tk_Height(tkwin) < 2) {
        return;
    }
    int winWidth = Tk_Width(tkwin), winHeight = Tk_Height(tkwin);
    bool strict = Tk_StrictMotif(tkwin) != 0;
    bool selected = (butPtr->flags & SELECTED) != 0;
    Kez_Bg bg = butPtr->normalBg;
    GC gc = butPtr->normalTextGC;
    if (butPtr->state == KEZ_STATE_DISABLED) {
        // Without a disabled colour the normal GC is kept here, and the stipple further down does
        // the greying.
        if (butPtr->disabledFg != nullptr && butPtr->disabledGC != None) {
            gc = butPtr->disabledGC;
        }
    } else if (butPtr->state == KEZ_STATE_ACTIVE && !strict &&
               butPtr->activeTextGC != None) {
        gc = butPtr->activeTextGC;
        bg = butPtr->activeBg;
    }
    // The selection background fills the window for a selected pushbutton in any state. A check or
    // radio button uses it only without its indicator and while not active, so that the active
    // background stays visible; with an indicator it colours the box or circle alone.
    if (selected && butPtr->selectBg != nullptr) {
        if (butPtr->state == KEZ_STATE_ACTIVE) {
            if (butPtr->kind == KIND_PUSH) {
                bg = butPtr->selectBg;
            }
        } else if (!butPtr->indicatorOn) {
            bg = butPtr->selectBg;
        }
    }
    int relief = butPtr->relief;
    // Where no indicator shows the selection, the relief does: a selected widget looks pressed in,
    // whatever its -relief says.
    if (butPtr->kind >= KIND_PUSH && !butPtr->indicatorOn && selected) {
        relief = TK_RELIEF_SUNKEN;
    }

    Pixmap pixmap = Tk_GetPixmap(butPtr->display, Tk_WindowId(tkwin),
                                 winWidth, winHeight, Tk_Depth(tkwin));
    Kez_Bg_FillRectangle(tkwin, pixmap, bg, 0, 0, winWidth, winHeight, 0,
                         TK_RELIEF_FLAT);

    int x, y, itemHeight;
    Tk_Image image = butPtr->image;
    if (selected && butPtr->selectImage != nullptr) {
        image = butPtr->selectImage;
    }
    // The test is on the normal image and not on the one chosen above, to agree with the branch
    // taken in ComputeButtonGeometry.
    if (butPtr->image != nullptr || butPtr->bitmap != None) {
        int width, height;
        if (butPtr->image != nullptr) {
            Tk_SizeOfImage(image, &width, &height);
        } else {
            Tk_SizeOfBitmap(butPtr->display, butPtr->bitmap, &width, &height);
        }
        // PlaceItem gets the size of the picture really drawn, so a selected image of another size
        // is anchored by its own size.
        PlaceItem(butPtr, width, height, relief, &x, &y);
        itemHeight = height;
        if (butPtr->image != nullptr) {
            // The image is cut to the pixmap by hand. For x = -5, an image 40 wide and a window 30
            // wide, drawing starts at column 5 of the image and 0 of the pixmap; the width becomes
            // 35 and then 30.
            int imageX = 0, imageY = 0, dx = x, dy = y;
            if (dx < 0) {
                imageX = -dx;
                width += dx;
                dx = 0;
            }
            if (dy < 0) {
                imageY = -dy;
                height += dy;
                dy = 0;
            }
            if (dx + width > winWidth) {
                width = winWidth - dx;
            }
            if (dy + height > winHeight) {
                height = winHeight - dy;
            }
            if (width > 0 && height > 0) {
                Tk_RedrawImage(image, imageX, imageY, width, height, pixmap,
                               dx, dy);
            }
        } else {
            // The bitmap serves as its own clip mask, so only its set bits are painted and the
            // background shows through the others. The clip origin has to move with the bitmap.
            XSetClipMask(butPtr->display, gc, butPtr->bitmap);
            XSetClipOrigin(butPtr->display, gc, x, y);
            XCopyPlane(butPtr->display, butPtr->bitmap, pixmap, gc, 0, 0,
                       static_cast<unsigned>(width),
                       static_cast<unsigned>(height), x, y, 1);
            // The GC may be shared with other widgets, so the clipping is taken off again; left in
            // place, it would also hide later text drawn with this GC.
            XSetClipOrigin(butPtr->display, gc, 0, 0);
            XSetClipMask(butPtr->display, gc, None);
        }
    } else {
        PlaceItem(butPtr, butPtr->textWidth, butPtr->textHeight, relief, &x,
                  &y);
        itemHeight = butPtr->textHeight;
        if (butPtr->textLayout != nullptr) {
            Kez_DrawTextLayout(butPtr->display, pixmap, gc, butPtr->textLayout,
                               x, y, 0, -1);
            Kez_UnderlineTextLayout(butPtr->display, pixmap, gc,
                                    butPtr->textLayout, x, y,
                                    butPtr->underline);
        }
    }
    if (HasIndicator(butPtr)) {
        // Centres the indicator on the item. With y = 5, a height of 16 and a size of 13, the
        // centre is 13 and the top is 7.
        int centre = y + itemHeight / 2;
        DrawIndicator(butPtr, pixmap, bg, x,
                      centre - butPtr->indicatorDiameter / 2);
    }

    int inset = butPtr->inset;
    // Covers the item with the background colour through the stipple, which leaves half of its
    // pixels. It is done before the bevel and the ring and kept inside the inset, so the borders
    // stay crisp. The size test keeps the unsigned casts below from wrapping.
    if (butPtr->state == KEZ_STATE_DISABLED && butPtr->disabledGC != None &&
        (butPtr->disabledFg == nullptr || butPtr->image != nullptr) &&
        winWidth > 2 * inset && winHeight > 2 * inset) {
        Kez_Bg stippleBg = (selected && !butPtr->indicatorOn &&
                            butPtr->selectBg != nullptr)
                               ? butPtr->selectBg
                               : butPtr->normalBg;
        // The stipple must match what was filled behind the item, which is the selection
        // background for a selected widget without an indicator.
        XSetForeground(butPtr->display, butPtr->disabledGC,
                       Kez_Bg_BorderColor(stippleBg)->pixel);
        XFillRectangle(butPtr->display, pixmap, butPtr->disabledGC, inset,
                       inset, static_cast<unsigned>(winWidth - 2 * inset),
                       static_cast<unsigned>(winHeight - 2 * inset));
        // Puts the colour back to the one recorded in gcKeys, so that UpdateGC's comparison holds
        // and other users of the GC are not affected.
        XSetForeground(butPtr->display, butPtr->disabledGC,
                       Kez_Bg_BorderColor(butPtr->normalBg)->pixel);
    }

    int hl = butPtr->highlightWidth;
    if (relief != TK_RELIEF_FLAT && winWidth > 2 * hl && winHeight > 2 * hl) {
        int bevelInset = hl;
        // A button marked as default gets a thin sunken ring 2 pixels inside the highlight, and
        // its bevel moves in to 5 pixels. With a highlight of 2 the ring is at 4 and the bevel at
        // 7.
        if (butPtr->defaultState == KEZ_STATE_ACTIVE) {
            int ring = hl + 2;
            if (winWidth > 2 * ring && winHeight > 2 * ring) {
                Kez_Bg_DrawRectangle(tkwin, pixmap, bg, ring, ring,
                                     winWidth - 2 * ring,
                                     winHeight - 2 * ring, 1,
                                     TK_RELIEF_SUNKEN);
            }
            bevelInset = hl + 5;
        }
        // Tested again, because the inset has grown and a small window may have no room left for
        // the bevel.
        if (winWidth > 2 * bevelInset && winHeight > 2 * bevelInset) {
            Kez_Bg_DrawRectangle(tkwin, pixmap, bg, bevelInset, bevelInset,
                                 winWidth - 2 * bevelInset,
                                 winHeight - 2 * bevelInset,
                                 butPtr->borderWidth, relief);
        }
    }
    if (hl > 0) {
        if (butPtr->flags & GOT_FOCUS) {
            GC focusGC = Tk_GCForColor(butPtr->highlightColorPtr, pixmap);
            Tk_DrawFocusHighlight(tkwin, focusGC, hl, pixmap);
        } else {
            Kez_Bg_DrawFocus(tkwin, butPtr->highlightBg, hl, pixmap);
        }
    }
    XCopyArea(butPtr->display, pixmap, Tk_WindowId(tkwin), butPtr->copyGC, 0,
              0, static_cast<unsigned>(winWidth),
              static_cast<unsigned>(winHeight), 0, 0);
    Tk_FreePixmap(butPtr->display, pixmap);
}

// Releases what the record owns. It is called through Tcl_EventuallyFree, so it runs only when no
// widget command or creation still holds the record, which may be some time after the window is
// gone. That is why the display is kept in the record.
void DestroyButton(char *memPtr)
{
    auto *butPtr = reinterpret_cast<Button *>(memPtr);
    Display *display = butPtr->display;
    for (GC gc : {butPtr->normalTextGC, butPtr->activeTextGC,
                  butPtr->disabledGC, butPtr->copyGC}) {
        if (gc != None) {
            Tk_FreeGC(display, gc);
        }
    }
    if (butPtr->gray != None) {
        Tk_FreeBitmap(display, butPtr->gray);
    }
    FreeCheckPictures(butPtr);
    Kez_FreeTextLayout(butPtr->textLayout);
    Kez_FreeOptions(configSpecs, memPtr, display, kKindBits[butPtr->kind]);
    // The variable name may have come from the window's name, which the
    // options do not know of.
    Kez_Free(butPtr->selVarName);
    if (butPtr->selVarObj != nullptr) {
        Tcl_DecrRefCount(butPtr->selVarObj);
    }
    Kez_Free(butPtr);
}

void ButtonEventProc(ClientData clientData, XEvent *eventPtr)
{
    auto *butPtr = static_cast<Button *>(clientData);
    switch (eventPtr->type) {
    case Expose:
        // Exposures come in a series whose count runs down to 0; redrawing at the last one is
        // enough, because the whole window is painted.
        if (eventPtr->xexpose.count == 0) {
            EventuallyRedraw(butPtr);
        }
        break;
    case ConfigureNotify:
        // A new size moves the anchored item, so the content has to be drawn again even where
        // nothing was exposed.
        EventuallyRedraw(butPtr);
        break;
    case FocusIn:
    case FocusOut:
        if (KezClassicTrackFocus(eventPtr, &butPtr->flags, GOT_FOCUS) &&
            butPtr->highlightWidth > 0) {
            EventuallyRedraw(butPtr);
        }
        break;
    case DestroyNotify:
        if (butPtr->tkwin == nullptr) {
            break;
        }
        // Cleared first, because deleting the command calls ButtonCmdDeletedProc, which would
        // otherwise destroy the window a second time. It also tells callers further up the stack
        // that the widget is gone.
        butPtr->tkwin = nullptr;
        Tcl_DeleteCommandFromToken(butPtr->interp, butPtr->widgetCmd);
        // The queued call holds the record as its client data and must not run after the record
        // has been freed.
        if (butPtr->flags & REDRAW_PENDING) {
            Tcl_CancelIdleCall(DisplayButton, butPtr);
            butPtr->flags &= ~REDRAW_PENDING;
        }
        // This has to happen before the record is handed over for freeing, since the traces also
        // carry its address and the variables may live on.
        UntraceVariables(butPtr);
        Tcl_EventuallyFree(butPtr, DestroyButton);
        break;
    default:
        break;
    }
}

// Runs when the widget command is deleted, by a script or by the window's own destruction. In the
// first case it destroys the window, whose DestroyNotify does the remaining cleanup; in the second
// tkwin is already null and nothing is left to do.
void ButtonCmdDeletedProc(ClientData clientData)
{
    auto *butPtr = static_cast<Button *>(clientData);
    if (butPtr->tkwin != nullptr) {
        Tk_DestroyWindow(butPtr->tkwin);
    }
}

// Keeps SELECTED in step with the variable. Every radio button of a group traces the same
// variable, so one write selects one button and clears the others without their knowing of each
// other.
char *ButtonVarProc(ClientData clientData, Tcl_Interp *interp, const char *,
                    const char *, int flags)
{
    auto *butPtr = static_cast<Button *>(clientData);
    if (butPtr->tkwin == nullptr) {
        return nullptr;
    }
    if (flags & TCL_TRACE_UNSETS) {
        butPtr->flags &= ~SELECTED;
        // Unsetting the variable removes its traces too, so the trace is set again by name and the
        // widget notices when the variable is next written. This is left out when the interpreter
        // itself is going away.
        if ((flags & TCL_TRACE_DESTROYED) && !(flags & TCL_INTERP_DESTROYED)) {
            Tcl_TraceVar2(interp, butPtr->selVarName, nullptr, kTraceFlags,
                          ButtonVarProc, butPtr);
        }
        EventuallyRedraw(butPtr);
        return nullptr;
    }
    // The name value exists from the first configure, before any trace.
    Tcl_Obj *valueObj = Tcl_ObjGetVar2(interp, butPtr->selVarObj, nullptr,
                                       TCL_GLOBAL_ONLY);
    const char *value = (valueObj != nullptr) ? Tcl_GetString(valueObj) : "";
    // Redraws only when the selection flips. In a group of ten radio buttons, a change of choice
    // repaints two of them.
    bool equal = strcmp(value, SelectValue(butPtr)) == 0;
    if (equal && !(butPtr->flags & SELECTED)) {
        butPtr->flags |= SELECTED;
    } else if (!equal && (butPtr->flags & SELECTED)) {
        butPtr->flags &= ~SELECTED;
    } else {
        return nullptr;
    }
    EventuallyRedraw(butPtr);
    return nullptr;
}

// Copies a new value of the variable into the text, lays the widget out again and queues a redraw,
// so the widget may ask for another size.
char *ButtonTextVarProc(ClientData clientData, Tcl_Interp *interp,
                        const char *, const char *, int flags)
{
    auto *butPtr = static_cast<Button *>(clientData);
    if (butPtr->tkwin == nullptr) {
        return nullptr;
    }
    if (flags & TCL_TRACE_UNSETS) {
        if ((flags & TCL_TRACE_DESTROYED) && !(flags & TCL_INTERP_DESTROYED)) {
            // An unset variable is brought back with the text on display. It is written before the
            // trace is set, so the write does not call this procedure again.
            Tcl_SetVar2(interp, butPtr->textVarName, nullptr, butPtr->text,
                        TCL_GLOBAL_ONLY);
            Tcl_TraceVar2(interp, butPtr->textVarName, nullptr, kTraceFlags,
                          ButtonTextVarProc, butPtr);
        }
        return nullptr;
    }
    const char *value =
        Tcl_GetVar2(interp, butPtr->textVarName, nullptr, TCL_GLOBAL_ONLY);
    char *copy = Kez_AssertStrdup((value != nullptr) ? value : "");
    Kez_Free(butPtr->text);
    butPtr->text = copy;
    ComputeButtonGeometry(butPtr);
    EventuallyRedraw(butPtr);
    return nullptr;
}

// Writes VALUE into the widget's variable.  The write runs traces that may
// destroy the widget: the caller holds the record.
int SetVariable(Tcl_Interp *interp, Button *butPtr, const char *value,
                int flags)
{
    // SELECTED is not touched here; the write fires ButtonVarProc, which updates it and queues the
    // redraw. The variable may also end up with another value if some other trace changes it, and
    // the bit then follows that value.
    if (Tcl_SetVar2(interp, butPtr->selVarName, nullptr, value,
                    TCL_GLOBAL_ONLY | flags) == nullptr) {
        return TCL_ERROR;
    }
    return TCL_OK;
}

// The value a toggle or a pushbutton's invoke writes.
const char *ToggledValue(const Button *butPtr)
{
    // Returns the field as it is, possibly null, so callers put an empty string in its place.
    if (butPtr->flags & SELECTED) {
        return butPtr->offValue;
    }
    return SelectValue(butPtr);
}

// Writes the variable first and then evaluates the command, so the command already sees the new
// selection. A disabled widget does nothing and reports success.
int InvokeOp(Tcl_Interp *interp, Button *butPtr)
{
    if (butPtr->state == KEZ_STATE_DISABLED) {
        return TCL_OK;
    }
    // The command is held: a trace of the variable may configure it away.
    Tcl_Obj *commandObj = butPtr->commandObj;
    if (commandObj != nullptr) {
        Tcl_IncrRefCount(commandObj);
    }
    int result = TCL_OK;
    if (butPtr->kind >= KIND_PUSH && butPtr->selVarName != nullptr) {
        const char *value;
        if (butPtr->kind == KIND_PUSH) {
            value = ToggledValue(butPtr);
        } else if (butPtr->kind == KIND_CHECK) {
            value = (butPtr->flags & SELECTED) ? butPtr->offValue
                                               : SelectValue(butPtr);
        } else {
            // Invoking a radio button that is already selected writes the same value again and
            // still runs the command.
            value = SelectValue(butPtr);
        }
        result = SetVariable(interp, butPtr, value ? value : "",
                             TCL_LEAVE_ERR_MSG);
        // A write can succeed and still destroy the widget through a trace. That is reported as an
        // error, and the command is not run.
        if (result == TCL_OK && butPtr->tkwin == nullptr) {
            Tcl_SetObjResult(interp,
                             Tcl_NewStringObj("the widget was destroyed by a "
                                              "trace of its variable",
                                              -1));
            result = TCL_ERROR;
        }
    }
    if (result == TCL_OK && commandObj != nullptr) {
        // The result of the command becomes the result of invoke. The command may destroy the
        // widget, so nothing after this line reads the record.
        result = Tcl_EvalObjEx(interp, commandObj, TCL_EVAL_GLOBAL);
    }
    if (commandObj != nullptr) {
        Tcl_DecrRefCount(commandObj);
    }
    return result;
}

// Switches between the normal and the active look four times, 50 milliseconds apart. The count is
// even, so the widget ends in the state it began in: normal, active, normal, active, normal.
void FlashOp(Button *butPtr)
{
    if (butPtr->state == KEZ_STATE_DISABLED) {
        return;
    }
    for (int i = 0; i < 4; i++) {
        if (butPtr->state == KEZ_STATE_NORMAL) {
            butPtr->state = KEZ_STATE_ACTIVE;
            Kez_Bg_SetFromBackground(butPtr->tkwin, butPtr->activeBg);
        } else {
            butPtr->state = KEZ_STATE_NORMAL;
            Kez_Bg_SetFromBackground(butPtr->tkwin, butPtr->normalBg);
        }
        // Drawn directly, because Tcl_Sleep blocks without running idle calls. An idle redraw
        // queued earlier is then cancelled as no longer needed, and XFlush sends the requests out
        // before the pause.
        DisplayButton(butPtr);
        Tcl_CancelIdleCall(DisplayButton, butPtr);
        butPtr->flags &= ~REDRAW_PENDING;
        XFlush(butPtr->display);
        Tcl_Sleep(50);
    }
}

// Dispatches on the first letter and then on the full test of the name. An operation that does not
// belong to the kind, such as flash on a label, leaves the switch like an unknown one and gets the
// message listing what the kind accepts.
int ButtonOps(Button *butPtr, Tcl_Interp *interp, int objc,
              Tcl_Obj *const *objv)
{
    int length;
    const char *op = Tcl_GetStringFromObj(objv[1], &length);
    int kind = butPtr->kind;
    int kindBit = kKindBits[kind];
    char *record = reinterpret_cast<char *>(butPtr);

    switch (op[0]) {
    case 'c':
        if (KezClassicIsOp(op, length, "cget", 2)) {
            if (objc != 3) {
                return KezClassicWrongArgs(interp, objv[0], " cget option\"");
            }
            return Kez_ConfigureValueFromObj(interp, butPtr->tkwin,
                                             configSpecs, record, objv[2],
                                             kindBit);
        }
        if (KezClassicIsOp(op, length, "configure", 2)) {
            // Without an option this describes all of them, and with one name just that option;
            // from four words on there are options to set.
            if (objc <= 3) {
                return Kez_ConfigureInfoFromObj(
                    interp, butPtr->tkwin, configSpecs, record,
                    (objc == 3) ? objv[2] : nullptr, kindBit);
            }
            // Skips the widget name and the operation. The flag restricts the pass to the given
            // options, so the others keep their values instead of returning to defaults.
            return ConfigureButton(interp, butPtr, objc - 2, objv + 2,
                                   KEZ_OPT_OBJV_ONLY);
        }
        break;
    case 'd':
        if (kind >= KIND_PUSH && KezClassicIsOp(op, length, "deselect", 1)) {
            if (objc > 2) {
                return KezClassicWrongArgs(interp, objv[0], " deselect\"");
            }
            // The variable belongs to the whole group, so it is emptied only if this button is the
            // selected one; otherwise the call would clear the choice of another button.
            if (kind == KIND_RADIO) {
                if (butPtr->flags & SELECTED) {
                    return SetVariable(interp, butPtr, "", TCL_LEAVE_ERR_MSG);
                }
                return TCL_OK;
            }
            return SetVariable(interp, butPtr, butPtr->offValue,
                               TCL_LEAVE_ERR_MSG);
        }
        break;
    case 'f':
        if (kind != KIND_LABEL && KezClassicIsOp(op, length, "flash", 1)) {
            if (objc > 2) {
                return KezClassicWrongArgs(interp, objv[0], " flash\"");
            }
            FlashOp(butPtr);
            return TCL_OK;
        }
        break;
    case 'i':
        if (kind != KIND_LABEL && KezClassicIsOp(op, length, "invoke", 1)) {
            if (objc > 2) {
                return KezClassicWrongArgs(interp, objv[0], " invoke\"");
            }
            return InvokeOp(interp, butPtr);
        }
        break;
    case 's':
        if (kind >= KIND_PUSH && KezClassicIsOp(op, length, "select", 1)) {
            if (objc > 2) {
                return KezClassicWrongArgs(interp, objv[0], " select\"");
            }
            return SetVariable(interp, butPtr, SelectValue(butPtr),
                               TCL_LEAVE_ERR_MSG);
        }
        break;
    case 't':
        if (kind == KIND_PUSH && KezClassicIsOp(op, length, "toggle", 2)) {
            if (objc > 2) {
                return KezClassicWrongArgs(interp, objv[0], " toggle\"");
            }
            const char *value = ToggledValue(butPtr);
            return SetVariable(interp, butPtr, value ? value : "", 0);
        }
        break;
    default:
        break;
    }
    // The name and the list are appended here for every failed match, so a kind that gains an
    // operation needs its entry in kOptionLists changed too.
    Tcl_AppendResult(interp, "bad option \"", op, "\": must be ",
                     kOptionLists[kind], (char *)nullptr);
    return TCL_ERROR;
}

int ButtonWidgetCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                    Tcl_Obj *const *objv)
{
    auto *butPtr = static_cast<Button *>(clientData);
    if (objc < 2) {
        return KezClassicWrongArgs(interp, objv[0], " option ?arg arg ...?\"");
    }
    // An operation can run scripts that destroy the widget. Holding the record keeps its memory
    // valid until the operation has returned, even if DestroyNotify arrives in between.
    Tcl_Preserve(butPtr);
    int result = ButtonOps(butPtr, interp, objc, objv);
    Tcl_Release(butPtr);
    return result;
}

// Creates the window, record and command of one widget, and applies the defaults and the given
// options. On success the result is the path name; on failure the error is left in the
// interpreter.
int CreateButton(Tcl_Interp *interp, int objc, Tcl_Obj *const *objv,
                 int kind)
{
    if (objc < 2) {
        return KezClassicWrongArgs(interp, objv[0], " pathName ?options?\"");
    }
    // The bindings are loaded with the first widget of any kind. The existence of one of their
    // procedures serves as the mark that this has been done in the interpreter.
    if (!Kez_CommandExists(interp, "::kez::Button::Up") &&
        Kez_SourceLibraryScript(interp, "kezPushButton.tcl") != TCL_OK) {
        Tcl_AppendObjToErrorInfo(
            interp, Tcl_ObjPrintf("\n    (while loading bindings for %.50s)",
                                  Tcl_GetString(objv[0])));
        return TCL_ERROR;
    }
    Tk_Window mainWin = Tk_MainWindow(interp);
    if (mainWin == nullptr) {
        return TCL_ERROR;
    }
    Tk_Window tkwin = Tk_CreateWindowFromPath(interp, mainWin,
                                              Tcl_GetString(objv[1]),
                                              nullptr);
    if (tkwin == nullptr) {
        return TCL_ERROR;
    }
    // The zeroed memory matters: the first configure reads the GCs, strings, images and cached
    // pictures before setting them, and takes null to mean not there yet.
    auto *butPtr = static_cast<Button *>(Kez_AssertCalloc(1, sizeof(Button)));
    butPtr->tkwin = tkwin;
    butPtr->display = Tk_Display(tkwin);
    butPtr->interp = interp;
    butPtr->widgetCmd =
        Tcl_CreateObjCommand(interp, Tk_PathName(tkwin), ButtonWidgetCmd,
                             butPtr, ButtonCmdDeletedProc);
    butPtr->kind = kind;
    // Starting values for fields that a kind may have no option row for. A label has no -state and
    // stays normal, and the kinds other than button have no -default and so never show the ring.
    butPtr->underline = -1;
    butPtr->state = KEZ_STATE_NORMAL;
    butPtr->relief = TK_RELIEF_FLAT;
    butPtr->anchor = TK_ANCHOR_CENTER;
    butPtr->justify = TK_JUSTIFY_CENTER;
    butPtr->defaultState = KEZ_STATE_DISABLED;

    Tk_SetClass(tkwin, kClassNames[kind]);
    Kez_SetWindowInstanceData(tkwin, butPtr);
    // Installed before the first configure, so that a script which destroys the window during it
    // still reaches the cleanup in ButtonEventProc.
    Tk_CreateEventHandler(tkwin,
                          ExposureMask | StructureNotifyMask | FocusChangeMask,
                          ButtonEventProc, butPtr);

    Tcl_Preserve(butPtr);
    int result = ConfigureButton(interp, butPtr, objc - 2, objv + 2, 0);
    // Two failures end here. The pass may succeed although a trace destroyed the window, which
    // needs a message of its own; or it may fail with the window still there, which then has to be
    // dealt with. The record is released only afterwards, because tkwin is read from it.
    if (result != TCL_OK || butPtr->tkwin == nullptr) {
        if (result == TCL_OK) {
            Tcl_SetObjResult(interp,
                             Tcl_ObjPrintf("window \"%s\" was destroyed while "
                                           "it was configured",
                                           Tcl_GetString(objv[1])));
        } else if (butPtr->tkwin != nullptr) {
            KezClassicFailCreation(interp, butPtr->tkwin);
        }
        Tcl_Release(butPtr);
        return TCL_ERROR;
    }
    Tcl_Release(butPtr);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(Tk_PathName(tkwin), -1));
    return TCL_OK;
}

// One instance per kind gives each command its own procedure with the kind fixed at compile time,
// so the command table needs no client data.
template <int kind>
int KindCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    return CreateButton(interp, objc, objv, kind);
}

} // namespace

// Registers button, pushbutton, checkbutton, radiobutton and label in
// ::kez::tk, stopping at the first failure.
extern "C" int Kez_ButtonCmdInitProc(Tcl_Interp *interp)
{
    // Static, so the table still exists after this procedure returns. The count passed below has
    // to match its number of entries.
    static Kez_CmdSpec cmdSpecs[] = {
        {"button", KindCmd<KIND_BUTTON>, nullptr, nullptr},
        {"pushbutton", KindCmd<KIND_PUSH>, nullptr, nullptr},
        {"checkbutton", KindCmd<KIND_CHECK>, nullptr, nullptr},
        {"radiobutton", KindCmd<KIND_RADIO>, nullptr, nullptr},
        {"label", KindCmd<KIND_LABEL>, nullptr, nullptr},
    };
    return Kez_InitCmds(interp, "::kez::tk", cmdSpecs, 5);
}
