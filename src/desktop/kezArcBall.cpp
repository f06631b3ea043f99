/*
 * kezArcBall.cpp --
 *
 *	Arc-ball rotation controllers: objects that turn pointer drags in a
 *	window of a given size into a rotation held as a quaternion, and
 *	convert it to and from Euler angles and a 3 x 3 matrix.  They draw
 *	nothing; scripts feed them coordinates and read the rotation back.
 */

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>

#include "kez.h"
#include "kezConfig.h"
#include "kezDesktopCmds.h"
#include "kezHash.h"
#include "kezOp.h"

#include <tk.h>

namespace {

// Keeps one rotation per object and builds it up from drags: each pointer position is lifted onto
// a unit sphere, two positions give a small rotation, and that is multiplied into the stored
// quaternion. Every object is a Tcl command of its own, and a table per interpreter tracks the
// live ones. Deleting an object's command, by whatever route, is what removes its table entry and
// releases its record. A new object's quaternion is all zero and a product with it stays zero, so
// reset, euler, matrix or quaternion must set a rotation before rotate can build on it. A separate
// command rings the display's bell.
const char kAssocKey[] = "KEZ Arcball Command Data";

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;

// One per interpreter, made on demand by GetArcBallState and freed by ArcBallInterpDeleteProc. It
// does not own the objects: each record belongs to its Tcl command.
struct ArcBallState {
    Kez_HashTable objTable;     /* Live objects, keyed by address. */
    Tcl_Interp *interp;
};

struct Vec3 {
    double x, y, z;
};

// Scalar part first, the same order as the lists scripts pass and receive. It need not have length
// 1: the conversions to angles and matrix divide by the squared length.
struct Quat {
    double w, x, y, z;
};

// Allocated zeroed by CreateOp and released through Tcl_EventuallyFree, so a record may outlive
// its command while an operation on it is still running.
struct ArcBall {
    Tcl_Interp *interp;
    ArcBallState *statePtr;
    // Null once the entry has left the table, which tells ArcBallInstDeleteProc not to touch the
    // table again.
    Kez_HashEntry *hashPtr;
    // Null once the command is being deleted. The token follows the command through renames, so no
    // name is stored.
    Tcl_Command cmdToken;
    Vec3 start, end;            /* Last drag, on or inside the unit sphere. */
    Quat q;                     /* The rotation; all 0 until reset. */
    double xScale, yScale;      /* Window pixels to -1..1. */
    int width, height;
    Tk_Window tkMain;           /* For option processing only. */
};

#define AB_OFF(f) ((int)offsetof(ArcBall, f))
#define NODEF KEZ_OPT_F_DONT_SET_DEFAULT

// Both options carry NODEF, so CreateOp stores the starting size of 100 itself. The scale factors
// are derived from these fields, so every change of size must be followed by ApplySizeRule.
Kez_ConfigSpec configSpecs[] = {
    {KEZ_OPT_PIXELS_NNEG, "-height", nullptr, nullptr, "100", AB_OFF(height),
     NODEF, nullptr},
    {KEZ_OPT_PIXELS_NNEG, "-width", nullptr, nullptr, "100", AB_OFF(width),
     NODEF, nullptr},
    {KEZ_OPT_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// Below two pixels a side would make the scale factors infinite.
void ApplySizeRule(ArcBall *abPtr)
{
    if (abPtr->width < 2) {
        abPtr->width = 2;
    }
    if (abPtr->height < 2) {
        abPtr->height = 2;
    }
    // The last pixel is width - 1, so a width of 100 gives 1 / 49.5, and x = 0 maps to -1 while x
    // = 99 maps to 1. A width of 1 would divide by zero.
    abPtr->xScale = 1.0 / ((abPtr->width - 1) * 0.5);
    abPtr->yScale = 1.0 / ((abPtr->height - 1) * 0.5);
}

// Maps a window position to the unit sphere. Positions inside the circle are raised to the front
// half of the sphere; those outside are pulled back to its rim, where z is 0. Both cases give a
// vector of length 1, which RotateOp relies on.
Vec3 PointOnSphere(const ArcBall *abPtr, double x, double y)
{
    double u = x * abPtr->xScale - 1.0;
    // Window y grows downwards, so it is flipped: the top row becomes 1 and the bottom row -1.
    double v = 1.0 - y * abPtr->yScale;
    double d = u * u + v * v;
    // A corner such as (1, 1) has d = 2 and becomes about (0.707, 0.707, 0). Without this case the
    // square root below would get a negative number.
    if (d > 1.0) {
        double s = 1.0 / std::sqrt(d);
        return {u * s, v * s, 0.0};
    }
    return {u, v, std::sqrt(1.0 - d)};
}

// Quaternion product q * d. The order matters: as matrices from QuatToMatrix it equals M(q) times
// M(d), so on a column vector d acts first and q after it.
Quat Multiply(const Quat &q, const Quat &d)
{
    return {q.w * d.w - q.x * d.x - q.y * d.y - q.z * d.z,
            q.w * d.x + q.x * d.w + q.y * d.z - q.z * d.y,
            q.w * d.y - q.x * d.z + q.y * d.w + q.z * d.x,
            q.w * d.z + q.x * d.y - q.y * d.x + q.z * d.w};
}

// Takes angles in degrees about x, y and z and returns the product of the three single-axis
// quaternions in that order, written out. For example {90, 0, 0} gives w = x = 0.7071 and y = z =
// 0. QuatToEuler undoes this same order, so the two must change together.
Quat EulerToQuat(const double a[3])
{
    double c0 = std::cos(a[0] * kDegToRad * 0.5);
    double s0 = std::sin(a[0] * kDegToRad * 0.5);
    double c1 = std::cos(a[1] * kDegToRad * 0.5);
    double s1 = std::sin(a[1] * kDegToRad * 0.5);
    double c2 = std::cos(a[2] * kDegToRad * 0.5);
    double s2 = std::sin(a[2] * kDegToRad * 0.5);
    return {c0 * c1 * c2 - s0 * s1 * s2, s0 * c1 * c2 + c0 * s1 * s2,
            c0 * s1 * c2 - s0 * c1 * s2, c0 * c1 * s2 + s0 * s1 * c2};
}

// A negative angle is the same rotation plus a full turn, so it is folded
// into [0, 360) rather than lost.
double NormaliseAngle(double degrees)
{
    // One added turn is enough, as the angles QuatToEuler passes in are never below -360. So -90
    // is reported as 270.
    return (degrees < 0.0) ? degrees + 360.0 : degrees;
}

// Reverses EulerToQuat, in degrees. A rotation has more than one set of angles, so a script may
// read back other numbers than it set, though they describe the same rotation.
void QuatToEuler(const Quat &q, double a[3])
{
    double n = q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z;
    if (n == 0.0) {             /* A new object holds no rotation yet. */
        a[0] = a[1] = a[2] = 0.0;
        return;
    }
    // For a unit quaternion 2t is the sine of the middle angle. Comparing t with a multiple of n
    // keeps the test right for quaternions of other lengths.
    double t = q.x * q.z + q.w * q.y;
    // Near a middle angle of 90 degrees the first and third turn about the same axis, and only
    // their sum is determined. The whole sum goes to the first angle and the third is 0: {20, 90,
    // 30} reads back as {50, 90, 0}.
    if (t > 0.49999 * n) {
        a[0] = 2.0 * std::atan2(q.z, q.w);
        a[1] = M_PI_2;
        a[2] = 0.0;
    } else if (t < -0.49999 * n) {
        a[0] = -2.0 * std::atan2(q.z, q.w);
        // At the opposite pole only the difference of the outer angles is determined, hence the
        // minus sign above. NormaliseAngle later turns this -90 into 270.
        a[1] = -M_PI_2;
        a[2] = 0.0;
    } else {
        // The arctangents need no division by n, because a common factor in both arguments cancels
        // out. The arcsine below does need it, and the two pole cases keep its argument well
        // inside -1..1.
        a[0] = std::atan2(2.0 * q.w * q.x - 2.0 * q.y * q.z,
                          q.w * q.w - q.x * q.x - q.y * q.y + q.z * q.z);
        a[1] = std::asin(2.0 * t / n);
        a[2] = std::atan2(2.0 * q.w * q.z - 2.0 * q.x * q.y,
                          q.w * q.w + q.x * q.x - q.y * q.y - q.z * q.z);
    }
    for (int i = 0; i < 3; i++) {
        a[i] = NormaliseAngle(a[i] * kRadToDeg);
    }
}

// Fills M row by row, for use with column vectors. MatrixToQuat reads the same layout.
void QuatToMatrix(const Quat &q, double m[9])
{
    double n = q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z;
    // Dividing by the squared length gives a proper rotation from a quaternion of another length.
    // With n = 0 the factor is 0 and the result is the identity, matching the zero angles from
    // QuatToEuler.
    double h = (n == 0.0) ? 0.0 : 2.0 / n;
    m[0] = 1.0 - h * (q.y * q.y + q.z * q.z);
    m[1] = h * (q.x * q.y - q.w * q.z);
    m[2] = h * (q.x * q.z + q.w * q.y);
    m[3] = h * (q.x * q.y + q.w * q.z);
    m[4] = 1.0 - h * (q.x * q.x + q.z * q.z);
    m[5] = h * (q.y * q.z - q.w * q.x);
    m[6] = h * (q.x * q.z - q.w * q.y);
    m[7] = h * (q.y * q.z + q.w * q.x);
    m[8] = 1.0 - h * (q.x * q.x + q.y * q.y);
}

// Expects a rotation matrix stored by rows. It first works out a component that is surely not
// small and derives the others by dividing by it, since a divisor near zero would ruin the
// precision.
Quat MatrixToQuat(const double m[9])
{
    double tr = m[0] + m[4] + m[8];
    // With a trace of at least 0, w is at least 0.5. The identity has trace 3, so k = 0.25 and w =
    // 0.25 / 0.25 = 1.
    if (tr >= 0.0) {
        double k = 0.5 / std::sqrt(tr + 1.0);
        return {0.25 / k, (m[7] - m[5]) * k, (m[2] - m[6]) * k,
                (m[3] - m[1]) * k};
    }
    // Otherwise the largest diagonal element shows which of x, y and z is largest. A half turn
    // about x has the diagonal 1, -1, -1: k = 2 * sqrt(4) = 4, so x = 0.25 * 4 = 1 and w = 0.
    if (m[0] > m[4] && m[0] > m[8]) {
        double k = 2.0 * std::sqrt(1.0 + m[0] - m[4] - m[8]);
        return {(m[7] - m[5]) / k, 0.25 * k, (m[1] + m[3]) / k,
                (m[2] + m[6]) / k};
    }
    if (m[4] > m[8]) {
        double k = 2.0 * std::sqrt(1.0 + m[4] - m[0] - m[8]);
        return {(m[2] - m[6]) / k, (m[1] + m[3]) / k, 0.25 * k,
                (m[5] + m[7]) / k};
    }
    double k = 2.0 * std::sqrt(1.0 + m[8] - m[0] - m[4]);
    return {(m[3] - m[1]) / k, (m[2] + m[6]) / k, (m[5] + m[7]) / k,
            0.25 * k};
}

Tcl_Obj *DoublesToList(const double *values, int n)
{
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    for (int i = 0; i < n; i++) {
        Tcl_ListObjAppendElement(nullptr, listObjPtr,
                                 Tcl_NewDoubleObj(values[i]));
    }
    return listObjPtr;
}

Tcl_Obj *QuatToList(const Quat &q)
{
    const double v[4] = {q.w, q.x, q.y, q.z};
    return DoublesToList(v, 4);
}

// Reads exactly N numbers of the list OBJPTR into VALUES, or fails with
// MESSAGE (a format taking the list's text) or Tcl's number message.  No
// value is stored until all are read.
int GetDoubles(Tcl_Interp *interp, Tcl_Obj *objPtr, int n, double *values,
               const char *message)
{
    int objc;
    Tcl_Obj **objv;
    if (Tcl_ListObjGetElements(interp, objPtr, &objc, &objv) != TCL_OK) {
        return TCL_ERROR;
    }
    if (objc != n) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf(message, Tcl_GetString(objPtr)));
        return TCL_ERROR;
    }
    // Sized for the largest caller, the 3 x 3 matrix; N must not exceed 9.
    double tmp[9];
    for (int i = 0; i < n; i++) {
        if (Tcl_GetDoubleFromObj(interp, objv[i], tmp + i) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    memcpy(values, tmp, sizeof(double) * n);
    return TCL_OK;
}

typedef int (InstOp)(ArcBall *abPtr, Tcl_Interp *interp, int objc,
                     Tcl_Obj *const *objv);

int CgetOp(ArcBall *abPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    return Kez_ConfigureValueFromObj(interp, abPtr->tkMain, configSpecs,
                                     reinterpret_cast<char *>(abPtr), objv[2],
                                     0);
}

// With no further words it describes all options, with one word just that option, and with more it
// sets them.
int ConfigureOp(ArcBall *abPtr, Tcl_Interp *interp, int objc,
                Tcl_Obj *const *objv)
{
    char *record = reinterpret_cast<char *>(abPtr);
    if (objc == 2) {
        return Kez_ConfigureInfoFromObj(interp, abPtr->tkMain, configSpecs,
                                        record, nullptr, 0);
    }
    if (objc == 3) {
        return Kez_ConfigureInfoFromObj(interp, abPtr->tkMain, configSpecs,
                                        record, objv[2], 0);
    }
    int result = Kez_ConfigureWidgetFromObj(interp, abPtr->tkMain,
                                            configSpecs, objc - 2, objv + 2,
                                            record, KEZ_OPT_OBJV_ONLY);
    // Runs even when the configuration failed, so that the two-pixel minimum and the scale factors
    // fit whatever sizes the record now holds.
    ApplySizeRule(abPtr);
    return result;
}

// With a list it replaces the rotation and leaves the result empty; without one it returns the
// current angles. A bad list leaves the old rotation in place. MatrixOp and QuaternionOp follow
// the same pattern.
int EulerOp(ArcBall *abPtr, Tcl_Interp *interp, int objc,
            Tcl_Obj *const *objv)
{
    if (objc == 3) {
        double a[3];
        if (GetDoubles(interp, objv[2], 3, a,
                       "wrong number of elements in angle list \"%s\"") !=
            TCL_OK) {
            return TCL_ERROR;
        }
        abPtr->q = EulerToQuat(a);
        return TCL_OK;
    }
    double a[3];
    QuatToEuler(abPtr->q, a);
    Tcl_SetObjResult(interp, DoublesToList(a, 3));
    return TCL_OK;
}

int MatrixOp(ArcBall *abPtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    double m[9];
    if (objc == 3) {
        if (GetDoubles(interp, objv[2], 9, m,
                       "wrong # of elements in rotation matrix \"%s\"") !=
            TCL_OK) {
            return TCL_ERROR;
        }
        abPtr->q = MatrixToQuat(m);
        return TCL_OK;
    }
    QuatToMatrix(abPtr->q, m);
    Tcl_SetObjResult(interp, DoublesToList(m, 9));
    return TCL_OK;
}

int QuaternionOp(ArcBall *abPtr, Tcl_Interp *interp, int objc,
                 Tcl_Obj *const *objv)
{
    if (objc == 3) {
        double v[4];
        if (GetDoubles(interp, objv[2], 4, v,
                       "wrong number of elements in quaternion \"%s\"") !=
            TCL_OK) {
            return TCL_ERROR;
        }
        // Stored as given, without scaling to length 1, so reading it back returns the same four
        // numbers.
        abPtr->q = {v[0], v[1], v[2], v[3]};
        return TCL_OK;
    }
    Tcl_SetObjResult(interp, QuatToList(abPtr->q));
    return TCL_OK;
}

int ResetOp(ArcBall *abPtr, Tcl_Interp *, int, Tcl_Obj *const *)
{
    abPtr->q = {1.0, 0.0, 0.0, 0.0};
    return TCL_OK;
}

int ResizeOp(ArcBall *abPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    int w, h;
    if (Tcl_GetIntFromObj(interp, objv[2], &w) != TCL_OK ||
        Tcl_GetIntFromObj(interp, objv[3], &h) != TCL_OK) {
        return TCL_ERROR;
    }
    // Checked before anything is stored, so a refused size changes nothing. A side of 1 passes
    // here and is raised to 2 by ApplySizeRule.
    if (w <= 0 || h <= 0) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("bad screen size %d x %d", w, h));
        return TCL_ERROR;
    }
    abPtr->width = w;
    abPtr->height = h;
    ApplySizeRule(abPtr);
    return TCL_OK;
}

// Adds one drag segment to the stored rotation and returns the new quaternion. Calls accumulate,
// so a drag reported in steps should pass each step's own start point; repeating the first point
// each time would count the early movement again.
int RotateOp(ArcBall *abPtr, Tcl_Interp *interp, int, Tcl_Obj *const *objv)
{
    double c[4];
    for (int i = 0; i < 4; i++) {
        if (Tcl_GetDoubleFromObj(interp, objv[i + 2], c + i) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    const Vec3 s = PointOnSphere(abPtr, c[0], c[1]);
    const Vec3 e = PointOnSphere(abPtr, c[2], c[3]);
    abPtr->start = s;
    abPtr->end = e;
    // The cross product gives the rotation axis, with a length equal to the sine of the angle
    // between the two points.
    const Vec3 p = {s.y * e.z - s.z * e.y, s.z * e.x - s.x * e.z,
                    s.x * e.y - s.y * e.x};
    Quat d = {1.0, 0.0, 0.0, 0.0};
    // Points that coincide or lie opposite each other define no axis; D then stays the identity
    // and the drag changes nothing.
    if (std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z) >
        2.220446049250313e-16) {
        // Cosine and sine of the full angle, not the half angle, so the object turns by twice the
        // arc dragged. In a 101 x 101 window, 50 50 to 100 50 gives s = (0, 0, 1) and e = (1, 0,
        // 0), hence d = {0, 0, 1, 0}: a half turn about y for a quarter arc.
        d = {s.x * e.x + s.y * e.y + s.z * e.z, p.x, p.y, p.z};
    }
    abPtr->q = Multiply(abPtr->q, d);
    Tcl_SetObjResult(interp, QuatToList(abPtr->q));
    return TCL_OK;
}

// Stores operations of different signatures in one table type. The dispatcher must cast back to
// the function's real type, InstOp or CmdOp, before calling it.
#define OP(p) reinterpret_cast<Kez_Op>(p)

// Must stay sorted by name, because the lookup is a binary search. The two counts are the least
// and most words allowed, including the object and the operation, with 0 for no upper limit:
// rotate takes 2 + 4 = 6. The operations index objv without checks of their own and rely on these
// counts.
const Kez_OpSpec instOps[] = {
    {"cget", 2, OP(CgetOp), 3, 3, "option"},
    {"configure", 2, OP(ConfigureOp), 2, 0, "?option value ... ?"},
    {"euler", 1, OP(EulerOp), 2, 3, "?angles?"},
    {"matrix", 1, OP(MatrixOp), 2, 3, "?matrix?"},
    {"quaternion", 1, OP(QuaternionOp), 2, 3, "?quat?"},
    {"reset", 3, OP(ResetOp), 2, 2, ""},
    {"resize", 3, OP(ResizeOp), 4, 4, "w h"},
    {"rotate", 2, OP(RotateOp), 6, 6, "x1 y1 x2 y2"},
};
constexpr int numInstOps = sizeof(instOps) / sizeof(instOps[0]);

int ArcBallInstCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                   Tcl_Obj *const *objv)
{
    auto *abPtr = static_cast<ArcBall *>(clientData);
    auto *proc = reinterpret_cast<InstOp *>(Kez_GetOpFromObj(
        interp, numInstOps, instOps, 1, objc, objv, KEZ_OP_BINARY_SEARCH));
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    // Should the object's command be deleted while the operation runs, Tcl_EventuallyFree waits
    // for the matching release, so ABPTR stays valid until then.
    Tcl_Preserve(abPtr);
    int result = (*proc)(abPtr, interp, objc, objv);
    Tcl_Release(abPtr);
    return result;
}

// Called by Tcl once the command is gone and nothing preserves the record. The options live inside
// the record, so they are freed first.
void FreeArcBall(char *data)
{
    auto *abPtr = reinterpret_cast<ArcBall *>(data);
    Kez_FreeOptions(configSpecs, data, nullptr, 0);
    Kez_Free(abPtr);
}

// Tcl calls this however the command ends: by destroy, by renaming it to an empty name, or with
// the interpreter. Cleaning up here keeps the table free of dead objects.
void ArcBallInstDeleteProc(ClientData clientData)
{
    auto *abPtr = static_cast<ArcBall *>(clientData);
    if (abPtr->hashPtr != nullptr) {
        Kez_DeleteHashEntry(&abPtr->statePtr->objTable, abPtr->hashPtr);
        abPtr->hashPtr = nullptr;
    }
    abPtr->cmdToken = nullptr;
    Tcl_EventuallyFree(abPtr, FreeArcBall);
}

// Resolves NAME to the qualified command name it would have.
int QualifiedName(Tcl_Interp *interp, const char *name, Tcl_DString *dsPtr)
{
    Kez_ObjectName objName;
    if (!Kez_ParseObjectName(interp, name, &objName, 0)) {
        return TCL_ERROR;
    }
    Kez_MakeQualifiedName(&objName, dsPtr);
    return TCL_OK;
}

typedef int (CmdOp)(ArcBallState *statePtr, Tcl_Interp *interp, int objc,
                    Tcl_Obj *const *objv);

int CreateOp(ArcBallState *statePtr, Tcl_Interp *interp, int objc,
             Tcl_Obj *const *objv)
{
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    char name[64];
    // Takes the first number whose command name is free; creating a command under a name in use
    // would replace the existing one. With arcball0 and arcball2 present the new object is
    // arcball1.
    for (unsigned long i = 0;; i++) {
        snprintf(name, sizeof(name), "arcball%lu", i);
        Tcl_DStringSetLength(&ds, 0);
        if (QualifiedName(interp, name, &ds) != TCL_OK) {
            Tcl_DStringFree(&ds);
            return TCL_ERROR;
        }
        if (Tcl_FindCommand(interp, Tcl_DStringValue(&ds), nullptr, 0) ==
            nullptr) {
            break;
        }
    }
    auto *abPtr = static_cast<ArcBall *>(Kez_AssertCalloc(1, sizeof(ArcBall)));
    abPtr->interp = interp;
    abPtr->statePtr = statePtr;
    abPtr->width = abPtr->height = 100;
    abPtr->tkMain = Tk_MainWindow(interp);
    // Sets valid scale factors for the default size; the call after option processing brings them
    // in line with the sizes given.
    ApplySizeRule(abPtr);
    int isNew;
    // Entered in the table before the command exists, so the delete callback finds a complete
    // record even if configuration fails below.
    abPtr->hashPtr = Kez_CreateHashEntry(&statePtr->objTable,
                                         reinterpret_cast<char *>(abPtr),
                                         &isNew);
    Kez_SetHashValue(abPtr->hashPtr, abPtr);
    abPtr->cmdToken = Tcl_CreateObjCommand(interp, Tcl_DStringValue(&ds),
                                           ArcBallInstCmd, abPtr,
                                           ArcBallInstDeleteProc);
    if (abPtr->tkMain == nullptr ||
        Kez_ConfigureWidgetFromObj(interp, abPtr->tkMain, configSpecs,
                                   objc - 2, objv + 2,
                                   reinterpret_cast<char *>(abPtr),
                                   KEZ_OPT_OBJV_ONLY) != TCL_OK) {
        // A half-made object would stay behind as a live command.
        if (abPtr->tkMain == nullptr) {
            Tcl_SetObjResult(interp,
                             Tcl_NewStringObj("no main window", -1));
        }
        Tcl_Obj *msgObjPtr = Tcl_GetObjResult(interp);
        // Held across the deletion, which may run scripts that replace the interpreter's result.
        // The deletion also releases ABPTR, so it must not be used afterwards.
        Tcl_IncrRefCount(msgObjPtr);
        Tcl_DeleteCommandFromToken(interp, abPtr->cmdToken);
        Tcl_SetObjResult(interp, msgObjPtr);
        Tcl_DecrRefCount(msgObjPtr);
        Tcl_DStringFree(&ds);
        return TCL_ERROR;
    }
    ApplySizeRule(abPtr);
    // Returns the qualified name and leaves the string empty again, so it needs no free on this
    // path.
    Tcl_DStringResult(interp, &ds);
    return TCL_OK;
}

// Looks NAME up through Tcl's command table, so a renamed object is found under its current name.
// Returns null with a message when there is no such object.
ArcBall *FindArcBall(ArcBallState *statePtr, Tcl_Interp *interp,
                     const char *name)
{
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    if (QualifiedName(interp, name, &ds) != TCL_OK) {
        Tcl_DStringFree(&ds);
        return nullptr;
    }
    Tcl_CmdInfo info;
    ArcBall *found = nullptr;
    // The command must exist, be run by ArcBallInstCmd and have its record in this interpreter's
    // table. The procedure is checked before the lookup because other commands' client data is
    // something else entirely.
    if (Tcl_GetCommandInfo(interp, Tcl_DStringValue(&ds), &info) &&
        info.objProc == ArcBallInstCmd &&
        Kez_FindHashEntry(&statePtr->objTable, info.objClientData) !=
            nullptr) {
        found = static_cast<ArcBall *>(info.objClientData);
    }
    Tcl_DStringFree(&ds);
    if (found == nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "can't find an arcball named \"%s\"", name));
    }
    return found;
}

