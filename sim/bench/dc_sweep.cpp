#include "bench/dc_sweep.h"

namespace sim::bench {

namespace {

// Start of the next point along a row: the last solution, or, once two
// points of the row are solved, the straight line through them carried one
// step on (the steps of a sweep are equal), which leaves Newton an error of
// second order in the step instead of first.
NodeVoltages next_guess(const NodeVoltages& last, const NodeVoltages* before_last) {
    if (!before_last) return last;
    NodeVoltages guess;
    for (int n = 0; n < kNodeCount; ++n) guess[n] = 2.0 * last[n] - (*before_last)[n];
    return guess;
}

}  // namespace

DcSweep run_dc_sweep(const Circuit& circuit, const std::vector<double>& vg,
                     const std::vector<double>& vd, bool outer_is_vd,
                     const SolverOptions& options) {
    DcSweep sweep;
    const std::vector<double>& outer = outer_is_vd ? vd : vg;
    const std::vector<double>& inner = outer_is_vd ? vg : vd;
    Circuit point_circuit = circuit;
    DcSolver solver(point_circuit, options);
    sweep.points.reserve(outer.size() * inner.size());
    bool have_row_start = false;
    NodeVoltages row_start{};
    for (const double o : outer) {
        bool have_neighbour = have_row_start;
        bool have_two = false;  // two solved points in a row along this sweep line
        NodeVoltages neighbour = row_start;
        NodeVoltages before_neighbour{};
        for (std::size_t i = 0; i < inner.size(); ++i) {
            DcPoint point;
            point.vg = outer_is_vd ? inner[i] : o;
            point.vd = outer_is_vd ? o : inner[i];
            point_circuit.fixture.vg = point.vg;
            point_circuit.fixture.vd = point.vd;
            const NodeVoltages guess =
                have_neighbour ? next_guess(neighbour, have_two ? &before_neighbour : nullptr)
                               : initial_guess(point_circuit.fixture);
            point.solved = compute_operating_point(solver, point_circuit, guess, point.op, point.message);
            sweep.evaluations += point.op.solution.evaluations;
            sweep.factorizations += point.op.solution.factorizations;
            if (point.solved) {
                sweep.newton_iterations += point.op.solution.iterations;
                have_two = have_neighbour && i > 0;
                before_neighbour = neighbour;
                neighbour = point.op.solution.v;
                have_neighbour = true;
                if (i == 0) {
                    row_start = neighbour;
                    have_row_start = true;
                }
            } else {
                have_two = false;
                ++sweep.failures;
            }
            sweep.points.push_back(std::move(point));
        }
    }
    return sweep;
}

}  // namespace sim::bench
