#!/usr/bin/env bash
# How long an advance of the virtual clock leaves the lines silent: N instruments with their
# plants, each polled with RTV1 at RATE commands/s by bench/rig_client, and one `advance
# DURATION` on the console a second into the run. Prints the longest turnaround beyond the gap
# (the silence), and the rig's resident memory before the advance and after it (and after a
# second advance of as much, which should add nothing). Server and client pinned to CPUS.
#   bench/advance_silence.sh BUILD_DIR INSTRUMENTS DURATION [RATE] [CPUS]
set -euo pipefail
build=${1:?usage: bench/advance_silence.sh BUILD_DIR INSTRUMENTS DURATION [RATE] [CPUS]}
count=${2:?instruments}
duration=${3:?duration, e.g. 1h or 10000h}
rate=${4:-10}
cpus=${5:-12,13}
gap_ms=1

work=$(mktemp -d)
host= client=
trap '[ -z "$client" ] || kill "$client" 2>/dev/null; [ -z "$host" ] || kill "$host" 2>/dev/null
      wait 2>/dev/null; exec 3>&-; rm -rf "$work"' EXIT
mkfifo "$work/control"
exec 3<>"$work/control"
ulimit -n "$(ulimit -Hn)"
args=(--quiet --clock virtual --gap-ms "$gap_ms")
for i in $(seq 1 "$count"); do args+=(--instrument "i$i"); done
: >"$work/out"
taskset -c "$cpus" "$build/tesmora-host" "${args[@]}" <"$work/control" >"$work/out" 2>"$work/err" &
host=$!
for _ in $(seq 1200); do
  [ "$(grep -c '^serving' "$work/out")" -ge "$count" ] && break
  kill -0 "$host" 2>/dev/null || { cat "$work/err" >&2; exit 1; }
  sleep 0.05
done
mapfile -t paths < <(sed -n 's/^serving.* on //p' "$work/out")
rss() { awk '/^VmRSS:/ {print $2}' "/proc/$host/status"; }
# Waits for the n-th answer on the console.
answers() { for _ in $(seq 3000); do [ "$(grep -c '^ok' "$work/out")" -ge "$1" ] && return; sleep 0.01; done; }

before=$(rss)
taskset -c "$cpus" "$build/bench/rig_client" --rate "$rate" $((gap_ms * 1000)) \
  "$(awk -v r="$rate" 'BEGIN {print int(r * 4)}')" "${paths[@]}" >"$work/client" &
client=$!
sleep 1
echo "advance $duration" >&3
wait "$client"
client=
answers 1
after=$(rss)
echo "advance $duration" >&3
answers 2
sleep 0.5
again=$(rss)
awk -v n="$count" -v d="$duration" -v b="$before" -v a="$after" -v g="$again" '{
  for (i = 1; i < NF; i += 2) v[$i] = $(i + 1)
  printf "instruments %d advance %s silence_ms %.1f rss_kb_before %d after %d after_second %d\n",
    n, d, v["max_us"] / 1000, b, a, g
}' "$work/client"
