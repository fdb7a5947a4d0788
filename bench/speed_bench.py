#!/usr/bin/env python3
"""The real clock at speed: a rig of N instruments warming toward 60 C at --speed F, each line
polled in turn by a pyserial master for S seconds of real time; then paused and measured: the
lines' p50 and p99 turnaround, the largest difference of a plant's internal temperature from the
first-order lag at its plant time, and whether the history's last 300 s of plant time hold
every tick. Usage: bench/speed_bench.py [F] [N] [S] (default 1 32 4); TESMORA_HOST names the
build; the client comes from python/."""

import json
import math
import os
import pathlib
import statistics
import sys
import tempfile
import time
import urllib.parse
import urllib.request

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "python"))
import serial  # noqa: E402
import tesmora_rig  # noqa: E402

SCENARIO = "start:\n  words: {0: 200, 2: 200, 21: 600}\n  running: true\n"
TICK, TAU, START, SET_POINT = 0.1, 30.0, 20.0, 60.0


def history(dashboard, name, window):
    parts = urllib.parse.urlsplit(dashboard)
    token = parts.fragment.split("token=", 1)[1]
    url = f"{parts.scheme}://{parts.netloc}/api/history?instrument={name}&window={window}"
    request = urllib.request.Request(url, headers={"Authorization": f"Bearer {token}"})
    with urllib.request.urlopen(request, timeout=10) as response:
        return json.load(response)


def main():
    speed = float(sys.argv[1]) if len(sys.argv) > 1 else 1.0
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 32
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 4.0
    with tempfile.TemporaryDirectory() as directory:
        scenario = pathlib.Path(directory) / "warm.yaml"
        scenario.write_text(SCENARIO)
        names = [f"u{i}" for i in range(count)]
        rig = tesmora_rig.start(instruments=names, scenario=scenario, speed=speed,
                                extra_args=["--http", "0"])
        lines = [serial.Serial(rig.port(name), timeout=1) for name in names]
        turnarounds = []
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            for line in lines:
                line.write(b"RTV1\r\n")
                sent = time.perf_counter_ns()
                reply = line.read_until(b"\n")
                turnarounds.append(time.perf_counter_ns() - sent)
                assert reply.endswith(b"$\r\n"), reply
        rig.pause()
        snapshot = rig.snapshot()
        worst = 0.0
        for instrument in snapshot["instruments"]:
            plant = instrument["plant"]
            lag = SET_POINT + (START - SET_POINT) * math.exp(-plant["seconds"] / TAU)
            worst = max(worst, abs(plant["internal"] - lag))
        window = min(300.0, snapshot["plantMicros"] / 1e6 - 1.0)
        kept = []
        for instrument in snapshot["instruments"]:
            answer = history(rig.dashboard, instrument["name"], window)
            rows = answer["seconds"]
            gaps = {round(b - a, 6) for a, b in zip(rows, rows[1:])}
            # Every tick from the window's first to its end, none missing.
            kept.append(gaps == {TICK} and rows[0] - (answer["plantSeconds"] - window) <= TICK + 1e-6)
        for line in lines:
            line.close()
        rig.stop()
    turnarounds.sort()
    p99 = turnarounds[int(0.99 * (len(turnarounds) - 1))] / 1e3
    print(f"speed {speed:g}, {count} instruments, {seconds:g} s real, "
          f"{snapshot['plantMicros'] / 1e6:.1f} s plant ({snapshot['plantMicros'] / snapshot['micros']:.2f}x): "
          f"{len(turnarounds)} replies, turnaround p50 {statistics.median(turnarounds) / 1e3:.0f} us, "
          f"p99 {p99:.0f} us; internal vs the lag at worst {worst:.2e} C; "
          f"history of the last {window:.0f} s every tick on {sum(kept)} of {count}")


if __name__ == "__main__":
    main()
