/*
 * kezGrPen.cpp --
 *
 *	The pen registry of a plotting widget: creation (and revival of a
 *	deleted pen), reference counting with deferred deletion, the pen
 *	operation of the widget command, and the custom options through
 *	which elements name pens and pen colours stand for the pen's own
 *	colour.  The attributes of each kind of pen belong to the kind's unit,
 *	which plugs its constructor into kezPenClasses.
 */

#include <string.h>

#include "kez.h"
#include "kezGrElem.h"
#include "kezGrPen.h"
#include "kezGrUtil.h"
#include "kezOp.h"

extern "C" {
// Global table of pen constructors, one slot per kind. A slot left null means that kind is
// unavailable: creating such a pen fails with a message, and the default pens skip it.
Kez_PenClasses kezPenClasses;
}

namespace {

// One row per pen kind: its class id, the name that makes a pen of the
// kind an active pen, and where its constructor is plugged in.
struct PenKind {
    Kez_ClassId classId;
    const char *kindName;
    const char *activeName;
    // A pointer to a member of Kez_PenClasses, not the constructor itself. The slot is read when a
    // pen is made, so this table can stay constant while the units fill in kezPenClasses at their
    // own time.
    Kez_PenCreateProc *Kez_PenClasses::*constructor;
};

// Kez_CreateDefaultPens addresses these rows by index, so inserting or reordering rows means
// adjusting its order table too.
const PenKind penKinds[] = {
    {KEZ_CID_ELEM_BAR, "bar", "activeBar", &Kez_PenClasses::barPen},
    {KEZ_CID_ELEM_CONTOUR, "contour", "activeContour",
     &Kez_PenClasses::contourPen},
    {KEZ_CID_ELEM_LINE, "line", "activeLine", &Kez_PenClasses::linePen},
};

// Maps a class id to its row by linear search. Strip has no row of its own and shares the line
// row, so callers must take the class id from the returned row and not keep the one they passed
// in. Returns null for an id that is not a pen kind.
const PenKind *FindKind(int classId)
{
    if (classId == KEZ_CID_ELEM_STRIP) {
        classId = KEZ_CID_ELEM_LINE;
    }
    for (const PenKind &kind : penKinds) {
        if (kind.classId == classId) {
            return &kind;
        }
    }
    return nullptr;
}

// Never returns null, so the result can go straight into a "%s" of a message even for an id that
// Kez_GraphClassName does not know.
const char *ClassNameOf(int classId)
{
    const char *name = Kez_GraphClassName(static_cast<Kez_ClassId>(classId));
    return (name != nullptr) ? name : "unknown";
}

// The widget's path name for messages; the window may already be gone
// while the record is still being torn down.
const char *PathName(Kez_Graph *graphPtr)
{
    return (graphPtr->tkwin != nullptr) ? Tk_PathName(graphPtr->tkwin) : "";
}

// A null interp makes the lookup silent, which lets callers probe for a pen without leaving a
// message.
void SetCantFind(Tcl_Interp *interp, Kez_Graph *graphPtr, const char *name)
{
    if (interp != nullptr) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("can't find pen \"%s\" in \"%s\"", name,
                                       PathName(graphPtr)));
    }
}

// Frees a pen at once, whatever refers to it.
void DestroyPen(Kez_Pen *penPtr)
{
    // Fetched first because the record is needed to reach the graph and is gone by the end of this
    // function.
    Kez_Graph *graphPtr = penPtr->graphPtr;
    // The option values are released while the record and its configSpecs are still intact; the
    // kind's own destroyProc then drops what it holds outside the options.
    Kez_FreeOptions(penPtr->configSpecs, reinterpret_cast<char *>(penPtr),
                    graphPtr->display, 0);
    if (penPtr->destroyProc != nullptr) {
        (*penPtr->destroyProc)(graphPtr, penPtr);
    }
    // The pen's name is the key held by the hash table, so the entry goes only after the steps
    // that may still want the name. A null hashPtr means the caller looks after the entry itself,
    // as Kez_DestroyPens does.
    if (penPtr->hashPtr != nullptr) {
        Kez_DeleteHashEntry(&graphPtr->penTable, penPtr->hashPtr);
        penPtr->hashPtr = nullptr;
    }
    Kez_Free(penPtr);
}

