"""The data folder on the fault file system (tests/faultfs): a disk that
fills up, a folder that turns read-only, Config/ removed while the service
runs; each followed by a SIGKILL and a start: every transmit received or
answered, none received twice, every config restored, no input file routed
twice, never two services on one folder."""

import shutil
import signal
import sys
import time
from pathlib import Path

import pytest

from pavok import SERVICE, Collector, Service, record, wait_for, write_input
from peers import RecordingListener
from transmit_counts import config, received, settle, transmits

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "faultfs"))

from faultfs import FaultFs, unusable_reason  # noqa: E402


class Faulty(Service):
    """The service with its data folder on the fault file system."""

    def __init__(self, home, data):
        self.data_folder = data
        home.mkdir(exist_ok=True)
        (home / "Pavok-Interface.ini").write_bytes(
            b"[GLOBAL]\r\nExtraSerialPorts=/dev/pts/*\r\nDataFolder=" + str(data).encode() + b"\r\n")
        super().__init__(home)

    @property
    def data(self):
        return self.data_folder

    def begin(self):
        before = self.log().count("] Channels to restore: ")
        self.start()
        assert wait_for(lambda: self.log().count("] Channels to restore: ") > before, 15), \
            self.log()[-2000:]

    def crash(self):
        self.process.send_signal(signal.SIGKILL)
        self.process.wait()
        self.process = None


@pytest.fixture
def faulty(tmp_path):
    reason = unusable_reason()
    if reason:
        pytest.skip(reason)
    if not SERVICE.exists():
        pytest.skip(f"{SERVICE} is not built")
    with FaultFs(tmp_path / "backing", tmp_path / "mnt") as fs:
        service = Faulty(tmp_path / "home", fs.mountpoint / "Interface")
        try:
            yield fs, service
        finally:
            service.kill()
    faults = [line for line in service.log_lines() if line.startswith("[213]")]
    assert not faults, faults[:10]


def test_disk_full_episodes_lose_no_transmit_and_no_config(faulty):
    fs, service = faulty
    peer = RecordingListener()
    collector = Collector(service.data)
    service.begin()
    write_input(service.data, [config(1, "CLI", peer.port)])
    collector.wait_record("report", "Connected", "CLI", timeout=15)
    number, sent, channels = 100, [], ["CLI"]
    try:
        for episode in range(3):
            # Files and a new channel that the service takes while the disk
            # fills up, and some it finds full.
            name = f"C{episode}"
            channels.append(name)
            number += 1
            files = [[config(number, name, peer.port)]]
            for _ in range(4):
                files.append(transmits(number + 1, 50, "CLI"))
                sent += range(number + 1, number + 51)
                number += 50
            for records in files[:2]:
                write_input(service.data, records)
            fs.full()
            time.sleep(0.5)
            fs.normal()
            for records in files[2:]:
                write_input(service.data, records)
            time.sleep(0.3)
            fs.full()
            time.sleep(0.7)
            fs.normal()
            if episode == 1:
                service.crash()
                collector.poll()
                service.begin()
        time.sleep(0.5)
        service.crash()
        collector.poll()
        service.begin()
        answers = settle(collector, sent)
        got = received(peer.data())
        lost = [n for n in sent if n not in got and n not in answers]
        twice = [n for n, count in got.items() if count > 1]
        assert not lost, f"{len(lost)} transmits neither received nor answered: {lost[:10]}"
        assert not twice, f"transmits received twice: {twice[:10]}"
        # Every config is restored: each channel answers its status.
        number += 1
        write_input(service.data, [record(number + i, name, "status")
                                   for i, name in enumerate(channels)])
        for name in channels:
            collector.wait_record("status", channel=name, timeout=10)
        assert not list(service.data.glob("out*.txt"))
        assert "] Input paused, journal cannot be written: disk full [" in service.log()
    finally:
        peer.close()


def test_a_read_only_data_folder_pauses_input_and_routes_nothing_twice(faulty, tmp_path):
    fs, service = faulty
    peer = RecordingListener()
    collector = Collector(service.data)
    backing = fs.backing / "Interface"
    service.begin()
    try:
        write_input(service.data, [config(1, "CLI", peer.port)])
        collector.wait_record("report", "Connected", "CLI", timeout=15)
        fs.readonly()
        # Files that appear while the folder is read-only (put there behind
        # the mount's back, as by a host that can still write).
        for i in range(3):
            (backing / f"out{i}.txt").write_bytes(b"".join(
                r + b"\r\n" for r in transmits(10 + 10 * i, 10, "CLI")))
        assert wait_for(lambda: "] Input paused, journal cannot be written: read-only [" in
                        service.log(), 10), service.log()[-2000:]
        time.sleep(1)
        assert received(peer.data()) == {}
        # A second service finds no lock to take: it does not start.
        second = Service(tmp_path / "home")
        second.start()
        assert second.process.wait(15) == 2
        second.process = None
        fs.normal()
        assert wait_for(lambda: "] Input resumed [" in service.log(), 10)
        sent = range(10, 40)
        answers = settle(collector, sent)
        assert set(sent) <= set(answers)
        assert wait_for(lambda: set(received(peer.data())) == set(sent), 10)
        time.sleep(1)
        assert all(count == 1 for count in received(peer.data()).values())
        assert not list(service.data.glob("out*.txt"))
    finally:
        peer.close()


def test_config_removed_while_running_then_killed_answers_every_transmit(faulty, tmp_path):
    fs, service = faulty
    stalled = RecordingListener(read_size=1, receive_buffer=4096)
    stalled.pause = 3600  # reads one byte, then nothing
    collector = Collector(service.data)
    service.begin()
    try:
        write_input(service.data, [config(1, "CLI", stalled.port)])
        collector.wait_record("report", "Connected", "CLI", timeout=15)
        first = transmits(100, 2000, "CLI")
        queued = write_input(service.data, first)
        assert wait_for(lambda: not queued.exists(), 15)
        config_folder = service.data / "Config"
        # Taken away whole, as by `rm -r` (which the service, making its
        # files again at once, can race).
        config_folder.rename(service.data / "gone")
        shutil.rmtree(service.data / "gone")
        # Made again at once, with the journal, the channel list and the
        # lock file; a second service finds the folder taken.
        assert wait_for(lambda: all((config_folder / name).exists() for name in (
            "Pavok-Interface.lock", "Pavok-Interface.journal", "Pavok-Interface-Channels.ini")),
            10), sorted(p.name for p in config_folder.glob("*"))
        second = Service(tmp_path / "home")
        second.start()
        assert second.process.wait(15) == 2
        second.process = None
        queued = write_input(service.data, transmits(3000, 1000, "CLI"))
        assert wait_for(lambda: not queued.exists(), 15)
        service.crash()
        collector.poll()
        service.begin()
        sent = list(range(100, 2100)) + list(range(3000, 4000))
        answers = settle(collector, sent, 60)
        missing = [n for n in sent if n not in answers]
        assert not missing, f"{len(missing)} transmits never answered: {missing[:10]}"
    finally:
        stalled.close()
