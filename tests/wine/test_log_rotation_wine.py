"""The Windows service keeps its log within a bound: LogMaxSize reached, the
log becomes Pavok-Interface-Log.txt.1, older ones move on, LogKeep are kept."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "blackbox"))

from pavok import record, write_input  # noqa: E402
from wine_support import SERVICE_NAME, log_texts, poll_until  # noqa: E402

MAX_SIZE = 1024
LONGEST_LINE = 300


def test_the_log_rotates_at_its_bound(wine, clean_service, service_exe):
    data, log = wine.run_service_in_fresh_folder(
        service_exe, "pavok-log-rotation", "[GLOBAL]\nLogMaxSize=1K\nLogKeep=2\n")
    rotated = [log.with_name(log.name + f".{n}") for n in (1, 2, 3)]
    # Each record that does not decode is a log line of some 150 bytes:
    # enough for the log to fill several times.
    count = 60
    write_input(data, [record(n, "X", "bogus") for n in range(1, count + 1)])

    def texts():
        return [text for path in (rotated[1], rotated[0], log) for text in log_texts(path)]
    # The line of the last record: it quotes the record, which starts with
    # its number.
    last = f"[{count:<10}"
    assert poll_until(lambda: any(last in text for text in texts()), 60), texts()
    assert rotated[0].exists() and rotated[1].exists() and not rotated[2].exists()
    for path in (log, rotated[0], rotated[1]):
        assert path.stat().st_size < MAX_SIZE + LONGEST_LINE, path
    # The first records' lines went with the files beyond the second.
    assert not any(text.startswith("Unable to decode command") and f"[{1:<10}" in text
                   for text in texts())
    assert wine.sc("stop", SERVICE_NAME).returncode == 0
    assert wine.wait_service_state("STOPPED")
    assert log_texts(log)[-1] == "STOP"
