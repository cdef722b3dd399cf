#!/usr/bin/env bash
# Configures and builds into build/ (or the folder given as $1, with extra
# CMake arguments after it). With VELKA_WERROR=1 in the environment (as CI
# sets it) warnings are errors; plain builds leave them warnings.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build}"
shift || true
case "${VELKA_WERROR:-0}" in
  1 | ON | on | true | yes) werror=ON ;;
  0 | OFF | off | false | no | "") werror=OFF ;;
  *) echo "build.sh: VELKA_WERROR must be 1 or 0, got '${VELKA_WERROR}'" >&2; exit 2 ;;
esac
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKA_WERROR="$werror" "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)" >&2
