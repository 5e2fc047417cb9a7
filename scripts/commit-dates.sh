#!/usr/bin/env bash
# Dates files at the last commit that changed SOURCE (a file or folder of the checkout), or at
# SOURCE_DATE_EPOCH when it is set, as a reproducible build asks: the dates a checkout, an edit or
# a build gave the product's files go into its archives otherwise, and two builds of one commit
# would differ in them. Asked when the files are made, not when the build was configured, so that
# a build brought forward by several commits dates them as a fresh clone does.
#   commit-dates.sh SOURCE FILE...
# Outside a git checkout, without SOURCE_DATE_EPOCH, the files keep their dates.
set -euo pipefail
source=$1
shift
epoch=${SOURCE_DATE_EPOCH:-}
if [ -z "$epoch" ]; then
  dir=$source
  [ -d "$dir" ] || dir=$(dirname "$source")
  epoch=$(git -C "$dir" log -1 --format=%ct -- "$source" 2>/dev/null || true)
fi
[ -n "$epoch" ] || exit 0
for file in "$@"; do
  touch -h -m -d "@$epoch" "$file"
done
