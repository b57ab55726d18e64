#!/bin/sh
# The package's maintainer scripts, run as dpkg runs them, with systemd
# running and without it (a chroot, a container), in a mount namespace of
# their own: /etc/systemd/system, /run/systemd and /var/lib/systemd are
# fresh there, and systemctl and deb-systemd-invoke only note how they were
# called. Needs root and unshare; skips (77) without them.
#
#   maintainer_scripts_test.sh SOURCE_DIRECTORY
set -eu
source=$1
if [ "${2-}" != --inside ]; then
  if [ "$(id -u)" != 0 ] || ! command -v unshare > /dev/null ||
      ! [ -d /etc/systemd/system ] || ! [ -d /run/systemd ] ||
      ! [ -d /var/lib/systemd ]; then
    echo "needs root, unshare and systemd's directories: skipped"
    exit 77
  fi
  exec unshare --mount --propagation private sh "$0" "$source" --inside
fi

scripts=$source/packaging/debian
for directory in /etc/systemd/system /run/systemd /var/lib/systemd; do
  mount -t tmpfs tmpfs "$directory"
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin"
for program in systemctl deb-systemd-invoke; do
  printf '#!/bin/sh\necho "%s $*" >> %s/calls\n' "$program" "$scratch" \
    > "$scratch/bin/$program"
  chmod 755 "$scratch/bin/$program"
done
PATH=$scratch/bin:/usr/bin:/bin
export PATH
failures=0

# run SYSTEMD(running|stopped) SCRIPT ARGUMENT EXPECTED_CALLS
run() {
  if [ "$1" = running ]; then mkdir -p /run/systemd/system; else rm -rf /run/systemd/system; fi
  : > "$scratch/calls"
  if ! "$scripts/$2" "$3" > "$scratch/output" 2>&1; then
    echo "FAIL: $2 $3 (systemd $1) failed: $(cat "$scratch/output")"
    failures=$((failures + 1))
  fi
  calls=$(cat "$scratch/calls")
  if [ "$calls" != "$4" ]; then
    echo "FAIL: $2 $3 (systemd $1) called [$calls], not [$4]"
    failures=$((failures + 1))
  fi
}

reload='systemctl --system daemon-reload'
stop="deb-systemd-invoke stop marl-compile@*.timer
deb-systemd-invoke stop marl-compile@*.service"
run running postinst configure "$reload"
run stopped postinst configure ''
run running prerm remove "$stop"
run stopped prerm remove ''
run running prerm upgrade ''
run running postrm upgrade ''

# What a sysop's `systemctl enable`, a mask and a timer's run leave, beside
# another package's.
enabled() {
  wants=/etc/systemd/system/timers.target.wants
  mkdir -p "$wants" /etc/systemd/system/marl-compile@bbs-doors.service.d \
    /var/lib/systemd/timers
  ln -sf /lib/systemd/system/marl-compile@.timer \
    "$wants/marl-compile@bbs-doors.timer"
  ln -sf /lib/systemd/system/marl-compile@.timer \
    "$wants/marl-compile@home-wwiv-chains.timer"
  ln -sf /lib/systemd/system/apt-daily.timer "$wants/apt-daily.timer"
  ln -sf /dev/null /etc/systemd/system/marl-compile@srv-doors.service
  echo '[Service]' > \
    /etc/systemd/system/marl-compile@bbs-doors.service.d/override.conf
  touch /var/lib/systemd/timers/stamp-marl-compile@bbs-doors.timer \
    /var/lib/systemd/timers/stamp-apt-daily.timer
}
left() {
  find /etc/systemd/system /var/lib/systemd \( -type l -o -type f \) | sort
}
others="/etc/systemd/system/marl-compile@bbs-doors.service.d/override.conf
/etc/systemd/system/timers.target.wants/apt-daily.timer
/var/lib/systemd/timers/stamp-apt-daily.timer"

for systemd in running stopped; do
  enabled
  before=$(left)
  expected=''
  [ "$systemd" = stopped ] || expected=$reload
  run "$systemd" postrm remove "$expected"
  if [ "$(left)" != "$before" ]; then
    echo "FAIL: postrm remove (systemd $systemd) changed: $(left)"
    failures=$((failures + 1))
  fi
  run "$systemd" postrm purge "$expected"
  if [ "$(left)" != "$others" ]; then
    echo "FAIL: postrm purge (systemd $systemd) left: $(left)"
    failures=$((failures + 1))
  fi
  rm -rf /etc/systemd/system/* /var/lib/systemd/*
done

if [ "$failures" != 0 ]; then
  exit 1
fi
echo "postinst, prerm and postrm do what dpkg asks, with and without systemd"
