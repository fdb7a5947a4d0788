#!/usr/bin/env bash
# Instructions per DataCom + ComCommunication for every chunk kind, counted by callgrind
# (repeatable, unlike time). Usage: bench/instructions_per_command.sh [BUILD_DIR] [N]
set -euo pipefail
build=${1:-build/default}
n=${2:-10000}
driver=$build/bench/instructions
plugin=$build/Tesmora_Slave.so

count() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null --collect-atstart=no \
    --toggle-collect='*measuredLoop*' "$driver" "$plugin" "$1" "$n" 2>&1 |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

floor=$(count floor)
printf '| chunk kind | instructions per chunk | x floor |\n|---|---:|---:|\n'
printf '| floor (a reply by hand) | %d | 1.00 |\n' $((floor / n))
for kind in not_a_line unrecognised offline STR1 STP1 RTV1 RTI1 RTS1 RFV1 RPV1 RAM1 ERR1 \
            SET1_10 SET1_11 SET1_12; do
  total=$(count "$kind")
  awk -v k="$kind" -v t="$total" -v f="$floor" -v n="$n" \
    'BEGIN { printf "| %s | %d | %.2f |\n", k, t / n, t / f }'
done
