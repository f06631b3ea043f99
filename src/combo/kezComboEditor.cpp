/*
 * kezComboEditor.cpp --
 *
 *	The combo editor: a multi-line text editor posted like a drop-down
 *	menu, an override-redirect top-level of class KezComboEditor.  A
 *	poster posts it with the text to edit; the user edits with cursor,
 *	selection (exported as PRIMARY), undo and redo, and "invoke" hands the
 *	text to the editor's command.  Keys and pointer come from
 *	kezComboEditor.tcl.
 *
 *	Character counts are 32-bit and only the visible lines, and of those
 *	only the visible characters, are drawn: very long texts and lines stay
 *	within X's coordinates.
 */

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include <tkInt.h>
#include <X11/Xatom.h>

#include "kez.h"
#include "kezBg.h"
#include "kezCombo.h"
#include "kezComboEdit.h"
#include "kezComboPost.h"
#include "kezComboScroll.h"
#include "kezConfig.h"
#include "kezDBuffer.h"
#include "kezFont.h"
#include "kezGrMisc.h"
#include "kezOp.h"
#include "kezSwitch.h"
#include "kezWindow.h"

namespace {

// These bits share the one flags word of the editor. GEOMETRY_STALE means the line table no longer
// matches the text, LAYOUT_NEEDED that the window size and scrollbars must be worked out again,
// and the VIEW_CHANGED pair that the scroll commands have yet to hear of a new view.
// ComputeGeometry, ComputeLayout and DisplayProc clear them in that order, so code that changes
// the text or the offsets only sets bits and asks for a redraw.
constexpr unsigned int REDRAW_PENDING = 0x1;
constexpr unsigned int LAYOUT_NEEDED = 0x2;
constexpr unsigned int SCROLLBAR_PENDING = 0x4;
constexpr unsigned int BOX_MODE = 0x20;
constexpr unsigned int POSTED = 0x40;
constexpr unsigned int XVIEW_CHANGED = 0x80;
constexpr unsigned int YVIEW_CHANGED = 0x100;
constexpr unsigned int INSTALL_XSCROLLBAR = 0x200;
constexpr unsigned int INSTALL_YSCROLLBAR = 0x400;
// EXPORT_SELECTION and READONLY are written by the option table straight into flags through their
// masks. A new bit must therefore not overlap them, or configuring would change it.
constexpr unsigned int EXPORT_SELECTION = 0x2000;
constexpr unsigned int CURSOR_ENABLED = 0x4000;
constexpr unsigned int CURSOR_SHOWN = 0x10000;
constexpr unsigned int FOCUS = 0x20000;
constexpr unsigned int GEOMETRY_STALE = 0x40000;
constexpr unsigned int READONLY = 0x800000;
constexpr unsigned int VIEW_CHANGED = XVIEW_CHANGED | YVIEW_CHANGED;

// The text area is inset by the border and this pad on every side.
constexpr int PAD = 4;

using ComboEditorRecord = KezComboEditRecord;

// One line of the text, in text coordinates.
struct EditorLine {
    // The newline that ends a line counts as its index "last", so the next line's first is last +
    // 1. For "ab\ncd" the first line has start 0, numBytes 2, first 0 and last 2, and the second
    // has start 3, numBytes 2, first 3 and last 5.
    int start, numBytes;    // Bytes of the line, without its newline.
    int width, height;
    int x, y;               // x from -justify; y of its top.
    int first, last;        // Index of its first character, of its end.
};

// PostOp clears this record and fills it anew for each post. It holds a reference to text, which
// PostOp must drop before clearing and which FreeEditor drops at the end.
struct PostRecord {
    int kind;
    int x1, y1, x2, y2;
    Tk_Window window;
    int width, height;
    int prevWidth;
    int align;
    Tcl_Obj *text;          // "-text" of the post, or null.
};

// The record starts as zeroed memory and is shared by the option table, the event and timer
// callbacks and the widget command. A null tkwin marks an editor whose window is gone; the record
// itself may live on until the last Tcl_Preserve is released, so code that has run a script must
// test IsDead before it uses the window again.
struct ComboEditor {
    Tk_Window tkwin;
    Display *display;
    Tcl_Interp *interp;
    Tcl_Command cmdToken;
    Tcl_Obj *cmdObjPtr;
    Tcl_Obj *postCmdObjPtr, *unpostCmdObjPtr;
    int borderWidth, relief;
    int normalWidth, normalHeight;
    Tk_Cursor cursor;
    Kez_Font font;
    unsigned int flags;
    int textWidth, textHeight;
    Kez_DBuffer text;
    Kez_Bg bg, textBg, selBg, activeBg;
    XColor *textFg, *selFg, *insertBg, *activeFg, *fg;
    GC textGC, selectGC, insertGC;
    // The selection is the half-open character range from selFirst to selLast, with -1 in both for
    // none. The anchor is kept apart and can outlive the range.
    int selAnchor, selFirst, selLast;
    int selRelief, selBorderWidth;
    int scanMarkX, scanMarkOffset, scanOffset;
    int numChars;
    int insertOffTime, insertOnTime;
    Tcl_TimerToken blinkTimer;
    int insertWidth;
    // A character index from 0 to numChars, or -1 when "icursor" was given a negative index and no
    // cursor is set. Line lookups fail for -1, so the index code has to allow for that.
    int insertPos;
    int textWidthChars;
    int width, height;
    int xOffset, yOffset;
    // The head of each list is the next edit to undo or redo. A new insert or delete empties
    // redoList, since its records describe a text that no longer exists.
    ComboEditorRecord *undoList, *redoList;
    PostRecord post;
    int xScrollUnits, yScrollUnits;
    Tcl_Obj *xScrollbarName, *yScrollbarName, *xScrollCmd, *yScrollCmd;
    Tk_Window xScrollbar, yScrollbar;
    int yScrollbarWidth, xScrollbarHeight;
    Kez_Limits widthLimits, heightLimits;
    int numLines, firstLine, lastLine;
    EditorLine *lines;
    // The number of entries allocated in lines, at least numLines. The array grows but is not
    // shrunk when the text gets shorter.
    int linesSize;
    int justify;
    char *show;
    // Advances of the ASCII characters when the font's widths are sums of
    // them; asciiAdvance[0] < 0 when they are not.
    int asciiAdvance[128];
};

void EventuallyRedraw(ComboEditor *edPtr);
void ComputeGeometry(ComboEditor *edPtr);

bool IsDead(const ComboEditor *edPtr)
{
    return edPtr->tkwin == nullptr;
}

// Widths as the layout and drawing use them: no wider than a screen, so
// that sums of them stay far within an int.
constexpr int MAX_WIDTH = 4096;

int Border(const ComboEditor *edPtr)
{
    return std::min(edPtr->borderWidth, MAX_WIDTH);
}

int InsertWidth(const ComboEditor *edPtr)
{
    return std::min(edPtr->insertWidth, MAX_WIDTH);
}

struct ScrollTraits {
    static constexpr unsigned int installX = INSTALL_XSCROLLBAR;
    static constexpr unsigned int installY = INSTALL_YSCROLLBAR;
    static constexpr unsigned int scriptPending = SCROLLBAR_PENDING;
    static constexpr const char manager[] = "comboeditor";
    static constexpr const char script[] =
        "::kez::ComboEditor::ConfigureScrollbars";
    // The scrollbars' requested sizes go into ComputeLayout, so a change there needs a new layout
    // and not just a redraw.
    static void Changed(ComboEditor *edPtr)
    {
        edPtr->flags |= LAYOUT_NEEDED;
        EventuallyRedraw(edPtr);
    }
    static void Redraw(ComboEditor *edPtr) { EventuallyRedraw(edPtr); }
};

using Scrollbars = KezComboScrollbars<ComboEditor, ScrollTraits>;
using Post = KezComboPost<ComboEditor>;

//
// The text and its lines.
//

const char *TextBytes(const ComboEditor *edPtr)
{
    // The buffer may have no bytes to give; an empty string then keeps pointer arithmetic and
    // memchr valid in the callers. The pointer leads into the buffer, so it has to be fetched
    // again after an edit.
    const unsigned char *bytes = Kez_DBuffer_Bytes(edPtr->text);
    return (bytes != nullptr) ? reinterpret_cast<const char *>(bytes) : "";
}

int TextLength(const ComboEditor *edPtr)
{
    return static_cast<int>(Kez_DBuffer_Length(edPtr->text));
}

// Keeps a NUL after the text for the UTF-8 walks.
void Terminate(ComboEditor *edPtr)
{
    Kez_DBuffer_String(edPtr->text);
}

// The line holding character INDEX (first <= index <= last), or -1.
int LineOf(const ComboEditor *edPtr, int index)
{
    int lo = 0, hi = edPtr->numLines - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        const EditorLine &line = edPtr->lines[mid];
        if (index < line.first) {
            hi = mid - 1;
        } else if (index > line.last) {
            lo = mid + 1;
        } else {
            return mid;
        }
    }
    return -1;
}

// Byte offset of character INDEX (0 <= index <= numChars) in the text.
int ByteOffset(const ComboEditor *edPtr, int index)
{
    const char *s = TextBytes(edPtr);
    int length = TextLength(edPtr);
    // Equal byte and character counts mean that each character takes one byte, so index and offset
    // are the same and no walk is needed.
    if (edPtr->numChars == length) {
        return index;
    }
    // Walking from the start of the line is much shorter than from the start of a long text, but
    // the line table can be trusted for this only while it is current. A stale table, or an index
    // on no line, falls through to the walk over the whole text.
    if (!(edPtr->flags & GEOMETRY_STALE)) {
        int l = LineOf(edPtr, index);
        if (l >= 0) {
            const EditorLine &line = edPtr->lines[l];
            const char *p = s + line.start;
            return line.start +
                   static_cast<int>(Tcl_UtfAtIndex(p, index - line.first) - p);
        }
    }
    return static_cast<int>(Tcl_UtfAtIndex(s, index) - s);
}

int CharCount(const char *s, int numBytes)
{
    return Tcl_NumUtfChars(s, numBytes);
}

void ClearSelection(ComboEditor *edPtr)
{
    // Only the range goes; selAnchor keeps its value.
    edPtr->selFirst = edPtr->selLast = -1;
}

// Replaces the whole text, as "-text" and "post -text" do; the undo and
// redo lists stay.  Returns 0 when memory is exhausted.
int SetWholeText(ComboEditor *edPtr, Tcl_Obj *objPtr)
{
    if (Kez_DBuffer_SetFromObj(edPtr->text, objPtr) == nullptr) {
        return 0;
    }
    Terminate(edPtr);
    edPtr->numChars = CharCount(TextBytes(edPtr), TextLength(edPtr));
    // The old indices refer to the text just replaced, so the selection is dropped and the cursor
    // goes to the end of the new text.
    ClearSelection(edPtr);
    edPtr->scanOffset = 0;
    edPtr->insertPos = edPtr->numChars;
    // CURSOR_ENABLED is set here whatever -readonly says. ConfigureEditor, after an option was
    // set, and SettleCursor, during a post, take it away again from a read-only editor. The line
    // table still describes the old text, hence GEOMETRY_STALE.
    edPtr->flags |= CURSOR_ENABLED | VIEW_CHANGED | LAYOUT_NEEDED |
                    GEOMETRY_STALE;
    return 1;
}

int TextParse(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
              char *record, int, int)
{
    // The option's offset is 0, and the parser works on the whole widget record because setting
    // the text also resets the count, the cursor and the selection. The redraw is left to
    // Configure.
    auto *edPtr = reinterpret_cast<ComboEditor *>(record);
    if (!SetWholeText(edPtr, objPtr)) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("can't set text", -1));
        return TCL_ERROR;
    }
    return TCL_OK;
}

Tcl_Obj *TextPrint(ClientData, Tcl_Interp *, Tk_Window, char *record, int,
                   int)
{
    // Builds the value from the buffer, so "cget -text" gives the text as edited and not as it was
    // last configured.
    auto *edPtr = reinterpret_cast<ComboEditor *>(record);
    return Tcl_NewStringObj(TextBytes(edPtr), TextLength(edPtr));
}

Kez_CustomOption textOption = {TextParse, TextPrint, nullptr, nullptr};

#define OFF(f) static_cast<int>(offsetof(ComboEditor, f))
// ComboEditorCmdProc puts starting values for options marked this way into the record itself, such
// as 600 and 300 for the two insert times. A new option of this kind needs its value set there
// too.
constexpr int NO_DEFAULT = KEZ_OPT_F_DONT_SET_DEFAULT;
constexpr int NULL_OK = KEZ_OPT_F_NULL_OK;

