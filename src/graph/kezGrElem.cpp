/*
 * kezGrElem.cpp --
 *
 *	What every element kind of the plotting widgets shares: creation by
 *	class, destruction, element references (names, tags, "all",
 *	"current"), the element operations of the widget command, binding
 *	tags, activation of whole elements and of single points, the display
 *	list that orders drawing, and the nearest-point search.  The widget
 *	reaches the elements through kezGraphHooks; the classes plug their
 *	constructors into kezElementClasses.
 */

#include <float.h>
#include <limits.h>
#include <math.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "kez.h"
#include "kezGrElem.h"
#include "kezGrUtil.h"
#include "kezTagsInt.h"
#include "kezOp.h"
#include "kezSwitch.h"

extern "C" {
// Has static storage, so each slot is null until a class fills it. CreateElement, IsolineOp and
// IsotagOp test their slot at the moment of use and report the feature as not available when it is
// null, so nothing here requires every element class to be present.
Kez_ElementClasses kezElementClasses;
}

namespace {

// The element record begins with the object header that bindings and the
// widget's tag procedure read.
static_assert(offsetof(Kez_Element, obj) == 0, "header first");

// Holds plain pointers and no references. Code that may run scripts while it uses an entry wraps
// that entry in an ElemHold and looks at obj.deleted afterwards.
typedef std::vector<Kez_Element *> ElemList;

// Gives an empty string when the graph has no window, so that the error messages below can format
// the result without a test of their own.
const char *PathName(Kez_Graph *graphPtr)
{
    return (graphPtr->tkwin != nullptr) ? Tk_PathName(graphPtr->tkwin) : "";
}

// A range test: it holds only while the element class ids stay contiguous with the bar id lowest
// and the strip id highest. A new element class has to be numbered between them, or CurrentElement
// will not accept its elements.
inline bool IsElementClass(int classId)
{
    return classId >= KEZ_CID_ELEM_BAR && classId <= KEZ_CID_ELEM_STRIP;
}

// Drawing, printing, mapping and searching run from the display list's
// tail to its head, so that the head element lies on top.
template <typename F>
void ForEachDisplayed(Kez_Graph *graphPtr, F f)
{
    Kez_ChainLink *prev;
    for (Kez_ChainLink *link = Kez_Chain_LastLink(graphPtr->elements.displayList);
         link != nullptr; link = prev) {
        // The neighbour is read before the callback runs, so the callback may delete the link of
        // the element it is given without breaking the walk.
        prev = Kez_Chain_PrevLink(link);
        f(static_cast<Kez_Element *>(Kez_Chain_GetValue(link)));
    }
}

// Keeps the first occurrence of each element, in order; a set makes
// "delete all" of many elements linear.
struct UniqueList {
    // A reference to the caller's list, which must outlive this object. Entries should be appended
    // through Add only, since elements pushed straight into the list are unknown to the set and
    // could then be added a second time.
    ElemList &list;
    std::unordered_set<Kez_Element *> seen;
    // Elements already in the list are put in the set first, so a list that arrives partly filled
    // gets no duplicates either.
    explicit UniqueList(ElemList &l) : list(l) { seen.insert(l.begin(), l.end()); }
    void Add(Kez_Element *elemPtr)
    {
        // insert reports in its second member whether the element is new; a repeat leaves the list
        // untouched and the first position stands. Adding a, b, a gives a, b.
        if (seen.insert(elemPtr).second) {
            list.push_back(elemPtr);
        }
    }
};

// An exact lookup in the table of element names; null means that no element has this name. Neither
// tags nor the reserved words are considered here, which is why ExistsOp and CreateElement can
// rely on it.
Kez_Element *FindByName(Kez_Graph *graphPtr, const char *name)
{
    Kez_HashEntry *hPtr = Kez_FindHashEntry(&graphPtr->elements.table, name);
    return (hPtr != nullptr) ? static_cast<Kez_Element *>(Kez_GetHashValue(hPtr))
                             : nullptr;
}

void AppendTagged(Kez_Graph *graphPtr, const char *tag, ElemList &list)
{
    Kez_Chain *chainPtr = Kez_Tags_GetItemList(&graphPtr->elements.tags, tag);
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(chainPtr); link != nullptr;
         link = Kez_Chain_NextLink(link)) {
        list.push_back(static_cast<Kez_Element *>(Kez_Chain_GetValue(link)));
    }
}

// Turns the binding table's current item into an element. The item may be another kind of graph
// object or an element already marked deleted, so both are checked first; null covers these cases
// as well as a graph without a binding table.
Kez_Element *CurrentElement(Kez_Graph *graphPtr)
{
    if (graphPtr->bindTable == nullptr) {
        return nullptr;
    }
    auto *objPtr = static_cast<Kez_GraphObj *>(graphPtr->bindTable->currentItem);
    if (objPtr == nullptr || !IsElementClass(objPtr->classId) || objPtr->deleted) {
        return nullptr;
    }
    // The cast is valid because the header is the first member of the element record, which the
    // static_assert above guarantees.
    return reinterpret_cast<Kez_Element *>(objPtr);
}

/*
 * Appends the elements a reference selects to LIST.  TCL_ERROR with a
 * message (when INTERP is given) when the reference fails.
 */
int ResolveRef(Tcl_Interp *interp, Kez_Graph *graphPtr, Tcl_Obj *objPtr,
               ElemList &list)
{
    int length;
    const char *string = Tcl_GetStringFromObj(objPtr, &length);
    // The order of the tests settles ambiguous words: "all" and "current" win, then the explicit
    // prefixes, then a plain element name, and a plain tag comes last. An element that is itself
    // called "all" can still be reached as "name:all".
    if (strcmp(string, "all") == 0) {
        Kez_HashSearch iter;
        // Elements come out in the order of the hash table, which is neither creation order nor
        // display order.
        for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&graphPtr->elements.table, &iter);
             hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
            list.push_back(static_cast<Kez_Element *>(Kez_GetHashValue(hPtr)));
        }
        return TCL_OK;
    }
    if (strcmp(string, "current") == 0) {
        Kez_Element *elemPtr = CurrentElement(graphPtr);
        // Having no current element is not an error: the list just stays as it was and the result
        // is TCL_OK. Callers therefore have to cope with an empty list after success.
        if (elemPtr != nullptr) {
            list.push_back(elemPtr);
        }
        return TCL_OK;
    }
    // The length test demands at least one character after the prefix. The bare word "name:" has
    // length 5, fails the test and goes on to the lookups of plain names and tags below.
    if (length > 5 && strncmp(string, "name:", 5) == 0) {
        Kez_Element *elemPtr = FindByName(graphPtr, string + 5);
        if (elemPtr == nullptr) {
            if (interp != nullptr) {
                Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                    "can't find element \"%s\" in \"%s\"", string + 5,
                    PathName(graphPtr)));
            }
            return TCL_ERROR;
        }
        list.push_back(elemPtr);
        return TCL_OK;
    }
    // An explicit tag reference reports no error of its own, unlike a plain word, which must match
    // an existing name or tag. "tag:foo" returns TCL_OK whatever the tag holds.
    if (length > 4 && strncmp(string, "tag:", 4) == 0) {
        AppendTagged(graphPtr, string + 4, list);
        return TCL_OK;
    }
    Kez_Element *elemPtr = FindByName(graphPtr, string);
    if (elemPtr != nullptr) {
        list.push_back(elemPtr);
        return TCL_OK;
    }
    // The tag is looked up once to tell whether it exists and again to collect its elements.
    // Without the first lookup an unknown word could not be told from a tag that selects nothing.
    if (Kez_Tags_GetItemList(&graphPtr->elements.tags, string) != nullptr) {
        AppendTagged(graphPtr, string, list);
        return TCL_OK;
    }
    if (interp != nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "can't find element name or tag \"%s\" in \"%s\"", string,
            PathName(graphPtr)));
    }
    return TCL_ERROR;
}

// Resolves every word of OBJV into LIST, each element once, in order.
int ResolveRefs(Tcl_Interp *interp, Kez_Graph *graphPtr, int objc,
                Tcl_Obj *const *objv, ElemList &list)
{
    UniqueList unique(list);
    for (int i = 0; i < objc; i++) {
        // Each word is resolved into a list of its own and then merged, so overlapping references
        // such as "all" followed by an element name still give each element once. When a word
        // fails, the elements of the earlier words are already in LIST, and callers discard it on
        // error.
        ElemList found;
        if (ResolveRef(interp, graphPtr, objv[i], found) != TCL_OK) {
            return TCL_ERROR;
        }
        for (Kez_Element *elemPtr : found) {
            unique.Add(elemPtr);
        }
    }
    return TCL_OK;
}

// Empties the set of active points by deleting the table and initialising it again at once, so the
// table is usable after each call. Flags and numActiveIndices are left alone; the caller sets them
// to suit.
void ClearActive(Kez_Element *elemPtr)
{
    Kez_DeleteHashTable(&elemPtr->activeTable);
    Kez_InitHashTable(&elemPtr->activeTable, KEZ_ONE_WORD_KEYS);
}

// The rows of the class option tables that hold data vectors; their
// fields are released after the option engine's pass, which skips a
// field whose first word is zero (a list source's kind).
void FreeValueFields(Kez_Element *elemPtr)
{
    // Walks the element's own option table, so the vectors of every class are found without
    // knowing the class. A null table or the end marker stops the loop. The pair option and the w
    // vector are released separately after it.
    for (Kez_ConfigSpec *sp = elemPtr->configSpecs;
         sp != nullptr && sp->type != KEZ_OPT_END; sp++) {
        if (sp->type == KEZ_OPT_CUSTOM && sp->customPtr == &kezValuesOption) {
            (*kezValuesOption.freeProc)(nullptr, nullptr,
                                        reinterpret_cast<char *>(elemPtr),
                                        sp->offset);
        }
    }
    (*kezValuePairsOption.freeProc)(nullptr, nullptr,
                                    reinterpret_cast<char *>(elemPtr), 0);
    (*kezValuesOption.freeProc)(nullptr, nullptr,
                                reinterpret_cast<char *>(elemPtr),
                                offsetof(Kez_Element, w));
}

