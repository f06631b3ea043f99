/*
 * kezComboEntry.cpp --
 *
 *	The combo entry and the text entry: a one-line editable text with an
 *	optional icon, a clear button and (combo entry only) a down arrow that
 *	posts a drop-down menu through the menu's own "post" operation.  Both
 *	keep undo and redo lists, a selection exported as PRIMARY, and an
 *	optional variable mirroring the text.  Keys and pointer come from
 *	kezComboEntry.tcl.
 */

#include <algorithm>
#include <climits>
#include <cstring>

#include <tkInt.h>
#include <X11/Xatom.h>

#include "kez.h"
#include "kezBg.h"
#include "kezCombo.h"
#include "kezComboEdit.h"
#include "kezComboPost.h"
#include "kezComboVarOpt.h"
#include "kezConfig.h"
#include "kezFont.h"
#include "kezGrMisc.h"
#include "kezOp.h"
#include "kezPictGlyph.h"
#include "kezPictImage.h"
#include "kezPicture.h"
#include "kezWindow.h"

namespace {

// The kind doubles as an option filter: it is stored in the record's kind field and passed with
// the flags when the options are processed, so an entry in configSpecs marked KIND_COMBO serves
// the combo entry alone and one marked BOTH serves the two widgets.
constexpr int KIND_TEXT = 0x100;
constexpr int KIND_COMBO = 0x200;
constexpr int BOTH = KIND_TEXT | KIND_COMBO;

// The bits from here down live in the record's flags field. The PENDING bits record work already
// queued or owed, so a burst of changes costs one redraw, one layout or one script call.
// VIEW_CHANGED says the visible byte range and the scrollbar are out of date.
constexpr unsigned int REDRAW_PENDING = 0x1;
constexpr unsigned int LAYOUT_PENDING = 0x2;
// Says that the entry has an insertion cursor to show at all. ICURSOR_ON is the separate blink
// phase, and DrawText wants both bits set before it draws the cursor line.
constexpr unsigned int ICURSOR = 0x4;
constexpr unsigned int VIEW_CHANGED = 0x8;
constexpr unsigned int FOCUS = 0x10;
constexpr unsigned int SELECT_PENDING = 0x20;
constexpr unsigned int INVOKE_PENDING = 0x40;
// This has the same value as KIND_TEXT without a clash: the kind is kept in its own field and
// never stored in flags.
constexpr unsigned int READONLY = 0x100;
constexpr unsigned int EXPORT_SELECTION = 0x200;
// DISABLED and POSTED together encode the three values of -state, with neither bit meaning normal.
// Code that sets one of them clears the other, so they should not be found set together.
constexpr unsigned int DISABLED = 0x800;
constexpr unsigned int POSTED = 0x1000;
constexpr unsigned int ICURSOR_ON = 0x2000;
constexpr unsigned int ARROW = 0x4000;
constexpr unsigned int CLEAR_BUTTON = 0x8000;
constexpr unsigned int ARROW_ACTIVE = 0x10000;
constexpr unsigned int BUTTON_ACTIVE = 0x20000;
// Set when ReplaceText installs a new text or a text variable is attached. The next completed
// redraw clears it and sends one Modified event, however many edits were made in between.
constexpr unsigned int MODIFIED = 0x40000;

// Fixed height in pixels allowed for the arrow itself. ComputeGeometry adds 2 and both borders, so
// with a border of 2 the arrow needs 13 + 2 + 4 = 19 pixels.
constexpr int ARROW_HEIGHT = 13;
constexpr int GLYPH_SIZE = 16;

// Marks a text that was never allocated. The text pointer starts here so that it is never null,
// and code that frees the text must first compare it with this address, as ReplaceText and
// FreeComboEntry do.
char emptyText[] = "";

// A Tk image with its size cached, so that layout need not ask for it again. IconChangedProc
// refreshes the sizes when an image changes. They are clamped to SHRT_MAX to fit the short fields.
struct Icon {
    Tk_Image tkImage;
    short width, height;
};

// State of the clear button, embedded in ComboEntry and configured through buttonSpecs with
// offsets relative to this struct. The glyph pictures are built on first use in DisplayComboEntry
// and dropped when the button is reconfigured, since their colors are painted into them.
struct ClearButton {
    int borderWidth;
    int pad;
    int activeRelief, relief;
    XColor *normalFg, *normalBg, *activeFg, *activeBg;
    Tcl_Obj *cmdObjPtr;     // Shared with the entry's -clearcommand.
    // Created on first need and also used by DrawIcon to paint faded icons, so it can exist in an
    // entry that shows no clear button. FreeComboEntry releases it.
    Kez_Painter painter;
    Kez_Picture normalGlyph, activeGlyph;
    // The position is written by DisplayComboEntry and read by IdentifyOp, so it describes the
    // last drawing. The size comes from ComputeButtonSize and is 0 while the button is turned off.
    int x, y, width, height;
};

// The record of one widget, zero-filled by CreateEntry and used as the client data of its command,
// handlers, timers and traces. It outlives its window: tkwin becomes null on destruction, and the
// memory goes through Tcl_EventuallyFree once nothing holds it. Code that runs a script must
// therefore look at tkwin again afterwards.
struct ComboEntry {
    Tcl_Interp *interp;
    Tk_Window tkwin;
    // Kept apart from tkwin because FreeComboEntry still needs the display to release options and
    // GCs after tkwin has become null.
    Display *display;
    Tcl_Command cmdToken;
    Tk_Cursor cursor;
    int kind;
    int reqWidth, reqHeight;
    int relief, borderWidth;
    Kez_Bg textFocusBg, textBg, normalBg, activeBg, disabledBg;
    XColor *normalFg, *activeFg, *disabledFg;
    Tcl_Obj *takeFocusObjPtr;
    // Character indices, -1 when unset. The selection is the half-open range from selFirst up to
    // but not including selLast, so characters 2, 3 and 4 are stored as 2 and 5. The anchor is the
    // fixed end from which SelectTo extends it.
    int selAnchor, selFirst, selLast;
    int selRelief, selBorderWidth;
    XColor *selFg;
    GC selGC;
    Tcl_Obj *selCmdObjPtr;
    Kez_Bg selBg;
    ClearButton button;
    // The pointer position and the scrollX saved by "scan mark". "scan dragto" measures from these
    // two, so repeated drags do not accumulate error.
    int scanAnchor, scanOffset;
    Tcl_Obj *scrollCmdObjPtr;
    int scrollUnits;
    // Number of pixels of the text hidden to the left of the view.
    int scrollX;
    // Width in pixels left for the text by the last redraw, never negative. The scroll, see and
    // scan code depends on it, and it stays 0 until the entry has been drawn.
    int viewWidth;
    XColor *highlightColor, *highlightBgColor;
    GC highlightGC, highlightBgGC;
    int highlightWidth;
    Icon *icon;
    Tcl_Obj *iconVarObjPtr;
    Icon *image;
    // The true text in UTF-8, never null. The undo records, the get operation and the text
    // variable work from this one.
    char *text;
    // What is measured, drawn and exported. It has one character for each character of text, but
    // not always the same bytes, so character indices carry over between the two while byte
    // offsets do not: use ScreenByte for this string and ByteOffset on text for the other.
    char *screenText;
    Tcl_Obj *textVarObjPtr;
    Kez_Font font;
    XColor *textFocusFg, *textFg;
    GC textFocusGC, textGC;
    // 32-bit counts: long texts must neither wrap nor crash.
    int numChars, numBytes, numScreenBytes;
    int arrowBorderWidth;
    int arrowRelief, activeArrowRelief;
    int reqArrowWidth, arrowPad;
    XColor *insertColor;
    GC insertGC;
    int insertOffTime, insertOnTime;
    Tcl_TimerToken insertTimer;
    // Character index before which typing goes, from 0 to numChars.
    int insertPos;
    int prefTextWidth;
    int reqIconWidth;
    // Border plus focus highlight, the distance from the window edge to the content on each side.
    int inset;
    int arrowWidth, arrowHeight;
    int iconWidth, iconHeight;
    // The row height is the tallest of icon, text, arrow and clear button. The drawing code
    // centers the row in the window and then centers the parts within the row.
    int contentWidth, rowHeight;
    int textWidth, textHeight;
    int natWidth, natHeight;
    // The part of the screen text in view: a byte range and the pixel positions of its two ends,
    // measured from the start of the whole text. DrawText recomputes them when VIEW_CHANGED is
    // set, and SeeOp compares positions with the last values drawn.
    int firstByte, lastByte, firstX, lastX;
    Tcl_Obj *cmdObjPtr;
    Tcl_Obj *menuObjPtr;
    // The menu being watched, or null. It is cleared when that menu is destroyed, so code that may
    // have triggered the destruction has to read it again.
    Tk_Window menuWin;
    Tcl_Obj *postCmdObjPtr;
    int menuAnchor;
    unsigned int flags;
    // Heads of the two edit lists. UndoRedo moves a record from one to the other, and a new
    // insertion or deletion empties the redo list.
    KezComboEditRecord *undoPtr, *redoPtr;
    // Only the first character of this string is used, repeated for each character of the text.
    // Null or an empty string shows the text itself.
    char *show;
};

void EventuallyRedraw(ComboEntry *entryPtr);
void ComputeGeometry(ComboEntry *entryPtr);
void EventuallyRunSelectCmd(ComboEntry *entryPtr);

bool IsEditable(const ComboEntry *entryPtr)
{
    // Both bits block editing, but they differ elsewhere: a read-only entry still takes cursor
    // moves and selections, while a disabled one ignores these.
    return !(entryPtr->flags & (READONLY | DISABLED));
}

//
// Text, screen text and byte positions.
//

int ByteOffset(const char *text, int charIndex)
{
    // Walks the UTF-8 from the start, so the cost grows with the index. In a text of "a", a
    // two-byte letter and "b", index 2 gives byte 3. The index must not lie beyond the end of the
    // text.
    return static_cast<int>(Tcl_UtfAtIndex(text, charIndex) - text);
}

// The screen text of the NUMBYTES of TEXT (NUMCHARS characters): the
// -show character once a character, or the text with tabs and newlines as
// spaces.  Null when memory is exhausted: texts come from scripts.
char *BuildScreenText(const ComboEntry *entryPtr, const char *text,
                      int numBytes, int numChars, int *numScreenPtr)
{
    // Handled first because here the result depends on the number of characters and not on their
    // bytes: with a two-byte show character, a text of 5 characters takes 10 bytes.
    if (entryPtr->show != nullptr && entryPtr->show[0] != '\0') {
        int n = Tcl_UtfNext(entryPtr->show) - entryPtr->show;
        // Computed in size_t and then compared with INT_MAX, since a multi-byte show character can
        // make the screen text much longer than the text, and the byte counts in the record are
        // ints.
        size_t total = static_cast<size_t>(n) * static_cast<size_t>(numChars);
        if (total > INT_MAX) {
            return nullptr;
        }
        auto *p = static_cast<char *>(Kez_Malloc(total + 1));
        if (p == nullptr) {
            return nullptr;
        }
        for (int i = 0; i < numChars; i++) {
            memcpy(p + static_cast<size_t>(i) * n, entryPtr->show, n);
        }
        p[total] = '\0';
        *numScreenPtr = static_cast<int>(total);
        return p;
    }
    auto *p = static_cast<char *>(
        Kez_Malloc(static_cast<size_t>(numBytes) + 1));
    if (p == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < numBytes; i++) {
        char c = text[i];
        // The replacement is one byte for one byte, so the length stays numBytes. Bytes of
        // multi-byte characters are never mistaken for a tab or newline, because in UTF-8 they all
        // have the high bit set.
        p[i] = (c == '\t' || c == '\n') ? ' ' : c;
    }
    p[numBytes] = '\0';
    *numScreenPtr = numBytes;
    return p;
}

// Rebuilds the screen text of the current text (after -show changed).
void MakeScreenText(ComboEntry *entryPtr)
{
    int numScreen = 0;
    char *p = BuildScreenText(entryPtr, entryPtr->text, entryPtr->numBytes,
                              entryPtr->numChars, &numScreen);
    if (p == nullptr) {
        // A text that fits cannot go without its screen text.
        p = static_cast<char *>(Kez_AssertMalloc(
            static_cast<size_t>(entryPtr->numBytes) + 1));
        memcpy(p, entryPtr->text, entryPtr->numBytes + 1);
        numScreen = entryPtr->numBytes;
    }
    // Freed only after the new string has been built. The pointer is still null on the first call,
    // made from CreateEntry.
    if (entryPtr->screenText != nullptr) {
        Kez_Free(entryPtr->screenText);
    }
    entryPtr->screenText = p;
    entryPtr->numScreenBytes = numScreen;
}

// Byte position in the screen text of character INDEX.
int ScreenByte(const ComboEntry *entryPtr, int index)
{
    // Needed because the screen text can have other byte offsets than the text. With a two-byte
    // show character, character 3 starts at byte 6 here, whatever the text holds.
    return ByteOffset(entryPtr->screenText, index);
}

int TextWidth(const ComboEntry *entryPtr, const char *s, int n)
{
    // Counts of zero or less measure 0, which lets callers pass empty ranges such as b1 - first
    // without a test of their own. The font is null until the options have been processed.
    if (n <= 0 || entryPtr->font == nullptr) {
        return 0;
    }
    return Kez_TextWidth(entryPtr->font, s, n);
}

// Bytes of S that fit in ROOM pixels (whole characters), width in *WPTR.
int FitBytes(const ComboEntry *entryPtr, const char *s, int n, int room,
             int flags, int *wPtr)
{
    // With TK_PARTIAL_OK the character that crosses the limit is counted as well, and without it
    // the count stops before that character. DrawText uses both forms, one for each edge of the
    // view.
    int w = 0;
    int bytes = entryPtr->font->fontClass->measure(entryPtr->font, s, n, room,
                                                   flags, &w);
    if (wPtr != nullptr) {
        *wPtr = w;
    }
    return bytes;
}

void ClearSelection(ComboEntry *entryPtr)
{
    // The select command is queued only when there was a selection to lose, so repeated edits
    // without one do not run it. The anchor is dropped in both cases, because an edit may leave
    // its index beyond the end of the text.
    if (entryPtr->selFirst >= 0) {
        entryPtr->selFirst = entryPtr->selLast = -1;
        EventuallyRunSelectCmd(entryPtr);
    }
    entryPtr->selAnchor = -1;
}

// Makes TEXT, of NUMBYTES, the entry's text.  False when memory is
// exhausted: TEXT is freed and the entry is left as it was.
bool ReplaceText(ComboEntry *entryPtr, char *text, int numBytes)
{
    // Takes ownership of TEXT in both outcomes, so callers must not free it. The screen text is
    // built before anything is released, which is what lets a failure leave the old text and its
    // counts in place.
    int numChars = Tcl_NumUtfChars(text, numBytes);
    int numScreen = 0;
    char *screen =
        BuildScreenText(entryPtr, text, numBytes, numChars, &numScreen);
    if (screen == nullptr) {
        Kez_Free(text);
        return false;
    }
    // The first text of an entry is the static emptyText, which must not reach Kez_Free.
    if (entryPtr->text != emptyText) {
        Kez_Free(entryPtr->text);
    }
    if (entryPtr->screenText != nullptr) {
        Kez_Free(entryPtr->screenText);
    }
    entryPtr->text = text;
    entryPtr->numBytes = numBytes;
    entryPtr->numChars = numChars;
    entryPtr->screenText = screen;
    entryPtr->numScreenBytes = numScreen;
    // The new text has another width, another visible range and owes a Modified event. Nothing is
    // drawn here: callers fix the cursor and the selection and then ask for the redraw.
    entryPtr->flags |= LAYOUT_PENDING | VIEW_CHANGED | MODIFIED;
    return true;
}

// Replaces the whole text; false, with nothing changed, when memory is
// exhausted.
bool SetText(ComboEntry *entryPtr, const char *value)
{
    size_t length = strlen(value);
    // Lengths are kept in ints, so a value of INT_MAX bytes or more is treated like exhausted
    // memory and leaves the entry as it was.
    char *copy = (length < INT_MAX)
                     ? static_cast<char *>(Kez_Malloc(length + 1))
                     : nullptr;
    if (copy == nullptr) {
        return false;
    }
    memcpy(copy, value, length + 1);
    if (!ReplaceText(entryPtr, copy, static_cast<int>(length))) {
        return false;
    }
    // A wholly new text makes the old positions meaningless, so the view returns to the start, the
    // selection goes and the cursor is put after the last character. This must follow ReplaceText,
    // which sets the new numChars. The undo and redo lists are left alone, and ApplyEdit clamps
    // their indices for that reason.
    entryPtr->flags |= ICURSOR;
    entryPtr->scrollX = 0;
    ClearSelection(entryPtr);
    entryPtr->insertPos = entryPtr->numChars;
    return true;
}


char *TextVarTraceProc(ClientData, Tcl_Interp *, const char *, const char *,
                       int);
char *IconVarTraceProc(ClientData, Tcl_Interp *, const char *, const char *,
                       int);

// Writes the text to -textvariable without running the entry's own trace.
int UpdateTextVariable(Tcl_Interp *interp, ComboEntry *entryPtr)
{
    // Called after each edit, once the entry already holds the new text. If the entry's own trace
    // ran for this write, it would go through SetText, throwing the cursor to the end and clearing
    // the selection and the scroll position in the middle of typing.
    if (entryPtr->textVarObjPtr == nullptr) {
        return TCL_OK;
    }
    Tcl_Obj *valueObjPtr =
        Tcl_NewStringObj(entryPtr->text, entryPtr->numBytes);
    return (KezComboWriteVar(interp, &entryPtr->textVarObjPtr, valueObjPtr,
                             TextVarTraceProc, entryPtr) == nullptr)
               ? TCL_ERROR
               : TCL_OK;
}

// Inserts NUMBYTES of BYTES before character INDEX.  False, with nothing
// changed, when memory is exhausted.
bool InsertText(ComboEntry *entryPtr, int index, const char *bytes,
                int numBytes, int numChars)
{
    // INDEX is in characters and the copies below are in bytes. Inserting two bytes at index 1 of
    // "abc" copies "a", the new bytes and then "bc", for a total of 5 bytes and the final null.
    int at = ByteOffset(entryPtr->text, index);
    size_t total = static_cast<size_t>(entryPtr->numBytes) + numBytes;
    auto *p = static_cast<char *>(Kez_Malloc(total + 1));
    if (p == nullptr) {
        return false;
    }
    memcpy(p, entryPtr->text, at);
    memcpy(p + at, bytes, numBytes);
    memcpy(p + at + numBytes, entryPtr->text + at, entryPtr->numBytes - at);
    p[total] = '\0';
    if (!ReplaceText(entryPtr, p, static_cast<int>(total))) {
        return false;
    }
    // A cursor at or after the insertion point moves with the text behind it: with the cursor at
    // 1, two characters inserted at 1 leave it at 3, after what was typed. An insertion further
    // right leaves the cursor alone.
    if (entryPtr->insertPos >= index) {
        entryPtr->insertPos += numChars;
    }
    ClearSelection(entryPtr);
    return true;
}

// Deletes characters [FIRST, LAST).  False, with nothing changed, when
// memory is exhausted.
bool DeleteText(ComboEntry *entryPtr, int first, int last)
{
    int b1 = ByteOffset(entryPtr->text, first);
    // The second offset is counted from the first, which saves walking the beginning of the text
    // twice. For "a", a two-byte letter and "b", deleting characters 1 to 2 gives b1 = 1 and b2 =
    // 3, and 2 of the 4 bytes remain.
    int b2 = b1 + ByteOffset(entryPtr->text + b1, last - first);
    size_t total = static_cast<size_t>(entryPtr->numBytes) - (b2 - b1);
    auto *p = static_cast<char *>(Kez_Malloc(total + 1));
    if (p == nullptr) {
        return false;
    }
    memcpy(p, entryPtr->text, b1);
    memcpy(p + b1, entryPtr->text + b2, entryPtr->numBytes - b2);
    p[total] = '\0';
    if (!ReplaceText(entryPtr, p, static_cast<int>(total))) {
        return false;
    }
    ClearSelection(entryPtr);
    // A cursor inside the deleted range falls back to its start, and one at or after its end moves
    // left by the deleted count. Deleting [2, 5) takes a cursor at 3 to 2 and a cursor at 7 to 4.
    if (entryPtr->insertPos >= first) {
        if (entryPtr->insertPos < last) {
            entryPtr->insertPos = first;
        } else {
            entryPtr->insertPos -= last - first;
        }
    }
    return true;
}

// Records and deletes [FIRST, LAST); the redo list is emptied.  False,
// with nothing changed, when memory is exhausted.
bool RecordDelete(ComboEntry *entryPtr, int first, int last)
{
    int b1 = ByteOffset(entryPtr->text, first);
    int b2 = b1 + ByteOffset(entryPtr->text + b1, last - first);
    // Made before the deletion for two reasons: the bytes are read from the buffer that DeleteText
    // is about to release, and insertPos must be the cursor position from before the edit.
    KezComboEditRecord *recPtr = KezComboNewEdit(
        KEZ_COMBO_EDIT_DELETE, entryPtr->insertPos, first,
        entryPtr->text + b1, b2 - b1, last - first);
    if (recPtr == nullptr) {
        return false;
    }
    if (!DeleteText(entryPtr, first, last)) {
        KezComboFreeEdit(recPtr);
        return false;
    }
    // Linked only once the deletion has succeeded, so the undo list never describes an edit that
    // did not happen. The redo records go because their indices refer to a text that this edit has
    // replaced.
    KezComboLinkEdit(&entryPtr->undoPtr, recPtr);
    KezComboFreeEdits(&entryPtr->redoPtr);
    return true;
}

//
// Icons and variables.
//

void IconChangedProc(ClientData clientData, int, int, int, int, int, int)
{
    auto *entryPtr = static_cast<ComboEntry *>(clientData);
    // Tk calls this when an image changes, with nothing here to tell whether it was -icon or
    // -image, so both cached sizes are refreshed before a new layout is requested.
    for (Icon *iconPtr : {entryPtr->icon, entryPtr->image}) {
        if (iconPtr != nullptr) {
            int w, h;
            Tk_SizeOfImage(iconPtr->tkImage, &w, &h);
            iconPtr->width = static_cast<short>(std::min(w, SHRT_MAX));
            iconPtr->height = static_cast<short>(std::min(h, SHRT_MAX));
        }
    }
    entryPtr->flags |= LAYOUT_PENDING | VIEW_CHANGED;
    EventuallyRedraw(entryPtr);
}

void FreeIcon(Icon *iconPtr)
{
    // Null is accepted, so SetIcon can call this for an entry that had no icon. The image is
    // released before the struct that holds its handle.
    if (iconPtr != nullptr) {
        Tk_FreeImage(iconPtr->tkImage);
        Kez_Free(iconPtr);
    }
}

int SetIcon(Tcl_Interp *interp, ComboEntry *entryPtr, const char *name,
            Icon **iconPtrPtr)
{
    Icon *newPtr = nullptr;
    // An empty name means no image: newPtr stays null and the old icon is simply removed.
    if (name[0] != '\0') {
        // The new image is fetched before the old one is freed. A bad name therefore leaves the
        // present icon in place, and an image that is being set again is not released in between.
        Tk_Image tkImage = Tk_GetImage(interp, entryPtr->tkwin, name,
                                       IconChangedProc, entryPtr);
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
    entryPtr->flags |= LAYOUT_PENDING | VIEW_CHANGED;
    return TCL_OK;
}

const char *IconName(const Icon *iconPtr)
{
    // The empty string for no icon matches what SetIcon accepts for removing one, so the icon
    // variable can carry the value in both directions.
    return (iconPtr != nullptr) ? Kez_Image_Name(iconPtr->tkImage) : "";
}

char *TraceMessage(Tcl_Interp *interp)
{
    // A variable trace returns its error as a string that Tcl reads after the procedure has
    // returned and does not free, so the message is copied into a static buffer. Longer messages
    // are cut to its size, and the next failing trace overwrites it.
    static char message[1024];
    Kez_FormatString(message, sizeof(message), "%s",
                     Tcl_GetStringResult(interp));
    return message;
}

void InvokeIdleProc(ClientData clientData)
{
    auto *entryPtr = static_cast<ComboEntry *>(clientData);
    // Cleared before the command runs, so that a command which sets the text variable again can
    // queue another call.
    entryPtr->flags &= ~INVOKE_PENDING;
    if (entryPtr->tkwin == nullptr || entryPtr->cmdObjPtr == nullptr) {
        return;
    }
    Tcl_Interp *interp = entryPtr->interp;
    // The script may destroy the entry or delete the interpreter. The hold lasts until the end of
    // the function and so covers the error report as well.
    KezComboHold hold(entryPtr, interp);
    if (KezComboEvalScript(interp, entryPtr->cmdObjPtr) != TCL_OK) {
        // There is no caller to return an error to from an idle handler, so it goes to the
        // background error mechanism.
        Tcl_BackgroundException(interp, TCL_ERROR);
    }
}

char *TextVarTraceProc(ClientData clientData, Tcl_Interp *interp,
                       const char *, const char *, int flags)
{
    auto *entryPtr = static_cast<ComboEntry *>(clientData);
    // The trace can still fire while the interpreter, the window or the option is on its way out,
    // and in those cases there is nothing left to update.
    if ((flags & TCL_INTERP_DESTROYED) || entryPtr->tkwin == nullptr ||
        entryPtr->textVarObjPtr == nullptr) {
        return nullptr;
    }
    // Unsetting the variable does not detach the entry: the variable is made again from the
    // current text, with this trace given for it. The text itself does not change.
    if (flags & TCL_TRACE_UNSETS) {
        KezComboRecreateVar(interp, entryPtr, &entryPtr->textVarObjPtr,
                            entryPtr->text, flags, TextVarTraceProc);
        return nullptr;
    }
    // While the entry is disabled, writes to the variable are ignored and the entry keeps its old
    // text.
    if (entryPtr->flags & DISABLED) {
        return nullptr;
    }
    const char *value =
        Tcl_GetVar2(interp, Tcl_GetString(entryPtr->textVarObjPtr), nullptr,
                    TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
    if (value == nullptr) {
        return TraceMessage(interp);
    }
    if (!SetText(entryPtr, value)) {
        return const_cast<char *>("can't set text");
    }
    // The command is left to the idle loop because this code runs inside somebody's variable
    // write. The pending bit makes several writes before the next idle moment cause one call.
    if (entryPtr->cmdObjPtr != nullptr &&
        !(entryPtr->flags & INVOKE_PENDING)) {
        entryPtr->flags |= INVOKE_PENDING;
        Tcl_DoWhenIdle(InvokeIdleProc, entryPtr);
    }
    EventuallyRedraw(entryPtr);
    return nullptr;
}

char *IconVarTraceProc(ClientData clientData, Tcl_Interp *interp,
                       const char *, const char *, int flags)
{
    auto *entryPtr = static_cast<ComboEntry *>(clientData);
    if ((flags & TCL_INTERP_DESTROYED) || entryPtr->tkwin == nullptr ||
        entryPtr->iconVarObjPtr == nullptr) {
        return nullptr;
    }
    if (flags & TCL_TRACE_UNSETS) {
        KezComboRecreateVar(interp, entryPtr, &entryPtr->iconVarObjPtr,
                            IconName(entryPtr->icon), flags, IconVarTraceProc);
        return nullptr;
    }
    if (entryPtr->flags & DISABLED) {
        return nullptr;
    }
    const char *value =
        Tcl_GetVar2(interp, Tcl_GetString(entryPtr->iconVarObjPtr), nullptr,
                    TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
    if (value == nullptr) {
        return TraceMessage(interp);
    }
    // Writing the name that is already shown does not load the image again. This also covers an
    // empty value for an entry without an icon, since IconName gives an empty string there.
    if (strcmp(value, IconName(entryPtr->icon)) != 0 &&
        SetIcon(interp, entryPtr, value, &entryPtr->icon) != TCL_OK) {
        return TraceMessage(interp);
    }
    EventuallyRedraw(entryPtr);
    return nullptr;
}

//
// Custom options.
//

int StateParse(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
               char *record, int, int)
{
    auto *entryPtr = reinterpret_cast<ComboEntry *>(record);
    const char *s = Tcl_GetString(objPtr);
    if (strcmp(s, "normal") == 0) {
        // Each of the three words leaves at most one of the two bits set. An unknown word returns
        // an error before the flags are touched, so the old state stays.
        entryPtr->flags &= ~(DISABLED | POSTED);
    } else if (strcmp(s, "disabled") == 0) {
        if (!(entryPtr->flags & DISABLED)) {
            entryPtr->flags = (entryPtr->flags & ~POSTED) | DISABLED;
        }
    } else if (strcmp(s, "posted") == 0) {
        if (!(entryPtr->flags & POSTED)) {
            entryPtr->flags = (entryPtr->flags & ~DISABLED) | POSTED;
        }
    } else {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "bad state value \"%s\": should be normal, disabled, or posted",
            s));
        return TCL_ERROR;
    }
    return TCL_OK;
}

Tcl_Obj *StatePrint(ClientData, Tcl_Interp *, Tk_Window, char *record, int,
                    int)
{
    unsigned int flags = reinterpret_cast<ComboEntry *>(record)->flags;
    // DISABLED is tested first, matching StateBackground, where it also takes precedence.
    const char *s = (flags & DISABLED) ? "disabled"
                    : (flags & POSTED) ? "posted" : "normal";
    return Tcl_NewStringObj(s, -1);
}

Kez_CustomOption stateOption = {StateParse, StatePrint, nullptr, nullptr};

int TextParse(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
              char *record, int, int)
{
    auto *entryPtr = reinterpret_cast<ComboEntry *>(record);
    // The text goes through SetText like a value from the variable, so the cursor and the view are
    // reset too. The variable is then written, so that -text and -textvariable agree.
    if (!SetText(entryPtr, Tcl_GetString(objPtr))) {
        return KezComboEditMemoryError(interp, "set");
    }
    return UpdateTextVariable(interp, entryPtr);
}

Tcl_Obj *TextPrint(ClientData, Tcl_Interp *, Tk_Window, char *record, int,
                   int)
{
    auto *entryPtr = reinterpret_cast<ComboEntry *>(record);
    return Tcl_NewStringObj(entryPtr->text, entryPtr->numBytes);
}

Kez_CustomOption textOption = {TextParse, TextPrint, nullptr, nullptr};

int TextVarParse(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
                 char *record, int, int)
{
    auto *entryPtr = reinterpret_cast<ComboEntry *>(record);
    bool none = Tcl_GetString(objPtr)[0] == '\0';
    // The new name is checked before the old variable is given up, so an invalid name leaves the
    // existing link working.
    if (!none && KezCheckVarName(interp, objPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    // The old trace is removed while the old name object is still held, since the name is needed
    // to find the trace. Only then is the reference dropped.
    KezUntraceVar(interp, entryPtr->textVarObjPtr, TextVarTraceProc,
                       entryPtr);
    if (entryPtr->textVarObjPtr != nullptr) {
        Tcl_DecrRefCount(entryPtr->textVarObjPtr);
        entryPtr->textVarObjPtr = nullptr;
    }
    if (none) {
        return TCL_OK;
    }
    // Stored with its own reference before the variable is read or written below, because the
    // trace and the write both work through this field.
    entryPtr->textVarObjPtr = objPtr;
    Tcl_IncrRefCount(objPtr);
    entryPtr->flags |= MODIFIED;
    Tcl_Obj *valueObjPtr =
        Tcl_ObjGetVar2(interp, objPtr, nullptr, TCL_GLOBAL_ONLY);
    // A variable that does not exist yet is not created. It is only traced, and the entry keeps
    // its present text until somebody writes the variable.
    if (valueObjPtr == nullptr) {
        KezTraceVar(interp, objPtr, TextVarTraceProc, entryPtr);
        return TCL_OK;
    }
    // The value already in the variable wins over the text in the entry. If it cannot be stored
    // the trace is still set, so that the link the option now reports is a working one.
    if (!SetText(entryPtr, Tcl_GetString(valueObjPtr))) {
        KezTraceVar(interp, objPtr, TextVarTraceProc, entryPtr);
        return KezComboEditMemoryError(interp, "set");
    }
    // The write traces the variable; scripts traced on it may already
    // edit the entry.
    return (KezComboWriteVar(interp, &entryPtr->textVarObjPtr,
                             Tcl_NewStringObj(entryPtr->text,
                                              entryPtr->numBytes),
                             TextVarTraceProc, entryPtr) == nullptr)
               ? TCL_ERROR
               : TCL_OK;
}

Kez_CustomOption textVarOption = {
    TextVarParse, KezComboVarPrint,
    KezComboVarFree<ComboEntry, &ComboEntry::textVarObjPtr,
                    TextVarTraceProc>,
    nullptr};

Kez_CustomOption iconOption = {KezComboIconParse<ComboEntry>,
                               KezComboIconPrint<Icon>,
                               KezComboIconFree<Icon>, nullptr};

Kez_CustomOption iconVarOption = {
    KezComboIconVarParse<ComboEntry, IconVarTraceProc>, KezComboVarPrint,
    KezComboVarFree<ComboEntry, &ComboEntry::iconVarObjPtr,
                    IconVarTraceProc>,
    nullptr};

#define OFF(f) static_cast<int>(offsetof(ComboEntry, f))
constexpr int NO_DEFAULT = KEZ_OPT_F_DONT_SET_DEFAULT;
constexpr int NULL_OK = KEZ_OPT_F_NULL_OK;

// Several options share the flags field: the mask in the last column picks the bit. The inverted
// ones store the opposite of what the script says, so "-editable 0" sets READONLY and "-hidearrow
// 0" sets ARROW. The rows marked NO_DEFAULT depend on the values CreateEntry puts into the record
// beforehand.
Kez_ConfigSpec configSpecs[] = {
    {KEZ_OPT_BACKGROUND, "-activebackground", "activeBackground",
     "ActiveBackground", "#e5e5e5", OFF(activeBg), BOTH, nullptr},
    {KEZ_OPT_COLOR, "-activeforeground", "activeForeground",
     "ActiveForeground", "#000000", OFF(activeFg), BOTH, nullptr},
    {KEZ_OPT_RELIEF, "-activearrowrelief", "activeArrowRelief",
     "ArrowRelief", "raised", OFF(activeArrowRelief),
     KIND_COMBO | NO_DEFAULT, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-arrowborderwidth", "arrowBorderWidth",
     "ArrowBorderWidth", "2", OFF(arrowBorderWidth), BOTH | NO_DEFAULT,
     nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-arrowpad", "arrowPad", "ArrowPad", "0",
     OFF(arrowPad), KIND_COMBO | NO_DEFAULT, nullptr},
    {KEZ_OPT_RELIEF, "-arrowrelief", "arrowRelief", "ArrowRelief", "raised",
     OFF(arrowRelief), KIND_COMBO | NO_DEFAULT, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-arrowwidth", "arrowWidth", "ArrowWidth", "0",
     OFF(reqArrowWidth), KIND_COMBO | NO_DEFAULT, nullptr},
    {KEZ_OPT_BACKGROUND, "-background", "background", "Background",
     "#d9d9d9", OFF(normalBg), BOTH, nullptr},
    {KEZ_OPT_SYNONYM, "-bd", "borderWidth", nullptr, nullptr, 0, BOTH,
     nullptr},
    {KEZ_OPT_SYNONYM, "-bg", "background", nullptr, nullptr, 0, BOTH,
     nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-borderwidth", "borderWidth", "BorderWidth", "0",
     OFF(borderWidth), BOTH | NO_DEFAULT, nullptr},
    {KEZ_OPT_BITMASK, "-clearbutton", "clearButton", "ClearButton", "0",
     OFF(flags), BOTH | NO_DEFAULT, KEZ_OPT_MASK(CLEAR_BUTTON)},
    {KEZ_OPT_OBJ, "-clearcommand", "clearCommand", "ClearCommand", nullptr,
     OFF(button.cmdObjPtr), BOTH | NULL_OK, nullptr},
    {KEZ_OPT_OBJ, "-command", "command", "Command", nullptr, OFF(cmdObjPtr),
     BOTH | NULL_OK, nullptr},
    {KEZ_OPT_ACTIVE_CURSOR, "-cursor", "cursor", "Cursor", nullptr,
     OFF(cursor), BOTH | NULL_OK, nullptr},
    {KEZ_OPT_BACKGROUND, "-disabledbackground", "disabledBackground",
     "DisabledBackground", "#e5e5e5", OFF(disabledBg), BOTH, nullptr},
    {KEZ_OPT_COLOR, "-disabledforeground", "disabledForeground",
     "DisabledForeground", "#b3b3b3", OFF(disabledFg), BOTH, nullptr},
    {KEZ_OPT_BITMASK_INVERT, "-editable", "editable", "Editable", "1",
     OFF(flags), BOTH | NO_DEFAULT, KEZ_OPT_MASK(READONLY)},
    {KEZ_OPT_BITMASK, "-exportselection", "exportSelection",
     "ExportSelection", "1", OFF(flags), BOTH | NO_DEFAULT,
     KEZ_OPT_MASK(EXPORT_SELECTION)},
    {KEZ_OPT_SYNONYM, "-fg", "foreground", nullptr, nullptr, 0, BOTH,
     nullptr},
    {KEZ_OPT_FONT, "-font", "font", "Font", "{Sans Serif} 10", OFF(font),
     BOTH, nullptr},
    {KEZ_OPT_COLOR, "-foreground", "foreground", "Foreground", "#000000",
     OFF(normalFg), BOTH, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-height", "height", "Height", "0", OFF(reqHeight),
     BOTH | NO_DEFAULT, nullptr},
    {KEZ_OPT_BITMASK_INVERT, "-hidearrow", "hideArrow", "HideArrow", "1",
     OFF(flags), BOTH | NO_DEFAULT, KEZ_OPT_MASK(ARROW)},
    {KEZ_OPT_COLOR, "-highlightbackground", "highlightBackground",
     "HighlightBackground", nullptr, OFF(highlightBgColor), BOTH | NULL_OK,
     nullptr},
    {KEZ_OPT_COLOR, "-highlightcolor", "highlightColor", "HighlightColor",
     "black", OFF(highlightColor), BOTH, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-highlightthickness", "highlightThickness",
     "HighlightThickness", "2", OFF(highlightWidth), BOTH | NO_DEFAULT,
     nullptr},
    {KEZ_OPT_CUSTOM, "-icon", "icon", "Icon", nullptr, OFF(icon),
     BOTH | NULL_OK, &iconOption},
    {KEZ_OPT_CUSTOM, "-iconvariable", "iconVariable", "IconVariable",
     nullptr, OFF(iconVarObjPtr), BOTH | NULL_OK, &iconVarOption},
    {KEZ_OPT_PIXELS_NNEG, "-iconwidth", "iconWidth", "IconWidth", "0",
     OFF(reqIconWidth), BOTH | NO_DEFAULT, nullptr},
    {KEZ_OPT_CUSTOM, "-image", "image", "Image", nullptr, OFF(image),
     BOTH | NULL_OK, &iconOption},
    {KEZ_OPT_COLOR, "-insertbackground", "insertBackground",
     "InsertBackground", "#000000", OFF(insertColor), BOTH, nullptr},
    {KEZ_OPT_INT, "-insertofftime", "insertOffTime", "OffTime", "300",
     OFF(insertOffTime), BOTH | NO_DEFAULT, nullptr},
    {KEZ_OPT_INT, "-insertontime", "insertOnTime", "OnTime", "600",
     OFF(insertOnTime), BOTH | NO_DEFAULT, nullptr},
    {KEZ_OPT_OBJ, "-menu", "menu", "Menu", nullptr, OFF(menuObjPtr),
     KIND_COMBO | NULL_OK, nullptr},
    {KEZ_OPT_ANCHOR, "-menuanchor", "menuAnchor", "MenuAnchor", "sw",
     OFF(menuAnchor), KIND_COMBO, nullptr},
    {KEZ_OPT_OBJ, "-postcommand", "postCommand", "PostCommand", nullptr,
     OFF(postCmdObjPtr), KIND_COMBO | NULL_OK, nullptr},
    {KEZ_OPT_RELIEF, "-relief", "relief", "Relief", "sunken", OFF(relief),
     BOTH, nullptr},
    {KEZ_OPT_BACKGROUND, "-selectbackground", "selectBackground",
     "Foreground", "#4a708b", OFF(selBg), BOTH, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-selectborderwidth", "selectBorderWidth",
     "BorderWidth", "0", OFF(selBorderWidth), BOTH | NO_DEFAULT, nullptr},
    {KEZ_OPT_OBJ, "-selectcommand", "selectCommand", "SelectCommand",
     nullptr, OFF(selCmdObjPtr), BOTH | NULL_OK, nullptr},
    {KEZ_OPT_COLOR, "-selectforeground", "selectForeground", "Background",
     "#ffffff", OFF(selFg), BOTH, nullptr},
    {KEZ_OPT_RELIEF, "-selectrelief", "selectRelief", "Relief", "flat",
     OFF(selRelief), BOTH | NO_DEFAULT, nullptr},
    {KEZ_OPT_STRING, "-show", "show", "Show", nullptr, OFF(show),
     BOTH | NULL_OK | NO_DEFAULT, nullptr},
    {KEZ_OPT_CUSTOM, "-state", "state", "State", "normal", OFF(flags),
     BOTH | NO_DEFAULT, &stateOption},
    {KEZ_OPT_OBJ, "-takefocus", "takeFocus", "TakeFocus", "1",
     OFF(takeFocusObjPtr), BOTH | NULL_OK, nullptr},
    {KEZ_OPT_CUSTOM, "-text", "text", "Text", nullptr, OFF(text), BOTH,
     &textOption},
    {KEZ_OPT_BACKGROUND, "-textbackground", "textBackground", "Background",
     "#ffffff", OFF(textBg), BOTH, nullptr},
    {KEZ_OPT_BACKGROUND, "-textfocusbackground", "textFocusBackground",
     "FocusBackground", "#ffffff", OFF(textFocusBg), BOTH, nullptr},
    {KEZ_OPT_COLOR, "-textfocusforeground", "textFocusForeground",
     "focusForeground", "#000000", OFF(textFocusFg), BOTH, nullptr},
    {KEZ_OPT_COLOR, "-textforeground", "textForeground", "TextForeground",
     "#000000", OFF(textFg), BOTH, nullptr},
    {KEZ_OPT_CUSTOM, "-textvariable", "textVariable", "TextVariable",
     nullptr, OFF(textVarObjPtr), BOTH | NULL_OK, &textVarOption},
    {KEZ_OPT_PIXELS_NNEG, "-textwidth", "textWidth", "TextWidth", "0",
     OFF(prefTextWidth), BOTH | NO_DEFAULT, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-width", "width", "Width", "0", OFF(reqWidth),
     BOTH | NO_DEFAULT, nullptr},
    {KEZ_OPT_OBJ, "-xscrollcommand", "xScrollCommand", "ScrollCommand",
     nullptr, OFF(scrollCmdObjPtr), BOTH | NULL_OK, nullptr},
    {KEZ_OPT_PIXELS_POS, "-xscrollincrement", "xScrollIncrement",
     "ScrollIncrement", "2", OFF(scrollUnits), BOTH | NO_DEFAULT, nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

#define BOFF(f) static_cast<int>(offsetof(ClearButton, f))

// The offsets are relative to ClearButton, so these options must be processed with ButtonRecord
// and not with the entry itself. Here -command and the entry's -clearcommand are the same field,
// and setting either one changes what both report.
Kez_ConfigSpec buttonSpecs[] = {
    {KEZ_OPT_COLOR, "-activebackground", "activeBackrgound",
     "ActiveBackground", "#ff0000", BOFF(activeBg), 0, nullptr},
    {KEZ_OPT_COLOR, "-activeforeground", "activeForergound",
     "ActiveForeground", "#ffffff", BOFF(activeFg), 0, nullptr},
    {KEZ_OPT_RELIEF, "-activerelief", "activeRelief", "ActiveRelief",
     "raised", BOFF(activeRelief), 0, nullptr},
    {KEZ_OPT_COLOR, "-background", "backrgound", "Background", "#e4f7ff",
     BOFF(normalBg), 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bd", "borderWidth", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-borderwidth", "borderWidth", "BorderWidth", "1",
     BOFF(borderWidth), NO_DEFAULT, nullptr},
    {KEZ_OPT_OBJ, "-command", "command", "Command", nullptr,
     BOFF(cmdObjPtr), NULL_OK | NO_DEFAULT, nullptr},
    {KEZ_OPT_COLOR, "-foreground", "forergound", "Foreground", "#b2dfee",
     BOFF(normalFg), 0, nullptr},
    {KEZ_OPT_RELIEF, "-relief", "relief", "Relief", "flat", BOFF(relief), 0,
     nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

#undef OFF
#undef BOFF

char *ButtonRecord(ComboEntry *entryPtr)
{
    return reinterpret_cast<char *>(&entryPtr->button);
}

void ComputeButtonSize(ComboEntry *entryPtr)
{
    // The button is a square of the glyph plus a border on both sides: a border of 1 gives 2 + 16
    // = 18 pixels. A size of 0 keeps a disabled button out of the layout.
    int size = 0;
    if (entryPtr->flags & CLEAR_BUTTON) {
        size = 2 * entryPtr->button.borderWidth + GLYPH_SIZE;
    }
    entryPtr->button.width = entryPtr->button.height = size;
}

void FreeGlyphs(ComboEntry *entryPtr)
{
    // The pointers are cleared as well as freed, because DisplayComboEntry takes a null glyph as
    // the sign that it has to paint a new one with the current colors.
    for (Kez_Picture *picPtr : {&entryPtr->button.normalGlyph,
                                &entryPtr->button.activeGlyph}) {
        if (*picPtr != nullptr) {
            Kez_FreePicture(*picPtr);
            *picPtr = nullptr;
        }
    }
}

//
// Layout and drawing.
//

int IconColumn(const ComboEntry *entryPtr)
{
    return entryPtr->iconWidth;
}

// Works out the wanted size from the parts and asks Tk for it. Each part is first set to zero, so
// an icon or arrow that has been removed leaves no old size behind. The icon goes first, then the
// text, the arrow and the clear button, each adding to the width and raising the height where it
// is taller.
void ComputeGeometry(ComboEntry *entryPtr)
{
    entryPtr->inset = entryPtr->borderWidth + entryPtr->highlightWidth;
    entryPtr->arrowWidth = entryPtr->arrowHeight = 0;
    entryPtr->iconWidth = entryPtr->iconHeight = 0;
    entryPtr->textWidth = entryPtr->textHeight = 0;
    if (entryPtr->icon != nullptr) {
        entryPtr->iconWidth = entryPtr->icon->width + 4;
        entryPtr->iconHeight = entryPtr->icon->height + 2;
        // A requested icon width replaces the natural one in the layout, but the same 4 pixels of
        // spacing are added. DisplayComboEntry still draws the icon at its own width.
        if (entryPtr->reqIconWidth > 0) {
            entryPtr->iconWidth = entryPtr->reqIconWidth + 4;
        }
    }
    int w = entryPtr->iconWidth;
    int h = entryPtr->iconHeight;
    Kez_FontMetrics fm;
    Kez_Font_GetMetrics(entryPtr->font, &fm);
    int zero = TextWidth(entryPtr, "0", 1);
    if (entryPtr->image != nullptr) {
        entryPtr->textWidth = entryPtr->image->width + 4;
        entryPtr->textHeight = entryPtr->image->height + 2;
    } else {
        // Rebuilt here because a change of -show reaches the screen text by way of the layout. It
        // has to come before the measuring below.
        MakeScreenText(entryPtr);
        int tw;
        if (entryPtr->numScreenBytes == 0) {
            tw = zero;
        } else {
            tw = TextWidth(entryPtr, entryPtr->screenText,
                           entryPtr->numScreenBytes);
        }
        entryPtr->textWidth = (entryPtr->numScreenBytes == 0) ? 0 : tw;
        entryPtr->textHeight = fm.lineSpace + 2;
        // A -textwidth is counted in widths of the character "0": 20 with a 7 pixel zero asks for
        // 140 pixels. Without it the entry asks for room for its whole text.
        long cw = (entryPtr->prefTextWidth > 0)
                      ? static_cast<long>(entryPtr->prefTextWidth) * zero
                      : entryPtr->textWidth;
        // A very long text can be many pixels wide. The cap at a quarter of INT_MAX leaves room
        // for the arrow, button and insets to be added below without overflow.
        w = static_cast<int>(std::min<long>(cw + w + 4, INT_MAX / 4));
    }
    h = std::max(h, entryPtr->textHeight);
    if (entryPtr->flags & ARROW) {
        entryPtr->arrowHeight = ARROW_HEIGHT + 2 +
                                2 * entryPtr->arrowBorderWidth;
        int aw = (entryPtr->reqArrowWidth > 0) ? entryPtr->reqArrowWidth
                                               : zero + 4;
        aw += 2 + 2 * (entryPtr->arrowPad + entryPtr->arrowBorderWidth);
        // Setting the lowest bit makes the width odd. With a 8 pixel zero, no padding and a border
        // of 2 the sum is 12 + 6 = 18, which becomes 19, while a 7 pixel zero gives 17 and stays
        // so.
        entryPtr->arrowWidth = aw | 1;
        w += entryPtr->arrowWidth;
        h = std::max(h, entryPtr->arrowHeight);
    }
    ComputeButtonSize(entryPtr);
    if (entryPtr->flags & CLEAR_BUTTON) {
        w += entryPtr->button.width;
        h = std::max(h, entryPtr->button.height);
    }
    entryPtr->contentWidth = w;
    entryPtr->rowHeight = h;
    // Window sizes in the X protocol are 16-bit, so the natural size is kept within the range of a
    // short. A text wider than that is reached by scrolling.
    entryPtr->natWidth = std::min(w + 4 + 2 * entryPtr->inset, SHRT_MAX);
    entryPtr->natHeight = std::min(h + 2 * entryPtr->inset, SHRT_MAX);
    int reqW = (entryPtr->reqWidth > 0) ? entryPtr->reqWidth
                                        : entryPtr->natWidth;
    int reqH = (entryPtr->reqHeight > 0) ? entryPtr->reqHeight
                                         : entryPtr->natHeight;
    // Asks the geometry manager only when the wanted size differs from the last request, because
    // most edits with a fixed width change nothing here.
    if (Tk_ReqWidth(entryPtr->tkwin) != reqW ||
        Tk_ReqHeight(entryPtr->tkwin) != reqH) {
        Tk_GeometryRequest(entryPtr->tkwin, reqW, reqH);
    }
    entryPtr->flags &= ~LAYOUT_PENDING;
}

Kez_Bg StateBackground(ComboEntry *entryPtr)
{
    // The order gives the precedence: a disabled entry shows its disabled color even if the arrow
    // is still marked active.
    if (entryPtr->flags & DISABLED) {
        return entryPtr->disabledBg;
    }
    if (entryPtr->flags & ARROW_ACTIVE) {
        return entryPtr->activeBg;
    }
    return entryPtr->normalBg;
}

void SendModified(ComboEntry *entryPtr)
{
    Tk_Window tkwin = entryPtr->tkwin;
    // The event needs a real X window id, and a window that has not been mapped may not have one
    // yet.
    Tk_MakeWindowExist(tkwin);
    union {
        XEvent general;
        XVirtualEvent virt;
    } event;
    // The union is cleared so that the fields of the virtual event that are not set here are zero
    // when bindings read them.
    memset(&event, 0, sizeof(event));
    event.general.xany.type = VirtualEvent;
    event.general.xany.serial = NextRequest(Tk_Display(tkwin));
    event.general.xany.send_event = False;
    event.general.xany.window = Tk_WindowId(tkwin);
    event.general.xany.display = Tk_Display(tkwin);
    event.virt.name = Tk_GetUid("Modified");
    // Delivered at once and not queued, so the bindings run before this call returns. They may
    // change or destroy the entry, which is why this is the last thing the redraw does.
    Tk_HandleEvent(&event.general);
}

void DrawText(ComboEntry *entryPtr, Drawable pixmap, int areaX, int areaY,
              int c, int h)
{
    Tk_Window tkwin = entryPtr->tkwin;
    Display *display = entryPtr->display;
    bool focused = (entryPtr->flags & FOCUS) && !(entryPtr->flags & READONLY);
    // The text is drawn into a pixmap of its own and copied over afterwards. Its edges cut off the
    // characters that are only partly in view, which would otherwise run over the icon or the
    // arrow.
    Pixmap area = Tk_GetPixmap(display, Tk_WindowId(tkwin), c, h,
                               Tk_Depth(tkwin));
    Kez_Bg bg = focused ? entryPtr->textFocusBg : entryPtr->textBg;
    if (bg != nullptr) {
        // The background may have a pattern, so its origin is shifted to where this pixmap will
        // land in the window, letting the fill line up with the surroundings. It is put back to 0,
        // 0 because the same background is used for other areas.
        Kez_Bg_SetOrigin(tkwin, bg, areaX, areaY);
        Kez_Bg_FillRectangle(tkwin, area, bg, 0, 0, c, h, 0, TK_RELIEF_FLAT);
        Kez_Bg_SetOrigin(tkwin, bg, 0, 0);
    }
    const char *s = entryPtr->screenText;
    int n = entryPtr->numScreenBytes;
    if (entryPtr->flags & VIEW_CHANGED) {
        // Only the visible characters are measured and drawn, which keeps
        // X coordinates in range for very long texts.
        int fw = 0;
        // The first call counts the characters that lie wholly to the left of the view, and the
        // second takes those that fit from there on, including a partly visible last one. With 8
        // pixel characters and scrollX = 20, two characters are skipped, fw = 16, and the second
        // measure gets 4 pixels more than the view.
        int first = FitBytes(entryPtr, s, n, entryPtr->scrollX, 0, &fw);
        int lw = 0;
        int count = FitBytes(entryPtr, s + first, n - first,
                             c + (entryPtr->scrollX - fw), TK_PARTIAL_OK,
                             &lw);
        entryPtr->firstByte = first;
        entryPtr->firstX = fw;
        entryPtr->lastByte = first + count;
        entryPtr->lastX = fw + lw;
    }
    Kez_FontMetrics fm;
    Kez_Font_GetMetrics(entryPtr->font, &fm);
    int baseline = fm.ascent + (entryPtr->rowHeight - entryPtr->textHeight) / 2;
    int first = entryPtr->firstByte, last = entryPtr->lastByte;
    // Zero or negative: the first visible character begins this far to the left of the area. In
    // the example of 16 measured and 20 scrolled pixels it starts at -4.
    int x0 = entryPtr->firstX - entryPtr->scrollX;
    // Without a selection both limits sit at the end, so the first run draws everything and the
    // other two are empty.
    int selB1 = last, selB2 = last;
    if (entryPtr->selFirst >= 0) {
        // The selection can reach outside the view on either side. Clamping both ends to the
        // visible bytes keeps the three runs in order and prevents measuring text that is not
        // shown.
        selB1 = std::clamp(ScreenByte(entryPtr, entryPtr->selFirst), first,
                           last);
        selB2 = std::clamp(ScreenByte(entryPtr, entryPtr->selLast), first,
                           last);
    }
    GC textGC = focused ? entryPtr->textFocusGC : entryPtr->textGC;
    Kez_Font font = entryPtr->font;
    // Draws one stretch of bytes in one color. The start is measured from the first visible byte
    // and not from the start of the text, which keeps the coordinates small. Empty stretches are
    // skipped, as are those without a GC.
    auto run = [&](int b1, int b2, GC gc, bool selected) {
        if (b2 <= b1 || gc == nullptr) {
            return;
        }
        int x = x0 + TextWidth(entryPtr, s + first, b1 - first);
        int w = TextWidth(entryPtr, s + b1, b2 - b1);
        if (selected && entryPtr->selBg != nullptr) {
            Kez_Bg_FillRectangle(tkwin, area, entryPtr->selBg, x, 0, w, h, 0,
                                 TK_RELIEF_FLAT);
        }
        font->fontClass->draw(display, area, gc, font, Tk_Depth(tkwin), 0.0f,
                              s + b1, b2 - b1, x, baseline);
    };
    // Before, inside and after the selection. Together the three runs cover the visible bytes
    // once.
    run(first, selB1, textGC, false);
    run(selB1, selB2, entryPtr->selGC, true);
    run(selB2, last, textGC, false);
    // The cursor is not drawn while there is a selection, nor in an entry that cannot be edited.
    // ICURSOR_ON is the bit that the blink timer toggles.
    if (focused && IsEditable(entryPtr) && (entryPtr->flags & ICURSOR_ON) &&
        (entryPtr->flags & ICURSOR) && entryPtr->selFirst < 0 &&
        entryPtr->insertGC != nullptr) {
        int b = ScreenByte(entryPtr, entryPtr->insertPos);
        // The cursor can be scrolled out of view. The end itself is allowed, since a cursor behind
        // the last character is in its normal place for typing.
        if (b >= first && b <= last) {
            int x = x0 + TextWidth(entryPtr, s + first, b - first);
            XDrawLine(display, area, entryPtr->insertGC, x, 1, x, h - 2);
        }
    }
    XCopyArea(display, area, pixmap, entryPtr->textGC != nullptr
                                         ? entryPtr->textGC
                                         : DefaultGCOfScreen(Tk_Screen(tkwin)),
              0, 0, c, h, areaX, areaY);
    Tk_FreePixmap(display, area);
}

// A disabled entry shows a picture icon faded.
void DrawIcon(ComboEntry *entryPtr, Tk_Image tkImage, Drawable drawable,
              int w, int h, int x, int y)
{
    // Only Kez pictures can be faded. Other images, and pictures for which the source, the painter
    // or the copy cannot be had, fall through to the plain redraw at the end.
    if ((entryPtr->flags & DISABLED) && Kez_IsPicture(tkImage)) {
        Kez_Picture src = Kez_GetPictureFromPictureImage(nullptr, tkImage);
        if (entryPtr->button.painter == nullptr) {
            entryPtr->button.painter = Kez_GetPainter(entryPtr->tkwin, 1.0f);
        }
        Kez_Picture faded = (src != nullptr && entryPtr->button.painter !=
                                                   nullptr)
                                ? Kez_ClonePictureOrNull(src) : nullptr;
        if (faded != nullptr) {
            // Works on a clone, because the picture belongs to the image and may be shown
            // elsewhere as well.
            Kez_FadePicture(faded, 0, 0, faded->width, faded->height,
                            155.0 / 255.0);
            Kez_PaintPictureWithBlend(entryPtr->button.painter, drawable,
                                      faded, 0, 0,
                                      std::min<int>(w, faded->width),
                                      std::min<int>(h, faded->height), x, y,
                                      0);
            Kez_FreePicture(faded);
            return;
        }
    }
    Tk_RedrawImage(tkImage, 0, 0, w, h, drawable, x, y);
}

// The idle redraw. It settles any pending layout, then draws everything into a pixmap and copies
// it to the window in one go to avoid flicker. The width c starts as the space between the insets
// and shrinks as icon, button and arrow take their share. Scripts can run only at the end, through
// the scrollbar command and the Modified event.
void DisplayComboEntry(ClientData clientData)
{
    auto *entryPtr = static_cast<ComboEntry *>(clientData);
    // Cleared before any early return, since otherwise a redraw skipped for an unmapped window
    // would block those asked for later.
    entryPtr->flags &= ~REDRAW_PENDING;
    Tk_Window tkwin = entryPtr->tkwin;
    if (tkwin == nullptr || !Tk_IsMapped(tkwin)) {
        return;
    }
    int ww = Tk_Width(tkwin), wh = Tk_Height(tkwin);
    if (ww <= 1 || wh <= 1) {
        return;
    }
    // Done before any drawing because all positions below come from the layout. A new layout also
    // makes the visible range stale.
    if (entryPtr->flags & LAYOUT_PENDING) {
        ComputeGeometry(entryPtr);
        entryPtr->flags |= VIEW_CHANGED;
    }
    Display *display = entryPtr->display;
    Pixmap pixmap = Tk_GetPixmap(display, Tk_WindowId(tkwin), ww, wh,
                                 Tk_Depth(tkwin));
    Kez_Bg fillBg = (entryPtr->flags & FOCUS) ? entryPtr->textFocusBg
                                              : entryPtr->textBg;
    if (fillBg != nullptr) {
        Kez_Bg_FillRectangle(tkwin, pixmap, fillBg, 0, 0, ww, wh, 0,
                             TK_RELIEF_FLAT);
    }
    int inset = entryPtr->inset;
    bool arrow = (entryPtr->flags & ARROW) != 0;
    // An empty entry has nothing to clear, so the button is neither drawn nor given any room,
    // although ComputeGeometry has reserved its width. IdentifyOp uses the same condition.
    bool button = (entryPtr->flags & CLEAR_BUTTON) &&
                  entryPtr->numBytes > 0;
    int c = ww - 2 * inset - (arrow ? entryPtr->arrowWidth : 0) -
            (button ? entryPtr->button.width : 0);
    int h = wh - 2 * inset;
    // Centers the row in a window that is taller than needed: with h = 40, a row of 20 and an
    // inset of 4 the row starts at 4 + 10 + 1 = 15. In a window that is too low it starts at the
    // top.
    int rowY = ((entryPtr->rowHeight < h)
                    ? inset + (h - entryPtr->rowHeight) / 2 : inset) + 1;
    Kez_Bg stateBg = StateBackground(entryPtr);
    int areaX = inset;
    if (entryPtr->icon != nullptr) {
        int iw = std::min<int>(entryPtr->icon->width, c);
        int ih = std::min<int>(entryPtr->icon->height, h);
        if (iw > 0 && ih > 0) {
            int iy = rowY + (entryPtr->rowHeight - ih) / 2;
            DrawIcon(entryPtr, entryPtr->icon->tkImage, pixmap, iw, ih,
                     inset + 4, iy);
        }
        areaX += entryPtr->iconWidth;
        c -= entryPtr->iconWidth;
    }
    if (button) {
        ClearButton *bp = &entryPtr->button;
        int by = inset + entryPtr->arrowPad;
        if (bp->height < entryPtr->rowHeight) {
            by += (entryPtr->rowHeight - bp->height) / 2;
        }
        int bx = ww - (bp->width + inset) - (arrow ? entryPtr->arrowWidth : 0);
        // In a window narrower than its parts the button would start left of the edge, so it is
        // moved to the inset instead. The arrow is treated the same way below.
        if (bx < 0) {
            bx = inset;
        }
        bx += bp->borderWidth + bp->pad;
        bp->x = bx;
        bp->y = by;
        bool active = (entryPtr->flags & BUTTON_ACTIVE) != 0;
        // The two glyphs are kept apart, so moving the pointer on and off the button repaints no
        // picture after each has been shown once.
        Kez_Picture *glyphPtr = active ? &bp->activeGlyph : &bp->normalGlyph;
        if (*glyphPtr == nullptr) {
            *glyphPtr = Kez_PaintDelete(GLYPH_SIZE, GLYPH_SIZE, nullptr,
                                        active ? bp->activeBg : bp->normalBg,
                                        active ? bp->activeFg : bp->normalFg,
                                        active);
        }
        if (bp->painter == nullptr) {
            bp->painter = Kez_GetPainter(tkwin, 1.0f);
        }
        if (*glyphPtr != nullptr && bp->painter != nullptr) {
            Kez_PaintPicture(bp->painter, pixmap, *glyphPtr, 0, 0, GLYPH_SIZE,
                             GLYPH_SIZE, bx, by, 0);
        }
        c -= 6;
    }
    if (arrow && stateBg != nullptr) {
        int pad = entryPtr->arrowPad;
        int aw = entryPtr->arrowWidth - 2 * pad;
        int ax = ww - inset - entryPtr->arrowWidth;
        if (ax < 0) {
            ax = inset;
        }
        ax += pad;
        int ay = inset;
        if (h > 2 && aw > 2) {
            // The arrow looks pressed while the menu is posted. MenuEventProc keeps that bit in
            // step when the menu goes away without an unpost operation.
            int relief = (entryPtr->flags & POSTED)
                             ? entryPtr->activeArrowRelief
                             : entryPtr->arrowRelief;
            Kez_Bg_FillRectangle(tkwin, pixmap, stateBg, ax + 1, ay + 1,
                                 aw - 2, h - 2, entryPtr->arrowBorderWidth,
                                 relief);
            XDrawRectangle(display, pixmap,
                           Kez_Bg_BorderGC(tkwin, stateBg, TK_3D_FLAT_GC), ax,
                           ay, aw - 1, h - 1);
            XColor *fg = (entryPtr->flags & ARROW_ACTIVE) ? entryPtr->activeFg
                         : (entryPtr->flags & DISABLED) ? entryPtr->disabledFg
                                                        : entryPtr->normalFg;
            int ab = entryPtr->arrowBorderWidth;
            if (fg != nullptr && aw - 2 * ab > 0 && h - 2 * ab > 0) {
                Kez_DrawArrow(display, pixmap, fg, ax + ab, ay + ab,
                              aw - 2 * ab, h - 2 * ab, 1, KEZ_ARROW_DOWN);
            }
        }
    }
    // Stored before the small margins are taken off. It can be 0 in a narrow window but never
    // negative, as the scroll calculations require.
    entryPtr->viewWidth = std::max(c, 0);
    if (c > 0 && h > 0) {
        c -= 4;
        h -= 2;
        int th = std::min(entryPtr->rowHeight, h);
        if (c > 1 && h > 1 && entryPtr->textHeight > 0 && th > 0) {
            // A -image takes the place of the text. It is scrolled by drawing from column scrollX
            // of the image, so the width shown is what remains of it to the right.
            if (entryPtr->image != nullptr) {
                int iw = std::min(c, entryPtr->image->width -
                                         entryPtr->scrollX);
                int ih = std::min<int>(entryPtr->image->height, th);
                if (iw > 0 && ih > 0) {
                    Tk_RedrawImage(entryPtr->image->tkImage, entryPtr->scrollX,
                                   0, iw, ih, pixmap, areaX + 4, rowY);
                }
            } else {
                DrawText(entryPtr, pixmap, areaX + 4, rowY, c, th);
            }
        }
    }
    int hw = entryPtr->highlightWidth;
    if (hw > 0) {
        // The highlight color is for a focused entry that can be edited or is merely disabled. A
        // read-only entry gets the plain background ring even with the focus.
        if ((entryPtr->flags & FOCUS) && !(entryPtr->flags & READONLY) &&
            entryPtr->highlightGC != nullptr) {
            Tk_DrawFocusHighlight(tkwin, entryPtr->highlightGC, hw, pixmap);
        } else if (entryPtr->normalBg != nullptr) {
            Kez_Bg_DrawFocus(tkwin, entryPtr->normalBg, hw, pixmap);
        }
    }
    if (entryPtr->relief != TK_RELIEF_FLAT && entryPtr->borderWidth > 0 &&
        entryPtr->normalBg != nullptr && ww - 2 * hw > 0 && wh - 2 * hw > 0) {
        Kez_Bg_DrawRectangle(tkwin, pixmap, entryPtr->normalBg, hw, hw,
                             ww - 2 * hw, wh - 2 * hw, entryPtr->borderWidth,
                             entryPtr->relief);
    }
    // The finished picture reaches the window here, before any script runs, so a script that
    // destroys the entry cannot leave the pixmap behind.
    XCopyArea(display, pixmap, Tk_WindowId(tkwin),
              DefaultGCOfScreen(Tk_Screen(tkwin)), 0, 0, ww, wh, 0, 0);
    Tk_FreePixmap(display, pixmap);
    if ((entryPtr->flags & VIEW_CHANGED) &&
        entryPtr->scrollCmdObjPtr != nullptr) {
        Kez_UpdateScrollbar(entryPtr->interp, entryPtr->scrollCmdObjPtr,
                            entryPtr->scrollX,
                            entryPtr->scrollX + entryPtr->viewWidth,
                            entryPtr->textWidth);
        // The scroll command is a script and may have destroyed the entry or its interpreter.
        // After that the flags do not matter any more and no event may be sent to the window.
        if (entryPtr->tkwin == nullptr ||
            Tcl_InterpDeleted(entryPtr->interp)) {
            return;
        }
    }
    entryPtr->flags &= ~VIEW_CHANGED;
    if (entryPtr->flags & MODIFIED) {
        // Cleared before the event goes out, because a binding for it may edit the text again, and
        // that change must cause an event of its own.
        entryPtr->flags &= ~MODIFIED;
        SendModified(entryPtr);
    }
}

void RestartBlink(ComboEntry *entryPtr);

// The entry's part of the shared idle redraw; a "Modified" binding may
// destroy it while it draws.
struct EntryRedraw {
    using Widget = ComboEntry;
    // The template is given the flag bits and the two callbacks through these names, so its
    // pending bit is the same one that DisplayComboEntry clears.
    static constexpr unsigned int kRedrawPending = REDRAW_PENDING;
    static constexpr unsigned int kViewChanged = VIEW_CHANGED;
    static constexpr unsigned int kFocus = FOCUS;

    static void Display(ClientData clientData)
    {
        DisplayComboEntry(clientData);
    }

    static void FocusChanged(ComboEntry *entryPtr) { RestartBlink(entryPtr); }
};

using Redraw = KezComboEditRedraw<EntryRedraw>;

void EventuallyRedraw(ComboEntry *entryPtr)
{
    // A plain function in front of the template, declared near the top of the file, so that the
    // code above can ask for a redraw before the template is defined.
    Redraw::Eventually(entryPtr);
}

//
// Blinking cursor, select command, selection export.
//

void BlinkCursorTimerProc(ClientData clientData)
{
    auto *entryPtr = static_cast<ComboEntry *>(clientData);
    // The timer that has just fired is gone, so its token is dropped first. Otherwise a later
    // cancel would use a stale token.
    entryPtr->insertTimer = nullptr;
    // Returning without a new timer ends the blinking. RestartBlink starts it again on a focus
    // change.
    if (!(entryPtr->flags & FOCUS) || entryPtr->insertOffTime == 0 ||
        !(entryPtr->flags & ICURSOR)) {
        return;
    }
    entryPtr->flags ^= ICURSOR_ON;
    // The time depends on the phase that has just begun. With the usual values the cursor stays
    // visible for 600 ms and hidden for 300 ms. Negative option values count as 0.
    int delay = (entryPtr->flags & ICURSOR_ON) ? entryPtr->insertOnTime
                                               : entryPtr->insertOffTime;
    entryPtr->insertTimer = Tcl_CreateTimerHandler(std::max(delay, 0),
                                                   BlinkCursorTimerProc,
                                                   entryPtr);
    EventuallyRedraw(entryPtr);
}

void RestartBlink(ComboEntry *entryPtr)
{
    // The old timer is removed before a new one is considered, so an entry never has two of them
    // toggling the same bit.
    if (entryPtr->insertTimer != nullptr) {
        Tcl_DeleteTimerHandler(entryPtr->insertTimer);
        entryPtr->insertTimer = nullptr;
    }
    if ((entryPtr->flags & FOCUS) && !(entryPtr->flags & READONLY) &&
        (entryPtr->flags & ICURSOR)) {
        if (entryPtr->insertOffTime == 0) {
            entryPtr->flags ^= ICURSOR_ON;
            return;
        }
        int delay = (entryPtr->flags & ICURSOR_ON) ? entryPtr->insertOnTime
                                                   : entryPtr->insertOffTime;
        entryPtr->insertTimer = Tcl_CreateTimerHandler(
            std::max(delay, 0), BlinkCursorTimerProc, entryPtr);
    }
}

void SelectCmdProc(ClientData clientData)
{
    auto *entryPtr = static_cast<ComboEntry *>(clientData);
    // Cleared first, so that a select command which changes the selection can queue the next call.
    entryPtr->flags &= ~SELECT_PENDING;
    if (entryPtr->tkwin == nullptr || entryPtr->selCmdObjPtr == nullptr) {
        return;
    }
    Tcl_Interp *interp = entryPtr->interp;
    KezComboHold hold(entryPtr, interp);
    if (KezComboEvalScript(interp, entryPtr->selCmdObjPtr) != TCL_OK) {
        Tcl_BackgroundException(interp, TCL_ERROR);
    }
}

void EventuallyRunSelectCmd(ComboEntry *entryPtr)
{
    // Dragging the pointer changes the selection many times in a row. With the pending bit the
    // command runs once, when the application is next idle, and sees the last selection.
    if (entryPtr->selCmdObjPtr != nullptr && entryPtr->tkwin != nullptr &&
        !(entryPtr->flags & SELECT_PENDING)) {
        entryPtr->flags |= SELECT_PENDING;
        Tcl_DoWhenIdle(SelectCmdProc, entryPtr);
    }
}

int SelectionProc(ClientData clientData, int offset, char *buffer,
                  int maxBytes)
{
    auto *entryPtr = static_cast<ComboEntry *>(clientData);
    if (entryPtr->selFirst < 0 || entryPtr->tkwin == nullptr) {
        return 0;
    }
    // The selection is taken from the screen text, so an entry with -show gives other programs the
    // show character and not what was typed. Likewise a tab or newline arrives as a space.
    int b1 = ScreenByte(entryPtr, entryPtr->selFirst);
    int b2 = ScreenByte(entryPtr, entryPtr->selLast);
    // X asks for a long selection in pieces, each at a higher offset, so the range is worked out
    // anew for every piece.
    return KezComboCopySelection(entryPtr->screenText + b1, b2 - b1, offset,
                                 buffer, maxBytes);
}

void LostSelectionProc(ClientData clientData)
{
    auto *entryPtr = static_cast<ComboEntry *>(clientData);
    // Without -exportselection the selection is private to the entry and survives when another
    // program takes PRIMARY. The anchor is kept in either case.
    if ((entryPtr->flags & EXPORT_SELECTION) && entryPtr->selFirst >= 0) {
        entryPtr->selFirst = entryPtr->selLast = -1;
        EventuallyRunSelectCmd(entryPtr);
        EventuallyRedraw(entryPtr);
    }
}

//
// The menu watcher.
//

void MenuEventProc(ClientData clientData, XEvent *eventPtr)
{
    auto *entryPtr = static_cast<ComboEntry *>(clientData);
    switch (eventPtr->type) {
    case DestroyNotify:
        entryPtr->flags &= ~(DISABLED | POSTED);
        // The handler is removed while the window token is still at hand, and the pointer is
        // cleared so that UnpostOp does not touch a destroyed window.
        if (entryPtr->menuWin != nullptr) {
            Tk_DeleteEventHandler(entryPtr->menuWin,
                                  ExposureMask | StructureNotifyMask,
                                  MenuEventProc, entryPtr);
        }
        entryPtr->menuWin = nullptr;
        break;
    case UnmapNotify:
        entryPtr->flags &= ~(DISABLED | POSTED);
        break;
    case MapNotify:
        entryPtr->flags = (entryPtr->flags & ~DISABLED) | POSTED;
        break;
    default:
        return;
    }
    EventuallyRedraw(entryPtr);
}

void WatchMenu(ComboEntry *entryPtr, Tk_Window menuWin)
{
    // Passing null as the new window ends the watch, which is what the two destruction paths do.
    KezComboWatchMenu(&entryPtr->menuWin, menuWin, MenuEventProc, entryPtr);
}

//
// Life cycle.
//

void FreeComboEntry(char *data)
{
    // Runs through Tcl_EventuallyFree, after the window has gone and the last hold on the record
    // has been released. Pending timers and idle calls were cancelled before that, so nothing can
    // reach the record afterwards.
    auto *entryPtr = reinterpret_cast<ComboEntry *>(data);
    Kez_FreeOptions(configSpecs, data, entryPtr->display, 0);
    // The clear command is shared with -clearcommand, already released.
    entryPtr->button.cmdObjPtr = nullptr;
    Kez_FreeOptions(buttonSpecs, ButtonRecord(entryPtr), entryPtr->display,
                    0);
    FreeGlyphs(entryPtr);
    if (entryPtr->button.painter != nullptr) {
        Kez_FreePainter(entryPtr->button.painter);
    }
    // The -text option has no free procedure, so the text is released here by hand, with the usual
    // exception for the static empty one.
    if (entryPtr->text != emptyText) {
        Kez_Free(entryPtr->text);
    }
    if (entryPtr->screenText != nullptr) {
        Kez_Free(entryPtr->screenText);
    }
    for (GC gc : {entryPtr->selGC, entryPtr->highlightGC,
                  entryPtr->highlightBgGC, entryPtr->textFocusGC,
                  entryPtr->textGC, entryPtr->insertGC}) {
        if (gc != nullptr) {
            Tk_FreeGC(entryPtr->display, gc);
        }
    }
    KezComboFreeEdits(&entryPtr->undoPtr);
    KezComboFreeEdits(&entryPtr->redoPtr);
    Kez_Free(entryPtr);
}

void ComboEntryEventProc(ClientData clientData, XEvent *eventPtr)
{
    auto *entryPtr = static_cast<ComboEntry *>(clientData);
    // The shared code sees the event first. Of what it leaves, only the destruction of the window
    // is of interest here.
    if (Redraw::HandleEvent(entryPtr, eventPtr) ||
        eventPtr->type != DestroyNotify) {
        return;
    }
    if (entryPtr->tkwin != nullptr) {
        WatchMenu(entryPtr, nullptr);
        Tk_DeleteSelHandler(entryPtr->tkwin, XA_PRIMARY, XA_STRING);
        Kez_DeleteWindowInstanceData(entryPtr->tkwin);
        // Cleared before the command is deleted, because that deletion calls
        // ComboEntryCmdDeletedProc, which would destroy the window again if it still found one.
        entryPtr->tkwin = nullptr;
        Tcl_DeleteCommandFromToken(entryPtr->interp, entryPtr->cmdToken);
    }
    // These calls hold a bare pointer to the record, so they must be cancelled before it can be
    // freed. They stand outside the block above because they are needed too when the destruction
    // began with the command and tkwin is already null.
    Redraw::Cancel(entryPtr);
    if (entryPtr->flags & SELECT_PENDING) {
        Tcl_CancelIdleCall(SelectCmdProc, entryPtr);
    }
    if (entryPtr->flags & INVOKE_PENDING) {
        Tcl_CancelIdleCall(InvokeIdleProc, entryPtr);
    }
    entryPtr->flags &= ~(SELECT_PENDING | INVOKE_PENDING);
    if (entryPtr->insertTimer != nullptr) {
        Tcl_DeleteTimerHandler(entryPtr->insertTimer);
        entryPtr->insertTimer = nullptr;
    }
    Tcl_EventuallyFree(entryPtr, FreeComboEntry);
}

void ComboEntryCmdDeletedProc(ClientData clientData)
{
    auto *entryPtr = static_cast<ComboEntry *>(clientData);
    // Handles the case where the widget command is deleted or renamed away first. The window
    // pointer is cleared before the window is destroyed, so the event handler skips its own
    // command deletion and goes straight to cancelling and freeing.
    if (entryPtr->tkwin != nullptr) {
        Tk_Window tkwin = entryPtr->tkwin;
        entryPtr->tkwin = nullptr;
        WatchMenu(entryPtr, nullptr);
        Tk_DestroyWindow(tkwin);
    }
}

GC NewGC(ComboEntry *entryPtr, GC oldGC, XColor *color, bool withFont)
{
    // The result takes the place of OLDGC in the record, so callers must store it over the old
    // pointer. Only the GCs that draw text are given the font.
    return KezComboNewGC(entryPtr->tkwin, oldGC, color,
                         withFont ? entryPtr->font : nullptr);
}

void BgChangedProc(ClientData clientData)
{
    // A background can change by itself, for instance when its definition is edited, and no layout
    // is needed for that.
    EventuallyRedraw(static_cast<ComboEntry *>(clientData));
}

int ConfigureComboEntry(Tcl_Interp *interp, ComboEntry *entryPtr, int objc,
                        Tcl_Obj *const *objv, int flags)
{
    // Setting options can run variable traces, and these can destroy the entry. The hold keeps the
    // record readable for the test that follows.
    Tcl_Preserve(entryPtr);
    int result = Kez_ConfigureWidgetFromObj(
        interp, entryPtr->tkwin, configSpecs, objc, objv,
        reinterpret_cast<char *>(entryPtr), flags | entryPtr->kind);
    // Read while the record is still held, because the release on the next line may free it.
    bool gone = (entryPtr->tkwin == nullptr);
    Tcl_Release(entryPtr);
    if (gone) {
        if (result == TCL_OK) {
            // The options themselves may have succeeded, in which case the interpreter has no
            // message yet. An error that is already there is left as it is.
            Tcl_SetObjResult(interp, Tcl_NewStringObj(
                "the entry was destroyed while it was configured", -1));
        }
        return TCL_ERROR;
    }
    if (result != TCL_OK && entryPtr->font == nullptr) {
        // A failure while the entry is created leaves the options after the
        // failing one unset, the font among them: there is nothing to lay
        // out, and the entry goes.
        return result;
    }
    // The read-only bit can have changed either way, so the cursor bit is derived from it each
    // time.
    if (entryPtr->flags & READONLY) {
        entryPtr->flags &= ~ICURSOR;
    } else {
        entryPtr->flags |= ICURSOR;
    }
    // The GCs are made again after every change, since any of the colors, the font or the state
    // may be new. A disabled entry uses the disabled color for its text with and without the
    // focus.
    bool disabled = (entryPtr->flags & DISABLED) != 0;
    entryPtr->textFocusGC = NewGC(entryPtr, entryPtr->textFocusGC,
                                  disabled ? entryPtr->disabledFg
                                           : entryPtr->textFocusFg, true);
    entryPtr->textGC = NewGC(entryPtr, entryPtr->textGC,
                             disabled ? entryPtr->disabledFg
                                      : entryPtr->textFg, true);
    entryPtr->selGC = NewGC(entryPtr, entryPtr->selGC, entryPtr->selFg, true);
    entryPtr->highlightGC = NewGC(entryPtr, entryPtr->highlightGC,
                                  entryPtr->highlightColor, false);
    entryPtr->highlightBgGC = NewGC(entryPtr, entryPtr->highlightBgGC,
                                    entryPtr->highlightBgColor, false);
    entryPtr->insertGC = NewGC(entryPtr, entryPtr->insertGC,
                               entryPtr->insertColor, false);
    for (Kez_Bg bg : {entryPtr->textFocusBg, entryPtr->textBg,
                      entryPtr->normalBg, entryPtr->activeBg,
                      entryPtr->disabledBg, entryPtr->selBg}) {
        if (bg != nullptr) {
            Kez_Bg_SetChangedProc(bg, BgChangedProc, entryPtr);
        }
    }
    // Laid out at once, so that the size request goes out and index and identify operations have
    // current numbers before the next redraw. The flag set afterwards makes that redraw lay the
    // entry out once more.
    ComputeGeometry(entryPtr);
    entryPtr->flags |= LAYOUT_PENDING | VIEW_CHANGED;
    EventuallyRedraw(entryPtr);
    return result;
}

//
// Indices.
//

int GetTextIndex(Tcl_Interp *interp, ComboEntry *entryPtr, Tcl_Obj *objPtr,
                 int *indexPtr)
{
    // Turns an index word, an @x position or a number into a character index. "sel.first" and
    // "sel.last" give -1 without a selection and no error, so callers that use the index on the
    // text must test for a negative value. "anchor" reports an error in the same situation.
    const char *s = Tcl_GetString(objPtr);
    int n = entryPtr->numChars;
    int index;
    if (strcmp(s, "end") == 0) {
        index = n;
    } else if (strcmp(s, "insert") == 0) {
        index = entryPtr->insertPos;
    } else if (strcmp(s, "next") == 0) {
        index = std::min(entryPtr->insertPos + 1, n);
    } else if (strcmp(s, "previous") == 0) {
        index = std::max(entryPtr->insertPos - 1, 0);
    } else if (strcmp(s, "anchor") == 0) {
        if (entryPtr->selAnchor < 0) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "bad index \"%s\": no selection present.", s));
            return TCL_ERROR;
        }
        index = entryPtr->selAnchor;
    } else if (strcmp(s, "sel.first") == 0) {
        index = entryPtr->selFirst;
    } else if (strcmp(s, "sel.last") == 0) {
        index = entryPtr->selLast;
    } else if (s[0] == '@') {
        int x;
        if (Tcl_GetInt(nullptr, s + 1, &x) != TCL_OK) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("unknown index \"%s\"", s));
            return TCL_ERROR;
        }
        // Converts a window position to a distance from the start of the text. At x = 30 with an
        // inset of 4, an icon column of 20 and 50 pixels scrolled away, a is 56. The sum is made
        // in long because x comes from a script.
        long a = static_cast<long>(x) + entryPtr->scrollX -
                 IconColumn(entryPtr) - entryPtr->inset;
        if (a <= 0) {
            index = 0;
        } else if (a >= entryPtr->textWidth) {
            index = n;
        } else {
            // Partial characters count, so the one under the pointer is included. With 8 pixel
            // characters and a = 26 four characters are measured, and the index is 3. At least one
            // is always taken.
            int bytes = FitBytes(entryPtr, entryPtr->screenText,
                                 entryPtr->numScreenBytes,
                                 static_cast<int>(a),
                                 TK_PARTIAL_OK | TK_AT_LEAST_ONE, nullptr);
            // The character under the point is the last one measured.
            index = std::max(0, Tcl_NumUtfChars(entryPtr->screenText,
                                                bytes) - 1);
        }
    } else if (!KezComboGetIntegerIndex(objPtr, n, &index)) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("unknown index \"%s\"", s));
        return TCL_ERROR;
    }
    *indexPtr = index;
    return TCL_OK;
}

//
// Operations.
//

typedef int (EntryOp)(ComboEntry *entryPtr, Tcl_Interp *interp, int objc,
                      Tcl_Obj *const *objv);

int ActivateOp(ComboEntry *entryPtr, Tcl_Interp *, int,
               Tcl_Obj *const *objv)
{
    if (entryPtr->flags & DISABLED) {
        return TCL_OK;
    }
    const char *what = Tcl_GetString(objv[2]);
    // The old flags are kept for comparison, so pointer motion within the same part causes no
    // redraw. The button and the arrow are never active together, and any other word makes both of
    // them inactive.
    unsigned int old = entryPtr->flags;
    entryPtr->flags &= ~(ARROW_ACTIVE | BUTTON_ACTIVE);
    if (strcmp(what, "button") == 0) {
        entryPtr->flags |= BUTTON_ACTIVE;
    } else if (strcmp(what, "arrow") == 0) {
        entryPtr->flags |= ARROW_ACTIVE;
    }
    if (old != entryPtr->flags) {
        EventuallyRedraw(entryPtr);
    }
    return TCL_OK;
}

int ButtonCgetOp(ComboEntry *entryPtr, Tcl_Interp *interp, int,
                 Tcl_Obj *const *objv)
{
    return Kez_ConfigureValueFromObj(interp, entryPtr->tkwin, buttonSpecs,
                                     ButtonRecord(entryPtr), objv[3], 0);
}

int ButtonConfigureOp(ComboEntry *entryPtr, Tcl_Interp *interp, int objc,
                      Tcl_Obj *const *objv)
{
    // With at most one option name this is a query. The words "button configure" take up one more
    // place than a plain configure, hence the 3 that is skipped below.
    if (objc <= 4) {
        return Kez_ConfigureInfoFromObj(interp, entryPtr->tkwin, buttonSpecs,
                                        ButtonRecord(entryPtr),
                                        (objc == 4) ? objv[3] : nullptr, 0);
    }
    int result = Kez_ConfigureWidgetFromObj(
        interp, entryPtr->tkwin, buttonSpecs, objc - 3, objv + 3,
        ButtonRecord(entryPtr), KEZ_OPT_OBJV_ONLY);
    if (entryPtr->tkwin == nullptr) {
        return TCL_ERROR;
    }
    // The glyphs carry their colors, so they must be painted again. The border may have changed
    // too, which alters the size of the button and with it the layout.
    FreeGlyphs(entryPtr);
    ComputeButtonSize(entryPtr);
    entryPtr->flags |= LAYOUT_PENDING;
    EventuallyRedraw(entryPtr);
    return result;
}

int ButtonInvokeOp(ComboEntry *entryPtr, Tcl_Interp *interp, int,
                   Tcl_Obj *const *)
{
    if (!IsEditable(entryPtr)) {
        return TCL_OK;
    }
    // A clear command replaces the built-in clearing altogether: the text is not touched unless
    // the script does it.
    if (entryPtr->button.cmdObjPtr != nullptr) {
        int result = KezComboEvalScript(interp, entryPtr->button.cmdObjPtr);
        EventuallyRedraw(entryPtr);
        return result;
    }
    // The built-in clearing is recorded as one deletion of the whole text, so a single undo brings
    // it back. An empty entry adds no record.
    if (entryPtr->numChars > 0 &&
        !RecordDelete(entryPtr, 0, entryPtr->numChars)) {
        return KezComboEditMemoryError(interp, "delete");
    }
    int result = UpdateTextVariable(interp, entryPtr);
    EventuallyRedraw(entryPtr);
    return result;
}

const Kez_OpSpec buttonSubOps[] = {
    {"cget", 2, reinterpret_cast<Kez_Op>(ButtonCgetOp), 4, 4, "option"},
    {"configure", 2, reinterpret_cast<Kez_Op>(ButtonConfigureOp), 3, 0,
     "?option value?..."},
    {"invoke", 1, reinterpret_cast<Kez_Op>(ButtonInvokeOp), 3, 3, ""},
};

int ButtonOp(ComboEntry *entryPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    auto *proc = reinterpret_cast<EntryOp *>(Kez_GetOpFromObj(
        interp, 3, buttonSubOps, 2, objc, objv, KEZ_OP_LINEAR_SEARCH));
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    return proc(entryPtr, interp, objc, objv);
}

int CgetOp(ComboEntry *entryPtr, Tcl_Interp *interp, int,
           Tcl_Obj *const *objv)
{
    return Kez_ConfigureValueFromObj(interp, entryPtr->tkwin, configSpecs,
                                     reinterpret_cast<char *>(entryPtr),
                                     objv[2], entryPtr->kind);
}

int ClosestOp(ComboEntry *entryPtr, Tcl_Interp *interp, int,
              Tcl_Obj *const *objv)
{
    int x;
    if (Tcl_GetIntFromObj(interp, objv[2], &x) != TCL_OK) {
        return TCL_ERROR;
    }
    // The same distance as for an @x index. The difference lies in the result: this is the gap
    // between characters nearest to x, where a click should put the cursor, and not the character
    // under it.
    long a = static_cast<long>(x) - entryPtr->inset +
             entryPtr->scrollX -
             ((entryPtr->icon != nullptr) ? entryPtr->iconWidth : 0);
    int result;
    if (a < 1) {
        result = 0;
    } else if (a >= entryPtr->textWidth) {
        result = entryPtr->numChars;
    } else {
        const char *s = entryPtr->screenText;
        int w = 0;
        int n = FitBytes(entryPtr, s, entryPtr->numScreenBytes,
                         static_cast<int>(a), TK_PARTIAL_OK, &w);
        int chosen = n;
        if (n > 0) {
            // Steps back one character from the end of the measured part, which may be several
            // bytes long.
            const char *prev = Tcl_UtfPrev(s + n, s);
            int k = static_cast<int>(s + n - prev);
            int wn = TextWidth(entryPtr, s, n);
            int wk = TextWidth(entryPtr, s, n - k);
            // Compares with the middle of the character. For one that spans 20 to 28 pixels the
            // middle is 24: a = 25 puts the cursor after it and a = 24 before it.
            chosen = ((wn + wk + 1) / 2 < a) ? n : n - k;
        }
        result = Tcl_NumUtfChars(s, chosen);
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(result));
    return TCL_OK;
}

int ConfigureOp(ComboEntry *entryPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    if (objc <= 3) {
        return Kez_ConfigureInfoFromObj(interp, entryPtr->tkwin, configSpecs,
                                        reinterpret_cast<char *>(entryPtr),
                                        (objc == 3) ? objv[2] : nullptr,
                                        entryPtr->kind);
    }
    return ConfigureComboEntry(interp, entryPtr, objc - 2, objv + 2,
                               KEZ_OPT_OBJV_ONLY);
}

int DeleteOp(ComboEntry *entryPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    if (!IsEditable(entryPtr)) {
        return TCL_OK;
    }
    int first, last;
    if (GetTextIndex(interp, entryPtr, objv[2], &first) != TCL_OK) {
        return TCL_ERROR;
    }
    if (objc > 3) {
        if (GetTextIndex(interp, entryPtr, objv[3], &last) != TCL_OK) {
            return TCL_ERROR;
        }
    } else {
        // A single index means one character. At the end of the text the range becomes empty after
        // the clamp below and nothing is deleted.
        last = first + 1;
    }
    // A negative index comes from "sel.first" or "sel.last" without a selection. That is not an
    // error, so a binding may delete the selection without testing for one.
    if (first < 0 || last < 0) {
        return TCL_OK;
    }
    last = std::min(last, entryPtr->numChars);
    if (last <= first) {
        return TCL_OK;
    }
    if (!RecordDelete(entryPtr, first, last)) {
        return KezComboEditMemoryError(interp, "delete");
    }
    int result = UpdateTextVariable(interp, entryPtr);
    EventuallyRedraw(entryPtr);
    return result;
}

int GetOp(ComboEntry *entryPtr, Tcl_Interp *interp, int, Tcl_Obj *const *)
{
    Tcl_SetObjResult(interp,
                     Tcl_NewStringObj(entryPtr->text, entryPtr->numBytes));
    return TCL_OK;
}

int IcursorOp(ComboEntry *entryPtr, Tcl_Interp *interp, int,
              Tcl_Obj *const *objv)
{
    if (entryPtr->flags & DISABLED) {
        return TCL_OK;
    }
    int index;
    if (GetTextIndex(interp, entryPtr, objv[2], &index) != TCL_OK) {
        return TCL_ERROR;
    }
    // A negative index, from a selection word without a selection, leaves the cursor where it is.
    if (index >= 0) {
        entryPtr->insertPos = index;
        entryPtr->flags |= ICURSOR;
        EventuallyRedraw(entryPtr);
    }
    return TCL_OK;
}

int IdentifyOp(ComboEntry *entryPtr, Tcl_Interp *interp, int objc,
               Tcl_Obj *const *objv)
{
    int argi = 2;
    bool root = false;
    if (objc == 5) {
        if (strcmp(Tcl_GetString(objv[2]), "-root") != 0) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "wrong # args: should be \"%s %s ?-root? x y\"",
                Tcl_GetString(objv[0]), Tcl_GetString(objv[1])));
            return TCL_ERROR;
        }
        root = true;
        argi = 3;
    }
    int x, y;
    if (Tk_GetPixelsFromObj(interp, entryPtr->tkwin, objv[argi], &x) !=
            TCL_OK ||
        Tk_GetPixelsFromObj(interp, entryPtr->tkwin, objv[argi + 1], &y) !=
            TCL_OK) {
        return TCL_ERROR;
    }
    Tk_Window tkwin = entryPtr->tkwin;
    // Screen coordinates near the ends of the int range stay exact.
    long long wx = x, wy = y;
    if (root) {
        int rx, ry;
        Tk_GetRootCoords(tkwin, &rx, &ry);
        wx -= rx;
        wy -= ry;
    }
    int ww = Tk_Width(tkwin), wh = Tk_Height(tkwin);
    // A point outside the window gives an empty result, and so does one that falls on no part.
    if (wx < 0 || wy < 0 || wx >= ww || wy >= wh) {
        return TCL_OK;
    }
    x = static_cast<int>(wx);
    y = static_cast<int>(wy);
    int inset = entryPtr->inset;
    const char *what = nullptr;
    // The parts are tried in a fixed order, and the first that contains the point wins. This
    // matters in a narrow window, where the arrow can be drawn over the text. Apart from the
    // button they are told apart by x alone.
    if (entryPtr->icon != nullptr && x >= inset &&
        x < inset + entryPtr->iconWidth) {
        what = "icon";
    }
    if (what == nullptr && (entryPtr->flags & ARROW)) {
        int ax = ww - entryPtr->arrowWidth - inset;
        if (ax < 0) {
            ax = inset;
        }
        if (x >= ax && x < ax + entryPtr->arrowWidth) {
            what = "arrow";
        }
    }
    if (what == nullptr && (entryPtr->flags & CLEAR_BUTTON) &&
        entryPtr->numBytes > 0) {
        // The rectangle is where the last redraw placed the button.
        const ClearButton *bp = &entryPtr->button;
        if (x >= bp->x && x < bp->x + bp->width && y >= bp->y &&
            y < bp->y + bp->height) {
            what = "button";
        }
    }
    if (what == nullptr && !(entryPtr->flags & READONLY)) {
        int tx = inset + entryPtr->iconWidth;
        if (x >= tx && x < tx + entryPtr->textWidth) {
            what = "text";
        }
    }
    if (what != nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(what, -1));
    }
    return TCL_OK;
}

