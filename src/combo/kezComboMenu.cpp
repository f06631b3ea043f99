/*
 * kezComboMenu.cpp --
 *
 *	The combo menu (a drop-down, an override-redirect top-level) and the
 *	combo view (the same list as a child window): items of five types in
 *	shared styles, their variables, sorting and text search, the layout
 *	of rows in up to four sub-columns with optional scrollbars managed by
 *	the menu, drawing through one pixmap per redraw, the instance command
 *	and the posting protocol through which every other drop-down shows a
 *	menu below itself, at a point or as a cascade.
 */

#include <algorithm>
#include <climits>
#include <cstring>
#include <unordered_set>
#include <vector>

#include <tkInt.h>

#include "kez.h"
#include "kezComboEdit.h"
#include "kezComboHold.h"
#include "kezComboList.h"
#include "kezComboMenu.h"
#include "kezComboScroll.h"
#include "kezComboVarOpt.h"
#include "kezGrMisc.h"
#include "kezOp.h"
#include "kezPictGlyph.h"
#include "kezSwitch.h"
#include "kezTagsInt.h"
#include "kezText.h"
#include "kezUtil.h"
#include "kezWindow.h"

namespace {

// Gap between neighbouring non-empty columns of a row.
constexpr int COLUMN_GAP = 3;
// Height of a separator row.
constexpr int SEPARATOR_HEIGHT = 8;
// Scrollbar sizes are capped when the visible items are computed.
constexpr int MAX_SCROLLBAR_SIZE = 100;

// The menu being sorted, read by the comparison procedure.
ComboMenu *comboMenuInstance = nullptr;

void EventuallyRedraw(ComboMenu *comboPtr);
void EventuallyRedrawItem(ComboMenuItem *itemPtr);
void UnpostCascade(ComboMenu *comboPtr);
void CascadeEventProc(ClientData clientData, XEvent *eventPtr);

// The record outlives its window: DestroyNotify passes it to Tcl_EventuallyFree, so while
// something preserves it a null tkwin is the sign that the menu was destroyed. Code that ran a
// script, a variable trace or a binding has to test this before it uses the window again.
bool IsDead(const ComboMenu *comboPtr)
{
    return comboPtr->tkwin == nullptr;
}

// Work of the event loop stops once a script it ran destroyed the menu or
// deleted its interpreter.
bool IsGone(const ComboMenu *comboPtr)
{
    return IsDead(comboPtr) || Tcl_InterpDeleted(comboPtr->interp);
}

using Widget = KezComboWidget<ComboMenu>;

// Callers use this when their result so far is TCL_OK, so that a message already left by a failing
// option or script is not overwritten. They return their own TCL_ERROR or null and ignore the
// pointer given back here.
Tcl_Obj *GoneError(Tcl_Interp *interp)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(
        "the combomenu was destroyed by a script it ran", -1));
    return nullptr;
}

//
// Custom options.
//

void SetText(ComboMenuItem *itemPtr, const char *text);
void ReleaseText(ComboMenuItem *itemPtr);
void ReleaseIcon(ComboMenu *comboPtr, ComboIcon *iconPtr);

// What the shared item options need of this widget.
struct ItemTraits {
    using Item = ComboMenuItem;
    using Style = ComboMenuStyle;
    // Null tells the shared option code that there are no tags to look after. That is so for an
    // item that was given none, and for the time DeleteItems runs: it has taken its items out of
    // the tags in advance and raised CM_UNTAGGED to spare a walk over the tags for each item.
    static Kez_Tags *Tags(ComboMenuItem *itemPtr)
    {
        ComboMenu *comboPtr = itemPtr->comboPtr;
        return ((comboPtr->flags & CM_UNTAGGED) ||
                !(itemPtr->flags & ITEM_TAGGED))
                   ? nullptr
                   : &comboPtr->tags;
    }
    static void SetText(ComboMenuItem *itemPtr, const char *text)
    {
        ::SetText(itemPtr, text);
    }
    static void ReleaseText(ComboMenuItem *itemPtr)
    {
        ::ReleaseText(itemPtr);
    }
    static void ReleaseIcon(ComboMenuItem *itemPtr, ComboIcon *iconPtr)
    {
        ::ReleaseIcon(itemPtr->comboPtr, iconPtr);
    }
};

using ItemOptions = KezComboItemOptions<ItemTraits>;

// The offset of -state leads to the item's whole flags word, which also holds the type, the
// selection mark and the bookkeeping bits. The new state therefore goes in through
// ITEM_STATE_MASK, and the record is cast to the item as well because the menu's active pointer
// may have to follow.
int StateParse(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
               char *record, int offset, int)
{
    auto &flags = *reinterpret_cast<unsigned int *>(record + offset);
    const char *s = Tcl_GetString(objPtr);
    unsigned int state;
    if (strcmp(s, "normal") == 0) {
        state = ITEM_NORMAL;
    } else if (strcmp(s, "disabled") == 0) {
        state = ITEM_DISABLED;
    } else if (strcmp(s, "hidden") == 0) {
        state = ITEM_HIDDEN;
    } else {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "unknown state \"%s\": should be normal, disabled, or hidden.",
            s));
        return TCL_ERROR;
    }
    // The three states are single bits of which one is set at a time, so finding the wanted bit
    // means that nothing changes and the active item is left alone.
    if (flags & state) {
        return TCL_OK;
    }
    auto *itemPtr = reinterpret_cast<ComboMenuItem *>(record);
    flags = (flags & ~ITEM_STATE_MASK) | state;
    // A disabled or hidden item can't stay the active one. Without this the item would still count
    // as active for the keywords next and previous and for a later posting, which activates an
    // item just when there is no active one.
    if (itemPtr->comboPtr->activePtr == itemPtr && state != ITEM_NORMAL) {
        itemPtr->comboPtr->activePtr = nullptr;
    }
    return TCL_OK;
}

Tcl_Obj *StatePrint(ClientData, Tcl_Interp *, Tk_Window, char *record,
                    int offset, int)
{
    unsigned int flags = *reinterpret_cast<unsigned int *>(record + offset);
    const char *s = "???";
    if (flags & ITEM_NORMAL) {
        s = "normal";
    } else if (flags & ITEM_DISABLED) {
        s = "disabled";
    } else if (flags & ITEM_HIDDEN) {
        s = "hidden";
    }
    return Tcl_NewStringObj(s, -1);
}

Kez_CustomOption stateOption = {StateParse, StatePrint, nullptr, nullptr};

// Takes a whole flags word and masks it here, so callers can pass an item's flags as they are. The
// plain item bears the bit ITEM_BUTTON but is called "command" in scripts, both here and in
// GetTypeFromObj; the two lists of names have to stay in step.
const char *NameOfType(unsigned int flags)
{
    switch (flags & ITEM_TYPE_MASK) {
    case ITEM_BUTTON: return "command";
    case ITEM_RADIOBUTTON: return "radiobutton";
    case ITEM_CHECKBUTTON: return "checkbutton";
    case ITEM_CASCADE: return "cascade";
    case ITEM_SEPARATOR: return "separator";
    default: return "???";
    }
}

// A type word: at least two characters of one of the five names.
int GetTypeFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr, unsigned int *typePtr)
{
    int length;
    const char *s = Tcl_GetStringFromObj(objPtr, &length);
    static const struct { const char *name; unsigned int type; } types[] = {
        {"command", ITEM_BUTTON},         {"cascade", ITEM_CASCADE},
        {"checkbutton", ITEM_CHECKBUTTON}, {"radiobutton", ITEM_RADIOBUTTON},
        {"separator", ITEM_SEPARATOR},
    };
    // The five names differ within their first two letters (co, ca, ch, ra, se), so two characters
    // decide the type: "ch" gives checkbutton, while "c" alone would fit three names and is
    // refused. A word longer than the name fails too, since strncmp then compares the name's
    // terminating zero with a character.
    if (length >= 2) {
        for (const auto &t : types) {
            if (strncmp(s, t.name, length) == 0) {
                *typePtr = t.type;
                return TCL_OK;
            }
        }
    }
    if (interp != nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "unknown item type \"%s\": should be command, checkbutton, "
            "cascade, radiobutton, or separator.", s));
    }
    return TCL_ERROR;
}

int TypeParse(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
              char *record, int offset, int)
{
    auto &flags = *reinterpret_cast<unsigned int *>(record + offset);
    unsigned int type;
    if (GetTypeFromObj(interp, objPtr, &type) != TCL_OK) {
        return TCL_ERROR;
    }
    // The type shares the flags word with the state set by StateParse, so just the type bits are
    // exchanged.
    flags = (flags & ~ITEM_TYPE_MASK) | type;
    return TCL_OK;
}

Tcl_Obj *TypePrint(ClientData, Tcl_Interp *, Tk_Window, char *record,
                   int offset, int)
{
    return Tcl_NewStringObj(
        NameOfType(*reinterpret_cast<unsigned int *>(record + offset)), -1);
}

Kez_CustomOption typeOption = {TypeParse, TypePrint, nullptr, nullptr};

void DestroyStyle(ComboMenuStyle *stylePtr);

// Resolves the name in the menu's own style table, so an item can't use a style of another menu.
// An unknown name fails before anything is touched, and the item keeps the style it had.
int StyleParse(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
               char *record, int offset, int)
{
    auto *itemPtr = reinterpret_cast<ComboMenuItem *>(record);
    ComboMenu *comboPtr = itemPtr->comboPtr;
    auto &stylePtr = *reinterpret_cast<ComboMenuStyle **>(record + offset);
    const char *name = Tcl_GetString(objPtr);
    Kez_HashEntry *hPtr = Kez_FindHashEntry(&comboPtr->styleTable, name);
    if (hPtr == nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "can't find style \"%s\" in combomenu \"%s\"", name,
            Tk_PathName(comboPtr->tkwin)));
        return TCL_ERROR;
    }
    auto *newPtr = static_cast<ComboMenuStyle *>(Kez_GetHashValue(hPtr));
    // The new style is counted before the old one is let go. When both are the same style its
    // count goes, say, from 1 to 2 and back to 1; in the other order it would pass through 0 and
    // be destroyed while the item still uses it.
    newPtr->refCount++;
    ComboMenuStyle *oldPtr = stylePtr;
    stylePtr = newPtr;
    if (oldPtr != nullptr && oldPtr != &comboPtr->defStyle) {
        oldPtr->refCount--;
        // The last item to change over to another style takes its former style with it, name and
        // all. Deleting an item is different: DeleteItem lowers the count but leaves a style at
        // zero in the table, where a freshly created style also starts.
        if (oldPtr->refCount <= 0) {
            DestroyStyle(oldPtr);
        }
    }
    return TCL_OK;
}

// Styles are not released with the item's options: a deleted item lowers
// its style's count separately (see DeleteItem).
Kez_CustomOption styleOption = {StyleParse, ItemOptions::StylePrint, nullptr,
                                nullptr};

// The chain or a text changed: the order is made again when wanted.
void OrderChanged(ComboMenu *comboPtr)
{
    // Dropping CM_ORDER_WANTED along with CM_ORDER_CURRENT makes the next find walk the chain once
    // more before CurrentOrder spends a whole walk on the arrays. Any code that relinks items or
    // changes a text has to come through here, or a find would use stale positions or first bytes.
    comboPtr->flags &= ~(CM_ORDER_CURRENT | CM_ORDER_WANTED);
}

void ReleaseText(ComboMenuItem *itemPtr)
{
    OrderChanged(itemPtr->comboPtr);
    KezComboReleaseText(&itemPtr->comboPtr->textTable, itemPtr,
                        itemPtr->text);
    // An item's text is kept non-null: it starts as kezComboNoText and goes back to it here.
    // Layout, drawing and searching read text[0] without a null test and rely on that.
    itemPtr->text = kezComboNoText;
}

void SetText(ComboMenuItem *itemPtr, const char *text)
{
    ReleaseText(itemPtr);
    itemPtr->text =
        KezComboEnterText(&itemPtr->comboPtr->textTable, itemPtr, text);
}

Kez_CustomOption textOption = {ItemOptions::TextParse, ItemOptions::TextPrint,
                               ItemOptions::TextFree, nullptr};

// Called when one of the images in the icon table changes. The client data is the menu and not the
// icon, so the callback can't tell which one changed: it marks the items that show an icon or
// image for measuring and reads the size of every entry in the table again.
void IconChangedProc(ClientData clientData, int, int, int, int, int, int)
{
    auto *comboPtr = static_cast<ComboMenu *>(clientData);
    // Sizes of every item using an icon are taken again.
    for (Kez_ChainLink *l = comboPtr->items.head; l != nullptr; l = l->next) {
        auto *itemPtr = static_cast<ComboMenuItem *>(l->clientData);
        if (itemPtr->icon != nullptr || itemPtr->image != nullptr) {
            itemPtr->flags |= ITEM_GEOMETRY;
        }
    }
    // The sizes cached in the icon records must be renewed before the next layout, because
    // MeasureItem copies them and does not ask the image. They are kept as shorts, hence the cap:
    // an image 40000 pixels wide is recorded as 32767.
    Kez_HashSearch iter;
    for (Kez_HashEntry *h = Kez_FirstHashEntry(&comboPtr->iconTable, &iter);
         h != nullptr; h = Kez_NextHashEntry(&iter)) {
        auto *iconPtr = static_cast<ComboIcon *>(Kez_GetHashValue(h));
        int w, hh;
        Tk_SizeOfImage(iconPtr->tkImage, &w, &hh);
        iconPtr->width = static_cast<short>(std::min(w, SHRT_MAX));
        iconPtr->height = static_cast<short>(std::min(hh, SHRT_MAX));
    }
    // The rows may change height and the columns width, so a redraw alone is not enough;
    // RedrawMenu sees the pending layout and computes the rows first.
    comboPtr->flags |= CM_LAYOUT_PENDING | CM_VIEW_CHANGED;
    EventuallyRedraw(comboPtr);
}

void ReleaseIcon(ComboMenu *comboPtr, ComboIcon *iconPtr)
{
    KezComboReleaseIcon(&comboPtr->iconTable, iconPtr);
}

// The menu's own window: a configure may run on a temporary one.
int GetIcon(Tcl_Interp *interp, ComboMenu *comboPtr, const char *name,
            ComboIcon **iconPtrPtr)
{
    return KezComboGetIcon(interp, &comboPtr->iconTable, comboPtr->tkwin,
                           name, IconChangedProc, comboPtr, iconPtrPtr);
}

int IconParse(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
              char *record, int offset, int)
{
    auto *itemPtr = reinterpret_cast<ComboMenuItem *>(record);
    auto &iconPtr = *reinterpret_cast<ComboIcon **>(record + offset);
    const char *name = Tcl_GetString(objPtr);
    ComboIcon *newPtr = nullptr;
    // The new icon is fetched before the old one is released. A name that can't be found leaves
    // the item with its present icon, and setting the same name again does not drop the last use
    // of an image just to make it anew. An empty name skips the lookup and clears the icon.
    if (name[0] != '\0' &&
        GetIcon(interp, itemPtr->comboPtr, name, &newPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    ReleaseIcon(itemPtr->comboPtr, iconPtr);
    iconPtr = newPtr;
    return TCL_OK;
}

Kez_CustomOption iconOption = {IconParse, ItemOptions::IconPrint,
                               ItemOptions::IconFree, nullptr};

int TagsParse(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
              char *record, int, int)
{
    auto *itemPtr = reinterpret_cast<ComboMenuItem *>(record);
    Kez_Tags *tagsPtr = &itemPtr->comboPtr->tags;
    int objc;
    Tcl_Obj **objv;
    // The list is split before the old tags are removed, so a malformed list fails with the item's
    // tags unchanged.
    if (Tcl_ListObjGetElements(interp, objPtr, &objc, &objv) != TCL_OK) {
        return TCL_ERROR;
    }
    // The option replaces the item's tags and does not add to them. The walk over the tags is
    // skipped for an item without ITEM_TAGGED, which keeps making many untagged items cheap.
    if (itemPtr->flags & ITEM_TAGGED) {
        Kez_Tags_ClearTagsFromItem(tagsPtr, itemPtr);
    }
    for (int i = 0; i < objc; i++) {
        const char *tag = Tcl_GetString(objv[i]);
        // Tags that hold for items without being stored are passed over silently, so a list read
        // back with them in it can be set again.
        if (KezComboImplicitTag(tag)) {
            continue;
        }
        const char *problem = KezComboBadTag(tag);
        if (problem != nullptr) {
            Tcl_AppendObjToObj(Tcl_GetObjResult(interp),
                               Tcl_ObjPrintf(problem, tag));
            continue;
        }
        Kez_Tags_AddItemToTag(tagsPtr, tag, itemPtr);
        itemPtr->flags |= ITEM_TAGGED;
    }
    return TCL_OK;
}

Kez_CustomOption tagsOption = {TagsParse, ItemOptions::TagsPrint,
                               ItemOptions::TagsFree, nullptr};

char *ItemVarTraceProc(ClientData clientData, Tcl_Interp *interp,
                       const char *name1, const char *name2, int flags);

void UntraceItemVar(ComboMenuItem *itemPtr)
{
    KezUntraceVar(itemPtr->comboPtr->interp, itemPtr->varNameObjPtr,
                       ItemVarTraceProc, itemPtr);
}

int VariableParse(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
                  char *record, int, int)
{
    auto *itemPtr = reinterpret_cast<ComboMenuItem *>(record);
    bool none = Tcl_GetString(objPtr)[0] == '\0';
    // The name is checked while the old trace still stands: a bad one returns an error and the
    // item goes on following its former variable.
    if (!none && KezCheckVarName(interp, objPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    // The trace is removed by the variable's name, so this has to come before the name object is
    // released and cleared below.
    UntraceItemVar(itemPtr);
    if (itemPtr->varNameObjPtr != nullptr) {
        Tcl_DecrRefCount(itemPtr->varNameObjPtr);
        itemPtr->varNameObjPtr = nullptr;
    }
    if (none) {
        return TCL_OK;
    }
    itemPtr->varNameObjPtr = objPtr;
    // The reference is taken before the trace is set, since from then on ItemVarTraceProc and
    // UntraceItemVar read the name from the item.
    Tcl_IncrRefCount(objPtr);
    KezTraceVar(interp, objPtr, ItemVarTraceProc, itemPtr);
    return TCL_OK;
}

Tcl_Obj *VariablePrint(ClientData, Tcl_Interp *, Tk_Window, char *record,
                       int, int)
{
    auto *itemPtr = reinterpret_cast<ComboMenuItem *>(record);
    return (itemPtr->varNameObjPtr != nullptr) ? itemPtr->varNameObjPtr
                                               : Tcl_NewObj();
}

void VariableFree(ClientData, Display *, char *record, int)
{
    auto *itemPtr = reinterpret_cast<ComboMenuItem *>(record);
    // The same order as in VariableParse: untrace while the name is there, then release it. The
    // pointer is cleared so that a later pass over the options finds nothing to release, and
    // ItemVarTraceProc returns early when it sees null.
    UntraceItemVar(itemPtr);
    if (itemPtr->varNameObjPtr != nullptr) {
        Tcl_DecrRefCount(itemPtr->varNameObjPtr);
        itemPtr->varNameObjPtr = nullptr;
    }
}

Kez_CustomOption variableOption = {VariableParse, VariablePrint,
                                   VariableFree, nullptr};

int RestrictParse(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
                  char *record, int offset, int)
{
    auto &flags = *reinterpret_cast<unsigned int *>(record + offset);
    const char *s = Tcl_GetString(objPtr);
    unsigned int bits;
    if (strcmp(s, "none") == 0) {
        bits = 0;
    } else if (strcmp(s, "min") == 0) {
        bits = CM_RESTRICT_MIN;
    } else if (strcmp(s, "max") == 0) {
        bits = CM_RESTRICT_MAX;
    } else if (strcmp(s, "both") == 0) {
        bits = CM_RESTRICT_BOTH;
    } else {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "bad restrict width \"%s\": should be none, min, max, or both",
            s));
        return TCL_ERROR;
    }
    // CM_RESTRICT_BOTH is used as the mask of the two bits, which live in the menu's general flags
    // word beside the pending marks. LimitWidth reads them when a posting has a box.
    flags = (flags & ~CM_RESTRICT_BOTH) | bits;
    return TCL_OK;
}

Tcl_Obj *RestrictPrint(ClientData, Tcl_Interp *, Tk_Window, char *record,
                       int offset, int)
{
    unsigned int flags = *reinterpret_cast<unsigned int *>(record + offset);
    static const char *const names[] = {"none", "min", "max", "both"};
    // The shift turns the two bits into an index of the names, which works as long as
    // CM_RESTRICT_MIN is bit 10 and CM_RESTRICT_MAX bit 11: min alone gives 1, max alone 2, both
    // 3. Moving the flags means changing this shift too.
    return Tcl_NewStringObj(names[(flags & CM_RESTRICT_BOTH) >> 10], -1);
}

Kez_CustomOption restrictOption = {RestrictParse, RestrictPrint, nullptr,
                                   nullptr};

// A glyph size: a distance >= 0 that a picture can have (0 draws nothing).
int GlyphSizeParse(ClientData, Tcl_Interp *interp, Tk_Window tkwin,
                   Tcl_Obj *objPtr, char *record, int offset, int)
{
    int size;
    if (Tk_GetPixelsFromObj(interp, tkwin, objPtr, &size) != TCL_OK) {
        return TCL_ERROR;
    }
    if (size < 0) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "bad distance \"%s\": can't be negative", Tcl_GetString(objPtr)));
        return TCL_ERROR;
    }
    // A positive size is tried out as a square picture here, so that an impossible one is reported
    // when the option is set and not met while drawing. Zero is accepted without the test and has
    // a meaning of its own in MeasureItem.
    if (size > 0) {
        double params[2] = {static_cast<double>(size),
                            static_cast<double>(size)};
        int w, h;
        if (Kez_CheckPictureSize(interp, KEZ_PICT_SIZE_GIVEN, nullptr, params,
                                 &w, &h) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    *reinterpret_cast<int *>(record + offset) = size;
    return TCL_OK;
}

Tcl_Obj *GlyphSizePrint(ClientData, Tcl_Interp *, Tk_Window, char *record,
                        int offset, int)
{
    return Tcl_NewIntObj(*reinterpret_cast<int *>(record + offset));
}

Kez_CustomOption glyphSizeOption = {GlyphSizeParse, GlyphSizePrint, nullptr,
                                    nullptr};

int SortTypeParse(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
                  char *record, int offset, int)
{
    // The position in this list is what gets stored, and CompareItems switches on it by the
    // CM_SORT_ constants, so the order here has to agree with theirs. SortTypePrint holds a second
    // copy of the list that must be kept in the same order.
    static const char *const names[] = {"dictionary", "ascii", "integer",
                                        "real", "command"};
    const char *s = Tcl_GetString(objPtr);
    for (int i = 0; i < 5; i++) {
        if (strcmp(s, names[i]) == 0) {
            *reinterpret_cast<int *>(record + offset) = i;
            return TCL_OK;
        }
    }
    Tcl_SetObjResult(interp, Tcl_ObjPrintf(
        "bad value \"%s\": should be dictionary, ascii, integer, real, or "
        "command", s));
    return TCL_ERROR;
}

Tcl_Obj *SortTypePrint(ClientData, Tcl_Interp *, Tk_Window, char *record,
                       int offset, int)
{
    static const char *const names[] = {"dictionary", "ascii", "integer",
                                        "real", "command"};
    int type = *reinterpret_cast<int *>(record + offset);
    return Tcl_NewStringObj((type >= 0 && type < 5) ? names[type]
                                                    : "unknown value", -1);
}

Kez_CustomOption sortTypeOption = {SortTypeParse, SortTypePrint, nullptr,
                                   nullptr};

//
// Option tables.
//

#define MOFF(f) static_cast<int>(offsetof(ComboMenu, f))
// Leads from the menu's record into the style embedded in it. Options such as -font or -background
// of the menu are thereby the values of the style named "default", without a copy to keep in step.
#define DOFF(f) static_cast<int>(offsetof(ComboMenu, defStyle) + \
                                 offsetof(ComboMenuStyle, f))
constexpr int NO_DEFAULT = KEZ_OPT_F_DONT_SET_DEFAULT;
constexpr int NULL_OK = KEZ_OPT_F_NULL_OK;

