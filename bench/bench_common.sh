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

rss_kb() { awk '/^VmRSS:/ {print $2}' /proc/"$1"/status; }
