// kezHtext.cpp --
//
// The hypertext widget: a read-only text loaded from a file or a string,
// with Tcl command blocks evaluated where they occur while it loads, and
// child windows embedded in its lines (the widget is their geometry
// manager "htext").  Lines are laid out once per change, drawn through a
// pixmap, scrolled by pixels, searched with regular expressions and
// selected, the selection exported as PRIMARY.
//
// Character indices count bytes of the loaded text: every line's newline
// and every embedded window's place-holding space are part of it.

#include "kezHtext.h"

#include <errno.h>
#include <limits.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include <tk.h>
#include <X11/Xatom.h>

#include "kez.h"
#include "kezAnchorOffset.h"
#include "kezGeomClaim.h"
#include "kezBg.h"
#include "kezChain.h"
#include "kezConfig.h"
#include "kezFont.h"
#include "kezGrMisc.h"
#include "kezHash.h"
#include "kezOp.h"
#include "kezText.h"
#include "kezUtil.h"
#include "kezWindow.h"

namespace {

// Widget flags.
#define REDRAW_PENDING  0x1
// HtextEventProc flips this bit at each synthetic Expose that SendExpose put in the queue, and
// drops real exposures while it is set. DisplayText sends one such event before it moves windows
// and one after it has drawn, so the exposures its own moves cause are not answered with another
// redraw. The events have to come in pairs: an odd one would leave the widget deaf to real
// exposures.
#define IGNORE_EXPOSURES 0x2
// Line and window geometry is stale. DisplayText runs ComputeLayout while this is set, and clears
// it only after the requested size has settled and the window is mapped.
#define REQUEST_LAYOUT  0x10
// The next redraw takes the pending offsets over, runs the scroll commands, finds the visible
// lines again and copies the whole pixmap. ComputeLayout sets it too when a line or the whole text
// changed size.
#define TEXT_DIRTY      0x20
// gotoLine still has to be turned into a pixel offset. That waits for DisplayText, because line
// offsets are right only after the layout has run.
#define GOTO_PENDING    0x40
// Passes a fact from AppendOp to EvalBlock: the block that just ran embedded a window, so the
// scanner has to keep one character as its place.
#define WIDGET_APPENDED 0x80
#define LOADING         0x100   // a text is being loaded

// Embedded-window flags.
#define WIDGET_VISIBLE 0x4

// How a cavity sits against its line's text: centered on it, its top at the text's ascent, or its
// bottom at the text's descent. ComputeLayout does the arithmetic.
#define JUSTIFY_CENTER 0
#define JUSTIFY_TOP    1
#define JUSTIFY_BOTTOM 2

// X coordinates are 16-bit: windows placed far outside the view are kept
// inside this range (they are out of sight either way).
constexpr int kFarAway = 30000;

struct Htext;

// One record for each window given to AppendOp. The chain of its line owns it and FreeText frees
// it, so it outlives the window: after ForgetWindow it stays in the chain with a NULL tkwin and an
// empty cavity, and its place-holding character still counts in the text.
struct EmbeddedWidget {
    Htext *htPtr;
    Tk_Window tkwin;            // NULL once destroyed or taken away.
    // WIDGET_VISIBLE or nothing: set when DrawLine places the window, cleared when its line has
    // left the view.
    unsigned int flags;
    int x, y;                   // Cavity inside its line.
    // Room the line keeps for the window, padding and borders included, worked out by CavitySize.
    int cavityWidth, cavityHeight;
    // Size PlaceWindow last gave the window. EmbeddedEventProc compares a ConfigureNotify with it
    // to tell a foreign resize from our own.
    int winWidth, winHeight;
    // Byte offset of the window's place-holding space. Text before the window ends just short of
    // it and text after the window resumes one byte past it.
    int precedingTextEnd;
    // Pixels of text between the window before it, or the line's start, and this one. Drawing and
    // hit-testing reuse the value instead of measuring again.
    int precedingTextWidth;
    // Entry in the widget's widgetTable, NULL once it has been deleted.
    Kez_HashEntry *hashPtr;

    // Options.
    int anchor;
    int justify;
    // Sizes in pixels win when above 0. Otherwise a relative size above 0 is taken as a fraction
    // of the htext window, and failing that the window's own request decides. The window sizes
    // below follow the same order.
    int reqCavityWidth, reqCavityHeight;
    double relCavityWidth, relCavityHeight;
    int reqWidth, reqHeight;
    double relWidth, relHeight;
    Kez_Pad padX, padY;
    int fill;
};

// Lines lie end to end in the text: each starts one byte past the newline of the one before. The
// text "ab", newline, "cd", newline gives 0..2 and 3..5. LineSearch and IndexSearch bisect over
// this order, so it has to hold for offsets and for characters alike.
struct HtextLine {
    int offset;                 // Top of the line in the laid-out text.
    // Distance from the line's top to the text's baseline, made larger by windows that reach above
    // the text.
    int baseline;
    int width, height;
    int textStart, textEnd;     // First character and newline (-1: filling).
    Kez_Chain *chain;           // EmbeddedWidget records, or NULL.
};

// The loaded text and its lines.  The text is UTF-8; the positions kept
// in lines, windows and the selection are byte offsets of characters,
// while scripts count characters: the table below translates.
struct TextBody {
    // Not terminated by a null byte: every use has to carry a length.
    char *text;
    int nBytes;
    int textCap;
    HtextLine *lines;
    int nLines;
    int linesCap;
    // Characters counted so far, up to countedBytes (a character boundary).
    int countedBytes, countedChars;
    // Byte offset of every character, and of the end, once the text holds
    // more bytes than characters; rebuilt after the text changed.
    int *charByte;
    // Cleared by each change of the text. CharOfByte and ByteOfChar build the table again on
    // demand, and leave it alone while all characters are one byte long.
    bool charTableValid;
};

// A -width or -height value: pixels, or a count of characters or lines.
struct HtextSize {
    int pixels;
    // When above 0, ConfigureHtext works pixels out again from the current font at each configure,
    // so the widget's size follows a font change.
    int count;
};

// The widget's record. HtextCmd allocates it and FreeHtext releases it once the window is gone and
// the last Tcl_Preserve on it has ended. A NULL tkwin means the window was destroyed: code that
// may have run a script has to test it before it goes on.
struct Htext {
    Tk_Window tkwin;
    // Kept apart from tkwin because GCs and options are still to be released when tkwin is already
    // NULL.
    Display *display;
    Tcl_Interp *interp;
    // NULL once the command is gone or going. HtextEventProc and HtextCmdDeletedProc both clear it
    // first, which keeps each from setting off the other twice.
    Tcl_Command cmdToken;
    unsigned int flags;

    // Options.
    XColor *normalFg;
    Kez_Bg normalBg;
    Kez_Font font;
    int tileOffset;
    HtextSize reqWidth, reqHeight;
    // Upper bounds of the requested size when -width or -height gives none. HtextCmd fills them
    // through Kez_SizeOfScreen before the options are read.
    int maxWidth, maxHeight;
    Tk_Cursor cursor;
    char *fileName;
    char *text;
    // The character that, doubled, opens and closes a command block.
    int specialChar;
    // Extra pixels added to each line's height, below its descent.
    int leader;
    Tcl_Obj *xScrollCmdObjPtr, *yScrollCmdObjPtr;
    int xScrollUnits, yScrollUnits;
    Kez_Bg selBg;
    int selBorderWidth;
    XColor *selFg;
    int exportSelection;
    char *takeFocus;

    GC drawGC, selectGC;
    // Advances of the printable ASCII characters and the newline in the
    // font (0: not yet measured): a text of them measures as their sum.
    Kez_Font tableFont;
    int asciiWidth[128];

    TextBody body;

    // Size in pixels of the laid-out text: the widest line and the sum of the line heights.
    int worldWidth, worldHeight;
    // Offsets the last redraw used. Drawing, hit-testing and the scrollbars go by these.
    int xOffset, yOffset;
    // Offsets asked for by scrolling, dragging or gotoline. DisplayText turns them into the ones
    // above, and takes the scroll direction from the difference.
    int pendingX, pendingY;
    int first, last;            // Lines visible at the last redraw.
    // Lines whose windows the last redraw placed in view: only those need
    // moving out of it (none after a load).
    int placedFirst, placedLast;
    // Counts loads: the lines and embedded windows of an older text are
    // freed, and a redraw that sees it move stops.
    unsigned long textEpoch;
    int gotoLine;
    int lastWidth, lastHeight;

    // Byte offsets of characters' first bytes. selLast belongs to the selection, and selFirst is
    // -1 when nothing is selected.
    int selAnchor, selFirst, selLast;
    // Pointer position and view offsets noted by "scan mark", from which "scan dragto" measures.
    // ScanAxis moves them when the view hits an edge.
    int scanAnchorX, scanAnchorY;
    int scanX, scanY;

    // Maps each window still managed here to its record. It answers whether a window is already
    // appended, and serves the configure, cget and windows operations.
    Kez_HashTable widgetTable;
};

// ---------------------------------------------------------------------------
// Options.

int ParseSize(ClientData, Tcl_Interp *interp, Tk_Window tkwin,
              Tcl_Obj *objPtr, char *record, int offset, int)
{
    // Three forms are taken: a bare number is pixels, a number followed by # is a count of
    // characters or lines, and anything else goes to Tk, such as 3c. Fractions are cut off, so
    // 40.7 becomes 40.
    HtextSize *sizePtr = (HtextSize *)(record + offset);
    const char *string = Tcl_GetString(objPtr);
    char *end;
    double value = strtod(string, &end);
    if (end == string) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("bad screen distance \"%s\"", string));
        return TCL_ERROR;
    }
    if (value < 0.0) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("screen distance \"%s\" must "
                                               "be non-negative value",
                                               string));
        return TCL_ERROR;
    }
    while (*end == ' ' || *end == '\t' || *end == '\n') {
        end++;
    }
    if (*end == '\0' || *end == '#') {
        // Casting a double beyond the int range is undefined in C++, so the value is refused
        // before either cast below.
        if (value > INT_MAX) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("bad screen distance "
                                                   "\"%s\": too big to "
                                                   "represent",
                                                   string));
            return TCL_ERROR;
        }
        if (*end == '#') {
            // Pixels stay as they are here: the font may change in the same configure call, so
            // ConfigureHtext multiplies afterwards. With a "0" 7 pixels wide, 80# becomes 560.
            sizePtr->count = (int)value;
        } else {
            sizePtr->pixels = (int)value;
            sizePtr->count = 0;
        }
        return TCL_OK;
    }
    int pixels;
    if (Tk_GetPixels(interp, tkwin, string, &pixels) != TCL_OK) {
        return TCL_ERROR;
    }
    sizePtr->pixels = pixels;
    sizePtr->count = 0;
    return TCL_OK;
}

// Reports pixels even for a size given as a count: what reads back is the product ConfigureHtext
// worked out, not the count itself.
Tcl_Obj *PrintSize(ClientData, Tcl_Interp *, Tk_Window, char *record,
                   int offset, int)
{
    const HtextSize *sizePtr = (const HtextSize *)(record + offset);
    return Tcl_NewIntObj(sizePtr->pixels);
}

Kez_CustomOption sizeOption = {ParseSize, PrintSize, nullptr, nullptr};

// Any leading part of a word will do, such as "c" or "bot". The length test refuses the empty
// string, which strncmp over 0 bytes would take for "center".
int ParseJustify(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
                 char *record, int offset, int)
{
    int length;
    const char *string = Tcl_GetStringFromObj(objPtr, &length);
    int *justifyPtr = (int *)(record + offset);
    if (length > 0 && strncmp(string, "center", length) == 0) {
        *justifyPtr = JUSTIFY_CENTER;
    } else if (length > 0 && strncmp(string, "top", length) == 0) {
        *justifyPtr = JUSTIFY_TOP;
    } else if (length > 0 && strncmp(string, "bottom", length) == 0) {
        *justifyPtr = JUSTIFY_BOTTOM;
    } else {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("bad justification argument \"%s\": "
                                       "should be \"center\", \"top\", or "
                                       "\"bottom\"",
                                       string));
        return TCL_ERROR;
    }
    return TCL_OK;
}

Tcl_Obj *PrintJustify(ClientData, Tcl_Interp *, Tk_Window, char *record,
                      int offset, int)
{
    switch (*(int *)(record + offset)) {
    case JUSTIFY_CENTER:
        return Tcl_NewStringObj("center", -1);
    case JUSTIFY_TOP:
        return Tcl_NewStringObj("top", -1);
    case JUSTIFY_BOTTOM:
        return Tcl_NewStringObj("bottom", -1);
    default:
        return Tcl_NewStringObj("unknown justification value", -1);
    }
}

Kez_CustomOption justifyOption = {ParseJustify, PrintJustify, nullptr,
                                  nullptr};

#define WOFF(f) offsetof(EmbeddedWidget, f)
#define HOFF(f) offsetof(Htext, f)
// For options with this flag the starting values come from the records themselves: zeroed memory
// plus what HtextCmd and AppendOp store before configuring. Whoever changes a default string here
// has to change the value there too, such as leader for -linespacing.
#define NOSET KEZ_OPT_F_DONT_SET_DEFAULT
#define NULLOK KEZ_OPT_F_NULL_OK

