#!/usr/bin/env bash
# Builds a small static Qt (qtbase only: Core, Gui, Widgets and one platform plugin) from
# Debian's own qt6-base source into PREFIX, for the wizard's shippable programs:
#
#   scripts/build-qt-static.sh linux PREFIX     # setup for any X11 desktop (xcb, D-Bus at run time)
#   scripts/build-qt-static.sh windows PREFIX   # setup.exe, cross-compiled with MinGW-w64
#
# The version is the installed host Qt's: a cross build runs the host's moc, rcc and uic from
# qt6-base-dev, and both builds then come from the one source package. Unattended and
# idempotent: when PREFIX holds a finished build of the same version and options it exits at
# once; an interrupted build resumes where it stopped.
#
# The source is fetched with apt-get source through a private source list and state folder made
# from the machine's own apt sources, so the machine's apt configuration is left as it was.
set -euo pipefail

if [ $# -ne 2 ] || { [ "$1" != linux ] && [ "$1" != windows ]; }; then
  echo "usage: $0 linux|windows PREFIX" >&2
  exit 2
fi
target=$1
mkdir -p "$2"
prefix=$(cd "$2" && pwd)
me="build-qt-static ($target)"

# The host Qt's version without Debian's revision and epoch: 6.4.2+dfsg-10 -> 6.4.2.
deb_version=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null || true)
if [ -z "$deb_version" ]; then
  echo "$me: qt6-base-dev is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
qt_version=${deb_version#*:}
qt_version=${qt_version%%[+~-]*}

work=$prefix.work
# Paths of the build folder stay out of the libraries, and so out of the programs linked to them.
prefix_map="-ffile-prefix-map=$work=/qt"

# Everything that decides the result. A change here makes a new build.
common=(
  -DCMAKE_BUILD_TYPE=Release
  -DBUILD_SHARED_LIBS=OFF
  -DQT_BUILD_TESTS=OFF
  -DQT_BUILD_EXAMPLES=OFF
  -DQT_BUILD_BENCHMARKS=OFF
  -DFEATURE_optimize_size=ON
  -DINPUT_opengl=no
  -DFEATURE_opengl=OFF
  -DFEATURE_vulkan=OFF
  -DFEATURE_sql=OFF
  -DFEATURE_network=OFF
  -DFEATURE_testlib=OFF
  -DFEATURE_printsupport=OFF
  -DFEATURE_concurrent=OFF
  -DFEATURE_xml=OFF
  -DFEATURE_icu=OFF
  -DFEATURE_jpeg=OFF
  -DFEATURE_zstd=OFF
  -DFEATURE_system_zlib=OFF
  -DFEATURE_system_pcre2=OFF
  -DFEATURE_system_png=OFF
  -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_system_doubleconversion=OFF
  "-DCMAKE_C_FLAGS=$prefix_map"
  "-DCMAKE_CXX_FLAGS=$prefix_map"
)
case $target in
windows)
  options=(
    "${common[@]}"
    -DFEATURE_opengl_dynamic=OFF
    -DFEATURE_direct2d=OFF
    # DirectWrite's font database is compiled only with Direct2D; GDI fonts serve the wizard.
    -DFEATURE_directwrite=OFF
    -DFEATURE_directwrite3=OFF
    -DFEATURE_freetype=OFF
    -DFEATURE_system_freetype=OFF
    # Debian's source tarball leaves out the Wintab headers that tablet input needs.
    -DFEATURE_tabletevent=OFF
    -DFEATURE_dbus=OFF
  )
  compilers=(x86_64-w64-mingw32-g++-posix)
  ;;
