// kezGrContour.cpp --
//
// Contour elements of the plotting widgets: a scalar field given as one
// value per vertex of a mesh, drawn as a colour map (each triangle filled
// pixel by pixel with the z axis's palette colour of the interpolated
// value), the mesh's edges (wires), its convex hull and isolines.  This
// unit holds the contour pen, the element record with its options, the
// mapping, drawing, searching and PostScript procedures, and the isolines
// with their "element isoline" and "element isotag" operations.

#include "kez.h"
#include "kezBg.h"
#include "kezChain.h"
#include "kezConfig.h"
#include "kezGrMisc.h"
#include "kezHash.h"
#include "kezMesh.h"
#include "kezOp.h"
#include "kezPalette.h"
#include "kezPictGlyph.h"
#include "kezPictImage.h"
#include "kezPicture.h"
#include "kezPool.h"
#include "kezPs.h"
#include "kezTags.h"
#include "kezText.h"
#include "kezUtil.h"
#include "kezWindow.h"

#include "kezGraph.h"
#include "kezGrAxis.h"
#include "kezGrElem.h"
#include "kezGrPen.h"
#include "kezGrSymbol.h"
#include "kezGrUtil.h"
#include "kezTagsInt.h"

#include <float.h>
#include <limits.h>
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include <tk.h>

