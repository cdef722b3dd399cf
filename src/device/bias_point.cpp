/*
 * Builds the BiasPoint of one evaluation. It first copies the node voltages that the evaluations
 * read, then forms each branch voltage once as the difference of two of those kept node voltages.
 */
#include "device/bias_point.h"

namespace velka {
BiasPoint bias_point(const double* v) {
    BiasPoint b;  // every field is set below
    // Nodes that are not read stay 0.0, and so does every node when v is null, so no entry of V is
    // left unset.
    for (int k = 0; k < kNodes; ++k) b.V[k] = node_read_by_evaluation(k) && v != nullptr ? v[k] : 0.0;
    const double* V = b.V;
    using namespace node;
    b.Vgs = V[kIntrinsicGate] - V[kIntrinsicSource];
    b.Vds = V[kIntrinsicDrain] - V[kIntrinsicSource];
    b.Vgd = V[kIntrinsicGate] - V[kIntrinsicDrain];
    b.V5_16 = V[kIntrinsicGate] - V[kDelay];
    b.V6_14 = V[kIntrinsicDrain] - V[kDispersion];
    b.V6_9 = V[kIntrinsicDrain] - V[kDrainInner];
    b.V15_6 = V[kRgdEnd] - V[kIntrinsicDrain];
    b.V10_7 = V[kRiEnd] - V[kIntrinsicSource];
    b.V16_7 = V[kDelay] - V[kIntrinsicSource];
    b.V5_10 = V[kIntrinsicGate] - V[kRiEnd];
    b.V5_15 = V[kIntrinsicGate] - V[kRgdEnd];
    b.V8_5 = V[kGateInner] - V[kIntrinsicGate];
    b.V7_17 = V[kIntrinsicSource] - V[kSourceInner];
    b.V3_4 = V[kDrain] - V[kSource];
    return b;
}

}  // namespace velka
