/*
 * Implements an in-process host. A process-wide SubstituteHost collects what the plugin registers
 * and records the stamping calls it makes, and the extern "C" functions at the end are the host
 * functions the plugin calls. Each stamp function first reads g_stamp_target. When StampScope has
 * installed a target, the stamp is added straight into the caller's arrays or sink. With no
 * target, it goes to SubstituteHost::record, which counts the call, applies the refusal rules and
 * answers 1 or 0. load_plugin depends on the plugin's static DeviceInstaller pushing an Installer
 * during dlopen, then boots it so that load_elements2 hands over the definitions.
 */
#include "substitute_host.h"

#include <dlfcn.h>

#include <cstring>
#include <limits>

#include "device/node_map.h"

using namespace velka;

#ifndef VELKA_PLUGIN_PATH
#define VELKA_PLUGIN_PATH "libvelka.so"
#endif

namespace sim {

// A function-local static gives one host per process, built on first use.
SubstituteHost& SubstituteHost::instance() {
    static SubstituteHost host;
    return host;
}

// Installers, element_defs, current_voltages and the analysis answers stay, so a loaded plugin
// remains usable after a reset.
void SubstituteHost::reset_record() {
    calls.clear();
    errors.clear();
    infos.clear();
    call_counts.clear();
    refusals_.clear();
}

void SubstituteHost::refuse_call(const std::string& function, int k) {
    refusals_[function].push_back(k);
}

// Counts run per function name, starting at 1 after reset_record, and go on even when record_calls
// is false. The lookups take a string_view through the transparent comparator, so a string is
// built only the first time a name is seen. Example: after refuse_call("add_nl_gc", 2), the second
// add_nl_gc call returns 0 and is stored with accepted false.
int SubstituteHost::record(const char* function, int a, int b, double x, double y) {
    const std::string_view name(function);
    auto count = call_counts.find(name);
    if (count == call_counts.end()) count = call_counts.emplace(std::string(name), 0).first;
    const int n = ++count->second;
    bool accepted = true;
    auto it = refusals_.find(name);
    if (it != refusals_.end()) {
        for (int k : it->second)
            if (k == n) accepted = false;
    }
    if (record_calls) calls.push_back(HostCall{function, a, b, x, y, accepted});
    return accepted ? 1 : 0;
}

void SubstituteHost::message(bool error, const char* text) {
    (error ? errors : infos).emplace_back(text ? text : "");
}

StampTarget* g_stamp_target = nullptr;

// Saves the target in force before installing the new one, so nested scopes restore in reverse
// order.
StampScope::StampScope(StampTarget* target) : previous_(g_stamp_target) { g_stamp_target = target; }

StampScope::~StampScope() { g_stamp_target = previous_; }

LoadedPlugin::~LoadedPlugin() {
    if (handle) dlclose(handle);
}

void* LoadedPlugin::symbol(const char* name) const { return handle ? dlsym(handle, name) : nullptr; }

std::unique_ptr<LoadedPlugin> load_plugin(const std::string& path) {
    auto plugin = std::make_unique<LoadedPlugin>();
    SubstituteHost& host = SubstituteHost::instance();
    // The sizes are taken before dlopen, because the library's static constructors run inside
    // dlopen and push their Installer. Growth afterwards is how registration by this library is
    // detected.
    const std::size_t installers_before = host.installers.size();
    const std::size_t defs_before = host.element_defs.size();
    // RTLD_NOW binds every symbol at load, so a host function the plugin needs but cannot find
    // fails here with dlerror's text. RTLD_LOCAL keeps the plugin's symbols out of the global
    // namespace.
    plugin->handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!plugin->handle) {
        const char* why = dlerror();
        plugin->error = why ? why : "dlopen failed";
        // On every failure path the plugin is returned with error set and ok() false. The caller
        // has to check ok().
        return plugin;
    }
    if (host.installers.size() == installers_before) {
        plugin->error = "the library registered no device";
        return plugin;
    }
    // A simulator boots the device through the function its installer gave.
    const SubstituteHost::Installer& installer = host.installers.back();
    // Boot must return 0 and must also have added at least one definition through load_elements2.
    // The last one added is the one taken.
    if (installer.boot() != 0 || host.element_defs.size() == defs_before) {
        plugin->error = "booting the device failed";
        return plugin;
    }
    plugin->definition = host.element_defs.back();
    return plugin;
}

