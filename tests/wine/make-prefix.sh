#!/usr/bin/env bash
# Makes the one fresh Wine prefix that the Wine tests share, with a home folder of its own:
#   RUN_DIR/home      HOME, with the XDG data and config folders and a Desktop
#   RUN_DIR/prefix    WINEPREFIX
# Without Wine it says so, leaves nothing and counts as skipped, and the tests skip.
set -euo pipefail
run=$1

if ! command -v wine >/dev/null || ! command -v wineboot >/dev/null ||
   ! command -v wineserver >/dev/null; then
  echo "SKIPPED: Wine is not installed (scripts/install-deps.sh installs it); no prefix made." >&2
  exit 77 # CTest's mark for a skipped test
fi

rm -rf "$run"
mkdir -p "$run/home/Desktop" "$run/home/.local/share" "$run/home/.config"
export HOME=$run/home XDG_DATA_HOME=$run/home/.local/share XDG_CONFIG_HOME=$run/home/.config
export WINEPREFIX=$run/prefix WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
# Wine's own start-menu entries for a new prefix are of no use here.
WINEDLLOVERRIDES=winemenubuilder.exe=d wineboot -i >"$run/wineboot.log" 2>&1 || {
  cat "$run/wineboot.log" >&2
  exit 1
}
# The registry files are written by the prefix's server, when it is done.
wineserver -w
test -f "$WINEPREFIX/user.reg" && test -d "$WINEPREFIX/dosdevices"
echo "Wine prefix ready: $WINEPREFIX"
