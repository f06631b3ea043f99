// kezUtil.cpp --
//
// The toolkit's general value helpers: parsers of integers, doubles,
// counts, positions and sides with the toolkit's own messages, the
// dictionary ordering, number-to-text helpers sharing one static result,
// the process-wide shared-string (uid) table, opening files, loading format
// libraries, an almost-equals test for doubles and line simplification.

#include "kezUtil.h"

#include <cctype>
#include <charconv>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kezHash.h"
#include "kezIntFits.h"

namespace {

inline int UChar(char c)
{
    return static_cast<unsigned char>(c);
}

void SetExpectedIntegerError(Tcl_Interp *interp, const char *string)
{
    if (interp != nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("expected integer but got \"%s\"",
                                               string));
    }
}

const char *SkipSpace(const char *p)
{
    while (isspace(UChar(*p))) {
        p++;
    }
    return p;
}

} // namespace

// Reads a decimal long: optional white space, an optional sign, decimal
// digits only (no 0x or octal prefixes), optional white space.  Values
// outside the range of a signed 64-bit long are refused rather than
// wrapped, since a wrapped count or position is silently wrong.
extern "C" int Kez_GetLong(Tcl_Interp *interp, const char *string,
                           long *valuePtr)
{
    // Plain digits, the common case of dumps and indices: up to 18 of them
    // cannot overflow, so they are summed without the library's parser.
    {
        const char *q = string;
        bool minus = (*q == '-');
        if (*q == '-' || *q == '+') {
            q++;
        }
        long v = 0;
        int n = 0;
        while (n < 18 && *q >= '0' && *q <= '9') {
            v = v * 10 + (*q++ - '0');
            n++;
        }
        if (n > 0 && *q == '\0') {
            *valuePtr = minus ? -v : v;
            return TCL_OK;
        }
    }
    errno = 0;
    const char *p = SkipSpace(string);
    bool negative = false;
    if (*p == '-') {
        negative = true;
        p++;
    } else if (*p == '+') {
        p++;
    }
    // strtoull would take another sign or more white space itself.
    if (!isdigit(UChar(*p))) {
        SetExpectedIntegerError(interp, string);
        return TCL_ERROR;
    }
    char *end;
    unsigned long long magnitude = strtoull(p, &end, 10);
    if (errno == ERANGE) {
        KezIntTooLargeError(interp);
        return TCL_ERROR;
    }
    const unsigned long long limit = negative
        ? static_cast<unsigned long long>(LONG_MAX) + 1
        : static_cast<unsigned long long>(LONG_MAX);
    if (magnitude > limit) {
        KezIntTooLargeError(interp);
        return TCL_ERROR;
    }
    if (*SkipSpace(end) != '\0') {
        SetExpectedIntegerError(interp, string);
        return TCL_ERROR;
    }
    // Negating in unsigned arithmetic keeps LONG_MIN representable.
    *valuePtr = negative ? static_cast<long>(0ULL - magnitude)
                         : static_cast<long>(magnitude);
    return TCL_OK;
}

// Pure text is read as decimal by Kez_GetLong; an object that already has
// a type follows Tcl's integer rules (hexadecimal and octal included).
// Either way a value beyond the range of a long is refused.
extern "C" int Kez_GetLongFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr,
                                  long *valuePtr)
{
    if (objPtr->typePtr == nullptr) {
        return Kez_GetLong(interp, Tcl_GetString(objPtr), valuePtr);
    }
    long value;
    if (Tcl_GetLongFromObj(interp, objPtr, &value) != TCL_OK) {
        return TCL_ERROR;
    }
    // Tcl keeps every integer that fits a long in its int or wide type, so
    // a bignum here lies outside that range, and Tcl_GetLongFromObj has
    // wrapped it.  (The bignum type is not registered: match its name.)
    if (objPtr->typePtr != nullptr &&
        strcmp(objPtr->typePtr->name, "bignum") == 0) {
        KezIntTooLargeError(interp);
        return TCL_ERROR;
    }
    *valuePtr = value;
    return TCL_OK;
}

