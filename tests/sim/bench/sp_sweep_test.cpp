// S-parameters of the device in the fixture: the 1 F unit capacitors that
// sense the device's capacitances must not cost the device's digits.
#include <gtest/gtest.h>

#include <cmath>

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

// The sweep's reduction (unit capacitors folded out, eliminated in double)
// against the long-double elimination of the same stamps, where the figures
// are hardest: pinched off (a tiny, almost reciprocal two-port), at the
// highest drain voltage, and from 0.1 to 100 GHz (the unit capacitors' share
// of their entries grows with frequency).
TEST(SParameters, FoldedReductionMatchesLongDoubleAtTheBiasExtremes) {
    const Fixture fixtures[] = {{-1.95, 3.0, 25.0, false}, {0.0, 5.8, 25.0, false}, {-0.3, 3.0, 25.0, true}};
    double worst_s = 0.0, worst_noise = 0.0;
    for (const Fixture& fixture : fixtures) {
        BenchDevice dev(example_copy("fet_full.sim"), fixture);
        const DcSolution dc = solve_dc(dev.circuit, initial_guess(fixture));
        ASSERT_TRUE(dc.converged) << dc.message;
        for (const double f : {0.1e9, 1e9, 10e9, 40e9, 100e9}) {
            SpPoint point;
            std::string error;
            ASSERT_TRUE(sp_point(dev.circuit, dc.v, f, 50.0, true, point, error)) << error;
            NodalNetwork network;
            ASSERT_TRUE(small_signal_network(dev.circuit, dc.v, f, true, network, error)) << error;
            const TwoPort long_double =
                reduce_to_two_port(network, kGate, kDrain, small_signal_grounded_nodes(fixture));
            const NoiseParameters r = noise_parameters(long_double, 50.0);
            worst_s = std::max(worst_s, largest_difference(point.s, s_from_y(long_double.y, 50)));
            worst_noise = std::max({worst_noise,
                                    std::abs(point.noise.nf_min_db - r.nf_min_db) / r.nf_min_db,
                                    std::abs(point.noise.rn_ohm - r.rn_ohm) / r.rn_ohm,
                                    std::abs(point.noise.gamma_opt - r.gamma_opt)});
        }
    }
    EXPECT_LT(worst_s, 1e-6);
    EXPECT_LT(worst_noise, 1e-6);
    RecordProperty("largest_S_difference", std::to_string(worst_s));
    RecordProperty("largest_noise_difference", std::to_string(worst_noise));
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
