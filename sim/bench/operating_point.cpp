#include "bench/operating_point.h"

#include <cmath>
#include <numbers>

namespace sim::bench {

bool extract_elements(const Circuit& circuit, const NodeVoltages& v, IntrinsicElements& out,
                      std::string& error) {
    NodalNetwork network;
    if (!small_signal_network(circuit, v, kElementReadFrequencyHz, false, network, error))
        return false;
    const double omega = 2.0 * std::numbers::pi * kElementReadFrequencyHz;
    const auto entry = [&](int r, int c) {
        const Complex y = network.y(r, c);
        return std::complex<double>(static_cast<double>(y.real()), static_cast<double>(y.imag()));
    };
    // The delayed transconductance from V(5) - V(16) to the drain current:
    // entry (6,16) is -gm·exp(-j·omega·tau).
    // gm keeps its sign (that of the real part, the delay turning the phase by
    // far less than a quarter period at the read frequency), and tau is read
    // from the phase of y / sign(gm), which stays within a quarter period and
    // so never jumps by half a period when gm is negative.
    const std::complex<double> gm_delayed = -entry(kIntDrain, kDelay);
    const double gm_sign = gm_delayed.real() < 0.0 ? -1.0 : 1.0;
    out.gm = gm_sign * std::abs(gm_delayed);
    out.tau = out.gm != 0.0 ? -std::arg(gm_sign * gm_delayed) / omega : 0.0;
    // Output conductance: (7,6) is -(gds + breakdown) - j·omega·Cds at DC.
    out.gds = -entry(kIntSource, kIntDrain).real();
    out.cds = -entry(kIntSource, kIntDrain).imag() / omega;
    // Capacitances against the intrinsic gate in the rows of their return nodes.
    out.cgs = -entry(kRiEnd, kIntGate).imag() / omega;
    out.cgd = -entry(kRgdEnd, kIntGate).imag() / omega;
    // Resistances and G from their off-diagonal conductances.
    const double g_ri = -entry(kIntSource, kRiEnd).real();
    const double g_rgd = -entry(kIntDrain, kRgdEnd).real();
    out.ri = g_ri != 0.0 ? 1.0 / g_ri : HUGE_VAL;
    out.rgd = g_rgd != 0.0 ? 1.0 / g_rgd : HUGE_VAL;
    out.g = -entry(kIntDrain, kDispersion).real();
    return true;
}

bool compute_operating_point(const Circuit& circuit, const NodeVoltages& guess,
                             OperatingPoint& op, std::string& error,
                             const SolverOptions& options) {
    DcSolver solver(circuit, options);
    return compute_operating_point(solver, circuit, guess, op, error);
}

bool compute_operating_point(DcSolver& solver, const Circuit& circuit, const NodeVoltages& guess,
                             OperatingPoint& op, std::string& error) {
    op.solution = solver.solve(guess);
    if (!op.solution.converged) {
        error = op.solution.message;
        return false;
    }
    const NodeVoltages& v = op.solution.v;
    op.channel_temperature_c = v[kThermal];
    op.dissipated_power_w = v[kGate] * op.solution.ig + v[kDrain] * op.solution.id;
    op.vgs_intrinsic = v[kIntGate] - v[kIntSource];
    op.vds_intrinsic = v[kIntDrain] - v[kIntSource];
    return extract_elements(circuit, v, op.elements, error);
}

}  // namespace sim::bench
