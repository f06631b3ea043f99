/*
 * kezGrMarker.cpp --
 *
 *	What all marker kinds share: the graph's marker operation, creation
 *	and destruction, the display order, the mapping of world points to
 *	window coordinates, the visibility rules, and the drawing, printing,
 *	finding and picking walks the graph's redraw, PostScript output and
 *	binding table call.  The kinds themselves are in kezGrMarkerKinds.cpp.
 */

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kez.h"
#include "kezOp.h"
#include "kezGrMarker.h"
#include "kezGrElem.h"
#include "kezGrUtil.h"

namespace {

// Mapped coordinates are held to this magnitude so that the kinds' pixel
// arithmetic stays inside an int; a point that far out is off every
// screen, and the clipped lines keep their direction to well below a
// pixel.
constexpr double kMaxCoord = 1.0e8;

double Clamp(double v)
{
    if (v > kMaxCoord) {
        return kMaxCoord;
    }
    if (v < -kMaxCoord) {
        return -kMaxCoord;
    }
    return v;
}

// Window position of V on the axis, from the left or, with VERTICAL, from
// the top since window y grows downwards: Inf and -Inf pin to the ends.
double MapPoint(Kez_Axis *axisPtr, double v, bool vertical)
{
    double t;
    if (v == DBL_MAX) {
        t = 1.0;
    } else if (v == -DBL_MAX) {
        t = 0.0;
    } else {
        if (axisPtr->scale == AXIS_SCALE_LOG) {
            if (v > 0.0) {
                v = log10(v);
            } else if (v < 0.0) {
                v = 0.0;
            }
        }
        t = (v - axisPtr->axisRange.min) * axisPtr->axisRange.scale;
    }
    if (vertical) {
        t = 1.0 - t;
    }
    if (axisPtr->decreasing) {
        t = 1.0 - t;
    }
    return Clamp(axisPtr->screenMin + axisPtr->screenRange * t);
}

Kez_Marker *MarkerOfLink(Kez_ChainLink *link)
{
    return static_cast<Kez_Marker *>(Kez_Chain_GetValue(link));
}

// A marker whose -element names an existing element goes with it: hidden
// while the element is hidden or not displayed.  A name of no element
// hides nothing.
bool ElementHidesMarker(Kez_Marker *markerPtr)
{
    if (markerPtr->elemName == nullptr) {
        return false;
    }
    Kez_Graph *graphPtr = markerPtr->obj.graphPtr;
    Kez_HashEntry *hPtr =
        Kez_FindHashEntry(&graphPtr->elements.table, markerPtr->elemName);
    if (hPtr == nullptr) {
        return false;
    }
    auto *elemPtr = static_cast<Kez_Element *>(Kez_GetHashValue(hPtr));
    return (elemPtr->link == nullptr) || (elemPtr->flags & KEZ_ELEM_HIDDEN);
}

bool IsVisible(Kez_Marker *markerPtr)
{
    return !(markerPtr->flags & MARKER_HIDDEN) &&
           !ElementHidesMarker(markerPtr);
}

void FreeMarker(char *data)
{
    Kez_Free(data);
}

Kez_Marker *FindMarker(Kez_Graph *graphPtr, const char *name)
{
    Kez_HashEntry *hPtr = Kez_FindHashEntry(&graphPtr->markers.table, name);
    return (hPtr == nullptr) ? nullptr
                             : static_cast<Kez_Marker *>(Kez_GetHashValue(hPtr));
}

int GetMarkerFromObj(Tcl_Interp *interp, Kez_Graph *graphPtr, Tcl_Obj *objPtr,
                     Kez_Marker **markerPtrPtr)
{
    const char *name = Tcl_GetString(objPtr);
    Kez_Marker *markerPtr = FindMarker(graphPtr, name);
    if (markerPtr == nullptr) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "can't find marker \"%s\" in \"%s\"", name,
                Tk_PathName(graphPtr->tkwin)));
        }
        return TCL_ERROR;
    }
    *markerPtrPtr = markerPtr;
    return TCL_OK;
}

const char *const kMarkerTypes[] = {"bitmap", "image", "line", "polygon",
                                    "rectangle", "text", "window"};

typedef int (MarkerOpProc)(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
                           Tcl_Obj *const *objv);

