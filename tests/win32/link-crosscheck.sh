#!/usr/bin/env bash
# Cross-checks the two link writers of the Windows build: link_crosscheck.exe (under Wine) saves
# each shortcut through the system's shell link object and through our own writer from the same
# calls; both must read back the same in lnkinfo (target, icon, working directory, arguments,
# description, show command, hot key) and, where it is installed, in exiftool.
#   link-crosscheck.sh LINK_CROSSCHECK.exe LNKINFO
# Needs WINEPREFIX set to a prefix made by wineboot.
set -euo pipefail

program=$1
lnkinfo=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

count=$(wine "$program" "Z:${work//\//\\}" | tr -d '\r')

fields='Local path|Icon location|Icon index|Working directory|Command line arguments|Description|Show Window value|Hot Key value'
# The named fields of lnkinfo's "Link information", one per line, in a fixed order. An empty
# string reads as no string: the system's object stores the empty texts it is given, ours
# leaves them out.
read_back() {
  "$lnkinfo" "$1" | grep -E "^	($fields)[[:space:]]*:" | grep -v ': $' | sort
  if command -v exiftool >/dev/null; then
    exiftool -n -S -RunWindow -HotKey "$1"
  fi
}

status=0
for ((k = 0; k < count; k++)); do
  system=$(read_back "$work/$k-system.lnk")
  own=$(read_back "$work/$k-own.lnk")
  if [ -z "$system" ] || [ "$system" != "$own" ]; then
    echo "FAIL: shortcut $k reads back differently" >&2
    diff <(echo "$system") <(echo "$own") >&2 || true
    status=1
  else
    echo "shortcut $k: $(echo "$own" | grep -c .) fields alike"
  fi
done
exit $status
