// The tree object through its C interface: building a tree, setting two
// values on every node, finding every node by label, a depth-first walk,
// dump and restore, each in nanoseconds per node, and the bytes per node
// the process's peak memory grows by for the tree with its values.  Two
// shapes: wide (1000 parents, the rest of the nodes shared out among them)
// and a deep chain, at 10^5, 10^6 and 10^7 nodes.  Each case runs in a
// process of its own so that its peak memory is its own.  No peer yet: the
// comparison with another tree library comes with the tree command.
//
// A chain's dump is quadratic by its format (every record carries the
// labels of its whole path), so chains are dumped and restored at 10^4
// nodes only.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kez.h"
#include "kezTree.h"

namespace {

using Clock = std::chrono::steady_clock;

double NsPerNode(Clock::time_point start, long n)
{
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(n);
}

long PeakKilobytes()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int CountProc(Kez_TreeNode *, ClientData clientData, int)
{
    (*static_cast<long *>(clientData))++;
    return TCL_OK;
}

constexpr long kChainDumpNodes = 10000;

void RunCase(long numNodes, bool chain)
{
    Tcl_FindExecutable(nullptr);
    Tcl_Interp *interp = Tcl_CreateInterp();
    if (Kez_TclInit(interp) != TCL_OK) {
        fprintf(stderr, "tree bench: %s\n", Tcl_GetStringResult(interp));
        exit(1);
    }
    Kez_Tree tree = Kez_Tree_Open(interp, nullptr, KEZ_TREE_CREATE);
    Kez_TreeNode *root = Kez_Tree_RootNode(tree);
    const long width = 1000;
    const long perParent = (numNodes - width) / width;
    std::vector<std::string> labels;
    for (long i = 0; i < std::max(width, perParent); i++) {
        labels.push_back("n" + std::to_string(i));
    }
    const long base = PeakKilobytes();

    Clock::time_point start = Clock::now();
    long made = 0;
    if (chain) {
        Kez_TreeNode *node = root;
        for (; made < numNodes; made++) {
            node = Kez_Tree_CreateNode(tree, node, "link", -1);
        }
    } else {
        std::vector<Kez_TreeNode *> parents;
        for (long i = 0; i < width; i++, made++) {
            parents.push_back(Kez_Tree_CreateNode(tree, root, labels[i].c_str(), -1));
        }
        for (Kez_TreeNode *parent : parents) {
            for (long j = 0; j < perParent; j++, made++) {
                Kez_Tree_CreateNode(tree, parent, labels[j].c_str(), -1);
            }
        }
    }
    const double buildNs = NsPerNode(start, made);

    Tcl_Obj *one = Tcl_NewIntObj(1);
    Tcl_Obj *text = Tcl_NewStringObj("some text", -1);
    Tcl_IncrRefCount(one);
    Tcl_IncrRefCount(text);
    Kez_TreeKey keyA = Kez_Tree_GetKey(tree, "a");
    Kez_TreeKey keyB = Kez_Tree_GetKey(tree, "b");
    start = Clock::now();
    for (Kez_TreeNode *n = root; n != nullptr; n = Kez_Tree_NextNode(root, n)) {
        Kez_Tree_SetValueByKey(nullptr, tree, n, keyA, one);
        Kez_Tree_SetValueByKey(nullptr, tree, n, keyB, text);
    }
    const double valuesNs = NsPerNode(start, made);
    const double bytesPerNode = static_cast<double>(PeakKilobytes() - base) * 1024.0 / static_cast<double>(made);

    start = Clock::now();
    long found = 0;
    for (Kez_TreeNode *n = Kez_Tree_NextNode(root, root); n != nullptr; n = Kez_Tree_NextNode(root, n)) {
        found += Kez_Tree_FindChild(n->parent, n->label) != nullptr;
    }
    const double findNs = NsPerNode(start, made);

    start = Clock::now();
    long visited = 0;
    Kez_Tree_ApplyDFS(root, CountProc, &visited, KEZ_TREE_PREORDER);
    const double walkNs = NsPerNode(start, made);

    Kez_TreeNode *dumpRoot = root;
    long dumped = made + 1;
    if (chain && made > kChainDumpNodes) {
        dumpRoot = Kez_Tree_GetNodeFromIndex(tree, made - kChainDumpNodes);
        dumped = kChainDumpNodes + 1;
    }
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    start = Clock::now();
    Kez_Tree_Dump(tree, dumpRoot, &ds);
    const double dumpNs = NsPerNode(start, dumped);

    Kez_Tree copy = Kez_Tree_Open(interp, nullptr, KEZ_TREE_CREATE);
    start = Clock::now();
    int result = Kez_Tree_Restore(interp, copy, Kez_Tree_RootNode(copy), Tcl_DStringValue(&ds), 0);
    const double restoreNs = NsPerNode(start, dumped);
    if (result != TCL_OK || Kez_Tree_Size(Kez_Tree_RootNode(copy)) != dumped || found != made ||
        visited != made + 1) {
        fprintf(stderr, "tree bench: wrong result (%s)\n", Tcl_GetStringResult(interp));
        exit(1);
    }
    char name[64];
    snprintf(name, sizeof(name), "tree %s 10^%d", chain ? "chain" : "wide",
             static_cast<int>(std::to_string(numNodes).size() - 1));
    printf("%s: ours build %.0f, two values %.0f, find %.0f, walk %.0f ns/node; "
           "dump %.0f, restore %.0f ns/node (%ld nodes); %.0f bytes/node\n",
           name, buildNs, valuesNs, findNs, walkNs, dumpNs, restoreNs, dumped, bytesPerNode);
    fflush(stdout);
    _exit(0);   // The process ends: no need to free a big tree one node at a time.
}

// ---- The floor of the script-driven steps ---------------------------------
//
// "tree_bench --floor N ?REPEAT?" runs the script loops of bench/tree.tcl with an
// empty C command in place of the tree's (one that only returns a new
// integer, as insert returns an id) and a walk that only calls the
// visiting procedure once per node from C, and prints their milliseconds
// in the order build, set, walk (each the best of REPEAT runs).  No tree command can do these steps in
// less time: it is the cost of the script's own loop, word substitution,
// command dispatch and result objects.

int NopCmd(ClientData clientData, Tcl_Interp *interp, int, Tcl_Obj *const *)
{
    long *counterPtr = static_cast<long *>(clientData);
    Tcl_SetObjResult(interp, Tcl_NewLongObj((*counterPtr)++));
    return TCL_OK;
}

// nopwalk N PROC: calls PROC with each of the ids 0 .. N-1.
int NopWalkCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    long n;
    if (objc != 3 || Tcl_GetLongFromObj(interp, objv[1], &n) != TCL_OK) {
        return TCL_ERROR;
    }
    for (long i = 0; i < n; i++) {
        Tcl_Obj *words[2] = {objv[2], Tcl_NewWideIntObj(i)};
        Tcl_IncrRefCount(words[1]);
        int result = Tcl_EvalObjv(interp, 2, words, TCL_EVAL_GLOBAL);
        Tcl_DecrRefCount(words[1]);
        if (result != TCL_OK) {
            return result;
        }
    }
    return TCL_OK;
}

