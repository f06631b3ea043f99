// tvDxToVtk.cpp --
//
// Talvenor::DxToVtk: the text of an OpenDX file turned into a VTK legacy
// ASCII file.  Uniform grids become structured points, grids with skewed
// deltas structured grids, and scattered xy points repeated over z layers an
// unstructured grid of wedges, triangulated by the outside mesher "voronoi".

#include "tvDxToVtk.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tvGui.h"

namespace {

// Turns the text of one DX file into VTK text in two stages: TvDxConvert walks the lines and
// gathers grid, deltas and data in a DxState, then WriteOutput prints the dataset kind its flags
// select. The array readers move the same text cursor as the line loop and leave it behind their
// last number, so the walk resumes there. Field values become text as soon as they are read, with
// the counts and flags of that moment, so grid statements have to come before the arrays.
// Scattered points also go through a child process and two temporary files to get their cells.
struct DxState {
    int nx = 0, ny = 0, nz = 0;
    double origin[3] = {0, 0, 0};
    double delta[3][3] = {};
    int numDeltas = 0;
    double dx = 0, dy = 0, dz = 0;
    int nPoints = 0;
    // With neither uniform nor structured set, the points are taken as scattered xy pairs repeated
    // over nz layers.
    bool uniform = false, structured = false, vectors = false;
    std::vector<double> xy;  // pairs
    std::string points, cells, field;
};

void AppendF(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));

void AppendF(std::string &out, const char *format, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buf, sizeof(buf), format, ap);
    va_end(ap);
    if (n > 0) {
        // vsnprintf returns the length the whole text would need, not what it stored, so the count
        // is held to the 255 characters buf can contain.
        out.append(buf, static_cast<size_t>(std::min(n, static_cast<int>(sizeof(buf)) - 1)));
    }
}

int Fail(Tcl_Interp *interp, Tcl_Obj *message)
{
    Tcl_SetObjResult(interp, message);
    return TCL_ERROR;
}

// Reads COUNT numbers from *posPtr on; WHAT names them in the messages.
int ReadNumbers(Tcl_Interp *interp, const char **posPtr, const char *end, long count,
                const char *what, std::vector<double> &values)
{
    // Works on a copy of the cursor: after a failure *posPtr still stands where the array began.
    const char *p = *posPtr;
    values.clear();
    for (long i = 0; i < count; i++) {
        // strtod skips white space itself, but skipping it here first tells the end of the text
        // apart from a bad value. strtod knows nothing of `end`, so it relies on a terminator
        // behind the text, such as the NUL that closes a Tcl string.
        while (p < end && isspace(static_cast<unsigned char>(*p))) {
            p++;
        }
        if (p >= end) {
            return Fail(interp, Tcl_ObjPrintf("unexpected EOF in reading %s", what));
        }
        char *stop;
        double v = strtod(p, &stop);
        if (stop == p) {
            return Fail(interp, Tcl_ObjPrintf("bad value found in reading %s", what));
        }
        values.push_back(v);
        p = stop;
    }
    *posPtr = p;
    return TCL_OK;
}

int Inconsistent(Tcl_Interp *interp, long long expected, long long found)
{
    return Fail(interp, Tcl_ObjPrintf("inconsistent data: expected %lld points but found %lld "
                                      "points",
                                      expected, found));
}

long long GridSize(const DxState &s)
{
    // Widened before the first multiplication, so that the product is not formed in int. It is 0
    // as long as no grid statement has given counts.
    return static_cast<long long>(s.nx) * s.ny * s.nz;
}

// The first non-zero component of a delta becomes dx, dy or dz; a further non-zero one after it
// means a skewed axis and turns the grid from uniform to structured. So 0.5 0 0 just sets dx to
// 0.5, while 0.5 0.1 0 sets dx and makes the grid structured. A delta of zeros changes nothing.
void ClassifyDelta(DxState &s, const double d[3])
{
    // A NaN counts as non-zero.
    auto nonZero = [](double v) { return !(v == 0.0); };
    if (nonZero(d[0])) {
        s.dx = d[0];
        if (nonZero(d[1]) || nonZero(d[2])) {
            s.structured = true;
            s.uniform = false;
        }
    } else if (nonZero(d[1])) {
        s.dy = d[1];
        if (nonZero(d[2])) {
            s.structured = true;
            s.uniform = false;
        }
    } else if (nonZero(d[2])) {
        s.dz = d[2];
    }
}

