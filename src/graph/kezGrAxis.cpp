/*
 * kezGrAxis.cpp --
 *
 *	Axes of the plotting widgets: the axis record's life (creation,
 *	configuration, deletion, revival), its options, the records through
 *	which elements, markers and switches hold an axis by name, the
 *	margin commands (xaxis, yaxis, x2axis, y2axis) and the axis command,
 *	and picking the axis under a window point.  Ranges and ticks live in
 *	kezGrTicks.cpp, layout and mapping in kezGrLayout.cpp, drawing in
 *	kezGrAxisDraw.cpp.
 */

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

#include "kez.h"
#include "kezBind.h"
#include "kezGrAxisInt.h"
#include "kezGrUtil.h"
#include "kezOp.h"
#include "kezPictImage.h"

using namespace kezaxis;

namespace {

// Graph-type bits of the option rows: a row is seen when it carries the
// bit of the graph's type.
constexpr int kBarchart = KEZ_GRAPH_TYPE_BAR;
constexpr int kNotBarchart =
    KEZ_GRAPH_TYPE_LINE | KEZ_GRAPH_TYPE_STRIP | KEZ_GRAPH_TYPE_CONTOUR;
constexpr int kAllGraphs = kBarchart | kNotBarchart;

// Private flag: the axis create operation holds a reference of its own,
// released by the axis delete operation.
constexpr unsigned int AXIS_CREATE_HOLD = 0x4;

// NaN stands for a limit that is not set, in the requested fields as well as the computed ones.
// Test it with std::isnan: an ordered comparison with NaN is false, so a check such as "scrollMin
// <= 0.0" passes over an unset limit without touching it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Reads or writes the member at a byte offset of an untyped record, which is how the option engine
// hands records around. Nothing checks T against the real member, so the type named here must be
// the one declared at the offset given in the option row.
template <typename T> T &Field(char *record, int offset)
{
    return *reinterpret_cast<T *>(record + offset);
}

// Only for handlers whose rows sit in the axis's own table, where the record is the axis itself.
// The handlers that name an axis (ObjToAxis and the switches) get some other component's record
// and must go through Field instead.
Kez_Axis *AxisOf(char *record)
{
    return reinterpret_cast<Kez_Axis *>(record);
}

// Gives the message object away in either case. Without an interpreter the fresh object has a
// reference count of zero, and raising and dropping the count is what frees it.
void SetMessage(Tcl_Interp *interp, Tcl_Obj *objPtr)
{
    if (interp != nullptr) {
        Tcl_SetObjResult(interp, objPtr);
    } else {
        Tcl_IncrRefCount(objPtr);
        Tcl_DecrRefCount(objPtr);
    }
}

// Numbers that set ranges are numbers, never expressions, and finite: an
// infinite limit would make every range computed from it NaN.
int GetFiniteDouble(Tcl_Interp *interp, Tcl_Obj *objPtr, double *valuePtr)
{
    double d;
    if (Tcl_GetDoubleFromObj(interp, objPtr, &d) != TCL_OK) {
        return TCL_ERROR;
    }
    // Tcl reads words such as "Inf" as valid doubles, so a successful conversion is not enough.
    // The output is written after this test, which leaves the caller's variable untouched on
    // failure.
    if (!std::isfinite(d)) {
        SetMessage(interp,
                   Tcl_ObjPrintf("expected finite number but got \"%s\"",
                                 Tcl_GetString(objPtr)));
        return TCL_ERROR;
    }
    *valuePtr = d;
    return TCL_OK;
}

// Holders other than the create operation's own reference.
int NumHolders(const Kez_Axis *axisPtr)
{
    // The create operation's reference keeps the record alive but does not count as a use. An axis
    // with refCount 3 and AXIS_CREATE_HOLD set has two holders; one with refCount 1 and the flag
    // set has none and may change its class.
    return axisPtr->refCount - ((axisPtr->flags & AXIS_CREATE_HOLD) ? 1 : 0);
}

// Lookup by name for scripts and references. A delete-pending axis is still in the table, because
// something holds it, but is reported as absent; NewAxis looks at the table directly to be able to
// revive it.
Kez_Axis *FindAxis(Kez_Graph *graphPtr, const char *name)
{
    Kez_HashEntry *hPtr = Kez_FindHashEntry(&graphPtr->axes.table, name);
    if (hPtr == nullptr) {
        return nullptr;
    }
    auto *axisPtr = static_cast<Kez_Axis *>(Kez_GetHashValue(hPtr));
    return (axisPtr->flags & AXIS_DELETE_PENDING) ? nullptr : axisPtr;
}

// Returns TCL_ERROR so that callers can leave the message and return in one statement. The window
// path is replaced by an empty string once the graph's window is gone.
int CantFindAxis(Tcl_Interp *interp, Kez_Graph *graphPtr, const char *name)
{
    SetMessage(interp,
               Tcl_ObjPrintf("can't find axis \"%s\" in \"%s\"", name,
                             (graphPtr->tkwin != nullptr)
                                 ? Tk_PathName(graphPtr->tkwin)
                                 : ""));
    return TCL_ERROR;
}

void DestroyAxis(Kez_Axis *axisPtr);

// Takes the axis out of its margin; an axis nothing holds loses its class.
void DetachFromMargin(Kez_Axis *axisPtr)
{
    // The chain link must be removed while margin and link still say where it is. Both fields are
    // then cleared together: either the axis has a margin and a link, or it has neither.
    if (axisPtr->margin != nullptr && axisPtr->link != nullptr) {
        Kez_Chain_DeleteLink(axisPtr->margin->axes, axisPtr->link);
    }
    axisPtr->margin = nullptr;
    axisPtr->link = nullptr;
    // Without holders the class is free again, so the next reference in HoldAxis may make the axis
    // an x, y or z axis. An axis that elements or markers still hold keeps its class, since they
    // were bound to it on that condition.
    if (NumHolders(axisPtr) <= 0) {
        Kez_GraphSetObjectClass(&axisPtr->obj, KEZ_CID_NONE);
    }
}

// The axis must not be in a margin already: the old link would stay in its chain with nothing
// pointing to it. Callers therefore run DetachFromMargin first or pass a new axis. The margin
// takes no reference, so DestroyAxis has to remove the link itself.
void AttachToMargin(Kez_Axis *axisPtr, Kez_Margin *marginPtr)
{
    axisPtr->margin = marginPtr;
    axisPtr->link = Kez_Chain_Append(marginPtr->axes, axisPtr);
}

/*
 * Custom options of the axis.
 */

int ObjToScale(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
               char *record, int offset, int)
{
    // Stores into the same field as -logscale and -timescale; whichever of the three options is
    // processed last decides the scale. A word that matches none of the three names leaves the old
    // scale in place.
    const char *string = Tcl_GetString(objPtr);
    int scale;
    if (strcmp(string, "linear") == 0) {
        scale = AXIS_SCALE_LINEAR;
    } else if (strcmp(string, "log") == 0) {
        scale = AXIS_SCALE_LOG;
    } else if (strcmp(string, "time") == 0) {
        scale = AXIS_SCALE_TIME;
    } else {
        SetMessage(interp, Tcl_ObjPrintf("bad scale value \"%s\": should be "
                                         "log, linear, or time",
                                         string));
        return TCL_ERROR;
    }
    Field<int>(record, offset) = scale;
    return TCL_OK;
}

Tcl_Obj *ScaleToObj(ClientData, Tcl_Interp *, Tk_Window, char *record,
                    int offset, int)
{
    switch (Field<int>(record, offset)) {
    case AXIS_SCALE_LINEAR: return Tcl_NewStringObj("linear", -1);
    case AXIS_SCALE_LOG: return Tcl_NewStringObj("log", -1);
    case AXIS_SCALE_TIME: return Tcl_NewStringObj("time", -1);
    default: return Tcl_NewStringObj("???", -1);
    }
}

Kez_CustomOption scaleOption = {ObjToScale, ScaleToObj, nullptr, nullptr};

// -logscale and -timescale: the client data is the scale a true value
// selects.
int ObjToBooleanScale(ClientData clientData, Tcl_Interp *interp, Tk_Window,
                      Tcl_Obj *objPtr, char *record, int offset, int)
{
    // A false value selects linear whatever the scale was before, so "-logscale 0" also turns a
    // time axis into a linear one.
    int state;
    if (Tcl_GetBooleanFromObj(interp, objPtr, &state) != TCL_OK) {
        return TCL_ERROR;
    }
    Field<int>(record, offset) =
        state ? static_cast<int>(reinterpret_cast<intptr_t>(clientData))
              : AXIS_SCALE_LINEAR;
    return TCL_OK;
}

Tcl_Obj *BooleanScaleToObj(ClientData clientData, Tcl_Interp *, Tk_Window,
                           char *record, int offset, int)
{
    // True only when the field equals the scale of this option. On a time axis -logscale reads
    // back as 0 and -timescale as 1, although both look at one field.
    int which = static_cast<int>(reinterpret_cast<intptr_t>(clientData));
    return Tcl_NewBooleanObj(Field<int>(record, offset) == which);
}

Kez_CustomOption logScaleOption = {ObjToBooleanScale, BooleanScaleToObj,
                                   nullptr,
                                   reinterpret_cast<ClientData>(
                                       static_cast<intptr_t>(AXIS_SCALE_LOG))};
Kez_CustomOption timeScaleOption = {ObjToBooleanScale, BooleanScaleToObj,
                                    nullptr,
                                    reinterpret_cast<ClientData>(
                                        static_cast<intptr_t>(AXIS_SCALE_TIME))};

// One end of a -loose value. The word "always" is compared first because it is no boolean and
// Tcl_GetBooleanFromObj would reject it with an error.
int GetLooseWord(Tcl_Interp *interp, Tcl_Obj *objPtr, int *valuePtr)
{
    if (strcmp(Tcl_GetString(objPtr), "always") == 0) {
        *valuePtr = AXIS_ALWAYS_LOOSE;
        return TCL_OK;
    }
    int state;
    if (Tcl_GetBooleanFromObj(interp, objPtr, &state) != TCL_OK) {
        return TCL_ERROR;
    }
    *valuePtr = state ? AXIS_LOOSE : AXIS_TIGHT;
    return TCL_OK;
}

// Sets both ends of the axis from a list of one or two words. The row's offset is not used, since
// two members are written.
int ObjToLoose(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
               char *record, int, int)
{
    int objc;
    Tcl_Obj **objv;
    if (Tcl_ListObjGetElements(interp, objPtr, &objc, &objv) != TCL_OK) {
        return TCL_ERROR;
    }
    if (objc < 1 || objc > 2) {
        SetMessage(interp,
                   Tcl_ObjPrintf("wrong # elements in loose value \"%s\"",
                                 Tcl_GetString(objPtr)));
        return TCL_ERROR;
    }
    // Both words are converted before the axis is touched, so a bad second word leaves the old
    // pair intact.
    int values[2];
    for (int i = 0; i < objc; i++) {
        if (GetLooseWord(interp, objv[i], values + i) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    Kez_Axis *axisPtr = AxisOf(record);
    // With one word, objc - 1 is 0 and both ends take the same value. With "0 always", values[0]
    // makes the low end tight and values[1] makes the high end always loose.
    axisPtr->looseMin = values[0];
    axisPtr->looseMax = values[objc - 1];
    return TCL_OK;
}

Tcl_Obj *LooseWord(int mode)
{
    if (mode == AXIS_ALWAYS_LOOSE) {
        return Tcl_NewStringObj("always", -1);
    }
    return Tcl_NewIntObj(mode == AXIS_LOOSE);
}

// Gives one word when both ends agree and two when they differ, the same forms ObjToLoose accepts,
// so that a value read back can be set again.
Tcl_Obj *LooseToObj(ClientData, Tcl_Interp *, Tk_Window, char *record, int,
                    int)
{
    Kez_Axis *axisPtr = AxisOf(record);
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    Tcl_ListObjAppendElement(nullptr, listObjPtr, LooseWord(axisPtr->looseMin));
    if (axisPtr->looseMin != axisPtr->looseMax) {
        Tcl_ListObjAppendElement(nullptr, listObjPtr,
                                 LooseWord(axisPtr->looseMax));
    }
    return listObjPtr;
}

Kez_CustomOption looseOption = {ObjToLoose, LooseToObj, nullptr, nullptr};

// Parses -min, -max, -scrollmin and -scrollmax. An empty string means no limit and is stored as
// NaN, which is what the range code and ConfigureAxis test for; a number has to be finite, so NaN
// in the field cannot come from a typed value.
int ObjToLimit(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
               char *record, int offset, int)
{
    int length;
    Tcl_GetStringFromObj(objPtr, &length);
    if (length == 0) {
        Field<double>(record, offset) = kNaN;
        return TCL_OK;
    }
    double value;
    if (GetFiniteDouble(interp, objPtr, &value) != TCL_OK) {
        return TCL_ERROR;
    }
    Field<double>(record, offset) = value;
    return TCL_OK;
}

Tcl_Obj *LimitToObj(ClientData, Tcl_Interp *, Tk_Window, char *record,
                    int offset, int)
{
    double value = Field<double>(record, offset);
    return std::isnan(value) ? Tcl_NewStringObj("", 0)
                             : Tcl_NewDoubleObj(value);
}

// -autorange, -shiftby and -stepsize (double), -rotate and -weight
// (float): finite numbers, a float one within the float range.
template <typename T>
int ObjToFinite(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
                char *record, int offset, int)
{
    // The value passes through a double even for a float field, so that the range can be checked
    // before narrowing.
    double value;
    if (GetFiniteDouble(interp, objPtr, &value) != TCL_OK) {
        return TCL_ERROR;
    }
    // Converting a double beyond the float range is undefined behavior in C++. A value of 1e39
    // exceeds FLT_MAX, about 3.4e38, and is refused; for a double field the first half of the
    // condition is false and the test drops out.
    if (std::is_same_v<T, float> && std::fabs(value) > FLT_MAX) {
        SetMessage(interp, Tcl_NewStringObj(
                               "floating-point value too large to represent",
                               -1));
        return TCL_ERROR;
    }
    Field<T>(record, offset) = static_cast<T>(value);
    return TCL_OK;
}

template <typename T>
Tcl_Obj *FiniteToObj(ClientData, Tcl_Interp *, Tk_Window, char *record,
                     int offset, int)
{
    return Tcl_NewDoubleObj(Field<T>(record, offset));
}

Kez_CustomOption finiteDoubleOption = {ObjToFinite<double>,
                                       FiniteToObj<double>, nullptr, nullptr};
Kez_CustomOption finiteFloatOption = {ObjToFinite<float>, FiniteToObj<float>,
                                      nullptr, nullptr};

// -majorticks and -minorticks: the client data is the axis flag that says
// the sweep is computed.
int ObjToTicks(ClientData clientData, Tcl_Interp *interp, Tk_Window,
               Tcl_Obj *objPtr, char *record, int offset, int)
{
    // The flag to set or clear comes in through the client data: AXIS_AUTO_MAJOR for one option
    // and AXIS_AUTO_MINOR for the other. That lets both options share this code.
    unsigned int mask = static_cast<unsigned int>(
        reinterpret_cast<uintptr_t>(clientData));
    int objc;
    Tcl_Obj **objv;
    if (Tcl_ListObjGetElements(interp, objPtr, &objc, &objv) != TCL_OK) {
        return TCL_ERROR;
    }
    // The new array is built completely before the old one is released. A bad element frees the
    // partial array and leaves the axis with its former ticks. An empty list allocates nothing and
    // leaves the pointer null.
    double *values = nullptr;
    if (objc > 0) {
        values = static_cast<double *>(
            Kez_AssertMalloc(sizeof(double) * static_cast<size_t>(objc)));
        for (int i = 0; i < objc; i++) {
            if (GetFiniteDouble(interp, objv[i], values + i) != TCL_OK) {
                Kez_Free(values);
                return TCL_ERROR;
            }
        }
    }
    Kez_Axis *axisPtr = AxisOf(record);
    TickSweep *sweepPtr = &Field<TickSweep>(record, offset);
    if (sweepPtr->values != nullptr) {
        Kez_Free(sweepPtr->values);
    }
    sweepPtr->values = values;
    // A list fixes the ticks: the automatic flag goes off and the sweep takes over the array. For
    // "1 5 10" the sweep becomes kind TICK_SWEEP_LIST with count 3 and initial 1. An empty list
    // turns the flag back on, and the count drops to 0 along with the array that was freed above.
    if (objc > 0) {
        axisPtr->flags &= ~mask;
        sweepPtr->kind = TICK_SWEEP_LIST;
        sweepPtr->count = objc;
        sweepPtr->initial = values[0];
        sweepPtr->step = 0.0;
    } else {
        axisPtr->flags |= mask;
        sweepPtr->kind = TICK_SWEEP_LINEAR;
        sweepPtr->count = 0;
    }
    return TCL_OK;
}

// Ticks that are computed read back as an empty list, so the option shows just what was set by
// hand and setting the result again keeps the axis automatic.
Tcl_Obj *TicksToObj(ClientData clientData, Tcl_Interp *, Tk_Window,
                    char *record, int offset, int)
{
    unsigned int mask = static_cast<unsigned int>(
        reinterpret_cast<uintptr_t>(clientData));
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    if (AxisOf(record)->flags & mask) {
        return listObjPtr;
    }
    TickSweep *sweepPtr = &Field<TickSweep>(record, offset);
    for (int i = 0; i < sweepPtr->count && sweepPtr->values != nullptr; i++) {
        Tcl_ListObjAppendElement(nullptr, listObjPtr,
                                 Tcl_NewDoubleObj(sweepPtr->values[i]));
    }
    return listObjPtr;
}

// Clears the pointer after freeing it, because DestroyAxis calls FreeSweep on the same sweep after
// the option engine has run.
void FreeTicks(ClientData, Display *, char *record, int offset)
{
    TickSweep *sweepPtr = &Field<TickSweep>(record, offset);
    if (sweepPtr->values != nullptr) {
        Kez_Free(sweepPtr->values);
        sweepPtr->values = nullptr;
    }
}

Kez_CustomOption majorTicksOption = {
    ObjToTicks, TicksToObj, FreeTicks,
    reinterpret_cast<ClientData>(static_cast<uintptr_t>(AXIS_AUTO_MAJOR))};
Kez_CustomOption minorTicksOption = {
    ObjToTicks, TicksToObj, FreeTicks,
    reinterpret_cast<ClientData>(static_cast<uintptr_t>(AXIS_AUTO_MINOR))};

// Moves the axis to the margin of the given name, or out of any margin for an empty string.
int ObjToMargin(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
                char *record, int, int)
{
    Kez_Axis *axisPtr = AxisOf(record);
    Kez_Graph *graphPtr = axisPtr->obj.graphPtr;
    const char *string = Tcl_GetString(objPtr);
    Kez_Margin *marginPtr = nullptr;
    // The name is resolved before anything moves, so an unknown margin leaves the axis where it
    // was. Margin names are set by Kez_DefaultAxes; a margin without a name yet is passed over.
    if (string[0] != '\0') {
        for (Kez_Margin &m : graphPtr->margins) {
            if (m.name != nullptr && strcmp(m.name, string) == 0) {
                marginPtr = &m;
                break;
            }
        }
        if (marginPtr == nullptr) {
            SetMessage(interp, Tcl_ObjPrintf("unknown margin \"%s\": should "
                                             "be x, y, x1, y2, or \"\".",
                                             string));
            return TCL_ERROR;
        }
    }
    // Detaching comes first even when the target is the margin the axis is in now. The axis is
    // then appended again and ends up last in that margin's chain.
    DetachFromMargin(axisPtr);
    if (marginPtr != nullptr) {
        AttachToMargin(axisPtr, marginPtr);
    }
    graphPtr->flags |= RESET_WORLD | LAYOUT_NEEDED;
    Kez_EventuallyRedrawGraph(graphPtr);
    return TCL_OK;
}

Tcl_Obj *MarginToObj(ClientData, Tcl_Interp *, Tk_Window, char *record, int,
                     int)
{
    Kez_Margin *marginPtr = AxisOf(record)->margin;
    return Tcl_NewStringObj(
        (marginPtr != nullptr && marginPtr->name != nullptr) ? marginPtr->name
                                                              : "",
        -1);
}

Kez_CustomOption marginOption = {ObjToMargin, MarginToObj, nullptr, nullptr};

// Called by the palette with the axis as client data. On deletion the pointer is dropped here
// without releasing anything, since the palette is going away; in every case the axis is marked
// and the graph's cache is made stale so that the colors are drawn anew.
void PaletteChangedProc(Kez_Palette, ClientData clientData,
                        unsigned int flags)
{
    auto *axisPtr = static_cast<Kez_Axis *>(clientData);
    if (flags & KEZ_PALETTE_DELETE_NOTIFY) {
        axisPtr->palette = nullptr;
    }
    axisPtr->flags |= AXIS_PALETTE_CHANGED;
    Kez_Graph *graphPtr = axisPtr->obj.graphPtr;
    graphPtr->flags |= CACHE_DIRTY;
    Kez_EventuallyRedrawGraph(graphPtr);
}

// Lets go of the palette: its notifier and the reference the lookup took.
// A deleted palette was already cleared by PaletteChangedProc.
void ForgetPalette(Kez_Axis *axisPtr)
{
    Kez_Palette palette = axisPtr->palette;
    if (palette != nullptr) {
        // Clearing the field makes a second call do nothing. DestroyAxis depends on that, as the
        // option engine may already have come here through FreePalette.
        axisPtr->palette = nullptr;
        Kez_Palette_DeleteNotifier(palette, PaletteChangedProc, axisPtr);
        Kez_Palette_Free(palette);
    }
}

int ObjToPalette(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
                 char *record, int, int)
{
    Kez_Axis *axisPtr = AxisOf(record);
    if (Tcl_GetString(objPtr)[0] == '\0') {
        ForgetPalette(axisPtr);
        return TCL_OK;
    }
    // The new palette is looked up before the old one is let go. A bad name keeps the old palette,
    // and naming the current palette again does not drop its last reference in between.
    Kez_Palette palette;
    if (Kez_Palette_GetFromObj(interp, objPtr, &palette) != TCL_OK) {
        return TCL_ERROR;
    }
    ForgetPalette(axisPtr);
    axisPtr->palette = palette;
    // Registered after ForgetPalette has removed the old notifier. Both use the same procedure and
    // the same client data, so when the palette is unchanged the removal must not come after this
    // call.
    Kez_Palette_CreateNotifier(palette, PaletteChangedProc, axisPtr);
    return TCL_OK;
}

Tcl_Obj *PaletteToObj(ClientData, Tcl_Interp *, Tk_Window, char *record, int,
                      int)
{
    Kez_Palette palette = AxisOf(record)->palette;
    const char *name = (palette != nullptr) ? Kez_Palette_Name(palette)
                                            : nullptr;
    return Tcl_NewStringObj((name != nullptr) ? name : "", -1);
}

void FreePalette(ClientData, Display *, char *record, int)
{
    ForgetPalette(AxisOf(record));
}

Kez_CustomOption paletteOption = {ObjToPalette, PaletteToObj, FreePalette,
                                  nullptr};

int ObjToDirection(ClientData, Tcl_Interp *interp, Tk_Window,
                   Tcl_Obj *objPtr, char *record, int, int)
{
    // The direction is one bit in the axis flags, not a member of its own, which is why the row
    // has no offset and the handler goes through AxisOf.
    const char *string = Tcl_GetString(objPtr);
    Kez_Axis *axisPtr = AxisOf(record);
    if (strcmp(string, "in") == 0) {
        axisPtr->flags &= ~AXIS_EXTERIOR;
    } else if (strcmp(string, "out") == 0) {
        axisPtr->flags |= AXIS_EXTERIOR;
    } else {
        SetMessage(interp, Tcl_ObjPrintf("unknown tick direction \"%s\": "
                                         "should be in or out.",
                                         string));
        return TCL_ERROR;
    }
    return TCL_OK;
}

Tcl_Obj *DirectionToObj(ClientData, Tcl_Interp *, Tk_Window, char *record,
                        int, int)
{
    return Tcl_NewStringObj((AxisOf(record)->flags & AXIS_EXTERIOR) ? "out"
                                                                     : "in",
                            -1);
}

Kez_CustomOption directionOption = {ObjToDirection, DirectionToObj, nullptr,
                                    nullptr};

// Takes a list of up to two formats, such as "%.2f %g", and keeps the list object as it was given.
// An empty element is allowed.
int ObjToFormat(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
                char *record, int offset, int)
{
    int objc;
    Tcl_Obj **objv;
    if (Tcl_ListObjGetElements(interp, objPtr, &objc, &objv) != TCL_OK) {
        return TCL_ERROR;
    }
    if (objc > 2) {
        SetMessage(interp, Tcl_ObjPrintf("too many elements in limits format "
                                         "list \"%s\"",
                                         Tcl_GetString(objPtr)));
        return TCL_ERROR;
    }
    // Each element is checked before the stored object changes, so that what FormatLimit later
    // passes to snprintf has the one conversion it supplies an argument for.
    for (int i = 0; i < objc; i++) {
        const char *fmt = Tcl_GetString(objv[i]);
        if (fmt[0] != '\0' && !kezaxis::IsLimitsFormat(fmt)) {
            SetMessage(interp, Tcl_ObjPrintf("bad limits format \"%s\": "
                                             "should be empty or have one "
                                             "floating-point conversion",
                                             fmt));
            return TCL_ERROR;
        }
    }
    Tcl_Obj *&field = Field<Tcl_Obj *>(record, offset);
    if (field != nullptr) {
        Tcl_DecrRefCount(field);
        field = nullptr;
    }
    // An empty list leaves the field null, which FormatToObj shows as an empty string.
    if (objc > 0) {
        field = objPtr;
        Tcl_IncrRefCount(field);
    }
    return TCL_OK;
}

Tcl_Obj *FormatToObj(ClientData, Tcl_Interp *, Tk_Window, char *record,
                     int offset, int)
{
    // Hands out the stored object itself, not a copy; the field keeps its own reference to it.
    Tcl_Obj *objPtr = Field<Tcl_Obj *>(record, offset);
    return (objPtr != nullptr) ? objPtr : Tcl_NewStringObj("", 0);
}

void FreeFormat(ClientData, Display *, char *record, int offset)
{
    Tcl_Obj *&field = Field<Tcl_Obj *>(record, offset);
    if (field != nullptr) {
        Tcl_DecrRefCount(field);
        field = nullptr;
    }
}

Kez_CustomOption formatOption = {ObjToFormat, FormatToObj, FreeFormat,
                                 nullptr};

/*
 * Axis references of other components.
 */

// Checks and takes a hold on the named axis for a reference that requires
// CLASSID (0: any).
int HoldAxis(Tcl_Interp *interp, Kez_Graph *graphPtr, Tcl_Obj *objPtr,
             int classId, Kez_Axis **axisPtrPtr)
{
    const char *name = Tcl_GetString(objPtr);
    Kez_Axis *axisPtr = FindAxis(graphPtr, name);
    if (axisPtr == nullptr) {
        return CantFindAxis(interp, graphPtr, name);
    }
    // The first holder decides what kind of axis this is. Suppose a new axis has just been
    // created: a reference that needs an x axis makes it KEZ_CID_AXIS_X, and a later one that
    // needs a y axis is refused while the first still holds it. Once the last holder has gone, the
    // class can be set afresh.
    if (classId != KEZ_CID_NONE) {
        if (NumHolders(axisPtr) <= 0 || axisPtr->obj.classId == KEZ_CID_NONE) {
            Kez_GraphSetObjectClass(&axisPtr->obj,
                                    static_cast<Kez_ClassId>(classId));
        } else if (axisPtr->obj.classId != classId) {
            SetMessage(interp, Tcl_ObjPrintf("axis \"%s\" is already in use "
                                             "on an opposite %s-axis",
                                             name, axisPtr->obj.className));
            return TCL_ERROR;
        }
    }
    // Counted after all checks, so a failed call takes no hold. Each hold has to be given back
    // through Kez_ReleaseAxis.
    axisPtr->refCount++;
    *axisPtrPtr = axisPtr;
    return TCL_OK;
}

// Lets go of the axis the axis field at OFFSET of RECORD holds and empties
// the field: options and switches naming an axis.
void ReleaseAxisField(char *record, int offset)
{
    // The field is bound by reference so that it can be emptied. Releasing may destroy the axis,
    // when it was delete-pending and this was its last holder, so the pointer must not stay
    // behind.
    Kez_Axis *&field = Field<Kez_Axis *>(record, offset);
    if (field != nullptr) {
        Kez_ReleaseAxis(field);
        field = nullptr;
    }
}

// The name of the axis the field holds, "" when none.
Tcl_Obj *AxisFieldName(char *record, int offset)
{
    Kez_Axis *axisPtr = Field<Kez_Axis *>(record, offset);
    return Tcl_NewStringObj((axisPtr != nullptr) ? axisPtr->obj.name : "",
                            -1);
}

// Holds the axis OBJPTR names for the field in place of the one it held.
int HoldAxisInField(Kez_Graph *graphPtr, int classId, Tcl_Interp *interp,
                    Tcl_Obj *objPtr, char *record, int offset)
{
    // A window without graph data, or a switch whose client data was not set, arrives here as a
    // null graph and becomes an ordinary error.
    if (graphPtr == nullptr) {
        SetMessage(interp, Tcl_ObjPrintf("can't find axis \"%s\": no graph",
                                         Tcl_GetString(objPtr)));
        return TCL_ERROR;
    }
    // The new hold is taken before the old one is released. An unknown name or a class conflict
    // leaves the field with the axis it had, and naming the same axis again takes its count from,
    // say, 2 to 3 and back to 2 without passing a lower value.
    Kez_Axis *axisPtr;
    if (HoldAxis(interp, graphPtr, objPtr, classId, &axisPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    ReleaseAxisField(record, offset);
    Field<Kez_Axis *>(record, offset) = axisPtr;
    return TCL_OK;
}

int ObjToAxis(ClientData clientData, Tcl_Interp *interp, Tk_Window tkwin,
              Tcl_Obj *objPtr, char *record, int offset, int flags)
{
    // An empty string clears the reference only if the option row allows null. Without that flag
    // it is looked up like any other name and normally ends in the "can't find axis" message.
    int length;
    Tcl_GetStringFromObj(objPtr, &length);
    if (length == 0 && (flags & KEZ_OPT_F_NULL_OK)) {
        ReleaseAxisField(record, offset);
        return TCL_OK;
    }
    // The class required comes from the client data, so the x, y, z and any-class options differ
    // in nothing but that number.
    int classId = static_cast<int>(reinterpret_cast<intptr_t>(clientData));
    return HoldAxisInField(Kez_GetGraphFromWindowData(tkwin), classId,
                           interp, objPtr, record, offset);
}

Tcl_Obj *AxisToObj(ClientData, Tcl_Interp *, Tk_Window, char *record,
                   int offset, int)
{
    return AxisFieldName(record, offset);
}

void FreeAxisOption(ClientData, Display *, char *record, int offset)
{
    ReleaseAxisField(record, offset);
}

ClientData ClassData(int classId)
{
    return reinterpret_cast<ClientData>(static_cast<intptr_t>(classId));
}

// For switches the client data carries the graph, which leaves no room for the class. That is why
// x and y have a procedure each, where the options share ObjToAxis.
int XSwitchToAxis(ClientData clientData, Tcl_Interp *interp, const char *,
                  Tcl_Obj *objPtr, char *record, int offset, int)
{
    return HoldAxisInField(static_cast<Kez_Graph *>(clientData),
                           KEZ_CID_AXIS_X, interp, objPtr, record, offset);
}

int YSwitchToAxis(ClientData clientData, Tcl_Interp *interp, const char *,
                  Tcl_Obj *objPtr, char *record, int offset, int)
{
    return HoldAxisInField(static_cast<Kez_Graph *>(clientData),
                           KEZ_CID_AXIS_Y, interp, objPtr, record, offset);
}

Tcl_Obj *AxisSwitchToObj(ClientData, Tcl_Interp *, char *record, int offset,
                         int)
{
    return AxisFieldName(record, offset);
}

void FreeAxisSwitch(ClientData, char *record, int offset, int)
{
    ReleaseAxisField(record, offset);
}

/*
 * The option table of an axis.  Rows marked with one set of graph-type
 * bits apply only to those graph types.
 */
#define AXIS_OFFSET(f) static_cast<int>(offsetof(Kez_Axis, f))
constexpr int kNoDefault = KEZ_OPT_F_DONT_SET_DEFAULT;
constexpr int kNullOk = KEZ_OPT_F_NULL_OK;

// Rows with the same name but different graph-type bits, such as -grid and -tickfont, give bar
// charts and the other graphs different defaults. -logscale, -scale and -timescale write one
// field, and -checklimits, -grid, -gridminor, -hide and -showticks each own one bit of flags.
// -loose, -margin, -palette and -tickdirection have offset 0 because their handlers find the
// members through the axis record; a handler that uses its offset needs the real one here.
Kez_ConfigSpec configSpecs[] = {
    {KEZ_OPT_BACKGROUND, "-activebackground", "activeBackground",
     "ActiveBackground", "#e5e5e5", AXIS_OFFSET(activeBg),
     kAllGraphs | kNullOk, nullptr},
    {KEZ_OPT_COLOR, "-activeforeground", "activeForeground",
     "ActiveForeground", "#000000", AXIS_OFFSET(activeFgColor), kAllGraphs,
     nullptr},
    {KEZ_OPT_RELIEF, "-activerelief", "activeRelief", "Relief", "flat",
     AXIS_OFFSET(activeRelief), kAllGraphs | kNoDefault, nullptr},
    {KEZ_OPT_CUSTOM, "-autorange", "autoRange", "AutoRange", "0.0",
     AXIS_OFFSET(autoRange), kAllGraphs | kNoDefault, &finiteDoubleOption},
    {KEZ_OPT_BACKGROUND, "-background", "background", "Background", nullptr,
     AXIS_OFFSET(normalBg), kAllGraphs | kNullOk, nullptr},
    {KEZ_OPT_SYNONYM, "-bg", "background", nullptr, nullptr, 0, kAllGraphs,
     nullptr},
    {KEZ_OPT_LISTOBJ, "-bindtags", "bindTags", "BindTags", "all",
     AXIS_OFFSET(obj.bindTagsObjPtr), kAllGraphs | kNullOk, nullptr},
    {KEZ_OPT_SYNONYM, "-bd", "borderWidth", nullptr, nullptr, 0, kAllGraphs,
     nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-borderwidth", "borderWidth", "BorderWidth", "0",
     AXIS_OFFSET(borderWidth), kAllGraphs | kNoDefault, nullptr},
    {KEZ_OPT_BITMASK, "-checklimits", "checkLimits", "CheckLimits", "0",
     AXIS_OFFSET(flags), kAllGraphs | kNoDefault,
     KEZ_OPT_MASK(AXIS_CHECK_LIMITS)},
    {KEZ_OPT_COLOR, "-color", "color", "Color", "#000000",
     AXIS_OFFSET(tickColor), kAllGraphs, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-colorbarthickness", "colorBarThickness",
     "ColorBarThickness", "20", AXIS_OFFSET(colorBarThickness),
     kAllGraphs | kNoDefault, nullptr},
    {KEZ_OPT_OBJ, "-command", "command", "Command", nullptr,
     AXIS_OFFSET(formatCmd), kAllGraphs | kNullOk, nullptr},
    {KEZ_OPT_BOOLEAN, "-decreasing", "decreasing", "Decreasing", "0",
     AXIS_OFFSET(decreasing), kAllGraphs | kNoDefault, nullptr},
    {KEZ_OPT_SYNONYM, "-descending", "decreasing", nullptr, nullptr, 0,
     kAllGraphs, nullptr},
    {KEZ_OPT_INT, "-divisions", "division", "Divisions", "10",
     AXIS_OFFSET(reqNumMajorTicks), kAllGraphs | kNoDefault, nullptr},
    {KEZ_OPT_SYNONYM, "-fg", "color", nullptr, nullptr, 0, kAllGraphs,
     nullptr},
    {KEZ_OPT_SYNONYM, "-foreground", "color", nullptr, nullptr, 0, kAllGraphs,
     nullptr},
    {KEZ_OPT_BITMASK, "-grid", "grid", "Grid", "1", AXIS_OFFSET(flags),
     kBarchart, KEZ_OPT_MASK(AXIS_GRID)},
    {KEZ_OPT_BITMASK, "-grid", "grid", "Grid", "0", AXIS_OFFSET(flags),
     kNotBarchart, KEZ_OPT_MASK(AXIS_GRID)},
    {KEZ_OPT_COLOR, "-gridcolor", "gridColor", "GridColor", "#666666",
     AXIS_OFFSET(majorGrid.color), kAllGraphs, nullptr},
    {KEZ_OPT_DASHES, "-griddashes", "gridDashes", "GridDashes", "dot",
     AXIS_OFFSET(majorGrid.dashes), kAllGraphs | kNullOk, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-gridlinewidth", "gridLineWidth", "GridLineWidth",
     "0", AXIS_OFFSET(majorGrid.lineWidth), kAllGraphs | kNoDefault, nullptr},
    {KEZ_OPT_BITMASK, "-gridminor", "gridMinor", "GridMinor", "1",
     AXIS_OFFSET(flags), kAllGraphs | kNoDefault,
     KEZ_OPT_MASK(AXIS_GRIDMINOR)},
    {KEZ_OPT_COLOR, "-gridminorcolor", "gridMinorColor", "GridColor",
     "#c3c3c3", AXIS_OFFSET(minorGrid.color), kAllGraphs, nullptr},
    {KEZ_OPT_DASHES, "-gridminordashes", "gridMinorDashes", "GridDashes",
     "dot", AXIS_OFFSET(minorGrid.dashes), kAllGraphs | kNullOk, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-gridminorlinewidth", "gridMinorLineWidth",
     "GridLineWidth", "0", AXIS_OFFSET(minorGrid.lineWidth),
     kAllGraphs | kNoDefault, nullptr},
    {KEZ_OPT_BITMASK, "-hide", "hide", "Hide", "0", AXIS_OFFSET(flags),
     kAllGraphs | kNoDefault, KEZ_OPT_MASK(AXIS_HIDDEN)},
    {KEZ_OPT_JUSTIFY, "-justify", "justify", "Justify", "c",
     AXIS_OFFSET(titleJustify), kAllGraphs | kNoDefault, nullptr},
    {KEZ_OPT_BOOLEAN, "-labeloffset", "labelOffset", "LabelOffset", nullptr,
     AXIS_OFFSET(labelOffset), kAllGraphs, nullptr},
    {KEZ_OPT_COLOR, "-limitscolor", "limitsColor", "Color", "#000000",
     AXIS_OFFSET(limitsTextStyle.color), kAllGraphs, nullptr},
    {KEZ_OPT_FONT, "-limitsfont", "limitsFont", "Font", "Math 8",
     AXIS_OFFSET(limitsTextStyle.font), kAllGraphs, nullptr},
    {KEZ_OPT_CUSTOM, "-limitsformat", "limitsFormat", "LimitsFormat", nullptr,
     AXIS_OFFSET(limitsFormat), kAllGraphs | kNullOk, &formatOption},
    {KEZ_OPT_PIXELS_NNEG, "-linewidth", "lineWidth", "LineWidth", "1",
     AXIS_OFFSET(lineWidth), kAllGraphs | kNoDefault, nullptr},
    {KEZ_OPT_CUSTOM, "-logscale", "logScale", "LogScale", "0",
     AXIS_OFFSET(scale), kAllGraphs | kNoDefault, &logScaleOption},
    {KEZ_OPT_CUSTOM, "-loose", "loose", "Loose", "0", 0,
     kAllGraphs | kNoDefault, &looseOption},
    {KEZ_OPT_CUSTOM, "-majorticks", "majorTicks", "MajorTicks", nullptr,
     AXIS_OFFSET(majorSweep), kAllGraphs | kNullOk, &majorTicksOption},
    {KEZ_OPT_CUSTOM, "-margin", "margin", "Margin", nullptr, 0, kAllGraphs,
     &marginOption},
    {KEZ_OPT_CUSTOM, "-max", "max", "Max", nullptr, AXIS_OFFSET(reqMax),
     kAllGraphs, &kezLimitOption},
    {KEZ_OPT_CUSTOM, "-min", "min", "Min", nullptr, AXIS_OFFSET(reqMin),
     kAllGraphs, &kezLimitOption},
    {KEZ_OPT_CUSTOM, "-minorticks", "minorTicks", "MinorTicks", nullptr,
     AXIS_OFFSET(minorSweep), kAllGraphs | kNullOk, &minorTicksOption},
    {KEZ_OPT_CUSTOM, "-palette", "palette", "Palette", nullptr, 0, kAllGraphs,
     &paletteOption},
    {KEZ_OPT_RELIEF, "-relief", "relief", "Relief", "flat",
     AXIS_OFFSET(relief), kAllGraphs | kNoDefault, nullptr},
    {KEZ_OPT_CUSTOM, "-rotate", "rotate", "Rotate", "0.0",
     AXIS_OFFSET(tickAngle), kAllGraphs | kNoDefault, &finiteFloatOption},
    {KEZ_OPT_CUSTOM, "-scale", "scale", "Scale", "linear", AXIS_OFFSET(scale),
     kAllGraphs | kNoDefault, &scaleOption},
    {KEZ_OPT_OBJ, "-scrollcommand", "scrollCommand", "ScrollCommand", nullptr,
     AXIS_OFFSET(scrollCmdObj), kAllGraphs | kNullOk, nullptr},
    {KEZ_OPT_PIXELS_POS, "-scrollincrement", "scrollIncrement",
     "ScrollIncrement", "10", AXIS_OFFSET(scrollUnits),
     kAllGraphs | kNoDefault, nullptr},
    {KEZ_OPT_CUSTOM, "-scrollmax", "scrollMax", "ScrollMax", nullptr,
     AXIS_OFFSET(reqScrollMax), kAllGraphs, &kezLimitOption},
    {KEZ_OPT_CUSTOM, "-scrollmin", "scrollMin", "ScrollMin", nullptr,
     AXIS_OFFSET(reqScrollMin), kAllGraphs, &kezLimitOption},
    {KEZ_OPT_CUSTOM, "-shiftby", "shiftBy", "ShiftBy", "0.0",
     AXIS_OFFSET(shiftBy), kAllGraphs | kNoDefault, &finiteDoubleOption},
    {KEZ_OPT_BITMASK, "-showticks", "showTicks", "ShowTicks", "1",
     AXIS_OFFSET(flags), kAllGraphs | kNoDefault,
     KEZ_OPT_MASK(AXIS_SHOWTICKS)},
    {KEZ_OPT_CUSTOM, "-stepsize", "stepSize", "StepSize", "0.0",
     AXIS_OFFSET(reqStep), kAllGraphs | kNoDefault, &finiteDoubleOption},
    {KEZ_OPT_INT, "-subdivisions", "subdivisions", "Subdivisions", "2",
     AXIS_OFFSET(reqNumMinorTicks), kAllGraphs, nullptr},
    {KEZ_OPT_ANCHOR, "-tickanchor", "tickAnchor", "Anchor", "c",
     AXIS_OFFSET(reqTickAnchor), kAllGraphs, nullptr},
    {KEZ_OPT_CUSTOM, "-tickdirection", "tickDirection", "TickDirectoin",
     "out", 0, kAllGraphs | kNoDefault, &directionOption},
    {KEZ_OPT_FONT, "-tickfont", "tickFont", "Font", "Math 8",
     AXIS_OFFSET(tickFont), kNotBarchart, nullptr},
    {KEZ_OPT_FONT, "-tickfont", "tickFont", "Font", "{Sans Serif} 9",
     AXIS_OFFSET(tickFont), kBarchart, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-ticklength", "tickLength", "TickLength", "4",
     AXIS_OFFSET(tickLength), kAllGraphs | kNoDefault, nullptr},
    {KEZ_OPT_CUSTOM, "-timescale", "timeScale", "TimeScale", "0",
     AXIS_OFFSET(scale), kAllGraphs | kNoDefault, &timeScaleOption},
    {KEZ_OPT_STRING, "-title", "title", "Title", nullptr, AXIS_OFFSET(title),
     kAllGraphs | kNoDefault | kNullOk, nullptr},
    {KEZ_OPT_BOOLEAN, "-titlealternate", "titleAlternate", "TitleAlternate",
     "0", AXIS_OFFSET(titleAlternate), kAllGraphs | kNoDefault, nullptr},
    {KEZ_OPT_COLOR, "-titlecolor", "titleColor", "Color", "#000000",
     AXIS_OFFSET(titleColor), kAllGraphs, nullptr},
    {KEZ_OPT_FONT, "-titlefont", "titleFont", "Font", "{Sans Serif} 10",
     AXIS_OFFSET(titleFont), kAllGraphs, nullptr},
    {KEZ_OPT_CUSTOM, "-weight", "weight", "Weight", "1.0",
     AXIS_OFFSET(weight), kAllGraphs | kNoDefault, &finiteFloatOption},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// Flag words handed to the option engine for this graph's axes.
int TypeBits(Kez_Graph *graphPtr)
{
    // These bits pick the table rows that exist for this graph. Setting, reading and freeing
    // options must use the same bits, so that all three see the same rows.
    return Kez_GraphType(graphPtr);
}

/*
 * Axis record life.
 */

void FreeSweep(TickSweep *sweepPtr)
{
    // The null test and the reset allow for sweeps whose array FreeTicks has already released.
    if (sweepPtr->values != nullptr) {
        Kez_Free(sweepPtr->values);
        sweepPtr->values = nullptr;
    }
}

// Releases what ConfigureAxis and the drawing code hang on a grid. The GC came from
// Kez_GetPrivateGC and has to go back through the matching private call, not Tk_FreeGC.
void FreeGrid(Display *display, AxisGrid *gridPtr)
{
    if (gridPtr->gc != nullptr) {
        Kez_FreePrivateGC(display, gridPtr->gc);
        gridPtr->gc = nullptr;
    }
    if (gridPtr->segments != nullptr) {
        Kez_Free(gridPtr->segments);
        gridPtr->segments = nullptr;
    }
    gridPtr->numUsed = gridPtr->numAllocated = 0;
}

// Tears the axis down whatever its reference count says; callers decide whether that is due.
// Everything except the name and the record goes at once, and those two wait for the last
// Tcl_Release.
void DestroyAxis(Kez_Axis *axisPtr)
{
    Kez_Graph *graphPtr = axisPtr->obj.graphPtr;
    Display *display = graphPtr->display;
    // Set before anything else. Kez_ReleaseAxis and AxisGuard::Alive test it, so a release that
    // arrives while the record is still preserved does not tear the axis down a second time.
    axisPtr->obj.deleted = 1;
    if (graphPtr->focusAxis == axisPtr) {
        graphPtr->focusAxis = nullptr;
    }
    // The binding table stores bare pointers to items. The focus and the bindings of this axis
    // must go before its memory does, or a later event would reach a freed record.
    if (graphPtr->bindTable != nullptr) {
        if (graphPtr->bindTable->focusItem == axisPtr) {
            graphPtr->bindTable->focusItem = nullptr;
            graphPtr->bindTable->focusContext = nullptr;
        }
        Kez_DeleteBindings(graphPtr->bindTable, axisPtr);
    }
    // Runs the free procedures of the option rows. The record was zeroed when it was made, so an
    // axis whose configuration failed halfway can be passed here too.
    Kez_FreeOptions(configSpecs, reinterpret_cast<char *>(axisPtr), display,
                    TypeBits(graphPtr));
    // The -margin and -palette rows hold nothing the engine frees.
    ForgetPalette(axisPtr);
    if (axisPtr->margin != nullptr && axisPtr->link != nullptr) {
        Kez_Chain_DeleteLink(axisPtr->margin->axes, axisPtr->link);
    }
    axisPtr->margin = nullptr;
    axisPtr->link = nullptr;
    // Removing the entry frees the name for a new axis and is what lets the loop in
    // Kez_DestroyAxes come to an end. The name in the record is a separate copy and remains
    // readable.
    if (axisPtr->hashEntry != nullptr) {
        Kez_DeleteHashEntry(&graphPtr->axes.table, axisPtr->hashEntry);
        axisPtr->hashEntry = nullptr;
    }
    Kez_Ts_FreeStyle(display, &axisPtr->limitsTextStyle);
    if (axisPtr->tickGC != nullptr) {
        Tk_FreeGC(display, axisPtr->tickGC);
        axisPtr->tickGC = nullptr;
    }
    if (axisPtr->activeTickGC != nullptr) {
        Tk_FreeGC(display, axisPtr->activeTickGC);
        axisPtr->activeTickGC = nullptr;
    }
    FreeGrid(display, &axisPtr->majorGrid);
    FreeGrid(display, &axisPtr->minorGrid);
    FreeSweep(&axisPtr->majorSweep);
    FreeSweep(&axisPtr->minorSweep);
    FreeTickLabels(axisPtr);
    if (axisPtr->segments != nullptr) {
        Kez_Free(axisPtr->segments);
        axisPtr->segments = nullptr;
    }
    axisPtr->numSegments = 0;
    // Frees at once when nobody preserves the axis, otherwise at the last Tcl_Release. An
    // operation that destroys its own axis, under the Tcl_Preserve of Kez_AxisOp, can therefore
    // still return through code that reads the record.
    Tcl_EventuallyFree(axisPtr, FreeAxisRecord);
}

// A new axis (margin index -1: none), or a delete-pending one revived with
// its options; *REVIVEDPTR tells which.
Kez_Axis *NewAxis(Tcl_Interp *interp, Kez_Graph *graphPtr, const char *name,
                  int margin, bool *revivedPtr)
{
    *revivedPtr = false;
    // A leading dash marks an option elsewhere in the command: VConfigureOp stops collecting axis
    // names at the first word that begins with one. Such an axis could not be configured by name.
    if (name[0] == '-') {
        SetMessage(interp, Tcl_ObjPrintf("name of axis \"%s\" can't start "
                                         "with a '-'",
                                         name));
        return nullptr;
    }
    int isNew;
    Kez_HashEntry *hPtr =
        Kez_CreateHashEntry(&graphPtr->axes.table, name, &isNew);
    // The table still holds axes that were deleted while in use. A live one is an error; a
    // delete-pending one is brought back with its options, its class and its holders, so elements
    // that referred to it see the same axis again.
    if (!isNew) {
        auto *axisPtr = static_cast<Kez_Axis *>(Kez_GetHashValue(hPtr));
        if (!(axisPtr->flags & AXIS_DELETE_PENDING)) {
            SetMessage(interp, Tcl_ObjPrintf(
                                   "axis \"%s\" already exists in \"%s\"",
                                   name, Tk_PathName(graphPtr->tkwin)));
            return nullptr;
        }
        axisPtr->flags &= ~AXIS_DELETE_PENDING;
        axisPtr->obj.deleted = 0;
        *revivedPtr = true;
        return axisPtr;
    }
    // From here to Kez_SetHashValue nothing returns early, so an entry in the axis table has a
    // record behind it by the time other code can look.
    auto *axisPtr =
        static_cast<Kez_Axis *>(Kez_AssertCalloc(1, sizeof(Kez_Axis)));
    axisPtr->obj.name = Kez_AssertStrdup(name);
    axisPtr->obj.graphPtr = graphPtr;
    Kez_GraphSetObjectClass(&axisPtr->obj, KEZ_CID_NONE);
    axisPtr->hashEntry = hPtr;
    // Starting flags for a zeroed record: computed ticks, minor grid, visible ticks and outward
    // ticks. Bar charts add the grid below, and axes made for the x2 and y2 margins start hidden.
    // An axis made by the create operation passes margin -1 and so starts visible.
    axisPtr->flags = AXIS_AUTO_MAJOR | AXIS_AUTO_MINOR | AXIS_GRIDMINOR |
                     AXIS_SHOWTICKS | AXIS_EXTERIOR;
    if (graphPtr->classId == KEZ_CID_ELEM_BAR) {
        axisPtr->flags |= AXIS_GRID;
    }
    if (margin == KEZ_MARGIN_X2 || margin == KEZ_MARGIN_Y2) {
        axisPtr->flags |= AXIS_HIDDEN;
    }
    axisPtr->looseMin = axisPtr->looseMax = AXIS_TIGHT;
    axisPtr->reqNumMajorTicks = 10;
    axisPtr->reqNumMinorTicks = 2;
    axisPtr->tickLength = 8;
    axisPtr->scrollUnits = 10;
    axisPtr->lineWidth = 1;
    axisPtr->weight = 1.0f;
    axisPtr->titleJustify = TK_JUSTIFY_LEFT;
    // Zero would be a real limit, so the unset limits and ranges must be written as NaN
    // explicitly.
    axisPtr->reqMin = axisPtr->reqMax = kNaN;
    axisPtr->reqScrollMin = axisPtr->reqScrollMax = kNaN;
    axisPtr->scrollMin = axisPtr->scrollMax = kNaN;
    axisPtr->min = axisPtr->max = kNaN;
    axisPtr->prevMin = axisPtr->prevMax = kNaN;
    // Unit ranges and a screen range of 1 give the mapping code nonzero divisors before the first
    // layout has filled in real values.
    axisPtr->valueRange = {0.0, 1.0, 1.0, 1.0};
    axisPtr->axisRange = {0.0, 1.0, 1.0, 1.0};
    axisPtr->screenScale = 1.0;
    axisPtr->screenRange = 1;
    axisPtr->detail = "";
    Kez_Chain_Init(&axisPtr->tickLabels);
    kezgr::InitTextStyle(&axisPtr->limitsTextStyle, TK_ANCHOR_NW);
    // In a bar chart the default x and x2 axes step by 1. Axes created by a script do not get
    // this, since their margin index is -1.
    if (graphPtr->classId == KEZ_CID_ELEM_BAR &&
        (margin == KEZ_MARGIN_X || margin == KEZ_MARGIN_X2)) {
        axisPtr->reqStep = 1.0;
    }
    // The last step makes the finished record visible to lookups.
    Kez_SetHashValue(hPtr, axisPtr);
    return axisPtr;
}

// REDRAW false: the graph is being created and schedules its own redraw
// (a failed creation must leave no idle callback behind).
int ConfigureAxis(Kez_Axis *axisPtr, bool redraw = true)
{
    // Works out what follows from the option values: limits, angle, GCs and title size. It is run
    // after each change of options and can be repeated, since each resource it makes replaces the
    // former one.
    Kez_Graph *graphPtr = axisPtr->obj.graphPtr;
    Tcl_Interp *interp = graphPtr->interp;

    // Applies when both limits are set. Equal limits are refused as well, because a range of zero
    // width cannot be mapped: -min 5 with -max 5 is an error, -min 5 alone is not.
    if (!std::isnan(axisPtr->reqMin) && !std::isnan(axisPtr->reqMax) &&
        axisPtr->reqMin >= axisPtr->reqMax) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                                     "impossible axis limits (-min %g >= "
                                     "-max %g) for \"%s\"",
                                     axisPtr->reqMin, axisPtr->reqMax,
                                     axisPtr->obj.name));
        return TCL_ERROR;
    }
    // The effective scroll limits are copied from the requested ones each time. The log branch
    // below may discard a copy, but the request survives and takes effect again when the axis goes
    // back to a linear scale.
    axisPtr->scrollMin = axisPtr->reqScrollMin;
    axisPtr->scrollMax = axisPtr->reqScrollMax;
    // A logarithm exists for positive values only. A -min of zero or less is an error just when
    // -checklimits is on; scroll limits of zero or less are dropped quietly, and ViewOp then falls
    // back on the range of the data. An unset limit is NaN, fails both comparisons and stays
    // unset.
    if (axisPtr->scale == AXIS_SCALE_LOG) {
        if ((axisPtr->flags & AXIS_CHECK_LIMITS) &&
            !std::isnan(axisPtr->reqMin) && axisPtr->reqMin <= 0.0) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                                         "bad logscale -min limit \"%g\" for "
                                         "axis \"%s\"",
                                         axisPtr->reqMin, axisPtr->obj.name));
            return TCL_ERROR;
        }
        if (axisPtr->scrollMin <= 0.0) {
            axisPtr->scrollMin = kNaN;
        }
        if (axisPtr->scrollMax <= 0.0) {
            axisPtr->scrollMax = kNaN;
        }
    }
    // A division count below 1 would divide the range by zero or less.
    if (axisPtr->reqNumMajorTicks < 1) {
        axisPtr->reqNumMajorTicks = 4;
    }
    // Brings the angle into one turn. std::fmod keeps the sign of its argument, hence the
    // correction: 450 becomes 90, and -90 stays -90 until 360 is added to give 270.
    float angle = std::fmod(axisPtr->tickAngle, 360.0f);
    if (angle < 0.0f) {
        angle += 360.0f;
    }
    axisPtr->tickAngle = angle;
    // A background can change after it has been assigned. The callback gets the graph rather than
    // the axis, so one change redraws the whole plot.
    if (axisPtr->normalBg != nullptr) {
        Kez_Bg_SetChangedProc(axisPtr->normalBg, Kez_UpdateGraph, graphPtr);
    }
    if (axisPtr->activeBg != nullptr) {
        Kez_Bg_SetChangedProc(axisPtr->activeBg, Kez_UpdateGraph, graphPtr);
    }