namespace {

// ---------------------------------------------------------------------
// Records.

// Element flags of contour elements.
constexpr unsigned int SHOW_ISOLINES = 0x1000;
// The display switches below share base.flags with the generic element bits such as
// KEZ_ELEM_HIDDEN and KEZ_ELEM_MAP_ITEM, so a new bit must collide with neither group.
// contourSpecs writes them straight into the flags word by mask, and DrawLayers, DrawIsoline and
// the PostScript procedure read them there.
constexpr unsigned int SHOW_COLORMAP = 0x2000;
constexpr unsigned int SHOW_HULL = 0x4000;
constexpr unsigned int SHOW_VALUES = 0x10000;
constexpr unsigned int SHOW_SYMBOLS = 0x20000;
// Wires are built by MapProc only while this bit is set. Turning it on therefore needs a new
// mapping and not just a redraw, which is why ConfigureProc looks for a changed "-showedges".
constexpr unsigned int SHOW_EDGES = 0x100000;
// Says that the sorted triangle list no longer matches the mesh. The mesh notifier and a changed
// -mesh or -values set it, and MapProc clears it only after BuildTriangles has made a new list.
constexpr unsigned int TRIANGLES_DIRTY = 0x200000;

// Isoline flags.
constexpr unsigned int ISO_HIDDEN = 0x1;
// Set and cleared by the activate and deactivate operations. DrawActiveProc draws just the
// isolines that carry it, with their active pen.
constexpr unsigned int ISO_ACTIVE = 0x40;

// The point's unclamped window position is finite and lies in the plot area, borders included.
// MapProc sets it on the vertices, hull points copy it, and ClipHull also sets it on points it
// moves onto or creates at the border.
constexpr int POINT_INSIDE = 0x1;
// Marks a hull trace whose list was cut or relinked, so that its numPoints and tail are out of
// date. The last pass of ClipHull recounts such traces and clears the bit.
constexpr unsigned int TRACE_RECOUNT = 0x400;
constexpr int ISOLINE_CLASS_ID = 17;
constexpr int MAX_STEPS = 65536;

// The gap between 1.0 and the next double. TraceIsoline treats a triangle or an edge whose values
// differ by less than this as flat, which keeps its divisions by that difference away from zero.
constexpr double EPSILON = 2.220446049250313e-16;

// Markers of a contour pen colour.
XColor *const COLOR_DEFAULT = KEZ_COLOR_DEFAULT;
// A marker and not an address: it may be compared but must never be dereferenced or handed to
// Tk_FreeColor. Code that reads a pixel from or frees a colour field tests IsMarker first.
XColor *const COLOR_PALETTE = reinterpret_cast<XColor *>(2);

inline bool IsMarker(XColor *c)
{
    return c == COLOR_DEFAULT || c == COLOR_PALETTE;
}

using enum kezgr::SymbolKind;
using kezgr::SendInBatches;
using kezgr::DrawSymbolShapes;
using kezgr::symbolMacros;
using kezgr::PsSymbolSize;
using kezgr::XPt;
using kezgr::Round;
using kezgr::RoundShort;

using ContourSymbol = kezgr::PenSymbol;

// The base must stay the first member, because the pen procedures receive a Kez_Pen pointer and
// cast it back to this record. The same record serves as a registered pen and, embedded in
// ContourElement, as an element's own pen.
struct ContourPen {
    Kez_Pen base;
    ContourSymbol symbol;
    Kez_Dashes dashes;          // -dashes
    // Owned through Tk only when it is a real colour. ConfigurePenProc gives the line GC black for
    // null or a marker, and the isoline drawing swaps in the palette colour for the time of the
    // request.
    XColor *color;              // -color; null or a marker: see PenColor
    XColor *offDashColor;       // -offdash
    GC lineGC;                  // private
    int lineWidth;              // -linewidth
    char *valueFormat;          // -valueformat (stored only)
    Kez_TextStyle valueStyle;   // stored only
};

// One mesh vertex in window coordinates, stored at the same position as in the mesh, so triangle
// corners and hull indices can be used directly as subscripts. A non-finite value keeps every
// triangle that touches the vertex out of the triangle list.
struct MappedVertex {
    int index;
    int flags;                  // POINT_INSIDE
    float x, y;
    double value;               // Position on the z axis.
    Kez_Pixel color;
};

// A drawable triangle: v holds subscripts into the vertex array, min and max bound its corner
// values as z axis positions, and index is its number in the mesh. The bounds must be refreshed
// whenever the vertex values are, since both the sort order and the tracing depend on them.
struct SortedTriangle {
    int v[3];
    double min, max;
    int index;
};

// One point of a hull trace in window coordinates. It is allocated from the element's point pool,
// so it is never freed alone and goes away with the pool at the next mapping.
struct HullPoint {
    HullPoint *next;
    float x, y;
    int index;
    int flags;
};

struct ContourElement;

// One run of hull points that is drawn as a connected line. The record itself is allocated
// separately and freed by ResetElement or ClipHull, while its points belong to the pool. The
// numPoints and tail fields can be trusted only while TRACE_RECOUNT is clear.
struct HullTrace {
    ContourElement *elemPtr;
    HullPoint *head, *tail;
    int numPoints;
    Kez_ChainLink *link;
    unsigned int flags;
};

// The piece of an isoline inside one triangle, in window coordinates after clipping. The clip
// flags are kept so that DrawIsolineSymbols can leave out ends that are merely points on the plot
// border.
struct IsoSegment {
    IsoSegment *next;
    float x1, y1, x2, y2;
    int flags;                  // Clip result: 1 | 2 (first moved) | 4
};

// The element's hold on its mesh and its own copy of the name: a mesh
// deleted by name lives on unnamed while we hold it.
struct MeshRef {
    Kez_Mesh *mesh;
    char *name;
};

// The base must stay first, since the class procedures get a Kez_Element pointer and cast it. The
// record mixes option values, which live as long as the element, with mapped geometry, which
// ResetElement throws away at the start of each mapping; the sorted triangles are kept across
// mappings.
struct ContourElement {
    Kez_Element base;
    ContourPen builtinPen;
    Kez_Axis *zAxisPtr;         // -mapz
    int maxSymbols;             // stored only
    MeshRef mesh;               // -mesh
    // Storage for hull points and isoline segments. Destroying the pools frees them in one go, so
    // traces and isolines must drop their pointers at the same moment, as ResetElement does.
    Kez_Pool pointPool, segmentPool;
    Kez_HashTable isoTable;     // Isolines by name.
    Kez_Chain *traces;          // Of HullTrace.
    // Null until a mapping succeeds, for instance when there is no mesh or its size disagrees with
    // the values. The triangle list may still be there then, so its subscripts may be followed
    // only after this pointer has been checked.
    MappedVertex *vertices;
    int numVertices;
    // Sorted by TriangleBefore, an order TraceIsoline needs for stopping early. The list survives
    // ResetElement and is reused while the same triangles stay drawable.
    SortedTriangle *triangles;
    int numTriangles;
    Kez_Segment2d *wires;
    int numWires;
    // The number tried next for a generated isoline name. It only moves forward, so deleting an
    // isoline does not make its generated name come back at once.
    int nextIsoline;
    // Set once, at creation, to the element's own pen. The hull therefore follows the element's
    // -color, -linewidth and -dashes and is not affected by a pen named with -pen.
    ContourPen *hullPenPtr;
    Kez_Picture picture;
    // Taken only when the graph has a window at creation. DrawColorMap draws nothing without it.
    Kez_Painter painter;
    float opacity;              // -opacity, percent
    Kez_Tags isoTags;
    Kez_Dashes meshDashes;
    XColor *meshColor;
    XColor *meshOffDashColor;
    GC meshGC;
    int meshLineWidth;
};

// One isoline of an element, owned by the element's isoTable. The tags hold bare pointers to it,
// so it has to leave them before its memory is freed.
struct Isoline {
    int classId;
    // Points at the key inside the isoline's hash entry and is no copy. It becomes invalid as soon
    // as the entry is deleted.
    const char *name;
    const char *className;
    Kez_Graph *graphPtr;
    Tcl_Obj *bindTagsObjPtr;
    int deleted;
    ContourElement *elemPtr;
    unsigned int flags;
    char *label;
    // The -value option, given as a position on the z axis and not as a data value: 0 is the axis
    // minimum, 1 its maximum. With an axis from 10 to 30, a value of 0.5 traces the data level 20.
    double value;
    double min, max;
    Kez_HashEntry *hashPtr;
    // The pen of -pen, or the element's normal pen as NewIsoline found it. Only a registered pen
    // is reference counted; an element's own pen may stand here without a count.
    ContourPen *penPtr;
    ContourPen *activePenPtr;
    // The value used by the last tracing, NaN before the first. The nearest operation reports this
    // one, because it belongs to the segments being searched even if -value has changed since.
    double level;
    IsoSegment *segments;
    int numSegments;
    // The palette's colour for the level, worked out again at each tracing and opaque black when
    // the z axis has no palette.
    Kez_Pixel color;
};

// ---------------------------------------------------------------------
// Small helpers.

inline float ToFloat(double v)
{
    // Coordinates go to float, so infinities and huge values are cut to 1e30, which a float can
    // hold, and NaN becomes 0. The stored number is then always finite; whether the original point
    // was usable must be decided before this call.
    if (v != v) {
        return 0.0f;
    }
    return (float)std::clamp(v, -1.0e30, 1.0e30);
}

// False for NaN as well as for the infinities, because any comparison with NaN is false.
inline bool IsFinite(double v) { return fabs(v) <= DBL_MAX; }

// Both borders count as inside. A NaN coordinate fails the comparisons and is outside.
inline bool InRegion(const Kez_Region2d &r, double x, double y)
{
    return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
}

// A graph whose window is gone can still have its options and isolines changed, so requests for a
// redraw pass through this test.
void EventuallyRedraw(Kez_Graph *graphPtr)
{
    if (graphPtr->tkwin != nullptr) {
        Kez_EventuallyRedrawGraph(graphPtr);
    }
}

// The pen named by -pen wins over the options set on the element itself. The result is never null,
// since the fallback is embedded in the element.
inline ContourPen *NormalPen(ContourElement *elemPtr)
{
    if (elemPtr->base.normalPenPtr != nullptr) {
        return reinterpret_cast<ContourPen *>(elemPtr->base.normalPenPtr);
    }
    return &elemPtr->builtinPen;
}

// The pen an isoline draws with; an empty -pen or -activepen falls back
// on the element's pens.
ContourPen *IsolinePen(Isoline *isoPtr, bool active)
{
    ContourElement *elemPtr = isoPtr->elemPtr;
    if (active) {
        if (isoPtr->activePenPtr != nullptr) {
            return isoPtr->activePenPtr;
        }
        if (elemPtr->base.activePenPtr != nullptr) {
            return reinterpret_cast<ContourPen *>(elemPtr->base.activePenPtr);
        }
    }
    // Reached for normal drawing and also for an active isoline when neither it nor its element
    // has an active pen, which then looks like a normal one.
    if (isoPtr->penPtr != nullptr) {
        return isoPtr->penPtr;
    }
    return NormalPen(elemPtr);
}

// A pen without a colour of its own (no -color, "defcolor" or "palette")
// draws in the palette's colour of what it draws, black without one.
inline bool UsesPalette(XColor *c) { return c == nullptr || IsMarker(c); }

// A colour field resolved against the pen's colour: null when it is
// the palette's (or none).
inline XColor *ResolveColor(ContourPen *penPtr, XColor *c)
{
    // The default marker is replaced first and the palette test made afterwards, so "defcolor" on
    // a pen that itself uses the palette also comes out as null.
    if (c == COLOR_DEFAULT) {
        c = penPtr->color;
    }
    return UsesPalette(c) ? nullptr : c;
}

// Null answers false here, unlike in UsesPalette: for a fill or an outline, null means that the
// part has no colour, whereas a pen without -color draws in the palette's colour.
inline bool ColorIsPalette(ContourPen *penPtr, XColor *c)
{
    if (c == nullptr) {
        return false;
    }
    if (c == COLOR_DEFAULT) {
        return UsesPalette(penPtr->color);
    }
    return c == COLOR_PALETTE;
}

// Gives black for null and for the markers, which have no pixel to read. Callers that want
// "defcolor" to mean the pen's colour must replace the marker before calling.
unsigned long PixelOf(Tk_Window tkwin, XColor *c)
{
    if (c == nullptr || IsMarker(c)) {
        return BlackPixelOfScreen(Tk_Screen(tkwin));
    }
    return c->pixel;
}

// X draws a line of width 0 as a one pixel line with its fast algorithm, so width 1 is mapped to 0
// and wider lines keep their width. Dashed pens put the real width back afterwards.
inline int GcLineWidth(int width) { return (width > 1) ? width : 0; }

// Takes over newGC and frees the one it replaces. Passing null just releases the old context and
// leaves the field empty, so a second call does no harm.
void ReplacePrivateGC(Display *display, GC *gcPtr, GC newGC)
{
    if (*gcPtr != nullptr) {
        Kez_FreePrivateGC(display, *gcPtr);
    }
    *gcPtr = newGC;
}

// The position of a data value on the z axis: 0 at the minimum of its
// mapped range, 1 at its maximum.
double ZPosition(Kez_Axis *zAxis, double v)
{
    if (zAxis == nullptr) {
        return v;
    }
    // On a log axis the range is kept in powers of ten, so the value is converted before the
    // subtraction. The sign is dropped, and 0 skips the conversion because its logarithm is not
    // finite.
    if (zAxis->scale == AXIS_SCALE_LOG && v != 0.0) {
        v = log10(fabs(v));
    }
    // With a range starting at 10 and a scale of 0.05, which is 1 / 20, the value 20 gives (20 -
    // 10) * 0.05 = 0.5. Values outside the range give positions below 0 or above 1.
    return (v - zAxis->axisRange.min) * zAxis->axisRange.scale;
}

// Null both without a z axis and for an axis without a palette. The colour map is then left out on
// screen, and isolines that want a palette colour turn black.
inline Kez_Palette ZPalette(ContourElement *elemPtr)
{
    return (elemPtr->zAxisPtr != nullptr) ? elemPtr->zAxisPtr->palette
                                          : nullptr;
}

// ---------------------------------------------------------------------
// Custom options: colours, symbols and the mesh.

int ObjToColor(ClientData, Tcl_Interp *interp, Tk_Window tkwin,
               Tcl_Obj *objPtr, char *record, int offset, int flags)
{
    auto *colorPtrPtr = reinterpret_cast<XColor **>(record + offset);
    int length;
    const char *string = Tcl_GetStringFromObj(objPtr, &length);
    XColor *newColor;
    // The keywords may be shortened: "pal" is compared over 3 characters and means the palette.
    // The upper bounds of 8 and 9 take in the terminating null, so "palettes" does not match and
    // goes to Tk as a colour name, as "pink" does.
    if (length == 0 && (flags & KEZ_OPT_F_NULL_OK)) {
        newColor = nullptr;
    } else if (length > 0 && string[0] == 'p' &&
               strncmp(string, "palette", (size_t)std::min(length, 8)) == 0) {
        newColor = COLOR_PALETTE;
    } else if (length > 0 && string[0] == 'd' &&
               strncmp(string, "defcolor", (size_t)std::min(length, 9)) == 0) {
        newColor = COLOR_DEFAULT;
    } else {
        // The new colour is obtained before the old one is given up, so a bad name leaves the
        // field as it was.
        newColor = Tk_AllocColorFromObj(interp, tkwin, objPtr);
        if (newColor == nullptr) {
            return TCL_ERROR;
        }
    }
    XColor *oldColor = *colorPtrPtr;
    if (oldColor != nullptr && !IsMarker(oldColor)) {
        Tk_FreeColor(oldColor);
    }
    *colorPtrPtr = newColor;
    return TCL_OK;
}

// Prints the full keywords for the markers, whatever shortened form was typed, so the result can
// be passed back to ObjToColor.
Tcl_Obj *ColorToObj(ClientData, Tcl_Interp *, Tk_Window, char *record,
                    int offset, int)
{
    XColor *c = *reinterpret_cast<XColor **>(record + offset);
    if (c == nullptr) {
        return Tcl_NewStringObj("", -1);
    }
    if (c == COLOR_DEFAULT) {
        return Tcl_NewStringObj("defcolor", -1);
    }
    if (c == COLOR_PALETTE) {
        return Tcl_NewStringObj("palette", -1);
    }
    return Tcl_NewStringObj(Tk_NameOfColor(c), -1);
}

void FreeColor(ClientData, Display *, char *record, int offset)
{
    auto *colorPtrPtr = reinterpret_cast<XColor **>(record + offset);
    XColor *c = *colorPtrPtr;
    // Only real colours are counted by Tk. The field is emptied afterwards, so freeing the options
    // twice does not release the colour twice.
    if (c != nullptr && !IsMarker(c)) {
        Tk_FreeColor(c);
    }
    *colorPtrPtr = nullptr;
}

Kez_CustomOption colorOption = {ObjToColor, ColorToObj, FreeColor, nullptr};

void ImageChangedProc(ClientData clientData, int, int, int, int, int, int);

using SymbolProcs = kezgr::SymbolOptionProcs<ContourPen, ImageChangedProc>;
Kez_CustomOption symbolOption = {SymbolProcs::Parse, SymbolProcs::Print,
                                 SymbolProcs::Free, nullptr};

void MeshChangedProc(Kez_Mesh *meshPtr, ClientData clientData,
                     unsigned int event);

// Steps back from the embedded reference to the element around it. This holds only for a MeshRef
// that is the mesh member of a ContourElement.
ContourElement *ElementOfMeshRef(MeshRef *refPtr)
{
    return reinterpret_cast<ContourElement *>(reinterpret_cast<char *>(refPtr) -
                                              offsetof(ContourElement, mesh));
}

// Gives the element's hold on its mesh back: the notifier goes, then the
// reference (never the user's name of the mesh).
void ReleaseMeshRef(MeshRef *refPtr)
{
    if (refPtr->mesh != nullptr) {
        Kez_Mesh *meshPtr = refPtr->mesh;
        // The field is emptied before the mesh is let go, so anything looking at the element from
        // then on sees no mesh. The notifier is removed with the same procedure and client data it
        // was created with, and before the reference that keeps the mesh alive is dropped.
        refPtr->mesh = nullptr;
        Kez_Mesh_DeleteNotifier(meshPtr, MeshChangedProc,
                                ElementOfMeshRef(refPtr));
        Kez_ReleaseMesh(meshPtr);
    }
    Kez_Free(refPtr->name);
    refPtr->name = nullptr;
}

// Parses -mesh. An empty string gives up the current mesh; otherwise the element ends up with one
// reference, one notifier and its own copy of the name, which are the three things ReleaseMeshRef
// takes back.
int ObjToMesh(ClientData, Tcl_Interp *interp, Tk_Window tkwin,
              Tcl_Obj *objPtr, char *record, int offset, int)
{
    auto *refPtr = reinterpret_cast<MeshRef *>(record + offset);
    int length;
    Tcl_GetStringFromObj(objPtr, &length);
    if (length == 0) {
        ReleaseMeshRef(refPtr);
        return TCL_OK;
    }
    // The option code may call without an interpreter, yet looking up a mesh needs one. The
    // graph's own is used then, and without a graph the parse fails.
    if (interp == nullptr) {
        Kez_Graph *graphPtr = Kez_GetGraphFromWindowData(tkwin);
        if (graphPtr == nullptr) {
            return TCL_ERROR;
        }
        interp = graphPtr->interp;
    }
    Kez_Mesh *meshPtr;
    // The new mesh is fetched before the old one is released. An unknown name therefore leaves the
    // old mesh in place, and naming the same mesh again cannot drop its last reference in between.
    if (Kez_GetMeshFromObj(interp, objPtr, &meshPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    ReleaseMeshRef(refPtr);
    refPtr->mesh = meshPtr;
    refPtr->name = Kez_AssertStrdup(Kez_Mesh_Name(meshPtr));
    Kez_Mesh_CreateNotifier(meshPtr, MeshChangedProc,
                            ElementOfMeshRef(refPtr));
    return TCL_OK;
}

Tcl_Obj *MeshToObj(ClientData, Tcl_Interp *, Tk_Window, char *record,
                   int offset, int)
{
    auto *refPtr = reinterpret_cast<MeshRef *>(record + offset);
    // Uses the copied name and does not ask the mesh, so the option still prints what was set
    // after the mesh was deleted by name.
    return Tcl_NewStringObj((refPtr->name != nullptr) ? refPtr->name : "", -1);
}

void FreeMeshOption(ClientData, Display *, char *record, int offset)
{
    ReleaseMeshRef(reinterpret_cast<MeshRef *>(record + offset));
}

Kez_CustomOption meshOption = {ObjToMesh, MeshToObj, FreeMeshOption, nullptr};

// ---------------------------------------------------------------------
// Option tables.

constexpr int NULL_OK = KEZ_OPT_F_NULL_OK;
// An option with this flag keeps what the record already holds when the command does not name it.
// The create functions must therefore preset such fields, and StepsOp relies on it by writing an
// isoline's value before configuring it.
constexpr int NO_DEFAULT = KEZ_OPT_F_DONT_SET_DEFAULT;
constexpr int NORMAL_PEN = KEZ_PEN_NORMAL;
constexpr int ALL_PENS = KEZ_PEN_ACTIVE | KEZ_PEN_NORMAL;

// The option tables address fields by byte offset from the start of the record they are given. The
// four macros differ in that record: a pen, an element, the pen inside an element, and an isoline.
#define PEN_OFF(f) ((int)offsetof(ContourPen, f))
#define ELEM_OFF(f) ((int)offsetof(ContourElement, f))
#define BPEN_OFF(f) ((int)offsetof(ContourElement, builtinPen.f))
#define ISO_OFF(f) ((int)offsetof(Isoline, f))

// Options of a registered pen. contourSpecs repeats most of these for the element's own pen, with
// offsets through builtinPen, so a new pen option usually has to be added to both tables.
Kez_ConfigSpec penSpecs[] = {
    {KEZ_OPT_CUSTOM, "-color", "color", "Color", "#000000", PEN_OFF(color),
     NORMAL_PEN, &colorOption},
    {KEZ_OPT_DASHES, "-dashes", "dashes", "Dashes", nullptr,
     PEN_OFF(dashes), NULL_OK | ALL_PENS, nullptr},
    {KEZ_OPT_CUSTOM, "-fill", "fill", "Fill", "#ff0000",
     PEN_OFF(symbol.fillColor), NULL_OK | ALL_PENS, &colorOption},
    {KEZ_OPT_PIXELS_NNEG, "-linewidth", "lineWidth", "LineWidth", "1",
     PEN_OFF(lineWidth), ALL_PENS | NO_DEFAULT, nullptr},
    {KEZ_OPT_CUSTOM, "-offdash", "offDash", "OffDash", nullptr,
     PEN_OFF(offDashColor), NULL_OK | ALL_PENS, &colorOption},
    {KEZ_OPT_CUSTOM, "-outline", "outline", "Outline", "#000000",
     PEN_OFF(symbol.outlineColor), ALL_PENS, &colorOption},
    {KEZ_OPT_PIXELS_NNEG, "-outlinewidth", "outlineWidth", "OutlineWidth",
     "1", PEN_OFF(symbol.outlineWidth), ALL_PENS | NO_DEFAULT, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-pixels", "pixels", "Pixels", "0.05i",
     PEN_OFF(symbol.size), ALL_PENS, nullptr},
    {KEZ_OPT_CUSTOM, "-symbol", "symbol", "Symbol", "circle",
     PEN_OFF(symbol), ALL_PENS | NO_DEFAULT, &symbolOption},
    {KEZ_OPT_STRING, "-type", nullptr, nullptr, "line",
     (int)offsetof(Kez_Pen, typeName), ALL_PENS | NULL_OK, nullptr},
    {KEZ_OPT_ANCHOR, "-valueanchor", "valueAnchor", "ValueAnchor", "s",
     PEN_OFF(valueStyle.anchor), ALL_PENS, nullptr},
    {KEZ_OPT_COLOR, "-valuecolor", "valueColor", "ValueColor", "#000000",
     PEN_OFF(valueStyle.color), ALL_PENS, nullptr},
    {KEZ_OPT_FONT, "-valuefont", "valueFont", "ValueFont", "Math 8",
     PEN_OFF(valueStyle.font), ALL_PENS, nullptr},
    {KEZ_OPT_STRING, "-valueformat", "valueFormat", "ValueFormat", "%g",
     PEN_OFF(valueFormat), ALL_PENS | NULL_OK, nullptr},
    {KEZ_OPT_FLOAT, "-valuerotate", "valueRotate", "ValueRotate", nullptr,
     PEN_OFF(valueStyle.angle), ALL_PENS, nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// The options of the element and of its own pen. The field values of -values are stored in the x
// vector of the base record, which is why the code below reads x.count, x.min and x.values for
// them. Both -hide and -show act on the one hidden bit, the second inverted.
Kez_ConfigSpec contourSpecs[] = {
    {KEZ_OPT_CUSTOM, "-activepen", "activePen", "ActivePen", "activeContour",
     ELEM_OFF(base.activePenPtr), NULL_OK, &kezContourPenOption},
    {KEZ_OPT_LISTOBJ, "-bindtags", "bindTags", "BindTags", "all",
     ELEM_OFF(base.obj.bindTagsObjPtr), NULL_OK, nullptr},
    {KEZ_OPT_CUSTOM, "-color", "color", "Color", "#000000", BPEN_OFF(color),
     0, &colorOption},
    {KEZ_OPT_DASHES, "-dashes", "dashes", "Dashes", nullptr,
     BPEN_OFF(dashes), NULL_OK, nullptr},
    {KEZ_OPT_CUSTOM, "-fill", "fill", "Fill", "#ff0000",
     BPEN_OFF(symbol.fillColor), NULL_OK, &colorOption},
    {KEZ_OPT_BITMASK, "-hide", "hide", "Hide", "no", ELEM_OFF(base.flags),
     NO_DEFAULT, KEZ_OPT_MASK(KEZ_ELEM_HIDDEN)},
    {KEZ_OPT_STRING, "-label", "label", "Label", nullptr,
     ELEM_OFF(base.label), NULL_OK, nullptr},
    {KEZ_OPT_RELIEF, "-legendrelief", "legendRelief", "LegendRelief", "flat",
     ELEM_OFF(base.legendRelief), NO_DEFAULT, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-linewidth", "lineWidth", "LineWidth", "1",
     BPEN_OFF(lineWidth), NO_DEFAULT, nullptr},
    {KEZ_OPT_CUSTOM, "-mapx", "mapX", "MapX", "x", ELEM_OFF(base.axes.x), 0,
     &kezXAxisOption},
    {KEZ_OPT_CUSTOM, "-mapy", "mapY", "MapY", "y", ELEM_OFF(base.axes.y), 0,
     &kezYAxisOption},
    {KEZ_OPT_CUSTOM, "-mapz", "mapZ", "MapZ", "z", ELEM_OFF(zAxisPtr), 0,
     &kezZAxisOption},
    {KEZ_OPT_INT_NNEG, "-maxsymbols", "maxSymbols", "MaxSymbols", "0",
     ELEM_OFF(maxSymbols), NO_DEFAULT, nullptr},
    {KEZ_OPT_CUSTOM, "-mesh", "mesh", "Mesh", nullptr, ELEM_OFF(mesh),
     NULL_OK, &meshOption},
    {KEZ_OPT_COLOR, "-meshcolor", "meshcolor", "MeshColor", "#000000",
     ELEM_OFF(meshColor), 0, nullptr},
    {KEZ_OPT_COLOR, "-meshoffdashcolor", "meshOffDashColor",
     "MeshOffDashColor", nullptr, ELEM_OFF(meshOffDashColor), NULL_OK,
     nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-meshlinewidth", "meshLineWidth", "MeshLineWidth",
     "1", ELEM_OFF(meshLineWidth), NO_DEFAULT, nullptr},
    {KEZ_OPT_DASHES, "-meshdashes", "meshDashes", "MeshDashes", nullptr,
     ELEM_OFF(meshDashes), NULL_OK, nullptr},
    {KEZ_OPT_CUSTOM, "-offdash", "offDash", "OffDash", nullptr,
     BPEN_OFF(offDashColor), NULL_OK, &colorOption},
    {KEZ_OPT_FLOAT, "-opacity", "opacity", "Opacity", "100.0",
     ELEM_OFF(opacity), NO_DEFAULT, nullptr},
    {KEZ_OPT_CUSTOM, "-outline", "outline", "Outline", "#000000",
     BPEN_OFF(symbol.outlineColor), 0, &colorOption},
    {KEZ_OPT_PIXELS_NNEG, "-outlinewidth", "outlineWidth", "OutlineWidth",
     "1", BPEN_OFF(symbol.outlineWidth), NO_DEFAULT, nullptr},
    {KEZ_OPT_CUSTOM, "-pen", "pen", "Pen", nullptr,
     ELEM_OFF(base.normalPenPtr), NULL_OK, &kezContourPenOption},
    {KEZ_OPT_PIXELS_NNEG, "-pixels", "pixels", "Pixels", "0.05i",
     BPEN_OFF(symbol.size), 0, nullptr},
    {KEZ_OPT_BOOLEAN, "-scalesymbols", "scaleSymbols", "ScaleSymbols", "yes",
     ELEM_OFF(base.scaleSymbols), NO_DEFAULT, nullptr},
    {KEZ_OPT_BITMASK_INVERT, "-show", "show", "show", "yes",
     ELEM_OFF(base.flags), NO_DEFAULT, KEZ_OPT_MASK(KEZ_ELEM_HIDDEN)},
    {KEZ_OPT_STATE, "-state", "state", "State", "normal",
     ELEM_OFF(base.state), NO_DEFAULT, nullptr},
    {KEZ_OPT_CUSTOM, "-symbol", "symbol", "Symbol", "circle",
     BPEN_OFF(symbol), NO_DEFAULT, &symbolOption},
    {KEZ_OPT_ANCHOR, "-valueanchor", "valueAnchor", "ValueAnchor", "s",
     BPEN_OFF(valueStyle.anchor), 0, nullptr},
    {KEZ_OPT_COLOR, "-valuecolor", "valueColor", "ValueColor", "#000000",
     BPEN_OFF(valueStyle.color), 0, nullptr},
    {KEZ_OPT_FONT, "-valuefont", "valueFont", "ValueFont", "Math 8",
     BPEN_OFF(valueStyle.font), 0, nullptr},
    {KEZ_OPT_STRING, "-valueformat", "valueFormat", "ValueFormat", "%g",
     BPEN_OFF(valueFormat), NULL_OK, nullptr},
    {KEZ_OPT_FLOAT, "-valuerotate", "valueRotate", "ValueRotate", nullptr,
     BPEN_OFF(valueStyle.angle), 0, nullptr},
    {KEZ_OPT_CUSTOM, "-weights", "weights", "Weights", nullptr,
     ELEM_OFF(base.w), 0, &kezValuesOption},
    {KEZ_OPT_BITMASK, "-showhull", "showHull", "ShowHull", "1",
     ELEM_OFF(base.flags), 0, KEZ_OPT_MASK(SHOW_HULL)},
    {KEZ_OPT_BITMASK, "-showcolormap", "showColormap", "ShowColormap", "1",
     ELEM_OFF(base.flags), NO_DEFAULT, KEZ_OPT_MASK(SHOW_COLORMAP)},
    {KEZ_OPT_BITMASK, "-showisolines", "showIsolines", "ShowIsolines", "1",
     ELEM_OFF(base.flags), NO_DEFAULT, KEZ_OPT_MASK(SHOW_ISOLINES)},
    {KEZ_OPT_BITMASK, "-showedges", "showEdges", "ShowEdges", "0",
     ELEM_OFF(base.flags), NO_DEFAULT, KEZ_OPT_MASK(SHOW_EDGES)},
    {KEZ_OPT_BITMASK, "-showsymbols", "showSymbols", "ShowSymbols", "0",
     ELEM_OFF(base.flags), NO_DEFAULT, KEZ_OPT_MASK(SHOW_SYMBOLS)},
    {KEZ_OPT_BITMASK, "-showvalues", "showValues", "ShowValues", "0",
     ELEM_OFF(base.flags), NO_DEFAULT, KEZ_OPT_MASK(SHOW_VALUES)},
    {KEZ_OPT_CUSTOM, "-values", "values", "Values", nullptr,
     ELEM_OFF(base.x), 0, &kezValuesOption},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// Options of one isoline. Neither -value nor -hide and -show have a default written over the
// record, so NewIsoline's zeroed memory makes a fresh isoline visible at position 0.
Kez_ConfigSpec isolineSpecs[] = {
    {KEZ_OPT_CUSTOM, "-activepen", "activePen", "ActivePen", "activeContour",
     ISO_OFF(activePenPtr), NULL_OK, &kezContourPenOption},
    {KEZ_OPT_LISTOBJ, "-bindtags", "bindTags", "BindTags", "all",
     ISO_OFF(bindTagsObjPtr), NULL_OK, nullptr},
    {KEZ_OPT_BITMASK, "-hide", "hide", "Hide", "no", ISO_OFF(flags),
     NO_DEFAULT, KEZ_OPT_MASK(ISO_HIDDEN)},
    {KEZ_OPT_STRING, "-label", "label", "Label", nullptr, ISO_OFF(label),
     NULL_OK, nullptr},
    {KEZ_OPT_CUSTOM, "-pen", "pen", "Pen", nullptr, ISO_OFF(penPtr), NULL_OK,
     &kezContourPenOption},
    {KEZ_OPT_CUSTOM, "-min", "min", "Min", "", ISO_OFF(min), NO_DEFAULT,
     &kezLimitOption},
    {KEZ_OPT_CUSTOM, "-max", "max", "Max", "", ISO_OFF(max), NO_DEFAULT,
     &kezLimitOption},
    {KEZ_OPT_BITMASK_INVERT, "-show", "show", "Show", "yes", ISO_OFF(flags),
     NO_DEFAULT, KEZ_OPT_MASK(ISO_HIDDEN)},
    {KEZ_OPT_DOUBLE, "-value", "value", "Value", "0.0", ISO_OFF(value),
     NO_DEFAULT, nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// The offset is 0 because the record NearestOp passes is a single int, the halo. A second switch
// would need a real structure there.
Kez_ConfigSpec isoNearestSpecs[] = {
    {KEZ_OPT_PIXELS_NNEG, "-halo", nullptr, nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// ---------------------------------------------------------------------
// Contour pens.

int ConfigurePenProc(Kez_Graph *graphPtr, Kez_Pen *basePtr);
void DestroyPenProc(Kez_Graph *graphPtr, Kez_Pen *basePtr);

// Presets a zeroed pen for registered pens and for the element's own. The widths and the symbol
// type have to be set here since their options do not apply a default; the default markers make
// the symbol follow the pen's colour until told otherwise.
void InitContourPen(Kez_Graph *graphPtr, int classId, ContourPen *penPtr)
{
    kezgr::InitPenBase(&penPtr->base, graphPtr, classId, penSpecs,
                       ConfigurePenProc, DestroyPenProc);
    kezgr::InitTextStyle(&penPtr->valueStyle, TK_ANCHOR_NW);
    penPtr->symbol.type = SYMBOL_CIRCLE;
    penPtr->symbol.outlineColor = COLOR_DEFAULT;
    penPtr->symbol.fillColor = COLOR_DEFAULT;
    penPtr->symbol.outlineWidth = 1;
    penPtr->lineWidth = 1;
}

// Builds the pen's three private graphics contexts.
int ConfigurePenProc(Kez_Graph *graphPtr, Kez_Pen *basePtr)
{
    auto *penPtr = reinterpret_cast<ContourPen *>(basePtr);
    Tk_Window tkwin = graphPtr->tkwin;
    // Without a window there is no screen to build contexts for. The drawing procedures check for
    // null contexts or a missing window themselves.
    if (tkwin == nullptr) {
        return 0;
    }
    Display *display = Tk_Display(tkwin);
    XColor *c = penPtr->color;
    XGCValues gcValues;

    XColor *outline = penPtr->symbol.outlineColor;
    // A marker on the outline means the pen's own colour, and PixelOf turns that into black if the
    // pen in turn has none or uses the palette.
    gcValues.foreground = PixelOf(tkwin, IsMarker(outline) ? c : outline);
    gcValues.line_width = GcLineWidth(penPtr->symbol.outlineWidth);
    ReplacePrivateGC(display, &penPtr->symbol.outlineGC,
                     Kez_GetPrivateGC(tkwin, GCForeground | GCLineWidth,
                                      &gcValues));

    // A pen with an empty -fill gets no fill context at all. The null is a signal:
    // DrawIsolineSymbols tests it before it recolours the fill or draws small points.
    GC fillGC = nullptr;
    XColor *fill = penPtr->symbol.fillColor;
    if (fill != nullptr) {
        gcValues.foreground = PixelOf(tkwin, IsMarker(fill) ? c : fill);
        fillGC = Kez_GetPrivateGC(tkwin, GCForeground | GCLineWidth,
                                  &gcValues);
    }
    ReplacePrivateGC(display, &penPtr->symbol.fillGC, fillGC);

    unsigned long mask = GCForeground | GCLineWidth | GCLineStyle |
                         GCCapStyle | GCJoinStyle;
    gcValues.foreground = PixelOf(tkwin, c);
    gcValues.line_width = GcLineWidth(penPtr->lineWidth);
    gcValues.line_style = LineSolid;
    gcValues.cap_style = CapRound;
    gcValues.join_style = JoinRound;
    XColor *off = penPtr->offDashColor;
    if (off != nullptr) {
        mask |= GCBackground;
        gcValues.background = PixelOf(tkwin, IsMarker(off) ? c : off);
    }
    bool dashed = Kez_LineIsDashed(penPtr->dashes);
    if (dashed) {
        // A dashed line takes the real width instead of the 0 used for thin solid lines. With an
        // off colour the gaps are painted in the background colour of the context; without one
        // they stay open.
        gcValues.line_width = penPtr->lineWidth;
        gcValues.line_style = (off != nullptr) ? LineDoubleDash : LineOnOffDash;
    }
    GC lineGC = Kez_GetPrivateGC(tkwin, mask, &gcValues);
    if (dashed) {
        // Starts the pattern halfway through its first dash. A first dash of 8 gives an offset of
        // 4, so the line begins with 4 pixels of dash before the first gap.
        penPtr->dashes.offset = penPtr->dashes.values[0] / 2;
        Kez_SetDashes(display, lineGC, &penPtr->dashes);
    }
    ReplacePrivateGC(display, &penPtr->lineGC, lineGC);
    return 0;
}

void DestroyPenProc(Kez_Graph *graphPtr, Kez_Pen *basePtr)
{
    auto *penPtr = reinterpret_cast<ContourPen *>(basePtr);
    // Takes the display from the graph and not from its window, because this also runs while the
    // window is being torn down.
    Display *display = graphPtr->display;
    Kez_Ts_FreeStyle(display, &penPtr->valueStyle);
    ReplacePrivateGC(display, &penPtr->symbol.outlineGC, nullptr);
    ReplacePrivateGC(display, &penPtr->symbol.fillGC, nullptr);
    ReplacePrivateGC(display, &penPtr->lineGC, nullptr);
}

// A registered pen is no element: its graph is redrawn; an element's
// own pen also remaps the element.
void ImageChangedProc(ClientData clientData, int, int, int, int, int, int)
{
    // The last argument is the distance from the element's base to the base of its own pen. Given
    // an element's pen, the helper can step back by it to reach the element.
    kezgr::PenImageChanged(&static_cast<ContourPen *>(clientData)->base,
                           offsetof(ContourElement, builtinPen.base) -
                               offsetof(ContourElement, base));
}

Kez_Pen *CreateContourPen(Kez_Graph *graphPtr, Kez_ClassId classId,
                          Kez_HashEntry *hPtr)
{
    // Makes a pen registered in the graph's pen table. Its name is the table's key and its hash
    // entry is stored as well; those two fields are what NewIsoline tests to tell a registered pen
    // from an element's own, which has neither.
    auto *penPtr =
        static_cast<ContourPen *>(Kez_AssertCalloc(1, sizeof(ContourPen)));
    penPtr->base.name = Kez_GetHashKey(&graphPtr->penTable, hPtr);
    penPtr->base.hashPtr = hPtr;
    InitContourPen(graphPtr, classId, penPtr);
    // The kind of pen goes by its name: just the one called "activeContour" is an active pen. The
    // kind flags match those in penSpecs, where some options carry both and -color carries the
    // normal one alone.
    penPtr->base.flags = (strcmp(penPtr->base.name, "activeContour") == 0)
                             ? KEZ_PEN_ACTIVE : KEZ_PEN_NORMAL;
    Kez_SetHashValue(hPtr, penPtr);
    return &penPtr->base;
}

// ---------------------------------------------------------------------
// Isoline records.

void FreeSegments(Isoline *isoPtr)
{
    // The segments live in the element's segment pool.
    isoPtr->segments = nullptr;
    // Only the pointer and the count are dropped; the memory goes with the pool, which is
    // destroyed by the caller.
    isoPtr->numSegments = 0;
}

// CLEARTAGS false: the caller has already taken the isoline out of every
// tag (clearing one isoline walks every tag of the element).
void DestroyIsoline(Isoline *isoPtr, bool clearTags = true)
{
    ContourElement *elemPtr = isoPtr->elemPtr;
    Kez_Graph *graphPtr = isoPtr->graphPtr;
    isoPtr->deleted = 1;
    if (clearTags) {
        // The tags must let go of the isoline while its pointer is still valid. A caller that
        // passes false has to have done this already.
        Kez_Tags_ClearTagsFromItem(&elemPtr->isoTags, isoPtr);
    }
    Kez_FreeOptions(isolineSpecs, reinterpret_cast<char *>(isoPtr),
                    graphPtr->display, 0);
    // A builtin pen stored by NewIsoline is no reference.
    if (isoPtr->hashPtr != nullptr) {
        // The isoline's name is this entry's key, so nothing may read the name past this point.
        // Deleting the entry also changes the table, so callers must not be in the middle of
        // walking it.
        Kez_DeleteHashEntry(&elemPtr->isoTable, isoPtr->hashPtr);
    }
    Kez_Free(isoPtr);
}

// Throws away what the last mapping produced, before a new mapping and when the element is
// destroyed. The sorted triangles are left alone on purpose of reuse by MapProc; DestroyProc frees
// them separately. Running it on an element that was never mapped does nothing harmful, as each
// part is tested or empty.
void ResetElement(ContourElement *elemPtr)
{
    if (elemPtr->pointPool != nullptr) {
        Kez_Pool_Destroy(elemPtr->pointPool);
        elemPtr->pointPool = nullptr;
    }
    if (elemPtr->segmentPool != nullptr) {
        Kez_Pool_Destroy(elemPtr->segmentPool);
        elemPtr->segmentPool = nullptr;
    }
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&elemPtr->isoTable, &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        // Every isoline has to forget its segments here, since their pool has just been destroyed.
        FreeSegments(static_cast<Isoline *>(Kez_GetHashValue(hPtr)));
    }
    if (elemPtr->traces != nullptr) {
        for (Kez_ChainLink *link = Kez_Chain_FirstLink(elemPtr->traces);
             link != nullptr; link = Kez_Chain_NextLink(link)) {
            Kez_Free(Kez_Chain_GetValue(link));
        }
        Kez_Chain_Destroy(elemPtr->traces);
        elemPtr->traces = nullptr;
    }
    Kez_Free(elemPtr->vertices);
    elemPtr->vertices = nullptr;
    elemPtr->numVertices = 0;
    Kez_Free(elemPtr->wires);
    elemPtr->wires = nullptr;
    elemPtr->numWires = 0;
    if (elemPtr->picture != nullptr) {
        Kez_FreePicture(elemPtr->picture);
        elemPtr->picture = nullptr;
    }
}

void FreeTriangles(ContourElement *elemPtr)
{
    Kez_Free(elemPtr->triangles);
    elemPtr->triangles = nullptr;
    elemPtr->numTriangles = 0;
}

// ---------------------------------------------------------------------
// Element configuration, destruction and extents.

void MeshChangedProc(Kez_Mesh *, ClientData clientData, unsigned int)
{
    // A mesh that lost a source stays ours until -mesh changes.  Its
    // points may have moved: the axes are scaled to them again.
    auto *elemPtr = static_cast<ContourElement *>(clientData);
    Kez_Graph *graphPtr = elemPtr->base.obj.graphPtr;
    // Asks for a new triangle list as well as a new mapping. The next MapProc does the work, so
    // several changes to the mesh before a redraw cost one rebuild.
    elemPtr->base.flags |= TRIANGLES_DIRTY | KEZ_ELEM_MAP_ITEM;
    graphPtr->flags |= CACHE_DIRTY | RESET_AXES;
    EventuallyRedraw(graphPtr);
}

int ConfigureProc(Kez_Graph *graphPtr, Kez_Element *basePtr)
{
    auto *elemPtr = reinterpret_cast<ContourElement *>(basePtr);
    // The element's own pen shares the option table of the element, so its contexts are rebuilt at
    // each configure, whether or not a pen option changed.
    ConfigurePenProc(graphPtr, &elemPtr->builtinPen.base);
    Kez_ConfigSpec *specs = basePtr->configSpecs;
    if (Kez_ConfigModified(specs, "-*data", "-showedges", "-map*", "-label",
                           "-hide", "-z", "-mesh", (char *)nullptr)) {
        basePtr->flags |= KEZ_ELEM_MAP_ITEM;
    }
    // A different mesh has different corner indices, which makes the old triangle list meaningless
    // even when the number of vertices is the same.
    if (Kez_ConfigModified(specs, "-mesh", (char *)nullptr)) {
        basePtr->flags |= TRIANGLES_DIRTY;
    }
    Tk_Window tkwin = graphPtr->tkwin;
    if (tkwin != nullptr) {
        Display *display = Tk_Display(tkwin);
        XGCValues gcValues;
        unsigned long mask = GCForeground | GCLineWidth | GCLineStyle |
                             GCCapStyle | GCJoinStyle;
        gcValues.foreground = PixelOf(tkwin, elemPtr->meshColor);
        gcValues.line_width = GcLineWidth(elemPtr->meshLineWidth);
        gcValues.line_style = LineSolid;
        gcValues.cap_style = CapButt;
        gcValues.join_style = JoinRound;
        bool dashed = Kez_LineIsDashed(elemPtr->meshDashes);
        // The mesh lines follow the pens' scheme: with an off colour the gaps are painted, without
        // one they are left open. The background bit goes into the mask only in the first case, as
        // the field is not set otherwise.
        if (dashed) {
            if (elemPtr->meshOffDashColor != nullptr) {
                gcValues.line_style = LineDoubleDash;
                gcValues.background = elemPtr->meshOffDashColor->pixel;
                mask |= GCBackground;
            } else {
                gcValues.line_style = LineOnOffDash;
            }
        }
        GC gc = Kez_GetPrivateGC(tkwin, mask, &gcValues);
        if (dashed) {
            elemPtr->meshDashes.offset = elemPtr->meshDashes.values[0] / 2;
            Kez_SetDashes(display, gc, &elemPtr->meshDashes);
        }
        ReplacePrivateGC(display, &elemPtr->meshGC, gc);
    }
    // New values or another mesh change the extents the axes are scaled to, so the graph's world
    // is reset in addition to the remapping of this element.
    if (Kez_ConfigModified(specs, "-values", "-mesh", (char *)nullptr)) {
        graphPtr->flags |= RESET_WORLD;
        basePtr->flags |= TRIANGLES_DIRTY | KEZ_ELEM_MAP_ITEM;
    }
    return 0;
}

// The option free procedures have released the pens, the axes, the mesh
// and the values already.
void DestroyProc(Kez_Graph *graphPtr, Kez_Element *basePtr)
{
    auto *elemPtr = reinterpret_cast<ContourElement *>(basePtr);
    DestroyPenProc(graphPtr, &elemPtr->builtinPen.base);
    ResetElement(elemPtr);
    FreeTriangles(elemPtr);
    // All tags are emptied in one step, and the isolines are then destroyed without a walk over
    // the tags for each of them.
    Kez_Tags_Reset(&elemPtr->isoTags);
    std::vector<Isoline *> isolines;
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&elemPtr->isoTable, &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        // Collected first, because DestroyIsoline deletes the hash entry of each isoline and the
        // table must not change under its iterator.
        isolines.push_back(static_cast<Isoline *>(Kez_GetHashValue(hPtr)));
    }
    for (Isoline *isoPtr : isolines) {
        DestroyIsoline(isoPtr, false);
    }
    Kez_DeleteHashTable(&elemPtr->isoTable);
    if (elemPtr->meshGC != nullptr) {
        Kez_FreePrivateGC(graphPtr->display, elemPtr->meshGC);
        elemPtr->meshGC = nullptr;
    }
    // Normally finds the mesh released already; the emptied field then makes this a no-op, so the
    // notifier is not deleted twice.
    ReleaseMeshRef(&elemPtr->mesh);
    if (elemPtr->painter != nullptr) {
        Kez_FreePainter(elemPtr->painter);
        elemPtr->painter = nullptr;
    }
}

// Only ever grows the range. A non-finite bound is refused for the pair as a whole, as one
// infinity would make the axis unusable for the other elements on it.
void Widen(Kez_Axis *axisPtr, double lo, double hi)
{
    if (axisPtr == nullptr || !IsFinite(lo) || !IsFinite(hi)) {
        return;
    }
    axisPtr->valueRange.min = std::min(axisPtr->valueRange.min, lo);
    axisPtr->valueRange.max = std::max(axisPtr->valueRange.max, hi);
}

// Reports the data ranges to the axes: x and y from the mesh, z from the field values. An element
// without a mesh, without values or with fewer than three vertices adds nothing, since it has no
// triangle to show.
void ExtentsProc(Kez_Element *basePtr)
{
    auto *elemPtr = reinterpret_cast<ContourElement *>(basePtr);
    Kez_Mesh *meshPtr = elemPtr->mesh.mesh;
    if (meshPtr == nullptr || basePtr->x.count < 1) {
        return;
    }
    int numVertices;
    Kez_Mesh_GetVertices(meshPtr, &numVertices);
    if (numVertices <= 2) {
        return;
    }
    float xMin, yMin, xMax, yMax;
    Kez_Mesh_GetExtents(meshPtr, &xMin, &yMin, &xMax, &yMax);
    Widen(basePtr->axes.x, xMin, xMax);
    Widen(basePtr->axes.y, yMin, yMax);
    // The test fails for NaN bounds and for a minimum above the maximum, in which case there is no
    // usable range to report.
    if (basePtr->x.min <= basePtr->x.max) {
        Widen(elemPtr->zAxisPtr, basePtr->x.min, basePtr->x.max);
    }
}

// ---------------------------------------------------------------------
// Mapping.

HullPoint *NewHullPoint(ContourElement *elemPtr, double x, double y,
                        int index, int flags)
{
    // The point comes from the pool made by the current mapping, so this may be called only
    // between the pool's creation in MapProc and the next ResetElement.
    auto *p = static_cast<HullPoint *>(
        Kez_Pool_AllocItem(elemPtr->pointPool, sizeof(HullPoint)));
    p->next = nullptr;
    p->x = ToFloat(x);
    p->y = ToFloat(y);
    p->index = index;
    p->flags = flags;
    return p;
}

HullTrace *NewTrace(ContourElement *elemPtr)
{
    // Makes an empty trace and puts it at the front of the chain. ClipHull depends on this: traces
    // it adds while working do not appear behind the ones it has already collected.
    auto *tracePtr =
        static_cast<HullTrace *>(Kez_AssertCalloc(1, sizeof(HullTrace)));
    tracePtr->elemPtr = elemPtr;
    tracePtr->link = Kez_Chain_Prepend(elemPtr->traces, tracePtr);
    return tracePtr;
}

void AppendPoint(HullTrace *tracePtr, HullPoint *p)
{
    // An empty trace has no tail, and its first point becomes both ends. The count is kept in step
    // here but not when ClipHull relinks points by hand.
    if (tracePtr->tail == nullptr) {
        tracePtr->head = p;
    } else {
        tracePtr->tail->next = p;
    }
    tracePtr->tail = p;
    tracePtr->numPoints++;
}

// By smallest value, ties by largest: the tracing stops at the first
// triangle whose smallest value lies above its level.
inline bool TriangleBefore(const SortedTriangle &t1, const SortedTriangle &t2)
{
    return (t1.min != t2.min) ? (t1.min < t2.min) : (t1.max < t2.max);
}

void SortTriangles(SortedTriangle *list, int n)
{
    std::sort(list, list + n, TriangleBefore);
}

// Triangles with a non-finite corner value are left out: they can be
// neither coloured nor traced.
bool CanDraw(ContourElement *elemPtr, const Kez_MeshTriangle &t)
{
    // A corner index outside the vertex array is refused along with bad values. The mesh and the
    // values come from different sources, so the indices are checked here once and the drawing
    // code can use them unchecked.
    for (int k : {t.a, t.b, t.c}) {
        if (k < 0 || k >= elemPtr->numVertices ||
            !IsFinite(elemPtr->vertices[k].value)) {
            return false;
        }
    }
    return true;
}

// The list holds the drawable triangles still when their count is that of
// the mesh's drawable ones and each of them is drawable.
bool TrianglesCurrent(ContourElement *elemPtr)
{
    int numTriangles = 0;
    // Counting is enough only together with the second loop. While the mesh is unchanged the list
    // is a subset of its triangles, so if each listed one is still drawable and the numbers agree,
    // the two sets are the same. A changed mesh is covered by TRIANGLES_DIRTY.
    Kez_MeshTriangle *t = Kez_Mesh_GetTriangles(elemPtr->mesh.mesh,
                                                &numTriangles);
    int count = 0;
    for (int i = 0; i < numTriangles && t != nullptr; i++) {
        count += CanDraw(elemPtr, t[i]) ? 1 : 0;
    }
    if (count != elemPtr->numTriangles) {
        return false;
    }
    for (int i = 0; i < elemPtr->numTriangles; i++) {
        const SortedTriangle &s = elemPtr->triangles[i];
        for (int k : s.v) {
            if (k < 0 || k >= elemPtr->numVertices ||
                !IsFinite(elemPtr->vertices[k].value)) {
                return false;
            }
        }
    }
    return true;
}

// Needs the vertices in place with their z positions, because it filters with CanDraw and takes
// the bounds from the corner values. The array is allocated for all the mesh's triangles and may
// be filled only in part.
void BuildTriangles(ContourElement *elemPtr)
{
    FreeTriangles(elemPtr);
    int numTriangles = 0;
    Kez_MeshTriangle *t = Kez_Mesh_GetTriangles(elemPtr->mesh.mesh,
                                                &numTriangles);
    if (numTriangles <= 0 || t == nullptr) {
        return;
    }
    auto *list = static_cast<SortedTriangle *>(
        Kez_AssertMalloc(sizeof(SortedTriangle) * (size_t)numTriangles));
    int n = 0;
    for (int i = 0; i < numTriangles; i++) {
        if (!CanDraw(elemPtr, t[i])) {
            continue;
        }
        int v[3] = {t[i].a, t[i].b, t[i].c};
        SortedTriangle &s = list[n++];
        double z0 = elemPtr->vertices[v[0]].value;
        double z1 = elemPtr->vertices[v[1]].value;
        double z2 = elemPtr->vertices[v[2]].value;
        s.v[0] = v[0];
        s.v[1] = v[1];
        s.v[2] = v[2];
        s.min = std::min({z0, z1, z2});
        s.max = std::max({z0, z1, z2});
        s.index = i;
    }
    SortTriangles(list, n);
    elemPtr->triangles = list;
    elemPtr->numTriangles = n;
}

// Builds the visible mesh edges from the triangle list, so an edge that belongs solely to left-out
// triangles is not drawn. The list must be current before this runs.
void MapWires(ContourElement *elemPtr, const Kez_Region2d &exts)
{
    std::vector<uint64_t> edges;
    edges.reserve((size_t)elemPtr->numTriangles * 3);
    for (int i = 0; i < elemPtr->numTriangles; i++) {
        const SortedTriangle &t = elemPtr->triangles[i];
        for (int e = 0; e < 3; e++) {
            uint32_t a = (uint32_t)t.v[e], b = (uint32_t)t.v[(e + 1) % 3];
            // The smaller index goes first, so that two triangles sharing an edge produce the same
            // key in whichever direction they run along it. Triangles 0 1 2 and 2 1 3 both give
            // the key for 1 and 2.
            if (a > b) {
                std::swap(a, b);
            }
            edges.push_back(((uint64_t)a << 32) | b);
        }
    }
    // Sorting brings equal keys together and unique removes the repeats: the two triangles of the
    // example push 6 keys and leave 5 edges. Drawing a shared edge twice would also disturb a
    // dashed line.
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    auto *wires = static_cast<Kez_Segment2d *>(
        Kez_AssertMalloc(sizeof(Kez_Segment2d) * (edges.size() + 1)));
    int n = 0;
    // A working copy, because the clip routine takes the rectangle through a pointer that is not
    // const.
    Kez_Region2d r = exts;
    for (uint64_t e : edges) {
        const MappedVertex &a = elemPtr->vertices[e >> 32];
        const MappedVertex &b = elemPtr->vertices[e & 0xffffffffU];
        Kez_Point2d p = {a.x, a.y}, q = {b.x, b.y};
        if (!IsFinite(p.x) || !IsFinite(p.y) || !IsFinite(q.x) ||
            !IsFinite(q.y)) {
            continue;
        }
        if (Kez_LineRectClip(&r, &p, &q)) {
            wires[n].p = p;
            wires[n].q = q;
            n++;
        }
    }
    elemPtr->wires = wires;
    elemPtr->numWires = n;
}

// Clips each hull trace to the rectangle, splitting it where it leaves.
void ClipHull(ContourElement *elemPtr, const Kez_Region2d &exts)
{
    Kez_Region2d r = exts;
    std::vector<HullTrace *> pending;
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(elemPtr->traces);
         link != nullptr; link = Kez_Chain_NextLink(link)) {
        // The traces are gathered before any work is done, as splitting a trace adds new ones to
        // the chain.
        pending.push_back(static_cast<HullTrace *>(Kez_Chain_GetValue(link)));
    }
    while (!pending.empty()) {
        HullTrace *tracePtr = pending.back();
        pending.pop_back();
        if (tracePtr->numPoints <= 1) {
            continue;
        }
        HullPoint *p = tracePtr->head;
        while (p != nullptr && p->next != nullptr) {
            HullPoint *q = p->next;
            bool pIn = (p->flags & POINT_INSIDE) != 0;
            bool qIn = (q->flags & POINT_INSIDE) != 0;
            if (pIn && qIn) {
                p = q;
                continue;
            }
            Kez_Point2d a = {p->x, p->y}, b = {q->x, q->y};
            if (pIn) {
                // Leaves: end the trace at the exit, go on from q.
                HullTrace *restPtr = NewTrace(elemPtr);
                restPtr->flags = TRACE_RECOUNT;
                restPtr->head = q;
                tracePtr->flags |= TRACE_RECOUNT;
                // Clipping moves b to the point where the line leaves the rectangle, and the trace
                // gets a new last point there. If rounding leaves nothing to clip, the trace
                // simply ends at p.
                if (Kez_LineRectClip(&r, &a, &b)) {
                    HullPoint *x = NewHullPoint(elemPtr, b.x, b.y, p->index,
                                                POINT_INSIDE);
                    p->next = x;
                } else {
                    p->next = nullptr;
                }
                pending.push_back(restPtr);
                break;
            }
            if (qIn) {
                // Enters: p moves to the entry point.
                if (Kez_LineRectClip(&r, &a, &b)) {
                    p->x = ToFloat(a.x);
                    p->y = ToFloat(a.y);
                }
                // From here on p counts as inside, so the line from the border to q is kept as
                // part of this trace.
                p->flags |= POINT_INSIDE;
                p = q;
                continue;
            }
            // Both outside: a segment may still cross the rectangle.
            if (Kez_LineRectClip(&r, &a, &b)) {
                // The line enters and leaves between two outside points, so this trace shrinks to
                // the piece between the two border points.
                p->x = ToFloat(a.x);
                p->y = ToFloat(a.y);
                p->flags |= POINT_INSIDE;
                HullTrace *restPtr = NewTrace(elemPtr);
                restPtr->flags = TRACE_RECOUNT;
                restPtr->head = q;
                HullPoint *x = NewHullPoint(elemPtr, b.x, b.y, p->index,
                                            POINT_INSIDE);
                p->next = x;
                tracePtr->flags |= TRACE_RECOUNT;
                pending.push_back(restPtr);
                break;
            }
            // p is the first point of its trace: drop it.
            tracePtr->head = q;
            tracePtr->flags |= TRACE_RECOUNT;
            p = q;
        }
        // Catches a trace whose points were dropped one after the other until a single outside
        // point was left. It is emptied so that the pass below removes it.
        if (p != nullptr && p->next == nullptr && !(p->flags & POINT_INSIDE) &&
            p == tracePtr->head) {
            tracePtr->head = nullptr;
            tracePtr->flags |= TRACE_RECOUNT;
        }
    }
    // Recount, and drop traces without a line to draw.
    Kez_ChainLink *next;
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(elemPtr->traces);
         link != nullptr; link = next) {
        // Read before the link may be deleted.
        next = Kez_Chain_NextLink(link);
        auto *tracePtr = static_cast<HullTrace *>(Kez_Chain_GetValue(link));
        if (tracePtr->flags & TRACE_RECOUNT) {
            int n = 0;
            HullPoint *last = nullptr;
            for (HullPoint *p = tracePtr->head; p != nullptr; p = p->next) {
                n++;
                last = p;
            }
            tracePtr->numPoints = n;
            tracePtr->tail = last;
            tracePtr->flags &= ~TRACE_RECOUNT;
        }
        if (tracePtr->numPoints == 0) {
            Kez_Chain_DeleteLink(elemPtr->traces, link);
            Kez_Free(tracePtr);
        }
    }
}

// Which edge-crossing codes (b, c, d) give a segment.
constexpr int triangleIntersections[27] = {
    0, 0, 0, 0, 1, 1, 0, 1, 1,
    0, 1, 1, 1, 0, 1, 1, 1, 0,
    0, 1, 1, 1, 1, 0, 1, 0, 0,
};

void TraceIsoline(ContourElement *elemPtr, Isoline *isoPtr,
                  const Kez_Region2d &exts)
{
    Kez_Region2d r = exts;
    // The level is compared with the vertices' z axis positions, so it is on the same 0 to 1 scale
    // and needs no conversion.
    double u = isoPtr->value;
    isoPtr->level = u;
    Kez_Palette palette = ZPalette(elemPtr);
    isoPtr->color.u32 = 0xff000000;
    if (!IsFinite(u)) {
        return;
    }
    if (palette != nullptr) {
        isoPtr->color = Kez_Palette_GetAssociatedColor(palette, u);
    }
    const MappedVertex *vx = elemPtr->vertices;
    for (int i = 0; i < elemPtr->numTriangles; i++) {
        const SortedTriangle &t = elemPtr->triangles[i];
        double m = t.min, M = t.max;
        // A flat triangle has no direction in which its value changes, hence no line, and the
        // ratio below would divide by nearly zero.
        if (fabs(M - m) < EPSILON) {
            continue;
        }
        // Where the level lies between the triangle's bounds, 0 at the smallest and 1 at the
        // largest. For a level of 0.4, bounds of 0.5 and 0.9 give -0.25: as the list is sorted by
        // smallest value, later triangles cannot reach the level either, so the search ends.
        // Bounds of 0.1 and 0.3 give 1.5, which rules out this triangle alone.
        double ratio = (u - m) / (M - m);
        if (ratio < 0.0 && !Kez_AlmostEquals(ratio, 0.0)) {
            break;
        }
        if (ratio > 1.0 && !Kez_AlmostEquals(ratio, 1.0)) {
            continue;
        }
        int codes[3];
        double params[3];
        // Classifies each edge: 0 when the level misses it, 1 when the level meets its start
        // corner, 2 when it crosses further along. The parameter is the distance along the edge as
        // a fraction from the start corner.
        for (int e = 0; e < 3; e++) {
            double za = vx[t.v[e]].value, zb = vx[t.v[(e + 1) % 3]].value;
            if (fabs(zb - za) < EPSILON) {
                // On an edge of constant value no fraction can be computed. If the whole edge lies
                // at the level it is counted as met at its start corner.
                codes[e] = Kez_AlmostEquals(za, u) ? 1 : 0;
                params[e] = 0.0;
            } else {
                double tt = (u - za) / (zb - za);
                params[e] = tt;
                if (Kez_AlmostEquals(tt, 0.0)) {
                    codes[e] = 1;
                } else if (tt < 0.0 || tt > 1.0) {
                    codes[e] = 0;
                } else {
                    codes[e] = 2;
                }
            }
        }
        int b = codes[0], c = codes[1], d = codes[2];
        // Corner values 0, 1 and 2 with a level of 0.5 give the codes 2, 0 and 2: the level is
        // halfway along the first edge, off the second, and 0.75 along the third. The table index
        // is 18 + 0 + 2 = 20, which holds a 1, and the ends are then taken from edges 0 and 2.
        if (!triangleIntersections[9 * b + 3 * c + d]) {
            continue;
        }
        int e1, e2;
        if (b == 0) {
            if (c == 0 || d == 0) {
                continue;
            }
            e1 = 1, e2 = 2;
        } else if (c == 0) {
            if (d == 0) {
                continue;
            }
            e1 = 0, e2 = 2;
        } else {
            e1 = 0, e2 = 1;
        }
        auto pointOn = [&](int e) {
            // The value is taken to change evenly along the edge in window space, so the fraction
            // found for the value also places the point.
            const MappedVertex &s = vx[t.v[e]], &f = vx[t.v[(e + 1) % 3]];
            double tt = params[e];
            return Kez_Point2d{s.x + (f.x - s.x) * tt, s.y + (f.y - s.y) * tt};
        };
        Kez_Point2d p = pointOn(e1), q = pointOn(e2);
        if (!IsFinite(p.x) || !IsFinite(p.y) || !IsFinite(q.x) ||
            !IsFinite(q.y)) {
            continue;
        }
        int clip = Kez_LineRectClip(&r, &p, &q);
        if (!clip) {
            continue;
        }
        auto *s = static_cast<IsoSegment *>(
            Kez_Pool_AllocItem(elemPtr->segmentPool, sizeof(IsoSegment)));
        // Stored after clipping and pushed at the front, so the segments of an isoline form an
        // unordered set of pieces and no connected path.
        s->x1 = ToFloat(p.x);
        s->y1 = ToFloat(p.y);
        s->x2 = ToFloat(q.x);
        s->y2 = ToFloat(q.y);
        s->flags = clip;
        s->next = isoPtr->segments;
        isoPtr->segments = s;
        isoPtr->numSegments++;
    }
}

// Turns mesh and values into window geometry. The steps depend on one another: old results are
// dropped, vertices are mapped, then the triangle list is checked or rebuilt, and only then can
// wires and isolines be made from it.
void MapProc(Kez_Graph *graphPtr, Kez_Element *basePtr)
{
    auto *elemPtr = reinterpret_cast<ContourElement *>(basePtr);
    // The pools and the chain are recreated even if the mapping stops early below. In that case
    // the vertices stay null, which is what the drawing, searching and PostScript code goes by.
    ResetElement(elemPtr);
    elemPtr->pointPool = Kez_Pool_Create(KEZ_FIXED_SIZE_ITEMS);
    elemPtr->segmentPool = Kez_Pool_Create(KEZ_FIXED_SIZE_ITEMS);
    elemPtr->traces = Kez_Chain_Create();
    Kez_Mesh *meshPtr = elemPtr->mesh.mesh;
    if (meshPtr == nullptr) {
        return;
    }
    int numVertices = 0;
    Kez_Point2d *points = Kez_Mesh_GetVertices(meshPtr, &numVertices);
    // There must be exactly one value per vertex, since the loop below reads both arrays with the
    // same subscript.
    if (numVertices != basePtr->x.count) {
        // Reported in the background, leaving a running command's result.
        Tcl_Interp *interp = graphPtr->interp;
        Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
        Tcl_ResetResult(interp);
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "# of mesh (%d) and field points (%d) disagree.", numVertices,
            basePtr->x.count));
        Tcl_BackgroundError(interp);
        Tcl_RestoreInterpState(interp, state);
        return;
    }
    if (numVertices <= 0 || points == nullptr) {
        return;
    }
    Kez_Region2d exts;
    Kez_GraphExtents(basePtr, &exts);
    Kez_Axis *zAxis = elemPtr->zAxisPtr;
    auto *vertices = static_cast<MappedVertex *>(
        Kez_AssertCalloc((size_t)numVertices, sizeof(MappedVertex)));
    const double *values = basePtr->x.values;
    for (int i = 0; i < numVertices; i++) {
        MappedVertex &v = vertices[i];
        Kez_Point2d p = Kez_Map2D(graphPtr, points[i].x, points[i].y,
                                  &basePtr->axes);
        v.index = i;
        v.x = ToFloat(p.x);
        v.y = ToFloat(p.y);
        // Decided on the coordinates before ToFloat. Afterwards a NaN would read as 0 and could
        // pass for a point in the plot area.
        v.flags = (IsFinite(p.x) && IsFinite(p.y) && InRegion(exts, p.x, p.y))
                      ? POINT_INSIDE : 0;
        v.value = ZPosition(zAxis, values[i]);
    }
    elemPtr->vertices = vertices;
    elemPtr->numVertices = numVertices;

    // The hull, closed back to its first vertex.
    int numHull = 0;
    int *hull = Kez_Mesh_GetHull(meshPtr, &numHull);
    if (hull != nullptr && numHull > 0) {
        HullTrace *tracePtr = NewTrace(elemPtr);
        // A hull of three or more vertices gets its first one again at the end: vertices 4, 7, 9
        // become 4, 7, 9, 4 through the remainder below. Two vertices make a single line, which
        // closing would only draw back over itself.
        int count = (numHull > 2) ? numHull + 1 : numHull;
        for (int k = 0; k < count; k++) {
            int i = hull[k % numHull];
            if (i < 0 || i >= numVertices) {
                continue;
            }
            const MappedVertex &v = vertices[i];
            AppendPoint(tracePtr, NewHullPoint(elemPtr, v.x, v.y, i, v.flags));
        }
    }
    // Values that change through their source (a vector, a table column)
    // leave the flag alone: a triangle that became drawable or not means
    // a new list.
    if ((basePtr->flags & TRIANGLES_DIRTY) || !TrianglesCurrent(elemPtr)) {
        BuildTriangles(elemPtr);
        basePtr->flags &= ~TRIANGLES_DIRTY;
    } else {
        // Positions on the z axis move with its range and scale: new
        // bounds, and the order checked again (a change of scale moves it).
        for (int i = 0; i < elemPtr->numTriangles; i++) {
            SortedTriangle &t = elemPtr->triangles[i];
            double z0 = vertices[t.v[0]].value, z1 = vertices[t.v[1]].value,
                   z2 = vertices[t.v[2]].value;
            t.min = std::min({z0, z1, z2});
            t.max = std::max({z0, z1, z2});
        }
        SortedTriangle *list = elemPtr->triangles;
        int n = elemPtr->numTriangles;
        // The check is a single pass and usually succeeds, as a shift or a linear rescaling of the
        // axis keeps the order. Sorting again is needed, for example, after a change between
        // linear and log scale.
        if (!std::is_sorted(list, list + n, TriangleBefore)) {
            SortTriangles(list, n);
        }
    }
    if (basePtr->flags & SHOW_EDGES) {
        MapWires(elemPtr, exts);
    }
    ClipHull(elemPtr, exts);
    Kez_HashSearch iter;
    // Hidden isolines are traced as well, and the drawing procedures decide what to show.
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&elemPtr->isoTable, &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        TraceIsoline(elemPtr, static_cast<Isoline *>(Kez_GetHashValue(hPtr)),
                     exts);
    }
}

// ---------------------------------------------------------------------
// The colour map.

// Rasterises one triangle into PICTURE, whose pixel (0, 0) lies at
// window point (x0, y0).
void DrawTriangle(ContourElement *elemPtr, Kez_Palette palette,
                  Kez_Picture picture, int x0, int y0,
                  const Kez_Region2d &exts, const SortedTriangle &t)
{
    const MappedVertex &v0 = elemPtr->vertices[t.v[0]];
    const MappedVertex &v1 = elemPtr->vertices[t.v[1]];
    const MappedVertex &v2 = elemPtr->vertices[t.v[2]];
    double px[3] = {v0.x, v1.x, v2.x}, py[3] = {v0.y, v1.y, v2.y};
    double z[3] = {v0.value, v1.value, v2.value};
    double xMin = std::min({px[0], px[1], px[2]});
    double xMax = std::max({px[0], px[1], px[2]});
    double yMin = std::min({py[0], py[1], py[2]});
    double yMax = std::max({py[0], py[1], py[2]});
    if (!IsFinite(xMin) || !IsFinite(xMax) || !IsFinite(yMin) ||
        !IsFinite(yMax)) {
        return;
    }
    if (xMin > exts.right || xMax < exts.left || yMin > exts.bottom ||
        yMax < exts.top) {
        return;
    }
    // The pixel range is the triangle's bounding box cut to the plot area, and then to the rows
    // and columns of this picture. The last two limits protect the writes below, as a strip covers
    // only part of the plot area.
    int c0 = (int)lround(std::max(exts.left, xMin));
    int c1 = (int)lround(std::min(exts.right, xMax));
    int r0 = (int)lround(std::max(exts.top, yMin));
    int r1 = (int)lround(std::min(exts.bottom, yMax));
    c0 = std::max(c0, x0);
    r0 = std::max(r0, y0);
    c1 = std::min(c1, x0 + picture->width - 1);
    r1 = std::min(r1, y0 + picture->height - 1);
    if (c0 > c1 || r0 > r1) {
        return;
    }
    // Edge functions a x + b y + d of P0P1, P1P2, P2P0.
    double a[3], b[3], d[3];
    // Each function is zero on its edge and changes sign across it; d is chosen so that it
    // vanishes at the edge's midpoint. For corners (0,0), (4,0), (0,4) they are 4y, 16 - 4x - 4y
    // and 4x.
    for (int k = 0; k < 3; k++) {
        int j = (k + 1) % 3;
        a[k] = py[k] - py[j];
        b[k] = px[j] - px[k];
        d[k] = -((px[k] + px[j]) * (py[k] - py[j]) +
                 (py[k] + py[j]) * (px[j] - px[k])) * 0.5;
    }
    // The a and b terms cancel in the sum, so the three functions add up to the same number at
    // every point, namely twice the signed area: 16 in the example, for an area of 8.
    double S = d[0] + d[1] + d[2];
    if (S == 0.0) {
        fprintf(stderr, "deciding not to draw triangle: area is 0 (%g %g %g)\n",
                d[0], d[1], d[2]);
        return;
    }
    // The sign depends on the direction in which the corners run. Flipping everything makes
    // "inside" mean all three are non-negative for both directions.
    if (S < 0.0) {
        for (int k = 0; k < 3; k++) {
            a[k] = -a[k], b[k] = -b[k], d[k] = -d[k];
        }
        S = -S;
    }
    // value = (z2 E01 + z0 E12 + z1 E20) / S
    double inv = 1.0 / S;
    // Each edge function, divided by S, is the weight of the corner opposite its edge. At (1,1) in
    // the example they are 4, 8 and 4, giving weights of 1/4 for the third corner, 1/2 for the
    // first and 1/4 for the second. Collecting terms makes the value itself linear in x and y.
    double za = (z[2] * a[0] + z[0] * a[1] + z[1] * a[2]) * inv;
    double zb = (z[2] * b[0] + z[0] * b[1] + z[1] * b[2]) * inv;
    double zd = (z[2] * d[0] + z[0] * d[1] + z[1] * d[2]) * inv;
    double lo = t.min, hi = t.max;
    for (int y = r0; y <= r1; y++) {
        // Evaluated in full at the start of each row and then advanced by one addition per pixel,
        // which keeps rounding errors from building up over more than one row.
        double e0 = a[0] * c0 + b[0] * y + d[0];
        double e1 = a[1] * c0 + b[1] * y + d[1];
        double e2 = a[2] * c0 + b[2] * y + d[2];
        double value = za * c0 + zb * y + zd;
        // Shifted left by x0 so that the row can be indexed with window x coordinates. Only
        // entries from c0 to c1 are touched, and those lie in the picture.
        Kez_Pixel *row = Kez_PictureRow(picture, y - y0) - x0;
        bool inside = false;
        for (int x = c0; x <= c1; x++) {
            if (e0 >= 0.0 && e1 >= 0.0 && e2 >= 0.0) {
                inside = true;
                double v = value;
                // Rounding near an edge can push the value slightly past the corner values, so it
                // is held between the triangle's bounds. The negated test also sends a NaN to the
                // lower bound.
                if (!(v >= lo)) {
                    v = lo;
                } else if (v > hi) {
                    v = hi;
                }
                Kez_Pixel c = Kez_Palette_GetAssociatedColor(palette, v);
                c.Alpha = 0xff;
                row[x] = c;
            } else if (inside) {
                // A triangle is convex, so once a row has left it no later pixel of that row can
                // be inside.
                break;
            }
            e0 += a[0];
            e1 += a[1];
            e2 += a[2];
            value += za;
        }
    }
}

// The triangle's values against the z axis's limits, both as positions
// on the axis.
bool WithinLimits(ContourElement *elemPtr, const SortedTriangle &t)
{
    Kez_Axis *zAxis = elemPtr->zAxisPtr;
    if (zAxis == nullptr) {
        return true;
    }
    // A triangle is dropped as a whole when one of its corners lies beyond a limit; it is not cut
    // at the limit. A limit without a finite position is not applied, and the small slack keeps
    // rounding from rejecting a corner exactly on the limit.
    double lo = ZPosition(zAxis, zAxis->min);
    double hi = ZPosition(zAxis, zAxis->max);
    const double slack = 1e-9;
    if (IsFinite(lo) && t.min < lo - slack) {
        return false;
    }
    if (IsFinite(hi) && t.max > hi + slack) {
        return false;
    }
    return true;
}

// The colour map over rows y0 .. y0 + height - 1 of the area EXTS, as a
// picture whose top-left pixel is window point (x0, y0); NULL when memory
// for it runs out.
Kez_Picture RenderColorMap(ContourElement *elemPtr, const Kez_Region2d &exts,
                           int x0, int y0, int width, int height,
                           Kez_Pixel background, bool limits)
{
    Kez_Picture picture = Kez_CreatePictureOrNull(width, height);
    if (picture == nullptr) {
        return nullptr;
    }
    // Pixels that no triangle covers keep this background. The screen passes fully transparent
    // pixels, so that blending leaves the plot there unchanged, while PostScript passes the plot's
    // background colour.
    Kez_BlankPicture(picture, background);
    Kez_Palette palette = ZPalette(elemPtr);
    if (palette == nullptr) {
        return picture;
    }
    // Drawn in list order, so a pixel on an edge shared by two triangles takes the colour of the
    // later one.
    for (int i = 0; i < elemPtr->numTriangles; i++) {
        const SortedTriangle &t = elemPtr->triangles[i];
        if (limits && !WithinLimits(elemPtr, t)) {
            continue;
        }
        DrawTriangle(elemPtr, palette, picture, x0, y0, exts, t);
    }
    return picture;
}

// Most bytes of one strip of the colour map: a plot area thousands of
// pixels a side is rendered and painted strip by strip, not as one
// picture of its whole size.
constexpr size_t kColorMapStripBytes = 4u << 20;

// Renders the colour map of the area EXTS in horizontal strips, handing
// each (picture, window x, window y) to FN; stops when memory runs out.
template <typename Fn>
void ForEachColorMapStrip(ContourElement *elemPtr, const Kez_Region2d &exts,
                          Kez_Pixel background, bool limits, Fn fn)
{
    double w = exts.right - exts.left + 1.0;
    double h = exts.bottom - exts.top + 1.0;
    // The size is tested while still a double, since converting a huge or NaN value to int is
    // undefined. The negated comparisons also turn away NaN and an area that is empty after
    // clipping.
    if (!(w >= 1.0) || !(h >= 1.0) || w > KEZ_PIC_MAX_SIZE + 1.0 ||
        h > KEZ_PIC_MAX_SIZE + 1.0) {
        return;
    }
    int width = (int)w, height = (int)h;
    if (width > KEZ_PIC_MAX_SIZE || height > KEZ_PIC_MAX_SIZE) {
        return;
    }
    int x0 = (int)exts.left, y0 = (int)exts.top;
    // A width of 1000 takes 4000 bytes a row, so a strip gets 4194304 / 4000 = 1048 rows; a height
    // of 3000 is then done in strips of 1048, 1048 and 904. A very wide area still gets at least
    // one row.
    int rows = (int)std::clamp<size_t>(
        kColorMapStripBytes / ((size_t)width * 4), 1, (size_t)height);
    for (int r = 0; r < height; r += rows) {
        int n = std::min(rows, height - r);
        Kez_Picture picture = RenderColorMap(elemPtr, exts, x0, y0 + r, width,
                                             n, background, limits);
        if (picture == nullptr) {
            return;
        }
        // The picture is freed as soon as the callback returns, so the callback must not keep it.
        // It may change the pixels, as the fading does.
        fn(picture, x0, y0 + r);
        Kez_FreePicture(picture);
    }
}

void DrawColorMap(Kez_Graph *graphPtr, Drawable drawable,
                  ContourElement *elemPtr)
{
    // The vertices are tested and not the triangles, because the triangle list outlives a mapping
    // that failed and its corners then point nowhere.
    if (elemPtr->vertices == nullptr || ZPalette(elemPtr) == nullptr ||
        elemPtr->painter == nullptr) {
        return;
    }
    Kez_Region2d exts;
    Kez_GraphExtents(&elemPtr->base, &exts);
    // Only the part of the plot area inside the drawable is seen, and of
    // a window only what the screen shows of it: a plot area or a window
    // far larger than the screen would otherwise cost gigabytes of
    // picture at each redraw.
    int sx = 0, sy = 0, sw = 0, sh = 0;
    bool known = false;
    if (graphPtr->tkwin != nullptr &&
        drawable == Tk_WindowId(graphPtr->tkwin)) {
        if (!Kez_WindowShownArea(graphPtr->tkwin, &sx, &sy, &sw, &sh)) {
            return;
        }
        known = true;
    } else {
        Window root;
        int dx, dy;
        unsigned int dw, dh, border, depth;
        // Off-screen drawables such as pixmaps are asked for their size. If that fails, the plot
        // area is used without this cut.
        if (XGetGeometry(graphPtr->display, drawable, &root, &dx, &dy, &dw,
                         &dh, &border, &depth)) {
            sw = (int)dw;
            sh = (int)dh;
            known = true;
        }
    }
    if (known) {
        // The right and bottom borders are inclusive pixel positions: 640 pixels from 0 end at
        // 639, and the strip code adds the 1 back when it computes the width.
        exts.left = std::max(exts.left, (double)sx);
        exts.top = std::max(exts.top, (double)sy);
        exts.right = std::min(exts.right, (double)sx + sw - 1.0);
        exts.bottom = std::min(exts.bottom, (double)sy + sh - 1.0);
    }
    if (elemPtr->picture != nullptr) {
        Kez_FreePicture(elemPtr->picture);
        elemPtr->picture = nullptr;
    }
    double opacity = elemPtr->opacity;
    bool fade = false;
    // Full opacity skips the fading pass. At 75 percent the pictures are faded by 1.0 - 0.75 =
    // 0.25 before they are painted.
    if (opacity < 100.0) {
        double u = opacity / 100.0;
        fade = (u > 0.0 && u < 1.0) || Kez_AlmostEquals(u, 0.0) ||
               Kez_AlmostEquals(u, 1.0);
    }
    Kez_Pixel clear;
    clear.u32 = 0;
    ForEachColorMapStrip(
        elemPtr, exts, clear, true, [&](Kez_Picture picture, int x, int y) {
            if (fade) {
                Kez_FadePicture(picture, 0, 0, picture->width,
                                picture->height, 1.0 - 0.01 * opacity);
            }
            Kez_PaintPictureWithBlend(elemPtr->painter, drawable, picture, 0,
                                      0, picture->width, picture->height, x,
                                      y, 0);
        });
}

// ---------------------------------------------------------------------
// Drawing.

void DrawWires(Kez_Graph *graphPtr, Drawable drawable,
               ContourElement *elemPtr)
{
    if (elemPtr->numWires <= 0 || elemPtr->meshGC == nullptr) {
        return;
    }
    Display *display = graphPtr->display;
    std::vector<XSegment> segs((size_t)elemPtr->numWires);
    for (int i = 0; i < elemPtr->numWires; i++) {
        const Kez_Segment2d &w = elemPtr->wires[i];
        // Converted to the 16-bit coordinates X uses. The wires were clipped to the plot area
        // during mapping, which keeps them in range.
        segs[(size_t)i] = {RoundShort(w.p.x), RoundShort(w.p.y),
                           RoundShort(w.q.x), RoundShort(w.q.y)};
    }
    SendInBatches(segs, Kez_MaxRequestSize(display, sizeof(XSegment)),
                  [&](XSegment *s0, int n) {
                      XDrawSegments(display, drawable, elemPtr->meshGC, s0, n);
                  });
}

void DrawHull(Kez_Graph *graphPtr, Drawable drawable, ContourElement *elemPtr)
{
    ContourPen *penPtr = elemPtr->hullPenPtr;
    if (elemPtr->traces == nullptr || penPtr == nullptr ||
        penPtr->lineGC == nullptr) {
        return;
    }
    Display *display = graphPtr->display;
    long max = Kez_MaxRequestSize(display, sizeof(XPoint));
    // Each request shares one point with the one before it, so it needs room for at least two;
    // with one, the loop would not advance. Ten points with room for 4 go out as points 0 to 3, 3
    // to 6 and 6 to 9.
    if (max < 2) {
        max = 2;
    }
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(elemPtr->traces);
         link != nullptr; link = Kez_Chain_NextLink(link)) {
        auto *tracePtr = static_cast<HullTrace *>(Kez_Chain_GetValue(link));
        std::vector<XPoint> pts;
        for (HullPoint *p = tracePtr->head; p != nullptr; p = p->next) {
            pts.push_back({RoundShort(p->x), RoundShort(p->y)});
        }
        if (pts.size() < 2) {
            continue;
        }
        // Each request after the first starts at the previous one's end.
        size_t i = 0;
        while (i + 1 < pts.size()) {
            size_t n = std::min((size_t)max, pts.size() - i);
            XDrawLines(display, drawable, penPtr->lineGC, pts.data() + i,
                       (int)n, CoordModeOrigin);
            i += n - 1;
        }
    }
}

// Sets GC's foreground to the isoline's colour; returns the Tk colour to
// free afterwards.
XColor *SetIsolineForeground(Display *display, GC gc, Isoline *isoPtr)
{
    XColor want;
    // Multiplying by 257 spreads 8 bits over the 16 that X uses, so 0 stays 0 and 255 becomes
    // 65535.
    want.red = (unsigned short)(isoPtr->color.Red * 257);
    want.green = (unsigned short)(isoPtr->color.Green * 257);
    want.blue = (unsigned short)(isoPtr->color.Blue * 257);
    Kez_Graph *graphPtr = isoPtr->graphPtr;
    XColor *colorPtr = Tk_GetColorByValue(graphPtr->tkwin, &want);
    // If no colour could be allocated, the context keeps its foreground and the isoline is drawn
    // with that.
    if (colorPtr != nullptr) {
        XSetForeground(display, gc, colorPtr->pixel);
    }
    return colorPtr;
}

void ResetForeground(Kez_Graph *graphPtr, GC gc, XColor *colorPtr)
{
    // Must follow the drawing requests. The context belongs to a pen that other isolines may
    // share, so the colour of this one is taken out again before its allocation is returned.
    XSetForeground(graphPtr->display, gc,
                   BlackPixelOfScreen(Tk_Screen(graphPtr->tkwin)));
    if (colorPtr != nullptr) {
        Tk_FreeColor(colorPtr);
    }
}

void DrawIsolineSymbols(Kez_Graph *graphPtr, Drawable drawable,
                        ContourElement *elemPtr, Isoline *isoPtr,
                        ContourPen *penPtr)
{
    if (penPtr->symbol.type == SYMBOL_NONE || isoPtr->segments == nullptr) {
        return;
    }
    Kez_Region2d exts;
    Kez_GraphExtents(&elemPtr->base, &exts);
    std::unordered_set<uint64_t> seen;
    std::vector<Kez_Point2d> centres;
    auto offer = [&](float x, float y) {
        if (!InRegion(exts, x, y)) {
            return;
        }
        uint32_t bx, by;
        memcpy(&bx, &x, 4);
        memcpy(&by, &y, 4);
        // Neighbouring triangles usually end their segments at the same point of a shared edge.
        // The bit patterns of both coordinates form the key, so ends that agree exactly get one
        // symbol between them.
        if (seen.insert(((uint64_t)bx << 32) | by).second) {
            centres.push_back({x, y});
        }
    };
    for (IsoSegment *s = isoPtr->segments; s != nullptr; s = s->next) {
        // An end moved by the clipping is a point on the plot border and not a real crossing of a
        // mesh edge, so it gets no symbol.
        if (!(s->flags & 2)) {
            offer(s->x1, s->y1);
        }
        if (!(s->flags & 4)) {
            offer(s->x2, s->y2);
        }
    }
    Display *display = graphPtr->display;
    GC fillGC = penPtr->symbol.fillGC, outlineGC = penPtr->symbol.outlineGC;
    XColor *fillColor = nullptr, *outlineColor = nullptr;
    bool fillPalette = fillGC != nullptr &&
                       ColorIsPalette(penPtr, penPtr->symbol.fillColor);
    bool outlinePalette = outlineGC != nullptr &&
                          ColorIsPalette(penPtr, penPtr->symbol.outlineColor);
    if (fillPalette) {
        fillColor = SetIsolineForeground(display, fillGC, isoPtr);
    }
    if (outlinePalette) {
        outlineColor = SetIsolineForeground(display, outlineGC, isoPtr);
    }
    int size = penPtr->symbol.size;
    // At sizes of 2 or less a shape could not be recognised, and a single pixel per centre is
    // drawn with the fill context instead.
    if (size > 2) {
        DrawSymbolShapes(graphPtr->tkwin, drawable, &penPtr->symbol, size,
                         centres);
    } else if (fillGC != nullptr) {
        std::vector<XPoint> pts(centres.size());
        for (size_t i = 0; i < centres.size(); i++) {
            pts[i] = {RoundShort(centres[i].x), RoundShort(centres[i].y)};
        }
        SendInBatches(pts, Kez_MaxRequestSize(display, sizeof(XPoint)),
                      [&](XPoint *p0, int n) {
                          XDrawPoints(display, drawable, fillGC, p0, n,
                                      CoordModeOrigin);
                      });
    }
    if (fillPalette) {
        ResetForeground(graphPtr, fillGC, fillColor);
    }
    if (outlinePalette) {
        ResetForeground(graphPtr, outlineGC, outlineColor);
    }
}

void DrawIsoline(Kez_Graph *graphPtr, Drawable drawable,
                 ContourElement *elemPtr, Isoline *isoPtr, ContourPen *penPtr)
{
    Display *display = graphPtr->display;
    // Lines need the switch, a context, a width above 0 and segments. Symbols are governed by
    // their own switch further down, so they can be shown without the lines.
    if ((elemPtr->base.flags & SHOW_ISOLINES) && penPtr->lineGC != nullptr &&
        penPtr->lineWidth > 0 && isoPtr->numSegments > 0) {
        std::vector<XSegment> segs;
        segs.reserve((size_t)isoPtr->numSegments);
        for (IsoSegment *s = isoPtr->segments; s != nullptr; s = s->next) {
            segs.push_back({RoundShort(s->x1), RoundShort(s->y1),
                            RoundShort(s->x2), RoundShort(s->y2)});
        }
        XColor *colorPtr = nullptr;
        bool palette = UsesPalette(penPtr->color);
        // The colour depends on the isoline and not on the pen, so it cannot be built into the
        // pen's context in advance.
        if (palette) {
            colorPtr = SetIsolineForeground(display, penPtr->lineGC, isoPtr);
        }
        SendInBatches(segs, Kez_MaxRequestSize(display, sizeof(XSegment)),
                      [&](XSegment *s0, int n) {
                          XDrawSegments(display, drawable, penPtr->lineGC, s0,
                                        n);
                      });
        if (palette) {
            ResetForeground(graphPtr, penPtr->lineGC, colorPtr);
        }
    }
    if (elemPtr->base.flags & SHOW_SYMBOLS) {
        DrawIsolineSymbols(graphPtr, drawable, elemPtr, isoPtr, penPtr);
    }
}

// Takes a copy of the table's contents, so that callers may create or delete isolines while going
// through the result. The order is that of the hash table and not that of creation.
std::vector<Isoline *> AllIsolines(ContourElement *elemPtr)
{
    std::vector<Isoline *> list;
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&elemPtr->isoTable, &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        list.push_back(static_cast<Isoline *>(Kez_GetHashValue(hPtr)));
    }
    return list;
}

// The order matters: the colour map fills whole triangles and would hide the edges and the hull if
// it came later. The isolines are drawn on top by the callers.
void DrawLayers(Kez_Graph *graphPtr, Drawable drawable,
                ContourElement *elemPtr)
{
    unsigned int flags = elemPtr->base.flags;
    if (flags & SHOW_COLORMAP) {
        DrawColorMap(graphPtr, drawable, elemPtr);
    }
    if ((flags & SHOW_EDGES) && elemPtr->numWires > 0) {
        DrawWires(graphPtr, drawable, elemPtr);
    }
    if (flags & SHOW_HULL) {
        DrawHull(graphPtr, drawable, elemPtr);
    }
}

void DrawProc(Kez_Graph *graphPtr, Drawable drawable, Kez_Element *basePtr)
{
    auto *elemPtr = reinterpret_cast<ContourElement *>(basePtr);
    if (graphPtr->tkwin == nullptr) {
        return;
    }
    DrawLayers(graphPtr, drawable, elemPtr);
    for (Isoline *isoPtr : AllIsolines(elemPtr)) {
        if (!(isoPtr->flags & ISO_HIDDEN)) {
            DrawIsoline(graphPtr, drawable, elemPtr, isoPtr,
                        IsolinePen(isoPtr, false));
        }
    }
}

void DrawActiveProc(Kez_Graph *graphPtr, Drawable drawable,
                    Kez_Element *basePtr)
{
    auto *elemPtr = reinterpret_cast<ContourElement *>(basePtr);
    if (graphPtr->tkwin == nullptr) {
        return;
    }
    DrawLayers(graphPtr, drawable, elemPtr);
    for (Isoline *isoPtr : AllIsolines(elemPtr)) {
        if (isoPtr->flags & ISO_ACTIVE) {
            DrawIsoline(graphPtr, drawable, elemPtr, isoPtr,
                        IsolinePen(isoPtr, true));
        }
    }
}

// Draws the element's sample, as used for a legend: two lines next to each other, 2 * size + 1
// pixels long, with the symbol in the middle. No isoline is involved, so the contexts are used in
// the colour they have.
void DrawSymbolProc(Kez_Graph *graphPtr, Drawable drawable,
                    Kez_Element *basePtr, int x, int y, int size)
{
    auto *elemPtr = reinterpret_cast<ContourElement *>(basePtr);
    ContourPen *penPtr = NormalPen(elemPtr);
    Tk_Window tkwin = graphPtr->tkwin;
    if (tkwin == nullptr || penPtr->lineGC == nullptr) {
        return;
    }
    Display *display = Tk_Display(tkwin);
    if (penPtr->lineWidth > 0) {
        XDrawLine(display, drawable, penPtr->lineGC, x - size, y, x + size, y);
        XDrawLine(display, drawable, penPtr->lineGC, x - size, y + 1,
                  x + size, y + 1);
    }
    if (penPtr->symbol.type != SYMBOL_NONE) {
        std::vector<Kez_Point2d> centre = {{(double)x, (double)y}};
        DrawSymbolShapes(tkwin, drawable, &penPtr->symbol, size, centre);
    }
}

// ---------------------------------------------------------------------
// Searching.

// The point of segment P-Q nearest the window point: its projection on
// the line, clamped to the segment's box.
Kez_Point2d ClampedProjection(int x, int y, Kez_Point2d p, Kez_Point2d q)
{
    // For the segment from (0,0) to (10,0) and the point (15,3) the projection is (15,0), which
    // the limits below bring back to the end (10,0). The negated comparisons send a NaN, if the
    // projection yields one, to the lower limit.
    Kez_Point2d t = Kez_GetProjection(x, y, &p, &q);
    double xl = std::min(p.x, q.x), xh = std::max(p.x, q.x);
    double yl = std::min(p.y, q.y), yh = std::max(p.y, q.y);
    if (!(t.x >= xl)) {
        t.x = xl;
    } else if (t.x > xh) {
        t.x = xh;
    }
    if (!(t.y >= yl)) {
        t.y = yl;
    } else if (t.y > yh) {
        t.y = yh;
    }
    return t;
}

void NearestProc(Kez_Graph *graphPtr, Kez_Element *basePtr,
                 Kez_NearestSearch *searchPtr)
{
    auto *elemPtr = reinterpret_cast<ContourElement *>(basePtr);
    if (elemPtr->vertices == nullptr) {
        return;
    }
    // In this mode only vertices in the plot area count; otherwise the nearest place on a triangle
    // edge is searched. In both, the distance in the search record is the best so far, possibly
    // from another element, and a result is written only when it is beaten.
    if (searchPtr->mode == KEZ_SEARCH_POINTS) {
        for (int i = 0; i < elemPtr->numVertices; i++) {
            const MappedVertex &v = elemPtr->vertices[i];
            if (!(v.flags & POINT_INSIDE)) {
                continue;
            }
            double d = hypot(v.x - (double)searchPtr->x,
                             v.y - (double)searchPtr->y);
            if (d < searchPtr->distance) {
                searchPtr->distance = d;
                searchPtr->element = basePtr;
                searchPtr->index = v.index;
                searchPtr->point = Kez_InvMap2D(graphPtr, v.x, v.y,
                                                &basePtr->axes);
            }
        }
        return;
    }
    for (int i = 0; i < elemPtr->numTriangles; i++) {
        const SortedTriangle &t = elemPtr->triangles[i];
        for (int e = 0; e < 3; e++) {
            const MappedVertex &a = elemPtr->vertices[t.v[e]];
            const MappedVertex &b = elemPtr->vertices[t.v[(e + 1) % 3]];
            Kez_Point2d p = {a.x, a.y}, q = {b.x, b.y};
            Kez_Point2d c = ClampedProjection(searchPtr->x, searchPtr->y, p, q);
            double d = hypot(c.x - searchPtr->x, c.y - searchPtr->y);
            if (d < searchPtr->distance) {
                searchPtr->distance = d;
                searchPtr->element = basePtr;
                // For a hit on an edge this is the corner at which the edge starts, even if the
                // other corner is nearer. The reported point is the place on the edge, mapped back
                // to data coordinates.
                searchPtr->index = a.index;
                searchPtr->point = Kez_InvMap2D(graphPtr, c.x, c.y,
                                                &basePtr->axes);
            }
        }
    }
}

// ---------------------------------------------------------------------
// PostScript.

const unsigned char *PsDashes(const Kez_Dashes &dashes)
{
    // Null stands for a solid line in the calls that set the line attributes.
    return Kez_LineIsDashed(dashes) ? dashes.values : nullptr;
}

// The printed colour of a pen colour: the palette's is black where no
// isoline gives it a value.
XColor *PsColor(ContourPen *penPtr, XColor *c, XColor *black)
{
    XColor *r = ResolveColor(penPtr, c);
    return (r != nullptr) ? r : black;
}

void DashesProcToPostScript(Kez_Ps ps, ContourPen *penPtr, XColor *black)
{
    // PostScript leaves the gaps of a dashed line open. To fill them, the procedure strokes the
    // same path solid in the off colour; the gsave and grestore around it keep the path and the
    // attributes for the dashed stroke that follows.
    if (Kez_LineIsDashed(penPtr->dashes) && penPtr->offDashColor != nullptr) {
        Kez_Ps_Append(ps, "/DashesProc {\n  gsave\n    ");
        Kez_Ps_XSetBackground(ps, PsColor(penPtr, penPtr->offDashColor, black));
        Kez_Ps_Append(ps, "    ");
        Kez_Ps_XSetDashes(ps, nullptr);
        Kez_Ps_Append(ps, "stroke\n  grestore\n} def\n");
    } else {
        Kez_Ps_Append(ps, "/DashesProc {} def\n");
    }
}

XColor *BlackColor(Kez_Graph *graphPtr)
{
    // May return null, and the callers free the colour only when they got one.
    if (graphPtr->tkwin == nullptr) {
        return nullptr;
    }
    return Tk_GetColor(graphPtr->interp, graphPtr->tkwin, "black");
}

void IsolineToPostScript(Kez_Graph *graphPtr, Kez_Ps ps, Isoline *isoPtr,
                         ContourPen *penPtr, XColor *black)
{
    Kez_Ps_XSetLineAttributes(ps, PsColor(penPtr, penPtr->color, black),
                              penPtr->lineWidth, PsDashes(penPtr->dashes),
                              CapButt, JoinMiter);
    DashesProcToPostScript(ps, penPtr, black);
    XColor *colorPtr = nullptr;
    // The attributes above have set black for a pen that uses the palette; this replaces it with
    // the isoline's colour. The colour stays allocated until the segments are written.
    if (UsesPalette(penPtr->color) && graphPtr->tkwin != nullptr) {
        XColor want;
        want.red = (unsigned short)(isoPtr->color.Red * 257);
        want.green = (unsigned short)(isoPtr->color.Green * 257);
        want.blue = (unsigned short)(isoPtr->color.Blue * 257);
        colorPtr = Tk_GetColorByValue(graphPtr->tkwin, &want);
        if (colorPtr != nullptr) {
            Kez_Ps_XSetForeground(ps, colorPtr);
        }
    }
    Kez_Ps_Append(ps, "% start segments\nnewpath\n");
    for (IsoSegment *s = isoPtr->segments; s != nullptr; s = s->next) {
        Kez_Ps_Format(ps, "  %g %g moveto %g %g lineto\n", (double)s->x1,
                      (double)s->y1, (double)s->x2, (double)s->y2);
        // Each segment is stroked alone. The stroke ends the path, so the next moveto starts
        // afresh and the dash pattern begins anew on each piece.
        Kez_Ps_Append(ps, "DashesProc stroke\n");
    }
    Kez_Ps_Append(ps, "% end segments\n");
    if (colorPtr != nullptr) {
        Tk_FreeColor(colorPtr);
    }
}

void NormalToPostScriptProc(Kez_Graph *graphPtr, Kez_Ps ps,
                            Kez_Element *basePtr)
{
    auto *elemPtr = reinterpret_cast<ContourElement *>(basePtr);
    if (elemPtr->vertices == nullptr) {
        return;
    }
    unsigned int flags = basePtr->flags;
    Kez_Region2d exts;
    Kez_GraphExtents(basePtr, &exts);
    if (flags & SHOW_COLORMAP) {
        // White is used if the plot has no background colour to read. Paper output cannot rely on
        // blending, so pixels outside the triangles are filled with this colour.
        Kez_Pixel bg;
        bg.u32 = 0xffffffff;
        XColor *bgColor = (graphPtr->plotBg != nullptr)
                              ? Kez_Bg_BorderColor(graphPtr->plotBg) : nullptr;
        if (bgColor != nullptr) {
            bg.u32 = Kez_XColorToPixel(bgColor);
        }
        // Each strip keeps the fraction of the area's top.
        int y0 = (int)exts.top;
        // The limits of the z axis are not applied here, unlike on the screen: triangles outside
        // them are printed too.
        ForEachColorMapStrip(
            elemPtr, exts, bg, false, [&](Kez_Picture picture, int, int y) {
                // With a top of 10.6, y0 is 10, and a strip starting at window row 1058 is placed
                // at 10.6 + 1048 = 1058.6. Consecutive strips therefore meet without a gap.
                Kez_Ps_DrawPicture(ps, picture, exts.left,
                                   exts.top + (y - y0));
            });
    }
    if ((flags & SHOW_EDGES) && elemPtr->numWires > 0) {
        Kez_Ps_XSetLineAttributes(ps, elemPtr->meshColor,
                                  elemPtr->meshLineWidth + 2,
                                  PsDashes(elemPtr->meshDashes), CapButt,
                                  JoinRound);
        Kez_Ps_DrawSegments2d(ps, elemPtr->numWires, elemPtr->wires);
    }
    // Allocated once for the hull and the isolines together and freed at the end.
    XColor *black = BlackColor(graphPtr);
    if ((flags & SHOW_HULL) && elemPtr->traces != nullptr) {
        ContourPen *penPtr = elemPtr->hullPenPtr;
        for (Kez_ChainLink *link = Kez_Chain_FirstLink(elemPtr->traces);
             link != nullptr; link = Kez_Chain_NextLink(link)) {
            auto *tracePtr = static_cast<HullTrace *>(Kez_Chain_GetValue(link));
            std::vector<Kez_Point2d> pts;
            for (HullPoint *p = tracePtr->head; p != nullptr; p = p->next) {
                pts.push_back({p->x, p->y});
            }
            if (pts.size() < 2) {
                continue;
            }
            Kez_Ps_XSetLineAttributes(ps, PsColor(penPtr, penPtr->color, black),
                                      penPtr->lineWidth,
                                      PsDashes(penPtr->dashes), CapButt,
                                      JoinMiter);
            DashesProcToPostScript(ps, penPtr, black);
            Kez_Ps_Append(ps, "% start trace\n");
            Kez_GraphPsPolyline(ps, (int)pts.size(), pts.data());
            Kez_Ps_Append(ps, "% end trace\n");
        }
    }
    if (flags & SHOW_ISOLINES) {
        for (Isoline *isoPtr : AllIsolines(elemPtr)) {
            if (!(isoPtr->flags & ISO_HIDDEN)) {
                IsolineToPostScript(graphPtr, ps, isoPtr,
                                    IsolinePen(isoPtr, false), black);
            }
        }
    }
    if (black != nullptr) {
        Tk_FreeColor(black);
    }
}

void ActiveToPostScriptProc(Kez_Graph *, Kez_Ps, Kez_Element *) {}

void SymbolToPostScriptProc(Kez_Graph *graphPtr, Kez_Ps ps,
                            Kez_Element *basePtr, double x, double y,
                            int size)
{
    auto *elemPtr = reinterpret_cast<ContourElement *>(basePtr);
    ContourPen *penPtr = NormalPen(elemPtr);
    XColor *black = BlackColor(graphPtr);
    ContourSymbol *symPtr = &penPtr->symbol;
    // With a symbol, the outline width is set and the dashes are cleared; without one, the
    // settings are those of the pen's line.
    if (symPtr->type != SYMBOL_NONE) {
        Kez_Ps_XSetLineWidth(ps, symPtr->outlineWidth);
        Kez_Ps_XSetDashes(ps, nullptr);
    } else {
        Kez_Ps_XSetLineAttributes(ps, PsColor(penPtr, penPtr->color, black),
                                  penPtr->lineWidth + 2,
                                  PsDashes(penPtr->dashes), CapButt,
                                  JoinMiter);
    }
    // The symbol macro called at the end draws its outline path and relies on this procedure to
    // paint it, so the definition has to be written first.
    Kez_Ps_Append(ps, "\n/DrawSymbolProc {\n");
    if (symPtr->type != SYMBOL_NONE) {
        if (symPtr->fillColor != nullptr) {
            Kez_Ps_Append(ps, "  ");
            Kez_Ps_XSetBackground(ps, PsColor(penPtr, symPtr->fillColor, black));
            // The fill is wrapped so that the path survives it and can be stroked afterwards.
            Kez_Ps_Append(ps, "  gsave fill grestore\n");
        }
        if (symPtr->outlineColor != nullptr && symPtr->outlineWidth > 0) {
            Kez_Ps_Append(ps, "  ");
            Kez_Ps_XSetForeground(ps,
                                  PsColor(penPtr, symPtr->outlineColor, black));
            Kez_Ps_Append(ps, "  stroke\n");
        }
    }
    Kez_Ps_Append(ps, "} def\n\n");
    Kez_Ps_Format(ps, "%g %g %g %s\n", x, y, PsSymbolSize(symPtr->type, size),
                  symbolMacros[symPtr->type]);
    if (black != nullptr) {
        Tk_FreeColor(black);
    }
}

// ---------------------------------------------------------------------
// The class.

Kez_ElementProcs contourProcs = {
    NearestProc,          ConfigureProc,          DestroyProc,
    DrawActiveProc,       DrawProc,               DrawSymbolProc,
    ExtentsProc,          nullptr,                ActiveToPostScriptProc,
    NormalToPostScriptProc, SymbolToPostScriptProc, MapProc,
};

Kez_Element *ContourElementCreate(Kez_Graph *graphPtr, Kez_ClassId classId,
                                  Kez_HashEntry *hPtr)
{
    // The record starts zeroed, so that pointers, counts and contexts are empty. What follows sets
    // the fields whose options do not apply a default, above all the flags, which turn on the
    // hull, the colour map and the isolines.
    auto *elemPtr = static_cast<ContourElement *>(
        Kez_AssertCalloc(1, sizeof(ContourElement)));
    Kez_Element *basePtr = &elemPtr->base;
    basePtr->procsPtr = &contourProcs;
    basePtr->configSpecs = contourSpecs;
    basePtr->obj.name = Kez_GetHashKey(&graphPtr->elements.table, hPtr);
    Kez_GraphSetObjectClass(&basePtr->obj, classId);
    basePtr->obj.graphPtr = graphPtr;
    // A copy of its own, since -label is a string option that gets freed and replaced, while the
    // name belongs to the graph's table.
    basePtr->label = Kez_AssertStrdup(basePtr->obj.name);
    basePtr->legendRelief = TK_RELIEF_FLAT;
    InitContourPen(graphPtr, classId, &elemPtr->builtinPen);
    elemPtr->builtinPen.base.flags = KEZ_PEN_NORMAL;
    // The element's pen keeps a null name and hash entry. That is how it is told apart from
    // registered pens, which are reference counted.
    basePtr->builtinPenPtr = &elemPtr->builtinPen.base;
    basePtr->normalPenPtr = nullptr;
    elemPtr->hullPenPtr = &elemPtr->builtinPen;
    basePtr->flags = TRIANGLES_DIRTY | SHOW_HULL | SHOW_COLORMAP |
                     SHOW_ISOLINES;
    elemPtr->opacity = 100.0f;
    elemPtr->meshLineWidth = 1;
    basePtr->scaleSymbols = 1;
    Kez_InitHashTable(&elemPtr->isoTable, KEZ_STRING_KEYS);
    Kez_Tags_Init(&elemPtr->isoTags);
    if (graphPtr->tkwin != nullptr) {
        elemPtr->painter = Kez_GetPainter(graphPtr->tkwin, 1.0f);
    }
    basePtr->hashEntry = hPtr;
    Kez_SetHashValue(hPtr, elemPtr);
    return basePtr;
}

// ---------------------------------------------------------------------
// Isoline operations.

int GetContourElement(Tcl_Interp *interp, Kez_Graph *graphPtr,
                      Tcl_Obj *objPtr, ContourElement **elemPtrPtr)
{
    Kez_Element *basePtr;
    if (Kez_GetElement(interp, graphPtr, objPtr, &basePtr) != TCL_OK) {
        return TCL_ERROR;
    }
    // The class is checked before the cast, because the isoline operations go on to use fields
    // that only contour elements have.
    if (basePtr == nullptr || basePtr->obj.classId != KEZ_CID_ELEM_CONTOUR) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "element \"%s\" is not a contour element", Tcl_GetString(objPtr)));
        return TCL_ERROR;
    }
    *elemPtrPtr = reinterpret_cast<ContourElement *>(basePtr);
    return TCL_OK;
}

