#!/usr/bin/env bash
# The Linux medium on a desktop without Qt: its setup run in ROOT, a root folder made only of the
# Debian packages an X11 desktop has (make-root.sh), through bwrap, on a virtual display of our
# own and a session bus of our own with the accessibility bus.
#   check-medium.sh MEDIUM_DIR DEVELOPER_MEDIUM_DIR PRODUCT_DIR ROOT OUT_DIR [SINGLE_FILE]
# With SINGLE_FILE (the single file to download), it is started alone from a folder of its own
# and walked the same way, and copies of it cut or changed say so in a box and install nothing.
# Checks that the root's loader finds every library the program needs, that a walk by keyboard
# (Alt+W, Alt+J, Alt+W, Return on "Beenden", the home map) installs the product byte for byte with
# both shortcuts, as the developer build (DEVELOPER_MEDIUM_DIR, the system's Qt) installs them,
# and that a screen reader is told of every page the same as by the developer build. Leaves what
# was told (spoken.txt) and a picture of each page in OUT_DIR/medium and OUT_DIR/developer.
# Exits 77 (skipped) when a tool it needs is missing.
set -euo pipefail
medium=$(cd "$1" && pwd) developer=$(cd "$2" && pwd) product=$(cd "$3" && pwd)
root=$4 out=$5 single=${6:-}
here=$(cd "$(dirname "$0")" && pwd)

fail() {
  echo "check-medium: $*" >&2
  exit 1
}
for tool in bwrap Xvfb xdpyinfo xdotool import dbus-daemon cmp; do
  command -v "$tool" >/dev/null || {
    echo "SKIPPED: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 77
  }
done
# The AT-SPI client library's Python binding is the system's: take the first Python that has it.
python=
for candidate in python3 /usr/bin/python3; do
  if "$candidate" -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null; then
    python=$candidate
    break
  fi
done
[ -n "$python" ] || {
  echo "SKIPPED: no Python with the AT-SPI binding (scripts/install-deps.sh installs it)" >&2
  exit 77
}

"$here/make-root.sh" "$root"
rm -rf "$out"
mkdir -p "$out"

# No Qt in the root, and everything the program links found there. The root has no shell for
# ldd's script, so its own loader lists the libraries, as ldd has it do.
qt=$(find "$root" -name 'libQt*' -print -quit)
[ -z "$qt" ] || fail "the root holds Qt: ${qt#"$root"}"
bwrap --ro-bind "$root" / --proc /proc --dev /dev --tmpfs /tmp --ro-bind "$medium" /tmp/medium \
  /lib64/ld-linux-x86-64.so.2 --list /tmp/medium/setup >"$out/libraries.txt" 2>&1 ||
  fail "the root's loader cannot load setup: $(cat "$out/libraries.txt")"
if grep -q 'not found' "$out/libraries.txt"; then
  fail "libraries missing in the root: $(grep 'not found' "$out/libraries.txt" | tr -s '\t\n' '  ')"
fi
echo "setup loads in the root: $(grep -c '=>' "$out/libraries.txt") libraries, none missing"

# A short folder for the sockets, seen at the same place inside the sandbox.
run=$(mktemp -d /tmp/setup-medium.XXXXXX)
chmod 700 "$run"
display=
for n in $(seq 100 199); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
    display=$n
    break
  fi
done
[ -n "$display" ] || fail "no free X display number"
xvfb= bus=
cleanup() {
  [ -n "$bus" ] && kill "$bus" 2>/dev/null # the accessibility bus and its registry end with it
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$run"
}
trap cleanup EXIT
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >"$out/xvfb.log" 2>&1 &
xvfb=$!
export DISPLAY=":$display"
for _ in $(seq 300); do
  xdpyinfo >/dev/null 2>&1 && break
  sleep 0.1
done
xdpyinfo >/dev/null 2>&1 || fail "Xvfb did not start: $(cat "$out/xvfb.log")"

# The test run's mark (SETUP_TEST_RUN) goes with every process started, so that none is lost.
mark=()
[ -n "${SETUP_TEST_RUN:-}" ] && mark=("SETUP_TEST_RUN=$SETUP_TEST_RUN")
mkdir -p "$out/bus-home"
env -i "${mark[@]}" PATH="$PATH" HOME="$out/bus-home" XDG_RUNTIME_DIR="$run" DISPLAY="$DISPLAY" \
  dbus-daemon --session --address="unix:path=$run/bus" --nofork >"$out/bus.log" 2>&1 &
bus=$!
for _ in $(seq 300); do
  [ -S "$run/bus" ] && break
  sleep 0.1
done
[ -S "$run/bus" ] || fail "the session bus did not start: $(cat "$out/bus.log")"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$run/bus" XDG_RUNTIME_DIR=$run HOME=$out/bus-home

