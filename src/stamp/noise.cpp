// Noise analysis: the device's uncorrelated noise current sources at the
// operating point, stamped into the host's noise-correlation matrix by the
// device evaluation.
#include "device/evaluation_context.h"
#include "host/callbacks.h"

int velka_noise(HostInstance* inst, double* node_voltages, double omega) {
    return evaluate_noise(inst, node_voltages, omega);
}
