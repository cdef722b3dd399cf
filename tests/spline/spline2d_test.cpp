#include "spline/spline2d.h"

#include <gtest/gtest.h>

#include <cmath>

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
        spline2d_coefficients(grid, s);
    }
    ~Fitted() {
        release_spline2d(s);
        release_grid2d(grid);
    }
};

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

}  // namespace
