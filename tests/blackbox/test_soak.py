"""Soak: records both ways through a TCP client, a TCP server and a serial
channel, with the service stopped (under load) and started again several
times.  Afterwards every input record was routed exactly once or logged as
undecodable, every received message was published exactly once, the output
numbering has no gap, and the process holds no more threads or descriptors
than before.

The short run is part of the test command.  A long run:
    PAVOK_SOAK_RECORDS=100000 PAVOK_SOAK_RUNS=6 python3 -m pytest -q -s tests/blackbox/test_soak.py
PAVOK_SOAK_RECORDS counts the transmit records of the input files, spread
over the runs and the three channels; in every run each peer sends a third
of the run's share of messages back, and the TCP peers send on until the
stop cuts them off.  PAVOK_SOAK_RUNS (at least 2) counts the service runs:
every run but the last ends in a stop under load."""

import os
import re
import shutil
import threading
import time
from collections import Counter, defaultdict

import pytest

from pavok import Collector, free_port, record, wait_for, write_input
from peers import FarEnd, PtyPair, Reader, RecordingListener, connect

RECORDS = int(os.environ.get("PAVOK_SOAK_RECORDS", "3000"))
RUNS = max(int(os.environ.get("PAVOK_SOAK_RUNS", "4")), 2)
CHANNELS = ("TC", "TS", "SE")
RECORDS_PER_FILE = 100
BAD_EVERY = 250  # one undecodable record among so many
STOP_LIMIT = 10.0  # seconds a stop under load may take
INBOUND_RATE = 2000  # messages a second from each TCP peer until a stop
TAG = re.compile(rb"^(TC|TS|SE) (\d\d) (\d{6})$")


class Host:
    """The host application's side, reading output files all the time on a
    thread of its own."""

    def __init__(self, data):
        self.collector = Collector(data)
        self.lock = threading.Lock()
        self.tagged = Counter()  # received messages per (channel, run)
        self.seen = 0
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while self.running:
            self.records()
            time.sleep(0.02)

    def records(self):
        with self.lock:
            records = self.collector.poll()
            for r in records[self.seen:]:
                match = TAG.match(r.payload) if r.action == "received" else None
                if match:
                    self.tagged[(match.group(1).decode(), int(match.group(2)))] += 1
            self.seen = len(records)
            return list(records)

    def received(self, channel, run):
        """How many of a run's messages from a channel were published."""
        with self.lock:
            return self.tagged[(channel, run)]

    def count(self, action, text=None, channel=None):
        return sum(1 for r in self.records()
                   if r.action == action and (text is None or r.text() == text)
                   and (channel is None or r.channel == channel))

    def wait_count(self, expected, action, text=None, channel=None, timeout=20.0):
        assert wait_for(lambda: self.count(action, text, channel) >= expected, timeout), \
            (action, text, channel, expected, self.count(action, text, channel))

    def close(self):
        self.running = False
        self.thread.join(5)


class Sender:
    """Sends a run's numbered messages on one line, on a thread of its own:
    as fast as the line takes them, or `rate` a second; stops at the first
    failure (the service went away)."""

    def __init__(self, channel, run, count, send, rate=None):
        self.line = f"{channel} {run:02d} %06d\n".encode()
        self.count = count
        self.send = send
        self.rate = rate
        self.sent = 0
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        step = 50
        began = time.monotonic()
        try:
            for start in range(0, self.count, step):
                end = min(start + step, self.count)
                self.send(b"".join(self.line % i for i in range(start, end)))
                self.sent = end
                if self.rate:
                    time.sleep(max(0.0, began + end / self.rate - time.monotonic()))
        except OSError:
            pass

    def join(self, timeout=60):
        self.thread.join(timeout)
        assert not self.thread.is_alive()


def fd_kinds(service):
    """The open descriptors by kind, socket and pipe numbers left out.

    The service keeps the data folder and each of its folders open once it
    has used them, and opens them again after a while: whether one is open
    at a given moment says nothing, but never more than one each (and the
    lock held on the data folder itself)."""
    kinds = Counter(re.sub(r"\[\d+\]", "", name) for name in service.fds())
    for name in [n for n in kinds if re.search(r"/Interface(/(Archive|Config|InProgress))?$", n)]:
        most = 2 if name.endswith("/Interface") else 1
        assert kinds.pop(name) <= most, name
    return kinds