// Reads a double with strtod (exponents, "inf", "nan" and hexadecimal
// floats included); only white space may follow the number.
// Whether STRING is a plain decimal number ([-+]digits[.digits][e[-+]digits],
// nothing around it): such text is read by std::from_chars, which rounds
// correctly as strtod does and gives the same double, several times faster.
static bool IsPlainDecimal(const char *p)
{
    if (*p == '-' || *p == '+') {
        p++;
    }
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
        p++;
        digits++;
    }
    if (*p == '.') {
        p++;
        while (*p >= '0' && *p <= '9') {
            p++;
            digits++;
        }
    }
    if (digits == 0) {
        return false;
    }
    if (*p == 'e' || *p == 'E') {
        p++;
        if (*p == '-' || *p == '+') {
            p++;
        }
        if (!(*p >= '0' && *p <= '9')) {
            return false;
        }
        while (*p >= '0' && *p <= '9') {
            p++;
        }
    }
    return *p == '\0';
}

extern "C" int Kez_GetDoubleFromString(Tcl_Interp *interp, const char *string,
                                       double *valuePtr)
{
    if (IsPlainDecimal(string)) {
        const char *first = (string[0] == '+') ? string + 1 : string;
        const char *last = first + strlen(first);
        double value;
        std::from_chars_result r = std::from_chars(first, last, value);
        // Out of range (overflow, underflow) is left to strtod's rules.
        if (r.ec == std::errc() && r.ptr == last) {
            *valuePtr = value;
            return TCL_OK;
        }
    }
    errno = 0;
    char *end;
    double value = strtod(string, &end);
    if (end == string) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "expected floating-point number but got \"%s\"", string));
        }
        return TCL_ERROR;
    }
    // errno without overflow or underflow to zero (a subnormal result, for
    // instance) still gives a usable value.
    if (errno != 0 && (value > DBL_MAX || value < -DBL_MAX || value == 0.0)) {
        if (interp != nullptr) {
            char msg[64];
            snprintf(msg, sizeof(msg), "unknown floating-point error, errno = %d",
                     errno);
            Tcl_AppendResult(interp, msg, (char *)nullptr);
            Tcl_SetErrorCode(interp, "ARITH", "UNKNOWN", msg, (char *)nullptr);
        }
        return TCL_ERROR;
    }
    if (*SkipSpace(end) != '\0') {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "expected floating-point number but got \"%s\"", string));
        }
        return TCL_ERROR;
    }
    *valuePtr = value;
    return TCL_OK;
}

// An object of Tcl's double type gives its value; any other is parsed from
// its text.
extern "C" int Kez_GetDoubleFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr,
                                    double *valuePtr)
{
    static const Tcl_ObjType *doubleType = Tcl_GetObjType("double");
    if (doubleType != nullptr && objPtr->typePtr == doubleType) {
        *valuePtr = objPtr->internalRep.doubleValue;
        return TCL_OK;
    }
    return Kez_GetDoubleFromString(interp, Tcl_GetString(objPtr), valuePtr);
}

// Reads a long and applies CHECK: KEZ_COUNT_NNEG refuses negative values,
// KEZ_COUNT_POS refuses values below 1, any other check accepts all.
extern "C" int Kez_GetCountFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr,
                                   int check, long *valuePtr)
{
    long count;
    if (Kez_GetLongFromObj(interp, objPtr, &count) != TCL_OK) {
        return TCL_ERROR;
    }
    const char *complaint = nullptr;
    if (check == KEZ_COUNT_NNEG && count < 0) {
        complaint = "can't be negative";
    } else if (check == KEZ_COUNT_POS && count <= 0) {
        complaint = "must be positive";
    }
    if (complaint != nullptr) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("bad value \"%s\": %s",
                                                   Tcl_GetString(objPtr),
                                                   complaint));
        }
        return TCL_ERROR;
    }
    *valuePtr = count;
    return TCL_OK;
}

