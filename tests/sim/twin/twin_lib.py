"""Shared pieces of the twin comparisons: running ngspice on the closed-form
twin, running velka-sim on its data file, and the two-port algebra done
here independently of the bench (S from Y, noise figure by its definition).

Conventions: the fixture grounds the source; the ambient node sits at the
ambient temperature in degrees C; port currents flow into the device.
"""

import json
import os
import subprocess
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
K_BOLTZMANN = 1.380622e-23
T0 = 290.0


class CheckFailed(Exception):
    pass


def load_twin(folder, name):
    with open(os.path.join(folder, name + ".json")) as f:
        desc = json.load(f)
    desc["folder"] = folder
    desc["data_path"] = os.path.join(folder, desc["data_file"])
    desc["lib_path"] = os.path.join(folder, desc["ngspice_library"])
    return desc


def axis(start, stop, step):
    count = int(round((stop - start) / step)) + 1
    return np.array([round(start + i * step, 10) for i in range(count)])


# ---------------------------------------------------------------------------
# ngspice
# ---------------------------------------------------------------------------

NGSPICE_OPTIONS = ".options reltol=1e-7 abstol=1e-16 vntol=1e-10 itl1=500 itl2=200"


def run_ngspice(deck, workdir, tag):
    path = os.path.join(workdir, tag + ".cir")
    with open(path, "w") as f:
        f.write(deck)
    proc = subprocess.run(["ngspice", "-b", path], cwd=workdir, capture_output=True, text=True)
    log = proc.stdout + proc.stderr
    bad = [line for line in log.splitlines()
           if line.lower().startswith(("error", "fatal")) or "singular" in line.lower()
           or "convergence problem" in line.lower()]
    if proc.returncode != 0 or bad:
        raise CheckFailed("ngspice failed on %s:\n%s" % (path, log[-3000:]))
    return log


def read_wrdata(path):
    """Columns of an ngspice wrdata file written with wr_singlescale and
    wr_vecnames (complex vectors give two columns: real, imaginary)."""
    with open(path) as f:
        header = f.readline().split()
        rows = [list(map(float, line.split())) for line in f if line.strip()]
    return header, np.array(rows)


def twin_header(desc, tight=True):
    """Title, the twin's library and, for the comparisons, tolerances far
    below the ones compared (ngspice's defaults otherwise)."""
    return "* twin %s\n.include %s\n%s\n" % (desc["name"], desc["lib_path"], NGSPICE_OPTIONS if tight else "")


def dc_deck(desc, vg, vd, out_file, tight=True):
    """A nested sweep: the drain voltage inner, the gate voltage outer."""
    lines = [twin_header(desc, tight),
             "X1 g d 0 t tref %s" % desc["subckt"],
             "Vamb tref 0 %r" % desc["ambient_c"],
             "Vg g 0 DC %r" % vg[0], "Vd d 0 DC %r" % vd[0],
             ".control", "set wr_singlescale", "set wr_vecnames",
             "dc vd %r %r %r vg %r %r %r" % (vd[0], vd[-1], _step(vd), vg[0], vg[-1], _step(vg)),
             "wrdata %s i(vg) i(vd) %s" % (out_file, " ".join(
                 "v(%s)" % n for n in sorted(set(NODE_NAMES) - {None, "tref", "g", "d"}) + ["x1.dout"])),
             "quit 0", ".endc", ".end", ""]
    return "\n".join(lines)


def _step(values):
    return float(values[1] - values[0]) if len(values) > 1 else 1.0


def ngspice_dc(desc, vg, vd, workdir):
    """Terminal currents (into the device), channel temperature and
    intrinsic voltages over the grid vg x vd, arrays shaped (len(vg), len(vd))."""
    out = os.path.join(workdir, desc["name"] + "_dc.txt")
    run_ngspice(dc_deck(desc, vg, vd, out), workdir, desc["name"] + "_dc")
    header, data = read_wrdata(out)
    if data.shape[0] != len(vg) * len(vd):
        raise CheckFailed("ngspice DC sweep gave %d points, expected %d" % (data.shape[0], len(vg) * len(vd)))
    shape = (len(vg), len(vd))
    col = {name: data[:, i] for i, name in enumerate(header)}
    if not np.allclose(col[header[0]].reshape(shape)[0], vd, atol=1e-9):
        raise CheckFailed("ngspice DC sweep order is not drain-inner")
    volts = np.zeros(shape + (21,))
    for k, n in enumerate(NODE_NAMES):
        if n == "tref":
            volts[..., k] = desc["ambient_c"]
        elif n in ("g", "d"):
            volts[..., k] = np.outer(vg, np.ones(len(vd))) if n == "g" else np.outer(np.ones(len(vg)), vd)
        elif n is not None:
            volts[..., k] = col["v(%s)" % n].reshape(shape)
    return {
        "volts": volts,
        "id": -col["i(vd)"].reshape(shape),
        "ig": -col["i(vg)"].reshape(shape),
        "temp": col["v(t)"].reshape(shape),
        "vgs": (col["v(x1.gi)"] - col["v(x1.si)"]).reshape(shape),
        "vds": (col["v(x1.di)"] - col["v(x1.si)"]).reshape(shape),
    }


