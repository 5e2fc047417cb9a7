#!/usr/bin/env bash
# Builds a static Qt for 64-bit Windows (qtbase only: Core, Gui, Widgets, the Windows platform
# plugin and styles) from Debian's own qt6-base source, with MinGW-w64, into PREFIX.
#
#   scripts/build-qt-windows.sh PREFIX
#
# The wizard's setup.exe links against it. The version is the installed host Qt's, because the
# host tools (moc, rcc, uic) come from qt6-base-dev. Unattended and idempotent: when PREFIX holds
# a finished build of the same version and options it exits at once; an interrupted build
# resumes where it stopped. The first build takes about 35-40 minutes on two free cores.
#
# The source is fetched with apt-get source through a private source list and state folder, so
# the machine's apt configuration is left as it was.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 PREFIX" >&2
  exit 2
fi
mkdir -p "$1"
prefix=$(cd "$1" && pwd)

# The host Qt's version without Debian's revision and epoch: 6.4.2+dfsg-10 -> 6.4.2.
deb_version=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null || true)
if [ -z "$deb_version" ]; then
  echo "build-qt-windows: qt6-base-dev is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
qt_version=${deb_version#*:}
qt_version=${qt_version%%[+~-]*}

# Everything that decides the result. A change here makes a new build.
options=(
  -DCMAKE_BUILD_TYPE=Release
  -DBUILD_SHARED_LIBS=OFF
  -DQT_BUILD_TESTS=OFF
  -DQT_BUILD_EXAMPLES=OFF
  -DQT_BUILD_BENCHMARKS=OFF
  -DFEATURE_optimize_size=ON
  -DINPUT_opengl=no
  -DFEATURE_opengl=OFF
  -DFEATURE_opengl_dynamic=OFF
  -DFEATURE_vulkan=OFF
  -DFEATURE_direct2d=OFF
  # DirectWrite's font database is compiled only with Direct2D; GDI fonts serve the wizard.
  -DFEATURE_directwrite=OFF
  -DFEATURE_directwrite3=OFF
  -DFEATURE_freetype=OFF
  # Debian's source tarball leaves out the Wintab headers that tablet input needs.
  -DFEATURE_tabletevent=OFF
  -DFEATURE_dbus=OFF
  -DFEATURE_sql=OFF
  -DFEATURE_network=OFF
  -DFEATURE_testlib=OFF
  -DFEATURE_printsupport=OFF
  -DFEATURE_concurrent=OFF
  -DFEATURE_xml=OFF
  -DFEATURE_icu=OFF
  -DFEATURE_jpeg=OFF
  -DFEATURE_system_zlib=OFF
  -DFEATURE_system_pcre2=OFF
  -DFEATURE_system_png=OFF
  -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_system_freetype=OFF
)
stamp_text="qtbase $deb_version mingw-w64 static ${options[*]}"
stamp=$prefix/.setup-qt-build
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$stamp_text" ]; then
  echo "build-qt-windows: Qt $qt_version for Windows is ready in $prefix"
  exit 0
fi

for tool in x86_64-w64-mingw32-g++-posix cmake ninja dpkg-source apt-get; do
  command -v "$tool" >/dev/null || {
    echo "build-qt-windows: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  }
done

work=$prefix.work
mkdir -p "$work"
src=$work/qtbase-everywhere-src-$qt_version
if [ ! -f "$src/.unpacked" ]; then
  echo "build-qt-windows: fetching qt6-base $deb_version source from Debian"
  apt_dir=$work/apt
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  echo "deb-src http://deb.debian.org/debian $codename main" >"$apt_dir/sources.list"
  apt_opts=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.list"
    -o "Dir::Etc::SourceParts=/dev/null"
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

build=$work/build
echo "build-qt-windows: configuring Qt $qt_version for Windows"
cmake -G Ninja -S "$src" -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DQT_HOST_PATH=/usr \
  -DQT_HOST_PATH_CMAKE_DIR="$host_cmake" \
  "${options[@]}" >"$work/configure.log" 2>&1 || {
  tail -n 40 "$work/configure.log" >&2
  echo "build-qt-windows: configure failed; the whole log is $work/configure.log" >&2
  exit 1
}
echo "build-qt-windows: building (the first time takes about 35-40 minutes on two cores)"
ninja -C "$build"
ninja -C "$build" install >/dev/null
echo "$stamp_text" >"$stamp"
rm -rf "$work"
echo "build-qt-windows: Qt $qt_version for Windows is ready in $prefix"
