#!/usr/bin/env bash
# Turnaround, CPU and memory of a rig served by one tesmora-host: N instruments on
# pseudo-terminals, each driven at full rate by rig_client, host and client pinned to the same
# CPUs (default 0,1: a 2-core machine).
#   bench/rig_bench.sh BUILD_DIR [INSTRUMENTS] [COMMANDS_PER_INSTRUMENT] [CPUS]
set -euo pipefail
build=${1:?usage: bench/rig_bench.sh BUILD_DIR [INSTRUMENTS] [COMMANDS] [CPUS]}
count=${2:-32}
commands=${3:-2000}
cpus=${4:-0,1}
gap_ms=1

args=(--quiet --gap-ms "$gap_ms")
if [ "$count" = 1 ]; then
  args+=(--pty)
else
  for i in $(seq 1 "$count"); do args+=(--instrument "i$i"); done
fi

out=$(mktemp)
trap 'kill "$host" 2>/dev/null || true; rm -f "$out"' EXIT
# stdin stays open (and idle) so the host keeps its console.
sleep infinity | taskset -c "$cpus" "$build/tesmora-host" "${args[@]}" >"$out" &
host=$!
for _ in $(seq 100); do
  [ "$(grep -c '^serving' "$out")" -ge "$count" ] && break
  sleep 0.05
done
mapfile -t paths < <(sed -n 's/^serving.* on //p' "$out")

ticks() { awk '{print $14 + $15}' "/proc/$host/stat"; }
before=$(ticks)
result=$(taskset -c "$cpus" "$build/bench/rig_client" $((gap_ms * 1000)) "$commands" "${paths[@]}")
after=$(ticks)
rss=$(awk '/VmRSS/ {print $2}' "/proc/$host/status")
total=$((count * commands))
hz=$(getconf CLK_TCK)
cpu_us=$(( (after - before) * 1000000 / hz / total ))
echo "$result host_cpu_us_per_command $cpu_us host_rss_kb $rss"
