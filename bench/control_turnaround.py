#!/usr/bin/env python3
"""Round trip of a control command over the control socket: a Unix socket on Linux, the
loopback TCP port (token first) of tesmora-host.exe with TESMORA_WINE_RUN set. Each case times
a raw text command (`word 2=V` and its `ok` on a socket of its own) and the same command through
the client's rig.control, first with nobody watching the rig's events, then with the client
watching them from the rig's start (rig.events()) once the rig's backlog of events is full; and
gives the rig's resident memory before and after the watcher came.
Usage: bench/control_turnaround.py [HOST] [N] [INSTRUMENTS...]  (default: 1000 commands, rigs of
1 and 1,024 instruments)"""

import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import master  # noqa: E402

WARM_UP = 50
# The raw commands and the client's are taken in turns, so that the machine's other jobs weigh
# on both alike.
ROUNDS = 10
# More than the rig keeps for a late watcher (docs/limits.md), so that the watcher's backlog is
# full: each command below makes two events, the image's change and the command's own.
FILL_COMMANDS = 10000


def summary(round_trips):
    round_trips = sorted(round_trips)
    return {
        "median_us": statistics.median(round_trips) / 1000,
        "p99_us": round_trips[int(len(round_trips) * 0.99) - 1] / 1000,
        "max_us": round_trips[-1] / 1000,
    }


def raw_commands(client, prefix, count):
    round_trips = []
    for i in range(count):
        started = time.perf_counter_ns()
        client.sendall(prefix + b"word 2=%d\n" % (i % 100))
        answer = b""
        while not answer.endswith(b"\n"):
            answer += client.recv(64)
        if answer != b"ok\n":
            raise SystemExit("answer %r" % answer)
        round_trips.append(time.perf_counter_ns() - started)
    return round_trips


def client_commands(rig, name, count):
    round_trips = []
    for i in range(count):
        started = time.perf_counter_ns()
        rig.control(name, "word 2=%d" % (i % 100))
        round_trips.append(time.perf_counter_ns() - started)
    return round_trips


def in_turns(client, prefix, rig, name, count):
    """The raw command's round trips and the client's, after a warm-up of each."""
    raw_commands(client, prefix, WARM_UP)
    client_commands(rig, name, WARM_UP)
    raw, through_client = [], []
    for _ in range(ROUNDS):
        raw += raw_commands(client, prefix, count // ROUNDS)
        through_client += client_commands(rig, name, count // ROUNDS)
    return summary(raw), summary(through_client)


def fill_backlog(client, prefix):
    client.sendall(b"".join(prefix + b"word 3=%d\n" % (n % 2 + 1) for n in range(FILL_COMMANDS)))
    answers = b""
    while answers.count(b"\n") < FILL_COMMANDS:
        answers += client.recv(65536)


def measure(host_path, count, instruments):
    master.HOST = host_path
    names = ["unit"] if instruments == 1 else ["u%d" % i for i in range(instruments)]
    # The command goes to the last instrument, the one a rig serves last.
    name = None if instruments == 1 else names[-1]
    prefix = b"" if name is None else b"@" + name.encode() + b" "
    results = {}
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "control")
        with master.start(control=path, instruments=names, clock="virtual") as rig:
            client = master.connect_control(path)
            results["raw, no watcher"], results["rig.control, no watcher"] = in_turns(
                client, prefix, rig, name, count)
            fill_backlog(client, prefix)
            rss_alone = master.resident_kb(rig.process.pid)
            # The client watches from the rig's start: the backlog, then every new event.
            last = rig.snapshot()["seq"]
            for event in rig.events():
                if event.get("seq", 0) >= last:
                    break
            rss_watched = master.resident_kb(rig.process.pid)
            results["raw, watcher"], results["rig.control, watcher"] = in_turns(
                client, prefix, rig, name, count)
            client.close()
    return results, rss_alone, rss_watched


def main():
    host = sys.argv[1] if len(sys.argv) > 1 else master.HOST
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    sizes = [int(n) for n in sys.argv[3:]] or [1, 1024]
    for instruments in sizes:
        results, rss_alone, rss_watched = measure(host, count, instruments)
        base = results["raw, no watcher"]["median_us"]
        for case, result in results.items():
            print("%d instruments, %-24s %s  (p50 %.2fx raw with no watcher)" % (
                instruments, case + ":", " ".join("%s %.1f" % item for item in result.items()),
                result["median_us"] / base))
        print("%d instruments, resident memory with a full backlog: %d kB, %d kB once watched"
              % (instruments, rss_alone, rss_watched))


if __name__ == "__main__":
    main()
