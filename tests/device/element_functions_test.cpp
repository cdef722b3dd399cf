// Closed-form element functions: the limited exponential, the gate diodes,
// the breakdown branch and the analytic intrinsic functions.
#include "device/element_functions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "device_fixture.h"

using namespace velka;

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

// The gate diodes of an instance with Diode_Is = 2 pA and Diode_n = 1.5.
class GateDiodes : public ::testing::Test {
protected:
    DiodeSettings d{2e-12, 1.5};
    double current(double celsius, double v) const { return diode_current(d, diode_thermal_voltage(celsius), v); }
    double conductance(double celsius, double v) const {
        return diode_conductance(d, diode_thermal_voltage(celsius), v);
    }
};

TEST_F(GateDiodes, CurrentIsTheDiodeLawAtNodeOnesTemperature) {
    const double nvt = 1.5 * 298.15 * 8.617083173188128e-05;
    for (double v : {-1.0, 0.0, 0.3, 0.7}) {
        const double expected = 2e-12 * (std::exp(v / nvt) - 1.0);
        EXPECT_NEAR(current(25.0, v), expected, 1e-13 * std::fabs(expected));
        // The conductance is the slope of the current.
        const double h = 1e-7;
        const double slope = (current(25.0, v + h) - current(25.0, v - h)) / (2 * h);
        EXPECT_NEAR(conductance(25.0, v), slope, 1e-6 * std::fabs(slope) + 1e-20);
    }
}

TEST_F(GateDiodes, AboveTheKneeTheConductanceKeepsGrowing) {
    const double nvt = 1.5 * 298.15 * 8.617083173188128e-05;
    const double g90 = conductance(25.0, 90.0 * nvt);
    const double g100 = conductance(25.0, 100.0 * nvt);
    EXPECT_NEAR(g90, 2e-12 / nvt * std::exp(80.0) * 11.0, 1e-9 * g90);
    EXPECT_NEAR(g100 / g90, 21.0 / 11.0, 1e-12);
}

TEST_F(GateDiodes, AbsoluteZeroUsesTheSmallestThermalVoltage) {
    const double u = 1.5e-6 / (1.5 * 1e-6);  // v / (n Vt) = 1
    EXPECT_NEAR(current(-273.15, 1.5e-6), 2e-12 * (std::exp(u) - 1.0), 1e-24);
}

// A set without gate diodes: no junction current or conductance at any
// voltage, however large the instance's saturation current.
TEST(GateDiodeJunctions, NoGateDiodesNoCurrent) {
    HandmadeSet hs{"handmade-no-diodes"};
    hs.fill_tables(TableSetOptions{});
    sim::Instance inst{"D1"};
    configure_instance(inst, hs.file(), 1.0);
    inst.set("Diode_Is", 1.0);
    const DeviceModel m = model_for(inst.get());
    for (const Voltages& v : {interior_bias(), forward_gate_bias()}) {
        const OperatingPoint op = operating_point_at(v, m, undelayed_control(v));
        ASSERT_TRUE(op.valid);
        for (double j : {op.junctions.Igs, op.junctions.Igd, op.junctions.ggs, op.junctions.ggd})
            EXPECT_EQ(j, 0.0);
    }
}

TEST_F(GateDiodes, BreakdownIsAStraightLineAboveVbreak) {
    const double vbreak = 12.0;
    d.ideality = 1.0;
    EXPECT_EQ(breakdown_current(vbreak, d, 12.0), 0.0);
    EXPECT_EQ(breakdown_conductance(vbreak, d, 12.0), 0.0);
    EXPECT_DOUBLE_EQ(breakdown_current(vbreak, d, 13.0), 0.01);
    d.ideality = 2.0;
    EXPECT_DOUBLE_EQ(breakdown_current(vbreak, d, 14.5), 0.01 * 2.0 * 2.5);
    EXPECT_DOUBLE_EQ(breakdown_conductance(vbreak, d, 14.5), 0.02);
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
            EXPECT_EQ(ids_func(hs.set().func_ids, x, y), 0.0);
            EXPECT_EQ(ri_func(hs.set().func_ri, x, y), 0.0);
        }
}

