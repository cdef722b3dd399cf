// The preamble of every analysis callback, in the order it works: decode the
// instance, run the callback's pre-step, find (or load) the instance's set and
// make it current, check that the set holds the instance's interpolation
// kind, validate the parameters, prepare the device model, announce scaling
// once, and check the scale factors.
#include "host/callback_preamble.h"

#include "device/scaling.h"
#include "host/instance_checks.h"
#include "host/instance_decode.h"
#include "host/model_set_registry.h"
#include "host/process_state.h"
#include "host/registry_storage.h"
#include "support/diagnostics.h"

namespace velka {
namespace {

bool run_pre_step(HostInstance* inst, PreambleStep step) {
    switch (step) {
        case PreambleStep::kNone:
            return true;
        case PreambleStep::kSetupWhenEmpty:
            return model_set_count() != 0 || setup_instance(inst);
        case PreambleStep::kSetupOnFirstFrequency:
            return (first_frequency() == 0 && first_iteration() == 0) || setup_instance(inst);
    }
    return true;
}

// The instance's set, loaded when no loaded set has its file name; made
// current. Null when the set-up failed or the set lacks the instance's kind
// (both reported).
const ModelSet* find_instance_set(HostInstance* inst, const InstanceConfig& config) {
    const int index = find_model_set(config.file);
    if (index != 0) {
        set_current_model_set_index(index);
        // The set may have been loaded for another instance: this instance's
        // own interpolation kind must be there too before anything evaluates.
        const ModelSet& set = model_set_at(index);
        return check_interpolation_available(set, config) ? &set : nullptr;
    }
    const bool ready = setup_instance(inst);
    set_current_model_set_index(model_set_count());
    return ready ? &model_set_at(model_set_count()) : nullptr;
}

// The one-time information that an axis scales (re-armed by the release).
void announce_scaling(const InstanceConfig& config, const ModelSet& set) {
    OnceMessages& once = process_state().once;
    const ScaledAxes axes = scaled_axes(set, config.geometry);
    if (axes.fingers && !once.scaling_with_n) {
        once.scaling_with_n = true;
        send_info_message("%s: Scaling with N!", config.name);
    }
    if (axes.width && !once.scaling_with_w) {
        once.scaling_with_w = true;
        send_info_message("%s: Scaling with W!", config.name);
    }
}

}  // namespace

bool callback_preamble(HostInstance* inst, PreambleStep step, DeviceModel& model) {
    if (!run_pre_step(inst, step)) return false;
    const InstanceConfig config = decode_instance(inst);
    const ModelSet* set = find_instance_set(inst, config);
    if (!set) return false;
    if (!check_instance_parameters(config, switch_values(inst))) return false;
    prepare_device_model(*set, config, model);
    announce_scaling(config, *set);
    return check_scale_factors(model);
}

}  // namespace velka
