#!/bin/sh
# The nightly service's sandbox, rebuilt by hand around the installed
# marl-nightly (systemd need not be running here): in a mount namespace of
# its own, the door directory under a home directory of mode 0700, every
# other mount read-only (ProtectSystem=strict, ProtectHome=read-only,
# ReadWritePaths=%f), the capability bounding set of the unit and no new
# privileges. The compile must work as the directory's owner and write
# nowhere else; without CAP_DAC_READ_SEARCH the closed home directory is out
# of reach (why the unit keeps it). Needs root, unshare, setpriv and
# useradd; skips (77) without them.
#
#   service_sandbox_test.sh CMAKE BUILD_DIRECTORY
set -eu
cmake=$1
build=$2
user=marld-sandbox
if [ "${3-}" != --inside ]; then
  for program in unshare setpriv useradd; do
    command -v "$program" > /dev/null || { echo "no $program: skipped"; exit 77; }
  done
  [ "$(id -u)" = 0 ] || { echo "needs root: skipped"; exit 77; }
  getent passwd "$user" > /dev/null ||
    useradd --no-create-home --home-dir "/home/$user" \
      --shell /usr/sbin/nologin "$user" 2> /dev/null ||
    getent passwd "$user" > /dev/null
  # The scratch directory is made and removed out here, where it stays
  # writable.
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  chmod 755 "$scratch"
  "$cmake" --install "$build" --prefix "$scratch/prefix" > /dev/null
  status=0
  unshare --mount --propagation private sh "$0" "$cmake" "$build" --inside \
    "$scratch" || status=$?
  exit "$status"
fi

scratch=$4
nightly=$scratch/prefix/libexec/marl/marl-nightly
service=$scratch/prefix/lib/systemd/system/marl-compile@.service
bounding=$(sed -n 's/^CapabilityBoundingSet=//p' "$service" |
  tr 'A-Z' 'a-z' | sed 's/cap_//g; s/ /,+/g; s/^/-all,+/')
test "$bounding" = "-all,+setuid,+setgid,+dac_read_search"

# The board: /home is a fresh tmpfs in this namespace only.
mount -t tmpfs tmpfs /home
home=/home/$user
doors=$home/doors
mkdir -m 700 "$home"
mkdir -m 755 "$doors" "$doors/text"
printf 'text/doors\r\n' > "$doors/marl.cfg"
chown -R "$user:" "$home"
mkdir -m 777 "$scratch/elsewhere"

# The sandbox: the door directory a mount of its own, every other mount
# read-only but the kernel's file systems.
mount --bind "$doors" "$doors"
awk '{ print $5 }' /proc/self/mountinfo | sort -u | while read -r point; do
  case $point in
    /proc | /proc/* | /sys | /sys/* | /dev | /dev/* | "$doors") ;;
    *) mount -o remount,bind,ro "$point" 2> /dev/null || true ;;
  esac
done
if touch "$scratch/elsewhere/probe" 2> /dev/null; then
  echo "the sandbox leaves $scratch writable"
  exit 1
fi

failures=0
# case WHAT BOUNDING_SET MARL_CFG EXPECTED_STATUS [EXPECTED_OUTPUT]
# (the whole of standard output and error, when given)
case_() {
  printf "$3" > "$doors/marl.cfg"
  status=0
  report=$(setpriv --bounding-set "$2" --inh-caps=-all --no-new-privs -- \
    env -i PATH=/usr/bin:/bin "$nightly" "$doors" 2>&1) || status=$?
  if [ "$status" != "$4" ]; then
    echo "FAIL: $1: status $status, not $4: $report"
    failures=$((failures + 1))
  elif [ $# -ge 5 ] && [ "$report" != "$5" ]; then
    echo "FAIL: $1: printed: $report"
    failures=$((failures + 1))
  else
    echo "ok: $1 (status $status)"
  fi
}

case_ "the unit's capabilities" "$bounding" 'text/doors\r\n' 0
owner=$(stat -c %U "$doors/text/DOORS.ANS" "$doors/text/DOORS.ASC" \
  "$doors/GAME.DAT" | sort -u)
if [ "$owner" != "$user" ]; then
  echo "FAIL: the files belong to $owner, not $user"
  failures=$((failures + 1))
fi
# The pictures, when ansilove is there: drawn as the owner, beside the
# bulletins, in the same sandbox.
if command -v ansilove > /dev/null; then
  status=0
  report=$(setpriv --bounding-set "$bounding" --inh-caps=-all --no-new-privs \
    -- env -i PATH=/usr/bin:/bin "$nightly" --pictures "$doors" 2>&1) ||
    status=$?
  if [ "$status" != 0 ] || [ -n "$report" ] ||
      [ "$(stat -c %U "$doors/text/DOORS.PNG" 2>&1)" != "$user" ]; then
    echo "FAIL: the pictures: status $status: $report"
    failures=$((failures + 1))
  else
    echo "ok: the pictures (status 0)"
  fi
fi
case_ "bulletins outside the door directory" "$bounding" \
  "$scratch/elsewhere/doors\\r\\n" 1
test ! -e "$scratch/elsewhere/DOORS.ANS" || {
  echo "FAIL: a bulletin was written outside the door directory"
  failures=$((failures + 1))
}
# The closed home directory keeps root out: marl-nightly's own error.
case_ "without CAP_DAC_READ_SEARCH" "-all,+setuid,+setgid" 'text/doors\r\n' 2 \
  "marl-nightly: $doors: Permission denied (the bulletins were not compiled)"
case_ "without CAP_SETUID" "-all,+setgid,+dac_read_search" 'text/doors\r\n' 1

[ "$failures" = 0 ] || exit 1
echo "the nightly job works in its sandbox and writes only its door directory"
