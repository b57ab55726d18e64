#!/usr/bin/env bash
# The whole life of a small board with marl, in a fresh demo directory: door
# launches counted, a door removed, the nightly compile, a picture of the
# colour bulletin when ansilove is installed, where every file is, and last
# the colour bulletin shown on this terminal (code page 437 converted to
# UTF-8): the demo ends with the bulletin on the screen, the story of the
# board above it in the scrollback.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
marl=$(cd "$here/../build" && pwd)/marl
board=$(cd "$here/.." && pwd)/build/demo-board

rm -rf "$board"
mkdir -p "$board"
cp "$here/marl.cfg" "$board/"
cd "$board"

step() { printf '\n== %s\n' "$*"; }

# marl draws on the controlling terminal and clears it; setsid starts it
# without one, as a board's door script should when it runs on the caller's
# terminal.
off_terminal() { setsid -w "$marl" "$@"; }

# The register's doors in the bulletin's order: rank, uses, name.
show_register() { "$marl" --list | sed 's/^/  /'; }

step "Door launches: each door's script runs marl DOORNAME first"
for door in LORD LORD BRE lord "Trade Wars 2002" LORD BRE usurper LORD \
    "trade wars 2002" BRE LORD "Barren Realms Elite"; do
  printf '  marl %q\n' "$door"
  off_terminal "$door" < /dev/null > /dev/null 2>&1
done
step "The register GAME.DAT: marl --list (rank, uses, door)"
show_register

step "A door the board no longer runs: printf 'USURPER\\r' | marl DELETE"
printf 'USURPER\r' | off_terminal DELETE 2>&1 | tr -d '\r'
show_register

step "The nightly run: marl COMPILE (bulletin base name from marl.cfg)"
off_terminal COMPILE < /dev/null 2>&1 | tr -d '\r'

if command -v ansilove > /dev/null; then
  ansilove -q -o DOORS.png DOORS.ANS
fi

step "Where the files are: $board"
ls -l
cat << EOF

  GAME.DAT    the register, 33 bytes a door (marl DOORNAME, marl DELETE)
  GAME.LCK    the lock by which counts, removals and compiles take turns
  marl.cfg    its first line is the bulletin base name: DOORS
  DOORS.ANS   the colour bulletin (ANSI, code page 437, CR LF)
  DOORS.ASC   the plain bulletin: iconv -f CP437 -t UTF-8 DOORS.ASC
EOF
if [[ -e DOORS.png ]]; then
  echo "  DOORS.png   the colour bulletin as a picture (ansilove)"
fi

step "The colour bulletin DOORS.ANS: iconv -f CP437 -t UTF-8 DOORS.ANS"
if [[ -t 1 ]]; then
  # The bulletin clears the screen and draws its banner from the top row:
  # scroll what is above into the scrollback first, then go to the top.
  for ((row = 0; row < $(tput lines 2> /dev/null || echo 25); ++row)); do
    echo
  done
  printf '\e[H'
fi
iconv -f CP437 -t UTF-8 DOORS.ANS
printf '\e[0m\n'
echo "Above: the colour bulletin DOORS.ANS (iconv -f CP437 -t UTF-8 DOORS.ANS);"
echo "the board's story is above it (scroll back). The P at its end, after a"
echo "Ctrl+A (shown as ☺ by some terminals), is the pause code of the BBS host"
echo "showing it: the host waits there for a key."
