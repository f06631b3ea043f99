/*
 * kezTreeView.h --
 *
 *	Private records of the tree view widget: the widget, its entries (one
 *	per tree node), data columns, cells, shared icons and cell styles, and
 *	the hook table through which the entry, button, tag and style
 *	operations and the combo tree reach the widget from their own units.
 */

#ifndef KEZ_TREEVIEW_H
#define KEZ_TREEVIEW_H

#include <tcl.h>
#include <tk.h>

#include "kezBg.h"
#include "kezBind.h"
#include "kezConfig.h"
#include "kezFont.h"
#include "kezTree.h"

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

struct TreeView;
struct TreeViewEntry;
struct TreeViewEntryExtra;
struct TreeViewColumn;
struct TreeViewCell;
struct TreeViewCellStyle;
struct TreeViewColumnSlots;

/* An image shared by name among the view's entries, columns and styles. */
struct TreeViewIcon {
    TreeView *viewPtr;
    Tk_Image tkImage;
    std::string name;
    int refCount;
    short width, height;
};

/* Widget flags. */
#define TV_GEOMETRY_ALL     0x4
#define TV_FOCUS            0x8
#define TV_VIEWPORT         0x80
#define TV_LAYOUT           0x100
#define TV_REDRAW_PENDING   0x200
#define TV_SELECT_PENDING   0x400
#define TV_XSCROLL          0x800
#define TV_YSCROLL          0x1000
#define TV_FLAT             0x4000
#define TV_LABELS_DIRTY     0x8000
#define TV_SORTED           0x20000
#define TV_RESORT           0x40000
#define TV_SORT_AUTO        0x80000
#define TV_ATTACH_PENDING   0x200000
#define TV_ALLOW_DUPLICATES 0x400000
#define TV_AUTO_CREATE      0x800000
#define TV_HIDE_ROOT        0x1000000
#define TV_HIDE_LEAVES      0x2000000
#define TV_NEW_TAGS         0x4000000
#define TV_DONT_UPDATE      0x8000000
#define TV_RULE_DRAWN       0x10000000
#define TV_RULE_ACTIVE      0x20000000
#define TV_SHOW_TITLES      0x40000000

/* Selection flags. */
#define SELECT_CLEAR        1
#define SELECT_SET          2
#define SELECT_TOGGLE       3
#define SELECT_MASK         3
#define SELECT_EXPORT       0x4
#define SELECT_SORTED       0x10

/* Entry flags. */
#define ENTRY_HIDDEN        0x2
#define ENTRY_DIRTY         0x4
#define ENTRY_CELLS_DIRTY   0x8 /* A cell waits to be measured. */
#define ENTRY_DELETED       0x10
#define ENTRY_CLOSED        0x200
#define ENTRY_HAS_BUTTON    0x800
#define BUTTON_AUTO         0x2000
#define BUTTON_SHOW         0x4000
#define BUTTON_MASK         (BUTTON_AUTO | BUTTON_SHOW)

/* Column flags. */
#define COLUMN_HIDDEN       0x2
#define COLUMN_DELETED      0x10
#define COLUMN_READONLY     0x100

/* Cell flags. */
#define CELL_DISABLED       0x1
#define CELL_DIRTY          0x4
#define CELL_ACTIVE         0x20
#define CELL_POSTED         0x200
#define CELL_DELETED        0x1000 /* Freed once no caller holds it. */
#define CELL_HAS_EXTRA      0x2000 /* In the view's table of cell extras. */

/* Sort types. */
#define SORT_DICTIONARY 0
#define SORT_ASCII      1
#define SORT_INTEGER    2
#define SORT_REAL       3
#define SORT_COMMAND    4

/* Scroll modes. */
#define SCROLL_MODE_CANVAS   1
#define SCROLL_MODE_LISTBOX  2
#define SCROLL_MODE_TREEVIEW 4

/* Binding item contexts: bit 4 marks column items. */
#define ITEM_ENTRY          1
#define ITEM_BUTTON         3
#define ITEM_COLUMN_TITLE   12
#define ITEM_COLUMN_RULE    20
#define ITEM_CELL           32

