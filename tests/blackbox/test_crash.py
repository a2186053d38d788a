"""The service killed at random instants during mixed traffic, and started
again: every transmit ends received by its peer or answered, none is sent
twice, no input file is routed twice.

PAVOK_CRASH_ROUNDS sets the number of kill rounds (the test command runs a
few; `PAVOK_CRASH_ROUNDS=200 pytest tests/blackbox/test_crash.py -s` is the
long run, see doc/journal.md).  PAVOK_CRASH_SEED repeats a run.
"""

import os
import random
import re
import signal
import socket
import stat
import threading
import time

from pavok import Collector, Output, free_port, record, wait_for, write_input
from peers import FarEnd, PtyPair

ROUNDS = int(os.environ.get("PAVOK_CRASH_ROUNDS", "6"))
SEED = int(os.environ.get("PAVOK_CRASH_SEED", str(time.time_ns() % 1000000)))


class SlowReader:
    """A TCP peer that reads `chunk` bytes every `pause` seconds (pause None:
    never reads), on every connection it gets; as a server it listens, as a
    client it connects to `port` again and again."""

    def __init__(self, chunk, pause, connect_to=None):
        self.chunk, self.pause, self.connect_to = chunk, pause, connect_to
        self.received = bytearray()
        self.lock = threading.Lock()
        self.running = True
        if connect_to is None:
            self.server = socket.socket()
            self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            # Small windows, so that a peer that reads slowly or not at all
            # holds the service's queue up soon.
            self.server.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            self.server.bind(("127.0.0.1", 0))
            self.server.listen(8)
            self.server.settimeout(0.05)
            self.port = self.server.getsockname()[1]
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _next_connection(self):
        try:
            if self.connect_to is None:
                return self.server.accept()[0]
            return socket.create_connection(("127.0.0.1", self.connect_to), timeout=0.2)
        except OSError:
            time.sleep(0.05)
            return None

    def _run(self):
        while self.running:
            conn = self._next_connection()
            if conn is None:
                continue
            conn.settimeout(0.05)
            with conn:
                while self.running:
                    if self.pause is None:
                        # Stalled: never reads, only sees the service go away.
                        try:
                            if conn.recv(1, socket.MSG_PEEK) == b"":
                                break
                        except (socket.timeout, BlockingIOError):
                            pass
                        except OSError:
                            break
                        time.sleep(0.05)
                        continue
                    try:
                        data = conn.recv(self.chunk)
                    except (socket.timeout, BlockingIOError):
                        continue
                    except OSError:
                        break
                    if not data:
                        break
                    with self.lock:
                        self.received += data
                    time.sleep(self.pause)

    def data(self):
        with self.lock:
            return bytes(self.received)

    def stop(self):
        self.running = False
        self.thread.join(5)
        if self.connect_to is None:
            self.server.close()


def start(service):
    """Starts the service and waits until this start is complete."""
    before = service.log().count("] Channels to restore: ")
    service.start()
    assert wait_for(lambda: service.log().count("] Channels to restore: ") > before, 15)


def config(number, name, params):
    return record(number, name, "config", params + "|confirm=yes")


