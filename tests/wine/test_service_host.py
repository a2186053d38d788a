"""The service program under Wine's service control manager: start-up lines
in the log, and a stop that is reported only after the teardown has
finished.  Started from a console it ends at once and writes nothing."""

import shutil

import pytest

from wine_support import (LOG_FILE_NAME, SERVICE_NAME, log_texts, pid_alive, poll_until,
                          read_log, start_line)

SERVICE_FOLDER = "pavok-service"


def test_console_start_ends_at_once_and_writes_nothing(wine, service_exe):
    folder = wine.fresh_folder("pavok-console")
    shutil.copy(service_exe, folder)
    result = wine.wine(wine.windows_path(folder / service_exe.name), cwd=folder, timeout=30)
    assert result.returncode == 0
    assert sorted(path.name for path in folder.iterdir()) == [service_exe.name]


def write_ini(path, text):
    path.write_bytes(text.replace("\n", "\r\n").encode("latin-1"))


# Settings file, then the settings lines of the log and where the data and
# log folders are, all relative to C:\.
SETTINGS_CASES = {
    "defaults": (
        None,
        ["Initialization file: C:\\pavok-service\\Pavok-Interface.ini",
         "WARNING: initialization file not found or error, using default values",
         "DataFolder: C:\\pavok-service\\Interface",
         "LOGFolder: C:\\pavok-service\\Log"],
        "pavok-service/Interface", "pavok-service/Log"),
    "settings file": (
        "[GLOBAL]\nDataFolder=C:\\pavok-data\\Exchange\nLOGFolder=C:\\pavok-data\\Logs\n",
        ["Initialization file: C:\\pavok-service\\Pavok-Interface.ini",
         "DataFolder: C:\\pavok-data\\Exchange",
         "LOGFolder: C:\\pavok-data\\Logs"],
        "pavok-data/Exchange", "pavok-data/Logs"),
    # Relative to the program's folder, not to the service's working folder
    # (the system folder).
    "relative folders": (
        "[GLOBAL]\nDataFolder=Exchange\nLOGFolder=..\\pavok-data\\Logs\n",
        ["Initialization file: C:\\pavok-service\\Pavok-Interface.ini",
         "DataFolder: C:\\pavok-service\\Exchange",
         "LOGFolder: C:\\pavok-data\\Logs"],
        "pavok-service/Exchange", "pavok-data/Logs"),
}


@pytest.mark.parametrize("case", SETTINGS_CASES)
def test_service_logs_start_and_stops_only_after_teardown(wine, clean_service, service_exe,
                                                          case):
    ini, settings_lines, data_folder, log_folder = SETTINGS_CASES[case]
    folder = wine.fresh_folder(SERVICE_FOLDER)
    shutil.rmtree(wine.drive_c / "pavok-data", ignore_errors=True)
    shutil.copy(service_exe, folder)
    if ini:
        write_ini(folder / "Pavok-Interface.ini", ini)
    program = wine.windows_path(folder / service_exe.name)
    log = wine.drive_c / log_folder / LOG_FILE_NAME

    wine.create_service(program)
    wine.start_service()
    expected_start = [start_line()] + settings_lines
    assert poll_until(lambda: log_texts(log)[:len(expected_start)] == expected_start), \
        log_texts(log)
    assert all(code == 0 for code, _ in read_log(log))
    for sub in ["", "Config", "InProgress", "Archive"]:
        assert (wine.drive_c / data_folder / sub).is_dir(), sub
    processes = wine.processes(program)
    assert len(processes) == 1, processes

    assert wine.sc("stop", SERVICE_NAME).returncode == 0
    # The manager learns of the stop only once "STOP" is in the log: a log
    # read just after STOPPED is seen must already hold it.
    seen = poll_until(lambda: (lambda state: state if state == "STOPPED" else None)(
        wine.service_state()), 30, 0.02)
    assert seen == "STOPPED"
    assert "STOP" in log_texts(log), "STOPPED reported before the teardown ended"
    # Nothing writes after the process has gone, so "STOP" must be there.
    assert poll_until(lambda: not pid_alive(processes[0]), 30), "service process stays"
    # Start-up lines of the working objects may fall between the two.
    texts = log_texts(log)
    assert texts[-1] == "STOP"
    assert texts.count("SERVICE CONTROL STOP") == 1 and texts.count("STOP") == 1
    assert texts.index("SERVICE CONTROL STOP") > len(expected_start) - 1
