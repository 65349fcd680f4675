#!/usr/bin/env bash
# The Windows packages of scripts/package-windows: the zip holds the programs, the README and
# the licence texts; the installer, run silently under Wine, puts the programs into Program
# Files with a Start-menu folder and an uninstaller, the installed vxprog.exe runs, and the
# uninstaller removes every file it installed and leaves the users' records alone.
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
version=$("$wine" "C:\\Program Files\\vxprog\\vxprog.exe" --version 2>&1 | tr -d '\r')
grep -q "^vxprog " <<<"$version" || fail "installed vxprog.exe --version: $version"
# A record the user made stays when the program goes.
mkdir -p "$WINEPREFIX/drive_c/users/Public/records"
echo kept >"$WINEPREFIX/drive_c/users/Public/records/production.journal"

"$wine" "C:\\Program Files\\vxprog\\uninstall.exe" /S >/dev/null 2>&1
# The uninstaller copies itself elsewhere and runs from there: wait for it to finish.
/usr/lib/wine/wineserver -w
[ -e "$dir" ] && fail "uninstaller left: $(find "$dir")"
[ -e "$menu" ] && fail "uninstaller left the Start-menu folder"
[ -f "$WINEPREFIX/drive_c/users/Public/records/production.journal" ] || fail "uninstaller removed a user's file"

if [ "$failures" -gt 0 ]; then
  echo "wine-package: $failures failure(s)"
  exit 1
fi
echo "wine-package: ok"