int ReadVectors(Tcl_Interp *interp, DxState &s, const char **posPtr, const char *end)
{
    // Besides reporting bad files, this match keeps k below within the values read. It also covers
    // a zero count: nPoints is then 0 and the loop, which divides by nx and ny, does not run.
    if (s.nPoints != GridSize(s)) {
        return Inconsistent(interp, GridSize(s), s.nPoints);
    }
    std::vector<double> v;
    if (ReadNumbers(interp, posPtr, end, 3L * s.nPoints, "vectors", v) != TCL_OK) {
        return TCL_ERROR;
    }
    // Read z fastest, then y, then x; written x fastest.
    long nx = s.nx, ny = s.ny, nz = s.nz;
    for (long idx = 0; idx < s.nPoints; idx++) {
        long ix = idx % nx, iy = (idx / nx) % ny, iz = idx / (nx * ny);
        // With nx=2, ny=3, nz=4, idx 9 is ix=1, iy=1, iz=1, and its vector is number 1 + 4 * (1 +
        // 3 * 1) = 17 of the input.
        long k = iz + nz * (iy + ny * ix);
        AppendF(s.field, "%g %g %g\n", v[3 * k], v[3 * k + 1], v[3 * k + 2]);
    }
    s.vectors = true;
    return TCL_OK;
}

int ReadField(Tcl_Interp *interp, DxState &s, const char **posPtr, const char *end)
{
    std::vector<double> v;
    if (s.uniform || s.structured) {
        if (s.nPoints != GridSize(s)) {
            return Inconsistent(interp, GridSize(s), s.nPoints);
        }
        if (ReadNumbers(interp, posPtr, end, s.nPoints, "field values", v) != TCL_OK) {
            return TCL_ERROR;
        }
        if (s.structured) {
            for (double x : v) {
                AppendF(s.field, "%g\n", x);
            }
            return TCL_OK;
        }
        long nx = s.nx, ny = s.ny, nz = s.nz;
        for (long idx = 0; idx < s.nPoints; idx++) {
            long ix = idx % nx, iy = (idx / nx) % ny, iz = idx / (nx * ny);
            AppendF(s.field, "%g\n", v[iz + nz * (iy + ny * ix)]);
        }
        return TCL_OK;
    }
    // Scattered values: one per xy point and layer, so the points array and the layer count must
    // have been read by now.
    long nXY = static_cast<long>(s.xy.size() / 2);
    long long expected = static_cast<long long>(nXY) * s.nz;
    if (s.nPoints != expected) {
        return Inconsistent(interp, expected, s.nPoints);
    }
    if (ReadNumbers(interp, posPtr, end, s.nPoints, "field values", v) != TCL_OK) {
        return TCL_ERROR;
    }
    long nz = s.nz;
    for (long idx = 0; idx < s.nPoints; idx++) {
        long ixy = idx % nXY, iz = idx / nXY;
        // The input holds all layers of one xy point together, the output all points of one layer.
        // With 5 points and 3 layers, idx 7 is point 2 in layer 1 and takes v[1 + 3 * 2] = v[7];
        // idx 5, point 0 in layer 1, takes v[1].
        AppendF(s.field, "%g\n", v[iz + nz * ixy]);
    }
    s.uniform = s.structured = false;
    return TCL_OK;
}

const char header[] = "# vtk DataFile Version 2.0\nConverted from DX file\nASCII\n";

void PointData(const DxState &s, std::string &out)
{
    AppendF(out, "POINT_DATA %d\n", s.nPoints);
    out += "SCALARS component double 1\nLOOKUP_TABLE default\n";
    out += s.field;
}

