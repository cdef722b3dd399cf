// Transient analysis: runs to steady state agree with S-parameters and
// harmonic balance of the same circuit from 10 MHz to 40 GHz and into
// compression, and a step that cannot converge stops the run with everything
// up to it kept.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <fstream>
#include <regex>
#include <sstream>

#include "bench/dc_solver.h"
#include "bench/harmonic_balance.h"
#include "bench/sp_sweep.h"
#include "bench/transient.h"
#include "sim/bench/bench_fixture.h"

namespace sim::bench {
namespace {

using testing::example_copy;
using testing::plugin;
using testing::scratch_dir;

// A copy of the full example with one line of its text replaced.
std::string example_variant(const std::string& name, const std::string& line_pattern,
                            const std::string& replacement) {
    const auto target = scratch_dir() / name;
    if (!std::filesystem::exists(target)) {
        std::ifstream in(example_copy("fet_full.sim"));
        std::stringstream text;
        text << in.rdbuf();
        const std::string changed =
            std::regex_replace(text.str(), std::regex("\n" + line_pattern), "\n" + replacement);
        EXPECT_NE(changed, text.str()) << line_pattern;
        std::ofstream(target) << changed;
    }
    return target.string();
}

// The full example with tau = 0 (and the tests switch the delay branch off).
std::string undelayed_example() {
    return example_variant("fet_full_no_delay.sim", R"(tau = [0-9.eE+-]+)", "tau = 0");
}

// The full example with a dispersion capacitor of 1 pF instead of 2 mF.
// Under drive the DC drain voltage moves (the drain is fed through z0); the
// example's dispersion branch, 2 mF behind G, then settles over about a
// second, which harmonic balance takes as done and a transient of
// nanoseconds cannot reach. With 1 pF it settles within half a nanosecond
// and still passes the dispersion current at the drive's harmonics.
std::string fast_dispersion_example() {
    return example_variant("fet_full_fast_dispersion.sim", R"(Cdis = [0-9.eE+-]+)", "Cdis = 1e-9");
}

struct Bench {
    std::unique_ptr<Instance> instance;
    Circuit circuit;
    DcSolution dc;
    Bench(const std::string& file, const Fixture& fixture, bool delay_branch = false) {
        instance = std::make_unique<Instance>("T1");
        instance->set_file(file);
        instance->set("Simtype", 1.0);
        instance->set("Use_tauif", delay_branch ? 1.0 : 0.0);
        std::string error;
        EXPECT_TRUE(build_circuit(Device{plugin().definition, instance.get()}, fixture, circuit,
                                  error))
            << error;
        dc = solve_dc(circuit, initial_guess(fixture));
        EXPECT_TRUE(dc.converged) << dc.message;
    }
    // The post-analysis call releases the data the analyses loaded.
    ~Bench() {
        if (instance) call_post(*plugin().definition, *instance);
    }
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;
};

constexpr double kZ0 = 50.0;
const Fixture kBias{-0.3, 3.0, 25.0, true};

// The transient from the DC point with a sine of `pav_dbm` available at the
// gate, run for `periods` periods (at least 1 ns).
TranResult run_sine(const Bench& bench, double freq, double pav_dbm, double periods,
                    double reltol) {
    TranSettings ts;
    ts.stop_s = std::max(periods / freq, 1e-9 + 1.0 / freq);
    ts.z0 = kZ0;
    ts.reltol = reltol;
    GateDrive drive;
    drive.kind = GateDrive::Kind::kSine;
    drive.freq_hz = freq;
    drive.amplitude_v = emf_for_available_power(pav_dbm, kZ0);
    return run_transient(bench.circuit, bench.dc.v, bench.dc.ig, bench.dc.id, ts, drive);
}

// Harmonic k of a terminal waveform over the run's last period.
std::complex<double> last_period_harmonic(const TranResult& tr, double freq, int k,
                                          double TranSample::*quantity) {
    std::vector<double> t, y;
    for (const TranSample& s : tr.samples) {
        t.push_back(s.t);
        y.push_back(s.*quantity);
    }
    return harmonic_phasor(t, y, freq, k, t.back() - 1.0 / freq, 4096);
}

// Harmonic balance of the transient's fixture: z0 at every harmonic and at DC.
HbSettings hb_through_z0(const Bench& bench, double freq, int harmonics) {
    HbSettings hs;
    hs.freq_hz = freq;
    hs.harmonics = harmonics;
    hs.dc_feed_ohm = kZ0;
    hs.dc_emf_g = kBias.vg + bench.dc.ig * kZ0;
    hs.dc_emf_d = kBias.vd + bench.dc.id * kZ0;
    return hs;
}

double db_of(std::complex<double> ratio) { return 20.0 * std::log10(std::abs(ratio)); }
double degrees_of(std::complex<double> ratio) { return std::arg(ratio) * 180.0 / std::numbers::pi; }

// Small drive, 10 MHz to 40 GHz: the transient's gain from the gate EMF to the
// drain equals S21 of the same bias (a sine EMF A sin(wt) through z0 into a
// z0 load gives V_drain = S21 A / 2 at phase -90 degrees), and its drain-to-gate
// voltage ratio equals harmonic balance's, with the transit delay and the
// delay branch both on and both off. The unit elements that carry the
// capacitance currents must not show at any of these frequencies.
TEST(Transient, SmallDriveAgreesWithSParametersAndHarmonicBalance) {
    constexpr double kPavDbm = -30.0;
    const double freqs[] = {10e6, 100e6, 1e9, 5e9, 10e9, 20e9, 40e9};
    for (const bool delayed : {true, false}) {
        Bench bench(delayed ? example_copy("fet_full.sim") : undelayed_example(), kBias, delayed);
        for (const double freq : freqs) {
            SCOPED_TRACE((delayed ? "tau and the delay branch on, " : "no delay, ") +
                         std::to_string(freq / 1e9) + " GHz");
            SpPoint sp;
            std::string error;
            ASSERT_TRUE(sp_point(bench.circuit, bench.dc.v, freq, kZ0, false, sp, error)) << error;
            const std::complex<double> s21(static_cast<double>(sp.s(1, 0).real()),
                                           static_cast<double>(sp.s(1, 0).imag()));

            HarmonicBalance hb(bench.circuit, hb_through_z0(bench, freq, 3));
            ASSERT_TRUE(hb.prepare(error)) << error;
            const HbPoint p = hb.solve(kPavDbm, hb.state_from_dc(bench.dc.v));
            ASSERT_TRUE(p.converged) << p.message;
            const std::complex<double> hb_ratio = p.state.v(kDrain, 1) / p.state.v(kGate, 1);

            const TranResult tr = run_sine(bench, freq, kPavDbm, 3.0, 1e-5);
            ASSERT_TRUE(tr.completed) << tr.message;
            const std::complex<double> vd = last_period_harmonic(tr, freq, 1, &TranSample::vd);
            const std::complex<double> vg = last_period_harmonic(tr, freq, 1, &TranSample::vg);
            const std::complex<double> emf(0.0, -emf_for_available_power(kPavDbm, kZ0));
            const std::complex<double> s21_tran = 2.0 * vd / emf;

            const std::complex<double> vs_s21 = s21_tran / s21;
            const std::complex<double> vs_hb = (vd / vg) / hb_ratio;
            std::printf("%s %8.3g GHz: S21 %7.3f dB; transient - S21 %+.4f dB %+.3f deg; "
                        "- hb %+.4f dB %+.3f deg (%ld steps)\n",
                        delayed ? "delayed  " : "undelayed", freq / 1e9, db_of(s21), db_of(vs_s21),
                        degrees_of(vs_s21), db_of(vs_hb), degrees_of(vs_hb), tr.steps);
            EXPECT_LT(std::abs(db_of(vs_s21)), 0.05);
            EXPECT_LT(std::abs(degrees_of(vs_s21)), 0.5);
            EXPECT_LT(std::abs(db_of(vs_hb)), 0.05);
            EXPECT_LT(std::abs(degrees_of(vs_hb)), 0.5);
        }
    }
}

// Driven at least 3 dB into compression at 2 and 10 GHz: the drain voltage's
// harmonics 1 to 3 after settling are those of harmonic balance (same
// terminations: z0 at every frequency, DC fed through z0), each within 1 %,
// with the transit delay and the delay branch on.
TEST(Transient, CompressedHarmonicsMatchHarmonicBalance) {
    Bench bench(fast_dispersion_example(), kBias, true);
    for (const double freq : {2e9, 10e9}) {
        SCOPED_TRACE(std::to_string(freq / 1e9) + " GHz");
        const double pav_dbm = freq < 5e9 ? 5.0 : 7.0;
        HarmonicBalance hb(bench.circuit, hb_through_z0(bench, freq, 9));
        std::string error;
        ASSERT_TRUE(hb.prepare(error)) << error;
        const std::vector<HbPoint> sweep =
            hb.sweep({-20.0, -10.0, -4.0, 0.0, 3.0, pav_dbm}, hb.state_from_dc(bench.dc.v));
        const HbPoint& p = sweep.back();
        ASSERT_TRUE(p.converged) << p.message;
        const double compression = sweep.front().gain_db - p.gain_db;
        EXPECT_GT(compression, 3.0);

        const TranResult tr = run_sine(bench, freq, pav_dbm, 12.0, 1e-5);
        ASSERT_TRUE(tr.completed) << tr.message;
        for (int k = 1; k <= 3; ++k) {
            const double hb_k = std::abs(p.state.v(kDrain, k));
            const double tr_k = std::abs(last_period_harmonic(tr, freq, k, &TranSample::vd));
            std::printf("%5.1f GHz, %.1f dB compressed, harmonic %d of Vd: hb %.6g V, "
                        "transient %.6g V (%+.3f %%)\n",
                        freq / 1e9, compression, k, hb_k, tr_k, 100 * (tr_k - hb_k) / hb_k);
            EXPECT_LT(std::abs(tr_k - hb_k) / hb_k, 0.01) << "harmonic " << k;
        }
    }
}

// Steps down to the smallest the run takes (1e-18 s, with the charge terms
// C/h of the unit elements near the rounding of the conductances) complete
// and keep the DC point under a bias-only drive; a largest or first step
// below it is refused, naming the bound.
TEST(Transient, SmallestStepsCompleteAndSmallerAreRefused) {
    Bench bench(example_copy("fet_full.sim"), Fixture{-0.3, 3.0, 25.0, false});
    TranSettings ts;
    ts.stop_s = 1e-16;
    ts.max_step_s = ts.min_step_s;
    GateDrive drive;
    drive.kind = GateDrive::Kind::kSine;
    drive.freq_hz = 1e9;
    drive.amplitude_v = emf_for_available_power(0.0, kZ0);
    ASSERT_EQ(check_tran_settings(ts, drive), "");
    const TranResult tr = run_transient(bench.circuit, bench.dc.v, bench.dc.ig, bench.dc.id, ts, drive);
    ASSERT_TRUE(tr.completed) << tr.message;
    EXPECT_GE(tr.steps, 100);
    EXPECT_NEAR(tr.samples.back().vd, tr.samples.front().vd, 1e-9);

    for (const auto& [max_step, first_step] : {std::pair{1e-19, 0.0}, std::pair{0.0, 1e-19}}) {
        TranSettings refused = ts;
        refused.max_step_s = max_step;
        refused.first_step_s = first_step;
        EXPECT_NE(check_tran_settings(refused, drive).find("at least 1e-18 s"), std::string::npos)
            << max_step << " " << first_step;
    }
}

// A device that cannot be evaluated stops the run at once with the plugin's
// reason; nothing is claimed as completed.
TEST(Transient, DeviceFailureStopsWithReason) {
    const Fixture fixture{-0.3, 3.0, 25.0, true};
    Bench bench(example_copy("fet_full.sim"), fixture);
    bench.instance->set("N", -3.0);  // refused by every callback
    TranSettings ts;
    ts.stop_s = 1e-9;
    GateDrive drive;
    const TranResult tr = run_transient(bench.circuit, bench.dc.v, bench.dc.ig, bench.dc.id, ts, drive);
    EXPECT_FALSE(tr.completed);
    EXPECT_FALSE(tr.message.empty());
    std::printf("%s\n", tr.message.c_str());
}

}  // namespace
}  // namespace sim::bench
