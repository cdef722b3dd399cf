// Harmonic balance against things it must agree with: the small-signal
// two-port at small drive, energy conservation at every drive level, and its
// own handling of bad settings.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <sstream>
#include <vector>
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

// The small example with its drain-current column set to 0: a device that
// draws no drain current at all.
std::string currentless_example() {
    const auto target = testing::scratch_dir() / "fet_small8_no_ids.sim";
    std::ifstream in(example_copy("fet_small8.sim"));
    std::ofstream out(target);
    bool table = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("INTRINSIC", 0) == 0) table = true;
        else if (!line.empty() && std::isupper(static_cast<unsigned char>(line[0]))) table = false;
        if (table && !line.empty() && line[0] != '!' && line[0] != 'I') {
            std::istringstream row(line);
            std::vector<std::string> cells;
            for (std::string cell; row >> cell;) cells.push_back(cell);
            if (cells.size() >= 7) cells[6] = "0";  // Vgs Vds Cgs Cgd Cds Ri Ids ...
            line.clear();
            for (const std::string& c : cells) line += c + " ";
        }
        out << line << "\n";
    }
    return target.string();
}

struct SolvedBias {
    BenchDevice device;
    DcSolution dc;
    explicit SolvedBias(const Fixture& f, const std::string& file = example_copy("fet_full.sim"))
        : device(file, f) {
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

// A power sweep into compression, with a mismatched load at the fundamental
// and a reactive one at the second harmonic: every point converges, power is
// conserved (DC in + RF in = RF out over all harmonics + dissipated), the
// gain compresses and P1dB is found between its neighbours.
TEST(HarmonicBalance, SweepConservesEnergyAndCompresses) {
    const Fixture fixture{-0.3, 3.0, 25.0, false};
    SolvedBias bias(fixture);
    HbSettings settings;
    settings.freq_hz = 5e9;
    settings.zl = {{30.0, 10.0}, {0.0, 20.0}};
    HarmonicBalance hb(bias.device.circuit, settings);
    std::string error;
    ASSERT_TRUE(hb.prepare(error)) << error;
    std::vector<double> powers;
    for (double p = -20.0; p <= 16.0; p += 4.0) powers.push_back(p);
    const std::vector<HbPoint> points = hb.sweep(powers, hb.state_from_dc(bias.dc.v));
    ASSERT_EQ(points.size(), powers.size());
    double worst = 0.0;
    for (const HbPoint& p : points) {
        SCOPED_TRACE(p.pav_dbm);
        ASSERT_TRUE(p.converged) << p.message;
        EXPECT_LT(std::abs(p.energy_balance), 1e-6);
        worst = std::max(worst, std::abs(p.energy_balance));
        // The thermal node sees the model's own dissipation estimate: the
        // channel heats above ambient by Rth (250 K/W in the data file) times
        // the power the model feeds its thermal node.
        EXPECT_GT(p.channel_temp_c, fixture.ambient_c);
        EXPECT_GT(p.thermal_input_w, 0.0);
        EXPECT_NEAR(p.thermal_input_w, (p.channel_temp_c - fixture.ambient_c) / 250.0,
                    1e-6 * p.thermal_input_w);
        // The balance closes from the per-harmonic port powers alone.
        double net = p.pdc_w - p.dissipated_w;
        for (std::size_t k = 0; k < p.pout_w.size(); ++k) net += p.pin_harmonic_w[k] - p.pout_w[k];
        EXPECT_LT(std::abs(net), 1e-6 * p.pdc_w);
        std::printf("Pav %6.1f dBm: gain %7.3f dB  Pout %7.3f dBm  H2 %7.2f dBm  Id %.4f A  PAE "
                    "%5.1f %%  T %.2f C  balance %.1e  it %d\n",
                    p.pav_dbm, p.gain_db, 10 * std::log10(p.pout_w[0] / 1e-3),
                    10 * std::log10(p.pout_w[1] / 1e-3), p.id_dc, 100 * p.pae, p.channel_temp_c,
                    p.energy_balance, p.iterations);
    }
    std::printf("largest energy-balance error %.2e\n", worst);
    const CompressionPoint cp = find_p1db(points);
    ASSERT_TRUE(cp.found);
    EXPECT_GT(points.front().gain_db - points.back().gain_db, 1.0);
    EXPECT_GT(cp.pin_dbm, powers.front());
    EXPECT_LT(cp.pin_dbm, powers.back());
}

// Hard drive straight from the DC point: the first Newton steps would lift
// the gate junctions by volts, far past the diodes' knee, and the junction
// limit shortens them instead. The point converges to the answer the sweep
// reaches by small steps of the drive (where no step is limited), and the
// limited steps are rarely rejected: few more samplings of the period than
// iterations.
TEST(HarmonicBalance, HardDriveFromDcMatchesTheSweep) {
    const Fixture fixture{-0.3, 3.0, 25.0, true};
    SolvedBias bias(fixture);
    for (const int harmonics : {1, 7}) {
        SCOPED_TRACE(harmonics);
        HbSettings settings;
        settings.freq_hz = 2e9;
        settings.harmonics = harmonics;
        HarmonicBalance hb(bias.device.circuit, settings);
        std::string error;
        ASSERT_TRUE(hb.prepare(error)) << error;
        const long before = hb.evaluations_done();
        const HbPoint direct = hb.solve(20.0, hb.state_from_dc(bias.dc.v));
        const long evaluations = hb.evaluations_done() - before;
        ASSERT_TRUE(direct.converged) << direct.message;
        EXPECT_LE(evaluations, direct.iterations + 1 + direct.iterations / 4);
        std::vector<double> powers;
        for (double p = -10.0; p <= 20.0; p += 2.0) powers.push_back(p);
        const HbPoint swept = hb.sweep(powers, hb.state_from_dc(bias.dc.v)).back();
        ASSERT_TRUE(swept.converged) << swept.message;
        // Deep in compression: the gate diodes conduct at the peaks.
        EXPECT_GT(swept.ig_dc, 1e-4);
        EXPECT_NEAR(direct.pout_w[0], swept.pout_w[0], 1e-7 * swept.pout_w[0]);
        EXPECT_NEAR(direct.ig_dc, swept.ig_dc, 1e-7 * std::abs(swept.ig_dc));
        EXPECT_NEAR(direct.id_dc, swept.id_dc, 1e-7 * std::abs(swept.id_dc));
        EXPECT_LT(std::abs(direct.energy_balance), 1e-6);
    }
}

// A device that draws no drain current converges at every drive: its
// residual sits at the rounding floor of the network rather than below a
// tolerance scaled by a current it does not have. Without drain DC power
// the efficiencies are not numbers.
TEST(HarmonicBalance, DeviceWithoutDrainCurrentConverges) {
    const Fixture fixture{-0.5, 3.0, 25.0, true};
    SolvedBias bias(fixture, currentless_example());
    HbSettings settings;
    settings.freq_hz = 5e9;
    HarmonicBalance hb(bias.device.circuit, settings);
    std::string error;
    ASSERT_TRUE(hb.prepare(error)) << error;
    for (const HbPoint& p : hb.sweep({-20.0, -10.0, 0.0}, hb.state_from_dc(bias.dc.v))) {
        SCOPED_TRACE(p.pav_dbm);
        EXPECT_TRUE(p.converged) << p.message;
        EXPECT_LT(std::abs(p.id_dc), 1e-9);
        EXPECT_TRUE(std::isnan(p.pae) && std::isnan(p.drain_efficiency));
        EXPECT_LT(std::abs(p.energy_balance), 1e-6);
    }
}

// A shorted load (0 ohm, which the options allow) holds the drain terminal
// at 0 V at that harmonic: the point converges, the short takes no power, and
// the drain current's harmonic is the device's own terminal current, which a
// tiny resistance in place of the short approaches.
TEST(HarmonicBalance, ShortedLoadHarmonicsConverge) {
    const Fixture fixture{-0.3, 3.0, 25.0, true};
    SolvedBias bias(fixture);
    std::string error;
    auto solve = [&](std::complex<double> z2) {
        HbSettings settings;
        settings.freq_hz = 5e9;
        settings.zl = {{50.0, 0.0}, z2};
        HarmonicBalance hb(bias.device.circuit, settings);
        EXPECT_TRUE(hb.prepare(error)) << error;
        return hb.sweep({-10.0, 5.0}, hb.state_from_dc(bias.dc.v)).back();
    };
    const HbPoint shorted = solve(0.0);
    ASSERT_TRUE(shorted.converged) << shorted.message;
    EXPECT_EQ(shorted.pout_w[1], 0.0);
    EXPECT_EQ(std::abs(shorted.state.v(kDrain, 2)), 0.0);
    EXPECT_LT(std::abs(shorted.energy_balance), 1e-6);
    const HbPoint nearly = solve(1e-4);
    ASSERT_TRUE(nearly.converged) << nearly.message;
    const std::complex<double> i_short = shorted.state.terminal_current(1, 2);
    const std::complex<double> i_near = nearly.state.terminal_current(1, 2);
    EXPECT_GT(std::abs(i_short), 1e-4);
    EXPECT_LT(std::abs(i_short - i_near), 1e-3 * std::abs(i_short));
}

// Settings a harmonic-balance run cannot use are refused with a reason.
TEST(HarmonicBalance, RefusesBadSettings) {
    struct Case {
        const char* what;
        HbSettings settings;
    };
    std::vector<Case> cases;
    cases.push_back({"no harmonics", {}});
    cases.back().settings.harmonics = 0;
    cases.push_back({"zero frequency", {}});
    cases.back().settings.freq_hz = 0.0;
    cases.push_back({"negative load resistance", {}});
    cases.back().settings.zl = {{-5.0, 0.0}};
    cases.push_back({"source without resistance", {}});
    cases.back().settings.zs = {{0.0, 10.0}};
    cases.push_back({"too few samples", {}});
    cases.back().settings.samples = 8;
    for (const Case& c : cases) EXPECT_FALSE(check_hb_settings(c.settings).empty()) << c.what;
    EXPECT_TRUE(check_hb_settings(HbSettings{}).empty());
}

}  // namespace
}  // namespace sim::bench
