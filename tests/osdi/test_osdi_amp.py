#!/usr/bin/python3
"""The 10 GHz amplifier example (examples/ngspice/amp.cir) runs as shipped,
in a copy in the work folder: its operating point, S-parameters, noise and
transient complete and its three plots are written; its gain and match at
10 GHz are those it was designed for (S21 above 16 dB, S11 and S22 below
-15 dB at 10.2 GHz) and the transient settles to the small-signal gain
(within 0.5 dB of S21 at 10 GHz).

usage: test_osdi_amp.py NGSPICE VELKA_OSDI VELKA_SIM EXAMPLES_DIR WORK_DIR
"""

import os
import shutil
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import osdi_lib as ol  # noqa: E402

tl = ol.tl
EMF_PEAK = 0.05  # V, the deck's 10 GHz drive


def main(setup):
    rows, failures = [], []
    with open(os.path.join(setup.examples, "ngspice", "amp.cir")) as f:
        deck = f.read()
    deck = "\n".join("pre_osdi %s" % setup.osdi if line.startswith("pre_osdi") else line
                     for line in deck.splitlines()) + "\n"
    out = os.path.join(setup.work, "out")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    shutil.copy(os.path.join(setup.examples, "fet_full.sim"), out)
    setup.run(deck, "amp")
    plots = [p for p in ("amp_s.png", "amp_noise.png", "amp_tran.png") if os.path.getsize(os.path.join(out, p)) > 0]
    rows.append("plots written: %s" % ", ".join(plots))
    if len(plots) != 3:
        failures.append(rows[-1])

    _, s = ol.read_wrdata(os.path.join(out, "amp_s.txt"))  # f, S11 dB, S21 dB, S22 dB
    k = int(np.argmin(np.abs(s[:, 0] - 10.2e9)))
    rows.append("at %.1f GHz: S11 %.1f dB, S21 %.1f dB, S22 %.1f dB" % (s[k, 0] / 1e9, s[k, 1], s[k, 2], s[k, 3]))
    if not (s[k, 2] > 16 and s[k, 1] < -15 and s[k, 3] < -15):
        failures.append(rows[-1])
    s21_10 = np.interp(10e9, s[:, 0], s[:, 2])

    _, t = ol.read_wrdata(os.path.join(out, "amp_tran.txt"))  # t, v(out), v(in)
    last = t[:, 0] >= t[-1, 0] - 1e-9
    # S21 is the output voltage over half the source EMF (its 50 ohm matched).
    gain = 20 * np.log10(np.ptp(t[last, 1]) / 2 / (EMF_PEAK / 2))
    rows.append("transient gain over the last ns %.2f dB; S21 at 10 GHz %.2f dB" % (gain, s21_10))
    if abs(gain - s21_10) > 0.5:
        failures.append(rows[-1])
    return tl.conclude("the 10 GHz amplifier example in ngspice:", rows, failures)


if __name__ == "__main__":
    sys.exit(ol.run_main(main, sys.argv, "NGSPICE VELKA_OSDI VELKA_SIM EXAMPLES_DIR WORK_DIR"))
