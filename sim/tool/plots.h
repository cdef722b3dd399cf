// The bench's standard plots of a DC sweep and of an S-parameter sweep. A
// missing gnuplot or a failed plot is reported on standard error and never
// fails the analysis.
#pragma once

#include <string>
#include <vector>

#include "bench/dc_sweep.h"
#include "bench/sp_sweep.h"

namespace sim::tool {

void plot_dc_sweep(const std::string& dir, const bench::DcSweep& sweep);

void plot_sp_sweep(const std::string& dir, const std::vector<bench::SpPoint>& points,
                   const bench::TransitFrequencies& transit, const std::string& bias_label);

}  // namespace sim::tool
