#!/usr/bin/env bash
# The records of vxprog.exe under Wine, in its default place (%LOCALAPPDATA%\vxprog):
# without SQLite (Wine has no winsqlite3.dll) the jobs go to the journal, which history
# reads; with SQLite (the test-only winsqlite3.dll of tests/winsqlite3, a Wine builtin over
# Debian's libsqlite3) the next run imports the journal into production.sqlite once.
# Usage: tests/windows/wine-records.sh WINDOWS_BUILD_DIR
set -uo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
wine=/usr/lib/wine/wine64
work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all
trap '/usr/lib/wine/wineserver -k >/dev/null 2>&1; rm -rf "$work"' EXIT
failures=0
# The program runs from a folder of its own, where the SQLite stand-in is put later.
mkdir -p "$work/bin"
cp "$build/vxprog.exe" "$work/bin/"

run() {  # run NAME EXPECTED_STATUS ARGS...: the output in $work/NAME.txt, CRs removed
  local name=$1 expected=$2
  shift 2
  (cd "$work" && timeout 300 "$wine" "$work/bin/vxprog.exe" "$@" </dev/null 2>&1 | tr -d '\r' >"$work/$name.txt"
   exit "${PIPESTATUS[0]}")
  local status=$?
  if [ "$status" != "$expected" ]; then
    echo "FAIL $name: exit status $status, expected $expected"
    cat "$work/$name.txt"
    failures=$((failures + 1))
  fi
}
expect() {  # expect NAME TEXT: the output of NAME has a line with TEXT
  if ! grep -qF -- "$2" "$work/$1.txt"; then
    echo "FAIL $1: no line with: $2"
    cat "$work/$1.txt"
    failures=$((failures + 1))
  fi
}
count() {  # count NAME TEXT N: the output of NAME has N lines with TEXT
  local n
  n=$(grep -cF -- "$2" "$work/$1.txt")
  if [ "$n" != "$3" ]; then
    echo "FAIL $1: $n lines with $2, expected $3"
    cat "$work/$1.txt"
    failures=$((failures + 1))
  fi
}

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
  echo "FAIL sqlite: the SQLite stand-in was not used"
  cat "$work/sqlite.txt"
  failures=$((failures + 1))
fi
run history2 0 history --simulated
count history2 "02:00:00:00:73:95:00:0" 4
run history3 0 history --simulated
count history3 "02:00:00:00:73:95:00:0" 4
if ! ls "$WINEPREFIX"/drive_c/users/*/AppData/Local/vxprog/production.journal.imported-* >/dev/null 2>&1; then
  echo "FAIL import: the journal was not set aside as imported"
  ls -la "$WINEPREFIX"/drive_c/users/*/AppData/Local/vxprog/
  failures=$((failures + 1))
fi

if [ "$failures" -gt 0 ]; then
  echo "wine-records: $failures failure(s)"
  exit 1
fi
echo "wine-records: ok"
