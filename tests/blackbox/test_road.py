"""The whole road through the built service: input files in, commands routed
to real channels on loopback and a pseudo-terminal, output files out."""

import os
import shutil
import subprocess
import time

import pytest

from pavok import Collector, free_port, outputs, record, wait_for, write_input
from peers import ListeningPeer, connect, recv_until


@pytest.fixture
def running(service):
    service.start()
    assert service.started()
    collector = Collector(service.data)
    yield service, collector
    service.stop()


def config(number, name, params):
    return record(number, name, "config", params)


def test_tcp_client_plain(running):
    service, host = running
    peer = ListeningPeer()
    try:
        write_input(service.data, [config(1, "PEER", f"type=tcp client|address=127.0.0.1|port={peer.port}")])
        host.wait_record("report", "Connected", "PEER")
        write_input(service.data, [record(2, "peer", "transmit", "hello", "cr/lf"),
                                   record(3, "PEER", "status")])
        assert wait_for(lambda: peer.data() == b"hello\r\n"), peer.data()
        status = host.wait_record("status", channel="PEER")
        assert status.text() == f"Connected=YES, Status=3, RemoteAddress=127.0.0.1, RemotePort={peer.port}"
        peer.send(b"first\r\nsecond\r\n")
        host.wait_record("received", "second", "PEER")
        assert [r.text() for r in host.find("received")] == ["first", "second"]
        # The input files were archived.
        assert not list(service.data.glob("out*.txt"))
        assert len(list((service.data / "Archive").glob("out*.txt"))) == 2
    finally:
        peer.close()
    host.wait_record("report", "Disconnected", "PEER")


def test_tcp_client_basic_acknowledges_frames(running):
    service, host = running
    peer = ListeningPeer()
    try:
        write_input(service.data, [config(1, "B", f"type=tcp client|address=127.0.0.1|port={peer.port}|protocol=basic")])
        host.wait_record("report", "Connected", "B")
        peer.send(b"\x02ab\x03\x60\x02cd\x03\x60")
        host.wait_record("received", "cd", "B")
        assert [r.text() for r in host.find("received")] == ["ab", "cd"]
        assert wait_for(lambda: peer.data() == b"\x06\x06"), peer.data()
        write_input(service.data, [record(2, "B", "transmit", "12")])
        assert wait_for(lambda: peer.data() == b"\x06\x06\x0212\x03\x00"), peer.data()
        # A frame whose bytes pause for 3000 ms is abandoned on a live, idle
        # channel: what follows counts as outside a frame.
        peer.send(b"\x02p")
        time.sleep(3.5)  # the pause itself, not a wait for something
        peer.send(b"q\x03\x41\x02r\x03\x00")
        host.wait_record("received", "r", "B")
        assert [r.text() for r in host.find("received")] == ["ab", "cd", "r"]
    finally:
        peer.close()


def test_tcp_server_serves_one_peer(running):
    service, host = running
    port = free_port()
    write_input(service.data, [config(1, "SRV", f"type=tcp server|port={port}")])
    host.wait_record("report", "Listening", "SRV")
    conn = connect(port)
    try:
        host.wait_record("report", "Connected", "SRV")
        conn.sendall(b"ping\n")
        host.wait_record("received", "ping", "SRV")
        write_input(service.data, [record(2, "SRV", "transmit", "pong", "lf")])
        assert recv_until(conn, lambda d: d == b"pong\n") == b"pong\n"
    finally:
        conn.close()
    host.wait_record("report", "Disconnected", "SRV")


def test_unconfigured_and_unknown(running):
    service, host = running
    write_input(service.data, [config(1, "X", "type=tcp client|address=127.0.0.1|port=0"),
                               record(2, "nobody", "transmit", "x"),
                               record(3, "", "status")])
    host.wait_record("error", "Configuration parameters error [CMD#1]", "X")
    host.wait_record("status", "Channels=1", "")
    assert wait_for(lambda: "[204] Unknown channel [CMD#2]" in service.log())


@pytest.fixture
def pty_pair(tmp_path):
    socat = shutil.which("socat")
    if not socat:
        pytest.skip("socat is not installed")
    a, b = tmp_path / "ttyA", tmp_path / "ttyB"
    proc = subprocess.Popen([socat, f"pty,raw,echo=0,link={a}", f"pty,raw,echo=0,link={b}"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    assert wait_for(lambda: a.exists() and b.exists(), 10)
    yield a, b
    proc.terminate()
    proc.wait(5)


def test_serial_over_a_pseudo_terminal(running, pty_pair):
    service, host = running
    a, b = pty_pair
    write_input(service.data, [config(1, "COM", f"type=serial|port={a}|speed=19200")])
    host.wait_record("report", "Connected", "COM")
    fd = os.open(b, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        os.write(fd, b"from the device\r")
        host.wait_record("received", "from the device", "COM")
        write_input(service.data, [record(2, "COM", "transmit", "to the device", "cr"),
                                   record(3, "COM", "status")])
        got = bytearray()

        def read_some():
            try:
                got.extend(os.read(fd, 4096))
            except BlockingIOError:
                pass
            return bytes(got) == b"to the device\r"
        assert wait_for(read_some), bytes(got)
        status = host.wait_record("status", channel="COM")
        assert status.text() == "Connected=YES, Status=3, CTS=OFF, DSR=OFF, RING=OFF, RLSD=OFF"
    finally:
        os.close(fd)


def test_restart_restores_channels_and_numbering(service):
    peer = ListeningPeer()
    try:
        service.start()
        assert service.started()
        host = Collector(service.data)
        write_input(service.data, [config(1, "P", f"type=tcp client|address=127.0.0.1|port={peer.port}")])
        host.wait_record("report", "Connected", "P")
        assert service.stop() == 0
        last = max(r.number for r in host.poll())

        service.start()
        assert wait_for(lambda: "Channels to restore: 1" in service.log())
        records = host.wait(lambda rs: any(r.number > last and r.text() == "Connected" for r in rs))
        numbers = [r.number for r in records]
        assert numbers == list(range(1, len(numbers) + 1)), numbers
        assert service.stop() == 0
    finally:
        peer.close()


def test_stop_while_routing_loses_nothing(service):
    peer = ListeningPeer()
    try:
        service.start()
        assert service.started()
        host = Collector(service.data)
        write_input(service.data, [config(1, "P", f"type=tcp client|address=127.0.0.1|port={peer.port}")])
        host.wait_record("report", "Connected", "P")
        count = 300
        write_input(service.data, [record(10 + i, "P", "transmit", f"m{i:04d}", "lf") for i in range(count)])
        assert wait_for(lambda: not list(service.data.glob("out*.txt")))  # read and archived
        assert service.stop() == 0
        sent = peer.data().split(b"\n")[:-1]
        errors = host.find("error", "Transmit")
        # Every routed transmit either reached the peer or was answered.
        assert len(sent) + len(errors) == count, (len(sent), len(errors))
        assert sent == [f"m{i:04d}".encode() for i in range(len(sent))]
    finally:
        peer.close()
