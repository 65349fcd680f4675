#!/usr/bin/env bash
# vxprog.exe on COM ports under Wine: two simulated VX7395 boards behind pseudo-terminals
# (vxpty-boards of the Linux build), mapped to COM7 and COM8 in Wine's registry, programmed
# with --tty COM7 --tty COM8 --no-reset-lines; a COM port that does not exist, and the
# lines asked of a port that has none.
# Usage: tests/windows/wine-com.sh WINDOWS_BUILD_DIR VXPTY_BOARDS
set -uo pipefail
build=$(cd "$1" && pwd)
boards=$2
# shellcheck source=tests/windows/wine-lib.sh
. "$(dirname "$0")/wine-lib.sh"
exec 3> >("$boards" 2 >"$work/ptys")
trap 'exec 3>&-; wine_cleanup' EXIT
for _ in $(seq 50); do [ "$(wc -l <"$work/ptys")" -ge 2 ] && break; sleep 0.1; done
mapfile -t ptys <"$work/ptys"
if [ "${#ptys[@]}" -lt 2 ]; then
  echo "wine-com: vxpty-boards gave no pseudo-terminals"
  exit 1
fi
# Wine makes its COM ports from this registry key when the wineserver starts: the prefix
# is made first, and the wineserver left to save the registry and end by itself.
"$wine" wineboot --init >/dev/null 2>&1
"$wineserver" -w
"$wine" reg add 'HKLM\Software\Wine\Ports' /v COM7 /t REG_SZ /d "${ptys[0]}" /f >/dev/null 2>&1
"$wine" reg add 'HKLM\Software\Wine\Ports' /v COM8 /t REG_SZ /d "${ptys[1]}" /f >/dev/null 2>&1
"$wineserver" -w

run() { wine_run "$1" "$2" "$build/vxprog.exe" "${@:3}"; }  # run NAME EXPECTED_STATUS ARGS...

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

wine_finish wine-com
