// kezDateParse.cpp --
//
// The toolkit's date grammar: reads dates and times written by people (Jan 5
// 2009 10:30 pm EST, 2009-01-05T22:30:00-05:00, 05.01.2009, 2009-W02-1,
// 20090105223000) into seconds since 1970-01-01 00:00:00 UTC.  A tokenizer
// fills a doubly linked list of typed tokens; stages then take out the zone
// names, the time of day and the date (matched against a fixed table of
// token patterns) before the range checks and the conversion.

#include "kez.h"
#include "kezDate.h"

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Scanning never yields T_YEAR, T_YDAY, T_ISO7 or T_ISO8; ExtractDate relabels plain numbers into
// them by digit count. The order is shared with tokenNames, so a new kind needs its name at the
// same position there.
enum TokenKind {
    T_END,
    T_MONTH,
    T_WDAY,
    T_YDAY,
    T_DAY,
    T_YEAR,
    T_WEEK,
    T_HOURS,
    T_SECONDS,
    T_MINUTES,
    T_AMPM,
    T_TZ,
    T_DST,
    T_SLASH,
    T_MINUS,
    T_COMMA,
    T_COLON,
    T_PLUS,
    T_DOT,
    T_QUOTE,
    T_LPAREN,
    T_RPAREN,
    T_NUMBER,
    T_ISO6,
    T_ISO7,
    T_ISO8,
    T_UNKNOWN
};

// What messages print for each kind, indexed by TokenKind.
const char *const tokenNames[] = {
    "end",  "month", "wday",  "yday",   "day",   "year",    "week",
    "hours", "seconds", "minutes", "ampm", "tz", "dst", "/",
    "-",    ",",     ":",     "+",      ".",     "'",       "(",
    ")",    "number", "iso6", "iso7",   "iso8",  "unknown",
};

// Tokens live in the parser's pool and are linked into its list. Deleting one only unlinks it, so
// its fields stay readable until the parse ends.
struct Token {
    const char *text;   // Where the token starts in the parsed text.
    // The meaning depends on the kind: the number itself, a month from 1 to 12, a weekday name
    // with Sunday as 1, or 1 for pm and 0 for am.
    int64_t value;
    Tcl_Obj *zonePtr;   // Zone-table entry of a zone token (a reference).
    int kind;
    // For a number this is its digit count, leading zeros included and an ordinal suffix excluded.
    // The later stages choose between year, day of year, time and packed date by it, so 005 and 5
    // mean different things.
    int length;
    Token *next;
    Token *prev;
};

// A date needs few tokens; the bound keeps one parse to a fixed, small
// amount of work however long the text.
constexpr int maxTokens = 64;

// All the working state of one parse. It has no constructor, so InitState must run before anything
// reads it, the StateGuard destructor included.
struct ParserState {
    Kez_DateTime date;
    Token pool[maxTokens];
    // Counts pool slots handed out and only grows, whereas numTokens falls with each deletion.
    uint16_t numAllocated;
    Token *head;
    Token *tail;
    // Counts the tokens still linked, the end token among them, so 1 means that nothing is left to
    // interpret.
    uint16_t numTokens;
    const char *text;
    const char *next;
    bool dstSeen;
    // The given flags record what the text supplied. CheckRanges tests a day, a day of year or a
    // week only when its flag is set, so defaults are not mistaken for input.
    bool ydayGiven;
    bool mdayGiven;
    bool weekDateGiven;
    bool weekdayGiven;  // A weekday for the week date (else Monday).
    int isoWeekday;     // 1 = Monday to 7 = Sunday.
};

// Releases the zone-table references that tokens still hold, whatever way
// the parse ended.
struct StateGuard {
    ParserState &state;
    ~StateGuard()
    {
        // Walks the pool rather than the list, because tokens already unlinked, or those present
        // when a stage failed, may still own a reference. Code that releases one earlier must also
        // clear the pointer, or it would be released twice here.
        for (int i = 0; i < state.numAllocated; i++) {
            if (state.pool[i].zonePtr != nullptr) {
                Tcl_DecrRefCount(state.pool[i].zonePtr);
                state.pool[i].zonePtr = nullptr;
            }
        }
    }
};

// Tokens are cleared as the tokenizer hands them out, so only the rest of
// the state needs clearing here.
void InitState(ParserState &state, const char *text)
{
    memset(&state.date, 0, sizeof(state.date));
    state.numAllocated = 0;
    state.head = state.tail = nullptr;
    state.numTokens = 0;
    state.dstSeen = state.ydayGiven = state.mdayGiven = false;
    state.weekDateGiven = state.weekdayGiven = false;
    state.isoWeekday = 0;
    // The zeroed month already means January, so a text holding only a time falls on 1970-01-01.
    state.date.year = 1970;
    state.date.mday = 1;
    state.text = text;
    state.next = text;
}

constexpr size_t messageSize = 8192;

// Appends the formatted message, cut with "..." at the message size.
void AppendMessage(Tcl_Interp *interp, const char *fmt, va_list args)
{
    char buffer[messageSize];
    int n = vsnprintf(buffer, messageSize, fmt, args);
    // vsnprintf returns the length the full text would have had, so a value at or above the buffer
    // size means it was cut. The four bytes copied are three dots and the terminator.
    if (n >= static_cast<int>(messageSize)) {
        memcpy(buffer + messageSize - 4, "...", 4);
    }
    Tcl_AppendResult(interp, buffer, (char *)nullptr);
}

void ParseError(Tcl_Interp *interp, const char *fmt, ...) KEZ_PRINTF(2, 3);
void ParseError(Tcl_Interp *interp, const char *fmt, ...)
{
    // Without an interpreter the message is dropped; callers still report the failure through
    // their return code.
    if (interp == nullptr) {
        return;
    }
    va_list args;
    va_start(args, fmt);
    // The text is appended to whatever the result already holds, so consecutive calls build one
    // longer message.
    AppendMessage(interp, fmt, args);
    va_end(args);
}

