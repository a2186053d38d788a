"""Output that cannot be published at once waits, in order, and holds the
channels back instead of being lost: a full disk (on the fault file system),
names the host application has not freed, a peer that floods a channel, and
a BASIC peer that must not be acknowledged before its message is written."""

import os
import signal
import socket
import threading
import time
from pathlib import Path

import pytest

from pavok import Collector, free_port, outputs, record, wait_for, write_input
from peers import Reader, connect, recv_until


STX, ETX, ENQ, ACK = b"\x02", b"\x03", b"\x05", b"\x06"


def config(number, name, params):
    return record(number, name, "config", params)


def logged(service, text, count=1, timeout=10.0):
    return wait_for(lambda: service.log().count(text) >= count, timeout)


def tcp_server(service, data, name, params=""):
    """Configures a TCP server channel; answers its port."""
    port = free_port()
    write_input(data, [config(1, name, f"type=tcp server|port={port}{params}")])
    return port


def cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def cpu_share(service, seconds):
    """The service's share of one core over the next `seconds`."""
    start, began = cpu_seconds(service.process.pid), time.monotonic()
    time.sleep(seconds)
    return (cpu_seconds(service.process.pid) - start) / (time.monotonic() - began)


def metric(data, name):
    """A sample of the metrics file (its name with its labels), or None."""
    try:
        text = (data / "Config" / "metrics.prom").read_text()
    except FileNotFoundError:
        return None
    for line in text.splitlines():
        if line.startswith(name + " "):
            return float(line.rsplit(" ", 1)[1])
    return None


# --- a full disk ----------------------------------------------------------------

def full_during_traffic(service, fs, transmits):
    """A TCP server channel with confirm=yes on the fault file system, and a
    peer that reads nothing until the disk is full: then it sends 100 lines
    and takes the `transmits` queued for it meanwhile, whose confirmations
    come while nothing can be written.  Answers the data folder, the peer's
    reader and the text of every transmit by record number."""
    data = fs.mountpoint / "Interface"
    service.use_data_folder(data)
    service.start()
    assert service.started()
    host = Collector(data)
    port = tcp_server(service, data, "S", "|confirm=yes")
    conn = connect(port)
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    host.wait_record("report", "Connected", "S")
    sent = {10 + i: b"%05d" % i + b"." * 8000 for i in range(transmits)}
    write_input(data, [record(n, "S", "transmit", text) for n, text in sent.items()])
    # Routed and archived while there is room: the input side is not the
    # subject here.
    assert wait_for(lambda: not list(data.glob("out*.txt")), 20)
    fs.full()
    conn.sendall(b"".join(b"line %03d\n" % i for i in range(100)))
    reader = Reader(conn)
    assert logged(service, "[201] Unable to create file, output waits [in"), service.log()
    size = sum(len(text) for text in sent.values())
    assert wait_for(lambda: len(reader.data()) >= size, 30)
    return data, host, reader, sent


def test_full_disk_output_waits_in_order_and_nothing_is_lost(service, mount):
    try:
        data, host, reader, sent = full_during_traffic(service, mount, 40)
        assert service.process.poll() is None
        mount.normal()
        assert logged(service, "[201] Output written again, records waited: ")
        confirmations = lambda rs: [r for r in rs if r.text().startswith("Transmitted")]
        host.wait(lambda rs: len(confirmations(rs)) == len(sent) and
                  len([r for r in rs if r.action == "received"]) == 100, timeout=30)
        assert service.stop() == 0
        reader.close()
    finally:
        service.kill()
    # A listing may find a file published meanwhile before an older one.
    records = sorted(host.records, key=lambda r: r.number)
    numbers = [r.number for r in records]
    assert numbers == list(range(1, len(records) + 1)), numbers
    assert [r.text() for r in records if r.action == "received"] == [f"line {i:03d}" for i in range(100)]
    confirmed = [r.text() for r in records if r.action == "report" and r.text().startswith("Transmitted")]
    assert confirmed == [f"Transmitted [CMD#{n}]" for n in sent]
    assert reader.data() == b"".join(sent.values())
    assert service.log().count("[201] Unable to create file") == 1


def test_killed_while_the_disk_is_full_answers_every_transmit_after_the_restart(service, mount):
    try:
        data, host, reader, sent = full_during_traffic(service, mount, 40)
        # The confirmations wait in memory: the kill loses them, and the
        # journal keeps their transmits open.
        service.kill()
        reader.close()
        mount.normal()
        service.start()
        assert service.started()
        answered = lambda: {int(r.text().split("#")[1][:-1]) for r in host.poll()
                            if "[CMD#" in r.text()}
        assert wait_for(lambda: answered() >= set(sent), 20), sorted(set(sent) - answered())
        assert service.stop() == 0
    finally:
        service.kill()
    answers = [r.text() for r in host.records if "[CMD#" in r.text()]
    again = [t for t in answers if t.startswith("Transmit [")]
    print(f"\nkilled while full: {len(sent)} transmits, {len(answers)} answers, "
          f"{len(again)} answered again at the restart")
    assert reader.data() == b"".join(sent.values())


# --- names the host has not freed -------------------------------------------------