// The exact word "end" is KEZ_POSITION_END; anything else is a long >= 0.
extern "C" int Kez_GetPositionFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr,
                                      long *valuePtr)
{
    const char *string = Tcl_GetString(objPtr);
    if (strcmp(string, "end") == 0) {
        *valuePtr = KEZ_POSITION_END;
        return TCL_OK;
    }
    long position;
    if (Kez_GetLongFromObj(interp, objPtr, &position) != TCL_OK) {
        return TCL_ERROR;
    }
    if (position < 0) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("bad position \"%s\"",
                                                   string));
        }
        return TCL_ERROR;
    }
    *valuePtr = position;
    return TCL_OK;
}

// A non-empty prefix of left, right, top or bottom (the first letters
// differ, so one letter is enough).
extern "C" int Kez_GetSideFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr,
                                  int *sidePtr)
{
    int length;
    const char *string = Tcl_GetStringFromObj(objPtr, &length);
    const size_t n = static_cast<size_t>(length);
    int side = 0;
    switch (string[0]) {
    case 'l':
        side = (strncmp(string, "left", n) == 0) ? KEZ_SIDE_LEFT : 0;
        break;
    case 'r':
        side = (strncmp(string, "right", n) == 0) ? KEZ_SIDE_RIGHT : 0;
        break;
    case 't':
        side = (strncmp(string, "top", n) == 0) ? KEZ_SIDE_TOP : 0;
        break;
    case 'b':
        side = (strncmp(string, "bottom", n) == 0) ? KEZ_SIDE_BOTTOM : 0;
        break;
    default:
        break;
    }
    if (side == 0) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "bad side \"%s\": should be left, right, top, or bottom",
                string));
        }
        return TCL_ERROR;
    }
    *sidePtr = side;
    return TCL_OK;
}

extern "C" const char *Kez_NameOfSide(int side)
{
    switch (side) {
    case KEZ_SIDE_LEFT:
        return "left";
    case KEZ_SIDE_TOP:
        return "top";
    case KEZ_SIDE_RIGHT:
        return "right";
    case KEZ_SIDE_BOTTOM:
        return "bottom";
    default:
        return "unknown side value";
    }
}

namespace {

// Exponent bits 55 to 62 all set with anything below them: not-a-number,
// the infinities and the largest magnitudes, which compare only by bits.
bool IsBeyondUlpCompare(uint64_t bits)
{
    const uint64_t high = 0xFFULL << 55;
    const uint64_t low = (1ULL << 55) - 1;
    return (bits & high) == high && (bits & low) != 0;
}

// Maps a double's bits onto an unsigned scale with the doubles' order, on
// which +0.0 and -0.0 meet.
uint64_t OrderedBits(uint64_t bits)
{
    const uint64_t sign = 1ULL << 63;
    return (bits & sign) ? (0ULL - bits) : (bits | sign);
}

} // namespace

// Non-zero when A and B have the same bits or lie at most 4 units in the
// last place apart.
extern "C" int Kez_AlmostEquals(double a, double b)
{
    uint64_t aBits, bBits;
    memcpy(&aBits, &a, sizeof(aBits));
    memcpy(&bBits, &b, sizeof(bBits));
    if (aBits == bBits) {
        return 1;
    }
    if (IsBeyondUlpCompare(aBits) || IsBeyondUlpCompare(bBits)) {
        return 0;
    }
    const uint64_t aOrd = OrderedBits(aBits);
    const uint64_t bOrd = OrderedBits(bBits);
    const uint64_t distance = (aOrd > bOrd) ? aOrd - bOrd : bOrd - aOrd;
    return distance <= 4;
}

namespace {

// Moves past one digit of a run; a comma after it is a thousands separator
// and is skipped too.
inline const char *NextInDigitRun(const char *p)
{
    return p + ((p[1] == ',') ? 2 : 1);
}

} // namespace