linux)
  # Only the xcb plugin, linked in; fontconfig and FreeType are the desktop's own. D-Bus is
  # loaded when the program runs, so that the accessibility bridge reaches a screen reader
  # wherever the desktop has a session bus, and nothing fails where it has none.
  options=(
    "${common[@]}"
    -DFEATURE_xcb=ON
    -DFEATURE_xlib=ON
    -DFEATURE_xkbcommon=ON
    -DFEATURE_xcb_sm=OFF
    -DFEATURE_xcb_glx_plugin=OFF
    -DFEATURE_xcb_egl_plugin=OFF
    -DFEATURE_egl=OFF
    -DFEATURE_eglfs=OFF
    -DFEATURE_linuxfb=OFF
    -DFEATURE_vnc=OFF
    -DFEATURE_vkkhrdisplay=OFF
    -DFEATURE_directfb=OFF
    -DFEATURE_fontconfig=ON
    -DFEATURE_freetype=ON
    -DFEATURE_system_freetype=ON
    -DFEATURE_glib=OFF
    -DFEATURE_gtk3=OFF
    -DFEATURE_libudev=OFF
    -DFEATURE_evdev=OFF
    -DFEATURE_libinput=OFF
    -DFEATURE_mtdev=OFF
    -DFEATURE_tslib=OFF
    -DFEATURE_journald=OFF
    -DFEATURE_dbus=ON
    -DFEATURE_dbus_linked=OFF
    -DFEATURE_accessibility=ON
    -DFEATURE_accessibility_atspi_bridge=ON
  )
  compilers=(g++)
  ;;
esac
stamp_text="qtbase $deb_version $target static ${options[*]}"
stamp=$prefix/.setup-qt-build
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$stamp_text" ]; then
  echo "$me: Qt $qt_version is ready in $prefix"
  exit 0
fi

for tool in "${compilers[@]}" cmake ninja dpkg-source apt-get; do
  command -v "$tool" >/dev/null || {
    echo "$me: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  }
done

mkdir -p "$work"
src=$work/qtbase-everywhere-src-$qt_version
if [ ! -f "$src/.unpacked" ]; then
  echo "$me: fetching qt6-base $deb_version source from Debian"
  apt_dir=$work/apt
  rm -rf "$apt_dir"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d"
  # The machine's own package sources, turned into source entries.
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"$apt_dir/sources.list"
  else
    : >"$apt_dir/sources.list"
  fi
  for f in /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    case $f in
    *.sources) sed 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/sources.list.d/$(basename "$f")" ;;
    *.list) sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >"$apt_dir/sources.list.d/$(basename "$f")" ;;
    esac
  done
  apt_opts=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.list"
    -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir/cache"
    -o "APT::Sandbox::User=root"
  )
  apt-get "${apt_opts[@]}" -qq update
  (cd "$work" && apt-get "${apt_opts[@]}" -qq source --download-only "qt6-base=$deb_version")
  orig=$(ls "$work"/qt6-base_*.orig.tar.xz | head -n1)
  rm -rf "$src"
  tar -C "$work" -xf "$orig"
  touch "$src/.unpacked"
fi

target_opts=()
if [ "$target" = windows ]; then
  toolchain=$work/mingw-toolchain.cmake
  cat >"$toolchain" <<'EOF'
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
  host_cmake=$(dirname "$(dpkg -L qt6-base-dev | grep -m1 '/cmake/Qt6/Qt6Config.cmake$')")
  host_cmake=$(dirname "$host_cmake")
  target_opts=(
    -DCMAKE_TOOLCHAIN_FILE="$toolchain"
    -DQT_HOST_PATH=/usr
    -DQT_HOST_PATH_CMAKE_DIR="$host_cmake"
  )
fi

build=$work/build-$target
echo "$me: configuring Qt $qt_version"
cmake -G Ninja -S "$src" -B "$build" \
  -DCMAKE_INSTALL_PREFIX="$prefix" \
  "${target_opts[@]}" \
  "${options[@]}" >"$work/configure-$target.log" 2>&1 || {
  tail -n 40 "$work/configure-$target.log" >&2
  echo "$me: configure failed; the whole log is $work/configure-$target.log" >&2
  exit 1
}
echo "$me: building"
ninja -C "$build"
ninja -C "$build" install >/dev/null
echo "$stamp_text" >"$stamp"
rm -rf "$work"
echo "$me: Qt $qt_version is ready in $prefix"
