#!/usr/bin/python3
"""Noise parameters, checked independently of the bench's noise formulas.

1. The noise figure by its definition (twin_lib.noise_figure, minimised over
   the source-admittance plane) on resistive two-ports at a temperature T,
   whose minimum is known in closed form: a passive network at T has
   F = 1 + (T/T0) (1/Ga - 1), so Fmin = 1 + (T/T0) (1/MAG - 1).
2. The device: its own AC and noise stamps at the twin's operating point,
   reduced here to Y and the noise-current correlation, give NFmin and the
   optimum source reflection by the same search, and Rn as the input noise
   voltage of the correlation (|i_n2 / y21|^2); `velka-sim sp` must report
   the same NFmin, Gamma_opt and Rn at the same bias.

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
GAMMA_TOL = 0.01        # |difference| of the optimum reflection
RN_REL_TOL = 0.01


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
            nf, gamma, rn = [], [], []
            for f in FREQS:
                y, cy = tl.plugin_two_port(velka_sim, desc, volts, f)
                nf_db, g_opt = tl.min_noise_figure(y, cy)
                nf.append(nf_db)
                gamma.append(g_opt)
                # Input noise voltage e_n = -i_n2 / y21, Rn = <|e_n|^2> / 4kT0.
                rn.append(cy[1, 1].real / abs(y[1, 0]) ** 2)
            nf, gamma, rn = np.array(nf), np.array(gamma), np.array(rn)
            line = "%-11s Vg=%5.2f Vd=%4.1f by definition at %s GHz: NFmin %s dB, |Gopt| %s, Rn %s ohm" % (
                name, vg, vd, "/".join("%g" % (f / 1e9) for f in FREQS),
                " ".join("%.3f" % v for v in nf), " ".join("%.3f" % abs(v) for v in gamma),
                " ".join("%.2f" % v for v in rn))
            sweep = np.arange(1, 41) * 1e9
            sp = tl.bench_sp(velka_sim, desc, vg, vd, sweep, work)
            pick = [int(np.argmin(np.abs(sweep - f))) for f in FREQS]
            d_nf = np.max(np.abs(nf - sp["nf_min_db"][pick]))
            d_gamma = np.max(np.abs(gamma - sp["gamma_opt"][pick]))
            d_rn = np.max(np.abs(rn - sp["rn_ohm"][pick]) / rn)
            line += "\n    velka-sim sp: max deviation NFmin %.2e dB, Gamma_opt %.2e, Rn %.2e (relative)" % (
                d_nf, d_gamma, d_rn)
            if d_nf > NF_TOL_DB or d_gamma > GAMMA_TOL or d_rn > RN_REL_TOL:
                failures.append(line)
            rows.append(line)
    return tl.conclude("Noise checks (passive: %.0e dB; device: NFmin %.2f dB, Gamma_opt %.2f, Rn %.0f %%):"
              % (PASSIVE_TOL_DB, NF_TOL_DB, GAMMA_TOL, RN_REL_TOL * 100), rows, failures)


if __name__ == "__main__":
    sys.exit(tl.run_main(main, sys.argv))
