// Closed-form element functions: the limited exponential, the gate diodes,
// the breakdown branch and the analytic intrinsic functions.
#include "device/element_functions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "device_fixture.h"

namespace {

using namespace device_test;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Limexp, ExponentialBelowTheKneeAndStraightLineAbove) {
    const double e80 = std::exp(80.0);
    EXPECT_DOUBLE_EQ(limexp(0.0), 1.0);
    EXPECT_DOUBLE_EQ(limexp(-3.0), std::exp(-3.0));
    EXPECT_DOUBLE_EQ(limexp(79.5), std::exp(79.5));
    EXPECT_DOUBLE_EQ(limexp(80.0), e80);
    EXPECT_DOUBLE_EQ(limexp(81.0), 2.0 * e80);
    EXPECT_DOUBLE_EQ(limexp(1000.0), 921.0 * e80);
    EXPECT_TRUE(std::isnan(limexp(kNaN)));
}

// A set with gate diodes and node 1 at the given temperature.
class GateDiodes : public ::testing::Test {
protected:
    void at_temperature(double celsius) {
        Voltages v{};
        v[1] = celsius;
        prepare_evaluation(v.data(), inst.get());
    }
    HandmadeSet hs{"handmade-diodes"};
    sim::Instance inst{"D1"};
    void SetUp() override {
        hs.fill_common();
        hs.set().config.gate_diodes = 1;
        inst.set_file(hs.file());
        inst.set("Diode_Is", 2e-12);
        inst.set("Diode_n", 1.5);
    }
};

TEST_F(GateDiodes, CurrentIsTheDiodeLawAtNodeOnesTemperature) {
    at_temperature(25.0);
    const double nvt = 1.5 * 298.15 * 8.617083173188128e-05;
    for (double v : {-1.0, 0.0, 0.3, 0.7}) {
        const double expected = 2e-12 * (std::exp(v / nvt) - 1.0);
        EXPECT_NEAR(diode_current(inst.get(), v), expected, 1e-13 * std::fabs(expected));
        // The conductance is the slope of the current.
        const double h = 1e-7;
        const double slope = (diode_current(inst.get(), v + h) - diode_current(inst.get(), v - h)) / (2 * h);
        EXPECT_NEAR(diode_conductance(inst.get(), v), slope, 1e-6 * std::fabs(slope) + 1e-20);
    }
}

TEST_F(GateDiodes, AboveTheKneeTheConductanceKeepsGrowing) {
    at_temperature(25.0);
    const double nvt = 1.5 * 298.15 * 8.617083173188128e-05;
    const double g90 = diode_conductance(inst.get(), 90.0 * nvt);
    const double g100 = diode_conductance(inst.get(), 100.0 * nvt);
    EXPECT_NEAR(g90, 2e-12 / nvt * std::exp(80.0) * 11.0, 1e-9 * g90);
    EXPECT_NEAR(g100 / g90, 21.0 / 11.0, 1e-12);
}

TEST_F(GateDiodes, AbsoluteZeroUsesTheSmallestThermalVoltage) {
    at_temperature(-273.15);
    const double u = 1.5e-6 / (1.5 * 1e-6);  // v / (n Vt) = 1
    EXPECT_NEAR(diode_current(inst.get(), 1.5e-6), 2e-12 * (std::exp(u) - 1.0), 1e-24);
}

TEST_F(GateDiodes, NoGateDiodesNoCurrent) {
    hs.set().config.gate_diodes = 0;
    at_temperature(25.0);
    for (double v : {-5.0, 0.0, 0.8, 100.0}) {
        EXPECT_EQ(diode_current(inst.get(), v), 0.0);
        EXPECT_EQ(diode_conductance(inst.get(), v), 0.0);
    }
}

TEST_F(GateDiodes, BreakdownIsAStraightLineAboveVbreak) {
    hs.set().params.vbreak = 12.0;
    inst.set("Diode_n", 1.0);
    EXPECT_EQ(breakdown_current(inst.get(), 12.0), 0.0);
    EXPECT_EQ(breakdown_conductance(inst.get(), 12.0), 0.0);
    EXPECT_DOUBLE_EQ(breakdown_current(inst.get(), 13.0), 0.01);
    inst.set("Diode_n", 2.0);
    EXPECT_DOUBLE_EQ(breakdown_current(inst.get(), 14.5), 0.01 * 2.0 * 2.5);
    EXPECT_DOUBLE_EQ(breakdown_conductance(inst.get(), 14.5), 0.02);
}

// Analytic functions of a function-coefficient set.
class AnalyticFunctions : public ::testing::Test {
protected:
    HandmadeSet hs{"handmade-functions"};
    void SetUp() override { hs.fill_functions(); }
    double* ids() { return hs.set().func_ids; }
};

TEST_F(AnalyticFunctions, AllCoefficientsZeroGiveNoCurrentAndNoResistance) {
    std::fill(ids(), ids() + kFuncIdsCount, 0.0);
    std::fill(hs.set().func_ri, hs.set().func_ri + kFuncRiCount, 0.0);
    for (double x : {-1.0, 0.5})
        for (double y : {-0.5, 0.0, 2.0}) {
            EXPECT_EQ(ids_func(x, y), 0.0);
            EXPECT_EQ(ri_func(x, y), 0.0);
        }
}