int IndexOp(ComboEntry *entryPtr, Tcl_Interp *interp, int,
            Tcl_Obj *const *objv)
{
    int index;
    if (GetTextIndex(interp, entryPtr, objv[2], &index) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(index));
    return TCL_OK;
}

int InsertOp(ComboEntry *entryPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    if (objc < 4) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "wrong # args: should be \"%s insert index string\"",
            Tcl_GetString(objv[0])));
        return TCL_ERROR;
    }
    if (!IsEditable(entryPtr)) {
        return TCL_OK;
    }
    int index;
    if (GetTextIndex(interp, entryPtr, objv[2], &index) != TCL_OK) {
        return TCL_ERROR;
    }
    if (index < 0) {
        return TCL_OK;
    }
    int numBytes;
    const char *s = Tcl_GetStringFromObj(objv[3], &numBytes);
    if (numBytes == 0) {
        return TCL_OK;
    }
    // Written as a subtraction so that the test itself cannot overflow. It keeps the total within
    // half of INT_MAX, and the sums made from it later fit in an int.
    if (numBytes > INT_MAX / 2 - entryPtr->numBytes) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("text is too long", -1));
        return TCL_ERROR;
    }
    int numChars = Tcl_NumUtfChars(s, numBytes);
    // The record is made first: when memory fails nothing has changed.
    KezComboEditRecord *recPtr =
        KezComboNewEdit(KEZ_COMBO_EDIT_INSERT, entryPtr->insertPos, index, s,
                        numBytes, numChars);
    if (recPtr == nullptr) {
        return KezComboEditMemoryError(interp, "insert");
    }
    if (!InsertText(entryPtr, index, s, numBytes, numChars)) {
        KezComboFreeEdit(recPtr);
        return KezComboEditMemoryError(interp, "insert");
    }
    // As in RecordDelete, the record joins the undo list after the edit has worked, and the redo
    // list is dropped because it no longer fits the text.
    KezComboLinkEdit(&entryPtr->undoPtr, recPtr);
    KezComboFreeEdits(&entryPtr->redoPtr);
    int result = UpdateTextVariable(interp, entryPtr);
    EventuallyRedraw(entryPtr);
    return result;
}