// The element's name outlives its table entry (bindings and callers that
// hold the record preserved may still read it), so destruction replaces
// the entry's key by a copy that is freed with the record.
void FreeElementProc(char *dataPtr)
{
    // Runs once the last Tcl_Preserve on the record has been released. By then obj.name points to
    // the private copy made in DestroyElement and not to a hash key, so it can be freed here.
    auto *elemPtr = reinterpret_cast<Kez_Element *>(dataPtr);
    Kez_Free(const_cast<char *>(elemPtr->obj.name));
    Kez_Free(elemPtr);
}

// CLEARTAGS false: the caller has already taken the element out of every
// tag (clearing one element walks every tag of the graph).
void DestroyElement(Kez_Element *elemPtr, bool clearTags = true)
{
    // The graph pointer is fetched first because all the steps below need it. Marking the element
    // deleted comes before the clean-up, so that code still holding the record, such as the loops
    // in ActivateOp and ChangeActive, can see that it is gone.
    Kez_Graph *graphPtr = elemPtr->obj.graphPtr;
    elemPtr->obj.deleted = 1;
    // Must come before the hash entry is deleted: until now the name points into the entry's key,
    // which goes away with the entry.
    elemPtr->obj.name = Kez_AssertStrdup(
        (elemPtr->obj.name != nullptr) ? elemPtr->obj.name : "");
    if (elemPtr->hashEntry != nullptr) {
        Kez_DeleteHashEntry(&graphPtr->elements.table, elemPtr->hashEntry);
        elemPtr->hashEntry = nullptr;
    }
    // The link is null for an element that is not displayed, either because show left it out or
    // because its creation failed before it was appended.
    if (elemPtr->link != nullptr) {
        Kez_Chain_DeleteLink(graphPtr->elements.displayList, elemPtr->link);
        elemPtr->link = nullptr;
    }
    if (clearTags) {
        Kez_Tags_ClearTagsFromItem(&graphPtr->elements.tags, elemPtr);
    }
    if (graphPtr->bindTable != nullptr) {
        // Bindings and legend are told while the record and its copied name are still readable;
        // the options are released only after that.
        Kez_DeleteBindings(graphPtr->bindTable, elemPtr);
    }
    if (kezGraphHooks.legendRemoveElement != nullptr) {
        kezGraphHooks.legendRemoveElement(graphPtr, elemPtr);
    }
    Kez_DeleteHashTable(&elemPtr->activeTable);
    Kez_FreeOptions(elemPtr->configSpecs, reinterpret_cast<char *>(elemPtr),
                    graphPtr->display, 0);
    FreeValueFields(elemPtr);
    // The class's own clean-up runs after the shared options and vectors have been released, so a
    // destroyProc must not rely on their values.
    if (elemPtr->procsPtr != nullptr && elemPtr->procsPtr->destroyProc != nullptr) {
        (*elemPtr->procsPtr->destroyProc)(graphPtr, elemPtr);
    }
    Kez_Free(elemPtr->label);
    elemPtr->label = nullptr;
    // If someone holds the record through Tcl_Preserve, the memory stays until the matching
    // release; otherwise it is freed right here. The record must not be touched after this line.
    Tcl_EventuallyFree(elemPtr, FreeElementProc);
}

// Sets the result to the names in chain order, head first. For the display list that means the
// topmost element comes first, the reverse of the order in which elements are drawn.
void SetNameList(Tcl_Interp *interp, Kez_Chain *chainPtr)
{
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(chainPtr); link != nullptr;
         link = Kez_Chain_NextLink(link)) {
        auto *elemPtr = static_cast<Kez_Element *>(Kez_Chain_GetValue(link));
        Tcl_ListObjAppendElement(interp, listObjPtr,
                                 Tcl_NewStringObj(elemPtr->obj.name, -1));
    }
    Tcl_SetObjResult(interp, listObjPtr);
}

void Redraw(Kez_Graph *graphPtr)
{
    Kez_EventuallyRedrawGraph(graphPtr);
}

// Holds an element across calls that may run scripts.
struct ElemHold {
    // The constructor preserves and the destructor releases, so early returns need no clean-up of
    // their own. The hold keeps the memory valid but does not stop the element from being
    // destroyed, hence the checks of obj.deleted after each call that may run a script.
    Kez_Element *elemPtr;
    explicit ElemHold(Kez_Element *e) : elemPtr(e) { Tcl_Preserve(elemPtr); }
    ~ElemHold() { Tcl_Release(elemPtr); }
    // A copy would release the element twice for a single preserve, so copying is ruled out.
    ElemHold(const ElemHold &) = delete;
    ElemHold &operator=(const ElemHold &) = delete;
};

// A point index: "end" (the last point) or an integer expression.
int GetIndex(Tcl_Interp *interp, Kez_Element *elemPtr, Tcl_Obj *objPtr,
             int *indexPtr)
{
    // With 10 points "end" gives 9. Any other word is evaluated as an expression, which may run
    // scripts, and its value is not compared with the number of points here.
    if (strcmp(Tcl_GetString(objPtr), "end") == 0) {
        *indexPtr = NUMBEROFPOINTS(elemPtr) - 1;
        return TCL_OK;
    }
    return Kez_ExprIntFromObj(interp, objPtr, indexPtr);
}

// Stores the number itself in a pointer-sized key for the one-word hash table; nothing is ever
// dereferenced. Going through intptr_t keeps the sign, and ActiveIndicesOp reverses the same two
// casts.
inline void *IndexKey(int index)
{
    return reinterpret_cast<void *>(static_cast<intptr_t>(index));
}

void AddActiveIndex(Kez_Element *elemPtr, int index)
{
    int isNew;
    Kez_HashEntry *hPtr = Kez_CreateHashEntry(&elemPtr->activeTable,
                                              IndexKey(index), &isNew);
    // The index is stored as the value as well as the key, so ActiveIndicesOp can read it back
    // from the entry. Adding an index that is already present finds the existing entry and changes
    // nothing.
    Kez_SetHashValue(hPtr, IndexKey(index));
}

void MarkActive(Kez_Element *elemPtr)
{
    // Call this after the table has been changed, since the count is taken from it. The count is
    // then 0 or more and refers to single points, while -1, stored by ActivateOp when no index is
    // given, stands for the element as a whole.
    elemPtr->flags |= KEZ_ELEM_ACTIVE | KEZ_ELEM_ACTIVE_PENDING;
    elemPtr->numActiveIndices =
        static_cast<int>(elemPtr->activeTable.numEntries);
}

// The signature all operations share. The tables below store them cast to Kez_Op, and the
// dispatchers cast back to this type before calling. The casts hide a mismatch from the compiler,
// so a new operation must match this type exactly.
typedef int (ElemOpProc)(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
                         Tcl_Obj *const *objv);

/* ---------------------------------------------------------------------- */
/* Operations.                                                             */
/* ---------------------------------------------------------------------- */

int ActivateOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
               Tcl_Obj *const *objv)
{
    // With no element word the command is a query: it lists the names of the elements that carry
    // the active flag, in hash table order.
    if (objc == 3) {
        Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
        Kez_HashSearch iter;
        for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&graphPtr->elements.table, &iter);
             hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
            auto *elemPtr = static_cast<Kez_Element *>(Kez_GetHashValue(hPtr));
            if (elemPtr->flags & KEZ_ELEM_ACTIVE) {
                Tcl_ListObjAppendElement(interp, listObjPtr,
                                         Tcl_NewStringObj(elemPtr->obj.name, -1));
            }
        }
        Tcl_SetObjResult(interp, listObjPtr);
        return TCL_OK;
    }
    ElemList list;
    // No interpreter is passed, so a reference that does not resolve leaves no message and the
    // command succeeds without doing anything.
    if (ResolveRef(nullptr, graphPtr, objv[3], list) != TCL_OK) {
        return TCL_OK;
    }
    if (objc == 4) {
        for (Kez_Element *elemPtr : list) {
            // Activating whole elements accepts any number of them. Points activated earlier are
            // forgotten, and -1 records that the activation covers the element and not a set of
            // points.
            ClearActive(elemPtr);
            elemPtr->flags |= KEZ_ELEM_ACTIVE | KEZ_ELEM_ACTIVE_PENDING;
            elemPtr->numActiveIndices = -1;
        }
        Redraw(graphPtr);
        return TCL_OK;
    }
    // Point indices make sense for one element only, so a tag or "all" that selects several is
    // refused here, although the form without indices above accepts it.
    if (list.size() > 1) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "multiple elements specified by \"%s\"", Tcl_GetString(objv[3])));
        return TCL_ERROR;
    }
    if (list.empty()) {
        return TCL_OK;
    }
    Kez_Element *elemPtr = list[0];
    ElemHold hold(elemPtr);
    int result = TCL_OK;
    // Indices are added to the ones already active, as the table is not cleared first: activating
    // 2 and later 5 leaves both active. A bad index ends the loop, but those before it stay in the
    // table and are marked below.
    for (int i = 4; i < objc; i++) {
        int index;
        if (GetIndex(interp, elemPtr, objv[i], &index) != TCL_OK) {
            result = TCL_ERROR;
            break;
        }
        // An index expression may have deleted the element.
        if (elemPtr->obj.deleted) {
            return result;
        }
        AddActiveIndex(elemPtr, index);
    }
    if (!elemPtr->obj.deleted) {
        MarkActive(elemPtr);
        Redraw(graphPtr);
    }
    return result;
}

/* active clear|indices|set|toggle|unset elemName ?index...? */

int GetOneElement(Tcl_Interp *interp, Kez_Graph *graphPtr, Tcl_Obj *objPtr,
                  Kez_Element **elemPtrPtr)
{
    return Kez_GetElement(interp, graphPtr, objPtr, elemPtrPtr);
}