// Options of one embedded window, read by "append" and by the configure and cget operations when
// they name a window.
Kez_ConfigSpec widgetConfigSpecs[] = {
    {KEZ_OPT_ANCHOR, "-anchor", nullptr, nullptr, "center", WOFF(anchor),
     NOSET, nullptr},
    {KEZ_OPT_FILL, "-fill", nullptr, nullptr, "none", WOFF(fill), NOSET,
     nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-cavityheight", nullptr, nullptr, "0",
     WOFF(reqCavityHeight), NOSET, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-cavitywidth", nullptr, nullptr, "0",
     WOFF(reqCavityWidth), NOSET, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-height", nullptr, nullptr, "0", WOFF(reqHeight),
     NOSET, nullptr},
    {KEZ_OPT_CUSTOM, "-justify", nullptr, nullptr, "center", WOFF(justify),
     NOSET, &justifyOption},
    {KEZ_OPT_PAD, "-padx", nullptr, nullptr, "0", WOFF(padX), NOSET,
     nullptr},
    {KEZ_OPT_PAD, "-pady", nullptr, nullptr, "0", WOFF(padY), NOSET,
     nullptr},
    {KEZ_OPT_DOUBLE, "-relcavityheight", nullptr, nullptr, "0.0",
     WOFF(relCavityHeight), NOSET, nullptr},
    {KEZ_OPT_DOUBLE, "-relcavitywidth", nullptr, nullptr, "0.0",
     WOFF(relCavityWidth), NOSET, nullptr},
    {KEZ_OPT_DOUBLE, "-relheight", nullptr, nullptr, "0.0", WOFF(relHeight),
     NOSET, nullptr},
    {KEZ_OPT_DOUBLE, "-relwidth", nullptr, nullptr, "0.0", WOFF(relWidth),
     NOSET, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-width", nullptr, nullptr, "0", WOFF(reqWidth),
     NOSET, nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// Options of the widget itself. A change of -file or -text loads the text anew, and -file wins
// when both are set. NamesTextOption has to know any further option that would cause a load.
Kez_ConfigSpec configSpecs[] = {
    {KEZ_OPT_BACKGROUND, "-background", "background", "Background", "#d9d9d9",
     HOFF(normalBg), 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bg", "background", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_ACTIVE_CURSOR, "-cursor", "cursor", "Cursor", "arrow",
     HOFF(cursor), NULLOK, nullptr},
    {KEZ_OPT_BOOLEAN, "-exportselection", "exportSelection",
     "ExportSelection", "1", HOFF(exportSelection), 0, nullptr},
    {KEZ_OPT_SYNONYM, "-fg", "foreground", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_STRING, "-file", "file", "File", nullptr, HOFF(fileName), NULLOK,
     nullptr},
    {KEZ_OPT_FONT, "-font", "font", "Font", "{Sans Serif} 10", HOFF(font), 0,
     nullptr},
    {KEZ_OPT_COLOR, "-foreground", "foreground", "Foreground", "#000000",
     HOFF(normalFg), 0, nullptr},
    {KEZ_OPT_CUSTOM, "-height", "height", "Height", "0", HOFF(reqHeight),
     NOSET, &sizeOption},
    {KEZ_OPT_PIXELS_NNEG, "-linespacing", "lineSpacing", "LineSpacing", "1",
     HOFF(leader), NOSET, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-maxheight", "maxHeight", "MaxHeight", nullptr,
     HOFF(maxHeight), NOSET, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-maxwidth", "maxWidth", "MaxWidth", nullptr,
     HOFF(maxWidth), NOSET, nullptr},
    {KEZ_OPT_BACKGROUND, "-selectbackground", "selectBackground",
     "Background", "#4a708b", HOFF(selBg), 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-selectborderwidth", "selectBorderWidth",
     "BorderWidth", "2", HOFF(selBorderWidth), NOSET, nullptr},
    {KEZ_OPT_COLOR, "-selectforeground", "selectForeground", "Foreground",
     "#ffffff", HOFF(selFg), 0, nullptr},
    {KEZ_OPT_INT, "-specialchar", "specialChar", "SpecialChar", "0x25",
     HOFF(specialChar), 0, nullptr},
    {KEZ_OPT_STRING, "-takefocus", "takeFocus", "TakeFocus", "1",
     HOFF(takeFocus), NULLOK, nullptr},
    {KEZ_OPT_BOOLEAN, "-tileoffset", "tileOffset", "TileOffset", "1",
     HOFF(tileOffset), 0, nullptr},
    {KEZ_OPT_STRING, "-text", "text", "Text", nullptr, HOFF(text), NULLOK,
     nullptr},
    {KEZ_OPT_CUSTOM, "-width", "width", "Width", "0", HOFF(reqWidth), NOSET,
     &sizeOption},
    {KEZ_OPT_OBJ, "-xscrollcommand", "xScrollCommand", "ScrollCommand",
     nullptr, HOFF(xScrollCmdObjPtr), NULLOK, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-xscrollunits", "xScrollUnits", "ScrollUnits",
     "10", HOFF(xScrollUnits), NOSET, nullptr},
    {KEZ_OPT_OBJ, "-yscrollcommand", "yScrollCommand", "ScrollCommand",
     nullptr, HOFF(yScrollCmdObjPtr), NULLOK, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-yscrollunits", "yScrollUnits", "yScrollUnits",
     "10", HOFF(yScrollUnits), NOSET, nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// ---------------------------------------------------------------------------
// The text body and the scanner.

// Forgets what was counted of the byte at POS and after it, before that
// byte is removed or replaced.
void Uncount(TextBody *b, int pos)
{
    b->charTableValid = false;
    if (b->countedBytes <= pos) {
        return;
    }
    // One plain ASCII byte at the very end of the count can be taken back by itself: with 6 bytes
    // counted and an "a" at offset 5, 5 bytes remain counted. Otherwise the count starts over,
    // because the byte may be part of a longer character. The old byte must still be in place
    // here.
    if (b->countedBytes == pos + 1 && (unsigned char)b->text[pos] < 0x80) {
        b->countedBytes--;
        b->countedChars--;
    } else {
        b->countedBytes = b->countedChars = 0;
    }
}

// Room doubles from 256 bytes, so storing byte by byte stays cheap. The text may move: pointers
// into it do not outlive this call.
void StoreChar(TextBody *b, char c)
{
    b->charTableValid = false;
    if (b->nBytes == b->textCap) {
        if (b->textCap > INT_MAX / 2) {
            Kez_Panic("hypertext larger than 2^31 characters");
        }
        b->textCap = (b->textCap == 0) ? 256 : b->textCap * 2;
        b->text = (char *)Kez_AssertRealloc(b->text, (size_t)b->textCap);
    }
    b->text[b->nBytes++] = c;
}

void StoreChars(TextBody *b, const char *chars, size_t n)
{
    b->charTableValid = false;
    if ((size_t)b->nBytes + n >= (size_t)INT_MAX) {
        Kez_Panic("hypertext larger than 2^31 characters");
    }
    if ((size_t)b->nBytes + n > (size_t)b->textCap) {
        // At least doubles, and takes more when one run needs it: with 200 of 256 bytes used, a
        // run of 1000 gets a buffer of 1200. Capping at INT_MAX keeps textCap an int.
        size_t cap = std::max((size_t)b->textCap * 2, (size_t)b->nBytes + n);
        cap = std::max(cap, (size_t)256);
        cap = std::min(cap, (size_t)INT_MAX);
        b->textCap = (int)cap;
        b->text = (char *)Kez_AssertRealloc(b->text, cap);
    }
    memcpy(b->text + b->nBytes, chars, n);
    b->nBytes += (int)n;
}

// Adds a zeroed line whose end is still open. The array may move when it grows, so a line pointer
// is good only until the next call, and ScanSource keeps an index instead.
HtextLine *StartLine(TextBody *b, int textStart)
{
    if (b->nLines == b->linesCap) {
        if (b->linesCap > INT_MAX / 2) {
            Kez_Panic("hypertext of more than 2^31 lines");
        }
        b->linesCap = (b->linesCap == 0) ? 64 : b->linesCap * 2;
        b->lines = (HtextLine *)Kez_AssertRealloc(
            b->lines, sizeof(HtextLine) * (size_t)b->linesCap);
    }
    HtextLine *linePtr = b->lines + b->nLines++;
    memset(linePtr, 0, sizeof(HtextLine));
    linePtr->textStart = textStart;
    linePtr->textEnd = -1;
    return linePtr;
}

// Scans SOURCE into B (emptied by the caller), calling BLOCKPROC for each
// command block (result 1: a window took the block's place; -1: error,
// message in INTERP).  The line being filled is the body's last; its end
// is the block's provisional character while the block runs.
int ScanSource(Tcl_Interp *interp, TextBody *b, const char *src,
               size_t length, int special, KezHtextBlockProc *blockProc,
               void *clientData)
{
    // STATE remembers what was just stored: 1 after one special character, 3 after a backslash.
    // The next special character adds one, giving 2 for an opened block or 4 for an escaped
    // character. Taking % as special, "50% off" keeps its sign, %% opens a block, and a backslash
    // before % leaves a plain % in the text.
    StartLine(b, 0);
    int state = 0;
    std::string command;
    for (size_t i = 0; i < length; i++) {
        unsigned char c = (unsigned char)src[i];
        if ((int)c != special && c != '\n' && c != '\\') {
            // A run of ordinary characters is stored at once.
            size_t j = i + 1;
            while (j < length) {
                unsigned char d = (unsigned char)src[j];
                if ((int)d == special || d == '\n' || d == '\\') {
                    break;
                }
                j++;
            }
            StoreChars(b, src + i, j - i);
            state = 0;
            i = j - 1;
            continue;
        }
        if ((int)c == special) {
            state++;
            // The first character of the opening pair is already in the text. It stays there while
            // the block runs, as the provisional character that the block's index and any window
            // it appends refer to.
            if (state == 2) {
                command.clear();
                size_t j = i + 1;
                bool ended = false;
                while (j < length) {
                    unsigned char d = (unsigned char)src[j];
                    if ((int)d == special) {
                        // Only two special characters side by side end the block. A single one is
                        // part of the command, and one behind a backslash is copied without the
                        // backslash, so an escaped pair can stand inside a command.
                        if (j + 1 < length &&
                            (int)(unsigned char)src[j + 1] == special) {
                            ended = true;
                            j += 2;
                            break;
                        }
                        command.push_back((char)d);
                        j++;
                    } else if (d == '\\' && j + 1 < length &&
                               (int)(unsigned char)src[j + 1] == special) {
                        command.push_back((char)special);
                        j += 2;
                    } else {
                        command.push_back((char)d);
                        j++;
                    }
                }
                if (!ended) {
                    if (interp != nullptr) {
                        Tcl_SetObjResult(
                            interp,
                            Tcl_NewStringObj(
                                "premature end of TCL command block", -1));
                    }
                    return TCL_ERROR;
                }
                int lineIndex = b->nLines - 1;
                // AppendOp copies this offset as the window's place. Several windows appended by
                // one block share it, and the text between them then measures 0.
                b->lines[lineIndex].textEnd = b->nBytes - 1;
                int r = blockProc(clientData, command.data(),
                                  (int)command.size());
                if (r < 0) {
                    return TCL_ERROR;
                }
                // The block may have grown nothing: the body is ours.
                b->lines[lineIndex].textEnd = -1;
                // The block may have had the characters counted, through htext(index) for example.
                // The provisional character is about to change or vanish, so it has to leave the
                // count first.
                Uncount(b, b->nBytes - 1);
                if (r == 1) {
                    // A window took the place: the character becomes the space that stands for it
                    // in indices, searches and the exported selection.
                    b->text[b->nBytes - 1] = ' ';
                } else {
                    // No window came of the block, so nothing of it remains in the text.
                    b->nBytes--;
                }
                // The loop's own increment then lands on the first character after the closing
                // pair.
                i = j - 1;
                state = 0;
                continue;
            }
            if (state == 4) {
                // The special character replaces the backslash stored just before it, which leaves
                // the text one byte shorter than its source.
                Uncount(b, b->nBytes - 1);
                b->text[b->nBytes - 1] = (char)special;
                state = 0;
                continue;
            }
            StoreChar(b, (char)c);
            continue;
        }
        if (c == '\n') {
            // A line ends at its newline's own offset. The next one starts after the newline has
            // been stored, which keeps the lines end to end.
            b->lines[b->nLines - 1].textEnd = b->nBytes;
            StoreChar(b, '\n');
            StartLine(b, b->nBytes);
            state = 0;
            continue;
        }
        StoreChar(b, (char)c);
        // A backslash escapes only when it does not itself follow one or a lone special character.
        // Of two backslashes in a row both stay in the text, and a special character after them
        // counts as unescaped.
        state = (c == '\\' && state == 0) ? 3 : 0;
    }
    HtextLine *lastPtr = b->lines + b->nLines - 1;
    // A text whose last line lacks a newline gets one, so every kept line ends at a newline. When
    // the source did end in one, the empty line begun after it is dropped: "a" with or without a
    // newline gives one line, and an empty source gives none.
    if (lastPtr->textStart < b->nBytes ||
        Kez_Chain_GetLength(lastPtr->chain) > 0) {
        lastPtr->textEnd = b->nBytes;
        StoreChar(b, '\n');
    } else {
        b->nLines--;
    }
    // Trims both arrays to what is used and keeps the capacities in step, since AppendOp may still
    // add a line later. Empty arrays are left alone rather than resized to 0 bytes.
    if (b->nLines > 0) {
        b->lines = (HtextLine *)Kez_AssertRealloc(
            b->lines, sizeof(HtextLine) * (size_t)b->nLines);
        b->linesCap = b->nLines;
    }
    if (b->nBytes > 0) {
        b->text = (char *)Kez_AssertRealloc(b->text, (size_t)b->nBytes);
        b->textCap = b->nBytes;
    }
    return TCL_OK;
}

// Leaves an empty body ready for use. Window chains are not released here: FreeText has to take
// them off the lines first.
void FreeBody(TextBody *b)
{
    Kez_Free(b->text);
    Kez_Free(b->lines);
    Kez_Free(b->charByte);
    memset(b, 0, sizeof(TextBody));
}

// The length in bytes of the character at P, no more than N bytes long,
// as Tcl counts it: an incomplete sequence is a character of one byte.
int CharLength(const char *p, int n)
{
    if ((unsigned char)*p < 0x80 || !Tcl_UtfCharComplete(p, n)) {
        return 1;
    }
    Tcl_UniChar ch;
    return std::min(Tcl_UtfToUniChar(p, &ch), n);
}

// The number of characters of the text.
int NumChars(TextBody *b)
{
    // Counting resumes where it last stopped, so text added at the end is counted once. Uncount is
    // what keeps this true when bytes at the end are taken back.
    while (b->countedBytes < b->nBytes) {
        b->countedBytes += CharLength(b->text + b->countedBytes,
                                      b->nBytes - b->countedBytes);
        b->countedChars++;
    }
    return b->countedChars;
}

// True when every character is one byte: offsets and indices agree.
bool IsOneByteText(TextBody *b)
{
    return NumChars(b) == b->nBytes;
}

// One entry more than there are characters, so the end of the text can be looked up like a
// character. For "a", a two-byte letter and a newline the entries are 0, 1, 3 and 4.
void BuildCharTable(TextBody *b)
{
    int n = NumChars(b);
    b->charByte = (int *)Kez_AssertRealloc(b->charByte,
                                           sizeof(int) * ((size_t)n + 1));
    int pos = 0;
    for (int i = 0; i < n; i++) {
        b->charByte[i] = pos;
        pos += CharLength(b->text + pos, b->nBytes - pos);
    }
    b->charByte[n] = b->nBytes;
    b->charTableValid = true;
}

// The byte offset of character C (the text's end for C at or beyond it).
int ByteOfChar(TextBody *b, int c)
{
    if (c <= 0) {
        return 0;
    }
    if (IsOneByteText(b)) {
        return std::min(c, b->nBytes);
    }
    if (!b->charTableValid) {
        BuildCharTable(b);
    }
    return b->charByte[std::min(c, NumChars(b))];
}

// The index of the character that holds byte POS.
int CharOfByte(TextBody *b, int pos)
{
    if (pos <= 0) {
        return 0;
    }
    if (IsOneByteText(b)) {
        return std::min(pos, b->nBytes);
    }
    if (!b->charTableValid) {
        BuildCharTable(b);
    }
    int n = NumChars(b);
    // The first entry beyond POS belongs to the next character, so the one before it holds POS.
    // With entries 0, 1, 3, 4, byte 2 finds entry 2 and gives character 1. A position at or past
    // the end gives the number of characters.
    return (int)(std::upper_bound(b->charByte, b->charByte + n + 1, pos) -
                 b->charByte) -
           1;
}

// The byte just past the character that starts at (or holds) POS.
int CharEnd(TextBody *b, int pos)
{
    return ByteOfChar(b, CharOfByte(b, pos) + 1);
}

// The start of the character that holds byte POS.
int CharStart(TextBody *b, int pos)
{
    return ByteOfChar(b, CharOfByte(b, pos));
}

} // namespace

extern "C" int KezHtext_Scan(Tcl_Interp *interp, const char *source,
                             size_t length, int special,
                             KezHtextBlockProc *blockProc, void *clientData,
                             int *numCharsPtr, int *numLinesPtr)
{
    // Runs the scanner on a body of its own, without a widget or a layout. The caller gets the
    // counts and the text is dropped. The counts are set after a failure too, and the first one
    // counts bytes.
    TextBody body;
    memset(&body, 0, sizeof(body));
    int result = ScanSource(interp, &body, source, length, special, blockProc,
                            clientData);
    *numCharsPtr = body.nBytes;
    *numLinesPtr = body.nLines;
    // Checked only after success: a failed scan can leave its last line without an end.
    if (result == TCL_OK) {
        // Every line ends at its newline, inside the text.
        for (int i = 0; i < body.nLines; i++) {
            const HtextLine &l = body.lines[i];
            if (l.textEnd < l.textStart || l.textEnd >= body.nBytes ||
                body.text[l.textEnd] != '\n') {
                abort();
            }
        }
    }
    FreeBody(&body);
    return result;
}

namespace {

// ---------------------------------------------------------------------------
// Embedded windows.

void EventuallyRedraw(Htext *htPtr);
void EmbeddedEventProc(ClientData clientData, XEvent *eventPtr);
void GeometryRequestProc(ClientData clientData, Tk_Window tkwin);
void LostSlaveProc(ClientData clientData, Tk_Window tkwin);

// Tk calls the first procedure when an embedded window asks for a new size, and the second when
// another geometry manager takes the window over.
const Tk_GeomMgr htextMgrInfo = {
    "htext", GeometryRequestProc, LostSlaveProc,
};

// Forgets the embedded window (destroyed or taken by another manager).
void ForgetWindow(EmbeddedWidget *ewPtr)
{
    // Cuts every tie between the record and its window but leaves the record in its line's chain,
    // where FreeText will find it. A second call returns at once because tkwin is NULL by then.
    // Destroying or unmapping the window is left to the caller.
    Htext *htPtr = ewPtr->htPtr;
    Tk_Window tkwin = ewPtr->tkwin;
    if (tkwin == nullptr) {
        return;
    }
    // Read before tkwin is cleared. A window that was not on show leaves no visible gap, so only a
    // shown one asks for a new layout.
    bool wasShown = Tk_IsMapped(tkwin) && (ewPtr->flags & WIDGET_VISIBLE);
    Tk_DeleteEventHandler(tkwin, StructureNotifyMask, EmbeddedEventProc,
                          ewPtr);
    if (ewPtr->hashPtr != nullptr) {
        Kez_DeleteHashEntry(&htPtr->widgetTable, ewPtr->hashPtr);
        ewPtr->hashPtr = nullptr;
    }
    // An empty cavity closes the gap in the line at the next layout, while the place-holding
    // character keeps its index.
    ewPtr->cavityWidth = ewPtr->cavityHeight = 0;
    ewPtr->tkwin = nullptr;
    if (wasShown) {
        htPtr->flags |= REQUEST_LAYOUT;
        EventuallyRedraw(htPtr);
    }
}

void EmbeddedEventProc(ClientData clientData, XEvent *eventPtr)
{
    EmbeddedWidget *ewPtr = (EmbeddedWidget *)clientData;
    if (ewPtr->tkwin == nullptr) {
        return;
    }
    if (eventPtr->type == DestroyNotify) {
        ForgetWindow(ewPtr);
    } else if (eventPtr->type == ConfigureNotify) {
        // PlaceWindow notes the size before it resizes the window, so its own ConfigureNotify
        // finds the same numbers and ends here. Only a size set by something else leads to a new
        // layout.
        if (ewPtr->winWidth != Tk_Width(ewPtr->tkwin) ||
            ewPtr->winHeight != Tk_Height(ewPtr->tkwin)) {
            ewPtr->htPtr->flags |= REQUEST_LAYOUT;
            EventuallyRedraw(ewPtr->htPtr);
        }
    }
}

// Nothing is measured here: CavitySize reads the new request when the scheduled redraw lays the
// text out.
void GeometryRequestProc(ClientData clientData, Tk_Window)
{
    EmbeddedWidget *ewPtr = (EmbeddedWidget *)clientData;
    ewPtr->htPtr->flags |= REQUEST_LAYOUT;
    EventuallyRedraw(ewPtr->htPtr);
}

void LostSlaveProc(ClientData clientData, Tk_Window)
{
    EmbeddedWidget *ewPtr = (EmbeddedWidget *)clientData;
    // ForgetWindow clears the record's pointer, so the window is kept in a local for the
    // unmapping. After that the record must not be touched, as a binding may have freed it.
    Tk_Window tkwin = ewPtr->tkwin;
    ForgetWindow(ewPtr);
    // Last: the <Unmap> binding may run any script.
    if (tkwin != nullptr && Tk_IsMapped(tkwin)) {
        Tk_UnmapWindow(tkwin);
    }
}

// Releases and destroys every embedded window of the text and empties it.
void FreeText(Htext *htPtr)
{
    // The body is detached first: destroying a window runs its <Destroy>
    // bindings, which may reach this widget again.
    TextBody body = htPtr->body;
    memset(&htPtr->body, 0, sizeof(TextBody));
    // Any PlaceWindow or DisplayText further up the stack compares its own copy with this counter
    // and stops before using a freed line.
    htPtr->textEpoch++;
    TextBody *b = &body;
    for (int i = 0; i < b->nLines; i++) {
        Kez_Chain *chain = b->lines[i].chain;
        if (chain == nullptr) {
            continue;
        }
        b->lines[i].chain = nullptr;
        for (Kez_ChainLink *l = Kez_Chain_FirstLink(chain); l != nullptr;
             l = Kez_Chain_NextLink(l)) {
            EmbeddedWidget *ewPtr = (EmbeddedWidget *)Kez_Chain_GetValue(l);
            Tk_Window tkwin = ewPtr->tkwin;
            if (tkwin != nullptr) {
                // The order matters: with our event handler removed first, the DestroyNotify that
                // follows cannot reach the record, and with geometry management given up, Tk has
                // no reason to call LostSlaveProc.
                ForgetWindow(ewPtr);
                Tk_ManageGeometry(tkwin, nullptr, nullptr);
                Tk_DestroyWindow(tkwin);
            }
            Kez_FreeOptions(widgetConfigSpecs, (char *)ewPtr, htPtr->display,
                            0);
            Kez_Free(ewPtr);
        }
        Kez_Chain_Destroy(chain);
    }
    FreeBody(b);
}

// The pixel size comes first, then the fraction of the htext window rounded to the nearest pixel,
// then the window's own request. A -relwidth of 0.5 in a widget 301 pixels wide gives 151. The
// record must still have its window.
int WindowWidth(EmbeddedWidget *ewPtr)
{
    if (ewPtr->reqWidth > 0) {
        return ewPtr->reqWidth;
    }
    if (ewPtr->relWidth > 0.0) {
        return (int)(Tk_Width(ewPtr->htPtr->tkwin) * ewPtr->relWidth + 0.5);
    }
    return Tk_ReqWidth(ewPtr->tkwin);
}

// The same order of choices as for the width, against the htext window's height.
int WindowHeight(EmbeddedWidget *ewPtr)
{
    if (ewPtr->reqHeight > 0) {
        return ewPtr->reqHeight;
    }
    if (ewPtr->relHeight > 0.0) {
        return (int)(Tk_Height(ewPtr->htPtr->tkwin) * ewPtr->relHeight + 0.5);
    }
    return Tk_ReqHeight(ewPtr->tkwin);
}

int ClampFar(long v)
{
    return (int)std::max(-(long)kFarAway, std::min((long)kFarAway, v));
}

// True while the text of EPOCH is loaded in a live widget: the bindings
// Tk runs at once when a window is moved, mapped or unmapped may destroy
// the widget or load another text, which frees every line and record.
bool TextStands(Htext *htPtr, unsigned long epoch)
{
    return htPtr->tkwin != nullptr && htPtr->textEpoch == epoch;
}

// Places the window of EWPTR in its cavity; LINEOFFSET: its line's top.
// False when a binding took the widget or its text (EWPTR is gone then).
bool PlaceWindow(Htext *htPtr, EmbeddedWidget *ewPtr, int lineOffset)
{
    // Takes the window's wanted size, cuts or stretches it to what the cavity leaves after borders
    // and padding, shares out the rest by the anchor, and moves the window from text to widget
    // coordinates. It also serves to move windows out of sight: with the new scroll offset their
    // place simply lies outside.
    Tk_Window tkwin = ewPtr->tkwin;
    if (tkwin == nullptr) {
        return true;
    }
    // Noted before the first Tk call that can run a binding. Afterwards neither the record nor its
    // line may be read unless TextStands agrees.
    const unsigned long epoch = htPtr->textEpoch;
    int winWidth = WindowWidth(ewPtr);
    int winHeight = WindowHeight(ewPtr);
    if (winWidth <= 0 || winHeight <= 0) {
        if (Tk_IsMapped(tkwin)) {
            Tk_UnmapWindow(tkwin);
        }
        return TextStands(htPtr, epoch);
    }
    int bw = Tk_Changes(tkwin)->border_width;
    int availWidth = ewPtr->cavityWidth - 2 * bw - ewPtr->padX.side1 -
                     ewPtr->padX.side2;
    int availHeight = ewPtr->cavityHeight - 2 * bw - ewPtr->padY.side1 -
                      ewPtr->padY.side2;
    int dx = 0, dy = 0;
    if (availWidth < 0) {
        availWidth = 0;
    }
    // With a cavity of 100, a border of 1 and padding of 5 on each side, 88 pixels are left. A
    // window 60 wide leaves 28 for the anchor to share out. With horizontal fill, or when it wants
    // more than 88, it gets exactly 88.
    if (availWidth < winWidth || (ewPtr->fill & KEZ_FILL_X)) {
        winWidth = availWidth;
    } else {
        dx = availWidth - winWidth;
    }
    if (availHeight < 0) {
        availHeight = 0;
    }
    if (availHeight >= winHeight && !(ewPtr->fill & KEZ_FILL_Y)) {
        dy = availHeight - winHeight;
    } else {
        winHeight = availHeight;
    }
    // A cavity that leaves no pixel for the window hides it.
    if (winWidth < 1 || winHeight < 1) {
        if (Tk_IsMapped(tkwin)) {
            Tk_UnmapWindow(tkwin);
        }
        return TextStands(htPtr, epoch);
    }
    // Summed as long because line offsets can come near the int limit. ClampFar then brings the
    // result into the range X accepts.
    long x = (long)bw + ewPtr->x + ewPtr->padX.side1 - htPtr->xOffset;
    long y = (long)bw + ewPtr->y + ewPtr->padY.side1 + lineOffset -
             htPtr->yOffset;
    int ax, ay;
    KezAnchorOffset(ewPtr->anchor, dx, dy, &ax, &ay);
    x += ax;
    y += ay;
    int ix = ClampFar(x), iy = ClampFar(y);
    // Stored before the move below: EmbeddedEventProc has to find the new numbers when the
    // ConfigureNotify arrives.
    ewPtr->winWidth = winWidth;
    ewPtr->winHeight = winHeight;
    // A window already in place is left alone. This spares a request to the server and the
    // bindings a move would run.
    if (ix != Tk_X(tkwin) || iy != Tk_Y(tkwin) ||
        winWidth != Tk_Width(tkwin) || winHeight != Tk_Height(tkwin)) {
        Tk_MoveResizeWindow(tkwin, ix, iy, winWidth, winHeight);
        if (!TextStands(htPtr, epoch)) {
            return false;
        }
        if (ewPtr->tkwin != tkwin) {
            return true;            // Its own binding destroyed it.
        }
    }
    if (!Tk_IsMapped(tkwin)) {
        Tk_MapWindow(tkwin);
    }
    return TextStands(htPtr, epoch);
}

// ---------------------------------------------------------------------------
// Layout.

void GetMetrics(Htext *htPtr, Kez_FontMetrics *fmPtr)
{
    Kez_Font_GetMetrics(htPtr->font, fmPtr);
}

// The table belongs to one font pointer and is kept while that stays the same. ConfigureHtext
// clears tableFont to force new measurements.
void FillWidthTable(Htext *htPtr)
{
    if (htPtr->tableFont == htPtr->font) {
        return;
    }
    htPtr->tableFont = htPtr->font;
    memset(htPtr->asciiWidth, 0, sizeof(htPtr->asciiWidth));
    for (int c = 0x20; c < 0x7f; c++) {
        char ch = (char)c;
        htPtr->asciiWidth[c] = Kez_TextWidth(htPtr->font, &ch, 1);
    }
    htPtr->asciiWidth[static_cast<unsigned char>('\n')] = Kez_TextWidth(htPtr->font, "\n", 1);
}

// The width of the characters FIRST..ENDEXCLUSIVE - 1: text measures as
// the sum of its glyphs' advances, so plain ASCII is added up from the
// table and anything else goes to the font.
int TextWidth(Htext *htPtr, int first, int endExclusive)
{
    if (endExclusive <= first) {
        return 0;
    }
    const unsigned char *p = (const unsigned char *)htPtr->body.text + first;
    int n = endExclusive - first;
    // A table filled for another font is passed over, and the font itself is asked instead.
    if (htPtr->tableFont == htPtr->font) {
        long sum = 0;
        int i = 0;
        for (; i < n; i++) {
            unsigned char c = p[i];
            // One control character, DEL or non-ASCII byte sends the whole piece to the font. The
            // newline has its own entry because line widths include it.
            if (c >= 0x80 || (c < 0x20 && c != '\n') || c == 0x7f) {
                break;
            }
            sum += htPtr->asciiWidth[c];
        }
        if (i == n) {
            return (int)std::min(sum, (long)INT_MAX);
        }
    }
    return Kez_TextWidth(htPtr->font, (const char *)p, n);
}

// Sets the room for one window: the pixel option, else the fraction of the htext window, else the
// window with its padding and both borders. A window 60 wide with a border of 1 and padding of 5
// on each side needs 72. The caller makes sure the window still exists.
void CavitySize(Htext *htPtr, EmbeddedWidget *ewPtr)
{
    int bw2 = 2 * Tk_Changes(ewPtr->tkwin)->border_width;
    if (ewPtr->reqCavityWidth > 0) {
        ewPtr->cavityWidth = ewPtr->reqCavityWidth;
    } else if (ewPtr->relCavityWidth > 0.0) {
        ewPtr->cavityWidth =
            (int)(Tk_Width(htPtr->tkwin) * ewPtr->relCavityWidth + 0.5);
    } else {
        ewPtr->cavityWidth = ewPtr->padX.side1 + ewPtr->padX.side2 +
                             WindowWidth(ewPtr) + bw2;
    }
    if (ewPtr->reqCavityHeight > 0) {
        ewPtr->cavityHeight = ewPtr->reqCavityHeight;
    } else if (ewPtr->relCavityHeight > 0.0) {
        ewPtr->cavityHeight =
            (int)(Tk_Height(htPtr->tkwin) * ewPtr->relCavityHeight + 0.5);
    } else {
        ewPtr->cavityHeight = ewPtr->padY.side1 + ewPtr->padY.side2 +
                              WindowHeight(ewPtr) + bw2;
    }
}

// Stops at INT_MAX, so that the offsets of a huge text do not wrap to negative numbers. It has no
// lower bound, as it is meant for sizes and offsets from 0 up.
int SaturatedAdd(int a, int b)
{
    long s = (long)a + b;
    return (s > INT_MAX) ? INT_MAX : (int)s;
}

// Goes over each line's windows twice. The first pass finds how far the line reaches above and
// below its baseline, and the second places the windows, since each vertical position depends on
// the final ascent. It also records a text that came out with other sizes by setting TEXT_DIRTY.
void ComputeLayout(Htext *htPtr)
{
    Kez_FontMetrics fm;
    GetMetrics(htPtr, &fm);
    const int A = fm.ascent, D = fm.descent;
    int y = 0, maxWidth = 0;
    TextBody *b = &htPtr->body;
    for (int i = 0; i < b->nLines; i++) {
        HtextLine *linePtr = b->lines + i;
        linePtr->offset = y;
        int ascent = A, descent = D;
        for (Kez_ChainLink *l = Kez_Chain_FirstLink(linePtr->chain);
             l != nullptr; l = Kez_Chain_NextLink(l)) {
            EmbeddedWidget *ewPtr = (EmbeddedWidget *)Kez_Chain_GetValue(l);
            if (ewPtr->tkwin == nullptr) {
                continue;
            }
            CavitySize(htPtr, ewPtr);
            int above, below;
            switch (ewPtr->justify) {
            case JUSTIFY_TOP:
                above = ewPtr->padY.side1 + A;
                below = ewPtr->cavityHeight - A;
                break;
            case JUSTIFY_BOTTOM:
                above = ewPtr->cavityHeight - D;
                below = D;
                break;
            default:
                // With an ascent of 12, a descent of 4 and a cavity of 40, 24 pixels go above the
                // baseline and 16 below, which centers the cavity on the text. At the bottom the
                // split is 36 and 4. The second pass must use the same terms, or windows leave
                // their line.
                above = (A - D + ewPtr->cavityHeight) / 2;
                below = (ewPtr->cavityHeight - (A - D)) / 2;
                break;
            }
            ascent = std::max(ascent, above);
            descent = std::max(descent, below);
        }
        int height = ascent + descent + htPtr->leader;
        int x = 0;
        int start = linePtr->textStart;
        for (Kez_ChainLink *l = Kez_Chain_FirstLink(linePtr->chain);
             l != nullptr; l = Kez_Chain_NextLink(l)) {
            EmbeddedWidget *ewPtr = (EmbeddedWidget *)Kez_Chain_GetValue(l);
            // Measured for lost windows as well: their text is still drawn, and their empty cavity
            // adds nothing.
            ewPtr->precedingTextWidth =
                TextWidth(htPtr, start, ewPtr->precedingTextEnd);
            x = SaturatedAdd(x, ewPtr->precedingTextWidth);
            switch (ewPtr->justify) {
            case JUSTIFY_TOP:
                ewPtr->y = ascent - A;
                break;
            case JUSTIFY_BOTTOM:
                ewPtr->y = ascent + D - ewPtr->cavityHeight;
                break;
            default:
                ewPtr->y = ascent - (A - D + ewPtr->cavityHeight) / 2;
                break;
            }
            ewPtr->x = x;
            x = SaturatedAdd(x, ewPtr->cavityWidth);
            // Skips the place-holding space, whose width the cavity replaces.
            start = ewPtr->precedingTextEnd + 1;
        }
        // The last piece includes the newline, so its advance is part of the line's width.
        x = SaturatedAdd(x, TextWidth(htPtr, start, linePtr->textEnd + 1));
        // A layout that changes no size leaves the flag as it was, and the redraw then keeps its
        // offsets.
        if (x != linePtr->width || height != linePtr->height ||
            ascent != linePtr->baseline) {
            htPtr->flags |= TEXT_DIRTY;
        }
        linePtr->width = x;
        linePtr->height = height;
        linePtr->baseline = ascent;
        y = SaturatedAdd(y, height);
        maxWidth = std::max(maxWidth, x);
    }
    if (y != htPtr->worldHeight || maxWidth != htPtr->worldWidth) {
        htPtr->flags |= TEXT_DIRTY;
    }
    htPtr->worldHeight = y;
    htPtr->worldWidth = maxWidth;
}

// ---------------------------------------------------------------------------
// Loading.

const char *const traceElements[] = {"widget", "line", "file", "index"};

// Fills in an element of the global array htext just before a script reads it, so the values fit
// the moment the block runs. Only reads are traced, so storing the value does not come back here.
// A NULL return tells Tcl that the read may go on.
char *TextVarProc(ClientData clientData, Tcl_Interp *interp,
                  const char *name1, const char *name2, int)
{
    Htext *htPtr = (Htext *)clientData;
    if (name2 == nullptr) {
        return nullptr;
    }
    char buf[32];
    const char *value = nullptr;
    if (strcmp(name2, "widget") == 0) {
        value = (htPtr->tkwin != nullptr) ? Tk_PathName(htPtr->tkwin) : "";
    } else if (strcmp(name2, "line") == 0) {
        // The line being filled, counted from 0.
        snprintf(buf, sizeof(buf), "%d", std::max(htPtr->body.nLines - 1, 0));
        value = buf;
    } else if (strcmp(name2, "index") == 0) {
        // The last character stored so far. While a block runs this is its provisional character,
        // the place a window would take.
        snprintf(buf, sizeof(buf), "%d", NumChars(&htPtr->body) - 1);
        value = buf;
    } else if (strcmp(name2, "file") == 0) {
        value = (htPtr->fileName != nullptr) ? htPtr->fileName : "";
    }
    if (value != nullptr) {
        Tcl_SetVar2(interp, name1, name2, value, TCL_GLOBAL_ONLY);
    }
    return nullptr;
}

// The htext traces live exactly as long as one of these.
class TextVarTraces {
  public:
    TextVarTraces(Htext *htPtr) : htPtr_(htPtr) {}
    // Separate from the constructor so that a failure can be reported. It stops at the first trace
    // that fails, and the count tells the destructor how many there are to remove.
    int Install()
    {
        for (const char *element : traceElements) {
            if (Tcl_TraceVar2(htPtr_->interp, "htext", element,
                              TCL_GLOBAL_ONLY | TCL_TRACE_READS, TextVarProc,
                              htPtr_) != TCL_OK) {
                return TCL_ERROR;
            }
            installed_++;
        }
        return TCL_OK;
    }
    ~TextVarTraces()
    {
        for (int i = 0; i < installed_; i++) {
            Tcl_UntraceVar2(htPtr_->interp, "htext", traceElements[i],
                            TCL_GLOBAL_ONLY | TCL_TRACE_READS, TextVarProc,
                            htPtr_);
        }
    }
    // A copy would remove the same traces a second time.
    TextVarTraces(const TextVarTraces &) = delete;
    TextVarTraces &operator=(const TextVarTraces &) = delete;

  private:
    Htext *htPtr_;
    int installed_ = 0;
};

// Evaluates one command block while the text loads.
int EvalBlock(void *clientData, const char *command, int length)
{
    Htext *htPtr = (Htext *)clientData;
    Tcl_Interp *interp = htPtr->interp;
    // The command may destroy the widget. The hold keeps the record readable for the tests below,
    // and the NULL tkwin is noted before the hold ends.
    Tcl_Preserve(htPtr);
    int result = Tcl_EvalEx(interp, command, length, 0);
    bool gone = (htPtr->tkwin == nullptr);
    Tcl_Release(htPtr);
    if (result != TCL_OK) {
        return -1;
    }
    if (gone) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
                                     "the htext widget was destroyed while "
                                     "its text was loading",
                                     -1));
        return -1;
    }
    // The flag is used up here, so that a window appended by this block is not credited to the
    // next one.
    if (htPtr->flags & WIDGET_APPENDED) {
        htPtr->flags &= ~WIDGET_APPENDED;
        return 1;
    }
    return 0;
}

// Reads the whole file NAME into CONTENTS.
int ReadFile(Tcl_Interp *interp, const char *fileName, std::string *contents)
{
    FILE *f = Kez_OpenFile(interp, fileName, "r");
    if (f == nullptr) {
        return TCL_ERROR;
    }
    // The reported size serves for an early refusal and for reserving memory. The loop below still
    // reads to the end of the file, because a pipe has no such size and a file can grow meanwhile.
    struct stat st;
    if (fstat(fileno(f), &st) < 0) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("can't stat \"%s\": %s",
                                               fileName, strerror(errno)));
        fclose(f);
        return TCL_ERROR;
    }
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
        if ((unsigned long long)st.st_size >= (unsigned long long)INT_MAX) {
            Tcl_SetObjResult(interp,
                             Tcl_ObjPrintf("error reading \"%s\": %s",
                                           fileName, strerror(EFBIG)));
            fclose(f);
            return TCL_ERROR;
        }
        contents->reserve((size_t)st.st_size);
    }
    char buf[65536];
    for (;;) {
        size_t n = fread(buf, 1, sizeof(buf), f);
        if (n > 0) {
            // Positions in the text are ints, so a source of INT_MAX bytes or more is refused
            // while reading.
            if (contents->size() + n >= (size_t)INT_MAX) {
                Tcl_SetObjResult(interp,
                                 Tcl_ObjPrintf("error reading \"%s\": %s",
                                               fileName, strerror(EFBIG)));
                fclose(f);
                return TCL_ERROR;
            }
            contents->append(buf, n);
        }
        // A short read means either the end or an error, and ferror tells which.
        if (n < sizeof(buf)) {
            if (ferror(f)) {
                Tcl_SetObjResult(interp,
                                 Tcl_ObjPrintf("error reading \"%s\": %s",
                                               fileName, strerror(errno)));
                fclose(f);
                return TCL_ERROR;
            }
            break;
        }
    }
    fclose(f);
    return TCL_OK;
}

