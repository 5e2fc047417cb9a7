#!/usr/bin/env bash
# Archives travel between the two builds of setup-archive: one made by the Windows program
# (under Wine) extracts byte for byte with the Linux program, and the other way round, with both
# methods and in several volumes.
#   archives-travel.sh LINUX_TOOL WINDOWS_TOOL.exe SOURCE_DIR
# Needs WINEPREFIX set to a prefix made by wineboot.
set -euo pipefail

linux_tool=$1
windows_tool=$2
source_dir=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The Windows program is given Windows paths: Wine's Z: drive is the host's /.
win() {
  printf 'Z:%s' "${1//\//\\}"
}

status=0
for method in deflate lzrw1kh; do
  for volume in 0 9000; do
    case_name="$method, volume size $volume"
    dir=$work/$method-$volume
    mkdir -p "$dir/from-win" "$dir/from-linux" "$dir/out-linux" "$dir/out-win"

    wine "$windows_tool" create --method "$method" --volume-size "$volume" \
      "$(win "$dir/from-win/setup.wi_")" "$(win "$source_dir")" >/dev/null
    "$linux_tool" extract --full-path "$dir/from-win/setup.wi_" "$dir/out-linux" >/dev/null

    "$linux_tool" create --method "$method" --volume-size "$volume" \
      "$dir/from-linux/setup.wi_" "$source_dir" >/dev/null
    wine "$windows_tool" extract --full-path "$(win "$dir/from-linux/setup.wi_")" \
      "$(win "$dir/out-win")" >/dev/null

    name=$(basename "$source_dir")
    for out in out-linux out-win; do
      if ! diff -r "$source_dir" "$dir/$out/$name" >/dev/null; then
        echo "FAIL: $case_name: $out differs from the source" >&2
        diff -rq "$source_dir" "$dir/$out/$name" >&2 || true
        status=1
      fi
      # Dates travel too, at the two-second steps of MS-DOS dates.
      while IFS= read -r -d '' file; do
        rel=${file#"$source_dir"/}
        want=$(( $(stat -c %Y "$file") / 2 * 2 ))
        got=$(stat -c %Y "$dir/$out/$name/$rel")
        if [ "$want" != "$got" ]; then
          echo "FAIL: $case_name: $out/$rel dated $got, not $want" >&2
          status=1
        fi
      done < <(find "$source_dir" -type f -print0)
    done
    # With our own codec the two programs make the same bytes from the same files (deflate may
    # differ: the Linux build may pack with another deflate library).
    if [ "$method" = lzrw1kh ] && ! diff -r "$dir/from-win" "$dir/from-linux" >/dev/null; then
      echo "FAIL: $case_name: the two archives differ" >&2
      status=1
    fi
    volumes=$(find "$dir/from-win" -type f | wc -l)
    echo "$case_name: $volumes volume(s) each way"
  done
done
exit $status
