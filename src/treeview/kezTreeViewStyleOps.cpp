// kezTreeViewStyleOps.cpp --
//
// The "style" operations of the tree view: create, configure, query,
// assign and forget the view's named cell styles, and activate the cell
// whose style the bindings drive.

#include "kez.h"
#include "kezOp.h"
#include "kezTreeView.h"

#include <cstring>
#include <vector>

namespace {

// The one signature the handlers below share. They receive the whole command line: the operation
// word is objv[2], so a handler's own operands start at objv[3], and its objc counts the three
// words before them too.
typedef int (StyleOpProc)(TreeView *viewPtr, Tcl_Interp *interp, int objc,
                          Tcl_Obj *const *objv);

// Looks a style up by name for the handlers. A miss leaves the message in the interpreter, so that
// the caller has just to return TCL_ERROR. The pointer handed back carries no reference; a handler
// that may run scripts while using it has to take one, as StyleConfigureOp does with StyleRef.
int FindStyle(Tcl_Interp *interp, TreeView *viewPtr, Tcl_Obj *objPtr,
              TreeViewCellStyle **stylePtrPtr)
{
    const char *name = Tcl_GetString(objPtr);
    *stylePtrPtr = KezTreeView_FindStyle(viewPtr, name);
    if (*stylePtrPtr == nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "can't find cell style \"%s\"", name));
        return TCL_ERROR;
    }
    return TCL_OK;
}

// Holds a style across option parsing, which may run scripts that forget
// it.
struct StyleRef {
    // The constructor raises the count and the destructor gives it back, so that each return path
    // of the holder is covered. Copying is deleted because a copy would release a reference it had
    // never taken.
    TreeViewCellStyle *stylePtr;
    explicit StyleRef(TreeViewCellStyle *s) : stylePtr(s) { s->refCount++; }
    ~StyleRef() { KezTreeView_ReleaseStyle(stylePtr); }
    StyleRef(const StyleRef &) = delete;
    StyleRef &operator=(const StyleRef &) = delete;
};

// Marks every cell drawn by STYLE for measuring at the next layout.
void MarkStyleCells(TreeView *viewPtr, TreeViewCellStyle *stylePtr)
{
    // A cell counts when its effective style is this one, whether the style was set on the cell or
    // comes to it from the column. The style has no list of its cells to follow here, so the whole
    // entry table is walked.
    for (TreeViewEntry *entryPtr : *viewPtr->entryTable) {
        for (TreeViewCell *c = entryPtr->cells; c != nullptr; c = CellNext(c)) {
            if (KezTreeView_EffectiveStyle(c) == stylePtr) {
                c->flags |= CELL_DIRTY;
                entryPtr->flags |= ENTRY_DIRTY;
            }
        }
    }
    viewPtr->flags |= TV_LAYOUT;
}

// Marks one cell on three levels: the cell, its entry and the view. MarkStyleCells sets the same
// three flags for many cells; a change that can alter a cell's size needs all of them.
void MarkCell(TreeView *viewPtr, TreeViewCell *cellPtr)
{
    cellPtr->flags |= CELL_DIRTY;
    CellEntry(cellPtr)->flags |= ENTRY_DIRTY;
    viewPtr->flags |= TV_LAYOUT;
}

// The shared end of "create" and the three kind-named operations. OBJV starts at the first option,
// past the name, so callers whose words are laid out differently shift it themselves. On success
// the result of the command is the style's name.
int NewStyle(TreeView *viewPtr, Tcl_Interp *interp, int kind, Tcl_Obj *nameObj,
             int objc, Tcl_Obj *const *objv)
{
    TreeViewCellStyle *stylePtr = Kez_TreeView_CreateStyle(
        interp, viewPtr, kind, Tcl_GetString(nameObj), objc, objv);
    if (stylePtr == nullptr) {
        return TCL_ERROR;
    }
    // Reached after creation has succeeded, so a refused option adds nothing to the view's list of
    // user styles.
    stylePtr->userStyle = true;
    viewPtr->userStyles->push_back(stylePtr);
    // An option's script may have destroyed the window: no resources then.
    if (viewPtr->tkwin != nullptr) {
        (*stylePtr->classPtr->configProc)(stylePtr);
    }
    Kez_TreeView_EventuallyRedraw(viewPtr);
    Tcl_SetObjResult(interp, nameObj);
    return TCL_OK;
}

