// The derivative matrix against the node currents it differentiates: central
// differences of the large-signal load, rearranged by the matrix's own
// conventions, must reproduce every conductance entry.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "device/element_functions.h"
#include "device_fixture.h"
#include "spline/spline2d.h"

using namespace velka;

namespace {

using namespace device_test;

using Matrix = std::array<double, kNodes * kNodes>;
double& at(Matrix& m, int r, int c) { return m[kNodes * r + c]; }

constexpr double kStep = 1e-6;  // volts (degrees for nodes 0 and 1)

// dI_r/dV_k by central differences of the large-signal load, with the
// drain-current control voltage following V(5) - V(16).
Matrix numeric_conductances(const Voltages& v, HostInstance* inst) {
    Matrix d{};
    NodeCurrents ip, im;
    NodeCharges q;
    for (int k = 0; k < kNodes; ++k) {
        Voltages vp = v, vm = v;
        vp[k] += kStep;
        vm[k] -= kStep;
        large_signal_at(vp, inst, ip, q);
        large_signal_at(vm, inst, im, q);
        for (int r = 0; r < kNodes; ++r) at(d, r, k) = (ip.I[r] - im.I[r]) / (2.0 * kStep);
    }
    return d;
}

// The exact derivatives moved where the matrix's conventions put them: the
// capacitance-current nodes 18 and 19 hold their gate-voltage slope in their
// own column, node 20 its drain-voltage slope; the Cds current's gate and
// sense-voltage slopes go to row 6, and the temperature slopes of the three
// capacitance currents to rows 5 (Cgs, Cgd) and 6 (Cds).
Matrix by_conventions(Matrix d) {
    for (int r : {18, 19}) {
        EXPECT_EQ(at(d, r, r), 0.0);
        at(d, r, r) = at(d, r, 5);
        at(d, r, 5) = 0.0;
        at(d, 5, 0) += at(d, r, 0);
        at(d, r, 0) = 0.0;
    }
    EXPECT_EQ(at(d, 20, 20), 0.0);
    at(d, 20, 20) = at(d, 20, 6);
    at(d, 20, 6) = 0.0;
    for (int k : {0, 5, 13}) {
        at(d, 6, k) += at(d, 20, k);
        at(d, 20, k) = 0.0;
    }
    return d;
}

Matrix jacobian_conductances(const Voltages& v, HostInstance* inst) {
    DerivativeMatrix& jm = stamping_buffers().jacobian;
    jacobian_at(v, inst, jm);
    Matrix j{};
    for (int i = 0; i < kNodes * kNodes; ++i) j[i] = jm.e[i].g;
    return j;
}

struct Case {
    std::string name;
    double simtype;
    bool functions;          // a function-coefficient set (analytic mode)
    TableSetOptions tables;  // otherwise a table set
    double t_ref;            // node 1, degrees Celsius
    double rel_tol;
};

class JacobianAgainstCurrents : public ::testing::TestWithParam<Case> {};

// Compares the matrix with the rearranged central differences at one point.
void expect_jacobian_matches_currents(const Case& c, const Voltages& v, HostInstance* inst) {
    const Matrix j = jacobian_conductances(v, inst);
    Matrix e = by_conventions(numeric_conductances(v, inst));

    if (c.functions) {
        // The analytic drain current follows V(5) - V(7); the matrix places
        // its transconductance in column 16 instead of 7.
        const DeviceModel m = model_for(inst);
        const double* c_ids = m.set->func_ids;
        const double m_ids = operating_point_at(v, m, undelayed_control(v)).temperature.mIds;
        const double x = v[5] - v[7], y = v[6] - v[7], h = 1e-6;
        const double gm = m_ids * (ids_func(c_ids, x + h, y) - ids_func(c_ids, x - h, y)) / (2 * h);
        at(e, 6, 16) -= gm, at(e, 6, 7) += gm;
        at(e, 7, 16) += gm, at(e, 7, 7) -= gm;
    }

    // With gate diodes the temperature model follows node 1, which the matrix
    // does not differentiate: column 1 is compared in the thermal rows only.
    const bool diode_temperature = c.functions || c.tables.gate_diodes;
    int nonzero = 0;
    for (int r = 0; r < kNodes; ++r) {
        for (int k = 0; k < kNodes; ++k) {
            if (diode_temperature && k == 1 && r > 1) continue;
            const double want = at(e, r, k), got = j[kNodes * r + k];
            const double tol = 1e-9 + c.rel_tol * std::max(std::fabs(want), std::fabs(got));
            EXPECT_NEAR(got, want, tol) << "entry (" << r << "," << k << ")";
            if (got != 0.0) ++nonzero;
        }
    }
    EXPECT_GT(nonzero, 50);  // the bias point exercises the whole matrix
}

TEST_P(JacobianAgainstCurrents, EveryConductanceEntry) {
    const Case& c = GetParam();
    HandmadeSet hs("handmade-" + c.name);
    if (c.functions) {
        hs.fill_functions();
    } else {
        hs.fill_tables(c.tables);
    }
    sim::Instance inst("J1");
    configure_instance(inst, hs.file(), c.simtype);

    {
        SCOPED_TRACE("saturation");
        expect_jacobian_matches_currents(c, interior_bias(c.t_ref), inst.get());
    }
    {
        SCOPED_TRACE("both gate diodes forward");
        expect_jacobian_matches_currents(c, forward_gate_bias(c.t_ref), inst.get());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Device, JacobianAgainstCurrents,
    ::testing::Values(
        // Splines without gate diodes: the linear temperature model in V(0).
        Case{"splines", 1.0, false, TableSetOptions{}, 25.0, 2e-6},
        // Splines with gate diodes at 60 degrees (Ri multiplier, mIds, mDiode
        // all away from 1) and the drain current over temperature.
        Case{"splines-diodes-idsT", 1.0, false,
             TableSetOptions{true, true, true, true, false, false, 2.0}, 60.0, 2e-6},
        // Fourier series with the linear temperature model.
        Case{"fourier", 2.0, false, TableSetOptions{false, true, true, false, true, true}, 25.0, 2e-6},
        // Analytic functions with gate diodes at 25 degrees; their slopes are
        // forward difference quotients, hence the looser tolerance.
        Case{"functions", 0.0, true, TableSetOptions{}, 25.0, 2e-3},
        Case{"functions-hot", 0.0, true, TableSetOptions{}, 70.0, 2e-3}),
    [](const ::testing::TestParamInfo<Case>& i) {
        std::string n = i.param.name;
        for (char& ch : n) if (ch == '-') ch = '_';
        return n;
    });

}  // namespace

namespace {

class JacobianEntries : public ::testing::Test {
protected:
    HandmadeSet hs{"handmade-jacobian-entries"};
    sim::Instance inst{"J2"};
    Voltages v = interior_bias();
    DerivativeMatrix& m = stamping_buffers().jacobian;
    void SetUp() override {
        hs.fill_tables(TableSetOptions{});
        configure_instance(inst, hs.file(), 1.0);
    }
    void evaluate() {
        jacobian_at(v, inst.get(), m);
    }
    std::vector<int> nonzero_columns(int row) {
        std::vector<int> cols;
        for (int c = 0; c < kNodes; ++c)
            if (m.at(row, c).g != 0.0) cols.push_back(c);
        return cols;
    }
};

TEST_F(JacobianEntries, ConstantDrainResistanceHasNoSlopes) {
    for (bool rd_column : {false, true}) {
        hs.set().config.has_rd_column = rd_column ? 1 : 0;
        inst.set("Use_Rd", rd_column ? 0.0 : 1.0);
        evaluate();
        EXPECT_EQ(m.at(9, 5).g, 0.0);
        EXPECT_EQ(m.at(0, 5).g, 0.0);
        EXPECT_DOUBLE_EQ(m.at(9, 7).g, 0.0);
    }
}

TEST_F(JacobianEntries, DelayBranchSwitchedOff) {
    inst.set("Use_tauif", 0.0);
    evaluate();
    EXPECT_EQ(nonzero_columns(16), (std::vector<int>{7, 16}));
    EXPECT_DOUBLE_EQ(m.at(16, 7).g, -1e-9);
    EXPECT_DOUBLE_EQ(m.at(16, 16).g, 1e-9);
}

TEST_F(JacobianEntries, OperatingPointCapacitanceRows) {
    v[11] = v[12] = v[13] = 0.0;
    evaluate();
    EXPECT_EQ(nonzero_columns(18), (std::vector<int>{11}));
    EXPECT_EQ(nonzero_columns(19), (std::vector<int>{12}));
    EXPECT_TRUE(nonzero_columns(20).empty());
    const ModelSet& s = hs.set();
    const double dT = v[0] - s.params.Tnorm;
    const double cgs = spline2d_value(v[5] - v[7], v[6] - v[7], &s.spline[kCgs]) * 1e-15;
    EXPECT_NEAR(m.at(18, 11).g, 1e14 * (1.0 + dT * s.params.CgsT) * cgs, 1e-12);
}

TEST_F(JacobianEntries, ChargeTerms) {
    evaluate();
    const double cth = hs.set().params.Cth;
    struct Entry {
        int r, c;
        double cap;
    };
    double named = 0.0;
    for (const Entry e : {Entry{0, 0, cth}, Entry{0, 1, -cth}, Entry{1, 0, -cth}, Entry{1, 1, cth},
                          Entry{11, 5, -1e-16}, Entry{11, 10, 1e-16}, Entry{12, 5, -1e-16},
                          Entry{12, 15, 1e-16}, Entry{13, 6, -1e-16}, Entry{13, 7, 1e-16}}) {
        EXPECT_EQ(m.at(e.r, e.c).cap, e.cap) << e.r << "," << e.c;
        named += std::fabs(e.cap);
    }
    double all = 0.0;
    for (const DerivativeEntry& e : m.e) all += std::fabs(e.cap);
    EXPECT_DOUBLE_EQ(all, named);
}

// With gate diodes the temperature entries of column 0 still take the
// set's own coefficients (RdT, GT, IdsT, CdsT), whatever node 1 says.
TEST_F(JacobianEntries, TemperatureColumnUsesTheSetsCoefficients) {
    hs.set().config.gate_diodes = 1;
    v[11] = v[12] = v[13] = 0.0;
    evaluate();
    const ModelParams& p = hs.set().params;
    EXPECT_DOUBLE_EQ(m.at(14, 0).g, -(v[6] - v[14]) * p.GT);
    EXPECT_EQ(m.at(8, 0).g, 0.0);  // tcRg is 0 with gate diodes
}

}  // namespace