# The twin's node names for each of the device's 21 nodes (at DC the sense
# nodes 11 to 13 sit at 0, the current nodes 18 to 20 at their return nodes).
NODE_NAMES = ["t", "tref", "g", "d", None, "x1.gi", "x1.di", "x1.si", "x1.g1", "x1.d1", "x1.ri",
              None, None, None, "x1.disp", "x1.rgd", "x1.dl", "x1.s1", "x1.ri", "x1.rgd", "x1.si"]


def ac_deck(desc, vg, vd, freqs, out_file, op_file, tight=True):
    """Two copies of the twin at one bias: copy 1 driven at the gate, copy 2
    at the drain, the other port shorted at RF (ideal voltage sources)."""
    lines = [twin_header(desc, tight), "Vamb tref 0 %r" % desc["ambient_c"]]
    for k, (acg, acd) in enumerate(((1, 0), (0, 1)), start=1):
        lines += ["X%d gate%d drain%d 0 temp%d tref %s" % (k, k, k, k, desc["subckt"]),
                  "Vg%d gate%d 0 DC %r AC %d" % (k, k, vg, acg),
                  "Vd%d drain%d 0 DC %r AC %d" % (k, k, vd, acd)]
    top = {"t": "temp1", "g": "gate1", "d": "drain1"}
    probes = " ".join("v(%s)" % top.get(n, n) for n in NODE_NAMES if n and n != "tref")
    f0, f1, nf = freqs[0], freqs[-1], len(freqs)
    lines += [".control", "set wr_singlescale", "set wr_vecnames", "op",
              "wrdata %s %s" % (op_file, probes),
              "ac lin %d %r %r" % (nf, f0, f1 if nf > 1 else f0),
              "wrdata %s i(vg1) i(vd1) i(vg2) i(vd2)" % out_file,
              "quit 0", ".endc", ".end", ""]
    return "\n".join(lines)


def ngspice_ac(desc, vg, vd, freqs, workdir):
    """Short-circuit Y-parameters (n, 2, 2) of the twin at terminal bias
    (vg, vd) for equally spaced freqs, and the 21 device node voltages of
    its operating point."""
    tag = "%s_ac_%g_%g" % (desc["name"], vg, vd)
    out, op = os.path.join(workdir, tag + ".txt"), os.path.join(workdir, tag + "_op.txt")
    run_ngspice(ac_deck(desc, vg, vd, freqs, out, op), workdir, tag)
    header, data = read_wrdata(out)
    if not np.allclose(data[:, 0], freqs, rtol=1e-9):
        raise CheckFailed("ngspice AC frequencies differ from the requested list")
    c = data[:, 1:9:2] + 1j * data[:, 2:10:2]  # i(vg1) i(vd1) i(vg2) i(vd2)
    y = np.empty((len(freqs), 2, 2), dtype=complex)
    y[:, 0, 0], y[:, 1, 0], y[:, 0, 1], y[:, 1, 1] = -c[:, 0], -c[:, 1], -c[:, 2], -c[:, 3]
    header, opdata = read_wrdata(op)
    value = dict(zip(header, opdata[0]))
    top = {"t": "temp1", "g": "gate1", "d": "drain1"}
    volts = []
    for n in NODE_NAMES:
        if n == "tref":
            volts.append(desc["ambient_c"])
        elif n is None:
            volts.append(0.0)
        else:
            volts.append(value["v(%s)" % top.get(n, n)])
    return y, volts


# ---------------------------------------------------------------------------
# Two-port algebra
# ---------------------------------------------------------------------------

def s_from_y(y, z0=50.0):
    """S-parameters of (n, 2, 2) Y-parameters in the real reference z0."""
    eye = np.eye(2)
    yn = y * z0
    return np.linalg.solve(eye + yn, eye - yn)


