// Tests of the Delaunay triangulation: the triangles and their order for
// known point sets, independence from the input order, degenerate input,
// and the empty-circumcircle property on random clouds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kezTestAlloc.h"
#include "kezTriangulate.h"

namespace {

std::vector<Kez_MeshTriangle> Triangulate(std::vector<Kez_Point2d> pts)
{
    std::vector<Kez_MeshTriangle> tris(2 * pts.size() + 1);
    // The guard triangle after the 2n the routine may write.
    tris.back() = {-7, -7, -7};
    int n = Kez_Triangulate(nullptr, static_cast<int>(pts.size()), pts.data(),
                            0, tris.data());
    EXPECT_GE(n, 0);
    EXPECT_LE(n, static_cast<int>(2 * pts.size()));
    EXPECT_EQ(tris.back().a, -7);
    tris.resize(n);
    return tris;
}

std::string Format(const std::vector<Kez_MeshTriangle> &tris)
{
    std::string s;
    for (const auto &t : tris) {
        if (!s.empty()) {
            s += " ";
        }
        s += "{" + std::to_string(t.a) + " " + std::to_string(t.b) + " " +
             std::to_string(t.c) + "}";
    }
    return s;
}

TEST(Triangulate, KnownPointSetsGiveTheirTrianglesInSweepOrder)
{
    struct Case {
        std::vector<Kez_Point2d> pts;
        const char *expected;
    } cases[] = {
        {{{0, 0}, {1, 0}, {0, 1}}, "{2 1 0}"},
        {{{0, 0}, {4, 0}, {1, 3}, {2, 1}}, "{3 1 0} {0 2 3} {2 1 3}"},
        {{{3, 0}, {0, 1}, {4, 4}, {1, 5}, {2, 2}},
         "{1 4 0} {2 0 4} {1 3 4} {3 2 4}"},
    };
    for (const auto &c : cases) {
        auto tris = Triangulate(c.pts);
        EXPECT_EQ(Format(tris), c.expected);
        // With y growing upwards every triangle runs clockwise.
        for (const auto &t : tris) {
            const Kez_Point2d &p = c.pts[t.a], &q = c.pts[t.b],
                              &r = c.pts[t.c];
            double cross = (q.x - p.x) * (r.y - p.y) - (r.x - p.x) * (q.y - p.y);
            EXPECT_LT(cross, 0.0) << Format(tris);
        }
    }
}

TEST(Triangulate, InputOrderDoesNotChangeTheResult)
{
    std::vector<Kez_Point2d> pts = {{3, 0}, {0, 1}, {4, 4}, {1, 5}, {2, 2}};
    std::vector<int> perm = {0, 1, 2, 3, 4};
    std::string expected = Format(Triangulate(pts));
    do {
        std::vector<Kez_Point2d> shuffled;
        for (int i : perm) {
            shuffled.push_back(pts[i]);
        }
        // Map the indices back to the original positions.
        auto tris = Triangulate(shuffled);
        for (auto &t : tris) {
            t = {perm[t.a], perm[t.b], perm[t.c]};
        }
        EXPECT_EQ(Format(tris), expected);
    } while (std::next_permutation(perm.begin(), perm.end()));
}

TEST(Triangulate, DegenerateInputGivesNoTriangles)
{
    std::vector<std::vector<Kez_Point2d>> cases = {
        {{0, 0}},
        {{0, 0}, {1, 1}},
        {{0, 0}, {1, 0}, {2, 0}, {5, 0}},
        {{0, 0}, {0, 1}, {0, 2}},
        {{0, 0}, {1, 1}, {2, 2}, {3, 3}},
    };
    for (const auto &pts : cases) {
        EXPECT_EQ(Format(Triangulate(pts)), "");
    }
    Kez_MeshTriangle t;
    Kez_Point2d p = {0, 0};
    EXPECT_EQ(Kez_Triangulate(nullptr, 0, &p, 0, &t), 0);
}

// Coincident points (also 0.0 against -0.0), infinities and NaNs mixed into
// a cloud: the output stays within its 2n triangles and within the input.
TEST(Triangulate, HostilePointsStayWithinBounds)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int round = 0; round < 50; round++) {
        std::vector<Kez_Point2d> pts;
        int n = 3 + round % 20;
        for (int i = 0; i < n; i++) {
            switch (gen() % 6) {
            case 0:
                pts.push_back({0.0, 0.0});
                break;
            case 1:
                pts.push_back({-0.0, -0.0});
                break;
            case 2:
                pts.push_back({(gen() % 2) ? inf : -inf, u(gen)});
                break;
            case 3:
                pts.push_back({u(gen), nan});
                break;
            default:
                pts.push_back({std::floor(u(gen) * 3), std::floor(u(gen) * 3)});
            }
        }
        for (const auto &t : Triangulate(pts)) {
            for (int k : {t.a, t.b, t.c}) {
                EXPECT_GE(k, 0);
                EXPECT_LT(k, n);
            }
        }
    }
}

