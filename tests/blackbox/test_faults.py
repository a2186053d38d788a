"""Faults while the built service runs: folders taken away, an output name
taken, an input file still being written, a full disk, a flooding peer, a
peer that never reads, a serial line that goes away.  In each the service
goes on working, logs what it should and loses nothing it keeps."""

import fcntl
import os
import select
import shutil
import signal
import socket
import subprocess
import threading
import time

import pytest

from pavok import Collector, free_port, record, wait_for, write_input
from peers import FarEnd, ListeningPeer, PtyPair, connect

F_SETLEASE = getattr(fcntl, "F_SETLEASE", 1024)


def config(number, name, params):
    return record(number, name, "config", params)


@pytest.fixture
def running(service):
    service.start()
    assert service.started()
    yield service, Collector(service.data)
    service.stop()


@pytest.fixture
def peer():
    p = ListeningPeer()
    yield p
    p.close()


def connect_client(service, host, peer, name="P", number=1):
    write_input(service.data, [config(number, name, f"type=tcp client|address=127.0.0.1|port={peer.port}")])
    return host.wait_record("report", "Connected", name)


def listening_server(service, host, name="SRV"):
    """A TCP server channel, listening; answers its port."""
    port = free_port()
    write_input(service.data, [config(1, name, f"type=tcp server|port={port}")])
    host.wait_record("report", "Listening", name)
    return port


def unknown_channel(service, number):
    """An input record the service can only log: "Unknown channel"."""
    return write_input(service.data, [record(number, "nobody", "transmit", "x")])


def logged(service, text, count=1):
    return wait_for(lambda: service.log().count(text) >= count)


# --- folders removed and created again ---------------------------------------

# folder taken away, folders put back
FOLDERS = [
    ("Log", ["Log"]),
    # The service makes its in-progress folder again while the data folder
    # is there.
    ("Interface/InProgress", []),
    # Output waits until the data folder is back.
    ("Interface", ["Interface", "Interface/InProgress", "Interface/Archive", "Interface/Config"]),
]


@pytest.mark.parametrize("gone, back", FOLDERS, ids=[f[0] for f in FOLDERS])
def test_folder_removed_and_recreated(running, peer, gone, back):
    service, host = running
    last = connect_client(service, host, peer).number
    shutil.rmtree(service.home / gone)

    if gone == "Log":
        # Read and routed while its log line has nowhere to go.
        name = unknown_channel(service, 21).name
        assert wait_for(lambda: (service.data / "Archive" / name).exists())
    peer.send(b"while gone\n")
    if gone == "Interface":
        # The record waits, and says so once.
        name = f"in{last + 1:06d}.txt"
        assert logged(service, f"[201] Unable to create file, output waits [{name}, channel P]"), \
            service.log()
    else:
        host.wait_record("received", "while gone", "P")

    for folder in back:
        (service.home / folder).mkdir(exist_ok=True)
    peer.send(b"back again\n")
    back_record = host.wait_record("received", "back again", "P")
    assert back_record.number == last + 2
    assert [r.number for r in host.find("received", "while gone")] == [last + 1]

    unknown_channel(service, 22)
    assert logged(service, "[204] Unknown channel [CMD#22]")
    write_input(service.data, [record(23, "P", "transmit", "out", "lf")])
    assert wait_for(lambda: peer.data().endswith(b"out\n")), peer.data()
    assert not list(service.data.glob("out*.txt"))
    if gone == "Log":
        # A new log file, begun by the first line after the folder came back.
        lines = service.log_lines()
        assert lines[0] == "[204] Unknown channel [CMD#22]", lines
        assert "CMD#21" not in service.log()
    if gone == "Interface":
        # The counters are saved again where they belong.
        assert wait_for(lambda: list((service.data / "Config").iterdir()))


# --- an output name still taken ----------------------------------------------

def test_output_name_taken_waits_in_order_and_never_overwrites(running):
    service, host = running
    write_input(service.data, [record(1, "", "status")])
    first = host.wait_record("status", "Channels=0")
    taken = f"in{int(first.path.name[2:8]) + 1:06d}.txt"
    unread = b"a file the host application has not taken yet\r\n"
    (service.data / taken).write_bytes(unread)
    host.keep.add(taken)

    # The record for the taken name waits, and the next one behind it.
    write_input(service.data, [record(2, "", "status")])
    assert logged(service, f"[218] Waiting for the host to take output files, records waiting: 1 [{taken}]")
    write_input(service.data, [config(3, "C", "type=tcp client|address=127.0.0.1|port=0")])
    assert wait_for(lambda: len(list((service.data / "InProgress").iterdir())) == 2)
    assert (service.data / taken).read_bytes() == unread
    assert host.find("error") == []

    # Once the host application takes its file, the waiting records appear
    # in order, without any further record to push them.
    (service.data / taken).unlink()
    host.keep.clear()
    waited = host.wait(lambda rs: len(rs) == 3)
    assert [(r.number, r.text()) for r in waited[1:]] == [
        (first.number + 1, "Channels=0"), (first.number + 2, "Configuration parameters error [CMD#3]")]
    assert not list((service.data / "InProgress").iterdir())
    assert logged(service, f"[218] Output files published again, records waited: 2 [{taken}]")


