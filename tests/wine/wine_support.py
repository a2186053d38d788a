"""Helpers for tests that run the Windows programs under Wine.

A test session gets one fresh Wine prefix inside the build folder (see
conftest.py).  Everything here waits by bounded polls, never by fixed sleeps.
"""

import os
import re
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

REPO_ROOT = Path(__file__).resolve().parents[2]
BUILD_DIR = REPO_ROOT / "build"
DIST_WINDOWS = REPO_ROOT / "dist" / "windows"
SERVICE_EXE = DIST_WINDOWS / "Pavok-Interface.exe"
INSTALLER_EXE = DIST_WINDOWS / "PavokInterfaceInstaller.exe"
ARTEFACTS_DIR = BUILD_DIR / "wine-artefacts"

SERVICE_NAME = "Pavok-Interface"
SERVICE_KEY = "HKLM\\System\\CurrentControlSet\\Services\\" + SERVICE_NAME
LOG_FILE_NAME = "Pavok-Interface-Log.txt"

# A command of Wine's own (sc, reg, a silent installer run) takes about a
# second; anything that takes this long has hung.
COMMAND_TIMEOUT = 60


def project_version():
    """The four numbers of the project version in the top CMakeLists.txt."""
    text = (REPO_ROOT / "CMakeLists.txt").read_text()
    match = re.search(r"project\(\s*\S+\s+VERSION\s+(\d+)\.(\d+)\.(\d+)\.(\d+)", text)
    assert match, "no project version in CMakeLists.txt"
    return tuple(int(part) for part in match.groups())


def start_line():
    major, minor, release, build = project_version()
    return f"START [Pavok-Interface {major}.{minor}.{release} (build {build})]"


