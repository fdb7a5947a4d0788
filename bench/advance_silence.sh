#!/usr/bin/env bash
# How long a control command that moves the virtual clock leaves the lines silent: N instruments
# with their plants, each polled with RTV1 at RATE commands/s by bench/rig_client, and one
# COMMAND on the console a second into the run ("advance 1h", "advance 10000h",
# "@i1 advance until process > 1000", "reset"). With SNAPSHOT set, a snapshot is asked on the
# control socket just after the command, while its plants are still being caught up. Prints the
# longest turnaround beyond the gap (the silence), how long the command took to answer, and the
# rig's resident memory before the command and after it (and after a second one, which should
# add nothing). Server and client pinned to CPUS.
#   [SNAPSHOT=1] bench/advance_silence.sh BUILD_DIR INSTRUMENTS COMMAND [RATE] [CPUS]
set -euo pipefail
usage="usage: bench/advance_silence.sh BUILD_DIR INSTRUMENTS COMMAND [RATE] [CPUS]"
build=${1:?$usage}
count=${2:?$usage}
line=${3:?$usage}
rate=${4:-10}
cpus=${5:-9,10,11}
gap_ms=1

work=$(mktemp -d)
host= client=
trap '[ -z "$client" ] || kill "$client" 2>/dev/null; [ -z "$host" ] || kill "$host" 2>/dev/null
      wait 2>/dev/null; exec 3>&-; rm -rf "$work"' EXIT
mkfifo "$work/control"
exec 3<>"$work/control"
ulimit -n "$(ulimit -Hn)"
args=(--quiet --clock virtual --gap-ms "$gap_ms" --control "$work/sock")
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
now_ms() { date +%s%3N; }
# Waits for the console's n-th answer: "ok", an error, or advance until's plant time.
answers() {
  for _ in $(seq 6000); do
    [ "$(grep -cE '^(ok|error|plant time)' "$work/out")" -ge "$1" ] && return
    sleep 0.005
  done
}
snapshot() {
  python3 -c 'import socket, sys
s = socket.socket(socket.AF_UNIX); s.connect(sys.argv[1])
s.sendall(b"{\"snapshot\": true}\n"); f = s.makefile("rb"); f.readline()' "$work/sock"
}

before=$(rss)
taskset -c "$cpus" "$build/bench/rig_client" --rate "$rate" $((gap_ms * 1000)) \
  "$(awk -v r="$rate" 'BEGIN {print int(r * 4)}')" "${paths[@]}" >"$work/client" &
client=$!
sleep 1
start=$(now_ms)
echo "$line" >&3
[ -z "${SNAPSHOT:-}" ] || snapshot
answers 1
took=$(($(now_ms) - start))
wait "$client"
client=
after=$(rss)
echo "$line" >&3
answers 2
sleep 0.5
again=$(rss)
awk -v n="$count" -v c="$line${SNAPSHOT:+ + snapshot}" -v t="$took" -v b="$before" -v a="$after" \
  -v g="$again" '{
  for (i = 1; i < NF; i += 2) v[$i] = $(i + 1)
  printf "instruments %d command \"%s\" silence_ms %.1f answered_ms %d rss_kb_before %d after %d after_second %d\n",
    n, c, v["max_us"] / 1000, t, b, a, g
}' "$work/client"
