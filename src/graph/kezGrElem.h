/*
 * kezGrElem.h --
 *
 *	Elements of the plotting widgets: the common part that begins every
 *	element record (line, strip, bar and contour elements add their own
 *	fields after it), the table of class procedures through which the
 *	widget maps, draws, prints and searches elements without knowing
 *	their kind, the record of a nearest-point search, the data vectors
 *	of an element with their three sources (number lists, vectors and
 *	data-table columns) and the pen styles chosen by point weights.
 */

#ifndef KEZ_GR_ELEM_H
#define KEZ_GR_ELEM_H

#include <tcl.h>
#include <tk.h>

#include "kezChain.h"
#include "kezConfig.h"
#include "kezDataTable.h"
#include "kezGrAxis.h"
#include "kezGrMisc.h"
#include "kezGrPen.h"
#include "kezGrPlay.h"
#include "kezGraph.h"
#include "kezHash.h"
#include "kezPs.h"
#include "kezVector.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Element flags. */
#define KEZ_ELEM_HIDDEN         0x1      /* -hide: not drawn, printed or searched */
#define KEZ_ELEM_ACTIVE_PENDING 0x8      /* active marks must be brought up to date */
#define KEZ_ELEM_MAP_ITEM       0x10     /* must be mapped again before drawing */
#define KEZ_ELEM_ACTIVE         0x40     /* drawn a second time with the active pen */
#define KEZ_ELEM_SCALE_SYMBOLS  0x400    /* symbol scale taken again (line, strip) */
#define KEZ_ELEM_PLAYBACK       0x800000 /* in the playback's element list */

/* Kinds of data source of a Kez_ElemValues. */
#define KEZ_ELEM_SOURCE_LIST   0
#define KEZ_ELEM_SOURCE_VECTOR 1
#define KEZ_ELEM_SOURCE_TABLE  2

/* One data vector of an element and the source that fills it. */
typedef struct {
    int kind;                   /* KEZ_ELEM_SOURCE_* */
    Kez_Element *element;       /* Owner; set at every parse. */
    union {
        Kez_VectorId vector;    /* Kind 1: the client token. */
        Kez_Table *table;       /* Kind 2: shared through tableRef. */
    } source;
    Kez_TableColumn *column;    /* Kind 2: the column read. */
    Kez_TableNotifier *notifier;
    Kez_TableTrace *trace;
    Kez_HashEntry *tableRef;    /* Entry of the graph's dataTables. */
    double *values;             /* The element's copy, or the vector's
                                 * values held through SHARE; NULL when
                                 * none. */
    int count;
    double min, max;            /* Smallest and largest finite value. */
    /* VALUES when every one of its COUNT values was found finite as it was
     * copied (MIN and MAX then bound them all); else NULL.  Cleared by
     * every writer of VALUES. */
    const double *finiteValues;
    Kez_VectorShare *share;     /* Hold on a vector's values read without
                                 * a copy, or NULL when VALUES is ours. */
} Kez_ElemValues;

/* A data table opened on behalf of a graph's elements (dataTables). */
typedef struct {
    Kez_Table *table;
    int refCount;
} Kez_GraphTableRef;

/* One entry of an element's style list. */
typedef struct {
    double weightMin;
    double weightMax;
    double weightRange;
    Kez_Pen *pen;
} Kez_PenStyle;

/* The record of one nearest-point search. */
typedef struct {
    int halo;                   /* -halo */
    int mode;                   /* 0 points, 1 along lines, 2 automatic */
    int x, y;                   /* The window point. */
    int along;                  /* -along: 0 x, 1 y, 2 both */
    Kez_Element *element;       /* Nearest element so far. */
    Kez_Point2d point;          /* Its data coordinates. */
    int index;                  /* Its data index. */
    double distance;            /* Screen distance; starts as halo + 1. */
    double maxDistance;         /* The halo, fixed at the start. */
} Kez_NearestSearch;