int InvokeOp(ComboEntry *entryPtr, Tcl_Interp *interp, int, Tcl_Obj *const *)
{
    // A disabled entry, or one without a command, succeeds silently, so bindings need not test for
    // either.
    if ((entryPtr->flags & DISABLED) || entryPtr->cmdObjPtr == nullptr) {
        return TCL_OK;
    }
    return KezComboEvalScript(interp, entryPtr->cmdObjPtr);
}

Tk_Window GetMenu(Tcl_Interp *interp, ComboEntry *entryPtr)
{
    const char *name = Tcl_GetString(entryPtr->menuObjPtr);
    Tk_Window menuWin = Tk_NameToWindow(interp, name, entryPtr->tkwin);
    if (menuWin == nullptr) {
        return nullptr;
    }
    // The menu must be a direct child of the entry, not just anywhere below it.
    if (Tk_Parent(menuWin) != entryPtr->tkwin) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "can't post \"%s\": it isn't a descendant of %s", name,
            Tk_PathName(entryPtr->tkwin)));
        return nullptr;
    }
    return menuWin;
}

int PostOp(ComboEntry *entryPtr, Tcl_Interp *interp, int, Tcl_Obj *const *)
{
    // Posting again while the menu is up does nothing, and neither does posting without a menu.
    if ((entryPtr->flags & (DISABLED | POSTED)) ||
        entryPtr->menuObjPtr == nullptr) {
        return TCL_OK;
    }
    Tk_Window menuWin = GetMenu(interp, entryPtr);
    if (menuWin == nullptr) {
        return TCL_ERROR;
    }
    // Watched from before the -postcommand runs, so that a menu destroyed by that script is
    // noticed.
    WatchMenu(entryPtr, menuWin);
    if (entryPtr->postCmdObjPtr != nullptr) {
        int result = KezComboEvalScript(interp, entryPtr->postCmdObjPtr);
        // The script may have destroyed the entry. The record is still readable, since
        // ComboEntryInstCmd holds it, but there is no window to work with.
        if (result != TCL_OK || entryPtr->tkwin == nullptr) {
            return result;
        }
        if (entryPtr->menuObjPtr == nullptr) {
            return TCL_OK;
        }
        // The -postcommand may have named another menu: a child too.
        menuWin = GetMenu(interp, entryPtr);
        if (menuWin == nullptr) {
            return TCL_ERROR;
        }
        WatchMenu(entryPtr, menuWin);
    }
    Tk_Window tkwin = entryPtr->tkwin;
    Tcl_Obj *words[5];
    int n = 0;
    // The command is built as a list, so a menu name with spaces or special characters stays one
    // word.
    words[n++] = entryPtr->menuObjPtr;
    words[n++] = Tcl_NewStringObj("post", -1);
    words[n++] = Tcl_NewStringObj("-align", -1);
    words[n++] = Tcl_NewStringObj("right", -1);
    Tcl_Obj *cmdObjPtr = Tcl_NewListObj(n, words);
    // With the arrow shown, the menu also gets the screen rectangle of the arrow, from its left
    // edge to the right and bottom edges of the entry. The numbers are root coordinates.
    if (entryPtr->flags & ARROW) {
        int rx, ry;
        Tk_GetRootCoords(tkwin, &rx, &ry);
        int ax = Tk_Width(tkwin) - entryPtr->arrowWidth - entryPtr->inset;
        if (ax < 0) {
            ax = entryPtr->inset;
        }
        Tcl_Obj *box[4] = {Tcl_NewIntObj(rx + ax),
                           Tcl_NewIntObj(ry + entryPtr->inset + 1),
                           Tcl_NewIntObj(rx + Tk_Width(tkwin)),
                           Tcl_NewIntObj(ry + Tk_Height(tkwin))};
        Tcl_ListObjAppendElement(nullptr, cmdObjPtr,
                                 Tcl_NewStringObj("-box", -1));
        Tcl_ListObjAppendElement(nullptr, cmdObjPtr, Tcl_NewListObj(4, box));
    }
    int result = KezComboEvalScript(interp, cmdObjPtr);
    // The menu's post operation runs bindings and may not return until much has happened, so the
    // window is tested again before the flags are set.
    if (entryPtr->tkwin == nullptr) {
        return result;
    }
    if (result == TCL_OK) {
        entryPtr->flags = (entryPtr->flags & ~DISABLED) | POSTED;
    }
    EventuallyRedraw(entryPtr);
    return result;
}

