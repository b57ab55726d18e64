#!/bin/sh
# The bash completion of marl, sourced in a plain bash (no bash-completion
# package needed) and asked as bash asks it, in a board with doors:
#
#   completion_test.sh COMPLETION_FILE MARL
#
# Skipped (77) without bash.
set -eu
completion=$1
marl=$2
command -v bash > /dev/null 2>&1 || { echo "no bash"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
mkdir board board/text empty 'with blank'
(
  cd board
  for door in lord lord bre 'legend of the red dragon' "it's" "$(printf '\220lite')"; do
    "$marl" "$door" > /dev/null
  done
)

cat > "$scratch/ask.bash" <<'ASK'
set -u
source "$COMPLETION"
complete -p marl
# The completions of the command line's words, the last one the word being
# completed, one a line in brackets.
ask() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _marl "$MARL" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s:' "$*"
  local reply
  for reply in "${COMPREPLY[@]}"; do printf ' [%s]' "$reply"; done
  printf '\n'
}
cd board
ask marl ''
ask marl co
ask marl De
ask marl -
ask marl --j
ask marl --list ''
ask marl --json --window ''
ask marl --status ''
ask marl COMPILE ''
ask marl DELETE ''
ask marl delete le
ask marl DELETE 'legend\ of\ t'
ask marl DELETE "'it"
ask marl DELETE "it\\'"
ask marl DELETE bre ''
ask marl LORD ''
ask marl -- ''
ask marl -- -
cd ..
ask marl -C ''
ask marl -C wi
ask marl -C board -C ''
ask marl -C "$SCRATCH/board" -C ''
ask marl -C missing -C ''
ask marl -C board DELETE b
ask marl -C board -C ../board l
ask marl -C empty DELETE ''
ask marl -C missing DELETE ''
ASK

actual=$(SCRATCH=$scratch COMPLETION=$completion MARL=$marl bash --norc --noprofile "$scratch/ask.bash" 2>&1)
expected=$(cat <<EXPECTED
complete -F _marl marl
marl : [COMPILE] [DELETE] [LORD] [IT\'S] [BRE] [LEGEND\ OF\ THE\ RED\ DRAGON]
marl co: [COMPILE]
marl De: [DELETE]
marl -: [-C] [--list] [--json] [--status] [--help] [--version]
marl --j: [--json]
marl --list : [--window]
marl --json --window : [week] [month] [7d] [30d] [all]
marl --status : [--json]
marl COMPILE :
marl DELETE : [LORD] [IT\'S] [BRE] [LEGEND\ OF\ THE\ RED\ DRAGON]
marl delete le: [LEGEND\ OF\ THE\ RED\ DRAGON]
marl DELETE legend\ of\ t: [LEGEND\ OF\ THE\ RED\ DRAGON]
marl DELETE 'it: [IT\'S]
marl DELETE it\': [IT\'S]
marl DELETE bre :
marl LORD :
marl -- : [COMPILE] [DELETE] [LORD] [IT\'S] [BRE] [LEGEND\ OF\ THE\ RED\ DRAGON]
marl -- -:
marl -C : [board] [empty] [with blank]
marl -C wi: [with blank]
marl -C board -C : [text]
marl -C $scratch/board -C : [text]
marl -C missing -C :
marl -C board DELETE b: [BRE]
marl -C board -C ../board l: [LORD] [LEGEND\ OF\ THE\ RED\ DRAGON]
marl -C empty DELETE :
marl -C missing DELETE :
EXPECTED
)
if [ "$actual" != "$expected" ]; then
  echo "completions differ:"
  printf 'expected:\n%s\n\nactual:\n%s\n' "$expected" "$actual"
  exit 1
fi
# Nothing was made by the listing where there was no register.
test -z "$(ls -A empty)" || { echo "the completion made files in empty/"; exit 1; }
echo "the completion offers the words, the directories and the doors"

# A completed name counts the same door: the shell reads the quoted name
# back into words that marl joins into the stored name.
(
  cd board
  eval "set -- LEGEND\\ OF\\ THE\\ RED\\ DRAGON"
  "$marl" DELETE "$@" > /dev/null
  "$marl" --list | grep -q 'LEGEND' && { echo "the completed name removed nothing"; exit 1; }
  true
)
echo "a completed name is the door's name"

# A register whose lock another run holds (a stuck count): the completion
# gives up on the names within about a second, never the listing's 10.
if command -v python3 > /dev/null 2>&1; then
  python3 - "$scratch/board/GAME.LCK" "$scratch/held" <<'HOLD' &
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR)
fcntl.lockf(fd, fcntl.LOCK_EX, 1, 0)
open(sys.argv[2], "w").close()
time.sleep(20)
HOLD
  holder=$!
  while [ ! -e "$scratch/held" ]; do sleep 0.05; done
  start=$(date +%s)
  locked=$(COMPLETION=$completion MARL=$marl bash --norc --noprofile -c '
    source "$COMPLETION"; cd board
    COMP_WORDS=(marl DELETE ""); COMP_CWORD=2; _marl "$MARL" "" DELETE
    echo "${#COMPREPLY[@]}"')
  took=$(($(date +%s) - start))
  kill "$holder"
  test "$locked" = 0 || { echo "names offered under a held lock: $locked"; exit 1; }
  test "$took" -le 4 || { echo "the completion waited $took s for a held lock"; exit 1; }
  echo "a held lock costs the completion a second, not ten"
fi
