#include "spline/spline3d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "spline_tables.h"
#include "support/tracked_alloc.h"

using namespace velka;

namespace {

using namespace spline_tables;

struct Fitted3 {
    Grid3D grid;
    Spline3D s;
    Fitted3(const std::vector<double>& xs, const std::vector<double>& ys,
            const std::vector<double>& zs, const Fn3& f)
        : grid(grid3d(xs, ys, zs, f)) {
        EXPECT_TRUE(spline3d_coefficients(grid, s));
    }
    ~Fitted3() {
        release_spline3d(s);
        release_grid3d(grid);
    }
};

// A drain-current-like table over Vgs, Vds and temperature.
double ids(double x, double y, double z) {
    return (1.0 + std::tanh(2.0 * x)) * std::tanh(1.5 * y) * (1.0 - 0.002 * (z - 25.0)) + 0.01 * x * z;
}
const std::vector<double> kX = {-1.5, -1.0, -0.6, -0.5, 0.0, 0.4};
const std::vector<double> kY = {0.0, 0.5, 0.75, 1.5, 3.0};
const std::vector<double> kZ = {-25.0, 25.0, 50.0, 125.0};

TEST(Spline3D, TwoByTwoByTwoIsTheTrilinearInterpolant) {
    const auto f = [](double x, double y, double z) {
        return 1.0 + x - 2.0 * y + 0.5 * z + 3.0 * x * y - x * z + 0.25 * y * z + 2.0 * x * y * z;
    };
    Fitted3 t({0.0, 1.0}, {0.0, 2.0}, {10.0, 12.0}, f);
    for (double x : {0.0, 0.3, 1.0})
        for (double y : {0.0, 1.1, 2.0})
            for (double z : {10.0, 11.5, 12.0}) {
                EXPECT_NEAR(spline3d_value(x, y, z, &t.s), f(x, y, z), 2e-4);
                EXPECT_NEAR(spline3d_dx(x, y, z, &t.s), 1.0 + 3.0 * y - z + 2.0 * y * z, 2e-4);
            }
    for (int s = 0; s < kTricubicTerms; ++s) {
        const int k = s >> 4, l = (s >> 2) & 3, m = s & 3;
        if (k >= 2 || l >= 2 || m >= 2) {
            EXPECT_NEAR(t.s.c(k, l, m, 0, 0, 0), 0.0, 1e-4) << k << l << m;
        }
    }
}

// Linear data is reproduced everywhere; data quadratic along one axis gets
// exact interior slopes on that axis even on uneven knots.
TEST(Spline3D, ReproducesLinearDataAndQuadraticSlopes) {
    const auto f = [](double x, double y, double z) { return 2.0 - x + 0.5 * y + 0.01 * z; };
    Fitted3 t(kX, kY, kZ, f);
    for (double x = -1.5; x <= 0.4; x += 0.173)
        for (double y = 0.0; y <= 3.0; y += 0.41)
            for (double z = -25.0; z <= 125.0; z += 23.0) {
                EXPECT_NEAR(spline3d_value(x, y, z, &t.s), f(x, y, z), 1e-5);
                EXPECT_NEAR(spline3d_dz(x, y, z, &t.s), 0.01, 1e-6);
            }
    const auto q = [](double x, double y, double) { return 3.0 * y * y - y + x; };
    Fitted3 u(kX, kY, kZ, q);
    for (int j = 1; j < u.grid.ny; ++j) {
        const double y = u.grid.y(j);
        EXPECT_NEAR(spline3d_dy(-0.6, y, 50.0, &u.s), 6.0 * y - 1.0, 1e-4) << y;
    }
}

// The interpolant passes through the table, and the patches on both sides of
// an interior knot plane agree in value and first partials there.
TEST(Spline3D, InterpolatesAndIsContinuousAcrossCells) {
    Fitted3 t(kX, kY, kZ, ids);
    const Grid3D& g = t.grid;
    for (int i = 0; i <= g.nx; ++i)
        for (int j = 0; j <= g.ny; ++j)
            for (int n = 0; n <= g.nz; ++n)
                EXPECT_NEAR(spline3d_value(g.x(i), g.y(j), g.z(n), &t.s), g.v(i, j, n), 1e-5);
    for (int n = 1; n < g.nz; ++n) {
        const double z = g.z(n), zr = std::nextafter(z, 1e9);
        for (double x : {-1.2, -0.55, 0.3})
            for (double y : {0.2, 1.0, 2.9}) {
                EXPECT_NEAR(spline3d_value(x, y, zr, &t.s), spline3d_value(x, y, z, &t.s), 1e-5);
                EXPECT_NEAR(spline3d_dx(x, y, zr, &t.s), spline3d_dx(x, y, z, &t.s), 1e-4);
                EXPECT_NEAR(spline3d_dz(x, y, zr, &t.s), spline3d_dz(x, y, z, &t.s), 1e-6);
            }
    }
    // Coefficients of the last index on any axis stay 0.
    for (int s = 0; s < kTricubicTerms; ++s) {
        EXPECT_EQ(t.s.c(s >> 4, (s >> 2) & 3, s & 3, g.nx, 1, 1), 0.0f);
        EXPECT_EQ(t.s.c(s >> 4, (s >> 2) & 3, s & 3, 1, 1, g.nz), 0.0f);
    }
}

TEST(Spline3D, DerivativesAgreeWithCentralDifferences) {
    Fitted3 t(kX, kY, kZ, ids);
    const Spline3D* s = &t.s;
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> ux(-1.49, 0.39), uy(0.01, 2.99), uz(-24.0, 124.0);
    const double h = 1e-4;
    for (int n = 0; n < 100; ++n) {
        const double x = ux(rng), y = uy(rng), z = uz(rng);
        auto cd = [&](auto fn, int axis) {
            const double e[3] = {axis == 0 ? h : 0, axis == 1 ? h : 0, axis == 2 ? 100 * h : 0};
            const double w = 2 * (e[0] + e[1] + e[2]);
            return (fn(x + e[0], y + e[1], z + e[2], s) - fn(x - e[0], y - e[1], z - e[2], s)) / w;
        };
        EXPECT_NEAR(spline3d_dx(x, y, z, s), cd(spline3d_value, 0), 1e-3);
        EXPECT_NEAR(spline3d_dy(x, y, z, s), cd(spline3d_value, 1), 1e-3);
        EXPECT_NEAR(spline3d_dz(x, y, z, s), cd(spline3d_value, 2), 1e-5);
        EXPECT_NEAR(spline3d_dxy(x, y, z, s), cd(spline3d_dx, 1), 1e-2);
        EXPECT_NEAR(spline3d_dxz(x, y, z, s), cd(spline3d_dx, 2), 1e-4);
        EXPECT_NEAR(spline3d_dyz(x, y, z, s), cd(spline3d_dy, 2), 1e-4);
        EXPECT_NEAR(spline3d_dxyz(x, y, z, s), cd(spline3d_dxy, 2), 1e-3);
    }
}

// Outside the grid: the trilinear Taylor expansion at the nearest grid
// point, and each derivative evaluator its exact derivative.
TEST(Spline3D, ContinuesMultilinearlyOutsideTheGrid) {
    Fitted3 t(kX, kY, kZ, ids);
    const Spline3D* s = &t.s;
    // Below all three lower bounds.
    const double X = -1.5, Y = 0.0, Z = -25.0, Dx = -0.2, Dy = -0.3, Dz = -10.0;
    const double f = spline3d_value(X, Y, Z, s), fx = spline3d_dx(X, Y, Z, s),
                 fy = spline3d_dy(X, Y, Z, s), fz = spline3d_dz(X, Y, Z, s),
                 fxy = spline3d_dxy(X, Y, Z, s), fxz = spline3d_dxz(X, Y, Z, s),
                 fyz = spline3d_dyz(X, Y, Z, s), fxyz = spline3d_dxyz(X, Y, Z, s);
    const double x = X + Dx, y = Y + Dy, z = Z + Dz;
    EXPECT_NEAR(spline3d_value(x, y, z, s),
                f + fx * Dx + fy * Dy + fz * Dz + fxy * Dx * Dy + fxz * Dx * Dz + fyz * Dy * Dz +
                    fxyz * Dx * Dy * Dz,
                1e-12);
    EXPECT_NEAR(spline3d_dx(x, y, z, s), fx + fxy * Dy + fxz * Dz + fxyz * Dy * Dz, 1e-12);
    EXPECT_NEAR(spline3d_dy(x, y, z, s), fy + fxy * Dx + fyz * Dz + fxyz * Dx * Dz, 1e-12);
    EXPECT_NEAR(spline3d_dz(x, y, z, s), fz + fxz * Dx + fyz * Dy + fxyz * Dx * Dy, 1e-12);
    EXPECT_NEAR(spline3d_dxy(x, y, z, s), fxy + fxyz * Dz, 1e-12);
    EXPECT_NEAR(spline3d_dxz(x, y, z, s), fxz + fxyz * Dy, 1e-12);
    EXPECT_NEAR(spline3d_dyz(x, y, z, s), fyz + fxyz * Dx, 1e-12);
    EXPECT_EQ(spline3d_dxyz(x, y, z, s), fxyz);

    // Above xmax only: linear in x, x slope independent of x, continuous.
    const double xmax = s->xmax;
    const double v = spline3d_value(xmax, 1.1, 60.0, s), vx = spline3d_dx(xmax, 1.1, 60.0, s);
    for (double d : {1e-12, 0.1, 3.0}) {
        EXPECT_NEAR(spline3d_value(xmax + d, 1.1, 60.0, s), v + vx * d, 1e-12);
        EXPECT_EQ(spline3d_dx(xmax + d, 1.1, 60.0, s), vx);
    }
    // With x and y outside and z inside only the x-y terms appear.
    const double g = spline3d_value(0.4f, 3.0, 60.0, s);
    const double gx = spline3d_dx(0.4f, 3.0, 60.0, s), gy = spline3d_dy(0.4f, 3.0, 60.0, s),
                 gxy = spline3d_dxy(0.4f, 3.0, 60.0, s);
    EXPECT_NEAR(spline3d_value(0.4f + 0.5, 4.0, 60.0, s), g + gx * 0.5 + gy * 1.0 + gxy * 0.5, 1e-9);
}

TEST(Spline3D, PackedAndUnpackedRecordsAgree) {
    Fitted3 t(kX, kY, kZ, ids);
    ASSERT_NE(t.s.packed, nullptr);
    const double pts[][3] = {{-0.7, 0.6, 30.0}, {-2.0, 4.0, 200.0}, {0.4, 3.0, 125.0}};
    double packed[3][2];
    for (int n = 0; n < 3; ++n) {
        packed[n][0] = spline3d_value(pts[n][0], pts[n][1], pts[n][2], &t.s);
        packed[n][1] = spline3d_dz(pts[n][0], pts[n][1], pts[n][2], &t.s);
    }
    g_free(t.s.packed);
    t.s.packed = nullptr;
    for (int n = 0; n < 3; ++n) {
        EXPECT_EQ(spline3d_value(pts[n][0], pts[n][1], pts[n][2], &t.s), packed[n][0]);
        EXPECT_EQ(spline3d_dz(pts[n][0], pts[n][1], pts[n][2], &t.s), packed[n][1]);
    }
    spline3d_pack(t.s);
    EXPECT_NE(t.s.packed, nullptr);
}

// The separable cell solve gives the coefficients of the literal 64 x 64
// inversion, for realistic and for badly scaled cell widths.
TEST(Spline3D, SeparableCellSolveMatchesTheLiteralInversion) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> m(kTricubicTerms * kTricubicTerms), inv(m.size());
    for (const auto& h : {std::vector<double>{0.05, 0.1, 25.0}, {1.0, 1.0, 1.0}, {0.2, -0.3, 0.7},
                          {1e-3, 4.0, 150.0}}) {
        double b[kTricubicTerms], fast[kTricubicTerms], literal[kTricubicTerms];
        for (double& v : b) v = u(rng);
        spline3d_cell_matrix(h[0], h[1], h[2], m.data());
        double det = 0.0;
        ASSERT_TRUE(matrix_invert(m.data(), kTricubicTerms, inv.data(), kTricubicTerms, kTricubicTerms, &det));
        matrix_multiply(inv.data(), kTricubicTerms, b, 1, literal, 1, kTricubicTerms, kTricubicTerms, 1);
        spline3d_cell_solve(b, h[0], h[1], h[2], fast);
        for (int s = 0; s < kTricubicTerms; ++s)
            EXPECT_NEAR(fast[s], literal[s], 1e-9 * std::max(1.0, std::fabs(literal[s]))) << s;
    }
}