// Two entries, -exportselection and -readonly, share the flags field and differ only in their
// mask. The -selectforeground option is listed once for colour and once for monochrome screens.
// Whatever is derived from these values, such as the GCs and line widths, is rebuilt by
// ConfigureEditor after a successful configure.
Kez_ConfigSpec configSpecs[] = {
    {KEZ_OPT_BACKGROUND, "-activebackground", "activeBackground",
     "ActiveBackground", "#4a708b", OFF(activeBg), 0, nullptr},
    {KEZ_OPT_COLOR, "-activeforeground", "activeForeground",
     "ActiveForeground", "#ffffff", OFF(activeFg), 0, nullptr},
    {KEZ_OPT_BACKGROUND, "-background", "background", "Background",
     "#d9d9d9", OFF(bg), 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bd", "borderWidth", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bg", "background", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-borderwidth", "borderWidth", "BorderWidth", "2",
     OFF(borderWidth), NO_DEFAULT, nullptr},
    {KEZ_OPT_OBJ, "-command", "command", "Command", nullptr, OFF(cmdObjPtr),
     NULL_OK, nullptr},
    {KEZ_OPT_ACTIVE_CURSOR, "-cursor", "cursor", "Cursor", nullptr,
     OFF(cursor), NULL_OK, nullptr},
    {KEZ_OPT_BITMASK, "-exportselection", "exportSelection",
     "ExportSelection", "no", OFF(flags), NO_DEFAULT,
     KEZ_OPT_MASK(EXPORT_SELECTION)},
    {KEZ_OPT_SYNONYM, "-fg", "foreground", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_FONT, "-font", "font", "Font", "{Sans Serif} 10", OFF(font), 0,
     nullptr},
    {KEZ_OPT_COLOR, "-foreground", "foreground", "Foreground", "#000000",
     OFF(fg), 0, nullptr},
    {KEZ_OPT_CUSTOM, "-height", "height", "Height", "0", OFF(heightLimits),
     NO_DEFAULT, &kezLimitsOption},
    {KEZ_OPT_COLOR, "-insertbackground", "insertBackground",
     "InsertBackground", "#000000", OFF(insertBg), 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-insertborderwidth", "insertBorderWidth",
     "InsertBorderWidth", "4", OFF(insertWidth), NO_DEFAULT, nullptr},
    {KEZ_OPT_INT_NNEG, "-insertofftime", "insertOffTime", "OffTime", "300",
     OFF(insertOffTime), NO_DEFAULT, nullptr},
    {KEZ_OPT_INT_NNEG, "-insertontime", "insertOnTime", "OnTime", "600",
     OFF(insertOnTime), NO_DEFAULT, nullptr},
    {KEZ_OPT_JUSTIFY, "-justify", "justify", "Justify", "left", OFF(justify),
     NO_DEFAULT, nullptr},
    {KEZ_OPT_OBJ, "-postcommand", "postCommand", "PostCommand", nullptr,
     OFF(postCmdObjPtr), NULL_OK, nullptr},
    {KEZ_OPT_BITMASK, "-readonly", "readOnly", "ReadOnly", "0", OFF(flags),
     NO_DEFAULT, KEZ_OPT_MASK(READONLY)},
    {KEZ_OPT_RELIEF, "-relief", "relief", "Relief", "solid", OFF(relief),
     NO_DEFAULT, nullptr},
    {KEZ_OPT_BACKGROUND, "-selectbackground", "selectBackground",
     "Background", "#4a708b", OFF(selBg), 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-selectborderwidth", "selectBorderWidth",
     "BorderWidth", "1", OFF(selBorderWidth), NO_DEFAULT, nullptr},
    {KEZ_OPT_COLOR, "-selectforeground", "selectForeground", "Foreground",
     "#ffffff", OFF(selFg), KEZ_OPT_F_COLOR_ONLY, nullptr},
    {KEZ_OPT_COLOR, "-selectforeground", "selectForeground", "Foreground",
     "#ffffff", OFF(selFg), KEZ_OPT_F_MONO_ONLY, nullptr},
    {KEZ_OPT_RELIEF, "-selectrelief", "selectRelief", "Relief", "flat",
     OFF(selRelief), NO_DEFAULT, nullptr},
    {KEZ_OPT_STRING, "-show", "show", "Show", nullptr, OFF(show), NULL_OK,
     nullptr},
    {KEZ_OPT_CUSTOM, "-text", "text", "Text", nullptr, 0, NULL_OK,
     &textOption},
    {KEZ_OPT_BACKGROUND, "-textbackground", "textBackground", "Background",
     "#ffffff", OFF(textBg), 0, nullptr},
    {KEZ_OPT_COLOR, "-textforeground", "textForeground", "TextForeground",
     "#000000", OFF(textFg), 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-textwidth", "textWidth", "TextWidth", "0",
     OFF(textWidthChars), NO_DEFAULT, nullptr},
    {KEZ_OPT_OBJ, "-unpostcommand", "unpostCommand", "UnpostCommand",
     nullptr, OFF(unpostCmdObjPtr), NULL_OK, nullptr},
    {KEZ_OPT_CUSTOM, "-width", "width", "Width", "0", OFF(widthLimits),
     NO_DEFAULT, &kezLimitsOption},
    {KEZ_OPT_OBJ, "-xscrollbar", "xScrollbar", "Scrollbar", nullptr,
     OFF(xScrollbarName), NULL_OK, nullptr},
    {KEZ_OPT_OBJ, "-xscrollcommand", "xScrollCommand", "ScrollCommand",
     nullptr, OFF(xScrollCmd), NULL_OK, nullptr},
    {KEZ_OPT_PIXELS_POS, "-xscrollincrement", "xScrollIncrement",
     "ScrollIncrement", "2", OFF(xScrollUnits), NO_DEFAULT, nullptr},
    {KEZ_OPT_OBJ, "-yscrollbar", "yScrollbar", "Scrollbar", nullptr,
     OFF(yScrollbarName), NULL_OK, nullptr},
    {KEZ_OPT_OBJ, "-yscrollcommand", "yScrollCommand", "ScrollCommand",
     nullptr, OFF(yScrollCmd), NULL_OK, nullptr},
    {KEZ_OPT_PIXELS_POS, "-yscrollincrement", "yScrollIncrement",
     "ScrollIncrement", "2", OFF(yScrollUnits), NO_DEFAULT, nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

//
// Line measurement and layout.
//

int LineSpace(const ComboEditor *edPtr)
{
    if (edPtr->font == nullptr) {
        return 1;
    }
    Kez_FontMetrics fm;
    Kez_Font_GetMetrics(edPtr->font, &fm);
    // A height of at least 1 keeps each line's top below the one before it. The binary searches by
    // y in ComputeVisibleLines and PointIndex depend on that order.
    return std::max(fm.lineSpace, 1);
}

int TextWidth(const ComboEditor *edPtr, const char *s, int numBytes)
{
    if (numBytes <= 0 || edPtr->font == nullptr) {
        return 0;
    }
    return Kez_TextWidth(edPtr->font, s, numBytes);
}

// Client-side fonts measure a string as the sum of its characters'
// advances: a table of the ASCII ones measures long texts quickly.
void MakeAdvanceTable(ComboEditor *edPtr)
{
    // Entry 0 is the marker for the whole table. It stays at -1 until the other entries are
    // filled, so a return for a missing font or another font type leaves LineWidth measuring
    // through the font.
    edPtr->asciiAdvance[0] = -1;
    if (edPtr->font == nullptr ||
        edPtr->font->fontClass->type != KEZ_FONT_XFT) {
        return;
    }
    // Character 0 has no advance of its own, as its slot holds the marker. LineWidth sends a NUL
    // byte in the text to the font for the same reason.
    for (int c = 1; c < 128; c++) {
        char ch = static_cast<char>(c);
        edPtr->asciiAdvance[c] = TextWidth(edPtr, &ch, 1);
    }
    edPtr->asciiAdvance[0] = 0;
}

int LineWidth(const ComboEditor *edPtr, const char *s, int numBytes)
{
    if (edPtr->asciiAdvance[0] < 0) {
        return TextWidth(edPtr, s, numBytes);
    }
    // Adds up table entries until a byte that is not plain ASCII, then lets the font measure all
    // the rest in one call. With advances of 7 and 8, "ab" gives 15, and a following accented
    // letter adds whatever the font says. The split falls on a character's start because the bytes
    // before it were all ASCII.
    long w = 0;
    for (int i = 0; i < numBytes; i++) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 128 || c == 0) {
            return static_cast<int>(std::min<long>(
                w + TextWidth(edPtr, s + i, numBytes - i), INT_MAX / 2));
        }
        w += edPtr->asciiAdvance[c];
    }
    // The cap at half of INT_MAX leaves callers room to add borders and cursor widths without
    // overflowing an int.
    return static_cast<int>(std::min<long>(w, INT_MAX / 2));
}

// Bytes of S that fit in ROOM pixels under FLAGS; their width in *WPTR.
int FitBytes(const ComboEditor *edPtr, const char *s, int numBytes, int room,
             int flags, int *wPtr)
{
    // Without a font nothing fits and the width is 0, so callers can use both results unchecked.
    // Flags of 0 count just the characters that fit whole; TK_PARTIAL_OK also takes the one cut by
    // the edge.
    int w = 0;
    int n = 0;
    if (numBytes > 0 && edPtr->font != nullptr) {
        n = edPtr->font->fontClass->measure(edPtr->font, s, numBytes, room,
                                            flags, &w);
    }
    *wPtr = w;
    return n;
}

int ViewWidth(const ComboEditor *edPtr)
{
    int w = Tk_Width(edPtr->tkwin);
    // A Tk window is 1 pixel wide until it has been given a size, so the requested width stands in
    // for it. A 200-pixel window with a border of 1 and no scrollbar leaves 200 - 2 - 8 = 190
    // pixels for text; a scrollbar of 15 leaves 175.
    if (w <= 1) {
        w = Tk_ReqWidth(edPtr->tkwin);
    }
    return std::max(w - 2 * Border(edPtr) - 2 * PAD -
                    edPtr->yScrollbarWidth, 0);
}

int ViewHeight(const ComboEditor *edPtr)
{
    int h = Tk_Height(edPtr->tkwin);
    if (h <= 1) {
        h = Tk_ReqHeight(edPtr->tkwin);
    }
    return std::max(h - 2 * Border(edPtr) - 2 * PAD -
                    edPtr->xScrollbarHeight, 0);
}

void ClampOffsets(ComboEditor *edPtr)
{
    // The inner maximum with 0 handles text narrower than the view, where std::clamp would
    // otherwise get an upper bound below its lower one. Text 500 wide in a view of 190 can scroll
    // to 310.
    edPtr->xOffset = std::clamp(edPtr->xOffset, 0,
                                std::max(edPtr->textWidth - ViewWidth(edPtr),
                                         0));
    edPtr->yOffset = std::clamp(edPtr->yOffset, 0,
                                std::max(edPtr->textHeight -
                                         ViewHeight(edPtr), 0));
}

// Places the lines by -justify against the widest; the text's size.
void JustifyLines(ComboEditor *edPtr, int widest)
{
    // With a widest line of 100, a line of 60 starts at 40 when right-justified and at 20 when
    // centred. The widest line always starts at 0.
    for (int i = 0; i < edPtr->numLines; i++) {
        EditorLine &line = edPtr->lines[i];
        switch (edPtr->justify) {
        case TK_JUSTIFY_RIGHT:
            line.x = widest - line.width;
            break;
        case TK_JUSTIFY_CENTER:
            line.x = (widest - line.width) / 2;
            break;
        default:
            line.x = 0;
            break;
        }
    }
    // Two cursor widths are added so that the cursor still has room behind the widest line. ScanOp
    // subtracts the same amount to get back to the line itself, so the two must change together.
    edPtr->textWidth = static_cast<int>(
        std::min<long>(widest + 2L * InsertWidth(edPtr), INT_MAX / 2));
    ClampOffsets(edPtr);
}

