"""The live figures: the metrics file the running service keeps, read with a
real parser of the format, and `pavokctl channels` on top of it."""

import os
import select
import subprocess
import threading
import time

import pytest

from pavok import DIST, Collector, free_port, record, wait_for, write_input
from peers import FarEnd, ListeningPeer, PtyPair, Reader, connect

parser = pytest.importorskip(
    "prometheus_client.parser", reason="python3-prometheus-client is not installed")

PAVOKCTL = DIST / "pavokctl"


def metrics_file(service):
    return service.data / "Config" / "metrics.prom"


def samples(text):
    """{(sample name, ((label, value), ...)): value} of a metrics text; the
    parser raises on anything that is not the format."""
    found = {}
    for family in parser.text_string_to_metric_families(text):
        for s in family.samples:
            found[(s.name, tuple(sorted(s.labels.items())))] = s.value
    return found


def current(service):
    try:
        return samples(metrics_file(service).read_text(encoding="utf-8"))
    except FileNotFoundError:
        return {}


def channel(name, kind, **more):
    return tuple(sorted({"channel": name, "kind": kind, **more}.items()))


def wait_figures(service, expected, timeout=15.0):
    """Waits until every expected sample has its value; answers the last
    figures read."""
    seen = {}

    def matches():
        seen.update(figures=current(service))
        return all(seen["figures"].get(key) == value for key, value in expected.items())
    wait_for(matches, timeout, interval=0.1)
    return seen["figures"]


def ctl(*args, timeout=30):
    return subprocess.run([str(PAVOKCTL), *map(str, args)], capture_output=True, timeout=timeout)


@pytest.fixture
def serial_line(tmp_path):
    pair = PtyPair(str(tmp_path / "ttyA"), str(tmp_path / "ttyB"))
    if not pair.socat:
        pytest.skip("socat is not installed")
    pair.start()
    far = FarEnd(pair.open_far_end())
    yield pair.a, far
    far.close()
    pair.stop()


def test_counters_match_the_traffic_of_every_channel_kind(running, serial_line):
    service, host = running
    tty, device = serial_line
    peer = ListeningPeer()
    server_port = free_port()
    try:
        write_input(service.data, [
            record(1, "CLI", "config", f"type=tcp client|address=127.0.0.1|port={peer.port}"),
            record(2, "SRV", "config", f"type=tcp server|port={server_port}"),
            record(3, "COM", "config", f"type=serial|port={tty}|speed=19200"),
            record(4, "CLI", "bogus"),
        ])
        host.wait_record("report", "Connected", "CLI")
        host.wait_record("report", "Connected", "COM")
        conn = connect(server_port)
        reader = Reader(conn)
        host.wait_record("report", "Connected", "SRV")
        transmits = [record(10 + i, name, "transmit", f"t{i}", "cr/lf")
                     for name in ("CLI", "SRV", "COM") for i in range(5)]
        write_input(service.data, transmits)
        peer.send(b"a\r\nb\r\nc\r\n")
        conn.sendall(b"x\r\ny\r\n")
        device.write(b"m\r")
        expected_out = b"".join(f"t{i}\r\n".encode() for i in range(5))
        assert wait_for(lambda: peer.data() == expected_out), peer.data()
        assert wait_for(lambda: reader.data() == expected_out), reader.data()
        assert wait_for(lambda: device.data() == expected_out), device.data()
        host.wait(lambda records: len([r for r in records if r.action == "received"]) == 6)

        cli = channel("CLI", "tcp client")
        srv = channel("SRV", "tcp server")
        com = channel("COM", "serial")
        expected = {
            ("pavok_channels", ()): 3,
            ("pavok_input_files_read_total", ()): 2,
            ("pavok_input_records_read_total", ()): 19,
            ("pavok_input_records_undecodable_total", ()): 1,
            ("pavok_output_records_waiting", ()): 0,
            # Every record the host took was counted as published.
            ("pavok_output_records_published_total", ()): len(host.poll()),
            ("pavok_channel_info", channel("CLI", "tcp client", peer=f"127.0.0.1:{peer.port}")): 1,
            ("pavok_channel_info", channel("COM", "serial", peer=tty)): 1,
        }
        for key, received, bytes_in in ((cli, 3, 9), (srv, 2, 6), (com, 1, 2)):
            expected.update({
                ("pavok_channel_up", key): 1,
                ("pavok_channel_connects_total", key): 1,
                ("pavok_channel_disconnects_total", key): 0,
                ("pavok_channel_transmits_total", key): 5,
                ("pavok_channel_written_bytes_total", key): len(expected_out),
                ("pavok_channel_transmit_errors_total", key): 0,
                ("pavok_channel_received_messages_total", key): received,
                ("pavok_channel_received_bytes_total", key): bytes_in,
                ("pavok_channel_queued_commands", key): 0,
                ("pavok_channel_reports_total", key + (("report", "Connected"),)): 1,
            })
        figures = wait_figures(service, expected)
        assert {k: figures.get(k) for k in expected} == expected
        assert figures[("pavok_channel_last_received_timestamp_seconds", cli)] > time.time() - 60
        info = [k for k in figures if k[0] == "pavok_channel_info" and ("channel", "SRV") in k[1]]
        assert dict(info[0][1])["peer"].startswith("127.0.0.1:")

        # The line going down shows at once in the next file.
        conn.close()
        host.wait_record("report", "Disconnected", "SRV")
        wait_figures(service, {("pavok_channel_up", srv): 0,
                               ("pavok_channel_disconnects_total", srv): 1,
                               ("pavok_channel_reports_total",
                                srv + (("report", "Disconnected"),)): 1})
    finally:
        peer.close()