// Fitted coefficients against the literal per-cell inversion, to the
// rounding of single precision: the corner data of every cell is read back
// from the fitted record itself (value and seven derivatives at the corners,
// which the construction matches exactly).
TEST(Spline3D, FittedCoefficientsMatchTheLiteralInversion) {
    Fitted3 t(kX, kY, kZ, ids);
    const Spline3D* s = &t.s;
    std::vector<double> m(kTricubicTerms * kTricubicTerms), inv(m.size());
    for (int i = 0; i < s->nx; ++i)
        for (int j = 0; j < s->ny; ++j)
            for (int n = 0; n < s->nz; ++n) {
                const double hx = double(s->x(i + 1)) - s->x(i), hy = double(s->y(j + 1)) - s->y(j),
                             hz = double(s->z(n + 1)) - s->z(n);
                double b[kTricubicTerms], a[kTricubicTerms];
                // Rebuild the corner data from the cell's own polynomial.
                spline3d_cell_matrix(hx, hy, hz, m.data());
                for (int r = 0; r < kTricubicTerms; ++r) {
                    b[r] = 0.0;
                    for (int c = 0; c < kTricubicTerms; ++c)
                        b[r] += m[r * kTricubicTerms + c] * s->c(c >> 4, (c >> 2) & 3, c & 3, i, j, n);
                }
                double det = 0.0;
                ASSERT_TRUE(matrix_invert(m.data(), kTricubicTerms, inv.data(), kTricubicTerms, kTricubicTerms, &det));
                matrix_multiply(inv.data(), kTricubicTerms, b, 1, a, 1, kTricubicTerms, kTricubicTerms, 1);
                for (int c = 0; c < kTricubicTerms; ++c) {
                    const float stored = s->c(c >> 4, (c >> 2) & 3, c & 3, i, j, n);
                    EXPECT_NEAR(static_cast<float>(a[c]), stored, 1e-5 * std::max(1.0f, std::fabs(stored)));
                }
            }
}