// The check and radio button colours and sizes are fields of the menu itself, while the other look
// options land in the embedded default style. CheckBoxPicture, DrawIndicator and MeasureItem turn
// to the menu's fields when an item's style has no value of its own.
Kez_ConfigSpec menuSpecs[] = {
    {KEZ_OPT_FONT, "-acceleratorfont", "acceleratorFont", "AcceleratorFont",
     "{Sans Serif} 9", DOFF(accelFont), 0, nullptr},
    {KEZ_OPT_COLOR, "-acceleratorforeground", "acceleratorForeground",
     "AcceleratorForeground", "#000000", DOFF(accelNormalFg), 0, nullptr},
    {KEZ_OPT_COLOR, "-activeacceleratorforeground",
     "activeAcceleratorForeground", "ActiveAcceleratorForeground", "#ffffff",
     DOFF(accelActiveFg), 0, nullptr},
    {KEZ_OPT_BACKGROUND, "-activebackground", "activeBackground",
     "ActiveBackground", "#4a708b", DOFF(activeBg), 0, nullptr},
    {KEZ_OPT_COLOR, "-activeforeground", "activeForeground",
     "ActiveForeground", "#ffffff", DOFF(textActiveFg), 0, nullptr},
    {KEZ_OPT_RELIEF, "-activerelief", "activeRelief", "ActiveRelief", "flat",
     DOFF(activeRelief), NO_DEFAULT, nullptr},
    {KEZ_OPT_BACKGROUND, "-background", "background", "Background",
     "#ffffff", DOFF(normalBg), 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bd", "borderWidth", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bg", "background", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-borderwidth", "borderWidth", "BorderWidth", "1",
     MOFF(borderWidth), NO_DEFAULT, nullptr},
    {KEZ_OPT_OBJ, "-command", nullptr, nullptr, nullptr, MOFF(cmdObjPtr),
     NULL_OK, nullptr},
    {KEZ_OPT_ACTIVE_CURSOR, "-cursor", "cursor", "Cursor", nullptr,
     MOFF(cursor), NULL_OK, nullptr},
    {KEZ_OPT_COLOR, "-disabledacceleratorforeground",
     "disabledAcceleratorForeground", "DisabledAcceleratorForeground",
     "#b3b3b3", DOFF(accelDisabledFg), 0, nullptr},
    {KEZ_OPT_BACKGROUND, "-disabledbackground", "disabledBackground",
     "DisabledBackground", "#ffffff", DOFF(disabledBg), 0, nullptr},
    {KEZ_OPT_COLOR, "-disabledforeground", "disabledForeground",
     "DisabledForeground", "#b3b3b3", DOFF(textDisabledFg), 0, nullptr},
    {KEZ_OPT_SYNONYM, "-fg", "foreground", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_COLOR, "-foreground", "foreground", "Foreground", "#000000",
     DOFF(textNormalFg), 0, nullptr},
    {KEZ_OPT_FONT, "-font", "font", "Font", "{Sans Serif} 10",
     DOFF(textFont), 0, nullptr},
    {KEZ_OPT_CUSTOM, "-height", "height", "Height", "0", MOFF(reqHeight),
     NO_DEFAULT, &kezLimitsOption},
    {KEZ_OPT_OBJ, "-iconvariable", "iconVariable", "IconVariable", nullptr,
     MOFF(iconVarObjPtr), NULL_OK, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-itemborderwidth", "itemBorderWidth",
     "ItemBorderWidth", "0", DOFF(borderWidth), NO_DEFAULT, nullptr},
    {KEZ_OPT_OBJ, "-postcommand", "postCommand", "PostCommand", nullptr,
     MOFF(postCmdObjPtr), NULL_OK, nullptr},
    {KEZ_OPT_RELIEF, "-relief", "relief", "Relief", "solid", MOFF(relief),
     NO_DEFAULT, nullptr},
    {KEZ_OPT_CUSTOM, "-restrictwidth", "restrictWidth", "RestrictWidth",
     "none", MOFF(flags), NO_DEFAULT, &restrictOption},
    {KEZ_OPT_OBJ, "-textvariable", "textVariable", "TextVariable", nullptr,
     MOFF(textVarObjPtr), NULL_OK, nullptr},
    {KEZ_OPT_OBJ, "-xscrollbar", "xScrollbar", "Scrollbar", nullptr,
     MOFF(xScrollbarName), NULL_OK, nullptr},
    {KEZ_OPT_OBJ, "-xscrollcommand", "xScrollCommand", "ScrollCommand",
     nullptr, MOFF(xScrollCmdObjPtr), NULL_OK, nullptr},
    {KEZ_OPT_PIXELS_POS, "-xscrollincrement", "xScrollIncrement",
     "ScrollIncrement", "6", MOFF(xScrollUnits), NO_DEFAULT, nullptr},
    {KEZ_OPT_OBJ, "-yscrollbar", "yScrollbar", "Scrollbar", nullptr,
     MOFF(yScrollbarName), NULL_OK, nullptr},
    {KEZ_OPT_OBJ, "-yscrollcommand", "yScrollCommand", "ScrollCommand",
     nullptr, MOFF(yScrollCmdObjPtr), NULL_OK, nullptr},
    {KEZ_OPT_PIXELS_POS, "-yscrollincrement", "yScrollIncrement",
     "ScrollIncrement", "6", MOFF(yScrollUnits), NO_DEFAULT, nullptr},
    {KEZ_OPT_OBJ, "-takefocus", "takeFocus", "TakeFocus", "1",
     MOFF(takeFocusObjPtr), NULL_OK, nullptr},
    {KEZ_OPT_OBJ, "-unpostcommand", "unpostCommand", "UnpostCommand",
     nullptr, MOFF(unpostCmdObjPtr), NULL_OK, nullptr},
    {KEZ_OPT_CUSTOM, "-width", "width", "Width", "0", MOFF(reqWidth),
     NO_DEFAULT, &kezLimitsOption},
    {KEZ_OPT_COLOR, "-checkbuttonfillcolor", nullptr, nullptr, nullptr,
     MOFF(checkButtonFillColor), NULL_OK, nullptr},
    {KEZ_OPT_COLOR, "-checkbuttonoutlinecolor", nullptr, nullptr, nullptr,
     MOFF(checkButtonOutlineColor), NULL_OK, nullptr},
    {KEZ_OPT_COLOR, "-checkbuttoncolor", nullptr, nullptr, "#cd0000",
     MOFF(checkButtonColor), 0, nullptr},
    {KEZ_OPT_CUSTOM, "-checkbuttonsize", nullptr, nullptr, "12",
     MOFF(checkButtonSize), NO_DEFAULT, &glyphSizeOption},
    {KEZ_OPT_COLOR, "-radiobuttonfillcolor", nullptr, nullptr, "#ffffff",
     MOFF(radioButtonFillColor), NULL_OK, nullptr},
    {KEZ_OPT_COLOR, "-radiobuttoncolor", nullptr, nullptr, "#cd0000",
     MOFF(radioButtonColor), 0, nullptr},
    {KEZ_OPT_CUSTOM, "-radiobuttonsize", nullptr, nullptr, "12",
     MOFF(radioButtonSize), NO_DEFAULT, &glyphSizeOption},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

#define SOFF(f) static_cast<int>(offsetof(ComboMenuStyle, f))

// Styles have no option-database entries of their own: the names below
// exist only so that the synonyms can find their rows.
Kez_ConfigSpec styleSpecs[] = {
    {KEZ_OPT_FONT, "-acceleratorfont", nullptr, nullptr, "{Sans Serif} 9",
     SOFF(accelFont), 0, nullptr},
    {KEZ_OPT_COLOR, "-acceleratorforeground", nullptr, nullptr, "#000000",
     SOFF(accelNormalFg), 0, nullptr},
    {KEZ_OPT_COLOR, "-activeacceleratorforeground", nullptr, nullptr,
     "#ffffff", SOFF(accelActiveFg), 0, nullptr},
    {KEZ_OPT_BACKGROUND, "-activebackground", nullptr, nullptr, "#4a708b",
     SOFF(activeBg), 0, nullptr},
    {KEZ_OPT_COLOR, "-activeforeground", nullptr, nullptr, "#ffffff",
     SOFF(textActiveFg), 0, nullptr},
    {KEZ_OPT_RELIEF, "-activerelief", nullptr, nullptr, "flat",
     SOFF(activeRelief), NO_DEFAULT, nullptr},
    {KEZ_OPT_BACKGROUND, "-background", "styleBackground",
     "StyleBackground", "#ffffff",
     SOFF(normalBg), 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bd", "styleBorderWidth", nullptr, nullptr, 0, 0,
     nullptr},
    {KEZ_OPT_SYNONYM, "-bg", "styleBackground", nullptr, nullptr, 0, 0,
     nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-borderwidth", "styleBorderWidth",
     "StyleBorderWidth", "0",
     SOFF(borderWidth), NO_DEFAULT, nullptr},
    {KEZ_OPT_COLOR, "-checkbuttonfillcolor", nullptr, nullptr, nullptr,
     SOFF(checkButtonFillColor), NULL_OK, nullptr},
    {KEZ_OPT_COLOR, "-checkbuttonlinecolor", nullptr, nullptr, nullptr,
     SOFF(checkButtonLineColor), NULL_OK, nullptr},
    {KEZ_OPT_COLOR, "-checkbuttoncolor", nullptr, nullptr, "#cd0000",
     SOFF(checkButtonColor), NULL_OK, nullptr},
    {KEZ_OPT_CUSTOM, "-checkbuttonsize", nullptr, nullptr, "12",
     SOFF(reqCheckButtonSize), NO_DEFAULT, &glyphSizeOption},
    {KEZ_OPT_COLOR, "-disabledacceleratorforeground", nullptr, nullptr,
     "#b3b3b3", SOFF(accelDisabledFg), 0, nullptr},
    {KEZ_OPT_BACKGROUND, "-disabledbackground", nullptr, nullptr, "#ffffff",
     SOFF(disabledBg), 0, nullptr},
    {KEZ_OPT_COLOR, "-disabledforeground", nullptr, nullptr, "#b3b3b3",
     SOFF(textDisabledFg), 0, nullptr},
    {KEZ_OPT_SYNONYM, "-fg", "styleForeground", nullptr, nullptr, 0, 0,
     nullptr},
    {KEZ_OPT_FONT, "-font", nullptr, nullptr, "{Sans Serif} 10",
     SOFF(textFont), 0, nullptr},
    {KEZ_OPT_COLOR, "-foreground", "styleForeground",
     "StyleForeground", "#000000",
     SOFF(textNormalFg), 0, nullptr},
    {KEZ_OPT_COLOR, "-radiobuttonfillcolor", nullptr, nullptr, "#ffffff",
     SOFF(radioButtonFillColor), NULL_OK, nullptr},
    {KEZ_OPT_COLOR, "-radiobuttoncolor", nullptr, nullptr, "#cd0000",
     SOFF(radioButtonColor), NULL_OK, nullptr},
    {KEZ_OPT_CUSTOM, "-radiobuttonsize", nullptr, nullptr, "12",
     SOFF(reqRadioButtonSize), NO_DEFAULT, &glyphSizeOption},
    {KEZ_OPT_RELIEF, "-relief", nullptr, nullptr, "flat", SOFF(relief),
     NO_DEFAULT, nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

#define IOFF(f) static_cast<int>(offsetof(ComboMenuItem, f))

// The rows -state and -type write into one flags word through masks, and -tags has no field at
// all: its procedures work on the menu's tag table by the item's address. HasValueOptions asks
// this table which options the last configure touched, so its rows carry state between calls.
Kez_ConfigSpec itemSpecs[] = {
    {KEZ_OPT_STRING, "-accelerator", nullptr, nullptr, nullptr, IOFF(accel),
     NULL_OK, nullptr},
    {KEZ_OPT_OBJ, "-command", nullptr, nullptr, nullptr, IOFF(cmdObjPtr),
     NULL_OK, nullptr},
    {KEZ_OPT_OBJ, "-data", nullptr, nullptr, nullptr, IOFF(dataObjPtr),
     NULL_OK, nullptr},
    {KEZ_OPT_CUSTOM, "-icon", nullptr, nullptr, nullptr, IOFF(icon), NULL_OK,
     &iconOption},
    {KEZ_OPT_CUSTOM, "-image", nullptr, nullptr, nullptr, IOFF(image),
     NULL_OK, &iconOption},
    {KEZ_OPT_PIXELS_NNEG, "-indent", nullptr, nullptr, "0", IOFF(indent),
     NO_DEFAULT, nullptr},
    {KEZ_OPT_OBJ, "-menu", nullptr, nullptr, nullptr, IOFF(menuObjPtr),
     NULL_OK, nullptr},
    {KEZ_OPT_OBJ, "-offvalue", nullptr, nullptr, "0", IOFF(offValueObjPtr),
     NULL_OK, nullptr},
    {KEZ_OPT_OBJ, "-onvalue", nullptr, nullptr, "1", IOFF(onValueObjPtr),
     NULL_OK, nullptr},
    {KEZ_OPT_CUSTOM, "-state", nullptr, nullptr, "normal", IOFF(flags),
     NO_DEFAULT, &stateOption},
    {KEZ_OPT_CUSTOM, "-style", nullptr, nullptr, "default", IOFF(stylePtr),
     0, &styleOption},
    {KEZ_OPT_CUSTOM, "-tags", nullptr, nullptr, nullptr, 0, NULL_OK,
     &tagsOption},
    {KEZ_OPT_CUSTOM, "-text", nullptr, nullptr, nullptr, IOFF(text), NULL_OK,
     &textOption},
    {KEZ_OPT_OBJ, "-tooltip", nullptr, nullptr, nullptr, IOFF(tipObjPtr),
     NULL_OK, nullptr},
    {KEZ_OPT_CUSTOM, "-type", nullptr, nullptr, "command", IOFF(flags),
     NO_DEFAULT, &typeOption},
    {KEZ_OPT_INT, "-underline", nullptr, nullptr, "-1", IOFF(underline),
     NO_DEFAULT, nullptr},
    {KEZ_OPT_OBJ, "-value", nullptr, nullptr, nullptr, IOFF(valueObjPtr),
     NULL_OK, nullptr},
    {KEZ_OPT_CUSTOM, "-variable", nullptr, nullptr, nullptr,
     IOFF(varNameObjPtr), NULL_OK, &variableOption},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// The sort settings; "-auto" is listed twice, as scripts have always seen.
Kez_ConfigSpec sortSpecs[] = {
    {KEZ_OPT_BITMASK, "-auto", nullptr, nullptr, "0", MOFF(sortFlags),
     NO_DEFAULT, KEZ_OPT_MASK(CM_SORT_AUTO)},
    {KEZ_OPT_BITMASK, "-auto", nullptr, nullptr, "0", MOFF(sortFlags),
     NO_DEFAULT, KEZ_OPT_MASK(CM_SORT_AUTO)},
    {KEZ_OPT_BITMASK, "-byvalue", nullptr, nullptr, "0", MOFF(sortFlags),
     NO_DEFAULT, KEZ_OPT_MASK(CM_SORT_BYVALUE)},
    {KEZ_OPT_BITMASK, "-decreasing", nullptr, nullptr, "0", MOFF(sortFlags),
     NO_DEFAULT, KEZ_OPT_MASK(CM_SORT_DECREASING)},
    {KEZ_OPT_CUSTOM, "-type", nullptr, nullptr, "dictionary",
     MOFF(sortType), NO_DEFAULT, &sortTypeOption},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

#undef MOFF
#undef DOFF
#undef SOFF
#undef IOFF

//
// Styles.
//

void FreeStylePictures(ComboMenuStyle *stylePtr)
{
    // The loop runs over the addresses of the three pointers so that each can be reset as well as
    // freed. A null pointer is what makes CheckBoxPicture paint the box again, so this is how a
    // change of colour reaches the cached pictures.
    for (Kez_Picture *pp : {&stylePtr->disabledBox, &stylePtr->onBox,
                            &stylePtr->offBox}) {
        if (*pp != nullptr) {
            Kez_FreePicture(*pp);
            *pp = nullptr;
        }
    }
}

// A change of the menu's own colours concerns every style and not just the default one, because a
// style without a check button colour of its own was painted with the menu's.
void FreeAllStylePictures(ComboMenu *comboPtr)
{
    Kez_HashSearch iter;
    for (Kez_HashEntry *h = Kez_FirstHashEntry(&comboPtr->styleTable, &iter);
         h != nullptr; h = Kez_NextHashEntry(&iter)) {
        FreeStylePictures(static_cast<ComboMenuStyle *>(Kez_GetHashValue(h)));
    }
}

// Frees the style's pictures, option values and table entry, in that order. The style's name is
// the key of its table entry, so it must not be read once the entry is deleted. The default style
// is part of the menu's record: its contents go, its memory stays.
void DestroyStyle(ComboMenuStyle *stylePtr)
{
    ComboMenu *comboPtr = stylePtr->comboPtr;
    FreeStylePictures(stylePtr);
    if (stylePtr == &comboPtr->defStyle) {
        // Most of its values are the menu's options, freed with them
        // before; the rest only the style table reaches.
        Kez_FreeOptions(styleSpecs, reinterpret_cast<char *>(stylePtr),
                        comboPtr->display, 0);
        if (stylePtr->hashPtr != nullptr) {
            Kez_DeleteHashEntry(&comboPtr->styleTable, stylePtr->hashPtr);
            stylePtr->hashPtr = nullptr;
        }
        return;
    }
    Kez_FreeOptions(styleSpecs, reinterpret_cast<char *>(stylePtr),
                    comboPtr->display, 0);
    if (stylePtr->hashPtr != nullptr) {
        Kez_DeleteHashEntry(&comboPtr->styleTable, stylePtr->hashPtr);
    }
    Kez_Free(stylePtr);
}

// The record starts zeroed, so cached pictures and colours are null. The count is zero because no
// item uses the style yet; it can then be deleted by a script at once. The name is borrowed from
// the table's key and lives as long as the entry does.
ComboMenuStyle *NewStyle(ComboMenu *comboPtr, Kez_HashEntry *hPtr)
{
    auto *stylePtr = static_cast<ComboMenuStyle *>(
        Kez_AssertCalloc(1, sizeof(ComboMenuStyle)));
    stylePtr->name = Kez_GetHashKey(&comboPtr->styleTable, hPtr);
    stylePtr->hashPtr = hPtr;
    stylePtr->comboPtr = comboPtr;
    stylePtr->refCount = 0;
    // These fields belong to rows marked NO_DEFAULT in the style table, so they get a definite
    // value here before the options are applied.
    stylePtr->borderWidth = 0;
    stylePtr->relief = TK_RELIEF_FLAT;
    stylePtr->activeRelief = TK_RELIEF_RAISED;
    Kez_SetHashValue(hPtr, stylePtr);
    return stylePtr;
}

//
// Items.
//

// Numbers the items in the order of the chain.  A menu that was searched
// before gets its order made again in the same walk, so that the first find
// after a sort, an insertion or a deletion need not walk the chain.
void RenumberItems(ComboMenu *comboPtr)
{
    ComboMenuOrder *orderPtr = comboPtr->order;
    if (orderPtr == nullptr) {
        // Without a search there is nothing to gain from the arrays, so just the indices are
        // renewed. Menus that are filled and shown but not searched do not pay for an order.
        KezComboRenumber<ComboMenuItem>(&comboPtr->items);
        return;
    }
    auto n = static_cast<size_t>(comboPtr->items.numLinks);
    orderPtr->items.resize(n);
    orderPtr->firsts.resize(n);
    size_t i = 0;
    for (Kez_ChainLink *l = comboPtr->items.head; l != nullptr;
         l = l->next, i++) {
        auto *itemPtr = static_cast<ComboMenuItem *>(l->clientData);
        // The index stored in the item equals its position from the head, starting at 0.
        // CurrentOrder checks for exactly this before it trusts the chain, and FindOp uses the
        // index of its first item as a position in the arrays.
        itemPtr->index = static_cast<long>(i);
        if (i < n) {
            orderPtr->items[i] = itemPtr;
            // The first byte is kept apart from the item so that FindInOrder can scan a packed
            // array. An empty text contributes its terminating zero, and an exact search for the
            // empty string then finds it by the same byte scan.
            orderPtr->firsts[i] = static_cast<unsigned char>(itemPtr->text[0]);
        }
    }
    // The order counts as current just when the chain really held as many items as its counter
    // said; otherwise the arrays are left unmarked and the finds go along the chain.
    if (i == n) {
        comboPtr->flags |= CM_ORDER_CURRENT;
    }
}

// The menu keeps plain pointers to single items for the active, posted, selected, first visible
// and last visible one. Each that names this item is dropped here, before its record can be freed.
void ClearItemPointers(ComboMenu *comboPtr, ComboMenuItem *itemPtr)
{
    if (comboPtr->activePtr == itemPtr) {
        comboPtr->activePtr = nullptr;
    }
    if (comboPtr->postedPtr == itemPtr) {
        comboPtr->postedPtr = nullptr;
    }
    if (comboPtr->selectPtr == itemPtr) {
        comboPtr->selectPtr = nullptr;
    }
    // First and last visible item are a pair: RedrawMenu walks from one to the other. Losing
    // either makes the range useless, so both go, and CM_VIEW_CHANGED has ComputeVisibleItems find
    // a new pair, starting without a hint.
    if (comboPtr->firstPtr == itemPtr || comboPtr->lastPtr == itemPtr) {
        comboPtr->firstPtr = comboPtr->lastPtr = nullptr;
        comboPtr->flags |= CM_VIEW_CHANGED;
    }
    comboPtr->flags &= ~CM_VISIBLE_CURRENT;
}

void DisplayItem(ClientData clientData);

// An item's record and link are one allocation, a block's slot or the heap.
const size_t itemSlotSize =
    (sizeof(Kez_ChainLink) + sizeof(ComboMenuItem) + 15) & ~size_t(15);

} // namespace

// The shared hold code frees an item by its record, but the allocation begins at the chain link in
// front of it, so it is the link that goes back to the block or the heap. The specialisation has
// to be declared before ItemHold is first used, or the general template would be instantiated in
// its place.
template <>
inline void KezComboFreeItem<ComboMenuItem>(char *data)
{
    auto *itemPtr = reinterpret_cast<ComboMenuItem *>(data);
    if (itemPtr->flags & ITEM_IN_BLOCK) {
        KezComboBlockFree(itemPtr->link);
    } else {
        Kez_Free(itemPtr->link);
    }
}

namespace {

using ItemHold = KezComboItemHold<ComboMenu, ComboMenuItem>;

// Unlinks the item and frees it once nothing holds it any more.
void DeleteItem(ComboMenuItem *itemPtr)
{
    ComboMenu *comboPtr = itemPtr->comboPtr;
    if (itemPtr->flags & ITEM_REDRAW) {
        Tcl_CancelIdleCall(DisplayItem, itemPtr);
    }
    // During DeleteItems the tags were cleared for the whole batch, and CM_UNTAGGED keeps this
    // walk from being repeated for each item.
    if (!(comboPtr->flags & CM_UNTAGGED) && (itemPtr->flags & ITEM_TAGGED)) {
        Kez_Tags_ClearTagsFromItem(&comboPtr->tags, itemPtr);
    }
    Kez_FreeOptions(itemSpecs, reinterpret_cast<char *>(itemPtr),
                    comboPtr->display, 0);
    ReleaseText(itemPtr);
    // The count is lowered without destroying the style at zero. A script can so delete the items
    // of a style and add new ones with it afterwards. The default style is left out of the
    // counting here, just as StyleParse does not lower it.
    ComboMenuStyle *stylePtr = itemPtr->stylePtr;
    if (stylePtr != nullptr && stylePtr != &comboPtr->defStyle) {
        stylePtr->refCount--;
    }
    itemPtr->stylePtr = nullptr;
    // Clears the menu's pointers while the item is still linked; from the next statement on the
    // chain no longer leads to it.
    ClearItemPointers(comboPtr, itemPtr);
    Kez_Chain_UnlinkLink(&comboPtr->items, itemPtr->link);
    OrderChanged(comboPtr);
    // The mark goes on before the record is handed over, because it may not be freed at once: a
    // loop or a running script that still holds the item recognises by ITEM_DELETED that it has
    // left the menu.
    itemPtr->flags |= ITEM_DELETED;
    ItemHold::Free(comboPtr, itemPtr);
}

// Deletes the items, taking them out of the tags in one walk over the tags
// instead of one walk per item.  Deleting runs no script.
void DeleteItems(ComboMenu *comboPtr, const std::vector<ComboMenuItem *> &items)
{
    Kez_Tags_ClearTagsFromItems(
        &comboPtr->tags, std::unordered_set<ClientData>(items.begin(), items.end()));
    comboPtr->flags |= CM_UNTAGGED;
    for (ComboMenuItem *itemPtr : items) {
        // A list built from a script's argument may name an item twice, and the second time it is
        // skipped by its mark. Reading the mark after the item was deleted needs the record to be
        // there still, so a caller whose list can hold duplicates keeps an ItemHold, as DeleteOp
        // does.
        if (!(itemPtr->flags & ITEM_DELETED)) {
            DeleteItem(itemPtr);
        }
    }
    comboPtr->flags &= ~CM_UNTAGGED;
}

int CheckVariable(ComboMenu *comboPtr, ComboMenuItem *itemPtr);

// The answer concerns the latest configure that used itemSpecs, so it has to be asked right after
// ConfigureItem. The pattern -*value covers -value, -onvalue and -offvalue: a change of any of
// them, or of the variable, can turn the indicator on or off.
bool HasValueOptions()
{
    return Kez_ConfigModified(itemSpecs, "-variable", "-*value", nullptr);
}

// Cascades and separators have no indicator and do not follow a variable, even when -variable is
// set on them.
bool IsButtonLike(const ComboMenuItem *itemPtr)
{
    return (itemPtr->flags &
            (ITEM_BUTTON | ITEM_RADIOBUTTON | ITEM_CHECKBUTTON)) != 0;
}

int ConfigureItem(Tcl_Interp *interp, ComboMenuItem *itemPtr, int objc,
                  Tcl_Obj *const *objv, int flags)
{
    ComboMenu *comboPtr = itemPtr->comboPtr;
    int result = Kez_ConfigureWidgetFromObj(
        interp, comboPtr->tkwin, itemSpecs, objc, objv,
        reinterpret_cast<char *>(itemPtr), flags);
    // Set whatever the result, so the item is measured again even after a configure that ended
    // with an error.
    itemPtr->flags |= ITEM_GEOMETRY;
    return result;
}

// Appends a new item with OBJV as its options.  Null (with the message)
// when the options fail: the item is removed again.
ComboMenuItem *NewItem(Tcl_Interp *interp, ComboMenu *comboPtr, int objc,
                       Tcl_Obj *const *objv, const char *label = nullptr)
{
    unsigned int inBlock = 0;
    // The slot holds the link and the item behind it, with its size rounded up to a multiple of 16
    // so that the next slot stays aligned: 200 bytes would take 208. A null answer means that no
    // block serves this item, and it gets an allocation of its own.
    Kez_ChainLink *link = static_cast<Kez_ChainLink *>(
        KezComboBlockAlloc(&comboPtr->blocks, itemSlotSize));
    if (link != nullptr) {
        // The item's record starts directly behind its link, and the two are freed together by the
        // link. ITEM_IN_BLOCK remembers where the memory came from, because KezComboFreeItem has
        // to give it back to the same place.
        link->clientData = static_cast<ClientData>(link + 1);
        inBlock = ITEM_IN_BLOCK;
    } else {
        link = Kez_Chain_AllocLink(sizeof(ComboMenuItem));
    }
    auto *itemPtr = static_cast<ComboMenuItem *>(link->clientData);
    // These are the fields that need something other than zero; the rest of the record is taken to
    // start as zero, such as the null icon, image and variable name.
    itemPtr->comboPtr = comboPtr;
    itemPtr->link = link;
    itemPtr->flags = ITEM_BUTTON | ITEM_NORMAL | ITEM_GEOMETRY | inBlock;
    // Taken before the item is linked, so the count is the position it is about to get at the
    // tail: with three items in the menu the new one has index 3. The indices stay right without a
    // renumbering.
    itemPtr->index = static_cast<long>(comboPtr->items.numLinks);
    itemPtr->underline = -1;
    itemPtr->text = kezComboNoText;
    Kez_Chain_LinkAfter(&comboPtr->items, link, nullptr);
    OrderChanged(comboPtr);
    if (objc == 0) {
        // What the option defaults give, without parsing them again for
        // each of the many items a listadd makes.
        itemPtr->onValueObjPtr = comboPtr->onValueObjPtr;
        itemPtr->offValueObjPtr = comboPtr->offValueObjPtr;
        Tcl_IncrRefCount(itemPtr->onValueObjPtr);
        Tcl_IncrRefCount(itemPtr->offValueObjPtr);
        // The default style is set directly and counted, as StyleParse would do after looking up
        // its name.
        itemPtr->stylePtr = &comboPtr->defStyle;
        comboPtr->defStyle.refCount++;
        if (label != nullptr) {
            SetText(itemPtr, label);
        }
        comboPtr->flags |= CM_LAYOUT_PENDING;
        return itemPtr;
    }
    // Setting options can run scripts, through variable traces for one. Such a script may delete
    // this very item or destroy the menu, so the record is held until the marks have been read.
    Tcl_Preserve(itemPtr);
    int result = ConfigureItem(interp, itemPtr, objc, objv, 0);
    if (result == TCL_OK && !IsDead(comboPtr) &&
        !(itemPtr->flags & ITEM_DELETED)) {
        // The label comes after the options, so in a listadd the label wins over a -text given
        // among the common options.
        if (label != nullptr) {
            SetText(itemPtr, label);
        }
        // Setting a variable's name does not fire its trace. The indicator is therefore taken from
        // the variable's present value here, once the type and the values are known.
        if (itemPtr->varNameObjPtr != nullptr && HasValueOptions() &&
            IsButtonLike(itemPtr)) {
            CheckVariable(comboPtr, itemPtr);
        }
    }
    // Both marks are read before the item is released below, since the release may free it. After
    // this line the outcome rests on the two local variables and not on the record.
    bool gone = IsDead(comboPtr) || (itemPtr->flags & ITEM_DELETED);
    if (result != TCL_OK || gone) {
        if (!(itemPtr->flags & ITEM_DELETED)) {
            DeleteItem(itemPtr);
        }
        Tcl_Release(itemPtr);
        // A failed configure has left its own message; just a configure that succeeded on an item
        // or menu that has since gone needs one.
        if (result == TCL_OK) {
            GoneError(interp);
        }
        return nullptr;
    }
    Tcl_Release(itemPtr);
    comboPtr->flags |= CM_LAYOUT_PENDING;
    return itemPtr;
}

//
// Variables.
//

// Sets the global variable named by NAMEOBJPTR; the menu is preserved by
// the caller.
int SetGlobalVar(Tcl_Interp *interp, Tcl_Obj *nameObjPtr, Tcl_Obj *valueObjPtr)
{
    // Write traces on the variable run inside this call. They can execute scripts that delete the
    // item or destroy the menu, which is why the callers hold what they need and test for it
    // afterwards.
    Tcl_Obj *valuePtr = Tcl_ObjSetVar2(interp, nameObjPtr, nullptr,
                                       valueObjPtr,
                                       TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
    return (valuePtr == nullptr) ? TCL_ERROR : TCL_OK;
}

// The result is either the item's own value object or a new one made from its text that nobody
// owns yet. A caller has to take a reference around its use, as SelectItem does, or hand the
// object on to the interpreter as its result.
Tcl_Obj *ItemValue(ComboMenuItem *itemPtr)
{
    if (itemPtr->valueObjPtr != nullptr) {
        return itemPtr->valueObjPtr;
    }
    return Tcl_NewStringObj(itemPtr->text, -1);
}

// Turns the item's indicator on or off from its variable.  Returns 1 when
// the indicator changed.
int CheckVariable(ComboMenu *comboPtr, ComboMenuItem *itemPtr)
{
    Tcl_Interp *interp = comboPtr->interp;
    Tcl_Obj *valueObjPtr = Tcl_ObjGetVar2(interp, itemPtr->varNameObjPtr,
                                          nullptr, TCL_GLOBAL_ONLY);
    // A variable that does not exist decides nothing: the indicator stays as it is and the
    // variable is not created.
    if (valueObjPtr == nullptr) {
        return 0;
    }
    bool on;
    const char *value = Tcl_GetString(valueObjPtr);
    if (itemPtr->flags & ITEM_CHECKBUTTON) {
        // With an -onvalue the comparison is by string: with "1" as the value, a variable holding
        // "true" or "01" leaves the box off. When the option was emptied the variable is read as a
        // boolean, and a value that is not one leaves the indicator alone.
        if (itemPtr->onValueObjPtr != nullptr) {
            on = strcmp(value, Tcl_GetString(itemPtr->onValueObjPtr)) == 0;
        } else {
            int b;
            if (Tcl_GetBooleanFromObj(nullptr, valueObjPtr, &b) != TCL_OK) {
                return 0;
            }
            on = (b != 0);
        }
    } else {
        // Radio buttons and plain items are on when the variable holds their own value, or their
        // text when they have none. Several items on one variable thus exclude each other without
        // knowing of each other: each trace compares for its own item.
        const char *mine = (itemPtr->valueObjPtr != nullptr)
                               ? Tcl_GetString(itemPtr->valueObjPtr)
                               : itemPtr->text;
        on = strcmp(value, mine) == 0;
    }
    bool was = (itemPtr->flags & ITEM_SELECTED) != 0;
    if (!on) {
        itemPtr->flags &= ~ITEM_SELECTED;
    } else {
        // Turning on also passes the item's text to the menu's -textvariable, so that the text
        // follows when a script sets the item's variable directly. This write can run further
        // traces, hence the two holds around it.
        if (comboPtr->textVarObjPtr != nullptr && itemPtr->text[0] != '\0') {
            Tcl_Preserve(comboPtr);
            Tcl_Preserve(itemPtr);
            int result = SetGlobalVar(interp, comboPtr->textVarObjPtr,
                                      Tcl_NewStringObj(itemPtr->text, -1));
            bool gone = IsDead(comboPtr) || (itemPtr->flags & ITEM_DELETED);
            Tcl_Release(itemPtr);
            Tcl_Release(comboPtr);
            if (result != TCL_OK || gone) {
                // The message is dropped because the caller learns from here just whether the
                // indicator changed, and during a trace an error text would be left in the result
                // of whatever command set the variable.
                Tcl_ResetResult(interp);
                return 0;
            }
        }
        itemPtr->flags |= ITEM_SELECTED;
    }
    // The redraw is asked for when the state turned over; setting the variable to the value it
    // already had draws nothing.
    if (was != on) {
        EventuallyRedraw(comboPtr);
        return 1;
    }
    return 0;
}

char *ItemVarTraceProc(ClientData clientData, Tcl_Interp *interp,
                       const char *, const char *, int flags)
{
    auto *itemPtr = static_cast<ComboMenuItem *>(clientData);
    // While the interpreter is being torn down neither the variable nor the redraw matters, and no
    // new trace may be set.
    if (flags & TCL_INTERP_DESTROYED) {
        return nullptr;
    }
    if ((itemPtr->flags & ITEM_DELETED) || itemPtr->varNameObjPtr == nullptr) {
        return nullptr;
    }
    ComboMenu *comboPtr = itemPtr->comboPtr;
    if (flags & TCL_TRACE_UNSETS) {
        // An unset variable turns the indicator off, for a check button even when its -offvalue is
        // something else. The flag is cleared directly because CheckVariable would find no
        // variable and leave the old state.
        itemPtr->flags &= ~ITEM_SELECTED;
        // The same name is traced again (an element stays an element); the
        // variable itself is not made again.
        if ((flags & TCL_TRACE_DESTROYED) && !Tcl_InterpDeleted(interp)) {
            KezTraceVar(interp, itemPtr->varNameObjPtr,
                             ItemVarTraceProc, itemPtr);
        }
        EventuallyRedraw(comboPtr);
        return nullptr;
    }
    if (IsButtonLike(itemPtr)) {
        CheckVariable(comboPtr, itemPtr);
    }
    return nullptr;
}

// Invoking an item toggles, while the select and deselect operations ask for a fixed state. The
// mode matters for check buttons alone; other items write the same value whichever it is.
enum SelectMode { SELECT_TOGGLE, SELECT_ON, SELECT_OFF };

// Makes the item the selected one and reports it through the variables and
// the menu's command.  Both the menu and the item are preserved by the
// caller, which checks them afterwards.
int SelectItem(Tcl_Interp *interp, ComboMenu *comboPtr,
               ComboMenuItem *itemPtr, SelectMode mode)
{
    // Recorded even for cascades and separators, so the index "selected" can name them, though
    // they report nothing and return at once.
    comboPtr->selectPtr = itemPtr;
    if (itemPtr->flags & (ITEM_CASCADE | ITEM_SEPARATOR)) {
        return TCL_OK;
    }
    // Asked after each variable is written, since the traces of one may delete the item or destroy
    // the menu. The remaining steps are then skipped with TCL_OK, as the selection itself did not
    // fail.
    auto gone = [&]() {
        return IsDead(comboPtr) || (itemPtr->flags & ITEM_DELETED);
    };
    // The order of the reports is fixed: icon variable, text variable, the item's own variable and
    // last the menu's command, which can so read all three variables in their new state.
    if (comboPtr->iconVarObjPtr != nullptr && itemPtr->icon != nullptr) {
        Tcl_Obj *nameObjPtr =
            Tcl_NewStringObj(Kez_Image_Name(itemPtr->icon->tkImage), -1);
        if (SetGlobalVar(interp, comboPtr->iconVarObjPtr, nameObjPtr) !=
            TCL_OK) {
            return TCL_ERROR;
        }
        if (gone()) {
            return TCL_OK;
        }
    }
    if (comboPtr->textVarObjPtr != nullptr && itemPtr->text[0] != '\0') {
        if (SetGlobalVar(interp, comboPtr->textVarObjPtr,
                         Tcl_NewStringObj(itemPtr->text, -1)) != TCL_OK) {
            return TCL_ERROR;
        }
        if (gone()) {
            return TCL_OK;
        }
    }
    if (itemPtr->varNameObjPtr != nullptr) {
        Tcl_Obj *valueObjPtr;
        // The flag is not changed here but by the trace on the variable. For a selected check
        // button with values 1 and 0, a toggle writes "0"; CheckVariable then compares "0" with
        // "1", clears ITEM_SELECTED and asks for the redraw.
        if (itemPtr->flags & ITEM_CHECKBUTTON) {
            bool on = (mode == SELECT_ON) ||
                      (mode == SELECT_TOGGLE &&
                       !(itemPtr->flags & ITEM_SELECTED));
            valueObjPtr = on ? itemPtr->onValueObjPtr : itemPtr->offValueObjPtr;
        } else {
            valueObjPtr = ItemValue(itemPtr);
        }
        if (valueObjPtr != nullptr) {
            Tcl_Obj *nameObjPtr = itemPtr->varNameObjPtr;
            // A write trace may configure this item and release its variable name or its value
            // while they are in use. The references keep both objects until the call is over, and
            // give a value freshly made by ItemValue an owner as well.
            Tcl_IncrRefCount(nameObjPtr);
            Tcl_IncrRefCount(valueObjPtr);
            int result = SetGlobalVar(interp, nameObjPtr, valueObjPtr);
            Tcl_DecrRefCount(valueObjPtr);
            Tcl_DecrRefCount(nameObjPtr);
            if (result != TCL_OK) {
                return TCL_ERROR;
            }
            if (gone()) {
                return TCL_OK;
            }
        }
    }
    // The menu's -command runs before the item's own one, which InvokeOp evaluates after this
    // returns TCL_OK.
    if (comboPtr->cmdObjPtr != nullptr) {
        return KezComboEvalScript(interp, comboPtr->cmdObjPtr);
    }
    return TCL_OK;
}

//
// Layout.
//

short Clamp16(int v)
{
    // Sizes are stored in shorts, so larger values are cut and not wrapped round: 70000 becomes
    // 32767 and -5 becomes 0.
    return static_cast<short>(std::clamp(v, 0, SHRT_MAX));
}

int LineSpace(Kez_Font font)
{
    Kez_FontMetrics fm;
    Kez_Font_GetMetrics(font, &fm);
    return fm.lineSpace;
}

int Ascent(Kez_Font font)
{
    Kez_FontMetrics fm;
    Kez_Font_GetMetrics(font, &fm);
    return fm.ascent;
}

// The style pointer of an item can be null, before its options are set and after its deletion, and
// the default style then stands in. Layout and drawing get a style to read in either case.
ComboMenuStyle *ItemStyle(ComboMenuItem *itemPtr)
{
    return (itemPtr->stylePtr != nullptr) ? itemPtr->stylePtr
                                          : &itemPtr->comboPtr->defStyle;
}

// The line space of the last font a layout asked for: the metrics stay
// the same through one layout, which measures every item.
struct LineSpaceCache {
    Kez_Font font = nullptr;
    int lineSpace = 0;

    // Remembers one font. Neighbouring items usually share theirs, so a long list asks for the
    // metrics once; an item with another font just replaces the entry.
    int Of(Kez_Font f)
    {
        if (f != font) {
            font = f;
            lineSpace = LineSpace(f);
        }
        return lineSpace;
    }
};

void MeasureItem(ComboMenu *comboPtr, ComboMenuItem *itemPtr,
                 LineSpaceCache &lines)
{
    ComboMenuStyle *stylePtr = ItemStyle(itemPtr);
    // The mark is cleared and all sizes start from zero, so a part that the item no longer has,
    // say an icon that was removed, stops taking room in its column.
    itemPtr->flags &= ~ITEM_GEOMETRY;
    itemPtr->textWidth = itemPtr->textHeight = 0;
    itemPtr->iconWidth = itemPtr->iconHeight = 0;
    itemPtr->indWidth = itemPtr->indHeight = 0;
    itemPtr->rightWidth = itemPtr->rightHeight = 0;
    int w, h;
    // The width found here widens the text column, but the height has no influence on the row:
    // LayOutRows gives a separator the fixed SEPARATOR_HEIGHT. Indicator, icon and right column
    // stay zero.
    if (itemPtr->flags & ITEM_SEPARATOR) {
        if (itemPtr->image != nullptr) {
            itemPtr->textWidth = itemPtr->image->width;
            itemPtr->textHeight = itemPtr->image->height;
        } else if (itemPtr->text[0] != '\0' && stylePtr->textFont != nullptr) {
            Kez_GetTextExtents(stylePtr->textFont, 0, itemPtr->text, -1, &w,
                               &h);
            itemPtr->textWidth = Clamp16(w);
            itemPtr->textHeight = Clamp16(h);
        }
        return;
    }
    if (itemPtr->flags & (ITEM_CHECKBUTTON | ITEM_RADIOBUTTON)) {
        bool check = (itemPtr->flags & ITEM_CHECKBUTTON) != 0;
        int size = check ? stylePtr->reqCheckButtonSize
                         : stylePtr->reqRadioButtonSize;
        // The size comes from the style, then from the menu, then from the line space of the text
        // font. A value of 0 thus means "take the next one": with 0 in the style and 12 in the
        // menu the indicator is 12 pixels, with 0 in both it is as tall as a line.
        if (size < 1) {
            size = check ? comboPtr->checkButtonSize
                         : comboPtr->radioButtonSize;
        }
        if (size == 0 && stylePtr->textFont != nullptr) {
            size = lines.Of(stylePtr->textFont);
        }
        itemPtr->indWidth = itemPtr->indHeight = Clamp16(size);
    }
    if (itemPtr->icon != nullptr) {
        itemPtr->iconWidth = itemPtr->icon->width;
        itemPtr->iconHeight = itemPtr->icon->height;
    }
    // An -image takes the place of the text: it is measured into the text column and DrawItem
    // paints it there, so the text is not measured when there is one.
    if (itemPtr->image != nullptr) {
        itemPtr->textWidth = itemPtr->image->width;
        itemPtr->textHeight = itemPtr->image->height;
    } else if (itemPtr->text[0] != '\0' && stylePtr->textFont != nullptr) {
        int lineSpace = lines.Of(stylePtr->textFont);
        size_t n = strlen(itemPtr->text);
        if (memchr(itemPtr->text, '\n', n) == nullptr) {
            // One line: its width, and the line space as its height.
            w = Kez_TextWidth(stylePtr->textFont, itemPtr->text,
                              static_cast<int>(std::min<size_t>(n, INT_MAX)));
            h = lineSpace;
        } else {
            Kez_GetTextExtents(stylePtr->textFont, 0, itemPtr->text, -1, &w,
                               &h);
        }
        itemPtr->textWidth = Clamp16(w);
        // The height is at least one line of the font, so that rows with short texts of several
        // lines or none of the tall letters are not lower than the others.
        itemPtr->textHeight = Clamp16(std::max(lineSpace, h));
    }
    // The right column holds either the arrow of a cascade, a square with the ascent of the text
    // font as its side, or the accelerator. A cascade's accelerator is neither measured nor drawn.
    if (itemPtr->flags & ITEM_CASCADE) {
        if (stylePtr->textFont != nullptr) {
            itemPtr->rightWidth = itemPtr->rightHeight =
                Clamp16(Ascent(stylePtr->textFont));
        }
    } else if (itemPtr->accel != nullptr && stylePtr->accelFont != nullptr) {
        Kez_GetTextExtents(stylePtr->accelFont, 0, itemPtr->accel, -1, &w,
                           &h);
        itemPtr->rightWidth = Clamp16(w);
        itemPtr->rightHeight = Clamp16(h);
    }
}

int ScreenWidth(ComboMenu *comboPtr)
{
    int w, h;
    Kez_SizeOfScreen(comboPtr->tkwin, &w, &h);
    return w;
}

int ScreenHeight(ComboMenu *comboPtr)
{
    int w, h;
    Kez_SizeOfScreen(comboPtr->tkwin, &w, &h);
    return h;
}

// The limits are applied in a fixed order and the later ones win: the requested or natural width,
// minimum, maximum, the box of the posting, and the screen. With a box 200 wide, a natural width
// of 120 becomes 200 under "min", 300 becomes 200 under "max", and "both" gives 200 in either
// case.
int LimitWidth(ComboMenu *comboPtr, int natural)
{
    const Kez_Limits &l = comboPtr->reqWidth;
    int w = (l.flags & KEZ_LIMITS_NOM_SET) ? l.nom : natural;
    w = std::max(w, l.min);
    w = std::min(w, l.max);
    // CM_BOX is set by PostOp for postings other than a popup. Without a box post.width has no
    // bearing on the menu, so the restriction is skipped.
    if (comboPtr->flags & CM_BOX) {
        if (comboPtr->flags & CM_RESTRICT_MIN) {
            w = std::max(w, comboPtr->post.width);
        }
        if (comboPtr->flags & CM_RESTRICT_MAX) {
            w = std::min(w, comboPtr->post.width);
        }
    }
    return std::min(w, ScreenWidth(comboPtr));
}

int LimitHeight(ComboMenu *comboPtr, int natural)
{
    const Kez_Limits &l = comboPtr->reqHeight;
    int h = (l.flags & KEZ_LIMITS_NOM_SET) ? l.nom : natural;
    h = std::max(h, l.min);
    return std::min(h, std::min(l.max, ScreenHeight(comboPtr)));
}

// The items' rows and the widths of the columns, walking every item.
void LayOutRows(ComboMenu *comboPtr)
{
    comboPtr->worldHeight = 0;
    comboPtr->leftIndWidth = comboPtr->iconWidth = comboPtr->textWidth =
        comboPtr->rightWidth = 0;
    int ind = 0, icon = 0, text = 0, right = 0;
    // The position is summed up in a long and stored capped at INT_MAX / 2. The half leaves room
    // for the borders, scrollbar sizes and offsets that later code adds in plain int arithmetic.
    long y = 0;
    LineSpaceCache lines;
    for (Kez_ChainLink *l = comboPtr->items.head; l != nullptr; l = l->next) {
        auto *itemPtr = static_cast<ComboMenuItem *>(l->clientData);
        // A hidden item takes no row and keeps whatever x, y, height and ITEM_GEOMETRY mark it
        // had. Code that walks the chain must test ITEM_HIDDEN before it looks at an item's
        // position; a hidden item is measured once it is shown again.
        if (itemPtr->flags & ITEM_HIDDEN) {
            continue;
        }
        if (itemPtr->flags & ITEM_GEOMETRY) {
            MeasureItem(comboPtr, itemPtr, lines);
        }
        ind = std::max(ind, static_cast<int>(itemPtr->indWidth));
        icon = std::max(icon, static_cast<int>(itemPtr->iconWidth));
        text = std::max(text, static_cast<int>(itemPtr->textWidth));
        right = std::max(right, static_cast<int>(itemPtr->rightWidth));
        int h;
        if (itemPtr->flags & ITEM_SEPARATOR) {
            h = SEPARATOR_HEIGHT;
        } else {
            // The row is as high as its highest part plus 2 pixels, and 2 more when a character is
            // underlined. A text of 17 pixels beside an icon of 16 gives 19, or 21 with an
            // underline.
            h = 2 + std::max({0, static_cast<int>(itemPtr->indHeight),
                              static_cast<int>(itemPtr->textHeight),
                              static_cast<int>(itemPtr->iconHeight),
                              static_cast<int>(itemPtr->rightHeight)});
            if (itemPtr->underline >= 0) {
                h += 2;
            }
        }
        itemPtr->height = Clamp16(h);
        itemPtr->x = 0;
        itemPtr->y = static_cast<int>(std::min<long>(y, INT_MAX / 2));
        y += h;
    }
    comboPtr->worldHeight = static_cast<int>(std::min<long>(y, INT_MAX / 2));
    comboPtr->leftIndWidth = Clamp16(ind);
    comboPtr->iconWidth = Clamp16(icon);
    comboPtr->textWidth = Clamp16(text);
    comboPtr->rightWidth = Clamp16(right);
}

void ComputeComboGeometry(ComboMenu *comboPtr)
{
    // A window moved or resized leaves the rows as they are: only the sizes
    // are computed again, without a walk over every item.
    bool rows = (comboPtr->flags & CM_LAYOUT_PENDING) != 0;
    // The marks are cleared before the work, so a change that comes in afterwards is noticed as
    // new. CM_VISIBLE_CURRENT goes as well, because the visible pair depends on the rows and on
    // the offsets changed below.
    comboPtr->flags &=
        ~(CM_LAYOUT_PENDING | CM_RESIZE_PENDING | CM_VISIBLE_CURRENT);
    comboPtr->xScrollbarHeight = comboPtr->yScrollbarWidth = 0;
    if (rows) {
        LayOutRows(comboPtr);
    }
    int ind = comboPtr->leftIndWidth, icon = comboPtr->iconWidth;
    int text = comboPtr->textWidth, right = comboPtr->rightWidth;
    // A gap is added just between two columns that both have a width, and 6 pixels of padding go
    // to the whole. Columns of 12, 16, 80 and 9 give 12+3+16+3+80+3+9+6 = 132; DrawItem repeats
    // the same rules when it places the parts.
    int ww = ind;
    if (ind > 0 && icon > 0) {
        ww += COLUMN_GAP;
    }
    ww += icon;
    if (ww > 0 && text > 0) {
        ww += COLUMN_GAP;
    }
    ww += text;
    if (ww > 0 && right > 0) {
        ww += COLUMN_GAP;
    }
    ww += 6 + right;
    comboPtr->worldWidth = ww;

    int bw2 = 2 * comboPtr->borderWidth;
    int width = LimitWidth(comboPtr, ww + bw2);
    int height = LimitHeight(comboPtr, comboPtr->worldHeight + bw2);
    // One scrollbar can bring about the other. Too little width adds the horizontal bar, whose
    // height is then part of the wanted height; if that is not granted, the vertical bar is added
    // and the width is limited once more with it included.
    if (width < ww + bw2 && comboPtr->xScrollbar != nullptr) {
        comboPtr->xScrollbarHeight =
            Clamp16(Tk_ReqHeight(comboPtr->xScrollbar));
        height = LimitHeight(comboPtr, comboPtr->worldHeight + bw2 +
                                           comboPtr->xScrollbarHeight);
    }
    if (height < comboPtr->worldHeight + bw2 &&
        comboPtr->yScrollbar != nullptr) {
        comboPtr->yScrollbarWidth =
            Clamp16(Tk_ReqWidth(comboPtr->yScrollbar));
        width = LimitWidth(comboPtr, ww + bw2 + comboPtr->yScrollbarWidth);
    }
    // Kept before the box widens the menu below. PostOp aligns the menu by this width, the one its
    // contents asked for.
    comboPtr->worldReqWidth = width;
    comboPtr->worldReqHeight = height;
    // A menu without items would otherwise be reduced to its border; it gets a height of 20
    // pixels. This applies after worldReqHeight was recorded.
    if (comboPtr->items.numLinks == 0 && height < 20) {
        height = 20;
    }
    if (comboPtr->flags & CM_BOX) {
        // Never wider than the screen, whatever box a poster gives.
        width = std::min(std::max(width, comboPtr->post.width),
                         std::max(ScreenWidth(comboPtr), 1));
    }
    width = std::max(width, 1);
    height = std::max(height, 1);
    comboPtr->normalWidth = Clamp16(width);
    comboPtr->normalHeight = Clamp16(height);
    Tk_Window tkwin = comboPtr->tkwin;
    // A new size is requested only when it differs, which spares geometry work on every layout.
    // When one side changes, its offset goes back to the start, since a position scrolled to in
    // the old size may lie outside the new one.
    if (Tk_ReqWidth(tkwin) != width || Tk_ReqHeight(tkwin) != height) {
        if (Tk_ReqWidth(tkwin) != width) {
            comboPtr->xOffset = 0;
        }
        if (Tk_ReqHeight(tkwin) != height) {
            comboPtr->yOffset = 0;
        }
        Tk_GeometryRequest(tkwin, width, height);
    }
    comboPtr->flags |= CM_VIEW_CHANGED;
}

// The part of the window that shows items, without the border on both sides and the scrollbar. It
// can be zero or negative while the window is tiny or not yet sized, so callers that allocate by
// it have to check.
int ViewWidth(ComboMenu *comboPtr)
{
    return Tk_Width(comboPtr->tkwin) - 2 * comboPtr->borderWidth -
           comboPtr->yScrollbarWidth;
}

int ViewHeight(ComboMenu *comboPtr)
{
    return Tk_Height(comboPtr->tkwin) - 2 * comboPtr->borderWidth -
           comboPtr->xScrollbarHeight;
}

// The lower edge is excluded: a row at 20 with height 10 holds 20 to 29, and 30 belongs to the
// next. Among the rows in view of the layout one at most matches. The sum is made in long so that
// it can't overflow.
bool ItemContains(const ComboMenuItem *itemPtr, long y)
{
    return y >= itemPtr->y && y < static_cast<long>(itemPtr->y) +
                                      itemPtr->height;
}

void ComputeVisibleItems(ComboMenu *comboPtr)
{
    comboPtr->flags |= CM_VISIBLE_CURRENT;
    // The old first visible item is saved as a hint before the pair is cleared. ClearItemPointers
    // removes it when the item is deleted, so a hint found here is an item of the chain.
    ComboMenuItem *hintPtr = comboPtr->firstPtr;
    comboPtr->firstPtr = comboPtr->lastPtr = nullptr;
    if (comboPtr->items.numLinks == 0) {
        return;
    }
    Tk_Window tkwin = comboPtr->tkwin;
    int width = Tk_Width(tkwin), height = Tk_Height(tkwin);
    // A window that has not been mapped yet has a size of a pixel or so. Below 10 pixels the
    // requested size stands in for it.
    if (width < 10) {
        width = Tk_ReqWidth(tkwin);
    }
    if (height < 10) {
        height = Tk_ReqHeight(tkwin);
    }
    comboPtr->xScrollbarHeight = comboPtr->yScrollbarWidth = 0;
    bool xDone = false, yDone = false;
    auto tryX = [&]() {
        if (!xDone && comboPtr->xScrollbar != nullptr &&
            width < comboPtr->worldWidth) {
            comboPtr->xScrollbarHeight = static_cast<short>(
                std::min(Tk_ReqHeight(comboPtr->xScrollbar),
                         MAX_SCROLLBAR_SIZE));
            height -= comboPtr->xScrollbarHeight;
            xDone = true;
        }
    };
    auto tryY = [&]() {
        if (!yDone && comboPtr->yScrollbar != nullptr &&
            height < comboPtr->worldHeight) {
            comboPtr->yScrollbarWidth = static_cast<short>(
                std::min(Tk_ReqWidth(comboPtr->yScrollbar),
                         MAX_SCROLLBAR_SIZE));
            width -= comboPtr->yScrollbarWidth;
            yDone = true;
        }
    };
    // Each bar takes room from the other direction, so both are tried twice. With a view of 200 x
    // 100, a world of 195 x 150 and bars of 15: the width fits at first, the height does not, the
    // vertical bar leaves 185, and now the horizontal one is needed too. A further round can't add
    // anything.
    tryX();
    tryY();
    tryX();
    tryY();
    comboPtr->normalWidth = Clamp16(width);
    comboPtr->normalHeight = Clamp16(height);

    // The height taken above (the requested one before the window has a
    // size of its own), so that an unmapped menu still finds its pair
    // without walking the whole list.
    long top = comboPtr->yOffset;
    // The position just below the view. With offset 0, a height of 100 and a border of 1 this is
    // 98, while rows 0 to 97 are in view; the item holding it becomes the last one to draw.
    long bottom = top + height - 2 * comboPtr->borderWidth;
    // The rows of the items that are not hidden follow each other down the
    // list, and one of them at most holds the offset: the walk towards it
    // starts from the end nearest to it in rows, the last first visible
    // item (scrolling a long list costs only the distance), the head or
    // the tail (a sort leaves the last first visible item anywhere).
    long fromHead = top;
    // The three distances are in rows' pixels. In a world of 10000 with the offset at 9000 the
    // head is 9000 away and the tail 1000; a hint at 8800 is 200 away and wins, and the walk goes
    // down from it because it lies above the offset.
    long fromTail = static_cast<long>(comboPtr->worldHeight) - top;
    long fromHint = LONG_MAX;
    // A hidden hint has a stale position, so it is left out of the comparison; LONG_MAX can't win
    // against the other two.
    if (hintPtr != nullptr && !(hintPtr->flags & ITEM_HIDDEN)) {
        fromHint = std::labs(static_cast<long>(hintPtr->y) - top);
    }
    Kez_ChainLink *l = nullptr;
    Kez_ChainLink *start = nullptr;
    bool up = false;
    if (fromHint <= fromHead && fromHint <= fromTail) {
        start = hintPtr->link;
        up = hintPtr->y > top;
    } else if (fromTail < fromHead) {
        start = comboPtr->items.tail;
        up = true;
    }
    if (start != nullptr) {
        for (Kez_ChainLink *p = start; p != nullptr;
             p = up ? p->prev : p->next) {
            auto *itemPtr = static_cast<ComboMenuItem *>(p->clientData);
            if (itemPtr->flags & ITEM_HIDDEN) {
                continue;
            }
            if (ItemContains(itemPtr, top)) {
                l = p;
                break;
            }
            // The walk has passed the offset: going up, the row ends at or above it, going down,
            // it begins below it. As the rows follow each other without gaps, no item further on
            // can hold it, and the search ends with nothing found.
            if (up ? (itemPtr->y + static_cast<long>(itemPtr->height) <= top)
                   : (itemPtr->y > top)) {
                break;
            }
        }
    } else {
        for (l = comboPtr->items.head; l != nullptr; l = l->next) {
            auto *itemPtr = static_cast<ComboMenuItem *>(l->clientData);
            if (!(itemPtr->flags & ITEM_HIDDEN) &&
                ItemContains(itemPtr, top)) {
                break;
            }
        }
    }
    // No row holds the offset, for instance when it lies past the last row or when the items are
    // hidden. The last item then serves as the pair, so the view has an item to start from even
    // then.
    if (l == nullptr) {
        auto *lastPtr =
            static_cast<ComboMenuItem *>(comboPtr->items.tail->clientData);
        comboPtr->firstPtr = comboPtr->lastPtr = lastPtr;
        return;
    }
    comboPtr->firstPtr = static_cast<ComboMenuItem *>(l->clientData);
    // The search for the lower end starts at the item just found, so it costs the number of
    // visible rows. When the list ends before the bottom of the view, the tail is the last one.
    for (; l != nullptr; l = l->next) {
        auto *itemPtr = static_cast<ComboMenuItem *>(l->clientData);
        if (!(itemPtr->flags & ITEM_HIDDEN) && ItemContains(itemPtr, bottom)) {
            comboPtr->lastPtr = itemPtr;
            return;
        }
    }
    comboPtr->lastPtr =
        static_cast<ComboMenuItem *>(comboPtr->items.tail->clientData);
}

// Lays out and finds the visible items when either is due, as every index
// resolution and drawing needs.
void UpdateLayout(ComboMenu *comboPtr)
{
    if (comboPtr->flags & (CM_LAYOUT_PENDING | CM_RESIZE_PENDING)) {
        ComputeComboGeometry(comboPtr);
    }
    // CM_VIEW_CHANGED is left set on purpose: RedrawMenu still has to tell the scroll commands of
    // the change. CM_VISIBLE_CURRENT alone keeps a series of index lookups from searching for the
    // visible items each time.
    if ((comboPtr->flags & CM_VIEW_CHANGED) &&
        !(comboPtr->flags & CM_VISIBLE_CURRENT)) {
        ComputeVisibleItems(comboPtr);
    }
}

//
// Sorting.
//

const char *SortKey(ComboMenuItem *itemPtr, bool useValue)
{
    if (useValue && itemPtr->valueObjPtr != nullptr) {
        return Tcl_GetString(itemPtr->valueObjPtr);
    }
    return itemPtr->text;
}

// The chain's sort passes nothing but the two links, so the menu with the sort settings comes from
// comboMenuInstance, which SortItems sets for the duration of the sort.
int CompareItems(Kez_ChainLink **aPtr, Kez_ChainLink **bPtr)
{
    ComboMenu *comboPtr = comboMenuInstance;
    auto *a = static_cast<ComboMenuItem *>((*aPtr)->clientData);
    auto *b = static_cast<ComboMenuItem *>((*bPtr)->clientData);
    bool byValue = (comboPtr->sortFlags & CM_SORT_BYVALUE) &&
                   a->valueObjPtr != nullptr;
    const char *s1 = SortKey(a, byValue);
    const char *s2 = SortKey(b, byValue);
    int result = 0;
    switch (comboPtr->sortType) {
    case CM_SORT_DICTIONARY:
        result = Kez_DictionaryCompare(s1, s2);
        break;
    case CM_SORT_ASCII:
        result = strcmp(s1, s2);
        break;
    case CM_SORT_INTEGER: {
        long l1, l2;
        if (Kez_GetLong(nullptr, s1, &l1) == TCL_OK &&
            Kez_GetLong(nullptr, s2, &l2) == TCL_OK) {
            // Comparing in place of subtracting keeps the result right for numbers far apart,
            // where a difference would overflow. For 3 and 7 this is 0 - 1 = -1, for equal numbers
            // 0.
            result = (l1 > l2) - (l1 < l2);
        }
        break;
    }
    case CM_SORT_REAL: {
        double d1, d2;
        if (Kez_GetDoubleFromString(nullptr, s1, &d1) == TCL_OK &&
            Kez_GetDoubleFromString(nullptr, s2, &d2) == TCL_OK) {
            result = (d1 > d2) - (d1 < d2);
        }
        break;
    }
    default:
        break;
    }
    if (comboPtr->sortFlags & CM_SORT_DECREASING) {
        result = -result;
    }
    return result;
}

// Reorders the chain itself, so the indices that scripts use change with it. The rows have to be
// laid out again and the items numbered anew; the numbering comes last because it reads the
// finished chain.
void SortItems(ComboMenu *comboPtr)
{
    comboPtr->flags &= ~CM_SORT_PENDING;
    if (comboPtr->items.numLinks > 1) {
        // The global is valid during this one call. The comparison runs no script, so no other
        // menu can start a sort in between and exchange it.
        comboMenuInstance = comboPtr;
        Kez_Chain_Sort(&comboPtr->items, CompareItems);
        comboMenuInstance = nullptr;
        OrderChanged(comboPtr);
    }
    comboPtr->sortDecreasing =
        (comboPtr->sortFlags & CM_SORT_DECREASING) != 0;
    comboPtr->sortFlags |= CM_SORTED;
    comboPtr->flags |= CM_LAYOUT_PENDING;
    RenumberItems(comboPtr);
}

void MarkUnsorted(ComboMenu *comboPtr)
{
    // With -auto the sort is just noted here and done by the next RedrawMenu, so adding many items
    // costs a single sort. Until then the new items keep the positions they were added at.
    comboPtr->sortFlags &= ~CM_SORTED;
    if (comboPtr->sortFlags & CM_SORT_AUTO) {
        comboPtr->flags |= CM_SORT_PENDING;
    }
}

//
// Drawing.
//

void DisplayComboMenu(ClientData clientData);

void EventuallyRedraw(ComboMenu *comboPtr)
{
    // The visible pair is declared outdated even when a redraw is queued already, because the
    // caller may have changed something since. The pending flag holds the number of queued idle
    // calls at one, however many changes come before the event loop is idle.
    comboPtr->flags &= ~CM_VISIBLE_CURRENT;
    if (comboPtr->tkwin != nullptr && !(comboPtr->flags & CM_REDRAW_PENDING)) {
        comboPtr->flags |= CM_REDRAW_PENDING;
        Tcl_DoWhenIdle(DisplayComboMenu, comboPtr);
    }
}

void EventuallyRedrawItem(ComboMenuItem *itemPtr)
{
    ComboMenu *comboPtr = itemPtr->comboPtr;
    // A full redraw that is already queued will draw the item too, so a separate one would be
    // wasted work. The same goes for an item that has its own redraw queued or was deleted.
    if (comboPtr->tkwin == nullptr || (comboPtr->flags & CM_REDRAW_PENDING) ||
        (itemPtr->flags & (ITEM_REDRAW | ITEM_DELETED))) {
        return;
    }
    itemPtr->flags |= ITEM_REDRAW;
    Tcl_DoWhenIdle(DisplayItem, itemPtr);
}

Kez_Bg ItemBackground(ComboMenu *comboPtr, ComboMenuItem *itemPtr)
{
    ComboMenuStyle *stylePtr = ItemStyle(itemPtr);
    // Separators keep the normal background even as the active item, and a disabled item shows its
    // disabled colour ahead of the active one. ItemForeground applies the same order of disabled
    // before active to texts and accelerators.
    if (itemPtr->flags & ITEM_SEPARATOR) {
        return stylePtr->normalBg;
    }
    if (itemPtr->flags & ITEM_DISABLED) {
        return stylePtr->disabledBg;
    }
    if (itemPtr == comboPtr->activePtr) {
        return stylePtr->activeBg;
    }
    return stylePtr->normalBg;
}

XColor *ItemForeground(ComboMenu *comboPtr, ComboMenuItem *itemPtr,
                       bool accel)
{
    ComboMenuStyle *stylePtr = ItemStyle(itemPtr);
    if (itemPtr->flags & ITEM_DISABLED) {
        return accel ? stylePtr->accelDisabledFg : stylePtr->textDisabledFg;
    }
    if (itemPtr == comboPtr->activePtr) {
        return accel ? stylePtr->accelActiveFg : stylePtr->textActiveFg;
    }
    return accel ? stylePtr->accelNormalFg : stylePtr->textNormalFg;
}

void FillItemBackground(ComboMenu *comboPtr, ComboMenuItem *itemPtr,
                        Drawable drawable, int x, int y)
{
    ComboMenuStyle *stylePtr = ItemStyle(itemPtr);
    Kez_Bg bg = ItemBackground(comboPtr, itemPtr);
    if (bg == nullptr) {
        return;
    }
    // The bar of the active item spans the wider of contents and view: contents of 120 in a view
    // of 200 are filled for 200, so the highlight reaches the right edge, and contents wider than
    // the view stay covered when scrolled sideways.
    int relief = (itemPtr == comboPtr->activePtr) ? stylePtr->activeRelief
                                                  : TK_RELIEF_FLAT;
    // X sizes are 16-bit.
    int w = std::min(std::max(comboPtr->worldWidth, ViewWidth(comboPtr)),
                     SHRT_MAX);
    if (w > 0 && itemPtr->height > 0) {
        Kez_Bg_FillRectangle(comboPtr->tkwin, drawable, bg, x, y, w,
                             itemPtr->height, stylePtr->borderWidth, relief);
    }
}

// The cached check box of the style for the item, made at this size when
// missing or of another size.
Kez_Picture CheckBoxPicture(ComboMenu *comboPtr, ComboMenuItem *itemPtr,
                            int size)
{
    // The picture belongs to the style and is shared by its items, so the caller must not free it.
    // FreeStylePictures discards it when a colour changes, as the colours themselves are not
    // compared here.
    ComboMenuStyle *stylePtr = ItemStyle(itemPtr);
    XColor *fill = stylePtr->checkButtonFillColor
                       ? stylePtr->checkButtonFillColor
                       : comboPtr->checkButtonFillColor;
    XColor *outline = stylePtr->checkButtonLineColor
                          ? stylePtr->checkButtonLineColor
                          : comboPtr->checkButtonOutlineColor;
    XColor *check = stylePtr->checkButtonColor ? stylePtr->checkButtonColor
                                               : comboPtr->checkButtonColor;
    Kez_Picture *pp;
    // There are three slots: disabled, on and off. A disabled box looks the same whether its item
    // is selected or not, since it is painted without a check mark.
    bool disabled = (itemPtr->flags & ITEM_DISABLED) != 0;
    if (disabled) {
        pp = &stylePtr->disabledBox;
    } else if (itemPtr->flags & ITEM_SELECTED) {
        pp = &stylePtr->onBox;
    } else {
        pp = &stylePtr->offBox;
    }
    // The slots are not kept per size. Items of one style get the same size from MeasureItem, and
    // a change of the window's size can lower it in DrawIndicator, so a picture of another size is
    // replaced.
    if (*pp != nullptr && ((*pp)->width != size || (*pp)->height != size)) {
        Kez_FreePicture(*pp);
        *pp = nullptr;
    }
    if (*pp == nullptr) {
        if (disabled) {
            // For a disabled box the fill and outline settings just decide whether those parts are
            // drawn; their colours come from the style's disabled background and foreground.
            XColor *dis = (stylePtr->disabledBg != nullptr)
                              ? Kez_Bg_BorderColor(stylePtr->disabledBg)
                              : nullptr;
            *pp = Kez_PaintCheckbox(size, size, fill ? dis : nullptr,
                                    outline ? stylePtr->textDisabledFg
                                            : nullptr,
                                    dis, 0);
        } else {
            *pp = Kez_PaintCheckbox(size, size, fill, outline, check,
                                    (itemPtr->flags & ITEM_SELECTED) != 0);
        }
    }
    return *pp;
}

void DrawIndicator(ComboMenu *comboPtr, ComboMenuItem *itemPtr,
                   Drawable drawable, int x, int top, int h)
{
    // The item keeps its measured size; the glyph is painted no larger than
    // the window can show (a huge one costs its square in time and memory).
    Tk_Window tkwin = comboPtr->tkwin;
    int size = std::min({static_cast<int>(itemPtr->indWidth), Tk_Width(tkwin),
                         Tk_Height(tkwin)});
    double params[2] = {static_cast<double>(size), static_cast<double>(size)};
    int w2, h2;
    if (size <= 0 || Kez_CheckPictureSize(nullptr, KEZ_PICT_SIZE_GIVEN,
                                          nullptr, params, &w2, &h2) !=
                         TCL_OK) {
        return;
    }
    // Centred in the row: a glyph of 12 in a height of 20 starts 4 pixels below the top. One that
    // is as high as the row or higher starts at the top.
    int y = (size < h) ? top + (h - size) / 2 : top;
    ComboMenuStyle *stylePtr = ItemStyle(itemPtr);
    if (itemPtr->flags & ITEM_RADIOBUTTON) {
        Kez_Bg bg = ItemBackground(comboPtr, itemPtr);
        if (bg == nullptr) {
            return;
        }
        // Without a fill colour (an empty value is allowed) the disc takes
        // the colour of the item's background.
        XColor *bgColor = Kez_Bg_BorderColor(bg);
        Kez_Picture picture;
        if (itemPtr->flags & ITEM_DISABLED) {
            XColor *dis = (stylePtr->disabledBg != nullptr)
                              ? Kez_Bg_BorderColor(stylePtr->disabledBg)
                              : bgColor;
            XColor *ind = (stylePtr->textDisabledFg != nullptr)
                              ? stylePtr->textDisabledFg
                              : dis;
            picture = Kez_PaintRadioButton(size, size, bg, dis, ind, 0);
        } else {
            XColor *fill = stylePtr->radioButtonFillColor
                               ? stylePtr->radioButtonFillColor
                               : comboPtr->radioButtonFillColor;
            XColor *ind = stylePtr->radioButtonColor
                              ? stylePtr->radioButtonColor
                              : comboPtr->radioButtonColor;
            if (fill == nullptr) {
                fill = bgColor;
            }
            if (ind == nullptr) {
                ind = fill;
            }
            picture = Kez_PaintRadioButton(size, size, bg, fill, ind,
                                           (itemPtr->flags & ITEM_SELECTED)
                                               != 0);
        }
        if (picture == nullptr) {
            return;
        }
        // Unlike the check boxes, the disc is painted onto the item's background, which differs
        // between active and normal items. It is therefore made for this one drawing and freed
        // straight after.
        Kez_PaintPicture(comboPtr->painter, drawable, picture, 0, 0, size,
                         size, x, y, 0);
        Kez_FreePicture(picture);
        return;
    }
    Kez_Picture picture = CheckBoxPicture(comboPtr, itemPtr, size);
    if (picture != nullptr) {
        Kez_PaintPicture(comboPtr->painter, drawable, picture, 0, 0, size,
                         size, x, y, 0);
    }
}

void DrawImage(ComboMenu *comboPtr, ComboIcon *iconPtr, bool disabled,
               Drawable drawable, int x, int y)
{
    int w = iconPtr->width, h = iconPtr->height;
    if (w <= 0 || h <= 0) {
        return;
    }
    if (disabled && Kez_IsPicture(iconPtr->tkImage)) {
        Kez_Picture src = Kez_GetPictureFromPictureImage(nullptr,
                                                         iconPtr->tkImage);
        if (src != nullptr) {
            // The picture behind the image is shared with whoever else shows it, so the fading
            // works on a clone. When the image is not a picture, or the clone can't be made, the
            // plain image is drawn by the last line instead.
            Kez_Picture faded = Kez_ClonePictureOrNull(src);
            if (faded != nullptr) {
                Kez_FadePicture(faded, 0, 0, faded->width, faded->height,
                                115.0 / 255.0);
                Kez_PaintPictureWithBlend(comboPtr->painter, drawable, faded,
                                          0, 0, std::min<int>(w, faded->width),
                                          std::min<int>(h, faded->height), x, y,
                                          0);
                Kez_FreePicture(faded);
                return;
            }
        }
    }
    Tk_RedrawImage(iconPtr->tkImage, 0, 0, w, h, drawable, x, y);
}

void DrawItem(ComboMenu *comboPtr, ComboMenuItem *itemPtr, Drawable drawable,
              int x, int y)
{
    ComboMenuStyle *stylePtr = ItemStyle(itemPtr);
    itemPtr->flags &= ~ITEM_REDRAW;
    int sbw = stylePtr->borderWidth;
    int bw = comboPtr->borderWidth;
    int top = y + sbw;
    int h = itemPtr->height - 2 * sbw;
    // The 3 pixels are the left half of the 6 pixels of padding counted in worldWidth; the right
    // half shows up in the position of the arrow and the accelerator. Border and style border come
    // on top.
    int x0 = x + 3 + bw + sbw;
    Tk_Window tkwin = comboPtr->tkwin;
    if (itemPtr->flags & ITEM_SEPARATOR) {
        if (stylePtr->normalBg != nullptr) {
            XPoint points[2];
            points[0].x = static_cast<short>(x0 + 3);
            points[0].y = static_cast<short>(top + h / 2);
            points[1].x = static_cast<short>(
                Tk_Width(tkwin) - 2 * bw - comboPtr->yScrollbarWidth -
                2 * sbw - 6);
            points[1].y = points[0].y;
            Tk_Draw3DPolygon(tkwin, drawable,
                             Kez_Bg_Border(stylePtr->normalBg), points, 2, 1,
                             TK_RELIEF_SUNKEN);
        }
        return;
    }
    if (itemPtr->flags & (ITEM_CHECKBUTTON | ITEM_RADIOBUTTON)) {
        DrawIndicator(comboPtr, itemPtr, drawable, x0, top, h);
    }
    int x1 = x0 + comboPtr->leftIndWidth + itemPtr->indent;
    // The same gap rules as in ComputeComboGeometry, based on the widths of the columns and not of
    // this item. An item without an icon therefore still has its text in line with the others.
    if (comboPtr->leftIndWidth > 0 && comboPtr->iconWidth > 0) {
        x1 += COLUMN_GAP;
    }
    bool disabled = (itemPtr->flags & ITEM_DISABLED) != 0;
    if (itemPtr->icon != nullptr) {
        int ix = x1;
        // A narrower icon is centred in the icon column: one of 16 in a column of 24 moves 4
        // pixels to the right.
        if (itemPtr->iconWidth < comboPtr->iconWidth) {
            ix += (comboPtr->iconWidth - itemPtr->iconWidth) / 2;
        }
        int iy = top + (h - itemPtr->iconHeight) / 2;
        DrawImage(comboPtr, itemPtr->icon, disabled, drawable, ix, iy);
    }
    int x2 = x1 + comboPtr->iconWidth;
    if (comboPtr->leftIndWidth + comboPtr->iconWidth > 0 &&
        comboPtr->textWidth > 0) {
        x2 += COLUMN_GAP;
    }
    XColor *fg = ItemForeground(comboPtr, itemPtr, false);
    if (itemPtr->image != nullptr) {
        DrawImage(comboPtr, itemPtr->image, disabled, drawable, x2,
                  top + (h - itemPtr->textHeight) / 2);
    } else if (itemPtr->text[0] != '\0' && stylePtr->textFont != nullptr &&
               fg != nullptr) {
        Kez_TextStyle ts;
        memset(&ts, 0, sizeof(ts));
        Kez_Ts_SetDrawStyle(&ts, stylePtr->textFont, nullptr, fg, 0.0f,
                            TK_ANCHOR_NW, TK_JUSTIFY_LEFT, 0);
        // The style's field is a short, so a large underline position is cut to fit; -1 and
        // anything below it mean no underline.
        ts.underline = static_cast<short>(
            std::clamp(itemPtr->underline, -1, static_cast<int>(SHRT_MAX)));
        Kez_DrawText(tkwin, drawable, itemPtr->text, &ts, x2,
                     top + (h - itemPtr->textHeight) / 2);
        Kez_Ts_FreeStyle(comboPtr->display, &ts);
    }
    // Arrow and accelerator are set against this right edge, 3 pixels inside the wider of contents
    // and view. In a menu that is wider than its contents they stay at the window's edge and not
    // behind the text.
    int xr = x - 3 + std::max(comboPtr->worldWidth, ViewWidth(comboPtr));
    if (itemPtr->flags & ITEM_CASCADE) {
        int aw = itemPtr->rightWidth, ah = itemPtr->rightHeight;
        if (aw > 0 && fg != nullptr) {
            Kez_DrawArrow(comboPtr->display, drawable, fg, xr - aw,
                          top + (h - ah) / 2, aw, ah, 1, KEZ_ARROW_RIGHT);
        }
    } else if (itemPtr->accel != nullptr && stylePtr->accelFont != nullptr) {
        XColor *afg = ItemForeground(comboPtr, itemPtr, true);
        if (afg != nullptr) {
            Kez_TextStyle ts;
            memset(&ts, 0, sizeof(ts));
            Kez_Ts_SetDrawStyle(&ts, stylePtr->accelFont, nullptr, afg, 0.0f,
                                TK_ANCHOR_NE, TK_JUSTIFY_LEFT, 0);
            ts.underline = -1;
            Kez_DrawText(tkwin, drawable, itemPtr->accel, &ts, xr,
                         top + (h - itemPtr->rightHeight) / 2);
            Kez_Ts_FreeStyle(comboPtr->display, &ts);
        }
    }
}

// Draws one item without the rest of the menu, for the frequent case of the active item moving. It
// runs from the idle loop, when the window may have been unmapped or the item hidden since it was
// asked for, so both are tested again.
void DisplayItem(ClientData clientData)
{
    auto *itemPtr = static_cast<ComboMenuItem *>(clientData);
    ComboMenu *comboPtr = itemPtr->comboPtr;
    itemPtr->flags &= ~ITEM_REDRAW;
    Tk_Window tkwin = comboPtr->tkwin;
    if (tkwin == nullptr || !Tk_IsMapped(tkwin) ||
        (itemPtr->flags & (ITEM_DELETED | ITEM_HIDDEN))) {
        return;
    }
    int vw = ViewWidth(comboPtr);
    if (vw <= 0 || itemPtr->height <= 0) {
        return;
    }
    Pixmap pixmap = Tk_GetPixmap(comboPtr->display, Tk_WindowId(tkwin), vw,
                                 itemPtr->height, Tk_Depth(tkwin));
    // The pixmap begins inside the window's border, whereas the one in RedrawMenu begins at the
    // window's corner. The border is therefore missing from x here, and copying the pixmap to
    // column bw puts it back; both ways give the same place on the screen.
    FillItemBackground(comboPtr, itemPtr, pixmap, -comboPtr->xOffset, 0);
    DrawItem(comboPtr, itemPtr, pixmap, -comboPtr->xOffset, 0);
    int bw = comboPtr->borderWidth;
    int wy = itemPtr->y - comboPtr->yOffset + bw;
    int srcY = 0, h = itemPtr->height;
    if (wy < bw) {
        srcY = bw - wy;
        h -= srcY;
        wy = bw;
    }
    // The lower limit leaves the border and the horizontal scrollbar untouched. An item wholly
    // outside the view ends up with a height of zero or less and is not copied.
    int limit = Tk_Height(tkwin) - bw - comboPtr->xScrollbarHeight;
    if (wy + h > limit) {
        h = limit - wy;
    }
    if (h > 0) {
        XCopyArea(comboPtr->display, pixmap, Tk_WindowId(tkwin),
                  comboPtr->copyGC, 0, srcY, vw, h, bw, wy);
    }
    Tk_FreePixmap(comboPtr->display, pixmap);
}

// What the shared scrollbar code needs to manage this widget's bars: the flag bits it may use, the
// name of the geometry manager and the library procedure to run. A change of a bar leads to a new
// layout because the bars take room from the items.
struct ScrollTraits {
    static constexpr unsigned int installX = CM_INSTALL_XSCROLLBAR;
    static constexpr unsigned int installY = CM_INSTALL_YSCROLLBAR;
    static constexpr unsigned int scriptPending = CM_SCROLLBAR_PENDING;
    static constexpr const char manager[] = "combomenu";
    static constexpr const char script[] =
        "::kez::ComboMenu::ConfigureScrollbars";
    static void Changed(ComboMenu *comboPtr)
    {
        comboPtr->flags |= CM_LAYOUT_PENDING;
        EventuallyRedraw(comboPtr);
    }
    // A resized scrollbar changes the menu's layout too.
    static void Redraw(ComboMenu *comboPtr) { Changed(comboPtr); }
};

using Scrollbars = KezComboScrollbars<ComboMenu, ScrollTraits>;

// Drops the pixmap kept between redraws of a posted drop-down. It goes when the window is unmapped
// or destroyed and when a redraw needs another size or none to keep.
void FreeBuffer(ComboMenu *comboPtr)
{
    if (comboPtr->buffer != None) {
        Tk_FreePixmap(comboPtr->display, comboPtr->buffer);
        comboPtr->buffer = None;
    }
}

// The scroll commands may destroy the menu or delete the interpreter: the
// caller holds both.
void RedrawMenu(ComboMenu *comboPtr)
{
    Tk_Window tkwin = comboPtr->tkwin;
    // The order of the steps matters: the sort marks the layout as pending, the layout marks the
    // view as changed, and the visible items are searched in the finished rows.
    if (comboPtr->flags & CM_SORT_PENDING) {
        SortItems(comboPtr);
    }
    if (comboPtr->flags & (CM_LAYOUT_PENDING | CM_RESIZE_PENDING)) {
        ComputeComboGeometry(comboPtr);
    }
    // The layout above is done even for an unmapped window, so that its size request is up to date
    // before it is shown. Drawing and the scroll commands wait until there is a window to draw in.
    if (!Tk_IsMapped(tkwin) || Tk_Width(tkwin) <= 1) {
        return;
    }
    if (comboPtr->flags & CM_VIEW_CHANGED) {
        ComputeVisibleItems(comboPtr);
        unsigned int changed = comboPtr->flags & CM_VIEW_CHANGED;
        // Cleared before the commands run, with the old value kept aside. If a scroll command
        // changes the view itself, the mark it sets survives and is dealt with by another redraw.
        comboPtr->flags &= ~CM_VIEW_CHANGED;
        if (comboPtr->xScrollCmdObjPtr != nullptr &&
            (changed & CM_XVIEW_CHANGED)) {
            Kez_UpdateScrollbar(comboPtr->interp, comboPtr->xScrollCmdObjPtr,
                                comboPtr->xOffset,
                                comboPtr->xOffset + ViewWidth(comboPtr),
                                comboPtr->worldWidth);
        }
        // The horizontal command may have destroyed the menu, so the test comes before the second
        // command's fields are looked at.
        if (!IsGone(comboPtr) && comboPtr->yScrollCmdObjPtr != nullptr &&
            (changed & CM_YVIEW_CHANGED)) {
            Kez_UpdateScrollbar(comboPtr->interp, comboPtr->yScrollCmdObjPtr,
                                comboPtr->yOffset,
                                comboPtr->yOffset + ViewHeight(comboPtr),
                                comboPtr->worldHeight);
        }
        bool gone = IsGone(comboPtr);
        if (gone || !Tk_IsMapped(tkwin)) {
            return;
        }
        if (comboPtr->flags & (CM_LAYOUT_PENDING | CM_RESIZE_PENDING)) {
            // A scroll command changed the menu: draw it again later.
            EventuallyRedraw(comboPtr);
            return;
        }
    }
    int sw = ScreenWidth(comboPtr), sh = ScreenHeight(comboPtr);
    // The pixmap is no larger than the screen, whatever size the window was given, since nothing
    // beyond that could be seen and the memory grows with the area.
    int pw = std::min(Tk_Width(tkwin), sw);
    int ph = std::clamp(Tk_Height(tkwin), 1, std::max(sh, 1));
    Display *display = comboPtr->display;
    ComboMenuStyle *defPtr = &comboPtr->defStyle;
    // A posted drop-down keeps its buffer while it is mapped and keeps its
    // size: text drawn into a new one each time costs a round trip to the
    // server now and then (the font's drawable changes).  Only a buffer
    // that a solid background (a colour brush; the others may blend)
    // paints whole first is kept, so the pixels are those of a new one.
    bool keep = (comboPtr->flags & CM_TOPLEVEL) &&
                defPtr->normalBg != nullptr &&
                Kez_Bg_PaintBrush(defPtr->normalBg) != nullptr &&
                Kez_Bg_PaintBrush(defPtr->normalBg)->brushClass->type ==
                    KEZ_BRUSH_COLOR;
    Pixmap pixmap = None;
    // A kept buffer is used again just at exactly the same size. In the other branch the old one
    // is freed before the new one is made, so the menu owns one buffer at most.
    if (keep && comboPtr->buffer != None && comboPtr->bufferWidth == pw &&
        comboPtr->bufferHeight == ph) {
        pixmap = comboPtr->buffer;
    } else {
        FreeBuffer(comboPtr);
        pixmap = Tk_GetPixmap(display, Tk_WindowId(tkwin), pw, ph,
                              Tk_Depth(tkwin));
        if (keep) {
            comboPtr->buffer = pixmap;
            comboPtr->bufferWidth = pw;
            comboPtr->bufferHeight = ph;
        }
    }
    if (defPtr->normalBg != nullptr) {
        Kez_Bg_FillRectangle(tkwin, pixmap, defPtr->normalBg, 0, 0, pw, ph,
                             0, TK_RELIEF_FLAT);
    }
    int bw = comboPtr->borderWidth;
    // Each item's text takes a shared graphics context and gives it back;
    // holding the one of the default font and colour for the whole redraw
    // keeps it from being made and freed again for every item.
    Kez_TextStyle heldTs;
    memset(&heldTs, 0, sizeof(heldTs));
    // The hold is skipped when the default style lacks a font or colour; the items are drawn all
    // the same. The style taken here must be freed after the loop under the same condition.
    bool holdGC = defPtr->textFont != nullptr && defPtr->textNormalFg != nullptr;
    if (holdGC) {
        Kez_Ts_SetDrawStyle(&heldTs, defPtr->textFont, nullptr,
                            defPtr->textNormalFg, 0.0f, TK_ANCHOR_NW,
                            TK_JUSTIFY_LEFT, 0);
        Kez_Ts_ResetStyle(tkwin, &heldTs);
    }
    // Draws from the first to the last visible item inclusive, in window coordinates with the
    // border added. Rows that are partly outside are drawn whole; the edge of the pixmap and the
    // border painted later cut them off.
    if (comboPtr->firstPtr != nullptr) {
        for (Kez_ChainLink *l = comboPtr->firstPtr->link; l != nullptr;
             l = l->next) {
            auto *itemPtr = static_cast<ComboMenuItem *>(l->clientData);
            if (!(itemPtr->flags & ITEM_HIDDEN)) {
                int x = bw - comboPtr->xOffset;
                int y = itemPtr->y - comboPtr->yOffset + bw;
                FillItemBackground(comboPtr, itemPtr, pixmap, x, y);
                DrawItem(comboPtr, itemPtr, pixmap, x, y);
            }
            if (itemPtr == comboPtr->lastPtr) {
                break;
            }
        }
    }
    if (holdGC) {
        Kez_Ts_FreeStyle(display, &heldTs);
    }
    // The bars are placed with the sizes ComputeVisibleItems settled on. A bar that is not needed
    // has size 0 there, and it is handed on like that.
    if (comboPtr->yScrollbar != nullptr) {
        int w = comboPtr->yScrollbarWidth;
        Scrollbars::Place(
            comboPtr->yScrollbar, Tk_Width(tkwin) - bw - w, bw, w,
            Tk_Height(tkwin) - comboPtr->xScrollbarHeight - 2 * bw);
    }
    if (comboPtr->xScrollbar != nullptr) {
        int h = comboPtr->xScrollbarHeight;
        Scrollbars::Place(
            comboPtr->xScrollbar, bw, Tk_Height(tkwin) - h - bw,
            Tk_Width(tkwin) - comboPtr->yScrollbarWidth - 2 * bw, h);
    }
    // The border comes after the items, because a row scrolled partly out of view has been painted
    // across it.
    if (defPtr->normalBg != nullptr && bw > 0) {
        Kez_Bg_DrawRectangle(tkwin, pixmap, defPtr->normalBg, 0, 0,
                             Tk_Width(tkwin), Tk_Height(tkwin), bw,
                             comboPtr->relief);
    }
    // The window is changed by this single copy, so the half-drawn states in the pixmap are not
    // seen as flicker.
    XCopyArea(display, pixmap, Tk_WindowId(tkwin), comboPtr->copyGC, 0, 0, pw,
              ph, 0, 0);
    if (!keep) {
        Tk_FreePixmap(display, pixmap);
    }
}

void DisplayComboMenu(ClientData clientData)
{
    auto *comboPtr = static_cast<ComboMenu *>(clientData);
    // The flag is cleared first, so that a change made by a script during this redraw queues a new
    // one and is not taken as covered by the running one.
    comboPtr->flags &= ~CM_REDRAW_PENDING;
    if (IsGone(comboPtr)) {
        return;
    }
    // Keeps the menu and its interpreter alive through the scroll commands that RedrawMenu runs;
    // either may be given up by them.
    KezComboHold hold(comboPtr, comboPtr->interp);
    RedrawMenu(comboPtr);
}

//
// Life cycle.
//

void DestroyComboMenu(char *data)
{
    auto *comboPtr = reinterpret_cast<ComboMenu *>(data);
    if (comboPtr->flags & CM_REDRAW_PENDING) {
        Tcl_CancelIdleCall(DisplayComboMenu, comboPtr);
    }
    Scrollbars::Cancel(comboPtr);
    FreeBuffer(comboPtr);
    if (comboPtr->copyGC != nullptr) {
        Tk_FreeGC(comboPtr->display, comboPtr->copyGC);
    }
    // The items are collected first because deleting one unlinks it from the chain that is being
    // walked. It also gives DeleteItems the whole set, so the tags are cleared in one pass.
    std::vector<ComboMenuItem *> items;
    for (Kez_ChainLink *l = comboPtr->items.head; l != nullptr; l = l->next) {
        items.push_back(static_cast<ComboMenuItem *>(l->clientData));
    }
    DeleteItems(comboPtr, items);
    ItemHold::Flush(comboPtr);
    // Items still held are freed later, into blocks without their menu.
    KezComboBlockOrphan(&comboPtr->blocks);
    Kez_Chain_Reset(&comboPtr->items);
    delete comboPtr->order;
    // This also frees the values that the menu's options stored in the embedded default style. It
    // comes after the items, whose deletion still looks at the menu's tables and styles.
    Kez_FreeOptions(menuSpecs, data, comboPtr->display, 0);
    // Every style goes, the default one last (its values are the menu's).
    Kez_HashSearch iter;
    for (Kez_HashEntry *h = Kez_FirstHashEntry(&comboPtr->styleTable, &iter);
         h != nullptr; h = Kez_NextHashEntry(&iter)) {
        auto *stylePtr = static_cast<ComboMenuStyle *>(Kez_GetHashValue(h));
        if (stylePtr != &comboPtr->defStyle) {
            DestroyStyle(stylePtr);
        }
    }
    DestroyStyle(&comboPtr->defStyle);
    Widget::FreeTables(comboPtr);
    Kez_FreeOptions(sortSpecs, data, comboPtr->display, 0);
    if (comboPtr->sortCmdObjPtr != nullptr) {
        Tcl_DecrRefCount(comboPtr->sortCmdObjPtr);
    }
    // The menu's own references to the shared "1" and "0". Items made without options took
    // references of their own and gave them back with their options.
    Tcl_DecrRefCount(comboPtr->onValueObjPtr);
    Tcl_DecrRefCount(comboPtr->offValueObjPtr);
    Kez_Free(comboPtr);
}

void ComboMenuEventProc(ClientData clientData, XEvent *eventPtr)
{
    auto *comboPtr = static_cast<ComboMenu *>(clientData);
    if (Widget::ExposeOrFocus(comboPtr, eventPtr, CM_FOCUS,
                              EventuallyRedraw)) {
        return;
    }
    switch (eventPtr->type) {
    case ConfigureNotify:
        // Just the resize mark is set and not CM_LAYOUT_PENDING: the rows do not depend on the
        // window's size, so ComputeComboGeometry can skip the walk over the items.
        comboPtr->flags |= CM_RESIZE_PENDING | CM_VIEW_CHANGED;
        EventuallyRedraw(comboPtr);
        break;
    // A menu that disappears takes its open cascade along, and the drawing buffer is not kept for
    // a window that nobody sees.
    case UnmapNotify:
        FreeBuffer(comboPtr);
        if (comboPtr->postedPtr != nullptr) {
            UnpostCascade(comboPtr);
        }
        EventuallyRedraw(comboPtr);
        break;
    case DestroyNotify:
        FreeBuffer(comboPtr);
        // The cascade may outlive this menu: it must not call back into it.
        if (comboPtr->cascadeMenu != nullptr) {
            Tk_DeleteEventHandler(comboPtr->cascadeMenu,
                                  ExposureMask | StructureNotifyMask,
                                  CascadeEventProc, comboPtr);
            comboPtr->cascadeMenu = nullptr;
            comboPtr->postedPtr = nullptr;
        }
        // The window is given up first and the record after it: Tcl_EventuallyFree waits until the
        // last Tcl_Preserve is released, so operations further up the stack can still read the
        // record and find it dead.
        Widget::Destroyed(comboPtr, CM_REDRAW_PENDING, DisplayComboMenu);
        Tcl_EventuallyFree(comboPtr, DestroyComboMenu);
        break;
    default:
        break;
    }
}

void ConfigureComboMenu(ComboMenu *comboPtr)
{
    XGCValues gcValues;
    // The redraw copies from a pixmap to the window. With graphics exposures on, the server would
    // answer each such copy with an event that nobody here uses.
    gcValues.graphics_exposures = False;
    // The new context is taken before the old one is freed. Contexts with equal values are shared,
    // so the usual case just raises and lowers a count.
    GC newGC = Tk_GetGC(comboPtr->tkwin, GCGraphicsExposures, &gcValues);
    if (comboPtr->copyGC != nullptr) {
        Tk_FreeGC(comboPtr->display, comboPtr->copyGC);
    }
    comboPtr->copyGC = newGC;
    bool x = Kez_ConfigModified(menuSpecs, "-xscrollbar", nullptr);
    bool y = Kez_ConfigModified(menuSpecs, "-yscrollbar", nullptr);
    Scrollbars::Changed(comboPtr, x, y);
    // The cached check boxes were painted with these colours and have to be made again. The
    // patterns cover the short synonyms -bg and -fg too, which the patterns with a star do not
    // match.
    if (Kez_ConfigModified(menuSpecs, "-check*", "-radio*", "-*background",
                           "-bg", "-*foreground", "-fg", "-font", nullptr)) {
        FreeAllStylePictures(comboPtr);
    }
}

void BgChangedProc(ClientData clientData)
{
    EventuallyRedraw(static_cast<ComboMenu *>(clientData));
}

// A shared background that is changed elsewhere redraws the menu.
void WatchBackgrounds(ComboMenu *comboPtr, ComboMenuStyle *stylePtr)
{
    for (Kez_Bg bg : {stylePtr->normalBg, stylePtr->activeBg,
                      stylePtr->disabledBg}) {
        if (bg != nullptr) {
            Kez_Bg_SetChangedProc(bg, BgChangedProc, comboPtr);
        }
    }
}

// Used after a change that can alter any item's size, such as another font. The items are marked
// and not measured here; hidden ones keep their mark until they are shown.
void MarkAllItemsGeometry(ComboMenu *comboPtr)
{
    for (Kez_ChainLink *l = comboPtr->items.head; l != nullptr; l = l->next) {
        static_cast<ComboMenuItem *>(l->clientData)->flags |= ITEM_GEOMETRY;
    }
    comboPtr->flags |= CM_LAYOUT_PENDING | CM_VIEW_CHANGED;
}

// Applies menu options; TCL_ERROR also when the window went away meanwhile.
int ConfigureMenuOptions(Tcl_Interp *interp, ComboMenu *comboPtr, int objc,
                         Tcl_Obj *const *objv, int flags)
{
    // Options can run scripts that destroy the menu, and gone reports that apart from the result.
    // It has to be looked at first, because the steps below use the window.
    bool gone;
    int result = Widget::Configure(interp, comboPtr, menuSpecs,
                                   reinterpret_cast<char *>(comboPtr), objc,
                                   objv, flags, &gone);
    if (gone) {
        if (result == TCL_OK) {
            GoneError(interp);
        }
        return TCL_ERROR;
    }
    if (result != TCL_OK) {
        return TCL_ERROR;
    }
    ConfigureComboMenu(comboPtr);
    WatchBackgrounds(comboPtr, &comboPtr->defStyle);
    MarkAllItemsGeometry(comboPtr);
    EventuallyRedraw(comboPtr);
    return TCL_OK;
}

int ComboMenuInstCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                     Tcl_Obj *const *objv);

int CreateComboMenu(Tcl_Interp *interp, int objc, Tcl_Obj *const *objv,
                    bool toplevel)
{
    if (Widget::CheckUsage(interp, objc, objv) != TCL_OK) {
        return TCL_ERROR;
    }
    // One procedure from each script file shows whether the file was loaded into this interpreter.
    // The drop-down's file is loaded for a view as well, when it is missing, and before the view's
    // own.
    const char *guard = toplevel ? "::kez::ComboMenu::PostCascade"
                                 : "::kez::ComboView::PostMenu";
    if (!Kez_CommandExists(interp, guard)) {
        // A combo view uses the combo menu's scrollbar procedure too.
        int result = TCL_OK;
        if (!Kez_CommandExists(interp, "::kez::ComboMenu::PostCascade")) {
            result = Kez_SourceLibraryScript(interp, "kezComboMenu.tcl");
        }
        if (result == TCL_OK && !toplevel) {
            result = Kez_SourceLibraryScript(interp, "kezComboView.tcl");
        }
        if (result != TCL_OK) {
            return Widget::BindingsFailed(interp, objv[0]);
        }
    }
    ComboMenu *comboPtr =
        Widget::Create(interp, objv[1], toplevel ? "" : nullptr,
                       toplevel ? "KezComboMenu" : "KezComboView");
    if (comboPtr == nullptr) {
        return TCL_ERROR;
    }
    Tk_Window tkwin = comboPtr->tkwin;
    Kez_Chain_Init(&comboPtr->items);
    // A new menu has no layout and no visible items yet; the marks make the first redraw or index
    // lookup compute both.
    comboPtr->flags = CM_LAYOUT_PENDING | CM_VIEW_CHANGED;
    if (toplevel) {
        comboPtr->flags |= CM_TOPLEVEL;
    }
    comboPtr->painter = Kez_GetPainter(tkwin, 1.0f);
    // These fields belong to rows marked NO_DEFAULT in the option tables, so they are given their
    // starting values here; the values agree with the defaults listed there.
    comboPtr->relief = TK_RELIEF_SOLID;
    comboPtr->borderWidth = 1;
    comboPtr->sortType = CM_SORT_DICTIONARY;
    comboPtr->xScrollUnits = comboPtr->yScrollUnits = 6;
    Kez_ResetLimits(&comboPtr->reqWidth);
    Kez_ResetLimits(&comboPtr->reqHeight);
    // One pair of value objects per menu, shared by the items that NewItem makes without options,
    // so that a long listadd creates no objects for them.
    comboPtr->onValueObjPtr = Tcl_NewStringObj("1", 1);
    comboPtr->offValueObjPtr = Tcl_NewStringObj("0", 1);
    Tcl_IncrRefCount(comboPtr->onValueObjPtr);
    Tcl_IncrRefCount(comboPtr->offValueObjPtr);
    // The tables have to be ready before the options are applied and before a window event can
    // arrive, since either may look something up in them.
    Kez_InitHashTable(&comboPtr->iconTable, KEZ_STRING_KEYS);
    Kez_InitHashTable(&comboPtr->textTable, KEZ_STRING_KEYS);
    Kez_InitHashTable(&comboPtr->styleTable, KEZ_STRING_KEYS);
    Kez_Tags_Init(&comboPtr->tags);
    int isNew;
    // The embedded style is entered under "default" like any other, so the item option -style and
    // the style operations find it by name.
    Kez_HashEntry *hPtr =
        Kez_CreateHashEntry(&comboPtr->styleTable, "default", &isNew);
    ComboMenuStyle *defPtr = &comboPtr->defStyle;
    defPtr->name = Kez_GetHashKey(&comboPtr->styleTable, hPtr);
    defPtr->hashPtr = hPtr;
    defPtr->comboPtr = comboPtr;
    // Starts at 1 for the menu itself. Together with the explicit tests against defStyle this
    // keeps the embedded style from being counted down to zero and destroyed.
    defPtr->refCount = 1;
    defPtr->relief = defPtr->activeRelief = TK_RELIEF_FLAT;
    Kez_SetHashValue(hPtr, defPtr);
    // Attached before the options are set: when they fail, destroying the window below sends
    // DestroyNotify to ComboMenuEventProc, and that is what frees the record.
    Widget::Attach(comboPtr, ComboMenuEventProc, ComboMenuInstCmd);
    if (ConfigureMenuOptions(interp, comboPtr, objc - 2, objv + 2, 0) !=
        TCL_OK) {
        // The window may already be gone when a script run by an option destroyed it, so it is not
        // destroyed a second time.
        if (comboPtr->tkwin != nullptr) {
            Tk_DestroyWindow(comboPtr->tkwin);
        }
        return TCL_ERROR;
    }
    if (toplevel) {
        XSetWindowAttributes attrs;
        // Override-redirect keeps the window manager from framing or placing the menu, so that it
        // appears just where PostOp puts it. The attributes are set before the window is created
        // on the server.
        attrs.override_redirect = True;
        attrs.save_under = True;
        attrs.backing_store = WhenMapped;
        Tk_ChangeWindowAttributes(
            tkwin, CWOverrideRedirect | CWSaveUnder | CWBackingStore, &attrs);
        Tk_MakeWindowExist(tkwin);
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(Tk_PathName(tkwin), -1));
    return TCL_OK;
}

int ComboMenuCmd(ClientData, Tcl_Interp *interp, int objc,
                 Tcl_Obj *const *objv)
{
    return CreateComboMenu(interp, objc, objv, true);
}

int ComboViewCmd(ClientData, Tcl_Interp *interp, int objc,
                 Tcl_Obj *const *objv)
{
    return CreateComboMenu(interp, objc, objv, false);
}

//
// Item indices.
//

using ItemList = std::vector<ComboMenuItem *>;

ComboMenuItem *ItemOf(Kez_ChainLink *l)
{
    return KezComboItemOf<ComboMenuItem>(l);
}

// Separators pass this test but not Choosable. Keywords such as first and last go by this one and
// can name a separator, while moving with next and previous steps over it.
bool Selectable(const ComboMenuItem *itemPtr)
{
    return !(itemPtr->flags & (ITEM_HIDDEN | ITEM_DISABLED));
}

bool Choosable(const ComboMenuItem *itemPtr)
{
    return !(itemPtr->flags & (ITEM_HIDDEN | ITEM_DISABLED | ITEM_SEPARATOR));
}

ComboMenuItem *FirstSelectable(ComboMenu *comboPtr)
{
    return KezComboFindItem<true, ComboMenuItem>(comboPtr->items.head,
                                                 Selectable);
}

ComboMenuItem *LastSelectable(ComboMenu *comboPtr)
{
    return KezComboFindItem<false, ComboMenuItem>(comboPtr->items.tail,
                                                  Selectable);
}

// Starts behind the given item and ends at the tail without going round. At the last item the
// result is null, and the callers decide what that means.
ComboMenuItem *NextChoosable(ComboMenuItem *itemPtr)
{
    return KezComboFindItem<true, ComboMenuItem>(itemPtr->link->next,
                                                 Choosable);
}

ComboMenuItem *PrevChoosable(ComboMenuItem *itemPtr)
{
    return KezComboFindItem<false, ComboMenuItem>(itemPtr->link->prev,
                                                  Choosable);
}

// The item whose rows hold the screen position, as nearest reports it.
ComboMenuItem *NearestItem(ComboMenu *comboPtr, int rootX, int rootY)
{
    Tk_Window tkwin = comboPtr->tkwin;
    long x = static_cast<long>(rootX) - Kez_RootX(tkwin);
    long y = static_cast<long>(rootY) - Kez_RootY(tkwin);
    // A point outside the window has no nearest item, in contrast to a point inside it but beside
    // the rows, which is given the first or last selectable one at the end.
    if (x < 0 || x >= Tk_Width(tkwin) || y < 0 || y >= Tk_Height(tkwin) ||
        comboPtr->firstPtr == nullptr) {
        return nullptr;
    }
    long wy = y - comboPtr->borderWidth + comboPtr->yOffset;
    for (Kez_ChainLink *l = comboPtr->firstPtr->link; l != nullptr;
         l = l->next) {
        ComboMenuItem *itemPtr = ItemOf(l);
        if (!(itemPtr->flags & ITEM_HIDDEN) && ItemContains(itemPtr, wy)) {
            return itemPtr;
        }
        if (itemPtr == comboPtr->lastPtr) {
            break;
        }
    }
    // Still no row: the point lies on the upper border or below the last row. The border counts as
    // above the list and gives the first item, the rest gives the last.
    if (y < comboPtr->borderWidth) {
        return FirstSelectable(comboPtr);
    }
    return LastSelectable(comboPtr);
}

bool ItemsOfText(ComboMenu *comboPtr, const char *text, ItemList &list)
{
    auto *itemPtr = static_cast<ComboMenuItem *>(
        KezComboItemOfText(&comboPtr->textTable, text));
    if (itemPtr == nullptr) {
        return false;
    }
    // The table answers with a single item for a text, so an index by label names one item even
    // when several share the label. A search through find reaches the others.
    list.push_back(itemPtr);
    return true;
}

// The positional and keyword forms.  1 when STRING is one of them (LIST
// then holds its item, if any), 0 when it is not, -1 on a bad position.
int SimpleIndex(Tcl_Interp *interp, ComboMenu *comboPtr, const char *string,
                ItemList &list)
{
    Kez_ChainLink *l;
    int r = KezComboNthLink(interp, &comboPtr->items, string, &l);
    if (r != 0) {
        if (r > 0) {
            list.push_back(ItemOf(l));
        }
        return r;
    }
    ComboMenuItem *activePtr = comboPtr->activePtr;
    // A keyword that has no item at the moment leaves the list empty and still returns 1: the word
    // was understood, so it is not tried as a label or tag afterwards.
    if (strcmp(string, "active") == 0) {
        KezComboPushItem(list, activePtr);
    } else if (strcmp(string, "end") == 0 || strcmp(string, "last") == 0) {
        KezComboPushItem(list, LastSelectable(comboPtr));
    } else if (strcmp(string, "first") == 0) {
        KezComboPushItem(list, FirstSelectable(comboPtr));
    } else if (strcmp(string, "next") == 0) {
        // At either end the active item itself is the answer, so repeated arrow keys stay on the
        // last item and do not lose it. The operations next and previous behave differently and
        // report that there is none.
        if (activePtr != nullptr) {
            ComboMenuItem *p = NextChoosable(activePtr);
            KezComboPushItem(list, p != nullptr ? p : activePtr);
        }
    } else if (strcmp(string, "previous") == 0) {
        if (activePtr != nullptr) {
            ComboMenuItem *p = PrevChoosable(activePtr);
            KezComboPushItem(list, p != nullptr ? p : activePtr);
        }
    } else if (strcmp(string, "none") == 0) {
    } else if (strcmp(string, "selected") == 0) {
        KezComboPushItem(list, comboPtr->selectPtr);
    } else if (strcmp(string, "view.top") == 0) {
        KezComboPushItem(list, comboPtr->firstPtr);
    } else if (strcmp(string, "view.bottom") == 0) {
        KezComboPushItem(list, comboPtr->lastPtr);
    } else if (string[0] == '@') {
        int x, y;
        // A word that starts with @ but holds no coordinates is not treated as an error. It falls
        // through, so it can still match a label or a tag.
        if (Kez_GetXY(nullptr, comboPtr->tkwin, string, &x, &y) != TCL_OK) {
            return 0;
        }
        KezComboPushItem(list, NearestItem(comboPtr, x, y));
    } else {
        return 0;
    }
    return 1;
}

// Resolves an item argument into LIST.  With a null INTERP nothing is
// reported.
int GetItems(Tcl_Interp *interp, ComboMenu *comboPtr, Tcl_Obj *objPtr,
             ItemList &list)
{
    // Keywords such as view.top and positions with @ read the visible pair and the items' rows, so
    // these are brought up to date before the word is looked at.
    UpdateLayout(comboPtr);
    const char *string = Tcl_GetString(objPtr);
    int r = SimpleIndex(interp, comboPtr, string, list);
    if (r != 0) {
        return (r > 0) ? TCL_OK : TCL_ERROR;
    }
    if (strcmp(string, "all") == 0) {
        KezComboPushAll(&comboPtr->items, list);
        return TCL_OK;
    }
    if (strncmp(string, "index:", 6) == 0 && string[6] != '\0') {
        // The prefix admits nothing but numbers and keywords, so a label can't be taken by
        // mistake. The opposite case is an item labelled "end": the plain word means the last
        // item, and "text:end" reaches the label.
        return (SimpleIndex(interp, comboPtr, string + 6, list) > 0)
                   ? TCL_OK : TCL_ERROR;
    }
    if (strncmp(string, "tag:", 4) == 0) {
        KezComboPushTag(&comboPtr->tags, string + 4, list);
        return TCL_OK;
    }
    if (strncmp(string, "text:", 5) == 0) {
        ItemsOfText(comboPtr, string + 5, list);
        return TCL_OK;
    }
    // Without a prefix the word is tried as a label first and as a tag after that, so an item's
    // text hides a tag of the same name. The prefix "tag:" gets past this, and unlike here an
    // unknown tag then gives an empty list and no error.
    if (ItemsOfText(comboPtr, string, list) ||
        KezComboPushTag(&comboPtr->tags, string, list)) {
        return TCL_OK;
    }
    return KezComboNoSuchItem(interp, string, comboPtr->tkwin);
}

// One item (or none) from an item argument; several fail.
int GetItem(Tcl_Interp *interp, ComboMenu *comboPtr, Tcl_Obj *objPtr,
            ComboMenuItem **itemPtrPtr)
{
    return KezComboOneItem(interp, objPtr, itemPtrPtr, [=](ItemList &list) {
        return GetItems(interp, comboPtr, objPtr, list);
    });
}

//
// Operations.
//

typedef int (ComboMenuOp)(ComboMenu *comboPtr, Tcl_Interp *interp, int objc,
                          Tcl_Obj *const *objv);

int ActivateOp(ComboMenu *comboPtr, Tcl_Interp *interp, int,
               Tcl_Obj *const *objv)
{
    ComboMenuItem *itemPtr;
    // No interpreter is passed, so the lookup leaves no message, and the operation fails with an
    // empty result.
    if (GetItem(nullptr, comboPtr, objv[2], &itemPtr) != TCL_OK) {
        Tcl_ResetResult(interp);
        return TCL_ERROR;
    }
    Widget::Activate(comboPtr, itemPtr, Selectable, EventuallyRedrawItem);
    return TCL_OK;
}

int AddOp(ComboMenu *comboPtr, Tcl_Interp *interp, int objc,
          Tcl_Obj *const *objv)
{
    ComboMenuItem *itemPtr = NewItem(interp, comboPtr, objc - 2, objv + 2);
    if (itemPtr == nullptr) {
        return TCL_ERROR;
    }
    MarkUnsorted(comboPtr);
    EventuallyRedraw(comboPtr);
    // The index holds for the moment: with -auto the sort noted by MarkUnsorted takes place at the
    // next redraw and may move the item.
    Tcl_SetObjResult(interp, KezComboIndexObj(itemPtr));
    return TCL_OK;
}

int BboxOp(ComboMenu *comboPtr, Tcl_Interp *interp, int,
           Tcl_Obj *const *objv)
{
    ComboMenuItem *itemPtr;
    if (GetItem(nullptr, comboPtr, objv[2], &itemPtr) != TCL_OK) {
        Tcl_ResetResult(interp);
        return TCL_ERROR;
    }
    if (itemPtr == nullptr) {
        return TCL_OK;
    }
    Tk_Window tkwin = comboPtr->tkwin;
    int x = std::max(Kez_RootX(tkwin), 0) + Tk_Width(tkwin);
    int y = std::max(Kez_RootY(tkwin), 0) + comboPtr->borderWidth +
            itemPtr->y - comboPtr->yOffset;
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    for (int v : {x, y, x + std::max(comboPtr->worldWidth,
                                     ViewWidth(comboPtr)),
                  y + static_cast<int>(itemPtr->height)}) {
        Tcl_ListObjAppendElement(interp, listObjPtr, Tcl_NewIntObj(v));
    }
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

int CgetOp(ComboMenu *comboPtr, Tcl_Interp *interp, int,
           Tcl_Obj *const *objv)
{
    return Kez_ConfigureValueFromObj(interp, comboPtr->tkwin, menuSpecs,
                                     reinterpret_cast<char *>(comboPtr),
                                     objv[2], 0);
}

int ConfigureOp(ComboMenu *comboPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    // With no value given this is a query: of the whole table without an option name, or of the
    // one option named. From four words on, options are set.
    if (objc <= 3) {
        return Kez_ConfigureInfoFromObj(interp, comboPtr->tkwin, menuSpecs,
                                        reinterpret_cast<char *>(comboPtr),
                                        (objc == 3) ? objv[2] : nullptr, 0);
    }
    return ConfigureMenuOptions(interp, comboPtr, objc - 2, objv + 2,
                                KEZ_OPT_OBJV_ONLY);
}

int DeactivateOp(ComboMenu *comboPtr, Tcl_Interp *, int, Tcl_Obj *const *)
{
    ComboMenuItem *activePtr = comboPtr->activePtr;
    comboPtr->activePtr = nullptr;
    if (activePtr != nullptr) {
        EventuallyRedrawItem(activePtr);
    }
    return TCL_OK;
}

int DeleteOp(ComboMenu *comboPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    int result = TCL_OK;
    bool changed = false;
    // Unposting a cascade runs its unmap bindings, which may delete items
    // or destroy the menu.
    ItemHold hold(comboPtr);
    // The arguments are resolved one after the other against the list as the earlier ones left it:
    // "delete 0 0" removes the first two items. An argument that fails ends the loop, and what was
    // deleted before it stays deleted.
    for (int i = 2; i < objc && !IsDead(comboPtr); i++) {
        ItemList list;
        if (GetItems(interp, comboPtr, objv[i], list) != TCL_OK) {
            result = TCL_ERROR;
            break;
        }
        // Without the posted cascade among them no script runs, and the
        // items' tags go in one walk.
        if (std::find(list.begin(), list.end(), comboPtr->postedPtr) == list.end()) {
            changed = changed || !list.empty();
            DeleteItems(comboPtr, list);
            list.clear();
        }
        for (ComboMenuItem *itemPtr : list) {
            if (itemPtr == comboPtr->postedPtr) {
                // The cascade it posted closes with it, and its grab goes.
                UnpostCascade(comboPtr);
                if (IsDead(comboPtr)) {
                    break;
                }
            }
            // A binding run by the unposting may have deleted this item already, or the list names
            // it twice. The hold keeps the record readable, so the mark can be tested.
            if (!(itemPtr->flags & ITEM_DELETED)) {
                DeleteItem(itemPtr);
                changed = true;
            }
        }
        if (IsDead(comboPtr)) {
            break;
        }
        // Renumbered after each argument, so that the stored indices match the chain before the
        // next argument is resolved.
        if (changed) {
            RenumberItems(comboPtr);
            comboPtr->flags |= CM_LAYOUT_PENDING | CM_VIEW_CHANGED;
        }
    }
    if (IsDead(comboPtr)) {
        if (result == TCL_OK) {
            GoneError(interp);
        }
        return TCL_ERROR;
    }
    EventuallyRedraw(comboPtr);
    return result;
}

// Runs SelectItem with the menu and the item preserved.
int SelectPreserved(Tcl_Interp *interp, ComboMenu *comboPtr,
                    ComboMenuItem *itemPtr, SelectMode mode, bool *gonePtr)
{
    // The state has to be read into gonePtr between the selection and the release, as the release
    // may free an item that was deleted meanwhile.
    Tcl_Preserve(itemPtr);
    int result = SelectItem(interp, comboPtr, itemPtr, mode);
    *gonePtr = IsDead(comboPtr) || (itemPtr->flags & ITEM_DELETED);
    Tcl_Release(itemPtr);
    return result;
}

int SelectOp(ComboMenu *comboPtr, Tcl_Interp *interp, int,
             Tcl_Obj *const *objv)
{
    ComboMenuItem *itemPtr;
    if (GetItem(interp, comboPtr, objv[2], &itemPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (itemPtr == nullptr || !Selectable(itemPtr)) {
        return TCL_OK;
    }
    // Both words come to this procedure; "select" and "deselect" differ in the first letter. For a
    // check button the first writes the on value and the second the off value, whatever the
    // present state.
    SelectMode mode = (Tcl_GetString(objv[1])[0] == 's') ? SELECT_ON
                                                         : SELECT_OFF;
    bool gone;
    int result = SelectPreserved(interp, comboPtr, itemPtr, mode, &gone);
    if (!IsDead(comboPtr)) {
        EventuallyRedraw(comboPtr);
    }
    return result;
}

int ExistsOp(ComboMenu *comboPtr, Tcl_Interp *interp, int,
             Tcl_Obj *const *objv)
{
    ComboMenuItem *itemPtr = nullptr;
    // Asks for exactly one item: a word that is unknown, that resolves to none, or that names
    // several, such as a tag on two items, gives 0. No message is left in either case.
    int found = (GetItem(nullptr, comboPtr, objv[2], &itemPtr) == TCL_OK &&
                 itemPtr != nullptr);
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(found));
    return TCL_OK;
}

// Matches the candidate's text against PATTERN in the find mode.
enum { FIND_EXACT, FIND_GLOB, FIND_REGEXP };

// Filled by the switch parser from a zeroed record. Zero has to mean "not given" in each field: no
// starting item, no type, and an exact search, as FIND_EXACT is the first value of its enum.
struct FindSwitches {
    Tcl_Obj *fromObjPtr;
    int decreasing;
    int mode;
    Tcl_Obj *typeObjPtr;
    int underline;
};

Kez_SwitchSpec findSwitches[] = {
    {KEZ_SWITCH_BITMASK, "-decreasing", "", nullptr,
     offsetof(FindSwitches, decreasing), 0, 1, nullptr},
    {KEZ_SWITCH_OBJ, "-from", "item", nullptr,
     offsetof(FindSwitches, fromObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_VALUE, "-glob", "", nullptr, offsetof(FindSwitches, mode), 0,
     FIND_GLOB, nullptr},
    {KEZ_SWITCH_VALUE, "-regexp", "", nullptr, offsetof(FindSwitches, mode),
     0, FIND_REGEXP, nullptr},
    {KEZ_SWITCH_OBJ, "-type", "type", nullptr,
     offsetof(FindSwitches, typeObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_BITMASK, "-underline", "", nullptr,
     offsetof(FindSwitches, underline), 0, 1, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// The character at the item's underline position, lower-cased; -1 when it
// has none.
int UnderlinedChar(const ComboMenuItem *itemPtr)
{
    if (itemPtr->underline < 0) {
        return -1;
    }
    const char *p = itemPtr->text;
    int n = Tcl_NumUtfChars(p, -1);
    // The underline position counts characters and not bytes, so the length is taken in characters
    // too. A position at or past the end, as after setting a shorter text, means that nothing is
    // underlined.
    if (itemPtr->underline >= n) {
        return -1;
    }
    Tcl_UniChar ch = 0;
    Tcl_UtfToUniChar(Tcl_UtfAtIndex(p, itemPtr->underline), &ch);
    return static_cast<int>(Tcl_UniCharToLower(ch));
}

// The order of the chain, or null for a walk along the chain: the first
// find after a change walks it (making the order costs a whole walk, where
// a find may stop early: a script changing the list between finds would
// pay it each time), the second one makes the order again.  Null too
// while the indices are not yet renumbered (within a deletion of several
// items).
ComboMenuOrder *CurrentOrder(ComboMenu *comboPtr)
{
    ComboMenuOrder *orderPtr = comboPtr->order;
    if (comboPtr->flags & CM_ORDER_CURRENT) {
        return orderPtr;
    }
    if (!(comboPtr->flags & CM_ORDER_WANTED)) {
        comboPtr->flags |= CM_ORDER_WANTED;
        return nullptr;
    }
    if (orderPtr == nullptr) {
        orderPtr = comboPtr->order = new ComboMenuOrder;
    }
    auto n = static_cast<size_t>(comboPtr->items.numLinks);
    // The arrays are filled without raising CM_ORDER_CURRENT until the walk has reached the end.
    // When it stops early the half-filled arrays are there but unmarked, so no find uses them.
    orderPtr->items.resize(n);
    orderPtr->firsts.resize(n);
    size_t i = 0;
    for (Kez_ChainLink *l = comboPtr->items.head; l != nullptr && i < n;
         l = l->next, i++) {
        auto *itemPtr = static_cast<ComboMenuItem *>(l->clientData);
        // An index that differs from the position shows that the chain was changed and not yet
        // renumbered. FindOp starts from an item's index, so using the arrays now would begin at
        // the wrong place.
        if (itemPtr->index != static_cast<long>(i)) {
            return nullptr;
        }
        orderPtr->items[i] = itemPtr;
        orderPtr->firsts[i] = static_cast<unsigned char>(itemPtr->text[0]);
    }
    if (i != n) {
        return nullptr;
    }
    comboPtr->flags |= CM_ORDER_CURRENT;
    return orderPtr;
}

// The first item that MATCHES takes (1; -1 is an error) from the position
// START on, towards the end when FORWARD, else from the one before START
// towards the start; only texts opening with the byte WANT are tried when
// it is not -1.  Returns -1 on an error, else 0 with *FOUNDPTRPTR set to
// the item or left alone.
template <bool forward, class M>
long FindInOrder(const ComboMenuOrder *orderPtr, long start, int want,
                 M matches, ComboMenuItem **foundPtrPtr)
{
    const unsigned char *firsts = orderPtr->firsts.data();
    auto n = static_cast<long>(orderPtr->items.size());
    // Going forward the start itself is tried; going back it begins one before it, because FindOp
    // has tested the first item on its own.
    long i = forward ? start : start - 1;
    while (forward ? (i < n) : (i >= 0)) {
        // Skips straight to the next text that opens with the wanted byte. With first bytes a, b,
        // a and a search for "a" from position 1, the scan lands on position 2 without looking at
        // the item between.
        if (want >= 0) {
            if (forward) {
                const void *hit =
                    memchr(firsts + i, want, static_cast<size_t>(n - i));
                if (hit == nullptr) {
                    break;
                }
                i = static_cast<const unsigned char *>(hit) - firsts;
            } else {
                while (i >= 0 && firsts[i] != want) {
                    i--;
                }
                if (i < 0) {
                    break;
                }
            }
        }
        ComboMenuItem *itemPtr = orderPtr->items[static_cast<size_t>(i)];
        int m = matches(itemPtr);
        // An error from the matcher, which the regular expression can give, ends the search and is
        // told apart from "no match".
        if (m < 0) {
            return -1;
        }
        if (m > 0) {
            *foundPtrPtr = itemPtr;
            break;
        }
        i += forward ? 1 : -1;
    }
    return 0;
}

int FindOp(ComboMenu *comboPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    FindSwitches sw;
    memset(&sw, 0, sizeof(sw));
    if (Kez_ParseSwitches(interp, findSwitches, objc - 3, objv + 3, &sw, 0) <
        0) {
        Kez_FreeSwitches(findSwitches, &sw, 0);
        return TCL_ERROR;
    }
    // Gives back the objects held by the switches on each of the many ways out of this procedure.
    // The failed parse above comes before it and frees them itself.
    struct Guard {
        FindSwitches *p;
        ~Guard() { Kez_FreeSwitches(findSwitches, p, 0); }
    } guard{&sw};
    unsigned int type = 0;
    if (sw.typeObjPtr != nullptr &&
        GetTypeFromObj(interp, sw.typeObjPtr, &type) != TCL_OK) {
        return TCL_ERROR;
    }
    // The active item is where the search starts unless -from names another; without either it
    // starts at the end of the list that the direction begins with.
    ComboMenuItem *fromPtr = comboPtr->activePtr;
    if (sw.fromObjPtr != nullptr) {
        if (GetItem(nullptr, comboPtr, sw.fromObjPtr, &fromPtr) != TCL_OK ||
            fromPtr == nullptr) {
            Tcl_ResetResult(interp);
            return TCL_ERROR;
        }
    } else {
        UpdateLayout(comboPtr);
    }
    const char *pattern = Tcl_GetString(objv[2]);
    ComboMenuItem *foundPtr = nullptr;
    if (sw.underline) {
        Tcl_UniChar ch = 0;
        Tcl_UtfToUniChar(pattern, &ch);
        int c = static_cast<int>(Tcl_UniCharToLower(ch));
        // The search begins behind the starting item, so pressing the same letter again moves on
        // to the next item with that letter.
        Kez_ChainLink *l = (fromPtr != nullptr) ? fromPtr->link->next
                                                : nullptr;
        if (fromPtr == nullptr) {
            ComboMenuItem *f = FirstSelectable(comboPtr);
            l = (f != nullptr) ? f->link : nullptr;
        }
        // The round trip ends at the active item, also when -from gave another start. Without an
        // active item there is no wrap: the search stops at the end of the list.
        ComboMenuItem *stopPtr = comboPtr->activePtr;
        bool wrapped = false;
        while (true) {
            if (l == nullptr) {
                if (wrapped || stopPtr == nullptr) {
                    break;
                }
                wrapped = true;
                ComboMenuItem *f = FirstSelectable(comboPtr);
                if (f == nullptr) {
                    break;
                }
                l = f->link;
            }
            ComboMenuItem *itemPtr = ItemOf(l);
            // Tested before the stop below, so the active item is itself the last candidate: when
            // it is the sole one with that letter it is found again.
            if (Choosable(itemPtr) && UnderlinedChar(itemPtr) == c) {
                foundPtr = itemPtr;
                break;
            }
            if (wrapped && itemPtr == stopPtr) {
                break;
            }
            l = l->next;
        }
    } else {
        Tcl_RegExp re = nullptr;
        if (sw.mode == FIND_REGEXP) {
            re = Tcl_GetRegExpFromObj(interp, objv[2], TCL_REG_ADVANCED);
            if (re == nullptr) {
                return TCL_ERROR;
            }
        }
        // A glob pattern opening with a plain ASCII character matches only
        // texts opening with it (a text's first byte of 0x80 or more never
        // decodes to ASCII): one byte spares the matcher for the others.
        const unsigned char first = static_cast<unsigned char>(pattern[0]);
        const bool literalFirst = sw.mode == FIND_GLOB && first != 0 &&
                                  first < 0x80 &&
                                  strchr("*?[\\", first) == nullptr;
        auto matches = [&](ComboMenuItem *itemPtr) -> int {
            // The type filter comes first because it costs one bit test. Zero stands for no -type
            // switch and lets every item through.
            if (type != 0 && !(itemPtr->flags & type)) {
                return 0;
            }
            switch (sw.mode) {
            case FIND_GLOB:
                if (literalFirst &&
                    static_cast<unsigned char>(itemPtr->text[0]) != first) {
                    return 0;
                }
                return Tcl_StringMatch(itemPtr->text, pattern);
            case FIND_REGEXP:
                return Tcl_RegExpExec(interp, re, itemPtr->text,
                                      itemPtr->text);
            default:
                return strcmp(itemPtr->text, pattern) == 0;
            }
        };
        // Only a text opening with this byte can match, when there is one.
        const int want = (literalFirst || sw.mode == FIND_EXACT) ? first : -1;
        ComboMenuItem *startPtr;
        // The arrays are a faster way to the same result: when this is null the branches below
        // walk the chain from the same first item.
        ComboMenuOrder *orderPtr = CurrentOrder(comboPtr);
        if (sw.decreasing) {
            startPtr = (fromPtr != nullptr) ? PrevChoosable(fromPtr)
                                            : LastSelectable(comboPtr);
            if (startPtr != nullptr && orderPtr != nullptr) {
                int m = matches(startPtr);
                if (m < 0) {
                    return TCL_ERROR;
                }
                if (m > 0) {
                    foundPtr = startPtr;
                } else {
                    // The items before the first one tried that may be
                    // chosen, as PrevChoosable walks them.
                    long i = FindInOrder<false>(orderPtr, startPtr->index,
                                                want, [&](ComboMenuItem *p) {
                        return Choosable(p) ? matches(p) : 0;
                    }, &foundPtr);
                    if (i < 0) {
                        return TCL_ERROR;
                    }
                }
            } else {
                // From the second step on PrevChoosable passes over hidden, disabled and separator
                // items, which the lambda for the arrays imitates with its own test.
                for (ComboMenuItem *p = startPtr; p != nullptr;
                     p = PrevChoosable(p)) {
                    int m = matches(p);
                    if (m < 0) {
                        return TCL_ERROR;
                    }
                    if (m > 0) {
                        foundPtr = p;
                        break;
                    }
                }
            }
        } else {
            startPtr = (fromPtr != nullptr) ? NextChoosable(fromPtr)
                                            : FirstSelectable(comboPtr);
            if (startPtr != nullptr && orderPtr != nullptr) {
                if (FindInOrder<true>(orderPtr, startPtr->index, want,
                                      matches, &foundPtr) < 0) {
                    return TCL_ERROR;
                }
            } else {
                for (Kez_ChainLink *l = (startPtr != nullptr)
                                            ? startPtr->link
                                            : nullptr;
                     l != nullptr; l = l->next) {
                    int m = matches(ItemOf(l));
                    if (m < 0) {
                        return TCL_ERROR;
                    }
                    if (m > 0) {
                        foundPtr = ItemOf(l);
                        break;
                    }
                }
            }
        }
    }
    Tcl_SetObjResult(interp, KezComboIndexObj(foundPtr));
    return TCL_OK;
}

int IndexOp(ComboMenu *comboPtr, Tcl_Interp *interp, int objc,
            Tcl_Obj *const *objv)
{
    // With -value the word is compared with the items' values and not read as an index at all. An
    // item without a value counts with its text, the same substitute that ItemValue uses.
    if (objc == 4 && strcmp(Tcl_GetString(objv[2]), "-value") == 0) {
        const char *string = Tcl_GetString(objv[3]);
        ComboMenuItem *foundPtr = nullptr;
        for (ComboMenuItem *p = FirstSelectable(comboPtr); p != nullptr;
             p = NextChoosable(p)) {
            const char *v = (p->valueObjPtr != nullptr)
                                ? Tcl_GetString(p->valueObjPtr)
                                : p->text;
            if (strcmp(v, string) == 0) {
                foundPtr = p;
                break;
            }
        }
        Tcl_SetObjResult(interp, KezComboIndexObj(foundPtr));
        return TCL_OK;
    }
    ComboMenuItem *itemPtr = nullptr;
    // An index that can't be resolved is not an error here: the result then says that there is no
    // item, so scripts can test for one.
    if (GetItem(nullptr, comboPtr, objv[objc - 1], &itemPtr) != TCL_OK) {
        itemPtr = nullptr;
    }
    Tcl_SetObjResult(interp, KezComboIndexObj(itemPtr));
    return TCL_OK;
}

int InsertOp(ComboMenu *comboPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    int where;
    if (KezComboInsertWhere(interp, objv[2], &where) != TCL_OK) {
        return TCL_ERROR;
    }
    if (objc < 4) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "wrong # args: should be \"%s insert after|at|before index "
            "?option value?\"", Tcl_GetString(objv[0])));
        return TCL_ERROR;
    }
    ComboMenuItem *refPtr;
    if (GetItem(interp, comboPtr, objv[3], &refPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (refPtr == nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "can't insert item: no index \"%s\"", Tcl_GetString(objv[3])));
        return TCL_ERROR;
    }
    // Setting the new item's options may run a script that deletes the reference item. The hold
    // makes its mark readable afterwards.
    Tcl_Preserve(refPtr);
    ComboMenuItem *itemPtr = NewItem(interp, comboPtr, objc - 4, objv + 4);
    bool refGone = (refPtr->flags & ITEM_DELETED) != 0;
    Tcl_Release(refPtr);
    if (itemPtr == nullptr) {
        return TCL_ERROR;
    }
    // NewItem has linked the item at the tail. It is moved beside the reference just when that is
    // still in the chain; otherwise it stays at the end.
    if (!refGone && refPtr != itemPtr) {
        KezComboInsertLink(&comboPtr->items, itemPtr->link, refPtr->link,
                           where);
        OrderChanged(comboPtr);
    }
    // Needed even after an insertion at the end, since a script may have changed the list too, and
    // the index of each item behind the new one has moved up by one.
    RenumberItems(comboPtr);
    EventuallyRedraw(comboPtr);
    return TCL_OK;
}

int InvokeOp(ComboMenu *comboPtr, Tcl_Interp *interp, int,
             Tcl_Obj *const *objv)
{
    ComboMenuItem *itemPtr;
    if (GetItem(interp, comboPtr, objv[2], &itemPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (itemPtr == nullptr || !Selectable(itemPtr)) {
        return TCL_OK;
    }
    Tcl_Preserve(itemPtr);
    int result = SelectItem(interp, comboPtr, itemPtr, SELECT_TOGGLE);
    bool gone = IsDead(comboPtr) || (itemPtr->flags & ITEM_DELETED);
    // The item's command runs last, after the variables and the menu's command, and is left out
    // when one of those failed or removed the item or the menu.
    if (result == TCL_OK && !gone && comboPtr->items.numLinks > 0 &&
        itemPtr->cmdObjPtr != nullptr) {
        result = KezComboEvalScript(interp, itemPtr->cmdObjPtr);
    }
    Tcl_Release(itemPtr);
    if (!IsDead(comboPtr)) {
        EventuallyRedraw(comboPtr);
    }
    return result;
}

int ItemCgetOp(ComboMenu *comboPtr, Tcl_Interp *interp, int,
               Tcl_Obj *const *objv)
{
    ComboMenuItem *itemPtr;
    if (GetItem(interp, comboPtr, objv[3], &itemPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    return KezComboItemInfo(interp, comboPtr->tkwin, itemSpecs, itemPtr, 5,
                            objv, true, "can't find item \"%s\"");
}

int ItemConfigureOp(ComboMenu *comboPtr, Tcl_Interp *interp, int objc,
                    Tcl_Obj *const *objv)
{
    ItemList list;
    if (GetItems(interp, comboPtr, objv[3], list) != TCL_OK) {
        return TCL_ERROR;
    }
    // Up to one option name this is a query, answered for the first item when the word names
    // several.
    if (objc <= 5) {
        return KezComboItemInfo(interp, comboPtr->tkwin, itemSpecs,
                                list.empty() ? nullptr : list[0], objc, objv,
                                false, "can't find item \"%s\"");
    }
    ItemHold hold(comboPtr);
    int result = TCL_OK;
    // The same options go to each item named. The first failure ends the loop: the items before it
    // keep their new settings, and the layout is still renewed for them below.
    for (ComboMenuItem *itemPtr : list) {
        if (IsDead(comboPtr)) {
            break;
        }
        if (itemPtr->flags & ITEM_DELETED) {
            continue;
        }
        result = ConfigureItem(interp, itemPtr, objc - 4, objv + 4,
                               KEZ_OPT_OBJV_ONLY);
        if (result != TCL_OK || IsDead(comboPtr)) {
            break;
        }
        // A changed variable, value or on and off value does not fire the variable's trace by
        // itself, so the indicator is compared afresh. An item that was deleted by its own
        // configure is left alone.
        if (!(itemPtr->flags & ITEM_DELETED) &&
            itemPtr->varNameObjPtr != nullptr && HasValueOptions() &&
            IsButtonLike(itemPtr)) {
            CheckVariable(comboPtr, itemPtr);
        }
    }
    if (IsDead(comboPtr)) {
        if (result == TCL_OK) {
            GoneError(interp);
        }
        return TCL_ERROR;
    }
    comboPtr->flags |= CM_LAYOUT_PENDING | CM_VIEW_CHANGED;
    EventuallyRedraw(comboPtr);
    return result;
}

// The names must stay sorted, because the lookup asks for a binary search, and the number of
// entries is repeated in the call in ItemOp.
const Kez_OpSpec itemOps[] = {
    {"cget", 2, reinterpret_cast<Kez_Op>(ItemCgetOp), 5, 5, "item option"},
    {"configure", 2, reinterpret_cast<Kez_Op>(ItemConfigureOp), 4, 0,
     "item ?option value?..."},
};

int ItemOp(ComboMenu *comboPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    auto *proc = reinterpret_cast<ComboMenuOp *>(Kez_GetOpFromObj(
        interp, 2, itemOps, 2, objc, objv, KEZ_OP_BINARY_SEARCH));
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    return proc(comboPtr, interp, objc, objv);
}

int ListAddOp(ComboMenu *comboPtr, Tcl_Interp *interp, int objc,
              Tcl_Obj *const *objv)
{
    // The items still to make decide whether a new block is worth it; a
    // listadd run by an item's script counts its own.
    long wantedBefore = comboPtr->blocks.numWanted;
    int numTexts = 0;
    if (Tcl_ListObjLength(nullptr, objv[2], &numTexts) != TCL_OK) {
        numTexts = 0;
    }
    // Tells the block allocator how many items are on their way, so that a short list need not
    // claim a large block. A list that can't be parsed counts as 0.
    comboPtr->blocks.numWanted = numTexts;
    int result = KezComboListAdd<ComboMenuItem>(
        interp, objv[2],
        [=](const char *text) {
            ComboMenuItem *itemPtr =
                NewItem(interp, comboPtr, objc - 3, objv + 3, text);
            // Counted down for failed items as well, as this is the number still to come and not
            // the number made.
            comboPtr->blocks.numWanted--;
            return itemPtr;
        },
        [=]() {
            if (!IsDead(comboPtr)) {
                comboPtr->flags |= CM_LAYOUT_PENDING;
                MarkUnsorted(comboPtr);
                EventuallyRedraw(comboPtr);
            }
        });
    // The value of an outer listadd comes back here; without it a nested call would leave the
    // outer one with a wrong count of items to make.
    comboPtr->blocks.numWanted = wantedBefore;
    return result;
}

int NamesOp(ComboMenu *comboPtr, Tcl_Interp *interp, int objc,
            Tcl_Obj *const *objv)
{
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    for (Kez_ChainLink *l = comboPtr->items.head; l != nullptr; l = l->next) {
        const char *text = ItemOf(l)->text;
        // Without patterns each item matches. With several, the inner loop stops at the first that
        // fits, so an item is listed once however many patterns match it.
        bool match = (objc == 2);
        for (int i = 2; i < objc && !match; i++) {
            match = Tcl_StringMatch(text, Tcl_GetString(objv[i]));
        }
        if (match) {
            Tcl_ListObjAppendElement(nullptr, listObjPtr,
                                     Tcl_NewStringObj(text, -1));
        }
    }
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

int NearestOp(ComboMenu *comboPtr, Tcl_Interp *interp, int,
              Tcl_Obj *const *objv)
{
    int x, y;
    if (Tk_GetPixelsFromObj(interp, comboPtr->tkwin, objv[2], &x) != TCL_OK ||
        Tk_GetPixelsFromObj(interp, comboPtr->tkwin, objv[3], &y) != TCL_OK) {
        return TCL_ERROR;
    }
    UpdateLayout(comboPtr);
    ComboMenuItem *itemPtr = NearestItem(comboPtr, x, y);
    if (itemPtr != nullptr) {
        Tcl_SetObjResult(interp, KezComboIndexObj(itemPtr));
    }
    return TCL_OK;
}

int NextOp(ComboMenu *comboPtr, Tcl_Interp *interp, int,
           Tcl_Obj *const *objv)
{
    ComboMenuItem *itemPtr = nullptr;
    if (GetItem(nullptr, comboPtr, objv[2], &itemPtr) == TCL_OK &&
        itemPtr != nullptr) {
        // The first letter tells next from previous. Past the end of the list the result is null,
        // reported as no item, unlike the index words of the same names, which stay where they
        // are.
        itemPtr = (Tcl_GetString(objv[1])[0] == 'n') ? NextChoosable(itemPtr)
                                                     : PrevChoosable(itemPtr);
    } else {
        itemPtr = nullptr;
    }
    Tcl_SetObjResult(interp, KezComboIndexObj(itemPtr));
    return TCL_OK;
}

int OverButtonOp(ComboMenu *comboPtr, Tcl_Interp *interp, int,
                 Tcl_Obj *const *objv)
{
    int x, y;
    if (Tcl_GetIntFromObj(interp, objv[2], &x) != TCL_OK ||
        Tcl_GetIntFromObj(interp, objv[3], &y) != TCL_OK) {
        return TCL_ERROR;
    }
    // Popups and cascades were not opened from a button, so no point is over one. Otherwise the
    // box of the posting is tested with its right and lower edge excluded: a box from 10 to 50
    // holds 10 to 49.
    int over = comboPtr->post.kind != POST_POPUP &&
               comboPtr->post.kind != POST_CASCADE &&
               x >= comboPtr->post.x1 && x < comboPtr->post.x2 &&
               y >= comboPtr->post.y1 && y < comboPtr->post.y2;
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(over));
    return TCL_OK;
}

//
// Posting.
//

using Post = KezComboPost<ComboMenu>;

// Reads its coordinates with the procedure made for points and passes the kind of posting as
// client data, which is how a cascade is told from a popup.
Kez_SwitchCustom cascadeSwitch = {
    Post::PointSwitch, nullptr, nullptr,
    reinterpret_cast<ClientData>(static_cast<intptr_t>(POST_CASCADE))};

// The offsets are 0 because the custom procedures are handed the menu's record, which PostOp
// passes as the target of the parse.
Kez_SwitchSpec postSwitches[] = {
    {KEZ_SWITCH_CUSTOM, "-align", "left|right|center", nullptr, 0, 0, 0,
     &Post::alignSwitch},
    {KEZ_SWITCH_CUSTOM, "-box", "coords", nullptr, 0, 0, 0,
     &Post::boxSwitch},
    {KEZ_SWITCH_CUSTOM, "-cascade", "coords", nullptr, 0, 0, 0,
     &cascadeSwitch},
    {KEZ_SWITCH_CUSTOM, "-popup", "coords", nullptr, 0, 0, 0,
     &Post::popupSwitch},
    {KEZ_SWITCH_CUSTOM, "-window", "path", nullptr, 0, 0, 0,
     &Post::windowSwitch},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

void WindowBox(ComboMenu *comboPtr, Tk_Window tkwin)
{
    int x = Kez_RootX(tkwin), y = Kez_RootY(tkwin);
    comboPtr->post.x1 = x;
    comboPtr->post.y1 = y;
    comboPtr->post.x2 = x + Tk_Width(tkwin);
    comboPtr->post.y2 = y + Tk_Height(tkwin);
}

void ActivateFirstVisible(ComboMenu *comboPtr)
{
    // An active item that is already there is kept, for instance one that a script activated
    // before or during the posting.
    if (comboPtr->activePtr != nullptr) {
        return;
    }
    UpdateLayout(comboPtr);
    for (ComboMenuItem *p = comboPtr->firstPtr; p != nullptr;
         p = ItemOf(p->link->next)) {
        if (Selectable(p) && !(p->flags & ITEM_SEPARATOR)) {
            comboPtr->activePtr = p;
            EventuallyRedrawItem(p);
            break;
        }
        if (p == comboPtr->lastPtr) {
            break;
        }
    }
}

// Evaluates a script of the menu with the menu preserved; TCL_BREAK when
// the menu was destroyed by it.
int EvalMenuScript(ComboMenu *comboPtr, Tcl_Interp *interp, Tcl_Obj *cmdObjPtr)
{
    // The hold is needed to read the record after the script: if the menu was destroyed by it,
    // this is what keeps the memory until the release two lines on.
    Tcl_Preserve(comboPtr);
    int result = KezComboEvalScript(interp, cmdObjPtr);
    bool gone = IsDead(comboPtr);
    Tcl_Release(comboPtr);
    if (result == TCL_OK && gone) {
        return TCL_BREAK;
    }
    return result;
}

int PostOp(ComboMenu *comboPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    Tk_Window tkwin = comboPtr->tkwin;
    // The description of the posting is reset first, since the switches set just what is given and
    // an earlier posting would show through. The parent window is the default to post below.
    comboPtr->post.kind = POST_NONE;
    comboPtr->post.x1 = comboPtr->post.y1 = comboPtr->post.x2 =
        comboPtr->post.y2 = 0;
    comboPtr->post.align = ALIGN_LEFT;
    comboPtr->post.window = Tk_Parent(tkwin);
    if (Kez_ParseSwitches(interp, postSwitches, objc - 2, objv + 2, comboPtr,
                          0) < 0) {
        return TCL_ERROR;
    }
    if (!(comboPtr->flags & CM_TOPLEVEL)) {
        // A combo view is not moved, mapped or raised.
        if (comboPtr->postCmdObjPtr != nullptr) {
            int result = EvalMenuScript(comboPtr, interp,
                                        comboPtr->postCmdObjPtr);
            if (result == TCL_BREAK) {
                return TCL_OK;
            }
            if (result != TCL_OK) {
                return result;
            }
        }
        ActivateFirstVisible(comboPtr);
        comboPtr->flags |= CM_POSTED;
        return TCL_OK;
    }
    comboPtr->flags &= ~CM_BOX;
    // The flag lets LimitWidth and ComputeComboGeometry fit the menu to the box. It has to be
    // settled before the geometry is computed below.
    if (comboPtr->post.kind != POST_POPUP) {
        comboPtr->flags |= CM_BOX;
    }
    // A switch that gives coordinates has filled the box itself; in the other cases it is the area
    // of a window, the one named or the parent.
    if (comboPtr->post.kind == POST_NONE ||
        comboPtr->post.kind == POST_WINDOW) {
        if (comboPtr->post.window != nullptr) {
            WindowBox(comboPtr, comboPtr->post.window);
        }
    }
    comboPtr->post.width = comboPtr->post.x2 - comboPtr->post.x1;
    comboPtr->post.height = comboPtr->post.y2 - comboPtr->post.y1;
    // The width of the box enters the menu's width, so the sizes are computed again for every
    // posting that has one, even if no layout is due.
    if (comboPtr->post.width != 0 ||
        (comboPtr->flags & (CM_LAYOUT_PENDING | CM_RESIZE_PENDING))) {
        ComputeComboGeometry(comboPtr);
    }
    comboPtr->lastBoxWidth = comboPtr->post.width;
    // The width the contents asked for decides the alignment. With a box from 100 to 200 and a
    // width of 160, centred gives 100 + (100 - 160) / 2 = 70, right gives 200 - 160 = 40, and left
    // gives 100.
    int w0 = comboPtr->worldReqWidth;
    int x, y = comboPtr->post.y2;
    switch (comboPtr->post.align) {
    case ALIGN_CENTER:
        x = comboPtr->post.x1 + (comboPtr->post.width - w0) / 2;
        break;
    case ALIGN_RIGHT:
        x = comboPtr->post.x2 - w0;
        break;
    default:
        x = comboPtr->post.x1;
        break;
    }
    auto menuSize = [&](int *wPtr, int *hPtr) {
        int w = comboPtr->normalWidth, h = comboPtr->normalHeight;
        // A menu without a useful computed size falls back on its window, and on the requested
        // size when the window has not been given one.
        if (w < 2) {
            w = Tk_Width(tkwin) >= 2 ? Tk_Width(tkwin) : Tk_ReqWidth(tkwin);
        }
        if (h < 2) {
            h = Tk_Height(tkwin) >= 2 ? Tk_Height(tkwin) : Tk_ReqHeight(tkwin);
        }
        *wPtr = w;
        *hPtr = h;
    };
    int w, h;
    menuSize(&w, &h);
    int sw = ScreenWidth(comboPtr), sh = ScreenHeight(comboPtr);
    bool box = (comboPtr->flags & CM_BOX) != 0;
    // Not enough room below, so the menu goes above the box. On a screen of 800 with the box from
    // 675 to 700 and a menu of 200 this gives 700 - 200 - 25 = 475, and the menu ends at 675,
    // where the box begins. A popup has no box to clear and ends at its point.
    if (y + h > sh) {
        y = comboPtr->post.y2 - h;
        if (box) {
            y -= comboPtr->post.height;
        }
        y = std::max(y, 0);
    }
    // Past the right edge, a menu with a box is set flush with the box's right side: box at 900
    // with width 100 and a menu of 200 give 800. A popup is turned over to the left of its point.
    if (x + w > sw) {
        x = box ? x + comboPtr->post.width - w : x - w;
        x = std::max(x, 0);
    }
    // Runs after the place is chosen and before the menu appears, so a script can fill the menu
    // just in time. The sizes are then taken again, and the last checks against the screen work
    // with the new ones.
    if (comboPtr->postCmdObjPtr != nullptr) {
        int result = EvalMenuScript(comboPtr, interp, comboPtr->postCmdObjPtr);
        if (result == TCL_BREAK) {
            return TCL_OK;
        }
        if (result != TCL_OK) {
            return result;
        }
        if (comboPtr->flags & (CM_LAYOUT_PENDING | CM_RESIZE_PENDING)) {
            ComputeComboGeometry(comboPtr);
            menuSize(&w, &h);
        }
    }
    int vx, vy, vw, vh;
    Tk_Window parent = Tk_Parent(tkwin);
    Tk_GetVRootGeometry(parent != nullptr ? parent : tkwin, &vx, &vy, &vw,
                        &vh);
    x = std::max(x + vx, 0);
    y = std::max(y + vy, 0);
    // A last correction for the new size and the offset of a virtual root window: the menu is
    // pushed back so that its right and lower edges are on the screen.
    if (x + w > sw) {
        x = sw - w;
    }
    if (y + h > sh) {
        y = sh - h;
    }
    if (!Post::MoveAndMap(comboPtr, x, y)) {
        // A <Map> or <Configure> binding destroyed the menu.
        return TCL_OK;
    }
    Kez_MapToplevelWindow(tkwin);
    Kez_RaiseToplevelWindow(tkwin);
    // After the window has been mapped and sized, because which item is the first visible one
    // depends on the view.
    ActivateFirstVisible(comboPtr);
    comboPtr->flags |= CM_POSTED;
    return TCL_OK;
}

void CascadeEventProc(ClientData clientData, XEvent *eventPtr);

void UnpostCascade(ComboMenu *comboPtr)
{
    if (comboPtr->postedPtr != nullptr && comboPtr->cascadeMenu != nullptr) {
        ComboMenuItem *postedPtr = comboPtr->postedPtr;
        Tk_Window menu = comboPtr->cascadeMenu;
        // The pointers are cleared and the handler is removed before the window is unmapped. With
        // the handler in place the unmapping would reach CascadeEventProc, which closes this menu
        // as well, and here just the cascade is meant to close.
        comboPtr->postedPtr = nullptr;
        Tk_DeleteEventHandler(menu, ExposureMask | StructureNotifyMask,
                              CascadeEventProc, comboPtr);
        comboPtr->cascadeMenu = nullptr;
        if (Tk_IsMapped(menu)) {
            Tk_UnmapWindow(menu);
        }
        EventuallyRedrawItem(postedPtr);
        EventuallyRedraw(comboPtr);
    }
    comboPtr->postedPtr = nullptr;
}

void CascadeEventProc(ClientData clientData, XEvent *eventPtr)
{
    auto *comboPtr = static_cast<ComboMenu *>(clientData);
    if (eventPtr->type == DestroyNotify || eventPtr->type == UnmapNotify) {
        // The cascade's window is on its way out. Forgetting it first leaves UnpostCascade with
        // nothing to unmap, so it just drops the posted item.
        if (eventPtr->type == DestroyNotify &&
            comboPtr->cascadeMenu != nullptr) {
            Tk_DeleteEventHandler(comboPtr->cascadeMenu,
                                  ExposureMask | StructureNotifyMask,
                                  CascadeEventProc, comboPtr);
            comboPtr->cascadeMenu = nullptr;
        }
        UnpostCascade(comboPtr);
        comboPtr->postedPtr = nullptr;
        // A chain of cascaded menus closes together.
        if ((comboPtr->flags & CM_TOPLEVEL) && comboPtr->tkwin != nullptr &&
            Tk_IsMapped(comboPtr->tkwin)) {
            Tk_UnmapWindow(comboPtr->tkwin);
        }
    }
    EventuallyRedraw(comboPtr);
}

int UnpostOp(ComboMenu *comboPtr, Tcl_Interp *interp, int,
             Tcl_Obj *const *objv)
{
    Tk_Window tkwin = comboPtr->tkwin;
    bool toplevel = (comboPtr->flags & CM_TOPLEVEL) != 0;
    // Withdraw and unpost share this procedure. Withdraw takes the windows off the screen but does
    // not run the menu's -unpostcommand.
    bool withdraw = Tcl_GetString(objv[1])[0] == 'w';
    // A drop-down that is not on the screen has been closed already, so closing it twice does not
    // run the script twice. A view is not mapped by posting and gets past this test.
    if (toplevel && !Tk_IsMapped(tkwin)) {
        return TCL_OK;
    }
    // The cascade goes before the menu, so that the chain closes from its far end and the
    // cascade's event handler is gone by then.
    UnpostCascade(comboPtr);
    if (toplevel && Tk_IsMapped(tkwin)) {
        Tk_UnmapWindow(tkwin);
    }
    if (withdraw) {
        return TCL_OK;
    }
    if (comboPtr->unpostCmdObjPtr != nullptr) {
        int result = EvalMenuScript(comboPtr, interp,
                                    comboPtr->unpostCmdObjPtr);
        if (result == TCL_BREAK) {
            return TCL_OK;
        }
        if (result != TCL_OK) {
            return result;
        }
    }
    comboPtr->flags &= ~CM_POSTED;
    return TCL_OK;
}

int PostCascadeOp(ComboMenu *comboPtr, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const *objv)
{
    // Without an item this is a query: the result is the name of the open cascade's menu, or
    // empty.
    if (objc == 2) {
        ComboMenuItem *p = comboPtr->postedPtr;
        if (p != nullptr && (p->flags & ITEM_CASCADE) &&
            p->menuObjPtr != nullptr) {
            Tcl_SetObjResult(interp, p->menuObjPtr);
        }
        return TCL_OK;
    }
    ComboMenuItem *itemPtr;
    if (GetItem(interp, comboPtr, objv[2], &itemPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    // The cascade of this item is open, so moving the pointer about within the item does not close
    // and open it again.
    if (itemPtr != nullptr && itemPtr == comboPtr->postedPtr) {
        return TCL_OK;
    }
    UnpostCascade(comboPtr);
    // For no item, for another type and for an item that is disabled or has no menu the operation
    // has done its work by closing the old cascade. That is how moving on to a plain item closes
    // it.
    if (itemPtr == nullptr || !(itemPtr->flags & ITEM_CASCADE) ||
        !Selectable(itemPtr) || itemPtr->menuObjPtr == nullptr) {
        return TCL_OK;
    }
    Tk_Window tkwin = comboPtr->tkwin;
    Tk_Window menu = Tk_NameToWindow(interp, Tcl_GetString(itemPtr->menuObjPtr),
                                     tkwin);
    if (menu == nullptr) {
        return TCL_ERROR;
    }
    // UnpostCascade leaves cascadeMenu alone when there is no posted item, as after the posted one
    // was deleted or its posting failed. The handler on that earlier menu may then still be there
    // and is removed before another one is watched.
    if (comboPtr->cascadeMenu != nullptr && comboPtr->cascadeMenu != menu) {
        Tk_DeleteEventHandler(comboPtr->cascadeMenu,
                              ExposureMask | StructureNotifyMask,
                              CascadeEventProc, comboPtr);
    }
    // Registered once per menu; if it is the same as before, the handler is in place.
    if (comboPtr->cascadeMenu != menu) {
        Tk_CreateEventHandler(menu, ExposureMask | StructureNotifyMask,
                              CascadeEventProc, comboPtr);
    }
    comboPtr->cascadeMenu = menu;
    if (Tk_IsMapped(tkwin)) {
        int sw = ScreenWidth(comboPtr), sh = ScreenHeight(comboPtr);
        int rx = std::max(Kez_RootX(tkwin), 0);
        int ry = Kez_RootY(tkwin);
        if (ry < 1) {
            ry = 0;
        }
        int X = rx + Tk_Width(tkwin);
        // The cascade starts at the height of its item, as seen in the scrolled view, and directly
        // at the right edge of this menu.
        int Y = ry + itemPtr->y - comboPtr->yOffset + comboPtr->borderWidth;
        // Too low for the screen: it is moved up to end 10 pixels above the lower edge. On a
        // screen of 800 a cascade of 200 that would start at 700 starts at 590. If there is no
        // room on the right, it goes to the left side of this menu.
        if (Y + Tk_ReqHeight(menu) > sh) {
            Y = std::max(sh - Tk_ReqHeight(menu) - 10, 0);
        }
        if (X + Tk_ReqWidth(menu) > sw) {
            X = std::max(rx - Tk_ReqWidth(menu), 0);
        }
        // The command is built as a list of words, so a menu name or coordinates need no quoting
        // when it is evaluated.
        Tcl_Obj *coords[2] = {Tcl_NewIntObj(X), Tcl_NewIntObj(Y)};
        Tcl_Obj *words[4] = {itemPtr->menuObjPtr,
                             Tcl_NewStringObj("post", -1),
                             Tcl_NewStringObj("-cascade", -1),
                             Tcl_NewListObj(2, coords)};
        Tcl_Obj *cmdObjPtr = Tcl_NewListObj(4, words);
        Tcl_Preserve(itemPtr);
        // The other menu is posted through its own command, like a script would do it, which lets
        // its -postcommand run. That may delete this item or destroy this menu, and both are
        // checked before anything is recorded.
        int result = EvalMenuScript(comboPtr, interp, cmdObjPtr);
        bool gone = (itemPtr->flags & ITEM_DELETED) != 0;
        Tcl_Release(itemPtr);
        if (result == TCL_BREAK) {
            return TCL_OK;
        }
        if (result != TCL_OK) {
            return result;
        }
        if (gone) {
            return TCL_OK;
        }
        EventuallyRedrawItem(itemPtr);
    }
    // Set last, so that a failed posting does not leave an item marked as posted.
    comboPtr->postedPtr = itemPtr;
    return TCL_OK;
}

//
// View.
//

int ScanOp(ComboMenu *comboPtr, Tcl_Interp *interp, int,
           Tcl_Obj *const *objv)
{
    bool mark;
    if (KezComboGetScanWord(interp, objv[2], &mark) != TCL_OK) {
        return TCL_ERROR;
    }
    int x, y;
    if (Tk_GetPixelsFromObj(interp, comboPtr->tkwin, objv[3], &x) != TCL_OK ||
        Tk_GetPixelsFromObj(interp, comboPtr->tkwin, objv[4], &y) != TCL_OK) {
        return TCL_ERROR;
    }
    if (mark) {
        // The mark stores the pointer together with the offsets at that time. Each dragto is
        // computed from these and not from the previous one, so rounding or clamping does not add
        // up during a drag.
        comboPtr->scanAnchorX = x;
        comboPtr->scanX = comboPtr->xOffset;
        comboPtr->scanAnchorY = y;
        comboPtr->scanY = comboPtr->yOffset;
        return TCL_OK;
    }
    int bw2 = 2 * comboPtr->borderWidth;
    Tk_Window tkwin = comboPtr->tkwin;
    // The view moves ten times as far as the pointer and against it: from an anchor of 100 to 95
    // the offset grows by 50. The arithmetic is in long so that distant coordinates do not
    // overflow.
    long dx = comboPtr->scanX +
              10L * (static_cast<long>(comboPtr->scanAnchorX) - x);
    long maxX = static_cast<long>(comboPtr->worldWidth) + bw2 +
                comboPtr->yScrollbarWidth - Tk_Width(tkwin);
    // The lower bound is applied last on purpose: when everything fits, maxX is negative and the
    // offset still has to be 0.
    dx = std::max(std::min(dx, maxX), 0L);
    long dy = comboPtr->scanY +
              10L * (static_cast<long>(comboPtr->scanAnchorY) - y);
    long maxY = static_cast<long>(comboPtr->worldHeight) + bw2 +
                comboPtr->xScrollbarHeight - Tk_Height(tkwin);
    dy = std::max(std::min(dy, maxY), 0L);
    comboPtr->xOffset = static_cast<int>(dx);
    comboPtr->yOffset = static_cast<int>(dy);
    comboPtr->flags |= CM_VIEW_CHANGED;
    EventuallyRedraw(comboPtr);
    return TCL_OK;
}

int SeeOp(ComboMenu *comboPtr, Tcl_Interp *interp, int objc,
          Tcl_Obj *const *objv)
{
    Tk_Anchor anchor = TK_ANCHOR_W;
    int i = 2;
    if (objc > 3 && strcmp(Tcl_GetString(objv[2]), "-anchor") == 0) {
        if (Tk_GetAnchorFromObj(interp, objv[3], &anchor) != TCL_OK) {
            return TCL_ERROR;
        }
        i = 4;
        if (objc != 5) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "wrong # args: should be \"%s see ?-anchor anchor? item\"",
                Tcl_GetString(objv[0])));
            return TCL_ERROR;
        }
    } else if (objc == 3 && strcmp(Tcl_GetString(objv[2]), "-anchor") == 0) {
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj("missing \"-anchor\" argument", -1));
        return TCL_ERROR;
    } else if (objc != 3) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "wrong # args: should be \"%s see ?-anchor anchor? item\"",
            Tcl_GetString(objv[0])));
        return TCL_ERROR;
    }
    ComboMenuItem *itemPtr;
    if (GetItem(interp, comboPtr, objv[i], &itemPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (itemPtr == nullptr) {
        return TCL_OK;
    }
    // The lookup of the item above has brought layout and visible items up to date, so the row and
    // the scrollbar sizes used here are current.
    int vh = ViewHeight(comboPtr);
    int top = itemPtr->y, bottom = itemPtr->y + itemPtr->height;
    int x = comboPtr->xOffset, y = comboPtr->yOffset;
    switch (anchor) {
    case TK_ANCHOR_N:
        break;
    case TK_ANCHOR_NE:
    case TK_ANCHOR_NW:
        y = top - vh / 2;
        break;
    case TK_ANCHOR_SE:
    case TK_ANCHOR_S:
    case TK_ANCHOR_SW:
        y = bottom - vh;
        break;
    // Scrolls no further than needed and leaves a row alone that is in view. With offset 100 and a
    // view of 50, a row from 160 to 180 ends below 150, and the offset becomes 180 - 50 = 130.
    default:
        if (top < y) {
            y = top;
        } else if (bottom > y + vh) {
            y = bottom - vh;
        }
        break;
    }
    switch (anchor) {
    case TK_ANCHOR_SW:
    case TK_ANCHOR_W:
    case TK_ANCHOR_NW:
        x = 0;
        break;
    case TK_ANCHOR_N:
    case TK_ANCHOR_S:
    case TK_ANCHOR_CENTER:
        if (x > 0) {
            x = 0;
        }
        break;
    default:
        // Items have no width of their own: the right end of the world
        // goes to the view's right edge.
        x = std::max(comboPtr->worldWidth - ViewWidth(comboPtr), 0);
        break;
    }
    // The view is marked as changed just when an offset moved, so the scroll commands are not run
    // for an item that is already in place.
    if (x != comboPtr->xOffset || y != comboPtr->yOffset) {
        comboPtr->xOffset = x;
        comboPtr->yOffset = y;
        comboPtr->flags |= CM_VIEW_CHANGED;
    }
    EventuallyRedraw(comboPtr);
    return TCL_OK;
}

int SizeOp(ComboMenu *comboPtr, Tcl_Interp *interp, int, Tcl_Obj *const *)
{
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(comboPtr->items.numLinks));
    return TCL_OK;
}

int SortCgetOp(ComboMenu *comboPtr, Tcl_Interp *interp, int,
               Tcl_Obj *const *objv)
{
    return Kez_ConfigureValueFromObj(interp, comboPtr->tkwin, sortSpecs,
                                     reinterpret_cast<char *>(comboPtr),
                                     objv[3], 0);
}

int SortConfigureOp(ComboMenu *comboPtr, Tcl_Interp *interp, int objc,
                    Tcl_Obj *const *objv)
{
    if (objc <= 4) {
        return Kez_ConfigureInfoFromObj(interp, comboPtr->tkwin, sortSpecs,
                                        reinterpret_cast<char *>(comboPtr),
                                        (objc == 4) ? objv[3] : nullptr, 0);
    }
    if (Kez_ConfigureWidgetFromObj(interp, comboPtr->tkwin, sortSpecs,
                                   objc - 3, objv + 3,
                                   reinterpret_cast<char *>(comboPtr),
                                   KEZ_OPT_OBJV_ONLY) != TCL_OK) {
        return TCL_ERROR;
    }
    comboPtr->flags |= CM_LAYOUT_PENDING;
    // New settings do not sort by themselves: the order changes at the next redraw when -auto is
    // on, and otherwise when a script asks with "sort once".
    MarkUnsorted(comboPtr);
    EventuallyRedraw(comboPtr);
    return TCL_OK;
}

int SortOnceOp(ComboMenu *comboPtr, Tcl_Interp *, int, Tcl_Obj *const *)
{
    comboPtr->sortFlags &= ~CM_SORTED;
    // Sorts once regardless of -auto. The work is left to the next redraw, so the indices still
    // show the old order when this returns.
    comboPtr->flags |= CM_SORT_PENDING | CM_LAYOUT_PENDING;
    EventuallyRedraw(comboPtr);
    return TCL_OK;
}

const Kez_OpSpec sortOps[] = {
    {"cget", 2, reinterpret_cast<Kez_Op>(SortCgetOp), 4, 4, "option"},
    {"configure", 2, reinterpret_cast<Kez_Op>(SortConfigureOp), 3, 0,
     "?option value?..."},
    {"once", 1, reinterpret_cast<Kez_Op>(SortOnceOp), 2, 0, ""},
};

int SortOp(ComboMenu *comboPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    auto *proc = reinterpret_cast<ComboMenuOp *>(Kez_GetOpFromObj(
        interp, 3, sortOps, 2, objc, objv, KEZ_OP_BINARY_SEARCH));
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    return proc(comboPtr, interp, objc, objv);
}

// A null interpreter makes this a silent test, as StyleExistsOp uses it; the other callers get the
// message with the style's and the menu's name.
ComboMenuStyle *FindStyle(Tcl_Interp *interp, ComboMenu *comboPtr,
                          Tcl_Obj *nameObjPtr)
{
    const char *name = Tcl_GetString(nameObjPtr);
    Kez_HashEntry *hPtr = Kez_FindHashEntry(&comboPtr->styleTable, name);
    if (hPtr == nullptr) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "can't find style \"%s\" in combomenu \"%s\"", name,
                Tk_PathName(comboPtr->tkwin)));
        }
        return nullptr;
    }
    return static_cast<ComboMenuStyle *>(Kez_GetHashValue(hPtr));
}

// Any style option may have changed, so the new backgrounds are watched, the cached boxes dropped
// and the items measured again. The marking covers all items, as a style keeps a count and not a
// list of its users.
void StyleChanged(ComboMenu *comboPtr, ComboMenuStyle *stylePtr)
{
    WatchBackgrounds(comboPtr, stylePtr);
    FreeStylePictures(stylePtr);
    MarkAllItemsGeometry(comboPtr);
    EventuallyRedraw(comboPtr);
}

int StyleCgetOp(ComboMenu *comboPtr, Tcl_Interp *interp, int,
                Tcl_Obj *const *objv)
{
    ComboMenuStyle *stylePtr = FindStyle(interp, comboPtr, objv[3]);
    if (stylePtr == nullptr) {
        return TCL_ERROR;
    }
    return Kez_ConfigureValueFromObj(interp, comboPtr->tkwin, styleSpecs,
                                     reinterpret_cast<char *>(stylePtr),
                                     objv[4], 0);
}

int StyleConfigureOp(ComboMenu *comboPtr, Tcl_Interp *interp, int objc,
                     Tcl_Obj *const *objv)
{
    ComboMenuStyle *stylePtr = FindStyle(interp, comboPtr, objv[3]);
    if (stylePtr == nullptr) {
        return TCL_ERROR;
    }
    char *record = reinterpret_cast<char *>(stylePtr);
    if (objc <= 5) {
        return Kez_ConfigureInfoFromObj(interp, comboPtr->tkwin, styleSpecs,
                                        record, (objc == 5) ? objv[4] : nullptr,
                                        0);
    }
    bool gone;
    int result = Widget::Configure(interp, comboPtr, styleSpecs, record,
                                   objc - 4, objv + 4, KEZ_OPT_OBJV_ONLY,
                                   &gone);
    if (gone) {
        return TCL_ERROR;
    }
    // Done even when the result is an error, so that options which did take effect before the
    // failure show up on the screen.
    StyleChanged(comboPtr, stylePtr);
    return result;
}

int StyleCreateOp(ComboMenu *comboPtr, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const *objv)
{
    const char *name = Tcl_GetString(objv[3]);
    int first = 4;
    char ident[40];
    // A first word that starts with a dash is an option, so no name was given. One is made from a
    // counter, and the options begin one word earlier. The buffer has room for "style" and the
    // longest int.
    if (name[0] == '-') {
        Kez_FormatString(ident, sizeof(ident), "style%d",
                         comboPtr->nextStyleId++);
        name = ident;
        first = 3;
    }
    int isNew;
    Kez_HashEntry *hPtr =
        Kez_CreateHashEntry(&comboPtr->styleTable, name, &isNew);
    // Checked before anything is stored under the entry, so an existing style is not overwritten.
    // A generated name can meet a style that a script named the same way, and fails like any
    // other.
    if (!isNew) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "combomenu style \"%s\" already exists.", name));
        return TCL_ERROR;
    }
    ComboMenuStyle *stylePtr = NewStyle(comboPtr, hPtr);
    bool gone;
    int result = Widget::Configure(interp, comboPtr, styleSpecs,
                                   reinterpret_cast<char *>(stylePtr),
                                   objc - first, objv + first, 0, &gone);
    if (gone) {
        return TCL_ERROR;
    }
    if (result != TCL_OK) {
        // Nothing can use the style yet, so it goes at once together with its table entry, and the
        // name is free for another try.
        DestroyStyle(stylePtr);
        return TCL_ERROR;
    }
    WatchBackgrounds(comboPtr, stylePtr);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(stylePtr->name, -1));
    return TCL_OK;
}

int StyleDeleteOp(ComboMenu *comboPtr, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const *objv)
{
    if (objc < 4) {
        return TCL_OK;
    }
    ComboMenuStyle *stylePtr = FindStyle(interp, comboPtr, objv[3]);
    if (stylePtr == nullptr) {
        return TCL_ERROR;
    }
    // A style that items still point to must not be freed under them. The default one is refused
    // whatever its count, because it is part of the menu's record.
    if (stylePtr == &comboPtr->defStyle || stylePtr->refCount >= 1) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "can't destroy combomenu style \"%s\": style in use.",
            stylePtr->name));
        return TCL_ERROR;
    }
    DestroyStyle(stylePtr);
    return TCL_OK;
}

