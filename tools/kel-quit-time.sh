#!/usr/bin/env bash
# Measures how long Kelvarin takes to quit: starts the built application on a
# virtual display with fresh private folders, waits until the "Output" and
# "Library" windows are up, sends SIGTERM and prints the milliseconds until
# the process ended and its exit code. Quitting must take less than 2000 ms.
#
#   tools/kel-quit-time.sh [path/to/kelvarin]    (default: build/bin/kelvarin)
#
# With --decoding PICTURE it measures kel-headless instead, quitting while a
# picture decodes: PICTURE is put into slot 1 and shown on layer 1, and
# SIGTERM follows 0.5 s after the start (for a 16384 × 8192 PNG, mid-decode).
# Run `stress-ng --cpu $(nproc)` beside it to measure on a machine with every
# core busy.
#
#   tools/kel-quit-time.sh --decoding PICTURE [path/to/kel-headless]   (default: build/bin/kel-headless)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Waits up to 20 s for a command to succeed while process $1 runs; fails at
# once when the process ends.
await_start() {
    local pid=$1
    shift
    for _ in $(seq 1 400); do
        "$@" && return 0
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.05
    done
    "$@"
}

# Sends SIGTERM to process $1 and prints, after the label $2, the
# milliseconds until it ended and its exit code.
quit_and_time() {
    local pid=$1 label=$2 start end code
    start=$(date +%s%N)
    kill -TERM "$pid"
    set +e
    wait "$pid"
    code=$?
    set -e
    end=$(date +%s%N)
    echo "$label: $(( (end - start) / 1000000 )) ms, exit code $code"
}

# On the virtual display that the last branch below starts.
if [[ "${1:-}" == "--on-display" ]]; then
    binary="$2"
    work="$3"
    HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
        "$binary" 2>"$work/stderr.txt" >/dev/null &
    pid=$!
    has_windows() {
        local tree
        tree="$(xwininfo -root -tree 2>/dev/null || true)"
        grep -q '"Output":' <<<"$tree" && grep -q '"Library":' <<<"$tree"
    }
    if ! await_start "$pid" has_windows; then
        echo "The windows did not appear within 20 s:" >&2
        cat "$work/stderr.txt" >&2
        kill -KILL "$pid" 2>/dev/null || true
        exit 1
    fi
    quit_and_time "$pid" "quit time"
    exit 0
fi

if [[ "${1:-}" == "--decoding" ]]; then
    picture="$(realpath "${2:?--decoding needs a picture file}")"
    headless="$(realpath "${3:-$root/build/bin/kel-headless}")"
    if [[ ! -x "$headless" ]]; then
        echo "No executable at $headless: build first (make build)." >&2
        exit 1
    fi
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
    # Port 0: any free port, so that a show running beside it is not disturbed.
    "$headless" --port 0 --data-dir "$work/data" --slot "1=$picture" --set master.intensity=255 \
        --set l1.intensity=255 --set l1.librarySelect=1 >"$work/stdout.txt" 2>"$work/stderr.txt" &
    pid=$!
    if ! await_start "$pid" grep -q '^data folder' "$work/stdout.txt"; then
        echo "kel-headless did not start within 20 s:" >&2
        cat "$work/stderr.txt" >&2
        kill -KILL "$pid" 2>/dev/null || true
        exit 1
    fi
    sleep 0.5
    quit_and_time "$pid" "quit time while decoding"
    exit 0
fi

binary="$(realpath "${1:-$root/build/bin/kelvarin}")"
if [[ ! -x "$binary" ]]; then
    echo "No executable at $binary: build first (make build)." >&2
    exit 1
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# -noreset: a reset when the last xwininfo disconnects would drop the
# application if it were connecting just then.
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" bash "${BASH_SOURCE[0]}" --on-display "$binary" "$work"
