"""The data folder is a trust boundary.  The service runs as root here (as an
installation may have it), and the host application's user shares the data
folder through its group, as the README sets it up.  That user plants links,
FIFOs and huge files; nothing outside the data folder is created, changed or
read, each planted thing is logged once, and the service goes on working."""

import os
import pwd
import shutil
import stat
import tempfile
import traceback
from pathlib import Path

import pytest

from pavok import SERVICE, Collector, Service, record, wait_for, write_input

HOST = "nobody"
SECRET = b"root:$6$not-for-the-host$0123456789:19000:0:99999:7:::\n"

pytestmark = pytest.mark.skipif(
    os.geteuid() != 0, reason="runs the service as root and plants links as an ordinary user")


def as_host(action):
    """Runs action() in a child process that has become the host's user."""
    user = pwd.getpwnam(HOST)
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            os.setgroups([])
            os.setgid(user.pw_gid)
            os.setuid(user.pw_uid)
            action()
            code = 0
        except BaseException:
            traceback.print_exc()
        finally:
            os._exit(code)
    _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0, "the host's action failed"


class Shared:
    """A running service on a data folder shared with the host's group, and
    what lies outside the data folder: an empty folder and a root-only file."""

    def __init__(self, home: Path):
        self.service = Service(home)
        self.data = self.service.data
        self.data.mkdir()
        os.chown(self.data, 0, pwd.getpwnam(HOST).pw_gid)
        self.data.chmod(0o2775)
        self.outside = home / "outside"
        self.outside.mkdir()
        self.secret = home / "secret.txt"
        self.secret.write_bytes(SECRET)
        self.secret.chmod(0o600)
        self.secret_stat = self.secret.stat()
        self.home_before = sorted(p.name for p in home.iterdir())
        self.host = Collector(self.data)
        # The unit's UMask: what the service makes stays writable for the group.
        umask = os.umask(0o002)
        try:
            self.service.start()
        finally:
            os.umask(umask)
        assert self.service.started()

    def status(self, number):
        """Asks for the status and waits for the answer."""
        before = len(self.host.find("status"))
        write_input(self.data, [record(number, "", "status")])
        assert wait_for(lambda: len(self.host.find("status")) > before), self.host.records

    def logged(self, text):
        return self.service.log().count(text)

    def assert_nothing_outside_touched(self):
        assert not list(self.outside.iterdir())
        assert self.secret.read_bytes() == SECRET
        now = self.secret.stat()
        assert (now.st_mtime_ns, now.st_mode, now.st_uid) == (
            self.secret_stat.st_mtime_ns, self.secret_stat.st_mode, self.secret_stat.st_uid)
        created = set(p.name for p in self.service.home.iterdir()) - set(self.home_before)
        assert created <= {"Log", "console.txt"}, created
        # Not read either: its text is nowhere the host or the operator sees.
        secret = SECRET.decode().strip()
        assert secret not in self.service.log() and secret not in self.service.console()
        assert all(secret not in r.text() for r in self.host.records)


@pytest.fixture
def shared():
    if not SERVICE.exists():
        pytest.skip(f"{SERVICE} is not built")
    # Beside pytest's own folders, which only root may enter.
    home = Path(tempfile.mkdtemp(prefix="pavok-trust-"))
    home.chmod(0o755)
    s = Shared(home)
    yield s
    s.service.kill()
    shutil.rmtree(home, ignore_errors=True)


def replace_folder_by_link(shared, name):
    def plant():
        os.rename(shared.data / name, shared.data / (name + ".old"))
        os.symlink(shared.outside, shared.data / name)
    return plant


def remove(path):
    return lambda: os.unlink(path)


def requests_until(shared, done, records):
    """Drops one input file after another, records(n) the n-th, until
    done() answers true (the service opens its subfolders again at most
    every 250 ms: until then its work goes on in the folder it holds open,
    wherever that has been moved).  Answers how many it dropped."""
    dropped = 0

    def step():
        nonlocal dropped
        if done():
            return True
        dropped += 1
        write_input(shared.data, records(dropped))
        return False
    assert wait_for(step, interval=0.1), shared.service.log()
    return dropped


# What the host plants; what the service logs about it (None: nothing, it
# only replaces its own names); whether the service's work waits until the
# host takes it away again.
FOLDER_LINKS = [
    ("Config", "Config", True),          # no input file is taken: no journal
    ("InProgress", "InProgress", True),  # output records wait in memory
    ("Archive", "Archive", True),        # no input file is read meanwhile
]


@pytest.mark.parametrize("name, logged_name, waits", FOLDER_LINKS, ids=[f[0] for f in FOLDER_LINKS])
def test_a_subfolder_replaced_by_a_link_is_not_used(shared, name, logged_name, waits):
    shared.status(1)
    as_host(replace_folder_by_link(shared, name))
    line = f"[215] Not a plain folder, not used [{shared.data / logged_name}]"
    sent = requests_until(shared, lambda: shared.logged(line),
                          lambda n: [record(n + 1, "", "status")])
    # More work while it stands: still logged once.
    for number in range(sent + 2, sent + 5):
        write_input(shared.data, [record(number, "", "status")])

    def answered():
        return len(shared.host.find("status"))
    if waits:
        as_host(remove(shared.data / name))
    # Nothing is lost.
    assert wait_for(lambda: answered() == sent + 4), shared.host.records
    assert shared.logged(line) == 1
    shared.assert_nothing_outside_touched()
    assert shared.service.stop() == 0


