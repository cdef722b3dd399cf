#!/usr/bin/python3
"""Speed of the bench against ngspice on the closed-form twin, side by side.

Two sweeps, each run by both tools in one process (one plugin load, one
netlist parse):

  DC   the 41 x 61 terminal grid, gate -2 to 0 V by 0.05 V, drain 0 to 6 V by
       0.1 V, with self-heating: `velka-sim dc` on the twin's data file and
       ngspice's nested `dc` sweep of the twin circuit
  SP   400 frequencies, 0.1 to 40 GHz, at Vg = -0.5 V, Vd = 3 V:
       `velka-sim sp` and ngspice's `ac` analysis of the twin (both ports)

ngspice runs with its default tolerances, as a user would run it (the
comparison tests tighten them). Each run is repeated (--repeat, default 5),
the tools taking turns so that a change in the machine's load falls on all
of them alike, and the least processor time (user + system of the child
process, from getrusage of the children) counts; both tools are run once
before timing. --baseline names the build folder of a second velka-sim (an
earlier build, say), timed in the same turns and shown beside the first.
Prints the times and the ratios ngspice / velka-sim (greater than 1 means the
bench is faster) against each one's goal, judged on processor time (the
wall-clock figures beside them depend on what else the machine runs): the
load with one operating point no slower than ngspice, the DC sweep at least
3x faster, the S-parameter sweep (load included) at least 2x.

usage (after building velka-sim):
    /usr/bin/python3 benchmarks/twin_vs_ngspice.py [--build build] [--repeat 5] [--baseline DIR]
"""

import argparse
import os
import resource
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "sim", "twin"))
import twin_lib as tl  # noqa: E402

VG = (-2.0, 0.0, 0.05)
VD = (0.0, 6.0, 0.1)
SP_BIAS = (-0.5, 3.0)
SP_FREQS = (0.1e9, 40e9, 400)
GOAL_LOAD = 1.0
GOAL_DC = 3.0
GOAL_SP = 2.0


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def one_time(run):
    """Wall-clock and processor time (user + system of the child process) of
    one run."""
    c0, t0 = children_cpu(), time.perf_counter()
    run()
    return time.perf_counter() - t0, children_cpu() - c0


def best_times(runs, repeat):
    """For each run, the fastest wall-clock and the fastest processor time
    over the repeats, the runs taking turns within each repeat."""
    wall = [[] for _ in runs]
    cpu = [[] for _ in runs]
    for _ in range(repeat):
        for k, run in enumerate(runs):
            w, c = one_time(run)
            wall[k].append(w)
            cpu[k].append(c)
    return [(min(w), min(c)) for w, c in zip(wall, cpu)]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"), help="build folder with velka-sim")
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--baseline", help="build folder of a second velka-sim to time beside the first")
    ap.add_argument("--twin", default="twin", choices=["twin", "twin_diodes"])
    args = ap.parse_args()
    velka_sim = os.path.abspath(os.path.join(args.build, "velka-sim"))
    tools = [velka_sim]
    if args.baseline:
        tools.append(os.path.abspath(os.path.join(args.baseline, "velka-sim")))
    for tool in tools:
        if not os.access(tool, os.X_OK):
            sys.exit("no velka-sim in %s: build it first (cmake --build %s --target velka-sim)"
                     % (os.path.dirname(tool), os.path.dirname(tool)))
        for command in ("dc", "sp"):
            if not tl.has_command(tool, command):
                sys.exit("%s has no '%s' command yet" % (tool, command))

    work = tempfile.mkdtemp(prefix="velka-twin-bench-")
    subprocess.run([sys.executable, os.path.join(ROOT, "examples", "generate", "generate_twin.py"), work],
                   check=True)
    desc = tl.load_twin(work, args.twin)
    # Load once so that both tools start from what a user has after the first run
    # (the device's coefficient caches written, ngspice's files in the page cache).
    for tool in tools:
        tl.run_tool([tool] + tl.instance_args(desc) + ["-a", "pre"], "velka-sim load")

    vg, vd = tl.axis(*VG), tl.axis(*VD)
    f0, f1, nf = SP_FREQS
    freqs = [f0 + (f1 - f0) * k / (nf - 1) for k in range(nf)]
    dc_deck = os.path.join(work, "bench_dc.cir")
    with open(dc_deck, "w") as f:
        f.write(tl.dc_deck(desc, vg, vd, os.path.join(work, "bench_dc.txt"), tight=False))
    ac_deck = os.path.join(work, "bench_ac.cir")
    with open(ac_deck, "w") as f:
        f.write(tl.ac_deck(desc, SP_BIAS[0], SP_BIAS[1], freqs, os.path.join(work, "bench_ac.txt"),
                           os.path.join(work, "bench_ac_op.txt"), tight=False))

    def ngspice(deck):
        return lambda: subprocess.run(["ngspice", "-b", deck], cwd=work, check=True,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def bench(argv):
        return lambda: subprocess.run(argv, cwd=work, check=True, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)

    # The fixed cost of one run of each tool: loading the data file (caches
    # present) through the plugin, and ngspice reading the twin and solving
    # one operating point.
    op_deck = os.path.join(work, "bench_op.cir")
    with open(op_deck, "w") as f:
        f.write(tl.dc_deck(desc, vg[:1], vd[:1], os.path.join(work, "bench_op.txt"), tight=False))

    def op_command(tool):
        return [tool, "op"] + tl.instance_args(desc) + ["--vg=%r" % float(vg[0]),
                                                        "--vd=%r" % float(vd[0])]

    sweeps = [("load and one operating point", op_command, ngspice(op_deck), GOAL_LOAD),
              ("DC sweep %d x %d with self-heating" % (len(vg), len(vd)),
               lambda tool: tl.bench_dc_command(tool, desc, vg, vd, work), ngspice(dc_deck), GOAL_DC),
              ("S-parameters, %d frequencies" % nf,
               lambda tool: tl.bench_sp_command(tool, desc, SP_BIAS[0], SP_BIAS[1], freqs, work),
               ngspice(ac_deck), GOAL_SP)]
    results = []
    for label, command, theirs, goal in sweeps:
        ours = [bench(command(tool)) for tool in tools]
        for run in ours + [theirs]:
            run()
        times = best_times(ours + [theirs], args.repeat)
        results.append((label, times[:-1], times[-1], goal))

    print("\nvelka-sim against ngspice on the closed-form twin '%s' (best of %d runs; wall clock, "
          "and processor time of the tool's process in brackets):" % (args.twin, args.repeat))
    for label, t_ours_all, t_theirs, goal in results:
        for k, t_ours in enumerate(t_ours_all):
            ratio, ratio_cpu = t_theirs[0] / t_ours[0], t_theirs[1] / max(t_ours[1], 1e-9)
            name = label if k == 0 else "  the same, baseline velka-sim"
            judged = ("goal %gx: %s" % (goal, "met" if ratio_cpu >= goal else "NOT met")) if k == 0 \
                else "baseline"
            print("  %-40s velka-sim %7.3f s [%7.3f s]  ngspice %7.3f s [%7.3f s]  ratio %5.1fx [%5.1fx]"
                  "  (%s)" % (name, t_ours[0], t_ours[1], t_theirs[0], t_theirs[1], ratio, ratio_cpu,
                              judged))
    if args.baseline:
        print("  (baseline: %s)" % tools[1])
    print("  (work files in %s)" % work)


if __name__ == "__main__":
    main()