/* What few entries need: the options an entry seldom has (read through
 * the Entry... accessors below: an entry without this record has none of
 * them, and the view's rule colour), a path name asked for, the graphics
 * contexts of an entry's own font, colour or rule.  The view comes first,
 * as in the entry, since option procedures find it there. */
struct TreeViewEntryExtra {
    TreeView *viewPtr;
    Tcl_Obj *labelObj;
    Tcl_Obj *bindTagsObj;
    Tcl_Obj *openCmdObj, *closeCmdObj, *cmdObj;
    TreeViewIcon **icons;
    XColor *ruleColor;          /* One reference of its own. */
    Kez_Font font;
    XColor *color;
    int reqHeight;
    int ruleHeight;
    char *fullName;
    GC gc, ruleGC;
    unsigned int nameGeneration; /* The view's, when fullName was made. */
};

/* The fields are grouped by size, without padding: a tree of 100,000
 * nodes makes as many entries.  Flags fit 16 bits (the highest is
 * BUTTON_SHOW). */
struct TreeViewEntry {
    TreeView *viewPtr;
    Kez_TreeNode *node;
    TreeViewEntry *parentPtr, *firstChildPtr, *lastChildPtr;
    TreeViewEntry *nextSiblingPtr, *prevSiblingPtr;
    TreeViewCell *cells;
    TreeViewEntryExtra *extraPtr; /* Made on demand, freed with the entry. */
    int worldX, worldY;
    int width, height;
    int vertLineLength;
    int flatIndex;
    int numChildren;
    uint16_t flags;
    short lineHeight;
    short buttonX, buttonY;
    short iconWidth, iconHeight;
    short textWidth, textHeight;
    short labelWidth, labelHeight;
};

struct TreeViewColumn {
    TreeView *viewPtr;
    unsigned int flags;
    Kez_TreeKey key;
    int index;
    Tcl_Obj *bindTagsObj;
    char *text;
    short textWidth, textHeight;
    Kez_Font titleFont;
    XColor *titleFgColor;
    Kez_Bg titleBg;
    GC titleGC;
    XColor *activeTitleFgColor;
    Kez_Bg activeTitleBg;
    int titleBW;
    int titleRelief;
    int titleJustify;
    GC activeTitleGC;
    short titleWidth, titleHeight;
    TreeViewIcon *titleIcon;
    Tcl_Obj *cmdObj;
    Tcl_Obj *sortCmdObj;
    short arrowWidth, arrowHeight;
    TreeViewIcon *sortUp, *sortDown;
    int state;
    int maxAllowed;
    int ruleWidth;
    int reqMin, reqMax, reqWidth;
    int maxWidth;
    int worldX;
    double weight;
    int width;
    TreeViewCellStyle *stylePtr;
    int borderWidth;
    int relief;
    Kez_Pad pad;
    int justify;
    int xorLineWidth;
    Kez_Dashes ruleDashes;
    Tcl_Obj *formatCmdObj;
    int sortType;
    GC xorGC;
    XColor *ruleColor;
    GC ruleGC;
    int editable;               /* Scratch of "-edit". */
    Kez_TreeTrace trace;        /* Made when the column was inserted. */
    TreeViewColumnSlots *slotsPtr; /* Holds the column's number, SLOT. */
    uint32_t slot;
};

/* A view makes one cell per entry and column: 300,000 cells for a tree
 * of 100,000 nodes shown in three columns, so a cell is 32 bytes.  Its
 * view is its entry's.  The entry's cells are a list ended by the entry
 * itself: LINK is the next cell, or the entry's address with the low bit
 * set (a cell out of the list links straight to its entry).  The column
 * is found by its number in the view's column slots.  What few cells
 * have (a style of their own, an imagebox's image) lives in the view's
 * table of cell extras, flagged CELL_HAS_EXTRA. */
struct TreeViewCell {
    uintptr_t link;
    Tcl_Obj *dataObj;
    uint32_t columnSlot;
    uint16_t flags;
    unsigned short width, height;
    unsigned short textWidth, textHeight;
};