// bind ?tag? ?sequence? ?command?
int BindOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    if (objc == 3) {
        Tcl_SetObjResult(interp,
                         kezgr::BindTagList(&graphPtr->markers.bindTagTable));
        return TCL_OK;
    }
    if (graphPtr->bindTable == nullptr) {
        return TCL_OK;
    }
    const char *tag = Kez_MakeMarkerTag(graphPtr, Tcl_GetString(objv[3]));
    return Kez_ConfigureBindingsFromObj(interp, graphPtr->bindTable,
                                        (ClientData)tag, objc - 4, objv + 4);
}

int CgetOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Kez_Marker *markerPtr;
    if (GetMarkerFromObj(interp, graphPtr, objv[3], &markerPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    return Kez_ConfigureValueFromObj(interp, graphPtr->tkwin,
                                     markerPtr->classPtr->configSpecs,
                                     (char *)markerPtr, objv[4], 0);
}

// Enters the marker's new name in the table, or restores OLDNAME when
// another marker has it.
int RenameMarker(Tcl_Interp *interp, Kez_Marker *markerPtr,
                 const std::string &oldName)
{
    Kez_Graph *graphPtr = markerPtr->obj.graphPtr;
    int isNew;
    Kez_HashEntry *hPtr = Kez_CreateHashEntry(&graphPtr->markers.table,
                                              markerPtr->obj.name, &isNew);
    if (!isNew) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "can't rename marker: \"%s\" already exists",
            markerPtr->obj.name));
        Kez_Free((void *)markerPtr->obj.name);
        markerPtr->obj.name = Kez_AssertStrdup(oldName.c_str());
        return TCL_ERROR;
    }
    if (markerPtr->hashPtr != nullptr) {
        Kez_DeleteHashEntry(&graphPtr->markers.table, markerPtr->hashPtr);
    }
    markerPtr->hashPtr = hPtr;
    Kez_SetHashValue(hPtr, markerPtr);
    return TCL_OK;
}

