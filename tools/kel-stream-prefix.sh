#!/usr/bin/env bash
# Lays out a throw-away installation prefix for trying the NDI and OMT outputs
# without a real runtime: DIR/bin/ (copies of the built executables),
# DIR/share/kelvarin/ (the resources) and DIR/lib/kelvarin/ (the test
# runtimes of the chosen bundle, an empty fake-record/ folder the test
# runtimes write their newest frame, a frame count and a line per frame into,
# and two seeded sources per protocol). Test runtimes only: never install
# this prefix.
#
#   tools/kel-stream-prefix.sh DIR [ok|none]     (default: ok)
#
# DIR must not exist or be empty. The build tree is build/ of this checkout,
# or KEL_BUILD_DIR; nothing is ever written into it.
set -euo pipefail

usage() {
    echo "usage: tools/kel-stream-prefix.sh DIR [ok|none]" >&2
    exit 2
}

[[ $# -ge 1 && $# -le 2 && -n "$1" ]] || usage
dir="$1"
bundle="${2:-ok}"
[[ "$bundle" == ok || "$bundle" == none ]] || usage

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KEL_BUILD_DIR:-$root/build}"
runtimes="$build/tests/streams/runtimes"

if [[ -e "$dir" && ! -d "$dir" ]]; then
    echo "kel-stream-prefix: $dir exists and is not a folder" >&2
    exit 2
fi
if [[ -d "$dir" && -n "$(ls -A -- "$dir")" ]]; then
    echo "kel-stream-prefix: $dir is not empty" >&2
    exit 2
fi

need() {
    if [[ ! -e "$1" ]]; then
        echo "kel-stream-prefix: $1 is missing: build first (make build)" >&2
        exit 1
    fi
}
for tool in kelvarin kel-headless kel-headless-core kel-streams-status; do
    need "$build/bin/$tool"
done
need "$build/share/kelvarin"
if [[ "$bundle" == ok ]]; then
    for file in ndi-ok/libndi.so omt-ok/libomt.so omt-ok/libvmx.so; do
        need "$runtimes/$file"
    done
fi

mkdir -p -- "$dir/bin" "$dir/share" "$dir/lib/kelvarin/fake-record"
for tool in kelvarin kelvarin-shader-vet kelvarin-shader-host kel-headless kel-headless-core kel-streams-status; do
    if [[ -e "$build/bin/$tool" ]]; then
        cp -- "$build/bin/$tool" "$dir/bin/"
    fi
done
cp -R -- "$build/share/kelvarin" "$dir/share/"

lib="$dir/lib/kelvarin"
if [[ "$bundle" == ok ]]; then
    cp -- "$runtimes/ndi-ok/libndi.so" "$lib/libndi.so"
    cp -- "$runtimes/omt-ok/libomt.so" "$lib/libomt.so"
    cp -- "$runtimes/omt-ok/libvmx.so" "$lib/libvmx.so"
fi
printf 'STAGE-PC (Main)\t10.0.0.21:5961\ncamhost (Cam 2)\t10.0.0.22:5961\n' >"$lib/fake-ndi-sources.txt"
printf '10.0.0.5:6400 (Stage)\n10.0.0.6:6400 (Cam 2)\n' >"$lib/fake-omt-addresses.txt"

echo "prefix $dir ($bundle): run $dir/bin/kelvarin or $dir/bin/kel-headless; frames sent are counted in $lib/fake-record/sent.log"
