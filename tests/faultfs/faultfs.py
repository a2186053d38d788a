"""Drives pavok_faultfs, the fault file system of the tests (README.md).

    fs = FaultFs(backing, mountpoint)
    fs.start()            # mounted and answering once it returns
    fs.full(); fs.normal(); fs.readonly(); fs.cut()
    fs.stop()             # unmounted, the program ended

or `with FaultFs(backing, mountpoint) as fs: ...`.  Every command has taken
effect when its call returns.  From bash:

    python3 tests/faultfs/faultfs.py CONTROL_SOCKET full

The program is build/linux/tests/faultfs/pavok_faultfs (PAVOK_LINUX_BUILD
names another build folder, PAVOK_FAULTFS another program)."""

import os
import shutil
import socket
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("PAVOK_LINUX_BUILD", ROOT / "build" / "linux"))
PROGRAM = Path(os.environ.get("PAVOK_FAULTFS") or BUILD / "tests" / "faultfs" / "pavok_faultfs")


class FaultFsError(Exception):
    pass


def sync_folder(path):
    """fsync of a folder: its entries as they are now survive a cut."""
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def write_durably(path, data):
    """Writes a file through the mount so that a cut keeps it: the file's
    bytes and its folder entry are synced.  (Files put into the backing
    folder before the mount starts are durable already.)"""
    path = Path(path)
    with open(path, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    sync_folder(path.parent)


def unusable_reason():
    """Why no fault file system can be mounted here, or None."""
    if not sys.platform.startswith("linux"):
        return "the fault file system needs Linux"
    if not PROGRAM.exists():
        return f"{PROGRAM} is not built (it needs libfuse3-dev: scripts/install-deps.sh)"
    if not shutil.which("fusermount3"):
        return "fusermount3 is not installed (Debian's fuse3: scripts/install-deps.sh)"
    if os.geteuid() != 0:
        return "mounting the fault file system needs root"
    try:
        os.close(os.open("/dev/fuse", os.O_RDWR))
    except OSError as error:
        return f"/dev/fuse is unusable here: {error}"
    return None


def send(control, command, timeout=60.0):
    """Sends one command and answers what follows "ok" in the reply (the
    mode in force); raises FaultFsError when the program refuses it."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
        connection.settimeout(timeout)
        connection.connect(str(control))
        connection.sendall(command.encode() + b"\n")
        reply = b""
        while not reply.endswith(b"\n"):
            chunk = connection.recv(4096)
            if not chunk:
                break
            reply += chunk
    text = reply.decode(errors="replace").strip()
    if text != "ok" and not text.startswith("ok "):
        raise FaultFsError(f"{command}: {text or 'no answer'}")
    return text[3:]


class FaultFs:
    """One mount of the fault file system.  The control socket and the
    program's standard error (log) sit beside the mount point."""

    def __init__(self, backing, mountpoint, control=None):
        self.backing = Path(backing)
        self.mountpoint = Path(mountpoint)
        self.control = Path(control or self.mountpoint.with_name(self.mountpoint.name + ".sock"))
        self.log = self.mountpoint.with_name(self.mountpoint.name + ".log")
        self.process = None

    def start(self, timeout=10.0):
        self.backing.mkdir(parents=True, exist_ok=True)
        self.mountpoint.mkdir(parents=True, exist_ok=True)
        with open(self.log, "ab") as log:
            self.process = subprocess.Popen(
                [str(PROGRAM), str(self.backing), str(self.mountpoint), str(self.control)],
                stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.status()
                return self
            except (OSError, FaultFsError):
                pass
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise FaultFsError(f"pavok_faultfs did not come up: {self.log.read_text()}")
            time.sleep(0.02)

    def command(self, command):
        return send(self.control, command)

    def status(self):
        """The mode in force: "normal", "full" or "readonly"."""
        return self.command("status")

    def full(self):
        """Changes that need room fail with ENOSPC from now on."""
        self.command("full")

    def readonly(self):
        """Every change fails with EROFS from now on."""
        self.command("readonly")

    def normal(self):
        self.command("normal")

    def cut(self):
        """The power cut: everything not made durable is dropped.  Stop the
        programs that use the mount first (SIGKILL and wait for the end)."""
        self.command("cut")

    def stop(self, timeout=10.0):
        """Unmounts and waits for the program to end."""
        if self.process is None:
            return
        if self.process.poll() is None:
            for lazy in ([], ["-z"]):
                result = subprocess.run(["fusermount3", "-u", *lazy, str(self.mountpoint)],
                                        capture_output=True, timeout=timeout)
                if result.returncode == 0:
                    break
            try:
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout)
        elif os.path.ismount(self.mountpoint):
            subprocess.run(["fusermount3", "-u", "-z", str(self.mountpoint)],
                           capture_output=True, timeout=timeout)
        self.process = None

    def __enter__(self):
        return self.start() if self.process is None else self

    def __exit__(self, *exc):
        self.stop()


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: faultfs.py CONTROL_SOCKET full|normal|readonly|cut|status")
    try:
        print(send(sys.argv[1], sys.argv[2]))
    except (OSError, FaultFsError) as error:
        sys.exit(f"faultfs: {error}")
