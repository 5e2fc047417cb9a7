#!/usr/bin/env bash
# Signs Windows programs (Authenticode, SHA-256) with osslsigncode, in place: each is signed into
# a file beside it, which then takes its name, so an interrupted run leaves the program as it was.
#   sign-windows.sh --pkcs12 FILE [--password-file FILE] [--timestamp URL] [--description TEXT]
#                   PROGRAM...
# The password goes to osslsigncode through the file (its -readpass), never on a command line,
# where every user of the machine could read it; nothing here prints it.
set -euo pipefail

pkcs12= password_file= timestamp= description=
while [ $# -gt 0 ]; do
  case $1 in
  --pkcs12) pkcs12=$2 && shift 2 ;;
  --password-file) password_file=$2 && shift 2 ;;
  --timestamp) timestamp=$2 && shift 2 ;;
  --description) description=$2 && shift 2 ;;
  --) shift && break ;;
  -*) echo "sign-windows: unknown option $1" >&2 && exit 2 ;;
  *) break ;;
  esac
done
usage="usage: $0 --pkcs12 FILE [--password-file FILE] [--timestamp URL] [--description TEXT] PROGRAM..."
[ -n "$pkcs12" ] && [ $# -gt 0 ] || { echo "$usage" >&2; exit 2; }
command -v osslsigncode >/dev/null ||
  { echo "sign-windows: osslsigncode is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
[ -r "$pkcs12" ] || { echo "sign-windows: cannot read the certificate file $pkcs12" >&2; exit 1; }
if [ -n "$password_file" ] && [ ! -r "$password_file" ]; then
  echo "sign-windows: cannot read the password file $password_file" >&2
  exit 1
fi

args=(sign -pkcs12 "$pkcs12" -h sha256)
[ -n "$password_file" ] && args+=(-readpass "$password_file")
[ -n "$description" ] && args+=(-n "$description")
[ -n "$timestamp" ] && args+=(-ts "$timestamp")

for program in "$@"; do
  signed=$program.signing
  rm -f "$signed"
  if ! osslsigncode "${args[@]}" -in "$program" -out "$signed" >"$signed.log" 2>&1; then
    echo "sign-windows: signing $program failed:" >&2
    cat "$signed.log" >&2
    rm -f "$signed" "$signed.log"
    exit 1
  fi
  rm -f "$signed.log"
  chmod --reference="$program" "$signed"
  mv -f "$signed" "$program"
  echo "signed $program"
done