def test_kills_at_random_instants_lose_nothing_and_send_nothing_twice(service, tmp_path):
    rng = random.Random(SEED)
    print(f"\ncrash test: {ROUNDS} rounds, seed {SEED}")
    slow = SlowReader(1024, 0.01)
    stalled = SlowReader(4096, None)
    server_port = free_port()
    pty = PtyPair(str(tmp_path / "ttyS"), str(tmp_path / "ttyT"))
    pty.start()
    far = FarEnd(pty.open_far_end(), 512, 0.01)
    server_peer = SlowReader(8192, 0.002, connect_to=server_port)
    readers = {"CLI": slow, "STL": stalled, "SRV": server_peer, "SER": far}
    collector = Collector(service.data)

    sent = {}       # record number -> (channel, payload)
    statuses = {}   # channel -> status requests sent
    files = 0
    number = 100

    start(service)
    write_input(service.data, [
        config(1, "CLI", f"type=tcp client|address=127.0.0.1|port={slow.port}"),
        config(2, "STL", f"type=tcp client|address=127.0.0.1|port={stalled.port}"),
        config(3, "SRV", f"type=tcp server|port={server_port}"),
        config(4, "SER", f"type=serial|port={pty.a}|baud=115200"),
    ])
    files += 1
    for name in ("CLI", "STL", "SRV", "SER"):
        collector.wait_record("report", "Connected", name, timeout=15)

    for round_ in range(ROUNDS):
        if service.process is None:
            start(service)
        # A burst of files of mixed commands, then the kill at a random
        # instant while they are routed, queued and written.
        for _ in range(rng.randint(2, 6)):
            records = []
            for _ in range(rng.randint(1, 150)):
                number += 1
                channel = rng.choice(list(readers))
                if rng.random() < 0.05:
                    statuses[channel] = statuses.get(channel, 0) + 1
                    records.append(record(number, channel, "status"))
                    continue
                payload = f"{channel}-{number}-".encode() + b"x" * rng.randint(10, 8000)
                sent[number] = (channel, payload)
                records.append(record(number, channel, "transmit", payload, "lf"))
            write_input(service.data, records)
            files += 1
            time.sleep(rng.uniform(0, 0.05))
        time.sleep(rng.uniform(0, 1.0))
        service.process.send_signal(signal.SIGKILL)
        service.process.wait()
        service.process = None
        collector.poll()

    # A last start answers what the last kill left, works off the queues
    # for a while, and stops cleanly (what the stalled peer never took is
    # answered at the stop).
    start(service)
    answered_re = re.compile(r"Transmit(ted)? \[CMD#(\d+)\]")

    def settled():
        collector.poll()
        answered = {int(m.group(2)) for r in collector.records
                    if (m := answered_re.fullmatch(r.text()))}
        return all(n in answered for n, (ch, _) in sent.items() if ch != "STL")

    wait_for(settled, timeout=60)
    assert service.stop() == 0
    collector.poll()
    for reader in (slow, stalled, server_peer):
        reader.stop()
    far.close()
    pty.stop()

    # What each peer received, line by line.
    received = {}
    for channel, reader in readers.items():
        for line in reader.data().split(b"\n"):
            match = re.match(rb"([A-Z]+)-(\d+)-x*$", line)
            if match:
                n = int(match.group(2))
                received[n] = received.get(n, 0) + 1
    written, failed, answers = set(), set(), {}
    for r in collector.records:
        m = answered_re.fullmatch(r.text())
        if not m:
            continue
        n = int(m.group(2))
        answers[n] = answers.get(n, 0) + 1
        (written if m.group(1) else failed).add(n)

    # A transmit confirmed as written to a peer that never read it is not
    # lost by the service; one neither received nor answered is.
    lost = [n for n in sent if n not in received and n not in answers]
    twice = [n for n, count in received.items() if count > 1]
    window = [n for n in sent if n in received and n in failed]
    unanswered = [n for n in sent if n not in answers]
    status_answers = {ch: len([r for r in collector.records
                               if r.action == "status" and r.channel == ch]) for ch in readers}
    print(f"crash test: rounds {ROUNDS}, transmits {len(sent)}, delivered {len(received)}, "
          f"answered as not written {len(failed)}, window hits {len(window)}, "
          f"status requests {sum(statuses.values())}, status answers {sum(status_answers.values())}, "
          f"restarts that found unfinished commands {service.log().count('] Journal: ')}")

    assert not lost, ("transmits neither received nor answered: "
                      f"{[(n, sent[n][0], answers.get(n)) for n in lost[:20]]}")
    assert not twice, f"transmits received twice: {twice[:20]}"
    assert not unanswered, f"transmits without their answer: {unanswered[:20]}"
    # The window: bytes written before a kill whose "Transmitted" record was
    # not yet written (every channel here confirms), so the transmit was not
    # marked done; at most what the output writer had still to write at the
    # kill (with SyncWrites, a group's syncs on this disk).
    assert len(window) <= 60 * ROUNDS
    for channel, count in statuses.items():
        assert status_answers[channel] >= count, channel
    # Every input file was routed once and archived; none is left.
    assert not list(service.data.glob("out*.txt"))
    assert len(list((service.data / "Archive").glob("out*.txt"))) == files
    # The journal holds the host's commands: the service's account alone
    # may read it.
    journal = service.data / "Config" / "Pavok-Interface.journal"
    assert stat.S_IMODE(journal.stat().st_mode) == 0o600