// A temporary file of our own in $TMPDIR, or TCL_ERROR.
int MakeTempFile(Tcl_Interp *interp, const char *stem, std::string &path, int *fdPtr)
{
    const char *dir = getenv("TMPDIR");
    path = (dir != nullptr && dir[0] != '\0') ? dir : "/tmp";
    path += "/";
    path += stem;
    path += "XXXXXX";
    // mkstemp overwrites the six X's in place, so it gets a writable, NUL-terminated copy; the
    // name it made goes back into path for the caller to unlink.
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) {
        return Fail(interp, Tcl_ObjPrintf("can't create temporary file: %s", strerror(errno)));
    }
    path = name.data();
    *fdPtr = fd;
    return TCL_OK;
}

bool WriteAll(int fd, const std::string &text)
{
    size_t done = 0;
    // write may take only part of the text, so each round goes on from what is done. A signal just
    // repeats the call, and a return of 0 counts as failure, as the loop might not end otherwise.
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Runs "voronoi -t" with standard input and output on the two files, no
// shell between: true when it exits with status 0.
bool RunMesher(int ptsFd, int cellsFd)
{
    // WriteAll left the offset at the end of the file, and the child shares that offset through
    // dup2: without the rewind the mesher would see an empty input.
    if (lseek(ptsFd, 0, SEEK_SET) < 0) {
        return false;
    }
    pid_t pid = fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        if (dup2(ptsFd, 0) < 0 || dup2(cellsFd, 1) < 0) {
            // _exit rather than exit: the child must not run the exit handlers or flush the stdio
            // buffers it inherited from the parent. The non-zero status makes the parent report
            // failure.
            _exit(127);
        }
        char voronoi[] = "voronoi", flag[] = "-t";
        char *argv[] = {voronoi, flag, nullptr};
        execvp(argv[0], argv);
        _exit(127);
    }
    int status;
    // Waiting also reaps the child; a signal that interrupts the wait must not be taken for a
    // failed mesher.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool ReadFile(int fd, std::string &text)
{
    // The mesher wrote through a descriptor sharing this offset, which now stands behind its
    // output.
    if (lseek(fd, 0, SEEK_SET) < 0) {
        return false;
    }
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        text.append(buf, static_cast<size_t>(n));
    }
}

// The cells of the scattered kind through the mesher; a mesher failure
// gives no cells (and its message on standard error), not an error.
int ScatteredCells(Tcl_Interp *interp, DxState &s, std::string &out)
{
    long nXY = static_cast<long>(s.xy.size() / 2);
    long numCells = 0;
    std::string cells;
    if (nXY > 0) {
        double xmin = s.xy[0], xmax = s.xy[0], ymin = s.xy[1], ymax = s.xy[1];
        for (long i = 0; i < nXY; i++) {
            xmin = std::min(xmin, s.xy[2 * i]);
            xmax = std::max(xmax, s.xy[2 * i]);
            ymin = std::min(ymin, s.xy[2 * i + 1]);
            ymax = std::max(ymax, s.xy[2 * i + 1]);
        }
        // The four corners of a box a tenth of the range wider on each side go in front of the
        // data points: x from 0 to 10 gives corners at -1 and 11. They are numbers 0 to 3 for the
        // mesher, which is why TvDxReadCells subtracts 4 from each index; the two must change
        // together.
        double ex = (xmax - xmin) / 10, ey = (ymax - ymin) / 10;
        std::string pts;
        AppendF(pts, "%g %g\n", xmin - ex, ymin - ey);
        AppendF(pts, "%g %g\n", xmax + ex, ymin - ey);
        AppendF(pts, "%g %g\n", xmax + ex, ymax + ey);
        AppendF(pts, "%g %g\n", xmin - ex, ymax + ey);
        for (long i = 0; i < nXY; i++) {
            AppendF(pts, "%g %g\n", s.xy[2 * i], s.xy[2 * i + 1]);
        }
        std::string ptsPath, cellsPath;
        int ptsFd, cellsFd;
        if (MakeTempFile(interp, "tmppts", ptsPath, &ptsFd) != TCL_OK) {
            return TCL_ERROR;
        }
        if (MakeTempFile(interp, "tmpcells", cellsPath, &cellsFd) != TCL_OK) {
            // The first file already exists here and has to be removed before leaving.
            close(ptsFd);
            unlink(ptsPath.c_str());
            return TCL_ERROR;
        }
        std::string text;
        // Each step needs the one before it, and the chain stops at the first failure; closing and
        // unlinking follow in either case.
        bool ok = WriteAll(ptsFd, pts) && RunMesher(ptsFd, cellsFd) && ReadFile(cellsFd, text);
        close(ptsFd);
        close(cellsFd);
        unlink(ptsPath.c_str());
        unlink(cellsPath.c_str());
        if (!ok) {
            fputs("voronoi mesher failed", stderr);
            fflush(stderr);
        } else {
            numCells = TvDxReadCells(text.data(), text.size(), static_cast<int>(nXY), s.nz, cells);
        }
    }
    // The second number counts the integers in the list: each wedge line has its 6 and six point
    // numbers. Two triangles over three layers give 4 wedges and 28 integers.
    AppendF(out, "CELLS %ld %ld\n", numCells, 7 * numCells);
    out += cells;
    AppendF(out, "CELL_TYPES %ld\n", numCells);
    for (long i = 0; i < numCells; i++) {
        // 13 is VTK's type number for a wedge; the list needs one entry per cell.
        out += "13\n";
    }
    return TCL_OK;
}