// The live pen of that name, or NULL (with a message) when there is none
// or it is delete-pending.
Kez_Pen *FindLivePen(Tcl_Interp *interp, Kez_Graph *graphPtr,
                     const char *name)
{
    Kez_HashEntry *hPtr = Kez_FindHashEntry(&graphPtr->penTable, name);
    Kez_Pen *penPtr =
        (hPtr != nullptr) ? static_cast<Kez_Pen *>(Kez_GetHashValue(hPtr))
                          : nullptr;
    // A delete-pending pen still sits in the table for those who hold references, but by name it
    // counts as absent. The same message serves both cases.
    if (penPtr == nullptr || (penPtr->flags & KEZ_PEN_DELETE_PENDING)) {
        SetCantFind(interp, graphPtr, name);
        return nullptr;
    }
    return penPtr;
}

// The pen's normal or active bit, passed as the option flags so that the shared configSpecs can
// pick the entries meant for that sort of pen.
inline int Selection(Kez_Pen *penPtr)
{
    return static_cast<int>(penPtr->flags & KEZ_PEN_BOTH);
}

} // namespace

/*
 * Creates the pen PENNAME of kind CLASSID (or of the kind its -type option
 * names), or revives a delete-pending pen of that name and kind, and
 * configures it from the option/value pairs.  Returns the pen, or NULL
 * with a message in the graph's interpreter; a failed creation leaves no
 * trace of a new pen.
 */
