/*
 * Solves every grid bias in one DC sweep, then runs a frequency sweep at each solved operating
 * point and pairs the DC result with its S-parameter sweep. It stops at the first bias that is
 * unsolved or whose sweep fails, naming that bias in the message.
 */
#include "bench/sp_bias_grid.h"

#include <cstdio>

namespace sim::bench {

bool run_sp_bias_grid(const Circuit& circuit, const std::vector<double>& vg,
                      const std::vector<double>& vd, const std::vector<double>& freq_hz,
                      double z0, bool with_noise, std::vector<SpBiasPoint>& out,
                      std::string& error) {
    out.clear();
    DcSweep dc = run_dc_sweep(circuit, vg, vd, false);
    // One copy is reused for every point; only the fixture's vg and vd change, so every other
    // setting comes from the caller's circuit.
    Circuit point_circuit = circuit;
    for (DcPoint& point : dc.points) {
        char bias[80];
        std::snprintf(bias, sizeof bias, "Vg = %g V, Vd = %g V", point.vg, point.vd);
        if (!point.solved) {
            error = std::string("the bias ") + bias + " was not solved: " + point.message;
            return false;
        }
        point_circuit.fixture.vg = point.vg;
        point_circuit.fixture.vd = point.vd;
        SpBiasPoint p;
        std::string why;
        if (!run_sp_sweep(point_circuit, point.op.solution.v, freq_hz, z0, with_noise, p.sweep,
                          why)) {
            error = std::string("S-parameters at ") + bias + ": " + why;
            return false;
        }
        p.dc = std::move(point);
        out.push_back(std::move(p));
    }
    return true;
}

}  // namespace sim::bench
