// kezTable.cpp --
//
// The table geometry manager: child windows of a container arranged in a
// grid of rows and columns with spans, weights, size limits, padding,
// anchors and fill; the command ::kez::table that puts widgets into tables,
// configures, searches, splits and joins partitions, and writes a table's
// layout as a script that restores it.

#include "kezTable.h"

#include <ctype.h>
#include <limits.h>
#include <stddef.h>
#include <string.h>

#include <string>

#include "kez.h"
#include "kezAnchorOffset.h"
#include "kezGeomClaim.h"
#include "kezDBuffer.h"
#include "kezOp.h"
#include "kezPlacePass.h"
#include "kezSwitch.h"

namespace {

// The two axis names are interned strings compared by pointer, so IsAxisColumn needs no text
// comparison. Kez_TableMgrCmdInitProc fills both before it creates the command, and
// InitPartitionInfo copies them into the two axes of a table; with both still null, a table's
// columns could not be told from its rows.
Kez_Uid rowUid;
Kez_Uid columnUid;

// ---------------------------------------------------------------------------
// Small helpers.

int PadSum(const Kez_Pad &pad)
{
    return pad.side1 + pad.side2;
}

// Converts a double to int, clamped to 0..INT_MAX (NaN gives 0), so that
// huge controls and weights lay out like any large value.
int ClampToInt(double value)
{
    // Written as a negated comparison so that NaN, for which an ordered comparison is false, takes
    // this branch together with zero and the negative values.
    if (!(value > 0.0)) {
        return 0;
    }
    // The upper bound is tested before the cast, because converting a double that lies outside the
    // range of int is undefined behaviour.
    if (value >= (double)INT_MAX) {
        return INT_MAX;
    }
    return (int)value;
}

// Narrows pixel sums kept as long back to int, pinning at both ends instead of wrapping. Unlike
// ClampToInt it lets negative coordinates through.
int ClampLong(long value)
{
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return (int)value;
}

// LENGTH is the length of WORD. An empty word is refused, as it would otherwise match whatever
// keyword is tested first; "c" and "cont" match "container", while "containers" does not.
bool IsPrefixOf(const char *word, size_t length, const char *full)
{
    return length > 0 && length <= strlen(full) &&
           strncmp(word, full, length) == 0;
}

// Stores MESSAGE as the interpreter's result and leaves the return code to the caller.
// ConfigureOp, InfoOp and RcInfoOp also use it for their ordinary text results, so it must not
// mark an error by itself.
void SetError(Tcl_Interp *interp, const std::string &message)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(message.c_str(),
                                              (int)message.size()));
}

// Appends TEXT as one list element (plain words stay as they are).
void AppendElement(std::string &out, const char *text)
{
    // A new dynamic string per call gives Tcl's list quoting without the separating blank that
    // appending to a filled one would add: the text "my win" comes out as {my win}.
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    Tcl_DStringAppendElement(&ds, text);
    const char *s = Tcl_DStringValue(&ds);
    // A leading element written alone is not preceded by a blank.
    out.append(s, (size_t)Tcl_DStringLength(&ds));
    Tcl_DStringFree(&ds);
}

std::string Quoted(const char *text)
{
    std::string out;
    AppendElement(out, text);
    return out;
}

bool IsAxisColumn(const PartitionInfo *infoPtr)
{
    return infoPtr->type == columnUid;
}

// NewPartition stores the record as the value of its own link, so RC(rcPtr->link) is rcPtr again.
// This is meant for the partition chains; the links of entry chains and bins carry TableEntry
// pointers.
RowColumn *RC(Kez_ChainLink *link)
{
    return (RowColumn *)Kez_Chain_GetValue(link);
}

int NumPartitions(const PartitionInfo *infoPtr)
{
    return (int)Kez_Chain_GetLength(infoPtr->chain);
}

// ---------------------------------------------------------------------------
// Limits with window-valued bounds.

void LimitsWindowProc(ClientData clientData, XEvent *eventPtr)
{
    if (eventPtr->type != DestroyNotify) {
        return;
    }
    // The client data is the address of a minWin, maxWin or nomWin field, not a window. This
    // identifies the handler when it is deleted, and it lets two bounds that name the same window
    // be cleared independently.
    Tk_Window *slotPtr = (Tk_Window *)clientData;
    // Once the slot is cleared, RefreshLimits no longer asks the dying window for its size. The
    // number last read from the window stays in min, max or nom and goes on bounding the layout.
    Tk_Window tkwin = *slotPtr;
    *slotPtr = nullptr;
    if (tkwin != nullptr) {
        Tk_DeleteEventHandler(tkwin, StructureNotifyMask, LimitsWindowProc,
                              slotPtr);
    }
}

// The handler is tied to the address of the slot, so a TableLimits must stay where it is while its
// windows are watched. That is why values are copied into place first and watched afterwards, and
// why ResetTableLimits runs before a record is freed.
void WatchSlot(Tk_Window *slotPtr)
{
    if (*slotPtr != nullptr) {
        Tk_CreateEventHandler(*slotPtr, StructureNotifyMask, LimitsWindowProc,
                              slotPtr);
    }
}

// The mask, procedure and client data have to equal those given in WatchSlot, since Tk finds the
// handler by them. With the slot cleared at the end, a second call does nothing.
void UnwatchSlot(Tk_Window *slotPtr)
{
    if (*slotPtr != nullptr) {
        Tk_DeleteEventHandler(*slotPtr, StructureNotifyMask, LimitsWindowProc,
                              slotPtr);
        *slotPtr = nullptr;
    }
}

// Needs limits that were initialised before, because the three slots are read before they are
// cleared. InitLimits is the one for fresh memory.
void ResetTableLimits(TableLimits *limitsPtr)
{
    UnwatchSlot(&limitsPtr->minWin);
    UnwatchSlot(&limitsPtr->maxWin);
    UnwatchSlot(&limitsPtr->nomWin);
    limitsPtr->flags = 0;
    limitsPtr->min = KEZ_LIMITS_MIN;
    limitsPtr->max = KEZ_LIMITS_MAX;
    limitsPtr->nom = KEZ_LIMITS_NOM;
}

// Moves the value VALUE (whose windows are not watched) into LIMITSPTR.
void InstallLimits(TableLimits *limitsPtr, const TableLimits &value)
{
    // The old windows are unwatched before the copy overwrites their slots. The other way round
    // their handlers would stay attached and, when the old windows die, clear the slots of the new
    // ones.
    ResetTableLimits(limitsPtr);
    *limitsPtr = value;
    WatchSlot(&limitsPtr->minWin);
    WatchSlot(&limitsPtr->maxWin);
    WatchSlot(&limitsPtr->nomWin);
}

// Zeroes the window slots without looking at them, so it belongs on memory that holds no watched
// windows; on limits in use it would leave the old handlers behind.
void InitLimits(TableLimits *limitsPtr)
{
    memset(limitsPtr, 0, sizeof(TableLimits));
    limitsPtr->min = KEZ_LIMITS_MIN;
    limitsPtr->max = KEZ_LIMITS_MAX;
    limitsPtr->nom = KEZ_LIMITS_NOM;
}

// A letter must follow the dot so that a distance such as ".5c" is still read as a number. A lone
// "." is the main window, which can serve as a bound too.
bool IsWindowBound(const char *s)
{
    return s[0] == '.' && (s[1] == '\0' || isalpha((unsigned char)s[1]));
}

// Reads the {min max nominal} form; elements may name windows.  The
// messages are those of the plain limits parser.  Writes only on success.
int ParseTableLimits(Tcl_Interp *interp, Tk_Window tkwin, Tcl_Obj *objPtr,
                     TableLimits *resultPtr)
{
    // The result is gathered in locals, so a bad third element cannot leave the caller with the
    // first two already changed. Windows found here stay unwatched until InstallLimits puts them
    // into a record.
    TableLimits limits;
    InitLimits(&limits);
    int objc = 0;
    Tcl_Obj **objv = nullptr;
    // A null object or an empty list has no elements and yields the default limits.
    if (objPtr != nullptr &&
        Tcl_ListObjGetElements(interp, objPtr, &objc, &objv) != TCL_OK) {
        return TCL_ERROR;
    }
    if (objc > 3) {
        SetError(interp, std::string("wrong # limits \"") +
                             Tcl_GetString(objPtr) + "\"");
        return TCL_ERROR;
    }
    int values[3] = {KEZ_LIMITS_MIN, KEZ_LIMITS_MAX, KEZ_LIMITS_NOM};
    Tk_Window windows[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < objc; i++) {
        int length;
        const char *s = Tcl_GetStringFromObj(objv[i], &length);
        // An empty element keeps its default value and leaves its flag bit clear, so "{} 200" sets
        // a maximum of 200 and nothing else.
        if (length == 0) {
            continue;
        }
        if (IsWindowBound(s)) {
            windows[i] = Tk_NameToWindow(interp, s, tkwin);
            if (windows[i] == nullptr) {
                return TCL_ERROR;
            }
        } else {
            int value;
            if (Tk_GetPixelsFromObj(interp, tkwin, objv[i], &value) !=
                TCL_OK) {
                return TCL_ERROR;
            }
            if (value < 0 || value > KEZ_LIMITS_MAX) {
                SetError(interp, std::string("bad limit \"") + s + "\"");
                return TCL_ERROR;
            }
            values[i] = value;
        }
        // Bit i records that element i was given. PrintTableLimits tests the same bits, so the
        // order minimum, maximum, nominal is shared by both functions.
        limits.flags |= (1 << i);
    }
    limits.min = values[0];
    limits.max = values[1];
    limits.nom = values[2];
    limits.minWin = windows[0];
    limits.maxWin = windows[1];
    limits.nomWin = windows[2];
    // A single value fixes the size: "40" gives min = max = 40. A single window serves as both
    // bounds, held in two slots that InstallLimits watches separately.
    if (objc == 1) {
        limits.max = limits.min;
        limits.maxWin = limits.minWin;
        limits.flags |= KEZ_LIMITS_MIN_SET | KEZ_LIMITS_MAX_SET;
    } else if (objc >= 2 && windows[0] == nullptr && windows[1] == nullptr) {
        // The order can be checked here just for numbers, as the size of a window is read later,
        // at layout time. "50 10" fails this test; "10 50 80" passes it and fails the nominal test
        // below, because 80 is above 50.
        if (limits.max < limits.min) {
            SetError(interp, std::string("bad range \"") +
                                 Tcl_GetString(objPtr) + "\": min > max");
            return TCL_ERROR;
        }
        if ((limits.flags & KEZ_LIMITS_NOM_SET) && windows[2] == nullptr &&
            (limits.nom < limits.min || limits.nom > limits.max)) {
            SetError(interp, std::string("nominal value \"") +
                                 Tcl_GetString(objPtr) + "\" out of range");
            return TCL_ERROR;
        }
    }
    *resultPtr = limits;
    return TCL_OK;
}

// Returns three elements in the order the parser reads them: a window bound as its path name, an
// unset one as an empty element. Limits given as "40" therefore come back as "40 40 {}".
Tcl_Obj *PrintTableLimits(const TableLimits *limitsPtr)
{
    const int values[3] = {limitsPtr->min, limitsPtr->max, limitsPtr->nom};
    const Tk_Window windows[3] = {limitsPtr->minWin, limitsPtr->maxWin,
                                  limitsPtr->nomWin};
    Tcl_Obj *objv[3];
    for (int i = 0; i < 3; i++) {
        if (windows[i] != nullptr) {
            objv[i] = Tcl_NewStringObj(Tk_PathName(windows[i]), -1);
        } else if (limitsPtr->flags & (1 << i)) {
            objv[i] = Tcl_NewIntObj(values[i]);
        } else {
            objv[i] = Tcl_NewObj();
        }
    }
    return Tcl_NewListObj(3, objv);
}

// Looks at values and not at the flags, so a limit typed in with its default value counts as
// default and is left out of saved scripts. The windows are tested too, since their numbers may
// still be the initial ones before the first refresh.
bool LimitsAreDefault(const TableLimits *limitsPtr)
{
    return limitsPtr->min == KEZ_LIMITS_MIN &&
           limitsPtr->nom == KEZ_LIMITS_NOM &&
           limitsPtr->max == KEZ_LIMITS_MAX && limitsPtr->minWin == nullptr &&
           limitsPtr->maxWin == nullptr && limitsPtr->nomWin == nullptr;
}

// Uses the size a window requests, not the one it has at the moment, so a bound does not depend on
// how that window is laid out right now.
int WindowSize(Tk_Window tkwin, bool width)
{
    return width ? Tk_ReqWidth(tkwin) : Tk_ReqHeight(tkwin);
}

// Replaces the numbers of window-valued bounds with what the windows request now. LimitsWindowProc
// reacts to destruction alone, so a changed request takes effect at the next layout. Code that
// reads min or max directly has to run after a refresh.
void RefreshLimits(TableLimits *limitsPtr, bool width)
{
    if (limitsPtr->minWin != nullptr) {
        limitsPtr->min = WindowSize(limitsPtr->minWin, width);
    }
    if (limitsPtr->maxWin != nullptr) {
        limitsPtr->max = WindowSize(limitsPtr->maxWin, width);
    }
    if (limitsPtr->nomWin != nullptr) {
        limitsPtr->nom = WindowSize(limitsPtr->nomWin, width);
    }
}

bool HasNominal(const TableLimits *limitsPtr)
{
    return (limitsPtr->flags & KEZ_LIMITS_NOM_SET) != 0;
}

// VALUE bounded by the limits (refreshed from their windows first); when
// min exceeds max, min wins.
long BoundedSize(long value, TableLimits *limitsPtr, bool width)
{
    RefreshLimits(limitsPtr, width);
    // A nominal size takes the place of VALUE before the bounds are applied. With limits 20 and
    // 100 a request of 130 gives 100 and one of 5 gives 20; with a nominal of 60 as well, the
    // result is 60 whatever was requested.
    if (HasNominal(limitsPtr)) {
        value = limitsPtr->nom;
    }
    if (value < limitsPtr->min) {
        return limitsPtr->min;
    }
    if (value > limitsPtr->max) {
        return limitsPtr->max;
    }
    return value;
}

int LimitsParseProc(ClientData, Tcl_Interp *interp, Tk_Window tkwin,
                    Tcl_Obj *objPtr, char *record, int offset, int)
{
    // Parsing into a local and installing afterwards keeps the old limits and their window
    // handlers in force when the text is bad.
    TableLimits limits;
    if (ParseTableLimits(interp, tkwin, objPtr, &limits) != TCL_OK) {
        return TCL_ERROR;
    }
    InstallLimits((TableLimits *)(record + offset), limits);
    return TCL_OK;
}

Tcl_Obj *LimitsPrintProc(ClientData, Tcl_Interp *, Tk_Window, char *record,
                         int offset, int)
{
    return PrintTableLimits((TableLimits *)(record + offset));
}

Kez_CustomOption limitsOption = {LimitsParseProc, LimitsPrintProc, nullptr,
                                 nullptr};

// ---------------------------------------------------------------------------
// Control values.

int ControlParseProc(ClientData, Tcl_Interp *interp, Tk_Window,
                     Tcl_Obj *objPtr, char *record, int offset, int)
{
    int length;
    const char *s = Tcl_GetStringFromObj(objPtr, &length);
    float *fieldPtr = (float *)(record + offset);
    int boolean;
    // The text is tried as a boolean word ("f" is false), never a number.
    if (Tcl_GetBoolean(nullptr, s, &boolean) == TCL_OK) {
        *fieldPtr = boolean ? KEZ_CONTROL_NORMAL : KEZ_CONTROL_NONE;
        return TCL_OK;
    }
    size_t n = (size_t)length;
    // Tcl already accepts "n" and "no" as false above, so the third letter decides here: "nor"
    // means normal and "non" means none.
    if (s[0] == 'n' && n >= 2 && IsPrefixOf(s, n, "normal")) {
        *fieldPtr = KEZ_CONTROL_NORMAL;
        return TCL_OK;
    }
    if (s[0] == 'n' && n >= 2 && IsPrefixOf(s, n, "none")) {
        *fieldPtr = KEZ_CONTROL_NONE;
        return TCL_OK;
    }
    if (s[0] == 'f' && IsPrefixOf(s, n, "full")) {
        *fieldPtr = KEZ_CONTROL_FULL;
        return TCL_OK;
    }
    // A number from 0 up is kept as a factor by which LayoutPartitions multiplies the entry's
    // size, so 0.5 asks the partitions for half of it. A negative number ends in the error below.
    double d;
    if (Tcl_GetDouble(nullptr, s, &d) == TCL_OK && d >= 0.0) {
        *fieldPtr = (float)d;
        return TCL_OK;
    }
    SetError(interp, std::string("bad control argument \"") + s +
                         "\": should be \"normal\", \"none\", or \"full\"");
    return TCL_ERROR;
}

// Comparing floats with == is exact here because ControlParseProc stores these same constants. A
// factor that equals one of them is reported by its name; the others are printed with %g, which
// keeps six significant digits.
std::string NameOfControl(float control)
{
    if (control == KEZ_CONTROL_NORMAL) {
        return "normal";
    }
    if (control == KEZ_CONTROL_NONE) {
        return "none";
    }
    if (control == KEZ_CONTROL_FULL) {
        return "full";
    }
    char buf[64];
    Kez_FormatString(buf, sizeof(buf), "%g", (double)control);
    return buf;
}

Tcl_Obj *ControlPrintProc(ClientData, Tcl_Interp *, Tk_Window, char *record,
                          int offset, int)
{
    std::string s = NameOfControl(*(float *)(record + offset));
    return Tcl_NewStringObj(s.c_str(), -1);
}

Kez_CustomOption controlOption = {ControlParseProc, ControlPrintProc,
                                  nullptr, nullptr};

// ---------------------------------------------------------------------------
// Option tables.  They are applied with KEZ_OPT_OBJV_ONLY: the defaults
// are only reported, the records start with their creation values.

