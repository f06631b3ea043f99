// The widget option engine against Tk's own: 20 option/value pairs applied
// to a 40-option record 10^5 times by Kez_ConfigureWidgetFromObj (pairs
// only, no database look-ups) and by Tk_SetOptions on an equivalent table,
// in one run; then segment and polygon clipping (ours only, per element).
// Runs under a display (bench/config.sh starts one).

#include <tk.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "kez.h"
#include "kezConfig.h"
#include "kezGrMisc.h"

namespace {

// One round makes this many calls per engine, so a round total of 1 ms stands for 10 ns per call.
constexpr int kIterations = 100000;
constexpr int kRounds = 5;
// This must equal the sum of the counts in kinds (10 + 6 + 6 + 6 + 4 + 4 + 4 = 40). main uses it
// to index names and values, so a larger number would read past their ends.
constexpr int kNumOptions = 40;

using Clock = std::chrono::steady_clock;

// Runs f once and returns the elapsed milliseconds. A lambda passes its results out through its
// captures, because any return value is dropped.
template <typename F>
double
Millis(F &&f)
{
    Clock::time_point start = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - start)
        .count();
}

// Forty fields of the kinds widgets configure most: ints, doubles,
// booleans, distances, strings, reliefs and anchors.
struct Record {
    int ints[10];
    double doubles[6];
    int booleans[6];
    int pixels[6];
    // These start as null because main zeroes both records. Tk stores a string it allocated here,
    // which Tk_FreeConfigOptions releases at the end.
    char *strings[4];
    int reliefs[4];
    int anchors[4];
};

// One row describes a run of adjacent array elements in Record: element i lies at offset + i *
// size. The same row feeds both engines' tables, which keeps them equivalent.
struct Kind {
    int count;
    int ourType;
    Tk_OptionType tkType;
    size_t offset;
    size_t size;
    // Serves both as the option's default and as the value applied in the timed calls, so those
    // calls set again what the record already holds.
    const char *value;
};

// The row order fixes the option numbers: opt0 to opt9 are ints, then come doubles from opt10,
// booleans from 16, pixels from 22, strings from 28, reliefs from 32 and anchors from 36.
const Kind kinds[] = {
    {10, KEZ_OPT_INT, TK_OPTION_INT, offsetof(Record, ints), sizeof(int), "7"},
    {6, KEZ_OPT_DOUBLE, TK_OPTION_DOUBLE, offsetof(Record, doubles),
     sizeof(double), "2.5"},
    {6, KEZ_OPT_BOOLEAN, TK_OPTION_BOOLEAN, offsetof(Record, booleans),
     sizeof(int), "yes"},
    {6, KEZ_OPT_PIXELS, TK_OPTION_PIXELS, offsetof(Record, pixels),
     sizeof(int), "4"},
    {4, KEZ_OPT_STRING, TK_OPTION_STRING, offsetof(Record, strings),
     sizeof(char *), "text"},
    {4, KEZ_OPT_RELIEF, TK_OPTION_RELIEF, offsetof(Record, reliefs),
     sizeof(int), "raised"},
    {4, KEZ_OPT_ANCHOR, TK_OPTION_ANCHOR, offsetof(Record, anchors),
     sizeof(int), "nw"},
};

// These own the characters the spec tables point to, so they must not grow or change once the
// specs are built.
std::vector<std::string> names, dbNames, values;
std::vector<Kez_ConfigSpec> ourSpecs;
std::vector<Tk_OptionSpec> tkSpecs;

