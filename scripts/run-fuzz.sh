#!/usr/bin/env bash
# Builds the libFuzzer targets of the data-file readers with clang under
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs each target for a
# bounded time on a seed corpus made from examples/ and tests/data/.
#
#   scripts/run-fuzz.sh [SECONDS_PER_TARGET] [BUILD_DIR]
#
# Defaults: 60 seconds, build-fuzz. Inputs that crash are kept in
# BUILD_DIR/fuzz-artifacts; the script fails when any target finds one.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
dir="${2:-build-fuzz}"
jobs="${JOBS:-2}"

CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELKA_FUZZ=ON -DVELKA_SANITIZE=ON -DVELKA_BUILD_TESTS=OFF \
  -DVELKA_BUILD_BENCHMARKS=OFF -DVELKA_BUILD_TOOLS=OFF >/dev/null
cmake --build "$dir" -j "$jobs" --target fuzz_simulation_file fuzz_function_file \
  fuzz_fourier_cache fuzz_spline3d_cache make_cache_seeds

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

seeds="$dir/fuzz-seeds"
work="$dir/fuzz-corpus"
artifacts="$dir/fuzz-artifacts"
rm -rf "$seeds"
mkdir -p "$seeds"/{simulation_file,function_file,fourier_cache,spline3d_cache} "$work" "$artifacts"

# Data-file seeds: the examples and the malformed fixtures.
cp examples/*.sim examples/*.fcf tests/data/malformed/* "$seeds/simulation_file/"
cp examples/*.fcf tests/data/malformed/*.fcf "$seeds/function_file/"
# Cache seeds: load small files so that their caches are written.
cache_src="$seeds/cache-sources"
mkdir -p "$cache_src"
cp examples/fet_small8.sim tests/data/malformed/complete_loads.sim "$cache_src/"
"$dir/fuzz/make_cache_seeds" "$cache_src/fet_small8.sim" "$cache_src/complete_loads.sim" \
  >/dev/null
cp "$cache_src"/*.fft2dbin "$seeds/fourier_cache/"
cp "$cache_src"/*3dsplbin "$cache_src"/*3doptsplbin "$seeds/spline3d_cache/"

status=0
run() {
  local name="$1" max_len="$2"
  mkdir -p "$work/$name"
  echo "== fuzz_$name: ${seconds}s"
  if ! "$dir/fuzz/fuzz_$name" -max_total_time="$seconds" -max_len="$max_len" -timeout=30 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/$name-" \
      "$work/$name" "$seeds/$name" 2>"$work/$name.log"; then
    echo "fuzz_$name FAILED; see $work/$name.log and $artifacts/"
    tail -n 40 "$work/$name.log"
    status=1
  else
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$work/$name.log" || true
  fi
}
run simulation_file 16384
run function_file 16384
run fourier_cache 65536
run spline3d_cache 65536
exit "$status"
