#!/usr/bin/env bash
# Builds ngspice with its OSDI loader switched on, from Debian's own source
# package of the ngspice that Debian ships, into a prefix of its own
# (default /opt/ngspice-osdi). Debian builds its ngspice binary without the
# loader for compiled device models (configure --enable-osdi), so velka.osdi
# needs this build; the ngspice in /usr/bin stays as it is.
#
#   bash scripts/build-ngspice-osdi.sh [PREFIX]
#
# Does nothing when PREFIX/bin/ngspice exists and loads OSDI libraries.
set -euo pipefail
prefix="${1:-/opt/ngspice-osdi}"
if [ -x "$prefix/bin/ngspice" ] &&
    ! printf 'osdi\nquit\n' | "$prefix/bin/ngspice" -p 2>&1 | grep -q "no such command"; then
  exit 0
fi
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
# The source package comes from the archives the machine's binaries come
# from: the same apt entries, for sources.
if ! grep -rqs "^Types:.*deb-src" /etc/apt/sources.list.d/ && ! grep -qs "^deb-src" /etc/apt/sources.list; then
  for entries in /etc/apt/sources.list.d/*.sources; do
    [ -e "$entries" ] || continue
    sed 's/^Types:.*/Types: deb-src/' "$entries" |
      $SUDO tee "/etc/apt/sources.list.d/ngspice-osdi-src-$(basename "$entries")" >/dev/null
  done
  if grep -qs "^deb " /etc/apt/sources.list; then
    grep "^deb " /etc/apt/sources.list | sed 's/^deb /deb-src /' |
      $SUDO tee /etc/apt/sources.list.d/ngspice-osdi-src.list >/dev/null
  fi
  $SUDO apt-get update >&2
fi
build_packages=(autoconf automake libtool bison flex dpkg-dev libreadline-dev)
missing=()
for p in "${build_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}" >&2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
apt-get source --download-only ngspice >&2
tar xzf ngspice_*.orig.tar.gz
src=$(find . -maxdepth 2 -name configure.ac -path '*/configure.ac' -exec dirname {} \; | head -1)
cd "$src"
./autogen.sh >&2
mkdir build && cd build
../configure --prefix="$prefix" --enable-osdi --enable-xspice --disable-openmp \
  --with-readline=yes --without-x --disable-debug CFLAGS="-O2" >&2
make -j "$(nproc)" >&2
$SUDO make install >&2
