#!/usr/bin/env bash
# Runs every fuzz target for SECONDS seconds each and prints how many inputs
# each one ran. Builds the targets with clang first (in BUILD_DIR, default
# build-fuzz beside this directory's parent). A target that finds a crash, a
# sanitizer report or a hang stops with the input saved in
# BUILD_DIR/fuzz/artifacts, and the script exits with status 1.
#
#   fuzz/run.sh SECONDS [BUILD_DIR]
#
# New inputs found go to BUILD_DIR/fuzz/corpus/<target>; the seeds in
# fuzz/corpus/<target> are only read.
set -euo pipefail

seconds="${1:?usage: fuzz/run.sh SECONDS [BUILD_DIR]}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(dirname "$here")"
build="$(realpath -m "${2:-$source_dir/build-fuzz}")"
jobs="${JOBS:-2}"

if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S "$source_dir" -B "$build" -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARL_FUZZ=ON >/dev/null
fi
cmake --build "$build" -j"$jobs" --target marl_fuzz_targets >/dev/null

# Inputs longer than this add nothing a shorter one cannot reach: a register
# of 124 records, a name far past 129 characters, a line past 255.
declare -A max_len=(
  [text_number]=128 [read_line]=2048 [compile]=4092
  [name_resolution]=512 [ask_line]=1024 [session_log]=2048)

artifacts="$build/fuzz/artifacts"
mkdir -p "$artifacts"
status=0
printf '%-16s %12s %s\n' target executions result
for target in text_number read_line compile name_resolution ask_line session_log; do
  corpus="$build/fuzz/corpus/$target"
  mkdir -p "$corpus"
  log="$build/fuzz/$target.log"
  result=ok
  # Absolute paths: the targets change into a scratch directory at start.
  if ! "$build/fuzz/fuzz_$target" -max_total_time="$seconds" \
      -max_len="${max_len[$target]}" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$artifacts/$target-" \
      "$corpus" "$here/corpus/$target" >"$log" 2>&1; then
    result="FAILED (see $log)"
    status=1
  fi
  runs=$(awk '/stat::number_of_executed_units/ { print $2 }' "$log")
  printf '%-16s %12s %s\n' "$target" "${runs:-?}" "$result"
done
exit "$status"
