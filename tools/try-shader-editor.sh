#!/usr/bin/env bash
# Tries the shader editor the way a new user would, on a private virtual
# display: starts the built application with fresh folders and a blue shader
# in library slot 1, double-clicks that slot in the Library window, types a
# shader with an error on line 3, fixes that line to a red shader, saves with
# Ctrl+S, closes with Escape and quits with SIGTERM. It waits for each effect
# (the windows, the compile error on stderr, the preview's and the status
# line's pixels, the saved file) and writes three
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

tryName=try-shader-editor
# shellcheck source=tools/try-support.sh
. "$here/tools/try-support.sh"
shaders=$XDG_DATA_HOME/Kelvarin/Shaders
mkdir -p "$shaders"
shaderFile=$shaders/5B1C7E2A-3F4D-4A6B-9C8D-0E1F2A3B4C5D.frag
printf 'void main() {\n    gl_FragColor = vec4(0.0, 0.0, 1.0, 1.0);\n}\n' > "$shaderFile"
printf '[{"index": 1, "path": "%s", "kind": "shader"}]\n' "$shaderFile" > "$XDG_DATA_HOME/Kelvarin/library_slots.json"
startKelvarin "$kelvarin"

windowTree() { xwininfo -root -tree 2>/dev/null | grep -E '"(Output|Library|GL Shader[^"]*)"'; }
# A top-level window: a direct child of the root.
editorOpen() { xwininfo -root -children 2>/dev/null | grep -E '"GL Shader[^"]*Slot 1"' | grep -q ' 960x600+'; }
editorGone() { ! xwininfo -root -children 2>/dev/null | grep -qE '"GL Shader[^"]*Slot 1"'; }
lastCompileError() { grep 'Shader compile failed:' "$stderrFile" | tail -n 1; }
compileErrorNamesLine3() { lastCompileError | grep -q 'shader:3:'; }
shaderText() { cat "$shaderFile" 2>/dev/null || echo "(no shader file)"; }
grabTo() {
  inOwnSession "$grab" --window "$editor" "$out/$1" || fail "could not grab the editor window into $out/$1"
  echo "try-shader-editor: $out/$1"
}
# Pixels of the 960x600 editor window: the middle of the preview, and the red
# mark (EditorColors::red) that starts the status line's compile error.
previewColour() { inOwnSession "$grab" --window "$editor" --pixel 769,285 2>/dev/null; }
errorMarkColour() { inOwnSession "$grab" --window "$editor" --pixel 210,570 2>/dev/null; }
pixels() { echo "preview $(previewColour), error mark $(errorMarkColour)"; }
previewIs() { [ "$(previewColour)" = "$1" ]; }
errorMarkShown() { [ "$(errorMarkColour)" = "#ff3b30" ]; }

# 2. A double click on slot 1 of the Library window opens its editor.
waitFor 'the windows "Output" and "Library"' windowTree eval 'hasWindow Output && hasWindow Library'
library=$(xdotool search --name '^Library$' | head -n 1)
[ -n "$library" ] || fail "xdotool found no Library window"
xdotool mousemove --window "$library" 96 60 click --repeat 2 --delay 80 1
waitFor 'a top-level "GL Shader — Slot 1" window of 960x600' windowTree editorOpen
editor=$(xdotool search --name 'GL Shader.*Slot 1$' | head -n 1)
[ -n "$editor" ] || fail "xdotool found no editor window"
waitFor 'the blue shader in the preview' pixels previewIs '#0000ff'
grabTo editor-open.png

# 3. The text has focus: replace it with a shader whose line 3 uses an
# undeclared name.
focusWindow 'the editor window' "$editor"
keys ctrl+a
# Line by line with Return between: xdotool types a newline as Linefeed, which
# no editor takes as a line break.
for line in 'void main() {' '    vec2 uv = gl_FragCoord.xy;' '    gl_FragColor = vec4(uv, undeclaredBlue, 1.0);' '}'; do
  xdotool type --delay 20 "$line"
  keys Return
done
waitFor 'a "Shader compile failed:" line naming shader:3: on stderr' lastCompileError compileErrorNamesLine3
waitFor 'the error in the status line while the last good, blue program draws' pixels \
  eval 'errorMarkShown && previewIs "#0000ff"'
grabTo editor-error.png

# 4. Line 3 fixed to a red shader, saved, closed.
keys ctrl+Home Down Down shift+End
xdotool type --delay 20 '    gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0);'
waitFor 'the red shader in the preview and no error' pixels eval 'previewIs "#ff0000" && ! errorMarkShown'
grabTo editor-fixed.png
keys ctrl+s
fixed=$(printf 'void main() {\n    vec2 uv = gl_FragCoord.xy;\n    gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0);\n}\n')
savedFixed() { [ "$(cat "$shaderFile" 2>/dev/null)" = "$fixed" ]; }
waitFor 'the managed shader file holding the fixed text' shaderText savedFixed
keys Escape
waitFor 'the editor window to disappear' windowTree editorGone

# 5. Quit as a service manager would.
quitKelvarin 'Shader compile failed:|undeclaredBlue|shader:[0-9]+:'
echo "try-shader-editor: every step saw its effect"
