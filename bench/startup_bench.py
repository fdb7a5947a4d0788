#!/usr/bin/env python3
"""Start-up of the rig against the floors (bench/floor_responder, bare and with a private load of
the plug-in per instrument): from the process's start until it says it serves every instrument,
and its resident memory then. The servers take turns going first, each pinned to the same CPUs;
the medians of the runs per count, with the spread.
    bench/startup_bench.py BUILD_DIR [--runs N] [--cpus LIST] COUNT...
COUNT 1 is the rig's `--pty`, as a test's one instrument; more are `--instrument iK` each."""

import argparse
import os
import pathlib
import resource
import statistics
import subprocess
import time


def command(build, kind, count):
    floor = [str(build / "bench" / "floor_responder")]
    if kind == "floor":
        return floor + ["1000", str(count)]
    if kind == "floor+plug-in":
        return floor + ["--plugin", str(build / "Tesmora_Slave.so"), "1000", str(count)]
    args = [str(build / "tesmora-host"), "--quiet", "--gap-ms", "1"]
    if count == 1:
        return args + ["--pty"]
    for k in range(1, count + 1):
        args += ["--instrument", f"i{k}"]
    return args


def resident_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def start(build, kind, count, cpus):
    """Seconds until `count` instruments are served, and the resident KB then."""
    began = time.monotonic()
    # stdin a pipe held open: the rig keeps its console for the whole run.
    server = subprocess.Popen(["taskset", "-c", cpus] + command(build, kind, count),
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
    try:
        served = 0
        for line in server.stdout:
            served += line.startswith(b"serving")
            if served == count:
                return time.monotonic() - began, resident_kb(server.pid)
        raise SystemExit(f"startup_bench: {kind} ended before serving {count} instruments")
    finally:
        server.kill()
        server.wait()


def spread(values, unit):
    return f"{statistics.median(values):.3f} {unit} ({min(values):.3f}-{max(values):.3f})"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", type=pathlib.Path)
    parser.add_argument("counts", type=int, nargs="+")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--cpus", default="12-14")
    options = parser.parse_args()
    # Two descriptors an instrument, and the floor's as many.
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    kinds = ["rig", "floor", "floor+plug-in"]
    print(f"load {os.getloadavg()[0]:.1f}, CPUs {options.cpus}, {options.runs} runs each")
    print("| instruments | rig | floor | floor+plug-in | rig/floor | rig/(floor+plug-in) "
          "| RSS: rig, floor, floor+plug-in |")
    print("|---:|---|---|---|---:|---:|---|")
    for count in options.counts:
        took = {kind: [] for kind in kinds}
        memory = {kind: [] for kind in kinds}
        for run in range(options.runs):
            first = run % len(kinds)
            for kind in kinds[first:] + kinds[:first]:
                seconds, kb = start(options.build, kind, count, options.cpus)
                took[kind].append(seconds)
                memory[kind].append(kb / 1024)
        median = {kind: statistics.median(took[kind]) for kind in kinds}
        print(f"| {count} | " + " | ".join(spread(took[kind], "s") for kind in kinds) +
              f" | {median['rig'] / median['floor']:.2f} "
              f"| {median['rig'] / median['floor+plug-in']:.2f} | " +
              ", ".join(f"{statistics.median(memory[kind]):.1f}" for kind in kinds) + " MB |")


if __name__ == "__main__":
    main()
