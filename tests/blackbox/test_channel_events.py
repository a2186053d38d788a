"""What the log says of the channels' lines, with the system's reasons, and
the byte trace of a channel (trace=yes) read back from its file."""

import os
import re
import socket
import struct
import subprocess
import termios

import pytest

from pavok import DIST, free_port, record, wait_for, write_input
from peers import ListeningPeer, PtyPair, connect, recv_until

PAVOKCTL = DIST / "pavokctl"


def config(service, name, params, number=1):
    write_input(service.data, [record(number, name, "config", params)])


def logged(service, pattern, timeout=10.0):
    """The first log line (without its time stamp) that matches, or None."""
    regex = re.compile(pattern)

    def find():
        return next((line for line in service.log_lines() if regex.search(line)), None)

    return wait_for(find, timeout)


def test_a_refused_connect_says_why(running):
    service, _ = running
    port = free_port()  # nobody listens there
    config(service, "LAB", f"type=tcp client|address=127.0.0.1|port={port}")
    line = logged(service, r"^\[220\] Connect failed \[LAB\]: ")
    assert line == f"[220] Connect failed [LAB]: Connection refused (127.0.0.1:{port})", \
        service.log()


def test_a_peer_that_closes_and_a_peer_that_resets(running):
    service, host = running
    peer = ListeningPeer()
    try:
        config(service, "LAB", f"type=tcp client|address=127.0.0.1|port={peer.port}")
        assert logged(service, rf"^\[222\] Connected \[LAB\]: 127\.0\.0\.1:{peer.port}$"), \
            service.log()
        wait_for(lambda: peer.connection is not None)
        peer.connection.close()
        assert logged(service, r"^\[221\] Connection lost \[LAB\]: closed by peer$"), service.log()
    finally:
        peer.close()

    port = free_port()
    config(service, "SRV", f"type=tcp server|port={port}", number=2)
    host.wait_record("report", "Listening", "SRV")
    conn = connect(port)
    local = conn.getsockname()[1]
    assert logged(service, rf"^\[222\] Connected \[SRV\]: 127\.0\.0\.1:{local}$"), service.log()
    # A close with a zero linger time resets the connection.
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    conn.close()
    assert logged(service, r"^\[221\] Connection lost \[SRV\]: reset by peer$"), service.log()


def test_a_busy_port_and_refused_parameters_are_named(running):
    service, _ = running
    with socket.socket() as busy:
        busy.bind(("0.0.0.0", 0))
        busy.listen(1)
        port = busy.getsockname()[1]
        config(service, "SRV", f"type=tcp server|port={port}")
        line = logged(service, r"^\[223\] Listening failed \[SRV\]: ")
        assert line and "Address already in use" in line, service.log()
    config(service, "C1", "type=tcp client|port=4001", number=2)
    config(service, "C2", "type=tcp client|address=x|port=1|drop=121", number=3)
    assert logged(service, r"^\[225\] Configuration refused \[C1\]: address missing "), \
        service.log()
    assert logged(service, r"^\[225\] Configuration refused \[C2\]: drop=121 \(0 to 120\)$"), \
        service.log()


def pty_keeps_parity():
    """Whether this system's pseudo-terminals keep even parity when asked."""
    master, slave = os.openpty()
    try:
        attributes = termios.tcgetattr(slave)
        attributes[2] = (attributes[2] | termios.PARENB) & ~termios.PARODD
        try:
            termios.tcsetattr(slave, termios.TCSANOW, attributes)
        except termios.error:
            return False
        return bool(termios.tcgetattr(slave)[2] & termios.PARENB)
    finally:
        os.close(master)
        os.close(slave)


def test_a_serial_setting_the_device_refuses_is_named(running, tmp_path):
    if pty_keeps_parity():
        pytest.skip("this system's pseudo-terminals keep parity (the port layer's test fakes one)")
    service, _ = running
    pair = PtyPair(str(tmp_path / "ttyA"), str(tmp_path / "ttyB"))
    pair.start()
    try:
        config(service, "S1", f"type=serial|port={pair.a}|parity=even")
        line = logged(service, r"^\[224\] Serial set-up failed \[S1\]: ")
        assert line and line.startswith("[224] Serial set-up failed [S1]: parity even ") \
            and line.endswith(f"({pair.a})"), service.log()
    finally:
        pair.stop()


def decode_trace(text):
    """The bytes in and out of a trace file, read back as doc/trace.md says."""
    received, sent = bytearray(), bytearray()
    for line in text.split("\r\n"):
        direction = line[24:27]
        if direction not in ("in ", "out"):
            continue
        pairs = line[38:85].split()
        (received if direction == "in " else sent).extend(int(p, 16) for p in pairs)
    return bytes(received), bytes(sent)


def test_a_trace_decodes_back_to_the_bytes_sent(running):
    service, host = running
    port = free_port()
    config(service, "T/1", f"type=tcp server|port={port}|trace=yes")
    host.wait_record("report", "Listening", "T/1")
    conn = connect(port)
    local = conn.getsockname()[1]
    host.wait_record("report", "Connected", "T/1")
    from_peer = bytes(range(256)) + b"\r\nline\r\n"
    conn.sendall(from_peer)
    host.wait_record("received", "line", "T/1")
    write_input(service.data, [record(2, "T/1", "transmit", "hello\x00\xff", options="cr/lf")])
    assert recv_until(conn, lambda d: d.endswith(b"\r\n")) == b"hello\x00\xff\r\n"
    conn.close()
    assert logged(service, r"^\[221\] Connection lost \[T/1\]: closed by peer$")

    trace = service.home / "Log" / "trace-T%2F1.txt"
    text = wait_for(lambda: trace.exists() and "Connection lost" in trace.read_text("latin-1")
                    and trace.read_bytes().decode("latin-1"))
    assert text, service.log()
    received, sent = decode_trace(text)
    assert received == from_peer
    assert sent == b"hello\x00\xff\r\n"
    notes = [line[28:] for line in text.split("\r\n") if line[24:27] == "---"]
    assert notes == ["trace of channel [T/1]", f"Connected [T/1]: 127.0.0.1:{local}",
                     "Connection lost [T/1]: closed by peer"]

    shown = subprocess.run([str(PAVOKCTL), "--home", str(service.home), "trace", "t/1"],
                           capture_output=True, timeout=30)
    assert shown.returncode == 0, shown.stderr
    assert shown.stdout == trace.read_bytes()