def test_taken_names_hold_the_channel_back_at_no_cost_and_lose_nothing(service, tmp_path):
    data = tmp_path / "Interface"
    data.mkdir()
    taken = 10_000
    for n in range(1, taken + 1):
        (data / f"in{n:06d}.txt").write_bytes(b"not taken yet\r\n")
    # The subject is the waiting, not the disk: no syncs.
    service.use_data_folder(data, sync=False)
    service.start()
    assert service.started()
    idle = cpu_share(service, 2.0)
    rss_idle = service.rss_kb()

    port = tcp_server(service, data, "S")
    conn = connect(port)
    lines = 15_000
    sender = threading.Thread(
        target=lambda: conn.sendall(b"".join(b"line %05d\n" % i for i in range(lines))), daemon=True)
    sender.start()
    try:
        # Every record waits for in000001.txt; beyond the bound the channel
        # stops reading and the peer's window fills.
        assert wait_for(lambda: metric(data, "pavok_channels_held_back") == 1, 30), service.log()
        # Once the writer has caught up, they all wait in InProgress/.
        assert wait_for(lambda: metric(data, "pavok_output_records_unwritten") == 0 and
                        metric(data, "pavok_output_records_waiting") >= 9_000, 30)
        assert metric(data, "pavok_output_files_untaken") == taken
        taken_in = metric(data, 'pavok_channel_received_bytes_total{channel="S",kind="tcp server"}')
        waiting = cpu_share(service, 3.0)
        rss = service.rss_kb()
        # Nothing more was read meanwhile: the rest waits with the peer.
        assert metric(data, 'pavok_channel_received_bytes_total{channel="S",kind="tcp server"}') == \
            taken_in < lines * 11
        print(f"\n{taken} names taken: CPU {waiting:.1%} of a core while held back "
              f"(idle {idle:.1%}); resident {rss} kB (idle {rss_idle} kB)")
        assert waiting < idle + 0.05
        assert rss - rss_idle < 32 * 1024
        assert logged(service, "[218] Waiting for the host to take output files, records waiting: ")

        # The host takes its files, oldest first, and everything follows in
        # order.
        for n in range(1, taken + 1):
            (data / f"in{n:06d}.txt").unlink()
        sender.join(60)
        assert not sender.is_alive()
        host = Collector(data)
        host.wait(lambda rs: len([r for r in rs if r.action == "received"]) >= lines, timeout=60)
    finally:
        conn.close()
    assert service.stop() == 0
    # A listing may find a file published meanwhile before an older one.
    records = sorted(host.records, key=lambda r: r.number)
    assert [r.number for r in records] == list(range(1, len(records) + 1))
    received = [r.text() for r in records if r.action == "received"]
    assert received == [f"line {i:05d}" for i in range(lines)]
    assert service.log().count("[218] Output files published again, records waited: ") == 1


def test_flooding_peer_is_held_back_while_the_host_takes_nothing(service, tmp_path):
    data = tmp_path / "Interface"
    service.use_data_folder(data)
    service.start()
    assert service.started()
    port = tcp_server(service, data, "S")
    conn = connect(port)
    conn.settimeout(None)
    rss_before = service.rss_kb()
    peak = [rss_before]
    sent = [0]
    stop = threading.Event()

    def flood():
        line = b"x" * 190
        while not stop.is_set():
            chunk = b"".join(b"%08d " % (sent[0] + i) + line + b"\n" for i in range(100))
            conn.sendall(chunk)
            sent[0] += 100

    sender = threading.Thread(target=flood, daemon=True)
    sender.start()
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        peak[0] = max(peak[0], service.rss_kb())
        time.sleep(0.05)
    stop.set()
    sender.join(30)
    conn.close()
    print(f"\nflood for 10 s: {sent[0]} lines sent; resident memory {rss_before} kB before, "
          f"{peak[0]} kB at most")
    assert peak[0] - rss_before < 48 * 1024

    host = Collector(data)
    began = time.monotonic()
    host.wait(lambda rs: len([r for r in rs if r.action == "received"]) >= sent[0], timeout=120)
    print(f"taken by the host in {time.monotonic() - began:.1f} s")
    assert service.stop() == 0
    records = sorted(host.records, key=lambda r: r.number)
    received = [r.text()[:8] for r in records if r.action == "received"]
    assert received == [f"{i:08d}" for i in range(sent[0])]


# --- a BASIC peer is acknowledged once its message is written ---------------------

def test_basic_frame_is_acknowledged_only_once_written(service, tmp_path):
    data = tmp_path / "Interface"
    service.use_data_folder(data)
    service.start()
    assert service.started()
    host = Collector(data)
    port = tcp_server(service, data, "B", "|protocol=basic")
    conn = connect(port)
    host.wait_record("report", "Connected", "B")
    frame = STX + b"hello" + ETX + b"\x00"
    try:
        conn.sendall(frame)
        assert recv_until(conn, lambda got: ACK in got) == ACK
        host.wait_record("received", "hello", "B")

        # Nothing can be written: the in-progress folder is a file now.
        in_progress = data / "InProgress"
        os.rmdir(in_progress)
        in_progress.write_bytes(b"in the way")
        conn.sendall(frame.replace(b"hello", b"waits") + ENQ)
        assert logged(service, "[201] Unable to create file, output waits ["), service.log()
        assert recv_until(conn, lambda got: ACK in got, timeout=1.0) == b""
        in_progress.unlink()
        assert recv_until(conn, lambda got: got.count(ACK) == 2) == ACK + ACK
        host.wait_record("received", "waits", "B")
    finally:
        conn.close()
    assert service.stop() == 0
