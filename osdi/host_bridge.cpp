// The host functions the plugin calls, defined here so that the plugin's
// code linked into velka.osdi resolves them inside the library (one copy of
// the plugin and of its state, nothing taken from the simulator's process).
#include "osdi/host_bridge.h"

#include <cstdio>
#include <cstring>

#include "osdi/osdi_interface.h"

// The simulator's log function: the simulator writes this exported pointer
// when it loads the library.
extern "C" {
// Null until the simulator writes it; until then, log_message prints to the process's own streams.
__attribute__((visibility("default"))) OsdiLogFn osdi_log = nullptr;
}

namespace velka_osdi {
namespace {

// Null when no callback is running; each stamp function then drops its stamp.
StampTarget* g_target = nullptr;
int g_first_iteration = 0;
void* g_log_handle = nullptr;

// DeviceInstaller records boot, and load_elements2 sets definition while boot runs. booted makes
// boot run at most once, even if it fails.
struct Registration {
    BootFn boot = nullptr;
    const HostElementDef* definition = nullptr;
    bool booted = false;
};

// A function-local static, so installers constructed during static initialisation in other files
// find it ready.
Registration& registration() {
    static Registration r;
    return r;
}

// Only plugin nodes take stamps; branch and all-pass unknowns are outside this range.
bool in_plugin_range(int node) { return node >= 0 && node < kPluginNodes; }

// When the list is full, further stamps are dropped and overflow is set;
// network_from_linear_stamps then rejects the network.
void add_linear(LinearStamps* into, int row, int col, double re, double im) {
    if (!into) return;
    if (into->count == kMaxLinearStamps) {
        into->overflow = true;
        return;
    }
    into->stamp[into->count++] = {row, col, {re, im}};
}

void add_element(ElementKind kind, int a, int b, double value) {
    if (!g_target || !g_target->elements) return;
    TransientElements& e = *g_target->elements;
    if (e.count == kMaxElements) {
        e.overflow = true;
        return;
    }
    e.element[e.count++] = {kind, a, b, value};
}

// Returns 0 only when a callback is running and the node is out of range. Without a target the
// stamp is dropped and 1 is returned.
int add_iq(int node, double current, double charge) {
    if (!g_target || !in_plugin_range(node)) return g_target ? 0 : 1;
    if (g_target->current) g_target->current[node] += current;
    if (g_target->charge) g_target->charge[node] += charge;
    return 1;
}

int add_gc(int row, int col, double g, double c) {
    if (!g_target || !in_plugin_range(row) || !in_plugin_range(col)) return g_target ? 0 : 1;
    if (g_target->g) g_target->g[at(row, col)] += g;
    if (g_target->c) g_target->c[at(row, col)] += c;
    return 1;
}

}  // namespace

// Saving the previous target lets scopes nest. The destructor restores it on every exit, including
// early returns inside run_device.
TargetScope::TargetScope(StampTarget& target) : previous_(g_target) { g_target = &target; }
TargetScope::~TargetScope() { g_target = previous_; }

// This does not nest: leaving the scope always resets the flag to 0.
FirstIterationScope::FirstIterationScope() { g_first_iteration = 1; }
FirstIterationScope::~FirstIterationScope() { g_first_iteration = 0; }

LogScope::LogScope(void* handle) : previous_(g_log_handle) { g_log_handle = handle; }
LogScope::~LogScope() { g_log_handle = previous_; }

void log_message(std::uint32_t level, const char* text) {
    // The simulator prints the text as it is: every message ends its line.
    char line[1024];
    const std::size_t n = std::strlen(text);
    const bool ends_line = n > 0 && text[n - 1] == '\n';
    // Adds the newline if missing; snprintf cuts longer text at 1023 characters.
    std::snprintf(line, sizeof line, ends_line ? "%s" : "%s\n", text);
    // Messages reach the simulator only when it has set osdi_log and a LogScope is active.
    // Otherwise, levels from kLogWarn up go to stderr.
    if (osdi_log && g_log_handle) {
        osdi_log(g_log_handle, line, level);
    } else {
        std::fputs(line, level >= osdi::kLogWarn ? stderr : stdout);
    }
}

const HostElementDef* element_definition() {
    Registration& r = registration();
    if (!r.booted) {
        r.booted = true;
        // A simulator boots the device through the function its installer gave.
        if (!r.boot || r.boot() != 0) r.definition = nullptr;
    }
    return r.definition;
}

}  // namespace velka_osdi

