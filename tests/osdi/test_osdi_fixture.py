#!/usr/bin/python3
"""VELKA in ngspice through velka.osdi against velka-sim on the bench's
fixture, on the bundled full example:

  * operating point: Id, Ig and the channel temperature, 1e-6 relative;
  * DC families: Id and Ig over a gate x drain grid, 1e-6 relative (floor
    1e-9 A for the gate current);
  * S-parameters 1 to 40 GHz: without the transit delay within 1e-4 of
    velka-sim sp; with tau = 2.5 ps within 1e-4 plus |S| times the
    all-pass's phase error at that frequency (computed here from the Pade
    approximant's coefficients).

usage: test_osdi_fixture.py NGSPICE VELKA_OSDI VELKA_SIM EXAMPLES_DIR WORK_DIR
"""

import json
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import osdi_lib as ol  # noqa: E402

tl = ol.tl
OP_BIAS = [(-0.3, 3.0), (-1.0, 5.0), (0.6, 1.0)]  # the last with the gate diode forward
VG = tl.axis(-1.5, 0.25, 0.25)
VD = tl.axis(0.0, 6.0, 0.5)
SP_BIAS = [(-0.3, 3.0), (-0.8, 5.0)]
FREQS = np.arange(1, 41) * 1e9
TAU = 2.5e-12
DELAY_ORDER = 4
OP_TOL, DC_TOL, DC_FLOOR_IG, S_TOL = 1e-6, 1e-6, 1e-9, 1e-4


def pade_phase_error(x, n=DELAY_ORDER):
    """Phase of P(-jx)/P(jx) plus x, P the Pade denominator of order n."""
    p = [math.factorial(2 * n - k) * math.factorial(n) /
         (math.factorial(2 * n) * math.factorial(k) * math.factorial(n - k)) for k in range(n + 1)]
    s = 1j * x
    den = sum(pk * s ** k for k, pk in enumerate(p))
    num = sum(pk * (-s) ** k for k, pk in enumerate(p))
    return abs(np.angle(num / den * np.exp(1j * x)))


def velka_sim_op(setup, desc, vg, vd):
    out = tl.run_tool([setup.velka_sim, "op"] + tl.instance_args(desc) +
                      ["--vg=%r" % vg, "--vd", repr(vd), "--json"], "velka-sim op")
    q = {item["quantity"].split(" (")[0]: item["value"] for item in json.loads(out)["quantities"]}
    return {"id": q["Id"], "ig": q["Ig"], "temp": q["T channel"]}


def ngspice_op(setup, data_path, vg, vd):
    out = os.path.join(setup.work, "op_%g_%g.txt" % (vg, vd))
    lines = [ol.header(setup, "op"), ol.model_line("fet", data_path, simtype=1),
             "Vamb tref 0 %r" % ol.AMBIENT_C] + ol.fixture_lines("1", vg, vd, "fet")
    lines += [".control", "set wr_vecnames", "op", "wrdata %s i(vg1) i(vd1) v(t1)" % out,
              "quit 0", ".endc", ".end", ""]
    setup.run("\n".join(lines), "op_%g_%g" % (vg, vd))
    header, data = ol.read_wrdata(out)
    row = dict(zip(header, data[0] if data.ndim > 1 else data))
    return {"id": -row["i(vd1)"], "ig": -row["i(vg1)"], "temp": row["v(t1)"]}


def ngspice_dc(setup, data_path):
    out = os.path.join(setup.work, "dc.txt")
    lines = [ol.header(setup, "dc"), ol.model_line("fet", data_path, simtype=1),
             "Vamb tref 0 %r" % ol.AMBIENT_C] + ol.fixture_lines("1", VG[0], VD[0], "fet")
    lines += [".control", "set wr_singlescale", "set wr_vecnames",
              "dc vd1 %r %r %r vg1 %r %r %r" % (VD[0], VD[-1], VD[1] - VD[0], VG[0], VG[-1], VG[1] - VG[0]),
              "wrdata %s i(vg1) i(vd1) v(t1)" % out, "quit 0", ".endc", ".end", ""]
    setup.run("\n".join(lines), "dc")
    header, data = ol.read_wrdata(out)
    shape = (len(VG), len(VD))
    if data.shape[0] != shape[0] * shape[1]:
        raise ol.CheckFailed("ngspice DC sweep gave %d points" % data.shape[0])
    col = {name: data[:, i] for i, name in enumerate(header)}
    return {"id": -col["i(vd1)"].reshape(shape), "ig": -col["i(vg1)"].reshape(shape),
            "temp": col["v(t1)"].reshape(shape)}


