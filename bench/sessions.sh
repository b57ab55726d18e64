#!/usr/bin/env bash
# The session log's two candidate formats side by side (bench/SESSIONS.md):
# a flat log of fixed 80-byte records (bench/session_file.c) and SQLite
# (bench/session_sqlite.c, when libsqlite3-dev is installed).
#
#   1. appends, durable one by one, from 1, 2, 8 and 32 writer processes;
#   2. a launch's count alone, count + append in one process, the append in
#      a process of its own (bench/alternate.c, run by run in turn), and a
#      node's counts while other nodes append;
#   3. crash tests: writers killed with SIGKILL at random points, then every
#      append they had finished must be there; damaged and planted logs;
#   4. the summary of 10,000,000 sessions of up to 1,000,000 doors, its time
#      and peak memory, beside `sort -n --parallel=1` of the session lengths.
#
#   bench/sessions.sh          prints markdown tables on standard output
#
# QUICK=1 makes everything small. WORK=dir keeps the files in dir (default a
# fresh directory under /var/tmp, on the disk: not a tmpfs). Not a test:
# only the crash checks print FAILED when a finished append is missing.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
quick="${QUICK:-0}"
work="${WORK:-$(mktemp -d /var/tmp/marl-sessions-XXXXXX)}"
mkdir -p "$work"
[[ -n "${WORK:-}" ]] || trap 'rm -rf "$work"' EXIT
say() { echo "$*" >&2; }

# --- build -------------------------------------------------------------------
bin="$work/bin"
mkdir -p "$bin"
for tool in minimal_count make_register max_rss alternate; do
  cc -O2 -o "$bin/$tool" "$here/$tool.c" -lm
done
cc -O2 -Wall -o "$bin/session_file" "$here/session_file.c" -lm
sqlite=0
if pkg-config --exists sqlite3 2>/dev/null; then
  # shellcheck disable=SC2046
  cc -O2 -Wall -o "$bin/session_sqlite" "$here/session_sqlite.c" \
    $(pkg-config --cflags --libs sqlite3) -lm && sqlite=1
  # The same linked statically, where the static library is installed: no
  # shared library for the loader to map at each start.
  libdir=$(pkg-config --variable=libdir sqlite3)
  static=0
  if ((sqlite)) && [[ -f $libdir/libsqlite3.a ]]; then
    # shellcheck disable=SC2046
    cc -O2 -Wall -static-libgcc -o "$bin/session_sqlite_static" "$here/session_sqlite.c" \
      $(pkg-config --cflags sqlite3) "$libdir/libsqlite3.a" -lm -lpthread -ldl && static=1
  fi
fi
((sqlite)) || say "libsqlite3-dev not found: the flat log only"
for mode in count count-append append; do
  ln -sf session_file "$bin/file.$mode"
  ((sqlite)) && ln -sf session_sqlite "$bin/sqlite.$mode"
  ((sqlite && static)) && ln -sf session_sqlite_static "$bin/sqlite-static.$mode"
done
F="$bin/session_file" S="$bin/session_sqlite"

echo "machine: $(nproc) cores, $(uname -r), $(findmnt -n -o FSTYPE -T "$work") at $work," \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
((sqlite)) && echo "SQLite $(pkg-config --modversion sqlite3)"
echo

# --- 1. appends from many writers ---------------------------------------------
total=3200
((quick)) && total=320
echo "### 1. Durable appends, one-shot (open, lock, write, sync, close) per record"
echo
echo "| format | writers | records | records/s | median ms | p99 ms | max ms | failed |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|"
variants=(file)
((sqlite)) && variants+=(wal:full wal:normal delete:full delete:normal wal:full:sqlite delete:full:sqlite)
for variant in "${variants[@]}"; do
  for writers in 1 2 8 32; do
    dir="$work/append-${variant//:/-}-$writers"
    rm -rf "$dir" && mkdir -p "$dir"
    if [[ $variant == file ]]; then
      (cd "$dir" && "$F" writers "$writers" $((total / writers)))
    else
      IFS=: read -r journal sync lock <<<"$variant"
      (cd "$dir" && SESSION_JOURNAL=$journal SESSION_SYNC=$sync SESSION_LOCK=${lock:-register} \
        "$S" writers "$writers" $((total / writers)))
    fi
  done
done
echo

