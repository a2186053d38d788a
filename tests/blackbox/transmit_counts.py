"""Transmits that name themselves ("T<number>-xxx..."), sent over a TCP
client channel with confirm=yes, and how often each reached the peer or was
answered: the counts behind "every transmit received or answered, none
twice"."""

import re

from pavok import record, wait_for

ANSWER = re.compile(r"Transmit(ted)? \[CMD#(\d+)\]")
LINE = re.compile(rb"T(\d+)-x*$")


def config(number, name, port):
    return record(number, name, "config",
                  f"type=tcp client|address=127.0.0.1|port={port}|confirm=yes")


def transmits(first, count, channel, size=50):
    return [record(n, channel, "transmit", f"T{n}-".encode() + b"x" * size, "lf")
            for n in range(first, first + count)]


def answers(records):
    """The answer texts of each transmit among output records, by number."""
    found = {}
    for r in records:
        m = ANSWER.fullmatch(r.text())
        if m:
            found.setdefault(int(m.group(2)), []).append(r.text())
    return found


def settle(collector, numbers, timeout=30):
    """Waits until every transmit of `numbers` is answered; answers the
    answer texts of each, by number."""
    wait_for(lambda: set(numbers) <= set(answers(collector.poll())), timeout, 0.1)
    return answers(collector.poll())


def received(connections):
    """How often each transmit arrived, over the bytes of every connection
    of a peer."""
    counts = {}
    for data in connections:
        for line in data.split(b"\n"):
            m = LINE.match(line)
            if m:
                counts[int(m.group(1))] = counts.get(int(m.group(1)), 0) + 1
    return counts
