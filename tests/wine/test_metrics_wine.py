"""The Windows build keeps the same metrics file as the Linux one, for the
textfile collector of the Windows exporter."""

import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "blackbox"))

from pavok import Collector, record, write_input  # noqa: E402
from peers import ListeningPeer  # noqa: E402
from wine_support import DIST_WINDOWS, SERVICE_NAME, poll_until  # noqa: E402

PAVOKCTL_EXE = DIST_WINDOWS / "pavokctl.exe"

parser = pytest.importorskip(
    "prometheus_client.parser", reason="python3-prometheus-client is not installed")


def figures(path):
    try:
        text = path.read_text(encoding="utf-8")
    except FileNotFoundError:
        return {}
    return {(s.name, tuple(sorted(s.labels.items()))): s.value
            for family in parser.text_string_to_metric_families(text) for s in family.samples}


def channels(wine, data):
    """pavokctl channels on the data folder, run under Wine."""
    return wine.wine(str(PAVOKCTL_EXE), "--data", wine.windows_path(data), "channels")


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

        # pavokctl tells the running service (it holds the data folder's
        # lock) from a stopped one; its look leaves the service undisturbed.
        shown = channels(wine, data)
        assert shown.returncode == 0 and "CHANNEL" in shown.stdout, shown.stdout + shown.stderr
        assert "\x1b" not in shown.stdout

        assert wine.sc("stop", SERVICE_NAME).returncode == 0
        assert wine.wait_service_state("STOPPED")
        assert wine.service_exit_codes() == (0, 0)
        assert not metrics.exists()
        stopped = channels(wine, data)
        assert stopped.returncode == 3 and "is not running" in stopped.stderr, stopped.stderr
    finally:
        peer.close()
