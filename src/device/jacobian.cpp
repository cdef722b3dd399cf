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
#include "device/device_elements.h"
#include "device/element_functions.h"
#include "device/evaluation_context.h"
#include "host/instance_params.h"
#include "host/model_set_registry.h"

void evaluate_jacobian(DerivativeMatrix& m, const HostInstance* inst) {
    for (DerivativeEntry& entry : m.e) entry.g = 0.0;

    const EvaluationContext& c = evaluation_context();
    evaluation_intrinsic_factors(inst);
    update_temperature_state(inst);
    evaluation_extrinsic_factors(inst);

    DeviceElements e;
    if (!evaluate_device_elements(inst, c.Vc, Partials::kYes, e)) return;

    const double ggd = e.diode_scale * diode_conductance(inst, c.Vgd);
    const double ggs = e.diode_scale * diode_conductance(inst, c.Vgs);
    const double gbd = breakdown_conductance(inst, c.Vds);

    fill_conductances(c, current_model_set().params, e, ggs, ggd, gbd,
                      ConductanceOptions{true, e.Ids.dx},
                      [&m](int r, int col, double v) { m.at(r, col).g = v; });
}

void add_jacobian_charge_terms(DerivativeMatrix& m, const HostInstance* inst) {
    for (DerivativeEntry& entry : m.e) entry.cap = 0.0;
    if (!has_element_values(simtype_of(inst))) return;

    const IntrinsicFactors& fi = evaluation_intrinsic_factors(inst);
    const double Cth = fi.Cth * current_model_set().params.Cth;

    auto cap = [&m](int r, int col, double v) { m.at(r, col).cap = v; };
    // Thermal capacitance between nodes 0 and 1.
    cap(0, 0, Cth);
    cap(0, 1, -Cth);
    cap(1, 0, -Cth);
    cap(1, 1, Cth);
    // Charge-sense nodes.
    cap(11, 5, -kSenseCharge);
    cap(11, 10, kSenseCharge);
    cap(12, 5, -kSenseCharge);
    cap(12, 15, kSenseCharge);
    cap(13, 6, -kSenseCharge);
    cap(13, 7, kSenseCharge);
}
