// kezAfm.cpp --
//
// Printer font metrics read from AFM files, the process-wide table of the
// files loaded, PostScript family and font names, and the afm command.

#include "kez.h"
#include "kezAfm.h"
#include "kezOp.h"
#include "kezUtil.h"
#include "kezAfmTable.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Parses AFM files into Kez_AfmRec records, measures text with them and answers the afm command.
// Kez_Afm_ParseFile opens a channel and hands one Parser down through nested section parsers; each
// of these consumes its own end line before its caller reads on. Simple keywords go through tables
// that pair a name with a field offset, while character and kern sections have loops of their own.
// AfmGetMetrics maps a font name to a file and keeps the record in fontTable, so later calls share
// it. The measuring functions scale the record's numbers as thousandths of the point size.
struct AfmCharMetrics {
    float bbox[4];
    int code;
    char *name;
    float w[2];
    float vv[2];
};

// first and second are character codes, with -1 standing for a glyph name that nameTable did not
// hold. A pair given for one axis leaves the other at 0.
struct AfmKernPair {
    float x, y;
    short first, second;
};

struct AfmTrackKern {
    float degree, minPtSize, maxPtSize, minKern, maxKern;
};

// Allocated zeroed with Kez_AssertCalloc and released by Kez_Afm_Free, so no constructor or
// destructor runs: members must stay plain data. The keyword tables reach fields by offsetof and
// cast by kind, so changing a field's type means changing its Keyword row too.
struct Kez_AfmRec {
    char *afmVersion;
    char *familyName, *fontName, *fullName, *weight;
    char *comment, *notice;
    float italicAngle;
    float fontBBox[4];
    float underlinePosition, underlineThickness;
    char *characterSet;
    int characters;
    char *version;
    char *encodingScheme;
    float capHeight, xHeight, ascender, descender;
    int metricSets;
    float charWidth[2];
    int escChar;
    int isFixedPitch, isBaseFont, isCIDFont, isFixedV;
    int mappingScheme;
    // Sections whose size is read by GetCount store the declared number plus one: "StartKernPairs
    // 10" leaves 11 in numKernPairs, so the last pair has index numKernPairs - 2. A section that
    // is not given leaves 0.
    int numCharMetrics, numComposites, numDirection, numKernPairs,
        numTrackKern;
    float stdHW, stdVW;
    float vVector[2];
    AfmTrackKern *trackKern;
    AfmKernPair *kernPairs;
    // Indexed by character code. A code of -1 marks a slot the file did not fill; a filled slot
    // owns its name string.
    AfmCharMetrics metrics[256];
    // Maps a glyph name to its character code, held directly in the value pointer. It starts with
    // the ISO Latin-1 names and is extended or overridden by the character metrics of the file.
    Tcl_HashTable nameTable;
    // Keyed by both codes of a pair packed into one word. The values point into kernPairs, so that
    // array must not move or be freed while the table is in use.
    Tcl_HashTable kernTable;
    // The record's entry in fontTable, or null for a record that was parsed but not cached.
    // Kez_Afm_Free uses it to take the record out of the table.
    Tcl_HashEntry *hashPtr;
    // Size of the latest measuring call. Records are shared between calls, so each call sets it
    // again before using it.
    float pointSize;
};

namespace {

// Doubles as the printing flag: non-null means printing is on.
Tcl_Interp *afmInterp = nullptr;
bool fontTableReady = false;
Tcl_HashTable fontTable;

struct FamilyRow {
    const char *screen;
    const char *ps;
    // False hides a row from FontMapLookup, while Kez_Afm_GetPostscriptFamily searches all rows.
    bool inFontMap;
};

const FamilyRow families[] = {
    {"Arial", "Helvetica", true},
    {"AvantGarde", "AvantGarde", true},
    {"Bookman", "Bookman", true},
    {"Courier New", "Courier", true},
    {"Courier", "Courier", true},
    {"Geneva", "Helvetica", true},
    {"Helvetica", "Helvetica", true},
    {"Mathematica1", "Helvetica", true},
    {"Monaco", "Courier", true},
    {"New Century Schoolbook", "NewCenturySchlbk", true},
    {"New York", "Times", true},
    {"Nimbus Roman No9 L", "Times", true},
    {"Nimbus Sans L Condensed", "Helvetica", true},
    {"Nimbus Sans L", "Helvetica", true},
    {"Palatino", "Palatino", true},
    {"Standard Symbols L", "Symbol", true},
    {"Swiss 721", "Helvetica", false},
    {"Symbol", "Symbol", true},
    {"Times New Roman", "Times", true},
    {"Times Roman", "Times", true},
    {"Times", "Times", true},
    {"ZapfChancery", "ZapfChancery", true},
    {"ZapfDingbats", "ZapfDingbats", true},
};

// One file being read: the channel, the line count and the first error.
struct Parser {
    Tcl_Interp *interp;
    Tcl_Channel channel;
    int lineNum = 0;
    std::string error;
    Kez_Afm *afmPtr;
    // Words of the current line, replaced by each NextLine. References into it, such as a keyword
    // held by a section parser, are good only until the next read.
    std::vector<std::string> words;
    bool seen[8] = {};  // Sections given: chars, composites, direction,
                        // kern data, kern pairs, track kern.

    // Reads the next line that holds a word; false at end of file.
    bool NextLine()
    {
        Tcl_Obj *lineObj = Tcl_NewObj();
        Tcl_IncrRefCount(lineObj);
        bool got = false;
        for (;;) {
            // Tcl_GetsObj appends to the object, so without this reset each line would still carry
            // the text of the blank lines before it.
            Tcl_SetObjLength(lineObj, 0);
            if (Tcl_GetsObj(channel, lineObj) < 0) {
                break;
            }
            lineNum++;
            Split(Tcl_GetString(lineObj), words);
            if (!words.empty()) {
                got = true;
                break;
            }
        }
        Tcl_DecrRefCount(lineObj);
        return got;
    }

