"""Power cuts at random instants during mixed traffic, on the fault file
system: the service is killed and every change it had not made durable is
dropped, then it starts again on what is left.

With SyncWrites on, every message a BASIC peer saw acknowledged is an output
file after the restart, every transmit is received by its peer or answered,
and a transmit goes out twice only inside the window doc/journal.md
describes (counted and printed).  With it off, the same rounds print what
was lost.

The short run is part of the test command.  A long run:
    PAVOK_POWER_ROUNDS=40 python3 -m pytest -q -s tests/blackbox/test_power_cut.py
"""

import os
import random
import re
import signal
import socket
import sys
import threading
import time
from pathlib import Path

import pytest

from pavok import Collector, Output, free_port, record, wait_for
from peers import RecordingListener

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "faultfs"))
from faultfs import sync_folder, write_durably  # noqa: E402

ROUNDS = int(os.environ.get("PAVOK_POWER_ROUNDS", "3"))
SEED = int(os.environ.get("PAVOK_POWER_SEED", str(random.randrange(1 << 30))))
STX, ETX, ACK = b"\x02", b"\x03", b"\x06"
ANSWER = re.compile(r"(Transmitted|Transmit|Unknown channel) \[CMD#(\d+)\]")


def publish_durably(data, name, records):
    """Publishes an input file as a careful host does on a disk that may
    lose power: written and synced, renamed, the folder synced."""
    part = data / (name + ".part")
    write_durably(part, b"".join(r + b"\r\n" for r in records))
    os.rename(part, data / name)
    sync_folder(data)


def lrc_frame(text: bytes) -> bytes:
    lrc = 0
    for byte in text + ETX:
        lrc ^= byte
    return STX + text + ETX + bytes([lrc])


class DurableHost(Collector):
    """A host application that takes output files and makes its taking
    durable, so that a cut brings back none it has taken.  A record it sees
    again all the same (the same file) counts once."""

    def __init__(self, data):
        super().__init__(data)
        self.seen = set()
        self.unique = []
        self.damaged = []

    def poll(self):
        before = len(self.records)
        for path in sorted(self.data.glob("in*.txt")):
            try:
                self.records.append(Output(path))
            except FileNotFoundError:
                continue
            except (AssertionError, ValueError):
                # Published, but its bytes did not survive a cut.
                self.damaged.append(path.name)
            path.unlink()
        for r in self.records[before:]:
            key = (r.path.name, r.header, r.payload)
            if key not in self.seen:
                self.seen.add(key)
                self.unique.append(r)
        if len(self.records) > before and self.data.exists():
            sync_folder(self.data)
        return self.unique


class BasicPeer(threading.Thread):
    """Sends numbered frames to a BASIC channel, each after the ACK of the
    one before; keeps what was acknowledged."""

    def __init__(self, port, tag):
        super().__init__(daemon=True)
        self.port, self.tag = port, tag
        self.acked = []
        self.running = True

    def run(self):
        conn = None
        deadline = time.monotonic() + 10
        while self.running and conn is None and time.monotonic() < deadline:
            try:
                conn = socket.create_connection(("127.0.0.1", self.port), timeout=1)
            except OSError:
                time.sleep(0.05)
        if conn is None:
            return
        conn.settimeout(2)
        number = 0
        try:
            while self.running:
                text = f"{self.tag}-{number:06d}".encode()
                conn.sendall(lrc_frame(text))
                if conn.recv(1) != ACK:
                    return
                self.acked.append(text.decode())
                number += 1
        except OSError:
            return
        finally:
            conn.close()

    def stop(self):
        self.running = False
        self.join(5)


class Transmits(threading.Thread):
    """Publishes input files of transmits to channel T as a careful host
    does: written, synced, renamed, the folder synced."""

    def __init__(self, data, first):
        super().__init__(daemon=True)
        self.data, self.next = data, first
        self.numbers = []
        self.running = True

    def run(self):
        while self.running:
            numbers = range(self.next, self.next + 20)
            self.next += 20
            records = [record(n, "T", "transmit", f"t{n:07d}", "lf") for n in numbers]
            try:
                publish_durably(self.data, f"out{self.next:012d}.txt", records)
                self.numbers += numbers
            except OSError:
                # The data folder itself went with a cut (SyncWrites off).
                pass
            time.sleep(0.05)

    def stop(self):
        self.running = False
        self.join(5)


