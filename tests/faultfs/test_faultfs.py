"""The fault file system itself: what a power cut keeps, the disk-full and
read-only faults, and what locks, leases and inotify do through the mount."""

import ctypes
import errno
import fcntl
import os
import random
import select
import shutil
import struct
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

from faultfs import FaultFs, sync_folder, unusable_reason, write_durably  # noqa: E402

# What the backing folder holds before the mount starts: durable.
PLANTED = {
    "Config/list.txt": b"channel list",
    "Config/lock": b"",
    "Input/old.txt": b"old input",
    "Log/journal": b"0123456789",
}


@pytest.fixture
def fs(tmp_path):
    reason = unusable_reason()
    if reason:
        pytest.skip(reason)
    backing = tmp_path / "backing"
    for name, data in PLANTED.items():
        (backing / name).parent.mkdir(parents=True, exist_ok=True)
        (backing / name).write_bytes(data)
    mount = FaultFs(backing, tmp_path / "mnt")
    mount.start()
    yield mount
    mount.stop()


def write(path, data, sync=False, mode="wb"):
    with open(path, mode) as f:
        f.write(data)
        f.flush()
        if sync:
            os.fsync(f.fileno())


def tree(root):
    """Every file (its bytes) and folder ("/") under root, by relative path."""
    found = {}
    for folder, folders, files in os.walk(root):
        for name in folders:
            found[os.path.relpath(os.path.join(folder, name), root)] = "/"
        for name in files:
            found[os.path.relpath(os.path.join(folder, name), root)] = \
                Path(folder, name).read_bytes()
    return found


def inodes(root, names):
    return {name: os.lstat(root / name).st_ino for name in names}


def pool(fs):
    return fs.backing.with_name(f".{fs.backing.name}.faultfs-pool")


def test_a_cut_keeps_exactly_what_was_made_durable(fs):
    m = fs.mountpoint
    before = inodes(m, ["Config/list.txt", "Input/old.txt", "Log/journal"])
    device = os.stat(m).st_dev

    # File data: durable up to the last fsync of the file.
    write(m / "Log/journal", b"abc", sync=True, mode="ab")
    write(m / "Log/journal", b"def", mode="ab")
    with open(m / "Log/journal", "r+b") as f:
        f.write(b"XY")
    write(m / "Config/list.txt", b"changed, never synced")

    # Folder entries: durable once the folder that holds them is synced.
    os.mkdir(m / "Out")
    sync_folder(m)
    # A removed folder whose removal was never synced comes back whole.
    shutil.rmtree(m / "Config")
    os.unlink(m / "Input/old.txt")
    write(m / "Out/synced.msg", b"synced file, synced entry", sync=True)
    write(m / "Out/unsynced-data.msg", b"data never synced")
    sync_folder(m / "Out")
    write(m / "Out/unsynced-entry.msg", b"entry never synced", sync=True)
    os.mkdir(m / "Never")
    write(m / "Never/file", b"x", sync=True)
    survivor = os.stat(m / "Out/synced.msg").st_ino

    fs.cut()

    expected = {
        "Config": "/", "Config/list.txt": b"channel list", "Config/lock": b"",
        "Input": "/", "Input/old.txt": b"old input",
        "Log": "/", "Log/journal": b"0123456789abc",
        "Out": "/", "Out/synced.msg": b"synced file, synced entry", "Out/unsynced-data.msg": b"",
    }
    assert tree(fs.backing) == expected
    assert tree(m) == expected
    # The service knows files by device and inode number: both survive.
    assert inodes(m, before) == before
    assert os.stat(m / "Out/synced.msg").st_ino == survivor
    assert os.stat(m).st_dev == device
    assert list(pool(fs).iterdir()) == []
    # The mount goes on as before: changes, syncs and cuts.
    write_durably(m / "Out/after.msg", b"after")
    fs.cut()
    assert (m / "Out/after.msg").read_bytes() == b"after"


