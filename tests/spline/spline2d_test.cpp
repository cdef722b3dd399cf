#include "spline/spline2d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <bit>
#include <cstdint>
#include <random>

#include "spline/golden/spline2d_nonuniform_golden.h"
#include "spline/spline1d.h"
#include "spline_tables.h"
#include "support/tracked_alloc.h"

namespace {

using namespace spline_tables;

// A fitted surface that releases itself.
struct Fitted {
    Grid2D grid;
    Spline2D s;
    Fitted(const std::vector<double>& xs, const std::vector<double>& ys, const Fn2& f)
        : grid(grid2d(xs, ys, f)) {
        EXPECT_TRUE(spline2d_coefficients(grid, s));
    }
    ~Fitted() {
        release_spline2d(s);
        release_grid2d(grid);
    }
};

// A bumpy surface on uneven knots, the shape of a drain-current table.
double bumpy(double x, double y) { return std::tanh(3.0 * x) * (1.0 - std::exp(-2.0 * y)) + 0.2 * x * y; }
const std::vector<double> kX = {-1.0, -0.8, -0.45, -0.3, 0.0, 0.2, 0.65, 1.0};
const std::vector<double> kY = {0.0, 0.25, 0.5, 1.0, 1.5, 2.5, 3.0};

TEST(Spline2D, TwoByTwoIsTheBilinearInterpolant) {
    const auto f = [](double x, double y) { return 1.0 + 2.0 * x - 3.0 * y + 4.0 * x * y; };
    Fitted t({0.0, 0.5}, {-1.0, 1.0}, f);
    for (int k = 0; k < 4; ++k) {
        for (int l = 0; l < 4; ++l) {
            if (k >= 2 || l >= 2) {
                EXPECT_NEAR(t.s.c(k, l, 0, 0), 0.0, 1e-5) << k << l;
            }
        }
    }
    for (double x : {0.0, 0.1, 0.37, 0.5})
        for (double y : {-1.0, -0.2, 0.9, 1.0}) {
            EXPECT_NEAR(spline2d_value(x, y, &t.s), f(x, y), 1e-5);
            EXPECT_NEAR(spline2d_dx(x, y, &t.s), 2.0 + 4.0 * y, 1e-5);
            EXPECT_NEAR(spline2d_dy(x, y, &t.s), -3.0 + 4.0 * x, 1e-5);
        }
}

TEST(Spline2D, ReproducesAPlaneOnUnevenKnots) {
    const auto f = [](double x, double y) { return 0.5 - 1.5 * x + 2.25 * y; };
    Fitted t({-1.0, -0.7, 0.1, 0.15, 1.2}, {0.0, 0.3, 1.0, 2.5}, f);
    for (double x = -1.0; x <= 1.2; x += 0.0731)
        for (double y = 0.0; y <= 2.5; y += 0.113) {
            EXPECT_NEAR(spline2d_value(x, y, &t.s), f(x, y), 1e-5);
            EXPECT_NEAR(spline2d_dx(x, y, &t.s), -1.5, 1e-4);
            EXPECT_NEAR(spline2d_dy(x, y, &t.s), 2.25, 1e-4);
        }
}

// The node slopes are the mean of the two adjacent secants (not the central
// difference on uneven knots); the surface passes through the table, and a
// query on an interior knot is taken at the far end of the cell on its left.
TEST(Spline2D, InterpolatesWithSecantMeanSlopesAtTheNodes) {
    Fitted t(kX, kY, bumpy);
    const Grid2D& g = t.grid;
    for (int i = 0; i <= g.nx; ++i) {
        for (int j = 0; j <= g.ny; ++j) {
            const double x = g.x(i), y = g.y(j);
            EXPECT_NEAR(spline2d_value(x, y, &t.s), g.z(i, j), 2e-6);
            auto secant = [&](int m) { return (double(g.z(m + 1, j)) - g.z(m, j)) / (double(g.x(m + 1)) - g.x(m)); };
            const double slope = i == 0 ? secant(0) : i == g.nx ? secant(i - 1) : 0.5 * (secant(i - 1) + secant(i));
            EXPECT_NEAR(spline2d_dx(x, y, &t.s), slope, 2e-5) << i << "," << j;
            EXPECT_EQ(t.s.c(0, 0, i, j), g.z(i, j));
        }
    }
    // Entries a node does not define keep the fill value.
    EXPECT_EQ(t.s.c(2, 0, g.nx, 0), 100.0f);
    EXPECT_EQ(t.s.c(3, 3, g.nx, 2), 100.0f);
    EXPECT_EQ(t.s.c(0, 3, 1, g.ny), 100.0f);
    EXPECT_NE(t.s.c(1, 3, 1, g.ny - 1), 100.0f);
    EXPECT_EQ(t.s.xmin, -1.0);
    EXPECT_EQ(t.s.ymax, 3.0);
}

// Value and first partials are continuous across cell edges: the patch on
// either side of an interior knot line agrees there.
TEST(Spline2D, IsContinuousInValueAndSlopeAcrossCells) {
    Fitted t(kX, kY, bumpy);
    const double eps = 1e-7;
    for (int i = 1; i < t.grid.nx; ++i) {
        const double xk = t.grid.x(i);
        for (double y : {0.1, 0.77, 2.2}) {
            EXPECT_NEAR(spline2d_value(xk + eps, y, &t.s), spline2d_value(xk, y, &t.s), 1e-5);
            EXPECT_NEAR(spline2d_dx(std::nextafter(xk, 2.0), y, &t.s), spline2d_dx(xk, y, &t.s), 1e-4);
            EXPECT_NEAR(spline2d_dy(std::nextafter(xk, 2.0), y, &t.s), spline2d_dy(xk, y, &t.s), 1e-4);
        }
    }
}

// Independent check: inside the table each derivative agrees with central
// differences of the function it differentiates.
TEST(Spline2D, DerivativesAgreeWithCentralDifferences) {
    Fitted t(kX, kY, bumpy);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> ux(-0.99, 0.99), uy(0.01, 2.99);
    const double h = 1e-5;
    for (int n = 0; n < 200; ++n) {
        const double x = ux(rng), y = uy(rng);
        auto v = [&](double a, double b) { return spline2d_value(a, b, &t.s); };
        EXPECT_NEAR(spline2d_dx(x, y, &t.s), (v(x + h, y) - v(x - h, y)) / (2 * h), 2e-4);
        EXPECT_NEAR(spline2d_dy(x, y, &t.s), (v(x, y + h) - v(x, y - h)) / (2 * h), 2e-4);
        auto fx = [&](double a) { return spline2d_dx(a, y, &t.s); };
        auto fy = [&](double b) { return spline2d_dy(x, b, &t.s); };
        // Second derivatives jump at knots: skip points next to one.
        bool near_knot = false;
        for (double k : kX) near_knot |= std::fabs(x - k) < 2 * h;
        if (!near_knot) {
            EXPECT_NEAR(spline2d_dxx(x, y, &t.s), (fx(x + h) - fx(x - h)) / (2 * h), 2e-3);
        }
        near_knot = false;
        for (double k : kY) near_knot |= std::fabs(y - k) < 2 * h;
        if (!near_knot) {
            EXPECT_NEAR(spline2d_dyy(x, y, &t.s), (fy(y + h) - fy(y - h)) / (2 * h), 2e-3);
        }
    }
}

// Beyond the table the plain family continues the edge node linearly along
// the outside axis (bilinearly beyond a corner, cross term included), so
// value and slope are continuous at the bound and the curvature is 0.
// Every coefficient, bit for bit, against values computed independently in
// numpy with single-precision rounding after each formula (golden table). On
// uneven knots c[2][0] and c[2][1] depend on whether the rounded c[3] feeds
// them; the corner coefficients inherit that.
TEST(Spline2D, CoefficientsMatchSinglePrecisionGoldenOnUnevenKnots) {
    namespace g = spline2d_golden;
    Grid2D grid;
    grid.nx = g::kNx;
    grid.ny = g::kNy;
    initmem_f1(grid.x, 0, g::kNx, 0.0);
    initmem_f1(grid.y, 0, g::kNy, 0.0);
    initmem_f2(grid.z, 0, g::kNx, 0, g::kNy, 0.0);
    for (int i = 0; i <= g::kNx; ++i) grid.x(i) = std::bit_cast<float>(g::kX[i]);
    for (int j = 0; j <= g::kNy; ++j) grid.y(j) = std::bit_cast<float>(g::kY[j]);
    for (int i = 0; i <= g::kNx; ++i)
        for (int j = 0; j <= g::kNy; ++j)
            grid.z(i, j) = std::bit_cast<float>(g::kZ[i * (g::kNy + 1) + j]);
    Spline2D s;
    ASSERT_TRUE(spline2d_coefficients(grid, s));
    for (const g::Coefficient& e : g::kCoefficients) {
        const float got = s.c(e.k, e.l, e.i, e.j);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(got), e.bits)
            << "c[" << e.k << "][" << e.l << "] at node (" << e.i << ", " << e.j << "): " << got
            << " against " << std::bit_cast<float>(e.bits);
    }
    release_spline2d(s);
    release_grid2d(grid);
}