const char kFloorScript[] = R"TCL(
proc ms {script} {
    set t [clock microseconds]
    uplevel 1 $script
    return [expr {([clock microseconds] - $t) / 1000.0}]
}
proc best {var time} {
    upvar 1 $var b
    if {![info exists b] || $time < $b} {
        set b $time
    }
}
for {set r 0} {$r < $repeat} {incr r} {
    best build [ms {
        for {set i 0} {$i < $n} {incr i} {
            set p [nop 0 -label n$i]
            for {set j 0} {$j < $n} {incr j} {
                nop $p -label n${i}_$j
            }
        }
    }]
}
set ids {}
for {set i 0} {$i <= $n * ($n + 1)} {incr i} {
    lappend ids $i
}
proc visit id {incr ::count}
for {set r 0} {$r < $repeat} {incr r} {
    best set [ms {
        foreach id $ids {
            nop $id a 1 b 2
        }
    }]
    set count 0
    best walk [ms {nopwalk [llength $ids] visit}]
}
puts [format "%.1f %.1f %.1f" $build $set $walk]
)TCL";

int RunFloor(long n, long repeat)
{
    Tcl_FindExecutable(nullptr);
    Tcl_Interp *interp = Tcl_CreateInterp();
    long counter = 0;
    Tcl_CreateObjCommand(interp, "nop", NopCmd, &counter, nullptr);
    Tcl_CreateObjCommand(interp, "nopwalk", NopWalkCmd, nullptr, nullptr);
    Tcl_SetVar2Ex(interp, "n", nullptr, Tcl_NewLongObj(n), 0);
    Tcl_SetVar2Ex(interp, "repeat", nullptr, Tcl_NewLongObj(repeat), 0);
    if (Tcl_Eval(interp, kFloorScript) != TCL_OK) {
        fprintf(stderr, "tree bench floor: %s\n", Tcl_GetStringResult(interp));
        return 1;
    }
    fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 2 && strcmp(argv[1], "--floor") == 0) {
        return RunFloor(atol(argv[2]), (argc > 3) ? std::max(1L, atol(argv[3])) : 1);
    }
    std::vector<long> sizes = {100000, 1000000, 10000000};
    if (argc > 1) {
        sizes = {atol(argv[1])};
    }
    int status = 0;
    for (long n : sizes) {
        for (bool chain : {false, true}) {
            pid_t pid = fork();
            if (pid == 0) {
                RunCase(n, chain);
            }
            int childStatus;
            waitpid(pid, &childStatus, 0);
            if (!WIFEXITED(childStatus) || WEXITSTATUS(childStatus) != 0) {
                status = 1;
            }
        }
    }
    return status;
}
