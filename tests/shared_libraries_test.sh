#!/bin/sh
# marl loads the C library alone: the C++ runtime is linked in and the maths
# library left out (entry/CMakeLists.txt), as a door launch waits for every
# library mapped. A change that brings one back fails here, not in a table
# of bench/ long after.
#
#   shared_libraries_test.sh MARL
#
# Skipped (77) without readelf.
set -eu
marl=$1
command -v readelf > /dev/null 2>&1 || { echo "no readelf"; exit 77; }
needed=$(readelf -d "$marl" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' |
  grep -v -e '^libc\.so\.' -e '^ld-linux' || true)
if [ -n "$needed" ]; then
  echo "marl loads more than the C library:" $needed
  exit 1
fi