#define KEZ_SEARCH_POINTS 0
#define KEZ_SEARCH_TRACES 1
#define KEZ_SEARCH_AUTO   2

#define KEZ_SEARCH_X    0
#define KEZ_SEARCH_Y    1
#define KEZ_SEARCH_BOTH 2

/* Class procedures, slots in table order. */
typedef void (Kez_ElementClosestProc)(Kez_Graph *graphPtr,
                                      Kez_Element *elemPtr,
                                      Kez_NearestSearch *searchPtr);
typedef int (Kez_ElementConfigProc)(Kez_Graph *graphPtr,
                                    Kez_Element *elemPtr);
typedef void (Kez_ElementDestroyProc)(Kez_Graph *graphPtr,
                                      Kez_Element *elemPtr);
typedef void (Kez_ElementDrawProc)(Kez_Graph *graphPtr, Drawable drawable,
                                   Kez_Element *elemPtr);
typedef void (Kez_ElementDrawSymbolProc)(Kez_Graph *graphPtr,
                                         Drawable drawable,
                                         Kez_Element *elemPtr, int x, int y,
                                         int symbolSize);
typedef void (Kez_ElementExtentsProc)(Kez_Element *elemPtr);
/* A new chain (the caller destroys it) of data indices stored as
 * integers in the link values. */
typedef Kez_Chain *(Kez_ElementFindProc)(Kez_Graph *graphPtr,
                                         Kez_Element *elemPtr, int x, int y,
                                         int radius);
typedef void (Kez_ElementPostScriptProc)(Kez_Graph *graphPtr, Kez_Ps ps,
                                         Kez_Element *elemPtr);
typedef void (Kez_ElementSymbolPostScriptProc)(Kez_Graph *graphPtr,
                                               Kez_Ps ps,
                                               Kez_Element *elemPtr,
                                               double x, double y,
                                               int symbolSize);
typedef void (Kez_ElementMapProc)(Kez_Graph *graphPtr, Kez_Element *elemPtr);

typedef struct {
    Kez_ElementClosestProc *closestProc;
    Kez_ElementConfigProc *configProc;
    Kez_ElementDestroyProc *destroyProc;
    Kez_ElementDrawProc *drawActiveProc;
    Kez_ElementDrawProc *drawNormalProc;
    Kez_ElementDrawSymbolProc *drawSymbolProc;
    Kez_ElementExtentsProc *extentsProc;
    Kez_ElementFindProc *findProc;      /* May be NULL. */
    Kez_ElementPostScriptProc *printActiveProc;
    Kez_ElementPostScriptProc *printNormalProc;
    Kez_ElementSymbolPostScriptProc *printSymbolProc;
    Kez_ElementMapProc *mapProc;
} Kez_ElementProcs;

/* The common part of every element record. */
struct Kez_Element {
    Kez_GraphObj obj;           /* class id 5 bar, 6 contour, 7 line,
                                 * 8 strip; name = key of hashEntry */
    unsigned int flags;         /* KEZ_ELEM_* */
    Kez_HashEntry *hashEntry;   /* In the graph's element table. */
    Kez_ChainLink *link;        /* In the display list, or NULL. */
    char *label;                /* -label; owned */
    short legendRow, legendColumn; /* Set by the legend layout. */
    int legendRelief;           /* -legendrelief */
    Kez_Axis2d axes;            /* -mapx, -mapy */
    Kez_ElemValues x, y, w;     /* -x/-xdata, -y/-ydata, -weights */
    Kez_HashTable activeTable;  /* One-word keys: active data indices. */
    int numActiveIndices;       /* -1: all points active; else the count
                                 * of activeTable. */
    Kez_ElementProcs *procsPtr;
    Kez_ConfigSpec *configSpecs;
    Kez_Pen *activePenPtr;      /* -activepen */
    Kez_Pen *normalPenPtr;      /* -pen, or NULL: the builtin pen */
    Kez_Pen *builtinPenPtr;     /* Inside the class record. */
    Kez_Chain *stylePalette;    /* Of Kez_PenStyle; first = default. */
    int scaleSymbols;           /* -scalesymbols */
    double xRange, yRange;      /* Axis ranges saved for symbol scaling. */
    int state;                  /* -state */
};

