#!/usr/bin/python3
"""Speed of VELKA in ngspice (velka.osdi) against ngspice on the closed-form
twin netlist, side by side in the same ngspice.

One sweep, each deck run by ngspice in one process: the 41 x 61 terminal
grid, gate -2 to 0 V by 0.05 V, drain 0 to 6 V by 0.1 V, with self-heating,
on the twin without gate diodes: its data file through velka.osdi, and its
closed-form subcircuit (B-sources, a transmission line for the delay).
Default tolerances, as a user would run them. Each deck runs once before
timing; then the fastest of --repeat runs counts, in processor time of the
ngspice process (and wall clock). Prints the ratio twin / velka.osdi:
greater than 1 means the device is faster than the behavioural netlist
(the goal is at least 1).

usage (after building; needs the ngspice with the OSDI loader):
    /usr/bin/python3 benchmarks/osdi_vs_twin.py [--build build] [--ngspice PATH] [--repeat 3]
"""

import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "osdi"))
import osdi_lib as ol  # noqa: E402
from twin_vs_ngspice import VG, VD, best_time  # noqa: E402

tl = ol.tl


def osdi_dc_deck(osdi, desc, vg, vd, out_file):
    params = {k.lower(): v for k, v in desc["instance"].items()}
    lines = ["* velka.osdi on the twin's data file", ".control", "pre_osdi %s" % osdi, ".endc",
             ol.model_line("fet", desc["data_path"], **params),
             "N1 t tref g d 0 fet", "Vamb tref 0 %r" % desc["ambient_c"],
             "Vg g 0 DC %r" % vg[0], "Vd d 0 DC %r" % vd[0],
             ".control", "set wr_singlescale", "set wr_vecnames",
             "dc vd %r %r %r vg %r %r %r" % (vd[0], vd[-1], vd[1] - vd[0], vg[0], vg[-1], vg[1] - vg[0]),
             "wrdata %s i(vg) i(vd) v(t)" % out_file, "quit 0", ".endc", ".end", ""]
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--ngspice", default="/opt/ngspice-osdi/bin/ngspice")
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    osdi = os.path.abspath(os.path.join(args.build, "osdi", "velka.osdi"))
    if not os.path.exists(osdi):
        sys.exit("no %s: build it first" % osdi)
    work = tempfile.mkdtemp(prefix="velka-osdi-bench-")
    subprocess.run([sys.executable, os.path.join(ROOT, "examples", "generate", "generate_twin.py"), work],
                   check=True, stdout=subprocess.DEVNULL)
    desc = tl.load_twin(work, "twin")
    vg, vd = tl.axis(*VG), tl.axis(*VD)
    decks = {}
    for name, text in (("twin", tl.dc_deck(desc, vg, vd, os.path.join(work, "twin_dc.txt"), tight=False)),
                       ("osdi", osdi_dc_deck(osdi, desc, vg, vd, os.path.join(work, "osdi_dc.txt")))):
        decks[name] = os.path.join(work, name + "_dc.cir")
        with open(decks[name], "w") as f:
            f.write(text)

    def ngspice(deck):
        return lambda: subprocess.run([args.ngspice, "-b", deck], cwd=work, check=True,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    times = {}
    for name, deck in decks.items():
        ngspice(deck)()  # the device's caches are written, the files are in the page cache
        times[name] = best_time(ngspice(deck), args.repeat)
    t_twin, t_osdi = times["twin"], times["osdi"]
    print("\nngspice DC sweep %d x %d with self-heating (best of %d; wall clock, processor time in brackets):"
          % (len(vg), len(vd), args.repeat))
    print("  twin netlist (closed forms)  %7.3f s [%7.3f s]" % t_twin)
    print("  velka.osdi (data file)       %7.3f s [%7.3f s]" % t_osdi)
    ratio = t_twin[1] / max(t_osdi[1], 1e-9)
    print("  ratio twin / velka.osdi      %.2fx wall, %.2fx processor  (goal 1x: %s)"
          % (t_twin[0] / t_osdi[0], ratio, "met" if ratio >= 1.0 else "NOT met"))
    print("  (work files in %s)" % work)


if __name__ == "__main__":
    main()
