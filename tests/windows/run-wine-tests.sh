#!/usr/bin/env bash
# The Windows vxprog.exe under Wine on simulated boards: --version and --help (also /? and -?,
# and vxprog-win.exe's, in Windows' own words), the log on NUL and its path, eight boards
# of each family, a firmware file with a non-ASCII name, a missing firmware file and a
# folder given as one, an unlock key file every user can read and a private one, and
# where the log is kept. A fresh Wine prefix per run (its first
# start takes some seconds); the wineserver is ended afterwards.
# Usage: tests/windows/run-wine-tests.sh [BUILD_DIR]   (default build/windows, as
# scripts/windows leaves it: vxprog.exe and demo/)
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
build=$(cd "${1:-build/windows}" && pwd)
# shellcheck source=tests/windows/wine-lib.sh
. tests/windows/wine-lib.sh
version=$(sed -n 's/^project(vxprog VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

run() { wine_run "$1" "$2" "$build/vxprog.exe" "${@:3}"; }  # run NAME EXPECTED_STATUS ARGS...

# The record goes to a file of the test's own prefix.
db='C:\users\Public\vxprog-test\production.sqlite'
mkdir -p "$WINEPREFIX" && "$wine" cmd /c "mkdir C:\\users\\Public\\vxprog-test" >/dev/null 2>&1

run version 0 --version
expect version "vxprog $version"
run help 0 --help
expect help "--simulate N"

# Each program's help names Windows' own folders and devices, never Linux's, and /? and -?
# ask for it as --help does.
absent() {  # absent NAME TEXT: no line of NAME's output has TEXT
  if grep -qF -- "$2" "$work/$1.txt"; then
    fail "$1: a line with: $2"
    grep -F -- "$2" "$work/$1.txt"
  fi
}
win_run() { wine_run "$1" "$2" "$build/vxprog-win.exe" "${@:3}"; }
win_run win-help 0 --help
for ask in '/?' '-?'; do
  run help-ask 0 "$ask"
  win_run win-help-ask 0 "$ask"
  cmp -s "$work/help.txt" "$work/help-ask.txt" || fail "vxprog.exe $ask: not the --help text"
  cmp -s "$work/win-help.txt" "$work/win-help-ask.txt" || fail "vxprog-win.exe $ask: not the --help text"
done
# shellcheck disable=SC1003,SC2016,SC2088  # literal words of the help, nothing to expand
for name in help win-help; do
  for word in '$XDG_' '/etc/' '/dev/' '~/.' '0640' 'libftdi1'; do absent $name "$word"; done
  expect $name '%LOCALAPPDATA%\vxprog\'
  expect $name '%ProgramData%\vxprog\vxprog.ini'
  expect $name 'e.g. COM7'
done
expect help 'or NUL'
expect win-help 'a regular file or NUL'

# The null device takes the log; a verbose run names its log with Windows' separator alone.
run log-nul 0 list --simulate 1 --log NUL
run log-path 0 list --simulate 1 --verbose
# shellcheck disable=SC1003  # a literal backslash
expect log-path 'Diagnostics log: C:\'
expect log-path '\AppData\Local\vxprog\vxprog.log'
grep 'Diagnostics log:' "$work/log-path.txt" | grep -qF / && fail "log-path: a / in $(grep 'Diagnostics log:' "$work/log-path.txt")"

run vx7395 0 program "$build/demo/vx7395-demo.bin" --simulate 8 --plain --database "$db"
run older 0 program "$build/demo/older-demo.bin" --family older --simulate 8 --plain --database "$db"
for family in vx7395 older; do
  expect $family "8 of 8 port(s) programmed"
  expect $family "Total: passed 8, failed 0."
done

# A report written on Windows opens in a spreadsheet as UTF-8 (byte-order mark) with CR LF
# line ends, and so does the log in Notepad.
run report 0 program "$build/demo/vx7395-demo.bin" --simulate 2 --plain --database "$db" \
  --report 'C:\users\Public\vxprog-test\report.csv'
report="$WINEPREFIX/drive_c/users/Public/vxprog-test/report.csv"
[ "$(head -c 3 "$report" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "report: no UTF-8 byte-order mark"
[ "$(grep -c $'\r$' "$report")" = 3 ] || fail "report: not 3 lines with CR LF: $(od -c "$report" | head -n 5)"

# Any file name: the firmware under a name that the ANSI code page cannot spell.
cp "$build/demo/vx7395-demo.bin" "$work/prüf-Ωμ-固件.bin"
run utf8 0 program "$work/prüf-Ωμ-固件.bin" --simulate 2 --plain --database "$db"
expect utf8 "2 of 2 port(s) programmed"

# libftdi1 is Linux's: asked for on Windows it is refused, naming the library that is there.
run libftdi 2 list --driver libftdi1
expect libftdi "--driver libftdi1: not part of this build"
expect libftdi "(--driver d2xx)"

run missing 1 program 'C:\no-such-folder\missing.bin' --simulate 2 --plain --database "$db"
expect missing "Firmware not exist!"
expect missing "missing.bin (not found)"
run folder 1 program 'C:\users' --simulate 2 --plain --database "$db"
expect folder "(is a directory)"

# An unlock key file that every user may read is refused before it is read (Wine gives a
# file that others may read on Linux an access entry for Everyone); a private one is used.
key=00112233445566778899AABBCCDDEEFF
echo "$key" >"$work/open.key" && chmod 644 "$work/open.key"
echo "$key" >"$work/own.key" && chmod 600 "$work/own.key"
run key-open 2 program "$build/demo/vx7395-demo.bin" --board "vx7395:key=$key" --fast --plain --database "$db" \
  --unlock-key-file "Z:$work/open.key"
expect key-open "can be read by every user; make it private first: icacls"
# The advice keeps the user's full access (the window writes a settings file) and names the
# account, as neither cmd nor PowerShell would expand it alike.
expect key-open '/inheritance:r /grant:r "'
expect key-open ':F" /remove:g *S-1-1-0'
absent key-open '%USERNAME%'
run key-own 0 program "$build/demo/vx7395-demo.bin" --board "vx7395:key=$key" --fast --plain --database "$db" \
  --unlock-key-file "Z:$work/own.key"
expect key-own "1 of 1 port(s) programmed"

# A read of two boards names one file per port, also below a folder with a dot in its name
# and a Windows path.
mkdir -p "$WINEPREFIX/drive_c/users/Public/dumps.v1"
run read 0 read 'C:\users\Public\dumps.v1\flash' --simulate 2 --plain --database "$db"
for port in 1 2; do
  if [ ! -s "$WINEPREFIX/drive_c/users/Public/dumps.v1/flash-port$port" ]; then
    fail "read: no dumps.v1\\flash-port$port"
    ls -R "$WINEPREFIX/drive_c/users/Public"
  fi
done

# The log of a run is kept in %LOCALAPPDATA%\vxprog.
log=$(find "$WINEPREFIX/drive_c/users" -path '*/AppData/Local/vxprog/vxprog.log' | head -n 1)
[ -n "$log" ] || fail "log: no vxprog.log in %LOCALAPPDATA%\\vxprog"
if [ -n "$log" ] && grep -qv $'\r$' "$log"; then
  fail "log: a line without CR LF: $(grep -v $'\r$' "$log" | head -n 1)"
fi

wine_finish "wine tests"
