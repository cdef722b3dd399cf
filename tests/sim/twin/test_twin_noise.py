#!/usr/bin/python3
"""Noise parameters, checked independently of the bench's noise formulas.

1. The noise figure by its definition (twin_lib.noise_figure, minimised over
   the source-admittance plane) on resistive two-ports at a temperature T,
   whose minimum is known in closed form: a passive network at T has
   F = 1 + (T/T0) (1/Ga - 1), so Fmin = 1 + (T/T0) (1/MAG - 1).
2. The device: its own AC and noise stamps at the twin's operating point,
   reduced here to Y and the noise-current correlation, give NFmin by the
   same search; `velka-sim sp` must report the same NFmin (within
   NF_TOL_DB) at the same bias.

usage: test_twin_noise.py TWIN_DIR VELKA_SIM WORK_DIR
"""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import twin_lib as tl  # noqa: E402

BIASES = [(-1.2, 5.0), (-0.5, 3.0), (0.0, 1.0)]
FREQS = np.array([1e9, 10e9, 20e9, 40e9])
PASSIVE_TOL_DB = 1e-3
NF_TOL_DB = 0.05


def resistive_pi(g1, g2, g3):
    """Y of a pi network: g1 port 1 to ground, g2 port 2 to ground, g3
    between the ports (siemens)."""
    return np.array([[g1 + g3, -g3], [-g3, g2 + g3]], dtype=complex)


def passive_checks():
    rows, failures = [], []
    # A 6 dB-like pi attenuator, an unequal one, and a lossy series-shunt at 2 T0.
    cases = [((1 / 150.0, 1 / 150.0, 1 / 37.35), 1.0),
             ((1 / 80.0, 1 / 300.0, 1 / 20.0), 1.0),
             ((1 / 500.0, 1 / 50.0, 1 / 10.0), 2.0)]
    for (g1, g2, g3), t_ratio in cases:
        y = resistive_pi(g1, g2, g3)
        cy = t_ratio * np.real(y)  # Nyquist: 4kT Re(Y), in units of 4kT0
        k = (2 * y[0, 0].real * y[1, 1].real - (y[0, 1] * y[1, 0]).real) / abs(y[0, 1] * y[1, 0])
        mag = k - np.sqrt(k * k - 1)
        expected = 10 * np.log10(1 + t_ratio * (1 / mag - 1))
        got, _ = tl.min_noise_figure(y, cy)
        rows.append("pi network (%.4g, %.4g, %.4g S) at %.0f K: NFmin %.5f dB, closed form %.5f dB"
                    % (g1, g2, g3, t_ratio * tl.T0, got, expected))
        if abs(got - expected) > PASSIVE_TOL_DB:
            failures.append(rows[-1])
    return rows, failures


def main(twin_dir, velka_sim, work):
    os.makedirs(work, exist_ok=True)
    rows, failures = passive_checks()
    for name in ("twin", "twin_diodes"):
        desc = tl.load_twin(twin_dir, name)
        for vg, vd in BIASES:
            _, volts = tl.ngspice_ac(desc, vg, vd, FREQS[:1], work)
            ours = []
            for f in FREQS:
                y, cy = tl.plugin_two_port(velka_sim, desc, volts, f)
                ours.append(tl.min_noise_figure(y, cy)[0])
            line = "%-11s Vg=%5.2f Vd=%4.1f NFmin by definition: %s dB" % (
                name, vg, vd, " ".join("%.3f" % v for v in ours))
            sp = tl.bench_sp(velka_sim, desc, vg, vd, FREQS, work)
            if sp is not None:
                theirs = sp["nf_min_db"]
                dev = np.max(np.abs(np.array(ours) - theirs))
                line += "; velka-sim sp: %s dB; max deviation %.4f dB" % (
                    " ".join("%.3f" % v for v in theirs), dev)
                if dev > NF_TOL_DB:
                    failures.append(line)
            rows.append(line)
    tl.report("Noise figure checks (passive: %.0e dB; device: %.2f dB):" % (PASSIVE_TOL_DB, NF_TOL_DB), rows)
    if failures:
        tl.report("FAILED:", failures)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(tl.run_main(main, sys.argv))