    Tk_Window tkwin = graphPtr->tkwin;
    Display *display = graphPtr->display;
    if (tkwin == nullptr) {
        return TCL_OK;      // The window is gone: no GCs to make.
    }
    if (axisPtr->limitsTextStyle.font != nullptr) {
        Kez_Ts_ResetStyle(tkwin, &axisPtr->limitsTextStyle);
    }
    XGCValues gcValues;
    unsigned long gcMask = GCForeground | GCLineWidth | GCCapStyle;
    gcValues.foreground = (axisPtr->tickColor != nullptr)
                              ? axisPtr->tickColor->pixel
                              : BlackPixelOfScreen(Tk_Screen(tkwin));
    // Widths 0 and 1 both ask for line width 0, which X draws as a thin line with its fastest
    // method. From 2 upwards the width is used as it is.
    gcValues.line_width = (axisPtr->lineWidth >= 2) ? axisPtr->lineWidth : 0;
    gcValues.cap_style = CapProjecting;
    // Tk shares GCs and counts their users. Getting the new one before freeing the old keeps an
    // unchanged GC alive instead of destroying and creating it again.
    GC newGC = Tk_GetGC(tkwin, gcMask, &gcValues);
    if (axisPtr->tickGC != nullptr) {
        Tk_FreeGC(display, axisPtr->tickGC);
    }
    axisPtr->tickGC = newGC;
    // Without an active color the active GC repeats the normal tick color, which is still in
    // gcValues at this point.
    gcValues.foreground = (axisPtr->activeFgColor != nullptr)
                              ? axisPtr->activeFgColor->pixel
                              : gcValues.foreground;
    newGC = Tk_GetGC(tkwin, gcMask, &gcValues);
    if (axisPtr->activeTickGC != nullptr) {
        Tk_FreeGC(display, axisPtr->activeTickGC);
    }
    axisPtr->activeTickGC = newGC;
    // The two grids differ in their members, not in their treatment, so one pass serves each. The
    // value structure is declared inside the loop and only the members named in mask are read from
    // it.
    for (AxisGrid *gridPtr : {&axisPtr->majorGrid, &axisPtr->minorGrid}) {
        XGCValues gv;
        unsigned long mask = GCForeground | GCLineWidth;
        gv.foreground = (gridPtr->color != nullptr)
                            ? gridPtr->color->pixel
                            : BlackPixelOfScreen(Tk_Screen(tkwin));
        gv.line_width = gridPtr->lineWidth;
        if (Kez_LineIsDashed(gridPtr->dashes)) {
            gv.line_style = LineOnOffDash;
            mask |= GCLineStyle;
        }
        // Private because Kez_SetDashes alters the GC itself. GCs from Tk_GetGC are shared by
        // everyone who asked for the same values and must be treated as read-only.
        GC gc = Kez_GetPrivateGC(tkwin, mask, &gv);
        if (Kez_LineIsDashed(gridPtr->dashes)) {
            Kez_SetDashes(display, gc, &gridPtr->dashes);
        }
        if (gridPtr->gc != nullptr) {
            Kez_FreePrivateGC(display, gridPtr->gc);
        }
        gridPtr->gc = gc;
    }
    // Reset first, so that an axis whose title was removed takes up no room for it and offers
    // nothing to hit in Kez_NearestAxis.
    axisPtr->titleWidth = axisPtr->titleHeight = 0;
    if (axisPtr->title != nullptr && axisPtr->titleFont != nullptr) {
        int w = 0, h = 0;
        Kez_GetTextExtents(axisPtr->titleFont, 0, axisPtr->title, -1, &w, &h);
        // The members are unsigned short. An extent of 70000 would wrap to 4464 without the clamp
        // and is stored as 65535 instead.
        axisPtr->titleWidth = static_cast<unsigned short>(std::clamp(w, 0, 65535));
        axisPtr->titleHeight =
            static_cast<unsigned short>(std::clamp(h, 0, 65535));
    }
    // Changed limits or scale affect the world ranges, so the whole graph is marked and not just
    // this axis.
    graphPtr->flags |= RESET_WORLD | CACHE_DIRTY;
    axisPtr->flags |= AXIS_DIRTY;
    if (redraw) {
        Kez_EventuallyRedrawGraph(graphPtr);
    }
    return TCL_OK;
}