// Splits the text at its newlines and measures every line.
void ComputeGeometry(ComboEditor *edPtr)
{
    edPtr->flags &= ~GEOMETRY_STALE;
    const char *s = TextBytes(edPtr);
    int length = TextLength(edPtr);
    int count = 0;
    // Counts the lines first so that the array is sized once. "a\nb" and "a\nb\n" both give 2, and
    // an empty text gives 0 lines.
    for (const char *p = s, *end = s + length;
         (p = static_cast<const char *>(memchr(p, '\n', end - p))) != nullptr;
         p++) {
        count++;
    }
    // A newline at the very end does not start a further line.
    if (length > 0 && s[length - 1] != '\n') {
        count++;
    }
    if (count > edPtr->linesSize) {
        // Growing to at least twice the old size keeps a text that gains one line at a time from
        // reallocating for each of them.
        int size = std::max(count, edPtr->linesSize * 2);
        edPtr->lines = static_cast<EditorLine *>(Kez_AssertRealloc(
            edPtr->lines, static_cast<size_t>(size) * sizeof(EditorLine)));
        edPtr->linesSize = size;
    }
    edPtr->numLines = count;
    // When the whole text is one byte per character, each line's byte count is also its character
    // count and the UTF-8 count is skipped.
    bool ascii = (edPtr->numChars == length);
    int lineSpace = LineSpace(edPtr);
    int start = 0, first = 0, widest = 0;
    // Summed in a long and capped when stored, since many lines times the line height can pass
    // what an int holds.
    long y = 0;
    for (int i = 0; i < count; i++) {
        const char *p = s + start;
        const char *nl = static_cast<const char *>(
            memchr(p, '\n', length - start));
        int n = (nl != nullptr) ? static_cast<int>(nl - p) : length - start;
        EditorLine &line = edPtr->lines[i];
        line.start = start;
        line.numBytes = n;
        line.width = LineWidth(edPtr, p, n);
        line.height = lineSpace;
        line.y = static_cast<int>(std::min<long>(y, INT_MAX));
        line.first = first;
        line.last = first + (ascii ? n : CharCount(p, n));
        widest = std::max(widest, line.width);
        y += lineSpace;
        // Both steps pass over the newline: one index and one byte. For "ab\ncd" the second line
        // gets first 3 and start 3. After a last line without a newline start ends up one past the
        // text, but the loop has then used up its count.
        first = line.last + 1;
        start += n + 1;
    }
    edPtr->textHeight = static_cast<int>(std::min<long>(y, INT_MAX / 2));
    JustifyLines(edPtr, widest);
}

void MakeGeometryCurrent(ComboEditor *edPtr)
{
    // Code that looks up lines relies on this having been called. GetIndexFromObj does so before
    // it uses VerticalIndex, ClassIndex or PointIndex, which read the table without checking it.
    if (edPtr->flags & GEOMETRY_STALE) {
        ComputeGeometry(edPtr);
    }
}

// An edit of NUMBYTES (NUMCHARS characters, negative for a deletion)
// without newlines, inside line L: that line is measured again and those
// below it shift, which keeps typing into long texts cheap.
void EditLine(ComboEditor *edPtr, int l, int numBytes, int numChars)
{
    // The buffer must already hold the edit, while the table still describes the text before it.
    // The line's own start and first do not move, and no line's y changes, because the number of
    // lines stays the same.
    EditorLine &line = edPtr->lines[l];
    line.numBytes += numBytes;
    line.last += numChars;
    line.width = LineWidth(edPtr, TextBytes(edPtr) + line.start,
                           line.numBytes);
    int widest = 0;
    for (int i = 0; i < edPtr->numLines; i++) {
        EditorLine &other = edPtr->lines[i];
        if (i > l) {
            other.start += numBytes;
            other.first += numChars;
            other.last += numChars;
        }
        // The maximum is taken over all lines again, because the edited line may have been the
        // widest and may now be shorter.
        widest = std::max(widest, other.width);
    }
    JustifyLines(edPtr, widest);
}

// The line an edit at INDEX changes when BYTES hold no newline and the
// lines are current, else -1.
int EditedLine(const ComboEditor *edPtr, int index, const char *bytes,
               int numBytes)
{
    // The answer must be taken before the buffer changes. A result of -1 makes the caller mark the
    // geometry stale, which is also what happens for an edit on no line, such as typing into an
    // empty text or after a final newline.
    if ((edPtr->flags & GEOMETRY_STALE) ||
        memchr(bytes, '\n', numBytes) != nullptr) {
        return -1;
    }
    return LineOf(edPtr, index);
}

int LimitWidth(const ComboEditor *edPtr, long natural)
{
    const Kez_Limits &lim = edPtr->widthLimits;
    // A nominal size replaces the natural one altogether. The limits are applied next, and the
    // screen's width comes last so that no minimum can exceed it.
    long w = (lim.flags & KEZ_LIMITS_NOM_SET) ? lim.nom : natural;
    w = std::clamp<long>(w, lim.min, lim.max);
    return static_cast<int>(
        std::min<long>(w, WidthOfScreen(Tk_Screen(edPtr->tkwin))));
}

int LimitHeight(const ComboEditor *edPtr, long natural)
{
    const Kez_Limits &lim = edPtr->heightLimits;
    long h = (lim.flags & KEZ_LIMITS_NOM_SET) ? lim.nom : natural;
    // The minimum goes in first and the upper bounds after it, so the maximum or the screen's
    // height wins where they conflict.
    h = std::max<long>(h, lim.min);
    return static_cast<int>(std::min<long>(
        h, std::min(lim.max, HeightOfScreen(Tk_Screen(edPtr->tkwin)))));
}

// Sizes the window from the text, the limits and the scrollbars.
void ComputeLayout(ComboEditor *edPtr)
{
    // Cleared before the work, and the geometry is brought up to date next, since the text's size
    // is the base for everything below.
    edPtr->flags &= ~LAYOUT_NEEDED;
    MakeGeometryCurrent(edPtr);
    long pad = 2L * Border(edPtr) + 2 * PAD;
    long natW = edPtr->textWidth;
    // A -textwidth counts characters as wide as "0": 40 of them in a font where that digit takes 7
    // pixels ask for 280, whatever the text holds.
    if (edPtr->textWidthChars > 0) {
        natW = static_cast<long>(edPtr->textWidthChars) *
               TextWidth(edPtr, "0", 1);
    }
    natW = std::min<long>(natW + pad, INT_MAX / 4);
    long natH = std::min<long>(edPtr->textHeight + pad, INT_MAX / 4);
    int w = LimitWidth(edPtr, natW);
    int h;
    // A horizontal scrollbar gets space only when one is set and the limits hold the window
    // narrower than the text. Its height is then added to the height asked for, so that it does
    // not cover the last line when there is room to grow. The vertical one is decided the same way
    // from the height that results.
    if (w < natW && edPtr->xScrollbar != nullptr) {
        edPtr->xScrollbarHeight =
            std::clamp(Tk_ReqHeight(edPtr->xScrollbar), 0, 1000);
        h = LimitHeight(edPtr, natH + edPtr->xScrollbarHeight);
    } else {
        edPtr->xScrollbarHeight = 0;
        h = LimitHeight(edPtr, natH);
    }
    if (h < natH && edPtr->yScrollbar != nullptr) {
        edPtr->yScrollbarWidth =
            std::clamp(Tk_ReqWidth(edPtr->yScrollbar), 0, 1000);
        w = LimitWidth(edPtr, natW + edPtr->yScrollbarWidth);
    } else {
        edPtr->yScrollbarWidth = 0;
    }
    // The width of the current post is a lower bound; it is 0 until the first post and then has no
    // effect.
    w = std::max(w, edPtr->post.width);
    // A box wider than the screen gives a window as wide as the screen: X
    // takes no width past 65535.
    w = std::clamp(w, 1, std::max(WidthOfScreen(Tk_Screen(edPtr->tkwin)), 1));
    h = std::max(h, 1);
    edPtr->width = edPtr->normalWidth = w;
    edPtr->height = edPtr->normalHeight = h;
    Tk_Window tkwin = edPtr->tkwin;
    // Geometry is requested only for a real change. A dimension that changes puts its offset back
    // to 0, as the old offset was chosen for a view of another size.
    if (w != Tk_ReqWidth(tkwin) || h != Tk_ReqHeight(tkwin)) {
        if (w != Tk_ReqWidth(tkwin)) {
            edPtr->xOffset = 0;
        }
        if (h != Tk_ReqHeight(tkwin)) {
            edPtr->yOffset = 0;
        }
        Tk_GeometryRequest(tkwin, w, h);
    }
    // The text may have changed size even if the window did not, so the scroll commands are told
    // in either case.
    edPtr->flags |= VIEW_CHANGED;
}

//
// Drawing.
//

void DisplayProc(ClientData clientData);

// The editor's part of the shared idle redraw; its scroll commands may
// destroy it while it draws.
struct EditorRedraw {
    using Widget = ComboEditor;
    static constexpr unsigned int kRedrawPending = REDRAW_PENDING;
    static constexpr unsigned int kViewChanged = VIEW_CHANGED;
    static constexpr unsigned int kFocus = FOCUS;

    static void Display(ClientData clientData) { DisplayProc(clientData); }
    static void FocusChanged(ComboEditor *edPtr);
};

using Redraw = KezComboEditRedraw<EditorRedraw>;

void EventuallyRedraw(ComboEditor *edPtr)
{
    Redraw::Eventually(edPtr);
}

