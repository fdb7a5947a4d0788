#!/usr/bin/env python3
"""How late, in real time, a scenario's timeline events run on the real clock with no chunk
and no command to wake the rig: a rig at --speed S whose timeline writes a word every 2 s of
plant time, watched over its control socket. An event due at plant time T is due at real time
T / S (both clocks start with the rig), and its `control` event says when it ran (`us`).
Usage: bench/timeline_lateness.py [HOST] [SPEED] [EVENTS]  (default: build/default, 100, 60)"""

import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile

FIRST_SECONDS = 50  # of plant time: after the rig has started and the watcher is on
EVERY_SECONDS = 2


def measure(host, speed, count):
    with tempfile.TemporaryDirectory() as folder:
        scenario = os.path.join(folder, "timeline.yaml")
        with open(scenario, "w") as out:
            out.write("timeline:\n")
            for n in range(count):
                out.write("  - {at: %ds, word: {12: %d}}\n" % (FIRST_SECONDS + n * EVERY_SECONDS,
                                                               n + 1))
        control = os.path.join(folder, "control")
        rig = subprocess.Popen([host, "--pty", "--quiet", "--speed", str(speed), "--scenario",
                                scenario, "--control", control], stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE)
        try:
            rig.stdout.readline()  # serving on ...: the control socket listens
            watcher = socket.socket(socket.AF_UNIX)
            watcher.connect(control)
            watcher.settimeout(FIRST_SECONDS + count * EVERY_SECONDS)
            lines = watcher.makefile("rb")
            watcher.sendall(b'{"events": true}\n')
            lines.readline()
            late = []
            while len(late) < count:
                event = json.loads(lines.readline())
                if event["kind"] == "control" and event["command"].startswith("word 12="):
                    late.append(event["us"] - event["plant_us"] / speed)
            watcher.close()
        finally:
            rig.terminate()
            rig.wait()
    late.sort()
    return {"median_ms": statistics.median(late) / 1000,
            "p99_ms": late[int(len(late) * 0.99) - 1] / 1000, "max_ms": late[-1] / 1000}


def main():
    host = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("TESMORA_HOST",
                                                                 "build/default/tesmora-host")
    speed = float(sys.argv[2]) if len(sys.argv) > 2 else 100.0
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 60
    result = measure(host, speed, count)
    print("speed %g, %d timeline events: late by " % (speed, count) +
          " ".join("%s %.3f" % item for item in result.items()))


if __name__ == "__main__":
    main()
