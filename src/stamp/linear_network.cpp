// The bias-independent part of the equivalent circuit as complex admittances
// at one angular frequency, stamped by the linear and the AC analyses.
#include <complex>

#include "stamp/equivalent_circuit.h"

namespace velka {
namespace {

using Complex = std::complex<double>;

// An extrinsic inductance L scaled by f: the impedance f * (1e-6 + j omega L).
Complex inductance_admittance(double factor, double inductance, double omega) {
    // Scaling multiplies both resistance and reactance, so the admittance shrinks by the factor: a
    // factor of 2 halves it.
    return admittance_of_impedance(factor * kInductorSeriesResistance,
                                   factor * inductance * omega);
}

Complex capacitance_admittance(double capacitance, double omega) {
    // Purely imaginary: no loss term, unlike the inductors.
    return {0.0, omega * capacitance};
}

}  // namespace

bool stamp_linear_network(MatrixEntryFn add, HostInstance* inst, const DeviceModel& model, double omega) {
    // Configuration and scale factors both come from the model, not from the current model set.
    const DeviceConfig& cfg = model.set->config;
    const ExtrinsicFactors& f = model.extrinsic;
    const Complex sense_load(kSenseLoad, 0.0);
    const Complex auxiliary = auxiliary_inductor_admittance(omega);
    // capacitance_admittance(1.0, omega) is j omega: a 1 F unit capacitor, far larger than the 1
    // pF used in transient.
    const Complex unit_capacitor = capacitance_admittance(1.0, omega);

    // add and inst are captured by value, so every entry goes through the caller's function,
    // add_lin_y in the linear and AC analyses.
    auto two_terminal = [add, inst](int a, int b, Complex y) { return stamp_two_terminal(add, inst, a, b, y); };
    // A shunt to ground: only the diagonal entry, here the 0.01 S sense load on each sense node.
    auto single = [add, inst](int n, Complex y) { return add(inst, n, n, y.real(), y.imag()) != 0; };

    // Stamped in a fixed order, extrinsic inductors first and auxiliary inductors last. The first
    // refusal ends the chain, and earlier entries are left in place.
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
                        capacitance_admittance(delay_capacitance(model), omega)) &&
           two_terminal(node::kIntrinsicGate, node::kCgsCurrent, unit_capacitor) &&
           two_terminal(node::kIntrinsicGate, node::kCgdCurrent, unit_capacitor) &&
           two_terminal(node::kIntrinsicDrain, node::kCdsCurrent, unit_capacitor) &&
           two_terminal(node::kCgsCurrent, node::kRiEnd, auxiliary) &&
           two_terminal(node::kCgdCurrent, node::kRgdEnd, auxiliary) &&
           two_terminal(node::kCdsCurrent, node::kIntrinsicSource, auxiliary);
}

}  // namespace velka
