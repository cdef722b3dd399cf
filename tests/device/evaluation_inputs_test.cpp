// The inputs of an evaluation: the decoded instance (Cif default, switches,
// interpolation kind), the evaluator family, the interpolant selection, the
// bias point's voltage differences and the temperature state.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "device/bias_point.h"
#include "device/element_functions.h"
#include "device/interpolants.h"
#include "device/temperature_model.h"
#include "device_fixture.h"
#include "fourier/fourier_eval.h"
#include "spline/spline2d.h"

using namespace velka;

namespace {

using namespace device_test;

// NaN is used below as a width, a Simtype and a temperature, where every comparison with it fails.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Each helper decodes the instance afresh and hands plain values to free functions. No state
// survives between calls, so every result depends only on the current instance, set and voltages.
class Context : public ::testing::Test {
protected:
    HandmadeSet hs{"handmade-context"};
    sim::Instance inst{"C1"};
    Voltages v = interior_bias();
    void SetUp() override {
        hs.fill_tables(TableSetOptions{});
        configure_instance(inst, hs.file(), 1.0);
    }
    InstanceConfig config() { return decode_instance(inst.get()); }
    Interpolants tables() {
        const InstanceConfig c = config();
        // The interpolation kind and the saturation choice both come from the same decode, so the
        // Simtype and Conv_dx/Conv_dy settings act together here.
        return select_interpolants(hs.set(), c.interpolation, c.saturation);
    }
    TemperatureState temperature() {
        return temperature_state(hs.set(), config().diode, bias_point(v.data()));
    }
};

// A CIF_val of 0 falls back to 1e-19; any other value is taken as it stands.
TEST_F(Context, CifDefaultFollowsTheInstance) {
    inst.set("CIF_val", 0.0);
    EXPECT_EQ(config().default_cif, 1e-19);
    inst.set("CIF_val", 2e-13);
    EXPECT_EQ(config().default_cif, 2e-13);
}

// Every switch reads the same way everywhere: on for any value but 0.
TEST_F(Context, SwitchesAreOnForAnyNonZeroValue) {
    // Both -1 and 0.5 count as on, which shows the decode tests for non-zero rather than for
    // positive or integer values.
    for (double value : {0.0, 1.0, 2.0, -1.0, 0.5}) {
        inst.set("Use_tauif", value);
        inst.set("Use_Rgd", value);
        inst.set("Use_Rd", value);
        const InstanceConfig c = config();
        EXPECT_EQ(c.use_delay_branch, value != 0.0) << value;
        EXPECT_EQ(c.use_rgd, value != 0.0) << value;
        EXPECT_EQ(c.use_rd, value != 0.0) << value;
    }
}

// Simtype is truncated toward zero, so 1.9 gives splines, 3.5 smoothed splines and -0.5 the
// analytic kind, while -1, 5, NaN and 1e300 fall outside every kind and give kUnknown.
TEST_F(Context, InterpolationKindOfSimtype) {
    struct Case {
        double simtype;
        Interpolation kind;
    };
    for (const Case c : {Case{0.0, Interpolation::kAnalytic}, Case{1.9, Interpolation::kSplines},
                         Case{2.0, Interpolation::kFourier}, Case{3.5, Interpolation::kSmoothedSplines},
                         Case{4.0, Interpolation::kFileFourier}, Case{-0.5, Interpolation::kAnalytic},
                         Case{5.0, Interpolation::kUnknown}, Case{-1.0, Interpolation::kUnknown},
                         Case{kNaN, Interpolation::kUnknown}, Case{1e300, Interpolation::kUnknown}}) {
        EXPECT_EQ(interpolation_of(c.simtype), c.kind) << c.simtype;
    }
}

// Only (0.1, 0.2) picks the saturating evaluators, and plain_splines is always the opposite of
// that choice.
TEST_F(Context, SaturatingEvaluatorsOnlyWithBothWidthsPositive) {
    struct Widths {
        double dx, dy;
        bool saturating;
    };
    for (const Widths w : {Widths{0.1, 0.0, false}, Widths{0.1, 0.2, true}, Widths{kNaN, 0.2, false},
                           Widths{-0.1, 0.2, false}, Widths{0.3, kNaN, false}}) {
        inst.set("Conv_dx", w.dx);
        inst.set("Conv_dy", w.dy);
        const Interpolants t = tables();
        EXPECT_EQ(t.spline_value == &spline2d_value_sat, w.saturating) << w.dx << " " << w.dy;
        EXPECT_EQ(t.spline_dx == &spline2d_dx_sat, w.saturating);
        EXPECT_EQ(t.spline_dy == &spline2d_dy_sat, w.saturating);
        EXPECT_EQ(t.fourier_value == &fourier2d_value_sat, w.saturating);
        EXPECT_EQ(t.fourier_dx == &fourier2d_dx_sat, w.saturating);
        EXPECT_EQ(t.fourier_dy == &fourier2d_dy_sat, w.saturating);
        EXPECT_EQ(t.plain_splines, !w.saturating);
        if (!w.saturating) {
            EXPECT_EQ(t.spline_value, &spline2d_value_slot);
        }
        // NaN is mapped to 0 on both sides because NaN never compares equal. wx follows Conv_dx
        // even where that width leaves saturation off.
        EXPECT_EQ(std::isnan(t.wx) ? 0.0 : t.wx, std::isnan(w.dx) ? 0.0 : w.dx);
    }
}

// Unlike the shared-context version, each tables() call starts from scratch. Clearing a loaded
// flag therefore takes effect at once, and an unknown kind selects nothing.
TEST_F(Context, InterpolantsSelectedBySimtype) {
    ModelSet& s = hs.set();
    s.config.smooth_loaded = true;
    s.config.smooth3d_loaded = true;

    inst.set("Simtype", 0.0);  // the analytic mode selects nothing
    EXPECT_EQ(tables().spline[kIds], nullptr);
    EXPECT_EQ(tables().idsT, nullptr);

    inst.set("Simtype", 1.0);
    EXPECT_EQ(tables().spline[kRd], &s.spline[kRd]);
    EXPECT_EQ(tables().idsT, &s.idsT_spline);
    // The fourier flag marks the Fourier family: off for Simtype 1, on from 2 upward.
    EXPECT_FALSE(tables().fourier);

    inst.set("Simtype", 2.9);  // truncated to 2: the Fourier family
    EXPECT_EQ(tables().series[kCgs], &s.fourier[kCgs]);
    EXPECT_TRUE(tables().fourier);

    inst.set("Simtype", 3.0);
    EXPECT_EQ(tables().spline[kG], &s.spline_smooth[kG]);
    EXPECT_EQ(tables().idsT, &s.idsT_spline_opt);
    // With only the 3D smoothing unloaded, idsT falls back to the plain spline while the smoothed
    // 2D splines stay selected.
    s.config.smooth3d_loaded = false;
    EXPECT_EQ(tables().idsT, &s.idsT_spline);

    inst.set("Simtype", 4.0);
    EXPECT_EQ(tables().series[kTauif], &s.fourier_opt[kTauif]);

    // Without smoothed splines, or for an unknown kind, nothing is selected
    // and nothing is ready: the selection never depends on what ran before.
    s.config.smooth_loaded = false;
    inst.set("Simtype", 3.0);
    EXPECT_EQ(tables().spline[kG], nullptr);
    EXPECT_FALSE(interpolants_ready(tables(), s, Interpolation::kSmoothedSplines));
    for (double unknown : {7.0, -1.0, kNaN}) {
        inst.set("Simtype", unknown);
        EXPECT_EQ(tables().series[kTauif], nullptr);
        EXPECT_EQ(tables().spline[kTauif], nullptr);
        EXPECT_FALSE(interpolants_ready(tables(), s, config().interpolation));
    }
}

TEST_F(Context, NodeVoltagesAndTheirDifferences) {
    for (int k = 0; k < kNodes; ++k) v[k] = 0.37 * k + 0.011 * k * k;
    // The voltages v[k] = 0.37 k + 0.011 k^2 are distinct per node. For example, Vds = v[6] - v[7]
    // = 2.616 - 3.129 = -0.513.
    const BiasPoint c = bias_point(v.data());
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

// Node 0 sits 10 degrees above Tnorm, so mCgs = 1 + 10 * 0.5 = 6. Tref is Tnorm and every tc
// coefficient is copied from the params.
TEST_F(Context, LinearTemperatureModelWithoutGateDiodes) {
    ModelParams& p = hs.set().params;
    p.Tnorm = 27.0;
    p.CgsT = 0.5;
    v[0] = p.Tnorm + 10.0;
    const TemperatureState c = temperature();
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

// With gate diodes the temperature is node 1 in Celsius, and 25 °C is the neutral point where
// every multiplier is 1.
TEST_F(Context, DiodeTemperatureModelFollowsNodeOne) {
    hs.set().config.gate_diodes = true;

    // 25 degrees Celsius: every multiplier 1, every coefficient 0, whatever
    // ran before.
    v[1] = 25.0;
    TemperatureState c = temperature();
    for (double m : {c.mIds, c.mDiode, c.mCgs, c.mCgd, c.mCds, c.mRi}) EXPECT_EQ(m, 1.0);
    for (double tc : {c.tcRg, c.tcRd, c.tcRs, c.tcG, c.tcRi, c.tcRgd}) EXPECT_EQ(tc, 0.0);
    EXPECT_EQ(c.Tref, 27.0) << "the file's Tnorm";

    // 100 degrees Celsius: above 333 K, the third fit pair.
    v[1] = 100.0;
    c = temperature();
    // 100 °C is t = 373.15 K, above 333 K, so mIds uses the third fit pair, and mRi = 1 + 0.01 *
    // (100 - 25) = 1.75.
    const double t = 373.15, n = 1.2, r = t / 298.15;
    EXPECT_NEAR(c.mIds, 1.0 / (0.000644915 * t + 0.841017), 1e-14);
    const double arg = std::log(r) / std::log(2.72) * 3.0 / n +
                       (r - 1.0) * 1.11 * 2.5670185639872403e-38 / (t * n * 1.380622e-23);
    EXPECT_NEAR(c.mDiode, std::exp(arg), 1e-12 * std::exp(arg));
    EXPECT_NEAR(c.mRi, 1.0 + 75.0 * 0.01, 1e-12);
    for (double m : {c.mCgs, c.mCgd, c.mCds}) EXPECT_EQ(m, 1.0);
    for (double tc : {c.tcRg, c.tcRd, c.tcRs, c.tcG, c.tcRi, c.tcRgd}) EXPECT_EQ(tc, 0.0);
}

// The bounds are inclusive: -20.15 °C (253 K) stays in pair 0 and 59.85 °C (333 K) in pair 1,
// while 61 °C moves to pair 2.
TEST_F(Context, DrainCurrentTemperatureFitRanges) {
    hs.set().config.gate_diodes = true;
    TemperatureFit& fit = hs.set().params.temp_fit;
    struct Point {
        double celsius;
        int pair;
    };
    for (const Point pt : {Point{-40.0, 0}, Point{-20.15, 0}, Point{40.0, 1}, Point{59.85, 1}, Point{61.0, 2}}) {
        v[1] = pt.celsius;
        const double t = pt.celsius + 273.15;
        const LinearCoefficients& p = fit.pair[pt.pair];
        EXPECT_NEAR(temperature().mIds, 1.0 / (p.a * t + p.b), 1e-14) << pt.celsius;
    }
    // A zero denominator counts as 1; a NaN temperature matches no range and
    // leaves the multiplier at 1 (not at whatever an earlier call gave).
    fit.pair[2] = {0.0, 0.0};
    v[1] = 100.0;
    EXPECT_EQ(temperature().mIds, 1.0);
    fit.pair[2] = {0.0, 4.0};
    // With a = 0 and b = 4 the multiplier is 1 / (0 * t + 4) = 0.25 at any temperature in this
    // range.
    EXPECT_EQ(temperature().mIds, 0.25);
    v[1] = kNaN;
    // Even straight after the 0.25 result the NaN temperature gives 1, which shows the result
    // depends on no earlier call.
    EXPECT_EQ(temperature().mIds, 1.0);
}

// log272 divides by the log of 2.72, so 2.72 cubed gives exactly 3 and 1 gives 0.
TEST(Log272, LogarithmToTheBase272) {
    EXPECT_DOUBLE_EQ(log272(2.72), 1.0);
    EXPECT_EQ(log272(1.0), 0.0);
    EXPECT_DOUBLE_EQ(log272(2.72 * 2.72 * 2.72), 3.0);
}

}  // namespace
