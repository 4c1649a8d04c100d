#!/bin/sh
# kel-shader-check-smoke.sh TOOL GOOD BROKEN: the tool must pass the good
# shader, name the broken one's line, and exit 1.
tool=$1 good=$2 broken=$3
out=$("$tool" "$good" "$broken")
status=$?
echo "$out"
[ "$status" -eq 1 ] || { echo "expected exit status 1, got $status"; exit 1; }
echo "$out" | grep -qx "OK $good" || { echo "the good shader was not reported OK"; exit 1; }
echo "$out" | grep -q "^ERROR $broken: shader:4:[0-9]*: error: .*undeclaredBlue" || { echo "the broken shader's line was not named"; exit 1; }
"$tool" >/dev/null 2>&1
[ $? -eq 2 ] || { echo "no arguments must exit 2"; exit 1; }
exit 0
