#!/usr/bin/env python3
"""The cost of a unit behind the rig: the same master's commands to a rig serving the
instrument itself (direct), and to a rig with upstream= a second rig as the unit (proxied),
each with --gap-ms 1. Per exchange: the turnaround (the master's last written byte to the whole
reply read, p50 and p99), and the CPU of the rig the master talks to (its threads' schedstat),
which for the proxy is the forwarding, the unit's reply framing and the shadow together.
Usage: bench/proxy_cost.py [HOST] [N]"""

import glob
import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import master  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pty_turnaround  # noqa: E402

COMMANDS = pty_turnaround.COMMANDS


def cpu_ns(pid):
    return sum(int(open(path).read().split()[0])
               for path in glob.glob(f"/proc/{pid}/task/*/schedstat"))


def serve(host, *args):
    process = subprocess.Popen([host, "--pty", "--still", "--quiet", "--gap-ms", "1", *args],
                               stdout=subprocess.PIPE, stdin=subprocess.PIPE)
    line = process.stdout.readline().decode()
    assert line.startswith("serving on "), line
    return process, line.split()[-1]


def measure(host, count, upstream=None):
    processes = []
    try:
        if upstream:
            unit, unit_path = serve(host)
            processes.append(unit)
            rig, path = serve(host, "--instrument", f"unit,upstream={unit_path}")
        else:
            rig, path = serve(host)
        processes.append(rig)
        port = master.Port(path)
        for line, reply in COMMANDS * 20:  # warm-up
            port.send(line)
            assert port.read(len(reply)) == reply
        cpu_before = cpu_ns(rig.pid)
        turnarounds = pty_turnaround.timed(port, count)
        cpu = (cpu_ns(rig.pid) - cpu_before) / count
        port.close()
    finally:
        for process in processes:
            process.terminate()
            process.wait()
    return statistics.median(turnarounds) / 1000, turnarounds[int(count * 0.99) - 1] / 1000, \
        cpu / 1000


def main():
    host = sys.argv[1] if len(sys.argv) > 1 else "build/default/tesmora-host"
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 5000
    print("| line | exchanges | turnaround p50 µs | p99 µs "
          "| CPU of the rig served per exchange µs |")
    print("|---|---:|---:|---:|---:|")
    for name, upstream in (("direct", False), ("proxied (a second rig as the unit)", True)):
        p50, p99, cpu = measure(host, count, upstream)
        print(f"| {name} | {count} | {p50:.0f} | {p99:.0f} | {cpu:.1f} |")


if __name__ == "__main__":
    main()
