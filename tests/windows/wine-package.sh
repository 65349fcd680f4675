#!/usr/bin/env bash
# The Windows packages of scripts/package-windows: the zip holds the programs, the README and
# the licence texts; the installer, run silently under Wine, puts the programs into Program
# Files with a Start-menu folder and an uninstaller, registers a complete uninstall entry, the
# installed vxprog.exe runs, and the quiet uninstall command of that entry removes every file
# and the entry it installed and leaves the users' records alone. The programs carry their
# version resources and manifests.
# Usage: tests/windows/wine-package.sh ZIP SETUP_EXE
set -uo pipefail
zip=$(realpath "$1")
setup=$(realpath "$2")
wine=/usr/lib/wine/wine64
work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all
trap '/usr/lib/wine/wineserver -k >/dev/null 2>&1; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

name=$(basename "$zip" .zip)
listing=$(unzip -Z1 "$zip")
for f in vxprog.exe vxprog-win.exe README.md licences/vxprog.txt licences/gcc-runtime.txt licences/mingw-w64-runtime.txt; do
  grep -qx -- "$name/$f" <<<"$listing" || fail "zip: no $name/$f"
done
# Test tools never reach a package.
if grep -qi -- 'ftd2xx\|winsqlite3' <<<"$listing"; then fail "zip: holds a test tool: $listing"; fi

"$wine" "$setup" /S >/dev/null 2>&1 || fail "installer: exit status $?"
/usr/lib/wine/wineserver -w
dir="$WINEPREFIX/drive_c/Program Files/vxprog"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/vxprog"
for f in vxprog.exe vxprog-win.exe uninstall.exe README.md licences/vxprog.txt; do
  [ -f "$dir/$f" ] || fail "installer: no $f in Program Files\\vxprog"
done
for f in "vxprog.lnk" "vxprog command line.lnk" "Uninstall vxprog.lnk"; do
  [ -f "$menu/$f" ] || fail "installer: no Start-menu entry $f"
done
# The version resource's strings (UTF-16, each name followed by its value) and the manifest.
for exe in vxprog vxprog-win; do
  resources=$(strings -el "$dir/$exe.exe")
  for pair in "CompanyName=vxprog developers" "LegalCopyright=Copyright (C) 2026 vxprog developers" \
    "InternalName=$exe" "OriginalFilename=$exe.exe"; do
    grep -A1 -x -- "${pair%%=*}" <<<"$resources" | tail -n 1 | grep -qx -- "${pair#*=}" ||
      fail "$exe.exe: version resource has no $pair"
  done
  manifest=$(strings "$dir/$exe.exe" | tr -d ' ')
  for want in '<longPathAwarexmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>' \
    '<requestedExecutionLevellevel="asInvoker"' '<supportedOSId="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>'; do
    grep -qF -- "$want" <<<"$manifest" || fail "$exe.exe: manifest has no $want"
  done
done

# The uninstall entry as Settings > Apps and deployment tools read it.
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\vxprog'
entry=$("$wine" reg query "$key" 2>/dev/null | tr -d '\r')
value() { sed -n "s/^ *$1 *REG_[A-Z_]* *//p" <<<"$entry"; }
expected_version=$(sed -n 's/^vxprog-\(.*\)-win64$/\1/p' <<<"$name")
[ "$(value DisplayVersion)" = "$expected_version" ] || fail "uninstall entry: DisplayVersion '$(value DisplayVersion)', not '$expected_version'"
[ "$(value DisplayIcon)" = 'C:\Program Files\vxprog\vxprog.exe,0' ] || fail "uninstall entry: DisplayIcon '$(value DisplayIcon)'"
[ "$(value HelpLink)" = 'C:\Program Files\vxprog\README.md' ] || fail "uninstall entry: HelpLink '$(value HelpLink)'"
quiet=$(value QuietUninstallString)
[ "$quiet" = '"C:\Program Files\vxprog\uninstall.exe" /S' ] || fail "uninstall entry: QuietUninstallString '$quiet'"
# The size in KiB of what was installed (NSIS rounds down each file's KiB; allow that).
size=$(($(value EstimatedSize)))
files=$(find "$dir" -type f | wc -l)
actual=$(( ($(find "$dir" -type f -printf '%s\n' | paste -sd+)) / 1024))
if [ "$size" -gt "$actual" ] || [ "$size" -lt $((actual - files)) ] || [ "$actual" -lt 1024 ]; then
  fail "uninstall entry: EstimatedSize $size KiB, the files hold $actual KiB"
fi

version=$("$wine" "C:\\Program Files\\vxprog\\vxprog.exe" --version 2>&1 | tr -d '\r')
grep -q "^vxprog " <<<"$version" || fail "installed vxprog.exe --version: $version"
# A record the user made stays when the program goes.
mkdir -p "$WINEPREFIX/drive_c/users/Public/records"
echo kept >"$WINEPREFIX/drive_c/users/Public/records/production.journal"

# The quiet uninstall command of the entry, as a deployment tool runs it.
uninstaller=$(sed -n 's/^"\(.*\)" \/S$/\1/p' <<<"$quiet")
"$wine" "${uninstaller:-C:\\Program Files\\vxprog\\uninstall.exe}" /S >/dev/null 2>&1
# The uninstaller copies itself elsewhere and runs from there: wait for it to finish.
/usr/lib/wine/wineserver -w
[ -e "$dir" ] && fail "uninstaller left: $(find "$dir")"
[ -e "$menu" ] && fail "uninstaller left the Start-menu folder"
"$wine" reg query "$key" >/dev/null 2>&1 && fail "uninstaller left the uninstall entry"
[ -f "$WINEPREFIX/drive_c/users/Public/records/production.journal" ] || fail "uninstaller removed a user's file"

if [ "$failures" -gt 0 ]; then
  echo "wine-package: $failures failure(s)"
  exit 1
fi
echo "wine-package: ok"