// Applies EDITPTR forwards (REDO) or backwards; false, with nothing
// changed, when memory is exhausted.
bool ApplyEdit(ComboEntry *entryPtr, const KezComboEditRecord *editPtr,
               bool redo)
{
    // Undoing an insertion is a deletion and the other way round, so text goes in when the kind
    // and the direction agree: a recorded insertion with redo, or a recorded deletion with undo.
    bool insert = (editPtr->kind == KEZ_COMBO_EDIT_INSERT) == redo;
    // The text may have been replaced through -text or the variable since the edit was recorded,
    // without the lists being emptied. The index and the length are therefore cut to what the text
    // now holds.
    int index = std::min(editPtr->index, entryPtr->numChars);
    if (insert) {
        if (!InsertText(entryPtr, index, editPtr->bytes, editPtr->numBytes,
                        editPtr->numChars)) {
            return false;
        }
    } else {
        int last = std::min(index + editPtr->numChars, entryPtr->numChars);
        if (last > index && !DeleteText(entryPtr, index, last)) {
            return false;
        }
    }
    // Set after the edit, because InsertText and DeleteText move the cursor themselves. It takes
    // the place of their result.
    entryPtr->insertPos = std::clamp(editPtr->insertPos, 0,
                                     entryPtr->numChars);
    return true;
}

