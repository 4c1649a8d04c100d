# Sourced by the tools/try-*.sh scripts once they run on their private
# display: fresh folders for the application, starting it, waiting for each
# effect with a hang guard, failing with its last log lines, and quitting it
# as a service manager would. Set `tryName` (the prefix of every message)
# before sourcing.
#
# On sourcing, HOME, XDG_CONFIG_HOME and XDG_DATA_HOME point at new, empty
# folders under $tmp, with $XDG_CONFIG_HOME/Kelvarin made, so the script can
# seed files before `startKelvarin`; everything goes when the script exits.

tmp=$(mktemp -d)
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data
mkdir -p "$HOME" "$XDG_CONFIG_HOME/Kelvarin" "$XDG_DATA_HOME"
stderrFile=$tmp/stderr.txt

appPid=
cleanUp() {
  if [ -n "$appPid" ] && kill -0 "$appPid" 2>/dev/null; then
    kill -KILL "$appPid" 2>/dev/null
    wait "$appPid" 2>/dev/null
  fi
  rm -rf "$tmp"
}
trap cleanUp EXIT

# startKelvarin BINARY: starts the application in the background, its stderr
# in $stderrFile, in a session of its own as a desktop starts it (so that a
# busy program beside the suite does not starve its idle-class shader hosts;
# setsid execs it at once, so $! is the application).
startKelvarin() {
  setsid "$1" 2>"$stderrFile" &
  appPid=$!
}

# inOwnSession COMMAND...: runs COMMAND in a session, and so a scheduling
# group, of its own, as startKelvarin runs the application, and returns its
# exit code. For the screen grabs: each needs a second or so of processor
# time, and in the session of the script, beside other busy programs started
# from the same shell, a grab waited minutes for it on two loaded cores.
inOwnSession() { setsid -w "$@"; }

fail() {
  echo "$tryName: $1" >&2
  echo "--- kelvarin stderr (last lines):" >&2
  tail -n 20 "$stderrFile" >&2
  exit 1
}

# How long a wait may take before it counts as a hang: generous, since a
# sanitizer build on a loaded machine takes many times as long as a release
# one on an idle machine.
hangGuard=60

# waitFor WHAT FOUND CHECK...: polls CHECK until it succeeds; after
# $hangGuard s fails with WHAT and the output of FOUND.
waitFor() {
  local what=$1 found=$2
  shift 2
  local deadline=$((SECONDS + hangGuard))
  until "$@"; do
    kill -0 "$appPid" 2>/dev/null || fail "kelvarin exited while waiting for $what"
    [ $SECONDS -lt $deadline ] || fail "waited $hangGuard s for $what; found: $($found)"
    sleep 0.1
  done
}

hasWindow() { xwininfo -root -tree 2>/dev/null | grep -qE "\"$1\""; }
keys() { xdotool key --delay 50 "$@"; }
# focusWindow WHAT ID: gives window ID the keyboard focus, asking again until
# it has it: a window manager that a busy machine slows may not have taken
# the window on yet when it is first asked.
focusWindow() {
  local what=$1 id=$2
  waitFor "$what to take the focus" focusedWindowName focusOnce "$id"
}
focusOnce() { xdotool windowfocus --sync "$1" >/dev/null 2>&1; }
focusedWindowName() { xdotool getwindowfocus getwindowname 2>/dev/null || echo "(none)"; }

# quitKelvarin [IGNORED]: SIGTERM, then expects exit code 0 and no error or
# critical line in the log other than those matching the extended regular
# expression IGNORED.
quitKelvarin() {
  kill -TERM "$appPid"
  local deadline=$((SECONDS + hangGuard))
  while kill -0 "$appPid" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || fail "kelvarin did not exit within $hangGuard s of SIGTERM"
    sleep 0.1
  done
  wait "$appPid"
  local code=$?
  appPid=
  [ "$code" -eq 0 ] || fail "kelvarin exited with code $code after SIGTERM"
  if grep -E '\[(error|critical)\]' "$stderrFile" | grep -vE "${1:-^\$}" >&2; then
    fail "kelvarin logged the errors above"
  fi
}
