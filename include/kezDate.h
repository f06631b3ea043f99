/*
 * kezDate.h --
 *
 *	The toolkit's dates: a broken-down date record, conversion between the
 *	record and seconds since 1970-01-01 00:00:00 UTC (proleptic Gregorian,
 *	always UTC), the date grammar that reads dates written by people, the
 *	formatter, and the timestamp command's initialisation.
 */

#ifndef KEZ_DATE_H
#define KEZ_DATE_H

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    int year;           /* Full year (1970, 2009). */
    int month;          /* 0 = January to 11 = December. */
    int week;           /* ISO 8601 week number, 1-53. */
    int yday;           /* Day of the year, 0-based. */
    int mday;           /* Day of the month, 1-31. */
    int wday;           /* Day of the week, 0 = Sunday to 6 = Saturday. */
    int wyear;          /* ISO 8601 week-based year of the week. */
    int hour;           /* 0-23 (the parser also lets 24 through). */
    int minute;         /* 0-59. */
    int second;         /* 0-59 (the parser also lets 60 through). */
    double frac;        /* Fraction of a second, 0 <= frac < 1. */
    int tzoffset;       /* Seconds added to the written time to get UTC. */
    int isdst;          /* The text named daylight-saving time. */
    int isLeapYear;
} Kez_DateTime;

/*
 * The seconds that the date services handle: from 0000-01-01 00:00:00 up to,
 * but not including, 100000-01-01 00:00:00 (years 0 to 99999).
 */
#define KEZ_DATE_MIN_SECONDS (-62167219200.0)
#define KEZ_DATE_MAX_SECONDS (3093527980800.0)

/*
 * Parses TEXT in the toolkit's date grammar.  Returns TCL_OK and stores the
 * seconds, or TCL_ERROR with a message in INTERP (when not NULL) and
 * *SECONDSPTR untouched.  Zone names are looked up in kez::timezones of
 * INTERP; without an interpreter no zone name is known.
 */
int Kez_GetTime(Tcl_Interp *interp, const char *text, double *secondsPtr);
int Kez_GetTimeFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr,
                       double *secondsPtr);

/*
 * Converts a record to seconds, adding its zone correction.  Reads year,
 * month, mday (or yday when mday is 0), the time of day, frac and tzoffset;
 * also stores isLeapYear and, when mday is at least 1, yday.
 */
void Kez_DateToSeconds(Kez_DateTime *datePtr, double *secondsPtr);

/*
 * Fills every field of *DATEPTR for the UTC time SECONDS (tzoffset and isdst
 * 0).  Seconds outside KEZ_DATE_MIN_SECONDS..KEZ_DATE_MAX_SECONDS give the
 * nearest end of that range and NaN gives the epoch: callers that must
 * refuse such seconds check first.
 */
void Kez_SecondsToDate(double seconds, Kez_DateTime *datePtr);

/*
 * Replaces the contents of RESULTPTR with the record formatted by FORMAT
 * (the toolkit's own directives, always UTC); an empty format leaves the
 * string as it was.
 */
void Kez_FormatDate(Kez_DateTime *datePtr, const char *format,
                    Tcl_DString *resultPtr);

int Kez_TimeStampCmdInitProc(Tcl_Interp *interp);

#ifdef __cplusplus
}

/* Shared by the date units only; not part of the extension interface. */
namespace kez {

extern const int numDaysMonth[2][12];
extern const int numDaysToMonth[2][13];
extern const int numDaysYear[2];
extern const char *const monthNames[12];
extern const char *const weekdayNames[7];

inline bool IsLeapYear(long long year)
{
    return ((year % 4) == 0) && (((year % 100) != 0) || ((year % 400) == 0));
}

/* What the text of a parse gave, beyond the record. */
struct DateMarks {
    bool ydayGiven;
    bool mdayGiven;
    bool weekDateGiven;
};

/*
 * Runs the date grammar on TEXT up to and including the date stage, without
 * the range checks, the completion and the conversion; the timestamp
 * command's parse operation reports what it leaves in *DATEPTR.
 */
int ParseDateFields(Tcl_Interp *interp, const char *text,
                    Kez_DateTime *datePtr, DateMarks *marksPtr);

} // namespace kez
#endif

#endif /* KEZ_DATE_H */
