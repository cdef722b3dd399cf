"""Speed of the large-signal bench: a 41-point power sweep by harmonic
balance (7 harmonics) against transient runs to steady state at the same
powers, measured side by side in one run, and the time per harmonic-balance
Newton iteration as the harmonic count grows.

usage: /usr/bin/python3 benchmarks/hb_vs_tran.py VELKA_SIM [DATA_FILE]
"""

import csv
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
FREQ = 2e9
BIAS = ["--vg", "-0.3", "--vd", "3", "--isothermal"]
POWERS = [p for p in range(-20, 21)]
SETTLE_PERIODS = 8


def timed(args):
    start = time.perf_counter()
    proc = subprocess.run(args, capture_output=True, text=True)
    elapsed = time.perf_counter() - start
    if proc.returncode not in (0, 1):
        raise SystemExit("failed: %s\n%s" % (" ".join(args), proc.stderr))
    return elapsed


def iterations(csv_path):
    with open(csv_path) as f:
        rows = [line for line in f if not line.startswith("#")]
    reader = csv.DictReader(rows)
    return sum(int(r["iterations"]) for r in reader)


def main(argv):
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
    t_hb = timed(device + ["--freq", repr(FREQ), "--harmonics", "7", "--pin", "-20:20:1",
                           "-o", hb_csv])
    n_hb = iterations(hb_csv)

    t_tran = 0.0
    for p in POWERS:
        t_tran += timed([velka_sim, "tran", "File=" + data, "Simtype=1"] + BIAS + [
            "--freq", repr(FREQ), "--pav", repr(p), "--stop", repr(SETTLE_PERIODS / FREQ),
            "-o", os.path.join(work, "tran.csv")])

    print("41-point power sweep at %.3g GHz, isothermal fixture" % (FREQ / 1e9))
    print("  harmonic balance, K = 7:         %8.3f s (%d Newton iterations)" % (t_hb, n_hb))
    print("  bench transient, %d periods each: %8.3f s" % (SETTLE_PERIODS, t_tran))
    print("  ratio transient / harmonic balance: %.1f" % (t_tran / t_hb))

    print("time per harmonic-balance Newton iteration against K (5-point sweep):")
    base = None
    for k in (1, 3, 5, 7, 11, 15):
        path = os.path.join(work, "hb_k%d.csv" % k)
        t = timed(device + ["--freq", repr(FREQ), "--harmonics", str(k), "--pin", "-10:10:5",
                            "-o", path])
        per = t / max(iterations(path), 1)
        base = base or per
        print("  K = %2d: %8.2f ms per iteration (x%.1f of K = 1)" % (k, 1e3 * per, per / base))
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