std::string default_plugin_path() { return VELKA_PLUGIN_PATH; }

// ---------------------------------------------------------------------------
// Instances
// ---------------------------------------------------------------------------

namespace {
// File carries text rather than a real, so the lookups below skip it and set_file writes it.
constexpr int kFileIndex = static_cast<int>(Param::File);

constexpr std::array<const char*, kNumParams> parameter_names_of_table() {
    std::array<const char*, kNumParams> names{};
    for (int i = 0; i < kNumParams; ++i) names[i] = kParamInfo[i].name;
    return names;
}

constexpr std::array<const char*, kNumParams> kParamNames = parameter_names_of_table();

// Index of the real parameter called `name`, or -1 for File or an unknown name.
int real_param_index(const std::string& name) {
    for (int i = 0; i < kNumParams; ++i)
        if (kParamInfo[i].type == kParamReal && name == kParamInfo[i].name) return i;
    return -1;
}
}  // namespace

const std::array<const char*, kNumParams>& Instance::parameter_names() { return kParamNames; }

double Instance::default_value(int index) { return kParamInfo.at(index).default_value; }

// Real parameters start at their table defaults and File starts as null. record_ points into this
// object's own name_ and values_, so the record stays valid only while this Instance lives at this
// address.
Instance::Instance(std::string name) : name_(std::move(name)) {
    for (int i = 0; i < kNumParams; ++i) {
        if (kParamInfo[i].type == kParamReal) values_[i].value.real = kParamInfo[i].default_value;
    }
    values_[kFileIndex].value.text = nullptr;
    record_.name = name_.c_str();
    record_.host_private = nullptr;
    record_.params = values_.data();
}

bool Instance::set(const std::string& param, double value) {
    const int i = real_param_index(param);
    if (i < 0) return false;
    values_[i].value.real = value;
    return true;
}

double Instance::value(const std::string& param) const {
    const int i = real_param_index(param);
    return i < 0 ? std::numeric_limits<double>::quiet_NaN() : values_[i].value.real;
}

// file_ owns the text, and the record points at its buffer until the next set_file. The return is
// always true.
bool Instance::set_file(const std::string& path) {
    file_ = path;
    has_file_ = true;
    values_[kFileIndex].value.text = file_.c_str();
    return true;
}

// Only the flag and the record's pointer are cleared; file() still returns the last path.
void Instance::clear_file() {
    has_file_ = false;
    values_[kFileIndex].value.text = nullptr;
}

// ---------------------------------------------------------------------------
// Callback calls
// ---------------------------------------------------------------------------

namespace {
// Publishes the callback's voltages for get_delay_v and sets them back to null on exit. A delay
// query outside a callback therefore falls through to 0 in the current-voltages mode.
struct VoltageScope {
    explicit VoltageScope(const double* v) { SubstituteHost::instance().current_voltages = v; }
    ~VoltageScope() { SubstituteHost::instance().current_voltages = nullptr; }
};
}  // namespace

// Pre, post and linear callbacks take no voltages, so they run without a VoltageScope.
int call_pre(const HostElementDef& def, Instance& inst) { return def.pre_analysis(inst.get()); }

int call_post(const HostElementDef& def, Instance& inst) { return def.post_analysis(inst.get()); }

int call_linear(const HostElementDef& def, Instance& inst, double omega) {
    return def.nonlinear->linear(inst.get(), omega);
}

int call_harmonic_balance(const HostElementDef& def, Instance& inst, double* v) {
    VoltageScope scope(v);
    return def.nonlinear->harmonic_balance(inst.get(), v);
}

int call_ac(const HostElementDef& def, Instance& inst, double* v, double omega) {
    VoltageScope scope(v);
    return def.nonlinear->ac(inst.get(), v, omega);
}

