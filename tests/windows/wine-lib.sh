# shellcheck shell=bash
# What the Wine test scripts share; sourced, not run. It gives:
#   $wine, $wineserver   Wine's loader and server where Debian puts them (nothing in /usr/bin)
#   $work                a folder of the run's own, with a fresh Wine prefix in it (its first
#                        start takes some seconds); removed, and the wineserver ended, on exit
#   wine_run NAME EXPECTED_STATUS EXE ARGS...
#                        EXE under Wine from $work; its output in $work/NAME.txt, CRs removed
#                        (a run taking longer than $wine_timeout seconds is ended)
#   expect NAME TEXT     the output of NAME has a line with TEXT
#   count NAME TEXT N    the output of NAME has N lines with TEXT
#   fail TEXT            one failure, said
#   wine_finish NAME     says the result, and exits 1 after any failure
# A script with more to end on exit (a display, a board simulator) sets its own trap and
# calls wine_cleanup in it.

# shellcheck disable=SC2034  # used by the scripts that source this file
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver || echo wineserver)
wine_timeout=300
work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all
failures=0

wine_cleanup() {
  "$wineserver" -k >/dev/null 2>&1
  rm -rf "$work"
}
trap wine_cleanup EXIT

fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

wine_run() {
  local name=$1 expected=$2
  shift 2
  (cd "$work" && timeout "$wine_timeout" "$wine" "$@" </dev/null 2>&1 | tr -d '\r' >"$work/$name.txt"
   exit "${PIPESTATUS[0]}")
  local status=$?
  if [ "$status" != "$expected" ]; then
    fail "$name: exit status $status, expected $expected"
    cat "$work/$name.txt"
  fi
}

expect() {
  if ! grep -qF -- "$2" "$work/$1.txt"; then
    fail "$1: no line with: $2"
    cat "$work/$1.txt"
  fi
}

count() {
  local n
  n=$(grep -cF -- "$2" "$work/$1.txt")
  if [ "$n" != "$3" ]; then
    fail "$1: $n lines with $2, expected $3"
    cat "$work/$1.txt"
  fi
}

wine_finish() {
  if [ "$failures" -gt 0 ]; then
    echo "$1: $failures failure(s)"
    exit 1
  fi
  echo "$1: all passed"
  exit 0
}