// Works in two passes. All strings are stored first and their c_str() pointers taken afterwards,
// since a growing vector moves its strings and would leave earlier pointers dangling. Call it
// once: a second call would append specs behind the end markers.
void
BuildTables()
{
    for (const Kind &k : kinds) {
        for (int i = 0; i < k.count; i++) {
            std::string stem = "opt" + std::to_string(names.size());
            names.push_back("-" + stem);
            dbNames.push_back(stem);
            values.push_back(k.value);
        }
    }
    // n runs on across the kinds to index names, while i restarts with each kind to index the
    // array inside Record.
    int n = 0;
    for (const Kind &k : kinds) {
        for (int i = 0; i < k.count; i++, n++) {
            // With 4-byte ints, doubles starts at byte 40, so its element 2 gets offset 40 + 2 * 8
            // = 56.
            int offset = static_cast<int>(k.offset + i * k.size);
            ourSpecs.push_back({k.ourType, names[n].c_str(), dbNames[n].c_str(),
                                "Opt", k.value, offset, 0, nullptr});
            Tk_OptionSpec spec = {};
            spec.type = k.tkType;
            spec.optionName = names[n].c_str();
            spec.dbName = dbNames[n].c_str();
            spec.dbClass = "Opt";
            spec.defValue = k.value;
            // A negative objOffset tells Tk not to keep the value's Tcl_Obj in the record; only
            // the converted form at internalOffset is stored.
            spec.objOffset = -1;
            spec.internalOffset = offset;
            spec.flags = (k.tkType == TK_OPTION_STRING) ? TK_OPTION_NULL_OK : 0;
            tkSpecs.push_back(spec);
        }
    }
    // Neither engine is given a count, so each table needs its end entry.
    ourSpecs.push_back({KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0,
                        nullptr});
    Tk_OptionSpec end = {};
    end.type = TK_OPTION_END;
    tkSpecs.push_back(end);
}

// A millisecond is 10^6 ns: 5 ms over 1000000 segments gives 5 ns each.
double
NanosPerElement(double millis, double count)
{
    return millis * 1e6 / count;
}

} // namespace