// A warning replaces what earlier warnings left, so that a later failure
// message follows only the last one.
void ParseWarning(Tcl_Interp *interp, const char *fmt, ...) KEZ_PRINTF(2, 3);
void ParseWarning(Tcl_Interp *interp, const char *fmt, ...)
{
    if (interp == nullptr) {
        return;
    }
    Tcl_ResetResult(interp);
    va_list args;
    va_start(args, fmt);
    AppendMessage(interp, fmt, args);
    va_end(args);
}

// ---------------------------------------------------------------------------
// The token list.

void AppendToken(ParserState &state, Token *t)
{
    t->next = nullptr;
    t->prev = state.tail;
    if (state.tail == nullptr) {
        state.head = t;
    } else {
        state.tail->next = t;
    }
    state.tail = t;
    state.numTokens++;
}

// Leaves t's own links untouched, so a caller may still step on from a token it has just removed.
// The head or tail moves when t stood at that end.
void DeleteToken(ParserState &state, Token *t)
{
    if (t->prev == nullptr) {
        state.head = t->next;
    } else {
        t->prev->next = t->next;
    }
    if (t->next == nullptr) {
        state.tail = t->prev;
    } else {
        t->next->prev = t->prev;
    }
    state.numTokens--;
}

// Deletes FIRST and the tokens after it up to, not including, STOP.
void DeleteTokens(ParserState &state, Token *first, Token *stop)
{
    // A null stop would empty the list to its end. The successor is read before unlinking so that
    // the loop does not rely on a removed token.
    while (first != nullptr && first != stop) {
        Token *next = first->next;
        DeleteToken(state, first);
        first = next;
    }
}

// Accepts null, which lets the matching code look at a neighbour such as t->prev without testing
// first for the edge of the list.
inline bool IsKind(const Token *t, int kind)
{
    return t != nullptr && t->kind == kind;
}

// One or two digits are the only width that can be an hour, minute, second, month or day written
// on its own.
inline bool IsSmallNumber(const Token *t)
{
    return IsKind(t, T_NUMBER) && t->length <= 2;
}

// ---------------------------------------------------------------------------
// The tokenizer.

inline bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// ASCII only: the grammar's words are English, whatever the locale.
inline bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline bool IsSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

inline char ToLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Looks ELEMPTR up in the zone table.  The array's name is kept in one
// object, fully qualified, so that Tcl resolves it the quickest way.
Tcl_Obj *GetZoneEntry(Tcl_Interp *interp, Tcl_Obj *elemPtr)
{
    static Tcl_Obj *arrayNamePtr = nullptr;
    if (arrayNamePtr == nullptr) {
        arrayNamePtr = Tcl_NewStringObj("::kez::timezones", -1);
        Tcl_IncrRefCount(arrayNamePtr);
    }
    // TCL_LEAVE_ERR_MSG is not passed, so a word that is no zone leaves no error text in the
    // interpreter.
    return Tcl_ObjGetVar2(interp, arrayNamePtr, elemPtr, TCL_GLOBAL_ONLY);
}

// Looks WORD (LENGTH bytes) up in kez::timezones, as written and then in
// upper case.  Returns the entry (not yet referenced) or NULL.
Tcl_Obj *LookupZone(Tcl_Interp *interp, const char *word, int length)
{
    if (interp == nullptr) {
        // The zone table is a Tcl variable, so without an interpreter no word can become a zone
        // token.
        return nullptr;
    }
    Tcl_Obj *elemPtr = Tcl_NewStringObj(word, length);
    Tcl_IncrRefCount(elemPtr);
    Tcl_Obj *objPtr = GetZoneEntry(interp, elemPtr);
    Tcl_DecrRefCount(elemPtr);
    if (objPtr != nullptr) {
        return objPtr;
    }
    // A word with no lower-case letter would give the same key again, so the second lookup is
    // skipped for it.
    bool hasLower = false;
    for (int i = 0; i < length && !hasLower; i++) {
        hasLower = (word[i] >= 'a' && word[i] <= 'z');
    }
    if (!hasLower) {
        return nullptr;
    }
    // A new object's string is its own: upper-case it in place.
    Tcl_Obj *upperPtr = Tcl_NewStringObj(word, length);
    char *upper = Tcl_GetString(upperPtr);
    for (int i = 0; i < length; i++) {
        if (upper[i] >= 'a' && upper[i] <= 'z') {
            upper[i] = static_cast<char>(upper[i] - 'a' + 'A');
        }
    }
    Tcl_IncrRefCount(upperPtr);
    objPtr = GetZoneEntry(interp, upperPtr);
    Tcl_DecrRefCount(upperPtr);
    return objPtr;
}

// True when the LENGTH letters at WORD are a prefix of NAME, ignoring case.
bool IsPrefixOf(const char *word, int length, const char *name)
{
    // Rejecting a word longer than the name first also keeps the loop below from reading past the
    // name's terminator.
    if (length > static_cast<int>(strlen(name))) {
        return false;
    }
    for (int i = 0; i < length; i++) {
        if (ToLower(word[i]) != ToLower(name[i])) {
            return false;
        }
    }
    return true;
}

bool EqualsIgnoreCase(const char *word, int length, const char *name)
{
    return length == static_cast<int>(strlen(name)) &&
           IsPrefixOf(word, length, name);
}

