// kezFont.cpp --
//
// The font handle and its two classes: anti-aliased, scalable and rotatable
// fonts matched by fontconfig and drawn with Xft, and Tk's fonts as the
// fallback.  Also the description parsers, the width and metric helpers
// that measure with the printer font metrics while PostScript is
// generated, and the font option type of the option engine.

#include "kez.h"
#include "kezAfm.h"
#include "kezConfig.h"
#include "kezFont.h"

#include <tkInt.h>
#include <tkFont.h>

#include <X11/Xft/Xft.h>
#include <fontconfig/fontconfig.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// The Tk class's handle: Tk's font, opened from a core font name built
// from the description, and the description itself, which the handle is
// known by (option values, font maps).
//
// Tk measures a text one character at a time, asking its font back end
// for each; widths of ASCII characters do not depend on their neighbours,
// so they are kept here.  A named font reconfigured changes Tk's font in
// place: the table is kept with the attributes and metrics it was made
// under and emptied when those differ.
struct TkFontHandle {
    Tk_Font tkFont;
    TkFontAttributes fa;
    TkFontMetrics fm;
    int tabWidth;
    int asciiWidth[128];    // Tk's width of the byte plus one; 0 unknown.
    // The text runs on past the end of the struct: the handle is allocated with
    // sizeof(TkFontHandle) plus the description's length, and this one byte holds the terminating
    // null. It must stay the last member.
    char description[1];
};

// The cast is unchecked, so this is only for handles of tkFontClass; on an Xft handle it would
// read a record of another layout.
inline Tk_Font TkFontOf(Kez_Font font)
{
    return ((TkFontHandle *)font->handle)->tkFont;
}

int TkCanRotate(Kez_Font, float angle)
{
    // Tk draws text only upright.
    return angle == 0.0f;
}

// Depth and angle are ignored here, the text comes out upright whatever is passed. Ask canRotate
// first if the angle matters.
void TkDraw(Display *display, Drawable drawable, GC gc, Kez_Font font, int,
            float, const char *text, int numBytes, int x, int y)
{
    // The region is set on the GC itself, so it has to come off again after the draw; otherwise it
    // would go on clipping whatever else is drawn with the same GC.
    if (font->clipRegion != nullptr) {
        XSetRegion(display, gc, font->clipRegion);
    }
    Tk_DrawChars(display, drawable, gc, TkFontOf(font), text, numBytes, x, y);
    if (font->clipRegion != nullptr) {
        XSetClipMask(display, gc, None);
    }
}

// The attributes are read through Tk's internal TkFont record, which starts every Tk_Font. The
// string belongs to Tk and must not be freed; a font without a family gives an empty string, not
// null.
const char *TkFamily(Kez_Font font)
{
    const TkFont *fontPtr = (const TkFont *)TkFontOf(font);
    return (fontPtr->fa.family != nullptr) ? fontPtr->fa.family : "";
}

void TkFree(Kez_Font font)
{
    // Tk's font goes first, because its pointer is kept in the handle that is freed next. Unlike
    // the Xft record, a Tk handle belongs to one Kez_Font, so there is no count to look at.
    Tk_FreeFont(TkFontOf(font));
    Kez_Free(font->handle);
    Kez_Free(font);
}

// Tk's public metrics give only ascent, descent and line space; the tab width and the underline's
// place and height come from the internal TkFont record.
void TkGetMetrics(Kez_Font font, Kez_FontMetrics *metricsPtr)
{
    Tk_FontMetrics fm;
    Tk_GetFontMetrics(TkFontOf(font), &fm);
    const TkFont *fontPtr = (const TkFont *)TkFontOf(font);
    metricsPtr->ascent = fm.ascent;
    metricsPtr->descent = fm.descent;
    metricsPtr->lineSpace = fm.linespace;
    metricsPtr->tabWidth = fontPtr->tabWidth;
    metricsPtr->underlinePos = fontPtr->underlinePos;
    metricsPtr->underlineHeight = fontPtr->underlineHeight;
}

Font TkId(Kez_Font font) { return Tk_FontId(TkFontOf(font)); }

// The flags are Tk's own (TK_WHOLE_WORDS, TK_PARTIAL_OK, TK_AT_LEAST_ONE). XftMeasure reads the
// same bits, so a caller can pass them without knowing the font's class.
int TkMeasure(Kez_Font font, const char *text, int numBytes, int maxLength,
              int flags, int *lengthPtr)
{
    return Tk_MeasureChars(TkFontOf(font), text, numBytes, maxLength, flags,
                           lengthPtr);
}

const char *TkName(Kez_Font font)
{
    return ((TkFontHandle *)font->handle)->description;
}

// Leaves the PostScript name in the string and returns the size in whole points, rounded to the
// nearest. Any weight other than Tk's bold counts as regular.
int TkPostscriptName(Kez_Font font, Tcl_DString *resultPtr)
{
    const TkFont *fontPtr = (const TkFont *)TkFontOf(font);
    int flags = 0;
    if (fontPtr->fa.weight == TK_FW_BOLD) {
        flags |= KEZ_AFM_BOLD;
    }
    if (fontPtr->fa.slant == TK_FS_ITALIC) {
        flags |= KEZ_AFM_ITALIC;
    }
    Kez_Afm_GetPostscriptName(TkFamily(font), flags, resultPtr);
    double size = fontPtr->fa.size;
    // Tk keeps a size given in pixels as a negative number. On a screen 1920 pixels and 508 mm
    // wide (96 pixels an inch), -16 becomes 16 * 72 / 25.4 * 508 / 1920 = 12 points.
    if (size < 0.0) {
        // Pixels: points at the default screen's resolution.
        Screen *screen = DefaultScreenOfDisplay(font->display);
        size = -size * 72.0 / 25.4 * WidthMMOfScreen(screen) /
               WidthOfScreen(screen);
    }
    return (int)(size + 0.5);
}

// Whether the font still has the attributes its width table was made
// under; if not, the table is emptied and takes them.
void CheckWidthTable(TkFontHandle *handlePtr)
{
    const TkFont *fontPtr = (const TkFont *)handlePtr->tkFont;
    const TkFontAttributes &fa = fontPtr->fa;
    const TkFontMetrics &fm = fontPtr->fm;
    // The family is compared by pointer: Tk holds it as a Tk_Uid, and equal strings share one Uid.
    // The metrics are compared as well as the attributes, so a change that shows up in just one of
    // the two still empties the table.
    if (fa.family == handlePtr->fa.family && fa.size == handlePtr->fa.size &&
        fa.weight == handlePtr->fa.weight &&
        fa.slant == handlePtr->fa.slant &&
        fa.underline == handlePtr->fa.underline &&
        fa.overstrike == handlePtr->fa.overstrike &&
        fm.ascent == handlePtr->fm.ascent &&
        fm.descent == handlePtr->fm.descent &&
        fm.maxWidth == handlePtr->fm.maxWidth &&
        fm.fixed == handlePtr->fm.fixed &&
        fontPtr->tabWidth == handlePtr->tabWidth) {
        return;
    }
    handlePtr->fa = fa;
    handlePtr->fm = fm;
    handlePtr->tabWidth = fontPtr->tabWidth;
    memset(handlePtr->asciiWidth, 0, sizeof(handlePtr->asciiWidth));
}

// Sums the kept widths and asks Tk for a character on its first use after the table was emptied.
// With widths 9 for "H" and 3 for "i", the table holds 10 and 4, and "Hi" gives 9 + 3 = 12. A
// negative numBytes means up to the terminating null.
int TkTextWidth(Kez_Font font, const char *text, int numBytes)
{
    TkFontHandle *handlePtr = (TkFontHandle *)font->handle;
    if (numBytes < 0) {
        numBytes = (int)strlen(text);
    }
    // This must come before the first lookup: a named font may have been reconfigured since the
    // last call, and the kept widths would belong to the old face.
    CheckWidthTable(handlePtr);
    // Summed as Tk sums, wrapping rather than overflowing.
    unsigned width = 0;
    for (int i = 0; i < numBytes; i++) {
        unsigned char c = (unsigned char)text[i];
        // A byte from 128 up is part of a multi-byte character, which can't be measured byte by
        // byte. The sum so far is dropped and Tk measures the whole text from its start.
        if (c >= 128) {
            return Tk_TextWidth(handlePtr->tkFont, text, numBytes);
        }
        if (handlePtr->asciiWidth[c] == 0) {
            char byte = (char)c;
            handlePtr->asciiWidth[c] =
                Tk_TextWidth(handlePtr->tkFont, &byte, 1) + 1;
        }
        width += (unsigned)(handlePtr->asciiWidth[c] - 1);
    }
    return (int)width;
}

// The byte count and the length limit are not used: Tk finds the characters from first up to last
// in the text by itself, so no room is made here for an ellipsis as XftUnderline does.
void TkUnderline(Display *display, Drawable drawable, GC gc, Kez_Font font,
                 const char *text, int, int x, int y, int first, int last,
                 int)
{
    Tk_UnderlineChars(display, drawable, gc, TkFontOf(font), text, x, y,
                      first, last);
}

// The entries are positional and must follow the member order of Kez_FontClass, as those of
// xftFontClass do. Callers reach a font only through such a table, so a function added to one
// class needs its counterpart in the other.
const Kez_FontClass tkFontClass = {
    KEZ_FONT_TK, TkCanRotate, TkDraw,    TkFamily,
    TkFree,      TkGetMetrics, TkId,     TkMeasure,
    TkName,      TkPostscriptName, TkTextWidth, TkUnderline,
};

// ---------------------------------------------------------------------------
// Description parsers: every form a user may give is turned into a
// fontconfig pattern.  Without an interpreter they leave no message.

struct FontKeyword {
    const char *word;
    // The fewest characters that single the word out from its neighbours in the same table. It
    // depends on the other rows, so adding a word may mean raising the number of the words that
    // share its beginning.
    int minChars;
    const char *property;   // fontconfig property, or null
    // The number stored for the property in the fontconfig pattern; it has no use when the
    // property is null.
    int value;
    const char *xlfd;       // word of core font names
};

