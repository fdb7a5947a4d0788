#!/usr/bin/env bash
# Whether a recording holds the lines back: INSTRUMENTS (256) on pseudo-terminals, the plants of
# bench/record_load.yaml at --speed 1000, each polled with RTV1 at 10 commands/s for SECONDS
# (30) by bench/rig_client, with and without --record, alternating, RUNS (2) each. The rig is
# pinned to SERVER_CPUS (its loop and the recording's writer), the master to CLIENT_CPUS. Per
# run: the polls answered after over a second, the latest reply, the loop thread's CPU, the
# writer's CPU per recorded event and the recording's size. With BASELINE=DIR the rig of
# another build is recorded too, as "base".
#   [BASELINE=DIR] bench/record_load.sh BUILD_DIR [RUNS] [SERVER_CPUS] [CLIENT_CPUS]
set -euo pipefail
usage="usage: [BASELINE=DIR] bench/record_load.sh BUILD_DIR [RUNS] [SERVER_CPUS] [CLIENT_CPUS]"
build=${1:?$usage}
runs=${2:-2}
server_cpus=${3:-12,13}
client_cpus=${4:-14}
count=${INSTRUMENTS:-256}
seconds=${SECONDS_RUN:-30}
baseline=${BASELINE:-}
scenario=$(cd "$(dirname "$0")" && pwd)/record_load.yaml

# shellcheck source=bench_common.sh
source "$(dirname "$0")/bench_common.sh"
server= client=
start_work client server
ulimit -n "$(ulimit -Hn)"

# One run: "KIND late_1s max_ms loop_cpu_s writer_us_per_event events MB".
run() { # KIND
  local kind=$1 host=$build/tesmora-host args=(--quiet --speed 1000 --scenario "$scenario")
  [ "$kind" = plain ] || args+=(--record "$work/recording.jsonl")
  [ "$kind" = base ] && host=$baseline/tesmora-host
  for i in $(seq 1 "$count"); do args+=(--instrument "i$i"); done
  rm -f "$work/recording.jsonl"
  : >"$work/out"
  taskset -c "$server_cpus" "$host" "${args[@]}" <"$work/stdin" >"$work/out" &
  server=$!
  wait_serving "$server" "$count" "$work/out" || { echo "record_load: $kind did not start" >&2; exit 1; }
  mapfile -t paths < <(sed -n 's/^serving.* on //p' "$work/out")
  local loop_before all_before
  loop_before=$(awk '{print $1}' /proc/"$server"/task/"$server"/schedstat)
  all_before=$(cpu_nanos "$server")
  taskset -c "$client_cpus" "$build/bench/rig_client" --rate 10 0 $((seconds * 10)) "${paths[@]}" \
    >"$work/client" &
  client=$!
  wait "$client"
  client=
  local loop_after all_after events=0 bytes=0
  loop_after=$(awk '{print $1}' /proc/"$server"/task/"$server"/schedstat)
  all_after=$(cpu_nanos "$server")
  stop server
  if [ -f "$work/recording.jsonl" ]; then
    events=$(wc -l <"$work/recording.jsonl")
    bytes=$(stat -c %s "$work/recording.jsonl")
  fi
  awk -v kind="$kind" -v loop=$((loop_after - loop_before)) -v all=$((all_after - all_before)) \
    -v events="$events" -v bytes="$bytes" '{
    for (i = 1; i < NF; i += 2) v[$i] = $(i + 1)
    printf "%s %d %.1f %.2f %.2f %d %.0f\n", kind, v["late_1s"], v["max_us"] / 1000, loop / 1e9,
      events ? (all - loop) / 1000 / events : 0, events, bytes / 1e6
  }' "$work/client"
}

kinds=(plain recorded)
[ -z "$baseline" ] || kinds+=(base)
: >"$work/runs"
for r in $(seq 1 "$runs"); do
  first=$(((r - 1) % ${#kinds[@]}))
  for kind in "${kinds[@]:first}" "${kinds[@]:0:first}"; do
    run "$kind" >"$work/run"
    tee -a "$work/runs" <"$work/run" >&2
  done
done
printf 'load average at the end: %s\n\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '| rig | replies over 1 s | latest reply | loop thread CPU | writer CPU per event | events | recording |\n'
printf '|---|---:|---:|---:|---:|---:|---:|\n'
for kind in "${kinds[@]}"; do
  printf '| %s |' "$kind"
  for figure in "2 %s" "3 %s ms" "4 %s s" "5 %s us" "6 %s" "7 %s MB"; do
    column=${figure%% *}
    # shellcheck disable=SC2059
    value=$(awk -v k="$kind" -v c="$column" '$1 == k {print $c}' "$work/runs" | median)
    [ "$column" != 6 ] || value=$(printf '%.0f' "$value") # whole events, not 4.27917e+06
    printf " ${figure#* } |" "$value"
  done
  printf '\n'
done