// Compares two UTF-8 texts in dictionary order: runs of digits compare as
// numbers (thousands commas skipped), letters compare without case.  Case
// and leading zeros decide only between texts that are otherwise equal:
// upper case first, fewer leading zeros first.
extern "C" int Kez_DictionaryCompare(const char *left, const char *right)
{
    int secondaryDiff = 0;
    int diff;
    // Kept across characters: Tcl decodes a character beyond 16 bits in
    // two calls and the second one reads the first one's result.
    Tcl_UniChar uniLeft = 0, uniRight = 0;
    for (;;) {
        if (isdigit(UChar(*right)) && isdigit(UChar(*left))) {
            int zeros = 0;
            while (right[0] == '0' && isdigit(UChar(right[1]))) {
                right++;
                zeros--;
            }
            while (left[0] == '0' && isdigit(UChar(left[1]))) {
                left++;
                zeros++;
            }
            if (secondaryDiff == 0) {
                secondaryDiff = zeros;
            }
            // Of two runs of the same length the first differing digit
            // decides; otherwise the longer run is the larger number.
            diff = 0;
            for (;;) {
                if (diff == 0) {
                    diff = UChar(*left) - UChar(*right);
                }
                right = NextInDigitRun(right);
                left = NextInDigitRun(left);
                if (!isdigit(UChar(*right))) {
                    if (isdigit(UChar(*left))) {
                        return 1;
                    }
                    if (diff != 0) {
                        return diff;
                    }
                    break;
                }
                if (!isdigit(UChar(*left))) {
                    return -1;
                }
            }
            continue;
        }
        if (*left == '\0' || *right == '\0') {
            diff = UChar(*left) - UChar(*right);
            break;
        }
        // ASCII on both sides, the common case, needs no Unicode tables.
        if (UChar(*left) < 0x80 && UChar(*right) < 0x80) {
            int cl = UChar(*left++), cr = UChar(*right++);
            uniLeft = static_cast<Tcl_UniChar>(cl);
            uniRight = static_cast<Tcl_UniChar>(cr);
            diff = tolower(cl) - tolower(cr);
            if (diff != 0) {
                return diff;
            }
            if (secondaryDiff == 0 && cl != cr) {
                secondaryDiff = isupper(cl) ? -1 : 1;
            }
            continue;
        }
        left += Tcl_UtfToUniChar(left, &uniLeft);
        right += Tcl_UtfToUniChar(right, &uniRight);
        diff = Tcl_UniCharToLower(uniLeft) - Tcl_UniCharToLower(uniRight);
        if (diff != 0) {
            return diff;
        }
        if (secondaryDiff == 0) {
            if (Tcl_UniCharIsUpper(uniLeft) && Tcl_UniCharIsLower(uniRight)) {
                secondaryDiff = -1;
            } else if (Tcl_UniCharIsUpper(uniRight) &&
                       Tcl_UniCharIsLower(uniLeft)) {
                secondaryDiff = 1;
            }
        }
    }
    return (diff == 0) ? secondaryDiff : diff;
}

// Lower-cases every byte in place (the C locale's tolower).
extern "C" void Kez_LowerCase(char *string)
{
    for (char *p = string; *p != '\0'; p++) {
        *p = static_cast<char>(tolower(UChar(*p)));
    }
}

// Upper-cases every byte in place (the C locale's toupper).
extern "C" void Kez_UpperCase(char *string)
{
    for (char *p = string; *p != '\0'; p++) {
        *p = static_cast<char>(toupper(UChar(*p)));
    }
}

// Formats into BUFFER, storing at most SIZE - 1 characters and a NUL (none
// when SIZE is 0); returns the length the whole text needs.
extern "C" int Kez_FormatString(char *buffer, size_t size, const char *fmt,
                                ...)
{
    va_list args;
    va_start(args, fmt);
    int length = vsnprintf(buffer, size, fmt, args);
    va_end(args);
    return length;
}

namespace {

// The result of the number-to-text helpers; each call overwrites it.
char resultArea[200];

} // namespace

extern "C" const char *Kez_Itoa(int value)
{
    snprintf(resultArea, sizeof(resultArea), "%d", value);
    return resultArea;
}

extern "C" const char *Kez_Ltoa(long value)
{
    snprintf(resultArea, sizeof(resultArea), "%ld", value);
    return resultArea;
}

extern "C" const char *Kez_Utoa(unsigned int value)
{
    snprintf(resultArea, sizeof(resultArea), "%u", value);
    return resultArea;
}