int
main()
{
    // Tcl wants this before the first interpreter is created.
    Tcl_FindExecutable(nullptr);
    Tcl_Interp *interp = Tcl_CreateInterp();
    // The order matters: Tk_Init needs a working Tcl and creates the main window fetched below.
    // Evaluation stops at the first failure, so the interpreter result still holds that step's
    // message.
    if ((Tcl_Init(interp) != TCL_OK) || (Tk_Init(interp) != TCL_OK) ||
        (Kez_TclInit(interp) != TCL_OK)) {
        fprintf(stderr, "config bench: %s\n", Tcl_GetStringResult(interp));
        return 1;
    }
    Tk_Window tkwin = Tk_MainWindow(interp);
    BuildTables();

    // Every other option, with values as scripts hand them over: objects
    // whose internal forms are cached after the first call, on both sides.
    std::vector<Tcl_Obj *> objv;
    // The step of 2 picks opt0, opt2 and so on to opt38: 5 ints, 3 doubles, 3 booleans, 3
    // distances, 2 strings, 2 reliefs and 2 anchors, 20 pairs in 40 objects.
    for (int i = 0; i < kNumOptions; i += 2) {
        objv.push_back(Tcl_NewStringObj(names[i].c_str(), -1));
        objv.push_back(Tcl_NewStringObj(values[i].c_str(), -1));
    }
    // New objects have a reference count of zero. Holding one reference keeps them, and their
    // cached forms, alive across all calls until the release at the end.
    for (Tcl_Obj *o : objv) {
        Tcl_IncrRefCount(o);
    }
    int objc = static_cast<int>(objv.size());

    // Zeroed so that an engine replacing an old value finds a null pointer and not garbage.
    Record ours = {}, peer = {};
    char *oursRec = reinterpret_cast<char *>(&ours);
    char *peerRec = reinterpret_cast<char *>(&peer);
    // Tk keeps using the template array, so tkSpecs must stay unchanged while the table exists.
    Tk_OptionTable table = Tk_CreateOptionTable(interp, tkSpecs.data());
    // Untimed set-up: both records get their initial values before any pairs are applied.
    if ((Kez_ConfigureWidgetFromObj(interp, tkwin, ourSpecs.data(), 0, nullptr,
                                    oursRec, 0) != TCL_OK) ||
        (Tk_InitOptions(interp, peerRec, table, tkwin) != TCL_OK)) {
        fprintf(stderr, "config bench: %s\n", Tcl_GetStringResult(interp));
        return 1;
    }
    double bestOurs = 1e300, bestPeer = 1e300;
    for (int round = 0; round < kRounds; round++) {
        // The two engines take turns within a round, so a change in machine load affects both, and
        // the minimum drops disturbed rounds.
        bestOurs = std::min(bestOurs, Millis([&] {
            for (int i = 0; i < kIterations; i++) {
                if (Kez_ConfigureWidgetFromObj(interp, tkwin, ourSpecs.data(),
                                               objc, objv.data(), oursRec,
                                               KEZ_OPT_OBJV_ONLY) != TCL_OK) {
                    fprintf(stderr, "%s\n", Tcl_GetStringResult(interp));
                    exit(1);
                }
            }
        }));
        bestPeer = std::min(bestPeer, Millis([&] {
            for (int i = 0; i < kIterations; i++) {
                int mask;
                // With no saved-options record, Tk discards the old values at once. The mask is
                // not read; it stays zero since no spec sets a typeMask.
                if (Tk_SetOptions(interp, peerRec, table, objc, objv.data(),
                                  tkwin, nullptr, &mask) != TCL_OK) {
                    fprintf(stderr, "%s\n", Tcl_GetStringResult(interp));
                    exit(1);
                }
            }
        }));
    }
    printf("configure %d pairs of %d options x %d: ours %.1f ms, "
           "Tk_SetOptions %.1f ms, ratio %.2f\n",
           objc / 2, kNumOptions, kIterations, bestOurs, bestPeer,
           bestOurs / bestPeer);

    // Clipping: random segments around a region, and one large polygon.
    std::mt19937 rng(42);
    // About half of each coordinate's range lies inside the region, so about a quarter of the end
    // points do. The clipper thus meets segments inside, crossing and outside.
    std::uniform_real_distribution<double> coord(-500.0, 1500.0);
    Kez_Region2d region = {0.0, 999.0, 0.0, 999.0};
    constexpr int kSegments = 1000000;
    // Segment i uses entries 2i and 2i + 1.
    std::vector<Kez_Point2d> ends(2 * kSegments);
    for (Kez_Point2d &p : ends) {
        p = {coord(rng), coord(rng)};
    }
    std::vector<Kez_Point2d> work(ends.size());
    long visible = 0;
    double segMillis = 1e300;
    for (int round = 0; round < kRounds; round++) {
        // The clipper gets pointers it can write through, so each round starts from a fresh copy,
        // made outside the timing. Otherwise later rounds would clip segments that were already
        // clipped.
        work = ends;
        segMillis = std::min(segMillis, Millis([&] {
            // Reset inside the timed body so that the printed count is for one round and not the
            // sum of five.
            visible = 0;
            for (int i = 0; i < kSegments; i++) {
                visible += Kez_LineRectClip(&region, &work[2 * i],
                                            &work[2 * i + 1]) != 0;
            }
        }));
    }
    constexpr int kVertices = 100000;
    std::vector<Kez_Point2d> polygon(kVertices + 1);
    std::uniform_real_distribution<double> angleJitter(0.0, 1.0);
    for (int i = 0; i < kVertices; i++) {
        double a = 2.0 * M_PI * i / kVertices;
        // Radii run from 400 to 700 around (500, 500). On a diagonal even 700 reaches only 495
        // along each axis and stays inside, while near an axis radii above 500 leave the region,
        // so the outline crosses the border many times.
        double r = 400.0 + 300.0 * angleJitter(rng);
        polygon[i] = {500.0 + r * cos(a), 500.0 + r * sin(a)};
    }
    std::vector<Kez_Point2d> clipped(3 * kVertices + 1);
    int numClipped = 0;
    double polyMillis = 1e300;
    for (int round = 0; round < kRounds; round++) {
        polyMillis = std::min(polyMillis, Millis([&] {
            numClipped = Kez_PolyRectClip(&region, polygon.data(), kVertices,
                                          clipped.data());
        }));
    }
    printf("segment clipping %d segments (%ld visible): ours %.1f ns per "
           "segment\n",
           kSegments, visible, NanosPerElement(segMillis, kSegments));
    printf("polygon clipping %d vertices (%d out): ours %.1f ns per vertex\n",
           kVertices, numClipped, NanosPerElement(polyMillis, kVertices));

    for (Tcl_Obj *o : objv) {
        Tcl_DecrRefCount(o);
    }
    // The values go before the table that describes them, and both before the interpreter, whose
    // deletion destroys the window that tkwin names.
    Kez_FreeOptions(ourSpecs.data(), oursRec, Tk_Display(tkwin), 0);
    Tk_FreeConfigOptions(peerRec, table, tkwin);
    Tk_DeleteOptionTable(table);
    Tcl_DeleteInterp(interp);
    return 0;
}
