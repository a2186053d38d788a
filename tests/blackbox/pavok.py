"""Helpers for black-box tests of the built Linux service program."""

import os
import shutil
import signal
import subprocess
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
DIST = ROOT / "dist" / "linux"
SERVICE = DIST / "pavok-interface"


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
    so that its settings, data and log folders are all inside it."""

    def __init__(self, home: Path):
        self.home = home
        self.program = home / "pavok-interface"
        if not self.program.exists():
            shutil.copy2(SERVICE, self.program)
        self.process = None

    @property
    def data(self) -> Path:
        return self.home / "Interface"

    @property
    def log_file(self) -> Path:
        return self.home / "Log" / "Pavok-Interface-Log.txt"

    def start(self, *args, env=None):
        self.process = subprocess.Popen([str(self.program), *args], cwd=self.home,
                                        env=env or os.environ.copy(),
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        return self.process

    def started(self, timeout=10.0):
        """Waits until the start-up is complete (the channel registry has run)."""
        return wait_for(lambda: "START [" in self.log(), timeout)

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
        self.process.send_signal(sig)
        try:
            code = self.process.wait(timeout)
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

    def kill(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.process = None
