// Node currents and charges of the large-signal load.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "device_fixture.h"
#include "spline/spline2d.h"
#include "spline/spline3d.h"

using namespace velka;

namespace {

using namespace device_test;

// Evaluates the set's own two-dimensional table for quantity q at (x, y) directly. The tests
// rebuild element values this way, independently of the device code.
double spline_at(const ModelSet& s, TableQuantity q, double x, double y) {
    return spline2d_value(x, y, &s.spline[q]);
}

// Uses a default table set, the instance in simtype 1 and the interior bias. Tests change v,
// hs.set() or inst between calls, and each evaluate() overwrites i and q with the result for the
// current state.
class LargeSignal : public ::testing::Test {
protected:
    HandmadeSet hs{"handmade-large-signal"};
    sim::Instance inst{"L1"};
    Voltages v = interior_bias();
    NodeCurrents i{};
    NodeCharges q{};

    void SetUp() override {
        hs.fill_tables(TableSetOptions{});
        configure_instance(inst, hs.file(), 1.0);
    }
    void evaluate() { large_signal_at(v, inst.get(), i, q); }
    // The table arguments are taken against node 7, so vgs is V(5) - V(7) and vds is V(6) - V(7).
    double vgs() const { return v[5] - v[7]; }
    double vds() const { return v[6] - v[7]; }
};

// Every branch, written out from the element values: table units (fF, mA,
// mS, ps) converted, linear temperature terms about Tnorm, sense-node
// capacitance currents.
TEST_F(LargeSignal, EveryNodeFromTheElementValues) {
    evaluate();
    const ModelSet& s = hs.set();
    const ModelParams& p = s.params;
    // dT is node 0 measured from Tnorm. Each resistance and G below is its table or config value
    // plus dT times its coefficient, while Ids and the capacitances take a multiplier of 1 + dT
    // times theirs.
    const double x = vgs(), y = vds(), dT = v[0] - p.Tnorm;
    const double Rg = s.config.Rg + dT * p.RgT, Rs = s.config.Rs + dT * p.RsT;
    const double Rd = spline_at(s, kRd, x, y) + dT * p.RdT;
    const double Ri = spline_at(s, kRi, x, y) + dT * p.RiT;
    const double Rgd = spline_at(s, kRgd, x, y) + dT * p.RgdT;
    // The G table is in mS, hence the factor 1e-3. Rif is the delay time in ps converted to
    // seconds and divided by Cif, as for an RC time constant.
    const double G = spline_at(s, kG, x, y) * 1e-3 + dT * p.GT;
    const double Rif = spline_at(s, kTauif, x, y) * 1e-12 / s.config.Cif;
    // Only the drain current reads its gate argument as V(5) - V(16), the delayed control voltage.
    // Every other table reads vgs.
    const double Ids = (1.0 + dT * p.IdsT) * spline_at(s, kIds, v[5] - v[16], y) * 1e-3;
    // Each capacitance current is the temperature multiplier, times the table value converted from
    // fF to F, times its sense-node voltage (11, 12 or 13), times 1e14.
    const double iCgs = (1.0 + dT * p.CgsT) * spline_at(s, kCgs, x, y) * 1e-15 * v[11] * 1e14;
    const double iCgd = (1.0 + dT * p.CgdT) * spline_at(s, kCgd, x, y) * 1e-15 * v[12] * 1e14;
    const double iCds = (1.0 + dT * p.CdsT) * spline_at(s, kCds, x, y) * 1e-15 * v[13] * 1e14;
    const double V6_9 = v[6] - v[9], V8_5 = v[8] - v[5], V7_17 = v[7] - v[17];
    const double V10_7 = v[10] - v[7], V15_6 = v[15] - v[6], V6_14 = v[6] - v[14], V16_7 = v[16] - v[7];
    // dTth is the rise of node 0 over node 1. It drives both the conduction through Rth and the
    // charge on Cth.
    const double dTth = v[0] - v[1];

    struct Entry {
        int node;
        double current, charge;
    };
    // Nodes 2 to 4 receive nothing. Node 0 also takes V(3) - V(4) times the drain-resistance
    // current, and nodes 11 to 13 carry only a charge of 1e-16 times a branch voltage.
    const Entry expected[] = {
        {0, dTth / p.Rth + (v[3] - v[4]) * V6_9 / Rd, dTth * p.Cth},
        {1, -dTth / p.Rth, -dTth * p.Cth},
        {2, 0, 0}, {3, 0, 0}, {4, 0, 0},
        {5, -V8_5 / Rg, 0},
        {6, V6_14 * G + Ids - V15_6 / Rgd + V6_9 / Rd, 0},
        {7, V7_17 / Rs - (V10_7 / Ri + V16_7 / Rif + iCds + Ids), 0},
        {8, V8_5 / Rg, 0},
        {9, -V6_9 / Rd, 0},
        {10, V10_7 / Ri - iCgs, 0},
        {11, 0, -1e-16 * (v[5] - v[10])},
        {12, 0, -1e-16 * (v[5] - v[15])},
        {13, 0, -1e-16 * y},
        {14, -V6_14 * G, 0},
        {15, V15_6 / Rgd - iCgd, 0},
        {16, V16_7 / Rif, 0},
        {17, -V7_17 / Rs, 0},
        {18, iCgs, 0}, {19, iCgd, 0}, {20, iCds, 0},
    };
    // The relative tolerance is 1e-12, with tiny absolute floors so that entries expected to be
    // zero must come out zero up to rounding.
    for (const Entry& e : expected) {
        EXPECT_NEAR(i.I[e.node], e.current, 1e-12 * std::fabs(e.current) + 1e-18) << "node " << e.node;
        EXPECT_NEAR(q.Q[e.node], e.charge, 1e-12 * std::fabs(e.charge) + 1e-30) << "node " << e.node;
    }
}

// The electrical nodes exchange current only among themselves: what the
// device draws from them sums to zero, in every interpolation mode.
TEST(LargeSignalConservation, ElectricalCurrentsSumToZero) {
    // Each mode pairs a simtype with a set kind: splines, splines with gate diodes, Fourier series
    // and analytic functions.
    struct Mode {
        const char* name;
        double simtype;
        bool functions;
        TableSetOptions tables;
    };
    for (const Mode m : {Mode{"splines", 1.0, false, {}}, Mode{"diodes", 1.0, false, {true, true, true, true, false, true, 2.0}},
                         Mode{"fourier", 2.0, false, {false, true, true, false, true}}, Mode{"functions", 0.0, true, {}}}) {
        HandmadeSet hs(std::string("handmade-sum-") + m.name);
        if (m.functions) hs.fill_functions(); else hs.fill_tables(m.tables);
        sim::Instance inst("S1");
        configure_instance(inst, hs.file(), m.simtype);
        // Each mode is checked at a hot saturation point and at a point where both gate diodes are
        // forward.
        for (const Voltages& v : {interior_bias(60.0), forward_gate_bias(25.0)}) {
            NodeCurrents i;
            NodeCharges q;
            large_signal_at(v, inst.get(), i, q);
            double sum = 0.0, scale = 0.0;
            // The sum starts at node 2, leaving out the thermal nodes 0 and 1. scale is the
            // largest single current, so the first check rules out a sum that is zero only because
            // everything is zero, and the second bounds the sum relative to that scale.
            for (int k = 2; k < kNodes; ++k) sum += i.I[k], scale = std::max(scale, std::fabs(i.I[k]));
            EXPECT_GT(scale, 1e-3) << m.name;
            EXPECT_NEAR(sum, 0.0, 1e-13 * scale) << m.name;
        }
    }
}

// Three states of the delay branch. Use_tauif 0 gives 1e9 ohm. A Cif of 1e-13 yields a resistance
// below the floor, which lifts it to 1e5 ohm. A Cif of zero leaves no current at all.
TEST_F(LargeSignal, DelayBranchSwitchedOffOrRaisedToItsFloor) {
    const double V16_7 = v[16] - v[7];
    inst.set("Use_tauif", 0.0);
    evaluate();
    EXPECT_DOUBLE_EQ(i.I[16], V16_7 / 1e9);
    inst.set("Use_tauif", 1.0);
    hs.set().config.Cif = 1e-13;  // Tauif of a few ps over 0.1 pF: tens of ohms
    evaluate();
    EXPECT_DOUBLE_EQ(i.I[16], V16_7 / 1e5);
    hs.set().config.Cif = 0.0;  // no delay capacitance: the branch is open
    evaluate();
    EXPECT_EQ(i.I[16], 0.0);
}

// With the Rgd, Tauif and Rd tables released, the expected values come only from config.Rd, a
// fixed 0.1 ohm for Rgd and the 1e9 ohm delay resistance.
TEST_F(LargeSignal, FunctionFileSetNeverReadsTheRgdTauifAndRdTables) {
    ModelSet& s = hs.set();
    for (TableQuantity t : {kRgd, kTauif, kRd}) release_spline2d(s.spline[t]);
    s.config.source_kind = kSourceFunctionFile;
    s.config.gate_diodes = 1;  // 25 degrees at node 1: no temperature terms
    evaluate();
    const double iCgd = spline_at(s, kCgd, vgs(), vds()) * 1e-15 * v[12] * 1e14;
    EXPECT_NEAR(i.I[9], -(v[6] - v[9]) / s.config.Rd, 1e-15);
    EXPECT_NEAR(i.I[15], (v[15] - v[6]) / 0.1 - iCgd, 1e-12);
    EXPECT_DOUBLE_EQ(i.I[16], (v[16] - v[7]) / 1e9);
}

TEST_F(LargeSignal, DrainResistanceHasAFloorOfAHundredMilliohm) {
    release_spline2d(hs.set().spline[kRd]);
    // Every knot holds 0.05 ohm, below the floor. Zeroing RdT keeps dT from moving the value up to
    // or past 0.1.
    fit_table(hs.set().spline[kRd], vgs_knots(), vds_knots(), [](double, double) { return 0.05; });
    hs.set().params.RdT = 0.0;
    evaluate();
    EXPECT_NEAR(i.I[9], -(v[6] - v[9]) / 0.1, 1e-12);
}

TEST_F(LargeSignal, OperatingPointHasNoCapacitanceCurrents) {
    // Zero sense-node voltages make each capacitance current exactly zero, not merely small.
    v[11] = v[12] = v[13] = 0.0;
    evaluate();
    for (int k : {18, 19, 20}) EXPECT_EQ(i.I[k], 0.0);
}

TEST_F(LargeSignal, ThermalNodeWithoutTemperatureRiseDrawsThePower) {
    // With both thermal nodes equal there is no conduction through Rth and no charge on Cth, yet
    // node 0 still takes the dissipated power.
    v[0] = v[1] = 25.0;
    evaluate();
    const ModelSet& s = hs.set();
    const double Rd = spline_at(s, kRd, vgs(), vds()) + (25.0 - s.params.Tnorm) * s.params.RdT;
    EXPECT_DOUBLE_EQ(i.I[0], (v[3] - v[4]) * (v[6] - v[9]) / Rd);
    EXPECT_EQ(i.I[1], 0.0);
    EXPECT_EQ(q.Q[0], 0.0);
}

TEST_F(LargeSignal, TemperatureTableCarriesTheTemperatureItself) {
    // With has_idsT set, the drain current comes from the three-dimensional table whose third axis
    // is the node 0 temperature.
    release_spline2d(hs.set().spline[kIds]);  // the two-dimensional drain current is not read
    hs.set().config.has_idsT = 1;
    fit_temperature_table(hs.set().idsT_spline, vgs_knots(), vds_knots(), {-20.0, 10.0, 45.0, 80.0, 130.0},
                          drain_current_over_temperature);
    ModelParams& p = hs.set().params;
    // Zeroing these coefficients leaves the drain current as the only part of node 6 that depends
    // on v[0], so the change between the two evaluations must equal the table's own difference.
    p.RgT = p.RdT = p.RsT = p.RiT = p.RgdT = p.GT = p.IdsT = 0.0;
    evaluate();
    const double plain = i.I[6];
    hs.set().params.IdsT = 0.3;  // would change the current through mIds
    evaluate();
    // Raising IdsT to 0.3 leaves node 6 bit-identical, which shows the table path applies no mIds
    // multiplier.
    EXPECT_EQ(i.I[6], plain);
    const double ids = spline3d_value(v[5] - v[16], vds(), v[0], &hs.set().idsT_spline) * 1e-3;
    v[0] += 30.0;  // the table's third axis
    evaluate();
    const double hotter = spline3d_value(v[5] - v[16], vds(), v[0], &hs.set().idsT_spline) * 1e-3;
    EXPECT_GT(std::fabs(hotter - ids), 1e-5);
    EXPECT_NEAR(i.I[6] - plain, hotter - ids, 1e-12);
}

TEST(LargeSignalAnalytic, DrainCurrentFollowsVgsWhateverTheControlVoltage) {
    HandmadeSet hs("handmade-analytic-control");
    hs.fill_functions();
    sim::Instance inst("A1");
    configure_instance(inst, hs.file(), 0.0);
    const Voltages v = interior_bias();
    NodeCurrents a, b;
    NodeCharges q;
    // The last argument is the control voltage for the drain current. Two very different values
    // must give identical node 6 currents, because the analytic drain current reads V(5) - V(7).
    large_signal_at(v, inst.get(), a, q, 0.7);
    large_signal_at(v, inst.get(), b, q, -1.5);
    EXPECT_EQ(a.I[6], b.I[6]);
    EXPECT_NE(a.I[6], 0.0);
}

// Ri follows node 1's temperature as a multiplier when the set has gate
// diodes, and is unchanged at 25 degrees Celsius.
TEST_F(LargeSignal, ChargingResistanceWithTheDiodeTemperatureModel) {
    hs.set().config.gate_diodes = 1;
    // The sense nodes are zeroed so that no capacitance current enters node 10 and its current is
    // V(10) - V(7) over Ri alone.
    v[11] = v[12] = v[13] = 0.0;
    const double Ri = spline_at(hs.set(), kRi, vgs(), vds());
    v[1] = 25.0;
    evaluate();
    EXPECT_NEAR(i.I[10], (v[10] - v[7]) / Ri, 1e-14);
    v[1] = 60.0;
    evaluate();
    // 60 degrees is 35 above 25, and at 0.01 per degree the multiplier on Ri is 1.35.
    EXPECT_NEAR(i.I[10], (v[10] - v[7]) / (Ri * (1.0 + 35.0 * 0.01)), 1e-14);
}

// A kind without element values (refused at set-up) leaves every load empty
// rather than reading records that do not belong to it.
TEST_F(LargeSignal, UnknownSimtypeGivesNoElementContributions) {
    DerivativeMatrix& jm = stamping_buffers().jacobian;
    AdmittanceMatrix& ym = stamping_buffers().admittance;
    for (double simtype : {7.0, -1.0, 5.5, std::numeric_limits<double>::quiet_NaN()}) {
        // Each round first evaluates at the valid simtype 1 so that every buffer holds non-zero
        // values. Zeros after the switch therefore show that the unknown kind clears the outputs
        // rather than leaving earlier results.
        inst.set("Simtype", 1.0);
        evaluate();
        jacobian_at(v, inst.get(), jm);
        inst.set("Simtype", simtype);
        evaluate();
        jacobian_at(v, inst.get(), jm);
        small_signal_at(v, inst.get(), 1e10, ym);
        for (int k = 0; k < kNodes; ++k) EXPECT_EQ(i.I[k], 0.0) << simtype;
        for (int k = 0; k < kNodes; ++k) EXPECT_EQ(q.Q[k], 0.0) << simtype;
        for (const DerivativeEntry& e : jm.e) EXPECT_TRUE(e.g == 0.0 && e.cap == 0.0) << simtype;
        for (const auto& y : ym.y) EXPECT_EQ(y, 0.0) << simtype;
    }
    // Smoothed splines that were never selected: nothing to read either.
    inst.set("Simtype", 3.0);
    evaluate();
    for (int k = 0; k < kNodes; ++k) EXPECT_EQ(i.I[k], 0.0);
}

// A temperature that is not a number spoils that evaluation only, not the
// next one of a set without gate diodes.
TEST_F(LargeSignal, NonNumberTemperatureLeavesLaterEvaluationsClean) {
    // The not-a-number temperature reaches the device only through node 1 with gate diodes on. The
    // second evaluation switches diodes off and restores node 1, and every current must then be
    // finite.
    hs.set().config.gate_diodes = 1;
    v[1] = std::numeric_limits<double>::quiet_NaN();
    evaluate();
    hs.set().config.gate_diodes = 0;
    v[1] = 25.0;
    evaluate();
    for (int k = 0; k < kNodes; ++k) EXPECT_TRUE(std::isfinite(i.I[k])) << k;
}

// Voltages that are not numbers never crash or hang an evaluation (the
// callbacks refuse them before evaluating; noise says so with its result).
TEST(LargeSignalRobustness, NonFiniteVoltages) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Runs every simtype, every non-finite value, each listed node and both convolution widths.
    // Only the absence of crashes, a zero charge at node 2 and noise returning 0 are checked.
    for (double simtype : {0.0, 1.0, 2.0}) {
        HandmadeSet hs("handmade-nonfinite");
        if (simtype == 0.0) hs.fill_functions(); else hs.fill_tables({true, true, true, true, true, true, 2.0});
        sim::Instance inst("N1");
        configure_instance(inst, hs.file(), simtype);
        for (double bad : {nan, inf, -inf}) {
            for (int node : {0, 1, 5, 6, 7, 11, 16}) {
                for (double widths : {0.0, 0.2}) {
                    inst.set("Conv_dx", widths);
                    inst.set("Conv_dy", widths);
                    Voltages v = interior_bias();
                    v[node] = bad;
                    // The shared stamping buffers are reused by each call, so every call writes
                    // into the same storage.
                    StampingBuffers& b = stamping_buffers();
                    large_signal_at(v, inst.get(), b.currents, b.charges);
                    jacobian_at(v, inst.get(), b.jacobian);
                    small_signal_at(v, inst.get(), 1e10, b.admittance);
                    EXPECT_EQ(b.charges.Q[2], 0.0);
                    EXPECT_EQ(velka_noise(inst.get(), v.data(), 1e9), 0);
                }
            }
        }
    }
}

}  // namespace

