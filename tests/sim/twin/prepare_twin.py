#!/usr/bin/python3
"""Writes the closed-form twins into a folder and loads each data file once
through velka-sim, so the coefficient caches exist before the comparisons
run side by side.

usage: prepare_twin.py GENERATOR TWIN_DIR VELKA_SIM
"""

import os
import shutil
import subprocess
import sys


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    generator, twin_dir, velka_sim = argv[1:]
    if shutil.which("ngspice") is None:
        print("ngspice is not installed (scripts/install-deps.sh installs it)")
        return 1
    subprocess.run([sys.executable, generator, twin_dir], check=True)
    for name in ("twin", "twin_diodes"):
        path = os.path.join(twin_dir, name + ".sim")
        proc = subprocess.run([velka_sim, "File=" + path, "-a", "pre"], capture_output=True, text=True)
        if proc.returncode != 0 or '"result": 0' in proc.stdout:
            print("velka-sim could not load %s:\n%s%s" % (path, proc.stdout[-2000:], proc.stderr))
            return 1
    print("twins written to %s" % twin_dir)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
