// A client that reads a vector's extremes on every notification, as a plot
// element does: each change is made by a script command on a vector of 10^6
// doubles in notify-always mode, and every client's change procedure reads
// the vector through its token (Kez_GetVectorById) and takes min and max.
// The peer is numpy making the same change to an array of the same values
// and computing min and max once per client.  Prints one "name: ours X us,
// peer Y us, ratio Z" line per case (per change; ratio below 1: ours is
// faster).

#include <benchmark/benchmark.h>
#include <tcl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kez.h"
#include "kezVector.h"

namespace {

constexpr int kLength = 1000000;

using Clock = std::chrono::steady_clock;

struct Client {
    Tcl_Interp *interp;
    Kez_VectorId id;
    double sum = 0.0;
};

void
ChangedProc(Tcl_Interp *, ClientData clientData, int kind)
{
    auto *c = static_cast<Client *>(clientData);
    Kez_Vector *v;
    if (kind == KEZ_VECTOR_NOTIFY_UPDATE &&
        Kez_GetVectorById(c->interp, c->id, &v) == TCL_OK) {
        c->sum += v->min + v->max;
        benchmark::DoNotOptimize(c->sum);
    }
}

struct Case {
    const char *name;
    const char *script;     // One change (run COUNT times).
    int clients;
    int count;
    const char *peer;       // The same change in numpy (a, n, v given).
    const char *mode = "always";
    const char *prep = "";  // Run once after the setup.
};

const Case cases[] = {
    {"append one value", "x append 0.25", 1, 2000,
     "a[n] = v; n += 1; b = a[:n]; r = (b.min(), b.max())"},
    {"value set ++end", "x value set ++end 0.75", 1, 2000,
     "a[n] = v; n += 1; b = a[:n]; r = (b.min(), b.max())"},
    {"set element (++end)", "set x(++end) 0.5", 1, 2000,
     "a[n] = v; n += 1; b = a[:n]; r = (b.min(), b.max())"},
    {"notify now, no change", "x notify now", 1, 2000,
     "b = a[:n]; r = (b.min(), b.max())"},
    // The operation's index range is the one element (the clients see its
    // extremes); notify now reads the whole again.
    {"set one element", "x value set 17 0.5", 1, 2000,
     "a[17] = v; r = (a[17:18].min(), a[17:18].max())"},
    {"set one element, read all", "x value set 17 0.5; x notify now", 1, 300,
     "a[17] = v; b = a[:n]; r = (b.min(), b.max())", "whenidle"},
    {"set one element, read all, 4 clients", "x value set 17 0.5; x notify now", 4,
     300, "a[17] = v; b = a[:n]\nfor k in range(4): r = (b.min(), b.max())",
     "whenidle"},
    // A list of 10^6 doubles (the vector's own values) stored by set or
    // append; numpy reads the same Python list of floats.  From an empty
    // vector the storage is new each time, as when a plot is created.
    {"set 1e6 list, empty vector", "x length 0; x set $::L", 1, 20,
     "a = np.array(L); r = (a.min(), a.max())", "always", "set ::L [x values]"},
    {"set 1e6 list, vector that long", "x set $::L", 1, 20,
     "a[:n] = L; b = a[:n]; r = (b.min(), b.max())", "always",
     "set ::L [x values]"},
    {"append 1e6 list, empty vector", "x length 0; x append $::L", 1, 20,
     "a = np.array(L); r = (a.min(), a.max())", "always", "set ::L [x values]"},
};

// Runs of each side of a case (the best counts): three, and two in the
// quick mode of a full run (KEZ_BENCH_QUICK, set by bench/run.sh).
int
Runs()
{
    return getenv("KEZ_BENCH_QUICK") != nullptr ? 2 : 3;
}

// Microseconds per change of ours, best of Runs() runs.
double
Ours(Tcl_Interp *interp, const Case &k)
{
    double best = 1e300;
    for (int run = 0; run < Runs(); run++) {
        std::string setup = "catch {kez::vector destroy x}; kez::vector create x;"
                            " x length 1000000; x random 7; x notify ";
        Tcl_Eval(interp, (setup + k.mode).c_str());
        Tcl_Eval(interp, k.prep);
        Client clients[4];
        for (int i = 0; i < k.clients; i++) {
            clients[i].interp = interp;
            clients[i].id = Kez_AllocVectorId(interp, "x");
            Kez_SetVectorChangedProc(clients[i].id, ChangedProc, &clients[i]);
        }
        Tcl_Obj *script = Tcl_NewStringObj(k.script, -1);
        Tcl_IncrRefCount(script);
        Tcl_EvalObjEx(interp, script, 0);  // Compiled, and read once.
        Clock::time_point start = Clock::now();
        for (int i = 0; i < k.count; i++) {
            if (Tcl_EvalObjEx(interp, script, 0) != TCL_OK) {
                fprintf(stderr, "vector bench: %s\n", Tcl_GetStringResult(interp));
                exit(1);
            }
        }
        double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
                    k.count;
        best = std::min(best, us);
        Tcl_DecrRefCount(script);
        for (int i = 0; i < k.clients; i++) {
            Kez_FreeVectorId(clients[i].id);
        }
    }
    return best;
}

// Microseconds per change of numpy, best of Runs() runs; negative when
// numpy can't be run.
double
Peer(const Case &k)
{
    std::string program =
        "import time\n"
        "import numpy as np\n"
        "best = float('inf')\n"
        "for run in range(" + std::to_string(Runs()) + "):\n"
        "    a = np.empty(" + std::to_string(kLength + 3 * 2000 + 10) + ")\n"
        "    n = " + std::to_string(kLength) + "\n"
        "    a[:n] = np.random.default_rng(7).random(n)\n"
        "    L = a[:n].tolist()\n"
        "    v = 0.5\n"
        "    t0 = time.perf_counter()\n"
        "    for i in range(" + std::to_string(k.count) + "):\n";
    std::string body = k.peer;
    size_t pos = 0;
    while (pos <= body.size()) {
        size_t end = body.find('\n', pos);
        if (end == std::string::npos) {
            end = body.size();
        }
        program += "        " + body.substr(pos, end - pos) + "\n";
        pos = end + 1;
    }
    program += "    best = min(best, (time.perf_counter() - t0) / " +
               std::to_string(k.count) + " * 1e6)\n"
               "print(best)\n";
    std::string file = "/tmp/kez-vector-bench-" + std::to_string(getpid()) + ".py";
    FILE *f = fopen(file.c_str(), "w");
    if (f == nullptr) {
        return -1.0;
    }
    fputs(program.c_str(), f);
    fclose(f);
    std::string command = "/usr/bin/python3 " + file + " 2>/dev/null";
    FILE *p = popen(command.c_str(), "r");
    double us = -1.0;
    if (p != nullptr) {
        if (fscanf(p, "%lf", &us) != 1) {
            us = -1.0;
        }
        pclose(p);
    }
    remove(file.c_str());
    return us;
}

}  // namespace

int
main(int, char **argv)
{
    Tcl_FindExecutable(argv[0]);
    Tcl_Interp *interp = Tcl_CreateInterp();
    if (Tcl_Init(interp) != TCL_OK || Kez_TclInit(interp) != TCL_OK) {
        fprintf(stderr, "vector bench: %s\n", Tcl_GetStringResult(interp));
        return 1;
    }
    for (const Case &k : cases) {
        double ours = Ours(interp, k);
        double peer = Peer(k);
        if (peer <= 0.0) {
            printf("vector notify %s 1e6: ours %.2f us, numpy missing "
                   "(scripts/install-deps.sh --bench)\n",
                   k.name, ours);
            continue;
        }
        printf("vector notify %s 1e6: ours %.2f us, numpy %.2f us, ratio %.3f\n", k.name,
               ours, peer, ours / peer);
    }
    Tcl_DeleteInterp(interp);
    return 0;
}
