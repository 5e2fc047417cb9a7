#!/usr/bin/env bash
# Builds an installation medium in 1.44 MB volumes, as on floppy disks: the setup program beside
# setup.wi_, setup.002, ... so that the wizard really asks for the next disk. The recipe is the
# build's own (target "floppy" in demo/CMakeLists.txt): the demo product and a generated sample
# data file of a few MB of noise that deflate cannot shrink; nothing generated is kept in the
# repository.
#
#   scripts/make-floppy-medium.sh [BUILD_DIR]     (default: build; the medium goes to BUILD_DIR/floppy)
#
# Then run BUILD_DIR/floppy/setup (under xvfb-run without a display).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
if [ ! -f "$build/build.ninja" ]; then
  cmake -G Ninja -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
ninja -C "$build" floppy >/dev/null

echo "floppy medium ready: $build/floppy"
ls -l "$build/floppy"