// Puts the view at the top with nothing selected. An empty placed range tells the next redraw that
// there are no earlier windows to move away, so this has to follow each change of the body.
void ResetView(Htext *htPtr)
{
    htPtr->first = 0;
    htPtr->last = htPtr->body.nLines - 1;
    htPtr->placedFirst = 0;
    htPtr->placedLast = -1;
    htPtr->xOffset = htPtr->yOffset = 0;
    htPtr->pendingX = htPtr->pendingY = 0;
    htPtr->worldWidth = htPtr->worldHeight = 0;
    htPtr->selFirst = htPtr->selLast = -1;
    htPtr->selAnchor = 0;
    htPtr->gotoLine = 0;
}

// Loads the text from -file or -text.  On failure the text is empty.
int LoadText(Htext *htPtr)
{
    Tcl_Interp *interp = htPtr->interp;
    // No other load may start until this one ends, on any path.
    struct LoadingFlag {
        // Clears the flag on every way out. It writes to the record at the very end, as ResetView
        // does further down, so callers must hold the record with Tcl_Preserve: HtextCmd and
        // HtextInstCmd both do.
        Htext *htPtr;
        ~LoadingFlag() { htPtr->flags &= ~LOADING; }
    } loadingFlag = {htPtr};
    htPtr->flags |= LOADING;
    Tcl_Preserve(htPtr);
    // Destroying the old windows runs their bindings, which may destroy this widget too. That is
    // tested before anything new is loaded.
    FreeText(htPtr);
    bool gone = (htPtr->tkwin == nullptr);
    Tcl_Release(htPtr);
    ResetView(htPtr);
    if (gone) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
                                     "the htext widget was destroyed while "
                                     "its text was loading",
                                     -1));
        return TCL_ERROR;
    }
    if (htPtr->fileName == nullptr && htPtr->text == nullptr) {
        return TCL_OK;
    }
    // A configure may come from inside a Tcl procedure. This makes the name htext in the blocks
    // mean the global array, which is where the traces are set.
    if (Tcl_Eval(interp, "global htext") != TCL_OK) {
        return TCL_ERROR;
    }
    std::string contents;
    const char *source;
    size_t length;
    if (htPtr->fileName != nullptr) {
        if (ReadFile(interp, htPtr->fileName, &contents) != TCL_OK) {
            return TCL_ERROR;
        }
        source = contents.data();
        length = contents.size();
    } else {
        source = htPtr->text;
        length = strlen(htPtr->text);
    }
    // The option's string may be replaced by a block: keep our own copy.
    if (source == htPtr->text) {
        contents.assign(source, length);
        source = contents.data();
    }
    int result;
    {
        // The inner scope ends the traces as soon as the scan is over, before the error path
        // destroys windows and so runs bindings.
        TextVarTraces traces(htPtr);
        result = traces.Install();
        if (result == TCL_OK) {
            Tcl_Preserve(htPtr);
            result = ScanSource(interp, &htPtr->body, source, length,
                                htPtr->specialChar, EvalBlock, htPtr);
            Tcl_Release(htPtr);
        }
    }
    if (result != TCL_OK) {
        // A failed load leaves no half-filled text. Windows that its earlier blocks embedded are
        // destroyed with it.
        FreeText(htPtr);
    }
    // Needed a second time: the blocks may have scrolled or selected in the unfinished text, and
    // the last line is known only now.
    ResetView(htPtr);
    return result;
}

