// Tests of the spline programming interface: spline objects of each kind,
// Catmull-Rom segments, the parametric cubic through its points, and the
// bounds of the parametric curve's output.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kezSpline.h"
#include "kezTestAlloc.h"

namespace {

using ::testing::HasSubstr;

// Creates splines through the C interface, evaluates them at and between their knots, and compares
// the results with values worked out by hand. Function splines, Catmull-Rom splines and parametric
// cubics each have their own create, evaluate and free calls, and an object must go back to the
// family that made it. Other calls compute a whole run of points into an array the caller owns and
// report through their return value. The tests share no state.
TEST(Spline, ObjectsOfEachKind)
{
    std::vector<Kez_Point2d> pts = {{0, 0}, {1, 1}, {2, 0}, {3, 1}};
    // The curve kinds are refused here just like the unknown numbers 0 and 7, so a caller must
    // test for a null result before evaluating.
    for (int type : {KEZ_SPLINE_PARAMETRIC, KEZ_SPLINE_CATROM, 0, 7}) {
        EXPECT_EQ(Kez_CreateSpline(pts.data(), 4, type), nullptr) << type;
    }
    // A decreasing abscissa has no natural spline.
    std::vector<Kez_Point2d> bad = {{0, 0}, {2, 1}, {1, 0}};
    EXPECT_EQ(Kez_CreateSpline(bad.data(), 3, KEZ_SPLINE_NATURAL), nullptr);

    Kez_Spline *nat = Kez_CreateSpline(pts.data(), 4, KEZ_SPLINE_NATURAL);
    ASSERT_NE(nat, nullptr);
    // The natural spline has zero second derivatives at its ends, which makes the inner ones -4
    // and 4. The middle of the first piece is then 0.5 + 4 / 16 = 0.75.
    EXPECT_NEAR(Kez_EvaluateSpline(nat, 0, 0.5).y, 0.75, 1e-12);
    EXPECT_NEAR(Kez_EvaluateSpline(nat, 2, 3.0).y, 1.0, 1e-12);
    Kez_FreeSpline(nat);

    Kez_Spline *quad = Kez_CreateSpline(pts.data(), 4, KEZ_SPLINE_QUADRATIC);
    ASSERT_NE(quad, nullptr);
    // The first piece fits y = 2x - x*x through (0, 0) and (1, 1): 1 - 0.25 = 0.75 here, and -2 -
    // 1 = -3 at x = -1 below.
    EXPECT_DOUBLE_EQ(Kez_EvaluateSpline(quad, 0, 0.5).y, 0.75);
    EXPECT_DOUBLE_EQ(Kez_EvaluateSpline(quad, 1, 1.5).y, 0.5);
    // Outside its interval the piece is extended.
    EXPECT_DOUBLE_EQ(Kez_EvaluateSpline(quad, 0, -1.0).y, -3.0);
    Kez_FreeSpline(quad);

    // Freeing a Catmull-Rom spline as a function spline leaves it alone.
    Kez_Spline *cr = Kez_CreateCatromSpline(pts.data(), 4);
    Kez_FreeSpline(cr);
    // This read is valid only while the object is alive. If Kez_FreeSpline released it, the read
    // would touch freed memory and the next call would free it twice.
    EXPECT_EQ(cr->type, KEZ_SPLINE_CATROM);
    Kez_FreeCatromSpline(cr);
}

TEST(Spline, CatromSegmentsRunBetweenTheirPoints)
{
    std::vector<Kez_Point2d> pts = {{0, 0}, {1, 2}, {3, 3}, {4, 0}, {6, 1}};
    Kez_Spline *cr = Kez_CreateCatromSpline(pts.data(), 5);
    for (int i = 0; i < 4; i++) {
        Kez_Point2d a = Kez_EvaluateCatromSpline(cr, i, 0.0);
        Kez_Point2d b = Kez_EvaluateCatromSpline(cr, i, 1.0);
        EXPECT_DOUBLE_EQ(a.x, pts[i].x);
        EXPECT_DOUBLE_EQ(a.y, pts[i].y);
        EXPECT_DOUBLE_EQ(b.x, pts[i + 1].x);
        EXPECT_DOUBLE_EQ(b.y, pts[i + 1].y);
    }
    // The last segment starts and ends at the last point.
    for (double t : {0.0, 1.0}) {
        Kez_Point2d last = Kez_EvaluateCatromSpline(cr, 4, t);
        EXPECT_DOUBLE_EQ(last.x, 6.0);
        EXPECT_DOUBLE_EQ(last.y, 1.0);
    }
    Kez_FreeCatromSpline(cr);

    std::vector<Kez_Point2d> intp = {{1, 0.0}, {1, 1.0}, {2.9, 0.5}};
    // On input x holds the segment and y the parameter within it; the call overwrites both with
    // the point. The fraction of x is dropped, so 2.9 selects segment 2.
    EXPECT_EQ(Kez_ComputeCatromParametricSpline(pts.data(), 5, intp.data(), 3),
              1);
    EXPECT_DOUBLE_EQ(intp[0].x, 1.0);
    EXPECT_DOUBLE_EQ(intp[1].x, 3.0);
    // The terms are 6 - 1 - 3 + 1 = 3, and half of that is 1.5.
    EXPECT_DOUBLE_EQ(intp[2].y, 0.5 * (2 * 3 + (0 - 2) * 0.5 +
                                       (2 * 2 - 5 * 3 + 4 * 0 - 1) * 0.25 +
                                       (3 * 3 - 2 - 3 * 0 + 1) * 0.125));
}

TEST(SplineDeathTest, CatromPreconditionsAreAsserted)
{
    std::vector<Kez_Point2d> pts = {{0, 0}, {1, 1}};
    EXPECT_DEATH(Kez_CreateCatromSpline(pts.data(), 0),
                 HasSubstr("numPoints > 0"));
    // With two points the valid segments are 0 and 1, so 2 is the smallest value that trips the
    // assertion.
    std::vector<Kez_Point2d> intp = {{2, 0.5}};
    EXPECT_DEATH(
        Kez_ComputeCatromParametricSpline(pts.data(), 2, intp.data(), 1),
        HasSubstr("interval < numPoints"));
}

TEST(Spline, ParametricCubicPassesThroughItsPoints)
{
    std::vector<Kez_Point2d> pts = {{0, 0}, {2, 3}, {5, 1}, {7, 4}, {9, 0}};
    Kez_Spline *sp = Kez_CreateParametricCubicSpline(pts.data(), 5, 10, 10);
    ASSERT_NE(sp, nullptr);
    for (int i = 0; i < 4; i++) {
        Kez_Point2d a = Kez_EvaluateParametricCubicSpline(sp, i, 0.0);
        Kez_Point2d b = Kez_EvaluateParametricCubicSpline(sp, i, 1.0);
        EXPECT_NEAR(a.x, pts[i].x, 1e-9);
        EXPECT_NEAR(a.y, pts[i].y, 1e-9);
        EXPECT_NEAR(b.x, pts[i + 1].x, 1e-9);
        EXPECT_NEAR(b.y, pts[i + 1].y, 1e-9);
    }
    Kez_FreeParametricCubicSpline(sp);
}

// The curve never gets more points than asked for (its knots come on top of
// the evenly spaced points); one point is the start.
TEST(Spline, NaturalParametricOutputIsBounded)
{
    Kez_SplineExtents ext = {0, 9, 0, 4};
    for (int closed : {0, 1}) {
        for (int m : {1, 2, 3, 7, 50}) {
            std::vector<Kez_Point2d> pts = {
                {0, 0}, {2, 3}, {5, 1}, {7, 4}, {9, 0}, {0, 0}};
            // The array has one element more than the call is told about. Its -99 lies outside the
            // curve's range, so a write past m points shows up in out[m].
            std::vector<Kez_Point2d> out(m + 1, Kez_Point2d{-99, -99});
            int n = Kez_ComputeNaturalParametricSpline(pts.data(), 5, &ext,
                                                       closed, out.data(), m);
            EXPECT_GE(n, 1);
            EXPECT_LE(n, m);
            EXPECT_EQ(out[m].x, -99) << "closed " << closed << " m " << m;
            EXPECT_EQ(out[0].x, 0);
        }
    }
    std::vector<Kez_Point2d> two = {{0, 0}, {1, 1}};
    Kez_Point2d out[4];
    // Two points are too few here, and the call reports that with 0 instead of a point count.
    EXPECT_EQ(Kez_ComputeNaturalParametricSpline(two.data(), 2, &ext, 0, out, 4),
              0);
}

} // namespace