// Rows must stay in alphabetical order and in lower case, because FindKeyword searches by halves
// and compares its first letter against the word as written here. The minimum lengths keep
// prefixes apart: "bol" is bold and "boo" is book, while "bo" is refused.
const FontKeyword weightTable[] = {
    {"black", 2, FC_WEIGHT, 210, "bold"},
    {"bold", 3, FC_WEIGHT, 200, "bold"},
    {"book", 3, FC_WEIGHT, 100, "*"},
    {"demi", 4, FC_WEIGHT, 200, "*"},
    {"demibold", 5, FC_WEIGHT, 180, "*"},
    {"extrablack", 6, FC_WEIGHT, 215, "*"},
    {"extralight", 6, FC_WEIGHT, 40, "*"},
    {"heavy", 1, FC_WEIGHT, 210, "*"},
    {"light", 1, FC_WEIGHT, 50, "light"},
    {"medium", 1, FC_WEIGHT, 100, "medium"},
    {"normal", 1, FC_WEIGHT, 100, "normal"},
    {"regular", 1, FC_WEIGHT, 80, "medium"},
    {"semibold", 1, FC_WEIGHT, 180, "semibold"},
    {"thin", 1, FC_WEIGHT, 0, "thin"},
    {"ultrablack", 7, FC_WEIGHT, 215, "*"},
    {"ultrabold", 7, FC_WEIGHT, 205, "*"},
    {"ultralight", 6, FC_WEIGHT, 40, "*"},
};
const FontKeyword slantTable[] = {
    {"i", 1, FC_SLANT, 100, "i"},      {"italic", 2, FC_SLANT, 100, "i"},
    {"o", 1, FC_SLANT, 110, "o"},      {"oblique", 3, FC_SLANT, 110, "o"},
    {"r", 1, FC_SLANT, 0, "r"},        {"roman", 2, FC_SLANT, 0, "r"},
};
const FontKeyword widthTable[] = {
    {"condensed", 1, FC_WIDTH, 75, "condensed"},
    {"expanded", 3, FC_WIDTH, 125, "*"},
    {"extracondensed", 6, FC_WIDTH, 63, "*"},
    {"extraexpanded", 6, FC_WIDTH, 150, "*"},
    {"narrow", 2, FC_WIDTH, 75, "narrow"},
    {"normal", 2, FC_WIDTH, 100, "normal"},
    {"semicondensed", 5, FC_WIDTH, 87, "semicondensed"},
    {"semiexpanded", 5, FC_WIDTH, 113, "*"},
    {"ultracondensed", 6, FC_WIDTH, 50, "*"},
    {"ultraexpanded", 6, FC_WIDTH, 200, "*"},
};
const FontKeyword spacingTable[] = {
    {"charcell", 2, FC_SPACING, 110, "c"},
    {"dual", 2, FC_SPACING, 90, "*"},
    {"mono", 2, FC_SPACING, 100, "m"},
    {"proportional", 1, FC_SPACING, 0, "p"},
};
const FontKeyword hintTable[] = {
    {"full", 1, FC_HINT_STYLE, 3, "*"},
    {"medium", 1, FC_HINT_STYLE, 2, "*"},
    {"none", 1, FC_HINT_STYLE, 0, "*"},
    {"slight", 1, FC_HINT_STYLE, 1, "*"},
};
const FontKeyword rgbaTable[] = {
    {"bgr", 1, FC_RGBA, 2, "*"},     {"none", 1, FC_RGBA, 5, "*"},
    {"rgb", 1, FC_RGBA, 1, "*"},     {"unknown", 1, FC_RGBA, 0, "*"},
    {"vbgr", 2, FC_RGBA, 4, "*"},    {"vrgb", 2, FC_RGBA, 3, "*"},
};
// All kinds of style words share this one list, so a word can have only one meaning here: "normal"
// sets the width, while weightTable takes it as a weight. Words with a null property are accepted
// and change nothing in the pattern.
const FontKeyword styleTable[] = {
    {"black", 2, FC_WEIGHT, 210, "*"},
    {"bold", 3, FC_WEIGHT, 200, "bold"},
    {"book", 3, FC_WEIGHT, 100, "medium"},
    {"charcell", 2, FC_SPACING, 110, "c"},
    {"condensed", 2, FC_WIDTH, 75, "condensed"},
    {"demi", 4, FC_WEIGHT, 200, "semi"},
    {"demibold", 5, FC_WEIGHT, 180, "semibold"},
    {"dual", 2, FC_SPACING, 90, "*"},
    {"i", 1, FC_SLANT, 100, "i"},
    {"italic", 2, FC_SLANT, 100, "i"},
    {"light", 1, FC_WEIGHT, 50, "light"},
    {"medium", 2, FC_WEIGHT, 100, "medium"},
    {"mono", 2, FC_SPACING, 100, "m"},
    {"normal", 1, FC_WIDTH, 100, "normal"},
    {"o", 1, FC_SLANT, 110, "o"},
    {"oblique", 2, FC_SLANT, 110, "o"},
    {"overstrike", 2, nullptr, 0, "*"},
    {"proportional", 1, FC_SPACING, 0, "p"},
    {"r", 1, FC_SLANT, 0, "r"},
    {"roman", 2, FC_SLANT, 0, "r"},
    {"semibold", 5, FC_WEIGHT, 180, "semibold"},
    {"semicondensed", 5, FC_WIDTH, 87, "semicondensed"},
    {"underline", 1, nullptr, 0, "*"},
};

// Carries the row count along with the table, taken from the array's type, so that one search
// function serves tables of different lengths and a row added to a table needs no other change.
template <size_t N>
constexpr std::pair<const FontKeyword *, int> Table(const FontKeyword (&t)[N])
{
    return {t, (int)N};
}

// Binary search on the sorted keywords, the given word matching as a
// prefix; a prefix shorter than the row's minimum is ambiguous.
const FontKeyword *FindKeyword(Tcl_Interp *interp,
                               std::pair<const FontKeyword *, int> table,
                               const char *propName, const char *word)
{
    // An empty word has length 0, skips the search and is reported as unknown; strncasecmp over
    // zero characters would otherwise call it equal to whichever row came first.
    size_t length = strlen(word);
    int low = 0, high = table.second - 1;
    const char *problem = "unknown ";
    while (length > 0 && low <= high) {
        // For "bo" in weightTable the search looks at "light", then "demi", then "bold". The two
        // letters match there, but bold asks for three, so the word is ambiguous. "Bold" takes the
        // same path and is accepted, as case does not count.
        int mid = (low + high) / 2;
        const FontKeyword *kp = table.first + mid;
        // Comparing the first letters settles most steps without a call. The row's letter is not
        // lowered, which is why the tables are written in lower case.
        int c = tolower((unsigned char)word[0]) - kp->word[0];
        if (c == 0) {
            c = strncasecmp(word, kp->word, length);
        }
        if (c == 0) {
            if ((int)length >= kp->minChars) {
                return kp;
            }
            // The search stops at this row instead of trying its neighbours: the minimum lengths
            // already say that the prefix fits more than one word.
            problem = "ambiguous ";
            break;
        }
        if (c < 0) {
            high = mid - 1;
        } else {
            low = mid + 1;
        }
    }
    if (interp != nullptr) {
        Tcl_AppendResult(interp, problem, propName, " specification \"", word,
                         "\"", (char *)nullptr);
    }
    return nullptr;
}

// Maps a description, without its leading white space, to its XftFontRecord. Entries are made in
// OpenXftRecord and removed in XftFreeFont when the last user goes, so the table itself holds no
// reference.
Tcl_HashTable fontTable;
// Maps an alias to the family chosen for it. The values point at the literals in familyAliases, so
// they are never freed. An alias none of whose candidates is installed has no entry.
Tcl_HashTable aliasTable;
bool aliasesListed = false;

// The candidates stand in order of preference and end with a null, which leaves room for four of
// them. They must be in lower case, since they are looked up among lowered family names.
struct FamilyAlias {
    const char *alias;
    const char *candidates[5];
};
const FamilyAlias familyAliases[] = {
    {"math", {"arial", "nimbus sans l condensed", "courier", nullptr}},
    {"serif",
     {"bitstream vera serif", "times new roman", "nimbus roman no9 l",
      "times", nullptr}},
    {"sans serif",
     {"bitstream vera sans", "arial", "nimbus sans l", "helvetica",
      nullptr}},
    {"monospace",
     {"bitstream vera sans mono", "courier new", "nimbus mono l", "courier",
      nullptr}},
    {"symbol", {"standard symbols l", "symbol", nullptr}},
};

std::string Lower(const char *s)
{
    std::string out(s);
    for (char &c : out) {
        c = (char)tolower((unsigned char)c);
    }
    return out;
}

// The screen of the first lookup that has a window: its families decide
// the aliases.
Display *aliasDisplay = nullptr;
int aliasScreen = 0;

// Must run before either table is used; the two ways into the lookup, DescriptionToPattern and
// Kez_GetFontFromObj, both call it first. Calling it again is cheap: the tables are made once, and
// the screen is fixed by the first call that has a window.
void MakeTables(Tk_Window tkwin)
{
    static bool hashTablesMade = false;
    if (!hashTablesMade) {
        hashTablesMade = true;
        Tcl_InitHashTable(&fontTable, TCL_STRING_KEYS);
        Tcl_InitHashTable(&aliasTable, TCL_STRING_KEYS);
    }
    // Without a window (the parsers alone) no screen lists its families.
    if (aliasDisplay == nullptr && tkwin != nullptr) {
        aliasDisplay = Tk_Display(tkwin);
        aliasScreen = Tk_ScreenNumber(tkwin);
    }
}

bool IsAliasName(const std::string &lowerFamily)
{
    for (const FamilyAlias &a : familyAliases) {
        if (lowerFamily == a.alias) {
            return true;
        }
    }
    return false;
}

// Listing the screen's families walks every font it has, so it waits for
// the first description naming an alias, and is done once.
void ListAliases()
{
    // Without a display it returns before the flag is set, so a parse without a window does not
    // use up the single listing; a later lookup with a window still gets it.
    if (aliasesListed || aliasDisplay == nullptr) {
        return;
    }
    aliasesListed = true;
    std::set<std::string> families;
    FcFontSet *set = XftListFonts(aliasDisplay, aliasScreen, (char *)nullptr,
                                  FC_FAMILY, (char *)nullptr);
    if (set != nullptr) {
        for (int i = 0; i < set->nfont; i++) {
            FcChar8 *family;
            if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) ==
                FcResultMatch) {
                families.insert(Lower((const char *)family));
            }
        }
        FcFontSetDestroy(set);
    }
    // The first candidate that is installed wins. For "serif" on a screen with "times new roman"
    // and "times" but no "bitstream vera serif", the entry becomes "times new roman" and the rest
    // of the row is not looked at.
    for (const FamilyAlias &a : familyAliases) {
        for (const char *const *cp = a.candidates; *cp != nullptr; cp++) {
            if (families.count(*cp) != 0) {
                int isNew;
                Tcl_HashEntry *hPtr =
                    Tcl_CreateHashEntry(&aliasTable, a.alias, &isNew);
                Tcl_SetHashValue(hPtr, (void *)*cp);
                break;
            }
        }
    }
}

// Returns either a literal of the alias table or the very pointer passed in, so the result lives
// no longer than the argument and must be used or copied before that goes. Case is ignored for
// aliases only; other names come back as they were written.
const char *AliasFamily(const char *family)
{
    std::string key = Lower(family);
    if (!IsAliasName(key)) {
        return family;
    }
    ListAliases();
    Tcl_HashEntry *hPtr = Tcl_FindHashEntry(&aliasTable, key.c_str());
    return (hPtr != nullptr) ? (const char *)Tcl_GetHashValue(hPtr) : family;
}

// Without a window 96 pixels an inch are assumed, so 16 pixels are 12 points. With one, the
// screen's own width decides: at 1920 pixels over 508 mm the result is again 16 * 72 / 25.4 * 508
// / 1920 = 12.
double PixelsToPoints(Tk_Window tkwin, double pixels)
{
    if (tkwin == nullptr) {
        return pixels * 72.0 / 96.0;
    }
    Screen *screen = Tk_Screen(tkwin);
    return pixels * 72.0 / 25.4 * WidthMMOfScreen(screen) /
           WidthOfScreen(screen);
}

// Returns false, with FindKeyword's message if there is an interpreter, when the word is not in
// the table. The pattern is left as it was then and still belongs to the caller, who must destroy
// it.
bool AddKeyword(Tcl_Interp *interp, FcPattern *pattern,
                std::pair<const FontKeyword *, int> table,
                const char *propName, const char *word)
{
    const FontKeyword *kp = FindKeyword(interp, table, propName, word);
    if (kp == nullptr) {
        return false;
    }
    if (kp->property != nullptr) {
        // A pattern may hold several values for one property and the added ones go to the end,
        // where a reader of the first would miss them. Deleting first makes the last word count:
        // "bold light" ends with the weight 50.
        FcPatternDel(pattern, kp->property);
        FcPatternAddInteger(pattern, kp->property, kp->value);
    }
    return true;
}

