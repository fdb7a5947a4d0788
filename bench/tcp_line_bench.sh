#!/usr/bin/env bash
# The rig on TCP lines with CR LF lines, at both framings, against the floor of such lines
# (bench/floor_responder --tcp: a chunk at each LF, one read and one write a command; and
# floor+plug-in, the same with every chunk through a private load of the plug-in), side by
# side in alternating runs. Each server is pinned to SERVER_CPUS, bench/rig_client to
# CLIENT_CPUS, cores of their own.
#   bench/tcp_line_bench.sh BUILD_DIR [RUNS] [SERVER_CPUS] [CLIENT_CPUS]
# Per server, the medians over RUNS of: one master sending ONE (default 20,000) RTV1 in
# sequence after WARMUP (1,000), its turnaround p50 and p99 and the server's CPU per command
# (all of /proc/PID/task/*/schedstat, warm-up included); and MASTERS (32) masters each sending
# MANY (5,000) at full rate, commands/s and CPU per command. The rig at the default framing
# waits out the idle gap of every command (3.646 ms at 9600 baud), so it sends a tenth as many
# (GAP_SHARE=10). With BASELINE=DIR, the rig of another build (its tesmora-host and plug-in
# copied aside, say) runs too, at both framings, as base-line and base-gap.
#   [BASELINE=DIR] bench/tcp_line_bench.sh BUILD_DIR [RUNS] [SERVER_CPUS] [CLIENT_CPUS]
set -euo pipefail
usage="usage: bench/tcp_line_bench.sh BUILD_DIR [RUNS] [SERVER_CPUS] [CLIENT_CPUS]"
build=${1:?$usage}
runs=${2:-3}
server_cpus=${3:-12}
client_cpus=${4:-13}
one=${ONE:-20000}
warmup=${WARMUP:-1000}
masters=${MASTERS:-32}
many=${MANY:-5000}
gap_share=${GAP_SHARE:-10}
baseline=${BASELINE:-}

# shellcheck source=bench_common.sh
source "$(dirname "$0")/bench_common.sh"
server= client=
start_work client server

start_server() { # KIND COUNT
  local kind=$1 count=$2 args=() host=$build/tesmora-host
  : >"$work/out"
  case $kind in
    rig-* | base-*)
      args=(--quiet)
      [ "${kind#*-}" = gap ] || args+=(--framing line)
      [ "${kind%-*}" = rig ] || host=$baseline/tesmora-host
      for i in $(seq 1 "$count"); do args+=(--instrument "i$i,tcp=0"); done
      taskset -c "$server_cpus" "$host" "${args[@]}" <"$work/stdin" >"$work/out" &
      ;;
    floor | floor+plug-in)
      [ "$kind" = floor ] || args=(--plugin "$build/Tesmora_Slave.so")
      taskset -c "$server_cpus" "$build/bench/floor_responder" "${args[@]}" --tcp 0 "$count" \
        </dev/null >"$work/out" &
      ;;
  esac
  server=$!
  wait_serving "$server" "$count" "$work/out" && return 0
  echo "tcp_line_bench: $kind did not start serving $count instruments" >&2
  exit 1
}

# One run: "KIND MASTERS cpu_us p50_us p99_us commands_per_s".
run() { # KIND MASTERS COMMANDS WARMUP
  local kind=$1 count=$2 commands=$3 skip=$4 before after
  start_server "$kind" "$count"
  mapfile -t paths < <(sed -n 's/^serving.* on //p' "$work/out")
  before=$(cpu_nanos "$server")
  taskset -c "$client_cpus" "$build/bench/rig_client" --warmup "$skip" 0 "$commands" \
    "${paths[@]}" >"$work/client" &
  client=$!
  wait "$client"
  client=
  after=$(cpu_nanos "$server")
  stop server
  awk -v kind="$kind" -v n="$count" -v cpu=$((after - before)) '{
    for (i = 1; i < NF; i += 2) v[$i] = $(i + 1)
    printf "%s %d %.2f %d %d %d\n", kind, n, cpu / 1000 / v["commands"], v["p50_us"],
      v["p99_us"], v["commands_per_s"]
  }' "$work/client"
}

kinds=(rig-line rig-gap floor floor+plug-in)
[ -z "$baseline" ] || kinds+=(base-line base-gap)
: >"$work/runs"
for r in $(seq 1 "$runs"); do
  first=$(((r - 1) % ${#kinds[@]}))
  for kind in "${kinds[@]:first}" "${kinds[@]:0:first}"; do
    share=1
    [ "${kind#*-}" = gap ] && share=$gap_share
    run "$kind" 1 $((one / share)) $((warmup / share)) >"$work/run"
    run "$kind" "$masters" $((many / share)) 0 >>"$work/run"
    tee -a "$work/runs" <"$work/run" >&2
  done
done

figure() { # KIND MASTERS COLUMN
  awk -v k="$1" -v n="$2" -v c="$3" '$1 == k && $2 == n {print $c}' "$work/runs" | median
}
printf 'load average at the end: %s\n\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
# Each kind's median, then the line framing's over each floor.
over=(rig-line)
[ -z "$baseline" ] || over+=(base-line)
printf '| figure |'
printf ' %s |' "${kinds[@]}"
for kind in "${over[@]}"; do printf ' %s/floor | %s/(floor+plug-in) |' "$kind" "$kind"; done
printf '\n|---|'
printf -- '---:|%.0s' "${kinds[@]}" "${over[@]}" "${over[@]}"
printf '\n'
for row in "1 4 one master: p50 (us)" "1 5 one master: p99 (us)" "1 3 one master: CPU per command (us)" \
           "$masters 6 $masters masters: commands/s" "$masters 3 $masters masters: CPU per command (us)"; do
  read -r n column name <<<"$row"
  declare -A value=()
  printf '| %s |' "$name"
  for kind in "${kinds[@]}"; do
    value[$kind]=$(figure "$kind" "$n" "$column")
    printf ' %s |' "${value[$kind]}"
  done
  for kind in "${over[@]}"; do
    awk -v a="${value[$kind]}" -v f="${value[floor]}" -v p="${value[floor+plug-in]}" \
      'BEGIN { printf " %.2f | %.2f |", a / f, a / p }'
  done
  printf '\n'
done