def relative(a, b, floor=0.0):
    return np.abs(a - b) / np.maximum(np.abs(b), floor)


def main(setup):
    rows, failures = [], []
    full = setup.data_copy("fet_full.sim")
    desc = setup.desc(full)

    for vg, vd in OP_BIAS:
        ng, ref = ngspice_op(setup, full, vg, vd), velka_sim_op(setup, desc, vg, vd)
        # Gate currents below 1 nA (the reverse diode) are compared absolutely.
        dev = {"id": relative(ng["id"], ref["id"]), "ig": relative(ng["ig"], ref["ig"], DC_FLOOR_IG),
               "temp": relative(ng["temp"], ref["temp"])}
        rows.append("op Vg=%5.2f Vd=%4.1f  Id %.6e (dev %.1e)  Ig %.6e (dev %.1e)  T %.6f C (dev %.1e)"
                    % (vg, vd, ng["id"], dev["id"], ng["ig"], dev["ig"], ng["temp"], dev["temp"]))
        if max(dev.values()) > OP_TOL:
            failures.append(rows[-1])

    ng, ref = ngspice_dc(setup, full), tl.bench_dc(setup.velka_sim, desc, VG, VD, setup.work)
    d_id = relative(ng["id"], ref["id"], 1e-6).max()
    d_ig = relative(ng["ig"], ref["ig"], DC_FLOOR_IG).max()
    d_t = relative(ng["temp"], ref["temp"]).max()
    rows.append("dc %dx%d grid: max dev Id %.1e, Ig %.1e, T %.1e" % (len(VG), len(VD), d_id, d_ig, d_t))
    if max(d_id, d_ig, d_t) > DC_TOL:
        failures.append(rows[-1])

    no_delay = setup.data_copy("fet_tau0.sim", edit=("tau = 2.5", "tau = 0"))
    phase_err = np.array([pade_phase_error(2 * math.pi * f * TAU) for f in FREQS])
    for data_path, tau in ((no_delay, 0.0), (full, TAU)):
        d = setup.desc(data_path)
        for vg, vd in SP_BIAS:
            tag = "sp_%s_%g_%g" % (d["name"], vg, vd)
            s_ng = tl.s_from_y(ol.ngspice_y(setup, data_path, vg, vd, FREQS, tag, simtype=1))
            s_ref = tl.bench_sp(setup.velka_sim, d, vg, vd, FREQS, setup.work)["s"]
            dev = np.abs(s_ng - s_ref)
            bound = S_TOL + (np.abs(s_ref) * phase_err[:, None, None] if tau > 0 else 0.0)
            k = np.unravel_index(dev.argmax(), dev.shape)
            rows.append("S tau=%.1f ps Vg=%5.2f Vd=%4.1f: max |dS| %.1e (S%d%d at %2.0f GHz); "
                        "all-pass phase error at 40 GHz %.1e deg"
                        % (tau * 1e12, vg, vd, dev.max(), k[1] + 1, k[2] + 1, FREQS[k[0]] / 1e9,
                           math.degrees(phase_err[-1]) if tau > 0 else 0.0))
            if (dev > bound).any():
                failures.append(rows[-1])
    return tl.conclude("velka.osdi in ngspice against velka-sim on the fixture:", rows, failures)


if __name__ == "__main__":
    sys.exit(ol.run_main(main, sys.argv, "NGSPICE VELKA_OSDI VELKA_SIM EXAMPLES_DIR WORK_DIR"))
