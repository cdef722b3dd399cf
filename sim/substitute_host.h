// A small stand-in for the host simulator: it defines every host function the
// plugin calls, loads the plugin as a simulator does, builds instance records
// and calls the callbacks. Every call the plugin makes is recorded in order
// with its arguments, and every message per channel, so tests and the
// command-line tool can show exactly what the device did.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_interface.h"
#include "host/parameter_table.h"

namespace sim {

using namespace velka;

// One call from the plugin into the host.
struct HostCall {
    std::string function;  // e.g. "add_nl_gc"
    int a = 0;             // node / row
    int b = 0;             // second node / column (unused: 0)
    double x = 0.0;        // first value (real part, current, g, ohms ...)
    double y = 0.0;        // second value (imaginary part, charge, cap ...)
    bool accepted = true;  // false when the host refused it
};

// A fast receiver of the plugin's stamps: when one is installed, the add_*
// calls go straight to it (no recording, no counting, no allocation) and are
// always accepted. A solver uses it to collect the stamps into its matrices.
class StampSink {
public:
    // Optional flat accumulators for the harmonic-balance stamps: when set,
    // add_nl_gc and add_nl_iq add straight into them (entry (row, col) of an
    // n x n matrix at col * n + row, as Eigen stores it) without calling the
    // virtual functions below; stamps outside 0..n-1 are dropped.
    struct FlatNonlinear {
        int n = 0;
        double* current = nullptr;   // n entries
        double* charge = nullptr;    // n entries
        double* g = nullptr;         // n x n
        double* c = nullptr;         // n x n
    };
    const FlatNonlinear* flat_nonlinear = nullptr;

    virtual ~StampSink() = default;
    virtual void lin_y(int row, int col, double re, double im) { (void)row, (void)col, (void)re, (void)im; }
    virtual void lin_n(int row, int col, double re, double im) { (void)row, (void)col, (void)re, (void)im; }
    virtual void nl_iq(int node, double current, double charge) { (void)node, (void)current, (void)charge; }
    virtual void nl_gc(int row, int col, double g, double c) { (void)row, (void)col, (void)g, (void)c; }
};

// The sink the host functions deliver to, read once per stamp: a plain
// global so that a stamp costs a load and a test rather than the host's
// singleton guard. SinkScope keeps it and SubstituteHost::sink in step.
extern StampSink* g_active_sink;

// Installs a sink for the lifetime of the scope and restores the previous one.
class SinkScope {
public:
    explicit SinkScope(StampSink* sink);
    ~SinkScope();
    SinkScope(const SinkScope&) = delete;
    SinkScope& operator=(const SinkScope&) = delete;

private:
    StampSink* previous_;
};

// How get_delay_v answers.
enum class DelayMode {
    kCurrentVoltages,  // V(+) - V(-) of the voltages of the running callback
    kFixedValue,       // a configured value
};

class SubstituteHost {
public:
    static SubstituteHost& instance();

    // Clears the call record, the messages and every refusal rule; keeps the
    // loaded plugin and the analysis-state answers.
    void reset_record();

    // Analysis state answered to the plugin.
    int first_iteration_answer = 1;
    int first_frequency_answer = 0;
    DelayMode delay_mode = DelayMode::kCurrentVoltages;
    double fixed_delay_value = 0.0;

    // Refuse the k-th call (1-based, counted since reset_record) of `function`.
    void refuse_call(const std::string& function, int k);

    // When false, the add_* calls are counted but not stored (for timing).
    bool record_calls = true;

    // When set, the stamping calls go to this sink instead of the record.
    StampSink* sink = nullptr;

    std::vector<HostCall> calls;
    std::vector<std::string> errors;
    std::vector<std::string> infos;
    // Keyed without building a string per call, so counting never allocates
    // once a function has been seen.
    std::map<std::string, int, std::less<>> call_counts;

    // What registration delivered.
    struct Installer {
        std::string device_name;
        BootFn boot = nullptr;
        int flags = 0;
    };
    std::vector<Installer> installers;
    std::vector<HostElementDef*> element_defs;

    // Voltages of the callback being run (for get_delay_v).
    const double* current_voltages = nullptr;

    // Internal: records a stamping call and answers accept (1) or refuse (0).
    int record(const char* function, int a, int b, double x, double y);
    void message(bool error, const char* text);

private:
    std::map<std::string, std::vector<int>, std::less<>> refusals_;
};

// A loaded plugin, booted through its registration object.
struct LoadedPlugin {
    void* handle = nullptr;
    const HostElementDef* definition = nullptr;
    std::string error;  // why loading failed, empty on success

    ~LoadedPlugin();
    bool ok() const { return handle && definition; }
    void* symbol(const char* name) const;
};

// dlopen the plugin (which constructs VELKA_device and registers the boot
// function), boot it, and take the element definition it hands over.
std::unique_ptr<LoadedPlugin> load_plugin(const std::string& path);

// Path of the plugin built beside the tools (set at build time).
std::string default_plugin_path();

// An instance record owned by the test or tool.
class Instance {
public:
    explicit Instance(std::string name);

    // Parameter by name (as in the element definition). Unknown names: false.
    bool set(const std::string& param, double value);
    bool set_file(const std::string& path);
    // Value of a real parameter by name (NaN for an unknown name).
    double value(const std::string& param) const;
    const std::string& file() const { return file_; }
    bool has_file() const { return has_file_; }
    void clear_file();

    HostInstance* get() { return &record_; }
    const std::string& name() const { return name_; }

    static const std::array<const char*, kNumParams>& parameter_names();
    // Values an instance has when the user leaves a parameter unset (from the
    // parameter table).
    static double default_value(int index);

private:
    std::string name_;
    std::string file_;
    bool has_file_ = false;
    std::array<HostParamValue, kNumParams> values_{};
    HostInstance record_{};
};

// Calls a callback with the host's voltage bookkeeping around it.
int call_pre(const HostElementDef& def, Instance& inst);
int call_post(const HostElementDef& def, Instance& inst);
int call_linear(const HostElementDef& def, Instance& inst, double omega);
int call_harmonic_balance(const HostElementDef& def, Instance& inst, double* v);
int call_ac(const HostElementDef& def, Instance& inst, double* v, double omega);
int call_noise(const HostElementDef& def, Instance& inst, double* v, double omega);
int call_transient(const HostElementDef& def, Instance& inst, double* v);

}  // namespace sim