// The lines that reach into the view, by binary search on their tops.
void ComputeVisibleLines(ComboEditor *edPtr)
{
    // First 0 and last -1 make an empty range, so a drawing loop over it does nothing when there
    // are no lines.
    edPtr->firstLine = 0;
    edPtr->lastLine = -1;
    int n = edPtr->numLines;
    if (n == 0) {
        return;
    }
    auto lineBelow = [edPtr, n](long y) {
        int lo = 0, hi = n;
        while (lo < hi) {
            int mid = lo + (hi - lo) / 2;
            const EditorLine &line = edPtr->lines[mid];
            if (line.y + static_cast<long>(line.height) <= y) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        return lo;
    };
    long top = edPtr->yOffset;
    edPtr->firstLine = std::min(lineBelow(top), n - 1);
    edPtr->lastLine = std::min(lineBelow(top + ViewHeight(edPtr)), n - 1);
}

// Tells the scroll commands the view; false when one destroyed the editor
// or deleted its interpreter.
bool UpdateScrollCommands(ComboEditor *edPtr, unsigned int changed)
{
    // A scroll command is a script and can do anything, including destroying this editor. The test
    // after each one must come before the next use of the window, which ViewHeight would read
    // through a null tkwin.
    auto gone = [edPtr] {
        return IsDead(edPtr) || Tcl_InterpDeleted(edPtr->interp);
    };
    if ((changed & XVIEW_CHANGED) && edPtr->xScrollCmd != nullptr) {
        Kez_UpdateScrollbar(edPtr->interp, edPtr->xScrollCmd, edPtr->xOffset,
                            edPtr->xOffset + ViewWidth(edPtr),
                            edPtr->textWidth);
        if (gone()) {
            return false;
        }
    }
    if ((changed & YVIEW_CHANGED) && edPtr->yScrollCmd != nullptr) {
        Kez_UpdateScrollbar(edPtr->interp, edPtr->yScrollCmd, edPtr->yOffset,
                            edPtr->yOffset + ViewHeight(edPtr),
                            edPtr->textHeight);
        if (gone()) {
            return false;
        }
    }
    return true;
}

void PlaceScrollbars(ComboEditor *edPtr)
{
    Tk_Window tkwin = edPtr->tkwin;
    int bw = Border(edPtr);
    int ww = Tk_Width(tkwin), wh = Tk_Height(tkwin);
    // The vertical bar sits just inside the right border: in a window 200 wide with a border of 1
    // and a bar of 15 its x is 184. Each bar stops short of the other, which leaves a corner that
    // DisplayProc fills.
    if (edPtr->yScrollbar != nullptr) {
        Scrollbars::Place(edPtr->yScrollbar, ww - bw - edPtr->yScrollbarWidth,
                          bw, edPtr->yScrollbarWidth,
                          wh - edPtr->xScrollbarHeight - 2 * bw);
    }
    if (edPtr->xScrollbar != nullptr) {
        Scrollbars::Place(edPtr->xScrollbar, bw,
                          wh - edPtr->xScrollbarHeight - bw,
                          ww - edPtr->yScrollbarWidth - 2 * bw,
                          edPtr->xScrollbarHeight);
    }
}

// Byte offset within LINE of character INDEX, held to the line.
int LineByte(const ComboEditor *edPtr, const EditorLine &line, int index)
{
    // Holding the index to the line lets DrawLine pass selection ends that lie on other lines. On
    // a line with first 10 and last 15, index 3 gives byte 0 and index 40 gives the line's end.
    index = std::clamp(index, line.first, line.last);
    if (line.last - line.first == line.numBytes) {
        return index - line.first;
    }
    const char *p = TextBytes(edPtr) + line.start;
    return static_cast<int>(Tcl_UtfAtIndex(p, index - line.first) - p);
}

// Draws the visible characters of LINE into the text pixmap.
void DrawLine(ComboEditor *edPtr, Drawable d, const EditorLine &line,
              int viewW, int ascent)
{
    Tk_Window tkwin = edPtr->tkwin;
    Kez_Font font = edPtr->font;
    const char *s = TextBytes(edPtr) + line.start;
    int n = line.numBytes;
    int rowY = line.y - edPtr->yOffset;
    // Where the line starts relative to the view, negative once it is scrolled to the left.
    // DrawText's pixmap has its corner at the view, so neither coordinate includes the border or
    // pad.
    long lineX = static_cast<long>(line.x) - edPtr->xOffset;
    // Characters wholly left of the view are skipped, those past its right
    // edge never measured.
    int vb1 = 0, vx = 0;
    if (lineX < 0) {
        // Counts the characters that lie whole in the hidden part. With characters of 7 pixels and
        // a line starting at -20, two are skipped (14 pixels) and drawing begins at x0 = -6 with
        // the one the edge cuts through. This keeps the coordinates given to X small however far
        // the line is scrolled.
        vb1 = FitBytes(edPtr, s, n, static_cast<int>(-lineX), 0, &vx);
    }
    int x0 = static_cast<int>(lineX + vx);
    int vw = 0;
    // Partial characters are accepted here so that the one crossing the right edge is drawn and
    // clipped instead of vanishing.
    int vb2 = vb1 + FitBytes(edPtr, s + vb1, n - vb1, std::max(viewW - x0, 0),
                             TK_PARTIAL_OK | TK_AT_LEAST_ONE, &vw);
    // With both ends at vb2 the first run below covers all visible bytes and the other two are
    // empty, which is the case of a line without selected text.
    int b1 = vb2, b2 = vb2;
    if (edPtr->selFirst >= 0 && edPtr->selFirst < line.last + 1 &&
        edPtr->selLast > line.first) {
        // The ends are held to the visible bytes, so a selection that starts or stops out of sight
        // is drawn just as far as the view shows it.
        b1 = std::clamp(LineByte(edPtr, line, edPtr->selFirst), vb1, vb2);
        b2 = std::clamp(LineByte(edPtr, line, edPtr->selLast), vb1, vb2);
    }
    int baseline = rowY + ascent;
    auto run = [&](int from, int to, GC gc, bool selected) {
        if (to <= from || gc == nullptr) {
            return;
        }
        // The x of a run is found by measuring from the first visible character, not from the
        // start of the line, so the cost depends on the view and not on the line's length.
        int x = x0 + TextWidth(edPtr, s + vb1, from - vb1);
        if (selected && edPtr->selBg != nullptr) {
            int w = TextWidth(edPtr, s + from, to - from);
            // The selection's background goes down before its text, which would otherwise be
            // covered. The border is held to half the line's height so that its two edges cannot
            // overlap.
            Kez_Bg_FillRectangle(tkwin, d, edPtr->selBg, x, rowY, w,
                                 line.height,
                                 std::min(edPtr->selBorderWidth,
                                          line.height / 2),
                                 edPtr->selRelief);
        }
        font->fontClass->draw(edPtr->display, d, gc, font, Tk_Depth(tkwin),
                              0.0f, s + from, to - from, x, baseline);
    };
    if (font != nullptr) {
        run(vb1, b1, edPtr->textGC, false);
        run(b1, b2, edPtr->selectGC, true);
        run(b2, vb2, edPtr->textGC, false);
    }
    // The cursor needs both bits: CURSOR_ENABLED says that there may be one, and CURSOR_SHOWN is
    // the current blink phase. An insertPos of -1 lies on no line and draws nothing.
    if ((edPtr->flags & (CURSOR_SHOWN | CURSOR_ENABLED)) ==
            (CURSOR_SHOWN | CURSOR_ENABLED) &&
        edPtr->insertGC != nullptr && edPtr->insertPos >= line.first &&
        edPtr->insertPos <= line.last) {
        int ib = LineByte(edPtr, line, edPtr->insertPos);
        if (ib >= vb1 && ib <= vb2) {
            int x = x0 + TextWidth(edPtr, s + vb1, ib - vb1);
            int iw = std::min(InsertWidth(edPtr), viewW);
            if (x >= 0 && x < viewW && iw > 0 && line.height > 2) {
                XFillRectangle(edPtr->display, d, edPtr->insertGC, x,
                               rowY + 1, iw, line.height - 2);
            }
        }
    }
}

void DrawText(ComboEditor *edPtr, Drawable pixmap, int viewW, int viewH)
{
    Tk_Window tkwin = edPtr->tkwin;
    Display *display = edPtr->display;
    int inset = Border(edPtr) + PAD;
    // Lines are drawn into a pixmap of the view's size, which clips those only partly in sight and
    // keeps text off the border and pad. It has one row more than the view, and that row is not
    // copied out.
    Pixmap area = Tk_GetPixmap(display, Tk_WindowId(tkwin), viewW, viewH + 1,
                               Tk_Depth(tkwin));
    if (edPtr->textBg != nullptr) {
        // The pixmap's corner is at the inset in the window, so the background's origin is moved
        // for this fill to make a pattern join up with the one around it. It is put back because
        // DisplayProc fills the whole window with the same background.
        Kez_Bg_SetOrigin(tkwin, edPtr->textBg, inset, inset);
        Kez_Bg_FillRectangle(tkwin, area, edPtr->textBg, 0, 0, viewW,
                             viewH + 1, 0, TK_RELIEF_FLAT);
        Kez_Bg_SetOrigin(tkwin, edPtr->textBg, 0, 0);
    }
    int ascent = 0;
    if (edPtr->font != nullptr) {
        Kez_FontMetrics fm;
        Kez_Font_GetMetrics(edPtr->font, &fm);
        ascent = fm.ascent;
    }
    if (viewW >= 2 && viewH >= 2) {
        for (int i = edPtr->firstLine; i <= edPtr->lastLine; i++) {
            DrawLine(edPtr, area, edPtr->lines[i], viewW, ascent);
        }
    }
    XCopyArea(display, area, pixmap, DefaultGCOfScreen(Tk_Screen(tkwin)), 0,
              0, viewW, viewH, inset, inset);
    Tk_FreePixmap(display, area);
}

void DisplayProc(ClientData clientData)
{
    auto *edPtr = static_cast<ComboEditor *>(clientData);
    // Cleared first, so that a change made while drawing, for instance by a scroll command, can
    // schedule another redraw.
    edPtr->flags &= ~REDRAW_PENDING;
    if (IsDead(edPtr)) {
        return;
    }
    // The layout comes before the test for a mapped window, so an editor that is not on the screen
    // still gets its size requested.
    if (edPtr->flags & LAYOUT_NEEDED) {
        ComputeLayout(edPtr);
    }
    Tk_Window tkwin = edPtr->tkwin;
    if (!Tk_IsMapped(tkwin) || Tk_Width(tkwin) <= 1 ||
        Tk_Height(tkwin) <= 1) {
        // Returning here leaves the view bits set, so the scroll commands are told once the window
        // can be drawn.
        return;
    }
    MakeGeometryCurrent(edPtr);
    // The bits are taken and cleared before the scripts run. A view change made by a script sets
    // them again and is reported on the next redraw instead of being lost.
    unsigned int changed = edPtr->flags & VIEW_CHANGED;
    edPtr->flags &= ~VIEW_CHANGED;
    if (changed != 0) {
        ClampOffsets(edPtr);
        if (!UpdateScrollCommands(edPtr, changed)) {
            return;
        }
        // A scroll command may have edited the text: draw what is there
        // now and tell the commands again next time.
        if (edPtr->flags & (LAYOUT_NEEDED | GEOMETRY_STALE)) {
            ComputeLayout(edPtr);
            EventuallyRedraw(edPtr);
        }
    }
    // The bars and visible lines are worked out after the scripts and any new layout, as both read
    // sizes and offsets that those may have changed.
    PlaceScrollbars(edPtr);
    ComputeVisibleLines(edPtr);
    Display *display = edPtr->display;
    Screen *screen = Tk_Screen(tkwin);
    // The pixmap is held to the screen's size even if the window was made larger.
    int ww = std::min(Tk_Width(tkwin), WidthOfScreen(screen));
    int wh = std::min(Tk_Height(tkwin), HeightOfScreen(screen));
    Pixmap pixmap = Tk_GetPixmap(display, Tk_WindowId(tkwin), ww, wh,
                                 Tk_Depth(tkwin));
    if (edPtr->textBg != nullptr) {
        Kez_Bg_FillRectangle(tkwin, pixmap, edPtr->textBg, 0, 0, ww, wh, 0,
                             TK_RELIEF_FLAT);
    }
    int bw = Border(edPtr);
    if (edPtr->bg != nullptr) {
        // With both scrollbars present, the corner between them belongs to neither and would show
        // the text background without this fill.
        if (edPtr->xScrollbarHeight > 0 && edPtr->yScrollbarWidth > 0) {
            Kez_Bg_FillRectangle(tkwin, pixmap, edPtr->bg,
                                 ww - bw - edPtr->yScrollbarWidth,
                                 wh - bw - edPtr->xScrollbarHeight,
                                 edPtr->yScrollbarWidth,
                                 edPtr->xScrollbarHeight, 0, TK_RELIEF_FLAT);
        }
        if (bw > 0) {
            Kez_Bg_DrawRectangle(tkwin, pixmap, edPtr->bg, 0, 0, ww, wh, bw,
                                 edPtr->relief);
        }
    }
    // A window too small for any text draws only its border.
    int viewW = ww - 2 * (bw + PAD) - edPtr->yScrollbarWidth;
    int viewH = wh - 2 * (bw + PAD) - edPtr->xScrollbarHeight;
    if (viewW > 0 && viewH > 0 && edPtr->numLines > 0) {
        DrawText(edPtr, pixmap, viewW, viewH);
    }
    // The window is touched by this one copy only, so no half-drawn state can be seen.
    XCopyArea(display, pixmap, Tk_WindowId(tkwin), DefaultGCOfScreen(screen),
              0, 0, ww, wh, 0, 0);
    Tk_FreePixmap(display, pixmap);
}

//
// The blinking cursor.
//

void DeleteBlinkTimer(ComboEditor *edPtr)
{
    if (edPtr->blinkTimer != nullptr) {
        Tcl_DeleteTimerHandler(edPtr->blinkTimer);
        // Clearing the token makes a second call harmless, which matters because focus changes,
        // unposting and destruction all come here.
        edPtr->blinkTimer = nullptr;
    }
}

void BlinkCursorTimerProc(ClientData clientData);

void ArmBlinkTimer(ComboEditor *edPtr)
{
    // The delay is the length of the phase now beginning, so callers that flip CURSOR_SHOWN must
    // do it before arming.
    int delay = (edPtr->flags & CURSOR_SHOWN) ? edPtr->insertOnTime
                                              : edPtr->insertOffTime;
    edPtr->blinkTimer = Tcl_CreateTimerHandler(delay, BlinkCursorTimerProc,
                                               edPtr);
}

// A read-only editor has no cursor; times of 0 hold it hidden or shown.
// Returns true when the cursor blinks.
bool SettleCursor(ComboEditor *edPtr)
{
    // The order of the tests decides the mixed cases: read-only comes first, and with both times
    // at 0 the cursor is held hidden, since the on time is tested before the off time.
    if (edPtr->flags & READONLY) {
        edPtr->flags &= ~CURSOR_ENABLED;
    } else if (edPtr->insertOnTime == 0) {
        edPtr->flags &= ~CURSOR_SHOWN;
    } else if (edPtr->insertOffTime == 0) {
        edPtr->flags |= CURSOR_SHOWN;
    } else {
        return true;
    }
    return false;
}

void BlinkCursorTimerProc(ClientData clientData)
{
    auto *edPtr = static_cast<ComboEditor *>(clientData);
    // The timer has fired and its token is no longer valid; left in place, DeleteBlinkTimer would
    // hand it to Tcl.
    edPtr->blinkTimer = nullptr;
    // When the cursor has stopped blinking the timer is not armed again, but the redraw still
    // shows the state that SettleCursor left.
    if (SettleCursor(edPtr)) {
        edPtr->flags ^= CURSOR_SHOWN;
        ArmBlinkTimer(edPtr);
    }
    EventuallyRedraw(edPtr);
}

//
// The X selection.
//

int SelectionProc(ClientData clientData, int offset, char *buffer,
                  int maxBytes)
{
    auto *edPtr = static_cast<ComboEditor *>(clientData);
    // Without a selection there is nothing to give, and a dead editor must not go on to the
    // layout, which needs a window.
    if (edPtr->selFirst < 0 || IsDead(edPtr)) {
        return 0;
    }
    MakeGeometryCurrent(edPtr);
    int b1 = ByteOffset(edPtr, edPtr->selFirst);
    int b2 = ByteOffset(edPtr, edPtr->selLast);
    // Tk fetches a long selection in pieces, and offset says where the next one begins. The range
    // is passed in bytes because the indices count characters.
    return KezComboCopySelection(TextBytes(edPtr) + b1, b2 - b1, offset,
                                 buffer, maxBytes);
}

void LostSelectionProc(ClientData clientData)
{
    auto *edPtr = static_cast<ComboEditor *>(clientData);
    // Without -exportselection the selection is private to the editor, so another client taking
    // PRIMARY leaves it alone.
    if ((edPtr->flags & EXPORT_SELECTION) && edPtr->selFirst >= 0) {
        ClearSelection(edPtr);
        EventuallyRedraw(edPtr);
    }
}

//
// Configuration and life cycle.
//

void BgChangedProc(ClientData clientData)
{
    EventuallyRedraw(static_cast<ComboEditor *>(clientData));
}

void ConfigureEditor(ComboEditor *edPtr)
{
    // Settles the cursor again after every configure, because -readonly may have changed and
    // because setting -text switches the cursor on.
    if (edPtr->flags & READONLY) {
        edPtr->flags &= ~CURSOR_ENABLED;
    } else {
        edPtr->flags |= CURSOR_ENABLED;
    }
    Tk_Window tkwin = edPtr->tkwin;
    edPtr->textGC = KezComboNewGC(tkwin, edPtr->textGC, edPtr->textFg,
                                  edPtr->font);
    edPtr->selectGC = KezComboNewGC(tkwin, edPtr->selectGC, edPtr->selFg,
                                    edPtr->font);
    edPtr->insertGC = KezComboNewGC(tkwin, edPtr->insertGC, edPtr->insertBg,
                                    nullptr);
    // These backgrounds can change without this editor being configured; the callback then redraws
    // it.
    for (Kez_Bg bg : {edPtr->bg, edPtr->textBg, edPtr->selBg}) {
        if (bg != nullptr) {
            Kez_Bg_SetChangedProc(bg, BgChangedProc, edPtr);
        }
    }
    // The advance table must be rebuilt before ComputeGeometry, which measures lines with it;
    // otherwise a new font would be laid out with the widths of the old one. The geometry is
    // computed whether stale or not, since -font, -justify and the cursor's width affect it
    // without changing the text.
    MakeAdvanceTable(edPtr);
    ComputeGeometry(edPtr);
    edPtr->flags |= LAYOUT_NEEDED;
    Scrollbars::Changed(
        edPtr, Kez_ConfigModified(configSpecs, "-xscrollbar", nullptr) != 0,
        Kez_ConfigModified(configSpecs, "-yscrollbar", nullptr) != 0);
}

int Configure(Tcl_Interp *interp, ComboEditor *edPtr, int objc,
              Tcl_Obj *const *objv, int flags)
{
    if (Kez_ConfigureWidgetFromObj(interp, edPtr->tkwin, configSpecs, objc,
                                   objv, reinterpret_cast<char *>(edPtr),
                                   flags) != TCL_OK) {
        return TCL_ERROR;
    }
    ConfigureEditor(edPtr);
    EventuallyRedraw(edPtr);
    return TCL_OK;
}

void FreeEditor(char *data)
{
    auto *edPtr = reinterpret_cast<ComboEditor *>(data);
    // Called through Tcl_EventuallyFree once nobody preserves the record. The window is gone by
    // then, so the display saved in the record is used to free X resources.
    Kez_FreeOptions(configSpecs, data, edPtr->display, 0);
    for (GC gc : {edPtr->textGC, edPtr->selectGC, edPtr->insertGC}) {
        if (gc != nullptr) {
            Tk_FreeGC(edPtr->display, gc);
        }
    }
    Kez_DBuffer_Destroy(edPtr->text);
    KezComboFreeEdits(&edPtr->undoList);
    KezComboFreeEdits(&edPtr->redoList);
    // The posted text is no option of the table, so Kez_FreeOptions does not release it.
    if (edPtr->post.text != nullptr) {
        Tcl_DecrRefCount(edPtr->post.text);
    }
    Kez_Free(edPtr->lines);
    Kez_Free(edPtr);
}

void EditorRedraw::FocusChanged(ComboEditor *edPtr)
{
    // Dropped on every change of focus: losing the focus stops the blinking, and gaining it must
    // not leave two timers running.
    DeleteBlinkTimer(edPtr);
    if ((edPtr->flags & (FOCUS | CURSOR_ENABLED)) ==
            (FOCUS | CURSOR_ENABLED) &&
        SettleCursor(edPtr)) {
        // Blinking goes on in the phase it had.
        ArmBlinkTimer(edPtr);
    }
}

void EditorEventProc(ClientData clientData, XEvent *eventPtr)
{
    auto *edPtr = static_cast<ComboEditor *>(clientData);
    if (Redraw::HandleEvent(edPtr, eventPtr) ||
        eventPtr->type != DestroyNotify) {
        return;
    }
    // There are two ways to get here. If the window was destroyed first, tkwin is still set and is
    // cleared before the command is deleted, so that CmdDeletedProc does not destroy the window a
    // second time. If the command was deleted first, CmdDeletedProc has already cleared it and
    // only the clean-up below remains.
    if (edPtr->tkwin != nullptr) {
        Tk_DeleteSelHandler(edPtr->tkwin, XA_PRIMARY, XA_STRING);
        Kez_DeleteWindowInstanceData(edPtr->tkwin);
        edPtr->tkwin = nullptr;
        Tcl_DeleteCommandFromToken(edPtr->interp, edPtr->cmdToken);
    }
    // Pending redraws, timers and scrollbar work hold a pointer to the record, so they are
    // cancelled before it is given up. The memory stays until running operations have released it.
    Redraw::Cancel(edPtr);
    DeleteBlinkTimer(edPtr);
    Scrollbars::Cancel(edPtr);
    Tcl_EventuallyFree(edPtr, FreeEditor);
}

void CmdDeletedProc(ClientData clientData)
{
    auto *edPtr = static_cast<ComboEditor *>(clientData);
    if (edPtr->tkwin != nullptr) {
        Tk_Window tkwin = edPtr->tkwin;
        // Cleared before destroying, which tells EditorEventProc that the command is already on
        // its way out and must not be deleted again.
        edPtr->tkwin = nullptr;
        Tk_DestroyWindow(tkwin);
    }
}

//
// Indices.
//

bool IsSpaceAt(const char *s)
{
    Tcl_UniChar ch = 0;
    Tcl_UtfToUniChar(s, &ch);
    return Tcl_UniCharIsSpace(ch);
}

bool IsWordAt(const char *s)
{
    Tcl_UniChar ch = 0;
    Tcl_UtfToUniChar(s, &ch);
    return Tcl_UniCharIsWordChar(ch);
}

// The characters of the line holding insertPos as byte offsets from the
// line's start: starts[k] is character first + k, starts.back() its end.
struct LineChars {
    // A line of -1 means the cursor is on no line, and then starts is empty and must not be read.
    int line = -1;
    const char *s = nullptr;
    int first = 0;
    std::vector<int> starts;
};

LineChars CursorLine(const ComboEditor *edPtr)
{
    LineChars lc;
    lc.line = LineOf(edPtr, edPtr->insertPos);
    if (lc.line < 0) {
        return lc;
    }
    const EditorLine &line = edPtr->lines[lc.line];
    lc.s = TextBytes(edPtr) + line.start;
    lc.first = line.first;
    const char *p = lc.s, *end = lc.s + line.numBytes;
    while (p < end) {
        lc.starts.push_back(static_cast<int>(p - lc.s));
        p = Tcl_UtfNext(p);
    }
    // The closing entry makes starts one longer than the number of characters. For an "a" followed
    // by a two-byte letter it holds 0, 1 and 3.
    lc.starts.push_back(line.numBytes);
    return lc;
}

// Index of a character class boundary around insertPos within its line.
int ClassIndex(const ComboEditor *edPtr, bool (*is)(const char *),
               bool backwards)
{
    int pos = edPtr->insertPos;
    LineChars lc = CursorLine(edPtr);
    if (lc.line < 0) {
        return pos;
    }
    int k = pos - lc.first;
    int count = static_cast<int>(lc.starts.size()) - 1;
    // The end of the line belongs to no class, which stops the forward loop there and keeps
    // classAt from reading the newline.
    auto classAt = [&](int i) { return i < count && is(lc.s + lc.starts[i]); };
    if (backwards) {
        // If the character at the cursor is not of the class, the index stays where it is. In "foo
        // bar" with the cursor at 5, word.start gives 4 and word.end gives 7; with the cursor at
        // 3, on the space, word.start gives 3.
        if (!classAt(k)) {
            return pos;
        }
        while (k > 0 && classAt(k - 1)) {
            k--;
        }
        return lc.first + k;
    }
    while (classAt(k)) {
        k++;
    }
    return lc.first + k;
}

// insertPos moved to its column on the line DELTA lines away.
int VerticalIndex(const ComboEditor *edPtr, int delta)
{
    int pos = edPtr->insertPos;
    int l = LineOf(edPtr, pos);
    int column = 0;
    if (l < 0) {
        // The end after a final newline is an empty line below the last.
        if (pos != edPtr->numChars || edPtr->numLines == 0 || delta > 0) {
            return pos;
        }
        // Treated as a line just after the last one with column 0, so that "up" from there reaches
        // the start of the last line.
        l = edPtr->numLines;
    } else {
        column = pos - edPtr->lines[l].first;
    }
    int target = l + delta;
    if (target < 0 || target >= edPtr->numLines) {
        return pos;
    }
    const EditorLine &line = edPtr->lines[target];
    // A shorter target line gives its end. In "hello\nhi" the cursor at 4 has column 4; one line
    // down, 6 + 4 is past the end, so the result is 8.
    return std::min(line.first + column, line.last);
}

// The index nearest the window point X, Y; -1 off the lines.
int PointIndex(const ComboEditor *edPtr, int x, int y)
{
    int inset = Border(edPtr) + PAD;
    // Turns the window's y into text coordinates, the reverse of what the drawing does with the
    // inset and offset.
    long ty = static_cast<long>(y) + edPtr->yOffset - inset;
    int lo = 0, hi = edPtr->numLines - 1, found = -1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        const EditorLine &line = edPtr->lines[mid];
        if (ty < line.y) {
            hi = mid - 1;
        } else if (ty >= line.y + static_cast<long>(line.height)) {
            lo = mid + 1;
        } else {
            found = mid;
            break;
        }
    }
    if (found < 0) {
        return -1;
    }
    const EditorLine &line = edPtr->lines[found];
    long tx = static_cast<long>(x) + edPtr->xOffset - inset - line.x;
    // Left of the line gives its first index and right of it its end, so clicks in the margins
    // still place the cursor on that line.
    if (tx <= 0) {
        return line.first;
    }
    if (tx >= line.width) {
        return line.last;
    }
    const char *s = TextBytes(edPtr) + line.start;
    int w;
    // Counts the characters wholly to the left of the point, so a point inside a character gives
    // that character's index. With characters of 7 pixels, 17 pixels into the line two fit and the
    // result is first + 2.
    int n = FitBytes(edPtr, s, line.numBytes, static_cast<int>(tx), 0, &w);
    return line.first + CharCount(s, n);
}

