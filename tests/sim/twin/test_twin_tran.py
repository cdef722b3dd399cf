"""The transient of velka-sim on the closed-form twin, against references
nobody here wrote:

1. Small drive, 10 MHz to 40 GHz: the transient's gain from the gate EMF to
   the drain equals S21 of `velka-sim sp` (which the ngspice twin verifies),
   with the transit delay and the delay branch on and both off.
2. A gate pulse of 1 us: the charge that flows into the gate while the pulse
   rises equals the integral of the twin's closed-form capacitances along the
   path the intrinsic voltages take, and after the pulse the drain current
   returns to its DC value.
3. ngspice integrates the twin with its capacitance currents routed through
   the device's own transient network (unit capacitors and auxiliary
   inductors of the values the plugin adds): with the plugin's values it
   agrees with S21 and with the bench's transient; with the old values
   (1 pF and 1 pH) it shows the fault they caused. So the network decides,
   not the bench's integrator.

Fixture of every run: z0 = 50 ohm at both ports at every frequency, the bias
fed through z0, the thermal node at the ambient (isothermal).

usage: test_twin_tran.py TWIN_DIR VELKA_SIM WORK_DIR
"""

import math
import os
import re
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "examples", "generate"))
import generate_twin  # noqa: E402
import twin_lib  # noqa: E402

Z0 = 50.0
VG, VD = -0.8, 3.0
PAV_DBM = -30.0
SMALL_FREQS = (10e6, 1e9, 10e9, 40e9)
SMALL_DB, SMALL_DEG = 0.05, 0.5
# The old network: 1 pF unit capacitors and 1 pH auxiliary inductors.
OLD_NETWORK = (1e-12, 1e-12)
NGSPICE_FREQ = 5e9
# ngspice's tolerances for the decks with the unit network: tight, yet above
# the rounding floor of a unit capacitor's companion conductance at its first
# femtosecond steps (the twin checks' abstol of 1e-16 A lies below it)
NETWORK_OPTIONS = ".options reltol=1e-6 abstol=1e-12 vntol=1e-9"
PULSE = {"vg": -1.0, "height": 0.6, "delay": 20e-9, "rise": 50e-9, "width": 1e-6, "fall": 50e-9}
CHARGE_TOL = 1e-3
SETTLE_TOL = 1e-6


def emf_peak(pav_dbm):
    return math.sqrt(8 * Z0 * 1e-3 * 10 ** (pav_dbm / 10))


def read_columns(path):
    rows = twin_lib.read_bench_csv(path)
    return {name: np.array([r[name] for r in rows]) for name in rows[0]}


def undelayed_twin(desc, work):
    """The twin without its delays: tau = 0 in a copy of the data file and
    the delay branch switched off."""
    with open(desc["data_path"]) as f:
        text = f.read()
    changed = re.sub(r"\ntau = [0-9.eE+-]+", "\ntau = 0", text)
    if changed == text:
        raise twin_lib.CheckFailed("no tau line in %s" % desc["data_path"])
    path = os.path.join(work, "twin_undelayed.sim")
    with open(path, "w") as f:
        f.write(changed)
    plain = dict(desc)
    plain["data_path"] = path
    plain["instance"] = dict(desc["instance"], Use_tauif=0)
    return plain


def bench_tran(velka_sim, desc, work, tag, extra):
    out = os.path.join(work, tag + ".csv")
    twin_lib.run_tool([velka_sim, "tran"] + twin_lib.instance_args(desc) +
                      ["--isothermal", "-o", out] + extra, "velka-sim tran")
    return read_columns(out)


def bench_s21(velka_sim, desc, freq, work):
    """S21 of `velka-sim sp` at the bias, isothermal as the transients."""
    cmd = twin_lib.bench_sp_command(velka_sim, desc, VG, VD, [freq], work)
    twin_lib.run_tool(cmd[:2] + ["--isothermal"] + cmd[2:], "velka-sim sp")
    r = twin_lib.read_bench_csv(cmd[-1])[0]
    return complex(r["S21_re"], r["S21_im"])


def sine_args(freq, periods):
    stop = max(periods / freq, 1e-9 + 1 / freq)
    return ["--vg", repr(VG), "--vd", repr(VD), "--freq", repr(freq), "--pav", repr(PAV_DBM),
            "--stop", repr(stop), "--reltol", "1e-5"]


def gain_against(s21, t, vd, freq):
    """The transient's S21 (2 V_drain / EMF, the EMF a sine) over the given
    S21, in dB and degrees."""
    s21_tran = 2 * twin_lib.last_period_harmonic(t, vd, freq) / (-1j * emf_peak(PAV_DBM))
    ratio = s21_tran / s21
    return 20 * np.log10(abs(ratio)), math.degrees(np.angle(ratio))