// Reads "-switch value" pairs into a new pattern that the caller owns, or returns null when a pair
// can't be used. A repeated switch replaces the earlier value. Hint style and rgba are accepted
// here, beyond what Tk's own font options know.
FcPattern *ParseAttributeList(Tcl_Interp *interp, Tk_Window tkwin,
                              Tcl_Obj *objPtr)
{
    int objc;
    Tcl_Obj **objv;
    if (Tcl_ListObjGetElements(interp, objPtr, &objc, &objv) != TCL_OK) {
        return nullptr;
    }
    if (objc & 1) {
        if (interp != nullptr) {
            Tcl_AppendResult(interp, "odd number of elements, missing value",
                             (char *)nullptr);
        }
        return nullptr;
    }
    FcPattern *pattern = FcPatternCreate();
    for (int i = 0; i < objc; i += 2) {
        const char *sw = Tcl_GetString(objv[i]);
        const char *value = Tcl_GetString(objv[i + 1]);
        bool ok = true;
        if (strcmp(sw, "-family") == 0) {
            FcPatternDel(pattern, FC_FAMILY);
            FcPatternAddString(pattern, FC_FAMILY,
                               (const FcChar8 *)AliasFamily(value));
        } else if (strcmp(sw, "-size") == 0) {
            double d;
            // Written as a negated "less than" so that a NaN is refused too. The limit also keeps
            // the conversion to int below within range.
            if (Tcl_GetDoubleFromObj(interp, objv[i + 1], &d) != TCL_OK ||
                !(fabs(d) < 1e6)) {
                ok = false;
            } else {
                // The fraction is cut off, as in GetSize: 10.7 becomes 10. A negative size is in
                // pixels and is turned into points for the pattern.
                double size = (double)(int)d;
                if (size < 0.0) {
                    size = PixelsToPoints(tkwin, -size);
                }
                FcPatternDel(pattern, FC_SIZE);
                FcPatternAddDouble(pattern, FC_SIZE, size);
            }
        } else if (strcmp(sw, "-weight") == 0) {
            ok = AddKeyword(interp, pattern, Table(weightTable), "weight",
                            value);
        } else if (strcmp(sw, "-slant") == 0) {
            ok = AddKeyword(interp, pattern, Table(slantTable), "slant",
                            value);
        } else if (strcmp(sw, "-hint") == 0) {
            ok = AddKeyword(interp, pattern, Table(hintTable), "hintstyle",
                            value);
        } else if (strcmp(sw, "-rgba") == 0) {
            ok = AddKeyword(interp, pattern, Table(rgbaTable), "rgba", value);
        } else if (strcmp(sw, "-underline") == 0 ||
                   strcmp(sw, "-overstrike") == 0) {
            // Drawn by the text code, not a face property.
        } else {
            if (interp != nullptr) {
                Tcl_AppendResult(interp, "unknown switch \"", sw,
                                 "\" in font description.", (char *)nullptr);
            }
            ok = false;
        }
        if (!ok) {
            FcPatternDestroy(pattern);
            return nullptr;
        }
    }
    return pattern;
}

// A size field of a core font name: an integer or a matrix "[n ...]".
bool XlfdSize(const std::string &field, double *valuePtr)
{
    const char *s = field.c_str();
    if (*s == '[') {
        s++;
    }
    char *end;
    errno = 0;
    long n = strtol(s, &end, 10);
    if (end == s || errno != 0 || n > 1000000 || n < -1000000) {
        return false;
    }
    if (field[0] != '[' && *end != '\0') {
        return false;
    }
    *valuePtr = (double)n;
    return true;
}

// Takes an optional sign and then digits only; an empty string or a lone sign is not a number. It
// says nothing about the size of the number, which may still be too large to convert.
bool IsInteger(const std::string &s)
{
    if (s.empty()) {
        return false;
    }
    size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    if (i == s.size()) {
        return false;
    }
    for (; i < s.size(); i++) {
        if (!isdigit((unsigned char)s[i])) {
            return false;
        }
    }
    return true;
}

// The order is that of the fields in a core font name, and the values are used as indices into the
// split name. XF_NUMFIELDS comes last and so is the count, 14.
enum {
    XF_FOUNDRY, XF_FAMILY, XF_WEIGHT, XF_SLANT, XF_SETWIDTH,
    XF_ADD_STYLE, XF_PIXEL_SIZE, XF_POINT_SIZE, XF_RESOLUTION_X,
    XF_RESOLUTION_Y, XF_SPACING, XF_AVERAGE_WIDTH, XF_REGISTRY,
    XF_ENCODING, XF_NUMFIELDS
};

// Splits the name at its dashes, puts the fields at fixed places and adds a property for those
// that are set. Unlike the other forms it does not resolve family aliases. The caller owns the
// pattern; null means a keyword or a size could not be read.
FcPattern *ParseXlfd(Tcl_Interp *interp, Tk_Window tkwin, const char *name)
{
    if (*name == '-') {
        name++;
    }
    std::vector<std::string> fields;
    std::string cur;
    for (const char *p = name;; p++) {
        if (*p == '-' || *p == '\0') {
            fields.push_back(cur);
            cur.clear();
            // Stops at the end of the name or after 14 fields, whichever comes first; any text
            // behind the fourteenth field is ignored.
            if (*p == '\0' || fields.size() == XF_NUMFIELDS) {
                break;
            }
        } else {
            cur += (char)tolower((unsigned char)*p);
        }
    }
    // In "-*-courier-bold-r-normal-12-120-..." the sixth field is 12, a number, where a style text
    // belongs. An empty field is put in, so that 12 lands on the pixel size and 120 on the point
    // size.
    if (fields.size() > 5 && fields.size() > XF_ADD_STYLE &&
        IsInteger(fields[XF_ADD_STYLE])) {
        // The name left out the additional style.
        fields.insert(fields.begin() + XF_ADD_STYLE, std::string());
    }
    // A short name is filled up with empty fields, so the indices below are valid whatever was
    // given. A missing field and a wildcard then mean the same: no property is added.
    fields.resize(XF_NUMFIELDS);
    for (std::string &f : fields) {
        if (f == "*" || f == "?") {
            f.clear();
        }
    }
    FcPattern *pattern = FcPatternCreate();
    // Error returns go through here, so that the pattern made above is not leaked.
    auto fail = [&]() {
        FcPatternDestroy(pattern);
        return (FcPattern *)nullptr;
    };
    if (!fields[XF_FOUNDRY].empty()) {
        FcPatternAddString(pattern, FC_FOUNDRY,
                           (const FcChar8 *)fields[XF_FOUNDRY].c_str());
    }
    if (!fields[XF_FAMILY].empty()) {
        FcPatternAddString(pattern, FC_FAMILY,
                           (const FcChar8 *)fields[XF_FAMILY].c_str());
    }
    struct {
        int field;
        std::pair<const FontKeyword *, int> table;
        const char *name;
    } keyed[] = {
        {XF_WEIGHT, Table(weightTable), "weight"},
        {XF_SLANT, Table(slantTable), "slant"},
        {XF_SETWIDTH, Table(widthTable), "width"},
        {XF_SPACING, Table(spacingTable), "spacing"},
    };
    for (auto &k : keyed) {
        if (!fields[k.field].empty() &&
            !AddKeyword(interp, pattern, k.table, k.name,
                        fields[k.field].c_str())) {
            return fail();
        }
    }
    if (!fields[XF_ADD_STYLE].empty()) {
        FcPatternAddString(pattern, FC_STYLE,
                           (const FcChar8 *)fields[XF_ADD_STYLE].c_str());
    }
    // With neither size field set the font is asked for at 12 points, so patterns made from core
    // font names always carry a size.
    double size = 12.0, n;
    if (!fields[XF_PIXEL_SIZE].empty()) {
        if (!XlfdSize(fields[XF_PIXEL_SIZE], &n)) {
            return fail();
        }
        size = (n > 0) ? PixelsToPoints(tkwin, n) : -n;
    }
    // Read after the pixel size and so overriding it when both are given. Point sizes are in
    // tenths: 120 means 12 points.
    if (!fields[XF_POINT_SIZE].empty()) {
        if (!XlfdSize(fields[XF_POINT_SIZE], &n)) {
            return fail();
        }
        size = (n > 0) ? n / 10.0 : -n / 10.0;
    }
    FcPatternAddDouble(pattern, FC_SIZE, size);
    return pattern;
}

// Reads {family ?size? ?style ...?} from elements already split. The caller owns the pattern, and
// an empty list gives one without a family or size.
FcPattern *ParseListForm(Tcl_Interp *interp, Tk_Window tkwin, int objc,
                         Tcl_Obj **objv)
{
    FcPattern *pattern = FcPatternCreate();
    if (objc > 0) {
        FcPatternAddString(
            pattern, FC_FAMILY,
            (const FcChar8 *)AliasFamily(Tcl_GetString(objv[0])));
    }
    if (objc > 1) {
        double size;
        if (Tcl_GetDoubleFromObj(nullptr, objv[1], &size) != TCL_OK ||
            !(fabs(size) < 1e6)) {
            FcPatternDestroy(pattern);
            return nullptr;
        }
        if (size < 0.0) {
            size = PixelsToPoints(tkwin, -size);
        }
        // A size of 0 adds no size property, leaving the choice to the matching instead of asking
        // for a face of no height.
        if (size > 0.0) {
            FcPatternAddDouble(pattern, FC_SIZE, size);
        }
    }
    int numWords = 0;
    Tcl_Obj **words = nullptr;
    // With exactly three elements the third is itself a list of styles, as in {courier 12 {bold
    // italic}}. With more, each element from the third on is one style, as in {courier 12 bold
    // italic}.
    if (objc == 3) {
        if (Tcl_ListObjGetElements(interp, objv[2], &numWords, &words) !=
            TCL_OK) {
            FcPatternDestroy(pattern);
            return nullptr;
        }
    } else if (objc > 3) {
        numWords = objc - 2;
        words = objv + 2;
    }
    for (int i = 0; i < numWords; i++) {
        // Every kind of style word is reported under the table's first
        // property.
        if (!AddKeyword(interp, pattern, Table(styleTable), "weight",
                        Tcl_GetString(words[i]))) {
            FcPatternDestroy(pattern);
            return nullptr;
        }
    }
    return pattern;
}

// Reads Tk's internal window record, so the memory must still be there even after the window was
// destroyed. Kez_GetFontFromObj holds it with Tcl_Preserve around the steps that may run a script.
bool WindowDead(Tk_Window tkwin)
{
    return (((TkWindow *)tkwin)->flags & TK_ALREADY_DEAD) != 0;
}