extern "C" Kez_Pen *
Kez_CreatePen(Kez_Graph *graphPtr, const char *penName, Kez_ClassId classId,
              int objc, Tcl_Obj *const *objv)
{
    Tcl_Interp *interp = graphPtr->interp;
    // Starts from the caller's class and is overridden by -type. The kind must be settled before
    // the record exists, because it decides which constructor builds it, so the pairs are scanned
    // here ahead of the real configuration.
    int kindId = classId;
    // A last option word without a value is left to the configuration,
    // which reports it.
    for (int i = 0; i + 1 < objc; i += 2) {
        int length;
        const char *word = Tcl_GetStringFromObj(objv[i], &length);
        // Accepts the abbreviations "-ty", "-typ" and "-type"; a shorter "-t" is left to the
        // configuration. The pair is not removed from objv, so the configuration sees it as well.
        // If -type is given more than once, the last one wins: "-type line -type bar" makes a bar
        // pen.
        if (length < 3 || length > 5 || strncmp(word, "-type", length) != 0) {
            continue;
        }
        const char *value = Tcl_GetString(objv[i + 1]);
        if (strcmp(value, "bar") == 0) {
            kindId = KEZ_CID_ELEM_BAR;
        } else if (strcmp(value, "line") == 0 || strcmp(value, "strip") == 0) {
            kindId = KEZ_CID_ELEM_LINE;
        } else if (strcmp(value, "contour") == 0) {
            kindId = KEZ_CID_ELEM_CONTOUR;
        } else {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "unknown pen type \"%s\" specified", value));
            return nullptr;
        }
    }
    // The kind and its constructor are checked before the hash entry is made, so these failures
    // leave the registry untouched.
    const PenKind *kindPtr = FindKind(kindId);
    if (kindPtr == nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "unknown pen type (%d)", kindId));
        return nullptr;
    }
    // Normalises the id, turning a strip class into line. Everything stored or compared below
    // relies on this, as Kez_GetPenFromObj compares against the line id too.
    kindId = kindPtr->classId;
    Kez_PenCreateProc *createProc = kezPenClasses.*(kindPtr->constructor);
    if (createProc == nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "%s pens are not available", kindPtr->kindName));
        return nullptr;
    }

    int isNew;
    Kez_HashEntry *hPtr =
        Kez_CreateHashEntry(&graphPtr->penTable, penName, &isNew);
    Kez_Pen *penPtr;
    if (isNew) {
        // The constructor supplies the record with its configSpecs and procs; the registry fields
        // are filled in here for every kind alike.
        penPtr = (*createProc)(graphPtr, static_cast<Kez_ClassId>(kindId),
                               hPtr);
        penPtr->hashPtr = hPtr;
        penPtr->graphPtr = graphPtr;
        // Points at the key inside the table and not at penName, whose storage belongs to the
        // caller. The name is therefore valid only as long as the hash entry is.
        penPtr->name = Kez_GetHashKey(&graphPtr->penTable, hPtr);
        penPtr->classId = kindId;
        Kez_SetHashValue(hPtr, penPtr);
        // Clears whatever selection the constructor set, so exactly one of the two bits remains. A
        // line pen called "activeLine" becomes active; a bar pen with that same name is a normal
        // pen, since only its own kind's name counts.
        penPtr->flags &= ~KEZ_PEN_BOTH;
        penPtr->flags |= (strcmp(penName, kindPtr->activeName) == 0)
                             ? KEZ_PEN_ACTIVE
                             : KEZ_PEN_NORMAL;
    } else {
        penPtr = static_cast<Kez_Pen *>(Kez_GetHashValue(hPtr));
        // An existing entry may be reused only if its pen was deleted while still referenced. Such
        // a pen has a count above zero, otherwise the deletion would have freed it.
        if (!(penPtr->flags & KEZ_PEN_DELETE_PENDING)) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "pen \"%s\" already exists in \"%s\"", penName,
                PathName(graphPtr)));
            return nullptr;
        }
        // The elements still holding this pen took it as one of the old kind, and the record was
        // built by that kind's constructor, so a revival cannot switch kinds.
        if (penPtr->classId != kindId) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "pen \"%s\" in-use: can't change pen type from \"%s\" to "
                "\"%s\"", penName, ClassNameOf(penPtr->classId),
                ClassNameOf(kindId)));
            return nullptr;
        }
        // From here the name resolves again, and the elements that kept their references share the
        // pen with new users.
        penPtr->flags &= ~KEZ_PEN_DELETE_PENDING;
    }
    // A revived pen keeps its values: only the given pairs are applied.
    int result =
        isNew ? Kez_ConfigureComponentFromObj(
                    interp, graphPtr->tkwin, penPtr->name, "Pen",
                    penPtr->configSpecs, objc, objv,
                    reinterpret_cast<char *>(penPtr), Selection(penPtr))
              : Kez_ConfigureWidgetFromObj(
                    interp, graphPtr->tkwin, penPtr->configSpecs, objc, objv,
                    reinterpret_cast<char *>(penPtr),
                    Selection(penPtr) | KEZ_OPT_OBJV_ONLY);
    // Only a new pen is destroyed on failure, which also removes its hash entry. A revived one is
    // still referenced by elements, and freeing it would leave them with dangling pointers.
    if (result != TCL_OK) {
        if (isNew) {
            DestroyPen(penPtr);
        }
        return nullptr;
    }
    // Runs after the options are in place, so that the kind can derive what it needs from the new
    // values. It applies to new and revived pens alike.
    if (penPtr->configProc != nullptr) {
        (*penPtr->configProc)(graphPtr, penPtr);
    }
    return penPtr;
}

/*
 * Creates the default active pens ("activeLine", "activeBar",
 * "activeContour") of the kinds whose units are present, in that order.
 * Returns TCL_ERROR with the message when one fails.
 */
extern "C" int
Kez_CreateDefaultPens(Kez_Graph *graphPtr)
{
    // Indices into penKinds: 2 is line, 0 is bar, 1 is contour.
    static const PenKind *const order[] = {&penKinds[2], &penKinds[0],
                                           &penKinds[1]};
    for (const PenKind *kindPtr : order) {
        // A missing kind is skipped and not an error, whereas Kez_CreatePen would fail on the null
        // constructor.
        if (kezPenClasses.*(kindPtr->constructor) == nullptr) {
            continue;
        }
        if (Kez_CreatePen(graphPtr, kindPtr->activeName, kindPtr->classId, 0,
                          nullptr) == nullptr) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

/*
 * Looks up the live pen named by OBJPTR, which must be of kind CLASSID
 * (a strip class is a line), and takes a reference on it.
 */
extern "C" int
Kez_GetPenFromObj(Tcl_Interp *interp, Kez_Graph *graphPtr, Tcl_Obj *objPtr,
                  Kez_ClassId classId, Kez_Pen **penPtrPtr)
{
    const char *name = Tcl_GetString(objPtr);
    Kez_Pen *penPtr = FindLivePen(interp, graphPtr, name);
    if (penPtr == nullptr) {
        return TCL_ERROR;
    }
    // Pens never carry the strip class, so a strip request is compared as line.
    int wanted = (classId == KEZ_CID_ELEM_STRIP) ? KEZ_CID_ELEM_LINE : classId;
    if (penPtr->classId != wanted) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "pen \"%s\" is the wrong type (is \"%s\", wanted \"%s\")",
                name, ClassNameOf(penPtr->classId), ClassNameOf(wanted)));
        }
        return TCL_ERROR;
    }
    // The reference is taken only after every check has passed, so a caller that gets TCL_ERROR
    // owes no Kez_FreePen. On success it owes exactly one.
    penPtr->refCount++;
    *penPtrPtr = penPtr;
    return TCL_OK;
}

