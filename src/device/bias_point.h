// The node voltages of one evaluation and the branch voltages formed from
// them once.
#pragma once

#include "device/node_map.h"

namespace velka {
// Filled whole by bias_point(); left without default values, as it is formed
// at every callback.
struct BiasPoint {
    double V[kNodes];  // node voltages; 2, 18, 19 and 20 are not kept
    double Vgs, Vds, Vgd;
    double V5_16, V6_14, V6_9, V15_6, V10_7, V16_7, V5_10, V5_15, V8_5, V7_17, V3_4;
};

// Does any evaluation read the voltage of this node? Every node but the gate
// terminal (reached through the linear network) and the capacitance-current
// nodes 18 to 20.
inline bool node_read_by_evaluation(int node) { return node != node::kGate && node < node::kCgsCurrent; }

// Copies the voltages the evaluations read and forms the branch voltages.
// Null voltages count as all zero.
BiasPoint bias_point(const double* node_voltages);

// V(a) - V(b) of the host's node voltages; 0 when there are none.
inline double node_voltage_difference(const double* v, int a, int b) { return v ? v[a] - v[b] : 0.0; }

}  // namespace velka
