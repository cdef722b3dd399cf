#!/usr/bin/python3
"""Extraction round trip on the twin's own data file, with the bench as the
only instrument: `velka-sim sp` over the hot bias grid, the pinched-off set
(Vd = 0, Vg = -2 V) and the forward-gate sets (Vd = 0, Vg 1.1 to 1.6 V),
each writing its manifest and Touchstone files, and `velka-sim dc` for the
I-V. `velka-sim extract` turns them into a data file; `velka-sim sp` on that
file, with the twin's instance parameters (gate diodes included), must give
the measured S back at every hot bias and frequency within 0.1 dB and 1
degree, and every extrinsic element must come out within 1 % of the twin's.

Every measurement runs --isothermal: the channel stays at ambient, so the
DC I-V and the S-parameters describe the same channel (the extracted table
has no thermal model and takes gm from the I-V).

The largest S deviations sit at the edges of the hot grid, where the
table's spline reaches into cells beyond the measured hull (continued
linearly); inside the grid they are some ten times smaller.

The twin's data file is copied into the work folder first (the bench
writes its coefficient cache beside the file it loads).

usage: test_twin_extract_bench.py TWIN_DIR VELKA_SIM WORK_DIR
"""

import csv
import os
import shutil
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import twin_lib as tl  # noqa: E402

HOT_VG, HOT_VD = "-1.2:0:0.4", "2:5:1.5"
PINCHED_VG = "-2"
FORWARD_VG = "1.1:1.6:0.1"
FREQ = "1e9:4e10:3e9"  # 14 frequencies, 1 to 40 GHz
IV_VG, IV_VD = "-1.8:0.4:0.05", "0:5.5:0.1"
GRID_VGS, GRID_VDS = "-1.5:0.2:0.05", "1:5.5:0.1"
DB_TOL, DEG_TOL = 0.1, 1.0
EXTRINSIC_NAMES = ("Rg", "Rd", "Rs", "Lg", "Ld", "Ls", "Cpg", "Cpd")
EXTRINSIC_TOL = 0.01  # relative, for every extrinsic element
ENTRY_NAMES = ("S11", "S21", "S12", "S22")  # Touchstone 1.1 order


def read_touchstone_ri(path):
    """Frequencies and S (n, 2, 2) of a two-port Touchstone 1.1 file in RI
    format as the bench writes it (no noise block)."""
    freqs, s = [], []
    with open(path) as f:
        for line in f:
            text = line.split("!")[0].strip()
            if not text:
                continue
            if text.startswith("#"):
                if text.split()[:4] != ["#", "Hz", "S", "RI"] or float(text.split()[5]) != 50.0:
                    raise tl.CheckFailed("%s: unexpected option line %r" % (path, text))
                continue
            v = [float(x) for x in text.split()]
            if len(v) != 9:
                raise tl.CheckFailed("%s: expected 9 numbers in %r" % (path, text))
            c = [complex(v[1 + 2 * k], v[2 + 2 * k]) for k in range(4)]
            freqs.append(v[0])
            s.append([[c[0], c[2]], [c[1], c[3]]])
    return np.array(freqs), np.array(s)


def read_manifest(path):
    """(Vg, Vd, Touchstone path) of every row of a bench manifest."""
    folder = os.path.dirname(path)
    with open(path) as f:
        rows = list(csv.reader(line for line in f if not line.startswith("#")))
    names = [c.split(" (")[0].strip() for c in rows[0]]
    col = {n: i for i, n in enumerate(names)}
    return [(float(r[col["Vg"]]), float(r[col["Vd"]]), os.path.join(folder, r[col["path"]]))
            for r in rows[1:] if r]


def extrinsic_values(summary):
    """The extracted extrinsic elements from extract's summary lines
    ("Rg = 1.5 ohm; ...")."""
    values = {}
    for line in summary:
        parts = line.split()
        if len(parts) > 2 and parts[1] == "=" and parts[0] in EXTRINSIC_NAMES:
            values[parts[0]] = float(parts[2].rstrip(";"))
    return values


