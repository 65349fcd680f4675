#!/usr/bin/env bash
# The Windows packages of scripts/package-windows, in one Wine prefix:
# - the zip holds the stripped programs (each with a debug link), the station README, the demo
#   images and the licence texts; the debug zip holds the programs' debug data;
# - the installer, run silently, puts them into Program Files with a Start-menu folder whose
#   shortcuts say what they open and start in the user's Documents (no Uninstall shortcut),
#   registers a complete uninstall entry; the installed vxprog.exe programs the packaged demo
#   image; a second silent install into another folder removes the first (one copy, one
#   entry, the station's records kept); the quiet uninstall command of the entry removes every
#   file and the entry it installed and leaves the users' records alone; the programs carry
#   their version resources and manifests;
# - the MSI installs and uninstalls silently with msiexec (the same files, shortcuts and the
#   station's folder), and upgrades an earlier MSI version installed in another folder.
# Usage: tests/windows/wine-package.sh ZIP SETUP_EXE MSI
set -uo pipefail
zip=$(realpath "$1")
setup=$(realpath "$2")
msi=$(realpath "$3")
debug_zip="${zip%.zip}-debug.zip"
wine=/usr/lib/wine/wine64
work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all
trap '/usr/lib/wine/wineserver -k >/dev/null 2>&1; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
c="$WINEPREFIX/drive_c"
windows_path() { local p="Z:$1"; echo "${p//\//\\}"; }
uninstall_root='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'

name=$(basename "$zip" .zip)
listing=$(unzip -Z1 "$zip")
for f in vxprog.exe vxprog-win.exe README.txt demo/vx7395-demo.bin demo/older-demo.bin \
  licences/vxprog.txt licences/gcc-runtime.txt licences/mingw-w64-runtime.txt; do
  grep -qx -- "$name/$f" <<<"$listing" || fail "zip: no $name/$f"
done
# Test tools and the developers' README never reach a package.
if grep -qi -- 'ftd2xx\|winsqlite3\|README.md' <<<"$listing"; then fail "zip: holds a file not for stations: $listing"; fi
# The programs are stripped and name their debug files; those are in the debug zip.
unzip -q "$zip" -d "$work/zip" && unzip -q "$debug_zip" -d "$work/debug" || fail "cannot unpack $zip or $debug_zip"
for exe in vxprog.exe vxprog-win.exe; do
  sections=$(x86_64-w64-mingw32-objdump -h "$work/zip/$name/$exe")
  grep -q '\.debug_info' <<<"$sections" && fail "$exe: not stripped"
  x86_64-w64-mingw32-objdump -h "$work/debug/$name-debug/$exe.debug" 2>/dev/null | grep -q '\.debug_info' ||
    fail "$name-debug.zip: no debug data for $exe"
  # The debug link: the debug file's name, padding to 4 bytes, its CRC-32 (little-endian).
  x86_64-w64-mingw32-objcopy --dump-section .gnu_debuglink="$work/link" "$work/zip/$name/$exe" "$work/scratch.exe"
  python3 - "$work/link" "$exe.debug" "$work/debug/$name-debug/$exe.debug" <<'PY' || fail "$exe: no debug link to its $exe.debug"
import sys, zlib
link = open(sys.argv[1], "rb").read()
name = link.split(b"\0", 1)[0].decode()
crc = int.from_bytes(link[-4:], "little")
sys.exit(name != sys.argv[2] or crc != zlib.crc32(open(sys.argv[3], "rb").read()))
PY
done
# The station README: installing (both packages, silently), the demo images, uninstalling.
readme="$work/zip/$name/README.txt"
for phrase in 'setup.exe /S /D=D:\Tools\vxprog' 'msiexec /i vxprog-' 'msiexec /x vxprog-' 'uninstall.exe" /S' \
  'demo\vx7395-demo.bin" --simulate 8' '%ProgramData%\vxprog\vxprog.ini'; do
  grep -qF -- "$phrase" "$readme" || fail "README.txt: no '$phrase'"
done
grep -q '@VERSION@' "$readme" && fail "README.txt: version not filled in"
grep -q $'\r$' "$readme" || fail "README.txt: no CRLF line ends"

"$wine" "$setup" /S >/dev/null 2>&1 || fail "installer: exit status $?"
/usr/lib/wine/wineserver -w
dir="$c/Program Files/vxprog"
menu="$c/ProgramData/Microsoft/Windows/Start Menu/Programs/vxprog"
for f in vxprog.exe vxprog-win.exe uninstall.exe README.txt demo/vx7395-demo.bin licences/vxprog.txt; do
  [ -f "$dir/$f" ] || fail "installer: no $f in Program Files\\vxprog"
