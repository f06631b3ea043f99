/*
 * kezGrMarker.h --
 *
 *	Markers of the plotting widgets: annotations placed in the
 *	coordinates of a graph's axes (bitmaps, images, lines, polygons,
 *	rectangles, text and embedded windows).  The common record, the
 *	class table through which each kind supplies its behaviour, the
 *	records of the seven kinds and what the rest of the graph calls.
 *	Private to the graph area.
 */

#ifndef KEZ_GR_MARKER_H
#define KEZ_GR_MARKER_H

#include <tcl.h>
#include <tk.h>

#include "kezChain.h"
#include "kezConfig.h"
#include "kezGrMisc.h"
#include "kezHash.h"
#include "kezPictImage.h"
#include "kezPicture.h"
#include "kezPs.h"
#include "kezText.h"
#include "kezUtil.h"

#include "kezGraph.h"
#include "kezGrAxis.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Marker flags (the shared flags word of the common part). */
#define MARKER_HIDDEN 0x1
#define MARKER_MAP_NEEDED 0x10
/* Image markers: the picture is a private copy (of a photo). */
#define MARKER_IMAGE_COPY 0x80
/* Image markers: the image changed; its picture is taken at the next
 * mapping. */
#define MARKER_IMAGE_STALE 0x100

/* The bitmap outline after clipping: a quadrilateral cut by a rectangle
 * has at most 8 corners, closed by a repeat; 12 leaves room. */
#define MAX_OUTLINE_POINTS 12

typedef int (Kez_MarkerConfigProc)(Kez_Marker *markerPtr);
typedef void (Kez_MarkerDrawProc)(Kez_Marker *markerPtr, Drawable drawable);
typedef void (Kez_MarkerFreeProc)(Kez_Marker *markerPtr);
typedef void (Kez_MarkerMapProc)(Kez_Marker *markerPtr);
typedef int (Kez_MarkerPointProc)(Kez_Marker *markerPtr,
                                  Kez_Point2d *samplePtr);
typedef int (Kez_MarkerRegionProc)(Kez_Marker *markerPtr,
                                   Kez_Region2d *regionPtr, int enclosed);
typedef void (Kez_MarkerPostScriptProc)(Kez_Marker *markerPtr, Kez_Ps ps);

/* One static table per kind. */
typedef struct {
    Kez_ConfigSpec *configSpecs;
    Kez_MarkerConfigProc *configProc;
    Kez_MarkerDrawProc *drawProc;
    Kez_MarkerFreeProc *freeProc;
    Kez_MarkerMapProc *mapProc;
    Kez_MarkerPointProc *pointProc;
    Kez_MarkerRegionProc *regionProc;
    Kez_MarkerPostScriptProc *postscriptProc;
} Kez_MarkerClass;

/* The part every kind begins with. */
struct Kez_Marker {
    Kez_GraphObj obj;           /* Class id 9..15, name, class name, graph,
                                 * -bindtags, deleted. */
    Kez_MarkerClass *classPtr;
    Kez_HashEntry *hashPtr;     /* In the graph's marker table; NULL while
                                 * detached. */
    Kez_ChainLink *link;        /* In the graph's marker display list. */
    const char *elemName;       /* -element */
    Kez_Axis2d axes;            /* -mapx, -mapy */
    Kez_Point2d *worldPts;      /* -coords, data coordinates. */
    int numWorldPts;
    int drawUnder;              /* -under */
    int clipped;                /* Nothing of the marker is visible. */
    unsigned int flags;         /* MARKER_* */
    int xOffset, yOffset;       /* -xoffset, -yoffset */
    int state;                  /* -state: KEZ_STATE_* */
};

/* Two colours, each possibly NULL (-fill, -outline of shapes). */
typedef struct {
    XColor *fgColor;
    XColor *bgColor;
} Kez_ColorPair;

void Kez_FreeColorPair(Kez_ColorPair *pairPtr);

typedef struct {
    Kez_Marker base;
    Pixmap bitmap;              /* -bitmap */
    float reqAngle;             /* -rotate */
    float angle;                /* Rotation reduced to [0, 360). */
    Tk_Anchor anchor;           /* -anchor */
    Kez_Point2d anchorPt;
    XColor *outlineColor;       /* -foreground */
    XColor *fillColor;          /* -background */
    GC gc;
    GC fillGC;
    Pixmap destBitmap;          /* Scaled and rotated, or None. */
    int destWidth, destHeight;
    Kez_Point2d outline[MAX_OUTLINE_POINTS];
    int numOutlinePts;
} Kez_BitmapMarker;

typedef struct {
    Kez_Marker base;
    Tk_Image tkImage;           /* -image */
    Tk_Anchor anchor;           /* -anchor */
    Kez_Point2d anchorPt;
    int width, height;
    Kez_Painter painter;
    Kez_Picture picture;        /* The image's picture. */
    Kez_ResampleFilter filter;  /* -filter */
    int pictX, pictY;           /* Source offset of the visible part. */
    Kez_Picture scaled;         /* Or NULL. */
    GC gc;
} Kez_ImageMarker;

