// Small device data files written by the tests themselves: a smooth, made-up
// transistor on a coarse bias grid, with the options the callbacks react to.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

namespace velka_test {

struct SmallDeviceOptions {
    double tau_ps = 0.0;
    double cif = 1e-13;          // F; < 0 leaves the key out
    double default_n = 0.0;      // 0 leaves the key out
    double default_w = 0.0;
    std::string table_n_rows;    // rows of the finger-count table, "" for none
    std::string device = "fet";  // "mos": no gate diodes
    double lg_ph = 50.0;
};

inline SmallDeviceOptions with_tau_ps(double tau_ps) {
    SmallDeviceOptions o;
    o.tau_ps = tau_ps;
    return o;
}

inline SmallDeviceOptions with_default_n(double n) {
    SmallDeviceOptions o;
    o.default_n = n;
    return o;
}

inline std::string small_device_file(const SmallDeviceOptions& o = {}) {
    std::string s = "FILEFORMAT1.2\nEXTRINSIC\n";
    char line[256];
    std::snprintf(line, sizeof line,
                  "Rg = 2.0\nRd = 1.5\nRs = 1.0\nLg = %g\nLd = 60\nLs = 10\nCpg = 30\nCpd = 40\n"
                  "Cdis = 2\n",
                  o.lg_ph);
    s += line;
    if (o.cif >= 0) {
        std::snprintf(line, sizeof line, "Cif = %g\n", o.cif);
        s += line;
    }
    s += "STRUCTURE\ndevice " + o.device + "\nvbreak 20\n";
    std::snprintf(line, sizeof line, "DELAY\ntau %g\n", o.tau_ps);
    s += line;
    s += "TEMPERATURE\nTnorm 25\nRth 100\nCth 1e-9\nIdsT -0.002\nRgT 0.001\n";
    s += "INTRINSIC\n";
    for (int i = 0; i <= 8; ++i) {
        const double vgs = -1.5 + 0.25 * i;
        for (int j = 0; j <= 8; ++j) {
            const double vds = 0.5 * j;
            const double cgs = 200.0 + 50.0 * std::tanh(vgs + 0.5) + 5.0 * vds;
            const double cgd = 30.0 + 10.0 * std::exp(-vds) - 2.0 * vgs;
            const double cds = 20.0 + vgs + 0.5 * vds;
            const double ri = 2.0 + 0.5 * vgs + 0.1 * vds;
            const double ids = 50.0 * (1.0 + std::tanh(2.0 * (vgs + 0.8))) * std::tanh(2.0 * vds);
            const double g = 1.0 + 0.2 * vds + 0.1 * vgs;
            const double rgd = 5.0 + 0.2 * vds;
            const double tauif = 2.0 + 0.1 * vgs;
            const double rd = 1.5 + 0.1 * vds;
            std::snprintf(line, sizeof line, "%g %g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g\n",
                          vgs, vds, cgs, cgd, cds, ri, ids, g, rgd, tauif, rd);
            s += line;
        }
    }
    if (o.default_n != 0.0 || o.default_w != 0.0 || !o.table_n_rows.empty()) {
        s += "SCALE\n";
        if (o.default_n != 0.0) {
            std::snprintf(line, sizeof line, "default_n %g\n", o.default_n);
            s += line;
        }
        if (o.default_w != 0.0) {
            std::snprintf(line, sizeof line, "default_w %g\n", o.default_w);
            s += line;
        }
        if (!o.table_n_rows.empty()) s += "table_n\n" + o.table_n_rows + "\n";
    }
    return s;
}

// Node voltages of an interior bias point: Vgs = -0.4 V, Vds = 2.2 V at the
// intrinsic nodes, small drops across the series resistances, 40 deg C on the
// thermal node over 25 deg C ambient, and sense voltages as given.
inline void interior_bias(double* v, double sense = 0.0) {
    for (int k = 0; k < 21; ++k) v[k] = 0.0;
    v[0] = 40.0;
    v[1] = 25.0;
    v[2] = -0.41;  // gate
    v[3] = 2.32;   // drain
    v[4] = 0.0;    // source
    v[7] = 0.03;   // intrinsic source
    v[5] = -0.37;  // intrinsic gate
    v[6] = 2.23;   // intrinsic drain
    v[8] = -0.405;
    v[9] = 2.30;
    v[10] = -0.1;
    v[11] = sense;
    v[12] = -0.5 * sense;
    v[13] = 0.25 * sense;
    v[14] = 1.9;
    v[15] = 1.0;
    v[16] = 0.03;
    v[17] = 0.015;
    v[18] = -0.37;
    v[19] = -0.37;
    v[20] = 2.23;
}

}  // namespace velka_test
