// Noise analysis: the device's uncorrelated noise-current sources at the
// operating point given by the host, stamped into the host's
// noise-correlation matrix.
#include "device/operating_point.h"
#include "host/callback_preamble.h"
#include "host/callbacks.h"
#include "host/instance_checks.h"
#include "host/instance_params.h"
#include "host/model_set_registry.h"
#include "host/registry_storage.h"
#include "stamp/device_stamps.h"
#include "support/diagnostics.h"

namespace velka {
namespace {

int noise_failed(const HostInstance* inst) {
    send_error_message("lin_noise error: %s!", instance_name(inst));
    return 0;
}

}  // namespace

int velka_noise(HostInstance* inst, double* node_voltages, double omega) {
    // The instance's set, loaded when no loaded set has its name; a failed
    // load is reported as a noise failure, a failed check by the preamble.
    if (find_model_set(param_file(inst)) == 0 && !setup_instance(inst)) return noise_failed(inst);
    DeviceModel model;
    if (!callback_preamble(inst, PreambleStep::kNone, model)) return 0;
    if (!check_node_voltages(instance_name(inst), "velka_noise", node_voltages)) return 0;
    if (!model.set->config.noise_on) return 1;

    const NoisePoint point = evaluate_noise_point(model, node_voltages);
    if (!stamp_noise_sources(add_lin_n, inst, noise_sources(model, point, omega))) return noise_failed(inst);
    return 1;
}

}  // namespace velka
