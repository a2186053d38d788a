"""A crash of the Windows build: the service process killed while a TCP
client channel with confirmation still has transmits queued for a peer that
reads slowly, then the service started again and stopped cleanly.  Every
transmit is accounted for afterwards: received by the peer or answered."""

import os
import re
import signal
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "blackbox"))

from pavok import Collector, record, write_input  # noqa: E402
from peers import RecordingListener  # noqa: E402
from wine_support import SERVICE_NAME, log_texts, poll_until  # noqa: E402

CHANNEL = "CRASH"
FILES = 4
PER_FILE = 100
# More than the system's buffers take on the way to the peer: the channel
# writes on without waiting for its output files, so some must still be
# queued at the kill.
PAYLOAD_SIZE = 20000
CONFIRMED = re.compile(r"^Transmitted \[CMD#(\d+)\]$")
FAILED = re.compile(r"^Transmit \[CMD#(\d+)\]$")


def payload(number):
    """A payload that names its transmit and has a body of its own, so that
    a line cut short or mixed with another shows."""
    head = f"{number:06d}:".encode()
    body = bytes(65 + (number + i) % 26 for i in range(PAYLOAD_SIZE - len(head)))
    return head + body


def whole_lines(data):
    """The complete CR LF lines of one connection; a last line cut short by
    the crash is left out."""
    return data.split(b"\r\n")[:-1]


def numbers_received(peer):
    return [int(line[:6]) for conn in peer.data() for line in whole_lines(conn)]


def numbers_answered(records, pattern):
    return [int(m.group(1)) for r in records if r.channel == CHANNEL
            for m in [pattern.match(r.text())] if m]


def started_count(log):
    return sum(text.startswith("START [") for text in log_texts(log))


def test_transmits_queued_at_a_crash_are_answered_after_the_restart(
        wine, clean_service, service_exe):
    # 2 kB per read, 10 ms apart: the queue drains over seconds.
    peer = RecordingListener(read_size=2048, receive_buffer=4096)
    peer.pause = 0.01
    try:
        data, log = wine.run_service_in_fresh_folder(service_exe, "pavok-crash")
        program = wine.windows_path(data.parent / service_exe.name)
        host = Collector(data)
        write_input(data, [record(1, CHANNEL, "config",
                                  f"type=tcp client|address=127.0.0.1|port={peer.port}"
                                  "|confirm=yes")])
        host.wait_record("report", "Connected", CHANNEL, timeout=30)

        sent = list(range(2, 2 + FILES * PER_FILE))
        for first in range(0, len(sent), PER_FILE):
            write_input(data, [record(n, CHANNEL, "transmit", payload(n), "cr/lf")
                               for n in sent[first:first + PER_FILE]])
        # Every input file has been taken and the peer has begun to read.
        assert poll_until(lambda: not list(data.glob("out*.txt")), 30)
        assert poll_until(lambda: len(whole_lines(peer.data()[0])) >= 10, 30)

        victims = wine.processes(program)
        assert len(victims) == 1, victims
        os.kill(victims[0], signal.SIGKILL)
        received_at_kill = len(whole_lines(peer.data()[0]))
        assert received_at_kill < len(sent), "every transmit had arrived before the kill"
        assert poll_until(lambda: victims[0] not in wine.processes(program), 30)

        # From here on the peer reads at full speed.  Wine's service manager
        # still shows the killed service as running; a start runs it again
        # all the same.
        peer.pause = 0.0
        assert wine.sc("start", SERVICE_NAME).returncode == 0
        assert poll_until(lambda: started_count(log) == 2, 60), log_texts(log)
        assert poll_until(lambda: wine.processes(program), 30)
        # The channel came back by itself and connected again.
        assert poll_until(lambda: peer.connection_count() >= 2, 30), peer.connection_count()

        def accounted():
            records = host.poll()
            return set(numbers_received(peer)) | set(numbers_answered(records, CONFIRMED)) | set(
                numbers_answered(records, FAILED)) >= set(sent)
        poll_until(accounted, 10)
        assert wine.sc("stop", SERVICE_NAME).returncode == 0
        assert wine.wait_service_state("STOPPED")
        assert log_texts(log)[-1] == "STOP"
    finally:
        peer.close()

    records = host.poll()
    first_connection = whole_lines(peer.data()[0])
    lines = [line for conn in peer.data() for line in whole_lines(conn)]
    received = numbers_received(peer)
    confirmed = numbers_answered(records, CONFIRMED)
    failed = numbers_answered(records, FAILED)
    twice_at_peer = sorted({n for n in received if received.count(n) > 1})
    window = sorted(set(failed) & (set(received) | set(confirmed)))
    lost = sorted(set(sent) - set(received) - set(confirmed) - set(failed))
    print(f"\ncrash under wine: sent {len(sent)}, received {len(set(received))} "
          f"({received_at_kill} before the kill, {len(first_connection)} "
          f"on the first connection), answered {len(confirmed)} transmitted and "
          f"{len(failed)} failed, window hits {len(window)}, lost {len(lost)}")

    # Not every transmit had left the service when it was killed.
    assert len(first_connection) < len(sent), "nothing was queued at the kill"
    assert not list(data.glob("out*.txt")), "an input file was left unrouted"
    assert all(line == payload(int(line[:6])) for line in lines), "a payload arrived damaged"
    assert set(received) <= set(sent)
    # The service never sends a transmit twice.
    assert not twice_at_peer, twice_at_peer
    assert len(confirmed) == len(set(confirmed)) and len(failed) == len(set(failed))
    # The window (doc/journal.md): written before the kill and not yet marked
    # done, since its "Transmitted" record was not yet written.  Only what
    # went out on the first connection can be in it: the restart never
    # answers as not written what it sent itself.
    assert set(window) <= {int(line[:6]) for line in first_connection}, window
    assert not lost, f"{len(lost)} transmits neither reached the peer nor were answered: " \
                     f"{lost[:10]}..."
