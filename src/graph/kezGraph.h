/*
 * kezGraph.h --
 *
 *	The plotting widget shared by the graph, barchart, stripchart and
 *	contour commands: the widget record, the header every graph object
 *	(axis, element, marker, legend) begins with, the class numbering,
 *	the four plot margins, the graph flags and the table of hooks
 *	through which the widget reaches its optional components.
 *
 *	The records of the components (axes, elements, pens, markers, the
 *	legend, crosshairs, bar groups, the playback range) are declared by
 *	their own units; this header only names them.  Each of those units
 *	defines its record as "struct Kez_Xxx { ... };" to complete the
 *	forward declarations below.
 */

#ifndef KEZ_GRAPH_H
#define KEZ_GRAPH_H

#include <stdint.h>

#include <tcl.h>
#include <tk.h>

#include "kezBg.h"
#include "kezBind.h"
#include "kezChain.h"
#include "kezConfig.h"
#include "kezHash.h"
#include "kezPs.h"
#include "kezTags.h"
#include "kezText.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Graph types and kinds of graph objects.  The graph types are the ids of
 * their default element kinds.  Ids above KEZ_CID_MARKER_WINDOW have no
 * class name.
 */
typedef enum {
    KEZ_CID_NONE = 0,
    KEZ_CID_AXIS_X = 1,
    KEZ_CID_AXIS_Y = 2,
    KEZ_CID_AXIS_Z = 3,
    KEZ_CID_LEGEND = 4,
    KEZ_CID_ELEM_BAR = 5,               /* Also the barchart type. */
    KEZ_CID_ELEM_CONTOUR = 6,           /* Also the contour type. */
    KEZ_CID_ELEM_LINE = 7,              /* Also the graph type. */
    KEZ_CID_ELEM_STRIP = 8,             /* Also the stripchart type. */
    KEZ_CID_MARKER_BITMAP = 9,
    KEZ_CID_MARKER_IMAGE = 10,
    KEZ_CID_MARKER_LINE = 11,
    KEZ_CID_MARKER_POLYGON = 12,
    KEZ_CID_MARKER_RECTANGLE = 13,
    KEZ_CID_MARKER_TEXT = 14,
    KEZ_CID_MARKER_WINDOW = 15
} Kez_ClassId;

/* Class names by id, 0 to 15 (Kez_GraphClassName reads it). */
extern const char *const kezGraphClassNames[16];

/* Records owned by the component units. */
struct Kez_Axis;
struct Kez_Element;
struct Kez_Pen;
struct Kez_Marker;
struct Kez_Legend;
struct Kez_Crosshairs;
struct Kez_BarGroup;
struct Kez_Playback;
typedef struct Kez_Axis Kez_Axis;
typedef struct Kez_Element Kez_Element;
typedef struct Kez_Pen Kez_Pen;
typedef struct Kez_Marker Kez_Marker;
typedef struct Kez_Legend Kez_Legend;
typedef struct Kez_Crosshairs Kez_Crosshairs;
typedef struct Kez_BarGroup Kez_BarGroup;
typedef struct Kez_Playback Kez_Playback;

typedef struct Kez_Graph Kez_Graph;

/* The header that axes, elements, markers and the legend begin with. */
typedef struct {
    int classId;                /* A Kez_ClassId. */
    const char *name;           /* Owned by the object. */
    const char *className;      /* From Kez_GraphClassName; not owned. */
    Kez_Graph *graphPtr;        /* Owning graph. */
    Tcl_Obj *bindTagsObjPtr;    /* -bindtags, or NULL. */
    int deleted;                /* Non-zero: being deleted, no tags. */
} Kez_GraphObj;

/* Margin sides. */
#define KEZ_MARGIN_BOTTOM 0
#define KEZ_MARGIN_LEFT   1
#define KEZ_MARGIN_TOP    2
#define KEZ_MARGIN_RIGHT  3

/* Margin indices by the role of the axes they hold. */
#define KEZ_MARGIN_X  0
#define KEZ_MARGIN_Y  1
#define KEZ_MARGIN_X2 2
#define KEZ_MARGIN_Y2 3

typedef struct {
    const char *name;           /* "bottom", "left", "top" or "right". */
    short width;
    short height;
    short axesOffset;           /* Size across the margin's side. */
    short axesTitleLength;      /* Longest axis title extent. */
    short maxTickWidth;
    short maxTickHeight;
    int numShownAxes;
    Kez_Chain *axes;            /* Of Kez_Axis; made by Kez_DefaultAxes. */
    int side;                   /* KEZ_MARGIN_BOTTOM .. KEZ_MARGIN_RIGHT */
    short stackPosition;        /* Running stack position while placing. */
    short axisOffset;           /* Running axis offset while placing. */
} Kez_Margin;

