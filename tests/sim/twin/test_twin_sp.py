#!/usr/bin/python3
"""S-parameters of the closed-form twins, 1 to 40 GHz at three terminal
bias points: ngspice's AC analysis of the twin circuit against

  * the device's own AC stamps at the same operating point, reduced to the
    two-port here (checks the device's small-signal model), and
  * `velka-sim sp` (checks the bench: its DC solve, its reduction, its S).

Tolerance: 1 % in magnitude (relative) and 1 degree in phase per entry.

usage: test_twin_sp.py TWIN_DIR VELKA_SIM WORK_DIR
"""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import twin_lib as tl  # noqa: E402

BIASES = [(-1.2, 5.0), (-0.5, 3.0), (0.0, 1.0)]  # terminal (Vg, Vd), V
FREQS = np.arange(1, 41) * 1e9
PLUGIN_FREQ_INDEX = [0, 9, 19, 29, 39]  # 1, 10, 20, 30, 40 GHz
MAG_TOL, PHASE_TOL_DEG = 0.01, 1.0


def deviation(s, ref):
    """Largest relative magnitude and phase (degrees) deviation over entries
    and frequencies, with where it occurs."""
    mag = np.abs(np.abs(s) - np.abs(ref)) / np.abs(ref)
    ph = np.abs(np.angle(s / ref, deg=True))
    return mag.max(), np.unravel_index(mag.argmax(), mag.shape), ph.max(), np.unravel_index(ph.argmax(), ph.shape)


def main(twin_dir, velka_sim, work):
    os.makedirs(work, exist_ok=True)
    failures, rows = [], []
    for name in ("twin", "twin_diodes"):
        desc = tl.load_twin(twin_dir, name)
        for vg, vd in BIASES:
            y_ng, volts = tl.ngspice_ac(desc, vg, vd, FREQS, work)
            s_ng = tl.s_from_y(y_ng)
            y_dev = np.array([tl.plugin_two_port(velka_sim, desc, volts, FREQS[k])[0]
                              for k in PLUGIN_FREQ_INDEX])
            checks = [("device stamps", tl.s_from_y(y_dev), s_ng[PLUGIN_FREQ_INDEX],
                       FREQS[PLUGIN_FREQ_INDEX])]
            sp = tl.bench_sp(velka_sim, desc, vg, vd, FREQS, work)
            checks.append(("velka-sim sp", sp["s"], s_ng, FREQS))
            for what, s, ref, f in checks:
                dm, im, dp, ip = deviation(s, ref)
                rows.append("%-11s Vg=%5.2f Vd=%4.1f  %-13s max |S| dev %.2e (S%d%d at %2.0f GHz)  "
                            "max phase dev %.3f deg (S%d%d at %2.0f GHz)"
                            % (name, vg, vd, what, dm, im[1] + 1, im[2] + 1, f[im[0]] / 1e9,
                               dp, ip[1] + 1, ip[2] + 1, f[ip[0]] / 1e9))
                if dm > MAG_TOL or dp > PHASE_TOL_DEG:
                    failures.append(rows[-1])
    return tl.conclude("S-parameters against ngspice (tolerance %.0f %%, %.0f deg):" % (MAG_TOL * 100, PHASE_TOL_DEG),
              rows, failures)


if __name__ == "__main__":
    sys.exit(tl.run_main(main, sys.argv))
