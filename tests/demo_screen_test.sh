#!/bin/sh
# The demo, run on an 80 x 25 terminal (a tmux pane), ends with the colour
# bulletin on the screen: its banner on the top rows, every door with its
# count, and the lines that say what it is below it; the board's story is in
# the scrollback above. Skipped (77) when the demo would not run this
# build's marl (it runs SOURCE/build/marl) or without tmux.
#   demo_screen_test.sh SOURCE BUILT_MARL
set -u
source=$1
built=$2
[ "$source/build/marl" -ef "$built" ] || {
  echo "the demo runs $source/build/marl, not this build's $built"
  exit 77
}
command -v tmux > /dev/null || { echo "no tmux"; exit 77; }
scratch=$(mktemp -d)
socket=marl-demo-$$
tmux_() { LC_ALL=C.UTF-8 tmux -L "$socket" -f /dev/null "$@"; }
trap 'tmux_ kill-server 2> /dev/null; rm -rf "$scratch"' EXIT

# The pane runs the demo, writes its exit status, and then keeps the screen
# as the demo left it.
cat > "$scratch/pane" << EOF
"$source/demo/run.sh" 2> "$scratch/errors"
echo \$? > "$scratch/status.part" && mv "$scratch/status.part" "$scratch/status"
exec sleep 600
EOF
tmux_ start-server \; set-option -g status off \
  \; set-option -g default-shell /bin/sh \
  \; new-session -d -s demo -x 80 -y 25 "exec /bin/sh $scratch/pane" || exit 1
tries=0
while [ ! -e "$scratch/status" ] && [ "$tries" -lt 300 ]; do
  sleep 0.1
  tries=$((tries + 1))
done
[ -e "$scratch/status" ] || { echo "the demo did not end within 30 s"; exit 1; }
[ "$(cat "$scratch/status")" = 0 ] || {
  cat "$scratch/errors"
  echo "demo/run.sh failed"
  exit 1
}
screen=$(tmux_ capture-pane -p -t demo)
history=$(tmux_ capture-pane -p -t demo -S - -E -1)
failed=0
expect() {
  printf '%s\n' "$1" | grep -q -- "$2" || {
    echo "not $3: $2"
    failed=1
  }
}
# The banner's title on the screen's second row.
expect "$(printf '%s\n' "$screen" | sed -n 2p)" \
  '^ *DOOR USAGE STATISTICS *$' "on the second row"
for door in 'LORD  *00006' 'BRE  *00003' 'TRADE WARS 2002  *00002' \
    'BARREN REALMS ELITE  *00001' 'compiled by MARL' \
    '^Above: the colour bulletin DOORS\.ANS' 'the host waits there for a key\.$'; do
  expect "$screen" "$door" "on the screen"
done
expect "$history" "^== Door launches" "in the scrollback"
expect "$history" "^== Where the files are" "in the scrollback"
if [ "$failed" != 0 ]; then
  echo "The screen at the demo's end:"
  printf '%s\n' "$screen"
  exit 1
fi
echo "the demo ends with the bulletin on the screen"