/* Graph flags. */
#define REDRAW_PENDING     0x4
#define GRAPH_FOCUS        0x80
#define MAP_ALL            0x100
#define LAYOUT_NEEDED      0x200
#define RESET_AXES         0x400
#define GET_AXIS_GEOMETRY  0x800
#define REDRAW_WORLD       0x1000
#define CACHE_DIRTY        0x4000
#define MAP_VISIBLE        0x10000
#define DOUBLE_BUFFER      0x40000
#define CACHE_ELEMENTS     0x80000
#define STACK_AXES         0x100000
#define INVERT_XY          0x200000
#define STRETCH_TO_FIT     0x400000

/* A change that can alter the axes. */
#define RESET_WORLD (MAP_ALL | RESET_AXES | GET_AXIS_GEOMETRY | REDRAW_WORLD)

/* Graph-type option bits (Kez_GraphType) selecting component table rows. */
#define KEZ_GRAPH_TYPE_LINE    0x200
#define KEZ_GRAPH_TYPE_STRIP   0x400
#define KEZ_GRAPH_TYPE_BAR     0x800
#define KEZ_GRAPH_TYPE_CONTOUR 0x1000

/* Bar modes (-barmode). */
#define KEZ_BARS_INFRONT 0
#define KEZ_BARS_STACKED 1
#define KEZ_BARS_ALIGNED 2
#define KEZ_BARS_OVERLAP 3

/*
 * The widget record.  Strings and script values are owned through the
 * option engine unless said otherwise.
 */
struct Kez_Graph {
    unsigned int flags;                 /* Graph flags above. */
    Tcl_Interp *interp;
    Tk_Window tkwin;                    /* NULL once the window is gone. */
    Display *display;
    Tcl_Command cmdToken;
    const char *data;                   /* -data */
    Tk_Cursor cursor;                   /* -cursor */
    int inset;                          /* borderWidth + highlightWidth */
    int borderWidth;
    int relief;
    Kez_Bg normalBg;                    /* -background */
    int highlightWidth;
    XColor *highlightBgColor;
    XColor *highlightColor;
    const char *title;
    short titleX, titleY;               /* Set by the layout. */
    short titleWidth, titleHeight;      /* Only the height is measured. */
    Kez_TextStyle titleTextStyle;       /* -foreground, -font, -justify */
    const char *takeFocus;
    Kez_Axis *focusAxis;
    int reqWidth, reqHeight;            /* -width, -height */
    int reqPlotWidth, reqPlotHeight;    /* 0: automatic */
    int width, height;                  /* Size used by the last layout. */
    Kez_HashTable penTable;             /* Pens by name. */

    struct {
        Kez_Chain *displayList;         /* Drawing order; made by the core. */
        Kez_HashTable table;            /* By name. */
        Kez_HashTable bindTagTable;     /* Shared binding-tag strings. */
        Kez_Tags tags;
    } elements, markers, axes;

    Kez_HashTable dataTables;           /* Shared datatable references. */
    int classId;                        /* Graph type: 5, 6, 7 or 8. */
    Kez_BindTable bindTable;
    int nextMarkerId;                   /* Starts at 1. */
    int axisSpacing;
    Kez_Margin margins[4];              /* By axis role: x, y, x2, y2. */
    Kez_Margin *topMargin, *bottomMargin, *leftMargin, *rightMargin;
    Tcl_Obj *leftVariable, *rightVariable, *topVariable, *bottomVariable;
    int reqLeftMargin, reqRightMargin, reqTopMargin, reqBottomMargin;
    Kez_PageSetup *pageSetup;
    Kez_Legend *legend;
    Kez_Crosshairs *crosshairs;
    int halo;                           /* Nearest-search distance. */
    GC drawGC;                          /* Title colour on the border. */
    int plotBorderWidth;
    int plotRelief;
    Kez_Bg plotBg;                      /* -plotbackground */
    float aspect;
    short left, right, top, bottom;     /* Plot area in window pixels. */
    Kez_Pad xPad;                       /* -plotpadx (left, right) */
    int vRange, vOffset;                /* Mapped vertical range. */
    Kez_Pad yPad;                       /* -plotpady (top, bottom) */
    int hRange, hOffset;                /* Mapped horizontal range. */
    float vScale, hScale;               /* 1/vRange, 1/hRange */
    Pixmap cache;                       /* Element cache, or None. */
    short cacheWidth, cacheHeight;
    Kez_Playback *play;                 /* Owned by the playback unit. */
    float baseline;                     /* -baseline */
    float barWidth;                     /* -barwidth */
    int barMode;                        /* -barmode, KEZ_BARS_* */
    int numBarGroups;
    Kez_HashTable barGroupTable;        /* Bar groups by x value and axis. */
    int maxBarGroupSize;
};