def poll_until(predicate, timeout=20.0, interval=0.05):
    """Calls predicate until it returns something true or timeout seconds
    pass; returns that value, or the last false one."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


LOG_LINE = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[(\d{3})\] (.*)$")


def read_log(path):
    """The (code, text) pairs of a log file, [] while it does not exist.
    Lines that are not log lines (the empty line between runs) are left out."""
    try:
        data = Path(path).read_bytes().decode("latin-1")
    except FileNotFoundError:
        return []
    entries = []
    for line in data.split("\r\n"):
        match = LOG_LINE.match(line)
        if match:
            entries.append((int(match.group(1)), match.group(2)))
    return entries


def log_texts(path):
    return [text for _, text in read_log(path)]


def pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True


class Xvfb:
    """A virtual X display of its own, on a free display number."""

    def __init__(self, width=1024, height=768):
        self.width = width
        self.height = height
        self.process = None
        self.display = None

    def start(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
             f"{self.width}x{self.height}x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 30
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not number.strip():
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number.decode().strip()
        return self.display

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class WinePrefix:
    """A Wine prefix of the test session, and the Wine commands run in it."""

    def __init__(self, path, display=None):
        self.path = Path(path)
        self.display = display
        self.keeper = None
        self.env = dict(os.environ)
        self.env.update(WINEPREFIX=str(self.path), WINEDEBUG="-all",
                        # No Mono or Gecko installer dialogs.
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        if display:
            self.env["DISPLAY"] = display
        else:
            self.env.pop("DISPLAY", None)

    @property
    def drive_c(self):
        return self.path / "drive_c"

    # Life of the prefix -------------------------------------------------

    def create(self):
        """Makes the prefix afresh.  The wineserver that wineboot started
        must have ended before anything else runs in the prefix, or two
        service managers start and race."""
        shutil.rmtree(self.path, ignore_errors=True)
        self.path.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run(["wineboot", "-i"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300, check=True)
        self.wineserver("-w")
        # Wine draws the window frames itself, so screenshots show captions
        # even without a window manager.
        self.wine("reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed",
                  "/d", "N", "/f", check=True)

    def keep_alive(self):
        """Wine ends the services when the last ordinary Wine process exits;
        this one lives until close(): a command prompt that waits for input
        on a pipe nobody writes to."""
        self.keeper = subprocess.Popen(["wine", "cmd"], env=self.env, stdin=subprocess.PIPE,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def keeper_alive(self):
        return self.keeper is not None and self.keeper.poll() is None

    def close(self):
        if self.keeper:
            self.keeper.stdin.close()  # end of input: the prompt exits
            try:
                self.keeper.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.keeper.kill()
                self.keeper.wait()
        # Ends what is left in this prefix (services, the keeper's ping).
        self.wineserver("-k")
        self.wineserver("-w")

    def wineserver(self, *args):
        subprocess.run(["wineserver", *args], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=120)

    # Running programs -----------------------------------------------------

    def _env(self, extra):
        env = dict(self.env)
        env.update(extra or {})
        return env

    def wine(self, *args, cwd=None, timeout=COMMAND_TIMEOUT, check=False, env=None):
        """Runs a Windows program to its end; stdout and stderr as text."""
        # Output goes to files, not pipes: Wine's background processes
        # (wineserver, services.exe, explorer.exe) that a command starts
        # inherit its handles and would hold a pipe open.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            result = subprocess.run(["wine", *args], cwd=cwd, env=self._env(env),
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                    timeout=timeout)
            out.seek(0)
            err.seek(0)
            result.stdout = out.read().decode("latin-1")
            result.stderr = err.read().decode("latin-1")
        if check:
            assert result.returncode == 0, f"wine {' '.join(args)}: {result.returncode}\n" \
                                           f"{result.stdout}{result.stderr}"
        return result

    def spawn(self, *args, cwd=None, env=None, stderr=subprocess.DEVNULL):
        """Starts a Windows program in the background; the caller ends it."""
        return subprocess.Popen(["wine", *args], cwd=cwd, env=self._env(env),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=stderr)

    def windows_path(self, path):
        """The C: path of a file or folder inside the prefix's drive_c."""
        relative = Path(path).resolve().relative_to(self.drive_c.resolve())
        return "C:\\" + "\\".join(relative.parts)

    @staticmethod
    def drive_z_path(path):
        """The Z: path of any Linux file or folder (Wine's drive Z: is /)."""
        return "Z:" + str(Path(path).resolve()).replace("/", "\\")

    def fresh_folder(self, name):
        """An empty folder drive_c/<name>."""
        folder = self.drive_c / name
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        return folder

    def processes(self, windows_path):
        """Linux ids of this prefix's processes running the program at
        windows_path (compared without regard to case)."""
        wanted = windows_path.lower()
        found = []
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                argv0 = (entry / "cmdline").read_bytes().split(b"\0")[0].decode("latin-1")
                environ = (entry / "environ").read_bytes().split(b"\0")
            except OSError:
                continue
            if argv0.lower() != wanted:
                continue
            if f"WINEPREFIX={self.path}".encode() in environ:
                found.append(int(entry.name))
        return found

    # Services and registry ------------------------------------------------

    def sc(self, *args):
        return self.wine("sc", *args)

    def service_state(self, name=SERVICE_NAME):
        """"RUNNING", "STOPPED", "STOP_PENDING"...; None when there is no
        such service."""
        result = self.sc("query", name)
        match = re.search(r"STATE\s*:\s*\d+\s+(\w+)", result.stdout)
        return match.group(1) if match else None

    def wait_service_state(self, state, name=SERVICE_NAME, timeout=30.0):
        """Polls until the service is in `state` (None: gone); True if so."""
        return poll_until(lambda: self.service_state(name) == state, timeout, 0.2)

    def create_service(self, program, name=SERVICE_NAME):
        """Registers the program (a C: path) as a service started on demand."""
        result = self.sc("create", name, "binPath=", program)
        assert result.returncode == 0, f"sc create {name}: {result.stdout}"

    def start_service(self, name=SERVICE_NAME):
        """Starts the service and waits until it runs."""
        result = self.sc("start", name)
        assert result.returncode == 0, f"sc start {name}: {result.stdout}"
        assert self.wait_service_state("RUNNING", name), f"{name} does not run"

    def service_exit_codes(self, name=SERVICE_NAME):
        """(WIN32_EXIT_CODE, SERVICE_EXIT_CODE) as `sc query` shows them."""
        text = self.sc("query", name).stdout
        win32 = re.search(r"WIN32_EXIT_CODE\s*:\s*(\d+)", text)
        specific = re.search(r"SERVICE_EXIT_CODE\s*:\s*(\d+)", text)
        assert win32 and specific, text
        return int(win32.group(1)), int(specific.group(1))

    def run_service_in_fresh_folder(self, service_exe, stem, settings=None):
        """Copies the service program into a fresh folder drive_c/<stem>
        (with `settings` as its Pavok-Interface.ini when given), registers
        and starts it; answers its data folder and log file once it is up."""
        folder = self.fresh_folder(stem)
        shutil.copy(service_exe, folder)
        if settings is not None:
            (folder / "Pavok-Interface.ini").write_text(settings.replace("\n", "\r\n"))
        log = folder / "Log" / LOG_FILE_NAME
        self.create_service(self.windows_path(folder / service_exe.name))
        result = self.sc("start", SERVICE_NAME)
        # On a loaded machine Wine's service manager may stop waiting for
        # a fresh process to report in although it comes up a moment later;
        # one that never does is started once more.
        if result.returncode != 0 and not self.wait_service_state("RUNNING", timeout=30):
            result = self.sc("start", SERVICE_NAME)
            assert result.returncode == 0, f"sc start: {result.returncode} {result.stdout}"
        assert poll_until(lambda: "Channels to restore: 0" in log_texts(log), 60), \
            log_texts(log)
        return folder / "Interface", log

    def remove_service(self, name=SERVICE_NAME):
        """Stops the service if it runs and deletes it; nothing if absent."""
        state = self.service_state(name)
        if state is None:
            return
        if state != "STOPPED":
            self.sc("stop", name)
            assert self.wait_service_state("STOPPED", name), f"{name} does not stop"
        self.sc("delete", name)
        assert self.wait_service_state(None, name), f"{name} is not deleted"

    def reg_query(self, key):
        """The values under a registry key as {name: (type, data)}; None
        when the key does not exist."""
        result = self.wine("reg", "query", key)
        if result.returncode != 0:
            return None
        values = {}
        for line in result.stdout.splitlines():
            match = re.match(r"^\s{4}(\S.*?)\s{4}(REG_\w+)\s{4}(.*)$", line)
            if match:
                values[match.group(1)] = (match.group(2), match.group(3))
        return values
