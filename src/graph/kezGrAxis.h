/*
 * kezGrAxis.h --
 *
 *	Axes of the plotting widgets: the axis record with its tick series,
 *	grids and tick labels; the option and switch records other
 *	components use to hold an axis by name; the margin and axis
 *	commands; range and tick computation; the layout of margins and
 *	plot area; the data-to-pixel mappings; and the drawing and
 *	PostScript of axes, grids and limits texts.
 */

#ifndef KEZ_GR_AXIS_H
#define KEZ_GR_AXIS_H

#include <stdint.h>
#include <tcl.h>
#include <tk.h>

#include "kezBg.h"
#include "kezChain.h"
#include "kezConfig.h"
#include "kezFont.h"
#include "kezGrMisc.h"
#include "kezHash.h"
#include "kezPalette.h"
#include "kezPs.h"
#include "kezSwitch.h"
#include "kezText.h"
#include "kezGraph.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Most major ticks one axis labels; wider sweeps are coarsened. */
#define MAXTICKS 10001

/* Axis flags. */
#define AXIS_HIDDEN          0x1
#define AXIS_DELETE_PENDING  0x2     /* deleted but still held */
/* 0x4 and 0x8 are private to the axis units (the create operation's own
 * hold, a scroll command waiting for idle time). */
#define AXIS_PALETTE_CHANGED 0x10
#define AXIS_DIRTY           0x20    /* configured or limits changed */
#define AXIS_ACTIVE          0x40
#define AXIS_AUTO_MAJOR      0x10000 /* no -majorticks list */
#define AXIS_AUTO_MINOR      0x20000 /* no -minorticks list */
#define AXIS_GRID            0x80000
#define AXIS_GRIDMINOR       0x100000
#define AXIS_SHOWTICKS       0x200000
#define AXIS_EXTERIOR        0x400000 /* ticks point out of the plot */
#define AXIS_CHECK_LIMITS    0x800000

/* Scales. */
#define AXIS_SCALE_LINEAR 0
#define AXIS_SCALE_LOG    1
#define AXIS_SCALE_TIME   2

/* Loose modes of each end. */
#define AXIS_TIGHT  0
#define AXIS_LOOSE  1
#define AXIS_ALWAYS_LOOSE 2

/* Kinds of tick sweep. */
#define TICK_SWEEP_LINEAR 0
#define TICK_SWEEP_LOG    1
#define TICK_SWEEP_TIME   2
#define TICK_SWEEP_LIST   3

/* Time units of a time sweep. */
#define TICK_UNITS_NONE     0
#define TICK_UNITS_YEARS    1
#define TICK_UNITS_MONTHS   2
#define TICK_UNITS_WEEKS    3
#define TICK_UNITS_DAYS     4
#define TICK_UNITS_HOURS    5
#define TICK_UNITS_MINUTES  6
#define TICK_UNITS_SECONDS  7
#define TICK_UNITS_SUBSECONDS 8

/* A range in data units (log scale: exponents); scale = 1 / range. */
typedef struct {
    double min, max, range, scale;
} AxisRange;

/* One series of ticks; index, dayCount, month and year are the state of
 * an iteration in progress. */
typedef struct {
    double initial;         /* First tick (time scales: seconds). */
    double step;
    double range;
    int kind;               /* TICK_SWEEP_* */
    int64_t dayCount;       /* Days advanced so far. */
    int count;              /* Number of ticks. */
    int index;
    int leapYear;
    int timeUnits;          /* TICK_UNITS_* */
    int month;
    int year;
    int yearStep;           /* 1, 2 or 3 */
    const char *format;     /* Time format of the labels, static. */
    double *values;         /* Kind list: the user's ticks. */
} TickSweep;

typedef struct {
    Kez_Dashes dashes;
    int lineWidth;
    XColor *color;
    GC gc;
    Kez_Segment2d *segments;
    int numUsed;
    int numAllocated;
} AxisGrid;

/* The label of one major tick; the text is stored after the record. */
typedef struct {
    Kez_Point2d anchorPos;
    unsigned short width, height;
    char string[1];
} TickLabel;

struct Kez_Axis {
    Kez_GraphObj obj;           /* class id 0 none, 1 X, 2 Y, 3 Z */
    unsigned int flags;
    Kez_HashEntry *hashEntry;   /* in the graph's axis table */
    const char *detail;         /* "label", "title" or "line" of a pick */
    int refCount;               /* holders: elements, markers, margins */
    int scale;                  /* AXIS_SCALE_* */
    int decreasing;
    int looseMin, looseMax;
    const char *title;
    int titleAlternate;
    Kez_Point2d titlePos;
    unsigned short titleWidth, titleHeight;
    int lineWidth;
    Tcl_Obj *limitsFormat;
    Kez_TextStyle limitsTextStyle;
    double autoRange, shiftBy;
    int tickLength;
    Tcl_Obj *formatCmd;
    Tcl_Obj *scrollCmdObj;
    int scrollUnits;
    double min, max;
    double reqMin, reqMax, reqScrollMin, reqScrollMax; /* NaN: unset */
    double scrollMin, scrollMax;
    AxisRange valueRange;       /* data range of the last reset */
    AxisRange axisRange;        /* mapped range after tick rounding */
    double prevMin, prevMax;
    double reqStep;
    TickSweep minorSweep;
    AxisGrid minorGrid;
    TickSweep majorSweep;
    AxisGrid majorGrid;
    int reqNumMajorTicks;
    int reqNumMinorTicks;
    int labelOffset;
    Kez_Margin *margin;         /* NULL: in no margin */
    Kez_ChainLink *link;        /* in margin->axes */
    Kez_Segment2d *segments;
    int numSegments;
    Kez_Chain tickLabels;       /* of TickLabel */
    short left, right, top, bottom;
    short width, height;        /* extent across the margin */
    unsigned short maxLabelWidth, maxLabelHeight;
    Kez_Bg normalBg, activeBg;
    XColor *activeFgColor;
    int relief, borderWidth, activeRelief;
    float tickAngle;            /* [0, 360) */
    Kez_Font tickFont;
    int labelAnchor;
    int reqTickAnchor;
    XColor *tickColor;
    GC tickGC, activeTickGC;
    double titleAngle;
    Kez_Font titleFont;
    int titleAnchor;
    int titleJustify;
    XColor *titleColor;
    double screenScale;
    int screenMin, screenRange;
    Kez_Palette palette;
    float weight;
    int colorBarThickness;
    short colorBarX, colorBarY, colorBarWidth, colorBarHeight;
};