TEST_F(AnalyticFunctions, DrainCurrentBeyondTheDrainGateLimit) {
    ids()[8] = 1.0;  // limit of the drain-gate voltage
    ids()[9] = 10.0;  // curvature of the continuation, mA/V^2
    const double x = 0.2, limit = x + 1.0, h = 1e-6;
    // Value and slope are continuous where the limit sets in.
    const double left = (ids_func(hs.set().func_ids, x, limit) - ids_func(hs.set().func_ids, x, limit - h)) / h;
    const double right = (ids_func(hs.set().func_ids, x, limit + h) - ids_func(hs.set().func_ids, x, limit)) / h;
    EXPECT_NEAR(ids_func(hs.set().func_ids, x, limit + 1e-12), ids_func(hs.set().func_ids, x, limit), 1e-12);
    EXPECT_NEAR(right, left, 1e-4 * std::fabs(left));

    // The parabola ends in a straight line of slope c[10] (mA/V).
    for (double end_slope : {0.5 * left * 1000.0, 2.0 * left * 1000.0}) {
        ids()[10] = end_slope;
        const double far = limit + 50.0;
        const double slope = (ids_func(hs.set().func_ids, x, far + 1.0) - ids_func(hs.set().func_ids, x, far)) / 1.0;
        // Below the limited curve's slope g the line continues with g itself.
        const double expected = end_slope <= left * 1000.0 ? left : end_slope * 0.001;
        EXPECT_NEAR(slope, expected, 1e-4 * expected);
    }
}

TEST_F(AnalyticFunctions, DrainCurrentAtZeroDrainVoltageKeepsTheLimitedValue) {
    ids()[8] = 1.0;
    // y - x = 2 exceeds the limit, but the unlimited y is 0: no continuation.
    EXPECT_DOUBLE_EQ(ids_func(hs.set().func_ids, -2.0, 0.0), ids_func(hs.set().func_ids, -2.0, -1.0));
}

TEST_F(AnalyticFunctions, GateDrainCapacitanceIsNeverNegative) {
    double* c = hs.set().func_cgd;
    c[14] = -0.5;  // a constant that pulls the sum below zero
    for (double x = -2.0; x <= 1.0; x += 0.25)
        for (double y = -1.0; y <= 6.0; y += 0.5) EXPECT_GE(cgd_func(hs.set().func_cgd, x, y), 0.0);
    c[14] = kNaN;
    EXPECT_EQ(cgd_func(hs.set().func_cgd, 0.0, 1.0), 0.0);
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
    EXPECT_NEAR(cgd_func(hs.set().func_cgd, x, y_knee + 1e-9), cgd_func(hs.set().func_cgd, x, y_knee - 1e-9), 1e-20);

    // cds: both branches meet at y = Yk.
    const double* c = hs.set().func_cds;
    const double yk = c[11] + c[7] * (1.0 + std::tanh(c[12] * (x - c[14])));
    EXPECT_NEAR(cds_func(hs.set().func_cds, x, yk + 1e-12), cds_func(hs.set().func_cds, x, yk - 1e-12), 1e-24);
}

TEST_F(AnalyticFunctions, AnalyticSlopesOfGAndRi) {
    const double h = 1e-6;
    // x = -0.5 has the drain-side term of G active, x = 0.5 inactive.
    for (double x : {-0.5, 0.5})
        for (double y : {0.3, 1.7, 4.0}) {
            const double gx = (g_func(hs.set().func_g, x + h, y) - g_func(hs.set().func_g, x - h, y)) / (2 * h);
            const double gy = (g_func(hs.set().func_g, x, y + h) - g_func(hs.set().func_g, x, y - h)) / (2 * h);
            const double rx = (ri_func(hs.set().func_ri, x + h, y) - ri_func(hs.set().func_ri, x - h, y)) / (2 * h);
            const double ry = (ri_func(hs.set().func_ri, x, y + h) - ri_func(hs.set().func_ri, x, y - h)) / (2 * h);
            EXPECT_NEAR(g_func_dx(hs.set().func_g, x, y), gx, 1e-7 * (1.0 + std::fabs(gx)));
            EXPECT_NEAR(g_func_dy(hs.set().func_g, x, y), gy, 1e-7 * (1.0 + std::fabs(gy)));
            EXPECT_NEAR(ri_func_dx(hs.set().func_ri, x, y), rx, 1e-6 * (1.0 + std::fabs(rx)));
            EXPECT_NEAR(ri_func_dy(hs.set().func_ri, x, y), ry, 1e-6 * (1.0 + std::fabs(ry)));
        }
}

TEST_F(AnalyticFunctions, DifferenceQuotientsAreForwardStepsFromTheCallersValue) {
    const double x = -0.3, y = 2.0;
    const double f0 = ids_func(hs.set().func_ids, x, y);
    EXPECT_NEAR(ids_func_dx(hs.set().func_ids, x, y, f0), (ids_func(hs.set().func_ids, x + 1e-4, y) - f0) * 1e4, 1e-12);
    // The quotient starts from the value it is given, not a fresh one.
    EXPECT_NEAR(ids_func_dy(hs.set().func_ids, x, y, f0 + 1e-6) - ids_func_dy(hs.set().func_ids, x, y, f0), -1e-2, 1e-10);
}

}  // namespace
