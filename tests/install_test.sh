#!/bin/sh
# `cmake --install` as a sysop or the package runs it:
# - with any prefix, the door wrapper, the nightly job and the units name
#   that prefix (and with DESTDIR, the prefix, not the staging directory);
# - every file README.md and its pages link to is installed where they lead;
# - nothing a program needs is under share/doc: with the documentation left
#   out (as path-exclude=/usr/share/doc/* leaves it out), marl-door and
#   marl-nightly still count and compile, with cron's PATH.
#
#   install_test.sh CMAKE BUILD_DIRECTORY SOURCE_DIRECTORY
set -eu
cmake=$1
build=$2
source=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
fail() { echo "$*" >&2; exit 1; }

# A prefix, and the names it must give.
prefix=$scratch/opt/marl
"$cmake" --install "$build" --prefix "$prefix" > /dev/null
grep -qx "marl='$prefix/bin/marl'" "$prefix/libexec/marl/marl-nightly" ||
  fail "marl-nightly does not run $prefix/bin/marl"
grep -qx "ExecStart=$prefix/libexec/marl/marl-nightly %f" \
    "$prefix/lib/systemd/system/marl-compile@.service" ||
  fail "the service does not run $prefix/libexec/marl/marl-nightly"
for file in bin/marl bin/marl-door libexec/marl/marl-nightly; do
  test -x "$prefix/$file" || fail "not a program: $prefix/$file"
done
test -f "$prefix/share/bash-completion/completions/marl" ||
  fail "no bash completion in $prefix/share/bash-completion/completions"
left=$(grep -l '@[A-Z_]*@' "$prefix/libexec/marl/marl-nightly" "$prefix"/lib/systemd/system/*) || true
test -z "$left" || fail "a template's name is left in: $left"
echo "the prefix $prefix is named throughout"

# DESTDIR: the files name the prefix they will be used from.
DESTDIR=$scratch/stage "$cmake" --install "$build" --prefix /usr > /dev/null
grep -qx "ExecStart=/usr/libexec/marl/marl-nightly %f" \
    "$scratch/stage/usr/lib/systemd/system/marl-compile@.service" ||
  fail "with DESTDIR, the service does not run /usr/libexec/marl/marl-nightly"
if grep -rq "$scratch/stage" "$scratch/stage"; then
  fail "a file names the staging directory $scratch/stage"
fi
echo "DESTDIR: the files name /usr"

# The links of README.md and of the pages it leads to: each file one names
# is installed, where the link leads from the installed page.
for page in README.md docs/boards.md docs/design.md; do
  test -f "$prefix/share/doc/marl/$page" || fail "$page is not installed"
  links=$(grep -o '](\([^)]*\))' "$source/$page" | sed 's/^](//; s/)$//; s/#.*//' |
    grep -v -e '^$' -e '^[a-z]*:' | sort -u)
  for link in $links; do
    test -f "$prefix/share/doc/marl/$(dirname "$page")/$link" ||
      fail "$page links $link, which is not installed"
  done
  echo "$page's links are installed:" $links
done

# Without the documentation, with cron's PATH.
rm -rf "$prefix/share/doc"
mkdir "$scratch/board" "$scratch/board/text"
printf 'text/doors\r\n' > "$scratch/board/marl.cfg"
started=$(cd "$scratch" && env -i PATH=/usr/bin:/bin \
  "$prefix/bin/marl-door" -C board LORD /bin/echo started)
test "$started" = started || fail "marl-door did not start the door: $started"
report=$(env -i PATH=/usr/bin:/bin \
  "$prefix/libexec/marl/marl-nightly" "$scratch/board") ||
  fail "marl-nightly failed without the documentation: $report"
test -z "$report" || fail "marl-nightly printed: $report"
LC_ALL=C grep -aqE '^LORD {21}00001' "$scratch/board/text/DOORS.ASC" ||
  fail "the bulletin does not show the count"
echo "without share/doc, marl-door counts and marl-nightly compiles"
