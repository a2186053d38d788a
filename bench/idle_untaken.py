"""CPU of an idle service while the host leaves its output files untaken.

Runs the built Linux service (dist/linux, or PAVOK_SERVICE) twice, idle: once
with an empty data folder, once with FILES untaken output files (in*.txt) in
it, and prints the share of one core each used over SECONDS, and their ratio.

    /usr/bin/python3 bench/idle_untaken.py [--files 100000] [--seconds 60]
"""

import argparse
import os
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "blackbox"))

from pavok import Service  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def idle_share(files, seconds):
    with tempfile.TemporaryDirectory() as home:
        service = Service(Path(home))
        service.data.mkdir(parents=True)
        for i in range(files):
            (service.data / f"in{i:06d}.txt").write_bytes(b"untaken\r\n")
        service.start()
        try:
            if not service.started(30):
                sys.exit("the service did not start")
            time.sleep(2)  # its first listing of the folder
            pid = service.process.pid
            before, start = cpu_seconds(pid), time.monotonic()
            time.sleep(seconds)
            return (cpu_seconds(pid) - before) / (time.monotonic() - start)
        finally:
            service.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", type=int, default=100000)
    parser.add_argument("--seconds", type=float, default=60)
    args = parser.parse_args()
    empty = idle_share(0, args.seconds)
    full = idle_share(args.files, args.seconds)
    print(f"idle, empty data folder:        {empty * 100:.3f} % of a core")
    print(f"idle, {args.files} untaken files: {full * 100:.3f} % of a core")
    print(f"ratio: {full / empty:.2f}" if empty > 0 else "ratio: - (the empty run used no CPU)")


if __name__ == "__main__":
    main()
