"""The Windows build keeps the same metrics file as the Linux one, for the
textfile collector of the Windows exporter."""

import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "blackbox"))

from pavok import Collector, record, write_input  # noqa: E402
from peers import ListeningPeer  # noqa: E402
from wine_support import SERVICE_NAME, poll_until  # noqa: E402

parser = pytest.importorskip(
    "prometheus_client.parser", reason="python3-prometheus-client is not installed")


def figures(path):
    try:
        text = path.read_text(encoding="utf-8")
    except FileNotFoundError:
        return {}
    return {(s.name, tuple(sorted(s.labels.items()))): s.value
            for family in parser.text_string_to_metric_families(text) for s in family.samples}


def test_service_writes_the_metrics_file(wine, clean_service, service_exe):
    peer = ListeningPeer()
    try:
        data, _ = wine.run_service_in_fresh_folder(service_exe, "pavok-metrics")
        metrics = data / "Config" / "metrics.prom"
        host = Collector(data)
        name = 'W"1\\'
        write_input(data, [
            record(1, name, "config", f"type=tcp client|address=127.0.0.1|port={peer.port}")])
        host.wait_record("report", "Connected", name, timeout=30)
        write_input(data, [record(2, name, "transmit", "hello", "cr/lf")])
        assert poll_until(lambda: peer.data() == b"hello\r\n", 30), peer.data()

        labels = (("channel", name), ("kind", "tcp client"))
        expected = {
            ("pavok_channel_up", labels): 1,
            ("pavok_channel_transmits_total", labels): 1,
            ("pavok_channel_written_bytes_total", labels): 7,
            ("pavok_input_records_read_total", ()): 2,
            ("pavok_channel_info", labels + (("peer", f"127.0.0.1:{peer.port}"),)): 1,
        }
        seen = {}

        def matches():
            seen.clear()
            seen.update(figures(metrics))
            return all(seen.get(key) == value for key, value in expected.items())
        assert poll_until(matches, 30), seen
        assert not list((data / "Config").glob("*.new"))

        assert wine.sc("stop", SERVICE_NAME).returncode == 0
        assert wine.wait_service_state("STOPPED")
        assert not metrics.exists()
    finally:
        peer.close()
