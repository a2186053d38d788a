"""The Linux service program as a black box: start, folders, log, stop."""

import re
import signal
import subprocess

import pytest

from pavok import wait_for

STAMP = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[\d{3}\] ")


# SIGHUP (the terminal closed) and SIGQUIT stop the service as SIGTERM does.
@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT])
def test_start_and_stop(service, sig):
    service.settings_file.unlink()  # the defaults
    service.start()
    assert service.started(), service.log()
    for folder in ("Interface", "Interface/Config", "Interface/InProgress", "Interface/Archive", "Log"):
        assert (service.home / folder).is_dir(), folder
    assert service.stop(sig) == 0
    lines = service.log_lines()
    home = str(service.home) + "/"
    assert lines[:5] == [
        "[000] START [Pavok-Interface 2.1.0 (build 1)]",
        f"[000] Initialization file: {home}Pavok-Interface.ini",
        "[000] WARNING: initialization file not found or error, using default values",
        f"[000] DataFolder: {home}Interface",
        f"[000] LOGFolder: {home}Log",
    ]
    assert lines[-2:] == ["[000] SERVICE CONTROL STOP", "[000] STOP"]
    for line in service.log().split("\r\n")[:-1]:
        assert STAMP.match(line), line
    assert service.log().endswith("\r\n")


def test_settings_file_names_folders_and_second_run_adds_empty_line(service):
    data = service.home / "elsewhere" / "data"
    (service.home / "Pavok-Interface.ini").write_bytes(
        b"[GLOBAL]\r\nDataFolder=  " + str(data).encode() + b"  \r\nLOGFolder=" +
        str(service.home / "logs").encode() + b"\r\n")
    for run in range(2):
        service.start()
        log_file = service.home / "logs" / "Pavok-Interface-Log.txt"
        assert wait_for(lambda: log_file.exists() and log_file.read_bytes().count(b"START [") == run + 1)
        assert service.stop() == 0
    text = log_file.read_bytes().decode()
    runs = text.split("\r\n\r\n")
    assert len(runs) == 2, text
    assert f"[000] DataFolder: {data}\r\n" in runs[1]
    assert "WARNING" not in text
    assert (data / "Config").is_dir() and (data / "Archive").is_dir()


def test_stop_during_start_up_still_tears_down(service):
    # The signal arrives while the service is still in its start-up pause:
    # the stop is logged once the log exists, then the run ends cleanly.
    service.start()
    assert service.stop() == 0
    lines = service.log_lines()
    assert lines[0].startswith("[000] START [")
    assert lines.count("[000] SERVICE CONTROL STOP") == 1
    assert lines.index("[000] SERVICE CONTROL STOP") > lines.index("[000] LOGFolder: " + str(service.home) + "/Log")
    assert lines[-1] == "[000] STOP"


def test_home_option_names_the_folder(service, tmp_path):
    other = tmp_path / "home"
    other.mkdir()
    service.start("--home", str(other))
    assert wait_for(lambda: (other / "Log" / "Pavok-Interface-Log.txt").exists())
    assert service.stop() == 0
    assert (other / "Interface" / "Config").is_dir()
    assert not (service.home / "Interface").exists()


@pytest.mark.parametrize("home_option", ["absolute", "relative"])
def test_relative_folders_belong_to_the_home_folder(service, home_option):
    # The program runs in service.home; the home folder is a folder below it.
    home = service.home / "home"
    home.mkdir()
    (home / "Pavok-Interface.ini").write_bytes(
        b"[GLOBAL]\r\nDataFolder=Exchange\r\nLOGFolder=../Logs/\r\n")
    service.start("--home", str(home) if home_option == "absolute" else "home")
    log_file = service.home / "Logs" / "Pavok-Interface-Log.txt"
    assert wait_for(lambda: log_file.exists() and b"LOGFolder" in log_file.read_bytes())
    assert service.stop() == 0
    lines = [line[20:] for line in log_file.read_bytes().decode().split("\r\n")]
    assert lines[1:4] == [
        f"[000] Initialization file: {home}/Pavok-Interface.ini",
        f"[000] DataFolder: {home}/Exchange",
        f"[000] LOGFolder: {service.home}/Logs",
    ]
    assert (home / "Exchange" / "Config").is_dir()
    assert not (service.home / "Exchange").exists()


def test_a_second_service_on_the_same_data_folder_stands_back(service, tmp_path):
    service.start()
    assert service.started(), service.log()
    data = service.home / "Interface"
    # The second touches no file of the data folder: none appears, none
    # changes (the live figures file is the first service's to rewrite).
    files = lambda: {p: p.read_bytes() for p in data.rglob("*")
                     if p.is_file() and p.suffix != ".prom"}
    # The journal is written anew just after the channels are restored.
    assert wait_for(lambda: (data / "Config" / "Pavok-Interface.journal").exists(), 10)
    before = files()
    second = subprocess.run([str(service.program), "--home", str(service.home), "--quiet"],
                            capture_output=True, timeout=20)
    assert second.returncode == 2
    assert f"[210] Data folder in use by another service [{data}/]" in service.log()
    # Its one line joins the running service's run: no empty line that
    # would start a run of its own, and no START.
    assert "\r\n\r\n" not in service.log()
    assert service.log().count("] START [") == 1
    assert files() == before
    # The first runs on undisturbed and stops as always.
    assert service.process.poll() is None
    assert service.stop(signal.SIGTERM) == 0
    assert service.log_lines()[-1] == "[000] STOP"