int GetIndexFromObj(Tcl_Interp *interp, ComboEditor *edPtr, Tcl_Obj *objPtr,
                    int *indexPtr)
{
    // The index words below look up lines, so the table is made current once here for all of them.
    // The index given back can be -1, as for sel.first without a selection, an unset cursor or a
    // point off the lines, and callers must handle that.
    MakeGeometryCurrent(edPtr);
    const char *s = Tcl_GetString(objPtr);
    int n = edPtr->numChars;
    int pos = edPtr->insertPos;
    int index;
    if (s[0] == '@') {
        int x, y;
        if (Kez_GetXY(interp, edPtr->tkwin, s, &x, &y) != TCL_OK) {
            return TCL_ERROR;
        }
        index = PointIndex(edPtr, x, y);
    } else if (strcmp(s, "anchor") == 0) {
        // Unlike sel.first and sel.last, which give -1 when unset, a missing anchor is an error.
        if (edPtr->selAnchor < 0) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "bad index \"%s\": no selection present.", s));
            return TCL_ERROR;
        }
        index = edPtr->selAnchor;
    } else if (strcmp(s, "down") == 0) {
        index = VerticalIndex(edPtr, 1);
    } else if (strcmp(s, "end") == 0) {
        index = n;
    } else if (strcmp(s, "insert") == 0) {
        index = pos;
    } else if (strcmp(s, "line.start") == 0 || strcmp(s, "line.end") == 0) {
        int l = LineOf(edPtr, pos);
        // The cursor is unset or stands after a final newline, where there is no line to take an
        // end from; the position itself is the answer.
        if (l < 0) {
            index = pos;
        } else {
            // The two words first differ at their sixth character, the "s" of start against the
            // "e" of end.
            index = (s[5] == 's') ? edPtr->lines[l].first
                                  : edPtr->lines[l].last;
        }
    } else if (strcmp(s, "next") == 0) {
        index = std::min(pos + 1, n);
    } else if (strcmp(s, "previous") == 0) {
        index = std::max(pos - 1, 0);
    } else if (strcmp(s, "sel.first") == 0) {
        index = edPtr->selFirst;
    } else if (strcmp(s, "sel.last") == 0) {
        index = edPtr->selLast;
    } else if (strcmp(s, "space.start") == 0) {
        index = ClassIndex(edPtr, IsSpaceAt, true);
    } else if (strcmp(s, "space.end") == 0) {
        index = ClassIndex(edPtr, IsSpaceAt, false);
    } else if (strcmp(s, "up") == 0) {
        index = VerticalIndex(edPtr, -1);
    } else if (strcmp(s, "word.start") == 0) {
        index = ClassIndex(edPtr, IsWordAt, true);
    } else if (strcmp(s, "word.end") == 0) {
        index = ClassIndex(edPtr, IsWordAt, false);
        // When the cursor is not on a word, or at a line's end, the index moves on by one
        // character. Repeated steps by word thus always advance until the end of the text.
        if (index == pos) {
            index = std::min(pos + 1, n);
        }
    } else if (!KezComboGetIntegerIndex(objPtr, n, &index)) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("unknown index \"%s\"", s));
        return TCL_ERROR;
    }
    *indexPtr = index;
    return TCL_OK;
}