// Leaves the element flagged active with an empty set of points, so numActiveIndices is 0.
// DeactivateOp differs in that it removes the flag and stores -1.
int ActiveClearOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int,
                  Tcl_Obj *const *objv)
{
    ElemList list;
    if (ResolveRef(interp, graphPtr, objv[4], list) != TCL_OK) {
        return TCL_ERROR;
    }
    for (Kez_Element *elemPtr : list) {
        elemPtr->flags &= ~(KEZ_ELEM_ACTIVE | KEZ_ELEM_ACTIVE_PENDING);
        ClearActive(elemPtr);
        elemPtr->flags |= KEZ_ELEM_ACTIVE | KEZ_ELEM_ACTIVE_PENDING;
        elemPtr->numActiveIndices = 0;
        Redraw(graphPtr);
    }
    return TCL_OK;
}

// Lists the indices in hash table order, not sorted. An element activated as a whole has an empty
// table and so gives an empty list.
int ActiveIndicesOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int,
                    Tcl_Obj *const *objv)
{
    Kez_Element *elemPtr;
    if (GetOneElement(interp, graphPtr, objv[4], &elemPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (elemPtr == nullptr) {
        return TCL_OK;
    }
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&elemPtr->activeTable, &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        auto index = static_cast<int>(
            reinterpret_cast<intptr_t>(Kez_GetHashValue(hPtr)));
        Tcl_ListObjAppendElement(interp, listObjPtr, Tcl_NewIntObj(index));
    }
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

enum { ACTIVE_SET, ACTIVE_TOGGLE, ACTIVE_UNSET };

// The common body of set, toggle and unset. It looks up each index and then adds or removes its
// entry according to HOW. Words are handled from left to right, and an error keeps the changes
// made by the words before it.
int ChangeActive(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
                 Tcl_Obj *const *objv, int how)
{
    Kez_Element *elemPtr;
    if (GetOneElement(interp, graphPtr, objv[4], &elemPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (elemPtr == nullptr) {
        return TCL_OK;
    }
    ElemHold hold(elemPtr);
    int result = TCL_OK;
    for (int i = 5; i < objc; i++) {
        int index;
        if (GetIndex(interp, elemPtr, objv[i], &index) != TCL_OK) {
            // Replaces whatever message the expression code left, so the user sees the word that
            // was rejected.
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "can't set index \"%s\" to active.", Tcl_GetString(objv[i])));
            result = TCL_ERROR;
            break;
        }
        if (elemPtr->obj.deleted) {
            return result;
        }
        Kez_HashEntry *hPtr =
            Kez_FindHashEntry(&elemPtr->activeTable, IndexKey(index));
        // Set adds without regard to the lookup, toggle adds when the index is absent, and the
        // branch below removes an entry that exists. "toggle e 3 3" therefore turns point 3 on and
        // off again, and unset of an inactive point does nothing.
        if (how == ACTIVE_SET || (how == ACTIVE_TOGGLE && hPtr == nullptr)) {
            AddActiveIndex(elemPtr, index);
        } else if (hPtr != nullptr) {
            Kez_DeleteHashEntry(&elemPtr->activeTable, hPtr);
        }
    }
    if (!elemPtr->obj.deleted) {
        MarkActive(elemPtr);
        Redraw(graphPtr);
    }
    return result;
}

int ActiveSetOp(Kez_Graph *g, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    return ChangeActive(g, interp, objc, objv, ACTIVE_SET);
}

int ActiveToggleOp(Kez_Graph *g, Tcl_Interp *interp, int objc,
                   Tcl_Obj *const *objv)
{
    return ChangeActive(g, interp, objc, objv, ACTIVE_TOGGLE);
}

int ActiveUnsetOp(Kez_Graph *g, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const *objv)
{
    return ChangeActive(g, interp, objc, objv, ACTIVE_UNSET);
}

// Searched by bisection, so the rows must stay in alphabetical order. The two numbers after the
// procedure are the least and greatest count of words, with the widget, "element", "active" and
// operation words included; 0 sets no upper limit.
const Kez_OpSpec activeOps[] = {
    {"clear", 1, reinterpret_cast<Kez_Op>(ActiveClearOp), 5, 5, "elemName"},
    {"indices", 1, reinterpret_cast<Kez_Op>(ActiveIndicesOp), 5, 5, "elemName"},
    {"set", 1, reinterpret_cast<Kez_Op>(ActiveSetOp), 5, 0,
     "elemName ?indices...?"},
    {"toggle", 1, reinterpret_cast<Kez_Op>(ActiveToggleOp), 5, 0,
     "elemName ?indices...?"},
    {"unset", 1, reinterpret_cast<Kez_Op>(ActiveUnsetOp), 5, 0,
     "elemName ?indices...?"},
};

int ActiveOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    // The operation word is at index 3 here, after "active", so the operations find their element
    // reference in objv[4].
    auto *proc = reinterpret_cast<ElemOpProc *>(Kez_GetOpFromObj(
        interp, sizeof(activeOps) / sizeof(activeOps[0]), activeOps, 3, objc,
        objv, KEZ_OP_BINARY_SEARCH));
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    return (*proc)(graphPtr, interp, objc, objv);
}

int BindOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    // Without arguments the tags that have been used for element bindings are listed. This works
    // without a binding table, which is needed only for the forms below.
    if (objc == 3) {
        Tcl_SetObjResult(interp,
                         kezgr::BindTagList(&graphPtr->elements.bindTagTable));
        return TCL_OK;
    }
    if (graphPtr->bindTable == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
            "the graph has no binding table", -1));
        return TCL_ERROR;
    }
    // The word is not resolved as an element reference: it is entered as a binding tag as it
    // stands, so a binding can be made for a name or tag that has no element yet.
    const char *tag = Kez_MakeElementTag(graphPtr, Tcl_GetString(objv[3]));
    return Kez_ConfigureBindingsFromObj(interp, graphPtr->bindTable,
                                        const_cast<char *>(tag), objc - 4,
                                        objv + 4);
}

int CgetOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Kez_Element *elemPtr;
    if (Kez_GetElement(interp, graphPtr, objv[3], &elemPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    // Success with a null element means that the reference, such as "current", selected nothing;
    // the command then returns without a value. The other operations that go through
    // Kez_GetElement handle null in the same way.
    if (elemPtr == nullptr) {
        return TCL_OK;
    }
    return Kez_ConfigureValueFromObj(interp, graphPtr->tkwin,
                                     elemPtr->configSpecs,
                                     reinterpret_cast<char *>(elemPtr), objv[4],
                                     0);
}

/* Nearest-point search. */

int ObjToAlong(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
               char *record, int offset, int)
{
    // The option engine passes the record and the offset of the field; together they locate the
    // "along" member of the search record that nearestSpecs names.
    int *alongPtr = reinterpret_cast<int *>(record + offset);
    const char *string = Tcl_GetString(objPtr);
    if (strcmp(string, "x") == 0) {
        *alongPtr = KEZ_SEARCH_X;
    } else if (strcmp(string, "y") == 0) {
        *alongPtr = KEZ_SEARCH_Y;
    } else if (strcmp(string, "both") == 0) {
        *alongPtr = KEZ_SEARCH_BOTH;
    } else {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("bad along value \"%s\"", string));
        return TCL_ERROR;
    }
    return TCL_OK;
}

Tcl_Obj *AlongToObj(ClientData, Tcl_Interp *, Tk_Window, char *record,
                    int offset, int)
{
    switch (*reinterpret_cast<int *>(record + offset)) {
    case KEZ_SEARCH_X:
        return Tcl_NewStringObj("x", -1);
    case KEZ_SEARCH_Y:
        return Tcl_NewStringObj("y", -1);
    case KEZ_SEARCH_BOTH:
        return Tcl_NewStringObj("both", -1);
    default:
        return Tcl_NewStringObj("unknown along value", -1);
    }
}

Kez_CustomOption alongOption = {ObjToAlong, AlongToObj, nullptr, nullptr};

