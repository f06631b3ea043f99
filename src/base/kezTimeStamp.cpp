// kezTimeStamp.cpp --
//
// Calendar arithmetic on the broken-down date record (proleptic Gregorian,
// always UTC): seconds to record and back, the toolkit's date formatter,
// and the timestamp command that offers formatting, parsing and scanning
// to scripts.

#include "kez.h"
#include "kezDate.h"
#include "kezOp.h"
#include "kezSwitch.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace kez {

const int numDaysMonth[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

// Days before each month; the last column is the year's length.
const int numDaysToMonth[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

const int numDaysYear[2] = {365, 366};

const char *const monthNames[12] = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December",
};

const char *const weekdayNames[7] = {
    "Sunday",   "Monday", "Tuesday",  "Wednesday",
    "Thursday", "Friday", "Saturday",
};

} // namespace kez

namespace {

constexpr int64_t secondsPerDay = 86400;

// Days from 0000-01-01 to 1970-01-01.
constexpr int64_t epochDays = 719528;

// Rounds the quotient towards minus infinity, so that years before 0 and
// days before the epoch fall into the right cycle.
inline int64_t FloorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

inline int64_t FloorMod(int64_t a, int64_t b)
{
    return a - FloorDiv(a, b) * b;
}

// Days from 0000-01-01 to January 1 of YEAR: closed form over the 400-year
// Gregorian cycle, so that any year costs the same.
int64_t DaysBeforeYear(int64_t year)
{
    return 365 * year + FloorDiv(year + 3, 4) - FloorDiv(year + 99, 100) +
           FloorDiv(year + 399, 400);
}

// Weekday (0 = Sunday) of day DAYS counted from 1970-01-01, a Thursday.
inline int WeekdayOfDay(int64_t days)
{
    return static_cast<int>(FloorMod(days + 4, 7));
}

int WeekdayOfJanuary1(int64_t year)
{
    return WeekdayOfDay(DaysBeforeYear(year) - epochDays);
}

// ISO 8601: a year has 53 weeks when it begins on a Thursday, or on a
// Wednesday in a leap year.
int IsoWeeksInYear(int64_t year)
{
    int jan1 = WeekdayOfJanuary1(year);
    return (jan1 == 4 || (jan1 == 3 && kez::IsLeapYear(year))) ? 53 : 52;
}

} // namespace

// Converts *DATEPTR to seconds since the epoch; see kezDate.h.
extern "C" void Kez_DateToSeconds(Kez_DateTime *datePtr, double *secondsPtr)
{
    int64_t year = datePtr->year;
    int64_t month = datePtr->month;
    // A month outside 0-11 counts into the neighbouring years instead of
    // reading beyond the tables.
    if (month < 0 || month > 11) {
        year += FloorDiv(month, 12);
        month = FloorMod(month, 12);
    }
    datePtr->isLeapYear = kez::IsLeapYear(datePtr->year);
    int leap = kez::IsLeapYear(year) ? 1 : 0;
    int64_t days = DaysBeforeYear(year) - epochDays;
    if (datePtr->mday >= 1) {
        int64_t yday = static_cast<int64_t>(kez::numDaysToMonth[leap][month]) +
                       datePtr->mday - 1;
        datePtr->yday = static_cast<int>(yday);
        days += yday;
    } else if (datePtr->yday > 0) {
        days += datePtr->yday;
    }
    double timeOfDay = static_cast<double>(datePtr->hour) * 3600.0 +
                       static_cast<double>(datePtr->minute) * 60.0 +
                       static_cast<double>(datePtr->second);
    *secondsPtr = static_cast<double>(days) * secondsPerDay +
                  datePtr->tzoffset + timeOfDay + datePtr->frac;
}