//
// Editing.
//

// Inserts NUMBYTES of BYTES (NUMCHARS characters) before character INDEX;
// false, with nothing changed, when memory is exhausted.
bool InsertText(ComboEditor *edPtr, int index, const char *bytes,
                int numBytes, int numChars)
{
    MakeGeometryCurrent(edPtr);
    index = std::clamp(index, 0, edPtr->numChars);
    // The byte offset and the edited line are both looked up before the buffer changes, while the
    // line table still matches it.
    int at = ByteOffset(edPtr, index);
    int l = EditedLine(edPtr, index, bytes, numBytes);
    if (!Kez_DBuffer_InsertData(edPtr->text,
                                reinterpret_cast<const unsigned char *>(bytes),
                                numBytes, at)) {
        return false;
    }
    Terminate(edPtr);
    if (l >= 0) {
        EditLine(edPtr, l, numBytes, numChars);
    } else {
        edPtr->flags |= GEOMETRY_STALE;
    }
    // Text inserted right at either end of the selection stays outside it. With 3 to 6 selected,
    // two characters inserted at 3 give 5 to 8, at 4 they give 3 to 8, and at 6 nothing moves.
    if (edPtr->selFirst >= index) {
        edPtr->selFirst += numChars;
    }
    if (edPtr->selLast > index) {
        edPtr->selLast += numChars;
    }
    // The anchor follows text inserted before it. When it stands exactly at the index it moves
    // only if the whole selection does, so it keeps to the same end. The selFirst tested here may
    // already be shifted, which does not change the outcome.
    if (edPtr->selAnchor > index ||
        (edPtr->selFirst >= 0 && edPtr->selFirst >= index)) {
        edPtr->selAnchor += numChars;
    }
    // A cursor at the index ends up behind the new text, as typing needs.
    if (edPtr->insertPos >= index) {
        edPtr->insertPos += numChars;
    }
    edPtr->numChars += numChars;
    edPtr->flags |= LAYOUT_NEEDED;
    EventuallyRedraw(edPtr);
    return true;
}

// Deletes characters [FIRST, LAST); false when the buffer refuses.
bool DeleteText(ComboEditor *edPtr, int first, int last)
{
    // Callers pass a range that is not empty and lies within the text, 0 <= first < last <=
    // numChars.
    MakeGeometryCurrent(edPtr);
    int b1 = ByteOffset(edPtr, first);
    int b2 = ByteOffset(edPtr, last);
    // Within one line, and not emptying the last: a final newline or an
    // empty text starts no line.
    int l = EditedLine(edPtr, first, "", 0);
    // Reaching past the line's last means that a newline goes and two lines join. Deleting "cd"
    // from "ab\ncd" leaves "ab\n", which has one line instead of two. Both cases need the whole
    // table computed again.
    if (l >= 0 && (last > edPtr->lines[l].last ||
                   (l == edPtr->numLines - 1 &&
                    first == edPtr->lines[l].first &&
                    last == edPtr->lines[l].last))) {
        l = -1;
    }
    if (!Kez_DBuffer_DeleteData(edPtr->text, b1, b2 - b1)) {
        return false;
    }
    Terminate(edPtr);
    if (l >= 0) {
        EditLine(edPtr, l, b1 - b2, first - last);
    } else {
        edPtr->flags |= GEOMETRY_STALE;
    }
    int count = last - first;
    // Indices in the deleted range fall back to its start and later ones move down. Deleting 2 up
    // to 5 leaves 1 as it is, turns 3 into 2 and 7 into 4.
    auto shift = [&](int i) {
        if (i < first) {
            return i;
        }
        return (i < last) ? first : i - count;
    };
    if (edPtr->selFirst >= 0) {
        edPtr->selFirst = shift(edPtr->selFirst);
        edPtr->selLast = shift(edPtr->selLast);
        // A selection that lay wholly within the deleted text has shrunk to nothing.
        if (edPtr->selFirst >= edPtr->selLast) {
            ClearSelection(edPtr);
        }
    }
    if (edPtr->selAnchor >= 0) {
        edPtr->selAnchor = shift(edPtr->selAnchor);
    }
    if (edPtr->insertPos >= 0) {
        edPtr->insertPos = shift(edPtr->insertPos);
    }
    edPtr->numChars -= count;
    edPtr->flags |= LAYOUT_NEEDED;
    EventuallyRedraw(edPtr);
    return true;
}

typedef int (EditorOp)(ComboEditor *edPtr, Tcl_Interp *interp, int objc,
                       Tcl_Obj *const *objv);

int CgetOp(ComboEditor *edPtr, Tcl_Interp *interp, int,
           Tcl_Obj *const *objv)
{
    return Kez_ConfigureValueFromObj(interp, edPtr->tkwin, configSpecs,
                                     reinterpret_cast<char *>(edPtr),
                                     objv[2], 0);
}

int ConfigureOp(ComboEditor *edPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    // With no further word all options are described, with one word that option, and with more
    // they are set.
    if (objc <= 3) {
        return Kez_ConfigureInfoFromObj(interp, edPtr->tkwin, configSpecs,
                                        reinterpret_cast<char *>(edPtr),
                                        (objc == 3) ? objv[2] : nullptr, 0);
    }
    return Configure(interp, edPtr, objc - 2, objv + 2, KEZ_OPT_OBJV_ONLY);
}

int DeleteOp(ComboEditor *edPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    int first, last;
    if (GetIndexFromObj(interp, edPtr, objv[2], &first) != TCL_OK) {
        return TCL_ERROR;
    }
    // Only a first index removes the one character there.
    last = first + 1;
    if (objc == 4 &&
        GetIndexFromObj(interp, edPtr, objv[3], &last) != TCL_OK) {
        return TCL_ERROR;
    }
    // Tested after the indices, so a bad index is an error even in a read-only editor, while a
    // good one is quietly ignored.
    if (edPtr->flags & READONLY) {
        return TCL_OK;
    }
    // A first of -1, as from sel.first without a selection, gives the range from -1 to 0, which is
    // empty once held to the text and deletes nothing.
    first = std::max(first, 0);
    last = std::min(last, edPtr->numChars);
    if (last <= first) {
        return TCL_OK;
    }
    int b1 = ByteOffset(edPtr, first);
    int b2 = ByteOffset(edPtr, last);
    // The record takes the bytes from the buffer, so it must be made before they are deleted. It
    // is linked only after the deletion has succeeded, so a failure leaves both lists as they
    // were.
    KezComboEditRecord *recPtr = KezComboNewEdit(
        KEZ_COMBO_EDIT_DELETE, edPtr->insertPos, first,
        TextBytes(edPtr) + b1, b2 - b1, last - first);
    if (recPtr == nullptr) {
        return KezComboEditMemoryError(interp, "delete");
    }
    if (!DeleteText(edPtr, first, last)) {
        KezComboFreeEdit(recPtr);
        return KezComboEditMemoryError(interp, "delete");
    }
    KezComboLinkEdit(&edPtr->undoList, recPtr);
    KezComboFreeEdits(&edPtr->redoList);
    return TCL_OK;
}

Tcl_Obj *TextRange(ComboEditor *edPtr, int first, int last)
{
    // Holding both ends to the text turns the -1 of a missing selection into an empty range, so
    // the result is an empty string and not an error.
    first = std::clamp(first, 0, edPtr->numChars);
    last = std::clamp(last, 0, edPtr->numChars);
    if (last <= first) {
        return Tcl_NewObj();
    }
    int b1 = ByteOffset(edPtr, first);
    int b2 = ByteOffset(edPtr, last);
    return Tcl_NewStringObj(TextBytes(edPtr) + b1, b2 - b1);
}

int GetOp(ComboEditor *edPtr, Tcl_Interp *interp, int objc,
          Tcl_Obj *const *objv)
{
    // The operation table allows two to four words, which lets through a single index; it is
    // refused here because a range needs both.
    if (objc == 3) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "wrong # of arguments: should be \"%s get ?firstIndex "
            "lastIndex?\"", Tcl_GetString(objv[0])));
        return TCL_ERROR;
    }
    if (objc == 2) {
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj(TextBytes(edPtr), TextLength(edPtr)));
        return TCL_OK;
    }
    int first, last;
    if (GetIndexFromObj(interp, edPtr, objv[2], &first) != TCL_OK ||
        GetIndexFromObj(interp, edPtr, objv[3], &last) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, TextRange(edPtr, first, last));
    return TCL_OK;
}

int IcursorOp(ComboEditor *edPtr, Tcl_Interp *interp, int,
              Tcl_Obj *const *objv)
{
    int index;
    if (GetIndexFromObj(interp, edPtr, objv[2], &index) != TCL_OK) {
        return TCL_ERROR;
    }
    // Any negative index is stored as -1, the one value that means no cursor.
    edPtr->insertPos = (index < 0) ? -1 : std::min(index, edPtr->numChars);
    EventuallyRedraw(edPtr);
    return TCL_OK;
}

int IndexOp(ComboEditor *edPtr, Tcl_Interp *interp, int,
            Tcl_Obj *const *objv)
{
    int index;
    if (GetIndexFromObj(interp, edPtr, objv[2], &index) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(index));
    return TCL_OK;
}

int InsertOp(ComboEditor *edPtr, Tcl_Interp *interp, int,
             Tcl_Obj *const *objv)
{
    int index;
    if (GetIndexFromObj(interp, edPtr, objv[2], &index) != TCL_OK) {
        return TCL_ERROR;
    }
    if (edPtr->flags & READONLY) {
        return TCL_OK;
    }
    int numBytes;
    const char *s = Tcl_GetStringFromObj(objv[3], &numBytes);
    // Inserting an empty string only moves the cursor and leaves no undo record. Here an index of
    // -1 unsets the cursor, while with real text it inserts nothing.
    if (numBytes == 0) {
        edPtr->insertPos = index;
        EventuallyRedraw(edPtr);
        return TCL_OK;
    }
    if (index < 0) {
        return TCL_OK;
    }
    // Holding the total to half of INT_MAX keeps byte counts and offsets, and sums made with them,
    // within an int. The subtraction is on the right so that the test itself cannot overflow.
    if (numBytes > INT_MAX / 2 - TextLength(edPtr)) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("text is too long", -1));
        return TCL_ERROR;
    }
    int numChars = CharCount(s, numBytes);
    // The record is made first: when memory fails nothing has changed.
    KezComboEditRecord *recPtr = KezComboNewEdit(
        KEZ_COMBO_EDIT_INSERT, edPtr->insertPos,
        std::min(index, edPtr->numChars), s, numBytes, numChars);
    if (recPtr == nullptr) {
        return KezComboEditMemoryError(interp, "insert");
    }
    if (!InsertText(edPtr, index, s, numBytes, numChars)) {
        KezComboFreeEdit(recPtr);
        return KezComboEditMemoryError(interp, "insert");
    }
    KezComboLinkEdit(&edPtr->undoList, recPtr);
    KezComboFreeEdits(&edPtr->redoList);
    return TCL_OK;
}

