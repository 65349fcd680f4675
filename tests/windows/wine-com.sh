#!/usr/bin/env bash
# vxprog.exe on COM ports under Wine: two simulated VX7395 boards behind pseudo-terminals
# (vxpty-boards of the Linux build), mapped to COM7 and COM8 in Wine's registry, programmed
# with --tty COM7 --tty COM8 --no-reset-lines; a COM port that does not exist, and the
# lines asked of a port that has none.
# Usage: tests/windows/wine-com.sh WINDOWS_BUILD_DIR VXPTY_BOARDS
set -uo pipefail
build=$(cd "$1" && pwd)
boards=$2
wine=/usr/lib/wine/wine64
work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all
failures=0
exec 3> >("$boards" 2 >"$work/ptys")
trap 'exec 3>&-; /usr/lib/wine/wineserver -k >/dev/null 2>&1; rm -rf "$work"' EXIT
for _ in $(seq 50); do [ "$(wc -l <"$work/ptys")" -ge 2 ] && break; sleep 0.1; done
mapfile -t ptys <"$work/ptys"
if [ "${#ptys[@]}" -lt 2 ]; then
  echo "wine-com: vxpty-boards gave no pseudo-terminals"
  exit 1
fi
# Wine makes its COM ports from this registry key when the wineserver starts: the prefix
# is made first, and the wineserver left to save the registry and end by itself.
"$wine" wineboot --init >/dev/null 2>&1
/usr/lib/wine/wineserver -w
"$wine" reg add 'HKLM\Software\Wine\Ports' /v COM7 /t REG_SZ /d "${ptys[0]}" /f >/dev/null 2>&1
"$wine" reg add 'HKLM\Software\Wine\Ports' /v COM8 /t REG_SZ /d "${ptys[1]}" /f >/dev/null 2>&1
/usr/lib/wine/wineserver -w

run() {  # run NAME EXPECTED_STATUS ARGS...: the output in $work/NAME.txt, CRs removed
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

db='C:\users\Public\com-test.sqlite'
run two 0 program "$build/demo/vx7395-demo.bin" --tty COM7 --tty COM8 --no-reset-lines --plain --database "$db"
expect two "2 of 2 port(s) programmed"
expect two "Total: passed 2, failed 0."
expect two "00:11:22:33:44:55:66:00"
expect two "00:11:22:33:44:55:66:01"
run missing 1 program "$build/demo/vx7395-demo.bin" --tty COM9 --no-reset-lines --plain --database "$db"
expect missing "COM9"
expect missing "no such port"
# A pseudo-terminal has no RTS/DTR: the port fails (its log names --no-reset-lines).
run nolines 1 program "$build/demo/vx7395-demo.bin" --tty COM7 --plain --database "$db"
expect nolines "FAILED -2: Fail to open uart port"

if [ "$failures" -gt 0 ]; then
  echo "wine-com: $failures failure(s)"
  exit 1
fi
echo "wine-com: ok"
