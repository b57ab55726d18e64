#!/usr/bin/env bash
# A small board: counts a few door launches in a fresh demo directory, then
# compiles the bulletins and shows the plain one.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
marl="$here/../build/marl"
board="$here/../build/demo-board"

rm -rf "$board"
mkdir -p "$board"
cp "$here/marl.cfg" "$board/"
cd "$board"

for door in LORD LORD BRE lord "Trade Wars 2002" LORD BRE usurper LORD; do
  "$marl" "$door"
done
"$marl" COMPILE

echo "Board directory: $board"
ls -l "$board"
echo
iconv -f CP437 -t UTF-8 DOORS.ASC