int InvokeOp(ComboEditor *edPtr, Tcl_Interp *interp, int, Tcl_Obj *const *)
{
    if (edPtr->cmdObjPtr == nullptr) {
        return TCL_OK;
    }
    // The text is appended to a copy, so -command itself stays as configured. The reference keeps
    // the words alive while the script runs, even if it reconfigures or destroys the editor. Being
    // a list element, the text arrives as a single argument whatever characters it holds.
    Tcl_Obj *cmdObjPtr = Tcl_DuplicateObj(edPtr->cmdObjPtr);
    Tcl_IncrRefCount(cmdObjPtr);
    int result = Tcl_ListObjAppendElement(
        interp, cmdObjPtr,
        Tcl_NewStringObj(TextBytes(edPtr), TextLength(edPtr)));
    if (result == TCL_OK) {
        result = Tcl_EvalObjEx(interp, cmdObjPtr, TCL_EVAL_GLOBAL);
    }
    Tcl_DecrRefCount(cmdObjPtr);
    return result;
}

// Applies RECPTR forwards (REDO) or backwards, held to the current text.
bool ApplyRecord(ComboEditor *edPtr, const ComboEditorRecord *recPtr,
                 bool redo)
{
    // Redoing an insertion and undoing a deletion both insert; the other two combinations delete.
    // Comparing the record's kind with the direction gives that in one step.
    bool insert = (recPtr->kind == KEZ_COMBO_EDIT_INSERT) == redo;
    // SetWholeText replaces the text but keeps the lists, so a record may refer to places past the
    // end of the present text. Its index and the end of its range are held to what is there.
    int index = std::clamp(recPtr->index, 0, edPtr->numChars);
    if (insert) {
        if (!InsertText(edPtr, index, recPtr->bytes, recPtr->numBytes,
                        recPtr->numChars)) {
            return false;
        }
    } else {
        int last = std::min(index + recPtr->numChars, edPtr->numChars);
        if (last > index && !DeleteText(edPtr, index, last)) {
            return false;
        }
    }
    // InsertText and DeleteText have already moved the cursor along with the text; the recorded
    // position replaces that.
    edPtr->insertPos = std::clamp(recPtr->insertPos, -1, edPtr->numChars);
    return true;
}

int UndoRedo(ComboEditor *edPtr, Tcl_Interp *interp, bool redo)
{
    if (edPtr->flags & READONLY) {
        return TCL_OK;
    }
    ComboEditorRecord **fromPtr = redo ? &edPtr->redoList : &edPtr->undoList;
    ComboEditorRecord **toPtr = redo ? &edPtr->undoList : &edPtr->redoList;
    if (*fromPtr == nullptr) {
        return TCL_OK;
    }
    if (!ApplyRecord(edPtr, *fromPtr, redo)) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
            redo ? "can't redo" : "can't undo", -1));
        return TCL_ERROR;
    }
    // The record changes lists only after it has been applied, so one that failed stays at the
    // head and can be tried again.
    KezComboMoveEdit(fromPtr, toPtr);
    EventuallyRedraw(edPtr);
    return TCL_OK;
}

int RedoOp(ComboEditor *edPtr, Tcl_Interp *interp, int, Tcl_Obj *const *)
{
    return UndoRedo(edPtr, interp, true);
}

int UndoOp(ComboEditor *edPtr, Tcl_Interp *interp, int, Tcl_Obj *const *)
{
    return UndoRedo(edPtr, interp, false);
}

int SizeOp(ComboEditor *edPtr, Tcl_Interp *interp, int, Tcl_Obj *const *)
{
    // Counts characters, not bytes.
    Tcl_SetObjResult(interp, Tcl_NewIntObj(edPtr->numChars));
    return TCL_OK;
}

//
// Selection.
//

void SelectText(ComboEditor *edPtr, int index)
{
    // PRIMARY is claimed only when a selection begins, not each time it is extended. The test must
    // come before KezComboSelectTo, which sets selFirst.
    if ((edPtr->flags & EXPORT_SELECTION) && edPtr->selFirst < 0) {
        Tk_OwnSelection(edPtr->tkwin, XA_PRIMARY, LostSelectionProc, edPtr);
    }
    if (KezComboSelectTo(&edPtr->selAnchor, &edPtr->selFirst,
                         &edPtr->selLast, index)) {
        EventuallyRedraw(edPtr);
    }
}

// The anchor moves to the end of the selection far from the index even
// for an index of -1 (the cursor unset), which selects nothing.
int SelectionAdjustOp(ComboEditor *edPtr, Tcl_Interp *interp, int,
                      Tcl_Obj *const *objv)
{
    int index;
    if (GetIndexFromObj(interp, edPtr, objv[3], &index) != TCL_OK) {
        return TCL_ERROR;
    }
    KezComboAdjustAnchor(&edPtr->selAnchor, edPtr->selFirst, edPtr->selLast,
                         index);
    if (index >= 0) {
        SelectText(edPtr, index);
    }
    return TCL_OK;
}

// The editor's steps of the shared selection operations.
struct EditorSelection {
    using Widget = ComboEditor;

    static int GetIndex(Tcl_Interp *interp, ComboEditor *edPtr,
                        Tcl_Obj *objPtr, int *indexPtr)
    {
        return GetIndexFromObj(interp, edPtr, objPtr, indexPtr);
    }

    static void SelectTo(ComboEditor *edPtr, int index)
    {
        SelectText(edPtr, index);
    }

    static void Clear(ComboEditor *edPtr)
    {
        ClearSelection(edPtr);
        EventuallyRedraw(edPtr);
    }

    static constexpr EditorOp *Adjust = SelectionAdjustOp;
};

using Selection = KezComboSelectionOps<EditorSelection>;

int SelectionOp(ComboEditor *edPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    auto *proc = Selection::Find(interp, objc, objv);
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    return proc(edPtr, interp, objc, objv);
}

//
// The view.
//

int ScanOp(ComboEditor *edPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    bool mark;
    if (KezComboGetScanWord(interp, objv[2], &mark) != TCL_OK) {
        return TCL_ERROR;
    }
    if (objc == 3) {
        // Without an x, "scan mark" reports the stored position and "scan dragto" does nothing.
        if (mark) {
            Tcl_SetObjResult(interp, Tcl_NewIntObj(edPtr->scanMarkX));
        }
        return TCL_OK;
    }
    int x;
    if (Kez_GetPixelsFromObj(interp, edPtr->tkwin, objv[3], KEZ_PIXELS_ANY,
                             &x) != TCL_OK) {
        return TCL_ERROR;
    }
    if (mark) {
        // The offset is stored with the mark, so each drag is measured from the same starting view
        // and small moves do not add up.
        edPtr->scanMarkX = x;
        edPtr->scanMarkOffset = edPtr->xOffset;
        return TCL_OK;
    }
    // The drag moves the view that is drawn, held to the widest line.
    MakeGeometryCurrent(edPtr);
    // The view moves ten pixels for each pixel of the drag, against its direction. With a mark at
    // 100 and an offset of 50, dragging to 97 gives 50 + 10 * 3 = 80.
    long offset = edPtr->scanMarkOffset +
                  10L * (static_cast<long>(edPtr->scanMarkX) - x);
    int widest = edPtr->textWidth - 2 * InsertWidth(edPtr);
    edPtr->scanOffset = static_cast<int>(std::clamp<long>(
        offset, 0, std::max(widest - ViewWidth(edPtr), 0)));
    edPtr->xOffset = edPtr->scanOffset;
    edPtr->flags |= VIEW_CHANGED;
    EventuallyRedraw(edPtr);
    return TCL_OK;
}

int SeeOp(ComboEditor *edPtr, Tcl_Interp *interp, int,
          Tcl_Obj *const *objv)
{
    int index;
    if (GetIndexFromObj(interp, edPtr, objv[2], &index) != TCL_OK) {
        return TCL_ERROR;
    }
    if (index < 0) {
        return TCL_OK;
    }
    // The window and scrollbar sizes decide what is in view, so a pending layout is done now. Left
    // for the redraw, it could reset the offsets chosen below.
    if (edPtr->flags & LAYOUT_NEEDED) {
        ComputeLayout(edPtr);
    }
    int l = LineOf(edPtr, index);
    if (l < 0) {
        // The end after a final newline: the bottom of the text.
        if (index != edPtr->numChars || edPtr->numLines == 0) {
            return TCL_OK;
        }
        l = edPtr->numLines - 1;
        index = edPtr->lines[l].last;
    }
    const EditorLine &line = edPtr->lines[l];
    int viewW = ViewWidth(edPtr), viewH = ViewHeight(edPtr);
    long bottom = static_cast<long>(line.y) + line.height;
    if (line.y < edPtr->yOffset) {
        edPtr->yOffset = line.y;
    } else if (bottom > static_cast<long>(edPtr->yOffset) + viewH) {
        edPtr->yOffset = static_cast<int>(
            std::min<long>(bottom - viewH, INT_MAX / 2));
    }
    // The smallest horizontal move that shows the character (or the
    // cursor at the end of the line).
    const char *s = TextBytes(edPtr) + line.start;
    int b = LineByte(edPtr, line, index);
    long cx = static_cast<long>(line.x) + TextWidth(edPtr, s, b);
    int cw = InsertWidth(edPtr);
    if (b < line.numBytes) {
        cw = TextWidth(edPtr, s + b, static_cast<int>(Tcl_UtfNext(s + b) -
                                                      (s + b)));
    }
    // Left of the view the character is put at its left edge, right of it at its right edge. With
    // a view of 190 at offset 0, a character at 210 that is 7 wide moves the offset to 27.
    if (cx < edPtr->xOffset) {
        edPtr->xOffset = static_cast<int>(cx);
    } else if (cx + cw > static_cast<long>(edPtr->xOffset) + viewW) {
        edPtr->xOffset = static_cast<int>(std::min<long>(cx + cw - viewW,
                                                         INT_MAX / 2));
    }
    ClampOffsets(edPtr);
    edPtr->flags |= VIEW_CHANGED;
    EventuallyRedraw(edPtr);
    return TCL_OK;
}

int ViewOp(ComboEditor *edPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv, bool vertical)
{
    if (edPtr->flags & LAYOUT_NEEDED) {
        ComputeLayout(edPtr);
    }
    int *offsetPtr = vertical ? &edPtr->yOffset : &edPtr->xOffset;
    int world = vertical ? edPtr->textHeight : edPtr->textWidth;
    int view = vertical ? ViewHeight(edPtr) : ViewWidth(edPtr);
    if (objc == 2) {
        Tcl_SetObjResult(interp,
                         KezComboViewFractions(*offsetPtr, view, world));
        return TCL_OK;
    }
    // Works on a copy, so bad arguments leave the view where it was.
    int offset = *offsetPtr;
    // The result is emptied first because the error branch below examines its text, which must
    // come from this call.
    Tcl_ResetResult(interp);
    if (Kez_GetScrollInfoFromObj(interp, objc - 2, objv + 2, &offset, world,
                                 view,
                                 vertical ? edPtr->yScrollUnits
                                          : edPtr->xScrollUnits,
                                 KEZ_SCROLL_MODE_HIERBOX) != TCL_OK) {
        // A wrong word count is told with the operation's own usage.
        if (strncmp(Tcl_GetString(Tcl_GetObjResult(interp)), "wrong # args",
                    12) == 0) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "wrong # args: should be \"%s %s ?moveto fract? ?scroll "
                "number what?\"", Tcl_GetString(objv[0]),
                Tcl_GetString(objv[1])));
        }
        return TCL_ERROR;
    }
    *offsetPtr = offset;
    ClampOffsets(edPtr);
    edPtr->flags |= VIEW_CHANGED;
    EventuallyRedraw(edPtr);
    return TCL_OK;
}

int XviewOp(ComboEditor *edPtr, Tcl_Interp *interp, int objc,
            Tcl_Obj *const *objv)
{
    return ViewOp(edPtr, interp, objc, objv, false);
}

int YviewOp(ComboEditor *edPtr, Tcl_Interp *interp, int objc,
            Tcl_Obj *const *objv)
{
    return ViewOp(edPtr, interp, objc, objv, true);
}

//
// Posting.
//