// ---------------------------------------------------------------------------
// Configuration.

void BackgroundChangedProc(ClientData clientData)
{
    Htext *htPtr = (Htext *)clientData;
    if (htPtr->tkwin != nullptr) {
        htPtr->flags |= TEXT_DIRTY;
        EventuallyRedraw(htPtr);
    }
}

// The GC is shared and belongs to Tk: each one obtained here is given back with Tk_FreeGC. A font
// is named in it only when the font's class supplies an X font id.
GC TextGC(Htext *htPtr, XColor *color)
{
    XGCValues gcValues;
    unsigned long mask = GCForeground;
    gcValues.foreground = color->pixel;
    if (htPtr->font->fontClass->id != nullptr) {
        gcValues.font = htPtr->font->fontClass->id(htPtr->font);
        if (gcValues.font != None) {
            mask |= GCFont;
        }
    }
    return Tk_GetGC(htPtr->tkwin, mask, &gcValues);
}

// Whether any of the option words of OBJV names -text or -file.
bool NamesTextOption(int objc, Tcl_Obj *const *objv)
{
    // Option words stand at even places, their values between them. Abbreviations count from three
    // characters on, such as -te or -fi.
    for (int i = 0; i < objc; i += 2) {
        int length;
        const char *s = Tcl_GetStringFromObj(objv[i], &length);
        if (length >= 3 && (strncmp(s, "-text", length) == 0 ||
                            strncmp(s, "-file", length) == 0)) {
            return true;
        }
    }
    return false;
}