// The kind word of "create": its first letter, then as a prefix; the two
// kinds starting with "c" need three letters.
int GetKind(Tcl_Interp *interp, Tcl_Obj *objPtr, int *kindPtr)
{
    const char *s = Tcl_GetString(objPtr);
    size_t len = strlen(s);
    struct Kind {
        const char *name;
        size_t minLen;
        int kind;
    };
    static const Kind kinds[] = {
        {"textbox", 1, STYLE_TEXTBOX},   {"checkbox", 3, STYLE_CHECKBOX},
        {"combobox", 3, STYLE_COMBOBOX}, {"imagebox", 1, STYLE_IMAGEBOX},
        {"radiobutton", 1, STYLE_RADIOBUTTON},
    };
    // The length test comes first, so an empty word matches nothing and "ch" is refused as too
    // short, while "che" gives a checkbox and "t" a textbox. A word longer than the name, such as
    // "checkboxes", fails in strncmp at the name's terminating null.
    for (const Kind &k : kinds) {
        if (len >= k.minLen && s[0] == k.name[0] &&
            strncmp(s, k.name, len) == 0) {
            *kindPtr = k.kind;
            return TCL_OK;
        }
    }
    Tcl_SetObjResult(interp, Tcl_ObjPrintf(
        "unknown style type \"%s\": should be textbox, checkbox, combobox, "
        "radiobutton, or imagebox.", s));
    return TCL_ERROR;
}

// Makes the cell at an entry and column the active one. When there is no column, or the entry has
// no cell in it, the view is left with no active cell, which is not an error.
int StyleActivateOp(TreeView *viewPtr, Tcl_Interp *interp, int,
                    Tcl_Obj *const *objv)
{
    TreeViewEntry *entryPtr;
    TreeViewColumn *columnPtr;
    if (KezTreeView_GetEntry(interp, viewPtr, objv[3], &entryPtr) != TCL_OK ||
        KezTreeView_GetColumn(interp, viewPtr, objv[4], &columnPtr) !=
            TCL_OK) {
        return TCL_ERROR;
    }
    TreeViewCell *cellPtr =
        columnPtr ? Kez_TreeView_FindCell(entryPtr, columnPtr) : nullptr;
    // Also true when nothing was active and no cell was found; either way there is nothing to
    // redraw.
    if (cellPtr == viewPtr->activeCellPtr) {
        return TCL_OK;
    }
    // The old cell and entry are kept before the fields are overwritten, because both the place
    // that loses the active look and the one that gains it are drawn again below.
    TreeViewCell *oldCell = viewPtr->activeCellPtr;
    TreeViewEntry *oldEntry = viewPtr->activePtr;
    if (cellPtr != nullptr) {
        viewPtr->activePtr = entryPtr;
        viewPtr->activeCellPtr = cellPtr;
        viewPtr->activeColumnPtr = columnPtr;
    } else {
        viewPtr->activePtr = nullptr;
        viewPtr->activeCellPtr = nullptr;
        viewPtr->activeColumnPtr = nullptr;
    }
    // The cells drawn active and the label underlined change.
    Kez_TreeView_DisplayCell(viewPtr, oldCell);
    Kez_TreeView_DisplayCell(viewPtr, cellPtr);
    // Moving between two columns of one entry leaves the labels as they are, so they are drawn
    // again only when the entry itself changes.
    if (oldEntry != viewPtr->activePtr) {
        Kez_TreeView_DisplayLabel(viewPtr, oldEntry);
        Kez_TreeView_DisplayLabel(viewPtr, viewPtr->activePtr);
    }
    return TCL_OK;
}

