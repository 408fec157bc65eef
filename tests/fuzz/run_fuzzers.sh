#!/usr/bin/env bash
# Builds every fuzz target with clang's libFuzzer and runs each for a bounded
# time, starting from a copy of its seeds. Usage: run_fuzzers.sh [seconds per target]
set -euo pipefail
seconds=${1:-30}
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build-fuzz
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DNV3_FUZZ=ON -DNV3_BUILD_TESTS=OFF -DNV3_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_targets
for target in "$build"/bin/*_fuzz; do
  name=$(basename "$target" _fuzz)
  corpus=$build/corpus/$name
  mkdir -p "$corpus"
  cp -n "$root/tests/fuzz/seeds/$name"/* "$corpus"/ 2>/dev/null || true
  # Targets that play whole connections take seconds for some inputs (a stop
  # of the server) and free many blocks: a longer time-out, a memory limit
  # and a small sanitizer quarantine.
  options=()
  asan=${ASAN_OPTIONS:-}
  if [ "$name" = hostile_client ]; then
    options=(-timeout=15 -rss_limit_mb=1024)
    asan=${ASAN_OPTIONS:-quarantine_size_mb=32}
  fi
  echo "== $name ($seconds s)"
  ASAN_OPTIONS=$asan "$target" -max_total_time="$seconds" -print_final_stats=1 "${options[@]}" "$corpus" 2>&1 | tail -n 3
done