// The double as Tcl prints doubles, so that it follows tcl_precision.
extern "C" const char *Kez_Dtoa(Tcl_Interp *interp, double value)
{
    static_assert(sizeof(resultArea) >= TCL_DOUBLE_SPACE);
    Tcl_PrintDouble(interp, value, resultArea);
    return resultArea;
}

// Appends each text argument as one list element, up to a NULL argument.
extern "C" void Kez_DStringAppendElements(Tcl_DString *dsPtr, ...)
{
    va_list args;
    va_start(args, dsPtr);
    for (const char *s = va_arg(args, const char *); s != nullptr;
         s = va_arg(args, const char *)) {
        Tcl_DStringAppendElement(dsPtr, s);
    }
    va_end(args);
}

// Copies COUNT texts into one block: COUNT + 1 pointers (the last NULL)
// followed by the texts, so that one Kez_Free releases it all.
extern "C" const char **Kez_ConvertListToList(int count, const char **strings)
{
    if (count < 0) {
        count = 0;
    }
    const size_t numPointers = static_cast<size_t>(count) + 1;
    size_t size = numPointers * sizeof(char *);
    for (int i = 0; i < count; i++) {
        size += strlen(strings[i]) + 1;
    }
    auto **array = static_cast<const char **>(Kez_AssertMalloc(size));
    char *text = reinterpret_cast<char *>(array + numPointers);
    for (int i = 0; i < count; i++) {
        const size_t n = strlen(strings[i]) + 1;
        memcpy(text, strings[i], n);
        array[i] = text;
        text += n;
    }
    array[count] = nullptr;
    return array;
}

// Fills a 256-byte table with the value of each hexadecimal digit byte;
// 0xFF marks every other byte.
extern "C" void Kez_InitHexTable(unsigned char *hexTable)
{
    memset(hexTable, 0xFF, 256);
    for (int i = 0; i < 10; i++) {
        hexTable['0' + i] = static_cast<unsigned char>(i);
    }
    for (int i = 0; i < 6; i++) {
        hexTable['A' + i] = static_cast<unsigned char>(10 + i);
        hexTable['a' + i] = static_cast<unsigned char>(10 + i);
    }
}

namespace {

// The shared strings of the whole process: the entry's key is the uid and
// its client data counts the uses.
Kez_HashTable uidTable;
bool uidTableInitialized = false;

Kez_HashTable *UidTable()
{
    if (!uidTableInitialized) {
        Kez_InitHashTable(&uidTable, KEZ_STRING_KEYS);
        uidTableInitialized = true;
    }
    return &uidTable;
}

inline intptr_t UidCount(Kez_HashEntry *hPtr)
{
    return reinterpret_cast<intptr_t>(Kez_GetHashValue(hPtr));
}

} // namespace

// Returns the shared copy of STRING and raises its use count.
extern "C" Kez_Uid Kez_GetUid(const char *string)
{
    Kez_HashTable *tablePtr = UidTable();
    int isNew;
    Kez_HashEntry *hPtr = Kez_CreateHashEntry(tablePtr, string, &isNew);
    const intptr_t count = isNew ? 1 : UidCount(hPtr) + 1;
    Kez_SetHashValue(hPtr, count);
    return static_cast<Kez_Uid>(Kez_GetHashKey(tablePtr, hPtr));
}

// Lowers the use count of UID and forgets it when no use is left.  NULL,
// the value of an unset uid field, is no uid and is ignored.
extern "C" void Kez_FreeUid(Kez_Uid uid)
{
    if (uid == nullptr) {
        return;
    }
    Kez_HashTable *tablePtr = UidTable();
    Kez_HashEntry *hPtr = Kez_FindHashEntry(tablePtr, uid);
    if (hPtr == nullptr) {
        Kez_Warn("tried to release unknown identifier \"%s\"\n", uid);
        return;
    }
    const intptr_t count = UidCount(hPtr) - 1;
    if (count <= 0) {
        Kez_DeleteHashEntry(tablePtr, hPtr);
    } else {
        Kez_SetHashValue(hPtr, count);
    }
}

