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

namespace velka {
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
    using namespace node;
    auto im = [&y](int r, int col, double v) { y.at(r, col).imag(v); };

    // Thermal capacitance between nodes 0 and 1.
    im(kThermal, kThermal, omega * e.Cth);
    im(kTemperatureRef, kTemperatureRef, omega * e.Cth);
    im(kThermal, kTemperatureRef, -omega * e.Cth);
    im(kTemperatureRef, kThermal, -omega * e.Cth);

    // Each intrinsic capacitance in the row of its return node against the
    // terminal voltage, and in the row of its current node against that
    // node's own voltage (tied to the terminal by its unit capacitor).
    im(kRiEnd, kRiEnd, omega * e.Cgs.v);
    im(kCgsCurrent, kCgsCurrent, omega * e.Cgs.v);
    im(kRiEnd, kIntrinsicGate, -omega * e.Cgs.v);
    im(kCgsCurrent, kRiEnd, -omega * e.Cgs.v);

    im(kRgdEnd, kRgdEnd, omega * e.Cgd.v);
    im(kCgdCurrent, kCgdCurrent, omega * e.Cgd.v);
    im(kRgdEnd, kIntrinsicGate, -omega * e.Cgd.v);
    im(kCgdCurrent, kRgdEnd, -omega * e.Cgd.v);

    im(kIntrinsicSource, kIntrinsicSource, omega * e.Cds.v);
    im(kCdsCurrent, kCdsCurrent, omega * e.Cds.v);
    im(kIntrinsicSource, kIntrinsicDrain, -omega * e.Cds.v);
    im(kCdsCurrent, kIntrinsicSource, -omega * e.Cds.v);

    // Quadrature part of the delayed transconductance.
    im(kIntrinsicDrain, kIntrinsicGate, -S);
    im(kIntrinsicSource, kDelay, -S);
    im(kIntrinsicDrain, kDelay, S);
    im(kIntrinsicSource, kIntrinsicGate, S);
}

}  // namespace

void small_signal_load(const DeviceModel& model, const OperatingPoint& op, double omega,
                       AdmittanceMatrix& y) {
    for (std::complex<double>& entry : y.y) entry = 0.0;
    if (!op.valid) return;
    conductance_part(model, op, omega, y);
    susceptance_part(model, op, omega, y);
}

}  // namespace velka
