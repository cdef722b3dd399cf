// The host simulator's model interface, as this library sees it.
//
// The host exports these functions by name from its own process; the plugin
// never defines them, so every one of them stays an undefined symbol of
// libvelka.so that the dynamic loader resolves against the host at load time.
// The records below are the shapes the host and the plugin exchange.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Instance record handed to every callback.
// ---------------------------------------------------------------------------

// One parameter value: 24 bytes, the value 8 bytes in. Real parameters carry a
// double; the `File` parameter carries a zero-terminated string (may be null).
struct HostParamValue {
    std::int64_t host_flags;
    union {
        double real;
        const char* text;
    } value;
    std::int64_t host_reserved;
};
static_assert(sizeof(HostParamValue) == 24, "parameter entries are 24 bytes");
static_assert(offsetof(HostParamValue, value) == 8, "the value sits 8 bytes in");

// The instance: its name in the first field, the parameter values (in
// parameter-table order) in the third.
struct HostInstance {
    const char* name;
    void* host_private;
    const HostParamValue* params;
};

// ---------------------------------------------------------------------------
// Element definition read by the host through load_elements2.
// ---------------------------------------------------------------------------

struct HostParamDef {
    const char* name;
    int type;  // 0 real, 3 string
};

enum HostParamType : int { kParamReal = 0, kParamString = 3 };

using PreAnalysisFn = int (*)(HostInstance* inst);
using PostAnalysisFn = int (*)(HostInstance* inst);
using LinearFn = int (*)(HostInstance* inst, double omega);
using HarmonicBalanceFn = int (*)(HostInstance* inst, double* node_voltages);
using AcFn = int (*)(HostInstance* inst, double* node_voltages, double omega);
using NoiseFn = int (*)(HostInstance* inst, double* node_voltages, double omega);
using TransientFn = int (*)(HostInstance* inst, double* node_voltages);

struct HostNonlinearDef {
    int num_internal_nodes;
    LinearFn linear;
    HarmonicBalanceFn harmonic_balance;
    AcFn ac;
    void* unused_slot;
    NoiseFn noise;
};

struct HostTransientDef {
    int num_internal_nodes;
    int num_capacitors;
    int num_inductors;
    int reserved_a;
    int reserved_b;
    TransientFn transient;
    void* unused_slot_a;
    void* unused_slot_b;
};

struct HostElementDef {
    const char* name;
    int num_external_nodes;
    int num_params;
    const HostParamDef* params;
    PreAnalysisFn pre_analysis;
    void* callback_slot_a;
    void* callback_slot_b;
    PostAnalysisFn post_analysis;
    const HostNonlinearDef* nonlinear;
    void* slot_c;
    const HostTransientDef* transient;
    void* slot_d;
    void* slot_e;
};

// ---------------------------------------------------------------------------
// Registration object. Its constructor lives in the host; the plugin only
// defines the global object, whose construction at load time registers the
// boot function with the host.
// ---------------------------------------------------------------------------

using BootFn = int (*)();

class DeviceInstaller {
public:
    DeviceInstaller(const char* device_name, BootFn boot, int flags);

private:
    void* host_handle_;
};

// ---------------------------------------------------------------------------
// Host functions (resolved from the host process).
// ---------------------------------------------------------------------------

extern "C" {
int load_elements2(HostElementDef* defs, int count);
int first_iteration();
int first_frequency();
int add_lin_y(HostInstance* inst, int row, int col, double re, double im);
int add_lin_n(HostInstance* inst, int row, int col, double re, double im);
int add_nl_iq(HostInstance* inst, int node, double current, double charge);
int add_nl_gc(HostInstance* inst, int row, int col, double g, double c);
int add_tr_iq(HostInstance* inst, int node, double current, double charge);
int add_tr_gc(HostInstance* inst, int row, int col, double g, double c);
int add_tr_resistor(HostInstance* inst, int n1, int n2, double ohms);
int add_tr_inductor(HostInstance* inst, int n1, int n2, double henries);
int add_tr_capacitor(HostInstance* inst, int n1, int n2, double farads);
int get_delay_v(HostInstance* inst, int node_plus, int node_minus, double delay, double* value);
int send_error_to_scn(const char* text);
int send_info_to_scn(const char* text);
}