// Options are written directly into a Kez_NearestSearch, so these offsets must follow that
// structure. The end row stops the option engine and has to stay last.
Kez_ConfigSpec nearestSpecs[] = {
    {KEZ_OPT_PIXELS_NNEG, "-halo", nullptr, nullptr, nullptr,
     offsetof(Kez_NearestSearch, halo), 0, nullptr},
    {KEZ_OPT_BOOLEAN, "-interpolate", nullptr, nullptr, nullptr,
     offsetof(Kez_NearestSearch, mode), 0, nullptr},
    {KEZ_OPT_CUSTOM, "-along", nullptr, nullptr, nullptr,
     offsetof(Kez_NearestSearch, along), 0, &alongOption},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// Passes over elements that are hidden or still wait to be mapped, since the latter have no
// up-to-date screen coordinates to compare with. Otherwise the class's closestProc compares its
// points with the record and is expected to update it when it finds a nearer one.
void OfferElement(Kez_Graph *graphPtr, Kez_Element *elemPtr,
                  Kez_NearestSearch *searchPtr)
{
    if (elemPtr->flags & (KEZ_ELEM_HIDDEN | KEZ_ELEM_MAP_ITEM)) {
        return;
    }
    if (elemPtr->procsPtr != nullptr && elemPtr->procsPtr->closestProc != nullptr) {
        (*elemPtr->procsPtr->closestProc)(graphPtr, elemPtr, searchPtr);
    }
}

// Runs the search for nearest and closest; ARGC is where the options
// begin.  Returns TCL_OK with *FOUNDPTR telling whether a point is near.
int Search(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv, int argc, Kez_NearestSearch *searchPtr,
           bool *foundPtr)
{
    // Pending axis changes are applied first, because the class searches and the values they
    // report depend on the axis ranges.
    if (graphPtr->flags & RESET_AXES) {
        Kez_ResetAxes(graphPtr);
    }
    int x, y;
    if (Tcl_GetIntFromObj(interp, objv[3], &x) != TCL_OK) {
        Tcl_AddErrorInfo(interp, "\n    (bad window x-coordinate)");
        return TCL_ERROR;
    }
    if (Tcl_GetIntFromObj(interp, objv[4], &y) != TCL_OK) {
        Tcl_AddErrorInfo(interp, "\n    (bad window y-coordinate)");
        return TCL_ERROR;
    }
    // All defaults are set before the options are parsed, so an option given by the user overrides
    // them and one left out keeps the graph's halo and a search in both directions.
    memset(searchPtr, 0, sizeof(Kez_NearestSearch));
    searchPtr->halo = graphPtr->halo;
    searchPtr->along = KEZ_SEARCH_BOTH;
    searchPtr->x = x;
    searchPtr->y = y;
    int i = argc;
    // Steps over option and value pairs. For "nearest 10 20 -halo 5 e1" ARGC is 5; the word at 5
    // begins with "-", so i moves to 7, where "e1" ends the loop. Two words go to the option
    // engine and the rest are elements.
    while (i < objc) {
        const char *word = Tcl_GetString(objv[i]);
        if (word[0] != '-' || strcmp(word, "--") == 0) {
            break;
        }
        i += 2;
    }
    // An option without its value carries i one past the end. Clamping keeps the count within OBJV
    // and leaves the incomplete pair for the option engine to deal with.
    if (i > objc) {
        i = objc;
    }
    if (i > argc &&
        Kez_ConfigureWidgetFromObj(interp, graphPtr->tkwin, nearestSpecs,
                                   i - argc, objv + argc,
                                   reinterpret_cast<char *>(searchPtr),
                                   KEZ_OPT_OBJV_ONLY) != TCL_OK) {
        return TCL_ERROR;
    }
    // Computed only now because -halo may have changed the halo. The starting distance lies 1
    // beyond the limit: a halo of 5 gives a limit of 5 and a start of 6, so an untouched record
    // cannot count as a hit.
    searchPtr->maxDistance = searchPtr->halo;
    searchPtr->distance = static_cast<double>(searchPtr->halo) + 1.0;
    // A "--" ends the options explicitly, which allows an element reference that begins with "-"
    // to follow.
    if (i < objc && strcmp(Tcl_GetString(objv[i]), "--") == 0) {
        i++;
    }
    if (i < objc) {
        ElemList list;
        if (ResolveRefs(interp, graphPtr, objc - i, objv + i, list) != TCL_OK) {
            return TCL_ERROR;
        }
        for (Kez_Element *elemPtr : list) {
            // A named element that is not in the display list is skipped, as it would be by the
            // search over all displayed elements below. Named elements are offered in the order of
            // the words, not in drawing order.
            if (elemPtr->link != nullptr) {
                OfferElement(graphPtr, elemPtr, searchPtr);
            }
        }
    } else {
        ForEachDisplayed(graphPtr, [&](Kez_Element *elemPtr) {
            OfferElement(graphPtr, elemPtr, searchPtr);
        });
    }
    *foundPtr = searchPtr->element != nullptr &&
                searchPtr->distance <= searchPtr->maxDistance;
    return TCL_OK;
}

int ClosestOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
              Tcl_Obj *const *objv)
{
    Kez_NearestSearch search;
    bool found;
    if (Search(graphPtr, interp, objc, objv, 6, &search, &found) != TCL_OK) {
        return TCL_ERROR;
    }
    // Values are taken before any variable trace runs: a trace may delete
    // the element.
    const char *varName = Tcl_GetString(objv[5]);
    // Copied for the same reason: a trace on the array may run any script between the assignments
    // below, and the name must stay valid for all of them.
    std::string var = varName;
    if (!found) {
        // When nothing is near, only the "name" entry is written, as an empty string, and the
        // result is 0. Other entries left in the array by an earlier search are not changed.
        if (Tcl_SetVar2Ex(interp, var.c_str(), "name", Tcl_NewObj(),
                          TCL_LEAVE_ERR_MSG) == nullptr) {
            return TCL_ERROR;
        }
        Tcl_SetObjResult(interp, Tcl_NewIntObj(0));
        return TCL_OK;
    }
    struct {
        const char *key;
        Tcl_Obj *valueObjPtr;
    } fields[] = {
        {"name", Tcl_NewStringObj(search.element->obj.name, -1)},
        {"index", Tcl_NewIntObj(search.index)},
        {"x", Tcl_NewDoubleObj(search.point.x)},
        {"y", Tcl_NewDoubleObj(search.point.y)},
        {"dist", Tcl_NewDoubleObj(search.distance)},
    };
    for (auto &field : fields) {
        // All five values are made before the first assignment and each is held by a reference.
        // When an assignment fails, the remaining values are not stored, and the final loop
        // releases them all alike.
        Tcl_IncrRefCount(field.valueObjPtr);
    }
    int result = TCL_OK;
    for (auto &field : fields) {
        if (result == TCL_OK &&
            Tcl_SetVar2Ex(interp, var.c_str(), field.key, field.valueObjPtr,
                          TCL_LEAVE_ERR_MSG) == nullptr) {
            result = TCL_ERROR;
        }
    }
    for (auto &field : fields) {
        Tcl_DecrRefCount(field.valueObjPtr);
    }
    if (result == TCL_OK) {
        Tcl_SetObjResult(interp, Tcl_NewIntObj(1));
    }
    return result;
}

int NearestOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
              Tcl_Obj *const *objv)
{
    Kez_NearestSearch search;
    bool found;
    if (Search(graphPtr, interp, objc, objv, 5, &search, &found) != TCL_OK) {
        return TCL_ERROR;
    }
    // A miss is not an error here; it gives an empty result. A hit gives a flat list of five keys,
    // each followed by its value.
    if (!found) {
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    Tcl_Obj *objs[10] = {
        Tcl_NewStringObj("name", -1), Tcl_NewStringObj(search.element->obj.name, -1),
        Tcl_NewStringObj("index", -1), Tcl_NewIntObj(search.index),
        Tcl_NewStringObj("x", -1), Tcl_NewDoubleObj(search.point.x),
        Tcl_NewStringObj("y", -1), Tcl_NewDoubleObj(search.point.y),
        Tcl_NewStringObj("dist", -1), Tcl_NewDoubleObj(search.distance),
    };
    Tcl_SetObjResult(interp, Tcl_NewListObj(10, objs));
    return TCL_OK;
}

// Element names come first, up to the first word that begins with "-".
int ConfigureOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    // For "configure e1 e2 -color red" the scan stops at index 5, leaving two references and two
    // option words. An element whose name begins with "-" has to be written as "name:-foo" to
    // count as a reference.
    int i = 3;
    while (i < objc && Tcl_GetString(objv[i])[0] != '-') {
        i++;
    }
    int numOpts = objc - i;
    Tcl_Obj *const *options = objv + i;
    // Zero or one option word is a query and not a change: no word describes all options, one word
    // describes that option. A query must select a single element, and one that selects none
    // returns nothing.
    if (numOpts <= 1) {
        ElemList one;
        if (ResolveRefs(interp, graphPtr, i - 3, objv + 3, one) != TCL_OK) {
            return TCL_ERROR;
        }
        if (one.size() > 1) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "multiple elements specified by \"%s\"", Tcl_GetString(objv[3])));
            return TCL_ERROR;
        }
        if (one.empty()) {
            return TCL_OK;
        }
        Kez_Element *elemPtr = one[0];
        return Kez_ConfigureInfoFromObj(
            interp, graphPtr->tkwin, elemPtr->configSpecs,
            reinterpret_cast<char *>(elemPtr),
            (numOpts == 1) ? options[0] : nullptr, 0);
    }
    // All references are resolved before any element is changed, so an unknown name leaves every
    // element as it was. An error while configuring comes later: it stops the loop, and elements
    // already handled keep their new values.
    ElemList list;
    if (ResolveRefs(interp, graphPtr, i - 3, objv + 3, list) != TCL_OK) {
        return TCL_ERROR;
    }
    int result = TCL_OK;
    for (Kez_Element *elemPtr : list) {
        if (elemPtr->obj.deleted) {
            continue;
        }
        ElemHold hold(elemPtr);
        if (Kez_ConfigureWidgetFromObj(interp, graphPtr->tkwin,
                                       elemPtr->configSpecs, numOpts, options,
                                       reinterpret_cast<char *>(elemPtr),
                                       KEZ_OPT_OBJV_ONLY) != TCL_OK ||
            (*elemPtr->procsPtr->configProc)(graphPtr, elemPtr) != TCL_OK) {
            result = TCL_ERROR;
            break;
        }
        // Hiding or showing an element can alter which data the axes cover, so the axes are
        // recomputed and the element is marked for mapping.
        if (Kez_ConfigModified(elemPtr->configSpecs, "-hide", (char *)nullptr)) {
            graphPtr->flags |= RESET_AXES;
            elemPtr->flags |= KEZ_ELEM_MAP_ITEM;
        }
        // The patterns cover the options that supply data or choose the axes. The element's mapped
        // coordinates are out of date after such a change; the element flag makes Kez_MapElements
        // compute them again.
        if (Kez_ConfigModified(elemPtr->configSpecs, "-*data", "-map*", "-x",
                               "-y", (char *)nullptr)) {
            graphPtr->flags |= RESET_WORLD;
            elemPtr->flags |= KEZ_ELEM_MAP_ITEM;
        }
        if (Kez_ConfigModified(elemPtr->configSpecs, "-label", (char *)nullptr)) {
            graphPtr->flags |= RESET_WORLD;
        }
    }
    // Done even after an error, since some elements may already have changed and the cached
    // drawing would no longer match them.
    graphPtr->flags |= CACHE_DIRTY;
    Redraw(graphPtr);
    return result;
}

struct ClassRow {
    int classId;
    const char *prefix;
    // A pointer to a member and not the constructor itself: the slot in kezElementClasses is read
    // when an element is created, so it does not matter when the class fills it.
    Kez_ElementCreateProc *Kez_ElementClasses::*constructor;
};