int StyleExistsOp(ComboMenu *comboPtr, Tcl_Interp *interp, int,
                  Tcl_Obj *const *objv)
{
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(
        FindStyle(nullptr, comboPtr, objv[3]) != nullptr));
    return TCL_OK;
}

int StyleNamesOp(ComboMenu *comboPtr, Tcl_Interp *interp, int objc,
                 Tcl_Obj *const *objv)
{
    return KezComboStyleNames<ComboMenuStyle>(interp, &comboPtr->styleTable,
                                              objc, objv);
}

// Sorted by name for the binary search; the number of entries is passed in StyleOp and has to
// follow a change of this table.
const Kez_OpSpec styleOps[] = {
    {"cget", 2, reinterpret_cast<Kez_Op>(StyleCgetOp), 5, 5,
     "styleName option"},
    {"configure", 2, reinterpret_cast<Kez_Op>(StyleConfigureOp), 4, 0,
     "styleName ?option value?..."},
    {"create", 2, reinterpret_cast<Kez_Op>(StyleCreateOp), 4, 0,
     "styleName ?option value?..."},
    {"delete", 1, reinterpret_cast<Kez_Op>(StyleDeleteOp), 3, 0,
     "?styleName...?"},
    {"exists", 1, reinterpret_cast<Kez_Op>(StyleExistsOp), 4, 4, "styleName"},
    {"names", 1, reinterpret_cast<Kez_Op>(StyleNamesOp), 3, 0,
     "?pattern...?"},
};

