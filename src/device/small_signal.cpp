// Small-signal load: the device linearised at the operating point, as complex
// admittances at the angular frequency omega.
//
// The real part is the conductance part of the large-signal derivative matrix
// without the capacitance-current terms, its transconductance turned by the
// transit delay tau; the imaginary part holds the thermal capacitance, the
// three intrinsic capacitances as plain j*omega*C admittances and the delay's
// quadrature part, so that the transconductance acts as gm * exp(-j omega tau)
// from V(5) - V(16) to a current from node 6 to node 7.
#include <cmath>

#include "device/conductance_table.h"
#include "device/operating_point.h"

namespace {

// The conductance part: the Jacobian's conductances without the
// capacitance-current terms, the transconductance times cos(omega tau).
void conductance_part(const DeviceModel& model, const OperatingPoint& op, double omega,
                      AdmittanceMatrix& y) {
    const DeviceElements& e = op.elements;
    const JunctionValues& j = op.junctions;
    const double tau = model.set->config.tau;
    fill_conductances(op.bias, op.temperature, model.set->params, e, j.ggs, j.ggd, j.gbd,
                      ConductanceOptions{false, e.Ids.dx * std::cos(omega * tau)},
                      [&y](int r, int col, double v) { y.at(r, col).real(v); });
}

// The susceptance part: thermal and intrinsic capacitances and the
// quadrature part of the delayed transconductance.
void susceptance_part(const DeviceModel& model, const OperatingPoint& op, double omega,
                      AdmittanceMatrix& y) {
    const DeviceElements& e = op.elements;
    const double S = std::sin(omega * model.set->config.tau) * e.Ids.dx;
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

}  // namespace

void small_signal_load(const DeviceModel& model, const OperatingPoint& op, double omega,
                       AdmittanceMatrix& y) {
    for (std::complex<double>& entry : y.y) entry = 0.0;
    if (!op.valid) return;
    conductance_part(model, op, omega, y);
    susceptance_part(model, op, omega, y);
}
