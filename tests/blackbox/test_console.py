"""The daemon in the foreground: a copy of every log line on standard error
(for a terminal, or the journal under systemd), and one start message."""

import re

from pavok import record, wait_for, write_input

LOG_LINE = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[\d{3,}\] ")


def run_once(service, *args):
    service.start(*args)
    assert service.started(), service.log()
    # An unknown channel and a record that does not decode: error lines.
    write_input(service.data, [record(1, "NOBODY", "transmit", "x"), record(2, "X", "bogus")])
    assert wait_for(lambda: "[202] Unable to decode command" in service.log())
    assert service.stop() == 0


def test_standard_error_copies_every_log_line(service):
    # Two runs: the second one's log lines stand after an empty line in the
    # file, which is no log line and is not copied.
    run_once(service)
    run_once(service)
    console = service.console()
    assert "\r" not in console
    copied = [line for line in console.split("\n") if LOG_LINE.match(line)]
    logged = [line for line in service.log().split("\r\n") if line]
    assert copied == logged
    assert sum(line.endswith("] STOP") for line in copied) == 2

    # The start message, once per run, says where everything is and how to
    # stop the daemon.
    assert console.count("runs in the foreground") == 2
    # It comes before the first line of its run.
    for run in console.split("runs in the foreground")[1:]:
        assert "] START [" in run and run.index("Stop it with") < run.index("] START [")
    for text in (f"settings:    {service.home}/Pavok-Interface.ini",
                 f"data folder: {service.data}/",
                 f"log file:    {service.log_file}",
                 f"metrics:     {service.data}/Config/metrics.prom",
                 "Stop it with Ctrl-C, or kill -TERM "):
        assert text in console, console


def test_quiet_writes_nothing_to_standard_error(service):
    run_once(service, "--quiet")
    assert service.console() == ""
    assert "[000] STOP" in service.log()