// Resolves an isoline reference: "all", a name, then a tag.
int GetIsolines(Tcl_Interp *interp, ContourElement *elemPtr, Tcl_Obj *objPtr,
                std::vector<Isoline *> &list)
{
    const char *word = Tcl_GetString(objPtr);
    list.clear();
    // The order decides between equal words: an isoline's name hides a tag spelled the same, and
    // "all" hides both. For that reason the tag operations refuse to create a tag called "all".
    if (strcmp(word, "all") == 0) {
        list = AllIsolines(elemPtr);
        return TCL_OK;
    }
    Kez_HashEntry *hPtr = Kez_FindHashEntry(&elemPtr->isoTable, word);
    if (hPtr != nullptr) {
        list.push_back(static_cast<Isoline *>(Kez_GetHashValue(hPtr)));
        return TCL_OK;
    }
    Kez_Chain *chainPtr = Kez_Tags_GetItemList(&elemPtr->isoTags, word);
    if (chainPtr != nullptr) {
        // The chain is copied into the list, so the caller can change the tag, or delete its
        // isolines, while working through the result.
        for (Kez_ChainLink *link = Kez_Chain_FirstLink(chainPtr);
             link != nullptr; link = Kez_Chain_NextLink(link)) {
            list.push_back(static_cast<Isoline *>(Kez_Chain_GetValue(link)));
        }
        return TCL_OK;
    }
    Kez_Graph *graphPtr = elemPtr->base.obj.graphPtr;
    Tcl_SetObjResult(interp, Tcl_ObjPrintf(
        "can't find isoline name or tag \"%s\" in \"%s\"", word,
        (graphPtr->tkwin != nullptr) ? Tk_PathName(graphPtr->tkwin) : ""));
    return TCL_ERROR;
}