// A named Tk font's attributes as "font configure" reports them (a new
// reference), or null.
Tcl_Obj *NamedFontAttributes(Tcl_Interp *interp, Tk_Window tkwin,
                             Tcl_Obj *nameObj)
{
    if (interp == nullptr || tkwin == nullptr) {
        // Callers pass a freshly made object whose count is still 0. Taking and dropping a
        // reference frees it on this early return, and does no harm to an object that others hold.
        Tcl_IncrRefCount(nameObj);
        Tcl_DecrRefCount(nameObj);
        return nullptr;
    }
    Tcl_Obj *objv[3] = {Tcl_NewStringObj("font", -1),
                        Tcl_NewStringObj("configure", -1), nameObj};
    Tcl_IncrRefCount(objv[0]);
    Tcl_IncrRefCount(objv[1]);
    Tcl_IncrRefCount(nameObj);
    Tcl_Obj *attrs = nullptr;
    // Evaluating the command overwrites the interpreter's result. The state is saved and put back,
    // so asking whether a name is a font leaves no trace, not even an error when it isn't.
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    // The script may destroy the window whose screen converts pixels.
    if (Tcl_EvalObjv(interp, 3, objv, TCL_EVAL_GLOBAL) == TCL_OK &&
        !WindowDead(tkwin)) {
        attrs = Tcl_GetObjResult(interp);
        // The reference has to be taken before the state is restored, since that replaces the
        // result object and could free it.
        Tcl_IncrRefCount(attrs);
    }
    Tcl_RestoreInterpState(interp, state);
    Tcl_DecrRefCount(objv[0]);
    Tcl_DecrRefCount(objv[1]);
    Tcl_DecrRefCount(nameObj);
    return attrs;
}

// Returns null both when the name is no Tk font and when its attributes can't be read; callers
// then try the text in another form. No message is left in either case.
FcPattern *ParseNamedFont(Tcl_Interp *interp, Tk_Window tkwin,
                          Tcl_Obj *nameObj)
{
    Tcl_Obj *attrs = NamedFontAttributes(interp, tkwin, nameObj);
    if (attrs == nullptr) {
        return nullptr;
    }
    FcPattern *pattern = ParseAttributeList(nullptr, tkwin, attrs);
    Tcl_DecrRefCount(attrs);
    return pattern;
}

// Fontconfig reads "Family-1E999" as an infinite size: sizes outside the
// range the other forms accept make the description fail instead.
FcPattern *NameParse(const char *text)
{
    FcPattern *pattern = FcNameParse((const FcChar8 *)text);
    if (pattern == nullptr) {
        return nullptr;
    }
    for (const char *key : {FC_SIZE, FC_PIXEL_SIZE}) {
        double d;
        // A property can hold several values, so each of them is checked, up to the first index
        // that gives no number. The negated comparison catches infinity and NaN as well as large
        // sizes.
        for (int i = 0;
             FcPatternGetDouble(pattern, key, i, &d) == FcResultMatch; i++) {
            if (!(fabs(d) < 1e6)) {
                FcPatternDestroy(pattern);
                return nullptr;
            }
        }
    }
    return pattern;
}

// Decides by the first character and by the punctuation which form the text has, and passes it to
// the parser for that form. "-family courier" goes to the switches, "-*-courier-..." to the core
// names, "Courier:bold" and "Courier-12" to fontconfig, "courier 12 bold" to the list form. The
// caller owns the pattern; null means failure. May run a script through the named fonts, so a
// window passed in can be dead afterwards.
FcPattern *DescriptionToPattern(Tcl_Interp *interp, Tk_Window tkwin,
                                Tcl_Obj *objPtr)
{
    MakeTables(tkwin);
    const char *text = Tcl_GetString(objPtr);
    while (isspace((unsigned char)*text)) {
        text++;
    }
    FcPattern *pattern = nullptr;
    if (*text == '-') {
        // The parser is given a private copy in a new object. The caller's object may be converted
        // to another type meanwhile, which must not pull the elements away from under the loop. It
        // also drops the leading white space.
        Tcl_Obj *listObj = Tcl_NewStringObj(text, -1);
        Tcl_IncrRefCount(listObj);
        // Tried without an interpreter because a failure is normal here: a core font name starts
        // with a dash too. Only the message of the second attempt is then left for the user.
        pattern = ParseAttributeList(nullptr, tkwin, listObj);
        Tcl_DecrRefCount(listObj);
        if (pattern == nullptr) {
            pattern = ParseXlfd(interp, tkwin, text);
        }
    } else if (*text == '*') {
        pattern = ParseXlfd(interp, tkwin, text);
    } else if (strpbrk(text, ",:=") != nullptr) {
        // A double colon can be a namespace in the name of a Tk font, so that is tried before
        // fontconfig reads the colons as its own separators.
        if (strstr(text, "::") != nullptr) {
            pattern = ParseNamedFont(interp, tkwin,
                                     Tcl_NewStringObj(text, -1));
        }
        if (pattern == nullptr) {
            pattern = NameParse(text);
        }
    } else {
        Tcl_Obj *listObj = Tcl_NewStringObj(text, -1);
        Tcl_IncrRefCount(listObj);
        int objc;
        Tcl_Obj **objv;
        if (Tcl_ListObjGetElements(interp, listObj, &objc, &objv) == TCL_OK) {
            // One word may be a named font or a family with a size, such as "Courier-12". The
            // named font goes first and wins over a family of the same name.
            if (objc == 1) {
                pattern = ParseNamedFont(interp, tkwin, objv[0]);
                if (pattern == nullptr) {
                    // The element: braces only quote the list.
                    pattern = NameParse(Tcl_GetString(objv[0]));
                }
            } else {
                pattern = ParseListForm(interp, tkwin, objc, objv);
            }
        }
        Tcl_DecrRefCount(listObj);
    }
    if (pattern != nullptr) {
        // Replaces whatever the description said about anti-aliasing, so that the fonts matched
        // from here are asked to be smooth.
        FcPatternDel(pattern, FC_ANTIALIAS);
        FcPatternAddBool(pattern, FC_ANTIALIAS, FcTrue);
    }
    return pattern;
}

// ---------------------------------------------------------------------------
// The Tk fallback: Tk gets a core font name built from the description's
// attributes, with the families of the aliases.

// Without the rendering extension Xft can't draw: the aliases then name
// core font families of the server.
const FamilyAlias coreFamilyAliases[] = {
    {"math", {"arial", "courier", nullptr}},
    {"serif", {"bitstream vera serif", "times", nullptr}},
    {"sans serif", {"bitstream vera sans", "helvetica", nullptr}},
    {"monospace", {"bitstream vera sans mono", "courier", nullptr}},
};
Tcl_HashTable coreAliasTable;
bool coreTableMade = false;

// The table is filled once, from the fonts of the first display that needs it, and is used when
// XftListFonts is of no help. As with the Xft aliases, the first candidate found wins and the
// values are literals that nobody frees.
void MakeCoreAliasTable(Display *display)
{
    if (coreTableMade) {
        return;
    }
    coreTableMade = true;
    Tcl_InitHashTable(&coreAliasTable, TCL_STRING_KEYS);
    std::set<std::string> families;
    int count = 0;
    char **names = XListFonts(display, "-*-*-*-*-*-*-*-*-*-*-*-*-*-*", 100000,
                              &count);
    for (int i = 0; i < count; i++) {
        // "-foundry-family-...": the second field.
        const char *p = strchr(names[i] + 1, '-');
        if (p != nullptr) {
            const char *q = strchr(p + 1, '-');
            if (q != nullptr) {
                families.insert(Lower(std::string(p + 1, q).c_str()));
            }
        }
    }
    if (names != nullptr) {
        XFreeFontNames(names);
    }
    for (const FamilyAlias &a : coreFamilyAliases) {
        for (const char *const *cp = a.candidates; *cp != nullptr; cp++) {
            if (families.count(*cp) != 0) {
                int isNew;
                Tcl_HashEntry *hPtr =
                    Tcl_CreateHashEntry(&coreAliasTable, a.alias, &isNew);
                Tcl_SetHashValue(hPtr, (void *)*cp);
                break;
            }
        }
    }
}

// Whether the display has the rendering extension, asked once per display.
bool HasRender(Display *display)
{
    // A short list searched from the front: a process talks to few displays, and asking the server
    // costs a round trip that would otherwise come with each font opened.
    static std::vector<std::pair<Display *, bool>> known;
    for (const auto &k : known) {
        if (k.first == display) {
            return k.second;
        }
    }
    int opcode, event, error;
    bool has = XQueryExtension(display, "RENDER", &opcode, &event, &error);
    known.emplace_back(display, has);
    return has;
}

// What could be read from a description, in the words of core font names. A parser may fail with
// some members already set, so the others count only when "any" is true, which the parsers set as
// their last step.
struct CoreAttributes {
    std::string family, weight, slant, width, spacing;
    bool haveSize = false;
    int size = 0;           // Tk's: points, or pixels when negative.
    bool any = false;
};

// May return the characters of the string passed in. Callers hand over temporaries, so the result
// must be copied within the same statement, as the assignments to attrPtr->family do.
const char *CoreAlias(Tcl_HashTable *tablePtr, const std::string &family)
{
    std::string key = Lower(family.c_str());
    // Only the Xft aliases are listed late, so only their table has to be filled at this point;
    // the core table is complete before it is passed in.
    if (tablePtr == &aliasTable && IsAliasName(key)) {
        ListAliases();
    }
    Tcl_HashEntry *hPtr = Tcl_FindHashEntry(tablePtr, key.c_str());
    return (hPtr != nullptr) ? (const char *)Tcl_GetHashValue(hPtr)
                             : family.c_str();
}

// Cuts the fraction off, so 10.7 gives 10. Text that is no number returns false without a message,
// which CoreFromListForm uses to tell a size from a style word.
bool GetSize(Tcl_Obj *objPtr, int *sizePtr)
{
    double d;
    if (Tcl_GetDoubleFromObj(nullptr, objPtr, &d) != TCL_OK ||
        !(fabs(d) < 1e6)) {
        return false;
    }
    *sizePtr = (int)d;
    return true;
}

// "-family f -size s -weight w -slant s ..."; false for anything else.
bool CoreFromAttributeList(Tcl_HashTable *aliasesPtr, Tcl_Obj *listObj,
                           CoreAttributes *attrPtr)
{
    int objc;
    Tcl_Obj **objv;
    if (Tcl_ListObjGetElements(nullptr, listObj, &objc, &objv) != TCL_OK ||
        objc == 0 || (objc & 1)) {
        return false;
    }
    for (int i = 0; i < objc; i += 2) {
        const char *sw = Tcl_GetString(objv[i]);
        const char *value = Tcl_GetString(objv[i + 1]);
        const FontKeyword *kp;
        if (strcmp(sw, "-family") == 0) {
            attrPtr->family = CoreAlias(aliasesPtr, value);
        } else if (strcmp(sw, "-size") == 0) {
            if (!GetSize(objv[i + 1], &attrPtr->size)) {
                return false;
            }
            // A size of 0 means no size was asked for, and the name then leaves both size fields
            // open.
            attrPtr->haveSize = attrPtr->size != 0;
        } else if (strcmp(sw, "-weight") == 0) {
            if ((kp = FindKeyword(nullptr, Table(weightTable), "", value)) ==
                nullptr) {
                return false;
            }
            attrPtr->weight = kp->xlfd;
        } else if (strcmp(sw, "-slant") == 0) {
            if ((kp = FindKeyword(nullptr, Table(slantTable), "", value)) ==
                nullptr) {
                return false;
            }
            attrPtr->slant = kp->xlfd;
        } else if (strcmp(sw, "-underline") != 0 &&
                   strcmp(sw, "-overstrike") != 0 &&
                   strcmp(sw, "-hint") != 0 && strcmp(sw, "-rgba") != 0) {
            return false;
        }
    }
    attrPtr->any = true;
    return true;
}

