// Evaluation at the simulator's present solution: the plugin's nonlinear
// currents, charges and Jacobian (harmonic-balance callback; the transient
// callback in a transient analysis), the delayed transconductance moved onto
// the all-pass output, then the linear network and the all-pass equations.
#include <cstring>
#include <mutex>
#include <string>

#include "osdi/delay_line.h"
#include "osdi/entry_points.h"
#include "osdi/host_bridge.h"
#include "osdi/linear_network.h"
#include "osdi/velka_osdi.h"

namespace velka_osdi {
namespace {

// Step of the control voltage for the delayed transconductance.
constexpr double kControlStep = 1e-7;  // V

void clear_results(InstanceData& inst) {
    std::memset(inst.resist_residual, 0, sizeof inst.resist_residual);
    std::memset(inst.react_residual, 0, sizeof inst.react_residual);
    std::memset(inst.jr, 0, sizeof inst.jr);
    std::memset(inst.jc, 0, sizeof inst.jc);
}

// The transient callback's discrete elements, read once per set-up.
bool build_transient_network(const HostElementDef& def, InstanceData& inst, double* v) {
    static TransientElements elements;
    elements.count = 0;
    elements.overflow = false;
    StampTarget target;
    target.elements = &elements;
    target.voltages = v;
    {
        const TargetScope scope(target);
        if (!def.transient->transient(&inst.record, v)) return false;
    }
    const std::string why = network_from_transient_elements(elements, inst.network, inst.transient_network);
    if (!why.empty()) {
        log_message(osdi::kLogError, ("VELKA: " + why).c_str());
        return false;
    }
    inst.transient_network_built = true;
    return true;
}

// Runs the device callback with the results going into the instance.
bool run_device(const HostElementDef& def, InstanceData& inst, bool transient, double* v,
                StampTarget& target) {
    target.current = inst.resist_residual;
    target.charge = inst.react_residual;
    target.g = inst.jr;
    target.c = inst.jc;
    target.voltages = v;
    const TargetScope scope(target);
    return transient ? def.transient->transient(&inst.record, v) != 0
                     : def.nonlinear->harmonic_balance(&inst.record, v) != 0;
}

// The response of the plugin rows to the delayed control voltage alone, by
// a step of the answer to get_delay_v, moved from the columns of the
// undelayed control (where the plugin's Jacobian puts it) to the all-pass
// output.
bool move_delayed_transconductance(const HostElementDef& def, InstanceData& inst, bool transient,
                                   double* v, double control) {
    static double current[kUnknowns];
    std::memset(current, 0, sizeof current);
    StampTarget target;
    target.current = current;
    target.voltages = v;
    target.control = control + kControlStep;
    target.control_given = true;
    {
        const TargetScope scope(target);
        const int ok = transient ? def.transient->transient(&inst.record, v)
                                 : def.nonlinear->harmonic_balance(&inst.record, v);
        if (!ok) return false;
    }
    const DelayLine& d = inst.delay;
    for (int r = 0; r < kPluginNodes; ++r) {
        const double gd = (current[r] - inst.resist_residual[r]) / kControlStep;
        inst.jr[at(r, d.plus)] -= gd;
        inst.jr[at(r, d.minus)] += gd;
        inst.jr[at(r, kDelayOutput)] += gd;
    }
    return true;
}

// Branch unknowns without an element in this form: v = 0.
void stamp_unused_branches(const LinearNetwork& network, const NetworkForm& form, const double* x,
                           double* f, double* jr) {
    bool used[kBranches] = {};
    for (int k = 0; k < network.count; ++k)
        if (uses_branch(network.element[k], form)) used[network.element[k].branch - kFirstBranch] = true;
    for (int b = 0; b < kBranches; ++b)
        if (!used[b]) stamp_unused(kFirstBranch + b, x, f, jr);
}

}  // namespace

std::uint32_t eval(void* handle, void* inst_, void*, OsdiSimInfo* info) {
    InstanceData& inst = *static_cast<InstanceData*>(inst_);
    if (!inst.ready) return osdi::kEvalFatal;
    const LogScope log(handle);
    const std::lock_guard<std::mutex> lock(plugin_mutex());
    const HostElementDef& def = *element_definition();

    double* x = inst.voltages;
    for (int u = 0; u < kUnknowns; ++u) x[u] = info->prev_solve[inst.node_mapping[u]];
    // Time steps integrate charges; the operating point before them does not.
    const bool transient = (info->flags & osdi::kAnalysisTransient) &&
                           (info->flags & osdi::kCalcReactResidual);
    if (transient && !inst.transient_network_built && !build_transient_network(def, inst, x))
        return osdi::kEvalFatal;

    clear_results(inst);
    StampTarget target;
    const DelayLine& d = inst.delay;
    if (d.active) {
        target.control = x[kDelayOutput];
        target.control_given = true;
    }
    if (!run_device(def, inst, transient, x, target)) return osdi::kEvalFatal;
    // A transient callback that asks for no delayed voltage uses none.
    const bool delayed = d.active && target.delay_asked;
    if (delayed && !move_delayed_transconductance(def, inst, transient, x, target.control))
        return osdi::kEvalFatal;

    const LinearNetwork& network = transient ? inst.transient_network : inst.network;
    const bool small_signal = info->flags & osdi::kAnalysisAc;
    const NetworkForm form{small_signal || transient, transient};
    stamp_network(network, form, x, inst.resist_residual, inst.react_residual, inst.jr, inst.jc);
    stamp_unused_branches(network, form, x, inst.resist_residual, inst.jr);
    if (d.active)
        stamp_delay_line(d, x, inst.resist_residual, inst.react_residual, inst.jr, inst.jc);
    else
        for (int u = kFirstDelayState; u <= kDelayOutput; ++u)
            stamp_unused(u, x, inst.resist_residual, inst.jr);
    return 0;
}

}  // namespace velka_osdi
