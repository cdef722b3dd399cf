// The evaluation context: Cif default, evaluator family, interpolant
// selection, voltage differences and the temperature state.
#include "device/evaluation_context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "device/element_functions.h"
#include "device_fixture.h"
#include "fourier/fourier_eval.h"
#include "spline/spline2d.h"

namespace {

using namespace device_test;

// The quiet NaN is fed in below as a width, a Simtype and a temperature; every ordered comparison
// with it is false, so each test shows which fallback the code takes.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class Context : public ::testing::Test {
protected:
    HandmadeSet hs{"handmade-context"};
    sim::Instance inst{"C1"};
    Voltages v = interior_bias();
    void SetUp() override {
        hs.fill_tables(TableSetOptions{});
        configure_instance(inst, hs.file(), 1.0);
    }
    // evaluation_context() hands back one shared context. Whatever a prepare() or
    // update_temperature_state() call leaves in it stays visible until a later call overwrites it,
    // so the order of calls inside a test matters.
    EvaluationContext& ctx() { return evaluation_context(); }
    void prepare() { prepare_evaluation(v.data(), inst.get()); }
};

// Only the (0.1, 0.2) case switches all six slots to the saturating evaluators. A zero, negative
// or NaN value in either width keeps the plain ones.
TEST_F(Context, SaturatingEvaluatorsOnlyWithBothWidthsPositive) {
    struct Widths {
        double dx, dy;
        bool saturating;
    };
    for (const Widths w : {Widths{0.1, 0.0, false}, Widths{0.1, 0.2, true}, Widths{kNaN, 0.2, false},
                           Widths{-0.1, 0.2, false}, Widths{0.3, kNaN, false}}) {
        inst.set("Conv_dx", w.dx);
        inst.set("Conv_dy", w.dy);
        prepare();
        EXPECT_EQ(ctx().spline_value_slot == &spline2d_value_sat, w.saturating) << w.dx << " " << w.dy;
        EXPECT_EQ(ctx().spline_dx_slot == &spline2d_dx_sat, w.saturating);
        EXPECT_EQ(ctx().spline_dy_slot == &spline2d_dy_sat, w.saturating);
        EXPECT_EQ(ctx().fourier_value_slot == &fourier2d_value_sat, w.saturating);
        EXPECT_EQ(ctx().fourier_dx_slot == &fourier2d_dx_sat, w.saturating);
        EXPECT_EQ(ctx().fourier_dy_slot == &fourier2d_dy_sat, w.saturating);
        if (!w.saturating) {
            EXPECT_EQ(ctx().spline_value_slot, &spline2d_value_slot);
        }
        // NaN never equals itself, so both sides map NaN to 0 before comparing. The stored wx is
        // expected to follow Conv_dx even when that width does not enable saturation.
        EXPECT_EQ(std::isnan(ctx().wx) ? 0.0 : ctx().wx, std::isnan(w.dx) ? 0.0 : w.dx);
    }
}

TEST_F(Context, InterpolantsSelectedBySimtype) {
    ModelSet& s = hs.set();
    s.config.smooth_loaded = 1;
    s.config.smooth3d_loaded = 1;
    // Resetting first keeps pointers left in the shared context by an earlier test from satisfying
    // the checks below.
    reset_evaluation_state();

    inst.set("Simtype", 0.0);  // the analytic mode selects nothing
    prepare();
    EXPECT_EQ(ctx().spline[kIds], nullptr);
    EXPECT_EQ(ctx().idsT, nullptr);

    inst.set("Simtype", 1.0);
    prepare();
    EXPECT_EQ(ctx().spline[kRd], &s.spline[kRd]);
    EXPECT_EQ(ctx().idsT, &s.idsT_spline);

    // A Simtype of 2 adds the Fourier records and leaves the plain spline records in place.
    inst.set("Simtype", 2.9);  // truncated to 2: splines stay, Fourier selected
    prepare();
    EXPECT_EQ(ctx().fourier[kCgs], &s.fourier[kCgs]);
    EXPECT_EQ(ctx().spline[kCgs], &s.spline[kCgs]);

    inst.set("Simtype", 3.0);
    prepare();
    EXPECT_EQ(ctx().spline[kG], &s.spline_smooth[kG]);
    EXPECT_EQ(ctx().idsT, &s.idsT_spline_opt);
    // With only the 3D smoothing unloaded, idsT drops back to the plain spline while the 2D
    // smoothed splines stay selected.
    s.config.smooth3d_loaded = 0;
    prepare();
    EXPECT_EQ(ctx().idsT, &s.idsT_spline);

    inst.set("Simtype", 4.0);
    prepare();
    EXPECT_EQ(ctx().fourier[kTauif], &s.fourier_opt[kTauif]);

    s.config.smooth_loaded = 0;  // no smoothed splines: the selection stays
    inst.set("Simtype", 3.0);
    prepare();
    EXPECT_EQ(ctx().spline[kG], &s.spline_smooth[kG]);

    // Unknown kinds, including NaN, change nothing, so the fourier_opt pointer selected at Simtype
    // 4 is still there.
    for (double unknown : {7.0, -1.0, kNaN}) {
        inst.set("Simtype", unknown);
        prepare();
        EXPECT_EQ(ctx().fourier[kTauif], &s.fourier_opt[kTauif]);
    }

    // After a release the context refers to no set's records any more.
    reset_evaluation_state();
    EXPECT_EQ(ctx().spline[kG], nullptr);
    EXPECT_EQ(ctx().fourier[kTauif], nullptr);
    EXPECT_EQ(ctx().idsT, nullptr);
}