    // Cuts at white space and drops empty pieces, so a run of spaces acts as one. The casts to
    // unsigned char keep bytes above 127 from reaching isspace as negative values.
    static void Split(const char *s, std::vector<std::string> &out)
    {
        out.clear();
        while (*s != '\0') {
            while (*s != '\0' && isspace((unsigned char)*s)) {
                s++;
            }
            const char *start = s;
            while (*s != '\0' && !isspace((unsigned char)*s)) {
                s++;
            }
            if (s > start) {
                out.emplace_back(start, (size_t)(s - start));
            }
        }
    }

    // Keeps the first message only, so an outer parser that fails in turn cannot hide the cause.
    // It returns false so that callers can write "return p.Fail(...)".
    bool Fail(const std::string &message)
    {
        if (error.empty()) {
            error = "line " + std::to_string(lineNum) + ": " + message + "\n";
        }
        return false;
    }
};

bool GetNumber(Parser &p, const std::string &word, float *valuePtr)
{
    const char *s = word.c_str();
    char *end;
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    double value = strtod(s, &end);
    if (end == s) {
        return p.Fail("expected floating-point number but got \"" + word +
                      "\"");
    }
    // The bound lies just under the largest float, so the cast below cannot overflow; infinity is
    // caught here too. NaN compares false and gets past this test, which is why it has its own
    // check further down.
    if (errno == ERANGE || std::fabs(value) > 3.4e38) {
        return p.Fail("number \"" + word + "\" is too big to represent");
    }
    while (*end != '\0' && isspace((unsigned char)*end)) {
        end++;
    }
    if (*end != '\0' || std::isnan(value)) {
        return p.Fail("expected floating-point number but got \"" + word +
                      "\"");
    }
    *valuePtr = (float)value;
    return true;
}

bool GetInt(Parser &p, const std::string &word, int *valuePtr)
{
    // The null interpreter keeps Tcl from leaving a message of its own; Fail records one with the
    // line number instead.
    if (Tcl_GetInt(nullptr, word.c_str(), valuePtr) != TCL_OK) {
        return p.Fail("can't convert \"" + word + "\" to integer.");
    }
    return true;
}

bool GetBool(Parser &p, const std::string &word, int *valuePtr)
{
    if (Tcl_GetBoolean(nullptr, word.c_str(), valuePtr) != TCL_OK) {
        return p.Fail("can't convert \"" + word + "\" to boolean.");
    }
    return true;
}

// The leading "<" is optional but the closing ">" is required and must end the word. "<41>" gives
// 4 * 16 + 1 = 65, while "41" and "<>" fail.
bool ParseHex(Parser &p, const std::string &word, int *valuePtr)
{
    const char *s = word.c_str();
    if (*s == '<') {
        s++;
    }
    const char *start = s;
    long value = 0;
    while (isxdigit((unsigned char)*s)) {
        int d = isdigit((unsigned char)*s) ? *s - '0'
                                           : (tolower((unsigned char)*s) -
                                              'a' + 10);
        value = value * 16 + d;
        // Checked after each digit, so value stays small enough that the next multiplication
        // cannot overflow a long, however many digits follow.
        if (value > 0xFFFFFF) {
            return p.Fail("expected hex number but got \"" + word + "\"");
        }
        s++;
    }
    if (s == start || *s != '>' || s[1] != '\0') {
        return p.Fail("expected hex number but got \"" + word + "\"");
    }
    *valuePtr = (int)value;
    return true;
}

// The words after the first joined as a list.
bool GetString(Parser &p, char **fieldPtr)
{
    std::vector<const char *> argv;
    for (size_t i = 1; i < p.words.size(); i++) {
        argv.push_back(p.words[i].c_str());
    }
    // Tcl_Merge quotes where needed, so the field is a valid Tcl list: "FullName Times Bold"
    // stores "Times Bold", and a word with a brace in it comes out escaped. A keyword with no
    // words after it stores an empty string.
    char *merged = Tcl_Merge((int)argv.size(), argv.data());
    if (merged == nullptr) {
        return p.Fail("can't merge \"" + p.words[0] + "\" string.");
    }
    // A repeated keyword replaces the earlier value, so the old string is released first. The
    // merged text belongs to Tcl's allocator; the field needs a copy from the Kez one, because
    // Kez_Afm_Free releases it with Kez_Free.
    Kez_Free(*fieldPtr);
    *fieldPtr = Kez_AssertStrdup(merged);
    Tcl_Free(merged);
    return true;
}

enum Kind {
    K_SKIP, K_STRING, K_NUMBER, K_INT, K_BOOL, K_NUMBERS, K_END, K_SECTION
};

// numWords counts the keyword itself, so a keyword with one value has 2. The kind must agree with
// the type of the field at offset, since SetField casts on the strength of it. Rows of kind
// K_SKIP, K_END and K_SECTION do not use the offset.
struct Keyword {
    const char *name;
    int numWords;   // 0: any
    Kind kind;
    size_t offset;  // of the field in Kez_AfmRec
    int count;      // numbers of K_NUMBERS
};

#define F(field) offsetof(Kez_AfmRec, field)

const Keyword fontKeywords[] = {
    {"Ascender", 2, K_NUMBER, F(ascender), 1},
    {"CapHeight", 2, K_NUMBER, F(capHeight), 1},
    {"CharWidth", 3, K_NUMBERS, F(charWidth), 2},
    {"CharacterSet", 0, K_STRING, F(characterSet), 0},
    {"Characters", 2, K_INT, F(characters), 0},
    {"Comment", 0, K_SKIP, 0, 0},
    {"Copyright", 0, K_SKIP, 0, 0},
    {"Descender", 2, K_NUMBER, F(descender), 1},
    {"EncodingScheme", 0, K_STRING, F(encodingScheme), 0},
    {"EndFontMetrics", 1, K_END, 0, 0},
    {"EscChar", 2, K_INT, F(escChar), 0},
    {"FamilyName", 0, K_STRING, F(familyName), 0},
    {"FontBBox", 5, K_NUMBERS, F(fontBBox), 4},
    {"FontName", 0, K_STRING, F(fontName), 0},
    {"FullName", 0, K_STRING, F(fullName), 0},
    {"IsBaseFont", 2, K_BOOL, F(isBaseFont), 0},
    {"IsCIDFont", 2, K_BOOL, F(isCIDFont), 0},
    {"IsFixedPitch", 2, K_BOOL, F(isFixedPitch), 0},
    {"IsFixedV", 2, K_BOOL, F(isFixedV), 0},
    {"ItalicAngle", 2, K_NUMBER, F(italicAngle), 1},
    {"MappingScheme", 2, K_INT, F(mappingScheme), 0},
    {"MetricSets", 2, K_INT, F(metricSets), 0},
    {"Notice", 0, K_SKIP, 0, 0},
    {"StartCharMetrics", 2, K_SECTION, 0, 0},
    {"StartComposites", 2, K_SECTION, 0, 0},
    {"StartDirection", 2, K_SECTION, 0, 0},
    {"StartKernData", 1, K_SECTION, 0, 0},
    {"StdHW", 2, K_NUMBER, F(stdHW), 1},
    {"StdVW", 2, K_NUMBER, F(stdVW), 1},
    {"UnderlinePosition", 2, K_NUMBER, F(underlinePosition), 1},
    {"UnderlineThickness", 2, K_NUMBER, F(underlineThickness), 1},
    {"VVector", 3, K_NUMBERS, F(vVector), 2},
    {"Version", 0, K_STRING, F(version), 0},
    {"Weight", 0, K_STRING, F(weight), 0},
    {"XHeight", 2, K_NUMBER, F(xHeight), 1},
};

const Keyword directionKeywords[] = {
    {"CharWidth", 3, K_NUMBERS, F(charWidth), 2},
    {"EndDirection", 1, K_END, 0, 0},
    {"IsFixedPitch", 2, K_BOOL, F(isFixedPitch), 0},
    {"ItalicAngle", 2, K_NUMBER, F(italicAngle), 1},
    {"UnderlinePosition", 2, K_NUMBER, F(underlinePosition), 1},
    {"UnderlineThickness", 2, K_NUMBER, F(underlineThickness), 1},
};

const Keyword kernDataKeywords[] = {
    {"EndKernData", 1, K_END, 0, 0},
    {"StartKernPairs", 2, K_SECTION, 0, 0},
    {"StartKernPairs0", 2, K_SECTION, 0, 0},
    {"StartKernPairs1", 2, K_SECTION, 0, 0},
    {"StartTrackKern", 2, K_SECTION, 0, 0},
};

#undef F

// Matches exactly, including case. The word count is checked here, and this is what lets SetField
// and GetCount index p.words without a test: a row's numWords must cover every word its handler
// reads. Null means the error is already recorded.
template <size_t N>
const Keyword *FindKeyword(Parser &p, const Keyword (&table)[N])
{
    const std::string &word = p.words[0];
    for (const Keyword &k : table) {
        if (word == k.name) {
            if (k.numWords != 0 && (size_t)k.numWords != p.words.size()) {
                p.Fail("wrong # arguments for \"" + word + "\"");
                return nullptr;
            }
            return &k;
        }
    }
    p.Fail("unknown keyword \"" + word + "\"");
    return nullptr;
}

// Fills the field of a simple keyword; false on error.
bool SetField(Parser &p, const Keyword *k)
{
    char *base = (char *)p.afmPtr;
    switch (k->kind) {
    case K_SKIP:
        return true;
    case K_STRING:
        return GetString(p, (char **)(base + k->offset));
    case K_NUMBER:
    case K_NUMBERS: {
        float *values = (float *)(base + k->offset);
        for (int i = 0; i < k->count; i++) {
            if (!GetNumber(p, p.words[(size_t)i + 1], values + i)) {
                return false;
            }
        }
        return true;
    }
    case K_INT:
        return GetInt(p, p.words[1], (int *)(base + k->offset));
    case K_BOOL:
        return GetBool(p, p.words[1], (int *)(base + k->offset));
    default:
        return true;
    }
}

// Marks section INDEX as given; a second one fails the file.
bool Once(Parser &p, int index)
{
    if (p.seen[index]) {
        return p.Fail("section \"" + p.words[0] + "\" given twice");
    }
    p.seen[index] = true;
    return true;
}

bool GetCount(Parser &p, int *countPtr)
{
    if (!GetInt(p, p.words[1], countPtr)) {
        return false;
    }
    // Bounds the count before it is used as an allocation size. Zero is allowed; the section must
    // then be empty.
    if (*countPtr < 0 || *countPtr > 1000000) {
        return p.Fail("bad count \"" + p.words[1] + "\"");
    }
    return true;
}

// Each line describes one character as items separated by ";", for example "C 65 ; WX 722 ; N A
// ;". The line is collected in a local record and moved into its slot once all its items have been
// read, so a bad line does not touch the metrics array.
bool ParseCharMetrics(Parser &p)
{
    Kez_Afm *afmPtr = p.afmPtr;
    int n;
    if (!Once(p, 0) || !GetCount(p, &n)) {
        return false;
    }
    afmPtr->numCharMetrics = n + 1;
    int lines = 0;
    std::vector<std::string> itemWords;
    for (;;) {
        if (!p.NextLine()) {
            return p.Fail("unexpected EOF in StartCharMetrics");
        }
        if (p.words[0] == "EndCharMetrics") {
            break;
        }
        // Rejoin the words and cut the line at ";" into items.
        std::string line;
        // NextLine kept only the words, and ";" need not have spaces around it. Rejoining and
        // cutting again makes "C 65;WX 722" read the same as the spaced form.
        for (const std::string &w : p.words) {
            line += w;
            line += ' ';
        }
        AfmCharMetrics m = {};
        bool ok = true;
        size_t pos = 0;
        // With no ";" left, semi becomes line.size() and pos ends one past it, which stops the
        // loop. The blank piece after a final ";" gives no words and is skipped.
        while (ok && pos <= line.size()) {
            size_t semi = line.find(';', pos);
            if (semi == std::string::npos) {
                semi = line.size();
            }
            Parser::Split(line.substr(pos, semi - pos).c_str(), itemWords);
            pos = semi + 1;
            if (itemWords.empty()) {
                continue;
            }
            struct {
                const char *name;
                // Word count of the item including its key; a found value of 0 afterwards means
                // the key is not in the list.
                size_t words;
            } static const items[] = {
                {"B", 5},  {"C", 2},   {"CH", 2},  {"EndCharMetrics", 1},
                {"L", 3},  {"N", 2},   {"VV", 3},  {"W", 3},
                {"W0", 3}, {"W0X", 2}, {"W0Y", 2}, {"W1", 3},
                {"W1X", 2}, {"W1Y", 2}, {"WX", 2}, {"WY", 2},
            };
            const std::string &key = itemWords[0];
            size_t found = 0;
            for (const auto &item : items) {
                if (key == item.name) {
                    found = item.words;
                    break;
                }
            }
            if (found == 0) {
                ok = p.Fail("unknown keyword \"" + key + "\"");
                break;
            }
            if (found != itemWords.size()) {
                ok = p.Fail("wrong # arguments for \"" + key + "\"");
                break;
            }
            if (key == "B") {
                for (int i = 0; ok && i < 4; i++) {
                    ok = GetNumber(p, itemWords[(size_t)i + 1], m.bbox + i);
                }
            } else if (key == "C") {
                ok = GetInt(p, itemWords[1], &m.code);
            } else if (key == "CH") {
                ok = ParseHex(p, itemWords[1], &m.code);
            } else if (key == "N") {
                // An item may be repeated on one line, so the earlier copy is released before the
                // new one is stored.
                Kez_Free(m.name);
                m.name = Kez_AssertStrdup(itemWords[1].c_str());
            } else if (key == "VV") {
                ok = GetNumber(p, itemWords[1], m.vv) &&
                     GetNumber(p, itemWords[2], m.vv + 1);
            } else if (key == "W" || key == "W0" || key == "W1") {
                ok = GetNumber(p, itemWords[1], m.w) &&
                     GetNumber(p, itemWords[2], m.w + 1);
            } else if (key == "WX" || key == "W0X" || key == "W1X") {
                ok = GetNumber(p, itemWords[1], m.w);
            } else if (key == "WY" || key == "W0Y" || key == "W1Y") {
                ok = GetNumber(p, itemWords[1], m.w + 1);
            }
            // L (ligatures) is accepted and not kept.
        }
        lines++;
        // Tested only while ok, so an item error on the same line is the one reported. With 3
        // declared, the fourth line fails here; too few lines are caught after the loop.
        if (ok && lines > n) {
            ok = p.Fail("more character metrics than the " +
                        std::to_string(n) + " declared");
        }
        if (!ok) {
            // The name has not been handed to the record yet, so Kez_Afm_Free would not find it.
            Kez_Free(m.name);
            return false;
        }
        // -1 marks a character outside the font's encoding. It gets no slot and no name entry, so
        // a name already seeded by NewAfm keeps its Latin-1 code.
        if (m.code != -1) {
            if (m.name != nullptr) {
                int isNew;
                Tcl_HashEntry *h =
                    Tcl_CreateHashEntry(&afmPtr->nameTable, m.name, &isNew);
                Tcl_SetHashValue(h, (ClientData)(intptr_t)m.code);
            }
            if (m.code >= 0 && m.code < 256) {
                // A code given twice keeps the later line, so the slot's old name is released
                // first. The struct copy hands m.name over to the slot, and the continue skips the
                // release below. Codes outside 0 to 255 stay reachable through nameTable but have
                // no slot.
                Kez_Free(afmPtr->metrics[m.code].name);
                afmPtr->metrics[m.code] = m;
                continue;
            }
        }
        Kez_Free(m.name);
    }
    if (lines != n) {
        return p.Fail("expected " + std::to_string(n) +
                      " character metrics but got " + std::to_string(lines));
    }
    return true;
}

// Composites are checked for a valid count and an end line; the lines between are read and
// dropped, and their number is not compared with the count.
bool SkipComposites(Parser &p)
{
    int n;
    if (!Once(p, 1) || !GetCount(p, &n)) {
        return false;
    }
    p.afmPtr->numComposites = n + 1;
    for (;;) {
        if (!p.NextLine()) {
            return p.Fail("unexpected EOF in StartComposites");
        }
        if (p.words[0] == "EndComposites") {
            return true;
        }
    }
}

// Writes to the same fields as the top-level keywords, so whichever comes later in the file wins.
// The direction number must be an integer but is not kept.
bool ParseDirection(Parser &p)
{
    int n;
    if (!Once(p, 2) || !GetInt(p, p.words[1], &n)) {
        return false;
    }
    for (;;) {
        if (!p.NextLine()) {
            return p.Fail("unexpected EOF in StartDirection");
        }
        const Keyword *k = FindKeyword(p, directionKeywords);
        if (k == nullptr) {
            return false;
        }
        if (k->kind == K_END) {
            return true;
        }
        if (!SetField(p, k)) {
            return false;
        }
    }
}

// Names are resolved while the kern lines are read, so a name the file defines itself is found
// only if its character metrics came earlier. The seeded Latin-1 names are found in either case.
short CodeOfName(Kez_Afm *afmPtr, const std::string &name)
{
    Tcl_HashEntry *h = Tcl_FindHashEntry(&afmPtr->nameTable, name.c_str());
    return (h == nullptr) ? (short)-1 : (short)(intptr_t)Tcl_GetHashValue(h);
}

bool ParseKernPairs(Parser &p)
{
    Kez_Afm *afmPtr = p.afmPtr;
    int n;
    if (!Once(p, 4) || !GetCount(p, &n)) {
        return false;
    }
    afmPtr->numKernPairs = n + 1;
    // The spare element keeps the allocation non-empty when the count is 0. The record owns the
    // array at once, so an error further on needs no cleanup here.
    afmPtr->kernPairs =
        (AfmKernPair *)Kez_AssertCalloc((size_t)n + 1, sizeof(AfmKernPair));
    int count = 0;
    for (;;) {
        if (!p.NextLine()) {
            return p.Fail("unexpected EOF in StartKernPairs");
        }
        const std::string &key = p.words[0];
        if (key == "EndKernPairs") {
            break;
        }
        // Expected words including the key: KP and KPH carry two glyphs and two numbers, KPX and
        // KPY two glyphs and one number. 0 marks an unknown key.
        size_t want = (key == "KP" || key == "KPH")  ? 5
                      : (key == "KPX" || key == "KPY") ? 4
                                                       : 0;
        if (want == 0) {
            return p.Fail("unknown keyword \"" + key + "\"");
        }
        if (p.words.size() != want) {
            return p.Fail("wrong # arguments for \"" + key + "\"");
        }
        // Must come before the element is addressed, because the array was sized from the declared
        // count.
        if (count >= n) {
            return p.Fail("more kern pairs than the " + std::to_string(n) +
                          " declared");
        }
        AfmKernPair *kp = afmPtr->kernPairs + count;
        // KPH gives the codes in hex, such as "<41>", so it bypasses the name table that the other
        // three forms go through.
        if (key == "KPH") {
            int a, b;
            if (!ParseHex(p, p.words[1], &a) || !ParseHex(p, p.words[2], &b)) {
                return false;
            }
            kp->first = (short)a;
            kp->second = (short)b;
        } else {
            kp->first = CodeOfName(afmPtr, p.words[1]);
            kp->second = CodeOfName(afmPtr, p.words[2]);
        }
        kp->x = kp->y = 0.0f;
        if (key == "KP" || key == "KPH") {
            if (!GetNumber(p, p.words[3], &kp->x) ||
                !GetNumber(p, p.words[4], &kp->y)) {
                return false;
            }
        } else if (!GetNumber(p, p.words[3],
                              (key == "KPX") ? &kp->x : &kp->y)) {
            return false;
        }
        count++;
    }
    if (count != n) {
        return p.Fail("expected " + std::to_string(n) +
                      " kern pairs but got " + std::to_string(count));
    }
    return true;
}

bool ParseTrackKern(Parser &p)
{
    Kez_Afm *afmPtr = p.afmPtr;
    int n;
    if (!Once(p, 5) || !GetCount(p, &n)) {
        return false;
    }
    afmPtr->numTrackKern = n + 1;
    afmPtr->trackKern =
        (AfmTrackKern *)Kez_AssertCalloc((size_t)n + 1, sizeof(AfmTrackKern));
    int count = 0;
    for (;;) {
        if (!p.NextLine()) {
            return p.Fail("unexpected EOF in StartTrackKern");
        }
        if (p.words[0] == "EndTrackKern") {
            break;
        }
        if (p.words[0] != "TrackKern") {
            return p.Fail("unknown keyword \"" + p.words[0] + "\"");
        }
        if (p.words.size() != 6) {
            return p.Fail("wrong # arguments for \"TrackKern\"");
        }
        if (count >= n) {
            return p.Fail("more track kerns than the " + std::to_string(n) +
                          " declared");
        }
        AfmTrackKern *tk = afmPtr->trackKern + count;
        // The file gives each size followed by its kern value, while the struct groups the two
        // sizes and then the two kerns, so the fields are filled out of declaration order.
        if (!GetNumber(p, p.words[1], &tk->degree) ||
            !GetNumber(p, p.words[2], &tk->minPtSize) ||
            !GetNumber(p, p.words[3], &tk->minKern) ||
            !GetNumber(p, p.words[4], &tk->maxPtSize) ||
            !GetNumber(p, p.words[5], &tk->maxKern)) {
            return false;
        }
        count++;
    }
    if (count != n) {
        return p.Fail("expected " + std::to_string(n) +
                      " track kerns but got " + std::to_string(count));
    }
    return true;
}

// Holds pair and track sections in either order, until EndKernData. Both inner parsers consume
// their own end lines, so the next line read here is again a keyword of this level.
bool ParseKernData(Parser &p)
{
    if (!Once(p, 3)) {
        return false;
    }
    for (;;) {
        if (!p.NextLine()) {
            return p.Fail("unexpected EOF in StartKernPairs");
        }
        const Keyword *k = FindKeyword(p, kernDataKeywords);
        if (k == nullptr) {
            return false;
        }
        if (k->kind == K_END) {
            return true;
        }
        bool ok = (p.words[0] == "StartTrackKern") ? ParseTrackKern(p)
                                                   : ParseKernPairs(p);
        if (!ok) {
            return false;
        }
    }
}

bool ParseFontMetrics(Parser &p)
{
    for (;;) {
        if (!p.NextLine()) {
            return p.Fail("unexpected EOF in StartFontMetrics");
        }
        const Keyword *k = FindKeyword(p, fontKeywords);
        if (k == nullptr) {
            return false;
        }
        if (k->kind == K_END) {
            return true;
        }
        bool ok;
        if (k->kind != K_SECTION) {
            ok = SetField(p, k);
        } else if (p.words[0] == "StartCharMetrics") {
            ok = ParseCharMetrics(p);
        } else if (p.words[0] == "StartComposites") {
            ok = SkipComposites(p);
        } else if (p.words[0] == "StartDirection") {
            // FindKeyword has already limited the sections to four, so the final branch can only
            // be StartKernData. A new K_SECTION row needs its own branch above it.
            ok = ParseDirection(p);
        } else {
            ok = ParseKernData(p);
        }
        if (!ok) {
            return false;
        }
    }
}

// Outside the font metrics block only blank lines are accepted, so text before StartFontMetrics or
// after EndFontMetrics fails the file. An empty file fails with the "no StartFontMetrics" error.
bool ParseTop(Parser &p)
{
    bool started = false;
    while (p.NextLine()) {
        if (p.words[0] != "StartFontMetrics") {
            return p.Fail("unknown keyword \"" + p.words[0] + "\"");
        }
        if (p.words.size() != 2) {
            return p.Fail("wrong # arguments for \"StartFontMetrics\"");
        }
        if (started) {
            return p.Fail("second \"StartFontMetrics\"");
        }
        started = true;
        p.afmPtr->afmVersion = Kez_AssertStrdup(p.words[1].c_str());
        if (!ParseFontMetrics(p)) {
            return false;
        }
    }
    if (!started) {
        return p.Fail("no \"StartFontMetrics\"");
    }
    return true;
}

// Leaves the record in a state Kez_Afm_Free can take at any point of a failed parse: pointers null
// and both hash tables initialized.
Kez_Afm *NewAfm()
{
    Kez_Afm *afmPtr = (Kez_Afm *)Kez_AssertCalloc(1, sizeof(Kez_Afm));
    // Zeroed memory would make every slot look like a filled one for code 0, so empty slots have
    // to be marked.
    for (AfmCharMetrics &m : afmPtr->metrics) {
        m.code = -1;
    }
    Tcl_InitHashTable(&afmPtr->nameTable, TCL_STRING_KEYS);
    Tcl_InitHashTable(&afmPtr->kernTable, TCL_ONE_WORD_KEYS);
    for (const kez_afm::SymbolRow &row : kez_afm::isoLatin1Symbols) {
        int isNew;
        Tcl_HashEntry *h =
            Tcl_CreateHashEntry(&afmPtr->nameTable, row.name, &isNew);
        Tcl_SetHashValue(h, (ClientData)(intptr_t)row.code);
    }
    return afmPtr;
}

void BuildKernTable(Kez_Afm *afmPtr)
{
    if (afmPtr->kernPairs == nullptr) {
        return;
    }
    // numKernPairs is one more than the number of pairs, hence the - 1. A pair listed twice keeps
    // the later entry, since setting the value replaces the earlier one.
    for (int i = 0; i < afmPtr->numKernPairs - 1; i++) {
        AfmKernPair *kp = afmPtr->kernPairs + i;
        // The first code goes into the upper 16 bits and the second into the lower: 65 and 86 give
        // 0x410056. The casts to uint16_t keep a code of -1 as 0xFFFF; sign extension would
        // otherwise overwrite the other half.
        uintptr_t key = ((uintptr_t)(uint16_t)kp->first << 16) |
                        (uint16_t)kp->second;
        int isNew;
        Tcl_HashEntry *h =
            Tcl_CreateHashEntry(&afmPtr->kernTable, (char *)key, &isNew);
        Tcl_SetHashValue(h, kp);
    }
}

// Case-sensitive, unlike Kez_Afm_GetPostscriptFamily, and limited to rows with inFontMap set.
const char *FontMapLookup(const char *name)
{
    for (const FamilyRow &row : families) {
        if (row.inFontMap && strcmp(row.screen, name) == 0) {
            return row.ps;
        }
    }
    return nullptr;
}

// The record for PostScript font name PSNAME, loaded on first use.
Kez_Afm *AfmGetMetrics(Tcl_Interp *interp, const char *psName)
{
    const char *mapped = FontMapLookup(psName);
    if (mapped == nullptr) {
        mapped = "Helvetica";
    }
    if (!fontTableReady) {
        Tcl_InitHashTable(&fontTable, TCL_STRING_KEYS);
        fontTableReady = true;
    }
    Tcl_HashEntry *h = Tcl_FindHashEntry(&fontTable, mapped);
    if (h != nullptr) {
        return (Kez_Afm *)Tcl_GetHashValue(h);
    }
    const char *libDir = Kez_GetLibraryDir(interp);
    if (libDir == nullptr) {
        Tcl_AppendResult(interp, "can't find \"kez_library\" variable",
                         (char *)nullptr);
        return nullptr;
    }
    std::string path = std::string(libDir) + "/afm/" + mapped + ".afm";
    Kez_Afm *afmPtr = Kez_Afm_ParseFile(interp, path.c_str());
    if (afmPtr == nullptr) {
        return nullptr;
    }
    int isNew;
    // The entry is created only after a good parse, so a failure leaves nothing behind and the
    // next call tries the file again.
    h = Tcl_CreateHashEntry(&fontTable, mapped, &isNew);
    Tcl_SetHashValue(h, afmPtr);
    afmPtr->hashPtr = h;
    return afmPtr;
}

// Rounds down for values from -1 upward: 2.5 becomes 3.5, then 3, then 2, and -0.5 becomes 0.5,
// then 0, then -1.
inline int Floor(double x) { return (int)((long)(x + 1.0) - 1); }

// Parses the file afresh, without touching fontTable, and returns a flat list of alternating keys
// and values. The message for a bad file goes out through Kez_Warn, so the error result itself is
// empty.
int AfmDumpOp(ClientData, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Kez_Afm *afmPtr = Kez_Afm_ParseFile(interp, Tcl_GetString(objv[2]));
    if (afmPtr == nullptr) {
        Tcl_ResetResult(interp);
        return TCL_ERROR;
    }
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    auto add = [&](const char *key, Tcl_Obj *valueObj) {
        Tcl_ListObjAppendElement(interp, listObj, Tcl_NewStringObj(key, -1));
        Tcl_ListObjAppendElement(interp, listObj, valueObj);
    };
    auto addString = [&](const char *key, const char *value) {
        // A string the file did not give is left out together with its key, so callers cannot rely
        // on fixed list positions. Numbers are added even when the file had none, as 0.
        if (value != nullptr) {
            add(key, Tcl_NewStringObj(value, -1));
        }
    };
    auto addDouble = [&](const char *key, float value) {
        add(key, Tcl_NewStringObj(Kez_Dtoa(interp, value), -1));
    };
    addString("familyName", afmPtr->familyName);
    addString("fontName", afmPtr->fontName);
    addString("fullName", afmPtr->fullName);
    addString("version", afmPtr->version);
    addString("weight", afmPtr->weight);
    addString("comment", afmPtr->comment);
    addString("notice", afmPtr->notice);
    addString("characterSet", afmPtr->characterSet);
    addString("encodingScheme", afmPtr->encodingScheme);
    addDouble("underlinePosition", afmPtr->underlinePosition);
    addDouble("underlineThickness", afmPtr->underlineThickness);
    addDouble("italicAngle", afmPtr->italicAngle);
    addDouble("capHeight", afmPtr->capHeight);
    addDouble("xHeight", afmPtr->xHeight);
    addDouble("ascender", afmPtr->ascender);
    addDouble("descender", afmPtr->descender);
    add("isFixedPitch", Tcl_NewIntObj(afmPtr->isFixedPitch));
    add("isBaseFont", Tcl_NewIntObj(afmPtr->isBaseFont));
    add("isCIDFont", Tcl_NewIntObj(afmPtr->isCIDFont));
    add("isFixedV", Tcl_NewIntObj(afmPtr->isFixedV));
    add("numCharMetrics", Tcl_NewIntObj(afmPtr->numCharMetrics));
    add("numComposites", Tcl_NewIntObj(afmPtr->numComposites));
    add("numDirection", Tcl_NewIntObj(afmPtr->numDirection));
    add("numKernPairs", Tcl_NewIntObj(afmPtr->numKernPairs));
    add("numTrackKern", Tcl_NewIntObj(afmPtr->numTrackKern));
    add("escChar", Tcl_NewIntObj(afmPtr->escChar));
    addDouble("vvector x", afmPtr->vVector[0]);
    addDouble("vvector y", afmPtr->vVector[1]);
    addDouble("stdHW", afmPtr->stdHW);
    addDouble("stdVW", afmPtr->stdVW);
    // The list holds copies of the strings, so the record can go before the result is set.
    Kez_Afm_Free(afmPtr);
    Tcl_SetObjResult(interp, listObj);
    return TCL_OK;
}

int AfmLoadOp(ClientData, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    if (Kez_RefuseInSafeInterp(interp, "load an AFM file") != TCL_OK) {
        return TCL_ERROR;
    }
    Kez_Afm *afmPtr = Kez_Afm_ParseFile(interp, Tcl_GetString(objv[2]));
    Tcl_ResetResult(interp);
    if (afmPtr == nullptr) {
        return TCL_ERROR;
    }
    // The record is not cached: the command reports whether the file parses, and later measuring
    // calls still read through AfmGetMetrics.
    Kez_Afm_Free(afmPtr);
    return TCL_OK;
}

// Both handlers read objv[2] without looking at objc, so they must be reached only with a file
// name present.
const Kez_OpSpec afmOps[] = {
    {"dump", 1, (Kez_Op)AfmDumpOp, 3, 3, "fileName"},
    {"load", 1, (Kez_Op)AfmLoadOp, 3, 3, "fileName"},
};

int AfmCmd(ClientData clientData, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    // The 2 is the number of rows in afmOps and has to follow the table when an operation is
    // added.
    Kez_Op proc = Kez_GetOpFromObj(interp, 2, afmOps, 1, objc, objv, 0);
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    // Handlers sit in the table cast to Kez_Op, so the pointer must be cast back to its real
    // signature before the call.
    return ((Tcl_ObjCmdProc *)proc)(clientData, interp, objc, objv);
}

} // namespace

