// kezGrTicks.cpp --
//
// Axis ranges and tick series: the reset that turns element extents and
// axis options into each axis's range and its major and minor ticks on a
// linear, logarithmic or time scale, the iteration over a tick series, and
// the text of tick labels.

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kez.h"
#include "kezDate.h"
#include "kezGrAxisInt.h"

using namespace kezaxis;

namespace {

// Minor tick positions within one decade: log10 of 2 to 9.
const double logTable[8] = {
    0.301029995663981, 0.477121254719662, 0.602059991327962,
    0.698970004336019, 0.778151250383644, 0.845098040014257,
    0.903089986991944, 0.954242509439325,
};

// Stands for "no value": a limit that was not requested, or a tick that does not exist. It
// compares false with everything, so tests for it use std::isnan or are written to fail on it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kSecondsPerDay = 86400.0;
constexpr double kSecondsPerWeek = 604800.0;

// Segments one axis may need for its ticks (major count x (minor count +
// 2) + 1); minor subdivisions are reduced to fit.
constexpr int64_t kMaxTickSegments = 1 << 20;

// Time ticks are computed where the calendar arithmetic and the date
// services hold; wider ranges get linear ticks.
constexpr double kTimeMin = KEZ_DATE_MIN_SECONDS;
// The margin of a thousand 366-day years below the date limit leaves room for ticks rounded up
// past the end of the data.
constexpr double kTimeMax = KEZ_DATE_MAX_SECONDS - 1000.0 * 366 * 86400;

// Rounds x to 1, 2, 5 or 10 times a power of ten: up to the next such number when loose, otherwise
// to a near one. For 23 the loose result is 50 and the other 20. Zero, negative, NaN and infinite
// input give 0, which AlignSweep refuses as a step.
double NiceNum(double x, bool loose)
{
    if (!(x > 0.0) || !std::isfinite(x)) {
        return 0.0;
    }
    double e = std::floor(std::log10(x));
    double p = std::pow(10.0, e);
    double f = x / p;
    double nf;
    if (loose) {
        nf = (f <= 1.0) ? 1.0 : (f <= 2.0) ? 2.0 : (f <= 5.0) ? 5.0 : 10.0;
    } else {
        nf = (f < 1.5) ? 1.0 : (f < 3.0) ? 2.0 : (f < 7.0) ? 5.0 : 10.0;
    }
    return nf * p;
}

// The next nice step above STEP (1, 2, 5 times a power of ten).
double NextNiceStep(double step)
{
    // Half as much again lies past the present step but not past the next nice one: 1 becomes 1.5
    // and then 2, 2 becomes 3 and then 5, 5 becomes 7.5 and then 10.
    return NiceNum(step * 1.5, true);
}

// Tells whether an end of the axis moves out to the nearest enclosing tick. Plain loose mode gives
// way to a limit the user requested; the always-loose mode does not.
bool IsLoose(int mode, double reqLimit)
{
    return mode == AXIS_ALWAYS_LOOSE ||
           (mode == AXIS_LOOSE && std::isnan(reqLimit));
}

// Stores the limits with the reciprocal of their distance, which Kez_InRange multiplies by. A
// distance that is NaN or below DBL_EPSILON becomes 1 and an infinite one DBL_MAX, so the division
// yields a finite scale; min and max themselves are kept as given.
void SetRange(AxisRange *rangePtr, double min, double max)
{
    rangePtr->min = min;
    rangePtr->max = max;
    rangePtr->range = max - min;
    if (!(std::fabs(rangePtr->range) >= DBL_EPSILON)) {
        rangePtr->range = 1.0;
    }
    if (!std::isfinite(rangePtr->range)) {
        rangePtr->range = DBL_MAX;
    }
    rangePtr->scale = 1.0 / rangePtr->range;
}

// Aligns LOW and HIGH to multiples of *STEPPTR and counts the ticks,
// coarsening the step while more than MAXTICKS would be made.  Returns
// false when no sweep fits (a range too wide for doubles).
bool AlignSweep(double low, double high, double *stepPtr, double *tickMinPtr,
                double *tickMaxPtr, int *countPtr)
{
    double step = *stepPtr;
    double range = high - low;
    // Written as a negation so that a NaN step is refused too.
    if (!(step > 0.0) || !std::isfinite(step) || !std::isfinite(range)) {
        return false;
    }
    // Jumps straight to a step of about the right size, so the loop below need not climb there
    // from a tiny one. The spare 3 covers the outward alignment, which adds less than two
    // intervals, and the closing tick.
    if (range / step > MAXTICKS - 3) {
        step = std::max(step, NiceNum(range / (MAXTICKS - 3), true));
    }
    for (int tries = 0; tries < 64; tries++) {
        // Both ends move outwards to multiples of the step. From 3 to 47 in steps of 10 the ticks
        // run from 0 to 50, and the count is 50 / 10 + 1 = 6.
        double tickMin = std::floor(low / step) * step;
        double tickMax = std::ceil(high / step) * step;
        double n = (tickMax - tickMin) / step + 1.0;
        if (std::isfinite(n) && n <= MAXTICKS) {
            *stepPtr = step;
            *tickMinPtr = tickMin;
            *tickMaxPtr = tickMax;
            *countPtr = static_cast<int>(n);
            return true;
        }
        step = NextNiceStep(step);
        if (!(step > 0.0) || !std::isfinite(step)) {
            break;
        }
    }
    // The outputs, the step included, are written only on success, so callers must supply their
    // own values after a failure.
    return false;
}

// Minor subdivisions of a linear sweep: at most what the segment room of
// NUMMAJOR ticks allows.
int BoundMinorCount(int wanted, int numMajor)
{
    // Inverts the formula given at kMaxTickSegments: with 100 major ticks there is room for
    // 1048576 / 100 - 2 = 10483 minor ones. A major count of zero is taken as 1 to avoid dividing
    // by it, and negative room becomes none.
    int64_t room = kMaxTickSegments / std::max(numMajor, 1) - 2;
    return static_cast<int>(std::clamp<int64_t>(wanted, 0, std::max<int64_t>(room, 0)));
}

void SetMajorSweep(Kez_Axis *axisPtr, int kind, double initial, double step,
                   int count)
{
    if (!(axisPtr->flags & AXIS_AUTO_MAJOR)) {
        return;     // A user list replaces the computed ticks.
    }
    TickSweep *sweepPtr = &axisPtr->majorSweep;
    sweepPtr->kind = kind;
    sweepPtr->initial = initial;
    sweepPtr->step = step;
    sweepPtr->count = count;
    // The time fields are cleared because the same sweep may have served a time scale at an
    // earlier reset, and MakeLabel chooses the text by them.
    sweepPtr->timeUnits = TICK_UNITS_NONE;
    sweepPtr->format = nullptr;
    sweepPtr->yearStep = 1;
}

// The meaning of step depends on the kind: a fraction of the major interval for linear ticks, a
// number of units or seconds for time ticks. The initial value is a placeholder, since
// FirstMinorTick sets it and the range anew for each major interval. A user's own minor list is
// left alone.
void SetMinorSweep(Kez_Axis *axisPtr, int kind, double step, int count,
                   int units)
{
    if (!(axisPtr->flags & AXIS_AUTO_MINOR)) {
        return;
    }
    TickSweep *sweepPtr = &axisPtr->minorSweep;
    sweepPtr->kind = kind;
    sweepPtr->initial = 0.0;
    sweepPtr->step = step;
    sweepPtr->count = count;
    sweepPtr->timeUnits = units;
    sweepPtr->format = nullptr;
}

// Dividing an interval into n parts takes n - 1 ticks, so a request for 5 gives 4. The count of
// major ticks is read from the sweep, so the major sweep must be set first. With a user list of
// major ticks the result is 0.
int LinearMinorCount(Kez_Axis *axisPtr)
{
    int n = axisPtr->reqNumMinorTicks;
    if (n > 0 && (axisPtr->flags & AXIS_AUTO_MAJOR)) {
        return BoundMinorCount(n - 1, axisPtr->majorSweep.count);
    }
    return 0;
}

void LinearMinorSweep(Kez_Axis *axisPtr)
{
    int n = axisPtr->reqNumMinorTicks;
    int count = LinearMinorCount(axisPtr);
    // For a request of 5 the step is 0.2, which puts ticks at 0.2, 0.4, 0.6 and 0.8 of each major
    // interval.
    SetMinorSweep(axisPtr, TICK_SWEEP_LINEAR, (count > 0) ? 1.0 / n : 0.5,
                  count, TICK_UNITS_NONE);
    if (count > 0 && count < n - 1 && (axisPtr->flags & AXIS_AUTO_MINOR)) {
        // Fewer subdivisions than asked: spread those that fit.
        axisPtr->minorSweep.step = 1.0 / (count + 1);
    }
}

void LinearAxis(Kez_Axis *axisPtr, double low, double high)
{
    double step = 1.0, tickMin = kNaN, tickMax = kNaN;
    int count = 0;
    if (low < high) {
        double range = high - low;
        if (axisPtr->reqStep > 0.0) {
            step = axisPtr->reqStep;
            // Halves a requested step until the range spans more than two of them: a range of 10
            // with step 8 ends at 4. A step that shrinks to zero ends the loop and is then refused
            // by AlignSweep.
            while (range <= 2.0 * step && step > 0.0) {
                step *= 0.5;
            }
        } else {
            // The range is widened to a nice number before it is divided, and the quotient is made
            // nice again. A range of 37 with 4 major ticks wanted gives 50 / 4 = 12.5 and then a
            // step of 10. The wanted number is thus a guide and not an exact count.
            step = NiceNum(NiceNum(range, true) / axisPtr->reqNumMajorTicks,
                           false);
        }
        if (!AlignSweep(low, high, &step, &tickMin, &tickMax, &count)) {
            step = 1.0;
            tickMin = tickMax = kNaN;
            count = 0;
        }
    }
    // Without ticks tickMin and tickMax are NaN and must not get into the range, so the ends stay
    // where the data or options put them.
    if (count > 0) {
        if (IsLoose(axisPtr->looseMin, axisPtr->reqMin)) {
            low = tickMin;
        }
        if (IsLoose(axisPtr->looseMax, axisPtr->reqMax)) {
            high = tickMax;
        }
    }
    SetRange(&axisPtr->axisRange, low, high);
    // Ticks start at tickMin even if the lower end is tight, so the first one may lie below the
    // axis range. This must come before LinearMinorSweep, which reads the major count.
    SetMajorSweep(axisPtr, TICK_SWEEP_LINEAR, tickMin, step, count);
    LinearMinorSweep(axisPtr);
}

// Works in exponents of ten: the axis range and the major ticks it stores are log10 values, not
// data values, and MakeLabel prints them as such.
void LogAxis(Kez_Axis *axisPtr, double low, double high)
{
    // An empty, reversed, NaN or infinite range has no decades to divide. The axis gets NaN limits
    // with a scale of 1 and no computed ticks.
    if (!(low < high) || !std::isfinite(low) || !std::isfinite(high)) {
        axisPtr->axisRange = {kNaN, kNaN, 1.0, 1.0};
        SetMajorSweep(axisPtr, TICK_SWEEP_LINEAR, kNaN, 1.0, 0);
        SetMinorSweep(axisPtr, TICK_SWEEP_LOG, 1.0, 0, TICK_UNITS_NONE);
        return;
    }
    // Zero has no logarithm, so a low of zero is put at exponent 0 and a high of zero at 1.
    // Negative limits go by their magnitude.
    double e1 = (low == 0.0) ? 0.0 : std::log10(std::fabs(low));
    double e2 = (high == 0.0) ? 1.0 : std::log10(std::fabs(high));
    double fmin = std::floor(e1), fmax = std::ceil(e2);
    if (fmax <= fmin) {
        // Equal or (for negative data) reversed exponents: one decade.
        fmax = fmin + 1.0;
        // Keeps a tight range from being empty or reversed. From -100 to -10 the exponents are 2
        // and 1; fmax becomes 3 and e2 follows it, so the axis runs from 2 to 3.
        if (e2 <= e1) {
            e2 = fmax;
        }
    }
    double decades = fmax - fmin;
    double step, tickMin, tickMax;
    int count, minorCount;
    if (decades > 10.0) {
        // Over more than ten decades a tick per decade is too dense, so the step spans several.
        // For 24 decades and 4 ticks wanted, 50 / 4 = 12.5 becomes a step of 10 decades.
        step = NiceNum(NiceNum(decades, true) / axisPtr->reqNumMajorTicks,
                       false);
        if (!AlignSweep(fmin, fmax, &step, &tickMin, &tickMax, &count)) {
            step = 1.0;
            tickMin = fmin;
            tickMax = fmax;
            count = 0;
        }
        double p = std::pow(10.0, std::floor(std::log10(step)));
        // Takes 4 minor ticks when the step is a power of ten, otherwise one less than its leading
        // digit: a step of 2 gives 1 and a step of 5 gives 4.
        minorCount = (step == p) ? 4
                     : (p > 0.0 && step / p < 100.0)
                         ? static_cast<int>(step / p + 1.0) - 2
                         : 0;
    } else {
        step = 1.0;
        tickMin = fmin;
        tickMax = fmax;
        // One tick at each decade boundary, both ends included: exponents -1 to 3 make 5 ticks.
        count = static_cast<int>(decades + 1.0);
        minorCount = 10;
    }
    // logTable has eight entries, so the 10 set above comes down to 8, the positions of 2 to 9
    // within a decade.
    minorCount = std::clamp(minorCount, 0, 8);
    double rangeMin, rangeMax, initial;
    if (IsLoose(axisPtr->looseMin, axisPtr->reqMin)) {
        rangeMin = tickMin;
        initial = std::floor(tickMin);
    } else {
        // A tight lower end begins at the data's own exponent while the ticks begin at the whole
        // decade at or below it. A low of 20 gives a range from 1.30 and a first tick at 1.
        rangeMin = e1;
        initial = fmin;
        count++;
    }
    rangeMax = IsLoose(axisPtr->looseMax, axisPtr->reqMax) ? tickMax : e2;
    // The extra tick of a tight lower end may have taken the count past the limit.
    count = std::min(count, MAXTICKS);
    SetRange(&axisPtr->axisRange, rangeMin, rangeMax);
    SetMajorSweep(axisPtr, TICK_SWEEP_LINEAR, initial, step, count);
    SetMinorSweep(axisPtr, TICK_SWEEP_LOG, 1.0,
                  (axisPtr->flags & AXIS_AUTO_MAJOR) ? minorCount : 0,
                  TICK_UNITS_NONE);
}

/*
 * Calendar arithmetic on days since 1970-01-01 (proleptic Gregorian,
 * UTC), in 64 bits so that no year of the date services overflows.
 */

int64_t FloorDiv(int64_t a, int64_t b)
{
    // C++ division truncates towards zero, which would put dates before the epoch or before year 0
    // into the wrong period. Here -1 divided by 12 gives -1 instead of 0. The divisor must not be
    // zero.
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d)
{
    // m is 1..12; months past December carry into the year.
    y += FloorDiv(m - 1, 12);
    m = (m - 1) - FloorDiv(m - 1, 12) * 12 + 1;
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last. The lengths of the preceding months then do not depend on leap years.
    y -= (m <= 2);
    int64_t era = FloorDiv(y, 400);
    int64_t yoe = y - era * 400;
    int64_t mp = (m + 9) % 12;
    // The fraction gives the days before month mp counted from March: 0 for March, 155 / 5 = 31
    // for April.
    int64_t doy = (153 * mp + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 Gregorian years have 146097 days, and 719468 days lie between March 1 of year 0 and
    // 1970-01-01. For that date era is 4 and doe 135080, so the result is 584388 + 135080 - 719468
    // = 0.
    return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, for the year and month only. The day of the month is not needed,
// since the callers go on to the start of a year or month.
void CivilFromDays(int64_t z, int64_t *yPtr, int *mPtr)
{
    z += 719468;
    int64_t era = FloorDiv(z, 146097);
    int64_t doe = z - era * 146097;
    // Takes out the leap days passed so far, so that dividing by 365 gives the whole years. Day 0
    // has doe = 135080, and (135080 - 92 + 3) / 365 is 369, which with era 4 and the January
    // correction makes 1970.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *yPtr = yoe + era * 400 + (m <= 2);
    *mPtr = m;
}

// Floors, so that one second before the epoch falls on day -1 and not day 0. The value must be
// finite and fit 64 bits; TimeAxis checks the limits before it gets here.
int64_t DayOf(double t)
{
    return static_cast<int64_t>(std::floor(t / kSecondsPerDay));
}

int64_t YearOf(double t)
{
    int64_t y;
    int m;
    CivilFromDays(DayOf(t), &y, &m);
    return y;
}

// Months since January of year 0 for the month holding T.
int64_t MonthIndexOf(double t)
{
    int64_t y;
    int m;
    CivilFromDays(DayOf(t), &y, &m);
    return y * 12 + (m - 1);
}

double YearStart(int64_t year)
{
    return static_cast<double>(DaysFromCivil(year, 1, 1)) * kSecondsPerDay;
}

// The inverse of MonthIndexOf for the first of a month: index 23640 is 1970 * 12, hence January
// 1970 and time 0. Callers can add months to an index without handling the turn of the year.
double MonthStart(int64_t monthIndex)
{
    int64_t y = FloorDiv(monthIndex, 12);
    int64_t m = monthIndex - y * 12 + 1;
    return static_cast<double>(DaysFromCivil(y, m, 1)) * kSecondsPerDay;
}

// Weekday of the day holding T: 0 Sunday .. 6 Saturday (1970-01-01 was a
// Thursday).
int WeekdayOf(double t)
{
    // The remainder is negative for days before 1970, hence the added 7. The 4 makes day 0 a
    // Thursday; day -1 gives (-1 + 7 + 4) % 7 = 3, a Wednesday.
    return static_cast<int>((DayOf(t) % 7 + 7 + 4) % 7);
}

void SetTimeSweep(Kez_Axis *axisPtr, int units, double initial, double step,
                  int count, const char *format, int yearStep,
                  int64_t first)
{
    if (!(axisPtr->flags & AXIS_AUTO_MAJOR)) {
        return;
    }
    TickSweep *sweepPtr = &axisPtr->majorSweep;
    sweepPtr->kind = TICK_SWEEP_TIME;
    sweepPtr->timeUnits = units;
    sweepPtr->initial = initial;
    sweepPtr->step = step;
    sweepPtr->count = std::clamp(count, 0, MAXTICKS);
    sweepPtr->format = format;
    sweepPtr->yearStep = yearStep;
    // Year or month index of the first tick, for the calendar units.
    sweepPtr->year = static_cast<int>(
        std::clamp<int64_t>(first, INT_MIN / 2, INT_MAX / 2));
    sweepPtr->month = 0;
    // For years and months MajorTimeValue counts from this index and not from initial, so it has
    // to match the first tick. The fixed-length units pass 0 and do not use it.
    sweepPtr->dayCount = first;
}

// Here alow and ahigh are the outermost ticks. Each end is decided separately, so one may lie on
// its tick while the other stays at the limit given.
void SetTimeRange(Kez_Axis *axisPtr, double low, double high, double alow,
                  double ahigh)
{
    if (IsLoose(axisPtr->looseMin, axisPtr->reqMin)) {
        low = alow;
    }
    if (IsLoose(axisPtr->looseMax, axisPtr->reqMax)) {
        high = ahigh;
    }
    SetRange(&axisPtr->axisRange, low, high);
}

// Linear ticks on whole seconds (or the step given), for spans up to two
// minutes.
void SecondsAxis(Kez_Axis *axisPtr, double low, double high, double span)
{
    double step;
    if (axisPtr->reqStep > 0.0) {
        step = axisPtr->reqStep;
        while (span <= 2.0 * step && step > 0.0) {
            step *= 0.5;
        }
    } else {
        // The fraction of the span is dropped before a nice number is sought: 45.7 seconds with 5
        // ticks wanted becomes 45, then 50, and a step of 10.
        step = NiceNum(NiceNum(std::trunc(span), true) /
                           axisPtr->reqNumMajorTicks,
                       false);
    }
    double alow, ahigh;
    int count;
    if (!AlignSweep(low, high, &step, &alow, &ahigh, &count)) {
        LinearAxis(axisPtr, low, high);
        return;
    }
    SetTimeSweep(axisPtr, TICK_UNITS_SECONDS, alow, step, count, "%H:%M:%s",
                 1, 0);
    SetTimeRange(axisPtr, low, high, alow, ahigh);
    // The minor count depends on the number of major ticks, so this must follow SetTimeSweep.
    LinearMinorSweep(axisPtr);
}

// Chooses the unit by the length of the span, testing from years down to fractions of a second, so
// a branch may rely on the earlier thresholds having failed. The branches down to minutes align
// both ends to their unit, then set the major sweep, the range and the minor sweep.
void TimeAxis(Kez_Axis *axisPtr, double low, double high)
{
    double span = high - low;
    if (!(span > 0.0)) {
        return;     // The sweeps stay as they were.
    }
    // The calendar helpers cast to integers, so the limits must be checked before any of them is
    // called.
    if (!(low >= kTimeMin && high <= kTimeMax)) {
        LinearAxis(axisPtr, low, high);
        return;
    }
    int divisions = axisPtr->reqNumMajorTicks;
    // The thresholds are in seconds: 547.5 days for years, then 63 days for months, 14 days for
    // weeks, 2 days for days, 2 hours for hours and 2 minutes for minutes.
    if (span > 47304000.0) {
        // Years.
        int64_t yLow = YearOf(low);
        int64_t yHigh = YearOf(high + 31535999.0);
        int64_t y = yHigh - yLow;
        if (y > 10) {
            double stepY = NiceNum(NiceNum(static_cast<double>(y), true) /
                                       divisions,
                                   false);
            // Calendar steps have to be whole years, and at least one, because s is an integer
            // divisor below.
            stepY = std::max(1.0, std::round(stepY));
            while (static_cast<double>(y) / stepY > MAXTICKS - 3) {
                stepY = NextNiceStep(stepY);
            }
            int64_t s = static_cast<int64_t>(stepY);
            int64_t first = FloorDiv(yLow, s) * s;
            // Negating before and after FloorDiv rounds up. For 1903 to 1998 with a step of 20,
            // first is 1900, last is 2000 and the count is 6.
            int64_t last = -FloorDiv(-yHigh, s) * s;
            int count = static_cast<int>((last - first) / s + 1);
            SetTimeSweep(axisPtr, TICK_UNITS_YEARS, YearStart(first), stepY,
                         count, "%Y", 3, first);
            SetTimeRange(axisPtr, low, high, YearStart(first),
                         YearStart(last));
            // Short steps get a minor tick at each year between the major ones, 4 for a step of 5;
            // longer ones get a single tick half way, at 10 years for a step of 20.
            if (s <= 5) {
                SetMinorSweep(axisPtr, TICK_SWEEP_TIME, 1.0,
                              static_cast<int>(s - 1), TICK_UNITS_YEARS);
            } else {
                SetMinorSweep(axisPtr, TICK_SWEEP_TIME,
                              static_cast<double>(s / 2), 1,
                              TICK_UNITS_YEARS);
            }
        } else {
            SetTimeSweep(axisPtr, TICK_UNITS_YEARS, YearStart(yLow), 1.0,
                         static_cast<int>(y + 1), "%Y", (y <= 5) ? 1 : 2,
                         yLow);
            SetTimeRange(axisPtr, low, high, YearStart(yLow),
                         YearStart(yHigh));
            // Monthly minor ticks; half years when the span is longer.
            if (y <= 5) {
                SetMinorSweep(axisPtr, TICK_SWEEP_TIME, 1.0, 11,
                              TICK_UNITS_MONTHS);
            } else {
                SetMinorSweep(axisPtr, TICK_SWEEP_TIME, 6.0, 1,
                              TICK_UNITS_MONTHS);
            }
        }
    } else if (span > 5443200.0) {
        // Months.
        int64_t mLow = MonthIndexOf(low);
        int64_t mHigh = MonthIndexOf(high + 2591999.0);
        SetTimeSweep(axisPtr, TICK_UNITS_MONTHS, MonthStart(mLow), 1.0,
                     static_cast<int>(mHigh - mLow + 1), "%h\n%Y", 1, mLow);
        SetTimeRange(axisPtr, low, high, MonthStart(mLow), MonthStart(mHigh));
        // A month has at most five Sundays after its first day. The count is that upper bound, and
        // MinorValue ends the series early where the next month begins sooner.
        SetMinorSweep(axisPtr, TICK_SWEEP_TIME, kSecondsPerWeek, 5,
                      TICK_UNITS_WEEKS);
    } else if (span > 1209600.0) {
        // Weeks, from Sundays.
        double alow = static_cast<double>(DayOf(low) - WeekdayOf(low)) *
                      kSecondsPerDay;
        // A week less one second carries high into the next week unless it is already midnight on
        // a Sunday, which then stays the last tick.
        double h = high + 604799.0;
        double ahigh =
            static_cast<double>(DayOf(h) - WeekdayOf(h)) * kSecondsPerDay;
        int count = static_cast<int>(std::round((ahigh - alow) /
                                                kSecondsPerWeek)) + 1;
        SetTimeSweep(axisPtr, TICK_UNITS_WEEKS, alow, kSecondsPerWeek, count,
                     "%h %d", 1, 0);
        SetTimeRange(axisPtr, low, high, alow, ahigh);
        SetMinorSweep(axisPtr, TICK_SWEEP_TIME, kSecondsPerDay, 6,
                      TICK_UNITS_DAYS);
    } else if (span > 172800.0) {
        // Days, from midnight.
        double alow = static_cast<double>(DayOf(low)) * kSecondsPerDay;
        double ahigh =
            static_cast<double>(DayOf(high + 86399.0)) * kSecondsPerDay;
        int count = static_cast<int>(std::round((ahigh - alow) /
                                                kSecondsPerDay)) + 1;
        SetTimeSweep(axisPtr, TICK_UNITS_DAYS, alow, kSecondsPerDay, count,
                     "%h %d", 1, 0);
        SetTimeRange(axisPtr, low, high, alow, ahigh);
        // For hours and minutes the count is the number of equal parts and the step is unused. The
        // last part ends on the next major tick, where MinorValue stops, so 2 parts give one tick,
        // at noon.
        SetMinorSweep(axisPtr, TICK_SWEEP_TIME, 0.0, 2, TICK_UNITS_HOURS);
    } else if (span > 7200.0) {
        // Hours.
        double alow = std::floor(low / 3600.0) * 3600.0;
        double ahigh = std::ceil(high / 3600.0) * 3600.0;
        double h = (ahigh - alow) / 3600.0;
        // Each of these steps divides a day evenly, so the ticks fall on the same hours every day.
        // From 05:20 to 23:10 there are 19 whole hours, the step is 4 hours, and the ticks run
        // from 04:00 to 24:00, six in all.
        double step = (h < 7) ? 3600.0 : (h < 13) ? 7200.0
                      : (h < 25) ? 14400.0 : (h < 36) ? 21600.0 : 28800.0;
        alow = std::floor(alow / step) * step;
        ahigh = std::ceil(ahigh / step) * step;
        int count = static_cast<int>((ahigh - alow) / step + 1.0);
        SetTimeSweep(axisPtr, TICK_UNITS_HOURS, alow, step, count,
                     "%H:%M\n%h %d", 1, 0);
        SetTimeRange(axisPtr, low, high, alow, ahigh);
        // Four parts, hence three minor ticks: every 15 minutes when the major step is one hour.
        SetMinorSweep(axisPtr, TICK_SWEEP_TIME, 0.0, 4, TICK_UNITS_MINUTES);
    } else if (span > 120.0) {
        // Minutes.
        double alow = std::floor(low / 60.0) * 60.0;
        double ahigh = std::ceil(high / 60.0) * 60.0;
        double m = (ahigh - alow) / 60.0;
        double nm = NiceNum(m, true);
        double step = NiceNum(nm / divisions, false) * 60.0;
        // Nice numbers are sought in minutes, so the step is converted before and after. The bound
        // of MAXTICKS - 1 intervals leaves a place for the closing tick counted below.
        while (step > 0.0 && nm / (step / 60.0) > MAXTICKS - 1) {
            step = NextNiceStep(step / 60.0) * 60.0;
        }
        if (!(step > 0.0)) {
            LinearAxis(axisPtr, low, high);
            return;
        }
        alow = std::floor(alow / step) * step;
        ahigh = std::ceil(ahigh / step) * step;
        int count = static_cast<int>(nm / (step / 60.0)) + 1;
        SetTimeSweep(axisPtr, TICK_UNITS_MINUTES, alow, step, count, "%H:%M",
                     1, 0);
        SetTimeRange(axisPtr, low, high, alow, ahigh);
        SetMinorSweep(axisPtr, TICK_SWEEP_TIME, 0.0,
                      BoundMinorCount(axisPtr->reqNumMinorTicks, count),
                      TICK_UNITS_MINUTES);
    } else if (span > 2.0) {
        SecondsAxis(axisPtr, low, high, span);
    } else {
        // Fractions of a second: linear ticks labelled as seconds.
        LinearAxis(axisPtr, low, high);
        // LinearAxis has already set the range and both sweeps; only the kind and units change, so
        // that MakeLabel prints the seconds within the minute. MajorTimeValue handles these units
        // in its default branch, on multiples of the step.
        if (axisPtr->flags & AXIS_AUTO_MAJOR) {
            axisPtr->majorSweep.kind = TICK_SWEEP_TIME;
            axisPtr->majorSweep.timeUnits = TICK_UNITS_SUBSECONDS;
            axisPtr->majorSweep.format = nullptr;
        }
    }
}

void ResetAxis(Kez_Graph *graphPtr, Kez_Axis *axisPtr)
{
    double lo = axisPtr->valueRange.min, hi = axisPtr->valueRange.max;
    double reqMin = axisPtr->reqMin, reqMax = axisPtr->reqMax;
    bool isLog = (axisPtr->scale == AXIS_SCALE_LOG);
    // Two requests that contradict each other are both dropped, and the axis follows the data. The
    // fields of the axis keep what the user gave, as only the local copies change.
    if (!std::isnan(reqMin) && !std::isnan(reqMax) && reqMin >= reqMax) {
        reqMin = reqMax = kNaN;
    }
    // A logarithmic axis cannot start or end at zero or below, so such a request counts as none.
    // The comparisons are false for NaN and leave it as it is.
    if (isLog) {
        if (reqMin <= 0.0) {
            reqMin = kNaN;
        }
        if (reqMax <= 0.0) {
            reqMax = kNaN;
        }
    }
    // Still the value Kez_ResetAxes put in, so no element supplied a lower extent. A requested
    // limit takes its place, or else 0, or 0.001 on a log scale.
    if (lo == DBL_MAX) {
        lo = !std::isnan(reqMin) ? reqMin : (isLog ? 0.001 : 0.0);
    }
    if (hi == -DBL_MAX) {
        hi = !std::isnan(reqMax) ? reqMax : 1.0;
    }
    // A single value gets a unit interval about it: 5 becomes 4.5 to 5.5. The ends can be reversed
    // when one of them is a default: a requested minimum of 20 without data meets a high of 1,
    // which is then raised to 22.
    if (lo == hi) {
        lo -= 0.5;
        hi += 0.5;
    } else if (lo > hi) {
        hi = (lo == 0.0) ? 1.0 : lo + 0.1 * std::fabs(lo);
    }
    SetRange(&axisPtr->valueRange, lo, hi);

    double min = lo, max = hi;
    if (!std::isnan(reqMin)) {
        min = reqMin;
    }
    if (!std::isnan(reqMax)) {
        max = reqMax;
    }
    // A single requested limit may lie beyond all the data. The requested end is kept and the
    // other moved past it: a maximum of 5 with data from 10 gives a minimum of 4.5.
    if (max < min) {
        if (std::isnan(reqMin)) {
            min = max - 0.1 * std::fabs(max);
        } else if (std::isnan(reqMax)) {
            max = min + 0.1 * std::fabs(max);
        }
    }
    if (!(max > min)) {
        // A tenth of zero moves nothing: keep a range to map through.
        max = min + ((min == 0.0) ? 1.0 : 0.1 * std::fabs(min));
    }
    // Shows a window of fixed width autoRange, unless the user requested a limit. With min 0,
    // autoRange 100, shiftBy 25 and data up to 130, the new maximum is 150 and the window 50 to
    // 150. Rounding up to shiftBy makes it move in jumps instead of with every new value. With
    // shiftBy zero it stays at min.
    if (axisPtr->autoRange > 0.0 && std::isnan(reqMin) &&
        std::isnan(reqMax)) {
        if (axisPtr->shiftBy < 0.0) {
            axisPtr->shiftBy = 0.0;
        }
        double newMax = min + axisPtr->autoRange;
        if (max >= newMax) {
            if (axisPtr->shiftBy > 0.0) {
                newMax = std::ceil(max / axisPtr->shiftBy) * axisPtr->shiftBy;
            }
            min = newMax - axisPtr->autoRange;
        }
        max = newMax;
    }
    // Compared with the previous reset, so the axis is marked changed only when its limits really
    // moved. The flag is only added here, so one set earlier also reaches the CACHE_DIRTY test at
    // the end.
    if (min != axisPtr->prevMin || max != axisPtr->prevMax) {
        axisPtr->flags |= AXIS_DIRTY;
        axisPtr->prevMin = min;
        axisPtr->prevMax = max;
    }
    axisPtr->min = min;
    axisPtr->max = max;

    // Scroll limits only narrow what the scale functions get; axisPtr->min and max keep the whole
    // range.
    double low = min, high = max;
    if (!std::isnan(axisPtr->scrollMin)) {
        low = std::max(min, axisPtr->scrollMin);
    }
    if (!std::isnan(axisPtr->scrollMax)) {
        high = std::min(max, axisPtr->scrollMax);
    }
    switch (axisPtr->scale) {
    case AXIS_SCALE_LOG: LogAxis(axisPtr, low, high); break;
    case AXIS_SCALE_TIME: TimeAxis(axisPtr, low, high); break;
    default: LinearAxis(axisPtr, low, high); break;
    }
    // An axis without a margin does not touch the graph's cache flag, even when its range changed.
    if (axisPtr->margin != nullptr && (axisPtr->flags & AXIS_DIRTY)) {
        graphPtr->flags |= CACHE_DIRTY;
    }
}

/*
 * Iteration helpers of the time units.
 */

double MajorTimeValue(const TickSweep *sweepPtr, int i)
{
    switch (sweepPtr->timeUnits) {
    // Years and months differ in length, so each tick is computed from its calendar index. Adding
    // a fixed number of seconds would drift off the first of the month.
    case TICK_UNITS_YEARS:
        return YearStart(sweepPtr->dayCount +
                         static_cast<int64_t>(i) *
                             static_cast<int64_t>(sweepPtr->step));
    case TICK_UNITS_MONTHS:
        return MonthStart(sweepPtr->dayCount + i);
    case TICK_UNITS_WEEKS:
    case TICK_UNITS_DAYS:
    case TICK_UNITS_HOURS:
    case TICK_UNITS_MINUTES:
        return sweepPtr->initial + i * sweepPtr->step;
    default:
        // Computes from the index and snaps to a whole multiple of the step, so rounding errors do
        // not add up along the axis.
        return std::round((i * sweepPtr->step + sweepPtr->initial) /
                          sweepPtr->step) *
               sweepPtr->step;
    }
}

// The minor time tick I (from 0) after the major tick INITIAL.
double MinorTimeValue(const TickSweep *sweepPtr, int i)
{
    double t = sweepPtr->initial;
    switch (sweepPtr->timeUnits) {
    // Uses i + 1 since the major tick itself is not a minor one. The year is found again from the
    // time of that tick, because only its time is handed over.
    case TICK_UNITS_YEARS:
        return YearStart(YearOf(t) + static_cast<int64_t>(i + 1) *
                                         static_cast<int64_t>(sweepPtr->step));
    case TICK_UNITS_MONTHS:
        return MonthStart(MonthIndexOf(t) +
                          static_cast<int64_t>(i + 1) *
                              static_cast<int64_t>(sweepPtr->step));
    case TICK_UNITS_WEEKS: {
        // The first Sunday strictly after t; when t is a Sunday itself, that is seven days later.
        double sunday =
            static_cast<double>(DayOf(t) + 7 - WeekdayOf(t)) * kSecondsPerDay;
        return sunday + i * kSecondsPerWeek;
    }
    case TICK_UNITS_DAYS:
        return t + (i + 1) * sweepPtr->step;
    default:    // Hours and minutes divide the interval evenly.
        return t + (i + 1) * (sweepPtr->range / sweepPtr->count);
    }
}

// Computes the tick at the current index, or gives NaN and false at the end of the series. The
// index is left alone, as FirstMinorTick and NextMinorTick move it.
bool MinorValue(TickSweep *sweepPtr, double *valuePtr)
{
    int i = sweepPtr->index;
    if (i >= sweepPtr->count || i >= 100000000) {
        *valuePtr = kNaN;
        return false;
    }
    double v;
    switch (sweepPtr->kind) {
    case TICK_SWEEP_LOG:
        if (i >= 8) {
            *valuePtr = kNaN;
            return false;
        }
        // Between the exponents 2 and 3 the first minor tick is 2.301, which stands for 200.
        v = sweepPtr->initial + sweepPtr->range * logTable[i];
        break;
    case TICK_SWEEP_LIST:
        // The values of a user's minor list are fractions of the major interval, so one list
        // serves every interval.
        v = sweepPtr->initial + sweepPtr->range * sweepPtr->values[i];
        break;
    case TICK_SWEEP_TIME:
        v = MinorTimeValue(sweepPtr, i);
        // Calendar minor ticks end at the next major tick.
        if (!(v < sweepPtr->initial + sweepPtr->range)) {
            *valuePtr = kNaN;
            return false;
        }
        break;
    default:
        v = sweepPtr->initial + sweepPtr->step * (i + 1) * sweepPtr->range;
        break;
    }
    *valuePtr = v;
    return true;
}

} // namespace

namespace kezaxis {

// Starts the series; NextMajorTick continues it until it returns false with NaN. The position is
// kept in the sweep itself, so two loops over the same sweep would disturb each other.
bool FirstMajorTick(TickSweep *sweepPtr, double *valuePtr)
{
    sweepPtr->index = 0;
    // On a time sweep this is the year or month index of the first tick, set by SetTimeSweep, and
    // must survive repeated iterations.
    sweepPtr->dayCount = (sweepPtr->kind == TICK_SWEEP_TIME)
                             ? sweepPtr->dayCount
                             : 0;
    if (sweepPtr->count <= 0) {
        *valuePtr = kNaN;
        return false;
    }
    switch (sweepPtr->kind) {
    case TICK_SWEEP_LIST:
        *valuePtr = sweepPtr->values[0];
        break;
    case TICK_SWEEP_TIME:
        *valuePtr = MajorTimeValue(sweepPtr, 0);
        break;
    default:
        *valuePtr = sweepPtr->initial;
        break;
    }
    return true;
}

bool NextMajorTick(TickSweep *sweepPtr, double *valuePtr)
{
    sweepPtr->index++;
    int i = sweepPtr->index;
    if (i >= sweepPtr->count) {
        *valuePtr = kNaN;
        return false;
    }
    switch (sweepPtr->kind) {
    case TICK_SWEEP_LIST:
        *valuePtr = sweepPtr->values[i];
        break;
    case TICK_SWEEP_TIME:
        *valuePtr = MajorTimeValue(sweepPtr, i);
        break;
    default:
        *valuePtr = std::round((i * sweepPtr->step + sweepPtr->initial) /
                               sweepPtr->step) *
                    sweepPtr->step;
        break;
    }
    return true;
}

// Starts the minor ticks between the neighbouring major ticks t and t2. Both ends are stored in
// the sweep, so the same minor sweep is used again for one interval after another.
bool FirstMinorTick(TickSweep *minorPtr, double t, double t2,
                    double *valuePtr)
{
    minorPtr->initial = t;
    minorPtr->range = t2 - t;
    minorPtr->index = 0;
    return MinorValue(minorPtr, valuePtr);
}

bool NextMinorTick(TickSweep *minorPtr, double *valuePtr)
{
    minorPtr->index++;
    return MinorValue(minorPtr, valuePtr);
}

// Makes the label of one major tick, with the text from the user's command if there is one,
// otherwise by the scale. The caller owns the result, a single block that Kez_Free releases.
// Position and size are only placeholders here.
TickLabel *MakeLabel(Kez_Axis *axisPtr, double value)
{
    Kez_Graph *graphPtr = axisPtr->obj.graphPtr;
    char buffer[200];
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    const char *text = buffer;
    buffer[0] = '\0';
    if (axisPtr->formatCmd != nullptr && !Tcl_InterpDeleted(graphPtr->interp)) {
        Tcl_Interp *interp = graphPtr->interp;
        // Labels may be made while a Tcl command is under way; its result and error state are put
        // back afterwards.
        Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
        // The arguments are appended to a copy, since the option's own list would otherwise grow
        // with each label.
        Tcl_Obj *cmdObjPtr = Tcl_DuplicateObj(axisPtr->formatCmd);
        Tcl_IncrRefCount(cmdObjPtr);
        Tcl_ListObjAppendElement(
            interp, cmdObjPtr,
            Tcl_NewStringObj((graphPtr->tkwin != nullptr)
                                 ? Tk_PathName(graphPtr->tkwin)
                                 : "",
                             -1));
        Tcl_ListObjAppendElement(interp, cmdObjPtr, Tcl_NewDoubleObj(value));
        // The command may delete the interpreter; this keeps its memory valid until the release
        // below.
        Tcl_Preserve(interp);
        // A command that deleted the interpreter has no one to tell.
        if (Tcl_EvalObjEx(interp, cmdObjPtr, TCL_EVAL_GLOBAL) != TCL_OK &&
            !Tcl_InterpDeleted(interp)) {
            Tcl_BackgroundException(interp, TCL_ERROR);
        }
        // The result has to be copied before the saved state is restored, because that replaces
        // it.
        Tcl_DStringAppend(&ds, Tcl_GetStringResult(interp), -1);
        Tcl_DecrRefCount(cmdObjPtr);
        Tcl_RestoreInterpState(interp, state);
        Tcl_Release(interp);
        text = Tcl_DStringValue(&ds);
    } else if (axisPtr->scale == AXIS_SCALE_LOG) {
        // The value is already an exponent, so 2 prints as 1E2, and the arithmetic is that of a
        // floor above -1. Larger magnitudes might not fit an int and are printed as doubles.
        if (std::fabs(value) < 1e9) {
            snprintf(buffer, sizeof(buffer), "1E%d",
                     static_cast<int>(value + 1.0) - 1);
        } else {
            snprintf(buffer, sizeof(buffer), "1E%.15G", value);
        }
    } else if (axisPtr->scale == AXIS_SCALE_TIME &&
               axisPtr->majorSweep.kind == TICK_SWEEP_TIME) {
        const TickSweep *sweepPtr = &axisPtr->majorSweep;
        if (sweepPtr->format != nullptr) {
            Kez_DateTime date;
            Kez_SecondsToDate(value, &date);
            Kez_FormatDate(&date, sweepPtr->format, &ds);
            text = Tcl_DStringValue(&ds);
        } else if (sweepPtr->timeUnits == TICK_UNITS_SUBSECONDS) {
            // Keeps only the seconds within the minute. The remainder is negative before the
            // epoch, so -0.5 becomes 59.5. Snapping to the step then removes the noise that a
            // large time value leaves in its fraction.
            double v = std::fmod(value, 60.0);
            if (v < 0.0) {
                v += 60.0;
            }
            if (sweepPtr->step > 0.0) {
                v = std::round(v / sweepPtr->step) * sweepPtr->step;
            }
            snprintf(buffer, sizeof(buffer), "%.*G", 15, v);
        } else {
            snprintf(buffer, sizeof(buffer), "%.*G", 15, value);
        }
    } else {
        // Fifteen digits hide binary rounding noise: 0.30000000000000004 prints as 0.3.
        snprintf(buffer, sizeof(buffer), "%.*G", 15, value);
    }
    size_t length = strlen(text);
    auto *labelPtr = static_cast<TickLabel *>(
        Kez_AssertMalloc(sizeof(TickLabel) + length));
    labelPtr->anchorPos.x = labelPtr->anchorPos.y = -1000.0;
    labelPtr->width = labelPtr->height = 0;
    memcpy(labelPtr->string, text, length + 1);
    // The text may point into this string, so it is freed only after the copy.
    Tcl_DStringFree(&ds);
    return labelPtr;
}

// Frees the labels before the chain is reset, since its links are how they are reached here.
// Calling it on an empty chain is harmless.
void FreeTickLabels(Kez_Axis *axisPtr)
{
    for (Kez_ChainLink *link = axisPtr->tickLabels.head; link != nullptr;
         link = link->next) {
        Kez_Free(link->clientData);
    }
    Kez_Chain_Reset(&axisPtr->tickLabels);
}

} // namespace kezaxis

/*
 * Recomputes the range and ticks of every axis from the element extents
 * and the axis options; clears RESET_AXES and asks for layout, geometry,
 * mapping and a full redraw.
 */
extern "C" void Kez_ResetAxes(Kez_Graph *graphPtr)
{
    // Runs before the extents are collected below. Both hooks are optional; without
    // elementsExtents the axes keep their starting values and ResetAxis gives them default ranges.
    if (kezGraphHooks.initBarGroups != nullptr) {
        kezGraphHooks.initBarGroups(graphPtr);
    }
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&graphPtr->axes.table,
                                                  &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        auto *axisPtr = static_cast<Kez_Axis *>(Kez_GetHashValue(hPtr));
        // Starts the extents reversed, so that the first value can replace both ends. An end that
        // is still at this value afterwards tells ResetAxis that the axis had no data.
        axisPtr->min = axisPtr->valueRange.min = DBL_MAX;
        axisPtr->max = axisPtr->valueRange.max = -DBL_MAX;
    }
    if (kezGraphHooks.elementsExtents != nullptr) {
        kezGraphHooks.elementsExtents(graphPtr);
    }
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&graphPtr->axes.table,
                                                  &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        // A second pass, because several elements may share an axis and its extents must be
        // complete before its range is fixed.
        ResetAxis(graphPtr, static_cast<Kez_Axis *>(Kez_GetHashValue(hPtr)));
    }
    graphPtr->flags &= ~RESET_AXES;
    graphPtr->flags |= MAP_ALL | LAYOUT_NEEDED | GET_AXIS_GEOMETRY |
                       REDRAW_WORLD;
}

/* Whether VALUE lies inside the range (within a double's precision). */
extern "C" int Kez_InRange(double value, AxisRange *rangePtr)
{
    if (rangePtr->range < DBL_EPSILON) {
        return std::fabs(rangePtr->max - value) >= DBL_EPSILON;
    }
    // Maps the range to 0 to 1, so the tolerance grows with the width of the range. A NaN value
    // fails both comparisons and counts as outside.
    double norm = (value - rangePtr->min) * rangePtr->scale;
    return (norm >= -DBL_EPSILON) && ((norm - 1.0) <= DBL_EPSILON);
}
