// velka.osdi: VELKA behind the compiled-model interface. The library is a
// host of the plugin, like the bench: it defines the host functions the
// plugin calls, boots the plugin through its registration object and drives
// its callbacks, and maps what they stamp onto the interface's residuals,
// Jacobians and noise sources.
//
// Unknowns of one instance, in descriptor order:
//   0..20   the plugin's 21 nodes (5 terminals, 16 internal), same numbering;
//   21..33  branch currents of the linear network's inductors (series
//           r + j omega l) and capacitors (g + j omega c): a capacitor's
//           current is an unknown so that its value never shares a matrix
//           entry with another (1 F beside femtofarads would lose them);
//   34..37  states of the all-pass that carries the transit delay;
//   38      the delayed control voltage, output of the all-pass.
// Without a transit delay the five delay unknowns are collapsed to ground.
#pragma once

#include <array>
#include <cstdint>

#include "host/host_interface.h"
#include "host/parameter_table.h"
#include "host/registration.h"
#include "osdi/osdi_interface.h"

namespace velka_osdi {

inline constexpr int kPluginNodes = velka::kExternalNodes + velka::kInternalNodes;
inline constexpr int kBranches = velka::kTransientInductors + velka::kTransientCapacitors;
inline constexpr int kDelayOrder = 4;
inline constexpr int kFirstBranch = kPluginNodes;
inline constexpr int kFirstDelayState = kFirstBranch + kBranches;
inline constexpr int kDelayOutput = kFirstDelayState + kDelayOrder;
inline constexpr int kUnknowns = kDelayOutput + 1;
inline constexpr int kCollapsible = kDelayOrder + 1;
inline constexpr int kNumParams = velka::kNumParams;

// Upper bound on the two-terminal elements of the linear network.
inline constexpr int kMaxElements = 40;

// One element of the linear network: a conductance g, a capacitive branch
// g + j omega c or a series branch r + j omega l; a branch's current is the
// unknown `branch`.
enum class ElementLaw { kConductance, kCapacitive, kSeries };
struct LinearElement {
    int a = -1, b = -1;  // plugin nodes, -1 ground
    ElementLaw law = ElementLaw::kConductance;
    int branch = -1;          // unknown index of the branch current
    double g = 0.0, c = 0.0;  // conductance, capacitive: S, F
    double r = 0.0, l = 0.0;  // series: ohm, H
};

struct LinearNetwork {
    LinearElement element[kMaxElements];
    int count = 0;
    int branches = 0;
};

// The all-pass carrying the transit delay, and the control voltage it
// delays (V(plus) - V(minus), as the plugin asks for it).
struct DelayLine {
    bool active = false;
    double tau = 0.0;
    int plus = -1, minus = -1;
};

// Parameter values as a card sets them: the storage the simulator writes
// through access(), with a flag per parameter that was given.
struct ParamCard {
    HostParamValue value[kNumParams];
    bool given[kNumParams];
};

struct ModelData {
    ParamCard card;
};

// The instance record the simulator allocates (zero-filled, never moved).
struct InstanceData {
    // Read and written by the simulator through the descriptor's offsets.
    std::uint32_t node_mapping[kUnknowns];
    bool collapsed[kCollapsible];
    double* jacobian_ptr_resist[kUnknowns * kUnknowns];
    double* jacobian_ptr_react[kUnknowns * kUnknowns];

    // Results of the last evaluation, by unknown.
    double resist_residual[kUnknowns];
    double react_residual[kUnknowns];
    double jr[kUnknowns * kUnknowns];  // d residual / d unknown, row-major
    double jc[kUnknowns * kUnknowns];  // d charge / d unknown

    ParamCard card;
    // What the plugin reads: the effective values (instance card, else model
    // card, else the table's default) and its instance record.
    HostParamValue params[kNumParams];
    HostInstance record;
    bool ready;  // set-up succeeded
    double voltages[kUnknowns];  // unknowns of the last evaluation

    LinearNetwork network;            // from the linear callback
    LinearNetwork transient_network;  // from the transient callback, built on first use
    bool transient_network_built;
    DelayLine delay;
};

// The Jacobian pattern: entries (row, column), in descriptor order.
struct JacobianPattern {
    int count = 0;
    std::array<OsdiNodePair, kUnknowns * kUnknowns> entry{};
};
const JacobianPattern& jacobian_pattern();

// Index of a Jacobian entry in row-major storage.
constexpr int at(int row, int col) { return row * kUnknowns + col; }

}  // namespace velka_osdi