Kez_ConfigSpec tableSpecs[] = {
    {KEZ_OPT_PAD, "-padx", "padX", "PadX", "0",
     offsetof(Kez_TableLayout, padX), 0, nullptr},
    {KEZ_OPT_PAD, "-pady", "padY", "PadY", "0",
     offsetof(Kez_TableLayout, padY), 0, nullptr},
    {KEZ_OPT_BOOLEAN, "-propagate", "propagate", "Propagate", "1",
     offsetof(Kez_TableLayout, propagate), 0, nullptr},
    {KEZ_OPT_CUSTOM, "-reqheight", "reqHeight", "ReqHeight", "",
     offsetof(Kez_TableLayout, reqHeight), 0, &limitsOption},
    {KEZ_OPT_CUSTOM, "-reqwidth", "reqWidth", "ReqWidth", "",
     offsetof(Kez_TableLayout, reqWidth), 0, &limitsOption},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// A synonym row repeats the second field of the option it stands for, as -width and -reqwidth
// share reqWidth, so the two change together. Spans are written straight into the entry without a
// check of their range; ContainerForm and ConfigureEntry test them afterwards.
Kez_ConfigSpec entrySpecs[] = {
    {KEZ_OPT_ANCHOR, "-anchor", nullptr, nullptr, "center",
     offsetof(TableEntry, anchor), 0, nullptr},
    {KEZ_OPT_INT, "-columnspan", "columnSpan", nullptr, "1",
     offsetof(TableEntry, column.span), 0, nullptr},
    {KEZ_OPT_CUSTOM, "-columncontrol", "columnControl", nullptr, "normal",
     offsetof(TableEntry, column.control), 0, &controlOption},
    {KEZ_OPT_SYNONYM, "-cspan", "columnSpan", nullptr, nullptr, 0, 0,
     nullptr},
    {KEZ_OPT_SYNONYM, "-ccontrol", "columnControl", nullptr, nullptr, 0, 0,
     nullptr},
    {KEZ_OPT_FILL, "-fill", nullptr, nullptr, "none",
     offsetof(TableEntry, fill), 0, nullptr},
    {KEZ_OPT_SYNONYM, "-height", "reqHeight", nullptr, nullptr, 0, 0,
     nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-ipadx", nullptr, nullptr, "0",
     offsetof(TableEntry, ipadX), 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-ipady", nullptr, nullptr, "0",
     offsetof(TableEntry, ipadY), 0, nullptr},
    {KEZ_OPT_PAD, "-padx", nullptr, nullptr, "0",
     offsetof(TableEntry, padX), 0, nullptr},
    {KEZ_OPT_PAD, "-pady", nullptr, nullptr, "0",
     offsetof(TableEntry, padY), 0, nullptr},
    {KEZ_OPT_CUSTOM, "-reqheight", "reqHeight", nullptr, "",
     offsetof(TableEntry, reqHeight), 0, &limitsOption},
    {KEZ_OPT_CUSTOM, "-reqwidth", "reqWidth", nullptr, "",
     offsetof(TableEntry, reqWidth), 0, &limitsOption},
    {KEZ_OPT_INT, "-rowspan", "rowSpan", nullptr, "1",
     offsetof(TableEntry, row.span), 0, nullptr},
    {KEZ_OPT_CUSTOM, "-rowcontrol", "rowControl", nullptr, "normal",
     offsetof(TableEntry, row.control), 0, &controlOption},
    {KEZ_OPT_SYNONYM, "-rspan", "rowSpan", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_SYNONYM, "-rcontrol", "rowControl", nullptr, nullptr, 0, 0,
     nullptr},
    {KEZ_OPT_SYNONYM, "-width", "reqWidth", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// The row and column tables describe the same RowColumn record: reqSize is -height here and -width
// there, pad is -pady here and -padx there. The default texts have to agree with what NewPartition
// stores, since they are not applied to a new record.
Kez_ConfigSpec rowSpecs[] = {
    {KEZ_OPT_CUSTOM, "-height", "height", "Height", "",
     offsetof(RowColumn, reqSize), 0, &limitsOption},
    {KEZ_OPT_PAD, "-pady", "pad", "Pad", "0", offsetof(RowColumn, pad), 0,
     nullptr},
    {KEZ_OPT_RESIZE, "-resize", "resize", "Resize", "both",
     offsetof(RowColumn, resize), 0, nullptr},
    {KEZ_OPT_FLOAT, "-weight", "weight", "Weight", "1.0",
     offsetof(RowColumn, weight), 0, nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// InitPartitionInfo stores this table in the column axis, so code that goes through
// infoPtr->configSpecs works on either axis without asking which one it has.
Kez_ConfigSpec columnSpecs[] = {
    {KEZ_OPT_PAD, "-padx", "pad", "Pad", "0", offsetof(RowColumn, pad), 0,
     nullptr},
    {KEZ_OPT_RESIZE, "-resize", "resize", "Resize", "both",
     offsetof(RowColumn, resize), 0, nullptr},
    {KEZ_OPT_FLOAT, "-weight", "weight", "Weight", "1.0",
     offsetof(RowColumn, weight), 0, nullptr},
    {KEZ_OPT_CUSTOM, "-width", "width", "Width", "",
     offsetof(RowColumn, reqSize), 0, &limitsOption},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// ---------------------------------------------------------------------------
// Partitions.

RowColumn *NewPartition()
{
    RowColumn *rcPtr = (RowColumn *)Kez_AssertCalloc(1, sizeof(RowColumn));
    rcPtr->nom = KEZ_TABLE_NOM_NONE;
    rcPtr->weight = 1.0f;
    // The virgin bit belongs to the creation value. LayoutPartitions gives a partition with this
    // bit and no controlling entry a fixed size, and PartitionOptions takes exactly this
    // combination as the default that need not be written out.
    rcPtr->resize = KEZ_RESIZE_BOTH | KEZ_RESIZE_VIRGIN;
    InitLimits(&rcPtr->reqSize);
    // The record gets its link at once, so putting it into a chain later is a matter of linking.
    // The index stays 0 until MakePartition or RenumberPartitions sets it.
    rcPtr->link = Kez_Chain_NewLink();
    Kez_Chain_SetValue(rcPtr->link, rcPtr);
    return rcPtr;
}

// No entry is updated here: entries whose rcPtr is this partition have to be destroyed or
// redirected beforehand, as RcDeleteOp and RcJoinOp do. The new epoch tells
// DestroyEntriesStartingIn that partition pointers held across a script may be stale.
void FreePartition(PartitionInfo *infoPtr, RowColumn *rcPtr)
{
    ResetTableLimits(&rcPtr->reqSize);
    Kez_Chain_DeleteLink(infoPtr->chain, rcPtr->link);
    Kez_Free(rcPtr);
    infoPtr->epoch++;
}

// The index mirrors the position in the chain. Functions that insert or remove partitions in the
// middle call this once at the end; until then the indexes behind the change are out of date.
void RenumberPartitions(PartitionInfo *infoPtr)
{
    int i = 0;
    for (Kez_ChainLink *l = Kez_Chain_FirstLink(infoPtr->chain); l != nullptr;
         l = Kez_Chain_NextLink(l)) {
        RC(l)->index = i++;
    }
}

// Makes partition N exist (N < KEZ_TABLE_MAX_PARTITIONS: callers check).
RowColumn *MakePartition(PartitionInfo *infoPtr, int n)
{
    // Fills the gap up to N as well: on an axis with 2 partitions, asking for 4 appends 2, 3 and
    // 4. When N already exists nothing changes and the epoch stays. Growth happens at the end, so
    // no renumbering is needed.
    while (NumPartitions(infoPtr) <= n) {
        RowColumn *rcPtr = NewPartition();
        rcPtr->index = NumPartitions(infoPtr);
        Kez_Chain_LinkAfter(infoPtr->chain, rcPtr->link, nullptr);
        infoPtr->epoch++;
    }
    // The last partition, which is also the one the loop has just made, is taken from the end of
    // the chain instead of being counted off from the start.
    if (n == NumPartitions(infoPtr) - 1) {
        return RC(Kez_Chain_LastLink(infoPtr->chain));
    }
    return RC(Kez_Chain_GetNthLink(infoPtr->chain, n));
}

// Looks up without creating and returns null for a number outside the axis. The pointer stays good
// until FreePartition, because partitions are separate records that do not move when others are
// added.
RowColumn *GetPartition(const PartitionInfo *infoPtr, int n)
{
    if (n < 0 || n >= NumPartitions(infoPtr)) {
        return nullptr;
    }
    if (n == NumPartitions(infoPtr) - 1) {
        return RC(Kez_Chain_LastLink(infoPtr->chain));
    }
    return RC(Kez_Chain_GetNthLink(infoPtr->chain, n));
}

const char *AxisName(const PartitionInfo *infoPtr)
{
    return IsAxisColumn(infoPtr) ? "column" : "row";
}

void OutOfRangeError(Tcl_Interp *interp, const PartitionInfo *infoPtr,
                     const char *item)
{
    SetError(interp, std::string("bad index \"") + item + "\": " +
                         AxisName(infoPtr) + " is out of range");
}

// An existing partition named by an integer or "end".
int GetPartitionIndex(Tcl_Interp *interp, const PartitionInfo *infoPtr,
                      Tcl_Obj *objPtr, RowColumn **rcPtrPtr)
{
    long n;
    const char *s = Tcl_GetString(objPtr);
    // On an empty axis "end" becomes -1 and is refused by the range test below. That test works on
    // the long, before narrowing to int could turn a huge number into a valid index.
    if (strcmp(s, "end") == 0) {
        n = NumPartitions(infoPtr) - 1;
    } else if (Tcl_GetLongFromObj(interp, objPtr, &n) != TCL_OK) {
        return TCL_ERROR;
    }
    if (n < 0 || n >= NumPartitions(infoPtr)) {
        SetError(interp, std::string("invalid ") + AxisName(infoPtr) +
                             " index \"" + Kez_Ltoa(n) + "\"");
        return TCL_ERROR;
    }
    *rcPtrPtr = GetPartition(infoPtr, (int)n);
    return TCL_OK;
}

// ---------------------------------------------------------------------------
// Bins: entries kept by span so that a layout takes them in increasing span
// order without sorting.

EntrySpan &SpanOf(TableEntry *entryPtr, const PartitionInfo *infoPtr)
{
    // Returns a reference into the entry, so code written for one axis can change the span,
    // partition or bin link of either.
    return IsAxisColumn(infoPtr) ? entryPtr->column : entryPtr->row;
}

// Puts the entry into the bin of its present span, or moves it there. It has to run whenever a
// span has changed, because the layout order follows the bins and not the span field. A bin
// emptied by a move stays in the list until FreeBins.
void BinAxis(PartitionInfo *infoPtr, TableEntry *entryPtr)
{
    EntrySpan &s = SpanOf(entryPtr, infoPtr);
    // The link is detached but not freed, and goes into the new bin further down; a new link is
    // made the first time an entry is binned.
    if (s.link != nullptr) {
        Kez_Chain_UnlinkLink(s.chain, s.link);
    }
    Kez_ListNode *node;
    // The list is sorted by span, so the walk stops at the first key that is not smaller. With
    // bins for 1 and 3 and a span of 2 it stops at 3, and the new bin is linked in front of that
    // one, which keeps the order.
    for (node = Kez_List_FirstNode(infoPtr->bins); node != nullptr;
         node = Kez_List_NextNode(node)) {
        if ((intptr_t)Kez_List_GetKey(node) >= s.span) {
            break;
        }
    }
    if (node == nullptr || (intptr_t)Kez_List_GetKey(node) != s.span) {
        // The span itself is the one-word key, cast to the pointer type the list interface takes;
        // it is not a string.
        Kez_ListNode *newNode =
            Kez_List_CreateNode(infoPtr->bins, (const char *)(intptr_t)s.span);
        Kez_List_SetValue(newNode, Kez_Chain_Create());
        Kez_List_LinkBefore(infoPtr->bins, newNode, node);
        node = newNode;
    }
    Kez_Chain *chain = (Kez_Chain *)Kez_List_GetValue(node);
    if (s.link != nullptr) {
        Kez_Chain_LinkAfter(chain, s.link, nullptr);
    } else {
        s.link = Kez_Chain_Append(chain, entryPtr);
    }
    s.chain = chain;
}

// Rebins both axes even when one span changed. For the unchanged axis this merely moves the entry
// to the end of the same bin.
void BinEntry(Kez_TableLayout *tablePtr, TableEntry *entryPtr)
{
    BinAxis(&tablePtr->columnInfo, entryPtr);
    BinAxis(&tablePtr->rowInfo, entryPtr);
}

void FreeBins(Kez_List *bins)
{
    for (Kez_ListNode *node = Kez_List_FirstNode(bins); node != nullptr;
         node = Kez_List_NextNode(node)) {
        Kez_Chain_Destroy((Kez_Chain *)Kez_List_GetValue(node));
    }
    Kez_List_Destroy(bins);
}

// ---------------------------------------------------------------------------
// Scheduling.

void ArrangeTable(ClientData clientData);

// The pending flag lets many requests in a row share one idle callback. ArrangeTable and
// TearDownTable clear it; if it stayed set with no callback queued, later requests would be
// ignored.
void RequestArrange(Kez_TableLayout *tablePtr)
{
    if (!(tablePtr->flags & KEZ_TABLE_ARRANGE_PENDING)) {
        tablePtr->flags |= KEZ_TABLE_ARRANGE_PENDING;
        Tcl_DoWhenIdle(tablePtr->arrangeProc, tablePtr);
    }
}

// With the layout flag set, ArrangeTable computes the partition sizes anew from the entries. A
// plain RequestArrange refits the sizes it has to the container, which is enough when just the
// container's size has changed.
void RequestLayout(Kez_TableLayout *tablePtr)
{
    tablePtr->flags |= KEZ_TABLE_REQUEST_LAYOUT;
    RequestArrange(tablePtr);
}

// ---------------------------------------------------------------------------
// Entries.

void WidgetEventProc(ClientData clientData, XEvent *eventPtr);
void TableGeomRequestProc(ClientData clientData, Tk_Window tkwin);
void TableLostSlaveProc(ClientData clientData, Tk_Window tkwin);

// Tk keeps a pointer to this structure while a widget is managed, so it needs static storage. The
// first procedure runs when a managed widget requests a new size, the second when another manager
// takes the widget over.
const Tk_GeomMgr tableMgrInfo = {
    "table", TableGeomRequestProc, TableLostSlaveProc,
};

// Forgets ENTRYPTR: its bins, chain and hash entries, its event handler
// and geometry management.  KEEPMANAGER is set when Tk is handing the
// widget to another manager.
void DestroyEntry(TableEntry *entryPtr, bool keepManager = false)
{
    Kez_TableLayout *tablePtr = entryPtr->tablePtr;
    // Steps once per destroyed entry. DestroyEntriesStartingIn counts on exactly one step to
    // notice that a binding destroyed or created further entries.
    tablePtr->epoch++;
    for (PartitionInfo *infoPtr : {&tablePtr->rowInfo, &tablePtr->columnInfo}) {
        EntrySpan &s = SpanOf(entryPtr, infoPtr);
        // The link is null for an entry that ContainerForm gives up on because of a bad span,
        // before BinEntry has run.
        if (s.link != nullptr) {
            Kez_Chain_DeleteLink(s.chain, s.link);
        }
        // The editor reads the controlling entries after a layout.
        for (Kez_ChainLink *l = Kez_Chain_FirstLink(infoPtr->chain);
             l != nullptr; l = Kez_Chain_NextLink(l)) {
            if (RC(l)->control == entryPtr) {
                RC(l)->control = nullptr;
            }
        }
    }
    if (entryPtr->link != nullptr) {
        Kez_Chain_DeleteLink(tablePtr->chain, entryPtr->link);
    }
    // Emptying the chain gives back the claim on the container that ContainerForm makes when it
    // adds an entry. The test comes after the entry's own link is deleted, so the last entry
    // leaves a length of zero.
    if (tablePtr->tkwin != nullptr && Kez_Chain_GetLength(tablePtr->chain) == 0) {
        KezReleaseContainer(tablePtr->tkwin, "table");
    }
    // The window is copied out because the entry is freed before the final unmap uses it.
    Tk_Window tkwin = entryPtr->tkwin;
    // Removed while the record still exists; an event arriving after Kez_Free would hand
    // WidgetEventProc a freed entry.
    Tk_DeleteEventHandler(tkwin, StructureNotifyMask, WidgetEventProc,
                          entryPtr);
    if (!keepManager) {
        Tk_ManageGeometry(tkwin, nullptr, nullptr);
    }
    // A widget whose container is not its parent was placed with Tk_MaintainGeometry. That has to
    // be cancelled, or Tk would go on moving and mapping the widget along with the container.
    if (tablePtr->tkwin != nullptr && tablePtr->tkwin != Tk_Parent(tkwin)) {
        Tk_UnmaintainGeometry(tkwin, tablePtr->tkwin);
    }
    if (entryPtr->hashPtr != nullptr) {
        Kez_DeleteHashEntry(&tablePtr->entryTable, entryPtr->hashPtr);
    }
    ResetTableLimits(&entryPtr->reqWidth);
    ResetTableLimits(&entryPtr->reqHeight);
    Kez_Free(entryPtr);
    // Last: the window's <Unmap> binding may run any script.
    if (Tk_IsMapped(tkwin)) {
        Tk_UnmapWindow(tkwin);
    }
}

// Makes an entry with the default option values, adds it to the table and takes over the widget.
// Its partitions and bin links stay null: the entry cannot be laid out until ContainerForm has
// assigned the partitions and called BinEntry.
TableEntry *CreateEntry(Kez_TableLayout *tablePtr, Tk_Window tkwin)
{
    TableEntry *entryPtr = (TableEntry *)Kez_AssertCalloc(1, sizeof(TableEntry));
    entryPtr->tkwin = tkwin;
    entryPtr->tablePtr = tablePtr;
    // The X border width is remembered so that WidgetEventProc can tell a changed border from a
    // plain move or resize.
    entryPtr->borderWidth = Tk_Changes(tkwin)->border_width;
    InitLimits(&entryPtr->reqWidth);
    InitLimits(&entryPtr->reqHeight);
    entryPtr->row.span = entryPtr->column.span = 1;
    entryPtr->row.control = entryPtr->column.control = KEZ_CONTROL_NORMAL;
    entryPtr->anchor = TK_ANCHOR_CENTER;
    entryPtr->fill = KEZ_FILL_NONE;
    entryPtr->link = Kez_Chain_Append(tablePtr->chain, entryPtr);
    tablePtr->epoch++;
    int isNew;
    entryPtr->hashPtr =
        Kez_CreateHashEntry(&tablePtr->entryTable, (const char *)tkwin, &isNew);
    Kez_SetHashValue(entryPtr->hashPtr, entryPtr);
    Tk_CreateEventHandler(tkwin, StructureNotifyMask, WidgetEventProc,
                          entryPtr);
    // Tk calls the lost procedure of the widget's previous manager here. For a widget coming from
    // another table that is TableLostSlaveProc, which drops the old entry, so a widget ends up
    // with a single entry.
    Tk_ManageGeometry(tkwin, &tableMgrInfo, entryPtr);
    return entryPtr;
}

TableEntry *FindEntry(Kez_TableLayout *tablePtr, Tk_Window tkwin)
{
    Kez_HashEntry *hPtr =
        Kez_FindHashEntry(&tablePtr->entryTable, (const char *)tkwin);
    return (hPtr == nullptr) ? nullptr : (TableEntry *)Kez_GetHashValue(hPtr);
}

void WidgetEventProc(ClientData clientData, XEvent *eventPtr)
{
    TableEntry *entryPtr = (TableEntry *)clientData;
    Kez_TableLayout *tablePtr = entryPtr->tablePtr;
    if (eventPtr->type == ConfigureNotify) {
        // PlaceEntry's own moves raise this event too, so just the flag is set: the next arrange
        // will start with a full layout, but none is scheduled, as placements would otherwise keep
        // triggering new arranges. A changed border does schedule one, because EntryTotal and
        // PlaceEntry both add it.
        tablePtr->flags |= KEZ_TABLE_REQUEST_LAYOUT;
        int bw = Tk_Changes(entryPtr->tkwin)->border_width;
        if (bw != entryPtr->borderWidth) {
            entryPtr->borderWidth = bw;
            RequestLayout(tablePtr);
        }
    } else if (eventPtr->type == DestroyNotify) {
        // The table may not outlive the entry's destruction.
        if (tablePtr->tkwin != nullptr) {
            RequestLayout(tablePtr);
        }
        DestroyEntry(entryPtr);
    }
}

void TableGeomRequestProc(ClientData clientData, Tk_Window)
{
    TableEntry *entryPtr = (TableEntry *)clientData;
    RequestLayout(entryPtr->tablePtr);
}

void TableLostSlaveProc(ClientData clientData, Tk_Window)
{
    TableEntry *entryPtr = (TableEntry *)clientData;
    // The entry's destruction unmaps the widget last, whose binding may
    // destroy the table.
    RequestLayout(entryPtr->tablePtr);
    // True leaves the widget's geometry manager alone; setting it to null now would interfere with
    // the handover that Tk is in the middle of.
    DestroyEntry(entryPtr, true);
}

// ---------------------------------------------------------------------------
// Arranging.

// The bounded requested size of an entry on one axis, internal padding
// included unless a nominal replaces the whole value.
long EntryReqSize(TableEntry *entryPtr, bool width)
{
    TableLimits *limitsPtr = width ? &entryPtr->reqWidth : &entryPtr->reqHeight;
    // A request of 80 with -ipadx 5 makes 90, which the limits then bound. The sum is formed as
    // long so that large paddings cannot overflow an int.
    long value = width ? (long)Tk_ReqWidth(entryPtr->tkwin) + 2L * entryPtr->ipadX
                       : (long)Tk_ReqHeight(entryPtr->tkwin) + 2L * entryPtr->ipadY;
    return BoundedSize(value, limitsPtr, width);
}

// The room an entry asks of its span on one axis: a width of 90 with -padx {3 3} and a border of 1
// needs 90 + 6 + 2 = 98. The editor's entry padding counts on both sides and is 0 when the table
// has no editor.
long EntryTotal(TableEntry *entryPtr, const PartitionInfo *infoPtr)
{
    bool width = IsAxisColumn(infoPtr);
    const Kez_Pad &pad = width ? entryPtr->padX : entryPtr->padY;
    return EntryReqSize(entryPtr, width) + PadSum(pad) +
           2L * (entryPtr->borderWidth + entryPtr->tablePtr->eEntryPad);
}

} // namespace

// Adds the sizes of the spanned partitions and takes off the first one's leading pad and one ePad,
// which lie in front of the point where PlaceEntry starts. Sizes 50 and 30 with side1 = 4 and ePad
// = 1 leave 75.
long KezTable_SpanSpace(const PartitionInfo *infoPtr, const EntrySpan *spanPtr)
{
    long sum = 0;
    Kez_ChainLink *l = spanPtr->rcPtr->link;
    // The null test matters after a delete: RcDeleteOp leaves the span of an entry that starts
    // before the deleted range as it was, so a span can reach past the last partition.
    for (int i = 0; i < spanPtr->span && l != nullptr;
         i++, l = Kez_Chain_NextLink(l)) {
        sum += RC(l)->size;
    }
    return sum - spanPtr->rcPtr->pad.side1 - infoPtr->ePad;
}

namespace {

// One growth pass of GrowSpan over the span's candidates.
template <typename IsCandidate, typename OnGrow>
long GrowSpanPass(const EntrySpan &s, long growth, IsCandidate isCandidate,
                  OnGrow onGrow)
{
    // Shares GROWTH equally among the candidates, bounded by max, and returns what found no place.
    // Ten pixels over three open partitions go out as 3, 3, 3, and the last pixel goes to the
    // first, making 4, 3, 3. N counts the candidates with room left and drops as they fill, which
    // ends the loop.
    long n = 0;
    Kez_ChainLink *l = s.rcPtr->link;
    for (int i = 0; i < s.span && l != nullptr; i++, l = Kez_Chain_NextLink(l)) {
        if (isCandidate(RC(l))) {
            n++;
        }
    }
    while (growth > 0 && n > 0) {
        long ration = growth / n;
        if (ration < 1) {
            ration = 1;
        }
        l = s.rcPtr->link;
        for (int i = 0; i < s.span && l != nullptr && growth >= 1;
             i++, l = Kez_Chain_NextLink(l)) {
            RowColumn *rcPtr = RC(l);
            // The test is repeated in each round because it reads the size, which the rounds
            // change: a partition that has reached its maximum drops out.
            if (!isCandidate(rcPtr)) {
                continue;
            }
            long avail = (long)rcPtr->max - rcPtr->size;
            if (avail <= 0) {
                continue;
            }
            if (ration < avail) {
                rcPtr->size += (int)ration;
                // A share smaller than the room is given whole. Otherwise the partition is filled
                // to max, and the unused part of its share stays in GROWTH for the next round.
                growth -= ration;
            } else {
                rcPtr->size = rcPtr->max;
                growth -= avail;
                n--;
            }
            onGrow(rcPtr);
        }
    }
    return growth;
}

} // namespace

// Widens the entry's span in three passes, each taking what the one before could not place:
// partitions that no entry has settled yet, then those first grown by an entry of the same span,
// then whatever may expand. Entries arrive by increasing span, so sizes settled by narrower
// entries are disturbed last.
void GrowSpan(PartitionInfo *infoPtr, TableEntry *entryPtr, long growth)
{
    const EntrySpan &s = SpanOf(entryPtr, infoPtr);
    int span = s.span;
    growth = GrowSpanPass(
        s, growth,
        [](RowColumn *rc) {
            return rc->nom == KEZ_TABLE_NOM_NONE && rc->size < rc->max;
        },
        [&](RowColumn *rc) {
            // Remembers the span that first grew this partition. The second pass of later entries
            // with the same span finds it by this number.
            rc->minSpan = span;
            rc->control = entryPtr;
        });
    growth = GrowSpanPass(
        s, growth,
        [span](RowColumn *rc) {
            return rc->minSpan == span && rc->size < rc->max;
        },
        [&](RowColumn *rc) { rc->control = entryPtr; });
    // The nominal size is set over the whole span, grown or not. The first pass takes
    // KEZ_TABLE_NOM_NONE to mean unsettled, so these partitions are closed to the first pass of
    // later entries.
    Kez_ChainLink *l = s.rcPtr->link;
    for (int i = 0; i < span && l != nullptr; i++, l = Kez_Chain_NextLink(l)) {
        RC(l)->nom = RC(l)->size;
    }
    // The maximum holds here as well, and growth still left after this pass is dropped. The entry
    // then has less room than it asked for, and PlaceEntry cuts the widget down to the span.
    GrowSpanPass(
        s, growth,
        [](RowColumn *rc) {
            return (rc->resize & KEZ_RESIZE_EXPAND) && rc->size < rc->max;
        },
        [&](RowColumn *rc) {
            rc->nom = rc->size;
            rc->control = entryPtr;
        });
}

namespace {

// One phase of GrowPartitions/ShrinkPartitions: moves each open partition
// toward its TARGET by weight.  When every share truncates to 0, the
// leftover pixels go one at a time in index order, so the phase ends.
template <typename Target>
long DistributePhase(PartitionInfo *infoPtr, long extra, int direction,
                     Target target)
{
    // With 100 extra pixels and weights 1 and 3, w is 4, the ration 25 and the shares 25 and 75. A
    // partition stops at its target and the loop shares the remainder among the others. DIRECTION
    // is 1 to grow and -1 to shrink; EXTRA is positive both ways, and the part left over is
    // returned.
    bool unit = false;
    while (extra > 0) {
        long n = 0;
        double w = 0.0;
        for (Kez_ChainLink *l = Kez_Chain_FirstLink(infoPtr->chain);
             l != nullptr; l = Kez_Chain_NextLink(l)) {
            RowColumn *rc = RC(l);
            // Multiplying by DIRECTION makes one test serve growing and shrinking. A partition of
            // weight 0 takes part in neither.
            if (rc->weight > 0.0f && direction * (target(rc) - rc->size) > 0) {
                n++;
                w += rc->weight;
            }
        }
        if (n == 0 || !(w > 0.0)) {
            break;
        }
        int ration = ClampToInt((double)extra / w);
        // Two pixels over three partitions of weight 1 would give a ration of 0. Raised to 1, the
        // first two partitions get a pixel each and the round makes progress.
        if (ration < 1) {
            ration = 1;
        }
        long moved = 0;
        for (Kez_ChainLink *l = Kez_Chain_FirstLink(infoPtr->chain);
             l != nullptr && extra > 0; l = Kez_Chain_NextLink(l)) {
            RowColumn *rc = RC(l);
            long avail = direction * ((long)target(rc) - rc->size);
            if (!(rc->weight > 0.0f) || avail <= 0) {
                continue;
            }
            long amount = unit ? 1 : ClampToInt((double)ration * rc->weight);
            // Since the ration was raised to at least 1, or because weights are large, the shares
            // can add up to more than is left; the last one served gets the remainder.
            if (amount > extra) {
                amount = extra;
            }
            if (amount < avail) {
                rc->size += direction * (int)amount;
                extra -= amount;
                moved += amount;
            } else {
                rc->size = target(rc);
                extra -= avail;
                moved += avail;
            }
        }
        // With one pixel left and two weights of 0.5 the ration is 1 and both shares truncate to
        // 0. Unit mode then hands out single pixels without regard to weight. If even such a round
        // moves nothing, the phase ends instead of looping on.
        if (moved == 0) {
            if (unit) {
                break;
            }
            unit = true;
        }
    }
    return extra;
}

} // namespace

// Sizes carry over between arranges when no layout runs in between, so a table that was squeezed
// earlier first grows back to its nominal sizes and then on toward max. Space nobody can take is
// left for PlaceAxis to centre.
void GrowPartitions(PartitionInfo *infoPtr, long extra)
{
    extra = DistributePhase(infoPtr, extra, 1,
                            [](RowColumn *rc) { return rc->nom; });
    DistributePhase(infoPtr, extra, 1, [](RowColumn *rc) { return rc->max; });
}

// SHORTFALL is the container's size minus the needed size, so it is negative, and is turned around
// for DistributePhase. Partitions above their nominal size give way first, and then sizes drop
// toward min. What cannot be saved is ignored here; PlaceEntry clips or hides the widgets at the
// edge.
void ShrinkPartitions(PartitionInfo *infoPtr, long shortfall)
{
    long extra = -shortfall;
    extra = DistributePhase(infoPtr, extra, -1,
                            [](RowColumn *rc) { return rc->nom; });
    DistributePhase(infoPtr, extra, -1, [](RowColumn *rc) { return rc->min; });
}

// LAYOUT is true when something that affects the partition sizes has changed, and false when
// refitting the present sizes is enough.
void KezTable_RequestArrange(Kez_TableLayout *tablePtr, bool layout)
{
    if (layout) {
        RequestLayout(tablePtr);
    } else {
        RequestArrange(tablePtr);
    }
}

namespace {

// Calls FN for each entry in increasing span order.
template <typename Fn>
void ForEachBinned(PartitionInfo *infoPtr, Fn fn)
{
    // Bins are kept sorted by BinAxis, so walking them in order gives increasing spans. FN must
    // not rebin or destroy entries, because the next link is read after it returns.
    for (Kez_ListNode *node = Kez_List_FirstNode(infoPtr->bins);
         node != nullptr; node = Kez_List_NextNode(node)) {
        Kez_Chain *chain = (Kez_Chain *)Kez_List_GetValue(node);
        for (Kez_ChainLink *l = Kez_Chain_FirstLink(chain); l != nullptr;
             l = Kez_Chain_NextLink(l)) {
            fn((TableEntry *)Kez_Chain_GetValue(l));
        }
    }
}

// Computes the partition sizes of one axis; returns the axis total.
long LayoutPartitions(Kez_TableLayout *tablePtr, PartitionInfo *infoPtr)
{
    // Works in stages: partitions start at their bare padding, entries with full control grow them
    // and fix the result, then the entries take what they still need, narrow spans first. At the
    // end the sizes are bounded, and the resize settings are turned into the min and max that
    // PlaceAxis may move between.
    bool width = IsAxisColumn(infoPtr);
    for (Kez_ChainLink *l = Kez_Chain_FirstLink(infoPtr->chain); l != nullptr;
         l = Kez_Chain_NextLink(l)) {
        RowColumn *rc = RC(l);
        RefreshLimits(&rc->reqSize, width);
        int p = PadSum(rc->pad) + infoPtr->ePad;
        // With a nominal size the four values coincide, so GrowSpan finds no room to grow here and
        // entries have to make do with it.
        if (HasNominal(&rc->reqSize)) {
            rc->size = rc->nom = rc->min = rc->max =
                p + (int)BoundedSize(rc->reqSize.nom, &rc->reqSize, width);
        } else {
            // The size starts at the padding alone, below the minimum. The minimum is applied in
            // the last loop, after the entries have had their say, so a small entry does not count
            // as needing more than it asks for.
            rc->size = p;
            rc->nom = KEZ_TABLE_NOM_NONE;
            rc->min = p + rc->reqSize.min;
            rc->max = p + rc->reqSize.max;
        }
        rc->minSpan = 0;
        rc->control = nullptr;
    }
    ForEachBinned(infoPtr, [&](TableEntry *e) {
        const EntrySpan &s = SpanOf(e, infoPtr);
        if (s.control != KEZ_CONTROL_FULL) {
            return;
        }
        long t = EntryTotal(e, infoPtr);
        long space = KezTable_SpanSpace(infoPtr, &s);
        // The difference between need and present room is what GrowSpan hands out; an entry that
        // already fits leaves the partitions and their control field unchanged.
        if (t >= 1 && space < t) {
            GrowSpan(infoPtr, e, t - space);
        }
    });
    // GrowSpan sets control on partitions it has really enlarged. Capping these at their present
    // size keeps the second round from growing them further, whatever other entries ask for.
    for (Kez_ChainLink *l = Kez_Chain_FirstLink(infoPtr->chain); l != nullptr;
         l = Kez_Chain_NextLink(l)) {
        if (RC(l)->control != nullptr) {
            RC(l)->max = RC(l)->size;
        }
    }
    ForEachBinned(infoPtr, [&](TableEntry *e) {
        const EntrySpan &s = SpanOf(e, infoPtr);
        long t = EntryTotal(e, infoPtr);
        // A factor of 0.5 turns a need of 100 into 50, and 0 makes the entry claim nothing. A
        // negative control skips the scaling, so the full need counts.
        if (s.control >= 0.0f) {
            t = ClampToInt((double)t * s.control);
        }
        long space = KezTable_SpanSpace(infoPtr, &s);
        if (t > 0 && space < t) {
            GrowSpan(infoPtr, e, t - space);
        }
    });
    // Nominal sizes: what the partitions keep when the container fits.
    long total = 0;
    int minSize = (tablePtr->editor != nullptr) ? tablePtr->editor->minSize : 0;
    for (Kez_ChainLink *l = Kez_Chain_FirstLink(infoPtr->chain); l != nullptr;
         l = Kez_Chain_NextLink(l)) {
        RowColumn *rc = RC(l);
        int p = PadSum(rc->pad) + infoPtr->ePad;
        // Both bounds are computed again, because a nominal size or the cap on controlled
        // partitions may have replaced them above.
        rc->min = rc->reqSize.min + p;
        rc->max = rc->reqSize.max + p;
        if (rc->size > rc->max) {
            rc->size = rc->max;
        } else if (rc->size < rc->min) {
            rc->size = rc->min;
        }
        // Applies just while ePad is above 0, that is with an editor whose grid lines have a
        // width; the editor's minimum size then overrides the partition's own maximum.
        if (infoPtr->ePad > 0 && rc->size < minSize) {
            rc->size = minSize;
        }
        rc->nom = rc->size;
        // The resize setting becomes a bound: without expand the present size is the most, without
        // shrink it is the least. A partition with neither keeps its size exactly when the
        // container changes.
        if (!(rc->resize & KEZ_RESIZE_EXPAND)) {
            rc->max = rc->size;
        }
        if (!(rc->resize & KEZ_RESIZE_SHRINK)) {
            rc->min = rc->size;
        }
        // A partition that no entry has enlarged, and whose virgin bit is still set, is held at
        // its size, so empty rows and columns do not soak up the spare space of the container.
        if (rc->control == nullptr && (rc->resize & KEZ_RESIZE_VIRGIN)) {
            rc->min = rc->max = rc->size;
        }
        total += rc->size;
    }
    return total;
}

// The table keeps its requested and container sizes as unsigned short. Pinning means that 70000
// becomes 65535, where a plain conversion would wrap it to 4464.
unsigned short To16(long value)
{
    if (value < 0) {
        return 0;
    }
    return (value > 65535) ? 65535 : (unsigned short)value;
}

long SumSizes(const PartitionInfo *infoPtr)
{
    long sum = 0;
    for (Kez_ChainLink *l = Kez_Chain_FirstLink(infoPtr->chain); l != nullptr;
         l = Kez_Chain_NextLink(l)) {
        sum += RC(l)->size;
    }
    return sum;
}

// Fits an axis into the container's SIZE and sets the partition offsets.
void PlaceAxis(PartitionInfo *infoPtr, const Kez_Pad &pad, int border,
               int size)
{
    // Space outside the partitions: the table's padding, the border on both sides, and one more
    // ePad for the line that closes the axis.
    long extraSpace = infoPtr->ePad + PadSum(pad) + 2L * border;
    long total = SumSizes(infoPtr) + extraSpace;
    if (total != size) {
        long difference = size - total;
        if (difference < 1) {
            ShrinkPartitions(infoPtr, difference);
        } else {
            GrowPartitions(infoPtr, difference);
        }
        // Summed again because the distribution may have stopped early, with the partitions at
        // their bounds before the difference was used up.
        total = SumSizes(infoPtr) + extraSpace;
    }
    long x = pad.side1 + border;
    // Space that no partition could take is split to centre the table. A container of 200 with a
    // total of 150, side1 = 5 and a border of 2 starts at 7 + 25 = 32. When the total is larger
    // than the container, the start stays at the padding and the far end is cut off.
    if (total < size) {
        x += (size - total) / 2;
    }
    for (Kez_ChainLink *l = Kez_Chain_FirstLink(infoPtr->chain); l != nullptr;
         l = Kez_Chain_NextLink(l)) {
        // The offset points behind the partition's own grid line, while x advances by the whole
        // size, which includes that line. Offsets therefore do not decrease along the chain, which
        // FindPartition relies on to stop early.
        RC(l)->offset = ClampLong(x + infoPtr->ePad);
        x += RC(l)->size;
    }
}

// A placement of the table's widgets: their bindings may also add and
// forget entries (see kezPlacePass.h).
using Placement = KezPlacePass<Kez_TableLayout>;

void UnmapEntry(Kez_TableLayout *tablePtr, TableEntry *entryPtr)
{
    // Maintained geometry is cancelled before the unmap; otherwise Tk could map the widget again
    // when the container moves or is mapped. The unmap may run a script, so PlaceEntry asks
    // placement.Broken() right after this call and does not touch the entry again.
    if (Tk_IsMapped(entryPtr->tkwin)) {
        if (tablePtr->tkwin != Tk_Parent(entryPtr->tkwin)) {
            Tk_UnmaintainGeometry(entryPtr->tkwin, tablePtr->tkwin);
        }
        Tk_UnmapWindow(entryPtr->tkwin);
    }
}

// Places one entry's widget; false when a binding broke the placement.
bool PlaceEntry(const Placement &placement, Kez_TableLayout *tablePtr,
                TableEntry *e, long rightLimit, long bottomLimit)
{
    RowColumn *col = e->column.rcPtr, *row = e->row.rcPtr;
    // The widget starts behind the partition's leading pad, its own leading pad, its border and
    // the editor's entry pad. KezTable_SpanSpace leaves out the partition's part of this, and
    // spanW and spanH below leave out the entry's part.
    long x = (long)col->offset + col->pad.side1 + e->padX.side1 +
             e->borderWidth + tablePtr->eEntryPad;
    long y = (long)row->offset + row->pad.side1 + e->padY.side1 +
             e->borderWidth + tablePtr->eEntryPad;
    // An entry that would begin at or beyond the usable edge is hidden, so a container that is too
    // small shows the first rows and columns.
    if (y >= bottomLimit || x >= rightLimit) {
        UnmapEntry(tablePtr, e);
        return !placement.Broken();
    }
    long extra = 2L * (tablePtr->eEntryPad + e->borderWidth);
    long spanW = KezTable_SpanSpace(&tablePtr->columnInfo, &e->column) -
                 (PadSum(e->padX) + extra);
    long spanH = KezTable_SpanSpace(&tablePtr->rowInfo, &e->row) -
                 (PadSum(e->padY) + extra);
    // EntryReqSize refreshes window-valued limits, so the reads of reqWidth.max and reqHeight.max
    // below see current sizes. These two calls have to stay ahead of them.
    long winW = EntryReqSize(e, true);
    long winH = EntryReqSize(e, false);
    // A widget that is filled, or too big for its span, takes the span's size up to its own
    // maximum. With a span of 100 and a request of 60, filling gives 100, or 80 when the maximum
    // is 80; the remaining 20 are then left to the anchor.
    if (spanW <= winW || (e->fill & KEZ_FILL_X)) {
        winW = (spanW < e->reqWidth.max) ? spanW : e->reqWidth.max;
    }
    if (spanH <= winH || (e->fill & KEZ_FILL_Y)) {
        winH = (spanH < e->reqHeight.max) ? spanH : e->reqHeight.max;
    }
    long dx = (winW < spanW) ? spanW - winW : 0;
    long dy = (winH < spanH) ? spanH - winH : 0;
    long ax, ay;
    KezAnchorOffset(e->anchor, dx, dy, &ax, &ay);
    x += ax;
    y += ay;
    // After anchoring, the widget is cut at the usable edge. A start too close to the edge, or
    // padding wider than the span, can leave less than one pixel, and such a widget is hidden
    // below, since a window needs at least 1 by 1.
    if (winW > rightLimit - x) {
        winW = rightLimit - x;
    }
    if (winH > bottomLimit - y) {
        winH = bottomLimit - y;
    }
    if (winW < 1 || winH < 1) {
        UnmapEntry(tablePtr, e);
        return !placement.Broken();
    }
    e->x = ClampLong(x);
    e->y = ClampLong(y);
    int w = ClampLong(winW), h = ClampLong(winH);
    Tk_Window tkwin = e->tkwin;
    if (tablePtr->tkwin == Tk_Parent(tkwin)) {
        // The geometry is set when it differs from the present one, which spares the widget
        // needless ConfigureNotify events during arranges that change nothing.
        if (e->x != Tk_X(tkwin) || e->y != Tk_Y(tkwin) ||
            w != Tk_Width(tkwin) || h != Tk_Height(tkwin)) {
            Tk_MoveResizeWindow(tkwin, e->x, e->y, w, h);
            // The move may have run a binding that destroyed the entry or its window, so neither
            // is used again before this check.
            if (placement.Broken()) {
                return false;
            }
        }
        if (!Tk_IsMapped(tkwin)) {
            Tk_MapWindow(tkwin);
        }
    } else {
        // For a container that is not the parent, Tk translates the coordinates, keeps the widget
        // in step when the windows between them move, and takes care of mapping it.
        Tk_MaintainGeometry(tkwin, tablePtr->tkwin, e->x, e->y, w, h);
    }
    return !placement.Broken();
}

void PlaceTable(Kez_TableLayout *tablePtr)
{
    Tk_Window tkwin = tablePtr->tkwin;
    int cw = Tk_Width(tkwin), ch = Tk_Height(tkwin);
    // Remembered for ContainerEventProc, which compares them with the window's size and ignores
    // ConfigureNotify events that bring no new one, such as a plain move.
    tablePtr->containerWidth = To16(cw);
    tablePtr->containerHeight = To16(ch);
    int border = Tk_InternalBorderLeft(tkwin) + tablePtr->eTablePad;
    PlaceAxis(&tablePtr->columnInfo, tablePtr->padX, border, cw);
    PlaceAxis(&tablePtr->rowInfo, tablePtr->padY, border, ch);
    // The usable area ends before the trailing padding and the border: a width of 200 with side2 =
    // 5 and a border of 2 gives a right limit of 193.
    long rightLimit = (long)cw - (tablePtr->padX.side2 + border);
    long bottomLimit = (long)ch - (tablePtr->padY.side2 + border);
    // Widgets added later stack above earlier ones: moving them first
    // spares the server most exposures of the windows below.  Each entry's
    // geometry is the same in either order.
    Placement placement(tablePtr);
    for (Kez_ChainLink *l = Kez_Chain_LastLink(tablePtr->chain); l != nullptr;
         l = Kez_Chain_PrevLink(l)) {
        if (!PlaceEntry(placement, tablePtr,
                        (TableEntry *)Kez_Chain_GetValue(l), rightLimit,
                        bottomLimit)) {
            // The entries changed under the placement: lay them out anew.
            if (tablePtr->tkwin != nullptr) {
                RequestLayout(tablePtr);
            }
            return;
        }
    }
}

void ArrangeTable(ClientData clientData)
{
    Kez_TableLayout *tablePtr = (Kez_TableLayout *)clientData;
    // Placing widgets can run scripts that destroy the container. The hold keeps the record
    // readable until the matching Tcl_Release, so each return below has to release it first.
    Tcl_Preserve(tablePtr);
    // Cleared before the work starts, so that a request made during the arrange queues a new
    // callback instead of being taken for one already queued.
    tablePtr->flags &= ~KEZ_TABLE_ARRANGE_PENDING;
    tablePtr->eTablePad = tablePtr->eEntryPad = 0;
    tablePtr->columnInfo.ePad = tablePtr->rowInfo.ePad = 0;
    // The four values were set to 0 just above and are copied from the editor on each run, so
    // attaching or removing an editor shows at the next arrange.
    if (tablePtr->editor != nullptr) {
        tablePtr->eTablePad = tablePtr->editor->gridLineWidth;
        tablePtr->columnInfo.ePad = tablePtr->rowInfo.ePad =
            tablePtr->editor->gridLineWidth;
        tablePtr->eEntryPad = tablePtr->editor->cavityPad;
    }
    // A table with no entries requests nothing, so the container keeps the size it last asked for.
    if (Kez_Chain_GetLength(tablePtr->chain) == 0 || tablePtr->tkwin == nullptr) {
        Tcl_Release(tablePtr);
        return;
    }
    Tk_Window tkwin = tablePtr->tkwin;
    // Without this flag the normal sizes and the partitions are those of the last layout, and the
    // run goes on to fit them to the container.
    if (tablePtr->flags & KEZ_TABLE_REQUEST_LAYOUT) {
        tablePtr->flags &= ~(KEZ_TABLE_ARRANGE_PENDING | KEZ_TABLE_REQUEST_LAYOUT);
        long width = LayoutPartitions(tablePtr, &tablePtr->columnInfo);
        long height = LayoutPartitions(tablePtr, &tablePtr->rowInfo);
        // The placement adds the axis's closing grid line: so does the
        // size asked of the container, or an editor's grid would not fit.
        int border = tablePtr->eTablePad + Tk_InternalBorderLeft(tkwin);
        tablePtr->normalWidth =
            To16(BoundedSize(width, &tablePtr->reqWidth, true) +
                 PadSum(tablePtr->padX) + 2L * border +
                 tablePtr->columnInfo.ePad);
        tablePtr->normalHeight =
            To16(BoundedSize(height, &tablePtr->reqHeight, false) +
                 PadSum(tablePtr->padY) + 2L * border +
                 tablePtr->rowInfo.ePad);
    }
    // The container is asked for the new size first and the placement is put off to another idle
    // call, when its actual size may have changed. On that run the request equals the normal size,
    // so placement goes ahead even if the parent granted less. With propagation off the
    // container's own request is left as it is.
    if (tablePtr->propagate &&
        (tablePtr->normalWidth != Tk_ReqWidth(tkwin) ||
         tablePtr->normalHeight != Tk_ReqHeight(tkwin))) {
        Tk_GeometryRequest(tkwin, tablePtr->normalWidth, tablePtr->normalHeight);
        RequestArrange(tablePtr);
        Tcl_Release(tablePtr);
        return;
    }
    PlaceTable(tablePtr);
    // Drawn last because the editor shows the offsets just set. The pointer is read again after
    // PlaceTable, since a binding may have torn the table down, which sets it to null.
    if (tablePtr->editor != nullptr) {
        tablePtr->editor->drawProc(tablePtr->editor);
    }
    Tcl_Release(tablePtr);
}

// ---------------------------------------------------------------------------
// Tables.

void ContainerEventProc(ClientData clientData, XEvent *eventPtr);

void InitPartitionInfo(PartitionInfo *infoPtr, Kez_Uid type,
                       Kez_ConfigSpec *specs)
{
    infoPtr->type = type;
    infoPtr->chain = Kez_Chain_Create();
    infoPtr->bins = Kez_List_Create(KEZ_ONE_WORD_KEYS);
    infoPtr->configSpecs = specs;
    infoPtr->ePad = 0;
}

Kez_TableLayout *CreateTable(TableRegistry *registryPtr, Tcl_Interp *interp,
                             Tk_Window tkwin)
{
    // Zeroed memory supplies the state that is not set below: no editor, no flags, no padding and
    // epochs at 0.
    Kez_TableLayout *tablePtr =
        (Kez_TableLayout *)Kez_AssertCalloc(1, sizeof(Kez_TableLayout));
    tablePtr->tkwin = tkwin;
    tablePtr->interp = interp;
    tablePtr->chain = Kez_Chain_Create();
    Kez_InitHashTable(&tablePtr->entryTable, KEZ_ONE_WORD_KEYS);
    tablePtr->propagate = 1;
    InitLimits(&tablePtr->reqWidth);
    InitLimits(&tablePtr->reqHeight);
    InitPartitionInfo(&tablePtr->columnInfo, columnUid, columnSpecs);
    InitPartitionInfo(&tablePtr->rowInfo, rowUid, rowSpecs);
    tablePtr->arrangeProc = ArrangeTable;
    tablePtr->registryPtr = registryPtr;
    int isNew;
    // The registry is keyed by the container's window, so a window holds one table at most;
    // ContainerForm looks there before it creates one.
    tablePtr->hashPtr = Kez_CreateHashEntry(&registryPtr->tableTable,
                                            (const char *)tkwin, &isNew);
    Kez_SetHashValue(tablePtr->hashPtr, tablePtr);
    Tk_CreateEventHandler(tkwin, StructureNotifyMask, ContainerEventProc,
                          tablePtr);
    return tablePtr;
}

void FreeAxis(PartitionInfo *infoPtr)
{
    FreeBins(infoPtr->bins);
    infoPtr->bins = nullptr;
    // FreePartition deletes the link, so the loop takes the first one anew until the chain is
    // empty.
    while (Kez_Chain_GetLength(infoPtr->chain) > 0) {
        FreePartition(infoPtr, RC(Kez_Chain_FirstLink(infoPtr->chain)));
    }
    Kez_Chain_Destroy(infoPtr->chain);
    infoPtr->chain = nullptr;
}

// Runs through Tcl_EventuallyFree, when no Tcl_Preserve holds the record any more. TearDownTable
// has destroyed the entries by then, so nothing is left that points to the partitions freed here.
void FreeTable(char *data)
{
    Kez_TableLayout *tablePtr = (Kez_TableLayout *)data;
    FreeAxis(&tablePtr->rowInfo);
    FreeAxis(&tablePtr->columnInfo);
    Kez_DeleteHashTable(&tablePtr->entryTable);
    Kez_Chain_Destroy(tablePtr->chain);
    ResetTableLimits(&tablePtr->reqWidth);
    ResetTableLimits(&tablePtr->reqHeight);
    Kez_Free(tablePtr);
}

// Releases the editor, every entry and the registry entry; the record is
// freed once no arrange holds it.
void TearDownTable(Kez_TableLayout *tablePtr)
{
    if (tablePtr->editor != nullptr) {
        TableEditorBase *editorPtr = tablePtr->editor;
        // The editor is let go while the table is still whole, and the pointer is cleared so that
        // an arrange still in progress does not draw with it.
        editorPtr->releaseProc(editorPtr);
        tablePtr->editor = nullptr;
    }
    // A queued callback would otherwise run after the record is freed. The procedure and data have
    // to be those that RequestArrange used.
    if (tablePtr->flags & KEZ_TABLE_ARRANGE_PENDING) {
        Tcl_CancelIdleCall(tablePtr->arrangeProc, tablePtr);
        tablePtr->flags &= ~KEZ_TABLE_ARRANGE_PENDING;
    }
    // Taken off before the entries go: unmapping their widgets can run a script that destroys the
    // container, and its DestroyNotify would start this teardown a second time.
    Tk_DeleteEventHandler(tablePtr->tkwin, StructureNotifyMask,
                          ContainerEventProc, tablePtr);
    // Reads the first entry anew each time round, since destroying one may make a binding forget
    // others.
    while (Kez_Chain_GetLength(tablePtr->chain) > 0) {
        TableEntry *entryPtr =
            (TableEntry *)Kez_Chain_GetValue(Kez_Chain_FirstLink(tablePtr->chain));
        DestroyEntry(entryPtr);
    }
    // The pointer is null when RegistryDeleteProc is walking the registry; the hash table is then
    // left untouched.
    if (tablePtr->hashPtr != nullptr) {
        Kez_DeleteHashEntry(&tablePtr->registryPtr->tableTable,
                            tablePtr->hashPtr);
        tablePtr->hashPtr = nullptr;
    }
    // From here on a null tkwin tells code that still holds the record that the table is gone. It
    // is set after the entries are destroyed because DestroyEntry needs the window to release the
    // container and to cancel maintained geometry.
    tablePtr->tkwin = nullptr;
    Tcl_EventuallyFree(tablePtr, FreeTable);
}

void ContainerEventProc(ClientData clientData, XEvent *eventPtr)
{
    Kez_TableLayout *tablePtr = (Kez_TableLayout *)clientData;
    if (eventPtr->type == ConfigureNotify) {
        if (tablePtr->containerWidth != Tk_Width(tablePtr->tkwin) ||
            tablePtr->containerHeight != Tk_Height(tablePtr->tkwin)) {
            RequestArrange(tablePtr);
        }
    } else if (eventPtr->type == DestroyNotify) {
        TearDownTable(tablePtr);
    }
}

void RegistryDeleteProc(ClientData clientData, Tcl_Interp *)
{
    TableRegistry *registryPtr = (TableRegistry *)clientData;
    Kez_HashSearch search;
    for (Kez_HashEntry *hPtr =
             Kez_FirstHashEntry(&registryPtr->tableTable, &search);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&search)) {
        Kez_TableLayout *tablePtr = (Kez_TableLayout *)Kez_GetHashValue(hPtr);
        // With hashPtr cleared, TearDownTable does not delete hash entries under the running
        // search; the hash table is deleted as a whole after the loop.
        tablePtr->hashPtr = nullptr;
        TearDownTable(tablePtr);
    }
    Kez_DeleteHashTable(&registryPtr->tableTable);
    Kez_Free(registryPtr);
}

// ---------------------------------------------------------------------------
// Lookups used by the command.

// The entry of the widget named by OBJPTR in any table of the registry.
TableEntry *FindAnyEntry(TableRegistry *registryPtr, Tk_Window tkwin)
{
    // Tries the tables one after another. The first hit is enough, because Tk_ManageGeometry
    // leaves a widget with a single manager.
    Kez_HashSearch search;
    for (Kez_HashEntry *hPtr =
             Kez_FirstHashEntry(&registryPtr->tableTable, &search);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&search)) {
        TableEntry *entryPtr =
            FindEntry((Kez_TableLayout *)Kez_GetHashValue(hPtr), tkwin);
        if (entryPtr != nullptr) {
            return entryPtr;
        }
    }
    return nullptr;
}

int GetManagedEntry(Tcl_Interp *interp, TableRegistry *registryPtr,
                    Tcl_Obj *objPtr, TableEntry **entryPtrPtr)
{
    Tk_Window tkwin =
        Tk_NameToWindow(interp, Tcl_GetString(objPtr), registryPtr->tkMain);
    if (tkwin == nullptr) {
        return TCL_ERROR;
    }
    TableEntry *entryPtr = FindAnyEntry(registryPtr, tkwin);
    if (entryPtr == nullptr) {
        SetError(interp, std::string("\"") + Tcl_GetString(objPtr) +
                             "\" is not managed by any table");
        return TCL_ERROR;
    }
    *entryPtrPtr = entryPtr;
    return TCL_OK;
}

// The entry of a widget that must belong to TABLEPTR.
int GetTableEntry(Tcl_Interp *interp, Kez_TableLayout *tablePtr,
                  Tcl_Obj *objPtr, TableEntry **entryPtrPtr)
{
    TableEntry *entryPtr;
    // The search covers the whole registry, so a widget held by another table is reported as not
    // belonging here, and not as unmanaged.
    if (GetManagedEntry(interp, tablePtr->registryPtr, objPtr, &entryPtr) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    if (entryPtr->tablePtr != tablePtr) {
        SetError(interp, std::string("widget  \"") + Tcl_GetString(objPtr) +
                             "\" does not belong to table \"" +
                             Tk_PathName(tablePtr->tkwin) + "\"");
        return TCL_ERROR;
    }
    *entryPtrPtr = entryPtr;
    return TCL_OK;
}

bool StartsWithDash(Tcl_Obj *objPtr)
{
    return Tcl_GetString(objPtr)[0] == '-';
}

// Index of the first word at or after START that begins with "-".
int FirstOption(int start, int objc, Tcl_Obj *const *objv)
{
    // Returns OBJC when no option follows, so that the callers' count of option words becomes 0.
    int i = start;
    while (i < objc && !StartsWithDash(objv[i])) {
        i++;
    }
    return i;
}

// Describes (NOPTS 0 or 1) or configures a record with SPECS.
int ConfigureRecord(Tcl_Interp *interp, Tk_Window tkwin, Kez_ConfigSpec *specs,
                    char *record, int nOpts, Tcl_Obj *const *opts)
{
    if (nOpts == 0) {
        return Kez_ConfigureInfoFromObj(interp, tkwin, specs, record, nullptr,
                                        KEZ_OPT_OBJV_ONLY);
    }
    if (nOpts == 1) {
        return Kez_ConfigureInfoFromObj(interp, tkwin, specs, record, opts[0],
                                        KEZ_OPT_OBJV_ONLY);
    }
    return Kez_ConfigureWidgetFromObj(interp, tkwin, specs, nOpts, opts,
                                      record, KEZ_OPT_OBJV_ONLY);
}

// Evaluates one part of a cell index as an expression, within 0..65535.
int GetCellPart(Tcl_Interp *interp, const std::string &text, long *valuePtr)
{
    Tcl_Obj *objPtr = Tcl_NewStringObj(text.c_str(), (int)text.size());
    // The reference keeps the object alive while Tcl evaluates it, and dropping it afterwards
    // frees it. Text such as "1+1" is accepted as well as a plain number; the range is tested by
    // ParseCellIndex and ParsePosition, not here.
    Tcl_IncrRefCount(objPtr);
    int code = Tcl_ExprLongObj(interp, objPtr, valuePtr);
    Tcl_DecrRefCount(objPtr);
    return code;
}

int ParseCellIndex(Tcl_Interp *interp, Tcl_Obj *objPtr, long *rowPtr,
                   long *colPtr)
{
    const char *s = Tcl_GetString(objPtr);
    // "2,3" means row 2, column 3. The text is split at the first comma, so the row expression
    // cannot contain one itself.
    const char *comma = strchr(s, ',');
    if (comma == nullptr) {
        SetError(interp, std::string("bad index \"") + s +
                             "\": should be \"row,column\"");
        return TCL_ERROR;
    }
    long row, col;
    if (GetCellPart(interp, std::string(s, (size_t)(comma - s)), &row) !=
            TCL_OK ||
        GetCellPart(interp, comma + 1, &col) != TCL_OK) {
        return TCL_ERROR;
    }
    // Checked against the fixed maximum and not against the present table, since ContainerForm
    // creates the partitions an index calls for. The test is done on the long values, which makes
    // the later casts to int exact.
    if (row < 0 || row >= KEZ_TABLE_MAX_PARTITIONS) {
        SetError(interp, std::string("bad index \"") + s +
                             "\": row is out of range");
        return TCL_ERROR;
    }
    if (col < 0 || col >= KEZ_TABLE_MAX_PARTITIONS) {
        SetError(interp, std::string("bad index \"") + s +
                             "\": column is out of range");
        return TCL_ERROR;
    }
    *rowPtr = row;
    *colPtr = col;
    return TCL_OK;
}

// True when FIRST + SPAN - 1 is a partition an axis can hold.
bool SpanFits(long first, long span)
{
    // With a maximum of 65536, a first index of 65535 fits a span of 1 and no more. Spans below 1
    // are refused, which also keeps the last partition from lying before the first.
    return span >= 1 && first + span <= KEZ_TABLE_MAX_PARTITIONS;
}

// The container must be the widget's parent or lie below it without a
// toplevel between; the widget may not be a toplevel or hold the container.
bool CanManage(Tk_Window container, Tk_Window widget)
{
    if (Tk_IsTopLevel(widget)) {
        return false;
    }
    // Refuses the container itself and its ancestors, which would otherwise be placed inside
    // themselves.
    for (Tk_Window w = container; w != nullptr; w = Tk_Parent(w)) {
        if (w == widget) {
            return false;
        }
    }
    Tk_Window parent = Tk_Parent(widget);
    // Climbs from the container to the widget's parent. For a container .f.g and a widget .f.w the
    // parent .f is reached after one step. Meeting a toplevel or the end of the hierarchy first
    // means that the container does not lie below the parent within one toplevel.
    for (Tk_Window w = container; w != parent; w = Tk_Parent(w)) {
        if (w == nullptr || Tk_IsTopLevel(w)) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// The container form: table CONTAINER ?option value ...? ?WIDGET-GROUP ...?

int ContainerForm(TableRegistry *registryPtr, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const *objv)
{
    Kez_TableLayout *tablePtr;
    // Looked up without an interpreter, because a window that has no table yet is no error here.
    // The path is then resolved again with the interpreter, so that a bad name leaves Tk's message
    // as the result.
    if (Kez_GetTableFromObj(registryPtr, nullptr, objv[1], &tablePtr) != 0) {
        Tk_Window tkwin = Tk_NameToWindow(interp, Tcl_GetString(objv[1]),
                                          registryPtr->tkMain);
        if (tkwin == nullptr) {
            return TCL_ERROR;
        }
        tablePtr = CreateTable(registryPtr, interp, tkwin);
    }
    int i = 2;
    // Table options come in pairs before the first widget. An option without a value at the very
    // end pushes i one past objc, hence the clamp, which leaves the odd word for the option code
    // to deal with.
    while (i < objc && StartsWithDash(objv[i])) {
        i += 2;
    }
    if (i > objc) {
        i = objc;
    }
    // A single option word and nothing after it is a query for that option, not a setting.
    if (objc == 3 && i == 3) {
        return Kez_ConfigureInfoFromObj(interp, tablePtr->tkwin, tableSpecs,
                                        (char *)tablePtr, objv[2],
                                        KEZ_OPT_OBJV_ONLY);
    }
    if (i > 2) {
        if (Kez_ConfigureWidgetFromObj(interp, tablePtr->tkwin, tableSpecs,
                                       i - 2, objv + 2, (char *)tablePtr,
                                       KEZ_OPT_OBJV_ONLY) != TCL_OK) {
            return TCL_ERROR;
        }
        RequestLayout(tablePtr);
    }
    // Read once before the loop, so widgets given without an index land side by side in one new
    // row below the present ones. In a table with 2 rows, ".a .b" go to 2,0 and 2,1.
    long startRows = NumPartitions(&tablePtr->rowInfo);
    long lastColumn = -1;
    Tk_Window container = tablePtr->tkwin;
    while (i < objc) {
        Tcl_Obj *widgetObj, *indexObj = nullptr;
        // The index may stand on either side of the path: "0,1 .a" and ".a 0,1" mean the same. A
        // word after a path that starts with neither a dash nor a dot is taken as its index.
        if (Tcl_GetString(objv[i])[0] == '.') {
            widgetObj = objv[i++];
            if (i < objc && !StartsWithDash(objv[i]) &&
                Tcl_GetString(objv[i])[0] != '.') {
                indexObj = objv[i++];
            }
        } else {
            indexObj = objv[i++];
            if (i >= objc) {
                SetError(interp, std::string("missing widget pathname after \"") +
                                     Tcl_GetString(indexObj) + "\"");
                return TCL_ERROR;
            }
            widgetObj = objv[i++];
        }
        int first = i;
        while (i < objc && StartsWithDash(objv[i])) {
            i += 2;
        }
        if (i > objc) {
            i = objc;
        }
        long row = startRows, col = lastColumn + 1;
        if (indexObj != nullptr &&
            ParseCellIndex(interp, indexObj, &row, &col) != TCL_OK) {
            return TCL_ERROR;
        }
        // Reached when the widget before sits in the last possible column and this one has no
        // index of its own.
        if (col >= KEZ_TABLE_MAX_PARTITIONS) {
            SetError(interp, std::string("bad span specified for \"") +
                                 Tcl_GetString(widgetObj) + "\"");
            return TCL_ERROR;
        }
        const char *path = Tcl_GetString(widgetObj);
        Tk_Window tkwin = Tk_NameToWindow(interp, path, container);
        if (tkwin == nullptr) {
            return TCL_ERROR;
        }
        // A widget that is already in this table keeps its entry and present options; below it is
        // reconfigured with the new ones and moved to the cell worked out above.
        TableEntry *entryPtr = FindEntry(tablePtr, tkwin);
        if (entryPtr == nullptr) {
            if (!CanManage(container, tkwin)) {
                SetError(interp, std::string("can't manage \"") + path +
                                     "\" in table \"" +
                                     Tk_PathName(container) + "\"");
                return TCL_ERROR;
            }
            // A table takes its container's manager name while it has
            // entries, as Tk's own managers do.
            if (!KezClaimContainer(interp, container, "table")) {
                return TCL_ERROR;
            }
            entryPtr = CreateEntry(tablePtr, tkwin);
        }
        // An error is not returned at once: options before the bad one may already be stored, a
        // span among them, and an entry that is in the chain must have its partitions and bins
        // before the next layout reads it.
        int code = Kez_ConfigureWidgetFromObj(
            interp, tkwin, entrySpecs, i - first, objv + first,
            (char *)entryPtr, KEZ_OPT_OBJV_ONLY);
        // Has to come before MakePartition, which creates as many partitions as it is asked for
        // without testing the limit. Such an entry is destroyed even if it was in the table before
        // this command.
        if (!SpanFits(row, entryPtr->row.span) ||
            !SpanFits(col, entryPtr->column.span)) {
            DestroyEntry(entryPtr);
            RequestLayout(tablePtr);
            SetError(interp, std::string("bad span specified for \"") + path +
                                 "\"");
            return TCL_ERROR;
        }
        // The last partition of each span is created first; the first one then exists as well,
        // because MakePartition fills the gap.
        MakePartition(&tablePtr->columnInfo,
                      (int)(col + entryPtr->column.span - 1));
        MakePartition(&tablePtr->rowInfo, (int)(row + entryPtr->row.span - 1));
        entryPtr->column.rcPtr = GetPartition(&tablePtr->columnInfo, (int)col);
        entryPtr->row.rcPtr = GetPartition(&tablePtr->rowInfo, (int)row);
        BinEntry(tablePtr, entryPtr);
        if (code != TCL_OK) {
            RequestLayout(tablePtr);
            return TCL_ERROR;
        }
        // Moves on one column from this widget, also when its own index was explicit: after a
        // widget at "0,3", the next one without an index goes to column 4 of the new row.
        lastColumn = col;
    }
    RequestLayout(tablePtr);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(Tk_PathName(container), -1));
    return TCL_OK;
}

// ---------------------------------------------------------------------------
// Operations.

#define TABLE_OP_ARGS                                                          \
    TableRegistry *registryPtr, Tcl_Interp *interp, int objc,                  \
        Tcl_Obj *const *objv
typedef int(TableOpProc)(TABLE_OP_ARGS);

// Turns the 0 or 1 of Kez_GetTableFromObj into Tcl result codes, with the message left in the
// interpreter.
int GetTable(TableRegistry *registryPtr, Tcl_Interp *interp, Tcl_Obj *objPtr,
             Kez_TableLayout **tablePtrPtr)
{
    return (Kez_GetTableFromObj(registryPtr, interp, objPtr, tablePtrPtr) == 0)
               ? TCL_OK
               : TCL_ERROR;
}

int ArrangeOp(TABLE_OP_ARGS)
{
    (void)objc;
    Kez_TableLayout *tablePtr;
    if (GetTable(registryPtr, interp, objv[2], &tablePtr) != TCL_OK) {
        return TCL_ERROR;
    }
    // The arrange runs right away, so the queued one is dropped to avoid doing the work twice;
    // ArrangeTable clears the pending flag itself. The layout flag is forced so that the sizes are
    // computed afresh.
    if (tablePtr->flags & KEZ_TABLE_ARRANGE_PENDING) {
        Tcl_CancelIdleCall(tablePtr->arrangeProc, tablePtr);
    }
    tablePtr->flags |= KEZ_TABLE_REQUEST_LAYOUT;
    ArrangeTable(tablePtr);
    return TCL_OK;
}

PartitionInfo *AxisOfLetter(Kez_TableLayout *tablePtr, char c)
{
    if (c == 'r' || c == 'R') {
        return &tablePtr->rowInfo;
    }
    if (c == 'c' || c == 'C') {
        return &tablePtr->columnInfo;
    }
    return nullptr;
}

int CgetOp(TABLE_OP_ARGS)
{
    Kez_TableLayout *tablePtr;
    if (GetTable(registryPtr, interp, objv[2], &tablePtr) != TCL_OK) {
        return TCL_ERROR;
    }
    // Four words carry no item, so the option is one of the table's own.
    if (objc == 4) {
        return Kez_ConfigureValueFromObj(interp, tablePtr->tkwin, tableSpecs,
                                         (char *)tablePtr, objv[3],
                                         KEZ_OPT_OBJV_ONLY);
    }
    int length;
    const char *item = Tcl_GetStringFromObj(objv[3], &length);
    if (item[0] == '.') {
        TableEntry *entryPtr;
        if (GetTableEntry(interp, tablePtr, objv[3], &entryPtr) != TCL_OK) {
            return TCL_ERROR;
        }
        return Kez_ConfigureValueFromObj(interp, entryPtr->tkwin, entrySpecs,
                                         (char *)entryPtr, objv[4],
                                         KEZ_OPT_OBJV_ONLY);
    }
    // Tested before the axis letters. Here "c" and "cont" mean the container, while "c0" is no
    // prefix of the word and falls through to the columns.
    if (item[0] == 'c' && IsPrefixOf(item, (size_t)length, "container")) {
        return Kez_ConfigureValueFromObj(interp, tablePtr->tkwin, tableSpecs,
                                         (char *)tablePtr, objv[4],
                                         KEZ_OPT_OBJV_ONLY);
    }
    PartitionInfo *infoPtr = AxisOfLetter(tablePtr, item[0]);
    if (infoPtr == nullptr) {
        SetError(interp, std::string("bad index \"") + item +
                             "\": must start with \"r\" or \"c\"");
        return TCL_ERROR;
    }
    int n;
    if (Tcl_GetInt(interp, item + 1, &n) != TCL_OK) {
        return TCL_ERROR;
    }
    // GetPartition does not create, so asking about a partition that is not there is an error and
    // leaves the table as it was, in contrast to RcCgetOp.
    RowColumn *rcPtr = GetPartition(infoPtr, n);
    if (rcPtr == nullptr) {
        SetError(interp, std::string("bad ") + AxisName(infoPtr) +
                             " index \"" + item + "\"");
        return TCL_ERROR;
    }
    return Kez_ConfigureValueFromObj(interp, tablePtr->tkwin,
                                     infoPtr->configSpecs, (char *)rcPtr,
                                     objv[4], KEZ_OPT_OBJV_ONLY);
}

void AppendResultLine(Tcl_Interp *interp, std::string &out, bool &first)
{
    if (!first) {
        out += "\n";
    }
    first = false;
    // Takes over the description the last query left in the interpreter, before the next query
    // replaces it.
    out += Tcl_GetString(Tcl_GetObjResult(interp));
}

// Creates partitions up to the number in ITEM's rest, for configure.
int PartitionFromItem(Tcl_Interp *interp, Kez_TableLayout *tablePtr,
                      PartitionInfo *infoPtr, const char *item,
                      const char *rest, RowColumn **rcPtrPtr)
{
    long n;
    // On an axis with three rows "r5" has the rest "5" and appends rows 3 to 5. A pattern that
    // matched nothing, such as "r*" on an empty axis, is not a number and ends in the error.
    if (Kez_GetLong(nullptr, rest, &n) != TCL_OK || n < 0) {
        SetError(interp, std::string("pattern \"") + item +
                             "\" matches no " + AxisName(infoPtr) +
                             " in table \"" + Tk_PathName(tablePtr->tkwin) +
                             "\"");
        return TCL_ERROR;
    }
    if (n >= KEZ_TABLE_MAX_PARTITIONS) {
        OutOfRangeError(interp, infoPtr, item);
        return TCL_ERROR;
    }
    *rcPtrPtr = MakePartition(infoPtr, (int)n);
    return TCL_OK;
}

// Configures (or describes) the partitions whose "%c%d" or "%d" name
// matches the glob pattern ITEM.
int ConfigurePartitions(Tcl_Interp *interp, Kez_TableLayout *tablePtr,
                        PartitionInfo *infoPtr, const char *item,
                        bool withLetter, int nOpts, Tcl_Obj *const *opts)
{
    char name[32];
    for (Kez_ChainLink *l = Kez_Chain_FirstLink(infoPtr->chain); l != nullptr;
         l = Kez_Chain_NextLink(l)) {
        RowColumn *rcPtr = RC(l);
        if (withLetter) {
            // The letter is copied from ITEM, so "R*" is matched against R0, R1 and so on, and
            // upper and lower case work alike.
            Kez_FormatString(name, sizeof(name), "%c%d", item[0], rcPtr->index);
        } else {
            Kez_FormatString(name, sizeof(name), "%d", rcPtr->index);
        }
        if (!Tcl_StringMatch(name, item)) {
            continue;
        }
        // A query describes the first matching partition and stops, as a further description would
        // replace the first in the result.
        if (nOpts <= 1) {
            return ConfigureRecord(interp, tablePtr->tkwin,
                                   infoPtr->configSpecs, (char *)rcPtr, nOpts,
                                   opts);
        }
        if (ConfigureRecord(interp, tablePtr->tkwin, infoPtr->configSpecs,
                            (char *)rcPtr, nOpts, opts) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

// Builds the names as ConfigurePartitions does. The two have to stay alike, because a count above
// 0 is what sends an item there instead of to the code that creates partitions.
int CountMatches(PartitionInfo *infoPtr, const char *item, bool withLetter)
{
    char name[32];
    int count = 0;
    for (Kez_ChainLink *l = Kez_Chain_FirstLink(infoPtr->chain); l != nullptr;
         l = Kez_Chain_NextLink(l)) {
        if (withLetter) {
            Kez_FormatString(name, sizeof(name), "%c%d", item[0], RC(l)->index);
        } else {
            Kez_FormatString(name, sizeof(name), "%d", RC(l)->index);
        }
        if (Tcl_StringMatch(name, item)) {
            count++;
        }
    }
    return count;
}

int ConfigurePartitionItem(Tcl_Interp *interp, Kez_TableLayout *tablePtr,
                           PartitionInfo *infoPtr, const char *item,
                           bool withLetter, int nOpts, Tcl_Obj *const *opts)
{
    // Existing partitions are tried first, by pattern; an item that matches none is then read as
    // the number of a partition to create.
    if (CountMatches(infoPtr, item, withLetter) > 0) {
        return ConfigurePartitions(interp, tablePtr, infoPtr, item, withLetter,
                                   nOpts, opts);
    }
    RowColumn *rcPtr;
    if (PartitionFromItem(interp, tablePtr, infoPtr, item,
                          withLetter ? item + 1 : item, &rcPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    return ConfigureRecord(interp, tablePtr->tkwin, infoPtr->configSpecs,
                           (char *)rcPtr, nOpts, opts);
}

// Configures an entry; a span the axis can't hold is rolled back.
int ConfigureEntry(Tcl_Interp *interp, TableEntry *entryPtr, int nOpts,
                   Tcl_Obj *const *opts)
{
    // The options are written straight into the entry, so the spans are saved beforehand to have
    // something to go back to.
    int oldRowSpan = entryPtr->row.span, oldColSpan = entryPtr->column.span;
    int code = ConfigureRecord(interp, entryPtr->tkwin, entrySpecs,
                               (char *)entryPtr, nOpts, opts);
    const char *path = Tk_PathName(entryPtr->tkwin);
    // On a bad span both spans are restored, while other options given in the same call keep their
    // new values. A query passes through here too, with unchanged spans that fit.
    if (!SpanFits(entryPtr->column.rcPtr->index, entryPtr->column.span) ||
        entryPtr->column.span > 65535) {
        entryPtr->row.span = oldRowSpan;
        entryPtr->column.span = oldColSpan;
        SetError(interp, std::string("bad column span specified for \"") +
                             path + "\"");
        return TCL_ERROR;
    }
    if (!SpanFits(entryPtr->row.rcPtr->index, entryPtr->row.span) ||
        entryPtr->row.span > 65535) {
        entryPtr->row.span = oldRowSpan;
        entryPtr->column.span = oldColSpan;
        SetError(interp, std::string("bad row span specified for \"") + path +
                             "\"");
        return TCL_ERROR;
    }
    Kez_TableLayout *tablePtr = entryPtr->tablePtr;
    // A wider span may need partitions that do not exist yet, and the bins have to follow the new
    // spans. This is done before CODE is returned, since options ahead of a bad word may already
    // have changed a span.
    if (entryPtr->row.span != oldRowSpan ||
        entryPtr->column.span != oldColSpan) {
        MakePartition(&tablePtr->columnInfo, entryPtr->column.rcPtr->index +
                                                 entryPtr->column.span - 1);
        MakePartition(&tablePtr->rowInfo,
                      entryPtr->row.rcPtr->index + entryPtr->row.span - 1);
        BinEntry(tablePtr, entryPtr);
    }
    return code;
}

int ConfigureOp(TABLE_OP_ARGS)
{
    Kez_TableLayout *tablePtr;
    if (GetTable(registryPtr, interp, objv[2], &tablePtr) != TCL_OK) {
        return TCL_ERROR;
    }
    int optStart = FirstOption(3, objc, objv);
    int nOpts = objc - optStart;
    Tcl_Obj *const *opts = objv + optStart;
    // Without item words the options belong to the table, and no loop is needed.
    if (optStart == 3) {
        int code = ConfigureRecord(interp, tablePtr->tkwin, tableSpecs,
                                   (char *)tablePtr, nOpts, opts);
        RequestLayout(tablePtr);
        return code;
    }
    std::string out;
    bool first = true;
    int code = TCL_OK;
    // Items are handled in order up to the first failure. Those before it keep their changes,
    // which is why the layout is requested below in either case.
    for (int k = 3; k < optStart && code == TCL_OK; k++) {
        int length;
        const char *item = Tcl_GetStringFromObj(objv[k], &length);
        if (item[0] == '.') {
            TableEntry *entryPtr;
            code = GetTableEntry(interp, tablePtr, objv[k], &entryPtr);
            if (code == TCL_OK) {
                code = ConfigureEntry(interp, entryPtr, nOpts, opts);
            }
        } else if (item[0] == 'r' || item[0] == 'R') {
            code = ConfigurePartitionItem(interp, tablePtr, &tablePtr->rowInfo,
                                          item, true, nOpts, opts);
        } else if (item[0] == 'c' && length >= 2 &&
                   IsPrefixOf(item, (size_t)length, "container")) {
            code = ConfigureRecord(interp, tablePtr->tkwin, tableSpecs,
                                   (char *)tablePtr, nOpts, opts);
        } else if (item[0] == 'c' || item[0] == 'C') {
            code = ConfigurePartitionItem(interp, tablePtr,
                                          &tablePtr->columnInfo, item, true,
                                          nOpts, opts);
        } else {
            SetError(interp, std::string("unknown item \"") + item +
                                 "\": should be widget, row or column "
                                 "index, or \"container\"");
            return TCL_ERROR;
        }
        if (code == TCL_OK && nOpts <= 1) {
            AppendResultLine(interp, out, first);
        }
    }
    RequestLayout(tablePtr);
    if (code == TCL_OK) {
        // Delivers the collected descriptions. After a setting the string is empty, which also
        // clears what the individual items left in the result.
        SetError(interp, out);
    }
    return code;
}

// Switches of containers/names.
struct NamesSwitches {
    Tcl_Obj *pattern;
    Tcl_Obj *slave;
};

Kez_SwitchSpec namesSwitches[] = {
    {KEZ_SWITCH_OBJ, "-pattern", "pattern", nullptr,
     offsetof(NamesSwitches, pattern), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-slave", "widget", nullptr,
     offsetof(NamesSwitches, slave), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

int ContainersOp(TABLE_OP_ARGS)
{
    NamesSwitches sw = {nullptr, nullptr};
    if (Kez_ParseSwitches(interp, namesSwitches, objc - 2, objv + 2, &sw, 0) <
        0) {
        Kez_FreeSwitches(namesSwitches, &sw, 0);
        return TCL_ERROR;
    }
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    int code = TCL_OK;
    // With -slave the answer is the container of that one widget, and a -pattern given along with
    // it is not consulted. A widget that no table manages gives an empty list; an unknown path is
    // an error.
    if (sw.slave != nullptr) {
        Tk_Window tkwin = Tk_NameToWindow(interp, Tcl_GetString(sw.slave),
                                          registryPtr->tkMain);
        if (tkwin == nullptr) {
            code = TCL_ERROR;
        } else {
            TableEntry *entryPtr = FindAnyEntry(registryPtr, tkwin);
            if (entryPtr != nullptr) {
                Tcl_ListObjAppendElement(
                    interp, listObj,
                    Tcl_NewStringObj(Tk_PathName(entryPtr->tablePtr->tkwin), -1));
            }
        }
    } else {
        Kez_HashSearch search;
        for (Kez_HashEntry *hPtr =
                 Kez_FirstHashEntry(&registryPtr->tableTable, &search);
             hPtr != nullptr; hPtr = Kez_NextHashEntry(&search)) {
            Kez_TableLayout *tablePtr = (Kez_TableLayout *)Kez_GetHashValue(hPtr);
            const char *name = Tk_PathName(tablePtr->tkwin);
            if (sw.pattern != nullptr &&
                !Tcl_StringMatch(name, Tcl_GetString(sw.pattern))) {
                continue;
            }
            Tcl_ListObjAppendElement(interp, listObj,
                                     Tcl_NewStringObj(name, -1));
        }
    }
    Kez_FreeSwitches(namesSwitches, &sw, 0);
    if (code != TCL_OK) {
        // The list was not handed to the interpreter, so it has to be released here.
        Tcl_DecrRefCount(listObj);
        return code;
    }
    Tcl_SetObjResult(interp, listObj);
    return TCL_OK;
}

// The partition holding coordinate V, walking in order; -1 when none.
int FindPartition(const PartitionInfo *infoPtr, int v)
{
    // A partition covers its offset up to, but not including, offset plus size. With offsets 10
    // and 60 and sizes 50 and 40, 59 gives 0, 60 gives 1, and both 5 and 100 give -1. Positions
    // are those of the last arrange.
    for (Kez_ChainLink *l = Kez_Chain_FirstLink(infoPtr->chain); l != nullptr;
         l = Kez_Chain_NextLink(l)) {
        RowColumn *rc = RC(l);
        if (rc->offset > v) {
            break;
        }
        if (v < (long)rc->offset + rc->size) {
            return rc->index;
        }
    }
    return -1;
}

int FindOp(TABLE_OP_ARGS)
{
    (void)objc;
    Kez_TableLayout *tablePtr;
    if (GetTable(registryPtr, interp, objv[2], &tablePtr) != TCL_OK) {
        return TCL_ERROR;
    }
    int x, y;
    if (Kez_GetPixelsFromObj(interp, tablePtr->tkwin, objv[3], KEZ_PIXELS_ANY,
                             &x) != TCL_OK ||
        Kez_GetPixelsFromObj(interp, tablePtr->tkwin, objv[4], KEZ_PIXELS_ANY,
                             &y) != TCL_OK) {
        return TCL_ERROR;
    }
    int row = FindPartition(&tablePtr->rowInfo, y);
    int col = FindPartition(&tablePtr->columnInfo, x);
    // A point outside the rows or columns leaves an empty result and is no error. The answer lists
    // the row first although the arguments come as x and y.
    if (row < 0 || col < 0) {
        return TCL_OK;
    }
    Tcl_Obj *objs[2] = {Tcl_NewIntObj(row), Tcl_NewIntObj(col)};
    Tcl_SetObjResult(interp, Tcl_NewListObj(2, objs));
    return TCL_OK;
}

int ForgetOp(TABLE_OP_ARGS)
{
    // Each path is resolved when its turn comes, since the scripts run for the ones before may
    // have changed the tables. On an error the widgets already forgotten stay forgotten.
    for (int i = 2; i < objc; i++) {
        TableEntry *entryPtr;
        if (GetManagedEntry(interp, registryPtr, objv[i], &entryPtr) != TCL_OK) {
            return TCL_ERROR;
        }
        // Destroying the entry unmaps its widget last: the <Unmap> binding
        // may run any script.
        RequestLayout(entryPtr->tablePtr);
        DestroyEntry(entryPtr);
    }
    return TCL_OK;
}

// " NAME {side1 side2}" of a layout script, when either side is set.
void AppendPad(std::string &out, const char *name, const Kez_Pad &p)
{
    if (p.side1 != 0 || p.side2 != 0) {
        char buf[128];
        Kez_FormatString(buf, sizeof(buf), " %s {%d %d}", name, p.side1,
                         p.side2);
        out += buf;
    }
}

// " NAME LIMITS" of a layout script, when they are not the initial ones.
void AppendLimits(std::string &out, const char *name,
                  const TableLimits *limitsPtr)
{
    if (!LimitsAreDefault(limitsPtr)) {
        Tcl_Obj *objPtr = PrintTableLimits(limitsPtr);
        // The new object has no references; taking one lets the release below free it once its
        // text is copied.
        Tcl_IncrRefCount(objPtr);
        out += std::string(" ") + name + " ";
        AppendElement(out, Tcl_GetString(objPtr));
        Tcl_DecrRefCount(objPtr);
    }
}

// The entry's line of the layout script.
std::string EntryDescription(TableEntry *e)
{
    // Writes, for example, "0,1  .a -rowspan 2", with the index first, a form that ContainerForm
    // reads back. Options with their initial value are left out, so the values compared here have
    // to match those CreateEntry sets.
    std::string out = "    " + std::to_string(e->row.rcPtr->index) + "," +
                      std::to_string(e->column.rcPtr->index) + "  ";
    AppendElement(out, Tk_PathName(e->tkwin));
    char buf[128];
    auto number = [&](const char *name, int value, int initial) {
        if (value != initial) {
            Kez_FormatString(buf, sizeof(buf), " %s %d", name, value);
            out += buf;
        }
    };
    number("-ipadx", e->ipadX, 0);
    number("-ipady", e->ipadY, 0);
    number("-rowspan", e->row.span, 1);
    number("-columnspan", e->column.span, 1);
    if (e->anchor != TK_ANCHOR_CENTER) {
        out += std::string(" -anchor ") + Tk_NameOfAnchor((Tk_Anchor)e->anchor);
    }
    AppendPad(out, "-padx", e->padX);
    AppendPad(out, "-pady", e->padY);
    if (e->fill != KEZ_FILL_NONE) {
        out += std::string(" -fill ") + Kez_NameOfFill(e->fill);
    }
    if (e->column.control != KEZ_CONTROL_NORMAL) {
        out += " -columncontrol " + NameOfControl(e->column.control);
    }
    if (e->row.control != KEZ_CONTROL_NORMAL) {
        out += " -rowcontrol " + NameOfControl(e->row.control);
    }
    AppendLimits(out, "-reqwidth", &e->reqWidth);
    AppendLimits(out, "-reqheight", &e->reqHeight);
    return out;
}

int InfoOp(TABLE_OP_ARGS)
{
    Kez_TableLayout *tablePtr;
    if (GetTable(registryPtr, interp, objv[2], &tablePtr) != TCL_OK) {
        return TCL_ERROR;
    }
    std::string out;
    for (int i = 3; i < objc; i++) {
        TableEntry *entryPtr;
        if (GetTableEntry(interp, tablePtr, objv[i], &entryPtr) != TCL_OK) {
            return TCL_ERROR;
        }
        // The separator goes before each description but the first, so the result does not end in
        // a newline. An error for a later widget discards what was collected.
        if (i > 3) {
            out += "\n";
        }
        out += EntryDescription(entryPtr);
    }
    SetError(interp, out);
    return TCL_OK;
}

// A partition's options that differ from their initial values.
std::string PartitionOptions(const PartitionInfo *infoPtr, RowColumn *rc)
{
    std::string out;
    char buf[128];
    bool column = IsAxisColumn(infoPtr);
    // Compared with the exact creation value, virgin bit included, so a partition still as
    // NewPartition made it writes no -resize.
    if (rc->resize != (KEZ_RESIZE_BOTH | KEZ_RESIZE_VIRGIN)) {
        out += std::string(" -resize ") + Kez_NameOfResize(rc->resize);
    }
    AppendPad(out, column ? "-padx" : "-pady", rc->pad);
    if (rc->weight != 1.0f) {
        Kez_FormatString(buf, sizeof(buf), " -weight %g", (double)rc->weight);
        out += buf;
    }
    AppendLimits(out, column ? "-width" : "-height", &rc->reqSize);
    return out;
}

std::string TableOptions(Kez_TableLayout *tablePtr)
{
    std::string out;
    AppendPad(out, "-padx", tablePtr->padX);
    AppendPad(out, "-pady", tablePtr->padY);
    if (!tablePtr->propagate) {
        out += " -propagate no";
    }
    AppendLimits(out, "-reqwidth", &tablePtr->reqWidth);
    AppendLimits(out, "-reqheight", &tablePtr->reqHeight);
    return out;
}

int SaveOp(TABLE_OP_ARGS)
{
    (void)objc;
    Kez_TableLayout *tablePtr;
    if (GetTable(registryPtr, interp, objv[2], &tablePtr) != TCL_OK) {
        return TCL_ERROR;
    }
    // The script calls the command by the name under which it was invoked here, quoted as a list
    // element like the path names.
    std::string cmd = Quoted(Tcl_GetString(objv[0]));
    std::string table = Quoted(Tk_PathName(tablePtr->tkwin));
    Kez_DBuffer buffer = Kez_DBuffer_Create();
    auto append = [&](const std::string &s) {
        Kez_DBuffer_AppendString(buffer, s.data(), (int)s.size());
    };
    append("# Table layout\n\n");
    append(cmd + " " + table + " \\\n");
    // The entries form one command, continued over the lines by a backslash; the last entry gets
    // none, which ends the command. Chain order is kept, so a restored table adds its widgets in
    // the same order.
    for (Kez_ChainLink *l = Kez_Chain_FirstLink(tablePtr->chain); l != nullptr;
         l = Kez_Chain_NextLink(l)) {
        append(EntryDescription((TableEntry *)Kez_Chain_GetValue(l)));
        if (Kez_Chain_NextLink(l) != nullptr) {
            append(" \\\n");
        }
    }
    // Partitions with nothing but creation values write no line. They come back on their own when
    // the entries are placed, or when a partition with a higher number is configured.
    for (PartitionInfo *infoPtr : {&tablePtr->rowInfo, &tablePtr->columnInfo}) {
        bool column = IsAxisColumn(infoPtr);
        append(column ? "\n\n# Column configuration options\n\n"
                      : "\n\n# Row configuration options\n\n");
        for (Kez_ChainLink *l = Kez_Chain_FirstLink(infoPtr->chain);
             l != nullptr; l = Kez_Chain_NextLink(l)) {
            std::string opts = PartitionOptions(infoPtr, RC(l));
            if (opts.empty()) {
                continue;
            }
            append(cmd + " configure " + table + " " + (column ? "c" : "r") +
                   std::to_string(RC(l)->index) + " " + opts + "\n");
        }
    }
    std::string opts = TableOptions(tablePtr);
    if (!opts.empty()) {
        append("\n\n# Table configuration options\n\n");
        append(cmd + " configure " + table + " " + opts + "\n");
    }
    Tcl_SetObjResult(interp, Kez_DBuffer_StringObj(buffer));
    Kez_DBuffer_Destroy(buffer);
    return TCL_OK;
}

// A position of the search switches: "rN", "cN" or "row,column"; -1 for
// a coordinate that is not given.
int ParsePosition(Tcl_Interp *interp, Kez_TableLayout *tablePtr,
                  Tcl_Obj *objPtr, long *rowPtr, long *colPtr)
{
    const char *s = Tcl_GetString(objPtr);
    long nRows = NumPartitions(&tablePtr->rowInfo);
    long nCols = NumPartitions(&tablePtr->columnInfo);
    long row = -1, col = -1;
    char c = (char)tolower((unsigned char)s[0]);
    // The comma test sends expressions that merely begin with r or c, such as "round(1.2),0", to
    // the cell form. "r1+1" is the third row, because the rest is evaluated as an expression.
    if ((c == 'r' || c == 'c') && strchr(s, ',') == nullptr) {
        long n;
        if (GetCellPart(interp, s + 1, &n) != TCL_OK) {
            return TCL_ERROR;
        }
        if (c == 'r') {
            if (n < 0 || n >= nRows) {
                SetError(interp, std::string("row index \"") + s +
                                     "\" is out of range");
                return TCL_ERROR;
            }
            row = n;
        } else {
            if (n < 0 || n >= nCols) {
                SetError(interp, std::string("column index \"") + s +
                                     "\" is out of range");
                return TCL_ERROR;
            }
            col = n;
        }
    } else {
        if (ParseCellIndex(interp, objPtr, &row, &col) != TCL_OK) {
            return TCL_ERROR;
        }
        // ParseCellIndex has tested against the fixed maximum; a search position also has to lie
        // on partitions that exist.
        if (row >= nRows || col >= nCols) {
            SetError(interp, std::string("index \"") + s + "\" is out of range");
            return TCL_ERROR;
        }
    }
    *rowPtr = row;
    *colPtr = col;
    return TCL_OK;
}

struct SearchSwitches {
    Tcl_Obj *pattern;
    Tcl_Obj *span;
    Tcl_Obj *start;
};

Kez_SwitchSpec searchSwitches[] = {
    {KEZ_SWITCH_OBJ, "-pattern", "pattern", nullptr,
     offsetof(SearchSwitches, pattern), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-span", "position", nullptr,
     offsetof(SearchSwitches, span), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-start", "position", nullptr,
     offsetof(SearchSwitches, start), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

int SearchOp(TABLE_OP_ARGS)
{
    Kez_TableLayout *tablePtr;
    if (GetTable(registryPtr, interp, objv[2], &tablePtr) != TCL_OK) {
        return TCL_ERROR;
    }
    SearchSwitches sw = {nullptr, nullptr, nullptr};
    long spanRow = -1, spanCol = -1, startRow = -1, startCol = -1;
    int code = TCL_OK;
    // The steps are chained so that the first failure skips the rest and a single place frees the
    // switches. Positions not given keep their -1.
    if (Kez_ParseSwitches(interp, searchSwitches, objc - 3, objv + 3, &sw, 0) <
        0) {
        code = TCL_ERROR;
    } else if (sw.span != nullptr &&
               ParsePosition(interp, tablePtr, sw.span, &spanRow, &spanCol) !=
                   TCL_OK) {
        code = TCL_ERROR;
    } else if (sw.start != nullptr &&
               ParsePosition(interp, tablePtr, sw.start, &startRow,
                             &startCol) != TCL_OK) {
        code = TCL_ERROR;
    }
    if (code != TCL_OK) {
        Kez_FreeSwitches(searchSwitches, &sw, 0);
        return code;
    }
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    for (Kez_ChainLink *l = Kez_Chain_FirstLink(tablePtr->chain); l != nullptr;
         l = Kez_Chain_NextLink(l)) {
        TableEntry *e = (TableEntry *)Kez_Chain_GetValue(l);
        const char *name = Tk_PathName(e->tkwin);
        // An entry has to pass the tests for all the switches that were given; a coordinate of -1
        // excludes nothing. With no switches the whole table is listed, in the order the entries
        // were added.
        if (sw.pattern != nullptr &&
            !Tcl_StringMatch(name, Tcl_GetString(sw.pattern))) {
            continue;
        }
        long r = e->row.rcPtr->index, c = e->column.rcPtr->index;
        if (spanRow >= 0 && (spanRow < r || spanRow > r + e->row.span)) {
            continue;
        }
        if (spanCol >= 0 && (spanCol < c || spanCol > c + e->column.span)) {
            continue;
        }
        // The start has to be the entry's own first row or column, so an entry that merely reaches
        // over the position is left out.
        if (startRow >= 0 && startRow != r) {
            continue;
        }
        if (startCol >= 0 && startCol != c) {
            continue;
        }
        Tcl_ListObjAppendElement(interp, listObj, Tcl_NewStringObj(name, -1));
    }
    Kez_FreeSwitches(searchSwitches, &sw, 0);
    Tcl_SetObjResult(interp, listObj);
    return TCL_OK;
}

// ---------------------------------------------------------------------------
// Row and column operations: objv[1] names the axis.

PartitionInfo *AxisOfOp(Kez_TableLayout *tablePtr, Tcl_Obj *const *objv)
{
    // The word may be abbreviated, but row and column differ in their first letter, so that letter
    // is enough.
    return (Tcl_GetString(objv[1])[0] == 'c') ? &tablePtr->columnInfo
                                              : &tablePtr->rowInfo;
}

// Looks up the table of objv[3] and the operation's axis.
int GetAxis(TableRegistry *registryPtr, Tcl_Interp *interp,
            Tcl_Obj *const *objv, Kez_TableLayout **tablePtrPtr,
            PartitionInfo **infoPtrPtr)
{
    if (GetTable(registryPtr, interp, objv[3], tablePtrPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    *infoPtrPtr = AxisOfOp(*tablePtrPtr, objv);
    return TCL_OK;
}

int RcCgetOp(TABLE_OP_ARGS)
{
    (void)objc;
    Kez_TableLayout *tablePtr;
    PartitionInfo *infoPtr;
    if (GetAxis(registryPtr, interp, objv, &tablePtr, &infoPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    long n;
    if (Kez_GetCountFromObj(interp, objv[4], KEZ_COUNT_NNEG, &n) != TCL_OK) {
        return TCL_ERROR;
    }
    if (n >= KEZ_TABLE_MAX_PARTITIONS) {
        OutOfRangeError(interp, infoPtr, Tcl_GetString(objv[4]));
        return TCL_ERROR;
    }
    // Reading an option of a partition that is not there creates it and those before it: asking
    // for row 7 of a table with 3 rows makes rows 3 to 7, and the answer is a default value.
    RowColumn *rcPtr = MakePartition(infoPtr, (int)n);
    return Kez_ConfigureValueFromObj(interp, tablePtr->tkwin,
                                     infoPtr->configSpecs, (char *)rcPtr,
                                     objv[5], KEZ_OPT_OBJV_ONLY);
}

int RcConfigureOp(TABLE_OP_ARGS)
{
    Kez_TableLayout *tablePtr;
    PartitionInfo *infoPtr;
    if (GetAxis(registryPtr, interp, objv, &tablePtr, &infoPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    int optStart = FirstOption(4, objc, objv);
    int nOpts = objc - optStart;
    Tcl_Obj *const *opts = objv + optStart;
    if (optStart == 4) {
        return TCL_OK;
    }
    // A query takes one index, an integer or "end", that must exist; further indexes before the
    // option are not looked at. Settings go through the loop below, where patterns and new numbers
    // are accepted.
    if (nOpts <= 1) {
        RowColumn *rcPtr;
        if (GetPartitionIndex(interp, infoPtr, objv[4], &rcPtr) != TCL_OK) {
            return TCL_ERROR;
        }
        return ConfigureRecord(interp, tablePtr->tkwin, infoPtr->configSpecs,
                               (char *)rcPtr, nOpts, opts);
    }
    for (int k = 4; k < optStart; k++) {
        const char *item = Tcl_GetString(objv[k]);
        if (ConfigurePartitionItem(interp, tablePtr, infoPtr, item, false,
                                   nOpts, opts) != TCL_OK) {
            // Items before the failing one may have changed sizes already, so the layout is needed
            // on this path as well.
            RequestLayout(tablePtr);
            return TCL_ERROR;
        }
    }
    Tcl_ResetResult(interp);
    RequestLayout(tablePtr);
    return TCL_OK;
}

// Destroys the entries that start in RCPTR on the axis.
// Destroys the entries whose span starts in RCPTR.  Each destruction
// unmaps a widget, whose <Unmap> binding may forget entries, delete
// partitions or destroy the container: false when RCPTR or the table went.
bool DestroyEntriesStartingIn(Kez_TableLayout *tablePtr,
                              PartitionInfo *infoPtr, RowColumn *rcPtr)
{
    // The partition epoch is noted once for the whole walk, as nothing this function does itself
    // changes it; a different value later means that a script added or removed partitions and that
    // RCPTR may be gone.
    const unsigned long partitions = infoPtr->epoch;
    Kez_ChainLink *next;
    for (Kez_ChainLink *l = Kez_Chain_FirstLink(tablePtr->chain); l != nullptr;
         l = next) {
        // Fetched before the entry is destroyed, because its link goes with it.
        next = Kez_Chain_NextLink(l);
        TableEntry *e = (TableEntry *)Kez_Chain_GetValue(l);
        if (SpanOf(e, infoPtr).rcPtr != rcPtr) {
            continue;
        }
        const unsigned long entries = tablePtr->epoch;
        DestroyEntry(e);
        // The record is read after a possible teardown, which works because RcDeleteOp holds it
        // with Tcl_Preserve. The window is tested first: a table that is gone has no use for the
        // epochs.
        if (tablePtr->tkwin == nullptr || infoPtr->epoch != partitions) {
            return false;
        }
        // DestroyEntry adds exactly one. If the epoch was 7 it is 8 now; 9 means that the binding
        // forgot or added another entry, and the walk starts over, which ends because matching
        // entries keep disappearing or the partitions change.
        if (tablePtr->epoch != entries + 1) {
            // Other entries changed: NEXT may be gone; look again.
            next = Kez_Chain_FirstLink(tablePtr->chain);
        }
    }
    return true;
}

int RcDeleteOp(TABLE_OP_ARGS)
{
    Kez_TableLayout *tablePtr;
    PartitionInfo *infoPtr;
    if (GetAxis(registryPtr, interp, objv, &tablePtr, &infoPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    RowColumn *firstPtr, *lastPtr;
    if (GetPartitionIndex(interp, infoPtr, objv[4], &firstPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    lastPtr = firstPtr;
    if (objc > 5 &&
        GetPartitionIndex(interp, infoPtr, objv[5], &lastPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    // A range given backwards deletes nothing and is not an error.
    if (lastPtr->index < firstPtr->index) {
        return TCL_OK;
    }
    // The count is taken before anything is freed; the indexes are not renumbered until the end,
    // and the last partition's record does not survive the loop.
    int count = lastPtr->index - firstPtr->index + 1;
    Kez_ChainLink *l = firstPtr->link;
    Tcl_Preserve(tablePtr);
    for (int i = 0; i < count && l != nullptr; i++) {
        // A binding that changed the partitions leaves the rest alone.
        if (!DestroyEntriesStartingIn(tablePtr, infoPtr, RC(l))) {
            break;
        }
        // Read after the entries are destroyed and before the link is freed. FreePartition raises
        // the epoch, but the next call of DestroyEntriesStartingIn notes the new value at its
        // start.
        Kez_ChainLink *next = Kez_Chain_NextLink(l);
        FreePartition(infoPtr, RC(l));
        l = next;
    }
    // After a teardown the axis has nothing left to renumber. Otherwise this also runs when the
    // loop broke off early, to close the gaps of the partitions already removed.
    if (tablePtr->tkwin != nullptr) {
        RenumberPartitions(infoPtr);
        RequestLayout(tablePtr);
    }
    Tcl_Release(tablePtr);
    return TCL_OK;
}

int RcExtentsOp(TABLE_OP_ARGS)
{
    (void)objc;
    Kez_TableLayout *tablePtr;
    PartitionInfo *infoPtr;
    if (GetAxis(registryPtr, interp, objv, &tablePtr, &infoPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    RowColumn *rcPtr;
    if (GetPartitionIndex(interp, infoPtr, objv[4], &rcPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    PartitionInfo *otherPtr = IsAxisColumn(infoPtr) ? &tablePtr->rowInfo
                                                    : &tablePtr->columnInfo;
    // Makes sure that the other axis has at least one partition, so that its last link below
    // exists even in a table where that axis is still empty.
    RowColumn *firstPtr = MakePartition(otherPtr, 0);
    RowColumn *lastPtr = RC(Kez_Chain_LastLink(otherPtr->chain));
    long along = (long)lastPtr->offset + lastPtr->size - firstPtr->offset;
    long values[4];
    // The answer is x, y, width and height of the band that the partition forms across the table.
    // Positions and sizes are those of the last arrange; a partition created since then still has
    // zeros.
    if (IsAxisColumn(infoPtr)) {
        long total = SumSizes(otherPtr);
        (void)along;
        values[0] = rcPtr->offset;
        values[1] = firstPtr->offset;
        values[2] = rcPtr->size;
        values[3] = total;
    } else {
        values[0] = firstPtr->offset;
        values[1] = rcPtr->offset;
        values[2] = along;
        values[3] = rcPtr->size;
    }
    Tcl_Obj *objs[4];
    for (int i = 0; i < 4; i++) {
        objs[i] = Tcl_NewLongObj(values[i]);
    }
    Tcl_SetObjResult(interp, Tcl_NewListObj(4, objs));
    return TCL_OK;
}

int RcFindOp(TABLE_OP_ARGS)
{
    (void)objc;
    Kez_TableLayout *tablePtr;
    PartitionInfo *infoPtr;
    if (GetAxis(registryPtr, interp, objv, &tablePtr, &infoPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    int x, y;
    if (Kez_GetPixelsFromObj(interp, tablePtr->tkwin, objv[4], KEZ_PIXELS_ANY,
                             &x) != TCL_OK ||
        Kez_GetPixelsFromObj(interp, tablePtr->tkwin, objv[5], KEZ_PIXELS_ANY,
                             &y) != TCL_OK) {
        return TCL_ERROR;
    }
    // Both coordinates have to be valid, but just the one along the axis is used. A miss is
    // reported as -1, where FindOp leaves the result empty.
    int v = IsAxisColumn(infoPtr) ? x : y;
    Tcl_SetObjResult(interp, Tcl_NewIntObj(FindPartition(infoPtr, v)));
    return TCL_OK;
}

int RcInfoOp(TABLE_OP_ARGS)
{
    (void)objc;
    Kez_TableLayout *tablePtr;
    PartitionInfo *infoPtr;
    if (GetAxis(registryPtr, interp, objv, &tablePtr, &infoPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    const char *pattern = Tcl_GetString(objv[4]);
    std::string out;
    for (Kez_ChainLink *l = Kez_Chain_FirstLink(infoPtr->chain); l != nullptr;
         l = Kez_Chain_NextLink(l)) {
        std::string index = std::to_string(RC(l)->index);
        // The pattern is matched against the bare number, so "1*" selects 1 and 10 to 19. A number
        // without options following it is a partition with creation values.
        if (!Tcl_StringMatch(index.c_str(), pattern)) {
            continue;
        }
        out += index + PartitionOptions(infoPtr, RC(l));
        out += (Kez_Chain_NextLink(l) == nullptr) ? "\n" : " \\\n";
    }
    SetError(interp, out);
    return TCL_OK;
}

void CountError(Tcl_Interp *interp, const PartitionInfo *infoPtr,
                Tcl_Obj *countObj)
{
    SetError(interp, std::string("bad count \"") + Tcl_GetString(countObj) +
                         "\": a table holds at most 65536 " +
                         AxisName(infoPtr) + "s");
}

struct InsertSwitches {
    Tcl_Obj *after;
    Tcl_Obj *before;
    Tcl_Obj *count;
};

// Differs from the column table in the name of the count switch alone; both fill the same
// InsertSwitches, so RcInsertOp just picks the table of its axis.
Kez_SwitchSpec rowInsertSwitches[] = {
    {KEZ_SWITCH_OBJ, "-after", "index", nullptr,
     offsetof(InsertSwitches, after), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-before", "index", nullptr,
     offsetof(InsertSwitches, before), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-numrows", "count", nullptr,
     offsetof(InsertSwitches, count), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

Kez_SwitchSpec columnInsertSwitches[] = {
    {KEZ_SWITCH_OBJ, "-after", "index", nullptr,
     offsetof(InsertSwitches, after), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-before", "index", nullptr,
     offsetof(InsertSwitches, before), 0, 0, nullptr},
    {KEZ_SWITCH_OBJ, "-numcolumns", "count", nullptr,
     offsetof(InsertSwitches, count), 0, 0, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// Links COUNT new partitions after AFTERPTR (or before BEFOREPTR, or at
// the end when both are null).
void InsertPartitions(PartitionInfo *infoPtr, long count, RowColumn *afterPtr,
                      RowColumn *beforePtr)
{
    // After a partition, AFTERPTR moves along with each insertion; before one, the new links go in
    // front of the same partition. Either way they end up in one run in order of creation. Entries
    // hold partition pointers and not numbers, so those behind the insertion move along without
    // being touched.
    for (long i = 0; i < count; i++) {
        RowColumn *rcPtr = NewPartition();
        infoPtr->epoch++;
        if (afterPtr != nullptr) {
            Kez_Chain_LinkAfter(infoPtr->chain, rcPtr->link, afterPtr->link);
            afterPtr = rcPtr;
        } else if (beforePtr != nullptr) {
            Kez_Chain_LinkBefore(infoPtr->chain, rcPtr->link, beforePtr->link);
        } else {
            Kez_Chain_LinkAfter(infoPtr->chain, rcPtr->link, nullptr);
        }
    }
    RenumberPartitions(infoPtr);
}

int RcInsertOp(TABLE_OP_ARGS)
{
    Kez_TableLayout *tablePtr;
    PartitionInfo *infoPtr;
    if (GetAxis(registryPtr, interp, objv, &tablePtr, &infoPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    Kez_SwitchSpec *specs =
        IsAxisColumn(infoPtr) ? columnInsertSwitches : rowInsertSwitches;
    InsertSwitches sw = {nullptr, nullptr, nullptr};
    RowColumn *afterPtr = nullptr, *beforePtr = nullptr;
    Tcl_WideInt count = 1;
    int code = TCL_OK;
    if (Kez_ParseSwitches(interp, specs, objc - 4, objv + 4, &sw, 0) < 0) {
        code = TCL_ERROR;
    } else if (sw.after != nullptr &&
               GetPartitionIndex(interp, infoPtr, sw.after, &afterPtr) !=
                   TCL_OK) {
        code = TCL_ERROR;
    } else if (sw.before != nullptr &&
               GetPartitionIndex(interp, infoPtr, sw.before, &beforePtr) !=
                   TCL_OK) {
        code = TCL_ERROR;
    } else if (sw.count != nullptr &&
               Tcl_GetWideIntFromObj(interp, sw.count, &count) != TCL_OK) {
        code = TCL_ERROR;
    } else if (count > 0 &&
               count > KEZ_TABLE_MAX_PARTITIONS - NumPartitions(infoPtr)) {
        CountError(interp, infoPtr, sw.count);
        code = TCL_ERROR;
    }
    // A count of 0 or less is accepted and changes nothing. When both places are given, -after
    // wins.
    if (code == TCL_OK && count > 0) {
        InsertPartitions(infoPtr, (long)count, afterPtr,
                         (afterPtr == nullptr) ? beforePtr : nullptr);
        RequestLayout(tablePtr);
    }
    Kez_FreeSwitches(specs, &sw, 0);
    return code;
}

int RcJoinOp(TABLE_OP_ARGS)
{
    (void)objc;
    Kez_TableLayout *tablePtr;
    PartitionInfo *infoPtr;
    if (GetAxis(registryPtr, interp, objv, &tablePtr, &infoPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    RowColumn *firstPtr, *lastPtr;
    if (GetPartitionIndex(interp, infoPtr, objv[4], &firstPtr) != TCL_OK ||
        GetPartitionIndex(interp, infoPtr, objv[5], &lastPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    long first = firstPtr->index, last = lastPtr->index;
    // Joining a partition with itself or a range given backwards is a successful no-op.
    if (first >= last) {
        return TCL_OK;
    }
    long removed = last - first;
    // Each entry keeps the partitions it spanned that survive; one that
    // starts inside the joined range now starts at FIRST.
    for (Kez_ChainLink *l = Kez_Chain_FirstLink(tablePtr->chain); l != nullptr;
         l = Kez_Chain_NextLink(l)) {
        TableEntry *e = (TableEntry *)Kez_Chain_GetValue(l);
        EntrySpan &s = SpanOf(e, infoPtr);
        // When 1 to 3 are joined, two partitions go. An entry on 0 to 4 ends at 2 and spans 3; one
        // on 3 to 5 starts at 1 now and ends at 3, again 3; one on 2 alone moves to 1. Entries
        // that end at or before 1, or start after 3, keep their span.
        long start = s.rcPtr->index, end = start + s.span - 1;
        if (end <= first || start > last) {
            continue;
        }
        long newStart = (start > first) ? first : start;
        long newEnd = (end > last) ? end - removed : first;
        long span = newEnd - newStart + 1;
        // The pointer is redirected while the old partition still exists; the loop further down
        // frees it.
        if (start > first) {
            s.rcPtr = firstPtr;
        }
        if (span < 1) {
            span = 1;
        }
        if (span != s.span) {
            s.span = (int)span;
            BinAxis(infoPtr, e);
        }
    }
    // FIRSTPTR itself survives with its own options and stands for the joined range, while the
    // options of the removed partitions are lost.
    Kez_ChainLink *l = Kez_Chain_NextLink(firstPtr->link);
    for (long i = 0; i < removed && l != nullptr; i++) {
        Kez_ChainLink *next = Kez_Chain_NextLink(l);
        FreePartition(infoPtr, RC(l));
        l = next;
    }
    RenumberPartitions(infoPtr);
    RequestLayout(tablePtr);
    return TCL_OK;
}

int RcSplitOp(TABLE_OP_ARGS)
{
    Kez_TableLayout *tablePtr;
    PartitionInfo *infoPtr;
    if (GetAxis(registryPtr, interp, objv, &tablePtr, &infoPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    RowColumn *rcPtr;
    if (GetPartitionIndex(interp, infoPtr, objv[4], &rcPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    // Without a count the partition is split in two.
    Tcl_WideInt n = 2;
    if (objc > 5 && Tcl_GetWideIntFromObj(interp, objv[5], &n) != TCL_OK) {
        return TCL_ERROR;
    }
    if (n < 2) {
        SetError(interp, std::string("bad split value \"") +
                             Tcl_GetString(objv[5]) +
                             "\": should be 2 or greater");
        return TCL_ERROR;
    }
    // One part is the partition itself, so N parts need N - 1 new ones. The comparison is done in
    // the wide type, before N is narrowed below.
    if (n - 1 > KEZ_TABLE_MAX_PARTITIONS - NumPartitions(infoPtr)) {
        CountError(interp, infoPtr, objv[5]);
        return TCL_ERROR;
    }
    long index = rcPtr->index;
    for (Kez_ChainLink *l = Kez_Chain_FirstLink(tablePtr->chain); l != nullptr;
         l = Kez_Chain_NextLink(l)) {
        TableEntry *e = (TableEntry *)Kez_Chain_GetValue(l);
        EntrySpan &s = SpanOf(e, infoPtr);
        long start = s.rcPtr->index;
        // Entries that cover the split partition grow with it, so they keep covering the same
        // area. Splitting row 1 into 3 turns an entry on rows 0 and 1 into one on rows 0 to 3; an
        // entry that starts after row 1 just moves down.
        if (start <= index && index < start + s.span) {
            s.span += (int)(n - 1);
            BinAxis(infoPtr, e);
        }
    }
    // The new partitions follow the split one and have creation values; the original keeps its
    // options and its size limits.
    InsertPartitions(infoPtr, (long)(n - 1), rcPtr, nullptr);
    RequestLayout(tablePtr);
    return TCL_OK;
}

// The word counts include the command and the axis, so the 6 of cget stands for objv[0] to
// objv[5]; a maximum of 0 goes with operations that take an open number of words. The procedures
// can index objv up to the minimum given here without testing objc.
const Kez_OpSpec rowOps[] = {
    {"cget", 2, (Kez_Op)RcCgetOp, 6, 6, "tableName rowIndex option"},
    {"configure", 2, (Kez_Op)RcConfigureOp, 5, 0,
     "tableName rowIndex ?option value ... ?"},
    {"delete", 1, (Kez_Op)RcDeleteOp, 5, 6, "tableName firstIndex ?lastIndex?"},
    {"extents", 1, (Kez_Op)RcExtentsOp, 5, 5, "tableName rowIndex"},
    {"find", 1, (Kez_Op)RcFindOp, 6, 6, "tableName x y"},
    {"info", 3, (Kez_Op)RcInfoOp, 5, 5, "tableName rowIndex"},
    {"insert", 3, (Kez_Op)RcInsertOp, 4, 0, "tableName ?switches ...?"},
    {"join", 1, (Kez_Op)RcJoinOp, 6, 6, "tableName firstRow lastRow"},
    {"split", 2, (Kez_Op)RcSplitOp, 5, 6, "tableName rowIndex ?numRows?"},
};

const Kez_OpSpec columnOps[] = {
    {"cget", 2, (Kez_Op)RcCgetOp, 6, 6, "tableName columnIndex option"},
    {"configure", 2, (Kez_Op)RcConfigureOp, 4, 0,
     "tableName columnIndex ?option value ... ?"},
    {"delete", 1, (Kez_Op)RcDeleteOp, 5, 6, "tableName firstIndex ?lastIndex?"},
    {"extents", 1, (Kez_Op)RcExtentsOp, 5, 5, "tableName columnIndex"},
    {"find", 1, (Kez_Op)RcFindOp, 6, 6, "tableName x y"},
    {"info", 3, (Kez_Op)RcInfoOp, 5, 5, "tableName columnIndex"},
    {"insert", 3, (Kez_Op)RcInsertOp, 4, 0, "tableName ?switches ...?"},
    {"join", 1, (Kez_Op)RcJoinOp, 6, 6, "tableName firstColumn lastColumn"},
    {"split", 2, (Kez_Op)RcSplitOp, 5, 6,
     "tableName columnIndex ?numColumns?"},
};

// The array's length is deduced, so it cannot drift from the table. The 2 is the position of the
// operation's name, behind the command and the axis. Procedures are cast back to their real type
// before the call and must therefore have the TABLE_OP_ARGS signature.
template <size_t N>
int DispatchAxisOp(const Kez_OpSpec (&ops)[N], TABLE_OP_ARGS)
{
    Kez_Op proc = Kez_GetOpFromObj(interp, (int)N, ops, 2, objc, objv, 0);
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    return ((TableOpProc *)proc)(registryPtr, interp, objc, objv);
}

int RowOp(TABLE_OP_ARGS)
{
    return DispatchAxisOp(rowOps, registryPtr, interp, objc, objv);
}

int ColumnOp(TABLE_OP_ARGS)
{
    return DispatchAxisOp(columnOps, registryPtr, interp, objc, objv);
}

// "names" is a second name for the containers operation. The row and column rows lead to tables of
// their own, which check the number of the remaining words.
const Kez_OpSpec tableOps[] = {
    {"arrange", 1, (Kez_Op)ArrangeOp, 3, 3, "tableName"},
    {"cget", 2, (Kez_Op)CgetOp, 4, 5, "tableName ?row|column|widget? option"},
    {"column", 3, (Kez_Op)ColumnOp, 2, 0, "args ..."},
    {"configure", 4, (Kez_Op)ConfigureOp, 3, 0,
     "tableName ?row|column|widget?... ?option value?..."},
    {"containers", 4, (Kez_Op)ContainersOp, 2, 4, "?switch? ?arg?"},
    {"find", 2, (Kez_Op)FindOp, 5, 5, "tableName x y"},
    {"forget", 2, (Kez_Op)ForgetOp, 3, 0, "pathName ?pathName?..."},
    {"info", 3, (Kez_Op)InfoOp, 3, 0, "tableName pathName"},
    {"names", 1, (Kez_Op)ContainersOp, 2, 4, "?switch? ?arg?"},
    {"row", 1, (Kez_Op)RowOp, 2, 0, "args ..."},
    {"save", 2, (Kez_Op)SaveOp, 3, 3, "tableName"},
    {"search", 2, (Kez_Op)SearchOp, 3, 0, "tableName ?switch arg?..."},
};

int TableCmd(ClientData clientData, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    TableRegistry *registryPtr = (TableRegistry *)clientData;
    // A first argument that starts with a dot is a container's path name and selects the container
    // form; other words are looked up as operations.
    if (objc >= 2 && Tcl_GetString(objv[1])[0] == '.') {
        return ContainerForm(registryPtr, interp, objc, objv);
    }
    Kez_Op proc = Kez_GetOpFromObj(
        interp, (int)(sizeof(tableOps) / sizeof(tableOps[0])), tableOps, 1,
        objc, objv, 0);
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    return ((TableOpProc *)proc)(registryPtr, interp, objc, objv);
}

} // namespace

// Returns 0 and the table, or 1 with TABLEPTRPTR untouched; these are not written as Tcl codes,
// and GetTable translates them. A null INTERP leaves out the message about a window without a
// table, which ContainerForm uses to probe.
extern "C" int Kez_GetTableFromObj(TableRegistry *registryPtr,
                                   Tcl_Interp *interp, Tcl_Obj *objPtr,
                                   Kez_TableLayout **tablePtrPtr)
{
    const char *path = Tcl_GetString(objPtr);
    Tk_Window tkwin = Tk_NameToWindow(interp, path, registryPtr->tkMain);
    if (tkwin == nullptr) {
        return 1;
    }
    Kez_HashEntry *hPtr =
        Kez_FindHashEntry(&registryPtr->tableTable, (const char *)tkwin);
    if (hPtr == nullptr) {
        if (interp != nullptr) {
            SetError(interp, std::string("no table associated with widget \"") +
                                 path + "\"");
        }
        return 1;
    }
    *tablePtrPtr = (Kez_TableLayout *)Kez_GetHashValue(hPtr);
    return 0;
}

extern "C" int Kez_TableMgrCmdInitProc(Tcl_Interp *interp)
{
    TableRegistry *registryPtr =
        (TableRegistry *)Tcl_GetAssocData(interp, KEZ_TABLE_ASSOC_KEY, nullptr);
    // The registry belongs to one interpreter and is found again when the command is initialised a
    // second time, so existing tables stay known. RegistryDeleteProc frees it when the interpreter
    // goes.
    if (registryPtr == nullptr) {
        Tk_Window tkMain = Tk_MainWindow(interp);
        // Without a main window there is nothing path names could be resolved against, so
        // initialisation fails before anything is allocated.
        if (tkMain == nullptr) {
            return TCL_ERROR;
        }
        registryPtr = (TableRegistry *)Kez_AssertCalloc(1, sizeof(TableRegistry));
        Kez_InitHashTable(&registryPtr->tableTable, KEZ_ONE_WORD_KEYS);
        registryPtr->tkMain = tkMain;
        Tcl_SetAssocData(interp, KEZ_TABLE_ASSOC_KEY, RegistryDeleteProc,
                         registryPtr);
    }
    // Process-wide: the two axis names are interned once and kept.
    if (rowUid == nullptr) {
        rowUid = Kez_GetUid("row");
        columnUid = Kez_GetUid("column");
    }
    static Kez_CmdSpec spec = {"table", TableCmd, nullptr, nullptr};
    // The specification is static but the registry is not, so the client data is set anew for the
    // interpreter at hand on each call.
    spec.clientData = registryPtr;
    return Kez_InitCmd(interp, "::kez", &spec);
}
