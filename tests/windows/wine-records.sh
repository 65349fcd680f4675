#!/usr/bin/env bash
# The records of vxprog.exe under Wine, in its default place (%LOCALAPPDATA%\vxprog):
# without SQLite (Wine has no winsqlite3.dll) the jobs go to the journal, which history
# reads; with SQLite (the test-only winsqlite3.dll of tests/winsqlite3, a Wine builtin over
# Debian's libsqlite3) the next run imports the journal into production.sqlite once. A
# journal is named after its database; a folder as the database is refused; history
# writes nothing and reads a journal whose last line was cut short or that starts with a
# byte-order mark; the line report counts the journal's records.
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
# The line report of the same records, the image named by its file name.
run report 0 history --simulated --format html --image vx7395-demo.bin
expect report '<b>2</b><span>boards programmed'
expect report '<table id="by-port">'

# The journal of a database named with --database bears its name, in its folder; two
# databases of one folder keep two journals, and the history of one lists its own.
lines="$WINEPREFIX/drive_c/lines"
mkdir -p "$lines/folder"
run lineA 0 program "$build/demo/vx7395-demo.bin" --simulate 2 --plain --database 'C:\lines\lineA.sqlite'
expect lineA 'records kept in the journal C:\lines\lineA.journal'
run lineB 0 program "$build/demo/vx7395-demo.bin" --simulate 1 --plain --database 'C:\lines\lineB.sqlite'
for journal in lineA lineB; do
  [ -f "$lines/$journal.journal" ] || fail "$journal: no $journal.journal"
done
[ -e "$lines/production.journal" ] && fail "lineA/lineB: a production.journal beside them"
run historyB 0 history --simulated --database 'C:\lines\lineB.sqlite'
expect historyB "1 record(s)."
# A folder named as the database is refused, and nothing is made beside it.
run folder 1 program "$build/demo/vx7395-demo.bin" --simulate 1 --plain --database 'C:\lines\folder'
expect folder 'is a folder; name a file in it'
run folder-history 1 history --database 'C:\lines\folder\'
expect folder-history 'is a folder'
[ -z "$(ls -A "$lines/folder")" ] || fail "folder: files made in it: $(ls -A "$lines/folder")"
[ -e "$lines/production.journal" ] && fail "folder: a production.journal beside it"
# History writes nothing: a last line cut short (a crash in a write) stays as it is and is
# called cut short.
printf 'J1\t0f1e2d3c-\t2\tcomple' >>"$lines/lineA.journal"
sum=$(sha256sum <"$lines/lineA.journal")
run torn 0 history --simulated --database 'C:\lines\lineA.sqlite'
expect torn "its last line was cut short"
count torn "damaged" 0
count torn "02:00:00:00:73:95:00:0" 2
[ "$(sha256sum <"$lines/lineA.journal")" = "$sum" ] || fail "torn: history changed the journal"
# A journal an editor saved with a byte-order mark (and CR LF) keeps its first line.
{ printf '\xEF\xBB\xBF'; sed 's/$/\r/' "$lines/lineB.journal"; } >"$lines/bom.journal"
run bom 0 history --simulated --database 'C:\lines\bom.sqlite'
count bom "02:00:00:00:73:95:00:0" 1
count bom "ignored" 0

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