# --- an input file still open for writing -----------------------------------

def leases_work(folder):
    probe = folder / "lease-probe"
    probe.write_bytes(b"")
    fd = os.open(probe, os.O_RDONLY)
    try:
        fcntl.fcntl(fd, F_SETLEASE, fcntl.F_RDLCK)
        fcntl.fcntl(fd, F_SETLEASE, fcntl.F_UNLCK)
        return True
    except OSError:
        return False
    finally:
        os.close(fd)
        probe.unlink()


def test_input_file_held_open_is_read_once_when_closed(running):
    service, host = running
    if not leases_work(service.data):
        pytest.skip("file leases are not available on this file system")
    held = open(service.data / "out-held.txt", "wb")
    try:
        held.write(record(31, "nobody", "transmit", "held") + b"\r\n")
        held.flush()
        # Later files are read meanwhile; the held one is left alone.
        unknown_channel(service, 32)
        assert logged(service, "[204] Unknown channel [CMD#32]")
        unknown_channel(service, 33)
        assert logged(service, "[204] Unknown channel [CMD#33]")
        assert "CMD#31" not in service.log()
        assert (service.data / "out-held.txt").exists()
    finally:
        held.close()
    assert logged(service, "[204] Unknown channel [CMD#31]")
    assert wait_for(lambda: (service.data / "Archive" / "out-held.txt").exists())
    unknown_channel(service, 34)
    assert logged(service, "[204] Unknown channel [CMD#34]")
    assert service.log().count("[CMD#31]") == 1
    assert "TFileInput" not in service.log()


def test_input_file_opened_for_writing_while_read_waits_for_the_reader(running):
    """Hosts open an input file for writing after renaming it in (`cmd >>
    out1.txt`, touch, an editor saving in place).  Such an open waits until
    the service has read the file; the service goes on."""
    service, host = running
    if not leases_work(service.data):
        pytest.skip("file leases are not available on this file system")
    # Large enough that the service is still reading it when it is opened.
    filler = b"x" * (20 << 20)
    temp = service.data / "big.part"
    temp.write_bytes(record(41, "", "status") + filler + b"\r\n" + record(42, "", "status") + b"\r\n")
    path = service.data / "out-big.txt"
    os.rename(temp, path)
    opens = 0
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and service.process.poll() is None:
        try:
            with open(path, "r+b"):
                opens += 1
        except FileNotFoundError:
            break  # archived
    assert service.process.poll() is None, f"service ended (code {service.process.returncode})"
    assert opens > 0
    answers = host.wait(lambda rs: len([r for r in rs if r.action == "status"]) >= 2)
    assert [r.text() for r in answers if r.action == "status"] == ["Channels=0", "Channels=0"]
    assert (service.data / "Archive" / "out-big.txt").stat().st_size == len(filler) + 204


# --- a full disk --------------------------------------------------------------

@pytest.fixture
def small_disk(service):
    """A small tmpfs mounted as the data folder."""
    service.data.mkdir()
    try:
        result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512k", "tmpfs", str(service.data)],
                                capture_output=True, text=True, timeout=10)
    except (OSError, subprocess.TimeoutExpired) as e:
        pytest.skip(f"cannot mount a tmpfs: {e}")
    if result.returncode != 0:
        pytest.skip(f"cannot mount a tmpfs (needs root): {result.stderr.strip()}")
    yield service.data
    service.kill()
    subprocess.run(["umount", "-l", str(service.data)], timeout=10)


def fill(folder):
    """Fills the file system to the last byte; answers the filler's path."""
    filler = folder / "filler"
    fd = os.open(filler, os.O_WRONLY | os.O_CREAT)
    try:
        while True:
            os.write(fd, b"\0" * 4096)
    except OSError:
        pass
    finally:
        os.close(fd)
    return filler


