/*
 * Converts impedances and the auxiliary inductor to admittances, stamps a two-terminal admittance,
 * and picks the delay-branch capacitance.
 */
#include "stamp/equivalent_circuit.h"

namespace velka {
std::complex<double> admittance_of_impedance(double r, double x) {
    // Example: r = 3, x = 4 gives 25, so (0.12, -0.16).
    const double magnitude2 = r * r + x * x;
    return {r / magnitude2, -x / magnitude2};
}

std::complex<double> auxiliary_inductor_admittance(double omega) {
    // The damping equals the 0.001 ohm resistance squared, so at omega = 0 this gives 0.001 / 1e-6
    // = 1000 S.
    const double magnitude2 = omega * omega + kAuxiliaryDamping;
    return {kAuxiliaryResistance / magnitude2, -omega / magnitude2};
}

bool stamp_two_terminal(MatrixEntryFn add, HostInstance* inst, int a, int b, std::complex<double> y) {
    return add(inst, a, a, y.real(), y.imag()) != 0 && add(inst, b, b, y.real(), y.imag()) != 0 &&
           add(inst, a, b, -y.real(), -y.imag()) != 0 &&
           add(inst, b, a, -y.real(), -y.imag()) != 0;
}

double delay_capacitance(const DeviceModel& model) {
    const DeviceConfig& cfg = model.set->config;
    if (model.config.use_delay_branch && cfg.source_kind != kSourceFunctionFile) return cfg.Cif;
    return 0.0;
}

}  // namespace velka
