// The operating-point elements a modeller reads (gm, gds, Cgs, Cgd, Cds, Ri,
// Rgd, tau, G), taken from what the plugin stamps at the solved bias. Which
// interpolant produced each, the plugin says (bench/data_range.h).
#pragma once

#include <string>

#include "bench/circuit.h"
#include "bench/dc_solver.h"

namespace sim::bench {

// SI units: S, F, ohm, s.
struct IntrinsicElements {
    double gm = 0.0;
    double gds = 0.0;  // includes the breakdown conductance
    double cgs = 0.0;
    double cgd = 0.0;
    double cds = 0.0;
    double ri = 0.0;
    double rgd = 0.0;
    double tau = 0.0;  // delay of the transconductance (includes Tauif with the delay branch)
    double g = 0.0;    // dispersion conductance
};

// Frequency at which the elements are read from the AC stamps; every element
// read is frequency-independent in the stamps, only the phase of the delayed
// transconductance needs omega > 0.
constexpr double kElementReadFrequencyHz = 1e9;

// Reads the elements from the AC callback's admittance matrix at the solved
// node voltages (entries the linear network never touches).
bool extract_elements(const Circuit& circuit, const NodeVoltages& v, IntrinsicElements& out,
                      std::string& error);

// Everything `op` shows.
struct OperatingPoint {
    DcSolution solution;
    IntrinsicElements elements;
    double channel_temperature_c = 0.0;   // V(0)
    double dissipated_power_w = 0.0;      // Vg·Ig + Vd·Id at the terminals
    double vgs_intrinsic = 0.0;           // V(5) - V(7)
    double vds_intrinsic = 0.0;           // V(6) - V(7)
};

bool compute_operating_point(const Circuit& circuit, const NodeVoltages& guess,
                             OperatingPoint& op, std::string& error,
                             const SolverOptions& options = {});

// The same with a solver kept over a sweep (solving `circuit` as it is now).
bool compute_operating_point(DcSolver& solver, const Circuit& circuit, const NodeVoltages& guess,
                             OperatingPoint& op, std::string& error);

}  // namespace sim::bench