int DestroyOp(ArcBallState *statePtr, Tcl_Interp *interp, int objc,
              Tcl_Obj *const *objv)
{
    // Names are handled in order and the first unknown one stops the loop, so earlier objects are
    // already gone by then. Naming the same object twice fails at the second mention.
    for (int i = 2; i < objc; i++) {
        ArcBall *abPtr = FindArcBall(statePtr, interp, Tcl_GetString(objv[i]));
        if (abPtr == nullptr) {
            return TCL_ERROR;
        }
        Tcl_DeleteCommandFromToken(interp, abPtr->cmdToken);
    }
    return TCL_OK;
}

int NamesOp(ArcBallState *statePtr, Tcl_Interp *interp, int objc,
            Tcl_Obj *const *objv)
{
    // Names are listed qualified; a pattern without "::" is read the way
    // Tcl resolves a command name: in the current namespace, then the
    // global one.
    std::string local, global;
    const char *pattern = (objc == 3) ? Tcl_GetString(objv[2]) : nullptr;
    if (pattern != nullptr && strncmp(pattern, "::", 2) != 0) {
        const char *nsName = Tcl_GetCurrentNamespace(interp)->fullName;
        local = (strcmp(nsName, "::") == 0) ? "" : nsName;
        // In namespace ::foo the pattern a* becomes ::foo::a* and ::a*. LOCAL stays empty only
        // without a pattern or with a qualified one, and the loop uses that to choose the
        // comparison.
        local.append("::").append(pattern);
        global = std::string("::") + pattern;
    }
    Tcl_Obj *listObjPtr = Tcl_NewListObj(0, nullptr);
    Kez_HashSearch iter;
    for (Kez_HashEntry *hPtr = Kez_FirstHashEntry(&statePtr->objTable, &iter);
         hPtr != nullptr; hPtr = Kez_NextHashEntry(&iter)) {
        auto *abPtr = static_cast<ArcBall *>(Kez_GetHashValue(hPtr));
        Tcl_Obj *nameObjPtr = Tcl_NewObj();
        // Asks Tcl for the name each time, so renamed commands are listed as they are called now.
        Tcl_GetCommandFullName(interp, abPtr->cmdToken, nameObjPtr);
        const char *name = Tcl_GetString(nameObjPtr);
        bool match = (pattern == nullptr);
        if (!match && local.empty()) {
            match = Tcl_StringMatch(name, pattern);
        } else if (!match) {
            match = Tcl_StringMatch(name, local.c_str()) ||
                    Tcl_StringMatch(name, global.c_str());
        }
        if (match) {
            Tcl_ListObjAppendElement(interp, listObjPtr, nameObjPtr);
        } else {
            // A name that did not go into the list has no other holder, so dropping the reference
            // frees it.
            Tcl_DecrRefCount(nameObjPtr);
        }
    }
    Tcl_SetObjResult(interp, listObjPtr);
    return TCL_OK;
}