/*
 * Releases one reference.  A delete-pending pen is freed with its last
 * reference.  Builtin pens (no registry entry, no name) are never counted.
 */
extern "C" void
Kez_FreePen(Kez_Pen *penPtr)
{
    // Both fields must be null for a builtin pen; a pen made by Kez_CreatePen has a name, so it
    // goes on to be counted.
    if (penPtr == nullptr || (penPtr->name == nullptr &&
                              penPtr->hashPtr == nullptr)) {
        return;
    }
    penPtr->refCount--;
    // A live pen whose count drops to zero stays registered, ready to be named again. Only the
    // delete-pending flag turns the last release into a free: with two holders, a deleted pen
    // survives the first release (2 to 1) and goes with the second (1 to 0).
    if (penPtr->refCount <= 0 && (penPtr->flags & KEZ_PEN_DELETE_PENDING)) {
        DestroyPen(penPtr);
    }
}

/* Frees every registered pen, whatever its count, then the registry. */
extern "C" void
Kez_DestroyPens(Kez_Graph *graphPtr)
{
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&graphPtr->penTable, &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        auto *penPtr = static_cast<Kez_Pen *>(Kez_GetHashValue(hPtr));
        if (penPtr == nullptr) {
            continue;
        }
        // Detaches the pen from its entry so that DestroyPen does not delete entries from the
        // table being walked. The entries all go together with the table below.
        penPtr->hashPtr = nullptr;
        DestroyPen(penPtr);
    }
    // After this no pen pointer may be used or released, since the counts were ignored.
    Kez_DeleteHashTable(&graphPtr->penTable);
}

/* ---------------------------------------------------------------------- */
/* The pen operation.                                                      */
/* ---------------------------------------------------------------------- */

namespace {

// The common signature of the operations below. In all of them objv[0] to objv[2] are the widget
// path, "pen" and the operation, so the arguments proper start at objv[3].
typedef int (PenOpProc)(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
                        Tcl_Obj *const *objv);

// The argument count is fixed at five by the operation table, so objv[3] and objv[4] are sure to
// exist.
int CgetOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Kez_Pen *penPtr = FindLivePen(interp, graphPtr, Tcl_GetString(objv[3]));
    if (penPtr == nullptr) {
        return TCL_ERROR;
    }
    return Kez_ConfigureValueFromObj(interp, graphPtr->tkwin,
                                     penPtr->configSpecs,
                                     reinterpret_cast<char *>(penPtr), objv[4],
                                     Selection(penPtr));
}

