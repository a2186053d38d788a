"""One service per data folder on the Windows build: the same program
registered a second time, under another service name, finds the folder taken,
says so, stops with a code of its own and leaves every file alone."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "blackbox"))

from pavok import Collector, record, write_input  # noqa: E402
from peers import ListeningPeer  # noqa: E402
from wine_support import SERVICE_NAME, log_texts, poll_until, read_log  # noqa: E402

SECOND_NAME = SERVICE_NAME + "-Second"
ERROR_SERVICE_SPECIFIC_ERROR = 1066
EXIT_FOLDER_IN_USE = 2


def files_of(folder):
    """Every file below the folder with its bytes, but the metrics file,
    which the running service rewrites as it likes."""
    return {path: path.read_bytes() for path in folder.rglob("*")
            if path.is_file() and path.suffix != ".prom"}


def test_a_second_service_on_the_same_data_folder_stands_back(wine, clean_service, service_exe):
    peer = ListeningPeer()
    try:
        data, log = wine.run_service_in_fresh_folder(service_exe, "pavok-second")
        program = wine.windows_path(data.parent / service_exe.name)
        first = wine.processes(program)
        assert len(first) == 1, first
        host = Collector(data)
        write_input(data, [
            record(1, "CLIENT", "config", f"type=tcp client|address=127.0.0.1|port={peer.port}")])
        host.wait_record("report", "Connected", "CLIENT", timeout=30)
        # An output file the host has not taken yet and the channel list:
        # files that a second service would read, move or rewrite.
        write_input(data, [record(2, "CLIENT", "status")])
        assert poll_until(lambda: list(data.glob("in*.txt")), 30)
        before = files_of(data)

        wine.create_service(program, SECOND_NAME)
        assert wine.sc("start", SECOND_NAME).returncode == 0
        assert wine.wait_service_state("STOPPED", SECOND_NAME), wine.service_state(SECOND_NAME)
        assert wine.service_exit_codes(SECOND_NAME) == (ERROR_SERVICE_SPECIFIC_ERROR,
                                                        EXIT_FOLDER_IN_USE)
        in_use = (210, f"Data folder in use by another service [{wine.windows_path(data)}\\]")
        assert in_use in read_log(log)
        assert sum(text.startswith("START [") for text in log_texts(log)) == 1
        # Its line joins the first service's run: no empty line starts a run.
        assert b"\r\n\r\n" not in log.read_bytes()
        assert poll_until(lambda: wine.processes(program) == first, 30), wine.processes(program)
        assert files_of(data) == before

        # The first runs on undisturbed.
        assert wine.service_state() == "RUNNING"
        write_input(data, [record(3, "CLIENT", "transmit", "still here", "cr/lf")])
        assert poll_until(lambda: peer.data() == b"still here\r\n", 30), peer.data()
        assert wine.sc("stop", SERVICE_NAME).returncode == 0
        assert wine.wait_service_state("STOPPED")
        assert wine.service_exit_codes() == (0, 0)
        assert log_texts(log)[-1] == "STOP"
    finally:
        peer.close()
        wine.remove_service(SECOND_NAME)