// Sorted by name for the binary search, like instOps.
const Kez_OpSpec arcballOps[] = {
    {"create", 1, OP(CreateOp), 4, 0, "?name? ?option value ...?"},
    {"destroy", 1, OP(DestroyOp), 3, 0, "name..."},
    {"names", 1, OP(NamesOp), 2, 3, "?pattern?..."},
};
constexpr int numArcballOps = sizeof(arcballOps) / sizeof(arcballOps[0]);

int ArcBallCmd(ClientData clientData, Tcl_Interp *interp, int objc,
               Tcl_Obj *const *objv)
{
    auto *proc = reinterpret_cast<CmdOp *>(Kez_GetOpFromObj(
        interp, numArcballOps, arcballOps, 1, objc, objv,
        KEZ_OP_BINARY_SEARCH));
    if (proc == nullptr) {
        return TCL_ERROR;
    }
    return (*proc)(static_cast<ArcBallState *>(clientData), interp, objc,
                   objv);
}

// Commands are torn down before associated data, but an object whose
// command survives (a hidden one) must not point at a freed table.
void ArcBallInterpDeleteProc(ClientData clientData, Tcl_Interp *interp)
{
    auto *statePtr = static_cast<ArcBallState *>(clientData);
    Kez_HashSearch iter;
    Kez_HashEntry *hPtr;
    // Starts again from the first entry each time, since every pass removes one and deleting a
    // command can change the table further.
    while ((hPtr = Kez_FirstHashEntry(&statePtr->objTable, &iter)) !=
           nullptr) {
        auto *abPtr = static_cast<ArcBall *>(Kez_GetHashValue(hPtr));
        Kez_DeleteHashEntry(&statePtr->objTable, hPtr);
        // Cleared before the command is deleted, so that ArcBallInstDeleteProc does not remove the
        // same entry twice.
        abPtr->hashPtr = nullptr;
        if (abPtr->cmdToken != nullptr) {
            Tcl_DeleteCommandFromToken(interp, abPtr->cmdToken);
        }
    }
    Kez_DeleteHashTable(&statePtr->objTable);
    Kez_Free(statePtr);
}