# One keyboard walk of the setup in MEDIUM_FOLDER, run with SYSTEM as its root folder and a
# fresh home of its own, into OUT_DIR/TAG.
walk() {
  local tag=$1 system=$2 from=$3 program=${4:-setup}
  mkdir -p "$out/$tag/home"
  "$python" -W ignore "$here/walk.py" "$out/$tag" -- \
    env -i "${mark[@]}" PATH=/usr/bin:/bin LANG=C.UTF-8 DISPLAY="$DISPLAY" HOME=/home/user \
    XDG_RUNTIME_DIR="$run" DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" \
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 SETUP_DRIVE_MAP=home \
    bwrap --die-with-parent --ro-bind "$system" / --proc /proc --dev /dev --tmpfs /tmp \
    --bind "/tmp/.X11-unix/X$display" "/tmp/.X11-unix/X$display" --bind "$run" "$run" \
    --tmpfs /home --bind "$out/$tag/home" /home/user --ro-bind "$from" /tmp/medium \
    --chdir /tmp/medium "/tmp/medium/$program" ||
    fail "$tag: the walk failed (its program's output: $(cat "$out/$tag/program.log"))"
}
walk developer / "$developer"
walk medium "$root" "$medium"

installed=$out/medium/home/Talvern/Lumaxon99
n=0
for f in "$product"/*; do
  cmp -s "$f" "$installed/$(basename "$f")" || fail "$(basename "$f") differs or is missing"
  n=$((n + 1))
done
[ "$n" -eq 6 ] || fail "$n product files, not 6"
for link in ".local/share/applications/Talvern/Lumaxon99/Talvern Lumaxon99.LNK" \
  "Desktop/Talvern Lumaxon99.LNK"; do
  [ -f "$out/medium/home/$link" ] || fail "no shortcut $link"
  cmp -s "$out/developer/home/$link" "$out/medium/home/$link" ||
    fail "the shortcut $link differs from the developer build's"
done
echo "the medium's setup installed $n files byte for byte and both shortcuts"

diff -u "$out/developer/spoken.txt" "$out/medium/spoken.txt" >"$out/spoken.diff" ||
  fail "a screen reader is told otherwise than by the developer build:
$(cat "$out/spoken.diff")"
echo "a screen reader is told the same of every page: $(grep -c focusable "$out/medium/spoken.txt") controls"

if [ -n "$single" ]; then
  name=$(basename "$single")
  mkdir -p "$out/single-folder"
  cp "$single" "$out/single-folder/$name"
  walk single "$root" "$out/single-folder" "$name"
  for f in "$product"/*; do
    cmp -s "$f" "$out/single/home/Talvern/Lumaxon99/$(basename "$f")" ||
      fail "single file: $(basename "$f") differs or is missing"
  done
  for link in ".local/share/applications/Talvern/Lumaxon99/Talvern Lumaxon99.LNK" \
    "Desktop/Talvern Lumaxon99.LNK"; do
    [ -f "$out/single/home/$link" ] || fail "single file: no shortcut $link"
  done
  echo "$name started alone installed the product byte for byte and both shortcuts"

  size=$(stat -c %s "$single")
  archive_at=$(od -An -tu8 -j$((size - 24)) -N8 "$single" | tr -d ' ')
  for cut in inside-the-archive inside-the-trailer one-byte-short a-changed-byte; do
    rm -rf "$out/damaged" && mkdir -p "$out/damaged/folder" "$out/damaged/home"
    copy=$out/damaged/folder/$name
    case $cut in
    inside-the-archive) head -c $(((archive_at + size) / 2)) "$single" >"$copy" ;;
    inside-the-trailer) head -c $((size - 16)) "$single" >"$copy" ;;
    one-byte-short) head -c $((size - 1)) "$single" >"$copy" ;;
    a-changed-byte)
      cp "$single" "$copy"
      printf '\x55' | dd of="$copy" bs=1 seek=$((archive_at + 100)) conv=notrunc 2>/dev/null
      ;;
    esac
    chmod +x "$copy"
    env -i "${mark[@]}" PATH=/usr/bin:/bin LANG=C.UTF-8 DISPLAY="$DISPLAY" HOME=/home/user \
      XDG_RUNTIME_DIR="$run" SETUP_DRIVE_MAP=home \
      bwrap --die-with-parent --ro-bind "$root" / --proc /proc --dev /dev --tmpfs /tmp \
      --bind "/tmp/.X11-unix/X$display" "/tmp/.X11-unix/X$display" --bind "$run" "$run" \
      --tmpfs /home --bind "$out/damaged/home" /home/user --ro-bind "$out/damaged/folder" /tmp/medium \
      --chdir /tmp/medium "/tmp/medium/$name" >"$out/damaged-$cut.log" 2>&1 &
    pid=$!
    box=
    for _ in $(seq 600); do
      box=$(xdotool search --onlyvisible --name '^Setup-Information$' 2>/dev/null | tail -n 1 || true)
      [ -n "$box" ] && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.2
    done
    [ -n "$box" ] || fail "$cut: no box says the file is damaged ($(cat "$out/damaged-$cut.log"))"
    import -window root "$out/damaged-$cut.png" 2>/dev/null || true
    sleep 0.5
    xdotool windowfocus --sync "$box" 2>/dev/null || xdotool windowfocus "$box"
    xdotool key Return
    status=0
    wait "$pid" || status=$?
    [ "$status" = 1 ] || fail "$cut: the damaged file ended with $status, not 1"
    # fontconfig keeps its cache of the root's fonts there (the root has no system cache); the
    # program itself writes nothing.
    written=$(cd "$out/damaged/home" && find . -mindepth 1 ! -path './.cache' ! -path './.cache/fontconfig*')
    [ -z "$written" ] || fail "$cut: the damaged file wrote into the home: $written"
    echo "$name $cut: said so, ended with 1, nothing written"
  done
fi
