#include "fourier/fourier_fit.h"

#include <gtest/gtest.h>

#include <cmath>

#include "fourier/fourier_eval.h"

namespace {

TEST(FourierFit, SeriesReproducesItsSamples) {
    const int nx = 6, ny = 4;
    DoubleField2 t;
    ASSERT_TRUE(t.initmem(0, nx, 0, ny));
    for (int i = 0; i <= nx; ++i)
        for (int j = 0; j <= ny; ++j) t(i, j) = std::sin(0.7 * i) + 0.3 * j * j - 0.1 * i * j;
    Fourier2D r;
    const double x0 = -1.0, hx = 0.25, y0 = 2.0, hy = 0.5;
    ASSERT_TRUE(T_to_F1_2d(nx, ny, &t, x0, x0 + (2 * nx + 1) * hx, -1.0, 0.5, y0,
                           y0 + (2 * ny + 1) * hy, 2.0, 4.0, r));
    for (int i = 0; i <= nx; ++i)
        for (int j = 0; j <= ny; ++j)
            EXPECT_NEAR(fourier2d_series(x0 + i * hx, y0 + j * hy, &r), t(i, j), 1e-12);
    release_fourier2d(r);
}

}  // namespace
