#!/usr/bin/env bash
# marl's speed at every register size, as whole processes, beside what the
# same work costs at the least:
#
#   marl DOOR      on registers of 200, 10,000 and 100,000 doors, the door
#                  found last, against bench/minimal_count.c (the same reads,
#                  lock and write and nothing else);
#   marl COMPILE   on registers of 200, 10,000, 100,000 and 1,000,000 doors
#                  with counts skewed as on a board, against `sort -n --parallel=1` of the
#                  same counts and against bench/io_floor.c (the system calls
#                  the file formats require), with marl's peak memory;
#   micro-benchmarks of number_text, text_number, read_line and quick_sort
#                  (bench/micro_bench.cc), when Google Benchmark is installed.
#
#   bench/run.sh            builds a release binary in build-bench, measures,
#                           prints the tables (markdown) with medians
#
# BUILD=dir picks another build directory, JOBS=n the build's parallelism
# (default 2), QUICK=1 makes every measurement a few runs only. Needs cmake,
# a C++20 compiler, cc and hyperfine (apt-get install hyperfine); Google
# Benchmark (apt-get install libbenchmark-dev) for the micro-benchmarks. Not
# a test: nothing here passes or fails.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="$(realpath -m "${BUILD:-$root/build-bench}")"
jobs="${JOBS:-2}"
quick="${QUICK:-0}"

# marl draws on the controlling terminal when there is one; a door launch
# from a board's script has none (README: setsid), and neither do these runs.
if [[ -z "${MARL_BENCH_DETACHED:-}" ]] && command -v setsid >/dev/null; then
  export MARL_BENCH_DETACHED=1
  exec setsid -w "$0" "$@"
fi

command -v hyperfine >/dev/null ||
  { echo "bench/run.sh needs hyperfine (apt-get install hyperfine)" >&2; exit 1; }

say() { echo "$*" >&2; }

# --- build -----------------------------------------------------------------
say "building marl (Release) in $build"
mkdir -p "$build"
bench_built=1
if ! cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMARL_BENCH=ON \
    >"$build/bench-configure.log" 2>&1; then
  say "Google Benchmark not found: no micro-benchmarks (see $build/bench-configure.log)"
  bench_built=0
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMARL_BENCH=OFF \
    >"$build/bench-configure.log" 2>&1
fi
targets=(marl)
((bench_built)) && targets+=(marl_micro_bench)
cmake --build "$build" -j"$jobs" --target "${targets[@]}" >"$build/bench-build.log" 2>&1 ||
  { cat "$build/bench-build.log" >&2; exit 1; }
marl="$build/marl"

work="$(mktemp -d /tmp/marl-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT
for tool in minimal_count make_register io_floor max_rss; do
  cc -O2 -o "$work/$tool" "$here/$tool.c" -lm
done

# --- helpers ---------------------------------------------------------------
runs_of() { if ((quick)); then echo 3; else echo "$1"; fi; }

# Median seconds of a command run in directory $1, $2 runs, after warm-up;
# the fastest run's seconds go to $work/fastest.
median_seconds() {
  local dir="$1" runs="$2" command="$3" warmup=3
  ((runs >= 20)) && warmup=10
  (cd "$dir" && hyperfine -N --style none --warmup "$warmup" --runs "$runs" \
    --output null --export-csv "$work/result.csv" "$command" >/dev/null)
  awk -F, 'NR == 2 { print $7 > "'"$work/fastest"'"; print $4 }' "$work/result.csv"
}

median_of() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

ms() { awk -v s="$1" 'BEGIN { printf "%.2f ms", s * 1000 }'; }
secs() { awk -v s="$1" 'BEGIN { if (s < 1) printf "%.0f ms", s * 1000; else printf "%.2f s", s }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", a / b }'; }

# A directory holding a register of $1 doors, its counts and marl.cfg.
board() {
  local n="$1" dir="$work/board-$1"
  if [[ ! -d "$dir" ]]; then
    mkdir "$dir"
    "$work/make_register" "$n" "$dir/GAME.DAT" "$dir/counts.txt"
    printf 'BULL\r\n' >"$dir/marl.cfg"
  fi
  echo "$dir"
}

# --- measurements ----------------------------------------------------------
load_before="$(uptime)"
say "measuring (load: ${load_before##*load average: })"