TEST_F(AnalyticFunctions, DrainCurrentBeyondTheDrainGateLimit) {
    ids()[8] = 1.0;  // limit of the drain-gate voltage
    ids()[9] = 10.0;  // curvature of the continuation, mA/V^2
    const double x = 0.2, limit = x + 1.0, h = 1e-6;
    // Value and slope are continuous where the limit sets in.
    const double left = (ids_func(x, limit) - ids_func(x, limit - h)) / h;
    const double right = (ids_func(x, limit + h) - ids_func(x, limit)) / h;
    EXPECT_NEAR(ids_func(x, limit + 1e-12), ids_func(x, limit), 1e-12);
    EXPECT_NEAR(right, left, 1e-4 * std::fabs(left));

    // The parabola ends in a straight line of slope c[10] (mA/V).
    for (double end_slope : {0.5 * left * 1000.0, 2.0 * left * 1000.0}) {
        ids()[10] = end_slope;
        const double far = limit + 50.0;
        const double slope = (ids_func(x, far + 1.0) - ids_func(x, far)) / 1.0;
        // Below the limited curve's slope g the line continues with g itself.
        const double expected = end_slope <= left * 1000.0 ? left : end_slope * 0.001;
        EXPECT_NEAR(slope, expected, 1e-4 * expected);
    }
}

TEST_F(AnalyticFunctions, DrainCurrentAtZeroDrainVoltageKeepsTheLimitedValue) {
    ids()[8] = 1.0;
    // y - x = 2 exceeds the limit, but the unlimited y is 0: no continuation.
    EXPECT_DOUBLE_EQ(ids_func(-2.0, 0.0), ids_func(-2.0, -1.0));
}

TEST_F(AnalyticFunctions, GateDrainCapacitanceIsNeverNegative) {
    double* c = hs.set().func_cgd;
    c[14] = -0.5;  // a constant that pulls the sum below zero
    for (double x = -2.0; x <= 1.0; x += 0.25)
        for (double y = -1.0; y <= 6.0; y += 0.5) EXPECT_GE(cgd_func(x, y), 0.0);
    c[14] = kNaN;
    EXPECT_EQ(cgd_func(0.0, 1.0), 0.0);
}

TEST_F(AnalyticFunctions, CapacitancesAreContinuousAtTheirBranchPoints) {
    // cgd: the knee below Vk saturates towards 0.1 pF from W = 0.05 on.
    double* d = hs.set().func_cgd;
    d[0] = 0.5;    // S1 = 0.5 (1 + tanh(x)): W = S1 (y - Vk)
    d[20] = -3.0;  // Vk = Vt - 3 + 0.1 x, so y - Vk is positive at y = 0
    const double x = 0.0;
    const double vt = d[17] + d[9] * (1.0 + std::tanh(d[16] * (x - d[10])));
    const double s1 = d[0] * (1.0 + std::tanh(d[1] * (x - d[18])));
    const double vk = vt + d[20] + d[21] * x;
    const double y_knee = vk + 0.05 / s1;
    EXPECT_NEAR(cgd_func(x, y_knee + 1e-9), cgd_func(x, y_knee - 1e-9), 1e-20);

    // cds: both branches meet at y = Yk.
    const double* c = hs.set().func_cds;
    const double yk = c[11] + c[7] * (1.0 + std::tanh(c[12] * (x - c[14])));
    EXPECT_NEAR(cds_func(x, yk + 1e-12), cds_func(x, yk - 1e-12), 1e-24);
}

TEST_F(AnalyticFunctions, AnalyticSlopesOfGAndRi) {
    const double h = 1e-6;
    // x = -0.5 has the drain-side term of G active, x = 0.5 inactive.
    for (double x : {-0.5, 0.5})
        for (double y : {0.3, 1.7, 4.0}) {
            const double gx = (g_func(x + h, y) - g_func(x - h, y)) / (2 * h);
            const double gy = (g_func(x, y + h) - g_func(x, y - h)) / (2 * h);
            const double rx = (ri_func(x + h, y) - ri_func(x - h, y)) / (2 * h);
            const double ry = (ri_func(x, y + h) - ri_func(x, y - h)) / (2 * h);
            EXPECT_NEAR(g_func_dx(x, y), gx, 1e-7 * (1.0 + std::fabs(gx)));
            EXPECT_NEAR(g_func_dy(x, y), gy, 1e-7 * (1.0 + std::fabs(gy)));
            EXPECT_NEAR(ri_func_dx(x, y), rx, 1e-6 * (1.0 + std::fabs(rx)));
            EXPECT_NEAR(ri_func_dy(x, y), ry, 1e-6 * (1.0 + std::fabs(ry)));
        }
}

TEST_F(AnalyticFunctions, DifferenceQuotientsAreForwardStepsFromTheCallersValue) {
    const double x = -0.3, y = 2.0;
    const double f0 = ids_func(x, y);
    EXPECT_NEAR(ids_func_dx(x, y, f0), (ids_func(x + 1e-4, y) - f0) * 1e4, 1e-12);
    // The quotient starts from the value it is given, not a fresh one.
    EXPECT_NEAR(ids_func_dy(x, y, f0 + 1e-6) - ids_func_dy(x, y, f0), -1e-2, 1e-10);
}

}  // namespace
