#!/usr/bin/env bash
# Writes the licence texts and notices of what a medium's programs contain into a folder of the
# medium, from the linker's map of each program: every object and every archive member the link
# took is traced to its component (Setup's own build, the Qt it was built against, or the Debian
# package that installed it), and each component's notice is the copyright file Debian ships
# for it, with the common licence texts that its terms need. A linked component that has no
# entry below fails the run, so the notices cannot drift from the programs.
#   medium-notices.sh [--crlf] OUT_DIR BUILD_DIR QT_PREFIX SETUP_LICENSE NAME MAP [NAME MAP ...]
# --crlf writes Windows line ends. Shared libraries are the system's, not the program's, and are
# left out.
set -euo pipefail

crlf=no
if [ "${1:-}" = --crlf ]; then
  crlf=yes
  shift
fi
[ $# -ge 6 ] && [ $((($# - 4) % 2)) -eq 0 ] ||
  { echo "usage: $0 [--crlf] OUT_DIR BUILD_DIR QT_PREFIX SETUP_LICENSE NAME MAP [NAME MAP ...]" >&2; exit 2; }
out=$1 build=$2 qt_prefix=$3 setup_license=$4
shift 4
docs=${SETUP_NOTICE_DOCS:-/usr/share/doc}
common=${SETUP_NOTICE_LICENSES:-/usr/share/common-licenses}

fail() {
  echo "medium-notices: $*" >&2
  exit 1
}

# The components: a title, the licence in short, the Debian package whose copyright file is the
# notice (or "setup": Setup's own licence), and the common licence texts added to it.
declare -A title licence package texts
add() { title[$1]=$2 licence[$1]=$3 package[$1]=$4 texts[$1]=${5:-}; }
add setup "Setup (the installer itself)" "MIT" setup
add qt "Qt 6" "LGPL-3.0-only" libqt6core6 "LGPL-3 GPL-3"
add harfbuzz "HarfBuzz, as bundled with Qt" "MIT (Old MIT)" libharfbuzz0b
add libpng "libpng, as bundled with Qt" "libpng-2.0" libpng16-16
add pcre2 "PCRE2, as bundled with Qt" "BSD-3-Clause" libpcre2-8-0
add freetype "FreeType" "FTL or GPL-2.0" libfreetype6
add zlib "zlib" "Zlib" zlib1g
add zlib-mingw "zlib for Windows" "Zlib" libz-mingw-w64-dev
add libdeflate "libdeflate" "MIT" libdeflate-dev
add mingw-w64 "MinGW-w64 runtime (C runtime start-up, import libraries)" \
  "ZPL-2.1, public domain and MIT" mingw-w64-x86-64-dev
add winpthreads "winpthreads (MinGW-w64's POSIX threads)" "MIT and BSD-3-Clause" mingw-w64-x86-64-dev
add gcc-runtime "GCC runtime libraries (libgcc, libstdc++)" \
  "GPL-3.0 with the GCC Runtime Library Exception 3.1" gcc-runtime "GPL-3"
add glibc "GNU C Library (start-up files and static parts)" \
  "LGPL-2.1 with its exceptions" libc6-dev "LGPL-2.1"

# The component of a Debian package's file; empty when the package has no entry.
component_of_package() {
  local pkg=$1 file=$2
  case $pkg in
  zlib1g-dev) echo zlib ;;
  libz-mingw-w64-dev) echo zlib-mingw ;;
  libdeflate-dev) echo libdeflate ;;
  libfreetype-dev | libfreetype6-dev) echo freetype ;;
  libharfbuzz-dev) echo harfbuzz ;;
  libpng-dev) echo libpng ;;
  libpcre2-dev) echo pcre2 ;;
  libc6-dev) echo glibc ;;
  mingw-w64-x86-64-dev)
    case $(basename "$file") in
    libwinpthread.a | libpthread.a) echo winpthreads ;;
    *) echo mingw-w64 ;;
    esac
    ;;
  libgcc-*-dev | libstdc++-*-dev | gcc-mingw-w64-*-runtime | g++-mingw-w64-* | gcc-mingw-w64-*) echo gcc-runtime ;;
  *) ;;
  esac
}

# The component of a file of the Qt the program was built against.
component_of_qt() {
  case $(basename "$1") in
  libQt6BundledHarfbuzz.a) echo harfbuzz ;;
  libQt6BundledLibpng.a) echo libpng ;;
  libQt6BundledPcre2.a) echo pcre2 ;;
  libQt6BundledZLIB.a) echo zlib ;;
  libQt6BundledFreetype.a) echo freetype ;;
  libQt6Bundled*) ;; # a bundled library without an entry
  *) echo qt ;;
  esac
}

