"""Harmonic balance of velka-sim against an ngspice transient of the
closed-form twin driven into compression: the drain current's fundamental and
harmonics after settling agree within 2 %.

Both see the same fixture: z0 = 50 ohm at both ports at every frequency, the
bias fed through z0 from EMFs that put the DC point at the requested terminal
voltages, the thermal node tied to the ambient (the twin's thermal time
constant, 40 us, is far beyond any transient run to steady state here).

The ngspice circuit is the twin's transient form (NAME_tran.lib), whose
capacitors are i = C(v) dv/dt through linear sensing branches.

usage: test_twin_hb.py TWIN_DIR VELKA_SIM WORK_DIR
"""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "twin"))
import twin_lib  # noqa: E402

FREQ = 2e9
VG, VD = -0.3, 3.0
PAV_DBM = 4.0        # about 2.4 dB of gain compression
Z0 = 50.0
# Eleven harmonics so that harmonic 7 is not the last one kept: at K = 7 the
# truncation moves it by a tenth of a percent of the fundamental.
HARMONICS = 11
PERIODS = 12
STEPS_PER_PERIOD = 1000
TOLERANCE = 0.02
CHECKED = tuple(range(1, 8))
# Harmonics below -40 dBc are compared against 2 % of that level instead of
# their own size (harmonics 4, 6 and 7 here)
FLOOR_DBC = -40.0


def run_hb(velka_sim, desc, work):
    csv = os.path.join(work, "hb.csv")
    args = [velka_sim, "hb"] + twin_lib.instance_args(desc) + [
        "--isothermal", "--bias-through-z0", "--vg", repr(VG), "--vd", repr(VD),
        "--freq", repr(FREQ), "--harmonics", str(HARMONICS),
        "--pin", "-10:%r:2" % PAV_DBM, "-o", csv]
    twin_lib.run_tool(args, "velka-sim hb")
    emf = {}
    header, rows = None, []
    with open(csv) as f:
        for line in f:
            if line.startswith("# DC feed:"):
                words = line.replace(",", " ").split()
                emf["g"] = float(words[words.index("gate") + 1])
                emf["d"] = float(words[words.index("drain") + 1])
            elif line.startswith("#"):
                continue
            elif header is None:
                header = line.strip().split(",")
            else:
                rows.append(line.strip().split(","))
    last = dict(zip(header, rows[-1]))
    if last["converged"] != "1":
        raise twin_lib.CheckFailed("harmonic balance did not converge at %r dBm" % PAV_DBM)
    currents = {}
    for k in CHECKED:
        p_w = 1e-3 * 10 ** (float(last["pout_h%d_dBm" % k]) / 10)
        currents[k] = np.sqrt(2 * p_w / Z0)  # peak load current
    first = dict(zip(header, rows[0]))
    compression = float(first["gain_dB"]) - float(last["gain_dB"])
    return emf, currents, compression


def run_ngspice_tran(desc, emf, work):
    amplitude = np.sqrt(8 * Z0 * 1e-3 * 10 ** (PAV_DBM / 10))
    period = 1 / FREQ
    out = os.path.join(work, "tran.txt")
    deck = "\n".join([
        "* twin %s, transient\n.include %s\n%s\n" % (
            desc["name"], os.path.join(desc["folder"], desc["ngspice_tran_library"]),
            twin_lib.NGSPICE_OPTIONS),
        "X1 g d 0 tref tref %s" % desc["subckt"],
        "Vamb tref 0 %r" % desc["ambient_c"],
        "Rsg gs g %r" % Z0,
        "Vg gs 0 DC %r SIN(%r %r %r 0 0)" % (emf["g"], emf["g"], amplitude, FREQ),
        "Rld d dd %r" % Z0,
        "Vd dd 0 DC %r" % emf["d"],
        ".control", "set wr_singlescale", "set wr_vecnames",
        "tran %r %r 0 %r" % (period / STEPS_PER_PERIOD, PERIODS * period, period / STEPS_PER_PERIOD),
        "wrdata %s v(d)" % out,
        "quit 0", ".endc", ".end", ""])
    twin_lib.run_ngspice(deck, work, "twin_tran")
    _, data = twin_lib.read_wrdata(out)
    # ngspice reports an aborted transient only in its log, with the points
    # computed so far written out
    if data.ndim != 2 or data.shape[0] < PERIODS * STEPS_PER_PERIOD or data[-1, 0] < 0.999 * PERIODS * period:
        raise twin_lib.CheckFailed("ngspice's transient stopped early (see %s)" % out)
    return data[:, 0], data[:, 1]


def main(argv):
    if len(argv) != 4:
        print(__doc__)
        return 2
    twin_dir, velka_sim, work = argv[1:]
    os.makedirs(work, exist_ok=True)
    desc = twin_lib.load_twin(os.path.abspath(twin_dir), "twin")
    emf, hb, compression = run_hb(velka_sim, desc, work)
    t, vd = run_ngspice_tran(desc, emf, work)
    worst = 0.0
    ok = compression > 1.0
    print("gain compression at %r dBm: %.2f dB" % (PAV_DBM, compression))
    floor = hb[1] * 10 ** (FLOOR_DBC / 20)
    for k in CHECKED:
        spice = abs(twin_lib.last_period_harmonic(t, vd, FREQ, k)) / Z0  # load current = V(d) / z0 at harmonics
        scale = max(hb[k], floor)
        dev = (spice - hb[k]) / scale
        worst = max(worst, abs(dev))
        print("harmonic %d of the drain current (%.1f dBc): HB %.6g A, ngspice %.6g A, deviation %+.3f %% of %s"
              % (k, 20 * np.log10(hb[k] / hb[1]), hb[k], spice, 100 * dev,
                 "itself" if hb[k] >= floor else "the -40 dBc floor"))
        ok = ok and abs(dev) <= TOLERANCE
    print("largest deviation %.3f %% (limit %.1f %%)" % (100 * worst, 100 * TOLERANCE))
    return 0 if ok else 1


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except twin_lib.CheckFailed as e:
        print(e)
        sys.exit(1)
