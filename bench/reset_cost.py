#!/usr/bin/env python3
"""What a test pays for a rig as it started: a new tesmora-host (start until it serves, then
stop) against `reset` on one kept running, after a test-like turn (the unit started, ten
minutes advanced, a fault injected). Both under the virtual clock with the example suite's
scenario.
    bench/reset_cost.py [HOST] [N]"""

import os
import pathlib
import statistics
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python"))
import tesmora_rig  # noqa: E402

SCENARIO = ROOT / "examples" / "bath.yaml"


def report(name, samples):
    print(f"{name}: median {statistics.median(samples) * 1e3:.2f} ms, "
          f"min {min(samples) * 1e3:.2f} ms, max {max(samples) * 1e3:.2f} ms over {len(samples)}")


def main():
    if len(sys.argv) > 1:
        os.environ["TESMORA_HOST"] = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    fresh = []
    for _ in range(n):
        began = time.perf_counter()
        tesmora_rig.start(clock="virtual", scenario=SCENARIO).stop()
        fresh.append(time.perf_counter() - began)
    resets = []
    with tesmora_rig.start(clock="virtual", scenario=SCENARIO) as rig:
        for _ in range(n):
            rig.start_unit(None)
            rig.advance(600)
            rig.fault(None, "drop 2")
            began = time.perf_counter()
            rig.reset()
            resets.append(time.perf_counter() - began)
    report("a new rig", fresh)
    report("reset", resets)


if __name__ == "__main__":
    main()
