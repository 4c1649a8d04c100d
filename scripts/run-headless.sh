#!/usr/bin/env bash
# Runs a command on a private virtual display (Xvfb, 1920 × 1080).
# The X server gets a session of its own, so Ctrl+C reaches only the command,
# which then quits cleanly while its display is still there; the server is
# stopped when the command has ended, or when this script is killed before it
# can stop it (SIGKILL, a test timeout). The command's exit code is returned.
#
# The command starts once the display answers a client. The server runs with
# -noreset: by default Xvfb resets when its last client disconnects, and a
# reset drops every client that is still connecting ("could not connect to
# display"). That happens whenever a short-lived client (xwininfo polling for
# windows, the readiness check below) ends just as the application connects.
# It also runs with -r, auto-repeat off: a key that a script presses (xdotool)
# is released by a second event, and on a busy machine that event can come
# after the repeat delay, so the server would type the key again and again.
set -uo pipefail

if ! command -v xdpyinfo >/dev/null; then
  echo "run-headless: xdpyinfo is missing (Debian package x11-utils)." >&2
  exit 1
fi

displayFile=$(mktemp)
setsid setpriv --pdeathsig TERM Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset -r \
  3>"$displayFile" >/dev/null 2>&1 &
xvfbPid=$!
# Only a hang guard: Xvfb starts and stops within a second even on a loaded
# machine.
startLimit=30
serverRuns() { kill -0 "$xvfbPid" 2>/dev/null; }
cleanUp() {
  if kill "$xvfbPid" 2>/dev/null; then
    local stopBy=$((SECONDS + startLimit))
    while serverRuns && [ $SECONDS -lt $stopBy ]; do sleep 0.05; done
    serverRuns && kill -KILL "$xvfbPid" 2>/dev/null
  fi
  wait "$xvfbPid" 2>/dev/null
  rm -f "$displayFile"
}
trap cleanUp EXIT
deadline=$((SECONDS + startLimit))

# waitForServer ENDED LATE CHECK...: polls CHECK until it succeeds; exits
# saying ENDED once the server has ended, or LATE after the hang guard.
waitForServer() {
  local ended=$1 late=$2
  shift 2
  until "$@"; do
    serverRuns || { echo "$ended." >&2; exit 1; }
    [ $SECONDS -lt $deadline ] || { echo "$late within $startLimit seconds." >&2; exit 1; }
    sleep 0.1
  done
}

# Xvfb writes its display number once it listens.
waitForServer "The virtual display (Xvfb) did not start" "The virtual display (Xvfb) did not start" \
  test -s "$displayFile"
display=":$(head -n 1 "$displayFile")"
answers() { xdpyinfo -display "$display" >/dev/null 2>&1; }
waitForServer "The virtual display $display (Xvfb) ended before it answered a client" \
  "The virtual display $display (Xvfb) did not answer a client" answers

# In the foreground, so that Ctrl+C reaches the command (a background job of
# a script would ignore it).
DISPLAY="$display" "$@"
status=$?
if [ "$status" -ne 0 ] && ! serverRuns; then
  echo "The virtual display $display (Xvfb) ended while the command ran." >&2
fi
exit "$status"
