// Small-signal AC analysis: the linear network and the device linearised at
// the operating point, as one complex admittance matrix over the 21 nodes.
#include "device/evaluation_context.h"
#include "host/callbacks.h"
#include "host/instance_params.h"
#include "host/model_set_registry.h"
#include "stamp/equivalent_circuit.h"
#include "support/diagnostics.h"

namespace {

// All 441 entries, row by row, zeros included; false at the first refusal.
bool stamp_admittance_matrix(HostInstance* inst, const AdmittanceMatrix& y) {
    for (int r = 0; r < kNodes; ++r) {
        for (int c = 0; c < kNodes; ++c) {
            const std::complex<double>& v = y.y[kNodes * r + c];
            if (add_lin_y(inst, r, c, v.real(), v.imag()) == 0) return false;
        }
    }
    return true;
}

}  // namespace

int velka_ac(HostInstance* inst, double* node_voltages, double omega) {
    if (callback_preamble(inst, PreambleStep::kSetupOnFirstFrequency) == 0) return 0;

    prepare_evaluation(node_voltages, inst);
    const int linear_ok = stamp_linear_network(inst, omega);

    StampingBuffers& buffers = stamping_buffers();
    evaluate_small_signal_real(buffers.admittance, inst, omega);
    evaluate_small_signal_imag(buffers.admittance, inst, omega);

    if (linear_ok == 0 || !stamp_admittance_matrix(inst, buffers.admittance)) {
        send_error_message("Error: velka_ac(%s) -> add_lin_y", instance_name(inst));
        return 0;
    }
    return 1;
}
