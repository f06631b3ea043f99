// Tests of the vector C API as other modules use it: creation and lookup,
// storage growth, client tokens and their notifications (when idle, always,
// never, destroy), storage replacement and special indices.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kez.h"
#include "kezVector.h"

namespace {

// Receives notifications as client data in ChangedProc. The library is given only its address, so
// a Client must stay in place until its token is freed or its vector is destroyed.
struct Client {
    std::vector<int> kinds;
    // Needed only when the callback is to free the token itself; tests that keep their tokens in
    // locals leave it null.
    Kez_VectorId id = nullptr;
    // When set, the token is freed from inside the destroy notification, and the test must not
    // free it a second time.
    bool releaseOnDestroy = false;
};

// Records the kind before anything else, so a client that frees its token on destroy still shows
// that the destroy arrived. Clearing id afterwards lets the test see that the release happened.
void
ChangedProc(Tcl_Interp *, ClientData clientData, int kind)
{
    auto *c = static_cast<Client *>(clientData);
    c->kinds.push_back(kind);
    if (kind == KEZ_VECTOR_NOTIFY_DESTROY && c->releaseOnDestroy) {
        Kez_FreeVectorId(c->id);
        c->id = nullptr;
    }
}

// Follows the vector's index range rather than taking element 0, and reads without a length check,
// so the vector must have an element at first.
double
FirstIndexProc(Kez_Vector *vecPtr)
{
    return vecPtr->values[vecPtr->first];
}

// GoogleTest builds a new fixture for each test, so the tests can all name their vector x without
// seeing one another's vectors or notify modes.
class VectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Tcl expects this call before the first interpreter is created.
        Tcl_FindExecutable(nullptr);
        interp = Tcl_CreateInterp();
        // A fatal failure here ends SetUp and makes GoogleTest skip the test body, so no test runs
        // on a half-initialised interpreter.
        ASSERT_EQ(Tcl_Init(interp), TCL_OK) << Tcl_GetStringResult(interp);
        ASSERT_EQ(Kez_TclInit(interp), TCL_OK) << Tcl_GetStringResult(interp);
    }
    // Deletes whatever interp points to at the end, so a test that deletes the interpreter itself
    // must put another one in its place.
    void TearDown() override { Tcl_DeleteInterp(interp); }

    // Folds the completion code and the result into one string. Success gives the bare result; any
    // other code puts "error: " in front, which is why callers look for that prefix with
    // rfind("error:", 0).
    std::string Eval(const char *script)
    {
        int code = Tcl_Eval(interp, script);
        // Copied at once, because the next command run in the interpreter replaces its result.
        std::string result = Tcl_GetStringResult(interp);
        return (code == TCL_OK) ? result : "error: " + result;
    }

    // Runs idle callbacks until none is left. TCL_DONT_WAIT makes Tcl_DoOneEvent return 0 instead
    // of blocking when nothing is ready, and that ends the loop. Notifications in whenidle mode
    // are delivered only when this runs.
    void Idle()
    {
        while (Tcl_DoOneEvent(TCL_IDLE_EVENTS | TCL_DONT_WAIT)) {
        }
    }

    Tcl_Interp *interp = nullptr;
};

TEST_F(VectorTest, CreateFindAndSizes)
{
    Kez_Vector *v = nullptr;
    ASSERT_EQ(Kez_CreateVector(interp, "x", 0, &v), TCL_OK);
    // The name comes back qualified with its namespace, although it was created as plain "x".
    EXPECT_STREQ(Kez_NameOfVector(v), "::x");
    EXPECT_EQ(v->length, 0);
    // size is the capacity and length the number of elements in use: an empty vector already has
    // room for 64.
    EXPECT_EQ(v->size, 64);
    Kez_Vector *again = nullptr;
    // Creating a name that exists is no error: the same vector comes back, resized to the length
    // asked for.
    ASSERT_EQ(Kez_CreateVector(interp, "x", 5, &again), TCL_OK);
    EXPECT_EQ(again, v);
    EXPECT_EQ(v->length, 5);
    // Elements gained by growing start as NaN; index 4 is the last of the five.
    EXPECT_TRUE(std::isnan(v->values[4]));
    EXPECT_TRUE(Kez_VectorExists(interp, "x"));
    EXPECT_FALSE(Kez_VectorExists(interp, "nosuch::x"));

    // Growth: doubling from 64, except through the exact set-length form.
    ASSERT_EQ(Kez_ResizeVector(v, 64), TCL_OK);
    // 64 elements just fill the storage, so it stays; the 65th, below, doubles it to 128.
    EXPECT_EQ(v->size, 64);
    ASSERT_EQ(Kez_ResizeVector(v, 65), TCL_OK);
    EXPECT_EQ(v->size, 128);
    // The script's result is that of its second command, the new length 0. Afterwards the capacity
    // is back at 64, so this form can also shrink the storage.
    EXPECT_EQ(Eval("x length 200; x length 0"), "0");
    EXPECT_EQ(v->size, 64);

    // The hyphen is what makes the name invalid.
    EXPECT_EQ(Kez_CreateVector(interp, "bad-name", 0, &v), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp),
                 "bad vector name \"bad-name\": must contain only digits, "
                 "letters, underscore, or period");
    EXPECT_EQ(Kez_CreateVector(interp, "y", -1, &v), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "bad vector size \"-1\"");
}

