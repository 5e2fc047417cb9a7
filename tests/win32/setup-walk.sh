#!/usr/bin/env bash
# setup.exe walked by keyboard alone under Wine, as a user without a mouse walks it: a fresh
# prefix with a home of its own, a virtual X display, setup.exe started from its medium folder.
#   setup-walk.sh MEDIUM_DIR FLOPPY_DIR PRODUCT_DIR LINK_READBACK_EXE OUT_DIR WINDOW_STATE_EXE
#                 [SINGLE_FILE]
# Checks that the product lands in the prefix's C:\Talvern\Lumaxon99 byte for byte, that both
# shortcuts are where the prefix's Shell Folders say and that the system's link object reads
# them back, that Wine's shell made the menu entry, that a second Setup started beside a running
# one only says so and ends, that the three-volume floppy medium asks for disks 2 and 3, and
# that the single file installs alone and refuses its damaged copies. Pictures of every page
# are left in OUT_DIR/shots.
set -euo pipefail
medium=$(cd "$1" && pwd) floppy=$(cd "$2" && pwd) product=$(cd "$3" && pwd)
readback=$4 out=$5 window_state=$6 single=${7:-}

for tool in wine wineboot wineserver Xvfb xdotool import; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 77 # CTest's mark for a skipped test
  fi
done

rm -rf "$out"
mkdir -p "$out/shots" "$out/home/Desktop" "$out/home/.local/share" "$out/home/.config"
export HOME=$out/home XDG_DATA_HOME=$out/home/.local/share XDG_CONFIG_HOME=$out/home/.config
export WINEPREFIX=$out/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WAYLAND_DISPLAY

fail() {
  echo "setup-walk: $*" >&2
  exit 1
}

# A display of our own.
display=
for n in $(seq 70 99); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
    display=$n
    break
  fi
done
[ -n "$display" ] || fail "no free X display number"
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >"$out/xvfb.log" 2>&1 &
xvfb=$!
export DISPLAY=":$display"
setup_pid=
cleanup() {
  [ -n "$setup_pid" ] && kill "$setup_pid" 2>/dev/null
  wineserver -k 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 50); do
  xdpyinfo >/dev/null 2>&1 && break
  sleep 0.1
done

wineboot -i >"$out/wineboot.log" 2>&1 || fail "wineboot failed: $(tail -n 5 "$out/wineboot.log")"
wineserver -w

# The window called exactly NAME, waited for up to SECONDS; its id on standard output.
window() {
  local name=$1 seconds=${2:-120} id=
  for _ in $(seq $((seconds * 4))); do
    id=$(xdotool search --name "^${name}\$" 2>/dev/null | tail -n 1 || true)
    [ -n "$id" ] && break
    sleep 0.25
  done
  [ -n "$id" ] || return 1
  echo "$id"
}
# A window called exactly NAME that is not among the ids in KNOWN (the backdrop is called "Setup"
# too, as the disk prompt is), waited for up to SECONDS; its id on standard output.
new_window() {
  local name=$1 known=$2 seconds=${3:-120} id
  for _ in $(seq $((seconds * 4))); do
    for id in $(xdotool search --name "^${name}\$" 2>/dev/null || true); do
      if ! grep -qx "$id" <<<"$known"; then
        echo "$id"
        return 0
      fi
    done
    sleep 0.25
  done
  return 1
}
# Keys to the window, as the user types them; then a moment for the window to change.
keys() {
  local id=$1
  shift
  xdotool windowfocus --sync "$id" 2>/dev/null || xdotool windowfocus "$id"
  xdotool key --delay 120 "$@"
  sleep 1
}
shot() {
  sleep 0.5
  import -window root "$out/shots/$1.png"
}

