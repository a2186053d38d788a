"""The Windows build never follows a reparse point in the data folder.  A
link in place of InProgress/ or Archive/, or named out1.txt, is logged once
and not used; nothing is written or moved through it, and the work that
waited goes on once it is gone.

Wine 8 makes no links itself (CreateSymbolicLinkA answers TRUE and makes
nothing, FSCTL_SET_REPARSE_POINT is not there), but it shows a Unix link to a
folder as a reparse point: that is what the host "plants" here."""

import os
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "blackbox"))

from pavok import Collector, record, write_input  # noqa: E402
from wine_support import poll_until, read_log  # noqa: E402

STEM = "pavok-trust"

# Where the link stands; the log line; whether answers wait until it is gone.
CASES = [
    ("InProgress", "[215] Not a plain folder, not used [C:\\pavok-trust\\Interface\\InProgress]", True),
    ("Archive", "[215] Not a plain folder, not used [C:\\pavok-trust\\Interface\\Archive]", True),
    ("out1.txt", "[216] Not a plain file, left alone [out1.txt]", False),
]


def coded(log):
    """The log lines with their codes, without time stamps."""
    return [f"[{code:03d}] {text}" for code, text in read_log(log)]


@pytest.mark.parametrize("name, line, waits", CASES, ids=[c[0] for c in CASES])
def test_a_reparse_point_in_the_data_folder_is_never_followed(wine, clean_service, service_exe,
                                                               name, line, waits):
    data, log = wine.run_service_in_fresh_folder(service_exe, STEM)
    outside = wine.fresh_folder("pavok-outside")
    (outside / "kept.txt").write_bytes(b"kept")
    host = Collector(data)

    def answered():
        return len(host.find("status"))
    write_input(data, [record(1, "", "status")])
    assert poll_until(lambda: answered() == 1, 30)

    if (data / name).exists():
        (data / name).rename(data / (name + ".old"))
    os.symlink(outside, data / name)
    for number in (2, 3, 4):
        write_input(data, [record(number, "", "status")])
    assert poll_until(lambda: line in coded(log), 30), coded(log)
    if waits:
        assert answered() == 1
        os.unlink(data / name)
    assert poll_until(lambda: answered() == 4, 30), host.records
    assert coded(log).count(line) == 1
    assert sorted(p.name for p in outside.iterdir()) == ["kept.txt"]
    assert (outside / "kept.txt").read_bytes() == b"kept"
