// The date services as C callers (the graph's time axes, data-table time
// columns) use them: records that no script can build, parsing without an
// interpreter, and the fields of Kez_SecondsToDate.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "kez.h"
#include "kezDate.h"

namespace {

// Checks the conversions between seconds since 1970 and Kez_DateTime records, the formatting of
// records into a dynamic string, and parsing with a null interpreter. Record builds a zeroed
// record from its date fields, a test sets time of day or zone on top, and Format renders the
// result through Kez_FormatDate. Months and yday count from 0 and mday from 1; an mday of 0 makes
// the conversion to seconds go by yday.
Kez_DateTime Record(int year, int month, int mday, int yday = 0)
{
    Kez_DateTime date;
    memset(&date, 0, sizeof(date));
    date.year = year;
    date.month = month;
    date.mday = mday;
    date.yday = yday;
    return date;
}

// Takes the record by value, so whatever the formatter does to it stays in this copy. The text is
// copied out by length before the dynamic string is freed.
std::string Format(Kez_DateTime date, const char *format)
{
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    Kez_FormatDate(&date, format, &ds);
    std::string text(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
    Tcl_DStringFree(&ds);
    return text;
}

class Dates : public testing::Test {
  protected:
    // Runs once, before the first test of the suite, and not before each one.
    static void SetUpTestSuite()
    {
        Kez_AllocInit(nullptr, nullptr, nullptr);
    }
};

TEST_F(Dates, SecondsToDateFillsEveryField)
{
    // Times before 1970 round down, so -0.5 is 23:59:59 of the day before plus a fraction of 0.5.
    // Week and wyear follow ISO 8601 and can differ from the calendar year: 29 December 2008 is in
    // week 1 of 2009, and 3 January 2010 in week 53 of 2009.
    struct Case {
        double seconds;
        int year, month, mday, yday, wday, week, wyear, hour, minute, second;
        double frac;
        int leap;
    } cases[] = {
        {0, 1970, 0, 1, 0, 4, 1, 1970, 0, 0, 0, 0.0, 0},
        {-1, 1969, 11, 31, 364, 3, 1, 1970, 23, 59, 59, 0.0, 0},
        {-0.5, 1969, 11, 31, 364, 3, 1, 1970, 23, 59, 59, 0.5, 0},
        {86399.75, 1970, 0, 1, 0, 4, 1, 1970, 23, 59, 59, 0.75, 0},
        {951782400, 2000, 1, 29, 59, 2, 9, 2000, 0, 0, 0, 0.0, 1},
        {1230508800, 2008, 11, 29, 363, 1, 1, 2009, 0, 0, 0, 0.0, 1},
        {1262476800, 2010, 0, 3, 2, 0, 53, 2009, 0, 0, 0, 0.0, 0},
        {1483228800, 2017, 0, 1, 0, 0, 52, 2016, 0, 0, 0, 0.0, 0},
    };
    for (const Case &c : cases) {
        Kez_DateTime d;
        // Filled with a nonzero pattern, so a field the conversion leaves unset shows up as a
        // wrong value.
        memset(&d, 0x55, sizeof(d));
        Kez_SecondsToDate(c.seconds, &d);
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(d.year, c.year);
        EXPECT_EQ(d.month, c.month);
        EXPECT_EQ(d.mday, c.mday);
        EXPECT_EQ(d.yday, c.yday);
        EXPECT_EQ(d.wday, c.wday);
        EXPECT_EQ(d.week, c.week);
        EXPECT_EQ(d.wyear, c.wyear);
        EXPECT_EQ(d.hour, c.hour);
        EXPECT_EQ(d.minute, c.minute);
        EXPECT_EQ(d.second, c.second);
        EXPECT_DOUBLE_EQ(d.frac, c.frac);
        EXPECT_EQ(d.isLeapYear, c.leap);
        EXPECT_EQ(d.tzoffset, 0);
        EXPECT_EQ(d.isdst, 0);
    }
}

TEST_F(Dates, SecondsToDateKeepsToTheSupportedYears)
{
    Kez_DateTime d;
    // Values beyond the range are clamped to its ends: the last day of 99999, or the first day of
    // year 0 for minus infinity. NaN lands in 1970.
    Kez_SecondsToDate(1e300, &d);
    EXPECT_EQ(d.year, 99999);
    EXPECT_EQ(d.yday, 364);
    Kez_SecondsToDate(-INFINITY, &d);
    EXPECT_EQ(d.year, 0);
    EXPECT_EQ(d.yday, 0);
    Kez_SecondsToDate(NAN, &d);
    EXPECT_EQ(d.year, 1970);
}

TEST_F(Dates, DateToSecondsFromDayOfYear)
{
    double seconds;
    // With mday 0 the day comes from yday. Day 40 is 36 days after 5 January, the date of the
    // first constant.
    Kez_DateTime d = Record(2009, 0, 0, 40);
    Kez_DateToSeconds(&d, &seconds);
    EXPECT_EQ(seconds, 1231113600.0 + 36 * 86400.0);   // February 10.
    d = Record(2009, 0, 0, 0);
    Kez_DateToSeconds(&d, &seconds);
    EXPECT_EQ(seconds, 1230768000.0);

    // mday wins and yday is written back, with the leap flag.
    d = Record(2008, 11, 31, 7);
    Kez_DateToSeconds(&d, &seconds);
    EXPECT_EQ(d.yday, 365);
    EXPECT_EQ(d.isLeapYear, 1);
    EXPECT_EQ(seconds, 1230681600.0);

    // Correction, time of day and fraction all add in.
    d = Record(1970, 0, 1);
    d.hour = 1;
    d.minute = 2;
    d.second = 3;
    d.frac = 0.25;
    d.tzoffset = -3600;
    // The correction is added: 3600 + 120 + 3 + 0.25 - 3600 = 123.25.
    Kez_DateToSeconds(&d, &seconds);
    EXPECT_EQ(seconds, 123.25);
}

TEST_F(Dates, DateToSecondsOfFarYearsAndStrayMonths)
{
    double seconds;
    Kez_DateTime d = Record(-400, 0, 1);
    Kez_DateToSeconds(&d, &seconds);
    // 400 Gregorian years are 146097 days, counted back from the start of year 0.
    EXPECT_EQ(seconds, -62167219200.0 - 146097 * 86400.0);
    d = Record(2000000000, 0, 1);
    Kez_DateToSeconds(&d, &seconds);
    EXPECT_TRUE(std::isfinite(seconds));
    // A month past December counts into the next year.
    d = Record(2008, 12, 1);
    Kez_DateToSeconds(&d, &seconds);
    EXPECT_EQ(seconds, 1230768000.0);
    d = Record(2009, -1, 1);
    Kez_DateToSeconds(&d, &seconds);
    EXPECT_EQ(seconds, 1228089600.0);   // 2008-12-01.
}

TEST_F(Dates, FormatRecordsWithFieldsOutOfRange)
{
    // Month and weekday lie outside the name tables, so question marks must appear in place of a
    // name.
    Kez_DateTime d = Record(2009, 14, 5);
    d.wday = -3;
    EXPECT_EQ(Format(d, "%a %A %b %B"), "??? ??? ??? ???");
    d = Record(-2147483647 - 1, 0, -2147483647 - 1);
    d.hour = 2147483647;
    d.tzoffset = -2147483647 - 1;
    std::string text = Format(d, "%c %D %F %r %z %N %s %U");
    EXPECT_FALSE(text.empty());
}

TEST_F(Dates, FormatKeepsWhatAnEmptyFormatFinds)
{
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    Tcl_DStringAppend(&ds, "kept", -1);
    Kez_DateTime d = Record(1970, 0, 1);
    Kez_FormatDate(&d, "", &ds);
    EXPECT_STREQ(Tcl_DStringValue(&ds), "kept");
    // A format that is not empty replaces the old contents; the result is not "kept1970".
    Kez_FormatDate(&d, "%Y", &ds);
    EXPECT_STREQ(Tcl_DStringValue(&ds), "1970");
    Tcl_DStringFree(&ds);
}

// The first pass's bound of a giant format can exceed what a dynamic string
// holds although the text itself fits: it must be measured, not wrapped
// into a short buffer.
TEST_F(Dates, FormatWhoseBoundExceedsAnInt)
{
    // 51130564 * 42 = 2147483688, which is 41 more than INT_MAX; one repetition fewer would still
    // fit.
    const size_t count = 51130564;  // Times the bound of %N (42) > INT_MAX.
    std::string format;
    format.reserve(2 * count);
    for (size_t i = 0; i < count; i++) {
        format += "%N";
    }
    Kez_DateTime d = Record(1970, 0, 1);
    std::string text = Format(d, format.c_str());
    // Each %N yields a single 0 for a record without a fraction, so the text is half as long as
    // its format.
    ASSERT_EQ(text.size(), count);
    EXPECT_EQ(text.find_first_not_of('0'), std::string::npos);
}

TEST_F(Dates, FormatZoneOffsetEastOfUtc)
{
    Kez_DateTime d = Record(1970, 0, 1);
    // The offset is in seconds, positive to the west, and the printed sign is the reverse: 18000 /
    // 3600 = 5 gives -0500, and -19800 gives +0530.
    d.tzoffset = 18000;     // Five hours west.
    EXPECT_EQ(Format(d, "%z"), "-0500");
    d.tzoffset = -19800;
    EXPECT_EQ(Format(d, "%z"), "+0530");
}

TEST_F(Dates, ParseWithoutAnInterpreter)
{
    double seconds = -7;
    EXPECT_EQ(Kez_GetTime(nullptr, "2009-01-05 10:30", &seconds), TCL_OK);
    EXPECT_EQ(seconds, 1231151400.0);
    seconds = -7;
    EXPECT_EQ(Kez_GetTime(nullptr, "2009-02-30", &seconds), TCL_ERROR);
    // Neither 25 nor 13 can be a month, so no order of the fields makes this a date.
    EXPECT_EQ(Kez_GetTime(nullptr, "25/13/2009", &seconds), TCL_ERROR);
    // No interpreter, no zone table.
    EXPECT_EQ(Kez_GetTime(nullptr, "10:30 EST", &seconds), TCL_ERROR);
    // Still the preset value, so none of the three failed calls wrote a result.
    EXPECT_EQ(seconds, -7);
}

} // namespace
