// Transient analysis: a long run to steady state agrees with harmonic
// balance of the same circuit, and a step that cannot converge stops the run
// with everything up to it kept.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <regex>
#include <sstream>

#include "bench/dc_solver.h"
#include "bench/harmonic_balance.h"
#include "bench/transient.h"
#include "sim/bench/bench_fixture.h"

namespace sim::bench {
namespace {

using testing::example_copy;
using testing::plugin;
using testing::scratch_dir;

// The full example without the transit delay (the transient callback
// controls the drain current by the present Vgs, harmonic balance by the
// delayed one; with tau = 0 and no delay branch both see the same device).
std::string undelayed_example() {
    const auto target = scratch_dir() / "fet_full_no_delay.sim";
    if (!std::filesystem::exists(target)) {
        std::ifstream in(example_copy("fet_full.sim"));
        std::stringstream text;
        text << in.rdbuf();
        const std::string changed =
            std::regex_replace(text.str(), std::regex(R"(\ntau = [0-9.eE+-]+)"), "\ntau = 0");
        EXPECT_NE(changed, text.str());
        std::ofstream(target) << changed;
    }
    return target.string();
}

struct Bench {
    std::unique_ptr<Instance> instance;
    Circuit circuit;
    DcSolution dc;
    Bench(const std::string& file, const Fixture& fixture) {
        instance = std::make_unique<Instance>("T1");
        instance->set_file(file);
        instance->set("Simtype", 1.0);
        instance->set("Use_tauif", 0.0);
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

// Driven into compression, the drain current's fundamental and second
// harmonic after settling equal those of harmonic balance (same terminations:
// z0 at every frequency, DC fed through z0). The frequency is kept low: the
// transient callback joins nodes 18-20 to the intrinsic nodes with 1 pF and
// 1 pH (1 F and 1 H in the AC network), which adds about 1 pF in series
// paths gate-drain, gate-Ri and drain-source; at 200 MHz that alone moves
// the fundamental by about 10 %.
TEST(Transient, SettledDrainCurrentMatchesHarmonicBalance) {
    const Fixture fixture{-0.3, 3.0, 25.0, true};
    Bench bench(undelayed_example(), fixture);
    constexpr double kFreq = 20e6;
    constexpr double kPavDbm = 8.0;  // about 3 dB into compression
    constexpr double kZ0 = 50.0;

    HbSettings hs;
    hs.freq_hz = kFreq;
    hs.harmonics = 9;
    hs.dc_feed_ohm = kZ0;
    hs.dc_emf_g = fixture.vg + bench.dc.ig * kZ0;
    hs.dc_emf_d = fixture.vd + bench.dc.id * kZ0;
    HarmonicBalance hb(bench.circuit, hs);
    std::string error;
    ASSERT_TRUE(hb.prepare(error)) << error;
    const std::vector<HbPoint> sweep =
        hb.sweep({-10.0, -4.0, 0.0, 4.0, kPavDbm}, hb.state_from_dc(bench.dc.v));
    const HbPoint& p = sweep.back();
    ASSERT_TRUE(p.converged) << p.message;

    TranSettings ts;
    ts.stop_s = 12.0 / kFreq;
    ts.z0 = kZ0;
    ts.reltol = 1e-5;
    GateDrive drive;
    drive.kind = GateDrive::Kind::kSine;
    drive.freq_hz = kFreq;
    drive.amplitude_v = emf_for_available_power(kPavDbm, kZ0);
    const TranResult tr = run_transient(bench.circuit, bench.dc.v, bench.dc.ig, bench.dc.id, ts, drive);
    ASSERT_TRUE(tr.completed) << tr.message;
    std::vector<double> t, id;
    for (const TranSample& s : tr.samples) {
        t.push_back(s.t);
        id.push_back(s.id);
    }
    const double last_period = ts.stop_s - 1.0 / kFreq;
    for (int k : {1, 2}) {
        const std::complex<double> hb_id = -p.state.v(kDrain, k) / kZ0;
        const std::complex<double> tr_id = harmonic_phasor(t, id, kFreq, k, last_period, 4096);
        const double deviation = std::abs(tr_id) / std::abs(hb_id) - 1.0;
        std::printf("harmonic %d of Id: HB %.6g A, transient %.6g A, deviation %.3g %% "
                    "(%ld steps, %ld rejected)\n",
                    k, std::abs(hb_id), std::abs(tr_id), 100 * deviation, tr.steps, tr.rejected);
        EXPECT_LT(std::abs(deviation), 0.01) << "harmonic " << k;
    }
    EXPECT_GT(sweep.front().gain_db - p.gain_db, 1.0);  // really compressed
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
