#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the tools and the
# benchmarks use. Runs apt-get only when something is missing.
set -euo pipefail
packages=(
  cmake make g++ binutils
  googletest libgtest-dev libbenchmark-dev
  libgsl-dev libcli11-dev nlohmann-json3-dev
  clang libclang-rt-14-dev
  libeigen3-dev libfftw3-dev gnuplot-nox ngspice libssl-dev python3-numpy
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update >&2
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}" >&2
fi
# ngspice with its loader of compiled device models, for velka.osdi (Debian
# builds its ngspice without it); built once from Debian's source package.
bash "$(dirname "$0")/build-ngspice-osdi.sh"