# --- 2. what an append adds to a launch ---------------------------------------
runs=400
((quick)) && runs=20
echo "### 2. Whole processes, $runs runs each in turn (bench/alternate.c), register of 10,000 doors"
echo
for journal in wal delete; do
  board="$work/board-$journal"
  rm -rf "$board" && mkdir -p "$board"
  "$bin/make_register" 10000 "$board/GAME.DAT" "$board/counts.txt"
  commands=("$bin/minimal_count" "$bin/file.count" "$bin/file.count-append" "$bin/file.append")
  ((sqlite)) && commands+=("$bin/sqlite.count" "$bin/sqlite.count-append" "$bin/sqlite.append")
  ((sqlite && static)) && commands+=("$bin/sqlite-static.count" "$bin/sqlite-static.append")
  [[ $journal == delete ]] && ! ((sqlite)) && continue
  echo "SQLite journal: $journal, synchronous=FULL"
  echo '```'
  (cd "$board" && SESSION_JOURNAL=$journal setsid -w "$bin/alternate" "$runs" DOOR0010000 \
    "${commands[@]}") | sed "s|$bin/||"
  echo '```'
  size=$(stat -c %s "$board/SESSION.LOG")
  echo "SESSION.LOG after these: $size bytes"
  ((sqlite)) && echo "SESSIONS.DB after these: $(du -b -c "$board"/SESSIONS.DB* | tail -1 | cut -f1) bytes (with its -wal/-shm)"
  echo
done

counts=200
((quick)) && counts=50
echo "### 2b. One node's counts while other nodes append without a pause (the lock's hold, at its worst)"
echo
echo "| format | appenders | counts | median ms | p99 ms | max ms | appends/s meanwhile |"
echo "|---|---:|---:|---:|---:|---:|---:|"
variants=(file)
((sqlite)) && variants+=(wal delete)
for variant in "${variants[@]}"; do
  for appenders in 0 8 32; do
    [[ $variant != file ]] && ((appenders == 0)) && continue
    board="$work/contend-$variant-$appenders"
    rm -rf "$board" && mkdir -p "$board"
    "$bin/make_register" 10000 "$board/GAME.DAT" "$board/counts.txt"
    if [[ $variant == file ]]; then
      (cd "$board" && "$F" count-under "$appenders" "$counts")
    else
      (cd "$board" && SESSION_JOURNAL=$variant "$S" count-under "$appenders" "$counts")
    fi
  done
done
echo

