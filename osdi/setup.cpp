// Set-up: the model card, then each instance's effective parameters, its
// data file (loaded once and shared through the plugin's registry), its
// linear network and its transit delay. The simulator calls the instance
// set-up again before every analysis; each call rebuilds the same records.
#include <mutex>
#include <set>
#include <string>

#include "osdi/entry_points.h"
#include "osdi/host_bridge.h"
#include "osdi/linear_network.h"
#include "osdi/velka_osdi.h"

namespace velka_osdi {

std::mutex& plugin_mutex() {
    static std::mutex m;
    return m;
}

namespace {

constexpr int kFileIndex = static_cast<int>(velka::Param::File);
constexpr const char* kInstanceName = velka::kDeviceName;

// File texts live as long as the library: the plugin's registry keys its
// loaded data files by them.
const char* intern_file_name(const char* text) {
    static std::set<std::string> names;
    return names.insert(text).first->c_str();
}

// A refused set-up stops the simulator's analysis; the reason was logged.
void fail(OsdiInitInfo* res) {
    res->flags |= osdi::kEvalFatal;
    log_message(osdi::kLogError, "VELKA: the instance cannot be set up; the analysis stops");
}

// The value the plugin sees: the instance card's, else the model card's,
// else the parameter table's default.
void effective_parameters(const ParamCard& instance, const ParamCard& model, HostParamValue* out) {
    for (int i = 0; i < kNumParams; ++i) {
        const ParamCard* from = instance.given[i] ? &instance : (model.given[i] ? &model : nullptr);
        out[i] = HostParamValue{};
        if (i == kFileIndex) {
            const char* text = from ? from->value[i].value.text : nullptr;
            out[i].value.text = text ? intern_file_name(text) : nullptr;
        } else {
            out[i].value.real = from ? from->value[i].value.real : velka::kParamInfo[i].default_value;
        }
    }
}

// The linear callback at DC and the two probe frequencies.
std::string read_linear_network(const HostElementDef& def, InstanceData& inst) {
    static LinearStamps samples[3];
    const double omegas[3] = {0.0, kProbeOmega1, kProbeOmega2};
    for (int k = 0; k < 3; ++k) {
        samples[k].count = 0;
        samples[k].overflow = false;
        StampTarget target;
        target.linear = &samples[k];
        const TargetScope scope(target);
        if (!def.nonlinear->linear(&inst.record, omegas[k])) return "the linear callback failed";
    }
    return network_from_linear_stamps(samples[0], samples[1], samples[2], inst.network);
}

// One evaluation at zero voltages tells whether the drain current asks for
// a delayed control voltage, of which nodes and by how much.
bool read_delay(const HostElementDef& def, InstanceData& inst) {
    double zero[kUnknowns] = {};
    StampTarget target;
    target.voltages = zero;
    {
        const TargetScope scope(target);
        if (!def.nonlinear->harmonic_balance(&inst.record, zero)) return false;
    }
    DelayLine& d = inst.delay;
    d = DelayLine{};
    if (target.delay_asked && target.delay > 0.0 && target.delay_plus >= 0 &&
        target.delay_plus < kPluginNodes && target.delay_minus >= 0 && target.delay_minus < kPluginNodes) {
        d.active = true;
        d.tau = target.delay;
        d.plus = target.delay_plus;
        d.minus = target.delay_minus;
    }
    return true;
}

}  // namespace

void setup_model(void* handle, void*, OsdiSimParas*, OsdiInitInfo* res) {
    *res = OsdiInitInfo{0, 0, nullptr};
    const LogScope log(handle);
    const std::lock_guard<std::mutex> lock(plugin_mutex());
    if (!element_definition()) {
        log_message(osdi::kLogError, "VELKA: the plugin registered no device");
        fail(res);
    }
}

void setup_instance(void* handle, void* inst_, void* model_, double, std::uint32_t num_terminals,
                    OsdiSimParas*, OsdiInitInfo* res) {
    *res = OsdiInitInfo{0, 0, nullptr};
    InstanceData& inst = *static_cast<InstanceData*>(inst_);
    const ModelData& model = *static_cast<const ModelData*>(model_);
    const LogScope log(handle);
    const std::lock_guard<std::mutex> lock(plugin_mutex());
    inst.ready = false;
    inst.transient_network_built = false;
    const HostElementDef* def = element_definition();
    if (!def) return fail(res);
    if (num_terminals != static_cast<std::uint32_t>(velka::kExternalNodes)) {
        log_message(osdi::kLogError,
                    "VELKA: an instance connects all five terminals: thermal node, temperature "
                    "reference, gate, drain, source");
        return fail(res);
    }
    effective_parameters(inst.card, model.card, inst.params);
    inst.record = HostInstance{kInstanceName, nullptr, inst.params};

    {
        // Loads the data file (or finds it loaded) and checks the instance.
        const FirstIterationScope first;
        if (!def->pre_analysis(&inst.record)) return fail(res);
    }
    const std::string why = read_linear_network(*def, inst);
    if (!why.empty()) {
        log_message(osdi::kLogError, ("VELKA: " + why).c_str());
        return fail(res);
    }
    if (!read_delay(*def, inst)) return fail(res);
    for (int k = 0; k < kCollapsible; ++k) inst.collapsed[k] = !inst.delay.active;
    inst.ready = true;
}

}  // namespace velka_osdi
