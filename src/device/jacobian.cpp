// Jacobian load: derivatives of the node currents (conductances) and charges
// (capacitances) with respect to the node voltages, built entry by entry from
// the element values and their partials.
//
// Conventions of the matrix:
//  - the drain current is a function of V(5) - V(16) and V(6) - V(7), so its
//    transconductance sits in columns 5 and 16;
//  - the capacitance-current nodes 18, 19, 20 are tied to nodes 5, 5, 6 by
//    unit capacitors: their derivative with respect to that terminal voltage
//    is entered in their own column; the Cds current's derivatives with
//    respect to the gate and its sense voltage go to row 6, and the
//    temperature derivatives of the capacitance currents to rows 5 and 6;
//  - constant elements (extrinsic resistances, Rd, Rgd and Rif without
//    tables) have no slopes.
#include "device/conductance_table.h"
#include "device/operating_point.h"

namespace velka {
namespace {

// Charge derivatives: the thermal capacitance between nodes 0 and 1 and the
// charge-sense nodes; none for an instance whose kind has no element values.
void charge_terms(const DeviceModel& model, DerivativeMatrix& m) {
    for (DerivativeEntry& entry : m.e) entry.cap = 0.0;
    if (!has_element_values(model.config.interpolation)) return;

    const double Cth = thermal_capacitance(model);
    using namespace node;
    auto cap = [&m](int r, int col, double v) { m.at(r, col).cap = v; };
    // Thermal capacitance between nodes 0 and 1.
    cap(kThermal, kThermal, Cth);
    cap(kThermal, kTemperatureRef, -Cth);
    cap(kTemperatureRef, kThermal, -Cth);
    cap(kTemperatureRef, kTemperatureRef, Cth);
    // Charge-sense nodes.
    cap(kSenseCgs, kIntrinsicGate, -kSenseCharge);
    cap(kSenseCgs, kRiEnd, kSenseCharge);
    cap(kSenseCgd, kIntrinsicGate, -kSenseCharge);
    cap(kSenseCgd, kRgdEnd, kSenseCharge);
    cap(kSenseCds, kIntrinsicDrain, -kSenseCharge);
    cap(kSenseCds, kIntrinsicSource, kSenseCharge);
}

void conductance_terms(const DeviceModel& model, const OperatingPoint& op, DerivativeMatrix& m) {
    for (DerivativeEntry& entry : m.e) entry.g = 0.0;
    if (!op.valid) return;
    const DeviceElements& e = op.elements;
    const JunctionValues& j = op.junctions;
    fill_conductances(op.bias, op.temperature, model.set->params, e, j.ggs, j.ggd, j.gbd,
                      ConductanceOptions{true, e.Ids.dx},
                      [&m](int r, int col, double v) { m.at(r, col).g = v; });
}

}  // namespace

void jacobian_load(const DeviceModel& model, const OperatingPoint& op, DerivativeMatrix& m) {
    conductance_terms(model, op, m);
    charge_terms(model, m);
}

}  // namespace velka