int ConfigureHtext(Tcl_Interp *interp, Htext *htPtr, int objc,
                   Tcl_Obj *const *objv, int flags)
{
    // A load started by a block would free the very body ScanSource is filling. Other options may
    // still be changed from a block.
    if ((htPtr->flags & LOADING) && NamesTextOption(objc, objv)) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("can't load the text of \"%s\" while "
                                       "its text is loading",
                                       Tk_PathName(htPtr->tkwin)));
        return TCL_ERROR;
    }
    if (Kez_ConfigureWidgetFromObj(interp, htPtr->tkwin, configSpecs, objc,
                                   objv, (char *)htPtr, flags) != TCL_OK) {
        return TCL_ERROR;
    }
    bool reload = Kez_ConfigModified(configSpecs, "-file", "-text",
                                     (char *)nullptr) != 0;
    if (Kez_ConfigModified(configSpecs, "-font", "-linespacing", "-file",
                           "-text", "-width", "-height", (char *)nullptr)) {
        htPtr->flags |= REQUEST_LAYOUT | TEXT_DIRTY;
    }
    // The new GC is fetched before the old one is released. Tk counts users of equal GCs, so an
    // unchanged one survives instead of being made again.
    GC newGC = TextGC(htPtr, htPtr->normalFg);
    if (htPtr->drawGC != nullptr) {
        Tk_FreeGC(htPtr->display, htPtr->drawGC);
    }
    htPtr->drawGC = newGC;
    newGC = TextGC(htPtr, htPtr->selFg);
    if (htPtr->selectGC != nullptr) {
        Tk_FreeGC(htPtr->display, htPtr->selectGC);
    }
    htPtr->selectGC = newGC;
    // The options accept 0, but scrolling needs a step of at least one pixel.
    htPtr->xScrollUnits = std::max(htPtr->xScrollUnits, 1);
    htPtr->yScrollUnits = std::max(htPtr->yScrollUnits, 1);
    Kez_Bg_SetChangedProc(htPtr->normalBg, BackgroundChangedProc, htPtr);
    Kez_Bg_SetChangedProc(htPtr->selBg, BackgroundChangedProc, htPtr);
    Kez_FontMetrics fm;
    GetMetrics(htPtr, &fm);
    // A new font may live where the old one did.
    htPtr->tableFont = nullptr;
    FillWidthTable(htPtr);
    // Runs at each configure, since the font may have changed: 40 lines at a line space of 17 ask
    // for 680 pixels. The product is formed as long and cut to the int range.
    if (htPtr->reqWidth.count > 0) {
        long w = (long)htPtr->reqWidth.count * Kez_TextWidth(htPtr->font, "0", 1);
        htPtr->reqWidth.pixels = (int)std::min(w, (long)INT_MAX);
    }
    if (htPtr->reqHeight.count > 0) {
        long h = (long)htPtr->reqHeight.count * fm.lineSpace;
        htPtr->reqHeight.pixels = (int)std::min(h, (long)INT_MAX);
    }
    // Loading comes last because the blocks may use the widget, which by now has its GCs, font
    // table and sizes. When a block or binding destroyed it, the result is still TCL_OK here, and
    // the callers test tkwin.
    if (reload) {
        if (LoadText(htPtr) != TCL_OK) {
            return TCL_ERROR;
        }
        if (htPtr->tkwin == nullptr) {
            return TCL_OK;
        }
    }
    EventuallyRedraw(htPtr);
    return TCL_OK;
}

// ---------------------------------------------------------------------------
// Display.

void DisplayText(ClientData clientData);

// However many changes are made before Tcl goes idle, they lead to one redraw. Nothing is
// scheduled for a destroyed widget.
void EventuallyRedraw(Htext *htPtr)
{
    if (htPtr->tkwin != nullptr && !(htPtr->flags & REDRAW_PENDING)) {
        htPtr->flags |= REDRAW_PENDING;
        Tcl_DoWhenIdle(DisplayText, htPtr);
    }
}

// The line holding the y coordinate Y of the laid-out text, or -1.
int LineSearch(Htext *htPtr, int y)
{
    int low = 0, high = htPtr->body.nLines - 1;
    while (low <= high) {
        int mid = low + (high - low) / 2;
        const HtextLine *l = htPtr->body.lines + mid;
        if (y < l->offset) {
            high = mid - 1;
        } else if (y >= (long)l->offset + l->height) {
            low = mid + 1;
        } else {
            return mid;
        }
    }
    return -1;
}

// The line holding character INDEX, or -1.
int IndexSearch(Htext *htPtr, int index)
{
    // Works on byte offsets, and a line's newline belongs to the line.
    int low = 0, high = htPtr->body.nLines - 1;
    while (low <= high) {
        int mid = low + (high - low) / 2;
        const HtextLine *l = htPtr->body.lines + mid;
        if (index < l->textStart) {
            high = mid - 1;
        } else if (index > l->textEnd) {
            low = mid + 1;
        } else {
            return mid;
        }
    }
    return -1;
}

// The server delivers this event in order with the exposures that window moves cause.
// HtextEventProc knows it by send_event and uses it as a bracket around them, so its area is of no
// interest.
void SendExpose(Htext *htPtr)
{
    XEvent event;
    memset(&event, 0, sizeof(event));
    event.type = Expose;
    event.xexpose.send_event = True;
    event.xexpose.display = htPtr->display;
    event.xexpose.window = Tk_WindowId(htPtr->tkwin);
    event.xexpose.width = 1;
    event.xexpose.height = 1;
    XSendEvent(htPtr->display, Tk_WindowId(htPtr->tkwin), False,
               ExposureMask, &event);
}

// Draws LENGTH bytes at X, Y (baseline), leaving out what lies left of the
// drawable: X coordinates are 16-bit, a long line's start is not.
void DrawChars(Htext *htPtr, Drawable drawable, GC gc, const char *text,
               int length, long x, int y, int limit)
{
    // Pieces of 64 characters are measured and passed over until the start is near the drawable.
    // With pieces of 450 pixels, a start at -10000 moves on by 14 of them to -3700.
    const char *p = text, *end = text + length;
    // Skips whole pieces that end left of the drawable.
    while (x < -4096 && p < end) {
        const char *q = p;
        for (int n = 0; n < 64 && q < end; n++) {
            q = Tcl_UtfNext(q);
        }
        // A sequence cut short at the end could carry the step past the text, so the piece is cut
        // back.
        if (q > end) {
            q = end;
        }
        int w = Kez_TextWidth(htPtr->font, p, (int)(q - p));
        if (x + w >= -1024) {
            break;
        }
        x += w;
        p = q;
    }
    if (p >= end || x > limit) {
        return;
    }
    // And what lies right of it, in the same pieces.
    const char *stop = p;
    // From -3700 and a drawable 500 wide, ten such pieces reach 800 and the rest of the line is
    // left out. The font is handed a bounded string however long the line is.
    long right = x;
    while (stop < end && right <= limit) {
        const char *q = stop;
        for (int n = 0; n < 64 && q < end; n++) {
            q = Tcl_UtfNext(q);
        }
        if (q > end) {
            q = end;
        }
        right += Kez_TextWidth(htPtr->font, stop, (int)(q - stop));
        stop = q;
    }
    htPtr->font->fontClass->draw(htPtr->display, drawable, gc, htPtr->font,
                                 Tk_Depth(htPtr->tkwin), 0.0f, p,
                                 (int)(stop - p), (int)x, y);
}

// Draws characters FIRST..LAST of LINEPTR at X (line top Y), the newline
// excluded; the part in the selection over the selection background.
// Draws the characters FIRST..LAST (byte offsets of characters, LAST
// included) of a line at X, its top at Y.
void DrawSegment(Htext *htPtr, Drawable drawable, HtextLine *linePtr, long x,
                 int y, int first, int last)
{
    TextBody *b = &htPtr->body;
    // Byte ranges from here on are half-open; the newline is not drawn.
    const int segEnd = CharEnd(b, last);
    const int textEnd = std::min(segEnd, linePtr->textEnd);
    int limit = Tk_Width(htPtr->tkwin);
    int baseline = y + linePtr->baseline;
    Kez_FontMetrics fm;
    GetMetrics(htPtr, &fm);
    int selFirst = htPtr->selFirst;
    // One past the last selected byte. It is looked up through CharEnd because selLast is only the
    // first byte of a character that may have several.
    int selEnd = (selFirst < 0) ? -1 : CharEnd(b, htPtr->selLast);
    if (selFirst < 0 || selEnd <= first || selFirst >= segEnd) {
        if (textEnd > first) {
            DrawChars(htPtr, drawable, htPtr->drawGC, b->text + first,
                      textEnd - first, x, baseline, limit);
        }
        return;
    }
    // The selection is cut to this piece. For a piece 10..19 and a selection 14..16, bytes 10 to
    // 13 are drawn plain, 14 to 16 in the selection color and 17 to 19 plain again.
    int s1 = std::max(selFirst, first), s2 = std::min(selEnd, segEnd);
    long selX = x + TextWidth(htPtr, first, s1);
    long selRight = selX + TextWidth(htPtr, s1, std::min(s2, textEnd));
    // The newline itself is selected, so the background runs on to the width of the widest line.
    if (s2 > linePtr->textEnd) {
        selRight = std::max(selRight, (long)htPtr->worldWidth - htPtr->xOffset);
    }
    // The rectangle is kept to 16 pixels beyond either side of the widget, which keeps its
    // coordinates small on very long lines.
    long left = std::max(selX, -16L), right = std::min(selRight, (long)limit + 16);
    if (right > left) {
        Kez_Bg_FillRectangle(htPtr->tkwin, drawable, htPtr->selBg, (int)left,
                             baseline - fm.ascent, (int)(right - left),
                             fm.lineSpace, htPtr->selBorderWidth,
                             TK_RELIEF_RAISED);
    }
    // The background went in first, so text drawn from here on lies over it.
    if (std::min(s1, textEnd) > first) {
        DrawChars(htPtr, drawable, htPtr->drawGC, b->text + first,
                  std::min(s1, textEnd) - first, x, baseline, limit);
    }
    if (std::min(s2, textEnd) > s1) {
        DrawChars(htPtr, drawable, htPtr->selectGC, b->text + s1,
                  std::min(s2, textEnd) - s1, selX, baseline, limit);
    }
    if (s2 < textEnd) {
        long afterX = selX + TextWidth(htPtr, s1, s2);
        DrawChars(htPtr, drawable, htPtr->drawGC, b->text + s2, textEnd - s2,
                  afterX, baseline, limit);
    }
}

// Draws one line at its place; *HELDPTR tells whether it holds windows.
// False when a binding of a placed window took the widget or its text.
bool DrawLine(Htext *htPtr, Drawable drawable, int lineNum, bool *heldPtr)
{
    // Walks the line as pairs of a text piece and a window, then draws the text after the last
    // window. X starts at the negative scroll offset and grows as long, since a line can be far
    // wider than X coordinates reach.
    HtextLine *linePtr = htPtr->body.lines + lineNum;
    int y = linePtr->offset - htPtr->yOffset;
    long x = -(long)htPtr->xOffset;
    int start = linePtr->textStart;
    for (Kez_ChainLink *l = Kez_Chain_FirstLink(linePtr->chain); l != nullptr;
         l = Kez_Chain_NextLink(l)) {
        EmbeddedWidget *ewPtr = (EmbeddedWidget *)Kez_Chain_GetValue(l);
        if (ewPtr->tkwin != nullptr) {
            // Placed before its text is drawn, because a binding may take the line away. On false
            // nothing of the line may be read any more.
            if (!PlaceWindow(htPtr, ewPtr, linePtr->offset)) {
                return false;
            }
            ewPtr->flags |= WIDGET_VISIBLE;
        }
        if (ewPtr->precedingTextEnd > start) {
            DrawSegment(htPtr, drawable, linePtr, x, y, start,
                        CharStart(&htPtr->body, ewPtr->precedingTextEnd - 1));
        }
        // Moves past the window even when it is lost, as its cavity is then 0 wide.
        x += ewPtr->precedingTextWidth + ewPtr->cavityWidth;
        start = ewPtr->precedingTextEnd + 1;
    }
    if (start <= linePtr->textEnd) {
        DrawSegment(htPtr, drawable, linePtr, x, y, start, linePtr->textEnd);
    }
    *heldPtr = Kez_Chain_GetLength(linePtr->chain) > 0;
    return true;
}

