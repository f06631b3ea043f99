// kezTreeView.cpp --
//
// The tree view widget: shows a tree object as an indented, scrollable
// list of entries, one per node, with data columns bound to value keys of
// the nodes.  The view follows the tree through an event handler and one
// value trace per column, lays its entries out lazily, draws in one idle
// callback into a pixmap, and offers index forms, selection, sorting, item
// bindings and the instance command's operations.

#include "kez.h"
#include "kezGrMisc.h"
#include "kezOp.h"
#include "kezPool.h"
#include "kezScrollWords.h"
#include "kezText.h"
#include "kezUtil.h"
#include "kezWindow.h"
#include "kezTreeView.h"
#include "kezTreeViewInit.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <climits>
#include <cstring>

TreeViewHooks kezTreeViewHooks = {nullptr, nullptr, nullptr, nullptr};

namespace {

constexpr int NO_DEFAULT = KEZ_OPT_F_DONT_SET_DEFAULT;
constexpr int NULL_OK = KEZ_OPT_F_NULL_OK;

// Separator markers: no separator at all ("none"); the list form is null.
char noSeparator[] = "";
#define SEPARATOR_LIST nullptr
#define SEPARATOR_NONE (&noSeparator[0])

// Holds a Tcl object reference for a scope.
struct ObjRef {
    Tcl_Obj *obj;
    explicit ObjRef(Tcl_Obj *o) : obj(o) { Tcl_IncrRefCount(obj); }
    ~ObjRef() { Tcl_DecrRefCount(obj); }
    ObjRef(const ObjRef &) = delete;
    ObjRef &operator=(const ObjRef &) = delete;
};

#if defined(__SANITIZE_ADDRESS__)
#define KEZ_TV_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEZ_TV_ASAN 1
#endif
#endif

// Entries and cells come from pools shared by the thread's views: a tree of
// 100,000 nodes makes as many entries and several times as many cells, and
// a record may outlive its view while a caller holds it (Tcl_Preserve).  A
// pool is destroyed when its last record goes.  Sanitizer builds allocate
// each record alone, so that a stale pointer is caught.
class RecordPool {
public:
    void *Alloc(size_t size)
    {
#ifdef KEZ_TV_ASAN
        return Kez_AssertCalloc(1, size);
#else
        if (pool_ == nullptr) {
            pool_ = Kez_Pool_Create(KEZ_FIXED_SIZE_ITEMS);
        }
        live_++;
        void *item = Kez_Pool_AllocItem(pool_, size);
        memset(item, 0, size);
        return item;
#endif
    }
    void Free(void *item)
    {
#ifdef KEZ_TV_ASAN
        Kez_Free(item);
#else
        Kez_Pool_FreeItem(pool_, item);
        if (--live_ == 0) {
            Kez_Pool_Destroy(pool_);
            pool_ = nullptr;
        }
#endif
    }

#ifndef KEZ_TV_ASAN
private:
    Kez_Pool pool_ = nullptr;
    size_t live_ = 0;
#endif
};

thread_local RecordPool entryPool, cellPool;

// Guards the records' packing on 64-bit hosts: a field added in the wrong
// place grows every entry or cell of a large tree.
static_assert(sizeof(void *) != 8 || sizeof(TreeViewEntry) == 120,
              "tree view entry record grew");
static_assert(sizeof(void *) != 8 || sizeof(TreeViewCell) == 32,
              "tree view cell record grew");

// Keeps a preserved record for a scope.
struct Preserve {
    ClientData data;
    explicit Preserve(ClientData d) : data(d) { Tcl_Preserve(data); }
    ~Preserve() { Tcl_Release(data); }
    Preserve(const Preserve &) = delete;
    Preserve &operator=(const Preserve &) = delete;
};

// Keeps the view's interpreter for a scope: a script run from an idle or
// event callback may delete it (freed while it still evaluates, or before
// the view is).  Declared before the view's own hold, so that the view is
// released, and destroyed when its window went, while the interpreter and
// the tree clients it owns still exist.
struct InterpHold {
    Tcl_Interp *interp;
    explicit InterpHold(Tcl_Interp *i) : interp(i) { Tcl_Preserve(interp); }
    ~InterpHold() { Tcl_Release(interp); }
    InterpHold(const InterpHold &) = delete;
    InterpHold &operator=(const InterpHold &) = delete;
};

void FreeEntryMem(char *data)
{
    entryPool.Free(data);
}

// While an EntryFreeHold lasts, destroyed entries stay allocated (marked
// deleted): a walk over many entries, whose value reads may run trace
// scripts that delete any of them, checks the flag instead of preserving
// each entry.
thread_local int entryFreeHolds = 0;
thread_local std::vector<TreeViewEntry *> *heldEntries = nullptr;

void HoldEntryFrees()
{
    entryFreeHolds++;
}

void ReleaseEntryFrees()
{
    if (--entryFreeHolds > 0 || heldEntries == nullptr) {
        return;
    }
    std::vector<TreeViewEntry *> *dead = heldEntries;
    heldEntries = nullptr;
    for (TreeViewEntry *entryPtr : *dead) {
        Tcl_EventuallyFree(entryPtr, FreeEntryMem);
    }
    delete dead;
}

class EntryFreeHold {
public:
    EntryFreeHold() { HoldEntryFrees(); }
    ~EntryFreeHold() { ReleaseEntryFrees(); }
    EntryFreeHold(const EntryFreeHold &) = delete;
    EntryFreeHold &operator=(const EntryFreeHold &) = delete;
};

// World coordinates stop here: sums of rows and of columns, and pixel
// positions and offsets added to them, stay inside an int.  Entries laid
// out past it (tens of thousands of rows, each tens of thousands of pixels
// high) all lie at it and are not shown.
constexpr int kMaxWorld = INT_MAX / 2;

int AddRows(int y, int height)
{
    return static_cast<int>(std::min<long long>(
        static_cast<long long>(y) + height, kMaxWorld));
}

// A window coordinate (any int a script gives) moved into the world by
// SHIFT (offsets, inset, title row): computed in 64 bits and held within
// the world's bounds, beyond which nothing lies.
int WindowToWorld(int v, long long shift)
{
    return static_cast<int>(std::clamp<long long>(
        static_cast<long long>(v) + shift, -kMaxWorld, kMaxWorld));
}

// The world x and y under window coordinates X and Y.
int WorldX(TreeView *viewPtr, int x)
{
    return WindowToWorld(x, static_cast<long long>(viewPtr->xOffset) -
                                viewPtr->inset);
}

int WorldY(TreeView *viewPtr, int y)
{
    return WindowToWorld(y, static_cast<long long>(viewPtr->yOffset) -
                                viewPtr->inset - viewPtr->titleHeight);
}

short ClampShort(long v)
{
    return static_cast<short>(std::clamp<long>(v, SHRT_MIN, SHRT_MAX));
}

unsigned short ClampUShort(long v)
{
    return static_cast<unsigned short>(std::clamp<long>(v, 0, USHRT_MAX));
}

void DisplayProc(ClientData clientData);
void SelectCmdProc(ClientData clientData);
void DestroyEntry(TreeViewEntry *entryPtr);
int ConfigureEntry(TreeView *viewPtr, TreeViewEntry *entryPtr,
                   bool configured);
struct EntryDefaults;
TreeViewEntry *NewEntry(TreeView *viewPtr, Kez_TreeNode *node,
                        TreeViewEntry *parentPtr,
                        const EntryDefaults *defaults = nullptr,
                        std::vector<TreeViewEntry *> *made = nullptr);
void AttachChildren(TreeView *viewPtr, TreeViewEntry *entryPtr,
                    const EntryDefaults *defaults = nullptr,
                    std::vector<TreeViewEntry *> *made = nullptr);
int TreeTraceProc(ClientData clientData, Tcl_Interp *interp,
                  Kez_TreeNode *node, Kez_TreeKey key, unsigned int flags);
void UpdateView(TreeView *viewPtr);
int CompareEntries(TreeViewEntry *e1, TreeViewEntry *e2);
int SortChildren(TreeView *viewPtr, TreeViewEntry *entryPtr);

void EventuallyRedraw(TreeView *viewPtr)
{
    if (viewPtr->tkwin != nullptr &&
        (viewPtr->flags & (TV_REDRAW_PENDING | TV_DONT_UPDATE)) == 0) {
        viewPtr->flags |= TV_REDRAW_PENDING;
        Tcl_DoWhenIdle(DisplayProc, viewPtr);
    }
}

// The order of the last sort no longer holds: new, relabelled or moved
// entries, values or sort settings changed.  The next sort sorts again (a
// sort once would otherwise keep the old order); automatic sorting sorts
// at the next layout.
void ForgetSortOrder(TreeView *viewPtr)
{
    viewPtr->flags &= ~TV_SORTED;
    if (viewPtr->flags & TV_SORT_AUTO) {
        viewPtr->flags |= TV_RESORT | TV_LAYOUT;
    }
}

void MarkForLayout(TreeView *viewPtr)
{
    viewPtr->flags |= TV_LAYOUT;
    ForgetSortOrder(viewPtr);
}

void EventuallyInvokeSelectCmd(TreeView *viewPtr)
{
    if (viewPtr->selectCmdObj != nullptr &&
        (viewPtr->flags & TV_SELECT_PENDING) == 0) {
        viewPtr->flags |= TV_SELECT_PENDING;
        Tcl_DoWhenIdle(SelectCmdProc, viewPtr);
    }
}

// ---------------------------------------------------------------------
// Shared icons and interned objects.

void IconChangedProc(ClientData clientData, int, int, int, int, int, int)
{
    auto *viewPtr = static_cast<TreeView *>(clientData);
    viewPtr->flags |= TV_LAYOUT | TV_GEOMETRY_ALL;
    EventuallyRedraw(viewPtr);
}

TreeViewIcon *GetIcon(Tcl_Interp *interp, TreeView *viewPtr, const char *name)
{
    auto it = viewPtr->iconTable->find(name);
    if (it != viewPtr->iconTable->end()) {
        it->second->refCount++;
        return it->second;
    }
    Tk_Image tkImage =
        Tk_GetImage(interp, viewPtr->tkwin, name, IconChangedProc, viewPtr);
    if (tkImage == nullptr) {
        return nullptr;
    }
    auto *iconPtr = new TreeViewIcon;
    iconPtr->viewPtr = viewPtr;
    iconPtr->tkImage = tkImage;
    iconPtr->name = name;
    iconPtr->refCount = 1;
    int w, h;
    Tk_SizeOfImage(tkImage, &w, &h);
    iconPtr->width = ClampShort(w);
    iconPtr->height = ClampShort(h);
    (*viewPtr->iconTable)[name] = iconPtr;
    return iconPtr;
}

void FreeIcon(TreeViewIcon *iconPtr)
{
    if (iconPtr == nullptr) {
        return;
    }
    if (--iconPtr->refCount > 0) {
        return;
    }
    iconPtr->viewPtr->iconTable->erase(iconPtr->name);
    Tk_FreeImage(iconPtr->tkImage);
    delete iconPtr;
}

// The icon's current size: images may change after they were looked up.
void IconSize(TreeViewIcon *iconPtr, int *wPtr, int *hPtr)
{
    Tk_SizeOfImage(iconPtr->tkImage, wPtr, hPtr);
}

void FreeIconArray(TreeViewIcon **icons)
{
    if (icons == nullptr) {
        return;
    }
    for (TreeViewIcon **ip = icons; *ip != nullptr; ip++) {
        FreeIcon(*ip);
    }
    Kez_Free(icons);
}

Tcl_Obj *InternObj(TreeView *viewPtr, const char *string)
{
    auto &slot = (*viewPtr->cachedObjTable)[string];
    if (slot == nullptr) {
        slot = Tcl_NewStringObj(string, -1);
        Tcl_IncrRefCount(slot);  // The table's own reference.
    }
    Tcl_IncrRefCount(slot);
    return slot;
}

void ReleaseInterned(TreeView *viewPtr, Tcl_Obj *objPtr)
{
    if (objPtr == nullptr) {
        return;
    }
    if (objPtr->refCount <= 2) {
        viewPtr->cachedObjTable->erase(Tcl_GetString(objPtr));
        Tcl_DecrRefCount(objPtr);
    }
    Tcl_DecrRefCount(objPtr);
}

// ---------------------------------------------------------------------
// Entries: labels, paths, selection membership.

const char *EntryLabel(TreeViewEntry *entryPtr)
{
    if (EntryLabelObj(entryPtr) != nullptr) {
        return Tcl_GetString(EntryLabelObj(entryPtr));
    }
    const char *label = Kez_Tree_NodeLabel(entryPtr->node);
    return (label == nullptr) ? "" : label;
}

const char *NodeLabel(Kez_TreeNode *node)
{
    const char *label = Kez_Tree_NodeLabel(node);
    return (label == nullptr) ? "" : label;
}

bool IsSelected(TreeView *viewPtr, TreeViewEntry *entryPtr)
{
    return viewPtr->selectTable->count(entryPtr) != 0;
}

void DeselectEntry(TreeView *viewPtr, TreeViewEntry *entryPtr)
{
    auto it = viewPtr->selectTable->find(entryPtr);
    if (it != viewPtr->selectTable->end()) {
        viewPtr->selection->erase(it->second);
        viewPtr->selectTable->erase(it);
    }
}

void ClearSelection(TreeView *viewPtr)
{
    viewPtr->selection->clear();
    viewPtr->selectTable->clear();
}

TreeViewEntry *FindEntry(TreeView *viewPtr, Kez_TreeNode *node)
{
    if (node == nullptr) {
        return nullptr;
    }
    return viewPtr->entryTable->find(node);
}

bool EntryIsHidden(TreeViewEntry *entryPtr)
{
    TreeView *viewPtr = entryPtr->viewPtr;
    if (entryPtr->flags & ENTRY_HIDDEN) {
        return true;
    }
    return (viewPtr->flags & TV_HIDE_LEAVES) &&
           Kez_Tree_IsLeaf(entryPtr->node);
}

bool EntryIsClosed(TreeViewEntry *entryPtr)
{
    return (entryPtr->flags & ENTRY_CLOSED) != 0;
}

long EntryDepth(TreeView *viewPtr, TreeViewEntry *entryPtr)
{
    if (viewPtr->flags & TV_FLAT) {
        return 0;
    }
    return Kez_Tree_NodeDepth(entryPtr->node) -
           Kez_Tree_NodeDepth(viewPtr->rootPtr->node);
}

// ---------------------------------------------------------------------
// Traversal (mask bits: ENTRY_HIDDEN skips hidden entries and their
// subtrees, ENTRY_CLOSED keeps out of closed entries).

// The first of P and the entries after it along LINK that MASK lets
// through.
TreeViewEntry *FirstShown(TreeViewEntry *p, TreeViewEntry *TreeViewEntry::*link,
                          unsigned int mask)
{
    for (; p != nullptr; p = p->*link) {
        if ((mask & ENTRY_HIDDEN) == 0 || !EntryIsHidden(p)) {
            return p;
        }
    }
    return nullptr;
}

TreeViewEntry *FirstChild(TreeViewEntry *entryPtr, unsigned int mask)
{
    return FirstShown(entryPtr->firstChildPtr, &TreeViewEntry::nextSiblingPtr,
                      mask);
}

TreeViewEntry *LastChild(TreeViewEntry *entryPtr, unsigned int mask)
{
    return FirstShown(entryPtr->lastChildPtr, &TreeViewEntry::prevSiblingPtr,
                      mask);
}

TreeViewEntry *NextSibling(TreeViewEntry *entryPtr, unsigned int mask)
{
    return FirstShown(entryPtr->nextSiblingPtr,
                      &TreeViewEntry::nextSiblingPtr, mask);
}

TreeViewEntry *PrevSibling(TreeViewEntry *entryPtr, unsigned int mask)
{
    return FirstShown(entryPtr->prevSiblingPtr,
                      &TreeViewEntry::prevSiblingPtr, mask);
}

bool Descends(TreeViewEntry *entryPtr, unsigned int mask)
{
    if ((mask & ENTRY_HIDDEN) && EntryIsHidden(entryPtr)) {
        return false;
    }
    return !((mask & ENTRY_CLOSED) && EntryIsClosed(entryPtr));
}

TreeViewEntry *NextEntry(TreeViewEntry *entryPtr, unsigned int mask)
{
    TreeView *viewPtr = entryPtr->viewPtr;
    bool leafHidden = (viewPtr->flags & TV_HIDE_LEAVES) &&
                      Kez_Tree_IsLeaf(entryPtr->node);
    if (!leafHidden && Descends(entryPtr, mask)) {
        TreeViewEntry *childPtr = FirstChild(entryPtr, mask);
        if (childPtr != nullptr) {
            return childPtr;
        }
    }
    for (TreeViewEntry *p = entryPtr; p != nullptr && p != viewPtr->rootPtr;
         p = p->parentPtr) {
        TreeViewEntry *nextPtr = NextSibling(p, mask);
        if (nextPtr != nullptr) {
            return nextPtr;
        }
    }
    return nullptr;
}

TreeViewEntry *PrevEntry(TreeViewEntry *entryPtr, unsigned int mask)
{
    if (entryPtr->parentPtr == nullptr ||
        entryPtr == entryPtr->viewPtr->rootPtr) {
        return nullptr;
    }
    TreeViewEntry *p = PrevSibling(entryPtr, mask);
    if (p == nullptr) {
        return entryPtr->parentPtr;
    }
    for (;;) {
        if (!Descends(p, mask)) {
            return p;
        }
        TreeViewEntry *lastPtr = LastChild(p, mask);
        if (lastPtr == nullptr) {
            return p;
        }
        p = lastPtr;
    }
}

TreeViewEntry *LastEntry(TreeViewEntry *entryPtr, unsigned int mask)
{
    TreeViewEntry *p = entryPtr;
    for (;;) {
        if ((mask & ENTRY_CLOSED) && EntryIsClosed(p)) {
            return p;
        }
        TreeViewEntry *lastPtr = LastChild(p, mask);
        if (lastPtr == nullptr) {
            return p;
        }
        p = lastPtr;
    }
}

bool IsBelow(TreeViewEntry *ancestorPtr, TreeViewEntry *entryPtr)
{
    for (TreeViewEntry *p = entryPtr->parentPtr; p != nullptr;
         p = p->parentPtr) {
        if (p == ancestorPtr) {
            return true;
        }
    }
    return false;
}

// The full path of an entry below ROOTPTR, joined by the separator or as
// list elements without one.
void GetPathFromRoot(TreeView *viewPtr, TreeViewEntry *rootPtr,
                     TreeViewEntry *entryPtr, bool useLabels,
                     Tcl_DString *resultPtr)
{
    std::vector<TreeViewEntry *> chain;
    for (TreeViewEntry *p = entryPtr; p != nullptr; p = p->parentPtr) {
        chain.push_back(p);
        if (p == rootPtr) {
            break;
        }
    }
    // The root's own name is part of the path only when it has a label.
    if (!chain.empty() && chain.back() == rootPtr &&
        EntryLabelObj(rootPtr) == nullptr) {
        chain.pop_back();
    }
    const char *sep = viewPtr->pathSep;
    bool hasSep = (sep != SEPARATOR_LIST && sep != SEPARATOR_NONE);
    if (chain.empty()) {
        if (hasSep) {
            Tcl_DStringAppend(resultPtr, sep, -1);
        }
        return;
    }
    bool first = true;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const char *name = useLabels ? EntryLabel(*it) : NodeLabel((*it)->node);
        if (hasSep) {
            if (!first) {
                Tcl_DStringAppend(resultPtr, sep, -1);
            }
            Tcl_DStringAppend(resultPtr, name, -1);
        } else {
            Tcl_DStringAppendElement(resultPtr, name);
        }
        first = false;
    }
}

// An entry without an extra has the options' defaults: a new extra starts
// with them (a reference of its own to the view's rule colour).
TreeViewEntryExtra *EntryExtra(TreeViewEntry *entryPtr)
{
    if (entryPtr->extraPtr == nullptr) {
        TreeView *viewPtr = entryPtr->viewPtr;
        auto *extraPtr = static_cast<TreeViewEntryExtra *>(
            Kez_AssertCalloc(1, sizeof(TreeViewEntryExtra)));
        extraPtr->viewPtr = viewPtr;
        if (viewPtr->entryRuleColor != nullptr && viewPtr->tkwin != nullptr) {
            extraPtr->ruleColor = Tk_GetColor(
                nullptr, viewPtr->tkwin,
                Tk_GetUid(Tk_NameOfColor(viewPtr->entryRuleColor)));
        }
        entryPtr->extraPtr = extraPtr;
    }
    return entryPtr->extraPtr;
}

// Frees what the extra holds, and the extra.
void FreeEntryExtra(TreeViewEntry *entryPtr);

// Drops an extra that holds nothing but the defaults.
void TrimEntryExtra(TreeViewEntry *entryPtr)
{
    const TreeViewEntryExtra *x = entryPtr->extraPtr;
    if (x == nullptr || x->labelObj != nullptr || x->bindTagsObj != nullptr ||
        x->openCmdObj != nullptr || x->closeCmdObj != nullptr ||
        x->cmdObj != nullptr || x->icons != nullptr || x->font != nullptr ||
        x->color != nullptr || x->reqHeight != 0 || x->ruleHeight != 0 ||
        x->ruleColor != entryPtr->viewPtr->entryRuleColor ||
        x->fullName != nullptr || x->gc != nullptr || x->ruleGC != nullptr) {
        return;
    }
    FreeEntryExtra(entryPtr);
}

void ForgetFullName(TreeViewEntry *entryPtr)
{
    TreeViewEntryExtra *extraPtr = entryPtr->extraPtr;
    if (extraPtr != nullptr && extraPtr->fullName != nullptr) {
        Kez_Free(extraPtr->fullName);
        extraPtr->fullName = nullptr;
    }
}

const char *FullName(TreeViewEntry *entryPtr)
{
    TreeViewEntryExtra *extraPtr = EntryExtra(entryPtr);
    // A path holds the labels of the ancestors: a name made before any
    // label or parent changed is made again.
    if (extraPtr->fullName != nullptr &&
        extraPtr->nameGeneration != entryPtr->viewPtr->nameGeneration) {
        ForgetFullName(entryPtr);
    }
    if (extraPtr->fullName == nullptr) {
        extraPtr->nameGeneration = entryPtr->viewPtr->nameGeneration;
        Tcl_DString ds;
        Tcl_DStringInit(&ds);
        GetPathFromRoot(entryPtr->viewPtr, entryPtr->viewPtr->rootPtr,
                        entryPtr, true, &ds);
        extraPtr->fullName = Kez_Strdup(Tcl_DStringValue(&ds));
        Tcl_DStringFree(&ds);
    }
    return extraPtr->fullName;
}

// The label shown: the full path in flat mode.
const char *DisplayLabelText(TreeViewEntry *entryPtr)
{
    if (entryPtr->viewPtr->flags & TV_FLAT) {
        return FullName(entryPtr);
    }
    return EntryLabel(entryPtr);
}

// Splits PATH into components; false for a malformed list.
bool SplitPath(TreeView *viewPtr, const char *path,
               std::vector<std::string> *comps)
{
    const char *sep = viewPtr->pathSep;
    if (sep != SEPARATOR_LIST && sep != SEPARATOR_NONE) {
        size_t sepLen = strlen(sep);
        std::string_view rest(path);
        while (!rest.empty()) {
            size_t pos = rest.find(sep);
            if (pos == 0) {
                rest.remove_prefix(sepLen);
                continue;
            }
            std::string_view part = rest.substr(0, pos);
            comps->emplace_back(part);
            if (pos == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(pos + sepLen);
        }
        return true;
    }
    int n;
    const char **elems;
    if (Tcl_SplitList(nullptr, path, &n, &elems) != TCL_OK) {
        return false;
    }
    for (int i = 0; i < n; i++) {
        comps->emplace_back(elems[i]);
    }
    Tcl_Free(reinterpret_cast<char *>(elems));
    return true;
}

TreeViewEntry *FindChildEntry(TreeViewEntry *parentPtr, const char *label)
{
    for (TreeViewEntry *p = parentPtr->firstChildPtr; p != nullptr;
         p = p->nextSiblingPtr) {
        if (strcmp(NodeLabel(p->node), label) == 0) {
            return p;
        }
    }
    return nullptr;
}

TreeViewEntry *FindPath(TreeView *viewPtr, TreeViewEntry *parentPtr,
                        const char *path)
{
    if (viewPtr->trim != nullptr && viewPtr->trim[0] != '\0' &&
        strncmp(path, viewPtr->trim, strlen(viewPtr->trim)) == 0) {
        path += strlen(viewPtr->trim);
    }
    if (path[0] == '\0') {
        return parentPtr;
    }
    if (viewPtr->pathSep == SEPARATOR_NONE) {
        TreeViewEntry *p = FindChildEntry(parentPtr, path);
        if (p == nullptr) {
            Tcl_DString ds;
            Tcl_DStringInit(&ds);
            GetPathFromRoot(viewPtr, viewPtr->rootPtr, parentPtr, false, &ds);
            Tcl_SetObjResult(viewPtr->interp, Tcl_ObjPrintf(
                "can't find node \"%s\" in parent node \"%s\"", path,
                Tcl_DStringValue(&ds)));
            Tcl_DStringFree(&ds);
        }
        return p;
    }
    std::vector<std::string> comps;
    if (!SplitPath(viewPtr, path, &comps)) {
        return nullptr;
    }
    TreeViewEntry *p = parentPtr;
    for (const std::string &comp : comps) {
        TreeViewEntry *childPtr = FindChildEntry(p, comp.c_str());
        if (childPtr == nullptr) {
            Tcl_DString ds;
            Tcl_DStringInit(&ds);
            GetPathFromRoot(viewPtr, viewPtr->rootPtr, p, false, &ds);
            Tcl_SetObjResult(viewPtr->interp, Tcl_ObjPrintf(
                "can't find node \"%s\" in parent node \"%s\"", comp.c_str(),
                Tcl_DStringValue(&ds)));
            Tcl_DStringFree(&ds);
            return nullptr;
        }
        p = childPtr;
    }
    return p;
}

// ---------------------------------------------------------------------
// Percent substitution.  Every replacement is quoted as one list element,
// so that labels holding brackets, dollars, semicolons or braces reach the
// script as a single word and are never evaluated.

void AppendQuoted(Tcl_DString *dsPtr, const char *string)
{
    if (string[0] == '\0') {
        return;
    }
    Tcl_Obj *objPtr = Tcl_NewStringObj(string, -1);
    Tcl_Obj *listPtr = Tcl_NewListObj(1, &objPtr);
    ObjRef hold(listPtr);
    Tcl_DStringAppend(dsPtr, Tcl_GetString(listPtr), -1);
}

Tcl_Obj *PercentSubst(TreeView *viewPtr, TreeViewEntry *entryPtr,
                      Tcl_Obj *cmdObj)
{
    const char *p = Tcl_GetString(cmdObj);
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    while (*p != '\0') {
        const char *q = strchr(p, '%');
        if (q == nullptr) {
            Tcl_DStringAppend(&ds, p, -1);
            break;
        }
        Tcl_DStringAppend(&ds, p, static_cast<int>(q - p));
        if (q[1] == '\0') {
            Tcl_DStringAppend(&ds, "%", 1);
            break;
        }
        switch (q[1]) {
        case '#':
            Tcl_DStringAppend(&ds, Kez_Ltoa(static_cast<long>(
                                       Kez_Tree_NodeId(entryPtr->node))), -1);
            break;
        case '%':
            Tcl_DStringAppend(&ds, "%", 1);
            break;
        case 'P':
            AppendQuoted(&ds, FullName(entryPtr));
            break;
        case 'W':
            AppendQuoted(&ds, Tk_PathName(viewPtr->tkwin));
            break;
        case 'p':
            AppendQuoted(&ds, EntryLabel(entryPtr));
            break;
        default:
            Tcl_DStringAppend(&ds, q, 2);
            break;
        }
        p = q + 2;
    }
    Tcl_Obj *objPtr = Tcl_NewStringObj(Tcl_DStringValue(&ds),
                                       static_cast<int>(Tcl_DStringLength(&ds)));
    Tcl_DStringFree(&ds);
    return objPtr;
}

// Runs an entry command at global level, the view and entry kept alive.
int InvokeEntryCommand(TreeView *viewPtr, TreeViewEntry *entryPtr,
                       Tcl_Obj *cmdObj)
{
    if (cmdObj == nullptr || viewPtr->tkwin == nullptr) {
        return TCL_OK;
    }
    viewPtr->commandsRun++;
    Preserve holdView(viewPtr);
    Preserve holdEntry(entryPtr);
    Tcl_Obj *scriptObj = PercentSubst(viewPtr, entryPtr, cmdObj);
    ObjRef hold(scriptObj);
    return Tcl_EvalObjEx(viewPtr->interp, scriptObj, TCL_EVAL_GLOBAL);
}

int OpenEntry(TreeView *viewPtr, TreeViewEntry *entryPtr)
{
    if (!EntryIsClosed(entryPtr)) {
        return TCL_OK;
    }
    entryPtr->flags &= ~ENTRY_CLOSED;
    viewPtr->flags |= TV_LAYOUT;
    Tcl_Obj *cmdObj = EntryOpenCmd(entryPtr) ? EntryOpenCmd(entryPtr)
                                           : viewPtr->openCmdObj;
    return InvokeEntryCommand(viewPtr, entryPtr, cmdObj);
}

int CloseEntry(TreeView *viewPtr, TreeViewEntry *entryPtr)
{
    if (EntryIsClosed(entryPtr)) {
        return TCL_OK;
    }
    entryPtr->flags |= ENTRY_CLOSED;
    viewPtr->flags |= TV_LAYOUT;
    Tcl_Obj *cmdObj = EntryCloseCmd(entryPtr) ? EntryCloseCmd(entryPtr)
                                            : viewPtr->closeCmdObj;
    int result = InvokeEntryCommand(viewPtr, entryPtr, cmdObj);
    if (result != TCL_OK) {
        viewPtr->flags |= TV_LAYOUT;
    }
    return result;
}

typedef int (ApplyProc)(TreeView *viewPtr, TreeViewEntry *entryPtr);

// Applies PROC to the closed entry's descendants first, then to the entry:
// the children of each closed entry are taken when it is reached, and each
// child's subtree is done before the next child.  Iterative, since trees
// may be very deep; scripts PROC runs may delete any entry, which is then
// skipped (the hold keeps it readable).
int Apply(TreeView *viewPtr, TreeViewEntry *entryPtr, ApplyProc *proc)
{
    struct Frame {
        TreeViewEntry *entryPtr;
        std::vector<TreeViewEntry *> children;
        size_t next;
    };
    EntryFreeHold hold;
    std::vector<Frame> stack;
    auto push = [&stack](TreeViewEntry *p) {
        Frame frame{p, {}, 0};
        if (EntryIsClosed(p)) {
            for (TreeViewEntry *c = p->firstChildPtr; c != nullptr;
                 c = c->nextSiblingPtr) {
                frame.children.push_back(c);
            }
        }
        stack.push_back(std::move(frame));
    };
    push(entryPtr);
    while (!stack.empty()) {
        Frame &top = stack.back();
        if (top.next < top.children.size()) {
            TreeViewEntry *childPtr = top.children[top.next++];
            if ((childPtr->flags & ENTRY_DELETED) == 0) {
                push(childPtr);
            }
            continue;
        }
        TreeViewEntry *p = top.entryPtr;
        stack.pop_back();
        if (p->flags & ENTRY_DELETED) {
            continue;
        }
        int result = (*proc)(viewPtr, p);
        if (result != TCL_OK) {
            return result;
        }
    }
    return TCL_OK;
}

// ---------------------------------------------------------------------
// Columns and cells.

TreeViewCell *FindCell(TreeViewEntry *entryPtr, TreeViewColumn *columnPtr)
{
    for (TreeViewCell *c = entryPtr->cells; c != nullptr; c = CellNext(c)) {
        if (c->columnSlot == columnPtr->slot) {
            return c;
        }
    }
    return nullptr;
}

void AddCell(TreeViewEntry *entryPtr, TreeViewColumn *columnPtr)
{
    TreeView *viewPtr = entryPtr->viewPtr;
    Tcl_Obj *valueObj = nullptr;
    if (Kez_Tree_GetValueByKey(nullptr, viewPtr->tree, entryPtr->node,
                               columnPtr->key, &valueObj) != TCL_OK ||
        valueObj == nullptr) {
        return;
    }
    // A read trace may have deleted the entry or the column (the caller
    // holds them).
    if ((entryPtr->flags & ENTRY_DELETED) ||
        (columnPtr->flags & COLUMN_DELETED) ||
        FindCell(entryPtr, columnPtr) != nullptr) {
        return;
    }
    auto *cellPtr =
        static_cast<TreeViewCell *>(cellPool.Alloc(sizeof(TreeViewCell)));
    cellPtr->columnSlot = columnPtr->slot;
    cellPtr->dataObj = valueObj;
    Tcl_IncrRefCount(valueObj);
    cellPtr->flags = CELL_DIRTY;
    cellPtr->link = (entryPtr->cells != nullptr)
                        ? reinterpret_cast<uintptr_t>(entryPtr->cells)
                        : EntryLink(entryPtr);
    entryPtr->cells = cellPtr;
    // The layout measures the new cell (and only it) with its entry.
    entryPtr->flags |= ENTRY_CELLS_DIRTY;
    MarkForLayout(viewPtr);
}

void FreeCellMem(char *data)
{
    cellPool.Free(data);
}

} // namespace

TreeViewCellExtra *KezTreeView_CellExtra(TreeViewCell *cellPtr)
{
    auto &extras = *CellView(cellPtr)->cellExtras;
    cellPtr->flags |= CELL_HAS_EXTRA;
    return &extras[cellPtr];
}

void KezTreeView_TrimCellExtra(TreeViewCell *cellPtr)
{
    if ((cellPtr->flags & CELL_HAS_EXTRA) == 0) {
        return;
    }
    auto &extras = *CellView(cellPtr)->cellExtras;
    auto it = extras.find(cellPtr);
    if (it->second.stylePtr == nullptr && it->second.tkImage == nullptr) {
        extras.erase(it);
        cellPtr->flags &= ~CELL_HAS_EXTRA;
    }
}

namespace {

void SetCellStyle(TreeViewCell *cellPtr, TreeViewCellStyle *stylePtr);

// Cuts every reference to the cell, then frees it.
void FreeCell(TreeViewCell *cellPtr)
{
    TreeView *viewPtr = CellView(cellPtr);
    if (viewPtr->hintCell == cellPtr) {
        viewPtr->hintCell = nullptr;
    }
    Kez_DeleteBindings(viewPtr->bindTable, cellPtr);
    ForgetSortOrder(viewPtr);
    if (TreeViewCellStyle *stylePtr = CellOwnStyle(cellPtr)) {
        SetCellStyle(cellPtr, nullptr);
        KezTreeView_ReleaseStyle(stylePtr);
    }
    if (viewPtr->activeCellPtr == cellPtr) {
        viewPtr->activeCellPtr = nullptr;
    }
    if (viewPtr->focusCellPtr == cellPtr) {
        viewPtr->focusCellPtr = nullptr;
    }
    if (viewPtr->postPtr == cellPtr) {
        viewPtr->postPtr = nullptr;
    }
    KezTreeView_ClearCellValue(cellPtr);
    if (cellPtr->dataObj != nullptr) {
        Tcl_DecrRefCount(cellPtr->dataObj);
        cellPtr->dataObj = nullptr;
    }
    // Its extra went with its style and image.
    cellPtr->flags |= CELL_DELETED;
    Tcl_EventuallyFree(cellPtr, FreeCellMem);
}

// Takes the first cell off the entry's list.
TreeViewCell *PopCell(TreeViewEntry *entryPtr)
{
    TreeViewCell *cellPtr = entryPtr->cells;
    entryPtr->cells = CellNext(cellPtr);
    cellPtr->link = EntryLink(entryPtr);
    return cellPtr;
}

void RemoveCell(TreeViewEntry *entryPtr, TreeViewColumn *columnPtr)
{
    TreeViewCell *prevPtr = nullptr;
    for (TreeViewCell *c = entryPtr->cells; c != nullptr; c = CellNext(c)) {
        if (c->columnSlot != columnPtr->slot) {
            prevPtr = c;
            continue;
        }
        if (prevPtr == nullptr) {
            PopCell(entryPtr);
        } else {
            prevPtr->link = c->link;
            c->link = EntryLink(entryPtr);
        }
        FreeCell(c);
        return;
    }
}

// The style drawing a cell of VIEWPTR: its own, its column's or the
// view's.
TreeViewCellStyle *EffectiveStyle(TreeView *viewPtr, TreeViewCell *cellPtr)
{
    if (TreeViewCellStyle *stylePtr = CellOwnStyle(cellPtr)) {
        return stylePtr;
    }
    TreeViewColumn *columnPtr = ColumnOfCell(viewPtr, cellPtr);
    if (columnPtr->stylePtr != nullptr) {
        return columnPtr->stylePtr;
    }
    return viewPtr->stylePtr;
}

TreeViewCellStyle *EffectiveStyle(TreeViewCell *cellPtr)
{
    return EffectiveStyle(CellView(cellPtr), cellPtr);
}

bool IsTreeColumn(TreeViewColumn *columnPtr)
{
    return columnPtr == &columnPtr->viewPtr->treeColumn;
}

// Resolves a column reference; with a null interpreter no message.
int GetColumn(Tcl_Interp *interp, TreeView *viewPtr, Tcl_Obj *objPtr,
              TreeViewColumn **columnPtrPtr)
{
    const char *string = Tcl_GetString(objPtr);
    *columnPtrPtr = nullptr;
    if (strcmp(string, "treeView") == 0) {
        *columnPtrPtr = &viewPtr->treeColumn;
        return TCL_OK;
    }
    if (strcmp(string, "current") == 0) {
        auto context = reinterpret_cast<intptr_t>(
            viewPtr->bindTable->currentContext);
        auto *columnPtr =
            static_cast<TreeViewColumn *>(viewPtr->bindTable->currentItem);
        if (columnPtr != nullptr && (context & 4) &&
            (columnPtr->flags & COLUMN_DELETED) == 0) {
            *columnPtrPtr = columnPtr;
        }
        return TCL_OK;
    }
    if (strcmp(string, "active") == 0) {
        *columnPtrPtr = viewPtr->activeColumnPtr;
        return TCL_OK;
    }
    long index;
    if (isdigit(static_cast<unsigned char>(string[0])) &&
        Tcl_GetLongFromObj(nullptr, objPtr, &index) == TCL_OK) {
        if (index < 0 ||
            index >= static_cast<long>(viewPtr->columns->size())) {
            if (interp != nullptr) {
                Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                    "bad column index \"%s\"", string));
            }
            return TCL_ERROR;
        }
        *columnPtrPtr = (*viewPtr->columns)[index];
        return TCL_OK;
    }
    Kez_TreeKey key = Kez_Tree_GetKeyFromInterp(viewPtr->interp, string);
    auto it = viewPtr->columnTable->find(key);
    if (it == viewPtr->columnTable->end()) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "can't find column \"%s\" in \"%s\"", string,
                Tk_PathName(viewPtr->tkwin)));
        }
        return TCL_ERROR;
    }
    *columnPtrPtr = it->second;
    return TCL_OK;
}

// ---------------------------------------------------------------------
// Custom option kinds.  Each finds its view through the record it parses.

template <typename T> T &Field(char *record, int offset)
{
    return *reinterpret_cast<T *>(record + offset);
}

// The records whose options are parsed all start with their view.
TreeView *ViewOfRecord(char *record, bool isView)
{
    if (isView) {
        return reinterpret_cast<TreeView *>(record);
    }
    return *reinterpret_cast<TreeView **>(record);
}

int SelectModeParse(ClientData, Tcl_Interp *interp, Tk_Window,
                    Tcl_Obj *objPtr, char *record, int offset, int)
{
    const char *s = Tcl_GetString(objPtr);
    int mode = -1;
    if (strcmp(s, "single") == 0 || strcmp(s, "active") == 0) {
        mode = 1;
    } else if (strcmp(s, "multiple") == 0) {
        mode = 2;
    } else if (strcmp(s, "none") == 0) {
        mode = 0;
    }
    if (mode < 0) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "bad select mode \"%s\": should be \"single\", \"multiple\", "
            "or \"none\"", s));
        return TCL_ERROR;
    }
    Field<int>(record, offset) = mode;
    return TCL_OK;
}

Tcl_Obj *SelectModePrint(ClientData, Tcl_Interp *, Tk_Window, char *record,
                         int offset, int)
{
    static const char *const names[] = {"none", "single", "multiple"};
    int mode = Field<int>(record, offset);
    return Tcl_NewStringObj(names[std::clamp(mode, 0, 2)], -1);
}

Kez_CustomOption selectModeOption = {SelectModeParse, SelectModePrint,
                                     nullptr, nullptr};

int ScrollModeParse(ClientData, Tcl_Interp *interp, Tk_Window,
                    Tcl_Obj *objPtr, char *record, int offset, int)
{
    const char *s = Tcl_GetString(objPtr);
    int mode;
    if (strcmp(s, "listbox") == 0) {
        mode = SCROLL_MODE_LISTBOX;
    } else if (strcmp(s, "treeview") == 0) {
        mode = SCROLL_MODE_TREEVIEW;
    } else if (strcmp(s, "canvas") == 0) {
        mode = SCROLL_MODE_CANVAS;
    } else {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "bad scroll mode \"%s\": should be \"treeview\", \"listbox\", "
            "or \"canvas\"", s));
        return TCL_ERROR;
    }
    Field<int>(record, offset) = mode;
    return TCL_OK;
}

Tcl_Obj *ScrollModePrint(ClientData, Tcl_Interp *, Tk_Window, char *record,
                         int offset, int)
{
    switch (Field<int>(record, offset)) {
    case SCROLL_MODE_LISTBOX:
        return Tcl_NewStringObj("listbox", -1);
    case SCROLL_MODE_CANVAS:
        return Tcl_NewStringObj("canvas", -1);
    default:
        return Tcl_NewStringObj("treeview", -1);
    }
}

Kez_CustomOption scrollModeOption = {ScrollModeParse, ScrollModePrint,
                                     nullptr, nullptr};

void SeparatorFree(ClientData, Display *, char *record, int offset)
{
    char *&sep = Field<char *>(record, offset);
    if (sep != SEPARATOR_LIST && sep != SEPARATOR_NONE) {
        Kez_Free(sep);
    }
    sep = SEPARATOR_NONE;
}

int SeparatorParse(ClientData, Tcl_Interp *, Tk_Window, Tcl_Obj *objPtr,
                   char *record, int offset, int)
{
    char *&sep = Field<char *>(record, offset);
    const char *s = Tcl_GetString(objPtr);
    char *newSep;
    if (s[0] == '\0') {
        newSep = SEPARATOR_LIST;
    } else if (strcmp(s, "none") == 0) {
        newSep = SEPARATOR_NONE;
    } else {
        newSep = Kez_Strdup(s);
    }
    if (sep != SEPARATOR_LIST && sep != SEPARATOR_NONE) {
        Kez_Free(sep);
    }
    sep = newSep;
    return TCL_OK;
}

Tcl_Obj *SeparatorPrint(ClientData, Tcl_Interp *, Tk_Window, char *record,
                        int offset, int)
{
    const char *sep = Field<char *>(record, offset);
    if (sep == SEPARATOR_LIST) {
        return Tcl_NewStringObj("list", -1);
    }
    return Tcl_NewStringObj(sep, -1);
}

Kez_CustomOption separatorOption = {SeparatorParse, SeparatorPrint,
                                    SeparatorFree, nullptr};

template <typename Flags>
int ParseButtonMode(Tcl_Interp *interp, Tcl_Obj *objPtr, Flags &flags)
{
    const char *s = Tcl_GetString(objPtr);
    if (strcmp(s, "auto") == 0) {
        flags = (flags & ~BUTTON_SHOW) | BUTTON_AUTO;
        return TCL_OK;
    }
    int value;
    if (Tcl_GetBooleanFromObj(interp, objPtr, &value) != TCL_OK) {
        return TCL_ERROR;
    }
    flags &= ~BUTTON_MASK;
    if (value) {
        flags |= BUTTON_SHOW;
    }
    return TCL_OK;
}

// The client data is null for the view's field, else an entry's.
int ButtonModeParse(ClientData clientData, Tcl_Interp *interp, Tk_Window,
                    Tcl_Obj *objPtr, char *record, int offset, int)
{
    if (clientData != nullptr) {
        return ParseButtonMode(interp, objPtr,
                               Field<uint16_t>(record, offset));
    }
    return ParseButtonMode(interp, objPtr,
                           Field<unsigned int>(record, offset));
}

Tcl_Obj *ButtonModePrint(ClientData clientData, Tcl_Interp *, Tk_Window,
                         char *record, int offset, int)
{
    unsigned int flags = (clientData != nullptr)
                             ? Field<uint16_t>(record, offset)
                             : Field<unsigned int>(record, offset);
    if (flags & BUTTON_AUTO) {
        return Tcl_NewStringObj("auto", -1);
    }
    return Tcl_NewBooleanObj((flags & BUTTON_SHOW) != 0);
}

Kez_CustomOption buttonModeOption = {ButtonModeParse, ButtonModePrint,
                                     nullptr, nullptr};
Kez_CustomOption entryButtonModeOption = {
    ButtonModeParse, ButtonModePrint, nullptr, reinterpret_cast<ClientData>(1)};

const char *const sortTypeNames[] = {"dictionary", "ascii", "integer",
                                     "real", "command"};

int SortTypeParse(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
                  char *record, int offset, int)
{
    const char *s = Tcl_GetString(objPtr);
    for (int i = 0; i < 5; i++) {
        if (strcmp(s, sortTypeNames[i]) == 0) {
            Field<int>(record, offset) = i;
            return TCL_OK;
        }
    }
    Field<int>(record, offset) = -1;
    Tcl_Obj *msg = Tcl_ObjPrintf("bad value \"%s\": should be %s", s,
                                 sortTypeNames[0]);
    for (int i = 1; i < 4; i++) {
        Tcl_AppendStringsToObj(msg, " ", sortTypeNames[i], ", ", nullptr);
    }
    Tcl_AppendStringsToObj(msg, " or ", sortTypeNames[4], ".", nullptr);
    Tcl_SetObjResult(interp, msg);
    return TCL_ERROR;
}

Tcl_Obj *SortTypePrint(ClientData, Tcl_Interp *, Tk_Window, char *record,
                       int offset, int)
{
    int type = Field<int>(record, offset);
    if (type < 0 || type > 4) {
        return Tcl_NewStringObj("unknown value", -1);
    }
    return Tcl_NewStringObj(sortTypeNames[type], -1);
}

Kez_CustomOption sortTypeOption = {SortTypeParse, SortTypePrint, nullptr,
                                   nullptr};

// Icon lists: the view record and the entries use the same procedures;
// the client data says whether the record is the view.
int IconsParse(ClientData clientData, Tcl_Interp *interp, Tk_Window,
               Tcl_Obj *objPtr, char *record, int offset, int)
{
    TreeView *viewPtr = ViewOfRecord(record, clientData != nullptr);
    TreeViewIcon **&icons = Field<TreeViewIcon **>(record, offset);
    int n;
    Tcl_Obj **objv;
    if (Tcl_ListObjGetElements(interp, objPtr, &n, &objv) != TCL_OK) {
        return TCL_ERROR;
    }
    TreeViewIcon **newIcons = nullptr;
    if (n > 0) {
        newIcons = static_cast<TreeViewIcon **>(
            Kez_AssertCalloc(n + 1, sizeof(TreeViewIcon *)));
        for (int i = 0; i < n; i++) {
            newIcons[i] = GetIcon(interp, viewPtr, Tcl_GetString(objv[i]));
            if (newIcons[i] == nullptr) {
                FreeIconArray(newIcons);
                return TCL_ERROR;
            }
        }
    }
    FreeIconArray(icons);
    icons = newIcons;
    return TCL_OK;
}

Tcl_Obj *IconsPrint(ClientData, Tcl_Interp *, Tk_Window, char *record,
                    int offset, int)
{
    TreeViewIcon **icons = Field<TreeViewIcon **>(record, offset);
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    if (icons != nullptr) {
        for (TreeViewIcon **ip = icons; *ip != nullptr; ip++) {
            Tcl_ListObjAppendElement(nullptr, listObj,
                                     Tcl_NewStringObj((*ip)->name.c_str(),
                                                      -1));
        }
    }
    return listObj;
}

void IconsFree(ClientData, Display *, char *record, int offset)
{
    TreeViewIcon **&icons = Field<TreeViewIcon **>(record, offset);
    FreeIconArray(icons);
    icons = nullptr;
}

Kez_CustomOption viewIconsOption = {IconsParse, IconsPrint, IconsFree,
                                    reinterpret_cast<ClientData>(1)};
Kez_CustomOption entryIconsOption = {IconsParse, IconsPrint, IconsFree,
                                     nullptr};

// The button's icon list: its record is inside the view.
int ButtonIconsParse(ClientData, Tcl_Interp *interp, Tk_Window tkwin,
                     Tcl_Obj *objPtr, char *record, int offset, int flags)
{
    char *viewRecord = record - offsetof(TreeView, button);
    return IconsParse(reinterpret_cast<ClientData>(1), interp, tkwin, objPtr,
                      viewRecord, offset + offsetof(TreeView, button), flags);
}

Kez_CustomOption buttonIconsOption = {ButtonIconsParse, IconsPrint,
                                      IconsFree, nullptr};

int IconParse(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
              char *record, int offset, int)
{
    TreeView *viewPtr = ViewOfRecord(record, false);
    TreeViewIcon *&iconPtr = Field<TreeViewIcon *>(record, offset);
    const char *name = Tcl_GetString(objPtr);
    TreeViewIcon *newPtr = nullptr;
    if (name[0] != '\0') {
        newPtr = GetIcon(interp, viewPtr, name);
        if (newPtr == nullptr) {
            return TCL_ERROR;
        }
    }
    FreeIcon(iconPtr);
    iconPtr = newPtr;
    return TCL_OK;
}

Tcl_Obj *IconPrint(ClientData, Tcl_Interp *, Tk_Window, char *record,
                   int offset, int)
{
    TreeViewIcon *iconPtr = Field<TreeViewIcon *>(record, offset);
    return Tcl_NewStringObj(iconPtr ? iconPtr->name.c_str() : "", -1);
}

void IconFree(ClientData, Display *, char *record, int offset)
{
    TreeViewIcon *&iconPtr = Field<TreeViewIcon *>(record, offset);
    FreeIcon(iconPtr);
    iconPtr = nullptr;
}

Kez_CustomOption iconOption = {IconParse, IconPrint, IconFree, nullptr};

// Labels: an empty value leaves the label as it is.
int LabelParse(ClientData, Tcl_Interp *, Tk_Window, Tcl_Obj *objPtr,
               char *record, int, int)
{
    auto *entryPtr = reinterpret_cast<TreeViewEntry *>(record);
    TreeView *viewPtr = entryPtr->viewPtr;
    const char *s = Tcl_GetString(objPtr);
    if (s[0] == '\0') {
        return TCL_OK;
    }
    Tcl_Obj *newObj = InternObj(viewPtr, s);
    TreeViewEntryExtra *extraPtr = EntryExtra(entryPtr);
    ReleaseInterned(viewPtr, extraPtr->labelObj);
    extraPtr->labelObj = newObj;
    entryPtr->viewPtr->nameGeneration++;
    entryPtr->flags |= ENTRY_DIRTY;
    return TCL_OK;
}

Tcl_Obj *LabelPrint(ClientData, Tcl_Interp *, Tk_Window, char *record, int,
                    int)
{
    return Tcl_NewStringObj(EntryLabel(reinterpret_cast<TreeViewEntry *>(record)),
                            -1);
}

void InternedFree(ClientData, Display *, char *record, int offset)
{
    TreeView *viewPtr = ViewOfRecord(record, false);
    Tcl_Obj *&objRef = Field<Tcl_Obj *>(record, offset);
    ReleaseInterned(viewPtr, objRef);
    objRef = nullptr;
}

// The entry's extra holds the label: DestroyEntry releases it.
Kez_CustomOption labelOption = {LabelParse, LabelPrint, nullptr, nullptr};

int InternedParse(ClientData, Tcl_Interp *, Tk_Window, Tcl_Obj *objPtr,
                  char *record, int offset, int flags)
{
    TreeView *viewPtr = ViewOfRecord(record, false);
    Tcl_Obj *&objRef = Field<Tcl_Obj *>(record, offset);
    const char *s = Tcl_GetString(objPtr);
    Tcl_Obj *newObj = nullptr;
    if (s[0] != '\0' || (flags & NULL_OK) == 0) {
        newObj = InternObj(viewPtr, s);
    }
    ReleaseInterned(viewPtr, objRef);
    objRef = newObj;
    return TCL_OK;
}

Tcl_Obj *InternedPrint(ClientData, Tcl_Interp *, Tk_Window, char *record,
                       int offset, int)
{
    Tcl_Obj *objRef = Field<Tcl_Obj *>(record, offset);
    return (objRef == nullptr) ? Tcl_NewObj() : objRef;
}

Kez_CustomOption internedOption = {InternedParse, InternedPrint,
                                   InternedFree, nullptr};

// Stores a cell's own style (the caller holds its reference).
void SetCellStyle(TreeViewCell *cellPtr, TreeViewCellStyle *stylePtr)
{
    if (stylePtr != nullptr) {
        KezTreeView_CellExtra(cellPtr)->stylePtr = stylePtr;
    } else if (cellPtr->flags & CELL_HAS_EXTRA) {
        KezTreeView_CellExtra(cellPtr)->stylePtr = nullptr;
        KezTreeView_TrimCellExtra(cellPtr);
    }
}

// Styles named by the view, its columns and its cells.
// Sets *STYLEPTRPTR to the style named by OBJPTR (null for an empty
// name) with one more reference, releasing the style it held.
int ParseStyleName(Tcl_Interp *interp, TreeView *viewPtr, Tcl_Obj *objPtr,
                   TreeViewCellStyle **stylePtrPtr)
{
    TreeViewCellStyle *&stylePtr = *stylePtrPtr;
    const char *s = Tcl_GetString(objPtr);
    TreeViewCellStyle *newPtr = nullptr;
    if (s[0] != '\0') {
        newPtr = KezTreeView_FindStyle(viewPtr, s);
        if (newPtr == nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "can't find cell style \"%s\"", s));
            return TCL_ERROR;
        }
        newPtr->refCount++;
    }
    if (stylePtr != nullptr) {
        KezTreeView_ReleaseStyle(stylePtr);
    }
    stylePtr = newPtr;
    return TCL_OK;
}

int StyleParse(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
               char *record, int offset, int)
{
    TreeView *viewPtr = ViewOfRecord(record, false);
    return ParseStyleName(interp, viewPtr, objPtr,
                          &Field<TreeViewCellStyle *>(record, offset));
}

// A cell keeps its own style in its extra.
int CellStyleParse(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
                   char *record, int, int)
{
    auto *cellPtr = reinterpret_cast<TreeViewCell *>(record);
    TreeViewCellStyle *stylePtr = CellOwnStyle(cellPtr);
    if (ParseStyleName(interp, CellView(cellPtr), objPtr, &stylePtr) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    SetCellStyle(cellPtr, stylePtr);
    return TCL_OK;
}

Tcl_Obj *CellStylePrint(ClientData, Tcl_Interp *, Tk_Window, char *record,
                        int, int)
{
    TreeViewCellStyle *stylePtr =
        CellOwnStyle(reinterpret_cast<TreeViewCell *>(record));
    return Tcl_NewStringObj(stylePtr ? stylePtr->name : "", -1);
}

Tcl_Obj *StylePrint(ClientData, Tcl_Interp *, Tk_Window, char *record,
                    int offset, int)
{
    TreeViewCellStyle *stylePtr = Field<TreeViewCellStyle *>(record, offset);
    return Tcl_NewStringObj(stylePtr ? stylePtr->name : "", -1);
}

void StyleFree(ClientData, Display *, char *record, int offset)
{
    TreeViewCellStyle *&stylePtr = Field<TreeViewCellStyle *>(record, offset);
    if (stylePtr != nullptr) {
        KezTreeView_ReleaseStyle(stylePtr);
    }
    stylePtr = nullptr;
}

Kez_CustomOption styleOption = {StyleParse, StylePrint, StyleFree, nullptr};
Kez_CustomOption cellStyleOption = {CellStyleParse, CellStylePrint, nullptr,
                                    nullptr};

// Entry "-styles": column/style pairs naming the styles of its cells.
int StylesParse(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
                char *record, int, int)
{
    auto *entryPtr = reinterpret_cast<TreeViewEntry *>(record);
    TreeView *viewPtr = entryPtr->viewPtr;
    int n;
    Tcl_Obj **objv;
    if (Tcl_ListObjGetElements(interp, objPtr, &n, &objv) != TCL_OK) {
        return TCL_ERROR;
    }
    if (n & 1) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "odd number of field/style pairs in \"%s\"",
            Tcl_GetString(objPtr)));
        return TCL_ERROR;
    }
    for (int i = 0; i < n; i += 2) {
        TreeViewColumn *columnPtr;
        if (GetColumn(interp, viewPtr, objv[i], &columnPtr) != TCL_OK) {
            return TCL_ERROR;
        }
        TreeViewCell *cellPtr =
            columnPtr ? FindCell(entryPtr, columnPtr) : nullptr;
        if (cellPtr == nullptr) {
            return TCL_ERROR;
        }
        const char *name = Tcl_GetString(objv[i + 1]);
        TreeViewCellStyle *newPtr = nullptr;
        if (name[0] != '\0') {
            newPtr = KezTreeView_FindStyle(viewPtr, name);
            if (newPtr == nullptr) {
                Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                    "can't find cell style \"%s\"", name));
                return TCL_ERROR;
            }
            newPtr->refCount++;
        }
        TreeViewCellStyle *oldPtr = CellOwnStyle(cellPtr);
        SetCellStyle(cellPtr, newPtr);
        if (oldPtr != nullptr) {
            KezTreeView_ReleaseStyle(oldPtr);
        }
        cellPtr->flags |= CELL_DIRTY;
    }
    entryPtr->flags |= ENTRY_DIRTY;
    return TCL_OK;
}

Tcl_Obj *StylesPrint(ClientData, Tcl_Interp *, Tk_Window, char *record, int,
                     int)
{
    auto *entryPtr = reinterpret_cast<TreeViewEntry *>(record);
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    for (TreeViewCell *c = entryPtr->cells; c != nullptr; c = CellNext(c)) {
        Tcl_ListObjAppendElement(nullptr, listObj,
                                 Tcl_NewStringObj(CellColumn(c)->key, -1));
        Tcl_ListObjAppendElement(
            nullptr, listObj,
            Tcl_NewStringObj(CellOwnStyle(c) ? CellOwnStyle(c)->name : "",
                             -1));
    }
    return listObj;
}

Kez_CustomOption stylesOption = {StylesParse, StylesPrint, nullptr, nullptr};

// Entry "-data": name/value pairs written into the tree directly.
int DataParse(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
              char *record, int, int)
{
    auto *entryPtr = reinterpret_cast<TreeViewEntry *>(record);
    TreeView *viewPtr = entryPtr->viewPtr;
    int n;
    Tcl_Obj **objv;
    if (Tcl_ListObjGetElements(interp, objPtr, &n, &objv) != TCL_OK) {
        return TCL_ERROR;
    }
    if (n == 0) {
        return TCL_OK;
    }
    if (n & 1) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "data \"%s\" must be in even name-value pairs",
            Tcl_GetString(objPtr)));
        return TCL_ERROR;
    }
    for (int i = 0; i < n; i += 2) {
        TreeViewColumn *columnPtr;
        if (GetColumn(interp, viewPtr, objv[i], &columnPtr) != TCL_OK) {
            return TCL_ERROR;
        }
        if (columnPtr == nullptr) {
            continue;
        }
        // The write runs other clients' traces: they may delete the entry
        // or destroy the view, which ends the pairs.
        Tcl_Preserve(entryPtr);
        int result = Kez_Tree_SetValueByKey(interp, viewPtr->tree,
                                            entryPtr->node, columnPtr->key,
                                            objv[i + 1]);
        bool gone = (entryPtr->flags & ENTRY_DELETED) ||
                    viewPtr->tkwin == nullptr;
        Tcl_Release(entryPtr);
        if (result != TCL_OK || gone) {
            return result;
        }
        viewPtr->flags |= TV_LAYOUT;
        TreeViewCell *cellPtr = FindCell(entryPtr, columnPtr);
        if (cellPtr != nullptr) {
            Tcl_IncrRefCount(objv[i + 1]);
            if (cellPtr->dataObj != nullptr) {
                Tcl_DecrRefCount(cellPtr->dataObj);
            }
            cellPtr->dataObj = objv[i + 1];
            cellPtr->flags |= CELL_DIRTY;
        } else if (!IsTreeColumn(columnPtr)) {
            AddCell(entryPtr, columnPtr);
        }
        entryPtr->flags |= ENTRY_DIRTY;
    }
    return TCL_OK;
}

Tcl_Obj *DataPrint(ClientData, Tcl_Interp *, Tk_Window, char *record, int,
                   int)
{
    auto *entryPtr = reinterpret_cast<TreeViewEntry *>(record);
    TreeView *viewPtr = entryPtr->viewPtr;
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    for (TreeViewCell *c = entryPtr->cells; c != nullptr; c = CellNext(c)) {
        Tcl_Obj *valueObj = nullptr;
        if (Kez_Tree_GetValueByKey(nullptr, viewPtr->tree, entryPtr->node,
                                   CellColumn(c)->key, &valueObj) != TCL_OK) {
            valueObj = nullptr;
        }
        Tcl_ListObjAppendElement(nullptr, listObj,
                                 Tcl_NewStringObj(CellColumn(c)->key, -1));
        Tcl_ListObjAppendElement(nullptr, listObj,
                                 valueObj ? valueObj : Tcl_NewObj());
    }
    return listObj;
}

Kez_CustomOption dataOption = {DataParse, DataPrint, nullptr, nullptr};

int CellStateParse(ClientData, Tcl_Interp *interp, Tk_Window,
                   Tcl_Obj *objPtr, char *record, int, int)
{
    auto *cellPtr = reinterpret_cast<TreeViewCell *>(record);
    TreeView *viewPtr = CellView(cellPtr);
    const char *s = Tcl_GetString(objPtr);
    size_t len = strlen(s);
    if (len > 0 && strncmp(s, "normal", len) == 0) {
        cellPtr->flags &= ~(CELL_DISABLED | CELL_ACTIVE | CELL_POSTED);
        if (viewPtr->postPtr == cellPtr) {
            viewPtr->postPtr = nullptr;
        }
    } else if (len > 0 && strncmp(s, "disabled", len) == 0) {
        cellPtr->flags =
            (cellPtr->flags & ~(CELL_ACTIVE | CELL_POSTED)) | CELL_DISABLED;
    } else if (len > 0 && strncmp(s, "posted", len) == 0) {
        cellPtr->flags =
            (cellPtr->flags & ~(CELL_ACTIVE | CELL_DISABLED)) | CELL_POSTED;
        viewPtr->postPtr = cellPtr;
    } else {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "unknown state \"%s\": should be disabled, posted, or normal.",
            s));
        return TCL_ERROR;
    }
    return TCL_OK;
}

Tcl_Obj *CellStatePrint(ClientData, Tcl_Interp *, Tk_Window, char *record,
                        int, int)
{
    auto *cellPtr = reinterpret_cast<TreeViewCell *>(record);
    if (cellPtr->flags & CELL_DISABLED) {
        return Tcl_NewStringObj("disabled", -1);
    }
    if (cellPtr->flags & CELL_POSTED) {
        return Tcl_NewStringObj("posted", -1);
    }
    return Tcl_NewStringObj("normal", -1);
}

Kez_CustomOption cellStateOption = {CellStateParse, CellStatePrint, nullptr,
                                    nullptr};

// Sort "-columns" and "-mark" live in the view record.
int SortColumnsParse(ClientData, Tcl_Interp *interp, Tk_Window,
                     Tcl_Obj *objPtr, char *record, int, int)
{
    auto *viewPtr = reinterpret_cast<TreeView *>(record);
    int n;
    Tcl_Obj **objv;
    if (Tcl_ListObjGetElements(interp, objPtr, &n, &objv) != TCL_OK) {
        return TCL_ERROR;
    }
    std::vector<TreeViewColumn *> columns;
    for (int i = 0; i < n; i++) {
        TreeViewColumn *columnPtr;
        if (GetColumn(interp, viewPtr, objv[i], &columnPtr) != TCL_OK) {
            return TCL_ERROR;
        }
        if (columnPtr != nullptr) {
            columns.push_back(columnPtr);
        }
    }
    *viewPtr->sortColumns = std::move(columns);
    return TCL_OK;
}

Tcl_Obj *SortColumnsPrint(ClientData, Tcl_Interp *, Tk_Window, char *record,
                          int, int)
{
    auto *viewPtr = reinterpret_cast<TreeView *>(record);
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    for (TreeViewColumn *columnPtr : *viewPtr->sortColumns) {
        Tcl_ListObjAppendElement(nullptr, listObj,
                                 Tcl_NewStringObj(columnPtr->key, -1));
    }
    return listObj;
}

Kez_CustomOption sortColumnsOption = {SortColumnsParse, SortColumnsPrint,
                                      nullptr, nullptr};

int SortMarkParse(ClientData, Tcl_Interp *interp, Tk_Window, Tcl_Obj *objPtr,
                  char *record, int offset, int)
{
    auto *viewPtr = reinterpret_cast<TreeView *>(record);
    TreeViewColumn *columnPtr = nullptr;
    if (Tcl_GetString(objPtr)[0] != '\0' &&
        GetColumn(interp, viewPtr, objPtr, &columnPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    Field<TreeViewColumn *>(record, offset) = columnPtr;
    return TCL_OK;
}

Tcl_Obj *SortMarkPrint(ClientData, Tcl_Interp *, Tk_Window, char *record,
                       int offset, int)
{
    TreeViewColumn *columnPtr = Field<TreeViewColumn *>(record, offset);
    return Tcl_NewStringObj(columnPtr ? columnPtr->key : "", -1);
}

Kez_CustomOption sortMarkOption = {SortMarkParse, SortMarkPrint, nullptr,
                                   nullptr};

// ---------------------------------------------------------------------
// Option tables.

#define VOFF(f) static_cast<int>(offsetof(TreeView, f))
#define BOFF(f) static_cast<int>(offsetof(TreeViewButton, f))
#define EOFF(f) static_cast<int>(offsetof(TreeViewEntry, f))
#define COFF(f) static_cast<int>(offsetof(TreeViewColumn, f))

Kez_ConfigSpec viewSpecs[] = {
    {KEZ_OPT_BACKGROUND, "-activebackground", "activeBackground",
     "ActiveBackground", "#f2f2f2", VOFF(activeBg), 0, nullptr},
    {KEZ_OPT_BITMASK, "-allowduplicates", "allowDuplicates",
     "AllowDuplicates", "yes", VOFF(flags), NO_DEFAULT,
     KEZ_OPT_MASK(TV_ALLOW_DUPLICATES)},
    {KEZ_OPT_SYNONYM, "-altbg", "alternateBackground", nullptr, nullptr, 0, 0,
     nullptr},
    {KEZ_OPT_BACKGROUND, "-alternatebackground", "alternateBackground",
     "AlternateBackground", "#f7f7f7", VOFF(altBg), 0, nullptr},
    {KEZ_OPT_BITMASK, "-autocreate", "autoCreate", "AutoCreate", "no",
     VOFF(flags), NO_DEFAULT, KEZ_OPT_MASK(TV_AUTO_CREATE)},
    {KEZ_OPT_BACKGROUND, "-background", "background", "Background",
     "#ffffff", VOFF(normalBg), 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bd", "borderWidth", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bg", "background", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-borderwidth", "borderWidth", "BorderWidth", "2",
     VOFF(borderWidth), NO_DEFAULT, nullptr},
    {KEZ_OPT_CUSTOM, "-button", "button", "Button", "auto", VOFF(buttonFlags),
     NO_DEFAULT, &buttonModeOption},
    {KEZ_OPT_OBJ, "-closecommand", "closeCommand", "CloseCommand", nullptr,
     VOFF(closeCmdObj), NULL_OK, nullptr},
    {KEZ_OPT_CURSOR, "-cursor", "cursor", "Cursor", nullptr, VOFF(cursor),
     NULL_OK, nullptr},
    {KEZ_OPT_OBJ, "-columncommand", "columnCommand", "ColumnCommand", nullptr,
     VOFF(columnCmdObj), NULL_OK | NO_DEFAULT, nullptr},
    {KEZ_OPT_DASHES, "-dashes", "dashes", "Dashes", "dot", VOFF(dashes),
     NO_DEFAULT, nullptr},
    {KEZ_OPT_BACKGROUND, "-disabledbackground", "disabledBackground",
     "DisabledBackground", "#f7f7f7", VOFF(disabledBg), 0, nullptr},
    {KEZ_OPT_OBJ, "-entrycommand", "entryCommand", "EntryCommand", nullptr,
     VOFF(entryCmdObj), NULL_OK, nullptr},
    {KEZ_OPT_BITMASK, "-exportselection", "exportSelection",
     "ExportSelection", "no", VOFF(selFlags), NO_DEFAULT,
     KEZ_OPT_MASK(SELECT_EXPORT)},
    {KEZ_OPT_SYNONYM, "-fg", "foreground", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_BITMASK, "-flat", "flat", "Flat", "no", VOFF(flags), NO_DEFAULT,
     KEZ_OPT_MASK(TV_FLAT)},
    {KEZ_OPT_DASHES, "-focusdashes", "focusDashes", "FocusDashes", "dot",
     VOFF(focusDashes), NULL_OK, nullptr},
    {KEZ_OPT_COLOR, "-focusforeground", "focusForeground", "FocusForeground",
     "#000000", VOFF(focusColor), KEZ_OPT_F_COLOR_ONLY, nullptr},
    {KEZ_OPT_COLOR, "-focusforeground", "focusForeground", "FocusForeground",
     "#ffffff", VOFF(focusColor), KEZ_OPT_F_MONO_ONLY, nullptr},
    {KEZ_OPT_FONT, "-font", "font", "Font", "{Sans Serif} 10", VOFF(font), 0,
     nullptr},
    {KEZ_OPT_COLOR, "-foreground", "foreground", "Foreground", "#000000",
     VOFF(fgColor), 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-height", "height", "Height", "400",
     VOFF(reqHeight), NO_DEFAULT, nullptr},
    {KEZ_OPT_BITMASK, "-hideleaves", "hideLeaves", "HideLeaves", "no",
     VOFF(flags), NO_DEFAULT, KEZ_OPT_MASK(TV_HIDE_LEAVES)},
    {KEZ_OPT_BITMASK, "-hideroot", "hideRoot", "HideRoot", "yes",
     VOFF(flags), NO_DEFAULT, KEZ_OPT_MASK(TV_HIDE_ROOT)},
    {KEZ_OPT_COLOR, "-highlightbackground", "highlightBackground",
     "HighlightBackground", "#d9d9d9", VOFF(highlightBgColor), 0, nullptr},
    {KEZ_OPT_COLOR, "-highlightcolor", "highlightColor", "HighlightColor",
     "#000000", VOFF(highlightColor), 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-highlightthickness", "highlightThickness",
     "HighlightThickness", "2", VOFF(highlightWidth), NO_DEFAULT, nullptr},
    {KEZ_OPT_OBJ, "-iconvariable", "iconVariable", "IconVariable", nullptr,
     VOFF(iconVarObj), NULL_OK, nullptr},
    {KEZ_OPT_CUSTOM, "-icons", "icons", "Icons",
     "::kez::TreeView::closeIcon ::kez::TreeView::openIcon", VOFF(icons),
     NULL_OK, &viewIconsOption},
    {KEZ_OPT_COLOR, "-linecolor", "lineColor", "LineColor", "#4d4d4d",
     VOFF(lineColor), KEZ_OPT_F_COLOR_ONLY, nullptr},
    {KEZ_OPT_COLOR, "-linecolor", "lineColor", "LineColor", "#000000",
     VOFF(lineColor), KEZ_OPT_F_MONO_ONLY, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-linespacing", "lineSpacing", "LineSpacing", "0",
     VOFF(leader), NO_DEFAULT, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-linewidth", "lineWidth", "LineWidth", "1",
     VOFF(lineWidth), NO_DEFAULT, nullptr},
    {KEZ_OPT_OBJ, "-opencommand", "openCommand", "OpenCommand", nullptr,
     VOFF(openCmdObj), NULL_OK, nullptr},
    {KEZ_OPT_RELIEF, "-relief", "relief", "Relief", "sunken", VOFF(relief), 0,
     nullptr},
    {KEZ_OPT_CURSOR, "-resizecursor", "resizeCursor", "ResizeCursor",
     "arrow", VOFF(resizeCursor), 0, nullptr},
    {KEZ_OPT_CUSTOM, "-scrollmode", "scrollMode", "ScrollMode", "hierbox",
     VOFF(scrollMode), NO_DEFAULT, &scrollModeOption},
    {KEZ_OPT_BACKGROUND, "-selectbackground", "selectBackground",
     "Foreground", "#4a708b", VOFF(selectBg), 0, nullptr},
    {KEZ_OPT_OBJ, "-selectcommand", "selectCommand", "SelectCommand", nullptr,
     VOFF(selectCmdObj), NULL_OK, nullptr},
    {KEZ_OPT_COLOR, "-selectforeground", "selectForeground", "Background",
     "#ffffff", VOFF(selFgColor), 0, nullptr},
    {KEZ_OPT_CUSTOM, "-selectmode", "selectMode", "SelectMode", "single",
     VOFF(selectMode), NO_DEFAULT, &selectModeOption},
    {KEZ_OPT_CUSTOM, "-separator", "separator", "Separator", nullptr,
     VOFF(pathSep), NULL_OK, &separatorOption},
    {KEZ_OPT_BITMASK, "-newtags", "newTags", "newTags", "no", VOFF(flags),
     NO_DEFAULT, KEZ_OPT_MASK(TV_NEW_TAGS)},
    {KEZ_OPT_BITMASK, "-showtitles", "showTitles", "ShowTitles", "yes",
     VOFF(flags), 0, KEZ_OPT_MASK(TV_SHOW_TITLES)},
    {KEZ_OPT_BITMASK, "-sortselection", "sortSelection", "SortSelection",
     "no", VOFF(selFlags), NO_DEFAULT, KEZ_OPT_MASK(SELECT_SORTED)},
    {KEZ_OPT_STRING, "-takefocus", "takeFocus", "TakeFocus", "1",
     VOFF(takeFocus), NULL_OK, nullptr},
    {KEZ_OPT_OBJ, "-textvariable", "textVariable", "TextVariable", nullptr,
     VOFF(textVarObj), NULL_OK, nullptr},
    {KEZ_OPT_STRING, "-tree", "tree", "Tree", nullptr, VOFF(treeName),
     NULL_OK, nullptr},
    {KEZ_OPT_STRING, "-trim", "trim", "Trim", "", VOFF(trim), NULL_OK,
     nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-width", "width", "Width", "200", VOFF(reqWidth),
     NO_DEFAULT, nullptr},
    {KEZ_OPT_OBJ, "-xscrollcommand", "xScrollCommand", "ScrollCommand",
     nullptr, VOFF(xScrollCmdObj), NULL_OK, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-xscrollincrement", "xScrollIncrement",
     "ScrollIncrement", "20", VOFF(xScrollUnits), NO_DEFAULT, nullptr},
    {KEZ_OPT_OBJ, "-yscrollcommand", "yScrollCommand", "ScrollCommand",
     nullptr, VOFF(yScrollCmdObj), NULL_OK, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-yscrollincrement", "yScrollIncrement",
     "ScrollIncrement", "20", VOFF(yScrollUnits), NO_DEFAULT, nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

Kez_ConfigSpec sortSpecs[] = {
    {KEZ_OPT_CUSTOM, "-columns", "columns", "Columns", nullptr, 0,
     NULL_OK | NO_DEFAULT, &sortColumnsOption},
    {KEZ_OPT_OBJ, "-command", "command", "Command", nullptr, VOFF(sortCmdObj),
     NULL_OK | NO_DEFAULT, nullptr},
    {KEZ_OPT_BOOLEAN, "-decreasing", "decreasing", "Decreasing", "no",
     VOFF(sortDecreasing), NO_DEFAULT, nullptr},
    {KEZ_OPT_CUSTOM, "-mark", "mark", "SortMark", nullptr, VOFF(sortMarkPtr),
     NULL_OK | NO_DEFAULT, &sortMarkOption},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

Kez_ConfigSpec columnSpecs[] = {
    {KEZ_OPT_BACKGROUND, "-activetitlebackground", "activeTitleBackground",
     "Background", "#e5e5e5", COFF(activeTitleBg), 0, nullptr},
    {KEZ_OPT_COLOR, "-activetitleforeground", "activeTitleForeground",
     "Foreground", "#000000", COFF(activeTitleFgColor), 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bd", "borderWidth", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_CUSTOM, "-bindtags", "bindTags", "BindTags", "all",
     COFF(bindTagsObj), NULL_OK, &internedOption},
    {KEZ_OPT_PIXELS_NNEG, "-borderwidth", "borderWidth", "BorderWidth", "2",
     COFF(borderWidth), NO_DEFAULT, nullptr},
    {KEZ_OPT_OBJ, "-command", "command", "Command", nullptr, COFF(cmdObj),
     NULL_OK | NO_DEFAULT, nullptr},
    {KEZ_OPT_BITMASK_INVERT, "-edit", "edit", "Edit", "normal", COFF(flags),
     NO_DEFAULT, KEZ_OPT_MASK(COLUMN_READONLY)},
    {KEZ_OPT_CUSTOM, "-decreasingicon", "decreasingIcon", "DecreasingIcon",
     nullptr, COFF(sortDown), NULL_OK | NO_DEFAULT, &iconOption},
    {KEZ_OPT_OBJ, "-formatcommand", "formatCommand", "FormatCommand", nullptr,
     COFF(formatCmdObj), NULL_OK, nullptr},
    {KEZ_OPT_BITMASK, "-hide", "hide", "Hide", "no", COFF(flags), NO_DEFAULT,
     KEZ_OPT_MASK(COLUMN_HIDDEN)},
    {KEZ_OPT_CUSTOM, "-icon", "icon", "icon", nullptr, COFF(titleIcon),
     NULL_OK | NO_DEFAULT, &iconOption},
    {KEZ_OPT_CUSTOM, "-increasingicon", "increasingIcon", "IncreasingIcon",
     nullptr, COFF(sortUp), NULL_OK | NO_DEFAULT, &iconOption},
    {KEZ_OPT_JUSTIFY, "-justify", "justify", "Justify", "center",
     COFF(justify), NO_DEFAULT, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-max", "max", "Max", "0", COFF(reqMax),
     NO_DEFAULT, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-min", "min", "Min", "0", COFF(reqMin),
     NO_DEFAULT, nullptr},
    {KEZ_OPT_PAD, "-pad", "pad", "Pad", "2", COFF(pad), NO_DEFAULT, nullptr},
    {KEZ_OPT_RELIEF, "-relief", "relief", "Relief", "flat", COFF(relief),
     NO_DEFAULT, nullptr},
    {KEZ_OPT_DASHES, "-ruledashes", "ruleDashes", "RuleDashes", "dot",
     COFF(ruleDashes), NULL_OK, nullptr},
    {KEZ_OPT_COLOR, "-rulecolor", "ruleColor", "RuleColor", "#d9d9d9",
     COFF(ruleColor), NULL_OK, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-rulewidth", "ruleWidth", "RuleWidth", "1",
     COFF(ruleWidth), NO_DEFAULT, nullptr},
    {KEZ_OPT_BITMASK_INVERT, "-show", "show", "Show", "yes", COFF(flags),
     NO_DEFAULT, KEZ_OPT_MASK(COLUMN_HIDDEN)},
    {KEZ_OPT_OBJ, "-sortcommand", "sortCommand", "SortCommand", nullptr,
     COFF(sortCmdObj), NULL_OK, nullptr},
    {KEZ_OPT_CUSTOM, "-sorttype", "sortType", "SortType", "dictionary",
     COFF(sortType), NO_DEFAULT, &sortTypeOption},
    {KEZ_OPT_STATE, "-state", "state", "State", "normal", COFF(state),
     NO_DEFAULT, nullptr},
    {KEZ_OPT_CUSTOM, "-style", "style", "Style", "default", COFF(stylePtr),
     NULL_OK, &styleOption},
    {KEZ_OPT_STRING, "-text", "text", "Text", nullptr, COFF(text), 0,
     nullptr},
    {KEZ_OPT_STRING, "-title", "title", "Title", nullptr, COFF(text), 0,
     nullptr},
    {KEZ_OPT_BACKGROUND, "-titlebackground", "titleBackground",
     "TitleBackground", "#d9d9d9", COFF(titleBg), 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-titleborderwidth", "titleBorderWidth",
     "TitleBorderWidth", "2", COFF(titleBW), NO_DEFAULT, nullptr},
    {KEZ_OPT_FONT, "-titlefont", "titleFont", "Font", "{Sans Serif} 10",
     COFF(titleFont), 0, nullptr},
    {KEZ_OPT_COLOR, "-titleforeground", "titleForeground", "TitleForeground",
     "#000000", COFF(titleFgColor), 0, nullptr},
    {KEZ_OPT_JUSTIFY, "-titlejustify", "titleJustify", "TitleJustify",
     "center", COFF(titleJustify), NO_DEFAULT, nullptr},
    {KEZ_OPT_RELIEF, "-titlerelief", "titleRelief", "TitleRelief", "raised",
     COFF(titleRelief), NO_DEFAULT, nullptr},
    {KEZ_OPT_DOUBLE, "-weight", nullptr, nullptr, "1.0", COFF(weight),
     NO_DEFAULT, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-width", "width", "Width", "0", COFF(reqWidth),
     NO_DEFAULT, nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

Kez_ConfigSpec cellSpecs[] = {
    {KEZ_OPT_CUSTOM, "-state", "state", "State", "normal", 0, NO_DEFAULT,
     &cellStateOption},
    {KEZ_OPT_CUSTOM, "-style", "style", "Style", nullptr, 0, NULL_OK,
     &cellStyleOption},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// The options an entry seldom has are kept in its extra record: the entry
// table's row of each stands for the row below of the same name, which
// parses, prints and frees the value in the extra.  An entry without an
// extra prints the defaults.
#define XOFF(f) static_cast<int>(offsetof(TreeViewEntryExtra, f))

enum {
    X_BINDTAGS, X_CLOSECMD, X_CMD, X_FONT, X_FOREGROUND, X_HEIGHT, X_ICONS,
    X_OPENCMD, X_RULECOLOR, X_RULEHEIGHT, X_COUNT
};

Kez_ConfigSpec entryExtraSpecs[] = {
    {KEZ_OPT_CUSTOM, "-bindtags", nullptr, nullptr, nullptr,
     XOFF(bindTagsObj), NULL_OK, &internedOption},
    {KEZ_OPT_OBJ, "-closecommand", nullptr, nullptr, nullptr,
     XOFF(closeCmdObj), NULL_OK, nullptr},
    {KEZ_OPT_OBJ, "-command", nullptr, nullptr, nullptr, XOFF(cmdObj),
     NULL_OK, nullptr},
    {KEZ_OPT_FONT, "-font", nullptr, nullptr, nullptr, XOFF(font), NULL_OK,
     nullptr},
    {KEZ_OPT_COLOR, "-foreground", "foreground", nullptr, nullptr,
     XOFF(color), NULL_OK, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-height", nullptr, nullptr, nullptr,
     XOFF(reqHeight), NO_DEFAULT, nullptr},
    {KEZ_OPT_CUSTOM, "-icons", nullptr, nullptr, nullptr, XOFF(icons),
     NULL_OK, &entryIconsOption},
    {KEZ_OPT_OBJ, "-opencommand", nullptr, nullptr, nullptr,
     XOFF(openCmdObj), NULL_OK, nullptr},
    {KEZ_OPT_COLOR, "-rulecolor", "ruleColor", "RuleColor", "#d9d9d9",
     XOFF(ruleColor), NULL_OK, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-ruleheight", "ruleHeight", "RuleHeight", "0",
     XOFF(ruleHeight), NO_DEFAULT, nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

int ExtraParse(ClientData clientData, Tcl_Interp *interp, Tk_Window tkwin,
               Tcl_Obj *objPtr, char *record, int, int)
{
    auto *entryPtr = reinterpret_cast<TreeViewEntry *>(record);
    bool made = (entryPtr->extraPtr == nullptr);
    // A parse that runs a script (a font's) may delete the entry: the
    // extra stays allocated until the parse has stored its value.
    TreeViewEntryExtra *extraPtr = EntryExtra(entryPtr);
    Tcl_Preserve(extraPtr);
    int result = Kez_ConfigureRowFromObj(
        interp, tkwin, static_cast<Kez_ConfigSpec *>(clientData), objPtr,
        reinterpret_cast<char *>(extraPtr));
    Tcl_Release(extraPtr);
    // A default value (or a failure) needs no extra.
    if (made) {
        TrimEntryExtra(entryPtr);
    }
    return result;
}

Tcl_Obj *ExtraPrint(ClientData clientData, Tcl_Interp *interp,
                    Tk_Window tkwin, char *record, int, int)
{
    auto *entryPtr = reinterpret_cast<TreeViewEntry *>(record);
    auto *rowPtr = static_cast<Kez_ConfigSpec *>(clientData);
    if (entryPtr->extraPtr != nullptr) {
        return Kez_FormatRowValue(interp, tkwin, rowPtr,
                                  reinterpret_cast<char *>(entryPtr->extraPtr));
    }
    TreeViewEntryExtra defaults = {};
    defaults.viewPtr = entryPtr->viewPtr;
    defaults.ruleColor = entryPtr->viewPtr->entryRuleColor;
    return Kez_FormatRowValue(interp, tkwin, rowPtr,
                              reinterpret_cast<char *>(&defaults));
}

#define EXTRA_OPTION(i) {ExtraParse, ExtraPrint, nullptr, &entryExtraSpecs[i]}
Kez_CustomOption extraOptions[X_COUNT] = {
    EXTRA_OPTION(X_BINDTAGS),   EXTRA_OPTION(X_CLOSECMD),
    EXTRA_OPTION(X_CMD),        EXTRA_OPTION(X_FONT),
    EXTRA_OPTION(X_FOREGROUND), EXTRA_OPTION(X_HEIGHT),
    EXTRA_OPTION(X_ICONS),      EXTRA_OPTION(X_OPENCMD),
    EXTRA_OPTION(X_RULECOLOR),  EXTRA_OPTION(X_RULEHEIGHT),
};
#undef EXTRA_OPTION

void FreeExtraMem(char *data)
{
    Kez_Free(data);
}

void FreeEntryExtra(TreeViewEntry *entryPtr)
{
    TreeViewEntryExtra *extraPtr = entryPtr->extraPtr;
    TreeView *viewPtr = entryPtr->viewPtr;
    Kez_FreeOptions(entryExtraSpecs, reinterpret_cast<char *>(extraPtr),
                    viewPtr->display, 0);
    ReleaseInterned(viewPtr, extraPtr->labelObj);
    if (extraPtr->gc != nullptr) {
        Tk_FreeGC(viewPtr->display, extraPtr->gc);
    }
    if (extraPtr->ruleGC != nullptr) {
        Tk_FreeGC(viewPtr->display, extraPtr->ruleGC);
    }
    if (extraPtr->fullName != nullptr) {
        Kez_Free(extraPtr->fullName);
    }
    entryPtr->extraPtr = nullptr;
    Tcl_EventuallyFree(extraPtr, FreeExtraMem);
}

} // namespace

#define EXTRA(i, flags) EOFF(extraPtr), flags, &extraOptions[i]
Kez_ConfigSpec kezTreeViewEntrySpecs[] = {
    {KEZ_OPT_CUSTOM, "-bindtags", nullptr, nullptr, nullptr, EXTRA(X_BINDTAGS, NULL_OK)},
    {KEZ_OPT_CUSTOM, "-button", nullptr, nullptr, "auto", EOFF(flags),
     NO_DEFAULT, &entryButtonModeOption},
    {KEZ_OPT_CUSTOM, "-closecommand", nullptr, nullptr, nullptr,
     EXTRA(X_CLOSECMD, NULL_OK)},
    {KEZ_OPT_CUSTOM, "-command", nullptr, nullptr, nullptr, EXTRA(X_CMD, NULL_OK)},
    {KEZ_OPT_CUSTOM, "-data", nullptr, nullptr, nullptr, 0, NULL_OK,
     &dataOption},
    {KEZ_OPT_SYNONYM, "-fg", "foreground", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_CUSTOM, "-font", nullptr, nullptr, nullptr, EXTRA(X_FONT, NULL_OK)},
    {KEZ_OPT_CUSTOM, "-foreground", "foreground", nullptr, nullptr,
     EXTRA(X_FOREGROUND, NULL_OK)},
    {KEZ_OPT_CUSTOM, "-height", nullptr, nullptr, nullptr, EXTRA(X_HEIGHT, NO_DEFAULT)},
    {KEZ_OPT_CUSTOM, "-icons", nullptr, nullptr, nullptr, EXTRA(X_ICONS, NULL_OK)},
    {KEZ_OPT_CUSTOM, "-label", nullptr, nullptr, nullptr, EOFF(extraPtr), 0,
     &labelOption},
    {KEZ_OPT_CUSTOM, "-opencommand", nullptr, nullptr, nullptr,
     EXTRA(X_OPENCMD, NULL_OK)},
    {KEZ_OPT_CUSTOM, "-rulecolor", "ruleColor", "RuleColor", "#d9d9d9",
     EXTRA(X_RULECOLOR, NULL_OK)},
    {KEZ_OPT_CUSTOM, "-ruleheight", "ruleHeight", "RuleHeight", "0",
     EXTRA(X_RULEHEIGHT, NO_DEFAULT)},
    {KEZ_OPT_CUSTOM, "-styles", nullptr, nullptr, nullptr, 0, NULL_OK,
     &stylesOption},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};
#undef EXTRA

Kez_ConfigSpec kezTreeViewButtonSpecs[] = {
    {KEZ_OPT_BACKGROUND, "-activebackground", "activeBackground",
     "Background", "#ffffff", BOFF(activeBg), 0, nullptr},
    {KEZ_OPT_SYNONYM, "-activebg", "activeBackground", nullptr, nullptr, 0, 0,
     nullptr},
    {KEZ_OPT_SYNONYM, "-activefg", "activeForeground", nullptr, nullptr, 0, 0,
     nullptr},
    {KEZ_OPT_COLOR, "-activeforeground", "activeForeground", "Foreground",
     "#000000", BOFF(activeFgColor), 0, nullptr},
    {KEZ_OPT_BACKGROUND, "-background", "background", "Background",
     "#ffffff", BOFF(bg), 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bd", "borderWidth", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_SYNONYM, "-bg", "background", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_SYNONYM, "-fg", "foreground", nullptr, nullptr, 0, 0, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-borderwidth", "borderWidth", "BorderWidth", "1",
     BOFF(borderWidth), NO_DEFAULT, nullptr},
    {KEZ_OPT_RELIEF, "-closerelief", "closeRelief", "Relief", "solid",
     BOFF(closeRelief), NO_DEFAULT, nullptr},
    {KEZ_OPT_COLOR, "-foreground", "foreground", "Foreground", "#000000",
     BOFF(fgColor), 0, nullptr},
    {KEZ_OPT_CUSTOM, "-images", "images", "Icons", nullptr, BOFF(icons),
     NULL_OK, &buttonIconsOption},
    {KEZ_OPT_RELIEF, "-openrelief", "openRelief", "Relief", "solid",
     BOFF(openRelief), NO_DEFAULT, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-size", "size", "Size", "7", BOFF(reqSize), 0,
     nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};


namespace {

// ---------------------------------------------------------------------
// Entry life cycle.

void LinkEntry(TreeViewEntry *entryPtr, TreeViewEntry *parentPtr,
               TreeViewEntry *beforePtr)
{
    entryPtr->parentPtr = parentPtr;
    entryPtr->nextSiblingPtr = beforePtr;
    if (beforePtr == nullptr) {
        entryPtr->prevSiblingPtr = parentPtr->lastChildPtr;
        if (parentPtr->lastChildPtr != nullptr) {
            parentPtr->lastChildPtr->nextSiblingPtr = entryPtr;
        } else {
            parentPtr->firstChildPtr = entryPtr;
        }
        parentPtr->lastChildPtr = entryPtr;
    } else {
        entryPtr->prevSiblingPtr = beforePtr->prevSiblingPtr;
        if (beforePtr->prevSiblingPtr != nullptr) {
            beforePtr->prevSiblingPtr->nextSiblingPtr = entryPtr;
        } else {
            parentPtr->firstChildPtr = entryPtr;
        }
        beforePtr->prevSiblingPtr = entryPtr;
    }
    parentPtr->numChildren++;
}

void UnlinkEntry(TreeViewEntry *entryPtr)
{
    TreeViewEntry *parentPtr = entryPtr->parentPtr;
    if (parentPtr == nullptr) {
        return;
    }
    if (entryPtr->prevSiblingPtr != nullptr) {
        entryPtr->prevSiblingPtr->nextSiblingPtr = entryPtr->nextSiblingPtr;
    } else {
        parentPtr->firstChildPtr = entryPtr->nextSiblingPtr;
    }
    if (entryPtr->nextSiblingPtr != nullptr) {
        entryPtr->nextSiblingPtr->prevSiblingPtr = entryPtr->prevSiblingPtr;
    } else {
        parentPtr->lastChildPtr = entryPtr->prevSiblingPtr;
    }
    parentPtr->numChildren--;
    entryPtr->parentPtr = entryPtr->nextSiblingPtr = nullptr;
    entryPtr->prevSiblingPtr = nullptr;
}

// The rule colour a new entry takes: from the option database, else the
// built-in one.
Tk_Uid RuleColorName(TreeView *viewPtr)
{
    Tk_Uid colorName = Tk_GetOption(viewPtr->tkwin, "ruleColor", "RuleColor");
    return (colorName != nullptr) ? colorName : Tk_GetUid("#d9d9d9");
}

// The rule height a new entry takes: from the option database, else 0.  A
// database value that is no distance leaves 0, as a bad rule colour leaves
// the built-in one: the entry is made all the same.
int RuleHeightDefault(TreeView *viewPtr)
{
    Tk_Uid value = Tk_GetOption(viewPtr->tkwin, "ruleHeight", "RuleHeight");
    if (value == nullptr) {
        return 0;
    }
    Tcl_InterpState state = Tcl_SaveInterpState(viewPtr->interp, TCL_OK);
    ObjRef valueObj(Tcl_NewStringObj(value, -1));
    int height;
    if (Kez_GetPixelsFromObj(viewPtr->interp, viewPtr->tkwin, valueObj.obj,
                             KEZ_PIXELS_NNEG, &height) != TCL_OK) {
        height = 0;
    }
    Tcl_RestoreInterpState(viewPtr->interp, state);
    return height;
}

// What a new entry takes from the option database, looked up once by a
// caller making many entries with no script run in between (the colour
// object keeps the colour: each entry's is one more reference).
struct EntryDefaults {
    ObjRef ruleColor;
    int ruleHeight;
    explicit EntryDefaults(TreeView *viewPtr)
        : ruleColor(Tcl_NewStringObj(RuleColorName(viewPtr), -1)),
          ruleHeight(RuleHeightDefault(viewPtr))
    {
    }
};

// Making an entry runs no script: its cells, whose values read traces may
// watch, come after (AddEntryCells), and MADE (when given) collects the new
// entries for that.  DEFAULTS may be null: they are looked up then.
TreeViewEntry *NewEntry(TreeView *viewPtr, Kez_TreeNode *node,
                        TreeViewEntry *parentPtr,
                        const EntryDefaults *defaults,
                        std::vector<TreeViewEntry *> *made)
{
    TreeViewEntry *entryPtr = viewPtr->entryTable->find(node);
    if (entryPtr == nullptr) {
        entryPtr = static_cast<TreeViewEntry *>(
            entryPool.Alloc(sizeof(TreeViewEntry)));
        entryPtr->viewPtr = viewPtr;
        entryPtr->node = node;
        entryPtr->flags = (viewPtr->buttonFlags & 0xffff) | ENTRY_CLOSED |
                          ENTRY_DIRTY;
        viewPtr->entryTable->insert(entryPtr);
        if (parentPtr != nullptr) {
            LinkEntry(entryPtr, parentPtr, nullptr);
        }
        // The only defaults an entry takes are its rule colour and height
        // (both from the option database): set directly, since a tree of
        // 100,000 nodes makes as many entries.  The built-in ones need no
        // extra record.
        XColor *ruleColor =
            (defaults != nullptr)
                ? Tk_AllocColorFromObj(viewPtr->interp, viewPtr->tkwin,
                                       defaults->ruleColor.obj)
                : Tk_GetColor(viewPtr->interp, viewPtr->tkwin,
                              RuleColorName(viewPtr));
        if (ruleColor == nullptr) {
            ruleColor = Tk_GetColor(viewPtr->interp, viewPtr->tkwin,
                                    Tk_GetUid("#d9d9d9"));
            Tcl_ResetResult(viewPtr->interp);
        }
        if (viewPtr->entryRuleColor == nullptr) {
            viewPtr->entryRuleColor = Tk_GetColor(
                viewPtr->interp, viewPtr->tkwin, Tk_GetUid("#d9d9d9"));
        }
        int ruleHeight = (defaults != nullptr) ? defaults->ruleHeight
                                               : RuleHeightDefault(viewPtr);
        if (ruleColor != viewPtr->entryRuleColor || ruleHeight != 0) {
            TreeViewEntryExtra *extraPtr = EntryExtra(entryPtr);
            std::swap(extraPtr->ruleColor, ruleColor);
            extraPtr->ruleHeight = ruleHeight;
        }
        if (ruleColor != nullptr) {
            Tk_FreeColor(ruleColor);
        }
        if (made != nullptr) {
            made->push_back(entryPtr);
        }
    } else {
        if (entryPtr->parentPtr != parentPtr) {
            viewPtr->nameGeneration++;
        }
        UnlinkEntry(entryPtr);
        if (parentPtr != nullptr) {
            LinkEntry(entryPtr, parentPtr, nullptr);
        }
    }
    MarkForLayout(viewPtr);
    EventuallyRedraw(viewPtr);
    return entryPtr;
}

// The entry after ENTRYPTR in preorder over every entry, open or not.
TreeViewEntry *NextInTreeOrder(TreeViewEntry *entryPtr)
{
    if (entryPtr->firstChildPtr != nullptr) {
        return entryPtr->firstChildPtr;
    }
    for (; entryPtr != nullptr; entryPtr = entryPtr->parentPtr) {
        if (entryPtr->nextSiblingPtr != nullptr) {
            return entryPtr->nextSiblingPtr;
        }
    }
    return nullptr;
}

// Makes the entries of every node below ENTRYPTR's, or links existing ones
// again, each parent's children in the tree's order.  The walk is
// iterative: a tree may be a chain hundreds of thousands deep.
void AttachChildren(TreeView *viewPtr, TreeViewEntry *entryPtr,
                    const EntryDefaults *defaults,
                    std::vector<TreeViewEntry *> *made)
{
    // Making entries runs no script: the option database and the tree stay
    // as they are.
    if (defaults == nullptr) {
        EntryDefaults looked(viewPtr);
        AttachChildren(viewPtr, entryPtr, &looked, made);
        return;
    }
    Kez_TreeNode *top = entryPtr->node;
    Kez_TreeNode *node = Kez_Tree_FirstChild(top);
    TreeViewEntry *parentPtr = entryPtr;
    while (node != nullptr) {
        TreeViewEntry *childPtr =
            NewEntry(viewPtr, node, parentPtr, defaults, made);
        if (!Kez_Tree_IsLeaf(node)) {
            parentPtr = childPtr;
            node = Kez_Tree_FirstChild(node);
            continue;
        }
        // Up to the next sibling of the node or of its nearest ancestor
        // below the top; the parent entry follows (each node's entry was
        // just linked under its parent's).
        while (node != nullptr && Kez_Tree_NextSibling(node) == nullptr) {
            node = Kez_Tree_ParentNode(node);
            if (node == top) {
                node = nullptr;
            } else {
                parentPtr = parentPtr->parentPtr;
            }
        }
        if (node != nullptr) {
            node = Kez_Tree_NextSibling(node);
        }
    }
}

// The view's data columns.
std::vector<TreeViewColumn *> DataColumns(TreeView *viewPtr)
{
    std::vector<TreeViewColumn *> cols;
    for (TreeViewColumn *c : *viewPtr->columns) {
        if (!IsTreeColumn(c)) {
            cols.push_back(c);
        }
    }
    return cols;
}

// Gives the new ENTRIES the cells of the data columns.  A value read may
// run read traces that delete any entry or column, make others, change the
// tree or destroy the view: entries and columns stay allocated meanwhile
// (the deleted ones are skipped) and the walk ends when the view goes.
// The caller holds the view.
void AddEntryCells(TreeView *viewPtr,
                   const std::vector<TreeViewEntry *> &entries)
{
    std::vector<TreeViewColumn *> cols = DataColumns(viewPtr);
    if (cols.empty() || entries.empty()) {
        return;
    }
    for (TreeViewColumn *c : cols) {
        Tcl_Preserve(c);
    }
    {
        EntryFreeHold hold;
        for (TreeViewEntry *p : entries) {
            for (TreeViewColumn *c : cols) {
                if (viewPtr->tkwin == nullptr ||
                    (p->flags & ENTRY_DELETED)) {
                    break;
                }
                if ((c->flags & COLUMN_DELETED) == 0) {
                    AddCell(p, c);
                }
            }
            if (viewPtr->tkwin == nullptr) {
                break;
            }
        }
    }
    for (TreeViewColumn *c : cols) {
        Tcl_Release(c);
    }
}

// Applies option/value pairs to an entry one pair at a time: a "-data"
// write runs other clients' traces, which may delete the entry or destroy
// the view; either ends the pairs without an error.
int ConfigureEntryFromObj(Tcl_Interp *interp, TreeView *viewPtr,
                          TreeViewEntry *entryPtr, int objc,
                          Tcl_Obj *const *objv)
{
    Preserve hold(entryPtr);
    auto gone = [viewPtr, entryPtr]() {
        return viewPtr->tkwin == nullptr || (entryPtr->flags & ENTRY_DELETED);
    };
    for (int i = 0; i < objc && !gone(); i += 2) {
        int n = (i + 1 < objc) ? 2 : 1;
        if (Kez_ConfigureWidgetFromObj(interp, viewPtr->tkwin,
                                       kezTreeViewEntrySpecs, n, objv + i,
                                       reinterpret_cast<char *>(entryPtr),
                                       KEZ_OPT_OBJV_ONLY) != TCL_OK) {
            return TCL_ERROR;
        }
        if (!gone()) {
            ConfigureEntry(viewPtr, entryPtr, true);
        }
    }
    return TCL_OK;
}

int CreateEntry(TreeView *viewPtr, Kez_TreeNode *node, int objc,
                Tcl_Obj *const *objv)
{
    TreeViewEntry *entryPtr = FindEntry(viewPtr, node);
    if (entryPtr == nullptr) {
        TreeViewEntry *parentPtr =
            FindEntry(viewPtr, Kez_Tree_ParentNode(node));
        std::vector<TreeViewEntry *> made;
        entryPtr = NewEntry(viewPtr, node, parentPtr, nullptr, &made);
        if (entryPtr == nullptr) {
            return TCL_ERROR;
        }
        // Keep the entry in the tree's child order.
        Kez_TreeNode *next = Kez_Tree_NextSibling(node);
        TreeViewEntry *nextPtr = FindEntry(viewPtr, next);
        if (parentPtr != nullptr && nextPtr != nullptr &&
            nextPtr->parentPtr == parentPtr) {
            UnlinkEntry(entryPtr);
            LinkEntry(entryPtr, parentPtr, nextPtr);
        }
        // A read trace may delete the entry or destroy the view.
        Preserve hold(entryPtr);
        AddEntryCells(viewPtr, made);
        if (viewPtr->tkwin == nullptr || (entryPtr->flags & ENTRY_DELETED)) {
            return TCL_OK;
        }
    }
    if (objc > 0 && ConfigureEntryFromObj(viewPtr->interp, viewPtr, entryPtr,
                                          objc, objv) != TCL_OK) {
        return TCL_ERROR;
    }
    MarkForLayout(viewPtr);
    EventuallyRedraw(viewPtr);
    return TCL_OK;
}

GC MakeTextGC(Tk_Window tkwin, XColor *color, Kez_Font font)
{
    XGCValues gcValues;
    unsigned long gcMask = GCForeground;
    gcValues.foreground = color->pixel;
    if (font != nullptr) {
        Font fid = font->fontClass->id(font);
        if (fid != None) {
            gcValues.font = fid;
            gcMask |= GCFont;
        }
    }
    return Tk_GetGC(tkwin, gcMask, &gcValues);
}

// CONFIGURED: the entry's options were just applied by the option engine.
// The caller holds the view and the entry: a value read may delete the
// entry or destroy the view, which ends the configuration.
int ConfigureEntry(TreeView *viewPtr, TreeViewEntry *entryPtr,
                   bool configured)
{
    AddEntryCells(viewPtr, {entryPtr});
    if (viewPtr->tkwin == nullptr || (entryPtr->flags & ENTRY_DELETED)) {
        return TCL_OK;
    }
    GC newGC = nullptr;
    if (EntryOwnFont(entryPtr) != nullptr || EntryColor(entryPtr) != nullptr) {
        XColor *color = EntryColor(entryPtr) ? EntryColor(entryPtr)
                                             : viewPtr->fgColor;
        Kez_Font font = EntryOwnFont(entryPtr) ? EntryOwnFont(entryPtr)
                                               : viewPtr->font;
        newGC = MakeTextGC(viewPtr->tkwin, color, font);
    }
    TreeViewEntryExtra *extraPtr = entryPtr->extraPtr;
    if (extraPtr != nullptr && extraPtr->gc != nullptr) {
        Tk_FreeGC(viewPtr->display, extraPtr->gc);
        extraPtr->gc = nullptr;
    }
    // Rules are drawn only when the entry has a rule height.
    GC ruleGC = nullptr;
    if (EntryRuleColor(entryPtr) != nullptr && EntryRuleHeight(entryPtr) > 0) {
        XGCValues gcValues;
        gcValues.foreground = EntryRuleColor(entryPtr)->pixel;
        ruleGC = Tk_GetGC(viewPtr->tkwin, GCForeground, &gcValues);
    }
    if (extraPtr != nullptr && extraPtr->ruleGC != nullptr) {
        Tk_FreeGC(viewPtr->display, extraPtr->ruleGC);
        extraPtr->ruleGC = nullptr;
    }
    if (newGC != nullptr || ruleGC != nullptr) {
        extraPtr = EntryExtra(entryPtr);
        extraPtr->gc = newGC;
        extraPtr->ruleGC = ruleGC;
    }
    TrimEntryExtra(entryPtr);
    if (configured &&
        Kez_ConfigModified(kezTreeViewEntrySpecs, "-font", nullptr)) {
        viewPtr->flags |= TV_LABELS_DIRTY | TV_GEOMETRY_ALL;
    }
    entryPtr->flags |= ENTRY_DIRTY;
    // A new label or value may move the entry under automatic sorting.
    MarkForLayout(viewPtr);
    EventuallyRedraw(viewPtr);
    return TCL_OK;
}

void DestroyEntry(TreeViewEntry *entryPtr)
{
    TreeView *viewPtr = entryPtr->viewPtr;
    entryPtr->flags |= ENTRY_DELETED;
    viewPtr->entryGeneration++;
    // The visible and flat lists may hold the entry: they are made again
    // by the next layout, which the delete asks for.
    viewPtr->visible->clear();
    viewPtr->flat->clear();
    viewPtr->flags |= TV_LAYOUT;
    // Children are unparented: their own delete events destroy them.
    for (TreeViewEntry *p = entryPtr->firstChildPtr; p != nullptr;) {
        TreeViewEntry *nextPtr = p->nextSiblingPtr;
        p->parentPtr = p->nextSiblingPtr = p->prevSiblingPtr = nullptr;
        p = nextPtr;
    }
    entryPtr->firstChildPtr = entryPtr->lastChildPtr = nullptr;
    entryPtr->numChildren = 0;
    if (viewPtr->activePtr == entryPtr) {
        viewPtr->activePtr = entryPtr->parentPtr;
    }
    if (viewPtr->activeBtnPtr == entryPtr) {
        viewPtr->activeBtnPtr = nullptr;
    }
    if (viewPtr->focusPtr == entryPtr) {
        viewPtr->focusPtr = entryPtr->parentPtr;
        viewPtr->bindTable->focusItem = viewPtr->focusPtr;
        viewPtr->bindTable->focusContext =
            reinterpret_cast<ClientData>(ITEM_ENTRY);
    }
    if (viewPtr->fromPtr == entryPtr) {
        viewPtr->fromPtr = nullptr;
    }
    if (viewPtr->selAnchor == entryPtr || viewPtr->selMark == entryPtr) {
        viewPtr->selAnchor = viewPtr->selMark = nullptr;
    }
    DeselectEntry(viewPtr, entryPtr);
    Kez_DeleteBindings(viewPtr->bindTable, entryPtr);
    viewPtr->entryTable->erase(entryPtr);
    UnlinkEntry(entryPtr);
    // The entry's option values are all in its extra, freed below.
    // A root set by chroot falls back to the entry of the tree's root
    // (none while the whole view or its tree binding is torn down).
    if (viewPtr->rootPtr == entryPtr) {
        viewPtr->rootPtr =
            (viewPtr->tree != nullptr)
                ? FindEntry(viewPtr, Kez_Tree_RootNode(viewPtr->tree))
                : nullptr;
    }
    if (viewPtr->tree != nullptr && entryPtr->node != nullptr &&
        !Kez_Tree_TagTableIsShared(viewPtr->tree)) {
        Kez_Tree_ClearTags(viewPtr->tree, entryPtr->node);
    }
    entryPtr->node = nullptr;
    if (entryPtr->extraPtr != nullptr) {
        FreeEntryExtra(entryPtr);
    }
    while (entryPtr->cells != nullptr) {
        FreeCell(PopCell(entryPtr));
    }
    viewPtr->flags |= TV_LAYOUT;
    if (entryFreeHolds > 0) {
        if (heldEntries == nullptr) {
            heldEntries = new std::vector<TreeViewEntry *>();
        }
        heldEntries->push_back(entryPtr);
    } else {
        Tcl_EventuallyFree(entryPtr, FreeEntryMem);
    }
}

// Destroys every entry (the whole view, or its tree binding, goes away).
void DestroyAllEntries(TreeView *viewPtr)
{
    std::vector<TreeViewEntry *> entries;
    entries.reserve(viewPtr->entryTable->size());
    for (TreeViewEntry *entryPtr : *viewPtr->entryTable) {
        entries.push_back(entryPtr);
    }
    for (TreeViewEntry *entryPtr : entries) {
        entryPtr->parentPtr = entryPtr->firstChildPtr = nullptr;
        entryPtr->lastChildPtr = entryPtr->nextSiblingPtr = nullptr;
        entryPtr->prevSiblingPtr = nullptr;
    }
    for (TreeViewEntry *entryPtr : entries) {
        DestroyEntry(entryPtr);
    }
    viewPtr->entryTable->clear();
    ClearSelection(viewPtr);
    viewPtr->rootPtr = nullptr;
    viewPtr->visible->clear();
    viewPtr->flat->clear();
    viewPtr->activePtr = viewPtr->focusPtr = viewPtr->activeBtnPtr = nullptr;
    viewPtr->fromPtr = viewPtr->selAnchor = viewPtr->selMark = nullptr;
    viewPtr->bindTable->focusItem = nullptr;
}

// ---------------------------------------------------------------------
// Columns.

void FreeColumnGCs(TreeView *viewPtr, TreeViewColumn *columnPtr)
{
    for (GC *gcPtr : {&columnPtr->titleGC, &columnPtr->activeTitleGC,
                      &columnPtr->ruleGC}) {
        if (*gcPtr != nullptr) {
            Tk_FreeGC(viewPtr->display, *gcPtr);
            *gcPtr = nullptr;
        }
    }
    if (columnPtr->xorGC != nullptr) {
        Kez_FreePrivateGC(viewPtr->display, columnPtr->xorGC);
        columnPtr->xorGC = nullptr;
    }
}

void ConfigureColumn(TreeView *viewPtr, TreeViewColumn *columnPtr)
{
    GC titleGC = MakeTextGC(viewPtr->tkwin, columnPtr->titleFgColor,
                            columnPtr->titleFont);
    GC activeGC = MakeTextGC(viewPtr->tkwin, columnPtr->activeTitleFgColor,
                             columnPtr->titleFont);
    GC ruleGC = nullptr;
    if (columnPtr->ruleColor != nullptr) {
        ruleGC = MakeTextGC(viewPtr->tkwin, columnPtr->ruleColor,
                            columnPtr->titleFont);
    }
    XGCValues gcValues;
    XColor *fg = viewPtr->fgColor;
    Kez_Bg bg = viewPtr->normalBg;
    if (columnPtr->stylePtr != nullptr) {
        if (columnPtr->stylePtr->fg != nullptr) {
            fg = columnPtr->stylePtr->fg;
        }
        Kez_Bg sbg = (columnPtr->stylePtr->flags & STYLE_HIGHLIGHT)
                         ? columnPtr->stylePtr->highlightBg
                         : columnPtr->stylePtr->normalBg;
        if (sbg != nullptr) {
            bg = sbg;
        }
    }
    gcValues.function = GXxor;
    gcValues.foreground = fg->pixel;
    if (bg != nullptr) {
        gcValues.foreground ^= Kez_Bg_BorderColor(bg)->pixel;
    }
    gcValues.line_width =
        (columnPtr->xorLineWidth >= 2) ? columnPtr->xorLineWidth : 0;
    unsigned long gcMask = GCFunction | GCForeground | GCLineWidth;
    if (Kez_LineIsDashed(columnPtr->ruleDashes)) {
        gcValues.line_style = LineOnOffDash;
        gcMask |= GCLineStyle;
    }
    GC xorGC = Kez_GetPrivateGC(viewPtr->tkwin, gcMask, &gcValues);
    if (Kez_LineIsDashed(columnPtr->ruleDashes)) {
        Kez_SetDashes(viewPtr->display, xorGC, &columnPtr->ruleDashes);
    }
    FreeColumnGCs(viewPtr, columnPtr);
    columnPtr->titleGC = titleGC;
    columnPtr->activeTitleGC = activeGC;
    columnPtr->ruleGC = ruleGC;
    columnPtr->xorGC = xorGC;

    int tw = 2 * columnPtr->borderWidth + columnPtr->pad.side1 +
             columnPtr->pad.side2 + 10;
    int th = 2 * columnPtr->borderWidth + 2;
    int iw = 0, ih = 0;
    if (columnPtr->titleIcon != nullptr) {
        IconSize(columnPtr->titleIcon, &iw, &ih);
        tw += iw;
    }
    int textHeight = 0;
    if (columnPtr->text != nullptr && columnPtr->text[0] != '\0' &&
        columnPtr->titleFont != nullptr) {
        int w, h;
        Kez_GetTextExtents(columnPtr->titleFont, 0, columnPtr->text, -1, &w,
                           &h);
        columnPtr->textWidth = ClampShort(w);
        columnPtr->textHeight = ClampShort(h);
        textHeight = h;
        tw += w;
        if (columnPtr->titleIcon != nullptr) {
            tw += 5;
        }
    } else {
        columnPtr->textWidth = columnPtr->textHeight = 0;
    }
    if (columnPtr->sortUp != nullptr && columnPtr->sortDown != nullptr) {
        int w1, h1, w2, h2;
        IconSize(columnPtr->sortUp, &w1, &h1);
        IconSize(columnPtr->sortDown, &w2, &h2);
        columnPtr->arrowWidth = ClampShort(std::max(w1, w2));
        columnPtr->arrowHeight = ClampShort(std::max(h1, h2));
    } else {
        columnPtr->arrowWidth = columnPtr->arrowHeight = 17;
    }
    tw += columnPtr->arrowWidth + 5;
    th += std::max({ih, textHeight, static_cast<int>(columnPtr->arrowHeight)});
    columnPtr->titleWidth = ClampShort(tw);
    columnPtr->titleHeight = ClampShort(th);
    viewPtr->flags |= TV_LABELS_DIRTY;
}

// Gives the column a number for its cells.
void TakeColumnSlot(TreeView *viewPtr, TreeViewColumn *columnPtr)
{
    TreeViewColumnSlots *slotsPtr = viewPtr->columnSlots;
    if (slotsPtr->unused.empty()) {
        columnPtr->slot = static_cast<uint32_t>(slotsPtr->columns.size());
        slotsPtr->columns.push_back(columnPtr);
    } else {
        columnPtr->slot = slotsPtr->unused.back();
        slotsPtr->unused.pop_back();
        slotsPtr->columns[columnPtr->slot] = columnPtr;
    }
    slotsPtr->refCount++;
    columnPtr->slotsPtr = slotsPtr;
}

void ReleaseColumnSlots(TreeViewColumnSlots *slotsPtr)
{
    if (--slotsPtr->refCount == 0) {
        delete slotsPtr;
    }
}

// The column's number is free again once no cell can hold it: its
// cells went before it did.
void GiveColumnSlot(TreeViewColumn *columnPtr)
{
    TreeViewColumnSlots *slotsPtr = columnPtr->slotsPtr;
    if (slotsPtr == nullptr) {
        return;
    }
    slotsPtr->columns[columnPtr->slot] = nullptr;
    slotsPtr->unused.push_back(columnPtr->slot);
    columnPtr->slotsPtr = nullptr;
    ReleaseColumnSlots(slotsPtr);
}

int InitColumn(TreeView *viewPtr, TreeViewColumn *columnPtr, const char *name,
               const char *title, int objc, Tcl_Obj *const *objv)
{
    columnPtr->viewPtr = viewPtr;
    TakeColumnSlot(viewPtr, columnPtr);
    columnPtr->key = Kez_Tree_GetKeyFromInterp(viewPtr->interp, name);
    columnPtr->text = Kez_Strdup(title);
    columnPtr->weight = 1.0;
    columnPtr->justify = TK_JUSTIFY_CENTER;
    columnPtr->relief = TK_RELIEF_FLAT;
    columnPtr->state = KEZ_STATE_NORMAL;
    columnPtr->xorLineWidth = 1;
    columnPtr->titleBW = 2;
    columnPtr->titleRelief = TK_RELIEF_RAISED;
    columnPtr->titleJustify = TK_JUSTIFY_LEFT;
    columnPtr->sortType = SORT_DICTIONARY;
    (*viewPtr->columnTable)[columnPtr->key] = columnPtr;
    return Kez_ConfigureComponentFromObj(
        viewPtr->interp, viewPtr->tkwin, name, "Column", columnSpecs, objc,
        objv, reinterpret_cast<char *>(columnPtr), 0);
}

void FreeColumnMem(char *data)
{
    GiveColumnSlot(reinterpret_cast<TreeViewColumn *>(data));
    Kez_Free(data);
}

void EraseRule(TreeView *viewPtr);

void DestroyColumn(TreeViewColumn *columnPtr)
{
    TreeView *viewPtr = columnPtr->viewPtr;
    columnPtr->flags |= COLUMN_DELETED;
    Kez_DeleteBindings(viewPtr->bindTable, columnPtr);
    if (viewPtr->activeColumnPtr == columnPtr) {
        viewPtr->activeColumnPtr = nullptr;
    }
    if (viewPtr->activeTitlePtr == columnPtr) {
        viewPtr->activeTitlePtr = nullptr;
    }
    if (viewPtr->resizeColumnPtr == columnPtr) {
        EraseRule(viewPtr);
        viewPtr->resizeColumnPtr = nullptr;
    }
    // No freed column stays referenced by the sort settings.
    auto &sc = *viewPtr->sortColumns;
    auto sortEnd = std::remove(sc.begin(), sc.end(), columnPtr);
    if (sortEnd != sc.end()) {
        sc.erase(sortEnd, sc.end());
        ForgetSortOrder(viewPtr);
    }
    if (viewPtr->sortMarkPtr == columnPtr) {
        viewPtr->sortMarkPtr = nullptr;
    }
    if (columnPtr->trace != nullptr) {
        Kez_Tree_DeleteTrace(columnPtr->trace);
        columnPtr->trace = nullptr;
    }
    Kez_FreeOptions(columnSpecs, reinterpret_cast<char *>(columnPtr),
                    viewPtr->display, 0);
    FreeColumnGCs(viewPtr, columnPtr);
    auto it = viewPtr->columnTable->find(columnPtr->key);
    if (it != viewPtr->columnTable->end() && it->second == columnPtr) {
        viewPtr->columnTable->erase(it);
    }
    auto &cols = *viewPtr->columns;
    cols.erase(std::remove(cols.begin(), cols.end(), columnPtr), cols.end());
    if (!IsTreeColumn(columnPtr)) {
        Tcl_EventuallyFree(columnPtr, FreeColumnMem);
    }
}

void CreateColumnTrace(TreeView *viewPtr, TreeViewColumn *columnPtr)
{
    if (viewPtr->tree != nullptr && columnPtr->trace == nullptr) {
        columnPtr->trace = Kez_Tree_CreateTrace(
            viewPtr->tree, nullptr, columnPtr->key, nullptr,
            KEZ_TREE_TRACE_WRITE | KEZ_TREE_TRACE_UNSET |
                KEZ_TREE_TRACE_FOREIGN_ONLY,
            TreeTraceProc, viewPtr);
    }
}

// ---------------------------------------------------------------------
// Following the tree.

void RelinkMoved(TreeView *viewPtr, TreeViewEntry *entryPtr)
{
    TreeViewEntry *parentPtr =
        FindEntry(viewPtr, Kez_Tree_ParentNode(entryPtr->node));
    if (entryPtr->parentPtr != parentPtr) {
        viewPtr->nameGeneration++;
    }
    UnlinkEntry(entryPtr);
    if (parentPtr == nullptr) {
        return;
    }
    TreeViewEntry *beforePtr = nullptr;
    for (Kez_TreeNode *n = Kez_Tree_NextSibling(entryPtr->node); n != nullptr;
         n = Kez_Tree_NextSibling(n)) {
        TreeViewEntry *p = FindEntry(viewPtr, n);
        if (p != nullptr && p->parentPtr == parentPtr) {
            beforePtr = p;
            break;
        }
    }
    LinkEntry(entryPtr, parentPtr, beforePtr);
}

// A relabelled node's entry shows its new label.
void FollowRelabel(TreeView *viewPtr, TreeViewEntry *entryPtr)
{
    entryPtr->flags |= ENTRY_DIRTY;
    viewPtr->nameGeneration++;
    MarkForLayout(viewPtr);
    EventuallyRedraw(viewPtr);
}

// Notes, for the view's tree event handler, the moves, sorts and relabels
// made while it runs (the tree does not call a running handler).
int MissedEventProc(ClientData clientData, Kez_TreeNotifyEvent *eventPtr)
{
    auto *viewPtr = static_cast<TreeView *>(clientData);
    if (viewPtr->inTreeHandler == 0) {
        return TCL_OK;
    }
    if (eventPtr->type == KEZ_TREE_NOTIFY_RELABEL) {
        if (viewPtr->missedRelabels == nullptr) {
            viewPtr->missedRelabels = new std::vector<int64_t>();
        }
        viewPtr->missedRelabels->push_back(eventPtr->inode);
    } else {
        viewPtr->missedOrder = true;
    }
    return TCL_OK;
}

constexpr unsigned int kMissedEvents = KEZ_TREE_NOTIFY_MOVE |
                                       KEZ_TREE_NOTIFY_SORT |
                                       KEZ_TREE_NOTIFY_RELABEL;

// Read traces run from the view's own tree event handler (the cells of new
// entries) may change the tree, and the tree tells no handler that is
// running: entries whose nodes went are destroyed, nodes without entries
// get them (whose cells may run the traces again), and after a move or a
// sort every entry is linked again in the tree's order.  Relabelled nodes
// are found again by id.
void CatchUpWithTree(TreeView *viewPtr, int64_t numNodes, int64_t nextId)
{
    for (int round = 0; round < 1000; round++) {
        if (viewPtr->tkwin == nullptr || viewPtr->tree == nullptr ||
            viewPtr->rootPtr == nullptr) {
            return;
        }
        Kez_TreeObject *corePtr = viewPtr->tree->corePtr;
        const bool counted =
            corePtr->numNodes != numNodes || corePtr->nextId != nextId;
        const bool reorder = viewPtr->missedOrder;
        std::vector<int64_t> relabels;
        if (viewPtr->missedRelabels != nullptr) {
            relabels.swap(*viewPtr->missedRelabels);
        }
        if (!counted && !reorder && relabels.empty()) {
            return;
        }
        viewPtr->missedOrder = false;
        numNodes = corePtr->numNodes;
        nextId = corePtr->nextId;
        for (int64_t id : relabels) {
            Kez_TreeNode *node =
                Kez_Tree_GetNodeFromIndex(viewPtr->tree, static_cast<long>(id));
            TreeViewEntry *entryPtr =
                (node != nullptr) ? FindEntry(viewPtr, node) : nullptr;
            if (entryPtr != nullptr) {
                FollowRelabel(viewPtr, entryPtr);
            }
        }
        if (!counted && !reorder) {
            continue;
        }
        std::vector<TreeViewEntry *> gone;
        for (TreeViewEntry *entryPtr : *viewPtr->entryTable) {
            if (entryPtr != viewPtr->rootPtr &&
                Kez_Tree_NodeDeleted(entryPtr->node)) {
                gone.push_back(entryPtr);
            }
        }
        for (TreeViewEntry *p : gone) {
            DestroyEntry(p);
        }
        std::vector<TreeViewEntry *> made;
        AttachChildren(viewPtr, viewPtr->rootPtr, nullptr, &made);
        AddEntryCells(viewPtr, made);
        MarkForLayout(viewPtr);
        EventuallyRedraw(viewPtr);
    }
}

int TreeEventProc(ClientData clientData, Kez_TreeNotifyEvent *eventPtr)
{
    auto *viewPtr = static_cast<TreeView *>(clientData);
    // Cells of new entries read values, whose traces may destroy the view.
    Preserve holdView(viewPtr);
    struct Running {
        explicit Running(TreeView *v) : viewPtr(v) { viewPtr->inTreeHandler++; }
        ~Running() { viewPtr->inTreeHandler--; }
        TreeView *viewPtr;
    } running(viewPtr);
    Kez_TreeNode *node = eventPtr->node;
    if (node == nullptr) {
        node = Kez_Tree_GetNodeFromIndex(viewPtr->tree,
                                         static_cast<long>(eventPtr->inode));
    }
    if (node == nullptr) {
        return TCL_OK;
    }
    TreeViewEntry *entryPtr = FindEntry(viewPtr, node);
    switch (eventPtr->type) {
    case KEZ_TREE_NOTIFY_CREATE: {
        Kez_TreeObject *corePtr = viewPtr->tree->corePtr;
        int64_t numNodes = corePtr->numNodes, nextId = corePtr->nextId;
        if (CreateEntry(viewPtr, node, 0, nullptr) != TCL_OK) {
            Tcl_ResetResult(viewPtr->interp);
        }
        CatchUpWithTree(viewPtr, numNodes, nextId);
        break;
    }
    case KEZ_TREE_NOTIFY_DELETE:
        // The entry of the client's root stays; a root set by chroot goes
        // with its node.
        if (entryPtr != nullptr &&
            node != Kez_Tree_RootNode(viewPtr->tree)) {
            DestroyEntry(entryPtr);
            MarkForLayout(viewPtr);
            EventuallyRedraw(viewPtr);
        }
        break;
    case KEZ_TREE_NOTIFY_SORT:
        if (viewPtr->rootPtr != nullptr) {
            Kez_TreeObject *corePtr = viewPtr->tree->corePtr;
            int64_t numNodes = corePtr->numNodes, nextId = corePtr->nextId;
            std::vector<TreeViewEntry *> made;
            AttachChildren(viewPtr, viewPtr->rootPtr, nullptr, &made);
            AddEntryCells(viewPtr, made);
            CatchUpWithTree(viewPtr, numNodes, nextId);
            if (viewPtr->tkwin == nullptr) {
                break;
            }
        }
        viewPtr->flags |= TV_LAYOUT;
        EventuallyRedraw(viewPtr);
        break;
    case KEZ_TREE_NOTIFY_RELABEL:
        if (entryPtr != nullptr) {
            FollowRelabel(viewPtr, entryPtr);
        }
        break;
    case KEZ_TREE_NOTIFY_MOVE:
        // Follow the node to its new parent and place; the view's own
        // move finds the entry already there.
        if (entryPtr != nullptr &&
            node != Kez_Tree_RootNode(viewPtr->tree)) {
            RelinkMoved(viewPtr, entryPtr);
            MarkForLayout(viewPtr);
            EventuallyRedraw(viewPtr);
        }
        break;
    default:
        break;
    }
    return TCL_OK;
}

int TreeTraceProc(ClientData clientData, Tcl_Interp *, Kez_TreeNode *node,
                  Kez_TreeKey key, unsigned int flags)
{
    auto *viewPtr = static_cast<TreeView *>(clientData);
    TreeViewEntry *entryPtr = FindEntry(viewPtr, node);
    if (entryPtr == nullptr) {
        return TCL_OK;
    }
    auto it = viewPtr->columnTable->find(key);
    if (it == viewPtr->columnTable->end()) {
        return TCL_OK;
    }
    TreeViewColumn *columnPtr = it->second;
    if (flags & KEZ_TREE_TRACE_UNSET) {
        if (FindCell(entryPtr, columnPtr) == nullptr) {
            return TCL_OK;
        }
        RemoveCell(entryPtr, columnPtr);
        entryPtr->flags |= ENTRY_DIRTY;
        viewPtr->flags |= TV_LAYOUT;
        EventuallyRedraw(viewPtr);
        return TCL_OK;
    }
    if (flags & KEZ_TREE_TRACE_WRITE) {
        if (!IsTreeColumn(columnPtr)) {
            TreeViewCell *cellPtr = FindCell(entryPtr, columnPtr);
            if (cellPtr != nullptr) {
                Tcl_Obj *valueObj = nullptr;
                if (Kez_Tree_GetValueByKey(nullptr, viewPtr->tree, node, key,
                                           &valueObj) == TCL_OK &&
                    valueObj != nullptr) {
                    Tcl_IncrRefCount(valueObj);
                    // An imagebox without a caption holds no display value.
                    if (cellPtr->dataObj != nullptr) {
                        Tcl_DecrRefCount(cellPtr->dataObj);
                    }
                    cellPtr->dataObj = valueObj;
                }
                cellPtr->flags |= CELL_DIRTY;
            } else {
                AddCell(entryPtr, columnPtr);
            }
        }
        entryPtr->flags |= ENTRY_DIRTY;
        MarkForLayout(viewPtr);
        EventuallyRedraw(viewPtr);
    }
    return TCL_OK;
}

// Builds the entries, handler and traces for the tree client.
int AttachTree(TreeView *viewPtr)
{
    Kez_Tree_CreateEventHandler(viewPtr->tree, KEZ_TREE_NOTIFY_ALL,
                                TreeEventProc, viewPtr);
    Kez_Tree_CreateEventHandler(viewPtr->tree, kMissedEvents, MissedEventProc,
                                viewPtr);
    viewPtr->missedOrder = false;
    if (viewPtr->missedRelabels != nullptr) {
        viewPtr->missedRelabels->clear();
    }
    for (TreeViewColumn *columnPtr : *viewPtr->columns) {
        CreateColumnTrace(viewPtr, columnPtr);
    }
    Kez_TreeNode *root = Kez_Tree_RootNode(viewPtr->tree);
    // One entry per node: the table never grows by rehashing.
    viewPtr->entryTable->reserve(
        static_cast<size_t>(viewPtr->tree->corePtr->numNodes) + 1);
    // Entries first, then their cells: no script runs while the tree is
    // walked.
    std::vector<TreeViewEntry *> made;
    std::vector<TreeViewEntry *> *madePtr =
        DataColumns(viewPtr).empty() ? nullptr : &made;
    if (madePtr != nullptr) {
        made.reserve(static_cast<size_t>(viewPtr->tree->corePtr->numNodes) + 1);
    }
    viewPtr->rootPtr = NewEntry(viewPtr, root, nullptr, nullptr, madePtr);
    if (viewPtr->rootPtr == nullptr) {
        return TCL_ERROR;
    }
    AttachChildren(viewPtr, viewPtr->rootPtr, nullptr, madePtr);
    viewPtr->selAnchor = viewPtr->selMark = nullptr;
    viewPtr->focusPtr = viewPtr->rootPtr;
    viewPtr->bindTable->focusItem = viewPtr->rootPtr;
    viewPtr->bindTable->focusContext =
        reinterpret_cast<ClientData>(ITEM_ENTRY);
    if (viewPtr->flags & TV_NEW_TAGS) {
        Kez_Tree_NewTagTable(viewPtr->tree);
    }
    viewPtr->flags &= ~TV_ATTACH_PENDING;
    TreeViewEntry *rootPtr = viewPtr->rootPtr;
    if (!made.empty()) {
        // A read trace may destroy the view (the configuration ends as the
        // row did: well) or attach it to another tree (which did the rest).
        Preserve hold(rootPtr);
        AddEntryCells(viewPtr, made);
        if (viewPtr->tkwin == nullptr) {
            return TCL_OK;
        }
        if ((rootPtr->flags & ENTRY_DELETED) || rootPtr != viewPtr->rootPtr) {
            return TCL_OK;
        }
    }
    if (EntryIsClosed(rootPtr)) {
        viewPtr->flags |= TV_LAYOUT;
        if (OpenEntry(viewPtr, rootPtr) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

// Cuts the view loose from its tree client: entries, traces, handler.
void DetachTree(TreeView *viewPtr)
{
    if (viewPtr->tree == nullptr) {
        return;
    }
    DestroyAllEntries(viewPtr);
    for (TreeViewColumn *columnPtr : *viewPtr->columns) {
        if (columnPtr->trace != nullptr) {
            Kez_Tree_DeleteTrace(columnPtr->trace);
            columnPtr->trace = nullptr;
        }
    }
    if ((viewPtr->flags & TV_ATTACH_PENDING) == 0) {
        Kez_Tree_DeleteEventHandler(viewPtr->tree, KEZ_TREE_NOTIFY_ALL,
                                    TreeEventProc, viewPtr);
        Kez_Tree_DeleteEventHandler(viewPtr->tree, kMissedEvents,
                                    MissedEventProc, viewPtr);
    }
}


// ---------------------------------------------------------------------
// Layout.

TreeViewIcon **EntryIcons(TreeViewEntry *entryPtr)
{
    return EntryOwnIcons(entryPtr) ? EntryOwnIcons(entryPtr)
                                   : entryPtr->viewPtr->icons;
}

// The icon drawn for the entry: the second for an open entry, if any.
TreeViewIcon *ShownIcon(TreeViewEntry *entryPtr)
{
    TreeViewIcon **icons = EntryIcons(entryPtr);
    if (icons == nullptr || icons[0] == nullptr) {
        return nullptr;
    }
    if (!EntryIsClosed(entryPtr) && icons[1] != nullptr) {
        return icons[1];
    }
    return icons[0];
}

Kez_Font EntryFont(TreeViewEntry *entryPtr)
{
    TreeView *viewPtr = entryPtr->viewPtr;
    if (EntryOwnFont(entryPtr) != nullptr) {
        return EntryOwnFont(entryPtr);
    }
    TreeViewCellStyle *stylePtr = viewPtr->treeColumn.stylePtr;
    if (stylePtr != nullptr && stylePtr->font != nullptr) {
        return stylePtr->font;
    }
    return viewPtr->font;
}

// Measures one entry; false when a script run for a cell changed the
// entries (the layout must start again).
bool ComputeEntryGeometry(TreeView *viewPtr, TreeViewEntry *entryPtr)
{
    if ((entryPtr->flags & ENTRY_DIRTY) ||
        (viewPtr->flags & TV_LABELS_DIRTY)) {
        TreeViewIcon **icons = EntryIcons(entryPtr);
        int iw = 16, ih = 16;
        if (icons != nullptr) {
            if (icons[0] != nullptr) {
                int w0, h0;
                IconSize(icons[0], &w0, &h0);
                iw = w0;
                ih = h0;
                if (icons[1] != nullptr) {
                    int w1, h1;
                    IconSize(icons[1], &w1, &h1);
                    iw = std::max(iw, w1);
                    ih = std::max(ih, h1);
                }
                iw += 4;
                ih += 2;
            } else {
                iw = 4;
                ih = 2;
            }
        }
        entryPtr->iconWidth = ClampShort(iw);
        entryPtr->iconHeight = ClampShort(ih);
        Kez_Font font = EntryFont(entryPtr);
        Kez_FontMetrics fm;
        Kez_Font_GetMetrics(font, &fm);
        entryPtr->lineHeight = ClampShort(viewPtr->leader + fm.lineSpace + 6);
        ForgetFullName(entryPtr);
        const char *text = DisplayLabelText(entryPtr);
        int tw, th;
        if (text[0] != '\0') {
            Kez_GetTextExtents(font, 0, text, -1, &tw, &th);
        } else {
            tw = th = entryPtr->lineHeight;
        }
        entryPtr->textWidth = ClampShort(tw);
        entryPtr->textHeight = ClampShort(th);
        entryPtr->labelWidth = ClampShort((tw + 6) | 1);
        entryPtr->labelHeight =
            ClampShort(std::max(th + 6, EntryReqHeight(entryPtr)) | 1);
    }
    int rowHeight = std::max({static_cast<int>(entryPtr->iconHeight),
                              static_cast<int>(entryPtr->lineHeight),
                              static_cast<int>(entryPtr->labelHeight)});
    int cellHeight = 0;
    unsigned long generation = viewPtr->entryGeneration;
    for (TreeViewCell *c = entryPtr->cells; c != nullptr; c = CellNext(c)) {
        TreeViewCellStyle *stylePtr = EffectiveStyle(viewPtr, c);
        viewPtr->hintCell = c;
        viewPtr->hintEntry = entryPtr;
        if ((viewPtr->flags & TV_GEOMETRY_ALL) ||
            (entryPtr->flags & ENTRY_DIRTY) || (c->flags & CELL_DIRTY)) {
            c->width = c->height = 0;
            // A textbox cell without a format command runs no script, so
            // nothing can go meanwhile; preserving the entry and the cell
            // would take a lock twice for each of them.
            if (ColumnOfCell(viewPtr, c)->formatCmdObj == nullptr &&
                strcmp(stylePtr->classPtr->classKey, "TextBoxStyle") == 0) {
                (*stylePtr->classPtr->geomProc)(c, stylePtr);
                cellHeight = std::max(cellHeight, static_cast<int>(c->height));
                continue;
            }
            Tcl_Preserve(entryPtr);
            Tcl_Preserve(c);
            stylePtr->refCount++;
            (*stylePtr->classPtr->geomProc)(c, stylePtr);
            KezTreeView_ReleaseStyle(stylePtr);
            bool gone = (entryPtr->flags & ENTRY_DELETED) != 0 ||
                        (c->flags & CELL_DELETED) != 0;
            Tcl_Release(c);
            Tcl_Release(entryPtr);
            if (gone || generation != viewPtr->entryGeneration ||
                viewPtr->tkwin == nullptr) {
                return false;
            }
        }
        cellHeight = std::max(cellHeight, static_cast<int>(c->height));
    }
    entryPtr->width = entryPtr->labelWidth + viewPtr->treeColumn.pad.side1 +
                      viewPtr->treeColumn.pad.side2;
    int h = EntryRuleHeight(entryPtr) + std::max(cellHeight, rowHeight) +
            viewPtr->leader;
    entryPtr->height = std::min((h + 1) & ~1, SHRT_MAX - 1);
    entryPtr->flags &= ~(ENTRY_DIRTY | ENTRY_CELLS_DIRTY);
    return true;
}

// Lays out TOPPTR and the shown entries below it, depth first: their world
// y and flat index, the tree line below each, the level widths.  The walk
// is iterative, since trees may be very deep.
void ResetCoordinates(TreeView *viewPtr, TreeViewEntry *topPtr, int *yPtr,
                      int *indexPtr)
{
    auto connector = [viewPtr](TreeViewEntry *e) {
        return std::max({static_cast<int>(e->lineHeight),
                         static_cast<int>(e->iconHeight),
                         viewPtr->button.height});
    };
    auto &levels = *viewPtr->levels;
    auto visit = [&](TreeViewEntry *e) {
        e->worldY = *yPtr;
        e->vertLineLength = -(connector(e) / 2) - *yPtr;
        *yPtr = AddRows(*yPtr, e->height);
        e->flatIndex = (*indexPtr)++;
        long slot = EntryDepth(viewPtr, e) + 1;
        if (slot >= 0 && slot < static_cast<long>(levels.size())) {
            levels[slot].labelWidth =
                std::max(levels[slot].labelWidth, e->labelWidth);
            levels[slot].iconWidth =
                ClampShort(std::max(levels[slot].iconWidth, e->iconWidth) | 1);
        }
    };
    // The vertical line below an open entry reaches the centre of its last
    // shown child; with no shown child it has no length.
    auto finish = [&](TreeViewEntry *e) {
        if (EntryIsClosed(e)) {
            return;
        }
        TreeViewEntry *lastPtr = LastChild(e, ENTRY_HIDDEN);
        if (lastPtr == nullptr) {
            lastPtr = e;
        }
        e->vertLineLength += connector(lastPtr) / 2 + lastPtr->worldY;
    };
    TreeViewEntry *p = topPtr;
    visit(p);
    for (;;) {
        TreeViewEntry *childPtr =
            EntryIsClosed(p) ? nullptr : FirstChild(p, ENTRY_HIDDEN);
        if (childPtr != nullptr) {
            childPtr->worldY = childPtr->vertLineLength = -1;
            visit(childPtr);
            p = childPtr;
            continue;
        }
        // P is done: so is each ancestor whose last shown child it ends.
        for (;;) {
            finish(p);
            if (p == topPtr) {
                return;
            }
            TreeViewEntry *nextPtr = NextSibling(p, ENTRY_HIDDEN);
            if (nextPtr != nullptr) {
                nextPtr->worldY = nextPtr->vertLineLength = -1;
                visit(nextPtr);
                p = nextPtr;
                break;
            }
            p = p->parentPtr;
        }
    }
}

void SortFlatList(TreeView *viewPtr);

// Lays out the columns' widths and hands out spare space by weight.
void LayoutColumns(TreeView *viewPtr)
{
    viewPtr->titleHeight = 0;
    int sum = 0;
    for (TreeViewColumn *columnPtr : *viewPtr->columns) {
        columnPtr->width = 0;
        if (columnPtr->flags & COLUMN_HIDDEN) {
            continue;
        }
        if (viewPtr->flags & TV_SHOW_TITLES) {
            viewPtr->titleHeight =
                std::max(viewPtr->titleHeight, columnPtr->titleHeight);
        }
        int w;
        if (columnPtr->reqWidth > 0) {
            w = columnPtr->reqWidth;
        } else {
            w = std::max(columnPtr->pad.side1 + columnPtr->pad.side2 +
                             columnPtr->maxWidth,
                         static_cast<int>(columnPtr->titleWidth));
            if (columnPtr->reqMin > 0 && w < columnPtr->reqMin) {
                w = columnPtr->reqMin;
            }
            if (columnPtr->reqMax > 0 && w > columnPtr->reqMax) {
                w = columnPtr->reqMax;
            }
        }
        columnPtr->worldX = sum;
        columnPtr->width = std::min(w + 2 * columnPtr->titleBW, SHRT_MAX);
        sum = AddRows(sum, columnPtr->width);
    }
    viewPtr->worldWidth = sum;
    int avail = Tk_Width(viewPtr->tkwin) - 2 * viewPtr->inset;
    if (sum < avail) {
        int space = avail - sum;
        std::vector<TreeViewColumn *> eligible;
        double total = 0.0;
        for (TreeViewColumn *c : *viewPtr->columns) {
            if ((c->flags & COLUMN_HIDDEN) == 0 && c->weight != 0.0 &&
                c->width < c->maxAllowed && c->reqWidth <= 0) {
                eligible.push_back(c);
                total += c->weight;
            }
        }
        while (!eligible.empty() && total > 0.0 && space > 0) {
            int unit = std::max(1, static_cast<int>(space / total));
            for (size_t i = 0; i < eligible.size() && space > 0;) {
                TreeViewColumn *c = eligible[i];
                int add = std::min(static_cast<int>(unit * c->weight), space);
                if (add < 0) {
                    add = 0;
                }
                bool full = false;
                if (c->maxAllowed - c->width < add) {
                    add = c->maxAllowed - c->width;
                    full = true;
                }
                c->width += add;
                space -= add;
                if (full) {
                    total -= c->weight;
                    eligible.erase(eligible.begin() + i);
                } else {
                    i++;
                }
            }
            if (unit * total < 1.0) {
                break;
            }
        }
        if (space > 0) {
            for (auto it = viewPtr->columns->rbegin();
                 it != viewPtr->columns->rend(); ++it) {
                if (((*it)->flags & COLUMN_HIDDEN) == 0) {
                    (*it)->width += space;
                    break;
                }
            }
        }
    }
    sum = 0;
    for (TreeViewColumn *c : *viewPtr->columns) {
        c->worldX = sum;
        sum = AddRows(sum, c->width);
    }
    viewPtr->worldWidth = sum;
}

// One pass of the layout; false when it must start again.
bool ComputeLayout(TreeView *viewPtr)
{
    int index = 0;
    for (TreeViewColumn *c : *viewPtr->columns) {
        c->maxWidth = 0;
        c->maxAllowed = (c->reqMax > 0) ? c->reqMax : SHRT_MAX;
        c->index = index++;
    }
    TreeViewEntry *rootPtr = viewPtr->rootPtr;
    viewPtr->minHeight = SHRT_MAX;
    viewPtr->maxDepth = 0;
    if (viewPtr->flags & TV_FLAT) {
        viewPtr->flat->clear();
        for (TreeViewEntry *p = rootPtr; p != nullptr;
             p = NextEntry(p, ENTRY_HIDDEN | ENTRY_CLOSED)) {
            if (p == rootPtr && (viewPtr->flags & TV_HIDE_ROOT)) {
                continue;
            }
            viewPtr->flat->push_back(p);
        }
        viewPtr->flags &= ~TV_SORTED;
        for (size_t i = 0; i < viewPtr->flat->size(); i++) {
            TreeViewEntry *p = (*viewPtr->flat)[i];
            if ((p->flags & (ENTRY_DIRTY | ENTRY_CELLS_DIRTY)) ||
                (viewPtr->flags & TV_GEOMETRY_ALL)) {
                if (!ComputeEntryGeometry(viewPtr, p)) {
                    return false;
                }
            }
            viewPtr->minHeight =
                std::min<short>(viewPtr->minHeight, ClampShort(p->height));
        }
        viewPtr->flags &= ~TV_GEOMETRY_ALL;
        viewPtr->levels->assign(2, TreeViewLevel{0, 0, 0});
        // The flat list is made again in tree order: with automatic
        // sorting it is sorted at every layout, a resize's too.
        if ((viewPtr->flags & (TV_RESORT | TV_SORT_AUTO)) &&
            viewPtr->flat->size() > 1) {
            viewPtr->flags &= ~TV_RESORT;
            unsigned long generation = viewPtr->entryGeneration;
            SortFlatList(viewPtr);
            if (generation != viewPtr->entryGeneration ||
                viewPtr->tkwin == nullptr) {
                return false;
            }
            viewPtr->flags |= TV_SORTED | TV_VIEWPORT;
            viewPtr->lastDecreasing = viewPtr->sortDecreasing;
        }
        viewPtr->flags &= ~TV_RESORT;
        int y = 0, iw = 0, lw = 0;
        for (size_t i = 0; i < viewPtr->flat->size(); i++) {
            TreeViewEntry *p = (*viewPtr->flat)[i];
            p->worldY = y;
            y = AddRows(y, p->height);
            p->flatIndex = static_cast<int>(i);
            p->vertLineLength = 0;
            iw = std::max(iw, static_cast<int>(p->iconWidth));
            lw = std::max(lw, static_cast<int>(p->labelWidth));
        }
        (*viewPtr->levels)[0].iconWidth = ClampShort(iw | 1);
        (*viewPtr->levels)[0].labelWidth = ClampShort(lw);
        viewPtr->worldHeight = std::max(y, 1);
        viewPtr->treeColumnWidth =
            viewPtr->flat->empty() ? 1 : lw + (iw | 1);
    } else {
        long rootDepth = Kez_Tree_NodeDepth(rootPtr->node);
        for (TreeViewEntry *p = rootPtr; p != nullptr; p = NextEntry(p, 0)) {
            if ((p->flags & (ENTRY_DIRTY | ENTRY_CELLS_DIRTY)) ||
                (viewPtr->flags & TV_GEOMETRY_ALL)) {
                if (!ComputeEntryGeometry(viewPtr, p)) {
                    return false;
                }
            }
            viewPtr->minHeight =
                std::min<short>(viewPtr->minHeight, ClampShort(p->height));
            p->flags &= ~ENTRY_HAS_BUTTON;
            if ((p->flags & BUTTON_SHOW) ||
                ((p->flags & BUTTON_AUTO) && FirstChild(p, ENTRY_HIDDEN))) {
                p->flags |= ENTRY_HAS_BUTTON;
            }
            viewPtr->maxDepth = std::max<long>(
                viewPtr->maxDepth, Kez_Tree_NodeDepth(p->node) - rootDepth);
        }
        viewPtr->levels->assign(viewPtr->maxDepth + 2, TreeViewLevel{0, 0, 0});
        viewPtr->flags &= ~TV_GEOMETRY_ALL;
        if (viewPtr->flags & TV_RESORT) {
            viewPtr->flags &= ~TV_RESORT;
            unsigned long generation = viewPtr->entryGeneration;
            SortChildren(viewPtr, rootPtr);
            if (generation != viewPtr->entryGeneration ||
                viewPtr->tkwin == nullptr || viewPtr->rootPtr != rootPtr) {
                return false;
            }
            viewPtr->lastDecreasing = viewPtr->sortDecreasing;
            viewPtr->flags |= TV_SORTED | TV_VIEWPORT;
        }
        int y = (viewPtr->flags & TV_HIDE_ROOT) ? -rootPtr->height : 0;
        rootPtr->worldY = rootPtr->vertLineLength = -1;
        int idx = 0;
        ResetCoordinates(viewPtr, rootPtr, &y, &idx);
        viewPtr->worldHeight = std::max(y, 1);
        int sum = 0, best = 0;
        auto &levels = *viewPtr->levels;
        for (size_t i = 0; i < levels.size(); i++) {
            sum = AddRows(sum, levels[i].iconWidth);
            if (i + 1 < levels.size()) {
                levels[i + 1].x = sum;
            }
            int cand = sum + levels[i].labelWidth;
            if ((viewPtr->flags & TV_HIDE_ROOT) && i < 2) {
                cand = sum;
            }
            best = std::max(best, cand);
        }
        viewPtr->treeColumnWidth = best;
    }
    viewPtr->treeColumn.maxWidth = viewPtr->treeColumnWidth;
    for (TreeViewEntry *p = rootPtr; p != nullptr;
         p = NextEntry(p, ENTRY_HIDDEN | ENTRY_CLOSED)) {
        for (TreeViewCell *c = p->cells; c != nullptr; c = CellNext(c)) {
            TreeViewColumn *columnPtr = ColumnOfCell(viewPtr, c);
            columnPtr->maxWidth =
                std::max(columnPtr->maxWidth, static_cast<int>(c->width));
        }
    }
    LayoutColumns(viewPtr);
    if (viewPtr->titleHeight > 0) {
        viewPtr->titleHeight = ClampShort(viewPtr->titleHeight + 4);
    }
    viewPtr->xScrollUnits = std::max(viewPtr->xScrollUnits, 1);
    viewPtr->yScrollUnits = std::max(viewPtr->yScrollUnits, 1);
    viewPtr->worldWidth = std::max(viewPtr->worldWidth, 1);
    viewPtr->flags &= ~TV_LAYOUT;
    viewPtr->flags |= TV_XSCROLL | TV_YSCROLL | TV_VIEWPORT;
    return true;
}

int ViewWidth(TreeView *viewPtr)
{
    return Tk_Width(viewPtr->tkwin) - 2 * viewPtr->inset;
}

int ViewHeight(TreeView *viewPtr)
{
    return Tk_Height(viewPtr->tkwin) - 2 * viewPtr->inset -
           viewPtr->titleHeight;
}

void ComputeVisibleEntries(TreeView *viewPtr)
{
    viewPtr->xOffset =
        Kez_AdjustViewport(viewPtr->xOffset, viewPtr->worldWidth,
                           ViewWidth(viewPtr), viewPtr->xScrollUnits,
                           viewPtr->scrollMode);
    viewPtr->yOffset =
        Kez_AdjustViewport(viewPtr->yOffset, viewPtr->worldHeight,
                           ViewHeight(viewPtr), viewPtr->yScrollUnits,
                           viewPtr->scrollMode);
    viewPtr->visible->clear();
    TreeViewEntry *rootPtr = viewPtr->rootPtr;
    int viewHeight = ViewHeight(viewPtr);
    int treeX = viewPtr->treeColumn.worldX;
    if (rootPtr == nullptr || (rootPtr->flags & ENTRY_HIDDEN)) {
        return;
    }
    if (viewPtr->flags & TV_FLAT) {
        auto &flat = *viewPtr->flat;
        int y = 0;
        for (TreeViewEntry *p : flat) {
            p->worldY = y;
            y = AddRows(y, p->height);
        }
        for (int pass = 0; pass < 2; pass++) {
            size_t i = 0;
            while (i < flat.size() &&
                   flat[i]->worldY + flat[i]->height <= viewPtr->yOffset) {
                i++;
            }
            if (i == flat.size()) {
                if (viewPtr->yOffset == 0) {
                    return;
                }
                viewPtr->yOffset = 0;
                continue;
            }
            for (; i < flat.size() &&
                   flat[i]->worldY < viewPtr->yOffset + viewHeight;
                 i++) {
                flat[i]->worldX = (*viewPtr->levels)[0].x + treeX;
                viewPtr->visible->push_back(flat[i]);
            }
            break;
        }
        return;
    }
    int y = (viewPtr->flags & TV_HIDE_ROOT) ? -rootPtr->height : 0;
    int idx = 0;
    rootPtr->worldY = rootPtr->vertLineLength = -1;
    ResetCoordinates(viewPtr, rootPtr, &y, &idx);
    for (int pass = 0; pass < 2; pass++) {
        TreeViewEntry *p = rootPtr;
        TreeViewEntry *found = nullptr;
        while (p != nullptr) {
            if (p->worldY + p->height > viewPtr->yOffset) {
                found = p;
                break;
            }
            if (EntryIsClosed(p)) {
                break;
            }
            TreeViewEntry *q = LastChild(p, ENTRY_HIDDEN);
            while (q != nullptr && q->worldY > viewPtr->yOffset) {
                q = PrevSibling(q, ENTRY_HIDDEN);
            }
            p = q;
        }
        if (found == nullptr) {
            if (viewPtr->yOffset == 0) {
                return;
            }
            viewPtr->yOffset = 0;
            continue;
        }
        if (found == rootPtr && (viewPtr->flags & TV_HIDE_ROOT)) {
            found = NextEntry(rootPtr, ENTRY_HIDDEN | ENTRY_CLOSED);
        }
        for (p = found; p != nullptr &&
                        p->worldY < viewPtr->yOffset + viewHeight;
             p = NextEntry(p, ENTRY_HIDDEN | ENTRY_CLOSED)) {
            long d = EntryDepth(viewPtr, p);
            p->worldX = (*viewPtr->levels)[d].x + treeX;
            viewPtr->visible->push_back(p);
        }
        break;
    }
}

void UpdateView(TreeView *viewPtr)
{
    if (viewPtr->tkwin == nullptr || viewPtr->rootPtr == nullptr) {
        if (viewPtr->visible != nullptr) {
            viewPtr->visible->clear();
        }
        return;
    }
    Preserve hold(viewPtr);
    // Scripts run by the layout (format commands, menu queries) may change
    // the entries; the layout then starts again, a bounded number of times.
    for (int pass = 0; pass < 8 && (viewPtr->flags & TV_LAYOUT); pass++) {
        if (viewPtr->tkwin == nullptr || viewPtr->rootPtr == nullptr) {
            return;
        }
        if (ComputeLayout(viewPtr)) {
            break;
        }
        viewPtr->flags |= TV_LAYOUT;
    }
    if (viewPtr->tkwin == nullptr || viewPtr->rootPtr == nullptr ||
        (viewPtr->flags & TV_LAYOUT)) {
        if (viewPtr->visible != nullptr) {
            viewPtr->visible->clear();
        }
        return;
    }
    if (viewPtr->flags & (TV_XSCROLL | TV_YSCROLL)) {
        int xo = viewPtr->xOffset, yo = viewPtr->yOffset;
        bool doX = (viewPtr->flags & TV_XSCROLL) && viewPtr->xScrollCmdObj;
        bool doY = (viewPtr->flags & TV_YSCROLL) && viewPtr->yScrollCmdObj;
        viewPtr->flags &= ~(TV_XSCROLL | TV_YSCROLL);
        viewPtr->flags |= TV_VIEWPORT;
        if (doX) {
            Kez_UpdateScrollbar(viewPtr->interp, viewPtr->xScrollCmdObj, xo,
                                xo + ViewWidth(viewPtr), viewPtr->worldWidth);
        }
        if (viewPtr->tkwin != nullptr && doY) {
            Kez_UpdateScrollbar(viewPtr->interp, viewPtr->yScrollCmdObj, yo,
                                yo + ViewHeight(viewPtr),
                                viewPtr->worldHeight);
        }
        if (viewPtr->tkwin == nullptr || viewPtr->rootPtr == nullptr) {
            return;
        }
    }
    if (viewPtr->flags & TV_VIEWPORT) {
        ComputeVisibleEntries(viewPtr);
        if (viewPtr->worldWidth - viewPtr->xScrollUnits < viewPtr->xOffset) {
            viewPtr->xOffset = viewPtr->worldWidth - viewPtr->xScrollUnits;
        }
        if (viewPtr->worldHeight - viewPtr->yScrollUnits < viewPtr->yOffset) {
            viewPtr->yOffset = viewPtr->worldHeight - viewPtr->yScrollUnits;
        }
        viewPtr->xOffset =
            Kez_AdjustViewport(viewPtr->xOffset, viewPtr->worldWidth,
                               ViewWidth(viewPtr), viewPtr->xScrollUnits,
                               viewPtr->scrollMode);
        viewPtr->yOffset =
            Kez_AdjustViewport(viewPtr->yOffset, viewPtr->worldHeight,
                               ViewHeight(viewPtr), viewPtr->yScrollUnits,
                               viewPtr->scrollMode);
        viewPtr->flags &= ~TV_VIEWPORT;
    }
}

// ---------------------------------------------------------------------
// Drawing.

Kez_Bg ColumnBackground(TreeView *viewPtr, TreeViewColumn *columnPtr)
{
    TreeViewCellStyle *s = columnPtr->stylePtr;
    if (s != nullptr) {
        Kez_Bg bg = (s->flags & STYLE_HIGHLIGHT) ? s->highlightBg : s->normalBg;
        if (bg != nullptr) {
            return bg;
        }
    }
    return viewPtr->normalBg;
}

int ScreenY(TreeView *viewPtr, TreeViewEntry *entryPtr)
{
    return viewPtr->inset + viewPtr->titleHeight + entryPtr->worldY -
           viewPtr->yOffset;
}

int ScreenX(TreeView *viewPtr, int worldX)
{
    return viewPtr->inset + worldX - viewPtr->xOffset;
}

void DrawButton(TreeView *viewPtr, TreeViewEntry *entryPtr,
                Drawable drawable, int x, int y)
{
    TreeViewButton &b = viewPtr->button;
    int w = b.width, h = b.height;
    if (w <= 0 || h <= 0) {
        return;
    }
    Kez_Bg bg = (viewPtr->activeBtnPtr == entryPtr) ? b.activeBg : b.bg;
    int relief = EntryIsClosed(entryPtr) ? b.closeRelief : b.openRelief;
    int bevel = (relief == TK_RELIEF_SOLID) ? TK_RELIEF_FLAT : relief;
    if (bg != nullptr) {
        Kez_Bg_FillRectangle(viewPtr->tkwin, drawable, bg, x, y, w, h,
                             b.borderWidth, bevel);
    }
    int bw = b.borderWidth;
    if (b.icons != nullptr && b.icons[0] != nullptr) {
        TreeViewIcon *iconPtr = b.icons[0];
        if (!EntryIsClosed(entryPtr) && b.icons[1] != nullptr) {
            iconPtr = b.icons[1];
        }
        int iw, ih;
        IconSize(iconPtr, &iw, &ih);
        Tk_RedrawImage(iconPtr->tkImage, 0, 0, std::min(iw, w - 2 * bw),
                       std::min(ih, h - 2 * bw), drawable, x + bw, y + bw);
        return;
    }
    GC gc = (viewPtr->activeBtnPtr == entryPtr) ? b.activeGC : b.normalGC;
    if (relief == TK_RELIEF_SOLID || relief == TK_RELIEF_FLAT) {
        XDrawRectangle(viewPtr->display, drawable, gc, x, y, w - 1, h - 1);
    }
    int my = y + bw + (h - 2 * bw) / 2;
    XDrawLine(viewPtr->display, drawable, gc, x + bw + 1, my, x + w - bw - 2,
              my);
    if (EntryIsClosed(entryPtr)) {
        int mx = x + bw + (w - 2 * bw) / 2;
        XDrawLine(viewPtr->display, drawable, gc, mx, y + bw + 1, mx,
                  y + h - bw - 2);
    }
}

void DrawLines(TreeView *viewPtr, GC gc, Drawable drawable)
{
    auto &visible = *viewPtr->visible;
    if (visible.empty()) {
        return;
    }
    auto &levels = *viewPtr->levels;
    int winHeight = Tk_Height(viewPtr->tkwin);
    auto levelAt = [&levels](long d) -> TreeViewLevel & {
        d = std::clamp<long>(d, 0, static_cast<long>(levels.size()) - 1);
        return levels[d];
    };
    // Vertical lines of ancestors whose rows are above the viewport.
    for (TreeViewEntry *p = visible[0]->parentPtr; p != nullptr;
         p = p->parentPtr) {
        if (p->vertLineLength <= 0) {
            break;
        }
        long d = EntryDepth(viewPtr, p);
        int x = viewPtr->inset + viewPtr->treeColumn.worldX + levelAt(d).x +
                levelAt(d).iconWidth + levelAt(d + 1).iconWidth / 2 -
                viewPtr->xOffset;
        int y1 = ScreenY(viewPtr, p) + p->height / 2;
        if (p == viewPtr->rootPtr && (viewPtr->flags & TV_HIDE_ROOT)) {
            TreeViewEntry *n = NextEntry(p, ENTRY_HIDDEN | ENTRY_CLOSED);
            if (n != nullptr) {
                y1 = ScreenY(viewPtr, n) + n->height / 2;
            }
        }
        int y2 = y1 + p->vertLineLength;
        if (y1 < 0) {
            y1 = 1;
        }
        y1 |= 1;
        if (y1 < winHeight && y2 > 0) {
            XDrawLine(viewPtr->display, drawable, gc, x, y1, x,
                      std::min(y2, winHeight));
        }
        if (p == viewPtr->rootPtr) {
            break;
        }
    }
    for (TreeViewEntry *p : visible) {
        long d = EntryDepth(viewPtr, p);
        int x1 = ScreenX(viewPtr, p->worldX) + levelAt(d).iconWidth / 2;
        int x2 = x1 + (levelAt(d).iconWidth + levelAt(d + 1).iconWidth) / 2;
        int by = (p->height - viewPtr->button.height) / 2;
        int y = (ScreenY(viewPtr, p) + by + viewPtr->button.height / 2) | 1;
        if (Kez_Tree_ParentNode(p->node) != nullptr &&
            !(p == viewPtr->rootPtr)) {
            XDrawLine(viewPtr->display, drawable, gc, x1, y, x2, y);
        }
        if (!EntryIsClosed(p) && p->vertLineLength > 0) {
            XDrawLine(viewPtr->display, drawable, gc, x2, y, x2,
                      std::min(y + p->vertLineLength, winHeight));
        }
    }
}

void DrawEntryLabel(TreeView *viewPtr, TreeViewEntry *entryPtr,
                    Drawable drawable, int x, int y, int maxLength)
{
    if (entryPtr->height > entryPtr->labelHeight) {
        y += (entryPtr->height - entryPtr->labelHeight) / 2;
    }
    bool selected = IsSelected(viewPtr, entryPtr);
    if (entryPtr == viewPtr->focusPtr && (viewPtr->flags & TV_FOCUS)) {
        int w = (maxLength < entryPtr->labelWidth) ? (maxLength | 1)
                                                   : entryPtr->labelWidth;
        if (selected) {
            XSetForeground(viewPtr->display, viewPtr->focusGC,
                           viewPtr->selFgColor->pixel);
        }
        if (w > 3 && entryPtr->labelHeight > 3) {
            XDrawRectangle(viewPtr->display, drawable, viewPtr->focusGC,
                           x + 1, y + 1, w - 3, entryPtr->labelHeight - 3);
        }
        if (selected) {
            XSetForeground(viewPtr->display, viewPtr->focusGC,
                           viewPtr->focusColor->pixel);
        }
    }
    const char *text = DisplayLabelText(entryPtr);
    if (text[0] == '\0' || maxLength <= 0) {
        return;
    }
    Kez_Font font = EntryFont(entryPtr);
    XColor *color;
    if (selected) {
        color = viewPtr->selFgColor;
    } else if (EntryColor(entryPtr) != nullptr) {
        color = EntryColor(entryPtr);
    } else if (viewPtr->treeColumn.stylePtr != nullptr &&
               viewPtr->treeColumn.stylePtr->fg != nullptr) {
        color = viewPtr->treeColumn.stylePtr->fg;
    } else {
        color = viewPtr->fgColor;
    }
    Kez_TextStyle ts;
    memset(&ts, 0, sizeof(ts));
    Kez_Ts_SetDrawStyle(&ts, font, nullptr, color, 0.0f, TK_ANCHOR_NW,
                        TK_JUSTIFY_LEFT, 0);
    ts.maxLength = maxLength;
    Kez_TextLayout *layoutPtr = Kez_Ts_CreateLayout(text, -1, &ts);
    Kez_Ts_DrawLayout(viewPtr->tkwin, drawable, layoutPtr, &ts, x + 3, y + 3);
    if (entryPtr == viewPtr->activePtr) {
        Kez_Ts_UnderlineLayout(viewPtr->tkwin, drawable, layoutPtr, &ts,
                               x + 3, y + 3);
    }
    Kez_FreeTextLayout(layoutPtr);
    Kez_Ts_FreeStyle(viewPtr->display, &ts);
}

void DrawEntryIcon(TreeView *viewPtr, TreeViewEntry *entryPtr,
                   TreeViewIcon *iconPtr, int columnWidth, Drawable drawable,
                   int x, int y)
{
    int iw, ih;
    IconSize(iconPtr, &iw, &ih);
    x += (columnWidth - iw) / 2;
    if (ih < entryPtr->height) {
        y += (entryPtr->height - ih) / 2;
    }
    int bottom = Tk_Height(viewPtr->tkwin) - viewPtr->inset;
    int h = std::min(ih, bottom - y);
    int top = 0;
    int minY = viewPtr->inset + viewPtr->titleHeight;
    if (y < minY) {
        top = minY - y;
    }
    if (h - top > 0 && iw > 0) {
        Tk_RedrawImage(iconPtr->tkImage, 0, top, iw, h - top, drawable, x,
                       y + top);
    }
}

// The last column's title reaches the window's right edge.
int TitleWidth(TreeView *viewPtr, TreeViewColumn *columnPtr, int x)
{
    if (columnPtr == viewPtr->columns->back()) {
        return Tk_Width(viewPtr->tkwin) - x;
    }
    return columnPtr->width;
}

Kez_Bg TitleBackground(TreeView *viewPtr, TreeViewColumn *columnPtr)
{
    Kez_Bg bg = (columnPtr == viewPtr->activeTitlePtr)
                    ? columnPtr->activeTitleBg
                    : columnPtr->titleBg;
    return (bg != nullptr) ? bg : viewPtr->normalBg;
}

// Draws the title WIDTH pixels wide at x y.
void DrawTitle(TreeView *viewPtr, TreeViewColumn *columnPtr,
               Drawable drawable, int x, int y, int width)
{
    if (viewPtr->titleHeight <= 0 || width <= 0) {
        return;
    }
    bool active = (columnPtr == viewPtr->activeTitlePtr);
    Kez_Bg bg = TitleBackground(viewPtr, columnPtr);
    XColor *fg = active ? columnPtr->activeTitleFgColor
                        : columnPtr->titleFgColor;
    if (fg == nullptr) {
        fg = viewPtr->fgColor;
    }
    int th = viewPtr->titleHeight;
    Kez_Bg_FillRectangle(viewPtr->tkwin, drawable, bg, x, y, width, th, 0,
                         TK_RELIEF_FLAT);
    bool sorted = (viewPtr->sortMarkPtr == columnPtr);
    int needed = sorted ? columnPtr->titleWidth - 10
                        : columnPtr->titleWidth - columnPtr->arrowWidth - 15;
    int room = width - 2 * columnPtr->titleBW - 10;
    int left = x + columnPtr->titleBW + 5;
    if (needed < room) {
        if (columnPtr->titleJustify == TK_JUSTIFY_RIGHT) {
            left += room - needed;
        } else if (columnPtr->titleJustify == TK_JUSTIFY_CENTER) {
            left += (room - needed) / 2;
        }
    }
    int inner = th - 2 * columnPtr->titleBW;
    int top = y + columnPtr->titleBW;
    bool hasText = columnPtr->text != nullptr && columnPtr->text[0] != '\0';
    if (columnPtr->titleIcon != nullptr) {
        int iw, ih;
        IconSize(columnPtr->titleIcon, &iw, &ih);
        int iy = top + std::max(0, (inner - ih) / 2);
        int w = std::min(iw, std::max(0, room));
        if (w > 0) {
            Tk_RedrawImage(columnPtr->titleIcon->tkImage, 0, 0, w,
                           std::min(ih, inner), drawable, left, iy);
        }
        left += iw + (hasText ? 5 : 0);
        room -= iw + (hasText ? 5 : 0);
    }
    if (hasText) {
        if (sorted) {
            room -= columnPtr->arrowWidth + 5;
        }
        if (room > 0) {
            Kez_TextStyle ts;
            memset(&ts, 0, sizeof(ts));
            Kez_Ts_SetDrawStyle(&ts, columnPtr->titleFont, nullptr, fg, 0.0f,
                                TK_ANCHOR_NW, TK_JUSTIFY_LEFT, 0);
            ts.maxLength = room;
            int ty = top + std::max(0, (inner - columnPtr->textHeight) / 2);
            Kez_DrawText(viewPtr->tkwin, drawable, columnPtr->text, &ts, left,
                         ty);
            Kez_Ts_FreeStyle(viewPtr->display, &ts);
        }
        left += std::min(static_cast<int>(columnPtr->textWidth),
                         std::max(room, 0));
    }
    if (sorted) {
        TreeViewIcon *iconPtr = viewPtr->sortDecreasing
                                    ? (columnPtr->sortUp ? columnPtr->sortUp
                                                         : columnPtr->sortDown)
                                    : columnPtr->sortDown;
        int aw = columnPtr->arrowWidth, ah = columnPtr->arrowHeight;
        int ay = top + std::max(0, (inner - ah) / 2);
        if (iconPtr != nullptr) {
            int iw, ih;
            IconSize(iconPtr, &iw, &ih);
            Tk_RedrawImage(iconPtr->tkImage, 0, 0, iw, ih, drawable, left + 5,
                           ay);
        } else {
            Kez_DrawArrow(viewPtr->display, drawable, fg, left + 5, ay, aw,
                          ah, columnPtr->titleBW,
                          viewPtr->sortDecreasing ? KEZ_ARROW_UP
                                                  : KEZ_ARROW_DOWN);
        }
    }
    Kez_Bg_DrawRectangle(viewPtr->tkwin, drawable, bg, x, y, width, th,
                         columnPtr->titleBW, columnPtr->titleRelief);
}

void DrawColumnTitle(TreeView *viewPtr, TreeViewColumn *columnPtr,
                     Drawable drawable, int x, int y)
{
    DrawTitle(viewPtr, columnPtr, drawable, x, y,
              TitleWidth(viewPtr, columnPtr, x));
}

void DisplayColumnTitle(TreeView *viewPtr, TreeViewColumn *columnPtr,
                        Drawable drawable)
{
    int x = ScreenX(viewPtr, columnPtr->worldX);
    int winWidth = Tk_Width(viewPtr->tkwin);
    if (x >= winWidth - viewPtr->inset ||
        x + columnPtr->width <= viewPtr->inset) {
        return;
    }
    DrawColumnTitle(viewPtr, columnPtr, drawable, x, viewPtr->inset);
}

int RuleX(TreeView *viewPtr)
{
    TreeViewColumn *c = viewPtr->resizeColumnPtr;
    return viewPtr->inset + c->worldX + c->width + viewPtr->ruleMark -
           viewPtr->xOffset - viewPtr->ruleAnchor - 1;
}

void DrawRule(TreeView *viewPtr, Drawable drawable)
{
    TreeViewColumn *c = viewPtr->resizeColumnPtr;
    if (c == nullptr || c->xorGC == nullptr) {
        return;
    }
    int x = RuleX(viewPtr);
    XDrawLine(viewPtr->display, drawable, c->xorGC, x,
              viewPtr->inset + viewPtr->titleHeight, x,
              Tk_Height(viewPtr->tkwin) - viewPtr->inset);
    viewPtr->flags ^= TV_RULE_DRAWN;
}

// Whether the rule may be drawn onto the window now: a coming full
// redraw draws it where the new layout puts it.
bool RuleDrawable(TreeView *viewPtr)
{
    if (viewPtr->tkwin == nullptr || !Tk_IsMapped(viewPtr->tkwin) ||
        Tk_WindowId(viewPtr->tkwin) == None) {
        viewPtr->flags &= ~TV_RULE_DRAWN;
        return false;
    }
    return (viewPtr->flags & TV_REDRAW_PENDING) == 0;
}

// Takes the drawn rule off the window, before the column it belongs to
// changes.
void EraseRule(TreeView *viewPtr)
{
    if ((viewPtr->flags & TV_RULE_DRAWN) &&
        viewPtr->resizeColumnPtr != nullptr && RuleDrawable(viewPtr)) {
        DrawRule(viewPtr, Tk_WindowId(viewPtr->tkwin));
    }
    viewPtr->flags &= ~TV_RULE_DRAWN;
}

void UpdateMark(TreeView *viewPtr, int newMark)
{
    TreeViewColumn *c = viewPtr->resizeColumnPtr;
    if (c == nullptr || viewPtr->tkwin == nullptr) {
        return;
    }
    bool draw = RuleDrawable(viewPtr);
    if (draw && (viewPtr->flags & TV_RULE_DRAWN)) {
        DrawRule(viewPtr, Tk_WindowId(viewPtr->tkwin));
    }
    // The mark lands in a short: any int given stays clear of overflow.
    int delta = std::clamp(newMark, SHRT_MIN, SHRT_MAX) - viewPtr->ruleAnchor;
    int content = c->width - 2 * c->borderWidth - c->pad.side1 - c->pad.side2;
    int w = content + delta;
    if (c->reqMin > 0 && w < c->reqMin) {
        w = c->reqMin;
    }
    if (c->reqMax > 0 && w > c->reqMax) {
        w = c->reqMax;
    }
    delta = w - content;
    if (w <= 3) {
        delta = 4 - content;
    }
    viewPtr->ruleMark = ClampShort(viewPtr->ruleAnchor + delta);
    if (draw && (viewPtr->flags & TV_RULE_ACTIVE)) {
        DrawRule(viewPtr, Tk_WindowId(viewPtr->tkwin));
    }
}

void DrawTreeColumn(TreeView *viewPtr, Drawable drawable)
{
    auto &levels = *viewPtr->levels;
    bool flat = (viewPtr->flags & TV_FLAT) != 0;
    TreeViewColumn *tc = &viewPtr->treeColumn;
    int right = ScreenX(viewPtr, tc->worldX + tc->width) - tc->titleBW -
                tc->pad.side2;
    if (!flat) {
        bool anySelected = false;
        for (TreeViewEntry *p : *viewPtr->visible) {
            if (IsSelected(viewPtr, p)) {
                anySelected = true;
                break;
            }
        }
        if (viewPtr->lineWidth > 0) {
            DrawLines(viewPtr, viewPtr->lineGC, drawable);
            if (anySelected) {
                Region region = XCreateRegion();
                for (TreeViewEntry *p : *viewPtr->visible) {
                    if (IsSelected(viewPtr, p)) {
                        XRectangle r;
                        r.x = 0;
                        r.y = ClampShort(ScreenY(viewPtr, p));
                        r.width = ClampUShort(Tk_Width(viewPtr->tkwin));
                        r.height = ClampUShort(p->height);
                        XUnionRectWithRegion(&r, region, region);
                    }
                }
                XSetRegion(viewPtr->display, viewPtr->selLineGC, region);
                DrawLines(viewPtr, viewPtr->selLineGC, drawable);
                XSetClipMask(viewPtr->display, viewPtr->selLineGC, None);
                XDestroyRegion(region);
            }
        }
    }
    for (TreeViewEntry *p : *viewPtr->visible) {
        long d = flat ? 0 : EntryDepth(viewPtr, p);
        d = std::clamp<long>(d, 0, static_cast<long>(levels.size()) - 2);
        int x = ScreenX(viewPtr, p->worldX);
        int y = ScreenY(viewPtr, p);
        int buttonCol = flat ? 0 : levels[d].iconWidth;
        int iconCol = flat ? levels[0].iconWidth : levels[d + 1].iconWidth;
        p->buttonX = ClampShort((buttonCol - viewPtr->button.width) / 2);
        p->buttonY = ClampShort((p->height - viewPtr->button.height) / 2);
        if (!flat && (p->flags & ENTRY_HAS_BUTTON) && p != viewPtr->rootPtr) {
            DrawButton(viewPtr, p, drawable, x + p->buttonX, y + p->buttonY);
        }
        TreeViewIcon *iconPtr = ShownIcon(p);
        int labelX = x + buttonCol + iconCol;
        if (iconPtr != nullptr) {
            DrawEntryIcon(viewPtr, p, iconPtr, iconCol, drawable,
                          x + buttonCol, y);
        } else {
            labelX -= 10;
        }
        DrawEntryLabel(viewPtr, p, drawable, labelX, y, right - labelX);
    }
}

// The row's background in column C at x y, with the column's and the
// entry's rules.
void FillRow(TreeView *viewPtr, TreeViewColumn *c, TreeViewEntry *p,
             Kez_Bg rowBg, Drawable drawable, int x, int y)
{
    Kez_Bg_FillRectangle(viewPtr->tkwin, drawable, rowBg, x, y, c->width,
                         p->height, 0, TK_RELIEF_FLAT);
    if (c->ruleWidth > 0 && c->ruleGC != nullptr) {
        XFillRectangle(viewPtr->display, drawable, c->ruleGC,
                       x + c->width - c->ruleWidth, y, c->ruleWidth,
                       p->height);
    }
    if (EntryRuleHeight(p) > 0 && EntryRuleGC(p) != nullptr) {
        XFillRectangle(viewPtr->display, drawable, EntryRuleGC(p), x,
                       y + p->height - EntryRuleHeight(p), c->width,
                       EntryRuleHeight(p));
    }
}

void DisplayProc(ClientData clientData)
{
    auto *viewPtr = static_cast<TreeView *>(clientData);
    viewPtr->flags &= ~TV_REDRAW_PENDING;
    if (viewPtr->tkwin == nullptr) {
        return;
    }
    Tcl_Interp *interp = viewPtr->interp;
    InterpHold holdInterp(interp);
    Preserve hold(viewPtr);
    UpdateView(viewPtr);
    // A script of the layout (sort or format command, menu query, scroll
    // command) destroyed the view or deleted its interpreter.
    if (viewPtr->tkwin == nullptr || Tcl_InterpDeleted(interp)) {
        return;
    }
    int reqW = (viewPtr->reqWidth > 0) ? viewPtr->reqWidth
                                       : viewPtr->worldWidth +
                                             2 * viewPtr->inset;
    int reqH = (viewPtr->reqHeight > 0)
                   ? viewPtr->reqHeight
                   : viewPtr->titleHeight + viewPtr->worldHeight +
                         2 * viewPtr->inset + 1;
    reqW = std::clamp(reqW, 1, SHRT_MAX);
    reqH = std::clamp(reqH, 1, SHRT_MAX);
    if (reqW != Tk_ReqWidth(viewPtr->tkwin) ||
        reqH != Tk_ReqHeight(viewPtr->tkwin)) {
        Tk_GeometryRequest(viewPtr->tkwin, reqW, reqH);
    }
    if (!Tk_IsMapped(viewPtr->tkwin)) {
        return;
    }
    int winW = Tk_Width(viewPtr->tkwin), winH = Tk_Height(viewPtr->tkwin);
    if (winW <= 1 || winH <= 1) {
        return;
    }
    Pixmap drawable = Tk_GetPixmap(viewPtr->display, Tk_WindowId(viewPtr->tkwin),
                                   winW, winH, Tk_Depth(viewPtr->tkwin));
    if (viewPtr->focusPtr == nullptr && !viewPtr->visible->empty()) {
        viewPtr->focusPtr = (*viewPtr->visible)[0];
        viewPtr->bindTable->focusItem = viewPtr->focusPtr;
    }
    viewPtr->flags &= ~TV_RULE_DRAWN;
    bool drewColumn = false;
    for (TreeViewColumn *c : *viewPtr->columns) {
        if (c->flags & COLUMN_HIDDEN) {
            continue;
        }
        int x = ScreenX(viewPtr, c->worldX);
        if (x + c->width < 0) {
            continue;
        }
        if (x > winW) {
            break;
        }
        drewColumn = true;
        Kez_Bg colBg = ColumnBackground(viewPtr, c);
        Kez_Bg_FillRectangle(viewPtr->tkwin, drawable, colBg, x, 0, c->width,
                             winH, 0, TK_RELIEF_FLAT);
        for (TreeViewEntry *p : *viewPtr->visible) {
            if (p->height <= 0) {
                continue;
            }
            int y = ScreenY(viewPtr, p);
            Kez_Bg rowBg = colBg;
            if (IsSelected(viewPtr, p)) {
                rowBg = viewPtr->selectBg;
            } else if (viewPtr->altBg != nullptr && (p->flatIndex & 1)) {
                rowBg = viewPtr->altBg;
            }
            FillRow(viewPtr, c, p, rowBg, drawable, x, y);
        }
        if (IsTreeColumn(c)) {
            DrawTreeColumn(viewPtr, drawable);
            continue;
        }
        for (TreeViewEntry *p : *viewPtr->visible) {
            TreeViewCell *cellPtr = FindCell(p, c);
            if (cellPtr == nullptr) {
                continue;
            }
            TreeViewCellStyle *stylePtr = EffectiveStyle(viewPtr, cellPtr);
            viewPtr->hintCell = cellPtr;
            viewPtr->hintEntry = p;
            (*stylePtr->classPtr->drawProc)(cellPtr, drawable, stylePtr, x,
                                            ScreenY(viewPtr, p));
        }
    }
    if (!drewColumn) {
        Kez_Bg_FillRectangle(viewPtr->tkwin, drawable, viewPtr->normalBg, 0, 0,
                             winW, winH, viewPtr->borderWidth,
                             viewPtr->relief);
    }
    if ((viewPtr->flags & TV_SHOW_TITLES) && viewPtr->titleHeight > 0) {
        for (TreeViewColumn *c : *viewPtr->columns) {
            if (c->flags & COLUMN_HIDDEN) {
                continue;
            }
            int x = ScreenX(viewPtr, c->worldX);
            if (x + c->width < 0) {
                continue;
            }
            if (x > winW) {
                break;
            }
            DisplayColumnTitle(viewPtr, c, drawable);
        }
    }
    int inner = std::min(winW, winH) - 2 * viewPtr->highlightWidth;
    if (viewPtr->borderWidth > 0 && inner > 0) {
        Kez_Bg_DrawRectangle(viewPtr->tkwin, drawable, viewPtr->normalBg,
                             viewPtr->highlightWidth, viewPtr->highlightWidth,
                             winW - 2 * viewPtr->highlightWidth,
                             winH - 2 * viewPtr->highlightWidth,
                             viewPtr->borderWidth, viewPtr->relief);
    }
    if (viewPtr->highlightWidth > 0) {
        XColor *color = (viewPtr->flags & TV_FOCUS)
                            ? viewPtr->highlightColor
                            : viewPtr->highlightBgColor;
        GC gc = Tk_GCForColor(color, drawable);
        Tk_DrawFocusHighlight(viewPtr->tkwin, gc, viewPtr->highlightWidth,
                              drawable);
    }
    XCopyArea(viewPtr->display, drawable, Tk_WindowId(viewPtr->tkwin),
              viewPtr->lineGC, 0, 0, winW, winH, 0, 0);
    Tk_FreePixmap(viewPtr->display, drawable);
    if ((viewPtr->flags & TV_RULE_ACTIVE) &&
        viewPtr->resizeColumnPtr != nullptr) {
        DrawRule(viewPtr, Tk_WindowId(viewPtr->tkwin));
    }
}


// Single items drawn straight onto the window.  They are drawn only when
// the window shows the current layout and no full redraw is coming;
// otherwise the full redraw is scheduled.

bool CanDrawNow(TreeView *viewPtr)
{
    return viewPtr->tkwin != nullptr && Tk_IsMapped(viewPtr->tkwin) &&
           Tk_Width(viewPtr->tkwin) > 1 && Tk_Height(viewPtr->tkwin) > 1 &&
           !(viewPtr->flags &
             (TV_REDRAW_PENDING | TV_DONT_UPDATE | TV_LAYOUT |
              TV_GEOMETRY_ALL | TV_RESORT | TV_XSCROLL | TV_YSCROLL |
              TV_VIEWPORT));
}

// Whether the shown resize rule crosses the window's columns x1 to x2
// above y2 (its line may be a few pixels wide; it starts below the
// titles).
bool RuleCrosses(TreeView *viewPtr, int x1, int x2, int y2)
{
    if (!(viewPtr->flags & TV_RULE_DRAWN) ||
        viewPtr->resizeColumnPtr == nullptr ||
        y2 <= viewPtr->inset + viewPtr->titleHeight) {
        return false;
    }
    int x = RuleX(viewPtr);
    int half = std::max(1, static_cast<int>(
                               viewPtr->resizeColumnPtr->xorLineWidth));
    return x + half >= x1 && x - half < x2;
}

bool IsShown(TreeView *viewPtr, TreeViewEntry *entryPtr)
{
    const auto &v = *viewPtr->visible;
    return entryPtr->height > 0 &&
           std::find(v.begin(), v.end(), entryPtr) != v.end();
}

Kez_Bg RowBackground(TreeView *viewPtr, TreeViewColumn *c, TreeViewEntry *p)
{
    if (IsSelected(viewPtr, p)) {
        return viewPtr->selectBg;
    }
    if (viewPtr->altBg != nullptr && (p->flatIndex & 1)) {
        return viewPtr->altBg;
    }
    return ColumnBackground(viewPtr, c);
}

// Whether BG paints the same wherever it is drawn: a pixmap does not know
// where in the window it lies.
bool PlacesAnywhere(Kez_Bg bg)
{
    if (bg == nullptr) {
        return true;
    }
    Kez_PaintBrush brush = Kez_Bg_PaintBrush(bg);
    return brush != nullptr && strcmp(Kez_GetBrushType(brush), "color") == 0;
}

struct Area {
    int x1, y1, x2, y2;
};

// The window inside its border, below the title row.
Area BodyArea(TreeView *viewPtr)
{
    int inset = viewPtr->inset;
    int top = inset + (((viewPtr->flags & TV_SHOW_TITLES) &&
                        viewPtr->titleHeight > 0)
                           ? viewPtr->titleHeight
                           : 0);
    return {inset, top, Tk_Width(viewPtr->tkwin) - inset,
            Tk_Height(viewPtr->tkwin) - inset};
}

// Draws through PROC the part vx1 vy1 vx2 vy2 of the item at x y.
template <class Proc>
void DrawInPixmap(TreeView *viewPtr, int x, int y, int vx1, int vy1,
                  int vx2, int vy2, bool plain, Proc proc)
{
    Drawable window = Tk_WindowId(viewPtr->tkwin);
    int px = plain ? vx1 : 0, py = plain ? vy1 : 0;
    Pixmap pixmap = Tk_GetPixmap(viewPtr->display, window, vx2 - px,
                                 vy2 - py, Tk_Depth(viewPtr->tkwin));
    proc(pixmap, x - px, y - py);
    XCopyArea(viewPtr->display, pixmap, window, viewPtr->lineGC, vx1 - px,
              vy1 - py, static_cast<unsigned>(vx2 - vx1),
              static_cast<unsigned>(vy2 - vy1), vx1, vy1);
    Tk_FreePixmap(viewPtr->display, pixmap);
}

// Draws the item at x y w h through PROC, cut to AREA; a partly hidden
// item goes through a pixmap of its shown part.  A background placed from
// the window (PLAIN false) needs the pixmap to start at the window's
// origin, as the full redraw's does.
template <class Proc>
void DrawCut(TreeView *viewPtr, int x, int y, int w, int h, Area area,
             bool plain, Proc proc)
{
    int vx1 = std::max(x, area.x1), vx2 = std::min(x + w, area.x2);
    int vy1 = std::max(y, area.y1), vy2 = std::min(y + h, area.y2);
    if (vx2 <= vx1 || vy2 <= vy1) {
        return;
    }
    Drawable window = Tk_WindowId(viewPtr->tkwin);
    // The rule is drawn by inverting: lifted off around the item, it lies
    // over the new item as a full redraw lays it.
    bool lift = RuleCrosses(viewPtr, vx1, vx2, vy2);
    if (lift) {
        DrawRule(viewPtr, window);
    }
    if (vx1 == x && vy1 == y && vx2 == x + w && vy2 == y + h) {
        proc(window, x, y);
    } else {
        DrawInPixmap(viewPtr, x, y, vx1, vy1, vx2, vy2, plain, proc);
    }
    if (lift) {
        DrawRule(viewPtr, window);
    }
}

// An item of the tree column: cut also to that column's edges.
template <class Proc>
void DrawTreeItem(TreeView *viewPtr, int x, int y, int w, int h, Kez_Bg bg,
                  Proc proc)
{
    TreeViewColumn *tc = &viewPtr->treeColumn;
    int cx = ScreenX(viewPtr, tc->worldX);
    Area area = BodyArea(viewPtr);
    area.x1 = std::max(area.x1, cx);
    area.x2 = std::min(area.x2, cx + tc->width - std::max(tc->ruleWidth, 0));
    DrawCut(viewPtr, x, y, w, h, area, PlacesAnywhere(bg), proc);
}

// Draws an entry's button at once; false when only a full redraw can.
bool DisplayButton(TreeView *viewPtr, TreeViewEntry *entryPtr)
{
    if (!CanDrawNow(viewPtr)) {
        return false;
    }
    if ((viewPtr->treeColumn.flags & COLUMN_HIDDEN) || (viewPtr->flags & TV_FLAT) ||
        !(entryPtr->flags & ENTRY_HAS_BUTTON) ||
        entryPtr == viewPtr->rootPtr || !IsShown(viewPtr, entryPtr)) {
        return true;                // Not drawn by a full redraw either.
    }
    TreeViewButton &b = viewPtr->button;
    if (b.bg == nullptr || b.activeBg == nullptr) {
        return false;               // Lines show through the button.
    }
    int x = ScreenX(viewPtr, entryPtr->worldX) + entryPtr->buttonX;
    int y = ScreenY(viewPtr, entryPtr) + entryPtr->buttonY;
    Kez_Bg bg = (viewPtr->activeBtnPtr == entryPtr) ? b.activeBg : b.bg;
    DrawTreeItem(viewPtr, x, y, b.width, b.height, bg,
                 [viewPtr, entryPtr](Drawable d, int dx, int dy) {
                     DrawButton(viewPtr, entryPtr, d, dx, dy);
                 });
    return true;
}

// Draws an entry's label on its row's background at once; false when
// only a full redraw can.
bool DisplayLabel(TreeView *viewPtr, TreeViewEntry *entryPtr)
{
    if (!CanDrawNow(viewPtr)) {
        return false;
    }
    if ((viewPtr->treeColumn.flags & COLUMN_HIDDEN) ||
        !IsShown(viewPtr, entryPtr)) {
        return true;
    }
    auto &levels = *viewPtr->levels;
    bool flat = (viewPtr->flags & TV_FLAT) != 0;
    if (levels.size() < 2) {
        return false;
    }
    long d = flat ? 0 : EntryDepth(viewPtr, entryPtr);
    d = std::clamp<long>(d, 0, static_cast<long>(levels.size()) - 2);
    int buttonCol = flat ? 0 : levels[d].iconWidth;
    int iconCol = flat ? levels[0].iconWidth : levels[d + 1].iconWidth;
    TreeViewIcon *iconPtr = ShownIcon(entryPtr);
    int labelX = ScreenX(viewPtr, entryPtr->worldX) + buttonCol + iconCol;
    if (iconPtr == nullptr) {
        // The label then moves over the icon's column, where lines run.
        if (!flat && viewPtr->lineWidth > 0) {
            return false;
        }
        labelX -= 10;
    } else {
        int iw, ih;
        IconSize(iconPtr, &iw, &ih);
        if (iw > iconCol) {
            return false;
        }
    }
    TreeViewColumn *tc = &viewPtr->treeColumn;
    int right = ScreenX(viewPtr, tc->worldX + tc->width) - tc->titleBW -
                tc->pad.side2;
    int y = ScreenY(viewPtr, entryPtr);
    int h = entryPtr->height - std::max(EntryRuleHeight(entryPtr), 0);
    if (entryPtr->labelHeight > h) {
        return false;
    }
    int w = std::min(static_cast<int>(entryPtr->labelWidth),
                     (right - labelX) | 1);
    if (w <= 0 || h <= 0) {
        return true;
    }
    Kez_Bg bg = RowBackground(viewPtr, tc, entryPtr);
    DrawTreeItem(viewPtr, labelX, y, w, h, bg,
                 [viewPtr, entryPtr, bg, labelX, right, w,
                  h](Drawable dr, int dx, int dy) {
                     Kez_Bg_FillRectangle(viewPtr->tkwin, dr, bg, dx, dy, w,
                                          h, 0, TK_RELIEF_FLAT);
                     DrawEntryLabel(viewPtr, entryPtr, dr, dx, dy,
                                    right - labelX);
                 });
    return true;
}

// Draws a data cell at once as a full redraw draws it: its row's
// background and rules, then its style; false when only a full redraw
// can.
bool DisplayCell(TreeView *viewPtr, TreeViewCell *cellPtr)
{
    if (!CanDrawNow(viewPtr)) {
        return false;
    }
    TreeViewColumn *c = CellColumn(cellPtr);
    TreeViewEntry *p = CellEntry(cellPtr);
    if (IsTreeColumn(c) || (c->flags & COLUMN_HIDDEN) || c->width <= 0 ||
        !IsShown(viewPtr, p)) {
        return true;
    }
    // A style drawing past its cell reaches the neighbours a full redraw
    // paints over.
    if (cellPtr->width > c->width || cellPtr->height > p->height) {
        return false;
    }
    TreeViewCellStyle *stylePtr = EffectiveStyle(cellPtr);
    Kez_Bg rowBg = RowBackground(viewPtr, c, p);
    bool plain = PlacesAnywhere(rowBg) &&
                 PlacesAnywhere(KezTreeView_CellBackground(cellPtr, stylePtr));
    DrawCut(viewPtr, ScreenX(viewPtr, c->worldX), ScreenY(viewPtr, p),
            c->width, p->height, BodyArea(viewPtr), plain,
            [=](Drawable d, int x, int y) {
                FillRow(viewPtr, c, p, rowBg, d, x, y);
                (*stylePtr->classPtr->drawProc)(cellPtr, d, stylePtr, x, y);
            });
    return true;
}

// The window shows the style's cursor over the active cell.
void ShowCellCursor(TreeView *viewPtr, TreeViewCell *cellPtr)
{
    TreeViewCellStyle *stylePtr = EffectiveStyle(cellPtr);
    if (stylePtr->cursor == nullptr) {
        return;
    }
    if (cellPtr == viewPtr->activeCellPtr) {
        Tk_DefineCursor(viewPtr->tkwin, stylePtr->cursor);
    } else if (viewPtr->cursor != nullptr) {
        Tk_DefineCursor(viewPtr->tkwin, viewPtr->cursor);
    } else {
        Tk_UndefineCursor(viewPtr->tkwin);
    }
}

// Draws a column's title at once, cut to the window inside its border
// (the last title reaches the right edge); false when only a full redraw
// can.
bool DisplayTitle(TreeView *viewPtr, TreeViewColumn *c)
{
    if (!CanDrawNow(viewPtr)) {
        return false;
    }
    int inset = viewPtr->inset, th = viewPtr->titleHeight;
    int winW = Tk_Width(viewPtr->tkwin);
    int x = ScreenX(viewPtr, c->worldX);
    if (!(viewPtr->flags & TV_SHOW_TITLES) || th <= 0 ||
        (c->flags & COLUMN_HIDDEN) || x >= winW - inset ||
        x + c->width <= inset || x + c->width < 0) {
        return true;
    }
    int w = TitleWidth(viewPtr, c, x);
    if (w <= 0) {
        return true;
    }
    Area area = {inset, inset, winW - inset,
                 std::min(inset + th, Tk_Height(viewPtr->tkwin) - inset)};
    DrawCut(viewPtr, x, inset, w, th, area,
            PlacesAnywhere(TitleBackground(viewPtr, c)),
            [=](Drawable d, int dx, int dy) {
                DrawTitle(viewPtr, c, d, dx, dy, w);
            });
    return true;
}

void RedrawTitleNow(TreeView *viewPtr, TreeViewColumn *c)
{
    if (c != nullptr && !DisplayTitle(viewPtr, c)) {
        EventuallyRedraw(viewPtr);
    }
}

// ---------------------------------------------------------------------
// Selection.

void SelectEntry(TreeView *viewPtr, TreeViewEntry *entryPtr)
{
    if (entryPtr == viewPtr->rootPtr && (viewPtr->flags & TV_HIDE_ROOT)) {
        return;
    }
    if (!IsSelected(viewPtr, entryPtr)) {
        viewPtr->selection->push_back(entryPtr);
        (*viewPtr->selectTable)[entryPtr] =
            std::prev(viewPtr->selection->end());
    }
    if (viewPtr->textVarObj == nullptr && viewPtr->iconVarObj == nullptr) {
        return;
    }
    // The variables' traces may delete the entry or destroy the view.
    Preserve holdView(viewPtr);
    Preserve holdEntry(entryPtr);
    if (viewPtr->textVarObj != nullptr) {
        Tcl_Obj *nameObj = viewPtr->textVarObj;
        ObjRef holdName(nameObj);
        if (Tcl_SetVar2Ex(viewPtr->interp, Tcl_GetString(nameObj), nullptr,
                          Tcl_NewStringObj(EntryLabel(entryPtr), -1),
                          TCL_GLOBAL_ONLY) == nullptr) {
            return;
        }
    }
    if ((entryPtr->flags & ENTRY_DELETED) || viewPtr->tkwin == nullptr) {
        return;
    }
    if (viewPtr->iconVarObj != nullptr) {
        TreeViewIcon *iconPtr = ShownIcon(entryPtr);
        if (iconPtr != nullptr) {
            Tcl_SetVar2Ex(viewPtr->interp, Tcl_GetString(viewPtr->iconVarObj),
                          nullptr, Tcl_NewStringObj(iconPtr->name.c_str(), -1),
                          TCL_GLOBAL_ONLY);
        }
    }
}

void ApplySelectAction(TreeView *viewPtr, TreeViewEntry *entryPtr)
{
    if (entryPtr == viewPtr->rootPtr && (viewPtr->flags & TV_HIDE_ROOT)) {
        return;
    }
    switch (viewPtr->selFlags & SELECT_MASK) {
    case SELECT_SET:
        SelectEntry(viewPtr, entryPtr);
        break;
    case SELECT_CLEAR:
        DeselectEntry(viewPtr, entryPtr);
        break;
    case SELECT_TOGGLE:
        if (IsSelected(viewPtr, entryPtr)) {
            DeselectEntry(viewPtr, entryPtr);
        } else {
            SelectEntry(viewPtr, entryPtr);
        }
        break;
    default:
        break;
    }
}

// True when FIRST comes before (or is) LAST in the full traversal order.
// The order is that of the entries, which a sort of the view may have
// made differ from the tree's.
bool IsBeforeOrSame(TreeViewEntry *first, TreeViewEntry *last)
{
    if (first == last) {
        return true;
    }
    std::vector<TreeViewEntry *> a, b;
    for (TreeViewEntry *p = first; p != nullptr; p = p->parentPtr) {
        a.push_back(p);
    }
    for (TreeViewEntry *p = last; p != nullptr; p = p->parentPtr) {
        b.push_back(p);
    }
    auto ia = a.rbegin(), ib = b.rbegin();
    while (ia != a.rend() && ib != b.rend() && *ia == *ib) {
        ++ia;
        ++ib;
    }
    if (ia == a.rend()) {
        return true;        // FIRST is an ancestor of LAST.
    }
    if (ib == b.rend()) {
        return false;       // LAST is an ancestor of FIRST.
    }
    for (TreeViewEntry *p = *ia; p != nullptr; p = p->nextSiblingPtr) {
        if (p == *ib) {
            return true;
        }
    }
    return false;
}

// Applies the selection action to ENTRIES in order.  Selecting writes
// "-textvariable" and "-iconvariable", whose traces may delete entries,
// attach another tree or destroy the view: with either set, the entries
// are found again by node id before each step, and the walk stops once
// the view is gone or shows another tree.
void ApplySelectActions(TreeView *viewPtr,
                        const std::vector<TreeViewEntry *> &entries)
{
    if (viewPtr->textVarObj == nullptr && viewPtr->iconVarObj == nullptr) {
        for (TreeViewEntry *p : entries) {
            ApplySelectAction(viewPtr, p);
        }
        return;
    }
    std::vector<long> ids;
    ids.reserve(entries.size());
    for (TreeViewEntry *p : entries) {
        ids.push_back(Kez_Tree_NodeId(p->node));
    }
    Preserve hold(viewPtr);
    TreeViewEntry *rootPtr = viewPtr->rootPtr;
    for (long id : ids) {
        if (viewPtr->tkwin == nullptr || viewPtr->rootPtr != rootPtr ||
            viewPtr->tree == nullptr) {
            return;
        }
        Kez_TreeNode *node = Kez_Tree_GetNodeFromIndex(viewPtr->tree, id);
        TreeViewEntry *p = (node != nullptr) ? FindEntry(viewPtr, node)
                                             : nullptr;
        if (p != nullptr) {
            ApplySelectAction(viewPtr, p);
        }
    }
}

void SelectRange(TreeView *viewPtr, TreeViewEntry *first, TreeViewEntry *last)
{
    std::vector<TreeViewEntry *> range;
    if (viewPtr->flags & TV_FLAT) {
        int i1 = first->flatIndex, i2 = last->flatIndex;
        auto &flat = *viewPtr->flat;
        int step = (i1 <= i2) ? 1 : -1;
        for (int i = i1;; i += step) {
            if (i < 0 || i >= static_cast<int>(flat.size())) {
                break;
            }
            range.push_back(flat[i]);
            if (i == i2) {
                break;
            }
        }
    } else {
        bool forward = IsBeforeOrSame(first, last);
        for (TreeViewEntry *p = first; p != nullptr;
             p = forward ? NextEntry(p, ENTRY_HIDDEN | ENTRY_CLOSED)
                         : PrevEntry(p, ENTRY_HIDDEN | ENTRY_CLOSED)) {
            range.push_back(p);
            if (p == last) {
                break;
            }
        }
    }
    ApplySelectActions(viewPtr, range);
}

void PruneSelection(TreeView *viewPtr, TreeViewEntry *entryPtr)
{
    bool changed = false;
    for (auto it = viewPtr->selection->begin();
         it != viewPtr->selection->end();) {
        TreeViewEntry *p = *it;
        ++it;
        if (IsBelow(entryPtr, p)) {
            DeselectEntry(viewPtr, p);
            changed = true;
        }
    }
    if (changed) {
        EventuallyRedraw(viewPtr);
        EventuallyInvokeSelectCmd(viewPtr);
    }
}

void LostSelection(ClientData clientData)
{
    auto *viewPtr = static_cast<TreeView *>(clientData);
    if ((viewPtr->selFlags & SELECT_EXPORT) == 0) {
        return;
    }
    ClearSelection(viewPtr);
    EventuallyRedraw(viewPtr);
    EventuallyInvokeSelectCmd(viewPtr);
}

// The selected labels, one per line, in selection or tree order.
std::string SelectionText(TreeView *viewPtr)
{
    std::string text;
    if (viewPtr->selFlags & SELECT_SORTED) {
        for (TreeViewEntry *p : *viewPtr->selection) {
            text += EntryLabel(p);
            text += '\n';
        }
    } else if (viewPtr->rootPtr != nullptr) {
        for (TreeViewEntry *p = viewPtr->rootPtr; p != nullptr;
             p = NextEntry(p, ENTRY_HIDDEN)) {
            if (IsSelected(viewPtr, p)) {
                text += EntryLabel(p);
                text += '\n';
            }
        }
    }
    return text;
}

int SelectionProc(ClientData clientData, int offset, char *buffer,
                  int maxBytes)
{
    auto *viewPtr = static_cast<TreeView *>(clientData);
    if ((viewPtr->selFlags & SELECT_EXPORT) == 0) {
        return -1;
    }
    std::string text = SelectionText(viewPtr);
    int size = static_cast<int>(text.size()) - offset;
    if (size <= 0) {
        buffer[0] = '\0';
        return 0;
    }
    size = std::min(size, maxBytes);
    memcpy(buffer, text.data() + offset, size);
    buffer[size] = '\0';
    return size;
}

void SelectCmdProc(ClientData clientData)
{
    auto *viewPtr = static_cast<TreeView *>(clientData);
    viewPtr->flags &= ~TV_SELECT_PENDING;
    if (viewPtr->selectCmdObj == nullptr || viewPtr->tkwin == nullptr) {
        return;
    }
    Tcl_Interp *interp = viewPtr->interp;
    InterpHold holdInterp(interp);
    Preserve hold(viewPtr);
    Tcl_Obj *cmdObj = viewPtr->selectCmdObj;
    ObjRef holdCmd(cmdObj);
    if (Tcl_EvalObjEx(interp, cmdObj, TCL_EVAL_GLOBAL) != TCL_OK &&
        !Tcl_InterpDeleted(interp)) {
        Tcl_BackgroundException(interp, TCL_ERROR);
    }
}

// ---------------------------------------------------------------------
// Sorting.  The comparison reaches its view through this pointer, set
// only while a sort runs.

TreeView *sortView = nullptr;

int InvokeCompare(TreeView *viewPtr, TreeViewColumn *columnPtr,
                  TreeViewEntry *e1, TreeViewEntry *e2, Tcl_Obj *cmdObj)
{
    Tcl_Obj *scriptObj = Tcl_DuplicateObj(cmdObj);
    ObjRef hold(scriptObj);
    Tcl_Obj *words[6] = {
        Tcl_NewStringObj(Tk_PathName(viewPtr->tkwin), -1),
        Tcl_NewWideIntObj(Kez_Tree_NodeId(e1->node)),
        Tcl_NewWideIntObj(Kez_Tree_NodeId(e2->node)),
        Tcl_NewStringObj(columnPtr->key, -1),
        Tcl_NewStringObj(DisplayLabelText(e1), -1),
        Tcl_NewStringObj(DisplayLabelText(e2), -1),
    };
    for (Tcl_Obj *w : words) {
        Tcl_ListObjAppendElement(nullptr, scriptObj, w);
    }
    Tcl_Interp *interp = viewPtr->interp;
    if (Tcl_EvalObjEx(interp, scriptObj, TCL_EVAL_GLOBAL) != TCL_OK) {
        Tcl_BackgroundException(interp, TCL_ERROR);
        return 1;
    }
    int result;
    if (Tcl_GetIntFromObj(interp, Tcl_GetObjResult(interp), &result) !=
        TCL_OK) {
        Tcl_BackgroundException(interp, TCL_ERROR);
        return 0;
    }
    Tcl_ResetResult(interp);
    return result;
}

int Sign(long long v)
{
    return (v > 0) - (v < 0);
}

int CompareStrings(int type, const char *s1, const char *s2)
{
    if (type == SORT_ASCII) {
        return Sign(strcmp(s1, s2));
    }
    return Sign(Kez_DictionaryCompare(s1, s2));
}

int CompareValues(TreeView *viewPtr, TreeViewColumn *columnPtr,
                  TreeViewEntry *e1, TreeViewEntry *e2, int type)
{
    Tcl_Obj *v1 = nullptr, *v2 = nullptr;
    if (Kez_Tree_GetValueByKey(nullptr, viewPtr->tree, e1->node,
                               columnPtr->key, &v1) != TCL_OK) {
        v1 = nullptr;
    }
    if (Kez_Tree_GetValueByKey(nullptr, viewPtr->tree, e2->node,
                               columnPtr->key, &v2) != TCL_OK) {
        v2 = nullptr;
    }
    if (type == SORT_INTEGER) {
        Tcl_WideInt w1 = 0, w2 = 0;
        bool has1 = v1 && Tcl_GetWideIntFromObj(nullptr, v1, &w1) == TCL_OK;
        bool has2 = v2 && Tcl_GetWideIntFromObj(nullptr, v2, &w2) == TCL_OK;
        if (!has1 || !has2) {
            return has1 - has2;
        }
        return (w1 > w2) - (w1 < w2);
    }
    if (type == SORT_REAL) {
        double d1 = 0, d2 = 0;
        bool has1 = v1 && Tcl_GetDoubleFromObj(nullptr, v1, &d1) == TCL_OK;
        bool has2 = v2 && Tcl_GetDoubleFromObj(nullptr, v2, &d2) == TCL_OK;
        if (!has1 || !has2) {
            return has1 - has2;
        }
        return (d1 > d2) - (d1 < d2);
    }
    if (v1 == nullptr || v2 == nullptr) {
        return (v1 != nullptr) - (v2 != nullptr);
    }
    return CompareStrings(type, Tcl_GetString(v1), Tcl_GetString(v2));
}

int CompareEntries(TreeViewEntry *e1, TreeViewEntry *e2)
{
    TreeView *viewPtr = e1->viewPtr;
    // A sort script deleted one: the sort is abandoned, compare no more.
    if (((e1->flags | e2->flags) & ENTRY_DELETED) ||
        viewPtr->tkwin == nullptr) {
        return 0;
    }
    int result = 0;
    for (TreeViewColumn *columnPtr : *viewPtr->sortColumns) {
        int type = columnPtr->sortType;
        if (type == SORT_COMMAND) {
            Tcl_Obj *cmdObj = columnPtr->sortCmdObj ? columnPtr->sortCmdObj
                                                    : viewPtr->sortCmdObj;
            if (cmdObj != nullptr) {
                result = InvokeCompare(viewPtr, columnPtr, e1, e2, cmdObj);
                if (((e1->flags | e2->flags) & ENTRY_DELETED) ||
                    viewPtr->tkwin == nullptr) {
                    return 0;
                }
                if (result != 0) {
                    break;
                }
                continue;
            }
            type = SORT_DICTIONARY;
        }
        if (type < 0 || type > SORT_COMMAND) {
            type = SORT_DICTIONARY;
        }
        if (IsTreeColumn(columnPtr)) {
            result = CompareStrings(type, DisplayLabelText(e1),
                                    DisplayLabelText(e2));
        } else {
            result = CompareValues(viewPtr, columnPtr, e1, e2, type);
        }
        if (result != 0) {
            break;
        }
    }
    if (result == 0) {
        result = Sign(strcmp(FullName(e1), FullName(e2)));
    }
    return viewPtr->sortDecreasing ? -result : result;
}

// A merge sort: a comparison script that answers inconsistently cannot
// make it run out of its array.
void MergeSort(std::vector<TreeViewEntry *> &v)
{
    std::vector<TreeViewEntry *> tmp(v.size());
    for (size_t width = 1; width < v.size(); width *= 2) {
        for (size_t lo = 0; lo < v.size(); lo += 2 * width) {
            size_t mid = std::min(lo + width, v.size());
            size_t hi = std::min(lo + 2 * width, v.size());
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) {
                tmp[k++] = (CompareEntries(v[j], v[i]) < 0) ? v[j++] : v[i++];
            }
            while (i < mid) {
                tmp[k++] = v[i++];
            }
            while (j < hi) {
                tmp[k++] = v[j++];
            }
        }
        v.swap(tmp);
    }
}

bool SortMayRunScripts(TreeView *viewPtr)
{
    for (TreeViewColumn *c : *viewPtr->sortColumns) {
        if (c->sortType == SORT_COMMAND &&
            (c->sortCmdObj != nullptr || viewPtr->sortCmdObj != nullptr)) {
            return true;
        }
    }
    return false;
}

// Sorts V; false when a sort script deleted entries (the sort is then
// abandoned with a background error).
bool SortEntries(TreeView *viewPtr, std::vector<TreeViewEntry *> &v)
{
    bool scripts = SortMayRunScripts(viewPtr);
    unsigned long generation = viewPtr->entryGeneration;
    TreeView *saved = sortView;
    sortView = viewPtr;
    // Entries a sort script destroys stay allocated until the sort ends;
    // preserving each entry instead costs time growing with their number.
    EntryFreeHold hold;
    if (scripts) {
        Tcl_Preserve(viewPtr);
    }
    MergeSort(v);
    sortView = saved;
    bool ok = true;
    if (scripts) {
        if (generation != viewPtr->entryGeneration ||
            viewPtr->tkwin == nullptr) {
            ok = false;
            Tcl_SetObjResult(viewPtr->interp, Tcl_NewStringObj(
                "entries were deleted while sorting: sort abandoned", -1));
            Tcl_BackgroundException(viewPtr->interp, TCL_ERROR);
        }
        Tcl_Release(viewPtr);
    }
    return ok;
}

void SortFlatList(TreeView *viewPtr)
{
    std::vector<TreeViewEntry *> v = *viewPtr->flat;
    if (SortEntries(viewPtr, v)) {
        *viewPtr->flat = std::move(v);
    }
}

// Sorts the child lists of ENTRYPTR and of every entry below it with
// children, depth first; iterative, since trees may be very deep.  A sort
// whose scripts deleted entries ends the walk.
int SortChildren(TreeView *viewPtr, TreeViewEntry *entryPtr)
{
    EntryFreeHold hold;
    std::vector<TreeViewEntry *> pending{entryPtr};
    std::vector<TreeViewEntry *> v;
    while (!pending.empty()) {
        TreeViewEntry *parentPtr = pending.back();
        pending.pop_back();
        if (parentPtr->flags & ENTRY_DELETED) {
            continue;
        }
        if (parentPtr->numChildren < 2) {
            // Still descend: a single child may have children of its own.
            TreeViewEntry *onlyPtr = parentPtr->firstChildPtr;
            if (onlyPtr != nullptr && onlyPtr->numChildren > 0) {
                pending.push_back(onlyPtr);
            }
            continue;
        }
        v.clear();
        v.reserve(parentPtr->numChildren);
        for (TreeViewEntry *p = parentPtr->firstChildPtr; p != nullptr;
             p = p->nextSiblingPtr) {
            v.push_back(p);
        }
        if ((viewPtr->flags & TV_SORTED) &&
            viewPtr->sortDecreasing == viewPtr->lastDecreasing) {
            // Already in this order.
        } else if (viewPtr->flags & TV_SORTED) {
            std::reverse(v.begin(), v.end());
        } else if (!SortEntries(viewPtr, v)) {
            return TCL_OK;
        }
        parentPtr->firstChildPtr = parentPtr->lastChildPtr = nullptr;
        parentPtr->numChildren = 0;
        for (TreeViewEntry *p : v) {
            p->nextSiblingPtr = p->prevSiblingPtr = nullptr;
            LinkEntry(p, parentPtr, nullptr);
        }
        // The first child's subtree comes next, as a recursion would take it.
        for (auto it = v.rbegin(); it != v.rend(); ++it) {
            if ((*it)->numChildren > 0) {
                pending.push_back(*it);
            }
        }
    }
    return TCL_OK;
}

// ---------------------------------------------------------------------
// Item picking and binding tags.

TreeViewEntry *NearestEntry(TreeView *viewPtr, int y)
{
    auto &visible = *viewPtr->visible;
    if (visible.empty()) {
        return nullptr;
    }
    if (y < viewPtr->titleHeight) {
        return visible[0];
    }
    int worldY = WorldY(viewPtr, y);
    for (TreeViewEntry *p : visible) {
        if (worldY < p->worldY + p->height) {
            return p;
        }
    }
    return visible.back();
}

TreeViewColumn *ColumnAtX(TreeView *viewPtr, int worldX)
{
    for (TreeViewColumn *c : *viewPtr->columns) {
        if ((c->flags & COLUMN_HIDDEN) == 0 && c->worldX <= worldX &&
            worldX <= c->worldX + c->width) {
            return c;
        }
    }
    return nullptr;
}

ClientData PickItem(ClientData clientData, int x, int y, ClientData *ctxPtr)
{
    auto *viewPtr = static_cast<TreeView *>(clientData);
    *ctxPtr = nullptr;
    // Picking follows pointer events: the layout's scripts may delete the
    // interpreter or the view.
    Tcl_Interp *interp = viewPtr->interp;
    InterpHold holdInterp(interp);
    Preserve hold(viewPtr);
    UpdateView(viewPtr);
    if (viewPtr->tkwin == nullptr || Tcl_InterpDeleted(interp)) {
        return nullptr;
    }
    int worldX = WorldX(viewPtr, x);
    TreeViewColumn *columnPtr = ColumnAtX(viewPtr, worldX);
    if (columnPtr == nullptr) {
        return nullptr;
    }
    if ((viewPtr->flags & TV_SHOW_TITLES) && y >= viewPtr->inset &&
        y < viewPtr->inset + viewPtr->titleHeight) {
        bool rule = worldX >= columnPtr->worldX + columnPtr->width - 8;
        *ctxPtr = reinterpret_cast<ClientData>(
            static_cast<intptr_t>(rule ? ITEM_COLUMN_RULE : ITEM_COLUMN_TITLE));
        return columnPtr;
    }
    if (viewPtr->visible->empty() || y < viewPtr->titleHeight) {
        return nullptr;
    }
    int worldY = WorldY(viewPtr, y);
    TreeViewEntry *entryPtr = nullptr;
    for (TreeViewEntry *p : *viewPtr->visible) {
        if (p->worldY <= worldY && worldY < p->worldY + p->height) {
            entryPtr = p;
            break;
        }
    }
    if (entryPtr == nullptr) {
        return nullptr;
    }
    if (IsTreeColumn(columnPtr)) {
        int bx = entryPtr->worldX + entryPtr->buttonX;
        int by = entryPtr->worldY + entryPtr->buttonY;
        bool onButton = (entryPtr->flags & ENTRY_HAS_BUTTON) &&
                        worldX >= bx - 2 &&
                        worldX < bx + viewPtr->button.width + 2 &&
                        worldY >= by - 2 &&
                        worldY < by + viewPtr->button.height + 2;
        *ctxPtr = reinterpret_cast<ClientData>(
            static_cast<intptr_t>(onButton ? ITEM_BUTTON : ITEM_ENTRY));
        return entryPtr;
    }
    TreeViewCell *cellPtr = FindCell(entryPtr, columnPtr);
    if (cellPtr == nullptr) {
        return nullptr;
    }
    *ctxPtr = reinterpret_cast<ClientData>(static_cast<intptr_t>(ITEM_CELL));
    return cellPtr;
}

void AppendBindTags(Kez_Chain *tags, Tcl_Obj *bindTagsObj)
{
    int n;
    Tcl_Obj **objv;
    if (Tcl_ListObjGetElements(nullptr, bindTagsObj, &n, &objv) != TCL_OK) {
        return;
    }
    for (int i = 0; i < n; i++) {
        Kez_Chain_Append(tags, const_cast<char *>(
                                   Tk_GetUid(Tcl_GetString(objv[i]))));
    }
}

void AppendTagsProc(Kez_BindTable table, ClientData item, ClientData context,
                    Kez_Chain *tags)
{
    auto ctx = reinterpret_cast<intptr_t>(context);
    auto *viewPtr = static_cast<TreeView *>(table->clientData);
    auto uid = [](const char *s) {
        return const_cast<char *>(Tk_GetUid(s));
    };
    if (ctx & 4) {
        auto *columnPtr = static_cast<TreeViewColumn *>(item);
        if (columnPtr->flags & COLUMN_DELETED) {
            return;
        }
        if (ctx == ITEM_COLUMN_RULE) {
            Kez_Chain_Append(tags, uid("Rule"));
            return;
        }
        Kez_Chain_Append(tags, uid(columnPtr->key));
        if (columnPtr->bindTagsObj != nullptr) {
            AppendBindTags(tags, columnPtr->bindTagsObj);
        } else {
            Kez_Chain_Append(tags, uid("Column"));
            Kez_Chain_Append(tags, uid("all"));
        }
        return;
    }
    if (ctx == ITEM_CELL) {
        auto *cellPtr = static_cast<TreeViewCell *>(item);
        TreeViewCellStyle *stylePtr = EffectiveStyle(cellPtr);
        Kez_Chain_Append(tags, uid(stylePtr->name));
        Kez_Chain_Append(tags, uid(CellColumn(cellPtr)->key));
        Kez_Chain_Append(tags, uid(stylePtr->classPtr->classKey));
        return;
    }
    auto *entryPtr = static_cast<TreeViewEntry *>(item);
    if (entryPtr->flags & ENTRY_DELETED) {
        return;
    }
    (void)viewPtr;
    if (ctx == ITEM_BUTTON) {
        Kez_Chain_Append(tags, uid("Button"));
    } else {
        Kez_Chain_Append(tags, entryPtr);
    }
    if (EntryBindTags(entryPtr) != nullptr) {
        AppendBindTags(tags, EntryBindTags(entryPtr));
    } else {
        Kez_Chain_Append(tags, uid("Entry"));
        Kez_Chain_Append(tags, uid("all"));
    }
}

// ---------------------------------------------------------------------
// Index forms.

enum { ITER_SINGLE = 10, ITER_TAGGED = 16 };

struct EntryIterator {
    Kez_TreeIterator cursor;
    TreeViewEntry *entryPtr;
    TreeView *viewPtr;
    int kind;
};

TreeViewEntry *AfterRoot(TreeView *viewPtr)
{
    return NextEntry(viewPtr->rootPtr, ENTRY_HIDDEN | ENTRY_CLOSED);
}

TreeViewEntry *FirstShown(TreeView *viewPtr)
{
    if (viewPtr->flags & TV_HIDE_ROOT) {
        return AfterRoot(viewPtr);
    }
    return viewPtr->rootPtr;
}

bool Prefix(const char *s, size_t len, const char *word, size_t minLen)
{
    return len >= minLen && strncmp(s, word, len) == 0 && len <= strlen(word);
}

// 0 when OBJ is a special id (the entry may be null), 1 otherwise.
int GetEntryFromSpecialId(TreeView *viewPtr, Tcl_Obj *objPtr,
                          TreeViewEntry **entryPtrPtr)
{
    const char *s = Tcl_GetString(objPtr);
    size_t len = strlen(s);
    *entryPtrPtr = nullptr;
    TreeViewEntry *rootPtr = viewPtr->rootPtr;
    if (rootPtr == nullptr) {
        return (len > 0 && (s[0] == '@' || Prefix(s, len, "anchor", 1) ||
                            Prefix(s, len, "current", 1) ||
                            Prefix(s, len, "down", 1) ||
                            Prefix(s, len, "end", 1) ||
                            Prefix(s, len, "first", 2) ||
                            Prefix(s, len, "focus", 2) ||
                            Prefix(s, len, "next", 1) ||
                            Prefix(s, len, "previous", 1) ||
                            strcmp(s, "up") == 0 ||
                            Prefix(s, len, "view.top", 6) ||
                            Prefix(s, len, "view.bottom", 6)))
                   ? 0
                   : 1;
    }
    bool flat = (viewPtr->flags & TV_FLAT) != 0;
    // Forms read from the visible or the flat list: a delete empties
    // them (they may hold the entry) until the next layout makes them
    // again, which is brought forward then.
    bool readsVisible = s[0] == '@' || Prefix(s, len, "view.top", 6) ||
                        Prefix(s, len, "view.bottom", 6);
    bool readsFlat =
        flat && (Prefix(s, len, "down", 1) || Prefix(s, len, "end", 1) ||
                 Prefix(s, len, "first", 2) || Prefix(s, len, "next", 1) ||
                 Prefix(s, len, "previous", 1) || strcmp(s, "up") == 0);
    if ((viewPtr->flags & (TV_LAYOUT | TV_VIEWPORT)) &&
        ((readsVisible && viewPtr->visible->empty()) ||
         (readsFlat && viewPtr->flat->empty()))) {
        UpdateView(viewPtr);
        rootPtr = viewPtr->rootPtr;
        if (rootPtr == nullptr || viewPtr->tkwin == nullptr) {
            return 0;
        }
    }
    TreeViewEntry *ref = viewPtr->fromPtr ? viewPtr->fromPtr
                         : viewPtr->focusPtr ? viewPtr->focusPtr
                                             : rootPtr;
    auto &fl = *viewPtr->flat;
    auto flatAt = [&fl](int i) -> TreeViewEntry * {
        return (i >= 0 && i < static_cast<int>(fl.size())) ? fl[i] : nullptr;
    };
    const unsigned int shown = ENTRY_HIDDEN | ENTRY_CLOSED;
    if (len == 0) {
        return 1;
    }
    if (s[0] == '@') {
        int x, y;
        if (Kez_GetXY(nullptr, viewPtr->tkwin, s, &x, &y) != TCL_OK) {
            return 0;
        }
        *entryPtrPtr = NearestEntry(viewPtr, y);
        return 0;
    }
    if (Prefix(s, len, "anchor", 1)) {
        *entryPtrPtr = viewPtr->selAnchor;
    } else if (Prefix(s, len, "current", 1)) {
        UpdateView(viewPtr);
        auto ctx = reinterpret_cast<intptr_t>(
            viewPtr->bindTable->currentContext);
        auto *p = static_cast<TreeViewEntry *>(viewPtr->bindTable->currentItem);
        if (p != nullptr && (ctx & 1) && (ctx & 4) == 0 && ctx != ITEM_CELL &&
            (p->flags & ENTRY_DELETED) == 0) {
            *entryPtrPtr = p;
        }
    } else if (Prefix(s, len, "down", 1)) {
        if (flat) {
            TreeViewEntry *n = flatAt(ref->flatIndex + 1);
            *entryPtrPtr = n ? n : ref;
        } else {
            TreeViewEntry *n = NextEntry(ref, shown);
            if (n == nullptr) {
                n = ref;
            }
            if (n == rootPtr && (viewPtr->flags & TV_HIDE_ROOT)) {
                n = AfterRoot(viewPtr);
            }
            *entryPtrPtr = n;
        }
    } else if (Prefix(s, len, "end", 1)) {
        *entryPtrPtr = flat ? (fl.empty() ? nullptr : fl.back())
                            : LastEntry(rootPtr, shown);
    } else if (Prefix(s, len, "first", 2)) {
        *entryPtrPtr = flat ? (fl.empty() ? nullptr : fl.front())
                            : FirstShown(viewPtr);
    } else if (Prefix(s, len, "focus", 2)) {
        TreeViewEntry *p = viewPtr->focusPtr;
        if (p == rootPtr && (viewPtr->flags & TV_HIDE_ROOT)) {
            p = AfterRoot(viewPtr);
        }
        *entryPtrPtr = p;
    } else if (Prefix(s, len, "next", 1)) {
        if (flat) {
            TreeViewEntry *n = flatAt(ref->flatIndex + 1);
            *entryPtrPtr = n ? n : (fl.empty() ? nullptr : fl.front());
        } else {
            TreeViewEntry *n = NextEntry(ref, shown);
            *entryPtrPtr = n ? n : FirstShown(viewPtr);
        }
    } else if (Prefix(s, len, "previous", 1)) {
        if (flat) {
            TreeViewEntry *n = flatAt(ref->flatIndex - 1);
            *entryPtrPtr = n ? n : (fl.empty() ? nullptr : fl.back());
        } else {
            TreeViewEntry *n = PrevEntry(ref, shown);
            if (n == nullptr) {
                n = LastEntry(rootPtr, shown);
            }
            if (n == rootPtr && (viewPtr->flags & TV_HIDE_ROOT)) {
                n = AfterRoot(viewPtr);
            }
            *entryPtrPtr = n;
        }
    } else if (strcmp(s, "up") == 0) {
        if (flat) {
            TreeViewEntry *n = flatAt(ref->flatIndex - 1);
            *entryPtrPtr = n ? n : ref;
        } else {
            TreeViewEntry *n = PrevEntry(ref, shown);
            if (n == nullptr) {
                n = ref;
            }
            if (n == rootPtr && (viewPtr->flags & TV_HIDE_ROOT)) {
                n = AfterRoot(viewPtr);
            }
            *entryPtrPtr = n;
        }
    } else if (Prefix(s, len, "view.top", 6)) {
        *entryPtrPtr =
            viewPtr->visible->empty() ? nullptr : viewPtr->visible->front();
    } else if (Prefix(s, len, "view.bottom", 6)) {
        *entryPtrPtr =
            viewPtr->visible->empty() ? nullptr : viewPtr->visible->back();
    } else {
        return 1;
    }
    return 0;
}

int GetEntryIterator(Tcl_Interp *interp, TreeView *viewPtr, Tcl_Obj *objPtr,
                     EntryIterator *iterPtr)
{
    iterPtr->viewPtr = viewPtr;
    iterPtr->entryPtr = nullptr;
    iterPtr->kind = ITER_SINGLE;
    TreeViewEntry *entryPtr;
    int special = GetEntryFromSpecialId(viewPtr, objPtr, &entryPtr);
    viewPtr->fromPtr = nullptr;
    if (special == 0) {
        iterPtr->entryPtr = entryPtr;
        return TCL_OK;
    }
    if (viewPtr->tree == nullptr) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "can't find entry \"%s\" in \"%s\"", Tcl_GetString(objPtr),
                Tk_PathName(viewPtr->tkwin)));
        }
        return TCL_ERROR;
    }
    Kez_TreeNode *node;
    if (Kez_Tree_GetNodeFromObj(nullptr, viewPtr->tree, objPtr, &node) ==
        TCL_OK) {
        iterPtr->entryPtr = FindEntry(viewPtr, node);
        if (iterPtr->entryPtr == nullptr) {
            if (interp != nullptr) {
                Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                    "can't find entry \"%s\" in \"%s\"",
                    Tcl_GetString(objPtr), Tk_PathName(viewPtr->tkwin)));
            }
            return TCL_ERROR;
        }
        return TCL_OK;
    }
    Tcl_Interp *errInterp = interp ? interp : viewPtr->interp;
    if (Kez_Tree_GetNodeIterator(errInterp, viewPtr->tree, objPtr,
                                 &iterPtr->cursor) != TCL_OK) {
        if (interp == nullptr) {
            Tcl_ResetResult(viewPtr->interp);
        }
        return TCL_ERROR;
    }
    iterPtr->kind = ITER_TAGGED;
    for (node = Kez_Tree_FirstTaggedNode(&iterPtr->cursor); node != nullptr;
         node = Kez_Tree_NextTaggedNode(&iterPtr->cursor)) {
        iterPtr->entryPtr = FindEntry(viewPtr, node);
        if (iterPtr->entryPtr != nullptr) {
            break;
        }
    }
    return TCL_OK;
}

TreeViewEntry *NextTaggedEntry(EntryIterator *iterPtr)
{
    if (iterPtr->kind != ITER_TAGGED) {
        return nullptr;
    }
    for (Kez_TreeNode *node = Kez_Tree_NextTaggedNode(&iterPtr->cursor);
         node != nullptr; node = Kez_Tree_NextTaggedNode(&iterPtr->cursor)) {
        TreeViewEntry *p = FindEntry(iterPtr->viewPtr, node);
        if (p != nullptr) {
            return p;
        }
    }
    return nullptr;
}

// All entries of a reference, collected before any is acted on.
int GetEntries(Tcl_Interp *interp, TreeView *viewPtr, Tcl_Obj *objPtr,
               std::vector<TreeViewEntry *> *entries)
{
    EntryIterator iter;
    if (GetEntryIterator(interp, viewPtr, objPtr, &iter) != TCL_OK) {
        return TCL_ERROR;
    }
    for (TreeViewEntry *p = iter.entryPtr; p != nullptr;
         p = NextTaggedEntry(&iter)) {
        entries->push_back(p);
    }
    return TCL_OK;
}

// At most one entry: none without an error when the reference names none.
int GetEntryOrNone(Tcl_Interp *interp, TreeView *viewPtr, Tcl_Obj *objPtr,
                   TreeViewEntry **entryPtrPtr)
{
    EntryIterator iter;
    if (GetEntryIterator(interp, viewPtr, objPtr, &iter) != TCL_OK) {
        return TCL_ERROR;
    }
    if (iter.kind == ITER_TAGGED && iter.entryPtr != nullptr &&
        NextTaggedEntry(&iter) != nullptr) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "more than one entry tagged as \"%s\"",
                Tcl_GetString(objPtr)));
        }
        return TCL_ERROR;
    }
    *entryPtrPtr = iter.entryPtr;
    return TCL_OK;
}

int GetEntry(Tcl_Interp *interp, TreeView *viewPtr, Tcl_Obj *objPtr,
             TreeViewEntry **entryPtrPtr)
{
    if (GetEntryOrNone(interp, viewPtr, objPtr, entryPtrPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (*entryPtrPtr == nullptr) {
        if (interp != nullptr) {
            Tcl_ResetResult(interp);
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "can't find entry \"%s\" in \"%s\"", Tcl_GetString(objPtr),
                Tk_PathName(viewPtr->tkwin)));
        }
        return TCL_ERROR;
    }
    return TCL_OK;
}

// Cells: "@x,y", "active", "current", "focus", "none", else {entry column}.
int GetCell(Tcl_Interp *interp, TreeView *viewPtr, Tcl_Obj *objPtr,
            TreeViewCell **cellPtrPtr)
{
    const char *s = Tcl_GetString(objPtr);
    size_t len = strlen(s);
    *cellPtrPtr = nullptr;
    if (s[0] == '@') {
        int x, y;
        if (Kez_GetXY(nullptr, viewPtr->tkwin, s, &x, &y) != TCL_OK) {
            return TCL_OK;
        }
        UpdateView(viewPtr);
        TreeViewColumn *columnPtr = ColumnAtX(viewPtr, WorldX(viewPtr, x));
        if (columnPtr == nullptr || viewPtr->visible->empty() ||
            y < viewPtr->titleHeight) {
            return TCL_OK;
        }
        int wy = WorldY(viewPtr, y);
        for (TreeViewEntry *p : *viewPtr->visible) {
            if (p->worldY <= wy && wy < p->worldY + p->height) {
                *cellPtrPtr = FindCell(p, columnPtr);
                break;
            }
        }
        return TCL_OK;
    }
    if (Prefix(s, len, "active", 2)) {
        *cellPtrPtr = viewPtr->activeCellPtr;
        return TCL_OK;
    }
    if (Prefix(s, len, "current", 1)) {
        auto ctx = reinterpret_cast<intptr_t>(
            viewPtr->bindTable->currentContext);
        if (ctx == ITEM_CELL) {
            *cellPtrPtr =
                static_cast<TreeViewCell *>(viewPtr->bindTable->currentItem);
        }
        return TCL_OK;
    }
    if (Prefix(s, len, "focus", 1)) {
        *cellPtrPtr = viewPtr->focusCellPtr;
        return TCL_OK;
    }
    if (Prefix(s, len, "none", 1)) {
        return TCL_OK;
    }
    int n;
    Tcl_Obj **objv;
    if (Tcl_ListObjGetElements(interp, objPtr, &n, &objv) != TCL_OK) {
        return TCL_ERROR;
    }
    if (n != 2) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "wrong # elements in cell index \"%s\"", s));
        return TCL_ERROR;
    }
    TreeViewEntry *entryPtr;
    TreeViewColumn *columnPtr;
    if (GetEntry(interp, viewPtr, objv[0], &entryPtr) != TCL_OK ||
        GetColumn(interp, viewPtr, objv[1], &columnPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (columnPtr != nullptr) {
        *cellPtrPtr = FindCell(entryPtr, columnPtr);
    }
    return TCL_OK;
}

Tcl_Obj *CellObj(TreeViewCell *cellPtr)
{
    Tcl_Obj *objv[2] = {
        Tcl_NewWideIntObj(Kez_Tree_NodeId(CellEntry(cellPtr)->node)),
        Tcl_NewStringObj(CellColumn(cellPtr)->key, -1)};
    return Tcl_NewListObj(2, objv);
}

Tcl_Obj *NodeIdObj(TreeViewEntry *entryPtr)
{
    return Tcl_NewWideIntObj(Kez_Tree_NodeId(entryPtr->node));
}

bool IsSpecialId(TreeView *viewPtr, Tcl_Obj *objPtr)
{
    TreeViewEntry *dummy;
    TreeViewEntry *saved = viewPtr->fromPtr;
    int r = GetEntryFromSpecialId(viewPtr, objPtr, &dummy);
    viewPtr->fromPtr = saved;
    return r == 0;
}

// The rules every tag a script adds must pass.
int CheckTag(Tcl_Interp *interp, TreeView *viewPtr, Tcl_Obj *tagObj)
{
    const char *s = Tcl_GetString(tagObj);
    viewPtr->fromPtr = nullptr;
    long dummy;
    const char *why = nullptr;
    bool reserved = false;
    if (strcmp(s, "root") == 0) {
        reserved = true;
        why = "\"";
    } else if (isdigit(static_cast<unsigned char>(s[0])) &&
               Tcl_GetLongFromObj(nullptr, tagObj, &dummy) == TCL_OK) {
        why = "\": can't be a number.";
    } else if (s[0] == '@') {
        why = "\": can't start with \"@\"";
    } else if (IsSpecialId(viewPtr, tagObj)) {
        why = "\": is a special id";
    }
    if (why != nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "%s \"%s%s", reserved ? "can't add reserved tag" : "invalid tag",
            s, why));
        return TCL_ERROR;
    }
    return TCL_OK;
}

int AddTag(Tcl_Interp *interp, TreeView *viewPtr, Kez_TreeNode *node,
           Tcl_Obj *tagObj)
{
    if (CheckTag(interp, viewPtr, tagObj) != TCL_OK) {
        return TCL_ERROR;
    }
    Kez_Tree_AddTag(viewPtr->tree, node, Tcl_GetString(tagObj));
    return TCL_OK;
}

} // namespace


namespace {

// ---------------------------------------------------------------------
// The widget: configuration, events, destruction.

void ConfigureButtons(TreeView *viewPtr)
{
    TreeViewButton &b = viewPtr->button;
    XGCValues gcValues;
    gcValues.foreground = b.fgColor->pixel;
    GC normalGC = Tk_GetGC(viewPtr->tkwin, GCForeground, &gcValues);
    gcValues.foreground = b.activeFgColor->pixel;
    GC activeGC = Tk_GetGC(viewPtr->tkwin, GCForeground, &gcValues);
    if (b.normalGC != nullptr) {
        Tk_FreeGC(viewPtr->display, b.normalGC);
    }
    if (b.activeGC != nullptr) {
        Tk_FreeGC(viewPtr->display, b.activeGC);
    }
    b.normalGC = normalGC;
    b.activeGC = activeGC;
    int w, h;
    if (b.icons != nullptr) {
        w = h = 0;
        for (int i = 0; i < 2 && b.icons[i] != nullptr; i++) {
            int iw, ih;
            IconSize(b.icons[i], &iw, &ih);
            w = std::max(w, iw);
            h = std::max(h, ih);
        }
    } else {
        w = h = std::min(b.reqSize, 4096) | 1;
    }
    b.width = std::min(w + 2 * b.borderWidth, SHRT_MAX);
    b.height = std::min(h + 2 * b.borderWidth, SHRT_MAX);
}

int ConfigureTreeView(Tcl_Interp *, TreeView *viewPtr)
{
    XGCValues gcValues;
    gcValues.foreground = viewPtr->lineColor->pixel;
    gcValues.line_width = viewPtr->lineWidth;
    unsigned long gcMask = GCForeground | GCLineWidth;
    if (viewPtr->dashes.values[0] > 0) {
        gcValues.line_style = LineOnOffDash;
        gcValues.dashes = static_cast<char>(viewPtr->dashes.values[0]);
        gcMask |= GCLineStyle | GCDashList;
    }
    GC newGC = Tk_GetGC(viewPtr->tkwin, gcMask, &gcValues);
    if (viewPtr->lineGC != nullptr) {
        Tk_FreeGC(viewPtr->display, viewPtr->lineGC);
    }
    viewPtr->lineGC = newGC;
    for (int i = 0; i < 2; i++) {
        XColor *color = (i == 0) ? viewPtr->focusColor : viewPtr->selFgColor;
        gcValues.foreground = color->pixel;
        gcMask = GCForeground;
        if (Kez_LineIsDashed(viewPtr->focusDashes)) {
            gcValues.line_style = LineOnOffDash;
            gcMask |= GCLineStyle;
        }
        GC gc = Kez_GetPrivateGC(viewPtr->tkwin, gcMask, &gcValues);
        if (Kez_LineIsDashed(viewPtr->focusDashes)) {
            Kez_SetDashes(viewPtr->display, gc, &viewPtr->focusDashes);
        }
        GC &slot = (i == 0) ? viewPtr->focusGC : viewPtr->selLineGC;
        if (slot != nullptr) {
            Kez_FreePrivateGC(viewPtr->display, slot);
        }
        slot = gc;
    }
    ConfigureButtons(viewPtr);
    viewPtr->inset = viewPtr->borderWidth + viewPtr->highlightWidth;
    if (Kez_ConfigModified(viewSpecs, "-font", "-linespacing", "-*width",
                           "-height", "-hide*", "-tree", "-flat", nullptr)) {
        viewPtr->flags |= TV_LAYOUT;
    }
    if (Kez_ConfigModified(viewSpecs, "-hideleaves", "-flat", nullptr)) {
        viewPtr->flags |= TV_LAYOUT | TV_GEOMETRY_ALL;
        if ((viewPtr->flags & TV_FLAT) == 0) {
            viewPtr->flat->clear();
        }
        for (TreeViewEntry *entryPtr : *viewPtr->entryTable) {
            entryPtr->flags |= ENTRY_DIRTY;
        }
    }
    if (viewPtr->flags & TV_ATTACH_PENDING) {
        if (AttachTree(viewPtr) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    // A script run by the attach destroyed the view.
    if (viewPtr->tkwin == nullptr) {
        return TCL_OK;
    }
    if (Kez_ConfigModified(viewSpecs, "-font", nullptr)) {
        ConfigureColumn(viewPtr, &viewPtr->treeColumn);
        viewPtr->flags |= TV_LABELS_DIRTY | TV_GEOMETRY_ALL;
    }
    // The line spacing and the view's icons size every entry's row.
    if (Kez_ConfigModified(viewSpecs, "-linespacing", "-icons", nullptr)) {
        viewPtr->flags |= TV_LAYOUT | TV_LABELS_DIRTY | TV_GEOMETRY_ALL;
    }
    EventuallyRedraw(viewPtr);
    return TCL_OK;
}

// Switches the view to the tree named TREENAME, or to a new empty tree for
// an empty name.  The name is looked up before anything is torn down: a
// failure leaves the view as it was.  The client keeps the name it was
// opened under (the window's), which the tree's messages give.
int ChangeTree(Tcl_Interp *interp, TreeView *viewPtr, const char *treeName)
{
    if (treeName[0] != '\0') {
        ObjRef nameObj(Tcl_NewStringObj(treeName, -1));
        if (Kez_Tree_GetFromObj(interp, nameObj.obj) == nullptr) {
            return TCL_ERROR;
        }
    }
    DetachTree(viewPtr);
    viewPtr->flags |= TV_ATTACH_PENDING | TV_LAYOUT | TV_GEOMETRY_ALL;
    EventuallyRedraw(viewPtr);
    EventuallyInvokeSelectCmd(viewPtr);
    if (Kez_Tree_Attach(interp, viewPtr->tree, treeName) != TCL_OK) {
        // Out of memory for a new tree: the view shows its tree again.
        ObjRef msg(Tcl_GetObjResult(interp));
        AttachTree(viewPtr);
        Tcl_SetObjResult(interp, msg.obj);
        return TCL_ERROR;
    }
    return TCL_OK;
}

// Applies widget options; the "-tree" change is tried first and undone
// completely when it fails.
int ConfigureWidget(Tcl_Interp *interp, TreeView *viewPtr, int objc,
                    Tcl_Obj *const *objv, int flags)
{
    std::string oldTree = viewPtr->treeName ? viewPtr->treeName : "";
    bool hadTree = viewPtr->treeName != nullptr;
    Preserve hold(viewPtr);
    if (Kez_ConfigureWidgetFromObj(interp, viewPtr->tkwin, viewSpecs, objc,
                                   objv, reinterpret_cast<char *>(viewPtr),
                                   flags) != TCL_OK) {
        return TCL_ERROR;
    }
    // A row destroyed the window: the call ends with that row's result.
    if (viewPtr->tkwin == nullptr) {
        return TCL_OK;
    }
    // An empty name leaves a tree that was named for a new empty one; it
    // leaves the view's own tree, never named, as it is.
    const char *newTree = viewPtr->treeName ? viewPtr->treeName : "";
    if (Kez_ConfigModified(viewSpecs, "-tree", nullptr) &&
        (newTree[0] != '\0' || !oldTree.empty())) {
        if (ChangeTree(interp, viewPtr, newTree) != TCL_OK) {
            Kez_Free(viewPtr->treeName);
            viewPtr->treeName = hadTree ? Kez_Strdup(oldTree.c_str())
                                        : nullptr;
            return TCL_ERROR;
        }
    }
    return ConfigureTreeView(interp, viewPtr);
}

void DestroyTreeView(char *data)
{
    auto *viewPtr = reinterpret_cast<TreeView *>(data);
    if (viewPtr->flags & TV_SELECT_PENDING) {
        Tcl_CancelIdleCall(SelectCmdProc, viewPtr);
    }
    if (viewPtr->flags & TV_REDRAW_PENDING) {
        Tcl_CancelIdleCall(DisplayProc, viewPtr);
    }
    DetachTree(viewPtr);
    if (viewPtr->tree != nullptr) {
        Kez_Tree_Close(viewPtr->tree);
        viewPtr->tree = nullptr;
    }
    Kez_FreeOptions(viewSpecs, data, viewPtr->display, 0);
    Kez_FreeOptions(sortSpecs, data, viewPtr->display, 0);
    Kez_FreeOptions(kezTreeViewButtonSpecs,
                    reinterpret_cast<char *>(&viewPtr->button),
                    viewPtr->display, 0);
    for (GC gc : {viewPtr->lineGC, viewPtr->button.normalGC,
                  viewPtr->button.activeGC}) {
        if (gc != nullptr) {
            Tk_FreeGC(viewPtr->display, gc);
        }
    }
    for (GC gc : {viewPtr->focusGC, viewPtr->selLineGC}) {
        if (gc != nullptr) {
            Kez_FreePrivateGC(viewPtr->display, gc);
        }
    }
    std::vector<TreeViewColumn *> columns = *viewPtr->columns;
    for (TreeViewColumn *c : columns) {
        DestroyColumn(c);
    }
    if (viewPtr->stylePtr != nullptr) {
        KezTreeView_ReleaseStyle(viewPtr->stylePtr);
        viewPtr->stylePtr = nullptr;
    }
    Kez_DestroyBindingTable(viewPtr->bindTable);
    std::vector<TreeViewCellStyle *> styles = *viewPtr->userStyles;
    for (TreeViewCellStyle *s : styles) {
        KezTreeView_ReleaseStyle(s);
    }
    for (auto &slot : *viewPtr->cachedObjTable) {
        Tcl_DecrRefCount(slot.second);
    }
    std::vector<TreeViewIcon *> icons;
    for (auto &slot : *viewPtr->iconTable) {
        icons.push_back(slot.second);
    }
    for (TreeViewIcon *iconPtr : icons) {
        Tk_FreeImage(iconPtr->tkImage);
        delete iconPtr;
    }
    if (viewPtr->entryRuleColor != nullptr) {
        Tk_FreeColor(viewPtr->entryRuleColor);
    }
    GiveColumnSlot(&viewPtr->treeColumn);
    if (viewPtr->columnSlots != nullptr) {
        ReleaseColumnSlots(viewPtr->columnSlots);
    }
    delete viewPtr->cellExtras;
    delete viewPtr->entryTable;
    delete viewPtr->missedRelabels;
    delete viewPtr->columnTable;
    delete viewPtr->columns;
    delete viewPtr->selection;
    delete viewPtr->selectTable;
    delete viewPtr->levels;
    delete viewPtr->iconTable;
    delete viewPtr->cachedObjTable;
    delete viewPtr->styleTable;
    delete viewPtr->userStyles;
    delete viewPtr->visible;
    delete viewPtr->flat;
    delete viewPtr->sortColumns;
    Kez_Free(viewPtr);
}

void TreeViewEventProc(ClientData clientData, XEvent *eventPtr)
{
    auto *viewPtr = static_cast<TreeView *>(clientData);
    switch (eventPtr->type) {
    case Expose:
        if (eventPtr->xexpose.count == 0) {
            EventuallyRedraw(viewPtr);
            // Enter and leave bindings may run.
            InterpHold holdInterp(viewPtr->interp);
            Preserve hold(viewPtr);
            Kez_PickCurrentItem(viewPtr->bindTable);
        }
        break;
    case ConfigureNotify:
        viewPtr->flags |= TV_LAYOUT | TV_XSCROLL | TV_YSCROLL;
        EventuallyRedraw(viewPtr);
        break;
    case FocusIn:
    case FocusOut:
        if (eventPtr->xfocus.detail != NotifyInferior) {
            if (eventPtr->type == FocusIn) {
                viewPtr->flags |= TV_FOCUS;
            } else {
                viewPtr->flags &= ~TV_FOCUS;
            }
            EventuallyRedraw(viewPtr);
        }
        break;
    case DestroyNotify:
        if (viewPtr->flags & TV_REDRAW_PENDING) {
            Tcl_CancelIdleCall(DisplayProc, viewPtr);
            viewPtr->flags &= ~TV_REDRAW_PENDING;
        }
        if (viewPtr->flags & TV_SELECT_PENDING) {
            Tcl_CancelIdleCall(SelectCmdProc, viewPtr);
            viewPtr->flags &= ~TV_SELECT_PENDING;
        }
        if (viewPtr->tkwin != nullptr) {
            viewPtr->tkwin = nullptr;
            Tcl_DeleteCommandFromToken(viewPtr->interp, viewPtr->cmdToken);
        }
        // The record may outlive the window (a script holding it destroyed
        // the view): the binding table must not reach the window later.
        if (viewPtr->bindTable != nullptr) {
            Kez_MoveBindingTable(viewPtr->bindTable, nullptr);
        }
        Tcl_EventuallyFree(viewPtr, DestroyTreeView);
        break;
    default:
        break;
    }
}

void TreeViewInstCmdDeleteProc(ClientData clientData)
{
    auto *viewPtr = static_cast<TreeView *>(clientData);
    if (viewPtr->tkwin != nullptr) {
        Tk_Window tkwin = viewPtr->tkwin;
        viewPtr->tkwin = nullptr;
        Tk_DestroyWindow(tkwin);
    }
}

typedef int (ViewOpProc)(TreeView *viewPtr, Tcl_Interp *interp, int objc,
                         Tcl_Obj *const *objv);


// ---------------------------------------------------------------------
// View operations.

// Redraws at once the cells whose active state changed from OLDCELL, and
// the labels when the active entry changed from OLDENTRY (its label is
// underlined).
void RedrawActiveNow(TreeView *viewPtr, TreeViewCell *oldCell,
                     TreeViewEntry *oldEntry)
{
    if (oldCell != viewPtr->activeCellPtr) {
        Kez_TreeView_DisplayCell(viewPtr, oldCell);
        Kez_TreeView_DisplayCell(viewPtr, viewPtr->activeCellPtr);
    }
    if (oldEntry != viewPtr->activePtr) {
        Kez_TreeView_DisplayLabel(viewPtr, oldEntry);
        Kez_TreeView_DisplayLabel(viewPtr, viewPtr->activePtr);
    }
}

int ActivateOp(TreeView *viewPtr, Tcl_Interp *interp, int,
               Tcl_Obj *const *objv)
{
    TreeViewCell *cellPtr;
    if (GetCell(interp, viewPtr, objv[2], &cellPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (cellPtr == nullptr || cellPtr == viewPtr->activeCellPtr) {
        return TCL_OK;
    }
    TreeViewCell *oldCell = viewPtr->activeCellPtr;
    TreeViewEntry *oldEntry = viewPtr->activePtr;
    viewPtr->activePtr = CellEntry(cellPtr);
    viewPtr->activeCellPtr = cellPtr;
    viewPtr->activeColumnPtr = CellColumn(cellPtr);
    RedrawActiveNow(viewPtr, oldCell, oldEntry);
    return TCL_OK;
}

int BboxOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    UpdateView(viewPtr);
    if (viewPtr->tkwin == nullptr) {
        return TCL_OK;
    }
    int i = 2;
    bool screen = false;
    if (strcmp(Tcl_GetString(objv[2]), "-screen") == 0) {
        screen = true;
        i++;
    }
    int left = viewPtr->worldWidth, top = viewPtr->worldHeight;
    int right = 0, bottom = 0;
    bool any = false;
    auto &levels = *viewPtr->levels;
    for (; i < objc; i++) {
        if (strcmp(Tcl_GetString(objv[i]), "all") == 0) {
            left = top = 0;
            right = viewPtr->worldWidth;
            bottom = viewPtr->worldHeight;
            any = true;
            break;
        }
        TreeViewEntry *entryPtr;
        if (GetEntryOrNone(interp, viewPtr, objv[i], &entryPtr) != TCL_OK) {
            return TCL_ERROR;
        }
        if (entryPtr == nullptr || (entryPtr->flags & ENTRY_HIDDEN)) {
            continue;
        }
        long d = std::clamp<long>(EntryDepth(viewPtr, entryPtr), 0,
                                  static_cast<long>(levels.size()) - 2);
        int x = entryPtr->worldX + levels[d].iconWidth +
                levels[d + 1].iconWidth;
        left = std::min(left, x);
        right = std::max(right, x + entryPtr->width);
        top = std::min(top, entryPtr->worldY);
        bottom = std::max(bottom, entryPtr->worldY + entryPtr->height);
        any = true;
    }
    if (!any) {
        return TCL_OK;  // No entry contributes: an empty box.
    }
    if (screen) {
        if (right < viewPtr->xOffset || bottom < viewPtr->yOffset ||
            left >= viewPtr->xOffset + ViewWidth(viewPtr) ||
            top >= viewPtr->yOffset + ViewHeight(viewPtr)) {
            return TCL_OK;
        }
        int dx = viewPtr->inset - viewPtr->xOffset;
        int dy = viewPtr->inset + viewPtr->titleHeight - viewPtr->yOffset;
        left += dx;
        right += dx;
        top += dy;
        bottom += dy;
    }
    Tcl_Obj *box[4] = {Tcl_NewIntObj(left), Tcl_NewIntObj(top),
                       Tcl_NewIntObj(right - left + 1),
                       Tcl_NewIntObj(bottom - top + 1)};
    Tcl_SetObjResult(interp, Tcl_NewListObj(4, box));
    return TCL_OK;
}

int BindOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    TreeViewEntry *entryPtr = nullptr;
    if (GetEntryOrNone(nullptr, viewPtr, objv[2], &entryPtr) == TCL_OK &&
        entryPtr != nullptr) {
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    Tcl_ResetResult(interp);
    ClientData tag = const_cast<char *>(Tk_GetUid(Tcl_GetString(objv[2])));
    return Kez_ConfigureBindingsFromObj(interp, viewPtr->bindTable, tag,
                                        objc - 3, objv + 3);
}

int CgetOp(TreeView *viewPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    return Kez_ConfigureValueFromObj(interp, viewPtr->tkwin, viewSpecs,
                                     reinterpret_cast<char *>(viewPtr),
                                     objv[2], 0);
}

int ChrootOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    if (objc == 3) {
        TreeViewEntry *entryPtr;
        if (GetEntry(interp, viewPtr, objv[2], &entryPtr) != TCL_OK) {
            return TCL_ERROR;
        }
        viewPtr->rootPtr = entryPtr;
        viewPtr->flags |= TV_LAYOUT;
        EventuallyRedraw(viewPtr);
    }
    if (viewPtr->rootPtr != nullptr) {
        Tcl_SetObjResult(interp, NodeIdObj(viewPtr->rootPtr));
    }
    return TCL_OK;
}

int ConfigureOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    if (objc == 2) {
        return Kez_ConfigureInfoFromObj(interp, viewPtr->tkwin, viewSpecs,
                                        reinterpret_cast<char *>(viewPtr),
                                        nullptr, 0);
    }
    if (objc == 3) {
        return Kez_ConfigureInfoFromObj(interp, viewPtr->tkwin, viewSpecs,
                                        reinterpret_cast<char *>(viewPtr),
                                        objv[2], 0);
    }
    if (ConfigureWidget(interp, viewPtr, objc - 2, objv + 2,
                        KEZ_OPT_OBJV_ONLY) != TCL_OK) {
        return TCL_ERROR;
    }
    EventuallyRedraw(viewPtr);
    return TCL_OK;
}

Tcl_Obj *SelectionList(TreeView *viewPtr)
{
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    if (viewPtr->selFlags & SELECT_SORTED) {
        for (TreeViewEntry *p : *viewPtr->selection) {
            Tcl_ListObjAppendElement(nullptr, listObj, NodeIdObj(p));
        }
    } else if (viewPtr->rootPtr != nullptr && !viewPtr->selection->empty()) {
        for (TreeViewEntry *p = viewPtr->rootPtr; p != nullptr;
             p = NextEntry(p, ENTRY_HIDDEN)) {
            if (IsSelected(viewPtr, p)) {
                Tcl_ListObjAppendElement(nullptr, listObj, NodeIdObj(p));
            }
        }
    }
    return listObj;
}

int CurselectionOp(TreeView *viewPtr, Tcl_Interp *interp, int,
                   Tcl_Obj *const *)
{
    Tcl_SetObjResult(interp, SelectionList(viewPtr));
    return TCL_OK;
}

// Shows an entry: its hidden or closed ancestors are opened and shown.
// Opens and shows every ancestor of ENTRYPTR.  The climb ends at STOPPTR,
// an ancestor whose own ancestors are known to be open and shown (the
// caller exposed them and no script ran since): opening many entries of a
// deep tree would otherwise climb the same chain again for each.
void ExposeAncestors(TreeView *viewPtr, TreeViewEntry *entryPtr,
                     TreeViewEntry *stopPtr = nullptr)
{
    bool changed = false;
    for (TreeViewEntry *p = entryPtr->parentPtr; p != nullptr;
         p = p->parentPtr) {
        if (p->flags & (ENTRY_HIDDEN | ENTRY_CLOSED)) {
            p->flags &= ~(ENTRY_HIDDEN | ENTRY_CLOSED);
            changed = true;
        }
        if (p == stopPtr) {
            break;
        }
    }
    if (changed) {
        viewPtr->flags |= TV_LAYOUT;
    }
}

int FocusOp(TreeView *viewPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    TreeViewEntry *entryPtr;
    if (GetEntryOrNone(interp, viewPtr, objv[2], &entryPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (entryPtr != nullptr && entryPtr != viewPtr->focusPtr) {
        if (entryPtr->flags & ENTRY_HIDDEN) {
            ExposeAncestors(viewPtr, entryPtr);
        }
        viewPtr->flags |= TV_XSCROLL | TV_YSCROLL;
        viewPtr->focusPtr = entryPtr;
    }
    EventuallyRedraw(viewPtr);
    viewPtr->bindTable->focusItem = viewPtr->focusPtr;
    viewPtr->bindTable->focusContext =
        reinterpret_cast<ClientData>(ITEM_ENTRY);
    Tcl_SetObjResult(interp, viewPtr->focusPtr ? NodeIdObj(viewPtr->focusPtr)
                                               : Tcl_NewIntObj(-1));
    return TCL_OK;
}

int GetOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
          Tcl_Obj *const *objv)
{
    int i = 2;
    bool full = false;
    if (objc > 2 && strcmp(Tcl_GetString(objv[2]), "-full") == 0) {
        full = true;
        i++;
    }
    std::vector<std::string> texts;
    for (; i < objc; i++) {
        std::vector<TreeViewEntry *> entries;
        if (GetEntries(interp, viewPtr, objv[i], &entries) != TCL_OK) {
            return TCL_ERROR;
        }
        for (TreeViewEntry *p : entries) {
            if (full) {
                Tcl_DString ds;
                Tcl_DStringInit(&ds);
                GetPathFromRoot(viewPtr, viewPtr->rootPtr, p, false, &ds);
                texts.emplace_back(Tcl_DStringValue(&ds));
                Tcl_DStringFree(&ds);
            } else {
                texts.emplace_back(NodeLabel(p->node));
            }
        }
    }
    if (texts.size() == 1) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(texts[0].c_str(), -1));
        return TCL_OK;
    }
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    for (const std::string &t : texts) {
        Tcl_ListObjAppendElement(nullptr, listObj,
                                 Tcl_NewStringObj(t.c_str(), -1));
    }
    Tcl_SetObjResult(interp, listObj);
    return TCL_OK;
}

int IndexOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
            Tcl_Obj *const *objv)
{
    int i = 2;
    bool pathMode = false;
    TreeViewEntry *atPtr = nullptr;
    // "-at tagOrId" then "-path", each optional, before the last word; a
    // switch without the words it needs is a wrong count, not an index.
    if (objc - i >= 1 && strcmp(Tcl_GetString(objv[i]), "-at") == 0) {
        if (objc - i < 2) {
            i = objc;
        } else if (GetEntry(interp, viewPtr, objv[i + 1], &atPtr) !=
                   TCL_OK) {
            return TCL_ERROR;
        } else {
            i += 2;
        }
    }
    if (objc - i >= 1 && strcmp(Tcl_GetString(objv[i]), "-path") == 0) {
        pathMode = true;
        i++;
    }
    if (objc - i != 1) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "wrong # args: should be \"%s index ?-at tagOrId? ?-path? "
            "tagOrId\"", Tcl_GetString(objv[0])));
        return TCL_ERROR;
    }
    TreeViewEntry *entryPtr = nullptr;
    if (viewPtr->rootPtr != nullptr) {
        if (pathMode) {
            entryPtr = FindPath(viewPtr, atPtr ? atPtr : viewPtr->rootPtr,
                                Tcl_GetString(objv[i]));
        } else {
            viewPtr->fromPtr = atPtr ? atPtr
                               : viewPtr->focusPtr ? viewPtr->focusPtr
                                                   : viewPtr->rootPtr;
            if (GetEntryOrNone(nullptr, viewPtr, objv[i], &entryPtr) !=
                TCL_OK) {
                entryPtr = nullptr;
            }
            viewPtr->fromPtr = nullptr;
        }
    }
    Tcl_SetObjResult(interp, entryPtr ? NodeIdObj(entryPtr)
                                      : Tcl_NewIntObj(-1));
    return TCL_OK;
}

int InvokeOp(TreeView *viewPtr, Tcl_Interp *interp, int,
             Tcl_Obj *const *objv)
{
    std::vector<TreeViewEntry *> entries;
    if (GetEntries(interp, viewPtr, objv[2], &entries) != TCL_OK) {
        return TCL_ERROR;
    }
    EntryFreeHold hold;
    int result = TCL_OK;
    for (TreeViewEntry *p : entries) {
        if (result != TCL_OK || (p->flags & ENTRY_DELETED) ||
            viewPtr->tkwin == nullptr) {
            continue;
        }
        Tcl_Obj *cmdObj = EntryCmd(p) ? EntryCmd(p) : viewPtr->entryCmdObj;
        result = InvokeEntryCommand(viewPtr, p, cmdObj);
    }
    return result;
}

int NearestOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
              Tcl_Obj *const *objv)
{
    int x, y;
    if (Tk_GetPixelsFromObj(interp, viewPtr->tkwin, objv[2], &x) != TCL_OK ||
        Tk_GetPixelsFromObj(interp, viewPtr->tkwin, objv[3], &y) != TCL_OK) {
        return TCL_ERROR;
    }
    UpdateView(viewPtr);
    if (viewPtr->tkwin == nullptr) {
        return TCL_OK;
    }
    TreeViewEntry *entryPtr = NearestEntry(viewPtr, y);
    if (entryPtr == nullptr) {
        return TCL_OK;
    }
    // The variable's traces may delete the entry: its id is taken first.
    Tcl_Obj *idObj = NodeIdObj(entryPtr);
    ObjRef holdId(idObj);
    if (objc == 5) {
        int wx = WorldX(viewPtr, x);
        int wy = WorldY(viewPtr, y);
        auto &levels = *viewPtr->levels;
        bool flat = (viewPtr->flags & TV_FLAT) != 0;
        long d = std::clamp<long>(EntryDepth(viewPtr, entryPtr), 0,
                                  static_cast<long>(levels.size()) - 2);
        const char *part = "";
        int bx = entryPtr->worldX + entryPtr->buttonX;
        int by = entryPtr->worldY + entryPtr->buttonY;
        TreeViewIcon *iconPtr = ShownIcon(entryPtr);
        int x0 = entryPtr->worldX + (flat ? 0 : levels[d].iconWidth);
        int c = flat ? levels[0].iconWidth : levels[d + 1].iconWidth;
        if ((entryPtr->flags & ENTRY_HAS_BUTTON) && bx <= wx &&
            wx < bx + viewPtr->button.width && by <= wy &&
            wy < by + viewPtr->button.height) {
            part = "button";
        } else {
            bool onIcon = false;
            if (iconPtr != nullptr) {
                int iw, ih;
                IconSize(iconPtr, &iw, &ih);
                int il = x0 + (c - iw) / 2;
                int it = entryPtr->worldY +
                         (std::max(static_cast<int>(entryPtr->iconHeight),
                                   viewPtr->button.height) - ih) / 2;
                onIcon = il <= wx && wx <= il + iw && it <= wy &&
                         wy < it + ih;
            }
            if (onIcon) {
                part = "icon";
            } else {
                int ll = flat ? entryPtr->worldX + levels[0].iconWidth
                              : x0 + c + 4;
                if (ll <= wx && wx < ll + entryPtr->labelWidth &&
                    entryPtr->worldY <= wy &&
                    wy < entryPtr->worldY + entryPtr->labelHeight) {
                    part = "label";
                }
            }
        }
        if (Tcl_SetVar2Ex(interp, Tcl_GetString(objv[4]), nullptr,
                          Tcl_NewStringObj(part, -1),
                          TCL_LEAVE_ERR_MSG) == nullptr) {
            return TCL_ERROR;
        }
    }
    Tcl_SetObjResult(interp, idObj);
    return TCL_OK;
}

int ScanOp(TreeView *viewPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    bool mark;
    int x, y;
    if (KezReadScanWords(interp, viewPtr->tkwin, objv, &mark, &x, &y) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    if (mark) {
        viewPtr->scanAnchorX = x;
        viewPtr->scanAnchorY = y;
        viewPtr->scanX = viewPtr->xOffset;
        viewPtr->scanY = viewPtr->yOffset;
        return TCL_OK;
    }
    long wx = viewPtr->scanX + 10L * (viewPtr->scanAnchorX - x);
    long wy = viewPtr->scanY + 10L * (viewPtr->scanAnchorY - y);
    if (wx < 0) {
        wx = 0;
    } else if (wx >= viewPtr->worldWidth) {
        wx = viewPtr->worldWidth - viewPtr->xScrollUnits;
    }
    if (wy < 0) {
        wy = 0;
    } else if (wy >= viewPtr->worldHeight) {
        wy = viewPtr->worldHeight - viewPtr->yScrollUnits;
    }
    viewPtr->xOffset = static_cast<int>(wx);
    viewPtr->yOffset = static_cast<int>(wy);
    viewPtr->flags |= TV_XSCROLL | TV_YSCROLL | TV_VIEWPORT;
    EventuallyRedraw(viewPtr);
    return TCL_OK;
}

int SeeOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
          Tcl_Obj *const *objv)
{
    int i = 2;
    Tk_Anchor anchor = TK_ANCHOR_W;
    if (strcmp(Tcl_GetString(objv[2]), "-anchor") == 0) {
        if (objc == 3) {
            Tcl_SetObjResult(interp,
                             Tcl_NewStringObj("missing \"-anchor\" argument",
                                              -1));
            return TCL_ERROR;
        }
        if (Tk_GetAnchorFromObj(interp, objv[3], &anchor) != TCL_OK) {
            return TCL_ERROR;
        }
        i += 2;
    }
    if (i >= objc) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "wrong # args: should be \"%s see ?-anchor anchor? tagOrId\"",
            Tcl_GetString(objv[0])));
        return TCL_ERROR;
    }
    TreeViewEntry *entryPtr;
    if (GetEntryOrNone(interp, viewPtr, objv[i], &entryPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (entryPtr == nullptr) {
        return TCL_OK;
    }
    if (entryPtr->flags & ENTRY_HIDDEN) {
        ExposeAncestors(viewPtr, entryPtr);
    }
    // Closed ancestors keep the entry out of the layout: open them.
    ExposeAncestors(viewPtr, entryPtr);
    Preserve hold(entryPtr);
    UpdateView(viewPtr);
    if (viewPtr->tkwin == nullptr || (entryPtr->flags & ENTRY_DELETED)) {
        return TCL_OK;
    }
    int W = ViewWidth(viewPtr), H = ViewHeight(viewPtr);
    int xo = viewPtr->xOffset, yo = viewPtr->yOffset;
    long d = std::clamp<long>(EntryDepth(viewPtr, entryPtr), 0,
                              static_cast<long>(viewPtr->levels->size()) - 1);
    int ex = entryPtr->worldX, ew = entryPtr->width;
    int ey = entryPtr->worldY, eh = entryPtr->height;
    auto smallestX = [&]() {
        if (ex < xo) {
            return ex;
        }
        if (ex + ew > xo + W) {
            return ex + ew - W;
        }
        return xo;
    };
    auto smallestY = [&]() {
        if (ey < yo) {
            return ey;
        }
        if (ey + eh > yo + H) {
            return ey + eh - H;
        }
        return yo;
    };
    int nx = xo, ny = yo;
    switch (anchor) {
    case TK_ANCHOR_N:
    case TK_ANCHOR_S:
    case TK_ANCHOR_CENTER:
        nx = smallestX();
        break;
    case TK_ANCHOR_NE:
    case TK_ANCHOR_E:
    case TK_ANCHOR_SE:
        nx = ex + ew + (*viewPtr->levels)[d].iconWidth - W;
        break;
    default:
        nx = 0;
        break;
    }
    switch (anchor) {
    case TK_ANCHOR_N:
        break;
    case TK_ANCHOR_NE:
    case TK_ANCHOR_NW:
        ny = ey - H / 2;
        break;
    case TK_ANCHOR_SE:
    case TK_ANCHOR_S:
    case TK_ANCHOR_SW:
        ny = ey + eh - H;
        break;
    default:
        ny = smallestY();
        break;
    }
    if (nx != xo || ny != yo) {
        viewPtr->xOffset = nx;
        viewPtr->yOffset = ny;
        viewPtr->flags |= TV_VIEWPORT | TV_XSCROLL | TV_YSCROLL;
    }
    EventuallyRedraw(viewPtr);
    return TCL_OK;
}

int TypeOp(TreeView *viewPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    TreeViewCell *cellPtr;
    if (GetCell(interp, viewPtr, objv[2], &cellPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (cellPtr != nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
            EffectiveStyle(cellPtr)->classPtr->className, -1));
    }
    return TCL_OK;
}

int UpdatesOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
              Tcl_Obj *const *objv)
{
    if (objc == 3) {
        int state;
        if (Tcl_GetBooleanFromObj(interp, objv[2], &state) != TCL_OK) {
            return TCL_ERROR;
        }
        if (state) {
            viewPtr->flags &= ~TV_DONT_UPDATE;
            viewPtr->flags |= TV_LAYOUT;
            EventuallyRedraw(viewPtr);
        } else {
            viewPtr->flags |= TV_DONT_UPDATE;
        }
        Tcl_SetObjResult(interp, Tcl_NewBooleanObj(state));
        return TCL_OK;
    }
    Tcl_SetObjResult(interp,
                     Tcl_NewBooleanObj((viewPtr->flags & TV_DONT_UPDATE) == 0));
    return TCL_OK;
}

int WritableOp(TreeView *viewPtr, Tcl_Interp *interp, int,
               Tcl_Obj *const *objv)
{
    TreeViewCell *cellPtr;
    if (GetCell(interp, viewPtr, objv[2], &cellPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    bool editable = cellPtr != nullptr &&
                    (EffectiveStyle(cellPtr)->flags & STYLE_EDITABLE);
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(editable));
    return TCL_OK;
}

int ScrollView(TreeView *viewPtr, Tcl_Interp *interp, int objc,
               Tcl_Obj *const *objv, bool vertical)
{
    int W = vertical ? ViewHeight(viewPtr) : ViewWidth(viewPtr);
    int world = vertical ? viewPtr->worldHeight : viewPtr->worldWidth;
    int &offset = vertical ? viewPtr->yOffset : viewPtr->xOffset;
    int units = vertical ? viewPtr->yScrollUnits : viewPtr->xScrollUnits;
    if (objc == 2) {
        double w = std::max(world, 1);
        double f1 = std::clamp(offset / w, 0.0, 1.0);
        double f2 = std::clamp((offset + W) / w, 0.0, 1.0);
        Tcl_Obj *l[2] = {Tcl_NewDoubleObj(f1), Tcl_NewDoubleObj(f2)};
        Tcl_SetObjResult(interp, Tcl_NewListObj(2, l));
        return TCL_OK;
    }
    if (Kez_GetScrollInfoFromObj(interp, objc - 2, objv + 2, &offset, world,
                                 W, std::max(units, 1),
                                 viewPtr->scrollMode) != TCL_OK) {
        return TCL_ERROR;
    }
    viewPtr->flags |= TV_VIEWPORT | (vertical ? TV_YSCROLL : TV_XSCROLL);
    EventuallyRedraw(viewPtr);
    return TCL_OK;
}

int XViewOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
            Tcl_Obj *const *objv)
{
    return ScrollView(viewPtr, interp, objc, objv, false);
}

int YViewOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
            Tcl_Obj *const *objv)
{
    return ScrollView(viewPtr, interp, objc, objv, true);
}

// ---------------------------------------------------------------------
// Editing and search operations.

void DeleteNode(TreeView *viewPtr, Kez_TreeNode *node)
{
    if (!Kez_Tree_TagTableIsShared(viewPtr->tree)) {
        Kez_Tree_ClearTags(viewPtr->tree, node);
    }
    Kez_Tree_DeleteNode(viewPtr->tree, node);
}

int InsertOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    if (viewPtr->rootPtr == nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "can't find entry \"root\" in \"%s\"",
            Tk_PathName(viewPtr->tkwin)));
        return TCL_ERROR;
    }
    TreeViewEntry *parentPtr = viewPtr->rootPtr;
    int i = 2;
    if (strcmp(Tcl_GetString(objv[2]), "-at") == 0) {
        if (objc == 3) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj(
                "missing argument for \"-at\" flag", -1));
            return TCL_ERROR;
        }
        if (GetEntry(interp, viewPtr, objv[3], &parentPtr) != TCL_OK) {
            return TCL_ERROR;
        }
        i = 4;
    }
    if (i >= objc) {
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj("missing position argument", -1));
        return TCL_ERROR;
    }
    long position;
    if (Kez_GetPositionFromObj(interp, objv[i], &position) != TCL_OK) {
        return TCL_ERROR;
    }
    i++;
    int64_t parentId = Kez_Tree_NodeId(parentPtr->node);
    Preserve hold(viewPtr);
    Tcl_Obj *resultObj = Tcl_NewListObj(0, nullptr);
    ObjRef holdResult(resultObj);
    while (i < objc) {
        // The options of the previous label ran other clients' traces:
        // the parent is found again by id.
        if (viewPtr->tkwin == nullptr) {
            return TCL_OK;
        }
        Kez_TreeNode *parentNode = Kez_Tree_GetNodeFromIndex(
            viewPtr->tree, static_cast<long>(parentId));
        if (parentNode == nullptr || Kez_Tree_NodeDeleted(parentNode)) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "can't find entry \"%lld\" in \"%s\"",
                static_cast<long long>(parentId),
                Tk_PathName(viewPtr->tkwin)));
            return TCL_ERROR;
        }
        const char *label = Tcl_GetString(objv[i++]);
        int optStart = i;
        while (i + 1 < objc && Tcl_GetString(objv[i])[0] == '-') {
            i += 2;
        }
        int optCount = i - optStart;
        const char *path = label;
        if (viewPtr->trim != nullptr && viewPtr->trim[0] != '\0' &&
            strncmp(path, viewPtr->trim, strlen(viewPtr->trim)) == 0) {
            path += strlen(viewPtr->trim);
        }
        std::vector<std::string> comps;
        if (viewPtr->pathSep == SEPARATOR_NONE) {
            comps.emplace_back(path);
        } else if (!SplitPath(viewPtr, path, &comps)) {
            return TCL_ERROR;
        }
        if (comps.empty()) {
            continue;
        }
        Kez_TreeNode *node = parentNode;
        for (size_t k = 0; k + 1 < comps.size(); k++) {
            Kez_TreeNode *child = Kez_Tree_FindChild(node, comps[k].c_str());
            if (child == nullptr) {
                if ((viewPtr->flags & TV_AUTO_CREATE) == 0) {
                    Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                        "can't find path component \"%s\" in \"%s\"",
                        comps[k].c_str(), label));
                    return TCL_ERROR;
                }
                child = Kez_Tree_CreateNode(viewPtr->tree, node,
                                            comps[k].c_str(), -1);
                if (child == nullptr || viewPtr->tkwin == nullptr) {
                    Tcl_SetObjResult(interp, Tcl_NewStringObj(
                        "can't create node", -1));
                    return TCL_ERROR;
                }
            }
            node = child;
        }
        const char *last = comps.back().c_str();
        if ((viewPtr->flags & TV_ALLOW_DUPLICATES) == 0 &&
            Kez_Tree_FindChild(node, last) != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "entry \"%s\" already exists in \"%s\"", last, label));
            return TCL_ERROR;
        }
        long pos = (position == KEZ_POSITION_END) ? -1 : position;
        Kez_TreeNode *newNode =
            Kez_Tree_CreateNode(viewPtr->tree, node, last, pos);
        if (newNode == nullptr || viewPtr->tkwin == nullptr) {
            Tcl_SetObjResult(interp,
                             Tcl_NewStringObj("can't create node", -1));
            return TCL_ERROR;
        }
        int64_t id = Kez_Tree_NodeId(newNode);
        if (CreateEntry(viewPtr, newNode, optCount, objv + optStart) !=
            TCL_OK) {
            Tcl_Obj *errObj = Tcl_GetObjResult(interp);
            ObjRef holdErr(errObj);
            Kez_TreeNode *n = Kez_Tree_GetNodeFromIndex(viewPtr->tree,
                                                        static_cast<long>(id));
            if (n != nullptr && viewPtr->tree != nullptr) {
                DeleteNode(viewPtr, n);
            }
            Tcl_SetObjResult(interp, errObj);
            return TCL_ERROR;
        }
        Tcl_ListObjAppendElement(nullptr, resultObj, Tcl_NewWideIntObj(id));
    }
    viewPtr->flags |= TV_LAYOUT;
    EventuallyRedraw(viewPtr);
    Tcl_SetObjResult(interp, resultObj);
    return TCL_OK;
}

int DeleteOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    Preserve hold(viewPtr);
    for (int i = 2; i < objc; i++) {
        std::vector<TreeViewEntry *> entries;
        if (viewPtr->tree == nullptr ||
            GetEntries(interp, viewPtr, objv[i], &entries) != TCL_OK) {
            return TCL_ERROR;
        }
        // Nodes are collected first and found again by id: deleting one
        // deletes its descendants, which the list may also hold.
        std::vector<int64_t> ids;
        Kez_TreeNode *clientRoot = Kez_Tree_RootNode(viewPtr->tree);
        for (TreeViewEntry *p : entries) {
            if (p == viewPtr->rootPtr || p->node == clientRoot) {
                for (Kez_TreeNode *c = Kez_Tree_FirstChild(p->node);
                     c != nullptr; c = Kez_Tree_NextSibling(c)) {
                    ids.push_back(Kez_Tree_NodeId(c));
                }
            } else {
                ids.push_back(Kez_Tree_NodeId(p->node));
            }
        }
        for (int64_t id : ids) {
            if (viewPtr->tree == nullptr) {
                break;
            }
            Kez_TreeNode *n = Kez_Tree_GetNodeFromIndex(viewPtr->tree,
                                                        static_cast<long>(id));
            if (n != nullptr && !Kez_Tree_NodeDeleted(n)) {
                DeleteNode(viewPtr, n);
            }
        }
    }
    viewPtr->flags |= TV_LAYOUT;
    EventuallyRedraw(viewPtr);
    return TCL_OK;
}

int MoveOp(TreeView *viewPtr, Tcl_Interp *interp, int,
           Tcl_Obj *const *objv)
{
    std::vector<TreeViewEntry *> entries;
    if (GetEntries(interp, viewPtr, objv[2], &entries) != TCL_OK) {
        return TCL_ERROR;
    }
    const char *where = Tcl_GetString(objv[3]);
    int action;
    if (strcmp(where, "into") == 0) {
        action = 0;
    } else if (strcmp(where, "before") == 0) {
        action = 1;
    } else if (strcmp(where, "after") == 0) {
        action = 2;
    } else {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "bad position \"%s\": should be into, before, or after", where));
        return TCL_ERROR;
    }
    TreeViewEntry *destPtr;
    if (GetEntry(interp, viewPtr, objv[4], &destPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    for (TreeViewEntry *p : entries) {
        if (Kez_Tree_IsAncestor(p->node, destPtr->node) &&
            p->node != destPtr->node) {
            Tcl_DString ds;
            Tcl_DStringInit(&ds);
            GetPathFromRoot(viewPtr, viewPtr->rootPtr, p, true, &ds);
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "can't move node: \"%s\" is an ancestor of \"%s\"",
                Tcl_DStringValue(&ds), Tcl_GetString(objv[4])));
            Tcl_DStringFree(&ds);
            return TCL_ERROR;
        }
        if (Kez_Tree_ParentNode(destPtr->node) == nullptr) {
            action = 0;
        }
        Kez_TreeNode *parent, *before;
        if (action == 0) {
            parent = destPtr->node;
            before = nullptr;
        } else if (action == 1) {
            parent = Kez_Tree_ParentNode(destPtr->node);
            before = destPtr->node;
        } else {
            parent = Kez_Tree_ParentNode(destPtr->node);
            before = Kez_Tree_NextSibling(destPtr->node);
        }
        if (Kez_Tree_MoveNode(viewPtr->tree, p->node, parent, before) ==
            TCL_OK) {
            RelinkMoved(viewPtr, p);
        }
    }
    viewPtr->flags |= TV_LAYOUT;
    EventuallyRedraw(viewPtr);
    return TCL_OK;
}

bool RecurseSwitch(Tcl_Obj *objPtr)
{
    const char *s = Tcl_GetString(objPtr);
    size_t len = strlen(s);
    return s[0] == '-' && len >= 2 && strncmp(s, "-recurse", len) == 0;
}

int OpenOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    int i = 2;
    bool recurse = false;
    if (objc > 2 && RecurseSwitch(objv[2])) {
        recurse = true;
        i++;
    }
    Preserve hold(viewPtr);
    for (; i < objc; i++) {
        std::vector<TreeViewEntry *> entries;
        if (GetEntries(interp, viewPtr, objv[i], &entries) != TCL_OK) {
            return TCL_ERROR;
        }
        EntryFreeHold hold;
        int result = TCL_OK;
        // The last entry whose ancestors were exposed, while no command has
        // run since.
        TreeViewEntry *exposedPtr = nullptr;
        unsigned long commands = viewPtr->commandsRun;
        for (TreeViewEntry *p : entries) {
            if (result != TCL_OK || (p->flags & ENTRY_DELETED) ||
                viewPtr->tkwin == nullptr) {
                continue;
            }
            if (recurse && EntryIsClosed(p)) {
                std::vector<TreeViewEntry *> children;
                for (TreeViewEntry *c = p->firstChildPtr; c != nullptr;
                     c = c->nextSiblingPtr) {
                    children.push_back(c);
                }
                for (TreeViewEntry *c : children) {
                    if (result == TCL_OK && (c->flags & ENTRY_DELETED) == 0) {
                        result = Apply(viewPtr, c, OpenEntry);
                    }
                }
            }
            if (result == TCL_OK && (p->flags & ENTRY_DELETED) == 0) {
                result = OpenEntry(viewPtr, p);
            }
            if (result == TCL_OK && (p->flags & ENTRY_DELETED) == 0) {
                if (commands != viewPtr->commandsRun ||
                    (exposedPtr != nullptr &&
                     (exposedPtr->flags & ENTRY_DELETED))) {
                    exposedPtr = nullptr;
                }
                ExposeAncestors(viewPtr, p, exposedPtr);
                exposedPtr = p;
                commands = viewPtr->commandsRun;
            }
        }
        if (result != TCL_OK) {
            return TCL_ERROR;
        }
    }
    viewPtr->flags |= TV_LAYOUT;
    EventuallyRedraw(viewPtr);
    return TCL_OK;
}

// Moves focus, anchor and active entry off the descendants of ENTRYPTR.
void LiftMarksTo(TreeView *viewPtr, TreeViewEntry *entryPtr, bool clearMark)
{
    if (viewPtr->focusPtr != nullptr && IsBelow(entryPtr, viewPtr->focusPtr)) {
        viewPtr->focusPtr = entryPtr;
        viewPtr->bindTable->focusItem = entryPtr;
        viewPtr->bindTable->focusContext =
            reinterpret_cast<ClientData>(ITEM_ENTRY);
    }
    if (viewPtr->selAnchor != nullptr &&
        IsBelow(entryPtr, viewPtr->selAnchor)) {
        viewPtr->selAnchor = nullptr;
        if (clearMark) {
            viewPtr->selMark = nullptr;
        }
    }
    if (viewPtr->activePtr != nullptr && IsBelow(entryPtr, viewPtr->activePtr)) {
        viewPtr->activePtr = entryPtr;
    }
}

int CloseOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
            Tcl_Obj *const *objv)
{
    int i = 2;
    bool recurse = false;
    if (objc > 2 && RecurseSwitch(objv[2])) {
        recurse = true;
        i++;
    }
    Preserve hold(viewPtr);
    for (; i < objc; i++) {
        std::vector<TreeViewEntry *> entries;
        if (GetEntries(interp, viewPtr, objv[i], &entries) != TCL_OK) {
            return TCL_ERROR;
        }
        EntryFreeHold hold;
        int result = TCL_OK;
        for (TreeViewEntry *p : entries) {
            if (result != TCL_OK || (p->flags & ENTRY_DELETED) ||
                viewPtr->tkwin == nullptr) {
                continue;
            }
            PruneSelection(viewPtr, p);
            LiftMarksTo(viewPtr, p, true);
            if (recurse && EntryIsClosed(p)) {
                result = Apply(viewPtr, p, CloseEntry);
            } else {
                result = CloseEntry(viewPtr, p);
            }
        }
        if (result != TCL_OK) {
            return TCL_ERROR;
        }
    }
    viewPtr->flags |= TV_LAYOUT;
    EventuallyRedraw(viewPtr);
    return TCL_OK;
}

int ToggleOp(TreeView *viewPtr, Tcl_Interp *interp, int,
             Tcl_Obj *const *objv)
{
    std::vector<TreeViewEntry *> entries;
    if (GetEntries(interp, viewPtr, objv[2], &entries) != TCL_OK) {
        return TCL_ERROR;
    }
    Preserve hold(viewPtr);
    int result = TCL_OK;
    {
        EntryFreeHold holdEntries;
        for (TreeViewEntry *p : entries) {
            if ((p->flags & ENTRY_DELETED) || viewPtr->tkwin == nullptr) {
                continue;
            }
            if (EntryIsClosed(p)) {
                result = OpenEntry(viewPtr, p);
            } else {
                PruneSelection(viewPtr, p);
                LiftMarksTo(viewPtr, p, false);
                result = CloseEntry(viewPtr, p);
            }
        }
    }
    viewPtr->flags |= TV_XSCROLL | TV_YSCROLL;
    EventuallyRedraw(viewPtr);
    // Only the last entry's command decides: an earlier one's message
    // does not stay behind a success.
    if (result == TCL_OK) {
        Tcl_ResetResult(interp);
    }
    return result;
}

// The printed value of an entry option, for searches.
bool EntryOptionValue(TreeView *viewPtr, TreeViewEntry *entryPtr,
                      Tcl_Obj *optObj, std::string *valuePtr)
{
    Tcl_Interp *interp = viewPtr->interp;
    if (Kez_ConfigureValueFromObj(interp, viewPtr->tkwin,
                                  kezTreeViewEntrySpecs,
                                  reinterpret_cast<char *>(entryPtr), optObj,
                                  0) != TCL_OK) {
        return false;
    }
    *valuePtr = Tcl_GetString(Tcl_GetObjResult(interp));
    Tcl_ResetResult(interp);
    return true;
}

enum { MATCH_EXACT, MATCH_GLOB, MATCH_REGEXP };

int Matches(Tcl_Interp *interp, int how, const char *string,
            const char *pattern)
{
    switch (how) {
    case MATCH_GLOB:
        return Tcl_StringMatch(string, pattern);
    case MATCH_REGEXP:
        return Tcl_RegExpMatch(interp, string, pattern);
    default:
        return strcmp(string, pattern) == 0;
    }
}

struct SearchSpec {
    int how = MATCH_EXACT;
    int nonMatching = 0;
    const char *name = nullptr;
    const char *full = nullptr;
    const char *tag = nullptr;
    std::vector<std::pair<Tcl_Obj *, const char *>> options;
    bool any() const { return name || full || tag || !options.empty(); }
};

// Whether the entry passes every test of the search (TCL_ERROR as -1 when
// an option value cannot be read).
int EntryMatches(TreeView *viewPtr, TreeViewEntry *entryPtr,
                 const SearchSpec &spec)
{
    Tcl_Interp *interp = viewPtr->interp;
    if (spec.name != nullptr &&
        Matches(interp, spec.how, NodeLabel(entryPtr->node), spec.name) ==
            spec.nonMatching) {
        return 0;
    }
    if (spec.full != nullptr) {
        Tcl_DString ds;
        Tcl_DStringInit(&ds);
        GetPathFromRoot(viewPtr, viewPtr->rootPtr, entryPtr, false, &ds);
        int m = Matches(interp, spec.how, Tcl_DStringValue(&ds), spec.full);
        Tcl_DStringFree(&ds);
        if (m == spec.nonMatching) {
            return 0;
        }
    }
    if (spec.tag != nullptr &&
        (Kez_Tree_HasTag(viewPtr->tree, entryPtr->node, spec.tag) != 0) ==
            static_cast<bool>(spec.nonMatching)) {
        return 0;
    }
    for (auto &opt : spec.options) {
        std::string value;
        if (!EntryOptionValue(viewPtr, entryPtr, opt.first, &value)) {
            return -1;
        }
        if (Matches(interp, spec.how, value.c_str(), opt.second) ==
            spec.nonMatching) {
            return 0;
        }
    }
    return 1;
}

int HideShow(TreeView *viewPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv, bool hide)
{
    SearchSpec spec;
    int i = 2;
    for (; i < objc; i++) {
        const char *s = Tcl_GetString(objv[i]);
        if (s[0] != '-') {
            break;
        }
        size_t len = strlen(s);
        if (strcmp(s, "--") == 0) {
            i++;
            break;
        }
        if (strcmp(s, "-exact") == 0) {
            spec.how = MATCH_EXACT;
            continue;
        }
        if (strcmp(s, "-glob") == 0) {
            spec.how = MATCH_GLOB;
            continue;
        }
        if (strcmp(s, "-regexp") == 0) {
            spec.how = MATCH_REGEXP;
            continue;
        }
        if (len >= 3 && strncmp(s, "-nonmatching", len) == 0) {
            spec.nonMatching = 1;
            continue;
        }
        bool isName = len >= 3 && strncmp(s, "-name", len) == 0;
        bool isFull = strcmp(s, "-full") == 0;
        bool isTag = len >= 3 && strncmp(s, "-tag", len) == 0;
        if (!isName && !isFull && !isTag &&
            !Kez_ObjIsOption(kezTreeViewEntrySpecs, objv[i], 0)) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "bad switch \"%s\": must be -exact, -glob, -regexp, -name, "
                "-full, or -nonmatching", s));
            return TCL_ERROR;
        }
        if (i + 1 >= objc) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "missing pattern for search option \"%s\"", s));
            return TCL_ERROR;
        }
        const char *pattern = Tcl_GetString(objv[++i]);
        if (isName) {
            spec.name = pattern;
        } else if (isFull) {
            spec.full = pattern;
        } else if (isTag) {
            spec.tag = pattern;
        } else {
            bool replaced = false;
            for (auto &opt : spec.options) {
                if (strcmp(Tcl_GetString(opt.first), s) == 0) {
                    opt.second = pattern;
                    replaced = true;
                }
            }
            if (!replaced) {
                spec.options.emplace_back(objv[i - 1], pattern);
            }
        }
    }
    auto apply = [hide](TreeViewEntry *p) {
        if (hide) {
            p->flags |= ENTRY_HIDDEN;
        } else {
            p->flags &= ~ENTRY_HIDDEN;
        }
    };
    if (spec.any() && viewPtr->rootPtr != nullptr) {
        for (TreeViewEntry *p = viewPtr->rootPtr; p != nullptr;
             p = NextEntry(p, 0)) {
            int m = EntryMatches(viewPtr, p, spec);
            if (m < 0) {
                return TCL_ERROR;
            }
            if (m) {
                apply(p);
            }
        }
    }
    for (; i < objc; i++) {
        std::vector<TreeViewEntry *> entries;
        if (GetEntries(interp, viewPtr, objv[i], &entries) != TCL_OK) {
            return TCL_ERROR;
        }
        for (TreeViewEntry *p : entries) {
            apply(p);
        }
    }
    Tcl_ResetResult(interp);
    if (hide && viewPtr->rootPtr != nullptr) {
        if (spec.nonMatching) {
            // Keep the ancestors of shown entries shown.
            for (TreeViewEntry *p = viewPtr->rootPtr; p != nullptr;
                 p = NextEntry(p, 0)) {
                if ((p->flags & ENTRY_HIDDEN) == 0) {
                    for (TreeViewEntry *a = p->parentPtr; a != nullptr;
                         a = a->parentPtr) {
                        if ((a->flags & (ENTRY_HIDDEN | ENTRY_CLOSED)) == 0) {
                            break;
                        }
                        a->flags &= ~(ENTRY_HIDDEN | ENTRY_CLOSED);
                    }
                }
            }
        }
        for (TreeViewEntry *p = viewPtr->rootPtr; p != nullptr;
             p = NextEntry(p, 0)) {
            if ((p->flags & ENTRY_HIDDEN) == 0) {
                continue;
            }
            DeselectEntry(viewPtr, p);
            if (viewPtr->focusPtr != nullptr && p != viewPtr->rootPtr &&
                (viewPtr->focusPtr == p || IsBelow(p, viewPtr->focusPtr)) &&
                p->parentPtr != nullptr) {
                viewPtr->focusPtr = p->parentPtr;
                viewPtr->bindTable->focusItem = p->parentPtr;
            }
            if (viewPtr->selAnchor != nullptr &&
                (viewPtr->selAnchor == p || IsBelow(p, viewPtr->selAnchor))) {
                viewPtr->selAnchor = viewPtr->selMark = nullptr;
            }
            if (viewPtr->activePtr != nullptr &&
                (viewPtr->activePtr == p || IsBelow(p, viewPtr->activePtr))) {
                viewPtr->activePtr = nullptr;
            }
            PruneSelection(viewPtr, p);
        }
    }
    viewPtr->flags |= TV_LAYOUT;
    EventuallyRedraw(viewPtr);
    return TCL_OK;
}

int HideOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    return HideShow(viewPtr, interp, objc, objv, true);
}

int ShowOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    return HideShow(viewPtr, interp, objc, objv, false);
}

int FindOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    SearchSpec spec;
    Tcl_Obj *addTagObj = nullptr, *execObj = nullptr;
    long count = 0;
    int i = 2;
    for (; i < objc; i++) {
        const char *s = Tcl_GetString(objv[i]);
        if (s[0] != '-') {
            break;
        }
        size_t len = strlen(s);
        if (strcmp(s, "--") == 0) {
            i++;
            break;
        }
        auto is = [s, len](const char *word, size_t minLen) {
            return len >= minLen && strncmp(s, word, len) == 0;
        };
        bool needsValue = is("-addtag", 3) || is("-count", 2) ||
                          is("-exec", 4) || is("-full", 2) ||
                          is("-name", 3) || is("-tag", 3);
        if (is("-exact", 4)) {
            spec.how = MATCH_EXACT;
            continue;
        }
        if (is("-glob", 2)) {
            spec.how = MATCH_GLOB;
            continue;
        }
        if (is("-regexp", 2)) {
            spec.how = MATCH_REGEXP;
            continue;
        }
        if (is("-nonmatching", 3)) {
            spec.nonMatching = 1;
            continue;
        }
        if (!needsValue && viewPtr->rootPtr != nullptr) {
            std::string dummy;
            if (!EntryOptionValue(viewPtr, viewPtr->rootPtr, objv[i],
                                  &dummy)) {
                Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                    "bad find switch \"%s\"", s));
                return TCL_ERROR;
            }
        } else if (!needsValue) {
            Tcl_SetObjResult(interp,
                             Tcl_ObjPrintf("bad find switch \"%s\"", s));
            return TCL_ERROR;
        }
        if (i + 1 >= objc) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "missing argument for find option \"%s\"", s));
            return TCL_ERROR;
        }
        Tcl_Obj *valueObj = objv[++i];
        if (is("-addtag", 3)) {
            addTagObj = valueObj;
        } else if (is("-count", 2)) {
            if (Tcl_GetLongFromObj(interp, valueObj, &count) != TCL_OK) {
                return TCL_ERROR;
            }
            if (count < 0) {
                Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                    "bad match count \"%s\": should be a positive number",
                    Tcl_GetString(valueObj)));
                return TCL_ERROR;
            }
        } else if (is("-exec", 4)) {
            execObj = valueObj;
        } else if (is("-full", 2)) {
            spec.full = Tcl_GetString(valueObj);
        } else if (is("-name", 3)) {
            spec.name = Tcl_GetString(valueObj);
        } else if (is("-tag", 3)) {
            spec.tag = Tcl_GetString(valueObj);
        } else {
            spec.options.emplace_back(objv[i - 1], Tcl_GetString(valueObj));
        }
    }
    if (objc - i > 2) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("too many args", -1));
        return TCL_ERROR;
    }
    if (viewPtr->rootPtr == nullptr) {
        return TCL_OK;
    }
    TreeViewEntry *first = viewPtr->rootPtr;
    TreeViewEntry *last = LastEntry(viewPtr->rootPtr, 0);
    for (int k = 0; i < objc; i++, k++) {
        TreeViewEntry *p;
        if (strcmp(Tcl_GetString(objv[i]), "end") == 0) {
            p = LastEntry(viewPtr->rootPtr, 0);
        } else if (GetEntry(interp, viewPtr, objv[i], &p) != TCL_OK) {
            return TCL_ERROR;
        }
        (k == 0 ? first : last) = p;
    }
    bool forward = IsBeforeOrSame(first, last);
    Preserve hold(viewPtr);
    // "-exec" scripts may delete the last entry: it is read after them.
    Preserve holdLast(last);
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    ObjRef holdList(listObj);
    long found = 0;
    for (TreeViewEntry *p = first; p != nullptr;) {
        int m = EntryMatches(viewPtr, p, spec);
        if (m < 0) {
            return TCL_ERROR;
        }
        bool isLast = (p == last);
        Tcl_Preserve(p);
        if (m) {
            if (execObj != nullptr) {
                unsigned long generation = viewPtr->entryGeneration;
                if (InvokeEntryCommand(viewPtr, p, execObj) != TCL_OK) {
                    Tcl_Release(p);
                    return TCL_ERROR;
                }
                if (viewPtr->tkwin == nullptr ||
                    ((p->flags & ENTRY_DELETED) && !isLast) ||
                    (generation != viewPtr->entryGeneration &&
                     (last->flags & ENTRY_DELETED))) {
                    Tcl_Release(p);
                    Tcl_SetObjResult(interp, Tcl_NewStringObj(
                        "entries were deleted during the search", -1));
                    return TCL_ERROR;
                }
            }
            if (p->node != nullptr) {
                Tcl_ListObjAppendElement(nullptr, listObj, NodeIdObj(p));
                if (addTagObj != nullptr &&
                    AddTag(interp, viewPtr, p->node, addTagObj) != TCL_OK) {
                    Tcl_Release(p);
                    return TCL_ERROR;
                }
            }
            found++;
        }
        TreeViewEntry *nextPtr = nullptr;
        if (!isLast && (p->flags & ENTRY_DELETED) == 0) {
            nextPtr = forward ? NextEntry(p, 0) : PrevEntry(p, 0);
        }
        Tcl_Release(p);
        if (isLast || (count > 0 && found >= count)) {
            break;
        }
        p = nextPtr;
    }
    Tcl_SetObjResult(interp, listObj);
    return TCL_OK;
}

int RangeOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
            Tcl_Obj *const *objv)
{
    int i = 2;
    unsigned int mask = 0;
    const char *s = Tcl_GetString(objv[2]);
    size_t len = strlen(s);
    if (s[0] == '-' && len >= 2 && strncmp(s, "-open", len) == 0) {
        mask = ENTRY_CLOSED;
        i++;
    }
    if (i >= objc) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "wrong # args: should be \"%s range ?-open? tagOrId tagOrId\"",
            Tcl_GetString(objv[0])));
        return TCL_ERROR;
    }
    TreeViewEntry *first, *last;
    if (GetEntry(interp, viewPtr, objv[i], &first) != TCL_OK) {
        return TCL_ERROR;
    }
    if (i + 1 < objc) {
        if (GetEntry(interp, viewPtr, objv[i + 1], &last) != TCL_OK) {
            return TCL_ERROR;
        }
    } else {
        last = LastEntry(first, mask);
    }
    if (mask) {
        if (first->flags & ENTRY_HIDDEN) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "first node \"%s\" is hidden.", Tcl_GetString(objv[i])));
            return TCL_ERROR;
        }
        if (last->flags & ENTRY_HIDDEN) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "last node \"%s\" is hidden.",
                Tcl_GetString(objv[std::min(i + 1, objc - 1)])));
            return TCL_ERROR;
        }
    }
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    bool forward = IsBeforeOrSame(first, last);
    for (TreeViewEntry *p = first; p != nullptr;
         p = forward ? NextEntry(p, mask) : PrevEntry(p, mask)) {
        Tcl_ListObjAppendElement(nullptr, listObj, NodeIdObj(p));
        if (p == last) {
            break;
        }
    }
    Tcl_SetObjResult(interp, listObj);
    return TCL_OK;
}


// ---------------------------------------------------------------------
// Column operations.

int ColumnActivateOp(TreeView *viewPtr, Tcl_Interp *interp, int,
                     Tcl_Obj *const *objv)
{
    TreeViewColumn *c;
    if (GetColumn(interp, viewPtr, objv[3], &c) != TCL_OK) {
        return TCL_ERROR;
    }
    if (c == nullptr || (c->flags & COLUMN_HIDDEN) ||
        c->state == KEZ_STATE_DISABLED) {
        return TCL_OK;
    }
    TreeViewColumn *oldPtr = viewPtr->activeTitlePtr;
    viewPtr->activeColumnPtr = viewPtr->activeTitlePtr = c;
    if (oldPtr != c) {
        RedrawTitleNow(viewPtr, oldPtr);
        RedrawTitleNow(viewPtr, c);
    }
    return TCL_OK;
}

int ColumnBindOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
                 Tcl_Obj *const *objv)
{
    TreeViewColumn *c = nullptr;
    const char *tag = Tcl_GetString(objv[3]);
    if (GetColumn(nullptr, viewPtr, objv[3], &c) == TCL_OK && c != nullptr) {
        tag = c->key;
    }
    return Kez_ConfigureBindingsFromObj(
        interp, viewPtr->bindTable, const_cast<char *>(Tk_GetUid(tag)),
        objc - 4, objv + 4);
}

int ColumnCgetOp(TreeView *viewPtr, Tcl_Interp *interp, int,
                 Tcl_Obj *const *objv)
{
    TreeViewColumn *c;
    if (GetColumn(interp, viewPtr, objv[3], &c) != TCL_OK) {
        return TCL_ERROR;
    }
    if (c == nullptr) {
        return TCL_OK;
    }
    return Kez_ConfigureValueFromObj(interp, viewPtr->tkwin, columnSpecs,
                                     reinterpret_cast<char *>(c), objv[4], 0);
}

int ColumnConfigureOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
                      Tcl_Obj *const *objv)
{
    TreeViewColumn *c;
    if (GetColumn(interp, viewPtr, objv[3], &c) != TCL_OK) {
        return TCL_ERROR;
    }
    if (c == nullptr) {
        return TCL_OK;
    }
    if (objc <= 5) {
        return Kez_ConfigureInfoFromObj(interp, viewPtr->tkwin, columnSpecs,
                                        reinterpret_cast<char *>(c),
                                        objc == 5 ? objv[4] : nullptr, 0);
    }
    Preserve hold(c);
    int oldSortType = c->sortType;
    std::string oldSortCmd = c->sortCmdObj ? Tcl_GetString(c->sortCmdObj) : "";
    int result = Kez_ConfigureWidgetFromObj(interp, viewPtr->tkwin,
                                            columnSpecs, objc - 4, objv + 4,
                                            reinterpret_cast<char *>(c),
                                            KEZ_OPT_OBJV_ONLY);
    // A rejected sort type leaves -1, a change all the same.
    if (c->sortType != oldSortType ||
        oldSortCmd != (c->sortCmdObj ? Tcl_GetString(c->sortCmdObj) : "")) {
        ForgetSortOrder(viewPtr);
        EventuallyRedraw(viewPtr);
    }
    if (result != TCL_OK) {
        return TCL_ERROR;
    }
    if (c->flags & COLUMN_DELETED) {
        return TCL_OK;
    }
    ConfigureColumn(viewPtr, c);
    if (Kez_ConfigModified(columnSpecs, "-*borderwidth", "-formatcommand",
                           "-hide", "-icon", "-pad", "-rulewidth", "-show",
                           "-text", "-style", "-title", "-titlefont",
                           "-titleborderwidth", "-width", "-min", "-max",
                           nullptr)) {
        viewPtr->flags |= TV_LAYOUT | TV_GEOMETRY_ALL;
    }
    // A new weight shares the spare width out again; nothing is measured.
    if (Kez_ConfigModified(columnSpecs, "-weight", nullptr)) {
        viewPtr->flags |= TV_LAYOUT;
    }
    EventuallyRedraw(viewPtr);
    return TCL_OK;
}

int ColumnCurrentOp(TreeView *viewPtr, Tcl_Interp *interp, int,
                    Tcl_Obj *const *)
{
    auto ctx = reinterpret_cast<intptr_t>(viewPtr->bindTable->currentContext);
    ClientData item = viewPtr->bindTable->currentItem;
    if (item == nullptr) {
        return TCL_OK;
    }
    if (ctx & 4) {
        auto *c = static_cast<TreeViewColumn *>(item);
        if ((c->flags & COLUMN_DELETED) == 0) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj(c->key, -1));
        }
    } else if (ctx == ITEM_CELL) {
        auto *cellPtr = static_cast<TreeViewCell *>(item);
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj(CellColumn(cellPtr)->key, -1));
    }
    return TCL_OK;
}

int ColumnDeactivateOp(TreeView *viewPtr, Tcl_Interp *, int,
                       Tcl_Obj *const *)
{
    TreeViewColumn *oldPtr = viewPtr->activeTitlePtr;
    viewPtr->activeColumnPtr = viewPtr->activeTitlePtr = nullptr;
    RedrawTitleNow(viewPtr, oldPtr);
    return TCL_OK;
}

int ColumnDeleteOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
                   Tcl_Obj *const *objv)
{
    for (int i = 3; i < objc; i++) {
        TreeViewColumn *c;
        if (GetColumn(interp, viewPtr, objv[i], &c) != TCL_OK) {
            return TCL_ERROR;
        }
        if (c == nullptr || IsTreeColumn(c)) {
            continue;
        }
        for (TreeViewEntry *entryPtr : *viewPtr->entryTable) {
            RemoveCell(entryPtr, c);
            entryPtr->flags |= ENTRY_DIRTY;
        }
        viewPtr->bindTable->currentItem = nullptr;
        viewPtr->bindTable->currentContext = nullptr;
        DestroyColumn(c);
    }
    viewPtr->flags |= TV_LAYOUT;
    EventuallyRedraw(viewPtr);
    return TCL_OK;
}

int ColumnExistsOp(TreeView *viewPtr, Tcl_Interp *interp, int,
                   Tcl_Obj *const *objv)
{
    TreeViewColumn *c = nullptr;
    bool exists = GetColumn(nullptr, viewPtr, objv[3], &c) == TCL_OK &&
                  c != nullptr;
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(exists));
    return TCL_OK;
}

int ColumnIndexOp(TreeView *viewPtr, Tcl_Interp *interp, int,
                  Tcl_Obj *const *objv)
{
    TreeViewColumn *c = nullptr;
    int index = -1;
    if (GetColumn(nullptr, viewPtr, objv[3], &c) == TCL_OK && c != nullptr) {
        index = c->index;
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(index));
    return TCL_OK;
}

int ColumnInsertOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
                   Tcl_Obj *const *objv)
{
    long position;
    if (Kez_GetPositionFromObj(interp, objv[3], &position) != TCL_OK) {
        return TCL_ERROR;
    }
    const char *name = Tcl_GetString(objv[4]);
    TreeViewColumn *existing = nullptr;
    if (strcmp(name, "current") == 0 || strcmp(name, "active") == 0 ||
        (GetColumn(nullptr, viewPtr, objv[4], &existing) == TCL_OK)) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "column \"%s\" already exists", name));
        return TCL_ERROR;
    }
    if ((objc - 5) & 1) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "value for \"%s\" missing", Tcl_GetString(objv[objc - 1])));
        return TCL_ERROR;
    }
    auto *c = static_cast<TreeViewColumn *>(
        Kez_AssertCalloc(1, sizeof(TreeViewColumn)));
    if (InitColumn(viewPtr, c, name, name, objc - 5, objv + 5) != TCL_OK) {
        DestroyColumn(c);
        return TCL_ERROR;
    }
    ConfigureColumn(viewPtr, c);
    auto &cols = *viewPtr->columns;
    if (position >= 0 && position < static_cast<long>(cols.size())) {
        cols.insert(cols.begin() + position, c);
    } else {
        cols.push_back(c);
    }
    // In tree order rather than the table's: entries and nodes lie in
    // memory about as they were made, so the walk stays in the caches.  A
    // read trace deleting the entry in hand loses the walk's place: it
    // starts again (entries with their cell are skipped; each restart
    // follows a deletion, so the walk ends).
    // A read trace deleting the column ends the walk.
    Preserve holdColumn(c);
    {
        EntryFreeHold hold;
        TreeViewEntry *p = viewPtr->rootPtr;
        while (p != nullptr && viewPtr->tkwin != nullptr &&
               (c->flags & COLUMN_DELETED) == 0) {
            AddCell(p, c);
            p = (p->flags & ENTRY_DELETED) ? viewPtr->rootPtr
                                           : NextInTreeOrder(p);
        }
    }
    if (viewPtr->tkwin == nullptr || (c->flags & COLUMN_DELETED)) {
        return TCL_OK;
    }
    CreateColumnTrace(viewPtr, c);
    viewPtr->flags |= TV_LAYOUT;
    EventuallyRedraw(viewPtr);
    return TCL_OK;
}

int ColumnInvokeOp(TreeView *viewPtr, Tcl_Interp *interp, int,
                   Tcl_Obj *const *objv)
{
    if (Tcl_GetString(objv[3])[0] == '\0') {
        return TCL_OK;
    }
    TreeViewColumn *c;
    if (GetColumn(interp, viewPtr, objv[3], &c) != TCL_OK) {
        return TCL_ERROR;
    }
    if (c == nullptr || c->state != KEZ_STATE_NORMAL) {
        return TCL_OK;
    }
    Tcl_Obj *cmdObj = c->cmdObj ? c->cmdObj : viewPtr->columnCmdObj;
    if (cmdObj == nullptr) {
        return TCL_OK;
    }
    Tcl_Obj *scriptObj = Tcl_DuplicateObj(cmdObj);
    ObjRef hold(scriptObj);
    Tcl_ListObjAppendElement(interp, scriptObj,
                             Tcl_NewStringObj(Tk_PathName(viewPtr->tkwin), -1));
    Tcl_ListObjAppendElement(interp, scriptObj, Tcl_NewStringObj(c->key, -1));
    Preserve holdView(viewPtr);
    Preserve holdColumn(c);
    return Tcl_EvalObjEx(interp, scriptObj, TCL_EVAL_GLOBAL);
}

int ColumnNamesOp(TreeView *viewPtr, Tcl_Interp *interp, int,
                  Tcl_Obj *const *)
{
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    for (TreeViewColumn *c : *viewPtr->columns) {
        Tcl_ListObjAppendElement(nullptr, listObj, Tcl_NewStringObj(c->key, -1));
    }
    Tcl_SetObjResult(interp, listObj);
    return TCL_OK;
}

int ColumnNearestOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
                    Tcl_Obj *const *objv)
{
    int x, y;
    if (Tk_GetPixelsFromObj(interp, viewPtr->tkwin, objv[3], &x) != TCL_OK) {
        return TCL_ERROR;
    }
    if (objc == 5 &&
        Tk_GetPixelsFromObj(interp, viewPtr->tkwin, objv[4], &y) != TCL_OK) {
        return TCL_ERROR;
    }
    UpdateView(viewPtr);
    TreeViewColumn *c = ColumnAtX(viewPtr, WorldX(viewPtr, x));
    if (c != nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(c->key, -1));
    }
    return TCL_OK;
}

int ColumnResizeActivateOp(TreeView *viewPtr, Tcl_Interp *interp, int,
                           Tcl_Obj *const *objv)
{
    TreeViewColumn *c;
    if (GetColumn(interp, viewPtr, objv[4], &c) != TCL_OK) {
        return TCL_ERROR;
    }
    if (viewPtr->resizeCursor != nullptr) {
        Tk_DefineCursor(viewPtr->tkwin, viewPtr->resizeCursor);
    }
    if (c != viewPtr->resizeColumnPtr) {
        // A shown rule moves to the new column's edge.
        EraseRule(viewPtr);
        viewPtr->resizeColumnPtr = c;
        if (c != nullptr && (viewPtr->flags & TV_RULE_ACTIVE) &&
            RuleDrawable(viewPtr)) {
            DrawRule(viewPtr, Tk_WindowId(viewPtr->tkwin));
        }
    }
    return TCL_OK;
}

int GetIntArg(Tcl_Obj *objPtr, int *valuePtr)
{
    return Tcl_GetIntFromObj(nullptr, objPtr, valuePtr);
}

int ColumnResizeAnchorOp(TreeView *viewPtr, Tcl_Interp *, int,
                         Tcl_Obj *const *objv)
{
    int x;
    if (GetIntArg(objv[4], &x) != TCL_OK) {
        return TCL_ERROR;
    }
    viewPtr->flags |= TV_RULE_ACTIVE;
    viewPtr->ruleAnchor = ClampShort(x);
    UpdateMark(viewPtr, x);
    return TCL_OK;
}

int ColumnResizeDeactivateOp(TreeView *viewPtr, Tcl_Interp *, int,
                             Tcl_Obj *const *)
{
    if (viewPtr->cursor != nullptr) {
        Tk_DefineCursor(viewPtr->tkwin, viewPtr->cursor);
    } else {
        Tk_UndefineCursor(viewPtr->tkwin);
    }
    EraseRule(viewPtr);
    viewPtr->resizeColumnPtr = nullptr;
    return TCL_OK;
}

int ColumnResizeMarkOp(TreeView *viewPtr, Tcl_Interp *, int,
                       Tcl_Obj *const *objv)
{
    int x;
    if (GetIntArg(objv[4], &x) != TCL_OK) {
        return TCL_ERROR;
    }
    viewPtr->flags |= TV_RULE_ACTIVE;
    UpdateMark(viewPtr, x);
    return TCL_OK;
}

int ColumnResizeSetOp(TreeView *viewPtr, Tcl_Interp *interp, int,
                      Tcl_Obj *const *)
{
    viewPtr->flags &= ~TV_RULE_ACTIVE;
    UpdateMark(viewPtr, viewPtr->ruleMark);
    TreeViewColumn *c = viewPtr->resizeColumnPtr;
    if (c != nullptr) {
        int width = viewPtr->ruleMark + c->width - viewPtr->ruleAnchor -
                    2 * c->borderWidth - c->pad.side1 - c->pad.side2 - 1;
        Tcl_SetObjResult(interp, Tcl_NewIntObj(width));
    }
    return TCL_OK;
}

const Kez_OpSpec columnResizeOps[] = {
    {"activate", 2, reinterpret_cast<Kez_Op>(ColumnResizeActivateOp), 5, 5,
     "column"},
    {"anchor", 2, reinterpret_cast<Kez_Op>(ColumnResizeAnchorOp), 5, 5, "x"},
    {"deactivate", 1, reinterpret_cast<Kez_Op>(ColumnResizeDeactivateOp), 4,
     4, ""},
    {"mark", 1, reinterpret_cast<Kez_Op>(ColumnResizeMarkOp), 5, 5, "x"},
    {"set", 1, reinterpret_cast<Kez_Op>(ColumnResizeSetOp), 4, 4, ""},
};

int Dispatch(TreeView *viewPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv, const Kez_OpSpec *specs, int numSpecs,
             int opIndex)
{
    auto proc = reinterpret_cast<ViewOpProc *>(
        Kez_GetOpFromObj(interp, numSpecs, specs, opIndex, objc, objv, 0));
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    return (*proc)(viewPtr, interp, objc, objv);
}

int ColumnResizeOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
                   Tcl_Obj *const *objv)
{
    return Dispatch(viewPtr, interp, objc, objv, columnResizeOps,
                    static_cast<int>(std::size(columnResizeOps)), 3);
}

const Kez_OpSpec columnOps[] = {
    {"activate", 1, reinterpret_cast<Kez_Op>(ColumnActivateOp), 4, 4,
     "field"},
    {"bind", 1, reinterpret_cast<Kez_Op>(ColumnBindOp), 4, 6,
     "tagName ?sequence command?"},
    {"cget", 2, reinterpret_cast<Kez_Op>(ColumnCgetOp), 5, 5, "field option"},
    {"configure", 2, reinterpret_cast<Kez_Op>(ColumnConfigureOp), 4, 0,
     "field ?option value?..."},
    {"current", 2, reinterpret_cast<Kez_Op>(ColumnCurrentOp), 3, 3, ""},
    {"deactivate", 3, reinterpret_cast<Kez_Op>(ColumnDeactivateOp), 3, 3, ""},
    {"delete", 3, reinterpret_cast<Kez_Op>(ColumnDeleteOp), 3, 0,
     "?field...?"},
    {"exists", 1, reinterpret_cast<Kez_Op>(ColumnExistsOp), 4, 4, "field"},
    {"index", 3, reinterpret_cast<Kez_Op>(ColumnIndexOp), 4, 4, "field"},
    {"insert", 3, reinterpret_cast<Kez_Op>(ColumnInsertOp), 5, 0,
     "position field ?field...? ?option value?..."},
    {"invoke", 3, reinterpret_cast<Kez_Op>(ColumnInvokeOp), 4, 4, "field"},
    {"names", 2, reinterpret_cast<Kez_Op>(ColumnNamesOp), 3, 3, ""},
    {"nearest", 2, reinterpret_cast<Kez_Op>(ColumnNearestOp), 4, 5,
     "x ?y?"},
    {"resize", 1, reinterpret_cast<Kez_Op>(ColumnResizeOp), 3, 0, "arg"},
};

int ColumnOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    return Dispatch(viewPtr, interp, objc, objv, columnOps,
                    static_cast<int>(std::size(columnOps)), 2);
}

// ---------------------------------------------------------------------
// Cell operations.

int CellActivateOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
                   Tcl_Obj *const *objv)
{
    if (objc == 3) {
        if (viewPtr->activeCellPtr != nullptr) {
            Tcl_SetObjResult(interp, CellObj(viewPtr->activeCellPtr));
        }
        return TCL_OK;
    }
    TreeViewCell *cellPtr;
    if (GetCell(interp, viewPtr, objv[3], &cellPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (cellPtr != nullptr && cellPtr != viewPtr->activeCellPtr) {
        TreeViewCell *oldCell = viewPtr->activeCellPtr;
        viewPtr->activeCellPtr = cellPtr;
        RedrawActiveNow(viewPtr, oldCell, viewPtr->activePtr);
    }
    return TCL_OK;
}

int CellBboxOp(TreeView *viewPtr, Tcl_Interp *interp, int,
               Tcl_Obj *const *objv)
{
    TreeViewCell *cellPtr;
    if (GetCell(interp, viewPtr, objv[3], &cellPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    UpdateView(viewPtr);
    if (cellPtr == nullptr || viewPtr->tkwin == nullptr) {
        return TCL_OK;
    }
    TreeViewColumn *c = CellColumn(cellPtr);
    TreeViewEntry *e = CellEntry(cellPtr);
    int x1 = c->worldX, x2 = c->worldX + c->width;
    if (IsTreeColumn(c)) {
        auto &levels = *viewPtr->levels;
        long d = std::clamp<long>(EntryDepth(viewPtr, e), 0,
                                  static_cast<long>(levels.size()) - 2);
        int shift = levels[d].iconWidth + levels[d + 1].iconWidth;
        x1 += shift;
        x2 -= shift;
    }
    if (x2 < viewPtr->xOffset || e->worldY + e->height < viewPtr->yOffset ||
        x1 >= viewPtr->xOffset + ViewWidth(viewPtr) ||
        e->worldY >= viewPtr->yOffset + ViewHeight(viewPtr)) {
        return TCL_OK;
    }
    int dx = viewPtr->inset - viewPtr->xOffset;
    int dy = viewPtr->inset + viewPtr->titleHeight - viewPtr->yOffset;
    Tcl_Obj *box[4] = {Tcl_NewIntObj(x1 + dx), Tcl_NewIntObj(e->worldY + dy),
                       Tcl_NewIntObj(x2 + dx),
                       Tcl_NewIntObj(e->worldY + e->height + dy)};
    Tcl_SetObjResult(interp, Tcl_NewListObj(4, box));
    return TCL_OK;
}

int CellCgetOp(TreeView *viewPtr, Tcl_Interp *interp, int,
               Tcl_Obj *const *objv)
{
    TreeViewCell *cellPtr;
    if (GetCell(interp, viewPtr, objv[3], &cellPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (cellPtr == nullptr) {
        return TCL_OK;
    }
    return Kez_ConfigureValueFromObj(interp, viewPtr->tkwin, cellSpecs,
                                     reinterpret_cast<char *>(cellPtr),
                                     objv[4], 0);
}

int CellConfigureOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
                    Tcl_Obj *const *objv)
{
    TreeViewCell *cellPtr;
    if (GetCell(interp, viewPtr, objv[3], &cellPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (cellPtr == nullptr) {
        return TCL_OK;
    }
    if (objc <= 5) {
        return Kez_ConfigureInfoFromObj(interp, viewPtr->tkwin, cellSpecs,
                                        reinterpret_cast<char *>(cellPtr),
                                        objc == 5 ? objv[4] : nullptr, 0);
    }
    if (Kez_ConfigureWidgetFromObj(interp, viewPtr->tkwin, cellSpecs,
                                   objc - 4, objv + 4,
                                   reinterpret_cast<char *>(cellPtr),
                                   KEZ_OPT_OBJV_ONLY) != TCL_OK) {
        return TCL_ERROR;
    }
    cellPtr->flags |= CELL_DIRTY;
    CellEntry(cellPtr)->flags |= ENTRY_DIRTY;
    viewPtr->flags |= TV_LAYOUT;
    EventuallyRedraw(viewPtr);
    return TCL_OK;
}

int CellDeactivateOp(TreeView *viewPtr, Tcl_Interp *, int, Tcl_Obj *const *)
{
    TreeViewCell *oldCell = viewPtr->activeCellPtr;
    viewPtr->activeCellPtr = nullptr;
    RedrawActiveNow(viewPtr, oldCell, viewPtr->activePtr);
    return TCL_OK;
}

int CellFocusOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    if (objc == 3) {
        if (viewPtr->focusCellPtr != nullptr) {
            Tcl_SetObjResult(interp, CellObj(viewPtr->focusCellPtr));
        }
        return TCL_OK;
    }
    TreeViewCell *cellPtr;
    if (GetCell(interp, viewPtr, objv[3], &cellPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (cellPtr != nullptr) {
        viewPtr->focusCellPtr = cellPtr;
        EventuallyRedraw(viewPtr);
    }
    return TCL_OK;
}

int CellIdentifyOp(TreeView *viewPtr, Tcl_Interp *interp, int,
                   Tcl_Obj *const *objv)
{
    TreeViewCell *cellPtr;
    if (GetCell(interp, viewPtr, objv[3], &cellPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (cellPtr == nullptr) {
        return TCL_OK;
    }
    int x, y;
    if (Tcl_GetIntFromObj(interp, objv[4], &x) != TCL_OK ||
        Tcl_GetIntFromObj(interp, objv[5], &y) != TCL_OK) {
        return TCL_ERROR;
    }
    // Screen coordinates may be any integer: the offsets are taken in a
    // wider type and the result kept well inside int.
    const long long far = 1LL << 30;
    x = static_cast<int>(std::clamp<long long>(
        static_cast<long long>(x) - Kez_RootX(viewPtr->tkwin) -
            viewPtr->inset + viewPtr->xOffset - CellColumn(cellPtr)->worldX,
        -far, far));
    y = static_cast<int>(std::clamp<long long>(
        static_cast<long long>(y) - Kez_RootY(viewPtr->tkwin) -
            viewPtr->inset - viewPtr->titleHeight + viewPtr->yOffset -
            CellEntry(cellPtr)->worldY,
        -far, far));
    TreeViewCellStyle *stylePtr = EffectiveStyle(cellPtr);
    if (stylePtr->classPtr->identProc != nullptr) {
        const char *part =
            (*stylePtr->classPtr->identProc)(cellPtr, stylePtr, x, y);
        if (part != nullptr) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj(part, -1));
        }
    }
    return TCL_OK;
}

int CellIndexOp(TreeView *viewPtr, Tcl_Interp *interp, int,
                Tcl_Obj *const *objv)
{
    TreeViewCell *cellPtr;
    if (GetCell(interp, viewPtr, objv[3], &cellPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (cellPtr != nullptr) {
        Tcl_SetObjResult(interp, CellObj(cellPtr));
    }
    return TCL_OK;
}

// The "-command" of the style kinds that have one, read by option name.
Tcl_Obj *StyleCommand(TreeView *viewPtr, TreeViewCellStyle *stylePtr)
{
    Tcl_Interp *interp = viewPtr->interp;
    Tcl_Obj *optObj = Tcl_NewStringObj("-command", -1);
    ObjRef hold(optObj);
    if (!Kez_ObjIsOption(stylePtr->classPtr->specs, optObj, 0)) {
        return nullptr;
    }
    if (Kez_ConfigureValueFromObj(interp, viewPtr->tkwin,
                                  stylePtr->classPtr->specs,
                                  reinterpret_cast<char *>(stylePtr), optObj,
                                  0) != TCL_OK) {
        Tcl_ResetResult(interp);
        return nullptr;
    }
    Tcl_Obj *cmdObj = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(cmdObj);
    Tcl_ResetResult(interp);
    if (Tcl_GetString(cmdObj)[0] == '\0') {
        Tcl_DecrRefCount(cmdObj);
        return nullptr;
    }
    return cmdObj;
}

int CellInvokeOp(TreeView *viewPtr, Tcl_Interp *interp, int,
                 Tcl_Obj *const *objv)
{
    TreeViewCell *cellPtr;
    if (GetCell(interp, viewPtr, objv[3], &cellPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (cellPtr == nullptr) {
        return TCL_OK;
    }
    Tcl_Obj *cmdObj = StyleCommand(viewPtr, EffectiveStyle(cellPtr));
    if (cmdObj == nullptr) {
        return TCL_OK;
    }
    Tcl_Obj *scriptObj = Tcl_DuplicateObj(cmdObj);
    Tcl_DecrRefCount(cmdObj);
    ObjRef hold(scriptObj);
    Tcl_ListObjAppendElement(interp, scriptObj, CellObj(cellPtr));
    Preserve holdView(viewPtr);
    Preserve holdEntry(CellEntry(cellPtr));
    return Tcl_EvalObjEx(interp, scriptObj, TCL_EVAL_GLOBAL);
}

int CellSeeOp(TreeView *viewPtr, Tcl_Interp *interp, int,
              Tcl_Obj *const *objv)
{
    TreeViewCell *cellPtr;
    if (GetCell(interp, viewPtr, objv[3], &cellPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (cellPtr == nullptr) {
        return TCL_OK;
    }
    UpdateView(viewPtr);
    if (viewPtr->tkwin == nullptr) {
        return TCL_OK;
    }
    TreeViewColumn *c = CellColumn(cellPtr);
    TreeViewEntry *e = CellEntry(cellPtr);
    int W = ViewWidth(viewPtr), H = ViewHeight(viewPtr);
    int x = viewPtr->xOffset, y = viewPtr->yOffset;
    if (c->worldX < x) {
        x = c->worldX;
    } else if (c->worldX + c->width > x + W) {
        x = c->worldX + c->width - W;
    }
    if (e->worldY < y) {
        y = e->worldY;
    } else if (e->worldY + e->height > y + H) {
        y = e->worldY + e->height - H;
    }
    x = std::max(x, 0);
    y = std::max(y, 0);
    if (x != viewPtr->xOffset) {
        viewPtr->xOffset = x;
        viewPtr->flags |= TV_VIEWPORT | TV_XSCROLL;
    }
    if (y != viewPtr->yOffset) {
        viewPtr->yOffset = y;
        viewPtr->flags |= TV_VIEWPORT | TV_YSCROLL;
    }
    EventuallyRedraw(viewPtr);
    return TCL_OK;
}

int CellStyleOp(TreeView *viewPtr, Tcl_Interp *interp, int,
                Tcl_Obj *const *objv)
{
    TreeViewCell *cellPtr;
    if (GetCell(interp, viewPtr, objv[3], &cellPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (cellPtr != nullptr) {
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj(EffectiveStyle(cellPtr)->name, -1));
    }
    return TCL_OK;
}

int CellWritableOp(TreeView *viewPtr, Tcl_Interp *interp, int,
                   Tcl_Obj *const *objv)
{
    TreeViewCell *cellPtr;
    if (GetCell(interp, viewPtr, objv[3], &cellPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    bool editable = cellPtr != nullptr &&
                    (EffectiveStyle(cellPtr)->flags & STYLE_EDITABLE);
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(editable));
    return TCL_OK;
}

const Kez_OpSpec cellOps[] = {
    {"activate", 1, reinterpret_cast<Kez_Op>(CellActivateOp), 3, 4,
     "?cell?"},
    {"bbox", 1, reinterpret_cast<Kez_Op>(CellBboxOp), 4, 4, "cell"},
    {"cget", 2, reinterpret_cast<Kez_Op>(CellCgetOp), 5, 5, "cell option"},
    {"configure", 2, reinterpret_cast<Kez_Op>(CellConfigureOp), 4, 0,
     "cell ?option value?..."},
    {"deactivate", 1, reinterpret_cast<Kez_Op>(CellDeactivateOp), 3, 3, ""},
    {"focus", 2, reinterpret_cast<Kez_Op>(CellFocusOp), 3, 0, "?cell?"},
    {"identify", 2, reinterpret_cast<Kez_Op>(CellIdentifyOp), 6, 6,
     "cell x y"},
    {"index", 3, reinterpret_cast<Kez_Op>(CellIndexOp), 4, 4, "cell"},
    {"invoke", 3, reinterpret_cast<Kez_Op>(CellInvokeOp), 4, 4, "cell"},
    {"see", 3, reinterpret_cast<Kez_Op>(CellSeeOp), 4, 4, "cell"},
    {"style", 3, reinterpret_cast<Kez_Op>(CellStyleOp), 4, 4, "cell"},
    {"writable", 3, reinterpret_cast<Kez_Op>(CellWritableOp), 4, 4, "cell"},
};

int CellOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    return Dispatch(viewPtr, interp, objc, objv, cellOps,
                    static_cast<int>(std::size(cellOps)), 2);
}

// ---------------------------------------------------------------------
// Selection operations.

int SelectionAnchorOp(TreeView *viewPtr, Tcl_Interp *interp, int,
                      Tcl_Obj *const *objv)
{
    TreeViewEntry *entryPtr;
    if (GetEntryOrNone(interp, viewPtr, objv[3], &entryPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    viewPtr->selAnchor = entryPtr;
    viewPtr->selMark = nullptr;
    if (entryPtr != nullptr) {
        Tcl_SetObjResult(interp, NodeIdObj(entryPtr));
    }
    EventuallyRedraw(viewPtr);
    return TCL_OK;
}

int SelectionClearallOp(TreeView *viewPtr, Tcl_Interp *, int,
                        Tcl_Obj *const *)
{
    ClearSelection(viewPtr);
    EventuallyRedraw(viewPtr);
    EventuallyInvokeSelectCmd(viewPtr);
    return TCL_OK;
}

int SelectionIncludesOp(TreeView *viewPtr, Tcl_Interp *interp, int,
                        Tcl_Obj *const *objv)
{
    TreeViewEntry *entryPtr;
    if (GetEntryOrNone(interp, viewPtr, objv[3], &entryPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(
                                 entryPtr && IsSelected(viewPtr, entryPtr)));
    return TCL_OK;
}

int SelectionMarkOp(TreeView *viewPtr, Tcl_Interp *interp, int,
                    Tcl_Obj *const *objv)
{
    TreeViewEntry *entryPtr;
    if (GetEntryOrNone(interp, viewPtr, objv[3], &entryPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (viewPtr->selAnchor == nullptr || entryPtr == nullptr ||
        entryPtr == viewPtr->selMark) {
        return TCL_OK;
    }
    // Entries selected after the anchor are dropped, newest first.
    auto &sel = *viewPtr->selection;
    while (!sel.empty() && sel.back() != viewPtr->selAnchor) {
        DeselectEntry(viewPtr, sel.back());
    }
    viewPtr->selFlags = (viewPtr->selFlags & ~SELECT_MASK) | SELECT_SET;
    UpdateView(viewPtr);
    Preserve holdEntry(entryPtr);
    if (viewPtr->selAnchor != nullptr) {
        SelectRange(viewPtr, viewPtr->selAnchor, entryPtr);
    }
    if (viewPtr->tkwin == nullptr || (entryPtr->flags & ENTRY_DELETED)) {
        return TCL_OK;
    }
    viewPtr->selMark = entryPtr;
    Tcl_SetObjResult(interp, NodeIdObj(entryPtr));
    EventuallyRedraw(viewPtr);
    EventuallyInvokeSelectCmd(viewPtr);
    return TCL_OK;
}

int SelectionPresentOp(TreeView *viewPtr, Tcl_Interp *interp, int,
                       Tcl_Obj *const *)
{
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(!viewPtr->selection->empty()));
    return TCL_OK;
}

int SelectionSetOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
                   Tcl_Obj *const *objv)
{
    const char *op = Tcl_GetString(objv[2]);
    unsigned int action = (op[0] == 'c')   ? SELECT_CLEAR
                          : (op[0] == 's') ? SELECT_SET
                                           : SELECT_TOGGLE;
    viewPtr->selFlags = (viewPtr->selFlags & ~SELECT_MASK) | action;
    UpdateView(viewPtr);
    if (viewPtr->tkwin == nullptr) {
        return TCL_OK;
    }
    bool hideRoot = (viewPtr->flags & TV_HIDE_ROOT) != 0;
    if (objc == 4) {
        std::vector<TreeViewEntry *> entries;
        if (GetEntries(interp, viewPtr, objv[3], &entries) != TCL_OK) {
            return TCL_ERROR;
        }
        std::vector<TreeViewEntry *> chosen;
        for (TreeViewEntry *p : entries) {
            if ((action == SELECT_SET && (p->flags & ENTRY_HIDDEN)) ||
                (p == viewPtr->rootPtr && hideRoot)) {
                continue;
            }
            chosen.push_back(p);
        }
        if (!entries.empty()) {
            Preserve holdFirst(entries[0]);
            ApplySelectActions(viewPtr, chosen);
            if (viewPtr->tkwin == nullptr) {
                return TCL_OK;
            }
            if (viewPtr->selAnchor == nullptr &&
                (entries[0]->flags & ENTRY_DELETED) == 0) {
                viewPtr->selAnchor = entries[0];
            }
        }
    } else {
        TreeViewEntry *first, *last;
        if (GetEntryOrNone(interp, viewPtr, objv[3], &first) != TCL_OK) {
            return TCL_ERROR;
        }
        if (first == nullptr) {
            return TCL_OK;
        }
        if (action == SELECT_SET && (first->flags & ENTRY_HIDDEN)) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "can't select hidden node \"%s\"", Tcl_GetString(objv[3])));
            return TCL_ERROR;
        }
        if (GetEntry(interp, viewPtr, objv[4], &last) != TCL_OK) {
            return TCL_ERROR;
        }
        if (action == SELECT_SET && (last->flags & ENTRY_HIDDEN)) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf(
                "can't select hidden node \"%s\"", Tcl_GetString(objv[4])));
            return TCL_ERROR;
        }
        Preserve holdFirst(first);
        if (first != last) {
            SelectRange(viewPtr, first, last);
        } else if (!(first == viewPtr->rootPtr && hideRoot)) {
            ApplySelectActions(viewPtr, {first});
        }
        if (viewPtr->tkwin == nullptr) {
            return TCL_OK;
        }
        if (viewPtr->selAnchor == nullptr &&
            (first->flags & ENTRY_DELETED) == 0) {
            viewPtr->selAnchor = first;
        }
    }
    if (viewPtr->selFlags & SELECT_EXPORT) {
        Tk_OwnSelection(viewPtr->tkwin, XA_PRIMARY, LostSelection, viewPtr);
    }
    EventuallyRedraw(viewPtr);
    EventuallyInvokeSelectCmd(viewPtr);
    return TCL_OK;
}

const Kez_OpSpec selectionOps[] = {
    {"anchor", 1, reinterpret_cast<Kez_Op>(SelectionAnchorOp), 4, 4,
     "tagOrId"},
    {"clear", 5, reinterpret_cast<Kez_Op>(SelectionSetOp), 4, 5,
     "first ?last?"},
    {"clearall", 6, reinterpret_cast<Kez_Op>(SelectionClearallOp), 3, 3, ""},
    {"includes", 1, reinterpret_cast<Kez_Op>(SelectionIncludesOp), 4, 4,
     "tagOrId"},
    {"mark", 1, reinterpret_cast<Kez_Op>(SelectionMarkOp), 4, 4, "tagOrId"},
    {"present", 1, reinterpret_cast<Kez_Op>(SelectionPresentOp), 3, 3, ""},
    {"set", 1, reinterpret_cast<Kez_Op>(SelectionSetOp), 4, 5,
     "first ?last?"},
    {"toggle", 1, reinterpret_cast<Kez_Op>(SelectionSetOp), 4, 5,
     "first ?last?"},
};

int SelectionOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    return Dispatch(viewPtr, interp, objc, objv, selectionOps,
                    static_cast<int>(std::size(selectionOps)), 2);
}

// ---------------------------------------------------------------------
// Sort operations.

int SortAutoOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
               Tcl_Obj *const *objv)
{
    if (objc == 4) {
        int state;
        if (Tcl_GetBooleanFromObj(interp, objv[3], &state) != TCL_OK) {
            return TCL_ERROR;
        }
        bool isAuto = (viewPtr->flags & TV_SORT_AUTO) != 0;
        if (static_cast<bool>(state) != isAuto) {
            viewPtr->flags |= TV_RESORT | TV_LAYOUT;
            if (state) {
                viewPtr->flags &= ~TV_SORTED;
            }
            EventuallyRedraw(viewPtr);
        }
        if (state) {
            viewPtr->flags |= TV_SORT_AUTO;
        } else {
            viewPtr->flags &= ~TV_SORT_AUTO;
        }
    }
    Tcl_SetObjResult(interp,
                     Tcl_NewBooleanObj((viewPtr->flags & TV_SORT_AUTO) != 0));
    return TCL_OK;
}

int SortCgetOp(TreeView *viewPtr, Tcl_Interp *interp, int,
               Tcl_Obj *const *objv)
{
    return Kez_ConfigureValueFromObj(interp, viewPtr->tkwin, sortSpecs,
                                     reinterpret_cast<char *>(viewPtr),
                                     objv[3], 0);
}

int SortChildrenOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
                   Tcl_Obj *const *objv)
{
    Preserve hold(viewPtr);
    for (int i = 3; i < objc; i++) {
        std::vector<TreeViewEntry *> entries;
        if (GetEntries(interp, viewPtr, objv[i], &entries) != TCL_OK) {
            return TCL_ERROR;
        }
        unsigned long generation = viewPtr->entryGeneration;
        for (TreeViewEntry *p : entries) {
            if (generation != viewPtr->entryGeneration ||
                viewPtr->tkwin == nullptr) {
                break;
            }
            SortChildren(viewPtr, p);
        }
    }
    viewPtr->flags |= TV_LABELS_DIRTY | TV_LAYOUT;
    viewPtr->flags &= ~TV_RESORT;
    EventuallyRedraw(viewPtr);
    return TCL_OK;
}

int SortConfigureOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
                    Tcl_Obj *const *objv)
{
    if (objc <= 4) {
        return Kez_ConfigureInfoFromObj(interp, viewPtr->tkwin, sortSpecs,
                                        reinterpret_cast<char *>(viewPtr),
                                        objc == 4 ? objv[3] : nullptr, 0);
    }
    TreeViewColumn *oldMark = viewPtr->sortMarkPtr;
    Tcl_Obj *oldCmd = viewPtr->sortCmdObj;
    std::string oldCmdText = oldCmd ? Tcl_GetString(oldCmd) : "";
    if (Kez_ConfigureWidgetFromObj(interp, viewPtr->tkwin, sortSpecs,
                                   objc - 3, objv + 3,
                                   reinterpret_cast<char *>(viewPtr),
                                   KEZ_OPT_OBJV_ONLY) != TCL_OK) {
        return TCL_ERROR;
    }
    std::string newCmdText =
        viewPtr->sortCmdObj ? Tcl_GetString(viewPtr->sortCmdObj) : "";
    if (oldMark != viewPtr->sortMarkPtr || oldCmdText != newCmdText ||
        Kez_ConfigModified(sortSpecs, "-columns", "-decreasing", nullptr)) {
        viewPtr->flags &= ~TV_SORTED;
        viewPtr->flags |= TV_LAYOUT;
    }
    if (viewPtr->flags & TV_SORT_AUTO) {
        viewPtr->flags |= TV_RESORT;
    }
    EventuallyRedraw(viewPtr);
    return TCL_OK;
}

int SortListOp(TreeView *viewPtr, Tcl_Interp *interp, int,
               Tcl_Obj *const *objv)
{
    TreeViewEntry *entryPtr;
    if (GetEntry(interp, viewPtr, objv[3], &entryPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (entryPtr->numChildren < 2) {
        return TCL_OK;
    }
    std::vector<TreeViewEntry *> v;
    for (TreeViewEntry *p = entryPtr->firstChildPtr; p != nullptr;
         p = p->nextSiblingPtr) {
        if (!EntryIsHidden(p)) {
            v.push_back(p);
        }
    }
    Preserve hold(viewPtr);
    if (!SortEntries(viewPtr, v)) {
        return TCL_ERROR;
    }
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    for (TreeViewEntry *p : v) {
        Tcl_ListObjAppendElement(nullptr, listObj, NodeIdObj(p));
    }
    Tcl_SetObjResult(interp, listObj);
    return TCL_OK;
}

int SortOnceOp(TreeView *viewPtr, Tcl_Interp *, int, Tcl_Obj *const *)
{
    viewPtr->flags &= ~TV_RESORT;
    if (viewPtr->rootPtr == nullptr) {
        return TCL_OK;
    }
    Preserve hold(viewPtr);
    if (viewPtr->flags & TV_FLAT) {
        if (viewPtr->flat->size() < 2) {
            return TCL_OK;
        }
        if (viewPtr->flags & TV_SORTED) {
            if (viewPtr->sortDecreasing == viewPtr->lastDecreasing) {
                return TCL_OK;
            }
            std::reverse(viewPtr->flat->begin(), viewPtr->flat->end());
        } else {
            SortFlatList(viewPtr);
        }
        // The flat forms of the indices (next, previous, ...) go by the
        // positions in the list.
        if (viewPtr->tkwin == nullptr) {
            return TCL_OK;
        }
        for (size_t i = 0; i < viewPtr->flat->size(); i++) {
            (*viewPtr->flat)[i]->flatIndex = static_cast<int>(i);
        }
    } else {
        SortChildren(viewPtr, viewPtr->rootPtr);
    }
    viewPtr->lastDecreasing = viewPtr->sortDecreasing;
    viewPtr->flags |= TV_SORTED | TV_VIEWPORT;
    return TCL_OK;
}

const Kez_OpSpec sortOps[] = {
    {"auto", 1, reinterpret_cast<Kez_Op>(SortAutoOp), 3, 4, "?boolean?"},
    {"cget", 2, reinterpret_cast<Kez_Op>(SortCgetOp), 4, 4, "option"},
    {"children", 2, reinterpret_cast<Kez_Op>(SortChildrenOp), 3, 0,
     "node..."},
    {"configure", 2, reinterpret_cast<Kez_Op>(SortConfigureOp), 3, 0,
     "?option value?..."},
    {"list", 1, reinterpret_cast<Kez_Op>(SortListOp), 4, 4, "node"},
    {"once", 1, reinterpret_cast<Kez_Op>(SortOnceOp), 3, 3, ""},
};

int SortOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
           Tcl_Obj *const *objv)
{
    return Dispatch(viewPtr, interp, objc, objv, sortOps,
                    static_cast<int>(std::size(sortOps)), 2);
}

// ---------------------------------------------------------------------
// The hooked families: filled by the unit of those operations.

int HookedOp(TreeViewOpProc *proc, const char *what, TreeView *viewPtr,
             Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    if (proc == nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "tree view %s operations are not available", what));
        return TCL_ERROR;
    }
    return (*proc)(viewPtr, interp, objc, objv);
}

int ButtonOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    return HookedOp(kezTreeViewHooks.buttonOp, "button", viewPtr, interp,
                    objc, objv);
}

int EntryOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
            Tcl_Obj *const *objv)
{
    return HookedOp(kezTreeViewHooks.entryOp, "entry", viewPtr, interp, objc,
                    objv);
}

int StyleOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
            Tcl_Obj *const *objv)
{
    return HookedOp(kezTreeViewHooks.styleOp, "style", viewPtr, interp, objc,
                    objv);
}

int TagOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
          Tcl_Obj *const *objv)
{
    return HookedOp(kezTreeViewHooks.tagOp, "tag", viewPtr, interp, objc,
                    objv);
}

#define OP(f) reinterpret_cast<Kez_Op>(f)

const Kez_OpSpec viewOps[] = {
    {"activate", 1, OP(ActivateOp), 3, 3, "cell"},
    {"bbox", 2, OP(BboxOp), 3, 0, "tagOrId..."},
    {"bind", 2, OP(BindOp), 3, 5, "tagName ?sequence command?"},
    {"button", 2, OP(ButtonOp), 2, 0, "args"},
    {"cell", 2, OP(CellOp), 2, 0, "args"},
    {"cget", 2, OP(CgetOp), 3, 3, "option"},
    {"chroot", 2, OP(ChrootOp), 2, 3, "tagOrId"},
    {"close", 2, OP(CloseOp), 2, 0, "?-recurse? tagOrId..."},
    {"column", 3, OP(ColumnOp), 2, 0, "oper args"},
    {"configure", 3, OP(ConfigureOp), 2, 0, "?option value?..."},
    {"curselection", 2, OP(CurselectionOp), 2, 2, ""},
    {"delete", 3, OP(DeleteOp), 2, 0, "tagOrId ?tagOrId...?"},
    {"entry", 2, OP(EntryOp), 2, 0, "oper args"},
    {"find", 2, OP(FindOp), 2, 0, "?flags...? ?first last?"},
    {"focus", 2, OP(FocusOp), 3, 3, "tagOrId"},
    {"get", 1, OP(GetOp), 2, 0, "?-full? tagOrId ?tagOrId...?"},
    {"hide", 1, OP(HideOp), 2, 0,
     "?-exact? ?-glob? ?-regexp? ?-nonmatching? ?-name string? "
     "?-full string? ?-data string? ?--? ?tagOrId...?"},
    {"index", 3, OP(IndexOp), 3, 6, "?-at tagOrId? ?-path? string"},
    {"insert", 3, OP(InsertOp), 3, 0,
     "?-at tagOrId? position label ?label...? ?option value?"},
    {"invoke", 3, OP(InvokeOp), 3, 3, "tagOrId"},
    {"move", 1, OP(MoveOp), 5, 5, "tagOrId into|before|after tagOrId"},
    {"nearest", 1, OP(NearestOp), 4, 5, "x y ?varName?"},
    {"open", 1, OP(OpenOp), 2, 0, "?-recurse? tagOrId..."},
    {"range", 1, OP(RangeOp), 4, 5, "?-open? tagOrId tagOrId"},
    {"scan", 2, OP(ScanOp), 5, 5, "dragto|mark x y"},
    {"see", 3, OP(SeeOp), 3, 0, "?-anchor anchor? tagOrId"},
    {"selection", 3, OP(SelectionOp), 2, 0, "oper args"},
    {"show", 2, OP(ShowOp), 2, 0,
     "?-exact? ?-glob? ?-regexp? ?-nonmatching? ?-name string? "
     "?-full string? ?-data string? ?--? ?tagOrId...?"},
    {"sort", 2, OP(SortOp), 2, 0, "args"},
    {"style", 2, OP(StyleOp), 2, 0, "args"},
    {"tag", 2, OP(TagOp), 2, 0, "oper args"},
    {"toggle", 2, OP(ToggleOp), 3, 3, "tagOrId"},
    {"type", 2, OP(TypeOp), 3, 3, "cell"},
    {"updates", 3, OP(UpdatesOp), 2, 3, "?bool?"},
    {"writable", 1, OP(WritableOp), 3, 3, "cell"},
    {"xview", 1, OP(XViewOp), 2, 5, "?moveto fract? ?scroll number what?"},
    {"yview", 1, OP(YViewOp), 2, 5, "?moveto fract? ?scroll number what?"},
};

int TreeViewInstCmdProc(ClientData clientData, Tcl_Interp *interp, int objc,
                        Tcl_Obj *const *objv)
{
    auto *viewPtr = static_cast<TreeView *>(clientData);
    auto proc = reinterpret_cast<ViewOpProc *>(Kez_GetOpFromObj(
        interp, static_cast<int>(std::size(viewOps)), viewOps, 1, objc, objv,
        KEZ_OP_BINARY_SEARCH));
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    if (viewPtr->tkwin == nullptr) {
        return TCL_OK;
    }
    Preserve hold(viewPtr);
    return (*proc)(viewPtr, interp, objc, objv);
}

int TreeViewCmdProc(ClientData, Tcl_Interp *interp, int objc,
                    Tcl_Obj *const *objv)
{
    if (objc < 2) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "wrong # args: should be \"%s pathName ?option value?...\"",
            Tcl_GetString(objv[0])));
        return TCL_ERROR;
    }
    Tk_Window mainWin = Tk_MainWindow(interp);
    if (mainWin == nullptr) {
        return TCL_ERROR;
    }
    const char *path = Tcl_GetString(objv[1]);
    Tk_Window tkwin = Tk_CreateWindowFromPath(interp, mainWin, path, nullptr);
    if (tkwin == nullptr) {
        return TCL_ERROR;
    }
    // The view's own tree takes the window's name: a tree of that name
    // already there (its command would be replaced, and the tree lost)
    // refuses the view before anything is made.
    Kez_Tree tree = Kez_Tree_Open(interp, path, KEZ_TREE_CREATE);
    if (tree == nullptr) {
        Tk_DestroyWindow(tkwin);
        return TCL_ERROR;
    }
    Tk_SetClass(tkwin, "KezTreeView");
    auto *viewPtr =
        static_cast<TreeView *>(Kez_AssertCalloc(1, sizeof(TreeView)));
    viewPtr->tree = tree;
    viewPtr->interp = interp;
    viewPtr->tkwin = tkwin;
    viewPtr->display = Tk_Display(tkwin);
    viewPtr->flags = TV_SHOW_TITLES | TV_HIDE_ROOT | TV_ATTACH_PENDING |
                     TV_LAYOUT | TV_GEOMETRY_ALL;
    viewPtr->dashes.values[0] = 1;
    viewPtr->highlightWidth = 2;
    viewPtr->borderWidth = 2;
    viewPtr->relief = TK_RELIEF_SUNKEN;
    viewPtr->scrollMode = SCROLL_MODE_TREEVIEW;
    viewPtr->button.openRelief = viewPtr->button.closeRelief = TK_RELIEF_SOLID;
    viewPtr->xScrollUnits = viewPtr->yScrollUnits = 20;
    viewPtr->lineWidth = 1;
    viewPtr->button.borderWidth = 1;
    viewPtr->buttonFlags = BUTTON_AUTO;
    viewPtr->selectMode = 1;
    // Paths start as Tcl lists.
    viewPtr->pathSep = SEPARATOR_LIST;
    viewPtr->entryTable = new TreeViewEntryTable();
    viewPtr->columnTable =
        new std::unordered_map<Kez_TreeKey, TreeViewColumn *>();
    viewPtr->columns = new std::vector<TreeViewColumn *>();
    viewPtr->selection = new std::list<TreeViewEntry *>();
    viewPtr->selectTable = new std::unordered_map<
        TreeViewEntry *, std::list<TreeViewEntry *>::iterator>();
    viewPtr->levels = new std::vector<TreeViewLevel>();
    viewPtr->iconTable = new std::unordered_map<std::string, TreeViewIcon *>();
    viewPtr->cachedObjTable = new std::unordered_map<std::string, Tcl_Obj *>();
    viewPtr->styleTable =
        new std::unordered_map<std::string, TreeViewCellStyle *>();
    viewPtr->cellExtras =
        new std::unordered_map<const TreeViewCell *, TreeViewCellExtra>();
    viewPtr->columnSlots = new TreeViewColumnSlots();
    viewPtr->columnSlots->refCount = 1;
    viewPtr->userStyles = new std::vector<TreeViewCellStyle *>();
    viewPtr->visible = new std::vector<TreeViewEntry *>();
    viewPtr->flat = new std::vector<TreeViewEntry *>();
    viewPtr->sortColumns = new std::vector<TreeViewColumn *>();
    viewPtr->bindTable = Kez_CreateBindingTable(interp, tkwin, viewPtr,
                                                PickItem, AppendTagsProc);
    Kez_SetWindowInstanceData(tkwin, viewPtr);
    viewPtr->cmdToken = Tcl_CreateObjCommand(interp, path, TreeViewInstCmdProc,
                                             viewPtr,
                                             TreeViewInstCmdDeleteProc);
    Tk_CreateSelHandler(tkwin, XA_PRIMARY, XA_STRING, SelectionProc, viewPtr,
                        XA_STRING);
    Tk_CreateEventHandler(tkwin,
                          ExposureMask | StructureNotifyMask | FocusChangeMask,
                          TreeViewEventProc, viewPtr);
    auto fail = [viewPtr]() {
        if (viewPtr->tkwin != nullptr) {
            Tk_DestroyWindow(viewPtr->tkwin);
        }
        return TCL_ERROR;
    };
    // A script run while the options are applied (a read trace of the
    // tree's values) destroyed the new view.
    auto destroyed = [interp]() {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
            "tree view was destroyed while it was made", -1));
        return TCL_ERROR;
    };
    viewPtr->stylePtr = Kez_TreeView_CreateStyle(interp, viewPtr,
                                                 STYLE_TEXTBOX, "default", 0,
                                                 nullptr);
    if (viewPtr->stylePtr == nullptr) {
        return fail();
    }
    if (InitColumn(viewPtr, &viewPtr->treeColumn, "treeView", "", 0,
                   nullptr) != TCL_OK) {
        return fail();
    }
    viewPtr->columns->push_back(&viewPtr->treeColumn);
    if (!Kez_CommandExists(interp, "::kez::TreeView::Initialize") &&
        Kez_SourceLibraryScript(interp, "kezTreeView.tcl") != TCL_OK) {
        Tcl_AppendObjToErrorInfo(interp, Tcl_ObjPrintf(
            "\n    (while loading bindings for %.50s)",
            Tcl_GetString(objv[0])));
        return fail();
    }
    Preserve hold(viewPtr);
    if (Kez_ConfigureWidgetFromObj(interp, tkwin, viewSpecs, objc - 2,
                                   objv + 2, reinterpret_cast<char *>(viewPtr),
                                   0) != TCL_OK) {
        return fail();
    }
    if (viewPtr->tkwin == nullptr) {
        return destroyed();
    }
    if (Kez_ConfigureComponentFromObj(
            interp, tkwin, "button", "Button", kezTreeViewButtonSpecs, 0,
            nullptr, reinterpret_cast<char *>(&viewPtr->button), 0) != TCL_OK) {
        return fail();
    }
    if (viewPtr->tkwin == nullptr) {
        return destroyed();
    }
    if (viewPtr->treeName != nullptr && viewPtr->treeName[0] != '\0') {
        if (ChangeTree(interp, viewPtr, viewPtr->treeName) != TCL_OK) {
            return fail();
        }
    }
    if (ConfigureTreeView(interp, viewPtr) != TCL_OK) {
        return fail();
    }
    if (viewPtr->tkwin == nullptr) {
        return destroyed();
    }
    ConfigureColumn(viewPtr, &viewPtr->treeColumn);
    (*viewPtr->stylePtr->classPtr->configProc)(viewPtr->stylePtr);
    EventuallyRedraw(viewPtr);
    Tcl_Obj *cmd[2] = {Tcl_NewStringObj("::kez::TreeView::Initialize", -1),
                       Tcl_NewStringObj(path, -1)};
    Tcl_Obj *cmdObj = Tcl_NewListObj(2, cmd);
    ObjRef holdCmd(cmdObj);
    if (Tcl_EvalObjEx(interp, cmdObj, TCL_EVAL_GLOBAL) != TCL_OK) {
        return fail();
    }
    if (viewPtr->tkwin == nullptr) {
        return destroyed();
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(path, -1));
    return TCL_OK;
}
} // namespace

void KezTreeView_HoldEntries(void)
{
    HoldEntryFrees();
}

void KezTreeView_ReleaseEntries(void)
{
    ReleaseEntryFrees();
}

extern "C" void Kez_TreeView_EventuallyRedraw(TreeView *viewPtr)
{
    EventuallyRedraw(viewPtr);
}

extern "C" TreeViewCell *Kez_TreeView_FindCell(TreeViewEntry *entryPtr,
                                               TreeViewColumn *columnPtr)
{
    return FindCell(entryPtr, columnPtr);
}

TreeViewIcon *KezTreeView_GetIcon(TreeView *viewPtr, const char *name)
{
    return GetIcon(viewPtr->interp, viewPtr, name);
}

void KezTreeView_FreeIcon(TreeViewIcon *iconPtr)
{
    FreeIcon(iconPtr);
}

int KezTreeView_GetEntry(Tcl_Interp *interp, TreeView *viewPtr,
                         Tcl_Obj *objPtr, TreeViewEntry **entryPtrPtr)
{
    return GetEntry(interp, viewPtr, objPtr, entryPtrPtr);
}

int KezTreeView_GetColumn(Tcl_Interp *interp, TreeView *viewPtr,
                          Tcl_Obj *objPtr, TreeViewColumn **columnPtrPtr)
{
    return GetColumn(interp, viewPtr, objPtr, columnPtrPtr);
}

int KezTreeView_GetCell(Tcl_Interp *interp, TreeView *viewPtr,
                        Tcl_Obj *objPtr, TreeViewCell **cellPtrPtr)
{
    return GetCell(interp, viewPtr, objPtr, cellPtrPtr);
}

const char *KezTreeView_EntryLabel(TreeViewEntry *entryPtr)
{
    return EntryLabel(entryPtr);
}

int KezTreeView_IsSelected(TreeView *viewPtr, TreeViewEntry *entryPtr)
{
    return IsSelected(viewPtr, entryPtr);
}

void KezTreeView_UpdateView(TreeView *viewPtr)
{
    UpdateView(viewPtr);
}

TreeViewCellStyle *KezTreeView_EffectiveStyle(TreeViewCell *cellPtr)
{
    return EffectiveStyle(cellPtr);
}

int KezTreeView_GetEntryOrNone(Tcl_Interp *interp, TreeView *viewPtr,
                               Tcl_Obj *objPtr, TreeViewEntry **entryPtrPtr)
{
    return GetEntryOrNone(interp, viewPtr, objPtr, entryPtrPtr);
}

int KezTreeView_GetEntries(Tcl_Interp *interp, TreeView *viewPtr,
                           Tcl_Obj *objPtr,
                           std::vector<TreeViewEntry *> *entries)
{
    return GetEntries(interp, viewPtr, objPtr, entries);
}

int KezTreeView_CheckTag(Tcl_Interp *interp, TreeView *viewPtr,
                         Tcl_Obj *tagObj)
{
    return CheckTag(interp, viewPtr, tagObj);
}

int KezTreeView_ConfigureEntry(Tcl_Interp *interp, TreeView *viewPtr,
                               TreeViewEntry *entryPtr, int objc,
                               Tcl_Obj *const *objv)
{
    return ConfigureEntryFromObj(interp, viewPtr, entryPtr, objc, objv);
}

void KezTreeView_ConfigureButtons(TreeView *viewPtr)
{
    ConfigureButtons(viewPtr);
}

bool KezTreeView_EntryIsHidden(TreeViewEntry *entryPtr)
{
    return EntryIsHidden(entryPtr);
}

bool KezTreeView_IsBefore(TreeViewEntry *first, TreeViewEntry *last)
{
    return first != last && IsBeforeOrSame(first, last);
}

bool KezTreeView_RecurseSwitch(Tcl_Obj *objPtr)
{
    return RecurseSwitch(objPtr);
}

void KezTreeView_DeleteNode(TreeView *viewPtr, Kez_TreeNode *node)
{
    DeleteNode(viewPtr, node);
}

int KezTreeView_IndexOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
                        Tcl_Obj *const *objv)
{
    return IndexOp(viewPtr, interp, objc, objv);
}

int KezTreeView_InvokeOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
                         Tcl_Obj *const *objv)
{
    return InvokeOp(viewPtr, interp, objc, objv);
}

extern "C" int Kez_TreeViewCmdInitProc(Tcl_Interp *interp)
{
    static Kez_CmdSpec spec = {"treeview", TreeViewCmdProc, nullptr, nullptr};
    return Kez_InitCmds(interp, "::kez", &spec, 1);
}

extern "C" void Kez_TreeView_DisplayButton(TreeView *viewPtr,
                                           TreeViewEntry *entryPtr)
{
    if (entryPtr != nullptr && !DisplayButton(viewPtr, entryPtr)) {
        EventuallyRedraw(viewPtr);
    }
}

extern "C" void Kez_TreeView_DisplayLabel(TreeView *viewPtr,
                                          TreeViewEntry *entryPtr)
{
    if (entryPtr != nullptr && !DisplayLabel(viewPtr, entryPtr)) {
        EventuallyRedraw(viewPtr);
    }
}

extern "C" void Kez_TreeView_DisplayCell(TreeView *viewPtr,
                                         TreeViewCell *cellPtr)
{
    if (cellPtr == nullptr || viewPtr->tkwin == nullptr) {
        return;
    }
    ShowCellCursor(viewPtr, cellPtr);
    if (!DisplayCell(viewPtr, cellPtr)) {
        EventuallyRedraw(viewPtr);
    }
}