// {family ?size? ?style ...?}; false for anything else.
bool CoreFromListForm(Tcl_HashTable *aliasesPtr, Tcl_Obj *listObj,
                      CoreAttributes *attrPtr)
{
    int objc;
    Tcl_Obj **objv;
    if (Tcl_ListObjGetElements(nullptr, listObj, &objc, &objv) != TCL_OK ||
        objc == 0) {
        return false;
    }
    std::string family = Tcl_GetString(objv[0]);
    // "family-12": the size follows the last dash, and the style words may
    // follow at once.
    bool split = false;
    size_t dash = family.rfind('-');
    // "courier-12" splits into the family "courier" and the size 12. A dash at the very start or a
    // tail that is no number, as in "semi-mono", leaves the name whole. The sign check matters
    // because IsInteger would also accept "+12".
    if (dash != std::string::npos && dash > 0 &&
        IsInteger(family.substr(dash + 1)) && family[dash + 1] != '-' &&
        family[dash + 1] != '+') {
        Tcl_Obj *sizeObj = Tcl_NewStringObj(family.c_str() + dash + 1, -1);
        Tcl_IncrRefCount(sizeObj);
        bool ok = GetSize(sizeObj, &attrPtr->size);
        Tcl_DecrRefCount(sizeObj);
        if (!ok) {
            return false;
        }
        attrPtr->haveSize = attrPtr->size != 0;
        family.resize(dash);
        split = true;
    }
    attrPtr->family = CoreAlias(aliasesPtr, family);
    int numWords = 0;
    Tcl_Obj **words = nullptr;
    int size;
    // After a split, {courier-12 bold} has a style as its second element, and the words start
    // there. If that element is a number, as in {courier-12 14}, it replaces the size from the
    // name and the words follow it as usual.
    if (split && objc > 1 && !GetSize(objv[1], &size)) {
        numWords = objc - 1;
        words = objv + 1;
    } else if (objc > 1) {
        if (!GetSize(objv[1], &attrPtr->size)) {
            return false;
        }
        attrPtr->haveSize = attrPtr->size != 0;
    }
    if (words != nullptr) {
        // Style words right after the family.
    } else if (objc == 3) {
        if (Tcl_ListObjGetElements(nullptr, objv[2], &numWords, &words) !=
            TCL_OK) {
            return false;
        }
    } else if (objc > 3) {
        numWords = objc - 2;
        words = objv + 2;
    }
    for (int i = 0; i < numWords; i++) {
        const FontKeyword *kp = FindKeyword(nullptr, Table(styleTable), "",
                                            Tcl_GetString(words[i]));
        if (kp == nullptr) {
            return false;
        }
        if (kp->property == nullptr) {
            continue;       // underline, overstrike
        }
        // Each keyword belongs to one property, which picks the field it goes into; the weight is
        // the case left over. A later word of the same kind overwrites an earlier one.
        std::string *fieldPtr = &attrPtr->weight;
        if (strcmp(kp->property, FC_SLANT) == 0) {
            fieldPtr = &attrPtr->slant;
        } else if (strcmp(kp->property, FC_WIDTH) == 0) {
            fieldPtr = &attrPtr->width;
        } else if (strcmp(kp->property, FC_SPACING) == 0) {
            fieldPtr = &attrPtr->spacing;
        }
        *fieldPtr = kp->xlfd;
    }
    attrPtr->any = true;
    return true;
}

// Family names go into a dash-separated name: dashes and wildcards in
// them would shift or widen the fields.
std::string CoreField(const std::string &value)
{
    if (value.empty()) {
        return "*";
    }
    std::string out(value);
    for (char &c : out) {
        if (c == '-' || c == '*' || c == '?') {
            c = ' ';
        }
    }
    return out;
}

// The name Tk opens for DESCRIPTION: a core font name from its attributes,
// or the description itself when it has none that can be read (core font
// names, patterns, unknown words: Tk reports on those itself).
std::string TkFallbackName(Tcl_Interp *interp, Tk_Window tkwin,
                           const char *description,
                           Tcl_HashTable *aliasesPtr)
{
    CoreAttributes attr;
    Tcl_Obj *textObj = Tcl_NewStringObj(description, -1);
    Tcl_IncrRefCount(textObj);
    if (*description == '-') {
        // The return value can be ignored, since attr.any stays false when the description was not
        // understood and the text is then returned as it is.
        CoreFromAttributeList(aliasesPtr, textObj, &attr);
    } else if (strchr(description, ':') != nullptr) {
        Tcl_Obj *attrs = NamedFontAttributes(interp, tkwin,
                                             Tcl_NewStringObj(description, -1));
        if (attrs != nullptr && WindowDead(tkwin)) {
            Tcl_DecrRefCount(attrs);
            attrs = nullptr;
        }
        if (attrs != nullptr) {
            CoreFromAttributeList(aliasesPtr, attrs, &attr);
            Tcl_DecrRefCount(attrs);
        }
    } else if (*description != '*' && *description != '\0') {
        int objc;
        Tcl_Obj **objv;
        if (Tcl_ListObjGetElements(nullptr, textObj, &objc, &objv) ==
                TCL_OK &&
            objc == 1) {
            // Tk opens its named fonts itself.
            Tcl_Obj *attrs = NamedFontAttributes(interp, tkwin, objv[0]);
            if (attrs != nullptr || WindowDead(tkwin)) {
                if (attrs != nullptr) {
                    Tcl_DecrRefCount(attrs);
                }
                Tcl_DecrRefCount(textObj);
                return description;
            }
        }
        CoreFromListForm(aliasesPtr, textObj, &attr);
    }
    Tcl_DecrRefCount(textObj);
    // The window is checked before its screen is used below; a script run above may have destroyed
    // it.
    if (!attr.any || WindowDead(tkwin)) {
        return description;
    }
    // Both size fields: pixels, and points in tenths (which Tk prefers).
    std::string pixels = "*", points = "*";
    // 12 points on a screen 1920 pixels and 508 mm wide give 12 * 25.4 / 72 * 1920 / 508 = 16
    // pixels, and 120 in tenths of a point. A size of -14 is already in pixels: the pixel field
    // becomes 14 and the point field stays open.
    if (attr.haveSize && attr.size > 0) {
        Screen *screen = Tk_Screen(tkwin);
        double perPoint = 25.4 / 72.0 * WidthOfScreen(screen) /
                          WidthMMOfScreen(screen);
        pixels = std::to_string((int)(attr.size * perPoint + 0.5));
        points = std::to_string(attr.size * 10);
    } else if (attr.haveSize) {
        pixels = std::to_string(-attr.size);
    }
    return "-*-" + CoreField(attr.family) + "-" + CoreField(attr.weight) +
           "-" + CoreField(attr.slant) + "-" + CoreField(attr.width) + "-*-" +
           pixels + "-" + points + "-*-*-" + CoreField(attr.spacing) +
           "-*-*-*";
}

// ---------------------------------------------------------------------------
// The Xft class: one shared record per description, with its faces opened
// per rotation.

struct XftFontRecord {
    char *description;
    // Counts the Kez_Font handles that share this record; the record, its faces and its table
    // entry go with the last one.
    int refCount;
    // The record's own entry in fontTable, kept so that it can be removed without looking up the
    // description again.
    Tcl_HashEntry *hashPtr;
    Font fid;                   // Core font "fixed", for GCs.
    // Not to be destroyed separately: it goes when that face is closed, and must not be used after
    // that.
    FcPattern *pattern;         // Owned by the unrotated face.
    Tcl_HashTable faceTable;    // Angle x 10 -> XftFont.
    XftDraw *draw;
    Drawable drawable;          // Last drawn into; None once forgotten.
    bool forgetPending;         // ForgetDrawable is scheduled.
    // The depth the draw was made for. A bitmap's draw is created differently from one with a
    // visual, so a draw can't be moved between depths.
    int drawDepth;
    // The GC foreground that color was looked up for; the two must change together.
    unsigned long pixel;
    XRenderColor color;
    Display *display;
    int screenNum;
    Visual *visual;
    Colormap colormap;
    int underlinePos, underlineHeight, tabWidth;
    // Advances of the ASCII characters plus one (0: not yet asked) in the
    // first face measured, which measuring asks for again and again.
    XftFont *advanceFace;
    int asciiAdvance[128];
};

inline XftFontRecord *XftRecordOf(Kez_Font font)
{
    return (XftFontRecord *)font->handle;
}

// Angles are kept to a tenth of a degree, the rest is cut off: 45.25 and 45.27 both give 452 and
// share the face opened first. The caller must have checked that the angle is below 1e6 in size,
// or the conversion to int could overflow.
inline long AngleKey(float angle) { return (long)(int)(angle * 10.0f); }

// Only looks, never opens. The unrotated face is there from the start under key 0; another angle
// appears once XftCanRotate has succeeded for it.
XftFont *FindFace(XftFontRecord *recPtr, long key)
{
    Tcl_HashEntry *hPtr =
        Tcl_FindHashEntry(&recPtr->faceTable, (const char *)(intptr_t)key);
    return (hPtr != nullptr) ? (XftFont *)Tcl_GetHashValue(hPtr) : nullptr;
}

// Widths of ASCII characters are kept for one face, the first one asked about. OpenXftRecord
// measures "0" in the upright face, which makes it that face. The one added on storing tells an
// advance of 0, stored as 1, from an entry not yet asked.
int XftAdvance(XftFontRecord *recPtr, XftFont *face, FcChar32 c)
{
    if (recPtr->advanceFace == nullptr) {
        recPtr->advanceFace = face;
    }
    bool cached = (c < 128 && face == recPtr->advanceFace);
    if (cached && recPtr->asciiAdvance[c] != 0) {
        return recPtr->asciiAdvance[c] - 1;
    }
    XGlyphInfo extents;
    XftTextExtents32(recPtr->display, face, &c, 1, &extents);
    if (cached) {
        recPtr->asciiAdvance[c] = extents.xOff + 1;
    }
    return extents.xOff;
}

// More than a question: a yes means the face for this angle is open and stored, and XftDrawText
// relies on that. Call it before drawing at a new angle. Later calls for the same tenth of a
// degree find the stored face at once.
int XftCanRotate(Kez_Font font, float angle)
{
    XftFontRecord *recPtr = XftRecordOf(font);
    // Also refuses NaN, and keeps the angle times ten within an int for the key.
    if (!(fabsf(angle) < 1e6f)) {
        return 0;
    }
    long key = AngleKey(angle);
    if (FindFace(recPtr, key) != nullptr) {
        return 1;
    }
    FcBool scalable;
    // A bitmap font, marked as not scalable, can't be turned. A pattern that says nothing about it
    // is given a try.
    if (FcPatternGetBool(recPtr->pattern, FC_SCALABLE, 0, &scalable) ==
            FcResultMatch &&
        !scalable) {
        return 0;
    }
    FcPattern *pattern = FcPatternDuplicate(recPtr->pattern);
    FcMatrix matrix;
    FcMatrixInit(&matrix);
    double radians = angle * M_PI / 180.0;
    FcMatrixRotate(&matrix, cos(radians), sin(radians));
    // The copy comes from a matched pattern that may already have a matrix. It is removed so that
    // the rotation is the only one and not a second value behind it.
    FcPatternDel(pattern, FC_MATRIX);
    FcPatternAddMatrix(pattern, FC_MATRIX, &matrix);
    FcResult result;
    FcPattern *match = XftFontMatch(recPtr->display, recPtr->screenNum,
                                    pattern, &result);
    FcPatternDestroy(pattern);
    if (match == nullptr) {
        return 0;
    }
    XftFont *face = XftFontOpenPattern(recPtr->display, match);
    if (face == nullptr) {
        // Opening failed, so the match is still ours to destroy. After a success it belongs to the
        // face and must be left alone.
        FcPatternDestroy(match);
        return 0;
    }
    int isNew;
    Tcl_HashEntry *hPtr = Tcl_CreateHashEntry(
        &recPtr->faceTable, (const char *)(intptr_t)key, &isNew);
    KEZ_ASSERT(isNew);
    Tcl_SetHashValue(hPtr, face);
    return 1;
}

