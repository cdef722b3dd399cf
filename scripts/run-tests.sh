#!/usr/bin/env bash
# Checks the include order of the layers, builds everything (which links the
# layer check objects) and runs every test. An include-order failure is
# reported first; the build and the tests still run, and the script fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
layers=0
python3 scripts/check-layers.py || layers=$?
bash scripts/build.sh build
ctest --test-dir build --output-on-failure -j "$(nproc)"
exit "$layers"