/* The x and y axes a data point maps through. */
typedef struct {
    Kez_Axis *x, *y;
} Kez_Axis2d;

/*
 * Axis references held by name.  The option records require class X, Y,
 * Z or any; they find the graph from the widget window.  The switch
 * records require X and Y and take the graph as client data, which the
 * caller stores before each parse.  The field is a Kez_Axis *; the
 * reference counts as a holder and is released by the free procedure.
 */
extern Kez_CustomOption kezXAxisOption;
extern Kez_CustomOption kezYAxisOption;
extern Kez_CustomOption kezZAxisOption;
extern Kez_CustomOption kezAxisOption;
extern Kez_SwitchCustom kezXAxisSwitch;
extern Kez_SwitchCustom kezYAxisSwitch;

/* A double limit: empty unsets it (NaN); otherwise a finite number. */
extern Kez_CustomOption kezLimitOption;

/* Creation, configuration and destruction of the graph's axes. */
int Kez_DefaultAxes(Kez_Graph *graphPtr);
int Kez_ConfigureAxes(Kez_Graph *graphPtr);
void Kez_DestroyAxes(Kez_Graph *graphPtr);
Kez_Axis *Kez_GetFirstAxis(Kez_Chain *chainPtr);
/* Releases one hold on the axis; the last release destroys it. */
void Kez_ReleaseAxis(Kez_Axis *axisPtr);
/* The axis named NAME (not delete-pending), or NULL with a message. */
int Kez_GetAxisFromObj(Tcl_Interp *interp, Kez_Graph *graphPtr,
                       Tcl_Obj *objPtr, Kez_Axis **axisPtrPtr);
/* The class to give axes placed in margin 0 .. 3 (INVERT_XY swaps). */
int Kez_AxisClassOfMargin(Kez_Graph *graphPtr, int marginIndex);
ClientData Kez_MakeAxisTag(Kez_Graph *graphPtr, const char *tagName);
Kez_Axis *Kez_NearestAxis(Kez_Graph *graphPtr, int x, int y);

/* Instance operations: xaxis (margin 0), yaxis (1), x2axis (2), y2axis
 * (3); OBJV[0] is the widget command, OBJV[1] the margin word. */
int Kez_AxisOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int margin,
               int objc, Tcl_Obj *const *objv);
/* The axis operation; OBJV[1] is "axis". */
int Kez_VirtualAxisOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
                      Tcl_Obj *const *objv);

/* Ranges and ticks. */
void Kez_ResetAxes(Kez_Graph *graphPtr);
/* Whether VALUE lies inside the axis's mapped range. */
int Kez_InRange(double value, AxisRange *rangePtr);

/* Layout and mapping. */
void Kez_LayoutGraph(Kez_Graph *graphPtr);
void Kez_GetAxisGeometry(Kez_Graph *graphPtr, Kez_Axis *axisPtr);
void Kez_MapAxes(Kez_Graph *graphPtr);
double Kez_HMap(Kez_Axis *axisPtr, double x);
double Kez_VMap(Kez_Axis *axisPtr, double y);
double Kez_InvHMap(Kez_Axis *axisPtr, double x);
double Kez_InvVMap(Kez_Axis *axisPtr, double y);
Kez_Point2d Kez_Map2D(Kez_Graph *graphPtr, double x, double y,
                      Kez_Axis2d *axesPtr);
Kez_Point2d Kez_InvMap2D(Kez_Graph *graphPtr, double x, double y,
                         Kez_Axis2d *axesPtr);
/* Whether the axis maps to window x (its margin is bottom or top, or,
 * in no margin, it is an x axis, swapped under INVERT_XY). */
int Kez_AxisIsHorizontal(Kez_Axis *axisPtr);

/* Drawing and PostScript. */
void Kez_DrawAxes(Kez_Graph *graphPtr, Drawable drawable);
void Kez_DrawGrids(Kez_Graph *graphPtr, Drawable drawable);
void Kez_DrawAxisLimits(Kez_Graph *graphPtr, Drawable drawable);
void Kez_AxesToPostScript(Kez_Graph *graphPtr, Kez_Ps ps);
void Kez_GridsToPostScript(Kez_Graph *graphPtr, Kez_Ps ps);
void Kez_AxisLimitsToPostScript(Kez_Graph *graphPtr, Kez_Ps ps);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_GR_AXIS_H */
