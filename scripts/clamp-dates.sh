#!/usr/bin/env bash
# Gives every file newer than EPOCH (seconds since 1970) that date, as SOURCE_DATE_EPOCH asks of
# a reproducible build: the dates a checkout or a build gave the product's files go into its
# archives otherwise, and two builds of one commit would differ in them.
#   clamp-dates.sh EPOCH FILE...
set -euo pipefail
epoch=$1
shift
for file in "$@"; do
  if [ "$(stat -c %Y "$file")" -gt "$epoch" ]; then
    touch -h -m -d "@$epoch" "$file"
  fi
done
