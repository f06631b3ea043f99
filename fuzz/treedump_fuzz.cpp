// Restores arbitrary text into a small tree (the first byte picks the
// restore flags), then dumps that tree, restores the dump into a fresh tree
// and dumps again: a dump must always restore, and to the same text (tag
// lists compared as sets, since their order follows each tag table).  A
// key that reads as name(element) restores as an array element by design,
// so dumps holding one are only required to restore.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kezFuzz.h"
#include "kezTree.h"

namespace {

std::string DumpOf(Kez_Tree tree)
{
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    Kez_Tree_Dump(tree, Kez_Tree_RootNode(tree), &ds);
    std::string text(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
    Tcl_DStringFree(&ds);
    return text;
}

bool IsArrayKey(const std::string &key)
{
    return !key.empty() && key.back() == ')' && key.find(' ') == std::string::npos &&
           key.find('(') != std::string::npos;
}

// The dump with each record's tag list sorted; *ARRAYKEYPTR tells whether
// some value key reads as an array element.
std::string Canonical(Tcl_Interp *interp, const std::string &text, bool *arrayKeyPtr)
{
    *arrayKeyPtr = false;
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        // Records end at a line end where the text is complete.
        size_t end = start;
        std::string record;
        do {
            size_t nl = text.find('\n', end);
            if (nl == std::string::npos) {
                nl = text.size();
            }
            record = text.substr(start, nl - start);
            end = nl + 1;
        } while (!Tcl_CommandComplete(record.c_str()) && end < text.size());
        Tcl_Obj *recObj = Tcl_NewStringObj(record.c_str(), -1);
        Tcl_IncrRefCount(recObj);
        int n;
        Tcl_Obj **elems;
        if (Tcl_ListObjGetElements(interp, recObj, &n, &elems) != TCL_OK || n != 5) {
            fprintf(stderr, "bad dump record: %s\n", record.c_str());
            abort();
        }
        int numValues;
        Tcl_Obj **values;
        Tcl_ListObjGetElements(interp, elems[3], &numValues, &values);
        for (int i = 0; i < numValues; i += 2) {
            *arrayKeyPtr |= IsArrayKey(Tcl_GetString(values[i]));
        }
        int numTags;
        Tcl_Obj **tags;
        Tcl_ListObjGetElements(interp, elems[4], &numTags, &tags);
        std::vector<std::string> sorted;
        for (int i = 0; i < numTags; i++) {
            sorted.push_back(Tcl_GetString(tags[i]));
        }
        std::sort(sorted.begin(), sorted.end());
        for (int i = 0; i < 4; i++) {
            out += Tcl_GetString(elems[i]);
            out += '\x01';
        }
        for (const std::string &t : sorted) {
            out += t;
            out += '\x02';
        }
        out += '\n';
        Tcl_DecrRefCount(recObj);
        start = end;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    Tcl_Interp *interp = KezFuzzInterp();
    if (size == 0) {
        return 0;
    }
    const unsigned int flags = data[0] & (KEZ_TREE_RESTORE_NO_TAGS | KEZ_TREE_RESTORE_OVERWRITE);
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);

    Kez_Tree first = Kez_Tree_Open(interp, nullptr, KEZ_TREE_CREATE);
    Kez_TreeNode *sub = Kez_Tree_CreateNode(first, Kez_Tree_RootNode(first), "sub", -1);
    Kez_Tree_CreateNodeWithId(first, sub, "taken", 3, -1);
    Kez_Tree_Restore(interp, first, (data[0] & 4) ? sub : Kez_Tree_RootNode(first), text.c_str(), flags);
    Tcl_ResetResult(interp);
    const std::string dump1 = DumpOf(first);
    Kez_Tree_Close(first);

    Kez_Tree second = Kez_Tree_Open(interp, nullptr, KEZ_TREE_CREATE);
    if (Kez_Tree_Restore(interp, second, Kez_Tree_RootNode(second), dump1.c_str(), 0) != TCL_OK) {
        fprintf(stderr, "a dump does not restore: %s\n%s\n", Tcl_GetStringResult(interp), dump1.c_str());
        abort();
    }
    const std::string dump2 = DumpOf(second);
    Kez_Tree_Close(second);
    bool arrayKey1, arrayKey2;
    const std::string canonical1 = Canonical(interp, dump1, &arrayKey1);
    const std::string canonical2 = Canonical(interp, dump2, &arrayKey2);
    if (!arrayKey1 && canonical1 != canonical2) {
        fprintf(stderr, "restored dump differs:\n%s\n---\n%s\n", dump1.c_str(), dump2.c_str());
        abort();
    }
    return 0;
}