// Fills *DATEPTR for the UTC time SECONDS; see kezDate.h.
extern "C" void Kez_SecondsToDate(double seconds, Kez_DateTime *datePtr)
{
    memset(datePtr, 0, sizeof(*datePtr));
    if (std::isnan(seconds)) {
        seconds = 0.0;
    } else if (seconds < KEZ_DATE_MIN_SECONDS) {
        seconds = KEZ_DATE_MIN_SECONDS;
    } else if (seconds >= KEZ_DATE_MAX_SECONDS) {
        seconds = KEZ_DATE_MAX_SECONDS - 1.0;
    }
    double whole = floor(seconds);
    int64_t w = static_cast<int64_t>(whole);
    int64_t days = FloorDiv(w, secondsPerDay);
    int64_t r = w - days * secondsPerDay;
    datePtr->hour = static_cast<int>(r / 3600);
    datePtr->minute = static_cast<int>(r % 3600 / 60);
    datePtr->second = static_cast<int>(r % 60);
    datePtr->frac = seconds - whole;
    datePtr->wday = WeekdayOfDay(days);

    // Estimate the year from the mean Gregorian year, then correct it by
    // the exact day counts.
    int64_t z = days + epochDays;
    int64_t year = FloorDiv(z * 400, 146097);
    while (DaysBeforeYear(year) > z) {
        year--;
    }
    while (DaysBeforeYear(year + 1) <= z) {
        year++;
    }
    int yday = static_cast<int>(z - DaysBeforeYear(year));
    int leap = kez::IsLeapYear(year) ? 1 : 0;
    datePtr->year = static_cast<int>(year);
    datePtr->yday = yday;
    datePtr->isLeapYear = leap;
    int month = 0;
    int remainder = yday;
    while (month < 11 && remainder >= kez::numDaysMonth[leap][month]) {
        remainder -= kez::numDaysMonth[leap][month];
        month++;
    }
    datePtr->month = month;
    datePtr->mday = remainder + 1;

    // ISO 8601 week date: weeks begin on Monday, week 1 holds January 4.
    int isoWday = (datePtr->wday == 0) ? 7 : datePtr->wday;
    int week = (yday + 1 - isoWday + 10) / 7;
    int64_t wyear = year;
    if (week < 1) {
        wyear = year - 1;
        week = IsoWeeksInYear(wyear);
    } else if (week > IsoWeeksInYear(year)) {
        wyear = year + 1;
        week = 1;
    }
    datePtr->week = week;
    datePtr->wyear = static_cast<int>(wyear);
}

