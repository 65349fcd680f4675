#!/usr/bin/env bash
# scripts/package-windows with a code-signing certificate: a test CA and a certificate it
# issued (openssl, made here), in a password-protected PKCS#12 file. The programs in the zip,
# the installer and the MSI verify against that CA (osslsigncode verify); the password
# appears in no output. A wrong password fails the packaging, saying which file it could not
# sign. No Wine needed.
# Usage: tests/windows/package-signing.sh
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
password='s3cret-Pa55 word'
export VXPROG_SIGN_PASSWORD="$password"

# The CA and the code-signing certificate it issues.
(
  cd "$work" || exit 1
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj '/CN=vxprog test CA' \
    -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign &&
    openssl req -newkey rsa:2048 -nodes -keyout sign.key -out sign.csr -subj '/CN=vxprog test signer' &&
    printf 'basicConstraints=CA:false\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >sign.ext &&
    openssl x509 -req -in sign.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile sign.ext -out sign.pem &&
    openssl pkcs12 -export -inkey sign.key -in sign.pem -certfile ca.pem -out sign.pfx -passout env:VXPROG_SIGN_PASSWORD
) >"$work/openssl.log" 2>&1 || { cat "$work/openssl.log"; echo "package-signing: cannot make the test certificate"; exit 1; }
[ -s "$work/sign.pfx" ] || { echo "package-signing: no sign.pfx"; exit 1; }

scripts/package-windows --sign-cert "$work/sign.pfx" --output "$work/out" >"$work/package.log" 2>&1 ||
  fail "package-windows --sign-cert: exit status $? $(tail -n 20 "$work/package.log")"
grep -qF -- "$password" "$work/package.log" && fail "package-windows printed the password"
grep -q unsigned "$work/package.log" && fail "package-windows said unsigned: $(cat "$work/package.log")"

verify() {  # verify FILE: its Authenticode signature, against the test CA
  osslsigncode verify -CAfile "$work/ca.pem" -in "$1" >"$work/verify.log" 2>&1 ||
    fail "$(basename "$1"): does not verify: $(grep -iv '^ *$' "$work/verify.log" | tail -n 5)"
}
version=$(sed -n 's/^project(vxprog VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
zip="$work/out/vxprog-$version-win64.zip"
setup="$work/out/vxprog-$version-win64-setup.exe"
msi="$work/out/vxprog-$version-win64.msi"
if [ ! -f "$zip" ] || [ ! -f "$setup" ] || [ ! -f "$msi" ]; then
  fail "packages missing: $(ls "$work/out")"
else
  unzip -q "$zip" -d "$work/zip"
  for exe in "$work"/zip/*/vxprog.exe "$work"/zip/*/vxprog-win.exe "$setup" "$msi"; do verify "$exe"; done
  # A file signed by someone else's certificate does not verify against this CA.
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/other.key" -out "$work/other.pem" -days 2 \
    -subj '/CN=other' >/dev/null 2>&1
  osslsigncode verify -CAfile "$work/other.pem" -in "$setup" >/dev/null 2>&1 && fail "the setup verifies against any CA"
fi

# A wrong password: no package, the file it could not sign named, the password not shown.
VXPROG_SIGN_PASSWORD=wrong scripts/package-windows --sign-cert "$work/sign.pfx" --output "$work/bad" >"$work/bad.log" 2>&1 &&
  fail "package-windows with a wrong password succeeded"
grep -Eq 'sign-windows: could not sign .*vxprog(-win)?\.exe' "$work/bad.log" || fail "wrong password: $(tail -n 5 "$work/bad.log")"
grep -qF -- "$password" "$work/bad.log" && fail "package-windows printed the password"
ls "$work"/bad/*.exe "$work"/bad/*.msi >/dev/null 2>&1 && fail "wrong password: packages made: $(ls "$work/bad")"

if [ "$failures" -gt 0 ]; then
  echo "package-signing: $failures failure(s)"
  exit 1
fi
echo "package-signing: ok"