def test_full_disk_output_waits_whole_and_recovers(small_disk, service, peer):
    service.start()
    assert service.started()
    host = Collector(service.data)
    last = connect_client(service, host, peer).number
    filler = fill(service.data)

    peer.send(b"no room\n")
    name = f"in{last + 1:06d}.txt"
    assert logged(service, f"[201] Unable to create file, output waits [{name}, channel P]"), \
        service.log()
    # Nothing torn is published and nothing is left half written.
    assert not (service.data / name).exists()
    assert not list((service.data / "InProgress").iterdir())

    filler.unlink()
    peer.send(b"room again\n")
    host.wait_record("received", "room again", "P")
    assert [(r.number, r.text()) for r in host.records[-2:]] == [
        (last + 1, "no room"), (last + 2, "room again")]
    assert [r.number for r in host.records] == list(range(1, last + 3))
    assert any(line.startswith("[201] Output written again, records waited: ") and
               line.endswith(f"[{name}, channel P]") for line in service.log_lines())
    assert service.stop() == 0


# --- a peer that floods a TCP server channel ----------------------------------

def test_flooding_peer_keeps_memory_bounded_and_loses_nothing(running):
    service, host = running
    conn = connect(listening_server(service, host))
    host.wait_record("report", "Connected", "SRV")
    rss_before = service.rss_kb()

    # 24 MB: lines of blanks (which make no message) with a numbered message
    # every 256 kB.
    blank = b" " * 199 + b"\n"
    chunk = blank * (256 * 1024 // len(blank))
    messages = [f"flood {i:03d}".encode() for i in range(96)]
    peak = [rss_before]
    done = threading.Event()

    def watch_memory():
        while not done.is_set():
            peak[0] = max(peak[0], service.rss_kb())
            time.sleep(0.02)

    watcher = threading.Thread(target=watch_memory, daemon=True)
    watcher.start()
    try:
        for message in messages:
            conn.sendall(chunk + message + b"\n")
        host.wait_record("received", "flood 095", "SRV", timeout=60)
    finally:
        done.set()
        watcher.join()
        conn.close()
    received = [r.text() for r in host.find("received", channel="SRV")]
    assert received == [m.decode() for m in messages]
    # The peer waited on TCP flow control; the service did not buffer.
    print(f"\nflood of 24 MB: resident memory {rss_before} kB before, {peak[0]} kB at most")
    assert peak[0] - rss_before < 16 * 1024, (rss_before, peak[0])


# --- a peer that accepts and never reads --------------------------------------

class LazyTCPPeer:
    """Connects to a TCP server channel and never reads."""

    # What the status reply of its channel shows after "Status=3, ".
    LINE_STATUS = "RemoteAddress=127.0.0.1,"

    def __init__(self, service, host, tmp_path):
        port = listening_server(service, host, "LAZY")
        self.conn = socket.socket()
        self.conn.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.conn.connect(("127.0.0.1", port))

    def rest(self):
        """Everything that got through, once the service has ended."""
        return drain(self.conn)

    def speak(self, host):
        """A line from the peer arrives while the transmits wait."""
        self.conn.sendall(b"still there\r\n")
        host.wait_record("received", "still there", "LAZY")

    def end(self, service, host):
        """The peer closes its side; answers what got through."""
        self.conn.shutdown(socket.SHUT_WR)
        got = self.rest()
        host.wait_record("report", "Disconnected", "LAZY")
        return got

    def close(self):
        self.conn.close()


class LazySerialDevice:
    """A device on a serial line that never reads."""

    LINE_STATUS = "CTS=OFF,"

    def __init__(self, service, host, tmp_path):
        self.pty = PtyPair(tmp_path / "ttyA", tmp_path / "ttyB")
        self.pty.start()
        self.far = self.pty.open_far_end()
        write_input(service.data, [config(1, "LAZY", f"type=serial|port={self.pty.a}")])

    def rest(self):
        data = bytearray()
        while select.select([self.far], [], [], 1.0)[0]:
            data += os.read(self.far, 1 << 20)
        return bytes(data)

    def speak(self, host):
        """Nothing: socat, which joins the two ends, passes nothing either
        way while it waits to write to a device that reads nothing."""

    def end(self, service, host):
        """The service stops; answers what got through."""
        assert service.stop(timeout=10) == 0
        return self.rest()

    def close(self):
        os.close(self.far)
        self.pty.stop()


def stall(service, tmp_path, lazy_peer, size, count):
    """Starts the service, connects its channel LAZY to a peer that never
    reads and routes `count` transmits of `size` bytes to it, the i-th made
    of the letter 65 + i: the service is then stuck writing.  Answers the
    host and the peer."""
    service.start()
    assert service.started()
    host = Collector(service.data)
    peer = lazy_peer(service, host, tmp_path)
    host.wait_record("report", "Connected", "LAZY")
    write_input(service.data, [record(10 + i, "LAZY", "transmit", bytes([65 + i]) * size)
                               for i in range(count)])
    assert wait_for(lambda: not list(service.data.glob("out*.txt")), 20)
    return host, peer


@pytest.mark.parametrize("lazy_peer", [
    LazyTCPPeer,
    LazySerialDevice,
], ids=["tcp server", "serial"])
def test_peer_that_never_reads_does_not_hold_up_the_stop(service, tmp_path, lazy_peer):
    if lazy_peer is LazySerialDevice and not shutil.which("socat"):
        pytest.skip("socat is not installed")
    size, count = 1 << 20, 16
    host, peer = stall(service, tmp_path, lazy_peer, size, count)
    try:
        assert service.stop(timeout=10) == 0
        print(f"\nstop with a peer that never reads: {service.stop_seconds:.2f} s")
        got = peer.rest()
    finally:
        peer.close()
    whole = len(got) // size
    assert got[:whole * size] == b"".join(bytes([65 + i]) * size for i in range(whole))
    errors = host.find("error", "Transmit", "LAZY")
    assert whole + len(errors) == count, (whole, len(errors))
    assert errors, "the peer never read, so some transmits cannot have gone out"


@pytest.mark.parametrize("lazy_peer", [
    LazyTCPPeer,
    LazySerialDevice,
], ids=["tcp server", "serial"])
def test_peer_that_never_reads_wedges_nothing(service, tmp_path, lazy_peer):
    """The transmits to a peer that reads nothing wait, while a status
    request is answered at once and the peer's lines arrive.  Once the peer
    has closed its side (a TCP peer) or the service has stopped (a serial
    device), every transmit has reached it whole or is answered
    "Transmit"."""
    if lazy_peer is LazySerialDevice and not shutil.which("socat"):
        pytest.skip("socat is not installed")
    size, count = 100_000, 160
    host, peer = stall(service, tmp_path, lazy_peer, size, count)
    try:
        write_input(service.data, [record(500, "LAZY", "status")])
        status = host.wait_record("status", channel="LAZY", timeout=2)
        assert status.text().startswith("Connected=YES, Status=3, " + peer.LINE_STATUS)
        peer.speak(host)
        assert not host.find("error", "Transmit", "LAZY")
        got = peer.end(service, host)
        assert wait_for(lambda: len(host.find("error", "Transmit", "LAZY")) + len(got) // size >= count,
                        timeout=20)
    finally:
        peer.close()
    whole = len(got) // size
    assert got[:whole * size] == b"".join(bytes([65 + i]) * size for i in range(whole))
    answered = len(host.find("error", "Transmit", "LAZY"))
    assert whole + answered == count, (whole, answered)


@pytest.mark.parametrize("second", [signal.SIGINT, signal.SIGTERM], ids=["SIGINT", "SIGTERM"])
def test_second_stop_signal_cuts_a_long_teardown_short(service, tmp_path, second):
    _, peer = stall(service, tmp_path, LazyTCPPeer, 1 << 20, 8)
    try:
        assert wait_for(service.signals_blocked, 5)
        service.process.send_signal(signal.SIGTERM)
        # The channel now gives the peer its drain time of seconds; the
        # second signal does not wait for it.
        assert logged(service, "SERVICE CONTROL STOP")
        service.process.send_signal(second)
        assert service.process.wait(timeout=10) == 1
        service.process = None
    finally:
        peer.close()
    lines = service.log_lines()
    assert lines[-1] == "[000] STOP FORCED", lines[-3:]
    assert "[000] STOP" not in lines


def drain(conn, timeout=20.0):
    """Everything left on a connection the other side has closed."""
    data = bytearray()
    conn.settimeout(1)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            chunk = conn.recv(1 << 20)
        except socket.timeout:
            continue
        except OSError:
            break
        if not chunk:
            break
        data += chunk
    return bytes(data)


# --- a serial line that goes away and comes back ------------------------------

def test_serial_pty_disappears_and_comes_back(running, tmp_path):
    if not shutil.which("socat"):
        pytest.skip("socat is not installed")
    service, host = running
    pty = PtyPair(tmp_path / "ttyA", tmp_path / "ttyB")
    pty.start()
    far = FarEnd(pty.open_far_end())
    try:
        write_input(service.data, [config(1, "COM", f"type=serial|port={pty.a}")])
        host.wait_record("report", "Connected", "COM")
        far.write(b"before\r")
        host.wait_record("received", "before", "COM")

        far.close()
        pty.stop()
        host.wait_record("report", "Disconnected", "COM")
        pty.start()
        far = FarEnd(pty.open_far_end())
        assert host.wait(lambda rs: len([r for r in rs if r.text() == "Connected"]) == 2)

        far.write(b"after\r")
        host.wait_record("received", "after", "COM")
        write_input(service.data, [record(2, "COM", "transmit", "to the device", "cr")])
        assert wait_for(lambda: far.data() == b"to the device\r"), far.data()
        reports = [r.text() for r in host.find("report", channel="COM")]
        assert reports == ["Connected", "Disconnected", "Connected"]
    finally:
        far.close()
        pty.stop()
