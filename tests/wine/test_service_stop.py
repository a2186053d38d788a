"""Stopping the Windows build as an administrator sees it: a stop that a
peer which never reads cannot hold up, progress reported while the service
tears down, and the installer's Stop that answers once the service has
stopped."""

import re
import socket
import subprocess
import sys
from datetime import datetime
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "blackbox"))

from pavok import Collector, record, write_input  # noqa: E402
from wine_support import BUILD_DIR, SERVICE_NAME, log_texts, poll_until  # noqa: E402

# Watches the service from inside Wine (tests/wine/service_watch.cc).
WATCH_EXE = BUILD_DIR / "mingw" / "tests" / "pavok_service_watch.exe"
STOP_PENDING = 3
STAMPED = re.compile(r"^(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d) \[\d{3}\] (.*)$")


class StalledPeer:
    """A TCP server on loopback that accepts one connection and never reads
    from it, with small buffers so that writes stall early."""

    def __init__(self):
        self.server = socket.socket()
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(1)
        self.server.settimeout(30)
        self.port = self.server.getsockname()[1]
        self.connection = None

    def accept(self):
        self.connection, _ = self.server.accept()

    def close(self):
        if self.connection:
            self.connection.close()
        self.server.close()


def stamp_of(log, text):
    """The time stamp of the last log line with this text."""
    stamps = [STAMPED.match(line) for line in log.read_bytes().decode("latin-1").split("\r\n")]
    found = [m.group(1) for m in stamps if m and m.group(2) == text]
    assert found, text
    return datetime.strptime(found[-1], "%Y/%m/%d %H:%M:%S")


def test_stop_with_a_peer_that_never_reads_ends_in_the_announced_time(
        wine, installer_folder, tmp_path):
    if not WATCH_EXE.is_file():
        pytest.skip(f"{WATCH_EXE} is missing: build it with scripts/build.sh windows")
    peer = StalledPeer()
    watcher = None
    try:
        assert installer_folder.run("/install") == 0
        assert installer_folder.run("/start") == 0
        data = installer_folder.folder / "Interface"
        log = installer_folder.log_file()
        assert poll_until(lambda: "Channels to restore: 0" in log_texts(log), 60)
        host = Collector(data)
        write_input(data, [record(1, "LAZY", "config",
                                  f"type=tcp client|address=127.0.0.1|port={peer.port}")])
        peer.accept()
        host.wait_record("report", "Connected", "LAZY", timeout=30)
        write_input(data, [record(10 + i, "LAZY", "transmit", b"x" * 60000) for i in range(100)])
        assert poll_until(lambda: not list(data.glob("out*.txt")), 30)

        watched = tmp_path / "watch.txt"
        with open(watched, "wb") as out:
            watcher = subprocess.Popen(["wine", str(WATCH_EXE), SERVICE_NAME, "120"],
                                       env=wine.env, stdin=subprocess.DEVNULL, stdout=out,
                                       stderr=subprocess.DEVNULL)
        assert poll_until(lambda: watched.read_bytes().strip(), 60), "the watcher shows nothing"
        assert installer_folder.run("/stop") == 0
        # The installer answered only once the service had stopped.
        assert wine.service_state() == "STOPPED"
        assert watcher.wait(timeout=30) == 0
        assert log_texts(log)[-1] == "STOP"
    finally:
        if watcher and watcher.poll() is None:
            watcher.kill()
        peer.close()

    statuses = [tuple(int(n) for n in line.split()) for line in watched.read_text().split("\n")
                if line.strip()]
    pending = [(point, hint) for state, point, hint in statuses if state == STOP_PENDING]
    # While it stopped, the service always said how long it still needed and
    # moved its check point on, also within its longest step (the drain).
    assert len(pending) >= 3, statuses
    assert all(hint > 0 for _, hint in pending), statuses
    points = [point for point, _ in pending]
    assert points == sorted(set(points)), statuses
    # It stopped within the time it announced first (log stamps are whole
    # seconds).
    took = (stamp_of(log, "STOP") - stamp_of(log, "SERVICE CONTROL STOP")).total_seconds()
    print(f"\nstop with a peer that never reads: {took:.0f} s; (state, check point, wait hint):"
          f" {statuses}")
    assert took <= pending[0][1] / 1000, (took, statuses)
    # The peer never read, so some transmits were answered as failed.
    assert host.find("error", "Transmit", "LAZY")