def noise_figure(y, cy, ys):
    """Noise factor F(Ys) by its definition, for one source admittance or an
    array of them: with a source admittance Ys on port 1 (its noise current
    4kT0 Re(Ys)) and port 2 shorted, F is the total short-circuit noise
    current at port 2 over the part the source alone causes.

    With port currents into the device I = Y V + i_n (i_n the short-circuit
    noise currents, cy[a, b] = <i_a conj(i_b)> in units of 4kT0 per hertz)
    and the source current i_s into port 1: V1 = (i_s - i_n1) / (Ys + y11),
    I2 = y21 V1 + i_n2."""
    ys = np.asarray(ys, dtype=complex)
    h = y[1, 0] / (ys + y[0, 0])          # from i_s (and -i_n1) to I2
    t1, t2 = -h, 1.0
    device = (np.abs(t1) ** 2 * cy[0, 0].real + abs(t2) ** 2 * cy[1, 1].real
              + 2 * np.real(t1 * cy[0, 1] * np.conj(t2)))
    source = ys.real * np.abs(h) ** 2
    return 1.0 + device / source


def min_noise_figure(y, cy, z0=50.0):
    """NFmin (dB) and the optimum source reflection, by searching the
    source-admittance plane: a wide grid, then grids shrunk around the best
    point."""
    y0 = 1.0 / z0
    g, b = np.linspace(1e-4 * y0, 5 * y0, 200), np.linspace(-5 * y0, 5 * y0, 401)
    for _ in range(12):
        ys = g[:, None] + 1j * b[None, :]
        f = noise_figure(y, cy, ys)
        i, j = np.unravel_index(np.argmin(f), f.shape)
        best_f, best = f[i, j], ys[i, j]
        dg, db = 4 * (g[1] - g[0]), 4 * (b[1] - b[0])
        g = np.linspace(max(best.real - dg, 1e-9 * y0), best.real + dg, 41)
        b = np.linspace(best.imag - db, best.imag + db, 41)
    gamma = (y0 - best) / (y0 + best)
    return 10 * np.log10(best_f), gamma


# ---------------------------------------------------------------------------
# velka-sim
# ---------------------------------------------------------------------------

def instance_args(desc):
    return ["File=" + desc["data_path"]] + ["%s=%r" % kv for kv in desc["instance"].items()]


def run_tool(args, what):
    proc = subprocess.run(args, capture_output=True, text=True)
    if proc.returncode != 0:
        raise CheckFailed("%s failed (status %d): %s\n%s" % (what, proc.returncode, " ".join(args),
                                                             (proc.stdout + proc.stderr)[-3000:]))
    return proc.stdout


def trace_stamps(velka_sim, desc, voltages, freq, analyses):
    """Every host call the plugin makes for the given analyses at the given
    21 node voltages (the call trace of velka-sim)."""
    args = [velka_sim] + (["trace"] if has_command(velka_sim, "trace") else []) + instance_args(desc)
    args += ["--voltages", ",".join(repr(v) for v in voltages), "--freq", repr(freq)]
    for a in analyses:
        args += ["-a", a]
    return json.loads(run_tool(args, "velka-sim trace"))


# Device nodes joined at AC by the 1 F unit capacitors (current node, node).
UNIT_CAPACITOR_PAIRS = {18: 5, 19: 5, 20: 6}
PORTS = (2, 3)
GROUNDED = (1, 4)


# The 1 F unit capacitors and the 1 H auxiliary inductors of the equivalent
# circuit, as (node, node): each is stamped by its own four calls.
UNIT_CAPACITORS = ((5, 18), (5, 19), (6, 20))
AUX_INDUCTORS = ((18, 10), (19, 15), (20, 7))


def _is_unit_element(call, omega):
    """A call that stamps one of the unit capacitors or auxiliary inductors:
    these are left out and the nodes the capacitors join merged, which is
    their exact limit (a sum in double would keep only a few digits of the
    femtofarad device capacitances beside 1 F)."""
    value = complex(call["re"], call["im"])
    rc = (call["row"], call["col"])
    for pairs, v in ((UNIT_CAPACITORS, 1j * omega),
                     (AUX_INDUCTORS, (0.001 - 1j * omega) / (omega * omega + 1e-6))):
        for a, b in pairs:
            sign = 1 if rc in ((a, a), (b, b)) else -1 if rc in ((a, b), (b, a)) else 0
            if sign and abs(value - sign * v) <= 1e-12 * abs(v):
                return True
    return False