namespace {

// ---------------------------------------------------------------------------
// The formatter.

// Appends V in decimal to P as printf's "%0Wd" (ZERO) or "%Wd" would.
char *PutInt(char *p, long long v, int width, bool zero)
{
    char digits[24];
    int n = 0;
    unsigned long long u = (v < 0) ? 0ULL - static_cast<unsigned long long>(v)
                                   : static_cast<unsigned long long>(v);
    do {
        digits[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    int length = n + (v < 0 ? 1 : 0);
    if (!zero) {
        for (; length < width; length++) {
            *p++ = ' ';
        }
    }
    if (v < 0) {
        *p++ = '-';
    }
    if (zero) {
        for (; length < width; length++) {
            *p++ = '0';
        }
    }
    while (n > 0) {
        *p++ = digits[--n];
    }
    return p;
}

char *PutText(char *p, const char *s, size_t maxLength)
{
    for (size_t i = 0; i < maxLength && s[i] != '\0'; i++) {
        *p++ = s[i];
    }
    return p;
}

// Names of fields that are out of range print as this instead of reading
// outside the tables.
const char *MonthName(int month)
{
    return (month >= 0 && month < 12) ? kez::monthNames[month] : "???";
}

const char *WeekdayName(int wday)
{
    return (wday >= 0 && wday < 7) ? kez::weekdayNames[wday] : "???";
}

int Hour12(int hour)
{
    return (hour == 0 || hour == 12) ? 12 : hour % 12;
}

// The most characters that directive C can produce for any field values
// (an int field prints in at most 11 characters).
size_t DirectiveBound(char c)
{
    switch (c) {
    case 'A':
    case 'B': return 9;
    case 'a':
    case 'b':
    case 'h': return 3;
    case 'c': return 67;
    case 'D':
    case 'x':
    case 'F':
    case 'T': return 35;
    case 'N': return 42;
    case 'R': return 23;
    case 'r': return 38;
    case 's': return 40;
    case 'z': return 24;
    case 'P':
    case 'p': return 2;
    case '%': return 1;
    default: return 11;
    }
}

// Writes the directive C for DATE at P; returns the end of what it wrote.
char *PutDirective(char *p, char c, const Kez_DateTime &date)
{
    switch (c) {
    case '%':
        *p++ = '%';
        break;
    case 'A':
        p = PutText(p, WeekdayName(date.wday), 9);
        break;
    case 'a':
        p = PutText(p, WeekdayName(date.wday), 3);
        break;
    case 'B':
        p = PutText(p, MonthName(date.month), 9);
        break;
    case 'b':
    case 'h':
        p = PutText(p, MonthName(date.month), 3);
        break;
    case 'C':
        p = PutInt(p, date.year / 100, 2, false);
        break;
    case 'c':
        p = PutText(p, WeekdayName(date.wday), 3);
        *p++ = ' ';
        p = PutText(p, MonthName(date.month), 3);
        *p++ = ' ';
        p = PutInt(p, date.mday, 0, false);
        *p++ = ' ';
        p = PutInt(p, date.hour, 2, true);
        *p++ = ':';
        p = PutInt(p, date.minute, 2, true);
        *p++ = ':';
        p = PutInt(p, date.second, 2, true);
        *p++ = ' ';
        p = PutInt(p, date.year, 4, false);
        break;
    case 'D':
    case 'x':
        p = PutInt(p, date.month + 1LL, 2, true);
        *p++ = '/';
        p = PutInt(p, date.mday, 2, true);
        *p++ = '/';
        p = PutInt(p, date.year % 100, 2, true);
        break;
    case 'd':
        p = PutInt(p, date.mday, 2, true);
        break;
    case 'e':
        p = PutInt(p, date.mday, 2, false);
        break;
    case 'F':
        p = PutInt(p, date.year, 4, true);
        *p++ = '-';
        p = PutInt(p, date.month + 1LL, 2, true);
        *p++ = '-';
        p = PutInt(p, date.mday, 2, true);
        break;
    case 'G':
        p = PutInt(p, date.wyear, 4, true);
        break;
    case 'g':
        p = PutInt(p, date.wyear % 100, 2, true);
        break;
    case 'H':
        p = PutInt(p, date.hour, 2, true);
        break;
    case 'I':
        p = PutInt(p, Hour12(date.hour), 2, true);
        break;
    case 'j':
        p = PutInt(p, date.yday + 1LL, 3, true);
        break;
    case 'k':
        p = PutInt(p, date.hour, 2, false);
        break;
    case 'l':
        p = PutInt(p, Hour12(date.hour), 2, false);
        break;
    case 'M':
        p = PutInt(p, date.minute, 2, true);
        break;
    case 'm':
        p = PutInt(p, date.month + 1LL, 2, true);
        break;
    case 'N': {
        // The product reaches past 64 bits after the year 2262: keep it in
        // 128 bits (the double is an exact integer at such magnitudes).
        Kez_DateTime copy = date;
        double seconds;
        Kez_DateToSeconds(&copy, &seconds);
        double product = seconds * 1e9;
        if (!(fabs(product) < 1e38)) {
            product = 0.0;
        }
        __int128 n = static_cast<__int128>(product);
        char digits[44];
        int count = 0;
        unsigned __int128 u = (n < 0) ? -static_cast<unsigned __int128>(n)
                                      : static_cast<unsigned __int128>(n);
        do {
            digits[count++] = static_cast<char>('0' + static_cast<int>(u % 10));
            u /= 10;
        } while (u != 0);
        if (n < 0) {
            *p++ = '-';
        }
        while (count > 0) {
            *p++ = digits[--count];
        }
        break;
    }
    case 'P':
        p = PutText(p, (date.hour < 12) ? "am" : "pm", 2);
        break;
    case 'p':
        p = PutText(p, (date.hour < 12) ? "AM" : "PM", 2);
        break;
    case 'R':
        p = PutInt(p, date.hour, 2, true);
        *p++ = ':';
        p = PutInt(p, date.minute, 2, true);
        break;
    case 'r':
        p = PutInt(p, Hour12(date.hour), 2, true);
        *p++ = ':';
        p = PutInt(p, date.minute, 2, true);
        *p++ = ':';
        p = PutInt(p, date.second, 2, true);
        *p++ = ' ';
        p = PutText(p, (date.hour < 12) ? "AM" : "PM", 2);
        break;
    case 'S':
        p = PutInt(p, date.second, 2, true);
        break;
    case 's': {
        char buffer[40];
        double value = date.second + date.frac;
        int n = (date.second > 9)
                    ? snprintf(buffer, sizeof(buffer), "%02.6g", value)
                    : snprintf(buffer, sizeof(buffer), "0%01.6g", value);
        if (n > 0) {
            p = PutText(p, buffer, sizeof(buffer) - 1);
        }
        break;
    }
    case 'T':
        p = PutInt(p, date.hour, 2, true);
        *p++ = ':';
        p = PutInt(p, date.minute, 2, true);
        *p++ = ':';
        p = PutInt(p, date.second, 2, true);
        break;
    case 'U': {
        int leap = kez::IsLeapYear(date.year) ? 1 : 0;
        int month = (date.month >= 0 && date.month < 12) ? date.month : 0;
        long long yday = static_cast<long long>(kez::numDaysToMonth[leap][month]) +
                         date.mday - 1;
        p = PutInt(p, (yday + WeekdayOfJanuary1(date.year)) / 7 + 1, 2, true);
        break;
    }
    case 'u':
        p = PutInt(p, date.wday + 1LL, 1, true);
        break;
    case 'V':
    case 'W':
        p = PutInt(p, date.week, 2, true);
        break;
    case 'w':
        p = PutInt(p, date.wday, 1, true);
        break;
    case 'Y':
        p = PutInt(p, date.year, (date.year < 10000) ? 4 : 5, true);
        break;
    case 'y':
        p = PutInt(p, date.year % 100, 2, true);
        break;
    case 'z': {
        // The offset east of UTC, as +hhmm; tzoffset is the correction
        // towards UTC, so east is its negation.
        long long east = -static_cast<long long>(date.tzoffset);
        *p++ = (east < 0) ? '-' : '+';
        if (east < 0) {
            east = -east;
        }
        p = PutInt(p, east / 3600, 2, true);
        p = PutInt(p, east % 3600 / 60, 2, true);
        break;
    }
    default:
        *p++ = '%';
        *p++ = c;
        break;
    }
    return p;
}

// The longest text a dynamic string holds (its length and the terminating
// null byte must fit an int).
constexpr size_t maxFormattedLength = INT_MAX - 1;

// The exact length of FORMAT's output for DATE, each directive written
// into scratch space.
size_t MeasureFormat(const Kez_DateTime &date, const char *format)
{
    // A directive's text depends only on its letter and the date, so each
    // letter is written once and its length reused.
    size_t letterLength[256];
    bool measured[256] = {};
    size_t length = 0;
    char scratch[80];   // More than any DirectiveBound.
    for (const char *f = format; *f != '\0'; f++) {
        if (*f != '%' || f[1] == '\0') {
            length++;
            continue;
        }
        auto c = static_cast<unsigned char>(*++f);
        if (!measured[c]) {
            letterLength[c] = static_cast<size_t>(
                PutDirective(scratch, static_cast<char>(c), date) - scratch);
            measured[c] = true;
        }
        length += letterLength[c];
    }
    return length;
}

// True when FORMAT's output for DATE fits a dynamic string.  Only a giant
// format (LENGTH bytes) can fail; it is measured exactly.
bool FormatFits(const Kez_DateTime &date, const char *format, size_t length)
{
    // No directive writes more than 40 bytes per byte of format.
    if (length <= maxFormattedLength / 40) {
        return true;
    }
    return MeasureFormat(date, format) <= maxFormattedLength;
}

} // namespace

// Formats *DATEPTR by FORMAT into RESULTPTR; see kezDate.h.
extern "C" void Kez_FormatDate(Kez_DateTime *datePtr, const char *format,
                               Tcl_DString *resultPtr)
{
    if (format[0] == '\0') {
        return;
    }
    // First pass: a bound of the output, so that the string is sized once.
    size_t bound = 0;
    for (const char *f = format; *f != '\0'; f++) {
        if (*f != '%') {
            bound++;
        } else if (f[1] == '\0') {
            bound++;
        } else {
            bound += DirectiveBound(*++f);
        }
    }
    if (bound > maxFormattedLength) {
        // Only a giant format gets here: the bound no longer fits a
        // dynamic string, so measure what the directives really write.
        bound = MeasureFormat(*datePtr, format);
        if (bound > maxFormattedLength) {
            Tcl_Panic("max size for a Tcl value (%d bytes) exceeded",
                      INT_MAX);
        }
    }
    Tcl_DStringSetLength(resultPtr, static_cast<int>(bound));
    char *start = Tcl_DStringValue(resultPtr);
    char *p = start;
    for (const char *f = format; *f != '\0'; f++) {
        if (*f != '%') {
            *p++ = *f;
        } else if (f[1] == '\0') {
            *p++ = '%';
        } else {
            p = PutDirective(p, *++f, *datePtr);
        }
    }
    Tcl_DStringSetLength(resultPtr, static_cast<int>(p - start));
}

namespace {

// ---------------------------------------------------------------------------
// The timestamp command.

struct FormatSwitches {
    Tcl_Obj *timeZoneObjPtr;    // Accepted and kept; the output is UTC.
    Tcl_Obj *formatObjPtr;
};

Kez_SwitchSpec formatSwitches[] = {
    {KEZ_SWITCH_OBJ, "-timezone", "zoneName", nullptr,
     offsetof(FormatSwitches, timeZoneObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-format", "formatString", nullptr,
     offsetof(FormatSwitches, formatObjPtr), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

const char defaultFormat[] = "%a %b %d %H:%M:%S %z %Y";

typedef int (TimeStampOp)(ClientData clientData, Tcl_Interp *interp,
                          int objc, Tcl_Obj *const *objv);

// timestamp format seconds ?switches ...?
int FormatOp(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    double seconds;
    if (Tcl_GetDoubleFromObj(interp, objv[2], &seconds) != TCL_OK) {
        return TCL_ERROR;
    }
    // Beyond these years the calendar is not defined for the record's int
    // fields, and Inf or NaN has no date at all.
    if (!std::isfinite(seconds) || seconds < KEZ_DATE_MIN_SECONDS ||
        seconds >= KEZ_DATE_MAX_SECONDS) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("seconds \"%s\" are out of range: the "
                                       "date must fall in the years 0 to "
                                       "99999",
                                       Tcl_GetString(objv[2])));
        return TCL_ERROR;
    }
    FormatSwitches switches = {nullptr, nullptr};
    if (Kez_ParseSwitches(interp, formatSwitches, objc - 3, objv + 3,
                          &switches, 0) < 0) {
        Kez_FreeSwitches(formatSwitches, &switches, 0);
        return TCL_ERROR;
    }
    int formatLength = 0;
    const char *format =
        (switches.formatObjPtr != nullptr)
            ? Tcl_GetStringFromObj(switches.formatObjPtr, &formatLength)
            : defaultFormat;
    Kez_DateTime date;
    Kez_SecondsToDate(seconds, &date);
    // The formatter cannot fail, so a text too long for a Tcl value is
    // refused here rather than left to its panic.
    if (!FormatFits(date, format, static_cast<size_t>(formatLength))) {
        Kez_FreeSwitches(formatSwitches, &switches, 0);
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("max size for a Tcl value (%d bytes) "
                                       "exceeded",
                                       INT_MAX));
        return TCL_ERROR;
    }
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    Kez_FormatDate(&date, format, &ds);
    Tcl_DStringResult(interp, &ds);
    Kez_FreeSwitches(formatSwitches, &switches, 0);
    return TCL_OK;
}

void AppendPair(Tcl_Obj *listPtr, const char *key, Tcl_Obj *valuePtr)
{
    Tcl_ListObjAppendElement(nullptr, listPtr, Tcl_NewStringObj(key, -1));
    Tcl_ListObjAppendElement(nullptr, listPtr, valuePtr);
}

// timestamp parse timeStamp
int ParseOp(ClientData, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Kez_DateTime date;
    kez::DateMarks marks;
    if (kez::ParseDateFields(interp, Tcl_GetString(objv[2]), &date, &marks) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    // Only an 8-digit date can leave such a month; it must not index the
    // month names.
    if (date.month < 0 || date.month > 11) {
        Tcl_ResetResult(interp);
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("month \"%d\" is out of range.\n",
                                               date.month + 1));
        return TCL_ERROR;
    }
    Tcl_Obj *listPtr = Tcl_NewListObj(0, nullptr);
    AppendPair(listPtr, "year", Tcl_NewIntObj(date.year));
    AppendPair(listPtr, "month",
               Tcl_NewStringObj(kez::monthNames[date.month], -1));
    if (marks.mdayGiven) {
        AppendPair(listPtr, "mday", Tcl_NewIntObj(date.mday));
    }
    if (marks.weekDateGiven) {
        AppendPair(listPtr, "wday",
                   Tcl_NewStringObj(kez::weekdayNames[date.wday], -1));
    }
    if (marks.ydayGiven) {
        AppendPair(listPtr, "yday", Tcl_NewIntObj(date.yday));
    }
    if (marks.weekDateGiven) {
        AppendPair(listPtr, "week", Tcl_NewIntObj(date.week));
        AppendPair(listPtr, "wyear", Tcl_NewIntObj(date.year));
    }
    AppendPair(listPtr, "isleapyear",
               Tcl_NewBooleanObj(kez::IsLeapYear(date.year)));
    AppendPair(listPtr, "hour", Tcl_NewIntObj(date.hour));
    AppendPair(listPtr, "minute", Tcl_NewIntObj(date.minute));
    AppendPair(listPtr, "second", Tcl_NewDoubleObj(date.second + date.frac));
    AppendPair(listPtr, "isdst", Tcl_NewBooleanObj(date.isdst));
    AppendPair(listPtr, "tzoffset", Tcl_NewIntObj(date.tzoffset));
    Tcl_SetObjResult(interp, listPtr);
    return TCL_OK;
}

// timestamp scan timeStamp
int ScanOp(ClientData, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    double seconds;
    if (Kez_GetTimeFromObj(interp, objv[2], &seconds) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewDoubleObj(seconds));
    return TCL_OK;
}

const Kez_OpSpec timeStampCmdOps[] = {
    {"format", 1, reinterpret_cast<Kez_Op>(FormatOp), 3, 0,
     "seconds ?switches ...?"},
    {"parse", 1, reinterpret_cast<Kez_Op>(ParseOp), 3, 3, "timeStamp"},
    {"scan", 1, reinterpret_cast<Kez_Op>(ScanOp), 3, 3, "timeStamp"},
};

constexpr int numTimeStampCmdOps =
    sizeof(timeStampCmdOps) / sizeof(timeStampCmdOps[0]);

int TimeStampCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                 Tcl_Obj *const *objv)
{
    Kez_Op proc = Kez_GetOpFromObj(interp, numTimeStampCmdOps,
                                   timeStampCmdOps, 1, objc, objv, 0);
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    return reinterpret_cast<TimeStampOp *>(proc)(clientData, interp, objc,
                                                 objv);
}

} // namespace

// Loads the zone table from the script library and registers
// ::kez::timestamp.  Fails when kezTimeStamp.tcl can't be sourced.
extern "C" int Kez_TimeStampCmdInitProc(Tcl_Interp *interp)
{
    static Kez_CmdSpec cmdSpec = {"timestamp", TimeStampCmd, nullptr,
                                  nullptr};
    if (Kez_SourceLibraryScript(interp, "kezTimeStamp.tcl") != TCL_OK) {
        Tcl_AddErrorInfo(interp,
                         "\n    (while loading timezones for timestamp "
                         "command)");
        return TCL_ERROR;
    }
    return Kez_InitCmd(interp, "::kez", &cmdSpec);
}
