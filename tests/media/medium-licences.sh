#!/usr/bin/env bash
# A built medium carries, in licenses/, a notice for each component its setup program was linked
# from, listed in the index under the program's name.
#   medium-licences.sh MEDIUM_DIR PROGRAM COMPONENT...
set -euo pipefail
dir=$1/licenses program=$2
shift 2
failures=0
fail() {
  echo "medium-licences: $*" >&2
  failures=$((failures + 1))
}
[ -s "$dir/README.txt" ] || { echo "medium-licences: no $dir/README.txt" >&2; exit 1; }
grep -q "^$program contains:" "$dir/README.txt" || fail "the index does not list $program"
for component in "$@"; do
  [ -s "$dir/$component.txt" ] || fail "no notice $component.txt"
  grep -qF " $component.txt (" "$dir/README.txt" || fail "the index does not list $component"
done
[ "$failures" -eq 0 ] || exit 1
echo "$(basename "$1"): notices of $*"
