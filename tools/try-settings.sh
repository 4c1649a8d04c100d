#!/usr/bin/env bash
# Tries the settings window the way a new user would, on a private virtual
# display: starts the built application with fresh folders (sACN seeded to
# multi-universe mode), opens Settings with Ctrl+, from the Library window,
# switches "Retain State on Launch" on and off with the keyboard, visits the
# four tabs, types 5000 as the start universe, then quits with SIGTERM.
# It waits for each effect (the preferences file, the control-state file,
# the windows) and writes a screenshot of each tab into OUTDIR:
# settings-general.png, settings-output.png, settings-network-output.png,
# settings-sacn.png, and settings-sacn-address.png after the typing.
#
#   tools/try-settings.sh [--build DIR] OUTDIR     (DIR defaults to build)
#
# Exit code 0 when every step saw what it waited for, 1 when one did not
# (it says what it waited for and what it found), 2 on bad usage.
set -uo pipefail

usage() {
  echo "usage: tools/try-settings.sh [--build DIR] OUTDIR" >&2
  exit 2
}

here=$(cd "$(dirname "$0")/.." && pwd)
build=build
inside=
while [ $# -gt 0 ]; do
  case "$1" in
    --build) [ $# -ge 2 ] || usage; build=$2; shift 2 ;;
    --on-private-display) inside=1; shift ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -eq 1 ] || usage
out=$1
build=$(cd "$build" 2>/dev/null && pwd) || { echo "try-settings: no build folder $build" >&2; exit 2; }
mkdir -p "$out" && out=$(cd "$out" && pwd) || { echo "try-settings: cannot make $1" >&2; exit 2; }

# Always on a display of our own, so that no keystroke reaches a desktop or
# another test.
if [ -z "$inside" ]; then
  exec "$here/scripts/run-headless.sh" "$0" --on-private-display --build "$build" "$out"
fi

kelvarin=$build/bin/kelvarin
grab=$build/bin/kel-grab-screen
for tool in "$kelvarin" "$grab"; do
  [ -x "$tool" ] || { echo "try-settings: $tool is not built" >&2; exit 1; }
done

tryName=try-settings
# shellcheck source=tools/try-support.sh
. "$here/tools/try-support.sh"
preferences=$XDG_CONFIG_HOME/Kelvarin/preferences.json
controlState=$XDG_DATA_HOME/Kelvarin/control_state.json
echo '{"sacnMode": "multiUniverse"}' > "$preferences"
startKelvarin "$kelvarin"

windowTree() { xwininfo -root -tree 2>/dev/null | grep -E '"(Output|Library|Settings)"' ; }
# A top-level window: a direct child of the root, one level of indentation.
settingsOpen() { xwininfo -root -children 2>/dev/null | grep -qE '"Settings".* 560x500\+'; }
preferencesText() { cat "$preferences" 2>/dev/null || echo "(no preferences file)"; }
prefers() { grep -qF "\"$1\": $2" "$preferences" 2>/dev/null; }
controlStateState() { [ -e "$controlState" ] && echo "control_state.json present" || echo "no control_state.json"; }

grabTo() {
  local name=$1
  inOwnSession "$grab" --window "$settings" "$out/$name" || fail "could not grab the settings window into $out/$name"
  echo "try-settings: $out/$name"
}

# 1-2. The first windows, then Ctrl+, from the library window.
waitFor 'the windows "Output" and "Library"' windowTree eval 'hasWindow Output && hasWindow Library'
library=$(xdotool search --name '^Library$' | head -n 1)
[ -n "$library" ] || fail "xdotool found no Library window"
focusWindow 'the Library window' "$library"
keys ctrl+comma

# 3. One top-level "Settings" window of 560 × 500.
waitFor 'a top-level "Settings" window of 560x500' windowTree settingsOpen
settings=$(xdotool search --name '^Settings$' | head -n 1)
[ -n "$settings" ] || fail "xdotool found no Settings window"
focusWindow 'the Settings window' "$settings"
grabTo settings-general.png

# 4. "Retain State on Launch" on: stored, and the control values saved at once.
keys Tab space
waitFor '"retainStateOnRelaunch": true in preferences.json' preferencesText prefers retainStateOnRelaunch true
waitFor 'control_state.json in the data folder' controlStateState test -e "$controlState"
keys space
waitFor '"retainStateOnRelaunch": false in preferences.json' preferencesText prefers retainStateOnRelaunch false
waitFor 'control_state.json deleted' controlStateState test ! -e "$controlState"

# 5. Back to the tab bar, then each tab.
keys shift+Tab Right
grabTo settings-output.png
keys Right
grabTo settings-network-output.png
keys Right
grabTo settings-sacn.png

# 6. "Start Universe" is the sixth control of the sACN tab ("Start Address"
# is greyed in multi-universe mode); 5000 is brought to 999.
keys Tab Tab Tab Tab Tab Tab ctrl+a
xdotool type --delay 50 5000
keys Return
waitFor '"sacnStartUniverse": 999 in preferences.json' preferencesText prefers sacnStartUniverse 999
grabTo settings-sacn-address.png  # scrolled to the focused row: the greyed address and its note

# 7. Quit as a service manager would.
quitKelvarin
echo "try-settings: every step saw its effect"
