#!/usr/bin/env bash
# How long one door launch waits for marl: `marl DOOR` on a register of 200
# doors, for a door near the end (199 records read, one rewritten) and for a
# new door (200 read, one appended), against bench/minimal_count.c doing the
# same reads and write. Prints the times and marl's ratio to the minimum.
#
#   bench/count_use.sh [path/to/marl]     (default: build/marl)
#
# Uses hyperfine when installed, otherwise a timed loop. Not a test.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
marl="$(realpath "${1:-$here/../build/marl}")"
runs="${RUNS:-300}"
[[ -x "$marl" ]] || { echo "no marl at $marl (build it first)" >&2; exit 1; }

work="$(mktemp -d /tmp/marl-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/minimal_count" "$here/minimal_count.c" -lm

# 200 records: DOOR001 .. DOOR200, blank-padded to 25, count 1.0.
python3 - "$work/register" <<'PY'
import struct, sys
with open(sys.argv[1], "wb") as f:
    for i in range(1, 201):
        f.write(f"DOOR{i:03d}".ljust(25).encode() + struct.pack("<d", 1.0))
PY
mkdir "$work/run"
cd "$work/run"
reset='cp ../register GAME.DAT'

now_ns() {
  if [[ -n "${EPOCHREALTIME:-}" ]]; then
    echo "${EPOCHREALTIME/[.,]/}000"
  else
    date +%s%N
  fi
}

# Mean seconds of one run of a command, the register reset before each.
mean_seconds() {
  local command="$1"
  if command -v hyperfine >/dev/null; then
    hyperfine -N --style none --warmup 20 --runs "$runs" --output null \
      --prepare "$reset" --export-csv "$work/result.csv" "$command" >/dev/null
    awk -F, 'NR == 2 { print $2 }' "$work/result.csv"
  else
    # Bash 5's clock costs no process; date's does, and blurs short runs.
    local total=0 start end
    for ((i = 0; i < runs; i++)); do
      $reset
      start=$(now_ns)
      $command >/dev/null
      end=$(now_ns)
      total=$((total + end - start))
    done
    awk -v ns="$total" -v n="$runs" 'BEGIN { printf "%.9f\n", ns / n / 1e9 }'
  fi
}

printf '%-28s %12s %12s %8s\n' case marl minimal ratio
for door in DOOR199 NEWDOOR; do
  case_name="$door ($( [[ $door == NEWDOOR ]] && echo new || echo near end ))"
  marl_time=$(mean_seconds "$marl $door")
  minimal_time=$(mean_seconds "$work/minimal_count $door")
  awk -v c="$case_name" -v m="$marl_time" -v b="$minimal_time" 'BEGIN {
    printf "%-28s %10.1fus %10.1fus %7.2fx\n", c, m * 1e6, b * 1e6, m / b }'
done