inline uintptr_t EntryLink(const TreeViewEntry *entryPtr)
{
    return reinterpret_cast<uintptr_t>(entryPtr) | 1;
}

/* The next cell of the entry, or null. */
inline TreeViewCell *CellNext(const TreeViewCell *cellPtr)
{
    return (cellPtr->link & 1) ? nullptr
                               : reinterpret_cast<TreeViewCell *>(cellPtr->link);
}

/* The cell's entry: at the end of its list (an entry has a cell per
 * column at most). */
inline TreeViewEntry *CellEntry(const TreeViewCell *cellPtr)
{
    while ((cellPtr->link & 1) == 0) {
        cellPtr = reinterpret_cast<const TreeViewCell *>(cellPtr->link);
    }
    return reinterpret_cast<TreeViewEntry *>(cellPtr->link & ~uintptr_t(1));
}

/* Columns by the number their cells hold.  The view and each of its
 * columns hold the table: a column gives its number back when its record
 * is freed, which may come after the view. */
struct TreeViewColumnSlots {
    std::vector<TreeViewColumn *> columns;
    std::vector<uint32_t> unused;
    size_t refCount;
};

struct TreeViewCellExtra {
    Tk_Image tkImage;
    TreeViewCellStyle *stylePtr;
    /* Size of an image box cell's image when it was measured. */
    unsigned short imageWidth, imageHeight;
};

inline GC EntryRuleGC(const TreeViewEntry *entryPtr)
{
    return (entryPtr->extraPtr != nullptr) ? entryPtr->extraPtr->ruleGC
                                           : nullptr;
}

inline TreeView *CellView(const TreeViewCell *cellPtr)
{
    return CellEntry(cellPtr)->viewPtr;
}

/* The entry's own options (null or 0 when it has no extra record). */
template <typename T>
inline T EntryExtraField(const TreeViewEntry *entryPtr,
                         T TreeViewEntryExtra::*field)
{
    return (entryPtr->extraPtr != nullptr) ? entryPtr->extraPtr->*field : T{};
}
inline Tcl_Obj *EntryLabelObj(const TreeViewEntry *entryPtr)
{
    return EntryExtraField(entryPtr, &TreeViewEntryExtra::labelObj);
}
inline Tcl_Obj *EntryBindTags(const TreeViewEntry *entryPtr)
{
    return EntryExtraField(entryPtr, &TreeViewEntryExtra::bindTagsObj);
}
inline Tcl_Obj *EntryOpenCmd(const TreeViewEntry *entryPtr)
{
    return EntryExtraField(entryPtr, &TreeViewEntryExtra::openCmdObj);
}
inline Tcl_Obj *EntryCloseCmd(const TreeViewEntry *entryPtr)
{
    return EntryExtraField(entryPtr, &TreeViewEntryExtra::closeCmdObj);
}
inline Tcl_Obj *EntryCmd(const TreeViewEntry *entryPtr)
{
    return EntryExtraField(entryPtr, &TreeViewEntryExtra::cmdObj);
}
inline TreeViewIcon **EntryOwnIcons(const TreeViewEntry *entryPtr)
{
    return EntryExtraField(entryPtr, &TreeViewEntryExtra::icons);
}
inline Kez_Font EntryOwnFont(const TreeViewEntry *entryPtr)
{
    return EntryExtraField(entryPtr, &TreeViewEntryExtra::font);
}
inline XColor *EntryColor(const TreeViewEntry *entryPtr)
{
    return EntryExtraField(entryPtr, &TreeViewEntryExtra::color);
}
inline int EntryReqHeight(const TreeViewEntry *entryPtr)
{
    return EntryExtraField(entryPtr, &TreeViewEntryExtra::reqHeight);
}
inline int EntryRuleHeight(const TreeViewEntry *entryPtr)
{
    return EntryExtraField(entryPtr, &TreeViewEntryExtra::ruleHeight);
}


/* Style flags. */
#define STYLE_DISABLED          0x1
#define STYLE_HIGHLIGHT         0x20
#define STYLE_EDITABLE          0x40
#define STYLE_SHOW_VALUE        0x400
#define STYLE_SHOW_TEXT         0x800
#define STYLE_ACTIVE_COLORS     0x1000
#define STYLE_UNDERLINE_ACTIVE  0x2000