// Returns the uid of STRING when it is shared, else NULL; no count changes.
extern "C" Kez_Uid Kez_FindUid(const char *string)
{
    if (!uidTableInitialized) {
        return nullptr;
    }
    Kez_HashEntry *hPtr = Kez_FindHashEntry(&uidTable, string);
    if (hPtr == nullptr) {
        return nullptr;
    }
    return static_cast<Kez_Uid>(Kez_GetHashKey(&uidTable, hPtr));
}

namespace {

// Converts a UTF-8 file name to the system encoding, refusing characters
// the encoding lacks and NUL characters (which would silently cut the name
// short at fopen).
bool NameToSystemEncoding(const char *name, Tcl_DString *dsPtr)
{
    const int srcLen = static_cast<int>(strlen(name));
    int capacity = 4 * srcLen + 16;
    for (;;) {
        Tcl_DStringSetLength(dsPtr, capacity);
        int srcRead = 0, dstWrote = 0;
        int code = Tcl_UtfToExternal(
            nullptr, nullptr, name, srcLen,
            TCL_ENCODING_START | TCL_ENCODING_END | TCL_ENCODING_STOPONERROR,
            nullptr, Tcl_DStringValue(dsPtr), capacity, &srcRead, &dstWrote,
            nullptr);
        if (code == TCL_CONVERT_NOSPACE) {
            capacity *= 2;
            continue;
        }
        if (code != TCL_OK) {
            return false;
        }
        Tcl_DStringSetLength(dsPtr, dstWrote);
        return memchr(Tcl_DStringValue(dsPtr), '\0',
                      static_cast<size_t>(dstWrote)) == nullptr;
    }
}

} // namespace

extern "C" int Kez_RefuseInSafeInterp(Tcl_Interp *interp, const char *what)
{
    if (interp == nullptr || !Tcl_IsSafe(interp)) {
        return TCL_OK;
    }
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("can't %s in a safe interpreter",
                                           what));
    Tcl_SetErrorCode(interp, "KEZ", "SAFE", (char *)nullptr);
    return TCL_ERROR;
}

extern "C" Tcl_Channel Kez_OpenFileChannel(Tcl_Interp *interp,
                                           const char *fileName,
                                           const char *mode, int permissions)
{
    if (interp != nullptr && Tcl_IsSafe(interp)) {
        std::string what = std::string("open file \"") + fileName + "\"";
        Kez_RefuseInSafeInterp(interp, what.c_str());
        return nullptr;
    }
    return Tcl_OpenFileChannel(interp, fileName, mode, permissions);
}

// Opens FILENAME (a leading "~" expanded) with fopen's MODE.  Returns the
// stream, or NULL with a message in the interpreter (when there is one).
extern "C" FILE *Kez_OpenFile(Tcl_Interp *interp, const char *fileName,
                              const char *mode)
{
    if (interp != nullptr && Tcl_IsSafe(interp)) {
        std::string what = std::string("open file \"") + fileName + "\"";
        Kez_RefuseInSafeInterp(interp, what.c_str());
        return nullptr;
    }
    Tcl_DString translated, native;
    const char *name = Tcl_TranslateFileName(interp, fileName, &translated);
    if (name == nullptr) {
        return nullptr;
    }
    Tcl_DStringInit(&native);
    FILE *f = nullptr;
    if (!NameToSystemEncoding(name, &native)) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "can't convert filename \"%s\" to system encoding", name));
        }
    } else {
        f = fopen(Tcl_DStringValue(&native), mode);
        if (f == nullptr && interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("can't open \"%s\": %s",
                                                   name, Tcl_PosixError(interp)));
        }
    }
    Tcl_DStringFree(&native);
    Tcl_DStringFree(&translated);
    return f;
}

