#!/usr/bin/env bash
# The main job: build the plugin and the command-line host, then let the host
# load the plugin and show the device.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build
./build/velka-sim "$@"