// Classifies the word at P (a letter).  Returns where the scan goes on.
const char *ScanWord(Tcl_Interp *interp, ParserState &state, Token *t,
                     const char *p)
{
    const char *q = p;
    // Zone names may hold digits, underscores, hyphens and slashes, so the widest run is tried
    // first. Jan-05-2009 is no zone as a whole and falls through to the letters-only scan, which
    // finds Jan and leaves the rest for later tokens.
    while (IsLetter(*q) || IsDigit(*q) || *q == '_' || *q == '-' ||
           *q == '/') {
        q++;
    }
    int wordLength = static_cast<int>(q - p);
    Tcl_Obj *zonePtr = LookupZone(interp, p, wordLength);
    if (zonePtr != nullptr) {
        // The table could drop its entry while the token still points at it, so the token takes
        // its own reference. StateGuard or the zone stage gives it back.
        Tcl_IncrRefCount(zonePtr);
        t->zonePtr = zonePtr;
        t->kind = T_TZ;
        t->length = wordLength;
        return q;
    }
    q = p;
    while (IsLetter(*q)) {
        q++;
    }
    int length = static_cast<int>(q - p);
    // Three letters are the least that tell all month names apart, as with Mar and May or Jun and
    // Jul. Longer prefixes such as Sept match as well.
    if (length >= 3) {
        for (int i = 0; i < 12; i++) {
            if (IsPrefixOf(p, length, kez::monthNames[i])) {
                t->kind = T_MONTH;
                t->value = i + 1;
                return q;
            }
        }
        for (int i = 0; i < 7; i++) {
            if (IsPrefixOf(p, length, kez::weekdayNames[i])) {
                t->kind = T_WDAY;
                t->value = i + 1;
                return q;
            }
        }
    }
    if (EqualsIgnoreCase(p, length, "dst")) {
        t->kind = T_DST;
        t->length = 3;
        // Recorded during scanning, so the zone stage knows which offset to use even when the word
        // comes after the zone.
        state.date.isdst = 1;
        state.dstSeen = true;
        return q;
    }
    if (length == 2) {
        if (EqualsIgnoreCase(p, length, "am") ||
            EqualsIgnoreCase(p, length, "pm")) {
            t->kind = T_AMPM;
            t->length = 2;
            t->value = (ToLower(*p) == 'p');
            return q;
        }
    }
    // Second chance for a zone directly followed by other characters: in EST-05:00 the wide run
    // EST-05 is not in the table unless it has such an entry, but EST alone can be.
    zonePtr = LookupZone(interp, p, length);
    if (zonePtr != nullptr) {
        Tcl_IncrRefCount(zonePtr);
        t->zonePtr = zonePtr;
        t->kind = T_TZ;
        t->length = length;
        return q;
    }
    // Not an error yet. The word stays in the list, fits no date pattern and makes ExtractDate
    // fail with a message that names the token kinds.
    t->kind = T_UNKNOWN;
    return q;
}