int call_noise(const HostElementDef& def, Instance& inst, double* v, double omega) {
    VoltageScope scope(v);
    return def.nonlinear->noise(inst.get(), v, omega);
}

int call_transient(const HostElementDef& def, Instance& inst, double* v) {
    VoltageScope scope(v);
    return def.transient->transient(inst.get(), v);
}

}  // namespace sim

// ---------------------------------------------------------------------------
// The host functions, exported from the host process for the plugin.
// ---------------------------------------------------------------------------

using sim::StampTarget;
using sim::SubstituteHost;
using sim::g_stamp_target;

namespace {

// A node outside 0..n-1, such as ground, is dropped, and each null array drops its own part. The
// same rule holds for both entries of a Jacobian stamp.
void add_current_charge(StampTarget& t, int node, double current, double charge) {
    if (!t.holds(node)) return;
    if (t.current) t.current[node] += current;
    if (t.charge) t.charge[node] += charge;
}

void add_jacobian_entry(StampTarget& t, int row, int col, double g, double c) {
    if (!t.holds(row) || !t.holds(col)) return;
    const std::size_t at = t.at(row, col);
    if (t.g) t.g[at] += g;
    if (t.c) t.c[at] += c;
}

// y is the complex array for add_lin_y. y_real takes only the real part, for the network at DC.
void add_admittance(StampTarget& t, std::complex<long double>* y, int row, int col, double re,
                    double im) {
    if (!t.holds(row) || !t.holds(col)) return;
    if (y) y[t.at(row, col)] += std::complex<long double>(re, im);
    if (t.y_real) t.y_real[t.at(row, col)] += re;
}

// A stamp with no target installed goes to the call record. Kept out of
// line, so that the stamp functions' common path (thousands of calls per
// device evaluation) needs no stack frame.
[[gnu::noinline, gnu::cold]] int record_stamp(const char* function, int a, int b, double x,
                                              double y) {
    return SubstituteHost::instance().record(function, a, b, x, y);
}

// At kMaxElements (16) a further element is not stored: count stays 16 and overflowed is set.
void add_element(StampTarget::Elements& list, int a, int b, double value) {
    if (list.count == StampTarget::kMaxElements) {
        list.overflowed = true;
        return;
    }
    list.items[static_cast<std::size_t>(list.count++)] = StampTarget::TwoTerminal{a, b, value};
}

}  // namespace

// Runs during the plugin's static initialization inside dlopen. A null name is stored as empty.
DeviceInstaller::DeviceInstaller(const char* device_name, BootFn boot, int flags)
    : host_handle_(nullptr) {
    SubstituteHost::instance().installers.push_back(
        SubstituteHost::Installer{device_name ? device_name : "", boot, flags});
}