/*
 * Hooks into the optional components.  Each component fills its entries
 * from a file-scope static initializer in its own unit; a NULL entry
 * means the component is absent and the caller skips the call (or, for an
 * operation, fails with a message naming the missing operation).
 */
typedef struct {
    /* Pens. */
    Kez_Pen *(*createPen)(Kez_Graph *graphPtr, const char *penName,
                          Kez_ClassId classId, int objc,
                          Tcl_Obj *const *objv);
    /* The default active pens of the pen kinds that exist. */
    int (*createDefaultPens)(Kez_Graph *graphPtr);
    void (*destroyPens)(Kez_Graph *graphPtr);
    int (*penOp)(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
                 Tcl_Obj *const *objv);

    /* Elements. */
    void (*configureElements)(Kez_Graph *graphPtr);
    void (*destroyElements)(Kez_Graph *graphPtr);
    void (*mapElements)(Kez_Graph *graphPtr);
    void (*drawElements)(Kez_Graph *graphPtr, Drawable drawable);
    void (*drawActiveElements)(Kez_Graph *graphPtr, Drawable drawable);
    void (*elementsToPostScript)(Kez_Graph *graphPtr, Kez_Ps ps);
    void (*activeElementsToPostScript)(Kez_Graph *graphPtr, Kez_Ps ps);
    /* Widens the axes' value ranges by every displayed element's data
     * (skipping hidden ones under -mapelements visible); axis reset. */
    void (*elementsExtents)(Kez_Graph *graphPtr);
    Kez_Element *(*nearestElement)(Kez_Graph *graphPtr, int x, int y);
    /* element, bar, line and strip operations; classId for "create". */
    int (*elementOp)(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
                     Tcl_Obj *const *objv, Kez_ClassId classId);
    /* Element lookup by reference (Kez_GetElement) and its axes. */
    int (*getElement)(Tcl_Interp *interp, Kez_Graph *graphPtr,
                      Tcl_Obj *objPtr, Kez_Element **elemPtrPtr);
    void (*elementAxes)(Kez_Element *elemPtr, Kez_Axis **xAxisPtrPtr,
                        Kez_Axis **yAxisPtrPtr);
    const char *(*makeElementTag)(Kez_Graph *graphPtr, const char *tagName);
    /* Releases the shared datatable references (graph destruction). */
    void (*destroyTableClients)(Kez_Graph *graphPtr);

    /* Bar groups. */
    void (*initBarGroups)(Kez_Graph *graphPtr);
    void (*resetBarGroups)(Kez_Graph *graphPtr);
    void (*destroyBarGroups)(Kez_Graph *graphPtr);

    /* Markers; under: 1 the layer drawn under the elements, 0 above. */
    void (*configureMarkers)(Kez_Graph *graphPtr);
    void (*destroyMarkers)(Kez_Graph *graphPtr);
    void (*mapMarkers)(Kez_Graph *graphPtr);
    void (*drawMarkers)(Kez_Graph *graphPtr, Drawable drawable, int under);
    void (*markersToPostScript)(Kez_Graph *graphPtr, Kez_Ps ps, int under);
    Kez_Marker *(*nearestMarker)(Kez_Graph *graphPtr, int x, int y,
                                 int under);
    int (*markerOp)(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
                    Tcl_Obj *const *objv);
    const char *(*makeMarkerTag)(Kez_Graph *graphPtr, const char *tagName);

    /* Legend. */
    int (*createLegend)(Kez_Graph *graphPtr);
    void (*destroyLegend)(Kez_Graph *graphPtr);
    void (*configureLegend)(Kez_Graph *graphPtr);
    void (*mapLegend)(Kez_Graph *graphPtr, int plotWidth, int plotHeight);
    void (*drawLegend)(Kez_Graph *graphPtr, Drawable drawable);
    void (*legendToPostScript)(Kez_Graph *graphPtr, Kez_Ps ps);
    int (*legendOp)(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
                    Tcl_Obj *const *objv);
    void (*legendEventuallyRedraw)(Kez_Graph *graphPtr);
    int (*legendSite)(Kez_Graph *graphPtr);
    int (*legendX)(Kez_Graph *graphPtr);
    int (*legendY)(Kez_Graph *graphPtr);
    int (*legendWidth)(Kez_Graph *graphPtr);
    int (*legendHeight)(Kez_Graph *graphPtr);
    int (*legendIsHidden)(Kez_Graph *graphPtr);
    int (*legendIsRaised)(Kez_Graph *graphPtr);
    /* An element is being destroyed: drop every legend reference to it. */
    void (*legendRemoveElement)(Kez_Graph *graphPtr, Kez_Element *elemPtr);
    /* The graph's window is being destroyed (the record may outlive it). */
    void (*legendGraphWindowGone)(Kez_Graph *graphPtr);

    /* Playback range. */
    int (*createPlayback)(Kez_Graph *graphPtr);
    void (*destroyPlayback)(Kez_Graph *graphPtr);
    int (*regionOp)(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
                    Tcl_Obj *const *objv);

    /* PostScript page setup. */
    int (*createPageSetup)(Kez_Graph *graphPtr);
    void (*destroyPageSetup)(Kez_Graph *graphPtr);
    int (*postScriptOp)(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
                        Tcl_Obj *const *objv);
} Kez_GraphHooks;

