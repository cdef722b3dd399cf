// The node voltages of one evaluation and the branch voltages formed from
// them once.
#pragma once

#include "device/node_map.h"

struct BiasPoint {
    double V[kNodes] = {};  // node voltages; 2, 18, 19 and 20 are not kept
    double Vgs = 0, Vds = 0, Vgd = 0;
    double V5_16 = 0, V6_14 = 0, V6_9 = 0, V15_6 = 0, V10_7 = 0, V16_7 = 0, V5_10 = 0,
           V5_15 = 0, V8_5 = 0, V7_17 = 0, V3_4 = 0;
};

// Copies the voltages the evaluations read and forms the branch voltages.
// Null voltages count as all zero.
BiasPoint bias_point(const double* node_voltages);

// V(a) - V(b) of the host's node voltages; 0 when there are none.
inline double node_voltage_difference(const double* v, int a, int b) { return v ? v[a] - v[b] : 0.0; }