class Soak:
    def __init__(self, service, tmp_path):
        self.service = service
        self.listener = RecordingListener()
        self.port = free_port()
        self.pty = PtyPair(tmp_path / "ttyA", tmp_path / "ttyB")
        self.pty.start()
        self.far = FarEnd(self.pty.open_far_end())
        self.server_peers = []  # a Reader per connection to the TCP server channel
        self.host = None
        self.number = 0
        self.inputs = []  # names of the input files written
        self.transmits = Counter()  # per channel
        self.bad = []  # numbers of the undecodable records
        self.inbound = defaultdict(int)  # (channel, run) -> messages sent
        self.connects = Counter()  # "Connected" reports expected per channel
        self.stop_times = []
        self.cut_off = 0  # streams of messages a stop cut off
        self.figures = {}

    def next_number(self):
        self.number += 1
        return self.number

    def configs(self):
        params = {
            "TC": f"type=tcp client|address=127.0.0.1|port={self.listener.port}",
            "TS": f"type=tcp server|port={self.port}",
            "SE": f"type=serial|port={self.pty.a}|speed=115200",
        }
        return [record(self.next_number(), name, "config", params[name]) for name in CHANNELS]

    def wait_connected(self):
        """Waits for every channel's next "Connected"; serves the TCP server
        channel as its peer."""
        for name in CHANNELS:
            self.connects[name] += 1
        self.serve_server_channel()
        for name in CHANNELS:
            self.host.wait_count(self.connects[name], "report", "Connected", name)
        assert wait_for(lambda: self.listener.connection_count() == self.connects["TC"])

    def serve_server_channel(self):
        """Connects to the TCP server channel until it takes the connection:
        one made while a replaced channel still listens is dropped with
        that channel, and is made again."""
        expected = self.connects["TS"]
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            conn = connect(self.port)
            conn.settimeout(30)
            peer = Reader(conn)
            self.server_peers.append(peer)
            taken = lambda: self.host.count("report", "Connected", "TS") >= expected  # noqa: E731
            if wait_for(lambda: taken() or peer.ended.is_set(), 5) and not peer.ended.is_set():
                return
        raise AssertionError("the TCP server channel took no connection")

    def start(self, first):
        self.service.start()
        assert self.service.started()
        if first:
            self.host = Host(self.service.data)
            self.write(self.configs())
        self.wait_connected()

    def write(self, records):
        self.inputs.append(write_input(self.service.data, records).name)

    def write_transmits(self, run, count):
        records = []
        for i in range(count):
            name = CHANNELS[i % len(CHANNELS)]
            number = self.next_number()
            if number % BAD_EVERY == 0:
                records.append(record(number, name, "bogus", "undecodable"))
                self.bad.append(number)
                number = self.next_number()
            records.append(record(number, name, "transmit", f"{name}{run:02d}{i:06d}", "lf"))
            self.transmits[name] += 1
            if len(records) >= RECORDS_PER_FILE:
                self.write(records)
                records = []
        if records:
            self.write(records)

    def start_senders(self, run, count, rate=None):
        """Senders of messages from both TCP peers."""
        return {"TC": Sender("TC", run, count, self.listener.newest().sendall, rate),
                "TS": Sender("TS", run, count, self.server_peers[-1].conn.sendall, rate)}

    def inputs_read(self):
        return wait_for(lambda: not list(self.service.data.glob("out*.txt")), 60)

    def received(self, channel, run):
        return self.host.received(channel, run)

    def stop(self):
        assert self.service.stop(timeout=30) == 0
        self.stop_times.append(self.service.stop_seconds)
        assert self.server_peers[-1].ended.wait(10)

    def replace_channels(self):
        """Every channel rebuilt by a "config" for its name."""
        self.write(self.configs())
        # The old server channel closes its peer's connection.
        assert self.server_peers[-1].ended.wait(10)
        self.wait_connected()

    def close(self):
        if self.host:
            self.host.close()
        self.listener.close()
        for peer in self.server_peers:
            peer.close()
        self.far.close()
        self.pty.stop()


@pytest.fixture
def soak(service, tmp_path):
    if not shutil.which("socat"):
        pytest.skip("socat is not installed")
    s = Soak(service, tmp_path)
    yield s
    s.close()


