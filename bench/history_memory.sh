#!/usr/bin/env bash
# Resident memory of the history a rig keeps for its plots: N instruments with their plants on
# the virtual clock and the dashboard, measured after start, after each hour of plant time
# (one `advance 1h`: every tick goes into the history) and after the page's longest window
# (1 h) was fetched for every instrument.
#   bench/history_memory.sh BUILD_DIR [INSTRUMENTS] [HOURS]
set -euo pipefail
build=${1:?usage: bench/history_memory.sh BUILD_DIR [INSTRUMENTS] [HOURS]}
count=${2:-32}
hours=${3:-2}

work=$(mktemp -d)
trap 'kill "$host" 2>/dev/null || true; exec 3>&-; rm -rf "$work"' EXIT
mkfifo "$work/control"
args=(--quiet --clock virtual --http 0)
for i in $(seq 1 "$count"); do args+=(--instrument "i$i"); done
"$build/tesmora-host" "${args[@]}" <"$work/control" >"$work/out" 2>"$work/err" &
host=$!
exec 3>"$work/control"
for _ in $(seq 200); do
  grep -q '^dashboard on' "$work/out" && break
  sleep 0.05
done
url=$(sed -n 's/^dashboard on //p' "$work/out")
base=${url%%/#*}
token=${url##*token=}

rss() { echo "$1 rss_kb $(awk '/VmRSS/ {print $2}' "/proc/$host/status")"; }
# Waits for the console's n-th "ok", the answer to the n-th command.
answered=0
command() {
  echo "$1" >&3
  answered=$((answered + 1))
  until [ "$(grep -c '^ok$' "$work/out")" -ge "$answered" ]; do sleep 0.05; done
}

rss "start"
for hour in $(seq 1 "$hours"); do
  command "advance 1h"
  rss "plant_hour_$hour"
done
bytes=0
for i in $(seq 1 "$count"); do
  size=$(curl -sf -H "Authorization: Bearer $token" -o /dev/null -w '%{size_download}' \
    "$base/api/history?instrument=i$i&window=3600")
  bytes=$((bytes + size))
done
rss "after_fetching_${count}_windows_of_1h"
echo "history_json_bytes_per_instrument $((bytes / count))"