def _assemble(calls, function, omega):
    m = np.zeros((21, 21), dtype=complex)
    for c in calls:
        if c["function"] != function or _is_unit_element(c, omega):
            continue
        m[c["row"], c["col"]] += complex(c["re"], c["im"])
    for extra, node in UNIT_CAPACITOR_PAIRS.items():
        m[node, :] += m[extra, :]
        m[:, node] += m[:, extra]
        m[extra, :] = 0
        m[:, extra] = 0
    return m


def reduce_two_port(y, c):
    """Port admittance and short-circuit noise-current correlation of the
    nodal matrices y and c (device nodes), ports 2 and 3, nodes 1 and 4
    grounded, every other node with entries eliminated."""
    keep = [k for k in range(21) if k not in PORTS and k not in GROUNDED
            and (np.any(y[k, :] != 0) or np.any(y[:, k] != 0))]
    p = list(PORTS)
    ypp, ypi, yip, yii = y[np.ix_(p, p)], y[np.ix_(p, keep)], y[np.ix_(keep, p)], y[np.ix_(keep, keep)]
    x = np.linalg.solve(yii.T, ypi.T).T  # ypi yii^-1
    y2 = ypp - x @ yip
    t = np.hstack([np.eye(2), -x])
    order = p + keep
    cy = t @ c[np.ix_(order, order)] @ t.conj().T
    return y2, cy


def plugin_two_port(velka_sim, desc, voltages, freq):
    """The device's own AC and noise stamps at the given node voltages,
    reduced here to the two-port Y and its noise correlation."""
    trace = trace_stamps(velka_sim, desc, voltages, freq, ["pre", "ac", "noise"])
    omega = trace["omega"]
    runs = {r["analysis"]: r for r in trace["runs"]}
    for r in runs.values():
        if r["result"] != 1 or r["errors"]:
            raise CheckFailed("plugin %s callback failed: %s" % (r["analysis"], r["errors"]))
    y = _assemble(runs["ac"]["calls"], "add_lin_y", omega)
    c = _assemble(runs["noise"]["calls"], "add_lin_n", omega)
    return reduce_two_port(y, c)


def last_period_harmonic(t, y, freq, k=1, points=4096):
    """Peak phasor of harmonic k of a sampled waveform over its last period,
    resampled uniformly by linear interpolation."""
    period = 1 / freq
    ts = t[-1] - period + period * np.arange(points) / points
    ys = np.interp(ts, t, y)
    return 2 * np.sum(ys * np.exp(-2j * np.pi * k * np.arange(points) / points)) / points


def report(title, rows):
    """Prints a small aligned table."""
    print(title)
    for r in rows:
        print("  " + r)
    sys.stdout.flush()


def conclude(title, rows, failures):
    """Prints the check's table and its failures; the exit status of the check."""
    report(title, rows)
    if failures:
        report("FAILED:", failures)
        return 1
    return 0


def drain_table_error(velka_sim, desc, voltages):
    """Error of the device's drain-current interpolant at the twin's solved
    operating point (amperes): at a DC solution of the twin every closed-form
    branch current balances, so the current the device draws from its
    intrinsic drain is its table's drain current minus the closed form."""
    trace = trace_stamps(velka_sim, desc, voltages, 1e9, ["pre", "hb"])
    for run in trace["runs"]:
        if run["result"] != 1 or run["errors"]:
            raise CheckFailed("plugin %s callback failed: %s" % (run["analysis"], run["errors"]))
        for c in run["calls"]:
            if c["function"] == "add_nl_iq" and c["node"] == 6:
                return c["current"]
    raise CheckFailed("no drain-node current in the trace")


def run_main(main, argv):
    """Runs a comparison script's main(twin_dir, velka_sim, work_dir) and
    turns a failed step into a message and status 1."""
    if len(argv) != 4:
        sys.stderr.write("usage: %s TWIN_DIR VELKA_SIM WORK_DIR\n" % os.path.basename(argv[0]))
        return 2
    try:
        return main(*argv[1:])
    except CheckFailed as e:
        print("FAILED: %s" % e)
        return 1


# ---------------------------------------------------------------------------
# The bench commands of velka-sim
# ---------------------------------------------------------------------------

_COMMANDS = {}


def has_command(velka_sim, command):
    """True when velka-sim lists the subcommand in its help."""
    if velka_sim not in _COMMANDS:
        proc = subprocess.run([velka_sim, "--help"], capture_output=True, text=True)
        text = proc.stdout
        for mark in ("SUBCOMMANDS:", "Subcommands:"):
            if mark in text:
                text = text.split(mark)[-1]
                break
        else:
            text = ""
        _COMMANDS[velka_sim] = {line.split()[0] for line in text.splitlines() if line.split()}
    return command in _COMMANDS[velka_sim]


