#!/usr/bin/env bash
# The medium's setup on its own: at most 20 MB, stripped, linked at run time only to what every
# X11 desktop has (the C library, the libX11/libxcb family, xkbcommon, fontconfig, FreeType),
# and holding no path of the machine that built it.
#   check-program.sh PROGRAM SOURCE_DIR BUILD_DIR QT_CMAKE_DIR
set -euo pipefail
program=$1 source=$2 build=$3
qt=$(cd "$4/../../.." && pwd) # PREFIX/lib/cmake/Qt6

fail() {
  echo "check-program: $*" >&2
  exit 1
}

size=$(stat -c %s "$program")
[ "$size" -le 20000000 ] || fail "setup is $size bytes, more than 20 MB"

needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || fail "readelf found no libraries in $program"
for lib in $needed; do
  case $lib in
  libc.so.* | libm.so.* | libdl.so.* | libpthread.so.* | librt.so.* | ld-linux-*) ;;
  libX11.so.* | libX11-xcb.so.* | libxcb.so.* | libxcb-*.so.* | libxkbcommon.so.* | libxkbcommon-x11.so.*) ;;
  libfontconfig.so.* | libfreetype.so.*) ;;
  *) fail "setup needs $lib, which a desktop need not have" ;;
  esac
done

sections=$(readelf -S -W "$program")
if grep -q -E '\.symtab|\.debug_' <<<"$sections"; then
  fail "setup is not stripped"
fi

for path in "$source" "$build" "$qt"; do
  if grep -q -a -F "$path" "$program"; then
    fail "setup holds a path of the build machine: $path"
  fi
done
echo "setup: $size bytes, stripped, needs only $(wc -w <<<"$needed") desktop libraries, no build path"
