#!/usr/bin/env bash
# Ends a test run: finds the processes the run left behind, names them, ends them, and fails.
#   leftover-processes.sh MARK FOLDER...
# A process is the run's when its environment holds SETUP_TEST_RUN=MARK (test.sh exports it, so
# everything the run starts inherits it: Wine, its server, an Xvfb of a test or of xvfb-run), or
# when its WINEPREFIX or HOME lies in one of the FOLDERs (a program started with an environment
# of its own). This script, its children and its callers are not counted. Processes get a few
# seconds to end by themselves (a Wine server lingers a moment after its last client); what is
# still there then is reported on standard error, sent SIGTERM, then SIGKILL, and the exit code
# is 1. Exit code 0: nothing was left.
set -uo pipefail
mark=$1
shift
folders=("$@")

parent_of() { # PID: its parent's pid, read without starting a process
  local key value
  while read -r key value; do
    [ "$key" = PPid: ] && echo "$value" && return 0
  done <"/proc/$1/status"
  return 1
} 2>/dev/null

# The callers: this script's parent and the parent's parents.
spared=" $$ "
pid=$PPID
while [ -n "$pid" ] && [ "$pid" -gt 1 ]; do
  spared+="$pid "
  pid=$(parent_of "$pid")
done

inside() { # PATH: whether it is one of the folders or lies below one
  local folder
  for folder in "${folders[@]}"; do
    folder=${folder%/}
    [ -n "$folder" ] || continue
    [ "$1" = "$folder" ] || [ "${1#"$folder"/}" != "$1" ] && return 0
  done
  return 1
}

# The run's processes, one "PID REASON" line each.
find_left() {
  local dir pid parent entry reason
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    [ "${spared/ $pid /}" = "$spared" ] || continue
    parent=$(parent_of "$pid") || continue
    # This script's own helpers, and the subshell that runs this function.
    [ "$parent" = $$ ] || [ "$parent" = "$BASHPID" ] && continue
    reason=
    local -a environment=()
    mapfile -d "" environment 2>/dev/null <"$dir/environ" || continue
    for entry in "${environment[@]}"; do
      case $entry in
      "SETUP_TEST_RUN=$mark") reason="started by this run" ;;
      WINEPREFIX=* | HOME=*) inside "${entry#*=}" && reason="${entry%%=*} in the run's folders" ;;
      esac
      [ -n "$reason" ] && break
    done
    [ -n "$reason" ] && echo "$pid $reason"
  done
}

left=
for _ in $(seq 20); do
  left=$(find_left)
  [ -z "$left" ] && exit 0
  sleep 0.5
done

echo "== processes this test run left behind (now ended):" >&2
pids=()
while read -r pid reason; do
  command=$(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline")
  echo "  $pid ($reason): ${command:-?}" >&2
  pids+=("$pid")
done <<<"$left"
kill -TERM "${pids[@]}" 2>/dev/null
for _ in $(seq 10); do
  alive=()
  for pid in "${pids[@]}"; do
    kill -0 "$pid" 2>/dev/null && alive+=("$pid")
  done
  [ ${#alive[@]} -eq 0 ] && break
  sleep 0.5
done
[ ${#alive[@]} -gt 0 ] && kill -KILL "${alive[@]}" 2>/dev/null
exit 1