// Loads the shared library at LIBPATH and runs its init procedure (in a
// safe interpreter its safe-init procedure).  When anything after the load
// fails, the init procedure's own error included, the library is unloaded
// again.  Returns the init procedure's status or TCL_ERROR.
extern "C" int Kez_LoadLibrary(Tcl_Interp *interp, const char *libPath,
                               const char *initProcName,
                               const char *safeProcName)
{
    Tcl_Obj *pathObj = Tcl_NewStringObj(libPath, -1);
    Tcl_IncrRefCount(pathObj);
    Tcl_LoadHandle loadHandle = nullptr;
    // The procedures are looked up one by one: asking the load for both
    // would refuse a library that lacks only its safe-init procedure.
    int result = Tcl_LoadFile(interp, pathObj, nullptr, 0, nullptr,
                              &loadHandle);
    Tcl_DecrRefCount(pathObj);
    if (result != TCL_OK) {
        return TCL_ERROR;
    }
    auto *initProc = reinterpret_cast<Tcl_PackageInitProc *>(
        Tcl_FindSymbol(nullptr, loadHandle, initProcName));
    auto *safeProc = reinterpret_cast<Tcl_PackageInitProc *>(
        Tcl_FindSymbol(nullptr, loadHandle, safeProcName));
    if (initProc == nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("couldn't find procedure %s",
                                               initProcName));
        result = TCL_ERROR;
    } else if (!Tcl_IsSafe(interp)) {
        result = (*initProc)(interp);
    } else if (safeProc == nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "can't use package in a safe interpreter: no %s procedure",
            safeProcName));
        result = TCL_ERROR;
    } else {
        result = (*safeProc)(interp);
    }
    if (result != TCL_OK) {
        // Keep the reason for the failure, not the unload's own message.
        Tcl_InterpState state = Tcl_SaveInterpState(interp, result);
        Tcl_FSUnloadFile(interp, loadHandle);
        Tcl_RestoreInterpState(interp, state);
        return TCL_ERROR;
    }
    return TCL_OK;
}

// Douglas-Peucker simplification with an explicit stack.  The indices come
// out in increasing order, LOW and HIGH included; with a tolerance of 0
// every point off its chord is kept.
extern "C" int Kez_SimplifyLine(Kez_Point2d *points, int low, int high,
                                double tolerance, int *indices)
{
    if (high < low) {
        return 0;
    }
    if (high == low) {
        indices[0] = low;
        return 1;
    }
    // Every pushed index lies strictly between the anchor and the top, so
    // the stack never holds more than the points of the range.
    int *stack = static_cast<int *>(
        Kez_AssertMalloc(static_cast<size_t>(high - low + 1) * sizeof(int)));
    int sp = 0;
    stack[sp++] = high;
    int count = 0;
    indices[count++] = low;
    const double tolerance2 = tolerance * tolerance;
    int anchor = low;
    while (sp > 0) {
        const int top = stack[sp - 1];
        double dist2 = -1.0;
        int farthest = anchor + 1;
        if (top - anchor > 1) {
            const Kez_Point2d &a = points[anchor];
            const Kez_Point2d &t = points[top];
            const double ca = a.y - t.y;
            const double cb = t.x - a.x;
            const double chord2 = ca * ca + cb * cb;
            if (chord2 > 0.0) {
                const double cc = t.y * a.x - t.x * a.y;
                double largest = -1.0;
                for (int k = anchor + 1; k < top; k++) {
                    const double d =
                        fabs(points[k].x * ca + points[k].y * cb + cc);
                    if (d > largest) {
                        largest = d;
                        farthest = k;
                    }
                }
                dist2 = largest * largest / chord2;
            } else {
                // The ends coincide (a closed loop): there is no line to
                // measure against, so measure from the end point instead
                // of dropping the whole loop.
                for (int k = anchor + 1; k < top; k++) {
                    const double dx = points[k].x - a.x;
                    const double dy = points[k].y - a.y;
                    const double d2 = dx * dx + dy * dy;
                    if (d2 > dist2) {
                        dist2 = d2;
                        farthest = k;
                    }
                }
            }
        }
        if (dist2 > tolerance2) {
            stack[sp++] = farthest;
        } else {
            indices[count++] = top;
            anchor = top;
            sp--;
        }
    }
    Kez_Free(stack);
    return count;
}
