#!/usr/bin/env bash
# Tries the shader editor the way a new user would, on a private virtual
# display: starts the built application with fresh folders and a blue shader
# in library slot 1, double-clicks that slot in the Library window, types a
# shader with an error on line 3, fixes that line to a red shader, saves with
# Ctrl+S, closes with Escape and quits with SIGTERM. It waits for each effect
# (the windows, the compile error on stderr, the saved file) and writes three
# screenshots of the editor into OUTDIR: editor-open.png, editor-error.png
# (the message naming line 3 while the last good, blue program still draws)
# and editor-fixed.png (the red preview).
#
#   tools/try-shader-editor.sh KELVARIN GRABBER OUTDIR
#
# KELVARIN is the built application, GRABBER the built kel-grab-screen.
# Exit code 0 when every step saw what it waited for, 1 when one did not (it
# says what it waited for and what it found), 2 on bad usage, 77 when Xvfb
# or xdotool is missing.
set -uo pipefail

usage() {
  echo "usage: tools/try-shader-editor.sh KELVARIN GRABBER OUTDIR" >&2
  exit 2
}

here=$(cd "$(dirname "$0")/.." && pwd)
inside=
if [ "${1:-}" = --on-private-display ]; then
  inside=1
  shift
fi
[ $# -eq 3 ] || usage
kelvarin=$1
grab=$2
mkdir -p "$3" && out=$(cd "$3" && pwd) || { echo "try-shader-editor: cannot make $3" >&2; exit 2; }
for tool in Xvfb xdotool xwininfo; do
  command -v "$tool" >/dev/null || { echo "try-shader-editor: $tool is not installed" >&2; exit 77; }
done
for tool in "$kelvarin" "$grab"; do
  [ -x "$tool" ] || { echo "try-shader-editor: $tool is not built" >&2; exit 1; }
done

# Always on a display of our own, so that no keystroke reaches a desktop or
# another test.
if [ -z "$inside" ]; then
  exec "$here/scripts/run-headless.sh" "$0" --on-private-display "$kelvarin" "$grab" "$out"
fi

tmp=$(mktemp -d)
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data
shaders=$XDG_DATA_HOME/Kelvarin/Shaders
mkdir -p "$HOME" "$XDG_CONFIG_HOME/Kelvarin" "$shaders"
shaderFile=$shaders/5B1C7E2A-3F4D-4A6B-9C8D-0E1F2A3B4C5D.frag
stderrFile=$tmp/stderr.txt
printf 'void main() {\n    gl_FragColor = vec4(0.0, 0.0, 1.0, 1.0);\n}\n' > "$shaderFile"
printf '[{"index": 1, "path": "%s", "kind": "shader"}]\n' "$shaderFile" > "$XDG_DATA_HOME/Kelvarin/library_slots.json"

appPid=
cleanUp() {
  if [ -n "$appPid" ] && kill -0 "$appPid" 2>/dev/null; then
    kill -KILL "$appPid" 2>/dev/null
    wait "$appPid" 2>/dev/null
  fi
  rm -rf "$tmp"
}
trap cleanUp EXIT

"$kelvarin" 2>"$stderrFile" &
appPid=$!

fail() {
  echo "try-shader-editor: $1" >&2
  echo "--- kelvarin stderr (last lines):" >&2
  tail -n 20 "$stderrFile" >&2
  exit 1
}

# waitFor WHAT FOUND CHECK...: polls CHECK until it succeeds; after 10 s
# (a hang, not a slow machine) fails with WHAT and the output of FOUND.
waitFor() {
  local what=$1 found=$2
  shift 2
  local deadline=$((SECONDS + 10))
  until "$@"; do
    kill -0 "$appPid" 2>/dev/null || fail "kelvarin exited while waiting for $what"
    [ $SECONDS -lt $deadline ] || fail "waited 10 s for $what; found: $($found)"
    sleep 0.1
  done
}

windowTree() { xwininfo -root -tree 2>/dev/null | grep -E '"(Output|Library|GL Shader[^"]*)"'; }
hasWindow() { xwininfo -root -tree 2>/dev/null | grep -qE "\"$1\""; }
# A top-level window: a direct child of the root.
editorOpen() { xwininfo -root -children 2>/dev/null | grep -E '"GL Shader[^"]*Slot 1"' | grep -q ' 960x600+'; }
editorGone() { ! xwininfo -root -children 2>/dev/null | grep -qE '"GL Shader[^"]*Slot 1"'; }
lastCompileError() { grep 'Shader compile failed:' "$stderrFile" | tail -n 1; }
compileErrorNamesLine3() { lastCompileError | grep -q 'shader:3:'; }
shaderText() { cat "$shaderFile" 2>/dev/null || echo "(no shader file)"; }
keys() { xdotool key --delay 50 "$@"; }
grabTo() {
  "$grab" --window "$editor" "$out/$1" || fail "could not grab the editor window into $out/$1"
  echo "try-shader-editor: $out/$1"
}

# 2. A double click on slot 1 of the Library window opens its editor.
waitFor 'the windows "Output" and "Library"' windowTree eval 'hasWindow Output && hasWindow Library'
library=$(xdotool search --name '^Library$' | head -n 1)
[ -n "$library" ] || fail "xdotool found no Library window"
xdotool mousemove --window "$library" 96 60 click --repeat 2 --delay 80 1
waitFor 'a top-level "GL Shader — Slot 1" window of 960x600' windowTree editorOpen
editor=$(xdotool search --name 'GL Shader.*Slot 1$' | head -n 1)
[ -n "$editor" ] || fail "xdotool found no editor window"
sleep 2  # the first preview frames reach the screen
grabTo editor-open.png

# 3. The text has focus: replace it with a shader whose line 3 uses an
# undeclared name.
xdotool windowfocus --sync "$editor" >/dev/null 2>&1 || fail "could not focus the editor window"
keys ctrl+a
# Line by line with Return between: xdotool types a newline as Linefeed, which
# no editor takes as a line break.
for line in 'void main() {' '    vec2 uv = gl_FragCoord.xy;' '    gl_FragColor = vec4(uv, undeclaredBlue, 1.0);' '}'; do
  xdotool type --delay 20 "$line"
  keys Return
done
waitFor 'a "Shader compile failed:" line naming shader:3: on stderr' lastCompileError compileErrorNamesLine3
sleep 1  # the status line and a few preview frames reach the screen
grabTo editor-error.png

# 4. Line 3 fixed to a red shader, saved, closed.
keys ctrl+Home Down Down shift+End
xdotool type --delay 20 '    gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0);'
sleep 2
grabTo editor-fixed.png
keys ctrl+s
fixed=$(printf 'void main() {\n    vec2 uv = gl_FragCoord.xy;\n    gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0);\n}\n')
savedFixed() { [ "$(cat "$shaderFile" 2>/dev/null)" = "$fixed" ]; }
waitFor 'the managed shader file holding the fixed text' shaderText savedFixed
keys Escape
waitFor 'the editor window to disappear' windowTree editorGone

# 5. Quit as a service manager would.
kill -TERM "$appPid"
deadline=$((SECONDS + 10))
while kill -0 "$appPid" 2>/dev/null; do
  [ $SECONDS -lt $deadline ] || fail "kelvarin did not exit within 10 s of SIGTERM"
  sleep 0.1
done
wait "$appPid"
code=$?
appPid=
[ "$code" -eq 0 ] || fail "kelvarin exited with code $code after SIGTERM"
if grep -E '\[(error|critical)\]' "$stderrFile" | grep -vE 'Shader compile failed:|undeclaredBlue|shader:[0-9]+:' >&2; then
  fail "kelvarin logged the errors above"
fi
echo "try-shader-editor: every step saw its effect"
