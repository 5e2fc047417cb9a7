#!/usr/bin/env bash
# Builds the installation medium (build/medium: the setup program and setup.wi_ with the demo
# product) and starts the setup wizard on the current display.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
cmake -G Ninja -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build setup setup-archive medium

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display to show the wizard on (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  echo "run.sh: the medium is ready in build/medium; to run it on a virtual display:" >&2
  echo "    xvfb-run -a -s '-screen 0 1280x1024x24' ./run.sh" >&2
  exit 1
fi
exec build/medium/setup "$@"