installed=$WINEPREFIX/drive_c/Talvern/Lumaxon99
same_files() {
  local from=$1 n=0 f
  for f in "$from"/*; do
    cmp -s "$f" "$installed/$(basename "$f")" || fail "$(basename "$f") differs or is missing"
    n=$((n + 1))
  done
  echo "$n files installed byte for byte from $(basename "$from")"
}

# One installation from FOLDER by keyboard, of the files in SOURCE; PROMPTS disk prompts
# answered with Return; PROGRAM is the folder's setup program (setup.exe when not given).
walk() {
  local from=$1 prompts=$2 tag=$3 source=$4 program=${5:-setup.exe}
  (cd "$from" && exec wine "./$program") >"$out/setup-$tag.log" 2>&1 &
  setup_pid=$!
  local wizard
  wizard=$(window "Lumaxon99 Setup") || fail "$tag: the wizard did not open"
  sleep 1
  shot "$tag-1-welcome"
  keys "$wizard" alt+w
  shot "$tag-2-licence"
  keys "$wizard" alt+j
  shot "$tag-3-destination"
  local known k prompt
  known=$(xdotool search --name '^Setup$' 2>/dev/null || true)
  keys "$wizard" alt+w
  for k in $(seq "$prompts"); do
    prompt=$(new_window "Setup" "$known" 120) || fail "$tag: no prompt for disk $((k + 1))"
    shot "$tag-4-disk-$((k + 1))"
    keys "$prompt" Return
    known+=$'\n'$prompt
  done
  # The finish page, once every file is there: its "Beenden" has the focus, so Return finishes.
  for _ in $(seq 240); do
    (same_files "$source" >/dev/null 2>&1) && break
    sleep 0.5
  done
  sleep 3
  shot "$tag-5-finish"
  keys "$wizard" Return
  for _ in $(seq 60); do
    kill -0 "$setup_pid" 2>/dev/null || break
    sleep 0.5
  done
  if kill -0 "$setup_pid" 2>/dev/null; then
    shot "$tag-6-still-open"
    fail "$tag: setup.exe did not end after Return on the finish page"
  fi
  wait "$setup_pid" || true
  setup_pid=
}

walk "$medium" 0 medium "$product"
same_files "$product"

# The shortcuts where the prefix's Shell Folders say, read back by the system's link object.
folder() {
  wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders' \
    /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_SZ *//p"
}
programs=$(folder Programs)
desktop=$(folder Desktop)
[ -n "$programs" ] && [ -n "$desktop" ] || fail "no Shell Folders in the prefix"
start_link="$programs\\Talvern\\Lumaxon99\\Talvern Lumaxon99.LNK"
desk_link="$desktop\\Talvern Lumaxon99.LNK"
expected='C:\Talvern\Lumaxon99\Lumaxon99.exe||C:\Talvern\Lumaxon99\Lumaxon99.exe|0'
read_back=$(wine "$readback" "$start_link" "$desk_link" | tr -d '\r')
[ "$read_back" = "$expected"$'\n'"$expected" ] ||
  fail "the links read back as: $read_back (expected twice: $expected)"
for link in "$start_link" "$desk_link"; do
  # The show command (offset 0x3C): 3, maximised.
  show=$(od -An -tu1 -j60 -N1 "$(winepath -u "$link" 2>/dev/null)" | tr -d ' ')
  [ "$show" = 3 ] || fail "$link: show command $show, not 3 (maximised)"
done
echo "both shortcuts read back by the system's link object"

# Wine's shell makes the menu entry from the start-menu link by itself.
entry="$XDG_DATA_HOME/applications/wine/Programs/Talvern/Lumaxon99/Talvern Lumaxon99.desktop"
for _ in $(seq 120); do
  [ -f "$entry" ] && break
  sleep 0.5
done
[ -f "$entry" ] || fail "no menu entry from Wine's shell"
echo "menu entry: ${entry#"$out/"}"

# One Setup at a time: a second start while one runs says so in a box, brings the running
# wizard back from the task bar, and ends with 1; a Setup killed leaves nothing that keeps the
# next one out.
(cd "$medium" && exec wine ./setup.exe) >"$out/setup-first.log" 2>&1 &
setup_pid=$!
first_wizard=$(window "Lumaxon99 Setup") || fail "one at a time: the first wizard did not open"
sleep 1
# Minimised (as by its task-bar button), so that coming forward shows.
iconic() {
  local status=0
  wine "$window_state" iconic "Lumaxon99 Setup" || status=$?
  echo "$status"
}
wine "$window_state" minimize "Lumaxon99 Setup" || fail "one at a time: no wizard to minimise"
for _ in $(seq 40); do
  [ "$(iconic)" = 0 ] && break
  sleep 0.25
done
[ "$(iconic)" = 0 ] || fail "one at a time: the wizard could not be minimised"
known=$(xdotool search --name '^Setup$' 2>/dev/null || true)
(cd "$medium" && exec wine ./setup.exe) >"$out/setup-second.log" 2>&1 &
second_pid=$!
box=$(new_window "Setup" "$known" 120) || fail "one at a time: the second start showed no box"
shot single-1-already-running
keys "$box" Return
second_status=0
wait "$second_pid" || second_status=$?
[ "$second_status" = 1 ] || fail "one at a time: the second start ended with $second_status, not 1"
kill -0 "$setup_pid" 2>/dev/null || fail "one at a time: the first Setup ended with the second"
[ "$(xdotool search --name '^Lumaxon99 Setup$' 2>/dev/null)" = "$first_wizard" ] ||
  fail "one at a time: the wizards are not the first one alone"
