"""Speed of the large-signal bench: a 41-point power sweep by harmonic
balance (7 harmonics) against transient runs to steady state at the same
powers, measured side by side in one run in processor time, and the time per
harmonic-balance Newton iteration as the harmonic count grows (K = 1 to 31).

With --twin TWIN_DIR (a folder written by examples/generate/generate_twin.py)
it also times the same power sweep on the closed-form twin: harmonic balance
on its data file (bias through z0, as the transient fixture sees it) against
ngspice's transient of its circuit's transient form, one ngspice run per
power, and prints that ratio.

usage: /usr/bin/python3 benchmarks/hb_vs_tran.py VELKA_SIM [DATA_FILE] [--twin TWIN_DIR]
"""

import csv
import os
import resource
import shutil
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
FREQ = 2e9
BIAS = ["--vg", "-0.3", "--vd", "3", "--isothermal"]
POWERS = [p for p in range(-20, 21)]
SETTLE_PERIODS = 8
GOAL_OWN_TRANSIENT = 50.0
GOAL_NGSPICE_TRANSIENT = 30.0
HB_REPEATS = 3  # the transient runs take seconds and are timed once


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def timed(args):
    """Processor time (user + system) of one run of a tool."""
    start = children_cpu()
    proc = subprocess.run(args, capture_output=True, text=True)
    elapsed = children_cpu() - start
    if proc.returncode not in (0, 1):
        raise SystemExit("failed: %s\n%s" % (" ".join(args), proc.stderr))
    return elapsed


def best_of(repeats, args):
    """Least processor time of `repeats` runs: a sweep of a tenth of a second
    is otherwise at the mercy of whatever else the machine does."""
    return min(timed(args) for _ in range(repeats))


def iterations(csv_path):
    with open(csv_path) as f:
        rows = [line for line in f if not line.startswith("#")]
    reader = csv.DictReader(rows)
    return sum(int(r["iterations"]) for r in reader)


def dc_feed(csv_path):
    """Gate and drain EMFs that put the DC point at the bias through z0."""
    with open(csv_path) as f:
        for line in f:
            if line.startswith("# DC feed:"):
                words = line.replace(",", " ").split()
                return float(words[words.index("gate") + 1]), float(words[words.index("drain") + 1])
    raise SystemExit("no DC feed line in %s" % csv_path)


def twin_tran_deck(desc, emf, pav_dbm, out_file):
    z0 = 50.0
    amplitude = np.sqrt(8 * z0 * 1e-3 * 10 ** (pav_dbm / 10))
    period = 1 / FREQ
    step = period / 200
    return "\n".join([
        "* twin %s, transient" % desc["name"],
        ".include %s" % os.path.join(desc["folder"], desc["ngspice_tran_library"]),
        "X1 g d 0 tref tref %s" % desc["subckt"],
        "Vamb tref 0 %r" % desc["ambient_c"],
        "Rsg gs g %r" % z0,
        "Vg gs 0 DC %r SIN(%r %r %r 0 0)" % (emf[0], emf[0], amplitude, FREQ),
        "Rld d dd %r" % z0,
        "Vd dd 0 DC %r" % emf[1],
        ".control", "tran %r %r 0 %r" % (step, SETTLE_PERIODS * period, step),
        "wrdata %s v(d)" % out_file, "quit 0", ".endc", ".end", ""])