void DisplayText(ClientData clientData)
{
    Htext *htPtr = (Htext *)clientData;
    // Cleared first, so that scripts run further down can schedule another redraw.
    htPtr->flags &= ~REDRAW_PENDING;
    Tk_Window tkwin = htPtr->tkwin;
    if (tkwin == nullptr) {
        return;
    }
    // Scroll commands and the bindings of the placed windows run scripts.
    Tcl_Preserve(htPtr);
    Tcl_Preserve(htPtr->interp);
    // Ends both holds on each return path, in the reverse order of taking them.
    struct Release {
        Htext *htPtr;
        Tcl_Interp *interp;
        ~Release()
        {
            Tcl_Release(interp);
            Tcl_Release(htPtr);
        }
    } release{htPtr, htPtr->interp};
    // The layout has to come before the size request, which depends on the size of the text.
    if (htPtr->flags & REQUEST_LAYOUT) {
        ComputeLayout(htPtr);
    }
    htPtr->lastWidth = Tk_Width(tkwin);
    htPtr->lastHeight = Tk_Height(tkwin);
    int width = (htPtr->reqWidth.pixels > 0)
                    ? htPtr->reqWidth.pixels
                    : std::min(htPtr->maxWidth, htPtr->worldWidth);
    int height = (htPtr->reqHeight.pixels > 0)
                     ? htPtr->reqHeight.pixels
                     : std::min(htPtr->maxHeight, htPtr->worldHeight);
    // A window's sides are 16-bit on the wire.
    width = std::max(1, std::min(width, 32767));
    height = std::max(1, std::min(height, 32767));
    // After asking for a new size nothing is drawn: the geometry manager may grant another one, so
    // the work is put off to the next idle call. REQUEST_LAYOUT stays set, and relative window
    // sizes are then worked out for the size granted.
    if (width != Tk_ReqWidth(tkwin) || height != Tk_ReqHeight(tkwin)) {
        Tk_GeometryRequest(tkwin, width, height);
        EventuallyRedraw(htPtr);
        return;
    }
    if (!Tk_IsMapped(tkwin)) {
        return;
    }
    htPtr->flags &= ~REQUEST_LAYOUT;
    // The layout is current now, so the line's offset can be trusted. A line number the text no
    // longer has is ignored.
    if (htPtr->flags & GOTO_PENDING) {
        if (htPtr->gotoLine >= 0 && htPtr->gotoLine < htPtr->body.nLines) {
            htPtr->pendingY = htPtr->body.lines[htPtr->gotoLine].offset;
        }
        htPtr->flags &= ~GOTO_PENDING;
    }
    // Only the sign matters: 0 or more means the view moves down the text or stays, and lines are
    // then drawn from the top.
    long delta = (long)htPtr->pendingY - htPtr->yOffset;
    int winWidth = Tk_Width(tkwin), winHeight = Tk_Height(tkwin);
    int oldFirst = htPtr->placedFirst, oldLast = htPtr->placedLast;
    if (htPtr->flags & TEXT_DIRTY) {
        htPtr->xOffset = Kez_AdjustViewport(htPtr->pendingX, htPtr->worldWidth,
                                            winWidth, htPtr->xScrollUnits,
                                            KEZ_SCROLL_MODE_LISTBOX);
        htPtr->yOffset = Kez_AdjustViewport(htPtr->pendingY,
                                            htPtr->worldHeight, winHeight,
                                            htPtr->yScrollUnits,
                                            KEZ_SCROLL_MODE_LISTBOX);
        // The scroll command is a script. After each one the widget may be gone, so tkwin is
        // tested before going on.
        if (htPtr->xScrollCmdObjPtr != nullptr) {
            Kez_UpdateScrollbar(htPtr->interp, htPtr->xScrollCmdObjPtr,
                                htPtr->xOffset,
                                SaturatedAdd(htPtr->xOffset, winWidth),
                                htPtr->worldWidth);
            if (htPtr->tkwin == nullptr) {
                return;
            }
        }
        if (htPtr->yScrollCmdObjPtr != nullptr) {
            Kez_UpdateScrollbar(htPtr->interp, htPtr->yScrollCmdObjPtr,
                                htPtr->yOffset,
                                SaturatedAdd(htPtr->yOffset, winHeight),
                                htPtr->worldHeight);
            if (htPtr->tkwin == nullptr) {
                return;
            }
        }
        if (htPtr->flags & REQUEST_LAYOUT) {
            // A scroll command changed the text: the redraw it scheduled
            // lays it out first.
            EventuallyRedraw(htPtr);
            return;
        }
        if (htPtr->body.nLines == 0) {
            htPtr->first = 0;
            htPtr->last = -1;
        } else {
            int first = LineSearch(htPtr, htPtr->yOffset);
            if (first < 0) {
                Kez_Warn("internal error: First position not found `%d'\n",
                         htPtr->yOffset);
                return;
            }
            // The last pixel row in view. When it lies below the text, the last line is also the
            // last visible one.
            long bottom = (long)htPtr->yOffset + winHeight - 1;
            int last = (bottom >= htPtr->worldHeight)
                           ? htPtr->body.nLines - 1
                           : LineSearch(htPtr, (int)bottom);
            if (last < 0) {
                Kez_Warn("internal error: Last position not found `%d'\n",
                         (int)bottom);
                return;
            }
            htPtr->first = first;
            htPtr->last = last;
        }
    }
    // The scroll commands may have changed the text; keep inside it.
    if (htPtr->body.nLines == 0) {
        htPtr->first = 0;
        htPtr->last = -1;
    } else {
        htPtr->first = std::max(0, std::min(htPtr->first,
                                            htPtr->body.nLines - 1));
        htPtr->last = std::min(htPtr->last, htPtr->body.nLines - 1);
    }
    oldLast = std::min(oldLast, htPtr->body.nLines - 1);
    const unsigned long epoch = htPtr->textEpoch;
    // A binding that took the text (or the widget) ends this redraw; the
    // second synthetic exposure still closes the first one's band.
    auto stopped = [&]() {
        if (htPtr->tkwin == nullptr) {
            return;
        }
        SendExpose(htPtr);
        htPtr->flags |= REQUEST_LAYOUT | TEXT_DIRTY;
        EventuallyRedraw(htPtr);
    };
    SendExpose(htPtr);
    // Visits only the lines that had windows in view last time and have left it since. Placing
    // those windows with the new offsets moves them out of sight.
    for (int i = std::max(oldFirst, 0); i <= oldLast; i++) {
        if (i >= htPtr->first && i <= htPtr->last) {
            continue;
        }
        HtextLine *linePtr = htPtr->body.lines + i;
        for (Kez_ChainLink *l = Kez_Chain_FirstLink(linePtr->chain);
             l != nullptr; l = Kez_Chain_NextLink(l)) {
            EmbeddedWidget *ewPtr = (EmbeddedWidget *)Kez_Chain_GetValue(l);
            if (!PlaceWindow(htPtr, ewPtr, linePtr->offset)) {
                return stopped();
            }
            ewPtr->flags &= ~WIDGET_VISIBLE;
        }
    }
    htPtr->placedFirst = htPtr->first;
    htPtr->placedLast = htPtr->last;
    if (winWidth < 1 || winHeight < 1) {
        htPtr->flags &= ~TEXT_DIRTY;
        return;
    }
    Pixmap pixmap = Kez_GetPixmapAbortOnError(htPtr->display,
                                              Tk_WindowId(tkwin), winWidth,
                                              winHeight, Tk_Depth(tkwin),
                                              __LINE__, __FILE__);
    // The origin moves with the scroll offset, so a tiled background scrolls along with the text.
    // Otherwise the tiles stay fixed to the window.
    if (htPtr->tileOffset) {
        Kez_Bg_SetOrigin(tkwin, htPtr->normalBg, -htPtr->xOffset,
                         -htPtr->yOffset);
    } else {
        Kez_Bg_SetOrigin(tkwin, htPtr->normalBg, 0, 0);
    }
    Kez_Bg_FillRectangle(tkwin, pixmap, htPtr->normalBg, 0, 0, winWidth,
                         winHeight, 0, TK_RELIEF_FLAT);
    GC copyGC = htPtr->drawGC;
    // A full redraw is copied once at the end. Otherwise each line that holds windows is copied as
    // soon as it is drawn, which keeps the text in step with windows already moved.
    bool whole = (htPtr->flags & TEXT_DIRTY) != 0;
    int copied = (delta >= 0) ? 0 : winHeight; // Edge of the copied band.
    auto copyBand = [&](int y1, int y2) {
        y1 = std::max(y1, 0);
        y2 = std::min(y2, winHeight);
        if (y2 > y1) {
            XCopyArea(htPtr->display, pixmap, Tk_WindowId(tkwin), copyGC, 0,
                      y1, (unsigned)winWidth, (unsigned)(y2 - y1), 0, y1);
        }
    };
    if (htPtr->first <= htPtr->last) {
        for (int k = 0; k <= htPtr->last - htPtr->first; k++) {
            // Lines are drawn in the direction of the scroll: downwards from the top, or upwards
            // from the bottom.
            int i = (delta >= 0) ? htPtr->first + k : htPtr->last - k;
            bool held = false;
            if (!DrawLine(htPtr, pixmap, i, &held) ||
                !TextStands(htPtr, epoch)) {
                Tk_FreePixmap(htPtr->display, pixmap);
                return stopped();
            }
            if (held && !whole) {
                const HtextLine *l = htPtr->body.lines + i;
                long top = (long)l->offset - htPtr->yOffset;
                long bottom = top + l->height;
                // COPIED marks how far the window is up to date. Going down with a window line at
                // 40..80, the band 0..80 is copied and the next starts at 80. Going up, the edge
                // moves from the bottom towards 0.
                if (delta >= 0) {
                    copyBand(copied, (int)std::min(bottom, (long)winHeight));
                    copied = (int)std::min(bottom, (long)winHeight);
                } else {
                    copyBand((int)std::max(top, 0L), copied);
                    copied = (int)std::max(top, 0L);
                }
            }
        }
    }
    // Whatever the bands did not reach follows here.
    if (whole) {
        copyBand(0, winHeight);
    } else if (delta >= 0) {
        copyBand(copied, winHeight);
    } else {
        copyBand(0, copied);
    }
    Tk_FreePixmap(htPtr->display, pixmap);
    // Closes the bracket opened by the first synthetic exposure, after which real exposures count
    // again.
    SendExpose(htPtr);
    htPtr->flags &= ~TEXT_DIRTY;
}

// ---------------------------------------------------------------------------
// Selection.

int SelectionProc(ClientData clientData, int offset, char *buffer,
                  int maxBytes)
{
    // Tk fetches the selection in pieces, each call naming the offset where its piece starts. A
    // selection of 10 bytes with room for 4 gives 4, 4 and 2. A result of -1 refuses the request
    // when nothing is selected or the export is switched off.
    Htext *htPtr = (Htext *)clientData;
    if (htPtr->selFirst < 0 || !htPtr->exportSelection) {
        return -1;
    }
    // The selection may lie past an empty text.
    TextBody *b = &htPtr->body;
    long end = (htPtr->selFirst < b->nBytes) ? CharEnd(b, htPtr->selLast) : 0;
    long first = (long)htPtr->selFirst + offset;
    long available = end - first;
    // A selection shrunk between two requests has nothing left.
    if (available <= 0 || offset < 0) {
        buffer[0] = '\0';
        return 0;
    }
    int count = (int)std::min(available, (long)maxBytes);
    memcpy(buffer, htPtr->body.text + first, (size_t)count);
    // Tk's buffer has room for this null byte beyond maxBytes.
    buffer[count] = '\0';
    return count;
}

void LostSelectionProc(ClientData clientData)
{
    Htext *htPtr = (Htext *)clientData;
    // Another owner has taken PRIMARY, so the highlight goes too. A widget that does not export
    // keeps its own selection.
    if (htPtr->selFirst >= 0 && htPtr->exportSelection) {
        htPtr->selFirst = htPtr->selLast = -1;
        EventuallyRedraw(htPtr);
    }
}

// ---------------------------------------------------------------------------
// Events and destruction.

void FreeHtext(char *data)
{
    Htext *htPtr = (Htext *)data;
    // The text goes first: ForgetWindow deletes entries of widgetTable, so the table has to
    // outlive the windows.
    FreeText(htPtr);
    if (htPtr->drawGC != nullptr) {
        Tk_FreeGC(htPtr->display, htPtr->drawGC);
    }
    if (htPtr->selectGC != nullptr) {
        Tk_FreeGC(htPtr->display, htPtr->selectGC);
    }
    Kez_FreeOptions(configSpecs, (char *)htPtr, htPtr->display, 0);
    Kez_DeleteHashTable(&htPtr->widgetTable);
    Kez_Free(htPtr);
}

void HtextEventProc(ClientData clientData, XEvent *eventPtr)
{
    Htext *htPtr = (Htext *)clientData;
    switch (eventPtr->type) {
    case ConfigureNotify:
        // DisplayText recorded the width it worked with. An event that leaves the width alone,
        // such as a move, schedules nothing here.
        if (htPtr->lastWidth != Tk_Width(htPtr->tkwin)) {
            htPtr->flags |= REQUEST_LAYOUT | TEXT_DIRTY;
            EventuallyRedraw(htPtr);
        }
        break;
    case Expose:
        if (eventPtr->xexpose.send_event) {
            // The first synthetic event of a pair switches the ignoring on and the second switches
            // it off.
            htPtr->flags ^= IGNORE_EXPOSURES;
        } else if (eventPtr->xexpose.count == 0 &&
                   !(htPtr->flags & IGNORE_EXPOSURES)) {
            htPtr->flags |= TEXT_DIRTY;
            EventuallyRedraw(htPtr);
        }
        break;
    case DestroyNotify:
        if (htPtr->tkwin == nullptr) {
            break;
        }
        KezReleaseContainer(htPtr->tkwin, "htext");
        htPtr->tkwin = nullptr;
        if (htPtr->cmdToken != nullptr) {
            // The token is cleared before the command is deleted, because the deletion calls
            // HtextCmdDeletedProc, which would otherwise destroy the window again.
            Tcl_Command token = htPtr->cmdToken;
            htPtr->cmdToken = nullptr;
            Tcl_DeleteCommandFromToken(htPtr->interp, token);
        }
        if (htPtr->flags & REDRAW_PENDING) {
            // The idle call holds a bare pointer to the record, so it is withdrawn before the
            // record can be freed.
            Tcl_CancelIdleCall(DisplayText, htPtr);
            htPtr->flags &= ~REDRAW_PENDING;
        }
        // The record goes now, or when the last Tcl_Preserve further up the stack ends.
        Tcl_EventuallyFree(htPtr, FreeHtext);
        break;
    default:
        break;
    }
}

// The way in when the command is deleted first. It clears the token, so that the DestroyNotify
// caused here does not delete the command again, and leaves the rest of the cleaning up to
// HtextEventProc.
void HtextCmdDeletedProc(ClientData clientData)
{
    Htext *htPtr = (Htext *)clientData;
    if (htPtr->cmdToken == nullptr) {
        return;
    }
    htPtr->cmdToken = nullptr;
    if (htPtr->tkwin != nullptr) {
        Tk_DestroyWindow(htPtr->tkwin);
    }
}

// ---------------------------------------------------------------------------
// Indices.

const char *PathOf(Htext *htPtr)
{
    return Tk_PathName(htPtr->tkwin);
}

int BadIndex(Tcl_Interp *interp, const char *string)
{
    Tcl_SetObjResult(interp,
                     Tcl_ObjPrintf("bad index \"%s\": should be one of the "
                                   "following: anchor, sel.first, sel.last, "
                                   "page.bottom, page.top, @x,y, index, "
                                   "line.char",
                                   string));
    return TCL_ERROR;
}

// The character of the piece FIRST..LAST (drawn from X0) under X.
int CharAt(Htext *htPtr, int first, int last, long x0, long x)
{
    if (last < first) {
        return std::max(first, 0);
    }
    // Bisection over prefix widths: the first character whose end lies
    // beyond x.  Bounds are characters' first bytes.
    TextBody *b = &htPtr->body;
    int low = first, high = last;
    while (low < high) {
        int mid = CharStart(b, low + (high - low) / 2);
        int midEnd = CharEnd(b, mid);
        // With 7-pixel characters 10..14 drawn from 0, x 20 gives character 12, which covers 14 to
        // 21. An x beyond the piece gives its last character.
        if (x0 + TextWidth(htPtr, first, midEnd) > x) {
            high = mid;
        } else {
            low = midEnd;
        }
    }
    return low;
}

int IndexAtPoint(Htext *htPtr, const char *string, int *indexPtr)
{
    int x, y;
    if (Kez_GetXY(htPtr->interp, htPtr->tkwin, string, &x, &y) != TCL_OK) {
        return TCL_ERROR;
    }
    // From window to text coordinates. A point above the text takes the first visible line and one
    // below it the last visible line, so dragging past the edge still finds a character.
    long wy = (long)y + htPtr->yOffset;
    int lineNum;
    if (wy < 0) {
        lineNum = htPtr->first;
    } else if (wy >= htPtr->worldHeight) {
        lineNum = htPtr->last;
    } else {
        lineNum = LineSearch(htPtr, (int)wy);
    }
    if (lineNum < 0 || lineNum >= htPtr->body.nLines) {
        Tcl_SetObjResult(htPtr->interp,
                         Tcl_ObjPrintf("can't find line at \"%s\"", string));
        return TCL_ERROR;
    }
    HtextLine *linePtr = htPtr->body.lines + lineNum;
    long wx = std::max(0L, std::min((long)x + htPtr->xOffset,
                                    (long)htPtr->worldWidth));
    long px = 0;
    int start = linePtr->textStart;
    for (Kez_ChainLink *l = Kez_Chain_FirstLink(linePtr->chain); l != nullptr;
         l = Kez_Chain_NextLink(l)) {
        // Walks the same pieces as DrawLine, with the widths the last layout stored. They are
        // compared with a point already cut to the text's width.
        EmbeddedWidget *ewPtr = (EmbeddedWidget *)Kez_Chain_GetValue(l);
        long pieceEnd = px + ewPtr->precedingTextWidth + ewPtr->cavityWidth;
        if (wx < pieceEnd) {
            if (wx >= px + ewPtr->precedingTextWidth) {
                // Over the cavity: the window's place-holding character.
                *indexPtr = std::max(ewPtr->precedingTextEnd, 0);
            } else {
                int last = (ewPtr->precedingTextEnd > start)
                               ? CharStart(&htPtr->body,
                                           ewPtr->precedingTextEnd - 1)
                               : start - 1;
                *indexPtr = CharAt(htPtr, start, last, px, wx);
            }
            return TCL_OK;
        }
        px = pieceEnd;
        start = ewPtr->precedingTextEnd + 1;
    }
    *indexPtr = CharAt(htPtr, start, linePtr->textEnd, px, wx);
    return TCL_OK;
}

