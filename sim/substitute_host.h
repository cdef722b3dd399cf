// A small stand-in for the host simulator: it defines every host function the
// plugin calls, loads the plugin as a simulator does, builds instance records
// and calls the callbacks. Every call the plugin makes is recorded in order
// with its arguments, and every message per channel, so tests and the
// command-line tool can show exactly what the device did.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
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

// Where a solver collects the plugin's stamps: flat arrays of its own system,
// written by the host functions directly (no recording, no counting, no
// call through a table), every stamp accepted. Entry (row, col) of an n x n
// array sits at row * row_stride + col * col_stride, so a solver picks the
// layout of its own matrices. A null array drops its kind of stamp; stamps
// at nodes outside 0..n-1 (ground) are dropped as well.
struct StampTarget {
    int n = 0;
    std::size_t row_stride = 1;
    std::size_t col_stride = 0;  // set from n by in_column_order()/in_row_order()

    // add_nl_iq / add_nl_gc, and add_tr_iq / add_tr_gc of the transient.
    double* current = nullptr;  // n entries, A
    double* charge = nullptr;   // n entries, C
    double* g = nullptr;        // n x n, S
    double* c = nullptr;        // n x n, F

    // add_lin_y / add_lin_n: complex n x n in long double, or the real
    // part of the admittances alone (the linear network at DC).
    std::complex<long double>* y = nullptr;
    std::complex<long double>* noise = nullptr;
    double* y_real = nullptr;

    // Or add_lin_y / add_lin_n handed on to a collector of the caller's own
    // (which then takes the place of y and noise): every stamp with a
    // nonzero part, with the node numbers the plugin gave (a zero stamp
    // changes no sum, and the device stamps its whole matrix, zeros and all).
    struct LinearSink {
        void (*add)(void* collector, int row, int col, double re, double im) = nullptr;
        void* collector = nullptr;
    };
    LinearSink y_sink, noise_sink;

    // The transient's discrete elements, each kind in call order.
    struct TwoTerminal {
        int a = 0, b = 0;
        double value = 0.0;
    };
    static constexpr int kMaxElements = 16;
    struct Elements {
        std::array<TwoTerminal, kMaxElements> items{};
        int count = 0;
        bool overflowed = false;  // more elements than items holds
    };
    Elements resistors, inductors, capacitors;

    // get_delay_v: answers `delay_value` when `answer_fixed_delay`, else the
    // present difference of the callback's voltages; the delay the device
    // asked for is kept.
    bool answer_fixed_delay = false;
    double delay_value = 0.0;
    double requested_delay = 0.0;

    // A target for a device's currents, charges and their Jacobians at n
    // nodes (any of them null), answering `control` as the delayed control
    // voltage; entries in column order as Eigen keeps them, or in row order.
    static StampTarget for_device(int n, double* current, double* charge, double* g, double* c,
                                  double control, bool column_order) {
        StampTarget t;
        t.n = n;
        if (column_order) t.in_column_order(); else t.in_row_order();
        t.current = current;
        t.charge = charge;
        t.g = g;
        t.c = c;
        t.answer_fixed_delay = true;
        t.delay_value = control;
        return t;
    }

    void in_column_order() { row_stride = 1, col_stride = static_cast<std::size_t>(n); }
    void in_row_order() { row_stride = static_cast<std::size_t>(n), col_stride = 1; }
    bool holds(int node) const { return static_cast<unsigned>(node) < static_cast<unsigned>(n); }
    std::size_t at(int row, int col) const {
        return static_cast<std::size_t>(row) * row_stride + static_cast<std::size_t>(col) * col_stride;
    }
};

// The target the host functions deliver to, read once per stamp: a plain
// global so that a stamp costs a load and a test.
extern StampTarget* g_stamp_target;

// Installs a target for the lifetime of the scope and restores the previous one.
class StampScope {
public:
    explicit StampScope(StampTarget* target);
    ~StampScope();
    StampScope(const StampScope&) = delete;
    StampScope& operator=(const StampScope&) = delete;

private:
    StampTarget* previous_;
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