// Accepts an exact name and no tag, for operations that read a single record and could not say
// which of several they mean.
Isoline *FindIsoline(Tcl_Interp *interp, ContourElement *elemPtr,
                     Tcl_Obj *objPtr)
{
    Kez_HashEntry *hPtr =
        Kez_FindHashEntry(&elemPtr->isoTable, Tcl_GetString(objPtr));
    if (hPtr == nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "can't find an isoline \"%s\" in element \"%s\"",
            Tcl_GetString(objPtr), elemPtr->base.obj.name));
        return nullptr;
    }
    return static_cast<Isoline *>(Kez_GetHashValue(hPtr));
}

std::string NextIsolineName(ContourElement *elemPtr)
{
    for (;;) {
        std::string name = "isoline" + std::to_string(elemPtr->nextIsoline);
        // The counter stops at the largest int, since going past it would overflow. Names already
        // taken by the user are skipped: with "isoline1" in use and the counter at 1, the result
        // is "isoline2".
        if (elemPtr->nextIsoline < INT_MAX) {
            elemPtr->nextIsoline++;
        }
        if (Kez_FindHashEntry(&elemPtr->isoTable, name.c_str()) == nullptr) {
            return name;
        }
    }
}

Isoline *NewIsoline(ContourElement *elemPtr, const char *name)
{
    std::string generated;
    if (name == nullptr) {
        generated = NextIsolineName(elemPtr);
        name = generated.c_str();
    }
    auto *isoPtr = static_cast<Isoline *>(Kez_AssertCalloc(1, sizeof(Isoline)));
    int isNew;
    // The name must not be in the table yet. For an existing name this would return the entry in
    // use, and its isoline would be overwritten below; CreateOp checks for that before calling.
    Kez_HashEntry *hPtr = Kez_CreateHashEntry(&elemPtr->isoTable, name, &isNew);
    isoPtr->classId = ISOLINE_CLASS_ID;
    isoPtr->name = Kez_GetHashKey(&elemPtr->isoTable, hPtr);
    isoPtr->graphPtr = elemPtr->base.obj.graphPtr;
    isoPtr->elemPtr = elemPtr;
    isoPtr->hashPtr = hPtr;
    isoPtr->level = isoPtr->min = isoPtr->max = kezNaN;
    isoPtr->color.u32 = 0xff000000;
    ContourPen *penPtr = NormalPen(elemPtr);
    // A registered pen is shared and must outlive the isoline, so a reference is taken. The
    // element's own pen has neither name nor entry and lives as long as the element, which owns
    // the isoline anyway.
    if (penPtr->base.name != nullptr || penPtr->base.hashPtr != nullptr) {
        penPtr->base.refCount++;
    }
    isoPtr->penPtr = penPtr;
    Kez_SetHashValue(hPtr, isoPtr);
    return isoPtr;
}