// Each node gets a distinct voltage, so a swapped index shows up. For example, Vgs = v[5] - v[7] =
// 2.125 - 3.129 = -1.004.
TEST_F(Context, NodeVoltagesAndTheirDifferences) {
    for (int k = 0; k < kNodes; ++k) v[k] = 0.37 * k + 0.011 * k * k;
    prepare();
    const EvaluationContext& c = ctx();
    for (int k : {0, 1, 3, 4, 5, 9, 17}) EXPECT_EQ(c.V[k], v[k]);
    // Nodes 2, 18, 19 and 20 read 0 even though their inputs are not zero (node 2 gets 0.784).
    for (int k : {2, 18, 19, 20}) EXPECT_EQ(c.V[k], 0.0) << "node " << k << " is not kept";
    struct Diff {
        double got;
        int a, b;
    };
    for (const Diff d : {Diff{c.Vgs, 5, 7}, Diff{c.Vds, 6, 7}, Diff{c.Vgd, 5, 6}, Diff{c.V5_16, 5, 16},
                         Diff{c.V6_14, 6, 14}, Diff{c.V6_9, 6, 9}, Diff{c.V15_6, 15, 6}, Diff{c.V10_7, 10, 7},
                         Diff{c.V16_7, 16, 7}, Diff{c.V5_10, 5, 10}, Diff{c.V5_15, 5, 15}, Diff{c.V8_5, 8, 5},
                         Diff{c.V7_17, 7, 17}, Diff{c.V3_4, 3, 4}}) {
        EXPECT_EQ(d.got, v[d.a] - v[d.b]) << d.a << " - " << d.b;
    }
}

// In the linear model the temperature comes from node 0, 10 degrees above Tnorm here. That gives
// mCgs = 1 + 10 * 0.5 = 6, the other multipliers 1 + 10 * coefficient, Tref = Tnorm, the tc values
// copied from the params and mRi left at 1.
TEST_F(Context, LinearTemperatureModelWithoutGateDiodes) {
    ModelParams& p = hs.set().params;
    p.Tnorm = 27.0;
    p.CgsT = 0.5;
    v[0] = p.Tnorm + 10.0;
    prepare();
    update_temperature_state(inst.get());
    const EvaluationContext& c = ctx();
    EXPECT_DOUBLE_EQ(c.mCgs, 6.0);
    EXPECT_DOUBLE_EQ(c.mCgd, 1.0 + 10.0 * p.CgdT);
    EXPECT_DOUBLE_EQ(c.mCds, 1.0 + 10.0 * p.CdsT);
    EXPECT_DOUBLE_EQ(c.mIds, 1.0 + 10.0 * p.IdsT);
    EXPECT_EQ(c.Tref, 27.0);
    EXPECT_EQ(c.tcRg, p.RgT);
    EXPECT_EQ(c.tcRd, p.RdT);
    EXPECT_EQ(c.tcRs, p.RsT);
    EXPECT_EQ(c.tcG, p.GT);
    EXPECT_EQ(c.tcRi, p.RiT);
    EXPECT_EQ(c.tcRgd, p.RgdT);
    EXPECT_EQ(c.mRi, 1.0);
}

