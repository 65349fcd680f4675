#!/usr/bin/env bash
# A Windows line station under Wine: the station's folder %ProgramData%\vxprog, as the
# installer makes it, holds the station-wide settings (read under each user's own file)
# and the one production record that the operators of two accounts (two user profiles)
# both write; history of either lists every board. Without the folder, a user's own
# records stay in the user's folder as before.
# Usage: tests/windows/wine-station.sh WINDOWS_BUILD_DIR
set -uo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
# shellcheck source=tests/windows/wine-lib.sh
. "$src/tests/windows/wine-lib.sh"
mkdir -p "$work/bin"
cp "$build/vxprog.exe" "$work/bin/"
run() { wine_run "$1" "$2" "$work/bin/vxprog.exe" "${@:3}"; }  # run NAME EXPECTED_STATUS ARGS...
demo=$build/demo/vx7395-demo.bin

# Before the station's folder exists: the account's own folder, as before.
run own 0 program "$demo" --simulate 1 --plain
expect own 'AppData\Local\vxprog\production.journal'

# The installer's folder and the administrator's station-wide file.
station="$WINEPREFIX/drive_c/ProgramData/vxprog"
mkdir -p "$station"
printf '[Config]\r\nStation=lineS\r\n' >"$station/vxprog.ini"
stationSum=$(sha256sum <"$station/vxprog.ini")

# Two accounts, each with its own profile and settings file (which names no station).
for account in shiftA shiftB; do
  profile="$WINEPREFIX/drive_c/users/$account"
  mkdir -p "$profile"
  printf '[Config]\r\nFlashVerify=1\r\n' >"$work/$account.ini"
done
USERPROFILE='C:\users\shiftA' run shiftA 0 program "$demo" --simulate 2 --plain --settings "$work/shiftA.ini"
expect shiftA 'records kept in the journal C:\ProgramData\vxprog\production.journal'
USERPROFILE='C:\users\shiftB' run shiftB 0 program "$demo" --simulate 1 --plain --settings "$work/shiftB.ini"
expect shiftB 'C:\ProgramData\vxprog\production.journal'
[ -f "$station/production.journal" ] || fail "no production.journal in the station's folder"

# Either account's history lists the station's three boards, under the station's name from
# the station-wide file; the board of the time before stays in the first account's folder.
USERPROFILE='C:\users\shiftB' run history 0 history --simulated --format csv --settings "$work/shiftB.ini"
count history ',lineS,' 3
run own-history 0 history --simulated --database "C:\\users\\$(id -un)\\AppData\\Local\\vxprog\\production.sqlite"
expect own-history '1 record(s).'
# The station-wide file is never written.
[ "$(sha256sum <"$station/vxprog.ini")" = "$stationSum" ] || fail "the station-wide file was written"

wine_finish wine-station
