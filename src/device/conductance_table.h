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
    const double k11x = K ? kSenseGain * V[11] * e.Cgs.dx : 0.0;
    const double k11y = K ? kSenseGain * V[11] * e.Cgs.dy : 0.0;
    const double k12x = K ? kSenseGain * V[12] * e.Cgd.dx : 0.0;
    const double k12y = K ? kSenseGain * V[12] * e.Cgd.dy : 0.0;
    const double k13x = K ? kSenseGain * V[13] * e.Cds.dx : 0.0;
    const double k13y = K ? kSenseGain * V[13] * e.Cds.dy : 0.0;
    const double tCgs = K ? kSenseGain * e.Cgs0 * p.CgsT * V[11] : 0.0;
    const double tCgd = K ? kSenseGain * e.Cgd0 * p.CgdT * V[12] : 0.0;
    const double tCds = K ? kSenseGain * e.Cds0 * p.CdsT * V[13] : 0.0;

    // Thermal node: thermal branch and dissipated power.
    set(0, 0, 1.0 / Rth - V3_4 * p.RdT * V6_9 / Rd2);
    set(0, 1, -1.0 / Rth);
    set(0, 3, V6_9 / Rd);
    set(0, 4, -V6_9 / Rd);
    set(0, 5, -V3_4 * V6_9 * rd_x / Rd2);
    set(0, 6, V3_4 / Rd - V3_4 * V6_9 * rd_y / Rd2);
    set(0, 7, V3_4 * V6_9 * (rd_x + rd_y) / Rd2);
    set(0, 9, -V3_4 / Rd);

    set(1, 0, -1.0 / Rth);
    set(1, 1, 1.0 / Rth);

    // Intrinsic gate: gate diodes and Rg.
    set(5, 0, tCgd + tCgs + V8_5 * ts.tcRg / Rg2);
    set(5, 5, ggs + ggd + 1.0 / Rg);
    set(5, 6, -ggd);
    set(5, 7, -ggs);
    set(5, 8, -1.0 / Rg);

    // Intrinsic drain: G, drain current, Rgd, Rd, breakdown, Cds.
    set(6, 0, tCds + V15_6 * ts.tcRgd / Rgd2 - V6_9 * ts.tcRd / Rd2 + V6_14 * p.GT + gT);
    set(6, 5, k13x + V6_14 * g_x + gm - ggd + V15_6 * rgd_x / Rgd2 - V6_9 * rd_x / Rd2);
    set(6, 6, (V15_6 * rgd_y + Rgd) / Rgd2 + V6_14 * g_y + G + ggd + gds - V6_9 * rd_y / Rd2 + 1.0 / Rd + gbd);
    set(6, 7, -V6_14 * (g_x + g_y) - gds - V15_6 * (rgd_x + rgd_y) / Rgd2 + V6_9 * (rd_x + rd_y) / Rd2 - gbd);
    set(6, 9, -1.0 / Rd);
    if (K) set(6, 13, kSenseGain * e.Cds.v);
    set(6, 14, -G);
    set(6, 15, -1.0 / Rgd);
    set(6, 16, -gm);

    // Intrinsic source: Ri, delay branch, Rs, breakdown, gate-source diode, Cds.
    set(7, 0, V10_7 * ts.tcRi / Ri2 - tCds - V7_17 * ts.tcRs / Rs2 - gT);
    set(7, 5, V16_7 * rif_x / Rif2 + V10_7 * ri_x / Ri2 - k13x - gm - ggs);
    set(7, 6, V16_7 * rif_y / Rif2 + V10_7 * ri_y / Ri2 - k13y - gds - gbd);
    set(7, 7, (k13x + k13y) + gds - (V10_7 * (ri_x + ri_y) - Ri) / Ri2 + ggs -
                  V16_7 * (rif_x + rif_y) / Rif2 + 1.0 / Rif + 1.0 / Rs + gbd);
    set(7, 10, -1.0 / Ri);
    if (K) set(7, 13, -kSenseGain * e.Cds.v);
    set(7, 16, gm - 1.0 / Rif);
    set(7, 17, -1.0 / Rs);

    // Gate resistance.
    set(8, 0, -V8_5 * ts.tcRg / Rg2);
    set(8, 5, -1.0 / Rg);
    set(8, 8, 1.0 / Rg);

    // Drain resistance.
    set(9, 0, V6_9 * ts.tcRd / Rd2);
    set(9, 5, V6_9 * rd_x / Rd2);
    set(9, 6, V6_9 * rd_y / Rd2 - 1.0 / Rd);
    set(9, 7, -V6_9 * (rd_x + rd_y) / Rd2);
    set(9, 9, 1.0 / Rd);

    // Charging resistance Ri and the return of the Cgs current.
    set(10, 0, -tCgs - V10_7 * ts.tcRi / Ri2);
    set(10, 5, -k11x - V10_7 * ri_x / Ri2);
    set(10, 6, -k11y - V10_7 * ri_y / Ri2);
    set(10, 7, (k11x + k11y) + (V10_7 * (ri_x + ri_y) - Ri) / Ri2);
    set(10, 10, 1.0 / Ri);
    if (K) set(10, 11, -kSenseGain * e.Cgs.v);

    // Dispersion conductance G.
    set(14, 0, -V6_14 * p.GT);
    set(14, 5, -V6_14 * g_x);
    set(14, 6, -V6_14 * g_y - G);
    set(14, 7, V6_14 * (g_x + g_y));
    set(14, 14, G);

    // Gate-drain resistance Rgd and the return of the Cgd current.
    set(15, 0, -tCgd - V15_6 * ts.tcRgd / Rgd2);
    set(15, 5, -k12x - V15_6 * rgd_x / Rgd2);
    set(15, 6, -k12y - (V15_6 * rgd_y + Rgd) / Rgd2);
    set(15, 7, (k12x + k12y) + V15_6 * (rgd_x + rgd_y) / Rgd2);
    if (K) set(15, 12, -kSenseGain * e.Cgd.v);
    set(15, 15, 1.0 / Rgd);

    // Delay branch.
    set(16, 5, -V16_7 * rif_x / Rif2);
    set(16, 6, -V16_7 * rif_y / Rif2);
    set(16, 7, V16_7 * (rif_x + rif_y) / Rif2 - 1.0 / Rif);
    set(16, 16, 1.0 / Rif);

    // Source resistance.
    set(17, 0, V7_17 * ts.tcRs / Rs2);
    set(17, 7, -1.0 / Rs);
    set(17, 17, 1.0 / Rs);

    if (!K) return;

    // Capacitance-current nodes; the slope along the gate (Cgs, Cgd) or drain
    // (Cds) voltage sits in the node's own column.
    set(18, 6, k11y);
    set(18, 7, -(k11x + k11y));
    set(18, 11, kSenseGain * e.Cgs.v);
    set(18, 18, k11x);

    set(19, 6, k12y);
    set(19, 7, -(k12x + k12y));
    set(19, 12, kSenseGain * e.Cgd.v);
    set(19, 19, k12x);

    set(20, 7, -(k13x + k13y));
    set(20, 20, k13y);
}