// Pen names come first, up to the first word that begins with "-"; every
// name is checked before anything changes.
int ConfigureOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    // For "pathName pen configure p1 p2 -color red", objc is 7 and the loop stops at i = 5, which
    // gives two pens and two option words.
    int first = 3;
    int i = first;
    for (; i < objc; i++) {
        if (Tcl_GetString(objv[i])[0] == '-') {
            break;
        }
        if (FindLivePen(interp, graphPtr, Tcl_GetString(objv[i])) == nullptr) {
            return TCL_ERROR;
        }
    }
    int numPens = i - first;
    if (numPens == 0) {
        return TCL_OK;
    }
    int numOpts = objc - i;
    Tcl_Obj *const *options = objv + i;
    // With no option word this describes all options, with one just that option. Either way only
    // the first named pen is reported on.
    if (numOpts < 2) {
        Kez_Pen *penPtr = FindLivePen(interp, graphPtr,
                                      Tcl_GetString(objv[first]));
        return Kez_ConfigureInfoFromObj(
            interp, graphPtr->tkwin, penPtr->configSpecs,
            reinterpret_cast<char *>(penPtr),
            (numOpts == 1) ? options[0] : nullptr,
            Selection(penPtr) | KEZ_OPT_OBJV_ONLY);
    }
    bool redraw = false;
    int result = TCL_OK;
    for (int j = first; j < first + numPens; j++) {
        // Looked up afresh for each pen instead of being remembered from the checking loop, so a
        // pen that has gone in the meantime ends the loop with an error and not through a stale
        // pointer.
        Kez_Pen *penPtr = FindLivePen(interp, graphPtr,
                                      Tcl_GetString(objv[j]));
        if (penPtr == nullptr) {
            result = TCL_ERROR;
            break;
        }
        int status = Kez_ConfigureWidgetFromObj(
            interp, graphPtr->tkwin, penPtr->configSpecs, numOpts, options,
            reinterpret_cast<char *>(penPtr),
            Selection(penPtr) | KEZ_OPT_OBJV_ONLY);
        // Tested before the status, so a pen in use still triggers a redraw when its configuration
        // fails. An unreferenced pen is not drawn by any element and needs none.
        if (penPtr->refCount > 0) {
            redraw = true;
        }
        // Stops at the first failure. Pens handled earlier keep their new values, and the redraw
        // below still happens for them.
        if (status != TCL_OK) {
            result = TCL_ERROR;
            break;
        }
        if (penPtr->configProc != nullptr) {
            (*penPtr->configProc)(graphPtr, penPtr);
        }
    }
    if (redraw) {
        // One redraw is requested for the whole command however many pens changed. The flag is set
        // first so that the redraw does not reuse the cached picture.
        graphPtr->flags |= CACHE_DIRTY;
        Kez_EventuallyRedrawGraph(graphPtr);
    }
    return result;
}

// The graph's own class is the default kind, so in a strip graph a pen without -type is a line
// pen. On success the result is the pen's name as given.
int CreateOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    Kez_Pen *penPtr =
        Kez_CreatePen(graphPtr, Tcl_GetString(objv[3]),
                      static_cast<Kez_ClassId>(graphPtr->classId), objc - 4,
                      objv + 4);
    if (penPtr == nullptr) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, objv[3]);
    return TCL_OK;
}

// Works name by name: if one is not found, the pens before it stay deleted. A name given twice
// fails the second time, because the pen is by then freed or delete-pending. No names at all is a
// successful no-op.
int DeleteOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    for (int i = 3; i < objc; i++) {
        Kez_Pen *penPtr = FindLivePen(interp, graphPtr, Tcl_GetString(objv[i]));
        if (penPtr == nullptr) {
            return TCL_ERROR;
        }
        // The flag hides the name at once. If elements still hold the pen, the record and its hash
        // entry stay until Kez_FreePen drops the last reference; otherwise it is freed right here.
        penPtr->flags |= KEZ_PEN_DELETE_PENDING;
        if (penPtr->refCount <= 0) {
            DestroyPen(penPtr);
        }
    }
    return TCL_OK;
}

int NamesOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
            Tcl_Obj *const *objv)
{
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&graphPtr->penTable, &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        auto *penPtr = static_cast<Kez_Pen *>(Kez_GetHashValue(hPtr));
        // Pens kept alive only by their references are left out, in line with the name lookup,
        // which does not find them either.
        if (penPtr->flags & KEZ_PEN_DELETE_PENDING) {
            continue;
        }
        // The 3 is the index of the first pattern word in objv.
        kezgr::AppendIfNameMatches(listObjPtr, penPtr->name, 3, objc, objv);
    }
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

// Reports the class stored in the pen, so one created with "-type strip" answers as a line pen.
int TypeOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Kez_Pen *penPtr = FindLivePen(interp, graphPtr, Tcl_GetString(objv[3]));
    if (penPtr == nullptr) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(ClassNameOf(penPtr->classId), -1));
    return TCL_OK;
}

