#!/usr/bin/env bash
# The Windows build's GoogleTest suites under Wine: each program listed in
# BUILD_DIR/unit-tests.txt (the target unit_tests of a build configured with
# -DVX_BUILD_TESTS=ON) runs once, in a fresh Wine prefix shared by all of them, with a time
# limit per suite. One line per suite and a total; exit status 1 when any suite fails,
# times out or is missing.
# Usage: tests/windows/wine-unit-tests.sh BUILD_DIR
set -uo pipefail
build=$(cd "${1:?usage: tests/windows/wine-unit-tests.sh BUILD_DIR}" && pwd)
list="$build/unit-tests.txt"
wine=/usr/lib/wine/wine64
limit=${VX_WINE_SUITE_TIMEOUT:-300}
if [ ! -s "$list" ]; then
  echo "no $list: configure with -DVX_BUILD_TESTS=ON and build the target unit_tests"
  exit 1
fi
work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all
trap '/usr/lib/wine/wineserver -k >/dev/null 2>&1; rm -rf "$work"' EXIT
# The prefix is made once, before the first suite, so that its start-up time does not
# count against that suite's limit.
"$wine" cmd /c exit >/dev/null 2>&1
# SQLite for the record's tests: the test-only winsqlite3.dll (a Wine builtin over the
# machine's libsqlite3) in the prefix's System32, where a Windows program finds the
# system's. Without it those tests say that they were skipped and why.
src=$(cd "$(dirname "$0")/../.." && pwd)
if "$src/tests/winsqlite3/build" "$work/sqlite" >"$work/sqlite.txt" 2>&1; then
  cp "$work/sqlite/winsqlite3.dll" "$WINEPREFIX/drive_c/windows/system32/"
  export WINEDLLPATH="$work/sqlite"
else
  echo "note: no SQLite stand-in (tests/winsqlite3/build failed); the SQLite cases are skipped"
  cat "$work/sqlite.txt"
fi

failures=0
suites=0
start=$SECONDS
while IFS= read -r exe; do
  [ -n "$exe" ] || continue
  name=$(basename "$exe" .exe)
  suites=$((suites + 1))
  out="$work/$name.txt"
  if [ ! -f "$exe" ]; then
    echo "FAIL $name: not built ($exe)"
    failures=$((failures + 1))
    continue
  fi
  began=$SECONDS
  # Each suite runs in its own folder, as ctest runs the Linux ones in theirs.
  (cd "$(dirname "$exe")" && timeout -k 10 "$limit" "$wine" "$exe" --gtest_brief=1 </dev/null >"$out" 2>&1)
  status=$?
  tr -d '\r' <"$out" >"$out.txt" && mv "$out.txt" "$out"
  summary=$(grep -E '^\[  PASSED  \]' "$out" | head -n 1 | sed 's/^\[  PASSED  \] //')
  skipped=$(grep -E '^\[  SKIPPED \] [0-9]+ test' "$out" | head -n 1 | sed 's/^\[  SKIPPED \] //')
  took=$((SECONDS - began))
  if [ "$status" = 0 ]; then
    echo "ok   $name: ${summary:-no summary}${skipped:+, skipped $skipped} (${took} s)"
    # What was not run is said with its reason, never counted as passed.
    awk '/: Skipped$/ { where = $1; getline; sub(/:$/, "", where); print "       skipped at " where ": " $0 }' "$out" | sort -u
  else
    if [ "$status" = 124 ] || [ "$status" = 137 ]; then
      echo "FAIL $name: no end within $limit s"
    else
      echo "FAIL $name: exit status $status (${took} s)"
    fi
    cat "$out"
    failures=$((failures + 1))
  fi
done <"$list"

if [ "$failures" -gt 0 ]; then
  echo "wine unit tests: $failures of $suites suite(s) failed ($((SECONDS - start)) s)"
  exit 1
fi
echo "wine unit tests: all $suites suite(s) passed ($((SECONDS - start)) s)"
