#!/usr/bin/env bash
# Builds the Linux and Windows programs into dist/.
#   scripts/build.sh [linux|windows|all]   (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."
what="${1:-all}"
jobs="$(nproc)"

if [[ "$what" == linux || "$what" == all ]]; then
  cmake -S . -B build/linux -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
  cmake --build build/linux -j "$jobs"
fi
if [[ "$what" == windows || "$what" == all ]]; then
  cmake -S . -B build/mingw -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
  cmake --build build/mingw -j "$jobs"
fi
