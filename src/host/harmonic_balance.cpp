// Harmonic-balance analysis: at each bias point of a large-signal iteration,
// the device's node currents and charges and their full derivative matrix.
#include "device/operating_point.h"
#include "host/callback_preamble.h"
#include "host/callbacks.h"
#include "host/instance_checks.h"
#include "host/instance_params.h"
#include "host/process_state.h"
#include "stamp/device_stamps.h"
#include "support/diagnostics.h"

namespace velka {
int velka_harmonic_balance(HostInstance* inst, double* node_voltages) {
    DeviceModel model;
    if (!callback_preamble(inst, PreambleStep::kSetupWhenEmpty, model)) return 0;
    if (!check_node_voltages(instance_name(inst), "velka_nl", node_voltages)) return 0;

    // The drain current follows V(5) - V(16) as it was one transit delay ago.
    double ids_control = 0.0;
    get_delay_v(inst, node::kIntrinsicGate, node::kDelay, model.set->config.tau, &ids_control);
    if (!check_control_voltage(instance_name(inst), "velka_nl", ids_control)) return 0;

    const OperatingPoint op = evaluate_operating_point(model, node_voltages, ids_control, Partials::kYes);
    StampingBuffers& buffers = process_state().buffers;
    large_signal_load(model, op, buffers.currents, buffers.charges);
    if (!stamp_node_currents(add_nl_iq, inst, buffers.currents, buffers.charges)) {
        send_error_message("Error: velka_nl(%s) -> %s", instance_name(inst), "add_nl_iq()");
        return 0;
    }

    jacobian_load(model, op, buffers.jacobian);
    if (!stamp_derivative_matrix(add_nl_gc, inst, buffers.jacobian)) {
        send_error_message("Error: velka_ac(%s) -> add_nl_gc", instance_name(inst));
        return 0;
    }
    return 1;
}

}  // namespace velka