namespace {

using namespace device_test;

// The delay branch is one switch: any non-zero Use_tauif gives the table's
// delay resistance (and, in the linear network, the delay capacitor), 0
// leaves the branch open.
TEST(DelayBranchSwitch, AnyNonZeroValueUsesTheDelayResistance) {
    HandmadeSet hs("handmade-delay-switch");
    hs.fill_tables(TableSetOptions{});
    sim::Instance inst("S1");
    configure_instance(inst, hs.file(), 1.0);
    const Voltages v = interior_bias();
    // Returns node kDelay's current for one Use_tauif value, evaluated at the fixed interior bias.
    auto delay_current = [&](double use_tauif) {
        inst.set("Use_tauif", use_tauif);
        NodeCurrents i;
        NodeCharges q;
        large_signal_at(v, inst.get(), i, q);
        return i.I[node::kDelay];
    };
    const double on = delay_current(1.0);
    EXPECT_EQ(delay_current(2.0), on);
    EXPECT_EQ(delay_current(-1.0), on);
    EXPECT_DOUBLE_EQ(delay_current(0.0), (v[16] - v[7]) / 1e9);
    // The table's delay resistance must draw at least a hundred times the current of the 1e9 ohm
    // open branch.
    EXPECT_GT(std::fabs(on), 100.0 * std::fabs(delay_current(0.0)));
}

}  // namespace