// configure markerName ?markerName ...? ?option value ...?
int ConfigureOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    int i;
    for (i = 3; i < objc; i++) {
        const char *string = Tcl_GetString(objv[i]);
        if (string[0] == '-') {
            break;
        }
        Kez_Marker *markerPtr;
        if (GetMarkerFromObj(interp, graphPtr, objv[i], &markerPtr) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    int numNames = i - 3;
    if (numNames == 0) {
        return TCL_OK;
    }
    int numOpts = objc - i;
    Tcl_Obj *const *options = objv + i;
    if (numOpts < 2) {
        Kez_Marker *markerPtr = FindMarker(graphPtr, Tcl_GetString(objv[3]));
        return Kez_ConfigureInfoFromObj(interp, graphPtr->tkwin,
                                        markerPtr->classPtr->configSpecs,
                                        (char *)markerPtr,
                                        (numOpts == 1) ? options[0] : nullptr,
                                        0);
    }
    for (i = 0; i < numNames; i++) {
        // A configure procedure may run out of memory but never scripts;
        // the names are still valid here.
        Kez_Marker *markerPtr =
            FindMarker(graphPtr, Tcl_GetString(objv[3 + i]));
        if (markerPtr == nullptr) {
            continue;
        }
        Kez_ConfigSpec *specs = markerPtr->classPtr->configSpecs;
        std::string oldName = markerPtr->obj.name;
        int oldUnder = markerPtr->drawUnder;
        // Options before a bad one are applied: the table entry and the
        // derived state (GCs holding the old fonts and colours) follow
        // them even when the call fails.
        int result = Kez_ConfigureWidgetFromObj(interp, graphPtr->tkwin, specs,
                                                numOpts, options,
                                                (char *)markerPtr,
                                                KEZ_OPT_OBJV_ONLY);
        Tcl_Obj *errorObjPtr = nullptr;
        if (result != TCL_OK) {
            errorObjPtr = Tcl_GetObjResult(interp);
            Tcl_IncrRefCount(errorObjPtr);
        }
        if (oldName != markerPtr->obj.name &&
            RenameMarker(interp, markerPtr, oldName) != TCL_OK &&
            result == TCL_OK) {
            result = TCL_ERROR;
        }
        if ((*markerPtr->classPtr->configProc)(markerPtr) != TCL_OK &&
            result == TCL_OK) {
            result = TCL_ERROR;
        }
        if (oldUnder != markerPtr->drawUnder) {
            graphPtr->flags |= CACHE_DIRTY;
        }
        if (errorObjPtr != nullptr) {
            Tcl_SetObjResult(interp, errorObjPtr);
            Tcl_DecrRefCount(errorObjPtr);
        }
        if (result != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

// create markerType ?option value ...?
int CreateOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    const char *type = Tcl_GetString(objv[3]);
    int classId = 0;
    for (int k = 0; k < 7; k++) {
        if (strcmp(type, kMarkerTypes[k]) == 0) {
            classId = KEZ_CID_MARKER_BITMAP + k;
            break;
        }
    }
    if (classId == 0) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "unknown marker type \"%s\": should be bitmap, image, line, "
            "polygon, rectangle, text, or window", type));
        return TCL_ERROR;
    }
    // The name comes first: the option database is read by it.
    const char *name = nullptr;
    for (int i = 4; i < objc; i += 2) {
        int length;
        const char *string = Tcl_GetStringFromObj(objv[i], &length);
        if (length >= 2 && length <= 5 && strncmp(string, "-name", length) == 0) {
            if (i + 1 < objc) {
                name = Tcl_GetString(objv[i + 1]);
            }
            break;
        }
    }
    char ident[200];
    if (name == nullptr) {
        snprintf(ident, sizeof(ident), "marker%d", graphPtr->nextMarkerId++);
        name = ident;
    } else if (name[0] == '-') {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "name of marker \"%s\" can't start with a '-'", name));
        return TCL_ERROR;
    }
    Kez_Marker *markerPtr = Kez_NewMarkerRecord(classId);
    markerPtr->flags |= MARKER_MAP_NEEDED;
    markerPtr->obj.graphPtr = graphPtr;
    markerPtr->drawUnder = 0;
    markerPtr->obj.name = Kez_AssertStrdup(name);
    Kez_GraphSetObjectClass(&markerPtr->obj, (Kez_ClassId)classId);

    // The marker's name may live in the arguments that configuring reads,
    // so it is copied before.
    std::string nameCopy = markerPtr->obj.name;
    int result = Kez_ConfigureComponentFromObj(
        interp, graphPtr->tkwin, nameCopy.c_str(), markerPtr->obj.className,
        markerPtr->classPtr->configSpecs, objc - 4, objv + 4,
        (char *)markerPtr, 0);
    // The temporary window of the option lookup runs <Destroy> bindings,
    // which may have destroyed the graph.
    if (graphPtr->tkwin == nullptr) {
        Kez_DestroyMarker(markerPtr);
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
            "can't create marker: the graph was destroyed", -1));
        return TCL_ERROR;
    }
    if (result != TCL_OK ||
        (*markerPtr->classPtr->configProc)(markerPtr) != TCL_OK) {
        Kez_DestroyMarker(markerPtr);
        return TCL_ERROR;
    }
    int isNew;
    Kez_HashEntry *hPtr = Kez_CreateHashEntry(&graphPtr->markers.table,
                                              markerPtr->obj.name, &isNew);
    if (!isNew) {
        auto *oldPtr = static_cast<Kez_Marker *>(Kez_GetHashValue(hPtr));
        oldPtr->hashPtr = nullptr;
        Kez_DestroyMarker(oldPtr);
    }
    Kez_SetHashValue(hPtr, markerPtr);
    markerPtr->hashPtr = hPtr;
    markerPtr->link = Kez_Chain_Prepend(graphPtr->markers.displayList,
                                        markerPtr);
    if (markerPtr->drawUnder) {
        graphPtr->flags |= CACHE_DIRTY;
    }
    Kez_EventuallyRedrawGraph(graphPtr);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(markerPtr->obj.name, -1));
    return TCL_OK;
}

// delete ?markerName ...?
int DeleteOp(Kez_Graph *graphPtr, Tcl_Interp *, int objc,
             Tcl_Obj *const *objv)
{
    for (int i = 3; i < objc; i++) {
        Kez_Marker *markerPtr = FindMarker(graphPtr, Tcl_GetString(objv[i]));
        if (markerPtr != nullptr) {
            Kez_DestroyMarker(markerPtr);
        }
    }
    Kez_EventuallyRedrawGraph(graphPtr);
    return TCL_OK;
}

int ExistsOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int,
             Tcl_Obj *const *objv)
{
    Kez_Marker *markerPtr = FindMarker(graphPtr, Tcl_GetString(objv[3]));
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(markerPtr != nullptr));
    return TCL_OK;
}