TEST(Spline2D, PlainFamilyContinuesLinearly) {
    Fitted t(kX, kY, bumpy);
    const Spline2D* s = &t.s;
    const double y = 1.2;
    // At the bound the cell's far end and the edge node agree to the
    // rounding of the stored coefficients.
    const double f = spline2d_value(1.0, y, s), fx = spline2d_dx(1.0, y, s);
    const double above = std::nextafter(1.0, 2.0);
    EXPECT_NEAR(spline2d_value(above, y, s), f, 1e-6);
    EXPECT_NEAR(spline2d_dx(above, y, s), fx, 1e-5);
    // Beyond it the value is exactly linear in the distance.
    const double a = spline2d_value(1.5, y, s), b = spline2d_dx(1.5, y, s);
    for (double d : {1e-9, 0.5, 40.0}) {
        EXPECT_NEAR(spline2d_value(1.0 + d, y, s), a + b * (d - 0.5), 1e-12 * (1 + d));
        EXPECT_EQ(spline2d_dx(1.0 + d, y, s), b);
        EXPECT_EQ(spline2d_dxx(1.0 + d, y, s), 0.0);
    }
    // Below the lower corner: c00 + c10 dx + c01 dy + c11 dx dy of node (0, 0).
    const double dx = -0.3, dy = -0.7;
    const double c00 = s->c(0, 0, 0, 0), c10 = s->c(1, 0, 0, 0), c01 = s->c(0, 1, 0, 0),
                 c11 = s->c(1, 1, 0, 0);
    EXPECT_NEAR(spline2d_value(-1.0 + dx, dy, s), c00 + c10 * dx + c01 * dy + c11 * dx * dy, 1e-12);
    EXPECT_NEAR(spline2d_dx(-1.0 + dx, dy, s), c10 + c11 * dy, 1e-12);
    EXPECT_NEAR(spline2d_dy(-1.0 + dx, dy, s), c01 + c11 * dx, 1e-12);
    // The upper corner uses node (nx, ny).
    const int nx = s->nx, ny = s->ny;
    EXPECT_NEAR(spline2d_value(1.5, 3.5, s),
                s->c(0, 0, nx, ny) + s->c(1, 0, nx, ny) * 0.5 + s->c(0, 1, nx, ny) * 0.5 +
                    s->c(1, 1, nx, ny) * 0.25,
                1e-12);
}