// Must stay sorted by name, because Kez_PenOp asks for a binary search. The number after each name
// is the shortest unambiguous abbreviation: "c" could be three operations, so those need two
// letters. The two counts are the least and greatest number of words including the widget path,
// with 0 for no upper limit.
const Kez_OpSpec penOps[] = {
    {"cget", 2, reinterpret_cast<Kez_Op>(CgetOp), 5, 5, "penName option"},
    {"configure", 2, reinterpret_cast<Kez_Op>(ConfigureOp), 4, 0,
     "penName... ?option value?..."},
    {"create", 2, reinterpret_cast<Kez_Op>(CreateOp), 4, 0,
     "penName ?option value?..."},
    {"delete", 1, reinterpret_cast<Kez_Op>(DeleteOp), 3, 0, "?penName?..."},
    {"names", 1, reinterpret_cast<Kez_Op>(NamesOp), 3, 0, "?pattern?..."},
    {"type", 1, reinterpret_cast<Kez_Op>(TypeOp), 4, 4, "penName"},
};

} // namespace

/* The widget operation "pathName pen op ?arg ...?". */
extern "C" int
Kez_PenOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
          Tcl_Obj *const *objv)
{
    // The table stores each proc as a Kez_Op, so it has to be cast back to its true signature
    // before the call.
    auto *proc = reinterpret_cast<PenOpProc *>(Kez_GetOpFromObj(
        interp, sizeof(penOps) / sizeof(penOps[0]), penOps, 2, objc, objv,
        KEZ_OP_BINARY_SEARCH));
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    return (*proc)(graphPtr, interp, objc, objv);
}

/* ---------------------------------------------------------------------- */
/* Custom options.                                                         */
/* ---------------------------------------------------------------------- */

