// Transient analysis: at each time point the same device currents, charges
// and derivatives as harmonic balance, through the transient functions, and
// the linear network as discrete resistors, inductors and capacitors.
#include "device/evaluation_context.h"
#include "host/callbacks.h"
#include "host/instance_params.h"
#include "host/model_set_registry.h"
#include "stamp/device_stamps.h"
#include "stamp/equivalent_circuit.h"
#include "stamp/scaling.h"
#include "support/diagnostics.h"

namespace {

// The linear network as discrete elements: 3 resistors, 6 inductors and 7
// capacitors. Gives the result of the last capacitor, 0 at the first refusal.
int add_linear_elements(HostInstance* inst) {
    const ModelSet& set = current_model_set();
    const DeviceConfig& cfg = set.config;
    const ExtrinsicFactors f = extrinsic_factors(inst);
    using namespace node;

    const bool resistors = add_tr_resistor(inst, kSenseCgs, kGround, kSenseLoadResistance) &&
                           add_tr_resistor(inst, kSenseCgd, kGround, kSenseLoadResistance) &&
                           add_tr_resistor(inst, kSenseCds, kGround, kSenseLoadResistance);
    if (!resistors) return 0;

    const bool inductors = add_tr_inductor(inst, kGate, kGateInner, f.Lg * cfg.Lg) &&
                           add_tr_inductor(inst, kDrain, kDrainInner, f.Ld * cfg.Ld) &&
                           add_tr_inductor(inst, kSource, kSourceInner, f.Ls * cfg.Ls) &&
                           add_tr_inductor(inst, kCgsCurrent, kRiEnd, kTransientUnitElement) &&
                           add_tr_inductor(inst, kCgdCurrent, kRgdEnd, kTransientUnitElement) &&
                           add_tr_inductor(inst, kCdsCurrent, kIntrinsicSource,
                                           kTransientUnitElement);
    if (!inductors) return 0;

    // The pad capacitances are scaled as in the linear and AC networks, so that
    // a scaled instance is the same device in every analysis.
    const bool capacitors =
        add_tr_capacitor(inst, kIntrinsicGate, kCgsCurrent, kTransientUnitElement) &&
        add_tr_capacitor(inst, kIntrinsicGate, kCgdCurrent, kTransientUnitElement) &&
        add_tr_capacitor(inst, kIntrinsicDrain, kCdsCurrent, kTransientUnitElement) &&
        add_tr_capacitor(inst, kGateInner, kSource, f.Cpg * cfg.Cpg) &&
        add_tr_capacitor(inst, kDrainInner, kSource, f.Cpd * cfg.Cpd) &&
        add_tr_capacitor(inst, kDispersion, kIntrinsicSource, cfg.Cdis);
    if (!capacitors) return 0;
    return add_tr_capacitor(inst, kIntrinsicGate, kDelay, delay_capacitance(inst, set));
}

}  // namespace

int velka_transient(HostInstance* inst, double* node_voltages) {
    if (callback_preamble(inst, PreambleStep::kSetupWhenEmpty) == 0) return 0;

    prepare_evaluation(node_voltages, inst);
    // No delay in the time domain: the drain current follows V(5) - V(7).
    EvaluationContext& ctx = evaluation_context();
    ctx.Vc = node_voltages[node::kIntrinsicGate] - node_voltages[node::kIntrinsicSource];

    StampingBuffers& buffers = stamping_buffers();
    evaluate_large_signal(buffers.currents, buffers.charges, inst);
    if (!stamp_node_currents(add_tr_iq, inst, buffers.currents, buffers.charges)) return 0;

    evaluate_jacobian(buffers.jacobian, inst);
    add_jacobian_charge_terms(buffers.jacobian, inst);
    if (!stamp_derivative_matrix(add_tr_gc, inst, buffers.jacobian)) {
        send_error_message("Error: velka_tr(%s) -> add_tr_gc", instance_name(inst));
        return 0;
    }
    return add_linear_elements(inst);
}
