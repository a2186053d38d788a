"""What reaches the service from outside gets no more than records grant:
texts with control characters stay one log line each, a saved configuration
comes back exactly however long it is, a damaged or forged channel list
costs nothing but one log line, and a serial channel opens serial ports
only."""

import os
import re
import socket
import subprocess

import pytest

from pavok import DIST, Collector, free_port, record, wait_for, write_input
from peers import FarEnd, receive

STAMP = re.compile(rb"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[\d{3}\] ")
PAVOKCTL = DIST / "pavokctl"
CHANNELS_FILE = "Config/Pavok-Interface-Channels.ini"


def config(number, name, params):
    return record(number, name, "config", params)


def start(service, run=1):
    """Starts the service for its `run`-th time and waits for its start-up."""
    service.start()
    assert wait_for(lambda: service.log().count("] Channels to restore: ") == run), service.log()
    return Collector(service.data)


def last_run(service):
    return service.log().split("\r\n\r\n")[-1]


def assert_plain_lines(data: bytes, line_end: bytes, stamped=True):
    """Every line is a stamped log line, and nothing a terminal acts on."""
    for line in data.split(line_end):
        assert not stamped or line == b"" or STAMP.match(line), line
        assert not re.search(rb"[\x00-\x1f\x7f]", line), line


# --- log lines -----------------------------------------------------------------

FORGED_NAME = "out\r\n2099.01.01 00:00:00 [000] FORGED\x1b[31m.txt"
FORGED_NAME_LOGGED = "out\\r\\n2099.01.01 00:00:00 [000] FORGED\\x1b[31m.txt"
PAYLOAD = b"\x1b]0;owned\x07\r\nFORGED\tC:\\new"
PAYLOAD_LOGGED = "\\x1b]0;owned\\x07\\r\\nFORGED\\tC:\\\\new"


def test_file_names_and_record_texts_are_logged_escaped(service):
    start(service)
    # An undecodable record (unknown action) with control characters, then
    # one whose payload is cut short: one line names the record, one the file.
    cut = record(2, "X", "transmit", b"\x1b" * 50)[:103]
    write_input(service.data, [record(1, "X", "fly", PAYLOAD), cut], name=FORGED_NAME)
    assert wait_for(lambda: "[206]" in service.log() and "[202]" in service.log()), service.log()
    assert wait_for(lambda: "[206]" in service.console())

    log = service.log()
    assert f"[206] File parsing error [{FORGED_NAME_LOGGED}]\r\n" in log, log
    assert "[202] Unable to decode command (Unknown Action): [" in log
    assert PAYLOAD_LOGGED + "]\r\n" in log, log
    assert_plain_lines(service.log_file.read_bytes(), b"\r\n")
    # The copy on standard error (and so in the journal) has the same text.
    assert f"File parsing error [{FORGED_NAME_LOGGED}]\n" in service.console()
    # (It begins with a few lines on where the files are.)
    assert_plain_lines(service.console_file.read_bytes(), b"\n", stamped=False)
    assert service.stop() == 0


def ctl(*args):
    return subprocess.run([str(PAVOKCTL), *args], capture_output=True, timeout=30)


def test_pavokctl_shows_names_escaped_and_refuses_what_it_cannot_carry(tmp_path):
    if not PAVOKCTL.exists():
        pytest.skip(f"{PAVOKCTL} is not built")
    data = tmp_path / "Interface"
    data.mkdir()
    named = write_input(data, [record(1, "X", "fly", PAYLOAD)], name=FORGED_NAME)
    done = ctl("decode", str(named))
    assert done.returncode == 1, done
    assert f"{FORGED_NAME_LOGGED}: record 1".encode() in done.stdout, done.stdout
    assert not re.search(rb"[\x00-\x09\x0b-\x1f\x7f]", done.stdout), done.stdout

    done = ctl("--data", str(data), "status", "PLC\x1b[2J")
    assert done.returncode == 2, done
    assert b"channel name 'PLC\\x1b[2J' holds a control character" in done.stderr, done.stderr

    done = ctl("decode", "/dev/zero")
    assert done.returncode == 3, done
    assert b"/dev/zero is larger than 64 MiB, more than pavokctl reads" in done.stderr, done.stderr


# --- the saved channel list ------------------------------------------------------

def peer_from(source, port):
    """A connection to the service's server from the loopback address
    `source`."""
    conn = socket.socket()
    conn.bind((source, 0))
    conn.settimeout(5)
    conn.connect(("127.0.0.1", port))
    return conn


def refused(source, port):
    """True when the server closes a connection from `source` at once (so
    fast, at times, that the connect itself sees the reset)."""
    try:
        conn = peer_from(source, port)
    except ConnectionResetError:
        return True
    with conn:
        return receive(conn) == b""


