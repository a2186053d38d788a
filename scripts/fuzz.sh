#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while.
#   scripts/fuzz.sh [seconds per target]     (default 12)
# New inputs found go into build/fuzz/corpus/<target>/, seeded from
# tests/fuzz/corpus/<target>/.  A crash leaves its input in build/fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-12}"
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DPAVOK_SANITIZE=fuzzer -DPAVOK_BUILD_TESTS=OFF \
  -DPAVOK_DIST_DIR="$PWD/build/fuzz/dist" >/dev/null
targets=(command_fuzz input_file_fuzz journal_fuzz profile_fuzz protocol_fuzz)
cmake --build build/fuzz -j "$(nproc)" --target "${targets[@]}"
status=0
for target in "${targets[@]}"; do
  corpus="build/fuzz/corpus/$target"
  mkdir -p "$corpus"
  if [[ -d "tests/fuzz/corpus/$target" ]]; then cp -n "tests/fuzz/corpus/$target"/* "$corpus"/ 2>/dev/null || true; fi
  echo "--- $target (${seconds} s)"
  if ! (cd build/fuzz && "tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 "corpus/$target" 2>"$target.log"); then
    status=1
    tail -40 "build/fuzz/$target.log"
  fi
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "build/fuzz/$target.log" || true
done
exit $status