/* Style kinds, in the order of their numbers. */
#define STYLE_CHECKBOX      0
#define STYLE_COMBOBOX      1
#define STYLE_IMAGEBOX      2
#define STYLE_RADIOBUTTON   3
#define STYLE_TEXTBOX       4

typedef void (TreeViewStyleConfigureProc)(TreeViewCellStyle *stylePtr);
typedef void (TreeViewStyleGeometryProc)(TreeViewCell *cellPtr,
                                         TreeViewCellStyle *stylePtr);
typedef void (TreeViewStyleDrawProc)(TreeViewCell *cellPtr,
                                     Drawable drawable,
                                     TreeViewCellStyle *stylePtr, int x,
                                     int y);
typedef const char *(TreeViewStyleIdentifyProc)(TreeViewCell *cellPtr,
                                                TreeViewCellStyle *stylePtr,
                                                int x, int y);
typedef void (TreeViewStyleFreeProc)(TreeViewCellStyle *stylePtr);

struct TreeViewStyleClass {
    const char *className;
    const char *classKey;
    Kez_ConfigSpec *specs;
    TreeViewStyleConfigureProc *configProc;
    TreeViewStyleGeometryProc *geomProc;
    TreeViewStyleDrawProc *drawProc;
    TreeViewStyleIdentifyProc *identProc;
    TreeViewStyleFreeProc *freeProc;
};

/* The common part of every style; the kinds' fields live in the unit of
 * the styles, which allocates the larger record. */
struct TreeViewCellStyle {
    int refCount;
    unsigned int flags;
    const char *name;
    TreeViewStyleClass *classPtr;
    bool named;                 /* Still in the view's style table. */
    TreeView *viewPtr;
    bool userStyle;             /* In the view's user-style chain. */
    Tk_Cursor cursor;
    TreeViewIcon *icon;
    int gap;
    Kez_Font font;
    XColor *activeFg, *disabledFg, *highlightFg, *fg, *selectFg;
    Kez_Bg altBg, activeBg, disabledBg, highlightBg, normalBg, selectBg;
    GC activeGC, disabledGC, highlightGC, normalGC, selectGC;
    int justify, borderWidth;
    int relief, activeRelief;
};

struct TreeViewButton {
    XColor *fgColor;
    Kez_Bg bg;
    XColor *activeFgColor;
    Kez_Bg activeBg;
    GC normalGC, activeGC;
    int reqSize;
    int borderWidth;
    int openRelief, closeRelief;
    int width, height;
    TreeViewIcon **icons;
};

struct TreeViewLevel {
    int x;
    short iconWidth;
    short labelWidth;
};

/*
 * Tree node to entry: an open-addressed table of entry pointers with
 * linear probing, kept at most four fifths full (a successful probe
 * then reads under three slots on average); a slot's key is its entry's
 * node.  A view of 100,000 nodes holds 131,072 slots of one word, no
 * allocation per entry.  Iterators (giving the entries) last until the
 * next insertion or erasure.
 */
class TreeViewEntryTable {
public:
    class iterator {
    public:
        iterator(TreeViewEntry **p, TreeViewEntry **end) : p_(p), end_(end) { Skip(); }
        TreeViewEntry *operator*() const { return *p_; }
        iterator &operator++()
        {
            p_++;
            Skip();
            return *this;
        }
        bool operator==(const iterator &o) const { return p_ == o.p_; }
        bool operator!=(const iterator &o) const { return p_ != o.p_; }

    private:
        void Skip()
        {
            while (p_ != end_ && *p_ == nullptr) {
                p_++;
            }
        }
        TreeViewEntry **p_, **end_;
    };

    TreeViewEntryTable() = default;
    ~TreeViewEntryTable() { delete[] slots_; }
    TreeViewEntryTable(const TreeViewEntryTable &) = delete;
    TreeViewEntryTable &operator=(const TreeViewEntryTable &) = delete;