CLOSE_ROUNDS = int(os.environ.get("PAVOK_CLOSE_ROUNDS", "3"))
CLOSE_TRANSMITS = 20000


def written_text(path):
    """The text of a record file a killed run left, "" when it is not whole."""
    try:
        return Output(path).text()
    except (AssertionError, ValueError):
        return ""


def test_a_channel_closed_with_its_queue_full_and_killed_answers_every_transmit(service):
    """A channel closed while 20,000 transmits wait for a peer that reads
    nothing, and the service killed while the channel answers its queue:
    after the restart every transmit is answered, on the channel's name,
    although the channel is gone; the journal's log line counts what it
    answered."""
    rng = random.Random(SEED)
    print(f"\nclose-then-kill: {CLOSE_ROUNDS} rounds, seed {SEED}")
    stalled = SlowReader(4096, None)
    collector = Collector(service.data)
    answered_re = re.compile(r"Transmit(ted)? \[CMD#(\d+)\]")
    journal_re = re.compile(r"\] Journal: (\d+) unfinished transmits answered, (\d+) other")
    number = 0
    try:
        for round_ in range(CLOSE_ROUNDS):
            name = f"CL{round_}"
            start(service)
            number += 1
            params = f"type=tcp client|address=127.0.0.1|port={stalled.port}"
            write_input(service.data, [config(number, name, params)])
            collector.wait_record("report", "Connected", name, timeout=15)
            first = number + 1
            records = []
            for _ in range(CLOSE_TRANSMITS):
                number += 1
                records.append(record(number, name, "transmit", f"{name}-{number}-" + "x" * 40, "lf"))
            queued = write_input(service.data, records)
            assert wait_for(lambda: not queued.exists(), 30)
            number += 1
            closing = write_input(service.data, [record(number, name, "config", "type=closed")])
            assert wait_for(lambda: not closing.exists(), 30)
            # While the channel answers its queue (a file per answer).
            time.sleep(rng.uniform(0, 0.3))
            service.process.send_signal(signal.SIGKILL)
            service.process.wait()
            service.process = None
            before = len(collector.poll())
            journal_lines = service.log().count("] Journal: ")
            # Answers the killed run had written but not yet moved out are
            # published by the next start beside what its journal answers.
            left_over = sum(1 for path in (service.data / "InProgress").glob("in*.txt")
                            if answered_re.fullmatch(written_text(path)))

            start(service)
            numbers = set(range(first, first + CLOSE_TRANSMITS))

            def answers():
                found = {}
                for r in collector.poll():
                    m = answered_re.fullmatch(r.text())
                    if m and int(m.group(2)) in numbers:
                        assert r.channel == name, r
                        found[int(m.group(2))] = found.get(int(m.group(2)), 0) + 1
                return found

            wait_for(lambda: len(answers()) == CLOSE_TRANSMITS, timeout=60)
            found = answers()
            missing = sorted(numbers - set(found))
            assert not missing, (f"round {round_}: {len(missing)} transmits neither sent nor "
                                 f"answered, e.g. {missing[:10]}")
            # What this start answered is what its journal line says.
            after = [r for r in collector.records[before:] if answered_re.fullmatch(r.text())]
            lines = service.log().split("\r\n")
            counted = [m for line in lines if (m := journal_re.search(line))]
            assert len(counted) == journal_lines + 1, lines[-5:]
            assert int(counted[-1].group(1)) + left_over == len(after)
            twice = sum(1 for n in found.values() if n > 1)
            print(f"close-then-kill round {round_}: answered at the restart {len(after)}, "
                  f"answered twice (the window) {twice}")
            assert service.stop() == 0
    finally:
        stalled.stop()
