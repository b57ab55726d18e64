#!/bin/sh
# The installed systemd units: systemd-analyze verify passes on both, the
# service's exposure is at most 4.0, the door directory (the instance's
# path, %f) is the only place it may write, and its time and memory are
# bounded. Skips (77) where systemd-analyze
# is missing.
#
#   systemd_units_test.sh CMAKE BUILD_DIRECTORY
#     the units of cmake --install into a scratch prefix, so that the
#     service runs the nightly job installed beside it (the manual page is
#     not looked up: it is not on the system's manual path)
#   systemd_units_test.sh --installed UNITS_DIRECTORY
#     the units in that directory, as a package installed them with their
#     nightly job and manual page (both checked)
set -eu
if ! command -v systemd-analyze > /dev/null; then
  echo "systemd-analyze is not installed (apt-get install systemd): skipped"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
if [ "$1" = --installed ]; then
  installed=$2
  man=yes
else
  "$1" --install "$2" --prefix "$scratch/prefix" > /dev/null
  installed=$scratch/prefix/lib/systemd/system
  man=no
fi
# The units and their instances side by side in a directory of the test's,
# so that an installed units directory is left as it was.
units=$scratch/units
mkdir "$units"
cp "$installed/marl-compile@.service" "$installed/marl-compile@.timer" "$units"

# The instance is a board directory as systemd-escape --path names it.
instance=$(systemd-escape --path /sbbs/xtrn/doors)
test "$instance" = sbbs-xtrn-doors
cp "$units/marl-compile@.service" "$units/marl-compile@$instance.service"
cp "$units/marl-compile@.timer" "$units/marl-compile@$instance.timer"
output=$(systemd-analyze verify --man="$man" "$units"/marl-compile@* 2>&1) || {
  printf '%s\n' "$output"
  exit 1
}
if [ -n "$output" ]; then
  printf '%s\n' "$output"
  exit 1
fi
echo "both units verify"

# The exposure, as systemd-analyze security scores it (0 to 10; "UNSAFE"
# above 9).
report=$(systemd-analyze security --offline=true --no-pager \
  "$units/marl-compile@$instance.service" 2>&1) || true
exposure=$(printf '%s\n' "$report" |
  sed -n 's/.*Overall exposure level for .*: \([0-9.]*\) .*/\1/p')
if [ -z "$exposure" ]; then
  printf '%s\n' "$report"
  echo "no exposure level in the report"
  exit 1
fi
if ! awk -v e="$exposure" 'BEGIN { exit !(e <= 4.0) }'; then
  printf '%s\n' "$report"
  echo "exposure $exposure is above 4.0"
  exit 1
fi
echo "exposure $exposure"

# Writable: the instance's directory, nothing else. Home directories stay
# readable, as door directories live under /home on some boards.
service=$units/marl-compile@.service
for line in 'ProtectSystem=strict' 'ProtectHome=read-only' \
    'ReadWritePaths=-%f'; do
  grep -qx -- "$line" "$service" || { echo "missing: $line"; exit 1; }
done
writable=$(grep -E '^(ReadWritePaths|BindPaths|StateDirectory|CacheDirectory|LogsDirectory|RuntimeDirectory|ProtectSystem|ProtectHome)=' "$service" |
  grep -vx -e 'ProtectSystem=strict' -e 'ProtectHome=read-only' \
    -e 'ReadWritePaths=-%f') || true
if [ -n "$writable" ]; then
  echo "the service may write more than its door directory: $writable"
  exit 1
fi
echo "writable: %f only"

# Bounded in time and memory, with room for a board of a million doors (a
# compile of 0.4 s and 50 MiB where bench/README.md measured it).
for line in 'TimeoutStartSec=10min' 'MemoryMax=512M' 'MemorySwapMax=0'; do
  grep -qx -- "$line" "$service" || { echo "missing: $line"; exit 1; }
done
if grep -E '^(TimeoutSec|TimeoutStartSec|MemoryMax|MemoryHigh|MemoryLimit)=' \
    "$service" | grep -vx -e 'TimeoutStartSec=10min' -e 'MemoryMax=512M' \
    > /dev/null; then
  echo "the service's bounds are set twice"
  exit 1
fi
echo "bounded: 10 minutes, 512 MiB"
