#!/usr/bin/env python3
"""Turnaround of tesmora-host over a pseudo-terminal: from the master's last written byte to
the complete reply read, and commands per second with the master sending as fast as replies
come. Usage: bench/pty_turnaround.py [HOST] [N] [host options...]"""

import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import master  # noqa: E402

COMMANDS = [
    (b"RTV1\r\n", b"+25.3 C$\r\n"),
    (b"RFV1\r\n", b"12.3 L/min$\r\n"),
    (b"RAM1\r\n", b"AM0000$\r\n"),
    (b"SET1 -25.0\r\n", b"$\r\n"),
]


def timed(port, count, commands=COMMANDS):
    """Sends `count` of `commands` in turn, each once the reply before it is read: each one's
    turnaround in ns, sorted."""
    turnarounds = []
    for i in range(count):
        line, reply = commands[i % len(commands)]
        port.send(line)
        sent = time.perf_counter_ns()
        got = port.read(len(reply))
        turnarounds.append(time.perf_counter_ns() - sent)
        if got != reply:
            raise SystemExit("wrong reply %r to %r" % (got, line))
    return sorted(turnarounds)


def measure(host_path, count, options):
    master.HOST = host_path
    with master.start(*options) as host:
        port = master.open_line(host)
        for line, reply in COMMANDS * 10:  # warm-up
            assert port.ask(line) == reply
        started = time.perf_counter()
        turnarounds = timed(port, count)
        elapsed = time.perf_counter() - started
        port.close()
    return {
        "median_us": statistics.median(turnarounds) / 1000,
        "p99_us": turnarounds[int(len(turnarounds) * 0.99) - 1] / 1000,
        "max_us": turnarounds[-1] / 1000,
        "per_second": count / elapsed,
    }


def main():
    host_path = sys.argv[1] if len(sys.argv) > 1 else "build/default/tesmora-host"
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    extra = sys.argv[3:]
    runs = [("default gap (9600 baud: 3.65 ms)", extra)] if extra else [
        ("default gap (9600 baud: 3.65 ms)", []),
        ("--gap-ms 1", ["--gap-ms", "1"]),
    ]
    print("| gap | commands | median us | p99 us | max us | commands/s |")
    print("|---|---:|---:|---:|---:|---:|")
    for name, options in runs:
        r = measure(host_path, count, options)
        print("| %s | %d | %.0f | %.0f | %.0f | %.0f |"
              % (name if not extra else " ".join(extra), count, r["median_us"], r["p99_us"],
                 r["max_us"], r["per_second"]))


if __name__ == "__main__":
    main()
