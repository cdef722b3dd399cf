#!/usr/bin/python3
"""Solved DC currents of the closed-form twins over a terminal grid, with
self-heating: ngspice's DC sweep of the twin circuit against `velka-sim dc`
on the twin's data file. Both currents into the device, the source grounded.

The device interpolates tables, ngspice evaluates the closed forms, so the
agreement is bounded by the table's interpolation error; it is measured
here at the twin's solved operating points and printed beside the result.

Tolerance per point: 0.5 % of the current, with a floor (ID_FLOOR, IG_FLOOR)
below which currents are compared absolutely; the channel temperature in
degrees C within 0.5 % as well.

usage: test_twin_dc.py TWIN_DIR VELKA_SIM WORK_DIR
"""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import twin_lib as tl  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "examples", "generate"))
import generate_twin as gt  # noqa: E402

VG = (-2.0, 0.6, 0.2)   # terminal gate voltage, V
VD = (0.0, 8.0, 0.5)    # terminal drain voltage, V
REL_TOL = 0.005
ID_FLOOR = 1e-5         # A
IG_FLOOR = 1e-9         # A
TABLE_ERROR_STRIDE = (4, 4)  # interpolation error measured on every 4th point


def worst(label, got, ref, floor, vg, vd):
    err = np.abs(got - ref) / np.maximum(np.abs(ref), floor)
    err = np.where(np.isnan(err), -1.0, err)  # points the bench did not solve
    i, j = np.unravel_index(err.argmax(), err.shape)
    return err.max(), "%s max deviation %.3e of max(|value|, %.0e) at Vg=%.2f Vd=%.2f (%.6g vs %.6g)" % (
        label, err.max(), floor, vg[i], vd[j], got[i, j], ref[i, j])


# Reading of the intrinsic elements at points where the drain current's
# transconductance is negative or tiny (the drain at 0 V, the channel pinched
# off): gm must keep the closed form's sign and tau must be the file's
# constant delay rather than a phase wrapped by half a period.
ELEMENT_VG = (-2.0, -1.8, 0.1)
ELEMENT_VD = (0.0, 0.2, 0.1)
TAU_REL_TOL = 1e-6
GM_STEP = 1e-4          # V, central difference of the closed form


def closed_form_gm(vgs, vds, temp):
    return (gt.ids_ma(vgs + GM_STEP, vds, temp) - gt.ids_ma(vgs - GM_STEP, vds, temp)) \
        / (2.0 * GM_STEP) * 1e-3


def element_failures(velka_sim, desc, work):
    vg, vd = tl.axis(*ELEMENT_VG), tl.axis(*ELEMENT_VD)
    cmd = tl.bench_dc_command(velka_sim, desc, vg, vd, work)
    tl.run_tool(cmd, "velka-sim dc")
    failures = []
    for r in tl.read_bench_csv(cmd[-1]):
        at = "Vg=%g Vd=%g" % (r["Vg"], r["Vd"])
        if abs(r["tau"] / (gt.TAU_PS * 1e-12) - 1.0) > TAU_REL_TOL:
            failures.append("%s: tau %.4g s, the file's delay is %g ps" % (at, r["tau"], gt.TAU_PS))
        ref = closed_form_gm(r["Vgs_int"], r["Vds_int"], r["T_channel"])
        if ref != 0.0 and np.sign(r["gm"]) != np.sign(ref):
            failures.append("%s: gm %.4g S, the closed form's is %.4g S" % (at, r["gm"], ref))
    return failures


def main(twin_dir, velka_sim, work):
    os.makedirs(work, exist_ok=True)
    vg, vd = tl.axis(*VG), tl.axis(*VD)
    rows, failures = [], []
    element_errors = element_failures(velka_sim, tl.load_twin(twin_dir, "twin_diodes"), work)
    rows.append("twin_diodes: gm sign and tau at pinched-off points: %s"
                % ("; ".join(element_errors) if element_errors else "ok"))
    failures += element_errors
    for name in ("twin", "twin_diodes"):
        desc = tl.load_twin(twin_dir, name)
        ng = tl.ngspice_dc(desc, vg, vd, work)
        rows.append("%s: ngspice grid %d x %d, Id up to %.1f mA, channel up to %.1f C, Ig %.3g to %.3g A"
                    % (name, len(vg), len(vd), ng["id"].max() * 1e3, ng["temp"].max(),
                       ng["ig"].min(), ng["ig"].max()))
        # Interpolation error of the drain-current table on the comparison grid.
        si, sj = TABLE_ERROR_STRIDE
        table_err = 0.0
        for i in range(0, len(vg), si):
            for j in range(0, len(vd), sj):
                e = tl.drain_table_error(velka_sim, desc, ng["volts"][i, j])
                table_err = max(table_err, abs(e) / max(abs(ng["id"][i, j]), ID_FLOOR))
        rows.append("%s: drain-current table interpolation error at the solved points: %.3e "
                    "(of max(|Id|, %.0e A))" % (name, table_err, ID_FLOOR))
        bench = tl.bench_dc(velka_sim, desc, vg, vd, work)
        for label, key, floor in (("Id", "id", ID_FLOOR), ("Ig", "ig", IG_FLOOR), ("T", "temp", 1.0)):
            err, text = worst(label, bench[key], ng[key], floor, vg, vd)
            rows.append("%s: velka-sim dc %s" % (name, text))
            if err > REL_TOL:
                failures.append(rows[-1])
    return tl.conclude("DC against ngspice (tolerance %.1f %%):" % (REL_TOL * 100), rows, failures)


if __name__ == "__main__":
    sys.exit(tl.run_main(main, sys.argv))