int ConfigureIsoline(Tcl_Interp *interp, Isoline *isoPtr, int objc,
                     Tcl_Obj *const *objv, int flags)
{
    Kez_Graph *graphPtr = isoPtr->graphPtr;
    return Kez_ConfigureComponentFromObj(interp, graphPtr->tkwin, isoPtr->name,
                                         "Isoline", isolineSpecs, objc, objv,
                                         reinterpret_cast<char *>(isoPtr),
                                         flags);
}

// Every isoline operation resolves its element the same way.
typedef int (IsoOpProc)(Tcl_Interp *interp, ContourElement *elemPtr,
                        int objc, Tcl_Obj *const *objv);

// Enough when just the appearance changes: the cached picture is dropped and the graph drawn
// again. Callers that change a level must also set KEZ_ELEM_MAP_ITEM, or the old segments are
// drawn.
void RedrawWorld(ContourElement *elemPtr)
{
    Kez_Graph *graphPtr = elemPtr->base.obj.graphPtr;
    graphPtr->flags |= CACHE_DIRTY | REDRAW_WORLD;
    EventuallyRedraw(graphPtr);
}

int IsoActivateOp(Tcl_Interp *interp, ContourElement *elemPtr, int,
                  Tcl_Obj *const *objv, bool on)
{
    std::vector<Isoline *> list;
    if (GetIsolines(interp, elemPtr, objv[5], list) != TCL_OK) {
        return TCL_ERROR;
    }
    for (Isoline *isoPtr : list) {
        // Only the choice of pen and of the drawing pass depends on this bit, so the segments stay
        // valid and no new mapping is asked for.
        if (on) {
            isoPtr->flags |= ISO_ACTIVE;
        } else {
            isoPtr->flags &= ~ISO_ACTIVE;
        }
    }
    RedrawWorld(elemPtr);
    return TCL_OK;
}

