#!/usr/bin/env bash
# Signing as a maker signs, with a throwaway self-signed code-signing certificate made here: the
# signed copies of setup.exe and setup-archive.exe verify against that certificate, a byte
# changed afterwards breaks the signature, the password shows nowhere, and a signed program runs.
#   signing.sh SIGN_SCRIPT SETUP_EXE SETUP_ARCHIVE_EXE [SINGLE_FILE]
# With the single file to download: signed after the archive was attached, it verifies, its
# archive reads whole through the signature, and a byte of the archive changed breaks both.
set -euo pipefail
sign=$1 setup_exe=$2 tool_exe=$3 single=${4:-}
for tool in openssl osslsigncode; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 77 # CTest's mark for a skipped test
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "signing: $*" >&2
  exit 1
}

# The certificate: its key and password live in this folder only, for this run.
umask 077
openssl rand -hex 16 >"$work/password"
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -subj "/CN=Setup test signing" \
  -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=digitalSignature" \
  -keyout "$work/key.pem" -passout "file:$work/password" -out "$work/cert.pem" 2>/dev/null
# One file for -passin and -passout would be read as two lines, one for each.
cp "$work/password" "$work/password.out"
openssl pkcs12 -export -inkey "$work/key.pem" -passin "file:$work/password" -in "$work/cert.pem" \
  -passout "file:$work/password.out" -out "$work/signing.p12" 2>/dev/null
umask 022

verify() { osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >"$work/verify.log" 2>&1; }

cp "$setup_exe" "$work/setup.exe"
cp "$tool_exe" "$work/setup-archive.exe"
verify "$work/setup.exe" && fail "the unsigned setup.exe verifies"
bash "$sign" --pkcs12 "$work/signing.p12" --password-file "$work/password" \
  --description "Setup von Lumaxon99" "$work/setup.exe" "$work/setup-archive.exe" \
  >"$work/sign.log" 2>&1 || fail "signing failed: $(cat "$work/sign.log")"
grep -qF "$(cat "$work/password")" "$work/sign.log" && fail "the password is in the output"
[ -z "$(ls "$work" | grep '\.signing')" ] || fail "a signing file was left behind"
for exe in setup.exe setup-archive.exe; do
  verify "$work/$exe" || fail "$exe: the signature does not verify: $(cat "$work/verify.log")"
  grep -q "Message digest algorithm *: SHA256" "$work/verify.log" ||
    fail "$exe: not signed with SHA-256: $(cat "$work/verify.log")"
  grep -qF "Setup test signing" "$work/verify.log" || fail "$exe: not signed by the test certificate"
done

# A byte changed in the signed program's code: the signature no longer holds.
cp "$work/setup-archive.exe" "$work/changed.exe"
printf '\x90' | dd of="$work/changed.exe" bs=1 seek=4096 conv=notrunc 2>/dev/null
verify "$work/changed.exe" && fail "a changed program still verifies"

# A wrong password signs nothing and leaves the program as it was.
cp "$tool_exe" "$work/again.exe"
echo wrong >"$work/wrong"
bash "$sign" --pkcs12 "$work/signing.p12" --password-file "$work/wrong" "$work/again.exe" \
  >/dev/null 2>&1 && fail "signing with a wrong password succeeded"
cmp -s "$tool_exe" "$work/again.exe" || fail "a failed signing changed the program"

# The signed tool still runs.
if command -v wine >/dev/null; then
  wine "$work/setup-archive.exe" --help >"$work/help.log" 2>&1 ||
    fail "the signed setup-archive.exe does not run: $(cat "$work/help.log")"
fi

if [ -n "$single" ] && command -v wine >/dev/null; then
  cp "$single" "$work/single.exe"
  bash "$sign" --pkcs12 "$work/signing.p12" --password-file "$work/password" \
    "$work/single.exe" >"$work/sign.log" 2>&1 || fail "signing the single file failed"
  verify "$work/single.exe" || fail "the signed single file does not verify: $(cat "$work/verify.log")"
  wine "$work/setup-archive.exe" test "$work/single.exe" >"$work/test.log" 2>&1 ||
    fail "the signed single file's archive does not test whole: $(cat "$work/test.log")"
  # Made again from the signed setup.exe: attach leaves its signature out, to be signed anew.
  wine "$work/setup-archive.exe" attach "$work/setup.exe" "$(dirname "$setup_exe")/setup.wi_" \
    "$work/again-single.exe" >"$work/attach.log" 2>&1 || fail "attach failed: $(cat "$work/attach.log")"
  bash "$sign" --pkcs12 "$work/signing.p12" --password-file "$work/password" \
    "$work/again-single.exe" >"$work/sign.log" 2>&1 || fail "signing the attached file failed"
  verify "$work/again-single.exe" || fail "a single file made from a signed setup.exe does not verify"
  size=$(stat -c %s "$single")
  archive_at=$(od -An -tu8 -j$((size - 24)) -N8 "$single" | tr -d ' ')
  printf '\x55' | dd of="$work/single.exe" bs=1 seek=$((archive_at + 100)) conv=notrunc 2>/dev/null
  verify "$work/single.exe" && fail "a changed archive still verifies"
  status=0
  wine "$work/setup-archive.exe" test "$work/single.exe" >"$work/test.log" 2>&1 || status=$?
  [ "$status" = 3 ] || fail "a changed archive in the signed single file tests with $status, not 3"
  echo "the single file signed after attaching verifies, and reads whole through its signature"
fi
echo "signed with SHA-256, verified against the test certificate"