int WriteOutput(Tcl_Interp *interp, DxState &s, std::string &out)
{
    if (s.uniform) {
        // A single point needs no spacing, so missing or zero deltas are accepted for it.
        if (s.nPoints > 1) {
            if (s.numDeltas == 0) {
                return Fail(interp, Tcl_NewStringObj("Invalid DX file: uniform grid with no "
                                                     "deltas found", -1));
            }
            if (s.dx == 0 && s.dy == 0 && s.dz == 0) {
                return Fail(interp, Tcl_ObjPrintf("Invalid deltas in DX file: %g %g %g", s.dx,
                                                  s.dy, s.dz));
            }
        }
        // Only this kind refuses negative steps, as they would become its SPACING; a structured
        // grid writes out each point and can run backwards.
        if (s.dx < 0 || s.dy < 0 || s.dz < 0) {
            return Fail(interp, Tcl_ObjPrintf("Negative deltas not supported in DX file: %g %g %g",
                                              s.dx, s.dy, s.dz));
        }
        out += header;
        out += "DATASET STRUCTURED_POINTS\n";
        AppendF(out, "DIMENSIONS %d %d %d\n", s.nx, s.ny, s.nz);
        AppendF(out, "ORIGIN %g %g %g\n", s.origin[0], s.origin[1], s.origin[2]);
        AppendF(out, "SPACING %g %g %g\n", s.dx, s.dy, s.dz);
        AppendF(out, "POINT_DATA %d\n", s.nPoints);
        if (s.vectors) {
            out += "VECTORS component double\n";
        } else {
            out += "SCALARS component double 1\nLOOKUP_TABLE default\n";
        }
        out += s.field;
        return TCL_OK;
    }
    if (s.structured) {
        // The points come from the counts: they must match the data read.
        if (s.nPoints != GridSize(s)) {
            return Inconsistent(interp, GridSize(s), s.nPoints);
        }
        out += header;
        out += "DATASET STRUCTURED_GRID\n";
        AppendF(out, "DIMENSIONS %d %d %d\n", s.nx, s.ny, s.nz);
        AppendF(out, "POINTS %d double\n", s.nPoints);
        const double(*d)[3] = s.delta;
        // The test of nPoints spares the outer loops when one count is 0 and the others are large.
        for (int iz = 0; s.nPoints > 0 && iz < s.nz; iz++) {
            for (int iy = 0; iy < s.ny; iy++) {
                for (int ix = 0; ix < s.nx; ix++) {
                    double p[3];
                    for (int c = 0; c < 3; c++) {
                        // The deltas belong to ix, iy and iz in the order of their statements.
                        // From origin 0 with deltas 1 0 0, 0.5 1 0 and 0 0 2, the point ix=2,
                        // iy=1, iz=1 lies at 2.5 1 2.
                        p[c] = s.origin[c] + ix * d[0][c] + iy * d[1][c] + iz * d[2][c];
                    }
                    AppendF(out, "%g %g %g\n", p[0], p[1], p[2]);
                }
            }
        }
        PointData(s, out);
        return TCL_OK;
    }
    long nXY = static_cast<long>(s.xy.size() / 2);
    long long expected = static_cast<long long>(nXY) * s.nz;
    if (s.nPoints != expected) {
        return Inconsistent(interp, expected, s.nPoints);
    }
    out += header;
    out += "DATASET UNSTRUCTURED_GRID\n";
    AppendF(out, "POINTS %d double\n", s.nPoints);
    // The layers repeat the xy points: none, no layer to write.
    for (int iz = 0; nXY > 0 && iz < s.nz; iz++) {
        // Only the z of the origin counts here, as x and y come from the points themselves: origin
        // z -4 and dz 2 put the layers at -4, -2, 0. Writing layer after layer gives point i of
        // layer iz the number i + iz * nXY, which the wedges rely on.
        double z = s.origin[2] + iz * s.dz;
        for (long i = 0; i < nXY; i++) {
            AppendF(out, "%g %g %g\n", s.xy[2 * i], s.xy[2 * i + 1], z);
        }
    }
    if (ScatteredCells(interp, s, out) != TCL_OK) {
        return TCL_ERROR;
    }
    PointData(s, out);
    return TCL_OK;
}

int DxToVtkCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        return Fail(interp, Tcl_ObjPrintf("wrong # arguments: should be \"%s string\"",
                                          Tcl_GetString(objv[0])));
    }
    int length;
    const char *text = Tcl_GetStringFromObj(objv[1], &length);
    std::string out;
    // After an error `out` may hold a partly written file; it is dropped here and the interpreter
    // keeps the message.
    if (TvDxConvert(interp, text, static_cast<size_t>(length), out) != TCL_OK) {
        return TCL_ERROR;
    }
    return TvSetTextResult(interp, out);
}

}  // namespace

long TvDxReadCells(const char *text, size_t length, int nXY, int nz, std::string &cells)
{
    // strtol needs a terminator, and the text comes with only a length.
    std::string copy(text, length);
    const char *p = copy.c_str();
    long numCells = 0;
    for (;;) {
        long corner[3];
        int got = 0;
        for (; got < 3; got++) {
            char *stop;
            // strtol sets errno on overflow but does not clear it, so an old value would look like
            // a bad number.
            errno = 0;
            long v = strtol(p, &stop, 10);
            if (stop == p || errno != 0 || v < INT_MIN || v > INT_MAX) {
                break;
            }
            corner[got] = v - 4;
            p = stop;
        }
        // The first thing that is not a number in int range, or an incomplete triple, ends the
        // list; cells made so far stay.
        if (got < 3) {
            break;
        }
        bool inside = true;
        for (long c : corner) {
            if (c < 0 || c >= nXY) {
                inside = false;
            }
        }
        // A triangle touching a box corner has a negative index after the shift and is left out,
        // but reading goes on. Fewer than two layers leave nothing to span.
        if (!inside || nz < 2) {
            continue;
        }
        for (long iz = 0; iz + 1 < nz; iz++) {
            // Each triangle gives one wedge between neighbouring layers. With nXY=5 and nz=3,
            // mesher triangle 4 6 8 is points 0 2 4 and yields 0 2 4 5 7 9 and 5 7 9 10 12 14.
            long off = iz * nXY;
            AppendF(cells, "%d %ld %ld %ld %ld %ld %ld\n", 6, corner[0] + off, corner[1] + off,
                    corner[2] + off, corner[0] + off + nXY, corner[1] + off + nXY,
                    corner[2] + off + nXY);
            numCells++;
        }
    }
    return numCells;
}