TEST_F(VectorTest, GetVectorWithRangeAndExtremes)
{
    EXPECT_EQ(Eval("kez::vector create x; x set {5 1 NaN 9 3}"), "");
    Kez_Vector *v = nullptr;
    // The range picks 9 and 3, hence min 3 and max 9 while the whole vector has a minimum of 1. It
    // is stored in first and last of the vector itself, so other users of the vector see it too.
    ASSERT_EQ(Kez_GetVector(interp, "x(3:4)", &v), TCL_OK);
    EXPECT_EQ(v->first, 3);
    EXPECT_EQ(v->last, 4);
    EXPECT_EQ(v->min, 3.0);
    EXPECT_EQ(v->max, 9.0);
    // Both failing lookups name an existing vector; it is the text after the name that is
    // rejected.
    EXPECT_EQ(Kez_GetVector(interp, "x(3", &v), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "unbalanced parentheses \"3\"");
    EXPECT_EQ(Kez_GetVector(interp, "x(1)y", &v), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp),
                 "extra characters after vector name");
    ASSERT_EQ(Kez_GetVector(interp, "x", &v), TCL_OK);
    // Over all five values the extremes are 1 and 9; the NaN at index 2 counts for neither.
    EXPECT_EQ(Kez_VecMin(v), 1.0);
    EXPECT_EQ(Kez_VecMax(v), 9.0);
}

// What Kez_GetVectorById must leave in min and max: a fold over the index
// range from its first element (a NaN first element leaves both NaN).
void
ExpectedExtremes(const Kez_Vector *v, double *minPtr, double *maxPtr)
{
    // The range is cut to elements that exist, since a client can set first and last freely and
    // they may reach past the data.
    int first = std::max(v->first, 0);
    int last = std::min(v->last, v->length - 1);
    *minPtr = *maxPtr = NAN;
    // Also covers an empty vector: with length 0, last becomes -1, and both results stay NaN.
    if (last < first) {
        return;
    }
    // Starting from the first element instead of infinities is what lets a leading NaN stick:
    // comparisons with NaN are false, so nothing replaces it. A later NaN is passed over for the
    // same reason.
    double min = v->values[first], max = min;
    for (int i = first + 1; i <= last; i++) {
        double x = v->values[i];
        // Strict comparisons keep the first of equal values, so 0.0 followed by -0.0 leaves 0.0.
        // For {5 1 NaN 9 3}, min goes from 5 to 1 and max from 5 to 9.
        if (x < min) {
            min = x;
        } else if (x > max) {
            max = x;
        }
    }
    *minPtr = min;
    *maxPtr = max;
}

// The same value, the sign of a zero included.
bool
SameDouble(double a, double b)
{
    // NaN differs from itself under ==, so a pair of NaNs needs its own test, and 0.0 == -0.0 is
    // true, so signs are compared too. The sign of a NaN is ignored.
    return (std::isnan(a) && std::isnan(b)) ||
           (a == b && std::signbit(a) == std::signbit(b));
}

