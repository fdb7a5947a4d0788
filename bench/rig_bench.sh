#!/usr/bin/env bash
# The rig against the floor: tesmora-host and bench/floor_responder (the work that serving
# pseudo-terminals with idle-gap framing cannot avoid; and, as "floor+plug-in", that work with
# every chunk through a private load of the plug-in per instrument) side by side, in rotating
# runs, each driven by bench/rig_client with RTV1 at 1 ms gap; server and client pinned to the
# same CPUs.
# Per run: the server's CPU per command (from /proc/PID/task/*/schedstat), the turnaround
# beyond the gap (p50, p99) and commands/s; and from one more run of each server, its syscalls
# per command (perf's raw_syscalls tracepoint, or none without perf), apart, since tracing
# makes every syscall dearer by the same for each server and so pulls the CPU ratios towards 1.
# Prints the median of each over the runs for each server, and the rig's over each floor's.
# With BASELINE=DIR, the rig of another build (its tesmora-host and
# plug-in copied aside, say) runs too, in the same rotation, as "base", and the rig's figures are
# also given over its.
#   [BASELINE=DIR] bench/rig_bench.sh BUILD_DIR [RUNS] [CPUS] [LOADS...]
# A load is INSTRUMENTS (each driven at full rate) or INSTRUMENTS@RATE (commands/s each).
# Default loads: 1 32 128 256 1024@10. Default CPUS 12,13; RUNS 3.
set -euo pipefail
build=${1:?usage: [BASELINE=DIR] bench/rig_bench.sh BUILD_DIR [RUNS] [CPUS] [LOADS...]}
baseline=${BASELINE:-}
runs=${2:-3}
cpus=${3:-12,13}
shift $(($# < 3 ? $# : 3))
loads=("$@")
[ ${#loads[@]} -gt 0 ] || loads=(1 32 128 256 1024@10)
gap_ms=1

# shellcheck source=bench_common.sh
source "$(dirname "$0")/bench_common.sh"
# Every child runs in the background and is waited for, so that a signal ends the script at
# once and the exit trap ends them all: nothing is left running, however the script ends.
server= perf_pid= client=
start_work client perf_pid server

# Raise the soft limit on descriptors: a large rig holds two per instrument, its client one.
ulimit -n "$(ulimit -Hn)"

have_perf=0
perf stat -e raw_syscalls:sys_enter -- true >/dev/null 2>&1 && have_perf=1

start_server() { # KIND COUNT
  local kind=$1 count=$2 args=() host=$build/tesmora-host
  : >"$work/out" # there before the server writes it, for the wait below
  [ "$kind" = base ] && host=$baseline/tesmora-host
  if [ "$kind" = rig ] || [ "$kind" = base ]; then
    args=(--quiet --gap-ms "$gap_ms")
    if [ "$count" = 1 ]; then
      args+=(--pty)
    else
      for i in $(seq 1 "$count"); do args+=(--instrument "i$i"); done
    fi
    taskset -c "$cpus" "$host" "${args[@]}" <"$work/stdin" >"$work/out" &
  else
    [ "$kind" = floor ] || args=(--plugin "$build/Tesmora_Slave.so")
    taskset -c "$cpus" "$build/bench/floor_responder" "${args[@]}" $((gap_ms * 1000)) "$count" \
      </dev/null >"$work/out" &
  fi
  server=$!
  wait_serving "$server" "$count" "$work/out" && return 0
  echo "rig_bench: $kind did not start serving $count instruments" >&2
  exit 1
}

# One run: prints "KIND cpu_us syscalls p50_us p99_us commands_per_s rss_kb", the resident
# memory read once every instrument has been served; the syscalls only when TRACE is 1.
run() { # KIND COUNT RATE COMMANDS TRACE
  local kind=$1 count=$2 rate=$3 commands=$4 trace=$5 rate_args=()
  [ "$rate" = full ] || rate_args=(--rate "$rate")
  start_server "$kind" "$count"
  mapfile -t paths < <(sed -n 's/^serving.* on //p' "$work/out")
  if [ $have_perf = 1 ] && [ "$trace" = 1 ]; then
    perf stat -x, -e raw_syscalls:sys_enter -p "$server" -o "$work/perf" &
    perf_pid=$!
    sleep 0.3
  fi
  local before after result
  before=$(cpu_nanos "$server")
  taskset -c "$cpus" "$build/bench/rig_client" "${rate_args[@]}" \
    $((gap_ms * 1000)) "$commands" "${paths[@]}" >"$work/client" &
  client=$!
  wait "$client"
  client=
  after=$(cpu_nanos "$server")
  result=$(cat "$work/client")
  local rss syscalls=nan
  rss=$(rss_kb "$server")
  if [ -n "$perf_pid" ]; then
    kill -INT "$perf_pid"
    wait "$perf_pid" || true
    perf_pid=
    syscalls=$(awk -F, '/raw_syscalls/ {print $1}' "$work/perf")
  fi
  stop server
  echo "$result" | awk -v kind="$kind" -v cpu=$((after - before)) -v sys="$syscalls" -v rss="$rss" '{
    for (i = 1; i < NF; i += 2) v[$i] = $(i + 1)
    printf "%s %.2f %s %d %d %d %d\n", kind, cpu / 1000 / v["commands"],
      sys == "nan" ? "nan" : sprintf("%.2f", sys / v["commands"]), v["p50_us"], v["p99_us"],
      v["commands_per_s"], rss
  }'
}


kinds=(rig floor plugin)
if [ -n "$baseline" ]; then
  kinds+=(base)
  printf '| instruments | load | figure | rig | base | floor | floor+plug-in | rig/floor | rig/(floor+plug-in) | base/(floor+plug-in) | rig/base |\n'
  printf '|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|\n'
else
  printf '| instruments | load | figure | rig | floor | floor+plug-in | rig/floor | rig/(floor+plug-in) |\n'
  printf '|---|---|---|---:|---:|---:|---:|---:|\n'
fi
for load in "${loads[@]}"; do
  count=${load%@*}
  rate=full
  [ "$load" = "$count" ] || rate=${load#*@}
  if [ "$rate" = full ]; then
    commands=$((100000 / count))
    commands=$((commands > 3000 ? 3000 : commands < 400 ? 400 : commands))
  else
    commands=$(awk -v r="$rate" 'BEGIN {print int(r * 5)}') # five seconds
  fi
  : >"$work/runs"
  for r in $(seq 1 "$runs"); do
    # Rotate which goes first, so that none always runs on a warmer machine.
    first=$(((r - 1) % ${#kinds[@]}))
    order=("${kinds[@]:first}" "${kinds[@]:0:first}")
    for kind in "${order[@]}"; do
      # Not in a pipeline: run must stay in this shell, where the exit trap sees its children.
      run "$kind" "$count" "$rate" "$commands" 0 >"$work/run"
      tee -a "$work/runs" <"$work/run" >&2
    done
  done
  : >"$work/traced"
  for kind in "${kinds[@]}"; do
    run "$kind" "$count" "$rate" "$commands" 1 >"$work/run"
    tee -a "$work/traced" <"$work/run" >&2
  done
  for figure in "2 CPU per command (us)" "3 syscalls per command" "4 p50 beyond the gap (us)" \
                "5 p99 beyond the gap (us)" "6 commands/s" "7 resident memory (KB)"; do
    column=${figure%% *}
    name=${figure#* }
    from=$work/runs
    [ "$column" != 3 ] || from=$work/traced
    rig=$(awk -v c="$column" '$1 == "rig" {print $c}' "$from" | median)
    floor=$(awk -v c="$column" '$1 == "floor" {print $c}' "$from" | median)
    plugin=$(awk -v c="$column" '$1 == "plugin" {print $c}' "$from" | median)
    base=$(awk -v c="$column" '$1 == "base" {print $c}' "$from" | median)
    awk -v n="$count" -v l="${rate/full/full rate}" -v f="$name" -v a="$rig" -v b="$floor" \
      -v p="$plugin" -v o="$base" -v with_base="${baseline:+1}" '
      function ratio(x, y) { return (y + 0 != 0 && x != "nan") ? sprintf("%.2f", x / y) : "-" }
      BEGIN {
        printf "| %s | %s%s | %s | %s |", n, l, l == "full rate" ? "" : "/s", f, a
        if (with_base) printf " %s |", o
        printf " %s | %s | %s | %s |", b, p, ratio(a, b), ratio(a, p)
        if (with_base) printf " %s | %s |", ratio(o, p), ratio(a, o)
        printf "\n"
      }'
  done
done

# The lines' silence while a command moves the virtual clock, and the memory it leaves
# (bench/advance_silence.sh), on the same CPUs; SILENCE_LOADS="" leaves it out.
for count in ${SILENCE_LOADS-32 256 1024}; do
  for line in "advance 1h" "advance 10000h" "@i1 advance until process > 1000"; do
    "$(dirname "$0")/advance_silence.sh" "$build" "$count" "$line" 10 "$cpus"
  done
done
