#!/bin/sh
# systemd-analyze verify on the package's units, with the nightly job taken
# from the source tree (the installed units are verified by CI after the
# package is installed). Skips (77) where systemd-analyze is missing.
set -eu
source_dir=$1
if ! command -v systemd-analyze > /dev/null; then
  echo "systemd-analyze is not installed (apt-get install systemd): skipped"
  exit 77
fi
units=$(mktemp -d)
trap 'rm -rf "$units"' EXIT
for unit in marl-compile@.service marl-compile@.timer; do
  sed "s|/usr/libexec/marl/marl-nightly|$source_dir/examples/marl-nightly|" \
    "$source_dir/systemd/$unit" > "$units/$unit"
done
# The instance is a board directory as systemd-escape --path names it.
instance=$(systemd-escape --path /sbbs/xtrn/doors)
test "$instance" = sbbs-xtrn-doors
cp "$units/marl-compile@.service" "$units/marl-compile@$instance.service"
cp "$units/marl-compile@.timer" "$units/marl-compile@$instance.timer"
output=$(systemd-analyze verify --man=no "$units"/marl-compile@* 2>&1) || {
  printf '%s\n' "$output"
  exit 1
}
if [ -n "$output" ]; then
  printf '%s\n' "$output"
  exit 1
fi
echo "both units verify"
