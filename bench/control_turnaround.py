#!/usr/bin/env python3
"""Round trip of a control command over the control socket: a Unix socket on Linux, the
loopback TCP port (token first) of tesmora-host.exe with TESMORA_WINE_RUN set.
Usage: bench/control_turnaround.py [HOST] [N]"""

import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import master  # noqa: E402


def measure(host_path, count):
    master.HOST = host_path
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "control")
        with master.start(control=path):
            client = master.connect_control(path)
            round_trips = []
            for i in range(count + 50):
                started = time.perf_counter_ns()
                client.sendall(b"word 2=%d\n" % (i % 100))
                answer = b""
                while not answer.endswith(b"\n"):
                    answer += client.recv(64)
                if answer != b"ok\n":
                    raise SystemExit("answer %r" % answer)
                if i >= 50:  # after the warm-up
                    round_trips.append(time.perf_counter_ns() - started)
            client.close()
    round_trips.sort()
    return {
        "median_us": statistics.median(round_trips) / 1000,
        "p99_us": round_trips[int(len(round_trips) * 0.99) - 1] / 1000,
        "max_us": round_trips[-1] / 1000,
    }


def main():
    host = sys.argv[1] if len(sys.argv) > 1 else master.HOST
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    result = measure(host, count)
    print(" ".join("%s %.1f" % item for item in result.items()))


if __name__ == "__main__":
    main()