def main(twin_dir, velka_sim, work):
    meas = os.path.join(work, "measured")
    os.makedirs(meas, exist_ok=True)
    desc = tl.load_twin(twin_dir, "twin_diodes")
    twin = dict(desc, data_path=os.path.join(work, os.path.basename(desc["data_path"])))
    shutil.copyfile(desc["data_path"], twin["data_path"])
    bench = [velka_sim, "sp"] + tl.instance_args(twin) + ["--isothermal", "--no-noise", "--touchstone-format", "ri",
                                                          "--freq", FREQ]
    paths = {name: os.path.join(meas, name + ".csv") for name in ("hot", "pinched", "forward")}
    forward_iv, iv = os.path.join(meas, "forward_iv.csv"), os.path.join(meas, "iv.csv")
    for args in (["--vg=" + HOT_VG, "--vd", HOT_VD, "--manifest", paths["hot"]],
                 ["--vg=" + PINCHED_VG, "--vd", "0", "--manifest", paths["pinched"]],
                 ["--vg", FORWARD_VG, "--vd", "0", "--manifest", paths["forward"], "--iv", forward_iv]):
        tl.run_tool(bench + args, "velka-sim sp")
    tl.run_tool([velka_sim, "dc"] + tl.instance_args(twin) + ["--isothermal", "--vg=" + IV_VG, "--vd", IV_VD,
                                                              "-o", iv], "velka-sim dc")
    out = os.path.join(work, "extracted.sim")
    proc = subprocess.run([velka_sim, "extract", "--hot", paths["hot"], "--cold-pinched", paths["pinched"],
                           "--cold-forward", paths["forward"], "--iv", iv, "--cold-iv", forward_iv,
                           "--grid-vgs", GRID_VGS, "--grid-vds", GRID_VDS, "--tauif", "-o", out],
                          capture_output=True, text=True)
    if proc.returncode != 0:
        raise tl.CheckFailed("velka-sim extract failed: " + proc.stderr[-3000:])
    rows, failures = proc.stderr.splitlines(), []
    values, ext = extrinsic_values(rows), desc["extrinsic"]
    if set(values) != set(EXTRINSIC_NAMES):
        raise tl.CheckFailed("extract's summary lacks %s" % sorted(set(EXTRINSIC_NAMES) - set(values)))
    worst_ext = 0.0
    for name in EXTRINSIC_NAMES:
        dev = values[name] / ext[name] - 1.0
        worst_ext = max(worst_ext, abs(dev))
        rows.append("%-3s extracted %.5g, twin %.5g: %+.3f %%" % (name, values[name], ext[name], 100 * dev))
        if abs(dev) > EXTRINSIC_TOL:
            failures.append(rows[-1])
    # The extracted file in the bench with the twin's instance parameters.
    extracted = dict(twin, data_path=out)
    worst_db = worst_deg = 0.0
    hot = read_manifest(paths["hot"])
    for vg, vd, touchstone in hot:
        freqs, ref = read_touchstone_ri(touchstone)
        cmd = tl.bench_sp_command(velka_sim, extracted, vg, vd, freqs, work) + ["--isothermal", "--no-noise"]
        tl.run_tool(cmd, "velka-sim sp")
        got = tl.read_bench_csv(cmd[cmd.index("-o") + 1])
        s = np.array([[[complex(r["S%d%d_re" % (i, j)], r["S%d%d_im" % (i, j)]) for j in (1, 2)]
                       for i in (1, 2)] for r in got])
        if s.shape != ref.shape:
            raise tl.CheckFailed("velka-sim sp gave %d frequencies, the measurement has %d" % (len(s), len(ref)))
        ddb = np.abs(20 * np.log10(np.abs(s) / np.abs(ref)))
        ddeg = np.abs(np.angle(s / ref, deg=True))
        kdb, kdeg = np.unravel_index(ddb.argmax(), ddb.shape), np.unravel_index(ddeg.argmax(), ddeg.shape)
        worst_db, worst_deg = max(worst_db, ddb.max()), max(worst_deg, ddeg.max())
        rows.append("Vg=%5.2f Vd=%4.1f  max |S| dev %.4f dB (S%d%d at %2.0f GHz), max phase dev %.3f deg "
                    "(S%d%d at %2.0f GHz)" % (vg, vd, ddb.max(), kdb[1] + 1, kdb[2] + 1, freqs[kdb[0]] / 1e9,
                                              ddeg.max(), kdeg[1] + 1, kdeg[2] + 1, freqs[kdeg[0]] / 1e9))
        if ddb.max() > DB_TOL or ddeg.max() > DEG_TOL:
            failures.append(rows[-1])
    return tl.conclude("extraction from the bench's measurements of the twin's data file, isothermal "
                       "(%d hot biases; tolerance %.1f dB, %.0f deg, extrinsic %.0f %%; worst %.4f dB, "
                       "%.3f deg, extrinsic %.3f %%):" % (len(hot), DB_TOL, DEG_TOL, 100 * EXTRINSIC_TOL,
                                                          worst_db, worst_deg, 100 * worst_ext),
                       rows, failures)


if __name__ == "__main__":
    sys.exit(tl.run_main(main, sys.argv))
