#!/usr/bin/env bash
# Runs a command that runs Windows programs under Wine with everything it
# prints going to a log file, and shows only the test results and what
# failed.  Wine and the background processes it starts (wineserver,
# services.exe, explorer.exe) print chatter of their own on the streams they
# inherit, dumps of registry keys and handles among it, thousands of lines
# that a person reading a failure would have to scroll past.
# The exit code is the command's.
#   scripts/wine_quiet.sh LOG COMMAND [ARGUMENT...]
set -uo pipefail
log="$1"
shift
mkdir -p "$(dirname "$log")"
"$@" </dev/null >"$log" 2>&1
result=$?
# ctest: the summary, the tests that failed; Google Test: the results and
# each failure's place; pytest: the tests that failed and the summary.
results='^[0-9]+% tests passed|^The following tests (FAILED|did not run)|^[[:space:]]+[0-9]+ - .+ \('
results+='|\*\*\*|^\[  (PASSED|FAILED)  \]|^\[==========\] .* ran\.|: Failure$'
results+='|^(FAILED|ERROR) |[0-9]+ (passed|failed|errors?|skipped).* in [0-9.]+s'
if ! grep -aE -- "$results" "$log" && ((result != 0)); then
  # No test result to show: the end of the log tells what went wrong.
  tail -n 20 "$log"
fi
echo "(everything printed: $log)"
exit "$result"