extern "C" {

// Turning printing on with a null interpreter leaves it off, because the stored pointer is itself
// the flag.
void Kez_Afm_SetPrinting(Tcl_Interp *interp, int on)
{
    afmInterp = (on && interp != nullptr) ? interp : nullptr;
}

int Kez_Afm_IsPrinting(void) { return afmInterp != nullptr; }

// Returns a record the caller owns and releases with Kez_Afm_Free, or null after a warning.
// Nothing is left in the interpreter's result by the Tcl channel calls, since they are given a
// null interpreter.
Kez_Afm *Kez_Afm_ParseFile(Tcl_Interp *interp, const char *path)
{
    Tcl_Channel channel = Tcl_OpenFileChannel(nullptr, path, "r", 0);
    if (channel == nullptr) {
        Kez_Warn("can't open %s\n", path);
        return nullptr;
    }
    // Auto translation accepts LF, CR and CRLF line ends alike. The end-of-file character makes a
    // closing Ctrl-Z stop the reading instead of turning up as an unknown keyword.
    Tcl_SetChannelOption(nullptr, channel, "-translation", "auto");
    Tcl_SetChannelOption(nullptr, channel, "-eofchar", "\x1a");
    Parser p;
    p.interp = interp;
    p.channel = channel;
    p.afmPtr = NewAfm();
    bool ok = ParseTop(p);
    // Closed before the outcome is looked at, so both paths release the channel.
    Tcl_Close(nullptr, channel);
    if (!ok) {
        Kez_Warn("error reading \"%s\": %s\n", path, p.error.c_str());
        Kez_Afm_Free(p.afmPtr);
        return nullptr;
    }
    // Waits for a complete parse, when the pair array is filled and its count has been checked.
    BuildKernTable(p.afmPtr);
    return p.afmPtr;
}

// Also serves half-parsed records, so it must cope with whichever sections were reached. For a
// cached record it removes the fontTable entry too, so the next lookup reads the file again
// instead of finding a dangling pointer.
void Kez_Afm_Free(Kez_Afm *afmPtr)
{
    char **strings[] = {&afmPtr->afmVersion, &afmPtr->familyName,
                        &afmPtr->fontName,   &afmPtr->fullName,
                        &afmPtr->weight,     &afmPtr->comment,
                        &afmPtr->notice,     &afmPtr->characterSet,
                        &afmPtr->version,    &afmPtr->encodingScheme};
    for (char **s : strings) {
        Kez_Free(*s);
    }
    for (AfmCharMetrics &m : afmPtr->metrics) {
        Kez_Free(m.name);
    }
    Kez_Free(afmPtr->kernPairs);
    Kez_Free(afmPtr->trackKern);
    Tcl_DeleteHashTable(&afmPtr->nameTable);
    Tcl_DeleteHashTable(&afmPtr->kernTable);
    if (afmPtr->hashPtr != nullptr) {
        Tcl_DeleteHashEntry(afmPtr->hashPtr);
    }
    Kez_Free(afmPtr);
}

// The width is in thousandths of the point size. A code outside 0 to 255, or one the file gave no
// metrics for, counts as 0 and so adds nothing to a text's width.
double Kez_Afm_CharWidth(Kez_Afm *afmPtr, int code)
{
    if (code < 0 || code > 255 || afmPtr->metrics[code].code == -1) {
        return 0.0;
    }
    return afmPtr->metrics[code].w[0];
}

// Returns 0 on success and 1 when there is no record, in which case the outputs are left
// untouched. Each value is rounded down by itself: with ascender 718, descender -207 and size 12
// the ascent is 8 (8.616), the descent 2 (2.484) and the line space 11 (11.1), not 8 + 2.
int Kez_Afm_GetMetricsByName(Tcl_Interp *interp, const char *psName,
                             double size, int *ascentPtr, int *descentPtr,
                             int *lineSpacePtr)
{
    Kez_Afm *afmPtr = AfmGetMetrics(interp, psName);
    if (afmPtr == nullptr) {
        return 1;
    }
    afmPtr->pointSize = (float)size;
    *ascentPtr = Floor(afmPtr->ascender * size / 1000.0);
    *descentPtr = Floor(-afmPtr->descender * size / 1000.0);
    *lineSpacePtr =
        Floor((afmPtr->ascender - afmPtr->descender) * size / 1000.0);
    return 0;
}

// Returns -1 when no record can be had. Widths are summed in font units and scaled and rounded
// once at the end, so rounding errors do not build up per character. Kerning is not applied.
int Kez_Afm_TextWidthByName(Tcl_Interp *interp, const char *psName,
                            double size, const char *text, int numBytes)
{
    Kez_Afm *afmPtr = AfmGetMetrics(interp, psName);
    if (afmPtr == nullptr) {
        Kez_Warn("can't find font\n");
        return -1;
    }
    afmPtr->pointSize = (float)size;
    double total = 0.0;
    const char *p = text;
    const char *end = text + numBytes;
    while (p < end) {
        Tcl_UniChar ch = 0;
        // Advances by the bytes of one UTF-8 character, so numBytes must end on a character
        // boundary. The mask below keeps the index within the 256 metric slots.
        p += Tcl_UtfToUniChar(p, &ch);
        total += Kez_Afm_CharWidth(afmPtr, ch & 0xFF);
    }
    return Floor(total * afmPtr->pointSize / 1000.0);
}

// Ignores case and a leading "itc ", so "ITC Bookman" gives "Bookman". The result points to static
// text and must not be freed; null means the family is not in the table.
const char *Kez_Afm_GetPostscriptFamily(const char *family)
{
    if (strncasecmp(family, "itc ", 4) == 0) {
        family += 4;
    }
    for (const FamilyRow &row : families) {
        if (strcasecmp(row.screen, family) == 0) {
            return row.ps;
        }
    }
    return nullptr;
}

// Appends to resultPtr, which the caller must have initialized. Examples: Helvetica bold italic
// gives "Helvetica-BoldOblique", Times plain "Times-Roman", Bookman plain "Bookman-Light" and
// Helvetica plain just "Helvetica".
void Kez_Afm_GetPostscriptName(const char *family, int flags,
                               Tcl_DString *resultPtr)
{
    std::string name;
    const char *ps = Kez_Afm_GetPostscriptFamily(family);
    if (ps != nullptr) {
        name = ps;
    } else {
        // A family the table lacks is turned into one word with capitals at the word starts:
        // "lucida SANS" becomes "LucidaSans".
        bool start = true;
        for (const char *p = family; *p != '\0'; p++) {
            unsigned char c = (unsigned char)*p;
            if (isspace(c)) {
                start = true;
                continue;
            }
            name += (char)(start ? toupper(c) : tolower(c));
            start = false;
        }
    }
    // Catches the family written without spaces, which the table does not list and the loop above
    // turns into "Newcenturyschoolbook". The comparisons below depend on the short form.
    if (strcasecmp(name.c_str(), "NewCenturySchoolbook") == 0) {
        name = "NewCenturySchlbk";
    }
    bool bold = (flags & KEZ_AFM_BOLD) != 0;
    bool italic = (flags & KEZ_AFM_ITALIC) != 0;
    // Null means the plain face has no weight in its name. Bookman, AvantGarde and ZapfChancery
    // name their weight even when not bold, so they always get a suffix.
    const char *weight = nullptr;
    if (bold) {
        weight = (name == "Bookman" || name == "AvantGarde") ? "Demi" : "Bold";
    } else if (name == "Bookman") {
        weight = "Light";
    } else if (name == "AvantGarde") {
        weight = "Book";
    } else if (name == "ZapfChancery") {
        weight = "Medium";
    }
    const char *slant = (name == "Helvetica" || name == "Courier" ||
                         name == "AvantGarde")
                            ? "Oblique"
                            : "Italic";
    Tcl_DStringAppend(resultPtr, name.c_str(), -1);
    if (weight != nullptr || italic) {
        Tcl_DStringAppend(resultPtr, "-", 1);
        if (weight != nullptr) {
            Tcl_DStringAppend(resultPtr, weight, -1);
        }
        if (italic) {
            Tcl_DStringAppend(resultPtr, slant, -1);
        }
    } else if (name == "Times" || name == "NewCenturySchlbk" ||
               name == "Palatino") {
        Tcl_DStringAppend(resultPtr, "-Roman", -1);
    }
}

int Kez_Afm_GetMetrics(Kez_Font font, Kez_FontMetrics *metricsPtr)
{
    Tcl_DString name;
    Tcl_DStringInit(&name);
    // The font's class writes the PostScript name into the string and returns the size to measure
    // at, so it has to run before the string is read.
    int size = font->fontClass->postscriptName(font, &name);
    int result = Kez_Afm_GetMetricsByName(
        Kez_Font_GetInterp(font), Tcl_DStringValue(&name), size,
        &metricsPtr->ascent, &metricsPtr->descent, &metricsPtr->lineSpace);
    Tcl_DStringFree(&name);
    return result;
}

int Kez_Afm_TextWidth(Kez_Font font, const char *text, int numBytes)
{
    Tcl_DString name;
    Tcl_DStringInit(&name);
    int size = font->fontClass->postscriptName(font, &name);
    int width = Kez_Afm_TextWidthByName(Kez_Font_GetInterp(font),
                                        Tcl_DStringValue(&name), size, text,
                                        numBytes);
    Tcl_DStringFree(&name);
    return width;
}

int Kez_AfmCmdInitProc(Tcl_Interp *interp)
{
    // Fonts have no command of their own: their option type is plugged
    // with the font metrics command, first of the Tk half's start-up.
    Kez_Font_PlugOptionType();
    static Kez_CmdSpec spec = {"afm", AfmCmd, nullptr, nullptr};
    return Kez_InitCmd(interp, "::kez", &spec);
}

} // extern "C"