done
shortcuts=$(cd "$menu" 2>/dev/null && ls)
[ "$shortcuts" = $'vxprog command prompt.lnk\nvxprog window.lnk' ] || fail "installer: Start-menu entries: $shortcuts"
# The working folder of each shortcut (one of the link's UTF-16 strings).
for lnk in "$menu"/*.lnk; do
  strings -el "$lnk" | grep -qx '%USERPROFILE%\\Documents' || fail "$(basename "$lnk"): does not start in Documents"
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
key="$uninstall_root\\vxprog"
entry=$("$wine" reg query "$key" 2>/dev/null | tr -d '\r')
value() { sed -n "s/^ *$1 *REG_[A-Z_]* *//p" <<<"$entry"; }
expected_version=$(sed -n 's/^vxprog-\(.*\)-win64$/\1/p' <<<"$name")
[ "$(value DisplayVersion)" = "$expected_version" ] || fail "uninstall entry: DisplayVersion '$(value DisplayVersion)', not '$expected_version'"
[ "$(value DisplayIcon)" = 'C:\Program Files\vxprog\vxprog.exe,0' ] || fail "uninstall entry: DisplayIcon '$(value DisplayIcon)'"
[ "$(value HelpLink)" = 'C:\Program Files\vxprog\README.txt' ] || fail "uninstall entry: HelpLink '$(value HelpLink)'"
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
# The packaged demo image on simulated boards, its record in the station's folder.
run=$("$wine" "C:\\Program Files\\vxprog\\vxprog.exe" program "C:\\Program Files\\vxprog\\demo\\vx7395-demo.bin" \
  --simulate 2 --fast --plain 2>&1 | tr -d '\r')
grep -q "^2 of 2 port(s) programmed" <<<"$run" || fail "installed vxprog.exe on the demo image: $run"
# A record the user made stays when the program goes, and so does the station's folder.
mkdir -p "$c/users/Public/records"
echo kept >"$c/users/Public/records/production.journal"
echo kept >"$c/ProgramData/vxprog/kept.txt"

# A second install into another folder: the first copy goes, with its entry.
# /D= comes last and unquoted: through cmd, which passes the command line as it is.
"$wine" cmd /c "$(windows_path "$setup") /S /D=C:\\Line 3\\vxprog" >/dev/null 2>&1 || fail "second installer: exit status $?"
/usr/lib/wine/wineserver -w
[ -e "$dir" ] && fail "second install into another folder left the first: $(find "$dir")"
other="$c/Line 3/vxprog"
[ -f "$other/vxprog.exe" ] || fail "second install: no vxprog.exe in C:\\Line 3\\vxprog"
entries=$("$wine" reg query "$uninstall_root" 2>/dev/null | tr -d '\r' | grep -ci 'vxprog')
[ "$entries" = 1 ] || fail "after the second install: $entries uninstall entries"
entry=$("$wine" reg query "$key" 2>/dev/null | tr -d '\r')
[ "$(value InstallLocation)" = 'C:\Line 3\vxprog' ] || fail "second install: InstallLocation '$(value InstallLocation)'"
[ -f "$c/ProgramData/vxprog/kept.txt" ] || fail "second install: the station's folder lost a file"

# The quiet uninstall command of the entry, as a deployment tool runs it.
quiet=$(value QuietUninstallString)
uninstaller=$(sed -n 's/^"\(.*\)" \/S$/\1/p' <<<"$quiet")
"$wine" "${uninstaller:-C:\\Line 3\\vxprog\\uninstall.exe}" /S >/dev/null 2>&1
# The uninstaller copies itself elsewhere and runs from there: wait for it to finish.
/usr/lib/wine/wineserver -w
[ -e "$other" ] && fail "uninstaller left: $(find "$other")"
[ -e "$menu" ] && fail "uninstaller left the Start-menu folder"
"$wine" reg query "$key" >/dev/null 2>&1 && fail "uninstaller left the uninstall entry"
[ -f "$c/users/Public/records/production.journal" ] || fail "uninstaller removed a user's file"
[ -f "$c/ProgramData/vxprog/kept.txt" ] || fail "uninstaller removed the station's folder"

