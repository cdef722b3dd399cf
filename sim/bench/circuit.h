// The bench circuit: one VELKA instance in the standard two-port fixture.
//
// Fixture: source terminal (node 4) grounded; gate (2) and drain (3) held by
// ideal DC sources through ideal bias tees (at RF each port sees the
// reference impedance); temperature reference (1) held at the ambient
// temperature; thermal node (0) solved (self-heating), or tied to node 1 when
// the fixture is isothermal. The 16 internal nodes are always solved.
//
// The record keeps what every analysis needs: which nodes the fixture holds
// and at what voltage, the device handle, and the bias-independent linear
// network at DC. The collectors turn the plugin's stamps into matrices.
#pragma once

#include <Eigen/Dense>

#include <array>
#include <optional>
#include <string>

#include "bench/two_port.h"
#include "device/node_map.h"
#include "substitute_host.h"

namespace sim::bench {

using namespace velka;

constexpr int kNodeCount = kNodes;

// The bench's short names for the device's nodes (terminals 0-4, internal
// 5-20), taken from the plugin's node map.
enum Node : int {
    kThermal = ::velka::node::kThermal,
    kTempRef = ::velka::node::kTemperatureRef,
    kGate = ::velka::node::kGate,
    kDrain = ::velka::node::kDrain,
    kSource = ::velka::node::kSource,
    kIntGate = ::velka::node::kIntrinsicGate,
    kIntDrain = ::velka::node::kIntrinsicDrain,
    kIntSource = ::velka::node::kIntrinsicSource,
    kGateMid = ::velka::node::kGateInner,
    kDrainMid = ::velka::node::kDrainInner,
    kRiEnd = ::velka::node::kRiEnd,
    kSenseCgs = ::velka::node::kSenseCgs,
    kSenseCgd = ::velka::node::kSenseCgd,
    kSenseCds = ::velka::node::kSenseCds,
    kDispersion = ::velka::node::kDispersion,
    kRgdEnd = ::velka::node::kRgdEnd,
    kDelay = ::velka::node::kDelay,
    kSourceMid = ::velka::node::kSourceInner,
    kCgsCurrent = ::velka::node::kCgsCurrent,
    kCgdCurrent = ::velka::node::kCgdCurrent,
    kCdsCurrent = ::velka::node::kCdsCurrent,
};

using NodeVoltages = std::array<double, kNodeCount>;
using RealMatrix = Eigen::Matrix<double, kNodeCount, kNodeCount>;
using RealVector = Eigen::Matrix<double, kNodeCount, 1>;

// The fixture's sources. Voltages in volts at the terminals, temperatures in
// degrees Celsius (the device carries them as node voltages).
struct Fixture {
    double vg = 0.0;
    double vd = 0.0;
    double ambient_c = 25.0;
    bool isothermal = false;
};

// The device under test: the booted plugin's element definition and one
// instance record (owned by the caller).
struct Device {
    const HostElementDef* definition = nullptr;
    Instance* instance = nullptr;
};

// Which nodes the fixture holds and their values.
struct HeldNodes {
    std::array<bool, kNodeCount> held{};
    NodeVoltages value{};
};

// The fixture's held nodes with the bias sources scaled by `source_scale`
// (1 = full bias; source stepping walks it from 0 to 1).
HeldNodes held_nodes(const Fixture& fixture, double source_scale = 1.0);

struct Circuit {
    Device device;
    Fixture fixture;
    RealMatrix y_linear_dc;  // linear network at omega = 0 (real; DC)
};

// Stamps the linear network at omega = 0 once. False with a message when the
// plugin refuses (missing file, bad parameters ...).
bool build_circuit(const Device& device, const Fixture& fixture, Circuit& circuit,
                   std::string& error);

// One DC evaluation: currents leaving each node into the device and its
// linear network (A), and their Jacobian (S). The harmonic-balance callback
// supplies the nonlinear part; its delayed control voltage is the present
// V(5) - V(16) at DC.
struct DcEvaluation {
    RealVector current;         // total: linear network and device
    RealVector device_current;  // the harmonic-balance callback's part alone
    RealVector current_scale;   // sum of the magnitudes of the terms of each
                                // node's current (sets the rounding floor)
    RealMatrix jacobian;        // d(current)/dV, S
};
bool evaluate_dc(const Circuit& circuit, const NodeVoltages& v, DcEvaluation& out,
                 std::string& error);

// The same evaluation written straight into a solver's arrays: 21 currents,
// the 21 x 21 Jacobian in column order, the 21 term sizes and the device's
// part of the currents. All but the currents may be null when not wanted
// (the plugin's Jacobian stamps are then dropped as they arrive).
bool evaluate_dc_system(const Circuit& circuit, const double* v, double* current,
                        double* jacobian, double* scale, std::string& error,
                        double* device_current = nullptr);

// The AC callback's admittances and, when `with_noise`, the noise callback's
// correlations at one frequency (Hz), stamped into `target`.
bool stamp_small_signal(const Circuit& circuit, const NodeVoltages& v, double freq_hz,
                        bool with_noise, StampTarget& target, std::string& error);

// The whole-device small-signal matrices at one frequency (Hz), summed in
// long double: the AC callback's admittances and, when `with_noise`, the
// noise callback's correlations.
bool small_signal_network(const Circuit& circuit, const NodeVoltages& v, double freq_hz,
                          bool with_noise, NodalNetwork& out, std::string& error);

// The linear callback's admittances alone at one frequency (long double).
bool linear_network(const Circuit& circuit, double freq_hz, ComplexMatrix& out,
                    std::string& error);

// Nodes tied to ground in the small-signal two-port: the source, the
// temperature reference, and the thermal node when isothermal.
std::vector<int> small_signal_grounded_nodes(const Fixture& fixture);

// The device's unit capacitors, which the two-port reduction takes out
// exactly: nodes 18 and 19 behind the intrinsic gate, 20 behind the
// intrinsic drain.
std::vector<UnitCapacitorPair> small_signal_unit_capacitors();

// The gate diodes of the instance at the fixture's ambient temperature:
// saturation current Diode_Is (A) and thermal voltage n·k·T/q (V), for the
// solvers' junction limiting. Empty when the instance has no usable diodes
// (Diode_Is or Diode_n not positive).
struct GateDiodes {
    double saturation_a = 0.0;
    double thermal_v = 0.0;
};
std::optional<GateDiodes> gate_diodes(const Circuit& circuit);

// The last error the plugin sent, or a generic text when it sent none.
std::string plugin_error_text(const char* what);

}  // namespace sim::bench