// X hands a freed pixmap's id out again (once a client's range is used
// up), so the same id may name new storage while the draw's picture still
// holds the old one: the id is trusted for one pass of the idle loop only,
// the span of one redraw.  Switching always would cost a picture per draw.
void ForgetDrawable(ClientData clientData)
{
    XftFontRecord *recPtr = (XftFontRecord *)clientData;
    recPtr->forgetPending = false;
    recPtr->drawable = None;
}

// Draws with the face that XftCanRotate opened for the angle; without it a line goes to stderr and
// nothing is drawn. The Xft draw is shared by all handles of the record and moved from drawable to
// drawable, and the colour is taken from the GC's foreground.
void XftDrawText(Display *display, Drawable drawable, GC gc, Kez_Font font,
                 int depth, float angle, const char *text, int numBytes,
                 int x, int y)
{
    XftFontRecord *recPtr = XftRecordOf(font);
    XftFont *face = nullptr;
    if (fabsf(angle) < 1e6f) {
        face = FindFace(recPtr, AngleKey(angle));
    }
    if (face == nullptr) {
        fprintf(stderr, "can't find font %s rotated at %g degrees\n",
                recPtr->description, (double)angle);
        return;
    }
    // The draw can be reused as long as the depth is the same; with a new depth it is destroyed
    // and made again for the new kind of drawable.
    if (recPtr->draw != nullptr && recPtr->drawDepth == depth) {
        if (recPtr->drawable != drawable) {
            // The previous drawable may be gone already.
            Tk_ErrorHandler handler =
                Tk_CreateErrorHandler(display, -1, -1, -1, nullptr, nullptr);
            XftDrawChange(recPtr->draw, drawable);
            Tk_DeleteErrorHandler(handler);
            recPtr->drawable = drawable;
        }
    } else {
        if (recPtr->draw != nullptr) {
            Tk_ErrorHandler handler =
                Tk_CreateErrorHandler(display, -1, -1, -1, nullptr, nullptr);
            XftDrawDestroy(recPtr->draw);
            Tk_DeleteErrorHandler(handler);
        }
        recPtr->draw = (depth == 1)
                           ? XftDrawCreateBitmap(display, drawable)
                           : XftDrawCreate(display, drawable, recPtr->visual,
                                           recPtr->colormap);
        recPtr->drawable = drawable;
        recPtr->drawDepth = depth;
        if (recPtr->draw == nullptr) {
            return;
        }
    }
    // One idle call is enough however many texts are drawn before it runs. The flag also tells
    // XftFreeFont whether there is a call to cancel.
    if (!recPtr->forgetPending) {
        recPtr->forgetPending = true;
        Tcl_DoWhenIdle(ForgetDrawable, recPtr);
    }
    if (font->clipRegion != nullptr) {
        XftDrawSetClip(recPtr->draw, font->clipRegion);
    }
    XGCValues values;
    XGetGCValues(display, gc, GCForeground, &values);
    // XQueryColor waits for the server, so the components are asked for only when the foreground
    // differs from the last one. Text drawn again and again in one colour costs one round trip.
    if (values.foreground != recPtr->pixel) {
        XColor xc;
        xc.pixel = values.foreground;
        XQueryColor(display, recPtr->colormap, &xc);
        recPtr->pixel = values.foreground;
        recPtr->color.red = xc.red;
        recPtr->color.green = xc.green;
        recPtr->color.blue = xc.blue;
        recPtr->color.alpha = 0xffff;
    }
    XftColor color;
    color.pixel = recPtr->pixel;
    color.color = recPtr->color;
    // Glyph positions are sent as 16-bit numbers. A start beyond their range would wrap around and
    // show up elsewhere in the drawable, so such a text is left out.
    if (x <= 32767 && y <= 32767 && numBytes > 0) {
        enum { BATCH = 1024 };
        XftGlyphFontSpec specs[BATCH];
        int n = 0;
        // Rotated faces advance along the baseline by the upright advance:
        // the rotated advances of monospaced faces point the wrong way.
        XftFont *upright = FindFace(recPtr, 0);
        bool rotated = (face != upright && upright != nullptr);
        double radians = angle * M_PI / 180.0;
        double cosA = cos(radians), sinA = sin(radians);
        // The pen is kept in fractions and rounded only per glyph. At 45 degrees an advance of 7
        // moves it by 4.95 each way: ten characters end at 49.5, where rounded steps would have
        // drifted to 50.
        double fx = x, fy = y;
        while (numBytes > 0 && fx <= 32767.0 && fy <= 32767.0 &&
               fx >= -32768.0 && fy >= -32768.0) {
            FcChar32 c;
            int used = FcUtf8ToUcs4((const FcChar8 *)text, &c, numBytes);
            // Bytes that are no valid UTF-8 end the text here; the glyphs collected so far are
            // still drawn below.
            if (used <= 0) {
                break;
            }
            text += used;
            numBytes -= used;
            FT_UInt glyph = XftCharIndex(display, face, c);
            specs[n].font = face;
            specs[n].glyph = glyph;
            specs[n].x = (short)lround(fx);
            specs[n].y = (short)lround(fy);
            if (rotated) {
                int advance = XftAdvance(recPtr, upright, c);
                fx += advance * cosA;
                // Window coordinates grow downward, so a positive angle turns the text
                // anticlockwise: at 90 degrees an advance of 10 leaves x alone and lowers y by 10,
                // and the text runs up.
                fy -= advance * sinA;
            } else {
                XGlyphInfo extents;
                XftGlyphExtents(display, face, &glyph, 1, &extents);
                fx += extents.xOff;
                fy += extents.yOff;
            }
            // A full batch is sent and the array is used again from its start, so the length of
            // the text is not limited by the array on the stack.
            if (++n == BATCH) {
                XftDrawGlyphFontSpec(recPtr->draw, &color, specs, n);
                n = 0;
            }
        }
        if (n > 0) {
            XftDrawGlyphFontSpec(recPtr->draw, &color, specs, n);
        }
    }
    // The draw is shared with other fonts of the same description, which may have no clip region
    // of their own, so the clip must not stay on it.
    if (font->clipRegion != nullptr) {
        XftDrawSetClip(recPtr->draw, None);
    }
}

// This is the family that was matched, which need not be the one asked for. The string belongs to
// the pattern and lives as long as the record.
const char *XftFamily(Kez_Font font)
{
    FcChar8 *family;
    if (FcPatternGetString(XftRecordOf(font)->pattern, FC_FAMILY, 0,
                           &family) != FcResultMatch) {
        return "Unknown";
    }
    return (const char *)family;
}

void XftFreeFont(Kez_Font font)
{
    XftFontRecord *recPtr = XftRecordOf(font);
    // Handles share the record, so most calls only lower the count and free their own handle at
    // the end. The last one releases everything the record holds.
    if (--recPtr->refCount <= 0) {
        Tcl_HashSearch search;
        for (Tcl_HashEntry *hPtr =
                 Tcl_FirstHashEntry(&recPtr->faceTable, &search);
             hPtr != nullptr; hPtr = Tcl_NextHashEntry(&search)) {
            XftFontClose(recPtr->display, (XftFont *)Tcl_GetHashValue(hPtr));
        }
        Tcl_DeleteHashTable(&recPtr->faceTable);
        // The idle call holds a pointer to the record and would write into freed memory if it ran
        // later.
        if (recPtr->forgetPending) {
            Tcl_CancelIdleCall(ForgetDrawable, recPtr);
        }
        if (recPtr->draw != nullptr) {
            Tk_ErrorHandler handler = Tk_CreateErrorHandler(
                recPtr->display, -1, -1, -1, nullptr, nullptr);
            XftDrawDestroy(recPtr->draw);
            Tk_DeleteErrorHandler(handler);
        }
        XUnloadFont(recPtr->display, recPtr->fid);
        // Has to happen before the record is freed: a later lookup of the same description would
        // otherwise find the entry and take a pointer to a dead record.
        Tcl_DeleteHashEntry(recPtr->hashPtr);
        Kez_Free(recPtr->description);
        Kez_Free(recPtr);
    }
    Kez_Free(font);
}

// Fills the metrics from the upright face and the values worked out in OpenXftRecord. The line
// space is ascent plus descent; the height that the face itself recommends is not used.
void XftGetMetrics(Kez_Font font, Kez_FontMetrics *metricsPtr)
{
    XftFontRecord *recPtr = XftRecordOf(font);
    XftFont *face = FindFace(recPtr, 0);
    if (face == nullptr) {
        return;
    }
    metricsPtr->ascent = face->ascent;
    metricsPtr->descent = face->descent;
    metricsPtr->lineSpace = face->ascent + face->descent;
    metricsPtr->tabWidth = recPtr->tabWidth;
    metricsPtr->underlinePos = recPtr->underlinePos;
    metricsPtr->underlineHeight = recPtr->underlineHeight;
}

// GCs need a core font, and an Xft face has none. This is the "fixed" font loaded for that
// purpose, not the one the text is drawn with.
Font XftId(Kez_Font font) { return XftRecordOf(font)->fid; }

// Returns how many bytes fit into maxLength pixels and leaves their width in lengthPtr; a negative
// maxLength sets no limit. With ten pixels a character, "ab cd" and a limit of 35: no flags give 3
// bytes and 30 pixels, TK_PARTIAL_OK gives 4 and 40, TK_WHOLE_WORDS goes back to "ab", 2 and 20.
int XftMeasure(Kez_Font font, const char *text, int numBytes, int maxLength,
               int flags, int *lengthPtr)
{
    XftFontRecord *recPtr = XftRecordOf(font);
    XftFont *face = FindFace(recPtr, 0);
    if (numBytes < 0) {
        numBytes = (int)strlen(text);
    }
    int cur = 0, curX = 0;
    int wordEnd = -1, wordX = 0;
    bool prevNonSpace = false;
    while (face != nullptr && cur < numBytes) {
        FcChar32 c;
        int used = FcUtf8ToUcs4((const FcChar8 *)text + cur, &c,
                                numBytes - cur);
        if (used <= 0) {
            break;
        }
        // isspace is defined only for values of an unsigned char, hence the range check before it.
        bool space = (c <= 255 && isspace((int)c));
        // A word's end is noted at the first space after it and before that space is measured. So
        // a text whose space is what no longer fits can still be cut right after the word.
        if (space && prevNonSpace) {
            wordEnd = cur;
            wordX = curX;
        }
        int w = XftAdvance(recPtr, face, c);
        if (maxLength >= 0 && curX + w > maxLength) {
            if ((flags & TK_PARTIAL_OK) ||
                ((flags & TK_AT_LEAST_ONE) && cur == 0)) {
                cur += used;
                // If not even the first word fits there is no end to go back to, and the text is
                // cut inside the word at the last character that fitted.
                curX += w;
            } else if ((flags & TK_WHOLE_WORDS) && wordEnd > 0) {
                cur = wordEnd;
                curX = wordX;
            }
            break;
        }
        cur += used;
        curX += w;
        prevNonSpace = !space;
    }
    *lengthPtr = curX;
    return cur;
}

const char *XftName(Kez_Font font) { return XftRecordOf(font)->description; }

