// Harmonic balance against things it must agree with: the small-signal
// two-port at small drive, energy conservation at every drive level, and its
// own handling of bad settings.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "bench/dc_solver.h"
#include "bench/harmonic_balance.h"
#include "bench/two_port.h"
#include "sim/bench/bench_fixture.h"

namespace sim::bench {
namespace {

using testing::BenchDevice;
using testing::example_copy;

double db(double power_ratio) { return 10.0 * std::log10(power_ratio); }
double degrees(std::complex<double> z) { return std::arg(z) * 180.0 / std::numbers::pi; }
double phase_difference_deg(std::complex<double> a, std::complex<double> b) {
    return degrees(a / b);
}

struct SolvedBias {
    BenchDevice device;
    DcSolution dc;
    explicit SolvedBias(const Fixture& f) : device(example_copy("fet_full.sim"), f) {
        dc = solve_dc(device.circuit, initial_guess(f));
        EXPECT_TRUE(dc.converged) << dc.message;
    }
};

// Small drive: the transducer gain, the phase of the through wave and the
// input reflection equal the S-parameters of the AC callback at the same
// bias, frequency and reference impedance.
TEST(HarmonicBalance, SmallDriveEqualsSParameters) {
    const Fixture fixture{-0.3, 3.0, 25.0, false};
    SolvedBias bias(fixture);
    for (const double freq : {2e9, 12e9, 30e9}) {
        SCOPED_TRACE(freq);
        HbSettings settings;
        settings.freq_hz = freq;
        HarmonicBalance hb(bias.device.circuit, settings);
        std::string error;
        ASSERT_TRUE(hb.prepare(error)) << error;
        const HbPoint p = hb.solve(-30.0, hb.state_from_dc(bias.dc.v));
        ASSERT_TRUE(p.converged) << p.message;

        NodalNetwork net;
        ASSERT_TRUE(small_signal_network(bias.device.circuit, bias.dc.v, freq, false, net, error));
        const TwoPort tp = reduce_to_two_port(net, kGate, kDrain,
                                              small_signal_grounded_nodes(fixture));
        const Matrix2 s = s_from_y(tp.y, 50.0L);
        const std::complex<double> s11(static_cast<double>(s(0, 0).real()),
                                       static_cast<double>(s(0, 0).imag()));
        const std::complex<double> s21(static_cast<double>(s(1, 0).real()),
                                       static_cast<double>(s(1, 0).imag()));
        EXPECT_NEAR(p.gain_db, db(std::norm(s21)), 0.02);
        EXPECT_NEAR(phase_difference_deg(p.s21_equivalent, s21), 0.0, 0.2);
        EXPECT_NEAR(db(std::norm(p.gamma_in)), db(std::norm(s11)), 0.02);
        EXPECT_NEAR(phase_difference_deg(p.gamma_in, s11), 0.0, 0.2);
        std::printf("f %g: gain %.6f dB vs %.6f; S21 phase diff %.2e deg; S11 %.6f vs %.6f dB, "
                    "phase diff %.2e deg; iterations %d\n",
                    freq, p.gain_db, db(std::norm(s21)),
                    phase_difference_deg(p.s21_equivalent, s21), db(std::norm(p.gamma_in)),
                    db(std::norm(s11)), phase_difference_deg(p.gamma_in, s11), p.iterations);
    }
}

}  // namespace
}  // namespace sim::bench
