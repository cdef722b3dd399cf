"""Shared pieces of the ngspice checks of velka.osdi: decks that load the
library and place VELKA in the bench's fixture, and running ngspice on them.

The fixture: source grounded, gate and drain held by ideal DC sources,
the temperature reference at the ambient temperature, the thermal node
solved. Port currents flow into the device.
"""

import os
import shutil
import subprocess
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "sim", "twin"))
import twin_lib as tl  # noqa: E402,F401  (the bench side and the two-port algebra)

CheckFailed = tl.CheckFailed
AMBIENT_C = 25.0
OPTIONS = ".options reltol=1e-9 abstol=1e-15 vntol=1e-12 itl1=500 itl2=200"


def ngspice_environment():
    """ngspice's environment: with a sanitizer build of the library, its
    runtime preloaded (VELKA_NGSPICE_PRELOAD), so ngspice, built without it,
    can load the library; the sanitizer's leak check then covers the run."""
    env = dict(os.environ)
    preload = env.pop("VELKA_NGSPICE_PRELOAD", "")
    if preload:
        env["LD_PRELOAD"] = preload
    return env


class Setup:
    """The tools and the work folder of one check."""

    def __init__(self, ngspice, osdi, velka_sim, examples, work):
        self.ngspice, self.osdi, self.velka_sim = ngspice, os.path.abspath(osdi), velka_sim
        self.examples, self.work = examples, os.path.abspath(work)
        os.makedirs(self.work, exist_ok=True)

    def data_copy(self, name, source="fet_full.sim", edit=None):
        """A copy of an example data file in the work folder (its caches are
        written beside it), optionally with one text replacement."""
        path = os.path.join(self.work, name)
        with open(os.path.join(self.examples, source)) as f:
            text = f.read()
        if edit:
            if edit[0] not in text:
                raise CheckFailed("%s has no '%s'" % (source, edit[0]))
            text = text.replace(*edit)
        if not os.path.exists(path) or open(path).read() != text:
            with open(path, "w") as f:
                f.write(text)
        return path

    def desc(self, data_path, **params):
        """What the bench helpers of twin_lib need to run velka-sim."""
        params.setdefault("Simtype", 1)
        return {"name": os.path.splitext(os.path.basename(data_path))[0], "data_path": data_path,
                "instance": params}

    def run(self, deck, tag, check=True):
        """Runs ngspice in batch mode on `deck`; its output."""
        path = os.path.join(self.work, tag + ".cir")
        with open(path, "w") as f:
            f.write(deck)
        proc = subprocess.run([self.ngspice, "-b", path], cwd=self.work, capture_output=True, text=True,
                              timeout=600, env=ngspice_environment())
        log = proc.stdout + proc.stderr
        # A sanitizer's report fails every run, also one that is meant to stop.
        if any(mark in log for mark in ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:")):
            raise CheckFailed("sanitizer report from ngspice on %s:\n%s" % (path, log[-4000:]))
        if check:
            bad = [line for line in log.splitlines()
                   if line.lower().startswith(("error", "fatal")) or "osdi(err)" in line.lower()
                   or "singular" in line.lower() or "convergence problem" in line.lower()]
            if proc.returncode != 0 or bad:
                raise CheckFailed("ngspice failed on %s:\n%s" % (path, log[-3000:]))
        return proc.returncode, log


def model_line(name, data_path, **params):
    """The model card: the data file and the instance parameters."""
    text = ".model %s velka file=\"%s\"" % (name, data_path)
    for k, v in params.items():
        text += " %s=%r" % (k.lower(), v)
    return text


def header(setup, title, options=OPTIONS):
    return "* %s\n.control\npre_osdi %s\n.endc\n%s\n" % (title, setup.osdi, options)


def fixture_lines(suffix, vg, vd, model, acg=0, acd=0):
    """One device in the fixture, nodes named with `suffix`."""
    s = suffix
    return ["N%s t%s tref g%s d%s 0 %s" % (s, s, s, s, model),
            "Vg%s g%s 0 DC %r AC %d" % (s, s, vg, acg),
            "Vd%s d%s 0 DC %r AC %d" % (s, s, vd, acd)]


def read_wrdata(path):
    return tl.read_wrdata(path)


def ngspice_y(setup, data_path, vg, vd, freqs, tag, **params):
    """Short-circuit Y-parameters (n, 2, 2) at terminal bias (vg, vd): two
    copies, one driven at the gate, one at the drain."""
    out = os.path.join(setup.work, tag + ".txt")
    lines = [header(setup, tag), model_line("fet", data_path, **params), "Vamb tref 0 %r" % AMBIENT_C]
    lines += fixture_lines("1", vg, vd, "fet", acg=1)
    lines += fixture_lines("2", vg, vd, "fet", acd=1)
    f0, f1, nf = freqs[0], freqs[-1], len(freqs)
    lines += [".control", "set wr_singlescale", "set wr_vecnames",
              "ac lin %d %r %r" % (nf, f0, f1),
              "wrdata %s i(vg1) i(vd1) i(vg2) i(vd2)" % out, "quit 0", ".endc", ".end", ""]
    setup.run("\n".join(lines), tag)
    _, data = read_wrdata(out)
    if not np.allclose(data[:, 0], freqs, rtol=1e-9):
        raise CheckFailed("ngspice AC frequencies differ from the requested list")
    c = data[:, 1:9:2] + 1j * data[:, 2:10:2]
    y = np.empty((len(freqs), 2, 2), dtype=complex)
    y[:, 0, 0], y[:, 1, 0], y[:, 0, 1], y[:, 1, 1] = -c[:, 0], -c[:, 1], -c[:, 2], -c[:, 3]
    return y


def run_main(main, argv, usage):
    if len(argv) != 6:
        sys.stderr.write("usage: %s %s\n" % (os.path.basename(argv[0]), usage))
        return 2
    try:
        return main(Setup(*argv[1:]))
    except CheckFailed as e:
        print("FAILED: %s" % e)
        return 1
