// kezTreeViewEntryOps.cpp --
//
// The "entry", "button" and "tag" operation families of the tree view:
// single entries queried and configured, the open/close buttons, and the
// tree's node tags as the view sees them.  The families reach the widget
// through kezTreeViewHooks and its exported services; every reference is
// resolved by the widget's own index forms.

#include "kez.h"
#include "kezOp.h"
#include "kezSwitch.h"
#include "kezUtil.h"
#include "kezTreeView.h"

#include <cstring>
#include <unordered_set>

namespace {

typedef int (OpProc)(TreeView *viewPtr, Tcl_Interp *interp, int objc,
                     Tcl_Obj *const *objv);

#define OP(f) reinterpret_cast<Kez_Op>(f)

Tcl_Obj *NodeIdObj(TreeViewEntry *entryPtr)
{
    return Tcl_NewWideIntObj(Kez_Tree_NodeId(entryPtr->node));
}

bool TreeColumnHidden(TreeView *viewPtr)
{
    return (viewPtr->treeColumn.flags & COLUMN_HIDDEN) != 0;
}

// Keeps the entries of an operation readable while scripts it runs (value
// traces, notifiers, commands) may delete them: deleted ones are marked.
struct HoldEntries {
    explicit HoldEntries(std::vector<TreeViewEntry *> &)
    {
        KezTreeView_HoldEntries();
    }
    ~HoldEntries() { KezTreeView_ReleaseEntries(); }
    HoldEntries(const HoldEntries &) = delete;
    HoldEntries &operator=(const HoldEntries &) = delete;
};

// An empty reference names no entry; anything else at most one.
int GetEntryOrEmpty(Tcl_Interp *interp, TreeView *viewPtr, Tcl_Obj *objPtr,
                    TreeViewEntry **entryPtrPtr)
{
    *entryPtrPtr = nullptr;
    if (Tcl_GetString(objPtr)[0] == '\0') {
        return TCL_OK;
    }
    return KezTreeView_GetEntryOrNone(interp, viewPtr, objPtr, entryPtrPtr);
}

// ---------------------------------------------------------------------
// Entry operations.

int EntryActivateOp(TreeView *viewPtr, Tcl_Interp *interp, int,
                    Tcl_Obj *const *objv)
{
    TreeViewEntry *entryPtr;
    if (GetEntryOrEmpty(interp, viewPtr, objv[3], &entryPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (viewPtr->tkwin == nullptr || TreeColumnHidden(viewPtr)) {
        return TCL_OK;
    }
    if (viewPtr->activePtr != entryPtr) {
        TreeViewEntry *oldPtr = viewPtr->activePtr;
        viewPtr->activePtr = entryPtr;
        Kez_TreeView_DisplayLabel(viewPtr, oldPtr);
        Kez_TreeView_DisplayLabel(viewPtr, entryPtr);
    }
    return TCL_OK;
}

int EntryCgetOp(TreeView *viewPtr, Tcl_Interp *interp, int,
                Tcl_Obj *const *objv)
{
    TreeViewEntry *entryPtr;
    if (KezTreeView_GetEntry(interp, viewPtr, objv[3], &entryPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    return Kez_ConfigureValueFromObj(interp, viewPtr->tkwin,
                                     kezTreeViewEntrySpecs,
                                     reinterpret_cast<char *>(entryPtr),
                                     objv[4], 0);
}

Kez_SwitchSpec childrenSwitches[] = {
    {KEZ_SWITCH_BITMASK, "-exposed", "", nullptr, 0, 0,
     ENTRY_HIDDEN | ENTRY_CLOSED, nullptr},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

int EntryChildrenOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
                    Tcl_Obj *const *objv)
{
    TreeViewEntry *entryPtr;
    if (KezTreeView_GetEntry(interp, viewPtr, objv[3], &entryPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    int mask = 0;
    if (Kez_ParseSwitches(interp, childrenSwitches, objc - 4, objv + 4, &mask,
                          0) < 0) {
        return TCL_ERROR;
    }
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    if ((mask & ENTRY_CLOSED) && (entryPtr->flags & ENTRY_CLOSED)) {
        Tcl_SetObjResult(interp, listObj);
        return TCL_OK;
    }
    for (TreeViewEntry *p = entryPtr->firstChildPtr; p != nullptr;
         p = p->nextSiblingPtr) {
        if ((mask & ENTRY_HIDDEN) && KezTreeView_EntryIsHidden(p)) {
            continue;
        }
        Tcl_ListObjAppendElement(nullptr, listObj, NodeIdObj(p));
    }
    Tcl_SetObjResult(interp, listObj);
    return TCL_OK;
}

int EntryConfigureOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
                     Tcl_Obj *const *objv)
{
    if (objc <= 5) {
        TreeViewEntry *entryPtr;
        if (KezTreeView_GetEntry(interp, viewPtr, objv[3], &entryPtr) !=
            TCL_OK) {
            return TCL_ERROR;
        }
        return Kez_ConfigureInfoFromObj(interp, viewPtr->tkwin,
                                        kezTreeViewEntrySpecs,
                                        reinterpret_cast<char *>(entryPtr),
                                        (objc == 5) ? objv[4] : nullptr, 0);
    }
    std::vector<TreeViewEntry *> entries;
    if (KezTreeView_GetEntries(interp, viewPtr, objv[3], &entries) != TCL_OK) {
        return TCL_ERROR;
    }
    HoldEntries hold(entries);
    for (TreeViewEntry *p : entries) {
        if (viewPtr->tkwin == nullptr) {
            return TCL_OK;
        }
        if ((p->flags & ENTRY_DELETED) == 0 &&
            KezTreeView_ConfigureEntry(interp, viewPtr, p, objc - 4,
                                       objv + 4) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    viewPtr->flags |= TV_LAYOUT;
    Kez_TreeView_EventuallyRedraw(viewPtr);
    return TCL_OK;
}

int EntryDegreeOp(TreeView *viewPtr, Tcl_Interp *interp, int,
                  Tcl_Obj *const *objv)
{
    TreeViewEntry *entryPtr;
    if (KezTreeView_GetEntry(interp, viewPtr, objv[3], &entryPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    int count = 0;
    for (TreeViewEntry *p = entryPtr->firstChildPtr; p != nullptr;
         p = p->nextSiblingPtr) {
        if (!KezTreeView_EntryIsHidden(p)) {
            count++;
        }
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(count));
    return TCL_OK;
}

// Deletes child nodes of one entry by position ("end": the last child).
int EntryDeleteOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const *objv)
{
    TreeViewEntry *entryPtr;
    if (KezTreeView_GetEntry(interp, viewPtr, objv[3], &entryPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    long first, last;
    if (Kez_GetPositionFromObj(interp, objv[4], &first) != TCL_OK ||
        (objc == 6 &&
         Kez_GetPositionFromObj(interp, objv[5], &last) != TCL_OK)) {
        return TCL_ERROR;
    }
    Kez_TreeNode *node = entryPtr->node;
    long numChildren = Kez_Tree_NodeDegree(node);
    if (numChildren == 0) {
        return TCL_OK;
    }
    if (objc == 5) {
        if (first == KEZ_POSITION_END) {
            first = numChildren - 1;
        } else if (first >= numChildren) {
            return TCL_OK;
        }
        last = first;
    } else {
        if (first == KEZ_POSITION_END) {
            first = numChildren - 1;
        } else if (first >= numChildren) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "first position \"%s is out of range",
                Tcl_GetString(objv[4])));
            return TCL_ERROR;
        }
        if (last == KEZ_POSITION_END || last >= numChildren) {
            last = numChildren - 1;
        }
        if (last < first) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "bad range: \"%s > %s\"", Tcl_GetString(objv[4]),
                Tcl_GetString(objv[5])));
            return TCL_ERROR;
        }
    }
    // The children are collected by id and found again before each
    // deletion: notifiers of other clients run in between.
    std::vector<int64_t> ids;
    long pos = 0;
    for (Kez_TreeNode *c = Kez_Tree_FirstChild(node); c != nullptr && pos <= last;
         c = Kez_Tree_NextSibling(c), pos++) {
        if (pos >= first) {
            ids.push_back(Kez_Tree_NodeId(c));
        }
    }
    for (int64_t id : ids) {
        if (viewPtr->tkwin == nullptr || viewPtr->tree == nullptr) {
            return TCL_OK;
        }
        Kez_TreeNode *c = Kez_Tree_GetNodeFromIndex(viewPtr->tree,
                                                    static_cast<long>(id));
        Kez_TreeNode *clientRoot = Kez_Tree_RootNode(viewPtr->tree);
        if (c != nullptr && !Kez_Tree_NodeDeleted(c) && c != clientRoot &&
            Kez_Tree_IsAncestor(clientRoot, c)) {
            KezTreeView_DeleteNode(viewPtr, c);
        }
    }
    viewPtr->flags |= TV_LAYOUT;
    Kez_TreeView_EventuallyRedraw(viewPtr);
    return TCL_OK;
}

// As the view's "index", one word later: the words up to "index" make the
// command named in the usage message.
int EntryIndexOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
                 Tcl_Obj *const *objv)
{
    std::vector<Tcl_Obj *> words(objv + 1, objv + objc);
    Tcl_Obj *cmdObj = Tcl_ObjPrintf("%s entry", Tcl_GetString(objv[0]));
    Tcl_IncrRefCount(cmdObj);
    words[0] = cmdObj;
    int result = KezTreeView_IndexOp(viewPtr, interp, objc - 1, words.data());
    Tcl_DecrRefCount(cmdObj);
    return result;
}

int EntryInvokeOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const *objv)
{
    return KezTreeView_InvokeOp(viewPtr, interp, objc - 1, objv + 1);
}

int EntryIsBeforeOp(TreeView *viewPtr, Tcl_Interp *interp, int,
                    Tcl_Obj *const *objv)
{
    TreeViewEntry *e1, *e2;
    if (KezTreeView_GetEntry(interp, viewPtr, objv[3], &e1) != TCL_OK ||
        KezTreeView_GetEntry(interp, viewPtr, objv[4], &e2) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(KezTreeView_IsBefore(e1, e2)));
    return TCL_OK;
}

// The three flag tests: BIT set gives WHENSET.
int EntryFlagTest(TreeView *viewPtr, Tcl_Interp *interp, Tcl_Obj *objPtr,
                  unsigned int bit, bool whenSet)
{
    TreeViewEntry *entryPtr;
    if (KezTreeView_GetEntry(interp, viewPtr, objPtr, &entryPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    bool set = (entryPtr->flags & bit) != 0;
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(set == whenSet));
    return TCL_OK;
}

int EntryIsExposedOp(TreeView *viewPtr, Tcl_Interp *interp, int,
                     Tcl_Obj *const *objv)
{
    return EntryFlagTest(viewPtr, interp, objv[3], ENTRY_HIDDEN, false);
}

int EntryIsHiddenOp(TreeView *viewPtr, Tcl_Interp *interp, int,
                    Tcl_Obj *const *objv)
{
    return EntryFlagTest(viewPtr, interp, objv[3], ENTRY_HIDDEN, true);
}

int EntryIsOpenOp(TreeView *viewPtr, Tcl_Interp *interp, int,
                  Tcl_Obj *const *objv)
{
    return EntryFlagTest(viewPtr, interp, objv[3], ENTRY_CLOSED, false);
}

int EntrySizeOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    int i = 3;
    bool recurse = KezTreeView_RecurseSwitch(objv[3]);
    if (recurse) {
        i++;
    }
    if (objc - i != 1) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "wrong # args: should be \"%s entry size ?-recurse? tagOrId\"",
            Tcl_GetString(objv[0])));
        return TCL_ERROR;
    }
    TreeViewEntry *entryPtr;
    if (KezTreeView_GetEntry(interp, viewPtr, objv[i], &entryPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    long count = recurse ? Kez_Tree_Size(entryPtr->node)
                         : Kez_Tree_NodeDegree(entryPtr->node);
    Tcl_SetObjResult(interp, Tcl_NewLongObj(count));
    return TCL_OK;
}

const Kez_OpSpec entryOps[] = {
    {"activate", 1, OP(EntryActivateOp), 4, 4, "tagOrId"},
    {"cget", 2, OP(EntryCgetOp), 5, 5, "tagOrId option"},
    {"children", 2, OP(EntryChildrenOp), 4, 0, "tagOrId ?switches ...?"},
    {"configure", 2, OP(EntryConfigureOp), 4, 0,
     "tagOrId ?tagOrId...? ?option value?..."},
    {"degree", 3, OP(EntryDegreeOp), 4, 4, "tagOrId"},
    {"delete", 3, OP(EntryDeleteOp), 5, 6, "tagOrId firstPos ?lastPos?"},
    {"highlight", 1, OP(EntryActivateOp), 4, 4, "tagOrId"},
    {"index", 3, OP(EntryIndexOp), 4, 7, "?-at tagOrId? ?-path? string"},
    {"invoke", 3, OP(EntryInvokeOp), 4, 4, "tagOrId"},
    {"isbefore", 3, OP(EntryIsBeforeOp), 5, 5, "tagOrId tagOrId"},
    {"isexposed", 3, OP(EntryIsExposedOp), 4, 4, "tagOrId"},
    {"ishidden", 3, OP(EntryIsHiddenOp), 4, 4, "tagOrId"},
    {"isopen", 3, OP(EntryIsOpenOp), 4, 4, "tagOrId"},
    {"size", 1, OP(EntrySizeOp), 4, 5, "?-recurse? tagOrId"},
};

// ---------------------------------------------------------------------
// Button operations.

int ButtonActivateOp(TreeView *viewPtr, Tcl_Interp *interp, int,
                     Tcl_Obj *const *objv)
{
    TreeViewEntry *entryPtr;
    if (GetEntryOrEmpty(interp, viewPtr, objv[3], &entryPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (viewPtr->tkwin == nullptr || TreeColumnHidden(viewPtr)) {
        return TCL_OK;
    }
    if (entryPtr != nullptr && (entryPtr->flags & ENTRY_HAS_BUTTON) == 0) {
        entryPtr = nullptr;
    }
    if (viewPtr->activeBtnPtr != entryPtr) {
        TreeViewEntry *oldPtr = viewPtr->activeBtnPtr;
        viewPtr->activeBtnPtr = entryPtr;
        Kez_TreeView_DisplayButton(viewPtr, oldPtr);
        Kez_TreeView_DisplayButton(viewPtr, entryPtr);
    }
    return TCL_OK;
}

int ButtonBindOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
                 Tcl_Obj *const *objv)
{
    ClientData tag = const_cast<char *>(Tk_GetUid(Tcl_GetString(objv[3])));
    return Kez_ConfigureBindingsFromObj(interp, viewPtr->bindTable, tag,
                                        objc - 4, objv + 4);
}

char *ButtonRecord(TreeView *viewPtr)
{
    return reinterpret_cast<char *>(&viewPtr->button);
}

int ButtonCgetOp(TreeView *viewPtr, Tcl_Interp *interp, int,
                 Tcl_Obj *const *objv)
{
    return Kez_ConfigureValueFromObj(interp, viewPtr->tkwin,
                                     kezTreeViewButtonSpecs,
                                     ButtonRecord(viewPtr), objv[3], 0);
}

int ButtonConfigureOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
                      Tcl_Obj *const *objv)
{
    if (objc <= 4) {
        return Kez_ConfigureInfoFromObj(interp, viewPtr->tkwin,
                                        kezTreeViewButtonSpecs,
                                        ButtonRecord(viewPtr),
                                        (objc == 4) ? objv[3] : nullptr, 0);
    }
    if (Kez_ConfigureWidgetFromObj(interp, viewPtr->tkwin,
                                   kezTreeViewButtonSpecs, objc - 3, objv + 3,
                                   ButtonRecord(viewPtr),
                                   KEZ_OPT_OBJV_ONLY) != TCL_OK) {
        return TCL_ERROR;
    }
    if (viewPtr->tkwin == nullptr) {
        return TCL_OK;
    }
    KezTreeView_ConfigureButtons(viewPtr);
    // The button's size sets every entry's indentation.
    viewPtr->flags |= TV_LAYOUT | TV_GEOMETRY_ALL;
    Kez_TreeView_EventuallyRedraw(viewPtr);
    return TCL_OK;
}

// The node id of the entry whose button (with a 2-pixel margin) holds the
// window point x y, else -1.
int ButtonContainsOp(TreeView *viewPtr, Tcl_Interp *interp, int,
                     Tcl_Obj *const *objv)
{
    int x, y;
    if (Tcl_GetIntFromObj(interp, objv[3], &x) != TCL_OK ||
        Tcl_GetIntFromObj(interp, objv[4], &y) != TCL_OK) {
        return TCL_ERROR;
    }
    KezTreeView_UpdateView(viewPtr);
    Tcl_SetObjResult(interp, Tcl_NewIntObj(-1));
    if (viewPtr->tkwin == nullptr || viewPtr->visible->empty() ||
        y < viewPtr->titleHeight) {
        return TCL_OK;
    }
    long worldX = static_cast<long>(x) + viewPtr->xOffset - viewPtr->inset;
    TreeViewColumn *columnPtr = nullptr;
    for (TreeViewColumn *c : *viewPtr->columns) {
        if (c->worldX <= worldX && worldX <= c->worldX + c->width) {
            columnPtr = c;
            break;
        }
    }
    if (columnPtr != &viewPtr->treeColumn) {
        return TCL_OK;
    }
    long worldY = static_cast<long>(y) + viewPtr->yOffset - viewPtr->inset -
                  viewPtr->titleHeight;
    for (TreeViewEntry *p : *viewPtr->visible) {
        if (p->worldY <= worldY && worldY < p->worldY + p->height) {
            long bx = static_cast<long>(p->worldX) + p->buttonX;
            long by = static_cast<long>(p->worldY) + p->buttonY;
            if ((p->flags & ENTRY_HAS_BUTTON) && bx - 2 <= worldX &&
                worldX < bx + viewPtr->button.width + 2 && by - 2 <= worldY &&
                worldY < by + viewPtr->button.height + 2) {
                Tcl_SetObjResult(interp, NodeIdObj(p));
            }
            break;
        }
    }
    return TCL_OK;
}

const Kez_OpSpec buttonOps[] = {
    {"activate", 1, OP(ButtonActivateOp), 4, 4, "entryName"},
    {"bind", 1, OP(ButtonBindOp), 4, 6, "tagName ?sequence command?"},
    {"cget", 2, OP(ButtonCgetOp), 4, 4, "option"},
    {"configure", 4, OP(ButtonConfigureOp), 3, 0, "?option value ...?"},
    {"contains", 4, OP(ButtonContainsOp), 5, 5, "x y"},
    {"highlight", 1, OP(ButtonActivateOp), 4, 4, "entryName"},
};

// ---------------------------------------------------------------------
// Tag operations.

int TagAddOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    if (KezTreeView_CheckTag(interp, viewPtr, objv[3]) != TCL_OK) {
        return TCL_ERROR;
    }
    const char *tag = Tcl_GetString(objv[3]);
    for (int i = 4; i < objc; i++) {
        std::vector<TreeViewEntry *> entries;
        if (KezTreeView_GetEntries(interp, viewPtr, objv[i], &entries) !=
            TCL_OK) {
            return TCL_ERROR;
        }
        for (TreeViewEntry *p : entries) {
            Kez_Tree_AddTag(viewPtr->tree, p->node, tag);
        }
    }
    return TCL_OK;
}

int TagDeleteOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    const char *tag = Tcl_GetString(objv[3]);
    if (viewPtr->tree == nullptr ||
        Kez_Tree_TagHashTable(viewPtr->tree, tag) == nullptr) {
        return TCL_OK;
    }
    for (int i = 4; i < objc; i++) {
        std::vector<TreeViewEntry *> entries;
        if (KezTreeView_GetEntries(interp, viewPtr, objv[i], &entries) !=
            TCL_OK) {
            return TCL_ERROR;
        }
        for (TreeViewEntry *p : entries) {
            Kez_Tree_RemoveTag(viewPtr->tree, p->node, tag);
        }
    }
    return TCL_OK;
}