// Turns the textual forms of an index into the byte offset of a character, while numbers in the
// string count characters. Out-of-range numbers are brought to the nearest character, and an empty
// text gives 0, so callers that read the text have to test for emptiness themselves.
int GetIndex(Htext *htPtr, Tcl_Obj *objPtr, int *indexPtr)
{
    Tcl_Interp *interp = htPtr->interp;
    int length;
    const char *string = Tcl_GetStringFromObj(objPtr, &length);
    TextBody *b = &htPtr->body;
    int nChars = NumChars(b);
    int index;
    char c = string[0];
    if (c == 'a' && strncmp(string, "anchor", length) == 0) {
        index = htPtr->selAnchor;
    } else if (c == 's' && length >= 5 &&
               (strncmp(string, "sel.first", length) == 0 ||
                strncmp(string, "sel.last", length) == 0)) {
        if (htPtr->selFirst < 0) {
            Tcl_SetObjResult(interp,
                             Tcl_ObjPrintf("bad index \"%s\": nothing "
                                           "selected in \"%s\"",
                                           string, PathOf(htPtr)));
            return TCL_ERROR;
        }
        index = (string[4] == 'f') ? htPtr->selFirst : htPtr->selLast;
    } else if (c == 'p' && length >= 6 &&
               strncmp(string, "page.top", length) == 0) {
        index = (htPtr->body.nLines > 0 && htPtr->first >= 0 &&
                 htPtr->first < htPtr->body.nLines)
                    ? htPtr->body.lines[htPtr->first].textStart
                    : 0;
    } else if (c == 'p' && length >= 6 &&
               strncmp(string, "page.bottom", length) == 0) {
        index = (htPtr->body.nLines > 0 && htPtr->last >= 0 &&
                 htPtr->last < htPtr->body.nLines)
                    ? htPtr->body.lines[htPtr->last].textEnd
                    : 0;
    } else if (c == '@') {
        if (htPtr->body.nLines == 0) {
            index = 0;
        } else if (IndexAtPoint(htPtr, string, &index) != TCL_OK) {
            return TCL_ERROR;
        }
    } else if (strchr(string, '.') != nullptr) {
        std::string lineStr(string, strchr(string, '.') - string);
        const char *charStr = strchr(string, '.') + 1;
        int lineNum;
        if (lineStr == "end") {
            lineNum = htPtr->body.nLines - 1;
        } else if (Tcl_GetInt(nullptr, lineStr.c_str(), &lineNum) != TCL_OK) {
            return BadIndex(interp, string);
        }
        bool charEnd = (strcmp(charStr, "end") == 0);
        int charNum = 0;
        if (!charEnd && charStr[0] != '\0' &&
            Tcl_GetInt(nullptr, charStr, &charNum) != TCL_OK) {
            return BadIndex(interp, string);
        }
        if (htPtr->body.nLines == 0) {
            index = 0;
        } else {
            lineNum = std::max(0, std::min(lineNum, htPtr->body.nLines - 1));
            const HtextLine *l = htPtr->body.lines + lineNum;
            if (charEnd) {
                index = l->textEnd;
            } else {
                charNum = std::max(charNum, 0);
                // With a line that starts at character 40, "3.5" means character 45. A number
                // beyond the line stops at its newline, so the result stays in the line.
                long i = (long)CharOfByte(b, l->textStart) + charNum;
                index = ByteOfChar(
                    b, (int)std::min(i, (long)CharOfByte(b, l->textEnd)));
            }
        }
    } else if (c == 'e' && strcmp(string, "end") == 0) {
        // The last character, which is a newline once a text is loaded.
        index = ByteOfChar(b, nChars - 1);
    } else if (Tcl_GetInt(nullptr, string, &index) == TCL_OK) {
        index = ByteOfChar(b, std::max(0, std::min(index, nChars - 1)));
    } else {
        return BadIndex(interp, string);
    }
    if (nChars == 0) {
        index = 0;
    }
    *indexPtr = std::max(index, 0);
    return TCL_OK;
}

// ---------------------------------------------------------------------------
// Operations.

#define HT_OP_ARGS Htext *htPtr, Tcl_Interp *interp, int objc, \
    Tcl_Obj *const *objv
// The type the handlers really have. The table stores them cast to Kez_Op, and HtextInstCmd casts
// back before the call.
typedef int (HtextOpProc)(HT_OP_ARGS);

int AppendOp(HT_OP_ARGS)
{
    const char *name = Tcl_GetString(objv[2]);
    Tk_Window tkwin = Tk_NameToWindow(interp, name, htPtr->tkwin);
    if (tkwin == nullptr) {
        return TCL_ERROR;
    }
    // Only direct children are taken: the window is placed in coordinates of the htext window.
    if (Tk_Parent(tkwin) != htPtr->tkwin) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("parent window of \"%s\" must "
                                               "be \"%s\"",
                                               name, PathOf(htPtr)));
        return TCL_ERROR;
    }
    int isNew;
    // Creating the entry doubles as the test for a window appended earlier.
    Kez_HashEntry *hPtr =
        Kez_CreateHashEntry(&htPtr->widgetTable, (char *)tkwin, &isNew);
    if (!isNew) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("\"%s\" is already appended "
                                               "to %s",
                                               name, PathOf(htPtr)));
        return TCL_ERROR;
    }
    EmbeddedWidget *ewPtr =
        (EmbeddedWidget *)Kez_AssertCalloc(1, sizeof(EmbeddedWidget));
    ewPtr->htPtr = htPtr;
    ewPtr->tkwin = tkwin;
    // Starting values for the options flagged NOSET, besides those that are 0 in fresh memory.
    ewPtr->anchor = TK_ANCHOR_CENTER;
    ewPtr->justify = JUSTIFY_CENTER;
    ewPtr->fill = KEZ_FILL_NONE;
    ewPtr->hashPtr = hPtr;
    Kez_SetHashValue(hPtr, ewPtr);
    Tk_ManageGeometry(tkwin, &htextMgrInfo, ewPtr);
    Tk_CreateEventHandler(tkwin, StructureNotifyMask, EmbeddedEventProc,
                          ewPtr);
    // A bad option does not undo the append. Tk already holds the record's address, so it is
    // linked into its line below, where FreeText finds it, and the error is returned at the end.
    int result = Kez_ConfigureWidgetFromObj(interp, tkwin, widgetConfigSpecs,
                                            objc - 3, objv + 3, (char *)ewPtr,
                                            0);
    TextBody *b = &htPtr->body;
    // The text may have no line yet, and the record needs one whose chain can own it.
    if (b->nLines == 0) {
        StartLine(b, 0);
    }
    HtextLine *linePtr = b->lines + b->nLines - 1;
    if (linePtr->chain == nullptr) {
        linePtr->chain = Kez_Chain_Create();
    }
    Kez_Chain_Append(linePtr->chain, ewPtr);
    // While a block runs this is the offset of its provisional character, which ScanSource turns
    // into the window's space.
    ewPtr->precedingTextEnd = linePtr->textEnd;
    htPtr->flags |= WIDGET_APPENDED | REQUEST_LAYOUT;
    EventuallyRedraw(htPtr);
    return result;
}

int GetEmbedded(Htext *htPtr, Tcl_Obj *objPtr, EmbeddedWidget **ewPtrPtr)
{
    Tcl_Interp *interp = htPtr->interp;
    Tk_Window tkwin =
        Tk_NameToWindow(interp, Tcl_GetString(objPtr), htPtr->tkwin);
    if (tkwin == nullptr) {
        return TCL_ERROR;
    }
    Kez_HashEntry *hPtr = Kez_FindHashEntry(&htPtr->widgetTable, (char *)tkwin);
    if (hPtr == nullptr) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("window \"%s\" is not managed by "
                                       "\"%s\"",
                                       Tcl_GetString(objPtr), PathOf(htPtr)));
        return TCL_ERROR;
    }
    *ewPtrPtr = (EmbeddedWidget *)Kez_GetHashValue(hPtr);
    return TCL_OK;
}

int CgetOp(HT_OP_ARGS)
{
    // Four words name an embedded window and its option, three an option of the widget.
    if (objc == 4) {
        EmbeddedWidget *ewPtr;
        if (GetEmbedded(htPtr, objv[2], &ewPtr) != TCL_OK) {
            return TCL_ERROR;
        }
        return Kez_ConfigureValueFromObj(interp, ewPtr->tkwin,
                                         widgetConfigSpecs, (char *)ewPtr,
                                         objv[3], 0);
    }
    return Kez_ConfigureValueFromObj(interp, htPtr->tkwin, configSpecs,
                                     (char *)htPtr, objv[2], 0);
}

int ConfigureOp(HT_OP_ARGS)
{
    // Path names begin with a dot and options with a dash, so the first character tells an
    // embedded window from an option of the widget.
    if (objc > 2 && Tcl_GetString(objv[2])[0] == '.') {
        EmbeddedWidget *ewPtr;
        if (GetEmbedded(htPtr, objv[2], &ewPtr) != TCL_OK) {
            return TCL_ERROR;
        }
        // No option or just one is a query, while more words set values.
        if (objc <= 4) {
            return Kez_ConfigureInfoFromObj(
                interp, ewPtr->tkwin, widgetConfigSpecs, (char *)ewPtr,
                (objc == 4) ? objv[3] : nullptr, 0);
        }
        int result = Kez_ConfigureWidgetFromObj(
            interp, ewPtr->tkwin, widgetConfigSpecs, objc - 3, objv + 3,
            (char *)ewPtr, KEZ_OPT_OBJV_ONLY);
        htPtr->flags |= REQUEST_LAYOUT;
        EventuallyRedraw(htPtr);
        return result;
    }
    if (objc <= 3) {
        return Kez_ConfigureInfoFromObj(interp, htPtr->tkwin, configSpecs,
                                        (char *)htPtr,
                                        (objc == 3) ? objv[2] : nullptr, 0);
    }
    int result = ConfigureHtext(interp, htPtr, objc - 2, objv + 2,
                                KEZ_OPT_OBJV_ONLY);
    // ConfigureHtext returns TCL_OK for a widget destroyed during its load. Here that becomes an
    // error, as no widget is left to report on.
    if (result == TCL_OK && htPtr->tkwin == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
                                     "the htext widget was destroyed while "
                                     "it was configured",
                                     -1));
        return TCL_ERROR;
    }
    return result;
}

int LineError(Htext *htPtr, int index)
{
    Tcl_SetObjResult(htPtr->interp,
                     Tcl_ObjPrintf("can't determine line number from "
                                   "index \"%d\"",
                                   CharOfByte(&htPtr->body, index)));
    return TCL_ERROR;
}

int GotolineOp(HT_OP_ARGS)
{
    if (objc == 2) {
        Tcl_SetObjResult(interp, Tcl_NewIntObj(htPtr->first));
        return TCL_OK;
    }
    int index;
    if (GetIndex(htPtr, objv[2], &index) != TCL_OK) {
        return TCL_ERROR;
    }
    int line = IndexSearch(htPtr, index);
    if (line < 0) {
        return LineError(htPtr, index);
    }
    htPtr->gotoLine = line;
    htPtr->flags |= TEXT_DIRTY;
    if (line != htPtr->first) {
        // Only the line is noted. DisplayText finds its pixel offset after any layout that is
        // still due.
        htPtr->flags |= GOTO_PENDING;
        EventuallyRedraw(htPtr);
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(line));
    return TCL_OK;
}

int IndexOp(HT_OP_ARGS)
{
    (void)objc;
    int index;
    if (GetIndex(htPtr, objv[2], &index) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(CharOfByte(&htPtr->body, index)));
    return TCL_OK;
}

int LineposOp(HT_OP_ARGS)
{
    (void)objc;
    int index;
    if (GetIndex(htPtr, objv[2], &index) != TCL_OK) {
        return TCL_ERROR;
    }
    // Without text there may be no line for IndexSearch to find, so the answer is fixed.
    if (htPtr->body.nBytes == 0) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("0.0", -1));
        return TCL_OK;
    }
    int line = IndexSearch(htPtr, index);
    if (line < 0) {
        return LineError(htPtr, index);
    }
    const HtextLine *l = htPtr->body.lines + line;
    TextBody *b = &htPtr->body;
    int start = CharOfByte(b, l->textStart);
    // Both parts count from 0, and the offset counts characters rather than bytes. With a line
    // that starts at character 40, character 45 is at offset 5.
    int offset = std::min(CharOfByte(b, index), CharOfByte(b, l->textEnd)) -
                 start;
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("%d.%d", line, offset));
    return TCL_OK;
}

int RangeOp(HT_OP_ARGS)
{
    // Without arguments the range is the selection, or the whole text when nothing is selected.
    // Both ends belong to it, so CharEnd takes in the whole last character.
    int first = (htPtr->selFirst >= 0) ? htPtr->selFirst : 0;
    int last = (htPtr->selFirst >= 0) ? htPtr->selLast
                                      : std::max(htPtr->body.nBytes - 1, 0);
    if (objc > 2 && GetIndex(htPtr, objv[2], &first) != TCL_OK) {
        return TCL_ERROR;
    }
    if (objc > 3 && GetIndex(htPtr, objv[3], &last) != TCL_OK) {
        return TCL_ERROR;
    }
    if (last < first) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
                                     "first index is greater than last", -1));
        return TCL_ERROR;
    }
    if (htPtr->body.nBytes == 0) {
        return TCL_OK;
    }
    TextBody *b = &htPtr->body;
    Tcl_SetObjResult(interp, Tcl_NewStringObj(b->text + first,
                                              CharEnd(b, last) - first));
    return TCL_OK;
}

// Keeps the view offset OFFSET inside the text; resets the anchor when not.
void ScanAxis(int *offsetPtr, int *anchorPtr, int *markPtr, int point,
              int world, int units)
{
    // The view moves 10 pixels for each pixel of the pointer. Marked at 50 with offset 200, a drag
    // to 40 gives 300. At either edge mark and anchor start over at the present point, so turning
    // back moves the view at once.
    long offset = (long)*markPtr + 10L * ((long)*anchorPtr - point);
    if (offset < 0) {
        offset = 0;
        *markPtr = 0;
        *anchorPtr = point;
    } else if (offset >= world) {
        offset = std::max(world - units, 0);
        *markPtr = (int)offset;
        *anchorPtr = point;
    }
    *offsetPtr = (int)offset;
}

int ScanOp(HT_OP_ARGS)
{
    (void)objc;
    int x, y;
    if (Kez_GetXY(interp, htPtr->tkwin, Tcl_GetString(objv[3]), &x, &y) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    int length;
    const char *oper = Tcl_GetStringFromObj(objv[2], &length);
    if (oper[0] == 'm' && strncmp(oper, "mark", length) == 0) {
        // Notes where the pointer and the view are. Each dragto is measured from here, not from
        // the drag before it.
        htPtr->scanAnchorX = x;
        htPtr->scanAnchorY = y;
        htPtr->scanX = htPtr->xOffset;
        htPtr->scanY = htPtr->yOffset;
    } else if (oper[0] == 'd' && strncmp(oper, "dragto", length) == 0) {
        int px, py;
        ScanAxis(&px, &htPtr->scanAnchorX, &htPtr->scanX, x,
                 htPtr->worldWidth, htPtr->xScrollUnits);
        ScanAxis(&py, &htPtr->scanAnchorY, &htPtr->scanY, y,
                 htPtr->worldHeight, htPtr->yScrollUnits);
        if (px != htPtr->pendingX || py != htPtr->pendingY) {
            htPtr->pendingX = px;
            htPtr->pendingY = py;
            htPtr->flags |= TEXT_DIRTY;
            EventuallyRedraw(htPtr);
        }
    } else {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("bad scan operation \"%s\": should be "
                                       "either \"mark\" or \"dragto\"",
                                       oper));
        return TCL_ERROR;
    }
    return TCL_OK;
}