def bench_twin(velka_sim, twin_dir, work):
    """Harmonic balance of the twin's data file against ngspice's transient of
    its circuit, both over the same powers."""
    sys.path.insert(0, os.path.join(HERE, "..", "tests", "sim", "twin"))
    import twin_lib  # noqa: E402
    desc = twin_lib.load_twin(os.path.abspath(twin_dir), "twin")
    device = [velka_sim, "hb"] + twin_lib.instance_args(desc) + BIAS + ["--bias-through-z0"]
    timed(device + ["--pin", "0", "-o", os.path.join(work, "twin_warm.csv")])
    hb_csv = os.path.join(work, "twin_hb.csv")
    t_hb = best_of(HB_REPEATS, device + ["--freq", repr(FREQ), "--harmonics", "7", "--pin",
                                         "-20:20:1", "-o", hb_csv])
    emf = dc_feed(hb_csv)
    t_spice = 0.0
    for p in POWERS:
        deck, out = os.path.join(work, "twin_tran.cir"), os.path.join(work, "twin_tran.txt")
        with open(deck, "w") as f:
            f.write(twin_tran_deck(desc, emf, p, out))
        if os.path.exists(out):
            os.remove(out)
        t_spice += timed(["ngspice", "-b", deck])
        # an aborted transient is reported only in ngspice's log
        last = np.loadtxt(out, ndmin=2)[-1, 0] if os.path.exists(out) else 0.0
        if last < 0.999 * SETTLE_PERIODS / FREQ:
            raise SystemExit("ngspice's transient of the twin stopped at %g s (%r dBm)" % (last, p))
    print("closed-form twin, the same sweep (bias through z0):")
    print("  harmonic balance, K = 7:            %8.3f s" % t_hb)
    print("  ngspice transient, %d periods each:  %8.3f s" % (SETTLE_PERIODS, t_spice))
    ratio = t_spice / t_hb
    print("  ratio ngspice transient / harmonic balance: %.1f (goal %g: %s)"
          % (ratio, GOAL_NGSPICE_TRANSIENT, "met" if ratio >= GOAL_NGSPICE_TRANSIENT else "NOT met"))


def main(argv):
    twin_dir = None
    if "--twin" in argv:
        i = argv.index("--twin")
        if i + 1 >= len(argv):
            print(__doc__)
            return 2
        twin_dir = argv[i + 1]
        argv = argv[:i] + argv[i + 2:]
    if len(argv) < 2:
        print(__doc__)
        return 2
    velka_sim = argv[1]
    source = argv[2] if len(argv) > 2 else os.path.join(HERE, "..", "examples", "fet_full.sim")
    work = tempfile.mkdtemp(prefix="velka-hb-bench-")
    data = os.path.join(work, "device.sim")
    shutil.copy(source, data)
    device = [velka_sim, "hb", "File=" + data, "Simtype=1"] + BIAS
    # One untimed run writes the caches and warms the file system.
    timed(device + ["--pin", "0", "-o", os.path.join(work, "warm.csv")])

    hb_csv = os.path.join(work, "hb.csv")
    t_hb = best_of(HB_REPEATS, device + ["--freq", repr(FREQ), "--harmonics", "7", "--pin",
                                         "-20:20:1", "-o", hb_csv])
    n_hb = iterations(hb_csv)

    t_tran = 0.0
    for p in POWERS:
        t_tran += timed([velka_sim, "tran", "File=" + data, "Simtype=1"] + BIAS + [
            "--freq", repr(FREQ), "--pav", repr(p), "--stop", repr(SETTLE_PERIODS / FREQ),
            "-o", os.path.join(work, "tran.csv")])

    print("41-point power sweep at %.3g GHz, isothermal fixture" % (FREQ / 1e9))
    print("  harmonic balance, K = 7:         %8.3f s (%d Newton iterations)" % (t_hb, n_hb))
    print("  bench transient, %d periods each: %8.3f s" % (SETTLE_PERIODS, t_tran))
    ratio = t_tran / t_hb
    print("  ratio transient / harmonic balance: %.1f (goal %g: %s)"
          % (ratio, GOAL_OWN_TRANSIENT, "met" if ratio >= GOAL_OWN_TRANSIENT else "NOT met"))

    print("time per harmonic-balance Newton iteration against K (5-point sweep):")
    base = None
    for k in (1, 3, 7, 15, 31):
        path = os.path.join(work, "hb_k%d.csv" % k)
        t = timed(device + ["--freq", repr(FREQ), "--harmonics", str(k), "--pin", "-10:10:5",
                            "-o", path])
        per = t / max(iterations(path), 1)
        base = base or per
        print("  K = %2d: %8.2f ms per iteration (x%.1f of K = 1)" % (k, 1e3 * per, per / base))
    if twin_dir:
        bench_twin(velka_sim, twin_dir, work)
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
