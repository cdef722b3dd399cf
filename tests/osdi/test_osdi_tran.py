#!/usr/bin/python3
"""VELKA's transient in ngspice (velka.osdi) against `velka-sim tran`, on the
bench's transient fixture: gate and drain EMFs through 50 ohm (their DC
parts put the DC point at the bias), a 10 GHz sine at the gate, the full
example with its transit delay (2.5 ps), self-heating on.

Two drives, 1 ns each (ten periods): -10 dBm (small signal) and +5 dBm
(into compression). Compared over the last two periods: the drain and gate
currents, interpolated onto velka-sim's time points, within 0.5 % of the
peak drain current.

usage: test_osdi_tran.py NGSPICE VELKA_OSDI VELKA_SIM EXAMPLES_DIR WORK_DIR
"""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import osdi_lib as ol  # noqa: E402

tl = ol.tl
VG, VD, FREQ, STOP, Z0 = -0.3, 3.0, 10e9, 1e-9, 50.0
DRIVES_DBM = [-10.0, 5.0]
WINDOW = 2 / FREQ
TOL = 0.005
OPTIONS = ".options reltol=1e-5 abstol=1e-12 vntol=1e-9 chgtol=1e-20 method=trap"


def velka_sim_tran(setup, data_path, pav):
    out = os.path.join(setup.work, "bench_tran_%g.csv" % pav)
    tl.run_tool([setup.velka_sim, "tran", "File=" + data_path, "Simtype=1", "--vg=%r" % VG, "--vd", repr(VD),
                 "--freq", repr(FREQ), "--pav", repr(pav), "--stop", repr(STOP), "-o", out],
                "velka-sim tran")
    with open(out) as f:
        lines = [line for line in f if not line.startswith("#")]
    names = lines[0].strip().split(",")
    numeric = [k for k, n in enumerate(names) if n != "extrapolated"]  # the last column is text
    data = np.array([[float(line.rstrip("\n").split(",")[k]) for k in numeric] for line in lines[1:]])
    return {names[k]: data[:, i] for i, k in enumerate(numeric)}


def ngspice_tran(setup, data_path, pav, ig0, id0):
    """The same fixture in ngspice: EMF DC parts bias + current x z0."""
    amplitude = np.sqrt(8 * Z0 * 1e-3 * 10 ** (pav / 10))
    eg, ed = VG + ig0 * Z0, VD + id0 * Z0
    out = os.path.join(setup.work, "tran_%g.txt" % pav)
    lines = [ol.header(setup, "tran", OPTIONS), ol.model_line("fet", data_path, simtype=1),
             "Vamb tref 0 %r" % ol.AMBIENT_C,
             "Vge ge 0 DC %r SIN(%r %r %r 0 0)" % (eg, eg, amplitude, FREQ), "Rge ge g 50",
             "Vde de 0 DC %r" % ed, "Rde de d 50",
             "N1 t tref g d 0 fet",
             ".control", "set wr_singlescale", "set wr_vecnames",
             "tran 0.05p %r 0 0.1p" % STOP,
             "wrdata %s i(vge) i(vde)" % out, "quit 0", ".endc", ".end", ""]
    setup.run("\n".join(lines), "tran_%g" % pav)
    header, data = ol.read_wrdata(out)
    col = {n: data[:, k] for k, n in enumerate(header)}
    return {"t": col[header[0]], "ig": -col["i(vge)"], "id": -col["i(vde)"]}


def main(setup):
    rows, failures = [], []
    full = setup.data_copy("fet_full.sim")
    for pav in DRIVES_DBM:
        ref = velka_sim_tran(setup, full, pav)
        ng = ngspice_tran(setup, full, pav, ref["ig_A"][0], ref["id_A"][0])
        t = ref["t_s"]
        last = t >= STOP - WINDOW
        scale = np.max(np.abs(ref["id_A"][last]))
        dev = {}
        for key, col in (("id", "id_A"), ("ig", "ig_A")):
            dev[key] = np.max(np.abs(np.interp(t[last], ng["t"], ng[key]) - ref[col][last])) / scale
        swing = np.ptp(ref["id_A"][last])
        rows.append("Pav %+5.1f dBm: drain current swing %.2f mA, peak %.2f mA; max dev Id %.2e, Ig %.2e "
                    "of the peak (%d ngspice points, %d bench points)"
                    % (pav, swing * 1e3, scale * 1e3, dev["id"], dev["ig"], len(ng["t"]), len(t)))
        if max(dev.values()) > TOL:
            failures.append(rows[-1])
    return tl.conclude("velka.osdi transient in ngspice against velka-sim tran:", rows, failures)


if __name__ == "__main__":
    sys.exit(ol.run_main(main, sys.argv, "NGSPICE VELKA_OSDI VELKA_SIM EXAMPLES_DIR WORK_DIR"))
