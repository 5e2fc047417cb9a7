#!/usr/bin/env bash
# Runs a command on the current X display and waits for a top-level window of the given name.
#   show-window.sh NAME SCREENSHOT LOG -- COMMAND...
# Prints the window's id and exits 0 once it is there (after a screenshot of the screen), 1 when
# none came within two minutes. Ends the command and the prefix's Wine server in both cases.
set -uo pipefail
name=$1 shot=$2 log=$3
shift 4

# Its output goes to the log, so that nothing it starts holds this script's output open.
"$@" >"$log" 2>&1 </dev/null &
pid=$!

found=
for _ in $(seq 240); do
  found=$(xdotool search --name "^${name}\$" 2>/dev/null | head -n 1)
  [ -n "$found" ] && break
  sleep 0.5
done
if [ -n "$found" ]; then
  sleep 1 # let it paint
  import -window root "$shot" 2>/dev/null
  echo "$found"
fi
kill "$pid" 2>/dev/null
wineserver -k 2>/dev/null
wait "$pid" 2>/dev/null
[ -n "$found" ]
