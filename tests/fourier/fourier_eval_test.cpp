/*
 * Checks the two-dimensional Fourier evaluation against reference sums. The fixture builds a
 * random series record r with known periods and range. literal() recomputes every term with
 * explicit cos and sin calls, and scale() sums the term magnitudes to give the error scale. The
 * tests cover the series and its derivatives, finite differences, the plain, saturating and slot
 * extensions outside [xmin, xmax] × [ymin, ymax], malformed records and non-finite queries. SetUp
 * routes error messages into g_messages so tests can assert the exact text; TearDown frees r and
 * removes the sink.
 */
#include "fourier/fourier_eval.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "spline/spline2d.h"
#include "support/diagnostics.h"

using namespace velka;

namespace {

constexpr double kTwoPi = 6.283185307179586;

// The sink is a free function, so it appends to this file-scope string, which SetUp clears.
std::string g_messages;
bool collect(const char* text) {
    g_messages += text;
    return true;
}

class FourierEval : public ::testing::Test {
protected:
    void SetUp() override {
        g_messages.clear();
        install_error_sink(collect, 4);
    }
    void TearDown() override {
        release_fourier2d(r);
        install_error_sink(nullptr, 3);
    }

    // A series over x in [-0.5, 1.0] (period from -1), y in [0, 3] (period from -0.5).
    void make(int n1, int n2, unsigned seed) {
        r.N1 = n1;
        r.N2 = n2;
        // The period runs from x0 over x1 - x0 = 3.3, so fx = 1/3.3, and the evaluation range
        // [-0.5, 1.0] lies inside it; along y, fy = 1/4.6.
        r.x0 = -1.0, r.x1 = 2.3, r.xmin = -0.5, r.xmax = 1.0, r.fx = 1.0 / (r.x1 - r.x0);
        r.y0 = -0.5, r.y1 = 4.1, r.ymin = 0.0, r.ymax = 3.0, r.fy = 1.0 / (r.y1 - r.y0);
        // Coefficients are indexed 0..n1 by 0..n2 inclusive, giving (n1 + 1)(n2 + 1) terms.
        ASSERT_TRUE(r.coefficients.initmem(0, n1, 0, n2));
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        // Dividing by 1 + k l shrinks the mixed high harmonics, while row 0 and column 0 keep full
        // size.
        for (int k = 0; k <= n1; ++k)
            for (int l = 0; l <= n2; ++l) r.coefficients(k, l) = u(rng) / (1.0 + k * l);
    }

    // The series written out term by term, with a trigonometric call per term.
    double literal(double x, double y, int ox, int oy) const {
        const double wx = kTwoPi * r.fx, wy = kTwoPi * r.fy;
        // Phases are measured from x0 and y0; order 1 of cos(k w t) is -k w sin(k w t) and order 2
        // is -k² w² cos(k w t).
        const double tx = wx * (x - r.x0), ty = wy * (y - r.y0);
        double s = 0.0;
        for (int k = 0; k <= r.N1; ++k)
            for (int l = 0; l <= r.N2; ++l) {
                const double fxk = ox == 0 ? std::cos(k * tx)
                                   : ox == 1 ? -k * wx * std::sin(k * tx)
                                             : -k * k * wx * wx * std::cos(k * tx);
                const double fyl = oy == 0 ? std::cos(l * ty)
                                   : oy == 1 ? -l * wy * std::sin(l * ty)
                                             : -l * l * wy * wy * std::cos(l * ty);
                s += r.coefficients(k, l) * fxk * fyl;
            }
        return s;
    }

    // Sum of the magnitudes of the terms: the scale for relative agreement.
    double scale(int ox, int oy) const {
        double s = 0.0;
        const double wx = kTwoPi * r.fx, wy = kTwoPi * r.fy;
        // pow(0, 0) is 1, so the mean term counts in the value scale but drops out of any
        // derivative scale.
        for (int k = 0; k <= r.N1; ++k)
            for (int l = 0; l <= r.N2; ++l)
                s += std::fabs(r.coefficients(k, l)) * std::pow(k * wx, ox) * std::pow(l * wy, oy);
        return s;
    }