// Cells whose effective style is the given one, in tree order.
int StyleCellsOp(TreeView *viewPtr, Tcl_Interp *interp, int,
                 Tcl_Obj *const *objv)
{
    TreeViewCellStyle *stylePtr;
    if (FindStyle(interp, viewPtr, objv[3], &stylePtr) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    // The tree is walked with a stack of our own instead of recursion, so a deep tree does not use
    // up the call stack.
    std::vector<TreeViewEntry *> stack;
    if (viewPtr->rootPtr != nullptr) {
        stack.push_back(viewPtr->rootPtr);
    }
    while (!stack.empty()) {
        TreeViewEntry *entryPtr = stack.back();
        stack.pop_back();
        for (TreeViewCell *c = entryPtr->cells; c != nullptr; c = CellNext(c)) {
            if (KezTreeView_EffectiveStyle(c) != stylePtr) {
                continue;
            }
            // Each hit is reported as a pair: the id of the entry's node and the key of the cell's
            // column.
            Tcl_Obj *pair[2] = {
                Tcl_NewWideIntObj(Kez_Tree_NodeId(entryPtr->node)),
                Tcl_NewStringObj(CellColumn(c)->key, -1)};
            Tcl_ListObjAppendElement(nullptr, listObj,
                                     Tcl_NewListObj(2, pair));
        }
        // Children are pushed from last to first so that the first child is popped next. With
        // children A and B under the root, B then A are pushed, and A with all its descendants is
        // listed before B.
        for (TreeViewEntry *p = entryPtr->lastChildPtr; p != nullptr;
             p = p->prevSiblingPtr) {
            stack.push_back(p);
        }
    }
    Tcl_SetObjResult(interp, listObj);
    return TCL_OK;
}

int StyleCgetOp(TreeView *viewPtr, Tcl_Interp *interp, int,
                Tcl_Obj *const *objv)
{
    TreeViewCellStyle *stylePtr;
    if (FindStyle(interp, viewPtr, objv[3], &stylePtr) != TCL_OK) {
        return TCL_ERROR;
    }
    // The option table comes from the style's class, so the options that can be asked for depend
    // on the kind of the style.
    return Kez_ConfigureValueFromObj(interp, viewPtr->tkwin,
                                     stylePtr->classPtr->specs,
                                     reinterpret_cast<char *>(stylePtr),
                                     objv[4], 0);
}

int StyleCheckBoxOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
                    Tcl_Obj *const *objv)
{
    return NewStyle(viewPtr, interp, STYLE_CHECKBOX, objv[3], objc - 4,
                    objv + 4);
}

int StyleComboBoxOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
                    Tcl_Obj *const *objv)
{
    return NewStyle(viewPtr, interp, STYLE_COMBOBOX, objv[3], objc - 4,
                    objv + 4);
}

int StyleTextBoxOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
                   Tcl_Obj *const *objv)
{
    return NewStyle(viewPtr, interp, STYLE_TEXTBOX, objv[3], objc - 4,
                    objv + 4);
}

int StyleConfigureOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
                     Tcl_Obj *const *objv)
{
    TreeViewCellStyle *stylePtr;
    if (FindStyle(interp, viewPtr, objv[3], &stylePtr) != TCL_OK) {
        return TCL_ERROR;
    }
    char *record = reinterpret_cast<char *>(stylePtr);
    Kez_ConfigSpec *specs = stylePtr->classPtr->specs;
    // Four words ask about all options and five about the one named; neither changes the style.
    // From six words on, options are set.
    if (objc <= 5) {
        return Kez_ConfigureInfoFromObj(interp, viewPtr->tkwin, specs, record,
                                        objc == 5 ? objv[4] : nullptr, 0);
    }
    // The style is used again after the options are parsed. Without this reference a script run by
    // an option could forget the style and leave the pointer dangling.
    StyleRef hold(stylePtr);
    if (Kez_ConfigureWidgetFromObj(interp, viewPtr->tkwin, specs, objc - 4,
                                   objv + 4, record,
                                   KEZ_OPT_OBJV_ONLY) != TCL_OK) {
        return TCL_ERROR;
    }
    // The window went away during parsing: the new option values are stored, but resources and
    // layout have no window to be made for.
    if (viewPtr->tkwin == nullptr) {
        return TCL_OK;
    }
    (*stylePtr->classPtr->configProc)(stylePtr);
    // Sizes follow most options (box size, gap, shown values): the
    // style's cells are measured again.
    MarkStyleCells(viewPtr, stylePtr);
    Kez_TreeView_EventuallyRedraw(viewPtr);
    return TCL_OK;
}

int StyleCreateOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const *objv)
{
    int kind;
    if (GetKind(interp, objv[3], &kind) != TCL_OK) {
        return TCL_ERROR;
    }
    // Here the kind takes objv[3] and the name objv[4], so the options start one word later than
    // in the kind-named operations.
    return NewStyle(viewPtr, interp, kind, objv[4], objc - 5, objv + 5);
}

int StyleDeactivateOp(TreeView *viewPtr, Tcl_Interp *, int, Tcl_Obj *const *)
{
    // The pointer is cleared before the cell is drawn, so that it is no longer the active one by
    // then; the local copy tells which cell that is.
    TreeViewCell *oldCell = viewPtr->activeCellPtr;
    viewPtr->activeCellPtr = nullptr;
    Kez_TreeView_DisplayCell(viewPtr, oldCell);
    return TCL_OK;
}

int StyleForgetOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const *objv)
{
    for (int i = 3; i < objc; i++) {
        TreeViewCellStyle *stylePtr;
        // Names are handled one by one, so the styles before an unknown name are already
        // forgotten. The redraw is asked for on this path too, since their cells may look
        // different now.
        if (FindStyle(interp, viewPtr, objv[i], &stylePtr) != TCL_OK) {
            Kez_TreeView_EventuallyRedraw(viewPtr);
            return TCL_ERROR;
        }
        // The view's own style is passed over without a message; the rest of the names are still
        // handled.
        if (stylePtr == viewPtr->stylePtr) {
            continue;
        }
        KezTreeView_ForgetStyle(stylePtr);
    }
    Kez_TreeView_EventuallyRedraw(viewPtr);
    return TCL_OK;
}

int StyleGetOp(TreeView *viewPtr, Tcl_Interp *interp, int,
               Tcl_Obj *const *objv)
{
    TreeViewCell *cellPtr;
    if (KezTreeView_GetCell(interp, viewPtr, objv[3], &cellPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    // No cell at that place is not an error: the command succeeds and sets no result.
    if (cellPtr != nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
            KezTreeView_EffectiveStyle(cellPtr)->name, -1));
    }
    return TCL_OK;
}

int StyleHighlightOp(TreeView *viewPtr, Tcl_Interp *interp, int,
                     Tcl_Obj *const *objv)
{
    TreeViewCellStyle *stylePtr;
    int state;
    if (FindStyle(interp, viewPtr, objv[3], &stylePtr) != TCL_OK ||
        Tcl_GetBooleanFromObj(interp, objv[4], &state) != TCL_OK) {
        return TCL_ERROR;
    }
    // The flags are compared before and after, so setting the state a style already has costs no
    // redraw. A real change asks for a redraw but not for a layout, unlike StyleConfigureOp.
    unsigned int flags = stylePtr->flags;
    if (state) {
        stylePtr->flags |= STYLE_HIGHLIGHT;
    } else {
        stylePtr->flags &= ~STYLE_HIGHLIGHT;
    }
    if (flags != stylePtr->flags) {
        Kez_TreeView_EventuallyRedraw(viewPtr);
    }
    return TCL_OK;
}

int StyleNamesOp(TreeView *viewPtr, Tcl_Interp *interp, int, Tcl_Obj *const *)
{
    Tcl_Obj *listObj = Tcl_NewListObj(0, nullptr);
    for (auto &slot : *viewPtr->styleTable) {
        Tcl_ListObjAppendElement(nullptr, listObj,
                                 Tcl_NewStringObj(slot.first.c_str(), -1));
    }
    Tcl_SetObjResult(interp, listObj);
    return TCL_OK;
}

// The cells of KEY in the entries of a reference, collected first.
int CellsOfKey(TreeView *viewPtr, Tcl_Interp *interp, Tcl_Obj *keyObj,
               Tcl_Obj *refObj, std::vector<TreeViewCell *> *cells)
{
    // The word is turned into a tree key first because keys are compared below with ==, not as
    // text.
    Kez_TreeKey key =
        Kez_Tree_GetKeyFromInterp(viewPtr->interp, Tcl_GetString(keyObj));
    std::vector<TreeViewEntry *> entries;
    if (KezTreeView_GetEntries(interp, viewPtr, refObj, &entries) != TCL_OK) {
        return TCL_ERROR;
    }
    for (TreeViewEntry *entryPtr : entries) {
        for (TreeViewCell *c = entryPtr->cells; c != nullptr; c = CellNext(c)) {
            if (CellColumn(c)->key == key) {
                cells->push_back(c);
                // At most one cell is taken from an entry; entries without a cell of the key add
                // nothing.
                break;
            }
        }
    }
    return TCL_OK;
}

int StyleSetOp(TreeView *viewPtr, Tcl_Interp *interp, int,
               Tcl_Obj *const *objv)
{
    TreeViewCellStyle *stylePtr;
    std::vector<TreeViewCell *> cells;
    // Both the style and the cells are resolved before anything changes, so a bad name or
    // reference leaves each cell as it was.
    if (FindStyle(interp, viewPtr, objv[3], &stylePtr) != TCL_OK ||
        CellsOfKey(viewPtr, interp, objv[4], objv[5], &cells) != TCL_OK) {
        return TCL_ERROR;
    }
    for (TreeViewCell *cellPtr : cells) {
        // The cell's own style is compared, not the effective one. A cell already drawn by this
        // style through its column still gets it as its own, and keeps it if the column's style
        // changes.
        if (CellOwnStyle(cellPtr) == stylePtr) {
            continue;
        }
        // Each cell that points at the style holds one reference. It is counted before the pointer
        // is stored, and the old style is released only after the cell has stopped pointing at it.
        stylePtr->refCount++;
        TreeViewCellExtra *extraPtr = KezTreeView_CellExtra(cellPtr);
        TreeViewCellStyle *oldPtr = extraPtr->stylePtr;
        extraPtr->stylePtr = stylePtr;
        if (oldPtr != nullptr) {
            KezTreeView_ReleaseStyle(oldPtr);
        }
        MarkCell(viewPtr, cellPtr);
    }
    Kez_TreeView_EventuallyRedraw(viewPtr);
    return TCL_OK;
}

