#!/usr/bin/python3
"""Extraction from measurements nobody here computed: ngspice's AC and DC
analyses of the closed-form twin (with its gate diodes and extrinsic
network) serve as the measured hot grid, cold-FET sets and I-V.
`velka-sim extract` turns them into a data file, and `velka-sim sp` on that
file must give ngspice's S-parameters back at every hot bias and frequency.

Every extrinsic element is extracted, the pads too (fitted with the
pinched-off channel, which in the twin is far from symmetric), each within
1 % of the twin's.

The twin heats itself (Rth 40 K/W, Ids falling 0.3 %/K). Its DC I-V holds
that heating, its S-parameters at GHz do not (the thermal node cannot
follow), so its RF gm is not the slope of its DC drain current. The
extracted table, a device without a thermal model, takes gm from the DC
table: where the channel runs more than MAX_RISE_K above ambient the
round trip is held to a bound that grows with the rise (measured: about
0.025 dB and 0.13 degree per kelvin).

usage: test_twin_extract.py TWIN_DIR VELKA_SIM WORK_DIR
"""

import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import twin_lib as tl  # noqa: E402

HOT_VG, HOT_VD = [-1.2, -0.8, -0.4, 0.0], [2.0, 3.5, 5.0]
PINCHED_VG = -2.0
FORWARD_VG = [1.1, 1.2, 1.3, 1.4, 1.5, 1.6]
FREQS = np.arange(1, 41, 3) * 1e9
DB_TOL, DEG_TOL = 0.1, 1.0
MAX_RISE_K = 2.0
HEATED_DB_PER_K, HEATED_DEG_PER_K = 0.03, 0.15
EXTRINSIC_NAMES = ("Rg", "Rd", "Rs", "Lg", "Ld", "Ls", "Cpg", "Cpd")
EXTRINSIC_TOL = 0.01  # relative, for every extrinsic element


def write_touchstone(path, s):
    with open(path, "w") as f:
        f.write("! ngspice AC analysis of the twin\n# Hz S RI R 50\n")
        for freq, m in zip(FREQS, s):
            cells = [m[0, 0], m[1, 0], m[0, 1], m[1, 1]]
            f.write("%.12g %s\n" % (freq, " ".join("%.12g %.12g" % (c.real, c.imag) for c in cells)))


def write_manifest(work, name, biases, desc):
    rows = ["Vg (V),Vd (V),path"]
    for vg, vd in biases:
        y, _ = tl.ngspice_ac(desc, vg, vd, FREQS, work)
        file = "%s_%g_%g.s2p" % (name, vg, vd)
        write_touchstone(os.path.join(work, file), tl.s_from_y(y))
        rows.append("%r,%r,%s" % (vg, vd, file))
    path = os.path.join(work, name + ".csv")
    with open(path, "w") as f:
        f.write("\n".join(rows) + "\n")
    return path


def write_iv(path, vg, vd, dc):
    with open(path, "w") as f:
        f.write("Vg (V),Vd (V),Id (A),Ig (A)\n")
        for i, g in enumerate(vg):
            for j, d in enumerate(vd):
                f.write("%r,%r,%.12g,%.12g\n" % (float(g), float(d), dc["id"][i, j], dc["ig"][i, j]))
    return path


