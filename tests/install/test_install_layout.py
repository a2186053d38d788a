"""The Linux installation: `cmake --install` into a staging folder lays out
the daemon, its settings, data and log folders, a systemd unit that runs it
as its own user, the files that make that user and the folders, and the
installed daemon keeps the unit's contract (READY=1 on the notify socket,
stop by SIGTERM).

Uses the Linux build in build/linux (scripts/build.sh linux), or the build
folder named by PAVOK_LINUX_BUILD."""

import os
import shutil
import signal
import socket
import subprocess
import time
from pathlib import Path

import pytest

REPO_ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("PAVOK_LINUX_BUILD", REPO_ROOT / "build" / "linux"))

UNIT = "lib/systemd/system/pavok-interface.service"
LOGROTATE = "etc/logrotate.d/pavok-interface"
INI = "etc/pavok-interface/Pavok-Interface.ini"
DAEMON = "usr/sbin/pavok-interface"
SYSUSERS = "usr/lib/sysusers.d/pavok-interface.conf"
TMPFILES = "usr/lib/tmpfiles.d/pavok-interface.conf"


def install(destdir):
    subprocess.run(["cmake", "--install", str(BUILD), "--prefix", "/usr"],
                   env=dict(os.environ, DESTDIR=str(destdir)), check=True,
                   capture_output=True, timeout=120)


@pytest.fixture(scope="module")
def staged(tmp_path_factory):
    script = BUILD / "cmake_install.cmake"
    if not script.is_file():
        pytest.skip(f"no Linux build in {BUILD}: run scripts/build.sh linux")
    if "pavok-interface.service" not in script.read_text():
        pytest.skip(f"{BUILD} was configured without the install rules: rerun scripts/build.sh linux")
    destdir = tmp_path_factory.mktemp("stage")
    install(destdir)
    return destdir


def unit_settings(path):
    settings = {}
    for line in Path(path).read_text().splitlines():
        if "=" in line and not line.startswith("#"):
            key, value = line.split("=", 1)
            settings[key] = value
    return settings


def test_layout(staged):
    assert os.access(staged / DAEMON, os.X_OK)
    assert (staged / "var/lib/pavok-interface").is_dir()
    assert (staged / "var/log/pavok-interface").is_dir()
    assert (staged / INI).read_text().splitlines() == [
        "[GLOBAL]",
        "DataFolder=/var/lib/pavok-interface",
        "LOGFolder=/var/log/pavok-interface",
    ]
    unit = unit_settings(staged / UNIT)
    assert unit["Type"] == "notify"
    assert unit["ExecStart"] == "/usr/sbin/pavok-interface --home /etc/pavok-interface"
    assert unit["Restart"] == "on-failure"
    assert unit["KillSignal"] == "SIGTERM"
    assert unit["WantedBy"] == "multi-user.target"


def test_unit_runs_the_daemon_as_its_own_user_confined(staged):
    unit = unit_settings(staged / UNIT)
    assert unit["User"] == "pavok" and unit["Group"] == "pavok"
    assert unit["SupplementaryGroups"] == "dialout"
    assert unit["NoNewPrivileges"] == "yes"
    assert unit["ProtectSystem"] == "strict"
    assert unit["ReadWritePaths"].split() == ["/var/lib/pavok-interface", "/var/log/pavok-interface"]
    assert unit["ProtectHome"] == "yes"
    assert unit["PrivateTmp"] == "yes"
    # Output files stay writable for the group that shares the data folder.
    assert unit["UMask"] == "0002"


def passwd_entries(path):
    return {line.split(":")[0]: line.split(":") for line in Path(path).read_text().splitlines()}


@pytest.mark.skipif(shutil.which("systemd-sysusers") is None or shutil.which("systemd-tmpfiles") is None,
                    reason="no systemd-sysusers or systemd-tmpfiles")
def test_the_user_and_folders_the_package_makes(staged, tmp_path):
    """What the package's postinst runs, into a root of the test's own:
    the system user pavok (no login, in dialout) and the folders it owns."""
    root = tmp_path / "root"
    (root / "etc").mkdir(parents=True)
    for conf, tool in ((SYSUSERS, "systemd-sysusers"), (TMPFILES, "systemd-tmpfiles")):
        (root / Path(conf).parent).mkdir(parents=True, exist_ok=True)
        shutil.copy(staged / conf, root / conf)
    subprocess.run(["systemd-sysusers", f"--root={root}"], check=True, capture_output=True, timeout=60)
    users = passwd_entries(root / "etc/passwd")
    groups = passwd_entries(root / "etc/group")
    user = users["pavok"]
    assert 0 < int(user[2]) < 1000, user  # a system user, never root
    assert user[3] == groups["pavok"][2]
    assert user[5] == "/var/lib/pavok-interface" and user[6] == "/usr/sbin/nologin", user
    assert "pavok" in groups["dialout"][3].split(","), groups["dialout"]

    subprocess.run(["systemd-tmpfiles", f"--root={root}", "--create", str(root / TMPFILES)],
                   check=True, capture_output=True, timeout=60)
    for folder, mode in (("var/lib/pavok-interface", 0o2775), ("var/log/pavok-interface", 0o2750)):
        st = os.stat(root / folder)
        assert (st.st_uid, st.st_gid) == (int(user[2]), int(user[3])), folder
        assert st.st_mode & 0o7777 == mode, (folder, oct(st.st_mode))


