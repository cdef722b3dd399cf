// The DC solve allocates nothing per Newton iteration: a solve that takes
// more iterations makes exactly as many heap calls as one that takes fewer.
// The plugin's own allocations are counted too.
#include <gtest/gtest.h>

#include <cstddef>

#include "bench/dc_solver.h"
#include "bench_fixture.h"

#include "heap_counting.h"

namespace sim::bench::testing {
namespace {

struct CountedSolve {
    DcSolution solution;
    long heap_calls = 0;
};

CountedSolve counted_solve(const Circuit& circuit, const NodeVoltages& start) {
    CountedSolve c;
    g_heap_calls = 0;
    g_counting = true;
    c.solution = solve_dc(circuit, start);
    g_counting = false;
    c.heap_calls = g_heap_calls;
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

}  // namespace
}  // namespace sim::bench::testing
