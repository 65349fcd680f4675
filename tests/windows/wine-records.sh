#!/usr/bin/env bash
# The records of vxprog.exe under Wine, in its default place (%LOCALAPPDATA%\vxprog):
# without SQLite (Wine has no winsqlite3.dll) the jobs go to the journal, which history
# reads; with SQLite (the test-only winsqlite3.dll of tests/winsqlite3, a Wine builtin over
# Debian's libsqlite3) the next run imports the journal into production.sqlite once.
# Usage: tests/windows/wine-records.sh WINDOWS_BUILD_DIR
set -uo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
# shellcheck source=tests/windows/wine-lib.sh
. "$src/tests/windows/wine-lib.sh"
# The program runs from a folder of its own, where the SQLite stand-in is put later.
mkdir -p "$work/bin"
cp "$build/vxprog.exe" "$work/bin/"

run() { wine_run "$1" "$2" "$work/bin/vxprog.exe" "${@:3}"; }  # run NAME EXPECTED_STATUS ARGS...

run journal 0 program "$build/demo/vx7395-demo.bin" --simulate 2 --plain
expect journal "SQLite not available (winsqlite3.dll"
expect journal 'records kept in the journal C:\users\'
expect journal 'AppData\Local\vxprog\production.journal'
expect journal "Records: 2 job(s) recorded in"
run history1 0 history --simulated
count history1 "02:00:00:00:73:95:00:0" 2

# With SQLite the journal is imported once, and the new jobs stored beside its records.
"$src/tests/winsqlite3/build" "$work/sqlite" >/dev/null
cp "$work/sqlite/winsqlite3.dll" "$work/bin/"
export WINEDLLPATH="$work/sqlite"
run sqlite 0 program "$build/demo/vx7395-demo.bin" --simulate 2 --plain
expect sqlite 'AppData\Local\vxprog\production.sqlite'
if grep -qF "SQLite not available" "$work/sqlite.txt"; then
  fail "sqlite: the SQLite stand-in was not used"
  cat "$work/sqlite.txt"
fi
run history2 0 history --simulated
count history2 "02:00:00:00:73:95:00:0" 4
run history3 0 history --simulated
count history3 "02:00:00:00:73:95:00:0" 4
if ! ls "$WINEPREFIX"/drive_c/users/*/AppData/Local/vxprog/production.journal.imported-* >/dev/null 2>&1; then
  fail "import: the journal was not set aside as imported"
  ls -la "$WINEPREFIX"/drive_c/users/*/AppData/Local/vxprog/
fi

wine_finish wine-records