int UndoRedo(ComboEntry *entryPtr, Tcl_Interp *interp, bool redo)
{
    if (!IsEditable(entryPtr)) {
        return TCL_OK;
    }
    // Undo and redo are the same operation with the two lists exchanged.
    KezComboEditRecord **fromPtr = redo ? &entryPtr->redoPtr
                                        : &entryPtr->undoPtr;
    KezComboEditRecord **toPtr = redo ? &entryPtr->undoPtr
                                      : &entryPtr->redoPtr;
    if (*fromPtr == nullptr) {
        return TCL_OK;
    }
    if (!ApplyEdit(entryPtr, *fromPtr, redo)) {
        return KezComboEditMemoryError(interp, redo ? "redo" : "undo");
    }
    // Moved only after the edit has been applied. When memory fails the record stays where it is
    // and the step can be tried again.
    KezComboMoveEdit(fromPtr, toPtr);
    int result = UpdateTextVariable(interp, entryPtr);
    EventuallyRedraw(entryPtr);
    return result;
}

int RedoOp(ComboEntry *entryPtr, Tcl_Interp *interp, int, Tcl_Obj *const *)
{
    return UndoRedo(entryPtr, interp, true);
}

int UndoOp(ComboEntry *entryPtr, Tcl_Interp *interp, int, Tcl_Obj *const *)
{
    return UndoRedo(entryPtr, interp, false);
}