int TvDxConvert(Tcl_Interp *interp, const char *text, size_t length, std::string &out)
{
    const char *p = text, *end = text + length;
    if (length >= 5 && strncmp(p, "<ODX>", 5) == 0) {
        p += 5;
    } else if (length >= 4 && strncmp(p, "<DX>", 4) == 0) {
        p += 4;
    }
    DxState s;
    std::vector<double> values;
    std::string line;
    while (p < end) {
        if (!TvNextTextLine(&p, end, line)) {
            break;
        }
        if (line[0] == '#') {
            continue;
        }
        const char *l = line.c_str();
        int a, b, c, n;
        double x, y, z;
        // sscanf does not count the suppressed %*d, so 3 means that all three counts were read.
        if (sscanf(l, "object %*d class gridpositions counts %d %d %d", &a, &b, &c) == 3) {
            // In doubles: three counts near the int limit overflow a long long.
            if (a < 0 || b < 0 || c < 0 || static_cast<double>(a) * b * c > INT_MAX) {
                return Fail(interp, Tcl_ObjPrintf("Invalid grid size: x=%d, y=%d, z=%d", a, b, c));
            }
            s.nx = a;
            s.ny = b;
            s.nz = c;
            // Uniform until a skewed delta or a regulararray statement says otherwise.
            s.uniform = true;
        } else if (sscanf(l, "origin %lg %lg %lg", &x, &y, &z) == 3) {
            s.origin[0] = x;
            s.origin[1] = y;
            s.origin[2] = z;
        } else if (sscanf(l, "delta %lg %lg %lg", &x, &y, &z) == 3) {
            // delta has three rows, and numDeltas is the index of the next one to fill.
            if (s.numDeltas == 3) {
                return Fail(interp, Tcl_NewStringObj("too many delta statements", -1));
            }
            double *d = s.delta[s.numDeltas++];
            d[0] = x;
            d[1] = y;
            d[2] = z;
            ClassifyDelta(s, d);
        } else if (sscanf(l, "object %*d class regulararray count %d", &n) == 1) {
            long long size = static_cast<long long>(s.nx) * s.ny * n;
            if (n < 0 || size > INT_MAX) {
                return Fail(interp,
                            Tcl_ObjPrintf("Invalid grid size: x=%d, y=%d, z=%d", s.nx, s.ny, n));
            }
            // A regulararray gives the number of layers for scattered points, replacing any nz set
            // before, and so ends the uniform reading of the file.
            s.nz = n;
            s.uniform = false;
        } else if (sscanf(l, "object %*d class array type %*s shape 3 rank 1 items %d data follows",
                          &n) == 1) {
            return Fail(interp, Tcl_NewStringObj("Invalid DX: 'rank' keyword should precede "
                                                 "'shape'.", -1));
        } else if (sscanf(l, "object %*d class array type %*s rank 1 shape 3 items %d data follows",
                          &n) == 1) {
            s.nPoints = n;
            // The same statement has two meanings: vectors at the points of a uniform grid,
            // otherwise the positions of scattered points.
            if (s.uniform) {
                if (ReadVectors(interp, s, &p, end) != TCL_OK) {
                    return TCL_ERROR;
                }
            } else {
                if (n < 0) {
                    return Fail(interp, Tcl_ObjPrintf("bad # points %d", n));
                }
                if (ReadNumbers(interp, &p, end, 3L * n, "points", values) != TCL_OK) {
                    return TCL_ERROR;
                }
                // A later points array replaces an earlier one. The z of each point is dropped,
                // since the layers get theirs from the origin and dz.
                s.xy.clear();
                for (long i = 0; i < n; i++) {
                    s.xy.push_back(values[3 * i]);
                    s.xy.push_back(values[3 * i + 1]);
                }
            }
        } else if (sscanf(l, "object %*d class array type %*s rank 0 items %d data follows", &n) ==
                   1) {
            s.nPoints = n;
            if (ReadField(interp, s, &p, end) != TCL_OK) {
                return TCL_ERROR;
            }
        } else if (sscanf(l, "object %*d class array type %*s rank 0 times %d data follows", &n) ==
                   1) {
            return Fail(interp, Tcl_NewStringObj("Invalid DX: found 'times' where 'items' "
                                                 "keyword was expected.", -1));
        }
    }
    // The dataset kind is settled only after the whole text is read, so the last statement that
    // touches a flag decides.
    return WriteOutput(interp, s, out);
}

int TvDxToVtk_Init(Tcl_Interp *interp)
{
    Tcl_CreateObjCommand(interp, "Talvenor::DxToVtk", DxToVtkCmd, nullptr, nullptr);
    return TCL_OK;
}
