"""The Windows build with its data folder on the fault file system
(tests/faultfs), which it reaches through Wine's drive Z.  A data folder
that turns read-only pauses input pickup once and routes every file once;
answers that come while the disk is full wait and are written once there is
room.  Each transmit reaches the peer once and is answered once."""

import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "blackbox"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "faultfs"))

from faultfs import FaultFs, unusable_reason  # noqa: E402
from pavok import Collector, write_input  # noqa: E402
from peers import RecordingListener  # noqa: E402
from transmit_counts import answers, config, received, settle, transmits  # noqa: E402
from wine_support import SERVICE_NAME, poll_until, read_log  # noqa: E402

CHANNEL = "CLI"
# Wine is slow, the more so on a loaded machine: these bound waits that
# take a second or two when all is well.
SOON = 60
SETTLED = 120
# The end of the journal's path as the log shows it.
JOURNAL = "\\Interface\\Config\\Pavok-Interface.journal]"


class Faulty:
    """The service running under Wine with its data folder on the mount."""

    def __init__(self, wine, fs, data, log):
        self.wine, self.fs, self.data, self.log = wine, fs, data, log
        self.host = Collector(data)

    def entries(self, code):
        return [text for number, text in read_log(self.log) if number == code]

    def wait_logged(self, code, text, end="", timeout=SOON):
        """Waits for a line of `code` that begins with `text` and ends with
        `end`."""
        found = poll_until(lambda: [t for t in self.entries(code)
                                    if t.startswith(text) and t.endswith(end)], timeout, 0.2)
        assert found, f"no [{code}] {text}...{end}; the log ends {read_log(self.log)[-15:]}"

    def stop(self):
        """Stops the service: whatever waits has been written or never will."""
        assert self.wine.sc("stop", SERVICE_NAME).returncode == 0
        assert self.wine.wait_service_state("STOPPED", timeout=SOON), \
            self.wine.service_state()
        self.host.poll()


@pytest.fixture
def faulty(wine, clean_service, service_exe, tmp_path):
    reason = unusable_reason()
    if reason:
        pytest.skip(reason)
    with FaultFs(tmp_path / "backing", tmp_path / "mnt") as fs:
        data = fs.mountpoint / "Interface"
        settings = f"[GLOBAL]\nDataFolder={wine.drive_z_path(data)}\n"
        try:
            _, log = wine.run_service_in_fresh_folder(service_exe, "pavok-faults", settings)
            yield Faulty(wine, fs, data, log)
        finally:
            # The service lets go of the mount before it goes.
            fs.normal()
            wine.remove_service()
    # A command dropped unfinished or finished twice is a fault of the
    # service itself.
    faults = [text for code, text in read_log(log) if code == 213]
    assert not faults, faults[:10]


def assert_each_once(service, peer, sent):
    """Every transmit of `sent` reached the peer once and was answered
    "Transmitted" once."""
    got = received(peer.data())
    answered = answers(service.host.records)
    twice = sorted(n for n in sent if got.get(n, 0) > 1)
    assert not twice, f"transmits received more than once: {twice[:10]}"
    missing = sorted(n for n in sent if n not in got)
    assert not missing, f"transmits the peer never received: {missing[:10]}"
    wrong = {n: answered.get(n) for n in sent if answered.get(n) != [f"Transmitted [CMD#{n}]"]}
    assert not wrong, f"transmits not answered once as sent: {dict(list(wrong.items())[:5])}"


def test_a_read_only_data_folder_pauses_input_once_and_routes_each_file_once(faulty):
    service = faulty
    peer = RecordingListener()
    try:
        write_input(service.data, [config(1, CHANNEL, peer.port)])
        service.host.wait_record("report", "Connected", CHANNEL, timeout=SOON)
        service.fs.readonly()
        # Files that appear while the folder is read-only, put there behind
        # the mount's back as by a host that can still write.
        sent = range(10, 40)
        for i, first in enumerate(sent[::10]):
            (service.fs.backing / "Interface" / f"out{i}.txt").write_bytes(
                b"".join(r + b"\r\n" for r in transmits(first, 10, CHANNEL)))
        service.wait_logged(227, "Input paused, journal cannot be written: read-only [", JOURNAL)
        # A file the service routed and could not archive was routed again
        # and again, several times a second: a while read-only shows it.
        assert not poll_until(lambda: received(peer.data()), 3), \
            f"routed while the journal cannot be written: {received(peer.data())}"

        service.fs.normal()
        service.wait_logged(228, "Input resumed [", JOURNAL)
        answered = settle(service.host, sent, SETTLED)
        assert set(sent) <= set(answered), sorted(set(sent) - set(answered))
        assert poll_until(lambda: not list(service.data.glob("out*.txt")), SOON), \
            "an input file was never archived"
        service.stop()
    finally:
        peer.close()
    assert_each_once(service, peer, sent)
    assert len(service.entries(227)) == 1, service.entries(227)
    assert len(service.entries(228)) == 1, service.entries(228)


def test_answers_that_come_while_the_disk_is_full_wait_and_are_written_after(faulty):
    service = faulty
    # Reads a byte now and then until the disk is full: the transmits wait
    # for it in the service.
    peer = RecordingListener(read_size=1, receive_buffer=4096)
    peer.pause = 0.2
    try:
        write_input(service.data, [config(1, CHANNEL, peer.port)])
        service.host.wait_record("report", "Connected", CHANNEL, timeout=SOON)
        sent = range(10, 60)
        queued = write_input(service.data, transmits(sent[0], len(sent), CHANNEL, 40000))
        # Taken: journaled while there was room.
        assert poll_until(lambda: not queued.exists(), SOON), "the input file was never taken"
        service.fs.full()
        peer.read_size, peer.pause = 65536, 0.0
        assert poll_until(lambda: set(received(peer.data())) >= set(sent), SETTLED), \
            f"not sent while the disk is full: {sorted(set(sent) - set(received(peer.data())))}"
        service.wait_logged(201, "Unable to create file, output waits [in")

        service.fs.normal()
        service.wait_logged(201, "Output written again, records waited: ")
        answered = settle(service.host, sent, SETTLED)
        assert set(sent) <= set(answered), sorted(set(sent) - set(answered))
        service.stop()
    finally:
        peer.close()
    assert_each_once(service, peer, sent)
    # One line for the episode, not one per answer that waited.
    unwritten = [t for t in service.entries(201) if t.startswith("Unable to create file")]
    assert len(unwritten) == 1, unwritten