    Fourier2D r;
};

// The trig-free sums equal the literal per-term sums, also for harmonic
// counts beyond one block of the inner axis.
TEST_F(FourierEval, SeriesEqualTheLiteralSums) {
    for (const int n : {15, 130}) {
        // Released before each make because the loop reallocates the coefficients.
        release_fourier2d(r);
        make(n, n + 3, 5);
        for (double x : {-0.5, 0.123, 1.0})
            for (double y : {0.0, 1.7, 3.0}) {
                EXPECT_NEAR(fourier2d_series(x, y, &r), literal(x, y, 0, 0), 1e-12 * scale(0, 0));
                EXPECT_NEAR(fourier2d_series_dx(x, y, &r), literal(x, y, 1, 0), 1e-12 * scale(1, 0));
                EXPECT_NEAR(fourier2d_series_dy(x, y, &r), literal(x, y, 0, 1), 1e-12 * scale(0, 1));
                EXPECT_NEAR(fourier2d_series_dxx(x, y, &r), literal(x, y, 2, 0), 1e-12 * scale(2, 0));
                EXPECT_NEAR(fourier2d_series_dyy(x, y, &r), literal(x, y, 0, 2), 1e-12 * scale(0, 2));
            }
    }
    EXPECT_EQ(g_messages, "");
}

TEST_F(FourierEval, DerivativesAgreeWithCentralDifferences) {
    make(12, 10, 9);
    // Tolerances grow from 1e-5 to 1e-3 for the second derivative, since differencing dx amplifies
    // rounding by 1/h.
    const double h = 1e-6;
    for (double x : {-0.4, 0.2, 0.9})
        for (double y : {0.3, 1.5, 2.8}) {
            EXPECT_NEAR(fourier2d_dx(x, y, &r),
                        (fourier2d_value(x + h, y, &r) - fourier2d_value(x - h, y, &r)) / (2 * h), 1e-5);
            EXPECT_NEAR(fourier2d_dy(x, y, &r),
                        (fourier2d_value(x, y + h, &r) - fourier2d_value(x, y - h, &r)) / (2 * h), 1e-5);
            EXPECT_NEAR(fourier2d_series_dxx(x, y, &r),
                        (fourier2d_dx(x + h, y, &r) - fourier2d_dx(x - h, y, &r)) / (2 * h), 1e-3);
        }
}

// Every region of both families against its formula from the series at the
// nearest point P of the range.
TEST_F(FourierEval, RegionsFollowTheirFormulas) {
    make(10, 8, 2);
    const double wx = 0.3, wy = 0.6;
    // Points lie beyond each side, beyond the corners and inside; (-0.9, -0.4) is left of and
    // below the range, so P = (-0.5, 0).
    const double points[][2] = {{-0.9, -0.4}, {1.4, -0.2}, {1.2, 3.5}, {-0.7, 4.0}, {-0.8, 1.0},
                                {1.3, 2.0},   {0.2, -0.5}, {0.4, 3.3}, {0.1, 0.9},  {-0.5, 1.1}};
    for (const auto& p : points) {
        const double x = p[0], y = p[1];
        const double px = std::clamp(x, -0.5, 1.0), py = std::clamp(y, 0.0, 3.0);
        const double dx = x - px, dy = y - py;
        const double F = fourier2d_series(px, py, &r), Fx = fourier2d_series_dx(px, py, &r),
                     Fy = fourier2d_series_dy(px, py, &r), Fxx = fourier2d_series_dxx(px, py, &r),
                     Fyy = fourier2d_series_dyy(px, py, &r);
        // Only clamped axes add a term, so an inside point reduces to F and the plain derivatives.
        const bool xo = dx != 0.0, yo = dy != 0.0;
        EXPECT_DOUBLE_EQ(fourier2d_value(x, y, &r), F + (xo ? Fx * dx : 0.0) + (yo ? Fy * dy : 0.0));
        // Outside the range the plain extension is linear, so the slope stays exactly the boundary
        // Fx.
        EXPECT_EQ(fourier2d_dx(x, y, &r), Fx);
        EXPECT_EQ(fourier2d_dy(x, y, &r), Fy);
        const double gx = sat_distance(dx, wx), gy = sat_distance(dy, wy);
        EXPECT_DOUBLE_EQ(fourier2d_value_sat(x, y, &r, wx, wy),
                         F + (xo ? gx * Fx : 0.0) + (yo ? gy * Fy : 0.0));
        // Chain rule on F + g(dx) Fx: the slope of g times Fx plus g times Fxx.
        EXPECT_DOUBLE_EQ(fourier2d_dx_sat(x, y, &r, wx, wy),
                         xo ? sat_distance_slope(dx, wx) * Fx + gx * Fxx : Fx);
        EXPECT_DOUBLE_EQ(fourier2d_dy_sat(x, y, &r, wx, wy),
                         yo ? sat_distance_slope(dy, wy) * Fy + gy * Fyy : Fy);
        // The slot variants must equal the plain extension bit for bit at these widths.
        EXPECT_EQ(fourier2d_value_slot(x, y, &r, wx, wy), fourier2d_value(x, y, &r));
        EXPECT_EQ(fourier2d_dx_slot(x, y, &r, wx, wy), fourier2d_dx(x, y, &r));
        EXPECT_EQ(fourier2d_dy_slot(x, y, &r, wx, wy), fourier2d_dy(x, y, &r));
    }
    // On the bound the plain series; far beyond it the saturating value
    // levels off at F + wx Fx while the plain one keeps growing.
    EXPECT_EQ(fourier2d_value(-0.5, 1.0, &r), fourier2d_series(-0.5, 1.0, &r));
    const double F = fourier2d_series(1.0, 1.0, &r), Fx = fourier2d_series_dx(1.0, 1.0, &r);
    // A hundred widths past the bound the saturating value has reached F + wx Fx, while the plain
    // one gives F + 100 wx Fx.
    EXPECT_NEAR(fourier2d_value_sat(1.0 + 100 * wx, 1.0, &r, wx, wy), F + wx * Fx, 1e-12);
    EXPECT_NEAR(fourier2d_value(1.0 + 100 * wx, 1.0, &r), F + 100 * wx * Fx, 1e-9);
    EXPECT_EQ(g_messages, "");
}

TEST_F(FourierEval, MeanTermOnlyIsConstant) {
    make(3, 3, 1);
    for (int k = 0; k <= 3; ++k)
        for (int l = 0; l <= 3; ++l) r.coefficients(k, l) = 0.0;
    // With only the (0, 0) term left, every cosine factor is cos 0 = 1, so the value is 1.75 even
    // far outside, and every slope is 0.
    r.coefficients(0, 0) = 1.75;
    for (double x : {-3.0, 0.0, 0.77, 9.0})
        for (double y : {-1.0, 2.0, 8.0}) {
            EXPECT_EQ(fourier2d_value(x, y, &r), 1.75);
            EXPECT_EQ(fourier2d_value_sat(x, y, &r, 0.1, 0.1), 1.75);
            EXPECT_EQ(fourier2d_dx(x, y, &r), 0.0);
            EXPECT_EQ(fourier2d_dy_sat(x, y, &r, 0.1, 0.1), 0.0);
        }
}

// A record that fails the check is reported, in order of the checks, and
// every series evaluates to 0.
TEST_F(FourierEval, MalformedRecordsAreReportedAndGiveZero) {
    struct Case {
        // hi1 = -1 leaves the coefficients unallocated; {3, 2, 2, 2} has N1 = 3 but a field only
        // up to index 2.
        int n1, n2, hi1, hi2;  // counts and the field's upper bounds (-1: no field)
        const char* message;
    } cases[] = {
        {2, 2, -1, -1, "fourier2d_record_usable: Nil Pointer!\n"},
        {0, 2, 0, 2, "fourier2d_record_usable: Invalid number of harmonics n1!\n"},
        {2, 0, 2, 0, "fourier2d_record_usable: Invalid number of harmonics n2!\n"},
        {3, 2, 2, 2, "fourier2d_record_usable: Wrong Number of Points n1!\n"},
        {2, 3, 2, 2, "fourier2d_record_usable: Wrong Number of Points n2!\n"},
    };
    for (const Case& c : cases) {
        Fourier2D bad;
        bad.N1 = c.n1;
        bad.N2 = c.n2;
        bad.xmin = bad.ymin = -1.0;
        bad.xmax = bad.ymax = 1.0;
        if (c.hi1 >= 0) {
            ASSERT_TRUE(bad.coefficients.initmem(0, c.hi1, 0, c.hi2));
            bad.coefficients(0, 0) = 1.0;
        }
        g_messages.clear();
        EXPECT_FALSE(fourier2d_record_usable(&bad));
        EXPECT_EQ(g_messages, c.message);
        g_messages.clear();
        // Evaluating the bad record repeats the check's message and returns 0 rather than reading
        // the field.
        EXPECT_EQ(fourier2d_value(0.0, 0.0, &bad), 0.0);
        EXPECT_EQ(g_messages, c.message);
        EXPECT_EQ(fourier2d_dy_sat(0.0, 2.0, &bad, 0.1, 0.1), 0.0);
        release_fourier2d(bad);
    }
}

TEST_F(FourierEval, NonFiniteQueriesReturnWithoutHanging) {
    make(5, 5, 4);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // NaN propagates to the plain value; an infinite offset still gives a finite saturated value,
    // and the last call only has to return.
    EXPECT_TRUE(std::isnan(fourier2d_value(nan, 1.0, &r)));
    EXPECT_TRUE(std::isfinite(fourier2d_value_sat(inf, 1.0, &r, 0.1, 0.1)));
    fourier2d_dx_sat(-inf, nan, &r, 0.1, 0.1);
}

}  // namespace