int ActivateOp(Tcl_Interp *interp, ContourElement *elemPtr, int objc,
               Tcl_Obj *const *objv)
{
    return IsoActivateOp(interp, elemPtr, objc, objv, true);
}

int DeactivateOp(Tcl_Interp *interp, ContourElement *elemPtr, int objc,
                 Tcl_Obj *const *objv)
{
    return IsoActivateOp(interp, elemPtr, objc, objv, false);
}

int CgetOp(Tcl_Interp *interp, ContourElement *elemPtr, int,
           Tcl_Obj *const *objv)
{
    Isoline *isoPtr = FindIsoline(interp, elemPtr, objv[5]);
    if (isoPtr == nullptr) {
        return TCL_ERROR;
    }
    return Kez_ConfigureValueFromObj(interp, elemPtr->base.obj.graphPtr->tkwin,
                                     isolineSpecs,
                                     reinterpret_cast<char *>(isoPtr), objv[6],
                                     0);
}

int ConfigureOp(Tcl_Interp *interp, ContourElement *elemPtr, int objc,
                Tcl_Obj *const *objv)
{
    Kez_Graph *graphPtr = elemPtr->base.obj.graphPtr;
    // Six words ask for all the options and seven for one of them; both need a single isoline by
    // name. From eight words on it is a change, which may address several isolines through a tag
    // or "all".
    if (objc <= 7) {
        Isoline *isoPtr = FindIsoline(interp, elemPtr, objv[5]);
        if (isoPtr == nullptr) {
            return TCL_ERROR;
        }
        return Kez_ConfigureInfoFromObj(interp, graphPtr->tkwin, isolineSpecs,
                                        reinterpret_cast<char *>(isoPtr),
                                        (objc == 7) ? objv[6] : nullptr, 0);
    }
    std::vector<Isoline *> list;
    if (GetIsolines(interp, elemPtr, objv[5], list) != TCL_OK) {
        return TCL_ERROR;
    }
    for (Isoline *isoPtr : list) {
        if (ConfigureIsoline(interp, isoPtr, objc - 6, objv + 6,
                             KEZ_OPT_OBJV_ONLY) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    // A new level or visibility needs a new tracing.
    elemPtr->base.flags |= KEZ_ELEM_MAP_ITEM;
    RedrawWorld(elemPtr);
    return TCL_OK;
}

int CreateOp(Tcl_Interp *interp, ContourElement *elemPtr, int objc,
             Tcl_Obj *const *objv)
{
    const char *name = nullptr;
    int first = 5;
    // A word beginning with "-" is taken as the first option, and the isoline gets a generated
    // name. A name that starts with a dash can therefore not be given here.
    if (objc > 5 && Tcl_GetString(objv[5])[0] != '-') {
        name = Tcl_GetString(objv[5]);
        if (Kez_FindHashEntry(&elemPtr->isoTable, name) != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "isoline \"%s\" already exists", name));
            return TCL_ERROR;
        }
        first = 6;
    }
    Isoline *isoPtr = NewIsoline(elemPtr, name);
    if (ConfigureIsoline(interp, isoPtr, objc - first, objv + first, 0) !=
        TCL_OK) {
        // Undoes the creation completely, including the table entry, so that the same name can be
        // used for another try.
        DestroyIsoline(isoPtr);
        return TCL_ERROR;
    }
    // Creating an isoline also switches the display of isolines on, even if -showisolines had
    // turned it off. The new one has no segments until the next mapping.
    elemPtr->base.flags |= SHOW_ISOLINES | KEZ_ELEM_MAP_ITEM;
    elemPtr->base.obj.graphPtr->flags |= CACHE_DIRTY;
    EventuallyRedraw(elemPtr->base.obj.graphPtr);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(isoPtr->name, -1));
    return TCL_OK;
}

