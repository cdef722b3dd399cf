#!/usr/bin/python3
"""velka.osdi in ngspice on decks that go wrong or push the sharing:

  * a data file that does not exist, and one that is not a data file: the
    analysis stops with the plugin's reason, ngspice is not killed;
  * a Simtype outside 0 to 4: the same, with the plugin's message;
  * 100 instances naming one file: it is loaded once, and the drain current
    is 100 times that of one instance (1e-6 relative);
  * reset and a second run in one ngspice session: the same operating point.

usage: test_osdi_robustness.py NGSPICE VELKA_OSDI VELKA_SIM EXAMPLES_DIR WORK_DIR
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import osdi_lib as ol  # noqa: E402

tl = ol.tl
VG, VD = -0.3, 3.0
LOAD_MESSAGE = re.compile(r"rel\. \S+, loading ")
# Tolerances of an ordinary run, somewhat tighter than ngspice's defaults.
OPTIONS = ".options reltol=1e-6"


def one_device_deck(setup, title, data_path, extra_control=(), **params):
    params.setdefault("simtype", 1)
    lines = [ol.header(setup, title, OPTIONS), ol.model_line("fet", data_path, **params),
             "Vamb tref 0 %r" % ol.AMBIENT_C] + ol.fixture_lines("1", VG, VD, "fet")
    lines += [".control", "set numdgt=15", "op", "print -i(vd1)"] + list(extra_control) + ["quit 0", ".endc", ".end", ""]
    return "\n".join(lines)


def drain_currents(log):
    return [float(m.group(1)) for m in re.finditer(r"-i\(vd1\) = (\S+)", log)]


def expect_stop(setup, tag, deck, reason, rows, failures):
    """The deck must end without a result, with `reason` in its output, and
    ngspice must exit by itself (no signal)."""
    code, log = setup.run(deck, tag, check=False)
    ok = (code >= 0 and re.search(reason, log) is not None and not drain_currents(log)
          and "the analysis stops" in log)
    rows.append("%-22s exit %d, reason %s, result %s" % (tag, code, "shown" if re.search(reason, log) else "MISSING",
                                                          "none" if not drain_currents(log) else "PRINTED"))
    if not ok:
        failures.append(rows[-1] + "\n" + log[-2000:])


def main(setup):
    rows, failures = [], []
    full = setup.data_copy("fet_full.sim")

    expect_stop(setup, "missing_file", one_device_deck(setup, "missing", "/nonexistent/velka/dev.sim"),
                r"(?i)dev\.sim", rows, failures)
    not_data = os.path.join(setup.work, "not_a_data_file.sim")
    with open(not_data, "w") as f:
        f.write("this is not a device data file\n")
    expect_stop(setup, "not_a_data_file", one_device_deck(setup, "not data", not_data),
                r"not_a_data_file", rows, failures)
    expect_stop(setup, "bad_simtype", one_device_deck(setup, "simtype", full, simtype=7),
                r"Simtype\(=7\) unknown", rows, failures)

    _, log = setup.run(one_device_deck(setup, "one", full), "one_instance")
    single = drain_currents(log)
    count = 100
    lines = [ol.header(setup, "many", OPTIONS), ol.model_line("fet", full, simtype=1), "Vamb tref 0 %r" % ol.AMBIENT_C,
             "Vg1 g 0 DC %r" % VG, "Vd1 d 0 DC %r" % VD]
    lines += ["N%d t%d tref g d 0 fet" % (k, k) for k in range(count)]
    lines += [".control", "set numdgt=15", "op", "print -i(vd1)", "quit 0", ".endc", ".end", ""]
    _, log = setup.run("\n".join(lines), "hundred_instances")
    loads = len(LOAD_MESSAGE.findall(log))
    many = drain_currents(log)
    dev = abs(many[0] / (count * single[0]) - 1.0) if many and single else float("inf")
    rows.append("100 instances on one file: %d load(s), Id %.6e A = 100 x one instance within %.1e"
                % (loads, many[0] if many else float("nan"), dev))
    if loads != 1 or dev > 1e-6:
        failures.append(rows[-1])

    _, log = setup.run(one_device_deck(setup, "reset", full, extra_control=("reset", "op", "print -i(vd1)")),
                       "reset_rerun")
    runs = drain_currents(log)
    rows.append("reset and re-run: Id %s" % ", ".join("%.9e" % i for i in runs))
    if len(runs) != 2 or abs(runs[0] - runs[1]) > 1e-9 * abs(runs[0]) or abs(runs[0] - single[0]) > 1e-9 * abs(runs[0]):
        failures.append(rows[-1])
    return tl.conclude("velka.osdi in ngspice, robustness:", rows, failures)


if __name__ == "__main__":
    sys.exit(ol.run_main(main, sys.argv, "NGSPICE VELKA_OSDI VELKA_SIM EXAMPLES_DIR WORK_DIR"))