// Reads the vector through the token, as a client does on a notification,
// and checks the extremes against a fresh fold.
::testing::AssertionResult
ExtremesAreFresh(Tcl_Interp *interp, Kez_VectorId id)
{
    Kez_Vector *v = nullptr;
    // The lookup through the token is the step under test: it has to leave current extremes in min
    // and max for the range now in first and last.
    if (Kez_GetVectorById(interp, id, &v) != TCL_OK) {
        return ::testing::AssertionFailure() << Tcl_GetStringResult(interp);
    }
    double min, max;
    ExpectedExtremes(v, &min, &max);
    if (SameDouble(v->min, min) && SameDouble(v->max, max)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "got " << v->min << " " << v->max << ", want " << min << " "
           << max << " over " << v->first << ".." << v->last << " of "
           << v->length;
}

// Every kind of change, and failures that keep part of a change without a
// notification: the extremes read through a token after it are never the
// ones kept from before.  Each change moves the extremes the vector had.
TEST_F(VectorTest, ExtremesAfterEveryKindOfChange)
{
    // Both scripts run at global level, so they can use the Tcl variables file and short set
    // before the loop. A change meant to fail is wrapped in catch, because the loop treats an
    // error result as a failure.
    struct Case {
        const char *setup;   // After x = {5 1 8 3 7} and y = {-3 20}.
        const char *change;
    } cases[] = {
        {"", "x set {2 4}"},
        {"", "x set y"},
        {"", "x set x(1:2)"},
        {"", "catch {x set {0.5 9 bogus}}"},
        {"", "x append {20 -4}"},
        {"", "x append y"},
        {"", "x append x"},
        {"", "catch {x append {30 bogus}}"},
        {"x set {}", "x append {4 2 9}"},
        {"x set {NaN}", "x append {4 2 9}"},
        {"x set {NaN 2 9}", "x delete 0"},
        {"", "x delete 2"},
        {"", "x delete 0:1"},
        {"", "x value set 2 0"},
        {"", "x value set 1:3 100"},
        {"", "x value set ++end 100"},
        {"", "x value set ++end -100"},
        {"", "x value unset 2"},
        {"", "x value unset 0"},
        {"", "catch {x value unset 2 bogus}"},
        {"", "set x(2) 0"},
        {"", "set x(++end) -50"},
        {"", "set x(1:2) 50"},
        {"", "set x(2:++end) 0"},
        {"", "x value set 2:++end 0"},
        {"", "set x(2); unset x(2)"},
        {"", "x expr {x * 2}"},
        {"", "x expr {x - 100}"},
        {"", "x expr {y}"},
        {"x set {NaN 5 1}", "x sort"},
        {"x set {1 5 NaN}", "x sort -decreasing"},
        {"y set {9 -9 0 4 2}", "x sort y"},
        {"y set {9 -9 0 4 2}", "y sort x"},
        {"", "x populate y 2"},
        {"", "x populate x 1"},
        {"", "x offset 2"},
        {"", "x length 2"},
        {"", "x length 8"},
        {"", "x sequence 10 12"},
        {"", "x linspace -1 1 5"},
        {"", "x random"},
        {"", "y normalize x"},
        {"", "x normalize x"},
        {"", "x frequency y 3"},
        {"y set {9 -9 0 4 2}", "x merge x y x"},
        {"x set {1 2}", "x merge x y"},
        {"", "y append 9 9 9; y split x"},
        {"", "y duplicate x"},
        {"", "x fft y"},
        {"y set {1 0 2 0 1}; kez::vector create z", "x inversefft y z z"},
        {"y set {0 1 2 3 4}", "x simplify y x"},
        {"y set {0 1 2 3 4}", "kez::simplify y x y x"},
        {"y set {0 1 2 3 4}; kez::vector create z; z set {0.5 3.5}",
         "kez::spline natural y x z y"},
        {"", "x binread [set f [open $file rb]]; close $f"},
        {"", "x binread [set f [open $file rb]] -at 1; close $f"},
        {"", "x binread [set f [open $file rb]] 1 -at 4; close $f"},
        {"x set {1 1}", "catch {x binread [set f [open $short rb]] -at 0}; close $f"},
    };
    std::string dir = testing::TempDir();
    std::string file = dir + "vector_extremes.bin";
    std::string shortFile = dir + "vector_extremes_short.bin";
    // Writes the two inputs of the binread cases. The first holds the three doubles -9, 42 and
    // 0.5; the second holds 131072 times 77 followed by 1, 2 and 3, so 131075 doubles. The last
    // command is a close, hence the empty result.
    ASSERT_EQ(Eval(("set file {" + file + "}; set short {" + shortFile +
                    "}; set f [open $file wb];"
                    " puts -nonewline $f [binary format d3 {-9 42 0.5}];"
                    " close $f; set f [open $short wb];"
                    " puts -nonewline $f [binary format d131072c3 [lrepeat 131072 77]"
                    " {1 2 3}];"
                    " close $f")
                       .c_str()),
              "");
    for (const Case &k : cases) {
        SCOPED_TRACE(k.change);
        // Drops all vectors, including a z made by an earlier setup, so that no case starts from
        // what the one before it left.
        ASSERT_EQ(Eval("foreach v [kez::vector names] { kez::vector destroy $v }"
                       "; kez::vector create x; kez::vector create y;"
                       " x set {5 1 8 3 7}; y set {-3 20}"),
                  "");
        // rfind with position 0 can match only at the start of the string, so npos means the setup
        // did not fail.
        ASSERT_EQ(Eval(k.setup).rfind("error:", 0), std::string::npos)
            << k.setup;
        Kez_VectorId idX = Kez_AllocVectorId(interp, "x");
        Kez_VectorId idY = Kez_AllocVectorId(interp, "y");
        ASSERT_NE(idX, nullptr);
        ASSERT_NE(idY, nullptr);
        // Read once first: the extremes are then kept.
        EXPECT_TRUE(ExtremesAreFresh(interp, idX));
        EXPECT_TRUE(ExtremesAreFresh(interp, idY));
        // The pointers are kept across the change so that the loop below can set the index range
        // by hand before it reads through the token.
        Kez_Vector *vx, *vy;
        ASSERT_EQ(Kez_GetVectorById(interp, idX, &vx), TCL_OK);
        ASSERT_EQ(Kez_GetVectorById(interp, idY, &vy), TCL_OK);
        std::string result = Eval(k.change);
        EXPECT_EQ(result.rfind("error:", 0), std::string::npos) << result;
        // The change may have left a part as the index range: the whole
        // first, then that part.
        Kez_Vector *v = nullptr;
        for (Kez_VectorId id : {idX, idY}) {
            v = (id == idX) ? vx : vy;
            // The range the change left is saved, widened to the whole vector for one check, then
            // put back for the second. Kept extremes belong to one range, so this also shows that
            // moving the range alone gives new ones. An emptied vector gets last -1, and NaN is
            // expected.
            int first = v->first, last = v->last;
            v->first = 0;
            v->last = v->length - 1;
            EXPECT_TRUE(ExtremesAreFresh(interp, id));
            v->first = first;
            v->last = last;
            EXPECT_TRUE(ExtremesAreFresh(interp, id));
        }
        // Kept extremes serve again, also after a client wrote its own.
        ASSERT_EQ(Kez_GetVectorById(interp, idX, &v), TCL_OK);
        // Written straight into the fields, with no call that announces it, so the next lookup has
        // to put the right values back by itself.
        v->min = v->max = 1234.0;
        EXPECT_TRUE(ExtremesAreFresh(interp, idX));
        // Tokens go before the next case destroys the vectors they belong to.
        Kez_FreeVectorId(idX);
        Kez_FreeVectorId(idY);
    }
    remove(file.c_str());
    remove(shortFile.c_str());
}

// The extremes of values whose order matters to the fold: NaNs first, in
// between and last, infinities, zeros of both signs (the fold keeps the
// first of equal extremes), at every position relative to the blocks of
// elements a scan takes at once.
TEST_F(VectorTest, ExtremesFoldOverAwkwardValues)
{
    Kez_Vector *v = nullptr;
    ASSERT_EQ(Kez_CreateVector(interp, "x", 0, &v), TCL_OK);
    Kez_VectorId id = Kez_AllocVectorId(interp, "x");
    // Entries 4 and 5, the two zeros, double as the common filler value below, so their places in
    // the list matter. 5e-324 is the smallest positive double.
    const double pool[] = {NAN, -NAN, INFINITY, -INFINITY, 0.0, -0.0, 1.0,
                           -1.0, 5e-324, -1e308, 3.5};
    const int poolSize = sizeof(pool) / sizeof(pool[0]);
    // A fixed seed gives the same data on each run, so the round number printed with a failure is
    // enough to reproduce it.
    unsigned int seed = 12345;
    auto next = [&seed]() {
        // Unsigned arithmetic wraps without undefined behaviour. The return value takes 15 of the
        // upper bits, giving 0 to 32767.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    for (int round = 0; round < 3000; round++) {
        // Lengths run from 1 to 40, never 0, which also keeps the remainder by n below valid.
        int n = 1 + static_cast<int>(next() % 40);
        ASSERT_EQ(Kez_ResizeVector(v, n), TCL_OK);
        // About one element in three is drawn from the pool. The rest are 0.0 in even rounds and
        // -0.0 in odd ones, so which zero comes first decides the sign expected.
        for (int i = 0; i < n; i++) {
            // Mostly one value, so that equal extremes are common.
            v->values[i] = (next() % 3 == 0) ? pool[next() % poolSize]
                                             : pool[4 + round % 2];
        }
        // The library cannot see writes made through v->values. Handing the same array back, with
        // its own size and freeProc, announces them without replacing the storage.
        ASSERT_EQ(Kez_ResetVector(v, v->values, n, v->size, v->freeProc),
                  TCL_OK);
        // A part, the whole, and the whole grown by an append.
        v->first = static_cast<int>(next() % n);
        v->last = n - 1;
        EXPECT_TRUE(ExtremesAreFresh(interp, id)) << round;
        v->first = 0;
        EXPECT_TRUE(ExtremesAreFresh(interp, id)) << round;
        // to_string prints six decimals, so 5e-324 is appended as 0.000000. That does no harm,
        // because the expected extremes are folded from the values actually stored.
        std::string append = "x append " + std::to_string(pool[next() % poolSize]);
        ASSERT_EQ(Eval(append.c_str()).rfind("error:", 0), std::string::npos);
        EXPECT_TRUE(ExtremesAreFresh(interp, id)) << round;
    }
    Kez_FreeVectorId(id);
}

// A client that reads the vector on every notification while values are
// appended (as a strip chart does), replaced and cut, the index range moved
// by lookups of parts in between.
TEST_F(VectorTest, ExtremesReadOnEveryNotification)
{
    Kez_Vector *v = nullptr;
    ASSERT_EQ(Kez_CreateVector(interp, "x", 0, &v), TCL_OK);
    // Counts what the callback sees, so that the loop needs only two checks at the end instead of
    // one per call.
    struct Reader {
        Tcl_Interp *interp;
        Kez_VectorId id;
        int calls = 0, stale = 0;
    } reader{interp, Kez_AllocVectorId(interp, "x")};
    Kez_SetVectorChangedProc(
        reader.id,
        [](Tcl_Interp *, ClientData cd, int kind) {
            auto *r = static_cast<Reader *>(cd);
            // A destroy notification is not counted and leads to no lookup.
            if (kind != KEZ_VECTOR_NOTIFY_UPDATE) {
                return;
            }
            r->calls++;
            if (!ExtremesAreFresh(r->interp, r->id)) {
                r->stale++;
            }
        },
        &reader);
    // With always, the callback runs inside the command that changes the vector, so the extremes
    // are read between any two changes. The first value is NaN, which makes both extremes NaN.
    EXPECT_EQ(Eval("x notify always; x append NaN"), "");
    // srand(7) fixes the random values used below; the closing list only empties the script's
    // result.
    EXPECT_EQ(Eval("x set {}; expr {srand(7)}; list"), "");
    // Four ways to add at the end, taken in turn by i % 4; the last adds two elements in one
    // change.
    const char *steps[] = {
        "x append [expr {rand() * 100 - 50}]",
        "set x(++end) [expr {rand() * 100 - 50}]",
        "x value set ++end [expr {rand() * 100 - 50}]",
        "x append [list [expr {rand()}] [expr {-rand()}]]",
    };
    for (int i = 0; i < 400; i++) {
        ASSERT_EQ(Eval(steps[i % 4]).rfind("error:", 0), std::string::npos);
        // Removing the first element can take away an extreme, or the element the fold starts
        // from, which an update that looks only at appended values would miss.
        if (i % 37 == 0) {
            Eval("x delete 0");
        }
        // Values up to 200 either way, against 50 for the appended ones, often make element 0 the
        // new extreme and later withdraw it.
        if (i % 53 == 0) {
            Eval("x value set 0 [expr {rand() * 400 - 200}]");
        }
        if (i % 61 == 60) {
            Kez_Vector *part;
            // The lookup narrows the range held in the shared vector, so the token read on the
            // next line must give the extremes of elements 1 to 3 only.
            ASSERT_EQ(Kez_GetVector(interp, "x(1:3)", &part), TCL_OK);
            EXPECT_TRUE(ExtremesAreFresh(interp, reader.id));
            Eval("x length [x length]");
        }
    }
    // The 400 steps notify once each; the commands before the loop and the extra changes inside it
    // bring the count above that.
    EXPECT_GT(reader.calls, 400);
    EXPECT_EQ(reader.stale, 0);
    Kez_FreeVectorId(reader.id);
}

// Storage replaced or resized from C, then read through the token.
TEST_F(VectorTest, ExtremesAfterResetAndResize)
{
    Kez_Vector *v = nullptr;
    ASSERT_EQ(Kez_CreateVector(interp, "x", 0, &v), TCL_OK);
    EXPECT_EQ(Eval("x set {5 1 8}"), "");
    Kez_VectorId id = Kez_AllocVectorId(interp, "x");
    EXPECT_TRUE(ExtremesAreFresh(interp, id));
    double data[3] = {-1, 0, 1};
    // TCL_VOLATILE makes the vector take a copy, so the local array stays the test's own.
    ASSERT_EQ(Kez_ResetVector(v, data, 3, 3, TCL_VOLATILE), TCL_OK);
    EXPECT_TRUE(ExtremesAreFresh(interp, id));
    EXPECT_EQ(v->max, 1.0);
    // Changed in place, then announced with the same storage.
    v->values[1] = 40;
    ASSERT_EQ(Kez_ResetVector(v, v->values, 3, v->size, v->freeProc), TCL_OK);
    EXPECT_TRUE(ExtremesAreFresh(interp, id));
    EXPECT_EQ(v->max, 40.0);
    // Leaves only the -1, so the maximum has to fall from 40.
    ASSERT_EQ(Kez_ResizeVector(v, 1), TCL_OK);
    EXPECT_TRUE(ExtremesAreFresh(interp, id));
    // After the regrowth the vector is 3, NaN, NaN: the 40 and 1 that were cut off must not
    // reappear, and both extremes are 3.
    v->values[0] = 3;  // Cut, then grown again: the old elements are gone.
    ASSERT_EQ(Kez_ResizeVector(v, 3), TCL_OK);
    EXPECT_TRUE(ExtremesAreFresh(interp, id));
    EXPECT_TRUE(std::isnan(v->values[2]));
    Kez_FreeVectorId(id);
}

TEST_F(VectorTest, NotificationModes)
{
    Kez_Vector *v = nullptr;
    ASSERT_EQ(Kez_CreateVector(interp, "x", 0, &v), TCL_OK);
    Client c;
    c.id = Kez_AllocVectorId(interp, "x");
    ASSERT_NE(c.id, nullptr);
    Kez_SetVectorChangedProc(c.id, ChangedProc, &c);

    // calls is the number of notifications expected for ten appends: whenidle merges them into
    // one, always sends ten and never sends none.
    struct Case {
        const char *mode;
        size_t calls;
    } cases[] = {{"whenidle", 1}, {"always", 10}, {"never", 0}};
    for (const Case &k : cases) {
        c.kinds.clear();
        Eval((std::string("x notify ") + k.mode).c_str());
        int before = v->changeCounter;
        for (int i = 0; i < 10; i++) {
            Eval("x append 1");
        }
        // Has to be asked before Idle, which delivers the waiting notification.
        EXPECT_EQ(Kez_VectorNotifyPending(c.id) != 0,
                  std::string(k.mode) == "whenidle");
        Idle();
        EXPECT_EQ(c.kinds.size(), k.calls) << k.mode;
        // The counter follows changes, not notifications, so it rises by 10 in never mode too.
        EXPECT_EQ(v->changeCounter - before, 10) << k.mode;
        for (int kind : c.kinds) {
            EXPECT_EQ(kind, KEZ_VECTOR_NOTIFY_UPDATE);
        }
    }

    // cancel withdraws a pending notification; now delivers at once.
    Eval("x notify whenidle; x append 2; x notify cancel");
    // Cleared before Idle runs, so anything recorded afterwards would be the update that cancel
    // should have withdrawn.
    c.kinds.clear();
    Idle();
    EXPECT_TRUE(c.kinds.empty());
    Eval("x append 3; x notify now");
    // No Idle is needed before this check, and the next one shows that now leaves nothing waiting.
    EXPECT_EQ(c.kinds.size(), 1u);
    EXPECT_EQ(Kez_VectorNotifyPending(c.id), 0);
    Kez_FreeVectorId(c.id);
}

TEST_F(VectorTest, DestroyTellsEveryClientAndDetachesTokens)
{
    Kez_Vector *v = nullptr;
    ASSERT_EQ(Kez_CreateVector(interp, "x", 3, &v), TCL_OK);
    Client a, b;
    a.id = Kez_AllocVectorId(interp, "x");
    b.id = Kez_AllocVectorId(interp, "x");
    b.releaseOnDestroy = true;
    Kez_SetVectorChangedProc(a.id, ChangedProc, &a);
    Kez_SetVectorChangedProc(b.id, ChangedProc, &b);
    // Leaves an update waiting for idle time when the vector is destroyed.
    Eval("x append 1");
    EXPECT_EQ(Eval("kez::vector destroy x"), "");
    EXPECT_EQ(a.kinds, std::vector<int>{KEZ_VECTOR_NOTIFY_DESTROY});
    EXPECT_EQ(b.kinds, std::vector<int>{KEZ_VECTOR_NOTIFY_DESTROY});
    // Client b freed its token inside the callback, so only a's token is left to free below.
    EXPECT_EQ(b.id, nullptr);
    Idle();  // The pending update was withdrawn.
    EXPECT_EQ(a.kinds.size(), 1u);
    // The token outlives its vector: it gives no name and lookups through it fail, but it still
    // has to be freed by its owner.
    EXPECT_EQ(Kez_NameOfVectorId(a.id), nullptr);
    Kez_Vector *w = nullptr;
    EXPECT_EQ(Kez_GetVectorById(interp, a.id, &w), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "vector no longer exists");
    Kez_FreeVectorId(a.id);

    // A token with a wrong magic number is ignored, and reported only here.
    struct Kez_VectorIdRec fake = {};
    EXPECT_EQ(Kez_GetVectorById(interp, &fake, &w), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "bad vector token");
    // The token is a local variable, not memory from the library, so this call must return without
    // trying to release it.
    Kez_FreeVectorId(&fake);
    EXPECT_EQ(Kez_NameOfVectorId(&fake), nullptr);
    EXPECT_EQ(Kez_AllocVectorId(interp, "x"), nullptr);
}

TEST_F(VectorTest, ClientDestroyingTheVectorDuringAnUpdate)
{
    Kez_Vector *v = nullptr;
    ASSERT_EQ(Kez_CreateVector(interp, "x", 0, &v), TCL_OK);
    // Destroys the vector from within its own update notification, which calls the same procedure
    // again with the destroy kind before the outer call has returned.
    struct Killer {
        Tcl_Interp *interp;
        int calls = 0;
    } killer{interp};
    Kez_VectorId id = Kez_AllocVectorId(interp, "x");
    Kez_VectorId other = Kez_AllocVectorId(interp, "x");
    Kez_SetVectorChangedProc(
        id,
        [](Tcl_Interp *ip, ClientData cd, int kind) {
            auto *k = static_cast<Killer *>(cd);
            k->calls++;
            if (kind == KEZ_VECTOR_NOTIFY_UPDATE) {
                Tcl_Eval(ip, "kez::vector destroy x");
            }
        },
        &killer);
    Client c;
    Kez_SetVectorChangedProc(other, ChangedProc, &c);
    Eval("x append 1");
    Idle();
    EXPECT_EQ(killer.calls, 2);  // The update, then the destroy.
    // The second client hears of the destroy but not of the update: once the vector is gone, the
    // interrupted round of updates does not go on to it.
    EXPECT_EQ(c.kinds, std::vector<int>{KEZ_VECTOR_NOTIFY_DESTROY});
    EXPECT_EQ(Kez_NameOfVectorId(other), nullptr);
    Kez_FreeVectorId(id);
    Kez_FreeVectorId(other);
}

// A client that releases other clients' tokens from inside its call, as an
// element holding several tokens on one vector does when it lets go of all.
TEST_F(VectorTest, ClientReleasingOtherTokensDuringAWalk)
{
    // One round releases the tokens during the update, the other during the destroy.
    for (int kind : {KEZ_VECTOR_NOTIFY_UPDATE, KEZ_VECTOR_NOTIFY_DESTROY}) {
        SCOPED_TRACE(kind);
        Kez_Vector *v = nullptr;
        ASSERT_EQ(Kez_CreateVector(interp, "x", 0, &v), TCL_OK);
        struct Releaser {
            int kind;
            Kez_VectorId *others;
            int calls = 0;
        };
        Kez_VectorId ids[4];
        for (auto &id : ids) {
            id = Kez_AllocVectorId(interp, "x");
        }
        // Points into ids itself, so the callback frees ids[1] and ids[2] and clears those same
        // entries; ids[0] is its own token and ids[3] is left alone.
        Releaser r{kind, &ids[1]};
        Kez_SetVectorChangedProc(
            ids[0],
            [](Tcl_Interp *, ClientData cd, int k) {
                auto *rp = static_cast<Releaser *>(cd);
                rp->calls++;
                // The null check keeps a repeated notification of the same kind from freeing the
                // two tokens twice.
                if (k == rp->kind && rp->others[0] != nullptr) {
                    for (int i = 0; i < 2; i++) {
                        Kez_FreeVectorId(rp->others[i]);
                        rp->others[i] = nullptr;
                    }
                }
            },
            &r);
        Client c1, c2, last;
        Kez_SetVectorChangedProc(ids[1], ChangedProc, &c1);
        Kez_SetVectorChangedProc(ids[2], ChangedProc, &c2);
        Kez_SetVectorChangedProc(ids[3], ChangedProc, &last);
        // Released on update, c1 and c2 record nothing. Released on destroy, they have both
        // already had the update, 2 in all, and miss only the destroy.
        Eval("x append 1");
        Idle();
        EXPECT_EQ(Eval("kez::vector destroy x"), "");
        EXPECT_EQ(r.calls, 2);
        // The released clients are not called after their release; the
        // client after them is called for both changes.
        EXPECT_EQ(c1.kinds.size() + c2.kinds.size(),
                  kind == KEZ_VECTOR_NOTIFY_UPDATE ? 0u : 2u);
        EXPECT_EQ(last.kinds, (std::vector<int>{KEZ_VECTOR_NOTIFY_UPDATE,
                                                KEZ_VECTOR_NOTIFY_DESTROY}));
        // Tokens 1 and 2 were freed in the callback, so only the first and the last remain.
        Kez_FreeVectorId(ids[0]);
        Kez_FreeVectorId(ids[3]);
    }
}

TEST_F(VectorTest, ResetVector)
{
    Kez_Vector *v = nullptr;
    ASSERT_EQ(Kez_CreateVector(interp, "x", 0, &v), TCL_OK);
    Client c;
    c.id = Kez_AllocVectorId(interp, "x");
    Kez_SetVectorChangedProc(c.id, ChangedProc, &c);
    Eval("x notify always");

    double data[3] = {1, 2, 3};
    ASSERT_EQ(Kez_ResetVector(v, data, 3, 3, TCL_VOLATILE), TCL_OK);
    // Shows that the vector holds a copy: the change to the caller's array does not reach it.
    data[0] = 99;
    EXPECT_EQ(Eval("x values"), "1.0 2.0 3.0");
    EXPECT_NE(v->values, data);
    double *own = v->values;
    own[1] = 7;
    // Passing the vector its own storage keeps both the array and the 7 just written into it, and
    // counts as a change.
    ASSERT_EQ(Kez_ResetVector(v, own, 3, v->size, v->freeProc), TCL_OK);
    EXPECT_EQ(v->values, own);
    EXPECT_EQ(Eval("x values"), "1.0 7.0 3.0");

    static double fixed[2] = {4, 5};
    ASSERT_EQ(Kez_ResetVector(v, fixed, 2, 2, TCL_STATIC), TCL_OK);
    // The static array has room for two, so the third value forces a move to other storage. The
    // caller's array is neither grown nor altered.
    EXPECT_EQ(Eval("x append 6; x values"), "4.0 5.0 6.0");
    EXPECT_EQ(fixed[1], 5.0);

    // A null array gives an empty vector with the standard capacity of 64, whatever length is
    // passed.
    ASSERT_EQ(Kez_ResetVector(v, nullptr, 10, 0, TCL_DYNAMIC), TCL_OK);
    EXPECT_EQ(v->length, 0);
    EXPECT_EQ(v->size, 64);
    // Five elements cannot be in use in an array of three, so the arguments are refused.
    EXPECT_EQ(Kez_ResetVector(v, own, 5, 3, TCL_STATIC), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "bad array size");
    EXPECT_EQ(Kez_ResetVector(v, own, 1, -1, TCL_STATIC), TCL_ERROR);
    // Four successful resets and one append make five. The two refused resets notify nobody, nor
    // does reading the values.
    EXPECT_EQ(c.kinds.size(), 5u);
    Kez_FreeVectorId(c.id);
}

// Storage of the user's, released through its own procedure.
int userFrees = 0;
double *userFreed = nullptr;

// Only takes note of the call and leaves the block allocated, so the test can still compare
// addresses and then frees the block itself with Kez_Free.
void
UserFree(char *blockPtr)
{
    userFrees++;
    userFreed = reinterpret_cast<double *>(blockPtr);
}

// Set and append of lists into every kind of storage: the values, the
// length, one notification per operation (failures included: set keeps
// the part before the failing element), fresh extremes, and user storage
// kept while the values fit it, released once through its procedure when
// they don't.
TEST_F(VectorTest, ListsIntoEveryKindOfStorage)
{
    enum Kind { OWN, STATIC, USER };
    // Whether storage is outgrown depends on the values stored, not on the length of the list: {1
    // 2 bogus 4 5 6 7 8 9} has nine elements, but only two are stored and the array of 8 stays.
    // Appending {4 5 6 7 8 bogus} to 3 values stores 5 more, which just fills 8, so it stays as
    // well.
    struct Case {
        Kind kind;
        int length;          // In use of 8 (own storage: x set to that many).
        const char *change;
        const char *values;  // After the change.
        bool error;
        // Checked only for STATIC and USER; for OWN rows it has no effect.
        bool keepsStorage;   // User storage stays the storage.
    } cases[] = {
        {OWN, 0, "x set {1 2 3}", "1.0 2.0 3.0", false, true},
        {OWN, 3, "x set {4 5}", "4.0 5.0", false, true},
        {OWN, 3, "x set {4 5 6}", "4.0 5.0 6.0", false, true},
        {OWN, 3, "x set {4 5 6 7}", "4.0 5.0 6.0 7.0", false, true},
        {OWN, 0, "x set {4 bogus 6}", "4.0", true, true},
        {OWN, 3, "x set {bogus 5 6}", "", true, true},
        {OWN, 3, "x set {4 5 bogus}", "4.0 5.0", true, true},
        {OWN, 3, "x set {4 1+1 6}", "4.0 2.0 6.0", false, true},
        {OWN, 3, "x append {4 5}", "0.0 1.0 2.0 4.0 5.0", false, true},
        {OWN, 3, "x append {4 bogus}", "0.0 1.0 2.0 4.0", true, true},
        {STATIC, 0, "x set {1 2 3}", "1.0 2.0 3.0", false, true},
        {STATIC, 3, "x set {4 5}", "4.0 5.0", false, true},
        {STATIC, 3, "x set {1 2 3 4 5 6 7 8}", "1.0 2.0 3.0 4.0 5.0 6.0 7.0 8.0",
         false, true},
        {STATIC, 3, "x set {1 2 3 4 5 6 7 8 9}",
         "1.0 2.0 3.0 4.0 5.0 6.0 7.0 8.0 9.0", false, false},
        {STATIC, 0, "x set {1 2 3 4 5 6 7 8 9}",
         "1.0 2.0 3.0 4.0 5.0 6.0 7.0 8.0 9.0", false, false},
        {STATIC, 3, "x set {1 2 bogus 4 5 6 7 8 9}", "1.0 2.0", true, true},
        {STATIC, 0, "x set {1 2 bogus 4 5 6 7 8 9}", "1.0 2.0", true, true},
        {STATIC, 3, "x set {1 1+1 3}", "1.0 2.0 3.0", false, true},
        {STATIC, 3, "x append {4 5}", "0.0 1.0 2.0 4.0 5.0", false, true},
        {STATIC, 3, "x append {4 5 6 7 8 9}", "0.0 1.0 2.0 4.0 5.0 6.0 7.0 8.0 9.0",
         false, false},
        {STATIC, 3, "x append {4 bogus 6 7 8 9}", "0.0 1.0 2.0 4.0", true, true},
        {USER, 3, "x set {4 5}", "4.0 5.0", false, true},
        {USER, 0, "x set {4 5}", "4.0 5.0", false, true},
        {USER, 3, "x set {1 2 3 4 5 6 7 8 9}",
         "1.0 2.0 3.0 4.0 5.0 6.0 7.0 8.0 9.0", false, false},
        {USER, 0, "x set {1 2 3 4 5 6 7 8 9 bogus}",
         "1.0 2.0 3.0 4.0 5.0 6.0 7.0 8.0 9.0", true, false},
        {USER, 0, "x set {1 2 3 bogus 5 6 7 8 9 10}", "1.0 2.0 3.0", true, true},
        {USER, 3, "x append {4 5 6 7 8 9}", "0.0 1.0 2.0 4.0 5.0 6.0 7.0 8.0 9.0",
         false, false},
        {USER, 3, "x append {4 5 6 7 8 bogus}", "0.0 1.0 2.0 4.0 5.0 6.0 7.0 8.0",
         true, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.kind) + " " + std::to_string(k.length) +
                     ": " + k.change);
        // Wrapped in catch because the first case has no vector to destroy.
        Eval("catch {kez::vector destroy x}");
        Kez_Vector *v = nullptr;
        ASSERT_EQ(Kez_CreateVector(interp, "x", 0, &v), TCL_OK);
        double *storage = nullptr;
        // Static, so the array outlives the vector that uses it; all STATIC cases share it.
        static double fixed[8];
        if (k.kind == OWN) {
            ASSERT_EQ(Kez_ResizeVector(v, k.length), TCL_OK);
        } else {
            storage = (k.kind == STATIC)
                          ? fixed
                          : static_cast<double *>(Kez_Malloc(8 * sizeof(double)));
            ASSERT_EQ(Kez_ResetVector(v, storage, k.length, 8,
                                      (k.kind == STATIC) ? TCL_STATIC : UserFree),
                      TCL_OK);
        }
        // Fills 0, 1, 2, which is why the append rows with length 3 expect "0.0 1.0 2.0" in front.
        for (int i = 0; i < k.length; i++) {
            v->values[i] = i;
        }
        ASSERT_EQ(Kez_ResetVector(v, v->values, k.length, v->size, v->freeProc),
                  TCL_OK);
        // Reset after the setup, so that only releases caused by the change are counted.
        userFrees = 0;
        userFreed = nullptr;
        Client c;
        c.id = Kez_AllocVectorId(interp, "x");
        Kez_SetVectorChangedProc(c.id, ChangedProc, &c);
        Eval("x notify always");
        // Reading once makes the vector keep its extremes, so ones left over from before the
        // change would show up below.
        EXPECT_TRUE(ExtremesAreFresh(interp, c.id));
        std::string result = Eval(k.change);
        EXPECT_EQ(result.rfind("error:", 0) == 0, k.error) << result;
        EXPECT_EQ(Eval("x values"), k.values);
        // Set notifies, a failing append does not.
        bool notifies = !k.error || strncmp(k.change, "x set", 5) == 0;
        EXPECT_EQ(c.kinds.size(), notifies ? 1u : 0u);
        EXPECT_TRUE(ExtremesAreFresh(interp, c.id));
        if (storage != nullptr) {
            EXPECT_EQ(v->values == storage, k.keepsStorage);
            // Outgrown user storage is released exactly once, during the change. Static storage is
            // not passed to UserFree at all.
            EXPECT_EQ(userFrees, (k.kind == USER && !k.keepsStorage) ? 1 : 0);
            if (k.kind == USER && !k.keepsStorage) {
                EXPECT_EQ(userFreed, storage);
                Kez_Free(storage);
            }
            if (k.keepsStorage && v->length <= 8) {
                for (int i = 0; i < v->length; i++) {
                    EXPECT_EQ(storage[i], v->values[i]);
                }
            }
        }
        // Freed before the destroy, so the client is not called again.
        Kez_FreeVectorId(c.id);
        Eval("kez::vector destroy x");
        // Storage still in use goes through UserFree when the vector is destroyed. Since that
        // procedure frees nothing, the block is freed here.
        if (k.kind == USER && k.keepsStorage) {
            EXPECT_EQ(userFrees, 1);
            Kez_Free(storage);
        }
    }
}