extern "C" {

// Keeps pointers into the plugin's own array, not copies. The record call counts this call, but
// its refusal answer is ignored and the return is always 1.
int load_elements2(HostElementDef* defs, int count) {
    SubstituteHost& host = SubstituteHost::instance();
    host.record("load_elements2", count, 0, 0.0, 0.0);
    for (int i = 0; i < count; ++i) host.element_defs.push_back(&defs[i]);
    return 1;
}

int first_iteration() { return SubstituteHost::instance().first_iteration_answer; }

int first_frequency() { return SubstituteHost::instance().first_frequency_answer; }

// A sink, when set, replaces both y and y_real, and zero stamps are skipped only on that path.
// With a target installed every stamp is accepted.
int add_lin_y(HostInstance*, int row, int col, double re, double im) {
    if (StampTarget* const t = g_stamp_target) {
        if (t->y_sink.add) {
            if (re != 0.0 || im != 0.0) t->y_sink.add(t->y_sink.collector, row, col, re, im);
            return 1;
        }
        add_admittance(*t, t->y, row, col, re, im);
        return 1;
    }
    // Without a target the stamp is recorded and may be refused by a refuse_call rule.
    return SubstituteHost::instance().record("add_lin_y", row, col, re, im);
}

int add_lin_n(HostInstance*, int row, int col, double re, double im) {
    if (StampTarget* const t = g_stamp_target) {
        if (t->noise_sink.add) {
            if (re != 0.0 || im != 0.0)
                t->noise_sink.add(t->noise_sink.collector, row, col, re, im);
            return 1;
        }
        // Noise has no real-only array, so only noise is written.
        if (t->noise && t->holds(row) && t->holds(col))
            t->noise[t->at(row, col)] += std::complex<long double>(re, im);
        return 1;
    }
    return SubstituteHost::instance().record("add_lin_n", row, col, re, im);
}

int add_nl_iq(HostInstance*, int node, double current, double charge) {
    if (StampTarget* const t = g_stamp_target) {
        add_current_charge(*t, node, current, charge);
        return 1;
    }
    return record_stamp("add_nl_iq", node, 0, current, charge);
}

int add_nl_gc(HostInstance*, int row, int col, double g, double c) {
    if (StampTarget* const t = g_stamp_target) {
        add_jacobian_entry(*t, row, col, g, c);
        return 1;
    }
    return record_stamp("add_nl_gc", row, col, g, c);
}

int add_tr_iq(HostInstance*, int node, double current, double charge) {
    if (StampTarget* const t = g_stamp_target) {
        add_current_charge(*t, node, current, charge);
        return 1;
    }
    return record_stamp("add_tr_iq", node, 0, current, charge);
}

int add_tr_gc(HostInstance*, int row, int col, double g, double c) {
    if (StampTarget* const t = g_stamp_target) {
        add_jacobian_entry(*t, row, col, g, c);
        return 1;
    }
    return record_stamp("add_tr_gc", row, col, g, c);
}

int add_tr_resistor(HostInstance*, int n1, int n2, double ohms) {
    if (StampTarget* const t = g_stamp_target) {
        add_element(t->resistors, n1, n2, ohms);
        return 1;
    }
    return SubstituteHost::instance().record("add_tr_resistor", n1, n2, ohms, 0.0);
}

int add_tr_inductor(HostInstance*, int n1, int n2, double henries) {
    if (StampTarget* const t = g_stamp_target) {
        add_element(t->inductors, n1, n2, henries);
        return 1;
    }
    return SubstituteHost::instance().record("add_tr_inductor", n1, n2, henries, 0.0);
}

int add_tr_capacitor(HostInstance*, int n1, int n2, double farads) {
    if (StampTarget* const t = g_stamp_target) {
        add_element(t->capacitors, n1, n2, farads);
        return 1;
    }
    return SubstituteHost::instance().record("add_tr_capacitor", n1, n2, farads, 0.0);
}

// With a target the requested delay is stored and nothing is recorded. The target's
// answer_fixed_delay overrides host.delay_mode: for_device with control 0.3 answers 0.3 whatever
// the voltages. Otherwise, node bounds are checked against kNodes before the voltages are read,
// and anything else answers 0.
int get_delay_v(HostInstance*, int node_plus, int node_minus, double delay, double* value) {
    SubstituteHost& host = SubstituteHost::instance();
    StampTarget* const t = g_stamp_target;
    if (t) {
        t->requested_delay = delay;
    } else {
        host.record("get_delay_v", node_plus, node_minus, delay, 0.0);
    }
    if (t ? t->answer_fixed_delay : host.delay_mode == sim::DelayMode::kFixedValue) {
        *value = t ? t->delay_value : host.fixed_delay_value;
    } else if (host.current_voltages && node_plus >= 0 && node_plus < kNodes &&
               node_minus >= 0 && node_minus < kNodes) {
        // No history is kept: the circuit is taken as settled, so the delayed
        // difference equals the present one.
        *value = host.current_voltages[node_plus] - host.current_voltages[node_minus];
    } else {
        *value = 0.0;
    }
    // Always 1, so a delay query is never refused.
    return 1;
}

// Messages are only stored and always answered with 1.
int send_error_to_scn(const char* text) {
    SubstituteHost::instance().message(true, text);
    return 1;
}

int send_info_to_scn(const char* text) {
    SubstituteHost::instance().message(false, text);
    return 1;
}

}  // extern "C"