@pytest.mark.parametrize("sync", [True, False], ids=["SyncWrites on", "SyncWrites off"])
def test_power_cuts_during_mixed_traffic(service, mount, sync):
    rng = random.Random(SEED)
    print(f"\npower cuts, SyncWrites {'on' if sync else 'off'}: {ROUNDS} rounds, seed {SEED}")
    data = mount.mountpoint / "Interface"
    service.use_data_folder(data, sync)
    # The host's set-up: the data folder made durably.
    data.mkdir()
    sync_folder(mount.mountpoint)
    listener = RecordingListener()
    host = DurableHost(data)
    basic_port = free_port()
    acked, transmitted = [], []
    number = 1000
    try:
        for round_ in range(ROUNDS):
            service.start()
            assert service.started()
            if round_ == 0:
                configs = [record(1, "B", "config", f"type=tcp server|port={basic_port}|protocol=basic"),
                           record(2, "T", "config", f"type=tcp client|address=127.0.0.1|"
                                                    f"port={listener.port}|confirm=yes")]
                publish_durably(data, "out000000000000.txt", configs)
            peer = BasicPeer(basic_port, f"r{round_}")
            writer = Transmits(data, number)
            peer.start()
            writer.start()
            # The cut comes once both channels carry traffic.
            # (Without SyncWrites a cut may take the channel list along.)
            assert wait_for(lambda: peer.acked, 15 if sync else 5) or not sync, service.log()[-2000:]
            cut_at = time.monotonic() + rng.uniform(0.5, 2.0)
            while time.monotonic() < cut_at:
                host.poll()
                time.sleep(0.05)
            writer.stop()
            service.process.send_signal(signal.SIGKILL)
            service.process.wait()
            service.process = None
            peer.stop()
            mount.cut()
            number = writer.next
            acked += peer.acked
            transmitted += writer.numbers
            print(f"round {round_}: cut after {len(peer.acked)} acknowledged frames, "
                  f"{len(writer.numbers)} transmits published")

        # The last start answers or sends what the last cut left.
        service.start()
        assert service.started()

        def sent():
            counts = {}
            for chunk in listener.data():
                for m in re.finditer(rb"t(\d{7})\n", chunk):
                    counts[int(m.group(1))] = counts.get(int(m.group(1)), 0) + 1
            return counts

        def answers():
            found = {}
            for r in host.poll():
                m = ANSWER.fullmatch(r.text())
                if m:
                    found.setdefault(int(m.group(2)), []).append(m.group(1))
            return found

        def received():
            return {r.text() for r in host.poll() if r.action == "received"}

        def settled():
            s, a = sent(), answers()
            return all(n in s or "Transmit" in a.get(n, ()) for n in transmitted) and \
                set(acked) <= received()

        wait_for(settled, 60)
        s, a, got = sent(), answers(), received()
        unaccounted = [n for n in transmitted if n not in s and "Transmit" not in a.get(n, ())]
        lost_acked = sorted(set(acked) - got)
        twice = sum(1 for n in transmitted if s.get(n, 0) > 1)
        sent_and_failed = sum(1 for n in transmitted if n in s and "Transmit" in a.get(n, ()))
        unknown = sum(1 for n in transmitted if "Unknown channel" in a.get(n, ()))
        print(f"{len(acked)} frames acknowledged, {len(lost_acked)} of them lost; "
              f"{len(transmitted)} transmits, {len(unaccounted)} neither sent nor answered, "
              f"{twice} sent twice, {sent_and_failed} sent and answered as not sent; "
              f"{len(host.damaged)} output files published without their bytes, "
              f"{unknown} answered \"Unknown channel\" (the channel list lost)")
        assert service.stop() == 0
        if sync:
            assert not lost_acked, lost_acked[:10]
            assert not unaccounted, unaccounted[:10]
            assert not host.damaged, host.damaged[:10]
    finally:
        listener.close()