TEST_F(Context, DiodeTemperatureModelFollowsNodeOne) {
    hs.set().config.gate_diodes = 1;
    const EvaluationContext& c = ctx();

    // A linear-model evaluation first leaves Tref and coefficients behind.
    hs.set().config.gate_diodes = 0;
    prepare();
    update_temperature_state(inst.get());
    hs.set().config.gate_diodes = 1;

    // 25 degrees Celsius: every multiplier 1, every coefficient 0.
    v[1] = 25.0;
    prepare();
    update_temperature_state(inst.get());
    for (double m : {c.mIds, c.mDiode, c.mCgs, c.mCgd, c.mCds, c.mRi}) EXPECT_EQ(m, 1.0);
    for (double tc : {c.tcRg, c.tcRd, c.tcRs, c.tcG, c.tcRi, c.tcRgd}) EXPECT_EQ(tc, 0.0);
    EXPECT_EQ(c.Tref, 27.0) << "only the linear model sets Tref";

    // 100 degrees Celsius: above 333 K, the third fit pair.
    v[1] = 100.0;
    prepare();
    update_temperature_state(inst.get());
    // Node 1 is read in Celsius: 100 °C is t = 373.15 K, and 75 is its distance from 25 °C. mIds =
    // 1 / (a t + b) uses the third fit pair, and mRi = 1 + 0.01 * 75 = 1.75.
    const double t = 373.15, n = 1.2, r = t / 298.15;
    EXPECT_NEAR(c.mIds, 1.0 / (0.000644915 * t + 0.841017), 1e-14);
    const double arg = std::log(r) / std::log(2.72) * 3.0 / n +
                       (r - 1.0) * 1.11 * 2.5670185639872403e-38 / (t * n * 1.380622e-23);
    EXPECT_NEAR(c.mDiode, std::exp(arg), 1e-12 * std::exp(arg));
    EXPECT_NEAR(c.mRi, 1.0 + 75.0 * 0.01, 1e-12);
    for (double m : {c.mCgs, c.mCgd, c.mCds}) EXPECT_EQ(m, 1.0);
    for (double tc : {c.tcRg, c.tcRd, c.tcRs, c.tcG, c.tcRi, c.tcRgd}) EXPECT_EQ(tc, 0.0);
}

// The bounds are inclusive: -20.15 °C (253 K) still uses pair 0 and 59.85 °C (333 K) still uses
// pair 1, while 61 °C moves to pair 2.
TEST_F(Context, DrainCurrentTemperatureFitRanges) {
    hs.set().config.gate_diodes = 1;
    TemperatureFit& fit = hs.set().params.temp_fit;
    struct Point {
        double celsius;
        int pair;
    };
    for (const Point pt : {Point{-40.0, 0}, Point{-20.15, 0}, Point{40.0, 1}, Point{59.85, 1}, Point{61.0, 2}}) {
        v[1] = pt.celsius;
        prepare();
        update_temperature_state(inst.get());
        const double t = pt.celsius + 273.15;
        const LinearCoefficients& p = fit.pair[pt.pair];
        EXPECT_NEAR(ctx().mIds, 1.0 / (p.a * t + p.b), 1e-14) << pt.celsius;
    }
    // A zero denominator counts as 1; a NaN temperature keeps the multiplier.
    fit.pair[2] = {0.0, 0.0};
    v[1] = 100.0;
    prepare();
    update_temperature_state(inst.get());
    EXPECT_EQ(ctx().mIds, 1.0);
    // The {0, 4} pair gives 1 / 4 = 0.25 at 100 °C. That value is not checked here; it is what the
    // NaN pass below must keep.
    fit.pair[2] = {0.0, 4.0};
    prepare();
    update_temperature_state(inst.get());
    v[1] = kNaN;
    prepare();
    update_temperature_state(inst.get());
    EXPECT_EQ(ctx().mIds, 0.25);
}

// log272 divides by the log of 2.72, so 2.72 cubed gives exactly 3 and 1 gives 0.
TEST(Log272, LogarithmToTheBase272) {
    EXPECT_DOUBLE_EQ(log272(2.72), 1.0);
    EXPECT_EQ(log272(1.0), 0.0);
    EXPECT_DOUBLE_EQ(log272(2.72 * 2.72 * 2.72), 3.0);
}

}  // namespace