# (name, renames, folders synced after them, where the file is after the cut)
RENAMES = [
    ("nothing synced", ["Archive/m"], [], "Input/m"),
    ("source folder synced", ["Archive/m"], ["Input"], "Archive/m"),
    ("destination folder synced", ["Archive/m"], ["Archive"], "Archive/m"),
    ("both synced", ["Archive/m"], ["Input", "Archive"], "Archive/m"),
    ("first of two synced", ["Archive/m", "Log/m"], ["Input"], "Archive/m"),
    ("second of two synced", ["Archive/m", "Log/m"], ["Log"], "Log/m"),
    ("renamed in its folder, then out", ["Input/n", "Log/m"], ["Log"], "Log/m"),
]


@pytest.mark.parametrize("name,renames,synced,place", RENAMES, ids=[case[0] for case in RENAMES])
def test_a_rename_is_durable_once_either_folder_is_synced(fs, name, renames, synced, place):
    m = fs.mountpoint
    os.mkdir(m / "Archive")
    sync_folder(m)
    write_durably(m / "Input/m", b"message")
    node = os.stat(m / "Input/m").st_ino
    at = "Input/m"
    for target in renames:
        os.rename(m / at, m / target)
        at = target
    for folder in synced:
        sync_folder(m / folder)

    fs.cut()

    found = [p for p in ("Input/m", "Input/n", "Archive/m", "Log/m") if (m / p).exists()]
    assert found == [place], name
    assert os.stat(m / place).st_ino == node, name


@pytest.mark.parametrize("synced", [False, True])
def test_a_replacing_rename_is_durable_with_its_folder(fs, synced):
    m = fs.mountpoint
    old = os.stat(m / "Config/list.txt").st_ino
    write(m / "Config/list.txt.new", b"new list", sync=True)
    os.replace(m / "Config/list.txt.new", m / "Config/list.txt")
    if synced:
        sync_folder(m / "Config")

    fs.cut()

    assert sorted(os.listdir(m / "Config")) == ["list.txt", "lock"]
    assert (m / "Config/list.txt").read_bytes() == (b"new list" if synced else b"channel list")
    assert (os.stat(m / "Config/list.txt").st_ino == old) != synced


def _create(m):
    write(m / "Input/new.txt", b"x")


def _append(m):
    write(m / "Log/journal", b"more", mode="ab")


def _overwrite(m):
    write(m / "Input/old.txt", b"other")  # O_TRUNC then write


def _mkdir(m):
    os.mkdir(m / "Folder")


def _rename(m):
    os.rename(m / "Input/old.txt", m / "Input/renamed.txt")


def _link(m):
    os.symlink("old.txt", m / "Input/link")


def _grow(m):
    os.truncate(m / "Log/journal", 100)


def _allocate(m):
    with open(m / "Log/journal", "r+b") as f:
        os.posix_fallocate(f.fileno(), 0, 4096)


def _unlink(m):
    os.unlink(m / "Input/old.txt")


def _rmdir(m):
    os.rmdir(m / "Empty")


def _shrink(m):
    os.truncate(m / "Log/journal", 2)


def _chmod(m):
    os.chmod(m / "Input/old.txt", 0o600)


# (operation, its error with the disk full, its error read-only); None: it works
FAULTS = [
    (_create, errno.ENOSPC, errno.EROFS),
    (_append, errno.ENOSPC, errno.EROFS),
    (_overwrite, errno.ENOSPC, errno.EROFS),
    (_mkdir, errno.ENOSPC, errno.EROFS),
    (_rename, errno.ENOSPC, errno.EROFS),
    (_link, errno.ENOSPC, errno.EROFS),
    (_grow, errno.ENOSPC, errno.EROFS),
    (_allocate, errno.ENOSPC, errno.EROFS),
    (_unlink, None, errno.EROFS),
    (_rmdir, None, errno.EROFS),
    (_shrink, None, errno.EROFS),
    (_chmod, None, errno.EROFS),
]