Kez_SwitchSpec postSwitches[] = {
    {KEZ_SWITCH_CUSTOM, "-align", "left|right|center", nullptr, 0, 0, 0,
     &Post::alignSwitch},
    {KEZ_SWITCH_CUSTOM, "-box", "{x1 y1 x2 y2}", nullptr, 0, 0, 0,
     &Post::boxSwitch},
    {KEZ_SWITCH_OBJ, "-command", "script", nullptr, OFF(cmdObjPtr), 0, 0,
     nullptr},
    {KEZ_SWITCH_CUSTOM, "-popup", "{x y}", nullptr, 0, 0, 0,
     &Post::popupSwitch},
    {KEZ_SWITCH_OBJ, "-text", "string", nullptr, OFF(post.text), 0, 0,
     nullptr},
    {KEZ_SWITCH_CUSTOM, "-window", "path", nullptr, 0, 0, 0,
     &Post::windowSwitch},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// The size the screen test uses: the layout's, else the window's.
int PostSize(int normal, int actual, int requested)
{
    if (normal >= 2) {
        return normal;
    }
    return (actual > 1) ? actual : requested;
}

void StartBlinking(ComboEditor *edPtr)
{
    // A timer left from an earlier post is removed first; otherwise its token would be overwritten
    // and it could no longer be cancelled.
    DeleteBlinkTimer(edPtr);
    if (SettleCursor(edPtr)) {
        edPtr->flags ^= CURSOR_SHOWN;
        ArmBlinkTimer(edPtr);
    }
}

int PostOp(ComboEditor *edPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    Tk_Window tkwin = edPtr->tkwin;
    PostRecord *postPtr = &edPtr->post;
    // The old text's reference is dropped before the record is cleared, as the memset would lose
    // the pointer.
    if (postPtr->text != nullptr) {
        Tcl_DecrRefCount(postPtr->text);
    }
    memset(postPtr, 0, sizeof(PostRecord));
    postPtr->kind = KEZ_POST_NONE;
    postPtr->align = KEZ_POST_ALIGN_LEFT;
    postPtr->window = Tk_Parent(tkwin);
    postPtr->width = edPtr->width;
    // The switches write into the editor itself: -command replaces the value of the -command
    // option, so it stays in force after this post, while -text goes to the post record.
    if (Kez_ParseSwitches(interp, postSwitches, objc - 2, objv + 2, edPtr,
                          0) < 0) {
        return TCL_ERROR;
    }
    if (postPtr->text != nullptr) {
        if (!SetWholeText(edPtr, postPtr->text)) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj("can't set text", -1));
            return TCL_ERROR;
        }
        // Computed now and not just marked stale, so that the placing that follows works with the
        // lines of the new text.
        ComputeGeometry(edPtr);
    }
    bool box = Post::ResolveBox(edPtr);
    if (box) {
        edPtr->flags |= BOX_MODE;
    } else {
        edPtr->flags &= ~BOX_MODE;
    }
    if (postPtr->width != postPtr->prevWidth ||
        (edPtr->flags & LAYOUT_NEEDED)) {
        ComputeLayout(edPtr);
    }
    postPtr->prevWidth = postPtr->width;
    int width = PostSize(edPtr->normalWidth, Tk_Width(tkwin),
                         Tk_ReqWidth(tkwin));
    int height = PostSize(edPtr->normalHeight, Tk_Height(tkwin),
                          Tk_ReqHeight(tkwin));
    int x, y;
    Post::Place(edPtr, box, width, height, &x, &y);
    // The post command runs before the window appears and may change the text or options or
    // destroy the editor. After it the window is tested again and a pending layout is done.
    if (edPtr->postCmdObjPtr != nullptr) {
        int result = KezComboEvalScript(interp, edPtr->postCmdObjPtr);
        if (result != TCL_OK || IsDead(edPtr)) {
            return result;
        }
        Tcl_ResetResult(interp);
        if (edPtr->flags & LAYOUT_NEEDED) {
            ComputeLayout(edPtr);
        }
    }
    // Uses the sizes in the record and not the local width and height, which were read before the
    // post command and may be out of date.
    Post::FitScreen(edPtr, edPtr->normalWidth, edPtr->normalHeight, &x, &y);
    if (!Post::MoveAndMap(edPtr, x, y)) {
        // A <Map> or <Configure> binding destroyed the editor.
        return TCL_OK;
    }
    Kez_MapToplevelWindow(tkwin);
    Kez_RaiseToplevelWindow(tkwin);
    StartBlinking(edPtr);
    edPtr->flags |= POSTED;
    EventuallyRedraw(edPtr);
    return TCL_OK;
}

int UnpostOp(ComboEditor *edPtr, Tcl_Interp *interp, int, Tcl_Obj *const *)
{
    Tk_Window tkwin = edPtr->tkwin;
    // An editor that is not on the screen is left alone, so the unpost command does not run twice
    // for one post.
    if (!Tk_IsMapped(tkwin)) {
        return TCL_OK;
    }
    // The window is taken down before the script runs, so the command finds the editor already
    // unposted.
    Tk_UnmapWindow(tkwin);
    DeleteBlinkTimer(edPtr);
    int result = TCL_OK;
    if (edPtr->unpostCmdObjPtr != nullptr) {
        result = KezComboEvalScript(interp, edPtr->unpostCmdObjPtr);
        if (result == TCL_OK) {
            Tcl_ResetResult(interp);
        }
    }
    // The script may have destroyed the editor, but EditorInstCmdProc preserves the record, so the
    // flag can still be written.
    edPtr->flags &= ~POSTED;
    return result;
}

int WithdrawOp(ComboEditor *edPtr, Tcl_Interp *, int, Tcl_Obj *const *)
{
    // Only takes the window off the screen. Unlike UnpostOp it runs no unpost command and leaves
    // the blink timer and POSTED as they are.
    if (Tk_IsMapped(edPtr->tkwin)) {
        Tk_UnmapWindow(edPtr->tkwin);
    }
    return TCL_OK;
}

// Sorted by name: the lookup is a binary search.
const Kez_OpSpec editorOps[] = {
    {"cget", 2, reinterpret_cast<Kez_Op>(CgetOp), 3, 3, "value"},
    {"configure", 2, reinterpret_cast<Kez_Op>(ConfigureOp), 2, 0,
     "?option value ...?"},
    {"delete", 1, reinterpret_cast<Kez_Op>(DeleteOp), 3, 4,
     "firstIndex ?lastIndex?"},
    {"get", 1, reinterpret_cast<Kez_Op>(GetOp), 2, 4,
     "?firstIndex lastIndex?"},
    {"icursor", 2, reinterpret_cast<Kez_Op>(IcursorOp), 3, 3, "index"},
    {"index", 3, reinterpret_cast<Kez_Op>(IndexOp), 3, 3, "index"},
    {"insert", 3, reinterpret_cast<Kez_Op>(InsertOp), 4, 4, "index string"},
    {"invoke", 3, reinterpret_cast<Kez_Op>(InvokeOp), 2, 2, ""},
    {"post", 1, reinterpret_cast<Kez_Op>(PostOp), 2, 0, "?switches ...?"},
    {"redo", 1, reinterpret_cast<Kez_Op>(RedoOp), 2, 2, ""},
    {"scan", 2, reinterpret_cast<Kez_Op>(ScanOp), 3, 4, "dragto|mark x"},
    {"see", 3, reinterpret_cast<Kez_Op>(SeeOp), 3, 3, "index"},
    {"selection", 3, reinterpret_cast<Kez_Op>(SelectionOp), 2, 0, "args"},
    {"size", 2, reinterpret_cast<Kez_Op>(SizeOp), 2, 2, ""},
    {"undo", 3, reinterpret_cast<Kez_Op>(UndoOp), 2, 2, ""},
    {"unpost", 3, reinterpret_cast<Kez_Op>(UnpostOp), 2, 2, ""},
    {"withdraw", 1, reinterpret_cast<Kez_Op>(WithdrawOp), 2, 2, ""},
    {"xview", 1, reinterpret_cast<Kez_Op>(XviewOp), 2, 5,
     "?moveto fract? ?scroll number what?"},
    {"yview", 1, reinterpret_cast<Kez_Op>(YviewOp), 2, 5,
     "?moveto fract? ?scroll number what?"},
};

int EditorInstCmdProc(ClientData clientData, Tcl_Interp *interp, int objc,
                      Tcl_Obj *const *objv)
{
    auto *edPtr = static_cast<ComboEditor *>(clientData);
    auto *proc = reinterpret_cast<EditorOp *>(Kez_GetOpFromObj(
        interp, static_cast<int>(sizeof(editorOps) / sizeof(editorOps[0])),
        editorOps, 1, objc, objv, KEZ_OP_BINARY_SEARCH));
    if (proc == nullptr || IsDead(edPtr)) {
        return TCL_ERROR;
    }
    // Operations run scripts that can destroy the editor. Preserving the record here lets them go
    // on reading it, and IsDead, after such a script returns.
    Tcl_Preserve(edPtr);
    int result = proc(edPtr, interp, objc, objv);
    Tcl_Release(edPtr);
    return result;
}

int ComboEditorCmdProc(ClientData, Tcl_Interp *interp, int objc,
                       Tcl_Obj *const *objv)
{
    if (objc < 2) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "wrong # args: should be \"%s pathName ?option value?...\"",
            Tcl_GetString(objv[0])));
        return TCL_ERROR;
    }
    // The presence of this command, which ScrollTraits also names as its script, shows that the
    // Tcl part has been loaded, so it is sourced only when missing.
    if (!Kez_CommandExists(interp, "::kez::ComboEditor::ConfigureScrollbars")
        && Kez_SourceLibraryScript(interp, "kezComboEditor.tcl") != TCL_OK) {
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
                                              Tcl_GetString(objv[1]), "");
    if (tkwin == nullptr) {
        return TCL_ERROR;
    }
    // The class must be set before the options are configured, as their defaults are looked up in
    // the option database by class.
    Tk_SetClass(tkwin, "KezComboEditor");
    auto *edPtr =
        static_cast<ComboEditor *>(Kez_AssertCalloc(1, sizeof(ComboEditor)));
    edPtr->tkwin = tkwin;
    edPtr->display = Tk_Display(tkwin);
    edPtr->interp = interp;
    edPtr->text = Kez_DBuffer_Create();
    edPtr->flags = GEOMETRY_STALE | LAYOUT_NEEDED;
    // Starting values for options that the table marks with NO_DEFAULT; everything not set here
    // begins as zero or null.
    edPtr->borderWidth = 1;
    edPtr->relief = TK_RELIEF_SOLID;
    edPtr->selAnchor = edPtr->selFirst = edPtr->selLast = -1;
    edPtr->selRelief = TK_RELIEF_FLAT;
    edPtr->selBorderWidth = 1;
    edPtr->insertOffTime = 300;
    edPtr->insertOnTime = 600;
    edPtr->insertWidth = 2;
    edPtr->justify = TK_JUSTIFY_LEFT;
    edPtr->xScrollUnits = edPtr->yScrollUnits = 6;
    // Zeroed memory would look like a valid table in which each character has no width. The marker
    // keeps LineWidth from using it before a font is there.
    edPtr->asciiAdvance[0] = -1;
    Kez_ResetLimits(&edPtr->widthLimits);
    Kez_ResetLimits(&edPtr->heightLimits);
    Kez_SetWindowInstanceData(tkwin, edPtr);
    Tk_CreateSelHandler(tkwin, XA_PRIMARY, XA_STRING, SelectionProc, edPtr,
                        XA_STRING);
    Tk_CreateEventHandler(tkwin,
                          ExposureMask | StructureNotifyMask | FocusChangeMask,
                          EditorEventProc, edPtr);
    edPtr->cmdToken = Tcl_CreateObjCommand(interp, Tk_PathName(tkwin),
                                           EditorInstCmdProc, edPtr,
                                           CmdDeletedProc);
    // Held until the end, because a failed configure destroys the window below and the record must
    // outlast that.
    Tcl_Preserve(edPtr);
    // The first call sets the defaults and the second only the options given. The cursor is put at
    // 0 between them, so a -text among the arguments still moves it to that text's end.
    int result = Configure(interp, edPtr, 0, nullptr, 0);
    edPtr->insertPos = 0;
    if (result == TCL_OK) {
        result = Configure(interp, edPtr, objc - 2, objv + 2,
                           KEZ_OPT_OBJV_ONLY);
    }
    if (result != TCL_OK) {
        if (!IsDead(edPtr)) {
            // Destroying the window leads to EditorEventProc, which deletes the command and gives
            // up the record; freeing anything here would do it twice.
            Tk_DestroyWindow(edPtr->tkwin);
        }
        Tcl_Release(edPtr);
        return TCL_ERROR;
    }
    XSetWindowAttributes attrs;
    // The window manager leaves an override-redirect window alone: no frame, and the position is
    // the one PostOp chooses. The attributes are set before Tk_MakeWindowExist so that the X
    // window is created with them.
    attrs.override_redirect = True;
    attrs.save_under = True;
    attrs.backing_store = WhenMapped;
    Tk_ChangeWindowAttributes(
        tkwin, CWOverrideRedirect | CWSaveUnder | CWBackingStore, &attrs);
    Tk_MakeWindowExist(tkwin);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(Tk_PathName(tkwin), -1));
    Tcl_Release(edPtr);
    return TCL_OK;
}

} // namespace

// Registers comboeditor in ::kez.
extern "C" int Kez_ComboEditorInitProc(Tcl_Interp *interp)
{
    static Kez_CmdSpec cmdSpec = {"comboeditor", ComboEditorCmdProc, nullptr,
                                  nullptr};
    return Kez_InitCmds(interp, "::kez", &cmdSpec, 1);
}
