#!/usr/bin/env bash
# Writes setup-archive's man page with help2man, from the tool itself: its --help and --version,
# each command's --help as a subsection of COMMANDS, then the sections of INCLUDE.
#   man-page.sh TOOL INCLUDE OUTPUT
set -euo pipefail
tool=$1 include=$2 out=$3

sections=$(mktemp)
trap 'rm -f "$sections"' EXIT
# Help text as roff that shows as it is: backslashes escaped, no line taken for a request.
as_roff() { sed -e 's/\\/\\e/g' -e "s/^[.']/\\\\\\&&/"; }
# The commands as the tool's own help lists them, so that a new one gets its section.
commands=$("$tool" --help | awk '/^Commands:/ { listed = 1; next } listed && /^  [a-z]/ { print $1 }
                                 listed && /^$/ { exit }')
[ -n "$commands" ] || { echo "man-page: no commands in '$tool --help'" >&2 && exit 1; }
{
  echo "[COMMANDS]"
  for command in $commands; do
    echo ".SS $command"
    echo ".nf"
    "$tool" "$command" --help | as_roff
    echo ".fi"
  done
  cat "$include"
} >"$sections"
help2man --no-info --section=1 --name="create, list, test and extract setup archives" \
  --include="$sections" --output="$out.new" "$tool"
mv "$out.new" "$out"
