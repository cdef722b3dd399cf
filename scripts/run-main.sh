#!/usr/bin/env bash
# The main job: build the plugin and velka-sim, then characterise the bundled
# full example in the standard fixture: solved operating point, output and
# transfer families, S-parameters 1-40 GHz with noise parameters, written as
# CSV, Touchstone and plots into velka-out/ (or the folder given as $1),
# ending with a short summary table.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build
out="${1:-velka-out}"
mkdir -p "$out"
# Work on a copy so that the caches are written beside it, not into examples/.
cp examples/fet_full.sim "$out/fet_full.sim"
sim=./build/velka-sim
device=(File="$out/fet_full.sim" Simtype=1)
vg=-0.3
vd=3

"$sim" op "${device[@]}" --vg="$vg" --vd="$vd" --json > "$out/op.json.partial"
mv "$out/op.json.partial" "$out/op.json"
"$sim" op "${device[@]}" --vg="$vg" --vd="$vd" > "$out/op.txt.partial"
mv "$out/op.txt.partial" "$out/op.txt"
"$sim" dc "${device[@]}" --vg=-1.6:0:0.2 --vd=0:6:0.1 -o "$out/output_family.csv" \
  --plot "$out/plots/output_family"
"$sim" dc "${device[@]}" --vg=-2:0:0.05 --vd=1:5:1 --outer vd -o "$out/transfer_family.csv" \
  --plot "$out/plots/transfer_family"
"$sim" sp "${device[@]}" --vg="$vg" --vd="$vd" --freq 1G:40G:1G \
  --touchstone "$out/fet_full.s2p" -o "$out/sparameters.csv" --plot "$out/plots/sparameters"

# Summary: the operating point and the RF figures at a few frequencies.
echo
echo "VELKA bench: examples/fet_full.sim (Simtype 1) at Vg = $vg V, Vd = $vd V, 25 degC, self-heating"
grep -E '^(Id|Ig|T channel|P dissipated|gm |gds|Cgs|Cgd|Cds|Ri |tau)' "$out/op.txt"
grep -E '^# fT' "$out/sparameters.csv" | sed 's/^# //'
awk -F, 'BEGIN { printf "\n%8s %9s %9s %9s %10s %9s\n", "f (GHz)", "S21 (dB)", "S11 (dB)", "MSG/MAG", "NFmin (dB)", "Rn (ohm)" }
  /^[0-9]/ && ($1 == 1e9 || $1 == 5e9 || $1 == 10e9 || $1 == 20e9 || $1 == 40e9) {
    printf "%8g %9.2f %9.2f %9.2f %10.3f %9.2f\n", $1 / 1e9, $11, $10, $16, $20, $23 }' \
  "$out/sparameters.csv"
echo
echo "Results in $out/: op.txt, op.json, output_family.csv, transfer_family.csv, sparameters.csv, fet_full.s2p, plots/{output_family,transfer_family,sparameters}/"
