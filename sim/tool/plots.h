// The bench's standard plots of a DC sweep and of an S-parameter sweep. A
// missing gnuplot or a failed plot is reported on standard error and never
// fails the analysis.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "bench/dc_sweep.h"
#include "bench/sp_sweep.h"

namespace sim::tool {

void plot_dc_sweep(const std::string& dir, const bench::DcSweep& sweep);

// A family of curves along one swept voltage is drawn when that voltage has
// at least this many points, or more than the other.
inline constexpr std::size_t kLeastPointsOfACurve = 8;

// Is a family along an axis of `along` points, one curve per value of an
// axis of `across` points, worth drawing?
bool family_fits(std::size_t along, std::size_t across);

// At most `most` of the sorted keys, evenly spaced: every k-th from the
// first, k the smallest stride that leaves at most `most`.
std::vector<double> evenly_thinned(const std::vector<double>& keys, std::size_t most);

void plot_sp_sweep(const std::string& dir, const std::vector<bench::SpPoint>& points,
                   const bench::TransitFrequencies& transit, const std::string& bias_label);

}  // namespace sim::tool
