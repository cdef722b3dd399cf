// The DC, harmonic-balance and transient solves allocate nothing per Newton
// iteration:
// a solve that takes more iterations makes exactly as many heap calls as one
// that takes fewer. The plugin's own allocations are counted too.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "bench/dc_solver.h"
#include "bench/harmonic_balance.h"
#include "bench/transient.h"
#include "bench_fixture.h"

#include "heap_counting.h"

namespace sim::bench::testing {
namespace {

// Heap calls made while `work` runs.
template <typename Work>
long heap_calls_of(Work&& work) {
    g_heap_calls = 0;
    g_counting = true;
    work();
    g_counting = false;
    return g_heap_calls;
}

struct CountedSolve {
    DcSolution solution;
    long heap_calls = 0;
};

CountedSolve counted_solve(const Circuit& circuit, const NodeVoltages& start) {
    CountedSolve c;
    c.heap_calls = heap_calls_of([&] { c.solution = solve_dc(circuit, start); });
    return c;
}

TEST(DcSolve, NewtonIterationsAllocateNothing) {
    if (!kHeapCounting) GTEST_SKIP() << "AddressSanitizer owns malloc";
    const Fixture fixture{-0.3, 3.0, 25.0, false};
    BenchDevice dev(example_copy("fet_full.sim"), fixture);
    const DcSolution warm = solve_dc(dev.circuit, initial_guess(fixture));
    ASSERT_TRUE(warm.converged) << warm.message;
    const CountedSolve cold = counted_solve(dev.circuit, initial_guess(fixture));
    const CountedSolve near = counted_solve(dev.circuit, warm.v);
    ASSERT_TRUE(cold.solution.converged && near.solution.converged);
    ASSERT_GT(cold.solution.iterations, near.solution.iterations);
    ASSERT_GT(cold.solution.evaluations, near.solution.evaluations);
    EXPECT_EQ(cold.heap_calls, near.heap_calls)
        << cold.solution.iterations << " against " << near.solution.iterations << " iterations";
}

struct CountedHbSolve {
    HbPoint point;
    long heap_calls = 0;
    long device_calls = 0;
    long evaluations = 0;
};

CountedHbSolve counted_hb_solve(HarmonicBalance& hb, double pav_dbm, const HbState& start) {
    CountedHbSolve c;
    const long calls_before = hb.device_calls();
    const long evaluations_before = hb.evaluations_done();
    c.heap_calls = heap_calls_of([&] { c.point = hb.solve(pav_dbm, start); });
    c.device_calls = hb.device_calls() - calls_before;
    c.evaluations = hb.evaluations_done() - evaluations_before;
    return c;
}

// From a far and a near neighbour's solution, with and without self-heating
// (the thermal column by difference), with the dense LU (K = 2) and with
// GMRES on a reused LU (K = 15). Each evaluation calls the device once per
// time sample when the temperature is held.
TEST(HbSolve, NewtonIterationsAllocateNothing) {
    if (!kHeapCounting) GTEST_SKIP() << "AddressSanitizer owns malloc";
    struct Case {
        bool isothermal;
        int harmonics;
    };
    for (const Case c : {Case{true, 2}, Case{false, 2}, Case{true, 15}, Case{false, 15}}) {
        const bool isothermal = c.isothermal;
        SCOPED_TRACE((isothermal ? "isothermal, K = " : "self-heating, K = ") +
                     std::to_string(c.harmonics));
        const Fixture fixture{-0.3, 3.0, 25.0, isothermal};
        BenchDevice dev(example_copy("fet_full.sim"), fixture);
        const DcSolution dc = solve_dc(dev.circuit, initial_guess(fixture));
        ASSERT_TRUE(dc.converged) << dc.message;
        HbSettings settings;
        settings.freq_hz = 2e9;
        settings.harmonics = c.harmonics;
        HarmonicBalance hb(dev.circuit, settings);
        std::string error;
        ASSERT_TRUE(hb.prepare(error)) << error;
        const HbState dc_state = hb.state_from_dc(dc.v);
        const HbPoint far = hb.solve(-10.0, dc_state);
        const HbPoint neighbour = hb.solve(9.5, dc_state);
        ASSERT_TRUE(far.converged && neighbour.converged) << far.message << neighbour.message;
        const CountedHbSolve cold = counted_hb_solve(hb, 10.0, far.state);
        const CountedHbSolve near = counted_hb_solve(hb, 10.0, neighbour.state);
        ASSERT_TRUE(cold.point.converged && near.point.converged);
        ASSERT_GT(cold.point.iterations, near.point.iterations);
        EXPECT_EQ(cold.heap_calls, near.heap_calls)
            << cold.point.iterations << " against " << near.point.iterations << " iterations";
        if (isothermal) {
            EXPECT_EQ(cold.device_calls, hb.samples() * cold.evaluations);
        }
    }
}

struct CountedTransient {
    TranResult result;
    long heap_calls = 0;
};

CountedTransient counted_transient(const Circuit& circuit, const DcSolution& dc, double stop_s) {
    TranSettings settings;
    settings.stop_s = stop_s;
    GateDrive drive;
    drive.kind = GateDrive::Kind::kSine;
    drive.freq_hz = 5e9;
    drive.amplitude_v = emf_for_available_power(10.0, settings.z0);  // into compression
    CountedTransient c;
    c.heap_calls = heap_calls_of(
        [&] { c.result = run_transient(circuit, dc.v, dc.ig, dc.id, settings, drive); });
    return c;
}

// A run of three times the length takes thousands more Newton iterations
// (with the delayed transconductance, whose control history is read at
// every iteration, and self-heating); its heap calls may grow only by the
// doublings of the lists of samples and of the delayed control's history.
TEST(TranSolve, NewtonIterationsAllocateNothing) {
    if (!kHeapCounting) GTEST_SKIP() << "AddressSanitizer owns malloc";
    const Fixture fixture{-0.3, 3.0, 25.0, false};
    BenchDevice dev(example_copy("fet_full.sim"), fixture);
    dev.instance->set("Use_tauif", 1.0);
    const DcSolution dc = solve_dc(dev.circuit, initial_guess(fixture));
    ASSERT_TRUE(dc.converged) << dc.message;
    const CountedTransient short_run = counted_transient(dev.circuit, dc, 0.4e-9);
    const CountedTransient long_run = counted_transient(dev.circuit, dc, 1.2e-9);
    ASSERT_TRUE(short_run.result.completed && long_run.result.completed)
        << short_run.result.message << long_run.result.message;
    ASSERT_GT(long_run.result.newton_iterations, short_run.result.newton_iterations + 1000);
    // Two lists, each doubling at most twice from the short run's length to
    // three times it.
    constexpr long kListGrowth = 2 * 2;
    EXPECT_LE(long_run.heap_calls - short_run.heap_calls, kListGrowth)
        << short_run.result.newton_iterations << " against " << long_run.result.newton_iterations
        << " iterations";
}

}  // namespace
}  // namespace sim::bench::testing