int DeleteOp(Tcl_Interp *interp, ContourElement *elemPtr, int objc,
             Tcl_Obj *const *objv)
{
    // Each isoline once, in the order named; the set keeps that linear
    // when the words name tens of thousands (all, tags).
    std::vector<Isoline *> doomed;
    std::unordered_set<ClientData> named;
    for (int i = 5; i < objc; i++) {
        std::vector<Isoline *> list;
        // All the words are resolved before anything is destroyed. An unknown one therefore
        // deletes nothing, and a tag named late in the command still has its members.
        if (GetIsolines(interp, elemPtr, objv[i], list) != TCL_OK) {
            return TCL_ERROR;
        }
        for (Isoline *isoPtr : list) {
            if (named.insert(isoPtr).second) {
                doomed.push_back(isoPtr);
            }
        }
    }
    // One pass takes the whole set out of the tags, after which each isoline can be destroyed
    // without another walk.
    Kez_Tags_ClearTagsFromItems(&elemPtr->isoTags, named);
    for (Isoline *isoPtr : doomed) {
        DestroyIsoline(isoPtr, false);
    }
    elemPtr->base.flags |= SHOW_ISOLINES;
    elemPtr->base.obj.graphPtr->flags |= CACHE_DIRTY;
    EventuallyRedraw(elemPtr->base.obj.graphPtr);
    return TCL_OK;
}

int ExistsOp(Tcl_Interp *interp, ContourElement *elemPtr, int,
             Tcl_Obj *const *objv)
{
    bool found =
        Kez_FindHashEntry(&elemPtr->isoTable, Tcl_GetString(objv[5])) != nullptr;
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(found));
    return TCL_OK;
}

int NamesOp(Tcl_Interp *interp, ContourElement *elemPtr, int objc,
            Tcl_Obj *const *objv)
{
    Tcl_Obj *listPtr = Tcl_NewListObj(0, nullptr);
    for (Isoline *isoPtr : AllIsolines(elemPtr)) {
        // Without patterns every name is listed; otherwise one matching pattern is enough, and a
        // name appears once however many match.
        bool match = (objc == 5);
        for (int i = 5; i < objc && !match; i++) {
            match = Tcl_StringMatch(isoPtr->name, Tcl_GetString(objv[i]));
        }
        if (match) {
            Tcl_ListObjAppendElement(interp, listPtr,
                                     Tcl_NewStringObj(isoPtr->name, -1));
        }
    }
    Tcl_SetObjResult(interp, listPtr);
    return TCL_OK;
}

