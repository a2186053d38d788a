"""The whole road once on the Windows build: the service registered and
started through Wine's service control manager, an input file in, TCP client
and server channels on loopback, output files out."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "blackbox"))

from pavok import Collector, free_port, record, write_input  # noqa: E402
from peers import ListeningPeer, connect, recv_until  # noqa: E402
from wine_support import SERVICE_NAME, log_texts, poll_until  # noqa: E402


def test_road_through_tcp_channels(wine, clean_service, service_exe):
    peer = ListeningPeer()
    server_port = free_port()
    try:
        data, log = wine.run_service_in_fresh_folder(service_exe, "pavok-road")
        host = Collector(data)

        write_input(data, [
            record(1, "CLIENT", "config", f"type=tcp client|address=127.0.0.1|port={peer.port}"),
            record(2, "SERVER", "config", f"type=tcp server|port={server_port}|protocol=basic"),
        ])
        host.wait_record("report", "Connected", "CLIENT", timeout=30)
        host.wait_record("report", "Listening", "SERVER", timeout=30)

        write_input(data, [record(3, "CLIENT", "transmit", "hello", "cr/lf")])
        assert poll_until(lambda: peer.data() == b"hello\r\n", 30), peer.data()
        peer.send(b"from the peer\r\n")
        host.wait_record("received", "from the peer", "CLIENT", timeout=30)

        conn = connect(server_port, timeout=30)
        try:
            host.wait_record("report", "Connected", "SERVER", timeout=30)
            conn.sendall(b"\x02frame\x03\x00")
            assert recv_until(conn, lambda d: d == b"\x06") == b"\x06"
            host.wait_record("received", "frame", "SERVER", timeout=30)
        finally:
            conn.close()

        numbers = [r.number for r in host.poll()]
        assert numbers == list(range(1, len(numbers) + 1)), numbers
        assert (data / "Archive").is_dir() and len(list((data / "Archive").iterdir())) == 2

        assert wine.sc("stop", SERVICE_NAME).returncode == 0
        assert wine.wait_service_state("STOPPED")
        assert log_texts(log)[-1] == "STOP"
    finally:
        peer.close()


def test_stream_of_input_files_among_untaken_output_files_arrives_in_order(
        wine, clean_service, service_exe):
    peer = ListeningPeer()
    try:
        data, _ = wine.run_service_in_fresh_folder(service_exe, "pavok-stream")
        host = Collector(data)
        write_input(data, [
            record(1, "CLIENT", "config", f"type=tcp client|address=127.0.0.1|port={peer.port}")])
        host.wait_record("report", "Connected", "CLIENT", timeout=30)
        # Output files the host application has not taken.
        for i in range(5000):
            (data / f"inheld{i:06d}.txt").write_bytes(b"")
        # Files come faster than the service reads them; each is read once
        # the notification names it, in the order they came.
        sent = [f"{i:04d}".encode() for i in range(300)]
        for i, payload in enumerate(sent):
            write_input(data, [record(i + 2, "CLIENT", "transmit", payload, "cr/lf")])
        expected = b"".join(p + b"\r\n" for p in sent)
        assert poll_until(lambda: len(peer.data()) >= len(expected), 60), peer.data()[-40:]
        assert peer.data() == expected
    finally:
        peer.close()
