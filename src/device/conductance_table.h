// The conductance entries of the device's derivative matrix, shared by the
// Jacobian load and the real part of the small-signal load: the same entries
// for the same elements, the small-signal one without the capacitance-current
// terms (which it stamps as j*omega*C instead) and with a delayed
// transconductance.
#pragma once

#include "datafile/model_set.h"
#include "device/bias_point.h"
#include "device/device_elements.h"
#include "device/temperature_model.h"

namespace velka {
struct ConductanceOptions {
    bool capacitance_currents;  // include every term of the sense-node capacitance currents
    double gm;                  // transconductance placed in columns 5 and 16
};

// Calls set(row, column, value) for every conductance entry; the junction
// conductances ggs, ggd, gbd come from the caller.
template <typename Set>
void fill_conductances(const BiasPoint& c, const TemperatureState& ts, const ModelParams& p,
                       const DeviceElements& e,
                       double ggs, double ggd, double gbd, const ConductanceOptions& opt, Set set) {
    using namespace node;
    const double* V = c.V;
    const double gm = opt.gm, gds = e.Ids.dy, gT = e.gT;

    const double Rth = e.Rth;
    const double Rg = e.Rg, Rs = e.Rs, Rg2 = Rg * Rg, Rs2 = Rs * Rs;
    const double Rd = e.Rd.v, rd_x = e.Rd.dx, rd_y = e.Rd.dy, Rd2 = Rd * Rd;
    const double Ri = e.Ri.v, ri_x = e.Ri.dx, ri_y = e.Ri.dy, Ri2 = Ri * Ri;
    const double Rgd = e.Rgd.v, rgd_x = e.Rgd.dx, rgd_y = e.Rgd.dy, Rgd2 = Rgd * Rgd;
    const double Rif = e.Rif.v, rif_x = e.Rif.dx, rif_y = e.Rif.dy, Rif2 = Rif * Rif;
    const double G = e.G.v, g_x = e.G.dx, g_y = e.G.dy;
    const double V3_4 = c.V3_4, V6_9 = c.V6_9, V8_5 = c.V8_5, V6_14 = c.V6_14;
    const double V15_6 = c.V15_6, V10_7 = c.V10_7, V16_7 = c.V16_7, V7_17 = c.V7_17;

    // Capacitance-current terms: slopes along the table axes, temperature
    // slopes (of the capacitances without their multipliers) and the
    // sense-voltage entries. All exactly 0 when left out.
    const bool K = opt.capacitance_currents;
    const double k11x = K ? kSenseGain * V[kSenseCgs] * e.Cgs.dx : 0.0;
    const double k11y = K ? kSenseGain * V[kSenseCgs] * e.Cgs.dy : 0.0;
    const double k12x = K ? kSenseGain * V[kSenseCgd] * e.Cgd.dx : 0.0;
    const double k12y = K ? kSenseGain * V[kSenseCgd] * e.Cgd.dy : 0.0;
    const double k13x = K ? kSenseGain * V[kSenseCds] * e.Cds.dx : 0.0;
    const double k13y = K ? kSenseGain * V[kSenseCds] * e.Cds.dy : 0.0;
    const double tCgs = K ? kSenseGain * e.Cgs0 * p.CgsT * V[kSenseCgs] : 0.0;
    const double tCgd = K ? kSenseGain * e.Cgd0 * p.CgdT * V[kSenseCgd] : 0.0;
    const double tCds = K ? kSenseGain * e.Cds0 * p.CdsT * V[kSenseCds] : 0.0;

    // Thermal node: thermal branch and dissipated power.
    set(kThermal, kThermal, 1.0 / Rth - V3_4 * p.RdT * V6_9 / Rd2);
    set(kThermal, kTemperatureRef, -1.0 / Rth);
    set(kThermal, kDrain, V6_9 / Rd);
    set(kThermal, kSource, -V6_9 / Rd);
    set(kThermal, kIntrinsicGate, -V3_4 * V6_9 * rd_x / Rd2);
    set(kThermal, kIntrinsicDrain, V3_4 / Rd - V3_4 * V6_9 * rd_y / Rd2);
    set(kThermal, kIntrinsicSource, V3_4 * V6_9 * (rd_x + rd_y) / Rd2);
    set(kThermal, kDrainInner, -V3_4 / Rd);

    set(kTemperatureRef, kThermal, -1.0 / Rth);
    set(kTemperatureRef, kTemperatureRef, 1.0 / Rth);

    // Intrinsic gate: gate diodes and Rg.
    set(kIntrinsicGate, kThermal, tCgd + tCgs + V8_5 * ts.tcRg / Rg2);
    set(kIntrinsicGate, kIntrinsicGate, ggs + ggd + 1.0 / Rg);
    set(kIntrinsicGate, kIntrinsicDrain, -ggd);
    set(kIntrinsicGate, kIntrinsicSource, -ggs);
    set(kIntrinsicGate, kGateInner, -1.0 / Rg);

    // Intrinsic drain: G, drain current, Rgd, Rd, breakdown, Cds.
    set(kIntrinsicDrain, kThermal, tCds + V15_6 * ts.tcRgd / Rgd2 - V6_9 * ts.tcRd / Rd2 + V6_14 * p.GT + gT);
    set(kIntrinsicDrain, kIntrinsicGate, k13x + V6_14 * g_x + gm - ggd + V15_6 * rgd_x / Rgd2 - V6_9 * rd_x / Rd2);
    set(kIntrinsicDrain, kIntrinsicDrain, (V15_6 * rgd_y + Rgd) / Rgd2 + V6_14 * g_y + G + ggd + gds - V6_9 * rd_y / Rd2 + 1.0 / Rd + gbd);
    set(kIntrinsicDrain, kIntrinsicSource, -V6_14 * (g_x + g_y) - gds - V15_6 * (rgd_x + rgd_y) / Rgd2 + V6_9 * (rd_x + rd_y) / Rd2 - gbd);
    set(kIntrinsicDrain, kDrainInner, -1.0 / Rd);
    if (K) set(kIntrinsicDrain, kSenseCds, kSenseGain * e.Cds.v);
    set(kIntrinsicDrain, kDispersion, -G);
    set(kIntrinsicDrain, kRgdEnd, -1.0 / Rgd);
    set(kIntrinsicDrain, kDelay, -gm);

    // Intrinsic source: Ri, delay branch, Rs, breakdown, gate-source diode, Cds.
    set(kIntrinsicSource, kThermal, V10_7 * ts.tcRi / Ri2 - tCds - V7_17 * ts.tcRs / Rs2 - gT);
    set(kIntrinsicSource, kIntrinsicGate, V16_7 * rif_x / Rif2 + V10_7 * ri_x / Ri2 - k13x - gm - ggs);
    set(kIntrinsicSource, kIntrinsicDrain, V16_7 * rif_y / Rif2 + V10_7 * ri_y / Ri2 - k13y - gds - gbd);
    set(kIntrinsicSource, kIntrinsicSource, (k13x + k13y) + gds - (V10_7 * (ri_x + ri_y) - Ri) / Ri2 + ggs -
                  V16_7 * (rif_x + rif_y) / Rif2 + 1.0 / Rif + 1.0 / Rs + gbd);
    set(kIntrinsicSource, kRiEnd, -1.0 / Ri);
    if (K) set(kIntrinsicSource, kSenseCds, -kSenseGain * e.Cds.v);
    set(kIntrinsicSource, kDelay, gm - 1.0 / Rif);
    set(kIntrinsicSource, kSourceInner, -1.0 / Rs);

    // Gate resistance.
    set(kGateInner, kThermal, -V8_5 * ts.tcRg / Rg2);
    set(kGateInner, kIntrinsicGate, -1.0 / Rg);
    set(kGateInner, kGateInner, 1.0 / Rg);

    // Drain resistance.
    set(kDrainInner, kThermal, V6_9 * ts.tcRd / Rd2);
    set(kDrainInner, kIntrinsicGate, V6_9 * rd_x / Rd2);
    set(kDrainInner, kIntrinsicDrain, V6_9 * rd_y / Rd2 - 1.0 / Rd);
    set(kDrainInner, kIntrinsicSource, -V6_9 * (rd_x + rd_y) / Rd2);
    set(kDrainInner, kDrainInner, 1.0 / Rd);

    // Charging resistance Ri and the return of the Cgs current.
    set(kRiEnd, kThermal, -tCgs - V10_7 * ts.tcRi / Ri2);
    set(kRiEnd, kIntrinsicGate, -k11x - V10_7 * ri_x / Ri2);
    set(kRiEnd, kIntrinsicDrain, -k11y - V10_7 * ri_y / Ri2);
    set(kRiEnd, kIntrinsicSource, (k11x + k11y) + (V10_7 * (ri_x + ri_y) - Ri) / Ri2);
    set(kRiEnd, kRiEnd, 1.0 / Ri);
    if (K) set(kRiEnd, kSenseCgs, -kSenseGain * e.Cgs.v);

    // Dispersion conductance G.
    set(kDispersion, kThermal, -V6_14 * p.GT);
    set(kDispersion, kIntrinsicGate, -V6_14 * g_x);
    set(kDispersion, kIntrinsicDrain, -V6_14 * g_y - G);
    set(kDispersion, kIntrinsicSource, V6_14 * (g_x + g_y));
    set(kDispersion, kDispersion, G);

    // Gate-drain resistance Rgd and the return of the Cgd current.
    set(kRgdEnd, kThermal, -tCgd - V15_6 * ts.tcRgd / Rgd2);
    set(kRgdEnd, kIntrinsicGate, -k12x - V15_6 * rgd_x / Rgd2);
    set(kRgdEnd, kIntrinsicDrain, -k12y - (V15_6 * rgd_y + Rgd) / Rgd2);
    set(kRgdEnd, kIntrinsicSource, (k12x + k12y) + V15_6 * (rgd_x + rgd_y) / Rgd2);
    if (K) set(kRgdEnd, kSenseCgd, -kSenseGain * e.Cgd.v);
    set(kRgdEnd, kRgdEnd, 1.0 / Rgd);

    // Delay branch.
    set(kDelay, kIntrinsicGate, -V16_7 * rif_x / Rif2);
    set(kDelay, kIntrinsicDrain, -V16_7 * rif_y / Rif2);
    set(kDelay, kIntrinsicSource, V16_7 * (rif_x + rif_y) / Rif2 - 1.0 / Rif);
    set(kDelay, kDelay, 1.0 / Rif);

    // Source resistance.
    set(kSourceInner, kThermal, V7_17 * ts.tcRs / Rs2);
    set(kSourceInner, kIntrinsicSource, -1.0 / Rs);
    set(kSourceInner, kSourceInner, 1.0 / Rs);

    if (!K) return;

    // Capacitance-current nodes; the slope along the gate (Cgs, Cgd) or drain
    // (Cds) voltage sits in the node's own column.
    set(kCgsCurrent, kIntrinsicDrain, k11y);
    set(kCgsCurrent, kIntrinsicSource, -(k11x + k11y));
    set(kCgsCurrent, kSenseCgs, kSenseGain * e.Cgs.v);
    set(kCgsCurrent, kCgsCurrent, k11x);

    set(kCgdCurrent, kIntrinsicDrain, k12y);
    set(kCgdCurrent, kIntrinsicSource, -(k12x + k12y));
    set(kCgdCurrent, kSenseCgd, kSenseGain * e.Cgd.v);
    set(kCgdCurrent, kCgdCurrent, k12x);

    set(kCdsCurrent, kIntrinsicSource, -(k13x + k13y));
    set(kCdsCurrent, kCdsCurrent, k13y);
}

}  // namespace velka
