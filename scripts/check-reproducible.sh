#!/usr/bin/env bash
# Builds the media of one commit twice, from two clones in folders of different names made at
# different times, and compares them byte for byte: the Linux media (the static setup, the floppy
# set, the single file) and the Windows media (setup.exe, its floppy set, the single file), before
# any signing. Names every file that differs and exits 1 then.
#
#   scripts/check-reproducible.sh [--linux-only] [--against CHECKOUT] [COMMIT]
#
# COMMIT is HEAD by default. With --against, the first build is the one already made in CHECKOUT
# (its build-static and build-mingw, as ./test.sh leaves them, of that checkout's HEAD), and only
# the second is made here.
#
# Needs the static Qts (scripts/build-qt-static.sh linux|windows) in the cache, as ./test.sh
# makes them; SETUP_QT_LINUX and SETUP_QT_WINDOWS name other folders.
set -euo pipefail
cd "$(dirname "$0")/.."

windows=yes against=
while [ $# -gt 0 ]; do
  case $1 in
  --linux-only) windows=no && shift ;;
  --against) against=$(cd "$2" && pwd) && shift 2 ;;
  *) break ;;
  esac
done
if [ -n "$against" ]; then
  commit=$(git -C "$against" rev-parse --verify "HEAD^{commit}")
else
  commit=$(git rev-parse --verify "${1:-HEAD}^{commit}")
fi
cache=${XDG_CACHE_HOME:-$HOME/.cache}/setup
qt_linux=${SETUP_QT_LINUX:-$cache/qt-linux}
qt_windows=${SETUP_QT_WINDOWS:-$cache/qt-windows}
jobs=$(nproc)
for qt in "$qt_linux" $([ "$windows" = yes ] && echo "$qt_windows"); do
  [ -f "$qt/.setup-qt-build" ] || {
    echo "check-reproducible: no static Qt in $qt (scripts/build-qt-static.sh makes it)" >&2
    exit 1
  }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One build of the media in a new clone at PLACE (below the work folder).
build() {
  local place=$work/$1
  git clone -q --no-checkout . "$place"
  git -C "$place" checkout -q "$commit"
  (
    cd "$place"
    cmake -G Ninja -S . -B build-static -DCMAKE_BUILD_TYPE=Release -DSETUP_SHIPPABLE=ON \
      -DSETUP_BENCH=OFF -DCMAKE_PREFIX_PATH="$qt_linux" >"$place.log" 2>&1
    ninja -C build-static -j"$jobs" medium floppy single >>"$place.log" 2>&1
    if [ "$windows" = yes ]; then
      cmake -G Ninja -S . -B build-mingw -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DSETUP_BUILD_APP=ON \
        -DCMAKE_PREFIX_PATH="$qt_windows" \
        -DSETUP_HOST_TOOL="$place/build-static/bin/setup-archive" >>"$place.log" 2>&1
      ninja -C build-mingw -j"$jobs" medium floppy single >>"$place.log" 2>&1
    fi
  ) || {
    tail -n 30 "$place.log" >&2
    echo "check-reproducible: the build in $1 failed" >&2
    exit 1
  }
}
if [ -n "$against" ]; then
  echo "check-reproducible: building the media of $commit again, to compare with $against"
  first=$against
else
  echo "check-reproducible: building the media of $commit twice"
  build first-clone
  first=$work/first-clone
  sleep 2 # another time of day for the second build's files
fi
build elsewhere/the-second-one

media=(build-static/medium build-static/floppy build-static/single)
[ "$windows" = yes ] && media+=(build-mingw/medium build-mingw/floppy build-mingw/single)
differ=0 files=0
for medium in "${media[@]}"; do
  a=$first/$medium b=$work/elsewhere/the-second-one/$medium
  # What a medium holds: its files, without the build's own stamps.
  list() { (cd "$1" && find . -type f ! -name '.*' | LC_ALL=C sort); }
  if ! diff <(list "$a") <(list "$b") >"$work/names.diff"; then
    echo "differs: the files of $medium: $(tr '\n' ' ' <"$work/names.diff")"
    differ=1
  fi
  while read -r f; do
    files=$((files + 1))
    cmp -s "$a/$f" "$b/$f" || {
      echo "differs: $medium/${f#./} ($(cmp -l "$a/$f" "$b/$f" 2>/dev/null | wc -l) bytes)"
      differ=1
    }
  done < <(list "$a")
done
if [ "$differ" = 0 ]; then
  echo "check-reproducible: the two builds' media are the same bytes ($files files)"
fi
exit "$differ"