int StyleTypeOp(TreeView *viewPtr, Tcl_Interp *interp, int,
                Tcl_Obj *const *objv)
{
    TreeViewCellStyle *stylePtr;
    if (FindStyle(interp, viewPtr, objv[3], &stylePtr) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp,
                     Tcl_NewStringObj(stylePtr->classPtr->className, -1));
    return TCL_OK;
}

// "unset key tagOrId": each designated entry's cell of the key lets its
// style go and is drawn by its column's style again.
int StyleUnsetOp(TreeView *viewPtr, Tcl_Interp *interp, int,
                 Tcl_Obj *const *objv)
{
    std::vector<TreeViewCell *> cells;
    if (CellsOfKey(viewPtr, interp, objv[3], objv[4], &cells) != TCL_OK) {
        return TCL_ERROR;
    }
    for (TreeViewCell *cellPtr : cells) {
        TreeViewCellStyle *stylePtr = CellOwnStyle(cellPtr);
        if (stylePtr == nullptr) {
            continue;
        }
        // The pointer is cleared before the trim, so that the extra record is judged without it.
        // The style's reference goes last, when the cell no longer leads to it.
        KezTreeView_CellExtra(cellPtr)->stylePtr = nullptr;
        KezTreeView_TrimCellExtra(cellPtr);
        KezTreeView_ReleaseStyle(stylePtr);
        MarkCell(viewPtr, cellPtr);
    }
    Kez_TreeView_EventuallyRedraw(viewPtr);
    return TCL_OK;
}

#define OP(f) reinterpret_cast<Kez_Op>(f)

// Each row gives the name, the fewest letters that select it, the handler, the least and greatest
// number of words, and the usage text; a greatest number of 0 sets no limit. "combobox" and
// "configure" need three letters because they part only at the third.
const Kez_OpSpec styleOps[] = {
    {"activate", 1, OP(StyleActivateOp), 5, 5, "entry column"},
    {"cells", 2, OP(StyleCellsOp), 4, 4, "styleName"},
    {"cget", 2, OP(StyleCgetOp), 5, 5, "styleName option"},
    {"checkbox", 2, OP(StyleCheckBoxOp), 4, 0, "styleName options..."},
    {"combobox", 3, OP(StyleComboBoxOp), 4, 0, "styleName options..."},
    {"configure", 3, OP(StyleConfigureOp), 4, 0, "styleName options..."},
    {"create", 2, OP(StyleCreateOp), 5, 0, "kind styleName ?option value?..."},
    {"deactivate", 1, OP(StyleDeactivateOp), 3, 3, ""},
    {"forget", 1, OP(StyleForgetOp), 3, 0, "styleName..."},
    {"get", 1, OP(StyleGetOp), 4, 4, "cell"},
    {"highlight", 1, OP(StyleHighlightOp), 5, 5, "styleName boolean"},
    {"names", 1, OP(StyleNamesOp), 3, 3, ""},
    {"set", 1, OP(StyleSetOp), 6, 6, "styleName key tagOrId"},
    {"textbox", 2, OP(StyleTextBoxOp), 4, 0, "styleName options..."},
    {"type", 2, OP(StyleTypeOp), 4, 4, "styleName"},
    {"unset", 1, OP(StyleUnsetOp), 5, 5, "key tagOrId"},
};

int StyleOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
            Tcl_Obj *const *objv)
{
    // The table keeps handlers under a general type, so the pointer is cast back to its real
    // signature before the call. The 2 is the position of the operation word.
    auto proc = reinterpret_cast<StyleOpProc *>(Kez_GetOpFromObj(
        interp, static_cast<int>(sizeof(styleOps) / sizeof(styleOps[0])),
        styleOps, 2, objc, objv, 0));
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    return (*proc)(viewPtr, interp, objc, objv);
}

// The constructor of this object runs during static initialization and puts StyleOp into the hook
// table, so the style operations are reached through that table and not by name.
struct FillStyleHook {
    FillStyleHook() { kezTreeViewHooks.styleOp = StyleOp; }
} fillStyleHook;

} // namespace