# What a link took, one path per line: the objects it loaded and the archives it took members
# from (an archive loaded for nothing is not in the program).
linked_files() {
  awk '
    /^Archive member included/ { members = 1; next }
    /^(Discarded input sections|Memory Configuration|Allocating common symbols)/ { members = 0 }
    # "ARCHIVE(MEMBER)", and on the same line what asked for it when the two are short.
    members && /^[^ \t]/ { if (match($0, /^[^(]*\(/)) print substr($0, 1, RLENGTH - 1); next }
    /^LOAD / { path = substr($0, 6); if (path !~ /\.a$/) print path }
  ' "$1" | sed '/\.so\(\.[0-9]*\)*$/d; /\.dll$/d' | sort -u
}

normalized() {
  local path=$1
  case $path in
  /*) ;;
  *) path=$build/$path ;;
  esac
  realpath -m -s -- "$path"
}

qt_prefix=$(realpath -m -s -- "$qt_prefix")
build=$(realpath -m -s -- "$build")
declare -A used # component -> program names
declare -A owner_cache
programs=()
while [ $# -gt 0 ]; do
  name=$1 map=$2
  shift 2
  [ -s "$map" ] || fail "$name: no link map at $map"
  programs+=("$name")
  missing=()
  system_files=()
  while IFS= read -r file; do
    [ -n "$file" ] || continue
    path=$(normalized "$file")
    comp=
    if [ "${path#"$build"/}" != "$path" ]; then
      comp=setup
    elif [ "$qt_prefix" != /usr ] && [ "${path#"$qt_prefix"/}" != "$path" ]; then
      comp=$(component_of_qt "$path")
      [ -n "$comp" ] || missing+=("$path (of the Qt in $qt_prefix)")
    else
      system_files+=("$path")
      continue
    fi
    [ -n "$comp" ] && used[$comp]="${used[$comp]:-} $name"
  done < <(linked_files "$map")

  # The packages that installed the other files, asked in one go.
  if [ ${#system_files[@]} -gt 0 ]; then
    declare -A owner=()
    while IFS= read -r line; do
      pkg=${line%%: *} pkg=${pkg%%:*} file=${line#*: }
      owner[$file]=$pkg
    done < <(dpkg-query -S "${system_files[@]}" 2>/dev/null | grep -v '^diversion' || true)
    for path in "${system_files[@]}"; do
      pkg=${owner[$path]:-}
      if [ -z "$pkg" ]; then
        # A path through a link (the compiler's ../../.. folders): ask by the real one.
        real=$(realpath -m -- "$path")
        pkg=$(dpkg-query -S "$real" 2>/dev/null | head -n 1 | sed 's/:.*//') || true
      fi
      if [ -z "$pkg" ]; then
        missing+=("$path (no Debian package installed it)")
        continue
      fi
      comp=$(component_of_package "$pkg" "$path")
      if [ -z "$comp" ]; then
        missing+=("$path (package $pkg)")
        continue
      fi
      used[$comp]="${used[$comp]:-} $name"
      [ "$comp" = gcc-runtime ] && owner_cache[gcc-runtime]=$pkg
    done
    unset owner
  fi
  if [ ${#missing[@]} -gt 0 ]; then
    printf 'medium-notices: %s links what no notice covers:\n' "$name" >&2
    printf '  %s\n' "${missing[@]}" >&2
    echo "medium-notices: add its component to scripts/medium-notices.sh" >&2
    exit 1
  fi
done

# Qt's version: the stamp of the static build names the Debian source it came from.
qt_version=
if [ -f "$qt_prefix/.setup-qt-build" ]; then
  read -r _ qt_version _ <"$qt_prefix/.setup-qt-build" || true
fi
if [ -z "$qt_version" ]; then
  qt_version=$(dpkg-query -W -f '${Version}' libqt6core6 2>/dev/null || true)
fi

title[qt]="Qt 6, from Debian's qt6-base $qt_version"

rm -rf "$out"
mkdir -p "$out"
emit() { # FILE: standard input to FILE, with the medium's line ends
  if [ "$crlf" = yes ]; then sed 's/\r*$/\r/' >"$1"; else cat >"$1"; fi
}

order=(setup qt harfbuzz libpng pcre2 freetype zlib zlib-mingw libdeflate mingw-w64 winpthreads
  gcc-runtime glibc)
for comp in "${order[@]}"; do
  [ -n "${used[$comp]:-}" ] || continue
  pkg=${package[$comp]}
  [ "$pkg" = gcc-runtime ] && pkg=${owner_cache[gcc-runtime]}
  {
    echo "${title[$comp]}"
    echo "Licence: ${licence[$comp]}"
    echo
    if [ "$pkg" = setup ]; then
      cat "$setup_license"
    else
      copyright=$docs/$pkg/copyright
      [ -r "$copyright" ] || fail "no copyright file of $pkg ($copyright) for ${title[$comp]}"
      echo "Copyright and licence, as Debian's package $pkg states them:"
      echo
      cat "$copyright"
      for text in ${texts[$comp]}; do
        [ -r "$common/$text" ] || fail "no licence text $common/$text"
        printf '\n\n========== %s ==========\n\n' "$text"
        cat "$common/$text"
      done
    fi
  } | emit "$out/$comp.txt"
done

{
  echo "Licences of the programs on this medium"
  echo "======================================="
  echo
  for name in "${programs[@]}"; do
    echo "$name contains:"
    for comp in "${order[@]}"; do
      case " ${used[$comp]:-} " in
      *" $name "*) printf '  %-58s %s (%s)\n' "${title[$comp]}" "$comp.txt" "${licence[$comp]}" ;;
      esac
    done
    echo
  done
  if [ -n "${used[qt]:-}" ]; then
    cat <<EOT
Qt is linked statically and used under the GNU Lesser General Public License, version 3
(qt.txt). Its source is Debian's qt6-base $qt_version. Setup's own source, with
its documented build, lets you link these programs again against any Qt 6 of the same series,
including one you changed yourself; the README of that source tells how.

EOT
  fi
  echo "Each notice file holds the copyright statement and the licence terms of its component."
} | emit "$out/README.txt"
