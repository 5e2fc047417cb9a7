#!/usr/bin/env bash
# The installed man page of setup-archive: it renders without a warning, carries the project's
# version, every command's own help and the exit codes.
#   man-page.sh PAGE VERSION
set -euo pipefail
page=$1 version=$2
warnings=$(mktemp)
trap 'rm -f "$warnings"' EXIT
text=$(MANWIDTH=100 man --warnings -l "$page" 2>"$warnings" | col -b)
if [ -s "$warnings" ]; then
  cat "$warnings" >&2
  exit 1
fi
fail=0
expect() {
  grep -qF -- "$1" <<<"$text" || { echo "man page: no '$1'" >&2 && fail=1; }
}
expect "Setup $version"
for command in create list test extract attach; do
  expect "Usage: setup-archive $command"
done
expect "EXIT STATUS"
expect "--full-path" # an option, with its leading dashes intact
expect 'C:\Talvern\Lumaxon99' # a backslash shows as one
exit $fail
