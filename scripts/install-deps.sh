#!/usr/bin/env bash
# Installs the Debian packages of scripts/debian-packages.txt (or of the list
# given as argument) that are missing.
# Does nothing (and touches no network) when all are installed. Never asks a
# question: CI has no standard input.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
list="${1:-$here/debian-packages.txt}"  # another list may be given

# A line is a package name, optionally followed by "@command": then the
# package is also taken as present when that command is (a runtime installed
# from elsewhere may bring it and conflict with the Debian package).
wanted=()
while read -r line; do
  line=${line%%#*}
  read -r pkg command _ <<< "$line" || true
  [ -n "${pkg:-}" ] || continue
  if [ -n "${command:-}" ] && command -v "${command#@}" >/dev/null 2>&1; then
    continue
  fi
  wanted+=("$pkg")
done < "$list"

# One query for the whole list: a query per package took seconds, in every
# phase of CI.
declare -A installed=()
if [ ${#wanted[@]} -gt 0 ]; then
  while IFS=$'\t' read -r pkg status; do
    [ "$status" = "install ok installed" ] && installed[$pkg]=1
  done < <(dpkg-query -W -f='${Package}\t${Status}\n' "${wanted[@]}" 2>/dev/null || true)
fi
missing=()
for pkg in "${wanted[@]}"; do
  [ -n "${installed[$pkg]:-}" ] || missing+=("$pkg")
done

[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo -n)
else
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them as root (apt-get install ${missing[*]}) or make sudo available." >&2
  exit 1
fi

echo "Installing missing Debian packages: ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q < /dev/null
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" < /dev/null