// The saturating family, region by region, against its defining formulas
// built from the plain evaluators at the nearest table point P.
TEST(Spline2D, SaturatingFamilyFollowsItsFormulas) {
    Fitted t(kX, kY, bumpy);
    const Spline2D* s = &t.s;
    const double wx = 0.2, wy = 0.5;
    auto g = sat_distance;
    auto gs = sat_distance_slope;
    struct Case {
        double x, y;
    };
    for (const Case c : {Case{0.3, 1.1}, Case{-1.0, 1.1}, Case{1.4, 1.1}, Case{-3.0, 2.0},
                         Case{0.3, -0.6}, Case{0.3, 3.2}, Case{1.3, 3.9}, Case{-1.6, -0.2}}) {
        const double px = std::clamp(c.x, -1.0, 1.0), py = std::clamp(c.y, 0.0, 3.0);
        const double dx = c.x - px, dy = c.y - py;
        const double f = spline2d_value(px, py, s), fx = spline2d_dx(px, py, s),
                     fy = spline2d_dy(px, py, s), fxx = spline2d_dxx(px, py, s),
                     fyy = spline2d_dyy(px, py, s);
        const bool xo = dx != 0.0, yo = dy != 0.0;
        const double value = f + (xo ? g(dx, wx) * fx : 0.0) + (yo ? g(dy, wy) * fy : 0.0);
        const double ddx = xo ? gs(dx, wx) * fx + g(dx, wx) * fxx : fx;
        const double ddy = yo ? gs(dy, wy) * fy + g(dy, wy) * fyy : fy;
        EXPECT_DOUBLE_EQ(spline2d_value_sat(c.x, c.y, s, wx, wy), value) << c.x << "," << c.y;
        EXPECT_DOUBLE_EQ(spline2d_dx_sat(c.x, c.y, s, wx, wy), ddx) << c.x << "," << c.y;
        EXPECT_DOUBLE_EQ(spline2d_dy_sat(c.x, c.y, s, wx, wy), ddy) << c.x << "," << c.y;
    }
    // Many widths below xmin the value levels off at f - wx fx; at one width
    // it is f + wx tanh(-1) fx; on the bound itself it is the plain value.
    const double f = spline2d_value(-1.0, 1.1, s), fx = spline2d_dx(-1.0, 1.1, s);
    EXPECT_NEAR(spline2d_value_sat(-1.0 - 50 * wx, 1.1, s, wx, wy), f - wx * fx, 1e-12);
    EXPECT_NEAR(spline2d_value_sat(-1.0 - wx, 1.1, s, wx, wy), f + wx * std::tanh(-1.0) * fx, 1e-12);
    EXPECT_EQ(spline2d_value_sat(-1.0, 1.1, s, wx, wy), f);
    EXPECT_EQ(sat_distance_slope(0.0, 1.0), 1.0);
}