def test_a_long_allow_list_is_restored_exactly(service):
    # About 10 kB of prefixes that match no loopback peer, then the one
    # that admits 127.0.0.2 alone: cut short, "127.0.0.2/32" would read as
    # "127.0.0.2/3" and admit 127.0.0.1 too.
    port = free_port()
    allow = ", ".join(f"10.{i // 250}.{i % 250}.0/24" for i in range(800)) + ", 127.0.0.2/32"
    assert len(allow) > 10000
    line = config(1, "SRV", f"type=tcp server|port={port}|allow={allow}")
    for run in range(2):
        host = start(service, run + 1)
        if run == 0:
            write_input(service.data, [line])
        host.wait_record("report", "Listening", "SRV")
        assert refused("127.0.0.1", port)
        with peer_from("127.0.0.2", port) as admitted:
            host.wait_record("report", "Connected", "SRV")
            admitted.settimeout(0.2)
            assert receive(admitted) is None  # still open
        assert wait_for(lambda: "[209] Peer refused [127.0.0.1" in last_run(service))
        assert service.stop() == 0
    assert "[000] Channels to restore: 1" in last_run(service)
    assert "[214]" not in service.log()


CHANNEL_LISTS = {
    # NumberOfChannels forged huge: only the entries present are read.
    "huge count": (lambda line: b"[GLOBAL]\r\nNumberOfChannels=2147483647\r\nEscapedChannels=1\r\n"
                   b"Channel0=" + line + b"\r\n", 1),
    "garbage": (lambda line: os.urandom(4096).replace(b"=", b"-"), 0),
}


@pytest.mark.parametrize("case", CHANNEL_LISTS)
def test_a_damaged_channel_list_is_logged_once_and_costs_nothing(service, case):
    contents, restored = CHANNEL_LISTS[case]
    port = free_port()
    line = config(1, "SRV", f"type=tcp server|port={port}")
    (service.data / "Config").mkdir(parents=True)
    (service.data / CHANNELS_FILE).write_bytes(contents(line))
    host = start(service)
    lines = service.log_lines()
    assert lines.count(f"[214] Channel list damaged [{service.data}/{CHANNELS_FILE}]") == 1, lines
    assert f"[000] Channels to restore: {restored}" in lines
    assert len(lines) < 20, lines
    if restored:
        host.wait_record("report", "Listening", "SRV")
    # The next save writes a list that reads whole at the next start.
    write_input(service.data, [config(2, "NEW", f"type=tcp server|port={free_port()}")])
    host.wait_record("report", "Listening", "NEW")
    assert service.stop() == 0
    start(service, 2)
    run = last_run(service)
    assert f"[000] Channels to restore: {restored + 1}" in run
    assert "[214]" not in run
    assert service.stop() == 0


# --- serial ports -------------------------------------------------------------------

def test_a_serial_channel_opens_only_serial_ports(service, pty, tmp_path):
    # Without ExtraSerialPorts a pseudo-terminal is no serial port.
    service.settings_file.write_bytes(b"[GLOBAL]\r\n")
    host = start(service)
    write_input(service.data, [config(1, "PTY", f"type=serial|port={pty.a}")])
    host.wait_record("error", "Configuration parameters error [CMD#1]", "PTY")
    assert service.stop() == 0

    plain = tmp_path / "listed-plain.txt"
    plain.write_bytes(b"keep")
    os.symlink("/dev/zero", tmp_path / "zero")
    service.settings_file.write_bytes(
        f"[GLOBAL]\r\nExtraSerialPorts=/dev/pts/*, /dev/null,{tmp_path}/listed-*\r\n".encode())
    host = start(service, 2)
    assert "[000] ExtraSerialPorts: /dev/pts/*, /dev/null, " in last_run(service)
    # The channel saved in the first run comes back, and now opens.
    host.wait_record("report", "Connected", "PTY")
    cases = [
        # listed by name, but no terminal: refused when opened
        ("/dev/null", "error", "Unable to connect"),
        (str(plain), "error", "Unable to connect"),
        # not listed
        ("/dev/zero", "error", "Configuration parameters error [CMD#{}]"),
        ("/dev/tty", "error", "Configuration parameters error [CMD#{}]"),
        ("/etc/passwd", "error", "Configuration parameters error [CMD#{}]"),
        # a link counts by its own name or by the device it leads to
        (str(tmp_path / "zero"), "error", "Configuration parameters error [CMD#{}]"),
        ("LPT1", "error", "Configuration parameters error [CMD#{}]"),
    ]
    write_input(service.data, [config(10 + i, f"C{i}", f"type=serial|port={port}")
                               for i, (port, _, _) in enumerate(cases)])
    for i, (port, action, text) in enumerate(cases):
        host.wait_record(action, text.format(10 + i), f"C{i}")
    assert not host.find("report", "Connected", None)[1:], host.records
    assert plain.read_bytes() == b"keep"

    # The listed pseudo-terminal carries bytes both ways.
    far = FarEnd(pty.open_far_end())
    try:
        write_input(service.data, [record(30, "PTY", "transmit", "hello", "lf")])
        assert wait_for(lambda: far.data() == b"hello\n"), far.data()
        far.write(b"ping\r")
        host.wait_record("received", "ping", "PTY")
    finally:
        far.close()
    assert service.stop() == 0