    iterator begin() { return iterator(slots_, slots_ + capacity_); }
    iterator end() { return iterator(slots_ + capacity_, slots_ + capacity_); }
    size_t size() const { return count_; }
    /* The entry of NODE, or null. */
    TreeViewEntry *find(const Kez_TreeNode *node) const
    {
        if (count_ == 0) {
            return nullptr;
        }
        for (size_t i = Home(node);; i = (i + 1) & (capacity_ - 1)) {
            if (slots_[i] == nullptr) {
                return nullptr;
            }
            if (NodeOf(slots_[i]) == node) {
                return slots_[i];
            }
        }
    }
    /* Adds ENTRYPTR, whose node has no entry yet. */
    void insert(TreeViewEntry *entryPtr)
    {
        if (!Holds(count_ + 1)) {
            Grow(MinCapacity(count_ + 1));
        }
        size_t i = Home(NodeOf(entryPtr));
        while (slots_[i] != nullptr) {
            i = (i + 1) & (capacity_ - 1);
        }
        slots_[i] = entryPtr;
        count_++;
    }
    /* Removes ENTRYPTR when it is in the table, moving later slots of the
     * probe run back so that no run has a hole. */
    void erase(TreeViewEntry *entryPtr)
    {
        if (count_ == 0) {
            return;
        }
        const size_t mask = capacity_ - 1;
        size_t i = Home(NodeOf(entryPtr));
        for (; slots_[i] != entryPtr; i = (i + 1) & mask) {
            if (slots_[i] == nullptr) {
                return;
            }
        }
        for (size_t j = (i + 1) & mask; slots_[j] != nullptr; j = (j + 1) & mask) {
            const size_t home = Home(NodeOf(slots_[j]));
            // Slot j may fill the hole at i unless its home lies in (i, j].
            if (((j - home) & mask) >= ((j - i) & mask)) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i] = nullptr;
        count_--;
    }
    void clear()
    {
        for (size_t i = 0; i < capacity_; i++) {
            slots_[i] = nullptr;
        }
        count_ = 0;
    }
    void reserve(size_t n)
    {
        if (!Holds(n)) {
            Grow(MinCapacity(n));
        }
    }

private:
    bool Holds(size_t n) const { return 5 * n <= 4 * capacity_; }
    static size_t MinCapacity(size_t n) { return (5 * n + 3) / 4; }
    static const Kez_TreeNode *NodeOf(const TreeViewEntry *entryPtr)
    {
        return entryPtr->node;
    }
    size_t Home(const Kez_TreeNode *node) const
    {
        // Fibonacci hashing of the address: its high bits spread well.
        const uint64_t h = static_cast<uint64_t>(
            reinterpret_cast<uintptr_t>(node)) * 0x9E3779B97F4A7C15ULL;
        return static_cast<size_t>(h >> (64 - log2_));
    }
    void Grow(size_t atLeast)
    {
        size_t capacity = 16;
        unsigned log2 = 4;
        while (capacity < atLeast) {
            capacity *= 2;
            log2++;
        }
        TreeViewEntry **old = slots_;
        const size_t oldCapacity = capacity_;
        slots_ = new TreeViewEntry *[capacity]();
        capacity_ = capacity;
        log2_ = log2;
        for (size_t i = 0; i < oldCapacity; i++) {
            if (old[i] != nullptr) {
                size_t j = Home(NodeOf(old[i]));
                while (slots_[j] != nullptr) {
                    j = (j + 1) & (capacity_ - 1);
                }
                slots_[j] = old[i];
            }
        }
        delete[] old;
    }
    TreeViewEntry **slots_ = nullptr;
    size_t capacity_ = 0;
    size_t count_ = 0;
    unsigned log2_ = 0;
};