def main(twin_dir, velka_sim, work):
    os.makedirs(work, exist_ok=True)
    desc = tl.load_twin(twin_dir, "twin_diodes")
    hot = write_manifest(work, "hot", [(g, d) for g in HOT_VG for d in HOT_VD], desc)
    pinched = write_manifest(work, "pinched", [(PINCHED_VG, 0.0)], desc)
    forward = write_manifest(work, "forward", [(g, 0.0) for g in FORWARD_VG], desc)
    iv_vg, iv_vd = tl.axis(-1.8, 0.4, 0.05), tl.axis(0.0, 5.5, 0.1)
    dc = tl.ngspice_dc(desc, iv_vg, iv_vd, work)
    iv = write_iv(os.path.join(work, "iv.csv"), iv_vg, iv_vd, dc)
    fwd_vg = np.array(FORWARD_VG)
    forward_iv = write_iv(os.path.join(work, "forward_iv.csv"), fwd_vg, np.array([0.0]),
                          tl.ngspice_dc(desc, fwd_vg, np.array([0.0]), work))
    ext = desc["extrinsic"]
    out = os.path.join(work, "extracted.sim")
    proc = subprocess.run([velka_sim, "extract", "--hot", hot, "--cold-pinched", pinched,
                           "--cold-forward", forward, "--iv", iv, "--cold-iv", forward_iv,
                           "--grid-vgs", "-1.5:0.2:0.05", "--grid-vds", "1:5.5:0.1",
                           "--tauif", "-o", out],
                          capture_output=True, text=True)
    if proc.returncode != 0:
        raise tl.CheckFailed("velka-sim extract failed: " + proc.stderr[-3000:])
    rows, failures = [], []
    summary = proc.stderr.splitlines()
    rows += summary
    values = {}
    for line in summary:
        parts = line.split()
        if len(parts) > 2 and parts[1] == "=" and parts[0] in EXTRINSIC_NAMES:
            values[parts[0]] = float(parts[2].rstrip(";"))
    for name, value in values.items():
        dev = value / ext[name] - 1.0
        rows.append("%s extracted %.4g, twin %.4g: %+.2f %%" % (name, value, ext[name], 100 * dev))
        if abs(dev) > EXTRINSIC_TOL:
            failures.append(rows[-1])
    # The extracted file in the bench with the twin's instance parameters,
    # isothermal: the table already holds the device at the temperatures it
    # was measured at.
    extracted = dict(desc, data_path=out)
    worst_db = worst_deg = 0.0
    for vg in HOT_VG:
        for vd in HOT_VD:
            y, _ = tl.ngspice_ac(desc, vg, vd, FREQS, work)
            ref = tl.s_from_y(y)
            cmd = tl.bench_sp_command(velka_sim, extracted, vg, vd, FREQS, work) + ["--isothermal"]
            tl.run_tool(cmd, "velka-sim sp")
            got = tl.read_bench_csv(cmd[-2])
            s = np.array([[[complex(r["S%d%d_re" % (i, j)], r["S%d%d_im" % (i, j)]) for j in (1, 2)]
                           for i in (1, 2)] for r in got])
            ddb = np.abs(20 * np.log10(np.abs(s) / np.abs(ref))).max()
            ddeg = np.abs(np.angle(s / ref, deg=True)).max()
            rise = dc["temp"][np.argmin(np.abs(iv_vg - vg)), np.argmin(np.abs(iv_vd - vd))] - desc["ambient_c"]
            heated = rise > MAX_RISE_K
            if not heated:
                worst_db, worst_deg = max(worst_db, ddb), max(worst_deg, ddeg)
            rows.append("Vg=%5.2f Vd=%4.1f  channel +%4.1f K  max |S| dev %.3f dB, max phase dev %.2f deg%s"
                        % (vg, vd, rise, ddb, ddeg, "  (self-heating bound)" if heated else ""))
            db_tol, deg_tol = DB_TOL, DEG_TOL
            if heated:
                db_tol, deg_tol = DB_TOL + HEATED_DB_PER_K * rise, DEG_TOL + HEATED_DEG_PER_K * rise
            if ddb > db_tol or ddeg > deg_tol:
                failures.append(rows[-1])
    return tl.conclude("extraction from ngspice measurements of the twin (tolerance %.1f dB, %.0f deg "
                       "up to +%g K, %g dB and %g deg per K more above; worst up to +%g K: %.3f dB, "
                       "%.2f deg):" % (DB_TOL, DEG_TOL, MAX_RISE_K, HEATED_DB_PER_K, HEATED_DEG_PER_K,
                                       MAX_RISE_K, worst_db, worst_deg), rows, failures)


if __name__ == "__main__":
    sys.exit(tl.run_main(main, sys.argv))
