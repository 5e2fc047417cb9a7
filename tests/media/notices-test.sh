#!/usr/bin/env bash
# The media's licence notices, made from link maps written here: each linked component gets its
# notice, what the link did not take gets none, and a component without an entry fails the run.
#   notices-test.sh MEDIUM_NOTICES_SCRIPT SETUP_LICENSE
set -euo pipefail
script=$1 license=$2
command -v dpkg-query >/dev/null || { echo "SKIPPED: no dpkg-query" >&2; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "notices-test: $*" >&2
  failures=$((failures + 1))
}
qt=$work/qt
mkdir -p "$qt" "$work/build"
echo "qtbase 6.4.2+dfsg-test windows static" >"$qt/.setup-qt-build"

# A map as GNU ld writes it: the archive members the link took, with what asked for them, then
# every input it loaded.
map() { # EXTRA_MEMBER_LINES...
  {
    echo "Archive member included to satisfy reference by file (symbol)"
    echo
    echo "/usr/x86_64-w64-mingw32/lib/libz.a(inflate.o)"
    echo "                              archive/libarchive.a(Inflate.cpp.obj) (inflateInit_)"
    echo "$qt/lib/libQt6BundledPcre2.a(pcre2_compile.c.obj)"
    echo "                              $qt/lib/libQt6Core.a(qregularexpression.cpp.obj) (x)"
    echo "$qt/lib/libQt6Core.a(qstring.cpp.obj)"
    echo "                              app/libsetupapp.a(Main.cpp.obj) (y)"
    local line
    for line in "$@"; do
      echo "$line"
      echo "                              app/libsetupapp.a(Main.cpp.obj) (z)"
    done
    echo
    echo "Discarded input sections"
    echo
    echo " .text          0x0000000000000000        0x0 /usr/x86_64-w64-mingw32/lib/libwinpthread.a(thread.o)"
    echo
    echo "Memory Configuration"
    echo
    echo "Linker script and memory map"
    echo
    echo "LOAD /usr/lib/gcc/x86_64-w64-mingw32/12-posix/../../../../x86_64-w64-mingw32/lib/crt2.o"
    echo "LOAD app/CMakeFiles/setup.dir/SetupMain.cpp.obj"
    # Loaded, yet nothing taken from it: not in the program.
    echo "LOAD /usr/x86_64-w64-mingw32/lib/libwinpthread.a"
    # The system's, not the program's.
    echo "LOAD /usr/lib/x86_64-linux-gnu/libQt6Widgets.so.6"
  } >"$work/setup.map"
}

run() { # OUT_DIR [--crlf]: the script on the map; its standard error in $work/err
  local out=$1
  shift
  (cd "$work/build" && bash "$script" "$@" "$out" "$work/build" "$qt" "$license" setup.exe \
    "$work/setup.map") 2>"$work/err"
}

# What the link took, and nothing else.
map
if run "$work/good"; then
  listed=$(ls "$work/good" | tr '\n' ' ')
  [ "$listed" = "README.txt mingw-w64.txt pcre2.txt qt.txt setup.txt zlib-mingw.txt " ] ||
    fail "notices made: $listed"
  grep -q "^setup.exe contains:" "$work/good/README.txt" || fail "the index names no program"
  grep -qF "Qt 6, from Debian's qt6-base 6.4.2+dfsg-test" "$work/good/README.txt" ||
    fail "the index does not name the Qt the program was built from"
  grep -q "GNU LESSER GENERAL PUBLIC LICENSE" "$work/good/qt.txt" || fail "qt.txt lacks the LGPL"
  grep -q "GNU GENERAL PUBLIC LICENSE" "$work/good/qt.txt" || fail "qt.txt lacks the GPL it adds to"
  grep -qF "$(head -n 1 /usr/share/doc/libpcre2-8-0/copyright)" "$work/good/pcre2.txt" ||
    fail "pcre2.txt is not Debian's copyright file of PCRE2"
  cmp -s <(tail -n +4 "$work/good/setup.txt") "$license" || fail "setup.txt is not Setup's licence"
else
  fail "a map of known components failed: $(cat "$work/err")"
fi
if run "$work/crlf" --crlf; then
  grep -qv $'\r$' "$work/crlf/README.txt" && fail "--crlf left a line without CR LF"
  grep -qv $'\r$' "$work/crlf/qt.txt" && fail "--crlf left a line of qt.txt without CR LF"
else
  fail "--crlf failed: $(cat "$work/err")"
fi

# A component the table does not know fails the run and is named.
expect_refused() { # WHAT MEMBER_LINE EXPECTED_IN_STDERR
  map "$2"
  if run "$work/refused"; then
    fail "$1: made notices though a component has none"
  elif ! grep -qF -- "$3" "$work/err"; then
    fail "$1: the error does not name it: $(cat "$work/err")"
  fi
}
expect_refused "a library of a package without an entry" \
  "/usr/lib/x86_64-linux-gnu/libgtest.a(gtest-all.cc.o)" "(package libgtest-dev)"
expect_refused "a library Qt bundles without an entry" \
  "$qt/lib/libQt6BundledMystery.a(m.c.obj)" "libQt6BundledMystery.a (of the Qt in"
expect_refused "a library no package installed" \
  "/opt/elsewhere/libmystery.a(m.o)" "/opt/elsewhere/libmystery.a (no Debian package installed it)"
expect_refused "a short one, with what asked for it on its line" \
  "/opt/l.a(m.o)                 app/x.o (s)" "  /opt/l.a (no Debian package installed it)"

[ "$failures" -eq 0 ] || exit 1
echo "notices follow the link maps"