echo "## marl DOOR (door found last)"
echo
echo "| records | marl | minimal C counter | ratio | ratio of the fastest runs |"
echo "|---:|---:|---:|---:|---:|"
for n in 200 10000 100000; do
  dir="$(board "$n")"
  door="$(printf 'DOOR%07d' "$n")"
  case $n in 200) runs=$(runs_of 300) ;; 10000) runs=$(runs_of 100) ;; *) runs=$(runs_of 20) ;; esac
  # Three rounds in turn, so that a change in the machine's load between
  # the two commands weighs on both.
  marl_rounds=() minimal_rounds=() marl_fastest=() minimal_fastest=()
  for round in 1 2 3; do
    marl_rounds+=("$(median_seconds "$dir" "$runs" "$marl $door")")
    marl_fastest+=("$(cat "$work/fastest")")
    minimal_rounds+=("$(median_seconds "$dir" "$runs" "$work/minimal_count $door")")
    minimal_fastest+=("$(cat "$work/fastest")")
  done
  m=$(median_of "${marl_rounds[@]}")
  c=$(median_of "${minimal_rounds[@]}")
  mf=$(printf '%s\n' "${marl_fastest[@]}" | sort -g | head -1)
  cf=$(printf '%s\n' "${minimal_fastest[@]}" | sort -g | head -1)
  echo "| $n | $(ms "$m") | $(ms "$c") | $(ratio "$m" "$c") | $(ratio "$mf" "$cf") |"
done
echo
if command -v valgrind >/dev/null; then
  # Instructions are not blurred by the load of the machine.
  instructions() {
    (cd "$(board 200)" && valgrind --tool=callgrind \
      --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
      awk '/Collected/ { print $NF }')
  }
  echo "Instructions of one run on 200 records (callgrind): marl" \
    "$(instructions "$marl" DOOR0000200), minimal C counter" \
    "$(instructions "$work/minimal_count" DOOR0000200)."
  echo
fi

echo "## marl COMPILE (counts skewed as on a board)"
echo
echo "| records | marl | \`sort -n --parallel=1\` of the counts | ratio | I/O floor | peak memory |"
echo "|---:|---:|---:|---:|---:|---:|"
declare -A compile_time
for n in 200 10000 100000 1000000; do
  dir="$(board "$n")"
  case $n in 200) runs=$(runs_of 50) ;; 10000) runs=$(runs_of 20) ;; 100000) runs=$(runs_of 10) ;; *) runs=$(runs_of 5) ;; esac
  m=$(median_seconds "$dir" "$runs" "$marl COMPILE")
  compile_time[$n]=$m
  s=$(median_seconds "$dir" "$runs" "sort -n --parallel=1 counts.txt")
  f=$(median_seconds "$dir" "$runs" "$work/io_floor GAME.DAT BULL.ANS BULL.ASC")
  rss=$(cd "$dir" && "$work/max_rss" "$marl" COMPILE)
  echo "| $n | $(secs "$m") | $(secs "$s") | $(ratio "$m" "$s") | $(secs "$f") | $(awk -v k="$rss" 'BEGIN { printf "%.1f MiB", k / 1024 }') |"
done
echo
echo "From 10,000 to 100,000 records the compile's time grows" \
  "$(ratio "${compile_time[100000]}" "${compile_time[10000]}")."
echo

echo "## Peak memory against the register (COMPILE, --list, --json)"
echo
echo "| records | register | COMPILE | --list | --json | largest / register |"
echo "|---:|---:|---:|---:|---:|---:|"
sizes="1000000 10000000"
((quick)) && sizes="1000000"
for n in $sizes; do
  dir="$(board "$n")"
  bytes=$(stat -c %s "$dir/GAME.DAT")
  peaks=()
  for mode in COMPILE --list --json; do
    peaks+=("$(cd "$dir" && "$work/max_rss" "$marl" "$mode" </dev/null)")
  done
  echo "| $n | $(awk -v b="$bytes" 'BEGIN { printf "%.0f MiB", b / 1048576 }') |" \
    "$(for k in "${peaks[@]}"; do awk -v k="$k" 'BEGIN { printf "%.0f MiB | ", k / 1024 }'; done)" \
    "$(printf '%s\n' "${peaks[@]}" | sort -n | tail -1 |
      awk -v b="$bytes" '{ printf "%.2fx", $1 * 1024 / b }') |"
done
echo

if ((bench_built)); then
  echo "## Micro-benchmarks"
  echo
  echo '```'
  min_time=0.5
  ((quick)) && min_time=0.05
  "$build/marl_micro_bench" --benchmark_min_time="$min_time" 2>/dev/null |
    sed -n '/^Benchmark/,$p'
  echo '```'
  echo
fi

load_after="$(uptime)"
echo "Machine: $(nproc) cores; load average before: ${load_before##*load average: }," \
  "after: ${load_after##*load average: }. Medians of hyperfine runs."