TEST_F(VectorTest, InstalledIndexProc)
{
    // Run before the procedure is installed, to show that "first" is not an index the vector knows
    // by itself.
    EXPECT_EQ(Eval("kez::vector create x; x set {4 5 6}; set x(first)"),
              "error: can't read \"x(first)\": bad index \"first\"");
    Kez_InstallIndexProc(interp, "first", FirstIndexProc);
    EXPECT_EQ(Eval("set x(first)"), "4.0");
    // Installing a null procedure removes the name again, and the same error returns.
    Kez_InstallIndexProc(interp, "first", nullptr);
    EXPECT_EQ(Eval("set x(first)"),
              "error: can't read \"x(first)\": bad index \"first\"");
}

TEST_F(VectorTest, DeleteByNameAndInterpreterDeletion)
{
    Kez_Vector *v = nullptr;
    // With null passed in both places, the vector gets no Tcl command, as the next check shows,
    // yet it can still be found and deleted by name.
    ASSERT_EQ(Kez_CreateVector2(interp, "a", nullptr, nullptr, 2, &v),
              TCL_OK);
    EXPECT_EQ(Eval("info commands ::a"), "");
    EXPECT_EQ(Kez_DeleteVectorByName(interp, "a"), TCL_OK);
    EXPECT_EQ(Kez_DeleteVectorByName(interp, "a"), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "can't find a vector named \"a\"");

    // Tokens held when the interpreter goes hear of the destruction.
    ASSERT_EQ(Kez_CreateVector(interp, "b", 2, &v), TCL_OK);
    Client c;
    c.id = Kez_AllocVectorId(interp, "b");
    Kez_SetVectorChangedProc(c.id, ChangedProc, &c);
    // Done by the test itself, so that the callback runs while c still exists.
    Tcl_DeleteInterp(interp);
    EXPECT_EQ(c.kinds, std::vector<int>{KEZ_VECTOR_NOTIFY_DESTROY});
    // The token is still the client's to free, even after its interpreter is gone.
    Kez_FreeVectorId(c.id);
    Tcl_FindExecutable(nullptr);
    // Gives TearDown a live interpreter to delete, since the fixture's own was deleted above.
    interp = Tcl_CreateInterp();
}

}  // namespace
