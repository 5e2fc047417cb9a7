#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running Setup need.
# Idempotent: packages already present are not fetched again.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang pkg-config
  zlib1g-dev libgtest-dev libgmock-dev googletest libbenchmark-dev
  qt6-base-dev qt6-svg-dev libgl-dev
  liblnk-utils libimage-exiftool-perl
  xvfb xauth imagemagick fonts-dejavu-core fonts-dejavu-extra
  libclang-rt-dev
  libdeflate-dev
  gcc-mingw-w64-x86-64 binutils-mingw-w64-x86-64
  wine wine64 xdotool x11-utils
  # A window manager, to walk the wizard by keyboard on a virtual display as a user sees it.
  openbox
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
  clang-format clang-tidy dpkg-dev xz-utils librsvg2-bin liblz4-dev lz4 pigz
  help2man # setup-archive's man page
  # The Windows programs' icon and resources (icotool, wrestool), their signing, and Wine's own
  # fonts for the tests under Wine.
  icoutils osslsigncode openssl fonts-wine
  # The static Qt for Linux (scripts/build-qt-static.sh linux): xcb, xkbcommon, fontconfig,
  # FreeType, and the accessibility bridge's headers.
  libx11-dev libx11-xcb-dev libxcb1-dev libxcb-cursor-dev libxcb-icccm4-dev libxcb-image0-dev
  libxcb-keysyms1-dev libxcb-randr0-dev libxcb-render-util0-dev libxcb-render0-dev
  libxcb-shape0-dev libxcb-shm0-dev libxcb-sync-dev libxcb-util-dev libxcb-xfixes0-dev
  libxcb-xinerama0-dev libxcb-xinput-dev libxcb-xkb-dev libxkbcommon-dev libxkbcommon-x11-dev
  libfontconfig-dev libfreetype-dev libxrender-dev libxext-dev libatspi2.0-dev
  # The Linux medium's check on a desktop without Qt: a sandbox, a session bus with the
  # accessibility bus, and the screen readers' client library for Python.
  bubblewrap dbus-daemon at-spi2-core python3-gi gir1.2-atspi-2.0
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]}" >&2
  echo "install-deps: run as root (or install them) and try again" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get -o DPkg::Lock::Timeout=900 update -qq
apt-get install -y -qq -o DPkg::Lock::Timeout=900 --no-install-recommends "${missing[@]}" >/dev/null