# The MSI. Its uninstall entries: the keys whose DisplayName is vxprog.
msi_entries() {
  "$wine" reg query "$uninstall_root" /s 2>/dev/null | tr -d '\r' |
    awk '/^HKEY/ {k = $0} /DisplayName +REG_SZ +vxprog$/ {print k}'
}
msiexec() {  # msiexec ARGS...: the status of Wine's msiexec, after it has finished
  "$wine" msiexec "$@" >/dev/null 2>&1
  local status=$?
  /usr/lib/wine/wineserver -w
  return $status
}
# An earlier version of the MSI (another product code and version), into another folder.
cp "$msi" "$work/earlier.msi"
msibuild "$work/earlier.msi" -q "UPDATE Property SET Value='{0A1B2C3D-0000-4000-8000-00000000E001}' WHERE Property='ProductCode'" &&
  msibuild "$work/earlier.msi" -q "UPDATE Property SET Value='0.9.0' WHERE Property='ProductVersion'" &&
  msibuild "$work/earlier.msi" -s vxprog "vxprog developers" "x64;1033" '{0A1B2C3D-0000-4000-8000-00000000E002}' ||
  fail "cannot make an earlier MSI"
msiexec /i "$(windows_path "$work/earlier.msi")" /qn 'INSTALLDIR=C:\Earlier\vxprog' || fail "earlier MSI: exit status $?"
[ -f "$c/Earlier/vxprog/vxprog.exe" ] || fail "earlier MSI: no vxprog.exe in C:\\Earlier\\vxprog"
msiexec /i "$(windows_path "$msi")" /qn || fail "msiexec /i: exit status $?"
[ -e "$c/Earlier/vxprog" ] && fail "the MSI left the earlier version: $(find "$c/Earlier/vxprog")"
for f in vxprog.exe vxprog-win.exe README.txt demo/vx7395-demo.bin demo/older-demo.bin licences/vxprog.txt; do
  [ -f "$dir/$f" ] || fail "MSI: no $f in Program Files\\vxprog"
done
[ -d "$c/ProgramData/vxprog" ] || fail "MSI: no station folder"
# Wine's msi puts a per-machine installation's shortcuts into the installing user's Start menu.
msi_menu=$(find "$c/ProgramData" "$c/users" -type d -path '*Start Menu/Programs/vxprog' 2>/dev/null | head -n 1)
shortcuts=$(cd "$msi_menu" 2>/dev/null && ls)
[ "$shortcuts" = $'vxprog command prompt.lnk\nvxprog window.lnk' ] || fail "MSI: Start-menu entries: $shortcuts"
# Wine takes a shortcut's working folder only from a folder of the package, so the Documents
# of whoever opens it is checked in the package's tables.
msiinfo export "$msi" Shortcut | grep -c $'\tUSERDOCUMENTS\t' | grep -qx 2 || fail "MSI: shortcuts do not start in USERDOCUMENTS"
msiinfo export "$msi" Property | grep -qF $'USERDOCUMENTS\t%USERPROFILE%\\Documents' || fail "MSI: USERDOCUMENTS is not the user's Documents"
keys=$(msi_entries)
[ "$(grep -c . <<<"$keys")" = 1 ] || fail "MSI: uninstall entries: $keys"
entry=$("$wine" reg query "$keys" 2>/dev/null | tr -d '\r')
[ "$(value DisplayVersion)" = "$expected_version" ] || fail "MSI entry: DisplayVersion '$(value DisplayVersion)'"
[ "$(value HelpLink)" = 'C:\Program Files\vxprog\README.txt' ] || fail "MSI entry: HelpLink '$(value HelpLink)'"
[ "$(value InstallLocation)" = 'C:\Program Files\vxprog\' ] || fail "MSI entry: InstallLocation '$(value InstallLocation)'"
version=$("$wine" "C:\\Program Files\\vxprog\\vxprog.exe" --version 2>&1 | tr -d '\r')
grep -q "^vxprog " <<<"$version" || fail "vxprog.exe from the MSI --version: $version"

msiexec /x "$(windows_path "$msi")" /qn || fail "msiexec /x: exit status $?"
[ -e "$dir" ] && fail "msiexec /x left: $(find "$dir")"
[ -n "$msi_menu" ] && [ -e "$msi_menu" ] && fail "msiexec /x left the Start-menu folder"
[ -z "$(msi_entries)" ] || fail "msiexec /x left the uninstall entry: $(msi_entries)"
[ -f "$c/ProgramData/vxprog/kept.txt" ] || fail "msiexec /x removed the station's folder"

if [ "$failures" -gt 0 ]; then
  echo "wine-package: $failures failure(s)"
  exit 1
fi
echo "wine-package: ok"