struct TreeView {
    Tcl_Interp *interp;
    Tcl_Command cmdToken;
    Kez_Tree tree;
    char *treeName;
    Tk_Window tkwin;
    Display *display;
    TreeViewEntryTable *entryTable;
    std::unordered_map<Kez_TreeKey, TreeViewColumn *> *columnTable;
    std::vector<TreeViewColumn *> *columns;
    unsigned int flags;
    int inset;
    Kez_Font font;
    XColor *fgColor, *selFgColor;
    Kez_Bg altBg, activeBg, disabledBg, normalBg, selectBg;
    int borderWidth, relief, highlightWidth;
    XColor *highlightBgColor, *highlightColor;
    char *pathSep;
    char *trim;
    int lineWidth;
    Kez_Dashes dashes;
    XColor *lineColor;
    TreeViewButton button;
    unsigned int selFlags;
    int selectMode;
    TreeViewEntry *selAnchor, *selMark;
    Tcl_Obj *selectCmdObj;
    /* Selected entries in selection order, and each one's place. */
    std::list<TreeViewEntry *> *selection;
    std::unordered_map<TreeViewEntry *,
                       std::list<TreeViewEntry *>::iterator> *selectTable;
    int leader;
    Tk_Cursor cursor, resizeCursor;
    int reqWidth, reqHeight;
    GC selLineGC;
    GC lineGC;
    XColor *focusColor;
    Kez_Dashes focusDashes;
    GC focusGC;
    TreeViewEntry *activePtr, *focusPtr, *activeBtnPtr, *fromPtr;
    TreeViewCell *activeCellPtr, *focusCellPtr, *postPtr;
    int xScrollUnits, yScrollUnits;
    Tcl_Obj *xScrollCmdObj, *yScrollCmdObj;
    int scrollMode;
    int worldWidth, worldHeight;
    int xOffset, yOffset;
    short minHeight;
    short titleHeight;
    std::vector<TreeViewLevel> *levels;
    int scanAnchorX, scanAnchorY, scanX, scanY;
    std::unordered_map<std::string, TreeViewIcon *> *iconTable;
    std::unordered_map<std::string, Tcl_Obj *> *cachedObjTable;
    std::unordered_map<std::string, TreeViewCellStyle *> *styleTable;
    TreeViewColumnSlots *columnSlots;
    /* The cell being measured or drawn and its entry, which the style
     * procedures would otherwise find at the end of the entry's cells
     * (a walk as long as the view has columns); forgotten when the cell
     * is freed. */
    const TreeViewCell *hintCell;
    TreeViewEntry *hintEntry;
    /* The extras of the cells flagged CELL_HAS_EXTRA. */
    std::unordered_map<const TreeViewCell *, TreeViewCellExtra> *cellExtras;
    /* The built-in rule colour, which an entry without an extra record
     * has (one reference, taken with the first entry). */
    XColor *entryRuleColor;
    std::vector<TreeViewCellStyle *> *userStyles;
    TreeViewEntry *rootPtr;
    std::vector<TreeViewEntry *> *visible;
    std::vector<TreeViewEntry *> *flat;
    int treeColumnWidth;
    unsigned int buttonFlags;
    Tcl_Obj *openCmdObj, *closeCmdObj, *entryCmdObj;
    TreeViewIcon **icons;
    char *takeFocus;
    Kez_BindTable bindTable;
    TreeViewCellStyle *stylePtr;
    TreeViewColumn treeColumn;
    TreeViewColumn *activeColumnPtr, *activeTitlePtr, *resizeColumnPtr;
    long maxDepth;
    Tcl_Obj *sortCmdObj;
    int sortDecreasing, lastDecreasing;
    TreeViewColumn *sortMarkPtr;
    std::vector<TreeViewColumn *> *sortColumns;
    Tcl_Obj *iconVarObj, *textVarObj, *columnCmdObj;
    short ruleAnchor, ruleMark;
    /* Advances whenever an entry is destroyed: walks and sorts that ran a
     * script check it to learn that their entries may be gone. */
    unsigned long entryGeneration;
    /* Advances with every entry command run (open, close, invoke, find
     * -exec): a walk learns that a script may have changed anything. */
    unsigned long commandsRun;
    /* Advances whenever a label or an entry's parent changes: full names
     * made before are stale. */
    unsigned int nameGeneration;
    /* While the view's tree event handler runs the tree does not call it
     * again: a second handler notes the moves, sorts and relabels that
     * scripts run meanwhile make (node ids), and the first follows them
     * before it returns. */
    int inTreeHandler;
    bool missedOrder;
    std::vector<int64_t> *missedRelabels;
};

