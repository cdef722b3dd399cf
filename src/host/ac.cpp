// Small-signal AC analysis: the linear network and the device linearised at
// the operating point, as one complex admittance matrix over the 21 nodes.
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
int velka_ac(HostInstance* inst, double* node_voltages, double omega) {
    DeviceModel model;
    if (!callback_preamble(inst, PreambleStep::kSetupOnFirstFrequency, model)) return 0;
    if (!check_node_voltages(instance_name(inst), "velka_ac", node_voltages)) return 0;

    const bool linear_ok = stamp_linear_network(add_lin_y, inst, model, omega);
    if (!linear_ok) send_error_message("velka_lin(%s) -> add_lin_y() failed", instance_name(inst));

    // The drain current of the small-signal load follows V(5) - V(16) of the
    // operating point.
    const double ids_control = node_voltage_difference(node_voltages, node::kIntrinsicGate, node::kDelay);
    const OperatingPoint op = evaluate_operating_point(model, node_voltages, ids_control, Partials::kYes);
    AdmittanceMatrix& y = process_state().buffers.admittance;
    small_signal_load(model, op, omega, y);

    if (!linear_ok || !stamp_admittance_matrix(add_lin_y, inst, y)) {
        send_error_message("Error: velka_ac(%s) -> add_lin_y", instance_name(inst));
        return 0;
    }
    return 1;
}

}  // namespace velka