extern Kez_GraphHooks kezGraphHooks;

/* Legend sites (the layout and the redraw test them as bits). */
#define KEZ_LEGEND_RIGHT   1
#define KEZ_LEGEND_LEFT    2
#define KEZ_LEGEND_BOTTOM  4
#define KEZ_LEGEND_TOP     8
#define KEZ_LEGEND_PLOT    16
#define KEZ_LEGEND_XY      32
#define KEZ_LEGEND_WINDOW  64
#define KEZ_LEGEND_MARGIN_MASK 0xf
#define KEZ_LEGEND_PLOTAREA_MASK 0x30

/* The graph's -barmode option. */
extern Kez_CustomOption kezBarModeOption;

/* Registers graph, barchart, stripchart and contour in ::kez. */
int Kez_GraphCmdInitProc(Tcl_Interp *interp);

/* The instance command of a graph (also used by a legend window). */
int Kez_GraphInstCmdProc(ClientData clientData, Tcl_Interp *interp,
                         int objc, Tcl_Obj *const *objv);

/* Schedules the idle redraw when the window exists and none is pending. */
void Kez_EventuallyRedrawGraph(Kez_Graph *graphPtr);
/* Change procedure of backgrounds and brushes: REDRAW_WORLD, then redraw. */
void Kez_UpdateGraph(ClientData clientData);
/* Brings axes, layout and mapped coordinates up to date. */
void Kez_MapGraph(Kez_Graph *graphPtr);
/* Applies the graph's configuration again, then every component's. */
void Kez_ReconfigureGraph(Kez_Graph *graphPtr);
/* The class name of an id, NULL above 15. */
const char *Kez_GraphClassName(Kez_ClassId classId);
void Kez_GraphSetObjectClass(Kez_GraphObj *objPtr, Kez_ClassId classId);
/* The graph-type option bit (KEZ_GRAPH_TYPE_*), 0 for other types. */
int Kez_GraphType(Kez_Graph *graphPtr);
/* The graph of the window or of its nearest ancestor with instance data. */
Kez_Graph *Kez_GetGraphFromWindowData(Tk_Window tkwin);

/* Snapshot of the graph drawn in TKWIN into a new picture, or NULL. */
Kez_Picture Kez_GraphToPicture(Tcl_Interp *interp, Tk_Window tkwin,
                               float gamma);
/* The page setup and the "postscript" operation (filled into the hooks). */
int Kez_CreatePageSetup(Kez_Graph *graphPtr);
void Kez_DestroyPageSetup(Kez_Graph *graphPtr);
int Kez_PostScriptOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
                     Tcl_Obj *const *objv);
/* Prints a line element's trace as Kez_Ps_DrawPolyline does, a long one
 * with its points as offsets (the prologue's "R"): the same path, shorter. */
void Kez_GraphPsPolyline(Kez_Ps ps, int n, Kez_Point2d *points);

/* Tag procedure of the graph's binding table. */
void Kez_GraphTags(Kez_BindTable table, ClientData object,
                   ClientData context, Kez_Chain *tags);

#ifdef __cplusplus
}

/* Whether the graph may go on with a redraw after a script it ran: the
 * script may have destroyed the widget or deleted its interpreter (which
 * keeps the window until the evaluation that deletes it has returned). */
inline bool Kez_GraphAlive(const Kez_Graph *graphPtr)
{
    return graphPtr->tkwin != nullptr && !Tcl_InterpDeleted(graphPtr->interp);
}
#endif

#endif /* KEZ_GRAPH_H */