def test_a_reader_never_sees_half_a_file(running):
    service, host = running
    peer = ListeningPeer()
    reads, versions, problems = [0], set(), []
    done = threading.Event()

    def poll():
        while not done.is_set():
            try:
                text = metrics_file(service).read_text(encoding="utf-8")
            except FileNotFoundError:
                continue
            reads[0] += 1
            versions.add(text)
            try:
                names = {name for name, _ in samples(text)}
            except Exception as error:  # the parser's own errors
                problems.append(repr(error))
                continue
            if "pavok_start_time_seconds" not in names:
                problems.append(text[-200:])
    thread = threading.Thread(target=poll)
    thread.start()
    try:
        write_input(service.data, [
            record(1, "LOAD", "config", f"type=tcp client|address=127.0.0.1|port={peer.port}")])
        host.wait_record("report", "Connected", "LOAD")
        # Load for a few write intervals, so that the file is replaced
        # several times while it is being read.
        deadline = time.monotonic() + 7
        number = 2
        while time.monotonic() < deadline:
            write_input(service.data, [record(number + i, "LOAD", "transmit", "x" * 40)
                                       for i in range(200)])
            number += 200
            peer.send(b"back\r\n" * 10)
            host.poll()
            time.sleep(0.05)
    finally:
        done.set()
        thread.join(10)
        peer.close()
    assert not problems, problems[:3]
    assert reads[0] > 50 and len(versions) >= 3, (reads[0], len(versions))


def test_channel_names_are_escaped(running):
    service, host = running
    port = free_port()  # nobody listens there
    names = ['q"b\\s', "caf\xe9"]
    write_input(service.data, [
        record(i + 1, name, "config", f"type=tcp client|address=127.0.0.1|port={port}")
        for i, name in enumerate(names)])
    # The label values come back as the names were sent.
    expected = {("pavok_channel_up", channel(name, "tcp client")): 0 for name in names}
    figures = wait_figures(service, expected)
    assert {k: figures.get(k) for k in expected} == expected
    text = metrics_file(service).read_text(encoding="utf-8")
    assert 'channel="q\\"b\\\\s"' in text

    shown = ctl("--data", service.data, "channels")
    assert shown.returncode == 0, shown.stderr
    rows = shown.stdout.decode("utf-8").splitlines()
    assert any(row.startswith('q"b\\s ') for row in rows), rows


def test_pavokctl_channels_shows_each_channel(running):
    service, host = running
    peer = ListeningPeer()
    try:
        write_input(service.data, [
            record(1, "PLC1", "config", f"type=tcp client|address=127.0.0.1|port={peer.port}"),
            record(2, "IDLE", "config", f"type=tcp server|port={free_port()}"),
        ])
        host.wait_record("report", "Connected", "PLC1")
        host.wait_record("report", "Listening", "IDLE")
        write_input(service.data, [record(3, "PLC1", "transmit", "hello", "cr/lf"),
                                   record(4, "IDLE", "transmit", "nobody")])
        host.wait_record("error", "Transmit", "IDLE")
        assert wait_for(lambda: peer.data() == b"hello\r\n")
        wait_figures(service, {("pavok_channel_transmits_total", channel("PLC1", "tcp client")): 1,
                               ("pavok_channel_errors_total",
                                channel("IDLE", "tcp server", error="Transmit")): 1})

        shown = ctl("--data", service.data, "channels")
        assert shown.returncode == 0, shown.stderr
        lines = shown.stdout.decode().splitlines()
        assert lines[0].startswith("Pavok-Interface ") and "input 2 files, 4 records" in lines[0]
        assert lines[1].split() == ["CHANNEL", "KIND", "LINE", "PEER", "QUEUED", "IN", "OUT",
                                    "ERRORS", "LAST", "ERROR"]
        rows = {line.split()[0]: line.split() for line in lines[2:]}
        assert rows["PLC1"] == ["PLC1", "tcp", "client", "up", f"127.0.0.1:{peer.port}", "0", "0",
                                "1", "0", "-"]
        assert rows["IDLE"] == ["IDLE", "tcp", "server", "down", "-", "0", "0", "0", "1",
                                "Transmit"]
        watch_in_a_terminal(service, f"127.0.0.1:{peer.port}")
    finally:
        peer.close()


