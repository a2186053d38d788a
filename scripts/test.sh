#!/usr/bin/env bash
# Installs what is missing, builds both targets and runs every test:
# unit tests (plain, AddressSanitizer+UBSan, ThreadSanitizer), the black-box
# tests of the Linux program, and the Windows stage under Wine.
set -uo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
jobs="$(nproc)"
export WINEDEBUG=-all
python=/usr/bin/python3

passed=0
failed=0
failures=()
stage() {
  local name="$1"
  shift
  echo
  echo "=== $name"
  local start=$SECONDS
  if "$@"; then
    passed=$((passed + 1))
    echo "=== $name: ok ($((SECONDS - start)) s)"
  else
    failed=$((failed + 1))
    failures+=("$name")
    echo "=== $name: FAILED ($((SECONDS - start)) s)"
  fi
}

sanitizer_build() {
  local kind="$1" dir="build/$1"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPAVOK_SANITIZE="$kind" \
    -DPAVOK_DIST_DIR="$root/$dir/dist" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null &&
    cmake --build "$dir" -j "$jobs" --target pavok_tests pavok_platform_tests
}

sanitizer_tests() {
  local dir="build/$1"
  (cd "$dir" && ctest --output-on-failure -R 'pavok_(platform_)?tests')
}

scripts/install-deps.sh || exit 1

thread_safety_build() {
  # clang checks the lock annotations; a breach fails the build.
  cmake -S . -B build/clang -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
    -DPAVOK_BUILD_TESTS=OFF -DPAVOK_DIST_DIR="$root/build/clang/dist" \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null &&
    cmake --build build/clang -j "$jobs"
}

stage "lint" scripts/lint.sh
stage "linux build" scripts/build.sh linux
stage "windows build" scripts/build.sh windows
stage "thread-safety analysis (clang build)" thread_safety_build
stage "unit tests" bash -c "cd build/linux && ctest --output-on-failure"
stage "address+undefined sanitizer build" sanitizer_build address
stage "address+undefined sanitizer tests" sanitizer_tests address
stage "thread sanitizer build" sanitizer_build thread
stage "thread sanitizer tests" env TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" bash -c "$(declare -f sanitizer_tests); sanitizer_tests thread"
stage "fuzzing, short runs" scripts/fuzz.sh 12
stage "linux black-box tests" "$python" -m pytest -q tests/blackbox tests/install tests/scripts tests/faultfs
wine_unit_tests() {
  # A prefix of its own, made and settled before the tests start.
  export WINEPREFIX="$PWD/build/wine-unit-prefix"
  if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    wineboot -i
    wineserver -w
  fi
  (cd build/mingw && ctest --output-on-failure)
  local result=$?
  wineserver -k
  return $result
}
# Wine's own chatter goes to logs under build/wine-logs; the stages show the
# test results and what failed.
wine_logs=build/wine-logs
stage "windows unit tests under wine" scripts/wine_quiet.sh "$wine_logs/unit-tests.log" \
  bash -c "$(declare -f wine_unit_tests); wine_unit_tests"
stage "windows serial channel under wine" scripts/wine_quiet.sh "$wine_logs/serial.log" \
  channels/serial/wine_serial_test.sh build/mingw/tests/pavok_platform_tests.exe
stage "windows tests under wine" scripts/wine_quiet.sh "$wine_logs/wine-tests.log" \
  "$python" -m pytest -q tests/wine

echo
if ((failed)); then
  printf 'failed stage: %s\n' "${failures[@]}"
fi
echo "stages: $passed passed, $failed failed"
((failed == 0))
