// DC sweeps of the terminal voltages: every point solved in the fixture,
// starting from its neighbour's solution; a point that fails is kept with
// its message and the sweep goes on.
#pragma once

#include <string>
#include <vector>

#include "bench/operating_point.h"

namespace sim::bench {

struct DcPoint {
    double vg = 0.0;
    double vd = 0.0;
    bool solved = false;
    std::string message;  // why the point failed
    OperatingPoint op;
    // How far the solved point lies outside the data file's tables (the
    // CSV cell, bench/data_range.h), empty inside; set by the command.
    std::string extrapolated;
};

struct DcSweep {
    std::vector<DcPoint> points;  // in sweep order
    int failures = 0;
    long newton_iterations = 0;  // over the solved points (their final runs)
    long evaluations = 0;        // device evaluations of the solves, all points
    long factorizations = 0;     // LU factorizations of the solves, all points
};

// Sweeps every (vg, vd) pair; the outer loop runs over vg unless
// `outer_is_vd`. The first point of each row starts from the first point of
// the row before, every other point from the point before it.
DcSweep run_dc_sweep(const Circuit& circuit, const std::vector<double>& vg,
                     const std::vector<double>& vd, bool outer_is_vd,
                     const SolverOptions& options = {});

}  // namespace sim::bench
