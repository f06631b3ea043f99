// TvSliceCmd.cpp --
//
// ::Talvenor::slice: splits a text into words at separator characters,
// with quote pairs that keep separators inside a word.  Words are
// substrings of the text: backslashes stay in them.

#include <algorithm>
#include <cstring>
#include <vector>

#include "TvTcl.h"

namespace {

// A character class per code point: separators, and the index of an open
// or close quote.  ASCII characters are looked up in a table; the others,
// rare in these sets, in short lists.
class CharClasses {
public:
    void Add(const char *chars, int kind)
    {
        int index = 0;
        const char *p = chars;
        while (*p != '\0') {
            Tcl_UniChar ch = 0;
            p += Tcl_UtfToUniChar(p, &ch);
            Set(static_cast<int>(ch), kind, index++);
        }
    }
    // The separators: 1; open quote i: 2 + 2i; close quote i: 3 + 2i; 0 otherwise.
    int Of(int ch) const
    {
        if (ch < 128) {
            return ascii_[ch];
        }
        for (const auto &e : others_) {
            if (e.ch == ch) {
                return e.value;
            }
        }
        return 0;
    }
    // Both the open and the close value of a character are kept: a
    // character may open one pair and close another.
    int CloseOf(int ch) const
    {
        if (ch < 128) {
            return asciiClose_[ch];
        }
        for (const auto &e : othersClose_) {
            if (e.ch == ch) {
                return e.value;
            }
        }
        return 0;
    }

    static constexpr int kSeparator = 0;
    static constexpr int kOpen = 1;
    static constexpr int kClose = 2;

private:
    struct Entry {
        int ch;
        int value;
    };
    void Set(int ch, int kind, int index)
    {
        if (kind == kClose) {
            SetIn(asciiClose_, othersClose_, ch, 3 + 2 * index);
            return;
        }
        int value = (kind == kSeparator) ? 1 : 2 + 2 * index;
        SetIn(ascii_, others_, ch, value);
    }
    // An earlier setting of a character stays: the first quote pair that
    // names it wins.
    static void SetIn(int *table, std::vector<Entry> &others, int ch, int value)
    {
        if (ch < 128) {
            if (table[ch] == 0) {
                table[ch] = value;
            }
            return;
        }
        for (const auto &e : others) {
            if (e.ch == ch) {
                return;
            }
        }
        others.push_back({ch, value});
    }
    int ascii_[128] = {};
    int asciiClose_[128] = {};
    std::vector<Entry> others_;
    std::vector<Entry> othersClose_;
};

int CharCount(const char *chars)
{
    return Tcl_NumUtfChars(chars, -1);
}

int Usage(Tcl_Interp *interp, Tcl_Obj *cmd)
{
    Tcl_ResetResult(interp);
    Tcl_AppendResult(interp, "wrong # args: should be \"", Tcl_GetString(cmd),
                     " ?-open chars? ?-close chars? ?-separators chars? ?--? string", (char *)nullptr);
    return TCL_ERROR;
}

// Reads one character at P; its code point in *CH.
inline int NextChar(const char *p, int *ch)
{
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
        *ch = c;
        return 1;
    }
    Tcl_UniChar u = 0;
    int n = Tcl_UtfToUniChar(p, &u);
    *ch = static_cast<int>(u);
    return n;
}

int SliceCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    const char *openChars = "";
    const char *closeChars = "";
    const char *separators = " \t\n";
    int stringIndex = objc - 1;
    bool misplaced = false;
    for (int i = 1; i < objc - 1; i++) {
        const char *word = Tcl_GetString(objv[i]);
        if (word[0] != '-') {
            misplaced = true;
            break;
        }
        if (strcmp(word, "--") == 0) {
            stringIndex = i + 1;
            break;
        }
        const char **target = strcmp(word, "-open") == 0         ? &openChars
                              : strcmp(word, "-close") == 0      ? &closeChars
                              : strcmp(word, "-separators") == 0 ? &separators
                                                                 : nullptr;
        if (target == nullptr) {
            Tcl_AppendResult(interp, "bad option \"", word, "\": should be -open, -close, -separators, --",
                             (char *)nullptr);
            return TCL_ERROR;
        }
        *target = Tcl_GetString(objv[++i]);
        if (i == objc - 1) {
            misplaced = true;  // the option took the string as its value
        }
    }
    if (CharCount(openChars) != CharCount(closeChars)) {
        Tcl_AppendResult(interp, "must have same number of quote characters for -open and -close",
                         (char *)nullptr);
        return TCL_ERROR;
    }
    if (objc < 2 || misplaced || stringIndex != objc - 1) {
        return Usage(interp, objv[0]);
    }
    CharClasses classes;
    classes.Add(separators, CharClasses::kSeparator);
    classes.Add(openChars, CharClasses::kOpen);
    classes.Add(closeChars, CharClasses::kClose);

    int length;
    const char *text = Tcl_GetStringFromObj(objv[stringIndex], &length);
    const char *end = text + length;
    std::vector<Tcl_Obj *> words;
    // Room for the words of a text of short words, within reason for a
    // text of a few long ones.
    words.reserve(std::min(static_cast<size_t>(length / 8), static_cast<size_t>(1) << 20));
    const char *p = text;
    while (p < end) {
        int ch;
        int n = NextChar(p, &ch);
        int cls = classes.Of(ch);
        if (cls == 1) {
            p += n;
            continue;
        }
        const char *start;
        int closeValue = 0;
        if (cls >= 2 && (cls & 1) == 0) {
            closeValue = cls + 1;  // the close character of the same pair
            p += n;
            start = p;
        } else {
            start = p;
        }
        // Scan to the end of the word.
        const char *wordEnd = end;
        while (p < end) {
            // Plain ASCII characters of a plain word, the common case.
            unsigned char c = static_cast<unsigned char>(*p);
            if (closeValue == 0 && c < 0x80 && c != '\\') {
                if (classes.Of(c) == 1) {
                    wordEnd = p++;
                    break;
                }
                p++;
                continue;
            }
            n = NextChar(p, &ch);
            if (ch == '\\') {
                p += n;
                if (p < end) {
                    p += NextChar(p, &ch);
                }
                continue;
            }
            if (closeValue != 0) {
                if (classes.CloseOf(ch) == closeValue) {
                    wordEnd = p;
                    p += n;
                    break;
                }
            } else if (classes.Of(ch) == 1) {
                wordEnd = p;
                p += n;
                break;
            }
            p += n;
        }
        words.push_back(Tcl_NewStringObj(start, static_cast<int>(wordEnd - start)));
    }
    Tcl_SetObjResult(interp, Tcl_NewListObj(static_cast<int>(words.size()), words.data()));
    return TCL_OK;
}

} // namespace

extern "C" int TvSlice_Init(Tcl_Interp *interp)
{
    Tcl_CreateObjCommand(interp, "::Talvenor::slice", SliceCmd, nullptr, nullptr);
    return TCL_OK;
}