@pytest.mark.parametrize("mode", ["full", "readonly"])
def test_faults_on_command_and_back_to_normal(fs, mode):
    m = fs.mountpoint
    for operation, full_error, readonly_error in FAULTS:
        os.mkdir(m / "Empty")
        open_writer = open(m / "Log/journal", "ab")
        fs.command(mode)
        assert fs.status() == mode
        expected = full_error if mode == "full" else readonly_error
        try:
            operation(m)
            error = None
        except OSError as e:
            error = e.errno
        assert error == expected, operation.__name__
        # A file that was open for writing before the fault gets it too.
        with pytest.raises(OSError) as refused:
            open_writer.write(b"w")
            open_writer.flush()
        assert refused.value.errno == (errno.ENOSPC if mode == "full" else errno.EROFS)
        assert (m / "Config/list.txt").read_bytes() == b"channel list"
        if mode == "full":
            assert os.statvfs(m).f_bavail == 0
        fs.normal()
        open_writer.close()  # nothing left to write
        if expected is not None:
            operation(m)  # works again
        fs.cut()  # back to the planted tree for the next operation


def test_locks_and_leases_work_through_the_mount(fs):
    lock = fs.mountpoint / "Config/lock"
    holder = subprocess.Popen(
        [sys.executable, "-c", f"""
import fcntl, os, sys
fd = os.open({str(lock)!r}, os.O_RDWR)
fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
print("held", flush=True)
sys.stdin.read()
"""], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline() == "held\n"
        fd = os.open(lock, os.O_RDWR)
        try:
            for take in (fcntl.flock, fcntl.lockf):
                with pytest.raises(BlockingIOError):
                    take(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            holder.stdin.close()
            holder.wait(10)
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        finally:
            os.close(fd)
    finally:
        holder.kill()
        holder.wait()

    # A read lease is refused while somebody has the file open for writing,
    # as the service's file reading expects.
    target = fs.mountpoint / "Input/old.txt"
    F_SETLEASE = 1024
    with open(target, "ab"):
        fd = os.open(target, os.O_RDONLY)
        try:
            with pytest.raises(BlockingIOError):
                fcntl.fcntl(fd, F_SETLEASE, fcntl.F_RDLCK)
        finally:
            os.close(fd)


def test_inotify_sees_changes_made_through_the_mount(fs):
    m = fs.mountpoint
    libc = ctypes.CDLL(None, use_errno=True)
    IN_CREATE, IN_CLOSE_WRITE, IN_MOVED_TO = 0x100, 0x8, 0x80
    notify = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
    assert notify >= 0
    try:
        assert libc.inotify_add_watch(notify, bytes(m / "Input"),
                                      IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO) >= 0
        write(m / "Log/arriving", b"arrives by rename")
        os.rename(m / "Log/arriving", m / "Input/arriving")
        write(m / "Input/written", b"written in place")

        wanted = {(IN_MOVED_TO, "arriving"), (IN_CREATE, "written"), (IN_CLOSE_WRITE, "written")}
        seen = set()
        while not wanted <= seen and select.select([notify], [], [], 10)[0]:
            data = os.read(notify, 65536)
            offset = 0
            while offset < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, offset)
                name = data[offset + 16:offset + 16 + length].rstrip(b"\0").decode()
                offset += 16 + length
                seen |= {(bit, name) for bit in (IN_CREATE, IN_CLOSE_WRITE, IN_MOVED_TO)
                         if mask & bit}
        assert wanted <= seen
    finally:
        os.close(notify)


class DurableModel:
    """The durability rules written plainly: the durable entries of every
    folder and the durable bytes of every file, by inode number."""

    def __init__(self, root):
        self.root = root
        self.entries, self.data, self.moves = {}, {}, []
        for folder, folders, files in os.walk(root):
            self.entries[os.lstat(folder).st_ino] = {
                name: os.lstat(os.path.join(folder, name)).st_ino for name in folders + files}
            for name in files:
                path = os.path.join(folder, name)
                self.data[os.lstat(path).st_ino] = Path(path).read_bytes()
        self.root_node = os.lstat(root).st_ino

    def created(self, path):
        node = os.lstat(path).st_ino  # perhaps the number of a node gone since
        self.entries.pop(node, None)
        self.data.pop(node, None)
        self.moves = [(None if move[0] == node else move[0], move[1],
                       None if move[2] == node else move[2], move[3], move[4])
                      for move in self.moves]
        if path.is_dir():
            self.entries[node] = {}
        else:
            self.data[node] = b""

    def file_synced(self, path):
        self.data[os.lstat(path).st_ino] = path.read_bytes()

    def folder_synced(self, path):
        folder = os.lstat(path).st_ino
        self.entries[folder] = {name: os.lstat(path / name).st_ino for name in os.listdir(path)}
        # Its renames are durable, with the earlier renames of the same nodes.
        durable, nodes = [], set()
        for move in reversed(self.moves):
            if folder in (move[0], move[2]) or move[4] in nodes:
                durable.insert(0, move)
                nodes.add(move[4])
        for move in durable:
            source, source_name, target, target_name, node = move
            if source not in (folder, None) and self.entries[source].get(source_name) == node:
                del self.entries[source][source_name]
            if target not in (folder, None):
                self.entries[target][target_name] = node
            self.moves.remove(move)

    def renamed(self, source, target):
        self.moves.append((os.lstat(source.parent).st_ino, source.name,
                           os.lstat(target.parent).st_ino, target.name, os.lstat(target).st_ino))

    def expected(self):
        found, placed = {}, set()

        def walk(folder, prefix):
            for name, node in sorted(self.entries.get(folder, {}).items()):
                if node in self.data:
                    found[prefix + name] = (node, self.data[node])
                elif node not in placed:
                    placed.add(node)
                    found[prefix + name] = (node, "/")
                    walk(node, prefix + name + "/")
        walk(self.root_node, "")
        return found


def actual(root):
    return {path: (os.lstat(root / path).st_ino, data) for path, data in tree(root).items()}


# How often each change is tried in the random test.
ACTIONS = ["write"] * 3 + ["sync", "sync folder", "rename", "unlink", "truncate",
                           "mkdir or rmdir", "link", "cut"]


@pytest.mark.parametrize("seed", range(4))
def test_random_changes_and_cuts_match_the_rules(fs, seed):
    rng = random.Random(seed)
    m = fs.mountpoint
    model = DurableModel(m)
    folders = [m, m / "Config", m / "Input", m / "Log", m / "Spare"]
    done = []  # since the last cut, for the failure's message

    for step in range(400):
        path, other = (rng.choice(folders) / rng.choice("abc") for _ in range(2))
        folder = rng.choice(folders)
        action = rng.choice(ACTIONS)
        try:
            if action == "write":
                new = not path.exists()
                mode = "wb" if new else rng.choice(["wb", "ab", "r+b"])
                with open(path, mode) as f:
                    if mode == "r+b":
                        f.seek(rng.randrange(12))
                    f.write(rng.randbytes(rng.randrange(1, 8)))
                if new:
                    model.created(path)
            elif action == "sync":
                with open(path, "rb") as f:
                    os.fsync(f.fileno())
                model.file_synced(path)
            elif action == "sync folder":
                sync_folder(folder)
                model.folder_synced(folder)
                path = folder
            elif action == "rename":
                same = other.exists() and os.lstat(other).st_ino == os.lstat(path).st_ino
                os.replace(path, other)
                if not same:  # onto itself or another name of it: nothing happens
                    model.renamed(path, other)
            elif action == "unlink":
                os.unlink(path)
            elif action == "truncate":
                os.truncate(path, rng.randrange(6))
            elif action == "mkdir or rmdir" and not folders[-1].exists():
                os.mkdir(folders[-1])
                model.created(folders[-1])
            elif action == "mkdir or rmdir":
                os.rmdir(folders[-1])
            elif action == "link":
                os.link(path, other)
            elif action == "cut":
                fs.cut()
                assert actual(m) == model.expected(), (seed, step, done)
                model = DurableModel(m)
                done = []
                continue
        except OSError as error:
            if error.errno not in (errno.ENOENT, errno.ENOTEMPTY, errno.EISDIR, errno.EEXIST):
                raise
            continue
        done.append((action, str(path.relative_to(m)), str(other.relative_to(m))))
    fs.cut()
    assert actual(m) == model.expected(), (seed, "end", done)