TEST(Spline2D, SlotAdaptersDropTheWidths) {
    Fitted t(kX, kY, bumpy);
    EXPECT_EQ(spline2d_value_slot(1.7, 0.3, &t.s, 0.1, 0.1), spline2d_value(1.7, 0.3, &t.s));
    EXPECT_EQ(spline2d_dx_slot(1.7, 0.3, &t.s, 0.1, 0.1), spline2d_dx(1.7, 0.3, &t.s));
    EXPECT_EQ(spline2d_dy_slot(1.7, 0.3, &t.s, 0.1, 0.1), spline2d_dy(1.7, 0.3, &t.s));
}

// The one-call value and slopes equal the three separate evaluators exactly,
// inside the table, beyond each edge and beyond the corners.
TEST(Spline2D, ValueWithSlopesMatchesTheSeparateEvaluators) {
    Fitted t(kX, kY, bumpy);
    const double pts[][2] = {{0.1, 0.2},  {-0.45, 1.0}, {1.0, 3.0}, {-1.0, 0.0}, {2.0, 1.0},
                             {-2.0, 1.7}, {0.3, -1.0},  {0.3, 4.5}, {-2.0, -1.0}, {1.5, 3.5}};
    for (const auto& q : pts) {
        SCOPED_TRACE(testing::Message() << q[0] << ", " << q[1]);
        const SurfaceValueSlopes f = spline2d_value_slopes(q[0], q[1], &t.s);
        EXPECT_EQ(f.value, spline2d_value(q[0], q[1], &t.s));
        EXPECT_EQ(f.dx, spline2d_dx(q[0], q[1], &t.s));
        EXPECT_EQ(f.dy, spline2d_dy(q[0], q[1], &t.s));
    }
}