def own_config_with_links(shared, names):
    """The host puts a Config/ of its own in place, with links in it."""
    def plant():
        os.rename(shared.data / "Config", shared.data / "Config.old")
        (shared.data / "Config").mkdir()
        for name in names:
            os.symlink(shared.secret, shared.data / "Config" / name)
    return plant


def test_links_in_place_of_the_service_own_files_are_replaced_never_followed(shared):
    names = ["metrics.prom.new", "metrics.prom", "Pavok-Interface-SerialNumbers.ini.new",
             "Pavok-Interface-SerialNumbers.ini", "Pavok-Interface-Channels.ini.new"]
    as_host(own_config_with_links(shared, names))
    config = shared.data / "Config"

    def written():
        """The counters, the channel list and the figures are there as plain
        files of the service's own, over the links."""
        return all(stat.S_ISREG((config / name).lstat().st_mode) for name in
                   ("Pavok-Interface-SerialNumbers.ini", "Pavok-Interface-Channels.ini",
                    "metrics.prom"))
    requests_until(shared, written, lambda n: [
        record(n, f"C{n}", "config", "type=tcp client|address=127.0.0.1|port=1")])
    assert not [p for p in config.iterdir() if p.is_symlink()]
    assert "[215]" not in shared.service.log()
    shared.assert_nothing_outside_touched()
    assert shared.service.stop() == 0


def plant_at_out1(shared, what):
    path = shared.data / "out1.txt"

    def plant():
        if what == "link to a root-only file":
            os.symlink(shared.secret, path)
        elif what == "link to a device":
            os.symlink("/dev/zero", path)
        elif what == "FIFO":
            os.mkfifo(path)
        elif what == "folder":
            os.mkdir(path)
        elif what == "sparse 3 GB file":
            with open(path, "wb") as f:
                f.truncate(3 << 30)
    return plant


IN_PLACE_OF_AN_INPUT_FILE = [
    ("link to a root-only file", "[216] Not a plain file, left alone [out1.txt]"),
    ("link to a device", "[216] Not a plain file, left alone [out1.txt]"),
    ("FIFO", "[216] Not a plain file, left alone [out1.txt]"),
    ("folder", "[216] Not a plain file, left alone [out1.txt]"),
    ("sparse 3 GB file", "[217] File too large, left alone [out1.txt]"),
]


@pytest.mark.parametrize("what, line", IN_PLACE_OF_AN_INPUT_FILE,
                         ids=[c[0] for c in IN_PLACE_OF_AN_INPUT_FILE])
def test_anything_but_a_plain_input_file_of_bounded_size_is_left_alone(shared, what, line):
    as_host(plant_at_out1(shared, what))
    # Found by the listing of the whole folder at the latest.
    assert wait_for(lambda: shared.logged(line)), shared.service.log()
    # The reader goes on at its pace: each input file after it is read at
    # once (no pass waits for the planted thing or reads it again).
    for number in range(1, 4):
        shared.status(number)
    assert shared.logged(line) == 1
    assert os.path.lexists(shared.data / "out1.txt")
    assert not os.path.lexists(shared.data / "Archive" / "out1.txt")
    shared.assert_nothing_outside_touched()
    # SIGTERM ends it as usual (a FIFO holds up no thread).
    assert shared.service.stop() == 0


def test_config_files_are_the_service_own_and_output_is_shared(shared):
    shared.status(1)
    write_input(shared.data, [record(2, "C", "config", "type=tcp client|address=127.0.0.1|port=1")])
    config = shared.data / "Config"
    assert wait_for(lambda: (config / "Pavok-Interface-Channels.ini").exists())
    modes = {p.name: stat.S_IMODE(p.stat().st_mode) for p in config.iterdir()}
    assert stat.S_IMODE(config.stat().st_mode) == 0o2750
    assert modes["Pavok-Interface-SerialNumbers.ini"] == 0o640
    assert modes["Pavok-Interface-Channels.ini"] == 0o640
    assert modes["Pavok-Interface.lock"] == 0o600
    # The log too: the group may read it, nobody but the service writes it.
    assert stat.S_IMODE(shared.service.log_file.stat().st_mode) == 0o640
    # What the host takes and clears out stays the group's.
    for folder in ("InProgress", "Archive"):
        assert stat.S_IMODE((shared.data / folder).stat().st_mode) == 0o2775
    write_input(shared.data, [record(3, "", "status")])
    answer = wait_for(lambda: sorted(shared.data.glob("in*.txt")))
    st = answer[0].stat()
    assert stat.S_IMODE(st.st_mode) == 0o664 and st.st_gid == pwd.getpwnam(HOST).pw_gid
    assert shared.service.stop() == 0
