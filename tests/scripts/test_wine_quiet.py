"""The test command's Wine stages: Wine's own chatter goes to a log, the
results and failures of the tests stay in the output."""

import subprocess
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
QUIET = ROOT / "scripts" / "wine_quiet.sh"

# Printed the way a Wine stage prints: chatter of Wine's background processes
# on both streams between the results of ctest and Google Test.
STAGE = r"""
for i in $(seq 2000); do echo "[Software\\Wine\\Key$i] 1700000000 handle 0x$i" >&2; done
echo '[==========] 12 tests from 3 test suites ran. (40 ms total)'
echo '[  PASSED  ] 11 tests.'
echo '[  FAILED  ] CommWin32.WritesEverything'
echo 'comm_test.cc:40: Failure'
echo '1/2 Test #2: pavok_platform_tests ....***Failed    3.10 sec'
echo '50% tests passed, 1 tests failed out of 2'
echo 'wine: Unhandled page fault, dumping threads and modules'
exit 3
"""


def run(tmp_path, script):
    log = tmp_path / "wine-logs" / "stage.log"
    result = subprocess.run([str(QUIET), str(log), "bash", "-c", script],
                            capture_output=True, text=True, timeout=60)
    return result, log


def test_chatter_goes_to_the_log_and_results_stay(tmp_path):
    result, log = run(tmp_path, STAGE)
    assert result.returncode == 3
    shown = result.stdout.splitlines()
    assert shown == [
        "[==========] 12 tests from 3 test suites ran. (40 ms total)",
        "[  PASSED  ] 11 tests.",
        "[  FAILED  ] CommWin32.WritesEverything",
        "comm_test.cc:40: Failure",
        "1/2 Test #2: pavok_platform_tests ....***Failed    3.10 sec",
        "50% tests passed, 1 tests failed out of 2",
        f"(everything printed: {log})",
    ]
    assert result.stderr == ""
    text = log.read_text()
    assert "Key2000" in text and "Unhandled page fault" in text


def test_a_failure_without_test_results_shows_the_end_of_the_log(tmp_path):
    result, log = run(tmp_path, "echo chatter >&2; echo 'socat made no pseudo-terminals' >&2; exit 1")
    assert result.returncode == 1
    assert result.stdout.splitlines() == ["chatter", "socat made no pseudo-terminals",
                                          f"(everything printed: {log})"]