int StyleOp(ComboMenu *comboPtr, Tcl_Interp *interp, int objc,
            Tcl_Obj *const *objv)
{
    auto *proc = reinterpret_cast<ComboMenuOp *>(Kez_GetOpFromObj(
        interp, 6, styleOps, 2, objc, objv, KEZ_OP_BINARY_SEARCH));
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    return proc(comboPtr, interp, objc, objv);
}

int TypeOp(ComboMenu *comboPtr, Tcl_Interp *interp, int,
           Tcl_Obj *const *objv)
{
    ComboMenuItem *itemPtr;
    if (GetItem(interp, comboPtr, objv[2], &itemPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (itemPtr != nullptr) {
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj(NameOfType(itemPtr->flags), -1));
    }
    return TCL_OK;
}

int ValueOp(ComboMenu *comboPtr, Tcl_Interp *interp, int,
            Tcl_Obj *const *objv)
{
    ComboMenuItem *itemPtr;
    if (GetItem(interp, comboPtr, objv[2], &itemPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (itemPtr != nullptr) {
        // When the item has no value this is a new object made from its text, which becomes the
        // property of the interpreter's result.
        Tcl_SetObjResult(interp, ItemValue(itemPtr));
    }
    return TCL_OK;
}

int PositionOp(ComboMenu *comboPtr, Tcl_Interp *interp, int,
               Tcl_Obj *const *objv)
{
    bool isX = Tcl_GetString(objv[1])[0] == 'x';
    ComboMenuItem *itemPtr;
    if (GetItem(interp, comboPtr, objv[2], &itemPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (itemPtr == nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            isX ? "can't get x-position of item: no item \"%s\""
                : "can't get y-position of item: such index \"%s\"",
            Tcl_GetString(objv[2])));
        return TCL_ERROR;
    }
    // Relative to the scrolled view and without the border: a row at 60 with an offset of 40 is
    // reported as 20, and one scrolled out at the top as a negative number.
    Tcl_SetObjResult(interp, Tcl_NewIntObj(
        isX ? itemPtr->x - comboPtr->xOffset : itemPtr->y - comboPtr->yOffset));
    return TCL_OK;
}

int ViewOp(ComboMenu *comboPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    bool isX = Tcl_GetString(objv[1])[0] == 'x';
    // The fractions reported or requested refer to the size of the whole list and of the view, so
    // a pending layout has to be done first.
    UpdateLayout(comboPtr);
    if (KezComboListView(interp, objc, objv,
                         isX ? &comboPtr->xOffset : &comboPtr->yOffset,
                         isX ? ViewWidth(comboPtr) : ViewHeight(comboPtr),
                         isX ? comboPtr->worldWidth : comboPtr->worldHeight,
                         isX ? comboPtr->xScrollUnits
                             : comboPtr->yScrollUnits) != TCL_OK) {
        return TCL_ERROR;
    }
    if (objc > 2) {
        // Marks the direction that was scrolled, so RedrawMenu runs the scroll command of that
        // axis and not the other.
        comboPtr->flags |= isX ? CM_XVIEW_CHANGED : CM_YVIEW_CHANGED;
        EventuallyRedraw(comboPtr);
    }
    return TCL_OK;
}

// Sorted by name: the lookup is a binary search.
const Kez_OpSpec comboOps[] = {
    {"activate", 2, reinterpret_cast<Kez_Op>(ActivateOp), 3, 3, "item"},
    {"add", 2, reinterpret_cast<Kez_Op>(AddOp), 2, 0, "?option value?"},
    {"bbox", 1, reinterpret_cast<Kez_Op>(BboxOp), 3, 3, "item"},
    {"cget", 2, reinterpret_cast<Kez_Op>(CgetOp), 3, 3, "option"},
    {"configure", 2, reinterpret_cast<Kez_Op>(ConfigureOp), 2, 0,
     "?option value?..."},
    {"deactivate", 3, reinterpret_cast<Kez_Op>(DeactivateOp), 2, 2, ""},
    {"delete", 3, reinterpret_cast<Kez_Op>(DeleteOp), 2, 0, "items..."},
    {"deselect", 3, reinterpret_cast<Kez_Op>(SelectOp), 3, 3, "item"},
    {"exists", 1, reinterpret_cast<Kez_Op>(ExistsOp), 3, 3, "item"},
    {"find", 1, reinterpret_cast<Kez_Op>(FindOp), 3, 0,
     "string ?switches?"},
    {"index", 3, reinterpret_cast<Kez_Op>(IndexOp), 3, 4, "?-value? item"},
    {"insert", 3, reinterpret_cast<Kez_Op>(InsertOp), 3, 0,
     "after|at|before index ?option value?"},
    {"invoke", 3, reinterpret_cast<Kez_Op>(InvokeOp), 3, 3, "item"},
    {"item", 2, reinterpret_cast<Kez_Op>(ItemOp), 2, 0, "oper args"},
    {"listadd", 1, reinterpret_cast<Kez_Op>(ListAddOp), 3, 0,
     "labelList ?option value?"},
    {"names", 2, reinterpret_cast<Kez_Op>(NamesOp), 2, 0, "?pattern...?"},
    {"nearest", 3, reinterpret_cast<Kez_Op>(NearestOp), 4, 4, "x y"},
    {"next", 3, reinterpret_cast<Kez_Op>(NextOp), 3, 3, "item"},
    {"overbutton", 1, reinterpret_cast<Kez_Op>(OverButtonOp), 4, 4, "x y"},
    {"post", 4, reinterpret_cast<Kez_Op>(PostOp), 2, 0, "switches..."},
    {"postcascade", 5, reinterpret_cast<Kez_Op>(PostCascadeOp), 2, 3,
     "?item?"},
    {"previous", 2, reinterpret_cast<Kez_Op>(NextOp), 3, 3, "item"},
    {"scan", 2, reinterpret_cast<Kez_Op>(ScanOp), 5, 5, "dragto|mark x y"},
    {"see", 3, reinterpret_cast<Kez_Op>(SeeOp), 3, 5, "item"},
    {"select", 3, reinterpret_cast<Kez_Op>(SelectOp), 3, 3, "item"},
    {"size", 2, reinterpret_cast<Kez_Op>(SizeOp), 2, 2, ""},
    {"sort", 2, reinterpret_cast<Kez_Op>(SortOp), 2, 0, "args"},
    {"style", 2, reinterpret_cast<Kez_Op>(StyleOp), 2, 0, "op ?args...?"},
    {"type", 1, reinterpret_cast<Kez_Op>(TypeOp), 3, 3, "item"},
    {"unpost", 1, reinterpret_cast<Kez_Op>(UnpostOp), 2, 2, ""},
    {"value", 1, reinterpret_cast<Kez_Op>(ValueOp), 3, 3, "item"},
    {"withdraw", 1, reinterpret_cast<Kez_Op>(UnpostOp), 2, 2, ""},
    {"xposition", 2, reinterpret_cast<Kez_Op>(PositionOp), 3, 3, "item"},
    {"xview", 2, reinterpret_cast<Kez_Op>(ViewOp), 2, 5,
     "?moveto fract? ?scroll number what?"},
    {"yposition", 2, reinterpret_cast<Kez_Op>(PositionOp), 3, 3, "item"},
    {"yview", 2, reinterpret_cast<Kez_Op>(ViewOp), 2, 5,
     "?moveto fract? ?scroll number what?"},
};

int ComboMenuInstCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                     Tcl_Obj *const *objv)
{
    return Widget::Dispatch(static_cast<ComboMenu *>(clientData), interp,
                            static_cast<int>(std::size(comboOps)), comboOps,
                            objc, objv, nullptr);
}

} // namespace

// Registers combomenu and comboview in ::kez.
extern "C" int Kez_ComboMenuInitProc(Tcl_Interp *interp)
{
    static Kez_CmdSpec cmdSpecs[] = {
        {"combomenu", ComboMenuCmd, nullptr, nullptr},
        {"comboview", ComboViewCmd, nullptr, nullptr},
    };
    // The count has to match the entries of the table above. Both commands end in CreateComboMenu
    // and differ in whether it makes a top-level or a child window.
    return Kez_InitCmds(interp, "::kez", cmdSpecs, 2);
}