def watch_in_a_terminal(service, peer):
    """`channels --watch` on a pseudo-terminal redraws the table in place."""
    master, slave = os.openpty()
    process = subprocess.Popen([str(PAVOKCTL), "--data", str(service.data), "channels",
                                "--watch", "--interval", "0.2"],
                               stdin=slave, stdout=slave, stderr=slave, close_fds=True)
    os.close(slave)
    screen = bytearray()
    try:
        def redrawn():
            while select.select([master], [], [], 0.05)[0]:
                try:
                    screen.extend(os.read(master, 65536))
                except OSError:
                    break
            return screen.count(b"\x1b[H\x1b[2J") >= 3
        assert wait_for(redrawn, 10), bytes(screen)
    finally:
        process.terminate()
        process.wait(10)
        os.close(master)
    last = bytes(screen).split(b"\x1b[H\x1b[2J")[-2].decode()
    assert f"PLC1       tcp client up    {peer}" in last, last


def test_file_is_removed_at_stop_and_can_be_turned_off(service):
    service.start()
    assert service.started()
    assert wait_for(lambda: metrics_file(service).exists())
    assert service.stop() == 0
    assert not metrics_file(service).exists()
    stopped = ctl("--data", service.data, "channels")
    assert stopped.returncode == 3
    assert b"is not running" in stopped.stderr and b"left over" not in stopped.stderr

    (service.home / "Pavok-Interface.ini").write_text(
        f"[GLOBAL]\nDataFolder={service.data}\nMetricsFile=\n")
    service.start()
    # Start-up is done: the first look at the figures has been.
    assert wait_for(lambda: service.log().count("] Channels to restore: ") == 2)
    assert not metrics_file(service).exists()
    off = ctl("--home", service.home, "channels")
    assert off.returncode == 3 and b"turned off" in off.stderr, off.stderr
    # A running service without the file: where it looked and how to turn it on.
    elsewhere = ctl("--home", service.home, "channels", "--metrics", service.home / "none.prom")
    assert elsewhere.returncode == 3
    assert b"no metrics file at " in elsewhere.stderr and b"MetricsFile=" in elsewhere.stderr
    service.stop()


def test_pavokctl_channels_knows_a_killed_service_and_counts_up_time(service):
    service.start()
    assert service.started(), service.log()
    assert wait_for(lambda: metrics_file(service).exists())
    # The up-time counts from the start time in the file, whenever the file
    # was written: one that says the service started two hours ago.
    text = metrics_file(service).read_text()
    start = float(next(line.split()[1] for line in text.splitlines()
                       if line.startswith("pavok_start_time_seconds ")))
    aged = service.home / "aged.prom"
    aged.write_text(text.replace(f"pavok_start_time_seconds {start:.3f}",
                                 f"pavok_start_time_seconds {time.time() - 7230:.3f}"))
    shown = ctl("--data", service.data, "channels", "--metrics", aged)
    assert shown.returncode == 0, shown.stderr
    assert ", up 2h00m; " in shown.stdout.decode(), shown.stdout

    # Killed, the service leaves its file behind, but nobody holds the lock.
    service.kill()
    assert metrics_file(service).exists()
    killed = ctl("--data", service.data, "channels")
    assert killed.returncode == 3 and killed.stdout == b""
    assert b"Pavok-Interface is not running" in killed.stderr, killed.stderr
    assert b"left over from a run that ended without stopping" in killed.stderr

    # --watch into a pipe: plain tables one after the other, no escapes.
    watching = subprocess.Popen([str(PAVOKCTL), "--data", str(service.data), "channels",
                                 "--watch", "--interval", "0.1"], stdout=subprocess.PIPE)
    seen = b""
    try:
        def tables():
            nonlocal seen
            while select.select([watching.stdout], [], [], 0.05)[0]:
                chunk = os.read(watching.stdout.fileno(), 65536)
                if not chunk:
                    break
                seen += chunk
            return seen.count(b"--- ") >= 3
        assert wait_for(tables, 10), seen
    finally:
        watching.terminate()
        watching.wait(10)
    assert b"\x1b" not in seen
    assert seen.startswith(b"--- ") and b"\n\n--- " in seen
    assert seen.count(b"is not running") >= 2
