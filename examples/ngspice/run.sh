#!/usr/bin/env bash
# Runs one of the decks here in ngspice with the OSDI loader, on a copy of the
# full example in out/ (the device writes its coefficient caches beside its
# data file, and the decks write their results and plots there too).
#   bash examples/ngspice/run.sh amp.cir        # or fixture.cir
set -euo pipefail
cd "$(dirname "$0")"
deck="${1:?usage: run.sh DECK (amp.cir or fixture.cir)}"
ngspice="${NGSPICE:-/opt/ngspice-osdi/bin/ngspice}"
mkdir -p out
cp -u ../fet_full.sim out/fet_full.sim
exec "$ngspice" -b "$deck"
