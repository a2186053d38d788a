#!/usr/bin/env bash
# Measures the whole road of the Linux service: builds the service and the
# benchmark (Release, build/bench) when needed, then runs bench/road_bench.
# Not part of scripts/test.sh; it takes some minutes and wants a machine
# that is otherwise quiet.
#   scripts/bench.sh [road_bench options: --figures LIST, --rounds N, --sync both|on|off,
#                     --folder FOLDER, --keep]
#   scripts/bench.sh --profile [road_bench options]
# --profile runs the benchmark under `perf record` (installing Debian's
# linux-perf when it is missing; run as root then) and prints where the
# service's time went: its share of the samples, its samples in the kernel by
# system call and on the user side by object (libc, its own code...), and its
# top symbols.  Profile
# one figure at a time (say --figures 2 --sync on).  Where perf cannot sample
# (PROFILE_TOOL=callgrind forces this), the service runs under valgrind's
# callgrind instead: user-side instruction counts only, no kernel, and every
# figure is many times slower.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
build="$root/build/bench"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DPAVOK_DIST_DIR="$build/dist" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$build" --target road_bench -j "$(nproc)" >/dev/null
bench="$build/bench/road_bench"
service="$build/service/pavok-interface"
[[ "${1:-}" == --profile ]] || exec "$bench" "$@"
shift

out="$build/profile"
mkdir -p "$out"
command -v perf >/dev/null || apt-get install -y -qq --no-install-recommends linux-perf
tool="${PROFILE_TOOL:-perf}"
if [[ "$tool" == perf ]] && ! perf record -e cpu-clock -o "$out/check.data" true >/dev/null 2>&1; then
  echo "perf cannot sample here; using callgrind"
  tool=callgrind
fi
rm -f "$out/check.data"

if [[ "$tool" == perf ]]; then
  # The software clock samples in a virtual machine too; the call chains say
  # which system call a kernel sample belongs to.
  perf record -e cpu-clock -F 1999 -g -o "$out/perf.data" -- "$bench" "$@"
  report() { perf report -i "$out/perf.data" --stdio -q --no-children -g none "$@" 2>/dev/null; }
  echo; echo "== all samples by program (the bare gateway is road_bench too)"
  report --sort comm | grep -v '^$' | head -8
  echo; echo "== the service's samples: the kernel's by system call, the user side's by object"
  perf script -i "$out/perf.data" --comm pavok-interface 2>/dev/null | awk -f scripts/perf_calls.awk
  echo; echo "== the service's top symbols"
  report --comm pavok-interface --percentage relative --sort dso,sym |
    grep -v '^$' | head -30
  echo; echo "(perf data: $out/perf.data)"
else
  cat >"$out/service.sh" <<EOF
#!/bin/sh
exec valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.%p" "$service" "\$@"
EOF
  chmod +x "$out/service.sh"
  rm -f "$out"/callgrind.*
  "$bench" --service "$out/service.sh" "$@"
  for file in "$out"/callgrind.*; do
    callgrind_annotate --inclusive=no --threshold=100 "$file" >"$file.txt"
    echo; echo "== the service's instructions by object (user side only: no kernel)"
    awk '/^ *[0-9,]+ \(/ && !/PROGRAM TOTALS/ { n = $1; gsub(",", "", n); o = "other"
      if (match($0, /\[[^][]*\]$/)) { o = substr($0, RSTART + 1, RLENGTH - 2); sub(".*/", "", o) }
      share[o] += n; all += n }
      END { for (o in share) printf "%7.2f%%  %s\n", 100 * share[o] / all, o }' "$file.txt" | sort -rn
    echo; echo "== the service's top functions"
    sed -n '/file:function/,$p' "$file.txt" | sed -n '3,27p' | cut -c1-160
  done
fi
