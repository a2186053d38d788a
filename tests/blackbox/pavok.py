"""Helpers for black-box tests of the built Linux service program."""

import os
import select
import shutil
import signal
import subprocess
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
DIST = ROOT / "dist" / "linux"
# PAVOK_SERVICE names another build of the service program to test.
SERVICE = Path(os.environ.get("PAVOK_SERVICE") or DIST / "pavok-interface")


def wait_for(predicate, timeout=10.0, interval=0.01):
    """Polls predicate until it answers truthy or timeout seconds pass."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            return value
        time.sleep(interval)


class Service:
    """The service program copied into a scratch folder and run from there,
    so that its settings, data and log folders are all inside it.  Its
    settings file lets serial channels open pseudo-terminals, as the tests'
    serial lines are."""

    SETTINGS = b"[GLOBAL]\r\nExtraSerialPorts=/dev/pts/*\r\n"

    def __init__(self, home: Path):
        self.home = home
        self.program = home / "pavok-interface"
        if not self.program.exists():
            shutil.copy2(SERVICE, self.program)
        if not self.settings_file.exists():
            self.settings_file.write_bytes(self.SETTINGS)
        self.process = None
        self.stop_seconds = None

    @property
    def settings_file(self) -> Path:
        return self.home / "Pavok-Interface.ini"

    def use_data_folder(self, data: Path, sync=True):
        """Settings that put the data folder at `data` (say on the fault file
        system), with SyncWrites=0 when `sync` is false."""
        text = f"[GLOBAL]\r\nDataFolder={data}\r\n" + ("" if sync else "SyncWrites=0\r\n")
        self.settings_file.write_bytes(text.encode())

    @property
    def data(self) -> Path:
        return self.home / "Interface"

    @property
    def log_file(self) -> Path:
        return self.home / "Log" / "Pavok-Interface-Log.txt"

    @property
    def console_file(self) -> Path:
        """Where the program's standard error goes: a file, so that the copy
        of the log lines never fills a pipe that nobody reads."""
        return self.home / "console.txt"

    def start(self, *args, env=None):
        with open(self.console_file, "ab") as console:
            self.process = subprocess.Popen([str(self.program), *args], cwd=self.home,
                                            env=env or os.environ.copy(),
                                            stdout=subprocess.PIPE, stderr=console)
        return self.process

    def console(self) -> str:
        try:
            return self.console_file.read_bytes().decode("latin-1")
        except FileNotFoundError:
            return ""

    def started(self, timeout=10.0):
        """Waits until the start-up is complete (the channel registry has run)."""
        return wait_for(lambda: "] Channels to restore: " in self.log(), timeout)

    def signals_blocked(self):
        """True once the program has blocked SIGTERM and SIGINT (before that a
        signal would end it the default way, as it would any process).  The
        program blocks them before it starts its service thread, so a second
        thread shows that they are blocked."""
        try:
            status = Path(f"/proc/{self.process.pid}/status").read_text()
        except OSError:
            return False
        for line in status.splitlines():
            if line.startswith("Threads:"):
                return int(line.split()[1]) >= 2
        return False

    def stop(self, sig=signal.SIGTERM, timeout=20.0):
        if self.process is None:
            return None
        wait_for(self.signals_blocked, 5.0)
        self.stop_seconds = None
        exited = os.pidfd_open(self.process.pid)
        try:
            self.process.send_signal(sig)
            sent = time.monotonic()
            # Seconds from the signal to the end of the process, measured on
            # a descriptor that becomes readable when the process ends.
            if select.select([exited], [], [], timeout)[0]:
                self.stop_seconds = time.monotonic() - sent
        finally:
            os.close(exited)
        try:
            code = self.process.wait(0.1 if self.stop_seconds is None else timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise
        self.process = None
        return code

    def log(self) -> str:
        try:
            return self.log_file.read_bytes().decode("latin-1")
        except FileNotFoundError:
            return ""

    def log_lines(self):
        """Log lines without their time stamps: '[000] START [...]'."""
        return [line[20:] for line in self.log().split("\r\n") if len(line) > 20]

    def proc_status(self, key):
        """A figure of /proc/<pid>/status ('Threads', 'VmRSS' in kB)."""
        status = Path(f"/proc/{self.process.pid}/status").read_text()
        for line in status.splitlines():
            if line.startswith(key + ":"):
                return int(line.split()[1])
        raise KeyError(key)

    def threads(self):
        return self.proc_status("Threads")

    def rss_kb(self):
        return self.proc_status("VmRSS")

    def fds(self):
        """The open file descriptors, as the names they point to."""
        folder = Path(f"/proc/{self.process.pid}/fd")
        names = []
        for fd in folder.iterdir():
            try:
                names.append(os.readlink(fd))
            except OSError:
                pass
        return sorted(names)

    def kill(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.process = None


def record(number, channel, action, payload=b"", options="", date="", time_=""):
    """One input command record: the 100-column header and the payload."""
    if isinstance(payload, str):
        payload = payload.encode("latin-1")
    header = (f"{number:<10}{date:<10}{time_:<10}{channel:<10}{action:<10}"
              f"{len(payload):<10}{options:<10}{'':30}")
    assert len(header) == 100, header
    return header.encode("latin-1") + payload


_input_counter = [0]


def write_input(data_folder: Path, records, name=None):
    """Publishes an input file the way a careful host application does:
    written under another name, then renamed to out*.txt."""
    _input_counter[0] += 1
    name = name or f"out{time.time_ns():020d}{_input_counter[0]:04d}.txt"
    temp = data_folder / (name + ".part")
    temp.write_bytes(b"".join(r + b"\r\n" for r in records))
    os.rename(temp, data_folder / name)
    return data_folder / name


class Output:
    """One output record, parsed from its file."""

    def __init__(self, path: Path):
        self.path = path
        data = path.read_bytes()
        assert data.endswith(b"\r\n"), data
        data = data[:-2]
        header = data[:100].decode("latin-1")
        self.header = header
        self.number = int(header[0:10])
        self.date = header[10:20].strip()
        self.time = header[20:30].strip()
        self.channel = header[30:40].strip()
        self.action = header[40:50].strip()
        self.length = int(header[50:60])
        self.payload = data[100:]
        assert len(self.payload) == self.length, (path, header)

    def text(self):
        return self.payload.decode("latin-1")

    def __repr__(self):
        return f"<{self.number} {self.channel} {self.action} {self.payload!r}>"


def outputs(data_folder: Path):
    """The output records in the data folder, in file number order."""
    return [Output(p) for p in sorted(data_folder.glob("in*.txt"))]


class Collector:
    """Collects output records as a host application would: reads and
    removes every published output file."""

    def __init__(self, data_folder: Path, keep=()):
        self.data = data_folder
        self.records = []
        # Names of files that are not the service's, left where they are.
        self.keep = set(keep)

    def poll(self):
        for path in sorted(self.data.glob("in*.txt")):
            if path.name in self.keep:
                continue
            try:
                self.records.append(Output(path))
                path.unlink()
            except FileNotFoundError:
                pass
        return self.records

    def wait(self, predicate, timeout=10.0):
        """Waits until predicate(records) is truthy; returns the records."""
        wait_for(lambda: predicate(self.poll()), timeout)
        return self.records

    def find(self, action=None, text=None, channel=None):
        return [r for r in self.poll()
                if (action is None or r.action == action)
                and (text is None or r.text() == text)
                and (channel is None or r.channel == channel)]

    def wait_record(self, action, text=None, channel=None, timeout=10.0):
        found = wait_for(lambda: self.find(action, text, channel), timeout)
        assert found, f"no {action} {text!r} on {channel}; have {self.records}"
        return found[0]


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]