// Returns the interpreter's state, creating it on the first call. Tying it to the interpreter as
// associated data means Tcl calls ArcBallInterpDeleteProc to free it.
ArcBallState *GetArcBallState(Tcl_Interp *interp)
{
    auto *statePtr =
        static_cast<ArcBallState *>(Tcl_GetAssocData(interp, kAssocKey, nullptr));
    if (statePtr == nullptr) {
        statePtr = static_cast<ArcBallState *>(
            Kez_AssertCalloc(1, sizeof(ArcBallState)));
        Kez_InitHashTable(&statePtr->objTable, KEZ_ONE_WORD_KEYS);
        statePtr->interp = interp;
        Tcl_SetAssocData(interp, kAssocKey, ArcBallInterpDeleteProc, statePtr);
    }
    return statePtr;
}

int BeepCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const *objv)
{
    if (objc > 2) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf(
            "wrong # args: should be \"%s ?volumePercent?\"",
            Tcl_GetString(objv[0])));
        return TCL_ERROR;
    }
    int percent = 50;
    if (objc == 2 && Tcl_GetIntFromObj(interp, objv[1], &percent) != TCL_OK) {
        return TCL_ERROR;
    }
    // XBell accepts only -100 to 100, so 150 becomes 100 instead of causing an X error.
    percent = (percent > 100) ? 100 : (percent < -100) ? -100 : percent;
    Tk_Window tkMain = Tk_MainWindow(interp);
    if (tkMain == nullptr) {
        return TCL_ERROR;
    }
    XBell(Tk_Display(tkMain), percent);
    return TCL_OK;
}

} // namespace

// Creates the arc-ball state on first call and registers ::kez::arcball.
extern "C" int Kez_ArcBallCmdInitProc(Tcl_Interp *interp)
{
    static Kez_CmdSpec spec = {"arcball", ArcBallCmd, nullptr, nullptr};
    // The spec is static and shared by all calls, so the client data is set for this interpreter
    // before each registration.
    spec.clientData = GetArcBallState(interp);
    return Kez_InitCmd(interp, "::kez", &spec);
}

// Registers ::kez::beep.
extern "C" int Kez_BeepCmdInitProc(Tcl_Interp *interp)
{
    static Kez_CmdSpec spec = {"beep", BeepCmd, nullptr, nullptr};
    return Kez_InitCmd(interp, "::kez", &spec);
}
