// kezDataTableTree.cpp --
//
// The data-table format "tree" (package kez_datatable_tree): exports rows
// as children of a tree node, each cell a value of its row's node under the
// column's label; imports the nodes of a subtree as rows, the path of node
// labels in the first columns and the node values in columns named after
// their keys.
//
// Both sides run scripts while this runs (table read and write traces and
// notifiers, tree traces and notify handlers), which may delete rows,
// columns, nodes or the tree itself.  The table is held, and the tree is
// reached again by name and its nodes by id after every call that may run
// a script.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kez.h"
#include "kezDataTable.h"
#include "kezDataTableFmt.h"
#include "kezMemoryFits.h"
#include "kezSwitch.h"
#include "kezTree.h"
#include "kezTreeCmd.h"

using kezfmt::SetResult;

namespace {

Kez_SwitchCustom rowIterSwitch = {kez_table_row_iter_switch_proc, nullptr, kez_table_row_iter_free_proc, nullptr};
Kez_SwitchCustom columnIterSwitch = {kez_table_column_iter_switch_proc, nullptr, kez_table_column_iter_free_proc,
                                     nullptr};
Kez_SwitchCustom nodeSwitch = {Kez_TreeNodeSwitchProc, nullptr, nullptr, nullptr};

// The tree named by the word, looked up again after scripts ran; NULL with
// a message once it is gone.
Kez_Tree TreeAgain(Tcl_Interp *interp, Tcl_Obj *nameObjPtr)
{
    Kez_Tree tree = Kez_Tree_GetFromObj(interp, nameObjPtr);
    if (tree == nullptr) {
        SetResult(interp, std::string("tree \"") + Tcl_GetString(nameObjPtr) + "\" was deleted");
    }
    return tree;
}

// ---------------------------------------------------------------------
// Export.

struct ExportSwitches {
    Kez_TableIterator columns;
    Kez_TreeNode *root;
    Kez_TableIterator rows;
};

Kez_SwitchSpec exportSwitches[] = {
    {KEZ_SWITCH_CUSTOM, "-columns", "columns", nullptr, offsetof(ExportSwitches, columns), 0, 0, &columnIterSwitch},
    {KEZ_SWITCH_CUSTOM, "-root", "node", nullptr, offsetof(ExportSwitches, root), 0, 0, &nodeSwitch},
    {KEZ_SWITCH_CUSTOM, "-rows", "rows", nullptr, offsetof(ExportSwitches, rows), 0, 0, &rowIterSwitch},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

int ExportTreeProc(Kez_Table *table, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    if (objc < 4) {
        SetResult(interp, std::string("wrong # arguments: should be \"") + Tcl_GetString(objv[0]) +
                              " export tree treeName ?switches?\"");
        return TCL_ERROR;
    }
    Kez_Tree tree = Kez_Tree_GetFromObj(interp, objv[3]);
    if (tree == nullptr) {
        return TCL_ERROR;
    }
    ExportSwitches sw = {};
    sw.root = Kez_Tree_RootNode(tree);
    rowIterSwitch.clientData = table;
    columnIterSwitch.clientData = table;
    nodeSwitch.clientData = tree;
    kez_table_iterate_all_rows(table, &sw.rows);
    kez_table_iterate_all_columns(table, &sw.columns);
    kezfmt::SwitchFree freer{exportSwitches, &sw};
    if (Kez_ParseSwitches(interp, exportSwitches, objc - 4, objv + 4, &sw, 0) < 0) {
        return TCL_ERROR;
    }
    kezfmt::TableHold hold(table);
    std::vector<Kez_TableRow *> rows = kezfmt::CollectRows(&sw.rows);
    std::vector<Kez_TableColumn *> cols = kezfmt::CollectColumns(&sw.columns);
    long rootId = Kez_Tree_NodeId(sw.root);
    for (Kez_TableRow *r : rows) {
        if (kez_table_header_deleted(r)) {
            continue;
        }
        tree = TreeAgain(interp, objv[3]);
        if (tree == nullptr) {
            return TCL_ERROR;
        }
        Kez_TreeNode *root = Kez_Tree_GetNodeFromIndex(tree, rootId);
        if (root == nullptr) {
            SetResult(interp, "the root node was deleted during the export");
            return TCL_ERROR;
        }
        const char *label = (r->label != nullptr) ? r->label : "";
        Kez_TreeNode *node = Kez_Tree_FindChild(root, label);
        if (node == nullptr) {
            // A notify handler may delete the new node at once: the row
            // then has no node.
            node = Kez_Tree_CreateNode(tree, root, label, -1);
            if (node == nullptr || Kez_Tree_NodeDeleted(node)) {
                continue;
            }
        }
        long nodeId = Kez_Tree_NodeId(node);
        for (Kez_TableColumn *c : cols) {
            if (kez_table_header_deleted(c)) {
                continue;
            }
            Tcl_Obj *objPtr = kez_table_get_obj(table, r, c);
            if (objPtr != nullptr) {
                Tcl_IncrRefCount(objPtr);
            }
            std::string key = (c->label != nullptr) ? c->label : "";
            tree = TreeAgain(interp, objv[3]);
            node = (tree != nullptr) ? Kez_Tree_GetNodeFromIndex(tree, nodeId) : nullptr;
            int result = TCL_OK;
            if (tree == nullptr) {
                result = TCL_ERROR;
            } else if (node == nullptr || kez_table_header_deleted(r)) {
                // Its row or node went away under a script: nothing to set.
            } else if (objPtr != nullptr) {
                result = Kez_Tree_SetValue(interp, tree, node, key.c_str(), objPtr);
            } else if (Kez_Tree_ValueExists(tree, node, key.c_str())) {
                result = Kez_Tree_UnsetValue(interp, tree, node, key.c_str());
            }
            if (objPtr != nullptr) {
                Tcl_DecrRefCount(objPtr);
            }
            if (result != TCL_OK) {
                return TCL_ERROR;
            }
        }
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

// ---------------------------------------------------------------------
// Import.

constexpr int kInodes = 0x1;

struct ImportSwitches {
    long depth;
    int flags;
    Kez_TreeNode *root;
};

Kez_SwitchSpec importSwitches[] = {
    {KEZ_SWITCH_LONG_NNEG, "-depth", "number", nullptr, offsetof(ImportSwitches, depth), 0, 0, nullptr},
    {KEZ_SWITCH_BOOLEAN, "-inodes", "bool", nullptr, offsetof(ImportSwitches, flags), 0, kInodes, nullptr},
    {KEZ_SWITCH_CUSTOM, "-root", "node", nullptr, offsetof(ImportSwitches, root), 0, 0, &nodeSwitch},
    {KEZ_SWITCH_END, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
};

// One node taken, as it was before any script ran.  Its path is reached
// through its parent (taken before it in the walk), so that a chain d
// deep is held in memory linear in d rather than in d * d labels.
struct TakenNode {
    long id;
    long parent;        // Index of the parent in the taken nodes, or -1.
    long depth;         // Relative to the root.
    bool labelled;      // Whether the node had a label.
    std::string label;
};

// What an import appended, taken back when memory runs out part-way so
// that the table is as it was.  Other failures keep what was done before
// them, as in every import.
struct ImportUndo {
    Kez_Table *table;
    std::vector<Kez_TableRow *> rows;
    std::vector<Kez_TableColumn *> columns;
    size_t numNodes;

    // Takes everything back and says that the rows could not be had.
    int OutOfMemory(Tcl_Interp *interp)
    {
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
            if (!kez_table_header_deleted(*it)) {
                kez_table_delete_row(table, *it);
            }
        }
        for (auto it = columns.rbegin(); it != columns.rend(); ++it) {
            if (!kez_table_header_deleted(*it)) {
                kez_table_delete_column(table, *it);
            }
        }
        SetResult(interp, "can't extend table by " + std::to_string(numNodes) + " rows: out of memory.");
        return TCL_ERROR;
    }
};

// The column labelled LABEL, made at the end when there is none (and
// noted in UNDO): false with a message on failure.  *COLPTR is NULL when a
// notifier deleted the new column at once; nothing is stored then.
bool ColumnByLabel(Tcl_Interp *interp, Kez_Table *table, const char *label, Kez_TableColumn **colPtr,
                   ImportUndo *undo)
{
    Kez_TableColumn *col = kez_table_get_column_by_label(table, label);
    if (col == nullptr) {
        col = kez_table_create_column(interp, table, label);
        if (col == nullptr) {
            return false;
        }
        undo->columns.push_back(col);
    }
    *colPtr = kez_table_header_deleted(col) ? nullptr : col;
    return true;
}

// The nodes after ROOT in the depth-first walk, down to DEPTH levels below
// it (0: all); *MAXDEPTHPTR is the deepest level taken.
std::vector<TakenNode> TakeNodes(Kez_TreeNode *root, long depth, long *maxDepthPtr)
{
    int64_t rootDepth = Kez_Tree_NodeDepth(root);
    std::vector<TakenNode> nodes;
    // lastAt[d - 1]: the index of the last node taken at level d, the
    // parent of the next node at level d + 1 (the walk is depth-first).
    std::vector<long> lastAt;
    long maxDepth = 0;
    for (Kez_TreeNode *n = Kez_Tree_NextNode(root, root); n != nullptr; n = Kez_Tree_NextNode(root, n)) {
        int64_t d = Kez_Tree_NodeDepth(n) - rootDepth;
        if (depth > 0 && d > depth) {
            continue;
        }
        TakenNode t;
        t.id = static_cast<long>(Kez_Tree_NodeId(n));
        t.depth = static_cast<long>(d);
        t.parent = (d > 1) ? lastAt[static_cast<size_t>(d - 2)] : -1;
        const char *label = Kez_Tree_NodeLabel(n);
        t.labelled = label != nullptr;
        if (label != nullptr) {
            t.label = label;
        }
        lastAt.resize(static_cast<size_t>(d));
        lastAt[static_cast<size_t>(d - 1)] = static_cast<long>(nodes.size());
        maxDepth = std::max(maxDepth, t.depth);
        nodes.push_back(std::move(t));
    }
    *maxDepthPtr = maxDepth;
    return nodes;
}

// Whether the rows of N nodes and their path cells, MAXDEPTH columns over
// all rows, can be had at all: a chain d deep asks for d * d cells, which
// past the machine's memory would end the process part-way.
bool ImportFits(Kez_Table *table, size_t n, long maxDepth)
{
    constexpr uint64_t ROW_BYTES = sizeof(Kez_TableRow) + sizeof(Kez_TableHeader *) + 64;
    unsigned __int128 rows = static_cast<uint64_t>(kez_table_num_rows(table)) + n;
    unsigned __int128 cols = static_cast<uint64_t>(std::max<long>(kez_table_num_columns(table), maxDepth));
    return kezmem::Fits(rows * cols * sizeof(Kez_TableValue) + static_cast<unsigned __int128>(n) * ROW_BYTES);
}

int ImportTreeProc(Kez_Table *table, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    if (objc < 4) {
        SetResult(interp, std::string("wrong # arguments: should be \"") + Tcl_GetString(objv[0]) +
                              " import tree treeName ?switches?\"");
        return TCL_ERROR;
    }
    Kez_Tree tree = Kez_Tree_GetFromObj(interp, objv[3]);
    if (tree == nullptr) {
        return TCL_ERROR;
    }
    ImportSwitches sw = {};
    sw.root = Kez_Tree_RootNode(tree);
    nodeSwitch.clientData = tree;
    kezfmt::SwitchFree freer{importSwitches, &sw};
    if (Kez_ParseSwitches(interp, importSwitches, objc - 4, objv + 4, &sw, 0) < 0) {
        return TCL_ERROR;
    }
    long maxDepth;
    std::vector<TakenNode> nodes = TakeNodes(sw.root, sw.depth, &maxDepth);
    ImportUndo undo{table, {}, {}, nodes.size()};
    if (!ImportFits(table, nodes.size(), maxDepth)) {
        return undo.OutOfMemory(interp);
    }
    kezfmt::TableHold hold(table);

    // Structure: one row per node, the labels of its path by position.
    std::vector<Kez_TableRow *> &rows = undo.rows;
    rows.reserve(nodes.size());
    std::vector<long> path;
    for (const TakenNode &t : nodes) {
        long d = t.depth;
        long numColumns = kez_table_num_columns(table);
        if (numColumns < d) {
            size_t first = undo.columns.size();
            undo.columns.resize(first + static_cast<size_t>(d - numColumns));
            if (kez_table_extend_columns(interp, table, d - numColumns, undo.columns.data() + first) != TCL_OK) {
                undo.columns.resize(first);
                return undo.OutOfMemory(interp);
            }
        }
        Kez_TableRow *row[1];
        if (kez_table_extend_rows(interp, table, 1, row) != TCL_OK) {
            return undo.OutOfMemory(interp);
        }
        rows.push_back(row[0]);
        path.resize(static_cast<size_t>(d));
        long at = static_cast<long>(&t - nodes.data());
        for (long k = d - 1; k >= 0; k--, at = nodes[static_cast<size_t>(at)].parent) {
            path[static_cast<size_t>(k)] = at;
        }
        for (long k = 0; k < d; k++) {
            Kez_TableColumn *col = kez_table_get_column_by_index(table, k);
            const TakenNode &a = nodes[static_cast<size_t>(path[static_cast<size_t>(k)])];
            // A node without a label leaves its cell empty.
            if (col == nullptr || !a.labelled || kez_table_header_deleted(row[0])) {
                continue;
            }
            if (!kezfmt::MakeCells(table, col)) {
                return undo.OutOfMemory(interp);
            }
            if (kez_table_set_string_rep(interp, table, row[0], col, a.label.data(),
                                         static_cast<long>(a.label.size())) != TCL_OK) {
                return TCL_ERROR;
            }
        }
        if (sw.flags & kInodes) {
            Kez_TableColumn *col;
            if (!ColumnByLabel(interp, table, "inode", &col, &undo)) {
                return TCL_ERROR;
            }
            if (col != nullptr && !kezfmt::MakeCells(table, col)) {
                return undo.OutOfMemory(interp);
            }
            if (col != nullptr && !kez_table_header_deleted(row[0])) {
                // The setter copies the text; the id object is ours to free.
                Tcl_Obj *idObjPtr = Tcl_NewWideIntObj(t.id);
                Tcl_IncrRefCount(idObjPtr);
                int result = kez_table_set_obj(interp, table, row[0], col, idObjPtr);
                Tcl_DecrRefCount(idObjPtr);
                if (result != TCL_OK) {
                    return TCL_ERROR;
                }
            }
        }
    }

    // Values: the k-th node fills the k-th row made above.
    for (size_t k = 0; k < nodes.size(); k++) {
        tree = TreeAgain(interp, objv[3]);
        if (tree == nullptr) {
            return TCL_ERROR;
        }
        Kez_TreeNode *node = Kez_Tree_GetNodeFromIndex(tree, nodes[k].id);
        if (node == nullptr || kez_table_header_deleted(rows[k])) {
            continue;
        }
        std::vector<std::string> keys;
        Kez_TreeKeyCursor cursor;
        for (Kez_TreeKey key = Kez_Tree_FirstKey(tree, node, &cursor); key != nullptr;
             key = Kez_Tree_NextKey(tree, &cursor)) {
            keys.emplace_back(key);
        }
        // Values are read first (read traces run), then stored.
        std::vector<Tcl_Obj *> values;
        for (const std::string &key : keys) {
            Tcl_Obj *objPtr = nullptr;
            tree = TreeAgain(interp, objv[3]);
            node = (tree != nullptr) ? Kez_Tree_GetNodeFromIndex(tree, nodes[k].id) : nullptr;
            if (node == nullptr || Kez_Tree_GetValue(interp, tree, node, key.c_str(), &objPtr) != TCL_OK) {
                objPtr = nullptr;
                Tcl_ResetResult(interp);
            }
            if (objPtr != nullptr) {
                Tcl_IncrRefCount(objPtr);
            }
            values.push_back(objPtr);
        }
        int result = TCL_OK;
        bool outOfMemory = false;
        for (size_t i = 0; i < keys.size(); i++) {
            if (result != TCL_OK || values[i] == nullptr || kez_table_header_deleted(rows[k])) {
                continue;
            }
            Kez_TableColumn *col;
            if (!ColumnByLabel(interp, table, keys[i].c_str(), &col, &undo)) {
                result = TCL_ERROR;
            } else if (col != nullptr && !kezfmt::MakeCells(table, col)) {
                outOfMemory = true;
                result = TCL_ERROR;
            } else if (col != nullptr && !kez_table_header_deleted(rows[k]) &&
                       kez_table_set_obj(interp, table, rows[k], col, values[i]) != TCL_OK) {
                result = TCL_ERROR;
            }
        }
        for (Tcl_Obj *objPtr : values) {
            if (objPtr != nullptr) {
                Tcl_DecrRefCount(objPtr);
            }
        }
        if (outOfMemory) {
            return undo.OutOfMemory(interp);
        }
        if (result != TCL_OK) {
            return TCL_ERROR;
        }
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

} // namespace

extern "C" int kez_table_tree_init(Tcl_Interp *interp)
{
    if (Tcl_PkgRequire(interp, "kez_tcl", KEZ_VERSION, 1) == nullptr) {
        return TCL_ERROR;
    }
    if (Tcl_PkgProvide(interp, "kez_datatable_tree", KEZ_VERSION) != TCL_OK) {
        return TCL_ERROR;
    }
    return kez_table_register_format(interp, "tree", ImportTreeProc, ExportTreeProc);
}

extern "C" int kez_table_tree_safe_init(Tcl_Interp *interp)
{
    return kez_table_tree_init(interp);
}
