// S-parameters of the device in the fixture: the 1 F unit capacitors that
// sense the device's capacitances must not cost the device's digits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "bench/dc_solver.h"
#include "bench/sp_sweep.h"
#include "bench_fixture.h"
#include "linear_device.h"

namespace sim::bench::testing {
namespace {

using Quad = __float128;

// The AC callback's stamps, recorded by the host, summed per entry either in
// double over all 21 nodes, or in quad precision with the unit-capacitor
// nodes 18, 19, 20 merged into 5, 5, 6 (the limit of an infinite sensing
// capacitor, exact to ~1e-10 at GHz), where the 1 F parts cancel exactly.
struct RecordedNetworks {
    ComplexMatrix summed_in_double;
    ComplexMatrix merged_reference;
};

RecordedNetworks record_networks(const Circuit& circuit, const NodeVoltages& v, double f) {
    SubstituteHost& host = SubstituteHost::instance();
    host.reset_record();
    host.record_calls = true;
    NodeVoltages copy = v;
    EXPECT_EQ(call_ac(*circuit.device.definition, *circuit.device.instance, copy.data(),
                      2.0 * M_PI * f), 1);
    std::vector<std::complex<double>> dbl(kNodeCount * kNodeCount);
    std::vector<Quad> re(18 * 18, 0), im(18 * 18, 0);
    const auto merged = [](int n) { return n == 18 || n == 19 ? 5 : (n == 20 ? 6 : n); };
    for (const HostCall& c : host.calls) {
        if (c.function != "add_lin_y") continue;
        dbl[c.a * kNodeCount + c.b] += std::complex<double>(c.x, c.y);
        const int r = merged(c.a), k = merged(c.b);
        re[r * 18 + k] += c.x;
        im[r * 18 + k] += c.y;
    }
    host.reset_record();
    RecordedNetworks n;
    n.summed_in_double = ComplexMatrix::Zero(kNodeCount, kNodeCount);
    n.merged_reference = ComplexMatrix::Zero(18, 18);
    for (int r = 0; r < kNodeCount; ++r)
        for (int k = 0; k < kNodeCount; ++k) {
            const auto z = dbl[r * kNodeCount + k];
            n.summed_in_double(r, k) = Complex(z.real(), z.imag());
            if (r < 18 && k < 18)
                n.merged_reference(r, k) = Complex(static_cast<Real>(re[r * 18 + k]),
                                                   static_cast<Real>(im[r * 18 + k]));
        }
    return n;
}

double largest_difference(const Matrix2& a, const Matrix2& b) {
    double d = 0.0;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) d = std::max(d, static_cast<double>(std::abs(a(i, j) - b(i, j))));
    return d;
}

TEST(SParameters, UnitCapacitorSensingCostsNoDigits) {
    const Fixture fixture{-0.3, 3.0, 25.0, false};
    BenchDevice dev(example_copy("fet_full.sim"), fixture);
    const DcSolution dc = solve_dc(dev.circuit, initial_guess(fixture));
    ASSERT_TRUE(dc.converged) << dc.message;
    double worst_bench = 0.0, worst_double = 0.0;
    for (const double f : {1e9, 7.3e9, 19e9, 40e9}) {
        SpPoint point;
        std::string error;
        ASSERT_TRUE(sp_point(dev.circuit, dc.v, f, 50.0, false, point, error)) << error;
        const RecordedNetworks n = record_networks(dev.circuit, dc.v, f);
        const std::vector<int> grounded = small_signal_grounded_nodes(fixture);
        const Matrix2 reference =
            s_from_y(reduce_to_two_port({n.merged_reference, ComplexMatrix::Zero(18, 18)}, 2, 3, grounded).y, 50);
        const Matrix2 in_double = s_from_y(
            reduce_to_two_port({n.summed_in_double, ComplexMatrix::Zero(21, 21)}, 2, 3, grounded).y, 50);
        worst_bench = std::max(worst_bench, largest_difference(point.s, reference));
        worst_double = std::max(worst_double, largest_difference(in_double, reference));
    }
    EXPECT_LT(worst_bench, 1e-6);
    EXPECT_GT(worst_double, 1e-5);  // the fault the long-double sum prevents
    RecordProperty("largest_S_difference_bench", std::to_string(worst_bench));
    RecordProperty("largest_S_difference_double_sum", std::to_string(worst_double));
}

// The AC and noise callbacks' stamps summed in quad precision with the
// unit-capacitor nodes merged into their parents (as record_networks does
// for the admittances alone): the reference two-port with noise.
NodalNetwork merged_reference_with_noise(const Circuit& circuit, const NodeVoltages& v, double f) {
    SubstituteHost& host = SubstituteHost::instance();
    host.reset_record();
    host.record_calls = true;
    NodeVoltages copy = v;
    EXPECT_EQ(call_ac(*circuit.device.definition, *circuit.device.instance, copy.data(), 2.0 * M_PI * f), 1);
    copy = v;
    EXPECT_EQ(call_noise(*circuit.device.definition, *circuit.device.instance, copy.data(), 2.0 * M_PI * f), 1);
    std::vector<Quad> y_re(18 * 18, 0), y_im(18 * 18, 0), n_re(18 * 18, 0), n_im(18 * 18, 0);
    const auto merged = [](int n) { return n == 18 || n == 19 ? 5 : (n == 20 ? 6 : n); };
    for (const HostCall& c : host.calls) {
        const bool admittance = c.function == "add_lin_y";
        if (!admittance && c.function != "add_lin_n") continue;
        const int at = merged(c.a) * 18 + merged(c.b);
        (admittance ? y_re : n_re)[at] += c.x;
        (admittance ? y_im : n_im)[at] += c.y;
    }
    host.reset_record();
    NodalNetwork n{ComplexMatrix::Zero(18, 18), ComplexMatrix::Zero(18, 18)};
    for (int r = 0; r < 18; ++r)
        for (int k = 0; k < 18; ++k) {
            n.y(r, k) = Complex(static_cast<Real>(y_re[r * 18 + k]), static_cast<Real>(y_im[r * 18 + k]));
            n.noise(r, k) = Complex(static_cast<Real>(n_re[r * 18 + k]), static_cast<Real>(n_im[r * 18 + k]));
        }
    return n;
}

struct Deviation {
    double s = 0.0;      // largest |S difference|
    double noise = 0.0;  // largest relative NFmin or Rn difference, or |Gamma_opt difference|
};

void note_deviation(Deviation& d, const Matrix2& s, const NoiseParameters& p, const Matrix2& s_ref,
                    const NoiseParameters& ref) {
    d.s = std::max(d.s, largest_difference(s, s_ref));
    d.noise = std::max({d.noise, std::abs(p.nf_min_db - ref.nf_min_db) / ref.nf_min_db,
                        std::abs(p.rn_ohm - ref.rn_ohm) / ref.rn_ohm, std::abs(p.gamma_opt - ref.gamma_opt)});
}

// The sweep's reduction (unit capacitors folded out, eliminated in double)
// against the merged quad-precision reference, where the figures are
// hardest: pinched off (a tiny, almost reciprocal two-port), at the highest
// drain voltage, and from 0.1 to 100 GHz (the unit capacitors' share of
// their entries grows with frequency). The long-double elimination of the
// unfolded stamps is measured beside it: the sweep must be no worse.
TEST(SParameters, FoldedReductionKeepsSAndNoiseAtTheBiasExtremes) {
    const Fixture fixtures[] = {{-1.95, 3.0, 25.0, false}, {0.0, 5.8, 25.0, false}, {-0.3, 3.0, 25.0, true}};
    Deviation folded, long_double;
    for (const Fixture& fixture : fixtures) {
        BenchDevice dev(example_copy("fet_full.sim"), fixture);
        const DcSolution dc = solve_dc(dev.circuit, initial_guess(fixture));
        ASSERT_TRUE(dc.converged) << dc.message;
        const std::vector<int> grounded = small_signal_grounded_nodes(fixture);
        for (const double f : {0.1e9, 1e9, 10e9, 40e9, 100e9}) {
            SpPoint point;
            std::string error;
            ASSERT_TRUE(sp_point(dev.circuit, dc.v, f, 50.0, true, point, error)) << error;
            const TwoPort ref = reduce_to_two_port(merged_reference_with_noise(dev.circuit, dc.v, f), 2, 3, grounded);
            const Matrix2 s_ref = s_from_y(ref.y, 50);
            const NoiseParameters noise_ref = noise_parameters(ref, 50.0);
            note_deviation(folded, point.s, point.noise, s_ref, noise_ref);
            NodalNetwork network;
            ASSERT_TRUE(small_signal_network(dev.circuit, dc.v, f, true, network, error)) << error;
            const TwoPort unfolded = reduce_to_two_port(network, kGate, kDrain, grounded);
            note_deviation(long_double, s_from_y(unfolded.y, 50), noise_parameters(unfolded, 50.0), s_ref,
                           noise_ref);
        }
    }
    EXPECT_LT(folded.s, 1.5e-6);
    EXPECT_LT(folded.noise, 2e-6);
    EXPECT_LE(folded.s, long_double.s);
    EXPECT_LE(folded.noise, long_double.noise);
    RecordProperty("S_deviation_folded_double", std::to_string(folded.s));
    RecordProperty("S_deviation_long_double", std::to_string(long_double.s));
    RecordProperty("noise_deviation_folded_double", std::to_string(folded.noise));
    RecordProperty("noise_deviation_long_double", std::to_string(long_double.noise));
}

// The sweep collects the plugin's stamps straight into the reduction's order
// (only the stamped entries, the unit-capacitor groups gathered in long
// double): the two-port must be the one the whole long-double network gives,
// to the last digit, for the admittances and the noise, at the bias extremes
// and from 100 MHz to 100 GHz, and again after a point the plugin refused.
TEST(SParameters, CollectedStampsGiveTheNetworksTwoPortDigitForDigit) {
    const Fixture fixtures[] = {{-1.95, 3.0, 25.0, false}, {0.0, 5.8, 25.0, false}, {-0.3, 3.0, 25.0, true}};
    for (const Fixture& fixture : fixtures) {
        BenchDevice dev(example_copy("fet_full.sim"), fixture);
        const DcSolution dc = solve_dc(dev.circuit, initial_guess(fixture));
        ASSERT_TRUE(dc.converged) << dc.message;
        TwoPortReducer reducer(kNodeCount, kGate, kDrain, small_signal_grounded_nodes(fixture),
                               small_signal_unit_capacitors());
        const std::vector<double> freqs = {0.1e9, 1e9, 10e9, 40e9, 100e9};
        SpSweep sweep;
        std::string error;
        ASSERT_TRUE(run_sp_sweep(dev.circuit, dc.v, freqs, 50.0, true, sweep, error)) << error;
        ASSERT_EQ(sweep.points.size(), freqs.size());
        for (std::size_t i = 0; i < freqs.size(); ++i) {
            NodalNetwork network;
            ASSERT_TRUE(small_signal_network(dev.circuit, dc.v, freqs[i], true, network, error)) << error;
            const TwoPort whole = reducer.reduce(network);
            const SpPoint& p = sweep.points[i];
            for (int a = 0; a < 2; ++a)
                for (int b = 0; b < 2; ++b) EXPECT_EQ(p.y(a, b), whole.y(a, b)) << freqs[i];
            const NoiseParameters n = noise_parameters(whole, 50.0);
            EXPECT_EQ(p.noise.nf_min_db, n.nf_min_db) << freqs[i];
            EXPECT_EQ(p.noise.gamma_opt, n.gamma_opt) << freqs[i];
            EXPECT_EQ(p.noise.rn_ohm, n.rn_ohm) << freqs[i];
        }
    }
}

// Stamps of a point that never reached the reduction (the plugin refused a
// later stamp) must not leak into the next point: a gate-drain capacitor
// sensed through a 1 F unit capacitor, collected after an abandoned point,
// against the same network reduced whole.
TEST(SParameters, CollectionLeftUnreducedIsClearedBeforeTheNext) {
    const std::vector<UnitCapacitorPair> unit = {{3, 1}};
    TwoPortReducer reducer(4, 0, 1, {2}, unit);
    NodalNetwork whole;
    whole.y = ComplexMatrix::Zero(4, 4);
    whole.noise = ComplexMatrix::Zero(4, 4);
    const auto stamp = [&reducer, &whole](int a, int b, double g, double b_s, bool keep) {
        const int nodes[2][2] = {{a, a}, {b, b}};
        const int cross[2][2] = {{a, b}, {b, a}};
        for (const auto& n : nodes) TwoPortReducer::add_admittance(&reducer, n[0], n[1], g, b_s);
        for (const auto& n : cross) TwoPortReducer::add_admittance(&reducer, n[0], n[1], -g, -b_s);
        if (!keep) return;
        const Complex y(g, b_s);
        whole.y(a, a) += y, whole.y(b, b) += y, whole.y(a, b) -= y, whole.y(b, a) -= y;
    };
    reducer.start_collecting();
    stamp(0, 3, 0.5, 0.25, false);  // abandoned
    reducer.start_collecting();
    stamp(0, 2, 0.02, 0.0, true);
    stamp(1, 2, 0.02, 0.0, true);
    stamp(0, 3, 0.0, 1e-3, true);
    stamp(1, 3, 0.0, 1.0, true);
    const TwoPort collected = reducer.reduce_collected();
    const TwoPort expected = reduce_to_two_port(whole, 0, 1, {2}, unit);
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b) EXPECT_EQ(collected.y(a, b), expected.y(a, b));
    EXPECT_NEAR(static_cast<double>(collected.y(0, 1).imag()), -1e-3 / 1.001, 1e-12);
}