int TagForgetOp(TreeView *viewPtr, Tcl_Interp *, int objc,
                Tcl_Obj *const *objv)
{
    if (viewPtr->tree == nullptr) {
        return TCL_OK;
    }
    for (int i = 3; i < objc; i++) {
        Kez_Tree_ForgetTag(viewPtr->tree, Tcl_GetString(objv[i]));
    }
    return TCL_OK;
}

int TagNamesOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
               Tcl_Obj *const *objv)
{
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(listObj);
    Tcl_ListObjAppendElement(nullptr, listObj, Tcl_NewStringObj("all", 3));
    auto appendTags = [&](Kez_TreeNode *node) {
        if (viewPtr->tree == nullptr) {
            return;
        }
        Kez_HashSearch search;
        for (Kez_HashEntry *h = Kez_Tree_FirstTag(viewPtr->tree, &search);
             h != nullptr; h = Kez_NextHashEntry(&search)) {
            auto *tagPtr = static_cast<Kez_TreeTag *>(Kez_GetHashValue(h));
            if (node == nullptr ||
                Kez_FindHashEntry(&tagPtr->nodeTable, node) != nullptr) {
                Tcl_ListObjAppendElement(
                    nullptr, listObj, Tcl_NewStringObj(tagPtr->tagName, -1));
            }
        }
    };
    if (objc == 3) {
        Tcl_ListObjAppendElement(nullptr, listObj, Tcl_NewStringObj("root", 4));
        appendTags(nullptr);
    }
    for (int i = 3; i < objc; i++) {
        TreeViewEntry *entryPtr;
        if (KezTreeView_GetEntry(interp, viewPtr, objv[i], &entryPtr) !=
            TCL_OK) {
            Tcl_DecrRefCount(listObj);
            return TCL_ERROR;
        }
        appendTags(entryPtr->node);
    }
    Tcl_SetObjResult(interp, listObj);
    Tcl_DecrRefCount(listObj);
    return TCL_OK;
}

int TagNodesOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
               Tcl_Obj *const *objv)
{
    std::unordered_set<TreeViewEntry *> seen;
    std::vector<TreeViewEntry *> order;
    for (int i = 3; i < objc; i++) {
        std::vector<TreeViewEntry *> entries;
        if (KezTreeView_GetEntries(interp, viewPtr, objv[i], &entries) !=
            TCL_OK) {
            return TCL_ERROR;
        }
        for (TreeViewEntry *p : entries) {
            if (seen.insert(p).second) {
                order.push_back(p);
            }
        }
    }
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    for (TreeViewEntry *p : order) {
        Tcl_ListObjAppendElement(nullptr, listObj, NodeIdObj(p));
    }
    Tcl_SetObjResult(interp, listObj);
    return TCL_OK;
}

const Kez_OpSpec tagOps[] = {
    {"add", 1, OP(TagAddOp), 5, 0, "tag id..."},
    {"delete", 1, OP(TagDeleteOp), 5, 0, "tag id..."},
    {"forget", 1, OP(TagForgetOp), 4, 0, "tag..."},
    {"names", 2, OP(TagNamesOp), 3, 0, "?id...?"},
    {"nodes", 2, OP(TagNodesOp), 4, 0, "tag ?tag...?"},
};

// ---------------------------------------------------------------------
// The families: the sub-operation is the third word.

template <size_t N>
int Dispatch(const Kez_OpSpec (&specs)[N], TreeView *viewPtr,
             Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    auto proc = reinterpret_cast<OpProc *>(Kez_GetOpFromObj(
        interp, static_cast<int>(N), specs, 2, objc, objv,
        KEZ_OP_BINARY_SEARCH));
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    return (*proc)(viewPtr, interp, objc, objv);
}

int EntryOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
            Tcl_Obj *const *objv)
{
    return Dispatch(entryOps, viewPtr, interp, objc, objv);
}

int ButtonOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    return Dispatch(buttonOps, viewPtr, interp, objc, objv);
}

int TagOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
          Tcl_Obj *const *objv)
{
    return Dispatch(tagOps, viewPtr, interp, objc, objv);
}

struct FillEntryHooks {
    FillEntryHooks()
    {
        kezTreeViewHooks.entryOp = EntryOp;
        kezTreeViewHooks.buttonOp = ButtonOp;
        kezTreeViewHooks.tagOp = TagOp;
    }
} fillEntryHooks;

} // namespace