// Weights above 100, the value of medium, count as bold, so demibold at 180 does too; any slant
// above 0, italic or oblique, counts as italic. The size is returned in whole points with the
// fraction cut off, or 12 when the pattern has no usable one.
int XftPostscriptName(Kez_Font font, Tcl_DString *resultPtr)
{
    XftFontRecord *recPtr = XftRecordOf(font);
    int flags = 0, value;
    if (FcPatternGetInteger(recPtr->pattern, FC_WEIGHT, 0, &value) ==
            FcResultMatch &&
        value > 100) {
        flags |= KEZ_AFM_BOLD;
    }
    if (FcPatternGetInteger(recPtr->pattern, FC_SLANT, 0, &value) ==
            FcResultMatch &&
        value > 0) {
        flags |= KEZ_AFM_ITALIC;
    }
    Kez_Afm_GetPostscriptName(XftFamily(font), flags, resultPtr);
    double size;
    if (FcPatternGetDouble(recPtr->pattern, FC_SIZE, 0, &size) !=
            FcResultMatch ||
        !(fabs(size) < 1e6)) {
        size = 12.0;
    }
    return (int)size;
}

int XftTextWidth(Kez_Font font, const char *text, int numBytes)
{
    // Without a limit the measure adds one advance a character: a text of
    // ASCII bytes is summed here without decoding it, any other text is
    // measured.
    XftFontRecord *recPtr = XftRecordOf(font);
    XftFont *face = FindFace(recPtr, 0);
    if (face == nullptr) {
        return 0;
    }
    if (numBytes < 0) {
        numBytes = (int)strlen(text);
    }
    int width = 0;
    for (int i = 0; i < numBytes; i++) {
        unsigned char c = (unsigned char)text[i];
        if (c >= 0x80) {
            int length;
            // Measured again from the start, the sum so far being dropped. The negative limit
            // means no limit, so the length is that of the whole text as far as it can be decoded.
            XftMeasure(font, text, numBytes, -1, 0, &length);
            return length;
        }
        width += XftAdvance(recPtr, face, c);
    }
    return width;
}

// Underlines the characters from first up to, but not including, last. These are character
// positions, not bytes, so the text is walked from its beginning and the widths are added up. A
// text that ends before last is underlined to its end.
void XftUnderline(Display *display, Drawable drawable, GC gc, Kez_Font font,
                  const char *text, int numBytes, int x, int y, int first,
                  int last, int maxLength)
{
    XftFontRecord *recPtr = XftRecordOf(font);
    // Text styles give 0 for no limit.
    if (maxLength <= 0) {
        maxLength = 10000;
    }
    int ellipsis = Kez_TextWidth(font, "...", 3);
    int startX = -1, endX = -1, pos = 0, lastFit = 0;
    int i = 0;
    const char *p = text, *end = text + numBytes;
    while (i <= last) {
        if (i == first) {
            startX = pos;
        }
        if (i == last || p >= end) {
            endX = pos;
            break;
        }
        int used = Tcl_UtfNext(p) - p;
        // A character cut off by the end of the text is measured with the bytes that are left, so
        // the walk never passes the end.
        if (used <= 0 || p + used > end) {
            used = (int)(end - p);
        }
        int w = Kez_TextWidth(font, p, used);
        // Ten characters of 10 pixels, an ellipsis of 15 and a limit of 60: after four characters
        // 40 + 15 still fits, after five 50 + 15 does not. The seventh character passes the limit,
        // and the line ends at 40 + 15 = 55, under the dots.
        if (pos + w > maxLength) {
            // Cut with an ellipsis: end where "..." still fits.
            if (lastFit < ellipsis) {
                return;
            }
            endX = lastFit + ellipsis;
            break;
        }
        p += used;
        pos += w;
        if (pos + ellipsis <= maxLength) {
            lastFit = pos;
        }
        i++;
    }
    // Nothing to underline: the text or its visible part ended before first, or the range is
    // empty. The width passed on below is unsigned, so a negative one must not get that far.
    if (startX < 0 || endX <= startX) {
        return;
    }
    if (font->clipRegion != nullptr) {
        XSetRegion(display, gc, font->clipRegion);
    }
    XFillRectangle(display, drawable, gc, x + startX,
                   y + recPtr->underlinePos + 1, (unsigned)(endX - startX),
                   (unsigned)recPtr->underlineHeight);
    if (font->clipRegion != nullptr) {
        XSetClipMask(display, gc, None);
    }
}

// Same member order as tkFontClass. XftFreeFont and the other functions here cast the handle to an
// XftFontRecord without a check.
const Kez_FontClass xftFontClass = {
    KEZ_FONT_XFT, XftCanRotate, XftDrawText, XftFamily,
    XftFreeFont,  XftGetMetrics, XftId,      XftMeasure,
    XftName,      XftPostscriptName, XftTextWidth, XftUnderline,
};

// Matching a pattern against the system's fonts is the dear part of
// opening a font (about a millisecond): the matches of the last patterns
// looked up are kept, so a description opened again after its last user
// went (a drop-down made on demand) is not matched again.  A match depends
// only on the pattern, the screen's Xft settings and fontconfig's fonts,
// which are loaded once.
struct KeptMatch {
    // The display is kept by name and not by pointer, so an entry does not depend on a connection
    // that may have been closed.
    std::string displayName;
    int screenNum;
    // Compared first, as it rules out nearly all other patterns for the price of one number;
    // FcPatternEqual then settles whether it is the same.
    FcChar32 hash;
    FcPattern *pattern;         // The query, owned.
    FcPattern *match;           // Owned; each face opened takes a reference.
};
// Made on first use and kept for the process, like the font table.
std::vector<KeptMatch> *keptMatches = nullptr;
const size_t maxKeptMatches = 32;

// The match of PATTERN on the screen, a reference the caller owns; null
// when nothing matches.
FcPattern *MatchPattern(Display *display, int screenNum, FcPattern *pattern)
{
    if (keptMatches == nullptr) {
        keptMatches = new std::vector<KeptMatch>();
    }
    const char *displayName = DisplayString(display);
    FcChar32 hash = FcPatternHash(pattern);
    for (const KeptMatch &kept : *keptMatches) {
        if (kept.hash == hash && kept.screenNum == screenNum &&
            kept.displayName == displayName &&
            FcPatternEqual(kept.pattern, pattern)) {
            // The list keeps its own reference and the caller gets another, which opening a face
            // takes over. Without it, closing that face would destroy the match the list still
            // holds.
            FcPatternReference(kept.match);
            return kept.match;
        }
    }
    FcResult result;
    FcPattern *match = XftFontMatch(display, screenNum, pattern, &result);
    // A failure is not kept, so the same pattern is matched afresh the next time.
    if (match == nullptr) {
        return nullptr;
    }
    // When 32 matches are kept the whole list is dropped and begun anew, which needs no record of
    // their use. Faces already open are not affected, as they hold references of their own.
    if (keptMatches->size() >= maxKeptMatches) {
        for (KeptMatch &kept : *keptMatches) {
            FcPatternDestroy(kept.pattern);
            FcPatternDestroy(kept.match);
        }
        keptMatches->clear();
    }
    FcPatternReference(pattern);
    FcPatternReference(match);
    keptMatches->push_back({displayName, screenNum, hash, pattern, match});
    return match;
}

// Parses the description, matches it, opens the upright face and enters a new record under key,
// with one reference for the caller. Returns null on failure, with a message only if a parser left
// one. The key must not be in fontTable yet, so the caller looks there first.
XftFontRecord *OpenXftRecord(Tcl_Interp *interp, Tk_Window tkwin,
                             Tcl_Obj *objPtr, const char *key)
{
    FcPattern *pattern = DescriptionToPattern(interp, tkwin, objPtr);
    if (pattern == nullptr) {
        return nullptr;
    }
    // Parsing may have run a script for a named font. The window's display, visual and colormap
    // are read below, so a dead one has to end the lookup here.
    if (WindowDead(tkwin)) {
        FcPatternDestroy(pattern);
        return nullptr;
    }
    Display *display = Tk_Display(tkwin);
    int screenNum = Tk_ScreenNumber(tkwin);
    FcPattern *match = MatchPattern(display, screenNum, pattern);
    FcPatternDestroy(pattern);
    if (match == nullptr) {
        return nullptr;
    }
    XftFont *face = XftFontOpenPattern(display, match);
    if (face == nullptr) {
        FcPatternDestroy(match);
        return nullptr;
    }
    // The memory is zeroed, and the record counts on that: no draw yet, no drawable, no idle call
    // pending, and no advance known.
    XftFontRecord *recPtr =
        (XftFontRecord *)Kez_Calloc(1, sizeof(XftFontRecord));
    char *description = Kez_Strdup(key);
    if (recPtr == nullptr || description == nullptr) {
        Kez_Free(recPtr);
        Kez_Free(description);
        // The face took over the match when it was opened, so closing the face is all that is left
        // to do; destroying the match as well would release it twice.
        XftFontClose(display, face);
        return nullptr;
    }
    recPtr->description = description;
    recPtr->refCount = 1;
    recPtr->display = display;
    recPtr->screenNum = screenNum;
    recPtr->visual = Tk_Visual(tkwin);
    recPtr->colormap = Tk_Colormap(tkwin);
    recPtr->fid = XLoadFont(display, "fixed");
    // Taken from the face, not from match: when Xft already has this font open it hands that one
    // back and releases the pattern it was given.
    recPtr->pattern = face->pattern;
    recPtr->pixel = 0xffffffff;
    Tcl_InitHashTable(&recPtr->faceTable, TCL_ONE_WORD_KEYS);
    int isNew;
    Tcl_HashEntry *hPtr =
        Tcl_CreateHashEntry(&recPtr->faceTable, (const char *)0, &isNew);
    KEZ_ASSERT(isNew);
    Tcl_SetHashValue(hPtr, face);
    recPtr->hashPtr = Tcl_CreateHashEntry(&fontTable, key, &isNew);
    KEZ_ASSERT(isNew);
    Tcl_SetHashValue(recPtr->hashPtr, recPtr);

    double size;
    if (FcPatternGetDouble(face->pattern, FC_SIZE, 0, &size) !=
            FcResultMatch ||
        !(fabs(size) < 1e6)) {
        size = 12.0;
    }
    double pixels;
    if (size < 0.0) {
        pixels = -size;
    } else {
        Screen *screen = Tk_Screen(tkwin);
        pixels = size * 25.4 / 72.0 * WidthOfScreen(screen) /
                 WidthMMOfScreen(screen);
    }
    int descent = face->descent;
    // The underline sits halfway down the descent and is a tenth of the font's pixel size thick,
    // at least one pixel. With a descent of 3 and 30 pixels it starts at 1 and would be 3 thick; 1
    // + 3 passes the descent, so the thickness is cut to 2.
    recPtr->underlinePos = descent / 2;
    recPtr->underlineHeight = (int)(pixels / 10.0 + 0.5);
    if (recPtr->underlineHeight < 1) {
        recPtr->underlineHeight = 1;
    }
    if (recPtr->underlinePos + recPtr->underlineHeight > descent) {
        recPtr->underlineHeight = descent - recPtr->underlinePos;
        // Half the descent equals the descent only when it is 0. The line is then one pixel thick
        // at position -1, which XftUnderline's added 1 puts right on the baseline.
        if (recPtr->underlinePos == descent) {
            recPtr->underlineHeight = 1;
            recPtr->underlinePos = descent - 1;
        }
    }
    // A tab is eight digits wide. A font whose "0" has no advance uses its widest character
    // instead, and the last check keeps the tab width from being 0.
    int zero = XftAdvance(recPtr, face, '0');
    if (zero == 0) {
        zero = face->max_advance_width;
    }
    recPtr->tabWidth = 8 * zero;
    if (recPtr->tabWidth == 0) {
        recPtr->tabWidth = 1;
    }
    return recPtr;
}