// find enclosed|overlapping x1 y1 x2 y2
int FindOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int,
           Tcl_Obj *const *objv)
{
    const char *string = Tcl_GetString(objv[3]);
    int enclosed;
    if (strcmp(string, "enclosed") == 0) {
        enclosed = 1;
    } else if (strcmp(string, "overlapping") == 0) {
        enclosed = 0;
    } else {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "bad search type \"%s: should be \"enclosed\", or "
            "\"overlapping\"", string));
        return TCL_ERROR;
    }
    int x1, y1, x2, y2;
    if (Tcl_GetIntFromObj(interp, objv[4], &x1) != TCL_OK ||
        Tcl_GetIntFromObj(interp, objv[5], &y1) != TCL_OK ||
        Tcl_GetIntFromObj(interp, objv[6], &x2) != TCL_OK ||
        Tcl_GetIntFromObj(interp, objv[7], &y2) != TCL_OK) {
        return TCL_ERROR;
    }
    Kez_Region2d exts;
    exts.left = (x1 < x2) ? x1 : x2;
    exts.right = (x1 > x2) ? x1 : x2;
    exts.top = (y1 < y2) ? y1 : y2;
    exts.bottom = (y1 > y2) ? y1 : y2;
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(graphPtr->markers.displayList);
         link != nullptr; link = Kez_Chain_NextLink(link)) {
        Kez_Marker *markerPtr = MarkerOfLink(link);
        if (!IsVisible(markerPtr)) {
            continue;
        }
        if ((*markerPtr->classPtr->regionProc)(markerPtr, &exts, enclosed)) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj(markerPtr->obj.name, -1));
            return TCL_OK;
        }
    }
    return TCL_OK;
}

// get current
int GetOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int,
          Tcl_Obj *const *objv)
{
    if (strcmp(Tcl_GetString(objv[3]), "current") != 0 ||
        graphPtr->bindTable == nullptr) {
        return TCL_OK;
    }
    auto *objPtr =
        static_cast<Kez_GraphObj *>(graphPtr->bindTable->currentItem);
    if (objPtr != nullptr && !objPtr->deleted &&
        objPtr->classId >= KEZ_CID_MARKER_BITMAP &&
        objPtr->classId <= KEZ_CID_MARKER_WINDOW) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(objPtr->name, -1));
    }
    return TCL_OK;
}

int NamesOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
            Tcl_Obj *const *objv)
{
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(graphPtr->markers.displayList);
         link != nullptr; link = Kez_Chain_NextLink(link)) {
        Kez_Marker *markerPtr = MarkerOfLink(link);
        kezgr::AppendIfNameMatches(listObjPtr, markerPtr->obj.name, 3, objc,
                                   objv);
    }
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