// At 1 MHz the linear device is the resistive network of its closed form:
// the dispersion capacitance already shorts, so G adds to the output
// conductance; the 1 H auxiliary inductors and the femtofarad capacitances
// are below 2e-6 S.
TEST(SParameters, LowFrequencyLimitIsTheResistiveTwoPort) {
    LinearDevice d;
    const std::string file = (scratch_dir() / "linear_sp.sim").string();
    d.write(file);
    const Fixture fixture{-0.4, 2.0, 25.0, true};
    BenchDevice dev(file, fixture);
    const DcSolution dc = solve_dc(dev.circuit, initial_guess(fixture));
    ASSERT_TRUE(dc.converged) << dc.message;
    SpPoint point;
    std::string error;
    ASSERT_TRUE(sp_point(dev.circuit, dc.v, 1e6, 50.0, true, point, error)) << error;
    // y21 = dId/dVg, y22 = dId/dVd of Id = gm·Vgs_i + gout·Vds_i.
    const double gout = 1.0 / d.r0 + d.g_ms * 1e-3;
    const double den = 1.0 + d.gm0 * d.rs + gout * (d.rd + d.rs);
    EXPECT_NEAR(static_cast<double>(point.y(1, 0).real()), d.gm0 / den, 1e-5 * d.gm0);
    EXPECT_NEAR(static_cast<double>(point.y(1, 1).real()), gout / den, 1e-5 * gout);
    EXPECT_LT(static_cast<double>(std::abs(point.y(0, 0))), 2e-6);
    EXPECT_TRUE(std::isfinite(point.noise.nf_min_db));
}

}  // namespace
}  // namespace sim::bench::testing
