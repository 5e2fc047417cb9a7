#!/usr/bin/env bash
# What Windows and a packager read from the built programs, checked in their bytes with the
# binutils' objdump and icoutils' wrestool: the lowest Windows in the PE header, the manifest,
# the version information (its texts the wizard's own constants) and setup.exe's icon.
#   resources.sh SETUP_EXE SETUP_ARCHIVE_EXE MAIN_H
set -euo pipefail
setup_exe=$1 tool_exe=$2 main_h=$3

for tool in x86_64-w64-mingw32-objdump wrestool icotool iconv; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 77 # CTest's mark for a skipped test
  fi
done
failures=0
fail() {
  echo "resources: $*" >&2
  failures=$((failures + 1))
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A constant of the wizard, as the source spells it.
constant() { sed -n "s/^inline const std::string $1 = \"\\(.*\\)\";\$/\\1/p" "$main_h"; }
app_version=$(constant AppVersion)
app_copyright=$(constant AppCopyright)
[ -n "$app_version" ] && [ -n "$app_copyright" ] || fail "no AppVersion or AppCopyright in $main_h"

# check_program EXE NAME DESCRIPTION LONG_PATHS(yes|no)
check_program() {
  local exe=$1 name=$2 description=$3 long_paths=$4 header list manifest version field
  header=$(x86_64-w64-mingw32-objdump -p "$exe")
  for field in MajorOSystemVersion MajorSubsystemVersion; do
    grep -Eq "^$field[[:space:]]+10\$" <<<"$header" || fail "$name: $field is not 10 (Windows 10)"
  done
  list=$(wrestool -l "$exe" 2>&1) || true
  echo "$list"
  grep -q -- "--type=16 --name=1 .*type=version" <<<"$list" || fail "$name: no version resource"
  grep -q -- "--type=24 --name=1 " <<<"$list" || fail "$name: no manifest"

  manifest=$(wrestool -x --raw --type=24 --name=1 "$exe" 2>/dev/null | tr -d '\r') || true
  local wanted=(
    'requestedExecutionLevel level="asInvoker"'
    'supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"'
    '>PerMonitorV2</dpiAwareness>'
    'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"')
  local w
  for w in "${wanted[@]}"; do
    grep -qF -- "$w" <<<"$manifest" || fail "$name: the manifest lacks: $w"
  done
  if [ "$long_paths" = yes ]; then
    grep -qF '>true</longPathAware>' <<<"$manifest" || fail "$name: not long-path aware"
  elif grep -qF 'longPathAware' <<<"$manifest"; then
    fail "$name: long-path aware, which it is not made for"
  fi

  # The version block's strings are UTF-16, each ended by a zero; a key (behind its entry's length
  # and type words) is followed by its value.
  version=$(wrestool -x --raw --type=16 --name=1 "$exe" 2>/dev/null |
    iconv -f UTF-16LE -t UTF-8 2>/dev/null | tr -s '\0' '\n') || true
  local key value
  while IFS='=' read -r key value; do
    grep -A1 -E -- "(^|[^A-Za-z])$key\$" <<<"$version" | sed -n 2p | grep -qxF -- "$value" ||
      fail "$name: $key is not \"$value\""
  done <<EOT
CompanyName=Talvern
ProductName=Lumaxon99
FileDescription=$description
FileVersion=$app_version
ProductVersion=$app_version
LegalCopyright=$app_copyright
OriginalFilename=$(basename "$exe")
EOT
}

check_program "$setup_exe" setup.exe "Setup von Lumaxon99" no
check_program "$tool_exe" setup-archive.exe "Setup-Archivwerkzeug von Lumaxon99" yes

# setup.exe's icon, under the name Qt's windows take as their class icon, at every size.
if wrestool -x --type=14 --name=IDI_ICON1 -o "$work/setup.ico" "$setup_exe" 2>/dev/null &&
  [ -s "$work/setup.ico" ]; then
  sizes=$(icotool -l "$work/setup.ico" | sed -n 's/.*--width=\([0-9]*\) --height=\1 .*/\1/p' |
    sort -n | tr '\n' ' ')
  [ "$sizes" = "16 24 32 48 256 " ] || fail "setup.exe: icon sizes are: $sizes"
else
  fail "setup.exe: no icon IDI_ICON1"
fi
if wrestool -l "$tool_exe" 2>/dev/null | grep -q "type=group_icon"; then
  fail "setup-archive.exe: carries an icon, which a console tool does not show"
fi

[ "$failures" -eq 0 ] || exit 1
echo "resources of setup.exe and setup-archive.exe as expected"
