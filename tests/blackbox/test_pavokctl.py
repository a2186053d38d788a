"""pavokctl, the command-line companion, against the running service."""

import os
import re
import shutil
import socket
import subprocess
import time

import pytest

from pavok import DIST, wait_for

PAVOKCTL = DIST / "pavokctl"
OUT_NAME = re.compile(r"^out\d{17}\d{3}\.txt$")


@pytest.fixture(autouse=True)
def built():
    if not PAVOKCTL.exists():
        pytest.skip(f"{PAVOKCTL} is not built")


def ctl(*args, data=None, input=None, env=None, timeout=30, program=PAVOKCTL):
    """Runs pavokctl (with --data when given) and answers the finished process."""
    command = [str(program)] + (["--data", str(data)] if data else []) + [str(a) for a in args]
    return subprocess.run(command, input=input, capture_output=True, timeout=timeout,
                          env=env if env is not None else clean_env())


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items() if k != "PAVOK_HOME"}
    env.update(extra)
    return env


def input_files(folder):
    return sorted(p.name for p in folder.glob("out*.txt"))


def started(service):
    service.start()
    assert service.started(), service.log()
    return service.data


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_status_is_consumed_answered_and_seen_by_watch(service):
    data = started(service)
    sent = ctl("status", data=data)
    assert sent.returncode == 0, sent.stderr
    name, number, action = sent.stdout.decode().split()
    assert OUT_NAME.match(name) and (number, action) == ("000000001", "status")
    assert wait_for(lambda: (data / "Archive" / name).exists() and not (data / name).exists())

    watched = ctl("watch", "--until", "status:Channels=0", "--timeout", 10, data=data)
    assert watched.returncode == 0, watched.stderr
    line = watched.stdout.decode().splitlines()[-1]
    assert re.match(r"^in\d{6}\.txt \d{9} \d\d/\d\d/\d\d \d\d:\d\d:\d\d -          status    "
                    r"Channels=0$", line), line
    # Without --take the file stays for the host application.
    assert list(data.glob("in*.txt"))


def test_take_removes_and_a_timeout_has_its_exit_code(service):
    data = started(service)
    for _ in range(3):
        assert ctl("status", data=data).returncode == 0
    assert wait_for(lambda: len(list(data.glob("in*.txt"))) == 3)

    taken = ctl("watch", "--take", "--once", data=data)
    assert taken.returncode == 0, taken.stderr
    names = [line.split()[0] for line in taken.stdout.decode().splitlines()]
    assert len(names) == 3 and names == sorted(names)
    assert not list(data.glob("in*.txt"))

    start = time.monotonic()
    waited = ctl("watch", "--until", "report", "--timeout", 0.3, data=data)
    assert waited.returncode == 1 and waited.stdout == b""
    assert time.monotonic() - start < 5
    assert ctl("watch", "--once", "--until", "status", data=data).returncode == 1


def test_channel_round_trip_with_options_and_standard_input(service):
    data = started(service)
    port = free_port()
    assert ctl("config", "S1", "tcp-server", f"port={port}", data=data).returncode == 0
    listening = ctl("watch", "--take", "--until", "report:Listening", "--timeout", 10, data=data)
    assert listening.returncode == 0, listening.stdout

    with socket.create_connection(("127.0.0.1", port), timeout=10) as peer:
        assert ctl("watch", "--take", "--until", "report:Connected*", "--timeout", 10,
                   data=data).returncode == 0
        # Bytes from standard input go out unchanged, then the suffix in the
        # order the options were given.
        payload = b"\x02a\x00b\r\n\xff"
        sent = ctl("transmit", "S1", "-", "--lf", "--cr", data=data, input=payload)
        assert sent.returncode == 0, sent.stderr
        received = b""
        deadline = time.monotonic() + 10
        while len(received) < len(payload) + 2 and time.monotonic() < deadline:
            received += peer.recv(100)
        assert received == payload + b"\n\r"

        peer.sendall(b"pong\r\n")
        answer = ctl("watch", "--take", "--until", "received:*on*", "--timeout", 10, data=data)
        assert answer.returncode == 0, answer.stdout
        assert answer.stdout.decode().splitlines()[-1].endswith(" S1         received  pong")


def test_transmit_waits_for_the_channels_answer(service):
    data = started(service)
    port = free_port()
    assert ctl("config", "S1", "tcp-server", f"port={port}", "confirm=yes", data=data).returncode == 0
    assert ctl("config", "DOWN", "tcp-client", "address=127.0.0.1", f"port={free_port()}",
               "confirm=yes", data=data).returncode == 0
    assert ctl("config", "QUIET", "tcp-server", f"port={free_port()}", data=data).returncode == 0
    assert ctl("watch", "--take", "--until", "report:Listening", "--timeout", 10,
               data=data).returncode == 0
    with socket.create_connection(("127.0.0.1", port), timeout=10):
        assert ctl("watch", "--until", "report:Connected*", "--timeout", 10,
                   data=data).returncode == 0
        written = ctl("transmit", "S1", "hello", "--wait", "--timeout", 10, data=data)
        assert written.returncode == 0, written.stderr
        number = written.stdout.decode().split()[1]
        assert written.stdout.decode().rstrip().endswith(
            f"S1         report    Transmitted [CMD#{int(number)}]")
    # A line that is down: the answer says the bytes were not written.
    failed = ctl("transmit", "DOWN", "hello", "--wait", "--timeout", 10, data=data)
    assert failed.returncode == 4, failed.stdout + failed.stderr
    assert b"error     Transmit [CMD#" in failed.stdout
    # Without confirm=yes a written transmit is not answered.
    quiet = ctl("transmit", "QUIET", "x", "--wait", "--timeout", 1, data=data)
    assert quiet.returncode in (1, 4), quiet.stderr
    assert quiet.returncode == 4 or b"confirm=yes" in quiet.stderr


