#!/usr/bin/env bash
# The main job: build the plugin and the command-line host, then let the host
# load the plugin, set up one instance on the bundled full example and run the
# pre-analysis and one harmonic-balance call at Vgs = -0.3 V, Vds = 3 V.
# Arguments replace that default run (see build/velka-sim --help).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build
if [ $# -eq 0 ]; then
  set -- File=examples/fet_full.sim Simtype=1 --bias=-0.3,3.0 -a pre -a hb
fi
./build/velka-sim "$@"