// A record filled field by field (as the function-coefficient reader does)
// evaluates the same with and without its packed copy.
TEST(Spline2D, DirectlyFilledRecordEvaluatesWithAndWithoutPacking) {
    Fitted t(kX, kY, bumpy);
    Spline2D copy;
    copy.nx = t.s.nx;
    copy.ny = t.s.ny;
    copy.xmin = t.s.xmin, copy.xmax = t.s.xmax, copy.ymin = t.s.ymin, copy.ymax = t.s.ymax;
    initmem_f1(copy.x, 0, copy.nx, 0.0);
    initmem_f1(copy.y, 0, copy.ny, 0.0);
    initmem_f4(copy.c, 0, 3, 0, 3, 0, copy.nx, 0, copy.ny, 7.0);
    for (int i = 0; i <= copy.nx; ++i) copy.x(i) = t.s.x(i);
    for (int j = 0; j <= copy.ny; ++j) copy.y(j) = t.s.y(j);
    for (int k = 0; k < 4; ++k)
        for (int l = 0; l < 4; ++l)
            for (int i = 0; i <= copy.nx; ++i)
                for (int j = 0; j <= copy.ny; ++j)
                    if ((k < 2 || i < copy.nx) && (l < 2 || j < copy.ny)) copy.c(k, l, i, j) = t.s.c(k, l, i, j);
    ASSERT_EQ(copy.packed, nullptr);
    const double pts[][2] = {{0.1, 0.2}, {-1.0, 3.0}, {1.0, 3.0}, {2.0, 1.0}, {-2.0, -1.0}, {0.5, 4.0}};
    double unpacked[6][3];
    for (int n = 0; n < 6; ++n) {
        unpacked[n][0] = spline2d_value(pts[n][0], pts[n][1], &copy);
        unpacked[n][1] = spline2d_dx(pts[n][0], pts[n][1], &copy);
        unpacked[n][2] = spline2d_dy(pts[n][0], pts[n][1], &copy);
        EXPECT_EQ(unpacked[n][0], spline2d_value(pts[n][0], pts[n][1], &t.s));
    }
    spline2d_pack(copy);
    spline2d_pack(copy);  // rebuilding is allowed
    ASSERT_NE(copy.packed, nullptr);
    for (int n = 0; n < 6; ++n) {
        EXPECT_EQ(spline2d_value(pts[n][0], pts[n][1], &copy), unpacked[n][0]);
        EXPECT_EQ(spline2d_dx(pts[n][0], pts[n][1], &copy), unpacked[n][1]);
        EXPECT_EQ(spline2d_dy(pts[n][0], pts[n][1], &copy), unpacked[n][2]);
    }
    const AllocatorCounters before = guarded_allocator_counters();
    release_spline2d(copy);
    EXPECT_EQ(guarded_allocator_counters().live_blocks, before.live_blocks - 4);
    EXPECT_TRUE(copy.x.empty() && copy.y.empty() && copy.c.empty());
    EXPECT_EQ(copy.packed, nullptr);
}

TEST(Spline2D, NonFiniteQueriesReturnWithoutHanging) {
    Fitted t(kX, kY, bumpy);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(std::isnan(spline2d_value(nan, 1.0, &t.s)));
    EXPECT_TRUE(std::isnan(spline2d_dy(0.2, nan, &t.s)));
    EXPECT_TRUE(std::isfinite(spline2d_dx(inf, 1.0, &t.s)));
    EXPECT_TRUE(std::isfinite(spline2d_value_sat(-inf, 1.0, &t.s, 0.1, 0.1)));
    EXPECT_TRUE(std::isfinite(spline2d_dx_sat(inf, 1.0, &t.s, 0.1, 0.1)));
    spline2d_value_sat(nan, nan, &t.s, 0.1, 0.1);
}