def test_input_files_are_written_whole_in_order_and_numbered(tmp_path):
    data = tmp_path / "Interface"
    data.mkdir()
    (data / "out9.txt").write_bytes(b"")  # a host application's file still waiting
    for channel in ("A", "B", "C"):
        assert ctl("status", channel, data=data).returncode == 0
    batch = ctl("send", "--batch", "-", data=data,
                input=b"# two records, one file\nstatus D\ntransmit D 'x y' --cr\n")
    assert batch.returncode == 0, batch.stderr

    names = input_files(data)
    assert names[0] == "out9.txt" and len(names) == 5
    # Nothing but input files is left behind, and the service reads them in
    # the order they were sent (its name order).
    assert sorted(p.name for p in data.iterdir() if p.is_file()) == names
    described = ctl("decode", *[data / n for n in names[1:]]).stdout.decode()
    numbers = re.findall(r"number (\d+), channel (\w+)", described)
    assert numbers == [("1", "A"), ("2", "B"), ("3", "C"), ("4", "D"), ("5", "D")]
    assert "suffix <CR>" in described
    assert "NextNumber=6" in (data / "Config" / "pavokctl.ini").read_text()


def test_decode_and_the_service_give_the_same_error_text(service, tmp_path):
    bad = tmp_path / "bad.txt"
    header = b"7".ljust(30) + b"COM1".ljust(10) + b"bogus".ljust(10) + b"000"
    bad.write_bytes(header.ljust(100) + b"\r\n")
    decoded = ctl("decode", bad)
    assert decoded.returncode == 1
    assert "  action    41-50  |bogus     |\n  " in decoded.stdout.decode()
    assert "  error: Unknown Action\n" in decoded.stdout.decode()

    data = started(service)
    sent = ctl("send", "--raw", bad, data=data)
    assert sent.returncode == 0, sent.stderr
    assert wait_for(lambda: "Unable to decode command (Unknown Action): [7" in service.log())

    good = tmp_path / "good.txt"
    good.write_bytes(b"1".ljust(40) + b"status".ljust(10) + b"000".ljust(50) + b"\r\n")
    assert ctl("decode", good).returncode == 0
    assert ctl("decode", tmp_path / "none.txt").returncode == 3


@pytest.mark.parametrize("args,message", [
    ([], "A subcommand is required"),
    (["fly"], "unknown command 'fly'"),
    (["transmit", "S1"], "transmit: give TEXT, - or --file"),
    (["config", "S1", "tcp-client", "port=1"], "a tcp client channel needs address=..."),
    (["send", "", "transmit", "x"], "the record does not decode: Invalid channel name"),
    (["watch", "--until", "answer"], "--until: unknown action 'answer'"),
    (["watch", "--timeout", "-1"], "--timeout"),
])
def test_mistakes_end_with_exit_code_two(tmp_path, args, message):
    result = ctl(*args, data=tmp_path)
    assert result.returncode == 2, result
    assert message in result.stderr.decode()
    assert result.stdout == b"" and not list(tmp_path.iterdir())


def test_help_and_missing_data_folder(tmp_path):
    helped = ctl("--help")
    assert helped.returncode == 0 and b"Exit codes" in helped.stdout
    for args in (["status"], ["watch", "--timeout", 1]):
        missing = ctl(*args, data=tmp_path / "nowhere")
        assert missing.returncode == 3, args
        assert b"does not exist" in missing.stderr
    assert not (tmp_path / "nowhere").exists()


def test_data_folder_found_the_way_the_service_finds_it(tmp_path):
    # Beside the service, pavokctl finds the service's default data folder.
    beside = tmp_path / "dist"
    (beside / "Interface").mkdir(parents=True)
    shutil.copy2(PAVOKCTL, beside / "pavokctl")
    assert ctl("status", program=beside / "pavokctl").returncode == 0
    assert len(input_files(beside / "Interface")) == 1

    # A home folder with a settings file that names the data folder, by
    # PAVOK_HOME or --home (which wins).
    for name in ("one", "two"):
        home = tmp_path / name
        (home / "exchange").mkdir(parents=True)
        (home / "Pavok-Interface.ini").write_bytes(
            b"[GLOBAL]\r\nDataFolder= " + str(home / "exchange").encode() + b" \r\n")
    env = clean_env(PAVOK_HOME=str(tmp_path / "one"))
    assert ctl("status", env=env).returncode == 0
    assert ctl("--home", tmp_path / "two", "status", env=env).returncode == 0
    assert len(input_files(tmp_path / "one" / "exchange")) == 1
    assert len(input_files(tmp_path / "two" / "exchange")) == 1
