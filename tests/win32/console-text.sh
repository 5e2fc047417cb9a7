#!/usr/bin/env bash
# setup-archive.exe on a console shows names beyond ASCII as they are: what it writes to its
# standard output and standard error, run under Wine on a terminal (script gives it one), reads
# back in the terminal's UTF-8, not each byte taken for a character of its own ("GrÃ¶ÃŸe").
#   console-text.sh WINDOWS_TOOL.exe
# Needs WINEPREFIX set to a prefix made by wineboot.
set -euo pipefail

windows_tool=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

win() {
  printf 'Z:%s' "${1//\//\\}"
}

mkdir -p "$work/Größe"
printf 'groß' >"$work/Größe/Maß€™.txt"

# The terminal's text without its control sequences and blanks (Wine moves the cursor over
# runs of spaces).
on_terminal() {
  local command
  command=$(printf '%q ' wine "$windows_tool" "$@")
  script -qec "$command" /dev/null | sed -e 's/\x1b\[[0-9;?]*[a-zA-Z]//g' | tr -d ' \r' || true
}

status=0
expect() {
  local what=$1 shown=$2 want=$3
  if [[ $shown != *"$want"* ]]; then
    echo "FAIL: $what: the console shows" >&2
    printf '%s\n' "$shown" >&2
    echo "instead of $want" >&2
    status=1
  fi
}

shown=$(on_terminal create "$(win "$work/Übersicht.wi_")" "$(win "$work/Größe")")
expect "create's standard output" "$shown" 'Übersicht.wi_:1file'
shown=$(on_terminal list "$(win "$work/Übersicht.wi_")")
expect "list's standard output" "$shown" 'C:\Größe\Maß€™.txt'
shown=$(on_terminal list "$(win "$work/Fehlt-ö.wi_")")
expect "a message on standard error" "$shown" 'setup-archive:noarchiveZ:'
expect "a message on standard error" "$shown" 'Fehlt-ö.wi_'
exit $status