// Line and strip elements share one constructor, which receives the class id and can tell them
// apart. The prefix is used both for automatic names and in the message for a class that is not
// available.
const ClassRow classRows[] = {
    {KEZ_CID_ELEM_BAR, "bar", &Kez_ElementClasses::barElement},
    {KEZ_CID_ELEM_CONTOUR, "contour", &Kez_ElementClasses::contourElement},
    {KEZ_CID_ELEM_LINE, "line", &Kez_ElementClasses::lineElement},
    {KEZ_CID_ELEM_STRIP, "strip", &Kez_ElementClasses::lineElement},
};

int CreateElement(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const *objv, Kez_ClassId classId)
{
    const ClassRow *rowPtr = nullptr;
    for (const ClassRow &row : classRows) {
        if (row.classId == classId) {
            rowPtr = &row;
        }
    }
    if (rowPtr == nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("unknown element type (%d)",
                                               static_cast<int>(classId)));
        return TCL_ERROR;
    }
    Kez_ElementCreateProc *createProc = kezElementClasses.*(rowPtr->constructor);
    if (createProc == nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "%s elements are not available", rowPtr->prefix));
        return TCL_ERROR;
    }
    std::string name;
    int start;
    // A first word that begins with "-" is an option, so no name was given and the options start
    // at that word. Otherwise the word is the name and the options start after it.
    if (Tcl_GetString(objv[3])[0] == '-') {
        start = 3;
        // Takes the lowest free number. With "line1" and "line3" in the table the new element
        // becomes "line2", so numbers of deleted elements are used again.
        for (int i = 1; i < INT_MAX; i++) {
            std::string candidate = rowPtr->prefix + std::to_string(i);
            if (Kez_FindHashEntry(&graphPtr->elements.table, candidate.c_str()) ==
                nullptr) {
                name = candidate;
                break;
            }
        }
    } else {
        start = 4;
        name = Tcl_GetString(objv[3]);
        // Only element names are compared; a tag with the same text does not stop the creation.
        // ResolveRef then prefers the element for the plain word, and "tag:" still reaches the
        // tag.
        if (Kez_FindHashEntry(&graphPtr->elements.table, name.c_str()) != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "element \"%s\" already exists in \"%s\"", name.c_str(),
                Tcl_GetString(objv[0])));
            return TCL_ERROR;
        }
    }
    int isNew;
    // The entry is made before the element because the constructor takes it as an argument and the
    // element's name is the key stored in it. From here on a failure must go through
    // DestroyElement, which removes the entry again.
    Kez_HashEntry *hPtr =
        Kez_CreateHashEntry(&graphPtr->elements.table, name.c_str(), &isNew);
    Kez_Element *elemPtr = (*createProc)(graphPtr, classId, hPtr);
    elemPtr->hashEntry = hPtr;
    elemPtr->obj.name = Kez_GetHashKey(&graphPtr->elements.table, hPtr);
    elemPtr->obj.graphPtr = graphPtr;
    Kez_SetHashValue(hPtr, elemPtr);
    // The table must be initialised before configuration can fail, since DestroyElement deletes it
    // unconditionally.
    Kez_InitHashTable(&elemPtr->activeTable, KEZ_ONE_WORD_KEYS);
    elemPtr->numActiveIndices = -1;
    // Keeps the record valid until this function returns, even if configuration runs a script that
    // deletes the element or the failure branch below destroys it.
    ElemHold hold(elemPtr);
    if (Kez_ConfigureComponentFromObj(interp, graphPtr->tkwin, elemPtr->obj.name,
                                      "Element", elemPtr->configSpecs,
                                      objc - start, objv + start,
                                      reinterpret_cast<char *>(elemPtr),
                                      0) != TCL_OK ||
        (*elemPtr->procsPtr->configProc)(graphPtr, elemPtr) != TCL_OK) {
        DestroyElement(elemPtr);
        return TCL_ERROR;
    }
    // The element enters the display list only after it has been configured, so the drawing and
    // search loops never meet one whose creation failed. Appending puts it at the tail, which is
    // drawn first and so lies below the others.
    elemPtr->link = Kez_Chain_Append(graphPtr->elements.displayList, elemPtr);
    graphPtr->flags |= CACHE_DIRTY | RESET_AXES;
    elemPtr->flags |= KEZ_ELEM_MAP_ITEM;
    Redraw(graphPtr);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(elemPtr->obj.name, -1));
    return TCL_OK;
}

int DeactivateOp(Kez_Graph *graphPtr, Tcl_Interp *, int objc,
                 Tcl_Obj *const *objv)
{
    for (int i = 3; i < objc; i++) {
        ElemList list;
        // Each word is resolved on its own and without an interpreter, so a reference that fails
        // is skipped and the remaining words are still handled.
        if (ResolveRef(nullptr, graphPtr, objv[i], list) != TCL_OK) {
            continue;
        }
        for (Kez_Element *elemPtr : list) {
            elemPtr->flags &= ~(KEZ_ELEM_ACTIVE | KEZ_ELEM_ACTIVE_PENDING);
            ClearActive(elemPtr);
            elemPtr->numActiveIndices = -1;
        }
    }
    Redraw(graphPtr);
    return TCL_OK;
}

int DeleteOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    ElemList list;
    // Every reference is resolved before anything is destroyed: one unknown name in the command
    // deletes no element at all. Duplicates are dropped too, which keeps an element named twice
    // from being destroyed twice.
    if (ResolveRefs(interp, graphPtr, objc - 3, objv + 3, list) != TCL_OK) {
        return TCL_ERROR;
    }
    // Takes all the doomed elements out of the tags in one call, which is why DestroyElement is
    // told not to do it again for each element.
    Kez_Tags_ClearTagsFromItems(&graphPtr->elements.tags,
                                std::unordered_set<ClientData>(list.begin(),
                                                               list.end()));
    for (Kez_Element *elemPtr : list) {
        DestroyElement(elemPtr, false);
    }
    graphPtr->flags |= RESET_WORLD;
    Redraw(graphPtr);
    return TCL_OK;
}

int ExistsOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(
        FindByName(graphPtr, Tcl_GetString(objv[3])) != nullptr));
    return TCL_OK;
}

// find elemName x y radius: the class's search; find elemName x1 y1 x2 y2:
// the points inside the data rectangle, in index order.
int FindOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    Kez_Element *elemPtr;
    if (Kez_GetElement(interp, graphPtr, objv[3], &elemPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (elemPtr == nullptr) {
        return TCL_OK;
    }
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    // The word count picks the form: 7 words mean a window position with a radius in integers, 8
    // words mean two corners in data coordinates.
    if (objc == 7) {
        int x, y, radius;
        if (Tcl_GetIntFromObj(interp, objv[4], &x) != TCL_OK ||
            Tcl_GetIntFromObj(interp, objv[5], &y) != TCL_OK ||
            Tcl_GetIntFromObj(interp, objv[6], &radius) != TCL_OK) {
            // The list was created with no references, so dropping one frees it on the error
            // paths.
            Tcl_DecrRefCount(listObjPtr);
            return TCL_ERROR;
        }
        // A class without a findProc gives an empty list. Otherwise the chain holds point indices
        // packed into its values, and it is destroyed here after they have been copied.
        if (elemPtr->procsPtr->findProc != nullptr) {
            Kez_Chain *chainPtr =
                (*elemPtr->procsPtr->findProc)(graphPtr, elemPtr, x, y, radius);
            for (Kez_ChainLink *link = Kez_Chain_FirstLink(chainPtr);
                 link != nullptr; link = Kez_Chain_NextLink(link)) {
                auto index = static_cast<int>(
                    reinterpret_cast<intptr_t>(Kez_Chain_GetValue(link)));
                Tcl_ListObjAppendElement(interp, listObjPtr, Tcl_NewIntObj(index));
            }
            Kez_Chain_Destroy(chainPtr);
        }
        Tcl_SetObjResult(interp, listObjPtr);
        return TCL_OK;
    }
    double x1, y1, x2, y2;
    if (Tcl_GetDoubleFromObj(interp, objv[4], &x1) != TCL_OK ||
        Tcl_GetDoubleFromObj(interp, objv[5], &y1) != TCL_OK ||
        Tcl_GetDoubleFromObj(interp, objv[6], &x2) != TCL_OK ||
        Tcl_GetDoubleFromObj(interp, objv[7], &y2) != TCL_OK) {
        Tcl_DecrRefCount(listObjPtr);
        return TCL_ERROR;
    }
    // The corners may be given in any order; after the swaps x1 and y1 are the smaller bounds. The
    // corners 5 8 and 2 3 become the ranges 2 to 5 and 3 to 8.
    if (x1 > x2) {
        std::swap(x1, x2);
    }
    if (y1 > y2) {
        std::swap(y1, y2);
    }
    int n = NUMBEROFPOINTS(elemPtr);
    for (int i = 0; i < n; i++) {
        double x = elemPtr->x.values[i], y = elemPtr->y.values[i];
        // The fabs tests reject infinite values and NaN, for which the comparison is false, so
        // empty points are not reported even for an infinite rectangle. The bounds are inclusive:
        // a point on the edge counts.
        if (fabs(x) <= DBL_MAX && fabs(y) <= DBL_MAX && x >= x1 && x <= x2 &&
            y >= y1 && y <= y2) {
            Tcl_ListObjAppendElement(interp, listObjPtr, Tcl_NewIntObj(i));
        }
    }
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

// Only the word "current" produces a name. For any other word, or when no element is current, the
// command succeeds and sets no result.
int GetOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    if (strcmp(Tcl_GetString(objv[3]), "current") == 0) {
        Kez_Element *elemPtr = CurrentElement(graphPtr);
        if (elemPtr != nullptr) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj(elemPtr->obj.name, -1));
        }
    }
    return TCL_OK;
}

int IsolineOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
              Tcl_Obj *const *objv)
{
    if (kezElementClasses.isolineOp == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
            "isolines are not available: contour elements are not available", -1));
        return TCL_ERROR;
    }
    return kezElementClasses.isolineOp(graphPtr, interp, objc, objv);
}

int IsotagOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    if (kezElementClasses.isotagOp == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
            "isoline tags are not available: contour elements are not available",
            -1));
        return TCL_ERROR;
    }
    return kezElementClasses.isotagOp(graphPtr, interp, objc, objv);
}

// Elements that are not displayed (after show) have no link to move and
// are skipped.
int RaiseLower(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
               Tcl_Obj *const *objv, bool raise)
{
    ElemList list;
    if (ResolveRefs(interp, graphPtr, objc - 3, objv + 3, list) != TCL_OK) {
        return TCL_ERROR;
    }
    // All links are taken out before the first is put back, so the elements named are never used
    // as neighbours of each other. The links are reused and not freed, and so each elemPtr->link
    // stays valid throughout.
    Kez_Chain *chainPtr = graphPtr->elements.displayList;
    std::vector<Kez_ChainLink *> links;
    for (Kez_Element *elemPtr : list) {
        if (elemPtr->link != nullptr) {
            Kez_Chain_UnlinkLink(chainPtr, elemPtr->link);
            links.push_back(elemPtr->link);
        }
    }
    for (Kez_ChainLink *link : links) {
        if (raise) {
            Kez_Chain_LinkBefore(chainPtr, link, nullptr);
        } else {
            Kez_Chain_LinkAfter(chainPtr, link, nullptr);
        }
    }
    graphPtr->flags |= RESET_WORLD;
    Redraw(graphPtr);
    SetNameList(interp, chainPtr);
    return TCL_OK;
}

int LowerOp(Kez_Graph *g, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    return RaiseLower(g, interp, objc, objv, false);
}

int RaiseOp(Kez_Graph *g, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    return RaiseLower(g, interp, objc, objv, true);
}

int NamesOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
            Tcl_Obj *const *objv)
{
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&graphPtr->elements.table, &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        auto *elemPtr = static_cast<Kez_Element *>(Kez_GetHashValue(hPtr));
        kezgr::AppendIfNameMatches(listObjPtr, elemPtr->obj.name, 3, objc,
                                   objv);
    }
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

int ShowOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    // With no list the command is a query and gives the displayed names, topmost first. With a
    // list it replaces the whole display list, and the order given becomes the new order.
    Kez_Chain *chainPtr = graphPtr->elements.displayList;
    if (objc == 3) {
        SetNameList(interp, chainPtr);
        return TCL_OK;
    }
    Tcl_Obj *listObj = objv[3];
    // The extra reference keeps the list object, and with it the array that elv points to, alive
    // until the words have been resolved.
    Tcl_IncrRefCount(listObj);
    int elc;
    Tcl_Obj **elv;
    ElemList list;
    int result = Tcl_ListObjGetElements(interp, listObj, &elc, &elv);
    if (result == TCL_OK) {
        result = ResolveRefs(interp, graphPtr, elc, elv, list);
    }
    Tcl_DecrRefCount(listObj);
    // Tested before the display list is touched, so a malformed list or an unknown name leaves the
    // display as it was.
    if (result != TCL_OK) {
        return TCL_ERROR;
    }
    Kez_ChainLink *next;
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(chainPtr); link != nullptr;
         link = next) {
        next = Kez_Chain_NextLink(link);
        auto *elemPtr = static_cast<Kez_Element *>(Kez_Chain_GetValue(link));
        // Elements left out of the new list keep a null link, which is how RaiseLower, Search and
        // DestroyElement recognise that they are not displayed. They remain in the element table
        // and can be shown again.
        elemPtr->link = nullptr;
        Kez_Chain_DeleteLink(chainPtr, link);
    }
    for (Kez_Element *elemPtr : list) {
        // Each element must occur once only, as it has room for a single link; ResolveRefs has
        // already removed the repeats.
        elemPtr->link = Kez_Chain_Append(chainPtr, elemPtr);
    }
    graphPtr->flags |= RESET_WORLD;
    Redraw(graphPtr);
    SetNameList(interp, chainPtr);
    return TCL_OK;
}

int TypeOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    Kez_Element *elemPtr;
    if (Kez_GetElement(interp, graphPtr, objv[3], &elemPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (elemPtr == nullptr) {
        return TCL_OK;
    }
    const char *type = "???";
    switch (elemPtr->obj.classId) {
    case KEZ_CID_ELEM_BAR:
        type = "bar";
        break;
    case KEZ_CID_ELEM_CONTOUR:
        type = "contour";
        break;
    case KEZ_CID_ELEM_LINE:
        type = "line";
        break;
    case KEZ_CID_ELEM_STRIP:
        type = "strip";
        break;
    default:
        break;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(type, -1));
    return TCL_OK;
}

/* tag add|delete|exists|forget|get|names|search|set|unset */

int ReservedTag(Tcl_Interp *interp, const char *tag, const char *verb)
{
    // Commands refer to every element by "all" and the word is matched before any tag, so a stored
    // tag of that name could not be reached as a plain word. VERB completes the message.
    if (strcmp(tag, "all") == 0) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "can't %s reserved tag \"all\"", verb));
        return TCL_ERROR;
    }
    return TCL_OK;
}

/*
 * Calls FN on each element the references OBJV[5..] select, one reference
 * at a time: a reference that fails stops the loop with its error, and
 * what the earlier ones did stays done.
 */
template <typename Fn>
int ForEachRefElement(Tcl_Interp *interp, Kez_Graph *graphPtr, int objc,
                      Tcl_Obj *const *objv, Fn fn)
{
    for (int i = 5; i < objc; i++) {
        ElemList list;
        if (ResolveRef(interp, graphPtr, objv[i], list) != TCL_OK) {
            return TCL_ERROR;
        }
        for (Kez_Element *elemPtr : list) {
            fn(elemPtr);
        }
    }
    return TCL_OK;
}

int TagAddOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    const char *tag = Tcl_GetString(objv[4]);
    if (ReservedTag(interp, tag, "add") != TCL_OK) {
        return TCL_ERROR;
    }
    // With a tag but no elements the tag itself is created, so that it exists as a reference
    // before anything carries it.
    if (objc == 5) {
        Kez_Tags_AddTag(&graphPtr->elements.tags, tag);
        return TCL_OK;
    }
    return ForEachRefElement(interp, graphPtr, objc, objv,
                             [&](Kez_Element *elemPtr) {
        Kez_Tags_AddItemToTag(&graphPtr->elements.tags, tag, elemPtr);
    });
}

int TagDeleteOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    const char *tag = Tcl_GetString(objv[4]);
    if (ReservedTag(interp, tag, "delete") != TCL_OK) {
        return TCL_ERROR;
    }
    return ForEachRefElement(interp, graphPtr, objc, objv,
                             [&](Kez_Element *elemPtr) {
        Kez_Tags_RemoveItemFromTag(&graphPtr->elements.tags, tag, elemPtr);
    });
}

int TagExistsOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    ElemList list;
    if (ResolveRef(interp, graphPtr, objv[4], list) != TCL_OK) {
        return TCL_ERROR;
    }
    bool exists = false;
    for (Kez_Element *elemPtr : list) {
        // True as soon as any selected element has any of the tags. Once one is found, the inner
        // condition also ends the loop at once for the remaining elements. Without tag words the
        // answer is false.
        for (int i = 5; i < objc && !exists; i++) {
            exists = Kez_Tags_ItemHasTag(&graphPtr->elements.tags, elemPtr,
                                         Tcl_GetString(objv[i]));
        }
    }
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(exists));
    return TCL_OK;
}

int TagForgetOp(Kez_Graph *graphPtr, Tcl_Interp *, int objc,
                Tcl_Obj *const *objv)
{
    for (int i = 4; i < objc; i++) {
        Kez_Tags_ForgetTag(&graphPtr->elements.tags, Tcl_GetString(objv[i]));
    }
    return TCL_OK;
}


int TagGetOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    ElemList list;
    if (ResolveRef(interp, graphPtr, objv[4], list) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    auto tagsOf = Kez_Tags_TagsOfItems(&graphPtr->elements.tags, list);
    // Tags are reported element by element, so a tag shared by two selected elements appears
    // twice. TagNamesOp is the operation that merges them.
    for (Kez_Element *elemPtr : list) {
        const std::vector<const char *> &tags = tagsOf[elemPtr];
        if (objc == 5) {
            for (const char *tag : tags) {
                Tcl_ListObjAppendElement(interp, listObjPtr,
                                         Tcl_NewStringObj(tag, -1));
            }
            // "all" is not stored in the tag table but belongs to every element, so it is added by
            // hand here, and below whenever a pattern matches it.
            Tcl_ListObjAppendElement(interp, listObjPtr,
                                     Tcl_NewStringObj("all", -1));
            continue;
        }
        for (int i = 5; i < objc; i++) {
            if (Tcl_StringMatch("all", Tcl_GetString(objv[i]))) {
                Tcl_ListObjAppendElement(interp, listObjPtr,
                                         Tcl_NewStringObj("all", -1));
                // One match is enough, so several patterns matching "all" still add it once per
                // element. Stored tags have no such stop: with the patterns "a*" and "*b", the tag
                // "ab" is listed for each of the two.
                break;
            }
        }
        for (int i = 5; i < objc; i++) {
            const char *pattern = Tcl_GetString(objv[i]);
            for (const char *tag : tags) {
                if (Tcl_StringMatch(tag, pattern)) {
                    Tcl_ListObjAppendElement(interp, listObjPtr,
                                             Tcl_NewStringObj(tag, -1));
                }
            }
        }
    }
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

int TagNamesOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
               Tcl_Obj *const *objv)
{
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    Tcl_ListObjAppendElement(interp, listObjPtr, Tcl_NewStringObj("all", -1));
    if (objc == 4) {
        Kez_Tags_AppendAllTagsToObj(&graphPtr->elements.tags, listObjPtr);
        Tcl_SetObjResult(interp, listObjPtr);
        return TCL_OK;
    }
    ElemList list;
    if (ResolveRefs(interp, graphPtr, objc - 4, objv + 4, list) != TCL_OK) {
        Tcl_DecrRefCount(listObjPtr);
        return TCL_ERROR;
    }
    // Tag names are the tag table's own keys: one pointer per tag.
    std::unordered_set<const char *> seen;
    auto tagsOf = Kez_Tags_TagsOfItems(&graphPtr->elements.tags,
                                     std::vector<Kez_Element *>(list.begin(),
                                                                list.end()));
    for (Kez_Element *elemPtr : list) {
        for (const char *tag : tagsOf[elemPtr]) {
            // Comparing pointers is enough to drop repeats and saves comparing the strings.
            if (seen.insert(tag).second) {
                Tcl_ListObjAppendElement(interp, listObjPtr,
                                         Tcl_NewStringObj(tag, -1));
            }
        }
    }
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

int TagSearchOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    ElemList list;
    // An element carrying several of the tags searched for is listed once, at the place where the
    // first of them found it.
    UniqueList unique(list);
    for (int i = 4; i < objc; i++) {
        const char *tag = Tcl_GetString(objv[i]);
        if (strcmp(tag, "all") == 0) {
            break;
        }
        ElemList tagged;
        AppendTagged(graphPtr, tag, tagged);
        for (Kez_Element *elemPtr : tagged) {
            unique.Add(elemPtr);
        }
    }
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    for (Kez_Element *elemPtr : list) {
        Tcl_ListObjAppendElement(interp, listObjPtr,
                                 Tcl_NewStringObj(elemPtr->obj.name, -1));
    }
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

/*
 * Calls FN (tag, element) for each tag word OBJV[5..] on each element the
 * reference OBJV[4] selects.  With RESERVEDVERB, a tag word "all" stops
 * the loop with the refusal naming that verb; earlier tags stay applied.
 */
template <typename Fn>
int ForEachTagOfRef(Tcl_Interp *interp, Kez_Graph *graphPtr, int objc,
                    Tcl_Obj *const *objv, const char *reservedVerb, Fn fn)
{
    ElemList list;
    if (ResolveRef(interp, graphPtr, objv[4], list) != TCL_OK) {
        return TCL_ERROR;
    }
    for (int i = 5; i < objc; i++) {
        const char *tag = Tcl_GetString(objv[i]);
        if (reservedVerb != nullptr &&
            ReservedTag(interp, tag, reservedVerb) != TCL_OK) {
            return TCL_ERROR;
        }
        for (Kez_Element *elemPtr : list) {
            fn(tag, elemPtr);
        }
    }
    return TCL_OK;
}

int TagSetOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    return ForEachTagOfRef(interp, graphPtr, objc, objv, "add",
                           [&](const char *tag, Kez_Element *elemPtr) {
        Kez_Tags_AddItemToTag(&graphPtr->elements.tags, tag, elemPtr);
    });
}

// No reserved verb is passed, so the word "all" is not refused here and goes to the tag table like
// any other tag.
int TagUnsetOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
               Tcl_Obj *const *objv)
{
    return ForEachTagOfRef(interp, graphPtr, objc, objv, nullptr,
                           [&](const char *tag, Kez_Element *elemPtr) {
        Kez_Tags_RemoveItemFromTag(&graphPtr->elements.tags, tag, elemPtr);
    });
}

// The rows must stay in alphabetical order for the binary search. "search" and "set" both carry 3
// as their second field because their first two letters are the same.
const Kez_OpSpec tagOps[] = {
    {"add", 1, reinterpret_cast<Kez_Op>(TagAddOp), 5, 0, "tag ?elemName ...?"},
    {"delete", 1, reinterpret_cast<Kez_Op>(TagDeleteOp), 5, 0,
     "elemName ?tag ...?"},
    {"exists", 1, reinterpret_cast<Kez_Op>(TagExistsOp), 5, 0,
     "elemName ?tag ...?"},
    {"forget", 1, reinterpret_cast<Kez_Op>(TagForgetOp), 4, 0, "?tag ...?"},
    {"get", 1, reinterpret_cast<Kez_Op>(TagGetOp), 5, 0,
     "elemName ?pattern ...?"},
    {"names", 1, reinterpret_cast<Kez_Op>(TagNamesOp), 4, 0,
     "?elemName ...?"},
    {"search", 3, reinterpret_cast<Kez_Op>(TagSearchOp), 4, 0, "?tag ...?"},
    {"set", 3, reinterpret_cast<Kez_Op>(TagSetOp), 5, 0, "elemName ?tag ...?"},
    {"unset", 1, reinterpret_cast<Kez_Op>(TagUnsetOp), 5, 0,
     "elemName ?tag ...?"},
};

int TagOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
          Tcl_Obj *const *objv)
{
    auto *proc = reinterpret_cast<ElemOpProc *>(Kez_GetOpFromObj(
        interp, sizeof(tagOps) / sizeof(tagOps[0]), tagOps, 3, objc, objv,
        KEZ_OP_BINARY_SEARCH));
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    return (*proc)(graphPtr, interp, objc, objv);
}

// "create" is dispatched separately: it needs the class id.
int CreateOpPlaceholder(Kez_Graph *, Tcl_Interp *, int, Tcl_Obj *const *)
{
    return TCL_ERROR;
}

// Kept in alphabetical order for the binary search, so a new operation goes in its sorted place.
// The second field grows where names share a beginning: "activate" and "active" first differ at
// the sixth letter. A word count of 0 in the last numeric column means no upper limit.
const Kez_OpSpec elemOps[] = {
    {"activate", 6, reinterpret_cast<Kez_Op>(ActivateOp), 3, 0,
     "?elemName? ?index...?"},
    {"active", 6, reinterpret_cast<Kez_Op>(ActiveOp), 2, 0, "args"},
    {"bind", 1, reinterpret_cast<Kez_Op>(BindOp), 3, 6,
     "elemName sequence command"},
    {"cget", 2, reinterpret_cast<Kez_Op>(CgetOp), 5, 5, "elemName option"},
    {"closest", 2, reinterpret_cast<Kez_Op>(ClosestOp), 6, 0,
     "x y varName ?option value?... ?elemName?..."},
    {"configure", 2, reinterpret_cast<Kez_Op>(ConfigureOp), 4, 0,
     "elemName ?elemName?... ?option value?..."},
    {"create", 2, reinterpret_cast<Kez_Op>(CreateOpPlaceholder), 4, 0,
     "elemName ?option value?..."},
    {"deactivate", 3, reinterpret_cast<Kez_Op>(DeactivateOp), 3, 0,
     "?elemName?..."},
    {"delete", 3, reinterpret_cast<Kez_Op>(DeleteOp), 3, 0, "?elemName?..."},
    {"exists", 1, reinterpret_cast<Kez_Op>(ExistsOp), 4, 4, "elemName"},
    {"find", 1, reinterpret_cast<Kez_Op>(FindOp), 7, 8,
     "elemName x1 y1 x2 y2"},
    {"get", 1, reinterpret_cast<Kez_Op>(GetOp), 4, 4, "elemName"},
    {"isoline", 4, reinterpret_cast<Kez_Op>(IsolineOp), 2, 0, "args..."},
    {"isotag", 4, reinterpret_cast<Kez_Op>(IsotagOp), 2, 0, "args..."},
    {"lower", 1, reinterpret_cast<Kez_Op>(LowerOp), 3, 0, "?elemName?..."},
    {"names", 2, reinterpret_cast<Kez_Op>(NamesOp), 3, 0, "?pattern?..."},
    {"nearest", 2, reinterpret_cast<Kez_Op>(NearestOp), 5, 0,
     "x y ?option value?... ?elemName?..."},
    {"raise", 1, reinterpret_cast<Kez_Op>(RaiseOp), 3, 0, "?elemName?..."},
    {"show", 1, reinterpret_cast<Kez_Op>(ShowOp), 3, 4, "?elemList?"},
    {"tag", 2, reinterpret_cast<Kez_Op>(TagOp), 2, 0, "args"},
    {"type", 2, reinterpret_cast<Kez_Op>(TypeOp), 4, 4, "elemName"},
};

} // namespace

/*
 * The element, line, bar and strip operations of the widget command;
 * OBJV[2] is the operation word and CLASSID the kind "create" makes.
 */
extern "C" int
Kez_ElementOp(Kez_Graph *graphPtr, Tcl_Interp *interp, int objc,
              Tcl_Obj *const *objv, Kez_ClassId classId)
{
    // The table lookup also checks the word count and leaves the message, so the operations index
    // OBJV up to their minimum without tests of their own.
    auto *proc = reinterpret_cast<ElemOpProc *>(Kez_GetOpFromObj(
        interp, sizeof(elemOps) / sizeof(elemOps[0]), elemOps, 2, objc, objv,
        KEZ_OP_BINARY_SEARCH));
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    // The shared operation signature has no room for the class id, so the placeholder serves only
    // as a mark to compare with and is not called.
    if (proc == CreateOpPlaceholder) {
        return CreateElement(graphPtr, interp, objc, objv, classId);
    }
    return (*proc)(graphPtr, interp, objc, objv);
}

// Resolves a reference that must select at most one element. TCL_OK with a null element is
// possible, for example for "current" when there is none, so callers must test both. On TCL_ERROR
// the output pointer is not written.
extern "C" int
Kez_GetElement(Tcl_Interp *interp, Kez_Graph *graphPtr, Tcl_Obj *objPtr,
               Kez_Element **elemPtrPtr)
{
    ElemList list;
    if (ResolveRef(interp, graphPtr, objPtr, list) != TCL_OK) {
        return TCL_ERROR;
    }
    if (list.size() > 1) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "multiple elements specified by \"%s\"", Tcl_GetString(objPtr)));
        }
        return TCL_ERROR;
    }
    *elemPtrPtr = list.empty() ? nullptr : list[0];
    return TCL_OK;
}

