#!/usr/bin/env bash
# Measures the whole road of the Linux service: builds the service and the
# benchmark (Release, build/bench) when needed, then runs bench/road_bench.
# Not part of scripts/test.sh; it takes about a minute and wants a machine
# that is otherwise quiet.
#   scripts/bench.sh [road_bench options: --rounds N, --folder FOLDER, --keep]
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
build="$root/build/bench"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DPAVOK_DIST_DIR="$build/dist" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$build" --target road_bench -j "$(nproc)" >/dev/null
exec "$build/bench/road_bench" "$@"