/*
 * Element classes.  A class unit fills its constructor from a file-scope
 * static initializer; a NULL entry means the class is absent and creating
 * such an element fails with "... elements are not available".  The bar
 * and contour entries stay NULL until those classes exist.
 */
typedef Kez_Element *(Kez_ElementCreateProc)(Kez_Graph *graphPtr,
                                             Kez_ClassId classId,
                                             Kez_HashEntry *hPtr);
typedef struct {
    Kez_ElementCreateProc *barElement;      /* class 5: Kez_BarElement */
    Kez_ElementCreateProc *contourElement;  /* class 6: Kez_ContourElement */
    Kez_ElementCreateProc *lineElement;     /* class 7, 8: Kez_LineElement2 */
    /* The contour element's isoline and isotag operations (objv[2] is
     * the operation word); NULL: fail as unavailable. */
    int (*isolineOp)(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
                     Tcl_Obj *const *objv);
    int (*isotagOp)(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
                    Tcl_Obj *const *objv);
} Kez_ElementClasses;

extern Kez_ElementClasses kezElementClasses;

/* Custom options of data vectors and styles. */
extern Kez_CustomOption kezValuesOption;     /* field: Kez_ElemValues */
extern Kez_CustomOption kezValuePairsOption; /* -data: x and y values */
extern Kez_CustomOption kezLineStylesOption; /* client data 32 */
extern Kez_CustomOption kezBarStylesOption;  /* set by the bar class */

/* Element operations of the widget; CLASSID is the kind "create" makes. */
int Kez_ElementOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const *objv, Kez_ClassId classId);
/* Resolves a reference to one element: TCL_ERROR (message only with an
 * interpreter) when it fails or selects several; else TCL_OK with the
 * element, or NULL when it selects none. */
int Kez_GetElement(Tcl_Interp *interp, Kez_Graph *graphPtr, Tcl_Obj *objPtr,
                   Kez_Element **elemPtrPtr);

void Kez_MapElements(Kez_Graph *graphPtr);
void Kez_DrawElements(Kez_Graph *graphPtr, Drawable drawable);
void Kez_DrawActiveElements(Kez_Graph *graphPtr, Drawable drawable);
void Kez_ElementsToPostScript(Kez_Graph *graphPtr, Kez_Ps ps);
void Kez_ActiveElementsToPostScript(Kez_Graph *graphPtr, Kez_Ps ps);
void Kez_ConfigureElements(Kez_Graph *graphPtr);
void Kez_DestroyElements(Kez_Graph *graphPtr);
void Kez_DestroyElementTags(Kez_Graph *graphPtr);
/* The shared binding-tag string of TAGNAME, valid as long as the graph. */
const char *Kez_MakeElementTag(Kez_Graph *graphPtr, const char *tagName);
/* The element nearest the window point within the graph's halo, or NULL. */
Kez_Element *Kez_NearestElement(Kez_Graph *graphPtr, int x, int y);
/* The screen rectangle of the element's axes. */
void Kez_GraphExtents(Kez_Element *elemPtr, Kez_Region2d *regionPtr);

/* Data vectors and styles. */
void Kez_FreeStyles(Kez_Chain *stylesPtr);
/* One style per data point (the smaller of the x and y counts), owned by
 * the caller (Kez_Free); NULL when there are no points. */
Kez_PenStyle **Kez_StyleMap(Kez_Element *elemPtr);
void Kez_DestroyTableClients(Kez_Graph *graphPtr);
double Kez_FindElemValuesMinimum(Kez_ElemValues *valuesPtr, double minLimit);

#define NUMBEROFPOINTS(e) \
    (((e)->x.count < (e)->y.count) ? (e)->x.count : (e)->y.count)

#ifdef __cplusplus
}
#endif

#endif /* KEZ_GR_ELEM_H */
