// A data file whose device is linear, so the bench's results have closed
// forms: Ids = gm0·(Vgs + 1) + Vds / R0 (independent of temperature unless
// IdsT is set), constant capacitances, Ri, G and Rgd, no gate diodes
// (device = mos), breakdown far above the grid.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>

namespace sim::bench::testing {

// The equivalent circuit's access inductances carry 1 micro-ohm at DC.
constexpr double kAccessOhm = 1e-6;

struct LinearDevice {
    double gm0 = 0.04;      // S
    double r0 = 50.0;       // ohm
    double rg = 2.0, rd = 1.5, rs = 0.7;  // ohm
    double cgs_ff = 150.0, cgd_ff = 20.0, cds_ff = 40.0;
    double ri = 3.0;        // ohm
    double g_ms = 2.5;      // mS
    double tau_ps = 2.0;
    double rth = 200.0;     // K/W
    double ids_t = 0.0;     // 1/K, relative temperature coefficient of Ids
    double tnorm = 25.0;

    double ids(double vgs, double vds) const { return gm0 * (vgs + 1.0) + vds / r0; }

    void write(const std::string& path) const {
        std::ofstream out(path);
        out << "! linear test device\nFILEFORMAT1.2\n\nEXTRINSIC\n"
            << "Rg = " << rg << "\nRd = " << rd << "\nRs = " << rs
            << "\nLg = 30\nLd = 30\nLs = 5\nCpg = 10\nCpd = 12\nCdis = 1\n\n"
            << "STRUCTURE\ndevice = mos\nvbreak = 50\n\nDELAY\ntau = " << tau_ps << "\n\n"
            << "TEMPERATURE\nTnorm = " << tnorm << "\nRth = " << rth << "\nCth = 1e-9\nIdsT = "
            << ids_t << "\n\nINTRINSIC\n";
        char line[256];
        for (int i = 0; i <= 12; ++i) {
            const double vgs = -2.0 + 0.25 * i;
            for (int j = 0; j <= 28; ++j) {
                const double vds = -1.0 + 0.25 * j;
                std::snprintf(line, sizeof line, "%.17g %.17g %g %g %g %g %.17g %g\n", vgs, vds,
                              cgs_ff, cgd_ff, cds_ff, ri, 1e3 * ids(vgs, vds), g_ms);
                out << line;
            }
        }
    }
};

}  // namespace sim::bench::testing