int MaxOffset(const ComboEntry *entryPtr)
{
    // The furthest scroll position, with 4 pixels of room so that a cursor at the end stays
    // visible: a text of 300 pixels in a view of 200 can scroll to 104. A text that fits gives 0.
    return std::max(0, entryPtr->textWidth - entryPtr->viewWidth + 4);
}

int ScanOp(ComboEntry *entryPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    bool mark;
    if (KezComboGetScanWord(interp, objv[2], &mark) != TCL_OK) {
        return TCL_ERROR;
    }
    if (entryPtr->flags & DISABLED) {
        return TCL_OK;
    }
    if (objc == 3) {
        if (mark) {
            Tcl_SetObjResult(interp, Tcl_NewIntObj(entryPtr->scanAnchor));
        }
        return TCL_OK;
    }
    int x;
    if (Tcl_GetIntFromObj(interp, objv[3], &x) != TCL_OK) {
        return TCL_ERROR;
    }
    if (mark) {
        entryPtr->scanAnchor = x;
        entryPtr->scanOffset = entryPtr->scrollX;
        return TCL_OK;
    }
    // The text moves ten times as fast as the pointer. Marked at x = 50 with scrollX = 20, a drag
    // to 47 gives 20 + 10 * 3 = 50, and dragging left shows what lies to the right. The result is
    // clamped to the valid range.
    long offset = entryPtr->scanOffset +
                  10L * (static_cast<long>(entryPtr->scanAnchor) - x);
    entryPtr->scrollX = static_cast<int>(
        std::clamp<long>(offset, 0, MaxOffset(entryPtr)));
    entryPtr->flags |= VIEW_CHANGED;
    EventuallyRedraw(entryPtr);
    return TCL_OK;
}