def test_soak(soak):
    per_run = max(RECORDS // RUNS, 3)
    last = RUNS - 1
    for run in range(RUNS):
        soak.start(first=run == 0)
        if run == last:
            before = (soak.service.threads(), fd_kinds(soak.service))
            soak.replace_channels()
            soak.replace_channels()
        # A serial line has no connection that ends with the service: bytes a
        # stopped service left in it are thrown away at its next start.  So
        # its messages are all taken in before the stop.
        serial = Sender("SE", run, per_run // 3, soak.far.write)
        serial.join()
        soak.inbound[("SE", run)] = serial.sent
        assert wait_for(lambda: soak.received("SE", run) == per_run // 3, 60)
        if run == last:
            # The last run ends quietly: everything arrives.
            senders = soak.start_senders(run, per_run // 3)
            soak.write_transmits(run, per_run)
            assert soak.inputs_read()
            for name, sender in senders.items():
                sender.join()
                assert wait_for(lambda: soak.received(name, run) == per_run // 3, 60), \
                    (name, soak.received(name, run))
            assert wait_for(lambda: accounted(soak) == soak.transmits, 60, 0.1), accounted(soak)
            # One more pass of the registry reaps the replaced channels.
            soak.write([record(soak.next_number(), "", "status")])
            soak.host.wait_count(1, "status", "Channels=3")
            after = (soak.service.threads(), fd_kinds(soak.service))
            soak.figures["threads, descriptors before"] = (before[0], sum(before[1].values()))
            soak.figures["threads, descriptors after"] = (after[0], sum(after[1].values()))
            assert after == before
        else:
            # The TCP peers send until the stop cuts them off; the stop comes
            # while the last transmits are going out.
            senders = soak.start_senders(run, 40 * per_run, rate=INBOUND_RATE)
            soak.write_transmits(run, per_run)
            assert soak.inputs_read()
            assert wait_for(lambda: delivered_in_run(soak, run) >= 0.9 * per_run, 120, 0.1)
        soak.stop()
        for name, sender in senders.items():
            sender.join()
            soak.inbound[(name, run)] = sender.sent
            if soak.received(name, run) < sender.sent:
                soak.cut_off += 1
    # The stops came while messages were still coming in.
    assert soak.cut_off > 0

    check(soak, per_run)


def delivered(soak):
    """Transmit payloads that reached each peer whole, per channel, and
    every payload in the order it arrived."""
    lines = []
    for data in soak.listener.data():
        lines += data.split(b"\n")[:-1]  # a line cut short at a stop is not whole
    lines += soak.far.data().split(b"\n")[:-1]
    for peer in soak.server_peers:
        lines += peer.data().split(b"\n")[:-1]
    return Counter(line[:2].decode() for line in lines), lines


def delivered_in_run(soak, run):
    tag = f"{run:02d}".encode()
    return sum(1 for line in delivered(soak)[1] if line[2:4] == tag)


def transmit_errors(records, name):
    return sum(1 for r in records
               if r.channel == name and r.action == "error" and r.text() == "Transmit")


def accounted(soak):
    """Per channel: transmits delivered whole plus those answered "Transmit"."""
    counts, _ = delivered(soak)
    records = soak.host.records()
    return Counter({name: counts[name] + transmit_errors(records, name) for name in CHANNELS})


def check(soak, per_run):
    records = soak.host.records()
    soak.host.close()
    service = soak.service
    # Every output record once, numbered without a gap across the restarts.
    numbers = sorted(r.number for r in records)
    assert numbers == list(range(1, len(numbers) + 1)), numbers[:20]
    assert not list((service.data / "InProgress").iterdir())

    # Every input file read once and archived; every bad record logged once.
    assert sorted(p.name for p in (service.data / "Archive").glob("out*.txt")) == sorted(soak.inputs)
    log = service.log()
    for number in soak.bad:
        assert log.count(f"[202] Unable to decode command (Unknown Action): [{number:<10}") == 1, number
    assert log.count("[202]") == len(soak.bad)

    # Every transmit went out once, in order, or was answered "Transmit".
    counts, lines = delivered(soak)
    for name in CHANNELS:
        sent = [line for line in lines if line[:2] == name.encode()]
        twice = [line for line, n in Counter(sent).items() if n > 1]
        assert not twice, (name, twice[:10])
        out_of_order = [(a, b) for a, b in zip(sent, sent[1:]) if b < a]
        assert not out_of_order, (name, out_of_order[:10])
        errors = transmit_errors(records, name)
        assert counts[name] + errors == soak.transmits[name], (name, counts[name], errors)

    # Every message taken in was published once, in order: in each run the
    # first ones sent, without a gap (the stop may cut off the last ones).
    received = defaultdict(list)
    for r in sorted(records, key=lambda r: r.number):
        if r.action == "received":
            match = TAG.match(r.payload)
            assert match and match.group(1).decode() == r.channel, r
            received[(r.channel, int(match.group(2)))].append(int(match.group(3)))
    for (name, run), sent in soak.inbound.items():
        got = received[(name, run)]
        assert got == list(range(len(got))), (name, run, got[:10])
        assert len(got) <= sent
    for name in CHANNELS:
        assert len(received[(name, RUNS - 1)]) == per_run // 3, (name, len(received[(name, RUNS - 1)]))

    soak.figures["input records"] = sum(soak.transmits.values()) + len(soak.bad)
    soak.figures["transmits delivered"] = sum(counts.values())
    soak.figures["messages published"] = sum(len(v) for v in received.values())
    soak.figures["output records"] = len(records)
    soak.figures["stop seconds"] = [round(t, 2) for t in soak.stop_times]
    soak.figures["message streams cut off by a stop"] = soak.cut_off
    print("\nsoak:", soak.figures)
    assert max(soak.stop_times) < STOP_LIMIT