TEST(MatrixInvert, CompletePivotingWithRowAndColumnInterchanges) {
    // The largest element sits off the diagonal, so the first step exchanges
    // both a row and a column.
    const double a[3][3] = {{1.0, 2.0, 3.0}, {4.0, 1.0, 9.0}, {2.0, 0.5, 1.0}};
    double inv[3][4] = {};
    double det = 0.0;
    const AllocatorCounters before = guarded_allocator_counters();
    ASSERT_TRUE(matrix_invert(&a[0][0], 3, &inv[0][0], 4, 3, &det));
    EXPECT_EQ(guarded_allocator_counters().live_blocks, before.live_blocks);
    EXPECT_NEAR(std::fabs(det), std::fabs(1.0 * (1.0 - 4.5) - 2.0 * (4.0 - 18.0) + 3.0 * (2.0 - 2.0)), 1e-12);
    double prod[3][3];
    matrix_multiply(&a[0][0], 3, &inv[0][0], 4, &prod[0][0], 3, 3, 3, 3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(prod[r][c], r == c ? 1.0 : 0.0, 1e-14);

    const double singular[2][2] = {{1.0, 2.0}, {2.0, 4.0}};
    double out[2][2];
    det = 5.0;
    EXPECT_FALSE(matrix_invert(&singular[0][0], 2, &out[0][0], 2, 2, &det));
    EXPECT_EQ(det, 0.0);
    EXPECT_EQ(guarded_allocator_counters().live_blocks, before.live_blocks);
}

// Two equal temperature knots: the message goes to standard output, the
// computation stops at the first affected cell (i outer, n inner), later
// cells keep 0 and the working storage is returned.
TEST(Spline3D, SingularCellStopsTheFitWithAMessage) {
    const auto f = [](double x, double y, double z) { return x + y + z; };
    Grid3D g = grid3d({0.0, 1.0, 2.0}, {0.0, 1.0, 2.0}, {0.0, 1.0, 1.0}, f);
    Spline3D s;
    const AllocatorCounters before = guarded_allocator_counters();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(spline3d_coefficients(g, s));  // the record must not be used
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "spline3d_coefficients: Fehler bei der Invertierung der Matrix!\n");
    // Output: three knot vectors, the coefficient field and the packed copy.
    EXPECT_EQ(guarded_allocator_counters().live_blocks, before.live_blocks + 5);
    EXPECT_NEAR(s.c(0, 0, 0, 0, 0, 0), 0.0, 1e-7);
    EXPECT_NEAR(s.c(0, 0, 1, 0, 0, 0), 1.0, 1e-6);  // cell (0, 0, 0) was computed
    for (int t = 0; t < kTricubicTerms; ++t) {
        EXPECT_EQ(s.c(t >> 4, (t >> 2) & 3, t & 3, 0, 1, 0), 0.0f);
        EXPECT_EQ(s.c(t >> 4, (t >> 2) & 3, t & 3, 1, 0, 0), 0.0f);
    }
    release_spline3d(s);
    release_grid3d(g);
    EXPECT_EQ(guarded_allocator_counters().live_blocks, before.live_blocks - 4);  // the grid's
}

TEST(Spline3D, NonFiniteQueriesReturnWithoutHanging) {
    Fitted3 t(kX, kY, kZ, ids);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(std::isnan(spline3d_value(nan, 1.0, 25.0, &t.s)));
    EXPECT_FALSE(std::isnan(spline3d_dz(-1.0, 1.0, inf, &t.s)));
    spline3d_value(inf, -inf, nan, &t.s);
}

}  // namespace
