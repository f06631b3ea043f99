// Builds meshes of every type from arbitrary points: the triangulation of
// clouds, the grids of regular and irregular meshes and the checks of
// given triangles, on coordinates that coincide, line up, repeat, are empty
// (NaN, infinities) or lie at the ends of the doubles.  The first byte picks
// the type and the reading: coordinates as small integers (so that points
// coincide and line up often) or as raw doubles; whether a vertex is hidden
// and the mesh configured again with its coordinates swapped.  Never a
// crash or a hang; a mesh that is made has triangles and a hull whose
// indices name its vertices.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kezFuzz.h"

namespace {

using kezfuzz::Eval;
using kezfuzz::Str;

// Enough for the sweep's worst inputs (points on an arc) to stay well
// inside the run's time limit.
constexpr size_t kMaxPoints = 600;
constexpr size_t kMaxTriangles = 600;
constexpr size_t kMaxGridValues = 64;
constexpr double kMaxGridVertices = 1e5;

const char *const kTypes[] = {"cloud", "regular", "irregular", "triangle"};

struct Reader {
    const unsigned char *data;
    size_t size;
    size_t pos = 0;
    bool more(size_t n) const { return size - pos >= n; }
    unsigned char byte() { return more(1) ? data[pos++] : 0; }
    double value(bool raw)
    {
        if (!raw) {
            return static_cast<signed char>(byte());
        }
        double v = 0.0;
        if (more(sizeof(v))) {
            memcpy(&v, data + pos, sizeof(v));
            pos += sizeof(v);
        }
        return v;
    }
};

// Every index of every item of the result (a list of lists, or a flat
// list) must lie in 0 .. count - 1.
void CheckIndices(Tcl_Interp *interp, Tcl_Obj *listPtr, int count)
{
    int n;
    Tcl_Obj **items;
    if (Tcl_ListObjGetElements(interp, listPtr, &n, &items) != TCL_OK) {
        abort();
    }
    for (int i = 0; i < n; i++) {
        int m;
        Tcl_Obj **parts;
        if (Tcl_ListObjGetElements(interp, items[i], &m, &parts) != TCL_OK) {
            abort();
        }
        for (int j = 0; j < m; j++) {
            int index;
            if (Tcl_GetIntFromObj(interp, parts[j], &index) != TCL_OK ||
                index < 0 || index >= count) {
                fprintf(stderr, "fuzz: index %s of %d vertices\n",
                        Tcl_GetString(parts[j]), count);
                abort();
            }
        }
    }
}

void CheckMesh(Tcl_Interp *interp)
{
    if (Eval(interp, {Str("::kez::mesh"), Str("vertices"), Str("fm")}) != TCL_OK) {
        abort();
    }
    int count;
    Tcl_ListObjLength(interp, Tcl_GetObjResult(interp), &count);
    if (Eval(interp, {Str("::kez::mesh"), Str("triangles"), Str("fm")}) != TCL_OK) {
        abort();
    }
    CheckIndices(interp, Tcl_GetObjResult(interp), count);
    if (Eval(interp, {Str("::kez::mesh"), Str("hull"), Str("fm")}) != TCL_OK) {
        abort();
    }
    CheckIndices(interp, Tcl_GetObjResult(interp), count);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    Tcl_Interp *interp = KezFuzzInterp();
    if (size < 2) {
        return 0;
    }
    Reader in{data, size};
    unsigned char mode = in.byte();
    const char *type = kTypes[mode & 3];
    bool raw = (mode & 4) != 0;
    bool hide = (mode & 8) != 0;
    bool swap = (mode & 16) != 0;
    size_t numTriangles = (mode & 3) == 3 ? in.byte() % kMaxTriangles : 0;
    size_t width = raw ? sizeof(double) : 1;
    // The triangles' indices come from the bytes after the points.
    size_t left = in.size - in.pos;
    size_t forPoints = left > 3 * numTriangles ? left - 3 * numTriangles : left;
    size_t numPoints = std::min(kMaxPoints, forPoints / (2 * width));
    if ((mode & 3) == 2) {
        // Every x with every y: a few dozen of each make thousands of
        // vertices.
        numPoints = std::min(numPoints, kMaxGridValues);
    }
    std::vector<double> xs, ys;
    for (size_t i = 0; i < numPoints; i++) {
        xs.push_back(in.value(raw));
        ys.push_back(in.value(raw));
    }
    // A grid's size is the script's to choose: a large one only costs
    // memory, which is not what is looked at here.
    if ((mode & 3) == 1 && numPoints == 3 &&
        !(std::fabs(xs[2]) * std::fabs(ys[2]) <= kMaxGridVertices)) {
        return 0;
    }
    Tcl_Obj *x = Tcl_NewListObj(0, nullptr);
    Tcl_Obj *y = Tcl_NewListObj(0, nullptr);
    for (size_t i = 0; i < numPoints; i++) {
        Tcl_ListObjAppendElement(nullptr, x, Tcl_NewDoubleObj(xs[i]));
        Tcl_ListObjAppendElement(nullptr, y, Tcl_NewDoubleObj(ys[i]));
    }
    Tcl_IncrRefCount(x);
    Tcl_IncrRefCount(y);
    Tcl_Obj *triangles = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(triangles);
    // Indices 0 and past the count are refused: keep them reachable.
    for (size_t i = 0; i < 3 * numTriangles && in.more(1); i++) {
        long index = static_cast<long>(in.byte() % (numPoints + 2));
        Tcl_ListObjAppendElement(nullptr, triangles, Tcl_NewLongObj(index));
    }

    int made;
    if ((mode & 3) == 3) {
        made = Eval(interp, {Str("::kez::mesh"), Str("create"), Str(type), Str("fm"),
                             Str("-x"), x, Str("-y"), y, Str("-triangles"),
                             triangles});
    } else {
        made = Eval(interp, {Str("::kez::mesh"), Str("create"), Str(type), Str("fm"),
                             Str("-x"), x, Str("-y"), y});
    }
    if (made == TCL_OK) {
        CheckMesh(interp);
        if (hide) {
            long index = static_cast<long>(in.byte()) - 1;
            Eval(interp, {Str("::kez::mesh"), Str("hide"), Str("fm"),
                          Tcl_NewLongObj(index)});
            CheckMesh(interp);
        }
        if (swap) {
            // A configure that fails keeps the mesh it had.
            Eval(interp, {Str("::kez::mesh"), Str("configure"), Str("fm"),
                          Str("-x"), y, Str("-y"), x});
            CheckMesh(interp);
        }
        if (Eval(interp, {Str("::kez::mesh"), Str("delete"), Str("fm")}) != TCL_OK) {
            abort();
        }
    }
    Tcl_DecrRefCount(x);
    Tcl_DecrRefCount(y);
    Tcl_DecrRefCount(triangles);
    Tcl_ResetResult(interp);
    return 0;
}