// Configures a new or revived axis from the option database and OBJV.
int ConfigureNewAxis(Tcl_Interp *interp, Kez_Axis *axisPtr, int objc,
                     Tcl_Obj *const *objv, int extraFlags, bool redraw = true)
{
    // A new axis passes no extra flags and takes its defaults from the option database. A revived
    // one passes KEZ_OPT_OBJV_ONLY, so that the options it kept are changed by the given words
    // alone.
    Kez_Graph *graphPtr = axisPtr->obj.graphPtr;
    if (Kez_ConfigureComponentFromObj(interp, graphPtr->tkwin,
                                      axisPtr->obj.name, "Axis", configSpecs,
                                      objc, objv,
                                      reinterpret_cast<char *>(axisPtr),
                                      TypeBits(graphPtr) | extraFlags) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    return ConfigureAxis(axisPtr, redraw);
}

/*
 * Operations.  Each gets the words after the one that names the axis (or
 * the margin): OBJC and OBJV count from there.
 */

typedef int (AxisOpProc)(Tcl_Interp *interp, Kez_Axis *axisPtr, int objc,
                         Tcl_Obj *const *objv);

int ActivateOp(Tcl_Interp *, Kez_Axis *axisPtr, bool activate)
{
    if (activate) {
        axisPtr->flags |= AXIS_ACTIVE;
    } else {
        axisPtr->flags &= ~AXIS_ACTIVE;
    }
    // The flag is stored in any case, but a redraw is scheduled only for an axis that can be on
    // screen: one that is in a margin and not hidden.
    if (axisPtr->margin != nullptr && !(axisPtr->flags & AXIS_HIDDEN)) {
        Kez_Graph *graphPtr = axisPtr->obj.graphPtr;
        graphPtr->flags |= CACHE_DIRTY;
        Kez_EventuallyRedrawGraph(graphPtr);
    }
    return TCL_OK;
}

// The option name is objv[0] without a test of the count, because the operation tables admit
// exactly one word here.
int CgetOp(Tcl_Interp *interp, Kez_Axis *axisPtr, int, Tcl_Obj *const *objv)
{
    Kez_Graph *graphPtr = axisPtr->obj.graphPtr;
    return Kez_ConfigureValueFromObj(interp, graphPtr->tkwin, configSpecs,
                                     reinterpret_cast<char *>(axisPtr),
                                     objv[0], TypeBits(graphPtr));
}

// Shared by the margin commands and "axis configure". It answers queries first, then stores the
// options, and then derives the rest through ConfigureAxis.
int ConfigureOneAxis(Tcl_Interp *interp, Kez_Axis *axisPtr, int objc,
                     Tcl_Obj *const *objv)
{
    Kez_Graph *graphPtr = axisPtr->obj.graphPtr;
    int bits = TypeBits(graphPtr);
    char *record = reinterpret_cast<char *>(axisPtr);
    int result;
    // A true return means the words asked for option values rather than setting any. The answer
    // and its status are then complete and nothing is reconfigured.
    if (kezgr::ConfigureInfo(interp, graphPtr->tkwin, configSpecs, record,
                             objc, objv, bits, &result)) {
        return result;
    }
    if (Kez_ConfigureWidgetFromObj(interp, graphPtr->tkwin, configSpecs, objc,
                                   objv, record, bits | KEZ_OPT_OBJV_ONLY) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    if (ConfigureAxis(axisPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    // An axis outside the margins is not drawn and needs no layout of its own. The tests ask which
    // options the last configure call touched, so they must follow it directly.
    if (axisPtr->margin != nullptr) {
        if (Kez_ConfigModified(configSpecs, "-autorange", "-bd",
                               "-borderwidth", "-command", "-decreasing",
                               "-descending", "-hide", "-justify",
                               "-labeloffset", "-limitsfont", "-limitsformat",
                               "-linewidth", "-logscale", "-loose",
                               "-majorticks", "-max", "-min", "-minorticks",
                               "-relief", "-rotate", "-scrollmax",
                               "-scrollmin", "-shiftby", "-showticks",
                               "-stepsize", "-subdivisions", "-tickfont",
                               "-ticklength", "-title", "-titlealternate",
                               "-titlefont", (char *)nullptr)) {
            graphPtr->flags |= CACHE_DIRTY;
        }
        // Switching to or from a log scale moves every mapped point, so the elements are mapped
        // again as well as the axes laid out.
        if (Kez_ConfigModified(configSpecs, "-logscale", (char *)nullptr)) {
            graphPtr->flags |= MAP_ALL | RESET_AXES | GET_AXIS_GEOMETRY;
        }
    }
    Kez_EventuallyRedrawGraph(graphPtr);
    return TCL_OK;
}

int ConfigureOp(Tcl_Interp *interp, Kez_Axis *axisPtr, int objc,
                Tcl_Obj *const *objv)
{
    return ConfigureOneAxis(interp, axisPtr, objc, objv);
}

// Ranges are recomputed lazily: option changes set flags and the work waits for the next redraw.
// Operations that read ranges or map values call this first, or a script would see numbers from
// before its last change.
void ResetIfNeeded(Kez_Graph *graphPtr)
{
    if (graphPtr->flags & RESET_AXES) {
        Kez_ResetAxes(graphPtr);
    }
}

int InvTransformOp(Tcl_Interp *interp, Kez_Axis *axisPtr, int,
                   Tcl_Obj *const *objv)
{
    Kez_Graph *graphPtr = axisPtr->obj.graphPtr;
    ResetIfNeeded(graphPtr);
    int pixel;
    if (Tcl_GetIntFromObj(interp, objv[0], &pixel) != TCL_OK) {
        return TCL_ERROR;
    }
    // The pixel is a window coordinate, x for a horizontal axis and y for a vertical one.
    // Kez_AxisIsHorizontal decides by the margin, so -invertxy is covered.
    double value = Kez_AxisIsHorizontal(axisPtr)
                       ? Kez_InvHMap(axisPtr, pixel)
                       : Kez_InvVMap(axisPtr, pixel);
    Tcl_SetObjResult(interp, Tcl_NewDoubleObj(value));
    return TCL_OK;
}

int LimitsOp(Tcl_Interp *interp, Kez_Axis *axisPtr, int, Tcl_Obj *const *)
{
    Kez_Graph *graphPtr = axisPtr->obj.graphPtr;
    ResetIfNeeded(graphPtr);
    double lo = axisPtr->axisRange.min, hi = axisPtr->axisRange.max;
    // On a log axis axisRange holds powers of ten. A range of 0 to 3 is reported as 1 and 1000, in
    // the units of the data.
    if (axisPtr->scale == AXIS_SCALE_LOG) {
        lo = std::pow(10.0, lo);
        hi = std::pow(10.0, hi);
    }
    Tcl_Obj *objv[2] = {Tcl_NewDoubleObj(lo), Tcl_NewDoubleObj(hi)};
    Tcl_SetObjResult(interp, Tcl_NewListObj(2, objv));
    return TCL_OK;
}

int TransformOp(Tcl_Interp *interp, Kez_Axis *axisPtr, int,
                Tcl_Obj *const *objv)
{
    Kez_Graph *graphPtr = axisPtr->obj.graphPtr;
    ResetIfNeeded(graphPtr);
    double value;
    if (GetFiniteDouble(interp, objv[0], &value) != TCL_OK) {
        return TCL_ERROR;
    }
    double pixel = Kez_AxisIsHorizontal(axisPtr) ? Kez_HMap(axisPtr, value)
                                                 : Kez_VMap(axisPtr, value);
    // INT_MIN is the answer when there is no usable pixel, for instance when a value has no place
    // on a log axis or maps beyond the int range. The test must precede the cast, since converting
    // such a double to int is undefined. Otherwise the fraction is cut off: 12.9 gives 12.
    int result = INT_MIN;
    if (std::isfinite(pixel) && pixel > INT_MIN && pixel < INT_MAX) {
        result = static_cast<int>(pixel);
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(result));
    return TCL_OK;
}

// Reads a view fraction: any finite double.
int GetFraction(Tcl_Interp *interp, Tcl_Obj *objPtr, double *valuePtr)
{
    return GetFiniteDouble(interp, objPtr, valuePtr);
}

// Reports or moves the visible part of the axis as a fraction of the scrollable world, following
// the protocol of Tk scrollbars. With a world of 0 to 100 and a view of 20 to 40 on a horizontal
// increasing axis the answer is 0.2 and 0.4. A move is stored in reqMin and reqMax and takes
// effect at the next reset of the axes.
int ViewOp(Tcl_Interp *interp, Kez_Axis *axisPtr, int objc,
           Tcl_Obj *const *objv)
{
    Kez_Graph *graphPtr = axisPtr->obj.graphPtr;
    // Views requested one after another build on each other.
    ResetIfNeeded(graphPtr);
    // The scroll limits define the world where they are set, each end on its own; a missing one is
    // replaced by the range of the data.
    double worldMin = std::isnan(axisPtr->scrollMin)
                          ? axisPtr->valueRange.min
                          : axisPtr->scrollMin;
    double worldMax = std::isnan(axisPtr->scrollMax)
                          ? axisPtr->valueRange.max
                          : axisPtr->scrollMax;
    // The view is clipped to the world. The order of the arguments matters: std::max and std::min
    // return the first one when the second is NaN, so an axis without computed limits shows the
    // whole world.
    double viewMin = std::max(worldMin, axisPtr->min);
    double viewMax = std::min(worldMax, axisPtr->max);
    bool isLog = (axisPtr->scale == AXIS_SCALE_LOG);
    // On a log axis the fractions are taken in decades. A world of 1 to 1000 with a view of 10 to
    // 100 becomes 0 to 3 with 1 to 2, which starts one third of the way in. A limit of zero or
    // less turns into an infinity or NaN and is caught by the finite test below.
    if (isLog) {
        worldMin = std::log10(worldMin);
        worldMax = std::log10(worldMax);
        viewMin = std::log10(viewMin);
        viewMax = std::log10(viewMax);
    }
    double worldWidth = worldMax - worldMin;
    double viewWidth = viewMax - viewMin;
    bool horizontal = (axisPtr->obj.classId == KEZ_CID_AXIS_X);
    if (graphPtr->flags & INVERT_XY) {
        horizontal = (axisPtr->obj.classId == KEZ_CID_AXIS_Y);
    }
    // Fractions count from the left or the top. For an increasing horizontal axis that is the low
    // end; for an increasing vertical one the top is the high end, and -decreasing swaps both.
    // With a world of 0 to 100 and a view of 20 to 40 a vertical increasing axis has offset 100 -
    // 40 = 60 and reports 0.6 and 0.8.
    bool fromHigh = ((axisPtr->decreasing != 0) == horizontal);
    double offset = fromHigh ? worldMax - viewMax : viewMin - worldMin;
    if (!std::isfinite(worldWidth) || !(worldWidth > 0.0) ||
        !std::isfinite(offset) || !std::isfinite(viewWidth)) {
        // No usable world (no data yet, or limits outside it).
        if (objc == 0) {
            Tcl_Obj *pair[2] = {Tcl_NewDoubleObj(0.0), Tcl_NewDoubleObj(1.0)};
            Tcl_SetObjResult(interp, Tcl_NewListObj(2, pair));
            return TCL_OK;
        }
        worldWidth = 1.0;
        offset = 0.0;
        viewWidth = 1.0;
    }
    double fract = offset / worldWidth;
    if (objc == 0) {
        // Rounding or a view outside the world could give values slightly or far beyond the ends,
        // while a scrollbar expects fractions from 0 to 1.
        double first = std::clamp(fract, 0.0, 1.0);
        double last = std::clamp((offset + viewWidth) / worldWidth, 0.0, 1.0);
        Tcl_Obj *pair[2] = {Tcl_NewDoubleObj(first), Tcl_NewDoubleObj(last)};
        Tcl_SetObjResult(interp, Tcl_NewListObj(2, pair));
        return TCL_OK;
    }
    // The share of the world that one pixel moves. Before the first layout the ranges can be 0, so
    // at least 1 is used as divisor.
    double pixelFract = horizontal ? 1.0 / std::max(graphPtr->hRange, 1)
                                   : 1.0 / std::max(graphPtr->vRange, 1);
    int length;
    const char *word = Tcl_GetStringFromObj(objv[0], &length);
    // Comparing as many characters as the word has accepts abbreviations such as "mo". The length
    // test is needed because comparing zero characters counts as equal, and an empty word would
    // pass for "moveto".
    if (length > 0 && strncmp(word, "moveto", length) == 0) {
        if (objc != 2) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj(
                                         "wrong # args: should be \"moveto "
                                         "fraction\"",
                                         -1));
            return TCL_ERROR;
        }
        if (GetFraction(interp, objv[1], &fract) != TCL_OK) {
            return TCL_ERROR;
        }
    } else if (length > 0 && strncmp(word, "scroll", length) == 0) {
        if (objc != 3) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj(
                                         "wrong # args: should be \"scroll "
                                         "number units|pages|pixels\"",
                                         -1));
            return TCL_ERROR;
        }
        // The scroll distance adds to the current fraction. With -scrollincrement 10 and a plot
        // 500 pixels wide, one unit adds 10/500 = 0.02. One page adds nine tenths of the view: a
        // view of 20 in a world of 100 moves by 0.18, so a strip of the old view stays visible.
        int count;
        if (Tcl_GetIntFromObj(interp, objv[1], &count) != TCL_OK) {
            return TCL_ERROR;
        }
        const char *units = Tcl_GetStringFromObj(objv[2], &length);
        if (length > 0 && strncmp(units, "units", length) == 0) {
            fract += static_cast<double>(count) * axisPtr->scrollUnits *
                     pixelFract;
        } else if (length > 0 && strncmp(units, "pages", length) == 0) {
            fract += count * 0.9 * viewWidth / worldWidth;
        } else if (length > 0 && strncmp(units, "pixels", length) == 0) {
            fract += count * pixelFract;
        } else {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                                         "unknown \"scroll\" units \"%s\"",
                                         units));
            return TCL_ERROR;
        }
    } else {
        if (objc != 1) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                                         "unknown view request \"%s\": should "
                                         "be moveto, scroll, or a number",
                                         word));
            return TCL_ERROR;
        }
        // A bare number is read as a count of scroll units, the same as "scroll number units".
        int count;
        if (Tcl_GetIntFromObj(interp, objv[0], &count) != TCL_OK) {
            return TCL_ERROR;
        }
        fract += static_cast<double>(count) * axisPtr->scrollUnits *
                 pixelFract;
    }
    // The room is the largest start fraction at which the view still fits: 0.8 for a view of 20 in
    // a world of 100. Asking for "moveto 0.95" then yields 0.8 and the view 80 to 100. When the
    // view is wider than the world the room is negative and the bounds change places, as
    // std::clamp needs the lower bound first.
    double room = 1.0 - viewWidth / worldWidth;
    if (viewWidth <= worldWidth) {
        fract = std::clamp(fract, 0.0, room);
    } else {
        fract = std::clamp(fract, room, 0.0);
    }
    offset = fract * worldWidth;
    double newMin, newMax;
    // Undoes the choice made for the offset. Measured from the high end, the top limit is placed
    // first and the width subtracted; measured from the low end, the bottom limit comes first. The
    // width of the view is the same before and after.
    if (fromHigh) {
        newMax = worldMax - offset;
        newMin = newMax - viewWidth;
    } else {
        newMin = worldMin + offset;
        newMax = newMin + viewWidth;
    }
    if (isLog) {
        newMin = std::pow(10.0, newMin);
        newMax = std::pow(10.0, newMax);
    }
    // A view that lay outside the world was clipped to a negative width, and missing data leave
    // NaN. In both cases the requested limits stay as they were, so the test in ConfigureAxis for
    // impossible limits is not tripped later.
    if (std::isfinite(newMin) && std::isfinite(newMax) && newMin < newMax) {
        axisPtr->reqMin = newMin;
        axisPtr->reqMax = newMax;
    }
    // RESET_AXES makes the next view request recompute the axis from the limits just stored, as it
    // calls ResetIfNeeded before anything else.
    graphPtr->flags |= LAYOUT_NEEDED | RESET_AXES | GET_AXIS_GEOMETRY;
    Kez_EventuallyRedrawGraph(graphPtr);
    return TCL_OK;
}

