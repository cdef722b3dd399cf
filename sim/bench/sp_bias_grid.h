// S-parameters over a grid of terminal biases: every bias solved as in a DC
// sweep (each from its neighbour), then swept in frequency.
#pragma once

#include <string>
#include <vector>

#include "bench/dc_sweep.h"
#include "bench/sp_sweep.h"

namespace sim::bench {

struct SpBiasPoint {
    DcPoint dc;
    SpSweep sweep;
};

// Vg slowest. False with a message naming the first bias that fails.
bool run_sp_bias_grid(const Circuit& circuit, const std::vector<double>& vg,
                      const std::vector<double>& vd, const std::vector<double>& freq_hz,
                      double z0, bool with_noise, std::vector<SpBiasPoint>& out,
                      std::string& error);

}  // namespace sim::bench