// after, before, lower, raise markerName ?otherName?
int RelinkOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    Kez_Marker *markerPtr, *placePtr = nullptr;
    if (GetMarkerFromObj(interp, graphPtr, objv[3], &markerPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (objc == 5 &&
        GetMarkerFromObj(interp, graphPtr, objv[4], &placePtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (placePtr == markerPtr) {
        // Relative to itself: the order stays.
        return TCL_OK;
    }
    Kez_Chain *chainPtr = graphPtr->markers.displayList;
    Kez_Chain_UnlinkLink(chainPtr, markerPtr->link);
    Kez_ChainLink *place = (placePtr == nullptr) ? nullptr : placePtr->link;
    char c = Tcl_GetString(objv[2])[0];
    if (c == 'a' || c == 'l') {
        Kez_Chain_LinkAfter(chainPtr, markerPtr->link, place);
    } else {
        Kez_Chain_LinkBefore(chainPtr, markerPtr->link, place);
    }
    if (markerPtr->drawUnder) {
        graphPtr->flags |= CACHE_DIRTY;
    }
    Kez_EventuallyRedrawGraph(graphPtr);
    return TCL_OK;
}

int TypeOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int,
           Tcl_Obj *const *objv)
{
    Kez_Marker *markerPtr;
    if (GetMarkerFromObj(interp, graphPtr, objv[3], &markerPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    int id = markerPtr->obj.classId;
    const char *type = (id >= KEZ_CID_MARKER_BITMAP && id <= KEZ_CID_MARKER_WINDOW)
                           ? kMarkerTypes[id - KEZ_CID_MARKER_BITMAP]
                           : "???";
    Tcl_SetObjResult(interp, Tcl_NewStringObj(type, -1));
    return TCL_OK;
}

#define OP(p) ((Kez_Op)(MarkerOpProc *)(p))

// Sorted by name for the binary search.
const Kez_OpSpec markerOps[] = {
    {"after", 1, OP(RelinkOp), 4, 5, "markerName ?afterName?"},
    {"before", 1, OP(RelinkOp), 4, 5, "markerName ?beforeName?"},
    {"bind", 1, OP(BindOp), 3, 6, "bindTag sequence command"},
    {"cget", 2, OP(CgetOp), 5, 5, "markerName option"},
    {"configure", 2, OP(ConfigureOp), 4, 0,
     "markerName ?option value ...?"},
    {"create", 2, OP(CreateOp), 4, 0, "markerType ?option value ...?"},
    {"delete", 1, OP(DeleteOp), 3, 0, "?markerName ...?"},
    {"exists", 1, OP(ExistsOp), 4, 4, "markerName"},
    {"find", 1, OP(FindOp), 8, 8, "enclosed|overlapping x1 y1 x2 y2"},
    {"get", 1, OP(GetOp), 4, 4, "markerName"},
    {"lower", 1, OP(RelinkOp), 4, 5, "markerName ?afterName?"},
    {"names", 1, OP(NamesOp), 3, 0, "?pattern?..."},
    {"raise", 1, OP(RelinkOp), 4, 5, "markerName ?beforeName?"},
    {"type", 1, OP(TypeOp), 4, 4, "markerName"},
};
const int numMarkerOps = sizeof(markerOps) / sizeof(markerOps[0]);

#undef OP

} // namespace

/*
 * The window point of a world point through the marker's axes: Inf and
 * -Inf pin to the ends of an axis; under INVERT_XY x maps vertically.
 */
extern "C" Kez_Point2d Kez_MarkerMapPoint(Kez_Graph *graphPtr,
                                          const Kez_Point2d *pointPtr,
                                          Kez_Axis2d *axesPtr)
{
    Kez_Point2d result;
    if (graphPtr->flags & INVERT_XY) {
        result.x = MapPoint(axesPtr->y, pointPtr->y, false);
        result.y = MapPoint(axesPtr->x, pointPtr->x, true);
    } else {
        result.x = MapPoint(axesPtr->x, pointPtr->x, false);
        result.y = MapPoint(axesPtr->y, pointPtr->y, true);
    }
    return result;
}

/*
 * Whether the box lies wholly outside the plot area.
 */
extern "C" int Kez_MarkerBoxesDontOverlap(Kez_Graph *graphPtr,
                                          Kez_Region2d *extsPtr)
{
    KEZ_ASSERT(extsPtr->right >= extsPtr->left);
    KEZ_ASSERT(extsPtr->bottom >= extsPtr->top);
    KEZ_ASSERT(graphPtr->right >= graphPtr->left);
    KEZ_ASSERT(graphPtr->bottom >= graphPtr->top);
    return (extsPtr->left > (double)graphPtr->right) ||
           (extsPtr->top > (double)graphPtr->bottom) ||
           ((double)graphPtr->left > extsPtr->right) ||
           ((double)graphPtr->top > extsPtr->bottom);
}

/*
 * The rectangle the marker's axes span on the screen, which line, polygon
 * and rectangle markers clip against.
 */
extern "C" void Kez_MarkerAxesArea(Kez_Marker *markerPtr,
                                   Kez_Region2d *regionPtr)
{
    Kez_Graph *graphPtr = markerPtr->obj.graphPtr;
    Kez_Axis *hAxis = markerPtr->axes.x, *vAxis = markerPtr->axes.y;
    if (graphPtr->flags & INVERT_XY) {
        hAxis = markerPtr->axes.y;
        vAxis = markerPtr->axes.x;
    }
    regionPtr->left = hAxis->screenMin;
    regionPtr->right = (double)hAxis->screenMin + hAxis->screenRange;
    regionPtr->top = vAxis->screenMin;
    regionPtr->bottom = (double)vAxis->screenMin + vAxis->screenRange;
}

extern "C" void Kez_MarkerChanged(Kez_Marker *markerPtr)
{
    Kez_Graph *graphPtr = markerPtr->obj.graphPtr;
    markerPtr->flags |= MARKER_MAP_NEEDED;
    if (markerPtr->drawUnder) {
        graphPtr->flags |= CACHE_DIRTY;
    }
    Kez_EventuallyRedrawGraph(graphPtr);
}

/*
 * Destroys the marker: releases what its kind holds, its bindings and
 * options, and takes it out of the table and the display list.  The
 * record is freed once nobody holds it (a binding being dispatched).
 */
extern "C" void Kez_DestroyMarker(Kez_Marker *markerPtr)
{
    Kez_Graph *graphPtr = markerPtr->obj.graphPtr;
    if (markerPtr->obj.deleted) {
        return;
    }
    markerPtr->obj.deleted = 1;
    if (markerPtr->drawUnder) {
        graphPtr->flags |= CACHE_DIRTY;
    }
    // Detached first: freeing a window marker destroys its window, whose
    // <Destroy> bindings may run scripts that look for the marker.
    if (markerPtr->hashPtr != nullptr) {
        Kez_DeleteHashEntry(&graphPtr->markers.table, markerPtr->hashPtr);
        markerPtr->hashPtr = nullptr;
    }
    if (markerPtr->link != nullptr) {
        Kez_Chain_DeleteLink(graphPtr->markers.displayList, markerPtr->link);
        markerPtr->link = nullptr;
    }
    (*markerPtr->classPtr->freeProc)(markerPtr);
    if (graphPtr->bindTable != nullptr) {
        Kez_DeleteBindings(graphPtr->bindTable, markerPtr);
    }
    Kez_FreeOptions(markerPtr->classPtr->configSpecs, (char *)markerPtr,
                    graphPtr->display, 0);
    Tcl_EventuallyFree(markerPtr, FreeMarker);
}

/*
 * The graph's marker operation: OBJV[2] names one of markerOps.
 */
extern "C" int Kez_MarkerOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
                            Tcl_Obj *const *objv)
{
    Kez_Op proc = Kez_GetOpFromObj(interp, numMarkerOps, markerOps, 2, objc,
                                   objv, KEZ_OP_BINARY_SEARCH);
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    return ((MarkerOpProc *)proc)(graphPtr, interp, objc, objv);
}

/*
 * Maps every shown marker with world points that needs it (all of them
 * under MAP_ALL).
 */
extern "C" void Kez_MapMarkers(Kez_Graph *graphPtr)
{
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(graphPtr->markers.displayList);
         link != nullptr; link = Kez_Chain_NextLink(link)) {
        Kez_Marker *markerPtr = MarkerOfLink(link);
        if (markerPtr->numWorldPts == 0 || (markerPtr->flags & MARKER_HIDDEN) ||
            markerPtr->axes.x == nullptr || markerPtr->axes.y == nullptr) {
            continue;
        }
        if ((graphPtr->flags & MAP_ALL) ||
            (markerPtr->flags & MARKER_MAP_NEEDED)) {
            (*markerPtr->classPtr->mapProc)(markerPtr);
            markerPtr->flags &= ~MARKER_MAP_NEEDED;
        }
    }
}

/*
 * Draws the markers of one layer (UNDER: those under the elements),
 * bottom-most first, so the head of the display list ends on top.
 */
extern "C" void Kez_DrawMarkers(Kez_Graph *graphPtr, Drawable drawable,
                                int under)
{
    // Moving and mapping a window marker's window delivers its <Configure>
    // and <Map> at once: their bindings may delete markers or destroy the
    // graph.  The layer is taken first and each marker held.
    std::vector<Kez_Marker *> layer;
    for (Kez_ChainLink *link = Kez_Chain_LastLink(graphPtr->markers.displayList);
         link != nullptr; link = Kez_Chain_PrevLink(link)) {
        Kez_Marker *markerPtr = MarkerOfLink(link);
        if (markerPtr->numWorldPts == 0 || markerPtr->drawUnder != under ||
            markerPtr->clipped || (markerPtr->flags & MARKER_MAP_NEEDED) ||
            !IsVisible(markerPtr)) {
            continue;
        }
        Tcl_Preserve(markerPtr);
        layer.push_back(markerPtr);
    }
    for (Kez_Marker *markerPtr : layer) {
        if (!markerPtr->obj.deleted && graphPtr->tkwin != nullptr &&
            !markerPtr->clipped && !(markerPtr->flags & MARKER_MAP_NEEDED)) {
            (*markerPtr->classPtr->drawProc)(markerPtr, drawable);
        }
    }
    for (Kez_Marker *markerPtr : layer) {
        Tcl_Release(markerPtr);
    }
}

/*
 * Prints the markers of one layer in drawing order; the kinds test their
 * own clipping.
 */
extern "C" void Kez_MarkersToPostScript(Kez_Graph *graphPtr, Kez_Ps ps,
                                        int under)
{
    for (Kez_ChainLink *link = Kez_Chain_LastLink(graphPtr->markers.displayList);
         link != nullptr; link = Kez_Chain_PrevLink(link)) {
        Kez_Marker *markerPtr = MarkerOfLink(link);
        if (markerPtr->classPtr->postscriptProc == nullptr ||
            markerPtr->numWorldPts == 0 || markerPtr->drawUnder != under ||
            (markerPtr->flags & MARKER_MAP_NEEDED) || !IsVisible(markerPtr)) {
            continue;
        }
        // The name is the user's: a line break would end the comment.
        Kez_Ps_Append(ps, "\n% Marker \"");
        Kez_Ps_AppendComment(ps, markerPtr->obj.name);
        Kez_Ps_VarAppend(ps, "\" is a ", markerPtr->obj.className, ".\n",
                         (char *)nullptr);
        (*markerPtr->classPtr->postscriptProc)(markerPtr, ps);
    }
}

extern "C" void Kez_ConfigureMarkers(Kez_Graph *graphPtr)
{
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(graphPtr->markers.displayList);
         link != nullptr; link = Kez_Chain_NextLink(link)) {
        Kez_Marker *markerPtr = MarkerOfLink(link);
        (*markerPtr->classPtr->configProc)(markerPtr);
    }
}