// No point lies strictly inside the circumcircle of any triangle, and the
// triangle count matches 2n - 2 - hull size for points in general position.
TEST(Triangulate, RandomCloudsAreDelaunay)
{
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int n : {10, 100, 1000}) {
        std::vector<Kez_Point2d> pts(n);
        for (auto &p : pts) {
            p = {u(gen), u(gen)};
        }
        auto tris = Triangulate(pts);
        ASSERT_GT(tris.size(), 0u);
        for (const auto &t : tris) {
            const Kez_Point2d &a = pts[t.a], &b = pts[t.b], &c = pts[t.c];
            for (int i = 0; i < n; i++) {
                if (i == t.a || i == t.b || i == t.c) {
                    continue;
                }
                const Kez_Point2d &d = pts[i];
                double adx = a.x - d.x, ady = a.y - d.y;
                double bdx = b.x - d.x, bdy = b.y - d.y;
                double cdx = c.x - d.x, cdy = c.y - d.y;
                double det =
                    (adx * adx + ady * ady) * (bdx * cdy - cdx * bdy) -
                    (bdx * bdx + bdy * bdy) * (adx * cdy - cdx * ady) +
                    (cdx * cdx + cdy * cdy) * (adx * bdy - bdx * ady);
                // Clockwise triangles: a point inside gives det < 0.
                EXPECT_GT(det, -1e-12) << "point " << i << " in triangle";
            }
        }
        // Every interior edge is shared by two triangles, hull edges by one.
        std::vector<std::pair<int, int>> edges;
        for (const auto &t : tris) {
            for (auto e : {std::make_pair(t.a, t.b), std::make_pair(t.b, t.c),
                           std::make_pair(t.c, t.a)}) {
                edges.push_back(std::minmax(e.first, e.second));
            }
        }
        std::sort(edges.begin(), edges.end());
        size_t hullEdges = 0;
        for (size_t i = 0; i < edges.size();) {
            size_t j = i;
            while (j < edges.size() && edges[j] == edges[i]) {
                j++;
            }
            ASSERT_LE(j - i, 2u);
            hullEdges += (j - i == 1);
            i = j;
        }
        EXPECT_EQ(tris.size(), 2 * static_cast<size_t>(n) - 2 - hullEdges);
    }
}

// A fixed stream of numbers in [0, 1), the same on every platform.
struct Lcg {
    uint64_t state;
    double Next()
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) * 0x1p-53;
    }
};

enum Shape { ARC, CIRCLE, COCIRCULAR, GRID, RANDOM, NONFINITE, FLAT, PARABOLA, DUPLICATES };