/* The entry of a cell of the view's. */
inline TreeViewEntry *CellEntryOf(const TreeView *viewPtr,
                                  const TreeViewCell *cellPtr)
{
    return (cellPtr == viewPtr->hintCell) ? viewPtr->hintEntry
                                          : CellEntry(cellPtr);
}

/* The column of a cell of the view's. */
inline TreeViewColumn *ColumnOfCell(const TreeView *viewPtr,
                                    const TreeViewCell *cellPtr)
{
    return viewPtr->columnSlots->columns[cellPtr->columnSlot];
}

inline TreeViewColumn *CellColumn(const TreeViewCell *cellPtr)
{
    return ColumnOfCell(CellView(cellPtr), cellPtr);
}

inline XColor *EntryRuleColor(const TreeViewEntry *entryPtr)
{
    return (entryPtr->extraPtr != nullptr) ? entryPtr->extraPtr->ruleColor
                                           : entryPtr->viewPtr->entryRuleColor;
}

/* The cell's extra, or null. */
inline const TreeViewCellExtra *FindCellExtra(const TreeViewCell *cellPtr)
{
    if ((cellPtr->flags & CELL_HAS_EXTRA) == 0) {
        return nullptr;
    }
    return &CellView(cellPtr)->cellExtras->find(cellPtr)->second;
}

inline TreeViewCellStyle *CellOwnStyle(const TreeViewCell *cellPtr)
{
    const TreeViewCellExtra *extraPtr = FindCellExtra(cellPtr);
    return (extraPtr != nullptr) ? extraPtr->stylePtr : nullptr;
}

inline Tk_Image CellImage(const TreeViewCell *cellPtr)
{
    const TreeViewCellExtra *extraPtr = FindCellExtra(cellPtr);
    return (extraPtr != nullptr) ? extraPtr->tkImage : nullptr;
}

/* The cell's extra, made when it has none. */
TreeViewCellExtra *KezTreeView_CellExtra(TreeViewCell *cellPtr);
/* Drops the cell's extra once it holds neither a style nor an image. */
void KezTreeView_TrimCellExtra(TreeViewCell *cellPtr);

/*
 * Hooks filled by the unit of the entry, button, tag and style operations
 * and the combo tree.  A null operation fails with a message.
 */
typedef int (TreeViewOpProc)(TreeView *viewPtr, Tcl_Interp *interp, int objc,
                             Tcl_Obj *const *objv);

struct TreeViewHooks {
    TreeViewOpProc *entryOp;
    TreeViewOpProc *buttonOp;
    TreeViewOpProc *tagOp;
    TreeViewOpProc *styleOp;
};

extern TreeViewHooks kezTreeViewHooks;
extern Kez_ConfigSpec kezTreeViewEntrySpecs[];
extern Kez_ConfigSpec kezTreeViewButtonSpecs[];

/* Services of the widget unit for the styles and the hooked operations. */
extern "C" void Kez_TreeView_EventuallyRedraw(TreeView *viewPtr);
/* Draw one entry's button or label at once, or schedule a full redraw
 * when the window does not show the current layout. */
extern "C" void Kez_TreeView_DisplayButton(TreeView *viewPtr,
                                           TreeViewEntry *entryPtr);
extern "C" void Kez_TreeView_DisplayLabel(TreeView *viewPtr,
                                          TreeViewEntry *entryPtr);
/* Draws one cell at once (or schedules a full redraw), and shows the
 * cell style's cursor while the cell is the active one. */
extern "C" void Kez_TreeView_DisplayCell(TreeView *viewPtr,
                                         TreeViewCell *cellPtr);
extern "C" TreeViewCell *Kez_TreeView_FindCell(TreeViewEntry *entryPtr,
                                               TreeViewColumn *columnPtr);
/* While a hold lasts (holds nest), destroyed entries stay allocated, marked
 * ENTRY_DELETED: an operation over many entries whose scripts may delete
 * any of them checks the flag, at no cost per entry (Tcl_Preserve of each
 * would search a list as long as the entries). */
