#!/usr/bin/env bash
# tools/screenshot-output.sh OUTDIR
#
# Starts the built Kelvarin as `make run` does, on a virtual display, with
# private folders, the statistics on and the built-in slide in layer 1, and
# grabs what a new user would see:
#   OUTDIR/screen.png    the whole screen (the Output window raised)
#   OUTDIR/canvas.png    the Output window's canvas
#   OUTDIR/external.png  a second run with the external display chosen: the
#                        full-screen "External Output" window
# Each run ends with SIGTERM and must exit 0 without an error line.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${BUILD_DIR:-$root/build}
[ $# -eq 1 ] || { echo "usage: $0 OUTDIR" >&2; exit 2; }
outdir=$(mkdir -p "$1" && cd "$1" && pwd)

if [ -z "${KEL_SCREENSHOT_INNER:-}" ]; then
  exec env KEL_SCREENSHOT_INNER=1 "$root/scripts/run-headless.sh" "$0" "$outdir"
fi

for tool in xwininfo xdotool xev; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
grab="$build/bin/kel-grab-screen"
kelvarin="$build/bin/kelvarin"

# Waits until a top-level window of that exact title exists; prints its id.
waitForWindow() {
  local title=$1 id=""
  for _ in $(seq 300); do
    id=$(xwininfo -root -tree | awk -v t="\"$title\":" '{
      rest = $0; sub(/^ *0x[0-9a-f]+ /, "", rest)
      if (index(rest, t) == 1) { print $1; exit }
    }')
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  echo "No window titled \"$title\" appeared" >&2
  return 1
}

# The virtual display resets when its last client leaves, dropping
# connections being made meanwhile: one idle client stays connected
# throughout, so the runs never meet a reset.
xev -root >/dev/null 2>&1 &
keeper=$!
trap 'kill "$keeper" 2>/dev/null' EXIT
for _ in $(seq 100); do
  xwininfo -root >/dev/null 2>&1 && break
  sleep 0.1
done

# run NAME PREFERRED_DISPLAY: one launch with fresh folders.
run() {
  local name=$1 preferred=$2
  local home
  home=$(mktemp -d)
  mkdir -p "$home/config/Kelvarin" "$home/data/Kelvarin" "$home/runtime"
  chmod 700 "$home/runtime"
  cat >"$home/config/Kelvarin/preferences.json" <<JSON
{"showStatistics": true, "retainStateOnRelaunch": true, "preferredExternalDisplayID": $preferred}
JSON
  # Master intensity, layer 1 intensity and library select 255 (the built-in slide).
  cat >"$home/data/Kelvarin/control_state.json" <<'JSON'
{"masterChannelValues": {"1": 255}, "layers": [{"layerID": 1, "channelValues": {"1": 255, "5": 255}}]}
JSON
  HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/runtime \
    "$kelvarin" 2>"$home/stderr.txt" &
  local pid=$!

  local output
  output=$(waitForWindow "Output")
  xdotool windowraise "$output" 2>/dev/null || true
  sleep 2  # the canvas and the statistics settle
  if [ "$name" = main ]; then
    "$grab" "$outdir/screen.png"
    local canvas
    canvas=$(xwininfo -children -id "$output" | awk '/^ +0x/ { print $1 }' | head -n 1)
    "$grab" --window "$canvas" "$outdir/canvas.png"
  else
    local external
    external=$(waitForWindow "External Output")
    xdotool windowraise "$external" 2>/dev/null || true
    sleep 1
    "$grab" --window "$external" "$outdir/external.png"
  fi

  kill -TERM "$pid"
  local status=0
  wait "$pid" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "kelvarin exited with $status" >&2
    cat "$home/stderr.txt" >&2
    return 1
  fi
  if grep -q "\[error\]" "$home/stderr.txt"; then
    echo "kelvarin logged an error:" >&2
    grep "\[error\]" "$home/stderr.txt" >&2
    return 1
  fi
  rm -rf "$home"
}

run main -1
# Xvfb's one screen is "screen": its display identifier.
run external 1890211376
echo "Wrote $outdir/screen.png, $outdir/canvas.png and $outdir/external.png"
