#!/usr/bin/env bash
# COMPILE with marl.ini's window reports, on a board of 1,000,000 doors
# (bench/make_register.c) and 10,000,000 sessions (bench/session_file.c's
# make: doors drawn as 1/k, starts over 400 days, 1 s to 2 h), side by side
# in one run with `sort -n --parallel=1` of the 10,000,000 session lengths:
# median wall time of 3 runs and peak memory (bench/max_rss.c), beside the
# sizes of the register and the log.
#
#   bench/reports.sh [BUILD_DIR]    markdown on standard output
#
# QUICK=1 makes it small (100,000 sessions of 10,000 doors). WORK=dir keeps
# the files there (default a fresh directory under /var/tmp, on the disk).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
marl="$build/marl"
[[ -x $marl ]] || { echo "no $marl: build marl first" >&2; exit 1; }
quick="${QUICK:-0}"
work="${WORK:-$(mktemp -d /var/tmp/marl-reports-XXXXXX)}"
mkdir -p "$work"
[[ -n "${WORK:-}" ]] || trap 'rm -rf "$work"' EXIT
say() { echo "$*" >&2; }

bin="$work/bin"
mkdir -p "$bin"
for tool in make_register max_rss; do cc -O2 -o "$bin/$tool" "$here/$tool.c" -lm; done
cc -O2 -Wall -o "$bin/session_file" "$here/session_file.c" -lm

n=10000000 doors=1000000
((quick)) && n=100000 doors=10000
board="$work/board"
mkdir -p "$board"
cd "$board"
if [[ ! -f session.log || $(stat -c %s session.log) -ne $((n * 80)) ]]; then
  say "making $doors doors and $n sessions"
  "$bin/make_register" "$doors" GAME.DAT COUNTS.TXT
  "$bin/session_file" make "$n" "$doors" session.log SECONDS.TXT
fi
printf 'DOORS\r\n' >marl.cfg

median3() { printf '%s\n' "$@" | sort -g | sed -n 2p; }
wall3() { # median wall ms and peak KiB of 3 runs
  local times=() rss a b
  for _ in 1 2 3; do
    a=$(date +%s%N)
    rss=$("$bin/max_rss" "$@" </dev/null)
    b=$(date +%s%N)
    times+=($(((b - a) / 1000000)))
  done
  echo "$(median3 "${times[@]}") $rss"
}

mib() { echo $(($1 / 1048576)); }
register=$(stat -c %s GAME.DAT)
log=$(stat -c %s session.log)
echo "machine: $(nproc) cores, $(uname -r), $(findmnt -n -o FSTYPE -T "$board")," \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "register $(mib "$register") MiB ($doors doors), log $(mib "$log") MiB ($n sessions);" \
  "twice both: $(mib $((2 * (register + log)))) MiB"
echo
echo "| run | median ms | against sort | peak RSS |"
echo "|---|---:|---:|---:|"
read -r sort_ms sort_kib < <(wall3 sort -n --parallel=1 -o /dev/null SECONDS.TXT)
echo "| \`sort -n --parallel=1\` of the session lengths | $sort_ms | 1.00x | $((sort_kib / 1024)) MiB |"
row() {
  local label=$1 ms kib
  shift
  read -r ms kib < <(wall3 "$@")
  echo "| $label | $ms | $(awk -v a="$ms" -v b="$sort_ms" 'BEGIN { printf "%.2fx", a / b }') | $((kib / 1024)) MiB |"
}
# Without marl.ini COMPILE keeps 400 days of sessions: its first run drops
# the few older ones (the log is made relative to a fixed day), and the
# later runs find none to drop. With it, retention = 0 leaves the log alone.
rm -f marl.ini
row "COMPILE, no marl.ini (the classic bulletins only)" "$marl" COMPILE
printf '[reports]\nwindows = this week, this month, 30 days, all time\nminimum seconds = 45\n[sessions]\nretention = 0\n' >marl.ini
row "COMPILE, four windows" "$marl" COMPILE
printf '[reports]\nwindows = this week, this month, 30 days, all time\nminimum seconds = 45\ntop = 10\nplayers = 3\n[sessions]\nretention = 0\n' >marl.ini
row "COMPILE, four windows, top 10 doors with 3 players each" "$marl" COMPILE
row "--json, four windows, top 10 with players" "$marl" --json
rm -f marl.ini
