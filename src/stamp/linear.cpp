// Linear analysis: the bias-independent part of the equivalent circuit as
// complex admittances at one angular frequency. The AC analysis stamps the
// same network through stamp_linear_network.
#include <complex>

#include "host/callbacks.h"
#include "host/instance_params.h"
#include "host/model_set_registry.h"
#include "stamp/equivalent_circuit.h"
#include "stamp/scaling.h"
#include "support/diagnostics.h"

namespace {

using Complex = std::complex<double>;

// An extrinsic inductance L scaled by f: the impedance f * (1e-6 + j omega L).
Complex inductance_admittance(double factor, double inductance, double omega) {
    // Example: factor 1, L = 1 nH, omega = 6.283e9 give X = 6.283 ohm and an admittance near
    // (2.5e-8, -0.159) S. For a nonzero factor the 1e-6 ohm series part keeps the result finite at
    // omega = 0.
    return admittance_of_impedance(factor * kInductorSeriesResistance,
                                   factor * inductance * omega);
}

Complex capacitance_admittance(double capacitance, double omega) {
    // A lossless susceptance omega C, zero at omega = 0, so every capacitor is open when omega is
    // 0.
    return {0.0, omega * capacitance};
}

bool stamp_network(HostInstance* inst, double omega) {
    // The model set, its configuration and the scale factors are fetched afresh on each call, so
    // they follow whichever set is current.
    const ModelSet& set = current_model_set();
    const DeviceConfig& cfg = set.config;
    const ExtrinsicFactors f = extrinsic_factors(inst);
    const Complex sense_load(kSenseLoad, 0.0);
    const Complex auxiliary = auxiliary_inductor_admittance(omega);
    // A 1 F capacitor, admittance j omega, joins each current node to the intrinsic gate or drain.
    const Complex unit_capacitor = capacitance_admittance(1.0, omega);

    auto two_terminal = [inst](int a, int b, Complex y) {
        return stamp_two_terminal(add_lin_y, inst, a, b, y);
    };
    // A lone diagonal entry: an admittance from node n to ground.
    auto single = [inst](int n, Complex y) { return add_lin_y(inst, n, n, y.real(), y.imag()) != 0; };

    // The && chain stops at the first refusal. Entries already accepted stay stamped, and the
    // caller only learns false.
    return two_terminal(node::kGate, node::kGateInner, inductance_admittance(f.Lg, cfg.Lg, omega)) &&
           two_terminal(node::kDrain, node::kDrainInner, inductance_admittance(f.Ld, cfg.Ld, omega)) &&
           two_terminal(node::kSourceInner, node::kSource,
                        inductance_admittance(f.Ls, cfg.Ls, omega)) &&
           single(node::kSenseCgs, sense_load) && single(node::kSenseCgd, sense_load) &&
           single(node::kSenseCds, sense_load) &&
           two_terminal(node::kGateInner, node::kSource,
                        capacitance_admittance(f.Cpg * cfg.Cpg, omega)) &&
           two_terminal(node::kDrainInner, node::kSource,
                        capacitance_admittance(f.Cpd * cfg.Cpd, omega)) &&
           two_terminal(node::kDispersion, node::kIntrinsicSource,
                        capacitance_admittance(cfg.Cdis, omega)) &&
           two_terminal(node::kIntrinsicGate, node::kDelay,
                        capacitance_admittance(delay_capacitance(inst, set), omega)) &&
           two_terminal(node::kIntrinsicGate, node::kCgsCurrent, unit_capacitor) &&
           two_terminal(node::kIntrinsicGate, node::kCgdCurrent, unit_capacitor) &&
           two_terminal(node::kIntrinsicDrain, node::kCdsCurrent, unit_capacitor) &&
           two_terminal(node::kCgsCurrent, node::kRiEnd, auxiliary) &&
           two_terminal(node::kCgdCurrent, node::kRgdEnd, auxiliary) &&
           two_terminal(node::kCdsCurrent, node::kIntrinsicSource, auxiliary);
}

}  // namespace

int stamp_linear_network(HostInstance* inst, double omega) {
    // One message covers whichever entry was refused; 0 and 1 follow the host's int convention.
    if (!stamp_network(inst, omega)) {
        send_error_message("velka_lin(%s) -> add_lin_y() failed", instance_name(inst));
        return 0;
    }
    return 1;
}

int velka_linear(HostInstance* inst, double omega) {
    // A refused preamble returns 0 without stamping and without a message from here.
    if (callback_preamble(inst, PreambleStep::kNone) == 0) return 0;
    return stamp_linear_network(inst, omega);
}