// Converts the run of digits at P as an unsigned 64-bit decimal taken as
// signed.  Returns false when it exceeds the unsigned 64-bit range.
bool ConvertDigits(const char *p, int count, int64_t *valuePtr)
{
    uint64_t value = 0;
    for (int i = 0; i < count; i++) {
        unsigned digit = static_cast<unsigned>(p[i] - '0');
        // Tests before multiplying, since unsigned arithmetic would wrap silently. The quotient is
        // the largest value for which value * 10 + digit still fits in 64 bits.
        if (value > (UINT64_MAX - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    *valuePtr = static_cast<int64_t>(value);
    return true;
}

// Reads a run of digits and an optional st, nd, rd or th straight after it. With the suffix the
// token is already a day, so 5th can never be taken for a month or an hour.
int ScanNumber(Tcl_Interp *interp, Token *t, const char *p, const char **endPtr)
{
    const char *q = p;
    while (IsDigit(*q)) {
        q++;
    }
    int count = static_cast<int>(q - p);
    if (!ConvertDigits(p, count, &t->value)) {
        if (interp != nullptr) {
            const char *msg = "integer value too large to represent";
            Tcl_AppendResult(interp, msg, (char *)nullptr);
            Tcl_SetErrorCode(interp, "ARITH", "IOVERFLOW", msg,
                             (char *)nullptr);
        }
        ParseError(interp, "error parsing \"%.*s\" as number", count, p);
        ParseError(interp, "unknown token found");
        return TCL_ERROR;
    }
    t->kind = T_NUMBER;
    t->length = count;
    // The second character is looked at only when the first is not the terminator, so a number at
    // the very end of the text is not read past.
    if (q[0] != '\0' && q[1] != '\0') {
        char a = ToLower(q[0]);
        char b = ToLower(q[1]);
        if ((a == 's' && b == 't') || (a == 'n' && b == 'd') ||
            (a == 'r' && b == 'd') || (a == 't' && b == 'h')) {
            t->kind = T_DAY;
            q += 2;
        }
    }
    *endPtr = q;
    return TCL_OK;
}

int PunctuationKind(char c)
{
    switch (c) {
    case '\'': return T_QUOTE;
    case '(': return T_LPAREN;
    case ')': return T_RPAREN;
    case '+': return T_PLUS;
    case ',': return T_COMMA;
    case '-': return T_MINUS;
    case '.': return T_DOT;
    case '/': return T_SLASH;
    case ':': return T_COLON;
    default: return -1;
    }
}

// Cuts the text into tokens from state.next until the terminator, which becomes a T_END token.
// Later stages rely on that token being last: whatever they match, there is a following token to
// stop at.
int ProcessTokens(Tcl_Interp *interp, ParserState &state)
{
    for (;;) {
        // The end token needs a slot too, so at most 63 tokens can come before it.
        if (state.numAllocated >= maxTokens) {
            ParseError(interp, "too many tokens found in \"%s\"", state.text);
            return TCL_ERROR;
        }
        Token *t = state.pool + state.numAllocated++;
        // Clears the slot before anything can return, because StateGuard visits every allocated
        // slot and would otherwise release a garbage pointer.
        memset(t, 0, sizeof(*t));
        const char *p = state.next;
        while (IsSpace(*p)) {
            p++;
        }
        t->text = p;
        int kind = PunctuationKind(*p);
        if (kind >= 0) {
            t->kind = kind;
            p++;
        } else if (p[0] == 'W' && IsDigit(p[1]) && IsDigit(p[2])) {
            // Must come before the general word scan, which would otherwise see W as a one-letter
            // word and 02 as a number. Wed still reaches ScanWord because a digit must follow the
            // W.
            t->kind = T_WEEK;
            t->value = (p[1] - '0') * 10 + (p[2] - '0');
            t->length = 3;
            p += 3;
        } else if (IsDigit(*p)) {
            if (ScanNumber(interp, t, p, &p) != TCL_OK) {
                return TCL_ERROR;
            }
        } else if (IsLetter(*p)) {
            p = ScanWord(interp, state, t, p);
        } else if (*p == '\0') {
            t->kind = T_END;
        } else {
            t->kind = T_UNKNOWN;
            p++;
        }
        state.next = p;
        AppendToken(state, t);
        if (t->kind == T_END) {
            return TCL_OK;
        }
    }
}

// ---------------------------------------------------------------------------
// Zones.

// Reads an offset string (optional sign, then 2, 4 or 6 digits with colons
// anywhere among them) as seconds east of UTC.
bool ParseOffsetString(const char *s, int *secondsPtr)
{
    int sign = 1;
    if (*s == '+') {
        s++;
    } else if (*s == '-') {
        sign = -1;
        s++;
    }
    int digits[6];
    int count = 0;
    for (; *s != '\0'; s++) {
        if (*s == ':') {
            // Colons are skipped wherever they stand, so -05:00 and -0500 give the same digits.
            continue;
        }
        if (!IsDigit(*s) || count == 6) {
            return false;
        }
        digits[count++] = *s - '0';
    }
    // Fields come in pairs of digits, so an odd count or an empty string is refused.
    if (count != 2 && count != 4 && count != 6) {
        return false;
    }
    // For +05:30 the digits 0, 5, 3, 0 give hh 5 and mm 30, hence 19800 seconds.
    int hh = digits[0] * 10 + digits[1];
    int mm = (count >= 4) ? digits[2] * 10 + digits[3] : 0;
    int ss = (count == 6) ? digits[4] * 10 + digits[5] : 0;
    *secondsPtr = sign * (hh * 3600 + mm * 60 + ss);
    return true;
}

// Hours and minutes of a 4-digit number hhmm, in seconds.
inline int64_t HhmmSeconds(int64_t value)
{
    // 0530 is stored as 530, which splits into 5 and 30 and gives 18000 + 1800 = 19800.
    return (value / 100) * 3600 + (value % 100) * 60;
}

// Turns each zone token into date.tzoffset and removes it. The assignment replaces any earlier
// value, so with several zones the last one counts. It runs before ExtractTime, which adds a
// numeric offset to the result instead of replacing it.
int ExtractTimeZonesAndOffset(Tcl_Interp *interp, ParserState &state)
{
    Token *t = state.head;
    while (t != nullptr) {
        if (t->kind != T_TZ) {
            t = t->next;
            continue;
        }
        Token *z = t;
        Token *sign = nullptr;
        Token *cand = z->next;
        int64_t factor = 1;
        if (IsKind(cand, T_MINUS) || IsKind(cand, T_PLUS)) {
            sign = cand;
            factor = (cand->kind == T_MINUS) ? -1 : 1;
            cand = cand->next;
        }
        int64_t extra = 0;
        Token *stop = z->next;  // First token after what is consumed.
        if (IsKind(cand, T_NUMBER)) {
            // Four digits count as an offset only behind a sign. In 10:30 EST 2009 the number is
            // left in the list, and ExtractDate takes it as the year.
            if (cand->length == 4 && sign != nullptr) {
                extra = HhmmSeconds(cand->value);
                stop = cand->next;
            } else if (cand->length <= 2) {
                extra = cand->value * 3600;
                stop = cand->next;
                if (IsKind(cand->next, T_COLON)) {
                    Token *minutes = cand->next->next;
                    if (!IsSmallNumber(minutes)) {
                        ParseError(interp, "bad token: expecting a number");
                        return TCL_ERROR;
                    }
                    extra += minutes->value * 60;
                    stop = minutes->next;
                }
            }
        }
        Tcl_Obj **elems;
        int numElems;
        // The element array belongs to the zone entry, so the token's reference is kept until the
        // offset has been read and any message about it written.
        if (Tcl_ListObjGetElements(interp, z->zonePtr, &numElems, &elems) !=
            TCL_OK) {
            return TCL_ERROR;
        }
        if (numElems != 2) {
            ParseError(interp,
                       "bad entry for timezone \"%.*s\" in kez::timezones: "
                       "should be a list of two offsets, standard and "
                       "daylight-saving",
                       z->length, z->text);
            return TCL_ERROR;
        }
        // The first element is the standard offset and the second the daylight-saving one, chosen
        // by whether the text held the word dst.
        const char *offsetString =
            Tcl_GetString(elems[state.date.isdst ? 1 : 0]);
        int offset;
        if (!ParseOffsetString(offsetString, &offset)) {
            ParseError(interp, "unknown timezone string \"%s\"",
                       offsetString);
            return TCL_ERROR;
        }
        // The table counts seconds east of UTC, while tzoffset counts the other way: an EST entry
        // of -05:00 reads as -18000 and, standing alone, gives tzoffset 18000.
        state.date.tzoffset = static_cast<int>(factor * extra - offset);
        Tcl_DecrRefCount(z->zonePtr);
        // Cleared so that StateGuard, which also visits unlinked tokens, does not release the
        // entry again.
        z->zonePtr = nullptr;
        DeleteTokens(state, z, stop);
        t = stop;
    }
    return TCL_OK;
}

// ---------------------------------------------------------------------------
// Time of day.

inline bool IsTimeSeparator(const Token *t)
{
    return IsKind(t, T_COLON) || IsKind(t, T_DOT);
}

// Tries to read hour:minute[:second[sep fraction]] starting at T.  Returns
// the token after the time, or NULL when T starts no time.
Token *MatchClockTime(ParserState &state, Token *t)
{
    // A number preceded by a colon or dot is the inside of a longer group, not its start. In
    // 99.10.30 the 99 is too large for an hour, and without this test 10.30 would be taken as half
    // past ten instead of as month and day.
    if (!IsSmallNumber(t) || t->value > 23 || IsTimeSeparator(t->prev) ||
        !IsTimeSeparator(t->next)) {
        return nullptr;
    }
    Token *minutes = t->next->next;
    if (!IsSmallNumber(minutes) || minutes->value > 59) {
        return nullptr;
    }
    Token *after = minutes->next;
    if (!IsTimeSeparator(after)) {
        state.date.hour = static_cast<int>(t->value);
        state.date.minute = static_cast<int>(minutes->value);
        return after;
    }
    Token *seconds = after->next;
    // 60 is allowed for a leap second. A failed match returns before any date field is written, so
    // the caller can go on to the next token. In 05.01.2009 the third group has four digits, which
    // leaves the text to the date patterns.
    if (!IsSmallNumber(seconds) || seconds->value > 60) {
        return nullptr;
    }
    state.date.hour = static_cast<int>(t->value);
    state.date.minute = static_cast<int>(minutes->value);
    state.date.second = static_cast<int>(seconds->value);
    after = seconds->next;
    if (IsTimeSeparator(after) || IsKind(after, T_COMMA)) {
        after = after->next;
        // The digit count restores leading zeros: .25 is 25 / 100, while .05 is 5 / 100.
        if (IsKind(after, T_NUMBER)) {
            // Read unsigned, so that a long fraction stays below 1.
            state.date.frac = static_cast<double>(
                                  static_cast<uint64_t>(after->value)) /
                              pow(10.0, after->length);
            after = after->next;
        }
    }
    return after;
}

// Finds the time of day, applies am or pm and a numeric offset behind it, then removes all of it
// in one go. It must run before ExtractDate, whose patterns have to account for every token that
// remains. Finding no time is a success and leaves midnight.
int ExtractTime(Tcl_Interp *interp, ParserState &state)
{
    Token *first = nullptr;   // First token of the time, removed below.
    Token *after = nullptr;   // Token after the time.
    for (Token *t = state.head; t != nullptr; t = t->next) {
        // Six digits are read as hhmmss, so 223000 gives 22, 30 and 0. Each pair may be as high as
        // 99 here; CheckRanges rejects the excess later.
        if (IsKind(t, T_NUMBER) && t->length == 6) {
            state.date.hour = static_cast<int>(t->value / 10000 % 100);
            state.date.minute = static_cast<int>(t->value / 100 % 100);
            state.date.second = static_cast<int>(t->value % 100);
            first = t;
            after = t->next;
            break;
        }
        after = MatchClockTime(state, t);
        if (after != nullptr) {
            first = t;
            break;
        }
    }
    // The 14-digit form is tried only after the whole list has shown no other time.
    if (first == nullptr) {
        Token *t = state.head;
        while (t != nullptr && !(IsKind(t, T_NUMBER) && t->length == 14)) {
            t = t->next;
        }
        if (t == nullptr) {
            return TCL_OK;
        }
        // 20090105223000 splits into 223000 for the time and 20090105 for the date.
        int64_t hms = t->value % 1000000;
        state.date.hour = static_cast<int>(hms / 10000);
        state.date.minute = static_cast<int>(hms / 100 % 100);
        state.date.second = static_cast<int>(hms % 100);
        t->value /= 1000000;
        // The remaining value has the width of a yyyymmdd number, so ExtractDate labels it T_ISO8
        // by this length.
        t->length = 8;
        after = t->next;
        // The time has no tokens of its own here, so the range to delete starts empty and grows
        // only if am, pm or an offset follows.
        first = after;  // The date part stays in the list.
    }
    Token *stop = after;
    if (IsKind(stop, T_AMPM)) {
        // On a 24-hour time the marker changes nothing, but it is still consumed below, since no
        // date pattern has a place for it.
        if (state.date.hour > 12) {
            fputs("invalid am/pm, already in 24hr format\n", stderr);
        } else if (stop->value == 1) {
            // Noon and midnight are the special cases: 12 pm stays 12 and 12 am becomes 0, while
            // 10 pm becomes 22.
            if (state.date.hour != 12) {
                state.date.hour += 12;
            }
        } else if (state.date.hour == 12) {
            state.date.hour = 0;
        }
        stop = stop->next;
    }
    // A sign directly after the time starts an offset written as -0500, -05 or -05:00. Once the
    // sign is seen, anything that is not such a number is an error, not a date separator.
    if (IsKind(stop, T_MINUS) || IsKind(stop, T_PLUS)) {
        Token *sign = stop;
        Token *num = sign->next;
        int64_t e;
        if (IsKind(num, T_NUMBER) && num->length == 4) {
            e = HhmmSeconds(num->value);
            stop = num->next;
        } else if (IsSmallNumber(num)) {
            e = num->value * 3600;
            stop = num->next;
            if (IsKind(stop, T_COLON)) {
                if (!IsSmallNumber(stop->next)) {
                    ParseError(interp, "bad token in timezone: not a number");
                    return TCL_ERROR;
                }
                e += stop->next->value * 60;
                stop = stop->next->next;
            }
        } else {
            ParseError(interp, "bad token in timezone: not a number");
            return TCL_ERROR;
        }
        int64_t correction = state.date.tzoffset;
        // Offsets are written east-positive and tzoffset is the reverse, hence the swapped signs:
        // -05:00 adds 18000.
        correction += (sign->kind == T_MINUS) ? e : -e;
        state.date.tzoffset = static_cast<int>(correction);
    }
    DeleteTokens(state, first, stop);
    return TCL_OK;
}

// ---------------------------------------------------------------------------
// Date.

// The token patterns of dates, tried in order; each ends with the end token.
const int datePatterns[][6] = {
    {T_ISO7, T_END},
    {T_ISO8, T_END},
    {T_MONTH, T_END},
    {T_WEEK, T_END},
    {T_YEAR, T_END},
    {T_YDAY, T_END},
    {T_MONTH, T_DAY, T_END},
    {T_DAY, T_MONTH, T_END},
    {T_WEEK, T_WDAY, T_END},
    {T_MONTH, T_DAY, T_YEAR, T_END},
    {T_DAY, T_MONTH, T_YEAR, T_END},
    {T_DAY, T_DOT, T_MONTH, T_END},
    {T_MONTH, T_DOT, T_DAY, T_END},
    {T_DAY, T_DOT, T_MONTH, T_DOT, T_END},
    {T_DOT, T_MONTH, T_DOT, T_DAY, T_END},
    {T_YEAR, T_DOT, T_MONTH, T_DOT, T_DAY, T_END},
    {T_END},
};

// The closing T_END is counted, because state.numTokens counts the end token too and the two are
// compared directly.
int PatternLength(const int *pattern)
{
    int n = 0;
    while (pattern[n] != T_END) {
        n++;
    }
    return n + 1;
}

// Does token T match the row kind KIND?  Numbers of at most two digits
// stand for months, weekdays, days and years; one out of range warns.
bool MatchesKind(Tcl_Interp *interp, const ParserState &state, const Token *t,
                 int kind)
{
    if (t->kind == kind) {
        return true;
    }
    // Beyond an exact kind only a bare number of one or two digits can stand in for something, so
    // names, dots and wider numbers must match exactly.
    if (!IsSmallNumber(t)) {
        return false;
    }
    int value = static_cast<int>(t->value);
    switch (kind) {
    case T_MONTH:
        // An unfitting value fails only this row, and the search goes on. In 13/5/2009 the 13
        // cannot be a month, so the later row with the day first matches and gives 13 May.
        if (value < 1 || value > 12) {
            ParseWarning(interp,
                         "month \"%d\" is out of range for timestamp \"%s\"\n",
                         value, state.text);
            return false;
        }
        return true;
    case T_WDAY:
        if (value < 1 || value > 7) {
            ParseWarning(interp, "weekday \"%d\" is out of range\n", value);
            return false;
        }
        return true;
    case T_DAY:
        if (value < 1 || value > 31) {
            ParseWarning(interp, "day \"%d\" is out of range\n", value);
            return false;
        }
        return true;
    case T_YEAR:
        return true;
    default:
        return false;
    }
}

void SetYear(ParserState &state, const Token *t)
{
    int year = static_cast<int>(t->value);
    // The test is on digits, not on value: 99 becomes 1999, whereas 0099 stays the year 99.
    if (t->length == 2) {
        year += 1900;
    }
    state.date.year = year;
}

// Copies the tokens into the date fields according to a row that has already matched, so no token
// needs checking again. Months and days of the year become zero-based here, days of the month stay
// one-based.
void ApplyPattern(ParserState &state, const int *pattern)
{
    const Token *t = state.head;
    for (int i = 0; pattern[i] != T_END; i++, t = t->next) {
        int value = static_cast<int>(t->value);
        switch (pattern[i]) {
        case T_MONTH:
            state.date.month = value - 1;
            break;
        case T_WDAY:
            // A name counts Sunday as 1; a number is the ISO weekday.
            state.isoWeekday =
                (t->kind == T_WDAY) ? ((value + 5) % 7) + 1 : value;
            // Converts to the numbering of date.wday, where Sunday is 0: ISO 7 becomes 0 and
            // Monday stays 1.
            state.date.wday = state.isoWeekday % 7;
            state.weekdayGiven = true;
            state.weekDateGiven = true;
            break;
        case T_YDAY:
            state.date.yday = value - 1;
            state.ydayGiven = true;
            break;
        case T_DAY:
            // An ordinal day has any number of digits: one beyond an int
            // must still fail the day's range check, not wrap into it.
            state.date.mday = (t->value < 0 || t->value > INT_MAX)
                                  ? INT_MAX
                                  : value;
            state.mdayGiven = true;
            break;
        case T_YEAR:
            SetYear(state, t);
            break;
        case T_WEEK:
            state.date.week = value;
            state.weekDateGiven = true;
            break;
        case T_ISO7:
            state.date.year = value / 1000;
            // 2009005 splits into year 2009 and day 5, stored as 4 because yday counts from 0.
            state.date.yday = value % 1000 - 1;
            state.ydayGiven = true;
            break;
        case T_ISO8:
            state.date.year = value / 10000;
            state.date.month = value / 100 % 100 - 1;
            state.date.mday = value % 100;
            state.mdayGiven = true;
            break;
        default:
            break;
        }
    }
    // Marks the list as used up. The tokens themselves stay in the pool.
    state.head = state.tail = nullptr;
    state.numTokens = 0;
}

// Reduces what is left to a short sequence for the pattern table: it takes out a weekday name,
// drops separators, labels numbers by width and takes out the year. Those removals let a few rows
// serve many spellings.
int ExtractDate(Tcl_Interp *interp, ParserState &state)
{
    for (Token *t = state.head; t != nullptr; t = t->next) {
        if (t->kind == T_WDAY) {
            int value = static_cast<int>(t->value);
            // Only the weekday is noted, not weekDateGiven, so the name in Mon, Jan 5 does not
            // turn the date into a week date. With a week such as W02 it selects the day of that
            // week.
            state.date.wday = value - 1;
            state.isoWeekday = ((value + 5) % 7) + 1;
            state.weekdayGiven = true;
            // Goes together with the name, as in Mon. or Mon, because a leftover dot would spoil
            // the pattern match.
            if (IsKind(t->next, T_DOT) || IsKind(t->next, T_COMMA)) {
                DeleteToken(state, t->next);
            }
            DeleteToken(state, t);
            break;
        }
    }
    for (Token *t = state.head; t != nullptr;) {
        Token *next = t->next;
        // Dots are kept because several rows use them to tell day first from month first. The
        // other separators listed carry no such meaning and go.
        switch (t->kind) {
        case T_SLASH:
        case T_MINUS:
        case T_COMMA:
        case T_COLON:
        case T_PLUS:
        case T_LPAREN:
        case T_RPAREN:
            DeleteToken(state, t);
            break;
        case T_NUMBER:
            switch (t->length) {
            case 2:
                // A two-digit number above 31 can be neither a day nor a month, so it must be a
                // year. Smaller ones stay plain numbers and are decided by their place in a row.
                if (t->value > 31) {
                    t->kind = T_YEAR;
                }
                break;
            case 3: t->kind = T_YDAY; break;
            case 4:
            case 5: t->kind = T_YEAR; break;
            case 7: t->kind = T_ISO7; break;
            case 8: t->kind = T_ISO8; break;
            default: break;
            }
            break;
        default:
            break;
        }
        t = next;
    }
    // The first year is taken out wherever it stands. 2009-01-05 and 01/05/2009 both shrink to two
    // numbers and the end token, and the row with month before day gives 5 January.
    for (Token *t = state.head; t != nullptr; t = t->next) {
        if (t->kind == T_YEAR) {
            SetYear(state, t);
            DeleteToken(state, t);
            break;
        }
    }
    // The first fitting row wins, so row order settles ambiguous input: 5/1/2009 is 1 May. In
    // 05.01.2009 the year is gone but both dots remain, which selects the row with the day first
    // and gives 5 January.
    for (const int *pattern : datePatterns) {
        if (PatternLength(pattern) != state.numTokens) {
            continue;
        }
        const Token *t = state.head;
        int i = 0;
        for (; pattern[i] != T_END; i++, t = t->next) {
            if (!MatchesKind(interp, state, t, pattern[i])) {
                break;
            }
        }
        if (pattern[i] == T_END) {
            ApplyPattern(state, pattern);
            return TCL_OK;
        }
    }
    if (interp != nullptr) {
        Tcl_Obj *listPtr = Tcl_NewListObj(0, nullptr);
        Tcl_IncrRefCount(listPtr);
        // Lists the kinds left after the relabelling above, so the message shows what the patterns
        // were compared with, not the raw scan.
        for (Token *t = state.head; t != nullptr; t = t->next) {
            Tcl_ListObjAppendElement(nullptr, listPtr,
                                     Tcl_NewStringObj(tokenNames[t->kind], -1));
        }
        ParseError(interp, "no matching date pattern \"%s\" for \"%s\"",
                   Tcl_GetString(listPtr), state.text);
        Tcl_DecrRefCount(listPtr);
    }
    return TCL_ERROR;
}

// ---------------------------------------------------------------------------
// The whole parse.

// The stages shared by the scan and the parse operations.
int ExtractFields(Tcl_Interp *interp, ParserState &state)
{
    // The stage order matters: all tokens exist before zones are read, zones go before the time,
    // and the time goes before the date, because each stage expects the earlier ones to have
    // removed their tokens.
    if (ProcessTokens(interp, state) != TCL_OK) {
        return TCL_ERROR;
    }
    for (Token *t = state.head; t != nullptr; t = t->next) {
        // If the zone table has an entry for T, the separator in 2009-01-05T22:30 arrives as a
        // zone. Left in place, it would make the zone stage swallow 22:30 as an offset. At the end
        // of the text it cannot be a separator and stays a zone.
        if (t->kind == T_TZ && t->length == 1 &&
            (t->text[0] == 'T' || t->text[0] == 't')) {
            if (t->next != nullptr && t->next->kind != T_END) {
                Tcl_DecrRefCount(t->zonePtr);
                t->zonePtr = nullptr;
                DeleteToken(state, t);
            }
            break;
        }
    }
    if (state.dstSeen) {
        // The word has done its work through date.isdst. Its token must go, since it could stand
        // between a time and its offset and fits no date pattern.
        for (Token *t = state.head; t != nullptr; t = t->next) {
            if (t->kind == T_DST) {
                DeleteToken(state, t);
                break;
            }
        }
    }
    if (ExtractTimeZonesAndOffset(interp, state) != TCL_OK ||
        ExtractTime(interp, state) != TCL_OK) {
        return TCL_ERROR;
    }
    // With only the end token left, as after a plain 10:30, the defaults from InitState serve as
    // the date.
    if (state.numTokens > 1 && ExtractDate(interp, state) != TCL_OK) {
        return TCL_ERROR;
    }
    return TCL_OK;
}

// ISO weekday (1 = Monday) of January 1 of YEAR, for any year.
int IsoWeekdayOfJanuary1(int year)
{
    // A cleared structure carries no time of day and no zone offset, so the seconds stand for
    // midnight UTC.
    Kez_DateTime date;
    memset(&date, 0, sizeof(date));
    date.year = year;
    date.mday = 1;
    double seconds;
    Kez_DateToSeconds(&date, &seconds);
    // Rounds down rather than towards zero, which keeps days before 1970 on the right date.
    int64_t days = static_cast<int64_t>(floor(seconds / 86400.0));
    // Day 0, 1 January 1970, was a Thursday, hence the 4. The second modulo makes the result
    // non-negative for earlier years. For 2009 the count is 14245, a multiple of 7, which gives 4,
    // again a Thursday.
    int wday = static_cast<int>(((days + 4) % 7 + 7) % 7);  // 0 = Sunday.
    return (wday == 0) ? 7 : wday;
}

// Turns the zero-based day of the year into month and day by taking off whole months. Day 59
// leaves 0 after January and February 2009, so 1 March; in a leap year it leaves 28 after January,
// so 29 February.
void GetDateFromOrdinalDay(Kez_DateTime &date)
{
    int leap = kez::IsLeapYear(date.year) ? 1 : 0;
    int remainder = date.yday;
    int month = 0;
    // Stopping at December keeps the index inside the month table whatever the remainder.
    while (month < 11 && remainder >= kez::numDaysMonth[leap][month]) {
        remainder -= kez::numDaysMonth[leap][month];
        month++;
    }
    date.month = month;
    date.mday = remainder + 1;
}

// Replaces a week date by the calendar date it names, which may lie in the year before or after
// the one written.
void CompleteWeekDate(ParserState &state)
{
    Kez_DateTime &date = state.date;
    int d = state.weekdayGiven ? state.isoWeekday : 1;
    int j = IsoWeekdayOfJanuary1(date.year);
    // Counts from 1 January as day 0. For 2009-W02-1 the year starts on a Thursday, so 7 * 1 + 1 -
    // 4 = 4, which is 5 January.
    int yday = 7 * (date.week - 1) + d - j;
    // ISO week 1 is the one holding the year's first Thursday. When the year starts on Friday or
    // later, those days still belong to the old year's last week, so week 1 begins one week
    // further on.
    if (j >= 5) {
        yday += 7;
    }
    // 2009-W01-1 gives -3. Adding the 366 days of 2008 makes it 363, which is 29 December 2008.
    if (yday < 0) {
        date.year--;
        yday += kez::numDaysYear[kez::IsLeapYear(date.year) ? 1 : 0];
    } else {
        int length = kez::numDaysYear[kez::IsLeapYear(date.year) ? 1 : 0];
        // 2009-W53-7 gives 367, which is past the 365 days of 2009 and becomes day 2 of 2010, or 3
        // January.
        if (yday >= length) {
            date.year++;
            yday -= length;
        }
    }
    date.yday = yday;
    GetDateFromOrdinalDay(date);
}

// Runs before the conversions, which index tables by these values. The first field out of range
// ends the check with its message.
int CheckRanges(Tcl_Interp *interp, ParserState &state)
{
    const Kez_DateTime &date = state.date;
    if (date.year < 0 || date.year > 99999) {
        ParseError(interp, "year \"%d\" is out of range.", date.year);
        return TCL_ERROR;
    }
    // Has to precede the day check, which uses the month as an index into both the day table and
    // the month names.
    if (date.month < 0 || date.month > 11) {
        ParseError(interp, "month \"%d\" is out of range.\n", date.month + 1);
        return TCL_ERROR;
    }
    int leap = kez::IsLeapYear(date.year) ? 1 : 0;
    if (state.weekDateGiven && (date.week < 1 || date.week > 53)) {
        ParseError(interp, "week \"%d\" is out of range.\n", date.week);
        return TCL_ERROR;
    }
    // The limit depends on month and year, so 29 February passes only in a leap year. This also
    // catches the INT_MAX that ApplyPattern stores for an oversized ordinal.
    if (state.mdayGiven &&
        (date.mday < 1 || date.mday > kez::numDaysMonth[leap][date.month])) {
        ParseError(interp, "day \"%d\" is out of range for month \"%s\"\n",
                   date.mday, kez::monthNames[date.month]);
        return TCL_ERROR;
    }
    if (state.ydayGiven &&
        (date.yday < 0 || date.yday >= kez::numDaysYear[leap])) {
        ParseError(interp,
                   "day of year \"%d\" is out of range for \"%d\" for "
                   "timestamp \"%s\"",
                   date.yday + 1, date.year, state.text);
        return TCL_ERROR;
    }
    // An hour of 24 can come only from the 6-digit and 14-digit forms, because MatchClockTime
    // stops at 23.
    if (date.hour < 0 || date.hour > 24) {
        ParseError(interp, "hour \"%d\" is out of range.", date.hour);
        return TCL_ERROR;
    }
    if (date.minute < 0 || date.minute > 59) {
        ParseError(interp, "minute \"%d\", is out of range.", date.minute);
        return TCL_ERROR;
    }
    if (date.second < 0 || date.second > 60) {
        ParseError(interp, "second \"%d\" is out of range.", date.second);
        return TCL_ERROR;
    }
    return TCL_OK;
}

// Runs one complete parse on a state held on the stack. The seconds are written only on success;
// after a failure the caller's variable is unchanged.
int ParseTimeStamp(Tcl_Interp *interp, const char *text, double *secondsPtr)
{
    ParserState state;
    InitState(state, text);
    // Created straight after InitState, so that each return below releases the zone references.
    StateGuard guard{state};
    if (ExtractFields(interp, state) != TCL_OK ||
        CheckRanges(interp, state) != TCL_OK) {
        return TCL_ERROR;
    }
    // A day of the year and a week date never occur together, since a single pattern is applied
    // per parse, so at most one of these two completions runs.
    if (state.ydayGiven) {
        GetDateFromOrdinalDay(state.date);
    }
    if (state.weekDateGiven) {
        CompleteWeekDate(state);
    }
    Kez_DateToSeconds(&state.date, secondsPtr);
    return TCL_OK;
}

} // namespace

// Parses TEXT as a date and time; see kezDate.h.
extern "C" int Kez_GetTime(Tcl_Interp *interp, const char *text,
                           double *secondsPtr)
{
    return ParseTimeStamp(interp, text, secondsPtr);
}

// The string belongs to objPtr, and tokens point into it during the parse, so the caller must keep
// the object alive for the call.
extern "C" int Kez_GetTimeFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr,
                                  double *secondsPtr)
{
    return ParseTimeStamp(interp, Tcl_GetString(objPtr), secondsPtr);
}

namespace kez {

// The stages without the range checks, completion and conversion.
int ParseDateFields(Tcl_Interp *interp, const char *text,
                    Kez_DateTime *datePtr, DateMarks *marksPtr)
{
    ParserState state;
    InitState(state, text);
    StateGuard guard{state};
    // On failure neither output structure is touched.
    if (ExtractFields(interp, state) != TCL_OK) {
        return TCL_ERROR;
    }
    // Only the output field is filled in, and the mark for a given weekday stays unset. In wday
    // Sunday is 0, so 1 is Monday, the day CompleteWeekDate assumes as well.
    if (state.weekDateGiven && !state.weekdayGiven) {
        state.date.wday = 1;    // The week date's weekday when none given.
    }
    *datePtr = state.date;
    // The marks are needed because the fields alone do not tell input from defaults: after a day
    // of the year or a week date, month and mday still hold 1 January.
    marksPtr->ydayGiven = state.ydayGiven;
    marksPtr->mdayGiven = state.mdayGiven;
    marksPtr->weekDateGiven = state.weekDateGiven;
    return TCL_OK;
}

} // namespace kez