def check_small_drive(velka_sim, desc, work, rows):
    ok = True
    for label, d in (("delayed", desc), ("undelayed", undelayed_twin(desc, work))):
        for freq in SMALL_FREQS:
            s21 = bench_s21(velka_sim, d, freq, work)
            w = bench_tran(velka_sim, d, work, "small_%s_%g" % (label, freq), sine_args(freq, 3))
            db, deg = gain_against(s21, w["t_s"], w["vd_V"], freq)
            good = abs(db) <= SMALL_DB and abs(deg) <= SMALL_DEG
            ok &= good
            rows.append("%-9s %6.3g GHz: transient - S21 %+.4f dB %+.3f deg%s"
                        % (label, freq / 1e9, db, deg, "" if good else "  <-- beyond the limit"))
    return ok


def capacitance_integral(w, cpg, cif):
    """Charge into the gate from the first to the last sample, from the
    closed-form capacitances along the sampled path (quasi-static: V(5)-V(10)
    is V(5)-V(7), and V(5)-V(15) is V(5)-V(6)), plus the pad capacitance
    on the terminal voltage and the delay capacitance on Vgs."""
    vgs, vds, vg = w["vgs_int_V"], w["vds_int_V"], w["vg_V"]
    # Ten sub-steps between samples on the straight path in (vgs, vds).
    s = np.linspace(0, 1, 11)[:-1]
    a = np.concatenate([vgs[i] + s * (vgs[i + 1] - vgs[i]) for i in range(len(vgs) - 1)] + [vgs[-1:]])
    b = np.concatenate([vds[i] + s * (vds[i + 1] - vds[i]) for i in range(len(vds) - 1)] + [vds[-1:]])
    cgs = np.array([generate_twin.quantity("Cgs", x, y) for x, y in zip(a, b)]) * 1e-15
    cgd = np.array([generate_twin.quantity("Cgd", x, y) for x, y in zip(a, b)]) * 1e-15
    mid = lambda c: 0.5 * (c[1:] + c[:-1])  # noqa: E731
    q = np.sum(mid(cgs) * np.diff(a)) + np.sum(mid(cgd) * np.diff(a - b))
    return q + cpg * (vg[-1] - vg[0]) + cif * (vgs[-1] - vgs[0])


def check_pulse(velka_sim, desc, work, rows):
    p = PULSE
    top_end = p["delay"] + p["rise"] + p["width"]
    stop = top_end + p["fall"] + 1e-6
    pulse = ",".join(repr(p[k]) for k in ("height", "delay", "rise", "width", "fall"))
    w = bench_tran(velka_sim, desc, work, "pulse",
                   ["--vg", repr(p["vg"]), "--vd", repr(VD), "--pulse", pulse, "--stop", repr(stop),
                    "--max-step", "1n", "--reltol", "1e-5"])
    t = w["t_s"]
    # The rising edge and its settling: up to the middle of the top.
    edge = t <= p["delay"] + p["rise"] + 0.5 * p["width"]
    te = t[edge]
    charge = np.trapz(w["ig_A"][edge], te)
    reference = capacitance_integral({k: v[edge] for k, v in w.items()},
                                     generate_twin.EXTRINSIC["Cpg"] * 1e-15,
                                     generate_twin.EXTRINSIC["Cif"])
    dev = charge / reference - 1
    rows.append("gate pulse %+.2f V: charge in %.6g C, closed-form capacitances %.6g C (%+.4f %%)"
                % (p["height"], charge, reference, 100 * dev))
    # After the pulse: the drain current back at its DC value.
    id0, id_end = w["id_A"][0], w["id_A"][-1]
    settle = abs(id_end / id0 - 1)
    rows.append("drain current %.1f us after the pulse: %.9g A, DC %.9g A (%.2g relative)"
                % ((t[-1] - top_end - p["fall"]) * 1e6, id_end, id0, settle))
    return abs(dev) <= CHARGE_TOL and settle <= SETTLE_TOL


