#include "spline/spline3d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "spline_tables.h"

namespace {

using namespace spline_tables;

struct Fitted3 {
    Grid3D grid;
    Spline3D s;
    Fitted3(const std::vector<double>& xs, const std::vector<double>& ys,
            const std::vector<double>& zs, const Fn3& f)
        : grid(grid3d(xs, ys, zs, f)) {
        Spline3_Koef1(grid, s);
    }
    ~Fitted3() {
        release_spline3d(s);
        release_grid3d(grid);
    }
};

TEST(Spline3D, TwoByTwoByTwoIsTheTrilinearInterpolant) {
    const auto f = [](double x, double y, double z) {
        return 1.0 + x - 2.0 * y + 0.5 * z + 3.0 * x * y - x * z + 0.25 * y * z + 2.0 * x * y * z;
    };
    Fitted3 t({0.0, 1.0}, {0.0, 2.0}, {10.0, 12.0}, f);
    for (double x : {0.0, 0.3, 1.0})
        for (double y : {0.0, 1.1, 2.0})
            for (double z : {10.0, 11.5, 12.0}) {
                EXPECT_NEAR(spline3d_value(x, y, z, &t.s), f(x, y, z), 2e-5);
                EXPECT_NEAR(spline3d_dx(x, y, z, &t.s), 1.0 + 3.0 * y - z + 2.0 * y * z, 2e-5);
            }
}

TEST(Spline3D, ReproducesLinearFunctionsOnUnevenKnots) {
    const auto f = [](double x, double y, double z) { return 2.0 - x + 0.5 * y + 0.01 * z; };
    Fitted3 t({-1.0, -0.4, 0.0, 0.9}, {0.0, 1.0, 1.5, 4.0, 5.0}, {-40.0, 25.0, 100.0}, f);
    for (double x = -1.0; x <= 0.9; x += 0.173)
        for (double y = 0.0; y <= 5.0; y += 0.41)
            for (double z = -40.0; z <= 100.0; z += 23.0) {
                EXPECT_NEAR(spline3d_value(x, y, z, &t.s), f(x, y, z), 1e-4);
                EXPECT_NEAR(spline3d_dz(x, y, z, &t.s), 0.01, 1e-5);
            }
}

}  // namespace
