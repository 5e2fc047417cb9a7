#!/usr/bin/env bash
# Builds Setup and runs the whole suite: the full build (wizard included), the Linux medium
# (setup linked against a static Qt that scripts/build-qt-static.sh builds once per machine, run
# in a root folder of Debian packages without Qt), a second build of the core under
# AddressSanitizer and UndefinedBehaviorSanitizer, the fuzz targets built with
# clang as the README documents, replaying their corpora, and the Windows build (MinGW-w64): the
# core with its tests under Wine, and the wizard setup.exe against a static Qt for Windows that
# scripts/build-qt-static.sh builds once per machine, walked
# by keyboard under Wine.
# ./test.sh --quick stops after the full build's tests: no Linux medium, sanitizer, fuzzing or
# Windows build.
set -euo pipefail
cd "$(dirname "$0")"
quick=0
case "${1:-}" in
--quick) quick=1 ;;
"") ;;
*) echo "usage: ./test.sh [--quick]" >&2 && exit 2 ;;
esac

# Everything the run starts inherits its mark; at the end, what is still running is named and
# ended, and fails the run.
run_dir=$(mktemp -d)
export SETUP_TEST_RUN=${run_dir##*/}
run_folders=("$run_dir" "$PWD/build")
end_run() {
  local status=$?
  if [ -d "$run_dir/wine-prefix" ]; then # the Windows stage's prefix, its tests all ended
    WINEPREFIX=$run_dir/wine-prefix wineserver -k >/dev/null 2>&1 || true
  fi
  tests/leftover-processes.sh "$SETUP_TEST_RUN" "${run_folders[@]}" || status=1
  rm -rf "$run_dir"
  exit "$status"
}
trap end_run EXIT

scripts/install-deps.sh

jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1

echo "== formatting (clang-format)"
git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 clang-format --dry-run --Werror

echo "== full build"
# Every build below fails on a warning (CMakeLists.txt: SETUP_WARNINGS).
cmake -G Ninja -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSETUP_WERROR=ON >/dev/null
ninja -C build
(cd build && ctest -j"$jobs")
if [ "$quick" = 1 ]; then
  echo "== quick run: the Linux medium and the sanitizer, fuzzing and Windows builds were left out"
  exit 0
fi
run_folders+=("$PWD") # every build folder

echo "== clang-tidy (.clang-tidy: bugprone, performance) over the product's sources"
# The Windows host files are left out: the Linux build's compile commands cannot read them.
git ls-files -z 'app/*.cpp' 'archive/*.cpp' 'platform/*.cpp' 'shell/*.cpp' 'tools/*.cpp' |
  grep -zv '/win32/' |
  xargs -0 -P"$jobs" -n4 clang-tidy -p build --quiet --extra-arg=-Wno-unknown-warning-option

echo "== the Linux medium: setup on a static Qt, run on a desktop without Qt"
cache=${XDG_CACHE_HOME:-$HOME/.cache}/setup
qt_linux=${SETUP_QT_LINUX:-$cache/qt-linux}
scripts/build-qt-static.sh linux "$qt_linux"
cmake -G Ninja -S . -B build-static -DCMAKE_BUILD_TYPE=Release -DSETUP_SHIPPABLE=ON \
  -DSETUP_BENCH=OFF -DCMAKE_PREFIX_PATH="$qt_linux" \
  -DSETUP_HOST_TOOL="$PWD/build/bin/setup-archive" -DSETUP_DEVELOPER_MEDIUM="$PWD/build/medium" \
  -DSETUP_LINUX_ROOT="$cache/linux-root" >/dev/null
ninja -C build-static
(cd build-static && ctest -j"$jobs")

echo "== core under ASan + UBSan"
cmake -G Ninja -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug \
  -DSETUP_BUILD_APP=OFF -DSETUP_SANITIZE=ON -DSETUP_BENCH=OFF -DSETUP_WERROR=ON >/dev/null
ninja -C build-asan
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest -j"$jobs")

echo "== fuzz targets with clang (the README's command), their corpora replayed"
CC=clang CXX=clang++ cmake -G Ninja -S . -B build-fuzz -DSETUP_FUZZ=ON -DSETUP_BUILD_APP=OFF \
  -DSETUP_WERROR=ON >/dev/null
ninja -C build-fuzz
(cd build-fuzz && ctest -j"$jobs" -R '^fuzz_')

echo "== Qt for Windows (built once per machine, then taken from the cache)"
qt_windows=${SETUP_QT_WINDOWS:-${XDG_CACHE_HOME:-$HOME/.cache}/setup/qt-windows}
scripts/build-qt-static.sh windows "$qt_windows"

echo "== Windows build (MinGW-w64): core and setup.exe, tests under Wine"
cmake -G Ninja -S . -B build-mingw -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DSETUP_BUILD_APP=ON -DCMAKE_PREFIX_PATH="$qt_windows" -DSETUP_WERROR=ON \
  -DSETUP_HOST_TOOL="$PWD/build/bin/setup-archive" >/dev/null
ninja -C build-mingw
# One prefix for the run, made once in the run's folder and removed with its server at the end.
export WINEPREFIX=$run_dir/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
wineserver -p # stays up between the tests, so that each one starts quickly
wineboot -i >/dev/null 2>&1
(cd build-mingw && ctest -j"$jobs")

echo "== reproducible media: this commit's media built again in another clone, compared"
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "skipped: the checkout has changes that are not committed, which a clone would not have"
else
  scripts/check-reproducible.sh --against "$PWD"
fi
