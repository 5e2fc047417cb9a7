#!/usr/bin/env bash
# Makes ROOT: a Linux root folder of Debian packages only, as a desktop without Qt has it, for
# running the medium's setup in it: the C library, the X11 client libraries the xcb platform
# needs, xkbcommon, fontconfig, FreeType, D-Bus's client library (loaded at run time, for the
# screen-reader bridge), one font, and what those depend on. No Qt.
#   make-root.sh ROOT
# The packages come from the machine's own apt sources (apt-get download, dpkg -x). Run again
# with the same list, it exits at once; interrupted, it starts over.
set -euo pipefail
[ $# -eq 1 ] || {
  echo "usage: $0 ROOT" >&2
  exit 2
}
root=$1
me=make-root

wanted=(
  libc6 libgcc-s1
  libx11-6 libx11-xcb1 libxcb1 libxcb-icccm4 libxcb-image0 libxcb-keysyms1 libxcb-randr0
  libxcb-render-util0 libxcb-render0 libxcb-shape0 libxcb-shm0 libxcb-sync1 libxcb-xfixes0
  libxcb-xkb1 libxcb-util1 libxkbcommon0 libxkbcommon-x11-0
  libfontconfig1 libfreetype6 fonts-dejavu-core
  libdbus-1-3
)
stamp=$root/.setup-root
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "${wanted[*]}" ]; then
  exit 0
fi

# What installing them on an empty system would bring: apt's own resolver, against no installed
# packages.
mapfile -t packages < <(apt-get -s -o Dir::State::status=/dev/null -o Debug::NoLocking=1 \
  install --no-install-recommends "${wanted[@]}" 2>/dev/null | awk '$1 == "Inst" { print $2 }')
[ ${#packages[@]} -gt 0 ] || {
  echo "$me: apt could not resolve ${wanted[*]}" >&2
  exit 1
}
for p in "${packages[@]}"; do
  case $p in
  libqt* | qt*)
    echo "$me: $p would bring Qt into the root" >&2
    exit 1
    ;;
  esac
done

work=$root.work
rm -rf "$work"
mkdir -p "$work/debs" "$work/root"
echo "$me: fetching ${#packages[@]} packages"
(cd "$work/debs" && apt-get -qq -o APT::Sandbox::User=root download "${packages[@]}")
for deb in "$work"/debs/*.deb; do
  dpkg -x "$deb" "$work/root"
done
# Mount points for the sandbox that runs programs in it.
mkdir -p "$work/root"/{proc,dev,tmp,home}
rm -rf "$root"
mv "$work/root" "$root"
rm -rf "$work"
echo "${wanted[*]}" >"$stamp"
echo "$me: $(du -sh "$root" | cut -f1) in ${#packages[@]} packages"