# Columns of a velka-sim CSV that hold text, not numbers.
TEXT_COLUMNS = ("status", "extrapolated")


def read_bench_csv(path):
    """Rows of a velka-sim CSV file (comment lines start with '#') as a list
    of dicts keyed by the column name without its unit."""
    with open(path) as f:
        lines = [line.rstrip("\n") for line in f if line.strip() and not line.startswith("#")]
    names = [c.split(" (")[0].strip() for c in lines[0].split(",")]
    rows = []
    for line in lines[1:]:
        cells = line.split(",")
        if len(cells) != len(names):
            break  # the messages after the table
        rows.append({n: (c if n in TEXT_COLUMNS else float(c)) for n, c in zip(names, cells)})
    return rows


def freq_range_text(freqs):
    """start:stop:step of an equally spaced frequency list, in Hz."""
    freqs = np.asarray(freqs, dtype=float)
    step = freqs[1] - freqs[0] if len(freqs) > 1 else 1.0
    if len(freqs) > 2 and not np.allclose(np.diff(freqs), step, rtol=1e-9):
        raise CheckFailed("the bench is asked for equally spaced frequencies only")
    return "%.12g:%.12g:%.12g" % (freqs[0], freqs[-1], step)


def bench_sp_command(velka_sim, desc, vg, vd, freqs, work):
    out = os.path.join(work, "%s_sp_%g_%g.csv" % (desc["name"], vg, vd))
    return [velka_sim, "sp"] + instance_args(desc) + [
        "--vg", repr(float(vg)), "--vd", repr(float(vd)), "--freq", freq_range_text(freqs), "-o", out]


def bench_sp(velka_sim, desc, vg, vd, freqs, work):
    """S-parameters (n, 2, 2) and noise parameters from `velka-sim sp` at
    terminal bias."""
    cmd = bench_sp_command(velka_sim, desc, vg, vd, freqs, work)
    run_tool(cmd, "velka-sim sp")
    rows = read_bench_csv(cmd[-1])
    f = np.array([r["f"] for r in rows])
    if len(f) != len(freqs) or not np.allclose(f, freqs, rtol=1e-9):
        raise CheckFailed("velka-sim sp gave frequencies %s, asked for %s" % (f, freqs))
    s = np.empty((len(rows), 2, 2), dtype=complex)
    for k, r in enumerate(rows):
        for i in range(2):
            for j in range(2):
                name = "S%d%d" % (i + 1, j + 1)
                s[k, i, j] = complex(r[name + "_re"], r[name + "_im"])
    return {
        "s": s,
        "nf_min_db": np.array([r["NFmin"] for r in rows]),
        "gamma_opt": np.array([r["Gamma_opt_mag"] * np.exp(1j * np.radians(r["Gamma_opt_ang"]))
                               for r in rows]),
        "rn_ohm": np.array([r["Rn"] for r in rows]),
    }


def bench_dc_command(velka_sim, desc, vg, vd, work):
    out = os.path.join(work, "%s_dc.csv" % desc["name"])
    return [velka_sim, "dc"] + instance_args(desc) + [
        "--vg", "%r:%r:%r" % (float(vg[0]), float(vg[-1]), _step(vg)),
        "--vd", "%r:%r:%r" % (float(vd[0]), float(vd[-1]), _step(vd)), "-o", out]


def bench_dc(velka_sim, desc, vg, vd, work):
    """Id, Ig and the channel temperature over vg x vd from one
    `velka-sim dc` sweep."""
    shape = (len(vg), len(vd))
    cmd = bench_dc_command(velka_sim, desc, vg, vd, work)
    run_tool(cmd, "velka-sim dc")
    res = {k: np.full(shape, np.nan) for k in ("id", "ig", "temp")}
    index_g = {round(float(v), 9): i for i, v in enumerate(vg)}
    index_d = {round(float(v), 9): j for j, v in enumerate(vd)}
    failed = []
    for r in read_bench_csv(cmd[-1]):
        i, j = index_g[round(r["Vg"], 9)], index_d[round(r["Vd"], 9)]
        if r["status"] != "ok":
            failed.append("Vg=%g Vd=%g: %s" % (r["Vg"], r["Vd"], r["status"]))
        res["id"][i, j], res["ig"][i, j], res["temp"][i, j] = r["Id"], r["Ig"], r["T_channel"]
    if failed or np.isnan(res["id"]).any():
        raise CheckFailed("velka-sim dc did not solve every point: %s" % "; ".join(failed[:10]))
    return res