for _ in $(seq 40); do
  [ "$(iconic)" = 1 ] && break
  sleep 0.25
done
[ "$(iconic)" = 1 ] || fail "one at a time: the running wizard did not come forward"
[ "$(wine "$window_state" foreground | tr -d '\r')" = "Lumaxon99 Setup" ] ||
  fail "one at a time: the running wizard is not in front"
shot single-2-first-forward
echo "a second start while Setup runs says so, brings the running one forward and ends with 1"
kill -KILL "$setup_pid"
wait "$setup_pid" 2>/dev/null || true
setup_pid=
for _ in $(seq 120); do
  xdotool search --name '^Lumaxon99 Setup$' >/dev/null 2>&1 || break
  sleep 0.25
done
(cd "$medium" && exec wine ./setup.exe) >"$out/setup-after-kill.log" 2>&1 &
setup_pid=$!
wizard=$(window "Lumaxon99 Setup") ||
  fail "one at a time: after the first Setup was killed, the next one did not open"
sleep 1
shot single-3-after-kill
# Abbrechen (Alt+A) asks the cancel question; Yes ends Setup.
known=$(xdotool search --name '^Setup' 2>/dev/null || true)
keys "$wizard" alt+a
question=$(new_window "Setup-Information" "$known" 60) || {
  shot cancel-missing
  fail "Abbrechen asked no cancel question"
}
shot cancel-question
keys "$question" alt+j
for _ in $(seq 60); do
  kill -0 "$setup_pid" 2>/dev/null || break
  sleep 0.5
done
kill -0 "$setup_pid" 2>/dev/null && fail "Yes to the cancel question did not end setup.exe"
wait "$setup_pid" || true
setup_pid=
echo "a Setup killed keeps no later one out"

# The floppy medium: disks 2 and 3 are asked for.
walk "$floppy" 2 floppy "$floppy/../floppy-source"
same_files "$floppy/../floppy-source"
echo "setup.exe walked by keyboard: medium and floppy medium installed"

# The single file to download, started alone from an otherwise empty folder, installs the product
# from the archive it carries; copies cut or changed say so in a box, end with 1 and install
# nothing (a copy cut inside the program's image is no program Windows can start at all).
if [ -n "$single" ]; then
  name=$(basename "$single")
  rm -rf "$installed" "$out/single"
  mkdir -p "$out/single"
  cp "$single" "$out/single/$name"
  walk "$out/single" 0 single "$product" "$name"
  same_files "$product"
  echo "$name walked by keyboard from a folder of its own: installed"
  size=$(stat -c %s "$single")
  archive_at=$(od -An -tu8 -j$((size - 24)) -N8 "$single" | tr -d ' ')
  rm -rf "$installed"
  for cut in inside-the-archive inside-the-trailer one-byte-short a-changed-byte inside-the-program; do
    rm -rf "$out/damaged"
    mkdir -p "$out/damaged"
    case $cut in
    inside-the-archive) head -c $(((archive_at + size) / 2)) "$single" >"$out/damaged/$name" ;;
    inside-the-trailer) head -c $((size - 16)) "$single" >"$out/damaged/$name" ;;
    one-byte-short) head -c $((size - 1)) "$single" >"$out/damaged/$name" ;;
    a-changed-byte)
      cp "$single" "$out/damaged/$name"
      printf '\x55' | dd of="$out/damaged/$name" bs=1 seek=$((archive_at + 100)) conv=notrunc 2>/dev/null
      ;;
    inside-the-program) head -c $((archive_at / 2)) "$single" >"$out/damaged/$name" ;;
    esac
    known=$(xdotool search --name '^Setup' 2>/dev/null || true)
    (cd "$out/damaged" && exec wine "./$name") >"$out/setup-$cut.log" 2>&1 &
    setup_pid=$!
    if [ "$cut" != inside-the-program ]; then
      box=$(new_window "Setup-Information" "$known" 120) || fail "$cut: no box says the file is damaged"
      shot "damaged-$cut"
      keys "$box" Return
    fi
    status=0
    wait "$setup_pid" || status=$?
    setup_pid=
    [ "$status" != 0 ] || fail "$cut: the damaged file ended with 0"
    ! xdotool search --name '^Lumaxon99 Setup$' >/dev/null 2>&1 || fail "$cut: the wizard showed"
    [ ! -e "$installed" ] || fail "$cut: the damaged file installed something"
    echo "$name $cut: refused, nothing installed"
  done
fi
# Wine's own processes (its menu builder among them) end by themselves, and the server after
# them; the cleanup's kill is for a walk that failed.
wineserver -w