/*
 * The topmost marker of the layer in state normal that contains the
 * window point, or NULL.  Markers not mapped yet are never picked.
 */
extern "C" Kez_Marker *Kez_NearestMarker(Kez_Graph *graphPtr, int x, int y,
                                         int under)
{
    Kez_Point2d point;
    point.x = x;
    point.y = y;
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(graphPtr->markers.displayList);
         link != nullptr; link = Kez_Chain_NextLink(link)) {
        Kez_Marker *markerPtr = MarkerOfLink(link);
        if (markerPtr->numWorldPts == 0 ||
            (markerPtr->flags & (MARKER_HIDDEN | MARKER_MAP_NEEDED)) ||
            ElementHidesMarker(markerPtr)) {
            continue;
        }
        if (markerPtr->drawUnder == under &&
            markerPtr->state == KEZ_STATE_NORMAL &&
            (*markerPtr->classPtr->pointProc)(markerPtr, &point)) {
            return markerPtr;
        }
    }
    return nullptr;
}

/*
 * The graph's shared copy of a marker binding tag.
 */
extern "C" const char *Kez_MakeMarkerTag(Kez_Graph *graphPtr,
                                         const char *tagName)
{
    KEZ_ASSERT(tagName != NULL);
    return kezgr::InternBindTag(&graphPtr->markers.bindTagTable, tagName);
}

