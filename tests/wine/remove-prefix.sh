#!/usr/bin/env bash
# Stops the shared prefix's Wine server and removes the prefix with its home folder.
set -uo pipefail
run=$1
if [ -d "$run/prefix" ] && command -v wineserver >/dev/null; then
  WINEPREFIX=$run/prefix wineserver -k 2>/dev/null
fi
rm -rf "$run"