/*
 * Margin commands: xaxis, yaxis, x2axis, y2axis.
 */

int MActivateOp(Tcl_Interp *interp, Kez_Axis *axisPtr, int,
                Tcl_Obj *const *)
{
    return ActivateOp(interp, axisPtr, true);
}

int MDeactivateOp(Tcl_Interp *interp, Kez_Axis *axisPtr, int,
                  Tcl_Obj *const *)
{
    return ActivateOp(interp, axisPtr, false);
}

// The words after "bind" are a sequence and a command. The tag is the axis name in the graph's
// shared copy, so "axis bind" with that name addresses the same bindings.
int MBindOp(Tcl_Interp *interp, Kez_Axis *axisPtr, int objc,
            Tcl_Obj *const *objv)
{
    Kez_Graph *graphPtr = axisPtr->obj.graphPtr;
    return Kez_ConfigureBindingsFromObj(
        interp, graphPtr->bindTable,
        Kez_MakeAxisTag(graphPtr, axisPtr->obj.name), objc, objv);
}

// The use operation of a margin.
int UseOp(Tcl_Interp *interp, Kez_Graph *graphPtr, int margin, int objc,
          Tcl_Obj *const *objv)
{
    Kez_Margin *marginPtr = graphPtr->margins + margin;
    // Without a list the operation reports the margin. An axis that was deleted but is still held
    // may remain in the chain and is left out.
    if (objc == 0) {
        Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
        for (Kez_ChainLink *link = marginPtr->axes->head; link != nullptr;
             link = link->next) {
            auto *axisPtr = static_cast<Kez_Axis *>(link->clientData);
            if (!(axisPtr->flags & AXIS_DELETE_PENDING)) {
                Tcl_ListObjAppendElement(
                    nullptr, listObjPtr,
                    Tcl_NewStringObj(axisPtr->obj.name, -1));
            }
        }
        Tcl_SetObjResult(interp, listObjPtr);
        return TCL_OK;
    }
    int numNames;
    Tcl_Obj **names;
    if (Tcl_ListObjGetElements(interp, objv[0], &numNames, &names) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    // The class follows from the margin and from -invertxy, and is the same for every axis placed
    // below.
    int classId = Kez_AxisClassOfMargin(graphPtr, margin);
    // Each pass takes off the head, which works because an axis in a chain has its margin and link
    // fields set to match. If they did not, DetachFromMargin would remove nothing and the loop
    // would not end.
    while (marginPtr->axes->head != nullptr) {
        DetachFromMargin(
            static_cast<Kez_Axis *>(marginPtr->axes->head->clientData));
    }
    int result = TCL_OK;
    for (int i = 0; i < numNames; i++) {
        const char *name = Tcl_GetString(names[i]);
        Kez_Axis *axisPtr = FindAxis(graphPtr, name);
        // An unknown name ends the loop but not the function. The margin has changed by then, so
        // the layout flags and the redraw below are needed on this path too.
        if (axisPtr == nullptr) {
            result = CantFindAxis(interp, graphPtr, name);
            break;
        }
        // The axis may come from another margin, or appear twice in the list; detaching first
        // leaves it in one chain only. The class is set after that, as detaching can reset it.
        DetachFromMargin(axisPtr);
        AttachToMargin(axisPtr, marginPtr);
        Kez_GraphSetObjectClass(&axisPtr->obj,
                                static_cast<Kez_ClassId>(classId));
    }
    graphPtr->flags |= RESET_WORLD | LAYOUT_NEEDED;
    Kez_EventuallyRedrawGraph(graphPtr);
    return result;
}

// Stands for the use row, which acts on the margin instead of an axis.
int UseMarker(Tcl_Interp *, Kez_Axis *, int, Tcl_Obj *const *)
{
    return TCL_OK;
}

/*
 * Margin operations act on the first axis of the margin; without one they
 * do nothing.  "use" is handled before the lookup of the axis.
 */
Kez_OpSpec axisOps[] = {
    {"activate", 1, reinterpret_cast<Kez_Op>(MActivateOp), 3, 3, ""},
    {"bind", 1, reinterpret_cast<Kez_Op>(MBindOp), 2, 5, "sequence command"},
    {"cget", 2, reinterpret_cast<Kez_Op>(CgetOp), 4, 4, "option"},
    {"configure", 2, reinterpret_cast<Kez_Op>(ConfigureOp), 3, 0,
     "?option value?..."},
    {"deactivate", 1, reinterpret_cast<Kez_Op>(MDeactivateOp), 3, 3, ""},
    {"invtransform", 1, reinterpret_cast<Kez_Op>(InvTransformOp), 4, 4,
     "value"},
    {"limits", 1, reinterpret_cast<Kez_Op>(LimitsOp), 3, 3, ""},
    {"transform", 1, reinterpret_cast<Kez_Op>(TransformOp), 4, 4, "value"},
    {"use", 1, reinterpret_cast<Kez_Op>(UseMarker), 3, 4, "?axisName?"},
    {"view", 1, reinterpret_cast<Kez_Op>(ViewOp), 3, 6, "?moveto fract? "},
};
// Taken from the table so that a new row is counted without further change. The search is binary,
// so rows must stay in alphabetical order, and the number after each name is the shortest
// abbreviation accepted; it has to grow when a new name shares the beginning.
constexpr int numAxisOps = sizeof(axisOps) / sizeof(axisOps[0]);

/*
 * The axis command.
 */

typedef int (VirtOpProc)(Tcl_Interp *interp, Kez_Graph *graphPtr, int objc,
                         Tcl_Obj *const *objv);

int GetAxisArg(Tcl_Interp *interp, Kez_Graph *graphPtr, Tcl_Obj *objPtr,
               Kez_Axis **axisPtrPtr)
{
    return Kez_GetAxisFromObj(interp, graphPtr, objPtr, axisPtrPtr);
}

/*
 * "axis OP axisName ?arg ...?": the operation OP of the named axis on the
 * words after the name, as the axis's own command runs it.
 */
template <int (*Proc)(Tcl_Interp *, Kez_Axis *, int, Tcl_Obj *const *)>
int VAxisOp(Tcl_Interp *interp, Kez_Graph *graphPtr, int objc,
            Tcl_Obj *const *objv)
{
    // The four words skipped are the graph, "axis", the operation and the axis name. Proc then
    // sees the same words as under a margin command, where three are skipped and the axis comes
    // from the margin.
    Kez_Axis *axisPtr;
    if (GetAxisArg(interp, graphPtr, objv[3], &axisPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    return Proc(interp, axisPtr, objc - 4, objv + 4);
}

int VActivateOp(Tcl_Interp *interp, Kez_Graph *graphPtr, int,
                Tcl_Obj *const *objv)
{
    Kez_Axis *axisPtr;
    if (GetAxisArg(interp, graphPtr, objv[3], &axisPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    // One procedure serves two rows. Abbreviations are allowed, but the first letter still tells
    // them apart: "a" can only be activate, and deactivate needs at least "dea".
    const char *op = Tcl_GetString(objv[2]);
    return ActivateOp(interp, axisPtr, op[0] == 'a');
}

int VBindOp(Tcl_Interp *interp, Kez_Graph *graphPtr, int objc,
            Tcl_Obj *const *objv)
{
    // With no tag the known binding tags are listed. Otherwise the fourth word is taken as a tag
    // without looking up an axis, so bindings can be made for a name that no axis has.
    if (objc == 3) {
        Tcl_SetObjResult(interp,
                         kezgr::BindTagList(&graphPtr->axes.bindTagTable));
        return TCL_OK;
    }
    return Kez_ConfigureBindingsFromObj(
        interp, graphPtr->bindTable,
        Kez_MakeAxisTag(graphPtr, Tcl_GetString(objv[3])), objc - 4,
        objv + 4);
}

int VConfigureOp(Tcl_Interp *interp, Kez_Graph *graphPtr, int objc,
                 Tcl_Obj *const *objv)
{
    // Words up to the first that starts with a dash are axis names, the rest are options. In "axis
    // configure x y -hide 1" there are 7 words: numNames is 2, numOptions is 7 - 3 - 2 = 2, and
    // the options start at objv[5].
    int numNames = 0;
    for (int i = 3; i < objc; i++) {
        if (Tcl_GetString(objv[i])[0] == '-') {
            break;
        }
        numNames++;
    }
    // Names are resolved before anything is configured, so one unknown name leaves every axis as
    // it was.
    std::vector<Kez_Axis *> axes;
    for (int i = 0; i < numNames; i++) {
        Kez_Axis *axisPtr;
        if (GetAxisArg(interp, graphPtr, objv[3 + i], &axisPtr) != TCL_OK) {
            return TCL_ERROR;
        }
        axes.push_back(axisPtr);
    }
    int numOptions = objc - 3 - numNames;
    Tcl_Obj *const *options = objv + 3 + numNames;
    if (axes.size() > 1 && numOptions < 2) {
        // Descriptions are of one axis.
        axes.resize(1);
    }
    // The axes are configured in the order given. An error stops the loop, and those already done
    // keep their new options.
    for (Kez_Axis *axisPtr : axes) {
        if (ConfigureOneAxis(interp, axisPtr, numOptions, options) !=
            TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

int VCreateOp(Tcl_Interp *interp, Kez_Graph *graphPtr, int objc,
              Tcl_Obj *const *objv)
{
    bool revived;
    Kez_Axis *axisPtr =
        NewAxis(interp, graphPtr, Tcl_GetString(objv[3]), -1, &revived);
    if (axisPtr == nullptr) {
        return TCL_ERROR;
    }
    // Taken once per life of the axis. A standard axis that was deleted and is now revived comes
    // here with refCount 1 and no hold, and goes on with 2.
    if (!(axisPtr->flags & AXIS_CREATE_HOLD)) {
        axisPtr->flags |= AXIS_CREATE_HOLD;
        axisPtr->refCount++;
    }
    // The hold is taken before this call, so that the failure path can undo it in a fixed way.
    if (ConfigureNewAxis(interp, axisPtr, objc - 4, objv + 4,
                         revived ? KEZ_OPT_OBJV_ONLY : 0) != TCL_OK) {
        if (revived) {
            // Back to the deleted state it was revived from.
            axisPtr->flags |= AXIS_DELETE_PENDING;
            // Gives back the hold taken above. Other holders keep the delete-pending record alive
            // as before the call; if there are none, it is destroyed like any other deleted axis
            // that nobody uses.
            axisPtr->flags &= ~AXIS_CREATE_HOLD;
            axisPtr->refCount--;
            if (axisPtr->refCount <= 0) {
                DestroyAxis(axisPtr);
            }
        } else {
            // A new axis has no holders besides the create operation, so it can be removed
            // outright, which also frees its name in the table.
            DestroyAxis(axisPtr);
        }
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(axisPtr->obj.name, -1));
    return TCL_OK;
}

int VDeleteOp(Tcl_Interp *interp, Kez_Graph *graphPtr, int objc,
              Tcl_Obj *const *objv)
{
    // Names are handled one at a time: those before an unknown name are already deleted when the
    // error is returned.
    for (int i = 3; i < objc; i++) {
        Kez_Axis *axisPtr;
        if (GetAxisArg(interp, graphPtr, objv[i], &axisPtr) != TCL_OK) {
            return TCL_ERROR;
        }
        // From now on FindAxis does not see the axis. If elements or markers hold it, the record
        // stays until Kez_ReleaseAxis drops the last reference, or until NewAxis revives it.
        axisPtr->flags |= AXIS_DELETE_PENDING;
        if (graphPtr->focusAxis == axisPtr) {
            graphPtr->focusAxis = nullptr;
            if (graphPtr->bindTable != nullptr &&
                graphPtr->bindTable->focusItem == axisPtr) {
                graphPtr->bindTable->focusItem = nullptr;
                graphPtr->bindTable->focusContext = nullptr;
            }
        }
        // Dropping the flag together with its reference keeps a second delete, after a revival,
        // from subtracting twice. An axis created by a script and held by one element goes from 2
        // to 1 and lingers; without the element it goes to 0 and is destroyed here.
        if (axisPtr->flags & AXIS_CREATE_HOLD) {
            axisPtr->flags &= ~AXIS_CREATE_HOLD;
            axisPtr->refCount--;
        }
        if (axisPtr->refCount <= 0) {
            DestroyAxis(axisPtr);
        }
        // These are fields of the graph, so they may be touched although the axis can be gone by
        // now.
        graphPtr->flags |= RESET_WORLD | LAYOUT_NEEDED | CACHE_DIRTY;
        Kez_EventuallyRedrawGraph(graphPtr);
    }
    return TCL_OK;
}

int VFocusOp(Tcl_Interp *interp, Kez_Graph *graphPtr, int objc,
             Tcl_Obj *const *objv)
{
    if (objc == 4) {
        const char *name = Tcl_GetString(objv[3]);
        // An empty name leaves the pointer null and so takes the focus away from any axis.
        Kez_Axis *axisPtr = nullptr;
        if (name[0] != '\0' &&
            GetAxisArg(interp, graphPtr, objv[3], &axisPtr) != TCL_OK) {
            return TCL_ERROR;
        }
        graphPtr->focusAxis = axisPtr;
        // The focus is kept in two places, in the graph and in its binding table, and both have to
        // change together.
        if (graphPtr->bindTable != nullptr) {
            graphPtr->bindTable->focusItem = axisPtr;
            graphPtr->bindTable->focusContext = nullptr;
        }
    }
    // Without a name the operation only reports. The result stays empty when no axis has the
    // focus.
    if (graphPtr->focusAxis != nullptr) {
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj(graphPtr->focusAxis->obj.name, -1));
    }
    return TCL_OK;
}

int VGetOp(Tcl_Interp *interp, Kez_Graph *graphPtr, int,
           Tcl_Obj *const *objv)
{
    if (graphPtr->bindTable == nullptr) {
        return TCL_OK;
    }
    // The item under the pointer can be any graph component, so it is looked at as a common object
    // first. The cast to an axis below is valid because an axis record begins with that object.
    auto *objPtr =
        static_cast<Kez_GraphObj *>(graphPtr->bindTable->currentItem);
    // The test uses the order of the class numbers: items with a class above KEZ_CID_AXIS_Y give
    // an empty result, as does an item that is already deleted.
    if (objPtr == nullptr || objPtr->deleted ||
        objPtr->classId > KEZ_CID_AXIS_Y) {
        return TCL_OK;
    }
    auto *axisPtr = reinterpret_cast<Kez_Axis *>(objPtr);
    const char *word = Tcl_GetString(objv[3]);
    if (strcmp(word, "current") == 0) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(axisPtr->obj.name, -1));
    } else if (strcmp(word, "detail") == 0) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
                                     axisPtr->detail ? axisPtr->detail : "",
                                     -1));
    }
    return TCL_OK;
}

int VMarginOp(Tcl_Interp *interp, Kez_Graph *graphPtr, int,
              Tcl_Obj *const *objv)
{
    Kez_Axis *axisPtr;
    if (GetAxisArg(interp, graphPtr, objv[3], &axisPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (axisPtr->margin != nullptr && axisPtr->margin->name != nullptr) {
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj(axisPtr->margin->name, -1));
    }
    return TCL_OK;
}

constexpr int kNamesZoom = 1;
constexpr int kNamesVisible = 2;

struct NamesSwitches {
    int flags;
};

Kez_SwitchSpec namesSwitches[] = {
    {KEZ_SWITCH_BITMASK, "-zoom", "", nullptr, offsetof(NamesSwitches, flags),
     0, kNamesZoom, nullptr},
    {KEZ_SWITCH_BITMASK, "-visible", "", nullptr,
     offsetof(NamesSwitches, flags), 0, kNamesVisible, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// Counts the axes of a margin that AxisIsShown accepts. VNamesOp uses it to find margins that
// stack more than one.
int NumShownAxes(Kez_Margin *marginPtr)
{
    int count = 0;
    for (Kez_ChainLink *link = marginPtr->axes->head; link != nullptr;
         link = link->next) {
        if (AxisIsShown(static_cast<Kez_Axis *>(link->clientData))) {
            count++;
        }
    }
    return count;
}

int VNamesOp(Tcl_Interp *interp, Kez_Graph *graphPtr, int objc,
             Tcl_Obj *const *objv)
{
    // Leading words with a dash are switches and the rest are patterns. Because axis names cannot
    // start with a dash, the two do not mix.
    int first = 3;
    while (first < objc && Tcl_GetString(objv[first])[0] == '-') {
        first++;
    }
    NamesSwitches switches = {0};
    if (first > 3 && Kez_ParseSwitches(interp, namesSwitches, first - 3,
                                       objv + 3, &switches, 0) < 0) {
        return TCL_ERROR;
    }
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&graphPtr->axes.table,
                                                  &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        auto *axisPtr = static_cast<Kez_Axis *>(Kez_GetHashValue(hPtr));
        if (axisPtr->flags & AXIS_DELETE_PENDING) {
            continue;
        }
        // Either switch limits the list to axes that are in a margin and not hidden, and leaves
        // out margins showing more than one axis. -zoom asks in addition for an x or y class.
        if (switches.flags) {
            if ((axisPtr->flags & AXIS_HIDDEN) || axisPtr->margin == nullptr) {
                continue;
            }
            if ((switches.flags & kNamesZoom) &&
                axisPtr->obj.classId != KEZ_CID_AXIS_X &&
                axisPtr->obj.classId != KEZ_CID_AXIS_Y) {
                continue;
            }
            if (NumShownAxes(axisPtr->margin) > 1) {
                continue;
            }
        }
        kezgr::AppendIfNameMatches(listObjPtr, axisPtr->obj.name, first,
                                   objc, objv);
    }
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

int VTypeOp(Tcl_Interp *interp, Kez_Graph *graphPtr, int,
            Tcl_Obj *const *objv)
{
    Kez_Axis *axisPtr;
    if (GetAxisArg(interp, graphPtr, objv[3], &axisPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    const char *type;
    // The class, not the name, decides: an axis called "x" placed in a vertical margin by "yaxis
    // use" answers "y". An axis that nothing has bound to a direction yet answers "unknown".
    switch (axisPtr->obj.classId) {
    case KEZ_CID_AXIS_X: type = "x"; break;
    case KEZ_CID_AXIS_Y: type = "y"; break;
    case KEZ_CID_AXIS_Z: type = "z"; break;
    default: type = "unknown"; break;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(type, -1));
    return TCL_OK;
}

Kez_OpSpec virtAxisOps[] = {
    {"activate", 1, reinterpret_cast<Kez_Op>(VActivateOp), 4, 4, "axisName"},
    {"bind", 1, reinterpret_cast<Kez_Op>(VBindOp), 3, 6,
     "bindTag sequence command"},
    {"cget", 2, reinterpret_cast<Kez_Op>(VAxisOp<CgetOp>), 5, 5,
     "axisName option"},
    {"configure", 2, reinterpret_cast<Kez_Op>(VConfigureOp), 4, 0,
     "axisName ?axisName?... ?option value?..."},
    {"create", 2, reinterpret_cast<Kez_Op>(VCreateOp), 4, 0,
     "axisName ?option value?..."},
    {"deactivate", 3, reinterpret_cast<Kez_Op>(VActivateOp), 4, 4,
     "axisName"},
    {"delete", 3, reinterpret_cast<Kez_Op>(VDeleteOp), 3, 0,
     "?axisName?..."},
    {"focus", 1, reinterpret_cast<Kez_Op>(VFocusOp), 3, 4, "?axisName?"},
    {"get", 1, reinterpret_cast<Kez_Op>(VGetOp), 4, 4, "name"},
    {"invtransform", 1, reinterpret_cast<Kez_Op>(VAxisOp<InvTransformOp>),
     5, 5, "axisName value"},
    {"limits", 1, reinterpret_cast<Kez_Op>(VAxisOp<LimitsOp>), 4, 4,
     "axisName"},
    {"margin", 1, reinterpret_cast<Kez_Op>(VMarginOp), 4, 4, "axisName"},
    {"names", 1, reinterpret_cast<Kez_Op>(VNamesOp), 3, 0, "?pattern?..."},
    {"transform", 2, reinterpret_cast<Kez_Op>(VAxisOp<TransformOp>), 5, 5,
     "axisName value"},
    {"type", 2, reinterpret_cast<Kez_Op>(VTypeOp), 4, 4, "axisName"},
    {"view", 1, reinterpret_cast<Kez_Op>(VAxisOp<ViewOp>), 4, 7,
     "axisName ?moveto fract? ?scroll number what?"},
};
// The rules of the margin table hold here too, with other neighbors: "transform" needs two letters
// because of "type", and "deactivate" and "delete" need three each. The procedures must have the
// VirtOpProc signature, since Kez_VirtualAxisOp casts them back to it.
constexpr int numVirtAxisOps = sizeof(virtAxisOps) / sizeof(virtAxisOps[0]);

// Whether the window point lies in the box of a text of size W x H drawn
// at (X, Y) with ANCHOR and ANGLE.
bool PointInText(int px, int py, double x, double y, int w, int h,
                 float angle, int anchor)
{
    // For rotated text the box is the upright rectangle around it, so points in its corners count
    // as hits even where no letter is. The edges belong to the box: with its corner at 100 and a
    // width of 40, x from 100 to 140 is inside.
    double rw = w, rh = h;
    if (angle != 0.0f) {
        Kez_GetBoundingBox(w, h, angle, &rw, &rh, nullptr);
    }
    Kez_Point2d p = Kez_AnchorPoint(x, y, rw, rh,
                                    static_cast<Tk_Anchor>(anchor));
    return px >= p.x && px <= p.x + rw && py >= p.y && py <= p.y + rh;
}

} // namespace

namespace kezaxis {

// Literal text and exactly one floating-point conversion with flags, a
// width and a precision of at most three digits each: formatting one
// double with it is then well defined and small.
bool IsLimitsFormat(const char *fmt)
{
    // Walks the format once and counts conversions. "%.3g" has one and passes; "%g %g" has two and
    // "100%%" none, so both are refused. "%d", "%s", "%*f" and "%lf" fail at the letter test, as
    // each would make snprintf expect some other argument.
    int conversions = 0;
    for (const char *p = fmt; *p != '\0'; p++) {
        if (*p != '%') {
            continue;
        }
        p++;
        // A doubled percent sign prints one and takes no argument. The pointer rests on the second
        // sign, which the loop then steps over.
        if (*p == '%') {
            continue;
        }
        p += strspn(p, "-+ #0");
        // Four or more digits could ask for output of thousands of characters. "%100.3f" passes,
        // "%1000f" does not.
        size_t digits = strspn(p, "0123456789");
        if (digits > 3) {
            return false;
        }
        p += digits;
        if (*p == '.') {
            p++;
            digits = strspn(p, "0123456789");
            if (digits > 3) {
                return false;
            }
            p += digits;
        }
        // The end of the string is tested separately because strchr also finds the terminating
        // null character. Without that test a lone "%" at the end would count as a conversion and
        // the loop would run past the end.
        if (*p == '\0' || strchr("eEfFgGaA", *p) == nullptr) {
            return false;
        }
        conversions++;
    }
    return conversions == 1;
}

void FormatLimit(const char *fmt, double value, char *buffer, size_t size)
{
    // The buffer must have room for at least one character. It is emptied first, so a caller gets
    // an empty string when the format is empty or unusable.
    buffer[0] = '\0';
    if (fmt[0] == '\0' || !IsLimitsFormat(fmt)) {
        return;
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // Checked just above, the format consumes one double, and snprintf cuts the result to the
    // buffer's size.
    snprintf(buffer, size, fmt, value);
#pragma GCC diagnostic pop
}

// Second half of DestroyAxis, called by Tcl once nobody preserves the record. The name is freed
// here and not earlier so that code still holding the record can read it.
void FreeAxisRecord(char *data)
{
    auto *axisPtr = reinterpret_cast<Kez_Axis *>(data);
    if (axisPtr->obj.name != nullptr) {
        Kez_Free(const_cast<char *>(axisPtr->obj.name));
    }
    Kez_Free(axisPtr);
}

AxisGuard::AxisGuard(Kez_Axis *axisPtr)
    : axisPtr_(axisPtr), graphPtr_(axisPtr->obj.graphPtr)
{
    // Keeps the memory of the graph and the axis in place while code runs that may delete either.
    // The graph pointer is copied into the guard because the axis may no longer be readable when
    // the graph is released.
    Tcl_Preserve(graphPtr_);
    Tcl_Preserve(axisPtr_);
}

AxisGuard::~AxisGuard()
{
    // Released in reverse order. The first call can free the axis, and the second works from the
    // guard's own copy of the graph pointer.
    Tcl_Release(axisPtr_);
    Tcl_Release(graphPtr_);
}

// A deleted standard axis lingers (delete-pending) while a margin uses
// it: that is gone for the script too.
bool AxisGuard::Alive() const
{
    // The fields can be read even after a deletion, since the guard preserves both records. It
    // covers three cases: the graph is gone, the axis was torn down, or it is only waiting for its
    // last holder.
    return Kez_GraphAlive(graphPtr_) && !axisPtr_->obj.deleted &&
           !(axisPtr_->flags & AXIS_DELETE_PENDING);
}

} // namespace kezaxis

// Other components put these in their option tables for fields that hold an axis. The field must
// be a Kez_Axis pointer that starts out null, and the free procedure gives the hold back.
Kez_CustomOption kezXAxisOption = {ObjToAxis, AxisToObj, FreeAxisOption,
                                   ClassData(KEZ_CID_AXIS_X)};
Kez_CustomOption kezYAxisOption = {ObjToAxis, AxisToObj, FreeAxisOption,
                                   ClassData(KEZ_CID_AXIS_Y)};
Kez_CustomOption kezZAxisOption = {ObjToAxis, AxisToObj, FreeAxisOption,
                                   ClassData(KEZ_CID_AXIS_Z)};
// KEZ_CID_NONE accepts an axis of any class and leaves its class alone, as HoldAxis then skips the
// check.
Kez_CustomOption kezAxisOption = {ObjToAxis, AxisToObj, FreeAxisOption,
                                  ClassData(KEZ_CID_NONE)};
// The client data starts out null and has to be set to the graph before switches are parsed; until
// then naming an axis gives the "no graph" error.
Kez_SwitchCustom kezXAxisSwitch = {XSwitchToAxis, AxisSwitchToObj,
                                   FreeAxisSwitch, nullptr};
Kez_SwitchCustom kezYAxisSwitch = {YSwitchToAxis, AxisSwitchToObj,
                                   FreeAxisSwitch, nullptr};
Kez_CustomOption kezLimitOption = {ObjToLimit, LimitToObj, nullptr, nullptr};

/*
 * Creates the margins' chains and the five default axes: x, y, x2 and y2
 * in margins 0 to 3 and z in none.  Returns TCL_ERROR with the message of
 * the failing configuration.
 */
extern "C" int Kez_DefaultAxes(Kez_Graph *graphPtr)
{
    static const char *const names[4] = {"x", "y", "x2", "y2"};
    // The chains must exist before AttachToMargin appends to them. One that is already there is
    // kept.
    for (int i = 0; i < 4; i++) {
        Kez_Margin *marginPtr = graphPtr->margins + i;
        if (marginPtr->axes == nullptr) {
            marginPtr->axes = Kez_Chain_Create();
        }
        marginPtr->name = names[i];
    }
    static const struct {
        const char *name;
        int margin;
        Kez_ClassId classId;
    } defaults[] = {
        {"x", KEZ_MARGIN_X, KEZ_CID_AXIS_X},
        {"y", KEZ_MARGIN_Y, KEZ_CID_AXIS_Y},
        {"x2", KEZ_MARGIN_X2, KEZ_CID_AXIS_X},
        {"y2", KEZ_MARGIN_Y2, KEZ_CID_AXIS_Y},
        {"z", -1, KEZ_CID_AXIS_Z},
    };
    Tcl_Interp *interp = graphPtr->interp;
    for (const auto &d : defaults) {
        bool revived;
        Kez_Axis *axisPtr = NewAxis(interp, graphPtr, d.name, d.margin,
                                    &revived);
        if (axisPtr == nullptr) {
            return TCL_ERROR;
        }
        // The graph's own reference, taken without AXIS_CREATE_HOLD. Deleting a standard axis
        // therefore hides it but does not bring the count to 0, so references to it stay valid and
        // "axis create x" can revive it. It also counts as a holder, which keeps the class set
        // below when the axis leaves its margin.
        axisPtr->refCount = 1;
        Kez_GraphSetObjectClass(&axisPtr->obj, d.classId);
        if (ConfigureNewAxis(interp, axisPtr, 0, nullptr, 0, false) != TCL_OK) {
            return TCL_ERROR;
        }
        // The z axis has margin -1 and stays outside the margins.
        if (d.margin >= 0) {
            AttachToMargin(axisPtr, graphPtr->margins + d.margin);
        }
    }
    return TCL_OK;
}

/* Runs the configure step of every axis; TCL_ERROR at the first failure. */
extern "C" int Kez_ConfigureAxes(Kez_Graph *graphPtr)
{
    Kez_HashSearch iter;
    // Delete-pending axes are included, so that they are up to date if they are revived.
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&graphPtr->axes.table,
                                                  &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        auto *axisPtr = static_cast<Kez_Axis *>(Kez_GetHashValue(hPtr));
        if (ConfigureAxis(axisPtr) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

/* Destroys every axis, whoever holds it, and the axis tables and chains. */
extern "C" void Kez_DestroyAxes(Kez_Graph *graphPtr)
{
    Kez_HashSearch iter;
    Kez_HashEntry *hPtr;
    // Starts over at the first entry each time, because DestroyAxis removes the entry it was given
    // and an iterator would be left pointing at it.
    while ((hPtr = Kez_FirstHashEntry(&graphPtr->axes.table, &iter)) !=
           nullptr) {
        auto *axisPtr = static_cast<Kez_Axis *>(Kez_GetHashValue(hPtr));
        DestroyAxis(axisPtr);
    }
    Kez_DeleteHashTable(&graphPtr->axes.table);
    Kez_DeleteHashTable(&graphPtr->axes.bindTagTable);
    // The chains go after the axes, since DestroyAxis takes each axis out of its margin's chain.
    for (Kez_Margin &m : graphPtr->margins) {
        if (m.axes != nullptr) {
            Kez_Chain_Destroy(m.axes);
            m.axes = nullptr;
        }
    }
    graphPtr->focusAxis = nullptr;
}

// Accepts a missing chain as well as an empty one. The axis returned may be delete-pending, as its
// flags are not looked at.
extern "C" Kez_Axis *Kez_GetFirstAxis(Kez_Chain *chainPtr)
{
    if (chainPtr == nullptr || chainPtr->head == nullptr) {
        return nullptr;
    }
    return static_cast<Kez_Axis *>(chainPtr->head->clientData);
}

extern "C" void Kez_ReleaseAxis(Kez_Axis *axisPtr)
{
    // An axis already torn down is ignored; its count no longer means anything. Otherwise the last
    // release destroys the axis, which is how a deleted axis finally goes once the elements
    // holding it are done.
    if (axisPtr == nullptr || axisPtr->obj.deleted) {
        return;
    }
    axisPtr->refCount--;
    if (axisPtr->refCount <= 0) {
        DestroyAxis(axisPtr);
    }
}

extern "C" int Kez_GetAxisFromObj(Tcl_Interp *interp, Kez_Graph *graphPtr,
                                  Tcl_Obj *objPtr, Kez_Axis **axisPtrPtr)
{
    // Looks the axis up without taking a hold. A caller that keeps the pointer has to count its
    // use itself; on failure the pointer is set to null.
    const char *name = Tcl_GetString(objPtr);
    Kez_Axis *axisPtr = FindAxis(graphPtr, name);
    if (axisPtr == nullptr) {
        *axisPtrPtr = nullptr;
        return CantFindAxis(interp, graphPtr, name);
    }
    *axisPtrPtr = axisPtr;
    return TCL_OK;
}

extern "C" int Kez_AxisClassOfMargin(Kez_Graph *graphPtr, int marginIndex)
{
    // X and X2 margins normally carry x axes. Under -invertxy the roles swap, so the X margin
    // yields KEZ_CID_AXIS_Y.
    bool isX = (marginIndex == KEZ_MARGIN_X || marginIndex == KEZ_MARGIN_X2);
    if (graphPtr->flags & INVERT_XY) {
        isX = !isX;
    }
    return isX ? KEZ_CID_AXIS_X : KEZ_CID_AXIS_Y;
}

/* The graph's shared copy of an axis binding tag (entered on first use). */
extern "C" ClientData Kez_MakeAxisTag(Kez_Graph *graphPtr,
                                      const char *tagName)
{
    return (ClientData)kezgr::InternBindTag(&graphPtr->axes.bindTagTable,
                                            tagName);
}

/*
 * The axis under the window point, with its detail set to the part found:
 * "label", "title" or "line"; NULL when none.
 */
extern "C" Kez_Axis *Kez_NearestAxis(Kez_Graph *graphPtr, int x, int y)
{
    // Takes the first axis in table order that contains the point; no distances are compared.
    // Within an axis the labels are tried first, then the title and last the box from left to
    // right and top to bottom, so a label or title inside that box is reported as itself.
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&graphPtr->axes.table,
                                                  &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        auto *axisPtr = static_cast<Kez_Axis *>(Kez_GetHashValue(hPtr));
        // Positions are those of the last layout, so axes that are not on display have to be
        // skipped: their old coordinates could still match.
        if (axisPtr->margin == nullptr || !AxisIsShown(axisPtr) ||
            axisPtr->obj.deleted) {
            continue;
        }
        if (axisPtr->flags & AXIS_SHOWTICKS) {
            for (Kez_ChainLink *link = axisPtr->tickLabels.head;
                 link != nullptr; link = link->next) {
                auto *labelPtr = static_cast<TickLabel *>(link->clientData);
                if (PointInText(x, y, labelPtr->anchorPos.x,
                                labelPtr->anchorPos.y, labelPtr->width,
                                labelPtr->height, axisPtr->tickAngle,
                                axisPtr->labelAnchor)) {
                    // The detail points to a string constant and needs no freeing. VGetOp reads it
                    // later for "axis get detail".
                    axisPtr->detail = "label";
                    return axisPtr;
                }
            }
        }
        if (axisPtr->title != nullptr &&
            PointInText(x, y, axisPtr->titlePos.x, axisPtr->titlePos.y,
                        axisPtr->titleWidth, axisPtr->titleHeight,
                        static_cast<float>(axisPtr->titleAngle),
                        axisPtr->titleAnchor)) {
            axisPtr->detail = "title";
            return axisPtr;
        }
        if (axisPtr->lineWidth > 0 && x >= axisPtr->left &&
            x <= axisPtr->right && y >= axisPtr->top &&
            y <= axisPtr->bottom) {
            axisPtr->detail = "line";
            return axisPtr;
        }
    }
    return nullptr;
}

/*
 * xaxis, yaxis, x2axis, y2axis: OBJV[2] is the operation.  "use" acts on
 * the margin, the others on its first axis (none: empty result).
 */
extern "C" int Kez_AxisOp(Kez_Graph *graphPtr, Tcl_Interp *interp,
                          int margin, int objc, Tcl_Obj *const *objv)
{
    Kez_Op proc = Kez_GetOpFromObj(interp, numAxisOps, axisOps, 2, objc, objv,
                                   KEZ_OP_BINARY_SEARCH);
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    // Compared before an axis is looked for, because "use" has to work on an empty margin; it is
    // the way to fill one.
    if (proc == reinterpret_cast<Kez_Op>(UseMarker)) {
        return UseOp(interp, graphPtr, margin, objc - 3, objv + 3);
    }
    // The first axis of the margin that scripts can still name.
    Kez_Axis *axisPtr = nullptr;
    // A deleted axis that is still held can sit at the head of the chain, so the head cannot be
    // taken blindly.
    for (Kez_ChainLink *link = graphPtr->margins[margin].axes->head;
         link != nullptr; link = link->next) {
        auto *candidate = static_cast<Kez_Axis *>(link->clientData);
        if (!(candidate->flags & AXIS_DELETE_PENDING)) {
            axisPtr = candidate;
            break;
        }
    }
    if (axisPtr == nullptr) {
        return TCL_OK;
    }
    // The operation may lead to the deletion of the axis. Preserving it puts off the release of
    // its memory until the call has returned.
    Tcl_Preserve(axisPtr);
    // The procedure must be cast back to its real type before the call, so each row of axisOps
    // needs the AxisOpProc signature. Three words are skipped: the graph, the margin command and
    // the operation.
    int result = reinterpret_cast<AxisOpProc *>(proc)(interp, axisPtr,
                                                      objc - 3, objv + 3);
    Tcl_Release(axisPtr);
    return result;
}

/* The axis operation: OBJV[2] is the operation, OBJV[3] mostly an axis. */
extern "C" int Kez_VirtualAxisOp(Kez_Graph *graphPtr, Tcl_Interp *interp,
                                 int objc, Tcl_Obj *const *objv)
{
    // The 2 is the index of the word that names the operation. Unknown or ambiguous names and
    // wrong argument counts end here with a null procedure and the message already set.
    Kez_Op proc = Kez_GetOpFromObj(interp, numVirtAxisOps, virtAxisOps, 2,
                                   objc, objv, KEZ_OP_BINARY_SEARCH);
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    return reinterpret_cast<VirtOpProc *>(proc)(interp, graphPtr, objc, objv);
}

/*
 * Whether the axis maps to window x: its margin is at the bottom or top;
 * in no margin an x axis does (a y axis under -invertxy).
 */
extern "C" int Kez_AxisIsHorizontal(Kez_Axis *axisPtr)
{
    if (axisPtr->margin != nullptr) {
        // Sides with an even number are the bottom and the top. The margin takes precedence over
        // the class, so an axis moved by -margin maps along the side it is drawn on.
        return (axisPtr->margin->side & 1) == 0;
    }
    // Without a margin the class decides. A z axis counts as not y, so it is horizontal normally
    // and vertical under -invertxy.
    bool isY = (axisPtr->obj.classId == KEZ_CID_AXIS_Y);
    if (axisPtr->obj.graphPtr->flags & INVERT_XY) {
        isY = !isY;
    }
    return !isY;
}
