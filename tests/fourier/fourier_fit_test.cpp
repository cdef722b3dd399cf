/*
 * Tests the two-dimensional cosine-series fit. fourier2d_fit_samples builds a Fourier2D from a
 * quarter table of samples. fourier2d_resample_fit samples a spline on a grid it derives from a
 * step and then fits it. fourier2d_taper weights a fitted record's coefficients by fourier_window
 * into a new record. Each test installs a collecting error sink, so reports are compared as text
 * instead of ending the process, and fourier2d_series checks fitted records against their samples.
 */
#include "fourier/fourier_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "fourier/fourier_eval.h"
#include "spline/spline2d.h"
#include "support/diagnostics.h"

using namespace velka;

namespace {

// 2 pi, used to write the cosine table entries out directly in the reference sums.
constexpr double kTwoPi = 6.283185307179586;

std::string g_messages;
// Appends each reported message to g_messages, so a test can compare the exact text and order of
// every report since the last clear.
bool collect(const char* text) {
    g_messages += text;
    return true;
}

// Level-3 messages are collected instead of ending the process.
class FourierFit : public ::testing::Test {
protected:
    void SetUp() override {
        g_messages.clear();
        install_error_sink(collect, 4);
    }
    // Removes the collecting sink after each test, so later reports no longer land in g_messages.
    void TearDown() override { install_error_sink(nullptr, 3); }
};

// Allocates t with inclusive bounds 0..nx by 0..ny, which is (nx+1)(ny+1) samples. It fills them
// with a smooth function that has no symmetry, so no coefficient vanishes by accident.
void fill_samples(DoubleField2& t, int nx, int ny) {
    // ASSERT_TRUE in a void helper returns only from the helper, and the calling test goes on with
    // whatever t holds.
    ASSERT_TRUE(t.initmem(0, nx, 0, ny));
    for (int i = 0; i <= nx; ++i)
        for (int j = 0; j <= ny; ++j) t(i, j) = std::sin(0.7 * i) + 0.3 * j * j - 0.1 * i * j;
}

TEST_F(FourierFit, SeriesReproducesItsSamples) {
    const int nx = 6, ny = 4;
    DoubleField2 t;
    fill_samples(t, nx, ny);
    Fourier2D r;
    const double x0 = -1.0, hx = 0.25, y0 = 2.0, hy = 0.5;
    // The arguments are x0, x1, xmin, xmax, y0, y1, ymin, ymax. The period along x is (2nx+1)hx
    // because the nx+1 samples are the first half of a mirrored period of 2nx+1 points.
    ASSERT_TRUE(fourier2d_fit_samples(nx, ny, &t, x0, x0 + (2 * nx + 1) * hx, -1.0, 0.5, y0,
                           y0 + (2 * ny + 1) * hy, 2.0, 4.0, r));
    EXPECT_EQ(r.N1, nx);
    // With nx = 6 and hx = 0.25 the period is 13 * 0.25 = 3.25, so fx = 1 / 3.25.
    EXPECT_DOUBLE_EQ(r.fx, 1.0 / ((2 * nx + 1) * hx));
    // The series passes through every sample to 1e-12, so the fit interpolates rather than
    // approximates.
    for (int i = 0; i <= nx; ++i)
        for (int j = 0; j <= ny; ++j)
            EXPECT_NEAR(fourier2d_series(x0 + i * hx, y0 + j * hy, &r), t(i, j), 1e-12);
    // Refitting into a record whose field has other bounds replaces the field.
    DoubleField2 t2;
    fill_samples(t2, 2, 3);
    ASSERT_TRUE(fourier2d_fit_samples(2, 3, &t2, 0.0, 1.0, 0.0, 1.0, 0.0, 1.0, 0.0, 1.0, r));
    // hi holds the upper index bound of each dimension. Before the refit it was 6 and 4.
    EXPECT_EQ(r.coefficients.hi[0], 2);
    EXPECT_EQ(r.coefficients.hi[1], 3);
    // The refit reported nothing, whereas fourier2d_taper into an allocated record reports an
    // initmem error.
    EXPECT_EQ(g_messages, "");
    release_fourier2d(r);
}

// The separable transform equals the mirrored double sum written out term
// by term over the process-wide cosine tables' definition.
TEST_F(FourierFit, CoefficientsEqualTheLiteralMirroredSum) {
    const int nx = 8, ny = 5;
    DoubleField2 t;
    fill_samples(t, nx, ny);
    Fourier2D r;
    ASSERT_TRUE(fourier2d_fit_samples(nx, ny, &t, 0.0, 1.0, 0.0, 1.0, 0.0, 1.0, 0.0, 1.0, r));
    // The cosine of harmonic k at point m of the full period of 2nx+1 points.
    auto cx = [&](int k, int m) { return std::cos(kTwoPi * k * m / (2 * nx + 1)); };
    auto cy = [&](int l, int m) { return std::cos(kTwoPi * l * m / (2 * ny + 1)); };
    double largest = 0.0;
    // The largest coefficient scales the tolerance, so the check is relative to the size of the
    // result.
    for (int k = 0; k <= nx; ++k)
        for (int l = 0; l <= ny; ++l) largest = std::max(largest, std::fabs(r.coefficients(k, l)));
    for (int k = 0; k <= nx; ++k)
        for (int l = 0; l <= ny; ++l) {
            double s = 0.0;
            for (int i = 0; i <= nx; ++i)
                for (int j = 0; j <= ny; ++j) {
                    s += cx(k, i) * cy(l, j) * t(i, j);
                    // Point nx+i of the period mirrors sample nx+1-i, since cosine is even and
                    // 2nx+1-(nx+i) = nx+1-i. For nx = 8 and i = 1, point 9 uses sample 8. Sample 0
                    // is its own mirror, so it is counted once.
                    if (i > 0) s += cx(k, nx + i) * cy(l, j) * t(nx + 1 - i, j);
                    if (j > 0) s += cx(k, i) * cy(l, ny + j) * t(i, ny + 1 - j);
                    if (i > 0 && j > 0) s += cx(k, nx + i) * cy(l, ny + j) * t(nx + 1 - i, ny + 1 - j);
                }
            // Non-zero harmonics are doubled to fold the negative frequencies in. For example (0,
            // 3) gives w = 2 and (2, 3) gives w = 4.
            const double w = (k == 0 ? 1 : 2) * (l == 0 ? 1 : 2);
            // Dividing by the points per period gives the coefficient. For nx = 8 and ny = 5 that
            // is 17 * 11 = 187.
            EXPECT_NEAR(r.coefficients(k, l), w * s / ((2 * nx + 1) * (2 * ny + 1)), 1e-12 * largest);
        }
    release_fourier2d(r);
}

TEST_F(FourierFit, ConstantSamplesGiveOnlyTheMeanTerm) {
    DoubleField2 t;
    ASSERT_TRUE(t.initmem(0, 1, 0, 1));
    for (int i = 0; i <= 1; ++i)
        for (int j = 0; j <= 1; ++j) t(i, j) = 2.5;
    Fourier2D r;
    // With a constant over a 2 x 2 table, the mean comes out as the constant and every other
    // harmonic comes out as zero.
    ASSERT_TRUE(fourier2d_fit_samples(1, 1, &t, 0.0, 3.0, 0.0, 1.0, 0.0, 3.0, 0.0, 1.0, r));
    EXPECT_NEAR(r.coefficients(0, 0), 2.5, 1e-15);
    EXPECT_NEAR(r.coefficients(1, 0), 0.0, 1e-15);
    EXPECT_NEAR(r.coefficients(0, 1), 0.0, 1e-15);
    EXPECT_NEAR(r.coefficients(1, 1), 0.0, 1e-15);
    release_fourier2d(r);
}

TEST_F(FourierFit, RejectedInputIsReportedInOrder) {
    DoubleField2 t;
    fill_samples(t, 3, 3);
    DoubleField2 none;
    // The checks run in this order: n1, then n2, then the pointer. An unallocated field gets the
    // same message as nullptr. A 0..3 table given with ny = 4 gets the count message.
    struct Case {
        int nx, ny;
        const DoubleField2* t;
        const char* message;
    } cases[] = {
        {0, 3, &t, "fourier2d_fit_samples: Invalid number of harmonics n1!\n"},
        {3, 0, &t, "fourier2d_fit_samples: Invalid number of harmonics n2!\n"},
        {3, 3, nullptr, "fourier2d_fit_samples: Nil Pointer t!\n"},
        {3, 3, &none, "fourier2d_fit_samples: Nil Pointer t!\n"},
        {3, 4, &t, "fourier2d_fit_samples: Wrong Number of Points t!\n"},
    };
    for (const Case& c : cases) {
        g_messages.clear();
        Fourier2D r;
        EXPECT_FALSE(fourier2d_fit_samples(c.nx, c.ny, c.t, 0, 1, 0, 1, 0, 1, 0, 1, r));
        EXPECT_EQ(g_messages, c.message);
        // A refused fit leaves the record without a coefficient field.
        EXPECT_FALSE(r.coefficients.allocated());
    }
}

// Sample counts: the extended range over the step, rounded to nearest and
// made even; the step used is written back.
TEST_F(FourierFit, ResamplingChoosesAnEvenSampleCount) {
    Grid2DDouble g;
    g.nx = g.ny = 1;
    // A 2 x 2 grid on the unit square, with only the corner (1, 1) set to 1.
    ASSERT_TRUE(g.x.initmem(0, 1) && g.y.initmem(0, 1) && g.z.initmem(0, 1, 0, 1));
    g.x(1) = 1.0;
    g.y(1) = 1.0;
    g.z(1, 1) = 1.0;  // z = x y on the unit square
    Spline2DDouble s;
    ASSERT_TRUE(spline2d_coefficients_double(g, s));
    struct Case {
        double ratio;
        int n;
    } cases[] = {{7.4, 8}, {7.6, 8}, {8.5, 10}};
    for (const Case& c : cases) {
        Fourier2D r;
        double hx = 1.0 / c.ratio, hy = 0.25;
        ASSERT_TRUE(fourier2d_resample_fit(s, 0.0, 0.0, 1.0, hx, 0.0, 0.0, 1.0, hy, r));
        EXPECT_EQ(r.N1, c.n) << c.ratio;
        // hx is passed by reference and comes back as range / n, for example 1/10 for the last
        // case.
        EXPECT_DOUBLE_EQ(hx, 1.0 / c.n);
        EXPECT_DOUBLE_EQ(r.x1 - r.x0, (2 * c.n + 1) * hx);
        // xmin and xmax keep the requested range, even though x0 and x1 span the longer period.
        EXPECT_EQ(r.xmin, 0.0);
        EXPECT_EQ(r.xmax, 1.0);
        release_fourier2d(r);
    }
    // The fitted series passes through the resampled spline, including the
    // samples beyond the table where the spline's continuation applies.
    Fourier2D r;
    double hx = 0.2, hy = 0.25;
    ASSERT_TRUE(fourier2d_resample_fit(s, 0.4, 0.0, 1.0, hx, 0.5, 0.0, 1.0, hy, r));
    for (int i = 0; i <= r.N1; ++i)
        for (int j = 0; j <= r.N2; ++j) {
            const double x = r.x0 + i * hx, y = r.y0 + j * hy;
            EXPECT_NEAR(fourier2d_series(x, y, &r), spline2d_value_double(x, y, &s), 1e-12);
        }
    release_fourier2d(r);
    // A step that gives no usable count is refused with the harmonic message.
    double zero = 0.0;
    // A zero step passes through to fourier2d_fit_samples, which refuses the count as an invalid
    // harmonic number.
    EXPECT_FALSE(fourier2d_resample_fit(s, 0.0, 0.0, 1.0, zero, 0.0, 0.0, 1.0, hy, r));
    EXPECT_EQ(g_messages, "fourier2d_fit_samples: Invalid number of harmonics n1!\n");
    // Frees the process-wide cosine tables that the fits in this test filled.
    release_cosine_tables();
}

TEST_F(FourierFit, WindowRollsOffBetweenKAndN) {
    for (int k = 0; k <= 12; ++k) {
        // Between K = 5 and N = 10 the window is cos squared of (k-K)pi/(2(N-K)). For k = 7 that
        // is cos squared of pi/5. Below K it is 1 and beyond N it is 0.
        const double expected = k < 5 ? 1.0 : k > 10 ? 0.0 : std::pow(std::cos((k - 5) * M_PI / 10), 2);
        EXPECT_NEAR(fourier_window(k, 5, 10, 2, 0, 5, 10, 2), expected, 1e-15) << k;
        // When K = N the window is a sharp step at that harmonic.
        EXPECT_EQ(fourier_window(k, 7, 7, 2, 0, 7, 7, 2), k <= 7 ? 1.0 : 0.0) << k;
    }
    // At k = N the cosine is cos(pi/2), which is only zero within rounding, hence the tiny
    // tolerance. The y factor is 1 because l = 0 = K.
    EXPECT_NEAR(fourier_window(10, 5, 10, 2, 0, 0, 0, 2), 0.0, 1e-30);
    // Powers below 2 use the plain magnitude of the cosine.
    EXPECT_NEAR(fourier_window(7, 5, 9, 1, 0, 1, 2, 1), std::fabs(std::cos(2 * M_PI / 8)), 1e-15);
    // The window is the product of the two directions. For x, k = 7 with K = 5 and N = 9 gives
    // 2pi/8. For y, l = 8 gives 3pi/8.
    EXPECT_NEAR(fourier_window(7, 5, 9, 2, 8, 5, 9, 2),
                std::pow(std::cos(2 * M_PI / 8), 2) * std::pow(std::cos(3 * M_PI / 8), 2), 1e-15);
}

TEST_F(FourierFit, TaperWeightsTheSourceIntoAFreshRecord) {
    DoubleField2 t;
    fill_samples(t, 10, 12);
    Fourier2D source;
    ASSERT_TRUE(fourier2d_fit_samples(10, 12, &t, -1.0, 2.0, -0.5, 0.5, 0.0, 4.0, 1.0, 2.0, source));
    Fourier2D target;
    // The argument order is source, target, then K, N and power for x, then the same for y. The
    // target's harmonic counts are the two N values.
    ASSERT_TRUE(fourier2d_taper(source, target, 4, 8, 2, 6, 12, 2));
    EXPECT_EQ(target.N1, 8);
    EXPECT_EQ(target.N2, 12);
    // Bounds and frequencies are copied from the source unchanged.
    EXPECT_EQ(target.x1, 2.0);
    EXPECT_EQ(target.fy, source.fy);
    EXPECT_EQ(target.ymax, 2.0);
    for (int k = 0; k <= 8; ++k)
        for (int l = 0; l <= 12; ++l)
            EXPECT_EQ(target.coefficients(k, l),
                      source.coefficients(k, l) * fourier_window(k, 4, 8, 2, l, 6, 12, 2));
    // A target that already holds coefficients is refused and left as it was.
    EXPECT_FALSE(fourier2d_taper(source, target, 4, 5, 2, 4, 5, 2));
    EXPECT_EQ(g_messages, "initmem: Not a nil pointer!\n");
    EXPECT_EQ(target.coefficients.hi[0], 8);
    // Harmonics beyond the source's count are taken as 0, never read.
    Fourier2D wide;
    // N = 20 exceeds the source's 10 and 12 harmonics. The window is 1 up to K = 20, so the target
    // copies the source where it has coefficients and holds 0 elsewhere.
    ASSERT_TRUE(fourier2d_taper(source, wide, 20, 20, 2, 20, 20, 2));
    EXPECT_EQ(wide.coefficients(15, 3), 0.0);
    EXPECT_EQ(wide.coefficients(2, 3), source.coefficients(2, 3));
    release_fourier2d(wide);
    release_fourier2d(target);
    release_fourier2d(source);
}

}  // namespace