/*
 * Destroys every marker and the graph's marker tables and display list
 * (the graph is going away).
 */
extern "C" void Kez_DestroyMarkers(Kez_Graph *graphPtr)
{
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&graphPtr->markers.table, &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        auto *markerPtr = static_cast<Kez_Marker *>(Kez_GetHashValue(hPtr));
        markerPtr->hashPtr = nullptr;
        Kez_DestroyMarker(markerPtr);
    }
    Kez_DeleteHashTable(&graphPtr->markers.table);
    Kez_DeleteHashTable(&graphPtr->markers.bindTagTable);
    Kez_Tags_Reset(&graphPtr->markers.tags);
    if (graphPtr->markers.displayList != nullptr) {
        Kez_Chain_Destroy(graphPtr->markers.displayList);
        graphPtr->markers.displayList = nullptr;
    }
}

namespace {

struct FillHooks {
    FillHooks()
    {
        kezGraphHooks.configureMarkers = Kez_ConfigureMarkers;
        kezGraphHooks.destroyMarkers = Kez_DestroyMarkers;
        kezGraphHooks.mapMarkers = Kez_MapMarkers;
        kezGraphHooks.drawMarkers = Kez_DrawMarkers;
        kezGraphHooks.markersToPostScript = Kez_MarkersToPostScript;
        kezGraphHooks.nearestMarker = Kez_NearestMarker;
        kezGraphHooks.markerOp = Kez_MarkerOp;
        kezGraphHooks.makeMarkerTag = Kez_MakeMarkerTag;
    }
} fillHooks;

} // namespace
