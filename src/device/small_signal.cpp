// Small-signal load: the device linearised at the operating point held in the
// evaluation context, as complex admittances at the angular frequency omega.
//
// The real part is the conductance part of the large-signal derivative matrix
// without the capacitance-current terms, its transconductance turned by the
// transit delay tau; the imaginary part holds the thermal capacitance, the
// three intrinsic capacitances as plain j*omega*C admittances and the delay's
// quadrature part, so that the transconductance acts as gm * exp(-j omega tau)
// from V(5) - V(16) to a current from node 6 to node 7.
#include <cmath>

#include "device/conductance_table.h"
#include "device/device_elements.h"
#include "device/element_functions.h"
#include "device/evaluation_context.h"
#include "host/model_set_registry.h"

namespace {

// The drain current of the small-signal load is controlled by V(5) - V(16)
// of the operating point.
bool small_signal_elements(const HostInstance* inst, DeviceElements& e) {
    return evaluate_device_elements(inst, evaluation_context().V5_16, Partials::kYes, e);
}

}  // namespace

void evaluate_small_signal_real(AdmittanceMatrix& y, const HostInstance* inst, double omega) {
    for (std::complex<double>& entry : y.y) entry.real(0.0);

    const EvaluationContext& c = evaluation_context();
    evaluation_intrinsic_factors(inst);
    update_temperature_state(inst);
    evaluation_extrinsic_factors(inst);

    DeviceElements e;
    if (!small_signal_elements(inst, e)) return;

    const double ggd = e.diode_scale * diode_conductance(inst, c.Vgd);
    const double ggs = e.diode_scale * diode_conductance(inst, c.Vgs);
    const double gbd = breakdown_conductance(inst, c.Vds);
    const double tau = current_model_set().config.tau;

    fill_conductances(c, current_model_set().params, e, ggs, ggd, gbd,
                      ConductanceOptions{false, e.Ids.dx * std::cos(omega * tau)},
                      [&y](int r, int col, double v) { y.at(r, col).real(v); });
}

void evaluate_small_signal_imag(AdmittanceMatrix& y, const HostInstance* inst, double omega) {
    for (std::complex<double>& entry : y.y) entry.imag(0.0);

    evaluation_intrinsic_factors(inst);
    update_temperature_state(inst);

    DeviceElements e;
    if (!small_signal_elements(inst, e)) return;

    const double S = std::sin(omega * current_model_set().config.tau) * e.Ids.dx;
    auto im = [&y](int r, int col, double v) { y.at(r, col).imag(v); };

    // Thermal capacitance between nodes 0 and 1.
    im(0, 0, omega * e.Cth);
    im(1, 1, omega * e.Cth);
    im(0, 1, -omega * e.Cth);
    im(1, 0, -omega * e.Cth);

    // Each intrinsic capacitance in the row of its return node against the
    // terminal voltage, and in the row of its current node against that
    // node's own voltage (tied to the terminal by its unit capacitor).
    im(10, 10, omega * e.Cgs.v);
    im(18, 18, omega * e.Cgs.v);
    im(10, 5, -omega * e.Cgs.v);
    im(18, 10, -omega * e.Cgs.v);

    im(15, 15, omega * e.Cgd.v);
    im(19, 19, omega * e.Cgd.v);
    im(15, 5, -omega * e.Cgd.v);
    im(19, 15, -omega * e.Cgd.v);

    im(7, 7, omega * e.Cds.v);
    im(20, 20, omega * e.Cds.v);
    im(7, 6, -omega * e.Cds.v);
    im(20, 7, -omega * e.Cds.v);

    // Quadrature part of the delayed transconductance.
    im(6, 5, -S);
    im(7, 16, -S);
    im(6, 16, S);
    im(7, 5, S);
}