// The font option type.
int ParseFontOption(Tcl_Interp *interp, Tk_Window tkwin, Tcl_Obj *objPtr,
                    void *valuePtr)
{
    Kez_Font font = Kez_AllocFontFromObj(interp, tkwin, objPtr);
    if (font == nullptr) {
        return TCL_ERROR;
    }
    *(Kez_Font *)valuePtr = font;
    return TCL_OK;
}

// Gives the description the font was opened with, not the family that was matched, so the value
// can be parsed again to the same font.
Tcl_Obj *PrintFontOption(const void *valuePtr)
{
    Kez_Font font = *(const Kez_Font *)valuePtr;
    return Tcl_NewStringObj(font->fontClass->name(font), -1);
}

void FreeFontOption(Display *, void *valuePtr)
{
    Kez_Font font = *(Kez_Font *)valuePtr;
    if (font != nullptr) {
        Kez_Font_Free(font);
    }
}

const Kez_OptionTypeProcs fontOptionProcs = {ParseFontOption, PrintFontOption,
                                             FreeFontOption};

// A named font's script destroyed the window while FONT was looked up:
// the lookup fails with that message (STATE, saved for a caller with an
// interpreter, is dropped) and FONT goes.
Kez_Font LookupOutlivedWindow(Tcl_Interp *interp, Tcl_InterpState state,
                              Kez_Font font)
{
    // The state is not null exactly when there is an interpreter, so this one test also guards the
    // use of interp. Dropping it keeps the message in place for the caller.
    if (state != nullptr) {
        Tcl_DiscardInterpState(state);
        Tcl_SetObjResult(interp, Tcl_NewStringObj("window destroyed while its "
                                                  "font was looked up",
                                                  -1));
    }
    Kez_Free(font);
    return nullptr;
}

} // namespace

extern "C" {

// Looks for a shared Xft record first, opens one if there is none, and turns to Tk when Xft can't
// serve the description or the display. The caller owns the font and frees it with Kez_Font_Free;
// null means failure, with a message if there is an interpreter. Named fonts may run a script that
// destroys the window.
Kez_Font Kez_GetFontFromObj(Tcl_Interp *interp, Tk_Window tkwin,
                            Tcl_Obj *objPtr)
{
    Kez_Font font = (Kez_Font)Kez_Calloc(1, sizeof(Kez_FontRec));
    if (font == nullptr) {
        return nullptr;
    }
    font->interp = interp;
    font->display = Tk_Display(tkwin);
    const char *description = Tcl_GetString(objPtr);
    while (isspace((unsigned char)*description)) {
        description++;
    }
    MakeTables(tkwin);
    bool empty = (*description == '\0');
    // Only a failure leaves a message; a success keeps the caller's result.
    Tcl_InterpState state = nullptr;
    if (interp != nullptr) {
        // From here each way out must either restore the state, on success, or discard it, on
        // failure. Forgetting it leaks the saved state and loses the caller's result.
        state = Tcl_SaveInterpState(interp, TCL_OK);
        Tcl_ResetResult(interp);
    }
    bool render = HasRender(font->display);
    // The description without its leading white space is the key, so " courier 12" and "courier
    // 12" share a record. Other differences in spelling make records of their own, even if they
    // match the same font.
    Tcl_HashEntry *hPtr =
        render ? Tcl_FindHashEntry(&fontTable, description) : nullptr;
    XftFontRecord *recPtr = nullptr;
    if (!render) {
        // Xft can't draw on this display.
    } else if (hPtr != nullptr) {
        recPtr = (XftFontRecord *)Tcl_GetHashValue(hPtr);
        recPtr->refCount++;
    } else if (!empty) {
        // The description may change while it is parsed (shimmering).
        std::string key(description);
        // Keeps the window's memory until it has been asked whether the window is dead, since the
        // description may name a font whose lookup runs a script.
        Tcl_Preserve(tkwin);
        recPtr = OpenXftRecord(interp, tkwin, objPtr, key.c_str());
        bool dead = WindowDead(tkwin);
        Tcl_Release(tkwin);
        if (dead) {
            // A named font's script destroyed the window.
            if (recPtr != nullptr) {
                // The record has no font handle yet, and XftFreeFont frees the handle together
                // with its reference. A temporary one is made for it on the heap, leaving the real
                // one for LookupOutlivedWindow to free.
                Kez_FontRec tmp = {&xftFontClass, interp, nullptr, nullptr,
                                   recPtr};
                Kez_FontRec *tmpPtr = (Kez_FontRec *)Kez_Malloc(sizeof(tmp));
                if (tmpPtr != nullptr) {
                    *tmpPtr = tmp;
                    XftFreeFont(tmpPtr);
                }
            }
            return LookupOutlivedWindow(interp, state, font);
        }
    }
    if (recPtr != nullptr) {
        if (state != nullptr) {
            Tcl_RestoreInterpState(interp, state);
        }
        font->fontClass = &xftFontClass;
        font->handle = recPtr;
        return font;
    }
    // Tk's fonts: Tk opens a core font name made from the description's
    // attributes.
    std::string key(Tcl_GetString(objPtr));
    size_t skip = 0;
    while (skip < key.size() && isspace((unsigned char)key[skip])) {
        skip++;
    }
    std::string parserMessage;
    // The reason Xft was not used is put aside now, as Tk's own attempt overwrites the result. It
    // is shown only if Tk fails as well; the two messages are then joined with Tk's in the second
    // line.
    if (!render) {
        parserMessage = "can't open Xft font: X server doesn't support "
                        "XRENDER extension";
        MakeCoreAliasTable(font->display);
    } else if (interp != nullptr) {
        parserMessage = Tcl_GetStringResult(interp);
    }
    // A named font's script may destroy the window.
    Tcl_Preserve(tkwin);
    std::string name =
        TkFallbackName(interp, tkwin, key.c_str() + skip,
                       render ? &aliasTable : &coreAliasTable);
    bool dead = WindowDead(tkwin);
    Tcl_Release(tkwin);
    if (dead) {
        return LookupOutlivedWindow(interp, state, font);
    }
    if (interp != nullptr) {
        Tcl_ResetResult(interp);
    }
    Tk_Font tkFont = Tk_GetFont(interp, tkwin, name.c_str());
    if (tkFont == nullptr) {
        if (interp != nullptr && !parserMessage.empty()) {
            std::string message =
                parserMessage + "\n" + Tcl_GetStringResult(interp);
            Tcl_SetObjResult(interp,
                             Tcl_NewStringObj(message.c_str(), -1));
        }
        if (state != nullptr) {
            Tcl_DiscardInterpState(state);
        }
        Kez_Free(font);
        return nullptr;
    }
    if (state != nullptr) {
        Tcl_RestoreInterpState(interp, state);
    }
    size_t length = key.size() - skip;
    // length does not count the terminating null, for which the struct's one-byte array has room.
    // The copy below therefore takes length + 1 bytes and fills the block exactly.
    TkFontHandle *handlePtr = (TkFontHandle *)Kez_AssertMalloc(
        sizeof(TkFontHandle) + length);
    handlePtr->tkFont = tkFont;
    const TkFont *fontPtr = (const TkFont *)tkFont;
    handlePtr->fa = fontPtr->fa;
    handlePtr->fm = fontPtr->fm;
    handlePtr->tabWidth = fontPtr->tabWidth;
    memset(handlePtr->asciiWidth, 0, sizeof(handlePtr->asciiWidth));
    memcpy(handlePtr->description, key.c_str() + skip, length + 1);
    font->fontClass = &tkFontClass;
    font->handle = handlePtr;
    return font;
}

Kez_Font Kez_AllocFontFromObj(Tcl_Interp *interp, Tk_Window tkwin,
                              Tcl_Obj *objPtr)
{
    return Kez_GetFontFromObj(interp, tkwin, objPtr);
}

// The reference taken around the call keeps the temporary object alive while the parsers convert
// it, and frees it afterwards whether or not the font was found.
Kez_Font Kez_GetFont(Tcl_Interp *interp, Tk_Window tkwin,
                     const char *description)
{
    Tcl_Obj *objPtr = Tcl_NewStringObj(description, -1);
    Tcl_IncrRefCount(objPtr);
    Kez_Font font = Kez_GetFontFromObj(interp, tkwin, objPtr);
    Tcl_DecrRefCount(objPtr);
    return font;
}

// Releases the caller's handle, which must not be used afterwards. The font must not be null,
// since the class is read from it.
void Kez_Font_Free(Kez_Font font) { font->fontClass->free(font); }

Tcl_Interp *Kez_Font_GetInterp(Kez_Font font) { return font->interp; }

// While PostScript is being made the printer font's widths come first, so that the layout fits
// what will be printed. A negative width means there are none for this font, and the screen font
// is measured instead.
int Kez_TextWidth(Kez_Font font, const char *text, int numBytes)
{
    if (Kez_Afm_IsPrinting()) {
        int width = Kez_Afm_TextWidth(font, text, numBytes);
        if (width >= 0) {
            return width;
        }
    }
    return font->fontClass->textWidth(font, text, numBytes);
}

void Kez_Font_GetMetrics(Kez_Font font, Kez_FontMetrics *metricsPtr)
{
    // The printer metrics answer 0 when they have filled the record; any other answer leads to the
    // screen font's metrics.
    if (Kez_Afm_IsPrinting() && Kez_Afm_GetMetrics(font, metricsPtr) == 0) {
        return;
    }
    font->fontClass->getMetrics(font, metricsPtr);
}

// Matches through fontconfig alone, without Xft or the kept matches, and returns the path of the
// font's file in a new object that has no reference yet. The size is written only when a file was
// found; on null it is left as it was.
Tcl_Obj *Kez_Font_GetFile(Tcl_Interp *interp, Tcl_Obj *objPtr,
                          double *sizePtr)
{
    Tk_Window tkwin = Tk_MainWindow(interp);
    if (tkwin == nullptr) {
        return nullptr;
    }
    FcPattern *pattern = DescriptionToPattern(interp, tkwin, objPtr);
    if (pattern == nullptr) {
        return nullptr;
    }
    // FcFontMatch expects both substitutions to have been made: the configuration's rules first,
    // then defaults for whatever is still unset, the size among them. Without them the match could
    // differ from what the rest of the system picks.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern *match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (match == nullptr) {
        return nullptr;
    }
    Tcl_Obj *fileObj = nullptr;
    FcChar8 *file;
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        fileObj = Tcl_NewStringObj((const char *)file, -1);
        double size;
        if (FcPatternGetDouble(match, FC_SIZE, 0, &size) != FcResultMatch) {
            size = 12.0;
        }
        *sizePtr = size;
    }
    FcPatternDestroy(match);
    return fileObj;
}

// Hands out an FcPattern that the caller owns and destroys with FcPatternDestroy; null means the
// description could not be read. The window may be null: pixel sizes are then converted at 96 an
// inch and named Tk fonts are not looked up.
void *Kez_Font_ParseDescription(Tcl_Interp *interp, Tk_Window tkwin,
                                Tcl_Obj *objPtr)
{
    return DescriptionToPattern(interp, tkwin, objPtr);
}

// Registers the font type with the option engine, which then calls the three procedures above. It
// must run before options of this type are parsed.
void Kez_Font_PlugOptionType(void)
{
    Kez_SetOptionTypeProcs(KEZ_OPT_FONT, &fontOptionProcs);
}

} // extern "C"