std::vector<Kez_Point2d> MakeShape(Shape shape, int n)
{
    const double pi = 3.14159265358979323846;
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Exactly on the circle of radius 5.
    static const int ring[12][2] = {{5, 0}, {4, 3}, {3, 4}, {0, 5}, {-3, 4}, {-4, 3},
                                    {-5, 0}, {-4, -3}, {-3, -4}, {0, -5}, {3, -4}, {4, -3}};
    Lcg r{static_cast<uint64_t>(shape) * 977 + static_cast<uint64_t>(n)};
    std::vector<Kez_Point2d> p;
    for (int i = 0; i < n; i++) {
        double t = static_cast<double>(i) / n;
        switch (shape) {
        case ARC:
            p.push_back({std::cos(pi * t), std::sin(pi * t)});
            break;
        case CIRCLE:
            p.push_back({std::cos(2 * pi * t), std::sin(2 * pi * t)});
            break;
        case COCIRCULAR:
            p.push_back({static_cast<double>(ring[i % 12][0]), static_cast<double>(ring[i % 12][1])});
            break;
        case GRID:
            p.push_back({static_cast<double>(i % 40), static_cast<double>(i / 40)});
            break;
        case RANDOM:
            p.push_back({r.Next(), r.Next()});
            break;
        case NONFINITE: {
            double x = r.Next(), y = r.Next();
            int k = static_cast<int>(r.Next() * 12);
            p.push_back({k == 0 ? inf : x, k == 1 ? nan : y});
            break;
        }
        case FLAT:
            p.push_back({1e4 * r.Next(), (i % 2 ? 1e-300 : 0.0) + (i == 0 ? 1.0 : 0.0)});
            break;
        case PARABOLA:
            p.push_back({2 * t - 1, (2 * t - 1) * (2 * t - 1)});
            break;
        case DUPLICATES:
            p.push_back({std::floor(r.Next() * 6), std::floor(r.Next() * 6)});
            break;
        }
    }
    return p;
}

// FNV-1a over the count and the triangles in order.
uint64_t Checksum(const std::vector<Kez_MeshTriangle> &tris)
{
    uint64_t h = 1469598103934665603ULL;
    auto mix = [&h](int v) { h = (h ^ static_cast<uint32_t>(v)) * 1099511628211ULL; };
    mix(static_cast<int>(tris.size()));
    for (const auto &t : tris) {
        mix(t.a);
        mix(t.b);
        mix(t.c);
    }
    return h;
}

// Meshes refer to triangles by position, so the sweep's order is pinned
// for shapes that stress its event queue: points all on the hull (every
// event at one height), cocircular and coincident points, grids, and
// non-finite coordinates.
TEST(Triangulate, TriangleOrderOfStressingShapesIsPinned)
{
    struct Case {
        Shape shape;
        int n;
        size_t count;
        uint64_t checksum;
    } cases[] = {
        {ARC, 2000, 1998, 0xb941089a54e5adc8ULL},
        {CIRCLE, 1000, 998, 0x7761b5df24e348c5ULL},
        {COCIRCULAR, 60, 19, 0x0581b93cf400384aULL},
        {GRID, 1600, 3042, 0x63a6ab9cc3632b54ULL},
        {RANDOM, 3000, 5981, 0xf9362a31a3fd1e95ULL},
        {NONFINITE, 500, 951, 0x709391593ecf25b6ULL},
        {FLAT, 400, 1, 0x8e66df982deafe6fULL},
        {PARABOLA, 1000, 998, 0x70bb167026cdd6d5ULL},
        {DUPLICATES, 300, 39, 0x246de9250a934800ULL},
    };
    for (const auto &c : cases) {
        auto tris = Triangulate(MakeShape(c.shape, c.n));
        EXPECT_EQ(tris.size(), c.count) << "shape " << c.shape;
        EXPECT_EQ(Checksum(tris), c.checksum) << "shape " << c.shape;
    }
}

// Points said to be in sweep order that are not (here by decreasing y) are
// swept as given; their triangles are pinned too.
TEST(Triangulate, PointsClaimedSortedAreSweptAsGiven)
{
    auto pts = MakeShape(RANDOM, 500);
    std::sort(pts.begin(), pts.end(),
              [](const Kez_Point2d &a, const Kez_Point2d &b) { return a.y > b.y; });
    std::vector<Kez_MeshTriangle> tris(2 * pts.size());
    int n = Kez_Triangulate(nullptr, static_cast<int>(pts.size()), pts.data(), 1, tris.data());
    tris.resize(static_cast<size_t>(n));
    EXPECT_EQ(n, 723);
    EXPECT_EQ(Checksum(tris), 0xa895bc8a7848445eULL);
}

} // namespace
