/*
 * Passes one evaluated device's quantities to the host through an entry function that each caller
 * hands in, so the same loops serve harmonic balance and transient. Node entries follow the fixed
 * kNodeStampOrder table. The matrices go row by row over kNodes by kNodes. Noise sources go as
 * four entries each. No function takes back entries the host has already accepted.
 */
#include "stamp/device_stamps.h"

namespace velka {
namespace {

// One node entry: which node, and whether it receives the device's current
// and charge at that node (otherwise 0 is passed).
struct NodeStamp {
    // Index into the NodeCurrents and NodeCharges arrays, and also the node number handed to the
    // host.
    int node;
    bool current;
    bool charge;
};

// The order the host expects. Only the thermal nodes and the intrinsic drain
// and source carry both; the sense nodes carry only their charge.
constexpr NodeStamp kNodeStampOrder[kNodes] = {
    {node::kThermal, true, true},
    {node::kTemperatureRef, true, true},
    {node::kGate, false, false},
    {node::kDrain, false, false},
    {node::kSource, false, false},
    {node::kGateInner, true, false},
    {node::kDrainInner, true, false},
    {node::kIntrinsicGate, true, false},
    {node::kCgsCurrent, true, false},
    {node::kCgdCurrent, true, false},
    {node::kCdsCurrent, true, false},
    {node::kIntrinsicDrain, true, true},
    {node::kIntrinsicSource, true, true},
    {node::kRiEnd, true, false},
    {node::kSenseCgs, false, true},
    {node::kSenseCgd, false, true},
    {node::kSenseCds, false, true},
    {node::kDispersion, true, false},
    {node::kRgdEnd, true, false},
    {node::kDelay, true, false},
    {node::kSourceInner, true, false},
};

}  // namespace

bool stamp_node_currents(NodeEntryFn add, HostInstance* inst, const NodeCurrents& currents,
                         const NodeCharges& charges) {
    for (const NodeStamp& s : kNodeStampOrder) {
        // A switched-off quantity is still sent as 0.0 rather than skipped, so the host gets one
        // call per table entry, kNodes calls in all when none is refused.
        const double current = s.current ? currents.I[s.node] : 0.0;
        const double charge = s.charge ? charges.Q[s.node] : 0.0;
        if (add(inst, s.node, current, charge) == 0) return false;
    }
    return true;
}

bool stamp_derivative_matrix(DerivativeEntryFn add, HostInstance* inst, const DerivativeMatrix& matrix) {
    for (int r = 0; r < kNodes; ++r) {
        for (int c = 0; c < kNodes; ++c) {
            // Row-major: entry (r, c) sits at kNodes * r + c, so with 21 nodes row 1, column 2 is
            // element 23.
            const DerivativeEntry& e = matrix.e[kNodes * r + c];
            // g goes as dI/dV and cap as dQ/dV, in the same (row, column) order as the loops.
            if (add(inst, r, c, e.g, e.cap) == 0) return false;
        }
    }
    return true;
}

bool stamp_admittance_matrix(MatrixEntryFn add, HostInstance* inst, const AdmittanceMatrix& y) {
    for (int r = 0; r < kNodes; ++r) {
        for (int c = 0; c < kNodes; ++c) {
            // Same row-major layout as the derivative matrix; the complex value is split into its
            // real and imaginary parts.
            const std::complex<double>& v = y.y[kNodes * r + c];
            if (add(inst, r, c, v.real(), v.imag()) == 0) return false;
        }
    }
    return true;
}

bool stamp_noise_sources(MatrixEntryFn add, HostInstance* inst, const NoiseSources& sources) {
    // With a count of 0 nothing is sent and the result is true.
    for (int k = 0; k < sources.count; ++k) {
        const NoiseSource& s = sources.source[k];
        const double d = s.density;
        // The density is real, so each imaginary part is 0. The && chain stops at the first
        // refusal, leaving this source partly stamped and earlier sources in place. Example:
        // density 2 between a and b adds 2 on both diagonals and -2 on both cross entries.
        const bool ok = add(inst, s.a, s.a, d, 0.0) != 0 && add(inst, s.b, s.b, d, 0.0) != 0 &&
                        add(inst, s.a, s.b, -d, 0.0) != 0 && add(inst, s.b, s.a, -d, 0.0) != 0;
        if (!ok) return false;
    }
    return true;
}

}  // namespace velka
