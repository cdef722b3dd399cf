#include "bench/dc_sweep.h"

namespace sim::bench {

DcSweep run_dc_sweep(const Circuit& circuit, const std::vector<double>& vg,
                     const std::vector<double>& vd, bool outer_is_vd,
                     const SolverOptions& options) {
    DcSweep sweep;
    const std::vector<double>& outer = outer_is_vd ? vd : vg;
    const std::vector<double>& inner = outer_is_vd ? vg : vd;
    Circuit point_circuit = circuit;
    bool have_row_start = false;
    NodeVoltages row_start{};
    for (const double o : outer) {
        bool have_neighbour = have_row_start;
        NodeVoltages neighbour = row_start;
        for (std::size_t i = 0; i < inner.size(); ++i) {
            DcPoint point;
            point.vg = outer_is_vd ? inner[i] : o;
            point.vd = outer_is_vd ? o : inner[i];
            point_circuit.fixture.vg = point.vg;
            point_circuit.fixture.vd = point.vd;
            const NodeVoltages guess =
                have_neighbour ? neighbour : initial_guess(point_circuit.fixture);
            point.solved = compute_operating_point(point_circuit, guess, point.op, point.message, options);
            if (point.solved) {
                sweep.newton_iterations += point.op.solution.iterations;
                neighbour = point.op.solution.v;
                have_neighbour = true;
                if (i == 0) {
                    row_start = neighbour;
                    have_row_start = true;
                }
            } else {
                ++sweep.failures;
            }
            sweep.points.push_back(std::move(point));
        }
    }
    return sweep;
}

}  // namespace sim::bench