@pytest.mark.skipif(shutil.which("dpkg-deb") is None, reason="no dpkg-deb")
def test_debian_package_makes_the_user_before_it_starts_the_service(tmp_path):
    if not (BUILD / "CPackConfig.cmake").is_file():
        pytest.skip(f"no Linux build in {BUILD}")
    subprocess.run(["cpack", "--config", str(BUILD / "CPackConfig.cmake"), "-B", str(tmp_path)],
                   check=True, capture_output=True, timeout=600)
    package = next(tmp_path.glob("*.deb"))
    contents = subprocess.run(["dpkg-deb", "-c", str(package)], check=True, capture_output=True,
                              text=True, timeout=60).stdout
    assert "./" + SYSUSERS in contents and "./" + TMPFILES in contents, contents
    subprocess.run(["dpkg-deb", "-e", str(package), str(tmp_path / "control")], check=True,
                   timeout=60)
    postinst = (tmp_path / "control" / "postinst").read_text()
    made = postinst.index("systemd-sysusers pavok-interface.conf")
    assert postinst.index("systemd-tmpfiles --create pavok-interface.conf") > made
    assert postinst.index("systemctl restart pavok-interface.service") > made
    assert "@" not in postinst, postinst


def test_install_again_keeps_edited_settings(staged):
    edited = "[GLOBAL]\nDataFolder=/srv/exchange\nLOGFolder=/var/log/pavok-interface\n"
    (staged / INI).write_text(edited)
    install(staged)
    assert (staged / INI).read_text() == edited


@pytest.mark.skipif(shutil.which("systemd-analyze") is None, reason="no systemd-analyze")
def test_unit_passes_systemd_verify(staged, tmp_path):
    # The unit as installed, but naming the daemon in the staging folder.
    text = (staged / UNIT).read_text().replace("/usr/sbin/pavok-interface",
                                               str(staged / DAEMON))
    unit = tmp_path / "pavok-interface.service"
    unit.write_text(text)
    result = subprocess.run(["systemd-analyze", "verify", str(unit)], capture_output=True,
                            text=True, timeout=60)
    assert result.returncode == 0 and result.stderr == "", result.stderr


def test_daemon_tells_ready_and_stops_on_sigterm(staged, tmp_path):
    home = tmp_path / "etc"
    home.mkdir()
    (home / "Pavok-Interface.ini").write_text(
        f"[GLOBAL]\nDataFolder={tmp_path}/lib\nLOGFolder={tmp_path}/log\n")
    notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    notify.bind(str(tmp_path / "notify"))
    notify.settimeout(20)
    daemon = subprocess.Popen([str(staged / DAEMON), "--home", str(home)],
                              env=dict(os.environ, NOTIFY_SOCKET=str(tmp_path / "notify")))
    try:
        assert notify.recv(256) == b"READY=1"
        log = (tmp_path / "log" / "Pavok-Interface-Log.txt").read_text()
        assert "] START [Pavok-Interface " in log
        assert (tmp_path / "lib" / "Config").is_dir()
        daemon.send_signal(signal.SIGTERM)
        assert daemon.wait(timeout=30) == 0
        lines = (tmp_path / "log" / "Pavok-Interface-Log.txt").read_text().splitlines()
        assert lines[-2].endswith("[000] SERVICE CONTROL STOP")
        assert lines[-1].endswith("[000] STOP")
    finally:
        if daemon.poll() is None:
            daemon.kill()
            daemon.wait()
        notify.close()


@pytest.mark.skipif(shutil.which("logrotate") is None, reason="logrotate is not installed")
def test_logrotate_configuration_rotates_the_log(staged, tmp_path):
    text = (staged / LOGROTATE).read_text()
    assert text.startswith("# ") and "/var/log/pavok-interface/Pavok-Interface-Log.txt {" in text
    # The configuration as installed, pointed at a log of the test's own.
    log = tmp_path / "Pavok-Interface-Log.txt"
    log.write_text("2026/01/01 00:00:00 [000] STOP\r\n")
    config = tmp_path / "pavok-interface"
    config.write_text(text.replace("/var/log/pavok-interface", str(tmp_path)))

    def dry_run(*options):
        result = subprocess.run(["logrotate", "-d", *options, "-s", str(tmp_path / "state"),
                                 str(config)], capture_output=True, text=True, timeout=60)
        output = result.stdout + result.stderr
        assert result.returncode == 0 and "error" not in output.lower(), output
        return output
    assert f"rotating pattern: {log}  weekly (4 rotations)" in dry_run()
    # Were it due: renamed (the daemon needs no signal) and compressed.
    forced = dry_run("-f")
    assert f"renaming {log} to {log}.1\n" in forced and "compressing log with" in forced, forced


def journal_available():
    return (Path("/run/systemd/system").is_dir() and shutil.which("systemd-run") is not None
            and shutil.which("journalctl") is not None)


@pytest.mark.skipif(not journal_available(),
                    reason="systemd is not running here, so there is no journal to look at")
def test_log_lines_reach_the_journal(staged, tmp_path):
    home = tmp_path / "etc"
    home.mkdir()
    (home / "Pavok-Interface.ini").write_text(
        f"[GLOBAL]\nDataFolder={tmp_path}/lib\nLOGFolder={tmp_path}/log\n")
    unit = f"pavok-journal-test-{os.getpid()}"
    subprocess.run(["systemd-run", "--unit", unit, "--collect", "--property=Type=notify",
                    str(staged / DAEMON), "--home", str(home)],
                   check=True, capture_output=True, timeout=60)
    try:
        log = tmp_path / "log" / "Pavok-Interface-Log.txt"
        start = [line for line in log.read_text().splitlines() if "] START [" in line]
        assert start
        journal = ""
        deadline = time.monotonic() + 20
        while start[0] not in journal and time.monotonic() < deadline:
            journal = subprocess.run(["journalctl", "-u", unit, "-o", "cat", "--no-pager"],
                                     capture_output=True, text=True, timeout=30).stdout
            time.sleep(0.1)
        assert start[0] in journal, journal
    finally:
        subprocess.run(["systemctl", "stop", unit], capture_output=True, timeout=60)
