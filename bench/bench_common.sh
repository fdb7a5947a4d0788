# Shell functions the rig's benches share (sourced, not run).

# Ends and reaps the children whose PIDs the named variables hold, and empties them.
stop() { # PID variable names
  local name
  for name in "$@"; do
    if [ -n "${!name}" ]; then
      kill "${!name}" 2>/dev/null || true
      wait "${!name}" 2>/dev/null || true
      printf -v "$name" ''
    fi
  done
}

# The CPU time of every thread of a process, in ns; %.0f, not %d, which mawk caps at 2^31
# (2.1 s of CPU).
cpu_nanos() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{s += $1} END {printf "%.0f\n", s}'; }

# The median of the numbers on stdin, one a line.
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# Waits until the server PID has printed COUNT "serving" lines to OUT; false if it ends first
# or takes a minute.
wait_serving() { # PID COUNT OUT
  for _ in $(seq 1200); do
    [ "$(grep -c '^serving' "$3")" -ge "$2" ] && return 0
    kill -0 "$1" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

# A folder for a bench's files in `work`, removed on exit, when the children whose PIDs the
# named variables hold are ended first, however the bench ends; and a FIFO held open on
# descriptor 3 as a rig's stdin, so that the rig keeps its console.
start_work() { # PID variable names
  work=$(mktemp -d)
  # shellcheck disable=SC2064 # the names now, their PIDs on exit
  trap "stop $*; exec 3>&-; rm -rf \"\$work\"" EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM HUP
  mkfifo "$work/stdin"
  exec 3<>"$work/stdin"
}

rss_kb() { awk '/^VmRSS:/ {print $2}' /proc/"$1"/status; }