namespace {

// Parses a pen option into the Kez_Pen pointer at OFFSET in the record. The field owns one
// reference on the pen it points to, which is why each replacement releases the old pen.
int ObjToPen(ClientData clientData, Tcl_Interp *interp, Tk_Window tkwin,
             Tcl_Obj *objPtr, char *record, int offset, int flags)
{
    auto *penPtrPtr = reinterpret_cast<Kez_Pen **>(record + offset);
    int length;
    Tcl_GetStringFromObj(objPtr, &length);
    // An empty value clears the field if the option allows it. Otherwise it is looked up as a pen
    // name like any other.
    if (length == 0 && (flags & KEZ_OPT_F_NULL_OK)) {
        Kez_FreePen(*penPtrPtr);
        *penPtrPtr = nullptr;
        return TCL_OK;
    }
    Kez_Graph *graphPtr = Kez_GetGraphFromWindowData(tkwin);
    if (graphPtr == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
            "pens can only be given to an item of a graph", -1));
        return TCL_ERROR;
    }
    // The class id travels in the option's client data; 0 stands for the graph's own class.
    int classId = static_cast<int>(reinterpret_cast<intptr_t>(clientData));
    if (classId == 0) {
        classId = graphPtr->classId;
    }
    Kez_Pen *penPtr;
    if (Kez_GetPenFromObj(interp, graphPtr, objPtr,
                          static_cast<Kez_ClassId>(classId), &penPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    // The old pen is released only once the new one is in hand, so a bad name leaves the field and
    // its reference count as they were.
    Kez_FreePen(*penPtrPtr);
    *penPtrPtr = penPtr;
    return TCL_OK;
}

Tcl_Obj *PenToObj(ClientData, Tcl_Interp *, Tk_Window, char *record,
                  int offset, int)
{
    Kez_Pen *penPtr = *reinterpret_cast<Kez_Pen **>(record + offset);
    // A builtin pen has no name and reads back as empty, the same as no pen.
    if (penPtr == nullptr || penPtr->name == nullptr) {
        return Tcl_NewStringObj("", -1);
    }
    return Tcl_NewStringObj(penPtr->name, -1);
}

// Gives back the field's reference and clears it, so running this again on the same record does
// not release the pen twice.
void FreePenProc(ClientData, Display *, char *record, int offset)
{
    auto *penPtrPtr = reinterpret_cast<Kez_Pen **>(record + offset);
    Kez_FreePen(*penPtrPtr);
    *penPtrPtr = nullptr;
}

int ObjToColor(ClientData, Tcl_Interp *interp, Tk_Window tkwin,
               Tcl_Obj *objPtr, char *record, int offset, int flags)
{
    auto *colorPtrPtr = reinterpret_cast<XColor **>(record + offset);
    int length;
    const char *string = Tcl_GetStringFromObj(objPtr, &length);
    XColor *newColor;
    if (length == 0 && (flags & KEZ_OPT_F_NULL_OK)) {
        // Any leading part of "defcolor" is accepted, even "d" alone. Comparing up to 9 characters
        // takes in the terminating null, so "defcolorx" does not match and is tried as an ordinary
        // colour name.
        newColor = nullptr;
    } else if (string[0] == 'd' &&
               strncmp(string, "defcolor", (length < 9) ? length : 9) == 0) {
        newColor = KEZ_COLOR_DEFAULT;
    } else {
        // Allocated before the old colour is freed: a failure keeps the old value, and setting the
        // same colour again does not drop it in between.
        newColor = Tk_AllocColorFromObj(interp, tkwin, objPtr);
        if (newColor == nullptr) {
            return TCL_ERROR;
        }
    }
    XColor *oldColor = *colorPtrPtr;
    // KEZ_COLOR_DEFAULT is a marker and not an allocated colour, so like null it must never reach
    // Tk_FreeColor.
    if (oldColor != nullptr && oldColor != KEZ_COLOR_DEFAULT) {
        Tk_FreeColor(oldColor);
    }
    *colorPtrPtr = newColor;
    return TCL_OK;
}

Tcl_Obj *ColorToObj(ClientData, Tcl_Interp *, Tk_Window, char *record,
                    int offset, int)
{
    XColor *colorPtr = *reinterpret_cast<XColor **>(record + offset);
    if (colorPtr == nullptr) {
        return Tcl_NewStringObj("", -1);
    }
    // Has to be caught before Tk_NameOfColor, which would treat the marker as a real XColor. The
    // word returned is one that ObjToColor accepts again.
    if (colorPtr == KEZ_COLOR_DEFAULT) {
        return Tcl_NewStringObj("defcolor", -1);
    }
    return Tcl_NewStringObj(Tk_NameOfColor(colorPtr), -1);
}

// Frees a real colour only, then nulls the field whatever it held, so a repeated call finds
// nothing to free.
void FreeColor(ClientData, Display *, char *record, int offset)
{
    auto *colorPtrPtr = reinterpret_cast<XColor **>(record + offset);
    XColor *colorPtr = *colorPtrPtr;
    if (colorPtr != nullptr && colorPtr != KEZ_COLOR_DEFAULT) {
        Tk_FreeColor(colorPtr);
    }
    *colorPtrPtr = nullptr;
}

} // namespace

extern "C" {

// The three pen options share their procs and differ only in the class id in the client data,
// which ObjToPen uses to refuse pens of another kind.
Kez_CustomOption kezBarPenOption = {
    ObjToPen, PenToObj, FreePenProc,
    reinterpret_cast<ClientData>(static_cast<intptr_t>(KEZ_CID_ELEM_BAR))};
Kez_CustomOption kezContourPenOption = {
    ObjToPen, PenToObj, FreePenProc,
    reinterpret_cast<ClientData>(static_cast<intptr_t>(KEZ_CID_ELEM_CONTOUR))};
Kez_CustomOption kezLinePenOption = {
    ObjToPen, PenToObj, FreePenProc,
    reinterpret_cast<ClientData>(static_cast<intptr_t>(KEZ_CID_ELEM_LINE))};
Kez_CustomOption kezColorOption = {ObjToColor, ColorToObj, FreeColor, nullptr};

} // extern "C"

namespace {

// The constructor of the static object below runs during static initialization and enters the pen
// functions in kezGraphHooks, so the graph code can call them through the hooks.
struct FillPenHooks {
    FillPenHooks()
    {
        kezGraphHooks.createPen = Kez_CreatePen;
        kezGraphHooks.createDefaultPens = Kez_CreateDefaultPens;
        kezGraphHooks.destroyPens = Kez_DestroyPens;
        kezGraphHooks.penOp = Kez_PenOp;
    }
} fillPenHooks;

} // namespace