int SeeOp(ComboEntry *entryPtr, Tcl_Interp *interp, int,
          Tcl_Obj *const *objv)
{
    if (entryPtr->flags & DISABLED) {
        return TCL_OK;
    }
    int index;
    if (GetTextIndex(interp, entryPtr, objv[2], &index) != TCL_OK) {
        return TCL_ERROR;
    }
    if (index < 0) {
        return TCL_OK;
    }
    int b = ScreenByte(entryPtr, index);
    // Scrolls only if the character is at or beyond an edge of the visible range. The edges count
    // as outside, so that moving the cursor brings the next character into view in time.
    if (b <= entryPtr->firstByte || b >= entryPtr->lastByte - 1) {
        int w = TextWidth(entryPtr, entryPtr->screenText, b);
        int v = entryPtr->viewWidth - 2;
        // A position that can be seen from the start of the text returns the view to the start.
        // Otherwise the character is placed a tenth of the view from the edge it was beyond: for w
        // = 500 and v = 200 the view moves to 480 on the left side or 320 on the right.
        if (w < v) {
            entryPtr->scrollX = 0;
        } else if (b <= entryPtr->firstByte) {
            entryPtr->scrollX = w - v / 10;
        } else {
            entryPtr->scrollX = w - 9 * v / 10;
        }
        entryPtr->flags |= VIEW_CHANGED;
        EventuallyRedraw(entryPtr);
    }
    return TCL_OK;
}

