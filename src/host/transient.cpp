// Transient analysis: at each time point the same device currents, charges
// and derivatives as harmonic balance (with the host's delayed control
// voltage), through the transient functions, and the linear network as
// discrete resistors, inductors and capacitors.
#include "device/operating_point.h"
#include "host/callback_preamble.h"
#include "host/callbacks.h"
#include "host/instance_checks.h"
#include "host/instance_params.h"
#include "host/process_state.h"
#include "stamp/device_stamps.h"
#include "stamp/equivalent_circuit.h"
#include "support/diagnostics.h"

namespace velka {
int velka_transient(HostInstance* inst, double* node_voltages) {
    DeviceModel model;
    if (!callback_preamble(inst, PreambleStep::kSetupWhenEmpty, model)) return 0;
    if (!check_node_voltages(instance_name(inst), "velka_tr", node_voltages)) return 0;

    // The drain current follows V(5) - V(16) as it was one transit delay ago,
    // which the host keeps from its own time history.
    double ids_control = 0.0;
    get_delay_v(inst, node::kIntrinsicGate, node::kDelay, model.set->config.tau, &ids_control);
    if (!check_control_voltage(instance_name(inst), "velka_tr", ids_control)) return 0;
    const OperatingPoint op = evaluate_operating_point(model, node_voltages, ids_control, Partials::kYes);
    StampingBuffers& buffers = process_state().buffers;
    large_signal_load(model, op, buffers.currents, buffers.charges);
    if (!stamp_node_currents(add_tr_iq, inst, buffers.currents, buffers.charges)) return 0;

    jacobian_load(model, op, buffers.jacobian);
    if (!stamp_derivative_matrix(add_tr_gc, inst, buffers.jacobian)) {
        send_error_message("Error: velka_tr(%s) -> add_tr_gc", instance_name(inst));
        return 0;
    }
    const TransientElementFns elements{add_tr_resistor, add_tr_inductor, add_tr_capacitor};
    return add_transient_network(elements, inst, model) ? 1 : 0;
}

}  // namespace velka
