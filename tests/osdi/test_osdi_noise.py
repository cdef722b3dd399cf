#!/usr/bin/python3
"""The noise sources of velka.osdi against velka-sim sp, on the fixture.

ngspice 39 evaluates no noise of OSDI devices, so this check is its own
host of the library (osdi_host.py): it solves the fixture with the
library's residuals, takes the small-signal admittances from its Jacobians
and the noise from load_noise, reduces both to the two-port and finds
NFmin by the noise figure's definition (twin_lib.min_noise_figure). Also
Rn = Cy22 / |y21|^2. Tolerances: NFmin 0.05 dB, Rn 1 %.

usage: test_osdi_noise.py NGSPICE VELKA_OSDI VELKA_SIM EXAMPLES_DIR WORK_DIR
"""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import osdi_host as oh  # noqa: E402
import osdi_lib as ol  # noqa: E402

tl = ol.tl
BIAS = [(-0.3, 3.0), (-0.8, 5.0)]
FREQS = np.array([1e9, 10e9, 20e9, 30e9, 40e9])  # the bench takes equal steps
BENCH_FREQS = np.arange(1, 41) * 1e9
NF_TOL_DB, RN_TOL = 0.05, 0.01


def main(setup):
    rows, failures = [], []
    full = setup.data_copy("fet_full.sim")
    dev = oh.Device(setup.osdi, {"File": full, "Simtype": 1})
    if not dev.ok:
        raise ol.CheckFailed("the library's set-up failed")
    desc = setup.desc(full)
    for vg, vd in BIAS:
        x = oh.solve_fixture(dev, vg, vd)
        ref = tl.bench_sp(setup.velka_sim, desc, vg, vd, BENCH_FREQS, setup.work)
        at = {round(f): i for i, f in enumerate(BENCH_FREQS)}
        for k, f in enumerate(FREQS):
            y, cy = oh.two_port(dev, x, f)
            nf, _ = tl.min_noise_figure(y, cy)
            rn = cy[1, 1].real / abs(y[1, 0]) ** 2
            d_nf = abs(nf - ref["nf_min_db"][at[round(f)]])
            d_rn = abs(rn / ref["rn_ohm"][at[round(f)]] - 1.0)
            rows.append("Vg=%5.2f Vd=%4.1f f=%4.0f GHz: NFmin %.4f dB (bench %.4f, dev %.1e dB), "
                        "Rn %.3f ohm (bench %.3f, dev %.1e)"
                        % (vg, vd, f / 1e9, nf, ref["nf_min_db"][at[round(f)]], d_nf, rn, ref["rn_ohm"][at[round(f)]], d_rn))
            if d_nf > NF_TOL_DB or d_rn > RN_TOL:
                failures.append(rows[-1])
    return tl.conclude("velka.osdi noise sources against velka-sim sp:", rows, failures)


if __name__ == "__main__":
    sys.exit(ol.run_main(main, sys.argv, "NGSPICE VELKA_OSDI VELKA_SIM EXAMPLES_DIR WORK_DIR"))