int NearestOp(Tcl_Interp *interp, ContourElement *elemPtr, int objc,
              Tcl_Obj *const *objv)
{
    Kez_Graph *graphPtr = elemPtr->base.obj.graphPtr;
    // A pending axis change is carried out first, since the positions compared below depend on the
    // axes.
    if (graphPtr->flags & RESET_AXES) {
        Kez_ResetAxes(graphPtr);
    }
    // The segments of an element that waits for its mapping belong to old settings, and a hidden
    // element cannot be hit. Both give an empty result and no error.
    if (elemPtr->base.flags & (KEZ_ELEM_HIDDEN | KEZ_ELEM_MAP_ITEM)) {
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    int x, y;
    if (Tcl_GetIntFromObj(interp, objv[5], &x) != TCL_OK) {
        Tcl_AppendResult(interp, ": bad window x-coordinate", (char *)nullptr);
        return TCL_ERROR;
    }
    if (Tcl_GetIntFromObj(interp, objv[6], &y) != TCL_OK) {
        Tcl_AppendResult(interp, ": bad window y-coordinate", (char *)nullptr);
        return TCL_ERROR;
    }
    // The graph's halo is the starting value, and a -halo switch overwrites it in this local
    // variable only.
    int halo = graphPtr->halo;
    if (objc > 7 &&
        Kez_ConfigureWidgetFromObj(interp, graphPtr->tkwin, isoNearestSpecs,
                                   objc - 7, objv + 7,
                                   reinterpret_cast<char *>(&halo),
                                   KEZ_OPT_OBJV_ONLY) != TCL_OK) {
        return TCL_ERROR;
    }
    Isoline *best = nullptr;
    double bestDist = DBL_MAX;
    Kez_Point2d bestPoint = {0.0, 0.0};
    for (Isoline *isoPtr : AllIsolines(elemPtr)) {
        for (IsoSegment *s = isoPtr->segments; s != nullptr; s = s->next) {
            Kez_Point2d p = {s->x1, s->y1}, q = {s->x2, s->y2};
            Kez_Point2d c = ClampedProjection(x, y, p, q);
            double d = hypot(c.x - x, c.y - y);
            if (d < bestDist) {
                bestDist = d;
                best = isoPtr;
                bestPoint = c;
            }
        }
    }
    // Nothing within the halo is not an error; the caller gets an empty string. Otherwise the
    // result is a list of keys and values in which x and y are window coordinates and z is the
    // level as a z axis position.
    if (best == nullptr || bestDist > halo) {
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    Tcl_Obj *listPtr = Tcl_NewListObj(0, nullptr);
    auto add = [&](const char *key, Tcl_Obj *valuePtr) {
        Tcl_ListObjAppendElement(interp, listPtr, Tcl_NewStringObj(key, -1));
        Tcl_ListObjAppendElement(interp, listPtr, valuePtr);
    };
    add("name", Tcl_NewStringObj(best->name, -1));
    add("z", Tcl_NewDoubleObj(best->level));
    add("x", Tcl_NewDoubleObj(bestPoint.x));
    add("y", Tcl_NewDoubleObj(bestPoint.y));
    add("dist", Tcl_NewDoubleObj(bestDist));
    Tcl_SetObjResult(interp, listPtr);
    return TCL_OK;
}

int StepsOp(Tcl_Interp *interp, ContourElement *elemPtr, int objc,
            Tcl_Obj *const *objv)
{
    long count;
    if (Kez_GetCountFromObj(interp, objv[5], KEZ_COUNT_POS, &count) != TCL_OK) {
        return TCL_ERROR;
    }
    // With one step the spacing below would divide by count - 1 = 0.
    if (count < 2) {
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj("two few steps: must >= 2", -1));
        return TCL_ERROR;
    }
    // Each step is an isoline traced at every mapping: a count beyond
    // this would only hang the widget.
    if (count > MAX_STEPS) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "too many steps: must <= %d", MAX_STEPS));
        return TCL_ERROR;
    }
    int result = TCL_OK;
    for (long i = 0; i < count; i++) {
        Isoline *isoPtr = NewIsoline(elemPtr, nullptr);
        // Spreads the levels evenly over the z axis with both ends included: 5 steps give 0, 0.25,
        // 0.5, 0.75 and 1. Since these are positions on the axis, the isolines follow it when its
        // range changes.
        isoPtr->value = (double)i / (double)(count - 1);
        if (ConfigureIsoline(interp, isoPtr, objc - 6, objv + 6, 0) != TCL_OK) {
            // Only the isoline that failed is removed. Those made before it stay, which is why the
            // mapping and the redraw are requested below on failure too.
            DestroyIsoline(isoPtr);
            result = TCL_ERROR;
            break;
        }
    }
    elemPtr->base.flags |= SHOW_ISOLINES | KEZ_ELEM_MAP_ITEM;
    elemPtr->base.obj.graphPtr->flags |= CACHE_DIRTY;
    EventuallyRedraw(elemPtr->base.obj.graphPtr);
    if (result == TCL_OK) {
        Tcl_ResetResult(interp);
    }
    return result;
}

// The lookup is a binary search, so the entries must stay sorted by name. The two numbers after
// the procedure bound the word count, with 0 for no upper bound; the procedures read objv[5] and
// objv[6] without a test because the minimum guarantees them.
const Kez_OpSpec isolineOps[] = {
    {"activate", 1, reinterpret_cast<Kez_Op>(ActivateOp), 6, 6,
     "elemName isoName"},
    {"cget", 2, reinterpret_cast<Kez_Op>(CgetOp), 7, 7,
     "elemName isoName option"},
    {"configure", 2, reinterpret_cast<Kez_Op>(ConfigureOp), 6, 0,
     "elemName isoName ?option value?..."},
    {"create", 2, reinterpret_cast<Kez_Op>(CreateOp), 5, 0,
     "elemName ?isoName? ?option value?..."},
    {"deactivate", 3, reinterpret_cast<Kez_Op>(DeactivateOp), 6, 6,
     "elemName isoName"},
    {"delete", 3, reinterpret_cast<Kez_Op>(DeleteOp), 5, 0,
     "elemName ?isoName?..."},
    {"exists", 1, reinterpret_cast<Kez_Op>(ExistsOp), 6, 6,
     "elemName isoName"},
    {"names", 2, reinterpret_cast<Kez_Op>(NamesOp), 5, 0,
     "elemName ?pattern?..."},
    {"nearest", 2, reinterpret_cast<Kez_Op>(NearestOp), 7, 0,
     "elemName x y ?switches?"},
    {"steps", 1, reinterpret_cast<Kez_Op>(StepsOp), 6, 0,
     "elemName count"},
};

// ---------------------------------------------------------------------
// Isoline tag operations.

int TagAddOp(Tcl_Interp *interp, ContourElement *elemPtr, int objc,
             Tcl_Obj *const *objv)
{
    const char *tag = Tcl_GetString(objv[5]);
    // "all" is never stored as a tag. GetIsolines and the tag queries treat it as a word that fits
    // each isoline.
    if (strcmp(tag, "all") == 0) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "can't add reserved tag \"%s\"", tag));
        return TCL_ERROR;
    }
    // A tag without isolines is legal: this creates the empty tag.
    if (objc == 6) {
        Kez_Tags_AddTag(&elemPtr->isoTags, tag);
        return TCL_OK;
    }
    std::string tagCopy(tag);
    for (int i = 6; i < objc; i++) {
        std::vector<Isoline *> list;
        if (GetIsolines(interp, elemPtr, objv[i], list) != TCL_OK) {
            return TCL_ERROR;
        }
        for (Isoline *isoPtr : list) {
            Kez_Tags_AddItemToTag(&elemPtr->isoTags, tagCopy.c_str(), isoPtr);
        }
    }
    return TCL_OK;
}

int TagDeleteOp(Tcl_Interp *interp, ContourElement *elemPtr, int objc,
                Tcl_Obj *const *objv)
{
    const char *tag = Tcl_GetString(objv[5]);
    if (strcmp(tag, "all") == 0) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "can't delete reserved tag \"%s\"", tag));
        return TCL_ERROR;
    }
    std::string tagCopy(tag);
    // Takes the tag off the isolines named, which may be given as names or through other tags.
    // With no isolines named nothing changes; forget is the operation that removes a tag itself.
    for (int i = 6; i < objc; i++) {
        std::vector<Isoline *> list;
        if (GetIsolines(interp, elemPtr, objv[i], list) != TCL_OK) {
            return TCL_ERROR;
        }
        for (Isoline *isoPtr : list) {
            Kez_Tags_RemoveItemFromTag(&elemPtr->isoTags, tagCopy.c_str(),
                                       isoPtr);
        }
    }
    return TCL_OK;
}

int TagExistsOp(Tcl_Interp *interp, ContourElement *elemPtr, int objc,
                Tcl_Obj *const *objv)
{
    std::vector<Isoline *> list;
    if (GetIsolines(interp, elemPtr, objv[5], list) != TCL_OK) {
        return TCL_ERROR;
    }
    bool found = false;
    for (int i = 6; i < objc && !found; i++) {
        const char *tag = Tcl_GetString(objv[i]);
        // Each isoline counts as tagged "all", so no lookup is needed. For the other tags it is
        // enough that one of the isolines has one of them.
        if (strcmp(tag, "all") == 0) {
            found = true;
            break;
        }
        for (Isoline *isoPtr : list) {
            if (Kez_Tags_ItemHasTag(&elemPtr->isoTags, isoPtr, tag)) {
                found = true;
                break;
            }
        }
    }
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(found));
    return TCL_OK;
}

int TagForgetOp(Tcl_Interp *, ContourElement *elemPtr, int objc,
                Tcl_Obj *const *objv)
{
    for (int i = 5; i < objc; i++) {
        const char *tag = Tcl_GetString(objv[i]);
        // The reserved word is passed over silently here, so a list of tags containing it can be
        // forgotten without an error.
        if (strcmp(tag, "all") != 0) {
            Kez_Tags_ForgetTag(&elemPtr->isoTags, tag);
        }
    }
    return TCL_OK;
}

int TagGetOp(Tcl_Interp *interp, ContourElement *elemPtr, int objc,
             Tcl_Obj *const *objv)
{
    std::vector<Isoline *> list;
    if (GetIsolines(interp, elemPtr, objv[5], list) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_Obj *listPtr = Tcl_NewListObj(0, nullptr);
    // Asks for the tags of the whole list at once, so that the tag table is not searched again for
    // each isoline.
    auto tagsOf = Kez_Tags_TagsOfItems(&elemPtr->isoTags, list);
    for (Isoline *isoPtr : list) {
        const std::vector<const char *> &tags = tagsOf[isoPtr];
        // Without patterns the isoline's own tags come first and "all" last. With patterns "all"
        // is put first if one matches it, and a tag that fits two patterns is listed twice.
        if (objc == 6) {
            for (const char *tag : tags) {
                Tcl_ListObjAppendElement(interp, listPtr,
                                         Tcl_NewStringObj(tag, -1));
            }
            Tcl_ListObjAppendElement(interp, listPtr,
                                     Tcl_NewStringObj("all", -1));
            continue;
        }
        bool all = false;
        for (int i = 6; i < objc; i++) {
            if (Tcl_StringMatch("all", Tcl_GetString(objv[i]))) {
                all = true;
            }
        }
        if (all) {
            Tcl_ListObjAppendElement(interp, listPtr,
                                     Tcl_NewStringObj("all", -1));
        }
        for (int i = 6; i < objc; i++) {
            const char *pattern = Tcl_GetString(objv[i]);
            for (const char *tag : tags) {
                if (Tcl_StringMatch(tag, pattern)) {
                    Tcl_ListObjAppendElement(interp, listPtr,
                                             Tcl_NewStringObj(tag, -1));
                }
            }
        }
    }
    Tcl_SetObjResult(interp, listPtr);
    return TCL_OK;
}

int TagNamesOp(Tcl_Interp *interp, ContourElement *elemPtr, int objc,
               Tcl_Obj *const *objv)
{
    Tcl_Obj *listPtr = Tcl_NewListObj(0, nullptr);
    Tcl_ListObjAppendElement(interp, listPtr, Tcl_NewStringObj("all", -1));
    if (objc == 5) {
        Kez_Tags_AppendAllTagsToObj(&elemPtr->isoTags, listPtr);
        Tcl_SetObjResult(interp, listPtr);
        return TCL_OK;
    }
    // Tag names are the tag table's own keys: one pointer per tag.
    std::unordered_set<const char *> seen;
    for (int i = 5; i < objc; i++) {
        std::vector<Isoline *> list;
        if (GetIsolines(interp, elemPtr, objv[i], list) != TCL_OK) {
            // The list has not been handed to the interpreter yet, so dropping the reference here
            // frees it.
            Tcl_DecrRefCount(listPtr);
            return TCL_ERROR;
        }
        auto tagsOf = Kez_Tags_TagsOfItems(&elemPtr->isoTags, list);
        for (Isoline *isoPtr : list) {
            for (const char *tag : tagsOf[isoPtr]) {
                // The set lives across all the words, so a tag shared by several isolines is
                // listed once for the whole command.
                if (seen.insert(tag).second) {
                    Tcl_ListObjAppendElement(interp, listPtr,
                                             Tcl_NewStringObj(tag, -1));
                }
            }
        }
    }
    Tcl_SetObjResult(interp, listPtr);
    return TCL_OK;
}

int TagSetOp(Tcl_Interp *interp, ContourElement *elemPtr, int objc,
             Tcl_Obj *const *objv)
{
    std::vector<Isoline *> list;
    if (GetIsolines(interp, elemPtr, objv[5], list) != TCL_OK) {
        return TCL_ERROR;
    }
    for (int i = 6; i < objc; i++) {
        const char *tag = Tcl_GetString(objv[i]);
        // Tested as each tag is reached, so the tags before a refused one have already been added.
        if (strcmp(tag, "all") == 0) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "can't add reserved tag \"%s\"", tag));
            return TCL_ERROR;
        }
        for (Isoline *isoPtr : list) {
            Kez_Tags_AddItemToTag(&elemPtr->isoTags, tag, isoPtr);
        }
    }
    return TCL_OK;
}

int TagUnsetOp(Tcl_Interp *interp, ContourElement *elemPtr, int objc,
               Tcl_Obj *const *objv)
{
    std::vector<Isoline *> list;
    if (GetIsolines(interp, elemPtr, objv[5], list) != TCL_OK) {
        return TCL_ERROR;
    }
    for (int i = 6; i < objc; i++) {
        const char *tag = Tcl_GetString(objv[i]);
        for (Isoline *isoPtr : list) {
            Kez_Tags_RemoveItemFromTag(&elemPtr->isoTags, tag, isoPtr);
        }
    }
    return TCL_OK;
}

// Sorted by name for the same binary search as isolineOps. The minimum word counts again guarantee
// objv[5] wherever it is read without a test.
const Kez_OpSpec isoTagOps[] = {
    {"add", 1, reinterpret_cast<Kez_Op>(TagAddOp), 6, 0,
     "elemName tag ?isoName...?"},
    {"delete", 1, reinterpret_cast<Kez_Op>(TagDeleteOp), 6, 0,
     "elemName tag ?isoName...?"},
    {"exists", 1, reinterpret_cast<Kez_Op>(TagExistsOp), 6, 0,
     "elemName isoName ?tag...?"},
    {"forget", 1, reinterpret_cast<Kez_Op>(TagForgetOp), 5, 0,
     "elemName ?tag...?"},
    {"get", 1, reinterpret_cast<Kez_Op>(TagGetOp), 6, 0,
     "elemName isoName ?pattern...?"},
    {"names", 1, reinterpret_cast<Kez_Op>(TagNamesOp), 5, 0,
     "elemName ?tab...?"},
    {"set", 1, reinterpret_cast<Kez_Op>(TagSetOp), 6, 0,
     "elemName isoName ?tag..."},
    {"unset", 1, reinterpret_cast<Kez_Op>(TagUnsetOp), 6, 0,
     "elemName isoName ?tag..."},
};

int RunIsoOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv, const Kez_OpSpec *specs, int numSpecs)
{
    // The operation is word 3 and the element word 4, so the procedures find their own arguments
    // from word 5 on.
    Kez_Op op = Kez_GetOpFromObj(interp, numSpecs, specs, 3, objc, objv,
                                 KEZ_OP_BINARY_SEARCH);
    if (op == nullptr) {
        return TCL_ERROR;
    }
    ContourElement *elemPtr;
    if (GetContourElement(interp, graphPtr, objv[4], &elemPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    // The element must outlive a script run by an option's parse.
    Tcl_Preserve(graphPtr);
    // The tables store the procedures under the general type Kez_Op. The cast back to their true
    // type is required before the call, so any procedure put in the two tables must have the
    // signature of IsoOpProc.
    int result = reinterpret_cast<IsoOpProc *>(op)(interp, elemPtr, objc, objv);
    Tcl_Release(graphPtr);
    return result;
}

int IsolineOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
              Tcl_Obj *const *objv)
{
    return RunIsoOp(graphPtr, interp, objc, objv, isolineOps,
                    (int)(sizeof(isolineOps) / sizeof(isolineOps[0])));
}

int IsotagOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    return RunIsoOp(graphPtr, interp, objc, objv, isoTagOps,
                    (int)(sizeof(isoTagOps) / sizeof(isoTagOps[0])));
}

// A static object whose constructor runs when the program or library is loaded, which makes the
// contour class known without any call. The hooks it fills let the generic element and pen code
// reach the functions of this unit, which are otherwise private to it.
struct FillContourClass {
    FillContourClass()
    {
        kezElementClasses.contourElement = ContourElementCreate;
        kezElementClasses.isolineOp = IsolineOp;
        kezElementClasses.isotagOp = IsotagOp;
        kezPenClasses.contourPen = CreateContourPen;
    }
} fillContourClass;

}  // namespace

// An entry point with C linkage, needed because the function it forwards to sits in the unnamed
// namespace and cannot be linked to from outside.
extern "C" Kez_Element *Kez_ContourElement(Kez_Graph *graphPtr,
                                           Kez_ClassId classId,
                                           Kez_HashEntry *hPtr)
{
    return ContourElementCreate(graphPtr, classId, hPtr);
}

extern "C" Kez_Pen *Kez_CreateContourPen(Kez_Graph *graphPtr,
                                         Kez_ClassId classId,
                                         Kez_HashEntry *hPtr)
{
    return CreateContourPen(graphPtr, classId, hPtr);
}
