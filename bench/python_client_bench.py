#!/usr/bin/env python3
"""What a Python test pays to drive the rig through tesmora_rig: the round trip of a
rig.control() call (beside the same command as raw text on the control socket, the two taken in
turns, and with the rig's events watched), of a wait_for() on the reply event that a master's command causes, and
RTV1's turnaround over a TCP line beside a pseudo-terminal's (from the master's last written
byte to the complete reply read, the line's framing gap included).
    taskset -c 0,1 bench/python_client_bench.py [HOST] [N]
The rig inherits the CPUs it is pinned to."""

import os
import pathlib
import socket
import statistics
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "python"))
import serial  # noqa: E402

import tesmora_rig  # noqa: E402

GAP_MS = 1
REQUEST, REPLY = b"RTV1\r\n", b"+25.3 C$\r\n"


def percentiles(samples_ns):
    samples = sorted(samples_ns)
    return {
        "p50_us": statistics.median(samples) / 1000,
        "p99_us": samples[max(0, int(len(samples) * 0.99) - 1)] / 1000,
        "max_us": samples[-1] / 1000,
    }


def timed(action, count):
    """`action` returns the nanoseconds of what it measures."""
    for _ in range(count // 10):  # warm-up
        action()
    return percentiles([action() for _ in range(count)])


def alternating(actions, count, rounds=10):
    """Each action's samples, taken in turns of count // rounds so that the machine's other
    load falls on all of them alike."""
    for action in actions:  # warm-up
        for _ in range(count // 10):
            action()
    samples = [[] for _ in actions]
    for _ in range(rounds):
        for action, taken in zip(actions, samples):
            taken.extend(action() for _ in range(count // rounds))
    return [percentiles(taken) for taken in samples]


def control(rig):
    def run():
        started = time.perf_counter_ns()
        rig.control("pty", "online 1")
        return time.perf_counter_ns() - started
    return run


def raw_control(path):
    """The same command as text on a connection of its own, its answer read to the "ok"."""
    connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    connection.connect(path)
    lines = connection.makefile("rwb")

    def run():
        started = time.perf_counter_ns()
        lines.write(b"@pty online 1\n")
        lines.flush()
        while lines.readline() != b"ok\n":
            pass
        return time.perf_counter_ns() - started
    return run


def turnaround(line):
    def exchange():
        line.write(REQUEST)
        written = time.perf_counter_ns()
        reply = line.read(len(REPLY))
        elapsed = time.perf_counter_ns() - written
        if reply != REPLY:
            raise SystemExit(f"wrong reply {reply!r}")
        return elapsed
    return exchange


def reply_event(rig, line):
    """From the master's command written to its reply event taken by wait_for."""
    def exchange():
        line.write(REQUEST)
        written = time.perf_counter_ns()
        rig.wait_for(lambda e: e["kind"] == "reply" and e["instrument"] == "pty")
        elapsed = time.perf_counter_ns() - written
        line.read(len(REPLY))
        return elapsed
    return exchange


def main():
    host = sys.argv[1] if len(sys.argv) > 1 else None
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    rows = []
    # Under the virtual clock the plant holds still, so every reply is the same.
    with tesmora_rig.start(instruments={"pty": {}, "tcp": {"tcp": True}}, host=host, clock="virtual",
                           extra_args=["--gap-ms", GAP_MS]) as rig:
        client, raw = alternating([control(rig), raw_control(rig.control_socket)], count)
        rows.append(("rig.control('pty', 'online 1')", client))
        rows.append(("'@pty online 1' as text on the control socket", raw))
        with serial.serial_for_url(rig.port("pty"), timeout=2) as pty, \
                serial.serial_for_url(rig.port("tcp"), timeout=2) as tcp:
            rig.clear_events()  # the events watched from here on
            rows.append(("rig.control('pty', 'online 1'), events watched",
                         timed(control(rig), count)))
            rig.clear_events()
            rows.append(("RTV1 written on the pty to wait_for() returning its reply event",
                         timed(reply_event(rig, pty), count)))
            rows.append(("RTV1 turnaround, pty", timed(turnaround(pty), count)))
            rows.append(("RTV1 turnaround, TCP (socket://)", timed(turnaround(tcp), count)))
    cpus = sorted(os.sched_getaffinity(0))
    print(f"{count} each, --gap-ms {GAP_MS}, CPUs {cpus}")
    print("| what | p50 µs | p99 µs | max µs |")
    print("|---|---:|---:|---:|")
    for name, figures in rows:
        print(f"| {name} | {figures['p50_us']:.0f} | {figures['p99_us']:.0f} | "
              f"{figures['max_us']:.0f} |")
    print(f"rig.control() / raw text, p50: {client['p50_us'] / raw['p50_us']:.2f}")


if __name__ == "__main__":
    main()
