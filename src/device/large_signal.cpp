// Large-signal load: the current the device draws from each of its 21 nodes
// and the charge stored there, at the operating point.
//
// Capacitances act through their charge-sense nodes 11, 12, 13: each stores
// -1e-16 times its branch voltage against a 0.01 S load, so its voltage is
// 1e-14 times the branch voltage's rate of change, and the capacitance current
// is C * 1e14 * V(sense), injected at nodes 18, 19, 20 and returned at 10, 15, 7.
#include <cstring>

#include "device/operating_point.h"

namespace velka {
void large_signal_load(const DeviceModel&, const OperatingPoint& op, NodeCurrents& currents,
                       NodeCharges& charges) {
    double* I = currents.I;
    double* Q = charges.Q;
    std::memset(I, 0, sizeof currents.I);
    std::memset(Q, 0, sizeof charges.Q);
    if (!op.valid) return;

    using namespace node;
    const BiasPoint& c = op.bias;
    const DeviceElements& e = op.elements;
    // Junction currents: gate diodes (scaled with the gate periphery) and the
    // drain-source breakdown.
    const double Igd = op.junctions.Igd;
    const double Igs = op.junctions.Igs;
    const double Ibd = op.junctions.Ibd;

    const double iCgs = e.Cgs.v * c.V[kSenseCgs] * kSenseGain;
    const double iCgd = e.Cgd.v * c.V[kSenseCgd] * kSenseGain;
    const double iCds = e.Cds.v * c.V[kSenseCds] * kSenseGain;

    // Self-heating: the thermal branch between 0 and 1, fed by the dissipated
    // power (terminal drain-source voltage times the current through Rd).
    const double dT = c.V[kThermal] - c.V[kTemperatureRef];
    const double P = c.V3_4 * c.V6_9 / e.Rd.v;
    I[kThermal] = dT / e.Rth + P;
    Q[kThermal] = dT * e.Cth;
    I[kTemperatureRef] = -dT / e.Rth;
    Q[kTemperatureRef] = -dT * e.Cth;

    I[kIntrinsicGate] = Igs - c.V8_5 / e.Rg + Igd;
    I[kIntrinsicDrain] = c.V6_14 * e.G.v + e.Ids.v - Igd - c.V15_6 / e.Rgd.v + c.V6_9 / e.Rd.v + Ibd;
    I[kIntrinsicSource] = c.V7_17 / e.Rs - (c.V10_7 / e.Ri.v + c.V16_7 / e.Rif.v + Ibd + Igs + iCds + e.Ids.v);
    I[kGateInner] = c.V8_5 / e.Rg;
    I[kDrainInner] = -c.V6_9 / e.Rd.v;
    I[kRiEnd] = c.V10_7 / e.Ri.v - iCgs;
    Q[kSenseCgs] = -kSenseCharge * c.V5_10;
    Q[kSenseCgd] = -kSenseCharge * c.V5_15;
    Q[kSenseCds] = -kSenseCharge * c.Vds;
    I[kDispersion] = -c.V6_14 * e.G.v;
    I[kRgdEnd] = c.V15_6 / e.Rgd.v - iCgd;
    I[kDelay] = c.V16_7 / e.Rif.v;
    I[kSourceInner] = -c.V7_17 / e.Rs;
    I[kCgsCurrent] = iCgs;
    I[kCgdCurrent] = iCgd;
    I[kCdsCurrent] = iCds;
}

}  // namespace velka