int SearchOp(HT_OP_ARGS)
{
    Tcl_RegExp regExp = Tcl_GetRegExpFromObj(interp, objv[2], TCL_REG_ADVANCED);
    if (regExp == nullptr) {
        return TCL_ERROR;
    }
    int first = 0, last = htPtr->body.nBytes - 1;
    if (objc > 3 && GetIndex(htPtr, objv[3], &first) != TCL_OK) {
        return TCL_ERROR;
    }
    if (objc > 4 && GetIndex(htPtr, objv[4], &last) != TCL_OK) {
        return TCL_ERROR;
    }
    if (last < first) {
        return TCL_ERROR;
    }
    if (htPtr->body.nBytes == 0) {
        return TCL_OK;
    }
    // The range as a string of its own: the match must stop at LAST.
    TextBody *b = &htPtr->body;
    Tcl_Obj *textObj =
        Tcl_NewStringObj(b->text + first, CharEnd(b, last) - first);
    Tcl_IncrRefCount(textObj);
    // One match is asked for, that of the whole pattern. The offsets it reports count characters
    // of the copied range.
    int found = Tcl_RegExpExecObj(interp, regExp, textObj, 0, 1, 0);
    if (found < 0) {
        Tcl_DecrRefCount(textObj);
        return TCL_ERROR;
    }
    if (found > 0) {
        Tcl_RegExpInfo info;
        Tcl_RegExpGetInfo(regExp, &info);
        long start = info.matches[0].start, end = info.matches[0].end;
        // Offsets are characters of the range.
        int base = CharOfByte(b, first);
        int mFirst = -1, mLast = -1;
        // The result names the first and last character, both included: for a range from character
        // 100, a match over 4 up to 7 gives 104 and 106. An empty match has no last character and
        // gives -1 twice. Without a match no result is set.
        if (end > start) {
            mFirst = base + (int)start;
            mLast = base + (int)end - 1;
        }
        Tcl_Obj *pair[2] = {Tcl_NewIntObj(mFirst), Tcl_NewIntObj(mLast)};
        Tcl_SetObjResult(interp, Tcl_NewListObj(2, pair));
    }
    Tcl_DecrRefCount(textObj);
    return TCL_OK;
}

// Takes PRIMARY when the widget starts a selection it exports.
void ClaimSelection(Htext *htPtr)
{
    // Ownership is taken once, at the step from no selection to one. SetSelection therefore has to
    // call this before it stores the new range.
    if (htPtr->exportSelection && htPtr->selFirst < 0) {
        Tk_OwnSelection(htPtr->tkwin, XA_PRIMARY, LostSelectionProc, htPtr);
    }
}

// Takes the two ends in either order.
void SetSelection(Htext *htPtr, int a, int b)
{
    ClaimSelection(htPtr);
    htPtr->selFirst = std::min(a, b);
    htPtr->selLast = std::max(a, b);
}

int SelectionOp(HT_OP_ARGS)
{
    int length;
    const char *oper = Tcl_GetStringFromObj(objv[2], &length);
    const char *cmd = Tcl_GetString(objv[0]);
    static const char *const names[] = {"adjust", "clear", "from", "line",
                                        "present", "range", "to", "word"};
    // An abbreviation is good while just one name fits, and a second fit makes it -2. The number
    // is a position in the table above, which the tests and the switch below rely on, so the order
    // of the names is not free.
    int which = -1;
    for (int i = 0; i < 8; i++) {
        if (length > 0 && strncmp(oper, names[i], length) == 0) {
            which = (which == -1) ? i : -2;
        }
    }
    if (which < 0) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("bad selection operation \"%s\": "
                                       "should be \"adjust\", \"clear\", "
                                       "\"from\", \"line\", \"present\", "
                                       "\"range\", \"to\", or \"word\"",
                                       oper));
        return TCL_ERROR;
    }
    const char *name = names[which];
    if (which == 1 || which == 4) {
        if (objc != 3) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("wrong # args: should be "
                                                   "\"%s selection %s\"",
                                                   cmd, name));
            return TCL_ERROR;
        }
        if (which == 4) {
            Tcl_SetObjResult(interp,
                             Tcl_NewBooleanObj(htPtr->selFirst >= 0));
            return TCL_OK;
        }
        htPtr->selFirst = htPtr->selLast = -1;
        EventuallyRedraw(htPtr);
        return TCL_OK;
    }
    if (which == 5) {
        if (objc != 5) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("wrong # args: should be "
                                                   "\"%s selection range "
                                                   "first last\"",
                                                   cmd));
            return TCL_ERROR;
        }
        int first, last;
        if (GetIndex(htPtr, objv[3], &first) != TCL_OK ||
            GetIndex(htPtr, objv[4], &last) != TCL_OK) {
            return TCL_ERROR;
        }
        htPtr->selAnchor = std::max(first, 0);
        SetSelection(htPtr, first, last);
        EventuallyRedraw(htPtr);
        return TCL_OK;
    }
    if (objc != 4) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("wrong # args: should be "
                                               "\"%s selection %s index\"",
                                               cmd, name));
        return TCL_ERROR;
    }
    int index;
    if (GetIndex(htPtr, objv[3], &index) != TCL_OK) {
        return TCL_ERROR;
    }
    switch (which) {
    case 2: // from
        // Only the anchor moves, and the selection on show stays until "to" or "adjust" uses it.
        htPtr->selAnchor = index;
        return TCL_OK;
    case 0: // adjust
        if (htPtr->selFirst >= 0) {
            // The middle of the selection counts characters.
            TextBody *b = &htPtr->body;
            int f = CharOfByte(b, htPtr->selFirst);
            int l = CharOfByte(b, htPtr->selLast);
            int i = CharOfByte(b, index);
            // The end farther from the index becomes the anchor. For characters 10..20 the middle
            // is 15: index 12 anchors at 20 and selects 12..20, while index 30 anchors at 10 and
            // selects 10..30. At the middle itself the anchor stays as it is.
            int half1 = (f + l) / 2;
            int half2 = (f + l + 1) / 2;
            if (i < half1) {
                htPtr->selAnchor = htPtr->selLast;
            } else if (i > half2) {
                htPtr->selAnchor = htPtr->selFirst;
            }
        }
        SetSelection(htPtr, std::max(htPtr->selAnchor, 0), index);
        break;
    case 6: // to
        SetSelection(htPtr, std::max(htPtr->selAnchor, 0), index);
        break;
    case 3: { // line
        int line = IndexSearch(htPtr, index);
        if (line < 0) {
            return LineError(htPtr, index);
        }
        // The newline is part of the selected line.
        SetSelection(htPtr, htPtr->body.lines[line].textStart,
                     htPtr->body.lines[line].textEnd);
        htPtr->selAnchor = index;
        break;
    }
    case 7: { // word
        if (htPtr->body.nBytes == 0) {
            return TCL_OK;
        }
        const char *t = htPtr->body.text;
        auto blank = [](char c) {
            return c == ' ' || c == '\t' || c == '\n' || c == '\r' ||
                   c == '\f' || c == '\v';
        };
        int first = index, last = index;
        // In "see the file" index 5 selects 4..6, and on a blank only that blank is taken. Going
        // byte by byte works for UTF-8, where the bytes of longer characters are all 0x80 or more
        // and cannot pass for a blank.
        if (!blank(t[index])) {
            while (first > 0 && !blank(t[first - 1])) {
                first--;
            }
            while (last + 1 < htPtr->body.nBytes && !blank(t[last + 1])) {
                last++;
            }
            // The run ends inside its last character.
            last = CharStart(&htPtr->body, last);
        }
        SetSelection(htPtr, first, last);
        htPtr->selAnchor = index;
        break;
    }
    default:
        break;
    }
    EventuallyRedraw(htPtr);
    return TCL_OK;
}

int WindowsOp(HT_OP_ARGS)
{
    const char *pattern = (objc > 2) ? Tcl_GetString(objv[2]) : nullptr;
    // Names come in the order of the hash table, not in that of the text.
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    Kez_HashSearch cursor;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&htPtr->widgetTable, &cursor);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&cursor)) {
        EmbeddedWidget *ewPtr = (EmbeddedWidget *)Kez_GetHashValue(hPtr);
        if (ewPtr->tkwin == nullptr) {
            Kez_Warn("window `%s' is null\n", "");
            continue;
        }
        const char *name = Tk_PathName(ewPtr->tkwin);
        if (pattern == nullptr || Tcl_StringMatch(name, pattern)) {
            Tcl_ListObjAppendElement(interp, listObj,
                                     Tcl_NewStringObj(name, -1));
        }
    }
    Tcl_SetObjResult(interp, listObj);
    return TCL_OK;
}

// The pair a Tk scrollbar expects: a view of 200 at offset 100 in a text of 400 gives 0.25 and
// 0.75. An empty text counts as wholly visible, and a view larger than the text is cut to 1.
Tcl_Obj *ViewFractions(int offset, int window, int world)
{
    double first = 0.0, last = 1.0;
    if (world > 0) {
        first = std::max(0.0, std::min(1.0, (double)offset / world));
        last = std::max(0.0, std::min(1.0, ((double)offset + window) / world));
    }
    Tcl_Obj *pair[2] = {Tcl_NewDoubleObj(first), Tcl_NewDoubleObj(last)};
    return Tcl_NewListObj(2, pair);
}

int ViewOp(Htext *htPtr, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv,
           bool vertical)
{
    int window = vertical ? Tk_Height(htPtr->tkwin) : Tk_Width(htPtr->tkwin);
    int world = vertical ? htPtr->worldHeight : htPtr->worldWidth;
    int offset = vertical ? htPtr->yOffset : htPtr->xOffset;
    if (objc == 2) {
        Tcl_SetObjResult(interp, ViewFractions(offset, window, world));
        return TCL_OK;
    }
    int units = vertical ? htPtr->yScrollUnits : htPtr->xScrollUnits;
    // OFFSET goes in as the current position and comes back as the new one. Only the pending value
    // is set from it, and the next redraw fits it to the text.
    if (Kez_GetScrollInfoFromObj(interp, objc - 2, objv + 2, &offset, world,
                                 window, units,
                                 KEZ_SCROLL_MODE_LISTBOX) != TCL_OK) {
        return TCL_ERROR;
    }
    if (vertical) {
        htPtr->pendingY = offset;
    } else {
        htPtr->pendingX = offset;
    }
    htPtr->flags |= TEXT_DIRTY;
    EventuallyRedraw(htPtr);
    return TCL_OK;
}

int XviewOp(HT_OP_ARGS)
{
    return ViewOp(htPtr, interp, objc, objv, false);
}

int YviewOp(HT_OP_ARGS)
{
    return ViewOp(htPtr, interp, objc, objv, true);
}

// The handlers read objv up to the lowest word count given here without testing objc, so that
// count has to fit what a handler uses. Counts include the widget's name and the operation.
// SelectionOp checks the rest itself, as its operations differ.
const Kez_OpSpec htextOps[] = {
    {"append", 1, (Kez_Op)AppendOp, 3, 0, "window ?option value?..."},
    {"cget", 2, (Kez_Op)CgetOp, 3, 4, "?window? option"},
    {"configure", 2, (Kez_Op)ConfigureOp, 2, 0,
     "?window? ?option value?..."},
    {"gotoline", 1, (Kez_Op)GotolineOp, 2, 3, "?line?"},
    {"index", 1, (Kez_Op)IndexOp, 3, 3, "string"},
    {"linepos", 1, (Kez_Op)LineposOp, 3, 3, "string"},
    {"range", 1, (Kez_Op)RangeOp, 2, 4, "?from? ?to?"},
    {"scan", 2, (Kez_Op)ScanOp, 4, 4, "oper @x,y"},
    {"search", 3, (Kez_Op)SearchOp, 3, 5, "pattern ?from? ?to?"},
    {"selection", 3, (Kez_Op)SelectionOp, 3, 5, "oper ?index?"},
    {"windows", 1, (Kez_Op)WindowsOp, 2, 3, "?pattern?"},
    {"xview", 1, (Kez_Op)XviewOp, 2, 5,
     "?moveto fract? ?scroll number what?"},
    {"yview", 1, (Kez_Op)YviewOp, 2, 5,
     "?moveto fract? ?scroll number what?"},
};

int HtextInstCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                 Tcl_Obj *const *objv)
{
    Htext *htPtr = (Htext *)clientData;
    Kez_Op proc = Kez_GetOpFromObj(
        interp, (int)(sizeof(htextOps) / sizeof(htextOps[0])), htextOps, 1,
        objc, objv, 0);
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    if (htPtr->tkwin == nullptr) {
        return TCL_ERROR;
    }
    // Any operation may run scripts that destroy the widget. The hold lets the handler finish with
    // a valid record, and LoadText depends on it as well.
    Tcl_Preserve(htPtr);
    int result = ((HtextOpProc *)proc)(htPtr, interp, objc, objv);
    Tcl_Release(htPtr);
    return result;
}

int HtextCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    if (objc < 2) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("wrong # args: should be \"%s "
                                               "pathName ?option value?...\"",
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
    Tk_SetClass(tkwin, "KezHtext");
    // The widget asks for its own size at every redraw: pack or grid inside
    // it would ask for theirs in turn, forever.  Taking the window's
    // manager name makes them refuse it, with Tk's message.
    KezClaimContainer(nullptr, tkwin, "htext");
    Htext *htPtr = (Htext *)Kez_AssertCalloc(1, sizeof(Htext));
    htPtr->tkwin = tkwin;
    htPtr->display = Tk_Display(tkwin);
    htPtr->interp = interp;
    // Values the options flagged NOSET rely on, along with -1 for the selection and the line
    // ranges, where 0 would mean a real character or line. They have to be in place before
    // ConfigureHtext.
    htPtr->specialChar = 0x25;
    htPtr->leader = 1;
    htPtr->xScrollUnits = htPtr->yScrollUnits = 10;
    htPtr->selBorderWidth = 2;
    htPtr->exportSelection = 1;
    htPtr->tileOffset = 1;
    htPtr->selFirst = htPtr->selLast = -1;
    htPtr->last = -1;
    htPtr->placedLast = -1;
    Kez_SizeOfScreen(tkwin, &htPtr->maxWidth, &htPtr->maxHeight);
    Kez_InitHashTable(&htPtr->widgetTable, KEZ_ONE_WORD_KEYS);
    Tk_CreateSelHandler(tkwin, XA_PRIMARY, XA_STRING, SelectionProc, htPtr,
                        XA_STRING);
    Tk_CreateEventHandler(tkwin, ExposureMask | StructureNotifyMask,
                          HtextEventProc, htPtr);
    Kez_SetWindowInstanceData(tkwin, htPtr);
    htPtr->cmdToken =
        Tcl_CreateObjCommand(interp, Tk_PathName(tkwin), HtextInstCmd, htPtr,
                             HtextCmdDeletedProc);
    // Configuring loads the text and runs its blocks, any of which may destroy the widget, and
    // tkwin is read afterwards.
    Tcl_Preserve(htPtr);
    int result = ConfigureHtext(interp, htPtr, objc - 2, objv + 2, 0);
    if (result == TCL_OK && htPtr->tkwin == nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("window \"%s\" was destroyed "
                                               "while it was configured",
                                               Tcl_GetString(objv[1])));
        result = TCL_ERROR;
    }
    if (result != TCL_OK) {
        if (htPtr->tkwin != nullptr) {
            // Destroying the window leads through HtextEventProc, which deletes the command and
            // has the record freed once the hold here ends.
            Tk_DestroyWindow(htPtr->tkwin);
        }
        Tcl_Release(htPtr);
        return TCL_ERROR;
    }
    Tcl_Release(htPtr);
    Tcl_SetObjResult(interp, objv[1]);
    return TCL_OK;
}

} // namespace

// Registers htext in ::kez.
extern "C" int Kez_HtextCmdInitProc(Tcl_Interp *interp)
{
    static Kez_CmdSpec cmdSpec = {"htext", HtextCmd, nullptr, nullptr};
    return Kez_InitCmd(interp, "::kez", &cmdSpec);
}