/* Maps the displayed elements that ask for it (all under MAP_ALL). */
extern "C" void
Kez_MapElements(Kez_Graph *graphPtr)
{
    // Bar groups are reset before any element is mapped, so that stacked or aligned bars start
    // from fresh totals in each pass. Bars drawn in front of one another need no such grouping.
    if (graphPtr->barMode != KEZ_BARS_INFRONT &&
        kezGraphHooks.resetBarGroups != nullptr) {
        kezGraphHooks.resetBarGroups(graphPtr);
    }
    ForEachDisplayed(graphPtr, [graphPtr](Kez_Element *elemPtr) {
        if ((graphPtr->flags & MAP_ALL) || (elemPtr->flags & KEZ_ELEM_MAP_ITEM)) {
            (*elemPtr->procsPtr->mapProc)(graphPtr, elemPtr);
            // Clearing the flag after mapping is what lets OfferElement consider the element
            // again. Hidden elements are mapped too, as only the display list decides who is
            // visited.
            elemPtr->flags &= ~KEZ_ELEM_MAP_ITEM;
        }
    });
}

extern "C" void
Kez_DrawElements(Kez_Graph *graphPtr, Drawable drawable)
{
    ForEachDisplayed(graphPtr, [&](Kez_Element *elemPtr) {
        if (!(elemPtr->flags & KEZ_ELEM_HIDDEN)) {
            (*elemPtr->procsPtr->drawNormalProc)(graphPtr, drawable, elemPtr);
        }
    });
}

extern "C" void
Kez_DrawActiveElements(Kez_Graph *graphPtr, Drawable drawable)
{
    ForEachDisplayed(graphPtr, [&](Kez_Element *elemPtr) {
        // Both flags are tested in one comparison: the result equals the active flag only when the
        // element is active and not hidden.
        if ((elemPtr->flags & (KEZ_ELEM_HIDDEN | KEZ_ELEM_ACTIVE)) ==
            KEZ_ELEM_ACTIVE) {
            (*elemPtr->procsPtr->drawActiveProc)(graphPtr, drawable, elemPtr);
        }
    });
}

extern "C" void
Kez_ElementsToPostScript(Kez_Graph *graphPtr, Kez_Ps ps)
{
    ForEachDisplayed(graphPtr, [&](Kez_Element *elemPtr) {
        if (!(elemPtr->flags & KEZ_ELEM_HIDDEN)) {
            // The doubled percent sign prints as one, which makes the line a PostScript comment
            // naming the element whose code follows.
            Kez_Ps_Format(ps, "\n%% Element \"%s\"\n\n", elemPtr->obj.name);
            (*elemPtr->procsPtr->printNormalProc)(graphPtr, ps, elemPtr);
        }
    });
}

extern "C" void
Kez_ActiveElementsToPostScript(Kez_Graph *graphPtr, Kez_Ps ps)
{
    ForEachDisplayed(graphPtr, [&](Kez_Element *elemPtr) {
        if ((elemPtr->flags & (KEZ_ELEM_HIDDEN | KEZ_ELEM_ACTIVE)) ==
            KEZ_ELEM_ACTIVE) {
            Kez_Ps_Format(ps, "\n%% Active Element \"%s\"\n\n", elemPtr->obj.name);
            (*elemPtr->procsPtr->printActiveProc)(graphPtr, ps, elemPtr);
        }
    });
}

/* Runs every displayed element's configure procedure again. */
extern "C" void
Kez_ConfigureElements(Kez_Graph *graphPtr)
{
    // Runs from head to tail, as the order of configuring does not affect what lies on top. The
    // results of the procedures are not examined, so one that fails does not keep the rest from
    // being configured.
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(graphPtr->elements.displayList);
         link != nullptr; link = Kez_Chain_NextLink(link)) {
        auto *elemPtr = static_cast<Kez_Element *>(Kez_Chain_GetValue(link));
        (*elemPtr->procsPtr->configProc)(graphPtr, elemPtr);
    }
}

/* Destroys every element, then the element tables, tags and display list. */
extern "C" void
Kez_DestroyElements(Kez_Graph *graphPtr)
{
    // The tags go first, all at once: clearing each element's tags would
    // walk every tag once per element.
    Kez_DestroyElementTags(graphPtr);
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&graphPtr->elements.table, &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        auto *elemPtr = static_cast<Kez_Element *>(Kez_GetHashValue(hPtr));
        if (elemPtr != nullptr) {
            // Each call removes the element's own table entry and display link, which is why the
            // table and the display list are released only after this loop. Tags are already gone,
            // so clearing them per element is turned off.
            DestroyElement(elemPtr, false);
        }
    }
    Kez_DeleteHashTable(&graphPtr->elements.table);
    Kez_DeleteHashTable(&graphPtr->elements.bindTagTable);
    Kez_DestroyElementTags(graphPtr);
    Kez_Chain_Destroy(graphPtr->elements.displayList);
    // Cleared so that no stale pointer to the freed chain remains in the graph.
    graphPtr->elements.displayList = nullptr;
}

extern "C" void
Kez_DestroyElementTags(Kez_Graph *graphPtr)
{
    Kez_Tags_Reset(&graphPtr->elements.tags);
}

extern "C" const char *
Kez_MakeElementTag(Kez_Graph *graphPtr, const char *tagName)
{
    return kezgr::InternBindTag(&graphPtr->elements.bindTagTable, tagName);
}

/* The search behind the widget's item picking. */
extern "C" Kez_Element *
Kez_NearestElement(Kez_Graph *graphPtr, int x, int y)
{
    Kez_NearestSearch search;
    memset(&search, 0, sizeof(search));
    // Unlike Search, which leaves the mode at zero unless -interpolate is given, picking asks for
    // the automatic mode. Halo, limit and the starting distance of halo plus 1 are set up in the
    // same way.
    search.mode = KEZ_SEARCH_AUTO;
    search.along = KEZ_SEARCH_BOTH;
    search.x = x;
    search.y = y;
    search.halo = graphPtr->halo;
    search.maxDistance = graphPtr->halo;
    search.distance = static_cast<double>(graphPtr->halo) + 1.0;
    ForEachDisplayed(graphPtr, [&](Kez_Element *elemPtr) {
        OfferElement(graphPtr, elemPtr, &search);
    });
    // The pointer is returned without a hold, so a caller that runs scripts before using it has to
    // preserve the element itself.
    return (search.element != nullptr && search.distance <= search.maxDistance)
               ? search.element
               : nullptr;
}

/* The screen rectangle of the element's axes (the plot area without). */
extern "C" void
Kez_GraphExtents(Kez_Element *elemPtr, Kez_Region2d *regionPtr)
{
    Kez_Graph *graphPtr = elemPtr->obj.graphPtr;
    Kez_Axis *horiz = elemPtr->axes.x, *vert = elemPtr->axes.y;
    // With inverted axes the x axis runs vertically, so the two are exchanged before the rectangle
    // is read from them.
    if (graphPtr->flags & INVERT_XY) {
        std::swap(horiz, vert);
    }
    // Both axes are needed for a rectangle. If either is missing, the whole plot area is used in
    // place of a mixture of the two.
    if (horiz == nullptr || vert == nullptr) {
        regionPtr->left = graphPtr->left;
        regionPtr->right = graphPtr->right;
        regionPtr->top = graphPtr->top;
        regionPtr->bottom = graphPtr->bottom;
        return;
    }
    regionPtr->left = horiz->screenMin;
    // The far edge is the start plus the length on screen: a screenMin of 50 and a screenRange of
    // 400 give left 50 and right 450.
    regionPtr->right = horiz->screenMin + horiz->screenRange;
    regionPtr->top = vert->screenMin;
    regionPtr->bottom = vert->screenMin + vert->screenRange;
}

namespace {

void ElementsExtents(Kez_Graph *graphPtr)
{
    for (Kez_ChainLink *link = Kez_Chain_FirstLink(graphPtr->elements.displayList);
         link != nullptr; link = Kez_Chain_NextLink(link)) {
        auto *elemPtr = static_cast<Kez_Element *>(Kez_Chain_GetValue(link));
        // Hidden elements are left out of the data extents only when the graph asks to map visible
        // elements alone. Without that flag they still count, so hiding one does not rescale the
        // axes.
        if ((graphPtr->flags & MAP_VISIBLE) && (elemPtr->flags & KEZ_ELEM_HIDDEN)) {
            continue;
        }
        (*elemPtr->procsPtr->extentsProc)(elemPtr);
    }
}

void ElementAxes(Kez_Element *elemPtr, Kez_Axis **xAxisPtrPtr,
                 Kez_Axis **yAxisPtrPtr)
{
    *xAxisPtrPtr = elemPtr->axes.x;
    *yAxisPtrPtr = elemPtr->axes.y;
}

// The constructor of the one static object below does all the work during static initialisation,
// so the hooks are in place before main, or when the library is loaded. Code that runs from other
// static constructors cannot rely on them yet, as the order between source files is not fixed.
struct FillElementHooks {
    FillElementHooks()
    {
        Kez_GraphHooks &h = kezGraphHooks;
        h.configureElements = Kez_ConfigureElements;
        h.destroyElements = Kez_DestroyElements;
        h.mapElements = Kez_MapElements;
        h.drawElements = Kez_DrawElements;
        h.drawActiveElements = Kez_DrawActiveElements;
        h.elementsToPostScript = Kez_ElementsToPostScript;
        h.activeElementsToPostScript = Kez_ActiveElementsToPostScript;
        h.elementsExtents = ElementsExtents;
        h.nearestElement = Kez_NearestElement;
        h.elementOp = Kez_ElementOp;
        h.getElement = Kez_GetElement;
        h.elementAxes = ElementAxes;
        h.makeElementTag = Kez_MakeElementTag;
        h.destroyTableClients = Kez_DestroyTableClients;
    }
} fillElementHooks;

} // namespace