void KezTreeView_HoldEntries(void);
void KezTreeView_ReleaseEntries(void);
TreeViewIcon *KezTreeView_GetIcon(TreeView *viewPtr, const char *name);
void KezTreeView_FreeIcon(TreeViewIcon *iconPtr);
int KezTreeView_GetEntry(Tcl_Interp *interp, TreeView *viewPtr,
                         Tcl_Obj *objPtr, TreeViewEntry **entryPtrPtr);
int KezTreeView_GetColumn(Tcl_Interp *interp, TreeView *viewPtr,
                          Tcl_Obj *objPtr, TreeViewColumn **columnPtrPtr);
int KezTreeView_GetCell(Tcl_Interp *interp, TreeView *viewPtr,
                        Tcl_Obj *objPtr, TreeViewCell **cellPtrPtr);
const char *KezTreeView_EntryLabel(TreeViewEntry *entryPtr);
int KezTreeView_IsSelected(TreeView *viewPtr, TreeViewEntry *entryPtr);
void KezTreeView_UpdateView(TreeView *viewPtr);
TreeViewCellStyle *KezTreeView_EffectiveStyle(TreeViewCell *cellPtr);

/* Services of the widget unit for the entry, button and tag operations. */
int KezTreeView_GetEntryOrNone(Tcl_Interp *interp, TreeView *viewPtr,
                               Tcl_Obj *objPtr, TreeViewEntry **entryPtrPtr);
/* Every entry of a reference, collected before any is acted on. */
int KezTreeView_GetEntries(Tcl_Interp *interp, TreeView *viewPtr,
                           Tcl_Obj *objPtr,
                           std::vector<TreeViewEntry *> *entries);
/* The rules of tags added by scripts (numbers, "@", special ids, "root"). */
int KezTreeView_CheckTag(Tcl_Interp *interp, TreeView *viewPtr,
                         Tcl_Obj *tagObj);
/* Option/value pairs applied one at a time; a script deleting the entry
 * or destroying the view ends them without an error. */
int KezTreeView_ConfigureEntry(Tcl_Interp *interp, TreeView *viewPtr,
                               TreeViewEntry *entryPtr, int objc,
                               Tcl_Obj *const *objv);
void KezTreeView_ConfigureButtons(TreeView *viewPtr);
bool KezTreeView_EntryIsHidden(TreeViewEntry *entryPtr);
/* FIRST strictly before LAST in the entries' traversal order. */
bool KezTreeView_IsBefore(TreeViewEntry *first, TreeViewEntry *last);
bool KezTreeView_RecurseSwitch(Tcl_Obj *objPtr);
/* Deletes a node of the view's tree, clearing its tags when they are the
 * view's own. */
void KezTreeView_DeleteNode(TreeView *viewPtr, Kez_TreeNode *node);
/* The view operations "index" and "invoke": their first argument is
 * objv[2]. */
int KezTreeView_IndexOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
                        Tcl_Obj *const *objv);
int KezTreeView_InvokeOp(TreeView *viewPtr, Tcl_Interp *interp, int objc,
                         Tcl_Obj *const *objv);

/* Services of the style unit. */
extern "C" TreeViewCellStyle *Kez_TreeView_CreateStyle(
    Tcl_Interp *interp, TreeView *viewPtr, int kind, const char *name,
    int objc, Tcl_Obj *const *objv);
void KezTreeView_ReleaseStyle(TreeViewCellStyle *stylePtr);
/* Removes the style's name from the view; cells holding it keep it. */
void KezTreeView_ForgetStyle(TreeViewCellStyle *stylePtr);
TreeViewCellStyle *KezTreeView_FindStyle(TreeView *viewPtr,
                                         const char *name);
/* The background the cell's style fills the cell with. */
Kez_Bg KezTreeView_CellBackground(TreeViewCell *cellPtr,
                                  TreeViewCellStyle *stylePtr);
/* Releases a cell's display value and image (an imagebox's). */
void KezTreeView_ClearCellValue(TreeViewCell *cellPtr);
Tcl_Obj *KezTreeView_FormatCell(TreeViewCellStyle *stylePtr,
                                TreeViewCell *cellPtr);

#endif /* KEZ_TREEVIEW_H */