// Selects from the anchor up to INDEX.
void SelectTo(ComboEntry *entryPtr, int index)
{
    // PRIMARY is claimed when a selection begins and not at each extension of it. It has to happen
    // before the indices are set below.
    if ((entryPtr->flags & EXPORT_SELECTION) && entryPtr->selFirst < 0) {
        Tk_OwnSelection(entryPtr->tkwin, XA_PRIMARY, LostSelectionProc,
                        entryPtr);
    }
    // The redraw and the select command are asked for only when the range has changed, so pointer
    // motion within one character costs nothing.
    if (KezComboSelectTo(&entryPtr->selAnchor, &entryPtr->selFirst,
                         &entryPtr->selLast, index)) {
        EventuallyRedraw(entryPtr);
        EventuallyRunSelectCmd(entryPtr);
    }
}

int SelectionAdjustOp(ComboEntry *entryPtr, Tcl_Interp *interp, int,
                      Tcl_Obj *const *objv)
{
    int index;
    if (GetTextIndex(interp, entryPtr, objv[3], &index) != TCL_OK) {
        return TCL_ERROR;
    }
    if (index < 0) {
        return TCL_OK;
    }
    // The anchor is moved first, so that the extension that follows moves the end chosen by the
    // index and keeps the other one fixed.
    KezComboAdjustAnchor(&entryPtr->selAnchor, entryPtr->selFirst,
                         entryPtr->selLast, index);
    SelectTo(entryPtr, index);
    return TCL_OK;
}

// The entry's steps of the shared selection operations.
struct EntrySelection {
    using Widget = ComboEntry;

    static int GetIndex(Tcl_Interp *interp, ComboEntry *entryPtr,
                        Tcl_Obj *objPtr, int *indexPtr)
    {
        return GetTextIndex(interp, entryPtr, objPtr, indexPtr);
    }

    static void SelectTo(ComboEntry *entryPtr, int index)
    {
        ::SelectTo(entryPtr, index);
    }

    static void Clear(ComboEntry *entryPtr)
    {
        // Unlike ClearSelection this keeps the anchor, since the text has not changed and its
        // index is still valid.
        entryPtr->selFirst = entryPtr->selLast = -1;
        EventuallyRedraw(entryPtr);
        EventuallyRunSelectCmd(entryPtr);
    }

    static constexpr EntryOp *Adjust = SelectionAdjustOp;
};

using Selection = KezComboSelectionOps<EntrySelection>;

// A disabled entry answers only "selection present".
int SelectionOp(ComboEntry *entryPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    auto *proc = Selection::Find(interp, objc, objv);
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    // Tested after the lookup, so a misspelled operation is an error in a disabled entry as well.
    if ((entryPtr->flags & DISABLED) && proc != Selection::Present) {
        return TCL_OK;
    }
    return proc(entryPtr, interp, objc, objv);
}

int UnpostOp(ComboEntry *entryPtr, Tcl_Interp *, int, Tcl_Obj *const *)
{
    if (entryPtr->menuWin == nullptr) {
        return TCL_OK;
    }
    entryPtr->flags &= ~(DISABLED | POSTED);
    // The window is copied for the first call, and the field is read again for the second, because
    // unmapping can deliver events to MenuEventProc, which sets it to null if the menu is
    // destroyed.
    Tk_Window menuWin = entryPtr->menuWin;
    if (Tk_WindowId(menuWin) != None) {
        Kez_UnmapToplevelWindow(menuWin);
    }
    if (entryPtr->menuWin != nullptr && Tk_IsMapped(entryPtr->menuWin)) {
        Tk_UnmapWindow(entryPtr->menuWin);
    }
    EventuallyRedraw(entryPtr);
    return TCL_OK;
}

int XviewOp(ComboEntry *entryPtr, Tcl_Interp *interp, int objc,
            Tcl_Obj *const *objv)
{
    if (!IsEditable(entryPtr)) {
        return TCL_OK;
    }
    int world = entryPtr->textWidth;
    int view = entryPtr->viewWidth;
    // Without further arguments it reports the visible fractions of the text, in the form a
    // scrollbar expects.
    if (objc == 2) {
        Tcl_SetObjResult(interp,
                         KezComboViewFractions(entryPtr->scrollX, view, world));
        return TCL_OK;
    }
    // Works on a copy, so a malformed scroll command leaves the view as it was.
    int offset = entryPtr->scrollX;
    if (Kez_GetScrollInfoFromObj(interp, objc - 2, objv + 2, &offset, world,
                                 view, entryPtr->scrollUnits,
                                 KEZ_SCROLL_MODE_HIERBOX) != TCL_OK) {
        return TCL_ERROR;
    }
    entryPtr->scrollX = offset;
    entryPtr->flags |= VIEW_CHANGED;
    EventuallyRedraw(entryPtr);
    return TCL_OK;
}

// Kept in alphabetical order, as the binary search requires. The number after the name is how many
// letters make it unique, so it must be checked when an operation is added: "undo" and "unpost"
// need three here.
const Kez_OpSpec comboOps[] = {
    {"activate", 1, reinterpret_cast<Kez_Op>(ActivateOp), 3, 3, "what"},
    {"button", 2, reinterpret_cast<Kez_Op>(ButtonOp), 2, 0, "args"},
    {"cget", 2, reinterpret_cast<Kez_Op>(CgetOp), 3, 3, "option"},
    {"closest", 2, reinterpret_cast<Kez_Op>(ClosestOp), 3, 3, "x"},
    {"configure", 2, reinterpret_cast<Kez_Op>(ConfigureOp), 2, 0,
     "?option value?..."},
    {"delete", 1, reinterpret_cast<Kez_Op>(DeleteOp), 2, 0, "first ?last?"},
    {"get", 1, reinterpret_cast<Kez_Op>(GetOp), 2, 2, ""},
    {"icursor", 2, reinterpret_cast<Kez_Op>(IcursorOp), 3, 3, "index"},
    {"identify", 2, reinterpret_cast<Kez_Op>(IdentifyOp), 4, 5, "x y"},
    {"index", 3, reinterpret_cast<Kez_Op>(IndexOp), 3, 3, "index"},
    {"insert", 3, reinterpret_cast<Kez_Op>(InsertOp), 3, 0, "index string"},
    {"invoke", 3, reinterpret_cast<Kez_Op>(InvokeOp), 2, 2, ""},
    {"post", 1, reinterpret_cast<Kez_Op>(PostOp), 2, 2, ""},
    {"redo", 1, reinterpret_cast<Kez_Op>(RedoOp), 2, 2, ""},
    {"scan", 2, reinterpret_cast<Kez_Op>(ScanOp), 3, 4, "dragto|mark x"},
    {"see", 3, reinterpret_cast<Kez_Op>(SeeOp), 3, 3, "index"},
    {"selection", 3, reinterpret_cast<Kez_Op>(SelectionOp), 2, 0, "args"},
    {"undo", 3, reinterpret_cast<Kez_Op>(UndoOp), 2, 2, ""},
    {"unpost", 3, reinterpret_cast<Kez_Op>(UnpostOp), 2, 2, ""},
    {"xview", 1, reinterpret_cast<Kez_Op>(XviewOp), 2, 5,
     "?moveto fract? ?scroll number what?"},
};

// The same operations without post and unpost. With "unpost" gone, one letter is enough for
// "undo".
const Kez_OpSpec textOps[] = {
    {"activate", 1, reinterpret_cast<Kez_Op>(ActivateOp), 3, 3, "what"},
    {"button", 2, reinterpret_cast<Kez_Op>(ButtonOp), 2, 0, "args"},
    {"cget", 2, reinterpret_cast<Kez_Op>(CgetOp), 3, 3, "option"},
    {"closest", 2, reinterpret_cast<Kez_Op>(ClosestOp), 3, 3, "x"},
    {"configure", 2, reinterpret_cast<Kez_Op>(ConfigureOp), 2, 0,
     "?option value?..."},
    {"delete", 1, reinterpret_cast<Kez_Op>(DeleteOp), 2, 0, "first ?last?"},
    {"get", 1, reinterpret_cast<Kez_Op>(GetOp), 2, 2, ""},
    {"icursor", 2, reinterpret_cast<Kez_Op>(IcursorOp), 3, 3, "index"},
    {"identify", 2, reinterpret_cast<Kez_Op>(IdentifyOp), 4, 5, "x y"},
    {"index", 3, reinterpret_cast<Kez_Op>(IndexOp), 3, 3, "index"},
    {"insert", 3, reinterpret_cast<Kez_Op>(InsertOp), 3, 0, "index string"},
    {"invoke", 3, reinterpret_cast<Kez_Op>(InvokeOp), 2, 2, ""},
    {"redo", 1, reinterpret_cast<Kez_Op>(RedoOp), 2, 2, ""},
    {"scan", 2, reinterpret_cast<Kez_Op>(ScanOp), 3, 4, "dragto|mark x"},
    {"see", 3, reinterpret_cast<Kez_Op>(SeeOp), 3, 3, "index"},
    {"selection", 3, reinterpret_cast<Kez_Op>(SelectionOp), 2, 0, "args"},
    {"undo", 1, reinterpret_cast<Kez_Op>(UndoOp), 2, 2, ""},
    {"xview", 1, reinterpret_cast<Kez_Op>(XviewOp), 2, 5,
     "?moveto fract? ?scroll number what?"},
};

int ComboEntryInstCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                      Tcl_Obj *const *objv)
{
    auto *entryPtr = static_cast<ComboEntry *>(clientData);
    bool combo = (entryPtr->kind == KIND_COMBO);
    auto *proc = reinterpret_cast<EntryOp *>(
        combo ? Kez_GetOpFromObj(
                    interp,
                    static_cast<int>(sizeof(comboOps) / sizeof(comboOps[0])),
                    comboOps, 1, objc, objv, KEZ_OP_BINARY_SEARCH)
              : Kez_GetOpFromObj(
                    interp,
                    static_cast<int>(sizeof(textOps) / sizeof(textOps[0])),
                    textOps, 1, objc, objv, KEZ_OP_BINARY_SEARCH));
    // A widget command can still be called while its window is being destroyed, and no operation
    // works without the window.
    if (proc == nullptr || entryPtr->tkwin == nullptr) {
        return TCL_ERROR;
    }
    // An operation may run scripts that destroy the entry. The hold keeps the record valid until
    // the operation has returned, and the operations rely on it when they look at tkwin after a
    // script.
    Tcl_Preserve(entryPtr);
    int result = proc(entryPtr, interp, objc, objv);
    Tcl_Release(entryPtr);
    return result;
}

int CreateEntry(Tcl_Interp *interp, int objc, Tcl_Obj *const *objv, int kind)
{
    if (objc < 2) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "wrong # args: should be \"%s pathName ?option value?...\"",
            Tcl_GetString(objv[0])));
        return TCL_ERROR;
    }
    // The Tcl part is loaded with the first entry and recognised afterwards by a procedure it
    // defines, so later entries do not read the file again.
    if (!Kez_CommandExists(interp, "::kez::ComboEntry::PostMenu") &&
        Kez_SourceLibraryScript(interp, "kezComboEntry.tcl") != TCL_OK) {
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
    // Zero-filled, so pointers, GCs, timers and lists start out empty and the clean-up code can
    // run on a half-configured entry.
    auto *entryPtr =
        static_cast<ComboEntry *>(Kez_AssertCalloc(1, sizeof(ComboEntry)));
    entryPtr->interp = interp;
    entryPtr->tkwin = tkwin;
    entryPtr->display = Tk_Display(tkwin);
    entryPtr->kind = kind;
    // These values must be in place before the options are processed: options marked NO_DEFAULT
    // may leave their field as it is found here.
    entryPtr->activeArrowRelief = TK_RELIEF_SUNKEN;
    entryPtr->arrowBorderWidth = 2;
    entryPtr->arrowRelief = TK_RELIEF_RAISED;
    entryPtr->borderWidth = 2;
    entryPtr->highlightWidth = 2;
    entryPtr->insertOffTime = 300;
    entryPtr->insertOnTime = 600;
    entryPtr->menuAnchor = TK_ANCHOR_SW;
    entryPtr->relief = TK_RELIEF_SUNKEN;
    entryPtr->scrollUnits = 2;
    // Zero would be a valid character index, so the selection has to be set to -1 explicitly.
    entryPtr->selAnchor = entryPtr->selFirst = entryPtr->selLast = -1;
    entryPtr->text = emptyText;
    entryPtr->selRelief = TK_RELIEF_FLAT;
    entryPtr->button.relief = TK_RELIEF_FLAT;
    entryPtr->button.activeRelief = TK_RELIEF_RAISED;
    entryPtr->flags = LAYOUT_PENDING | VIEW_CHANGED | EXPORT_SELECTION;
    if (kind == KIND_COMBO) {
        entryPtr->flags |= ARROW;
    }
    // Gives the entry an empty screen text from the start, because index and selection code reads
    // it without a test for null.
    MakeScreenText(entryPtr);
    // Set up before the options are processed, so that an entry which fails or is destroyed
    // meanwhile is cleaned up in the ordinary way, through its DestroyNotify event.
    Tk_CreateEventHandler(tkwin,
                          ExposureMask | StructureNotifyMask | FocusChangeMask,
                          ComboEntryEventProc, entryPtr);
    Tk_CreateSelHandler(tkwin, XA_PRIMARY, XA_STRING, SelectionProc, entryPtr,
                        XA_STRING);
    // The class is set before the options are processed because Tk looks up option database
    // defaults by class.
    Tk_SetClass(tkwin, (kind == KIND_COMBO) ? "KezComboEntry"
                                            : "KezTextEntry");
    entryPtr->cmdToken =
        Tcl_CreateObjCommand(interp, Tk_PathName(tkwin), ComboEntryInstCmd,
                             entryPtr, ComboEntryCmdDeletedProc);
    Kez_SetWindowInstanceData(tkwin, entryPtr);
    // A trace run by the options may destroy the new entry.
    Tcl_Preserve(entryPtr);
    if (ConfigureComboEntry(interp, entryPtr, objc - 2, objv + 2, 0) !=
            TCL_OK ||
        Kez_ConfigureWidgetFromObj(interp, tkwin, buttonSpecs, 0, nullptr,
                                   ButtonRecord(entryPtr), 0) != TCL_OK) {
        // The window may be gone already if a trace destroyed it. If not, destroying it also
        // removes the command and frees the record, once the hold taken above is released.
        if (entryPtr->tkwin != nullptr) {
            Tk_DestroyWindow(entryPtr->tkwin);
        }
        Tcl_Release(entryPtr);
        return TCL_ERROR;
    }
    // The button's own options have been read only now, after the layout made by
    // ConfigureComboEntry, so its size is worked out again.
    ComputeButtonSize(entryPtr);
    EventuallyRedraw(entryPtr);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(Tk_PathName(tkwin), -1));
    Tcl_Release(entryPtr);
    return TCL_OK;
}

int ComboEntryCmd(ClientData, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const *objv)
{
    return CreateEntry(interp, objc, objv, KIND_COMBO);
}

int TextEntryCmd(ClientData, Tcl_Interp *interp, int objc,
                 Tcl_Obj *const *objv)
{
    return CreateEntry(interp, objc, objv, KIND_TEXT);
}

} // namespace

// Registers comboentry and textentry in ::kez.
extern "C" int Kez_ComboEntryInitProc(Tcl_Interp *interp)
{
    static Kez_CmdSpec cmdSpecs[] = {
        {"comboentry", ComboEntryCmd, nullptr, nullptr},
        {"textentry", TextEntryCmd, nullptr, nullptr},
    };
    // The last argument is the number of entries in the table and must be changed along with it.
    return Kez_InitCmds(interp, "::kez", cmdSpecs, 2);
}
