// The host side of the plugin inside velka.osdi: where the plugin's stamps go
// while one of its callbacks runs, what the host answers to its questions,
// and where its messages go.
#pragma once

#include <complex>
#include <mutex>

#include "osdi/velka_osdi.h"

namespace velka_osdi {

// One add_lin_y or add_lin_n call.
struct LinearStamp {
    int row, col;
    std::complex<double> value;
};

inline constexpr int kMaxLinearStamps = 4 * kMaxElements + kPluginNodes * kPluginNodes;

struct LinearStamps {
    LinearStamp stamp[kMaxLinearStamps];
    int count = 0;
    bool overflow = false;
};

// One add_tr_resistor, add_tr_inductor or add_tr_capacitor call.
enum class ElementKind { kResistor, kInductor, kCapacitor };
struct TransientElement {
    ElementKind kind;
    int a, b;
    double value;
};
struct TransientElements {
    TransientElement element[kMaxElements];
    int count = 0;
    bool overflow = false;
};

// Where the stamps of the running callback go. Null members drop theirs.
struct StampTarget {
    // add_nl_iq / add_tr_iq and add_nl_gc / add_tr_gc, by plugin node.
    double* current = nullptr;  // kUnknowns entries
    double* charge = nullptr;
    double* g = nullptr;        // kUnknowns x kUnknowns, row-major
    double* c = nullptr;
    LinearStamps* linear = nullptr;  // add_lin_y
    LinearStamps* noise = nullptr;   // add_lin_n
    TransientElements* elements = nullptr;

    // get_delay_v: the answer, and what the plugin asked.
    double control = 0.0;
    bool control_given = false;  // false: answer V(plus) - V(minus) of `voltages`
    const double* voltages = nullptr;
    bool delay_asked = false;
    int delay_plus = -1, delay_minus = -1;
    double delay = 0.0;
};

// Runs with `target` receiving the stamps; restores the previous target.
class TargetScope {
public:
    explicit TargetScope(StampTarget& target);
    ~TargetScope();
    TargetScope(const TargetScope&) = delete;
    TargetScope& operator=(const TargetScope&) = delete;

private:
    StampTarget* previous_;
};

// The plugin's element definition, booted on first use (null when the
// plugin registered nothing or its boot failed).
const HostElementDef* element_definition();

// The answer of first_iteration() while a set-up runs.
class FirstIterationScope {
public:
    FirstIterationScope();
    ~FirstIterationScope();
};

// Messages of the plugin and of this library go to the simulator's log,
// for the simulator object `handle` (set while the simulator calls in).
class LogScope {
public:
    explicit LogScope(void* handle);
    ~LogScope();

private:
    void* previous_;
};
void log_message(std::uint32_t level, const char* text);

// Held while the plugin runs: its state is process-wide, and a simulator may
// evaluate instances from several threads.
std::mutex& plugin_mutex();

}  // namespace velka_osdi