def plugin_network(velka_sim, desc):
    """(unit capacitance, auxiliary inductance) the plugin's transient callback
    adds between nodes 5 and 18 and between 18 and 10."""
    voltages = [25, 25, VG, VD, 0, VG, VD, 0] + [0] * 13
    calls = twin_lib.trace_stamps(velka_sim, desc, voltages, 1e9, ["transient"])
    found = {}

    def walk(node):
        if isinstance(node, dict):
            nodes = (node.get("node1"), node.get("node2"))
            if node.get("function") == "add_tr_capacitor" and nodes == (5, 18):
                found["c"] = node["value"]
            if node.get("function") == "add_tr_inductor" and nodes == (18, 10):
                found["l"] = node["value"]
            for v in node.values():
                walk(v)
        elif isinstance(node, list):
            for v in node:
                walk(v)

    walk(calls)
    if len(found) != 2:
        raise twin_lib.CheckFailed("the trace shows no unit capacitor 5-18 and inductor 18-10")
    return found["c"], found["l"]


def ngspice_tran(desc, network, freq, emf_dc, work, tag):
    lib = os.path.join(work, tag + ".lib")
    with open(lib, "w") as f:
        f.write(generate_twin.ngspice_library(desc["subckt"], desc["diodes"], True, network))
    period = 1 / freq
    steps, periods = 400, 6
    out = os.path.join(work, tag + ".txt")
    deck = "\n".join([
        "* twin %s, transient through the unit network %r" % (desc["name"], network),
        ".include %s" % lib, NETWORK_OPTIONS,
        "X1 g d 0 tref tref %s" % desc["subckt"],
        "Vamb tref 0 %r" % desc["ambient_c"],
        "Rsg gs g %r" % Z0,
        "Vg gs 0 DC %r SIN(%r %r %r 0 0)" % (emf_dc[0], emf_dc[0], emf_peak(PAV_DBM), freq),
        "Rld d dd %r" % Z0,
        "Vd dd 0 DC %r" % emf_dc[1],
        ".control", "set wr_singlescale", "set wr_vecnames",
        "tran %r %r 0 %r" % (period / steps, periods * period, period / steps),
        "wrdata %s v(d)" % out,
        "quit 0", ".endc", ".end", ""])
    twin_lib.run_ngspice(deck, work, tag)
    _, data = twin_lib.read_wrdata(out)
    if data.ndim != 2 or data[-1, 0] < 0.999 * periods * period:
        raise twin_lib.CheckFailed("ngspice's transient stopped early (see %s)" % out)
    return data[:, 0], data[:, 1]


def check_ngspice_network(velka_sim, desc, work, rows):
    network = plugin_network(velka_sim, desc)
    rows.append("the plugin's transient network: unit capacitors %.3g F, auxiliary inductors %.3g H"
                % network)
    freq = NGSPICE_FREQ
    s21 = bench_s21(velka_sim, desc, freq, work)
    w = bench_tran(velka_sim, desc, work, "bench_%g" % freq, sine_args(freq, 6))
    # The EMFs' DC parts the bench used: bias plus DC current times z0.
    emf_dc = (VG + w["ig_A"][0] * Z0, VD + w["id_A"][0] * Z0)
    bench_db, bench_deg = gain_against(s21, w["t_s"], w["vd_V"], freq)
    rows.append("bench transient  at %g GHz: - S21 %+.4f dB %+.3f deg" % (freq / 1e9, bench_db, bench_deg))
    ok = True
    for label, net, expect_fault in (("plugin's values", network, False), ("old values", OLD_NETWORK, True)):
        t, vd = ngspice_tran(desc, net, freq, emf_dc, work, "ngspice_" + ("old" if expect_fault else "new"))
        db, deg = gain_against(s21, t, vd, freq)
        vs_bench = twin_lib.last_period_harmonic(t, vd, freq) / twin_lib.last_period_harmonic(w["t_s"], w["vd_V"], freq)
        rows.append("ngspice, %-15s: - S21 %+.4f dB %+.3f deg; - bench transient %+.4f dB %+.3f deg"
                    % (label, db, deg, 20 * np.log10(abs(vs_bench)), math.degrees(np.angle(vs_bench))))
        if expect_fault:
            ok &= abs(db) > 3.0  # the fault shows
        else:
            ok &= abs(db) <= SMALL_DB and abs(deg) <= SMALL_DEG
            ok &= abs(20 * np.log10(abs(vs_bench))) <= SMALL_DB and abs(math.degrees(np.angle(vs_bench))) <= SMALL_DEG
    return ok


def main(twin_dir, velka_sim, work):
    os.makedirs(work, exist_ok=True)
    desc = twin_lib.load_twin(os.path.abspath(twin_dir), "twin")
    rows = []
    ok = True
    for check in (check_small_drive, check_pulse, check_ngspice_network):
        ok &= check(velka_sim, desc, work, rows)
    return twin_lib.conclude("transient of the twin", rows, [] if ok else ["see above"])


if __name__ == "__main__":
    sys.exit(twin_lib.run_main(main, sys.argv))
