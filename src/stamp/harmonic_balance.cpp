// Harmonic-balance analysis: at each bias point of a large-signal iteration,
// the device's node currents and charges and their full derivative matrix.
#include "device/evaluation_context.h"
#include "host/callbacks.h"
#include "host/instance_params.h"
#include "host/model_set_registry.h"
#include "stamp/device_stamps.h"
#include "stamp/equivalent_circuit.h"
#include "support/diagnostics.h"

int velka_harmonic_balance(HostInstance* inst, double* node_voltages) {
    if (callback_preamble(inst, PreambleStep::kSetupWhenEmpty) == 0) return 0;

    // The drain current follows V(5) - V(16) as it was one transit delay ago.
    EvaluationContext& ctx = evaluation_context();
    get_delay_v(inst, node::kIntrinsicGate, node::kDelay, current_model_set().config.tau, &ctx.Vc);

    prepare_evaluation(node_voltages, inst);
    StampingBuffers& buffers = stamping_buffers();
    evaluate_large_signal(buffers.currents, buffers.charges, inst);
    if (!stamp_node_currents(add_nl_iq, inst, buffers.currents, buffers.charges)) {
        send_error_message("Error: velka_nl(%s) -> %s", instance_name(inst), "add_nl_iq()");
        return 0;
    }

    evaluate_jacobian(buffers.jacobian, inst);
    add_jacobian_charge_terms(buffers.jacobian, inst);
    if (!stamp_derivative_matrix(add_nl_gc, inst, buffers.jacobian)) {
        send_error_message("Error: velka_ac(%s) -> add_nl_gc", instance_name(inst));
        return 0;
    }
    return 1;
}