TEST(Spline2D, DoublePrecisionTwinMatchesTheFloatSurface) {
    Fitted t(kX, kY, bumpy);
    Grid2DDouble g;
    std::vector<double> xs, ys;
    for (int i = 0; i <= t.grid.nx; ++i) xs.push_back(t.grid.x(i));
    for (int j = 0; j <= t.grid.ny; ++j) ys.push_back(t.grid.y(j));
    grid2d_double(xs, ys, [&](double x, double y) {
        int i = 0, j = 0;
        while (xs[i] != x) ++i;
        while (ys[j] != y) ++j;
        return double(t.grid.z(i, j));
    }, g);
    Spline2DDouble d;
    ASSERT_TRUE(spline2d_coefficients_double(g, d));
    EXPECT_EQ(d.c.get(3, 3, d.nx, 0), 100.0);
    for (double x : {-1.5, -1.0, -0.31, 0.0, 0.64, 1.0, 1.2})
        for (double y : {-0.5, 0.0, 0.7, 2.5, 3.0, 3.3})
            EXPECT_NEAR(spline2d_value_double(x, y, &d), spline2d_value(x, y, &t.s), 2e-5) << x << "," << y;
}

TEST(Spline1D, StraightLineThroughTwoPointsAndSecantMeanSlopes) {
    Grid1D g;
    g.n = 1;
    initmem_f1(g.x, 0, 1, 0.0);
    initmem_f1(g.y, 0, 1, 0.0);
    g.x(0) = 2.0f, g.x(1) = 6.0f, g.y(0) = 1.0f, g.y(1) = 3.0f;
    Spline1D s;
    ASSERT_TRUE(spline1d_coefficients(g, s));
    for (double x : {-10.0, 2.0, 3.0, 6.0, 20.0}) EXPECT_NEAR(spline1d_value(x, &s), 1.0 + 0.5 * (x - 2.0), 1e-12);
    release_spline1d(s);
    release_grid1d(g);

    Grid1D u;
    u.n = 3;
    initmem_f1(u.x, 0, 3, 0.0);
    initmem_f1(u.y, 0, 3, 0.0);
    const float xs[] = {1, 2, 4, 8}, ys[] = {1, 0.5, 0.25, 0.125};
    for (int i = 0; i < 4; ++i) u.x(i) = xs[i], u.y(i) = ys[i];
    ASSERT_TRUE(spline1d_coefficients(u, s));
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(spline1d_value(xs[i], &s), ys[i], 1e-7);
    EXPECT_NEAR(s.c(1, 1), 0.5 * (-0.5 + -0.125), 1e-7);
    EXPECT_NEAR(spline1d_value(10.0, &s), 0.125 + (-0.03125) * 2.0, 1e-7);  // end secant beyond
    EXPECT_EQ(s.c(2, 3), 100.0f);
    release_spline1d(s);
    release_grid1d(u);
}

}  // namespace

#include "spline/axis_position.h"

using namespace velka;

namespace {

// The bisection returns exactly the cell of a scan from the lower end, for
// every knot count, on the knots themselves and between them.
TEST(CellSearch, AgreesWithTheLinearScan) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> step(0.01f, 1.0f);
    for (int n = 1; n <= 70; ++n) {
        std::vector<float> knots(n + 1);
        knots[0] = -3.0f;
        for (int m = 1; m <= n; ++m) knots[m] = knots[m - 1] + step(rng);
        std::vector<double> queries;
        for (int m = 0; m <= n; ++m) {
            queries.push_back(knots[m]);
            if (m < n) queries.push_back(0.5 * (double(knots[m]) + knots[m + 1]));
            queries.push_back(std::nextafter(double(knots[m]), -1e9));
            queries.push_back(std::nextafter(double(knots[m]), 1e9));
        }
        // The bucket index of a packed block finds the same cells, also on
        // knots clustered into a few buckets.
        if (n > 4) knots[2] = std::nextafter(knots[1], 1e9f);
        std::vector<double> area(axis_index_doubles(n));
        ASSERT_TRUE(build_axis_index(knots.data(), n, area.data()));
        const AxisIndex index = view_axis_index(area.data(), n);
        for (double x : queries) {
            if (x < knots[0] || x > knots[n]) continue;
            int m = 1;
            while (knots[m] < x) ++m;
            ASSERT_EQ(cell_of(knots.data(), n, x), m - 1) << n << " " << x;
            ASSERT_EQ(cell_by_index(index, x), m - 1) << n << " " << x;
        }
        EXPECT_EQ(cell_of(knots.data(), n, std::nan("")), 0);
        EXPECT_EQ(cell_by_index(index, std::nan("")), 0);
    }
}

}  // namespace
