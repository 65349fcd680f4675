#!/usr/bin/env bash
# The Windows vxprog.exe under Wine on simulated boards: --version and --help, eight boards
# of each family, a firmware file with a non-ASCII name, a missing firmware file and a
# folder given as one, and where the log is kept. A fresh Wine prefix per run (its first
# start takes some seconds); the wineserver is ended afterwards.
# Usage: tests/windows/run-wine-tests.sh [BUILD_DIR]   (default build/windows, as
# scripts/windows leaves it: vxprog.exe and demo/)
set -uo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build/windows}" && pwd)
wine=/usr/lib/wine/wine64
work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all
trap 'wineserver -k >/dev/null 2>&1; rm -rf "$work"' EXIT
failures=0
version=$(sed -n 's/^project(vxprog VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

# run NAME EXPECTED_STATUS ARGS...: vxprog.exe's output in $work/NAME.txt, CRs removed.
run() {
  local name=$1 expected=$2
  shift 2
  (cd "$work" && timeout 300 "$wine" "$build/vxprog.exe" "$@" </dev/null 2>&1 | tr -d '\r' >"$work/$name.txt"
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

# The record goes to a file of the test's own prefix.
db='C:\users\Public\vxprog-test\production.sqlite'
mkdir -p "$WINEPREFIX" && "$wine" cmd /c "mkdir C:\\users\\Public\\vxprog-test" >/dev/null 2>&1

run version 0 --version
expect version "vxprog $version"
run help 0 --help
expect help "--simulate N"

run vx7395 0 program "$build/demo/vx7395-demo.bin" --simulate 8 --plain --database "$db"
run older 0 program "$build/demo/older-demo.bin" --family older --simulate 8 --plain --database "$db"
for family in vx7395 older; do
  expect $family "8 of 8 port(s) programmed"
  expect $family "Total: passed 8, failed 0."
done

# Any file name: the firmware under a name that the ANSI code page cannot spell.
cp "$build/demo/vx7395-demo.bin" "$work/prüf-Ωμ-固件.bin"
run utf8 0 program "$work/prüf-Ωμ-固件.bin" --simulate 2 --plain --database "$db"
expect utf8 "2 of 2 port(s) programmed"

run missing 1 program 'C:\no-such-folder\missing.bin' --simulate 2 --plain --database "$db"
expect missing "Firmware not exist!"
expect missing "missing.bin (not found)"
run folder 1 program 'C:\users' --simulate 2 --plain --database "$db"
expect folder "(is a directory)"

# A read of two boards names one file per port, also below a folder with a dot in its name
# and a Windows path.
mkdir -p "$WINEPREFIX/drive_c/users/Public/dumps.v1"
run read 0 read 'C:\users\Public\dumps.v1\flash' --simulate 2 --plain --database "$db"
for port in 1 2; do
  if [ ! -s "$WINEPREFIX/drive_c/users/Public/dumps.v1/flash-port$port" ]; then
    echo "FAIL read: no dumps.v1\\flash-port$port"
    ls -R "$WINEPREFIX/drive_c/users/Public"
    failures=$((failures + 1))
  fi
done

# The log of a run is kept in %LOCALAPPDATA%\vxprog.
log=$(find "$WINEPREFIX/drive_c/users" -path '*/AppData/Local/vxprog/vxprog.log' | head -n 1)
if [ -z "$log" ]; then
  echo "FAIL log: no vxprog.log in %LOCALAPPDATA%\\vxprog"
  failures=$((failures + 1))
fi

if [ "$failures" -gt 0 ]; then
  echo "wine tests: $failures failure(s)"
  exit 1
fi
echo "wine tests: all passed"
