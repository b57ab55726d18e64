#!/bin/sh
# The demo's output fits an 80-column terminal: no line of it, the colour
# bulletin included, is wider than 80 characters once the terminal's control
# sequences are taken out. Skipped (77) when the demo would not run this
# build's marl (it runs SOURCE/build/marl) or without python3.
#   demo_width_test.sh SOURCE BUILT_MARL
set -u
source=$1
built=$2
[ "$source/build/marl" -ef "$built" ] || {
  echo "the demo runs $source/build/marl, not this build's $built"
  exit 77
}
command -v python3 > /dev/null || { echo "no python3"; exit 77; }
output=$(mktemp)
trap 'rm -f "$output"' EXIT
"$source/demo/run.sh" > "$output" 2>&1 < /dev/null || {
  cat "$output"
  echo "demo/run.sh failed"
  exit 1
}
python3 - "$output" << 'PYTHON'
import re
import sys

text = open(sys.argv[1], encoding="utf-8", errors="replace").read()
wide = []
for number, line in enumerate(text.split("\n"), 1):
    shown = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", line).replace("\r", "")
    if len(shown) > 80:
        wide.append(f"line {number}: {len(shown)} columns: {shown}")
print("\n".join(wide) if wide else "every line fits 80 columns")
sys.exit(1 if wide else 0)
PYTHON