# --- 3. crash tests -------------------------------------------------------------
rounds=30
((quick)) && rounds=5
echo "### 3. Crash tests: $rounds rounds of 8 writers each killed (SIGKILL) after 20-300 ms"
echo
crash() { # label dir writer-command... (each gets its id appended)
  local label="$1" dir="$2"
  shift 2
  rm -rf "$dir" && mkdir -p "$dir"
  local id=0 pids
  for ((round = 0; round < rounds; ++round)); do
    pids=()
    for ((w = 0; w < 8; ++w)); do
      id=$((id + 1))
      (cd "$dir" && exec "$@" "$id") &
      pids+=($!)
    done
    sleep "0.$(printf '%03d' $((20 + RANDOM % 280)))"
    for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    [[ $label == *planted* ]] && (cd "$dir" && "$F" plant $((1 + RANDOM % 300)))
  done
  local result
  if [[ $label == file* ]]; then
    result=$(cd "$dir" && "$F" verify "$id") || result="FAILED: $result"
  else
    result=$(cd "$dir" && SESSION_JOURNAL=${label#sqlite-} "$S" verify "$id") || result="FAILED: $result"
  fi
  echo "- $label: $result"
}
crash file "$work/crash-file" "$F" crash-writer
# shellcheck disable=SC2016  # the id is the wrapper's own argument
crash "file, each record in two writes (torn)" "$work/crash-torn" \
  bash -c 'exec "$0" crash-writer "$1" torn' "$F"
# shellcheck disable=SC2016
crash "file, torn, garbage planted after each round" "$work/crash-planted" \
  bash -c 'exec "$0" crash-writer "$1" torn' "$F"
if ((sqlite)); then
  crash sqlite-wal "$work/crash-wal" env SESSION_JOURNAL=wal "$S" crash-writer
  crash sqlite-delete "$work/crash-delete" env SESSION_JOURNAL=delete "$S" crash-writer
fi
echo

# --- 4. reading 10,000,000 sessions -----------------------------------------------
n=10000000 doors=1000000
((quick)) && n=100000 doors=10000
read_dir="$work/read"
mkdir -p "$read_dir"
cd "$read_dir"
say "making $n sessions"
"$F" make "$n" "$doors" SESSION.LOG SECONDS.TXT
((sqlite)) && rm -f SESSIONS.DB* && SESSION_JOURNAL=delete "$S" make "$n" "$doors" SESSIONS.DB
median3() { printf '%s\n' "$@" | sort -g | sed -n 2p; }
measure() { # prints "median-ms peak-KiB" of 3 runs; the command's stderr ends in "N ms"
  local times=() rss
  for _ in 1 2 3; do
    rss=$("$bin/max_rss" "$@" 2>"$work/err")
    times+=("$(grep -o '[0-9]* ms$' "$work/err" | tail -1 | cut -d' ' -f1)")
  done
  echo "$(median3 "${times[@]}") $rss"
}
wall3() { # median wall ms and peak KiB of a command with no figure of its own
  local times=() rss a b
  for _ in 1 2 3; do
    a=$(date +%s%N)
    rss=$("$bin/max_rss" "$@")
    b=$(date +%s%N)
    times+=($(((b - a) / 1000000)))
  done
  echo "$(median3 "${times[@]}") $rss"
}
echo "### 4. Summary of $n sessions (per door: launches, seconds, last played; 7 and 30 days)"
echo
echo "| reader | file size | median ms | peak RSS |"
echo "|---|---:|---:|---:|"
row() { echo "| $1 | $2 | $3 ms | $(($4 / 1024)) MiB |"; }
read -r ms kib < <(measure "$F" summary SESSION.LOG)
row "fixed records, read 1 MiB at a time" "$(stat -c %s SESSION.LOG)" "$ms" "$kib"
if ((sqlite)); then
  read -r ms kib < <(measure "$S" summary SESSIONS.DB)
  row "SQLite, rows read into the same summary" "$(stat -c %s SESSIONS.DB)" "$ms" "$kib"
  read -r ms kib < <(measure "$S" summary-sql SESSIONS.DB)
  row "SQLite, one GROUP BY door" "$(stat -c %s SESSIONS.DB)" "$ms" "$kib"
fi
read -r ms kib < <(wall3 sort -n --parallel=1 -o /dev/null SECONDS.TXT)
# shellcheck disable=SC2016  # the backquotes are markdown
row '`sort -n --parallel=1` of the session lengths' "$(stat -c %s SECONDS.TXT)" "$ms" "$kib"
# Planted garbage: a log of the same size that holds no record at all.
head -c "$(stat -c %s SESSION.LOG)" /dev/urandom >GARBAGE.LOG
read -r ms kib < <(measure "$F" summary GARBAGE.LOG)
row "fixed records, a log of as many bytes of garbage" "$(stat -c %s GARBAGE.LOG)" "$ms" "$kib"
rm -f GARBAGE.LOG
echo

# --- a planted database --------------------------------------------------------
if ((sqlite)); then
  echo "### A planted SQLite database: 'sessions' made a view of a recursive query"
  echo
  planted="$work/planted"
  rm -rf "$planted" && mkdir -p "$planted" && cd "$planted"
  "$bin/session_sqlite" make 1 1 SESSIONS.DB
  sqlite3 SESSIONS.DB "DROP TABLE sessions; CREATE VIEW sessions AS WITH RECURSIVE c(x) AS
    (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT 0 AS start, 1 AS seconds, 1 AS node,
    'DOOR' || x AS door, '' AS user FROM c;" 2>/dev/null ||
    echo "(needs the sqlite3 program to write the view)"
  echo "- the planted database: $(stat -c %s SESSIONS.DB) bytes"
  for reader in summary summary-sql; do
    a=$(date +%s%N)
    if timeout 20 "$S" "$reader" SESSIONS.DB >/dev/null 2>&1; then how=ended; else how="stopped by timeout 20 (exit $?)"; fi
    b=$(date +%s%N)
    echo "- $reader: $how after $(((b - a) / 1000000)) ms"
  done
  echo
fi

# --- damage ------------------------------------------------------------------------
echo "### Damage: 4 KiB of garbage written over the middle, and over the start, of a log of 100,000 sessions"
echo
small="$work/damage"
mkdir -p "$small" && cd "$small"
for where in middle start; do
  rm -f SESSION.LOG SESSIONS.DB*
  "$F" make 100000 10000 SESSION.LOG
  ((sqlite)) && SESSION_JOURNAL=delete "$S" make 100000 10000 SESSIONS.DB
  damage() { # file
    local size offset
    size=$(stat -c %s "$1")
    offset=0
    [[ $where == middle ]] && offset=$((size / 2 / 4096 * 4096))
    head -c 4096 /dev/urandom | dd of="$1" bs=4096 seek=$((offset / 4096)) conv=notrunc status=none
  }
  damage SESSION.LOG
  echo "- fixed records, $where: $("$F" summary SESSION.LOG 2>&1 >/dev/null | tr '\n' ' ')"
  if ((sqlite)); then
    damage SESSIONS.DB
    echo "- SQLite, $where: $("$S" summary SESSIONS.DB 2>&1 >/dev/null | tr '\n' ' ')"
    echo "  GROUP BY: $("$S" summary-sql SESSIONS.DB 2>&1 >/dev/null | tr '\n' ' ')"
  fi
done