typedef struct {
    Kez_Marker base;
    XColor *fillColor;          /* -fill: the gaps of a dashed line. */
    XColor *outlineColor;       /* -outline */
    int lineWidth;              /* -linewidth */
    int capStyle;               /* -cap */
    int joinStyle;              /* -join */
    Kez_Dashes dashes;          /* -dashes, -dashoffset */
    GC gc;                      /* Private. */
    Kez_Segment2d *segments;
    int numSegments;
    int xorState;               /* -xor */
} Kez_LineMarker;

typedef struct {
    Kez_Marker base;
    Kez_Point2d *screenPts;     /* Closed: the first repeated. */
    Kez_ColorPair outline;      /* -outline */
    Kez_ColorPair fill;         /* -fill */
    Pixmap stipple;             /* -stipple */
    int lineWidth;
    int capStyle;
    int joinStyle;
    Kez_Dashes dashes;
    GC outlineGC;               /* Private. */
    GC fillGC;
    Kez_Point2d *fillPts;       /* The polygon clipped to the axes. */
    int numFillPts;
    Kez_Segment2d *outlinePts;  /* Visible parts of the edges. */
    int numOutlinePts;
    int xorState;
    int numScreenPts;
} Kez_PolygonMarker;

typedef struct {
    Kez_Marker base;
    Kez_ColorPair outline;
    Kez_ColorPair fill;
    Pixmap stipple;
    int lineWidth;
    int capStyle;
    int joinStyle;
    Kez_Dashes dashes;
    GC outlineGC;               /* Private. */
    GC fillGC;
    double x1, y1, x2, y2;      /* Mapped corners, ordered. */
    double fillRect[4];         /* x1, y1, x2, y2 clipped to the axes. */
    Kez_Segment2d outlineSegs[4];
    int numOutlineSegs;
    int xorState;
} Kez_RectangleMarker;

typedef struct {
    Kez_Marker base;
    const char *string;         /* -text */
    Tk_Anchor anchor;           /* -anchor */
    Kez_Point2d anchorPt;
    int width, height;
    Kez_TextStyle style;        /* -foreground, -font, -rotate, -justify,
                                 * -padx, -pady */
    Kez_Point2d outline[5];     /* Relative to the anchor point. */
    XColor *fillColor;          /* -background */
    GC fillGC;
} Kez_TextMarker;

typedef struct {
    Kez_Marker base;
    const char *childName;      /* -window */
    Tk_Window child;
    int reqWidth, reqHeight;    /* -width, -height; 0: the window's own. */
    Tk_Anchor anchor;           /* -anchor */
    Kez_Point2d anchorPt;
    int width, height;
} Kez_WindowMarker;

extern Kez_MarkerClass bitmapMarkerClass;
extern Kez_MarkerClass imageMarkerClass;
extern Kez_MarkerClass lineMarkerClass;
extern Kez_MarkerClass polygonMarkerClass;
extern Kez_MarkerClass rectangleMarkerClass;
extern Kez_MarkerClass textMarkerClass;
extern Kez_MarkerClass windowMarkerClass;

/* What the graph calls (through kezGraphHooks). */
int Kez_MarkerOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
                 Tcl_Obj *const *objv);
void Kez_MapMarkers(Kez_Graph *graphPtr);
void Kez_DrawMarkers(Kez_Graph *graphPtr, Drawable drawable, int under);
void Kez_MarkersToPostScript(Kez_Graph *graphPtr, Kez_Ps ps, int under);
void Kez_ConfigureMarkers(Kez_Graph *graphPtr);
Kez_Marker *Kez_NearestMarker(Kez_Graph *graphPtr, int x, int y, int under);
const char *Kez_MakeMarkerTag(Kez_Graph *graphPtr, const char *tagName);
void Kez_DestroyMarkers(Kez_Graph *graphPtr);

/* Shared by the marker units. */

/* A zeroed record of the kind CLASSID (9..15) with its class and the
 * kind's initial values, or NULL for another id. */
Kez_Marker *Kez_NewMarkerRecord(int classId);
Kez_Point2d Kez_MarkerMapPoint(Kez_Graph *graphPtr, const Kez_Point2d *pointPtr,
                               Kez_Axis2d *axesPtr);
int Kez_MarkerBoxesDontOverlap(Kez_Graph *graphPtr, Kez_Region2d *extsPtr);
void Kez_MarkerAxesArea(Kez_Marker *markerPtr, Kez_Region2d *regionPtr);
/* Destroys the marker (a window marker losing its window). */
void Kez_DestroyMarker(Kez_Marker *markerPtr);
/* Sets MARKER_MAP_NEEDED, CACHE_DIRTY when under, and schedules a redraw. */
void Kez_MarkerChanged(Kez_Marker *markerPtr);

#ifdef __cplusplus
}
#endif

#endif /* KEZ_GR_MARKER_H */
