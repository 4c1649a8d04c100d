#!/usr/bin/env bash
# Runs a command on a private virtual display (Xvfb, 1920 × 1080).
# The X server gets a session of its own, so Ctrl+C reaches only the command,
# which then quits cleanly while its display is still there; the server is
# stopped when the command has ended, or when this script is killed before it
# can stop it (SIGKILL, a test timeout). The command's exit code is returned.
set -uo pipefail

displayFile=$(mktemp)
setsid setpriv --pdeathsig TERM Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$displayFile" >/dev/null 2>&1 &
xvfbPid=$!
cleanUp() {
  kill "$xvfbPid" 2>/dev/null
  wait "$xvfbPid" 2>/dev/null
  rm -f "$displayFile"
}
trap cleanUp EXIT

for _ in $(seq 100); do
  [ -s "$displayFile" ] && break
  if ! kill -0 "$xvfbPid" 2>/dev/null; then
    echo "The virtual display (Xvfb) did not start." >&2
    exit 1
  fi
  sleep 0.1
done
if [ ! -s "$displayFile" ]; then
  echo "The virtual display (Xvfb) did not start within 10 seconds." >&2
  exit 1
fi

# In the foreground, so that Ctrl+C reaches the command (a background job of
# a script would ignore it).
DISPLAY=":$(head -n 1 "$displayFile")" "$@"
