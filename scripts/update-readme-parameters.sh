#!/usr/bin/env bash
# Rewrites the instance-parameter table of README.md from the plugin's
# parameter table, with the velka-sim built in build/ (or the folder given as $1).
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build}"
cmake -DVELKA_SIM="$dir/velka-sim" -DREADME=README.md -DUPDATE=ON -P scripts/readme_parameters.cmake