using velka_osdi::g_target;

// Only the boot function is kept; the name and the integer are ignored.
DeviceInstaller::DeviceInstaller(const char*, BootFn boot, int) : host_handle_(nullptr) {
    velka_osdi::registration().boot = boot;
}

extern "C" {

// Only the first definition is used; an empty or null array registers nothing and returns 0.
int load_elements2(HostElementDef* defs, int count) {
    if (count < 1 || !defs) return 0;
    velka_osdi::registration().definition = &defs[0];
    return 1;
}

int first_iteration() { return velka_osdi::g_first_iteration; }

int first_frequency() { return 0; }

// Always reports success. A stamp goes nowhere when no callback is running or the target has no
// linear list.
int add_lin_y(HostInstance*, int row, int col, double re, double im) {
    if (g_target) velka_osdi::add_linear(g_target->linear, row, col, re, im);
    return 1;
}

int add_lin_n(HostInstance*, int row, int col, double re, double im) {
    if (g_target) velka_osdi::add_linear(g_target->noise, row, col, re, im);
    return 1;
}

int add_nl_iq(HostInstance*, int node, double current, double charge) {
    return velka_osdi::add_iq(node, current, charge);
}

int add_nl_gc(HostInstance*, int row, int col, double g, double c) {
    return velka_osdi::add_gc(row, col, g, c);
}

// Shares add_iq with the nonlinear path; the arrays it fills depend on the target that the caller
// installed.
int add_tr_iq(HostInstance*, int node, double current, double charge) {
    return velka_osdi::add_iq(node, current, charge);
}

int add_tr_gc(HostInstance*, int row, int col, double g, double c) {
    return velka_osdi::add_gc(row, col, g, c);
}

// Values are kept raw, in ohms; network_from_transient_elements turns them into conductances.
int add_tr_resistor(HostInstance*, int n1, int n2, double ohms) {
    velka_osdi::add_element(velka_osdi::ElementKind::kResistor, n1, n2, ohms);
    return 1;
}

int add_tr_inductor(HostInstance*, int n1, int n2, double henries) {
    velka_osdi::add_element(velka_osdi::ElementKind::kInductor, n1, n2, henries);
    return 1;
}

int add_tr_capacitor(HostInstance*, int n1, int n2, double farads) {
    velka_osdi::add_element(velka_osdi::ElementKind::kCapacitor, n1, n2, farads);
    return 1;
}

// The delayed control voltage: the output of the instance's all-pass, or,
// without a delay, the present difference.
int get_delay_v(HostInstance*, int node_plus, int node_minus, double delay, double* value) {
    *value = 0.0;
    if (!g_target) return 1;
    // Recording the request lets eval see from delay_asked whether the plugin uses a delayed
    // voltage.
    g_target->delay_asked = true;
    g_target->delay_plus = node_plus;
    g_target->delay_minus = node_minus;
    g_target->delay = delay;
    // A given control, either the all-pass output or its stepped value, wins. Otherwise, a node
    // outside the plugin range leaves the answer at 0.
    if (g_target->control_given) {
        *value = g_target->control;
    } else if (g_target->voltages && velka_osdi::in_plugin_range(node_plus) &&
               velka_osdi::in_plugin_range(node_minus)) {
        *value = g_target->voltages[node_plus] - g_target->voltages[node_minus];
    }
    return 1;
}

int send_error_to_scn(const char* text) {
    // A null text is logged as an empty line.
    velka_osdi::log_message(osdi::kLogError, text ? text : "");
    return 1;
}

int send_info_to_scn(const char* text) {
    velka_osdi::log_message(osdi::kLogInfo, text ? text : "");
    return 1;
}

}  // extern "C"
