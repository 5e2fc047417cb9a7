#!/usr/bin/env bash
# Builds an installation medium in 1.44 MB volumes, as on floppy disks: the setup program beside
# setup.wi_, setup.002, ... so that the wizard really asks for the next disk. The demo product is
# small, so a copy of it gets a generated sample data file (a few MB of deterministic noise that
# deflate cannot shrink); nothing generated is kept in the repository.
#
#   scripts/make-floppy-medium.sh [BUILD_DIR]     (default: build; the medium goes to BUILD_DIR/floppy)
#
# Then run BUILD_DIR/floppy/setup (under xvfb-run without a display).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
volume_size=1457664       # a formatted 3.5" HD disk
noise_bytes=$((3 << 20))  # with the demo: three volumes

if [ ! -f "$build/build.ninja" ]; then
  cmake -G Ninja -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
ninja -C "$build" setup setup-archive >/dev/null

source_dir="$build/floppy-source"
medium="$build/floppy"
rm -rf "$source_dir" "$medium"
mkdir -p "$source_dir" "$medium"
cp -p demo/* "$source_dir/"

# Park-Miller generator: exact in awk's doubles, the same bytes on every machine; the C locale
# makes %c write single bytes.
LC_ALL=C awk -v n="$noise_bytes" 'BEGIN {
  s = 20011999
  for (i = 0; i < n; i++) {
    s = (s * 16807) % 2147483647
    printf "%c", int(s / 8388608)
  }
}' >"$source_dir/Rohdaten.bin"
touch -r demo/Lumaxon99.exe "$source_dir/Rohdaten.bin"

"$build/bin/setup-archive" create --method deflate --level max --volume-size "$volume_size" \
  --title "Lumaxon99 Setup" "$medium/setup.wi_" "$source_dir"
# A copy, not a link: the program looks for setup.wi_ beside its own resolved file.
cp "$build/medium/setup" "$medium/setup"
rm -rf "$source_dir"

echo "floppy medium ready: $medium"
ls -l "$medium"
